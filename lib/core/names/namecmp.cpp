// Comparing two names of one type: share names without their trailing dots and blanks, the
// case-sensitive types exactly, the others without regard to case.
#include "core/names.h"
#include "core/util.h"
#include "namespriv.h"

#include <string.h>

namespace {

inline int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

size_t share_len(const char *s) {
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == '.' || s[n - 1] == ' '))
        n--;
    return n;
}

} // namespace

extern "C" int WI_NetNameCompare(const char *, const char *name1, const char *name2, uint16_t type,
                                 unsigned flags) {
    const names::NameRule *r = names::name_rule(type);
    if (!r || !name1 || !name2)
        return 87;
    if (type == NAMETYPE_SHARE) {
        if (flags & 1)
            return sign(strcmp(name1, name2));
        size_t l1 = share_len(name1), l2 = share_len(name2);
        if (l1 != l2)
            return l1 > l2 ? 1 : -1;
        return sign(strncmpi(name1, name2, (int)l1));
    }
    if (r->exact || (flags & 1))
        return sign(strcmp(name1, name2));
    return sign(strcmpi(name1, name2));
}

extern "C" int I_NetNameCompare(const char *server, const char *name1, const char *name2,
                                uint16_t type, unsigned flags) {
    if (flags > 1)
        return 87;
    char unc[300];
    bool bad = false;
    if (names::other_server(server, unc, sizeof unc, &bad)) {
        int rc = names::remote(names::API_NameCompare, "zzWD", unc, name1, name2, (unsigned)type,
                               (uint32_t)flags);
        if (rc != names::NERR_InvalidAPI)
            return rc;
    } else if (bad) {
        return 2351;
    }
    return WI_NetNameCompare(server, name1, name2, type, flags);
}
