// net password against a scripted password change and logon state: the command-line forms,
// the questions with their defaults (answers on standard input), the controller lookup, the
// minimum-age refusal and the logon update.
#include "netfake.h"

#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netuser.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmaccess.h"
#include "core/names.h"
#include "core/wksta.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The fakes take their answers from this one record and write into it what the command passed
// them; SetUp replaces it whole. An error of 0 means success, an empty logged_on means nobody is
// logged on, and age is in seconds.
struct Script {
    std::string logged_on; // the process's logon
    std::string set_logon; // the logon net made
    unsigned pwset_err = 0;
    std::vector<std::string> pwsets;
    std::vector<std::string> changed_logon;
    int saved = 0;
    unsigned dc_err = 0;
    uint32_t age = 3600;
} sc;

// One entry serves two kinds of call. With LOGON_SET it notes the logon as user:password;
// otherwise it reports logged_on as the current user.
int f_logoninfo(char *user, uint32_t *, char *password, char *, char *, char *, int flags) {
    if (flags & LOGON_SET) {
        sc.set_logon = std::string(user) + ":" + password;
        return 0;
    }
    if (user)
        strcpy(user, sc.logged_on.c_str());
    return 0;
}

// The call is noted before the error is returned, so a refused change still shows in pwsets. A
// null server is written as "-".
unsigned f_pwset(const char *server, const char *user, const char *oldpw, const char *newpw) {
    sc.pwsets.push_back(std::string(server ? server : "-") + " " + user + " " + oldpw + " " +
                        newpw);
    return sc.pwset_err;
}

int f_change_logon(const char *user, const char *pw) {
    sc.changed_logon.push_back(std::string(user) + ":" + pw);
    return 0;
}

int f_logon_set(const char *) {
    ++sc.saved;
    return 0;
}

unsigned f_dcname(const char *, const char *domain, char *buf, unsigned) {
    fake.calls.push_back(std::string("NetGetDCName ") + (domain ? domain : "-"));
    if (sc.dc_err)
        return sc.dc_err;
    strcpy(buf, "\\\\PDC");
    return 0;
}

// The record is filled whatever the level, but only level 11 is answered with success; other
// levels get 124.
unsigned f_userinfo(const char *, const char *, unsigned level, char *buf, unsigned, uint16_t *) {
    user_info_11 u = {};
    u.usri11_password_age = sc.age;
    memcpy(buf, &u, sizeof u);
    return level == 11 ? 0 : 124;
}

// Level 0 gives the minimum password age as two days, 172800 seconds, from which the refusal date
// is worked out.
unsigned f_modals(const char *, unsigned level, char *buf, unsigned, uint16_t *) {
    if (level == 0) {
        user_modals_info_0 m = {0, 0xFFFFFFFF, 2 * 86400, 0xFFFFFFFF, 0, 0};
        memcpy(buf, &m, sizeof m);
        return 0;
    }
    user_modals_info_1 m = {3, nullptr};
    memcpy(buf, &m, sizeof m);
    return 0;
}

class NetPassword : public testing::Test {
protected:
    std::string out;
    int saved_stdin = -1;
    // Tests also call this midway to begin a fresh case, so it has to leave saved_stdin alone:
    // TearDown still needs it to put the real input back.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        net_test_setup();
        sc = Script();
        Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
        fake.wk_user = "tuser";
        fake.wk_domain = "TESTDOM";
        net_api->logoninfo = f_logoninfo;
        net_api->NetUserPasswordSet = f_pwset;
        net_api->ChangeLoggedonPassword = f_change_logon;
        net_api->logon_set = f_logon_set;
        net_api->NetGetDCName = f_dcname;
        net_api->NetUserGetInfo = f_userinfo;
        net_api->NetUserModalsGet = f_modals;
        net_api->I_NetNameValidate = I_NetNameValidate;
        // A fixed time lets the refusal date be computed in advance; TearDown puts the real clock
        // back for later tests.
        net_clock = [] { return (int64_t)1800000000; };
    }
    void TearDown() override {
        if (saved_stdin >= 0) {
            dup2(saved_stdin, 0);
            close(saved_stdin);
        }
        net_clock = [] { return (int64_t)time(nullptr); };
    }
    // Standard input holds the answers.
    void answers(const std::string &text) {
        // All the text is written before anything reads it, so it must fit the pipe's buffer or
        // the write would block. Closing the write end makes the input end after the last answer
        // instead of leaving a reader waiting.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());
        close(p[1]);
        // Saved on the first call alone; by a second one descriptor 0 is already a pipe.
        if (saved_stdin < 0)
            saved_stdin = dup(0);
        dup2(p[0], 0);
        close(p[0]);
    }
    // The line and its switches are taken in first, because the handler finds /DOMAIN there and
    // not in its arguments. Clearing printed afterwards leaves the handler's own messages alone in
    // it. A handler that returns without an exit gives -1, counted here as 0.
    int run(const std::vector<std::string> &line, const std::function<void()> &fn) {
        net_set_line(line);
        ValidateSwitches(0, domain_only_switches);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
};

// The line form: the passwords upper-cased as sent, the domain's controller asked; the
// logged-on user's logon and saved record follow, another user's are left.
TEST_F(NetPassword, LineFormForTheLoggedOnUserAndAnother) {
    sc.logged_on = "tuser";
    char u[] = "tuser", o[] = "old1", n[] = "new1";
    ASSERT_EQ(
        run({"password", "tuser", "old1", "new1"}, [&] { password_password(nullptr, u, o, n); }), 0)
        << out;
    EXPECT_EQ(sc.pwsets, (std::vector<std::string>{"\\\\PDC tuser OLD1 NEW1"}));
    EXPECT_EQ(sc.changed_logon, (std::vector<std::string>{"tuser:NEW1"}));
    EXPECT_EQ(sc.saved, 1);
    EXPECT_EQ(fake.calls.back(), "NetGetDCName TESTDOM");

    // Nobody logged on: the user is logged on with the old password as typed; nothing updated.
    SetUp();
    char u2[] = "bob", o2[] = "old2", n2[] = "new2";
    ASSERT_EQ(run({"password", "bob", "old2", "new2", "/DOMAIN:OTHER"},
                  [&] { password_password(nullptr, u2, o2, n2); }),
              0);
    EXPECT_EQ(sc.set_logon, "bob:old2");
    EXPECT_EQ(fake.calls.back(), "NetGetDCName OTHER");
    EXPECT_TRUE(sc.changed_logon.empty());
    EXPECT_EQ(sc.saved, 0);

    // A computer named: no controller is looked up.
    SetUp();
    sc.logged_on = "tuser";
    char c3[] = "\\\\SRV2", u3[] = "tuser", o3[] = "a", n3[] = "b";
    ASSERT_EQ(run({"password", "\\\\SRV2", "tuser", "a", "b"},
                  [&] { password_password(c3, u3, o3, n3); }),
              0);
    EXPECT_EQ(sc.pwsets, (std::vector<std::string>{"\\\\SRV2 tuser A B"}));
}

TEST_F(NetPassword, ControllerAndAgeRefusals) {
    sc.logged_on = "tuser";
    char u[] = "tuser", o[] = "old", n[] = "new";
    // The error of the controller lookup picks the message: 1326 becomes 3723 with the domain
    // named, 53 becomes 3713.
    sc.dc_err = 1326;
    EXPECT_EQ(
        run({"password", "tuser", "old", "new"}, [&] { password_password(nullptr, u, o, n); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3723}));
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"TESTDOM"}));
    sc.dc_err = 53;
    EXPECT_EQ(
        run({"password", "tuser", "old", "new"}, [&] { password_password(nullptr, u, o, n); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3713}));

    // The minimum age has not passed: the date it passes (now - age + minimum).
    SetUp();
    sc.logged_on = "tuser";
    sc.pwset_err = 2246;
    char u2[] = "tuser", o2[] = "old", n2[] = "new";
    EXPECT_EQ(
        run({"password", "tuser", "old", "new"}, [&] { password_password(nullptr, u2, o2, n2); }),
        2);
    ASSERT_EQ(printed_numbers(), (std::vector<unsigned>{3759}));
    char date[64];
    // That is 1800000000 - 3600 + 172800 = 1800169200. Formatting it with net_ctime keeps the
    // date's layout out of the test.
    net_ctime(1800000000 - 3600 + 2 * 86400, date, sizeof date, 2);
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{date}));

    // A password the validation refuses.
    SetUp();
    sc.logged_on = "tuser";
    std::string longpw(300, 'x');
    char u3[] = "tuser", o3[] = "old";
    // The long password goes in as the argument while the line holds just "x". The check is made
    // on the argument, and it stops the command before NetUserPasswordSet is called.
    EXPECT_EQ(run({"password", "tuser", "old", "x"},
                  [&] { password_password(nullptr, u3, o3, longpw.data()); }),
              2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3727}));
    EXPECT_TRUE(sc.pwsets.empty());
}

// Everything asked: the user (the logged-on one offered), old and new passwords, the domain;
// empty answers take the defaults. \\srv at the domain question goes to that computer.
TEST_F(NetPassword, Asks) {
    sc.logged_on = "tuser";
    // A newline ends the user and domain answers, a carriage return each password. Here the user
    // is left empty, then come old, new, new again to confirm it, and an empty domain.
    answers("\nold\rnew\rnew\r\n");
    ASSERT_EQ(run({"password"}, [] { password_password(nullptr, nullptr, nullptr, nullptr); }), 0)
        << out;
    EXPECT_EQ(sc.pwsets, (std::vector<std::string>{"\\\\PDC tuser OLD NEW"}));
    // In order: user, old password, new password, its confirmation, domain, success.
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4366, 4362, 4363, 4361, 4367, 3500}));
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"tuser"}));
    EXPECT_EQ(printed[4].ins, (std::vector<std::string>{"TESTDOM"}));
    EXPECT_EQ(sc.changed_logon.size(), 1u);

    SetUp();
    sc.logged_on = "tuser";
    answers("bob\nold\rnew\rnew\r\\\\SRV2\n");
    ASSERT_EQ(run({"password"}, [] { password_password(nullptr, nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(sc.pwsets, (std::vector<std::string>{"\\\\SRV2 bob OLD NEW"}));
    EXPECT_TRUE(sc.changed_logon.empty()) << "another user's change leaves the logon";

    // Three names that are no names: 3735.
    SetUp();
    // Each of the three names is answered with 3726 and the question is put again, until the third
    // refusal ends the command with 3735 and status 2. No password question appears among the
    // numbers.
    answers("a:b\n" + std::string(30, 'u') + "\n<>\n");
    EXPECT_EQ(run({"password"}, [] { password_password(nullptr, nullptr, nullptr, nullptr); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4366, 3726, 4366, 3726, 4366, 3726, 3735}));
}

} // namespace
