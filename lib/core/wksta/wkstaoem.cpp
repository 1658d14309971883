// Finding a domain's logon server by a datagram request, and logging the process's user on to
// it and off again.
#include "codeset/qvulang.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/names.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/util.h"
#include "core/wksta.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr unsigned kBadParameter = 87;
constexpr unsigned kBadLevel = 124;
constexpr unsigned kMoreData = 234;
constexpr unsigned kBufTooSmall = 2123;
constexpr unsigned kInternal = 2140;
constexpr unsigned kNoApi = 2142;
constexpr unsigned kLogonsPaused = 2209;
constexpr unsigned kStandalone = 2214;
constexpr unsigned kNoLogonServer = 2215;
constexpr unsigned kNotValidated = 2217;
constexpr unsigned kNoSuchUser = 2221;
constexpr unsigned kPasswordExpired = 2242;
constexpr unsigned kLogoffFailed = 2454;

constexpr const char *kReplySlot = "\\MAILSLOT\\TEMP\\NETLOGON";
constexpr int kRounds = 4;
constexpr long kWaitMs = 3000;

// The text at p when it ends inside the message.
bool text_at(const char *msg, size_t n, size_t at, std::string &out) {
    if (at >= n)
        return false;
    const void *nul = memchr(msg + at, 0, n - at);
    if (!nul)
        return false;
    out.assign(msg + at, (const char *)nul - (msg + at));
    return true;
}

// "\\NAME" from a server text with or without its backslashes; false when the name is too long.
bool unc(const std::string &s, char *server) {
    std::string n = s.compare(0, 2, "\\\\") == 0 ? s.substr(2) : s;
    if (n.empty() || n.size() > 15)
        return false;
    snprintf(server, LOGON_SRVLEN, "\\\\%s", n.c_str());
    strupper(server);
    return true;
}

void own_server(char *server) {
    const char *own = getozkname();
    snprintf(server, LOGON_SRVLEN, "\\\\%s", own ? own : "");
}

} // namespace

extern "C" {

int get_logon_server(const char *domain, const char *user, char *server, char *script) {
    server[0] = 0;
    if (script)
        script[0] = 0;
    const char *own = getozkname();
    const char *pt = Ini_str_value(INI_PRODUCTTYPE);
    if ((!pt || strcmp(pt, "LanmanNT") != 0) && own && strcmpi(domain, own) == 0) {
        own_server(server);
        return 0;
    }
    int slot = -1;
    if (DosMakeMailslot(kReplySlot, 600, 2400, &slot) != 0)
        return (int)kInternal;
    char name[64] = {}, conv[64] = {};
    snprintf(name, sizeof name, "%s", user ? user : "");
    UnixRedirExportDownLevelString(name, conv);
    std::string req(2, '\0');
    req += own ? own : "";
    req.push_back(0);
    req += conv[0] ? conv : name;
    req.push_back(0);
    req += kReplySlot;
    req.push_back(0);
    req.push_back(0); // the byte before the attempt number
    size_t attempt_at = req.size();
    req += std::string("\0\0\xff\xff", 4);
    std::string path = std::string("\\\\") + domain + "\\MAILSLOT\\NET\\NETLOGON";
    int kind = 0, paused = 0, rc = 0;
    std::string answer;
    for (int round = 1; round <= kRounds && !kind; round++) {
        req[attempt_at] = (char)round;
        req[attempt_at + 1] = 0;
        for (unsigned char suffix : {0x1C, 0x00}) {
            rc = remotemailslot(path.c_str(), req.data(), (uint16_t)req.size(), 1, 0, suffix);
            if (rc)
                break;
        }
        if (rc)
            break;
        char msg[600];
        uint16_t got = 0, next = 0, prio = 0;
        if (DosReadMailslot(slot, msg, &got, &next, &prio, kWaitMs) != 0 || got < 2)
            continue;
        unsigned k = (unsigned char)msg[0] | (unsigned)(unsigned char)msg[1] << 8;
        if (k == 15)
            paused = 1;
        else if (k == 1 || k == 6 || k == 16) {
            kind = (int)k;
            answer.assign(msg, got);
        }
    }
    explicit_bzero(&req[0], req.size());
    DosDeleteMailslot(slot);
    if (rc)
        return rc;
    if (kind == 16)
        return (int)kNoSuchUser;
    if (!kind)
        return (int)(paused ? kLogonsPaused : kNoLogonServer);
    std::string text;
    if (!text_at(answer.data(), answer.size(), 2, text))
        return (int)kNoLogonServer;
    if (kind == 1) {
        // "\\SERVER\script": the server up to the third backslash, the script behind it.
        size_t third = text.size() > 2 ? text.find('\\', 2) : std::string::npos;
        if (text.compare(0, 2, "\\\\") != 0 || third == std::string::npos)
            return (int)kNoLogonServer;
        if (!unc(text.substr(0, third), server))
            return (int)kNoLogonServer;
        if (script)
            snprintf(script, 256, "%s", text.c_str() + third + 1);
    } else if (!unc(text, server))
        return (int)kNoLogonServer;
    if (I_NetNameCompare(nullptr, server + 2, domain, 4, 0) == 0)
        return (int)kBadParameter;
    return kind == 6 ? 0 : (int)kNotValidated;
}

unsigned NetWkstaLogon2(const char *domain, const char *user, const char *password, unsigned level,
                        const char *parms, uint16_t *uid, char *pwbuf, unsigned pwsize, char *buf,
                        unsigned buflen, uint16_t *needed) {
    (void)parms;
    if (needed)
        *needed = 0;
    if (level != 1)
        return kBadLevel;
    if (buf && buflen)
        memset(buf, 0, buflen);
    const char *pw = password ? password : "";
    size_t pwlen = strlen(pw);
    if (!pwbuf || pwlen + 1 > pwsize) {
        if (needed)
            *needed = (uint16_t)(pwlen + 1);
        return kBufTooSmall;
    }
    memcpy(pwbuf, pw, pwlen + 1);
    char dom[LOGON_DOMLEN];
    if (!domain || I_NetNameCanonicalize(nullptr, domain, dom, sizeof dom, 6, 0) != 0)
        return kBadParameter;
    char server[LOGON_SRVLEN] = "", script[256] = "";
    int rc = get_logon_server(dom, user, server, script);
    if (rc == (int)kBadParameter)
        return kBadParameter;
    const size_t fixed = sizeof(user_logon_info_1);
    user_logon_info_1 *r = (user_logon_info_1 *)buf;
    bool standalone = false;
    if (rc != 0 && rc != (int)kNotValidated) {
        if (rc == (int)kLogonsPaused || rc == (int)kNoLogonServer || rc == (int)kNoSuchUser ||
            rc == (int)kInternal) {
            if (needed)
                *needed = (uint16_t)fixed;
            if (!buf || buflen < fixed)
                return kBufTooSmall;
            r->usrlog1_code = kStandalone;
            return (unsigned)rc;
        }
        standalone = true; // the search could not be sent
        server[0] = 0;
    }
    if (uid)
        *uid = 1;
    char ws[LOGON_CNAMELEN];
    getwkstaname(ws);
    for (int i = 15; i >= 0 && (ws[i] == ' ' || ws[i] == 0); i--)
        ws[i] = 0;
    char u[LOGON_USERLEN] = {};
    snprintf(u, sizeof u, "%s", user ? user : "");
    uint32_t id = 1;
    if (rc == 0) {
        char p[LOGON_PWLEN] = {};
        memcpy(p, pw, pwlen < LOGON_PWLEN - 2 ? pwlen : LOGON_PWLEN - 2);
        int st = logoninfo(u, &id, p, server, dom, ws, LOGON_SET);
        if (st) {
            explicit_bzero(p, sizeof p);
            return st == 1 ? 2200u : (unsigned)st;
        }
        char in[WKSTA_LOGON_INPUT] = {};
        memcpy(in, u, strnlen(u, 20));
        memcpy(in + 22, p, strnlen(p, 14));
        memcpy(in + 38, ws, strnlen(ws, 15));
        explicit_bzero(p, sizeof p);
        uint16_t need = 0;
        unsigned lrc =
            NetWkstaUserLogon(server, nullptr, nullptr, 1, in, sizeof in, buf, buflen, &need);
        explicit_bzero(in, sizeof in);
        if (needed)
            *needed =
                (uint16_t)(fixed + 3 + strlen(server) + strlen(dom) +
                           (lrc == 0 && r && r->usrlog1_script_path ? strlen(r->usrlog1_script_path)
                                                                    : 0));
        if (lrc == 0)
            return 0;
        if (uid)
            *uid = 0;
        char none[1] = "";
        uint32_t zero = 0;
        logoninfo(none, &zero, none, none, none, none, LOGON_SET);
        if (lrc != 5)
            return lrc;
        if (buf && buflen >= fixed && r->usrlog1_code == kPasswordExpired) {
            char *end = buf + buflen;
            char *s = server, *d = dom;
            r->usrlog1_computer = s;
            r->usrlog1_domain = d;
            if (!NetPackString(&r->usrlog1_computer, buf + fixed, &end) ||
                !NetPackString(&r->usrlog1_domain, buf + fixed, &end))
                return kMoreData;
        }
        return 5;
    }
    if (standalone) {
        char none[1] = "";
        logoninfo(u, &id, const_cast<char *>(pw), none, none, ws, LOGON_SET);
        return 0;
    }
    // Not validated: the logon server and the script path go back to the caller.
    if (needed)
        *needed = (uint16_t)(fixed + strlen(server) + strlen(script));
    if (!buf || buflen < fixed)
        return kBufTooSmall;
    r->usrlog1_code = kNotValidated;
    char *end = buf + buflen;
    r->usrlog1_computer = server;
    r->usrlog1_script_path = script;
    unsigned out = 0;
    if (!NetPackString(&r->usrlog1_computer, buf + fixed, &end) ||
        !NetPackString(&r->usrlog1_script_path, buf + fixed, &end))
        out = kMoreData;
    char p[LOGON_PWLEN] = {}, none[1] = "";
    memcpy(p, pw, pwlen < LOGON_PWLEN - 2 ? pwlen : LOGON_PWLEN - 2);
    logoninfo(u, &id, p, server, none, ws, LOGON_SET);
    explicit_bzero(p, sizeof p);
    return out;
}

unsigned NetWkstaLogoff2(const char *user, const char *reserved, unsigned uid, unsigned level,
                         char *buf, unsigned buflen, uint16_t *needed) {
    (void)reserved;
    (void)uid;
    if (needed)
        *needed = sizeof(user_logoff_info_1);
    if (level != 1)
        return kBadParameter;
    if (!buf || buflen < sizeof(user_logoff_info_1))
        return kBufTooSmall;
    char cur[LOGON_USERLEN] = "", srv[LOGON_SRVLEN] = "", dom[LOGON_DOMLEN] = "",
         ws[LOGON_CNAMELEN] = "";
    logoninfo(cur, nullptr, nullptr, srv, dom, ws, LOGON_GET);
    user_logoff_info_1 *r = (user_logoff_info_1 *)buf;
    unsigned rc = 0;
    if (srv[0]) {
        char in[WKSTA_LOGOFF_INPUT] = {};
        const char *u = user && user[0] ? user : cur;
        memcpy(in, u, strnlen(u, 20));
        memcpy(in + 22, ws, strnlen(ws, 15));
        unsigned orc =
            NetWkstaUserLogoff(srv, nullptr, nullptr, 1, in, sizeof in, buf, buflen, needed);
        if (orc == 0)
            r->usrlogf1_code = 0;
        else if (orc == kNoApi)
            r->usrlogf1_code = kNotValidated;
        else {
            r->usrlogf1_code = (uint16_t)orc;
            rc = kLogoffFailed;
        }
    } else
        r->usrlogf1_code = kStandalone;
    char none[1] = "";
    uint32_t zero = 0;
    logoninfo(none, &zero, none, none, none, none, LOGON_SET);
    return rc;
}

} // extern "C"
