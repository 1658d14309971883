// The front end: words and switches, the answer switches, the target server and its fix-ups,
// the remote-administration retry, the argument wipe, error output, exits and the message
// texts every unit uses.
#include "netfake.h"

#include "core/alloc.h"
#include "core/messages.h"
#include "netstub/netapibuf.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <dirent.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs fn through net_status, which turns the way fn ends into a number: -1 when fn simply
// returns, the exit status otherwise. Standard error is returned and standard output dropped.
// Googletest holds one capture for each stream, so fn must not capture either of them itself.
std::string err_of(const std::function<void()> &fn, int *status) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    *status = net_status(fn);
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

TEST(NetFront, AnswerSwitches) {
    // yorn is the expected YorN_Switch: 1 for yes, 2 for no, 0 for no answer. A leading part of
    // the word is enough, in upper or lower case, so /YE counts, while /YESS runs past the word
    // and a bare / has no letter of it. Opposite answers on one line exit with status 2; repeating
    // the same answer is accepted.
    struct Case {
        std::vector<std::string> line;
        int yorn;
        int status;
    } cases[] = {
        {{"user", "/Y"}, 1, -1},      {{"user", "/YE"}, 1, -1},
        {{"user", "/yes"}, 1, -1},    {{"user", "/N"}, 2, -1},
        {{"user", "/no"}, 2, -1},     {{"user", "/YESS"}, 0, -1},
        {{"user", "/"}, 0, -1},       {{"user", "/NO", "/YES"}, 0, 2},
        {{"user", "/Y", "/N"}, 0, 2}, {{"user", "/yes", "/Y"}, 1, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line.back());
        net_test_setup();
        int status = 0;
        err_of([&] { net_set_line(c.line); }, &status);
        EXPECT_EQ(status, c.status);
        if (c.status == -1) {
            EXPECT_EQ(YorN_Switch, c.yorn);
        } else {
            EXPECT_EQ(printed_numbers().front(), 3510u);
        }
    }
    net_test_setup();
    net_set_line({"user", "/"});
    EXPECT_STREQ(SwitchList[0], "/");
    net_set_line({"user", "/YES"});
    EXPECT_EQ(SwitchList[0], nullptr);
    // The second argument is the opposite of the switch, 0 with /YES and 1 with /NO, so handing it
    // back unchanged would fail both checks.
    EXPECT_EQ(YorN(4350, 0), -1);
    net_set_line({"user", "/NO"});
    EXPECT_EQ(YorN(4350, 1), 0);
    EXPECT_TRUE(printed.empty()); // no question asked
}

TEST(NetFront, WordsAndSwitchesOfAnyNumber) {
    net_test_setup();
    std::vector<std::string> line = {"user"};
    for (int i = 0; i < 70; ++i)
        line.push_back("/S" + std::to_string(i));
    for (int i = 0; i < 100; ++i)
        line.push_back("w" + std::to_string(i));
    net_set_line(line);
    int n = 0;
    while (SwitchList[n])
        ++n;
    // Of the 70 switches the list keeps the first 64, /S0 to /S63, with its null end behind them.
    // The words meet no such limit here: "user" and w0 to w99 make 101.
    EXPECT_EQ(n, 64);
    EXPECT_STREQ(SwitchList[63], "/S63");
    // Positions count over the whole line: "user" is 0, so the first switch is 1, and w0, after 70
    // switches, is 71.
    EXPECT_EQ(SwitchPos[0], 1);
    int w = 0;
    while (ArgList[w])
        ++w;
    EXPECT_EQ(w, 101);
    EXPECT_STREQ(ArgList[100], "w99");
    EXPECT_EQ(ArgPos[1], 71);
}

TEST(NetFront, FixServerName) {
    // A single leading backslash is doubled for the server commands, whatever their letter case,
    // and left alone for share. The last row has 34 digits and is cut to 29, which with the two
    // backslashes makes 31 characters.
    struct Case {
        const char *cmd, *arg, *want;
    } cases[] = {
        {"view", "\\server", "\\\\server"},
        {"VIEW", "\\server", "\\\\server"},
        {"admin", "\\s", "\\\\s"},
        {"password", "\\s", "\\\\s"},
        {"print", "\\s", "\\\\s"},
        {"session", "\\s", "\\\\s"},
        {"sessions", "\\s", "\\\\s"},
        {"sess", "\\s", "\\\\s"},
        {"time", "\\s", "\\\\s"},
        {"who", "\\s", "\\\\s"},
        {"share", "\\x", "\\x"},
        {"view", "\\\\server", "\\\\server"},
        {"view", "server", "server"},
        {"view", "\\0123456789012345678901234567890123", "\\\\01234567890123456789012345678"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.arg);
        std::string a0 = "net", a1 = c.cmd, a2 = c.arg;
        char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        OZKFixSrvName(3, argv, 2);
        EXPECT_STREQ(argv[2], c.want);
    }
}

struct Seen {
    int action;
    std::string server, word1;
};
std::vector<Seen> actions;
// Makes the first action of a run end in error 50. It outlives a test and net_test_setup does not
// know it, so a test that sets it has to clear it for those that follow.
bool fail_first;

void record(int number, char **slots) {
    actions.push_back(
        {number, Curr_server, ArgList && ArgList[1] ? std::string(ArgList[1]) : std::string()});
    (void)slots;
    // run_main empties the list, so size 1 after the push means the first action of this run; the
    // retry gets past this line and succeeds.
    if (fail_first && actions.size() == 1)
        ErrorExit(50);
    throw NetExit{0};
}

int run_main(std::vector<std::string> words, std::vector<std::string> *after = nullptr) {
    words.insert(words.begin(), "net");
    // argv points into the strings of words, so words may not grow or be reassigned from here
    // until net_main is done.
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    actions.clear();
    xxaction_hook = record;
    int status = 0;
    err_of([&] { net_main((int)words.size(), argv.data()); }, &status);
    // The strings keep their lengths, so bytes that net_main overwrote with zeros show up as NUL
    // characters in the copy.
    if (after)
        *after = std::vector<std::string>(words.begin(), words.end());
    return status;
}

TEST(NetFront, RemoteAdministrationRunsLocallyThenRetries) {
    net_test_setup();
    fail_first = false;
    EXPECT_EQ(run_main({"admin", "\\\\srv", "/command", "net", "user"}), 0);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, 175);
    EXPECT_EQ(actions[0].server, "\\\\srv");
    // The inner command fails: the whole line runs again as the admin subcommand, printing
    // nothing of the first failure.
    net_test_setup();
    fail_first = true;
    EXPECT_EQ(run_main({"admin", "\\\\srv", "/command", "net", "user"}), 0);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].action, 19);
    EXPECT_EQ(actions[1].word1, "\\\\srv");
    EXPECT_TRUE(printed.empty());
    // A syntax error of the inner command resumes the front end too, printing nothing.
    net_test_setup();
    fail_first = false;
    // The /x stops the inner command before it reaches an action, so the one action seen is the
    // retry, 19.
    EXPECT_EQ(run_main({"admin", "\\\\srv", "/c", "net", "user", "/x"}), 0);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, 19);
    EXPECT_TRUE(printed.empty());
    fail_first = true;
    // Each fix-up keeps its own text: the retry still goes to \\server.
    net_test_setup();
    // Both \server and \other gain a backslash. With one shared buffer for the results, fixing
    // \other would overwrite \\server, and the retry would go to the wrong computer.
    EXPECT_EQ(run_main({"admin", "\\server", "/c", "net", "view", "\\other"}), 0);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].action, 186);
    EXPECT_EQ(actions[0].server, "\\\\server");
    EXPECT_EQ(actions[1].action, 19);
    EXPECT_EQ(actions[1].word1, "\\\\server");
    fail_first = false;
}

TEST(NetFront, ServerNamesThatDoNotFitAreRefused) {
    net_test_setup();
    EXPECT_EQ(run_main({"admin", "\\\\ABCDEFGHIJKLMNOP", "/c", "net", "user"}), 2);
    EXPECT_EQ(printed_numbers().front(), 2351u);
    EXPECT_EQ(net_set_server("\\\\ABCDEFGHIJKLMNO"), 0u);
    EXPECT_STREQ(active_server, "\\\\ABCDEFGHIJKLMNO");
}

TEST(NetFront, ArgumentsAreWipedFromTheOriginalVector) {
    net_test_setup();
    std::vector<std::string> after;
    EXPECT_EQ(run_main({"user", "bob", "secret"}, &after), 0);
    EXPECT_EQ(actions[0].action, 183);
    EXPECT_EQ(after[0], "net");
    // The program name survives, but bob must have become three NULs and secret six. A word with
    // another byte left in it fails.
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i].find_first_not_of('\0'), std::string::npos) << i;
}

TEST(NetFront, ErrorOutput) {
    net_test_setup();
    int status = 0;
    std::string err = err_of([] { ErrorExit(5); }, &status);
    EXPECT_EQ(status, 2);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].msg, 6455u);
    EXPECT_EQ(printed[0].ins, std::vector<std::string>{"5"});
    EXPECT_EQ(printed[1].msg, 5u);
    EXPECT_EQ(printed[1].ins.size(), 9u);
    EXPECT_EQ(err, "System error 5 has occurred.\nAccess was refused.\n");
    // 1722 is reported as 53.
    net_test_setup();
    err_of([] { ErrorExit(1722); }, &status);
    EXPECT_EQ(printed[0].ins, std::vector<std::string>{"53"});
    // An error with a help text is followed by 3514; one without is not.
    net_test_setup();
    err = err_of([] { ErrorExitInsTxt(3506, "/X"); }, &status);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3506, 3514}));
    EXPECT_NE(err.find("NET HELPMSG 3506"), std::string::npos);
    net_test_setup();
    err_of([] { ErrorExit(3505); }, &status);
    EXPECT_EQ(printed_numbers(), std::vector<unsigned>{3505});
    // Insertions are cut to 240 characters; the caller's text stays whole.
    net_test_setup();
    std::string longtext(300, 'x');
    err = err_of([&] { ErrorExitInsTxt(3506, longtext.c_str()); }, &status);
    EXPECT_NE(err.find(std::string(240, 'x') + " is an"), std::string::npos);
    EXPECT_EQ(longtext.size(), 300u);
}

TEST(NetFront, ExitsAndResumptionPoints) {
    net_test_setup();
    int status = 0;
    err_of([] { EmptyExit(); }, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed_numbers(), std::vector<unsigned>{3683});
    err_of([] { NetcmdExit(1); }, &status);
    EXPECT_EQ(status, 1);
    testing::internal::CaptureStdout();
    status = net_status([] {
        char buf[16];
        ReadPass(buf, 15, 0, 0, 0, 0);
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASSERT:  asking for too long a password\n");
    EXPECT_EQ(status, 3);
    // While the flag is set, an exit throws NetResume to the waiting front end instead of ending
    // the command. FAIL is reached only if the call returns; an exception of another type escapes
    // the handler and fails the test as well.
    Admin_longjumpset = 1;
    try {
        OZKNetExit(2);
        FAIL();
    } catch (NetResume &r) {
        EXPECT_EQ(r.point, NET_ADMIN_ENV);
        EXPECT_EQ(r.value, 1);
    }
    // The flag is good for one resumption. Left set, it would make a later exit resume at a point
    // that has already been left.
    EXPECT_EQ(Admin_longjumpset, 0);
    Remshell_longjumpset = 1;
    try {
        OZKNetExit(2);
        FAIL();
    } catch (NetResume &r) {
        EXPECT_EQ(r.point, NET_REMSHELL_ENV);
    }
    Admin_longjumpset = 1;
    try {
        ErrorPrint(0, 0);
        FAIL();
    } catch (NetResume &r) {
        EXPECT_EQ(r.point, NET_ADMIN_ENV);
        EXPECT_EQ(r.value, 2);
    }
}

TEST(NetFront, MessageLists) {
    net_test_setup();
    MsgListEntry list[] = {{4344, nullptr}, {3500, nullptr}};
    unsigned longest = 0;
    ASSERT_EQ(GetMessageList(2, list, &longest), 0u);
    EXPECT_STREQ(list[0].msg_text, "Y");
    EXPECT_EQ(longest, strlen("The command completed successfully."));
    FreeMessageList(2, list);
    EXPECT_EQ(list[0].msg_text, nullptr);
}

// Every message number the net units name has a text in the library its range selects.
TEST(NetMessages, EveryNumberTheUnitsUseHasItsText) {
    net_test_setup();
    // The scan below sees only digits written straight into a call, so numbers that travel another
    // way are listed by hand. Repeats such as 53 and 1908 vanish in the set.
    std::set<unsigned> numbers = {
        // Numbers the units use through variables and returns.
        4340, 4341, 4344, 4345, 4381, 4382, 6405, 6406, 6407, 6408, 6409, 6410, 6411, 3514, 6439,
        2123, 2140, 2351, 2362, 2453, 1908, 2227, 2219, 2310, 3727, 53,
        // The system errors the Net API returns.
        2, 5, 8, 13, 50, 53, 59, 65, 67, 71, 86, 87, 111, 121, 122, 123, 124, 158, 183, 234, 259,
        1317, 1326, 1355, 1373, 1376, 1377, 1378, 1379, 1908};
    // Each call and the argument that holds the message number.
    const std::pair<const char *, int> calls[] = {
        {"ErrorExit(", 0},       {"ErrorExitIns(", 0}, {"ErrorExitInsTxt(", 0},
        {"ErrorPrint(", 0},      {"InfoPrint(", 0},    {"InfoPrintIns(", 0},
        {"InfoPrintInsTxt(", 0}, {"LUI_PrintMsg(", 0}, {"LUI_PrintMsgIns(", 2},
        {"LUI_GetMsg(", 2},      {"GetMsg(", 2},       {"PrintMsg(", 1}};
    DIR *d = opendir(NET_SOURCE_DIR);
    ASSERT_NE(d, nullptr);
    size_t found = 0;
    for (dirent *e; (e = readdir(d));) {
        std::string n = e->d_name;
        // Names shorter than four characters, "." and ".." among them, are sorted out first: for
        // them the subtraction would wrap round and substr would throw.
        if (n.size() < 4 || n.substr(n.size() - 4) != ".cpp")
            continue;
        std::ifstream f(std::string(NET_SOURCE_DIR) + "/" + n);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string text = ss.str();
        for (auto &[c, arg] : calls) {
            for (size_t at = text.find(c); at != std::string::npos; at = text.find(c, at + 1)) {
                // "PrintMsg(" also occurs inside "LUI_PrintMsg(", where the number is in another
                // place. The character before the match must therefore not belong to an
                // identifier.
                if (at > 0 && (isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_'))
                    continue;
                size_t p = at + strlen(c);
                // Steps over arg arguments, one at each ", ", so LUI_GetMsg(a, b, 3500) with arg 2
                // stops at 3500.
                for (int skip = 0; skip < arg && p != std::string::npos; ++skip) {
                    size_t comma = text.find(", ", p);
                    p = comma == std::string::npos ? comma : comma + 2;
                }
                if (p == std::string::npos)
                    continue;
                size_t q = p;
                while (q < text.size() && isdigit((unsigned char)text[q]))
                    ++q;
                // A number counts if it is the whole argument: 3500 before a comma or bracket is
                // taken, while a variable gives no digits. At the end of the text, text[q] is the
                // terminating NUL and fails the check.
                if (q > p && (text[q] == ',' || text[q] == ')')) {
                    numbers.insert((unsigned)std::stoul(text.substr(p, q - p)));
                    ++found;
                }
            }
        }
    }
    closedir(d);
    // Guards against a scan that found next to nothing, which would otherwise leave the test
    // passing on the hand-written list alone.
    EXPECT_GT(found, 40u);
    for (unsigned n : numbers) {
        if (n == 0)
            continue;
        const char *lib = n < 2100 ? "kernel32.dll" : n < 6000 ? "netmsg.dll" : "qvumsg.dll";
        char text[1024];
        uint32_t len = FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     lib, n, 0, text, sizeof text, nullptr);
        EXPECT_GT(len, 0u) << "message " << n << " in " << lib;
    }
}

} // namespace
