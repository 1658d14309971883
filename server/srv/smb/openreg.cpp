// Open registration. Each open makes three things (FID, open-file table entry, object); every
// failure undoes the ones this call made, so no half-open file remains.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "secstore/eventlog.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/locks.h"
#include "srvsmb/oplock.h"
#include "srvsmb/openreg.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "srvsmb/unixperm.h"
#include "core/scnts.h"

// Opens are built up in steps through this table of map operations: a FID is reserved with a null
// pointer, the open is registered in the open-file table, and the FID is pointed at the object
// last or just before registration. Closing runs back through open_closecb, which finds the object
// by its FID. The open-file table and the counters are shared with the other server processes, so
// a name is checked again after registration, and the counters go up only when an open is
// complete.
const MapOps *open_mapops = &PtrMap;

namespace {

constexpr uint32_t kTypeMask = 0170000, kRegType = 0100000;
// Breaks waited for in one open before it gives up.
constexpr int kMaxWaits = 64;


// The reply's first error is kept; a refusal that gets a status of its own clears it first
// (replace_error).

SECURITY_TOKEN *token_of(SmbRequest *req) {
    // Null when the request, session or current user is missing; open_new refuses such a request.
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? s->curuser->ctx.Token : nullptr;
}

bool ext_listed(const char *name) {
    size_t n = strlen(name);
    // Only a three-letter extension can match: in "a.exe" the length is 5 and the dot sits at
    // index 1.
    if (n < 4 || name[n - 4] != '.')
        return false;
    const char *ext = name + n - 3;
    // Rejects endings whose last three characters are not one extension, such as "x.a/b", where
    // the dot belongs to a directory name.
    if (strchr(ext, '.') || strchr(ext, '/'))
        return false;
    const char *list = srvreg_softext();
    if (!list || !*list)
        list = "bat,com,exe,dll,cmd";
    // Walks the comma-separated list in place. Entries that are not exactly three characters long
    // are passed over, so a blank after a comma makes that entry unmatchable.
    for (const char *p = list; *p;) {
        const char *comma = strchr(p, ',');
        size_t len = comma ? size_t(comma - p) : strlen(p);
        if (len == 3 && strncasecmp(p, ext, 3) == 0)
            return true;
        if (!comma)
            break;
        p = comma + 1;
    }
    return false;
}

// The registration loop: the open-file table id, or -1 with the error set. A pending break of
// another client's oplock is waited for (at most the oplock time-out each time).
int register_open(SmbRequest *req, FSI_pathid *p, int fid, int mode, int *oplock, int share,
                  uint32_t fail_status, int fail_cls, int fail_code) {
    // Filedata_add writes its answer into *oplock, so the wanted level is kept here and put back
    // before each retry.
    int want = *oplock;
    struct stat st = pathid_stat(p);
    uint32_t key = tree_key(req->tree);
    for (int waits = 0;; waits++) {
        int nores = 0;
        int id = Filedata_add(p->xs.st.st_dev, p->xs.st.st_ino, 0, &st, uint16_t(fid), mode, key,
                              req->pid, oplock, oplock_breakcb, &nores, share);
        oplock_flush();
        if (id >= 0)
            return id;
        // An answer below 4 is a final refusal; from 4 up, a break is pending and worth waiting
        // for. waits starts at 0, so there are at most 64 waits and 65 attempts.
        if (*oplock < 4 || waits >= kMaxWaits) {
            if (nores)
                LogNoResource(8);
            // The caller's fallback error is used only if nothing more exact has been set.
            if (!error_set(req))
                seterror(fail_status, fail_cls, fail_code);
            return -1;
        }
        waitoplockbreak(p->xs.st.st_dev, p->xs.st.st_ino, &st);
        *oplock = want;
    }
}

// The open counters are changed by every server process at once: atomic, or counts get lost.
void count_open() {
    if (!Scnts)
        return;
    Shmem_bump(SC_OPENFILES, 1);
    Shmem_bump(SC_FILEOPENS, 1);
}

// Lowers a shared counter without letting it wrap below zero: taking 5 from 2 leaves 0. A failed
// exchange reloads cur, so the new value is worked out again from what another process stored. The
// caller must have checked Scnts.
void uncount(uint32_t off, uint32_t n) {
    uint32_t *w = reinterpret_cast<uint32_t *>(Scnts + off);
    uint32_t cur = __atomic_load_n(w, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(w, &cur, cur > n ? cur - n : 0, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}

// Closes an object whose FID and table entry are undone by the caller.
void discard(OpenFile *of) {
    // Cleared first because open_closecb would otherwise remove the table entry and FID that the
    // caller removes itself.
    of->closecb = nullptr;
    FileHandle h{of, nullptr};
    FileHandle *hp = static_cast<FileHandle *>(lmmalloc(sizeof(FileHandle)));
    if (hp) {
        *hp = h;
        fo_close(hp);
    } else {
        // Without memory for a handle, the file is closed and the buffer and object are freed by
        // hand, so the failure path itself cannot leak them.
        if (of->fh)
            FSI_close(of->fh);
        fo_freebuf(of);
        lmfree(of);
    }
}

// The name may be deleted or renamed away between its look-up (or its creation) and the open's
// registration. Once registered, nobody else can remove it; the name must then still be the object.
bool names_object(const FSI_pathid *p, uint64_t dev, uint64_t ino) {
    // A plain Unix object needs one stat: a new path id would also ask for the file system type,
    // a call every process of the server serialises on in the kernel.
    if (p->entry && (p->entry->flags & FSI_REALUNIX)) {
        struct stat st;
        return stat(p->fullpath, &st) == 0 && uint64_t(st.st_dev) == dev &&
               uint64_t(st.st_ino) == ino;
    }
    // For other objects the full look-up is repeated, and both device and inode must agree; a new
    // file under the same name does not pass.
    FSI_pathid now;
    memset(&now, 0, sizeof now);
    return FSI_getpathid(p->fullpath, FSI_nullstr, 0, &now) == 0 && now.xs.valid &&
           now.xs.st.st_dev == dev && now.xs.st.st_ino == ino;
}

// True for a name directly below the root, such as "/x", and for one without a slash. For "/x",
// cutting at the last slash would leave an empty parent, so open_new relies on this test before it
// cuts.
bool is_root_dir(const char *path) {
    const char *slash = strrchr(path, '/');
    return !slash || slash == path;
}

} // namespace

// Settles the sharing bits of a mode, writes it back and returns the access in its low four bits.
// Mode 255 becomes 0x20 for a read-only file and 2 otherwise. Only a mode with both access and
// sharing bits at 0 is changed by the rules below: 0x42 stays 0x42 and returns 2.
int compatmode(int *mode, int readonly, const char *name) {
    int m = *mode;
    if (m == 255) {
        m = readonly ? 0x20 : 2;
    } else if ((m & 0x70) == 0 && (m & 0x0F) == 0) {
        if (readonly) {
            m |= 0x20;
        } else {
            // With 1, the default, only names with a listed extension get 0x20; with 2 each name
            // does; other values leave the mode alone.
            switch (srv_param(SC_ENABLESOFTCOMPAT, 1)) {
            case 1:
                if (name && ext_listed(name))
                    m |= 0x20;
                break;
            case 2:
                m |= 0x20;
                break;
            default:
                break;
            }
        }
    }
    // Drops the bits above the sharing field: 0xC2 becomes 0x42.
    m &= 0x7F;
    *mode = m;
    return m & 0x0F;
}

// Returns the FID, or -1 with nothing left registered. Access is settled before a FID is taken;
// after that, each failure must give back all that was made up to that point.
int open_existing(FSI_pathid *p, int mode, OpenFile **out, uint32_t *tableid, int *oplock,
                  int shareaccess) {
    SmbRequest *req = srv_curreq();
    *out = nullptr;
    *tableid = uint32_t(-1);
    if (!req) {
        return -1;
    }
    bool fcb = mode == 255;
    // Read-only here means that no write bit is set for owner, group or others: 0444 & 0222 is 0,
    // 0644 & 0222 is not.
    int readonly = (p->xs.st.st_mode & 0222) == 0;
    int m = mode;
    int a = compatmode(&m, readonly, p->fullpath);
    if (a == 3)
        a = 0;
    if (unixaccess(p, a) != 0) {
        bool retried = false;
        // A mode of 255 that was raised to read and write falls back to reading when writing is
        // refused. The error of the first attempt is cleared, or it would remain in the reply of
        // an open that succeeds.
        if (a == 2 && fcb) {
            seterror(0, 0, 0);
            a = 0;
            m = 0x20;
            retried = unixaccess(p, a) == 0;
        }
        if (!retried) {
            replace_error(0xC0000022, 2, 4);
            return -1;
        }
    }
    // Access 3 was checked as 0 above, so it is registered as 0 too: 0x43 becomes 0x40.
    if ((m & 0x0F) == 3)
        m &= ~3;
    FSI_attrblk blk;
    memset(&blk, 0, sizeof blk);
    if (FSI_getattr(p, FSI_AM_DOSBITS, &blk) != 0) {
        replace_error(0xC0000001, 2, 1);
        return -1;
    }
    uint32_t key = tree_key(req->tree);
    // When bit 0x100 of the attributes is clear, a -1 from the open-file table for this tree and
    // process refuses the open before a FID is used up.
    if (!((blk.attr >> 8) & 0x01) &&
        Filedata_notopen(p->xs.st.st_dev, p->xs.st.st_ino, 0, key, req->pid) == -1) {
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    void *map = tree_filemap(req->tree);
    // Reserves the number with a null pointer, because the table entry and the object both need
    // the FID before the object exists. open_closecb treats such an entry as nothing to close.
    int fid = map ? open_mapops->putptr(map, nullptr) : -1;
    if (fid < 0) {
        replace_error(0xC0000001, 2, 1);
        return -1;
    }
    int id = register_open(req, p, fid, m, oplock, shareaccess, 0xC0000001, 1, 5);
    if (id < 0) {
        open_mapops->delptr(map, fid);
        return -1;
    }
    int locks = 0;
    // This must follow the registration: checked earlier, the name could still be removed between
    // the check and the entry.
    if (!names_object(p, p->xs.st.st_dev, p->xs.st.st_ino)) {
        Filedata_delete(p->xs.st.st_dev, p->xs.st.st_ino, 0, uint16_t(fid), key, &locks);
        open_mapops->delptr(map, fid);
        replace_error(0xC0000043, 1, 32);
        return -1;
    }
    // Mapping is limited to regular files that nobody has write permission for, and only while the
    // parameter allows it.
    int domap =
        srv_param(SC_MEMORYMAPFILES, 1) && readonly && (p->xs.st.st_mode & kTypeMask) == kRegType;
    OpenFile *of = fo_open(p, uint32_t(a), open_closecb, uint32_t(fid), domap);
    if (!of) {
        Filedata_delete(p->xs.st.st_dev, p->xs.st.st_ino, 0, uint16_t(fid), key, &locks);
        open_mapops->delptr(map, fid);
        if (!error_set(req))
            seterror(0xC0000022, 1, 5);
        return -1;
    }
    of->owner = req->pid;
    of->uid = request_uid(req);
    of->tableid = uint32_t(id);
    if (open_mapops->updptr(map, fid, of) != 0) {
        // The FID goes last, so that its number cannot be handed out again while the object or the
        // table entry still carries it.
        discard(of);
        Filedata_delete(p->xs.st.st_dev, p->xs.st.st_ino, 0, uint16_t(fid), key, &locks);
        open_mapops->delptr(map, fid);
        replace_error(0xC0000001, 1, 5);
        return -1;
    }
    // Counted only now, which is why the failure paths above call Filedata_delete directly:
    // open_unregister would also lower counters that were never raised.
    count_open();
    *out = of;
    *tableid = uint32_t(id);
    return fid;
}

// Returns the FID, OPEN_EXISTS when the name is taken, or -1. Unlike open_existing, it makes the
// object before the table entry, since a file has no inode to register until it is created.
int open_new(FSI_pathid *p, int attrs, int mode, uint16_t ctime_low, uint16_t ctime_high,
             OpenFile **out, uint32_t *tableid, int *oplock, int shareaccess, int) {
    SmbRequest *req = srv_curreq();
    *out = nullptr;
    *tableid = uint32_t(-1);
    SECURITY_TOKEN *t = token_of(req);
    if (!req || !t) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    uid_t uid = uid_t(t->Uid);
    gid_t gid = srv_param(SC_UNIXGROUPS, 0) ? gid_t(t->Gid) : atr_to_grp(0);
    uint32_t umode = srv_param(SC_UNIXFILEPERMS, 02664);
    // Takes away all write bits and leaves the bits above the low eight alone: 02664 becomes
    // 02444. The owner's read bit, 0400, lies outside the 0xFF part and so survives the 0155 mask.
    if (attrs & DOSATTR_RDONLY)
        umode = (umode & ~0xFFu) | (umode & 0xFF & 0155);
    if (p->xs.valid) {
        replace_error(0x40000000, 2, 1);
        return OPEN_EXISTS;
    }
    if (!is_root_dir(p->fullpath)) {
        FSI_pathid dir;
        memset(&dir, 0, sizeof dir);
        char parent[FSI_PATHSIZE];
        memcpy(parent, p->fullpath, sizeof parent);
        parent[sizeof parent - 1] = 0;
        *strrchr(parent, '/') = 0;
        // The parent must exist and be writable for the caller; this is settled before a FID is
        // taken or a file made.
        if (FSI_getpathid(parent, FSI_nullstr, 0, &dir) != 0 || !dir.xs.valid ||
            unixaccess(&dir, UNIX_WRITE) != 0) {
            replace_error(0xC0000022, 1, 5);
            return -1;
        }
    }
    void *map = tree_filemap(req->tree);
    int fid = map ? open_mapops->putptr(map, nullptr) : -1;
    if (fid < 0) {
        replace_error(0xC0000001, 2, 1);
        return -1;
    }
    // Always exclusive: a file someone made meanwhile is never truncated here.
    OpenFile *of = fo_create(p, mode_t(umode), uid, gid, open_closecb, uint32_t(fid), 2);
    if (!of) {
        open_mapops->delptr(map, fid);
        // Someone created the name after the look-up. The caller gets the same OPEN_EXISTS as for
        // a name found at the start, though with a different error.
        if (FSI_errno == FSIE_EXISTS || errno == EEXIST) {
            replace_error(0xC0000035, 1, 80);
            return OPEN_EXISTS;
        }
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    // Taken from the opened object, because p was looked up while the name did not yet exist.
    uint64_t dev = of->dev, ino = of->ino;
    // The path record now describes the new file.
    if (of->fh) {
        p->xs = of->fh->xs;
        p->xs.valid = 1;
    }
    // Undoes the object and the file this call made (the name only while it is still that file).
    auto undo = [&](bool unregister, bool unlink = true) {
        if (unregister) {
            int locks = 0;
            Filedata_delete(dev, ino, 0, uint16_t(fid), tree_key(req->tree), &locks);
        }
        discard(of);
        open_mapops->delptr(map, fid);
        if (unlink)
            FSI_delete(p);
    };
    of->owner = req->pid;
    of->uid = request_uid(req);
    setdosattr(p, uint16_t(attrs & 0x27));
    if (open_mapops->updptr(map, fid, of) != 0) {
        undo(false);
        replace_error(0xC0000001, 1, 5);
        return -1;
    }
    // A mode of -1 registers the open as plain 2; other modes are settled as for an existing file,
    // with the requested attributes deciding whether it counts as read-only.
    int m = 2;
    if (mode != -1) {
        m = mode;
        compatmode(&m, attrs & DOSATTR_RDONLY, p->fullpath);
    }
    int id = register_open(req, p, fid, m, oplock, shareaccess, 0xC0000001, 2, 1);
    if (id < 0) {
        undo(false);
        return -1;
    }
    // The name no longer leads to the file made here, so only the object, table entry and FID are
    // undone.
    if (!names_object(p, dev, ino)) {
        undo(true, false);
        replace_error(0xC0000043, 1, 32);
        return -1;
    }
    of->tableid = uint32_t(id);
    count_open();
    set_closetime(of, ctime_low, ctime_high);
    *out = of;
    *tableid = uint32_t(id);
    return fid;
}

// Returns the number of byte locks that went with the entry, or -1 with the counters untouched if
// the table did not remove it.
int open_unregister(TreeConnect *tree, uint32_t, int fid, uint64_t dev, uint64_t ino) {
    int locks = 0;
    if (Filedata_delete(dev, ino, 0, uint16_t(fid), tree_key(tree), &locks) < 0)
        return -1;
    if (Scnts) {
        uncount(SC_OPENFILES, 1);
        if (locks > 0)
            uncount(SC_LOCKS, uint32_t(locks));
    }
    return locks;
}

// Runs when an object is closed. Locks are dropped while the FID still leads to the object, then
// the table entry goes, then the FID. The object itself is not freed here, so its open time can
// still be returned.
uint32_t open_closecb(uint32_t fid, TreeConnect *tree) {
    void *map = tree_filemap(tree);
    if (!map)
        return 0;
    void *o = open_mapops->getptr(map, int(fid));
    if (o == MAP_NONE || !o)
        return 0;
    OpenFile *of = static_cast<OpenFile *>(o);
    lock_closefid(tree, of, uint16_t(fid));
    open_unregister(tree, of->tableid, int(fid), of->dev, of->ino);
    open_mapops->delptr(map, int(fid));
    return of->opentime;
}

// Releases an open in whatever stage it is: with an object, closing it does the rest; without one,
// a tableid or fid other than -1 is given back by itself.
void open_release(OpenFile *of, uint32_t tableid, int fid, uint64_t dev, uint64_t ino) {
    SmbRequest *req = srv_curreq();
    TreeConnect *tree = req ? req->tree : nullptr;
    if (of) {
        FileHandle *h = fo_handle(of, tree);
        if (h) {
            fo_close(h);
            return;
        }
        // No handle could be had, so the callback is run by hand; discard then clears it, which
        // keeps it from running twice.
        if (of->closecb)
            of->closecb(of->cbword, tree);
        discard(of);
        return;
    }
    if (tableid != uint32_t(-1)) {
        int locks = 0;
        Filedata_delete(dev, ino, 0, uint16_t(fid), tree_key(tree), &locks);
    }
    void *map = tree_filemap(tree);
    if (fid != -1 && map)
        open_mapops->delptr(map, fid);
}

// Copies from soff to the end of the source and returns 0, also when there is nothing to read.
// With full reads, 100000 bytes go as 65536, then 34464, then a read of 0 ends the loop. After a
// failure, the chunks already written stay in dst.
int copy_contents(OpenFile *src, OpenFile *dst, uint64_t soff, uint64_t doff, int wflags) {
    constexpr uint32_t kChunk = 65536;
    unsigned char *buf = static_cast<unsigned char *>(lmmalloc(kChunk));
    if (!buf) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    // The data must be written before the buffer is reused.
    wflags &= ~FO_WRITEBEHIND;
    src->state |= FO_COPYING;
    int r = 0;
    for (;;) {
        int n = fo_read(src, buf, kChunk, soff, 51200, nullptr);
        if (n == 0)
            break;
        // A short write counts as a failure, as the offsets would otherwise move past bytes that
        // were never stored.
        if (n < 0 || fo_write(dst, buf, uint32_t(n), doff, wflags, 0) != n) {
            replace_error(0xC0000022, 1, 5);
            r = -1;
            break;
        }
        soff += uint64_t(n);
        doff += uint64_t(n);
    }
    // Reached from each way out of the loop, so the copying mark does not outlast the copy.
    src->state &= uint8_t(~FO_COPYING);
    lmfree(buf);
    return r;
}

// Built from the stored record without a system call, so it is as old as the look-up. Fields not
// set here, such as the times and the link count, are 0 and must not be relied on.
struct stat pathid_stat(const FSI_pathid *p) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_dev = dev_t(p->xs.st.st_dev);
    st.st_ino = ino_t(p->xs.st.st_ino);
    st.st_mode = mode_t(p->xs.st.st_mode);
    st.st_uid = uid_t(p->xs.st.st_uid);
    st.st_gid = gid_t(p->xs.st.st_gid);
    st.st_size = off_t(p->xs.st.st_size);
    return st;
}
