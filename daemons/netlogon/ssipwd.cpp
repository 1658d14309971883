// Machine account password maintenance: the LogonQuery timer runs the password check on each
// secure channel of this server (entry 0 towards the primary on a backup or member, the other
// entries on the primary); a password that is due is replaced by a new one of 8 random UTF-16
// units, stored as the trust secret and sent to the primary, and put back when the primary
// refuses the change.
#include "dmn.h"

#include "core/crypto.h"
#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr NTSTATUS kAccessDenied = 0xC0000022;
constexpr NTSTATUS kWrongPassword = 0xC000006A;

uint32_t param(uint32_t off, uint32_t def) {
    uint32_t v = Scnts != nullptr ? shm_get32(Scnts + off) : 0;
    return v != 0 ? v : def;
}

std::string field(const char *p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// The current value as text when each UTF-16 unit is ASCII, for the comparison with the
// server's name.
bool equals_name(const std::vector<uint8_t> &v, const std::string &name) {
    if (v.size() != 2 * name.size())
        return false;
    for (size_t i = 0; i < name.size(); i++)
        if (v[2 * i + 1] != 0 || tolower(v[2 * i]) != tolower((unsigned char)name[i]))
            return false;
    return true;
}

bool due(CLIENT_SESSION *e, const std::vector<uint8_t> &cur, uint32_t set_at) {
    if ((e->Flags & NL_CLIENT_NEW_PASSWORD) || (dmn_ssi() & kSsiNewAcc) || cur.empty() ||
        equals_name(cur, dmn.server))
        return true;
    uint64_t age = (uint64_t)param(SC_MAXIMUMPASSWORDAGE, 7) * 24 * 3600;
    uint32_t now = dmn_calls.now();
    return now > set_at && now - set_at > age;
}

void wipe(std::vector<uint8_t> &v) {
    if (!v.empty())
        explicit_bzero(v.data(), v.size());
}

NTSTATUS check_locked(CLIENT_SESSION *e) {
    // 2.
    if (e->Flags & NL_CLIENT_PASSWORD_REFUSED)
        return 0;
    // 3.
    std::string domain = field(e->DomainName, sizeof e->DomainName);
    std::vector<uint8_t> cur, old;
    uint32_t set_at = 0;
    NTSTATUS s = dmn_calls.secret_query(e->ChannelType, domain.c_str(), &cur, &set_at, &old);
    if (s != 0) {
        OZK_TRACE("NETLOGON: the trust secret of %s is not read: %#x\n", domain.c_str(),
                  (unsigned)s);
        return s;
    }
    // 4.
    if (!due(e, cur, set_at)) {
        wipe(cur);
        wipe(old);
        return 0;
    }
    // 5.
    if (e->State != NL_CLIENT_UP) {
        if (NlTimeToReauthenticate(e) == 0) {
            wipe(cur);
            wipe(old);
            return e->LastStatus;
        }
        if ((s = dmn_calls.session_setup(e)) != 0) {
            wipe(cur);
            wipe(old);
            return s;
        }
    }
    // 6.
    bool changed = false;
    std::vector<uint8_t> fresh;
    if (e->Flags & NL_CLIENT_NEW_PASSWORD) {
        fresh = cur;
    } else {
        uint16_t units[8];
        dmn_calls.new_password(units);
        for (uint16_t u : units) {
            fresh.push_back((uint8_t)u);
            fresh.push_back((uint8_t)(u >> 8));
        }
        explicit_bzero(units, sizeof units);
        if ((s = dmn_calls.secret_set(e->ChannelType, domain.c_str(), fresh, cur)) != 0) {
            wipe(cur);
            wipe(old);
            wipe(fresh);
            return s;
        }
        changed = true;
        e->Flags |= NL_CLIENT_NEW_PASSWORD;
    }
    // 7.
    UNICODE_STRING u{(uint16_t)fresh.size(), (uint16_t)fresh.size(), (uint16_t *)fresh.data()};
    uint8_t owf[16], enc[16];
    SystemFunction007(&u, owf);
    SystemFunction014(owf, e->SessionKey, enc);
    explicit_bzero(owf, sizeof owf);
    NETLOGON_AUTHENTICATOR auth{}, ret{};
    NlBuildAuthenticator(e->Credential, e->SessionKey, &auth);
    s = dmn_calls.password_set(e, enc, &auth, &ret);
    explicit_bzero(enc, sizeof enc);
    OZK_TRACE("NETLOGON: password set at %s: %#x\n", e->PrimaryName, (unsigned)s);
    // 8.
    if (s == kAccessDenied)
        NlSetStatusClientSession(e, s);
    else if (NlUpdateSeed(e->Credential, &ret, e->SessionKey) == 0 && (int32_t)s >= 0)
        s = kAccessDenied;
    // 9.
    if (s == kWrongPassword) {
        if (changed) {
            dmn_calls.secret_set(e->ChannelType, domain.c_str(), cur, old);
            e->Flags &= ~NL_CLIENT_NEW_PASSWORD;
        }
        e->Flags |= NL_CLIENT_PASSWORD_REFUSED;
        s = 0;
    } else if (s != 0) {
        // 10.
        NlSetStatusClientSession(e, s);
        char text[16];
        snprintf(text, sizeof text, "0x%08x", (unsigned)s);
        dmn_calls.event_status(3224, s, {field(e->AccountName, sizeof e->AccountName), text});
    } else {
        e->Flags &= ~NL_CLIENT_NEW_PASSWORD;
        if (dmn.role == kRoleMember)
            dmn_ssi_clear(kSsiNewAcc);
    }
    wipe(cur);
    wipe(old);
    wipe(fresh);
    return s;
}

} // namespace

NTSTATUS dmn_password_check(CLIENT_SESSION *e) {
    if (e == nullptr)
        return 0xC000000D;
    // 1 and 11.
    NlSetWriterClientSession(e);
    NTSTATUS s = check_locked(e);
    NlResetWriterClientSession(e);
    return s;
}

void dmn_logon_query(void) {
    // 1.
    if (dmn.role == kRoleMember)
        dmn_ssi_clear(kSsiDeferAuth);
    // 2.
    if (dmn.role == kRolePrimary) {
        NlLockClientSessions();
        uint32_t n = NlClientSessionCount();
        for (uint32_t i = 1; i < n; i++) {
            CLIENT_SESSION *e = NlClientSessionEntry(i);
            if (e == nullptr || e->InUse != 1)
                continue;
            NlRefClientSession(e);
            NlUnlockClientSessions();
            dmn_calls.password_check(e);
            NlUnrefClientSession(e);
            NlLockClientSessions();
        }
        NlUnlockClientSessions();
    }
    // 3.
    bool may = dmn.role == kRoleBackup ||
               (dmn.role == kRoleMember &&
                (Scnts == nullptr || shm_get32(Scnts + SC_DISABLEPASSWORDCHANGE) == 0));
    if (may && !(dmn_ssi() & kSsiDeferAuth))
        dmn_calls.password_check(dmn_entry0());
    // 4.
    dmn_calls.arm(kTimerLogonQuery, (int)param(SC_LOGONQUERY, 900));
}
