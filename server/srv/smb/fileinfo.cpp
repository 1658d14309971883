// Attribute and information commands. Paths come as format-0x04 strings and are built below the
// share root; FIDs are looked up in the tree's map. Disk figures are computed in 64 bits and
// clamped to the 16- and 32-bit reply fields.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/fileinfo.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "tasks/task.h"
#include "core/scnts.h"

extern "C" {
void *tree_filemap(TreeConnect *tp);
const char *tree_sharename(const TreeConnect *tp);
}

namespace {

constexpr uint32_t kTypeMask = 0170000, kDirType = 0040000;
constexpr uint32_t kTraverse = 0x20, kReadAttributes = 0x80, kWriteAttributes = 0x100;

bool is_dir(const FSI_pathid &p) {
    return (p.xs.st.st_mode & kTypeMask) == kDirType;
}

// Larger values become the maximum and do not wrap: a file of 4 GiB is reported as 0xFFFFFFFF, not
// as 0.
uint32_t size32(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

uint16_t clamp16(uint64_t n) {
    return n > 0xFFFF ? 0xFFFF : uint16_t(n);
}

// After smb_putwords, wp stands at the 2-byte byte count, the field smb_srvinfo fills in for its
// label; a reply without data steps over it.
void no_words(SmbRequest *req) {
    req->rwordcount = 0;
    smb_putwords();
    req->wp += 2;
}

// The caller fills rwords first, since smb_putwords is called from here.
void put_words(SmbRequest *req, int n) {
    req->rwordcount = uint8_t(n);
    smb_putwords();
    req->wp += 2;
}

// The share root of a disk tree; other trees have no files to inspect.
const char *disk_root(SmbRequest *req) {
    const char *root = tree_root(req->tree);
    if (tree_sharetype(req->tree) != 0 || !root || !root[0]) {
        seterror(0xC0000022, 1, 5);
        return nullptr;
    }
    return root;
}

// A format-0x04 path of the request, or null after the format error given.
const char *request_path(SmbRequest *req, uint32_t status) {
    if (req->nelems < 1 || req->elems[0].format != 4 || !req->elems[0].data) {
        seterror(status, 2, 1);
        return nullptr;
    }
    return req->elems[0].data;
}

bool has_separator(const char *client) {
    return strpbrk(client, "\\/") != nullptr;
}

// The request's path and the disk tree's root it lies in; null with the reply error set.
const char *disk_path(SmbRequest *req, uint32_t status, const char **root) {
    // The path is checked before the tree, so a malformed request gets the format error even on a
    // tree that is not a disk.
    const char *client = request_path(req, status);
    if (!client)
        return nullptr;
    *root = disk_root(req);
    return *root ? client : nullptr;
}

// Builds and resolves a client path: 1 exists, 0 only the last component is missing, -1 the
// directory above it is missing, -2 the path was refused (reply error set).
int resolve(SmbRequest *req, const char *client, const char *root, FSI_pathid *p) {
    char full[SRV_PATHSIZE];
    if (buildpath(req, client, full, root) != 0)
        return -2;
    size_t r = strlen(root), n = strlen(full);
    // The second argument points just behind the share root within full. If full is shorter than
    // root it points at the closing NUL, so it never leaves the string.
    int rc = FSI_getpathid(full, full + (r <= n ? r : n), name_mode(req), p);
    if (rc < 0)
        return -1;
    return rc == 0 && p->xs.valid ? 1 : 0;
}

// The error of a failing FSI_utime, as for DOS attributes.
void utime_error() {
    // Saved first, because a later call may change errno.
    int e = errno;
    if (e == EPERM || e == EACCES || e == EROFS)
        seterror(0xC0000022, 1, 5);
    else if (e == ENOENT)
        seterror(0xC0000034, 1, 2);
    else if (e == ENOTDIR)
        seterror(0xC0000103, 1, 3);
    else
        seterror(0xC0000001, 2, 1);
}

uint16_t request_fid(const SmbRequest *req) {
    // 0xFFFF stands for a FID not set on the request; the first parameter word is used then.
    return req->fid != 0xFFFF ? req->fid : req->words[0];
}

OpenFile *lookup(SmbRequest *req, uint16_t fid) {
    void *map = req->tree ? tree_filemap(req->tree) : nullptr;
    if (!map)
        return nullptr;
    void *o = open_mapops->getptr(map, fid);
    // An unknown FID gives MAP_NONE and an empty entry gives null; callers get null for both.
    return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
}

// The open of a QUERY or SET_INFORMATION2 with its path resolved and the attribute right
// checked; null with the reply error set.
OpenFile *info2_open(SmbRequest *req, ACCESS_MASK right, bool tree_counts, FSI_pathid *p) {
    OpenFile *of = lookup(req, request_fid(req));
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return nullptr;
    }
    // A write that failed after its reply was sent is reported on this next use of the file.
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return nullptr;
    }
    const char *name = fo_name(of);
    if (!of->fh || !name || !name[0]) {
        seterror(0xC0000039, 1, 2);
        return nullptr;
    }
    // The path is looked up again, so p carries the current attributes and times, not those from
    // the time of the open.
    if (FSI_getpathid(name, FSI_nullstr, 0, p) != 0 || !p->xs.valid) {
        seterror(0xC000003A, 1, 2);
        return nullptr;
    }
    // With tree_counts set, a read or write attribute right held by the open or the tree is
    // enough: a tree grant of 0x100 lets a query for 0x80 through. Without it, only the open's own
    // grant of the wanted right counts.
    uint32_t have = of->granted | (tree_counts ? tree_granted(req->tree) : 0);
    uint32_t enough = tree_counts ? (kReadAttributes | kWriteAttributes) : right;
    if (have & enough)
        return of;
    // Nothing granted so far covers the right, so the tree is asked first and then the file's
    // access list; both have to allow it.
    if (!treeaccess(req, right)) {
        seterror(0xC0000022, 2, 4);
        return nullptr;
    }
    ACCESS_MASK granted = 0, previously = of->granted;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    if (!accesscheckaudit(p->fullpath, p, subject_of(req), right, is_dir(*p), &SepFileMapping,
                          &previously, &granted, &st, audit)) {
        seterror(st ? uint32_t(st) : 0xC0000022, 2, 4);
        return nullptr;
    }
    return of;
}

void audit_success(SmbRequest *req, OpenFile *of, FSI_pathid *p, ACCESS_MASK right) {
    // An audit record is written only when the check asked for it through this bit. When
    // info2_open returned early on rights already held, the bits are those kept in the open.
    if (of->audit[0] & 0x80)
        auditobject(subject_of(req), p, of->audit, right, of->granted, 1);
}

bool nt_family(const SmbRequest *req) {
    const SmbSession *s = req->session;
    // Both bits of 0x30 must be set; one of them alone does not make the dialect NT.
    return s && s->dialect && (s->dialect->protoflags & 0x30) == 0x30;
}

// The free blocks a user sees: those left to unprivileged users when UnixQuotas is set and the
// user is not root.
uint64_t free_blocks(SmbRequest *req, const struct svr5_statvfs &v) {
    SUBJECT_CONTEXT *subj = subject_of(req);
    // A request without a subject counts as root and sees all free blocks.
    bool root = !subj || subj->Token->Uid == 0;
    return srv_param(SC_UNIXQUOTAS, 0) && !root ? v.f_bavail : v.f_bfree;
}

// The block size of a statvfs record: the fragment size, else the block size, else 512.
uint64_t block_size(const struct svr5_statvfs &v) {
    return v.f_frsize ? v.f_frsize : v.f_bsize ? v.f_bsize : 512;
}

// 1 when dir is root or lies below it, compared by whole path components.
bool inside(const char *dir, const char *root) {
    size_t r = strlen(root);
    // Trailing slashes are dropped so that "/srv/" and "/srv" act alike, but a plain "/" is kept.
    while (r > 1 && root[r - 1] == '/')
        r--;
    // The character after the prefix decides: "/srv/a/x" lies in "/srv/a", while "/srv/ab" does
    // not. For the root "/" any absolute path fits.
    return strncmp(dir, root, r) == 0 && (dir[r] == 0 || dir[r] == '/' || r == 1);
}

// The statvfs record of a directory path.
bool statvfs_of(const char *path, FSI_pathid *p, struct svr5_statvfs *v) {
    memset(v, 0, sizeof *v);
    return FSI_getpathid(path, FSI_nullstr, 0, p) == 0 && p->xs.valid && FSI_statvfs(p, v) == 0;
}

} // namespace

// Fits disk figures into four 16-bit fields by choosing how many blocks make up a unit. Clients
// multiply the fields, so the unit grows until the total fits, and what still does not fit is
// clamped.
DiskUnits disk_units(uint64_t blocksize, uint64_t blocks, uint64_t freeblocks, int nt) {
    uint64_t s = blocksize ? blocksize : 512, t = blocks, f = freeblocks;
    // A block size beyond the 16-bit field is sent as smaller blocks of the same bytes.
    while (s > 0xFFFF) {
        s /= 2;
        // Doubling stops at the maximum, so a huge count cannot wrap round to a small one.
        t = t > UINT64_MAX / 2 ? UINT64_MAX : t * 2;
        f = f > UINT64_MAX / 2 ? UINT64_MAX : f * 2;
    }
    uint64_t u = 4;
    // From 0x40000 blocks on, a unit of 4 would give a total of 0x10000 or more, too large for 16
    // bits. The unit then doubles until the total fits: 1000000 blocks give a unit of 16 and a
    // total of 62500.
    if (t >= 0x40000) {
        uint64_t v = t / 4;
        for (;;) {
            u *= 2;
            if (v <= 0x1FFFF)
                break;
            v /= 2;
        }
    }
    // For other dialects the bytes of one unit must fit 16 bits too: 16 blocks of 4096 make 65536,
    // so the unit drops to 15. As s is at most 0xFFFF here, the unit never becomes 0.
    if (!nt && u * s > 0xFFFF)
        u = 0xFFFF / s;
    if (u > 0xFFFF)
        u = 0xFFFF;
    DiskUnits d;
    d.perunit = uint16_t(u);
    d.total = clamp16(t / u);
    d.free = clamp16(f / u);
    d.blocksize = uint16_t(s);
    return d;
}

void smb_getattr(SmbRequest *req) {
    const char *root = nullptr;
    const char *client = disk_path(req, 0xC0982001, &root);
    if (!client)
        return;
    // The tree's rights are checked before the path is resolved, so a caller without them does not
    // learn whether the file exists.
    if (!treeaccess(req, kReadAttributes)) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    FSI_pathid p;
    int r = resolve(req, client, root, &p);
    if (r == -2)
        return;
    if (r == -1) {
        // A missing directory can only be named by a path with a separator, so a bare name gets a
        // different error.
        if (has_separator(client))
            seterror(0xC000003A, 1, 3);
        else
            seterror(0xC0000039, 2, 7);
        return;
    }
    if (r == 0) {
        seterror(0xC0000034, 1, 2);
        return;
    }
    uint16_t attr = 0;
    if (getdosattr(&p, &attr) != 0)
        return;
    uint32_t t = open_eventime(uint32_t(convert_time(1, time_t(p.xs.st.st_mtime_))));
    uint32_t size = size32(p.xs.st.st_size);
    // The reply has 10 words but only five carry values; the rest must go out as 0 and not as
    // leftovers.
    memset(req->rwords, 0, 10 * sizeof req->rwords[0]);
    req->rwords[0] = attr;
    req->rwords[1] = uint16_t(t);
    req->rwords[2] = uint16_t(t >> 16);
    // 32-bit values take two words, the low one first.
    req->rwords[3] = uint16_t(size);
    req->rwords[4] = uint16_t(size >> 16);
    put_words(req, 10);
}

void smb_setattr(SmbRequest *req) {
    const char *root = nullptr;
    const char *client = disk_path(req, 0xC000000D, &root);
    if (!client)
        return;
    FSI_pathid p;
    int r = resolve(req, client, root, &p);
    if (r == -2)
        return;
    if (r == -1) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    if (r == 0) {
        seterror(0xC0000034, 1, 2);
        return;
    }
    SUBJECT_CONTEXT *subj = subject_of(req);
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {0, 0};
    if (!pathaccesscheck(req, p.fullpath, &p, subj, kWriteAttributes, is_dir(p), &granted, audit, 2,
                         4))
        return;
    // Passing the access list is not enough: the caller also has to own the file, unless islmgrp
    // accepts the file's group.
    if (p.xs.st.st_uid != subj->Token->Uid && !islmgrp(gid_t(p.xs.st.st_gid))) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    if (setdosattr(&p, req->words[0]) != 0) {
        // A more exact error that is already set is kept; the general one only fills the gap.
        if (!error_set(req))
            seterror(0xC0000001, 2, 1);
        return;
    }
    int32_t t = int32_t(uint32_t(req->words[2]) << 16 | req->words[1]);
    if (req->words[1] && req->words[2] && t >= 0) {
        // FSI_utime sets both times, so the present access time is passed back unchanged.
        time_t times[2] = {time_t(p.xs.st.st_atime_), convert_time(0, time_t(t))};
        if (FSI_utime(&p, times) != 0) {
            utime_error();
            return;
        }
    }
    // Written only here, after attributes and time are both set, so a request that failed halfway
    // leaves no success record.
    if (audit[0] & 0x80)
        auditobject(subj, &p, audit, kWriteAttributes, granted, 1);
    no_words(req);
}

void smb_getattrx(SmbRequest *req) {
    FSI_pathid p;
    OpenFile *of = info2_open(req, kReadAttributes, true, &p);
    if (!of)
        return;
    uint16_t attr = 0;
    if (getdosattr(&p, &attr) != 0)
        return;
    int64_t size = fo_size(of);
    // A negative size is reported as 0 rather than as a huge unsigned number.
    uint64_t bytes = size > 0 ? uint64_t(size) : 0;
    uint64_t blocks = (bytes + 511) / 512;
    uint16_t d[3], t[3];
    u_time_d(time_t(p.xs.st.st_mtime_), &d[0], &t[0]);
    u_time_d(time_t(p.xs.st.st_atime_), &d[1], &t[1]);
    // The three pairs are sent as creation, access and write. The first and the last both carry
    // the modification time.
    d[2] = d[0];
    t[2] = t[0];
    for (int i = 0; i < 3; i++) {
        req->rwords[2 * i] = d[i];
        req->rwords[2 * i + 1] = t[i];
    }
    uint32_t ds = size32(bytes), as = size32(blocks ? blocks : 1);
    req->rwords[6] = uint16_t(ds);
    req->rwords[7] = uint16_t(ds >> 16);
    req->rwords[8] = uint16_t(as);
    req->rwords[9] = uint16_t(as >> 16);
    req->rwords[10] = attr;
    audit_success(req, of, &p, kReadAttributes);
    put_words(req, 11);
}

void smb_setattrx(SmbRequest *req) {
    FSI_pathid p;
    OpenFile *of = info2_open(req, kWriteAttributes, false, &p);
    if (!of)
        return;
    const uint16_t *w = req->words;
    // -1 means that the request leaves this time as it is.
    long created = -1, accessed = -1, written = -1;
    // An impossible date is refused before anything changes.
    if ((w[1] && w[2] && (created = dos2unixtime(w[1], w[2])) < 0) ||
        (w[3] && w[4] && (accessed = dos2unixtime(w[3], w[4])) < 0) ||
        (w[5] && w[6] && (written = dos2unixtime(w[5], w[6])) < 0)) {
        seterror(0xC000000D, 2, 1);
        return;
    }
    // A deferred write landing later would move the write time again.
    fo_flushwrite(of);
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return;
    }
    if (created >= 0) {
        FSI_attrblk blk;
        memset(&blk, 0, sizeof blk);
        blk.mask = FSI_AM_MTIME;
        blk.mtime = uint32_t(created);
        if (FSI_setattr(&p, &blk) != 0) {
            seterror(0xC0000001, 2, 1);
            return;
        }
        // FSI_setattr may have changed the times, so they are read again; the comparison below
        // would otherwise work with old values.
        FSI_stat(&p, 0, 1, &p.xs);
    }
    time_t cur_a = time_t(p.xs.st.st_atime_), cur_m = time_t(p.xs.st.st_mtime_);
    time_t times[2] = {accessed >= 0 ? time_t(accessed) : cur_a,
                       written >= 0 ? time_t(written) : cur_m};
    // When neither time differs from the file's, FSI_utime is skipped.
    if (times[0] != cur_a || times[1] != cur_m) {
        if (FSI_utime(&p, times) != 0) {
            utime_error();
            return;
        }
        audit_success(req, of, &p, kWriteAttributes);
    }
    no_words(req);
}

void smb_checkdir(SmbRequest *req) {
    const char *root = nullptr;
    const char *client = disk_path(req, 0xC000000D, &root);
    if (!client)
        return;
    FSI_pathid p;
    int r = resolve(req, client, root, &p);
    if (r == -2)
        return;
    // A missing last component and a missing directory above it give the same error here, since
    // the whole path has to be a directory.
    if (r != 1) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    SUBJECT_CONTEXT *subj = subject_of(req);
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {0, 0};
    if (!pathaccesscheck(req, p.fullpath, &p, subj, kTraverse, is_dir(p), &granted, audit, 1, 5))
        return;
    // Search permission means something only for a directory.
    if (!is_dir(p)) {
        seterror(0xC0000103, 1, 3);
        return;
    }
    // The UNIX execute bit, which means search for a directory, has to allow the caller as well as
    // the access list.
    if (!audit_fileaccess(&p, subj, UNIX_EXECUTE, audit)) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    auditobject(subj, &p, audit, kTraverse, granted, 1);
    no_words(req);
}

void smb_diskinfo(SmbRequest *req) {
    const char *root = disk_root(req);
    if (!root)
        return;
    char cwd[sizeof FSI_curdir];
    size_t n = strnlen(FSI_curdir, sizeof cwd - 1);
    memcpy(cwd, FSI_curdir, n);
    cwd[n] = 0;
    // A file system may be mounted below the share root, so the figures come from the current
    // directory if it lies in the share, and otherwise from the root.
    const char *dir = n && inside(cwd, root) ? cwd : root;
    FSI_pathid p;
    struct svr5_statvfs v;
    // If the current directory fails, the root is tried once. The pointer comparison avoids asking
    // again when dir already was the root.
    if (!statvfs_of(dir, &p, &v) && (dir == root || !statvfs_of(root, &p, &v))) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    DiskUnits d = disk_units(block_size(v), v.f_blocks, free_blocks(req, v), nt_family(req));
    req->rwords[0] = d.total;
    req->rwords[1] = d.perunit;
    req->rwords[2] = d.blocksize;
    req->rwords[3] = d.free;
    req->rwords[4] = 0;
    put_words(req, 5);
}

void smb_srvinfo(SmbRequest *req) {
    unsigned char w[48];
    memset(w, 0, sizeof w);
    bool tree = req->tree != nullptr;
    // The flag word is read only with a tree; without one, the reply carries just the three fixed
    // values set under the 0x8000 branch.
    uint16_t flags = tree ? req->words[0] : 0;
    const char *label = nullptr;
    FSI_pathid p;
    struct svr5_statvfs v;
    memset(&v, 0, sizeof v);
    if (tree) {
        const char *root = disk_root(req);
        if (!root)
            return;
        if (!statvfs_of(root, &p, &v)) {
            seterror(0xC0000022, 1, 5);
            return;
        }
    }
    if (flags & 0x0001) {
        // Counted in 512-byte sectors, eight to a unit.
        uint64_t s = block_size(v);
        auto sectors = [s](uint64_t blocks) {
            // Blocks times block size may exceed 64 bits, so the product is formed in 128. With
            // 1000 blocks of 4096 bytes it gives 4096000 / 512 / 8 = 1000 units.
            unsigned __int128 b = (unsigned __int128)blocks * s / 512 / 8;
            return b > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(b);
        };
        smb_put32(w + 4, 8);
        smb_put32(w + 8, sectors(v.f_blocks));
        smb_put32(w + 12, sectors(free_blocks(req, v)));
        smb_put16(w + 16, 512);
    }
    if (flags & 0x0002) {
        const char *share = tree_sharename(req->tree);
        label = GetVolumeName(&p, share ? share : "", &v, 0);
        if (!label)
            label = "";
        // The length has a single byte in the reply, so at most 255 characters of the label are
        // counted and copied.
        w[22] = uint8_t(strnlen(label, 0xFF));
    }
    if (!tree || (flags & 0x8000)) {
        smb_put16(w + 24, 1);
        smb_put16(w + 26, 3);
        smb_put16(w + 28, 30);
        if (tree) {
            SmbSession *s = req->session;
            smb_put16(w + 32, clamp16(s ? s->maxbuf : 0));
            smb_put16(w + 34, clamp16(srv_param(SC_MAXMPXCT, 50)));
            smb_put16(w + 36, 1);
            time_t now = time(nullptr);
            uint16_t date = 0, tw = 0;
            u_time_d(now, &date, &tw);
            smb_put16(w + 38, tw);
            smb_put16(w + 40, date);
            struct tm tm;
            localtime_r(&now, &tm);
            smb_put16(w + 42, uint16_t(int16_t(lmtime(&tm) / 60)));
        }
    }
    // The block was filled by byte offset; it is turned into words here because smb_putwords sends
    // rwords.
    for (int i = 0; i < 24; i++)
        req->rwords[i] = smb_get16(w + 2 * i);
    req->rwordcount = 24;
    smb_putwords();
    if (!label) {
        req->wp += 2;
        return;
    }
    size_t len = w[22];
    unsigned char *data = req->wp + 2;
    // The closing NUL counts towards the space needed.
    if (uint32_t(data - req->reply) + len + 1 > req->replysize)
        len = 0;
    memcpy(data, label, len);
    data[len] = 0;
    // The byte count includes the NUL: for "ABC" it is 4, and wp moves on by 6 with the count
    // field itself.
    smb_put16(req->wp, uint16_t(len + 1));
    req->wp = data + len + 1;
}

void smb_echo(SmbRequest *req) {
    uint16_t count = req->words[0];
    uint16_t n = 0;
    unsigned char *data = smb_bytes(req, &n);
    unsigned char *m = req->reply;
    // Header, word count, one parameter word, byte count and data: 100 bytes of data make a
    // message of 137.
    uint32_t len = 32 + 1 + 2 + 2 + n;
    // No ordinary reply follows the echoes.
    req->wp = nullptr;
    if (!count || !m)
        return;
    if (len > req->replysize) {
        OZK_TRACE("echo: %u bytes do not fit the reply buffer\n", len);
        return;
    }
    // The reply buffer holds the echo; the data moves down from the request first.
    memmove(m + 37, data, n);
    memcpy(m, req->request, 32);
    memset(m + SMBH_STATUS, 0, 4);
    // Turns the copied request header into that of a reply.
    m[9] |= 0x80;
    m[32] = 1;
    smb_put16(m + 35, n);
    // The counter is wider than count on purpose: a 16-bit one would wrap at 65535 and the loop
    // would never end.
    for (uint32_t i = 1; i <= count; i++) {
        // Each echo carries its own number, starting at 1; everything else in the message stays
        // the same.
        smb_put16(m + 33, uint16_t(i));
        if (sendreply(req, m, len, 0) != 0)
            break;
        // A client may ask for up to 65535 echoes, so other tasks get a turn after every tenth.
        if (i % 10 == 0)
            task_yield();
    }
    req->wp = nullptr;
}
