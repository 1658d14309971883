// Gives a path the owner and group named by a user and a group name.
#include "core/debug.h"
#include "core/ini.h"
#include "core/util.h"

#include <errno.h>
#include <grp.h>
#include <unistd.h>

extern "C" struct passwd *lmstrperm(const char *path, const char *user, const char *group) {
    if (!path || !user || !group)
        return nullptr;
    struct passwd *pw = lmgetpwnam(user);
    if (!pw)
        return nullptr;
    struct group *gr = getgrnam(group);
    if (!gr) {
        // The lookup may have failed for want of a descriptor.
        Fdfuncs_use(1);
        gr = getgrnam(group);
    }
    if (gr && chown(path, pw->pw_uid, gr->gr_gid) < 0)
        OZK_TRACE("lmstrperm: chown %s to %s:%s failed, errno %d\n", path, user, group, errno);
    return pw;
}
