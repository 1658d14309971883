// net browser against scripted transports and browser answers: the merge's growth and its exact
// name rule, the lists merged over every transport and sorted, the fallback to the LAN Manager
// enumeration, and the answers that end the command.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netbrowser.h"

#include "core/netapi.h"
#include "rpcifs/wkssvc.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

using browser::SERVER_INFO_101;

struct Script {
    uint32_t transport_err = 0;
    std::vector<std::string> transports = {"\\Device\\NetBT_0", "\\Device\\NetBT_1",
                                           "\\Device\\Nbf_0"};
    std::map<std::string, std::vector<std::string>> lists; // by transport
    std::map<std::string, uint32_t> answers;               // by transport, else 0
    std::vector<std::string> calls;
    std::list<std::string> strings;
    std::vector<wkssvc::WKSTA_TRANSPORT_INFO_0> tr;
    std::list<std::vector<SERVER_INFO_101>> servers;
    char *dup(const std::string &s) {
        strings.push_back(s);
        return strings.back().data();
    }
} sc;

uint32_t f_transports(const char *server, uint32_t level, uint8_t **buf, uint32_t, uint32_t *read,
                      uint32_t *total, uint32_t *) {
    sc.calls.push_back("Transports " + std::string(server ? server : "-") + " " +
                       std::to_string(level));
    sc.tr.clear();
    for (auto &t : sc.transports)
        sc.tr.push_back({0, 0, sc.dup(t), sc.dup("000000000000"), 0});
    *buf = reinterpret_cast<uint8_t *>(sc.tr.data());
    *read = *total = (uint32_t)sc.tr.size();
    return sc.transport_err;
}

uint32_t f_brenum(const char *server, const char *transport, const char *client, uint32_t level,
                  uint8_t **buf, uint32_t, uint32_t *read, uint32_t *total, uint32_t type,
                  const char *domain, uint32_t *) {
    char t[16];
    snprintf(t, sizeof t, "0x%X", type);
    sc.calls.push_back("Browse " + std::string(server) + " " + transport + " " + client + " " +
                       std::to_string(level) + " " + t + " " + (domain ? domain : "-"));
    uint32_t err = sc.answers.count(transport) ? sc.answers[transport] : 0;
    if (err && err != 234 && err != 259)
        return err;
    sc.servers.emplace_back();
    for (auto &n : sc.lists[transport])
        sc.servers.back().push_back({500, sc.dup(n), 4, 0, 3, nullptr});
    *buf = reinterpret_cast<uint8_t *>(sc.servers.back().data());
    *read = *total = (uint32_t)sc.servers.back().size();
    return err;
}

std::vector<SERVER_INFO_101> named(std::initializer_list<const char *> names) {
    std::vector<SERVER_INFO_101> v;
    for (const char *n : names)
        v.push_back({500, sc.dup(n), 4, 0, 3, nullptr});
    return v;
}

std::vector<std::string> names_of(const MergedList &l) {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < l.count; ++i)
        v.push_back(l.entries[i].sv101_name);
    return v;
}

// The words of the listing (names never hold blanks).
std::vector<std::string> words(const std::string &out) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < out.size()) {
        while (i < out.size() && isspace((unsigned char)out[i]))
            ++i;
        size_t j = i;
        while (j < out.size() && !isspace((unsigned char)out[j]))
            ++j;
        if (j > i)
            v.push_back(out.substr(i, j - i));
        i = j;
    }
    return v;
}

// The numbers printed, without the pointer to more help (3514) that follows some errors.
std::vector<unsigned> shown() {
    std::vector<unsigned> n;
    for (unsigned m : printed_numbers())
        if (m != 3514)
            n.push_back(m);
    return n;
}

// The names listed: the words before the closing message's line.
std::vector<std::string> listed(std::string out) {
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    size_t last = out.rfind('\n');
    return words(last == std::string::npos ? "" : out.substr(0, last));
}

class NetBrowser : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        sc = Script();
        net_api->NetWkstaTransportEnum = f_transports;
        net_api->I_BrowserServerEnum = f_brenum;
    }
    int run(const std::vector<std::string> &line) {
        net_set_line(line);
        ValidateSwitches(0, browser_switches);
        printed.clear();
        fake.calls.clear();
        sc.calls.clear();
        testing::internal::CaptureStdout();
        int status = net_status(browse_all);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
};

TEST_F(NetBrowser, MergeGrowsAndKeepsExactNames) {
    MergedList l{nullptr, 0, 0};
    auto a = named({"ALPHA", "BRAVO", "CHARLIE"});
    EXPECT_EQ(mergeList(&l, a.data(), (uint32_t)a.size()), 3u);
    EXPECT_EQ(l.size, 3u);
    // Grown to the entries kept plus the new count; BRAVO is known, bravo is another name.
    auto b = named({"BRAVO", "bravo"});
    EXPECT_EQ(mergeList(&l, b.data(), (uint32_t)b.size()), 1u);
    EXPECT_EQ(l.count, 4u);
    EXPECT_EQ(l.size, 5u);
    // Room for one more: no growth. Names given twice in one answer are both taken: the rule
    // compares with the entries held before the call only.
    auto c = named({"DELTA"});
    EXPECT_EQ(mergeList(&l, c.data(), 1), 1u);
    EXPECT_EQ(l.size, 5u);
    auto d = named({"ECHO", "ECHO", "ALPHA"});
    EXPECT_EQ(mergeList(&l, d.data(), 3), 2u);
    EXPECT_EQ(l.size, 8u);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "bravo", "DELTA",
                                                     "ECHO", "ECHO"}));
    EXPECT_EQ(mergeList(&l, nullptr, 0), 0u);
    mergeList_free(&l);
    EXPECT_EQ(l.entries, nullptr);
}

TEST_F(NetBrowser, ServersMergedOverTransportsAndSorted) {
    sc.lists["\\Device\\NetBT_0"] = {"ZULU", "alpha", "MIKE"};
    sc.lists["\\Device\\NetBT_1"] = {"ZULU", "alpha", "MIKE"}; // the same list again
    sc.lists["\\Device\\Nbf_0"] = {"ALPHA", "KILO"};
    fake.dc_name = "\\\\TESTSRV";
    ASSERT_EQ(run({"browser", "/DOMAIN:TESTDOM"}), 0);
    EXPECT_EQ(listed(out), (std::vector<std::string>{"ALPHA", "alpha", "KILO", "MIKE", "ZULU"}))
        << out;
    // Three to a line, 24 columns and a blank each.
    EXPECT_EQ(out.substr(0, out.find('\n')).size(), 75u) << out;
    ASSERT_EQ(sc.calls.size(), 4u);
    EXPECT_EQ(sc.calls[0], "Transports \\\\TESTSRV 0");
    EXPECT_EQ(sc.calls[1], "Browse \\\\TESTSRV \\Device\\NetBT_0 SRV 101 0xFFFFFFFF -");
    EXPECT_EQ(shown(), std::vector<unsigned>{3500});
}

TEST_F(NetBrowser, DomainsWithoutTheSwitch) {
    sc.lists["\\Device\\NetBT_0"] = {"TESTDOM", "OTHERDOM"};
    sc.answers["\\Device\\NetBT_1"] = 50; // skipped
    sc.answers["\\Device\\Nbf_0"] = 234;
    sc.lists["\\Device\\Nbf_0"] = {"OTHERDOM"};
    ASSERT_EQ(run({"browser"}), 0);
    EXPECT_EQ(listed(out), (std::vector<std::string>{"OTHERDOM", "TESTDOM"})) << out;
    ASSERT_GE(sc.calls.size(), 2u);
    EXPECT_EQ(sc.calls[1], "Browse \\\\SRV \\Device\\NetBT_0 SRV 101 0x80000000 -");
}

TEST_F(NetBrowser, NoTransportAnsweringFallsBackToTheServerEnumeration) {
    fake.domains = {{"TESTDOM", "TESTSRV"}, {"OTHERDOM", "PEER"}};
    struct Case {
        uint32_t transport_err;
        uint32_t browse_err;
    };
    for (Case c : {Case{50, 0}, Case{0, 50}, Case{0, 1722}}) {
        sc = Script();
        sc.transport_err = c.transport_err;
        for (auto &t : sc.transports)
            if (c.browse_err)
                sc.answers[t] = c.browse_err;
        if (c.transport_err)
            sc.transports.clear();
        ASSERT_EQ(run({"browser"}), 0) << c.transport_err << " " << c.browse_err;
        EXPECT_EQ(listed(out), (std::vector<std::string>{"OTHERDOM", "TESTDOM"})) << out;
        EXPECT_EQ(fake.calls.back(), "NetServerEnum2 \\\\SRV 1 2147483648");
    }
}

TEST_F(NetBrowser, AnswersThatEndTheCommand) {
    // The second transport has no browser behind it.
    sc.answers["\\Device\\NetBT_1"] = 2184;
    EXPECT_EQ(run({"browser"}), 2);
    EXPECT_EQ(shown(), std::vector<unsigned>{6507});
    // Nor has the LAN Manager enumeration.
    sc = Script();
    sc.transport_err = 50;
    fake.enum_err = 2184;
    EXPECT_EQ(run({"browser"}), 2);
    EXPECT_EQ(shown(), std::vector<unsigned>{6507});
    fake.enum_err = 53;
    EXPECT_EQ(run({"browser"}), 2);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6455, 53}));
    fake.enum_err = 0;
    EXPECT_EQ(run({"browser", "/DOMAIN:bad*dom"}), 2);
    EXPECT_EQ(shown(), std::vector<unsigned>{3505});
    EXPECT_TRUE(sc.calls.empty());
}

TEST_F(NetBrowser, AnEmptyAnswerIsNoError) {
    ASSERT_EQ(run({"browser"}), 0);
    EXPECT_EQ(shown(), (std::vector<unsigned>{3683, 3500}));
    sc.transport_err = 50;
    ASSERT_EQ(run({"browser"}), 0);
    EXPECT_EQ(shown(), (std::vector<unsigned>{3683, 3500}));
}

} // namespace
