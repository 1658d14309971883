// The lsarpc client stubs: one per operation, with the parameter list of the operation. A stub
// returns the server's status and raises every binding, transport and marshalling failure as an
// RPC status (returned as the result when the calling task has no guarded block). Operations 44
// and 45 bind by server name (server-code-set text) through PLSAPR_SERVER_NAME_bind; operation 6
// through the same routine on its server name given as a whole NUL-terminated UTF-16 text, of
// which only the first character travels; operation 5 through IgnoreThisHandle; the others
// through their first context handle.
#pragma once

#include <stdint.h>

#include "ledger/lsa_info.h"
#include "rpc/rpc.h"
#include "rpcifs/lsarpc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of lsarpc.
extern const RpcInterfaceRecord *const Clsarpc_ClientIfHandle;
// The implicit binding of lsarpc; nothing in the library sets it.
extern RPC_BINDING_HANDLE IgnoreThisHandle;

// The binding for a server name ("\\\\server", or null for this machine) on \pipe\lsarpc; null
// when none can be made, which the stub raises as 1702.
RPC_BINDING_HANDLE PLSAPR_SERVER_NAME_bind(const char *server);
void PLSAPR_SERVER_NAME_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CLsarClose(LSAPR_HANDLE *handle);
uint32_t CLsarDelete(LSAPR_HANDLE handle);
uint32_t CLsarEnumeratePrivileges(LSAPR_HANDLE policy, uint32_t *context,
                                  LSAPR_PRIVILEGE_ENUM_BUFFER *buffer, uint32_t preferred);
uint32_t CLsarQuerySecurityObject(LSAPR_HANDLE handle, uint32_t info,
                                  SAMPR_SR_SECURITY_DESCRIPTOR **sd);
uint32_t CLsarSetSecurityObject(LSAPR_HANDLE handle, uint32_t info,
                                SAMPR_SR_SECURITY_DESCRIPTOR *sd);
uint32_t CLsarChangePassword(MBSCHAR_STRING *server, MBSCHAR_STRING *domain,
                             MBSCHAR_STRING *account, MBSCHAR_STRING *old_password,
                             MBSCHAR_STRING *new_password);
uint32_t CLsarOpenPolicy(uint16_t *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *attributes,
                         uint32_t access, LSAPR_HANDLE *policy);
uint32_t CLsarQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                     VOR_LSAPR_POLICY_INFORMATION **buffer);
uint32_t CLsarSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                   VOR_LSAPR_POLICY_INFORMATION *buffer);
uint32_t CLsarClearAuditLog(LSAPR_HANDLE policy);
uint32_t CLsarCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
uint32_t CLsarEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context,
                                LSAPR_ACCOUNT_ENUM_BUFFER *buffer, uint32_t preferred);
uint32_t CLsarCreateTrustedDomain(LSAPR_HANDLE policy, LSAPR_TRUST_INFORMATION *info,
                                  uint32_t access, LSAPR_HANDLE *trusted);
uint32_t CLsarEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                      LSAPR_TRUSTED_ENUM_BUFFER *buffer, uint32_t preferred);
uint32_t CLsarLookupNames(LSAPR_HANDLE policy, uint32_t count, MBSCHAR_STRING *names,
                          LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                          uint32_t level, uint32_t *mapped);
uint32_t CLsarLookupSids(LSAPR_HANDLE policy, LSAPR_SID_ENUM_BUFFER *sids,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                         uint32_t level, uint32_t *mapped);
uint32_t CLsarCreateSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                           LSAPR_HANDLE *secret);
uint32_t CLsarOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
uint32_t CLsarEnumeratePrivilegesAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **privileges);
uint32_t CLsarAddPrivilegesToAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET *privileges);
uint32_t CLsarRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                          LSAPR_PRIVILEGE_SET *privileges);
uint32_t CLsarGetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas);
uint32_t CLsarSetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas);
uint32_t CLsarGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access);
uint32_t CLsarSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access);
uint32_t CLsarOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                                LSAPR_HANDLE *trusted);
uint32_t CLsarQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                     VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
uint32_t CLsarSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                          VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
uint32_t CLsarOpenSecret(LSAPR_HANDLE policy, MBSCHAR_STRING *name, uint32_t access,
                         LSAPR_HANDLE *secret);
uint32_t CLsarSetSecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE *current,
                        LSAPR_CR_CIPHER_VALUE *old);
uint32_t CLsarQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                          OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                          OLD_LARGE_INTEGER *old_set);
uint32_t CLsarLookupPrivilegeValue(LSAPR_HANDLE policy, MBSCHAR_STRING *name, LUID *value);
uint32_t CLsarLookupPrivilegeName(LSAPR_HANDLE policy, LUID *value, MBSCHAR_STRING **name);
uint32_t CLsarLookupPrivilegeDisplayName(LSAPR_HANDLE policy, MBSCHAR_STRING *name,
                                         uint16_t client_language, uint16_t system_language,
                                         MBSCHAR_STRING **display_name,
                                         uint16_t *language_returned);
uint32_t CLsarDeleteObject(LSAPR_HANDLE *handle);
uint32_t CLsarEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, MBSCHAR_STRING *right,
                                             LSAPR_ACCOUNT_ENUM_BUFFER *buffer);
uint32_t CLsarEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights);
uint32_t CLsarAddAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights);
uint32_t CLsarRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                  LSAPR_USER_RIGHT_SET *rights);
uint32_t CLsarQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                     VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
uint32_t CLsarSetTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                   VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
uint32_t CLsarDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid);
uint32_t CLsarStorePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                               LSAPR_CR_CIPHER_VALUE *data);
uint32_t CLsarRetrievePrivateData(LSAPR_HANDLE policy, MBSCHAR_STRING *key,
                                  LSAPR_CR_CIPHER_VALUE **data);
uint32_t CLsarOpenPolicy2(char *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *attributes,
                          uint32_t access, LSAPR_HANDLE *policy);
uint32_t CLsarGetUserName(char *server, MBSCHAR_STRING **user, MBSCHAR_STRING **domain);

#ifdef __cplusplus
}
#endif
