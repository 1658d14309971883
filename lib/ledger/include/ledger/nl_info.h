// Local forms of the netlogon records: what the netlogon calls of the accounts library take in
// and hand out, laid out field by field as the netlogon records are, with counted strings in the
// server code set and 64-bit times as UNIX seconds in the first word. They are native structs:
// the RPC stubs build their format strings from offsetof and sizeof (the 196 bytes of the SAM
// validation record are its 32-bit size only). A validation record is one lmmalloc block; a
// delta array, its entries and every record, string, SID and array they point to are separate
// lmmalloc blocks, freed by NlFreeDeltaArray.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstring.h"
#include "core/nttime.h"
#include "ledger/lsa_info.h"
#include "ledger/sam_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Secure channel ----------------------------------------------------------------------

typedef struct _NETLOGON_CREDENTIAL {
    uint8_t data[8];
} NETLOGON_CREDENTIAL;

typedef struct _NETLOGON_AUTHENTICATOR {
    NETLOGON_CREDENTIAL Credential;
    uint32_t Timestamp;
} NETLOGON_AUTHENTICATOR;

// Secure channel types.
#define MsvApSecureChannel 1
#define WorkstationSecureChannel 2
#define TrustedDnsDomainSecureChannel 3
#define TrustedDomainSecureChannel 4
#define UasServerSecureChannel 5
#define ServerSecureChannel 6

// Negotiate flags this server grants.
#define NETLOGON_NEG_RC4_KEYS 0x00000004u
#define NETLOGON_NEG_STRONG_KEY 0x00004000u
#define NETLOGON_NEG_GRANTED (NETLOGON_NEG_RC4_KEYS | NETLOGON_NEG_STRONG_KEY)

typedef struct _NLPR_MODIFIED_COUNT {
    uint32_t LowPart;
    uint32_t HighPart;
} NLPR_MODIFIED_COUNT;

// ---- Logon ---------------------------------------------------------------------------------

#define NetlogonInteractiveInformation 1
#define NetlogonNetworkInformation 2
#define NetlogonServiceInformation 3

typedef struct _NETLOGON_LOGON_IDENTITY_INFO {
    MBSCHAR_STRING LogonDomainName;
    uint32_t ParameterControl;
    OLD_LARGE_INTEGER LogonId;
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING Workstation;
} NETLOGON_LOGON_IDENTITY_INFO;

// Interactive and service logons: the two one-way forms, encrypted under the channel's key.
typedef struct _NETLOGON_INTERACTIVE_INFO {
    NETLOGON_LOGON_IDENTITY_INFO Identity;
    uint8_t LmOwfPassword[16];
    uint8_t NtOwfPassword[16];
} NETLOGON_INTERACTIVE_INFO;

// Network logons: the client's challenge and its responses (byte strings of 0-65535 bytes).
typedef struct _NETLOGON_NETWORK_INFO {
    NETLOGON_LOGON_IDENTITY_INFO Identity;
    uint8_t LmChallenge[8];
    MBSCHAR_STRING NtChallengeResponse;
    MBSCHAR_STRING LmChallengeResponse;
} NETLOGON_NETWORK_INFO;

typedef union _NETLOGON_LEVEL {
    NETLOGON_INTERACTIVE_INFO *LogonInteractive; // 1
    NETLOGON_INTERACTIVE_INFO *LogonService;     // 3
    NETLOGON_NETWORK_INFO *LogonNetwork;         // 2
} NETLOGON_LEVEL;

#define NetlogonValidationSamInfo 2
#define NetlogonValidationSamInfo2 3

typedef struct _NETLOGON_SID_AND_ATTRIBUTES {
    PSID Sid;
    uint32_t Attributes;
} NETLOGON_SID_AND_ATTRIBUTES;

typedef struct _NETLOGON_VALIDATION_SAM_INFO {
    OLD_LARGE_INTEGER LogonTime;
    OLD_LARGE_INTEGER LogoffTime;
    OLD_LARGE_INTEGER KickOffTime;
    OLD_LARGE_INTEGER PasswordLastSet;
    OLD_LARGE_INTEGER PasswordCanChange;
    OLD_LARGE_INTEGER PasswordMustChange;
    MBSCHAR_STRING EffectiveName;
    MBSCHAR_STRING FullName;
    MBSCHAR_STRING LogonScript;
    MBSCHAR_STRING ProfilePath;
    MBSCHAR_STRING HomeDirectory;
    MBSCHAR_STRING HomeDirectoryDrive;
    uint16_t LogonCount;
    uint16_t BadPasswordCount;
    uint32_t UserId;
    uint32_t PrimaryGroupId;
    uint32_t GroupCount;
    SAMPR_GROUP_MEMBERSHIP *GroupIds;
    uint32_t UserFlags;
    uint8_t UserSessionKey[16];
    MBSCHAR_STRING LogonServer;
    MBSCHAR_STRING LogonDomainName;
    PSID LogonDomainId;
    uint32_t ExpansionRoom[10]; // [0..1] the LM key
} NETLOGON_VALIDATION_SAM_INFO;

// Validation level 3: the level 2 record and no extra SIDs.
typedef struct _NETLOGON_VALIDATION_SAM_INFO2 {
    NETLOGON_VALIDATION_SAM_INFO Sam;
    uint32_t SidCount;
    NETLOGON_SID_AND_ATTRIBUTES *ExtraSids;
} NETLOGON_VALIDATION_SAM_INFO2;

typedef union _NETLOGON_VALIDATION {
    NETLOGON_VALIDATION_SAM_INFO *ValidationSam;   // 2
    NETLOGON_VALIDATION_SAM_INFO2 *ValidationSam2; // 3
} NETLOGON_VALIDATION;

// ---- Replication deltas ---------------------------------------------------------------------

#define SAM_DATABASE_DOMAIN 0
#define SAM_DATABASE_BUILTIN 1
#define SAM_DATABASE_LSA 2

enum {
    AddOrChangeDomain = 1,
    AddOrChangeGroup = 2,
    DeleteGroup = 3,
    RenameGroup = 4,
    AddOrChangeUser = 5,
    DeleteUser = 6,
    RenameUser = 7,
    ChangeGroupMembership = 8,
    AddOrChangeAlias = 9,
    DeleteAlias = 10,
    RenameAlias = 11,
    ChangeAliasMembership = 12,
    AddOrChangeLsaPolicy = 13,
    AddOrChangeLsaTDomain = 14,
    DeleteLsaTDomain = 15,
    AddOrChangeLsaAccount = 16,
    DeleteLsaAccount = 17,
    AddOrChangeLsaSecret = 18,
    DeleteLsaSecret = 19,
};

// The four spare strings and words every delta record ends with.
#define NETLOGON_DELTA_SPARES                                                                      \
    MBSCHAR_STRING DummyString1;                                                                   \
    MBSCHAR_STRING DummyString2;                                                                   \
    MBSCHAR_STRING DummyString3;                                                                   \
    MBSCHAR_STRING DummyString4;                                                                   \
    uint32_t DummyLong1;                                                                           \
    uint32_t DummyLong2;                                                                           \
    uint32_t DummyLong3;                                                                           \
    uint32_t DummyLong4

// DummyString1 of the domain record is DomainLockoutInformation: its buffer holds the domain's
// lock-out record (VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION); DummyLong1 the PasswordProperties.
typedef struct _NETLOGON_DELTA_DOMAIN {
    MBSCHAR_STRING DomainName;
    MBSCHAR_STRING OemInformation;
    OLD_LARGE_INTEGER ForceLogoff;
    uint16_t MinPasswordLength;
    uint16_t PasswordHistoryLength;
    OLD_LARGE_INTEGER MaxPasswordAge;
    OLD_LARGE_INTEGER MinPasswordAge;
    LARGE_INTEGER DomainModifiedCount;
    OLD_LARGE_INTEGER DomainCreationTime;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_DOMAIN;

typedef struct _NETLOGON_DELTA_GROUP {
    MBSCHAR_STRING Name;
    uint32_t RelativeId;
    uint32_t Attributes;
    MBSCHAR_STRING AdminComment;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_GROUP;

typedef struct _NETLOGON_DELTA_RENAME {
    MBSCHAR_STRING OldName;
    MBSCHAR_STRING NewName;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_RENAME;

typedef struct _NETLOGON_USER_PRIVATE_INFO {
    uint8_t SensitiveData;
    uint32_t DataLength;
    uint8_t *Data;
} NETLOGON_USER_PRIVATE_INFO;

// The password forms are the stored ones encrypted under the channel's session key (two-block
// DES); DummyString1 is the ProfilePath, DummyLong1 the last bad password time (UNIX seconds).
typedef struct _NETLOGON_DELTA_USER {
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING FullName;
    uint32_t UserId;
    uint32_t PrimaryGroupId;
    MBSCHAR_STRING HomeDirectory;
    MBSCHAR_STRING HomeDirectoryDrive;
    MBSCHAR_STRING ScriptPath;
    MBSCHAR_STRING Description;
    MBSCHAR_STRING WorkStations;
    OLD_LARGE_INTEGER LastLogon;
    OLD_LARGE_INTEGER LastLogoff;
    SAMPR_LOGON_HOURS LogonHours;
    uint16_t BadPasswordCount;
    uint16_t LogonCount;
    OLD_LARGE_INTEGER PasswordLastSet;
    OLD_LARGE_INTEGER AccountExpires;
    uint32_t UserAccountControl;
    uint8_t EncryptedNtOwfPassword[16];
    uint8_t EncryptedLmOwfPassword[16];
    uint8_t NtPasswordPresent;
    uint8_t LmPasswordPresent;
    uint8_t PasswordExpired;
    MBSCHAR_STRING UserComment;
    MBSCHAR_STRING Parameters;
    uint16_t CountryCode;
    uint16_t CodePage;
    NETLOGON_USER_PRIVATE_INFO PrivateData;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_USER;

typedef struct _NETLOGON_DELTA_GROUP_MEMBER {
    uint32_t *Members;
    uint32_t *Attributes;
    uint32_t MemberCount;
    uint32_t DummyLong1;
    uint32_t DummyLong2;
    uint32_t DummyLong3;
    uint32_t DummyLong4;
} NETLOGON_DELTA_GROUP_MEMBER;

// DummyString1 is the alias comment.
typedef struct _NETLOGON_DELTA_ALIAS {
    MBSCHAR_STRING Name;
    uint32_t RelativeId;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_ALIAS;

typedef struct _NETLOGON_DELTA_ALIAS_MEMBER {
    SAMPR_PSID_ARRAY Members;
    uint32_t DummyLong1;
    uint32_t DummyLong2;
    uint32_t DummyLong3;
    uint32_t DummyLong4;
} NETLOGON_DELTA_ALIAS_MEMBER;

typedef struct _NETLOGON_DELTA_POLICY {
    uint32_t MaximumLogSize;
    OLD_LARGE_INTEGER AuditRetentionPeriod;
    uint8_t AuditingMode;
    uint32_t MaximumAuditEventCount;
    uint32_t *EventAuditingOptions;
    MBSCHAR_STRING PrimaryDomainName;
    PSID PrimaryDomainSid;
    QUOTA_LIMITS QuotaLimits;
    LARGE_INTEGER ModifiedId;
    OLD_LARGE_INTEGER DatabaseCreationTime;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_POLICY;

typedef struct _NETLOGON_DELTA_TRUSTED_DOMAINS {
    MBSCHAR_STRING DomainName;
    uint32_t NumControllerEntries;
    MBSCHAR_STRING *ControllerNames;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_TRUSTED_DOMAINS;

typedef struct _NETLOGON_DELTA_ACCOUNTS {
    uint32_t PrivilegeEntries;
    uint32_t PrivilegeControl;
    uint32_t *PrivilegeAttributes;
    MBSCHAR_STRING *PrivilegeNames;
    QUOTA_LIMITS QuotaLimits;
    uint32_t SystemAccessFlags;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_ACCOUNTS;

// A secret value encrypted under the channel's session key.
typedef struct _NLPR_CR_CIPHER_VALUE {
    uint32_t Length;
    uint32_t MaximumLength;
    uint8_t *Buffer;
} NLPR_CR_CIPHER_VALUE;

typedef struct _NETLOGON_DELTA_SECRET {
    NLPR_CR_CIPHER_VALUE CurrentValue;
    OLD_LARGE_INTEGER CurrentValueSetTime;
    NLPR_CR_CIPHER_VALUE OldValue;
    OLD_LARGE_INTEGER OldValueSetTime;
    uint32_t SecurityInformation;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    NETLOGON_DELTA_SPARES;
} NETLOGON_DELTA_SECRET;

typedef union _NETLOGON_DELTA_UNION {
    NETLOGON_DELTA_DOMAIN *DeltaDomain;            // 1
    NETLOGON_DELTA_GROUP *DeltaGroup;              // 2
    NETLOGON_DELTA_RENAME *DeltaRenameGroup;       // 4
    NETLOGON_DELTA_USER *DeltaUser;                // 5
    NETLOGON_DELTA_RENAME *DeltaRenameUser;        // 7
    NETLOGON_DELTA_GROUP_MEMBER *DeltaGroupMember; // 8
    NETLOGON_DELTA_ALIAS *DeltaAlias;              // 9
    NETLOGON_DELTA_RENAME *DeltaRenameAlias;       // 11
    NETLOGON_DELTA_ALIAS_MEMBER *DeltaAliasMember; // 12
    NETLOGON_DELTA_POLICY *DeltaPolicy;            // 13
    NETLOGON_DELTA_TRUSTED_DOMAINS *DeltaTDomains; // 14
    NETLOGON_DELTA_ACCOUNTS *DeltaAccounts;        // 16
    NETLOGON_DELTA_SECRET *DeltaSecret;            // 18
    void *Record;
} NETLOGON_DELTA_UNION;

// The object a delta names: a RID (SAM), a SID (trusted domains, accounts) or a secret's name.
typedef union _NETLOGON_DELTA_ID_UNION {
    uint32_t Rid;
    PSID Sid;
    char *Name;
} NETLOGON_DELTA_ID_UNION;

typedef struct _NETLOGON_DELTA_ENUM {
    uint32_t DeltaType;
    NETLOGON_DELTA_ID_UNION DeltaID;
    NETLOGON_DELTA_UNION DeltaUnion;
} NETLOGON_DELTA_ENUM;

typedef struct _NETLOGON_DELTA_ENUM_ARRAY {
    uint32_t CountReturned;
    NETLOGON_DELTA_ENUM *Deltas;
} NETLOGON_DELTA_ENUM_ARRAY;

// ---- Logon control ----------------------------------------------------------------------------

#define NETLOGON_CONTROL_QUERY 1
#define NETLOGON_CONTROL_REPLICATE 2
#define NETLOGON_CONTROL_SYNCHRONIZE 3
#define NETLOGON_CONTROL_PDC_REPLICATE 4

#define NETLOGON_REPLICATION_NEEDED 0x01u
#define NETLOGON_REPLICATION_IN_PROGRESS 0x02u
#define NETLOGON_FULL_SYNC_REPLICATION 0x04u

typedef struct _NETLOGON_INFO_1 {
    uint32_t netlog1_flags;
    uint32_t netlog1_pdc_connection_status;
} NETLOGON_INFO_1;

typedef struct _NETLOGON_INFO_2 {
    uint32_t netlog2_flags;
    uint32_t netlog2_pdc_connection_status;
    char *netlog2_trusted_dc_name;
    uint32_t netlog2_tc_connection_status;
} NETLOGON_INFO_2;

typedef struct _NETLOGON_INFO_3 {
    uint32_t netlog3_flags;
    uint32_t netlog3_logon_attempts;
    uint32_t netlog3_reserved1;
    uint32_t netlog3_reserved2;
    uint32_t netlog3_reserved3;
    uint32_t netlog3_reserved4;
    uint32_t netlog3_reserved5;
} NETLOGON_INFO_3;

typedef struct _NETLOGON_INFO_4 {
    char *netlog4_trusted_dc_name;
    char *netlog4_trusted_domain_name;
} NETLOGON_INFO_4;

typedef union _NETLOGON_CONTROL_QUERY_INFORMATION {
    NETLOGON_INFO_1 *NetlogonInfo1;
    NETLOGON_INFO_2 *NetlogonInfo2;
    NETLOGON_INFO_3 *NetlogonInfo3;
    NETLOGON_INFO_4 *NetlogonInfo4;
} NETLOGON_CONTROL_QUERY_INFORMATION;

typedef union _NETLOGON_CONTROL_DATA_INFORMATION {
    char *TrustedDomainName; // 5, 6, 8
    uint32_t DebugFlag;      // 65534
} NETLOGON_CONTROL_DATA_INFORMATION;

#ifdef __cplusplus
}

static_assert(sizeof(NETLOGON_AUTHENTICATOR) == 12, "authenticator");
static_assert(sizeof(NETLOGON_INFO_1) == 8 && sizeof(NETLOGON_INFO_3) == 28, "query records");
#endif
