// net logon, logoff and send against scripted logon results and message delivery: the result
// codes and the times reported, the refusals, and the recipients of a message.
#include "netfake.h"

#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netsession.h"

#include "core/lmaccess.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <functional>

#include <map>
#include <string>
#include <vector>

namespace {

struct LogonScript {
    unsigned result = 0;
    uint16_t code = 0;
    uint16_t priv = 1;
    uint32_t last_logon = 0xFFFFFFFF, logoff_time = 0xFFFFFFFF, must_change = 0xFFFFFFFF;
    std::vector<std::string> logons; // "domain user password"
    int saved = 0;
    unsigned servers = 1;
    std::vector<std::string> sent; // "recipient:text"
    std::map<std::string, unsigned> send_err;
    std::vector<std::string> members; // of group GRP
    std::vector<std::string> sessions;
    std::vector<char *> session_names;
} ls;

std::string txt(const char *s) {
    return s ? s : "-";
}

unsigned f_setuid(const char *, const char *domain, const char *user, const char *password,
                  const char *, unsigned, unsigned, char *buf, unsigned, uint16_t *) {
    ls.logons.push_back(txt(domain) + " " + txt(user) + " " + txt(password));
    user_logon_info_1 r = {};
    r.usrlog1_code = ls.code;
    r.usrlog1_priv = ls.priv;
    r.usrlog1_last_logon = ls.last_logon;
    r.usrlog1_logoff_time = ls.logoff_time;
    r.usrlog1_pw_must_change = ls.must_change;
    static char server[] = "\\\\TESTSRV";
    r.usrlog1_computer = server;
    memcpy(buf, &r, sizeof r);
    return ls.result;
}

unsigned f_send(const char *, const char *to, const char *text, unsigned length) {
    EXPECT_EQ(strlen(text), length);
    ls.sent.push_back(std::string(to) + ":" + text);
    auto it = ls.send_err.find(to);
    return it == ls.send_err.end() ? 0 : it->second;
}

unsigned f_members(const char *, const char *group, unsigned, char *buf, unsigned, uint16_t *read,
                   uint16_t *total) {
    if (strcmp(group, "GRP") != 0)
        return 2220;
    for (size_t i = 0; i < ls.members.size(); ++i) {
        memset(buf + i * 21, 0, 21);
        memcpy(buf + i * 21, ls.members[i].c_str(), ls.members[i].size());
    }
    *read = *total = (uint16_t)ls.members.size();
    return 0;
}

int f_validate(const char *, const char *, unsigned, unsigned) {
    return 0;
}

int f_save(const char *) {
    ++ls.saved;
    return 0;
}

unsigned f_servers(const char *, unsigned, char *, unsigned, uint16_t *read, uint16_t *total,
                   uint32_t, const char *) {
    *read = *total = (uint16_t)ls.servers;
    return 0;
}

uint32_t f_sessions(const char *, const char *, uint32_t level, void **buf, uint32_t,
                    uint32_t *read, uint32_t *total, uint32_t *) {
    EXPECT_EQ(level, 0u);
    ls.session_names.clear();
    for (auto &s : ls.sessions)
        ls.session_names.push_back(s.data());
    *buf = ls.session_names.data();
    *read = *total = (uint32_t)ls.sessions.size();
    return 0;
}

uint32_t f_free(void *) {
    return 0;
}

int64_t clock_now = 0;

int f_getdc(const char *domain, char *name, int, int *available) {
    if (strcmp(domain, "DOM") != 0)
        return 1;
    strcpy(name, "\\\\PDC");
    *available = 1;
    return 0;
}

std::vector<std::string> pwsets;
unsigned f_pwset(const char *server, const char *user, const char *oldpw, const char *newpw) {
    pwsets.push_back(std::string(server) + " " + user + " " + oldpw + " " + newpw);
    return 0;
}

class NetLogon : public testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        ls = LogonScript();
        unsetenv("OZKUSER");
        setenv("TZ", "UTC", 1);
        tzset();
        net_api->NetWkstaSetUID2 = f_setuid;
        net_api->NetMessageBufferSend = f_send;
        net_api->NetGroupGetUsers = f_members;
        net_api->I_NetNameValidate = f_validate;
        net_api->logon_set = f_save;
        saved_enum = net_api->NetServerEnum2;
        net_api->NetServerEnum2 = f_servers;
        net_api->NetSessionEnum32 = f_sessions;
        net_api->NetApiBufferFree = f_free;
        net_api->getdc = [](const char *, char *, int, int *) { return 1; };
        saved_clock = net_clock;
        clock_now = 1782475200; // 2026-06-26 12:00 UTC
        net_clock = [] { return clock_now; };
        fake.wk_user = "someone";
        Admin_logon_assumed = 0;
    }
    void TearDown() override {
        net_api->NetServerEnum2 = saved_enum;
        net_clock = saved_clock;
    }
    decltype(NetApiSeam::NetServerEnum2) saved_enum = nullptr;
    int64_t (*saved_clock)(void) = nullptr;
};

TEST_F(NetLogon, ResultCodesAndTheTimesReported) {
    const struct {
        const char *what;
        uint16_t code;
        unsigned servers;
        uint32_t last_logon, logoff_time, must_change;
        std::vector<unsigned> msgs;
    } cases[] = {
        {"standalone", 2214, 1, 0, 0, 0, {6447}},
        {"standalone, no servers", 2214, 0, 0, 0, 0, {6447, 6445}},
        {"not validated", 2217, 1, 0, 0, 0, {2217, 4657}},
        {"script error", 2212, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {2212, 4657, 6448}},
        {"times", 0, 1, 1782400000, 1782500000, 0xFFFFFFFF, {4657, 6448, 6449, 6450}},
        {"last logon 0", 0, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF, {4657, 6448}},
        {"change in two days",
         0,
         1,
         0xFFFFFFFF,
         0xFFFFFFFF,
         1782475200 + 2 * 86400,
         {4657, 6448, 6451}},
        {"change in four days", 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1782475200 + 4 * 86400, {4657, 6448}},
        {"change passed", 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1782475200 - 60, {4657, 6448}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        printed.clear();
        fake.wk_user = "";
        ls.code = c.code;
        ls.servers = c.servers;
        ls.last_logon = c.last_logon;
        ls.logoff_time = c.logoff_time;
        ls.must_change = c.must_change;
        ls.saved = 0;
        char user[] = "tuser", pw[] = "pw";
        EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), -1);
        EXPECT_EQ(printed_numbers(), c.msgs);
        EXPECT_EQ(ls.saved, 1);
    }
    EXPECT_EQ(ls.logons.back(), "- tuser pw");
}

TEST_F(NetLogon, SomeoneElseLoggedOnIsAskedAbout) {
    char user[] = "tuser", pw[] = "pw";
    YorN_Switch = 2;
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6442, 6443}));
    EXPECT_EQ(printed[0].ins[0], "someone");
    EXPECT_TRUE(ls.logons.empty());
    YorN_Switch = 1;
    printed.clear();
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), -1);
    // Logged off (no user), then on.
    EXPECT_EQ(ls.logons, (std::vector<std::string>{"- - -", "- tuser pw"}));
    // The assumed administrator logon is dropped silently.
    printed.clear();
    ls.logons.clear();
    YorN_Switch = 0;
    Admin_logon_assumed = 1;
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4657, 6448}));
    EXPECT_EQ(ls.logons, (std::vector<std::string>{"- - -", "- tuser pw"}));
}

TEST_F(NetLogon, RefusalsAndFailures) {
    char user[] = "tuser", pw[] = "pw";
    setenv("OZKUSER", "tuser", 1);
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(net_status([] { logoff_logoff(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6128, 6128}));
    unsetenv("OZKUSER");
    // A wrong password: the result's error, status 2.
    fake.wk_user = "";
    printed.clear();
    ls.result = 2245;
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(printed_numbers().front(), 6559u);
    printed.clear();
    ls.result = 5;
    ls.code = 5;
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(printed_numbers().front(), 6446u);
    printed.clear();
    ls.code = 2241;
    EXPECT_EQ(net_status([&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2241u);
    // Too long a password.
    printed.clear();
    ls.result = 0;
    ls.code = 0;
    char longpw[] = "123456789012345";
    EXPECT_EQ(net_status([&] { logon_logon(user, longpw); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3727u);
}

TEST_F(NetLogon, ExpiredPasswordIsChangedOnTheController) {
    char user[] = "tuser", pw[] = "pw";
    fake.wk_user = "";
    ls.result = 5;
    ls.code = 2242;
    // The old password again: 6559, nothing changed.
    EXPECT_EQ(status_with_stdin("PW\rPW\r", [&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6452, 4364, 4361, 6559}));
    EXPECT_EQ(printed[0].ins[0], "DOM");
    // Without a controller (the lookup not linked): 3713 naming the domain.
    printed.clear();
    EXPECT_EQ(status_with_stdin("new1\rnew1\r", [&] { logon_logon(user, pw); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6452, 4364, 4361, 3713}));
    // With one: changed there (the old password upper-cased), 6453, and logged on again.
    printed.clear();
    pwsets.clear();
    ls.logons.clear();
    net_api->getdc = f_getdc;
    net_api->NetUserPasswordSet = f_pwset;
    char pw2[] = "pw";
    EXPECT_EQ(status_with_stdin("new1\rnew1\r", [&] { logon_logon(user, pw2); }), 2);
    EXPECT_EQ(pwsets, (std::vector<std::string>{"\\\\PDC tuser PW NEW1"}));
    EXPECT_EQ(ls.logons, (std::vector<std::string>{"- tuser pw", "- tuser NEW1"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6452, 4364, 4361, 6453, 2242}));
}

TEST_F(NetLogon, Logoff) {
    EXPECT_EQ(net_status([] { logoff_logoff(); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4658}));
    EXPECT_EQ(printed[0].ins[0], "SRV");
    EXPECT_EQ(ls.saved, 1);
    EXPECT_EQ(fake.killed, 3);
    // Nobody logged on.
    printed.clear();
    fake.wk_user = "";
    EXPECT_EQ(net_status([] { logoff_logoff(); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6444}));
}

TEST_F(NetLogon, SendRecipients) {
    // Direct.
    net_set_line({"send", "msguser", "hello", "world"});
    char name[] = "msguser";
    EXPECT_EQ(net_status([&] { send_direct(name); }), -1);
    EXPECT_EQ(ls.sent, (std::vector<std::string>{"MSGUSER:hello world"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4652}));
    // A group: each member.
    ls.sent.clear();
    printed.clear();
    ls.members = {"alice", "bob"};
    net_set_line({"send", "GRP", "hi"});
    char grp[] = "GRP";
    EXPECT_EQ(net_status([&] { send_direct(grp); }), -1);
    EXPECT_EQ(ls.sent, (std::vector<std::string>{"ALICE:hi", "BOB:hi"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4667}));
    // One of two failing: 3722, then 3504 and status 1; both failing: the error.
    ls.sent.clear();
    printed.clear();
    ls.send_err["BOB"] = 2273;
    EXPECT_EQ(net_status([&] { send_direct(grp); }), 1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3722, 3504}));
    printed.clear();
    ls.send_err["ALICE"] = 2273;
    net_set_line({"send", "GRP", "hi"}); // an ended command frees its words
    EXPECT_EQ(net_status([&] { send_direct(grp); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3722u);
    EXPECT_EQ(printed_numbers()[2], 2273u);
    // Sessions: those of this machine's node name (its workstation names) skipped; none at all
    // gives 3752 and status 0.
    ls.sent.clear();
    printed.clear();
    ls.send_err.clear();
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string node = std::string(u.nodename).substr(0, 9);
    std::string lower = node;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    ls.sessions = {"\\\\" + node + "_75", "IMPCLI01", lower + "2"};
    net_set_line({"send", "/USERS", "hi"});
    EXPECT_EQ(net_status([] { send_users(); }), -1);
    EXPECT_EQ(ls.sent, (std::vector<std::string>{"IMPCLI01:hi"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4666}));
    ls.sessions.clear();
    printed.clear();
    EXPECT_EQ(net_status([] { send_users(); }), 0);
    net_set_line({"send", "/USERS", "hi"});
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3752}));
    // Broadcast and domains.
    ls.sent.clear();
    printed.clear();
    net_set_line({"send", "*", "hi"});
    char star[] = "*";
    EXPECT_EQ(net_status([&] { send_direct(star); }), -1);
    EXPECT_EQ(ls.sent, (std::vector<std::string>{"DOM*:hi"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4665}));
    ls.sent.clear();
    net_set_line({"send", "/BROADCAST", "hi"});
    EXPECT_EQ(net_status([] { send_broadcast(1); }), -1);
    EXPECT_EQ(ls.sent, (std::vector<std::string>{"*:hi"}));
    ls.sent.clear();
    net_set_line({"send", "/DOMAIN:SALESDEPARTMENT", "hi"});
    EXPECT_EQ(net_status([] { send_domain(1); }), -1);
    EXPECT_EQ(ls.sent, (std::vector<std::string>{"SALESDEPARTMENT*:hi"}));
    printed.clear();
    net_set_line({"send", "/DOMAIN:SALESDEPARTMENT1", "hi"});
    EXPECT_EQ(net_status([] { send_domain(1); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3505u);
}

TEST_F(NetLogon, SendTextLimits) {
    // No text: the syntax.
    net_set_line({"send", "msguser"});
    char who[] = "msguser";
    EXPECT_EQ(net_status([&] { send_direct(who); }), 1);
    EXPECT_TRUE(ls.sent.empty());
    printed.clear();
    // 512 bytes with the blanks and the NUL: one more word is refused before anything is sent.
    std::string word(255, 'x');
    net_set_line({"send", "msguser", word, word});
    char name[] = "msguser";
    EXPECT_EQ(net_status([&] { send_direct(name); }), -1);
    ASSERT_EQ(ls.sent.size(), 1u);
    EXPECT_EQ(ls.sent[0].size(), 8u + 511);
    ls.sent.clear();
    printed.clear();
    net_set_line({"send", "msguser", word, word, "y"});
    EXPECT_EQ(net_status([&] { send_direct(name); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2123u);
    EXPECT_TRUE(ls.sent.empty());
}

} // namespace
