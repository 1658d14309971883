// Secure channels: the credential arithmetic against known answers of an outside client
// library, the challenge and authentication of trust accounts, the authenticator step of the
// authenticated calls, the machine-account password change, and the server-session table shared
// between processes and full.
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "nl_fixture.h"

namespace {

using nltest::Client;
using nltest::Netlogon;

typedef std::vector<uint8_t> Bytes;

Bytes b8(const uint8_t *p) {
    return Bytes(p, p + 8);
}

// Known answers computed with impacket.dcerpc.v5.nrpc (ComputeSessionKeyStrongKey,
// ComputeNetlogonCredential) and a DES-key helper on Cryptodome's DES, for the NT one-way form
// of "Mach1ne-Pass" and the challenges below; three authenticators in a row, each time stamp
// added to the credential the previous step left (the sum + 1).
struct Kat {
    const char *name;
    uint32_t flags;
    uint8_t key[16];
    uint8_t client_cred[8], server_cred[8];
    uint32_t ts[3];
    uint8_t auth[3][8], ret[3][8];
};

const Kat kKats[] = {
    {"strong",
     NETLOGON_NEG_STRONG_KEY,
     {0xf6, 0xa2, 0xed, 0x02, 0xa1, 0xab, 0xda, 0x82, 0x3d, 0x9f, 0xa6, 0x27, 0x4d, 0x06, 0xc4,
      0xdc},
     {0x60, 0x15, 0x91, 0x49, 0xab, 0xef, 0x2f, 0xb8},
     {0x1d, 0x5b, 0x66, 0xb2, 0xb1, 0x6e, 0xfd, 0x4d},
     {1000, 2000, 0xfffffff0},
     {{0x98, 0x0f, 0xf7, 0x6b, 0x9f, 0xbd, 0xac, 0x7e},
      {0x1c, 0x08, 0x64, 0xf5, 0x1d, 0x6a, 0x58, 0x9c},
      {0x28, 0x67, 0xb5, 0x02, 0xac, 0xa4, 0x69, 0x66}},
     {{0x3d, 0xed, 0xa5, 0x13, 0x33, 0x99, 0x60, 0x05},
      {0xd0, 0xcb, 0x9d, 0xfb, 0x1a, 0x59, 0x05, 0x6f},
      {0xf5, 0xed, 0xe3, 0x26, 0xcb, 0x06, 0x23, 0x42}}},
    {"des",
     0,
     {0x63, 0x17, 0x22, 0xcc, 0x77, 0x5b, 0x9f, 0x18, 0, 0, 0, 0, 0, 0, 0, 0},
     {0x92, 0xf8, 0x83, 0xf0, 0x90, 0xdc, 0x90, 0x47},
     {0xde, 0xf2, 0xe4, 0xb3, 0x1a, 0x76, 0x2b, 0x5f},
     {1000, 2000, 0xfffffff0},
     {{0xa3, 0x14, 0xd1, 0x68, 0xd2, 0xc7, 0x4e, 0xc7},
      {0x1d, 0x68, 0x76, 0x38, 0xf5, 0xbc, 0xd9, 0x87},
      {0xcd, 0xb2, 0x59, 0x0c, 0x48, 0xc5, 0x81, 0x3a}},
     {{0xc3, 0xea, 0x37, 0x43, 0xdf, 0xb6, 0x9c, 0xe9},
      {0x7a, 0xe9, 0x77, 0x06, 0xc2, 0xb1, 0xbb, 0xf5},
      {0xf9, 0x9e, 0x51, 0xeb, 0x34, 0x4b, 0x0c, 0xcb}}},
};

TEST(NlCredential, KnownAnswers) {
    const uint8_t cc[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const uint8_t sc[8] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
    uint8_t nt[16], lm[16];
    fixture::owfs("Mach1ne-Pass", nt, lm);
    for (const Kat &k : kKats) {
        SCOPED_TRACE(k.name);
        uint8_t key[16], c[8], s[8];
        ledger::nl_session_key(k.flags, nt, cc, sc, key);
        EXPECT_EQ(Bytes(key, key + 16), Bytes(k.key, k.key + 16));
        ledger::nl_credential(cc, key, c);
        ledger::nl_credential(sc, key, s);
        EXPECT_EQ(b8(c), b8(k.client_cred));
        EXPECT_EQ(b8(s), b8(k.server_cred));

        SERVER_SESSION rec{};
        rec.State = NL_SESSION_AUTHENTICATED;
        memcpy(rec.SessionKey, key, 16);
        memcpy(rec.Credential, c, 8);
        for (int i = 0; i < 3; i++) {
            NETLOGON_AUTHENTICATOR a{}, r{};
            memcpy(a.Credential.data, k.auth[i], 8);
            a.Timestamp = k.ts[i];
            ASSERT_TRUE(ledger::nl_step(&rec, &a, &r)) << i;
            EXPECT_EQ(b8(r.Credential.data), b8(k.ret[i])) << i;
            // The same authenticator again no longer follows the moved credential.
            SERVER_SESSION before = rec;
            EXPECT_FALSE(ledger::nl_step(&rec, &a, &r)) << i;
            EXPECT_EQ(memcmp(&before, &rec, sizeof rec), 0);
        }
        // A right credential with another time stamp is refused.
        NETLOGON_AUTHENTICATOR a{}, r{};
        uint8_t sum[8];
        memcpy(sum, rec.Credential, 8);
        SampPut32(sum, 0, SampGet32(sum, 0) + 5);
        ledger::nl_credential(sum, key, a.Credential.data);
        a.Timestamp = 6;
        EXPECT_FALSE(ledger::nl_step(&rec, &a, &r));
        a.Timestamp = 5;
        EXPECT_TRUE(ledger::nl_step(&rec, &a, &r));
    }
}

TEST_F(Netlogon, ChannelTypesAndAccounts) {
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    add_trust("BDC1$", USER_SERVER_TRUST_ACCOUNT, "bdc-pass");
    add_trust("OTHERDOM$", USER_INTERDOMAIN_TRUST_ACCOUNT, "trust-pass");
    uint32_t off = add_trust("OFF$", USER_WORKSTATION_TRUST_ACCOUNT, "off-pass");
    disable(off);
    add_user("tuser");
    set_clear(rid_of("tuser"), "user-pass");
    struct Row {
        const char *account, *computer, *password;
        uint16_t channel;
        NTSTATUS want;
    } rows[] = {
        {"WS1$", "ws1", "ws-pass", WorkstationSecureChannel, 0},
        {"BDC1$", "BDC1", "bdc-pass", ServerSecureChannel, 0},
        {"OTHERDOM$", "OTHERDOM", "trust-pass", TrustedDomainSecureChannel, 0},
        {"WS1$", "WS1", "ws-pass", ServerSecureChannel, 0xC0000022}, // wrong type bit
        {"BDC1$", "BDC1", "bdc-pass", WorkstationSecureChannel, 0xC0000022},
        {"OFF$", "OFF", "off-pass", WorkstationSecureChannel, 0xC0000022}, // disabled
        {"NOSUCH$", "NOSUCH", "x", WorkstationSecureChannel, 0xC0000022},  // no probing
        {"tuser", "TUSER", "user-pass", WorkstationSecureChannel, 0xC0000022},
        {"WS1$", "WS1", "wrong-pass", WorkstationSecureChannel, 0xC0000022},
        {"WS1$", "WS1", "ws-pass", 7, 0xC0000022},
        // Down-level channels only while the domain keeps UAS compatibility.
        {"BDC1", "BDC1", "bdc-pass", UasServerSecureChannel,
         SeUasCompatibilityRequired ? 0u : 0xC0000022u},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.account) + " " + std::to_string(r.channel));
        Client c(r.computer, r.password);
        EXPECT_EQ(c.setup(r.account, r.channel, 0xFFFFFFFF), r.want);
        if (r.want == 0) {
            EXPECT_EQ(c.granted, NETLOGON_NEG_GRANTED);
            EXPECT_TRUE(c.server_cred_ok);
            EXPECT_EQ(c.logoff("tuser"), 0u);
        }
    }
}

TEST_F(Netlogon, ChallengeServesOneAttempt) {
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    Client c("WS1", "ws-pass");
    ASSERT_EQ(c.challenge(), 0u);
    // A wrong client credential fails; the right one on the same challenge fails too.
    NETLOGON_CREDENTIAL wrong{}, sc{};
    uint32_t flags = 0x4004;
    EXPECT_EQ(VorNetrServerAuthenticate2(nullptr, "WS1$", 2, "WS1", &wrong, &sc, &flags),
              0xC0000022u);
    EXPECT_EQ(c.authenticate("WS1$", 2, 0x4004), 0xC0000022u);
    // A new challenge works, and so does the one-step authentication, which grants nothing.
    ASSERT_EQ(c.challenge(), 0u);
    EXPECT_EQ(c.authenticate("WS1$", 2, 0x4004, /*first=*/true), 0u);
    EXPECT_EQ(c.granted, 0u);
    EXPECT_TRUE(c.server_cred_ok);
    EXPECT_EQ(c.logoff("nobody"), 0xC0000064u);
    // No challenge at all.
    Client d("WS2", "ws-pass");
    EXPECT_EQ(d.authenticate("WS1$", 2, 0x4004), 0xC0000022u);
}

TEST_F(Netlogon, AuthenticatedCallsNeedTheChannel) {
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    add_user("tuser");
    Client c("WS1", "ws-pass");
    ASSERT_EQ(c.setup("WS1$", 2, 0x4004), 0u);
    NETLOGON_AUTHENTICATOR a = c.next(100), r{};
    NETLOGON_LEVEL lv{};
    NETLOGON_INTERACTIVE_INFO in{};
    in.Identity.UserName = fixture::str("tuser");
    lv.LogonInteractive = &in;
    // Another computer's name, no authenticator, a wrong one: refused, nothing moves.
    EXPECT_EQ(VorNetrLogonSamLogoff(nullptr, "WS9", &a, &r, 1, &lv), 0xC0000022u);
    EXPECT_EQ(VorNetrLogonSamLogoff(nullptr, "WS1", nullptr, &r, 1, &lv), 0xC0000022u);
    NETLOGON_AUTHENTICATOR bad = a;
    bad.Credential.data[0] ^= 1;
    EXPECT_EQ(VorNetrLogonSamLogoff(nullptr, "WS1", &bad, &r, 1, &lv), 0xC0000022u);
    EXPECT_EQ(VorNetrLogonSamLogoff(nullptr, "WS1", &a, &r, 1, &lv), 0u);
    EXPECT_TRUE(c.check(r));
    // The replay of a used authenticator.
    EXPECT_EQ(VorNetrLogonSamLogoff(nullptr, "WS1", &a, &r, 1, &lv), 0xC0000022u);
    EXPECT_EQ(c.logoff("tuser"), 0u);
    EXPECT_GT(user_obj(rid_of("tuser")).u32(SAMP_USER_LAST_LOGOFF), 0u);
}

TEST_F(Netlogon, ComputerNames) {
    NETLOGON_CREDENTIAL cc{}, sc{};
    for (const char *bad : {"", "SIXTEEN-CHARS-XX", "BAD*NAME", "A\"B"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(VorNetrServerReqChallenge(nullptr, bad, &cc, &sc), 0xC000000Du);
    }
    EXPECT_EQ(VorNetrServerReqChallenge(nullptr, nullptr, &cc, &sc), 0xC000000Du);
    // Upper-cased into one record: the challenge of "ws1" is authenticated as "WS1".
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    Client c("ws1", "ws-pass");
    ASSERT_EQ(c.challenge(), 0u);
    c.computer = "WS1";
    EXPECT_EQ(c.authenticate("WS1$", 2, 0x4004), 0u);
}

TEST_F(Netlogon, PasswordSet) {
    uint32_t rid = add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    add_trust("WS2$", USER_WORKSTATION_TRUST_ACCOUNT, "ws2-pass");
    Client c("WS1", "ws-pass");
    ASSERT_EQ(c.setup("WS1$", 2, 0x4004), 0u);
    uint8_t nt[16], lm[16], enc[16];
    fixture::owfs("new-machine-pass", nt, lm);
    ledger::nl_encrypt16(nt, c.key, enc);
    size_t before = samtest::read_chglog().size();
    NETLOGON_AUTHENTICATOR a = c.next(7), r{};
    // Another account than the channel's is refused (after the step of the credential).
    EXPECT_EQ(VorNetrServerPasswordSet(nullptr, "WS2$", 2, "WS1", &a, &r, enc), 0xC0000022u);
    EXPECT_TRUE(c.check(r));
    a = c.next(8);
    ASSERT_EQ(VorNetrServerPasswordSet(nullptr, "WS1$", 2, "WS1", &a, &r, enc), 0u);
    EXPECT_TRUE(c.check(r));
    ledger::PasswordForms f;
    {
        ledger::Obj o = user_obj(rid);
        ledger::stored_forms(o, f);
        EXPECT_GT(o.u32(SAMP_USER_PASSWORD_LAST_SET), 0u);
    }
    EXPECT_TRUE(f.nt);
    EXPECT_FALSE(f.lm);
    EXPECT_EQ(memcmp(f.ntowf, nt, 16), 0);
    std::vector<samtest::DeltaRec> log = samtest::read_chglog();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().type, 5u);
    EXPECT_EQ(log.back().rid, rid);
    // The new password makes the next channel.
    Client d("WS1", "new-machine-pass");
    EXPECT_EQ(d.setup("WS1$", 2, 0x4004), 0u);
}

TEST_F(Netlogon, PasswordChangeRefusedByRegistry) {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    SampPut32(Scnts, SC_REFUSEPASSWORDCHANGE, 1);
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    Client c("WS1", "ws-pass");
    ASSERT_EQ(c.setup("WS1$", 2, 0x4004), 0u);
    uint8_t nt[16], lm[16], enc[16];
    fixture::owfs("new-machine-pass", nt, lm);
    ledger::nl_encrypt16(nt, c.key, enc);
    NETLOGON_AUTHENTICATOR a = c.next(7), r{};
    EXPECT_EQ(VorNetrServerPasswordSet(nullptr, "WS1$", 2, "WS1", &a, &r, enc), 0xC000006Au);
    EXPECT_TRUE(c.check(r));
    SampPut32(Scnts, SC_REFUSEPASSWORDCHANGE, 0);
    a = c.next(8);
    EXPECT_EQ(VorNetrServerPasswordSet(nullptr, "WS1$", 2, "WS1", &a, &r, enc), 0u);
    Shmem_detach();
    Shmem_destroy();
}

// The record lives in the shared area: a challenge made by another process is authenticated
// here, and the channel serves a logon.
TEST_F(Netlogon, ChallengeFromAnotherProcess) {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    add_trust("tuser", USER_NORMAL_ACCOUNT, "user-pass");
    Client c("WS1", "ws-pass");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = ozktest::start_child([&]() {
        close(fds[0]);
        NETLOGON_CREDENTIAL sc{};
        if (VorNetrServerReqChallenge(nullptr, "WS1", &c.cc, &sc) != 0)
            return 1;
        return write(fds[1], sc.data, 8) == 8 ? 0 : 2;
    });
    close(fds[1]);
    ASSERT_EQ(read(fds[0], c.sc.data, 8), 8);
    close(fds[0]);
    ASSERT_EQ(ozktest::wait_child(pid), 0);
    ASSERT_EQ(c.authenticate("WS1$", 2, 0x4004), 0u);
    EXPECT_EQ(c.network_logon("tuser", "user-pass"), 0u);
    Shmem_detach();
    Shmem_destroy();
}

TEST_F(Netlogon, FullPrivateTable) {
    // 20 computers race for the 16 records: every challenge gets one, older ones give way.
    std::vector<std::thread> ts;
    std::vector<NTSTATUS> st(20, 1);
    for (int i = 0; i < 20; i++)
        ts.emplace_back([i, &st]() {
            NETLOGON_CREDENTIAL cc{}, sc{};
            std::string name = "RACE" + std::to_string(i);
            st[i] = VorNetrServerReqChallenge(nullptr, name.c_str(), &cc, &sc);
        });
    for (std::thread &t : ts)
        t.join();
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(st[i], 0u) << i;
    uint32_t n = 0;
    SERVER_SESSION *t = ledger::nl_sessions(&n);
    ASSERT_EQ(n, 16u);
    std::set<std::string> names;
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(t[i].State, NL_SESSION_CHALLENGED);
        names.insert(std::string(t[i].ComputerName, strnlen(t[i].ComputerName, 16)));
    }
    EXPECT_EQ(names.size(), 16u);
    // Sixteen authenticated channels keep their records; a seventeenth computer finds none.
    add_trust("WS$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
    std::vector<Client> cs;
    for (int i = 0; i < 16; i++)
        cs.emplace_back("WS" + std::to_string(i), "ws-pass");
    for (Client &c : cs)
        ASSERT_EQ(c.setup("WS$", 2, 0x4004), 0u) << c.computer;
    NETLOGON_CREDENTIAL cc{}, sc{};
    EXPECT_EQ(VorNetrServerReqChallenge(nullptr, "LATE", &cc, &sc), 0xC0000017u);
    for (Client &c : cs)
        EXPECT_EQ(c.logoff("nobody"), 0xC0000064u) << c.computer;
}

} // namespace
