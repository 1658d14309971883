// The at command over a scratch schedule file with a fixed clock (TZ=UTC): the listing and its
// time and schedule texts, adding into the first free slot, the day lists, deleting one job and
// all jobs with the three-try question, the argument errors, the permission check and the file
// lock against an alerter that rewrites slots meanwhile.
#include "at.h"
#include "svc/atsched.h"

#include "core/alerts.h"
#include "secstore/registry.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tooltest::Result;

time_t fixed_now = 0;
time_t fixed_clock() {
    return fixed_now;
}

// Monday 4 January 2027, 08:00 UTC.
const time_t kMonday8 = 1799020800 + 8 * 3600;

std::string msg(unsigned n) {
    static const std::pair<unsigned, const char *> texts[] = {
        {65, "You are not allowed to use the at command.\n"},
        {3500, "The command completed successfully.\n"},
        {3505, "The list of days is not valid.\n"},
        {3683, "There are no entries in the list.\n"},
        {3756, "This is not a valid response.\n"},
        {3757, "The response is not valid; the command ends.\n"},
        {3806, "There is no job with that identifier.\n"},
        {3809, "The command is longer than 127 characters.\n"},
        {4630, "This operation will delete all scheduled jobs.\n"},
    };
    for (auto &t : texts)
        if (t.first == n)
            return t.second;
    return "";
}

const std::string kUsage = "The syntax of this command is:\n"
                           "AT [id] [/DELETE [/YES]]\n"
                           "AT /DELETE [/YES | /NO]\n"
                           "AT time [/EVERY:date[,...] | /NEXT:date[,...]] \"command\"\n";
const std::string kPrompt = "Do you want to continue this operation? (Y/N) [N]: ";

class At : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        setenv("TZ", "UTC", 1);
        tzset();
        ozktest::remove_tree(ozktest::root_path("datafiles"));
        tooltest::install_root(
            AT_MSG_DLL_DIR, {"atmsg.dll", "netmsg.dll", "lsasrv.dll", "samsrv.dll", "qvumsg.dll"},
            {"datafiles"}, "");
    }

    // at with the arguments and standard input, in a child on the fixed clock (as uid when
    // given).
    static Result at(std::vector<std::string> args, const std::string &input = "",
                     time_t now = kMonday8, uid_t uid = 0) {
        std::string in = ozktest::root_path("in"), out = ozktest::root_path("out"),
                    err = ozktest::root_path("err");
        EXPECT_TRUE(ozktest::write_file(in, input));
        int st = ozktest::run_in_child([&] {
            if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout) ||
                !freopen(err.c_str(), "w", stderr))
                return 120;
            if (uid != 0 && setuid(uid) != 0)
                return 121;
            fixed_now = now;
            sched_clock = fixed_clock;
            std::vector<char *> argv{const_cast<char *>("at")};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            return at_main((int)argv.size() - 1, argv.data());
        });
        return Result{ozktest::exit_code(st), ozktest::read_file(out), ozktest::read_file(err)};
    }

    static std::string file() { return ozktest::root_path("datafiles/sched.log"); }

    static AtJob slot(int k) {
        std::string f = ozktest::read_file(file());
        AtJob j = {};
        if (f.size() >= (size_t)AT_SLOTSIZE * (k + 1))
            at_unpack((const unsigned char *)f.data() + AT_SLOTSIZE * k, &j);
        return j;
    }
};

TEST_F(At, EmptyListThenAddsShownInTheTable) {
    Result r = at({});
    EXPECT_EQ(r.status, 3683 & 0xFF);
    EXPECT_EQ(r.out, msg(3683));
    EXPECT_EQ(ozktest::read_file(file()), "QV/U AT Record");

    r = at({"9:05", "echo", "morning"});
    EXPECT_EQ(r.status, 3500 & 0xFF) << r.out;
    EXPECT_EQ(r.out, msg(3500));
    AtJob j = slot(1);
    EXPECT_EQ(j.flags, AT_INUSE);
    EXPECT_EQ(j.hour, 9);
    EXPECT_EQ(j.minute, 5);
    EXPECT_EQ(j.tod, 9u * 3600 + 5 * 60);
    EXPECT_EQ(j.next, (uint32_t)(kMonday8 + 3600 + 300)) << "today, later";
    EXPECT_STREQ(j.command, "echo morning");
    ASSERT_EQ(at({"17:30", "/every:M,W,15", "date"}).status, 3500 & 0xFF);
    j = slot(2);
    EXPECT_EQ(j.flags, AT_INUSE | AT_EVERY);
    EXPECT_EQ(j.weekdays, (1 << 1) | (1 << 3));
    EXPECT_EQ(j.days, 1u << 14);
    ASSERT_EQ(at({"7:00", "/ne:th", "x"}).status, 3500 & 0xFF);
    ASSERT_EQ(at({"0:00", "y"}).status, 3500 & 0xFF);
    ASSERT_EQ(at({"12:00", "z"}).status, 3500 & 0xFF);

    r = at({});
    EXPECT_EQ(r.status, 0);
    std::string dash(80, '-');
    EXPECT_EQ(r.out, "Status ID   Day                     Time          Command Line\n" + dash +
                         "\n"
                         "        0   Today                    9:05AM       echo morning\n"
                         "        1   Each M W 15              5:30PM       date\n"
                         "        2   Next Th                  7:00AM       x\n"
                         "        3   Tomorrow                 0:00AM       y\n"
                         "        4   Today                   12:00PM       z\n"
                         "\n");

    r = at({"1"});
    EXPECT_EQ(r.out, "Task ID:      1\nStatus:       OK\nSchedule:     Each M W 15 \n"
                     "Time of day:   5:30PM\nCommand:      date\n\n");
    EXPECT_EQ(at({"9"}).out, msg(3806));
}

TEST_F(At, SlotReuseDeleteAndTheLongSchedule) {
    for (const char *c : {"a", "b", "c"})
        ASSERT_EQ(at({"10:00", c}).status, 3500 & 0xFF);
    Result r = at({"1", "/delete"});
    EXPECT_EQ(r.status, 3500 & 0xFF) << r.out;
    EXPECT_EQ(ozktest::read_file(file()).substr(2 * AT_SLOTSIZE, AT_SLOTSIZE),
              std::string(AT_SLOTSIZE, '\0'));
    EXPECT_EQ(at({"1", "/d"}).status, 3806 & 0xFF);
    ASSERT_EQ(at({"11:00", "d"}).status, 3500 & 0xFF);
    EXPECT_STREQ(slot(2).command, "d") << "job 1's slot taken again";
    EXPECT_EQ(ozktest::read_file(file()).size(), 4u * AT_SLOTSIZE);

    // A long day list is cut at a blank with "..." to 24 columns.
    ASSERT_EQ(at({"8:30", "/every:M,T,W,Th,F,S,Su,1,2,3,4,5", "long"}).status, 3500 & 0xFF);
    r = at({});
    EXPECT_NE(r.out.find("\n        3   Each Su M T W Th F S...  8:30AM       long\n"),
              std::string::npos)
        << r.out;

    // A job whose last run failed shows the mark.
    std::string f = ozktest::read_file(file());
    f[AT_SLOTSIZE] = (char)(AT_INUSE | AT_ERROR);
    ASSERT_TRUE(ozktest::write_file(file(), f));
    r = at({});
    EXPECT_NE(r.out.find("\nERROR   0   Today"), std::string::npos) << r.out;
    EXPECT_NE(at({"0"}).out.find("Status:       ERROR\n"), std::string::npos);

    EXPECT_EQ(at({"3", "/delete", "/yes"}).status, 3500 & 0xFF) << "no question";
    EXPECT_EQ(slot(4).flags, 0);
}

TEST_F(At, DeleteAllAndItsQuestion) {
    ASSERT_EQ(at({"10:00", "a"}).status, 3500 & 0xFF);
    ASSERT_EQ(at({"10:00", "b"}).status, 3500 & 0xFF);
    std::string before = ozktest::read_file(file());
    struct Row {
        const char *input;
        int status;
        std::string out;
    } rows[] = {
        {"\n", 255, msg(4630) + kPrompt},
        {"n\n", 255, msg(4630) + kPrompt},
        {"No\n", 255, msg(4630) + kPrompt},
        {"", 255, msg(4630) + kPrompt},
        {"maybe\nyes please\nnope\n", 3757 & 0xFF,
         msg(4630) + kPrompt + msg(3756) + kPrompt + msg(3756) + kPrompt + msg(3757)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input);
        Result r = at({"/delete"}, row.input);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(ozktest::read_file(file()), before);
    }
    EXPECT_EQ(at({"/delete", "/no"}).status, 255);
    EXPECT_EQ(ozktest::read_file(file()), before);

    Result r = at({"/DELETE"}, "what\nY\n");
    EXPECT_EQ(r.status, 3500 & 0xFF);
    EXPECT_EQ(r.out, msg(4630) + kPrompt + msg(3756) + kPrompt + msg(3500));
    EXPECT_EQ(ozktest::read_file(file()).size(), (size_t)AT_SLOTSIZE);
    ASSERT_EQ(at({"10:00", "a"}).status, 3500 & 0xFF);
    EXPECT_EQ(at({"/d", "/y"}).status, 3500 & 0xFF);
    EXPECT_EQ(ozktest::read_file(file()).size(), (size_t)AT_SLOTSIZE);
}

TEST_F(At, ArgumentErrorsGiveTheUsage) {
    const unsigned usage = 3814 & 0xFF;
    struct Row {
        std::vector<std::string> args;
        int status;
        const char *before; // message printed ahead of the usage
    } rows[] = {
        {{"?"}, usage, ""},
        {{"10:00", "x", "-?"}, usage, ""},
        {{"HELP"}, usage, ""},
        {{"1", "/delete", "/yes", "/no"}, usage, ""},
        {{"/delete", "/delete"}, usage, ""},
        {{"1", "/delete", "extra"}, usage, ""},
        {{"bogus"}, usage, ""},
        {{"10:00"}, usage, ""},
        {{"10:00", "/every:", "x"}, usage, "3505"},
        {{"10:00", "/every:M,,W", "x"}, usage, "3505"},
        {{"10:00", "/next:32", "x"}, usage, "3505"},
        {{"10:00", "/next:Mo", "x"}, usage, "3505"},
        {{"10:00", std::string(128, 'c')}, usage, "3809"},
        {{"24:00", "x"}, usage, ""},
        {{"9:60", "x"}, usage, ""},
        {{"009:00", "x"}, usage, ""},
        {{"123456"}, usage, ""},
        {{"65536"}, usage, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : ""));
        Result r = at(row.args);
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_EQ(r.out, (*row.before ? msg((unsigned)atoi(row.before)) : "") + kUsage);
    }
    // Empty parts count as 0; 127 characters fit; ids of five digits are ids.
    EXPECT_EQ(at({":", "x"}).status, 3500 & 0xFF);
    EXPECT_EQ(slot(1).tod, 0u);
    EXPECT_EQ(at({"23:", std::string(127, 'c')}).status, 3500 & 0xFF);
    EXPECT_EQ(slot(2).hour, 23);
    EXPECT_EQ(at({"00001"}).status, 0) << "job 1 shown";
    EXPECT_EQ(at({"65535"}).status, 3806 & 0xFF);
}

TEST_F(At, HostileSlotsAreShownSafely) {
    ASSERT_EQ(at({"10:00", "a"}).status, 3500 & 0xFF);
    std::string f = ozktest::read_file(file());
    // A command without its NUL, a time out of range, and a partial last slot.
    std::string bad(AT_SLOTSIZE, 'q');
    bad[0] = AT_INUSE;
    bad[1] = 30;
    bad[2] = 5;
    bad[3] = 0;
    for (int i = 4; i < 17; i++)
        bad[(size_t)i] = 0;
    f += bad + std::string(40, 'z');
    ASSERT_TRUE(ozktest::write_file(file(), f));
    Result r = at({});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("        1   Tomorrow                18:05PM       " +
                         std::string(127, 'q') + "\n\n"),
              std::string::npos)
        << r.out;
    // The partial slot counts as free.
    ASSERT_EQ(at({"10:00", "b"}).status, 3500 & 0xFF);
    EXPECT_STREQ(slot(3).command, "b");
    EXPECT_EQ(ozktest::read_file(file()).size(), 4u * AT_SLOTSIZE);
}

TEST_F(At, PermissionOfOtherUsers) {
    OZK_REQUIRE_USER("ozkadmin");
    ASSERT_EQ(ozktest::run_in_child([] { return RegInit(0) == 0 ? 0 : 1; }), 0);
    ASSERT_EQ(at({}).status, 3683 & 0xFF);
    std::string cmd = "chmod -R a+rwX " + tooltest::quote(ozktest::root());
    ASSERT_EQ(system(cmd.c_str()), 0);
    struct passwd *admin = getpwnam("ozkadmin");
    ASSERT_NE(admin, nullptr);
    uid_t admin_uid = admin->pw_uid;
    const uid_t nobody = 65534;

    unsetenv("OZKUSER");
    Result r = at({}, "", kMonday8, nobody);
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_EQ(r.out, msg(65));
    // OZKUSER alone grants nothing; it does for the administration account.
    setenv("OZKUSER", "ADMINISTRATOR", 1);
    r = at({}, "", kMonday8, nobody);
    EXPECT_EQ(r.status, 65);
    r = at({}, "", kMonday8, admin_uid);
    EXPECT_EQ(r.status, 3683 & 0xFF) << r.out << r.err;
    unsetenv("OZKUSER");
    r = at({}, "", kMonday8, admin_uid);
    EXPECT_EQ(r.status, 65) << "without OZKUSER the logon decides";
}

// An alerter rewriting the slots of its jobs while at adds and deletes: every change of at
// stays, no deleted job comes back.
TEST_F(At, LockAgainstTheAlerterRewritingSlots) {
    ASSERT_EQ(at({"0:00", "/every:1", "keep"}).status, 3500 & 0xFF);
    std::string stop = ozktest::root_path("stop");
    pid_t alerter = ozktest::start_child([&] {
        sched_fd = sched_open(0);
        if (sched_fd < 0)
            return 1;
        while (!ozktest::file_exists(stop)) {
            for (int k = 1; k <= 4; k++) {
                unsigned char buf[AT_SLOTSIZE];
                if (pread(sched_fd, buf, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * k) != AT_SLOTSIZE)
                    break;
                AtJob j;
                at_unpack(buf, &j);
                if (!(j.flags & AT_INUSE))
                    continue;
                sched_after_run(&j, k);
            }
        }
        return 0;
    });
    ASSERT_GT(alerter, 0);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(at({"1:00", "/every:2", "job" + std::to_string(i)}).status, 3500 & 0xFF);
        ASSERT_EQ(at({"1", "/delete"}).status, 3500 & 0xFF) << i;
    }
    ASSERT_TRUE(ozktest::write_file(stop, ""));
    EXPECT_EQ(ozktest::wait_child(alerter), 0);
    EXPECT_STREQ(slot(1).command, "keep");
    EXPECT_EQ(slot(2).flags, 0) << slot(2).command;
    EXPECT_EQ(ozktest::read_file(file()).size(), 3u * AT_SLOTSIZE);
}

} // namespace
