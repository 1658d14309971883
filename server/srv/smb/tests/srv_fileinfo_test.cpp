// The attribute and information commands over a scratch share: QUERY and SET_INFORMATION by path
// and by FID, CHECK_DIRECTORY, the disk figures against a fake statvfs, server information, ECHO
// through a recording transport and the answer to commands without a handler.
#include "opencl_bed.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "srvsmb/closes.h"
#include "srvsmb/fileinfo.h"

namespace {

using ocbed::ascii;
using ocbed::Bytes;
using ocbed::Reply;
using ocbed::Smb;

// Reads and sets file times directly through the file system, so that a test compares a reply with
// the real file, or the real file with what a command was told to do.
struct Info : ocbed::Bed {
    time_t mtime(const std::string &rel) {
        struct stat st;
        EXPECT_EQ(stat(f->path(rel).c_str(), &st), 0);
        return st.st_mtime;
    }
    time_t atime(const std::string &rel) {
        struct stat st;
        EXPECT_EQ(stat(f->path(rel).c_str(), &st), 0);
        return st.st_atime;
    }
    void set_times(const std::string &rel, time_t a, time_t m) {
        struct utimbuf t = {a, m};
        ASSERT_EQ(utime(f->path(rel).c_str(), &t), 0);
    }
    uint16_t open_fid(const std::string &rel) {
        Reply r = run(openx("\\" + rel, 0x01, 0x42));
        EXPECT_TRUE(r.ok()) << std::hex << r.status();
        return r.word(2);
    }
    // The close may queue work on the request. Running the queue here finishes it before the test
    // looks at the file.
    void close_fid(uint16_t fid) {
        fid_close(&f->req, fid);
        Defer.run(&f->req);
    }
    static Smb getattr(const std::string &path) { return Smb{0x08, {}, ascii(path)}; }
    // The time travels as two words, low word first: 1650000000 goes out as 128 and 25177, since
    // 25177 * 65536 + 128 gives it back. The last five words are sent as 0.
    static Smb setattr(const std::string &path, uint16_t attrs, uint32_t t) {
        return Smb{0x09, {attrs, uint16_t(t), uint16_t(t >> 16), 0, 0, 0, 0, 0}, ascii(path)};
    }
    static Smb checkdir(const std::string &path) { return Smb{0x10, {}, ascii(path)}; }
};

// The date comes first and the time second, the order in which the commands on a FID carry each
// pair of words.
void dos_words(time_t t, uint16_t *date, uint16_t *tw) {
    u_time_d(t, date, tw);
}

TEST_F(Info, QueryInformationReply) {
    std::string p = make("f.txt", std::string(777, 'x'), 0444);
    set_times("f.txt", 1700000001, 1700000001);
    mkdir(f->path("d").c_str(), 0777);
    Reply r = run(getattr("\\f.txt"));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    // Byte 32, right after the header, is the number of parameter words; the words themselves
    // start at byte 33.
    ASSERT_EQ(r.m[32], 10);
    EXPECT_EQ(r.word(0), DOSATTR_RDONLY | DOSATTR_ARCHIVE);
    EXPECT_EQ(uint32_t(r.word(2)) << 16 | r.word(1), 1700000002u) << "odd seconds round up";
    EXPECT_EQ(uint32_t(r.word(4)) << 16 | r.word(3), 777u);
    for (int i = 5; i < 10; i++)
        EXPECT_EQ(r.word(i), 0);
    EXPECT_EQ(r.bc(10), 0);
    Reply d = run(getattr("\\d"));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.word(0) & DOSATTR_DIR, DOSATTR_DIR);
    // A size beyond 32 bits is sent as 0xFFFFFFFF.
    int fd = open(f->path("big").c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    // A sparse file of 6 GiB takes hardly any disk space. Its size cut to 32 bits would be
    // 0x80000000 and look like a valid 2 GiB, which is why the reply must hold the maximum
    // instead.
    ASSERT_EQ(ftruncate(fd, off_t(6) << 30), 0);
    close(fd);
    Reply b = run(getattr("\\big"));
    EXPECT_EQ(uint32_t(b.word(4)) << 16 | b.word(3), 0xFFFFFFFFu);
}

// One command with the answer expected in both forms: status for an NT client, cls and code for a
// DOS client. The last two fields have defaults, so only rows about rights or about another share
// type set them.
struct ErrRow {
    const char *what;
    Smb smb;
    uint32_t status;
    int cls, code;
    uint32_t granted = 0x001F01FF;
    int sharetype = 0;
};

void check_rows(ocbed::Bed &bed, const ErrRow *rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const ErrRow &r = rows[i];
        SCOPED_TRACE(r.what);
        // Set anew for each row, so a restricted grant or an IPC share in one row does not reach
        // the next.
        bed.f->tree.granted = r.granted;
        ocbed::share_type = r.sharetype;
        Reply dos = bed.run(r.smb, false);
        EXPECT_EQ(dos.errclass(), r.cls);
        EXPECT_EQ(dos.errcode(), r.code);
        EXPECT_EQ(dos.m[32], 0) << "no words with an error";
        Reply nt = bed.run(r.smb, true);
        if ((r.status >> 16) == 0xC098) {
            // Server-class statuses reach NT clients in their DOS form, the code from the status.
            EXPECT_EQ(nt.errclass(), 2);
            // The low twelve bits are the code: 0xC0982001 gives 1, so an NT client sees 2/1 as a
            // DOS client does.
            EXPECT_EQ(nt.errcode(), int(r.status & 0xFFF));
        } else {
            EXPECT_EQ(nt.status(), r.status);
        }
    }
    // The share type is global to the test program and would otherwise carry over into later
    // tests.
    bed.f->tree.granted = 0x001F01FF;
    ocbed::share_type = 0;
}

TEST_F(Info, PathCommandErrors) {
    make("f.txt", "data");
    mkdir(f->path("d").c_str(), 0777);
    // A missing last component gives 0xC0000034 and a missing directory on the way 0xC000003A;
    // CHECK_DIRECTORY answers the latter for both. Without the attribute right a missing file is
    // refused like an existing one, so the answer does not tell which names exist. A grant of 0x1
    // is read data alone, and 0x80 is reading attributes without writing them.
    const ErrRow rows[] = {
        {"query missing file", getattr("\\nofile"), 0xC0000034, 1, 2},
        {"query missing directory", getattr("\\nodir\\x"), 0xC000003A, 1, 3},
        {"query not format 4", Smb{0x08, {}, ascii("\\f.txt", 2)}, 0xC0982001, 2, 1},
        {"query without attribute right", getattr("\\f.txt"), 0xC0000022, 1, 5, 0x1},
        {"query probe without right", getattr("\\nofile"), 0xC0000022, 1, 5, 0x1},
        {"query leaves the share", getattr("\\..\\x"), 0xC000003B, 2, 4},
        {"query on IPC", getattr("\\f.txt"), 0xC0000022, 1, 5, 0x001F01FF, 3},
        {"set missing file", setattr("\\nofile", 0, 0), 0xC0000034, 1, 2},
        {"set missing directory", setattr("\\nodir\\x", 0, 0), 0xC000003A, 1, 3},
        {"set not format 4", Smb{0x09, {0, 0, 0}, ascii("\\f.txt", 3)}, 0xC000000D, 2, 1},
        {"set without write-attribute right", setattr("\\f.txt", 1, 0), 0xC0000022, 2, 4, 0x80},
        {"set leaves the share", setattr("\\d\\..\\..\\x", 0, 0), 0xC000003B, 2, 4},
        {"check missing", checkdir("\\nodir"), 0xC000003A, 1, 3},
        {"check a file", checkdir("\\f.txt"), 0xC0000103, 1, 3},
        {"check not format 4", Smb{0x10, {}, ascii("\\d", 2)}, 0xC000000D, 2, 1},
        {"check without traverse", checkdir("\\d"), 0xC0000022, 1, 5, 0x1},
        {"check leaves the share", checkdir("\\.."), 0xC000003B, 2, 4},
    };
    check_rows(*this, rows, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(content("f.txt"), "data");
    // The mode is read from disk because an error reply alone would not show that the file was
    // left as it was.
    struct stat st;
    ASSERT_EQ(stat(f->path("f.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & 0200) << "no refused SET_INFORMATION changed the file";
}

TEST_F(Info, AclRefusals) {
    make("f.txt", "data");
    mkdir(f->path("d").c_str(), 0777);
    // The tree still grants everything here. The refusal comes from the check on the path itself,
    // which fails for names ending in this suffix when a right in the mask, here writing
    // attributes, is asked for.
    ocbed::deny_suffix = "/f.txt";
    ocbed::deny_mask = 0x100;
    Reply s = run(setattr("\\f.txt", DOSATTR_RDONLY, 0), false);
    EXPECT_EQ(s.errclass(), 2);
    EXPECT_EQ(s.errcode(), 4);
    struct stat st;
    ASSERT_EQ(stat(f->path("f.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & 0200);
    ocbed::deny_suffix = "/d";
    // 0x20 is the traverse right, the one CHECK_DIRECTORY needs on the directory it is asked
    // about.
    ocbed::deny_mask = 0x20;
    Reply c = run(checkdir("\\d"));
    EXPECT_EQ(c.status(), 0xC0000022u);
}

TEST_F(Info, CheckDirectory) {
    mkdir(f->path("d").c_str(), 0777);
    mkdir(f->path("d/e").c_str(), 0777);
    // The third path differs in case and ends in a backslash, and the last one is the root of the
    // share. All four must be accepted.
    for (const char *p : {"\\d", "\\d\\e", "\\D\\E\\", "\\"}) {
        Reply r = run(checkdir(p));
        EXPECT_TRUE(r.ok()) << p << std::hex << " " << r.status();
        EXPECT_EQ(r.m[32], 0);
    }
}

TEST_F(Info, SetInformation) {
    make("f.txt", "data");
    set_times("f.txt", 1600000000, 1600000000);
    // Time words 0: only the attributes change.
    Reply a = run(setattr("\\f.txt", DOSATTR_RDONLY, 0));
    ASSERT_TRUE(a.ok()) << std::hex << a.status();
    EXPECT_EQ(a.m[32], 0);
    struct stat st;
    ASSERT_EQ(stat(f->path("f.txt").c_str(), &st), 0);
    // Read-only takes the write permission from owner, group and others alike.
    EXPECT_FALSE(st.st_mode & 0222);
    EXPECT_EQ(st.st_mtime, 1600000000);
    // One time word 0 counts as no time.
    ASSERT_TRUE(run(setattr("\\f.txt", 0, 0x0000FFFF)).ok());
    // The value 0x0000FFFF is sent as the words 0xFFFF and 0. The high word alone is enough to
    // leave the time unset, while the attributes sent with it still take effect.
    EXPECT_EQ(mtime("f.txt"), 1600000000);
    // A time in both words sets the modification time and keeps the access time.
    ASSERT_TRUE(run(setattr("\\f.txt", 0, 1650000000)).ok());
    EXPECT_EQ(mtime("f.txt"), 1650000000);
    // Times are stored in pairs, so the old access time has to be written back together with the
    // new modification time.
    EXPECT_EQ(atime("f.txt"), 1600000000);
    ASSERT_EQ(stat(f->path("f.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & 0200) << "attributes 0 clear read-only";
    // A negative time is not stored.
    ASSERT_TRUE(run(setattr("\\f.txt", 0, 0x80000001)).ok());
    // As a signed 32-bit number 0x80000001 is -2147483647. The command still succeeds and the time
    // set before remains.
    EXPECT_EQ(mtime("f.txt"), 1650000000);
    // The hidden attribute lands in the file's group.
    ASSERT_TRUE(run(setattr("\\f.txt", DOSATTR_HIDDEN, 0)).ok());
    Reply q = run(getattr("\\f.txt"));
    EXPECT_EQ(q.word(0) & DOSATTR_HIDDEN, DOSATTR_HIDDEN);
}

TEST_F(Info, SetInformationNeedsOwnerOrAttributeGroup) {
    OZK_REQUIRE_ROOT();
    struct group *g = getgrnam("nogroup");
    // The id is copied before the next getgrnam call, which may overwrite the record g points to.
    // An id of 0 stands for a group that was not found.
    gid_t plain = g ? g->gr_gid : 0;
    g = getgrnam("DOS-a--");
    gid_t archive = g ? g->gr_gid : 0;
    if (!plain || !archive)
        GTEST_SKIP() << "needs the groups nogroup and DOS-a--";
    make("plain.txt", "data");
    make("dos.txt", "data");
    ASSERT_EQ(chown(f->path("plain.txt").c_str(), 0, plain), 0);
    ASSERT_EQ(chown(f->path("dos.txt").c_str(), 0, archive), 0);
    // Both files belong to user 0, so user 4321 owns neither and only the group decides. A member
    // of no attribute group, plain.txt is refused, while dos.txt in the group DOS-a-- may be
    // changed.
    token.Uid = 4321;
    Reply r = run(setattr("\\plain.txt", DOSATTR_RDONLY, 0), false);
    EXPECT_EQ(r.errclass(), 1);
    EXPECT_EQ(r.errcode(), 5);
    EXPECT_EQ(run(setattr("\\plain.txt", DOSATTR_RDONLY, 0), true).status(), 0xC0000022u);
    struct stat st;
    ASSERT_EQ(stat(f->path("plain.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & 0200);
    Reply ok = run(setattr("\\dos.txt", DOSATTR_RDONLY, 0));
    EXPECT_TRUE(ok.ok()) << std::hex << ok.status();
    token.Uid = 0;
}

TEST_F(Info, QueryInformation2) {
    make("empty", "");
    make("thousand", std::string(1000, 'z'));
    set_times("thousand", 1500000000, 1500000010);
    uint16_t e = open_fid("empty"), t = open_fid("thousand");
    // The eleven words of the answer are three pairs of date and time for creation, access and
    // modification, then size and allocation as 32-bit values with the low word first, then the
    // attributes.
    Reply r = run(Smb{0x23, {e}});
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    ASSERT_EQ(r.m[32], 11);
    EXPECT_EQ(uint32_t(r.word(7)) << 16 | r.word(6), 0u);
    EXPECT_EQ(uint32_t(r.word(9)) << 16 | r.word(8), 1u) << "an empty file takes one block";
    Reply k = run(Smb{0x23, {t}});
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(uint32_t(k.word(7)) << 16 | k.word(6), 1000u);
    // 0 bytes gave 1 and 1000 bytes give 2, so this value counts blocks, not bytes.
    EXPECT_EQ(uint32_t(k.word(9)) << 16 | k.word(8), 2u);
    EXPECT_EQ(k.word(10), DOSATTR_ARCHIVE);
    uint16_t md, mt, ad, at;
    dos_words(1500000010, &md, &mt);
    dos_words(1500000000, &ad, &at);
    EXPECT_EQ(k.word(0), md) << "creation shows the modification time";
    EXPECT_EQ(k.word(1), mt);
    EXPECT_EQ(k.word(2), ad);
    EXPECT_EQ(k.word(3), at);
    EXPECT_EQ(k.word(4), md);
    EXPECT_EQ(k.word(5), mt);
    // The FID a chain set wins over word 0.
    Reply c = run(Smb{0x23, {e}}, true, t);
    // Word 0 names the empty file and the chain names the other one; a size of 1000 shows that the
    // chain's FID was used.
    EXPECT_EQ(uint32_t(c.word(7)) << 16 | c.word(6), 1000u);
    Reply u = run(Smb{0x23, {0x7777}}, false);
    EXPECT_EQ(u.errclass(), 1);
    EXPECT_EQ(u.errcode(), 6);
    EXPECT_EQ(run(Smb{0x23, {0x7777}}).status(), 0xC0000008u);
    close_fid(e);
    close_fid(t);
}

TEST_F(Info, Information2NeedsTheAttributeRight) {
    make("f", "data");
    set_times("f", 1500000000, 1500000000);
    uint16_t fid = open_fid("f");
    OpenFile *of = object(fid);
    ASSERT_NE(of, nullptr);
    of->granted = 0x1; // read data only
    // The tree has to lack the right too, because its grant alone is enough for the query, as the
    // end of this test shows.
    f->tree.granted = 0x1;
    EXPECT_EQ(run(Smb{0x23, {fid}}).status(), 0xC0000022u);
    // 0x2821 and 0x1000 are a valid date and time, 1 January 2000 at 2:00, so the refusal can only
    // come from the missing right.
    Reply s = run(Smb{0x22, {fid, 0, 0, 0, 0, 0x2821, 0x1000}}, false);
    EXPECT_EQ(s.errclass(), 2);
    EXPECT_EQ(s.errcode(), 4);
    EXPECT_EQ(mtime("f"), 1500000000);
    // A tree that grants the right lets QUERY_INFORMATION2 through without a check.
    f->tree.granted = 0x80;
    // The open file still has only 0x1, so it is the tree's grant that lets the query through.
    EXPECT_TRUE(run(Smb{0x23, {fid}}).ok());
    f->tree.granted = 0x001F01FF;
    close_fid(fid);
}

TEST_F(Info, SetInformation2ChangesOnlyGivenTimes) {
    make("f", "data");
    uint16_t fid = open_fid("f");
    const time_t base = 1500000000;
    uint16_t d, t;
    dos_words(1600000000, &d, &t);
    // The words are pairs of date and time for creation, access and modification. A pair counts
    // only when both halves are set: in the fourth row the date is given and the time word is 0,
    // so the modification time stays.
    struct Row {
        const char *what;
        std::vector<uint16_t> words; // after the FID
        time_t a, m;
    } rows[] = {
        {"nothing", {0, 0, 0, 0, 0, 0}, base, base},
        {"write time", {0, 0, 0, 0, d, t}, base, 1600000000},
        {"access time", {0, 0, d, t, 0, 0}, 1600000000, base},
        {"half a write time", {0, 0, 0, 0, d, 0}, base, base},
        {"both", {0, 0, d, t, d, t}, 1600000000, 1600000000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set back for each row; otherwise a time changed by one row would pass for the result of
        // the next.
        set_times("f", base, base);
        std::vector<uint16_t> w{fid};
        w.insert(w.end(), r.words.begin(), r.words.end());
        Reply rep = run(Smb{0x22, w});
        ASSERT_TRUE(rep.ok()) << std::hex << rep.status();
        EXPECT_EQ(rep.m[32], 0);
        EXPECT_EQ(atime("f"), r.a);
        EXPECT_EQ(mtime("f"), r.m);
    }
    // Creation words alone store the creation time (the built-in file system keeps it as the
    // modification time).
    set_times("f", base, base);
    ASSERT_TRUE(run(Smb{0x22, {fid, d, t, 0, 0, 0, 0}}).ok());
    EXPECT_EQ(mtime("f"), 1600000000);
    // An impossible date changes nothing.
    set_times("f", base, base);
    // In the DOS date 0x01FF the month bits hold 15. The command fails as a whole with an invalid
    // parameter.
    Reply bad = run(Smb{0x22, {fid, 0, 0, 0, 0, 0x01FF, 0x1000}});
    EXPECT_EQ(bad.status(), 0xC000000Du);
    EXPECT_EQ(mtime("f"), base);
    close_fid(fid);
}

TEST_F(Info, SetInformation2KeepsPendingWriteOrder) {
    make("f", "");
    uint16_t fid = open_fid("f");
    OpenFile *of = object(fid);
    ASSERT_NE(of, nullptr);
    static const char data[] = "deferred data";
    // The data is accepted but may not have reached the file yet. Writing it later would set the
    // modification time to the present, so the time sent below must hold even after the delayed
    // write. The terminating zero of the array is not written.
    ASSERT_EQ(fo_write(of, data, sizeof data - 1, 0, FO_WRITEBEHIND, 0), int(sizeof data - 1));
    uint16_t d, t;
    dos_words(1400000000, &d, &t);
    ASSERT_TRUE(run(Smb{0x22, {fid, 0, 0, 0, 0, d, t}}).ok());
    close_fid(fid);
    EXPECT_EQ(content("f"), "deferred data");
    EXPECT_EQ(mtime("f"), 1400000000) << "the time set stays after the deferred write";
}

// A statvfs stand-in for the built-in file system.
struct FakeVfs {
    // The members are static because the file system calls statvfs through a plain function
    // pointer, which has no object to go with it. The fixture resets them for each test.
    static inline struct svr5_statvfs v;
    static inline std::string asked;
    static inline bool fail;
    static int statvfs(FSI_pathid *p, struct svr5_statvfs *out) {
        // Keeps the path that was asked about, so a test can tell which directory the command
        // chose.
        asked = p->fullpath;
        if (fail) {
            errno = EIO;
            return -1;
        }
        *out = v;
        return 0;
    }
};

struct Disk : Info {
    int (*saved)(FSI_pathid *, struct svr5_statvfs *) = nullptr;
    void SetUp() override {
        Info::SetUp();
        saved = UFS_funcptrs.statvfs;
        // The table belongs to the whole program, so the saved pointer has to go back in TearDown
        // or later tests would get the fake figures.
        UFS_funcptrs.statvfs = FakeVfs::statvfs;
        memset(&FakeVfs::v, 0, sizeof FakeVfs::v);
        FakeVfs::fail = false;
        FakeVfs::asked.clear();
    }
    void TearDown() override {
        UFS_funcptrs.statvfs = saved;
        // The disk command looks at the current directory, so a directory set by a test must not
        // remain for the next one.
        FSI_chdir(FSI_rootid());
        Info::TearDown();
    }
    void fs(uint64_t frsize, uint64_t blocks, uint64_t bfree, uint64_t bavail, uint64_t bsize = 0) {
        FakeVfs::v.f_frsize = frsize;
        FakeVfs::v.f_bsize = bsize ? bsize : frsize;
        FakeVfs::v.f_blocks = blocks;
        FakeVfs::v.f_bfree = bfree;
        FakeVfs::v.f_bavail = bavail;
    }
};

TEST_F(Disk, UnitsByBlockSizeCountAndDialect) {
    // Sizes are 16-bit words, so blocks are grouped into units until the total fits. 2000000
    // blocks in units of 4, 8 or 16 are still too many; 32 per unit gives 62500 units, and 1000000
    // free blocks become 31250.
    struct Row {
        uint64_t s, t, f;
        bool nt;
        uint16_t total, perunit, size, free;
    } rows[] = {
        {1024, 2000000, 1000000, true, 62500, 32, 1024, 31250},
        {1024, 2000000, 1000000, false, 62500, 32, 1024, 31250},
        {4096, 2000000, 100, false, 0xFFFF, 15, 4096, 6},
        {4096, 2000000, 100, true, 62500, 32, 4096, 3},
        {512, 0x3FFFF, 0x3FFFF, true, 0xFFFF, 4, 512, 0xFFFF},
        {512, 1000, 500, false, 250, 4, 512, 125},
        {512, 0x40000, 0x20000, false, 0x8000, 8, 512, 0x4000},
        {65536, 1000, 10, true, 500, 4, 32768, 5},
        {65536, 1000, 10, false, 2000, 1, 32768, 20},
        {65536, 0x40000, 0, true, 0x8000, 16, 32768, 0},
        {4096, 1ull << 40, 1ull << 39, true, 0xFFFF, 0xFFFF, 4096, 0xFFFF},
    };
    // For clients that are not NT the unit in the table stays below 64 KB. With 4096-byte blocks
    // that is 15 per unit, or 61440 bytes; 2000000 / 15 is above 0xFFFF and sent as that maximum,
    // while 100 free blocks give 6 units.
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.s << " x " << r.t << (r.nt ? " NT" : " non-NT"));
        fs(r.s, r.t, r.f, r.f);
        Reply rep = run(Smb{0x80, {}}, r.nt);
        ASSERT_TRUE(rep.ok()) << std::hex << rep.status();
        ASSERT_EQ(rep.m[32], 5);
        EXPECT_EQ(rep.word(0), r.total);
        EXPECT_EQ(rep.word(1), r.perunit);
        // A block of 65536 bytes does not fit the word, so it is reported as two of 32768. 1000
        // blocks become 2000, which in units of 4 are 500, and 10 free ones give 20 / 4 = 5.
        EXPECT_EQ(rep.word(2), r.size);
        EXPECT_EQ(rep.word(3), r.free);
        EXPECT_EQ(rep.word(4), 0);
        // The calculation is also called directly, to show that the command passes the figures on
        // unchanged.
        DiskUnits d = disk_units(r.s, r.t, r.f, r.nt);
        EXPECT_EQ(d.total, r.total);
        EXPECT_EQ(d.perunit, r.perunit);
    }
}

TEST_F(Disk, OddRecordsDoNotDivideByZero) {
    fs(0, 1000, 100, 100, 2048); // no fragment size: the block size counts
    Reply r = run(Smb{0x80, {}}, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.word(2), 2048);
    fs(0, 1000, 100, 100, 0);
    FakeVfs::v.f_bsize = 0;
    Reply z = run(Smb{0x80, {}}, false);
    ASSERT_TRUE(z.ok());
    // With both sizes 0 the command falls back to 512 instead of dividing by zero.
    EXPECT_EQ(z.word(2), 512);
    FakeVfs::fail = true;
    Reply f2 = run(Smb{0x80, {}}, false);
    EXPECT_EQ(f2.errclass(), 1);
    EXPECT_EQ(f2.errcode(), 5);
}

TEST_F(Disk, FreeBlocksOfUnprivilegedUsers) {
    fs(1024, 1000, 800, 400);
    struct Row {
        uint32_t quotas, uid;
        uint16_t free;
    } rows[] = {{0, 1000, 200}, {1, 0, 200}, {1, 1000, 100}};
    // 1000 blocks go in units of 4, so 800 free blocks give 200 and the 400 open to ordinary users
    // give 100. The smaller figure appears only when quotas are on and the user is not 0.
    for (const Row &r : rows) {
        shm_put32(Scnts + SC_UNIXQUOTAS, r.quotas);
        token.Uid = r.uid;
        Reply rep = run(Smb{0x80, {}});
        EXPECT_EQ(rep.word(3), r.free) << r.quotas << " " << r.uid;
    }
    token.Uid = 0;
}

TEST_F(Disk, CurrentDirectoryOnlyInsideTheShare) {
    fs(1024, 1000, 800, 400);
    mkdir(f->path("sub").c_str(), 0777);
    std::string sibling = f->share() + "x"; // shares the root's text, not its components
    mkdir(sibling.c_str(), 0777);
    FSI_pathid p;
    ASSERT_EQ(FSI_getpathid(f->path("sub").c_str(), FSI_nullstr, 0, &p), 0);
    ASSERT_EQ(FSI_chdir(&p), 0);
    ASSERT_TRUE(run(Smb{0x80, {}}).ok());
    // The current directory lies below the share's root, so the figures are those of that
    // directory.
    EXPECT_EQ(FakeVfs::asked, f->path("sub"));
    ASSERT_EQ(FSI_getpathid(sibling.c_str(), FSI_nullstr, 0, &p), 0);
    ASSERT_EQ(FSI_chdir(&p), 0);
    ASSERT_TRUE(run(Smb{0x80, {}}).ok());
    // The sibling's path starts with the same characters as the share's. Comparing text alone
    // would accept it; the command must fall back to the root of the share.
    EXPECT_EQ(FakeVfs::asked, f->share());
    // Leaves the sibling directory before it is removed.
    FSI_chdir(FSI_rootid());
    rmdir(sibling.c_str());
}

TEST_F(Disk, ServerAndDiskInformation) {
    fs(4096, 100000, 50000, 50000);
    strcpy(FakeVfs::v.f_fstr, "VOLUME1");
    shm_put32(Scnts + SC_MAXMPXCT, 33);
    f->ses.maxbuf = 16644;
    // Bit 0 of the word asks for the disk figures and bit 1 for the server fields; the requests
    // further down use them separately and without a tree.
    Reply r = run(Smb{0x21, {0x8003}});
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    ASSERT_EQ(r.m[32], 24);
    // From here on offsets are in bytes: the 24 words take up bytes 0 to 47.
    const unsigned char *w = &r.m[33];
    EXPECT_EQ(smb_get32(w + 0), 0u);
    EXPECT_EQ(smb_get32(w + 4), 8u);
    EXPECT_EQ(smb_get32(w + 8), 100000u) << "4096-byte blocks in units of eight sectors";
    EXPECT_EQ(smb_get32(w + 12), 50000u);
    EXPECT_EQ(smb_get16(w + 16), 512);
    EXPECT_EQ(w[22], 7);
    EXPECT_EQ(smb_get16(w + 24), 1);
    EXPECT_EQ(smb_get16(w + 26), 3);
    EXPECT_EQ(smb_get16(w + 28), 30);
    EXPECT_EQ(smb_get16(w + 32), 16644);
    EXPECT_EQ(smb_get16(w + 34), 33);
    EXPECT_EQ(smb_get16(w + 36), 1);
    EXPECT_NE(smb_get16(w + 40), 0) << "today's date";
    // The seven letters of the label and its terminating zero.
    EXPECT_EQ(r.bc(24), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.bytes(24))), "VOLUME1");
    // Disk information alone: no server fields, no label.
    Reply d = run(Smb{0x21, {0x0001}});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(smb_get16(&d.m[33 + 24]), 0);
    EXPECT_EQ(d.m[33 + 22], 0);
    EXPECT_EQ(d.bc(24), 0);
    // Without a tree only the server fields.
    f->req.tree = nullptr;
    Reply n = run(Smb{0x21, {0x0003}});
    // Put back at once, since the requests that follow need the tree again.
    f->req.tree = &f->tree;
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(smb_get32(&n.m[33 + 4]), 0u);
    EXPECT_EQ(smb_get16(&n.m[33 + 24]), 1);
    EXPECT_EQ(smb_get16(&n.m[33 + 32]), 0);
    EXPECT_EQ(n.bc(24), 0);
    // Huge file systems clamp the 32-bit block counts.
    fs(65536, 1ull << 40, 1ull << 40, 1ull << 40);
    Reply h = run(Smb{0x21, {0x0001}});
    // 2^40 blocks do not fit 32 bits, and the low half of that number is 0, so cutting it off
    // would report an empty disk.
    EXPECT_EQ(smb_get32(&h.m[33 + 8]), 0xFFFFFFFFu);
    FakeVfs::fail = true;
    EXPECT_EQ(run(Smb{0x21, {0x0001}}).status(), 0xC0000022u);
}

// A recording transport for the replies ECHO sends itself.
struct Sent {
    // Every message sent successfully is kept here whole. When the number already kept equals
    // fail_at, the send fails; -1 never matches, so by default none does.
    static inline std::vector<Bytes> out;
    static inline int fail_at = -1;
    static int send(int, int, char *data, int length, int) {
        if (int(out.size()) == fail_at)
            return -1;
        out.emplace_back(data, data + length);
        return length;
    }
    static int tsdu(int, int) { return 131071; }
    static int sync(int, int) { return 0; }
    static int recv(int, int, char *, int, int *) { return -1; }
};

struct Echo : Info {
    // Copied when the fixture is constructed, before SetUp puts the recording functions in place.
    SrvTransport saved = srv_transport;
    void SetUp() override {
        Info::SetUp();
        srv_transport = {Sent::send, Sent::recv, Sent::tsdu, Sent::sync};
        Sent::out.clear();
        Sent::fail_at = -1;
    }
    void TearDown() override {
        srv_transport = saved;
        // The send buffer hangs on the session, and the pointer is cleared so that nothing later
        // uses the buffer after its release.
        outbuf_release(f->ses.outbuf);
        f->ses.outbuf = nullptr;
        Info::TearDown();
    }
};

TEST_F(Echo, NumberedRepliesWithTheData) {
    Bytes data{'h', 'e', 'l', 'l', 'o'};
    Smb s{0x2B, {3}, data};
    run(s);
    // ECHO has sent its replies itself; a null wp tells the caller that there is nothing left to
    // send.
    EXPECT_EQ(f->req.wp, nullptr) << "no ordinary reply follows";
    ASSERT_EQ(Sent::out.size(), 3u);
    for (int i = 0; i < 3; i++) {
        const Bytes &m = Sent::out[size_t(i)];
        // 32 bytes of header, one for the word count, two for the sequence number, two for the
        // byte count and five of data: 42 in all.
        ASSERT_EQ(m.size(), 32u + 1 + 2 + 2 + 5);
        EXPECT_EQ(memcmp(m.data(), "\xffSMB\x2B", 5), 0);
        EXPECT_EQ(smb_get32(&m[5]), 0u);
        EXPECT_TRUE(m[9] & 0x80);
        EXPECT_EQ(m[32], 1);
        // Replies are numbered from 1, so the client can match each one to its place in the
        // series.
        EXPECT_EQ(smb_get16(&m[33]), i + 1);
        EXPECT_EQ(smb_get16(&m[35]), 5);
        EXPECT_EQ(Bytes(m.begin() + 37, m.end()), data);
        EXPECT_EQ(smb_get16(&m[26]), 0x1234) << "the request's header";
    }
    Sent::out.clear();
    run(Smb{0x2B, {0}, data});
    EXPECT_TRUE(Sent::out.empty());
    run(Smb{0x2B, {25}, {}});
    EXPECT_EQ(Sent::out.size(), 25u);
}

TEST_F(Echo, StopsAtTheFirstFailedSend) {
    // The sends with index 0 and 1 succeed and the third fails. Of the 1000 replies asked for only
    // two are recorded, so the loop does not go on with a broken connection.
    Sent::fail_at = 2;
    run(Smb{0x2B, {1000}, {'x'}});
    EXPECT_EQ(Sent::out.size(), 2u);
    // Takes the disconnect mark off the session again before the fixture is torn down.
    f->ses.flags &= uint8_t(~SES_DISCONNECT);
}

TEST_F(Info, CommandsWithoutAHandler) {
    for (uint8_t cmd : {uint8_t(0x1C), uint8_t(0x20), uint8_t(0x99), uint8_t(0xFE)}) {
        SCOPED_TRACE(int(cmd));
        EXPECT_EQ(smb_commands[cmd].handler, smb_notdone);
        Reply nt = run(Smb{cmd, {1, 2}, ascii("x")});
        // Even an NT client gets the DOS form here, the same class and code as the other clients.
        EXPECT_EQ(nt.errclass(), 2);
        EXPECT_EQ(nt.errcode(), 22);
        Reply dos = run(Smb{cmd, {1, 2}, ascii("x")}, false);
        EXPECT_EQ(dos.errclass(), 2);
        EXPECT_EQ(dos.errcode(), 22);
    }
}

} // namespace
