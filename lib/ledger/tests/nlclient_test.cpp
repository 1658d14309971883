// The client side of the secure channel: client-session entries, their references and writer
// lock across processes (a killed holder included), the channel set-up against this library's
// server side with the trust secret's current and old values, the authenticator chain against
// the server's step, and the entry's status and timers.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "nlclient_fixture.h"
#include "testsupport/support.h"

namespace {

using nlclienttest::NlClient;
using nlclienttest::server_calls;

// A primary that answers the challenge but proves another key.
NTSTATUS bogus_authenticate2(const char *primary, const char *account, uint16_t channel,
                             const char *computer, NETLOGON_CREDENTIAL *c, NETLOGON_CREDENTIAL *s,
                             uint32_t *flags) {
    NTSTATUS st = VorNetrServerAuthenticate2(primary, account, channel, computer, c, s, flags);
    s->data[0] ^= 1;
    return st;
}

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

// The wait hook of a caller that yields: how often it was asked, for which descriptors, and
// what the scheduler ran meanwhile (ran, at the call numbered at).
struct Hook {
    int answer = 0; // -1: the caller cannot wait so
    int calls = 0, at = 0;
    std::vector<int> fds;
    std::function<void()> ran;
    std::function<int(int, uint32_t)> wait; // replaces the nap, for a descriptor
};
Hook *hook_now;
int hook_wait(int fd, uint32_t ms) {
    Hook &h = *hook_now;
    h.calls++;
    h.fds.push_back(fd);
    if (h.answer < 0)
        return -1;
    if (h.calls == h.at && h.ran)
        h.ran();
    if (h.wait)
        return h.wait(fd, ms);
    usleep(ms * 1000);
    return 0;
}

// A writer lock held by another caller of this thread (a task of the same process, which the
// lock alone would let take it back) or by another process: a caller that yields naps through
// the hook until the holder releases it, another process's at most for the bound (the thread's
// own callers wait their turn as long as it takes); one whose hook refuses waits in the lock
// itself.
TEST_F(NlClient, WriterLockWaitsThroughTheHook) {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    CLIENT_SESSION *s = NlClientSessionEntry(0);
    ASSERT_EQ((void *)s, (void *)Clientsession);
    ASSERT_EQ(NlInitClientSession(s, ServerSecureChannel, "TESTDOM", "PEERSRV$", nullptr), 0u);
    Hook hook;
    hook_now = &hook;
    NlSetWaitHook(hook_wait);
    struct Case {
        const char *what;
        bool other_process;
        int released_at; // the hook's call at which the holder releases; 0 never
        uint32_t bound;
        int answer;
        NTSTATUS want;
    };
    const Case cases[] = {
        {"a task of this thread releases", false, 3, 60000, 0, 0},
        // Some 20 naps of 20 ms: the thread's own callers wait their turn past the bound.
        {"a task of this thread, past the bound", false, 20, 150, 0, 0},
        {"another process releases", true, 3, 60000, 0, 0},
        {"another process holds on", true, 0, 150, 0, 0xC000005E},
        {"another process, the scheduler waits", true, 0, 150, -1, 0xC000005E},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int up[2], hold[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(hold), 0);
        pid_t pid = -1;
        hook = Hook{};
        if (c.other_process) {
            pid = ozktest::start_child([&]() {
                NlSetWaitHook(nullptr);
                NlSetWriterClientSession(NlClientSessionEntry(0));
                char b = 1;
                if (write(up[1], &b, 1) != 1 || read(hold[0], &b, 1) != 1)
                    return 1;
                NlResetWriterClientSession(NlClientSessionEntry(0));
                return write(up[1], &b, 1) == 1 ? 0 : 2;
            });
            char b;
            ASSERT_EQ(read(up[0], &b, 1), 1);
            hook.ran = [&]() {
                char b = 1;
                if (write(hold[1], &b, 1) == 1 && read(up[0], &b, 1) == 1)
                    return;
                ADD_FAILURE() << "the holder did not release";
            };
        } else {
            hook.answer = 0;
            ASSERT_EQ(NlSetWriterClientSessionWait(s, 5000), 0u); // the first task's
            hook.ran = [&]() { NlResetWriterClientSession(s); };
        }
        hook.answer = c.answer;
        hook.at = c.released_at;
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        EXPECT_EQ(NlSetWriterClientSessionWait(s, c.bound), c.want);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        if (c.answer < 0) {
            EXPECT_EQ(hook.calls, 1);
        } else if (hook.at) {
            EXPECT_GE(hook.calls, hook.at);
        } else {
            EXPECT_GE(ms, 150);
            EXPECT_GE(hook.calls, 5); // naps of at most 20 ms, 1 ms tries between
        }
        EXPECT_LT(ms, 5000);
        for (int fd : hook.fds)
            EXPECT_EQ(fd, -1);
        if (c.want == 0)
            NlResetWriterClientSession(s);
        if (c.other_process) {
            if (!c.released_at) {
                char b = 1;
                ASSERT_EQ(write(hold[1], &b, 1), 1);
            }
            EXPECT_EQ(ozktest::wait_child(pid), 0);
        }
        // Free again: taken at once, without a wait.
        hook.calls = 0;
        EXPECT_EQ(NlSetWriterClientSessionWait(s, 0), 0u);
        EXPECT_EQ(hook.calls, 0);
        NlResetWriterClientSession(s);
        for (int fd : {up[0], up[1], hold[0], hold[1]})
            close(fd);
    }
    NlSetWaitHook(nullptr);
    Shmem_detach();
    Shmem_destroy();
}

} // namespace

namespace {

bool forge_logon, lose_transport;

NTSTATUS logon_call(const char *server, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                    NETLOGON_AUTHENTICATOR *ret, uint16_t level, NETLOGON_LEVEL *logon,
                    uint16_t vlevel, NETLOGON_VALIDATION *v, uint8_t *authoritative) {
    if (lose_transport)
        return 0xC0020017; // the controller is not reached: no answer, no authenticator
    uint8_t extra = 0;
    NTSTATUS s = VorNetrLogonSamLogon(server, computer, auth, ret, level, logon, vlevel, v,
                                      authoritative, &extra);
    if (forge_logon)
        ret->Credential.data[5] ^= 0x10;
    return s;
}

class PassThrough : public NlClient {
protected:
    uint32_t rid = 0;
    void SetUp() override {
        NlClient::SetUp();
        forge_logon = lose_transport = false;
        NL_CLIENT_CALLS c = server_calls();
        c.LogonSamLogon = logon_call;
        NlSetClientCalls(&c);
        add_trust("PEERSRV$", USER_SERVER_TRUST_ACCOUNT, "machine-pass");
        secret("machine-pass", nullptr);
        rid = add_trust("tuser", USER_NORMAL_ACCOUNT, "user-pass");
    }
    // A network logon with an NTLM response for the password: pass-through or local.
    NTSTATUS logon(const char *pw, LEDGER_USER_INFO **out, bool local = false) {
        uint8_t nt[16], lm[16];
        fixture::owfs(pw, nt, lm);
        LEDGER_NETWORK_LOGON l{};
        l.UserName = fixture::str("tuser");
        l.LogonDomainName = fixture::str("TESTDOM");
        l.Workstation = fixture::str("CLIENT1");
        const uint8_t chal[8] = {1, 3, 5, 7, 9, 11, 13, 15};
        memcpy(l.Challenge, chal, 8);
        SystemFunction009(chal, nt, resp);
        l.NtResponse = resp;
        l.NtResponseLength = 24;
        if (local)
            return SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                                 SeAccountDomainSid, 2, out);
        return ledger::nl_pass_through(&l, out);
    }
    uint8_t resp[24];
};

TEST_F(PassThrough, ValidationBecomesTheLogon) {
    // The channel is set up by the first logon.
    LEDGER_USER_INFO *ui = nullptr, *local = nullptr;
    ASSERT_EQ(logon("user-pass", &ui), 0u);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->UserId, rid);
    EXPECT_EQ(ui->PrimaryGroupId, 513u);
    ASSERT_EQ(ui->GroupCount, 1u);
    EXPECT_EQ(ui->Groups[0].RelativeId, 513u);
    EXPECT_TRUE(RtlEqualSid(ui->LogonDomainSid, PolicynameDomainSid));
    EXPECT_EQ(std::string(ui->LogonDomainName.Buffer, ui->LogonDomainName.Length),
              std::string(PolicynameDomainName.Buffer, PolicynameDomainName.Length));
    // The keys came out of the channel's RC4 as the controller computed them.
    ASSERT_EQ(logon("user-pass", &local, true), 0u);
    EXPECT_EQ(memcmp(ui->UserSessionKey, local->UserSessionKey, 16), 0);
    lmfree(ui);
    lmfree(local);
}

TEST_F(PassThrough, RefusalsAndChannelFailures) {
    LEDGER_USER_INFO *ui = nullptr;
    // The controller's refusal comes back, and counts there.
    EXPECT_EQ(logon("wrong", &ui), 0xC000006Au);
    EXPECT_EQ(ui, nullptr);
    EXPECT_EQ(user_obj(rid).u16(SAMP_USER_BAD_PASSWORD_COUNT), 1);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
    // A returned authenticator that does not follow refuses the logon and takes the channel
    // down; within 45 s of the failure nothing is tried again.
    forge_logon = true;
    EXPECT_EQ(logon("user-pass", &ui), 0xC000005Eu);
    EXPECT_EQ(ui, nullptr);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
    forge_logon = false;
    EXPECT_EQ(logon("user-pass", &ui), 0xC000005Eu);
    // Once the wait is over the channel is set up again.
    e->LastSetup[0] -= 46;
    ASSERT_EQ(logon("user-pass", &ui), 0u);
    lmfree(ui);
    ui = nullptr;
    // A controller that stopped answering: no logon server, and the channel is down.
    lose_transport = true;
    EXPECT_EQ(logon("user-pass", &ui), 0xC000005Eu);
    EXPECT_EQ(ui, nullptr);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_DOWN);
    lose_transport = false;
    e->LastSetup[0] -= 46;
    ASSERT_EQ(logon("user-pass", &ui), 0u);
    lmfree(ui);
    ui = nullptr;
    // No controller to reach.
    NlSetStatusClientSession(e, 0xC000005E);
    e->LastSetup[0] -= 46;
    NlSetClientCalls(nullptr);
    EXPECT_EQ(logon("user-pass", &ui), 0xC000005Eu);
    // Netlogon not started: entry 0 is not in use.
    e->InUse = 0;
    EXPECT_EQ(logon("user-pass", &ui), 0xC0000192u);
    EXPECT_EQ(ui, nullptr);
}

// Logons racing on one channel: each use of the credential chain under the writer lock keeps
// the chain in step with the controller's.
TEST_F(PassThrough, RacingLogonsKeepTheChain) {
    LEDGER_USER_INFO *ui = nullptr;
    ASSERT_EQ(logon("user-pass", &ui), 0u);
    lmfree(ui);
    std::vector<std::thread> ts;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&]() {
            for (int i = 0; i < 20; i++) {
                uint8_t nt[16], lm[16], r[24];
                fixture::owfs("user-pass", nt, lm);
                LEDGER_NETWORK_LOGON l{};
                l.UserName = fixture::str("tuser");
                l.LogonDomainName = fixture::str("TESTDOM");
                const uint8_t chal[8] = {2, 4, 6, 8, 10, 12, 14, 16};
                memcpy(l.Challenge, chal, 8);
                SystemFunction009(chal, nt, r);
                l.NtResponse = r;
                l.NtResponseLength = 24;
                LEDGER_USER_INFO *u = nullptr;
                if (ledger::nl_pass_through(&l, &u) == 0)
                    good++;
                lmfree(u);
            }
        });
    for (std::thread &t : ts)
        t.join();
    EXPECT_EQ(good.load(), 160);
    EXPECT_EQ(e->State, (uint32_t)NL_CLIENT_UP);
}

} // namespace

// ---- Controller discovery ---------------------------------------------------------------------

namespace {

std::vector<uint8_t> u16s(const std::string &s) {
    std::vector<uint8_t> v;
    for (char c : s) {
        v.push_back((uint8_t)c);
        v.push_back(0);
    }
    v.push_back(0);
    v.push_back(0);
    return v;
}

void append(std::vector<uint8_t> &f, const std::vector<uint8_t> &b) {
    f.insert(f.end(), b.begin(), b.end());
}

std::vector<uint8_t> nt_tail() {
    return {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
}

// A SAM logon response as a controller sends it.
std::vector<uint8_t> sam_response(uint16_t op, const std::string &unc, const std::string &domain) {
    std::vector<uint8_t> f = {(uint8_t)op, 0};
    append(f, u16s(unc));
    append(f, u16s("PEERSRV$"));
    append(f, u16s(domain));
    append(f, nt_tail());
    return f;
}

std::vector<uint8_t> primary_response(const std::string &name, const std::string &domain) {
    std::vector<uint8_t> f = {12, 0};
    f.insert(f.end(), name.begin(), name.end());
    f.push_back(0);
    if (f.size() & 1)
        f.push_back(0);
    append(f, u16s(name));
    append(f, u16s(domain));
    append(f, nt_tail());
    return f;
}

// The discovery transport of the tests: a datagram socket pair as the reply mailslot, and a
// responder that answers what is sent.
struct FakeNet {
    static FakeNet *now;
    int fds[2] = {-1, -1};
    std::vector<std::pair<std::string, uint8_t>> sent;
    std::vector<std::vector<uint8_t>> frames;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> answer;

    static int open(char name[64], int *fd) {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, now->fds) != 0)
            return -1;
        strcpy(name, "\\MAILSLOT\\NET\\GETDC77");
        *fd = now->fds[0];
        return 0;
    }
    static int send_(const char *name, uint8_t suffix, const void *frame, uint32_t length) {
        const uint8_t *p = static_cast<const uint8_t *>(frame);
        now->sent.push_back({name, suffix});
        now->frames.emplace_back(p, p + length);
        if (now->answer) {
            std::vector<uint8_t> a = now->answer(now->frames.back());
            if (!a.empty() && send(now->fds[1], a.data(), a.size(), 0) < 0)
                return -1;
        }
        return 0;
    }
    static int read_(int fd, void *buf, uint32_t size, uint32_t *length) {
        ssize_t n = recv(fd, buf, size, 0);
        if (n < 0)
            return -1;
        *length = (uint32_t)n;
        return 0;
    }
    static void close_(int) {
        close(now->fds[0]);
        close(now->fds[1]);
    }
};
FakeNet *FakeNet::now;

class Discovery : public NlClient {
protected:
    FakeNet net;
    void SetUp() override {
        NlClient::SetUp();
        ledger::nl_forget_controllers();
        FakeNet::now = &net;
        NL_DISCO_TRANSPORT t{FakeNet::open, FakeNet::send_, FakeNet::read_, FakeNet::close_};
        NlSetDiscoveryTransport(&t);
    }
    void TearDown() override {
        NlSetDiscoveryTransport(nullptr);
        NlClient::TearDown();
    }
    std::string getdc2_answer(NTSTATUS *s) {
        NL_GETDC_REQUEST r{2, "PEERSRV$", "TESTDOM", PolicynameDomainSid};
        char a[18];
        *s = getdc2(&r, a, 0);
        return std::string(a, strnlen(a, 18));
    }
};

TEST_F(Discovery, ResponsesFillTheCache) {
    ASSERT_EQ(std::string(PolicynameDomainName.Buffer, PolicynameDomainName.Length), "TESTDOM");
    struct Row {
        const char *what;
        std::vector<uint8_t> frame;
    };
    std::vector<uint8_t> good = sam_response(19, "\\\\TESTSRV", "TESTDOM");
    std::vector<uint8_t> cut(good.begin(), good.begin() + 13);
    cut.insert(cut.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> big = good;
    big.insert(big.begin() + 2, 900, 'A');
    std::vector<Row> bad = {
        {"a name cut off", cut},
        {"another domain", sam_response(19, "\\\\OTHERSRV", "OTHERDOM")},
        {"no computer name", sam_response(19, "\\\\BAD*NAME", "TESTDOM")},
        {"no UNC", sam_response(19, "TESTSRV", "TESTDOM")},
        {"name too long", sam_response(19, "\\\\ABCDEFGHIJKLMNOPQ", "TESTDOM")},
        {"a request, not an answer", sam_response(18, "\\\\TESTSRV", "TESTDOM")},
        {"LAN Manager tokens only", std::vector<uint8_t>(good.begin(), good.end() - 2)},
        {"too long", big},
        {"opcode alone", {19, 0}},
    };
    bad.back().frame.insert(bad.back().frame.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    for (const Row &r : bad)
        EXPECT_EQ(NlDcDiscoveryHandler(r.frame.data(), (uint32_t)r.frame.size(), 2), 0u) << r.what;
    EXPECT_EQ(NlDcDiscoveryHandler(good.data(), (uint32_t)good.size(), 1), 0u);
    EXPECT_EQ(NlDcDiscoveryHandler(good.data(), (uint32_t)good.size(), 2), 1u);
    // getdc2 answers from the cache: nothing is sent.
    NTSTATUS s;
    EXPECT_EQ(getdc2_answer(&s), "\\\\TESTSRV");
    EXPECT_EQ(s, 0u);
    EXPECT_TRUE(net.sent.empty());
}

TEST_F(Discovery, Getdc2AsksTheControllers) {
    uint16_t op = 21;
    net.answer = [&](const std::vector<uint8_t> &q) {
        // The request: opcode 18 for the account, NT tokens at the end.
        EXPECT_EQ(q[0], 18);
        EXPECT_EQ(std::vector<uint8_t>(q.end() - 4, q.end()),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        return sam_response(op, "\\\\TESTSRV", "TESTDOM");
    };
    NTSTATUS s;
    EXPECT_EQ(getdc2_answer(&s), "");
    EXPECT_EQ(s, 0xC000005Eu);
    ASSERT_FALSE(net.sent.empty());
    EXPECT_EQ(net.sent[0], (std::pair<std::string, uint8_t>{"TESTDOM", 0x1C}));
    op = 19;
    net.sent.clear();
    EXPECT_EQ(getdc2_answer(&s), "\\\\TESTSRV");
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(net.sent.size(), 1u);
    // The answer is cached.
    net.answer = nullptr;
    EXPECT_EQ(getdc2_answer(&s), "\\\\TESTSRV");
    EXPECT_EQ(net.sent.size(), 1u);
}

TEST_F(Discovery, GetdcFindsThePrimary) {
    net.answer = [&](const std::vector<uint8_t> &q) {
        EXPECT_EQ(q[0], 7);
        // The reply mailslot the query names is the caller's own.
        std::string body(q.begin() + 2, q.end());
        EXPECT_NE(body.find("\\MAILSLOT\\NET\\GETDC77"), std::string::npos);
        return primary_response("TESTSRV", "TESTDOM");
    };
    char name[16];
    uint32_t kind = 0;
    ASSERT_EQ(getdc("TESTDOM", name, 0, &kind), 0u);
    EXPECT_EQ(std::string(name), "TESTSRV");
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(net.sent, (std::vector<std::pair<std::string, uint8_t>>{{"TESTDOM", 0x1B}}));
    // flag 1 asks the three names; an answer for another domain is not taken.
    net.sent.clear();
    net.answer = [&](const std::vector<uint8_t> &) {
        return primary_response("OTHERSRV", "OTHERDOM");
    };
    EXPECT_EQ(getdc("TESTDOM", name, 1, &kind), 0xC000005Eu);
    ASSERT_EQ(net.sent.size(), 9u); // three rounds of three names
    EXPECT_EQ(net.sent[1].second, 0x1C);
    EXPECT_EQ(net.sent[2].second, 0x00);
    EXPECT_EQ(kind, 0u);
    NlSetDiscoveryTransport(nullptr);
    EXPECT_EQ(getdc("TESTDOM", name, 0, &kind), 0xC000005Eu);
}

// The answers are waited for through the hook of a caller that yields, a round's rest at a
// time; when the hook refuses, in the library's own poll.
TEST_F(Discovery, AnswersWaitedForThroughTheHook) {
    Hook hook;
    hook_now = &hook;
    NlSetWaitHook(hook_wait);
    std::vector<uint32_t> asked;
    // The controller answers while the scheduler runs other work.
    hook.wait = [&](int fd, uint32_t ms) {
        asked.push_back(ms);
        std::vector<uint8_t> a = primary_response("TESTSRV", "TESTDOM");
        if (send(net.fds[1], a.data(), a.size(), 0) < 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? 1 : -1;
    };
    char name[16];
    uint32_t kind = 0;
    ASSERT_EQ(getdc("TESTDOM", name, 0, &kind), 0u);
    EXPECT_EQ(std::string(name), "TESTSRV");
    EXPECT_EQ(hook.fds, std::vector<int>{net.fds[0]});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_GT(asked[0], 0u);
    EXPECT_LE(asked[0], 1000u);
    // A silent domain: every round's wait goes to the hook, nothing else waits.
    hook = Hook{};
    net.sent.clear();
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(getdc("TESTDOM", name, 0, &kind), 0xC000005Eu);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(net.sent.size(), 3u);
    EXPECT_GE(hook.calls, 3);
    EXPECT_GE(t1.tv_sec - t0.tv_sec, 2);
    // The scheduler itself cannot wait so: the library polls, and the answer still comes.
    hook = Hook{};
    hook.answer = -1;
    net.answer = [&](const std::vector<uint8_t> &) {
        return primary_response("TESTSRV", "TESTDOM");
    };
    ASSERT_EQ(getdc("TESTDOM", name, 0, &kind), 0u);
    EXPECT_EQ(std::string(name), "TESTSRV");
    EXPECT_EQ(hook.calls, 1);
    NlSetWaitHook(nullptr);
}

} // namespace
