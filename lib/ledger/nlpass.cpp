// Pass-through logon of a member server: a network logon for the primary domain goes to the
// domain's controller over client-session entry 0 (I_NetLogonSamLogon, validation level 2,
// under the entry's writer lock with the returned authenticator checked), and the validation
// comes back as the logon result, its keys out of the channel key's RC4.
#include <string.h>

#include <atomic>

#include "core/debug.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kMaxGroups = 1024;

bool counted_ok(const MBSCHAR_STRING &s) {
    return s.Length == 0 || (s.Buffer && s.Length <= 0x7FFF);
}

// The validation the controller sent, checked before it is used.
bool validation_ok(const NETLOGON_VALIDATION_SAM_INFO *v) {
    if (!v || v->UserId == 0 || v->GroupCount > kMaxGroups || (v->GroupCount && !v->GroupIds))
        return false;
    return counted_ok(v->EffectiveName) && counted_ok(v->LogonDomainName);
}

// The result record, one block as SampUserCheck hands out: groups, the primary domain's SID
// and name after the record.
NTSTATUS user_info(const NETLOGON_VALIDATION_SAM_INFO *v, uint32_t negotiated,
                   const uint8_t key[16], LEDGER_USER_INFO **out) {
    if (!PolicynameDomainSid || !valid_sid(PolicynameDomainSid))
        return kNoLogonServers;
    uint32_t sidlen = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(PolicynameDomainSid));
    const MBSCHAR_STRING &dn = PolicynameDomainName;
    size_t size = sizeof(LEDGER_USER_INFO) +
                  (size_t)v->GroupCount * sizeof(LEDGER_GROUP_MEMBERSHIP) + sidlen + dn.Length + 1;
    uint8_t *block = static_cast<uint8_t *>(lmcalloc(1, size));
    if (!block)
        return kNoMemory;
    LEDGER_USER_INFO *ui = reinterpret_cast<LEDGER_USER_INFO *>(block);
    uint8_t *tail = block + sizeof(LEDGER_USER_INFO);
    ui->Groups = reinterpret_cast<LEDGER_GROUP_MEMBERSHIP *>(tail);
    for (uint32_t i = 0; i < v->GroupCount; i++) {
        ui->Groups[i].RelativeId = v->GroupIds[i].RelativeId;
        ui->Groups[i].Attributes = v->GroupIds[i].Attributes;
    }
    ui->GroupCount = v->GroupCount;
    tail += (size_t)v->GroupCount * sizeof(LEDGER_GROUP_MEMBERSHIP);
    memcpy(tail, PolicynameDomainSid, sidlen);
    ui->LogonDomainSid = tail;
    tail += sidlen;
    if (dn.Length && dn.Buffer)
        memcpy(tail, dn.Buffer, dn.Length);
    ui->LogonDomainName = MBSCHAR_STRING{dn.Length, (uint16_t)(dn.Length + 1), (char *)tail};
    ui->UserId = v->UserId;
    ui->PrimaryGroupId = v->PrimaryGroupId;
    ui->LogoffTime = (int32_t)v->LogoffTime.LowPart;
    ui->KickoffTime = (int32_t)v->KickOffTime.LowPart;
    if (v->UserFlags & 0x02)
        ui->UserFlags |= LEDGER_LOGON_NOENCRYPTION;
    if (v->UserFlags & 0x08)
        ui->UserFlags |= LEDGER_LOGON_LM_KEY;
    // The keys come only under the channel's RC4 protection.
    if (negotiated & NETLOGON_NEG_RC4_KEYS) {
        memcpy(ui->UserSessionKey, v->UserSessionKey, 16);
        memcpy(ui->LmKey, v->ExpansionRoom, 8);
        nl_rc4(ui->UserSessionKey, 16, key);
        nl_rc4(ui->LmKey, 8, key);
    }
    *out = ui;
    return 0;
}

} // namespace

NTSTATUS nl_pass_through(const LEDGER_NETWORK_LOGON *logon, LEDGER_USER_INFO **info) {
    if (!logon || !info)
        return kInvalidParameter;
    *info = nullptr;
    CLIENT_SESSION *e = NlClientSessionEntry(0);
    if (!e || std::atomic_ref<uint32_t>(e->InUse).load() != 1)
        return kNetlogonNotStarted;
    NL_CLIENT_CALLS c = nl_client_calls();
    if (!c.LogonSamLogon)
        return kNoLogonServers;
    NETLOGON_NETWORK_INFO n{};
    n.Identity.LogonDomainName = logon->LogonDomainName;
    n.Identity.ParameterControl = logon->ParameterControl;
    n.Identity.UserName = logon->UserName;
    n.Identity.Workstation = logon->Workstation;
    memcpy(n.LmChallenge, logon->Challenge, 8);
    n.NtChallengeResponse =
        MBSCHAR_STRING{(uint16_t)logon->NtResponseLength, (uint16_t)logon->NtResponseLength,
                       (char *)logon->NtResponse};
    n.LmChallengeResponse =
        MBSCHAR_STRING{(uint16_t)logon->LmResponseLength, (uint16_t)logon->LmResponseLength,
                       (char *)logon->LmResponse};
    if (logon->NtResponseLength > 0xFFFF || logon->LmResponseLength > 0xFFFF)
        return kInvalidParameter;
    NETLOGON_LEVEL lv{};
    lv.LogonNetwork = &n;
    NETLOGON_VALIDATION v{};
    uint8_t authoritative = 0, key[16];
    uint32_t negotiated = 0;
    NTSTATUS s = nl_call(
        e, true,
        [&](const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
            NETLOGON_AUTHENTICATOR *ret) {
            negotiated = e->NegotiateFlags;
            return c.LogonSamLogon(primary, computer, auth, ret, 2, &lv, NetlogonValidationSamInfo,
                                   &v, &authoritative);
        },
        key);
    auto drop = [&]() {
        if (!v.ValidationSam)
            return;
        explicit_bzero(v.ValidationSam->UserSessionKey, 16);
        explicit_bzero(v.ValidationSam->ExpansionRoom, 8);
        if (c.FreeValidation)
            c.FreeValidation(v.ValidationSam);
        else
            lmfree(v.ValidationSam);
        v.ValidationSam = nullptr;
    };
    // A channel that failed (its authenticator or its transport) is no logon server's answer:
    // the controller's own refusals leave the channel up.
    if (s == kNetlogonNotStarted) {
        drop();
        return s;
    }
    if (s == kAccessDenied || (s && std::atomic_ref<uint32_t>(e->State).load() != NL_CLIENT_UP)) {
        drop();
        return kNoLogonServers;
    }
    if (s == 0) {
        if (!validation_ok(v.ValidationSam))
            s = kNoLogonServers;
        else
            s = user_info(v.ValidationSam, negotiated, key, info);
    }
    explicit_bzero(key, sizeof key);
    drop();
    if (s)
        OZK_TRACE("ledger: pass-through logon refused, 0x%08x\n", (unsigned)s);
    return s;
}

} // namespace ledger
