// netlogon managers: most calls pass to the accounts library's netlogon entry points; the
// server's role decides which it answers itself. Logon and logoff take the identity's names to
// the server code set first and audit refused logons; replication converts the library's delta
// arrays, the trusted-domain list is built here. No credential, authenticator, key or response
// is ever traced.
#include <string.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/ntstring.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "netlogon.h"
#include "secstore/audit.h"
#include "secstore/security.h"

namespace {

constexpr uint32_t kNotSupported = 0xC00000BB, kNoMemory = 0xC000009A, kNoRecord = 0xC0000017,
                   kAccessDenied = 0xC0000022, kWin32AccessDenied = 5, kNoSuchUser = 0xC0000064,
                   kWrongPassword = 0xC000006A, kNoMoreEntries = 0x8000001A;
constexpr uint32_t kLanmanNT = 2, kMemberServer = 3, kFailedLogonEvent = 529, kNetworkLogon = 3;

uint32_t role_word(size_t offset) {
    if (!Scnts)
        return 0;
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(Scnts + offset), __ATOMIC_RELAXED);
}

// A domain controller's product type is LanmanNT.
bool controller() {
    return role_word(SC_PRODUCTTYPE) == kLanmanNT;
}

bool failed(NTSTATUS s) {
    return (int32_t)s < 0;
}

// The identity of a logon record: levels 1 and 3 interactive, 2 network.
NETLOGON_LOGON_IDENTITY_INFO *identity(uint16_t level, NETLOGON_LEVEL *logon) {
    if (!logon)
        return nullptr;
    switch (level) {
    case NetlogonInteractiveInformation:
    case NetlogonServiceInformation:
        return logon->LogonInteractive ? &logon->LogonInteractive->Identity : nullptr;
    case NetlogonNetworkInformation:
        return logon->LogonNetwork ? &logon->LogonNetwork->Identity : nullptr;
    default:
        return nullptr;
    }
}

NTSTATUS import_identity(uint16_t level, NETLOGON_LEVEL *logon, NETLOGON_LOGON_IDENTITY_INFO **id) {
    *id = identity(level, logon);
    if (!*id)
        return kNoRecord;
    return Import_NETLOGON_LOGON_IDENTITY_INFO(*id);
}

void audit_failed_logon(const NETLOGON_LOGON_IDENTITY_INFO *id, const char *computer) {
    MBSCHAR_STRING process, package;
    RtlInitMbsCharString(&process, "NTLanMan");
    RtlInitMbsCharString(&package, "msv1_0");
    AdtAuditFailedLogon(kFailedLogonEvent, &id->UserName, &id->LogonDomainName, &process, &package,
                        kNetworkLogon, computer);
}

// Converts a replication answer; an array that is not handed over is freed.
uint32_t deltas_out(NTSTATUS st, NETLOGON_DELTA_ENUM_ARRAY *local,
                    NETLOGON_DELTA_ENUM_ARRAY **deltas) {
    if (failed(st)) {
        if (local)
            NlFreeDeltaArray(local);
        return st;
    }
    if (NTSTATUS c = Export_NETLOGON_DELTA_ENUM_ARRAY(local)) {
        if (local)
            NlFreeDeltaArray(local);
        return c;
    }
    *deltas = local;
    return st;
}

} // namespace

extern "C" {

uint32_t NetrLogonUasLogon(char *, char *, char *, netlogon::NETLOGON_VALIDATION_UAS_INFO **) {
    return controller() ? kWin32AccessDenied : kNotSupported;
}

uint32_t NetrLogonUasLogoff(char *, char *, char *, netlogon::NETLOGON_LOGOFF_UAS_INFO *) {
    return controller() ? kWin32AccessDenied : kNotSupported;
}

uint32_t NetrLogonSamLogon(char *logon_server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                           NETLOGON_LEVEL *logon, uint16_t validation_level,
                           NETLOGON_VALIDATION *validation, uint8_t *authoritative) {
    NETLOGON_LOGON_IDENTITY_INFO *id;
    if (NTSTATUS st = import_identity(logon_level, logon, &id))
        return st;
    uint8_t extra = 0;
    NTSTATUS st = VorNetrLogonSamLogon(logon_server, computer, auth, return_auth, logon_level,
                                       logon, validation_level, validation, authoritative, &extra);
    NTSTATUS result = st;
    if (!failed(st)) {
        if (validation_level == NetlogonValidationSamInfo)
            result = Export_NETLOGON_VALIDATION_SAM_INFO(logon_level, &validation->ValidationSam);
        else if (validation_level == NetlogonValidationSamInfo2)
            result = Export_NETLOGON_VALIDATION_SAM_INFO2(logon_level, &validation->ValidationSam2);
        else
            result = 0;
    }
    if (st == kWrongPassword)
        LogPasswdViolation();
    if (result == kNoSuchUser || result == kWrongPassword)
        audit_failed_logon(id, computer);
    return result;
}

uint32_t NetrLogonSamLogoff(char *logon_server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                            NETLOGON_LEVEL *logon) {
    NETLOGON_LOGON_IDENTITY_INFO *id;
    if (NTSTATUS st = import_identity(logon_level, logon, &id))
        return st;
    return VorNetrLogonSamLogoff(logon_server, computer, auth, return_auth, logon_level, logon);
}

uint32_t NetrServerReqChallenge(char *primary, char *computer, NETLOGON_CREDENTIAL *client,
                                NETLOGON_CREDENTIAL *server) {
    if (!controller())
        return kNotSupported;
    return VorNetrServerReqChallenge(primary, computer, client, server);
}

uint32_t NetrServerAuthenticate(char *primary, char *account, uint16_t channel, char *computer,
                                NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server) {
    if (!controller())
        return kNotSupported;
    return VorNetrServerAuthenticate(primary, account, channel, computer, client, server);
}

uint32_t NetrServerPasswordSet(char *primary, char *account, uint16_t channel, char *computer,
                               NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                               uint8_t *new_password) {
    if (!controller())
        return kNotSupported;
    return VorNetrServerPasswordSet(primary, account, channel, computer, auth, return_auth,
                                    new_password);
}

uint32_t NetrDatabaseDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                            NLPR_MODIFIED_COUNT *serial, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                            uint32_t preferred) {
    if (!controller())
        return kNotSupported;
    NETLOGON_DELTA_ENUM_ARRAY *local = nullptr;
    NTSTATUS st = VorNetrDatabaseDeltas(primary, computer, auth, return_auth, database, serial,
                                        &local, preferred);
    return deltas_out(st, local, deltas);
}

uint32_t NetrDatabaseSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                          NETLOGON_AUTHENTICATOR *return_auth, uint32_t database, uint32_t *context,
                          NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred) {
    if (!controller())
        return kNotSupported;
    NETLOGON_DELTA_ENUM_ARRAY *local = nullptr;
    NTSTATUS st = VorNetrDatabaseSync(primary, computer, auth, return_auth, database, context,
                                      &local, preferred);
    return deltas_out(st, local, deltas);
}

uint32_t NetrAccountDeltas(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *,
                           netlogon::UAS_INFO_0 *, uint32_t, uint32_t, uint8_t *, uint32_t,
                           uint32_t *, uint32_t *, netlogon::UAS_INFO_0 *) {
    return controller() ? kAccessDenied : kNotSupported;
}

uint32_t NetrAccountSync(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *,
                         uint32_t, uint32_t, uint8_t *, uint32_t, uint32_t *, uint32_t *,
                         uint32_t *, netlogon::UAS_INFO_0 *) {
    return controller() ? kAccessDenied : kNotSupported;
}

uint32_t NetrGetDCName(char *, char *, char **) {
    return controller() ? kWin32AccessDenied : kNotSupported;
}

uint32_t NetrLogonControl(char *, uint32_t function, uint32_t level,
                          NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    return VorNetrLogonControl(function, level, info);
}

uint32_t NetrGetAnyDCName(char *, char *domain, char **name) {
    return VorNetrGetAnyDCName(domain, name);
}

uint32_t NetrLogonControl2(char *, uint32_t function, uint32_t level,
                           NETLOGON_CONTROL_DATA_INFORMATION *data,
                           NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    return VorNetrLogonControl2(function, level, data, info);
}

uint32_t NetrServerAuthenticate2(char *primary, char *account, uint16_t channel, char *computer,
                                 NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server,
                                 uint32_t *flags) {
    if (!controller())
        return kNotSupported;
    return VorNetrServerAuthenticate2(primary, account, channel, computer, client, server, flags);
}

uint32_t NetrDatabaseSync2(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *,
                           uint32_t, uint16_t, uint32_t *, NETLOGON_DELTA_ENUM_ARRAY **, uint32_t) {
    return kNotSupported;
}

uint32_t NetrDatabaseRedo(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *,
                          uint8_t *, uint32_t, NETLOGON_DELTA_ENUM_ARRAY **) {
    return kNotSupported;
}

uint32_t NetrLogonControl2Ex(char *, uint32_t, uint32_t, NETLOGON_CONTROL_DATA_INFORMATION *,
                             NETLOGON_CONTROL_QUERY_INFORMATION *) {
    return kNotSupported;
}

uint32_t NetrEnumerateTrustedDomains(char *, netlogon::DOMAIN_NAME_BUFFER *domains) {
    if (role_word(SC_DOMAINROLE) == kMemberServer)
        return kNotSupported;
    uint32_t context = 0;
    LSAPR_TRUSTED_ENUM_BUFFER trusts = {0, nullptr};
    NTSTATUS st = VorSamrEnumerateTrustedDomains(SePolicyHandle, &context, &trusts, 0xFFFFFFFF);
    if (failed(st) && st != kNoMoreEntries) {
        domains->DomainNameByteCount = 0;
        domains->DomainNames = nullptr;
        LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&trusts);
        return st;
    }
    size_t n = 1;
    for (uint32_t i = 0; trusts.Information && i < trusts.EntriesRead; i++)
        if (trusts.Information[i].Name.Buffer)
            n += trusts.Information[i].Name.Length + 1;
    auto *out = static_cast<uint16_t *>(lmcalloc(n, 2));
    if (!out) {
        LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&trusts);
        domains->DomainNameByteCount = 0;
        domains->DomainNames = nullptr;
        return kNoMemory;
    }
    // Each name and its NUL after the one before; the zero fill gives the final NUL.
    size_t at = 0;
    for (uint32_t i = 0; n > 1 && trusts.Information && i < trusts.EntriesRead; i++) {
        const MBSCHAR_STRING &name = trusts.Information[i].Name;
        if (!name.Buffer)
            continue;
        char *text = static_cast<char *>(lmcalloc(1, (size_t)name.Length + 1));
        if (!text)
            continue;
        memcpy(text, name.Buffer, name.Length);
        uint32_t bytes = 0;
        if (NtMbsBufferToUnicodeBuffer(text, out + at, (uint32_t)(2 * (n - 1 - at)), &bytes, 0) ==
            0)
            at += bytes / 2 + 1;
        else
            memset(out + at, 0, 2 * (n - at)); // left out: the next name goes in its place
        lmfree(text);
    }
    LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&trusts);
    domains->DomainNameByteCount = (uint32_t)(2 * n);
    domains->DomainNames = reinterpret_cast<uint8_t *>(out);
    return 0;
}

} // extern "C"
