// net stats, config and version against a scripted server: the kilobyte rounding and its carry,
// unknown values, the clear's tolerated errors, the configuration lines, every switch of net
// config server and its refusals, and the version forms.
#include "netfake.h"

#include "net/handlers.h"

#include "core/lmsvc.h"
#include "core/netapi.h"
#include "core/wksta.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The text shown for an unknown value.
std::string unknown_value() {
    char buf[128];
    // A message that cannot be read gives an empty text.
    if (LUI_GetMsg(buf, sizeof buf, 4321))
        return "";
    std::string s = buf;
    // The line end goes, because value_of() returns its values without one and the two are
    // compared.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// What the fake server answers and what it was told. SetUp assigns a fresh one before each test,
// so neither answers nor records carry over.
struct StatsScript {
    // The statistics as 17 words in the order they lie in the caller's buffer. A byte count takes
    // two neighbouring words, low word first, as 10 and 11 do for the kilobytes sent.
    uint32_t v[17] = {};
    unsigned stats_err = 0;
    std::vector<std::pair<std::string, uint32_t>> stats_calls; // service, options
    // Errors for the clear call by service name; a service not listed clears without error.
    std::map<std::string, unsigned> clear_err;
    std::vector<std::string> services;
    server_info_3 info = {};
    std::string comment = "the comment", alerts = "ADMIN", userpath = "/home";
    unsigned set_err = 0;
    // Tells whether the set call was reached at all, which is how the refusals show that nothing
    // was written.
    bool set = false;
    server_info_2 written = {};
    // Copies of the texts, since the pointers inside the written structure belong to the caller
    // and may be gone once the command returns.
    std::string written_comment, written_alerts;
} st;

unsigned f_stats(const char *, const char *service, uint32_t, unsigned, uint32_t options, char *buf,
                 unsigned buflen, uint16_t *) {
    st.stats_calls.push_back({service, options});
    // Option 1 is the clear and returns no statistics. The call is recorded before this point, so
    // failing calls count too.
    if (options == 1) {
        auto it = st.clear_err.find(service);
        return it == st.clear_err.end() ? 0 : it->second;
    }
    if (st.stats_err)
        return st.stats_err;
    EXPECT_GE(buflen, 68u);
    // Each word is stored low byte first, one byte at a time, so the buffer needs no alignment.
    // The 17 words take 4 * 17 = 68 bytes, the size asked for above.
    for (unsigned i = 0; i < 17; ++i)
        for (unsigned b = 0; b < 4; ++b)
            buf[4 * i + b] = char(st.v[i] >> (8 * b));
    return 0;
}

unsigned f_svcenum(const char *, unsigned, char *buf, unsigned, uint16_t *read, uint16_t *total) {
    for (size_t i = 0; i < st.services.size(); ++i) {
        service_info_0 r = {};
        // At most 15 characters are copied into a zeroed record, which leaves the name terminated.
        strncpy(r.svci0_name, st.services[i].c_str(), 15);
        memcpy(buf + i * sizeof r, &r, sizeof r);
    }
    *read = *total = (uint16_t)st.services.size();
    return 0;
}

unsigned f_srvinfo3(const char *, unsigned level, char *buf, unsigned, uint16_t *) {
    // Works on a copy so that st.info keeps no pointers. The pointers set here lead into the
    // strings of st and stay good until a test changes those strings or st is assigned anew.
    server_info_3 s = st.info;
    s.sv3_comment = st.comment.data();
    s.sv3_alerts = st.alerts.data();
    s.sv3_userpath = st.userpath.data();
    // The lower levels are served as the leading bytes of the level 3 structure, so this relies on
    // the three structures sharing their first fields. Any level other than 2 or 3 gets the level
    // 1 part.
    if (level == 2)
        memcpy(buf, &s, sizeof(server_info_2));
    else
        memcpy(buf, &s, level == 3 ? sizeof s : sizeof(server_info_1));
    return 0;
}

// The change must arrive as one whole level 2 structure, with parameter number 0, rather than
// field by field.
unsigned f_setinfo(const char *, unsigned level, const char *buf, unsigned, int parmnum) {
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(parmnum, 0);
    st.set = true;
    memcpy(&st.written, buf, sizeof st.written);
    // The texts are copied while the caller's pointers are still valid; a null pointer is recorded
    // as an empty text.
    st.written_comment = st.written.sv2_comment ? st.written.sv2_comment : "";
    st.written_alerts = st.written.sv2_alerts ? st.written.sv2_alerts : "";
    return st.set_err;
}

unsigned f_wksta0(const char *, unsigned level, char *buf, unsigned, uint16_t *) {
    // Static, because the structures handed out carry pointers that are read after this function
    // has returned.
    static char root[] = "/var/opt/lanman";
    static char name[] = "TARGET";
    if (level == 0) {
        wksta_info_0 w = {};
        w.wki0_root = root;
        memcpy(buf, &w, sizeof w);
    } else {
        static char user[] = "ADMIN";
        wksta_info_10 w = {};
        w.wki10_computername = name;
        w.wki10_username = user; // logged on: no logon is tried
        memcpy(buf, &w, sizeof w);
    }
    return 0;
}

class NetStats : public ::testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        st = StatsScript{};
        strcpy(st.info.sv3_name, "TARGET");
        // The low four bits are the major version shown in the configuration, here 4. Bit 0x10
        // marks the limited server: without it, as in 0x04 further down, a number of idle minutes
        // is accepted.
        st.info.sv3_version_major = 0x14;
        st.info.sv3_version_minor = 0;
        // Bit 0x800 is the kind of server the commands agree to work on; a remote server without
        // it is refused with 2142.
        st.info.sv3_type = 0x800 | 0x3;
        st.info.sv3_security = 1;
        // 0xFFFF is the stored form of -1, no idle limit, and is displayed as -1.
        st.info.sv3_disc = 0xFFFF;
        st.info.sv3_pad1 = 10;
        net_api->NetStatisticsGet2 = f_stats;
        net_api->NetServiceEnum = f_svcenum;
        net_api->NetServerGetInfo = f_srvinfo3;
        net_api->NetServerSetInfo = f_setinfo;
        net_api->NetWkstaGetInfo = f_wksta0;
    }
};

// The value printed beside a label, or "" when the label is not in the output.
std::string value_of(const std::string &out, const std::string &label) {
    size_t at = out.find(label);
    if (at == std::string::npos)
        return "";
    size_t end = out.find('\n', at);
    // When no line end follows, the count is far larger than what is left and substr takes the
    // rest. The first occurrence of the label counts, so a label should not also appear earlier in
    // the output.
    std::string line = out.substr(at + label.size(), end - at - label.size());
    size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first);
}

TEST_F(NetStats, ServerStatisticsRoundKilobytesAndShowUnknownValues) {
    // Bytes are rounded to the nearest kilobyte by adding 512 before dividing by 1024: 1535 + 512
    // = 2047 gives 1, while 1536 + 512 = 2048 gives 2. 0xFFFFFFFF + 512 no longer fits 32 bits;
    // with the carry kept it is 2^32 + 511, which gives 4194304. Losing the carry would give 0.
    struct Row {
        uint32_t low, high;
        const char *kb;
    } rows[] = {
        {1535, 0, "1"},
        {1536, 0, "2"},
        {0xFFFFFFFF, 0, "4194304"},   // the 512 added carries into the high word
        {0, 1, "4194304"},            // 2^32 bytes
        {0xFFFFFFFF, 0xFFFFFFFF, ""}, // both words unknown: the text of 4321
    };
    for (const Row &r : rows) {
        st.v[10] = r.low;
        st.v[11] = r.high;
        st.v[4] = 7;
        // A single counter of 0xFFFFFFFF also stands for unknown, next to the ordinary 7 in word
        // 4.
        st.v[7] = 0xFFFFFFFF;
        auto [status, out] = captured([] { stats_server_display(); });
        EXPECT_EQ(status, -1) << r.low;
        // An empty kb in the table means that the unknown text is expected.
        std::string want = *r.kb ? r.kb : unknown_value();
        EXPECT_EQ(value_of(out, "Kilobytes sent"), want) << r.low << " " << r.high << "\n" << out;
        EXPECT_EQ(value_of(out, "Sessions accepted"), "7");
        EXPECT_EQ(value_of(out, "Password violations"), unknown_value());
        EXPECT_NE(out.find("  Request buffers"), std::string::npos) << out;
    }
    std::vector<unsigned> nums = printed_numbers();
    EXPECT_EQ(nums[0], 4624u);
    EXPECT_EQ(nums[1], 4625u);
    // A failed statistics call ends the command with status 2.
    st.stats_err = 2114;
    EXPECT_EQ(net_status([] { stats_server_display(); }), 2);
}

// Without a service name both services are cleared, and two errors are let pass: 50 from the
// workstation and 2114 from the server. Error 5 ends the command from either. When SERVER is
// named, 2114 is an error as well.
TEST_F(NetStats, ClearToleratesTheStoppedServices) {
    struct Row {
        const char *service;
        unsigned wk_err, srv_err;
        int status;
    } rows[] = {
        {nullptr, 0, 0, -1}, {nullptr, 50, 0, -1}, {nullptr, 0, 2114, -1}, {nullptr, 5, 0, 2},
        {nullptr, 0, 5, 2},  {"SERVER", 0, 0, -1}, {"SERVER", 0, 2114, 2},
    };
    for (const Row &r : rows) {
        st.stats_calls.clear();
        st.clear_err = {{"WORKSTATION", r.wk_err}, {"SERVER", r.srv_err}};
        EXPECT_EQ(net_status([&] { stats_clear(r.service); }), r.status)
            << (r.service ? r.service : "-") << r.wk_err << r.srv_err;
        // A tolerated error from the workstation must not keep the server from being cleared, so
        // both calls are expected.
        if (!r.service && r.status == -1) {
            EXPECT_EQ(st.stats_calls.size(), 2u);
        }
        // Only clear calls may have been made, no reading of the statistics.
        for (auto &c : st.stats_calls)
            EXPECT_EQ(c.second, 1u);
    }
}

TEST_F(NetStats, StartedServicesUnderTheirHeading) {
    st.services = {"WORKSTATION", "ALERTER", "SERVER"};
    auto [status, out] = captured([] { stats_display(); });
    EXPECT_EQ(status, -1);
    // Names are padded to columns of 25 characters. ALERTER is running but has no statistics to
    // show, so it is left out.
    EXPECT_NE(out.find("\nWORKSTATION              SERVER                   \n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("ALERTER"), std::string::npos);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4379, 3500}));
    printed.clear();
    st.services.clear();
    // With no service to list, the command ends with status 0 and the single message 3683, where a
    // normal display returns and gives -1.
    EXPECT_EQ(net_status([] { config_display(); }), 0);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3683}));
}

TEST_F(NetStats, RemoteServersOfAnotherKindAreRefused) {
    // The kind of server matters here because the target is another machine.
    net_set_server("\\\\OTHER");
    st.info.sv3_type = 0x3;
    st.services = {"SERVER"};
    for (auto fn : {stats_display, config_display, config_server_change}) {
        printed.clear();
        EXPECT_EQ(net_status(fn), 2);
        // The refusal must be the last message, whatever was printed before it.
        EXPECT_EQ(printed_numbers().back(), 2142u);
    }
    printed.clear();
    // Called apart from the loop because it takes an argument.
    EXPECT_EQ(net_status([] { config_server_display(1); }), 2);
    EXPECT_EQ(printed_numbers().back(), 2142u);
}

TEST_F(NetStats, ConfigurationLines) {
    auto [status, out] = captured([] { config_server_display(1); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(value_of(out, "Server name"), "\\\\TARGET");
    EXPECT_EQ(value_of(out, "Server comment"), "the comment");
    EXPECT_EQ(value_of(out, "Software version"), "Quorvane Server 4.0");
    EXPECT_EQ(value_of(out, "Server level"), "Limited to 50 users");
    EXPECT_EQ(value_of(out, "Security level"), "User");
    EXPECT_EQ(value_of(out, "Idle session time (min)"), "-1");
    EXPECT_EQ(value_of(out, "Workstation root directory"), "/var/opt/lanman");
    EXPECT_NE(out.find("\n    Network I/O errors"), std::string::npos) << out;
    EXPECT_EQ(printed_numbers().back(), 3500u);
    // The version is still 4, from the low four bits of 0xA4; the other bits change only the
    // product name and the server level.
    st.info.sv3_version_major = 0xA4; // bit 7: the NT kind; bit 5: a peer server
    st.info.sv3_disc = 15;
    out = captured([] { config_server_display(0); }).second;
    EXPECT_EQ(value_of(out, "Software version"), "Quorvane Server (NT) 4.0");
    EXPECT_EQ(value_of(out, "Server level"), "Peer server");
    EXPECT_EQ(value_of(out, "Idle session time (min)"), "15");
}

TEST_F(NetStats, ServerSwitchesChangeTheirFields) {
    // Status -1 goes with the closing 3500 and a written change; status 2 goes with a refusal:
    // 3952 for a value that does not fit, 3505 for a switch that needs a value and has none. 70000
    // is more than the 16 bits of the field hold. A switch the command does not know, /OTHER, does
    // not stop the change.
    struct Row {
        std::vector<std::string> line;
        int status;
        unsigned last; // the last message printed
    } rows[] = {
        {{"config", "server", "/SRVHIDDEN"}, -1, 3500},
        {{"config", "server", "/SRVHIDDEN:no"}, -1, 3500},
        {{"config", "server", "/SRVHIDDEN:maybe"}, 2, 3952},
        {{"config", "server", "/AUTODISCONNECT:-1"}, -1, 3500},
        {{"config", "server", "/AUTODISCONNECT:70000"}, 2, 3952},
        {{"config", "server", "/AUTODISCONNECT:30"}, 2, 3952}, // a limited server: -1 only
        {{"config", "server", "/AUTODISCONNECT"}, 2, 3505},
        {{"config", "server", "/SRVCOMMENT:Test box"}, -1, 3500},
        {{"config", "server", "/SRVCOMMENT"}, 2, 3505},
        {{"config", "server", "/DISKALERT:300", "/MAXAUDITLOG:100"}, -1, 3500},
        {{"config", "server", "/ERRORALERT:x"}, 2, 3952},
        {{"config", "server", "/ALERTNAMES:ADMIN;BOB"}, -1, 3500},
        {{"config", "server", "/OTHER:1"}, -1, 3500},
    };
    for (const Row &r : rows) {
        // The fake does not feed a written change back into st.info, so these lines give each row
        // the same starting point, and set tells about this row only.
        st.set = false;
        st.info.sv3_hidden = 0;
        st.info.sv3_disc = 10;
        printed.clear();
        net_set_line(r.line);
        EXPECT_EQ(net_status([] { config_server_change(); }), r.status) << r.line.back();
        EXPECT_EQ(printed_numbers().back(), r.last) << r.line.back();
        // A refused switch must leave the server untouched, so the set call is expected exactly
        // when the row succeeds.
        EXPECT_EQ(st.set, r.status == -1) << r.line.back();
    }
    // Several switches in one command have to end up in the same written structure.
    net_set_line({"config", "server", "/SRVHIDDEN", "/AUTODISCONNECT:-1", "/SRVCOMMENT:Test box",
                  "/DISKALERT:300", "/ALERTNAMES:ADMIN;BOB"});
    EXPECT_EQ(net_status([] { config_server_change(); }), -1);
    EXPECT_EQ(st.written.sv2_hidden, 1);
    // -1 is written as 0xFFFF.
    EXPECT_EQ(st.written.sv2_disc, 0xFFFF);
    EXPECT_EQ(st.written_comment, "Test box");
    EXPECT_EQ(st.written.sv2_diskalert, 300);
    // Names are separated by semicolons on the command line but stored with commas.
    EXPECT_EQ(st.written_alerts, "ADMIN,BOB");
    EXPECT_EQ(st.written.sv2_security, 1); // the rest as read
    st.info.sv3_version_major = 0x04;      // an unlimited server takes minutes
    net_set_line({"config", "server", "/AUTODISCONNECT:30"});
    EXPECT_EQ(net_status([] { config_server_change(); }), -1);
    EXPECT_EQ(st.written.sv2_disc, 30);
}

TEST_F(NetStats, VersionForms) {
    printed.clear();
    EXPECT_EQ(net_status([] { version_display(); }), -1);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].msg, 6556u);
    // rfind with position 0 matches only at the start, so whatever follows "4.0.3 - " is left
    // open.
    EXPECT_EQ(printed[0].ins[0].rfind("4.0.3 - ", 0), 0u);
    EXPECT_EQ(printed[1].msg, 6557u);
    net_set_server("\\\\OTHER");
    // The type bits choose the messages. 0x800 gives the same pair as the local form. Without it,
    // 0x1000 gives 4695 followed by 4697, or by 4696 if 0x10 or 0x8000 is set too. With neither
    // 0x800 nor 0x1000 there is only 6558.
    struct Row {
        uint32_t type;
        std::vector<unsigned> msgs;
    } rows[] = {
        {0x803, {6556, 6557}},  {0x1003, {4695, 4697}}, {0x1013, {4695, 4696}},
        {0x9003, {4695, 4696}}, {0x3, {6558}},
    };
    for (const Row &r : rows) {
        st.info.sv3_type = r.type;
        printed.clear();
        EXPECT_EQ(net_status([] { version_display(); }), -1);
        EXPECT_EQ(printed_numbers(), r.msgs) << r.type;
    }
    st.info.sv3_type = 0x803;
    printed.clear();
    net_status([] { version_display(); });
    // Unlike the configuration display, which shows 4.0 for this byte, the version is not reduced
    // to the low four bits: 0x14 is 20.
    EXPECT_EQ(printed[0].ins[0], "20.0"); // the major byte whole, 0x14
}

} // namespace
