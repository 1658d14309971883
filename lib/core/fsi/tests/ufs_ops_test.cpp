// Built-in UNIX table and DOS attribute groups: read-only in the mode bits, archive, system and
// hidden in the group, filtered listings, zero fill of extensions, reads at the largest offset
// and volume names.
#include "fsitest.h"

#include <fcntl.h>
#include <grp.h>
#include <set>
#include <unistd.h>

using namespace fsitest;

namespace {

std::string tree() {
    std::string t = ozktest::fresh_dir("t");
    ozktest::write_file(t + "/f", "data");
    return t;
}

// Gives gid_t(-1) for an unknown group. chown() takes that as "leave the group alone", so tests
// check that the groups exist before they rely on it.
gid_t gid_of(const char *name) {
    struct group *g = getgrnam(name);
    return g ? g->gr_gid : gid_t(-1);
}

// mask chooses the attributes to change and attr gives their new values: a bit in mask but not in
// attr is cleared, and attributes outside mask are kept. Returns -2 if the path does not resolve.
int setattr(const std::string &path, uint32_t mask, uint16_t attr) {
    FSI_pathid p;
    if (resolve(path, &p) != 0)
        return -2;
    FSI_attrblk b{};
    b.mask = mask;
    b.attr = attr;
    return FSI_setattr(&p, &b);
}

// 0xFFFF stands for failure. It has every bit set, so a comparison with an exact attribute value
// fails on it.
uint16_t getattr(const std::string &path, uint32_t mask) {
    FSI_pathid p;
    if (resolve(path, &p) != 0)
        return 0xFFFF;
    FSI_attrblk b{};
    return FSI_getattr(&p, mask, &b) == 0 ? b.attr : 0xFFFF;
}

// Collects the whole directory through as many calls as the 512-byte buffer needs. off carries the
// position from one call to the next and must not be reset in between. A failure to open gives an
// empty set, which differs from an empty directory, as that still lists "." and "..".
std::set<std::string> listing(const std::string &dir, int filter) {
    std::set<std::string> names;
    FSI_pathid p;
    FSI_fid *f = nullptr;
    if (resolve(dir, &p) != 0 || FSI_open(&p, nullptr, O_RDONLY, 0, 0, &f) != 0)
        return names;
    char buf[512];
    uint32_t off = 0;
    for (int end = 0; !end;) {
        int used = 0;
        if (FSI_getdents(f, buf, sizeof buf, &off, filter, &used, &end) != 0)
            break;
        for (int pos = 0; pos < used;) {
            auto *e = reinterpret_cast<svr5_dirent *>(buf + pos);
            names.insert(e->d_name);
            // Records vary in length, so the next one is found only through d_reclen.
            pos += e->d_reclen;
        }
    }
    FSI_close(f);
    return names;
}

} // namespace

// Setting read-only removes all write bits: 0664 becomes 444 and 0600 becomes 400. Clearing it
// adds write for owner and group, 0444 to 664, but only if the file was read-only: 0644 stays as
// it is and does not gain group write.
TEST(UfsAttributes, ReadOnlyLivesInTheWriteBits) {
    start();
    std::string t = tree();
    struct Row {
        mode_t before;
        uint16_t attr;
        const char *after;
    } rows[] = {{0444, 0, "664"},
                {0664, FSI_AT_RDONLY, "444"},
                {0444, FSI_AT_RDONLY, "444"},
                {0644, 0, "644"},
                {0600, FSI_AT_RDONLY, "400"}};
    for (const Row &r : rows) {
        chmod((t + "/f").c_str(), r.before);
        EXPECT_EQ(setattr(t + "/f", FSI_AM_RDONLY, r.attr), 0);
        std::string ga = group_and_mode(t + "/f");
        // The mode is what follows the space; the group is of no interest here, so this test needs
        // neither root nor the DOS groups.
        EXPECT_EQ(ga.substr(ga.find(' ') + 1), r.after) << std::oct << r.before;
    }
    chmod((t + "/f").c_str(), 0444);
    EXPECT_EQ(setattr(t + "/f", FSI_AM_RDONLY, 0), 0);
    std::string ga = group_and_mode(t + "/f");
    EXPECT_EQ(ga.substr(ga.find(' ') + 1), "664");
    EXPECT_EQ(getattr(t + "/f", FSI_AM_RDONLY) & FSI_AT_RDONLY, 0);
    chmod((t + "/f").c_str(), 0444);
    EXPECT_NE(getattr(t + "/f", FSI_AM_RDONLY) & FSI_AT_RDONLY, 0);
}

// The group name spells the attributes, so a change of attributes is a change of group, and that
// takes root here. Archive 0x20 and system 0x04 give the 0x24 expected for DOS-as-.
TEST(UfsAttributes, DosBitsMoveTheFileBetweenGroups) {
    OZK_REQUIRE_ROOT();
    FSI_REQUIRE_DOS_GROUPS();
    start();
    std::string t = tree();
    std::string f = t + "/f";
    chown(f.c_str(), 0, gid_of("DOS-as-"));
    struct svr5_stat st;
    svr5_stat(f.c_str(), &st);
    EXPECT_EQ(grp_to_atr(&st), 0x24);
    EXPECT_EQ(getattr(f, FSI_AM_ARCHIVE | FSI_AM_SYSTEM | FSI_AM_HIDDEN),
              FSI_AT_ARCHIVE | FSI_AT_SYSTEM | FSI_AT_DOSVALID);
    // Only hidden is in the mask, so archive and system must survive: DOS-as- becomes DOS-ash, not
    // DOS---h.
    EXPECT_EQ(setattr(f, FSI_AM_HIDDEN, FSI_AT_HIDDEN), 0);
    EXPECT_EQ(group_and_mode(f).substr(0, 7), "DOS-ash");
    EXPECT_EQ(setattr(f, FSI_AM_ARCHIVE | FSI_AM_SYSTEM | FSI_AM_HIDDEN, 0), 0);
    EXPECT_EQ(group_and_mode(f).substr(0, 7), "DOS----");
    chown(f.c_str(), 0, gid_of("DOS-a--"));
    EXPECT_EQ(setattr(f, FSI_AM_HIDDEN, FSI_AT_HIDDEN), 0);
    EXPECT_EQ(group_and_mode(f).substr(0, 7), "DOS-a-h");
    // A cached block is not served after the change.
    FSI_pathid p;
    ASSERT_EQ(resolve(f, &p), 0);
    FSI_attrblk b{};
    // The first read is there to give the library a chance to cache the block. Without it the last
    // check would prove nothing about stale data.
    ASSERT_EQ(FSI_getattr(&p, FSI_AM_HIDDEN, &b), 0);
    FSI_attrblk clear{};
    clear.mask = FSI_AM_HIDDEN;
    ASSERT_EQ(FSI_setattr(&p, &clear), 0);
    ASSERT_EQ(FSI_getattr(&p, FSI_AM_HIDDEN, &b), 0);
    EXPECT_EQ(b.attr & FSI_AT_HIDDEN, 0);
}

// A file in an ordinary group counts as archive, 0x20, while a directory in the same group has no
// attributes at all.
TEST(UfsAttributes, OtherGroupsReadAsArchiveForFilesOnly) {
    OZK_REQUIRE_ROOT();
    if (!ozktest::have_group("users"))
        GTEST_SKIP() << "needs the group users";
    start();
    std::string t = tree();
    mkdir((t + "/d").c_str(), 0755);
    chown((t + "/f").c_str(), 0, gid_of("users"));
    chown((t + "/d").c_str(), 0, gid_of("users"));
    struct svr5_stat st;
    svr5_stat((t + "/f").c_str(), &st);
    EXPECT_EQ(grp_to_atr(&st), 0x20);
    svr5_stat((t + "/d").c_str(), &st);
    EXPECT_EQ(grp_to_atr(&st), 0);
    EXPECT_EQ(islmgrp(gid_of("users")), fsitest::have_dos_groups() ? 0 : 0);
    if (fsitest::have_dos_groups()) {
        // 0x26 is archive, system and hidden. The added read-only bit 0x01 must not affect the
        // choice, as it lives in the mode bits.
        EXPECT_EQ(atr_to_grp(0x26 | 0x01), gid_of("DOS-ash"));
        EXPECT_NE(islmgrp(gid_of("DOS---h")), 0);
    }
}

TEST(UfsAttributes, NewFilesAreArchiveAndNewDirectoriesPlain) {
    OZK_REQUIRE_ROOT();
    FSI_REQUIRE_DOS_GROUPS();
    start();
    std::string t = tree();
    FSI_pathid p;
    ASSERT_EQ(resolve(t + "/new", &p), 1);
    FSI_fid *f = nullptr;
    ASSERT_EQ(FSI_create(&p, 0644, 0, 0, 0, &f), 0);
    FSI_close(f);
    EXPECT_EQ(group_and_mode(t + "/new"), "DOS-a-- 644");
    ASSERT_EQ(resolve(t + "/newdir", &p), 1);
    int w = -1;
    ASSERT_EQ(FSI_mkdir(&p, 0755, 0, 0, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(group_and_mode(t + "/newdir"), "DOS---- 755");
    // Resolved again because p still described a missing object. The second mkdir must then fail
    // with EEXIST.
    ASSERT_EQ(resolve(t + "/newdir", &p), 0);
    EXPECT_EQ(FSI_mkdir(&p, 0755, 0, 0, &w), -1);
    EXPECT_EQ(errno, EEXIST);
}

// Filter 0 shows everything. Filter 1 hides names with the side-file prefix, and upper-case names
// as well once mixed-case support is off. attach_defaults() is needed because it supplies both the
// prefix and the case setting.
TEST(UfsListing, FilterDropsSideFilesAndUpperCaseNames) {
    start();
    attach_defaults();
    std::string t = ozktest::fresh_dir("l");
    for (const char *n : {"abc", "ABC", ".EA@abc", "x"})
        ozktest::write_file(t + "/" + n, "");
    std::set<std::string> all = listing(t, 0);
    EXPECT_EQ(all, (std::set<std::string>{".", "..", "abc", "ABC", ".EA@abc", "x"}));
    EXPECT_EQ(listing(t, 1), (std::set<std::string>{".", "..", "abc", "ABC", "x"}));
    set_word(SC_MIXEDCASESUPPORT, 0);
    EXPECT_EQ(listing(t, 1), (std::set<std::string>{".", "..", "abc", "x"}));
}

// 300 files plus "." and ".." make 302 names, far more than a 256-byte buffer holds, so the
// listing has to resume many times.
TEST(UfsListing, PositionsResumeAndFilteredRecordsCarryTheEaMarker) {
    start();
    attach_defaults();
    std::string t = ozktest::fresh_dir("l");
    for (int i = 0; i < 300; i++)
        ozktest::write_file(t + "/name" + std::to_string(i), "");
    FSI_pathid p;
    FSI_fid *f = nullptr;
    ASSERT_EQ(resolve(t, &p), 0);
    ASSERT_EQ(FSI_open(&p, nullptr, O_RDONLY, 0, 0, &f), 0);
    std::set<std::string> seen;
    uint32_t off = 0;
    int rounds = 0;
    set_word(SC_USEEAS, 1);
    for (int end = 0; !end; rounds++) {
        char buf[256];
        int used = 0;
        ASSERT_EQ(FSI_getdents(f, buf, sizeof buf, &off, 1, &used, &end), 0);
        for (int pos = 0; pos < used;) {
            auto *e = reinterpret_cast<svr5_dirent *>(buf + pos);
            // A failed insert means a name came twice, which listing() would hide. A skipped name
            // shows in the final count of 302.
            EXPECT_TRUE(seen.insert(e->d_name).second) << e->d_name;
            // With attributes switched on, filtered records carry this marker in d_off, so the
            // position to resume from is kept in off and not taken from a record.
            EXPECT_EQ(e->d_off, 0xFFFFu);
            pos += e->d_reclen;
        }
        if (rounds == 3)
            FSI_mpxclose(f); // the next call reopens and reads forward to the position
    }
    EXPECT_EQ(seen.size(), 302u);
    FSI_close(f);
}

// The limit is in KB: 50000 * 1024 = 51200000 bytes are written as zeroes, and the rest up to
// 100000000 stays a hole.
TEST(UfsSize, ExtensionZeroFillsUpToTheLimitThenLeavesAHole) {
    start();
    attach_defaults();
    std::string t = tree();
    ozktest::write_file(t + "/e", "");
    FSI_pathid p;
    FSI_fid *f = nullptr;
    ASSERT_EQ(resolve(t + "/e", &p), 0);
    ASSERT_EQ(FSI_open(&p, nullptr, O_RDWR, 0, 0, &f), 0);
    ASSERT_EQ(FSI_ftruncate(f, 100000000), 0);
    struct stat s;
    fstat(f->fd, &s);
    EXPECT_EQ(s.st_size, 100000000);
    // st_blocks counts units of 512 bytes. The upper bound leaves room for the file system's own
    // blocks but would catch a full fill.
    long long allocated = (long long)s.st_blocks * 512;
    EXPECT_GE(allocated, 51200000);
    EXPECT_LT(allocated, 60000000);
    // The hole starts at the limit.
    EXPECT_EQ(lseek(f->fd, 0, SEEK_HOLE), 51200000);
    ASSERT_EQ(FSI_ftruncate(f, 10), 0);
    fstat(f->fd, &s);
    EXPECT_EQ(s.st_size, 10);
    // Emptying the file first drops the blocks already filled, so the next hole is due to the new
    // limit alone.
    ASSERT_EQ(FSI_ftruncate(f, 0), 0);
    set_word(SC_MAXZEROFILLKB, 1);
    ASSERT_EQ(FSI_ftruncate(f, 100000), 0);
    // 1 KB is less than one block, yet the whole 4096-byte block becomes allocated, so the hole
    // starts after it.
    EXPECT_EQ(lseek(f->fd, 0, SEEK_HOLE), 4096);
    // Starts as 1, so the 0 checked below must have come from the file. Offset 99999 is its last
    // byte.
    char last = 1;
    EXPECT_EQ(pread(f->fd, &last, 1, 99999), 1);
    EXPECT_EQ(last, 0);
    FSI_close(f);
}

// Offset plus length would exceed the signed 64-bit range. The call must report success with 0
// bytes, like a read at end of file. n starts at -1 to show that it is really set.
TEST(UfsRead, AReadPastTheLargestOffsetReturnsNothing) {
    start();
    std::string t = tree();
    FSI_pathid p;
    FSI_fid *f = nullptr;
    ASSERT_EQ(resolve(t + "/f", &p), 0);
    ASSERT_EQ(FSI_open(&p, nullptr, O_RDWR, 0, 0, &f), 0);
    char buf[64];
    ssize_t n = -1;
    EXPECT_EQ(FSI_read(f, buf, 64, INT64_MAX - 16, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(FSI_read(f, buf, 64, 0, &n), 0);
    EXPECT_EQ(n, 4);
    FSI_close(f);
}

TEST(UfsMapping, ReadOnlyMappingSurvivesAShrinkingFile) {
    start();
    std::string t = tree();
    // Three pages of 4096 bytes. After the cut to 10 bytes only the first still has file data
    // behind it, and index 2 * 4096 + 5 lies in the third.
    std::string big(3 * 4096, 'm');
    ozktest::write_file(t + "/m", big);
    FSI_pathid p;
    FSI_fid *f = nullptr;
    ASSERT_EQ(resolve(t + "/m", &p), 0);
    ASSERT_EQ(FSI_open(&p, nullptr, O_RDWR, 0, 1, &f), 0);
    ASSERT_NE(f->map, nullptr);
    ASSERT_EQ(truncate((t + "/m").c_str(), 10), 0); // another process shrinks it
    // volatile forces real memory reads, so the lost page is actually touched. m must not be used
    // after the FSI_read below, which drops the mapping.
    const volatile char *m = static_cast<const char *>(f->map);
    EXPECT_EQ(m[0], 'm');
    EXPECT_EQ(m[2 * 4096 + 5], 0); // lost page reads as zero instead of SIGBUS
    EXPECT_TRUE(svr5_mapstale(f->map));
    char buf[16];
    ssize_t n;
    EXPECT_EQ(FSI_read(f, buf, 16, 0, &n), 0);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(f->map, nullptr); // dropped at its next use
    FSI_close(f);
}

TEST(UfsCalls, MapnameCommentsAndDirid) {
    start();
    std::string t = tree();
    FSI_pathid p;
    ASSERT_EQ(resolve(t + "/f", &p), 0);
    char buf[8];
    // "f" needs 2 bytes with its NUL, so a buffer of 1 is refused and one of 2 is just enough.
    EXPECT_EQ(FSI_mapname(&p, 0, buf, 1), -1);
    EXPECT_EQ(FSI_errno, FSIE_BUFSMALL);
    EXPECT_EQ(FSI_mapname(&p, 0, buf, 2), 0);
    EXPECT_STREQ(buf, "f");
    EXPECT_EQ(FSI_getcomment(&p, buf, sizeof buf), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOTSUP);
    char c[3] = {1, 'x', 0};
    EXPECT_EQ(FSI_setcomment(&p, c), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOTSUP);
    // Zeroed, so the volume label starts empty. An empty label and "/" both give the default name;
    // any other text, such as DATA1, is used as it is.
    struct svr5_statvfs v {};
    EXPECT_STREQ(GetVolumeName(&p, "DEF", &v, 0), "DEF");
    snprintf(v.f_fstr, sizeof v.f_fstr, "/");
    EXPECT_STREQ(GetVolumeName(&p, "DEF", &v, 0), "DEF");
    snprintf(v.f_fstr, sizeof v.f_fstr, "DATA1");
    EXPECT_STREQ(GetVolumeName(&p, "DEF", &v, 0), "DATA1");
    EXPECT_NE(GetVolumeName(&p, "DEF", &v, 1), nullptr);
    // The test did not fill in this field, so its value shows that the call with 1 as last
    // argument fetched the data itself.
    EXPECT_STREQ(v.f_basetype, "ufs");
}
