// The access calls: permission records of a server's resources, addressed by resource name.
#include "core/lmaccess.h"

#include "core/names.h"

#include "netapipriv.h"

#include <string.h>

using namespace netapi;

namespace {

constexpr unsigned kBadAccessName = 2222;
constexpr unsigned kAccessDenied = 5;
constexpr unsigned kEntryWire = 236; // what the server counts for each access_list entry

inline bool slash(char c) {
    return c == '\\' || c == '/';
}

// The server of a call: a non-empty server name must be "\\" and a computer name.
bool bad_server(const char *server) {
    if (!server || !*server)
        return false;
    char canon[18];
    return !slash(server[0]) || !slash(server[1]) ||
           I_NetNameCanonicalize(nullptr, server + 2, canon, sizeof canon, NAMETYPE_COMPUTER, 0) !=
               0;
}

// A resource "\\SRV\path" names its own server; "\\SRV" alone is refused. rc 0 or a status.
struct Target {
    char server[40];
    const char *srv;
    unsigned rc;
};
Target target(const char *server, const char *resource) {
    Target t{{0}, server, 0};
    if (bad_server(server)) {
        t.rc = kBadComputer;
        return t;
    }
    if (resource && resource[0] == '\\' && resource[1] == '\\') {
        const char *end = strchr(resource + 2, '\\');
        if (!end) {
            t.rc = kBadAccessName;
            return t;
        }
        size_t n = (size_t)(end - resource);
        if (n >= sizeof t.server) {
            t.rc = kBadComputer;
            return t;
        }
        memcpy(t.server, resource, n);
        t.srv = t.server;
    }
    return t;
}

const char kDesc0[] = "z", kDesc1[] = "zWN", kEntry[] = "B257BW";

} // namespace

extern "C" {

unsigned NetAccessEnum(const char *server, const char *base, unsigned recursive, unsigned level,
                       char *buf, unsigned buflen, uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    if (bad_server(server))
        return kBadComputer;
    if (base && slash(base[0]) && slash(base[1])) {
        if (!base[2])
            return 0;
        server = base;
    }
    if (level == 0)
        return NetRemoteApi(42, "zWWrLeh", kDesc0, nullptr, sizeof(access_info_0), 0, server, base,
                            recursive, level, buf, buflen, read, total);
    if (level == 1)
        return NetRemoteApi(42, "zWWrLeh", kDesc1, kEntry, sizeof(access_info_1),
                            sizeof(access_list), server, base, recursive, level, buf, buflen, read,
                            total);
    return kBadLevel;
}

unsigned NetAccessGetInfo(const char *server, const char *resource, unsigned level, char *buf,
                          unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    Target t = target(server, resource);
    if (t.rc)
        return t.rc;
    if (level != 0 && level != 1)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc =
        level == 0 ? NetRemoteApi(43, "zWrLh", kDesc0, nullptr, sizeof(access_info_0), 0, t.srv,
                                  resource, level, buf, buflen, &need)
                   : NetRemoteApi(43, "zWrLh", kDesc1, kEntry, sizeof(access_info_1),
                                  sizeof(access_list), t.srv, resource, level, buf, buflen, &need);
    if (rc == 0 || rc == kMoreData) {
        size_t want = sizeof(access_info_0);
        if (level == 1) {
            want = sizeof(access_info_1);
            if (buflen >= sizeof(access_info_1)) {
                unsigned n = ((const access_info_1 *)buf)->acc1_count;
                need = (uint16_t)(need + kEntryWire * n);
                want += sizeof(access_list) * n;
            }
        }
        if (buflen != 0 && buflen < want)
            rc = kBufTooSmall;
        else if (rc == 0 && buflen < need)
            rc = kMoreData;
    }
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetAccessSetInfo(const char *server, const char *resource, unsigned level, const char *buf,
                          unsigned buflen, int parmnum) {
    Target t = target(server, resource);
    if (t.rc)
        return t.rc;
    if (level != 1)
        return kBadLevel;
    return NetRemoteApi(44, "zWsTP", kDesc1, kEntry, sizeof(access_info_1), sizeof(access_list),
                        t.srv, resource, level, buf, buflen, (unsigned)parmnum);
}

unsigned NetAccessAdd(const char *server, unsigned level, const char *buf, unsigned buflen) {
    if (level != 1)
        return kBadLevel;
    if (!buf || buflen < sizeof(access_info_1))
        return kBufTooSmall;
    Target t = target(server, ((const access_info_1 *)buf)->acc1_resource_name);
    if (t.rc)
        return t.rc;
    return NetRemoteApi(45, "WsT", kDesc1, kEntry, sizeof(access_info_1), sizeof(access_list),
                        t.srv, level, buf, buflen);
}

unsigned NetAccessDel(const char *server, const char *resource) {
    Target t = target(server, resource);
    if (t.rc)
        return t.rc;
    return NetRemoteApi(46, "z", nullptr, nullptr, 0, 0, t.srv, resource);
}

unsigned NetAccessGetUserPerms(const char *server, const char *user, const char *resource,
                               uint16_t *perms) {
    if (bad_server(server))
        return kBadComputer;
    return NetRemoteApi(105, "zzh", nullptr, nullptr, 0, 0, server, user, resource, perms);
}

unsigned NetAccessCheck(const char *, const char *user, const char *resource, unsigned operation,
                        uint16_t *result) {
    uint16_t perms = 0;
    unsigned rc = NetAccessGetUserPerms("", user, resource, &perms);
    if (rc == 0 && result)
        *result = (operation & perms) == operation ? 0 : kAccessDenied;
    return rc;
}

} // extern "C"
