// Changing the password of the logged-on user in the logon state.
#include "core/util.h"
#include "core/wksta.h"

#include <string.h>

extern "C" int ChangeLoggedonPassword(const char *user, const char *password) {
    char cur[LOGON_USERLEN], srv[LOGON_SRVLEN], dom[LOGON_DOMLEN], cname[LOGON_CNAMELEN];
    uint32_t uid = 0;
    logoninfo(cur, &uid, nullptr, srv, dom, cname, LOGON_GET);
    if (!user || !cur[0] || strcmpi(user, cur) != 0)
        return 0;
    logoninfo(cur, &uid, const_cast<char *>(password), srv, dom, cname, LOGON_SET);
    return 0;
}
