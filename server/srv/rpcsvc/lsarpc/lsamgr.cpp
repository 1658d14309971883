// lsarpc managers: the wire forms of the LSA interface to the accounts library's local forms and
// back. Text arrives as counted UTF-16 and is rewritten in place in the server code set before
// the library sees it; text the library returns is replaced by UTF-16 copies. Times go between
// NT time and UNIX seconds the same way. A reply whose conversion fails is freed and emptied so
// that the stub sends no partial result with the error status. Cipher values pass unread.
#include "rpcsvc/lsamgr.h"

#include <string.h>

#include <algorithm>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/names.h"
#include "core/ntstring.h"
#include "netstub/lsa.h"
#include "rpcsvc/samrmgr.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"

namespace {

constexpr uint32_t kNotSupported = 0xC00000BB, kNoMemory = 0xC000009A, kNoneMapped = 0xC0000073,
                   kSomeMapped = 0x107;
// Name types of the name check, with the long-name flag.
constexpr unsigned kDomainName = 6, kComputerName = 4, kLongNames = 0x40000000;

bool failed(NTSTATUS s) {
    return (int32_t)s < 0;
}

// Wire text to local, in the record's own buffer.
NTSTATUS to_local(MBSCHAR_STRING *s) {
    return NtImportUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s));
}
// Local text to wire: the buffer is replaced by a UTF-16 copy.
NTSTATUS to_wire(MBSCHAR_STRING *s) {
    return NtExportMbsToUnicodeInPlace(s);
}
NTSTATUS checked(MBSCHAR_STRING *s, unsigned type) {
    NTSTATUS st = to_local(s);
    return st ? st : MbsNetNameValidate(s, type, kLongNames);
}

void free_text(MBSCHAR_STRING *s) {
    lmfree(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

void free_domains(LSAPR_REFERENCED_DOMAIN_LIST **domains) {
    if (!*domains)
        return;
    LSAPR_REFERENCED_DOMAIN_LIST *d = *domains;
    for (uint32_t i = 0; d->Domains && i < d->Entries; i++) {
        lmfree(d->Domains[i].Name.Buffer);
        lmfree(d->Domains[i].Sid);
    }
    lmfree(d->Domains);
    lmfree(d);
    *domains = nullptr;
}

// The referenced domains' names to wire text, in order, up to the first failure.
NTSTATUS domains_to_wire(LSAPR_REFERENCED_DOMAIN_LIST *d) {
    for (uint32_t i = 0; d && d->Domains && i < d->Entries; i++)
        if (NTSTATUS st = to_wire(&d->Domains[i].Name))
            return st;
    return 0;
}

bool mapped_status(NTSTATUS s) {
    return s == 0 || s == kSomeMapped || s == kNoneMapped;
}

// The calling session's subject; without one, the anonymous logon or the server's own.
SUBJECT_CONTEXT *caller() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : AdtCurrentSubject();
}

// A new counted-string record holding a NUL-terminated copy of text.
MBSCHAR_STRING *copy_text(const MBSCHAR_STRING &text) {
    auto *r = static_cast<MBSCHAR_STRING *>(lmcalloc(1, sizeof(MBSCHAR_STRING)));
    if (!r)
        return nullptr;
    r->MaximumLength = (uint16_t)(text.Length + 1);
    r->Buffer = static_cast<char *>(lmcalloc(1, r->MaximumLength));
    if (!r->Buffer) {
        lmfree(r);
        return nullptr;
    }
    RtlCopyMbsCharString(r, &text);
    return r;
}

void free_record(MBSCHAR_STRING **r) {
    if (*r) {
        lmfree((*r)->Buffer);
        lmfree(*r);
        *r = nullptr;
    }
}

// Frees a cipher value that a client sent in an [in, out] slot the library fills (the record
// and its bytes, as the stub unmarshalled them).
void drop_value(LSAPR_CR_CIPHER_VALUE **v) {
    if (v && *v) {
        lmfree((*v)->Buffer);
        lmfree(*v);
        *v = nullptr;
    }
}

// The library hands a value out as one block; the [in, out] slots send and free it as a record
// and its bytes. The block is wiped before it goes.
NTSTATUS split_value(LSAPR_CR_CIPHER_VALUE **v) {
    if (!v || !*v)
        return 0;
    LSAPR_CR_CIPHER_VALUE *block = *v;
    auto *r = static_cast<LSAPR_CR_CIPHER_VALUE *>(lmcalloc(1, sizeof(LSAPR_CR_CIPHER_VALUE)));
    uint8_t *bytes = block->MaximumLength
                         ? static_cast<uint8_t *>(lmcalloc(1, block->MaximumLength))
                         : nullptr;
    NTSTATUS st = 0;
    if (!r || (block->MaximumLength && !bytes)) {
        lmfree(r);
        lmfree(bytes);
        r = nullptr;
        st = kNoMemory;
    } else {
        r->Length = std::min(block->Length, block->MaximumLength);
        r->MaximumLength = block->MaximumLength;
        r->Buffer = bytes;
        if (bytes && block->Buffer)
            memcpy(bytes, block->Buffer, r->Length);
    }
    LsaIFree_LSAPR_CR_CIPHER_VALUE(block);
    *v = r;
    return st;
}

} // namespace

extern "C" {

uint32_t LsarClose(LSAPR_HANDLE *handle) {
    return SamrCloseHandle(handle);
}

uint32_t LsarDelete(LSAPR_HANDLE) {
    return kNotSupported;
}

uint32_t LsarEnumeratePrivileges(LSAPR_HANDLE policy, uint32_t *context,
                                 LSAPR_PRIVILEGE_ENUM_BUFFER *buffer, uint32_t) {
    NTSTATUS st = VorSamrEnumeratePrivileges(policy, context, buffer);
    if (st != 0)
        return st;
    for (uint32_t i = 0; buffer->Privileges && i < buffer->Entries; i++) {
        NTSTATUS c = to_wire(&buffer->Privileges[i].Name);
        if (c) {
            for (uint32_t j = 0; j < buffer->Entries; j++)
                free_text(&buffer->Privileges[j].Name);
            lmfree(buffer->Privileges);
            buffer->Privileges = nullptr;
            buffer->Entries = 0;
            return c;
        }
    }
    return 0;
}

uint32_t LsarQuerySecurityObject(LSAPR_HANDLE handle, uint32_t info,
                                 SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    return SamrQuerySecurityObject(handle, info, sd);
}

uint32_t LsarSetSecurityObject(LSAPR_HANDLE handle, uint32_t info,
                               SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    return SamrSetSecurityObject(handle, info, sd);
}

uint32_t LsarChangePassword(MBSCHAR_STRING *, MBSCHAR_STRING *, MBSCHAR_STRING *, MBSCHAR_STRING *,
                            MBSCHAR_STRING *) {
    return kNotSupported;
}

uint32_t LsarOpenPolicy(uint16_t *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t access,
                        LSAPR_HANDLE *policy) {
    return VorSamrOpenPolicy(server, access, policy);
}

uint32_t LsarQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                    VOR_LSAPR_POLICY_INFORMATION **buffer) {
    NTSTATUS st = VorSamrQueryInformationPolicy(policy, info_class, buffer);
    if (st != 0 || !*buffer)
        return st;
    VOR_LSAPR_POLICY_INFORMATION *b = *buffer;
    NTSTATUS c = 0;
    switch (info_class) {
    case PolicyAuditLogInformation:
        NtExportTime_tToVorLargeIntegerInPlace(&b->PolicyAuditLogInfo.AuditRetentionPeriod);
        NtExportTime_tToVorLargeIntegerInPlace(&b->PolicyAuditLogInfo.TimeToShutdown);
        break;
    case PolicyPrimaryDomainInformation:
        c = to_wire(&b->PolicyPrimaryDomainInfo.Name);
        break;
    case PolicyPdAccountInformation:
        c = to_wire(&b->PolicyPdAccountInfo.Name);
        break;
    case PolicyAccountDomainInformation:
        c = to_wire(&b->PolicyAccountDomainInfo.DomainName);
        break;
    case PolicyReplicaSourceInformation:
        c = to_wire(&b->PolicyReplicaSourceInfo.ReplicaSource);
        if (!c)
            c = to_wire(&b->PolicyReplicaSourceInfo.ReplicaAccountName);
        break;
    case PolicyModificationInformation:
        NtExportTime_tToVorLargeIntegerInPlace(&b->PolicyModificationInfo.DatabaseCreationTime);
        break;
    default:
        break;
    }
    if (c) {
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(info_class, b);
        *buffer = nullptr;
    }
    return c;
}

uint32_t LsarSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                  VOR_LSAPR_POLICY_INFORMATION *buffer) {
    NTSTATUS st = 0;
    switch (info_class) {
    case PolicyAuditLogInformation:
        NtImportVorLargeIntegerToTime_tInPlace(&buffer->PolicyAuditLogInfo.AuditRetentionPeriod);
        NtImportVorLargeIntegerToTime_tInPlace(&buffer->PolicyAuditLogInfo.TimeToShutdown);
        break;
    case PolicyPrimaryDomainInformation:
        st = checked(&buffer->PolicyPrimaryDomainInfo.Name, kDomainName);
        break;
    case PolicyPdAccountInformation:
        st = checked(&buffer->PolicyPdAccountInfo.Name, kDomainName);
        break;
    case PolicyAccountDomainInformation:
        st = checked(&buffer->PolicyAccountDomainInfo.DomainName, kDomainName);
        break;
    case PolicyReplicaSourceInformation:
        st = to_local(&buffer->PolicyReplicaSourceInfo.ReplicaSource);
        if (!st)
            st = to_local(&buffer->PolicyReplicaSourceInfo.ReplicaAccountName);
        break;
    case PolicyModificationInformation:
        NtImportVorLargeIntegerToTime_tInPlace(
            &buffer->PolicyModificationInfo.DatabaseCreationTime);
        break;
    default:
        break;
    }
    return st ? st : VorSamrSetInformationPolicy(policy, info_class, buffer);
}

uint32_t LsarClearAuditLog(LSAPR_HANDLE) {
    return kNotSupported;
}

uint32_t LsarCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account) {
    return VorSamrCreateAccount(policy, sid, access, account);
}

uint32_t LsarEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context,
                               LSAPR_ACCOUNT_ENUM_BUFFER *buffer, uint32_t preferred) {
    return VorSamrEnumerateAccounts(policy, context, buffer, preferred);
}

uint32_t LsarCreateTrustedDomain(LSAPR_HANDLE policy, LSAPR_TRUST_INFORMATION *info,
                                 uint32_t access, LSAPR_HANDLE *trusted) {
    if (NTSTATUS st = checked(&info->Name, kDomainName))
        return st;
    return VorSamrCreateTrustedDomain(policy, info, access, trusted);
}

uint32_t LsarEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                     LSAPR_TRUSTED_ENUM_BUFFER *buffer, uint32_t preferred) {
    NTSTATUS st = VorSamrEnumerateTrustedDomains(policy, context, buffer, preferred);
    if (st != 0)
        return st;
    for (uint32_t i = 0; buffer->Information && i < buffer->EntriesRead; i++) {
        NTSTATUS c = to_wire(&buffer->Information[i].Name);
        if (c) {
            // The names and the SIDs go with the array.
            LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(buffer);
            buffer->Information = nullptr;
            buffer->EntriesRead = 0;
            return c;
        }
    }
    return 0;
}

uint32_t LsarLookupNames(LSAPR_HANDLE policy, uint32_t count, MBSCHAR_STRING *names,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                         uint32_t level, uint32_t *mapped) {
    for (uint32_t i = 0; i < count; i++)
        if (NTSTATUS st = to_local(&names[i]))
            return st;
    NTSTATUS st = VorSamrLookupNames(policy, count, names, domains, sids, level, mapped);
    if (!mapped_status(st))
        return st;
    if (NTSTATUS c = domains_to_wire(*domains)) {
        lmfree(sids->Sids);
        sids->Sids = nullptr;
        sids->Entries = 0;
        free_domains(domains);
        return c;
    }
    return st;
}

uint32_t LsarLookupSids(LSAPR_HANDLE policy, LSAPR_SID_ENUM_BUFFER *sids,
                        LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                        uint32_t level, uint32_t *mapped) {
    for (uint32_t i = 0; names->Names && i < names->Entries; i++)
        if (NTSTATUS st = to_local(&names->Names[i].Name))
            return st;
    // What the client sent in the translated names is replaced by the library's answer.
    for (uint32_t i = 0; names->Names && i < names->Entries; i++)
        lmfree(names->Names[i].Name.Buffer);
    lmfree(names->Names);
    names->Names = nullptr;
    names->Entries = 0;
    NTSTATUS st = VorSamrLookupSids(policy, sids, domains, names, level, mapped);
    if (!mapped_status(st))
        return st;
    NTSTATUS c = domains_to_wire(*domains);
    for (uint32_t i = 0; !c && names->Names && i < names->Entries; i++)
        c = to_wire(&names->Names[i].Name);
    if (c) {
        for (uint32_t i = 0; names->Names && i < names->Entries; i++)
            lmfree(names->Names[i].Name.Buffer);
        lmfree(names->Names);
        names->Names = nullptr;
        names->Entries = 0;
        free_domains(domains);
        return c;
    }
    return st;
}

uint32_t LsarCreateSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                          LSAPR_HANDLE *secret) {
    if (NTSTATUS st = to_local(name))
        return st;
    return VorSamrCreateSecret(policy, name, access, secret);
}

uint32_t LsarOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account) {
    return VorSamrOpenAccount(policy, sid, access, account);
}

uint32_t LsarEnumeratePrivilegesAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **privileges) {
    return VorSamrEnumeratePrivilegesAccount(account, privileges);
}

uint32_t LsarAddPrivilegesToAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET *privileges) {
    for (uint32_t i = 0; i < privileges->PrivilegeCount; i++)
        FixUpPrivilege(&privileges->Privilege[i].Luid);
    return VorSamrAddPrivilegesToAccount(account, privileges);
}

uint32_t LsarRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                         LSAPR_PRIVILEGE_SET *privileges) {
    for (uint32_t i = 0; privileges && i < privileges->PrivilegeCount; i++)
        FixUpPrivilege(&privileges->Privilege[i].Luid);
    return VorSamrRemovePrivilegesFromAccount(account, all, privileges);
}

uint32_t LsarGetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas) {
    NTSTATUS st = VorSamrGetQuotasForAccount(account, quotas);
    NtExportTime_tToVorLargeIntegerInPlace(&quotas->TimeLimit);
    return st;
}

uint32_t LsarSetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas) {
    NtImportVorLargeIntegerToTime_tInPlace(&quotas->TimeLimit);
    return VorSamrSetQuotasForAccount(account, quotas);
}

uint32_t LsarGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access) {
    return VorSamrGetSystemAccessAccount(account, access);
}

uint32_t LsarSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access) {
    return VorSamrSetSystemAccessAccount(account, access);
}

uint32_t LsarOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                               LSAPR_HANDLE *trusted) {
    return VorSamrOpenTrustedDomain(policy, sid, access, trusted);
}

namespace {

// Names of a trusted-domain answer (class 1 the name, class 2 each controller) to wire text; a
// failure frees the answer and nulls the result.
NTSTATUS trusted_to_wire(uint32_t info_class, VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    VOR_LSAPR_TRUSTED_DOMAIN_INFO *b = *buffer;
    if (!b)
        return 0;
    NTSTATUS c = 0;
    if (info_class == TrustedDomainNameInformation) {
        c = to_wire(&b->TrustedDomainNameInfo.Name);
    } else if (info_class == TrustedControllersInformation) {
        LSAPR_TRUSTED_CONTROLLERS_INFO &t = b->TrustedControllersInfo;
        for (uint32_t i = 0; !c && t.Names && i < t.Entries; i++)
            c = to_wire(&t.Names[i]);
    }
    if (c) {
        LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(info_class, b);
        *buffer = nullptr;
    }
    return c;
}

// The names of a trusted-domain record to local text, each checked by type when one is given.
NTSTATUS trusted_to_local(uint32_t info_class, VOR_LSAPR_TRUSTED_DOMAIN_INFO *b, unsigned name_type,
                          unsigned controller_type) {
    auto one = [](MBSCHAR_STRING *s, unsigned type) {
        NTSTATUS st = to_local(s);
        return st || !type ? st : MbsNetNameValidate(s, type, kLongNames);
    };
    if (info_class == TrustedDomainNameInformation)
        return one(&b->TrustedDomainNameInfo.Name, name_type);
    if (info_class == TrustedControllersInformation) {
        LSAPR_TRUSTED_CONTROLLERS_INFO &t = b->TrustedControllersInfo;
        for (uint32_t i = 0; t.Names && i < t.Entries; i++)
            if (NTSTATUS st = one(&t.Names[i], controller_type))
                return st;
    }
    return 0;
}

} // namespace

uint32_t LsarQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                    VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    NTSTATUS st = VorSamrQueryInfoTrustedDomain(trusted, info_class, buffer);
    if (st != 0)
        return st;
    return trusted_to_wire(info_class, buffer);
}

uint32_t LsarSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                         VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    NTSTATUS st = trusted_to_local(info_class, buffer, kDomainName, kComputerName);
    if (st)
        return st == 0xC0000062 ? st : kNoMemory;
    return VorSamrSetInformationTrustedDomain(trusted, info_class, buffer);
}

uint32_t LsarOpenSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                        LSAPR_HANDLE *secret) {
    if (NTSTATUS st = to_local(name))
        return st;
    return VorSamrOpenSecret(policy, name, access, secret);
}

uint32_t LsarSetSecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE *current,
                       LSAPR_CR_CIPHER_VALUE *old) {
    return VorSamrSetSecret(secret, current, old);
}

uint32_t LsarQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                         OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                         OLD_LARGE_INTEGER *old_set) {
    // What the client sent in the value slots is not read: the library fills them.
    drop_value(current);
    drop_value(old);
    NTSTATUS st = VorSamrQuerySecret(secret, current, current_set, old, old_set);
    NTSTATUS a = split_value(current), b = split_value(old);
    if (st == 0 && (a || b)) {
        drop_value(current);
        drop_value(old);
        return kNoMemory;
    }
    if (st == 0) {
        if (current_set)
            NtExportTime_tToVorLargeIntegerInPlace(current_set);
        if (old_set)
            NtExportTime_tToVorLargeIntegerInPlace(old_set);
    }
    return st;
}

uint32_t LsarLookupPrivilegeValue(LSAPR_HANDLE policy, MBSCHAR_STRING *name, LUID *value) {
    if (NTSTATUS st = to_local(name))
        return st;
    return VorSamrLookupPrivilegeValue(policy, name, value);
}

uint32_t LsarLookupPrivilegeName(LSAPR_HANDLE policy, LUID *value, MBSCHAR_STRING **name) {
    FixUpPrivilege(value);
    NTSTATUS st = VorSamrLookupPrivilegeName(policy, value, name);
    if (st != 0 || !*name)
        return st;
    NTSTATUS c = to_wire(*name);
    if (c)
        free_record(name);
    return c;
}

uint32_t LsarLookupPrivilegeDisplayName(LSAPR_HANDLE policy, MBSCHAR_STRING *name,
                                        uint16_t client_language, uint16_t system_language,
                                        MBSCHAR_STRING **display_name,
                                        uint16_t *language_returned) {
    if (NTSTATUS st = to_local(name))
        return st;
    NTSTATUS st = VorSamrLookupPrivilegeDisplayName(policy, name, (int16_t)client_language,
                                                    (int16_t)system_language, display_name,
                                                    language_returned);
    if (st != 0 || !*display_name)
        return st;
    NTSTATUS c = to_wire(*display_name);
    if (c)
        free_record(display_name);
    return c;
}

uint32_t LsarDeleteObject(LSAPR_HANDLE *handle) {
    return VorSamrDeleteObject(handle);
}

uint32_t LsarEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, MBSCHAR_STRING *right,
                                            LSAPR_ACCOUNT_ENUM_BUFFER *buffer) {
    if (right)
        if (NTSTATUS st = to_local(right))
            return st;
    return VorSamrEnumerateAccountsWithUserRight(policy, right, buffer);
}

uint32_t LsarEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights) {
    NTSTATUS st = VorSamrEnumerateAccountRights(policy, sid, rights);
    if (failed(st) || !rights->UserRights || rights->Entries == 0)
        return st;
    for (uint32_t i = 0; i < rights->Entries; i++) {
        NTSTATUS c = to_wire(&rights->UserRights[i]);
        if (c) {
            for (uint32_t j = 0; j < rights->Entries; j++)
                free_text(&rights->UserRights[j]);
            lmfree(rights->UserRights);
            rights->UserRights = nullptr;
            rights->Entries = 0;
            return c;
        }
    }
    return 0;
}

uint32_t LsarAddAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights) {
    for (uint32_t i = 0; rights->UserRights && i < rights->Entries; i++)
        if (NTSTATUS st = to_local(&rights->UserRights[i]))
            return st;
    return VorSamrAddAccountRights(policy, sid, rights);
}

uint32_t LsarRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                 LSAPR_USER_RIGHT_SET *rights) {
    for (uint32_t i = 0; rights->UserRights && i < rights->Entries; i++)
        if (NTSTATUS st = to_local(&rights->UserRights[i]))
            return st;
    return VorSamrRemoveAccountRights(policy, sid, all, rights);
}

uint32_t LsarQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                    VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    NTSTATUS st = VorSamrQueryTrustedDomainInfo(policy, sid, info_class, buffer);
    if (failed(st))
        return st;
    NTSTATUS c = trusted_to_wire(info_class, buffer);
    return c ? c : st;
}

uint32_t LsarSetTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                  VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    if (NTSTATUS st = trusted_to_local(info_class, buffer, 0, 0))
        return st;
    return VorSamrSetTrustedDomainInfo(policy, sid, info_class, buffer);
}

uint32_t LsarDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid) {
    return VorSamrDeleteTrustedDomain(policy, sid);
}

uint32_t LsarStorePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                              LSAPR_CR_CIPHER_VALUE *data) {
    if (NTSTATUS st = to_local(key))
        return st;
    return VorSamrStorePrivateData(policy, key, data);
}

uint32_t LsarRetrievePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                                 LSAPR_CR_CIPHER_VALUE **data) {
    if (NTSTATUS st = to_local(key))
        return st;
    drop_value(data);
    NTSTATUS st = VorSamrRetrievePrivateData(policy, key, data);
    NTSTATUS c = split_value(data);
    return st ? st : c;
}

uint32_t LsarOpenPolicy2(char *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t access,
                         LSAPR_HANDLE *policy) {
    return VorSamrOpenPolicy2(server, access, policy);
}

uint32_t LsarGetUserName(char *, MBSCHAR_STRING **user, MBSCHAR_STRING **domain) {
    SUBJECT_CONTEXT *subject = caller();
    SECURITY_TOKEN *token = subject ? subject->Token : nullptr;
    // What the client sent in the two results is not read.
    free_record(user);
    if (domain)
        free_record(domain);
    MBSCHAR_STRING none = {0, 0, nullptr};
    MBSCHAR_STRING *u = copy_text(token ? token->AccountName : none);
    MBSCHAR_STRING *d = nullptr;
    NTSTATUS st = u ? 0 : kNoMemory;
    if (!st && domain && !(d = copy_text(token ? token->DomainName : none)))
        st = kNoMemory;
    if (!st)
        st = to_wire(u);
    if (!st && d)
        st = to_wire(d);
    if (st) {
        free_record(&u);
        free_record(&d);
    }
    *user = u;
    if (domain)
        *domain = d;
    return st;
}

void LSAPR_HANDLE_rundown(void *handle) {
    VorSamLsaPR_HANDLE_rundown(handle);
}

} // extern "C"
