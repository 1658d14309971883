// net trust and net computer against scripted trust and machine-account calls: the two trust
// lists, the answers of each add and removal, the computer list with the roles and the
// machine-account answers.
#include "netfake.h"

#include "net/handlers.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"
#include "netstub/netapi32.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

// Drives the trust and computer handlers through fake net_api entries that share one global
// record, sc. Each test scripts the lists and the answer there, and NetTrust::run sets the command
// line, validates the switches, runs the handler and collects its status, messages and standard
// output. The add, delete and user enumeration fakes log their arguments in calls, while the two
// trust list fakes only hand out names. SetUp replaces sc before each test, which also frees the
// strings and pointer arrays that earlier replies pointed to.
struct Script {
    std::vector<std::string> trusted, permitted;
    uint32_t trusted_err = 0, permitted_err = 0;
    uint32_t answer = 0; // of the add and delete calls
    std::vector<std::string> calls;
    std::list<std::string> strings;
    std::vector<char *> ptrs[2];
    std::vector<USER_INFO_1> machines;
    // The strings sit in a std::list because its elements do not move when more are added. In a
    // vector, growth could move a short string and leave the pointers handed out earlier dangling.
    char *dup(const std::string &s) {
        strings.push_back(s);
        return strings.back().data();
    }
} sc;

// Serves both trust lists: which is 0 for trusted and 1 for permitted. The names are delivered
// whatever the error is, so a test can script a reply that carries both data and 234 or 259.
uint32_t list(int which, void **buf, uint32_t *read, uint32_t *total) {
    auto &names = which ? sc.permitted : sc.trusted;
    // Each list has its own pointer array, so building the permitted reply leaves a trusted reply
    // still in use untouched.
    sc.ptrs[which].clear();
    for (auto &n : names)
        sc.ptrs[which].push_back(sc.dup(n));
    *buf = sc.ptrs[which].data();
    *read = *total = (uint32_t)names.size();
    return which ? sc.permitted_err : sc.trusted_err;
}

uint32_t f_trusted(const char *, uint32_t, void **buf, uint32_t, uint32_t *read, uint32_t *total) {
    return list(0, buf, read, total);
}

uint32_t f_permitted(const char *, uint32_t, void **buf, uint32_t, uint32_t *read,
                     uint32_t *total) {
    return list(1, buf, read, total);
}

uint32_t f_add_trusted(const char *server, const char *domain, const char *pw) {
    sc.calls.push_back("AddTrusted " + std::string(server) + " " + domain + " [" + pw + "]");
    return sc.answer;
}

uint32_t f_add_permitted(const char *server, const char *domain, const char *pw) {
    sc.calls.push_back("AddPermitted " + std::string(server) + " " + domain + " [" + pw + "]");
    return sc.answer;
}

uint32_t f_del_trusted(const char *server, const char *domain) {
    sc.calls.push_back("DelTrusted " + std::string(server) + " " + domain);
    return sc.answer;
}

uint32_t f_del_permitted(const char *server, const char *domain) {
    sc.calls.push_back("DelPermitted " + std::string(server) + " " + domain);
    return sc.answer;
}

uint32_t f_computer_add(const char *server, const char *name, uint32_t type) {
    sc.calls.push_back("ComputerAdd " + std::string(server) + " " + name + " " +
                       std::to_string(type));
    return sc.answer;
}

uint32_t f_computer_del(const char *server, const char *name) {
    sc.calls.push_back("ComputerDel " + std::string(server) + " " + name);
    return sc.answer;
}

uint32_t f_users(const char *, uint32_t level, uint32_t filter, void **buf, uint32_t,
                 uint32_t *read, uint32_t *total, uint32_t *) {
    // Level and filter are logged because the fake applies neither: it returns all of machines,
    // and the test checks the request by this line.
    sc.calls.push_back("NetUserEnum32 " + std::to_string(level) + " " + std::to_string(filter));
    *buf = sc.machines.data();
    *read = *total = (uint32_t)sc.machines.size();
    return 0;
}

class NetTrust : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        sc = Script();
        Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
        Ini_kadd(INI_DOMAIN, "TESTDOM");
        fake.dc_name = "\\\\TESTSRV";
        net_api->NetTrustEnumTrustedDomains = f_trusted;
        net_api->NetTrustEnumPermittedToTrustDomains = f_permitted;
        net_api->NetTrustAddTrustedDomain = f_add_trusted;
        net_api->NetTrustAddPermittedToTrustDomain = f_add_permitted;
        net_api->NetTrustDelTrustedDomain = f_del_trusted;
        net_api->NetTrustDelPermittedToTrustDomain = f_del_permitted;
        net_api->NetDomainComputerAdd = f_computer_add;
        net_api->NetDomainComputerDel = f_computer_del;
        net_api->NetUserEnum32 = f_users;
        // Not scripted: the linked function itself checks the names, so tests must use names it
        // accepts unless they want a refusal.
        net_api->I_NetNameValidate = I_NetNameValidate;
    }
    int run(const std::vector<std::string> &line, const SwitchTab *table,
            const std::function<void()> &fn) {
        // The handlers read their switches from the stored line, so it has to be set and validated
        // before fn runs.
        net_set_line(line);
        ValidateSwitches(0, table);
        // Cleared for each run, so printed_numbers covers this command alone even when a test runs
        // several.
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        // A handler that returns gives -1, which counts as success here; an explicit exit status
        // passes through unchanged.
        return status == -1 ? 0 : status;
    }
};

TEST_F(NetTrust, Lists) {
    sc.trusted = {"OTHERDOM", "ADOM"};
    ASSERT_EQ(run({"trust"}, trust_switches, [] { TrustEnumerate(); }), 0);
    EXPECT_NE(out.find("    TESTDOM\n"), std::string::npos) << out;
    // The names were scripted as OTHERDOM, ADOM and come out sorted. Columns are 25 wide: 4
    // letters of ADOM and 21 spaces.
    EXPECT_NE(out.find("ADOM" + std::string(21, ' ') + "OTHERDOM"), std::string::npos) << out;
    // The permitted list is empty in this script, and 3683 after the heading 6402 stands in place
    // of its names.
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6418, 6401, 6402, 3683, 3500}));

    // A trusted list cut short notes it and goes on; a permitted list cut short ends status 2.
    sc.trusted_err = 234;
    sc.permitted = {"THIRD"};
    sc.permitted_err = 259;
    EXPECT_EQ(run({"trust", "/DOMAIN:OTHERDOM"}, trust_switches, [] { TrustEnumerate(); }), 2);
    EXPECT_NE(out.find("    OTHERDOM\n"), std::string::npos) << out;
    // The partial permitted list is printed before its error ends the command, so the names
    // received are not lost.
    EXPECT_NE(out.find("THIRD"), std::string::npos);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6418, 6401, 6419, 6402, 6455, 259}));

    // Unlike 234, a real failure of the trusted list stops the command at once: heading 6402 of
    // the second list does not appear.
    sc.trusted_err = 5;
    EXPECT_EQ(run({"trust"}, trust_switches, [] { TrustEnumerate(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6418, 6401, 6455, 5}));
}

TEST_F(NetTrust, AnswerMappings) {
    struct Case {
        const char *form; // ADD, ALLOW, DELETE, DISALLOW
        uint32_t answer;
        std::vector<unsigned> msgs;
    };
    // Some answers share a message: 183 and 2224 both mean 6424 for /ALLOW, and 2 and 2220 give
    // the same refusal for a removal. An answer without a mapping, such as 1355, prints 6455
    // followed by its own number.
    const Case cases[] = {
        {"/ADD", 0, {3500}},       {"/ADD", 8, {6552}},          {"/ADD", 183, {6423}},
        {"/ADD", 6506, {6506}},    {"/ADD", 1355, {6455, 1355}}, {"/ALLOW", 0, {3500}},
        {"/ALLOW", 183, {6424}},   {"/ALLOW", 2224, {6424}},     {"/DELETE", 2, {6425}},
        {"/DELETE", 2220, {6425}}, {"/DISALLOW", 2, {6426}},     {"/DISALLOW", 2220, {6426}},
        {"/DISALLOW", 0, {3500}},
    };
    for (const Case &c : cases) {
        sc.answer = c.answer;
        const std::string form = c.form;
        // Fresh writable arrays for each case, so a change made by one handler cannot reach the
        // next.
        char dom[] = "OTHERDOM", pw[] = "pw";
        std::function<void()> fn;
        if (form == "/ADD")
            fn = [&] { TrustAddTrusted(dom, pw); };
        else if (form == "/ALLOW")
            fn = [&] { TrustAddPermitted(dom, nullptr); };
        else if (form == "/DELETE")
            fn = [&] { TrustDelTrusted(dom); };
        else
            fn = [&] { TrustDelPermitted(dom); };
        // Any answer other than 0 must end the command with status 2, whichever message it maps
        // to.
        EXPECT_EQ(run({"trust", "OTHERDOM", c.form}, trust_switches, fn), c.answer ? 2 : 0)
            << c.form << " " << c.answer;
        EXPECT_EQ(printed_numbers(), c.msgs) << c.form << " " << c.answer;
        if (c.answer == 6506) {
            EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"OTHERDOM"}));
        }
    }
    EXPECT_EQ(sc.calls[0], "AddTrusted \\\\TESTSRV OTHERDOM [pw]");
    // Index 5 is the sixth case, the first /ALLOW, as each case makes one call. The null password
    // must arrive as an empty string, shown as [].
    EXPECT_EQ(sc.calls[5], "AddPermitted \\\\TESTSRV OTHERDOM []");
}

TEST_F(NetTrust, RefusalsBeforeAnyCall) {
    char dom[] = "OTHERDOM";
    EXPECT_EQ(run({"trust", "/DOMAIN:"}, trust_switches, [] { TrustEnumerate(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3505}));
    // Far too long for a password; 3727 has to come before the add call, which is why calls is
    // still empty at the end.
    std::string longpw(300, 'p');
    EXPECT_EQ(run({"trust", "OTHERDOM", "/ADD"}, trust_switches,
                  [&] { TrustAddTrusted(dom, longpw.data()); }),
              2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3727}));
    // Takes the place of the LanmanNT set in SetUp. On such a server both the trust and the
    // computer lists are refused with 6553.
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    EXPECT_EQ(run({"trust"}, trust_switches, [] { TrustEnumerate(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6553}));
    EXPECT_EQ(run({"computer"}, computer_switches, [] { computer_display(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6553}));
    EXPECT_TRUE(sc.calls.empty());
}

TEST_F(NetTrust, ComputerList) {
    // The flags decide the role: 0x1000 is a workstation trust account and 0x2000 a server trust
    // account. TESTSRV also matches the scripted controller name, which sets it apart from BDC1.
    sc.machines = {{sc.dup("WS1$"), nullptr, 0, 0, nullptr, nullptr, 0x1000, nullptr},
                   {sc.dup("TESTSRV$"), nullptr, 0, 0, nullptr, nullptr, 0x2000, nullptr},
                   {sc.dup("BDC1$"), nullptr, 0, 0, nullptr, nullptr, 0x2000, nullptr},
                   {sc.dup("PLAIN"), nullptr, 0, 0, nullptr, nullptr, 0x1000, nullptr}};
    ASSERT_EQ(run({"computer"}, computer_switches, [] { computer_display(); }), 0);
    // Filter 48 is 0x10 + 0x20, the workstation and server trust accounts, so ordinary users are
    // not requested.
    EXPECT_EQ(sc.calls, (std::vector<std::string>{"NetUserEnum32 1 48"}));
    // After the headings come the machines in name order: BDC1 6525, PLAIN 6526, TESTSRV 6524, WS1
    // 6526.
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6527, 6528, 6525, 6526, 6524, 6526, 3500}));
    EXPECT_NE(out.find("BDC1" + std::string(21, ' ')), std::string::npos) << out;
    // A name without the trailing $ stays whole: PLAIN keeps its five letters and gets 20 spaces
    // to fill the 25 columns.
    EXPECT_NE(out.find("PLAIN" + std::string(20, ' ')), std::string::npos);
    EXPECT_EQ(out.find('$'), std::string::npos);

    // Without the primary controller: the error, then servers marked 6157.
    fake.dc_err = 2453;
    sc.calls.clear();
    ASSERT_EQ(run({"computer"}, computer_switches, [] { computer_display(); }), 0);
    EXPECT_EQ(printed_numbers(),
              (std::vector<unsigned>{2453, 6527, 6528, 6157, 6526, 6157, 6526, 3500}));
    // Only the missing controller is tolerated; another error from the lookup ends the command
    // before any list is printed.
    fake.dc_err = 5;
    EXPECT_EQ(run({"computer"}, computer_switches, [] { computer_display(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 5}));
    EXPECT_EQ(run({"computer", "/DOMAIN:bad\\name"}, computer_switches, [] { computer_display(); }),
              2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3505}));
}

TEST_F(NetTrust, ComputerAccounts) {
    // The backslashes are typed by the user and dropped for the account call, which gets WS1, but
    // the messages repeat the name as typed.
    char ws[] = "\\\\WS1";
    ASSERT_EQ(run({"computer", "\\\\WS1", "/ADD"}, computer_switches, [&] { computer_add(ws); }),
              0);
    ASSERT_EQ(run({"computer", "\\\\WS1", "/ADD", "/BACKUP"}, computer_switches,
                  [&] { computer_add(ws); }),
              0);
    ASSERT_EQ(run({"computer", "\\\\WS1", "/DELETE"}, computer_switches, [&] { computer_del(ws); }),
              0);
    // The calls go to the scripted domain controller, and /BACKUP is what turns type 1 into type
    // 2.
    EXPECT_EQ(sc.calls, (std::vector<std::string>{"ComputerAdd \\\\TESTSRV WS1 1",
                                                  "ComputerAdd \\\\TESTSRV WS1 2",
                                                  "ComputerDel \\\\TESTSRV WS1"}));
    sc.answer = 2224;
    EXPECT_EQ(run({"computer", "\\\\WS1", "/ADD"}, computer_switches, [&] { computer_add(ws); }),
              2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3782}));
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"\\\\WS1"}));
    // Both answers count as a missing computer account and give the same message 3781.
    for (uint32_t a : {2220u, 2221u}) {
        sc.answer = a;
        EXPECT_EQ(
            run({"computer", "\\\\WS1", "/DELETE"}, computer_switches, [&] { computer_del(ws); }),
            2);
        EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3781}));
    }
}

} // namespace
