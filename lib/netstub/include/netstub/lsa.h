// The LSA client: policy, account, privilege, secret and trusted-domain calls and name and SID
// lookups against the lsarpc interface of any server. Callers pass and receive server-code-set
// counted strings and UNIX seconds; the calls convert to and from the UTF-16 wire form. Every
// call returns an NT status; a raised RPC status comes back through I_RpcMapWin32Status. Results
// are lmcalloc blocks freed with LsaFreeMemory. Secret values leave the process only encrypted
// with the session key of the SMB connection that carries the pipe.
#pragma once

#include <stdint.h>

#include "core/crypto.h"
#include "core/nttime.h"
#include "ledger/lsa_info.h"
#include "rpcifs/lsarpc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adjusts a privilege value between this system's numbering and a peer's; the numberings agree,
// so the value is left as it is.
void FixUpPrivilege(LUID *luid);

typedef lsarpc::LSAPR_OBJECT_ATTRIBUTES LSA_OBJECT_ATTRIBUTES;

// ---- Policy, handles, privileges --------------------------------------------------------------

// Operation 44, falling back to operation 6 on 0xC0020012 or 0xC002002E.
NTSTATUS LsaOpenPolicy(const char *server, LSA_OBJECT_ATTRIBUTES *attributes, uint32_t access,
                       LSAPR_HANDLE *policy);
NTSTATUS LsaClose(LSAPR_HANDLE *handle);
// Operation 34, falling back to operation 1; a success consumes the handle.
NTSTATUS LsaDelete(LSAPR_HANDLE handle);
NTSTATUS LsaFreeMemory(void *buffer);
NTSTATUS LsaQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                   VOR_LSAPR_POLICY_INFORMATION **buffer);
NTSTATUS LsaSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                 VOR_LSAPR_POLICY_INFORMATION *buffer);
NTSTATUS LsaLookupPrivilegeValue(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, LUID *value);
NTSTATUS LsaLookupPrivilegeName(LSAPR_HANDLE policy, const LUID *value, MBSCHAR_STRING **name);

// ---- Lookups ----------------------------------------------------------------------------------

// At level 1 the caller's result pointers are cleared first; at other levels the caller's array
// is sent as the in part. A call frees only arrays its stub returned; the caller's own array is
// never freed. More than 20480 names: 0xC00000CD without a call.
NTSTATUS LsaICLookupNames(LSAPR_HANDLE policy, uint32_t count, const MBSCHAR_STRING *names,
                          LSAPR_REFERENCED_DOMAIN_LIST **domains, LSA_TRANSLATED_SID **sids,
                          uint32_t level, uint32_t *mapped);
// No SIDs: 0xC000000D; more than 20480: 0xC000017E.
NTSTATUS LsaICLookupSids(LSAPR_HANDLE policy, uint32_t count, PSID *sids,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAME **names,
                         uint32_t level, uint32_t *mapped);

// ---- Trusted domains --------------------------------------------------------------------------

NTSTATUS LsaEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                    LSAPR_TRUST_INFORMATION **domains, uint32_t preferred,
                                    uint32_t *count);
NTSTATUS LsaCreateTrustedDomain(LSAPR_HANDLE policy, const LSAPR_TRUST_INFORMATION *info,
                                uint32_t access, LSAPR_HANDLE *trusted);
NTSTATUS LsaOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                              LSAPR_HANDLE *trusted);
NTSTATUS LsaQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                   VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer);
NTSTATUS LsaSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                        const VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer);

// ---- Secrets ----------------------------------------------------------------------------------

NTSTATUS LsaCreateSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                         LSAPR_HANDLE *secret);
NTSTATUS LsaOpenSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                       LSAPR_HANDLE *secret);
// Either value may be null (not set).
NTSTATUS LsaSetSecret(LSAPR_HANDLE secret, const MBSCHAR_STRING *current,
                      const MBSCHAR_STRING *old);
// Each out may be null. A value comes back as one block: the counted string and its text; the
// set times as UNIX seconds.
NTSTATUS LsaQuerySecret(LSAPR_HANDLE secret, MBSCHAR_STRING **current, int32_t *current_set,
                        MBSCHAR_STRING **old, int32_t *old_set);

// ---- Accounts ---------------------------------------------------------------------------------

NTSTATUS LsaOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
NTSTATUS LsaCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account);
NTSTATUS LsaEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context, PSID **sids,
                              uint32_t preferred, uint32_t *count);
NTSTATUS LsaEnumeratePrivilegesOfAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **privileges);
NTSTATUS LsaAddPrivilegesToAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET *privileges);
NTSTATUS LsaRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                        LSAPR_PRIVILEGE_SET *privileges);
NTSTATUS LsaGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access);
NTSTATUS LsaSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access);
// Operation 45, bound by server name; the domain is asked for only when its out is given.
NTSTATUS LsaGetUserName(const char *server, MBSCHAR_STRING **user, MBSCHAR_STRING **domain);

// ---- Rights, trusted-domain information and private data by name ------------------------------
// Each calls its newer operation (35-43) and, on 0xC0020012 or 0xC002002E, carries out the
// request with the older operations.

NTSTATUS LsaEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, const MBSCHAR_STRING *right,
                                           PSID **sids, uint32_t *count);
NTSTATUS LsaEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid, MBSCHAR_STRING **rights,
                                   uint32_t *count);
NTSTATUS LsaAddAccountRights(LSAPR_HANDLE policy, PSID sid, const MBSCHAR_STRING *rights,
                             uint32_t count);
NTSTATUS LsaRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                const MBSCHAR_STRING *rights, uint32_t count);
NTSTATUS LsaQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                   void **buffer);
NTSTATUS LsaSetTrustedDomainInformation(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                        const void *buffer);
NTSTATUS LsaDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid);
NTSTATUS LsaStorePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                             const MBSCHAR_STRING *value);
NTSTATUS LsaRetrievePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                MBSCHAR_STRING **value);

// The trusted-domain password record of class 4 as the by-name calls hand it out: both strings
// and, in the same block, their texts.
typedef struct _TRUSTED_DOMAIN_PASSWORD_RECORD {
    MBSCHAR_STRING Password;
    MBSCHAR_STRING OldPassword;
} TRUSTED_DOMAIN_PASSWORD_RECORD;

// A logon right and its system-access bit.
typedef struct _LSAP_DB_RIGHT_AND_ACCESS {
    MBSCHAR_STRING UserRight;
    uint32_t SystemAccess;
} LSAP_DB_RIGHT_AND_ACCESS;
extern const LSAP_DB_RIGHT_AND_ACCESS LsapDbRightAndAccess[4];

// Right names to a privilege set (null when none) and a system-access word; 0xC0000060 for a
// name that is neither a privilege nor a logon right.
NTSTATUS LsapApiConvertRightsToPrivileges(LSAPR_HANDLE policy, const MBSCHAR_STRING *rights,
                                          uint32_t count, LSAPR_PRIVILEGE_SET **privileges,
                                          uint32_t *access);
// Privileges (names looked up) then logon rights (table order) as one rights block.
NTSTATUS LsapApiConvertPrivilegesToRights(LSAPR_HANDLE policy,
                                          const LSAPR_PRIVILEGE_SET *privileges, uint32_t access,
                                          MBSCHAR_STRING **rights, uint32_t *count);

// ---- Secret encryption ------------------------------------------------------------------------

// The 16 bytes of the user session key of the SMB connection under handle's binding;
// 0xC0000001 when the binding has none (a local or non-SMB binding).
NTSTATUS _RtlGetUserSessionKeyClient(LSAPR_HANDLE handle, unsigned char key[16]);
// The 16-byte user session key of the SMB connection under handle's binding, in a block
// {Length, MaximumLength, Buffer -> the bytes after it}; 0xC0000001 without one. The block is
// handed out (and freed by the caller) also on failure.
NTSTATUS LsapCrClientGetSessionKey(LSAPR_HANDLE handle, LSAPR_CR_CIPHER_VALUE **key);
// DES-ECB of an 8-byte header {clear length, version 1} and the clear bytes under the key; a
// null clear value gives a null cipher value.
NTSTATUS LsapCrEncryptValue(const LSAPR_CR_CIPHER_VALUE *clear, const LSAPR_CR_CIPHER_VALUE *key,
                            LSAPR_CR_CIPHER_VALUE **cipher);
// The inverse; a version other than 1 gives 0xC0000058, an empty or wrong key 0xC00000F0.
NTSTATUS LsapCrDecryptValue(const LSAPR_CR_CIPHER_VALUE *cipher, const LSAPR_CR_CIPHER_VALUE *key,
                            LSAPR_CR_CIPHER_VALUE **clear);
void LsapCrFreeMemoryValue(void *value);
// A mapped RPC status kept when negative, anything else 0xC0000001.
NTSTATUS LsapApiReturnResult(NTSTATUS status);

#ifdef __cplusplus
}
#endif
