/*
 * Checks the helpers behind ozk.ctrl's main program: parsers that turn text into a table, a number
 * or an address, the list of lanman.ini errors, and the reaping of forked children. The parsing
 * tests send rows of input and expected result through one function and print the input that
 * failed. The error list is filled through a callback while a value is read from a file the test
 * writes. The reaping test runs in a child process, which keeps its tasks, pipe and fork out of
 * the test program.
 */
#include "ctrlmain.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// Turns the table into the set of its nonzero indexes, so a mismatch prints the codes themselves;
// the nonzero value does not matter.
std::set<int> marked(const unsigned char *table) {
    std::set<int> s;
    for (int i = 0; i < CTRL_SMBTRACE_SIZE; i++)
        if (table[i] != 0)
            s.insert(i);
    return s;
}

TEST(CtrlMain, SmbdebugTable) {
    struct Row {
        const char *text;
        std::set<int> want;
    } rows[] = {
        {"72,a0-a2", {0x72, 0xA0, 0xA1, 0xA2}},
        {"A0-A2", {0xA0, 0xA1, 0xA2}},
        {"ff", {0xFF}},
        {"0-2,fe-ff", {0, 1, 2, 0xFE, 0xFF}},
        {"a2-a0", {}},      // reversed
        {"f0-100", {}},     // ends above 255
        {"100,72", {0x72}}, // a single code above 255
        {"1ffffffffffffffff", {}},
        {"72,zz,a0", {0x72, 0xA0}}, // an item that is no code is skipped
        {"72-,-5,a0-b-c", {}},
        {"72x,73", {0x73}},
        {",,72,", {0x72}},
        {"", {}},
    };
    for (const Row &r : rows) {
        // The eight spare bytes stay zero unless the parser writes beyond the table; the rows with
        // codes above ff would show that.
        unsigned char table[CTRL_SMBTRACE_SIZE + 8];
        memset(table, 0, sizeof table);
        ctrl_smbdebug_parse(r.text, table);
        EXPECT_EQ(marked(table), r.want) << r.text;
        for (size_t i = CTRL_SMBTRACE_SIZE; i < sizeof table; i++)
            EXPECT_EQ(table[i], 0) << r.text << ": written past the table";
    }
}

TEST(CtrlMain, ProductType) {
    struct Row {
        const char *text;
        int want;
    } rows[] = {
        {"LanmanNT", 2}, {"ServerNT", 3},  {"Winnt", 1}, {"lanmannt", 0},
        {"WinNT", 0},    {"LanmanNT ", 0}, {"", 0},      {nullptr, 0},
    };
    // Streaming a null char pointer is undefined, so the null row needs a text of its own in the
    // message.
    for (const Row &r : rows)
        EXPECT_EQ(ctrl_product_type(r.text), r.want) << (r.text ? r.text : "(null)");
}

TEST(CtrlMain, PowerFailAddress) {
    struct Row {
        const char *value, *domain, *want;
    } rows[] = {
        {"*", "WORKGROUP", "*"},   {"domain", "WORKGROUP", "WORKGROUP*"}, {"DoMaIn", "DEV", "DEV*"},
        {"ADMIN", "DEV", "ADMIN"}, {"domains", "DEV", "domains"},
    };
    for (const Row &r : rows) {
        char out[64];
        ctrl_power_address(r.value, r.domain, out, sizeof out);
        EXPECT_STREQ(out, r.want) << r.value;
    }
    // Four bytes hold three characters and the NUL: LONGDOMAIN* is cut to LON, losing the star as
    // well, and is still terminated.
    char small[4];
    ctrl_power_address("domain", "LONGDOMAIN", small, sizeof small);
    EXPECT_STREQ(small, "LON");
}

// The error callback collects what reading lanman.ini refuses: a bad value as 6122 with its
// text, an unknown key as 6123; the list keeps 40 entries and the report empties it.
TEST(CtrlMain, IniErrorList) {
    std::string ini = "[server]\nmaxclients = 0\nnosuchkey = 5\n";
    // With the two keys above this makes 47 refusals for 40 places. Entries 0 and 1 are maxclients
    // and nosuchkey, so entry 39 is bogus37 and later ones are dropped.
    for (int i = 0; i < 45; i++)
        ini += "bogus" + std::to_string(i) + " = x\n";
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), ini));
    // Set before the value is asked for, so that refusals met while reading reach the list. The
    // refused 0 gives 100 instead.
    Ini_errfunc(ctrl_inierr_add);
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 100);
    ASSERT_EQ(ctrl_inierr_count(), CTRL_INIERR_MAX);
    const CtrlIniErr *e = ctrl_inierr_get(0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->key, "maxclients");
    EXPECT_STREQ(e->value, "0");
    EXPECT_EQ(e->msgno, 6122);
    e = ctrl_inierr_get(1);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->key, "nosuchkey");
    EXPECT_STREQ(e->value, "");
    EXPECT_EQ(e->msgno, 6123);
    EXPECT_STREQ(ctrl_inierr_get(CTRL_INIERR_MAX - 1)->key, "bogus37");
    EXPECT_EQ(ctrl_inierr_get(CTRL_INIERR_MAX), nullptr);
    EXPECT_EQ(ctrl_inierr_get(-1), nullptr);

    ctrl_inierr_report(nullptr);
    EXPECT_EQ(ctrl_inierr_count(), 0);
    EXPECT_EQ(ctrl_inierr_get(0), nullptr);
    // Room again after the report.
    EXPECT_EQ(ctrl_inierr_add("server", "later", "1"), -1);
    EXPECT_EQ(ctrl_inierr_count(), 1);
    // Empties the list again, so the entry added above does not stay for a later test in this
    // process.
    ctrl_inierr_report(nullptr);
}

// With the task library's reaping pass on, a child that ozk.ctrl forked by itself is reaped in the
// loop's wait and never stays a zombie.
TEST(CtrlMain, EndedChildrenAreReaped) {
    int st = ozktest::run_in_child([]() -> int {
        if (task_create(nullptr, nullptr, 0, 1) == nullptr)
            return 90;
        int p[2];
        if (pipe(p) != 0 ||
            fpoll_add(
                p[0], [](void *, intptr_t, intptr_t) { return 0; }, nullptr, 0, POLLIN) < 0)
            return 91;
        task_reap_children();
        // Nothing in this function waits for the child, so only the loop can collect it.
        pid_t child = fork();
        if (child == 0)
            _exit(3);
        time_t end = time(nullptr) + 5;
        while (time(nullptr) < end) {
            // Gives fpoll_poll something to wake up for, as nobody writes to the pipe.
            callout_add([](void *) {}, nullptr, 1, 0);
            fpoll_poll();
            // Look without reaping: gone means the pass took it.
            siginfo_t info;
            if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
                errno == ECHILD)
                return 0;
        }
        return 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

} // namespace
