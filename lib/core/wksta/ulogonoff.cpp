// The remote logon and log-off calls a workstation sends its logon server: RAP 132 and 133.
#include "codeset/qvulang.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/util.h"
#include "core/wksta.h"

#include <string.h>

namespace {

constexpr unsigned kAccessDenied = 5;
constexpr unsigned kBadPassword = 86;
constexpr unsigned kBadParameter = 87;
constexpr unsigned kBadLevel = 124;
constexpr unsigned kMoreData = 234;
constexpr unsigned kBufTooSmall = 2123;

// No server, or this server's own name: this server (null to the engine).
const char *target(const char *server) {
    if (!server || !server[0])
        return nullptr;
    const char *own = getozkname();
    const char *name = server[0] == '\\' && server[1] == '\\' ? server + 2 : server;
    return own && strcmpi(name, own) == 0 ? nullptr : server;
}

// The input record with its user name in the client code set; cleared when it goes.
struct Input {
    char b[WKSTA_LOGON_INPUT];
    Input(const char *in, size_t n) {
        memset(b, 0, sizeof b);
        memcpy(b, in, n);
        char user[21 * 2 + 2] = {}, conv[21 * 2 + 2] = {};
        memcpy(user, b, strnlen(b, 20));
        UnixRedirExportDownLevelString(user, conv);
        const char *u = conv[0] ? conv : user;
        if (strlen(u) <= 20) {
            memset(b, 0, 21);
            memcpy(b, u, strlen(u));
        }
    }
    ~Input() { explicit_bzero(b, sizeof b); }
};

} // namespace

extern "C" {

unsigned NetWkstaUserLogon(const char *server, const char *reserved1, const char *reserved2,
                           unsigned level, const char *in, unsigned inlen, char *buf,
                           unsigned buflen, uint16_t *needed) {
    if (!in || inlen < WKSTA_LOGON_INPUT || reserved1 || reserved2)
        return kBadParameter;
    const char *desc = level == 0 ? "B21B" : level == 1 ? "WB21BWDWWDDDDDDDzzzD" : nullptr;
    if (!desc)
        return kBadLevel;
    Input copy(in, WKSTA_LOGON_INPUT);
    if (strnlen(copy.b + 22, 16) > 14)
        return kBadPassword;
    unsigned size = level == 1 ? sizeof(user_logon_info_1) : 22;
    uint16_t need = 0;
    unsigned rc =
        NetRemoteApi(132, "zzWb54WrLh", desc, nullptr, size, 0, target(server), nullptr, nullptr,
                     level, copy.b, (unsigned)WKSTA_LOGON_INPUT, buf, buflen, &need);
    if (needed)
        *needed = need;
    if (rc == 0 || rc == kMoreData || rc == kBufTooSmall)
        return rc;
    bool restricted = rc >= 2239 && rc <= 2242;
    if (buf && buflen >= sizeof(user_logon_info_1))
        ((user_logon_info_1 *)buf)->usrlog1_code = (uint16_t)(restricted ? rc : kAccessDenied);
    return restricted ? kAccessDenied : rc;
}

unsigned NetWkstaUserLogoff(const char *server, const char *reserved1, const char *reserved2,
                            unsigned level, const char *in, unsigned inlen, char *buf,
                            unsigned buflen, uint16_t *needed) {
    if (level != 1)
        return kBadLevel;
    if (!in || inlen < WKSTA_LOGOFF_INPUT || reserved1 || reserved2)
        return kBadParameter;
    Input copy(in, WKSTA_LOGOFF_INPUT);
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(133, "zzWb38WrLh", "WDW", nullptr, sizeof(user_logoff_info_1), 0,
                               target(server), nullptr, nullptr, level, copy.b,
                               (unsigned)WKSTA_LOGOFF_INPUT, buf, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

} // extern "C"
