// Creating a directory: make_dir, which the create-directory commands and the opens that create
// one share. A unit of its own, so that the tests of those commands can put a recording double in
// its place and still link the rest of the namespace unit.
#include <errno.h>
#include <string.h>

#include "nspriv.h"

using namespace nspriv;

// The object is looked up first, then the tree, the parent's access list and the parent's UNIX
// permissions are each asked before anything is created. Once the directory exists, its extended
// attributes and security descriptor are put on, and a failure there takes the directory away
// again. A return of 0 leaves the new directory in out; each refusal sets an error and returns -1.
extern "C" int make_dir(SmbRequest *req, const char *client, const char *root, FSI_pathid *out,
                        FSI_eareq *eas, PSECURITY_DESCRIPTOR sd, int skiptree, uint32_t createopts,
                        uint32_t privword) {
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (!subj || !root || !client) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    SECURITY_TOKEN *t = subj->Token;
    uid_t uid = uid_t(t->Uid);
    gid_t gid = srv_param(SC_UNIXGROUPS, 0) ? gid_t(t->Gid) : atr_to_grp(0);
    char path[SRV_PATHSIZE];
    if (buildpath(req, client, path, root) != 0)
        return -1;
    const char *below = sharerelpath_root(root, path);
    int rc = FSI_getpathid(path, below, name_mode(req), out);
    if (rc < 0) {
        seterror(0xC000003A, 1, 3);
        return -1;
    }
    // A look-up that works without a valid object is the normal case here: the path leads
    // somewhere, but the last name is still free.
    if (rc == 0 && out->xs.valid) {
        seterror(0xC0000035, 1, 5);
        return -1;
    }
    // skiptree drops only the tree's own check; the parent's access list and UNIX permissions are
    // still asked below.
    if (!skiptree) {
        if (!treeaccess(req, kAddSubdir)) {
            seterror(0xC0000022, 1, 5);
            return -1;
        }
    }
    char parent[SRV_PATHSIZE];
    FSI_pathid dp;
    if (!parent_of(out->fullpath, parent, sizeof parent))
        strcpy(parent, "/");
    if (FSI_getpathid(parent, FSI_nullstr, 0, &dp) != 0 || !is_dir(dp)) {
        seterror(0xC000003A, 1, 3);
        return -1;
    }
    // The privilege check gets both masks by address. If it leaves nothing in desired, the access
    // list is not asked, and the audit bytes stay 0, so the success at the end writes no audit
    // record.
    ACCESS_MASK desired = kAddSubdir, pre = 0, granted = 0;
    if (privword)
        SepCheckBackupRestorePrivilege(&desired, &pre, createopts, subj, privword);
    uint8_t audit[2] = {0, 0};
    NTSTATUS st = 0;
    if (desired && !accesscheckaudit(parent, &dp, subj, desired, TRUE, &SepFileMapping, &pre,
                                     &granted, &st, audit)) {
        seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
        return -1;
    }
    uint8_t ua[2] = {0, 0};
    if (!audit_fileaccess(&dp, subj, UNIX_WRITE, ua)) {
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    mode_t mode = mode_t(srv_param(SC_UNIXDIRECTORYPERMS, 0775));
    int result = 0;
    if (FSI_mkdir(out, mode, uid, gid, &result) != 0) {
        // EEXIST means that another process made the name after the look-up above, so it is
        // reported like a name found there.
        replace_error(errno == EEXIST ? 0xC0000035 : 0xC0000022, 1, 5);
        return -1;
    }
    // From here on the directory is this call's: every failure removes it again.
    char made[FSI_PATHSIZE];
    // The name is copied because the next look-up writes into out, which holds the original.
    memcpy(made, out->fullpath, sizeof made);
    FSI_getpathid(made, FSI_nullstr, 0, out);
    // Returns -1 so that a failing step can set its error and leave in one statement. The name is
    // looked up afresh for the removal, and out is marked as naming no object.
    auto undo = [&]() {
        FSI_pathid again;
        if (FSI_getpathid(made, FSI_nullstr, 0, &again) == 0)
            FSI_rmdir(&again);
        out->xs.valid = 0;
        return -1;
    };
    if (eas) {
        FSI_xstat xs;
        if (FSI_stat(out, 0, 1, &xs) != 0) {
            replace_error(0xC0000022, 2, 1);
            return undo();
        }
        if (FSI_setextattr(out, eas) != 0) {
            // Both error numbers are saved before further calls can change them.
            int e = errno, fe = FSI_errno;
            if (e == ENOMEM || fe == FSIE_NOMEM)
                replace_error(0xC0000205, 2, 89);
            else if (fe == FSIE_BADEA)
                replace_error(0xC0000053, 1, 276);
            else
                replace_error(0xC0000022, 2, 1);
            return undo();
        }
    }
    // With the parameter at its default of 1 this step also runs when the client sent no
    // descriptor; sd is then passed on as null.
    if (sd || srv_param(SC_FORCEDIRECTORYACL, 1)) {
        NTSTATUS as =
            AclAssignSD(out->fullpath, out, nullptr, subj, sd, TRUE, &SepFileMapping, FALSE);
        if (as != 0) {
            replace_error(uint32_t(as), 2, 1);
            return undo();
        }
    }
    // The parent is audited, not the new directory, because the right that was checked is the
    // parent's.
    audit_success(subj, &dp, audit, kAddSubdir, granted);
    return 0;
}
