// The LSA client's calls over the lsarpc stubs: caller text goes out as UTF-16 copies, returned
// text is converted in its own buffers, times come back as UNIX seconds, and a raised RPC status
// is mapped to an NT status. Out variables are cleared before a call, and what a failed call
// brought back is freed.
#include <string.h>

#include "core/ntstring.h"
#include "lsacall.h"
#include "rpc/ndrhandle.h"

using namespace lsacall;

namespace {

void free_policy(uint32_t info_class, VOR_LSAPR_POLICY_INFORMATION *info) {
    if (info)
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(info_class, info);
}

void free_translated_names(LSAPR_TRANSLATED_NAME *names, uint32_t count) {
    for (uint32_t i = 0; names && i < count; i++)
        lmfree(names[i].Name.Buffer);
    lmfree(names);
}

// Returned referenced domains whose indexes the translations use: every index must name an
// entry of the list.
bool index_ok(const LSAPR_REFERENCED_DOMAIN_LIST *d, int32_t index) {
    return index < 0 || (d && d->Domains && (uint32_t)index < d->Entries);
}

void domains_to_local(LSAPR_REFERENCED_DOMAIN_LIST *d) {
    for (uint32_t i = 0; d && d->Domains && i < d->Entries; i++)
        to_local(&d->Domains[i].Name);
}

} // namespace

namespace lsacall {

void free_domains(LSAPR_REFERENCED_DOMAIN_LIST *d) {
    if (!d)
        return;
    for (uint32_t i = 0; d->Domains && i < d->Entries; i++) {
        lmfree(d->Domains[i].Name.Buffer);
        lmfree(d->Domains[i].Sid);
    }
    lmfree(d->Domains);
    lmfree(d);
}

} // namespace lsacall

extern "C" {

NTSTATUS LsaOpenPolicy(const char *server, LSA_OBJECT_ATTRIBUTES *attributes, uint32_t access,
                       LSAPR_HANDLE *policy) {
    *policy = nullptr;
    if (attributes)
        attributes->RootDirectory = nullptr;
    char *name = const_cast<char *>(server);
    NTSTATUS st = guarded([&] { return CLsarOpenPolicy2(name, attributes, access, policy); });
    if (!fallback(st))
        return st;
    // Operation 6 carries one wide character of the name; its bind routine reads all of it.
    uint16_t *wide = nullptr;
    if (server) {
        wide = _CharToUnicode(server);
        if (!wide)
            return kNoMemory;
    }
    st = guarded([&] { return CLsarOpenPolicy(wide, attributes, access, policy); });
    lmfree(wide);
    return st;
}

NTSTATUS LsaClose(LSAPR_HANDLE *handle) {
    return guarded([&] { return CLsarClose(handle); });
}

NTSTATUS LsaDelete(LSAPR_HANDLE handle) {
    LSAPR_HANDLE copy = handle;
    NTSTATUS st = guarded([&] { return CLsarDeleteObject(&copy); });
    if (!fallback(st))
        return st;
    st = guarded([&] { return CLsarDelete(handle); });
    // The older operation returns no handle: the client's record of it goes now.
    if (st == 0)
        RpcSsDestroyClientContext(&handle);
    return st;
}

NTSTATUS LsaFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS LsaQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                   VOR_LSAPR_POLICY_INFORMATION **buffer) {
    *buffer = nullptr;
    NTSTATUS st = guarded([&] { return CLsarQueryInformationPolicy(policy, info_class, buffer); });
    if (failed(st)) {
        free_policy(info_class, *buffer);
        *buffer = nullptr;
        return st;
    }
    // Classes 3 and 5 lead with the domain's name.
    if (*buffer && (info_class == PolicyPrimaryDomainInformation ||
                    info_class == PolicyAccountDomainInformation))
        to_local(&(*buffer)->PolicyPrimaryDomainInfo.Name);
    return st;
}

NTSTATUS LsaSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                 VOR_LSAPR_POLICY_INFORMATION *buffer) {
    if (!buffer || (info_class != PolicyPrimaryDomainInformation &&
                    info_class != PolicyAccountDomainInformation))
        return guarded([&] { return CLsarSetInformationPolicy(policy, info_class, buffer); });
    // The leading name goes out as a UTF-16 copy; the caller's record is put back after.
    MBSCHAR_STRING saved = buffer->PolicyPrimaryDomainInfo.Name;
    Wide w(&saved);
    if (w.status)
        return w.status;
    buffer->PolicyPrimaryDomainInfo.Name = *w.wire();
    NTSTATUS st = guarded([&] { return CLsarSetInformationPolicy(policy, info_class, buffer); });
    buffer->PolicyPrimaryDomainInfo.Name = saved;
    return st;
}

NTSTATUS LsaLookupPrivilegeValue(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, LUID *value) {
    Wide w(name);
    if (w.status)
        return w.status;
    LUID luid{};
    NTSTATUS st = guarded([&] { return CLsarLookupPrivilegeValue(policy, w.wire(), &luid); });
    if (st == 0) {
        *value = luid;
        FixUpPrivilege(value);
    }
    return st;
}

NTSTATUS LsaLookupPrivilegeName(LSAPR_HANDLE policy, const LUID *value, MBSCHAR_STRING **name) {
    *name = nullptr;
    LUID luid = *value;
    NTSTATUS st = guarded([&] { return CLsarLookupPrivilegeName(policy, &luid, name); });
    if (failed(st)) {
        free_text_record(*name);
        *name = nullptr;
        return st;
    }
    if (*name)
        to_local(*name);
    return st;
}

NTSTATUS LsaICLookupNames(LSAPR_HANDLE policy, uint32_t count, const MBSCHAR_STRING *names,
                          LSAPR_REFERENCED_DOMAIN_LIST **domains, LSA_TRANSLATED_SID **sids,
                          uint32_t level, uint32_t *mapped) {
    if (count > LSA_MAXIMUM_LOOKUP_COUNT || (count && !names))
        return 0xC00000CD;
    auto *wide = static_cast<UNICODE_STRING *>(lmcalloc(count ? count : 1, sizeof(UNICODE_STRING)));
    if (!wide)
        return 0xC00000CD;
    auto free_wide = [&] {
        for (uint32_t i = 0; i < count; i++)
            lmfree(wide[i].Buffer);
        lmfree(wide);
    };
    for (uint32_t i = 0; i < count; i++)
        if (_ConvertCountedMbsToUnicode(&wide[i], &names[i])) {
            free_wide();
            return 0xC00000CD;
        }
    if (level == 1) {
        *domains = nullptr;
        *sids = nullptr;
    }
    LSA_TRANSLATED_SID *given = *sids;
    LSAPR_TRANSLATED_SIDS translated{given ? count : 0, given};
    LSAPR_REFERENCED_DOMAIN_LIST *list = nullptr;
    uint32_t n = mapped ? *mapped : 0;
    NTSTATUS st = guarded([&] {
        return CLsarLookupNames(policy, count, reinterpret_cast<MBSCHAR_STRING *>(wide), &list,
                                &translated, level, &n);
    });
    free_wide();
    // Only an array the stub returned is this call's to free; the caller's own stays theirs.
    LSA_TRANSLATED_SID *returned = translated.Sids != given ? translated.Sids : nullptr;
    bool good = !failed(st) && (!translated.Sids || translated.Entries == count);
    for (uint32_t i = 0; good && translated.Sids && i < translated.Entries; i++)
        good = index_ok(list, translated.Sids[i].DomainIndex);
    if (!good) {
        lmfree(returned);
        free_domains(list);
        return failed(st) ? st : 0xC0000001;
    }
    domains_to_local(list);
    *domains = list;
    *sids = translated.Sids;
    if (mapped)
        *mapped = n;
    return st;
}

NTSTATUS LsaICLookupSids(LSAPR_HANDLE policy, uint32_t count, PSID *sids,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAME **names,
                         uint32_t level, uint32_t *mapped) {
    if (count == 0)
        return kInvalidParameter;
    if (count > LSA_MAXIMUM_LOOKUP_COUNT)
        return 0xC000017E;
    if (!sids)
        return kInvalidParameter;
    if (level == 1) {
        *domains = nullptr;
        *names = nullptr;
    }
    auto *info =
        static_cast<LSAPR_SID_INFORMATION *>(lmcalloc(count, sizeof(LSAPR_SID_INFORMATION)));
    if (!info)
        return kNoMemory;
    for (uint32_t i = 0; i < count; i++)
        info[i].Sid = sids[i];
    LSAPR_SID_ENUM_BUFFER in{count, info};
    LSAPR_TRANSLATED_NAME *given = *names;
    LSAPR_TRANSLATED_NAMES translated{given ? count : 0, given};
    LSAPR_REFERENCED_DOMAIN_LIST *list = nullptr;
    uint32_t n = mapped ? *mapped : 0;
    NTSTATUS st =
        guarded([&] { return CLsarLookupSids(policy, &in, &list, &translated, level, &n); });
    lmfree(info);
    LSAPR_TRANSLATED_NAME *returned = translated.Names != given ? translated.Names : nullptr;
    bool good = !failed(st) && (!translated.Names || translated.Entries == count);
    for (uint32_t i = 0; good && translated.Names && i < translated.Entries; i++)
        good = index_ok(list, translated.Names[i].DomainIndex);
    if (!good) {
        if (returned)
            free_translated_names(returned, translated.Entries);
        free_domains(list);
        return failed(st) ? st : 0xC0000001;
    }
    for (uint32_t i = 0; translated.Names && i < translated.Entries; i++)
        to_local(&translated.Names[i].Name);
    domains_to_local(list);
    *domains = list;
    *names = translated.Names;
    if (mapped)
        *mapped = n;
    return st;
}

NTSTATUS LsaEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                    LSAPR_TRUST_INFORMATION **domains, uint32_t preferred,
                                    uint32_t *count) {
    if (!domains || !count || !context)
        return kInvalidParameter;
    *domains = nullptr;
    *count = 0;
    LSAPR_TRUSTED_ENUM_BUFFER buffer{0, nullptr};
    NTSTATUS st =
        guarded([&] { return CLsarEnumerateTrustedDomains(policy, context, &buffer, preferred); });
    if (failed(st)) {
        LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&buffer);
        return st;
    }
    if (buffer.EntriesRead && !buffer.Information)
        return 0xC0000001;
    for (uint32_t i = 0; i < buffer.EntriesRead; i++)
        to_local(&buffer.Information[i].Name);
    *domains = buffer.Information;
    *count = buffer.EntriesRead;
    return st;
}

NTSTATUS LsaCreateTrustedDomain(LSAPR_HANDLE policy, const LSAPR_TRUST_INFORMATION *info,
                                uint32_t access, LSAPR_HANDLE *trusted) {
    *trusted = nullptr;
    Wide w(&info->Name);
    if (w.status)
        return w.status;
    LSAPR_TRUST_INFORMATION copy{*w.wire(), info->Sid};
    return guarded([&] { return CLsarCreateTrustedDomain(policy, &copy, access, trusted); });
}

NTSTATUS LsaOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                              LSAPR_HANDLE *trusted) {
    *trusted = nullptr;
    return guarded([&] { return CLsarOpenTrustedDomain(policy, sid, access, trusted); });
}

NTSTATUS LsaQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                   VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    *buffer = nullptr;
    NTSTATUS st = guarded([&] { return CLsarQueryInfoTrustedDomain(trusted, info_class, buffer); });
    if (failed(st)) {
        if (*buffer)
            LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(info_class, *buffer);
        *buffer = nullptr;
        return st;
    }
    if (!*buffer)
        return st;
    if (info_class == TrustedDomainNameInformation)
        to_local(&(*buffer)->TrustedDomainNameInfo.Name);
    if (info_class == TrustedControllersInformation) {
        LSAPR_TRUSTED_CONTROLLERS_INFO &c = (*buffer)->TrustedControllersInfo;
        for (uint32_t i = 0; c.Names && i < c.Entries; i++)
            to_local(&c.Names[i]);
    }
    return st;
}

NTSTATUS LsaSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                        const VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    VOR_LSAPR_TRUSTED_DOMAIN_INFO record{};
    if (info_class == TrustedDomainNameInformation) {
        Wide w(&buffer->TrustedDomainNameInfo.Name);
        if (w.status)
            return w.status;
        record.TrustedDomainNameInfo.Name = *w.wire();
        return guarded(
            [&] { return CLsarSetInformationTrustedDomain(trusted, info_class, &record); });
    }
    if (info_class == TrustedControllersInformation) {
        const LSAPR_TRUSTED_CONTROLLERS_INFO &c = buffer->TrustedControllersInfo;
        uint32_t n = c.Names ? c.Entries : 0;
        auto *names = static_cast<UNICODE_STRING *>(lmcalloc(n ? n : 1, sizeof(UNICODE_STRING)));
        if (!names)
            return kNoMemory;
        NTSTATUS st = 0;
        for (uint32_t i = 0; st == 0 && i < n; i++)
            st = _ConvertCountedMbsToUnicode(&names[i], &c.Names[i]);
        if (st == 0) {
            record.TrustedControllersInfo.Entries = n;
            record.TrustedControllersInfo.Names = reinterpret_cast<MBSCHAR_STRING *>(names);
            st = guarded(
                [&] { return CLsarSetInformationTrustedDomain(trusted, info_class, &record); });
        }
        for (uint32_t i = 0; i < n; i++)
            lmfree(names[i].Buffer);
        lmfree(names);
        return st;
    }
    if (info_class == TrustedPosixOffsetInformation)
        record.TrustedPosixOffsetInfo = buffer->TrustedPosixOffsetInfo;
    // Other classes go out as an all-zero record of the class.
    return guarded([&] { return CLsarSetInformationTrustedDomain(trusted, info_class, &record); });
}

NTSTATUS LsaCreateSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                         LSAPR_HANDLE *secret) {
    *secret = nullptr;
    if (!name || !name->Buffer || name->Length == 0 || name->Length > name->MaximumLength)
        return kInvalidParameter;
    Wide w(name);
    if (w.status)
        return w.status;
    return guarded([&] { return CLsarCreateSecret(policy, w.wire(), access, secret); });
}

NTSTATUS LsaOpenSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                       LSAPR_HANDLE *secret) {
    *secret = nullptr;
    Wide w(name);
    if (w.status)
        return w.status;
    return guarded([&] { return CLsarOpenSecret(policy, w.wire(), access, secret); });
}

NTSTATUS LsaSetSecret(LSAPR_HANDLE secret, const MBSCHAR_STRING *current,
                      const MBSCHAR_STRING *old) {
    LSAPR_CR_CIPHER_VALUE *key = nullptr, *c = nullptr, *o = nullptr;
    NTSTATUS st = LsapCrClientGetSessionKey(secret, &key);
    if (st == 0)
        st = encrypt_text(current, key, &c);
    if (st == 0)
        st = encrypt_text(old, key, &o);
    free_value(key);
    if (st == 0)
        st = guarded([&] { return CLsarSetSecret(secret, c, o); });
    free_value(c);
    free_value(o);
    return st;
}

NTSTATUS LsaQuerySecret(LSAPR_HANDLE secret, MBSCHAR_STRING **current, int32_t *current_set,
                        MBSCHAR_STRING **old, int32_t *old_set) {
    if (current)
        *current = nullptr;
    if (old)
        *old = nullptr;
    // The server is asked for all four results whatever the caller wants.
    LSAPR_CR_CIPHER_VALUE *c = nullptr, *o = nullptr;
    OLD_LARGE_INTEGER ct{}, ot{};
    NTSTATUS st = guarded([&] { return CLsarQuerySecret(secret, &c, &ct, &o, &ot); });
    LSAPR_CR_CIPHER_VALUE *key = nullptr;
    MBSCHAR_STRING *cv = nullptr, *ov = nullptr;
    if (!failed(st))
        st = LsapCrClientGetSessionKey(secret, &key);
    if (!failed(st) && current && c)
        st = decrypt_text(c, key, &cv);
    if (!failed(st) && old && o)
        st = decrypt_text(o, key, &ov);
    free_value(key);
    free_received(c);
    free_received(o);
    if (failed(st)) {
        LsaFreeMemory(cv);
        LsaFreeMemory(ov);
        return st;
    }
    if (current)
        *current = cv;
    if (old)
        *old = ov;
    if (current_set)
        *current_set = NtImportVorLargeIntegerToTime_tInPlace(&ct);
    if (old_set)
        *old_set = NtImportVorLargeIntegerToTime_tInPlace(&ot);
    return st;
}

NTSTATUS LsaOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account) {
    *account = nullptr;
    return guarded([&] { return CLsarOpenAccount(policy, sid, access, account); });
}

NTSTATUS LsaCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account) {
    *account = nullptr;
    return guarded([&] { return CLsarCreateAccount(policy, sid, access, account); });
}

NTSTATUS LsaEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context, PSID **sids,
                              uint32_t preferred, uint32_t *count) {
    *sids = nullptr;
    *count = 0;
    LSAPR_ACCOUNT_ENUM_BUFFER buffer{0, nullptr};
    NTSTATUS st =
        guarded([&] { return CLsarEnumerateAccounts(policy, context, &buffer, preferred); });
    if (failed(st) || (buffer.EntriesRead && !buffer.Information)) {
        LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&buffer);
        return failed(st) ? st : 0xC0000001;
    }
    // LSAPR_ACCOUNT_INFORMATION is one SID pointer: the array is the caller's pointer array.
    static_assert(sizeof(LSAPR_ACCOUNT_INFORMATION) == sizeof(PSID));
    *sids = reinterpret_cast<PSID *>(buffer.Information);
    *count = buffer.EntriesRead;
    return st;
}

NTSTATUS LsaEnumeratePrivilegesOfAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **privileges) {
    *privileges = nullptr;
    NTSTATUS st = guarded([&] { return CLsarEnumeratePrivilegesAccount(account, privileges); });
    if (failed(st)) {
        lmfree(*privileges);
        *privileges = nullptr;
        return st;
    }
    for (uint32_t i = 0; *privileges && i < (*privileges)->PrivilegeCount; i++)
        FixUpPrivilege(&(*privileges)->Privilege[i].Luid);
    return st;
}

NTSTATUS LsaAddPrivilegesToAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET *privileges) {
    return guarded([&] { return CLsarAddPrivilegesToAccount(account, privileges); });
}

NTSTATUS LsaRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                        LSAPR_PRIVILEGE_SET *privileges) {
    return guarded([&] { return CLsarRemovePrivilegesFromAccount(account, all, privileges); });
}

NTSTATUS LsaGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access) {
    if (!account)
        return kInvalidHandle;
    return guarded([&] { return CLsarGetSystemAccessAccount(account, access); });
}

NTSTATUS LsaSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access) {
    if (!account)
        return kInvalidHandle;
    return guarded([&] { return CLsarSetSystemAccessAccount(account, access); });
}

NTSTATUS LsaGetUserName(const char *server, MBSCHAR_STRING **user, MBSCHAR_STRING **domain) {
    *user = nullptr;
    if (domain)
        *domain = nullptr;
    MBSCHAR_STRING *u = nullptr, *d = nullptr;
    NTSTATUS st = guarded(
        [&] { return CLsarGetUserName(const_cast<char *>(server), &u, domain ? &d : nullptr); });
    if (failed(st)) {
        free_text_record(u);
        free_text_record(d);
        return st;
    }
    if (u)
        to_local(u);
    if (d)
        to_local(d);
    *user = u;
    if (domain)
        *domain = d;
    return st;
}

} // extern "C"
