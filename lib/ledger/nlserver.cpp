// Server sessions of the secure channel: the table (shared or private) and its lock, the
// challenge, the authentication of a trust account, the machine-account password change, and
// the record calls of the down-level replication handlers.
#include <string.h>
#include <time.h>

#include <mutex>

#include "core/crypto.h"
#include "core/debug.h"
#include "core/names.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

SERVER_SESSION private_table[NL_PRIVATE_SESSIONS];
std::recursive_mutex private_lock;

bool shared() {
    return shared_memory_attached && Scnts && Serversession;
}

uint32_t now() {
    return (uint32_t)time(nullptr);
}

// The record of a name, else a free one, else the oldest that is not authenticated.
SERVER_SESSION *slot_for(const char name[16]) {
    uint32_t n = 0;
    SERVER_SESSION *t = nl_sessions(&n);
    SERVER_SESSION *found = nl_find(name), *free_rec = nullptr, *oldest = nullptr;
    if (found)
        return found;
    for (uint32_t i = 0; i < n; i++) {
        if (t[i].State == NL_SESSION_FREE) {
            free_rec = &t[i];
            break;
        }
        if (t[i].State != NL_SESSION_AUTHENTICATED && !t[i].Busy &&
            (!oldest || t[i].LastUse < oldest->LastUse))
            oldest = &t[i];
    }
    return free_rec ? free_rec : oldest;
}

void clear(SERVER_SESSION *s) {
    explicit_bzero(s, sizeof *s);
}

// The required account-control bit of a channel type; 0 for a type no account may use.
uint32_t channel_bit(uint16_t channel) {
    switch (channel) {
    case WorkstationSecureChannel:
        return USER_WORKSTATION_TRUST_ACCOUNT;
    case ServerSecureChannel:
        return USER_SERVER_TRUST_ACCOUNT;
    case TrustedDomainSecureChannel:
        return USER_INTERDOMAIN_TRUST_ACCOUNT;
    case UasServerSecureChannel:
        return SeUasCompatibilityRequired ? USER_SERVER_TRUST_ACCOUNT : 0;
    }
    return 0;
}

// The trust account of a channel: enabled, of the channel's type, with its NT one-way form.
NTSTATUS trust_account(const std::string &name, uint16_t channel, uint32_t *rid,
                       uint8_t ntowf[16]) {
    uint32_t bit = channel_bit(channel);
    if (!bit || name.empty() || name.size() > SAMP_MAX_NAME)
        return kAccessDenied;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)(name.size() + 1), (char *)name.c_str()};
    if (SampLookupRidOrIidByNameOrSid(&n, nullptr, FILE_ACCOUNT, SampUserObjectType, rid,
                                      nullptr) != 0)
        return kAccessDenied;
    Record rec;
    SAMP_RECORD dec;
    if (fetch_by_rid(FILE_ACCOUNT, *rid, SampUserObjectType, rec, dec, nullptr) != 0)
        return kAccessDenied;
    uint32_t uac = SampGet32(dec.Fixed, SAMP_USER_ACCOUNT_CONTROL);
    const SAMP_ATTRIBUTE &nt = dec.Attributes[SAMP_USER_ATTR_MBSCHAR_PWD];
    if ((uac & USER_ACCOUNT_DISABLED) || !(uac & bit) || nt.Length != 16 ||
        SystemFunction027(nt.Value, rid, ntowf) != 0)
        return kAccessDenied;
    return 0;
}

bool same8(const uint8_t *a, const uint8_t *b) {
    volatile uint8_t d = 0;
    for (int i = 0; i < 8; i++)
        d = d | (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

NTSTATUS authenticate(const char *account, uint16_t channel, const char *computer,
                      const NETLOGON_CREDENTIAL *client_cred, NETLOGON_CREDENTIAL *server_cred,
                      uint32_t offered, uint32_t *granted_out) {
    if (!account || !client_cred || !server_cred)
        return kInvalidParameter;
    memset(server_cred, 0, sizeof *server_cred);
    char name[16];
    NTSTATUS s = nl_computer_name(computer, name);
    if (s)
        return s;
    if (strnlen(account, SAMP_MAX_NAME + 1) > SAMP_MAX_NAME)
        return kInvalidParameter;

    // The challenge is taken out of the record whatever the outcome: it serves one attempt.
    uint8_t cc[8], sc[8];
    {
        SessionLock lk;
        SERVER_SESSION *r = nl_find(name);
        if (!r || r->State != NL_SESSION_CHALLENGED || r->Busy)
            return kAccessDenied;
        memcpy(cc, r->ClientChallenge, 8);
        memcpy(sc, r->ServerChallenge, 8);
        clear(r);
    }

    uint32_t granted = offered & NETLOGON_NEG_GRANTED;
    uint32_t rid = 0;
    uint8_t ntowf[16], key[16], expect[8];
    if ((s = trust_account(nl_account_name(account, channel), channel, &rid, ntowf)) != 0) {
        explicit_bzero(ntowf, sizeof ntowf);
        return s == kAccessDenied ? s : kAccessDenied;
    }
    nl_session_key(granted, ntowf, cc, sc, key);
    explicit_bzero(ntowf, sizeof ntowf);
    nl_credential(cc, key, expect);
    if (!same8(expect, client_cred->data)) {
        explicit_bzero(key, sizeof key);
        OZK_TRACE("netlogon: authentication of %s refused\n", name);
        return kAccessDenied;
    }

    SessionLock lk;
    SERVER_SESSION *r = slot_for(name);
    if (!r) {
        explicit_bzero(key, sizeof key);
        return kNoMemory;
    }
    clear(r);
    r->State = NL_SESSION_AUTHENTICATED;
    r->ChannelType = channel;
    memcpy(r->ComputerName, name, 16);
    memcpy(r->ClientChallenge, cc, 8);
    memcpy(r->ServerChallenge, sc, 8);
    memcpy(r->Credential, expect, 8);
    memcpy(r->SessionKey, key, 16);
    r->NegotiateFlags = granted;
    r->AccountRid = rid;
    r->LastUse = now();
    nl_credential(sc, key, server_cred->data);
    explicit_bzero(key, sizeof key);
    if (granted_out)
        *granted_out = granted;
    return 0;
}

} // namespace

SERVER_SESSION *nl_sessions(uint32_t *count) {
    if (shared()) {
        *count = SampGet32(Scnts, SC_NUMSERVERSESSION);
        return reinterpret_cast<SERVER_SESSION *>(Serversession);
    }
    *count = NL_PRIVATE_SESSIONS;
    return private_table;
}

SERVER_SESSION *nl_find(const char name[16]) {
    uint32_t n = 0;
    SERVER_SESSION *t = nl_sessions(&n);
    for (uint32_t i = 0; i < n; i++)
        if (t[i].State != NL_SESSION_FREE && memcmp(t[i].ComputerName, name, 16) == 0)
            return &t[i];
    return nullptr;
}

void nl_forget_sessions() {
    std::lock_guard<std::recursive_mutex> g(private_lock);
    explicit_bzero(private_table, sizeof private_table);
}

NTSTATUS nl_computer_name(const char *computer, char out[16]) {
    memset(out, 0, 16);
    if (!computer)
        return kInvalidParameter;
    size_t n = strnlen(computer, 16);
    if (n == 0 || n > 15)
        return kInvalidParameter;
    MBSCHAR_STRING m{(uint16_t)n, (uint16_t)(n + 1), (char *)computer};
    if (MbsNetNameValidate(&m, 4, 0) != 0)
        return kInvalidParameter;
    std::string u = upper(computer, (uint32_t)n);
    if (u.size() > 15)
        return kInvalidParameter;
    memcpy(out, u.data(), u.size());
    return 0;
}

std::string nl_account_name(const char *account, uint16_t channel) {
    std::string a(account ? account : "");
    if (channel == UasServerSecureChannel && (a.empty() || a.back() != '$'))
        a += '$';
    return a;
}

NTSTATUS nl_channel(const char *computer, const NETLOGON_AUTHENTICATOR *auth,
                    NETLOGON_AUTHENTICATOR *return_auth, uint16_t need_type, SERVER_SESSION *copy) {
    char name[16];
    if (nl_computer_name(computer, name) != 0 || !auth)
        return kAccessDenied;
    SessionLock lk;
    SERVER_SESSION *r = nl_find(name);
    if (!r || r->State != NL_SESSION_AUTHENTICATED || (need_type && r->ChannelType != need_type))
        return kAccessDenied;
    NETLOGON_AUTHENTICATOR ret{};
    if (!nl_step(r, auth, &ret))
        return kAccessDenied;
    r->LastUse = now();
    if (return_auth)
        *return_auth = ret;
    if (copy)
        *copy = *r;
    return 0;
}

uint32_t nl_role() {
    uint32_t role = 3;
    if (GetNetlogonRole(&role) != 0)
        role = 3;
    return role;
}

} // namespace ledger

using namespace ledger;

extern "C" {

void NlLockServerSessions(void) {
    if (shared())
        Shmem_lock(Shmem_hdrlock(SC_SERVERSESSION_LOCK), SHLOCK_EXCL);
    else
        private_lock.lock();
}

void NlUnlockServerSessions(void) {
    if (shared())
        Shmem_unlock(Shmem_hdrlock(SC_SERVERSESSION_LOCK));
    else
        private_lock.unlock();
}

NTSTATUS VorNetrServerReqChallenge(const char *primary, const char *computer,
                                   const NETLOGON_CREDENTIAL *client_challenge,
                                   NETLOGON_CREDENTIAL *server_challenge) {
    (void)primary;
    if (!client_challenge || !server_challenge)
        return kInvalidParameter;
    memset(server_challenge, 0, sizeof *server_challenge);
    char name[16];
    NTSTATUS s = nl_computer_name(computer, name);
    if (s)
        return s;
    uint8_t sc[8];
    NlComputeChallenge(sc);
    SessionLock lk;
    SERVER_SESSION *r = slot_for(name);
    if (!r || r->Busy)
        return kNoMemory;
    clear(r);
    r->State = NL_SESSION_CHALLENGED;
    memcpy(r->ComputerName, name, 16);
    memcpy(r->ClientChallenge, client_challenge->data, 8);
    memcpy(r->ServerChallenge, sc, 8);
    r->LastUse = now();
    memcpy(server_challenge->data, sc, 8);
    explicit_bzero(sc, sizeof sc);
    return 0;
}

NTSTATUS VorNetrServerAuthenticate(const char *primary, const char *account, uint16_t channel,
                                   const char *computer, const NETLOGON_CREDENTIAL *client_cred,
                                   NETLOGON_CREDENTIAL *server_cred) {
    (void)primary;
    return authenticate(account, channel, computer, client_cred, server_cred, 0, nullptr);
}

NTSTATUS VorNetrServerAuthenticate2(const char *primary, const char *account, uint16_t channel,
                                    const char *computer, const NETLOGON_CREDENTIAL *client_cred,
                                    NETLOGON_CREDENTIAL *server_cred, uint32_t *flags) {
    (void)primary;
    if (!flags)
        return kInvalidParameter;
    uint32_t offered = *flags;
    *flags = 0;
    return authenticate(account, channel, computer, client_cred, server_cred, offered, flags);
}

NTSTATUS VorNetrServerPasswordSet(const char *primary, const char *account, uint16_t channel,
                                  const char *computer, const NETLOGON_AUTHENTICATOR *auth,
                                  NETLOGON_AUTHENTICATOR *return_auth,
                                  const uint8_t new_password[16]) {
    (void)primary;
    if (!account || !auth || !return_auth || !new_password)
        return kInvalidParameter;
    memset(return_auth, 0, sizeof *return_auth);
    if (strnlen(account, SAMP_MAX_NAME + 1) > SAMP_MAX_NAME)
        return kInvalidParameter;
    SERVER_SESSION ch;
    NTSTATUS s = nl_channel(computer, auth, return_auth, 0, &ch);
    if (s)
        return s;
    // The account named must be the channel's own.
    uint32_t rid = 0;
    std::string name = nl_account_name(account, channel);
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)(name.size() + 1), (char *)name.c_str()};
    {
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        if (SampLookupRidOrIidByNameOrSid(&n, nullptr, FILE_ACCOUNT, SampUserObjectType, &rid,
                                          nullptr) != 0)
            return kNoSuchUser;
    }
    if (rid != ch.AccountRid || channel != ch.ChannelType) {
        explicit_bzero(&ch, sizeof ch);
        return kAccessDenied;
    }
    if (shared() && SampGet32(Scnts, SC_REFUSEPASSWORDCHANGE) == 1) {
        explicit_bzero(&ch, sizeof ch);
        return kWrongPassword;
    }
    VOR_SAMPR_USER_INFO_BUFFER b{};
    nl_decrypt16(new_password, ch.SessionKey, b.Internal1.EncryptedNtOwfPassword);
    explicit_bzero(&ch, sizeof ch);
    b.Internal1.NtPasswordPresent = 1;
    b.Internal1.LmPasswordPresent = 0;
    SAMPR_HANDLE user = nullptr;
    if ((s = SamOpenUser(SeAccountDomainHandle, USER_FORCE_PASSWORD_CHANGE, rid, &user)) == 0) {
        s = SamSetInformationUser(user, 18, &b);
        SamCloseHandle(user);
    }
    explicit_bzero(&b, sizeof b);
    return s;
}

SERVER_SESSION *NlFindNamedServerSession(const char *computer) {
    char name[16];
    if (nl_computer_name(computer, name) != 0)
        return nullptr;
    return nl_find(name);
}

NTSTATUS NlCheckAuthenticator(SERVER_SESSION *session, const NETLOGON_AUTHENTICATOR *auth,
                              NETLOGON_AUTHENTICATOR *return_auth) {
    NETLOGON_AUTHENTICATOR ret{};
    if (!nl_step(session, auth, &ret))
        return kAccessDenied;
    session->LastUse = now();
    if (return_auth)
        *return_auth = ret;
    return 0;
}

void NlUnlockServerSession(SERVER_SESSION *session) {
    if (!session)
        return;
    SessionLock lk;
    session->Busy = 0;
}

} // extern "C"
