// net session against scripted session and connection lists: the listing, one client's
// session with its connections, and ending one session or all of them but the command's own.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netsession.h"

#include "core/netapi.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

struct Sess {
    const char *client; // null: no name
    const char *user;
    uint32_t opens;
    uint32_t idle;
    const char *cltype;
};

struct Conn {
    const char *share;
    uint32_t type;
    uint32_t opens;
};

struct SessScript {
    std::vector<Sess> sessions;
    uint32_t enum_err = 0;
    std::vector<Conn> conns;
    uint32_t conn_err = 0;
    unsigned info_err = 0;
    Sess info{"IMPCLI01", "tuser", 1, 65, "Unix"};
    uint32_t info_time = 3700;
    uint32_t info_flags = 0;
    std::vector<std::string> deleted;
    std::map<std::string, unsigned> del_err;
    const char *own = "SRV\0\0\0\0\0\0\0\0\0\0\0\0\0";
    std::vector<session_info_2_32> s2;
    std::vector<session_info_1_32> s1;
    std::vector<connection_info_1_32> c1;
    std::vector<std::string> strings;
} ss;

char *dup(const char *s) {
    if (!s)
        return nullptr;
    ss.strings.emplace_back(s);
    return ss.strings.back().data();
}

uint32_t f_sessenum(const char *, const char *, uint32_t level, void **buf, uint32_t,
                    uint32_t *read, uint32_t *total, uint32_t *) {
    fake.calls.push_back("NetSessionEnum32 " + std::to_string(level));
    ss.strings.reserve(1000);
    ss.s1.clear();
    ss.s2.clear();
    for (const Sess &s : ss.sessions) {
        ss.s2.push_back({dup(s.client), dup(s.user), s.opens, 100, s.idle, 0, dup(s.cltype)});
        ss.s1.push_back({dup(s.client), dup(s.user), s.opens, 100, s.idle, 0});
    }
    *buf = level == 2 ? (void *)ss.s2.data() : (void *)ss.s1.data();
    *read = *total = (uint32_t)ss.sessions.size();
    return ss.enum_err;
}

uint32_t f_connenum(const char *qualifier, uint32_t level, void **buf, uint32_t, uint32_t *read,
                    uint32_t *total, uint32_t *) {
    fake.calls.push_back("NetConnectionEnum32 " + std::string(qualifier) + " " +
                         std::to_string(level));
    ss.strings.reserve(1000);
    ss.c1.clear();
    for (const Conn &c : ss.conns)
        ss.c1.push_back({1, c.type, c.opens, 1, 5, dup("tuser"), dup(c.share)});
    *buf = ss.c1.data();
    *read = *total = (uint32_t)ss.c1.size();
    return ss.conn_err;
}

unsigned f_getinfo(const char *, const char *client, unsigned level, char *buf, unsigned,
                   uint16_t *) {
    fake.calls.push_back("NetSessionGetInfo " + std::string(client) + " " + std::to_string(level));
    if (ss.info_err)
        return ss.info_err;
    ss.strings.reserve(1000);
    session_info_2 s = {};
    s.sesi2_cname = dup(ss.info.client);
    s.sesi2_username = dup(ss.info.user);
    s.sesi2_num_opens = (uint16_t)ss.info.opens;
    s.sesi2_time = ss.info_time;
    s.sesi2_idle_time = ss.info.idle;
    s.sesi2_user_flags = ss.info_flags;
    s.sesi2_cltype_name = dup(ss.info.cltype);
    memcpy(buf, &s, level == 1 ? sizeof(session_info_1) : sizeof s);
    return 0;
}

unsigned f_del(const char *, const char *client, unsigned) {
    ss.deleted.push_back(client);
    auto it = ss.del_err.find(client);
    return it == ss.del_err.end() ? 0 : it->second;
}

char *f_own() {
    return const_cast<char *>(ss.own);
}

class NetSession : public testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        ss = SessScript();
        net_api->NetSessionEnum32 = f_sessenum;
        net_api->NetConnectionEnum32 = f_connenum;
        net_api->NetSessionGetInfo = f_getinfo;
        net_api->NetSessionDel = f_del;
        net_api->nb_connect_name = f_own;
        net_set_line({"session"});
    }
    // Runs fn with standard output captured into out.
    int run(const std::function<void()> &fn) {
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status;
    }
    std::string out;
};

TEST_F(NetSession, ListsTheSessionsSorted) {
    ss.sessions = {{"ZED", "bob", 0, 59, "Unix"},
                   {"IMPCLI01", "tuser", 1, 3661, "Unix"},
                   {nullptr, "ghost", 0, 0, ""},
                   {"anon", "", 0, 90000, nullptr}};
    EXPECT_EQ(run([] { session_display(nullptr); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4750, 3500}));
    const std::string rows =
        "\\\\anon                 (unknown)            (unknown)        0     01D 01H 00M \n"
        "\\\\IMPCLI01             tuser                Unix             1     01:01:01    \n"
        "\\\\ZED                  bob                  Unix             0     00:00:59    \n";
    EXPECT_NE(out.find(rows), std::string::npos) << out;
    EXPECT_EQ(out.find("ghost"), std::string::npos);
}

TEST_F(NetSession, ListingEmptyIncompleteAndFailed) {
    EXPECT_EQ(run([] { session_display(nullptr); }), 0);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3683}));
    printed.clear();
    ss.sessions = {{"A", "u", 0, 0, "t"}};
    ss.enum_err = 234;
    EXPECT_EQ(run([] { session_display(nullptr); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4750, 3513}));
    printed.clear();
    ss.enum_err = 50; // a server without the interface
    EXPECT_EQ(run([] { session_display(nullptr); }), 2);
    EXPECT_EQ(printed_numbers().front(), 6455u);
}

TEST_F(NetSession, ShowsOneSessionWithItsConnections) {
    ss.conns = {{"tmp", 0, 1}, {"IPC$", 3, 0}, {"lp", 1, 0}, {nullptr, 2, 0}};
    char name[] = "\\\\impcli01";
    EXPECT_EQ(run([&] { session_display(name); }), -1);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"NetSessionGetInfo \\\\IMPCLI01 2",
                                                    "NetConnectionEnum32 \\\\IMPCLI01 1"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4754, 3500}));
    const std::string head = "User name       tuser\n"
                             "Computer        IMPCLI01\n"
                             "Guest logon     NO\n"
                             "Client type     Unix\n"
                             "Sess time       01:01:40\n"
                             "Idle time       00:01:05\n";
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    const std::string conns = "(unknown)      Comm     \n"
                              "IPC$           IPC      \n"
                              "lp             Print    \n"
                              "tmp            Disk     1\n";
    EXPECT_NE(out.find(conns), std::string::npos) << out;
    // No such session: the server's error, status 2.
    printed.clear();
    ss.info_err = 2312;
    char nosuch[] = "\\\\NOSUCH";
    EXPECT_EQ(run([&] { session_display(nosuch); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2312u);
}

TEST_F(NetSession, EndsOneSession) {
    char name[] = "\\\\IMPCLI01";
    // Open files: 3675 and the question (default no).
    YorN_Switch = 2;
    EXPECT_EQ(run([&] { session_del(name); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3675}));
    EXPECT_TRUE(ss.deleted.empty());
    YorN_Switch = 1;
    printed.clear();
    EXPECT_EQ(run([&] { session_del(name); }), -1);
    EXPECT_EQ(ss.deleted, (std::vector<std::string>{"\\\\IMPCLI01"}));
    // No open files: no question.
    YorN_Switch = 2;
    ss.info.opens = 0;
    printed.clear();
    EXPECT_EQ(run([&] { session_del(name); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3500}));
}

TEST_F(NetSession, EndsEverySessionButTheOwn) {
    ss.sessions = {{"SRV", "root", 1, 0, "t"},
                   {"IMPCLI01", "tuser", 2, 0, "t"},
                   {"OTHER", "bob", 1, 0, "t"},
                   {"GONE", "x", 0, 0, "t"},
                   {"srv", "root", 0, 0, "t"}};
    ss.del_err["\\\\GONE"] = 2312;
    YorN_Switch = 1;
    EXPECT_EQ(run([] { session_del_all(1); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3660, 3661, 3500}));
    EXPECT_EQ(ss.deleted, (std::vector<std::string>{"\\\\IMPCLI01", "\\\\OTHER", "\\\\GONE"}));
    // The open-file list skips the own name.
    EXPECT_NE(out.find("IMPCLI01                 OTHER                    \n"), std::string::npos)
        << out;
    // /NO: the first question ends with status 2, nothing ended.
    ss.deleted.clear();
    printed.clear();
    YorN_Switch = 2;
    EXPECT_EQ(run([] { session_del_all(1); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3660}));
    EXPECT_TRUE(ss.deleted.empty());
    // Another error ends the command.
    YorN_Switch = 1;
    ss.del_err["\\\\OTHER"] = 5;
    EXPECT_EQ(run([] { session_del_all(1); }), 2);
    // From the server stop: no success message of its own.
    ss.del_err.clear();
    printed.clear();
    EXPECT_EQ(run([] { session_del_all(0); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3660, 3661}));
}

TEST_F(NetSession, OwnSessionAloneNeedsNoQuestion) {
    ss.sessions = {{"SRV", "root", 0, 0, "t"}};
    EXPECT_EQ(run([] { session_del_all(1); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3500}));
    EXPECT_TRUE(ss.deleted.empty());
    // One session of a remote server is not the command's own.
    strcpy(Curr_server, "\\\\OTHER");
    ss.sessions = {{"SRV2", "root", 0, 0, "t"}};
    YorN_Switch = 1;
    printed.clear();
    EXPECT_EQ(run([] { session_del_all(1); }), -1);
    EXPECT_EQ(ss.deleted, (std::vector<std::string>{"\\\\SRV2"}));
}

} // namespace
