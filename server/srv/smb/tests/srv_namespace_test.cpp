// The namespace commands over a scratch share: CREATE_DIRECTORY, DELETE_DIRECTORY, DELETE and
// RENAME / NT_RENAME by their answers and their effects on disk, the stored descriptors that
// follow removed and renamed paths, renames that must never replace another file, and moves to a
// second file system with a failure injected at each step.
#include "ns_bed.h"

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <utime.h>

namespace {

using nsbed::ascii;
using nsbed::Bed;
using nsbed::Reply;
using nsbed::Smb;
using nsbed::store_sd;
using nsbed::stored_mask;
using nsbed::two;

using Namespace = Bed;

// One refused request with both forms of its answer: cls and code are the DOS pair read when run()
// gets false, status is the 32-bit code read when it gets true.
struct ErrRow {
    const char *what;
    Smb smb;
    uint32_t status;
    int cls, code;
};

// Runs the request twice, first for the DOS answer and then for the NT one. A row must therefore
// be refused without changing anything on disk, or the second run would meet a different state
// than the first.
void expect_error(Bed &b, const ErrRow &r) {
    SCOPED_TRACE(r.what);
    Reply dos = b.run(r.smb, false);
    EXPECT_EQ(dos.errclass(), r.cls);
    EXPECT_EQ(dos.errcode(), r.code);
    Reply nt = b.run(r.smb, true);
    EXPECT_EQ(nt.status(), r.status) << std::hex << nt.status();
}

// The refusals come between the making and the removal of d1: "mkdir existing" needs d1 to be
// there, and two of the rmdir rows walk through it with "d1\..".
TEST_F(Namespace, DirectoriesMadeAndRemoved) {
    Reply mk = run(Smb{0x00, {}, ascii("\\d1")});
    ASSERT_TRUE(mk.ok()) << std::hex << mk.status();
    EXPECT_TRUE(is_dir("d1"));
    struct stat st;
    ASSERT_EQ(stat(f->path("d1").c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    make("full/keep.txt", "kept");
    make("file.txt", "a file");
    // The pairs are coarser than the statuses. Both 0xC0000035 (name exists) and 0xC0000022
    // (directory not empty) come back as 1/5, so a row that checked the DOS pair alone could not
    // tell the two refusals apart.
    const ErrRow rows[] = {
        {"mkdir existing", Smb{0x00, {}, ascii("\\d1")}, 0xC0000035, 1, 5},
        {"mkdir below a missing directory", Smb{0x00, {}, ascii("\\nodir\\x")}, 0xC000003A, 1, 3},
        {"mkdir leaving the share", Smb{0x00, {}, ascii("..\\d2")}, 0xC000003B, 2, 4},
        {"mkdir of the share root", Smb{0x00, {}, ascii("")}, 0xC0000035, 1, 5},
        {"mkdir not a string", Smb{0x00, {}, ascii("\\d3", 2)}, 0xC000000D, 2, 1},
        {"rmdir missing", Smb{0x01, {}, ascii("\\nodir")}, 0xC000003A, 1, 3},
        {"rmdir below a missing directory", Smb{0x01, {}, ascii("\\no\\x")}, 0xC000003A, 1, 3},
        {"rmdir not empty", Smb{0x01, {}, ascii("\\full")}, 0xC0000022, 1, 5},
        {"rmdir of a file", Smb{0x01, {}, ascii("\\file.txt")}, 0xC0000022, 1, 5},
        {"rmdir of the share root", Smb{0x01, {}, ascii("\\")}, 0xC0000022, 1, 5},
        {"rmdir of the share root, relative", Smb{0x01, {}, ascii("d1\\..")}, 0xC0000022, 1, 5},
        {"rmdir leaving the share", Smb{0x01, {}, ascii("d1\\..\\..\\x")}, 0xC000003B, 2, 4},
    };
    for (const ErrRow &r : rows)
        expect_error(*this, r);
    // Names taken from the refused mkdir rows: d2 would appear here if the leading ".." were
    // merely dropped, and d3 if the malformed string were accepted after all.
    EXPECT_FALSE(exists("d2"));
    EXPECT_FALSE(exists("d3"));
    EXPECT_EQ(content("full/keep.txt"), "kept");
    EXPECT_EQ(content("file.txt"), "a file");
    Reply rm = run(Smb{0x01, {}, ascii("\\d1")});
    ASSERT_TRUE(rm.ok()) << std::hex << rm.status();
    EXPECT_FALSE(exists("d1"));
    // Names without a leading separator lie in the share root, as tar restores send them.
    ASSERT_TRUE(run(Smb{0x00, {}, ascii("rel")}).ok());
    ASSERT_TRUE(run(Smb{0x00, {}, ascii("rel\\sub")}).ok());
    EXPECT_TRUE(is_dir("rel/sub"));
    // The child has to go first, since a directory that still holds something is refused, as the
    // "rmdir not empty" row shows.
    ASSERT_TRUE(run(Smb{0x01, {}, ascii("rel\\sub")}).ok());
    ASSERT_TRUE(run(Smb{0x01, {}, ascii("rel")}).ok());
    EXPECT_FALSE(exists("rel"));
}

TEST_F(Namespace, DirectoryDescriptorsComeAndGo) {
    // This switch lives in shared memory, not in the request, so it affects every mkdir until it
    // is set back. A mask of 0 from stored_mask counts as "no descriptor" in the checks that
    // follow.
    shm_put32(Scnts + SC_FORCEDIRECTORYACL, 1);
    ASSERT_TRUE(run(Smb{0x00, {}, ascii("\\acl")}).ok());
    EXPECT_NE(stored_mask(f->path("acl")), 0u) << "a forced descriptor is stored";
    ASSERT_TRUE(run(Smb{0x01, {}, ascii("\\acl")}).ok());
    EXPECT_EQ(stored_mask(f->path("acl")), 0u) << "removed with the directory";
    // Switched off before the second mkdir, which then shows that a directory gets no stored
    // descriptor unless one is forced.
    shm_put32(Scnts + SC_FORCEDIRECTORYACL, 0);
    ASSERT_TRUE(run(Smb{0x00, {}, ascii("\\plain")}).ok());
    EXPECT_EQ(stored_mask(f->path("plain")), 0u);
}

TEST_F(Namespace, MakeDirUndoesItsDirectory) {
    // A creator descriptor that cannot be assigned: the directory made for it goes again.
    unsigned char bad[20] = {0x7F};
    FSI_pathid p;
    // The error code is read back after the call, so one left by an earlier step has to be cleared
    // or it could satisfy the check.
    clear_error();
    // Calls make_dir directly so that the malformed descriptor can be handed over as an argument.
    // The failure comes after the directory was made, which is why its absence afterwards proves
    // the undo.
    int r = make_dir(&f->req, "\\withsd", f->share().c_str(), &p, nullptr, bad, 0, 0, 0);
    ASSERT_NE(r, 0);
    EXPECT_NE(error(), 0u);
    EXPECT_FALSE(exists("withsd"));
    // Made meanwhile by someone else: refused, and the other's directory stays.
    mkdirs("theirs");
    clear_error();
    // The undo must tell a directory it made from one it found. If it removed the path after any
    // failure, this call would delete "theirs".
    EXPECT_NE(make_dir(&f->req, "\\theirs", f->share().c_str(), &p, nullptr, nullptr, 1, 0, 0), 0);
    EXPECT_EQ(error(), 0xC0000035u);
    EXPECT_TRUE(is_dir("theirs"));
}

// The first parameter word of command 0x06 holds the search attributes. The refused rows run
// before the deletes that succeed, because each row is sent twice and the contents are compared
// afterwards.
TEST_F(Namespace, DeleteBySearchAttributes) {
    make("ro.txt", "read only", 0444);
    make("plain.txt", "plain");
    mkdirs("dir");
    // Two cases are easy to confuse: a pattern that matches nothing in an existing directory
    // answers like a missing file (1/2), while a pattern below a missing directory answers 1/3. A
    // directory is refused even when the request carries 0x10.
    const ErrRow rows[] = {
        {"read-only without 0x01", Smb{0x06, {0}, ascii("\\ro.txt")}, 0xC0000121, 1, 5},
        {"a directory", Smb{0x06, {0x10}, ascii("\\dir")}, 0xC00000BA, 1, 2},
        {"missing", Smb{0x06, {0}, ascii("\\none.txt")}, 0xC0000034, 1, 2},
        {"wildcard matching nothing", Smb{0x06, {0}, ascii("\\*.zip")}, 0xC0000034, 1, 2},
        {"missing directory", Smb{0x06, {0}, ascii("\\nodir\\*.txt")}, 0xC000003A, 1, 3},
        {"the share root", Smb{0x06, {0x10}, ascii("\\")}, 0xC000003B, 1, 3},
        {"leaving the share", Smb{0x06, {0}, ascii("..\\plain.txt")}, 0xC000003B, 2, 4},
    };
    for (const ErrRow &r : rows)
        expect_error(*this, r);
    EXPECT_EQ(content("ro.txt"), "read only");
    EXPECT_EQ(content("plain.txt"), "plain");
    EXPECT_TRUE(is_dir("dir"));
    // The same name that was refused with attributes 0 now goes with 0x01, so the bit alone makes
    // the difference and the file mode 0444 does not block the delete.
    Reply ro = run(Smb{0x06, {0x01}, ascii("\\ro.txt")});
    EXPECT_TRUE(ro.ok()) << std::hex << ro.status();
    EXPECT_FALSE(exists("ro.txt"));
    // A name without a leading separator lies in the share root (impacket sends it so).
    Reply plain = run(Smb{0x06, {0}, ascii("plain.txt")});
    EXPECT_TRUE(plain.ok()) << std::hex << plain.status();
    EXPECT_FALSE(exists("plain.txt"));
}

TEST_F(Namespace, HiddenFilesNeedTheirBitToBeDeleted) {
    // The hidden attribute is tested only where this group exists on the machine; elsewhere the
    // test is skipped and not failed.
    if (!getgrnam("DOS---h"))
        GTEST_SKIP() << "needs the DOS attribute groups";
    make("h.txt", "hidden");
    FSI_pathid p;
    ASSERT_EQ(FSI_getpathid(f->path("h.txt").c_str(), FSI_nullstr, 0, &p), 0);
    ASSERT_EQ(setdosattr(&p, DOSATTR_HIDDEN), 0);
    EXPECT_EQ(run(Smb{0x06, {0}, ascii("\\h.txt")}).status(), 0xC0000121u);
    // The hidden file is the one match for the pattern, and the answer is "cannot be deleted"
    // (0xC0000121), not the "nothing found" (0xC0000034) that a pattern without a match gets.
    EXPECT_EQ(run(Smb{0x06, {0}, ascii("\\*.txt")}).status(), 0xC0000121u);
    EXPECT_TRUE(exists("h.txt"));
    EXPECT_TRUE(run(Smb{0x06, {0x02}, ascii("\\h.txt")}).ok());
    EXPECT_FALSE(exists("h.txt"));
}

TEST_F(Namespace, WildcardDeleteStopsAtAFileOpenElsewhere) {
    for (int i = 0; i < 6; i++)
        make("w" + std::to_string(i) + ".tmp", "t");
    make("keep.txt", "k");
    open_elsewhere("w3.tmp");
    // Directory order is not fixed, so any number of the other five files may be gone when the
    // delete reaches w3.tmp. The test therefore checks just the open file and the one outside the
    // pattern at this point.
    Reply busy = run(Smb{0x06, {0}, ascii("\\*.tmp")}, false);
    EXPECT_EQ(busy.errclass(), 1);
    EXPECT_EQ(busy.errcode(), 32);
    EXPECT_EQ(content("w3.tmp"), "t") << "the open file stays";
    EXPECT_TRUE(exists("keep.txt"));
    close_elsewhere("w3.tmp");
    // A client without long names matches 8.3 names.
    Reply rest = run(Smb{0x06, {0}, ascii("\\*.TMP"), 0}, false);
    EXPECT_TRUE(rest.ok()) << std::hex << rest.status();
    // All six names are checked, whichever of them the stopped delete had already removed and
    // whichever the second one took.
    for (int i = 0; i < 6; i++)
        EXPECT_FALSE(exists("w" + std::to_string(i) + ".tmp")) << i;
    EXPECT_TRUE(exists("keep.txt"));
    // The shared count of open files is back to zero, so neither the stopped delete nor the
    // finished one left an entry behind.
    EXPECT_EQ(scword(SC_OPENFILES), 0u);
}

TEST_F(Namespace, DeleteHoldsTheFileAgainstOtherOpeners) {
    // The client's own open does not stop its delete; another client's does.
    make("mine.txt", "m");
    struct stat st;
    ASSERT_EQ(stat(f->path("mine.txt").c_str(), &st), 0);
    int oplock = 0, nores = 0;
    // Registers an open by hand under this client's own tree serial. The device and inode identify
    // the file, and a negative return means that the open was refused.
    ASSERT_GE(Filedata_add(st.st_dev, st.st_ino, 0, &st, 5, 0x02, f->tree.serial, 0x1234, &oplock,
                           nullptr, &nores, 0),
              0);
    EXPECT_TRUE(run(Smb{0x06, {0}, ascii("\\mine.txt")}).ok());
    EXPECT_FALSE(exists("mine.txt"));
    int locks = 0;
    // Takes back the entry added by hand. The file itself is gone, so this relies on the device
    // and inode that st kept from before the delete.
    Filedata_delete(st.st_dev, st.st_ino, 0, 5, f->tree.serial, &locks);
    make("theirs.txt", "t");
    open_elsewhere("theirs.txt");
    EXPECT_EQ(run(Smb{0x06, {0}, ascii("\\theirs.txt")}).status(), 0xC0000121u);
    EXPECT_EQ(content("theirs.txt"), "t");
    // While a delete holds a file, a new open of it is refused.
    make("held.txt", "h");
    FSI_pathid p;
    ASSERT_EQ(FSI_getpathid(f->path("held.txt").c_str(), FSI_nullstr, 0, &p), 0);
    NsHold h;
    clear_error();
    // Calls the hold directly, because within a whole delete request there would be no moment at
    // which to try another open.
    ASSERT_EQ(ns_hold(&f->req, &p, NS_DENYALL, &h), 0);
    EXPECT_TRUE(h.held);
    // st still describes mine.txt here. Without reading it again, the opens below would ask about
    // the wrong inode and would not meet the hold.
    ASSERT_EQ(stat(p.fullpath, &st), 0);
    // Serial 99 plays another client, as opposed to f->tree.serial above.
    EXPECT_LT(Filedata_add(st.st_dev, st.st_ino, 0, &st, 8, 0x40, 99, 0x4321, &oplock, nullptr,
                           &nores, 0),
              0);
    ns_release(&h);
    // The arguments are the same as in the refused call, so the release is the one thing that can
    // have changed the result.
    EXPECT_GE(Filedata_add(st.st_dev, st.st_ino, 0, &st, 8, 0x40, 99, 0x4321, &oplock, nullptr,
                           &nores, 0),
              0);
}

TEST_F(Namespace, DeleteForgetsTheDescriptorUnlessACaseVariantSharesIt) {
    make("solo.txt", "s");
    store_sd(f->path("solo.txt"), 0x001200A9);
    ASSERT_TRUE(run(Smb{0x06, {0}, ascii("\\solo.txt")}).ok());
    EXPECT_EQ(stored_mask(f->path("solo.txt")), 0u);
    make("a.txt", "lower");
    make("A.TXT", "upper");
    store_sd(f->path("A.TXT"), 0x001F01FF);
    // Both files share one stored descriptor because their names differ in case only. Dropping it
    // for a.txt would strip A.TXT as well, so the delete has to look for a remaining variant
    // first.
    ASSERT_TRUE(run(Smb{0x06, {0}, ascii("\\a.txt")}).ok());
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_EQ(content("A.TXT"), "upper");
    EXPECT_EQ(stored_mask(f->path("A.TXT")), 0x001F01FFu) << "A.TXT keeps its descriptor";
}

TEST_F(Namespace, ShortNamesDeleteExactlyTheFileTheyName) {
    // Two names that differ only in case, seen by a client without long names and without case:
    // each name the listing gives deletes the file it stood for and no other.
    make("ReadMe.txt", "mixed");
    make("README.TXT", "upper");
    dosrow = 2;
    // The first round deletes one of the two variants, the second the one left over. The listing
    // is taken anew each time, since the name shown for a file may depend on whether its variant
    // is still beside it.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        f->use_row(dosrow);
        // Clears the request flags for the search below, so that it produces names for the same
        // kind of client as the delete that follows, which passes 0 as well.
        f->req.flags2 = 0;
        FSI_pathid dir;
        ASSERT_EQ(FSI_getpathid(f->share().c_str(), FSI_nullstr, 0, &dir), 0);
        DirSearch *s = dirsearch_open(static_cast<SearchTable *>(f->ses.searchtab), &dir, 1);
        ASSERT_NE(s, nullptr);
        char name[DIRSEARCH_NAMESIZE];
        FSI_pathid ep;
        dirsearch_next(s, name, &ep, fcbmatch, "*.*", nullptr);
        // Keeps the name shown to the client together with the real path of that entry; the delete
        // is sent with the first and judged by the second.
        std::string shown = name, real = ep.fullpath;
        dirsearch_close(s);
        ASSERT_FALSE(shown.empty());
        std::vector<std::string> before = listing(".");
        // The name goes back in upper case, so the server cannot tell the variants apart by the
        // case of the letters it receives.
        for (char &c : shown)
            c = char(toupper(static_cast<unsigned char>(c)));
        Reply r = run(Smb{0x06, {0}, ascii("\\" + shown), 0}, false);
        ASSERT_TRUE(r.ok()) << shown << ": " << r.errclass() << "/" << r.errcode();
        struct stat st;
        EXPECT_NE(lstat(real.c_str(), &st), 0) << real << " stays";
        // The listing counts the directory itself as ".", so it shrinks from 3 entries to 2 in the
        // first round and from 2 to 1 in the second.
        EXPECT_EQ(listing(".").size(), before.size() - 1) << "exactly one file went";
    }
    EXPECT_EQ(listing("."), (std::vector<std::string>{"."}));
}

TEST_F(Namespace, RenameAnswers) {
    make("a.txt", "a");
    make("b.txt", "b");
    make("x.txt", "x");
    make("y.txt", "y");
    mkdirs("sub");
    make("sub/s.txt", "s");
    open_elsewhere("y.txt");
    // For command 0xA5 the second parameter word picks the operation: 0x104 is the rename used
    // throughout, 0x103 is the hard link level that is refused. Its wildcard row is refused as
    // well, while 0x07 accepts a pattern as long as both names lie in the same directory.
    const ErrRow rows[] = {
        {"onto another file", Smb{0x07, {0}, two("\\a.txt", "\\b.txt")}, 0xC0000035, 1, 5},
        {"missing source", Smb{0x07, {0}, two("\\none.txt", "\\c.txt")}, 0xC0000034, 1, 2},
        {"open elsewhere", Smb{0x07, {0}, two("\\y.txt", "\\z.txt")}, 0xC0000054, 1, 32},
        {"target directory missing", Smb{0x07, {0}, two("\\a.txt", "\\no\\a.txt")}, 0xC000003A, 1,
         3},
        {"source directory missing", Smb{0x07, {0}, two("\\no\\a.txt", "\\a2.txt")}, 0xC000003A, 1,
         3},
        {"from the share root", Smb{0x07, {0}, two("\\", "\\c.txt")}, 0xC000003B, 2, 4},
        {"onto the share root", Smb{0x07, {0}, two("a.txt", "sub\\..")}, 0xC000003B, 2, 4},
        {"leaving the share", Smb{0x07, {0}, two("a.txt", "..\\c.txt")}, 0xC000003B, 2, 4},
        {"NT rename leaving the share", Smb{0xA5, {0, 0x104, 0, 0}, two("..\\a.txt", "c.txt")},
         0xC000003B, 2, 4},
        {"wildcard between directories", Smb{0x07, {0}, two("\\*.txt", "\\sub\\*.bak")}, 0xC000003A,
         1, 2},
        {"hard link level", Smb{0xA5, {0, 0x103, 0, 0}, two("\\a.txt", "\\h.txt")}, 0xC0000043, 1,
         5},
        {"NT rename with a wildcard", Smb{0xA5, {0, 0x104, 0, 0}, two("\\*.txt", "\\*.bak")},
         0xC000003B, 2, 4},
        {"second string missing", Smb{0x07, {0}, ascii("\\a.txt")}, 0xC000000D, 2, 1},
    };
    for (const ErrRow &r : rows)
        expect_error(*this, r);
    EXPECT_EQ(content("a.txt"), "a");
    EXPECT_EQ(content("b.txt"), "b");
    EXPECT_EQ(content("y.txt"), "y");
    EXPECT_FALSE(exists("h.txt"));
    // What the two wildcard rows would have made from a.txt: "\sub\*.bak" gives sub/a.bak and
    // "\*.bak" gives a.bak.
    EXPECT_FALSE(exists("sub/a.bak"));
    EXPECT_FALSE(exists("a.bak"));
    Reply nt = run(Smb{0xA5, {0, 0x104, 0, 0}, two("\\x.txt", "\\sub\\x2.txt")});
    ASSERT_TRUE(nt.ok()) << std::hex << nt.status();
    EXPECT_EQ(nt.wc(), 0);
    EXPECT_EQ(content("sub/x2.txt"), "x");
    EXPECT_FALSE(exists("x.txt"));
    // Names without a leading separator lie in the share root.
    ASSERT_TRUE(run(Smb{0x07, {0}, two("a.txt", "sub\\a2.txt")}).ok());
    EXPECT_EQ(content("sub/a2.txt"), "a");
    ASSERT_TRUE(run(Smb{0xA5, {0, 0x104, 0, 0}, two("sub\\a2.txt", "a3.txt")}).ok());
    EXPECT_EQ(content("a3.txt"), "a");
    EXPECT_FALSE(exists("sub/a2.txt"));
}

TEST_F(Namespace, RenameChangesCaseButNeverReplacesACaseVariant) {
    make("a.txt", "one file");
    // Compared without case, the target already exists, but it is the source itself. The check for
    // an existing target has to recognise this or a change of case would be refused.
    Reply r = run(Smb{0x07, {0}, two("\\a.txt", "\\A.TXT")});
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    // The listing shows two things at once: the new spelling is on disk, and no a.txt is left
    // beside it.
    EXPECT_EQ(listing("."), (std::vector<std::string>{".", "./A.TXT"}));
    EXPECT_EQ(content("A.TXT"), "one file");
    // Two files whose names differ in case only: neither replaces the other.
    make("b.txt", "lower");
    make("B.TXT", "upper");
    Reply both = run(Smb{0x07, {0}, two("\\b.txt", "\\B.TXT")});
    EXPECT_EQ(both.status(), 0xC0000035u);
    EXPECT_EQ(content("b.txt"), "lower");
    EXPECT_EQ(content("B.TXT"), "upper");
    // The same name: nothing to do.
    EXPECT_TRUE(run(Smb{0x07, {0}, two("\\b.txt", "\\b.txt")}).ok());
    EXPECT_EQ(content("b.txt"), "lower");
}

TEST_F(Namespace, RenameIntoANameMadeMeanwhileFails) {
    // The rename itself refuses to replace: a target that appears after the checks survives.
    make("src.txt", "src");
    make("late.txt", "late");
    FSI_pathid s, t;
    ASSERT_EQ(FSI_getpathid(f->path("src.txt").c_str(), FSI_nullstr, 0, &s), 0);
    ASSERT_EQ(FSI_getpathid(f->path("late.txt").c_str(), FSI_nullstr, 0, &t), 0);
    // Goes past the checks of the rename command straight to the call that does the work. late.txt
    // stands for a file created between those checks and the rename.
    EXPECT_NE(FSI_renamex(&s, &t, FSI_RENAME_NOREPLACE), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(content("late.txt"), "late");
    EXPECT_EQ(content("src.txt"), "src");
}

TEST_F(Namespace, WildcardRenameWithinADirectory) {
    // Each file holds its own old name as content, so the check of three.bak below shows which
    // file it came from as well as that it exists.
    for (const char *n : {"one.txt", "two.txt", "three.txt"})
        make(std::string("w/") + n, n);
    make("w/other.doc", "doc");
    Reply r = run(Smb{0x07, {0}, two("\\w\\*.txt", "\\w\\*.bak")});
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    // Comparing the whole listing also catches a .txt left behind and a change to other.doc, which
    // the pattern does not match.
    EXPECT_EQ(listing("w"), (std::vector<std::string>{".", "./one.bak", "./other.doc",
                                                      "./three.bak", "./two.bak"}));
    EXPECT_EQ(content("w/three.bak"), "three.txt");
}

TEST_F(Namespace, RenameMovesDescriptors) {
    make("f.txt", "f");
    store_sd(f->path("f.txt"), 0x001200A9);
    ASSERT_TRUE(run(Smb{0x07, {0}, two("\\f.txt", "\\g.txt")}).ok());
    EXPECT_EQ(stored_mask(f->path("g.txt")), 0x001200A9u);
    EXPECT_EQ(stored_mask(f->path("f.txt")), 0u);
    // A directory takes the descriptors of everything below it along.
    make("d/in/deep.txt", "deep");
    make("d/top.txt", "top");
    // The two descriptors have different masks, so mixing up the file and its parent directory
    // would show. One of them lies two levels below the renamed directory, so handling direct
    // children alone would not be enough.
    store_sd(f->path("d/in/deep.txt"), 0x00120089);
    store_sd(f->path("d/in"), 0x001301BF);
    ASSERT_TRUE(run(Smb{0x07, {0}, two("\\d", "\\e")}).ok());
    EXPECT_EQ(content("e/in/deep.txt"), "deep");
    EXPECT_EQ(stored_mask(f->path("e/in/deep.txt")), 0x00120089u);
    EXPECT_EQ(stored_mask(f->path("e/in")), 0x001301BFu);
    EXPECT_EQ(stored_mask(f->path("d/in/deep.txt")), 0u);
    EXPECT_EQ(stored_mask(f->path("d/in")), 0u);
    // A case-only rename keeps the one descriptor the two names share.
    store_sd(f->path("g.txt"), 0x001F01FF);
    ASSERT_TRUE(run(Smb{0x07, {0}, two("\\g.txt", "\\G.txt")}).ok());
    EXPECT_EQ(stored_mask(f->path("G.txt")), 0x001F01FFu);
    // With a case variant beside it, the old path keeps its descriptor and the new one gets a
    // copy.
    make("c.txt", "c");
    make("C.TXT", "C");
    store_sd(f->path("c.txt"), 0x001200A9);
    // The descriptor was stored through c.txt but also serves C.TXT. Moving it would leave C.TXT
    // without one, so this is the case where a copy is needed.
    ASSERT_TRUE(run(Smb{0x07, {0}, two("\\c.txt", "\\moved.txt")}).ok());
    EXPECT_EQ(stored_mask(f->path("C.TXT")), 0x001200A9u);
    EXPECT_EQ(stored_mask(f->path("moved.txt")), 0x001200A9u);
}

// ---- Another file system ---------------------------------------------------------------------

std::string sha(const std::string &path) {
    std::string cmd = "sha256sum '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = {};
    // For a missing file sha256sum writes nothing to its output, so the result is an empty string,
    // which cannot equal the sum of a real file.
    if (p && !fgets(line, sizeof line, p))
        line[0] = 0;
    if (p)
        pclose(p);
    // sha256sum prints the digest first and the file name after it; the digest is 64 hex digits
    // long.
    return std::string(line).substr(0, 64);
}

// A plain rename cannot cross file systems, so the server has to copy the data, carry over owner,
// mode, times and descriptor, and then delete the source. A step left out would show in one of the
// checks.
TEST_F(Namespace, RenameToAnotherFileSystemKeepsEverything) {
    if (!mount_other())
        GTEST_SKIP() << "needs root for a second file system";
    std::string data(300000, 'q');
    std::string src = make("big.bin", data, 0640);
    ASSERT_EQ(chown(src.c_str(), 1234, 4321), 0);
    // The first value is the access time, the second the modification time. They differ so that
    // swapping them in the copy would be noticed.
    struct utimbuf t = {1100000000, 1200000000};
    ASSERT_EQ(utime(src.c_str(), &t), 0);
    store_sd(src, 0x001200A9);
    Reply r = run(Smb{0x07, {0}, two("\\big.bin", "\\xfs\\big.bin")});
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_FALSE(exists("big.bin"));
    struct stat st;
    // The attributes are read before content() opens the file, since that read could itself move
    // the access time.
    ASSERT_EQ(stat(f->path("xfs/big.bin").c_str(), &st), 0);
    EXPECT_EQ(content("xfs/big.bin"), data);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_atime, 1100000000);
    EXPECT_EQ(stored_mask(f->path("xfs/big.bin")), 0x001200A9u);
    EXPECT_EQ(stored_mask(src), 0u);
    // A tree.
    make("tree/a/one.txt", "1");
    make("tree/a/b/two.txt", "2");
    make("tree/three.txt", "3", 0600);
    ASSERT_EQ(chown(f->path("tree/a/b").c_str(), 55, 66), 0);
    struct utimbuf old = {1000000000, 1000000000};
    // Set after everything below tree/a exists, because adding an entry renews a directory's
    // modification time. The move faces the same order: times given to a copied directory before
    // it is filled would be lost.
    ASSERT_EQ(utime(f->path("tree/a").c_str(), &old), 0);
    store_sd(f->path("tree/a/one.txt"), 0x00120089);
    std::vector<std::string> before = listing("tree");
    Reply tr = run(Smb{0x07, {0}, two("\\tree", "\\xfs\\tree")});
    ASSERT_TRUE(tr.ok()) << std::hex << tr.status();
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(listing("xfs/tree"), before);
    EXPECT_EQ(content("xfs/tree/a/b/two.txt"), "2");
    ASSERT_EQ(stat(f->path("xfs/tree/three.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(f->path("xfs/tree/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 55u);
    EXPECT_EQ(st.st_gid, 66u);
    ASSERT_EQ(stat(f->path("xfs/tree/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(stored_mask(f->path("xfs/tree/a/one.txt")), 0x00120089u);
    EXPECT_EQ(stored_mask(f->path("tree/a/one.txt")), 0u);
}

TEST_F(Namespace, AFailedStepNeverLosesAFile) {
    if (!mount_other())
        GTEST_SKIP() << "needs root for a second file system";
    // Each name is passed through the environment to select the step that fails. Every step is
    // tried with a single file and with a tree.
    const char *steps[] = {"copy", "fsync",  "times",    "chmod", "chown",
                           "acl",  "delete", "delete:2", "mkdir"};
    for (const char *step : steps) {
        for (bool tree : {false, true}) {
            SCOPED_TRACE(std::string(step) + (tree ? " tree" : " file"));
            // A failed run may leave the source, a partial target or both, so each combination
            // starts from nothing. The star stands outside the quotes so that the shell expands
            // it.
            system(("rm -rf '" + f->path("xfs") + "'/* '" + f->path("src") + "'").c_str());
            std::vector<std::string> files = {"src/f1.txt", "src/d/f2.txt", "src/d/e/f3.txt"};
            std::map<std::string, std::string> sums;
            for (const std::string &n : files) {
                // The content includes the file's own name, so each file has a different sum and
                // two files swapped by the move would not pass.
                make(n, "data of " + n + std::string(5000, 'z'));
                // Drops the leading "src/", so that "src/d/f2.txt" is kept as "d/f2.txt" and can
                // be looked up below the source as well as below the target.
                sums[n.substr(4)] = sha(f->path(n));
            }
            setenv("OZKSRV_COPYFAULT", step, 1);
            Reply r = tree ? run(Smb{0x07, {0}, two("\\src", "\\xfs\\dst")})
                           : run(Smb{0x07, {0}, two("\\src\\f1.txt", "\\xfs\\f1.txt")});
            // Taken back before the checks and before the next round builds its files, so the
            // fault covers just the one request.
            unsetenv("OZKSRV_COPYFAULT");
            // Moving one file takes a single delete and makes no directory, so a fault in the
            // second delete or in mkdir is not reached and the rename succeeds. For a tree, each
            // of the nine faults must make the request fail.
            bool passes = !tree && (strcmp(step, "delete:2") == 0 || strcmp(step, "mkdir") == 0);
            EXPECT_EQ(r.ok(), passes) << std::hex << r.status();
            for (const auto &[rel, sum] : sums) {
                if (!tree && rel != "f1.txt")
                    continue;
                std::string there = tree ? "xfs/dst/" + rel : "xfs/" + rel;
                bool here = sha(f->path("src/" + rel)) == sum;
                bool moved = sha(f->path(there)) == sum;
                // Both may hold at once, for example when the copy is complete but deleting the
                // source fails. What must not happen is that neither side has the full data.
                EXPECT_TRUE(here || moved) << rel << " has no complete copy";
            }
            if (r.ok()) {
                EXPECT_FALSE(exists(tree ? "src" : "src/f1.txt")) << "moved, but the source stayed";
            } else if (!exists(tree ? "src" : "src/f1.txt")) {
                // Sources went: everything must be complete at the target.
                for (const auto &[rel, sum] : sums) {
                    if (tree || rel == "f1.txt") {
                        EXPECT_EQ(sha(f->path((tree ? "xfs/dst/" : "xfs/") + rel)), sum) << rel;
                    }
                }
            }
        }
    }
}

TEST_F(Namespace, LoopsAndDeepTreesEndCleanly) {
    if (!mount_other())
        GTEST_SKIP() << "needs root for a second file system";
    make("looped/a.txt", "a");
    // The link leads to the share root, which contains "looped" again, so a copy that followed it
    // without a check would go round without end.
    ASSERT_EQ(symlink("..", f->path("looped/loop").c_str()), 0);
    Reply loop = run(Smb{0x07, {0}, two("\\looped", "\\xfs\\looped")});
    EXPECT_EQ(loop.status(), 0xC0000022u);
    EXPECT_EQ(content("looped/a.txt"), "a");
    EXPECT_FALSE(exists("xfs/looped"));
    // 600 levels: deeper than a path may be.
    std::string rel = "deep";
    mkdirs(rel);
    // The levels are made relative to an open directory, so no path grows with the depth; at "/d"
    // each, 600 levels come to 1200 characters.
    int fd = open(f->path(rel).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(mkdirat(fd, "d", 0777), 0);
        int sub = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        // The child is already open at this point, so at most two descriptors are in use, and
        // closing before the check leaves none behind if the open failed.
        close(fd);
        ASSERT_GE(sub, 0);
        fd = sub;
    }
    close(fd);
    Reply deep = run(Smb{0x07, {0}, two("\\deep", "\\xfs\\deep")});
    // Which error comes back is left open; what counts is that the source tree is still there and
    // nothing remains at the target.
    EXPECT_FALSE(deep.ok());
    EXPECT_TRUE(is_dir("deep/d/d/d"));
    EXPECT_FALSE(exists("xfs/deep"));
}

TEST_F(Namespace, EscapesStayInsideTheShare) {
    std::string outside = ozktest::fresh_dir("outside");
    ASSERT_TRUE(ozktest::write_file(outside + "/victim", "keep"));
    std::string marker = outside + "/marker";
    ASSERT_TRUE(ozktest::write_file(marker, "m"));
    struct utimbuf old = {1000000000, 1000000000};
    utime((outside + "/victim").c_str(), &old);
    // Set after victim and marker were created, since each new entry renews the time of the
    // directory itself.
    utime(outside.c_str(), &old);
    // Two seconds back, because find reports just what is strictly newer than the marker: a change
    // made within the same second could otherwise be missed.
    struct utimbuf recent = {time(nullptr) - 2, time(nullptr) - 2};
    utime(marker.c_str(), &recent);
    make("in.txt", "in");
    // Takes the last component of the outside directory, so that "\..\" and this name would lead
    // there from a share lying beside it.
    std::string up = "\\..\\" + outside.substr(outside.rfind('/') + 1);
    const char *escapes[] = {"\\..\\..\\..\\etc", "\\a\\..\\..\\x", "\\..", nullptr};
    // Copies the three names and leaves out the closing null pointer, from which no string may be
    // built. In the second name the first ".." returns to the share root and the next one would
    // leave it.
    std::vector<std::string> all(escapes, escapes + 3);
    all.push_back(up + "\\victim");
    all.push_back(up + "\\*");
    all.push_back(up + "\\new");
    for (const std::string &e : all) {
        SCOPED_TRACE(e);
        // Each path goes through all four commands, in both renames once as source and once as
        // target: 7 requests for each of 6 paths. The attributes 0x37 include the 0x01 and 0x02
        // bits, so a refusal cannot be put down to a read-only or hidden file.
        for (const Smb &s :
             {Smb{0x00, {}, ascii(e)}, Smb{0x01, {}, ascii(e)}, Smb{0x06, {0x37}, ascii(e)},
              Smb{0x07, {0x37}, two(e, "\\x.txt")}, Smb{0x07, {0x37}, two("\\in.txt", e)},
              Smb{0xA5, {0x37, 0x104, 0, 0}, two(e, "\\x.txt")},
              Smb{0xA5, {0x37, 0x104, 0, 0}, two("\\in.txt", e)}}) {
            Reply r = run(s);
            EXPECT_FALSE(r.ok()) << "command 0x" << std::hex << int(s.cmd);
        }
    }
    // Lists whatever changed after the marker. A file created or removed outside shows up too,
    // since it renews the time of the directory, which find also reports.
    std::string cmd = "find '" + outside + "' -newer '" + marker + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::string found;
    while (fgets(line, sizeof line, p))
        found += line;
    pclose(p);
    EXPECT_EQ(found, "");
    EXPECT_EQ(ozktest::read_file(outside + "/victim"), "keep");
    // in.txt was the source of the renames with an escaping target, so it must still be in its
    // place.
    EXPECT_EQ(content("in.txt"), "in");
}

} // namespace
