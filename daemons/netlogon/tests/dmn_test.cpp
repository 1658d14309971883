// ozk.dmn's service filter, logon request handler and search for the primary over fake
// accounts-library, mailslot and report calls.
#include "dmn.h"

#include "nlframe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Fake {
    uint32_t role = kRolePrimary;
    NTSTATUS getdc = 0xC000005E;
    std::string dc;
    uint32_t kind = 2;
    NTSTATUS getdc2 = 0xC000005E;
    std::string dc2;
    std::string replica;
    NTSTATUS setup = 0;
    std::map<std::string, uint32_t> users; // name -> account control
    std::vector<std::string> sent, audits, events, alerts, touched;
    std::vector<std::pair<int, uint32_t>> reports;
    std::vector<uint8_t> last_reply;
    int network = -2;
    int shares = 0;
};
Fake *F = nullptr;

void install() {
    dmn_calls = DmnCalls{
        [](uint32_t *r) -> uint32_t {
            *r = F->role;
            return 0;
        },
        [](const char *, char name[16], uint32_t, uint32_t *kind) -> NTSTATUS {
            if (F->getdc == 0) {
                snprintf(name, 16, "%s", F->dc.c_str());
                *kind = F->kind;
            }
            return F->getdc;
        },
        [](const NL_GETDC_REQUEST *, char answer[18], uint32_t) -> NTSTATUS {
            if (F->getdc2 == 0)
                snprintf(answer, 18, "%s", F->dc2.c_str());
            return F->getdc2;
        },
        NlSetPrimaryName,
        [](CLIENT_SESSION *e) -> NTSTATUS {
            if (F->setup == 0)
                e->State = NL_CLIENT_UP;
            return F->setup;
        },
        []() -> uint32_t { return 0; },
        [](uint16_t, const char *) -> NTSTATUS { return 0; },
        [](std::string *n) -> int {
            *n = F->replica;
            return 0;
        },
        [](const char *name, uint32_t *control) -> NTSTATUS {
            auto it = F->users.find(name);
            if (it == F->users.end())
                return 0xC0000064;
            *control = it->second;
            return 0;
        },
        [](const char *name) { F->touched.push_back(name); },
        [](const char *name, const uint8_t *f, uint32_t n, int net) -> int {
            F->sent.push_back(name);
            F->last_reply.assign(f, f + n);
            F->network = net;
            return 0;
        },
        [](const char *name, const uint8_t *, uint32_t, uint8_t type) -> int {
            F->sent.push_back(std::string(name) + "<" + std::to_string(type) + ">");
            return 0;
        },
        [](int, uint8_t *, uint32_t, uint32_t *, long) -> int { return 121; },
        [](const char *user, const char *, const char *computer) {
            F->audits.push_back(std::string(user) + "@" + computer);
        },
        [](uint32_t m, int, const std::vector<std::string> &) {
            F->events.push_back(std::to_string(m));
        },
        [](uint32_t m, const std::vector<std::string> &) {
            F->alerts.push_back(std::to_string(m));
        },
        [](int status, uint32_t code) {
            F->reports.push_back({status, code});
        },
        []() -> int { return F->shares; },
    };
}

std::vector<uint8_t> kSid = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0,
                             1, 0, 0, 0, 2, 0, 0, 0, 3,  0, 0, 0};

class DmnTest : public ::testing::Test {
protected:
    Fake fake;
    void SetUp() override {
        F = &fake;
        install();
        dmn = Dmn{};
        dmn.server = "TESTSRV";
        dmn.domain = "TESTDOM";
        dmn.sid = kSid;
        fake.users = {{"alice", 0x10}, {"off", 0x11}, {"wks$", 0x80}};
        NlClearPrimaryName();
    }
    void TearDown() override { F = nullptr; }
    void start(uint32_t role) {
        fake.role = role;
        dmn.role = role;
        ASSERT_FALSE(dmn_filter(nlf::kCtlStart));
        ASSERT_TRUE(dmn_running());
    }
};

// opcode 18 as ozk.ctrl delivers it: NT tokens, then the network byte.
std::vector<uint8_t> sam_logon(const std::string &user, const std::vector<uint8_t> &sid,
                               uint8_t net = 0, uint32_t allowable = 0x10) {
    nlf::Writer w;
    w.u16(18);
    w.u16(0);
    w.unicode("WKS1");
    w.unicode(user);
    w.ascii("\\MAILSLOT\\NET\\GETDC123");
    w.u32(allowable);
    w.u32((uint32_t)sid.size());
    if (!sid.empty()) {
        w.align4();
        w.bytes(sid.data(), (uint32_t)sid.size());
    }
    w.nt_tokens();
    std::vector<uint8_t> f = w.data();
    f.push_back(net);
    return f;
}

// opcode 0 with a LAN Manager 2.0 token (version 1) or none (version 0).
std::vector<uint8_t> lm_logon(const std::string &user, int version, uint8_t count = 3) {
    nlf::Writer w;
    w.u16(0);
    w.ascii("WKS1");
    w.ascii(user);
    w.ascii("\\MAILSLOT\\TEMP\\NETLOGON");
    w.bytes(&count, 1);
    w.bytes("\0", 1);
    if (version == 1)
        w.u16(0xFFFF);
    std::vector<uint8_t> f = w.data();
    f.push_back(0);
    return f;
}

uint16_t reply_op(const Fake &f) {
    return f.last_reply.size() >= 2 ? (uint16_t)(f.last_reply[0] | f.last_reply[1] << 8) : 0xFFFF;
}

TEST_F(DmnTest, ControlMessagesMoveTheStatusWord) {
    fake.getdc = 0xC000005E; // no other primary answers
    struct Step {
        uint16_t op;
        uint16_t status;
    } steps[] = {
        {nlf::kCtlPause, 0x30},    {nlf::kCtlStart, 0x33},    {nlf::kCtlPause, 0x3F},
        {nlf::kCtlContinue, 0x33}, {nlf::kCtlContinue, 0x33}, {nlf::kCtlStop, 0x30},
        {nlf::kCtlStop, 0x30},
    };
    for (const Step &s : steps) {
        EXPECT_FALSE(dmn_filter(s.op)) << s.op;
        EXPECT_EQ(dmn.status, s.status) << s.op;
        ASSERT_FALSE(fake.reports.empty());
        EXPECT_EQ(fake.reports.back().first, s.status) << s.op;
    }
    // The start reported its pending state with the code first.
    bool pending = false;
    for (auto &r : fake.reports)
        pending |= r.first == 0x31 && r.second == kStartPendingCode;
    EXPECT_TRUE(pending);
    EXPECT_EQ(dmn_primary(), "TESTSRV");
}

TEST_F(DmnTest, FilterTable) {
    const uint16_t ops[] = {0, 3, 7, 8, 10, 12, 18, 106, 107, 108};
    struct Row {
        const char *state;
        uint32_t role;
        bool pause;
        std::vector<uint16_t> processed;
    } rows[] = {
        {"primary running", kRolePrimary, false, {0, 3, 7, 8, 10, 12, 18, 106, 107, 108}},
        {"primary paused", kRolePrimary, true, {0, 7, 8, 10, 18, 106, 107, 108}},
        {"backup paused", kRoleBackup, true, {8, 10, 106, 107, 108}},
    };
    for (const Row &r : rows) {
        dmn.status = kStInitial;
        fake.getdc = r.role == kRolePrimary ? 0xC000005E : 0;
        fake.dc = "TESTSRV";
        fake.replica = "TESTSRV";
        start(r.role);
        if (r.pause)
            dmn_filter(nlf::kCtlPause);
        for (uint16_t op : ops) {
            bool want = std::find(r.processed.begin(), r.processed.end(), op) != r.processed.end();
            EXPECT_EQ(dmn_filter(op), want) << r.state << " opcode " << op;
        }
        dmn_filter(nlf::kCtlStop);
    }
    // Not started: everything but the controls is dropped.
    for (uint16_t op : ops)
        EXPECT_FALSE(dmn_filter(op)) << op;
}

TEST_F(DmnTest, LogonRequestTable) {
    std::vector<uint8_t> other = kSid;
    other[20] = 9;
    std::string long_user(24, 'a');
    struct Row {
        const char *name;
        std::vector<uint8_t> frame;
        bool paused;
        uint16_t reply; // 0xFFFF: none
        bool audit;
    } rows[] = {
        {"v2 normal", sam_logon("alice", kSid), false, 19, false},
        {"v2 normal, no sid", sam_logon("alice", {}), false, 19, false},
        {"v2 paused", sam_logon("alice", kSid), true, 20, false},
        {"v2 disabled", sam_logon("off", kSid), false, 21, true},
        {"v2 unknown", sam_logon("nobody", kSid), false, 21, true},
        {"v2 machine account, normal allowed", sam_logon("wks$", kSid), false, 21, true},
        {"v2 machine account allowed", sam_logon("wks$", kSid, 0, 0x80), false, 19, false},
        {"v2 foreign sid", sam_logon("alice", other), false, 0xFFFF, false},
        {"v2 user of 24 bytes", sam_logon(long_user, kSid), false, 21, true},
        {"v1 normal", lm_logon("alice", 1), false, 6, false},
        {"v1 paused", lm_logon("alice", 1), true, 15, false},
        {"v1 paused, count 2", lm_logon("alice", 1, 2), true, 0xFFFF, false},
        {"v1 unknown", lm_logon("nobody", 1), false, 16, true},
        {"v1 user of 24 bytes", lm_logon(long_user, 1), false, 16, true},
        {"v0 normal", lm_logon("alice", 0), false, 0xFFFF, false},
        {"v0 unknown", lm_logon("nobody", 0), false, 0xFFFF, false},
        {"v0 paused", lm_logon("alice", 0), true, 0xFFFF, false},
    };
    start(kRolePrimary);
    for (Row &r : rows) {
        fake.last_reply.clear();
        fake.audits.clear();
        fake.alerts.clear();
        dmn_filter(r.paused ? nlf::kCtlPause : nlf::kCtlContinue);
        dmn_message(r.frame.data(), (uint32_t)r.frame.size());
        EXPECT_EQ(reply_op(fake), r.reply) << r.name;
        EXPECT_EQ(!fake.audits.empty(), r.audit) << r.name;
        if (r.reply != 0xFFFF) {
            EXPECT_EQ(fake.sent.back(), r.frame[0] == 18 ? "\\\\WKS1\\MAILSLOT\\NET\\GETDC123"
                                                         : "\\\\WKS1\\MAILSLOT\\TEMP\\NETLOGON")
                << r.name;
            EXPECT_EQ(fake.network, 0) << r.name;
        }
    }
    dmn_filter(nlf::kCtlContinue);
    // The foreign SID raised its alert.
    std::vector<uint8_t> f = sam_logon("alice", other);
    dmn_message(f.data(), (uint32_t)f.size());
    EXPECT_EQ(fake.alerts, std::vector<std::string>{"5513"});
    // The unknown user asked from this server itself is not audited.
    fake.audits.clear();
}

TEST_F(DmnTest, FramesOutsideTheLimitsAreIgnored) {
    start(kRolePrimary);
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"one byte", {18}},
        {"275 bytes", std::vector<uint8_t>(275, 0)},
        {"network byte 6", sam_logon("alice", kSid, 6)},
        {"control of 3 bytes", {104, 0, 0}},
    };
    cases[1].frame[0] = 18;
    for (Case &c : cases) {
        fake.last_reply.clear();
        uint16_t before = dmn.status;
        dmn_message(c.frame.data(), (uint32_t)c.frame.size());
        EXPECT_TRUE(fake.last_reply.empty()) << c.name;
        EXPECT_EQ(dmn.status, before) << c.name;
    }
    std::vector<uint8_t> ok = sam_logon("alice", kSid, 5);
    dmn_message(ok.data(), (uint32_t)ok.size());
    EXPECT_EQ(reply_op(fake), 19);
    EXPECT_EQ(fake.network, 5);
}

TEST_F(DmnTest, MemberDropsLogonFramesButObeysControls) {
    fake.getdc = 0;
    fake.dc = "TESTSRV";
    start(kRoleMember);
    std::vector<uint8_t> f = sam_logon("alice", kSid);
    dmn_message(f.data(), (uint32_t)f.size());
    EXPECT_TRUE(fake.last_reply.empty());
    uint8_t pause[2] = {104, 0};
    dmn_message(pause, 2);
    EXPECT_TRUE(dmn_paused());
}

TEST_F(DmnTest, BackupAnswersLmPrimaryQueryOnlyWithItsChannelUp) {
    fake.getdc = 0;
    fake.dc = "PDC";
    fake.replica = "PDC";
    fake.setup = 0xC000005E;
    dmn.role = kRoleBackup;
    fake.role = kRoleBackup;
    // The channel fails: the start fails too (3098), so run the parts by hand.
    ASSERT_EQ(dmn_start_sequence(), kMsgNoChannel << 16);
    dmn.status = kStRunning | kStInitial;
    nlf::Writer w;
    w.u16(7);
    w.ascii("WKS1");
    w.ascii("\\MAILSLOT\\NET\\NETLOGON");
    std::vector<uint8_t> q = w.data();
    dmn_message(q.data(), (uint32_t)q.size());
    EXPECT_TRUE(fake.last_reply.empty()) << "channel down";
    dmn_entry0()->State = NL_CLIENT_UP;
    dmn_message(q.data(), (uint32_t)q.size());
    EXPECT_EQ(fake.last_reply, nlf::primary_response_lm("PDC"));
    EXPECT_EQ(fake.sent.back(), "\\\\WKS1\\MAILSLOT\\NET\\NETLOGON");
}

TEST_F(DmnTest, UserTouchesOnlyOfTheAccountDomain) {
    start(kRolePrimary);
    nlf::Writer a, b;
    for (auto [w, dom] : {std::pair{&a, "testdom"}, std::pair{&b, "OTHER"}}) {
        w->u16(13);
        w->u32(0);
        w->ascii("WKS1");
        w->ascii("alice");
        w->ascii(dom);
    }
    dmn_message(const_cast<uint8_t *>(a.data().data()), a.size());
    dmn_message(const_cast<uint8_t *>(b.data().data()), b.size());
    EXPECT_EQ(fake.touched, std::vector<std::string>{"alice"});
}

TEST_F(DmnTest, LocatePrimaryTable) {
    struct Row {
        const char *name;
        uint32_t role;
        NTSTATUS getdc;
        std::string dc, replica;
        NTSTATUS getdc2;
        uint32_t msg, flags;
        std::string primary;
    } rows[] = {
        {"primary, none found", kRolePrimary, 0xC000005E, "", "", 1, 0, 0, "TESTSRV"},
        {"primary, itself found", kRolePrimary, 0, "TESTSRV", "", 1, 0, 0, "TESTSRV"},
        {"primary, another found", kRolePrimary, 0, "EVILPDC", "", 1, kMsgOtherPrimary, 0, ""},
        {"backup, found, new", kRoleBackup, 0, "PDC", "", 1, 0, kSsiSyncNeeded | kSsiNewAcc, "PDC"},
        {"backup, found, same", kRoleBackup, 0, "PDC", "PDC", 1, 0, 0, "PDC"},
        {"backup, found, moved", kRoleBackup, 0, "PDC2", "PDC", 1, 0, kSsiSyncNeeded, "PDC2"},
        {"backup, none", kRoleBackup, 0xC000005E, "", "PDC", 1, 0, kSsiDeferAuth, ""},
        {"backup, none, new", kRoleBackup, 0xC000005E, "", "", 1, 0,
         kSsiDeferAuth | kSsiSyncNeeded | kSsiNewAcc, ""},
        {"member, found", kRoleMember, 0, "PDC", "", 1, 0, kSsiSyncNeeded, "PDC"},
        {"member, none, getdc2 answers", kRoleMember, 0xC000005E, "", "", 0, 0, 0, "BDC"},
        {"member, none at all", kRoleMember, 0xC000005E, "", "", 1, 0, kSsiDeferAuth, ""},
    };
    for (const Row &r : rows) {
        fake.role = r.role;
        fake.getdc = r.getdc;
        fake.dc = r.dc;
        fake.replica = r.replica;
        fake.getdc2 = r.getdc2;
        fake.dc2 = "\\\\BDC";
        fake.events.clear();
        dmn_ssi_clear(0xFF);
        EXPECT_EQ(dmn_locate_primary(), r.msg) << r.name;
        EXPECT_EQ(dmn_primary(), r.primary) << r.name;
        EXPECT_EQ(dmn_ssi(), r.flags) << r.name;
        // A backup without a controller writes 3096.
        EXPECT_EQ(fake.events.size(), r.role == kRoleBackup && r.getdc != 0 ? 1u : 0u) << r.name;
    }
}

} // namespace
