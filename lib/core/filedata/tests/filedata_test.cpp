// The open-file table: share modes against an independent oracle, byte ranges, oplocks across
// processes, pool exhaustion, a corrupt index and the clean-up of a dead server process.
#include "core/filedata.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/util.h"
#include "testsupport/support.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::tuple<uint32_t, int, int>> errors;
int nores_kind;
void on_error(uint32_t st, int cls, int code) {
    errors.emplace_back(st, cls, code);
}
int on_nores(int kind) {
    nores_kind = kind;
    return 0;
}

bool trace_has(const std::string &text) {
    for (auto &e : std::filesystem::directory_iterator(ozktest::root()))
        if (e.path().filename().string().rfind("Debug-", 0) == 0 &&
            ozktest::read_file(e.path()).find(text) != std::string::npos)
            return true;
    return false;
}

struct stat file_stat(uint64_t dev, uint64_t ino) {
    struct stat st {};
    st.st_dev = dev_t(dev);
    st.st_ino = ino_t(ino);
    return st;
}

// A scratch word of the segment that children can count in.
std::atomic_ref<uint32_t> shared_word(int k) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(Clientinfo + 4 * k));
}

class Filedata : public ::testing::Test {
protected:
    void SetUp() override { start(200); }
    void start(int ustructs) {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, ustructs, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_USEOPLOCKS, 1);
        seterrfunc(on_error);
        setnrerrfunc(on_nores);
        errors.clear();
        nores_kind = 0;
        Filedata_init();
    }
    void TearDown() override {
        Shmem_detach();
        Shmem_destroy();
    }
    // An open of stream 0 of file (dev 1, ino); oplock level asked 0.
    int open(uint64_t ino, int mode, uint32_t tree, uint16_t hndl = 1, uint16_t cpid = 7) {
        struct stat st = file_stat(1, ino);
        int cell = 0, nores = 0;
        return Filedata_add(1, ino, 0, &st, hndl, mode, tree, cpid, &cell, nullptr, &nores, 0);
    }
    bool last_error(uint32_t st, int cls, int code) {
        return !errors.empty() && errors.back() == std::make_tuple(st, cls, code);
    }
};

// Independent model of the share-mode block: access 0 read, 1 write, 2 both, 3 neither; deny
// 1 read+write, 2 write, 3 read, 4 none.
bool oracle(int existing, int wanted) {
    auto reads = [](int m) { return (m & 7) == 0 || (m & 7) == 2; };
    auto writes = [](int m) { return (m & 7) == 1 || (m & 7) == 2; };
    auto denies_r = [](int m) { return (m >> 4) == 1 || (m >> 4) == 3; };
    auto denies_w = [](int m) { return (m >> 4) == 1 || (m >> 4) == 2; };
    auto blocks = [&](int a, int b) {
        return (denies_r(a) && reads(b)) || (denies_w(a) && writes(b));
    };
    return !blocks(existing, wanted) && !blocks(wanted, existing);
}

TEST(SharingMatrix, AgreesWithTheOracle) {
    std::vector<int> modes;
    for (int deny = 1; deny <= 4; deny++)
        for (int acc = 0; acc <= 3; acc++)
            modes.push_back(deny << 4 | acc);
    for (int a : modes)
        for (int b : modes)
            EXPECT_EQ(Smatrix[shr_lookup[a]][shr_lookup[b]], oracle(a, b) ? 1 : 0)
                << std::hex << a << " " << b;
    for (int i = 0; i < 19; i++)
        for (int j = 0; j < 19; j++)
            EXPECT_EQ(Smatrix[i][j], Smatrix[j][i]);
    EXPECT_EQ(shr_lookup[0x03], 255);
    EXPECT_EQ(shr_lookup[0x44], 255);
    EXPECT_EQ(shr_lookup[0x43], 18);
}

TEST_F(Filedata, ShareModeEdgeCases) {
    EXPECT_GE(open(10, 0x40, 1), 0);
    EXPECT_GE(open(10, 0x40, 2), 0);
    EXPECT_GE(open(10, 0x41, 3), 0);
    errors.clear();
    EXPECT_EQ(open(10, 0x31, 4), -1); // passes 0x41, not 0x40
    EXPECT_TRUE(last_error(0xC0000043, 1, 32));
    EXPECT_EQ(open(10, 0x12, 4), -1);
    EXPECT_TRUE(last_error(0xC0000043, 1, 32));
    // Compatibility execute: no row, so it meets any open of another owner.
    EXPECT_GE(open(20, 0x00, 1), 0);
    EXPECT_EQ(open(20, 0x03, 2), -1);
    EXPECT_GE(open(21, 0x03, 2), 0); // a stream without opens takes it
    // Same-owner shortcut: the newest compatibility open of this tree accepts at once.
    EXPECT_GE(open(30, 0x40, 9), 0);
    EXPECT_GE(open(30, 0x00, 5), 0);
    EXPECT_GE(open(30, 0x01, 5), 0); // 0x40 would refuse it
    EXPECT_EQ(open(30, 0x01, 6), -1);
    // A share-mode open meets a compatibility open.
    EXPECT_EQ(open(30, 0x42, 5), -1);
    // Modes above 127 conflict with anything open; 0x200 is a same-owner open of mode 2.
    EXPECT_EQ(open(10, 0x80, 1), -1);
    EXPECT_GE(open(40, 0x200, 5, 1, 3), 0);
    EXPECT_GE(open(40, 0x200, 5, 2, 3), 0);
    EXPECT_EQ(open(40, 0x200, 6, 3, 3), -1); // another tree
    uint32_t enumid = 0;
    uint16_t mode = 0, locks = 9;
    EXPECT_EQ(Filedata_infodevino(1, 40, 0, 5, 2, &enumid, &mode, &locks), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(locks, 0);
    EXPECT_GE(enumid, 0x40000000u);
}

TEST_F(Filedata, ByteRanges) {
    ASSERT_GE(open(50, 0x42, 1, 1), 0);
    ASSERT_GE(open(50, 0x42, 2, 2), 0);
    int nores = 0;
    // Identical shared locks coexist; an overlapping one of another owner does not.
    EXPECT_EQ(Filedata_lock(1, 50, 0, 100, 100, 1, 7, 1, 1, &nores), 0);
    EXPECT_EQ(Filedata_lock(1, 50, 0, 100, 100, 2, 7, 1, 2, &nores), 0);
    errors.clear();
    EXPECT_EQ(Filedata_lock(1, 50, 0, 150, 100, 3, 7, 1, 3, &nores), -1);
    EXPECT_TRUE(last_error(0xC0000054, 1, 33));
    EXPECT_EQ(Filedata_lock(1, 50, 0, 500, 100, 1, 7, 2, 1, &nores), 0);
    EXPECT_EQ(Filedata_lock(1, 50, 0, 550, 10, 1, 7, 1, 1, &nores), -3); // own lock, same handle
    EXPECT_EQ(Filedata_unlock(1, 50, 0, 500, 100, 1, 7, 1), 0);
    // Reads pass shared locks of others and meet exclusive ones; writes meet both.
    EXPECT_EQ(Filedata_access(1, 50, 0, 0, 10, 2, 1, 2, 7, 0), 0);
    EXPECT_EQ(Filedata_access(1, 50, 0, 120, 10, 3, 2, 3, 7, 0), -3);
    EXPECT_EQ(Filedata_lock(1, 50, 0, 300, 100, 1, 7, 2, 1, &nores), 0);
    EXPECT_EQ(Filedata_access(1, 50, 0, 310, 10, 2, 1, 2, 7, 0), -3);
    EXPECT_EQ(Filedata_access(1, 50, 0, 310, 10, 1, 2, 1, 7, 0), 0); // the owner's own
    EXPECT_EQ(Filedata_access(1, 50, 0, 310, 10, 9, 2, 1, 7, 1), 0); // owner by tree and pid
    uint64_t off = 0, len = 0;
    int type = 0;
    EXPECT_EQ(Filedata_getlocktype(1, 50, 0, &off, &len, &type, 1, 7, 1), 1);
    EXPECT_EQ(off, 300u); // newest first
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(Filedata_checklock(1, 50, 0, 100, 100, 1, 7, 1), 0);
    EXPECT_EQ(Filedata_checklock(1, 50, 0, 100, 99, 1, 7, 1), -1);
    // Unlocks: an overlapping lock gives -3, none -1, an unknown stream -2.
    EXPECT_EQ(Filedata_unlock(1, 50, 0, 120, 10, 1, 7, 1), -3);
    EXPECT_EQ(Filedata_unlock(1, 50, 0, 5000, 10, 1, 7, 1), -1);
    EXPECT_EQ(Filedata_unlock(1, 51, 0, 0, 10, 1, 7, 1), -2);
    EXPECT_EQ(Filedata_unlock(1, 50, 0, 100, 100, 1, 7, 1), 1); // this process has another
    EXPECT_EQ(Filedata_unlock(1, 50, 0, 100, 100, 2, 7, 2), 0);
    // Whole-file locks are seen from every stream.
    EXPECT_EQ(Filedata_lock(1, 50, -1, 1000, 10, 1, 7, 2, 1, &nores), 0);
    EXPECT_EQ(Filedata_access(1, 50, 0, 1005, 1, 2, 1, 2, 7, 0), -3);
    EXPECT_EQ(Filedata_lock(1, 50, 0, 1005, 1, 2, 7, 2, 2, &nores), -1);
    int nlocks = -1;
    EXPECT_EQ(Filedata_delete(1, 50, 0, 1, 1, &nlocks), Filedata_delete(1, 50, 0, 2, 2, nullptr));
    EXPECT_EQ(Filedata_notopen(1, 50, 0, 1, 7), 0);
}

TEST_F(Filedata, RangeOverlapRules) {
    ASSERT_GE(open(60, 0x42, 1, 1), 0);
    ASSERT_GE(open(60, 0x42, 2, 2), 0);
    const uint64_t top = ~uint64_t(0);
    struct Case {
        uint64_t off, len;   // existing exclusive lock
        uint64_t roff, rlen; // request of another owner
        bool conflict;
    } cases[] = {
        {100, 100, 150, 10, true},        // inside
        {100, 100, 50, 60, true},         // over the start
        {100, 100, 199, 50, true},        // over the end
        {100, 100, 50, 200, true},        // around
        {100, 100, 200, 10, false},       // just after
        {100, 100, 90, 10, false},        // just before
        {0, 0, 12345, 1, true},           // [0, 0) covers everything
        {100, 100, 0, 0, true},           // and so does the request [0, 0)
        {100, 0, 50, 10, false},          // [100, 100) is empty
        {top - 15, 32, top - 3, 2, true}, // wraps: runs to the top
        {top - 15, 32, 1u << 20, 1, false},
        {1ull << 40, 10, (1ull << 40) + 5, 1, true}, // past 32 bits
        {1ull << 40, 10, 5, 1, false},
        {0x7FFFFFF0, 0x20, 0x80000005, 1, true}, // no 32-bit wrap any more
        {0x7FFFFFF0, 0x20, 0x80000010, 1, false},
    };
    for (const Case &c : cases) {
        int nores = 0;
        ASSERT_EQ(Filedata_lock(1, 60, 0, c.off, c.len, 1, 7, 2, 1, &nores), 0);
        int r = Filedata_lock(1, 60, 0, c.roff, c.rlen, 2, 7, 2, 2, &nores);
        EXPECT_EQ(r, c.conflict ? -1 : 0)
            << c.off << "+" << c.len << " vs " << c.roff << "+" << c.rlen;
        if (r == 0)
            Filedata_unlock(1, 60, 0, c.roff, c.rlen, 2, 7, 2);
        EXPECT_EQ(Filedata_unlock(1, 60, 0, c.off, c.len, 1, 7, 1), 0);
    }
    uint64_t off = 1, len = 1;
    int nores = 0;
    ASSERT_EQ(Filedata_lock(1, 60, 0, top - 15, 32, 1, 7, 2, 1, &nores), 0);
    EXPECT_EQ(Filedata_getlock(1, 60, 0, &off, &len, 1, 7, 1), 1);
    EXPECT_EQ(off, top - 15);
    EXPECT_EQ(len, 0u); // runs to the top
}

// Break callbacks count in the segment, so openers in other processes are seen.
void count_break(uint32_t enumid, int) {
    shared_word(0).fetch_add(1);
    shared_word(1).store(enumid);
}

TEST_F(Filedata, OplockBreaksAcrossProcesses) {
    struct stat st = file_stat(1, 70);
    int cell = 1, nores = 0;
    ASSERT_GE(Filedata_add(1, 70, 0, &st, 1, 0x42, 1, 7, &cell, nullptr, &nores, 1), 0);
    EXPECT_EQ(cell, 1); // exclusive granted to the open that made the file
    uint32_t holder = 0;
    uint16_t mode;
    ASSERT_EQ(Filedata_infodevino(1, 70, 0, 1, 1, &holder, &mode, nullptr), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < 3; k++) {
        kids.push_back(ozktest::start_child([=] {
            struct stat s2 = file_stat(1, 70);
            int c = 0, nr = 0;
            int r = Filedata_add(1, 70, 0, &s2, 2, 0x42, 10 + k, 7, &c, count_break, &nr, 1);
            return r == -1 && uint32_t(c) == holder ? 0 : 1;
        }));
        EXPECT_EQ(ozktest::wait_child(kids.back()), 0);
    }
    EXPECT_EQ(shared_word(0).load(), 1u); // one break for three openers
    EXPECT_EQ(shared_word(1).load(), holder);
    EXPECT_GE(holder, 0x40000000u);
    EXPECT_EQ(Filedata_oplock(3, holder, 1, 70), 0); // several wait: wake everyone
    // The holder keeps level II; a level-II opener joins.
    EXPECT_EQ(Filedata_oplock(2, holder, 1, 70), 1);
    cell = 1;
    ASSERT_GE(Filedata_add(1, 70, 0, &st, 3, 0x42, 3, 7, &cell, count_break, &nores, 1), 0);
    EXPECT_EQ(cell, 3);
    ASSERT_GE(Filedata_add(1, 70, 0, &st, 4, 0x42, 4, 7, &cell, count_break, &nores, 0), 0);
    EXPECT_EQ(cell, 0); // no level II without the flag
    int s = 0;
    for (auto *u = reinterpret_cast<Ustruct *>(Ustructs); s < 200; s++, u++)
        if (u->type == LM_U_FILE && u->u.file.ino == 70) {
            EXPECT_EQ(u->u.file.l2count, 2);
            EXPECT_EQ(u->u.file.oplock & 3, 3);
        }
    // A write tells the level-II holders once and ends level II.
    static std::vector<uint16_t> told;
    told.clear();
    Filedata_setfunc([](uint32_t, uint32_t, uint16_t hndl) { told.push_back(hndl); });
    uint32_t cnt = 0;
    EXPECT_EQ(Filedata_writecnt(1, 70, 0, &cnt, 4), 0);
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(Filedata_writecnt(1, 70, 0, &cnt, 1), 0);
    EXPECT_EQ(cnt, 1u);
    EXPECT_EQ(Filedata_writecnt(1, 70, 0, &cnt, 2), 0);
    EXPECT_EQ(Filedata_writecnt(1, 70, 0, &cnt, 3), -1);
    Filedata_setfunc(nullptr);
    // The holder closes: the file keeps no oplock.
    EXPECT_EQ(Filedata_oplock(1, holder, 1, 70), 0);
    EXPECT_EQ(Filedata_oplock(1, holder, 1, 71), 0); // dev/ino mismatch: assumed closed
    EXPECT_EQ(Filedata_oplock(2, holder, 1, 71), -1);
}

TEST_F(Filedata, FindAdminCloseAndEnumids) {
    ASSERT_GE(open(80, 0x42, 5, 9), 0);
    uint32_t id = 0;
    ASSERT_EQ(Filedata_infodevino(1, 80, 0, 5, 9, &id, nullptr, nullptr), 0);
    EXPECT_EQ(Filedata_find(id), 1);
    uint32_t stale = (id & FD_IDMASK) | (((id >> 30) % 3 + 1) << 30);
    EXPECT_EQ(Filedata_find(stale), 0);
    uint32_t pid = 0, tree = 0;
    uint16_t hndl = 0;
    EXPECT_EQ(Filedata_infoenumid(id, &pid, &tree, &hndl), 0);
    EXPECT_EQ(pid, uint32_t(getpid()));
    EXPECT_EQ(tree, 5u);
    EXPECT_EQ(hndl, 9);
    int nores = 0, locks = -1;
    ASSERT_EQ(Filedata_lock(1, 80, 0, 0, 10, 9, 7, 2, 5, &nores), 0);
    EXPECT_EQ(Filedata_adminclose(id, &locks), 1);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(Filedata_find(id), 0);
    EXPECT_EQ(Filedata_adminclose(id, &locks), 0);
    EXPECT_EQ(Filedata_adminclose(0x3FFFFFFF, &locks), -1); // index out of range
    EXPECT_EQ(Filedata_infoenumid(0x3FFFFFFF, &pid, &tree, &hndl), -1);
}

TEST_F(Filedata, CleanupOfAKilledServerProcess) {
    ASSERT_GE(open(90, 0x42, 1, 1), 0); // ours stays
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = ozktest::start_child([&] {
        Filedata_init();
        int nr = 0;
        bool ok = open(90, 0x42, 2, 2) >= 0 && open(91, 0x42, 2, 3) >= 0 &&
                  Filedata_lock(1, 90, 0, 0, 10, 2, 7, 2, 2, &nr) == 0 &&
                  Filedata_lock(1, 91, 0, 0, 10, 3, 7, 2, 2, &nr) == 0 &&
                  Filedata_lock(1, 91, -1, 50, 10, 3, 7, 2, 2, &nr) == 0;
        char c = ok ? 'y' : 'n';
        if (write(pipefd[1], &c, 1) != 1)
            return 1;
        pause();
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    kill(child, SIGKILL);
    ozktest::wait_child(child);
    int opens = -1, locks = -1;
    EXPECT_EQ(Filedata_notopen(1, 91, -1, 2, 7), -1); // the dead process's opens
    Filedata_cleanup(uint32_t(child), &opens, &locks);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(locks, 3);
    EXPECT_EQ(Filedata_notopen(1, 91, -1, 2, 7), 0);
    EXPECT_EQ(Filedata_notopen(1, 90, 0, 1, 7), 1);
    EXPECT_EQ(Filedata_notopen(1, 90, -1, 2, 7), -1);
    close(pipefd[0]);
    close(pipefd[1]);
}

// A server process killed while it holds a bucket lock or the pool lock stalls nobody: the next
// open takes the lock over. The loop count is an hour here, so only the dead-holder check can
// let the opens through.
TEST_F(Filedata, KilledLockHolderStallsNobody) {
    TearDown();
    ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 3600, 1, 10), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    Filedata_init();
    const uint64_t ino = 13;
    ShmemLock *locks[] = {
        reinterpret_cast<ShmemLock *>(HashTable + (ino & 7) * HASHBUCKET_SIZE + 8),
        Shmem_hdrlock(SC_USTRUCT_LOCK)};
    uint16_t hndl = 1;
    for (ShmemLock *l : locks) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t p = ozktest::start_child([&] {
            Filedata_init();
            if (open(ino, 0x40, 2, 50) < 0)
                return 1;
            Shmem_lock(l, SHLOCK_EXCL);
            char c = 1;
            if (write(fds[1], &c, 1) != 1)
                return 2;
            for (;;)
                pause();
            return 0;
        });
        close(fds[1]);
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        close(fds[0]);
        kill(p, SIGKILL);
        ozktest::wait_child(p);
        EXPECT_GE(open(ino, 0x40, 1, hndl), 0);
        int opens = -1, nlocks = -1;
        Filedata_cleanup(uint32_t(p), &opens, &nlocks);
        EXPECT_EQ(opens, 1);
        EXPECT_GE(Filedata_delete(1, ino, 0, hndl, 1, nullptr), 0);
        EXPECT_EQ(l->holder, 0u);
        hndl++;
    }
}

// The clean-up of a dead process names the oplock holders that openers wait for, and the
// file keeps no oplock of the dead holder.
TEST_F(Filedata, CleanupNamesTheOplocksOpenersWaitFor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = ozktest::start_child([&] {
        Filedata_init();
        struct stat st = file_stat(1, 95);
        int cell = 2, nr = 0; // batch
        bool ok = Filedata_add(1, 95, 0, &st, 5, 0x42, 2, 7, &cell, nullptr, &nr, 0) >= 0 &&
                  cell == 2 && open(96, 0x42, 2, 6) >= 0; // no oplock on the second
        char c = ok ? 'y' : 'n';
        if (write(fds[1], &c, 1) != 1)
            return 1;
        for (;;)
            pause();
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    uint32_t holder = 0;
    ASSERT_EQ(Filedata_infodevino(1, 95, 0, 2, 5, &holder, nullptr, nullptr), 0);
    // Another opener meets the batch oplock and asks for its break.
    struct stat st = file_stat(1, 95);
    int cell = 0, nores = 0;
    EXPECT_EQ(Filedata_add(1, 95, 0, &st, 9, 0x42, 1, 7, &cell, count_break, &nores, 0), -1);
    EXPECT_EQ(uint32_t(cell), holder);
    kill(child, SIGKILL);
    ozktest::wait_child(child);
    std::vector<uint32_t> ids;
    int opens = 0, locks = 0;
    Filedata_cleanupwake(
        uint32_t(child), &opens, &locks,
        [](uint32_t id, void *arg) { static_cast<std::vector<uint32_t> *>(arg)->push_back(id); },
        &ids);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(ids, std::vector<uint32_t>{holder});
    cell = 0;
    EXPECT_EQ(Filedata_checkoplock(1, 95, 0, &st, &cell, nullptr), 0);
    EXPECT_GE(Filedata_add(1, 95, 0, &st, 9, 0x42, 1, 7, &cell, count_break, &nores, 0), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Filedata, StreamsOfOneFile) {
    struct stat st = file_stat(1, 110);
    int cell = 0, nores = 0;
    for (int stream : {0, 1, 2})
        ASSERT_GE(Filedata_add(1, 110, stream, &st, uint16_t(stream + 1), 0x42, 1, 7, &cell,
                               nullptr, &nores, 0),
                  0);
    ASSERT_EQ(Filedata_lock(1, 110, 2, 0, 10, 3, 7, 2, 1, &nores), 0);
    EXPECT_EQ(Filedata_access(1, 110, -1, 5, 1, 9, 1, 9, 9, 0), -3); // seen from the file
    EXPECT_GE(Filedata_delete(1, 110, 1, 2, 1, nullptr), 0);         // the middle one
    EXPECT_EQ(Filedata_notopen(1, 110, -1, 1, 7), 1);
    int locks = -1;
    EXPECT_GE(Filedata_delete(1, 110, 2, 3, 1, &locks), 0);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(Filedata_access(1, 110, -1, 5, 1, 9, 1, 9, 9, 0), 0);
    EXPECT_GE(Filedata_delete(1, 110, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(Filedata_notopen(1, 110, -1, 1, 7), 0);
    EXPECT_EQ(Filedata_access(1, 110, -1, 5, 1, 9, 1, 9, 9, 0), -2); // file gone
    int used = 0;
    for (int i = 0; i < 200; i++)
        used += reinterpret_cast<Ustruct *>(Ustructs)[i].type != LM_U_FREE;
    EXPECT_EQ(used, 0);
}

TEST_F(Filedata, PoolExhaustion) {
    TearDown();
    start(4); // one open of a new file takes three records
    ASSERT_GE(open(100, 0x42, 1), 0);
    struct stat st = file_stat(1, 101);
    int cell = 0, nores = 0;
    EXPECT_EQ(Filedata_add(1, 101, 0, &st, 1, 0x42, 1, 7, &cell, nullptr, &nores, 0), -1);
    EXPECT_EQ(nores, 1);
    EXPECT_EQ(nores_kind, 8);
    EXPECT_TRUE(last_error(0xC0000205, 1, 8));
    EXPECT_EQ(Filedata_lock(1, 100, 0, 0, 1, 1, 7, 2, 1, &nores), 0);
    nores = 0;
    nores_kind = 0;
    EXPECT_EQ(Filedata_lock(1, 100, 0, 5, 1, 1, 7, 2, 1, &nores), -1);
    EXPECT_EQ(nores, 1);
    EXPECT_EQ(nores_kind, 8);
    EXPECT_TRUE(last_error(0xC0000205, 1, 36));
    // Everything given back: the pool serves again.
    EXPECT_GE(Filedata_delete(1, 100, 0, 1, 1, nullptr), 0);
    EXPECT_GE(Filedata_add(1, 101, 0, &st, 1, 0x42, 1, 7, &cell, nullptr, &nores, 0), 0);
}

// Four processes open and close at once, each a file of its own and all one shared file, with a
// lock now and then: afterwards every record is free and the free list holds each exactly once,
// from the head to the tail.
TEST_F(Filedata, PoolStaysWholeUnderOpensAndClosesOfSeveralProcesses) {
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; k++)
        kids.push_back(ozktest::start_child([=, this] {
            Filedata_init();
            for (int i = 0; i < 2000; i++) {
                uint64_t own = 200 + uint64_t(k);
                uint16_t h1 = uint16_t(1 + 2 * k), h2 = uint16_t(2 + 2 * k);
                int nr = 0;
                if (open(own, 0x42, 1, h1) < 0 || open(300, 0x42, 1, h2) < 0)
                    return 1;
                if (i % 7 == 0 && Filedata_lock(1, own, 0, 0, 10, h1, 7, 2, 1, &nr) != 0)
                    return 2;
                if (Filedata_delete(1, 300, 0, h2, 1, nullptr) < 0 ||
                    Filedata_delete(1, own, 0, h1, 1, nullptr) < 0)
                    return 3;
            }
            return 0;
        }));
    for (pid_t p : kids)
        EXPECT_EQ(ozktest::wait_child(p), 0);
    auto *u = reinterpret_cast<Ustruct *>(Ustructs);
    int used = 0;
    for (int i = 0; i < 200; i++)
        used += u[i].type != LM_U_FREE;
    EXPECT_EQ(used, 0);
    std::vector<int> seen(200);
    int32_t last = -1, n = 0;
    for (int32_t k = int32_t(shm_get32(Scnts + SC_USTRUCT_HEAD)); k >= 0 && k < 200 && n <= 200;
         k = u[k].next, n++) {
        seen[size_t(k)]++;
        last = k;
    }
    EXPECT_EQ(n, 200);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 200);
    EXPECT_EQ(last, int32_t(shm_get32(Scnts + SC_USTRUCT_TAIL)));
    EXPECT_EQ(Shmem_hdrlock(SC_USTRUCT_LOCK)->busy, 0);
}

TEST_F(Filedata, BadIndexEndsTheWalk) {
    Ini_kadd(INI_DEBUG, "yes");
    Ini_kadd(INI_DEBUGDIR, ozktest::root().c_str());
    Debug_chgstate(-1);
    ASSERT_GE(open(8, 0x42, 1), 0); // bucket 0 of 8
    shm_put32(HashTable, 9999);     // corrupt the chain head
    EXPECT_EQ(Filedata_notopen(1, 8, 0, 1, 7), 0);
    EXPECT_TRUE(trace_has("walk_struct: *next = 9999!"));
    shm_put32(HashTable, uint32_t(-1));
}

TEST_F(Filedata, CallsBeforeAddAbort) {
    Ini_kadd(INI_DEBUG, "yes");
    Ini_kadd(INI_DEBUGDIR, ozktest::root().c_str());
    Debug_chgstate(-1);
    int nores;
    EXPECT_EXIT(Filedata_lock(1, 1, 0, 0, 1, 1, 1, 1, 1, &nores),
                ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(Filedata_access(1, 1, 0, 0, 1, 1, 1, 1, 1, 0), ::testing::KilledBySignal(SIGABRT),
                "");
    EXPECT_TRUE(trace_has("Filedata_add has not been called."));
}

} // namespace
