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
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // MaxVCs 100, MaxClients 100 ... MaxVCsPerProc 30; nap 1 ms, 1 s of naps.
    void create(int ustructs = 50) {
        ASSERT_EQ(Shmem_create(100, 100, 20, 16, ustructs, 6, 5, 1, 1, 2, 30), 0);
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
              5440 + 452 * 8 + 24 + 4000 + 24 * 211 + 644 + 64 * 50 + 624 + 1060);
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

TEST_F(Shmem, DeadHoldersAreClearedAfterTheLoopCount) {
    trace_to_root();
    create();
    ASSERT_EQ(Shmem_attach(), 0);
    ShmemLock *l = Shmem_hdrlock(SC_SERVERSESSION_LOCK);
    // A holder that exits with the lock held exclusively.
    pid_t p = ozktest::start_child([=] {
        Shmem_lock(l, SHLOCK_EXCL);
        _exit(0);
        return 0;
    });
    ozktest::wait_child(p);
    EXPECT_EQ(l->holder, uint32_t(p));
    auto t0 = std::chrono::steady_clock::now();
    Shmem_lock(l, SHLOCK_EXCL);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GT(l->napcnt, 0u);
    EXPECT_EQ(l->holder, uint32_t(getpid()));
    EXPECT_TRUE(trace_has("process not running!"));
    // A second lock by the holder takes it over at once.
    uint32_t naps = l->napcnt;
    Shmem_lock(l, SHLOCK_EXCL);
    EXPECT_EQ(l->napcnt, naps);
    Shmem_unlock(l);
    EXPECT_EQ(l->state, uint32_t(SHLOCK_FREE));

    // A reader that dies without unlocking: the writer resets its count.
    p = ozktest::start_child([=] {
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
