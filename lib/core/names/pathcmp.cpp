// Comparing two paths by type and canonical form.
#include "core/alloc.h"
#include "core/names.h"
#include "namespriv.h"

#include <string.h>

namespace {

inline int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

extern "C" int WI_NetPathCompare(const char *server, const char *path1, const char *path2, uint32_t,
                                 unsigned flags) {
    if (!path1 || !path2)
        return 87;
    if (flags & 1)
        return sign(strcmp(path1, path2));
    uint32_t t1, t2;
    int rc;
    if ((rc = WI_NetPathType(server, path1, &t1, 0)) ||
        (rc = WI_NetPathType(server, path2, &t2, 0)))
        return rc;
    if (t1 != t2)
        return 1;
    char *c1 = (char *)lmmalloc(CANON_MAXPART);
    char *c2 = (char *)lmmalloc(CANON_MAXPART);
    if (!c1 || !c2) {
        lmfree(c1);
        lmfree(c2);
        return 8;
    }
    rc = WI_NetPathCanonicalize(server, path1, c1, CANON_MAXPART, nullptr, &t1, t1, 0);
    if (!rc)
        rc = WI_NetPathCanonicalize(server, path2, c2, CANON_MAXPART, nullptr, &t2, t2, 0);
    if (!rc)
        rc = sign(strcmp(c1, c2));
    lmfree(c1);
    lmfree(c2);
    return rc;
}

extern "C" int I_NetPathCompare(const char *server, const char *path1, const char *path2,
                                uint32_t type, unsigned flags) {
    if (flags > 1)
        return 87;
    int where = NetIIsRemote(server);
    if (where == 2351)
        return 2351;
    if (where == -1) {
        char unc[300];
        if (!names::make_unc(server, unc, sizeof unc))
            return 2351;
        int rc =
            names::remote(names::API_PathCompare, "zzDD", unc, path1, path2, type, (uint32_t)flags);
        if (rc != names::NERR_InvalidAPI)
            return rc;
    }
    return WI_NetPathCompare(server, path1, path2, type, flags);
}
