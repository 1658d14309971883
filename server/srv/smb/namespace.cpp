// Creating, removing and renaming directory entries: rename_file and acl_move (make_dir and
// delete_file are the units nsmkdir and nsdelete), and the commands CREATE_DIRECTORY,
// DELETE_DIRECTORY, DELETE, RENAME and NT_RENAME.
// Stored security descriptors are keyed by path, so every removal forgets the path's descriptor
// and every rename moves it. Objects are held in the open-file table from the check that nobody
// else has them open until the removal or rename is done; renames never replace a target.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "secstore/acl.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/copymove.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/namespace.h"
#include "srvsmb/oplock.h"
#include "srvsmb/openreg.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "srvsmb/wildcard.h"
#include "core/scnts.h"
#include "nspriv.h"

using namespace nspriv;

namespace {

constexpr ACCESS_MASK kAddFile = 0x2, kSynchronize = 0x100000;
constexpr uint32_t kRenameLevel = 0x104;
// Owner, group, DACL and SACL.
constexpr uint32_t kAllInfo = 0x0F;

bool has_wild(const char *s) {
    return strpbrk(s, "*?") != nullptr;
}

const char *last_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The string element i of a request (format 0x04, terminated inside the byte area), or null with
// 0xC000000D / ERRSRV 1.
const char *string_elem(SmbRequest *req, int i) {
    if (req->nelems <= i || req->elems[i].format != 4 || !req->elems[i].data) {
        seterror(0xC000000D, 2, 1);
        return nullptr;
    }
    return req->elems[i].data;
}

// Handle numbers of transient holds: far above the FIDs a tree hands out.
uint16_t next_hold_handle() {
    static uint16_t next = 0xFFFF;
    uint16_t h = next;
    next = next <= 0xF000 ? 0xFFFF : uint16_t(next - 1);
    return h;
}

// Resolves a built path in the request's name mode: <0 a directory on the way is missing, 0
// found, >0 not found.
int resolve(SmbRequest *req, const char *path, FSI_pathid *out) {
    const char *below = sharerelpath(req, path);
    int rc = FSI_getpathid(path, below, name_mode(req), out);
    if (rc == 0 && !out->xs.valid)
        rc = 1;
    return rc;
}

// A built path split at its last separator: the directory resolved (0), or -1.
int resolve_dir(SmbRequest *req, const char *full, FSI_pathid *dir) {
    char d[SRV_PATHSIZE];
    const char *slash = strrchr(full, '/');
    if (!slash)
        return -1;
    size_t n = slash == full ? 1 : size_t(slash - full);
    if (n >= sizeof d)
        return -1;
    memcpy(d, full, n);
    d[n] = 0;
    if (resolve(req, d, dir) != 0 || !is_dir(*dir))
        return -1;
    return 0;
}

bool is_root(SmbRequest *req, const char *path) {
    const char *root = tree_root(req->tree);
    if (!root)
        return false;
    size_t r = strlen(root);
    while (r > 1 && root[r - 1] == '/')
        r--;
    return strlen(path) == r && strncmp(path, root, r) == 0;
}

// dir + "/" + name into out (FSI_PATHSIZE bytes); false when it does not fit.
bool join_name(char *out, const char *dir, const char *name) {
    int n = snprintf(out, SRV_PATHSIZE, "%s%s%s", dir, strcmp(dir, "/") == 0 ? "" : "/", name);
    return n >= 0 && n < SRV_PATHSIZE;
}

// A failed rename by errno.
const ErrRow kRenameErrors[] = {
    {ENOENT, 0xC0000034, 1, 3},    {EACCES, 0xC0000022, 1, 5},   {EFAULT, 0xC0000022, 1, 5},
    {EROFS, 0xC0000022, 1, 5},     {EEXIST, 0xC0000035, 1, 5},   {ENOTDIR, 0xC0000103, 1, 3},
    {ENOTEMPTY, 0xC0000022, 1, 5}, {EINVAL, 0xC0000022, 1, 5},   {EBUSY, 0xC0000022, 1, 5},
    {EMLINK, 0xC0000022, 1, 5},    {ELOOP, 0xC0000022, 1, 5},    {EPERM, 0xC0000022, 1, 5},
    {EISDIR, 0xC0000022, 1, 5},    {ENOSPC, 0xC000007F, 1, 112}, {ENAMETOOLONG, 0xC0000106, 1, 206},
};

// The security descriptor of old stored for new as well (the system subject stores it): with
// effective, the one in effect (inherited entries included), else only one stored for old.
// 0 (also when old has none), or an NT status.
uint32_t copy_sd(SUBJECT_CONTEXT *subj, const char *oldpath, FSI_pathid *oldp, const char *newpath,
                 FSI_pathid *newp, int effective, bool isdir) {
    if (strcasecmp(oldpath, newpath) == 0)
        return 0; // one key of the store
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st;
    uint16_t *restore = subj && subj->Token ? &subj->Token->Privileges[SE_LM_RESTORE] : nullptr;
    uint16_t saved = restore ? *restore : 0;
    if (restore)
        *restore = uint16_t(saved | 0x80);
    SUBJECT_CONTEXT *who = subj ? subj : &SeSystemSubject;
    if (effective)
        st = AclQuerySD(oldpath, oldp, nullptr, who, kAllInfo, &sd, isdir, &SepFileMapping);
    else
        st = AclQueryExistingSD(oldpath, oldp, nullptr, who, kAllInfo, &sd, isdir, &SepFileMapping);
    if (restore)
        *restore = saved;
    if (st != 0 || !sd) {
        lmfree(sd);
        return effective && st != 0xC0000034 ? uint32_t(st) : 0;
    }
    AclDeleteSD(newpath, nullptr, nullptr, nullptr);
    st = AclSetSD(newpath, newp, nullptr, &SeSystemSubject, kAllInfo, sd, isdir, &SepFileMapping);
    lmfree(sd);
    return uint32_t(st);
}

// The stored descriptors below a tree moved (or with keepold copied) from olddir to newdir,
// walking newdir; at the top the descriptor in effect moves, below it only stored ones.
struct AclWalk {
    SmbRequest *req;
    SUBJECT_CONTEXT *subj;
    const char *olddir;
    uint32_t status;
};

int acl_step(SmbRequest *, const WalkItem *it, void *arg) {
    AclWalk *w = static_cast<AclWalk *>(arg);
    if (it->isdir && !it->post)
        return 0;
    char oldpath[SRV_PATHSIZE];
    if (!join_name(oldpath, w->olddir, it->rel)) {
        w->status = fail(0xC0000106, 1, 206);
        return -1;
    }
    FSI_pathid *p = const_cast<FSI_pathid *>(it->p);
    uint32_t st = copy_sd(w->subj, oldpath, p, it->path, p, 0, it->isdir);
    if (st != 0) {
        w->status = fail(st, 1, 5);
        return -1;
    }
    if (strcasecmp(oldpath, it->path) != 0)
        AclDeleteSD(oldpath, nullptr, nullptr, nullptr);
    return 0;
}

} // namespace

// ---- Holds and descriptors ---------------------------------------------------------------------

int ns_hold(SmbRequest *req, FSI_pathid *p, int mode, NsHold *h) {
    memset(h, 0, sizeof *h);
    h->dev = p->xs.st.st_dev;
    h->ino = p->xs.st.st_ino;
    h->key = tree_key(req->tree);
    struct stat st = pathid_stat(p);
    for (int tries = 0; tries < 8; tries++) {
        h->hndl = next_hold_handle();
        int oplock = 0, nores = 0;
        int id = Filedata_add(h->dev, h->ino, 0, &st, h->hndl, mode, h->key, req->pid, &oplock,
                              oplock_breakcb, &nores, 0);
        oplock_flush();
        if (id >= 0) {
            h->held = 1;
            return 0;
        }
        if (oplock < 4)
            break;
        seterror(0, 0, 0);
        waitoplockbreak(h->dev, h->ino, &st);
    }
    // The client's own opens keep the object from being held; nobody else may have it.
    if (open_elsewhere(req, p)) {
        replace_error(0xC0000043, 1, 32);
        return -1;
    }
    seterror(0, 0, 0);
    return 0;
}

void ns_release(NsHold *h) {
    if (!h->held)
        return;
    int locks = 0;
    Filedata_delete(h->dev, h->ino, 0, h->hndl, h->key, &locks);
    h->held = 0;
}

int ns_casesibling(const char *path) {
    char dir[SRV_PATHSIZE];
    const char *slash = strrchr(path, '/');
    if (!slash)
        return 0;
    size_t n = slash == path ? 1 : size_t(slash - path);
    if (n >= sizeof dir)
        return 0;
    memcpy(dir, path, n);
    dir[n] = 0;
    const char *name = slash + 1;
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int found = 0;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0 && strcmp(e->d_name, name) != 0) {
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

void ns_forgetsd(SmbRequest *, const char *path) {
    // Most paths have no descriptor of their own: then the directory is not read at all.
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t len = 0, type = 0;
    if (VapfFetchSD(path, &sd, &len, &type) != 0)
        return;
    lmfree(sd);
    if (!ns_casesibling(path))
        AclDeleteSD(path, nullptr, nullptr, nullptr);
}

// ---- The routines ------------------------------------------------------------------------------

extern "C" uint32_t acl_move(SmbRequest *req, const char *olddir, const char *newdir, int top) {
    FSI_pathid np;
    if (FSI_getpathid(newdir, FSI_nullstr, 0, &np) != 0 || !np.xs.valid)
        return 0;
    if (!is_dir(np))
        return 0xC0000103;
    AclWalk w{req, subject_of(req), olddir, 0};
    if (walk_tree(req, newdir, acl_step, &w) != 0)
        return w.status ? w.status : 0xC0000001;
    // The directory's own descriptor: at the top the one in effect.
    uint32_t st = copy_sd(w.subj, olddir, &np, newdir, &np, top, true);
    if (st != 0)
        return st;
    if (strcasecmp(olddir, newdir) != 0)
        ns_forgetsd(req, olddir);
    return 0;
}

extern "C" uint32_t rename_file(SmbRequest *req, FSI_pathid *oldp, FSI_pathid *newp, int keep,
                                int mode, int level) {
    if (level != int(kRenameLevel))
        return fail(0xC0000043, 1, 5);
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (!subj)
        return fail(0xC0000022, 1, 5);
    if (!oldp->xs.valid)
        return fail(0xC0000034, 1, 2);
    break_oplocks(oldp);
    if (open_elsewhere(req, oldp))
        return fail(0xC0000054, 1, 32);

    // The target: its directory as resolved, its last component as the client gave it.
    char typed[SRV_PATHSIZE];
    if (strlen(newp->fullpath) >= sizeof typed)
        return fail(0xC0000106, 1, 206);
    strcpy(typed, newp->fullpath);
    FSI_pathid np;
    const char *below = sharerelpath(req, typed);
    int rc = FSI_getpathid(typed, below, mode, &np);
    if (rc < 0)
        return fail(0xC000003A, 1, 3);
    if (rc == 0 && np.xs.valid &&
        (np.xs.st.st_dev != oldp->xs.st.st_dev || np.xs.st.st_ino != oldp->xs.st.st_ino))
        return fail(0xC0000035, 1, 5);
    char target[SRV_PATHSIZE], tdir[SRV_PATHSIZE];
    if (!parent_of(np.fullpath, tdir, sizeof tdir))
        strcpy(tdir, "/");
    if (!join_name(target, tdir, last_of(typed)))
        return fail(0xC0000106, 1, 206);

    if (!treeaccess(req, kDelete | kSynchronize))
        return fail(0xC0000022, 1, 5);
    bool dir = is_dir(*oldp);
    ACCESS_MASK og = 0, pg = 0;
    NTSTATUS st = 0;
    uint8_t oa[2] = {0, 0}, pa[2] = {0, 0};
    if (!accesscheckaudit(oldp->fullpath, oldp, subj, kDelete | kSynchronize, dir, &SepFileMapping,
                          nullptr, &og, &st, oa))
        return fail(st ? uint32_t(st) : 0xC0000022, 1, 5);
    FSI_pathid pp;
    bool haveparent = !is_root(req, tdir) && FSI_getpathid(tdir, FSI_nullstr, 0, &pp) == 0;
    if (haveparent &&
        !accesscheckaudit(tdir, &pp, subj, kAddFile, TRUE, &SepFileMapping, nullptr, &pg, &st, pa))
        return fail(st ? uint32_t(st) : 0xC0000022, 1, 5);
    uint8_t ua[2] = {0, 0};
    if (!audit_deleteaccess(oldp, subj, 0, 0x100, ua)) {
        replace_error(0xC0000022, 1, 5);
        return 0xC0000022;
    }
    audit_success(subj, oldp, oa, kDelete | kSynchronize, og);
    if (haveparent)
        audit_success(subj, &pp, pa, kAddFile, pg);
    if (strcmp(target, oldp->fullpath) == 0)
        return 0; // the name it has

    NsHold h;
    if (ns_hold(req, oldp, NS_DENYALL, &h) != 0) {
        replace_error(0xC0000054, 1, 32);
        return 0xC0000054;
    }
    char oldpath[FSI_PATHSIZE];
    memcpy(oldpath, oldp->fullpath, sizeof oldpath);
    uid_t ouid = uid_t(oldp->xs.st.st_uid);
    gid_t ogid = gid_t(oldp->xs.st.st_gid);
    FSI_pathid tp;
    if (FSI_getpathid(target, FSI_nullstr, 0, &tp) < 0) {
        ns_release(&h);
        return fail(0xC000003A, 1, 3);
    }
    if (FSI_renamex(oldp, &tp, FSI_RENAME_NOREPLACE) == 0) {
        ns_release(&h);
        FSI_getpathid(target, FSI_nullstr, 0, &tp);
        if (dir) {
            acl_move(req, oldpath, target, 1);
            return 0;
        }
        uint32_t s = copy_sd(subj, oldpath, oldp, target, &tp, keep, false);
        if (s != 0) {
            OZK_TRACE("rename %s: descriptor not moved (0x%x)\n", target, s);
            return fail(s, 1, 5);
        }
        if (strcasecmp(oldpath, target) != 0)
            ns_forgetsd(req, oldpath);
        FSI_chown(&tp, ouid, ogid);
        return 0;
    }
    int e = errno;
    if (e != EXDEV) {
        ns_release(&h);
        return map_errno(kRenameErrors, e ? e : EACCES);
    }

    // Another file system: a complete copy first, the source removed last.
    uint32_t result = 0;
    if (!dir) {
        if (copy_file(req, oldp, &tp, 1) != 0) {
            ns_release(&h);
            return 0xC0000022;
        }
        uint32_t s =
            copy_fault("acl") ? 0xC0000022 : copy_sd(subj, oldpath, oldp, target, &tp, keep, false);
        if (s != 0) {
            FSI_purge(&tp);
            AclDeleteSD(target, nullptr, nullptr, nullptr);
            ns_release(&h);
            return fail(0xC0000022, 1, 5);
        }
        if (copy_fault("delete") || FSI_purge(oldp) != 0) {
            // Nothing is lost: the source stays, the copy goes.
            FSI_pathid again;
            if (FSI_getpathid(target, FSI_nullstr, 0, &again) == 0)
                FSI_purge(&again);
            AclDeleteSD(target, nullptr, nullptr, nullptr);
            ns_release(&h);
            return fail(0xC0000022, 1, 5);
        }
        ns_release(&h);
        ns_forgetsd(req, oldpath);
        return 0;
    }
    ns_release(&h);
    mode_t dmode = mode_t(srv_param(SC_UNIXDIRECTORYPERMS, 0775));
    int mk = 0;
    if (FSI_mkdir(&tp, dmode, uid_t(subj->Token->Uid), atr_to_grp(0), &mk) != 0)
        return fail(0xC0000022, 1, 5);
    FSI_getpathid(target, FSI_nullstr, 0, &tp);
    int count = 0, removing = 0;
    if (copy_walk(req, oldp, &tp, COPY_MOVE, &count, &removing) != 0) {
        if (!removing) {
            FSI_pathid again;
            if (FSI_getpathid(target, FSI_nullstr, 0, &again) == 0)
                FSI_rmdir(&again);
        }
        if (!error_set(req))
            seterror(0xC0000001, 2, 1);
        return 0xC0000001;
    }
    if (copy_fault("acl") || acl_move(req, oldpath, target, 1) != 0)
        result = fail(0xC0000022, 1, 5);
    return result;
}

// ---- Commands ----------------------------------------------------------------------------------

void smb_mkdir(SmbRequest *req) {
    const char *client = string_elem(req, 0);
    if (!client)
        return;
    const char *root = tree_root(req->tree);
    FSI_pathid p;
    make_dir(req, client, root, &p, nullptr, nullptr, 0, 0, 0);
}

void smb_rmdir(SmbRequest *req) {
    const char *client = string_elem(req, 0);
    if (!client)
        return;
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    // A name without a leading separator lies in the share root, as for every other command. The
    // root itself is never removed, and its parent outside the share is not looked at.
    char path[SRV_PATHSIZE];
    if (buildpath(req, client, path, root) != 0)
        return;
    if (is_root(req, path)) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    FSI_pathid dp, p;
    if (resolve_dir(req, path, &dp) != 0) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    uint8_t ua[2] = {0, 0};
    if (!audit_fileaccess(&dp, subj, UNIX_READWRITE, ua)) {
        replace_error(0xC0000022, 2, 4);
        return;
    }
    if (resolve(req, path, &p) != 0) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    if (is_root(req, p.fullpath)) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {0, 0};
    if (!pathaccesscheck(req, p.fullpath, &p, subj, kDelete, TRUE, &granted, audit, 2, 4))
        return;
    if (FSI_rmdir(&p) != 0) {
        replace_error(0xC0000022, 1, 5);
        return;
    }
    ns_forgetsd(req, p.fullpath);
    audit_success(subj, &p, audit, kDelete, granted);
}

void smb_delete(SmbRequest *req) {
    const char *client = string_elem(req, 0);
    if (!client)
        return;
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    int attrs = req->words[0];
    MatchFunc match = (req->flags2 & 0x0001) ? dosmatch : fcbmatch;
    // A name without a leading separator lies in the share root (impacket sends "g1"). The root
    // itself names no entry: its directory would lie outside the share.
    char path[SRV_PATHSIZE];
    if (buildpath(req, client, path, root) != 0)
        return;
    if (is_root(req, path)) {
        seterror(0xC000003B, 1, 3);
        return;
    }
    FSI_pathid dp;
    if (resolve_dir(req, path, &dp) != 0) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    uint8_t ua[2] = {0, 0};
    if (!audit_fileaccess(&dp, subj, UNIX_WRITE, ua)) {
        replace_error(0xC0000022, 1, 5);
        return;
    }
    const char *pattern = last_of(path);
    if (!has_wild(pattern)) {
        FSI_pathid p;
        if (resolve(req, path, &p) != 0) {
            seterror(0xC0000034, 1, 2);
            return;
        }
        delete_file(req, &p, attrs, 1);
        return;
    }
    SearchTable *t = req->session ? static_cast<SearchTable *>(req->session->searchtab) : nullptr;
    DirSearch *s = dirsearch_open(t, &dp, name_mode(req));
    if (!s) {
        replace_error(0xC0000022, 1, 5);
        return;
    }
    int deleted = 0;
    bool stopped = false;
    char name[DIRSEARCH_NAMESIZE];
    FSI_pathid ep;
    for (;;) {
        dirsearch_next(s, name, &ep, match, pattern, nullptr);
        if (!name[0])
            break;
        if (is_dir(ep) && !(attrs & DOSATTR_DIR))
            continue;
        int r = delete_file(req, &ep, attrs, 1);
        if (r == 0)
            deleted++;
        else if (r == -2) {
            stopped = true;
            break;
        }
    }
    dirsearch_close(s);
    if (stopped || (error_set(req) && deleted == 0))
        return;
    if (deleted)
        seterror(0, 0, 0);
    else
        seterror(0xC0000034, 1, 2);
}

namespace {

void rename_common(SmbRequest *req, bool nt) {
    copy_faultreset();
    const char *oldc = string_elem(req, 0);
    const char *newc = oldc ? string_elem(req, 1) : nullptr;
    if (!oldc || !newc)
        return;
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    // Names without a leading separator lie in the share root; the root itself is no entry to
    // rename or to rename onto.
    char oldpath[SRV_PATHSIZE], newpath[SRV_PATHSIZE];
    if (buildpath(req, oldc, oldpath, root) != 0 || buildpath(req, newc, newpath, root) != 0)
        return;
    if (is_root(req, oldpath) || is_root(req, newpath)) {
        seterror(0xC000003B, 2, 4);
        return;
    }
    bool wild = has_wild(last_of(oldpath)) || has_wild(last_of(newpath));
    if (wild && nt) {
        seterror(0xC000003B, 2, 4);
        return;
    }
    int attrs = req->words[0];
    int level = nt ? req->words[1] : int(kRenameLevel);
    int mode = name_mode(req);
    FSI_pathid od, nd;
    bool oldok = resolve_dir(req, oldpath, &od) == 0;
    bool newok = resolve_dir(req, newpath, &nd) == 0;
    bool move = !oldok || !newok || strcmp(od.fullpath, nd.fullpath) != 0;
    uint8_t ua[2] = {0, 0};
    if (move) {
        if (!newok) {
            seterror(0xC000003A, 1, 3);
            return;
        }
        if (!audit_fileaccess(&nd, subj, UNIX_READWRITE, ua)) {
            replace_error(0xC0000022, 1, 5);
            return;
        }
    }
    if (!oldok) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    if (move && (!audit_fileaccess(&od, subj, UNIX_READ, ua) ||
                 !audit_fileaccess(&od, subj, UNIX_READWRITE, ua))) {
        replace_error(0xC0000022, 1, 5);
        return;
    }
    int renamed = 0;
    if (!wild) {
        FSI_pathid op, np;
        if (resolve(req, oldpath, &op) != 0)
            op.xs.valid = 0;
        memset(&np, 0, sizeof np);
        strcpy(np.fullpath, newpath);
        if (rename_file(req, &op, &np, move ? 1 : 0, mode, level) == 0)
            renamed++;
    } else {
        SearchTable *t =
            req->session ? static_cast<SearchTable *>(req->session->searchtab) : nullptr;
        DirSearch *s = dirsearch_open(t, &od, mode);
        if (!s) {
            replace_error(0xC0000022, 2, 4);
            return;
        }
        char oldpat[SRV_PATHSIZE], newpat[SRV_PATHSIZE];
        snprintf(oldpat, sizeof oldpat, "%s", last_of(oldpath));
        snprintf(newpat, sizeof newpat, "%s", last_of(newpath));
        for (char *c = oldpat; *c; c++)
            *c = char(tolower(static_cast<unsigned char>(*c)));
        for (char *c = newpat; *c; c++)
            *c = char(tolower(static_cast<unsigned char>(*c)));
        MatchFunc match = (req->flags2 & 0x0001) ? dosmatch : fcbmatch;
        // The entries are taken first: a renamed entry must not come round again.
        std::vector<std::pair<std::string, std::string>> todo;
        char name[DIRSEARCH_NAMESIZE];
        FSI_pathid ep;
        uint16_t allowed = uint16_t((attrs & ~0x31) | DOSATTR_ARCHIVE);
        for (;;) {
            dirsearch_next(s, name, &ep, match, oldpat, nullptr);
            if (!name[0])
                break;
            if (move)
                continue;
            if (is_dir(ep) && !(attrs & DOSATTR_DIR))
                continue;
            uint16_t a = 0;
            if (getdosattr(&ep, &a) != 0) {
                seterror(0, 0, 0);
                continue;
            }
            if (a & ~(DOSATTR_RDONLY | DOSATTR_DIR) & ~allowed)
                continue;
            char lower[DIRSEARCH_NAMESIZE];
            snprintf(lower, sizeof lower, "%s", name);
            for (char *c = lower; *c; c++)
                *c = char(tolower(static_cast<unsigned char>(*c)));
            const char *to = fcbrename(lower, oldpat, newpat);
            if (!to || !*to)
                continue;
            todo.emplace_back(ep.fullpath, to);
        }
        dirsearch_close(s);
        for (const auto &item : todo) {
            FSI_pathid op, np;
            if (FSI_getpathid(item.first.c_str(), FSI_nullstr, 0, &op) != 0 || !op.xs.valid)
                continue;
            memset(&np, 0, sizeof np);
            if (!join_name(np.fullpath, od.fullpath, item.second.c_str())) {
                seterror(0xC0000106, 1, 206);
                break;
            }
            if (rename_file(req, &op, &np, 0, mode, level) != 0)
                break;
            renamed++;
        }
    }
    if (!renamed && !error_set(req))
        seterror(0xC000003A, 1, 2);
}

} // namespace

void smb_rename(SmbRequest *req) {
    rename_common(req, false);
}

void smb_ntrename(SmbRequest *req) {
    req->rwordcount = 0;
    rename_common(req, true);
}
