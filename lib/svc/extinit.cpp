// Owner-account lookup.
#include "svc/extinit.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"

#include <pwd.h>
#include <unistd.h>

namespace {
char owner_default[] = "lanman";
char path_default[] = ".";
} // namespace

char *OZKowner = owner_default;
int OZKuid;
int OZKgid;
char *OZKpath = path_default;
int OZKinitted;

int OZKinit(void) {
    // The lookups must not write trace lines (the trace itself may need the owner). State 2
    // pauses the trace with its file open: closing it would lose what was written so far, since
    // the file is truncated when it is opened again.
    int debug = Debug_chgstate(2);
    struct passwd *pw = lmgetpwnam(OZKowner);
    if (pw == nullptr)
        pw = lmgetpwuid(getuid());
    if (pw == nullptr)
        pw = lmgetpwuid(0);
    if (pw == nullptr) {
        endpwent();
        Debug_chgstate(debug);
        return -1;
    }
    if (char *name = lmstrdup(pw->pw_name)) {
        if (OZKowner != owner_default)
            lmfree(OZKowner);
        OZKowner = name;
    }
    OZKuid = (int)pw->pw_uid;
    OZKgid = (int)pw->pw_gid;
    char *home = nullptr;
    if (pw->pw_dir != nullptr && access(pw->pw_dir, F_OK) == 0)
        home = lmstrdup(pw->pw_dir);
    if (OZKpath != path_default)
        lmfree(OZKpath);
    OZKpath = home != nullptr ? home : path_default;
    endpwent();
    Debug_chgstate(debug);
    return 0;
}

int extinit(void) {
    if (OZKinitted)
        return 0;
    if (OZKinit() != 0)
        return -1;
    OZKinitted = 1;
    return 0;
}
