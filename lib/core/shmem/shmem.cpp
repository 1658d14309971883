// The shared-memory segment: layout, creation, attach and the ShmemLock busy-bit locks.
#include "core/shmem.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "svr5/rwlock.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little,
              "segment words are little-endian and accessed in place");

extern "C" {
unsigned char *Scnts;
unsigned char *Procstat;
unsigned char *Acnts;
unsigned char *Clientinfo;
unsigned char *Clientname;
unsigned char *HashTable;
unsigned char *Ustructs;
unsigned char *Serversession;
unsigned char *Clientsession;
unsigned char *End_of_Shared_Memory;
int shared_memory_attached;
uint32_t Bogus_audbitmap;
}

namespace {

int created;     // Shmem_create has run in this process
int attached;    // the segment is attached here
int shmid = -1;  // segment this process created or attached (for Shmem_destroy)
bool prev_valid; // the kept header pointer was complete when attached

// Lock owner: the thread id, cached per thread and reset in a forked child.
thread_local uint32_t my_tid;
std::atomic<bool> atfork_set{false};

void reset_tid() {
    my_tid = 0;
}

uint32_t me() {
    if (my_tid == 0) {
        my_tid = uint32_t(gettid());
        bool f = false;
        if (atfork_set.compare_exchange_strong(f, true))
            pthread_atfork(nullptr, nullptr, reset_tid);
    }
    return my_tid;
}

template <typename T> std::atomic_ref<T> at(T &v) {
    return std::atomic_ref<T>(v);
}

uint32_t hdr(uint32_t off) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(Scnts + off))
        .load(std::memory_order_relaxed);
}

// The holder word is the lock: 0 free, else the holder's thread id, with kWaiters set while
// some thread sleeps on it. Thread ids stay below 2^22, so the top bits are free.
constexpr uint32_t kWaiters = 0x80000000u;
constexpr uint32_t kOwnerMask = 0x3FFFFFFFu;

// Sleeps in the kernel while *word holds val, at most ms milliseconds (the segment is shared
// between processes: no private futex). False when the time ran out. With debugsignal yes,
// SIGUSR1 is let through while sleeping.
bool word_wait(uint32_t *word, uint32_t val, uint32_t ms) {
    struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    sigset_t usr1, old;
    bool sig = Ini_yes_value(INI_DEBUGSIGNAL);
    if (sig) {
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &usr1, &old);
    }
    long r = syscall(SYS_futex, word, FUTEX_WAIT, val, &ts, nullptr, 0);
    int e = errno;
    if (sig)
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return !(r != 0 && e == ETIMEDOUT);
}

void word_wake(uint32_t *word, int n) {
    syscall(SYS_futex, word, FUTEX_WAKE, n, nullptr, nullptr, 0);
}

// True when /proc shows this process's own pid namespace (so its entries name our ids).
bool proc_is_ours() {
    char buf[32];
    ssize_t n = readlink("/proc/self", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    return atol(buf) == long(getpid());
}

// False when no process or thread with this id runs any more. A killed process stays a zombie
// until its parent reaps it, and signal 0 still reaches a zombie, so /proc tells.
bool running(uint32_t tid) {
    if (tid == 0)
        return false;
    if (kill(pid_t(tid), 0) != 0 && errno == ESRCH)
        return false;
    if (!proc_is_ours())
        return true;
    char path[40], buf[256];
    snprintf(path, sizeof path, "/proc/%u/stat", tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true; // gone meanwhile: the next wait's signal 0 tells
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return true;
    buf[n] = '\0';
    const char *rp = strrchr(buf, ')');
    return !(rp && rp[1] == ' ' && (rp[2] == 'Z' || rp[2] == 'X'));
}

const char *now_text() {
    static thread_local char buf[32];
    time_t t = time(nullptr);
    ctime_r(&t, buf);
    return buf;
}

struct Waits {
    uint32_t napms, loops;
    Waits() {
        napms = Scnts ? hdr(SC_LOCKNAPMS) : 1;
        loops = Scnts ? hdr(SC_LOCKLOOPS) : 0;
        if (napms == 0)
            napms = 1;
    }
};

// The holder word is now ours: busy bit and counters follow it.
void got_word(ShmemLock *l) {
    at(l->busy).store(1, std::memory_order_relaxed);
}

// Waits for the holder word (contended path). A waiter sleeps on the word until the holder
// releases it, one nap at most; after a nap that ran out it looks whether the holder still
// runs and takes a dead holder's word over at once. The loop count still bounds how long a
// live holder is waited for before it is examined and reported.
void grab_slow(ShmemLock *l, uint32_t self, uint32_t v) {
    auto h = at(l->holder);
    Waits w;
    uint32_t tries = w.loops;
    uint32_t cnt0 = at(l->lockcnt).load(std::memory_order_relaxed);
    uint32_t want = self; // after a sleep, taken with kWaiters so its release wakes the next
    for (;;) {
        if (v == 0) {
            if (h.compare_exchange_weak(v, want, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
                got_word(l);
                return;
            }
            continue;
        }
        uint32_t owner = v & kOwnerMask;
        if (owner == self) {
            // Left over by this very thread (a task of it that never unlocked): take it back.
            OZK_TRACE_TRY("My pid <%ld> owns the lock\n", long(self));
            OZK_TRACE_TRY("Clearing the busy bit!\n");
            at(l->state).store(SHLOCK_FREE, std::memory_order_relaxed);
            got_word(l);
            return;
        }
        if (!(v & kWaiters)) {
            if (!h.compare_exchange_weak(v, v | kWaiters, std::memory_order_relaxed,
                                         std::memory_order_relaxed))
                continue;
            v |= kWaiters;
        }
        want = self | kWaiters;
        at(l->napcnt).fetch_add(1, std::memory_order_relaxed);
        if (!word_wait(&l->holder, v, w.napms)) {
            if (!running(owner)) {
                if (h.compare_exchange_strong(v, want, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                    int prev = Debug_chgstate(1);
                    OZK_TRACE_TRY("grablock: owner pid %ld is gone\n", long(owner));
                    OZK_TRACE_TRY("%s", now_text());
                    OZK_TRACE_TRY("process not running!\n");
                    Debug_chgstate(prev);
                    at(l->state).store(SHLOCK_FREE, std::memory_order_relaxed);
                    got_word(l);
                    return;
                }
                continue;
            }
            if (tries > 0)
                tries--;
            if (tries == 0) {
                uint32_t cnt = at(l->lockcnt).load(std::memory_order_relaxed);
                if (cnt == cnt0) {
                    int prev = Debug_chgstate(1);
                    OZK_TRACE_TRY("grablock: loop timer expired\n");
                    OZK_TRACE_TRY("%s", now_text());
                    OZK_TRACE_TRY("\towner pid is %ld\n", long(owner));
                    OZK_TRACE_TRY("\tlockcnt is %u\n", cnt);
                    OZK_TRACE_TRY("Process still there\n");
                    Debug_chgstate(prev);
                }
                cnt0 = cnt; // others made progress, or the holder was reported: count again
                tries = w.loops;
            }
        }
        v = h.load(std::memory_order_relaxed);
    }
}

void grab(ShmemLock *l) {
    uint32_t self = me();
    uint32_t v = 0;
    if (at(l->holder).compare_exchange_strong(v, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        got_word(l);
        return;
    }
    grab_slow(l, self, v);
}

// grab with a bound: false when the word was not had within ms milliseconds. A dead holder is
// taken over as in grab_slow.
bool grab_until(ShmemLock *l, uint32_t ms) {
    uint32_t self = me();
    auto h = at(l->holder);
    uint32_t v = 0;
    if (h.compare_exchange_strong(v, self, std::memory_order_acquire, std::memory_order_relaxed)) {
        got_word(l);
        return true;
    }
    Waits w;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    uint32_t want = self;
    for (;;) {
        if (v == 0) {
            if (h.compare_exchange_weak(v, want, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
                got_word(l);
                return true;
            }
            continue;
        }
        uint32_t owner = v & kOwnerMask;
        if (owner == self) {
            at(l->state).store(SHLOCK_FREE, std::memory_order_relaxed);
            got_word(l);
            return true;
        }
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        long long spent = (t.tv_sec - t0.tv_sec) * 1000LL + (t.tv_nsec - t0.tv_nsec) / 1000000;
        if (spent >= (long long)ms)
            return false;
        if (!(v & kWaiters)) {
            if (!h.compare_exchange_weak(v, v | kWaiters, std::memory_order_relaxed,
                                         std::memory_order_relaxed))
                continue;
            v |= kWaiters;
        }
        want = self | kWaiters;
        at(l->napcnt).fetch_add(1, std::memory_order_relaxed);
        uint32_t nap = std::min<uint32_t>(w.napms, uint32_t(ms - spent));
        if (!word_wait(&l->holder, v, nap ? nap : 1) && !running(owner)) {
            if (h.compare_exchange_strong(v, want, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
                int prev = Debug_chgstate(1);
                OZK_TRACE_TRY("grablock: owner pid %ld is gone\n", long(owner));
                Debug_chgstate(prev);
                at(l->state).store(SHLOCK_FREE, std::memory_order_relaxed);
                got_word(l);
                return true;
            }
            continue;
        }
        v = h.load(std::memory_order_relaxed);
    }
}

void release_word(ShmemLock *l) {
    at(l->busy).store(0, std::memory_order_relaxed);
    if (at(l->holder).exchange(0, std::memory_order_release) & kWaiters)
        word_wake(&l->holder, 1);
}

// An exclusive taker holds the word and waits for the shared holders to leave; the last one
// to leave wakes it (rbusy tells that it waits). Shared holders are counted, not recorded, so
// one that died is found only after the loop count, and its count is then cleared.
void wait_readers(ShmemLock *l) {
    auto rc = at(l->readcnt);
    if (rc.load(std::memory_order_seq_cst) == 0)
        return;
    Waits w;
    at(l->rholder).store(me(), std::memory_order_relaxed);
    at(l->rbusy).store(1, std::memory_order_seq_cst);
    uint32_t tries = w.loops;
    for (;;) {
        int32_t n = rc.load(std::memory_order_seq_cst);
        if (n == 0)
            break;
        if (tries == 0) {
            int prev = Debug_chgstate(1);
            OZK_TRACE_TRY("lock: readcnt is %d\n", n);
            OZK_TRACE_TRY("%s", now_text());
            OZK_TRACE_TRY("Clearing and continuing\n");
            Debug_chgstate(prev);
            rc.store(0, std::memory_order_relaxed);
            break;
        }
        if (!word_wait(reinterpret_cast<uint32_t *>(&l->readcnt), uint32_t(n), w.napms))
            tries--;
    }
    at(l->rbusy).store(0, std::memory_order_relaxed);
    at(l->rholder).store(0, std::memory_order_relaxed);
}

void leave_shared(ShmemLock *l) {
    int32_t n = at(l->readcnt).fetch_sub(1, std::memory_order_seq_cst) - 1;
    if (n < 0) {
        int prev = Debug_chgstate(1);
        OZK_TRACE_TRY("readcnt is %d!, setting to 0\n", n);
        OZK_TRACE_TRY("%s", now_text());
        Debug_chgstate(prev);
        at(l->readcnt).fetch_add(-n, std::memory_order_relaxed);
        n = 0;
    }
    if (n != 0)
        return;
    // Only a shared state becomes free: an exclusive taker may already have set its own.
    uint32_t st = SHLOCK_SHARED;
    at(l->state).compare_exchange_strong(st, SHLOCK_FREE, std::memory_order_relaxed);
    if (at(l->rbusy).load(std::memory_order_seq_cst))
        word_wake(reinterpret_cast<uint32_t *>(&l->readcnt), INT32_MAX);
}

uid_t owner_uid() {
    struct passwd *pw = getpwnam("lanman");
    return pw ? pw->pw_uid : geteuid();
}

gid_t owner_gid() {
    struct group *gr = getgrnam("sys");
    return gr ? gr->gr_gid : getegid();
}

void set_owner_mode(int id) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return;
    ds.shm_perm.uid = owner_uid();
    ds.shm_perm.gid = owner_gid();
    ds.shm_perm.mode = 0660;
    if (shmctl(id, IPC_SET, &ds) != 0) {
        ds.shm_perm.uid = geteuid();
        ds.shm_perm.gid = getegid();
        shmctl(id, IPC_SET, &ds);
    }
}

[[noreturn]] void die() {
    Debug_flush();
    abort();
}

// The last bytes of the segment, past every area, carry the stamp of the installation that
// made it: the root directory's device and inode, which ftok folds into a few bits of the key.
constexpr size_t kStampSize = 64;
constexpr char kStampMagic[8] = {'O', 'Z', 'K', 'R', 'O', 'O', 'T', '1'};

bool root_id(uint64_t *dev, uint64_t *ino) {
    struct stat st;
    if (stat(getozkpath(), &st) != 0)
        return false;
    *dev = uint64_t(st.st_dev);
    *ino = uint64_t(st.st_ino);
    return true;
}

void put_stamp(unsigned char *seg, size_t size) {
    unsigned char *p = seg + size - kStampSize;
    uint64_t dev = 0, ino = 0;
    root_id(&dev, &ino);
    memcpy(p, kStampMagic, 8);
    memcpy(p + 8, &dev, 8);
    memcpy(p + 16, &ino, 8);
}

// True when the segment carries this installation's stamp.
bool stamped_ours(int id, size_t size) {
    uint64_t dev, ino;
    if (size < kStampSize || !root_id(&dev, &ino))
        return false;
    void *addr = shmat(id, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void *>(-1))
        return false;
    const unsigned char *p = static_cast<const unsigned char *>(addr) + size - kStampSize;
    uint64_t d, i;
    memcpy(&d, p + 8, 8);
    memcpy(&i, p + 16, 8);
    bool ours = memcmp(p, kStampMagic, 8) == 0 && d == dev && i == ino;
    shmdt(addr);
    return ours;
}

// Makes the segment exclusively and returns its id, or -1. An old segment with the key is
// replaced only when this installation made it and no process has it attached: a key shared
// with another installation (ftok keys collide) or a segment in use is never removed.
int make_segment(size_t size) {
    key_t key = key_t(Shmem_key());
    for (int failures = 0;;) {
        int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0660);
        if (id >= 0)
            return id;
        if (errno == EEXIST || errno == EINVAL) {
            int old = shmget(key, 0, 0);
            struct shmid_ds ds;
            if (old < 0 || shmctl(old, IPC_STAT, &ds) != 0) {
                OZK_TRACE_TRY("shmctl failed errno=%d\n", errno);
                die();
            }
            if (ds.shm_perm.uid != owner_uid()) {
                OZK_TRACE_TRY("Not our shared memory, can't resize\n");
                die();
            }
            bool ours = stamped_ours(old, size_t(ds.shm_segsz));
            if (!ours || ds.shm_nattch != 0) {
                char msg[200];
                snprintf(msg, sizeof msg,
                         "Shmem_create: key 0x%08x is held by %s (creator pid %d, %lu "
                         "attached); not removed\n",
                         unsigned(key),
                         ours ? "a segment of this installation in use"
                              : "the segment of another installation",
                         int(ds.shm_cpid), (unsigned long)ds.shm_nattch);
                OZK_TRACE_TRY("%s", msg);
                fputs(msg, stderr);
                return -1;
            }
            if (shmctl(old, IPC_RMID, nullptr) != 0) {
                OZK_TRACE_TRY("shmctl( RMID ) errno %d\n", errno);
                die();
            }
            id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0660);
            if (id < 0) {
                OZK_TRACE_TRY("shmget errno %d\n", errno);
                die();
            }
            return id;
        }
        if (++failures >= 5) {
            OZK_TRACE_TRY("doesn't EEXIST\n");
            die();
        }
        sleep(1);
    }
}

void make_lockfile() {
    int fd = rw_openfile();
    if (fd < 0)
        return;
    if (fchown(fd, owner_uid(), owner_gid()) != 0) {
        // Not root: the file stays ours.
    }
    fchmod(fd, 0660);
    close(fd);
}

// The word is held: the lock becomes shared (the word released again) or exclusive.
void held(ShmemLock *l, int mode) {
    // Counted while the word is held, so a plain increment is exact.
    at(l->lockcnt)
        .store(at(l->lockcnt).load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (mode == SHLOCK_SHARED) {
        at(l->readcnt).fetch_add(1, std::memory_order_seq_cst);
        at(l->state).store(SHLOCK_SHARED, std::memory_order_relaxed);
        release_word(l);
    } else {
        wait_readers(l);
        at(l->state).store(SHLOCK_EXCL, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" {

int set_lock(uint16_t *word) {
    return (std::atomic_ref<uint16_t>(*word).fetch_or(1, std::memory_order_acquire) & 1) ? 1 : 0;
}

int Shmem_key(void) {
    return int(ftok(getozkpath(), 'L'));
}

long long Shmem_size(int MaxVCs, int NumCIStructs, int NumHashTables, int NumUStructs,
                     int NumSERVER_SESSION, int NumCLIENT_SESSION, int slots) {
    if (MaxVCs < 0 || NumCIStructs < 0 || NumHashTables < 0 || NumUStructs < 0 ||
        NumSERVER_SESSION < 0 || NumCLIENT_SESSION < 0 || slots < 0)
        return -1;
    // Every product stays far below 2^63: counts are ints, record sizes small.
    long long off = 0;
    auto area = [&](unsigned char **p, long long bytes) {
        *p = reinterpret_cast<unsigned char *>(uintptr_t(off));
        off += bytes;
    };
    area(&Scnts, SCNTS_SIZE);
    area(&Procstat, (long long)PROCSTAT_SIZE * slots);
    area(&Acnts, ACNTS_SIZE);
    area(&Clientinfo, (long long)CLIENTINFO_SIZE * NumCIStructs);
    area(&Clientname, (long long)CLIENTNAME_SIZE * ((long long)MaxVCs + 1));
    area(&HashTable, (long long)HASHBUCKET_SIZE * NumHashTables + 4);
    area(&Ustructs, (long long)USTRUCT_SIZE * NumUStructs);
    area(&Serversession, (long long)SERVERSESSION_SIZE * NumSERVER_SESSION);
    area(&Clientsession, (long long)CLIENTSESSION_SIZE * NumCLIENT_SESSION);
    End_of_Shared_Memory = reinterpret_cast<unsigned char *>(uintptr_t(off));
    Scnts = nullptr;
    return off;
}

unsigned char *Shmem_initptrs(unsigned char *header) {
    unsigned char *p = header;
    Scnts = p;
    p += SCNTS_SIZE;
    Procstat = p;
    p += size_t(PROCSTAT_SIZE) * shm_get32(header + SC_NUMPROCSLOTS);
    Acnts = p;
    p += ACNTS_SIZE;
    Clientinfo = p;
    p += size_t(CLIENTINFO_SIZE) * shm_get32(header + SC_NUMCISTRUCTS);
    Clientname = p;
    p += size_t(CLIENTNAME_SIZE) * shm_get32(header + SC_NUMCLIENTNAMES);
    HashTable = p;
    p += size_t(HASHBUCKET_SIZE) * shm_get32(header + SC_NUMHASHTABLES) + 4;
    Ustructs = p;
    p += size_t(USTRUCT_SIZE) * shm_get32(header + SC_NUMUSTRUCTS);
    Serversession = p;
    p += size_t(SERVERSESSION_SIZE) * shm_get32(header + SC_NUMSERVERSESSION);
    Clientsession = p;
    p += size_t(CLIENTSESSION_SIZE) * shm_get32(header + SC_NUMCLIENTSESSION);
    End_of_Shared_Memory = p;
    rw_setbase(header + SC_RWLOCK_ACCOUNTS);
    (void)me();
    return p;
}

int Shmem_create(int MaxVCs, int MaxClients, int NumCIStructs, int NumHashTables, int NumUStructs,
                 int NumSERVER_SESSION, int NumCLIENT_SESSION, int LockNapInMSec,
                 int MaxLockNapTimeInSeconds, int MinVCsPerProc, int MaxVCsPerProc) {
    if (created)
        return 0;
    if (LockNapInMSec < 1 || MaxVCsPerProc < 1 || NumUStructs > 32767 || MaxClients < 0 ||
        MaxLockNapTimeInSeconds < 0 || MinVCsPerProc < 0 || MaxVCs < 0) {
        OZK_TRACE_TRY("Shmem_create: bad parameters (nap %d, vcs/proc %d, ustructs %d)\n",
                      LockNapInMSec, MaxVCsPerProc, NumUStructs);
        return -1;
    }
    long long maxvcs = MaxVCs;
    if (maxvcs <= MaxClients)
        maxvcs = 2LL * MaxClients + 10;
    long long slots = (maxvcs + MaxVCsPerProc - 1) / MaxVCsPerProc + 1;
    if (maxvcs > INT32_MAX - 1 || slots > INT32_MAX)
        return -1;
    long long bytes = Shmem_size(int(maxvcs), NumCIStructs, NumHashTables, NumUStructs,
                                 NumSERVER_SESSION, NumCLIENT_SESSION, int(slots));
    if (bytes < 0 || bytes > 0x7FFFFFFFLL - 4096 - (long long)kStampSize) {
        OZK_TRACE_TRY("Shmem_create: size %lld out of range\n", bytes);
        return -1;
    }
    size_t size = size_t((bytes + kStampSize + 4095) / 4096 * 4096);
    int id = make_segment(size);
    if (id < 0)
        return -1;
    set_owner_mode(id);
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        int e = errno;
        shmctl(id, IPC_RMID, nullptr);
        OZK_TRACE_TRY("shmat() errno %d\n", e);
        die();
    }
    auto *h = static_cast<unsigned char *>(addr);
    memset(h, 0, size);
    put_stamp(h, size);
    uint32_t loops = uint32_t((long long)MaxLockNapTimeInSeconds * 1000 / LockNapInMSec);
    long long perproc = maxvcs / (slots - 1 > 0 ? slots - 1 : 1) + 1;
    if (perproc < MinVCsPerProc)
        perproc = MinVCsPerProc;
    shm_put32(h + SC_NUMCISTRUCTS, uint32_t(NumCIStructs));
    shm_put32(h + SC_NUMCLIENTNAMES, uint32_t(maxvcs + 1));
    shm_put32(h + SC_NUMUSTRUCTS, uint32_t(NumUStructs));
    shm_put32(h + SC_NUMHASHTABLES, uint32_t(NumHashTables));
    shm_put32(h + SC_NUMPROCSLOTS, uint32_t(slots));
    shm_put32(h + SC_NUMCLIENTSESSION, uint32_t(NumCLIENT_SESSION));
    shm_put32(h + SC_NUMSERVERSESSION, uint32_t(NumSERVER_SESSION));
    shm_put32(h + SC_LOCKNAPMS, uint32_t(LockNapInMSec));
    shm_put32(h + SC_LOCKLOOPS, loops);
    shm_put32(h + SC_MAXVCSPERPROC, uint32_t(MaxVCsPerProc));
    shm_put32(h + SC_MINVCSPERPROC, uint32_t(MinVCsPerProc));
    shm_put32(h + SC_MAXVCS, uint32_t(maxvcs));
    shm_put32(h + SC_MAXCLIENTS, uint32_t(MaxClients));
    shm_put32(h + SC_VCSPERPROC, uint32_t(perproc));
    shm_put32(h + SC_ACLMODCOUNT, 0);
    shm_put32(h + SC_USRMODCOUNT, 0);
    shm_put32(h + SC_GRPMODCOUNT, 1);
    shm_put32(h + SC_PRINTCHANGE, 1);
    for (uint32_t off = SC_SYSLOG_MAXSIZE; off <= SC_APPLOG_MAXSIZE; off += 8) {
        shm_put32(h + off, 524288);
        shm_put32(h + off + 4, 604800);
    }
    shm_put32(h + SC_ERRORALERT, 5);
    Shmem_initptrs(h);
    uint32_t now = uint32_t(time(nullptr));
    shm_put32(Acnts + 12, now);
    shm_put32(Acnts + 16, now);
    shm_put32(Acnts + 20, now);
    for (int b = 0; b < NumHashTables; b++) {
        unsigned char *bk = HashTable + size_t(b) * HASHBUCKET_SIZE;
        shm_put32(bk, uint32_t(-1));
        shm_put32(bk + 4, uint32_t(-1));
        Shmem_lockinit(reinterpret_cast<ShmemLock *>(bk + 8));
    }
    for (int k = 0; k < NumUStructs; k++) {
        unsigned char *u = Ustructs + size_t(k) * USTRUCT_SIZE;
        shm_put32(u, uint32_t(k - 1));
        shm_put32(u + 4, uint32_t(-1)); // free
        shm_put32(u + 8, uint32_t(k));
    }
    shm_put32(h + SC_USTRUCT_HEAD, uint32_t(NumUStructs - 1));
    shm_put32(h + SC_USTRUCT_TAIL, 0);
    for (uint32_t off :
         {SC_CLIENTINFO_LOCK, SC_USTRUCT_LOCK, SC_SERVERSESSION_LOCK, SC_CLIENTSESSION_LOCK})
        Shmem_lockinit(reinterpret_cast<ShmemLock *>(h + off));
    for (int k = 0; k < NumCLIENT_SESSION; k++)
        Shmem_lockinit(reinterpret_cast<ShmemLock *>(
            Clientsession + size_t(k) * CLIENTSESSION_SIZE + CLIENTSESSION_LOCK));
    // The reader/writer slots stay zeroed: the locks are bytes of the lock file.
    make_lockfile();
    shm_put32(h + SC_CLOCK, now);
    shm_put32(h + SC_STATSTIME, now);
    at(*reinterpret_cast<uint32_t *>(h + SC_CTIME)).store(now, std::memory_order_release);
    if (shmdt(addr) != 0) {
        int e = errno;
        shmctl(id, IPC_RMID, nullptr);
        OZK_TRACE_TRY("shmdt( 0x%p ) errno %d\n", addr, e);
        die();
    }
    created = 1;
    shmid = id;
    return 0;
}

int Shmem_attach(void) {
    if (attached)
        return 0;
    int id = shmget(key_t(Shmem_key()), 0, 0);
    if (id < 0)
        return -1;
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1))
        return -1;
    auto *h = static_cast<unsigned char *>(addr);
    uint32_t t0 = at(*reinterpret_cast<uint32_t *>(h + SC_CTIME)).load(std::memory_order_acquire);
    if (t0 == 0) {
        shmdt(addr);
        if (!prev_valid) {
            Scnts = Procstat = Acnts = Clientinfo = Clientname = HashTable = Ustructs = nullptr;
            Serversession = Clientsession = End_of_Shared_Memory = nullptr;
        }
        return -1;
    }
    // A creation time ahead of the clock follows a backward clock step; the segment is complete.
    if (t0 > uint32_t(time(nullptr)))
        OZK_TRACE("Shmem_attach: segment created %u, after now\n", t0);
    Shmem_initptrs(h);
    prev_valid = true;
    attached = 1;
    shared_memory_attached = 1;
    shmid = id;
    return 0;
}

void Shmem_detach(void) {
    if (!attached)
        return;
    shmdt(Scnts);
    attached = 0;
    shared_memory_attached = 0;
    // No area pointer may keep naming the unmapped segment.
    Scnts = Procstat = Acnts = Clientinfo = Clientname = HashTable = Ustructs = nullptr;
    Serversession = Clientsession = End_of_Shared_Memory = nullptr;
}

int Shmem_stamped(int id) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    void *addr = shmat(id, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void *>(-1))
        return -1;
    shmdt(addr);
    return stamped_ours(id, size_t(ds.shm_segsz)) ? 1 : 0;
}

void Shmem_destroy(void) {
    if (shmid < 0)
        return;
    shmctl(shmid, IPC_RMID, nullptr);
    shmid = -1;
    created = 0;
}

void Shmem_setglob(unsigned char **acnts, unsigned char **ustructs, unsigned char **hashtable,
                   unsigned char **clientname, unsigned char **clientinfo, unsigned char **procstat,
                   unsigned char **scnts, unsigned char **serversession,
                   unsigned char **clientsession, unsigned char **end, uint32_t **bogus_audbitmap) {
    auto put = [](unsigned char **out, unsigned char *&mine) {
        if (out && out != &mine)
            *out = mine;
    };
    put(acnts, Acnts);
    put(ustructs, Ustructs);
    put(hashtable, HashTable);
    put(clientname, Clientname);
    put(clientinfo, Clientinfo);
    put(procstat, Procstat);
    put(scnts, Scnts);
    put(serversession, Serversession);
    put(clientsession, Clientsession);
    put(end, End_of_Shared_Memory);
    if (bogus_audbitmap)
        *bogus_audbitmap = &Bogus_audbitmap;
}

void Shmem_lockinit(struct ShmemLock *l) {
    // The holder word is the lock itself, so it starts at 0 (free), not at the caller's id.
    at(l->busy).store(0, std::memory_order_relaxed);
    l->marker = 'L';
    at(l->holder).store(0, std::memory_order_relaxed);
    at(l->readcnt).store(0, std::memory_order_relaxed);
    at(l->rbusy).store(0, std::memory_order_relaxed);
    at(l->rholder).store(0, std::memory_order_relaxed);
    at(l->lockcnt).store(0, std::memory_order_relaxed);
    at(l->napcnt).store(0, std::memory_order_relaxed);
    at(l->state).store(SHLOCK_FREE, std::memory_order_release);
}

void Shmem_lock(struct ShmemLock *l, int mode) {
    grab(l);
    held(l, mode);
}

int Shmem_timedlock(struct ShmemLock *l, int mode, uint32_t ms) {
    if (!grab_until(l, ms))
        return -1;
    held(l, mode);
    return 0;
}

void Shmem_unlock(struct ShmemLock *l) {
    // While the state is exclusive no shared holder can have entered (each needs the word).
    uint32_t st = at(l->state).load(std::memory_order_relaxed);
    if (st == SHLOCK_EXCL && at(l->holder).load(std::memory_order_relaxed) != 0) {
        at(l->state).store(SHLOCK_FREE, std::memory_order_relaxed);
        release_word(l);
    } else if (at(l->readcnt).load(std::memory_order_relaxed) != 0 || st == SHLOCK_SHARED) {
        leave_shared(l);
    }
}

struct ShmemLock *Shmem_hdrlock(uint32_t offset) {
    return reinterpret_cast<ShmemLock *>(Scnts + offset);
}

uint32_t Shmem_bump(uint32_t offset, int32_t delta) {
    auto a = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(Scnts + offset));
    return a.fetch_add(uint32_t(delta), std::memory_order_relaxed) + uint32_t(delta);
}

} // extern "C"
