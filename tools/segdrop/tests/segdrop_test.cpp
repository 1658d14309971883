// segdrop as a program: a missing segment, one still attached, one of another installation, a
// caller that is not root, and the removal with its second run.
#include "core/shmem.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

namespace {

// A status of -1 means the program did not end through exit, for instance because a signal killed
// it, so it matches none of the expected codes.
struct Result {
    int status;
    std::string out;
};

// Runs the program through the shell, with prefix placed directly before its path, so a prefix
// must end in a space. Both output streams go into one file, so out also shows anything written to
// stderr.
Result run(const std::string &prefix = "") {
    std::string out = ozktest::root_path("out");
    int st = system((prefix + SEGDROP " </dev/null >" + out + " 2>&1").c_str());
    return Result{WIFEXITED(st) ? WEXITSTATUS(st) : -1, ozktest::read_file(out)};
}

struct Segdrop : ::testing::Test {
    // Creation leaves the segment with no attachment, so the in-use check fires only in a test
    // that attaches by itself.
    void SetUp() override { ASSERT_EQ(Shmem_create(10, 5, 4, 4, 20, 1, 1, 5, 1, 1, 5), 0); }
    void TearDown() override {
        Shmem_detach();
        Shmem_destroy();
    }
    // Without IPC_CREAT this only looks the segment up, so a negative result means it is gone.
    int id() { return shmget(key_t(Shmem_key()), 0, 0); }
};

TEST_F(Segdrop, AttachedSegmentIsKeptThenRemovedOnce) {
    ASSERT_EQ(Shmem_attach(), 0);
    Result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Shared memory is in use by 1 processes; stop the server first.\n");
    EXPECT_GE(id(), 0);
    // The single attachment counted above was the test's own; it must go before the second run can
    // remove the segment.
    Shmem_detach();
    r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Shared memory removed.\n");
    EXPECT_LT(id(), 0);
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Shared memory does not exist.\n");
}

TEST_F(Segdrop, AnotherInstallationsSegmentIsKept) {
    int sid = id();
    ASSERT_GE(sid, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(sid, IPC_STAT, &ds), 0);
    auto *p = static_cast<unsigned char *>(shmat(sid, nullptr, 0));
    ASSERT_NE(p, reinterpret_cast<unsigned char *>(-1));
    p[ds.shm_segsz - 64] ^= 1; // the stamp's magic
    // Detached before the run, because the attachment count is checked ahead of the stamp and
    // would give the other message.
    shmdt(p);
    Result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Shared memory belongs to another installation; not removed.\n");
    EXPECT_GE(id(), 0);
}

TEST_F(Segdrop, NotRootIsRefused) {
    if (!ozktest::is_root())
        GTEST_SKIP() << "needs root to change to another user";
    // The other user must reach the root to compute the key.
    ASSERT_EQ(chmod(ozktest::root().c_str(), 0755), 0);
    Result r = run("setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Only root can removed shared memory.\n");
    EXPECT_GE(id(), 0);
}

} // namespace
