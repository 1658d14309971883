// The client side of the secure channel: client-session entries, their references and writer
// lock across processes (a killed holder included), the channel set-up against this library's
// server side with the trust secret's current and old values, the authenticator chain against
// the server's step, and the entry's status and timers.
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/lsa.h"
#include "nl_fixture.h"
#include "testsupport/support.h"

namespace {

using nltest::Netlogon;

// The controller the channel reaches is this library's server side, in the test itself.
NTSTATUS req_challenge(const char *primary, const char *computer, NETLOGON_CREDENTIAL *c,
                       NETLOGON_CREDENTIAL *s) {
    return VorNetrServerReqChallenge(primary, computer, c, s);
}
NTSTATUS authenticate2(const char *primary, const char *account, uint16_t channel,
                       const char *computer, NETLOGON_CREDENTIAL *c, NETLOGON_CREDENTIAL *s,
                       uint32_t *flags) {
    return VorNetrServerAuthenticate2(primary, account, channel, computer, c, s, flags);
}

// A primary that answers the challenge but proves another key.
NTSTATUS bogus_authenticate2(const char *primary, const char *account, uint16_t channel,
                             const char *computer, NETLOGON_CREDENTIAL *c, NETLOGON_CREDENTIAL *s,
                             uint32_t *flags) {
    NTSTATUS st = VorNetrServerAuthenticate2(primary, account, channel, computer, c, s, flags);
    s->data[0] ^= 1;
    return st;
}

NL_CLIENT_CALLS server_calls() {
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = req_challenge;
    c.Authenticate2 = authenticate2;
    return c;
}

// UTF-16 code units of an ASCII password, the trust secret's form.
std::vector<uint8_t> wide(const char *pw) {
    std::vector<uint8_t> v;
    for (const char *p = pw; *p; p++) {
        v.push_back((uint8_t)*p);
        v.push_back(0);
    }
    return v;
}

class NlClient : public Netlogon {
protected:
    CLIENT_SESSION *e = nullptr;
    void SetUp() override {
        Netlogon::SetUp();
        NL_CLIENT_CALLS c = server_calls();
        NlSetClientCalls(&c);
        e = NlClientSessionEntry(0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(
            NlInitClientSession(e, ServerSecureChannel, "TESTDOM", "PEERSRV$", SeAccountDomainSid),
            0u);
        strcpy(e->PrimaryName, "\\\\TESTSRV");
    }
    void TearDown() override {
        NlSetClientCalls(nullptr);
        Netlogon::TearDown();
    }
    // The machine secret with a current and an old value (null: none).
    void secret(const char *current, const char *old) {
        MBSCHAR_STRING n = fixture::str("$MACHINE.ACC");
        LSAPR_HANDLE h = nullptr;
        NTSTATUS s = VorSamrCreateSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h);
        if (s == 0xC0000035)
            s = VorSamrOpenSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h);
        ASSERT_EQ(s, 0u);
        std::vector<uint8_t> c = wide(current ? current : ""), o = wide(old ? old : "");
        LSAPR_CR_CIPHER_VALUE cv{(uint32_t)c.size(), (uint32_t)c.size(), c.data()};
        LSAPR_CR_CIPHER_VALUE ov{(uint32_t)o.size(), (uint32_t)o.size(), o.data()};
        ASSERT_EQ(LocalLsaSetSecret(h, current ? &cv : nullptr, old ? &ov : nullptr), 0u);
        VorSamrCloseHandle(&h);
    }
    NTSTATUS setup() {
        NlSetWriterClientSession(e);
        NTSTATUS s = NlSessionSetup(e);
        NlResetWriterClientSession(e);
        return s;
    }
    // One authenticated call to the server's side of the channel, as every client call makes it.
    NTSTATUS call(bool check_return = true) {
        NlSetWriterClientSession(e);
        NETLOGON_AUTHENTICATOR a{}, r{};
        NlBuildAuthenticator(e->Credential, e->SessionKey, &a);
        NTSTATUS s = ledger::nl_channel("PEERSRV", &a, &r, ServerSecureChannel, nullptr);
        if (s == 0 && check_return && !NlUpdateSeed(e->Credential, &r, e->SessionKey))
            s = 0xC0000022;
        if (s)
            NlSetStatusClientSession(e, s);
        NlResetWriterClientSession(e);
        return s;
    }
};

TEST_F(NlClient, SetupWithCurrentOrOldSecretAndTheChain) {
    add_trust("PEERSRV$", USER_SERVER_TRUST_ACCOUNT, "machine-pass");
    struct {
        const char *current, *old;
    } cases[] = {{"machine-pass", nullptr}, {"changed-meanwhile", "machine-pass"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.current);
        secret(c.current, c.old);
        ASSERT_EQ(setup(), 0u);
        EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
        EXPECT_EQ(e->LastStatus, 0u);
        EXPECT_EQ(e->NegotiateFlags, 0x4004u);
        EXPECT_GE(e->LastSetup[0] + 5, (uint32_t)time(nullptr));
        EXPECT_EQ(NlTimeToReauthenticate(e), 0u);
        // The chain follows the server's step call after call.
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(call(), 0u) << i;
    }
    // A call whose answer never came leaves the server a step ahead: the next one is refused
    // and takes the channel down.
    NETLOGON_AUTHENTICATOR a{}, r{};
    NlBuildAuthenticator(e->Credential, e->SessionKey, &a);
    ASSERT_EQ(ledger::nl_channel("PEERSRV", &a, &r, ServerSecureChannel, nullptr), 0u);
    EXPECT_EQ(call(), 0xC0000022u);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
    EXPECT_EQ(e->LastStatus, 0xC0000022u);
    // A new set-up mends it.
    ASSERT_EQ(setup(), 0u);
    EXPECT_EQ(call(), 0u);
}

TEST_F(NlClient, ReturnedAuthenticatorChecked) {
    add_trust("PEERSRV$", USER_SERVER_TRUST_ACCOUNT, "machine-pass");
    secret("machine-pass", nullptr);
    ASSERT_EQ(setup(), 0u);
    NlSetWriterClientSession(e);
    NETLOGON_AUTHENTICATOR a{}, r{};
    NlBuildAuthenticator(e->Credential, e->SessionKey, &a);
    ASSERT_EQ(ledger::nl_channel("PEERSRV", &a, &r, ServerSecureChannel, nullptr), 0u);
    uint8_t before[8];
    memcpy(before, e->Credential, 8);
    NETLOGON_AUTHENTICATOR forged = r;
    forged.Credential.data[3] ^= 0x40;
    EXPECT_EQ(NlUpdateSeed(e->Credential, &forged, e->SessionKey), 0u);
    EXPECT_EQ(memcmp(before, e->Credential, 8), 0);
    EXPECT_EQ(NlUpdateSeed(e->Credential, &r, e->SessionKey), 1u);
    // The same answer again no longer follows.
    EXPECT_EQ(NlUpdateSeed(e->Credential, &r, e->SessionKey), 0u);
    NlResetWriterClientSession(e);
}

TEST_F(NlClient, SetupFailuresTakeTheChannelDown) {
    uint32_t rid = add_trust("PEERSRV$", USER_SERVER_TRUST_ACCOUNT, "machine-pass");
    struct Case {
        const char *what;
        std::function<void()> arrange;
        NTSTATUS want;
    } cases[] = {
        {"no secret", [] {}, 0xC0000034},
        {"both values wrong", [&] { secret("wrong", "also-wrong"); }, 0xC0000022},
        {"empty secret", [&] { secret(nullptr, nullptr); }, 0xC0000022},
        {"no primary",
         [&] {
             secret("machine-pass", nullptr);
             memset(e->PrimaryName, 0, sizeof e->PrimaryName);
         },
         0xC000005E},
        {"primary not a computer name", [&] { strcpy(e->PrimaryName, "\\\\BAD*NAME"); },
         0xC000005E},
        {"no calls",
         [&] {
             strcpy(e->PrimaryName, "\\\\TESTSRV");
             NlSetClientCalls(nullptr);
         },
         0xC000005E},
        {"primary proves another key",
         [&] {
             NL_CLIENT_CALLS c = server_calls();
             c.Authenticate2 = bogus_authenticate2;
             NlSetClientCalls(&c);
         },
         0xC0000022},
        {"account disabled",
         [&] {
             NL_CLIENT_CALLS c = server_calls();
             NlSetClientCalls(&c);
             disable(rid);
         },
         0xC0000022},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // A channel that was up goes down on the failure.
        e->State = NL_CLIENT_UP;
        EXPECT_EQ(setup(), c.want);
        EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
        EXPECT_EQ(e->LastStatus, c.want);
        uint8_t zero[16] = {};
        EXPECT_EQ(memcmp(e->SessionKey, zero, 16), 0);
        // The attempt is recorded: no new one for 45 s.
        EXPECT_EQ(NlTimeToReauthenticate(e), 0u);
        e->LastSetup[0] -= 46;
        EXPECT_EQ(NlTimeToReauthenticate(e), 1u);
    }
}

TEST_F(NlClient, SecretsOfChannelTypes) {
    LSAPR_HANDLE h = nullptr;
    for (uint16_t bad : {0, 1, 3, 5, 7})
        EXPECT_EQ(NlOpenSecret(bad, "TESTDOM", 3, &h), 0xC000000Du) << bad;
    EXPECT_EQ(NlOpenSecret(TrustedDomainSecureChannel, "", 3, &h), 0xC000000Du);
    EXPECT_EQ(NlOpenSecret(ServerSecureChannel, nullptr, 3, &h), 0xC0000034u);
    secret("x", nullptr);
    for (uint16_t t : {WorkstationSecureChannel, ServerSecureChannel}) {
        ASSERT_EQ(NlOpenSecret(t, nullptr, 3, &h), 0u) << t;
        VorSamrCloseHandle(&h);
    }
    MBSCHAR_STRING n = fixture::str("G$$OTHERDOM");
    ASSERT_EQ(VorSamrCreateSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h), 0u);
    VorSamrCloseHandle(&h);
    EXPECT_EQ(NlOpenSecret(TrustedDomainSecureChannel, "OTHERDOM", 3, &h), 0u);
    VorSamrCloseHandle(&h);
}

TEST_F(NlClient, EntryFieldsBounded) {
    CLIENT_SESSION *x = NlClientSessionEntry(1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(NlClientSessionEntry(NlClientSessionCount()), nullptr);
    // Sixteen characters fill the account field without a NUL; the names are read within it.
    ASSERT_EQ(NlInitClientSession(x, 6, "TESTDOM", "ABCDEFGHIJKLMNO$", nullptr), 0u);
    EXPECT_EQ(ledger::nl_field(x->AccountName, sizeof x->AccountName), "ABCDEFGHIJKLMNO$");
    EXPECT_EQ(x->References, 1u);
    EXPECT_EQ(x->LastStatus, 0xC000005Eu);
    EXPECT_EQ(x->InUse, 1u);
    EXPECT_EQ(NlInitClientSession(x, 6, "TESTDOM", "ABCDEFGHIJKLMNOP$", nullptr), 0xC000000Du);
    EXPECT_EQ(NlInitClientSession(x, 6, "SIXTEEN-CHARS-XX", "A$", nullptr), 0xC000000Du);
    std::vector<uint8_t> big =
        samtest::sid({21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    EXPECT_EQ(NlInitClientSession(x, 6, "TESTDOM", "A$", big.data()), 0xC000000Du);
    std::vector<uint8_t> bad = {7, 1, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    EXPECT_EQ(NlInitClientSession(x, 6, "TESTDOM", "A$", bad.data()), 0xC000000Du);
    // An account name that fills the field is still a channel's account: its computer name
    // is the fifteen characters before the "$".
    add_trust("ABCDEFGHIJKLMNO$", USER_SERVER_TRUST_ACCOUNT, "machine-pass");
    secret("machine-pass", nullptr);
    ASSERT_EQ(NlInitClientSession(x, 6, "TESTDOM", "ABCDEFGHIJKLMNO$", nullptr), 0u);
    strcpy(x->PrimaryName, "\\\\TESTSRV");
    NlSetWriterClientSession(x);
    EXPECT_EQ(NlSessionSetup(x), 0u);
    NlResetWriterClientSession(x);
}

TEST_F(NlClient, StatusAndTimers) {
    e->State = NL_CLIENT_UP;
    memset(e->SessionKey, 0x5A, 16);
    NlSetStatusClientSession(e, 0x105);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
    NlSetStatusClientSession(e, 0xC00000DC);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
    EXPECT_EQ(e->LastStatus, 0xC00000DCu);
    EXPECT_EQ(e->SessionKey[0], 0);
    // Never set up: time to try.
    e->LastSetup[0] = 0;
    EXPECT_EQ(NlTimeToReauthenticate(e), 1u);

    uint32_t t = (uint32_t)time(nullptr);
    struct {
        int64_t ago;
        int64_t units;
        uint32_t want;
    } rows[] = {
        {100, 50 * 10000000LL, 1},
        {100, 1000 * 10000000LL, 0},
        {0, 0, 1},
        {-100, 10 * 10000000LL, 1}, // clock went back
        {3600, 7LL * 86400 * 10000000, 0},
        {8 * 86400, 7LL * 86400 * 10000000, 1},
    };
    for (auto &r : rows) {
        OLD_LARGE_INTEGER start{(uint32_t)(t - r.ago), 0};
        OLD_LARGE_INTEGER iv{(uint32_t)r.units, (int32_t)(r.units >> 32)};
        EXPECT_EQ(NlTimeHasElapsedEx(&start, &iv), r.want) << r.ago << " " << r.units;
    }
}

std::atomic<int> raised;
void count_alert(uint32_t, const char **) {
    raised++;
}

TEST_F(NlClient, AlertAtMostOnceAnHour) {
    raised = 0;
    NlSetAlertRaiser(count_alert);
    uint32_t field = 0;
    RaiseNetlogonAlert(5719, nullptr, &field);
    RaiseNetlogonAlert(5719, nullptr, &field);
    EXPECT_EQ(raised.load(), 1);
    uint32_t other = 0;
    RaiseNetlogonAlert(5719, nullptr, &other);
    EXPECT_EQ(raised.load(), 2);
    field -= 3601;
    RaiseNetlogonAlert(5719, nullptr, &field);
    EXPECT_EQ(raised.load(), 3);
    NlSetAlertRaiser(nullptr);
}

// Entries in the shared segment: a reference and the writer lock taken by another process are
// seen here; the bounded wait gives up while it is held; a holder killed releases it.
TEST_F(NlClient, WriterLockAcrossProcesses) {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    CLIENT_SESSION *s = NlClientSessionEntry(0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ((void *)s, (void *)Clientsession);
    ASSERT_EQ(NlClientSessionCount(), 5u);
    ASSERT_EQ(NlInitClientSession(s, ServerSecureChannel, "TESTDOM", "PEERSRV$", nullptr), 0u);
    int up[2], hold[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(hold), 0);
    auto holder = [&](bool release) {
        return ozktest::start_child([&, release]() {
            close(up[0]);
            close(hold[1]);
            CLIENT_SESSION *c = NlClientSessionEntry(0);
            NlRefClientSession(c);
            NlSetWriterClientSession(c);
            char b = 1;
            if (write(up[1], &b, 1) != 1)
                return 1;
            // Holds until told (or killed).
            if (read(hold[0], &b, 1) != 1)
                return 2;
            if (release) {
                NlResetWriterClientSession(c);
                NlUnrefClientSession(c);
            }
            return 0;
        });
    };
    // A holder killed: its lock is taken over at once; its reference stays counted.
    pid_t pid = holder(false);
    char b = 0;
    ASSERT_EQ(read(up[0], &b, 1), 1);
    EXPECT_EQ(s->References, 2u);
    EXPECT_EQ(NlSetWriterClientSessionWait(s, 20), 0xC000005Eu);
    kill(pid, SIGKILL);
    EXPECT_EQ(ozktest::wait_child(pid), 128 + SIGKILL);
    EXPECT_EQ(NlSetWriterClientSessionWait(s, 60000), 0u);
    NlResetWriterClientSession(s);
    NlUnrefClientSession(s);

    // A holder that releases: a bounded waiter gets the lock when it does.
    pid = holder(true);
    ASSERT_EQ(read(up[0], &b, 1), 1);
    EXPECT_EQ(s->References, 2u);
    std::atomic<NTSTATUS> got{1};
    std::thread waiter([&] { got = NlSetWriterClientSessionWait(s, 60000); });
    ASSERT_EQ(write(hold[1], &b, 1), 1);
    waiter.join();
    EXPECT_EQ(got.load(), 0u);
    EXPECT_EQ(ozktest::wait_child(pid), 0);
    EXPECT_EQ(s->References, 1u);
    NlResetWriterClientSession(s);
    for (int fd : {up[0], up[1], hold[0], hold[1]})
        close(fd);
    Shmem_detach();
    Shmem_destroy();
}

} // namespace
