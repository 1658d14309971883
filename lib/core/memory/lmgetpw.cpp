// Password-file lookups that survive a full descriptor table: after a miss, descriptors are
// released and the lookup retried until /etc/passwd is readable (at most 50 more times).
#include "core/util.h"

#include <unistd.h>

namespace {

template <typename Lookup> struct passwd *with_retry(Lookup lookup) {
    struct passwd *pw = lookup();
    if (pw)
        return pw;
    Fdfuncs_use(2);
    int limit = 50;
    for (int i = 0; i < limit; i++) {
        if (limit == 50 && access("/etc/passwd", R_OK) == 0)
            limit = i + 1;
        pw = lookup();
        if (pw)
            return pw;
    }
    return pw;
}

} // namespace

extern "C" {

struct passwd *lmgetpwnam(const char *name) {
    return with_retry([name] { return getpwnam(name); });
}

struct passwd *lmgetpwuid(uid_t uid) {
    return with_retry([uid] { return getpwuid(uid); });
}

struct passwd *lmgetpwent(void) {
    return with_retry([] { return getpwent(); });
}

} // extern "C"
