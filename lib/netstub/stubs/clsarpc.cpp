// The lsarpc client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/lsastub.h"

#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Clsarpc_ClientIfHandle = &lsarpc::ClientRecord;
RPC_BINDING_HANDLE IgnoreThisHandle = nullptr;
}

extern "C" uint32_t CLsarClose(LSAPR_HANDLE *handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarClose_op, args);
}

extern "C" uint32_t CLsarDelete(LSAPR_HANDLE handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarDelete_op, args);
}

extern "C" uint32_t CLsarEnumeratePrivileges(LSAPR_HANDLE policy, uint32_t *context,
                                             LSAPR_PRIVILEGE_ENUM_BUFFER *buffer,
                                             uint32_t preferred) {
    void *args[] = {&policy, &context, &buffer, &preferred, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarEnumeratePrivileges_op, args);
}

extern "C" uint32_t CLsarQuerySecurityObject(LSAPR_HANDLE handle, uint32_t info,
                                             SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    void *args[] = {&handle, &info, &sd, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarQuerySecurityObject_op, args);
}

extern "C" uint32_t CLsarSetSecurityObject(LSAPR_HANDLE handle, uint32_t info,
                                           SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    void *args[] = {&handle, &info, &sd, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetSecurityObject_op, args);
}

extern "C" uint32_t CLsarChangePassword(MBSCHAR_STRING *server, MBSCHAR_STRING *domain,
                                        MBSCHAR_STRING *account, MBSCHAR_STRING *old_password,
                                        MBSCHAR_STRING *new_password) {
    void *args[] = {&server, &domain, &account, &old_password, &new_password, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarChangePassword_op, args);
}

extern "C" uint32_t CLsarOpenPolicy(uint16_t *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *attributes,
                                    uint32_t access, LSAPR_HANDLE *policy) {
    void *args[] = {&server, &attributes, &access, &policy, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarOpenPolicy_op, args);
}

extern "C" uint32_t CLsarQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                                VOR_LSAPR_POLICY_INFORMATION **buffer) {
    void *args[] = {&policy, &info_class, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarQueryInformationPolicy_op, args);
}

extern "C" uint32_t CLsarSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                              VOR_LSAPR_POLICY_INFORMATION *buffer) {
    void *args[] = {&policy, &info_class, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetInformationPolicy_op, args);
}

extern "C" uint32_t CLsarClearAuditLog(LSAPR_HANDLE policy) {
    void *args[] = {&policy, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarClearAuditLog_op, args);
}

extern "C" uint32_t CLsarCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                                       LSAPR_HANDLE *account) {
    void *args[] = {&policy, &sid, &access, &account, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarCreateAccount_op, args);
}

extern "C" uint32_t CLsarEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context,
                                           LSAPR_ACCOUNT_ENUM_BUFFER *buffer, uint32_t preferred) {
    void *args[] = {&policy, &context, &buffer, &preferred, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarEnumerateAccounts_op, args);
}

extern "C" uint32_t CLsarCreateTrustedDomain(LSAPR_HANDLE policy, LSAPR_TRUST_INFORMATION *info,
                                             uint32_t access, LSAPR_HANDLE *trusted) {
    void *args[] = {&policy, &info, &access, &trusted, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarCreateTrustedDomain_op, args);
}

extern "C" uint32_t CLsarEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                                 LSAPR_TRUSTED_ENUM_BUFFER *buffer,
                                                 uint32_t preferred) {
    void *args[] = {&policy, &context, &buffer, &preferred, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarEnumerateTrustedDomains_op, args);
}

extern "C" uint32_t CLsarLookupNames(LSAPR_HANDLE policy, uint32_t count, MBSCHAR_STRING *names,
                                     LSAPR_REFERENCED_DOMAIN_LIST **domains,
                                     LSAPR_TRANSLATED_SIDS *sids, uint32_t level,
                                     uint32_t *mapped) {
    void *args[] = {&policy, &count, &names, &domains, &sids, &level, &mapped, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarLookupNames_op, args);
}

extern "C" uint32_t CLsarLookupSids(LSAPR_HANDLE policy, LSAPR_SID_ENUM_BUFFER *sids,
                                    LSAPR_REFERENCED_DOMAIN_LIST **domains,
                                    LSAPR_TRANSLATED_NAMES *names, uint32_t level,
                                    uint32_t *mapped) {
    void *args[] = {&policy, &sids, &domains, &names, &level, &mapped, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarLookupSids_op, args);
}

extern "C" uint32_t CLsarCreateSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                                      LSAPR_HANDLE *secret) {
    void *args[] = {&policy, &name, &access, &secret, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarCreateSecret_op, args);
}

extern "C" uint32_t CLsarOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                                     LSAPR_HANDLE *account) {
    void *args[] = {&policy, &sid, &access, &account, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarOpenAccount_op, args);
}

extern "C" uint32_t CLsarEnumeratePrivilegesAccount(LSAPR_HANDLE account,
                                                    LSAPR_PRIVILEGE_SET **privileges) {
    void *args[] = {&account, &privileges, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarEnumeratePrivilegesAccount_op, args);
}

extern "C" uint32_t CLsarAddPrivilegesToAccount(LSAPR_HANDLE account,
                                                LSAPR_PRIVILEGE_SET *privileges) {
    void *args[] = {&account, &privileges, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarAddPrivilegesToAccount_op, args);
}

extern "C" uint32_t CLsarRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                                     LSAPR_PRIVILEGE_SET *privileges) {
    void *args[] = {&account, &all, &privileges, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarRemovePrivilegesFromAccount_op, args);
}

extern "C" uint32_t CLsarGetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas) {
    void *args[] = {&account, &quotas, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarGetQuotasForAccount_op, args);
}

extern "C" uint32_t CLsarSetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas) {
    void *args[] = {&account, &quotas, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetQuotasForAccount_op, args);
}

extern "C" uint32_t CLsarGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access) {
    void *args[] = {&account, &access, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarGetSystemAccessAccount_op, args);
}

extern "C" uint32_t CLsarSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access) {
    void *args[] = {&account, &access, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetSystemAccessAccount_op, args);
}

extern "C" uint32_t CLsarOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                                           LSAPR_HANDLE *trusted) {
    void *args[] = {&policy, &sid, &access, &trusted, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarOpenTrustedDomain_op, args);
}

extern "C" uint32_t CLsarQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                                VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    void *args[] = {&trusted, &info_class, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarQueryInfoTrustedDomain_op, args);
}

extern "C" uint32_t CLsarSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                                     VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    void *args[] = {&trusted, &info_class, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetInformationTrustedDomain_op, args);
}

extern "C" uint32_t CLsarOpenSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                                    LSAPR_HANDLE *secret) {
    void *args[] = {&policy, &name, &access, &secret, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarOpenSecret_op, args);
}

extern "C" uint32_t CLsarSetSecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE *current,
                                   LSAPR_CR_CIPHER_VALUE *old) {
    void *args[] = {&secret, &current, &old, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetSecret_op, args);
}

extern "C" uint32_t CLsarQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                                     OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                                     OLD_LARGE_INTEGER *old_set) {
    void *args[] = {&secret, &current, &current_set, &old, &old_set, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarQuerySecret_op, args);
}

extern "C" uint32_t CLsarLookupPrivilegeValue(LSAPR_HANDLE policy, MBSCHAR_STRING *name,
                                              LUID *value) {
    void *args[] = {&policy, &name, &value, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarLookupPrivilegeValue_op, args);
}

extern "C" uint32_t CLsarLookupPrivilegeName(LSAPR_HANDLE policy, LUID *value,
                                             MBSCHAR_STRING **name) {
    void *args[] = {&policy, &value, &name, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarLookupPrivilegeName_op, args);
}

extern "C" uint32_t CLsarLookupPrivilegeDisplayName(LSAPR_HANDLE policy, MBSCHAR_STRING *name,
                                                    uint16_t client_language,
                                                    uint16_t system_language,
                                                    MBSCHAR_STRING **display_name,
                                                    uint16_t *language_returned) {
    void *args[] = {&policy,          &name,         &client_language,
                    &system_language, &display_name, &language_returned,
                    nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarLookupPrivilegeDisplayName_op, args);
}

extern "C" uint32_t CLsarDeleteObject(LSAPR_HANDLE *handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarDeleteObject_op, args);
}

extern "C" uint32_t CLsarEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, MBSCHAR_STRING *right,
                                                        LSAPR_ACCOUNT_ENUM_BUFFER *buffer) {
    void *args[] = {&policy, &right, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarEnumerateAccountsWithUserRight_op, args);
}

extern "C" uint32_t CLsarEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid,
                                                LSAPR_USER_RIGHT_SET *rights) {
    void *args[] = {&policy, &sid, &rights, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarEnumerateAccountRights_op, args);
}

extern "C" uint32_t CLsarAddAccountRights(LSAPR_HANDLE policy, PSID sid,
                                          LSAPR_USER_RIGHT_SET *rights) {
    void *args[] = {&policy, &sid, &rights, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarAddAccountRights_op, args);
}

extern "C" uint32_t CLsarRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                             LSAPR_USER_RIGHT_SET *rights) {
    void *args[] = {&policy, &sid, &all, &rights, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarRemoveAccountRights_op, args);
}

extern "C" uint32_t CLsarQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                                VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    void *args[] = {&policy, &sid, &info_class, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarQueryTrustedDomainInfo_op, args);
}

extern "C" uint32_t CLsarSetTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                              VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    void *args[] = {&policy, &sid, &info_class, &buffer, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarSetTrustedDomainInfo_op, args);
}

extern "C" uint32_t CLsarDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid) {
    void *args[] = {&policy, &sid, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarDeleteTrustedDomain_op, args);
}

extern "C" uint32_t CLsarStorePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                                          LSAPR_CR_CIPHER_VALUE *data) {
    void *args[] = {&policy, &key, &data, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarStorePrivateData_op, args);
}

extern "C" uint32_t CLsarRetrievePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                                             LSAPR_CR_CIPHER_VALUE **data) {
    void *args[] = {&policy, &key, &data, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarRetrievePrivateData_op, args);
}

extern "C" uint32_t CLsarOpenPolicy2(char *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *attributes,
                                     uint32_t access, LSAPR_HANDLE *policy) {
    void *args[] = {&server, &attributes, &access, &policy, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarOpenPolicy2_op, args);
}

extern "C" uint32_t CLsarGetUserName(char *server, MBSCHAR_STRING **user, MBSCHAR_STRING **domain) {
    void *args[] = {&server, &user, &domain, nullptr};
    return ndrstub::call(lsarpc::stubs(), lsarpc::LsarGetUserName_op, args);
}
