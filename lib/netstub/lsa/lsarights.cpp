// Account rights, trusted-domain information and private data by name (lsarpc 35-43). Each call
// tries its operation and, when the server lacks it, carries out the same request with the
// older account, trusted-domain and secret operations. Logon rights are bits of an account's
// system-access word; every other right is a privilege.
#include <string.h>

#include <vector>

#include "lsacall.h"

using namespace lsacall;

namespace {

constexpr NTSTATUS kNoSuchDomain = 0xC0000002;

#define RIGHT(text, bit)                                                                           \
    { {sizeof(text) - 1, sizeof(text), const_cast<char *>(text)}, bit }

// A copy of caller strings as UTF-16 records for one call.
struct WideArray {
    UNICODE_STRING *s = nullptr;
    uint32_t n = 0;
    NTSTATUS status = 0;
    WideArray(const MBSCHAR_STRING *texts, uint32_t count) {
        s = static_cast<UNICODE_STRING *>(lmcalloc(count ? count : 1, sizeof(UNICODE_STRING)));
        if (!s) {
            status = kNoMemory;
            return;
        }
        for (; n < count && status == 0; n++)
            status = _ConvertCountedMbsToUnicode(&s[n], &texts[n]);
        if (status)
            status = kNoMemory;
    }
    ~WideArray() {
        for (uint32_t i = 0; s && i < n; i++)
            lmfree(s[i].Buffer);
        lmfree(s);
    }
    WideArray(const WideArray &) = delete;
    WideArray &operator=(const WideArray &) = delete;
    LSAPR_USER_RIGHT_SET set() { return {n, reinterpret_cast<MBSCHAR_STRING *>(s)}; }
};

// Texts packed into one block: count headers, then each text with its terminator.
NTSTATUS pack_rights(const std::vector<const MBSCHAR_STRING *> &texts, MBSCHAR_STRING **rights,
                     uint32_t *count) {
    size_t bytes = texts.size() * sizeof(MBSCHAR_STRING);
    for (const MBSCHAR_STRING *t : texts)
        bytes += (size_t)(t->MaximumLength > t->Length ? t->MaximumLength : t->Length + 1);
    auto *block = static_cast<MBSCHAR_STRING *>(lmcalloc(1, bytes ? bytes : 1));
    if (!block)
        return kNoMemory;
    char *at = reinterpret_cast<char *>(block + texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        const MBSCHAR_STRING *t = texts[i];
        uint16_t max = t->MaximumLength > t->Length ? t->MaximumLength : (uint16_t)(t->Length + 1);
        block[i].Length = t->Length;
        block[i].MaximumLength = max;
        block[i].Buffer = at;
        if (t->Length)
            memcpy(at, t->Buffer, t->Length);
        at += max;
    }
    *rights = texts.empty() ? nullptr : block;
    if (texts.empty())
        lmfree(block);
    *count = (uint32_t)texts.size();
    return 0;
}

void free_account_sids(PSID *sids, uint32_t count) {
    for (uint32_t i = 0; sids && i < count; i++)
        lmfree(sids[i]);
    lmfree(sids);
}

bool has_privilege(const LSAPR_PRIVILEGE_SET *set, const LUID &luid) {
    for (uint32_t i = 0; set && i < set->PrivilegeCount; i++)
        if (set->Privilege[i].Luid.LowPart == luid.LowPart &&
            set->Privilege[i].Luid.HighPart == luid.HighPart)
            return true;
    return false;
}

// ---- Emulations over the older operations ----------------------------------------------------

NTSTATUS LsapEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, const MBSCHAR_STRING *right,
                                            PSID **sids, uint32_t *count) {
    LSAPR_PRIVILEGE_SET *set = nullptr;
    uint32_t access = 0;
    NTSTATUS st = 0;
    if (right && (st = LsapApiConvertRightsToPrivileges(policy, right, 1, &set, &access)))
        return st;
    std::vector<PSID> found; // most recent first at the end of the call
    uint32_t context = 0;
    for (;;) {
        PSID *page = nullptr;
        uint32_t n = 0;
        st = LsaEnumerateAccounts(policy, &context, &page, 32000, &n);
        if (st == kNoMoreEntries) {
            st = 0;
            break;
        }
        if (failed(st))
            break;
        for (uint32_t i = 0; st == 0 && i < n; i++) {
            bool qualifies = !right;
            if (right) {
                LSAPR_HANDLE account = nullptr;
                st = LsaOpenAccount(policy, page[i], 1, &account);
                if (st)
                    break;
                if (set) {
                    LSAPR_PRIVILEGE_SET *held = nullptr;
                    st = LsaEnumeratePrivilegesOfAccount(account, &held);
                    qualifies = st == 0 && has_privilege(held, set->Privilege[0].Luid);
                    lmfree(held);
                } else {
                    uint32_t word = 0;
                    st = LsaGetSystemAccessAccount(account, &word);
                    qualifies = st == 0 && (word & access);
                }
                LsaClose(&account);
            }
            if (st == 0 && qualifies) {
                size_t bytes = sid_bytes(page[i]);
                void *copy = lmmalloc(bytes);
                if (!copy) {
                    st = kNoMemory;
                    break;
                }
                memcpy(copy, page[i], bytes);
                found.push_back(copy);
            }
        }
        free_account_sids(page, n);
        if (st || n == 0)
            break;
    }
    lmfree(set);
    if (st == 0 && found.empty())
        st = kNoMoreEntries;
    PSID *out = nullptr;
    if (st == 0 && !(out = static_cast<PSID *>(lmcalloc(found.size(), sizeof(PSID)))))
        st = kNoMemory;
    if (st) {
        for (PSID s : found)
            lmfree(s);
        return st;
    }
    for (size_t i = 0; i < found.size(); i++)
        out[i] = found[found.size() - 1 - i];
    *sids = out;
    *count = (uint32_t)found.size();
    return 0;
}

NTSTATUS LsapEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, MBSCHAR_STRING **rights,
                                    uint32_t *count) {
    LSAPR_HANDLE account = nullptr;
    NTSTATUS st = LsaOpenAccount(policy, sid, 1, &account);
    if (st)
        return st;
    LSAPR_PRIVILEGE_SET *held = nullptr;
    uint32_t word = 0;
    st = LsaEnumeratePrivilegesOfAccount(account, &held);
    if (st == 0)
        st = LsaGetSystemAccessAccount(account, &word);
    if (st == 0)
        st = LsapApiConvertPrivilegesToRights(policy, held, word, rights, count);
    lmfree(held);
    LsaClose(&account);
    return st;
}

NTSTATUS LsapAddAccountRights(LSAPR_HANDLE policy, PSID sid, const MBSCHAR_STRING *rights,
                              uint32_t count) {
    LSAPR_PRIVILEGE_SET *set = nullptr;
    uint32_t access = 0;
    NTSTATUS st = LsapApiConvertRightsToPrivileges(policy, rights, count, &set, &access);
    if (st)
        return st;
    LSAPR_HANDLE account = nullptr;
    st = LsaOpenAccount(policy, sid, 0xB, &account);
    if (st == kObjectNotFound)
        st = LsaCreateAccount(policy, sid, 0xB, &account);
    if (st == 0 && access) {
        uint32_t word = 0;
        st = LsaGetSystemAccessAccount(account, &word);
        if (st == 0)
            st = LsaSetSystemAccessAccount(account, word | access);
    }
    if (st == 0 && set)
        st = LsaAddPrivilegesToAccount(account, set);
    lmfree(set);
    if (account)
        LsaClose(&account);
    return st;
}

NTSTATUS LsapRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                 const MBSCHAR_STRING *rights, uint32_t count) {
    LSAPR_HANDLE account = nullptr;
    if (all) {
        NTSTATUS st = LsaOpenAccount(policy, sid, 0x10000, &account);
        if (st)
            return st;
        st = LsaDelete(account);
        if (st)
            LsaClose(&account);
        return st;
    }
    LSAPR_PRIVILEGE_SET *set = nullptr;
    uint32_t access = 0;
    NTSTATUS st = LsapApiConvertRightsToPrivileges(policy, rights, count, &set, &access);
    if (st)
        return st;
    st = LsaOpenAccount(policy, sid, 0x1000B, &account);
    uint32_t word = 0;
    if (st == 0)
        st = LsaGetSystemAccessAccount(account, &word);
    if (st == 0 && (word & ~access) != word) {
        word &= ~access;
        st = LsaSetSystemAccessAccount(account, word);
    }
    if (st == 0 && set)
        st = LsaRemovePrivilegesFromAccount(account, 0, set);
    lmfree(set);
    LSAPR_PRIVILEGE_SET *left = nullptr;
    if (st == 0)
        st = LsaEnumeratePrivilegesOfAccount(account, &left);
    if (st == 0 && (!left || left->PrivilegeCount == 0) && word == 0) {
        lmfree(left);
        st = LsaDelete(account);
        if (st == 0)
            return 0;
    } else {
        lmfree(left);
    }
    if (account)
        LsaClose(&account);
    return st;
}

// "G$$" and the trusted domain's name: the secret that holds its passwords.
NTSTATUS trusted_secret_name(const MBSCHAR_STRING &domain, std::vector<char> *text,
                             MBSCHAR_STRING *name) {
    if (domain.Length > 0xFFFF - 3)
        return kInvalidParameter;
    text->assign({'G', '$', '$'});
    text->insert(text->end(), domain.Buffer, domain.Buffer + domain.Length);
    name->Length = name->MaximumLength = (uint16_t)text->size();
    name->Buffer = text->data();
    return 0;
}

// The trusted domain's name through its handle, and the name of its secret.
NTSTATUS secret_of(LSAPR_HANDLE trusted, std::vector<char> *text, MBSCHAR_STRING *name) {
    VOR_LSAPR_TRUSTED_DOMAIN_INFO *info = nullptr;
    NTSTATUS st = LsaQueryInfoTrustedDomain(trusted, TrustedDomainNameInformation, &info);
    if (st == 0 && info)
        st = trusted_secret_name(info->TrustedDomainNameInfo.Name, text, name);
    else if (st == 0)
        st = kUnsuccessful;
    if (info)
        LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(TrustedDomainNameInformation, info);
    return st;
}

// Both passwords as one record: the two strings, then their texts.
NTSTATUS pack_passwords(const MBSCHAR_STRING *current, const MBSCHAR_STRING *old,
                        TRUSTED_DOMAIN_PASSWORD_RECORD **record) {
    uint16_t cm = current ? current->MaximumLength : 0, om = old ? old->MaximumLength : 0;
    auto *r = static_cast<TRUSTED_DOMAIN_PASSWORD_RECORD *>(
        lmcalloc(1, sizeof(TRUSTED_DOMAIN_PASSWORD_RECORD) + cm + om));
    if (!r)
        return kNoMemory;
    char *at = reinterpret_cast<char *>(r + 1);
    if (current) {
        r->Password = {0, cm, at};
        RtlCopyMbsCharString(&r->Password, current);
        at += cm;
    }
    if (old) {
        r->OldPassword = {0, om, at};
        RtlCopyMbsCharString(&r->OldPassword, old);
    }
    *record = r;
    return 0;
}

// The secret's two values by the class-4 rule: the current password is required; the old one
// is the record's second string when it has a buffer, else the current one again.
NTSTATUS set_passwords(LSAPR_HANDLE secret, const TRUSTED_DOMAIN_PASSWORD_RECORD *record) {
    if (!record || !record->Password.Buffer)
        return kInvalidParameter;
    const MBSCHAR_STRING *old =
        record->OldPassword.Buffer ? &record->OldPassword : &record->Password;
    return LsaSetSecret(secret, &record->Password, old);
}

NTSTATUS LsapQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                    void **buffer) {
    if (info_class == TrustedControllersInformation)
        return kNoSuchDomain;
    if (info_class != TrustedDomainNameInformation && info_class != TrustedPosixOffsetInformation &&
        info_class != TrustedPasswordInformation)
        return kInvalidParameter;
    uint32_t access = info_class == TrustedPosixOffsetInformation ? 8 : 1;
    LSAPR_HANDLE trusted = nullptr;
    NTSTATUS st = LsaOpenTrustedDomain(policy, sid, access, &trusted);
    if (st)
        return st;
    if (info_class != TrustedPasswordInformation) {
        VOR_LSAPR_TRUSTED_DOMAIN_INFO *info = nullptr;
        st = LsaQueryInfoTrustedDomain(trusted, info_class, &info);
        if (st == 0)
            *buffer = info;
        LsaClose(&trusted);
        return st;
    }
    std::vector<char> text;
    MBSCHAR_STRING name{};
    st = secret_of(trusted, &text, &name);
    LsaClose(&trusted);
    LSAPR_HANDLE secret = nullptr;
    if (st == 0)
        st = LsaOpenSecret(policy, &name, 2, &secret);
    MBSCHAR_STRING *current = nullptr, *old = nullptr;
    if (st == 0)
        st = LsaQuerySecret(secret, &current, nullptr, &old, nullptr);
    if (secret)
        LsaClose(&secret);
    TRUSTED_DOMAIN_PASSWORD_RECORD *record = nullptr;
    if (st == 0)
        st = pack_passwords(current, old, &record);
    LsaFreeMemory(current);
    LsaFreeMemory(old);
    if (st == 0)
        *buffer = record;
    return st;
}

NTSTATUS LsapSetTrustedDomainInformation(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                         const void *buffer) {
    LSAPR_HANDLE trusted = nullptr;
    NTSTATUS st;
    switch (info_class) {
    case TrustedDomainNameInformation: {
        const auto *info = static_cast<const VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(buffer);
        LSAPR_TRUST_INFORMATION trust{info->TrustedDomainNameInfo.Name, sid};
        st = LsaCreateTrustedDomain(policy, &trust, 0, &trusted);
        if (trusted)
            LsaClose(&trusted);
        return st;
    }
    case TrustedPosixOffsetInformation:
        st = LsaOpenTrustedDomain(policy, sid, 0x10, &trusted);
        if (st == 0)
            st = LsaSetInformationTrustedDomain(
                trusted, info_class, static_cast<const VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(buffer));
        if (trusted)
            LsaClose(&trusted);
        return st;
    case TrustedPasswordInformation: {
        const auto *record = static_cast<const TRUSTED_DOMAIN_PASSWORD_RECORD *>(buffer);
        if (!record || !record->Password.Buffer)
            return kInvalidParameter;
        st = LsaOpenTrustedDomain(policy, sid, 1, &trusted);
        std::vector<char> text;
        MBSCHAR_STRING name{};
        if (st == 0)
            st = secret_of(trusted, &text, &name);
        if (trusted)
            LsaClose(&trusted);
        LSAPR_HANDLE secret = nullptr;
        if (st == 0) {
            st = LsaOpenSecret(policy, &name, 1, &secret);
            if (st == kObjectNotFound)
                st = LsaCreateSecret(policy, &name, 1, &secret);
        }
        if (st == 0)
            st = set_passwords(secret, record);
        if (secret)
            LsaClose(&secret);
        return st;
    }
    default:
        return kInvalidParameter;
    }
}

NTSTATUS LsapDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid) {
    LSAPR_HANDLE trusted = nullptr;
    NTSTATUS st = LsaOpenTrustedDomain(policy, sid, 0x10001, &trusted);
    if (st)
        return st;
    std::vector<char> text;
    MBSCHAR_STRING name{};
    st = secret_of(trusted, &text, &name);
    if (st == 0)
        st = LsaDelete(trusted);
    if (st) {
        LsaClose(&trusted);
        return st;
    }
    LSAPR_HANDLE secret = nullptr;
    st = LsaOpenSecret(policy, &name, 0x10000, &secret);
    if (st == kObjectNotFound)
        return 0;
    if (st == 0) {
        st = LsaDelete(secret);
        if (st)
            LsaClose(&secret);
    }
    return st;
}

NTSTATUS LsapStorePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                              const MBSCHAR_STRING *value) {
    LSAPR_HANDLE secret = nullptr;
    NTSTATUS st;
    if (!value) {
        st = LsaOpenSecret(policy, key, 0x10000, &secret);
        if (st == 0 && (st = LsaDelete(secret)) != 0)
            LsaClose(&secret);
        return st;
    }
    st = LsaOpenSecret(policy, key, 1, &secret);
    if (st == kObjectNotFound)
        st = LsaCreateSecret(policy, key, 1, &secret);
    if (st == 0)
        st = LsaSetSecret(secret, value, value);
    if (secret)
        LsaClose(&secret);
    return st;
}

NTSTATUS LsapRetrievePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                 MBSCHAR_STRING **value) {
    LSAPR_HANDLE secret = nullptr;
    NTSTATUS st = LsaOpenSecret(policy, key, 2, &secret);
    if (st == 0)
        st = LsaQuerySecret(secret, value, nullptr, nullptr, nullptr);
    if (secret)
        LsaClose(&secret);
    return st;
}

} // namespace

extern "C" {

const LSAP_DB_RIGHT_AND_ACCESS LsapDbRightAndAccess[4] = {
    RIGHT("SeInteractiveLogonRight", 0x1),
    RIGHT("SeNetworkLogonRight", 0x2),
    RIGHT("SeBatchLogonRight", 0x4),
    RIGHT("SeServiceLogonRight", 0x10),
};

NTSTATUS LsapApiConvertRightsToPrivileges(LSAPR_HANDLE policy, const MBSCHAR_STRING *rights,
                                          uint32_t count, LSAPR_PRIVILEGE_SET **privileges,
                                          uint32_t *access) {
    *privileges = nullptr;
    *access = 0;
    if (count == 0)
        return 0;
    if (!rights)
        return kInvalidParameter;
    auto *set = static_cast<LSAPR_PRIVILEGE_SET *>(lmcalloc(1, LSAPR_PRIVILEGE_SET_SIZE(count)));
    if (!set)
        return kNoMemory;
    uint32_t n = 0, word = 0;
    for (uint32_t i = 0; i < count; i++) {
        LUID luid{};
        NTSTATUS st = LsaLookupPrivilegeValue(policy, &rights[i], &luid);
        if (st == 0) {
            set->Privilege[n++] = {luid, 0};
            continue;
        }
        bool known = false;
        for (const LSAP_DB_RIGHT_AND_ACCESS &row : LsapDbRightAndAccess)
            if (st == kNoSuchPrivilege && rights[i].Length == row.UserRight.Length &&
                memcmp(rights[i].Buffer, row.UserRight.Buffer, row.UserRight.Length) == 0) {
                word |= row.SystemAccess;
                known = true;
            }
        if (!known) {
            lmfree(set);
            return st == kNoSuchPrivilege ? kNoSuchPrivilege : st;
        }
    }
    set->PrivilegeCount = n;
    if (n == 0) {
        lmfree(set);
        set = nullptr;
    }
    *privileges = set;
    *access = word;
    return 0;
}

NTSTATUS LsapApiConvertPrivilegesToRights(LSAPR_HANDLE policy,
                                          const LSAPR_PRIVILEGE_SET *privileges, uint32_t access,
                                          MBSCHAR_STRING **rights, uint32_t *count) {
    *rights = nullptr;
    *count = 0;
    std::vector<MBSCHAR_STRING *> names;
    NTSTATUS st = 0;
    for (uint32_t i = 0; privileges && i < privileges->PrivilegeCount && st == 0; i++) {
        MBSCHAR_STRING *name = nullptr;
        st = LsaLookupPrivilegeName(policy, &privileges->Privilege[i].Luid, &name);
        if (st == 0 && name)
            names.push_back(name);
    }
    if (st == 0) {
        std::vector<const MBSCHAR_STRING *> texts(names.begin(), names.end());
        for (const LSAP_DB_RIGHT_AND_ACCESS &row : LsapDbRightAndAccess)
            if (access & row.SystemAccess)
                texts.push_back(&row.UserRight);
        st = pack_rights(texts, rights, count);
    }
    for (MBSCHAR_STRING *name : names)
        free_text_record(name);
    return st;
}

NTSTATUS LsaEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, const MBSCHAR_STRING *right,
                                           PSID **sids, uint32_t *count) {
    *sids = nullptr;
    *count = 0;
    UNICODE_STRING wide{};
    if (right && _ConvertCountedMbsToUnicode(&wide, right)) {
        lmfree(wide.Buffer);
        return kNoMemory;
    }
    LSAPR_ACCOUNT_ENUM_BUFFER buffer{0, nullptr};
    NTSTATUS st = guarded([&] {
        return CLsarEnumerateAccountsWithUserRight(
            policy, right ? reinterpret_cast<MBSCHAR_STRING *>(&wide) : nullptr, &buffer);
    });
    lmfree(wide.Buffer);
    if (fallback(st)) {
        LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&buffer);
        return LsapEnumerateAccountsWithUserRight(policy, right, sids, count);
    }
    if (failed(st) || (buffer.EntriesRead && !buffer.Information)) {
        LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&buffer);
        return failed(st) ? st : kUnsuccessful;
    }
    *sids = reinterpret_cast<PSID *>(buffer.Information);
    *count = buffer.EntriesRead;
    return st;
}

NTSTATUS LsaEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, MBSCHAR_STRING **rights,
                                   uint32_t *count) {
    *rights = nullptr;
    *count = 0;
    LSAPR_USER_RIGHT_SET set{0, nullptr};
    NTSTATUS st = guarded([&] { return CLsarEnumerateAccountRights(policy, sid, &set); });
    auto free_set = [&] {
        for (uint32_t i = 0; set.UserRights && i < set.Entries; i++)
            lmfree(set.UserRights[i].Buffer);
        lmfree(set.UserRights);
    };
    if (fallback(st)) {
        free_set();
        return LsapEnumerateAccountRights(policy, sid, rights, count);
    }
    if (st == 0 && set.Entries && !set.UserRights)
        st = kUnsuccessful;
    if (st == 0) {
        std::vector<const MBSCHAR_STRING *> texts;
        for (uint32_t i = 0; i < set.Entries; i++) {
            to_local(&set.UserRights[i]);
            texts.push_back(&set.UserRights[i]);
        }
        st = pack_rights(texts, rights, count);
    }
    free_set();
    return st;
}

NTSTATUS LsaAddAccountRights(LSAPR_HANDLE policy, PSID sid, const MBSCHAR_STRING *rights,
                             uint32_t count) {
    WideArray wide(rights, count);
    if (wide.status)
        return wide.status;
    LSAPR_USER_RIGHT_SET set = wide.set();
    NTSTATUS st = guarded([&] { return CLsarAddAccountRights(policy, sid, &set); });
    return fallback(st) ? LsapAddAccountRights(policy, sid, rights, count) : st;
}

NTSTATUS LsaRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                const MBSCHAR_STRING *rights, uint32_t count) {
    WideArray wide(rights, count);
    if (wide.status)
        return wide.status;
    LSAPR_USER_RIGHT_SET set = wide.set();
    NTSTATUS st = guarded([&] { return CLsarRemoveAccountRights(policy, sid, all, &set); });
    return fallback(st) ? LsapRemoveAccountRights(policy, sid, all, rights, count) : st;
}

NTSTATUS LsaQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                   void **buffer) {
    *buffer = nullptr;
    VOR_LSAPR_TRUSTED_DOMAIN_INFO *info = nullptr;
    NTSTATUS st =
        guarded([&] { return CLsarQueryTrustedDomainInfo(policy, sid, info_class, &info); });
    if (fallback(st)) {
        if (info)
            LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(info_class, info);
        return LsapQueryTrustedDomainInfo(policy, sid, info_class, buffer);
    }
    if (failed(st) || !info) {
        if (info)
            LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(info_class, info);
        return st;
    }
    switch (info_class) {
    case TrustedDomainNameInformation:
        to_local(&info->TrustedDomainNameInfo.Name);
        [[fallthrough]];
    case TrustedControllersInformation:
    case TrustedPosixOffsetInformation:
        *buffer = info;
        return st;
    case TrustedPasswordInformation: {
        LSAPR_CR_CIPHER_VALUE *key = nullptr;
        MBSCHAR_STRING *current = nullptr, *old = nullptr;
        NTSTATUS s = LsapCrClientGetSessionKey(policy, &key);
        if (s == 0 && info->TrustedPasswordInfo.Password)
            s = decrypt_text(info->TrustedPasswordInfo.Password, key, &current);
        if (s == 0 && info->TrustedPasswordInfo.OldPassword)
            s = decrypt_text(info->TrustedPasswordInfo.OldPassword, key, &old);
        free_value(key);
        TRUSTED_DOMAIN_PASSWORD_RECORD *record = nullptr;
        if (s == 0)
            s = pack_passwords(current, old, &record);
        if (current)
            explicit_bzero(current->Buffer, current->MaximumLength);
        if (old)
            explicit_bzero(old->Buffer, old->MaximumLength);
        LsaFreeMemory(current);
        LsaFreeMemory(old);
        LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(info_class, info);
        if (s == 0)
            *buffer = record;
        return s ? s : st;
    }
    default:
        LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(info_class, info);
        return st;
    }
}

NTSTATUS LsaSetTrustedDomainInformation(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                        const void *buffer) {
    VOR_LSAPR_TRUSTED_DOMAIN_INFO record{};
    UNICODE_STRING name{};
    LSAPR_CR_CIPHER_VALUE *current = nullptr, *old = nullptr;
    NTSTATUS st = 0;
    if (info_class == TrustedDomainNameInformation) {
        const auto *info = static_cast<const VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(buffer);
        st = _ConvertCountedMbsToUnicode(&name, &info->TrustedDomainNameInfo.Name);
        record.TrustedDomainNameInfo.Name = _UnicodeAsWireString(name);
    } else if (info_class == TrustedPasswordInformation) {
        const auto *pw = static_cast<const TRUSTED_DOMAIN_PASSWORD_RECORD *>(buffer);
        LSAPR_CR_CIPHER_VALUE *key = nullptr;
        st = LsapCrClientGetSessionKey(policy, &key);
        if (st == 0 && (!pw || !pw->Password.Buffer))
            st = kInvalidParameter;
        if (st == 0)
            st = encrypt_text(&pw->Password, key, &current);
        if (st == 0)
            st = encrypt_text(pw->OldPassword.Buffer ? &pw->OldPassword : &pw->Password, key, &old);
        free_value(key);
        record.TrustedPasswordInfo.Password = current;
        record.TrustedPasswordInfo.OldPassword = old;
    } else if (buffer) {
        record = *static_cast<const VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(buffer);
    }
    if (st == 0)
        st = guarded([&] { return CLsarSetTrustedDomainInfo(policy, sid, info_class, &record); });
    lmfree(name.Buffer);
    free_value(current);
    free_value(old);
    return fallback(st) ? LsapSetTrustedDomainInformation(policy, sid, info_class, buffer) : st;
}

NTSTATUS LsaDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid) {
    NTSTATUS st = guarded([&] { return CLsarDeleteTrustedDomain(policy, sid); });
    return fallback(st) ? LsapDeleteTrustedDomain(policy, sid) : st;
}

NTSTATUS LsaStorePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                             const MBSCHAR_STRING *value) {
    Wide name(key);
    if (name.status)
        return name.status;
    LSAPR_CR_CIPHER_VALUE *session = nullptr, *cipher = nullptr;
    NTSTATUS st = 0;
    if (value) {
        st = LsapCrClientGetSessionKey(policy, &session);
        if (st == 0)
            st = encrypt_text(value, session, &cipher);
        free_value(session);
    }
    if (st == 0)
        st = guarded([&] { return CLsarStorePrivateData(policy, name.wire(), cipher); });
    free_value(cipher);
    return fallback(st) ? LsapStorePrivateData(policy, key, value) : st;
}

NTSTATUS LsaRetrievePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                MBSCHAR_STRING **value) {
    *value = nullptr;
    Wide name(key);
    if (name.status)
        return name.status;
    LSAPR_CR_CIPHER_VALUE *cipher = nullptr;
    NTSTATUS st = guarded([&] { return CLsarRetrievePrivateData(policy, name.wire(), &cipher); });
    if (fallback(st)) {
        free_received(cipher);
        return LsapRetrievePrivateData(policy, key, value);
    }
    if (st == 0 && cipher) {
        LSAPR_CR_CIPHER_VALUE *session = nullptr;
        st = LsapCrClientGetSessionKey(policy, &session);
        if (st == 0)
            st = decrypt_text(cipher, session, value);
        free_value(session);
    }
    free_received(cipher);
    return st;
}

} // extern "C"
