// DOS attributes stored on scratch-share files and read back, and the errors of refused changes
// (injected under the file-system interface's attribute calls).
#include "files_fixture.h"

#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <sys/stat.h>

#include "core/alloc.h"
#include "srvsmb/dosattr.h"

namespace {

// Stores attribute combinations with setdosattr and reads them back with getdosattr, on real files
// where success is expected and with injected errors where refusal is. The two FSI functions
// defined here stand in front of the library's own: with fail_errno at 0 they pass the call on,
// otherwise they fail at once with that errno. A pid record holds the state of the file at the
// time it was resolved, so tests resolve again after a change. fail_errno is shared by the tests,
// and the fixture clears it before and after each one.
int fail_errno = 0; // nonzero: the next attribute call fails with it

} // namespace

extern "C" {
// The program's own definition is found before the library's, and dlsym with RTLD_NEXT then finds
// the one behind it. The pointer is looked up on the first call that is passed on and kept in the
// static.
int FSI_setattr(FSI_pathid *p, FSI_attrblk *blk) {
    if (fail_errno) {
        errno = fail_errno;
        return -1;
    }
    static auto real =
        reinterpret_cast<int (*)(FSI_pathid *, FSI_attrblk *)>(dlsym(RTLD_NEXT, "FSI_setattr"));
    return real(p, blk);
}
int FSI_getattr(FSI_pathid *p, uint32_t mask, FSI_attrblk *blk) {
    if (fail_errno) {
        errno = fail_errno;
        return -1;
    }
    static auto real = reinterpret_cast<int (*)(FSI_pathid *, uint32_t, FSI_attrblk *)>(
        dlsym(RTLD_NEXT, "FSI_getattr"));
    return real(p, mask, blk);
}
}

namespace {

using files::FileRequest;

struct DosAttr : ::testing::Test {
    FSI_pathid *pid = nullptr;
    void SetUp() override {
        // Changing a file's group to an arbitrary one needs root. The two groups checked below are
        // the ones with all three letters and with none; without them the test is skipped instead
        // of failed.
        OZK_REQUIRE_ROOT();
        if (!getgrnam("DOS-ash") || !getgrnam("DOS----"))
            GTEST_SKIP() << "needs the DOS attribute groups";
        files::fsi_init();
        files::clear_share();
        pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
        fail_errno = 0;
    }
    void TearDown() override {
        fail_errno = 0;
        lmfree(pid);
    }
    void resolve(const std::string &path) {
        ASSERT_EQ(FSI_getpathid(path.c_str(), nullptr, 0, pid), 0);
    }
};

TEST_F(DosAttr, EveryCombinationRoundTrips) {
    FileRequest f(0);
    std::string file = f.path("f.txt");
    std::string dir = f.path("d");
    ASSERT_TRUE(ozktest::write_file(file, "x", 0644));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const uint16_t bits[] = {DOSATTR_RDONLY, DOSATTR_HIDDEN, DOSATTR_SYSTEM, DOSATTR_ARCHIVE};
    // Up and down again: every bit is also taken away.
    for (int step = 0; step < 32; step++) {
        // Steps 0 to 15 count up and 16 to 31 count back down, so step 16 is combination 15 again
        // and step 31 is 0. Combination 5, binary 0101, selects the read-only and system bits.
        int combo = step < 16 ? step : 31 - step;
        uint16_t a = 0;
        for (int b = 0; b < 4; b++)
            if (combo & (1 << b))
                a |= bits[b];
        for (const std::string &p : {file, dir}) {
            bool isdir = p == dir;
            resolve(p);
            f.reset();
            ASSERT_EQ(setdosattr(pid, a), 0) << p << " " << a;
            // Resolved afresh so that the attributes are read from the file's new state and not
            // from the record taken before the change.
            resolve(p);
            // Starts with a value that no expected result equals, so a call that reports success
            // without writing is noticed.
            uint16_t got = 0xFFFF;
            ASSERT_EQ(getdosattr(pid, &got), 0);
            uint16_t want = a | (isdir ? DOSATTR_DIR : 0);
            // A directory's read-only bit is not kept in its permission bits.
            if (isdir)
                want = uint16_t((want & ~DOSATTR_RDONLY) | (got & DOSATTR_RDONLY));
            EXPECT_EQ(got, want) << p << " set " << a;
        }
    }
    // The hidden, system and archive bits are the file's UNIX group.
    resolve(file);
    ASSERT_EQ(setdosattr(pid, DOSATTR_ARCHIVE | DOSATTR_HIDDEN), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    struct group *g = getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    // Archive and hidden are set and system is not, which leaves a dash in the middle of the three
    // letters.
    EXPECT_STREQ(g->gr_name, "DOS-a-h");
}

TEST_F(DosAttr, RefusedChanges) {
    FileRequest nt(0);
    std::string file = nt.path("f.txt");
    ASSERT_TRUE(ozktest::write_file(file, "x", 0644));
    resolve(file);
    struct Row {
        int err;
        uint32_t status;
        int cls, code;
    } rows[] = {
        {EPERM, 0xC0000022, 1, 5},  {EACCES, 0xC0000022, 1, 5},  {EROFS, 0xC0000022, 1, 5},
        {ENOENT, 0xC0000034, 1, 2}, {ENOTDIR, 0xC0000103, 1, 3}, {EIO, 0xC0000001, 2, 1},
        {ENOSPC, 0xC0000001, 2, 1},
    };
    for (const Row &r : rows) {
        FileRequest n(0), d(1);
        fail_errno = r.err;
        // Errors are written to the request registered here, so each of the two calls needs its
        // own registration. The same errno is thus seen once as an NT status and once as a DOS
        // class and code.
        task_SetSStructPtr(&n.req);
        EXPECT_EQ(setdosattr(pid, DOSATTR_HIDDEN), -1);
        EXPECT_EQ(n.status(), r.status) << r.err;
        task_SetSStructPtr(&d.req);
        EXPECT_EQ(setdosattr(pid, DOSATTR_HIDDEN), -1);
        EXPECT_EQ(d.errclass(), r.cls) << r.err;
        EXPECT_EQ(d.errcode(), r.code) << r.err;
        // Cleared before the next row builds its requests, which keeps the injected failure to the
        // calls under test.
        fail_errno = 0;
    }
    // Reading fails with one error whatever the cause.
    FileRequest n(0);
    fail_errno = ENOENT;
    uint16_t a = 0x5555;
    EXPECT_EQ(getdosattr(pid, &a), -1);
    EXPECT_EQ(n.status(), 0xC0000001u);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(a, 0x5555);
}

} // namespace
