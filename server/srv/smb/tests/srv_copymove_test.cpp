// COPY and MOVE over a scratch share: wildcard copies and their count, the target forms of the
// Flags word, the open function against existing targets, the second tree of Tid2, tree copies
// and moves (also to a second file system), files open elsewhere, and trees that loop.
#include "ns_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

using nsbed::ascii;
using nsbed::Bed;
using nsbed::Reply;
using nsbed::Smb;
using nsbed::two;

using CopyMove = Bed;

// The loops that send both commands expect the same outcome from COPY and MOVE, so they must list
// both of these.
constexpr uint8_t kCopy = 0x29, kMove = 0x2A;

// Words: Tid2 (0xFFFF: this tree), OpenFunction, Flags.
Smb copy(uint8_t cmd, const std::string &from, const std::string &to, uint16_t func, uint16_t flags,
         uint16_t tid2 = 0xFFFF) {
    // Tid2 comes first among the words although it is the last parameter here, where it can
    // default to this tree.
    return Smb{cmd, {tid2, func, flags}, two(from, to)};
}

TEST_F(CopyMove, WildcardCopyIntoADirectoryCountsTheFiles) {
    make("a.txt", "a");
    make("b.txt", "bb");
    make("c.doc", "c");
    // A directory whose name also matches \*.txt. The counts below stay right only if a wildcard
    // skips directories.
    mkdirs("sub.txt");
    mkdirs("out");
    // The attribute part needs both groups on the host. The first COPY counts 2 with or without
    // them, because it passes over hidden and system files alike.
    bool groups = getgrnam("DOS---h") && getgrnam("DOS--s-");
    if (groups) {
        make("h.txt", "hidden");
        make("s.txt", "system");
        FSI_pathid p;
        ASSERT_EQ(FSI_getpathid(f->path("h.txt").c_str(), FSI_nullstr, 0, &p), 0);
        ASSERT_EQ(setdosattr(&p, DOSATTR_HIDDEN), 0);
        ASSERT_EQ(FSI_getpathid(f->path("s.txt").c_str(), FSI_nullstr, 0, &p), 0);
        ASSERT_EQ(setdosattr(&p, DOSATTR_SYSTEM), 0);
    }
    // 0x12 joins two parts of the open function: 0x10 creates a missing target and 0x02 replaces
    // an existing one. Flags 0x02 demands that the target is a directory.
    Reply r = run(copy(kCopy, "\\*.txt", "\\out", 0x12, 0x02));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.wc(), 1);
    EXPECT_EQ(r.word(0), 2);
    EXPECT_EQ(r.bc(), 0);
    EXPECT_EQ(listing("out"), (std::vector<std::string>{".", "./a.txt", "./b.txt"}));
    EXPECT_EQ(content("out/b.txt"), "bb");
    EXPECT_EQ(content("b.txt"), "bb") << "COPY leaves the source";
    // MOVE takes system files along, hidden ones not.
    if (groups) {
        mkdirs("moved");
        Reply m = run(copy(kMove, "\\*.txt", "\\moved", 0x12, 0x02));
        ASSERT_TRUE(m.ok()) << std::hex << m.status();
        // a.txt, b.txt and s.txt make three. h.txt matches the pattern too but is neither moved
        // nor counted, and so is still at its old place.
        EXPECT_EQ(m.word(0), 3);
        EXPECT_TRUE(exists("moved/s.txt"));
        EXPECT_FALSE(exists("moved/h.txt"));
        EXPECT_TRUE(exists("h.txt"));
        EXPECT_FALSE(exists("a.txt"));
    }
}

// Each row has to fail without touching the files, since the rows share one set of them and every
// request is sent twice.
TEST_F(CopyMove, TargetsAndTheirAnswers) {
    make("f.txt", "source");
    make("g.txt", "other");
    make("ro.txt", "read only", 0444);
    make("tree/x/y.txt", "y");
    mkdirs("d");
    // status is the expected 32-bit form of the error, cls and code its DOS form.
    struct Row {
        const char *what;
        Smb smb;
        uint32_t status;
        int cls, code;
    };
    // Neither form of an error can be derived from the other: 0xC000003B goes with 1/2 for a
    // wildcard target but with 2/4 for a path that leaves the share, and 1/2 also goes with
    // 0xC0000034 and 0xC0000103. That is why each row spells out both.
    const Row rows[] = {
        {"unknown Tid2", copy(kCopy, "\\f.txt", "\\n.txt", 0x12, 0, 77), 0xC00000BB, 1, 50},
        {"target wildcard", copy(kCopy, "\\f.txt", "\\*.txt", 0x12, 0), 0xC000003B, 1, 2},
        {"source is the share root", copy(kCopy, "\\", "\\n.txt", 0x12, 0), 0xC0000039, 2, 4},
        {"source leaves the share", copy(kCopy, "..\\f.txt", "\\n.txt", 0x12, 0), 0xC000003B, 2, 4},
        {"target leaves the share", copy(kCopy, "f.txt", "d\\..\\..\\n.txt", 0x12, 0), 0xC000003B,
         2, 4},
        {"missing target without create", copy(kCopy, "\\f.txt", "\\n.txt", 0x01, 0), 0xC0000034, 1,
         2},
        {"tree copy to a missing non-directory", copy(kCopy, "\\tree", "\\t2", 0x12, 0x20),
         0xC0000103, 1, 2},
        {"must be a file", copy(kCopy, "\\f.txt", "\\d", 0x12, 0x01), 0xC0000034, 1, 2},
        {"must be a directory", copy(kCopy, "\\f.txt", "\\g.txt", 0x12, 0x02), 0xC0000034, 1, 2},
        {"move to a directory to make", copy(kMove, "\\f.txt", "\\newdir", 0x12, 0x02), 0xC0000034,
         1, 2},
        {"onto a read-only file", copy(kCopy, "\\f.txt", "\\ro.txt", 0x12, 0), 0xC0000022, 1, 5},
        {"directory into its own subdirectory", copy(kCopy, "\\tree", "\\tree\\x", 0x12, 0x22),
         0xC00000BA, 1, 267},
        {"missing source", copy(kCopy, "\\none.txt", "\\d", 0x12, 0x02), 0xC0000034, 1, 2},
        {"missing source directory", copy(kCopy, "\\no\\*.txt", "\\d", 0x12, 0x02), 0xC000003A, 1,
         3},
        {"one string only", Smb{kCopy, {0xFFFF, 0x12, 0}, ascii("\\f.txt")}, 0xC000000D, 2, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // With false the reply carries the error as class and code, with true as a 32-bit status.
        Reply dos = run(r.smb, false);
        EXPECT_EQ(dos.errclass(), r.cls);
        EXPECT_EQ(dos.errcode(), r.code);
        Reply nt = run(r.smb, true);
        EXPECT_EQ(nt.status(), r.status) << std::hex << nt.status();
    }
    // A refusal must come before the target is opened for writing or made. Otherwise ro.txt or
    // g.txt would be changed, or a stray n.txt, newdir or copy inside d would show up here.
    EXPECT_EQ(content("ro.txt"), "read only");
    EXPECT_EQ(content("g.txt"), "other");
    EXPECT_FALSE(exists("n.txt"));
    EXPECT_FALSE(exists("newdir"));
    EXPECT_FALSE(exists("tree/x/tree"));
    EXPECT_EQ(listing("d"), (std::vector<std::string>{"."}));
}

TEST_F(CopyMove, NamesWithoutALeadingSeparatorLieInTheShareRoot) {
    make("f.txt", "source");
    mkdirs("d");
    Reply c = run(copy(kCopy, "f.txt", "d\\c.txt", 0x12, 0));
    ASSERT_TRUE(c.ok()) << std::hex << c.status();
    EXPECT_EQ(c.word(0), 1);
    EXPECT_EQ(content("d/c.txt"), "source");
    Reply m = run(copy(kMove, "d\\c.txt", "m.txt", 0x12, 0));
    ASSERT_TRUE(m.ok()) << std::hex << m.status();
    EXPECT_EQ(content("m.txt"), "source");
    EXPECT_FALSE(exists("d/c.txt"));
}

// The steps build on each other: dst.txt goes from "old" through the refusal unchanged, then to
// "oldnew", then to "new".
TEST_F(CopyMove, OpenFunctionAgainstAnExistingFile) {
    make("src.txt", "new");
    make("dst.txt", "old");
    Reply refuse = run(copy(kCopy, "\\src.txt", "\\dst.txt", 0x10, 0));
    // The top bits of this status are not those of an error, so code that tests only for error
    // severity would take the refusal for a success. The count of 0 and the name in the bytes tell
    // it apart.
    EXPECT_EQ(refuse.status(), 0x40000000u);
    EXPECT_EQ(refuse.word(0), 0);
    EXPECT_EQ(refuse.text(), "\\src.txt") << "the failing file is named";
    // The name is followed by one more byte: the 8 characters of \src.txt give a byte count of 9.
    EXPECT_EQ(refuse.bc(), refuse.text().size() + 1);
    Reply dos = run(copy(kCopy, "\\src.txt", "\\dst.txt", 0x10, 0), false);
    EXPECT_EQ(dos.errclass(), 1);
    EXPECT_EQ(dos.errcode(), 80);
    EXPECT_EQ(content("dst.txt"), "old");
    // 0x01 lacks the create bit, which does not matter here because the target exists. The new
    // bytes go after the old ones.
    Reply append = run(copy(kCopy, "\\src.txt", "\\dst.txt", 0x01, 0));
    ASSERT_TRUE(append.ok()) << std::hex << append.status();
    EXPECT_EQ(content("dst.txt"), "oldnew");
    // The target has to be emptied first. Writing "new" over the start of "oldnew" would leave
    // "newnew".
    Reply over = run(copy(kCopy, "\\src.txt", "\\dst.txt", 0x02, 0));
    ASSERT_TRUE(over.ok()) << std::hex << over.status();
    EXPECT_EQ(content("dst.txt"), "new");
    // Onto itself: counted, nothing changes.
    Reply self = run(copy(kMove, "\\src.txt", "\\src.txt", 0x12, 0));
    ASSERT_TRUE(self.ok()) << std::hex << self.status();
    EXPECT_EQ(self.word(0), 1);
    // A move that emptied its target or deleted its source without noticing that both are one file
    // would lose the contents here.
    EXPECT_EQ(content("src.txt"), "new");
}

TEST_F(CopyMove, UnicodeNames) {
    make("uni.txt", "wide");
    // Each string after its format byte starts on an even offset of the message.
    auto wide = [](const std::string &t) {
        // Each character becomes its own byte and a zero byte, which is UTF-16LE for ASCII text
        // only. Two zero bytes end the string.
        nsbed::Bytes b;
        for (char c : t) {
            b.push_back(uint8_t(c));
            b.push_back(0);
        }
        b.push_back(0);
        b.push_back(0);
        return b;
    };
    // Header 32, WordCount 1, 3 words, ByteCount 2: the byte area starts at offset 41.
    nsbed::Bytes bytes{4};
    // The first format byte lies at offset 41, so the first string starts at 42 and needs no
    // padding. It takes 18 bytes, the second format byte brings the area to 20 bytes, and 41 + 20
    // = 61 is odd. One pad byte therefore moves the second string to 62.
    nsbed::Bytes a = wide("\\uni.txt"), b = wide("\\copy.txt");
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.push_back(4);
    if ((41 + bytes.size()) & 1)
        bytes.push_back(0);
    bytes.insert(bytes.end(), b.begin(), b.end());
    // The bit 0x8000 in the last argument marks the strings of the message as Unicode.
    Reply r = run(Smb{kCopy, {0xFFFF, 0x12, 0}, bytes, 0x8001});
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(content("copy.txt"), "wide");
    // A string that runs past the byte area.
    nsbed::Bytes cut(bytes.begin(), bytes.end() - 3);
    // The three bytes cut off are the terminator and the upper half of the last character, so the
    // second string has no end within the area.
    EXPECT_EQ(run(Smb{kCopy, {0xFFFF, 0x12, 0}, cut, 0x8001}).status(), 0xC000000Du);
}

TEST_F(CopyMove, SecondTreeOfTheSession) {
    make("f.txt", "to the other share");
    // Source and target have the same name on purpose. If Tid2 were ignored, this would be a copy
    // of the file onto itself, which also succeeds, and only the look into the second tree's root
    // would tell.
    Reply r = run(copy(kCopy, "\\f.txt", "\\f.txt", 0x12, 0, tid2));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(ozktest::read_file(tree2.root + "/f.txt"), "to the other share");
    EXPECT_FALSE(exists("f.txt.copy"));
    Reply m = run(copy(kMove, "\\f.txt", "\\g.txt", 0x12, 0, tid2));
    ASSERT_TRUE(m.ok()) << std::hex << m.status();
    EXPECT_EQ(ozktest::read_file(tree2.root + "/g.txt"), "to the other share");
    EXPECT_FALSE(exists("f.txt"));
    // The other tree's rights count for the target.
    tree2.granted = 0x001200A9;
    make("h.txt", "h");
    // Only the second tree's rights were changed, so the refusal must come from checking the
    // target against the tree that Tid2 names.
    EXPECT_EQ(run(copy(kCopy, "\\h.txt", "\\h.txt", 0x12, 0, tid2)).status(), 0xC0000022u);
    struct stat st;
    EXPECT_NE(stat((tree2.root + "/h.txt").c_str(), &st), 0);
}

TEST_F(CopyMove, FilesOpenElsewhereAreNotCopied) {
    make("busy.txt", "busy");
    make("t.txt", "target");
    open_elsewhere("busy.txt");
    Reply r = run(copy(kCopy, "\\busy.txt", "\\n.txt", 0x12, 0));
    EXPECT_EQ(r.status(), 0xC0000098u);
    EXPECT_FALSE(exists("n.txt"));
    // The source is released before the target is opened, so that the second refusal can come only
    // from the target.
    close_elsewhere("busy.txt");
    open_elsewhere("t.txt");
    Reply t = run(copy(kMove, "\\busy.txt", "\\t.txt", 0x12, 0));
    EXPECT_EQ(t.status(), 0xC0000098u);
    // The move must find the open target before it empties it or removes the source, hence the
    // look at both files.
    EXPECT_EQ(content("t.txt"), "target");
    EXPECT_EQ(content("busy.txt"), "busy");
}

TEST_F(CopyMove, TreeCopyAndMove) {
    make("src/a.txt", "a");
    make("src/d/b.txt", "b");
    mkdirs("src/empty");
    Reply c = run(copy(kCopy, "\\src", "\\copy", 0x12, 0x22));
    ASSERT_TRUE(c.ok()) << std::hex << c.status();
    // Only files count: a.txt and d/b.txt give 2, while the directories d and empty are made
    // without being counted.
    EXPECT_EQ(c.word(0), 2);
    // This covers the empty directory too, and has to run before the move takes src away.
    EXPECT_EQ(listing("copy"), listing("src"));
    EXPECT_EQ(content("copy/d/b.txt"), "b");
    Reply m = run(copy(kMove, "\\src", "\\moved", 0x12, 0x22));
    ASSERT_TRUE(m.ok()) << std::hex << m.status();
    EXPECT_FALSE(exists("src"));
    EXPECT_EQ(listing("moved"), listing("copy"));
    // "/a/bc" is not inside "/a/b".
    make("ab/x.txt", "x");
    mkdirs("abc");
    Reply side = run(copy(kCopy, "\\ab", "\\abc", 0x12, 0x22));
    EXPECT_TRUE(side.ok()) << std::hex << side.status();
    // x.txt lands directly in the existing abc, not in abc/ab.
    EXPECT_EQ(content("abc/x.txt"), "x");
}

TEST_F(CopyMove, TreeMoveToAnotherFileSystemKeepsTimesModesAndOwners) {
    if (!mount_other())
        GTEST_SKIP() << "needs root for a second file system";
    make("src/a.txt", "a", 0640);
    make("src/d/b.txt", "b", 0600);
    // An owner and group other than the test's own, so that files merely created by the server
    // would not pass.
    ASSERT_EQ(chown(f->path("src/d/b.txt").c_str(), 321, 654), 0);
    struct utimbuf t = {1000000000, 1100000000};
    ASSERT_EQ(utime(f->path("src/d/b.txt").c_str(), &t), 0);
    // Set after b.txt was made, since making an entry changes the modification time of its
    // directory.
    ASSERT_EQ(utime(f->path("src/d").c_str(), &t), 0);
    Reply m = run(copy(kMove, "\\src", "\\xfs\\dst", 0x12, 0x22));
    ASSERT_TRUE(m.ok()) << std::hex << m.status();
    EXPECT_EQ(m.word(0), 2);
    EXPECT_FALSE(exists("src"));
    struct stat st;
    ASSERT_EQ(stat(f->path("xfs/dst/d/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 321u);
    EXPECT_EQ(st.st_gid, 654u);
    EXPECT_EQ(st.st_mtime, 1100000000);
    ASSERT_EQ(stat(f->path("xfs/dst/d").c_str(), &st), 0);
    // For the same reason the server has to put back the time of d after it has written b.txt into
    // it.
    EXPECT_EQ(st.st_mtime, 1100000000);
    ASSERT_EQ(stat(f->path("xfs/dst/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(content("xfs/dst/d/b.txt"), "b");
}

TEST_F(CopyMove, LoopingTreesEndWithAnErrorAndNothingHalfDone) {
    make("loopy/a.txt", "a");
    // The link leads back to the share root, which holds loopy again, so following it gives
    // loopy/up/loopy/up and so on without end.
    ASSERT_EQ(symlink("..", f->path("loopy/up").c_str()), 0);
    for (uint8_t cmd : {kCopy, kMove}) {
        SCOPED_TRACE(int(cmd));
        Reply r = run(copy(cmd, "\\loopy", "\\out", 0x12, 0x22));
        EXPECT_EQ(r.status(), 0xC0000022u);
        EXPECT_EQ(content("loopy/a.txt"), "a");
        EXPECT_EQ(listing("out"), (std::vector<std::string>{"."})) << "only the made target stays";
        // Clears the target so that the second command also starts without one.
        system(("rm -rf '" + f->path("out") + "'").c_str());
    }
}

TEST_F(CopyMove, AFailedMoveStepLeavesACompleteCopy) {
    if (!mount_other())
        GTEST_SKIP() << "needs root for a second file system";
    for (const char *step :
         {"copy", "fsync", "chown", "chmod", "times", "mkdir", "delete", "delete:3"}) {
        SCOPED_TRACE(step);
        // A failed round may leave parts of either tree behind. The star stands outside the quotes
        // so that the shell expands it, which empties xfs but keeps the directory itself.
        system(("rm -rf '" + f->path("src") + "' '" + f->path("xfs") + "'/*").c_str());
        const char *files[] = {"src/one.txt", "src/d/two.txt", "src/d/e/three.txt"};
        for (const char *n : files)
            make(n, std::string(n) + std::string(3000, '#'));
        setenv("OZKSRV_COPYFAULT", step, 1);
        Reply r = run(copy(kMove, "\\src", "\\xfs\\dst", 0x12, 0x22));
        // Taken back at once, so that only this one request runs with the fault set.
        unsetenv("OZKSRV_COPYFAULT");
        EXPECT_FALSE(r.ok());
        for (const char *n : files) {
            std::string want = std::string(n) + std::string(3000, '#');
            // Dropping the 4 characters of "src/" turns src/d/two.txt into xfs/dst/d/two.txt.
            std::string moved = "xfs/dst/" + std::string(n).substr(4);
            // Either place will do, and both at once as well, but one must hold the whole text.
            // Each file starts with its own name, so mixed-up or shortened contents do not match.
            EXPECT_TRUE(content(n) == want || content(moved) == want) << n;
        }
    }
}

TEST_F(CopyMove, EscapesStayInsideTheShare) {
    std::string outside = ozktest::fresh_dir("outside");
    ASSERT_TRUE(ozktest::write_file(outside + "/victim", "keep"));
    make("in.txt", "in");
    // Only the last part of the outside path is used, so the name reaches that directory when it
    // lies beside the share root.
    std::string up = "\\..\\" + outside.substr(outside.rfind('/') + 1);
    for (const std::string &e : {up + "\\victim", up, std::string("\\..\\..\\etc"), up + "\\*"}) {
        SCOPED_TRACE(e);
        // Each name is tried by both commands as the source, as a target in this tree and as a
        // target in the second tree, which makes 4 x 2 x 3 = 24 requests.
        for (uint8_t cmd : {kCopy, kMove}) {
            EXPECT_FALSE(run(copy(cmd, e, "\\got", 0x12, 0)).ok());
            EXPECT_FALSE(run(copy(cmd, "\\in.txt", e, 0x12, 0)).ok());
            EXPECT_FALSE(run(copy(cmd, "\\in.txt", e, 0x12, 0, tid2)).ok());
        }
    }
    EXPECT_FALSE(exists("got"));
    EXPECT_EQ(ozktest::read_file(outside + "/victim"), "keep");
    EXPECT_EQ(content("in.txt"), "in");
    // The -A option also lists names starting with a dot but leaves out the entries "." and "..",
    // so a file added under any name would show.
    std::string cmd = "ls -A '" + outside + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char line[256];
    std::string names;
    // If the command cannot be started, names stays empty and the comparison below fails instead
    // of passing unnoticed.
    while (p && fgets(line, sizeof line, p))
        names += line;
    if (p)
        pclose(p);
    EXPECT_EQ(names, "victim\n");
}

} // namespace
