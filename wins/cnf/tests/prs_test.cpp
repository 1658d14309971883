// The static name loader: one table of lmhosts lines against the exact registrations the name
// handling receives and the events written; the tokenizer, names and addresses at their limits;
// the file list from Parameters\Datafiles; and whole loads of files (missing, empty, large, CRLF,
// a FIFO, a directory, a device) in the caller's thread and in a thread of their own.
#include "cnftest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/scnts.h"
#include "core/shmem.h"
#include "storeint.h"
#include "testsupport/support.h"

using namespace cnftest;

namespace {

// Host byte order with the first part on top: A(10, 1, 2, 3) is 0x0A010203. The casts come before
// the shifts because a uint8_t is promoted to int, where a first part of 128 or more shifted by 24
// would not fit.
uint32_t A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// A padded name with its suffix, as registered for an unquoted name (16 bytes and the NUL).
std::vector<uint8_t> padded(const std::string &name, uint8_t suffix) {
    // Blanks fill the gap between name and suffix: "ALPHA" takes bytes 0 to 4, blanks 5 to 14, the
    // suffix 15 and the NUL 16. The name may have at most 15 characters, or the suffix would
    // overwrite its end. Callers pass it in upper case, as the loader registers it.
    std::vector<uint8_t> v(17, ' ');
    memcpy(v.data(), name.data(), name.size());
    v[15] = suffix;
    v[16] = 0;
    return v;
}

// For quoted names, which are registered with neither padding nor suffix. Callers append '\0'
// because the registered bytes and their length include it: "Nu" has length 3.
std::vector<uint8_t> bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

Registration unique(const std::vector<uint8_t> &name, uint32_t length, uint32_t address) {
    return Registration{false, name, length, address, {}, 1, 0};
}
// A group's address is expected in members, with the address field left 0. The length is fixed at
// 17, so this fits padded names only; the table builds the quoted group "Mixed" by hand with
// length 6.
Registration group(const std::vector<uint8_t> &name, uint32_t address) {
    return Registration{true, name, 17, 0, {address}, 1, 0};
}
// One unquoted host name gives three registrations, and in this order: expect_same compares by
// position.
std::vector<Registration> three(const std::string &name, uint32_t address) {
    return {unique(padded(name, 0x20), 17, address), unique(padded(name, 0x03), 17, address),
            unique(padded(name, 0x00), 17, address)};
}
// Keeps the order of the parts. On a line with #DOM: the group comes first and the host's own
// names follow.
std::vector<Registration> join(std::vector<std::vector<Registration>> parts) {
    std::vector<Registration> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Makes a mismatch readable. A blank is not shown as itself but as <20>, so padding can be counted
// in the message, and a suffix such as 0x1B appears as <1b>.
std::string show(const std::vector<uint8_t> &v) {
    std::string s;
    for (uint8_t c : v) {
        char b[8];
        snprintf(b, sizeof b, c >= 0x21 && c < 0x7F ? "%c" : "<%02x>", c);
        s += b;
    }
    return s;
}

// The sizes are compared first, since the loop indexes both vectors by got's size. A failed ASSERT
// returns from here only and the caller continues.
void expect_same(const std::vector<Registration> &got, const std::vector<Registration> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].group, want[i].group);
        EXPECT_EQ(show(got[i].name), show(want[i].name));
        EXPECT_EQ(got[i].length, want[i].length);
        EXPECT_EQ(got[i].address, want[i].address);
        EXPECT_EQ(got[i].members, want[i].members);
        // Checked against constants and not against want: whatever the loader registers has to be
        // static and not made by an administrator.
        EXPECT_EQ(got[i].static_flag, 1);
        EXPECT_EQ(got[i].admin_flag, 0);
    }
}

// Parses text as a whole file (not NUL-terminated) through the loader's parser.
void parse(const std::string &text) {
    MscFileRecord r{};
    // Allocated with MscAlloc because the parser takes the buffer over: it comes back as null in
    // the record, and nothing is freed here. The extra byte holds the mark written behind the end.
    r.buffer = static_cast<uint8_t *>(MscAlloc(text.size() + 1, nullptr));
    memcpy(r.buffer, text.data(), text.size());
    r.buffer[text.size()] = 'X'; // past the end: never read as part of a line
    r.size = uint32_t(text.size());
    r.end = r.buffer + text.size();
    prs_parse_buffer(&r);
    EXPECT_EQ(r.buffer, nullptr);
}

struct Ev {
    uint32_t id;
    std::string insert;
};

// Reduces each event to its id and first string, which is the part the table states. An event
// without strings gives an empty one, so it still counts and still differs from a named one.
std::vector<Ev> string_events() {
    std::vector<Ev> out;
    for (const Event &e : events())
        out.push_back({e.id, e.strings.empty() ? "" : e.strings[0]});
    return out;
}

// For tests that hand text straight to the parser: they need no registry and no database, just
// empty records of events and registrations.
class Prs : public ::testing::Test {
protected:
    void SetUp() override {
        clear_events();
        clear_registrations();
    }
};

TEST_F(Prs, LinesToRegistrations) {
    const uint32_t H = A(10, 1, 2, 3);
    struct Case {
        // The NUL case is built with an explicit length of 16, so the bytes behind the zero reach
        // the parser too; the name must then end at "TH". Without that length the string would
        // stop at the zero and the case would test nothing.
        std::string text;
        // Unquoted names are upper-cased and take up to 15 characters. A quoted name keeps its
        // case; with 16 bytes its first and last change places, so "ABCDEFGHIJKLMNO\x1b" is
        // registered as 0x1B, B to O, then A. Escapes are hexadecimal with or without the x (\41
        // is "A"), and only the low byte is kept, so \x7a1b gives 0x1B.
        std::vector<Registration> want;
        // 0xC00110B7 names the name that was refused, quotes included; 0xC00110B8 stands for a bad
        // address but carries the host name of its line. A bad domain name costs just the group:
        // "omega" still gets its three registrations. Lines with too few tokens are dropped
        // without an event.
        std::vector<Ev> events;
    } cases[] = {
        {"10.1.2.3 alpha\n", three("ALPHA", H), {}},
        {"10.1.2.3 beta #PRE #DOM:corp\n",
         join({{group(padded("CORP", 0x1C), H)}, three("BETA", H)}),
         {}},
        {"10.1.2.3 \"gamma\\x1b\"\n",
         {unique(bytes(std::string("gamma\x1b", 6) + '\0'), 7, H)},
         {}},
        {"10.1.2.3 abcdefghijklmnop\n", {}, {{0xC00110B7, "abcdefghijklmnop"}}},
        {"10.1.2.3 abcdefghijklmno\n", three("ABCDEFGHIJKLMNO", H), {}},
        {"10.1.2.300 delta\n", {}, {{0xC00110B8, "delta"}}},
        {"10.1.2 delta\n", {}, {{0xC00110B8, "delta"}}},
        {"10.1.2.-1 delta\n", {}, {{0xC00110B8, "delta"}}},
        {"10.1..3 delta\n", {}, {{0xC00110B8, "delta"}}},
        {"0000000000000010.1.2.3 delta\n", {}, {{0xC00110B8, "delta"}}}, // a part of 16
        {"000000000000010.1.2.3 sigma\n", three("SIGMA", H), {}},        // and of 15
        {"#INCLUDE \\\\server\\share\\lmhosts\n", {}, {}},
        {"#BEGIN_ALTERNATE\n#END_ALTERNATE\n", {}, {}},
        {"# 10.1.2.3 commented\n#\n\n   \n", {}, {}},
        {"10.1.2.3 eps # note\n", three("EPS", H), {}},
        {"10.1.2.3 zeta", {}, {}}, // the last line without its newline
        {"10.1.2.3 eta\r\n", three("ETA", H), {}},
        {std::string("10.1.2.3 th\0eta\n", 16), three("TH", H), {}},
        {"\t 10.1.2.3\tiota  \n", three("IOTA", H), {}},
        {"10.1.2.3 mu extra more more2 more3\n", three("MU", H), {}},
        {"10.1.2.3\n", {}, {}}, // one token
        {"10.1.2.999 xi #DOM:corp\n", {}, {{0xC00110B8, "xi"}}},
        {"10.1.2.3 #DOM:corp\n", {}, {}}, // a domain line of two tokens
        {"10.01.2.3 pi\n", three("PI", A(10, 1, 2, 3)), {}},
        {"0.0.0.0 rho\n", three("RHO", 0), {}},
        {"10.1.2.3 \"Nu\"\n", {unique(bytes(std::string("Nu") + '\0'), 3, H)}, {}},
        {"10.1.2.3 \"ABCDEFGHIJKLMNO\\x1b\"\n",
         {unique(bytes(std::string("\x1b"
                                   "BCDEFGHIJKLMNOA") +
                       '\0'),
                 17, H)},
         {}},
        {"10.1.2.3 \"ABCDEFGHIJKLMNOPQ\"\n", {}, {{0xC00110B7, "\"ABCDEFGHIJKLMNOPQ\""}}},
        {"10.1.2.3 \"ab\\zz\"\n", {}, {{0xC00110B7, "\"ab\\zz\""}}},
        {"10.1.2.3 a\\41\n", three("AA", H), {}},
        {"10.1.2.3 s\\x7a1b\n", three("S\x1B", H), {}}, // the low byte of the number
        {"10.1.2.3 ab\\\\cd\n", three("AB", H), {}},
        {"10.1.2.3 lower\\x61\n", three("LOWERA", H), {}}, // escaped bytes are upper-cased too
        {"10.1.2.3 \"two words\"\n", {unique(bytes(std::string("two words") + '\0'), 10, H)}, {}},
        {"10.1.2.3 \"x\" #DOM:\"Mixed\"\n",
         {Registration{true, bytes(std::string("Mixed") + '\0'), 6, 0, {H}, 1, 0},
          unique(bytes(std::string("x") + '\0'), 2, H)},
         {}},
        {"10.1.2.3 omega #DOM:toolongdomainname1\n",
         three("OMEGA", H),
         {{0xC00110B7, "toolongdomainname1"}}},
        {"10.1.2.3 one\n10.1.2.4 two\n", join({three("ONE", H), three("TWO", A(10, 1, 2, 4))}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // SetUp clears once for the whole test, so each row has to start with empty records again.
        clear_events();
        clear_registrations();
        parse(c.text);
        // Group members' addresses are compared through the member list.
        std::vector<Registration> got = registrations();
        expect_same(got, c.want);
        std::vector<Ev> ev = string_events();
        // Must stop on a difference, because the loop below indexes the expected events by the
        // number received.
        ASSERT_EQ(ev.size(), c.events.size());
        for (size_t i = 0; i < ev.size(); i++) {
            EXPECT_EQ(ev[i].id, c.events[i].id);
            EXPECT_EQ(ev[i].insert, c.events[i].insert);
        }
        for (const Event &e : events())
            EXPECT_EQ(e.type, EVT_TYPE_ERROR);
    }
}

TEST_F(Prs, TokenizerKindsAndLimits) {
    struct Case {
        std::string line;
        // The kind of line, with PRS_PRELOAD added as a bit of its own. #PRE is not stored as a
        // token: "a b #PRE #DOM:x" has a count of 3. After #INCLUDE just one more token is taken,
        // so "g" and "h" are dropped.
        uint32_t result, count;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", PRS_KIND_ENTRY, 0, {}},
        {"a b", PRS_KIND_ENTRY, 2, {"a", "b"}},
        {"a b c d e f", PRS_KIND_ENTRY, 4, {"a", "b", "c", "d"}},
        {"a #PRE", PRS_KIND_ENTRY | PRS_PRELOAD, 1, {"a"}},
        {"a b #PRE #DOM:x", PRS_KIND_DOMAIN | PRS_PRELOAD, 3, {"a", "b", "#DOM:x"}},
        {"#INCLUDE f g h", PRS_KIND_INCLUDE, 2, {"#INCLUDE", "f"}},
        {"#BEGIN_ALTERNATE", PRS_KIND_BEGIN_ALTERNATE, 1, {"#BEGIN_ALTERNATE"}},
        {"#END_ALTERNATE", PRS_KIND_END_ALTERNATE, 1, {"#END_ALTERNATE"}},
        {"#include", PRS_KIND_COMMENT, 0, {}}, // keywords are case-sensitive
        {"a \"b c\" d", PRS_KIND_ENTRY, 3, {"a", "\"b c\"", "d"}},
        {"a b c d#DOM:x", PRS_KIND_DOMAIN, 4, {"a", "b", "c", "d#DOM:x"}}, // no fifth token
        {"a b\r c", PRS_KIND_ENTRY, 2, {"a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The tokens point into this buffer and are compared as C strings, so it has to be
        // writable for the tokenizer to end each one in place, and it must outlive the comparison.
        std::vector<char> buf(c.line.begin(), c.line.end());
        buf.push_back('\0');
        char *tokens[PRS_MAX_TOKENS] = {};
        // Passes the room in the array in and the number of tokens found out, so it has to be set
        // again for every row.
        uint32_t n = PRS_MAX_TOKENS;
        EXPECT_EQ(prs_tokenize(buf.data(), tokens, &n), c.result);
        ASSERT_EQ(n, c.count);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(std::string(tokens[i]), c.tokens[i]);
    }
}

TEST_F(Prs, NextLineStopsAtTheEnd) {
    // A writable array, not a pointer to a literal, since each line comes back as a string of its
    // own within this text. The length leaves the newline out.
    char text[] = "one\ntwo\nthree";
    char *cursor = text, *end = text + strlen(text);
    uint32_t len = 0;
    EXPECT_STREQ(prs_next_line(&cursor, end, &len), "one");
    EXPECT_EQ(len, 3u);
    EXPECT_STREQ(prs_next_line(&cursor, end, &len), "two");
    // "three" has no newline behind it and is not returned, although its bytes are all there. It
    // is the same rule that drops the table's "zeta" line.
    EXPECT_EQ(prs_next_line(&cursor, end, &len), nullptr);
    char empty[] = "";
    cursor = empty;
    EXPECT_EQ(prs_next_line(&cursor, empty, &len), nullptr);
}

TEST_F(Prs, UnixPaths) {
    // Takes the place of the shared memory that Scnts points to; the only setting this test writes
    // in it is the one for mixed case.
    std::vector<unsigned char> sc(SCNTS_SIZE);
    struct Case {
        const char *in;
        // Without the shared memory the case of the path is kept. With it, a mixed-case setting of
        // 0 turns the path to lower case and 1 keeps it.
        bool attached;
        uint32_t mixed;
        // What stands before a colon goes, colon included, and not just a drive letter:
        // "/srv/a:b\C" becomes "b/C". Backslashes become slashes in every row that has them.
        const char *out;
    } cases[] = {
        {"c:\\Etc\\LMHOSTS", false, 0, "/Etc/LMHOSTS"},
        {"c:\\Etc\\LMHOSTS", true, 0, "/etc/lmhosts"},
        {"c:\\Etc\\LMHOSTS", true, 1, "/Etc/LMHOSTS"},
        {"/srv/a:b\\C", false, 0, "b/C"},
        {"plain", true, 0, "plain"},
    };
    for (const Case &c : cases) {
        Scnts = c.attached ? sc.data() : nullptr;
        if (c.attached)
            shm_put32(Scnts + SC_MIXEDCASESUPPORT, c.mixed);
        // The conversion works in place, so each row gets a writable copy.
        char path[64];
        snprintf(path, sizeof path, "%s", c.in);
        prs_unix_path(path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
    // sc ends with this test, so the global pointer must not go on pointing into it. The loop uses
    // EXPECT alone, which makes sure this line is reached.
    Scnts = nullptr;
}

// ---- The file list -----------------------------------------------------------------------------

class DataFiles : public ::testing::Test {
protected:
    CnfBlock *block = nullptr;
    void SetUp() override {
        ozktest::fresh_dir("wins");
        reset_unit();
        wipe_wins();
    }
    void TearDown() override {
        // Still null in a test that never called read(), such as the one that loads without a
        // database.
        cnf_free(block);
        reset_unit();
    }
    // Does not release an earlier block, unlike the partner tests' read(): a test that reads twice
    // calls cnf_free in between.
    void read() {
        open_wins_key();
        clear_events();
        block = cnf_new_block();
        cnf_read_datafiles(block);
    }
};

TEST_F(DataFiles, MissingKeyGivesTheDefaultFile) {
    close(create("Parameters"));
    // Zeroed first, so that a year other than 0 afterwards shows that this read filled the slot.
    WinsTimeSlots[9] = UxSystemTime{};
    read();
    ASSERT_EQ(block->StaticFileCount, 1u);
    EXPECT_STREQ(block->StaticFiles[0].Path, "/etc/lmhosts");
    EXPECT_EQ(block->StaticFiles[0].Type, (uint32_t)REG_EXPAND_SZ);
    EXPECT_EQ(event_ids(), std::vector<uint32_t>{0x4001101A});
    EXPECT_NE(WinsTimeSlots[9].Year, 0); // the load time recorded
}

TEST_F(DataFiles, OnlyStringValuesAreFiles) {
    set_dword("Parameters\\Datafiles", "Count", 5);
    set_string("Parameters\\Datafiles", "File1", "/srv/one");
    read();
    ASSERT_EQ(block->StaticFileCount, 1u);
    EXPECT_STREQ(block->StaticFiles[0].Path, "/srv/one");
    EXPECT_EQ(block->StaticFiles[0].Type, (uint32_t)REG_SZ);

    // The path is stored unexpanded, with its type beside it; the type is what later tells the
    // loader to replace $HOME. File3 is binary and, like the number Count, takes no entry.
    set_string("Parameters\\Datafiles", "File2", "$HOME/two", REG_EXPAND_SZ);
    set_value("Parameters\\Datafiles", "File3", REG_BINARY, "abcd", 4);
    cnf_free(block);
    read();
    ASSERT_EQ(block->StaticFileCount, 2u);
    EXPECT_STREQ(block->StaticFiles[1].Path, "$HOME/two");
    EXPECT_EQ(block->StaticFiles[1].Type, (uint32_t)REG_EXPAND_SZ);
    EXPECT_TRUE(events().empty());
}

// The default file stands in for a missing key only. A key that exists, even an empty one or one
// holding only numbers, means that no files are wanted.
TEST_F(DataFiles, EmptyKeyOrNoStringsGiveNoFiles) {
    close(create("Parameters\\Datafiles"));
    read();
    EXPECT_EQ(block->StaticFileCount, 0u);
    EXPECT_EQ(block->StaticFiles, nullptr);
    set_dword("Parameters\\Datafiles", "Count", 5);
    cnf_free(block);
    read();
    EXPECT_EQ(block->StaticFileCount, 0u);
    EXPECT_EQ(block->StaticFiles, nullptr);
}

// ---- Whole loads -------------------------------------------------------------------------------

class Loads : public ::testing::Test {
protected:
    std::string dir;
    // A member and not a local of SetUp, because WinsCnf.DbFileName points into its buffer until
    // TearDown clears it.
    std::string db;
    void SetUp() override {
        reset_unit();
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        dir = ozktest::fresh_dir("wins");
        db = dir + "/wins.gdb";
        WinsCnf.DbFileName = db.data();
        WinsCnf.LoggingOn = 0;
        ASSERT_EQ(NameDbInit(), 0u);
        // Leaves this thread without a session, so a load has to open its own. The one test that
        // wants the other situation starts a session itself.
        NameDbEndSession();
        clear_events();
        clear_registrations();
    }
    void TearDown() override {
        // The database is shut down while its file name is still set; the pointer is cleared
        // before db, which it points into, is destroyed with the fixture.
        NameDbTerminate();
        StoreReset();
        WinsCnf.DbFileName = nullptr;
        reset_unit();
    }
    // The list comes from MscAlloc because it is handed over with the call to prs_static_init: no
    // test here frees it afterwards. The extra byte keeps the request above zero when there are no
    // paths.
    static DataFileEntry *files(const std::vector<std::string> &paths, uint32_t type = REG_SZ) {
        auto *list = static_cast<DataFileEntry *>(
            MscAlloc(paths.size() * sizeof(DataFileEntry) + 1, nullptr));
        for (size_t i = 0; i < paths.size(); i++) {
            snprintf(list[i].Path, sizeof list[i].Path, "%s", paths[i].c_str());
            list[i].Type = type;
        }
        return list;
    }
    uint32_t load(const std::vector<std::string> &paths, uint32_t type = REG_SZ) {
        // The last argument of 0 runs the load in this thread, so its registrations and events are
        // complete when the call returns, and the result covers all files of the list.
        return prs_static_init(files(paths, type), uint32_t(paths.size()), 0);
    }
};

// Uses the other fixture on purpose, as Loads would start the database. The file is valid, so the
// failure can only come from the session; no name may be registered, and the count of running
// loads must be back at 0.
TEST_F(DataFiles, ALoadWithoutTheDatabaseEndsWithItsEvent) {
    // No database was started in this fixture: the session cannot be opened.
    std::string path = ozktest::root_path("wins") + "/lmhosts";
    ASSERT_TRUE(ozktest::write_file(path, "10.1.2.3 alpha\n"));
    auto *list = static_cast<DataFileEntry *>(MscAlloc(sizeof(DataFileEntry), nullptr));
    snprintf(list->Path, sizeof list->Path, "%s", path.c_str());
    list->Type = REG_SZ;
    clear_events();
    clear_registrations();
    EXPECT_EQ(prs_static_init(list, 1, 0), WINS_EXC_FAILURE);
    EXPECT_NE(find_event(0xC00110A2), nullptr);
    EXPECT_TRUE(registrations().empty());
    EXPECT_EQ(PrsRunningLoads, 0u);
}

TEST_F(Loads, FilesThatAreNotRegularAreRefused) {
    std::string good = dir + "/lmhosts";
    ASSERT_TRUE(ozktest::write_file(good, "10.1.2.3 alpha\n"));
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string sub = dir + "/adir";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string missing = dir + "/missing";
    // Nothing blocks: the FIFO has no writer, /dev/zero never ends.
    EXPECT_EQ(load({fifo, sub, "/dev/zero", missing, good}), WINS_EXC_FAILURE);
    expect_same(registrations(), three("ALPHA", A(10, 1, 2, 3)));
    std::vector<Ev> ev = string_events();
    ASSERT_EQ(ev.size(), 4u);
    const std::string want[] = {fifo, sub, "/dev/zero", missing};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(ev[i].id, 0xC00110A6u);
        EXPECT_EQ(ev[i].insert, want[i]);
    }
    EXPECT_EQ(PrsRunningLoads, 0u);
}

TEST_F(Loads, EmptyLargeAndCrlfFiles) {
    std::string empty = dir + "/empty";
    ASSERT_TRUE(ozktest::write_file(empty, ""));
    std::string big = dir + "/big";
    std::string text;
    for (int i = 0; i < 10000; i++)
        text += "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1 host" +
                std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    ASSERT_TRUE(ozktest::write_file(big, text));
    EXPECT_EQ(load({empty, big}), 0u);
    std::vector<Registration> got = registrations();
    ASSERT_EQ(got.size(), 30000u);
    // Line i fills places 3 * i to 3 * i + 2, so the last host is at 29997 to 29999 of the 30000.
    // Both hosts looked at are odd and therefore come from CRLF lines, where a leftover carriage
    // return would show in the name.
    expect_same({got[3 * 9999], got[3 * 9999 + 1], got[3 * 9999 + 2]},
                three("HOST9999", A(10, 39, 249, 1)));
    expect_same({got[3], got[4], got[5]}, three("HOST1", A(10, 0, 1, 1)));
    EXPECT_TRUE(events().empty());
}

TEST_F(Loads, ExpandedAndDosPaths) {
    ASSERT_TRUE(ozktest::write_file(dir + "/lmhosts", "10.1.2.3 alpha\n"));
    setenv("PRSTEST_DIR", dir.c_str(), 1);
    EXPECT_EQ(load({"$PRSTEST_DIR/lmhosts"}, REG_EXPAND_SZ), 0u);
    EXPECT_EQ(registrations().size(), 3u);
    clear_registrations();
    // Drive letter and backslash are put around a real path: dropping "c:" and turning the
    // backslash round leads back to the file just written.
    std::string dos = "c:" + dir + "\\lmhosts";
    EXPECT_EQ(load({dos}), 0u);
    EXPECT_EQ(registrations().size(), 3u);
    unsetenv("PRSTEST_DIR");
}

// A load on the caller's thread (a winsif call on the RPC listener) uses the session that
// thread already has and leaves it to it, tables closed.
TEST_F(Loads, TheCallersOwnSessionIsKept) {
    ASSERT_TRUE(ozktest::write_file(dir + "/lmhosts", "10.1.2.3 alpha\n"));
    NameDbStartSession(NMSDB_KIND_ADMIN);
    // Kept for comparison: the load must neither replace nor end this session, and must leave it
    // with the name table closed and the store unlocked. That ending it below returns 0 shows that
    // it still works.
    NameDbSession *own = NameDbCurrentSession();
    EXPECT_EQ(load({dir + "/lmhosts"}), 0u);
    EXPECT_EQ(NameDbCurrentSession(), own);
    EXPECT_FALSE(own->nam_open);
    EXPECT_FALSE(own->store_locked);
    EXPECT_EQ(registrations().size(), 3u);
    EXPECT_EQ(NameDbEndSession(), 0u);
}

TEST_F(Loads, OwnThreadLoadsAndFreesItsRequest) {
    ASSERT_TRUE(ozktest::write_file(dir + "/lmhosts", "10.1.2.3 alpha\n10.1.2.4 beta\n"));
    // With a last argument of 1 the result says only that the load was started, so the names have
    // to be waited for.
    EXPECT_EQ(prs_static_init(files({dir + "/lmhosts"}), 1, 1), 0u);
    ASSERT_TRUE(ozktest::wait_until([] {
        UxLockHolder hold(&WinsStatisticsLock);
        // Both conditions are needed: the sixth name can be there while the thread is still
        // finishing, and TearDown would then close the database under it. The lock is held because
        // the other thread changes the counter.
        return registrations().size() == 6 && PrsRunningLoads == 0;
    }));
    expect_same(registrations(),
                join({three("ALPHA", A(10, 1, 2, 3)), three("BETA", A(10, 1, 2, 4))}));
}

} // namespace
