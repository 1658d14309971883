// Service start, stop, pause and continue against a scripted service: the start polling (wait
// hints, checkpoints, limits, the uninstall on failure), the prerequisite start, the stop and
// pause polling, the server's process waits and their shared budget, the failure explanations
// and the print destinations.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netsession.h"
#include "net/netsvc.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmsvc.h"

#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// One scripted service answer: the state, the code that carries hints or the reason for a failure,
// and the text that goes with the reason.
struct Status {
    uint16_t status;
    uint32_t code;
    const char *text = "";
};

// The scripted service: the install answer, then one status per interrogation (the last one
// repeats).
struct SvcScript {
    // An error here is returned instead of the installed status, which is the answer of a
    // successful install.
    unsigned install_err = 0;
    Status installed{3, 0};
    // Taken by any successful control call, not by interrogations alone. In the stop and pause
    // tests the first entry therefore answers the request itself and the polling starts at the
    // second.
    std::deque<Status> polls;
    std::map<unsigned, unsigned> control_err; // by opcode
    unsigned interrogate_err = 0;
    // A 0 in this queue lets that interrogation succeed. While the queue has entries
    // interrogate_err is not looked at; afterwards it applies to the interrogations that follow.
    std::deque<unsigned> interrogate_errs; // taken first, one per interrogation
    // The status last handed out, repeated when polls is empty. It starts as running, so a test
    // without polls sees the service in state 3.
    Status last{3, 0};
    std::string last_args;
    // Kept by service because starting one service may install another first, and last_args holds
    // only the latest install.
    std::map<std::string, std::string> args; // by service
    unsigned config_err = 0;
    unsigned session_err = 0;
    std::vector<std::string> services; // for the enumeration
    std::vector<std::string> dests;
    unsigned dest_err = 0;
    // The server's processes: how many tests of each answer "not running" before it runs.
    std::map<std::string, int> absent_tests;
    // Counts the tests for each program over the whole script. A test that runs several commands
    // clears it, or the next command would go on from the old count.
    std::map<std::string, int> tests;
    // Or: how many tests answer "running" before it is gone.
    std::map<std::string, int> present_tests;
    std::vector<std::string> shell;
    int shell_result = 0;
    // 0 is root; other values lead to the refusal 6124.
    unsigned uid = 0;
} svc;

// Builds the record in a zeroed local and copies it as bytes, so the caller's buffer may have any
// alignment.
void put(char *buf, const char *name, const Status &s) {
    service_info_2 r = {};
    strncpy(r.svci2_name, name, sizeof r.svci2_name - 1);
    r.svci2_status = s.status;
    r.svci2_code = s.code;
    // The text may fill its field completely, in which case no null follows it. strnlen keeps a
    // longer text from running over.
    memcpy(r.svci2_text, s.text, strnlen(s.text, sizeof r.svci2_text));
    memcpy(buf, &r, sizeof r);
}

unsigned f_install(const char *, const char *service, const char *args, char *status, unsigned) {
    fake.calls.push_back(std::string("install ") + service);
    svc.last_args.clear();
    // The arguments are null-terminated strings one after another, ended by an empty one. "/A:1"
    // and "/B" become "/A:1|/B|"; a null pointer or an empty list gives "".
    for (const char *p = args; p && *p; p += strlen(p) + 1)
        svc.last_args += std::string(p) + "|";
    svc.args[service] = svc.last_args;
    if (svc.install_err)
        return svc.install_err;
    put(status, service, svc.installed);
    return 0;
}

unsigned f_control(const char *, const char *service, unsigned opcode, unsigned, char *status,
                   unsigned) {
    fake.calls.push_back(std::string("control ") + service + " " + std::to_string(opcode));
    // Opcode 0 is the interrogation. An error returned from here leaves polls untouched, so a
    // queued 2184 comes in front of the next status without using it up.
    if (opcode == 0) {
        if (!svc.interrogate_errs.empty()) {
            unsigned e = svc.interrogate_errs.front();
            svc.interrogate_errs.pop_front();
            if (e)
                return e;
        } else if (svc.interrogate_err) {
            return svc.interrogate_err;
        }
    } else if (svc.control_err.count(opcode)) {
        return svc.control_err[opcode];
    }
    // The front entry becomes the current status, and once the queue is empty that status keeps
    // being reported. This is how one pending entry stands for a service that hangs.
    if (!svc.polls.empty()) {
        svc.last = svc.polls.front();
        svc.polls.pop_front();
    }
    put(status, service, svc.last);
    return 0;
}

unsigned f_svcenum(const char *, unsigned, char *buf, unsigned, uint16_t *read, uint16_t *total) {
    for (size_t i = 0; i < svc.services.size(); ++i) {
        service_info_0 r = {};
        strncpy(r.svci0_name, svc.services[i].c_str(), sizeof r.svci0_name - 1);
        memcpy(buf + i * sizeof r, &r, sizeof r);
    }
    *read = *total = (uint16_t)svc.services.size();
    return 0;
}

unsigned f_config(const char *component, char *, unsigned, uint16_t *, uint16_t *) {
    fake.calls.push_back(std::string("config ") + component);
    return svc.config_err;
}

unsigned f_sessions(const char *, unsigned level, char *, unsigned, uint16_t *read,
                    uint16_t *total) {
    fake.calls.push_back("NetSessionEnum " + std::to_string(level));
    *read = *total = 0;
    return svc.session_err;
}

unsigned f_destctl(const char *, const char *name, unsigned control) {
    fake.calls.push_back("dest " + std::string(name) + " " + std::to_string(control));
    return svc.dest_err;
}

unsigned f_destenum(const char *, unsigned, char *buf, unsigned, uint16_t *read, uint16_t *total) {
    for (size_t i = 0; i < svc.dests.size(); ++i) {
        // Entries lie 9 bytes apart: up to 8 characters and a null. PRINTER8 uses all 8.
        memset(buf + i * 9, 0, 9);
        memcpy(buf + i * 9, svc.dests[i].c_str(), std::min<size_t>(svc.dests[i].size(), 8));
    }
    *read = *total = (uint16_t)svc.dests.size();
    return 0;
}

int f_proc(const char *program) {
    // Counts this test before deciding, so n is 1 for the first one. A present count of 3 answers
    // running to tests 1 to 3 and gone from the fourth; an absent count of 2 answers no twice and
    // then yes. The present table wins when a program is in both, and a program in neither is
    // running.
    int &n = svc.tests[program];
    ++n;
    auto pt = svc.present_tests.find(program);
    if (pt != svc.present_tests.end())
        return n <= pt->second;
    auto it = svc.absent_tests.find(program);
    return it == svc.absent_tests.end() || n > it->second;
}

int f_shell(const char *command) {
    svc.shell.push_back(command);
    return svc.shell_result;
}

unsigned f_uid() {
    return svc.uid;
}

// Replaces the process test, the shell and the user id, so the server tests run no script and do
// not depend on who runs them.
NetSvcHooks fake_hooks = {f_proc, f_shell, f_uid};

// The sessions of this server: the command's own alone.
uint32_t f_own_session(const char *, const char *, uint32_t, void **buf, uint32_t, uint32_t *read,
                       uint32_t *total, uint32_t *) {
    static char name[] = "SRV";
    static session_info_1_32 own = {name, name, 0, 0, 0, 0};
    *buf = &own;
    *read = *total = 1;
    return 0;
}

class NetSvc : public testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        // The script and the module's own state are both put back before a test, so that an
        // earlier start or stop does not influence the next one.
        svc = SvcScript();
        net_svc_reset();
        net_api->NetServiceInstall = f_install;
        net_api->NetServiceControl = f_control;
        net_api->NetServiceEnum = f_svcenum;
        net_api->NetConfigGetAll = f_config;
        net_api->NetSessionEnum = f_sessions;
        net_api->DosPrintDestControl = f_destctl;
        net_api->DosPrintDestEnum = f_destenum;
        net_svc = &fake_hooks;
        net_api->NetSessionEnum32 = f_own_session;
        // A service list without NETLOGON, which gives the shorter extra wait in the server start.
        // ServerStartWaitsShareOneBudget replaces it row by row.
        Ini_kadd(INI_SRVSERVICES, "alerter");
        net_set_line({"start", "x"});
    }
    // Runs fn; the status and what it printed on standard output so far.
    int run(const std::function<void()> &fn) { return net_status(fn); }
    // Compares the whole recorded text, so the opcode is part of the match: "control TESTSVC 0"
    // counts polls, "control TESTSVC 3" uninstalls.
    unsigned count_calls(const std::string &call) {
        unsigned n = 0;
        for (auto &c : fake.calls)
            n += c == call;
        return n;
    }
};

// The messages sent to one descriptor, which lets a test look at standard error apart from the
// progress lines on standard output.
std::vector<unsigned> on_fd(int fd) {
    std::vector<unsigned> n;
    for (auto &p : printed)
        if (p.fd == fd)
            n.push_back(p.msg);
    return n;
}

// Packs a pending code: the checkpoint in the low byte, the wait hint in tenths of a second above
// it, and the flag that says a hint is there. hint(20, 1) is the flag with 0x1401. Nothing is
// masked, so the checkpoint has to stay below 256.
constexpr uint32_t hint(unsigned tenths, unsigned checkpoint) {
    return SVC_HINT_PRESENT | (tenths << 8) | checkpoint;
}

TEST_F(NetSvc, StartPollsUntilTheServiceRuns) {
    // Pending with hints and advancing checkpoints, then running.
    svc.installed = {1, hint(20, 1)};
    svc.polls = {{1, hint(20, 1)}, {1, hint(5, 2)}, {1, 3}, {3, 0}};
    EXPECT_EQ(run([] { start_service("TESTSVC", 0); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3522, 3524}));
    // Hints of 20 and 5 tenths wait 3 and 1 seconds; without a hint 3 seconds.
    EXPECT_EQ(sleeps, 3u + 3 + 1 + 3);
    EXPECT_EQ(count_calls("control TESTSVC 0"), 4u);
    // Opcode 3 uninstalls, which must not happen to a service that came up.
    EXPECT_EQ(count_calls("control TESTSVC 3"), 0u);
}

TEST_F(NetSvc, StartGivesUpAndUninstalls) {
    // The high word of a code is the message that explains the failure: 0x0BF1 is 3057, the last
    // message expected below. After the hint is dropped the number of further polls follows from
    // the last hint: 3 * 50 / 25 = 6 and 3 * 75 / 25 = 9. They come on top of the 4 and 2 polls
    // the script lists.
    const struct {
        const char *what;
        std::deque<Status> polls;
        unsigned polls_made;
    } cases[] = {
        // Unchanged checkpoint without a hint: 6 polls of 3 seconds.
        {"no hint", {{1, 0x0BF10000 | 4}}, 6},
        // A hint above 25 tenths keeps the polling going; once dropped, 3*h/25 polls.
        {"hint 50 dropped",
         {{1, hint(50, 1)}, {1, hint(50, 1)}, {1, hint(50, 1)}, {1, 0x0BF10001}},
         4 + 6},
        {"hint 75 dropped", {{1, hint(75, 1)}, {1, 0x0BF10001}}, 2 + 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        printed.clear();
        svc.polls = c.polls;
        svc.installed = c.polls.front();
        svc.last = {3, 0};
        EXPECT_EQ(run([] { start_service("TESTSVC", 0); }), 2);
        EXPECT_EQ(count_calls("control TESTSVC 0"), c.polls_made);
        // Giving up includes exactly one uninstall, so a half-started service is not left behind.
        EXPECT_EQ(count_calls("control TESTSVC 3"), 1u);
        EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3522, 3523, 3057}));
    }
    // The explanation: the code of the last status, the modifier of the first.
    printed.clear();
    // The first status names reason 3054 with modifier 3500, the later ones 3055 with 3504. The
    // result mixes the two: message 3055 comes from the latest status, and its insert is the text
    // of 3500 from the first.
    svc.installed = {1, (3054u << 16) | 3500};
    svc.polls = {{1, (3055u << 16) | 3504}};
    EXPECT_EQ(run([] { start_service("TESTSVC", 0); }), 2);
    ASSERT_EQ(printed_numbers(), (std::vector<unsigned>{3522, 3523, 3055}));
    EXPECT_EQ(printed[1].ins[0], "TESTSVC");
    EXPECT_EQ(printed[2].ins[0], "The command completed successfully.");
}

TEST_F(NetSvc, StartFailures) {
    // Install state 0 at once: 3523 and the code's lines, no polling.
    svc.installed = {0, (3057u << 16)};
    EXPECT_EQ(run([] { start_service("TESTSVC", 0); }), 2);
    EXPECT_EQ(on_fd(2), (std::vector<unsigned>{3523, 3057}));
    // An install that already reports state 0 has failed, so there is nothing to wait for.
    EXPECT_EQ(count_calls("control TESTSVC 0"), 0u);
    // Already started, not on the user's behalf.
    printed.clear();
    // The install refuses with 2182. start_service reports it as an error here, whereas the
    // autostart path goes on with the service it finds.
    svc.install_err = 2182;
    EXPECT_EQ(run([] { start_service("TESTSVC", 0); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2182u);
}

TEST_F(NetSvc, StartArgumentsAndTheIgnoredService) {
    // The switches reach the service in the order typed, without the command word and the service
    // name.
    net_set_line({"start", "testsvc", "/A:1", "/B"});
    EXPECT_EQ(run([] { start_other("TESTSVC", nullptr); }), -1);
    EXPECT_EQ(svc.last_args, "/A:1|/B|");
    // A prerequisite server start carries the service asked for.
    net_set_line({"start", "netlogon"});
    // The first interrogation reports the server as not started, and the preset yes answers the
    // question whether to start it. Later interrogations find the queue empty and see state 3.
    svc.interrogate_errs = {2184};
    YorN_Switch = 1;
    EXPECT_EQ(run([] { start_other("NETLOGON", nullptr); }), -1);
    // The argument begins with a space, which is part of what the server start receives. NETLOGON
    // itself gets no arguments.
    EXPECT_EQ(svc.args["SERVER"], " /IGNSVC:NETLOGON|");
    EXPECT_EQ(svc.args["NETLOGON"], "");
    // The server is installed once, as a prerequisite, not again when NETLOGON is started.
    EXPECT_EQ(count_calls("install SERVER"), 1u);
}

TEST_F(NetSvc, ReplicatorPasswordIsUpperCased) {
    // The password reaches the service in uppercase whatever case was typed. A switch without a
    // value ends with 3505.
    net_set_line({"start", "replicator", "/PASSWORD:secret"});
    EXPECT_EQ(run([] { start_other("REPLICATOR", nullptr); }), -1);
    EXPECT_EQ(svc.last_args, "/PASSWORD:SECRET|");
    net_set_line({"start", "replicator", "/PASSWORD"});
    EXPECT_EQ(run([] { start_other("REPLICATOR", nullptr); }), 2);
    EXPECT_EQ(printed_numbers().back(), 3505u);
}

TEST_F(NetSvc, Autostart) {
    // No server section: 2106.
    svc.config_err = 2146;
    EXPECT_EQ(run([] { start_autostart("SERVER"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2106}));
    svc.config_err = 0;

    // Not started: asks 5287; no ends with status 2, yes starts it.
    printed.clear();
    svc.interrogate_errs = {2184};
    // 2 presets the answer no and 1 the answer yes, so the question is printed but nothing is read
    // from the user.
    YorN_Switch = 2;
    EXPECT_EQ(run([] { start_autostart("SERVER"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3521}));
    EXPECT_EQ(count_calls("install SERVER"), 0u);
    printed.clear();
    svc.interrogate_errs = {2184};
    YorN_Switch = 1;
    // The return value tells the caller what was found: 2 when this call had to start the service,
    // 1 when it was already installed.
    int r = 0;
    EXPECT_EQ(run([&] { r = start_autostart("SERVER"); }), -1);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3521, 3524}));

    // Pending: no question. Installed: 1. Uninstall pending: 3533.
    printed.clear();
    fake.calls.clear();
    // Neither answer is preset. The pending service is installed without 3521 being asked, and the
    // result is 2 as after a yes.
    YorN_Switch = 0;
    svc.polls = {{1, 0}};
    svc.installed = {3, 0};
    EXPECT_EQ(run([&] { r = start_autostart("SERVER"); }), -1);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(count_calls("install SERVER"), 1u);
    svc.polls = {{3, 0}};
    EXPECT_EQ(run([&] { r = start_autostart("SERVER"); }), -1);
    EXPECT_EQ(r, 1);
    printed.clear();
    // A service on its way out cannot be started, so the command ends instead of waiting for it.
    svc.polls = {{2, 0}};
    EXPECT_EQ(run([&] { r = start_autostart("SERVER"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3533}));
    // Another interrogation error ends the command with it.
    printed.clear();
    // Only 2184 means not started. Another error, here 53, must not be taken as a reason to ask
    // and start.
    svc.interrogate_errs = {53};
    EXPECT_EQ(run([&] { r = start_autostart("SERVER"); }), 2);
    EXPECT_EQ(printed_numbers().front(), 6455u);
}

TEST_F(NetSvc, AutostartFindsItAlreadyStartedAndContinues) {
    // Started by someone else in between: 2182, then the status goes on with 3544.
    svc.install_err = 2182;
    // The first 2184 leads to the question and the second follows the refused install. The 0 then
    // lets the pending status through, and with the queue empty the next interrogation reports
    // running.
    svc.interrogate_errs = {2184, 2184, 0};
    svc.polls = {{1, 0}, {3, 0}};
    YorN_Switch = 1;
    EXPECT_EQ(run([] { start_autostart("ALERTER"); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3521, 3544, 3524}));
    // The second 2184 waited 5 seconds before the next interrogation.
    EXPECT_EQ(sleeps, 5u + 3);
    // Found installed: nothing more.
    printed.clear();
    // install_err is still 2182, so the install is refused again. This time the next status is
    // already running, and neither 3544 nor 3524 is printed.
    svc.interrogate_errs = {2184};
    svc.polls = {{3, 0}};
    EXPECT_EQ(run([] { start_autostart("ALERTER"); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3521}));
}

TEST_F(NetSvc, ExplanationsOfAFailedService) {
    // How a code, its modifier and its text turn into messages. 3051 to 3053, 3058, 3059, 3062 and
    // 3063 insert the text. 3054 and 3055 insert the message the modifier names, or an empty
    // string when it has none, as with 5999. 3056 prints the modifier's message as a second one.
    // 3064 prefers the text and falls back to a fixed question. Code 0 gives 3534, and an unknown
    // code such as 3999 prints nothing.
    const struct {
        unsigned code, modifier;
        const char *text;
        std::vector<unsigned> msgs;
        std::vector<std::string> ins0;
    } cases[] = {
        {0, 0, "", {3534}, {}},
        {3051, 0, "bad", {3051}, {"bad"}},
        {3052, 0, "bad", {3052}, {"bad"}},
        {3053, 0, "bad", {3053}, {"bad"}},
        {3058, 0, "bad", {3058}, {"bad"}},
        {3059, 0, "bad", {3059}, {"bad"}},
        {3062, 0, "bad", {3062}, {"bad"}},
        {3063, 0, "bad", {3063}, {"bad"}},
        {3054, 3500, "", {3054}, {"The command completed successfully."}},
        {3055, 5999, "", {3055}, {""}},
        {3056, 0, "", {3056}, {}},
        {3056, 3500, "", {3056, 3500}, {}},
        {3057, 9, "", {3057}, {}},
        {3060, 9, "", {3060}, {}},
        {3061, 9, "", {3061}, {}},
        {3064, 3500, "why", {3064}, {"why"}},
        {3064, 3500, "", {3064}, {"Do you want to continue this operation? %1: "}},
        {3999, 0, "", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        printed.clear();
        Print_UIC_Error(c.code, c.modifier, c.text);
        EXPECT_EQ(printed_numbers(), c.msgs);
        if (!c.ins0.empty()) {
            ASSERT_FALSE(printed.empty());
            // ASSERT rather than EXPECT, because the next line reads the first element and would
            // run past an empty vector.
            ASSERT_FALSE(printed[0].ins.empty());
            EXPECT_EQ(printed[0].ins[0], c.ins0[0]);
        }
        // Explanations of a failure belong on standard error, none on standard output.
        for (auto &p : printed)
            EXPECT_EQ(p.fd, 2);
    }
    printed.clear();
    // With a text given, 3064 has two inserts: the text first, then the message that the modifier
    // names.
    Print_UIC_Error(3064, 3500, "why");
    ASSERT_EQ(printed[0].ins.size(), 2u);
    EXPECT_EQ(printed[0].ins[1], "The command completed successfully.");
}

TEST_F(NetSvc, StopPolling) {
    // Uninstall pending, then gone.
    svc.polls = {{2, 0}, {2, 0}, {0, 0}};
    EXPECT_EQ(run([] { stop_service("TESTSVC"); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3527, 3529}));
    EXPECT_EQ(sleeps, 6u);
    // Reported as not started: stopped.
    printed.clear();
    svc.polls = {{2, 0}};
    // The stop request is control 3 and takes no entry from this queue, so 2184 meets the first
    // interrogation and counts as success: the service is gone.
    svc.interrogate_errs = {2184};
    EXPECT_EQ(run([] { stop_service("TESTSVC"); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3527, 3529}));
    // Still there after 6 polls: 3528 and the code's status, or 3534 without one.
    printed.clear();
    // One entry repeats for as long as it is asked for, so the service stays in state 2 until the
    // polls run out. The high word of its code selects the explanation 3058.
    svc.polls = {{2, 3058u << 16}};
    EXPECT_EQ(run([] { stop_service("TESTSVC"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3527, 3528, 3058}));
    printed.clear();
    fake.calls.clear();
    // The code 7 has nothing in its high word, so it names no message and 3534 is printed instead.
    svc.polls = {{2, 7}};
    EXPECT_EQ(run([] { stop_service("TESTSVC"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3527, 3528, 3534}));
    EXPECT_EQ(count_calls("control TESTSVC 0"), 6u);
    // Not started at all.
    printed.clear();
    // The stop request itself is refused, so the error is printed alone, without the 3527 that
    // opens a stop.
    svc.control_err[3] = 2184;
    EXPECT_EQ(run([] { stop_service("TESTSVC"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2184}));
}

TEST_F(NetSvc, PauseAndContinue) {
    // The request is answered with a pending state and the first interrogation with the final one.
    // State 3 stays set throughout; the pause flags are added to it.
    svc.polls = {{3 | SVC_PAUSE_PENDING, 0}, {3 | SVC_PAUSED, 0}};
    EXPECT_EQ(run([] { paus_other("TESTSVC"); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3541, 3537}));
    printed.clear();
    svc.polls = {{3 | SVC_CONTINUE_PENDING, 0}, {3, 0}};
    EXPECT_EQ(run([] { cont_other("TESTSVC"); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3540, 3536}));
    // Not complete after 6 polls.
    printed.clear();
    fake.calls.clear();
    svc.polls = {{3 | SVC_PAUSE_PENDING, 0}};
    EXPECT_EQ(run([] { paus_other("TESTSVC"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3541, 3539}));
    EXPECT_EQ(count_calls("control TESTSVC 0"), 6u);
    printed.clear();
    // The pending flag is gone but the service is paused again, so the continue has failed: 3538
    // instead of 3536.
    svc.polls = {{3 | SVC_CONTINUE_PENDING, 0}, {3 | SVC_PAUSED, 0}};
    EXPECT_EQ(run([] { cont_other("TESTSVC"); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3540, 3538}));
    // The server: the session-right probe first.
    printed.clear();
    fake.calls.clear();
    svc.session_err = 5;
    // The name is given in lowercase and is still taken for the server. The refused probe must end
    // the command before a control call is sent, so the probe is the only recorded call.
    EXPECT_EQ(run([] { paus_other("server"); }), 2);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"NetSessionEnum 1"}));
    svc.session_err = 0;
    svc.polls = {{3 | SVC_PAUSED, 0}};
    EXPECT_EQ(run([] { paus_other("SERVER"); }), -1);
    EXPECT_EQ(printed_numbers().back(), 3537u);
}

TEST_F(NetSvc, ServerStartWaitsShareOneBudget) {
    // A round waits 4 seconds. Up to 30 rounds are shared by the three programs, and then come 3
    // extra rounds, or 8 when NETLOGON is in the service list, in whatever case it is written
    // there. A start at once takes 4 * (1 + 3) = 16 seconds. With 28 rounds spent on ozk.ctrl, one
    // each for the other two just fits; five each does not, and 6126 follows after the same 132
    // seconds.
    const struct {
        const char *what;
        int ctrl_absent, srv_absent, dmn_absent;
        const char *srvservices;
        unsigned sleeps;
        int status;
        unsigned last_msg;
    } cases[] = {
        {"at once, extra 3", 1, 0, 0, "alerter", 4 * (1 + 3), -1, 3524},
        {"netlogon, extra 8", 1, 0, 0, "alerter,NetLogon,browser", 4 * (1 + 8), -1, 3524},
        // ozk.ctrl after 28 rounds leaves two rounds for the other two.
        {"late control", 28, 5, 5, "alerter", 4 * (30 + 3), 2, 6126},
        {"late control, dmn in time", 28, 1, 1, "alerter", 4 * (30 + 3), -1, 3524},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        printed.clear();
        // Both counters run on between commands, so they start again for each row: sleeps for the
        // total below, tests so that the first test is the one before the script.
        sleeps = 0;
        svc.tests.clear();
        svc.shell.clear();
        // The first test (ozk.ctrl running?) answers no before the script runs.
        svc.absent_tests = {
            {"ozk.ctrl", c.ctrl_absent + 1}, {"ozk.srv", c.srv_absent}, {"ozk.dmn", c.dmn_absent}};
        Ini_kadd(INI_SRVSERVICES, c.srvservices);
        EXPECT_EQ(run([] { start_other("SERVER", nullptr); }), c.status);
        EXPECT_EQ(sleeps, c.sleeps);
        // The script runs once, however long the waits are.
        EXPECT_EQ(svc.shell, (std::vector<std::string>{KZ_SRV_START}));
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.front().msg, 3522u);
        EXPECT_EQ(printed.back().msg, c.last_msg);
    }
}

TEST_F(NetSvc, ServerStartRefusals) {
    // Running: 2182 without the script.
    EXPECT_EQ(run([] { start_other("SERVER", nullptr); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2182u);
    // Not root: 6124.
    printed.clear();
    // 100 is more tests than this part makes, so the server is not running in any of them.
    svc.absent_tests = {{"ozk.ctrl", 100}};
    svc.uid = 1000;
    EXPECT_EQ(run([] { start_other("SERVER", nullptr); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6124}));
    // Another target: handed to the remote administration path.
    printed.clear();
    // The user id is still 1000, yet 6124 does not appear: another target is recognised before the
    // user is looked at.
    strcpy(Curr_server, "\\\\OTHER");
    EXPECT_EQ(run([] { start_other("SERVER", nullptr); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455}));
    EXPECT_TRUE(svc.shell.empty());
    // The script fails: 2184.
    strcpy(Curr_server, "\\\\SRV");
    printed.clear();
    svc.uid = 0;
    // Counting starts again, so ozk.ctrl is absent in the test before the script and the start
    // gets as far as the shell.
    svc.tests.clear();
    svc.shell_result = 1;
    EXPECT_EQ(run([] { start_other("SERVER", nullptr); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2184}));
}

TEST_F(NetSvc, ServerStop) {
    // Not running: 2114; not root: 6124.
    svc.absent_tests = {{"ozk.ctrl", 100}};
    EXPECT_EQ(run([] { stop_server(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2114}));
    printed.clear();
    svc.absent_tests.clear();
    svc.uid = 1000;
    EXPECT_EQ(run([] { stop_server(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6124}));
    svc.uid = 0;

    // A running NETLOGON is stopped first; then the script, and ozk.ctrl goes away.
    printed.clear();
    svc.tests.clear();
    // The first test is made before the script and finds the server running. Tests 2 and 3 after
    // the script still find it, and test 4 does not, which makes two waits of 4 seconds.
    svc.present_tests = {{"ozk.ctrl", 3}};
    // The entries answer in turn the query for NETLOGON, the stop request to it and the poll 3
    // seconds later.
    svc.polls = {{3, 0}, {2, 0}, {0, 0}};
    EXPECT_EQ(run([] { stop_server(); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3527, 3529, 3527, 3529}));
    EXPECT_EQ(printed[2].ins[0], "SERVER");
    EXPECT_EQ(svc.shell, (std::vector<std::string>{KZ_SRV_STOP}));
    // 3 for NETLOGON, 8 for the two waits and 12 for the three extra rounds, 23 in total.
    EXPECT_EQ(sleeps, 3u + 2 * 4 + 3 * 4);

    // Still running after 30 tests (29 waits) and the extra time: 2186.
    printed.clear();
    svc.tests.clear();
    sleeps = 0;
    // Large enough for the server not to go away during the test.
    svc.present_tests = {{"ozk.ctrl", 1000}};
    svc.polls = {{0, 0}};
    // NETLOGON is reported as not started, so its stop is skipped and the waits below belong to
    // the server alone.
    svc.interrogate_errs = {2184};
    EXPECT_EQ(run([] { stop_server(); }), 2);
    EXPECT_EQ(printed_numbers().back(), 2186u);
    EXPECT_EQ(sleeps, 29u * 4 + 3 * 4);
    // One test before the script, 30 while waiting and a last one after the extra time, which
    // decides between success and 2186.
    EXPECT_EQ(svc.tests["ozk.ctrl"], 1 + 30 + 1);

    // A NETLOGON query that cannot reach the server: 2114.
    printed.clear();
    svc.tests.clear();
    // Unlike 2184, which only says that NETLOGON is not started, this error ends the stop.
    svc.interrogate_errs = {53};
    EXPECT_EQ(run([] { stop_server(); }), 2);
    EXPECT_EQ(printed_numbers().back(), 2114u);
}

TEST_F(NetSvc, StartDisplayListsInColumns) {
    // Three names fit on a line in columns of 25 characters; the fourth starts a new line. The
    // order is that of the enumeration.
    svc.services = {"SERVER", "NETLOGON", "ALERTER", "TESTSVC"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(run([] { start_display(); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3520, 3500}));
    std::string o = testing::internal::GetCapturedStdout();
    EXPECT_NE(o.find("SERVER                   NETLOGON                 ALERTER                  \n"
                     "TESTSVC                  \n"),
              std::string::npos)
        << o;
}

TEST_F(NetSvc, PrintDestinations) {
    // The name of the destination follows the equals sign, as the insert LPT1 shows.
    char word[] = "PRINT=LPT1";
    EXPECT_EQ(run([&] { paus_print(word); }), -1);
    EXPECT_EQ(run([&] { cont_print(word); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3543, 3542}));
    EXPECT_EQ(printed[0].ins[0], "LPT1");
    svc.dests = {"LPT1", "PRINTER8"};
    fake.calls.clear();
    printed.clear();
    EXPECT_EQ(run([] { cont_all_print(); }), -1);
    // Control 2 continues a destination. The request goes to the enumerated destinations one by
    // one, in their order, and a single 3500 closes the command.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"dest LPT1 2", "dest PRINTER8 2"}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3500}));
    // With a refused request the error is the only message, without the closing 3500.
    svc.dest_err = 2152;
    printed.clear();
    EXPECT_EQ(run([] { paus_all_print(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2152}));
}

// A plain TEST without the fixture: it calls ozk_proc_exists directly, against the processes that
// are really running.
TEST(NetSvcProc, ProcessTestsFindOnlyTheInstalledPrograms) {
    // No lock file and no such program under this root.
    setenv("OZK_ROOT", "/nonexistent/ozkroot", 1);
    EXPECT_FALSE(ozk_proc_exists("ozk.ctrl"));
    EXPECT_FALSE(ozk_proc_exists("ozk.srv"));
    // This test program runs under a name of its own, but not from $OZK_ROOT/bin.
    EXPECT_FALSE(ozk_proc_exists("netsvc_test"));
}

TEST(NetSvcProc, AnInstalledLinkFindsTheProgramItNames) {
    // An installation whose bin/netsvc_test links to this test program.
    char dir[] = "/tmp/netsvcXXXXXX";
    // mkdtemp replaces the six X characters in place, so dir has to be a writable array and holds
    // the real name afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string bin = std::string(dir) + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    char self[PATH_MAX];
    // readlink adds no null. One byte is held back so that the terminator written below fits even
    // when the path fills the buffer.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string link = bin + "/netsvc_test";
    ASSERT_EQ(symlink(self, link.c_str()), 0);
    setenv("OZK_ROOT", dir, 1);
    // The link resolves to the program this very process runs, so the test finds itself. The
    // previous test used the same name and found nothing, because its root held no such file.
    EXPECT_TRUE(ozk_proc_exists("netsvc_test"));
    EXPECT_FALSE(ozk_proc_exists("ozk.srv"));
    // rmdir removes only empty directories, so the order is the link, bin, and then the root.
    unlink(link.c_str());
    rmdir(bin.c_str());
    rmdir(dir);
}

} // namespace
