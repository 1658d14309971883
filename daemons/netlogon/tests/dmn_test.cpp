// ozk.dmn's service filter, logon request handler and search for the primary over fake
// accounts-library, mailslot and report calls.
#include "dmn.h"

#include "nlframe.h"

#include "core/crypto.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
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
    std::vector<std::string> setups;
    std::set<std::string> setup_fails;
    std::vector<uint8_t> last_remote;
    uint64_t serial[3] = {5, 6, 7};
    uint32_t creation[3] = {1000, 1000, 1000};
    int serials_fail = 0;
    std::vector<std::string> backups;
    NTSTATUS sync[3] = {}, deltas[3] = {};
    std::vector<std::string> calls;
    std::map<int, int> armed;
    int queued = 0;
    std::vector<uint8_t> secret, old_secret;
    uint32_t secret_at = 0;
    NTSTATUS secret_fails = 0;
    int secret_sets = 0;
    std::vector<std::vector<uint8_t>> sent_passwords;
    bool wrong_authenticator = false;
    NTSTATUS password_status = 0;
    int generated = 0;
    uint32_t now = 100000000;
};
Fake *F = nullptr;

// The two-stage DES the primary answers a credential with.
void fixture_credential(const uint8_t in[8], const uint8_t key[16], NETLOGON_CREDENTIAL &out) {
    uint8_t mid[8];
    SystemFunction001(in, key, mid);
    SystemFunction001(mid, key + 7, out.data);
}

void install() {
    DmnCalls c = {};
    c.role = [](uint32_t *r) -> uint32_t {
        *r = F->role;
        return 0;
    };
    c.getdc = [](const char *, char name[16], uint32_t, uint32_t *kind) -> NTSTATUS {
        if (F->getdc == 0) {
            snprintf(name, 16, "%s", F->dc.c_str());
            *kind = F->kind;
        }
        return F->getdc;
    };
    c.getdc2 = [](const NL_GETDC_REQUEST *, char answer[18], uint32_t) -> NTSTATUS {
        if (F->getdc2 == 0)
            snprintf(answer, 18, "%s", F->dc2.c_str());
        return F->getdc2;
    };
    c.set_primary = NlSetPrimaryName;
    c.session_setup = [](CLIENT_SESSION *e) -> NTSTATUS {
        std::string to(e->PrimaryName);
        F->setups.push_back(to);
        NTSTATUS s = F->setup_fails.count(to) ? 0xC0000022 : F->setup;
        e->State = s == 0 ? NL_CLIENT_UP : NL_CLIENT_DOWN;
        e->LastStatus = s;
        return s;
    };
    c.trust_list = []() -> uint32_t { return 0; };
    c.probe_secret = [](uint16_t, const char *) -> NTSTATUS { return 0; };
    c.replica_source = [](std::string *n) -> int {
        *n = F->replica;
        return 0;
    };
    c.user_control = [](const char *name, uint32_t *control) -> NTSTATUS {
        auto it = F->users.find(name);
        if (it == F->users.end())
            return 0xC0000064;
        *control = it->second;
        return 0;
    };
    c.touch_user = [](const char *name) { F->touched.push_back(name); };
    c.write_slot = [](const char *name, const uint8_t *f, uint32_t n, int net) -> int {
        F->sent.push_back(name);
        F->last_reply.assign(f, f + n);
        F->network = net;
        return 0;
    };
    c.remote_slot = [](const char *name, const uint8_t *f, uint32_t n, uint8_t type) -> int {
        F->sent.push_back(std::string(name) + "<" + std::to_string(type) + ">");
        F->last_remote.assign(f, f + n);
        return 0;
    };
    c.read_slot = [](int, uint8_t *, uint32_t, uint32_t *, long) -> int { return 121; };
    c.audit_failed = [](const char *user, const char *, const char *computer) {
        F->audits.push_back(std::string(user) + "@" + computer);
    };
    c.event = [](uint32_t m, int, const std::vector<std::string> &) {
        F->events.push_back(std::to_string(m));
    };
    c.alert = [](uint32_t m, const std::vector<std::string> &) {
        F->alerts.push_back(std::to_string(m));
    };
    c.report = [](int status, uint32_t code) { F->reports.push_back({status, code}); };
    c.ensure_shares = []() -> int { return F->shares; };
    c.serials = [](uint64_t serial[3], uint32_t creation[3]) -> int {
        for (int i = 0; i < 3; i++) {
            serial[i] = F->serial[i];
            creation[i] = F->creation[i];
        }
        return F->serials_fail;
    };
    c.backups = [](std::vector<std::string> *names) -> int {
        *names = F->backups;
        return 0;
    };
    c.sync = [](uint32_t db) -> NTSTATUS {
        F->calls.push_back("sync" + std::to_string(db));
        return F->sync[db];
    };
    c.deltas = [](uint32_t db, uint64_t *, uint32_t) -> NTSTATUS {
        F->calls.push_back("deltas" + std::to_string(db));
        return F->deltas[db];
    };
    c.force_sync = [](uint32_t db) -> NTSTATUS {
        F->calls.push_back("force" + std::to_string(db));
        return 0;
    };
    c.arm = [](int t, int s) { F->armed[t] = s; };
    c.cancel = [](int t) { F->armed.erase(t); };
    c.queue_repl = []() { F->queued++; };
    c.update_param = []() -> uint32_t { return 0; };
    c.password_check = [](CLIENT_SESSION *) -> NTSTATUS {
        F->calls.push_back("password");
        return 0;
    };
    c.secret_query = [](uint16_t, const char *, std::vector<uint8_t> *cur, uint32_t *at,
                        std::vector<uint8_t> *old) -> NTSTATUS {
        *cur = F->secret;
        *old = F->old_secret;
        *at = F->secret_at;
        return F->secret_fails;
    };
    c.secret_set = [](uint16_t, const char *, const std::vector<uint8_t> &cur,
                      const std::vector<uint8_t> &old) -> NTSTATUS {
        F->secret = cur;
        F->old_secret = old;
        F->secret_sets++;
        return 0;
    };
    c.password_set = [](CLIENT_SESSION *e, const uint8_t enc[16], NETLOGON_AUTHENTICATOR *,
                        NETLOGON_AUTHENTICATOR *ret) -> NTSTATUS {
        F->sent_passwords.push_back(std::vector<uint8_t>(enc, enc + 16));
        // The primary's answer: the credential advanced by one, or something else.
        uint8_t next[8];
        memcpy(next, e->Credential, 8);
        uint32_t lo = (uint32_t)next[0] | next[1] << 8 | next[2] << 16 | (uint32_t)next[3] << 24;
        lo += 1;
        for (int i = 0; i < 4; i++)
            next[i] = (uint8_t)(lo >> (8 * i));
        fixture_credential(next, e->SessionKey, ret->Credential);
        if (F->wrong_authenticator)
            ret->Credential.data[0] ^= 1;
        ret->Timestamp = 0;
        return F->password_status;
    };
    c.new_password = [](uint16_t units[8]) {
        for (int i = 0; i < 8; i++)
            units[i] = (uint16_t)(0x4100 + F->generated * 8 + i);
        F->generated++;
    };
    c.now = []() -> uint32_t { return F->now; };
    c.event_status = [](uint32_t m, NTSTATUS s, const std::vector<std::string> &) {
        F->events.push_back(std::to_string(m) + ":" + std::to_string(s));
    };
    dmn_calls = c;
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

TEST_F(DmnTest, StartSetsEntryZeroUp) {
    struct Row {
        uint32_t role;
        uint16_t channel;
        uint32_t status;
    } rows[] = {{kRolePrimary, 6, 0xC000005E}, {kRoleBackup, 6, 0}, {kRoleMember, 2, 0}};
    for (const Row &r : rows) {
        dmn.status = kStInitial;
        fake.getdc = r.role == kRolePrimary ? 0xC000005E : 0;
        fake.dc = "PDC";
        fake.replica = "PDC";
        start(r.role);
        CLIENT_SESSION *e = dmn_entry0();
        EXPECT_EQ(e->InUse, 1u) << r.role;
        EXPECT_EQ(e->ChannelType, r.channel) << r.role;
        EXPECT_EQ(e->LastStatus, r.status) << r.role;
        EXPECT_STREQ(e->AccountName, "TESTSRV$") << r.role;
        EXPECT_STREQ(e->DomainName, "TESTDOM") << r.role;
        EXPECT_EQ(std::vector<uint8_t>(e->DomainSid, e->DomainSid + kSid.size()), kSid);
        dmn_filter(nlf::kCtlStop);
    }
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
        {"backup, own name recorded", kRoleBackup, 0, "PDC", "testsrv", 1, 0,
         kSsiSyncNeeded | kSsiNewAcc, "PDC"},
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

// A change announcement of the primary with the serials and creation times given.
std::vector<uint8_t> announcement(const std::string &primary, const uint64_t serial[3],
                                  const uint32_t creation[3], uint32_t random = 30,
                                  const std::vector<uint8_t> &sid = kSid) {
    nlf::ChangeAnnounce a;
    a.serial_low = (uint32_t)serial[0];
    a.pulse = 60;
    a.random = random;
    a.primary = primary;
    a.domain = "TESTDOM";
    for (uint32_t db = 0; db < 3; db++)
        a.dbs.push_back({db, serial[db], nlf::nt_time(creation[db])});
    return nlf::change_announce(a, sid);
}

class BackupTest : public DmnTest {
protected:
    void SetUp() override {
        DmnTest::SetUp();
        fake.getdc = 0;
        fake.dc = "PDC";
        fake.replica = "PDC";
        start(kRoleBackup);
        // The start's own partial replication, run to its end.
        dmn_repl_run();
        fake.calls.clear();
        fake.armed.clear();
        fake.queued = 0;
        fake.setups.clear();
    }
    void receive(const std::vector<uint8_t> &f) {
        std::vector<uint8_t> m = f;
        dmn_message(m.data(), (uint32_t)m.size());
    }
};

TEST_F(BackupTest, ComparesAnnouncementsWithTheLocalSerials) {
    struct Row {
        const char *name;
        uint64_t serial[3];
        uint32_t creation[3];
        uint8_t sync[3], update[3];
    } rows[] = {
        {"equal", {5, 6, 7}, {1000, 1000, 1000}, {0, 0, 0}, {0, 0, 0}},
        {"higher SAM", {9, 6, 7}, {1000, 1000, 1000}, {0, 0, 0}, {1, 0, 0}},
        {"lower LSA", {5, 6, 2}, {1000, 1000, 1000}, {0, 0, 0}, {0, 0, 1}},
        {"same serial, other creation", {5, 6, 7}, {2000, 1000, 1000}, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Row &r : rows) {
        fake.armed.clear();
        dmn_ssi_clear(kSsiSyncDelta);
        receive(announcement("PDC", r.serial, r.creation));
        bool any = false;
        for (int db = 0; db < 3; db++) {
            ReplEntry e = dmn_repl_get(db);
            EXPECT_EQ(e.sync_reqd, r.sync[db]) << r.name << " db " << db;
            EXPECT_EQ(e.update_reqd, r.update[db]) << r.name << " db " << db;
            any |= r.update[db] != 0;
        }
        EXPECT_EQ(fake.armed.count(kTimerRepl), any ? 1u : 0u) << r.name;
        if (any) {
            EXPECT_GE(fake.armed[kTimerRepl], 1) << r.name;
            EXPECT_LE(fake.armed[kTimerRepl], 30) << r.name;
            EXPECT_TRUE(dmn_ssi() & kSsiSyncDelta) << r.name;
        }
    }
}

TEST_F(BackupTest, IgnoresAnnouncementsWhileAReplicationIsPending) {
    uint64_t higher[3] = {9, 9, 9};
    uint32_t created[3] = {1000, 1000, 1000};
    dmn_ssi_set(kSsiSyncDelta);
    receive(announcement("PDC", higher, created));
    EXPECT_TRUE(fake.armed.empty());
    for (int db = 0; db < 3; db++)
        EXPECT_EQ(dmn_repl_get(db).update_reqd, 0) << db;
}

TEST_F(BackupTest, RandomValueZeroWaitsOneSecond) {
    uint64_t higher[3] = {9, 6, 7};
    uint32_t created[3] = {1000, 1000, 1000};
    receive(announcement("PDC", higher, created, 0));
    EXPECT_EQ(fake.armed[kTimerRepl], 1);
}

TEST_F(BackupTest, ForeignSidRaisesAlert) {
    uint64_t higher[3] = {9, 6, 7};
    uint32_t created[3] = {1000, 1000, 1000};
    std::vector<uint8_t> other = kSid;
    other[20] = 4;
    receive(announcement("PDC", higher, created, 30, other));
    EXPECT_EQ(fake.alerts, std::vector<std::string>{"5511"});
    EXPECT_TRUE(fake.armed.empty());
}

TEST_F(BackupTest, ReplicationWalk) {
    struct Row {
        const char *name;
        uint8_t sync[3];
        NTSTATUS deltas[3], sync_result[3];
        std::vector<std::string> calls;
        bool retry;
    } rows[] = {
        {"partial, all fine",
         {0, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         {"deltas0", "deltas1", "deltas2"},
         false},
        {"partial turns full",
         {0, 0, 0},
         {0xC0000134, 0, 0},
         {0, 0, 0},
         {"deltas0", "sync0", "deltas1", "deltas2"},
         false},
        {"full", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {"sync0", "sync1", "sync2"}, false},
        {"BUILTIN fails, LSA waits",
         {0, 0, 0},
         {0, 0xC00000DE, 0},
         {0, 0, 0},
         {"deltas0", "deltas1", "force1"},
         true},
        {"the full sync after 0xC0000134 fails",
         {0, 0, 0},
         {0, 0, 0xC0000134},
         {0, 0, 1},
         {"deltas0", "deltas1", "deltas2", "sync2", "force2"},
         true},
    };
    for (const Row &r : rows) {
        fake.calls.clear();
        fake.armed.clear();
        for (int db = 0; db < 3; db++) {
            ReplEntry e;
            e.update_reqd = 1;
            e.sync_reqd = r.sync[db];
            e.serial = 5;
            e.creation = 1000;
            dmn_repl_put(db, e);
            fake.deltas[db] = r.deltas[db];
            fake.sync[db] = r.sync_result[db];
        }
        dmn_ssi_set(kSsiSyncDelta);
        dmn_repl_run();
        EXPECT_EQ(fake.calls, r.calls) << r.name;
        EXPECT_FALSE(dmn_ssi() & kSsiSyncDelta) << r.name;
        EXPECT_EQ(fake.armed.count(kTimerRepl) ? fake.armed[kTimerRepl] : 0, r.retry ? 300 : 0)
            << r.name;
        if (r.retry) {
            // The failed database is marked for a full synchronisation; those after it wait.
            int failed = r.calls.back()[5] - '0';
            ReplEntry e = dmn_repl_get(failed);
            EXPECT_EQ(e.sync_reqd, 1) << r.name;
            EXPECT_EQ(e.update_reqd, 1) << r.name;
        } else {
            for (int db = 0; db < 3; db++)
                EXPECT_EQ(dmn_repl_get(db).update_reqd, 0) << r.name;
        }
    }
    // Without SYNCDELTA a request does nothing.
    fake.calls.clear();
    dmn_repl_run();
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(BackupTest, LocalRequests) {
    uint8_t full[2] = {106, 0}, partial[2] = {107, 0}, announce[2] = {108, 0};
    dmn_message(announce, 2);
    EXPECT_EQ(fake.queued, 0) << "108 on a backup does nothing";
    dmn_message(partial, 2);
    EXPECT_EQ(fake.queued, 1);
    for (int db = 0; db < 3; db++)
        EXPECT_EQ(dmn_repl_get(db).sync_reqd * 2 + dmn_repl_get(db).update_reqd, 1) << db;
    dmn_message(full, 2);
    EXPECT_EQ(fake.queued, 2);
    for (int db = 0; db < 3; db++)
        EXPECT_EQ(dmn_repl_get(db).sync_reqd * 2 + dmn_repl_get(db).update_reqd, 3) << db;
    EXPECT_TRUE(dmn_ssi() & kSsiSyncDelta);
}

TEST_F(BackupTest, AnnouncedNameIsRecordedOnlyOnceItsChannelIsUp) {
    // A host that is no controller of the domain names itself: the channel to it fails, and
    // the recorded primary, entry 0 and its state stay as they were.
    fake.setup_fails.insert(R"(\\EVILPDC)");
    CLIENT_SESSION before;
    memcpy(&before, dmn_entry0(), sizeof before);
    uint64_t serial[3] = {9, 9, 9};
    uint32_t created[3] = {1000, 1000, 1000};
    receive(announcement("EVILPDC", serial, created));
    receive(nlf::primary_start("EVILPDC", "TESTDOM"));
    EXPECT_EQ(fake.setups, (std::vector<std::string>{R"(\\EVILPDC)", R"(\\EVILPDC)"}));
    EXPECT_EQ(dmn_primary(), "PDC");
    EXPECT_STREQ(dmn_entry0()->PrimaryName, R"(\\PDC)");
    EXPECT_EQ(dmn_entry0()->State, before.State);
    EXPECT_EQ(dmn_entry0()->LastStatus, before.LastStatus);
    EXPECT_EQ(fake.queued, 0);
    // The next real announcement is still followed.
    receive(announcement("PDC", serial, created));
    EXPECT_EQ(fake.armed.count(kTimerRepl), 1u);
    // A real new primary is followed: recorded, and every database forced.
    fake.calls.clear();
    receive(announcement("PDC2", serial, created));
    EXPECT_EQ(dmn_primary(), "PDC2");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"force0", "force1", "force2"}));
    EXPECT_EQ(fake.queued, 1);
}

TEST_F(DmnTest, PrimaryAnnouncesToBackupsAndTheDomain) {
    fake.backups = {"BDC1", "bdc2", "BDC1"};
    start(kRolePrimary);
    fake.sent.clear();
    fake.armed.clear();
    uint8_t announce[2] = {108, 0};
    dmn_message(announce, 2);
    EXPECT_EQ(fake.sent, (std::vector<std::string>{"BDC1<0>", "BDC2<0>", "BDC1<0>",
                                                   R"(\\*\MAILSLOT\NET\NETLOGON)"}));
    EXPECT_EQ(fake.armed[kTimerAnnounce], 300);
    nlf::ChangeAnnounce a;
    ASSERT_TRUE(nlf::parse_change_announce(fake.last_remote.data(),
                                           (uint32_t)fake.last_remote.size() - 8, &a));
    EXPECT_EQ(a.dbs[2].serial, 7u);
    EXPECT_EQ(nlf::unix_seconds(a.dbs[0].creation), 1000u);
    EXPECT_EQ(a.sid, kSid);
    // Another server's announcement on the primary: alert 5512, nothing else.
    uint64_t serial[3] = {1, 1, 1};
    uint32_t created[3] = {1, 1, 1};
    std::vector<uint8_t> f = announcement("OTHER", serial, created);
    dmn_message(f.data(), (uint32_t)f.size());
    EXPECT_EQ(fake.alerts, std::vector<std::string>{"5512"});
}

class PasswordTest : public DmnTest {
protected:
    CLIENT_SESSION *e = nullptr;
    void SetUp() override {
        DmnTest::SetUp();
        fake.getdc = 0;
        fake.dc = "PDC";
        fake.replica = "PDC";
        start(kRoleBackup);
        e = dmn_entry0();
        e->Flags = 0;
        fake.secret = pw("oldpassword");
        fake.secret_at = fake.now - 3600;
    }
    static std::vector<uint8_t> pw(const std::string &s) {
        std::vector<uint8_t> v;
        for (char c : s) {
            v.push_back((uint8_t)c);
            v.push_back(0);
        }
        return v;
    }
};

TEST_F(PasswordTest, WhenTheChangeIsDue) {
    struct Row {
        const char *name;
        std::vector<uint8_t> secret;
        uint32_t age;
        uint32_t ssi;
        bool due;
    } rows[] = {
        {"young", pw("oldpassword"), 3600, 0, false},
        {"older than 7 days", pw("oldpassword"), 8 * 86400, 0, true},
        {"the server's name in another case", pw("testSrv"), 3600, 0, true},
        {"empty", {}, 3600, 0, true},
        {"new account", pw("oldpassword"), 3600, kSsiNewAcc, true},
    };
    for (const Row &r : rows) {
        e->Flags = 0;
        fake.secret = r.secret;
        fake.secret_at = fake.now - r.age;
        fake.sent_passwords.clear();
        dmn_ssi_clear(0xFF);
        dmn_ssi_set(r.ssi);
        EXPECT_EQ(dmn_password_check(e), 0u) << r.name;
        EXPECT_EQ(fake.sent_passwords.size(), r.due ? 1u : 0u) << r.name;
        if (r.due) {
            EXPECT_EQ(fake.old_secret, r.secret) << r.name;
            EXPECT_EQ(fake.secret.size(), 16u) << r.name;
            EXPECT_FALSE(e->Flags & NL_CLIENT_NEW_PASSWORD) << r.name;
        }
    }
}

TEST_F(PasswordTest, PrimaryAnswers) {
    struct Row {
        const char *name;
        NTSTATUS status;
        bool wrong_authenticator;
        bool restored, refused, pending;
        const char *event;
    } rows[] = {
        {"accepted", 0, false, false, false, false, nullptr},
        {"refused", 0xC000006A, false, true, true, false, nullptr},
        {"denied", 0xC0000022, false, false, false, true, "3224:3221225506"},
        {"network failure", 0xC000005E, false, false, false, true, "3224:3221225566"},
        {"wrong returned authenticator", 0, true, false, false, true, "3224:3221225506"},
    };
    for (const Row &r : rows) {
        e->Flags = 0;
        e->State = NL_CLIENT_UP;
        fake.secret = pw("testsrv");
        fake.old_secret = pw("older");
        fake.password_status = r.status;
        fake.wrong_authenticator = r.wrong_authenticator;
        fake.events.clear();
        dmn_password_check(e);
        EXPECT_EQ(fake.secret == pw("testsrv"), r.restored) << r.name;
        EXPECT_EQ((e->Flags & NL_CLIENT_PASSWORD_REFUSED) != 0, r.refused) << r.name;
        EXPECT_EQ((e->Flags & NL_CLIENT_NEW_PASSWORD) != 0, r.pending) << r.name;
        EXPECT_EQ(fake.events,
                  r.event ? std::vector<std::string>{r.event} : std::vector<std::string>{})
            << r.name;
    }
}

TEST_F(PasswordTest, PendingPasswordIsSentAgainAndRefusalIsFinal) {
    e->State = NL_CLIENT_UP;
    fake.secret = pw("testsrv");
    fake.password_status = 0xC000005E;
    dmn_password_check(e);
    ASSERT_EQ(fake.sent_passwords.size(), 1u);
    std::vector<uint8_t> stored = fake.secret;
    // The next round: the same new password, not another one.
    e->State = NL_CLIENT_UP;
    fake.password_status = 0;
    dmn_password_check(e);
    ASSERT_EQ(fake.sent_passwords.size(), 2u);
    EXPECT_EQ(fake.sent_passwords[0], fake.sent_passwords[1]);
    EXPECT_EQ(fake.secret, stored);
    EXPECT_EQ(fake.generated, 1);
    // A refusal ends the attempts on the entry.
    e->Flags = 0;
    fake.secret = pw("testsrv");
    fake.password_status = 0xC000006A;
    dmn_password_check(e);
    size_t n = fake.sent_passwords.size();
    dmn_password_check(e);
    EXPECT_EQ(fake.sent_passwords.size(), n);
}

TEST_F(PasswordTest, LogonQueryRounds) {
    dmn_calls.password_check = [](CLIENT_SESSION *) -> NTSTATUS {
        F->calls.push_back("password");
        return 0;
    };
    // A backup with DEFERAUTH skips the check.
    dmn_ssi_set(kSsiDeferAuth);
    dmn_logon_query();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(fake.armed[kTimerLogonQuery], 900);
    // A member clears it and checks.
    dmn.role = kRoleMember;
    dmn_logon_query();
    EXPECT_EQ(fake.calls, std::vector<std::string>{"password"});
    EXPECT_FALSE(dmn_ssi() & kSsiDeferAuth);
}

TEST(DmnName, DatagramName) {
    EXPECT_EQ(dmn_datagram_name("abcdefghijkl"), "ABCDEFGHI#DMN");
    EXPECT_EQ(dmn_datagram_name("host"), "HOST#DMN");
}

} // namespace
