// Deleting a file: delete_file, which the delete commands and the delete-on-close of the opens
// share. A unit of its own, so that the tests of those commands can put a recording double in its
// place and still link the rest of the namespace unit.
#include <errno.h>
#include <string.h>

#include "nspriv.h"

using namespace nspriv;

extern "C" int delete_file(SmbRequest *req, FSI_pathid *p, int searchattrs, int waitoplock) {
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (!subj) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    uint16_t attr = 0;
    if (getdosattr(p, &attr) != 0)
        return -1;
    uint16_t allowed = uint16_t((searchattrs & ~0x31) | DOSATTR_ARCHIVE);
    if (attr & ~(DOSATTR_RDONLY | DOSATTR_DIR) & ~allowed) {
        seterror(0xC0000121, 1, 2);
        return -1;
    }
    if (!treeaccess(req, kDelete)) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    if (!accesscheck(p->fullpath, p, subj, kDelete, is_dir(*p), &SepFileMapping, nullptr, &granted,
                     &st, audit)) {
        char parent[SRV_PATHSIZE];
        FSI_pathid dp;
        ACCESS_MASK pg = 0;
        NTSTATUS ps = 0;
        uint8_t pa[2] = {0, 0};
        if (!parent_of(p->fullpath, parent, sizeof parent))
            strcpy(parent, "/");
        if (FSI_getpathid(parent, FSI_nullstr, 0, &dp) != 0 ||
            !accesscheckaudit(parent, &dp, subj, kDeleteChild, TRUE, &SepFileMapping, nullptr, &pg,
                              &ps, pa)) {
            seterror(ps ? uint32_t(ps) : st ? uint32_t(st) : 0xC0000022, 1, 5);
            return -1;
        }
    }
    // A read-only file goes only when the client asked for it; the UNIX check is made either way.
    bool readonly = attr & DOSATTR_RDONLY;
    if (readonly && !(searchattrs & 0x01)) {
        seterror(0xC0000121, 1, 5);
        return -1;
    }
    uint8_t ua[2] = {0, 0};
    if (!audit_deleteaccess(p, subj, 1, 0x80, ua)) {
        replace_error(0xC0000121, 1, 5);
        return -1;
    }
    if (is_dir(*p)) {
        seterror(0xC00000BA, 1, 2);
        return -1;
    }
    if (waitoplock)
        break_oplocks(p);
    NsHold h;
    if (open_elsewhere(req, p) || ns_hold(req, p, NS_DENYALL, &h) != 0) {
        replace_error(0xC0000121, 1, 32);
        return -2;
    }
    if (readonly) {
        FSI_attrblk b{};
        b.mask = FSI_AM_RDONLY;
        if (FSI_setattr(p, &b) != 0) {
            ns_release(&h);
            replace_error(0xC0000121, 1, 5);
            return -1;
        }
    }
    if (FSI_purge(p) != 0) {
        int e = errno;
        if (readonly) {
            FSI_attrblk b{};
            b.mask = FSI_AM_RDONLY;
            b.attr = FSI_AT_RDONLY;
            FSI_setattr(p, &b);
        }
        ns_release(&h);
        seterror(0, 0, 0);
        map_errno(kPurgeErrors, e);
        return -1;
    }
    ns_release(&h);
    ns_forgetsd(req, p->fullpath);
    audit_success(subj, p, audit, kDelete, granted);
    return 0;
}
