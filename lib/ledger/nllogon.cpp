// Pass-through logon and logoff over a secure channel: the logon record taken apart (the
// interactive one-way forms decrypted under the channel key), the check made by SampUserCheck,
// and the validation record built as one block with its keys protected under the channel key.
#include <string.h>
#include <time.h>

#include "core/crypto.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

bool all_zero(const uint8_t *p, size_t n) {
    uint8_t d = 0;
    for (size_t i = 0; i < n; i++)
        d |= p[i];
    return d == 0;
}

bool valid_counted(const MBSCHAR_STRING &s) {
    return s.Length == 0 || s.Buffer;
}

const NETLOGON_LOGON_IDENTITY_INFO *identity_of(uint16_t level, const NETLOGON_LEVEL *logon) {
    if (!logon)
        return nullptr;
    switch (level) {
    case NetlogonInteractiveInformation:
    case NetlogonServiceInformation:
        return logon->LogonInteractive ? &logon->LogonInteractive->Identity : nullptr;
    case NetlogonNetworkInformation:
        return logon->LogonNetwork ? &logon->LogonNetwork->Identity : nullptr;
    }
    return nullptr;
}

// One string of the record copied into the block's string area.
char *put_string(MBSCHAR_STRING &out, char *area, const std::string &text) {
    memcpy(area, text.data(), text.size());
    area[text.size()] = 0;
    out.Buffer = area;
    out.Length = (uint16_t)text.size();
    out.MaximumLength = (uint16_t)(text.size() + 1);
    return area + text.size() + 1;
}

std::string attr_text(const SAMP_RECORD &dec, uint32_t i) {
    const SAMP_ATTRIBUTE &a = dec.Attributes[i];
    std::string t(reinterpret_cast<const char *>(a.Value), a.Length);
    if (t.size() > 0xFFFE)
        t.resize(0xFFFE);
    return t;
}

int32_t add_age(int32_t base, int32_t age) {
    // Ages are stored as negative seconds; the most negative value means "never".
    if (age == INT32_MIN)
        return LEDGER_TIME_NEVER;
    int64_t t = (int64_t)base + (age < 0 ? -(int64_t)age : (int64_t)age);
    return t >= LEDGER_TIME_NEVER ? LEDGER_TIME_NEVER : (int32_t)t;
}

// The validation record of a good check: one block holding the level 3 form (whose first part
// is the level 2 form), the group list, the domain SID and the strings.
NTSTATUS build_validation(const LEDGER_USER_INFO *ui, const SERVER_SESSION &ch,
                          NETLOGON_VALIDATION_SAM_INFO2 **out) {
    StoreLock lk(false);
    NTSTATUS s = lk.status();
    if (s)
        return s;
    Record rec, drec;
    SAMP_RECORD dec, ddec;
    if ((s = fetch_by_rid(FILE_ACCOUNT, ui->UserId, SampUserObjectType, rec, dec, nullptr)) != 0)
        return s;
    if ((s = fetch_domain(FILE_ACCOUNT, drec, ddec, nullptr)) != 0)
        return s;
    const uint32_t attrs[6] = {SAMP_USER_ATTR_ACCOUNT_NAME,   SAMP_USER_ATTR_FULL_NAME,
                               SAMP_USER_ATTR_SCRIPT_PATH,    SAMP_USER_ATTR_PROFILE_PATH,
                               SAMP_USER_ATTR_HOME_DIRECTORY, SAMP_USER_ATTR_HOME_DRIVE};
    std::string texts[8];
    for (int i = 0; i < 6; i++)
        texts[i] = attr_text(dec, attrs[i]);
    texts[6] = server_name();
    texts[7] = std::string(ui->LogonDomainName.Buffer ? ui->LogonDomainName.Buffer : "",
                           ui->LogonDomainName.Length);
    uint32_t sidlen = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(ui->LogonDomainSid));
    size_t size = sizeof(NETLOGON_VALIDATION_SAM_INFO2) +
                  (size_t)ui->GroupCount * sizeof(SAMPR_GROUP_MEMBERSHIP) + sidlen;
    for (const std::string &t : texts)
        size += t.size() + 1;
    uint8_t *block = static_cast<uint8_t *>(lmcalloc(1, size));
    if (!block)
        return kNoMemory;
    auto *v2 = reinterpret_cast<NETLOGON_VALIDATION_SAM_INFO2 *>(block);
    NETLOGON_VALIDATION_SAM_INFO &v = v2->Sam;
    uint8_t *tail = block + sizeof *v2;
    v.GroupIds = reinterpret_cast<SAMPR_GROUP_MEMBERSHIP *>(tail);
    for (uint32_t i = 0; i < ui->GroupCount; i++) {
        v.GroupIds[i].RelativeId = ui->Groups[i].RelativeId;
        v.GroupIds[i].Attributes = ui->Groups[i].Attributes;
    }
    v.GroupCount = ui->GroupCount;
    tail += (size_t)ui->GroupCount * sizeof(SAMPR_GROUP_MEMBERSHIP);
    memcpy(tail, ui->LogonDomainSid, sidlen);
    v.LogonDomainId = tail;
    char *area = reinterpret_cast<char *>(tail + sidlen);
    MBSCHAR_STRING *slots[8] = {&v.EffectiveName, &v.FullName,       &v.LogonScript,
                                &v.ProfilePath,   &v.HomeDirectory,  &v.HomeDirectoryDrive,
                                &v.LogonServer,   &v.LogonDomainName};
    for (int i = 0; i < 8; i++)
        area = put_string(*slots[i], area, texts[i]);

    const uint8_t *f = dec.Fixed;
    uint32_t uac = SampGet32(f, SAMP_USER_ACCOUNT_CONTROL);
    int32_t pwset = (int32_t)SampGet32(f, SAMP_USER_PASSWORD_LAST_SET);
    int32_t minage = (int32_t)SampGet32(ddec.Fixed, SAMP_DOMAIN_MIN_PASSWORD_AGE);
    int32_t maxage = (int32_t)SampGet32(ddec.Fixed, SAMP_DOMAIN_MAX_PASSWORD_AGE);
    v.LogonTime.LowPart = (uint32_t)time(nullptr);
    v.LogoffTime.LowPart = (uint32_t)ui->LogoffTime;
    v.KickOffTime.LowPart = (uint32_t)ui->KickoffTime;
    v.PasswordLastSet.LowPart = (uint32_t)pwset;
    v.PasswordCanChange.LowPart = (uint32_t)add_age(pwset, minage);
    v.PasswordMustChange.LowPart = (uac & USER_DONT_EXPIRE_PASSWORD) || maxage == 0
                                       ? (uint32_t)LEDGER_TIME_NEVER
                                       : (uint32_t)add_age(pwset, maxage);
    v.LogonCount = SampGet16(f, SAMP_USER_LOGON_COUNT);
    v.BadPasswordCount = SampGet16(f, SAMP_USER_BAD_PASSWORD_COUNT);
    v.UserId = ui->UserId;
    v.PrimaryGroupId = ui->PrimaryGroupId;
    if (ui->UserId == 501)
        v.UserFlags |= 0x01; // guest
    if (ui->UserFlags & LEDGER_LOGON_NOENCRYPTION)
        v.UserFlags |= 0x02;
    if (ui->UserFlags & LEDGER_LOGON_LM_KEY)
        v.UserFlags |= 0x08;
    // The keys travel only under the channel's RC4 protection; otherwise they stay zero.
    if (ch.NegotiateFlags & NETLOGON_NEG_RC4_KEYS) {
        memcpy(v.UserSessionKey, ui->UserSessionKey, 16);
        memcpy(v.ExpansionRoom, ui->LmKey, 8);
        nl_rc4(v.UserSessionKey, 16, ch.SessionKey);
        nl_rc4(reinterpret_cast<uint8_t *>(v.ExpansionRoom), 8, ch.SessionKey);
    }
    v2->SidCount = 0;
    v2->ExtraSids = nullptr;
    *out = v2;
    return 0;
}

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

NTSTATUS VorNetrLogonSamLogon(const char *logon_server, const char *computer,
                              const NETLOGON_AUTHENTICATOR *auth,
                              NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                              const NETLOGON_LEVEL *logon, uint16_t validation_level,
                              NETLOGON_VALIDATION *validation, uint8_t *authoritative,
                              uint8_t *extra) {
    (void)logon_server;
    if (authoritative)
        *authoritative = 1;
    if (extra)
        *extra = 0;
    if (validation)
        validation->ValidationSam = nullptr;
    if (return_auth)
        memset(return_auth, 0, sizeof *return_auth);
    SERVER_SESSION ch;
    NTSTATUS s = nl_channel(computer, auth, return_auth, 0, &ch);
    if (s)
        return s;
    struct Wipe {
        SERVER_SESSION &c;
        ~Wipe() { explicit_bzero(&c, sizeof c); }
    } wipe{ch};
    if (!validation)
        return kInvalidParameter;
    if (validation_level != NetlogonValidationSamInfo &&
        validation_level != NetlogonValidationSamInfo2)
        return kNlInvalidLevel;
    const NETLOGON_LOGON_IDENTITY_INFO *id = identity_of(logon_level, logon);
    if (!id)
        return logon_level >= 1 && logon_level <= 3 ? kInvalidParameter : kNlInvalidLevel;
    if (!valid_counted(id->LogonDomainName) || !valid_counted(id->UserName) ||
        !valid_counted(id->Workstation))
        return kInvalidParameter;

    LEDGER_NETWORK_LOGON l{};
    l.LogonDomainName = id->LogonDomainName;
    l.ParameterControl = id->ParameterControl & ~LEDGER_CLEARTEXT_ALLOWED;
    l.UserName = id->UserName;
    l.Workstation = id->Workstation;
    uint8_t owf[16] = {}, response[24] = {};
    if (logon_level == NetlogonNetworkInformation) {
        const NETLOGON_NETWORK_INFO *n = logon->LogonNetwork;
        if (!valid_counted(n->NtChallengeResponse) || !valid_counted(n->LmChallengeResponse))
            return kInvalidParameter;
        memcpy(l.Challenge, n->LmChallenge, 8);
        l.NtResponse = reinterpret_cast<const uint8_t *>(n->NtChallengeResponse.Buffer);
        l.NtResponseLength = n->NtChallengeResponse.Length;
        l.LmResponse = reinterpret_cast<const uint8_t *>(n->LmChallengeResponse.Buffer);
        l.LmResponseLength = n->LmChallengeResponse.Length;
    } else {
        // The one-way forms are checked as the NTLM answer to a challenge of our own.
        const NETLOGON_INTERACTIVE_INFO *in = logon->LogonInteractive;
        uint8_t nt[16], lm[16];
        memcpy(nt, in->NtOwfPassword, 16);
        memcpy(lm, in->LmOwfPassword, 16);
        if (ch.NegotiateFlags & NETLOGON_NEG_RC4_KEYS) {
            nl_rc4(nt, 16, ch.SessionKey);
            nl_rc4(lm, 16, ch.SessionKey);
        } else {
            nl_decrypt16(in->NtOwfPassword, ch.SessionKey, nt);
            nl_decrypt16(in->LmOwfPassword, ch.SessionKey, lm);
        }
        NlComputeChallenge(l.Challenge);
        bool use_nt = !all_zero(in->NtOwfPassword, 16);
        memcpy(owf, use_nt ? nt : lm, 16);
        explicit_bzero(nt, sizeof nt);
        explicit_bzero(lm, sizeof lm);
        if (use_nt) {
            SystemFunction009(l.Challenge, owf, response);
            l.NtResponse = response;
            l.NtResponseLength = 24;
        } else {
            SystemFunction008(l.Challenge, owf, response);
            l.LmResponse = response;
            l.LmResponseLength = 24;
        }
    }
    LEDGER_USER_INFO *ui = nullptr;
    s = SampUserCheck(SeAccountDomainHandle, SeUasCompatibilityRequired, 1, &l,
                      &SeAccountDomainName, SeAccountDomainSid, 2, &ui);
    explicit_bzero(owf, sizeof owf);
    explicit_bzero(response, sizeof response);
    if (s)
        return s;
    NETLOGON_VALIDATION_SAM_INFO2 *v = nullptr;
    s = build_validation(ui, ch, &v);
    explicit_bzero(ui->UserSessionKey, sizeof ui->UserSessionKey);
    explicit_bzero(ui->LmKey, sizeof ui->LmKey);
    lmfree(ui);
    if (s)
        return s;
    if (validation_level == NetlogonValidationSamInfo2)
        validation->ValidationSam2 = v;
    else
        validation->ValidationSam = &v->Sam;
    return 0;
}

NTSTATUS VorNetrLogonSamLogoff(const char *logon_server, const char *computer,
                               const NETLOGON_AUTHENTICATOR *auth,
                               NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                               const NETLOGON_LEVEL *logon) {
    (void)logon_server;
    if (return_auth)
        memset(return_auth, 0, sizeof *return_auth);
    NTSTATUS s = nl_channel(computer, auth, return_auth, 0, nullptr);
    if (s)
        return s;
    const NETLOGON_LOGON_IDENTITY_INFO *id = identity_of(logon_level, logon);
    if (!id)
        return logon_level >= 1 && logon_level <= 3 ? kInvalidParameter : kNlInvalidLevel;
    if (!valid_counted(id->UserName) || !valid_counted(id->Workstation))
        return kInvalidParameter;
    return MsvSamLogoff(SeAccountDomainHandle, 1, &id->UserName, &id->Workstation);
}

} // extern "C"
