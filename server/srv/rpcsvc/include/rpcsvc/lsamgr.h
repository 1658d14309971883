// The lsarpc managers: one routine per operation of the LSA interface, named after it, taking
// the operation's parameters in wire form (counted UTF-16 strings, NT times) as the stubs hand
// them. Each converts what it passes to the accounts library to the library's local form, calls
// the library and converts the results back; four answer by themselves. Every manager returns an
// NT status. LsarSetInformationPolicy is also called in-process with a block of the caller's,
// which it converts in place.
#pragma once

#include <stdint.h>

#include "ledger/lsa.h"
#include "rpcifs/lsarpc.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t LsarClose(LSAPR_HANDLE *handle);
uint32_t LsarDelete(LSAPR_HANDLE handle);
uint32_t LsarEnumeratePrivileges(LSAPR_HANDLE policy, uint32_t *context,
                                 LSAPR_PRIVILEGE_ENUM_BUFFER *buffer, uint32_t preferred);
uint32_t LsarQuerySecurityObject(LSAPR_HANDLE handle, uint32_t info,
                                 SAMPR_SR_SECURITY_DESCRIPTOR **sd);
uint32_t LsarSetSecurityObject(LSAPR_HANDLE handle, uint32_t info,
                               SAMPR_SR_SECURITY_DESCRIPTOR *sd);
uint32_t LsarChangePassword(MBSCHAR_STRING *server, MBSCHAR_STRING *domain, MBSCHAR_STRING *account,
                            MBSCHAR_STRING *old_password, MBSCHAR_STRING *new_password);
uint32_t LsarOpenPolicy(uint16_t *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *attributes,
                        uint32_t access, LSAPR_HANDLE *policy);
uint32_t LsarQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                    VOR_LSAPR_POLICY_INFORMATION **buffer);
uint32_t LsarSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                  VOR_LSAPR_POLICY_INFORMATION *buffer);
uint32_t LsarClearAuditLog(LSAPR_HANDLE policy);
uint32_t LsarCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
uint32_t LsarEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context,
                               LSAPR_ACCOUNT_ENUM_BUFFER *buffer, uint32_t preferred);
uint32_t LsarCreateTrustedDomain(LSAPR_HANDLE policy, LSAPR_TRUST_INFORMATION *info,
                                 uint32_t access, LSAPR_HANDLE *trusted);
uint32_t LsarEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                     LSAPR_TRUSTED_ENUM_BUFFER *buffer, uint32_t preferred);
uint32_t LsarLookupNames(LSAPR_HANDLE policy, uint32_t count, MBSCHAR_STRING *names,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                         uint32_t level, uint32_t *mapped);
uint32_t LsarLookupSids(LSAPR_HANDLE policy, LSAPR_SID_ENUM_BUFFER *sids,
                        LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                        uint32_t level, uint32_t *mapped);
uint32_t LsarCreateSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                          LSAPR_HANDLE *secret);
uint32_t LsarOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
uint32_t LsarEnumeratePrivilegesAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **privileges);
uint32_t LsarAddPrivilegesToAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET *privileges);
uint32_t LsarRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                         LSAPR_PRIVILEGE_SET *privileges);
uint32_t LsarGetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas);
uint32_t LsarSetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas);
uint32_t LsarGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access);
uint32_t LsarSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access);
uint32_t LsarOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                               LSAPR_HANDLE *trusted);
uint32_t LsarQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                    VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
uint32_t LsarSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                         VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
uint32_t LsarOpenSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                        LSAPR_HANDLE *secret);
uint32_t LsarSetSecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE *current,
                       LSAPR_CR_CIPHER_VALUE *old);
uint32_t LsarQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                         OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                         OLD_LARGE_INTEGER *old_set);
uint32_t LsarLookupPrivilegeValue(LSAPR_HANDLE policy, MBSCHAR_STRING *name, LUID *value);
uint32_t LsarLookupPrivilegeName(LSAPR_HANDLE policy, LUID *value, MBSCHAR_STRING **name);
uint32_t LsarLookupPrivilegeDisplayName(LSAPR_HANDLE policy, MBSCHAR_STRING *name,
                                        uint16_t client_language, uint16_t system_language,
                                        MBSCHAR_STRING **display_name, uint16_t *language_returned);
uint32_t LsarDeleteObject(LSAPR_HANDLE *handle);
uint32_t LsarEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, MBSCHAR_STRING *right,
                                            LSAPR_ACCOUNT_ENUM_BUFFER *buffer);
uint32_t LsarEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights);
uint32_t LsarAddAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights);
uint32_t LsarRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                 LSAPR_USER_RIGHT_SET *rights);
uint32_t LsarQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                    VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
uint32_t LsarSetTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                  VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
uint32_t LsarDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid);
uint32_t LsarStorePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                              LSAPR_CR_CIPHER_VALUE *data);
uint32_t LsarRetrievePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                                 LSAPR_CR_CIPHER_VALUE **data);
uint32_t LsarOpenPolicy2(char *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *attributes, uint32_t access,
                         LSAPR_HANDLE *policy);
uint32_t LsarGetUserName(char *server, MBSCHAR_STRING **user, MBSCHAR_STRING **domain);

// The LSAPR_HANDLE rundown: the library releases the handle whose client has gone.
void LSAPR_HANDLE_rundown(void *handle);

#ifdef __cplusplus
}
#endif
