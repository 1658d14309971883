// Byte-range locks: the table lock in the cross-process open-file table, the UNIX record lock on
// the file, and the commands LOCK_BYTE_RANGE, UNLOCK_BYTE_RANGE and LOCKING_ANDX. Every range
// record comes from the client and is read field by field from inside the byte area.
#include <fcntl.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/shmem.h"
#include "secstore/eventlog.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/locks.h"
#include "srvsmb/oplock.h"
#include "srvsmb/openreg.h"
#include "srvsmb/smbwork.h"

namespace {

// LOCKING_ANDX lock types.
constexpr uint8_t kShared = 0x01, kOplockRelease = 0x02, kChangeType = 0x04, kCancel = 0x08,
                  kLargeFiles = 0x10;
// Granted-access bits a lock needs.
constexpr uint32_t kLockAccess = 0x03, kLockingXAccess = 0x23;
// The last byte of a lockable range: 2^63 - 1.
constexpr uint64_t kRangeTop = uint64_t(1) << 63;

struct LockRec {
    uint16_t pid;
    uint64_t off, len;
};

// The UNIX locks this process holds for its FIDs. Every open of a file in the process shares one
// descriptor, so the kernel cannot tell the FIDs' locks apart: a closing FID's locks are released
// from here, and the other FIDs' overlapping ones put back.
struct UnixHold {
    UnixHold *next;
    FSI_fid *fh;
    uint32_t key;
    uint16_t fid, pid;
    uint64_t off, len;
    int kind;
};
UnixHold *holds;

bool hold_add(OpenFile *of, uint32_t key, uint16_t fid, uint16_t pid, uint64_t off, uint64_t len,
              int kind) {
    UnixHold *h = static_cast<UnixHold *>(lmmalloc(sizeof(UnixHold)));
    if (!h)
        return false;
    *h = UnixHold{holds, of->fh, key, fid, pid, off, len, kind};
    holds = h;
    return true;
}

void hold_drop(const OpenFile *of, uint32_t key, uint16_t fid, uint16_t pid, uint64_t off,
               uint64_t len) {
    for (UnixHold **pp = &holds; *pp; pp = &(*pp)->next) {
        UnixHold *h = *pp;
        if (h->fh == of->fh && h->key == key && h->fid == fid && h->pid == pid && h->off == off &&
            h->len == len) {
            *pp = h->next;
            lmfree(h);
            return;
        }
    }
}

bool overlaps(const UnixHold *a, uint64_t off, uint64_t len) {
    return a->off < off + len && off < a->off + a->len;
}

// SC_LOCKS counts the byte-range locks held; several processes change it.
void count_locks(int delta) {
    if (!Scnts)
        return;
    uint32_t *w = reinterpret_cast<uint32_t *>(Scnts + SC_LOCKS);
    uint32_t cur = __atomic_load_n(w, __ATOMIC_RELAXED);
    for (;;) {
        uint32_t next = delta < 0 ? (cur > uint32_t(-delta) ? cur + uint32_t(delta) : 0)
                                  : cur + uint32_t(delta);
        if (__atomic_compare_exchange_n(w, &cur, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
    }
}

OpenFile *lookup(TreeConnect *tree, uint16_t fid) {
    void *map = tree ? tree_filemap(tree) : nullptr;
    if (!map)
        return nullptr;
    void *o = open_mapops->getptr(map, fid);
    return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
}

uint32_t key_of(const SmbRequest *req) {
    return req->tree ? tree_key(req->tree) : 0;
}

// The open behind the FID with its pending write error reported: null when the command ends.
OpenFile *lock_object(SmbRequest *req, uint16_t fid) {
    OpenFile *of = lookup(req->tree, fid);
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return nullptr;
    }
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return nullptr;
    }
    return of;
}

// A range whose last byte lies beyond the largest file offset.
bool beyond_top(uint64_t off, uint64_t len) {
    return off > kRangeTop || len > kRangeTop - off;
}

// One range record of the byte area: 10 bytes {PID, offset, length} or, in the large format,
// 20 bytes {PID, pad, offset high, offset low, length high, length low}.
LockRec read_rec(const unsigned char *p, bool large) {
    LockRec r;
    r.pid = smb_get16(p);
    if (large) {
        r.off = uint64_t(smb_get32(p + 4)) << 32 | smb_get32(p + 8);
        r.len = uint64_t(smb_get32(p + 12)) << 32 | smb_get32(p + 16);
    } else {
        r.off = smb_get32(p + 2);
        r.len = smb_get32(p + 6);
    }
    return r;
}

// The kind of the UNIX lock: a descriptor opened for reading cannot carry a write lock, yet an
// exclusive lock of a read-only open is legal; the table keeps it exclusive, the file a read lock.
int unix_kind(const OpenFile *of, int kind) {
    if (kind == LOCK_EXCLUSIVE && of->fh && (of->fh->oflags & O_ACCMODE) == O_RDONLY)
        return LOCK_SHARED;
    return kind;
}

// The command's error in place of whatever a lower layer reported first.

// The ends of both words of a command with no reply words.
void put_nowords(SmbRequest *req) {
    if (!req->wp)
        return;
    smb_putwords();
    req->wp += 2;
}

// Removes the ranges recs[from..to) of a failed request; the first error is kept.
void unlock_all(SmbRequest *req, OpenFile *of, uint16_t fid, const LockRec *recs, uint32_t from,
                uint32_t to) {
    for (uint32_t k = from; k < to; k++)
        unlock_range(req, of, recs[k].off, recs[k].len, fid, recs[k].pid);
}

} // namespace

int lock_table(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
               uint16_t pid, int kind) {
    if (len == 0) {
        seterror(0xC000001E, 1, 33);
        return -1;
    }
    if (beyond_top(off, len)) {
        seterror(0xC00001A1, 1, 33);
        return -1;
    }
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    int nores = 0;
    if (Filedata_lock(dev, ino, 0, off, len, fid, pid, kind, key_of(req), &nores) == 0) {
        count_locks(1);
        return 0;
    }
    if (nores)
        LogNoResource(8);
    OZK_TRACE("lock_table: fid %u pid %u range %llu+%llu not granted\n", unsigned(fid),
              unsigned(pid), (unsigned long long)off, (unsigned long long)len);
    replace_error(0xC0000055, 1, 33);
    return -1;
}

int lock_unixpid(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
                 uint16_t pid, int kind) {
    int ukind = unix_kind(of, kind);
    if (fo_lock(of, ukind, off, len) == 0) {
        if (!of->fh || hold_add(of, key_of(req), fid, pid, off, len, ukind)) {
            seterror(0, 0, 0);
            return 0;
        }
        // Without its record the lock could not be released at close.
        fo_unlock(of, ukind, off, len);
    }
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    if (Filedata_unlock(dev, ino, 0, off, len, fid, pid, key_of(req)) >= 0)
        count_locks(-1);
    OZK_TRACE("lock_unix: fid %u range %llu+%llu refused by the file system\n", unsigned(fid),
              (unsigned long long)off, (unsigned long long)len);
    replace_error(0xC0000055, 1, 33);
    return -1;
}

int lock_unix(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid, int kind) {
    return lock_unixpid(req, of, off, len, fid, req->pid, kind);
}

int lock_range(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
               uint16_t pid, int kind) {
    if (lock_table(req, of, off, len, fid, pid, kind) != 0)
        return -1;
    return lock_unixpid(req, of, off, len, fid, pid, kind);
}

int unlock_range(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
                 uint16_t pid) {
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    int r = Filedata_unlock(dev, ino, 0, off, len, fid, pid, key_of(req));
    if (r == 0 || r == 1) {
        count_locks(-1);
        hold_drop(of, key_of(req), fid, pid, off, len);
    }
    if (r == 1 || (r == 0 && fo_unlock(of, 0, off, len) == 0))
        return 0;
    replace_error(0xC000001E, 1, 33);
    return -1;
}

void lock_closefid(TreeConnect *tree, OpenFile *of, uint16_t fid) {
    if (!of || !of->fh)
        return;
    uint32_t key = tree_key(tree);
    UnixHold *gone = nullptr;
    for (UnixHold **pp = &holds; *pp;) {
        UnixHold *h = *pp;
        if (h->fh == of->fh && h->key == key && h->fid == fid) {
            *pp = h->next;
            h->next = gone;
            gone = h;
        } else {
            pp = &h->next;
        }
    }
    while (gone) {
        UnixHold *g = gone;
        gone = g->next;
        fo_unlock(of, g->kind, g->off, g->len);
        for (UnixHold *h = holds; h; h = h->next) {
            // Put back, not taken anew: the descriptor's pin count stays with the first take.
            if (h->fh == of->fh && overlaps(h, g->off, g->len) &&
                fo_lock(of, h->kind, h->off, h->len) == 0 && of->fh->pincnt > 1)
                of->fh->pincnt--;
        }
        lmfree(g);
    }
}

void smb_lock(SmbRequest *req) {
    uint16_t fid = req->words[0];
    uint64_t len = uint64_t(req->words[2]) << 16 | req->words[1];
    uint64_t off = uint64_t(req->words[4]) << 16 | req->words[3];
    OpenFile *of = lock_object(req, fid);
    if (of) {
        if (!(of->granted & kLockAccess))
            seterror(0xC0000022, 2, 1);
        else
            lock_range(req, of, off, len, fid, req->pid, LOCK_EXCLUSIVE);
    }
    put_nowords(req);
}

void smb_unlock(SmbRequest *req) {
    uint16_t fid = req->words[0];
    uint64_t len = uint64_t(req->words[2]) << 16 | req->words[1];
    uint64_t off = uint64_t(req->words[4]) << 16 | req->words[3];
    OpenFile *of = lock_object(req, fid);
    if (of) {
        if (!(of->granted & kLockAccess))
            seterror(0xC0000022, 2, 1);
        else
            unlock_range(req, of, off, len, fid, req->pid);
    }
    put_nowords(req);
}

namespace {

// The body of LOCKING_ANDX; the reply words are put by the caller.
void lockingx(SmbRequest *req) {
    uint16_t fid = req->fid != 0xFFFF ? req->fid : req->words[2];
    uint8_t type = uint8_t(req->words[3]);
    uint8_t level = uint8_t(req->words[3] >> 8);
    uint32_t nunlocks = req->words[6], nlocks = req->words[7];
    OpenFile *of = lock_object(req, fid);
    if (!of)
        return;
    if (type & kCancel) {
        seterror(0x000000AD, 1, 50);
        return;
    }
    if (type & kChangeType) {
        seterror(0xC00000BB, 1, 50);
        return;
    }
    bool release = type & kOplockRelease;
    bool pure = release && nunlocks == 0 && nlocks == 0;
    if (!pure && !(of->granted & kLockingXAccess)) {
        seterror(0xC0000022, 2, 1);
        return;
    }
    int kind = (type & kShared) ? LOCK_SHARED : LOCK_EXCLUSIVE;
    bool large = type & kLargeFiles;
    uint32_t recsize = large ? 20 : 10;
    uint16_t avail = 0;
    const unsigned char *data = smb_bytes(req, &avail);
    if ((nunlocks + nlocks) * recsize > avail) {
        OZK_TRACE("lockingx: %u + %u records do not fit in %u bytes\n", unsigned(nunlocks),
                  unsigned(nlocks), unsigned(avail));
        seterror(0xC000000D, 2, 1);
        return;
    }
    LockRec *recs = static_cast<LockRec *>(lmcalloc(nlocks ? nlocks : 1, sizeof(LockRec)));
    if (!recs) {
        seterror(0xC0000205, 1, 8);
        return;
    }
    const unsigned char *p = data;
    for (uint32_t i = 0; i < nunlocks; i++, p += recsize) {
        LockRec r = read_rec(p, large);
        if (unlock_range(req, of, r.off, r.len, fid, r.pid) != 0) {
            lmfree(recs);
            return;
        }
    }
    if (release) {
        uint64_t dev = 0, ino = 0;
        fo_fileid(of, &dev, &ino, nullptr);
        uint32_t enumid = 0, key = key_of(req);
        uint16_t mode = 0, held = 0;
        if (Filedata_infodevino(dev, ino, 0, key, fid, &enumid, &mode, &held) != 0) {
            replace_error(0xC0000008, 1, 6);
            lmfree(recs);
            return;
        }
        SmbSession *s = req->session;
        if (s && s->oplockbreaks > 0)
            s->oplockbreaks--;
        if (Filedata_oplock(level == 1 ? 2 : 1, enumid, dev, ino) == 1)
            oplock_released(enumid, dev, ino);
        if (pure)
            req->wp = nullptr;
        for (;;) {
            uint64_t o = 0, l = 0;
            int r = Filedata_getlock(dev, ino, 0, &o, &l, fid, req->pid, key);
            if (r == 0)
                break;
            if (r < 0) {
                replace_error(0xC0000008, 1, 6);
                lmfree(recs);
                return;
            }
            if (unlock_range(req, of, o, l, fid, req->pid) != 0) {
                lmfree(recs);
                return;
            }
        }
    }
    for (uint32_t j = 0; j < nlocks; j++, p += recsize) {
        recs[j] = read_rec(p, large);
        if (lock_table(req, of, recs[j].off, recs[j].len, fid, recs[j].pid, kind) != 0) {
            if (j > 0) {
                unlock_all(req, of, fid, recs, 0, j);
                replace_error(0xC000001E, 1, 33);
            }
            lmfree(recs);
            return;
        }
    }
    for (uint32_t j = 0; j < nlocks; j++) {
        if (lock_unixpid(req, of, recs[j].off, recs[j].len, fid, recs[j].pid, kind) != 0) {
            unlock_all(req, of, fid, recs, 0, j);
            unlock_all(req, of, fid, recs, j + 1, nlocks);
            if (j > 0)
                replace_error(0xC000001E, 1, 33);
            else
                replace_error(0xC0000055, 1, 33);
            break;
        }
    }
    lmfree(recs);
}

} // namespace

void smb_lockingx(SmbRequest *req) {
    lockingx(req);
    if (!req->wp)
        return;
    req->rwords[0] = 0xFF;
    req->rwords[1] = 0;
    put_nowords(req);
}
