// The shared-memory segment: layout and header words, ownership, attach from another process,
// and ShmemLock across processes with dead holders. Each test removes its segment.
#include "core/shmem.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "svr5/rwlock.h"
#include "testsupport/support.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ftok as the C library computes it, or one key for every root while a test forces it: two
// installations whose keys collide.
key_t forced_key = -1;
extern "C" key_t ftok(const char *path, int proj) {
    if (forced_key != -1)
        return forced_key;
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    return key_t(uint32_t(st.st_ino & 0xFFFF) | uint32_t((st.st_dev & 0xFF) << 16) |
                 (uint32_t(proj & 0xFF) << 24));
}

namespace {

uint32_t W(uint32_t off) {
    return shm_get32(Scnts + off);
}

// The trace goes to files under the root, so tests can look for its lines.
void trace_to_root() {
    Ini_kadd(INI_DEBUG, "yes");
    Ini_kadd(INI_DEBUGDIR, ozktest::root().c_str());
    Debug_chgstate(-1);
}

bool trace_has(const std::string &text) {
    for (auto &e : std::filesystem::directory_iterator(ozktest::root()))
        if (e.path().filename().string().rfind("Debug-", 0) == 0 &&
            ozktest::read_file(e.path()).find(text) != std::string::npos)
            return true;
    return false;
}

std::string run(const std::string &cmd) {
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        out += buf;
    pclose(f);
    return out;
}

class Shmem : public ::testing::Test {
protected:
    void TearDown() override {
        Shmem_detach();
        Shmem_destroy();
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    // MaxVCs 100, MaxClients 100 ... MaxVCsPerProc 30; by default waits of 1 ms, 1 s of them.
    void create(int ustructs = 50, int napms = 1, int napsecs = 1) {
        ASSERT_EQ(Shmem_create(100, 100, 20, 16, ustructs, 6, 5, napms, napsecs, 2, 30), 0);
    }
};

TEST_F(Shmem, CreateLaysOutTheHeaderAndAreas) {
    time_t t0 = time(nullptr);
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    EXPECT_EQ(shared_memory_attached, 1);
    EXPECT_GE(W(SC_CTIME), uint32_t(t0));
    EXPECT_EQ(W(SC_CTIME), W(SC_STATSTIME));
    EXPECT_EQ(W(SC_CTIME), W(SC_CLOCK));
    const std::pair<uint32_t, uint32_t> words[] = {
        {SC_NUMCISTRUCTS, 20},       {SC_NUMCLIENTNAMES, 211},
        {SC_NUMUSTRUCTS, 50},        {SC_NUMHASHTABLES, 16},
        {SC_NUMPROCSLOTS, 8},        {SC_NUMCLIENTSESSION, 5},
        {SC_NUMSERVERSESSION, 6},    {SC_LOCKNAPMS, 1},
        {SC_LOCKLOOPS, 1000},        {SC_MAXVCSPERPROC, 30},
        {SC_MINVCSPERPROC, 2},       {SC_MAXVCS, 210},
        {SC_MAXCLIENTS, 100},        {SC_VCSPERPROC, 31},
        {SC_ACLMODCOUNT, 0},         {SC_USRMODCOUNT, 0},
        {SC_GRPMODCOUNT, 1},         {SC_PRINTCHANGE, 1},
        {SC_SYSLOG_MAXSIZE, 524288}, {SC_SYSLOG_RETENTION, 604800},
        {SC_SECLOG_MAXSIZE, 524288}, {SC_SECLOG_RETENTION, 604800},
        {SC_APPLOG_MAXSIZE, 524288}, {SC_APPLOG_RETENTION, 604800},
        {SC_ERRORALERT, 5},          {SC_USTRUCT_HEAD, 49},
        {SC_USTRUCT_TAIL, 0},
    };
    for (auto [off, v] : words)
        EXPECT_EQ(W(off), v) << "offset " << off;
    for (uint32_t off :
         {SC_CLIENTINFO_LOCK, SC_USTRUCT_LOCK, SC_SERVERSESSION_LOCK, SC_CLIENTSESSION_LOCK}) {
        EXPECT_EQ(Scnts[off + 2], 'L');
        EXPECT_EQ(W(off + 28), uint32_t(SHLOCK_FREE));
    }
    for (uint32_t off = SC_RWLOCK_ACCOUNTS; off < SC_RWLOCK_SPARE + 64; off++)
        EXPECT_EQ(Scnts[off], 0) << off; // the slots stay zeroed
    // Areas follow each other.
    size_t o = SCNTS_SIZE;
    EXPECT_EQ(size_t(Procstat - Scnts), o);
    o += 452 * 8;
    EXPECT_EQ(size_t(Acnts - Scnts), o);
    o += 24;
    EXPECT_EQ(size_t(Clientinfo - Scnts), o);
    o += 200 * 20;
    EXPECT_EQ(size_t(Clientname - Scnts), o);
    o += 24 * 211;
    EXPECT_EQ(size_t(HashTable - Scnts), o);
    o += 40 * 16 + 4;
    EXPECT_EQ(size_t(Ustructs - Scnts), o);
    o += 64 * 50;
    EXPECT_EQ(size_t(Serversession - Scnts), o);
    o += 104 * 6;
    EXPECT_EQ(size_t(Clientsession - Scnts), o);
    o += 212 * 5;
    EXPECT_EQ(size_t(End_of_Shared_Memory - Scnts), o);
    EXPECT_EQ(shm_get32(Acnts + 12), W(SC_CTIME));
    EXPECT_EQ(int32_t(shm_get32(HashTable)), -1);
    EXPECT_EQ(int32_t(shm_get32(HashTable + 4)), -1);
    EXPECT_EQ(HashTable[8 + 2], 'L');
    EXPECT_EQ(int32_t(shm_get32(Ustructs)), -1);     // record 0 ends the list
    EXPECT_EQ(shm_get32(Ustructs + 64 * 7), 6u);     // record 7 links to 6
    EXPECT_EQ(shm_get32(Ustructs + 64 * 7 + 8), 7u); // its own id
    EXPECT_EQ(Clientsession[212 * 4 + 128 + 2], 'L');
    // The segment: a multiple of 4096, mode 0660, owner lanman (else us), group sys.
    int id = shmget(key_t(Shmem_key()), 0, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz % 4096, 0u);
    EXPECT_GE(ds.shm_segsz, o);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    struct passwd *pw = getpwnam("lanman");
    struct group *gr = getgrnam("sys");
    if (ozktest::is_root() && pw && gr) {
        EXPECT_EQ(ds.shm_perm.uid, pw->pw_uid);
        EXPECT_EQ(ds.shm_perm.gid, gr->gr_gid);
        std::string out = run("ipcs -m -i " + std::to_string(id) + " 2>/dev/null");
        if (!out.empty()) {
            EXPECT_NE(out.find("uid=" + std::to_string(pw->pw_uid)), std::string::npos) << out;
            EXPECT_NE(out.find("mode=0660"), std::string::npos) << out;
        }
        struct stat st;
        ASSERT_EQ(stat(ozktest::root_path(RW_LOCKFILE).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, pw->pw_uid);
        EXPECT_EQ(st.st_gid, gr->gr_gid);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
    EXPECT_EQ(Shmem_create(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 0); // second call: nothing
    Shmem_destroy();
    EXPECT_LT(shmget(key_t(Shmem_key()), 0, 0), 0);
}

TEST_F(Shmem, RefusedParameters) {
    EXPECT_EQ(Shmem_create(100, 100, 20, 16, 50, 6, 5, 0, 1, 2, 30), -1);
    EXPECT_EQ(Shmem_create(100, 100, 20, 16, 50, 6, 5, 1, 1, 2, 0), -1);
    EXPECT_EQ(Shmem_create(100, 100, 20, 16, 32768, 6, 5, 1, 1, 2, 30), -1);
    EXPECT_EQ(Shmem_create(100, 100, -1, 16, 50, 6, 5, 1, 1, 2, 30), -1);
    EXPECT_EQ(Shmem_create(INT32_MAX, 100, INT32_MAX, 16, 50, 6, 5, 1, 1, 2, 1), -1);
    EXPECT_LT(shmget(key_t(Shmem_key()), 0, 0), 0);
    EXPECT_EQ(Shmem_size(210, 20, 16, 50, 6, 5, 8),
              5536 + 452 * 8 + 24 + 4000 + 24 * 211 + 644 + 64 * 50 + 624 + 1060);
    EXPECT_EQ(Scnts, nullptr);
}

TEST_F(Shmem, AttachWaitsForACompleteSegment) {
    // A segment with the key but word 0 still zero, as while the creator fills it.
    int id = shmget(key_t(Shmem_key()), 8192, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    int st = ozktest::run_in_child([] { return Shmem_attach() == -1 ? 0 : 1; });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    shmctl(id, IPC_RMID, nullptr);
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    size_t ustructs = size_t(Ustructs - Scnts), end = size_t(End_of_Shared_Memory - Scnts);
    st = ozktest::run_in_child([=] {
        Shmem_detach();
        Scnts = nullptr;
        if (Shmem_attach() != 0 || !shared_memory_attached)
            return 1;
        if (size_t(Ustructs - Scnts) != ustructs || size_t(End_of_Shared_Memory - Scnts) != end)
            return 2;
        // The outputs in their order; null outputs and the library's own are skipped.
        unsigned char *o[10] = {};
        uint32_t *bogus = nullptr;
        Shmem_setglob(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], nullptr, &o[7], &o[8], &o[9],
                      &bogus);
        unsigned char *want[10] = {
            Acnts,    Ustructs, HashTable,     Clientname,    Clientinfo,
            Procstat, nullptr,  Serversession, Clientsession, End_of_Shared_Memory};
        for (int i = 0; i < 10; i++)
            if (o[i] != want[i])
                return 10 + i;
        unsigned char *own = Scnts;
        Shmem_setglob(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Scnts, nullptr,
                      nullptr, nullptr, nullptr);
        if (Scnts != own || !bogus || *bogus != 0)
            return 3;
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST_F(Shmem, ForeignSegmentEndsCreation) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lmworld");
    int id = shmget(key_t(Shmem_key()), 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    ds.shm_perm.uid = getpwnam("lmworld")->pw_uid;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
    trace_to_root();
    EXPECT_EXIT(create(), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(trace_has("Not our shared memory, can't resize"));
    EXPECT_EQ(shmget(key_t(Shmem_key()), 0, 0), id); // left alone
}

// Two roots forced onto one key: creation never removes the other installation's segment,
// live or not, nor one of its own that a process still has attached; it fails naming the key
// and the creator. Its own segment that nobody has attached is replaced.
TEST_F(Shmem, KeySharedWithAnotherInstallation) {
    trace_to_root();
    std::string other = ozktest::root() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    forced_key = ftok(ozktest::root().c_str(), 'L') ^ 0x5A5A; // apart from the other tests' keys
    struct Unforce {
        ~Unforce() {
            int id = shmget(forced_key, 0, 0);
            if (id >= 0)
                shmctl(id, IPC_RMID, nullptr);
            forced_key = -1;
        }
    } unforce;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The other installation creates its segment and keeps it attached.
    pid_t b = ozktest::start_child([&] {
        setenv("OZK_ROOT", other.c_str(), 1);
        if (Shmem_create(100, 100, 20, 16, 50, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
            return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            return 2;
        for (;;)
            pause();
        return 0;
    });
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int theirs = shmget(forced_key, 0, 0);
    ASSERT_GE(theirs, 0);
    char want[64];
    snprintf(want, sizeof want, "key 0x%08x is held", unsigned(forced_key));
    std::string pidtext = "creator pid " + std::to_string(b);
    auto create_in_child = [&] {
        return ozktest::run_in_child(
            [] { return Shmem_create(100, 100, 20, 16, 50, 6, 5, 1, 1, 2, 30) == 0 ? 0 : 1; });
    };
    // Live, then with its creator gone and nothing attached: refused both times.
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "attached" : "unattached");
        if (!live) {
            kill(b, SIGKILL);
            ozktest::wait_child(b);
        }
        EXPECT_EQ(ozktest::exit_code(create_in_child()), 1);
        EXPECT_EQ(shmget(forced_key, 0, 0), theirs);
        EXPECT_TRUE(trace_has(want));
        EXPECT_TRUE(trace_has(pidtext + ","));
        EXPECT_TRUE(trace_has("the segment of another installation"));
    }
    // Our own segment, attached here: refused; detached: replaced.
    ASSERT_EQ(shmctl(theirs, IPC_RMID, nullptr), 0);
    ASSERT_EQ(ozktest::exit_code(create_in_child()), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    int ours = shmget(forced_key, 0, 0);
    EXPECT_EQ(ozktest::exit_code(create_in_child()), 1);
    EXPECT_TRUE(trace_has("a segment of this installation in use"));
    EXPECT_EQ(shmget(forced_key, 0, 0), ours);
    Shmem_detach();
    EXPECT_EQ(ozktest::exit_code(create_in_child()), 0);
    EXPECT_NE(shmget(forced_key, 0, 0), ours);
}

TEST_F(Shmem, ExclusiveLockCountsExactlyAcrossProcesses) {
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    ShmemLock *l = Shmem_hdrlock(SC_CLIENTINFO_LOCK);
    unsigned char *counter = Clientinfo; // a plain word, guarded only by the lock
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; k++)
        kids.push_back(ozktest::start_child([=] {
            for (int i = 0; i < 20000; i++) {
                Shmem_lock(l, SHLOCK_EXCL);
                shm_put32(counter, shm_get32(counter) + 1);
                Shmem_unlock(l);
            }
            return 0;
        }));
    for (pid_t p : kids)
        EXPECT_EQ(ozktest::wait_child(p), 0);
    EXPECT_EQ(shm_get32(counter), 80000u);
    EXPECT_EQ(l->lockcnt, 80000u);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_FREE));
    EXPECT_EQ(l->busy, 0);
}

constexpr uint32_t kOwner = 0x3FFFFFFF; // the holder word without its waiters bit

// A child that takes the lock and waits to be killed; returns once it holds it.
pid_t holder_child(ShmemLock *l, int mode) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t p = ozktest::start_child([=] {
        close(fds[0]);
        Shmem_lock(l, mode);
        char c = 1;
        if (write(fds[1], &c, 1) != 1)
            return 1;
        for (;;)
            pause();
        return 0;
    });
    close(fds[1]);
    char c;
    if (read(fds[0], &c, 1) != 1)
        p = -1;
    close(fds[0]);
    return p;
}

// Each dead exclusive holder is taken over once a wait finds it gone, long before the loop
// count (an hour here, so a test that relied on it would hang): a holder that exited and was
// reaped, and one killed and still a zombie. A second lock by the holder takes it over.
TEST_F(Shmem, DeadExclusiveHoldersAreTakenOverAtOnce) {
    trace_to_root();
    create(50, 1, 3600);
    ASSERT_EQ(Shmem_attach(), 0);
    ShmemLock *l = Shmem_hdrlock(SC_SERVERSESSION_LOCK);
    for (bool reap : {true, false}) {
        SCOPED_TRACE(reap ? "reaped" : "zombie");
        Shmem_lockinit(l);
        pid_t p = holder_child(l, SHLOCK_EXCL);
        ASSERT_GT(p, 0);
        EXPECT_EQ(l->holder & kOwner, uint32_t(p));
        EXPECT_EQ(l->busy, 1);
        kill(p, SIGKILL);
        siginfo_t si{};
        if (reap)
            ozktest::wait_child(p);
        else
            waitid(P_PID, id_t(p), &si, WEXITED | WNOWAIT); // dead, not yet reaped
        Shmem_lock(l, SHLOCK_EXCL);
        EXPECT_GT(l->napcnt, 0u);
        EXPECT_EQ(l->holder & kOwner, uint32_t(getpid()));
        EXPECT_EQ(l->state, uint32_t(SHLOCK_EXCL));
        uint32_t naps = l->napcnt;
        Shmem_lock(l, SHLOCK_EXCL);
        EXPECT_EQ(l->napcnt, naps);
        Shmem_unlock(l);
        EXPECT_EQ(l->state, uint32_t(SHLOCK_FREE));
        EXPECT_EQ(l->holder, 0u);
        EXPECT_EQ(l->busy, 0);
        if (!reap)
            ozktest::wait_child(p);
    }
    EXPECT_TRUE(trace_has("process not running!"));
}

// A waiter sleeps until the holder releases, not for a nap: with waits of an hour (and a
// thousand of them before the loop count) the lock passes to a sleeping waiter as soon as it
// is released.
TEST_F(Shmem, ReleaseWakesTheSleepingWaiter) {
    create(50, 3600 * 1000, 3600 * 1000);
    ASSERT_EQ(Shmem_attach(), 0);
    ShmemLock *l = Shmem_hdrlock(SC_CLIENTINFO_LOCK);
    Shmem_lock(l, SHLOCK_EXCL);
    pid_t w = ozktest::start_child([=] {
        Shmem_lock(l, SHLOCK_EXCL);
        Shmem_unlock(l);
        return 0;
    });
    // The waiter marks the word before it sleeps.
    while (!(std::atomic_ref<uint32_t>(l->holder).load() & 0x80000000u))
        sched_yield();
    Shmem_unlock(l);
    EXPECT_EQ(ozktest::wait_child(w), 0);
    EXPECT_EQ(l->holder, 0u);
    EXPECT_EQ(l->lockcnt, 2u);

    // The same for an exclusive taker that waits for a shared holder to leave.
    Shmem_lock(l, SHLOCK_SHARED);
    w = ozktest::start_child([=] {
        Shmem_lock(l, SHLOCK_EXCL);
        bool alone = l->readcnt == 0;
        Shmem_unlock(l);
        return alone ? 0 : 1;
    });
    while (!std::atomic_ref<uint16_t>(l->rbusy).load())
        sched_yield();
    Shmem_unlock(l);
    EXPECT_EQ(ozktest::wait_child(w), 0);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_FREE));
}

// Readers and writers across processes: a writer changes two words under the lock, a reader
// must never see them differ.
TEST_F(Shmem, SharedHoldersExcludeWriters) {
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    ShmemLock *l = Shmem_hdrlock(SC_CLIENTINFO_LOCK);
    unsigned char *a = Clientinfo, *b = Clientinfo + 4;
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; k++)
        kids.push_back(ozktest::start_child([=] {
            for (int i = 0; i < 5000; i++) {
                if (k % 2 == 0) {
                    Shmem_lock(l, SHLOCK_EXCL);
                    shm_put32(a, shm_get32(a) + 1);
                    shm_put32(b, shm_get32(b) + 1);
                    Shmem_unlock(l);
                } else {
                    Shmem_lock(l, SHLOCK_SHARED);
                    bool same = shm_get32(a) == shm_get32(b);
                    Shmem_unlock(l);
                    if (!same)
                        return 1;
                }
            }
            return 0;
        }));
    for (pid_t p : kids)
        EXPECT_EQ(ozktest::wait_child(p), 0);
    EXPECT_EQ(shm_get32(a), 10000u);
    EXPECT_EQ(l->readcnt, 0);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_FREE));
    EXPECT_EQ(l->holder, 0u);
}

// A shared holder is only counted: one that died is cleared after the loop count.
TEST_F(Shmem, DeadSharedHolderIsClearedAfterTheLoopCount) {
    trace_to_root();
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    ShmemLock *l = Shmem_hdrlock(SC_SERVERSESSION_LOCK);
    pid_t p = ozktest::start_child([=] {
        Shmem_lock(l, SHLOCK_SHARED);
        _exit(0);
        return 0;
    });
    ozktest::wait_child(p);
    EXPECT_EQ(l->readcnt, 1);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_SHARED));
    Shmem_lock(l, SHLOCK_EXCL);
    EXPECT_EQ(l->readcnt, 0);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_EXCL));
    EXPECT_TRUE(trace_has("lock: readcnt is 1"));
    Shmem_unlock(l);
    uint32_t before = l->lockcnt;
    Shmem_lock(l, SHLOCK_SHARED);
    Shmem_lock(l, SHLOCK_SHARED);
    EXPECT_EQ(l->readcnt, 2);
    Shmem_unlock(l);
    Shmem_unlock(l);
    EXPECT_EQ(l->readcnt, 0);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_FREE));
    EXPECT_EQ(l->lockcnt, before + 2);
}

TEST_F(Shmem, ReaderWriterSlotsShowAsOfdLocks) {
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    auto *acl = reinterpret_cast<rwlock_t *>(Scnts + SC_RWLOCK_ACL);
    ASSERT_EQ(rw_wrlock(acl), 0);
    // OFD locks have no owning process, so lslocks names the file by its inode.
    std::string out = run("lslocks -u -n -o TYPE,INODE,START,END 2>/dev/null");
    struct stat lst;
    ASSERT_EQ(stat(ozktest::root_path(RW_LOCKFILE).c_str(), &lst), 0);
    if (!out.empty()) {
        bool found = false;
        std::string want = " " + std::to_string(lst.st_ino) + " ";
        for (size_t at = 0; at < out.size();) {
            size_t nl = out.find('\n', at);
            std::string line = out.substr(at, nl - at);
            if (line.find("OFDLCK") != std::string::npos && line.find(want) != std::string::npos)
                found = true;
            at = nl == std::string::npos ? out.size() : nl + 1;
        }
        EXPECT_TRUE(found) << out;
    }
    EXPECT_EQ(rw_unlock(acl), 0);
}

} // namespace
