// Changing the password of the logged-on user in the logon state, and logging a user on or off
// with NetWkstaSetUID2.
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/redir.h"
#include "core/util.h"
#include "core/wksta.h"

#include <string.h>

#include <string>

extern "C" int ChangeLoggedonPassword(const char *user, const char *password) {
    char cur[LOGON_USERLEN], srv[LOGON_SRVLEN], dom[LOGON_DOMLEN], cname[LOGON_CNAMELEN];
    uint32_t uid = 0;
    logoninfo(cur, &uid, nullptr, srv, dom, cname, LOGON_GET);
    if (!user || !cur[0] || strcmpi(user, cur) != 0)
        return 0;
    logoninfo(cur, &uid, const_cast<char *>(password), srv, dom, cname, LOGON_SET);
    return 0;
}

namespace {

constexpr unsigned kBadParameter = 87;
constexpr unsigned kAlreadyLoggedOn = 2200;
constexpr unsigned kNotLoggedOn = 2201;
constexpr unsigned kBadUser = 2202;
constexpr unsigned kBadPassword = 2203;

} // namespace

extern "C" unsigned NetWkstaSetUID2(const char *reserved, const char *domain, const char *user,
                                    const char *password, const char *parms, unsigned force,
                                    unsigned level, char *buf, unsigned buflen, uint16_t *needed) {
    const char *u = user ? user : "";
    const char *pw = password ? password : "";
    if (domain && strlen(domain) > 15)
        return kBadParameter;
    if (reserved)
        return kBadParameter;
    if (strlen(pw) > 14)
        return kBadPassword;
    if (force > 3)
        return kBadParameter;
    std::string dom;
    if (domain && domain[0])
        dom = domain;
    else {
        const char *pt = Ini_str_value(INI_PRODUCTTYPE);
        const char *own = getozkname();
        dom = pt && strcmp(pt, "LanmanNT") == 0 ? Ini_str_value(INI_DOMAIN) : own ? own : "";
        if (dom.size() > 15)
            return kBadParameter;
    }
    char cur[LOGON_USERLEN] = "";
    logoninfo(cur, nullptr, nullptr, nullptr, nullptr, nullptr, LOGON_GET);
    int krc = uxkillconns((int)force);
    if (krc)
        return (unsigned)krc;
    if (!u[0]) {
        if (!cur[0])
            return kNotLoggedOn;
        return NetWkstaLogoff2(cur, nullptr, 0, level, buf, buflen, needed);
    }
    if (cur[0])
        return kAlreadyLoggedOn;
    char name[LOGON_USERLEN];
    if (I_NetNameCanonicalize(nullptr, u, name, sizeof name, 1, 0) != 0)
        return kBadUser;
    char pwbuf[15];
    uint16_t uid = 0;
    unsigned rc = NetWkstaLogon2(dom.c_str(), name, pw, level, parms, &uid, pwbuf, sizeof pwbuf,
                                 buf, buflen, needed);
    explicit_bzero(pwbuf, sizeof pwbuf);
    return rc;
}
