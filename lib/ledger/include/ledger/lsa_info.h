// Local forms of the LSA records: what the LSA operations of the accounts library hand out and
// take in, laid out field by field as the lsarpc records are, with counted strings in the server
// code set and 64-bit times as UNIX seconds in the first word. They are native structs: the RPC
// stubs build their format strings from offsetof and sizeof. Every string, SID and array a result
// points to is a separate lmmalloc block (a cipher value and its bytes are one block), freed node
// by node by the LsaIFree_* calls.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstring.h"
#include "core/nttime.h"
#include "ledger/sam_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *LSAPR_HANDLE;

// ---- Policy information classes -------------------------------------------------------------

#define PolicyAuditLogInformation 1
#define PolicyAuditEventsInformation 2
#define PolicyPrimaryDomainInformation 3
#define PolicyPdAccountInformation 4
#define PolicyAccountDomainInformation 5
#define PolicyLsaServerRoleInformation 6
#define PolicyReplicaSourceInformation 7
#define PolicyDefaultQuotaInformation 8
#define PolicyModificationInformation 9
#define PolicyAuditFullSetInformation 10
#define PolicyAuditFullQueryInformation 11

// Audit event categories and option bits.
#define POLICY_AUDIT_EVENT_TYPE_COUNT 7
#define POLICY_AUDIT_EVENT_SUCCESS 0x1u
#define POLICY_AUDIT_EVENT_FAILURE 0x2u
#define POLICY_AUDIT_EVENT_NONE 0x4u

// LSA server roles.
#define PolicyServerRoleBackup 2
#define PolicyServerRolePrimary 3

typedef struct _QUOTA_LIMITS {
    uint32_t PagedPoolLimit;
    uint32_t NonPagedPoolLimit;
    uint32_t MinimumWorkingSetSize;
    uint32_t MaximumWorkingSetSize;
    uint32_t PagefileLimit;
    OLD_LARGE_INTEGER TimeLimit; // seconds
} QUOTA_LIMITS;

typedef struct _POLICY_AUDIT_LOG_INFO {
    uint32_t AuditLogPercentFull;
    uint32_t MaximumLogSize;
    OLD_LARGE_INTEGER AuditRetentionPeriod;
    uint8_t AuditLogFullShutdownInProgress;
    OLD_LARGE_INTEGER TimeToShutdown;
    uint32_t NextAuditRecordId;
} POLICY_AUDIT_LOG_INFO;

typedef struct _LSAPR_POLICY_AUDIT_EVENTS_INFO {
    uint8_t AuditingMode;
    uint32_t *EventAuditingOptions; // MaximumAuditEventCount words
    uint32_t MaximumAuditEventCount;
} LSAPR_POLICY_AUDIT_EVENTS_INFO;

// Classes 3 and 5 share the layout: a name and a SID (null when there is none).
typedef struct _LSAPR_POLICY_PRIMARY_DOM_INFO {
    MBSCHAR_STRING Name;
    PSID Sid;
} LSAPR_POLICY_PRIMARY_DOM_INFO;

typedef struct _LSAPR_POLICY_ACCOUNT_DOM_INFO {
    MBSCHAR_STRING DomainName;
    PSID DomainSid;
} LSAPR_POLICY_ACCOUNT_DOM_INFO;

typedef struct _LSAPR_POLICY_PD_ACCOUNT_INFO {
    MBSCHAR_STRING Name;
} LSAPR_POLICY_PD_ACCOUNT_INFO;

typedef struct _POLICY_LSA_SERVER_ROLE_INFO {
    uint16_t LsaServerRole;
} POLICY_LSA_SERVER_ROLE_INFO;

typedef struct _LSAPR_POLICY_REPLICA_SRCE_INFO {
    MBSCHAR_STRING ReplicaSource;
    MBSCHAR_STRING ReplicaAccountName;
} LSAPR_POLICY_REPLICA_SRCE_INFO;

typedef struct _POLICY_DEFAULT_QUOTA_INFO {
    QUOTA_LIMITS QuotaLimits;
} POLICY_DEFAULT_QUOTA_INFO;

typedef struct _POLICY_MODIFICATION_INFO {
    LARGE_INTEGER ModifiedId;
    OLD_LARGE_INTEGER DatabaseCreationTime;
} POLICY_MODIFICATION_INFO;

typedef struct _POLICY_AUDIT_FULL_SET_INFO {
    uint8_t ShutDownOnFull;
} POLICY_AUDIT_FULL_SET_INFO;

typedef struct _POLICY_AUDIT_FULL_QUERY_INFO {
    uint8_t ShutDownOnFull;
    uint8_t LogIsFull;
} POLICY_AUDIT_FULL_QUERY_INFO;

typedef union _VOR_LSAPR_POLICY_INFORMATION {
    POLICY_AUDIT_LOG_INFO PolicyAuditLogInfo;               // 1
    LSAPR_POLICY_AUDIT_EVENTS_INFO PolicyAuditEventsInfo;   // 2
    LSAPR_POLICY_PRIMARY_DOM_INFO PolicyPrimaryDomainInfo;  // 3
    LSAPR_POLICY_PD_ACCOUNT_INFO PolicyPdAccountInfo;       // 4
    LSAPR_POLICY_ACCOUNT_DOM_INFO PolicyAccountDomainInfo;  // 5
    POLICY_LSA_SERVER_ROLE_INFO PolicyServerRoleInfo;       // 6
    LSAPR_POLICY_REPLICA_SRCE_INFO PolicyReplicaSourceInfo; // 7
    POLICY_DEFAULT_QUOTA_INFO PolicyDefaultQuotaInfo;       // 8
    POLICY_MODIFICATION_INFO PolicyModificationInfo;        // 9
    POLICY_AUDIT_FULL_SET_INFO PolicyAuditFullSetInfo;      // 10
    POLICY_AUDIT_FULL_QUERY_INFO PolicyAuditFullQueryInfo;  // 11
} VOR_LSAPR_POLICY_INFORMATION;

// ---- Trusted-domain information classes -----------------------------------------------------

#define TrustedDomainNameInformation 1
#define TrustedControllersInformation 2
#define TrustedPosixOffsetInformation 3
#define TrustedPasswordInformation 4

// A secret value: Length bytes of MaximumLength at Buffer.
typedef struct _LSAPR_CR_CIPHER_VALUE {
    uint32_t Length;
    uint32_t MaximumLength;
    uint8_t *Buffer;
} LSAPR_CR_CIPHER_VALUE;

typedef struct _LSAPR_TRUSTED_DOMAIN_NAME_INFO {
    MBSCHAR_STRING Name;
} LSAPR_TRUSTED_DOMAIN_NAME_INFO;

typedef struct _LSAPR_TRUSTED_CONTROLLERS_INFO {
    uint32_t Entries;
    MBSCHAR_STRING *Names;
} LSAPR_TRUSTED_CONTROLLERS_INFO;

typedef struct _TRUSTED_POSIX_OFFSET_INFO {
    uint32_t Offset;
} TRUSTED_POSIX_OFFSET_INFO;

// Each value record and its bytes are one block.
typedef struct _LSAPR_TRUSTED_PASSWORD_INFO {
    LSAPR_CR_CIPHER_VALUE *Password;
    LSAPR_CR_CIPHER_VALUE *OldPassword;
} LSAPR_TRUSTED_PASSWORD_INFO;

typedef union _VOR_LSAPR_TRUSTED_DOMAIN_INFO {
    LSAPR_TRUSTED_DOMAIN_NAME_INFO TrustedDomainNameInfo;  // 1
    LSAPR_TRUSTED_CONTROLLERS_INFO TrustedControllersInfo; // 2
    TRUSTED_POSIX_OFFSET_INFO TrustedPosixOffsetInfo;      // 3
    LSAPR_TRUSTED_PASSWORD_INFO TrustedPasswordInfo;       // 4
} VOR_LSAPR_TRUSTED_DOMAIN_INFO;

// ---- Enumerations, privileges and rights ------------------------------------------------------

typedef struct _LSAPR_TRUST_INFORMATION {
    MBSCHAR_STRING Name;
    PSID Sid;
} LSAPR_TRUST_INFORMATION;

typedef struct _LSAPR_TRUSTED_ENUM_BUFFER {
    uint32_t EntriesRead;
    LSAPR_TRUST_INFORMATION *Information;
} LSAPR_TRUSTED_ENUM_BUFFER;

typedef struct _LSAPR_ACCOUNT_INFORMATION {
    PSID Sid;
} LSAPR_ACCOUNT_INFORMATION;

typedef struct _LSAPR_ACCOUNT_ENUM_BUFFER {
    uint32_t EntriesRead;
    LSAPR_ACCOUNT_INFORMATION *Information;
} LSAPR_ACCOUNT_ENUM_BUFFER;

typedef struct _LSAPR_POLICY_PRIVILEGE_DEF {
    MBSCHAR_STRING Name;
    LUID LocalValue;
} LSAPR_POLICY_PRIVILEGE_DEF;

typedef struct _LSAPR_PRIVILEGE_ENUM_BUFFER {
    uint32_t Entries;
    LSAPR_POLICY_PRIVILEGE_DEF *Privileges;
} LSAPR_PRIVILEGE_ENUM_BUFFER;

// PrivilegeCount entries follow in the same block.
typedef struct _LSAPR_PRIVILEGE_SET {
    uint32_t PrivilegeCount;
    uint32_t Control;
    LUID_AND_ATTRIBUTES Privilege[1];
} LSAPR_PRIVILEGE_SET;

// Bytes of a privilege set of n entries.
#define LSAPR_PRIVILEGE_SET_SIZE(n) (8u + 12u * (uint32_t)(n))

typedef struct _LSAPR_USER_RIGHT_SET {
    uint32_t Entries;
    MBSCHAR_STRING *UserRights;
} LSAPR_USER_RIGHT_SET;

// ---- Translation -------------------------------------------------------------------------

#define SidTypeDomain 3
#define SidTypeWellKnownGroup 5
#define SidTypeDeletedAccount 6
#define SidTypeInvalid 7

typedef struct _LSAPR_REFERENCED_DOMAIN_LIST {
    uint32_t Entries;
    LSAPR_TRUST_INFORMATION *Domains;
    uint32_t MaxEntries;
} LSAPR_REFERENCED_DOMAIN_LIST;

typedef struct _LSA_TRANSLATED_SID {
    uint16_t Use;
    uint32_t RelativeId;
    int32_t DomainIndex; // -1: no domain
} LSA_TRANSLATED_SID;

typedef struct _LSAPR_TRANSLATED_SIDS {
    uint32_t Entries;
    LSA_TRANSLATED_SID *Sids;
} LSAPR_TRANSLATED_SIDS;

typedef struct _LSAPR_TRANSLATED_NAME {
    uint16_t Use;
    MBSCHAR_STRING Name;
    int32_t DomainIndex;
} LSAPR_TRANSLATED_NAME;

typedef struct _LSAPR_TRANSLATED_NAMES {
    uint32_t Entries;
    LSAPR_TRANSLATED_NAME *Names;
} LSAPR_TRANSLATED_NAMES;

typedef struct _LSAPR_SID_INFORMATION {
    PSID Sid;
} LSAPR_SID_INFORMATION;

typedef struct _LSAPR_SID_ENUM_BUFFER {
    uint32_t Entries;
    LSAPR_SID_INFORMATION *SidInfo;
} LSAPR_SID_ENUM_BUFFER;

// The most names or SIDs one translation takes.
#define LSA_MAXIMUM_LOOKUP_COUNT 20480u

#ifdef __cplusplus
}
#endif
