// The open-file table: files, streams, opens and byte-range locks as records of the segment's
// pool, chained in hash buckets by inode, guarded by the buckets' ShmemLocks.
#include "core/filedata.h"

#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" {

uint32_t OZKpid;

const uint8_t shr_lookup[128] = {
    0,   1,   2,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x00
    3,   4,   5,   6,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x10
    7,   8,   9,   10,  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x20
    11,  12,  13,  14,  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x30
    15,  16,  17,  18,  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x40
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x50
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x60
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, // 0x70
};

// Rows: the existing open's mode, columns: the new one; 1 = they may coexist.
const uint16_t Smatrix[19][19] = {
    {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, // 0x00
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // 0x01
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // 0x02
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, // 0x10
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, // 0x11
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, // 0x12
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, // 0x13
    {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1}, // 0x20
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1}, // 0x21
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}, // 0x22
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}, // 0x23
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, // 0x30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1}, // 0x31
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, // 0x32
    {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, // 0x33
    {1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}, // 0x40
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, // 0x41
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, // 0x42
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // 0x43
};
}

namespace {

int initialized;
int add_called;
Filedata_l2fn l2notify;

void child_after_fork() {
    OZKpid = uint32_t(getpid());
}

int32_t nrecs() {
    return int32_t(shm_get32(Scnts + SC_NUMUSTRUCTS));
}
uint32_t nbuckets() {
    return shm_get32(Scnts + SC_NUMHASHTABLES);
}
bool use_oplocks() {
    return shm_get32(Scnts + SC_USEOPLOCKS) != 0;
}

Ustruct &U(int32_t i) {
    return reinterpret_cast<Ustruct *>(Ustructs)[i];
}

// A link is the address of a 32-bit index field: a bucket's chain head or a record's field.
using Link = unsigned char *;
int32_t rd(Link l) {
    int32_t v;
    memcpy(&v, l, 4);
    return v;
}
void wr(Link l, int32_t v) {
    memcpy(l, &v, 4);
}
#define LINK(rec, field) (reinterpret_cast<unsigned char *>(&(rec)) + offsetof(Ustruct, field))

// An index read from the segment, checked before use; a bad one ends the walk.
bool valid(int32_t i) {
    if (i == -1)
        return false;
    if (i < 0 || i >= nrecs()) {
        OZK_TRACE("walk_struct: *next = %d!\n", i);
        return false;
    }
    return true;
}

unsigned char *bucket(uint64_t ino) {
    uint32_t n = nbuckets();
    return HashTable + size_t(ino & (n ? n - 1 : 0)) * HASHBUCKET_SIZE;
}
ShmemLock *block(unsigned char *b) {
    return reinterpret_cast<ShmemLock *>(b + 8);
}

// The buckets of one operation: the stream's, then the file's when it differs. Queries lock
// them exclusively too: a shared holder is only counted, so one that died could not be told
// from a live one, while an exclusive holder that died is taken over at once. The sections
// are short, so readers lose nothing by it.
struct Held {
    unsigned char *b[2] = {nullptr, nullptr};
    void take(unsigned char *bk) {
        if (bk == b[0] || bk == b[1])
            return;
        Shmem_lock(block(bk), SHLOCK_EXCL);
        shm_put32(bk + 4, OZKpid);
        (b[0] ? b[1] : b[0]) = bk;
    }
    ~Held() {
        for (int i = 1; i >= 0; i--) {
            if (b[i]) {
                shm_put32(b[i] + 4, uint32_t(-1));
                Shmem_unlock(block(b[i]));
            }
        }
    }
};

void need_init() {
    if (!initialized)
        Filedata_init();
}

void need_add() {
    need_init();
    if (!add_called) {
        OZK_TRACE("Filedata_add has not been called.\n");
        Debug_flush();
        abort();
    }
}

// Pool: take pops the head of the free list, give appends at the tail (reused as late as
// possible). Every server process opens and closes through the one pool lock, so an operation
// takes all the records it needs at once and gives back what it frees at its end.
// Takes n records: all of them, or none when the pool has fewer.
bool take_recs(int32_t *out, int n) {
    ShmemLock *l = Shmem_hdrlock(SC_USTRUCT_LOCK);
    Shmem_lock(l, SHLOCK_EXCL);
    int32_t h = int32_t(shm_get32(Scnts + SC_USTRUCT_HEAD));
    int got = 0;
    for (; got < n; got++) {
        if (h < 0 || h >= nrecs()) {
            if (h != -1)
                OZK_TRACE("walk_struct: *next = %d!\n", h);
            break;
        }
        out[got] = h;
        h = U(h).next;
    }
    if (got == n)
        shm_put32(Scnts + SC_USTRUCT_HEAD, uint32_t(h >= 0 && h < nrecs() ? h : -1));
    Shmem_unlock(l);
    if (got != n)
        return false;
    // Off the list the records are the caller's alone: set up outside the lock.
    for (int i = 0; i < n; i++) {
        U(out[i]).next = -1;
        U(out[i]).type = LM_U_FREE;
    }
    return true;
}

int32_t take_rec() {
    int32_t r;
    return take_recs(&r, 1) ? r : -1;
}

// The records, still the caller's, are chained in their order first; only the append to the
// tail is done under the lock, which every server process's opens and closes share.
void give_recs(const int32_t *recs, int n) {
    if (n <= 0)
        return;
    for (int k = 0; k < n; k++) {
        U(recs[k]).type = LM_U_FREE;
        U(recs[k]).next = k + 1 < n ? recs[k + 1] : -1;
    }
    ShmemLock *l = Shmem_hdrlock(SC_USTRUCT_LOCK);
    Shmem_lock(l, SHLOCK_EXCL);
    int32_t h = int32_t(shm_get32(Scnts + SC_USTRUCT_HEAD));
    int32_t t = int32_t(shm_get32(Scnts + SC_USTRUCT_TAIL));
    if (h < 0 || t < 0 || t >= nrecs())
        shm_put32(Scnts + SC_USTRUCT_HEAD, uint32_t(recs[0]));
    else
        U(t).next = recs[0];
    shm_put32(Scnts + SC_USTRUCT_TAIL, uint32_t(recs[n - 1]));
    Shmem_unlock(l);
}

// The records a closing operation frees while it holds its buckets; they go back to the pool
// when it ends (declared after its Held, so still under the buckets), in the order given.
struct Returns {
    int32_t r[8];
    int n = 0;
    Returns *outer;
    Returns();
    ~Returns() {
        flush();
        current() = outer;
    }
    void flush() {
        if (n)
            give_recs(r, n);
        n = 0;
    }
    static Returns *&current() {
        static thread_local Returns *cur;
        return cur;
    }
};
Returns::Returns() : outer(current()) {
    current() = this;
}

void give_rec(int32_t i) {
    Returns *b = Returns::current();
    if (!b) {
        give_recs(&i, 1);
        return;
    }
    if (b->n == int(sizeof b->r / sizeof b->r[0]))
        b->flush();
    b->r[b->n++] = i;
}

// Removes record i from the list starting at head, linked through the field at link_off
// (next, or nextstream for a file's streams); true when it was there.
bool unlink_rec(Link head, int32_t i, size_t link_off = offsetof(Ustruct, next)) {
    Link prev = head;
    for (int32_t k = rd(head); valid(k);) {
        Link here = reinterpret_cast<unsigned char *>(&U(k)) + link_off;
        if (k == i) {
            wr(prev, rd(here));
            return true;
        }
        prev = here;
        k = rd(here);
    }
    return false;
}

void push(Link head, int32_t i) {
    U(i).next = rd(head);
    wr(head, i);
}

int32_t find_stream(uint64_t dev, uint64_t ino, int stream) {
    for (int32_t k = rd(bucket(ino)); valid(k); k = U(k).next) {
        Ustruct &r = U(k);
        if (r.type == LM_U_STREAM && r.u.stream.dev == dev && r.u.stream.ino == ino &&
            r.u.stream.streamno == stream)
            return k;
    }
    return -1;
}

int32_t find_file(uint64_t dev, uint64_t ino) {
    for (int32_t k = rd(bucket(ino)); valid(k); k = U(k).next) {
        Ustruct &r = U(k);
        if (r.type == LM_U_FILE && r.u.file.dev == dev && r.u.file.ino == ino)
            return k;
    }
    return -1;
}

// The file record of a stream, checked.
int32_t file_of(int32_t s) {
    int32_t f = U(s).u.stream.file;
    if (!valid(f) || U(f).type != LM_U_FILE)
        return -1;
    return f;
}

uint64_t range_end(uint64_t offset, uint64_t length) {
    uint64_t e = offset + length;
    return e < offset ? 0 : e;
}

// Lock [S, E) against range [s, e); an end of 0 runs to the top.
// The last rule is ours: a lock running to the top also covers a range that ends after its
// start (the six rules alone let such a range pass).
bool overlap(uint64_t S, uint64_t E, uint64_t s, uint64_t e) {
    return (S <= s && s < E) || (S < e && e <= E) || (s < S && E < e && E != 0) ||
           (s < E && e == 0) || (e == 0 && E == 0) || (S == 0 && E == 0) || (E == 0 && S < e);
}

// Frees every record of a lock list, counting them.
void free_locks(Link head, int *count) {
    int32_t k = rd(head);
    wr(head, -1);
    while (valid(k)) {
        int32_t nx = U(k).next;
        give_rec(k);
        if (count)
            (*count)++;
        k = nx;
    }
}

// Removes the locks of one owner from a list, counting them.
template <typename Pred> void remove_locks(Link head, Pred match, int *count) {
    Link prev = head;
    int32_t k = rd(head);
    while (valid(k)) {
        int32_t nx = U(k).next;
        if (U(k).type == LM_U_LOCK && match(U(k))) {
            wr(prev, nx);
            give_rec(k);
            if (count)
                (*count)++;
        } else {
            prev = LINK(U(k), next);
        }
        k = nx;
    }
}

void drop_level2(Ustruct &open, Ustruct &file) {
    if (open.u.omode.l2 & 1) {
        open.u.omode.l2 = 0;
        if (file.u.file.l2count > 0)
            file.u.file.l2count--;
    }
}

// After opens went away: frees a stream without opens and a file without streams.
void tidy(int32_t s, int32_t f, int *locks) {
    Ustruct &st = U(s);
    Ustruct &fi = U(f);
    if (st.u.stream.omodes == -1) {
        free_locks(LINK(st, u.stream.locks), locks);
        unlink_rec(LINK(fi, u.file.streams), s, offsetof(Ustruct, u.stream.nextstream));
        unlink_rec(bucket(st.u.stream.ino), s);
        give_rec(s);
    }
    if (fi.u.file.streams == -1) {
        free_locks(LINK(fi, u.file.locks), locks);
        unlink_rec(bucket(fi.u.file.ino), f);
        give_rec(f);
    } else if ((fi.u.file.oplock & 3) == 3 && fi.u.file.l2count == 0) {
        fi.u.file.oplock &= ~3;
    }
}

// Oplock check of a new opener against the file: -1 while an exclusive or batch oplock stands.
int oplock_check(int32_t s, int32_t f, Filedata_breakfn brk, int accepts_level2, int *cell) {
    Ustruct &fi = U(f);
    int level = fi.u.file.oplock & 3;
    if (level == 3) {
        *cell = accepts_level2 ? 3 : 0;
        return 0;
    }
    if (level == 1 || level == 2) {
        int32_t holder = U(s).u.stream.omodes;
        uint32_t enumid = valid(holder) ? U(holder).ownid : 0;
        *cell = int(enumid);
        if (brk) {
            bool pending = fi.u.file.oplock & 4;
            fi.u.file.oplock |= 4;
            fi.u.file.breaker = pending ? 0 : OZKpid;
            if (!pending)
                brk(enumid, fi.u.file.l2accept & 1);
        }
        return -1;
    }
    return 0;
}

// Share check of a new open against the stream's opens, newest first: true when accepted.
bool share_ok(int32_t s, uint32_t mode, bool same_owner, uint32_t treekey, uint16_t cpid) {
    for (int32_t k = U(s).u.stream.omodes; valid(k); k = U(k).next) {
        const Ustruct &o = U(k);
        uint32_t om = o.u.omode.mode;
        if (mode > 127)
            return false;
        if ((mode & 0x70) != 0 && (om & 0x70) == 0)
            return false;
        if ((mode & 0x70) == 0 && (om & 0x70) == 0 && o.u.omode.treekey == treekey &&
            o.u.omode.pid == OZKpid)
            return true;
        uint8_t r_old = om < 128 ? shr_lookup[om] : 255;
        uint8_t r_new = shr_lookup[mode];
        if (r_old == 255 || r_new == 255 || Smatrix[r_old][r_new] == 0)
            return false;
        if (same_owner &&
            (o.u.omode.treekey != treekey || o.u.omode.cpid != cpid || o.u.omode.pid != OZKpid))
            return false;
    }
    return true;
}

void exhausted(int *nores, int code) {
    Put_error_nores(8);
    Put_error(0xC0000205, 1, code);
    if (nores)
        *nores = 1;
}

// Whole-file or stream target of the lock and access calls.
struct Target {
    int32_t file = -1;
    int32_t stream = -1; // -1 for the whole file
};

// Every lock list a range is checked against: the file's, then the stream's or every stream's.
template <typename Fn> bool each_lock(const Target &t, Fn fn) {
    for (int32_t k = U(t.file).u.file.locks; valid(k); k = U(k).next)
        if (!fn(U(k)))
            return false;
    if (t.stream >= 0) {
        for (int32_t k = U(t.stream).u.stream.locks; valid(k); k = U(k).next)
            if (!fn(U(k)))
                return false;
        return true;
    }
    for (int32_t s = U(t.file).u.file.streams; valid(s); s = U(s).u.stream.nextstream)
        for (int32_t k = U(s).u.stream.locks; valid(k); k = U(k).next)
            if (!fn(U(k)))
                return false;
    return true;
}

Link lock_list(const Target &t) {
    return t.stream >= 0 ? LINK(U(t.stream), u.stream.locks) : LINK(U(t.file), u.file.locks);
}

// Finds the target and locks its buckets. 0 found, -1 unknown file, -2 unknown stream.
int find_target(Held &h, uint64_t dev, uint64_t ino, int stream, Target *t) {
    h.take(bucket(ino));
    if (stream == -1) {
        t->file = find_file(dev, ino);
        return t->file < 0 ? -1 : 0;
    }
    t->stream = find_stream(dev, ino, stream);
    if (t->stream < 0)
        return -2;
    t->file = file_of(t->stream);
    if (t->file < 0)
        return -2;
    h.take(bucket(U(t->file).u.file.ino));
    return 0;
}

// The open an enumid names, when its index and its stream's are in range.
int32_t open_of(uint32_t enumid) {
    int32_t i = int32_t(enumid & FD_IDMASK);
    if (i >= nrecs())
        return -1;
    int32_t s = U(i).u.omode.streamndx;
    if (s < 0 || s >= nrecs())
        return -1;
    return i;
}

} // namespace

extern "C" {

void Filedata_init(void) {
    OZKpid = uint32_t(getpid());
    static bool atfork;
    if (!atfork) {
        atfork = true;
        pthread_atfork(nullptr, nullptr, child_after_fork);
    }
    initialized = 1;
    add_called = 0;
}

int Filedata_add(uint64_t dev, uint64_t ino, int stream, const struct stat *st, uint16_t hndl,
                 int mode, uint32_t treekey, uint16_t cpid, int *oplock, Filedata_breakfn brk,
                 int *nores, int accepts_level2) {
    need_init();
    add_called = 1;
    int level = *oplock;
    *oplock = 0;
    if (nores)
        *nores = 0;
    if (!use_oplocks() || (level != 1 && level != 2))
        level = 0;
    bool same_owner = mode & 0x200;
    uint32_t m = same_owner ? 2 : uint32_t(mode);
    if (m & 4)
        m = (m & ~7u) | 3;
    Held h;
    h.take(bucket(ino));
    h.take(bucket(uint64_t(st->st_ino)));
    // The open's record, and the stream's and the file's when they are new.
    int32_t s = find_stream(dev, ino, stream);
    int32_t f = s >= 0 ? -1 : find_file(uint64_t(st->st_dev), uint64_t(st->st_ino));
    int32_t recs[3];
    if (!take_recs(recs, s >= 0 ? 1 : f >= 0 ? 2 : 3)) {
        exhausted(nores, 8);
        return -1;
    }
    int32_t o = recs[0];
    if (s >= 0) {
        f = file_of(s);
        if (U(s).u.stream.omodes == -1 || f < 0) {
            give_rec(o);
            Put_error(0xC0000001, 2, 1);
            return -1;
        }
        if (oplock_check(s, f, brk, accepts_level2, oplock) != 0) {
            give_rec(o);
            return -1;
        }
        if (!share_ok(s, m, same_owner, treekey, cpid)) {
            give_rec(o);
            Put_error(0xC0000043, 1, 32);
            return -1;
        }
    } else {
        s = recs[1];
        if (f < 0) {
            f = recs[2];
            Ustruct &fi = U(f);
            uint32_t id = fi.ownid;
            memset(&fi.u, 0, sizeof fi.u);
            fi.type = LM_U_FILE;
            fi.ownid = id;
            fi.u.file.dev = uint64_t(st->st_dev);
            fi.u.file.ino = uint64_t(st->st_ino);
            fi.u.file.streams = -1;
            fi.u.file.locks = -1;
            fi.u.file.l2accept = accepts_level2 ? 1 : 0;
            fi.u.file.oplock = uint8_t(level);
            *oplock = level;
            push(bucket(fi.u.file.ino), f);
        }
        Ustruct &sr = U(s);
        uint32_t id = sr.ownid;
        memset(&sr.u, 0, sizeof sr.u);
        sr.type = LM_U_STREAM;
        sr.ownid = id;
        sr.u.stream.dev = dev;
        sr.u.stream.ino = ino;
        sr.u.stream.streamno = stream;
        sr.u.stream.omodes = -1;
        sr.u.stream.locks = -1;
        sr.u.stream.file = f;
        sr.u.stream.nextstream = U(f).u.file.streams;
        U(f).u.file.streams = s;
        push(bucket(ino), s);
    }
    Ustruct &op = U(o);
    uint32_t gen = (op.ownid >> 30) % 3 + 1;
    memset(&op.u, 0, sizeof op.u);
    op.type = LM_U_OMODE;
    op.ownid = uint32_t(o) | gen << 30;
    op.u.omode.mode = m;
    op.u.omode.pid = OZKpid;
    op.u.omode.cpid = cpid;
    op.u.omode.treekey = treekey;
    op.u.omode.hndl = hndl;
    op.u.omode.dev = dev;
    op.u.omode.ino = ino;
    op.u.omode.streamndx = s;
    if (*oplock == 3) {
        op.u.omode.l2 = 1;
        U(f).u.file.l2count++;
    }
    push(LINK(U(s), u.stream.omodes), o);
    return s;
}

int Filedata_delete(uint64_t dev, uint64_t ino, int stream, uint16_t hndl, uint32_t treekey,
                    int *lockcount) {
    need_add();
    Held h;
    Returns back;
    Target t;
    if (find_target(h, dev, ino, stream, &t) != 0 || t.stream < 0) {
        Put_error(0xC0000034, 1, 18);
        return -1;
    }
    Ustruct &sr = U(t.stream);
    if (sr.u.stream.omodes == -1) {
        Put_error(0xC0000001, 2, 1);
        return -1;
    }
    Link prev = LINK(sr, u.stream.omodes);
    for (int32_t k = rd(prev); valid(k); k = U(k).next) {
        Ustruct &o = U(k);
        if (o.u.omode.hndl == hndl && o.u.omode.treekey == treekey && o.u.omode.pid == OZKpid) {
            wr(prev, o.next);
            drop_level2(o, U(t.file));
            give_rec(k);
            break;
        }
        prev = LINK(o, next);
    }
    int count = 0;
    auto mine = [&](const Ustruct &l) {
        return l.u.lock.hndl == hndl && l.u.lock.treekey == treekey && l.u.lock.pid == OZKpid;
    };
    remove_locks(LINK(U(t.file), u.file.locks), mine, &count);
    remove_locks(LINK(sr, u.stream.locks), mine, &count);
    tidy(t.stream, t.file, &count);
    if (lockcount)
        *lockcount = count;
    return t.stream;
}

int Filedata_adminclose(uint32_t enumid, int *lockcount) {
    need_init();
    int32_t i = open_of(enumid);
    if (i < 0)
        return -1;
    int32_t s0 = U(i).u.omode.streamndx;
    uint64_t dev = U(i).u.omode.dev, ino = U(i).u.omode.ino;
    int streamno = U(s0).u.stream.streamno;
    Held h;
    Returns back;
    h.take(bucket(ino));
    int32_t s = find_stream(dev, ino, streamno);
    if (s < 0)
        return 0;
    int32_t f = file_of(s);
    if (f < 0) {
        Put_error(0xC0000034, 1, 18);
        return -1;
    }
    h.take(bucket(U(f).u.file.ino));
    if (U(s).u.stream.omodes == -1)
        return -1;
    Link prev = LINK(U(s), u.stream.omodes);
    for (int32_t k = rd(prev); valid(k); k = U(k).next) {
        Ustruct &o = U(k);
        if (o.ownid != enumid || o.type != LM_U_OMODE) {
            prev = LINK(o, next);
            continue;
        }
        uint32_t pid = o.u.omode.pid, tk = o.u.omode.treekey;
        uint16_t hn = o.u.omode.hndl;
        wr(prev, o.next);
        drop_level2(o, U(f));
        give_rec(k);
        int count = 0;
        auto theirs = [&](const Ustruct &l) {
            return l.u.lock.hndl == hn && l.u.lock.treekey == tk && l.u.lock.pid == pid;
        };
        remove_locks(LINK(U(f), u.file.locks), theirs, &count);
        remove_locks(LINK(U(s), u.stream.locks), theirs, &count);
        tidy(s, f, &count);
        if (lockcount)
            *lockcount = count;
        return 1;
    }
    return 0;
}

int Filedata_infodevino(uint64_t dev, uint64_t ino, int stream, uint32_t treekey, uint16_t hndl,
                        uint32_t *enumid, uint16_t *mode, uint16_t *lockcount) {
    need_init();
    Held h;
    h.take(bucket(ino));
    int32_t s = find_stream(dev, ino, stream);
    if (s < 0)
        return -1;
    for (int32_t k = U(s).u.stream.omodes; valid(k); k = U(k).next) {
        const Ustruct &o = U(k);
        if (o.u.omode.hndl != hndl || o.u.omode.treekey != treekey)
            continue;
        if (enumid)
            *enumid = o.ownid;
        if (mode)
            *mode = uint16_t(o.u.omode.mode);
        uint16_t n = 0;
        for (int32_t l = U(s).u.stream.locks; valid(l); l = U(l).next)
            if (U(l).u.lock.hndl == hndl && U(l).u.lock.treekey == treekey)
                n++;
        if (lockcount)
            *lockcount = n;
        return 0;
    }
    return -1;
}

int Filedata_infoenumid(uint32_t enumid, uint32_t *pid, uint32_t *treekey, uint16_t *hndl) {
    need_init();
    int32_t i = open_of(enumid);
    if (i < 0)
        return -1;
    uint64_t dev = U(i).u.omode.dev, ino = U(i).u.omode.ino;
    int streamno = U(U(i).u.omode.streamndx).u.stream.streamno;
    Held h;
    h.take(bucket(ino));
    int32_t s = find_stream(dev, ino, streamno);
    if (s < 0)
        return -1;
    for (int32_t k = U(s).u.stream.omodes; valid(k); k = U(k).next) {
        const Ustruct &o = U(k);
        if (o.ownid == enumid) {
            if (pid)
                *pid = o.u.omode.pid;
            if (treekey)
                *treekey = o.u.omode.treekey;
            if (hndl)
                *hndl = o.u.omode.hndl;
            return 0;
        }
    }
    return -1;
}

void Filedata_cleanup(uint32_t pid, int *opens, int *locks) {
    Filedata_cleanupwake(pid, opens, locks, nullptr, nullptr);
}

void Filedata_cleanupwake(uint32_t pid, int *opens, int *locks, Filedata_idfn waiting, void *arg) {
    need_init();
    int nopen = 0, nlock = 0;
    std::vector<uint32_t> held; // removed opens with a break pending: openers wait for them
    uint32_t nb = nbuckets();
    auto theirs = [&](const Ustruct &l) { return l.u.lock.pid == pid; };
    for (uint32_t b = 0; b < nb; b++) {
        unsigned char *bk = HashTable + size_t(b) * HASHBUCKET_SIZE;
        Held h;
        h.take(bk);
        // Streams first (their bucket is locked before their file's), then whole-file locks.
        // Tidying may free records of this chain, so the streams are collected before.
        std::vector<std::pair<int32_t, uint32_t>> streams;
        for (int32_t s = rd(bk); valid(s); s = U(s).next)
            if (U(s).type == LM_U_STREAM)
                streams.emplace_back(s, uint32_t(U(s).ownid));
        for (auto [s, id] : streams) {
            if (U(s).type != LM_U_STREAM || U(s).ownid != id)
                continue;
            int32_t f = file_of(s);
            if (f < 0)
                continue;
            h.take(bucket(U(f).u.file.ino));
            remove_locks(LINK(U(f), u.file.locks), theirs, &nlock);
            Link prev = LINK(U(s), u.stream.omodes);
            for (int32_t k = rd(prev); valid(k);) {
                int32_t nx = U(k).next;
                if (U(k).u.omode.pid == pid) {
                    Ustruct &fi = U(f);
                    int level = fi.u.file.oplock & 3;
                    if ((level == 1 || level == 2) && (fi.u.file.oplock & 4)) {
                        // The holder is gone, and its oplock with it.
                        held.push_back(U(k).ownid);
                        fi.u.file.oplock &= ~7;
                        fi.u.file.breaker = 0;
                    }
                    wr(prev, nx);
                    drop_level2(U(k), U(f));
                    give_rec(k);
                    nopen++;
                } else {
                    prev = LINK(U(k), next);
                }
                k = nx;
            }
            remove_locks(LINK(U(s), u.stream.locks), theirs, &nlock);
            tidy(s, f, &nlock);
        }
        for (int32_t f = rd(bk); valid(f); f = U(f).next)
            if (U(f).type == LM_U_FILE)
                remove_locks(LINK(U(f), u.file.locks), theirs, &nlock);
    }
    if (opens)
        *opens = nopen;
    if (locks)
        *locks = nlock;
    if (waiting)
        for (uint32_t id : held)
            waiting(id, arg);
}

int Filedata_notopen(uint64_t dev, uint64_t ino, int stream, uint32_t treekey, uint16_t cpid) {
    need_init();
    Held h;
    h.take(bucket(ino));
    auto owner = [&](int32_t s, bool *any) {
        for (int32_t k = U(s).u.stream.omodes; valid(k); k = U(k).next) {
            *any = true;
            const Ustruct &o = U(k);
            if (o.u.omode.treekey != treekey || o.u.omode.cpid != cpid || o.u.omode.pid != OZKpid)
                return false;
        }
        return true;
    };
    bool any = false;
    if (stream != -1) {
        int32_t s = find_stream(dev, ino, stream);
        if (s < 0)
            return 0;
        if (!owner(s, &any))
            return -1;
        return any ? 1 : 0;
    }
    int32_t f = find_file(dev, ino);
    if (f < 0)
        return 0;
    for (int32_t s = U(f).u.file.streams; valid(s); s = U(s).u.stream.nextstream)
        if (!owner(s, &any))
            return -1;
    return any ? 1 : 0;
}

int Filedata_writecnt(uint64_t dev, uint64_t ino, int stream, uint32_t *counter, int op) {
    need_init();
    if (op != 1 && op != 2 && op != 4)
        return -1;
    Held h;
    h.take(bucket(ino));
    int32_t s = find_stream(dev, ino, stream);
    if (s < 0)
        return -1;
    Ustruct &sr = U(s);
    if (op == 1) {
        *counter = sr.u.stream.cnt;
        return 0;
    }
    if (op == 2)
        return sr.u.stream.cnt != *counter ? -1 : 0;
    sr.u.stream.cnt++;
    int32_t f = file_of(s);
    if (f < 0 || !use_oplocks() || !l2notify)
        return 0;
    h.take(bucket(U(f).u.file.ino));
    Ustruct &fi = U(f);
    if ((fi.u.file.oplock & 3) != 3 || fi.u.file.l2count <= 0)
        return 0;
    for (int32_t k = sr.u.stream.omodes; valid(k); k = U(k).next) {
        Ustruct &o = U(k);
        if (!(o.u.omode.l2 & 1))
            continue;
        l2notify(o.u.omode.pid, o.u.omode.treekey, o.u.omode.hndl);
        o.u.omode.l2 = 0; // the holder has been told; its later close must not count it again
        if (--fi.u.file.l2count <= 0) {
            fi.u.file.l2count = 0;
            fi.u.file.oplock &= ~3;
            break;
        }
    }
    return 0;
}

Filedata_l2fn Filedata_setfunc(Filedata_l2fn fn) {
    l2notify = fn;
    return fn;
}

int Filedata_lock(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                  uint16_t hndl, uint16_t cpid, int type, uint32_t treekey, int *nores) {
    need_add();
    if (nores)
        *nores = 0;
    Held h;
    Target t;
    if (find_target(h, dev, ino, stream, &t) != 0) {
        Put_error(0xC0000034, 1, 18);
        return -1;
    }
    if (stream == -1 && U(t.file).u.file.streams == -1)
        return 0;
    uint64_t end = range_end(offset, length);
    int result = 0;
    each_lock(t, [&](const Ustruct &l) {
        if (l.u.lock.offset == offset && l.u.lock.end == end && l.u.lock.type == 1 && type == 1)
            return true;
        if (!overlap(l.u.lock.offset, l.u.lock.end, offset, end))
            return true;
        bool own = l.u.lock.hndl == hndl && l.u.lock.treekey == treekey && l.u.lock.pid == OZKpid &&
                   l.u.lock.cpid == cpid;
        result = own ? -3 : -1;
        return false;
    });
    if (result != 0) {
        Put_error(0xC0000054, 1, 33);
        return result;
    }
    int32_t k = take_rec();
    if (k < 0) {
        exhausted(nores, 36);
        return -1;
    }
    Ustruct &l = U(k);
    uint32_t id = l.ownid;
    memset(&l.u, 0, sizeof l.u);
    l.type = LM_U_LOCK;
    l.ownid = id;
    l.u.lock.offset = offset;
    l.u.lock.end = end;
    l.u.lock.pid = OZKpid;
    l.u.lock.cpid = cpid;
    l.u.lock.treekey = treekey;
    l.u.lock.hndl = hndl;
    l.u.lock.type = type;
    push(lock_list(t), k);
    return 0;
}

int Filedata_unlock(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                    uint16_t hndl, uint16_t cpid, uint32_t treekey) {
    need_add();
    Held h;
    Target t;
    if (find_target(h, dev, ino, stream, &t) != 0) {
        Put_error(0x40000019, 1, 33);
        return -2;
    }
    uint64_t end = range_end(offset, length);
    Link head = lock_list(t);
    Link prev = head;
    for (int32_t k = rd(head); valid(k); k = U(k).next) {
        const Ustruct &l = U(k);
        if (l.u.lock.hndl == hndl && l.u.lock.treekey == treekey && l.u.lock.pid == OZKpid &&
            l.u.lock.cpid == cpid && l.u.lock.offset == offset && l.u.lock.end == end) {
            int type = l.u.lock.type;
            wr(prev, l.next);
            give_rec(k);
            if (type != 2) {
                for (int32_t j = rd(head); valid(j); j = U(j).next)
                    if (U(j).u.lock.pid == OZKpid && U(j).u.lock.offset == offset &&
                        U(j).u.lock.end == end)
                        return 1;
            }
            return 0;
        }
        prev = LINK(U(k), next);
    }
    Put_error(0x40000019, 1, 33);
    for (int32_t k = rd(head); valid(k); k = U(k).next)
        if (overlap(U(k).u.lock.offset, U(k).u.lock.end, offset, end))
            return -3;
    return -1;
}

int Filedata_checklock(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                       uint16_t hndl, uint16_t cpid, uint32_t treekey) {
    need_add();
    Held h;
    Target t;
    if (find_target(h, dev, ino, stream, &t) != 0) {
        Put_error(0x40000019, 1, 33);
        return -1;
    }
    uint64_t end = range_end(offset, length);
    for (int32_t k = rd(lock_list(t)); valid(k); k = U(k).next) {
        const Ustruct &l = U(k);
        if (l.u.lock.hndl == hndl && l.u.lock.treekey == treekey && l.u.lock.pid == OZKpid &&
            l.u.lock.cpid == cpid && l.u.lock.offset == offset && l.u.lock.end == end)
            return 0;
    }
    return -1;
}

int Filedata_getlocktype(uint64_t dev, uint64_t ino, int stream, uint64_t *offset, uint64_t *length,
                         int *type, uint16_t hndl, uint16_t cpid, uint32_t treekey) {
    need_add();
    Held h;
    Target t;
    if (find_target(h, dev, ino, stream, &t) != 0)
        return -1;
    for (int32_t k = rd(lock_list(t)); valid(k); k = U(k).next) {
        const Ustruct &l = U(k);
        if (l.u.lock.hndl == hndl && l.u.lock.treekey == treekey && l.u.lock.cpid == cpid &&
            l.u.lock.pid == OZKpid) {
            if (offset)
                *offset = l.u.lock.offset;
            if (length)
                *length = l.u.lock.end ? l.u.lock.end - l.u.lock.offset : 0;
            if (type)
                *type = l.u.lock.type;
            return 1;
        }
    }
    return 0;
}

int Filedata_getlock(uint64_t dev, uint64_t ino, int stream, uint64_t *offset, uint64_t *length,
                     uint16_t hndl, uint16_t cpid, uint32_t treekey) {
    return Filedata_getlocktype(dev, ino, stream, offset, length, nullptr, hndl, cpid, treekey);
}

int Filedata_access(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                    uint16_t hndl, int access, uint32_t treekey, uint16_t cpid, int owner_by_pid) {
    need_add();
    Held h;
    Target t;
    int r = find_target(h, dev, ino, stream, &t);
    if (r == -1) {
        Put_error(0xC0000034, 1, 33);
        return -2;
    }
    if (r == -2) {
        Put_error(0x40000019, 1, 33);
        return -2;
    }
    if (stream == -1 && U(t.file).u.file.streams == -1)
        return 0;
    uint64_t end = range_end(offset, length);
    bool ok = each_lock(t, [&](const Ustruct &l) {
        if (l.u.lock.pid == OZKpid &&
            (owner_by_pid ? (l.u.lock.treekey == treekey && l.u.lock.cpid == cpid)
                          : (l.u.lock.hndl == hndl && l.u.lock.treekey == treekey)))
            return true;
        if (l.u.lock.type != 2 && access != 2)
            return true;
        return !overlap(l.u.lock.offset, l.u.lock.end, offset, end);
    });
    if (!ok) {
        Put_error(0xC0000054, 1, 33);
        return -3;
    }
    return 0;
}

int Filedata_find(uint32_t id) {
    need_init();
    int32_t i = int32_t(id & FD_IDMASK);
    if (i >= nrecs())
        return 0;
    uint64_t ino = U(i).type == LM_U_OMODE ? U(i).u.omode.ino : U(i).u.stream.ino;
    Held h;
    h.take(bucket(ino));
    const Ustruct &r = U(i);
    return (r.type == LM_U_STREAM || r.type == LM_U_OMODE) && r.ownid == id ? 1 : 0;
}

int Filedata_oplock(int op, uint32_t enumid, uint64_t dev, uint64_t ino) {
    need_init();
    if (!use_oplocks())
        return 0;
    int closed = op == 1 ? 0 : -1;
    int32_t i = int32_t(enumid & FD_IDMASK);
    if (i >= nrecs())
        return -1;
    Held h;
    h.take(bucket(ino));
    Ustruct &o = U(i);
    if (o.type != LM_U_OMODE) {
        OZK_TRACE("omodep->type not LM_U_OMODE, assume file was closed\n");
        return closed;
    }
    if (o.u.omode.dev != dev || o.u.omode.ino != ino) {
        OZK_TRACE("omodep->u.omode.dev=%ld dev=%ld, omodep->u.omode.ino=%ld ino=%ld\n",
                  long(o.u.omode.dev), long(dev), long(o.u.omode.ino), long(ino));
        OZK_TRACE("omodep dev or ino don't match, assume file was closed\n");
        return closed;
    }
    int32_t s = o.u.omode.streamndx;
    if (!valid(s) || U(s).type != LM_U_STREAM)
        return -1;
    int32_t f = file_of(s);
    if (f < 0)
        return -1;
    h.take(bucket(U(f).u.file.ino));
    Ustruct &fi = U(f);
    if (op == 3)
        return int(fi.u.file.breaker);
    if (op != 1 && op != 2)
        return 0;
    if (op == 1) {
        drop_level2(o, fi);
        if (!((fi.u.file.oplock & 3) == 3 && fi.u.file.l2count > 0))
            fi.u.file.oplock &= ~3;
    } else {
        fi.u.file.oplock = uint8_t((fi.u.file.oplock & ~3) | 3);
        if (!(o.u.omode.l2 & 1)) {
            fi.u.file.l2count++;
            o.u.omode.l2 = 1;
        }
    }
    int pending = fi.u.file.oplock & 4 ? 1 : 0;
    fi.u.file.oplock &= ~4;
    return pending;
}

int Filedata_checkoplock(uint64_t dev, uint64_t ino, int stream, const struct stat *st, int *cell,
                         Filedata_breakfn brk) {
    need_init();
    (void)st;
    Held h;
    h.take(bucket(ino));
    int32_t s = find_stream(dev, ino, stream);
    if (s < 0)
        return 0;
    int32_t f = file_of(s);
    if (f < 0)
        return 0;
    h.take(bucket(U(f).u.file.ino));
    int dummy = 0;
    return oplock_check(s, f, brk, 0, cell ? cell : &dummy);
}

} // extern "C"
