// SVR4 file calls: type names from statfs, getdents positions as ordinals, OFD record locks and
// mappings that survive a shrinking file.
#include "svr5/fs.h"

#include "testsupport/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

TEST(Svr5Fs, TypeNames) {
    struct Row {
        long magic;
        const char *name;
    } rows[] = {{0xEF53, "ufs"},      {0x58465342, "ufs"}, {0x9123683E, "ufs"},
                {0x01021994, "ufs"},  {0x794C7630, "ufs"}, {0x2FC12FC1, "ufs"},
                {0xF2F52010, "ufs"},  {0x6969, "nfs"},     {0x9660, "cdfs"},
                {0x15013346, "cdfs"}, {0x9FA0, "unknown"}, {0x62656572, "unknown"}};
    for (const Row &r : rows)
        EXPECT_STREQ(svr5_fstypename(r.magic), r.name) << std::hex << r.magic;
    // The test root has to lie on a file system whose magic maps to "ufs", while procfs is none of
    // the known types.
    struct svr5_stat st;
    ASSERT_EQ(svr5_stat(ozktest::root().c_str(), &st), 0);
    EXPECT_STREQ(st.st_fstype, "ufs");
    ASSERT_EQ(svr5_stat("/proc/self", &st), 0);
    EXPECT_STREQ(st.st_fstype, "unknown");
    struct svr5_statvfs v;
    ASSERT_EQ(svr5_statvfs(ozktest::root().c_str(), &v), 0);
    EXPECT_STREQ(v.f_basetype, "ufs");
    EXPECT_GT(v.f_namemax, 0u);
    EXPECT_LT(strlen(v.f_fstr), sizeof v.f_fstr);
    EXPECT_EQ(svr5_stat("/no/such/path", &st), -1);
}

TEST(Svr5Fs, DirectoryPositionsAreOrdinals) {
    std::string d = ozktest::fresh_dir("dir");
    // With 500 entries and a buffer of 1024 bytes the listing takes many calls, so positions must
    // count on from one call to the next.
    for (int i = 0; i < 500; i++)
        ozktest::write_file(d + "/entry" + std::to_string(i), "");
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<std::string> order;
    std::vector<char> buf(1024);
    for (;;) {
        int n = svr5_getdents(fd, buf.data(), buf.size());
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        for (int pos = 0; pos < n;) {
            auto *e = reinterpret_cast<svr5_dirent *>(buf.data() + pos);
            // An entry's d_off is the position after it: the first entry carries 1. Seeking to k
            // therefore makes order[k] the next name.
            EXPECT_EQ(e->d_off, order.size() + 1);
            // Records are padded to eight bytes, which keeps the next header aligned when pos
            // moves on by d_reclen.
            EXPECT_EQ(e->d_reclen % 8, 0);
            order.push_back(e->d_name);
            pos += e->d_reclen;
        }
    }
    // The 500 files plus "." and ".." make 502.
    EXPECT_EQ(order.size(), 502u);
    EXPECT_EQ(svr5_dirtell(fd), 502);
    EXPECT_EQ(svr5_dirseek(fd, 100), 100);
    int n = svr5_getdents(fd, buf.data(), buf.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<svr5_dirent *>(buf.data())->d_name), order[100]);
    // A fresh descriptor seeks forward to a position it has not read.
    svr5_dirforget(fd);
    // The position was forgotten before this close because the open below can get the same
    // descriptor number back.
    close(fd);
    fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(svr5_dirseek(fd, 321), 321);
    n = svr5_getdents(fd, buf.data(), buf.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<svr5_dirent *>(buf.data())->d_name), order[321]);
    // A seek past the end stops at the last position and returns that.
    EXPECT_EQ(svr5_dirseek(fd, 100000), 502);
    EXPECT_EQ(svr5_getdents(fd, buf.data(), buf.size()), 0);
    EXPECT_EQ(svr5_getdents(fd, buf.data(), 8), 0); // at the end nothing is read
    EXPECT_EQ(svr5_dirseek(fd, 0), 0);
    // Eight bytes cannot hold one entry, which is an error only while there is an entry left to
    // return.
    EXPECT_EQ(svr5_getdents(fd, buf.data(), 8), -1);
    EXPECT_EQ(errno, EINVAL);
    svr5_dirforget(fd);
    close(fd);
}

TEST(Svr5Fs, RecordLocksSurviveClosingAnotherDescriptor) {
    std::string f = ozktest::root_path("lockfile");
    ozktest::write_file(f, std::string(100, 'x'));
    int fd = open(f.c_str(), O_RDWR);
    // The arguments after the descriptor are type, whence, start and length. Type 2 is an
    // exclusive lock, 1 a shared one and 3 a release, as in SVR4.
    ASSERT_EQ(svr5_setlk(fd, 2, 0, 0, 10, 0), 0);
    // With classic POSIX locks, closing any descriptor of the file would drop the process's locks
    // on it. The child then checks that this one is still held.
    close(open(f.c_str(), O_RDONLY));
    int st = ozktest::run_in_child([&] {
        // The child opens the file anew, since an inherited descriptor shares the open file
        // description and would not conflict with its own lock. Its exit code tells which step
        // failed.
        int fd2 = open(f.c_str(), O_RDWR);
        if (svr5_getlk(fd2, 1, 0, 0, 10) != 1)
            return 1;
        if (svr5_setlk(fd2, 1, 0, 0, 10, 0) != -1 || errno != EAGAIN)
            return 2;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_start = 5;
        fl.l_len = 1;
        if (fcntl(fd2, F_SETLK, &fl) != -1)
            return 3; // a POSIX lock of a UNIX program conflicts too
        // Bytes 20 to 29 are free, so the refusals above come from the overlap with bytes 0 to 9.
        return svr5_setlk(fd2, 2, 0, 20, 10, 0) == 0 ? 0 : 4;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_EQ(svr5_setlk(fd, 3, 0, 0, 10, 0), 0);
    EXPECT_EQ(svr5_setlk(fd, 9, 0, 0, 10, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(svr5_setlk(fd, 1, 3, 0, 10, 0), -1);
    close(fd);
}

TEST(Svr5Fs, MappingsOfShrunkFilesReadZeros) {
    std::string f = ozktest::root_path("mapped");
    ozktest::write_file(f, std::string(4 * 4096, 'a'));
    int fd = open(f.c_str(), O_RDONLY);
    // Reading through volatile makes each access below really touch the page.
    auto *m = static_cast<const volatile char *>(svr5_mapfile(fd, 4 * 4096));
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(svr5_mapstale(const_cast<const char *>(m)));
    ASSERT_EQ(truncate(f.c_str(), 4096), 0);
    EXPECT_EQ(m[100], 'a');
    // The file now ends after its first page, so this read would normally raise SIGBUS; it has to
    // give zero instead.
    EXPECT_EQ(m[3 * 4096], 0);
    EXPECT_EQ(m[2 * 4096 + 1], 0);
    EXPECT_TRUE(svr5_mapstale(const_cast<const char *>(m)));
    EXPECT_EQ(svr5_unmapfile(const_cast<char *>(m), 4 * 4096), 0);
    EXPECT_EQ(svr5_mapfile(fd, 0), nullptr);
    close(fd);
}

TEST(Svr5FsDeath, OtherBusErrorsStillEndTheProcess) {
    // Mapping through svr5_mapfile puts the SIGBUS handler in place. The faulting read then goes
    // through a plain mmap the library was never told of, so the handler must not swallow it. If
    // truncate fails, nothing dies and the test fails.
    EXPECT_DEATH(
        {
            std::string f = ozktest::root_path("other");
            ozktest::write_file(f, std::string(8192, 'a'));
            int fd = open(f.c_str(), O_RDONLY);
            int keep = open(f.c_str(), O_RDONLY);
            svr5_mapfile(keep, 8192); // installs the handler
            auto *p =
                static_cast<volatile char *>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
            if (truncate(f.c_str(), 0) == 0)
                (void)p[4096];
        },
        "");
}
