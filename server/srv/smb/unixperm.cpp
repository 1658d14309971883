// UNIX permission checks. The switch to the user's ids and back happens with no call between that
// may pause the task (the ids are process-wide and other tasks must never run under them).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/fsi.h"
#include "core/util.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "core/scnts.h"

namespace {

// Decides whether the current user of a request may use a file or directory, from the file's
// owner, group and mode bits and from a real attempt under the user's ids. unixaccess first calls
// unix_tryopen, which answers 1 for granted, 0 for refused and -1 for undecided. Only the
// undecided case falls back to the mode bits, followed by a walk over the directories above. The
// mode-bit checks answer differently, 0 for granted and -1 for refused, so the two kinds of result
// must not be mixed up. Effective ids and supplementary groups are process-wide state.
constexpr uint32_t kDenied = 0xC0000022;
constexpr uint32_t kNoPath = 0xC000003A;
constexpr uint32_t kDirType = 0040000, kTypeMask = 0170000, kRegType = 0100000;

// Set for an execute check: a read bit also grants it.
bool read_for_exec;

// Gives the bits a type of access needs, in the owner position of the mode. UNIX_EXISTS needs
// none, so any mode satisfies it.
uint32_t type_bits(int type) {
    switch (type) {
    case UNIX_READ:
        return 0x100;
    case UNIX_WRITE:
    case UNIX_APPEND:
        return 0x080;
    case UNIX_READWRITE:
        return 0x180;
    case UNIX_EXECUTE:
        return 0x040;
    case UNIX_EXISTS:
        return 0;
    default:
        // The unknown-type value has all bits set, the write bit too, so callers must compare with
        // ~0u before using it as a mask.
        return ~0u;
    }
}

bool is_dir(const struct svr5_stat *st) {
    return (st->st_mode & kTypeMask) == kDirType;
}

SECURITY_TOKEN *current_token(SmbRequest *req) {
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? s->curuser->ctx.Token : nullptr;
}

bool ignore_perms() {
    return srv_param(SC_IGNOREUNIXPERMISSIONS, 0) != 0;
}

// The request writes to a non-directory that has no write bit at all.
bool write_to_readonly(const struct svr5_stat *st, int type) {
    // 0x92 is octal 0222, the write bits of owner, group and others. Mode 0444 leaves 0 and counts
    // as read-only; mode 0464 leaves 020 and does not.
    return (type_bits(type) & 0x080) && type_bits(type) != ~0u && !is_dir(st) &&
           !(st->st_mode & 0x92);
}

bool in_token_groups(const SECURITY_TOKEN *t, uint32_t gid) {
    // A null Gids counts as an empty list, whatever GroupCount says.
    for (uint32_t i = 0; t->Gids && i < t->GroupCount; i++)
        if (t->Gids[i] == gid)
            return true;
    return false;
}

// The group file lists the user as a member of gid.
bool group_member(const SECURITY_TOKEN *t, uint32_t gid) {
    const char *name = t->LoginName ? t->LoginName : t->AccountName.Buffer;
    if (!name || !*name)
        return false;
    char buf[16384];
    struct group g, *res = nullptr;
    int rc = getgrgid_r(gid, &g, buf, sizeof buf, &res);
    // getgrgid_r returns its error instead of setting errno. When descriptors have run out, the
    // lookup is repeated once, and only if Fdfuncs_use reports a positive number.
    if ((rc == EMFILE || rc == ENFILE) && Fdfuncs_use(2) > 0)
        rc = getgrgid_r(gid, &g, buf, sizeof buf, &res);
    if (rc != 0 || !res)
        return false;
    for (char **m = res->gr_mem; m && *m; m++)
        if (strcasecmp(*m, name) == 0)
            return true;
    return false;
}

// The permission bits of the mode that apply to the user, shifted to the owner position.
uint32_t applicable(const struct svr5_stat *st, const SECURITY_TOKEN *t, bool groupfile) {
    uint32_t mode = st->st_mode & 0777;
    // The first matching class decides alone: an owner with mode 0070 gets nothing from the group
    // bits. The lower bits may stay in the result since the needed masks hold owner bits only.
    if (st->st_uid == t->Uid)
        return mode;
    uint32_t g = st->st_gid;
    // The group file is asked last, after the cheaper tests have failed. For a member, mode 0640
    // becomes 06400 and is masked to 0400, read only; for others the same mode gives 0.
    if (islmgrp(gid_t(g)) || g == t->Gid || in_token_groups(t, g) ||
        (groupfile && group_member(t, g)))
        return (mode << 3) & 0700;
    return (mode << 6) & 0700;
}

bool bits_allow(uint32_t have, uint32_t need) {
    if ((have & need) == need)
        return true;
    // An execute bit may be stood for by the read bit.
    return read_for_exec && need == 0x040 && (have & 0x100);
}

int file_bits(SmbRequest *req, const char *path, const struct svr5_stat *st, int type,
              uint32_t bits) {
    SECURITY_TOKEN *t = current_token(req);
    if (!t)
        return -1;
    if (t->Uid == 0)
        return 0;
    if (ignore_perms())
        return write_to_readonly(st, type) ? -1 : 0;
    // A directory's search bit is checked as such, never by a test open for reading.
    if (!(is_dir(st) && bits == 0x040)) {
        // Both 1 and 0 are final. Any other answer means the attempt could not be made, and the
        // mode bits decide below.
        int r = unix_tryopen(req, path, st, type);
        if (r == 1)
            return 0;
        if (r == 0)
            return -1;
    }
    return bits_allow(applicable(st, t, true), bits) ? 0 : -1;
}

int open_flags(int type) {
    switch (type) {
    case UNIX_WRITE:
    case UNIX_APPEND:
        return O_WRONLY;
    case UNIX_READWRITE:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

int access_mode(int type) {
    switch (type) {
    case UNIX_WRITE:
    case UNIX_APPEND:
        return W_OK;
    case UNIX_READWRITE:
        return R_OK | W_OK;
    case UNIX_EXISTS:
        return F_OK;
    default:
        return R_OK;
    }
}

// One attempt under the user's ids: 1 granted, 0 refused, -1 the ids could not be switched.
int attempt(const SECURITY_TOKEN *t, const char *path, bool probe_open, int type) {
    // The group id goes first: once the effective user id is no longer root, the process may not
    // change its group id freely.
    if (FSI_setegid(gid_t(t->Gid)) != 0)
        return -1;
    if (FSI_seteuid(uid_t(t->Uid)) != 0) {
        // The group id has already been switched here and must be put back before leaving.
        FSI_setegid(0);
        return -1;
    }
    bool ok;
    // An open tests the access and is closed again at once. The other branch needs AT_EACCESS,
    // because faccessat otherwise tests the real ids, which are not switched.
    if (probe_open) {
        int flags = open_flags(type) | O_NONBLOCK | O_NOCTTY;
        int fd = open(path, flags);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && Fdfuncs_use(2) > 0)
            fd = open(path, flags);
        ok = fd >= 0;
        if (fd >= 0)
            close(fd);
    } else
        ok = faccessat(AT_FDCWD, path, access_mode(type), AT_EACCESS) == 0;
    // Going back runs in the opposite order, as root is needed to restore the group id. The second
    // call stands before "&& back" so that it runs even if the first failed.
    bool back = FSI_seteuid(0) == 0;
    back = FSI_setegid(0) == 0 && back;
    // With the ids not restored, even a successful probe is reported as -1.
    if (!back) {
        OZK_TRACE("unix_tryopen: cannot switch back to root\n");
        return -1;
    }
    return ok ? 1 : 0;
}

} // namespace

uint32_t set_groups(int count, const uint32_t *list) {
    gid_t g[SE_MAX_DEFGIDS + 16 + 64];
    // The limit is that of the local array, so a longer list is refused rather than cut. A count
    // of 0 is valid and clears the supplementary groups.
    if (count < 0 || count > int(sizeof g / sizeof g[0]))
        return 0xC0000001;
    for (int i = 0; i < count; i++)
        g[i] = gid_t(list[i]);
    return setgroups(size_t(count), g) == 0 ? 0 : 0xC0000001;
}

int mode_dosattr(uint32_t mode) {
    if ((mode & kTypeMask) == kDirType)
        return 0x10;
    // The owner's write bit alone decides: mode 0644 gives 0, mode 0444 gives 0x01.
    return (mode & 0x80) ? 0 : 0x01;
}

int unixdir_bits(SmbRequest *req, const struct svr5_stat *st, int type) {
    SECURITY_TOKEN *t = current_token(req);
    if (!t || type == UNIX_EXECUTE || type_bits(type) == ~0u)
        return -1;
    if (t->Uid == 0)
        return 0;
    uint32_t need = type_bits(type);
    uint32_t check = srv_param(SC_UNIXDIRECTORYCHECK, 1);
    // Here only the read bit remains of what is needed: UNIX_WRITE goes from 0x080 to 0 and
    // passes, while UNIX_READWRITE goes from 0x180 to 0x100.
    if ((check == 1 && islmgrp(gid_t(st->st_gid))) || check == 2)
        need &= 0x100;
    return (applicable(st, t, false) & need) == need ? 0 : -1;
}

int unix_tryopen(SmbRequest *req, const char *path, const struct svr5_stat *st, int type) {
    bool dir = is_dir(st);
    bool regular = (st->st_mode & kTypeMask) == kRegType;
    // POSIX drops a process's fcntl locks on a file when it closes any descriptor of it, which the
    // probe below would do.
    if (!dir && srv_param(SC_USEUNIXLOCKS, 0))
        return -1;
    SECURITY_TOKEN *t = current_token(req);
    if (!t || !path || RefreshLMGroups(t) != 0)
        return -1;
    if (type == UNIX_EXECUTE)
        type = UNIX_READ;
    char parent[FSI_PATHSIZE];
    const char *target = path;
    // A directory cannot be opened for writing, so its own mode bits are checked first and the
    // probe then opens its parent for reading: /a/b is probed as /a, and /a as /.
    if (dir && type != UNIX_READ) {
        if (unixdir_bits(req, st, type) != 0)
            return 0;
        size_t n = strnlen(path, sizeof parent - 1);
        memcpy(parent, path, n);
        parent[n] = 0;
        char *slash = strrchr(parent, '/');
        if (slash == parent || !slash)
            strcpy(parent, "/");
        else
            *slash = 0;
        target = parent;
        type = UNIX_READ;
    }
    // Only regular files and directories are opened; a FIFO or a device is asked without
    // opening it (an open may block or act on the device).
    bool probe_open = dir || regular;
    uint32_t groups[SE_MAX_DEFGIDS + 16];
    int ndef = Ndefgid > 0 ? (Ndefgid > SE_MAX_DEFGIDS ? SE_MAX_DEFGIDS : Ndefgid) : 0;
    for (int i = 0; i < ndef; i++)
        groups[i] = Defgids[i];
    uint32_t next = 0, total = t->Gids ? t->GroupCount : 0;
    // The first round holds the default groups and at most 16 of the user's own, fewer if Avail is
    // smaller.
    int room = Avail > 0 ? (Avail > 16 ? 16 : Avail) : 0;
    int n = ndef;
    while (next < total && n < ndef + room)
        groups[n++] = t->Gids[next++];
    if (set_groups(n, groups) != 0)
        return -1;
    for (;;) {
        // A refusal only ends this batch of groups, since a later one may hold the group that
        // grants access. With room for 16, a user in 40 groups is tried with 16, 16 and then 8.
        int r = attempt(t, target, probe_open, type);
        if (r != 0)
            return r;
        if (next >= total)
            return 0;
        n = 0;
        while (next < total && n < 16)
            groups[n++] = t->Gids[next++];
        if (set_groups(n, groups) != 0)
            return -1;
    }
}

int unixfile_bits(FSI_pathid *file, int type, uint32_t bits) {
    return file_bits(srv_curreq(), file->fullpath, &file->xs.st, type, bits);
}

int unixaccess(FSI_pathid *file, int type) {
    SmbRequest *req = srv_curreq();
    const struct svr5_stat *st = &file->xs.st;
    uint32_t bits = type_bits(type);
    // Set on each call, to true or false, so an earlier execute check does not widen this one.
    read_for_exec = type == UNIX_EXECUTE;
    if (bits == ~0u) {
        seterror(kDenied, 1, 5);
        return -1;
    }
    if (ignore_perms()) {
        if (write_to_readonly(st, type)) {
            seterror(kDenied, 1, 5);
            return -1;
        }
        return 0;
    }
    // A grant needs no walk over the directories above: the kernel resolved the probed path under
    // the user's ids and tested search permission on the way.
    int r = unix_tryopen(req, file->fullpath, st, type);
    if (r == 1)
        return 0;
    if (r == 0) {
        seterror(kDenied, 1, 5);
        return -1;
    }
    // unixdir_bits refuses UNIX_EXECUTE, so an execute check on a directory is asked as a read.
    int ok = is_dir(st) ? unixdir_bits(req, st, read_for_exec ? UNIX_READ : type)
                        : file_bits(req, file->fullpath, st, type, bits);
    if (ok != 0) {
        seterror(kDenied, 1, 5);
        return -1;
    }
    // Search permission on every directory above the object.
    char path[FSI_PATHSIZE];
    size_t len = strnlen(file->fullpath, sizeof path - 1);
    memcpy(path, file->fullpath, len);
    path[len] = 0;
    // Cuts one component per round: /a/b/c checks /a/b, then /a. The loop stops at the leading
    // slash, so the root itself is not checked.
    for (char *slash = strrchr(path, '/'); slash && slash > path; slash = strrchr(path, '/')) {
        *slash = 0;
        FSI_pathid dir;
        memset(&dir, 0, sizeof dir);
        if (FSI_getpathid(path, nullptr, 0, &dir) != 0 || !dir.xs.valid) {
            seterror(kNoPath, 1, 5);
            return -1;
        }
        // For a directory and the bit 0x040, file_bits skips the probe and goes by the mode bits.
        if (file_bits(req, path, &dir.xs.st, UNIX_READ, 0x040) != 0) {
            seterror(kDenied, 1, 5);
            return -1;
        }
    }
    return 0;
}
