// Debug trace: switching by lanman.ini, the file header and line prefixes, source patterns, the
// size check, state changes, the threaded lock and the refusal of planted links.
#include "core/debug.h"
#include "core/ini.h"
#include "testsupport/support.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <pwd.h>
#include <regex.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Whole-string match of a POSIX extended regular expression.
bool re_match(const std::string &s, const std::string &re,
              std::vector<std::string> *groups = nullptr) {
    // The anchors tie the match to both ends of the string. A top-level "|" in `re` would bind
    // looser than they do, so alternatives need parentheses of their own.
    regex_t rx;
    // A pattern that does not compile counts as no match, so a typing error in a test shows up as
    // a failed expectation.
    if (regcomp(&rx, ("^" + re + "$").c_str(), REG_EXTENDED) != 0)
        return false;
    // Slot 0 is the whole match, which leaves room for three groups.
    regmatch_t m[4];
    bool ok = regexec(&rx, s.c_str(), 4, m, 0) == 0;
    if (ok && groups) {
        groups->clear();
        // The loop ends at the first group that took no part in the match (rm_so is -1), so
        // `groups` may hold fewer than three entries.
        for (int i = 1; i < 4 && m[i].rm_so >= 0; i++)
            groups->push_back(s.substr(size_t(m[i].rm_so), size_t(m[i].rm_eo - m[i].rm_so)));
    }
    regfree(&rx);
    return ok;
}

// Each test runs in a process of its own: lanman.ini is written before anything reads it.
void configure(const std::string &ozkserver_lines) {
    // ASSERT_TRUE leaves just this function when it fails; the calling test goes on and then fails
    // at its own checks.
    ASSERT_TRUE(
        ozktest::write_file(ozktest::root_path("lanman.ini"), "[ozkserver]\n" + ozkserver_lines));
    // The result is not looked at: the directory may exist already.
    mkdir(ozktest::root_path("debug").c_str(), 0755);
}

// The name holds the process id, so a forked child that calls this gets the path of its own trace,
// not that of its parent.
std::string trace_path() {
    return ozktest::root_path("debug/Debug-" + std::to_string(getpid()));
}

// Blank lines are kept as empty strings, and a final newline adds no extra entry. The line counts
// in the tests rest on both.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Writes one trace line from source file `file` the way OZK_TRACE does; 1 when written.
int trace(const char *file, int line, const char *body) {
    // When the filter accepts the statement it has already written the prefix to _lg and, in
    // threaded use, holds the lock. Debug_flush has to follow on that path, and must not on the
    // refused one.
    if (!Debug_filter(file, line))
        return 0;
    fprintf(_lg, "%s\n", body);
    Debug_flush();
    return 1;
}

// The seconds may begin with 6, so a leap second (60) still matches.
const std::string kTime = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]";

// The regular expression of a line prefix up to the time: "%-11s %4d ".
std::string pfx(const char *file, int line) {
    // For "mcp.c" and 42 the name is padded to 11 columns and the number to 4. Both are minimum
    // widths: a longer file name is written whole and moves the rest to the right.
    char buf[128];
    snprintf(buf, sizeof buf, "%-11s %4d ", file, line);
    std::string out;
    for (const char *p = buf; *p; p++) {
        // The dot is the one character escaped here, so file names given to this helper must hold
        // no other special characters of regular expressions.
        if (*p == '.')
            out += '\\';
        out += *p;
    }
    return out;
}

TEST(DebugTrace, OffMakesNoFile) {
    configure("debug = no\n");
    // -1 means that the key has not been read yet. The trace call below makes the library read it,
    // after which the state is 0.
    EXPECT_EQ(Debug_getstate(), -1);
    EXPECT_EQ(trace("mcp.c", 1, "x"), 0);
    EXPECT_EQ(Debug_getstate(), 0);
    EXPECT_FALSE(ozktest::file_exists(trace_path()));
}

TEST(DebugTrace, HeaderAndPrefix) {
    // The key is written with a capital and the value is the French "Oui": both must count as
    // debug = yes.
    configure("Debug = Oui\ndebugpat = *.c !shmem.c\n");
    DebugSetProgramName("OZK.TEST");
    ASSERT_EQ(trace("mcp.c", 42, "hello"), 1);
    // shmem.c matches *.c as well, so this shows that a "!" pattern wins over an accepting one.
    EXPECT_EQ(trace("shmem.c", 43, "refused"), 0);
    ASSERT_EQ(trace("a-very-long-name.c", 7, "long"), 1);
    // Closes the file before it is read back, so nothing is left in a buffer.
    Debug_stop();

    auto l = lines_of(ozktest::read_file(trace_path()));
    // Seven header lines (0 to 6) and the two accepted statements. The refused one must leave no
    // line, not even a prefix.
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[0], "PROGRAM NAME: OZK.TEST");
    EXPECT_EQ(l[1], "DEBUG FILE: " + trace_path());
    EXPECT_TRUE(
        re_match(l[2], ("TIME:        [A-Za-z]{3} [A-Za-z]{3} [ 0-9][0-9] " + kTime + " [0-9]{4}")))
        << l[2];
    EXPECT_EQ(l[3], "");
    // Each pattern is followed by a space, the last one too, hence the blank before the closing
    // quote.
    EXPECT_EQ(l[4], "\tAccepted files: *.c ");
    EXPECT_EQ(l[5], "\tRejected files: !shmem.c ");
    EXPECT_EQ(l[6], "");
    EXPECT_TRUE(re_match(l[7], (pfx("mcp.c", 42) + kTime + " hello"))) << l[7];
    // The name is 18 characters long and must appear uncut in the 11-column field.
    EXPECT_TRUE(re_match(l[8], (pfx("a-very-long-name.c", 7) + kTime + " long"))) << l[8];
}

TEST(DebugTrace, MicrosecondPrefixAndDebugdir) {
    std::string dir = ozktest::fresh_dir("elsewhere");
    configure("debug = yes\nmicrodebug = yes\ndebugdir = " + dir + "\n");
    DebugSetProgramName("OZK.CTRL");
    DebugSetProgramName("ABCDEFGHIJKLMNOPQRST"); // 20 characters: ignored
    ASSERT_EQ(trace("ctrlcom.c", 1234, "body"), 1);
    Debug_stop();
    std::string path = dir + "/Debug-" + std::to_string(getpid());
    auto l = lines_of(ozktest::read_file(path));
    // The header has seven lines here too, although no debugpat is set, so the one statement is at
    // index 7.
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], "PROGRAM NAME: OZK.CTRL");
    EXPECT_EQ(l[1], "DEBUG FILE: " + path);
    // With microdebug the program name and a colon come before the file name, and six digits of
    // microseconds follow the time.
    EXPECT_TRUE(
        re_match(l[7], ("OZK\\.CTRL:" + pfx("ctrlcom.c", 1234) + kTime + "\\.[0-9]{6} body")))
        << l[7];
    // With debugdir set, nothing may appear in the default directory.
    EXPECT_FALSE(ozktest::file_exists(trace_path()));
}

TEST(DebugTrace, PatternTable) {
    std::string fifty;
    // Builds 51 patterns, one more than the table of accepting patterns holds; the last row
    // expects p51.c to be refused.
    for (int i = 1; i <= 51; i++)
        fifty += "p" + std::to_string(i) + ".c ";
    struct Row {
        std::string debugpat;
        // Source file name and the expected answer of trace(): 1 written, 0 refused. The rows
        // cover the separators (space, tab, ";", ",", "|"), matching without regard to case, a "!"
        // apart from its pattern or with none, and lists with nothing but "!" patterns, which
        // accept all other files.
        std::vector<std::pair<const char *, int>> probes;
    } rows[] = {
        {"*.c !shmem.c", {{"shmem.c", 0}, {"mcp.c", 1}, {"ctrlcom.c", 1}, {"x.cpp", 0}}},
        {"mcp*.c", {{"mcp.c", 1}, {"mcpsrv.c", 1}, {"MCPX.C", 1}, {"shmem.c", 0}}},
        {"!shmem.c !ctrl*", {{"shmem.c", 0}, {"ctrlcom.c", 0}, {"mcp.c", 1}}},
        {"! shmem.c", {{"shmem.c", 0}, {"mcp.c", 1}}},
        {"a.c;b.c,c.c|d.c\te.c",
         {{"a.c", 1}, {"b.c", 1}, {"c.c", 1}, {"d.c", 1}, {"e.c", 1}, {"f.c", 0}}},
        {"SHMEM.C", {{"shmem.c", 1}, {"shmem.cpp", 0}}},
        {"mcp.c !", {{"mcp.c", 1}, {"x.c", 0}}},
        {"*", {{"anything.c", 1}, {"", 1}}},
        {fifty, {{"p1.c", 1}, {"p50.c", 1}, {"p51.c", 0}}},
    };
    for (const Row &row : rows) {
        // A fresh process per row: the patterns come from lanman.ini, read once per process.
        int status = ozktest::run_in_child([&row] {
            ozktest::write_file(ozktest::root_path("lanman.ini"),
                                "[ozkserver]\ndebug = yes\ndebugpat = " + row.debugpat + "\n");
            mkdir(ozktest::root_path("debug").c_str(), 0755);
            // One bit for each failed probe, handed back as the exit code: 5 would mean that
            // probes 0 and 2 went wrong. The longest row has six probes, so the value stays below
            // 64 and fits an exit status.
            int bad = 0;
            for (size_t i = 0; i < row.probes.size(); i++) {
                // Twice: the second answer comes from the verdict cache.
                for (int pass = 0; pass < 2; pass++) {
                    // Both passes use the same file name and line, so a cached verdict that
                    // differs from the first one sets the bit as well.
                    if (trace(row.probes[i].first, 1, "x") != row.probes[i].second)
                        bad |= 1 << i;
                }
            }
            return bad;
        });
        EXPECT_EQ(ozktest::exit_code(status), 0) << "debugpat \"" << row.debugpat << "\"";
    }
}

TEST(DebugTrace, FiftyFirstAcceptPatternIsDropped) {
    std::string pats;
    for (int i = 1; i <= 51; i++)
        pats += "p" + std::to_string(i) + ".c ";
    configure("debug = yes\ndebugpat = " + pats + "\n");
    ASSERT_EQ(trace("p50.c", 1, "x"), 1);
    Debug_stop();
    auto l = lines_of(ozktest::read_file(trace_path()));
    // Stops here when the header is short, because l[4] is read next.
    ASSERT_GE(l.size(), 5u);
    // The header lists the patterns that were kept, so the limit of 50 can be seen there without
    // probing any file.
    EXPECT_NE(l[4].find("p50.c "), std::string::npos);
    EXPECT_EQ(l[4].find("p51.c"), std::string::npos);
}

TEST(DebugTrace, SizeCheckEveryHundredAndFirstLine) {
    configure("debug = yes\ndebugsize = 1\n");
    char body[64];
    // 100 lines pass without a check even though the file is far past 768 bytes.
    for (int i = 1; i <= 100; i++) {
        // The body carries the number of the statement, so the checks below can tell which lines
        // outlived a truncation.
        snprintf(body, sizeof body, "L%d", i);
        ASSERT_EQ(trace("size.c", i, body), 1);
    }
    std::string before = ozktest::read_file(trace_path());
    // One line takes at least 29 bytes (17 of prefix, 8 of time, a space, "L1" and the newline),
    // so 100 of them come to 2900 or more.
    EXPECT_GT(before.size(), 768u);
    // The newline belongs to the search text: without it " L1" would also be found in " L10" or "
    // L100".
    EXPECT_NE(before.find(" L1\n"), std::string::npos);

    // Statement 101 makes the check, which finds the file too long and truncates it before this
    // line is written.
    ASSERT_EQ(trace("size.c", 101, "L101"), 1);
    auto l = lines_of(ozktest::read_file(trace_path()));
    // Seven header lines, the truncation mark, the time, two blank lines and the statement that
    // set off the check.
    ASSERT_EQ(l.size(), 12u);
    EXPECT_EQ(l[0].rfind("PROGRAM NAME: ", 0), 0u);
    EXPECT_EQ(l[7], "++++ Truncated Log File ++++");
    EXPECT_TRUE(re_match(l[8], ("[A-Za-z]{3} [A-Za-z]{3} [ 0-9][0-9] " + kTime + " [0-9]{4}")))
        << l[8];
    EXPECT_EQ(l[9], "");
    EXPECT_EQ(l[10], "");
    EXPECT_TRUE(re_match(l[11], (pfx("size.c", 101) + kTime + " L101"))) << l[11];

    // The next check comes 101 lines later.
    for (int i = 102; i <= 201; i++) {
        // Statements 102 to 201 are the next 100 without a check, so L102 must still be there
        // after them.
        snprintf(body, sizeof body, "L%d", i);
        ASSERT_EQ(trace("size.c", i, body), 1);
    }
    EXPECT_NE(ozktest::read_file(trace_path()).find(" L102\n"), std::string::npos);
    // 101 + 101 = 202: this statement checks again and clears out everything from L102 on.
    ASSERT_EQ(trace("size.c", 202, "L202"), 1);
    std::string after = ozktest::read_file(trace_path());
    EXPECT_EQ(after.find(" L102\n"), std::string::npos);
    EXPECT_NE(after.find(" L202\n"), std::string::npos);
}

TEST(DebugTrace, ChgstateTwoKeepsTheFileOpen) {
    configure("debug = yes\n");
    // Debug_chgstate returns the state before the call, which the expectations below use to follow
    // each change.
    EXPECT_EQ(Debug_chgstate(1), -1); // never read before
    ASSERT_EQ(trace("a.c", 1, "first"), 1);
    EXPECT_EQ(Debug_chgstate(2), 1);
    // State 2 reads back as 0, the same as off. The difference is that _lg stays open, as checked
    // below.
    EXPECT_EQ(Debug_getstate(), 0);
    EXPECT_EQ(trace("a.c", 2, "hidden"), 0);
    EXPECT_NE(_lg, nullptr);
    // Going back to 1 uses the open file, so "first" must survive next to "second".
    EXPECT_EQ(Debug_chgstate(1), 0);
    ASSERT_EQ(trace("a.c", 3, "second"), 1);
    std::string log = ozktest::read_file(trace_path());
    EXPECT_NE(log.find(" first\n"), std::string::npos);
    EXPECT_NE(log.find(" second\n"), std::string::npos);
    EXPECT_EQ(log.find("hidden"), std::string::npos);
    // The search starts at 1 to pass over the header at offset 0. Another hit would mean that the
    // file had been opened anew.
    EXPECT_EQ(log.find("PROGRAM NAME", 1), std::string::npos);

    // Unlike 2, state 0 closes the file and clears _lg.
    EXPECT_EQ(Debug_chgstate(0), 1);
    EXPECT_EQ(_lg, nullptr);
    EXPECT_EQ(trace("a.c", 4, "off"), 0);
    // -1 makes the next statement read the key again (yes): a new, truncated file.
    Debug_chgstate(-1);
    EXPECT_EQ(Debug_getstate(), -1);
    ASSERT_EQ(trace("a.c", 5, "again"), 1);
    log = ozktest::read_file(trace_path());
    // "first" is gone because the path is the same, the process id being unchanged, and the new
    // open truncated it.
    EXPECT_EQ(log.find(" first\n"), std::string::npos);
    EXPECT_NE(log.find(" again\n"), std::string::npos);
}

// Whatever is planted under the trace's name (a symbolic or hard link to another file, a FIFO, a
// file of another user) is refused: the name gets a fresh file of the process's own, and the
// file it led to is neither truncated nor written.
TEST(DebugTrace, PlantedNamesAreReplacedByAFreshFile) {
    configure("debug = yes\n");
    const std::string target = ozktest::root_path("precious");
    struct Plant {
        const char *what;
        // Giving a file to another user takes root, so this plant is skipped for ordinary users
        // and where the account does not exist.
        bool needs_root;
        std::function<int(const std::string &)> make;
    };
    const std::vector<Plant> plants = {
        {"symbolic link", false,
         [&](const std::string &p) { return symlink(target.c_str(), p.c_str()); }},
        {"hard link", false, [&](const std::string &p) { return link(target.c_str(), p.c_str()); }},
        {"FIFO", false, [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
        {"file of another user", true,
         [](const std::string &p) {
             // Runs as root, so the file belongs to root until the chown below gives it away. A
             // failure on either step ends in -1 and stops the test at the ASSERT_EQ on make().
             if (!ozktest::write_file(p, "theirs"))
                 return -1;
             struct passwd *pw = getpwnam("lmworld");
             return pw ? chown(p.c_str(), pw->pw_uid, pw->pw_gid) : -1;
         }},
    };
    int line = 1;
    for (const Plant &pl : plants) {
        SCOPED_TRACE(pl.what);
        if (pl.needs_root && (!ozktest::is_root() || !ozktest::have_user("lmworld")))
            continue;
        // Closes the trace of the round before; with the file still open, the next statement would
        // not open the name again and the plant would go untested.
        Debug_stop();
        ASSERT_TRUE(ozktest::write_file(target, "keep these bytes"));
        // The name still holds the file of the last round, and symlink, link and mkfifo all fail
        // on a name that exists.
        unlink(trace_path().c_str());
        ASSERT_EQ(pl.make(trace_path()), 0);
        Debug_chgstate(1);
        // Also shows that the FIFO does not hold the process up: opening one for writing can wait
        // for a reader, and there is none.
        EXPECT_EQ(trace("a.c", line, "planted"), 1);
        EXPECT_EQ(ozktest::read_file(target), "keep these bytes");
        struct stat st;
        // lstat, not stat: a symbolic link left in place has to be seen as a link instead of being
        // followed to its target.
        ASSERT_EQ(lstat(trace_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A count of 2 would mean that the name is still the hard link to `target`.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_uid, geteuid());
        std::string log = ozktest::read_file(trace_path());
        EXPECT_EQ(log.rfind("PROGRAM NAME: ", 0), 0u);
        EXPECT_NE(log.find(" planted\n"), std::string::npos);
        line++;
    }
    // The process's own file is kept (truncated) when the trace opens again.
    Debug_stop();
    // The inode number tells a file that was truncated in place from one that was removed and made
    // again.
    struct stat before;
    ASSERT_EQ(stat(trace_path().c_str(), &before), 0);
    Debug_chgstate(1);
    EXPECT_EQ(trace("a.c", line, "again"), 1);
    struct stat after;
    ASSERT_EQ(stat(trace_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ozktest::read_file(trace_path()).find(" planted\n"), std::string::npos);
}

TEST(DebugTrace, ThreadsWriteWholeLines) {
    // A large debugsize keeps the size check from truncating the file, since every line is counted
    // at the end.
    configure("debug = yes\ndebugsize = 8192\n");
    // Turns locking on before the first thread starts; without it prefixes and bodies of different
    // threads could mix.
    SetUseThread(1);
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // `t` is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++)
                OZK_TRACE("thread %d line %d %s\n", t, i, "payload-payload-payload");
        });
    }
    for (auto &th : threads)
        th.join();
    Debug_stop();

    auto l = lines_of(ozktest::read_file(trace_path()));
    // 7 header lines + 8 * 2000 = 16007. A split or joined line would change the count or fail the
    // match below.
    ASSERT_EQ(l.size(), 7u + kThreads * kLines);
    // The two groups give the thread and the line number. One digit is enough for the thread as
    // long as kThreads is at most 10.
    std::string line_re = "ozkdebug_test\\.cpp +[0-9]+ " + kTime +
                          " thread ([0-9]) line ([0-9]+) payload-payload-payload";
    std::set<std::pair<int, int>> seen;
    std::vector<std::string> g;
    for (size_t i = 7; i < l.size(); i++) {
        ASSERT_TRUE(re_match(l[i], line_re, &g)) << l[i];
        seen.insert({std::stoi(g[0]), std::stoi(g[1])});
    }
    // The set drops duplicates, so its full size together with the line count shows that each pair
    // was written exactly once.
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

TEST(DebugTrace, TryFormDoesNotWaitForTheLock) {
    configure("debug = yes\n");
    SetUseThread(1);
    // This thread keeps the lock until its Debug_flush below, so the other thread is sure to find
    // it taken.
    ASSERT_EQ(Debug_filter("holder.c", 1), 1); // holds the lock
    auto other = std::async(std::launch::async, [] {
        int nolock = 0;
        // The third argument asks for the try form: when the lock is taken, the call still accepts
        // the statement and reports through `nolock` that it goes on without it.
        int r = RawDebug_filter("try.c", 2, 1, &nolock);
        if (r) {
            fprintf(_lg, "written without the lock\n");
            // Hands on what the filter reported, since this thread does not own the lock.
            RawDebug_flush(nolock);
        }
        return std::make_pair(r, nolock);
    });
    // The time limit turns a wait for the held lock into a failed assertion.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [r, nolock] = other.get();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(nolock, 1);
    fprintf(_lg, "holder line\n");
    Debug_flush();
    // The lock is free again: a waiting statement from another thread gets through.
    auto again = std::async(std::launch::async, [] { return trace("after.c", 3, "after"); });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(again.get(), 1);
    std::string log = ozktest::read_file(trace_path());
    EXPECT_NE(log.find("written without the lock\n"), std::string::npos);
    EXPECT_NE(log.find(" after\n"), std::string::npos);
}

// A dump longer than one block of lines keeps every line whole and in order across the blocks.
TEST(DebugTrace, LongHexdumpKeepsEveryLine) {
    configure("debug = yes\n");
    // 1125 bytes: 70 full lines of 16 and a last one of 5. As 13 is odd, i * 13 + 7 runs through
    // all 256 byte values, printable or not.
    std::string data;
    for (int i = 0; i < 70 * 16 + 5; i++)
        data += char(i * 13 + 7);
    ASSERT_EQ(Debug_hexdump("hex.c", 20, "long", data.data(), int(data.size())), 1);
    Debug_stop();
    auto l = lines_of(ozktest::read_file(trace_path()));
    size_t at = 0;
    // Looks for the title line of the dump instead of counting on a fixed header length. If it is
    // missing, `at` ends at l.size() and the size check below fails.
    while (at < l.size() && l[at].find("long at 0x") == std::string::npos)
        at++;
    ASSERT_EQ(l.size(), at + 1 + 71);
    static const char hex[] = "0123456789ABCDEF";
    for (size_t k = 0; k < 71; k++) {
        std::string want, text;
        for (size_t i = 0; i < 16; i++) {
            size_t j = k * 16 + i;
            if (j < data.size()) {
                // Unsigned, because a negative char would give a wrong index into `hex`.
                unsigned char c = (unsigned char)data[j];
                want += {hex[c >> 4], hex[c & 15], ' '};
                text += char(c >= 0x20 && c <= 0x7E ? c : '.');
            } else
                want += "   ";
        }
        EXPECT_EQ(l[at + 1 + k], want + text) << k;
    }
}

TEST(DebugTrace, HexdumpAndPrintHook) {
    configure("debug = yes\n");
    // The hook writes between the time and the body, as the expected lines below show.
    Debug_setprint([](FILE *f) { fputs("[task] ", f); });
    const char data[] = "ABCDEFGHIJKLMNOP\x01\x7F";
    // 18 bytes: 16 letters fill the first line, and the two unprintable bytes make a short second
    // one. The terminating zero is not counted.
    ASSERT_EQ(Debug_hexdump("hex.c", 9, "buf", data, 18), 1);
    // A null pointer with a length is still a written statement (1): the dump puts a note in place
    // of the bytes.
    EXPECT_EQ(Debug_hexdump("hex.c", 10, "none", nullptr, 4), 1);
    Debug_setprint(nullptr);
    ASSERT_EQ(trace("plain.c", 11, "plain"), 1);
    Debug_stop();
    EXPECT_EQ(Debug_hexdump("hex.c", 12, "off", data, 4), 0);

    auto l = lines_of(ozktest::read_file(trace_path()));
    // 7 header lines + 3 for the first dump + 2 for the null one + 1 plain line.
    ASSERT_EQ(l.size(), 13u);
    // "0x" appears twice because the title has its own in front of a printed pointer that brings
    // another.
    EXPECT_TRUE(re_match(l[7], (pfx("hex.c", 9) + kTime + " \\[task\\] buf at 0x0x[0-9a-f]+:")))
        << l[7];
    EXPECT_EQ(l[8], "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP");
    EXPECT_EQ(l[9], "01 7F " + std::string(14 * 3, ' ') + "..");
    // "(nil)" is how glibc prints a null pointer; the parentheses are escaped so that they do not
    // form a group.
    EXPECT_TRUE(re_match(l[10], (".* \\[task\\] none at 0x\\(nil\\):"))) << l[10];
    EXPECT_EQ(l[11], "\tNULL input pointer");
    EXPECT_TRUE(re_match(l[12], (pfx("plain.c", 11) + kTime + " plain"))) << l[12];
}

} // namespace
