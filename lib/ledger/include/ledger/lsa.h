// The LSA operation set of the accounts library: the policy object and its information classes,
// the privilege accounts and their rights, trusted domains, secrets and private data, the
// privilege table and the translation of names and SIDs, with the frees of what they return.
//
// Policy, account, trusted-domain and secret handles come from the same table as the SAM
// handles and are closed, run down and guarded the same way (VorSamrCloseHandle,
// VorSamLsaPR_HANDLE_rundown, VorSamrQuery/SetSecurityObject): a stale or wrong-kind handle gives
// 0xC0000008, an operation its access does not allow 0xC0000022. Strings are counted multibyte
// strings of the server code set; 64-bit times hold UNIX seconds in their first word.
//
// Secret values: a caller with a session (an RPC manager) gives and gets values enciphered under
// the session key (SystemFunction004/005 form); a caller without one (tools, daemons, and
// LocalLsaQuerySecret/LocalLsaSetSecret always) gives and gets clear values.
#pragma once

#include <stdint.h>

#include "ledger/ledger.h"
#include "ledger/lsa_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Access rights ----------------------------------------------------------------------------

#define POLICY_VIEW_LOCAL_INFORMATION 0x0001u
#define POLICY_VIEW_AUDIT_INFORMATION 0x0002u
#define POLICY_GET_PRIVATE_INFORMATION 0x0004u
#define POLICY_TRUST_ADMIN 0x0008u
#define POLICY_CREATE_ACCOUNT 0x0010u
#define POLICY_CREATE_SECRET 0x0020u
#define POLICY_CREATE_PRIVILEGE 0x0040u
#define POLICY_SET_DEFAULT_QUOTA_LIMITS 0x0080u
#define POLICY_SET_AUDIT_REQUIREMENTS 0x0100u
#define POLICY_AUDIT_LOG_ADMIN 0x0200u
#define POLICY_SERVER_ADMIN 0x0400u
#define POLICY_LOOKUP_NAMES 0x0800u

#define ACCOUNT_VIEW 0x0001u
#define ACCOUNT_ADJUST_PRIVILEGES 0x0002u
#define ACCOUNT_ADJUST_QUOTAS 0x0004u
#define ACCOUNT_ADJUST_SYSTEM_ACCESS 0x0008u

#define TRUSTED_QUERY_DOMAIN_NAME 0x0001u
#define TRUSTED_QUERY_CONTROLLERS 0x0002u
#define TRUSTED_SET_CONTROLLERS 0x0004u
#define TRUSTED_QUERY_POSIX 0x0008u
#define TRUSTED_SET_POSIX 0x0010u

#define SECRET_SET_VALUE 0x0001u
#define SECRET_QUERY_VALUE 0x0002u

// System access of an account (the logon rights).
#define POLICY_MODE_INTERACTIVE 0x0001u
#define POLICY_MODE_NETWORK 0x0002u
#define POLICY_MODE_BATCH 0x0004u
#define POLICY_MODE_SERVICE 0x0010u
#define POLICY_MODE_ALL 0x0017u

// ---- Policy -----------------------------------------------------------------------------------

// server: one wide character as the client sent it (not read).
NTSTATUS VorSamrOpenPolicy(const uint16_t *server, uint32_t access, LSAPR_HANDLE *policy);
NTSTATUS VorSamrOpenPolicy2(const char *server, uint32_t access, LSAPR_HANDLE *policy);
NTSTATUS VorSamrQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                       VOR_LSAPR_POLICY_INFORMATION **buffer);
NTSTATUS VorSamrSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                     const VOR_LSAPR_POLICY_INFORMATION *buffer);

// ---- Privileges -------------------------------------------------------------------------------

// The privilege table from the context's row on, in one batch; 0x8000001A past its end.
NTSTATUS VorSamrEnumeratePrivileges(LSAPR_HANDLE policy, uint32_t *context,
                                    LSAPR_PRIVILEGE_ENUM_BUFFER *buffer);
NTSTATUS VorSamrLookupPrivilegeValue(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, LUID *value);
NTSTATUS VorSamrLookupPrivilegeName(LSAPR_HANDLE policy, const LUID *value, MBSCHAR_STRING **name);
NTSTATUS VorSamrLookupPrivilegeDisplayName(LSAPR_HANDLE policy, const MBSCHAR_STRING *name,
                                           int16_t client_language, int16_t system_language,
                                           MBSCHAR_STRING **display_name,
                                           uint16_t *language_returned);

// ---- Accounts ---------------------------------------------------------------------------------

NTSTATUS VorSamrCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                              LSAPR_HANDLE *account);
NTSTATUS VorSamrOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
NTSTATUS VorSamrEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context,
                                  LSAPR_ACCOUNT_ENUM_BUFFER *buffer, uint32_t preferred);
NTSTATUS VorSamrEnumeratePrivilegesAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **privileges);
NTSTATUS VorSamrAddPrivilegesToAccount(LSAPR_HANDLE account, const LSAPR_PRIVILEGE_SET *privileges);
// all nonzero: every privilege goes and privileges may be null.
NTSTATUS VorSamrRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                            const LSAPR_PRIVILEGE_SET *privileges);
NTSTATUS VorSamrGetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *quotas);
NTSTATUS VorSamrSetQuotasForAccount(LSAPR_HANDLE account, const QUOTA_LIMITS *quotas);
NTSTATUS VorSamrGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access);
NTSTATUS VorSamrSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access);

// Rights: privilege names and the four logon rights, by account SID on the policy handle.
NTSTATUS VorSamrEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, const MBSCHAR_STRING *right,
                                               LSAPR_ACCOUNT_ENUM_BUFFER *buffer);
NTSTATUS VorSamrEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, LSAPR_USER_RIGHT_SET *rights);
NTSTATUS VorSamrAddAccountRights(LSAPR_HANDLE policy, PSID sid, const LSAPR_USER_RIGHT_SET *rights);
NTSTATUS VorSamrRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                    const LSAPR_USER_RIGHT_SET *rights);

// ---- Trusted domains --------------------------------------------------------------------------

NTSTATUS VorSamrCreateTrustedDomain(LSAPR_HANDLE policy, const LSAPR_TRUST_INFORMATION *info,
                                    uint32_t access, LSAPR_HANDLE *trusted);
NTSTATUS VorSamrOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                                  LSAPR_HANDLE *trusted);
// In name order from the context; preferred 0xFFFFFFFF gives all at once. 0x105 while more
// follow, 0x8000001A when the context is past the end.
NTSTATUS VorSamrEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                        LSAPR_TRUSTED_ENUM_BUFFER *buffer, uint32_t preferred);
NTSTATUS VorSamrQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                       VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
NTSTATUS VorSamrSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                            const VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
NTSTATUS VorSamrQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                       VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
NTSTATUS VorSamrSetTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                     const VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
NTSTATUS VorSamrDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid);

// ---- Secrets and private data -----------------------------------------------------------------

NTSTATUS VorSamrCreateSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                             LSAPR_HANDLE *secret);
NTSTATUS VorSamrOpenSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                           LSAPR_HANDLE *secret);
// A null value clears it.
NTSTATUS VorSamrSetSecret(LSAPR_HANDLE secret, const LSAPR_CR_CIPHER_VALUE *current,
                          const LSAPR_CR_CIPHER_VALUE *old);
// Each pointer may be null when that part is not wanted; each value is one block.
NTSTATUS VorSamrQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                            OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                            OLD_LARGE_INTEGER *old_set);
// In-process forms: clear values whoever the caller is; each value is one block (lmfree).
NTSTATUS LocalLsaQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                             OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                             OLD_LARGE_INTEGER *old_set);
NTSTATUS LocalLsaSetSecret(LSAPR_HANDLE secret, const LSAPR_CR_CIPHER_VALUE *current,
                           const LSAPR_CR_CIPHER_VALUE *old);
// The secret of the key name: a null value deletes it, a value sets both current and old.
NTSTATUS VorSamrStorePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                 const LSAPR_CR_CIPHER_VALUE *data);
NTSTATUS VorSamrRetrievePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                    LSAPR_CR_CIPHER_VALUE **data);

// ---- Any LSA object ---------------------------------------------------------------------------

// Deletes the object of an account, trusted-domain or secret handle and nulls the slot; a policy
// handle gives 0xC000000D.
NTSTATUS VorSamrDeleteObject(LSAPR_HANDLE *handle);

// ---- Translation ------------------------------------------------------------------------------

NTSTATUS VorSamrLookupNames(LSAPR_HANDLE policy, uint32_t count, const MBSCHAR_STRING *names,
                            LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                            uint32_t level, uint32_t *mapped);
NTSTATUS VorSamrLookupSids(LSAPR_HANDLE policy, const LSAPR_SID_ENUM_BUFFER *sids,
                           LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                           uint32_t level, uint32_t *mapped);

// ---- Frees ------------------------------------------------------------------------------------

void LsaIFree_VOR_LSAPR_POLICY_INFORMATION(uint32_t info_class,
                                           VOR_LSAPR_POLICY_INFORMATION *buffer);
void LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(uint32_t info_class,
                                            VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);
// Wipes the value before it frees it.
void LsaIFree_LSAPR_CR_CIPHER_VALUE(LSAPR_CR_CIPHER_VALUE *value);
void LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(LSAPR_TRUSTED_ENUM_BUFFER *buffer);
void LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(LSAPR_ACCOUNT_ENUM_BUFFER *buffer);

#ifdef __cplusplus
}
#endif
