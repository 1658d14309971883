// Client sessions of the secure channel: the table (shared or private) and its lock, the
// references that keep an entry while the lock is released, the writer lock under which every
// use of an entry's credential chain happens, the entry's status, and the authenticator
// arithmetic of the client side.
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/debug.h"
#include "core/ntacl.h"
#include "core/ntbytes.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "nlp.h"

namespace ledger {

namespace {

CLIENT_SESSION private_table[NL_CLIENT_PRIVATE_SESSIONS];
std::recursive_mutex private_lock;
std::mutex raiser_lock;
void (*raiser)(uint32_t, const char **);
std::atomic<NL_WAIT_FN> wait_hook{nullptr};

// Writer locks this thread's callers hold. The lock names its holder by thread and takes back a
// word its own thread holds, so callers of one thread (cooperative tasks) that yield while they
// hold one take turns here first.
thread_local uint32_t held_here;
// How long a caller that yields naps before it looks at a held lock again.
constexpr uint32_t kTurnNapMs = 20;

uint64_t since_ms(const struct timespec &t0) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)((t.tv_sec - t0.tv_sec) * 1000LL + (t.tv_nsec - t0.tv_nsec) / 1000000);
}

// The writer lock, within ms milliseconds when bounded. A caller that can yield naps through
// the hook while another caller of its thread or another process holds it; the bound counts
// from when its thread's turn is free, as the callers of one thread used to wait for each other
// without one. A caller that cannot yield waits in the lock itself.
bool take_writer(CLIENT_SESSION *e, bool bounded, uint32_t ms) {
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (wait_hook.load()) {
        bool turn = false;
        for (;;) {
            if (held_here == 0) {
                if (!turn) {
                    turn = true;
                    clock_gettime(CLOCK_MONOTONIC, &t0);
                }
                // One millisecond's try: a dead holder is taken over in it.
                if (Shmem_timedlock(&e->Lock, SHLOCK_EXCL, 1) == 0) {
                    held_here++;
                    return true;
                }
            }
            uint64_t spent = turn ? since_ms(t0) : 0;
            if (bounded && spent >= ms)
                return false;
            uint32_t nap =
                bounded ? (uint32_t)std::min<uint64_t>(kTurnNapMs, ms - spent) : kTurnNapMs;
            if (nl_hook_wait(-1, nap) < 0)
                break;
        }
    }
    uint64_t spent = since_ms(t0);
    if (!bounded)
        Shmem_lock(&e->Lock, SHLOCK_EXCL);
    else if (spent > ms || Shmem_timedlock(&e->Lock, SHLOCK_EXCL, (uint32_t)(ms - spent)) != 0)
        return false;
    held_here++;
    return true;
}

// Entries come back to a stale attach only through a bad pointer; the words are shared with
// other processes, so they are read and written atomically.
std::atomic_ref<uint32_t> word(uint32_t &w) {
    return std::atomic_ref<uint32_t>(w);
}

uint32_t now() {
    return (uint32_t)time(nullptr);
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

bool same8(const uint8_t *a, const uint8_t *b) {
    volatile uint8_t d = 0;
    for (int i = 0; i < 8; i++)
        d = d | (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

} // namespace

int nl_hook_wait(int fd, uint32_t ms) {
    NL_WAIT_FN w = wait_hook.load();
    return w ? w(fd, ms) : -1;
}

bool nl_client_shared() {
    return shared_memory_attached && Scnts && Clientsession &&
           SampGet32(Scnts, SC_NUMCLIENTSESSION) > 0;
}

std::string nl_field(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

} // namespace ledger

using namespace ledger;

extern "C" {

void NlLockClientSessions(void) {
    if (nl_client_shared())
        Shmem_lock(Shmem_hdrlock(SC_CLIENTSESSION_LOCK), SHLOCK_EXCL);
    else
        private_lock.lock();
}

void NlUnlockClientSessions(void) {
    if (nl_client_shared())
        Shmem_unlock(Shmem_hdrlock(SC_CLIENTSESSION_LOCK));
    else
        private_lock.unlock();
}

uint32_t NlClientSessionCount(void) {
    return nl_client_shared() ? SampGet32(Scnts, SC_NUMCLIENTSESSION) : NL_CLIENT_PRIVATE_SESSIONS;
}

CLIENT_SESSION *NlClientSessionEntry(uint32_t index) {
    if (index >= NlClientSessionCount())
        return nullptr;
    if (nl_client_shared())
        return reinterpret_cast<CLIENT_SESSION *>(Clientsession +
                                                  (size_t)index * CLIENTSESSION_SIZE);
    return &private_table[index];
}

NTSTATUS NlInitClientSession(CLIENT_SESSION *e, uint16_t channel, const char *domain,
                             const char *account, PSID domain_sid) {
    if (!e || !domain || !account || strnlen(domain, 16) > 15 || strnlen(account, 17) > 16)
        return kInvalidParameter;
    uint32_t sid_len = 0;
    if (domain_sid) {
        if (!RtlValidSid(domain_sid) ||
            (sid_len = ozkbytes::sid_length(domain_sid)) > sizeof e->DomainSid)
            return kInvalidParameter;
    }
    NlLockClientSessions();
    // The lock record stays: another process may be waiting on it.
    word(e->Flags).store(0);
    word(e->State).store(NL_CLIENT_DOWN);
    word(e->LastStatus).store(kNoLogonServers);
    e->LastSetup[0] = e->LastSetup[1] = 0;
    word(e->AlertTime).store(0);
    word(e->References).store(1);
    e->NegotiateFlags = 0;
    explicit_bzero(e->Credential, sizeof e->Credential);
    explicit_bzero(e->SessionKey, sizeof e->SessionKey);
    memset(e->DomainSid, 0, sizeof e->DomainSid);
    if (sid_len)
        memcpy(e->DomainSid, domain_sid, sid_len);
    if (e->Lock.marker != 'L')
        Shmem_lockinit(&e->Lock);
    memset(e->PrimaryName, 0, sizeof e->PrimaryName);
    e->ChannelType = channel;
    memset(e->DomainName, 0, sizeof e->DomainName);
    memcpy(e->DomainName, domain, strlen(domain));
    memset(e->AccountName, 0, sizeof e->AccountName);
    memcpy(e->AccountName, account, strnlen(account, 16));
    word(e->InUse).store(1);
    NlUnlockClientSessions();
    return 0;
}

void NlRefClientSession(CLIENT_SESSION *e) {
    if (e)
        word(e->References).fetch_add(1, std::memory_order_acq_rel);
}

void NlUnrefClientSession(CLIENT_SESSION *e) {
    if (!e)
        return;
    uint32_t v = word(e->References).load();
    while (v > 0 && !word(e->References).compare_exchange_weak(v, v - 1, std::memory_order_acq_rel))
        ;
}

NTSTATUS NlSetWriterClientSession(CLIENT_SESSION *e) {
    if (!e)
        return kInvalidParameter;
    take_writer(e, false, 0);
    return 0;
}

NTSTATUS NlSetWriterClientSessionWait(CLIENT_SESSION *e, uint32_t ms) {
    if (!e)
        return kInvalidParameter;
    return take_writer(e, true, ms) ? 0 : kNoLogonServers;
}

void NlResetWriterClientSession(CLIENT_SESSION *e) {
    if (!e)
        return;
    if (held_here > 0)
        held_here--;
    Shmem_unlock(&e->Lock);
}

void NlSetWaitHook(NL_WAIT_FN wait) {
    wait_hook.store(wait);
}

void NlSetStatusClientSession(CLIENT_SESSION *e, NTSTATUS status) {
    if (!e)
        return;
    word(e->LastStatus).store(status);
    if ((int32_t)status < 0) {
        word(e->State).store(NL_CLIENT_DOWN);
        explicit_bzero(e->Credential, sizeof e->Credential);
        explicit_bzero(e->SessionKey, sizeof e->SessionKey);
    }
}

uint32_t NlTimeToReauthenticate(CLIENT_SESSION *e) {
    if (!e || word(e->State).load() == NL_CLIENT_UP)
        return 0;
    uint32_t last = word(e->LastSetup[0]).load();
    uint32_t t = now();
    return last == 0 || t < last || t - last > 45 ? 1 : 0;
}

void NlBuildAuthenticator(uint8_t credential[8], const uint8_t key[16], NETLOGON_AUTHENTICATOR *a) {
    uint32_t t = now();
    put32(credential, get32(credential) + t);
    nl_credential(credential, key, a->Credential.data);
    a->Timestamp = t;
}

uint32_t NlUpdateSeed(uint8_t credential[8], const NETLOGON_AUTHENTICATOR *returned,
                      const uint8_t key[16]) {
    if (!returned)
        return 0;
    uint8_t next[8], expect[8];
    memcpy(next, credential, 8);
    put32(next, get32(next) + 1);
    nl_credential(next, key, expect);
    bool ok = same8(expect, returned->Credential.data);
    if (ok)
        memcpy(credential, next, 8);
    explicit_bzero(next, sizeof next);
    explicit_bzero(expect, sizeof expect);
    return ok ? 1 : 0;
}

uint32_t NlTimeHasElapsedEx(const OLD_LARGE_INTEGER *start, const OLD_LARGE_INTEGER *interval) {
    if (!start || !interval)
        return 1;
    int64_t units = ((int64_t)interval->HighPart << 32) | interval->LowPart;
    int64_t elapsed = (int64_t)time(nullptr) - (int64_t)(int32_t)start->LowPart;
    // A start in the future (the clock went back) counts as elapsed: the caller retries.
    if (elapsed < 0)
        return 1;
    return elapsed >= units / 10000000 ? 1 : 0;
}

void NlSetAlertRaiser(void (*raise)(uint32_t, const char **)) {
    std::lock_guard<std::mutex> g(raiser_lock);
    raiser = raise;
}

void RaiseNetlogonAlert(uint32_t message, const char **insertions, uint32_t *field) {
    if (!field)
        return;
    uint32_t t = now(), last = word(*field).load();
    if (last != 0 && t >= last && t - last < 3600)
        return;
    if (!word(*field).compare_exchange_strong(last, t))
        return; // another raiser of this field was first
    std::lock_guard<std::mutex> g(raiser_lock);
    if (raiser)
        raiser(message, insertions);
}

} // extern "C"

namespace ledger {

NTSTATUS nl_call(CLIENT_SESSION *e, bool bounded, const NlChannelCall &call, uint8_t key[16]) {
    if (!e)
        return kInvalidParameter;
    if (std::atomic_ref<uint32_t>(e->InUse).load() != 1)
        return kNetlogonNotStarted;
    NTSTATUS s = bounded ? NlSetWriterClientSessionWait(e, 5000) : NlSetWriterClientSession(e);
    if (s)
        return s;
    if (std::atomic_ref<uint32_t>(e->State).load() != NL_CLIENT_UP) {
        if (!NlTimeToReauthenticate(e) || NlSessionSetup(e) != 0) {
            NlResetWriterClientSession(e);
            return kNoLogonServers;
        }
    }
    std::string primary = nl_field(e->PrimaryName, sizeof e->PrimaryName);
    std::string computer = nl_field(e->AccountName, sizeof e->AccountName);
    if (!computer.empty() && computer.back() == '$')
        computer.pop_back();
    NETLOGON_AUTHENTICATOR a{}, r{};
    NlBuildAuthenticator(e->Credential, e->SessionKey, &a);
    s = call(primary.c_str(), computer.c_str(), &a, &r);
    // Every answer but a refusal of the authenticator carries the primary's next step.
    // A failed transport brings none: the channel goes down with that status.
    if (s == kAccessDenied || !NlUpdateSeed(e->Credential, &r, e->SessionKey)) {
        OZK_TRACE("netlogon: the primary's authenticator does not follow (0x%08x)\n", (unsigned)s);
        if ((int32_t)s >= 0)
            s = kAccessDenied;
        NlSetStatusClientSession(e, s);
    } else {
        if (key)
            memcpy(key, e->SessionKey, 16);
        std::atomic_ref<uint32_t>(e->LastStatus).store((int32_t)s < 0 ? s : 0);
    }
    NlResetWriterClientSession(e);
    return s;
}

} // namespace ledger
