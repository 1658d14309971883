// The workstation name of the process: this server's name with "~X" when the redirector is
// pre-bound to it, else the node name and the process id.
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "core/wksta.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

extern "C" char *getwkstaname(char *buf) {
    char text[40];
    if (Ini_yes_value(INI_PREBINDUXREDIR)) {
        const char *own = getozkname();
        size_t n = own ? strnlen(own, 13) : 0;
        while (n && own[n - 1] == ' ')
            n--;
        snprintf(text, sizeof text, "%.*s~X", (int)n, own ? own : "");
    } else {
        struct utsname u;
        char node[10] = "UNIXOZK";
        if (uname(&u) == 0)
            snprintf(node, sizeof node, "%.9s", u.nodename);
        for (char *p = node; *p; p++)
            *p = (char)toupper((unsigned char)*p);
        snprintf(text, sizeof text, "%s_%u", node, (unsigned)(getpid() % 100000));
    }
    size_t n = strnlen(text, 15);
    memset(buf, ' ', 15);
    memcpy(buf, text, n);
    buf[15] = 0;
    buf[16] = 0;
    return buf;
}

// ---- NetWkstaGetInfo, NetWkstaSetInfo, NetWkstaSetUID ----------------------------------------

#include "core/netapi.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"

#include <string>

namespace {

constexpr unsigned kBadParameter = 87;
constexpr unsigned kBadLevel = 124;
constexpr unsigned kMoreData = 234;
constexpr unsigned kBufTooSmall = 2123;
constexpr unsigned kInternal = 2140;
constexpr unsigned kNotLoggedOn = 2201;
constexpr unsigned kBadUser = 2202;
constexpr unsigned kBadPassword = 2203;
constexpr unsigned kLoggedOff = 2206;

uint32_t scnts_word(size_t off) {
    uint32_t v = 0;
    if (Scnts)
        memcpy(&v, Scnts + off, 4);
    return v;
}

// Copies s behind the fixed part at *at and points *field at it.
void put_string(char **field, const std::string &s, char *buf, size_t *at) {
    memcpy(buf + *at, s.c_str(), s.size() + 1);
    *field = buf + *at;
    *at += s.size() + 1;
}

} // namespace

extern "C" {

unsigned NetWkstaGetInfo(const char *server, unsigned level, char *buf, unsigned buflen,
                         uint16_t *needed) {
    if (needed)
        *needed = 0;
    const char *desc = level == 0    ? "WDzzzzBBDWDWWWWWWWWWWWWWWWWWWWzzW"
                       : level == 1  ? "WDzzzzBBDWDWWWWWWWWWWWWWWWWWWWzzWzzW"
                       : level == 10 ? "zzzBBzz"
                                     : nullptr;
    if (!desc)
        return kBadLevel;
    unsigned fixed = level == 0   ? sizeof(wksta_info_0)
                     : level == 1 ? sizeof(wksta_info_1)
                                  : sizeof(wksta_info_10);
    const char *own = getozkname();
    if (server && server[0]) {
        const char *name = server[0] == '\\' && server[1] == '\\' ? server + 2 : server;
        if (!own || strcmpi(name, own) != 0)
            return NetRemoteApi(63, "WrLh", desc, nullptr, fixed, 0, server, level, buf, buflen,
                                needed);
    }
    std::string root = std::string("C:") + getozkpath();
    for (char &c : root)
        c = c == '/' ? '\\' : (char)toupper((unsigned char)c);
    char user[LOGON_USERLEN] = "", srv[LOGON_SRVLEN] = "", dom[LOGON_DOMLEN] = "";
    logoninfo(user, nullptr, nullptr, srv, dom, nullptr, LOGON_GET);
    std::string computer = own ? own : "";
    const char *lg = Ini_str_value(INI_DOMAIN);
    std::string langroup = lg ? lg : "";
    unsigned major = Scnts ? scnts_word(SC_MAJORVERSION) : 4;
    unsigned minor = Scnts ? scnts_word(SC_MINORVERSION) : 0;
    unsigned errlog = Scnts ? scnts_word(SC_SYSLOG_MAXSIZE) / 1024 : 0;
    if (errlog > 0xFFFF)
        errlog = 0xFFFF;
    size_t need = fixed + computer.size() + 1 + strlen(user) + 1 + langroup.size() + 1;
    if (level == 10)
        need += strlen(dom) + 1 + 1;
    else
        need += root.size() + 1 + strlen(srv) + 1 + 1 + (level == 1 ? strlen(dom) + 1 + 1 : 0);
    if (needed)
        *needed = (uint16_t)need;
    if (!buf || buflen < fixed)
        return kBufTooSmall;
    memset(buf, 0, fixed);
    bool strings = buflen >= need;
    size_t at = fixed;
    if (level == 10) {
        wksta_info_10 *w = (wksta_info_10 *)buf;
        w->wki10_ver_major = (unsigned char)major;
        w->wki10_ver_minor = (unsigned char)minor;
        if (strings) {
            put_string(&w->wki10_computername, computer, buf, &at);
            put_string(&w->wki10_username, user, buf, &at);
            put_string(&w->wki10_langroup, langroup, buf, &at);
            put_string(&w->wki10_logon_domain, dom, buf, &at);
            put_string(&w->wki10_oth_domains, "", buf, &at);
        }
        return strings ? 0 : kMoreData;
    }
    wksta_info_0 *w = (wksta_info_0 *)buf;
    w->wki0_ver_major = (unsigned char)major;
    w->wki0_ver_minor = (unsigned char)minor;
    w->wki0_errlogsz = (uint16_t)errlog;
    if (strings) {
        put_string(&w->wki0_root, root, buf, &at);
        put_string(&w->wki0_computername, computer, buf, &at);
        put_string(&w->wki0_username, user, buf, &at);
        put_string(&w->wki0_langroup, langroup, buf, &at);
        put_string(&w->wki0_logon_server, srv, buf, &at);
        put_string(&w->wki0_wrkheuristics, "", buf, &at);
        if (level == 1) {
            wksta_info_1 *w1 = (wksta_info_1 *)buf;
            put_string(&w1->wki1_logon_domain, dom, buf, &at);
            put_string(&w1->wki1_oth_domains, "", buf, &at);
        }
    }
    return strings ? 0 : kMoreData;
}

unsigned NetWkstaSetInfo(...) {
    return 50;
}

unsigned NetWkstaSetUID(const char *server, const char *user, const char *password,
                        const char *parms, unsigned force) {
    if (server || force > 3)
        return kBadParameter;
    const char *u = user ? user : "";
    if (strlen(u) > 20)
        return kBadUser;
    if (password && strlen(password) > 14)
        return kBadPassword;
    char *buf = (char *)calloc(681, 1);
    if (!buf)
        return kInternal;
    auto smaller = [](unsigned rc) {
        return rc == kMoreData || rc == kBufTooSmall ? kInternal : rc;
    };
    char cur[LOGON_USERLEN] = "";
    logoninfo(cur, nullptr, nullptr, nullptr, nullptr, nullptr, LOGON_GET);
    uint16_t need = 0;
    unsigned rc = 0;
    if (cur[0]) {
        rc = NetWkstaSetUID2(nullptr, nullptr, "", "", parms, force, 1, buf, 681, &need);
        if (rc == kLoggedOff)
            rc = 0;
        rc = smaller(rc);
    } else if (!u[0])
        rc = kNotLoggedOn;
    if (rc == 0 && u[0])
        rc = smaller(
            NetWkstaSetUID2(nullptr, nullptr, u, password, parms, force, 1, buf, 681, &need));
    explicit_bzero(buf, 681);
    free(buf);
    return rc;
}

} // extern "C"
