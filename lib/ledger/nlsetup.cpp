// Setting up a client session's secure channel: the calls that reach the controller, the trust
// secret of a channel type, and the challenge and authentication with the secret's current
// value, then its old one when the primary refuses the current.
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "core/crypto.h"
#include "core/debug.h"
#include "ledger/lsa.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

std::mutex calls_lock;
NL_CLIENT_CALLS calls;

// The trust secret's value is the password as UTF-16 code units (the form the machine password
// change writes); its NT one-way form is the MD4 of those units. False for a value that is no
// such password.
bool value_owf(const LSAPR_CR_CIPHER_VALUE *v, uint8_t owf[16]) {
    if (!v || !v->Buffer || v->Length == 0 || (v->Length & 1) || v->Length > 512)
        return false;
    UNICODE_STRING u{(uint16_t)v->Length, (uint16_t)v->Length, (uint16_t *)v->Buffer};
    return SystemFunction007(&u, owf) == 0;
}

bool same8(const uint8_t *a, const uint8_t *b) {
    volatile uint8_t d = 0;
    for (int i = 0; i < 8; i++)
        d = d | (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

struct Channel {
    std::string primary, account, computer;
    uint16_t type = 0;
};

// One challenge and authentication with an NT one-way form. 0 with the key, credential and
// flags filled; kAccessDenied when the primary refused the password; another status when it
// was not reached.
NTSTATUS authenticate(const NL_CLIENT_CALLS &c, const Channel &ch, const uint8_t owf[16],
                      uint8_t key[16], uint8_t credential[8], uint32_t *granted) {
    NETLOGON_CREDENTIAL cc{}, sc{}, ccred{}, scred{};
    NlComputeChallenge(cc.data);
    NTSTATUS s = c.ReqChallenge(ch.primary.c_str(), ch.computer.c_str(), &cc, &sc);
    if (s)
        return s;
    uint32_t flags = NETLOGON_NEG_GRANTED;
    nl_session_key(flags, owf, cc.data, sc.data, key);
    nl_credential(cc.data, key, ccred.data);
    s = c.Authenticate2(ch.primary.c_str(), ch.account.c_str(), ch.type, ch.computer.c_str(),
                        &ccred, &scred, &flags);
    if (s == 0) {
        // The primary proves it holds the same key; one that granted a weaker key than the one
        // offered could not have checked our credential.
        uint8_t expect[8];
        nl_credential(sc.data, key, expect);
        if (!same8(expect, scred.data) || !(flags & NETLOGON_NEG_STRONG_KEY))
            s = kAccessDenied;
        explicit_bzero(expect, sizeof expect);
    }
    if (s == 0) {
        memcpy(credential, ccred.data, 8);
        *granted = flags;
    } else {
        explicit_bzero(key, 16);
    }
    explicit_bzero(&cc, sizeof cc);
    explicit_bzero(&sc, sizeof sc);
    explicit_bzero(&ccred, sizeof ccred);
    return s;
}

// The entry's names, bounded by their fields.
NTSTATUS channel_of(const CLIENT_SESSION *e, Channel *ch) {
    ch->primary = nl_field(e->PrimaryName, sizeof e->PrimaryName);
    ch->account = nl_field(e->AccountName, sizeof e->AccountName);
    ch->type = e->ChannelType;
    if (ch->primary.size() < 3 || ch->primary.compare(0, 2, "\\\\") != 0)
        return kNoLogonServers;
    char name[16];
    if (nl_computer_name(ch->primary.c_str() + 2, name) != 0)
        return kNoLogonServers;
    std::string computer = ch->account;
    if (!computer.empty() && computer.back() == '$')
        computer.pop_back();
    if (nl_computer_name(computer.c_str(), name) != 0)
        return kInvalidParameter;
    ch->computer = computer;
    return 0;
}

NTSTATUS setup(CLIENT_SESSION *e) {
    Channel ch;
    NTSTATUS s = channel_of(e, &ch);
    if (s)
        return s;
    NL_CLIENT_CALLS c = nl_client_calls();
    if (!c.ReqChallenge || !c.Authenticate2)
        return kNoLogonServers;
    LSAPR_HANDLE secret = nullptr;
    std::string domain = nl_field(e->DomainName, sizeof e->DomainName);
    if ((s = NlOpenSecret(ch.type, domain.c_str(), SECRET_QUERY_VALUE, &secret)) != 0)
        return s;
    LSAPR_CR_CIPHER_VALUE *cur = nullptr, *old = nullptr;
    s = LocalLsaQuerySecret(secret, &cur, nullptr, &old, nullptr);
    VorSamrCloseHandle(&secret);
    if (s)
        return s;
    s = kAccessDenied;
    uint8_t owf[16], key[16], credential[8];
    uint32_t granted = 0;
    for (const LSAPR_CR_CIPHER_VALUE *v : {cur, old}) {
        if (!value_owf(v, owf))
            continue;
        s = authenticate(c, ch, owf, key, credential, &granted);
        explicit_bzero(owf, sizeof owf);
        if (s != kAccessDenied)
            break;
    }
    for (LSAPR_CR_CIPHER_VALUE *v : {cur, old})
        if (v) {
            if (v->Buffer)
                explicit_bzero(v->Buffer, v->Length);
            lmfree(v);
        }
    if (s == 0) {
        memcpy(e->Credential, credential, 8);
        memcpy(e->SessionKey, key, 16);
        e->NegotiateFlags = granted;
    }
    explicit_bzero(key, sizeof key);
    explicit_bzero(credential, sizeof credential);
    return s;
}

} // namespace

NL_CLIENT_CALLS nl_client_calls() {
    std::lock_guard<std::mutex> g(calls_lock);
    return calls;
}

} // namespace ledger

using namespace ledger;

extern "C" {

void NlSetClientCalls(const NL_CLIENT_CALLS *c) {
    std::lock_guard<std::mutex> g(calls_lock);
    if (c)
        calls = *c;
    else
        memset(&calls, 0, sizeof calls);
}

NTSTATUS NlOpenSecret(uint16_t channel, const char *domain, uint32_t access, LSAPR_HANDLE *secret) {
    if (!secret)
        return kInvalidParameter;
    *secret = nullptr;
    std::string name;
    if (channel == WorkstationSecureChannel || channel == ServerSecureChannel)
        name = "$MACHINE.ACC";
    else if (channel == TrustedDomainSecureChannel && domain && *domain &&
             strnlen(domain, 16) <= 15)
        name = "G$$" + std::string(domain);
    else
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)(name.size() + 1), (char *)name.c_str()};
    return VorSamrOpenSecret(SePolicyHandle, &n, access, secret);
}

NTSTATUS NlSessionSetup(CLIENT_SESSION *e) {
    if (!e)
        return kInvalidParameter;
    std::atomic_ref<uint32_t>(e->LastSetup[0]).store((uint32_t)time(nullptr));
    e->LastSetup[1] = 0;
    NTSTATUS s = setup(e);
    if (s == 0) {
        std::atomic_ref<uint32_t>(e->LastStatus).store(0);
        std::atomic_ref<uint32_t>(e->State).store(NL_CLIENT_UP);
        return 0;
    }
    // A failure of any kind takes the channel down; a success status from below still is none.
    if ((int32_t)s >= 0)
        s = kNoLogonServers;
    NlSetStatusClientSession(e, s);
    OZK_TRACE("netlogon: secure channel set-up failed (0x%08x)\n", (unsigned)s);
    return s;
}

} // extern "C"
