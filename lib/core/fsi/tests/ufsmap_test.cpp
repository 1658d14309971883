// Case-insensitive mapping of client paths: existing names of any case, generated 8.3 and long
// names resolved back to their entries, the lower-case mode and the s5 name limit.
#include "fsitest.h"

#include "core/name83.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace fsitest;

namespace {

// Builds a share in which docs and ReadMe.txt differ from the client spellings in case only.
// Returns the root without a trailing slash, so callers append paths that begin with one.
std::string share() {
    std::string t = ozktest::fresh_dir("share");
    mkdir((t + "/docs").c_str(), 0755);
    ozktest::write_file(t + "/docs/ReadMe.txt", "r");
    return t;
}

} // namespace

TEST(UfsMap, ClientPathsPerMapMode) {
    start();
    std::string t = share();
    // A result of 0 means an existing entry, 1 a free name in an existing directory and -1 a
    // failure. For 0 and 1, full is the expected UNIX path. A new last component keeps the
    // client's case, so /Docs/NEW.TXT becomes /docs/NEW.TXT. Mode 0 compares names exactly, so
    // /Docs fails there while modes 1 and 2 find docs.
    struct Row {
        std::string path;
        int mode;
        int result;
        std::string full;
    } rows[] = {
        {t + "/Docs/README.TXT", 1, 0, t + "/docs/ReadMe.txt"},
        {t + "/DOCS/readme.txt", 2, 0, t + "/docs/ReadMe.txt"},
        {t + "/Docs/NEW.TXT", 1, 1, t + "/docs/NEW.TXT"},
        {t + "/Nodir/NEW.TXT", 1, -1, ""},
        {t + "/Docs/README.TXT", 0, -1, ""},
        {t + "/docs/ReadMe.txt", 0, 0, t + "/docs/ReadMe.txt"},
    };
    for (const Row &r : rows) {
        FSI_pathid p;
        // The last argument points into r.path just past the share root, so the client's part of
        // the path starts at its slash.
        int got = resolve(r.path, &p, r.mode, r.path.c_str() + t.size());
        EXPECT_EQ(got, r.result) << r.path << " mode " << r.mode;
        if (r.result >= 0) {
            EXPECT_EQ(std::string(p.fullpath), r.full);
            // A found entry must come back with its stat data marked valid. A new name has no
            // inode to describe, so its record must stay unmarked.
            EXPECT_EQ(p.xs.valid != 0, r.result == 0);
        }
    }
}

TEST(UfsMap, LowerCaseModeAndItsClaimResults) {
    start();
    attach_defaults();
    set_word(SC_MIXEDCASESUPPORT, 0);
    set_word(SC_NAMESPACEMAPPING, 0);
    std::string t = ozktest::fresh_dir("lc");
    ozktest::write_file(t + "/abc", "lower");
    ozktest::write_file(t + "/ABD", "upper");
    auto below = [&](const std::string &path, FSI_pathid *p) {
        return resolve(path, p, 1, path.c_str() + t.size());
    };
    FSI_pathid p;
    ASSERT_EQ(below(t + "/ABC", &p), 0);
    EXPECT_EQ(std::string(p.fullpath), t + "/abc");
    EXPECT_EQ(below(t + "/ABD", &p), -1); // an upper-case UNIX name cannot be reached
    // No entry is spelled Abd, so the folded name abd counts as free even though ABD exists on
    // disk. The exact spelling ABD fails instead of returning 1.
    EXPECT_EQ(below(t + "/Abd", &p), 1);
    EXPECT_EQ(std::string(p.fullpath), t + "/abd");
    // The claim itself, for each result.
    struct Row {
        // Under /proc the claim returns 2 for a name that exists (SELF matches self) and 3 for one
        // that does not, where the temporary directory gives 0 and 1. A missing parent, as in
        // /NO/SUCH, gives -1.
        std::string path, mapfrom;
        int result;
    } rows[] = {
        {t + "/ABC", t, 0},           {t + "/NEW", t, 1},      {"/proc/SELF", "/proc", 2},
        {"/proc/NOSUCH", "/proc", 3}, {t + "/NO/SUCH", t, -1}, {t + "/new", t, 1},
    };
    for (const Row &r : rows) {
        FSI_pathid q{};
        snprintf(q.fullpath, sizeof q.fullpath, "%s", r.path.c_str());
        // The mapping start has to point into q.fullpath, the buffer handed to the claim, and not
        // into r.path. For /proc/SELF the offset is 5, the slash before SELF.
        EXPECT_EQ(ufs_claim(&q, q.fullpath + r.mapfrom.size(), 1), r.result) << r.path;
    }
}

TEST(UfsMap, S5RefusesLongNames) {
    start();
    FSI_pathid p;
    // The last component has 15 characters and is refused; the 14-character one below is accepted
    // and returns 1 because no such entry exists. The table pointer must be set even when the
    // claim fails.
    EXPECT_EQ(resolve("/proc/self/abcdefghijklmno", &p, 1), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    EXPECT_EQ(p.table, &S5_funcptrs);
    EXPECT_EQ(resolve("/proc/self/abcdefghijklmn", &p, 1), 1);
}

TEST(UfsMap, GeneratedNamesRoundTrip) {
    start();
    attach_defaults();
    std::string t = ozktest::fresh_dir("gen");
    // The list covers names that do not fit 8.3, a leading dot, several dots, a space, a plus
    // sign, a control character, bytes above 0x7F and the 255-byte maximum. Mixed and mixed differ
    // only in case, so the inode suffix has to tell them apart.
    std::vector<std::string> names = {"longfilename.html",
                                      ".profile",
                                      "a.b.c",
                                      "my file.txt",
                                      "a+b.txt",
                                      "Mixed",
                                      "mixed",
                                      "x\nnewline",
                                      "\xe9t\xe9.doc",
                                      std::string(255, 'L'),
                                      "data.tar.gz"};
    for (const std::string &n : names)
        ASSERT_TRUE(ozktest::write_file(t + "/" + n, n)) << n;
    for (const std::string &n : names) {
        struct stat s;
        ASSERT_EQ(stat((t + "/" + n).c_str(), &s), 0);
        // Thirteen bytes hold eight characters, a dot, three more and the terminator.
        char shortname[13] = {}, ntname[256] = {};
        ASSERT_EQ(RtlGenerate8dot3Name(n.c_str(), s.st_ino, 0, 3, shortname), 0);
        ASSERT_EQ(RtlGenerateNtName(n.c_str(), s.st_ino, 0, "~", 3, ntname), 0);
        EXPECT_LE(strlen(ntname), 255u);
        for (const char *client : {shortname, ntname}) {
            std::string path = t + "/" + client;
            FSI_pathid p;
            ASSERT_EQ(resolve(path, &p, 1, path.c_str() + t.size()), 0) << client;
            EXPECT_EQ(std::string(p.fullpath), t + "/" + n) << client;
            // The inode check proves that the stat data belongs to the same entry as the path,
            // which matters for the Mixed and mixed pair.
            EXPECT_EQ(p.xs.st.st_ino, s.st_ino);
        }
    }
}

TEST(UfsMap, DotEntriesHaveNoGeneratedNames) {
    start();
    attach_defaults();
    std::string t = ozktest::fresh_dir("dots");
    std::string share = t + "/share";
    mkdir(share.c_str(), 0755);
    mkdir((share + "/sub").c_str(), 0755);
    // The file lies beside the share, not in it. Reaching it from a path below the share would
    // mean that a generated name had stood for the parent directory.
    ozktest::write_file(t + "/secret", "out");
    struct stat top, sh, sub;
    ASSERT_EQ(stat(t.c_str(), &top), 0);
    ASSERT_EQ(stat(share.c_str(), &sh), 0);
    ASSERT_EQ(stat((share + "/sub").c_str(), &sub), 0);
    // The names generated for "." and "..": the base is empty, the suffix is the inode's.
    auto shortname = [](const char *n, uint64_t ino) {
        char gen[13] = {};
        RtlGenerate8dot3Name(n, ino, 0, 3, gen);
        return std::string(gen);
    };
    auto longname = [](const char *n, uint64_t ino) {
        char gen[256] = {};
        RtlGenerateNtName(n, ino, 0, "~", 3, gen);
        return std::string(gen);
    };
    std::string up = shortname("..", top.st_ino), here = shortname(".", sh.st_ino);
    struct Row {
        std::string rel;
        int result;
    } rows[] = {
        {"/" + up + "/secret", -1},
        {"/" + longname("..", top.st_ino) + "/secret", -1},
        {"/" + here + "/" + up + "/secret", -1},
        {"/" + here + "/sub", -1},
        {"/sub/" + shortname("..", sh.st_ino) + "/sub", -1},
        {"/sub/" + shortname(".", sub.st_ino) + "/x", -1},
        {"/" + up, 1}, // not found: a new name of the share, nothing more
    };
    for (const Row &r : rows) {
        std::string path = share + r.rel;
        // Both case-insensitive modes must agree, so each row runs once per mode with a fresh
        // record.
        for (int mode : {1, 2}) {
            FSI_pathid p;
            EXPECT_EQ(resolve(path, &p, mode, path.c_str() + share.size()), r.result)
                << r.rel << " mode " << mode;
            if (r.result == 1) {
                EXPECT_EQ(std::string(p.fullpath), path);
            }
        }
    }
}

TEST(UfsMap, ShortNamesAreSearchedByTheirInodeSuffix) {
    start();
    attach_defaults();
    std::string t = ozktest::fresh_dir("sfx");
    ozktest::write_file(t + "/averylongname.text", "");
    struct stat s;
    stat((t + "/averylongname.text").c_str(), &s);
    char gen[13] = {};
    RtlGenerate8dot3Name("averylongname.text", s.st_ino, 0, 3, gen);
    uint64_t n = 0;
    ASSERT_TRUE(RtlCanTranslateSuffixToNum(strchr(gen, '~') + 1, 3, &n));
    // Three base-36 digits give 36 * 36 * 36 = 46656 values, so the suffix carries the inode
    // number modulo that. Inode 50000, for example, would give 3344.
    EXPECT_EQ(n, s.st_ino % 46656);
    // The same base with another suffix names no entry.
    std::string other = gen;
    size_t tilde = other.find('~');
    // Position tilde + 3 is the last of the three suffix digits. Swapping Z for Y, or anything
    // else for Z, always yields a different but still valid digit.
    other[tilde + 3] = other[tilde + 3] == 'Z' ? 'Y' : 'Z';
    FSI_pathid p;
    std::string path = t + "/" + other;
    EXPECT_EQ(resolve(path, &p, 1, path.c_str() + t.size()), 1);
    path = t + "/" + gen;
    EXPECT_EQ(resolve(path, &p, 1, path.c_str() + t.size()), 0);
    // With MixedCaseSupport off only generated names are searched.
    set_word(SC_MIXEDCASESUPPORT, 0);
    path = t + "/AVERYLONGNAME.TEXT";
    EXPECT_EQ(resolve(path, &p, 1, path.c_str() + t.size()), 1);
    path = t + "/" + gen;
    EXPECT_EQ(resolve(path, &p, 1, path.c_str() + t.size()), 0);
}

// A changed UniqueSuffixLength takes effect for the next scan: names of the new width resolve.
TEST(UfsMap, SuffixWidthChangeIsFollowed) {
    start();
    attach_defaults();
    std::string t = ozktest::fresh_dir("width");
    ozktest::write_file(t + "/averylongname.text", "");
    struct stat s;
    ASSERT_EQ(stat((t + "/averylongname.text").c_str(), &s), 0);
    // The widths go down and then up, so a width remembered from the previous round would fail in
    // either direction. The word is set before the name is generated and resolved.
    for (int width : {3, 1, 5}) {
        SCOPED_TRACE("width " + std::to_string(width));
        set_word(SC_UNIQUESUFFIXLENGTH, uint32_t(width));
        char gen[13] = {};
        ASSERT_EQ(RtlGenerate8dot3Name("averylongname.text", s.st_ino, 0, width, gen), 0);
        FSI_pathid p;
        std::string path = t + "/" + gen;
        ASSERT_EQ(resolve(path, &p, 1, path.c_str() + t.size()), 0) << gen;
        EXPECT_EQ(p.xs.st.st_ino, s.st_ino);
    }
}

TEST(UfsMap, OverlongMappedPathsFailCleanly) {
    start();
    std::string t = ozktest::fresh_dir("deep");
    std::string path = t;
    // Each round adds 61 characters and creates one level, so the loop ends with 900 to 960. The
    // client name adds 201 more, for at least 1101 in total. No component exceeds 200 characters,
    // so the failure comes from the length of the whole path.
    while (path.size() < 900) {
        path += "/" + std::string(60, 'd');
        mkdir(path.c_str(), 0755);
    }
    std::string client = path + "/" + std::string(200, 'X');
    FSI_pathid p;
    EXPECT_EQ(resolve(client, &p, 1), -1);
    EXPECT_EQ(FSI_errno, FSIE_BUFSMALL);
}
