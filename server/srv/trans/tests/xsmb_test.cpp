// The extended command 0xFF of the UNIX-client dialects through the command table over a scratch
// share: listing records and resume indexes, the list checks, permission changes by the owner
// only, moves, the share directory's rights, and the sub-codes without a handler.
#include "ns_bed.h"

#include "srvtrans/xsmb.h"

#include <grp.h>
#include <pwd.h>

#include <map>

namespace {

using namespace nsbed;

// Plays the part of the command loop for one request: it loads and parses the message, calls the
// handler from the table, completes the reply and runs the deferred work. The tests see only the
// finished reply.
struct Xsmb : Bed {
    // One 0xFF request with its sub-code in header byte 6, on a session of DOS errors (as the
    // UNIX-client dialects are).
    Reply xrun(uint8_t sub, const std::vector<uint16_t> &words, const Bytes &bytes) {
        f->use_row(1);
        SmbRequest &req = f->req;
        load(0xFF, 0x18, 0x0001, req.tid, 0x1234, words, bytes, 8192);
        // Has to follow load, which writes the request, and come before the parse and the handler
        // call that work from it.
        request[6] = sub;
        req.fid = 0xFFFF;
        // Starts as null so that the lmfree after the handler releases only what this request
        // allocated.
        req.scratch = nullptr;
        f->ses.flags = 0;
        f->ses.maxbuf = 4356;
        EXPECT_GT(smb_parse(&req, req.request, 0), 0);
        // The table's count is just the starting value. Listings finish with two words and a mode
        // change with none, so the handler can alter it, and the count is written into the reply
        // only afterwards.
        req.rwordcount = uint8_t(smb_commands[0xFF].words);
        smb_commands[0xFF].handler(&req);
        lmfree(req.scratch);
        req.scratch = nullptr;
        // The four status bytes start at offset 5 of the reply, behind the protocol mark and the
        // command byte. Any nonzero value counts as failure.
        bool failed = smb_get32(&reply[5]) != 0;
        // The handler wrote nothing behind the word count, so an empty byte count is added here.
        if (req.wp == req.wordcount + 1) {
            req.wp[0] = req.wp[1] = 0;
            req.wp += 2;
        }
        // A failed reply is cut back to a zero word count and a zero byte count, whatever the
        // handler had already written.
        if (failed) {
            req.wp = req.wordcount;
            memset(req.wp, 0, 3);
            req.wp += 3;
        } else {
            *req.wordcount = req.rwordcount;
        }
        // Deferred work runs only after the reply's end is settled and before the reply is copied.
        Defer.run(&req);
        Reply r{Bytes(reply.begin(), reply.begin() + (req.wp - req.reply))};
        // 32 header bytes, the word count and the byte count make 35, the least the Reply
        // accessors need to read a reply without words.
        if (r.m.size() < 35)
            r.m.resize(35);
        return r;
    }
    // The two request words are the most records wanted and the index to go on from, zero for a
    // new listing. In the reply, word 0 is the next index and word 1 the number of records.
    Reply list(uint8_t sub, uint16_t max, uint16_t resume, const std::string &path = "\\*") {
        return xrun(sub, {max, resume}, ascii(path));
    }
    // The names of a listing's records.
    std::vector<std::string> names(const Reply &r, int recsize) {
        std::vector<std::string> out;
        // Three bytes precede the records: a type byte and a 16-bit length.
        const unsigned char *p = r.bytes(2) + 3;
        for (int i = 0; i < r.word(1); i++) {
            std::string n(reinterpret_cast<const char *>(p + i * recsize + 58), recsize - 58);
            // Strips the blank padding. For a field of blanks only, find_last_not_of gives npos,
            // npos + 1 wraps to zero, and the name becomes empty.
            n.erase(n.find_last_not_of(' ') + 1);
            out.push_back(n);
        }
        // Sorted because the order in which a directory gives its entries is not fixed.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Values wider than their field are chosen on purpose: device 0x123456789 keeps its low 16 bits
// 0x6789, stored as 89 67, and user id 0x11004 becomes 0x1004. Seven 16-bit fields and the 32-bit
// size make the 18 bytes compared as head.
TEST(XsmbUnit, RecordBytes) {
    struct svr5_stat st = {};
    st.st_dev = 0x123456789ull;
    st.st_ino = 0xABCDE1234ull;
    st.st_mode = 0100644;
    st.st_nlink = 2;
    st.st_uid = 0x11004;
    st.st_gid = 0x2005;
    st.st_rdev = 0x10203;
    st.st_size = 0x1FFFFFFFFll; // clamped
    // 1 March 2020 12:34:56 UTC (the tests run with TZ=UTC).
    st.st_atime_ = st.st_mtime_ = st.st_ctime_ = 1583066096;
    unsigned char rec[XSMB_SHORTREC];
    xsmb_record(rec, XSMB_SHORTREC, &st, "tuser", "staff", "averyveryverylongname.txt", "");
    const unsigned char head[] = {0x89, 0x67, 0x34, 0x12, 0xA4, 0x81, 0x02, 0x00, 0x04,
                                  0x10, 0x05, 0x20, 0x03, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(rec, rec + sizeof head), Bytes(head, head + sizeof head));
    // 12:34:56 is 0x645C, 2020-03-01 is 0x5061.
    for (int at : {18, 22, 26}) {
        // Each stamp is a time word followed by a date word in DOS form. The time is 12 << 11 | 34
        // << 5 | 56 / 2 = 0x645C, as seconds count in twos; the date is (2020 - 1980) << 9 | 3 <<
        // 5 | 1 = 0x5061.
        EXPECT_EQ(smb_get16(rec + at), 0x645C) << at;
        EXPECT_EQ(smb_get16(rec + at + 2), 0x5061) << at;
    }
    // Owner and group take eight bytes each, padded with blanks and without a terminator, which is
    // why the fields are compared by length and not as C strings.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 30), 16), "tuser   staff   ");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 46), 12), std::string(12, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 58), 14), "averyveryveryl");
    unsigned char big[XSMB_LONGREC];
    // The long record has the same layout up to offset 58 and differs in its name field, 512 bytes
    // here against 14 in the short one.
    xsmb_record(big, XSMB_LONGREC, &st, "", "", "a.txt", "A.TXT");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(big + 30), 16), std::string(16, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(big + 46), 12), "A.TXT       ");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(big + 58), 512),
              "a.txt" + std::string(507, ' '));
}

// The rows follow the bits that both masks share: bits 0 and 1 give 4, bits 0 and 2 give 2, bit 0
// alone gives 1, and without bit 0 the result is 0. So 0x7 with 0x5 shares 0x5 and gives 2.
TEST(XsmbUnit, RightsValue) {
    struct {
        uint32_t tree, acl;
        uint16_t want;
    } rows[] = {
        {0x7, 0x7, 4}, {0x3, 0x3, 4}, {0x7, 0x5, 2}, {0x1, 0x7, 1},
        {0x7, 0x1, 1}, {0x6, 0x1, 0}, {0x0, 0x7, 0}, {0x2, 0x4, 0},
    };
    for (auto &r : rows)
        EXPECT_EQ(xsmb_rights(r.tree, r.acl), r.want) << r.tree << " " << r.acl;
}

// A question mark at the end of a pattern also matches nothing, so "a?" takes "a" and "ab" but not
// "abc". An asterisk runs across dots, and letters must agree in case.
TEST(XsmbUnit, Match) {
    struct {
        const char *name, *pat;
        int want;
    } rows[] = {
        {"a.txt", "*", 1},   {"a.txt", "*.txt", 1}, {"a.TXT", "*.txt", 0}, {"ab", "a?", 1},
        {"a", "a?", 1},      {"abc", "a?", 0},      {"abc", "a*c", 1},     {"", "*", 1},
        {"x.y.z", "*.z", 1}, {"abc", "abc", 1},     {"abc", "abd", 0},
    };
    for (auto &r : rows)
        EXPECT_EQ(xsmb_match(r.name, r.pat), r.want) << r.name << " " << r.pat;
}

TEST_F(Xsmb, LongListingOfThreeFiles) {
    make("one", "1");
    make("two", "22");
    make("three", "333");
    Reply r = list(0x85, 100, 0);
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.wc(), 2);
    // 0xFFFF says that the listing is finished: three entries were found where up to 100 were
    // allowed.
    EXPECT_EQ(r.word(0), 0xFFFF);
    EXPECT_EQ(r.word(1), 3);
    EXPECT_EQ(r.bc(), 3 + 3 * XSMB_LONGREC);
    EXPECT_EQ(r.bytes(2)[0], 5);
    EXPECT_EQ(smb_get16(r.bytes(2) + 1), 3 * XSMB_LONGREC);
    EXPECT_EQ(names(r, XSMB_LONGREC), (std::vector<std::string>{"one", "three", "two"}));
    const unsigned char *rec = r.bytes(2) + 3;
    // The mode is at offset 4 of the record; its top four bits give the file type, and 0x8000
    // (octal 0100000) is a regular file.
    EXPECT_EQ(smb_get16(rec + 4) & 0xF000, 0x8000);
}

TEST_F(Xsmb, ShortListingCutsLongNames) {
    make("abcdefghijklmnopqrst", "x");
    Reply r = list(0x82, 100, 0);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.word(1), 1);
    const unsigned char *rec = r.bytes(2) + 3;
    // The 20-letter name is cut to its first 14 letters, and the 12-byte field at 46 stays blank,
    // so nothing in the record shows the cut.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec + 58), 14), "abcdefghijklmn");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec + 46), 12), std::string(12, ' '));
    EXPECT_EQ(r.bc(), 3 + XSMB_SHORTREC);
}

TEST_F(Xsmb, ResumeIndexes) {
    // An empty directory.
    mkdirs("empty");
    Reply r = list(0x85, 100, 0, "\\empty\\*");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.word(0), 0xFFFF);
    EXPECT_EQ(r.word(1), 0);
    EXPECT_EQ(r.bc(), 3);
    // Entries that fill max exactly: 0x7FFF, then nothing more.
    make("d/a", "");
    make("d/b", "");
    make("d/c", "");
    r = list(0x85, 3, 0, "\\d\\*");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.word(1), 3);
    // A full reply does not yet claim the end, even when no entry is left. The client has to ask
    // once more with 0x7FFF, and only that empty reply carries 0xFFFF.
    EXPECT_EQ(r.word(0), 0x7FFF);
    r = list(0x85, 3, 0x7FFF, "\\d\\*");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.word(1), 0);
    EXPECT_EQ(r.word(0), 0xFFFF);
    // Two at a time: the index of the second, then the rest.
    r = list(0x85, 2, 0, "\\d\\*");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.word(1), 2);
    uint16_t next = r.word(0);
    // The index itself is not predicted; it must only differ from the two reserved values, since
    // either would send the next request down another path.
    EXPECT_NE(next, 0xFFFF);
    EXPECT_NE(next, 0x7FFF);
    std::vector<std::string> all = names(r, XSMB_LONGREC);
    r = list(0x85, 2, next, "\\d\\*");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.word(1), 1);
    EXPECT_EQ(r.word(0), 0xFFFF);
    for (auto &n : names(r, XSMB_LONGREC))
        all.push_back(n);
    // The two parts are joined before sorting, so the test demands each name once without fixing
    // which request returned it.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c"}));
    // A finished listing asked again.
    r = list(0x85, 2, 0xFFFF, "\\d\\*");
    EXPECT_EQ(r.errclass(), 1);
    // Class 1 with code 18 is the DOS error for no more files.
    EXPECT_EQ(r.errcode(), 18);
    // Patterns are case-sensitive.
    r = list(0x85, 10, 0, "\\d\\A*");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.word(1), 0);
}

// A listing that goes on from its resume index gives every entry once, whether the search of the
// request before is still open, another listing came between, or each request is asked twice (the
// repeat gives the same records); every record names its own owner and group while they change
// from entry to entry.
TEST_F(Xsmb, ListingsGoOnFromTheirResumeIndex) {
    const char *users[] = {"root", "lanman", "lmworld"};
    std::map<std::string, std::pair<std::string, std::string>> want; // name: owner, group
    for (int i = 0; i < 20; i++) {
        struct passwd *pw = getpwnam(users[i % 3]);
        ASSERT_TRUE(pw) << users[i % 3];
        struct group *gr = getgrgid(pw->pw_gid);
        ASSERT_TRUE(gr);
        std::string n = "f" + std::to_string(i);
        // Changing the owner to other accounts needs root. The names are copied into the map at
        // once, because the next getpwnam or getgrgid call may overwrite the returned structures.
        ASSERT_EQ(chown(make("big/" + n, "").c_str(), pw->pw_uid, pw->pw_gid), 0);
        want[n] = {pw->pw_name, gr->gr_name};
    }
    make("other/x", "");
    auto field = [](const unsigned char *p, size_t n) {
        std::string s(reinterpret_cast<const char *>(p), n);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    enum { kStraight, kOtherBetween, kTwice };
    for (int how : {kStraight, kOtherBetween, kTwice}) {
        std::map<std::string, std::pair<std::string, std::string>> got;
        uint16_t resume = 0;
        // Twenty entries at three a time take seven requests, six full ones and one with two
        // records. The limit of 20 steps ends the loop if an index never reaches 0xFFFF, and the
        // check after it then fails.
        for (int step = 0; step < 20 && resume != 0xFFFF; step++) {
            Reply r = list(0x85, 3, resume, "\\big\\*");
            ASSERT_TRUE(r.ok()) << how << " " << std::hex << r.status();
            if (how == kTwice) {
                Reply again = list(0x85, 3, resume, "\\big\\*");
                // Compares whole messages, header included, so the repeat must give the same next
                // index as well as the same records.
                EXPECT_EQ(again.m, r.m) << "step " << step;
            }
            if (how == kOtherBetween) {
                // This listing starts and finishes between two steps of the other one; the next
                // step must still go on from its own index.
                EXPECT_EQ(list(0x85, 10, 0, "\\other\\*").word(1), 1);
            }
            for (int i = 0; i < r.word(1); i++) {
                const unsigned char *rec = r.bytes(2) + 3 + i * XSMB_LONGREC;
                std::string n = field(rec + 58, XSMB_LONGREC - 58);
                EXPECT_EQ(got.count(n), 0u) << how << " lists " << n << " twice";
                got[n] = {field(rec + 30, 8), field(rec + 38, 8)};
            }
            resume = r.word(0);
        }
        EXPECT_EQ(resume, 0xFFFF) << how;
        EXPECT_EQ(got, want) << how;
    }
}

TEST_F(Xsmb, RootPathAndBadRequests) {
    // A single word instead of two turns sub-code 0x85 into a query for the share's path. Its
    // reply has no words, so the data is read with a word count of zero, and its type byte is 4,
    // not the 5 of a listing.
    Reply r = xrun(0x85, {7}, ascii("\\"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.wc(), 0);
    std::string root = f->share();
    EXPECT_EQ(r.bc(0), root.size() + 5);
    EXPECT_EQ(r.bytes(0)[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.bytes(0) + 1)), root);
    r = xrun(0x85, {1, 2, 3}, ascii("\\*"));
    EXPECT_EQ(r.errclass(), 2);
    EXPECT_EQ(r.errcode(), 1);
    r = list(0x85, 10, 0, "\\nosuchdir\\*");
    EXPECT_EQ(r.errclass(), 1);
    // A missing directory is reported as access denied (1/5), not as a bad path.
    EXPECT_EQ(r.errcode(), 5);
    struct {
        uint8_t sub;
        uint32_t status;
    } subs[] = {{0x83, 0xC0982016}, {0x84, 0xC0982016}, {0x10, 0xC0982001}};
    for (auto &s : subs) {
        r = xrun(s.sub, {}, ascii("x"));
        EXPECT_FALSE(r.ok()) << int(s.sub);
        // The expected pair is taken from the status bits: 0xC0982016 has class 2 in bits 12 to 15
        // and code 0x016 = 22 below them, while 0xC0982001 gives 2/1.
        EXPECT_EQ(r.errclass(), int(s.status >> 12 & 0xF)) << int(s.sub);
        EXPECT_EQ(r.errcode(), int(s.status & 0xFFF)) << int(s.sub);
    }
}

// The listing makes the checks of the other search commands.
TEST_F(Xsmb, ListingNeedsTheListRight) {
    make("secret/file", "x");
    deny_suffix = "/secret";
    deny_mask = 0x1;
    Reply r = list(0x85, 10, 0, "\\secret\\*");
    EXPECT_EQ(r.errclass(), 1);
    EXPECT_EQ(r.errcode(), 5);
    EXPECT_EQ(r.bc(0), 0);
    // Lifted before the tree's rights are reduced, so the second refusal can come only from the
    // tree.
    deny_suffix.clear();
    f->tree.granted = 0x00120080; // no list right on the tree
    r = list(0x85, 10, 0, "\\secret\\*");
    EXPECT_EQ(r.errcode(), 5);
}

TEST_F(Xsmb, ChmodByTheOwnerOnly) {
    std::string mine = make("mine", "x", 0644);
    // The mode word includes the regular-file bit 0100000; the permission bits that arrive on disk
    // are 0600.
    Reply r = xrun(0x81, {0100600}, ascii("\\mine"));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.wc(), 0);
    struct stat st;
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only root can give the file to another user, so this part is left out for other accounts.
    if (ozktest::is_root()) {
        std::string theirs = make("theirs", "x", 0644);
        ASSERT_EQ(chown(theirs.c_str(), SeLmworldUid, SeLmworldUid), 0);
        r = xrun(0x81, {0777}, ascii("\\theirs"));
        EXPECT_EQ(r.errclass(), 1);
        EXPECT_EQ(r.errcode(), 5);
        ASSERT_EQ(stat(theirs.c_str(), &st), 0);
        // The refusal must also leave the file's mode as it was.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    r = xrun(0x81, {0644}, ascii("\\nosuch"));
    EXPECT_EQ(r.errclass(), 1);
    EXPECT_EQ(r.errcode(), 2);
}

TEST_F(Xsmb, MoveWithinAndAcrossDirectories) {
    make("a/f", "data");
    mkdirs("b");
    Bytes both = two("\\a\\f", "\\a\\g");
    Reply r = xrun(0x80, {}, both);
    ASSERT_TRUE(r.ok()) << r.errclass() << "/" << r.errcode();
    EXPECT_TRUE(exists("a/g"));
    EXPECT_FALSE(exists("a/f"));
    // Each step starts from the file the one before it left behind, so an early failure makes the
    // later checks meaningless; hence the assertions on the first two moves.
    r = xrun(0x80, {}, two("\\a\\g", "\\b\\h"));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(content("b/h"), "data");
    r = xrun(0x80, {}, two("\\b\\h", "\\nosuch\\h"));
    EXPECT_EQ(r.errclass(), 1);
    EXPECT_EQ(r.errcode(), 5);
    // A move to a missing directory must not lose the source.
    EXPECT_TRUE(exists("b/h"));
}

TEST_F(Xsmb, ShareDirectoryAndRights) {
    Reply r = xrun(0x0D, {}, ascii("x"));
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.wc(), 2);
    // One type byte, a 16-bit length and 146 bytes of data make 149. Offsets 18 and 142 below
    // count from the start of that data, hence the added 3.
    EXPECT_EQ(r.bc(), 149);
    const unsigned char *b = r.bytes(2);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(smb_get16(b + 1), 146);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 3 + 18)), f->share());
    EXPECT_EQ(smb_get16(b + 3 + 142), 4);
    f->tree.granted = 0x001200A9; // read only
    r = xrun(0x0D, {}, ascii("x"));
    ASSERT_TRUE(r.ok());
    // The low three bits of 0x001200A9 are 001, which agrees with the row {0x1, 0x7, 1} of the
    // rights test.
    EXPECT_EQ(smb_get16(r.bytes(2) + 3 + 142), 1);
}

} // namespace
