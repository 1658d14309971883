// net admin against a scripted remote command call: the word splitting of a command line, which
// lines run here and which go to the server, the retries and output of a sent command, the
// single-command form with its ADMIN$ connection, and the prompt read from standard input.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netadmin.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Answer {
    unsigned err;
    std::string output;
    uint16_t code;
};

struct AdmScript {
    std::deque<Answer> answers; // the last one repeats
    std::vector<std::string> sent;
    std::vector<std::string> actions; // the grammar's actions, with Curr_server
    std::function<void()> in_action;  // what a reached action does
    std::vector<std::string> connects, disconnects;
} ad;

unsigned f_admcmd(const char *server, const char *cmd, uint16_t *result, char *buf, unsigned buflen,
                  uint16_t *returned, uint16_t *total) {
    ad.sent.push_back(std::string(server) + " " + cmd);
    Answer a = ad.answers.empty() ? Answer{0, "", 0} : ad.answers.front();
    if (ad.answers.size() > 1)
        ad.answers.pop_front();
    size_t n = std::min<size_t>(a.output.size(), buflen);
    memcpy(buf, a.output.data(), n);
    *returned = (uint16_t)n;
    *total = (uint16_t)a.output.size();
    *result = a.code;
    return a.err;
}

void record_action(int number, char **) {
    ad.actions.push_back(std::to_string(number) + " " + Curr_server);
    if (ad.in_action)
        ad.in_action();
}

void f_connect(char *remote, char *password) {
    ad.connects.push_back(std::string(remote) + " " + password);
}

void f_disconnect(char *remote) {
    ad.disconnects.push_back(remote);
}

int f_badpath(const char *, const char *, uint32_t *, unsigned) {
    return 123;
}

void *no_memory(void *, size_t) {
    return nullptr;
}

class NetAdmin : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        ad = AdmScript();
        fake.wk_user = "admin";
        net_api->NetServerAdminCommand = f_admcmd;
        net_admin_connect = f_connect;
        net_admin_disconnect = f_disconnect;
        unsetenv("OZKUSER");
        saved_pathtype = net_api->I_NetPathType;
    }
    void TearDown() override {
        xxaction_hook = nullptr;
        make_arg_realloc = saved_realloc;
        net_api->I_NetPathType = saved_pathtype;
    }
    void *(*saved_realloc)(void *, size_t) = make_arg_realloc;
    int (*saved_pathtype)(const char *, const char *, uint32_t *, unsigned) = nullptr;
    // Runs fn with the text as standard input; its status (0 when it returned).
    int run(const std::function<void()> &fn, const std::string &input = "") {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], input.data(), input.size()), (ssize_t)input.size());
        close(p[1]);
        int saved = dup(0);
        dup2(p[0], 0);
        close(p[0]);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        dup2(saved, 0);
        close(saved);
        return status == -1 ? 0 : status;
    }
    // net admin with the words of the line, the grammar's actions recorded from here on.
    int admin(const std::vector<std::string> &line, const std::string &input = "",
              bool hook = true) {
        net_set_line(line);
        xxaction_hook = hook ? record_action : nullptr;
        return run([] { admin_remote(); }, input);
    }
};

TEST_F(NetAdmin, SplitsWords) {
    struct Case {
        const char *line;
        int rc;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"net user", 0, {"net", "user"}},
        {"  net\t send   x  'hello world' ", 0, {"net", "send", "x", "hello world"}},
        {"net send x \"it's here\"", 0, {"net", "send", "x", "it's here"}},
        {"a\"b c\"d", 0, {"ab c", "d"}},
        {"''", 0, {""}},
        {"", -1, {}},
        {"   ", -1, {}},
        {"net send x 'hello", -1, {}},
        {"net \"", -1, {}},
    };
    for (const Case &c : cases) {
        int count = -5;
        char **v = nullptr;
        EXPECT_EQ(make_arg(c.line, &count, &v), c.rc) << c.line;
        if (c.rc)
            continue;
        std::vector<std::string> got(v, v + count);
        EXPECT_EQ(got, c.words) << c.line;
        EXPECT_EQ(v[count], nullptr);
    }
}

TEST_F(NetAdmin, WordVectorGrowsByTen) {
    auto words = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "w" + std::to_string(i) + " ";
        return s;
    };
    int count = 0;
    char **v = nullptr;
    ASSERT_EQ(make_arg(words(25).c_str(), &count, &v), 0);
    EXPECT_EQ(count, 25);
    EXPECT_EQ(make_arg_capacity() % 10, 0u);
    EXPECT_GE(make_arg_capacity(), 30u);
    EXPECT_STREQ(v[24], "w24");
    unsigned cap = make_arg_capacity();
    ASSERT_EQ(make_arg(words(cap + 5).c_str(), &count, &v), 0);
    EXPECT_EQ(make_arg_capacity(), cap + 10);
    make_arg_realloc = no_memory;
    EXPECT_EQ(make_arg("a b", &count, &v), -2);
    // A line that cannot be split for want of memory ends the command instead of being sent.
    printed.clear();
    EXPECT_EQ(net_status([] { net_via_api("net user", "\\\\PEER"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 8}));
    EXPECT_TRUE(ad.sent.empty());
}

// Which lines run here, which go to the server and which are refused.
TEST_F(NetAdmin, NetViaApiAnswers) {
    struct Case {
        const char *line;
        const char *server;
        std::function<void()> in_action;
        int answer;
        std::vector<unsigned> msgs;
        bool ran;
    };
    const Case cases[] = {
        {"dir /w", "\\\\PEER", nullptr, NET_VIA_API_SEND, {}, false},
        {"net 'unclosed", "\\\\PEER", nullptr, NET_VIA_API_SEND, {}, false},
        {"net user", "\\\\PEER", nullptr, NET_VIA_API_RAN, {}, true},
        {"NET USER", "\\\\PEER", nullptr, NET_VIA_API_RAN, {}, true},
        {"net logon bob pw", "\\\\PEER", nullptr, NET_VIA_API_REFUSED, {}, false},
        {"net LOGOUT", "\\\\PEER", nullptr, NET_VIA_API_REFUSED, {}, false},
        {"net send a b c", "\\\\PEER", nullptr, NET_VIA_API_TOO_MANY_WORDS, {}, false},
        {"net send a 'b c'", "\\\\PEER", nullptr, NET_VIA_API_RAN, {}, true},
        // An error inside the command is printed here; message 0 is the API path's "cannot".
        {"net user", "\\\\PEER", [] { ErrorExit(2221); }, NET_VIA_API_RAN, {2221}, true},
        {"net user", "\\\\PEER", [] { ErrorPrint(0, 0); }, NET_VIA_API_SEND, {}, true},
        {"net user /?", "\\\\PEER", nullptr, NET_VIA_API_SEND, {}, false},
    };
    for (const Case &c : cases) {
        ad = AdmScript();
        ad.in_action = c.in_action;
        xxaction_hook = record_action;
        printed.clear();
        int answer = -1;
        testing::internal::CaptureStdout();
        int st = net_status([&] { answer = net_via_api(c.line, c.server); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, -1) << c.line;
        EXPECT_EQ(answer, c.answer) << c.line;
        EXPECT_EQ(printed_numbers(), c.msgs) << c.line;
        EXPECT_EQ(!ad.actions.empty(), c.ran) << c.line;
        if (c.ran) {
            EXPECT_EQ(ad.actions[0].substr(ad.actions[0].find(' ') + 1), c.server) << c.line;
        }
        EXPECT_EQ(Admin_longjumpset, 0);
    }
    // logon and logoff aimed at this computer run here.
    ad = AdmScript();
    EXPECT_EQ(net_status([] { EXPECT_EQ(net_via_api("net logoff", "\\\\srv"), 0); }), -1);
    EXPECT_FALSE(ad.actions.empty());
}

// Mend: a path-classification error of one line does not end the next line's syntax display.
TEST_F(NetAdmin, ResetListsClearsTheParserError) {
    net_api->I_NetPathType = f_badpath;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int first = -1, second = -1;
    net_status([&] { first = net_via_api("net perms Q:\\nowhere", "\\\\PEER"); });
    std::vector<unsigned> after_first = printed_numbers();
    printed.clear();
    net_status([&] { second = net_via_api("net user /?", "\\\\PEER"); });
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, NET_VIA_API_RAN);
    EXPECT_EQ(after_first, (std::vector<unsigned>{6455, 123}));
    EXPECT_EQ(second, NET_VIA_API_SEND);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(ParserError, 0u);
}

TEST_F(NetAdmin, SubmitRetriesAndWritesTheOutput) {
    struct Case {
        std::deque<Answer> answers;
        unsigned err;
        size_t calls;
        std::string shown;
    };
    const std::string bytes("a\0b\r\nc", 6);
    const Case cases[] = {
        {{{0, bytes, 3}}, 0, 1, bytes},
        {{{71, "", 0}, {0, "ok\n", 0}}, 0, 2, "ok\n"},
        {{{2105, "", 0}, {2105, "", 0}}, 2105, 2, ""},
        {{{71, "", 0}, {71, "", 0}, {0, "late", 0}}, 71, 2, ""},
        {{{234, "part", 0}}, 234, 1, "part\n"},
        {{{2317, "cut", 0}}, 2317, 1, "cut\n"},
        {{{5, "x", 0}}, 5, 1, ""},
    };
    for (const Case &c : cases) {
        ad = AdmScript();
        ad.answers = c.answers;
        uint16_t code = 99;
        unsigned err = 0;
        run([&] { err = submit_cmd("dir", "\\\\PEER", nullptr, &code); });
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(ad.sent.size(), c.calls);
        EXPECT_EQ(out, c.shown);
        if (c.err == 0) {
            EXPECT_EQ(code, c.answers.back().code);
        }
        EXPECT_EQ(BigBuf, BigBuffer);
    }
}

TEST_F(NetAdmin, RefusedWhenNestedOrRemote) {
    setenv("OZKUSER", "admin", 1);
    EXPECT_EQ(admin({"admin", "\\\\PEER", "/COMMAND", "dir"}), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6127}));
    unsetenv("OZKUSER");
    EXPECT_TRUE(ad.sent.empty());
    // net admin in a command forwarded from another net admin line: back to the front end,
    // which runs the whole line as the admin subcommand.
    Main_longjumpset = 1;
    net_set_line({"admin", "\\\\PEER", "/COMMAND", "dir"});
    bool resumed = false;
    try {
        admin_remote();
    } catch (NetResume &r) {
        resumed = r.point == NET_MAIN_ENV;
    }
    EXPECT_TRUE(resumed);
    EXPECT_EQ(Main_longjumpset, 0);
    EXPECT_TRUE(ad.sent.empty());
    // net admin at the prompt of another net admin.
    ad.answers = {{0, "", 0}};
    ad.in_action = [] { admin_remote(); };
    EXPECT_EQ(admin({"admin", "\\\\PEER", "/COMMAND"}, "net admin \\\\X /C dir\nexit\n"), 0);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6437, 6127}));
    EXPECT_TRUE(ad.sent.empty());
}

// The single-command form: the outcome ends the command, and the ADMIN$ connection made for a
// password word goes again on every way out.
TEST_F(NetAdmin, OneCommand) {
    struct Case {
        std::vector<std::string> line;
        Answer answer;
        int status;
        std::vector<unsigned> msgs;
        std::string sent; // empty: nothing sent
        std::string shown;
    };
    const Case cases[] = {
        {{"admin", "\\\\PEER", "/COMMAND", "echo", "hello"},
         {0, "hello\r\n", 0},
         0,
         {},
         "\\\\PEER echo hello",
         "hello\r\n"},
        {{"admin", "\\\\PEER", "/C", "false"}, {0, "", 3}, 3, {}, "\\\\PEER false", ""},
        {{"admin", "\\\\PEER", "/COMMAND", "ls", "/x", "a b", "/z"},
         {0, "", 0},
         0,
         {},
         "\\\\PEER ls /x \"a b\" /z",
         ""},
        {{"admin", "\\\\PEER", "/COMMAND", "del", "/n", "x"},
         {0, "", 0},
         0,
         {},
         "\\\\PEER del x /NO",
         ""},
        {{"admin", "\\\\PEER", "/COMMAND", "bad"}, {2315, "", 0}, 2, {6438}, "\\\\PEER bad", ""},
        {{"admin", "\\\\PEER", "/COMMAND", "big"},
         {2317, "cut", 4},
         4,
         {2317},
         "\\\\PEER big",
         "cut\n"},
        {{"admin", "\\\\PEER", "/COMMAND", "x"}, {5, "", 0}, 2, {6455, 5}, "\\\\PEER x", ""},
        {{"admin", "\\\\PEER", "/COMMAND", "net", "logon", "bob"}, {0, "", 0}, 2, {6127}, "", ""},
        {{"admin", "\\\\PEER", "/COMMAND", "net", "send", "a", "b c"}, {0, "", 0}, 0, {}, "", ""},
        {{"admin", "\\\\PEER", "/COMMAND", "net", "send", "a", "b", "c"},
         {0, "", 0},
         2,
         {6045},
         "",
         ""},
    };
    for (const Case &c : cases) {
        for (bool password : {false, true}) {
            std::vector<std::string> line = c.line;
            if (password)
                line.insert(line.begin() + 2, "secret");
            ad = AdmScript();
            ad.answers = {c.answer};
            fake.calls.clear();
            EXPECT_EQ(admin(line), c.status) << line.back();
            EXPECT_EQ(printed_numbers(), c.msgs) << line.back();
            EXPECT_EQ(ad.sent, c.sent.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.sent})
                << line.back();
            EXPECT_EQ(out.substr(0, c.shown.size()), c.shown) << line.back();
            std::vector<std::string> conn =
                password ? std::vector<std::string>{"\\\\PEER\\ADMIN$ secret"}
                         : std::vector<std::string>{};
            EXPECT_EQ(ad.connects, conn);
            EXPECT_EQ(ad.disconnects, password ? std::vector<std::string>{"\\\\PEER\\ADMIN$"}
                                               : std::vector<std::string>{});
            bool checked = false;
            for (auto &call : fake.calls)
                checked = checked || call == "NetWkstaGetInfo \\\\PEER 1";
            EXPECT_EQ(checked, !password) << line.back();
        }
    }
}

TEST_F(NetAdmin, ServerNotAnswering) {
    fake.wksta_err = 53;
    EXPECT_EQ(admin({"admin", "\\\\PEER", "/COMMAND", "dir"}), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 53}));
    EXPECT_TRUE(ad.sent.empty());
}

TEST_F(NetAdmin, NetCommandRunsHereAgainstTheServer) {
    EXPECT_EQ(admin({"admin", "\\\\PEER", "/COMMAND", "net", "user"}), 0);
    ASSERT_EQ(ad.actions.size(), 1u);
    EXPECT_EQ(ad.actions[0].substr(ad.actions[0].find(' ') + 1), "\\\\PEER");
    EXPECT_TRUE(ad.sent.empty());
    // The API path cannot do it: sent instead, the remote exit code ends net.
    ad = AdmScript();
    ad.in_action = [] { ErrorPrint(0, 0); };
    ad.answers = {{0, "remote listing\n", 1}};
    EXPECT_EQ(admin({"admin", "\\\\PEER", "/COMMAND", "net", "user"}), 1);
    EXPECT_EQ(ad.sent, (std::vector<std::string>{"\\\\PEER net user"}));
    EXPECT_EQ(out, "remote listing\n");
}

TEST_F(NetAdmin, Prompt) {
    ad.answers = {{0, "dir output\n", 0}, {5, "", 0}, {2315, "", 0}, {2317, "many", 0}, {0, "", 0}};
    const std::string input = "\n"
                              "net user\n"
                              "dir\n"
                              "  \t \n"
                              "net logon x\n"
                              "failing\n"
                              "remote-error\n"
                              "big\n"
                              "net send a 'hello world'\n"
                              "net send a hello world\n"
                              "net helpmsg 'a b\n"
                              "ExIt\n"
                              "never\n";
    ASSERT_EQ(admin({"admin", "\\\\PEER", "/COMMAND"}, input), 0) << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6437, 6127, 6455, 5, 6438, 2317, 6045}));
    EXPECT_EQ(ad.sent,
              (std::vector<std::string>{"\\\\PEER dir", "\\\\PEER failing", "\\\\PEER remote-error",
                                        "\\\\PEER big", "\\\\PEER net helpmsg 'a b"}));
    // Two net commands ran here (net user, net send with its quoted text).
    EXPECT_EQ(ad.actions.size(), 2u);
    size_t prompts = 0;
    for (size_t at = out.find("[\\\\PEER] "); at != std::string::npos;
         at = out.find("[\\\\PEER] ", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 12u) << out;
    EXPECT_NE(out.find("dir output\n"), std::string::npos);
    EXPECT_EQ(Remshell_longjumpset, 0);

    // End of input ends the prompt as EXIT does; the ADMIN$ connection goes.
    ad = AdmScript();
    EXPECT_EQ(admin({"admin", "\\\\PEER", "pw", "/COMMAND"}, "dir\n"), 0);
    EXPECT_EQ(ad.sent, (std::vector<std::string>{"\\\\PEER dir"}));
    EXPECT_EQ(ad.disconnects, (std::vector<std::string>{"\\\\PEER\\ADMIN$"}));

    // A line longer than 1024 characters ends the command, the connection deleted.
    ad = AdmScript();
    EXPECT_EQ(admin({"admin", "\\\\PEER", "pw", "/COMMAND"}, std::string(1100, 'x') + "\n"), 2);
    EXPECT_TRUE(ad.sent.empty());
    EXPECT_EQ(ad.disconnects, (std::vector<std::string>{"\\\\PEER\\ADMIN$"}));
}

// The mend through the prompt: after a line whose resource could not be classified, net user
// /? goes to the server for its syntax instead of repeating the old error.
TEST_F(NetAdmin, PromptSyntaxAfterAClassificationError) {
    net_api->I_NetPathType = f_badpath;
    ad.answers = {{0, "The syntax of this command is:\n", 1}};
    testing::internal::CaptureStderr();
    ASSERT_EQ(
        admin({"admin", "\\\\PEER", "/COMMAND"}, "net perms Q:\\x\nnet user /?\nexit\n", false), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6437, 6455, 123}));
    EXPECT_EQ(ad.sent, (std::vector<std::string>{"\\\\PEER net user /?"}));
    EXPECT_NE(out.find("The syntax of this command is:"), std::string::npos);
}

} // namespace
