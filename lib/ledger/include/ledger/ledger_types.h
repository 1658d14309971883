// Object records of the accounts and policy databases: object types, record geometry, the field
// offsets of every fixed part the library reads or writes, and the record codec. Records are
// little-endian byte images; fields are read and written one by one, never through a struct.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Object types (the caller type word of each record, the Type of table entries) ----------

#define SampServerObjectType 0
#define SampDomainObjectType 1
#define SampGroupObjectType 2
#define SampAliasObjectType 3
#define SampUserObjectType 4
#define SampPolicyObjectType 5
#define SampAccountObjectType 6
#define SampTrustObjectType 7
#define SampSecretObjectType 8
#define SampMembershipObjectType 9
#define SampSidUNameObjectType 10
#define SampUnknownObjectType 11
#define HASH_ENTRY_FREED 12
#define HASH_ENTRY_NEVER_USED 13

#define BLOB_INVALID_KEY (-1)

// Format versions; only the current one is written.
#define SAMP_REVISION_PREVIOUS 0x10001u
#define SAMP_REVISION_CURRENT 0x10002u
#define SAMP_SERVER_REVISION 0x10003u
#define SAMP_SD_QUALIFIER 0x10002u

#define SAMP_MAX_ATTRIBUTES 17
#define SAMP_MAX_NAME 256 // bytes of an object name
#define SAMP_UNIX_NAME_MAX 20
#define SAMP_SIDUNAME_HEADER 24

// Geometry of the current format per object type 0-9: fixed part, start of the data area,
// attribute count (SidUName: header only).
typedef struct _SAMP_OBJECT_INFORMATION {
    uint32_t FixedLength;
    uint32_t DataOffset;
    uint32_t AttributeCount;
} SAMP_OBJECT_INFORMATION;
extern SAMP_OBJECT_INFORMATION SampObjectInformation[11];

// ---- Fixed-part field offsets ------------------------------------------------------------

// Server object.
#define SAMP_SERVER_REVISION_LEVEL 0
#define SAMP_SERVER_FIXED 4
#define SAMP_SERVER_ATTR_SD 0
#define SAMP_SERVER_ATTR_DOMAIN_NAME 1

// Domain object.
#define SAMP_DOMAIN_REVISION 0
#define SAMP_DOMAIN_UNUSED1 4
#define SAMP_DOMAIN_MODIFIED_COUNT 8
#define SAMP_DOMAIN_MODIFIED_AT_PROMOTION 16
#define SAMP_DOMAIN_CREATION_TIME 24
#define SAMP_DOMAIN_MAX_PASSWORD_AGE 28
#define SAMP_DOMAIN_MIN_PASSWORD_AGE 32
#define SAMP_DOMAIN_FORCE_LOGOFF 36
#define SAMP_DOMAIN_LOCKOUT_DURATION 40
#define SAMP_DOMAIN_LOCKOUT_WINDOW 44
#define SAMP_DOMAIN_USER_COUNT 48
#define SAMP_DOMAIN_GROUP_COUNT 52
#define SAMP_DOMAIN_ALIAS_COUNT 56
#define SAMP_DOMAIN_TRUST_COUNT 60
#define SAMP_DOMAIN_SECRET_COUNT 64
#define SAMP_DOMAIN_ACCOUNT_COUNT 68
#define SAMP_DOMAIN_NEXT_RID 72
#define SAMP_DOMAIN_NEXT_IID 76
#define SAMP_DOMAIN_SERVER_STATE 80
#define SAMP_DOMAIN_SERVER_ROLE 84
#define SAMP_DOMAIN_MIN_PASSWORD_LENGTH 88
#define SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH 90
#define SAMP_DOMAIN_PASSWORD_PROPERTIES 92
#define SAMP_DOMAIN_LOCKOUT_THRESHOLD 96
#define SAMP_DOMAIN_UAS_COMPATIBILITY 98
#define SAMP_DOMAIN_FIXED 100
#define SAMP_DOMAIN_ATTR_SD 0
#define SAMP_DOMAIN_ATTR_SID 1
#define SAMP_DOMAIN_ATTR_OEM_INFORMATION 2
#define SAMP_DOMAIN_ATTR_REPLICA 3

// Group object.
#define SAMP_GROUP_REVISION 0
#define SAMP_GROUP_UNUSED1 4
#define SAMP_GROUP_RID 8
#define SAMP_GROUP_ATTRIBUTES 12
#define SAMP_GROUP_ADMIN_COUNT 16
#define SAMP_GROUP_OPERATOR_COUNT 17
#define SAMP_GROUP_FIXED 20
#define SAMP_GROUP_ATTR_SD 0
#define SAMP_GROUP_ATTR_NAME 1
#define SAMP_GROUP_ATTR_COMMENT 2
#define SAMP_GROUP_ATTR_MEMBERS 3

// Alias object.
#define SAMP_ALIAS_RID 0
#define SAMP_ALIAS_FIXED 4
#define SAMP_ALIAS_ATTR_SD 0
#define SAMP_ALIAS_ATTR_NAME 1
#define SAMP_ALIAS_ATTR_COMMENT 2
#define SAMP_ALIAS_ATTR_MEMBERS 3

// User object.
#define SAMP_USER_REVISION 0
#define SAMP_USER_UNUSED1 4
#define SAMP_USER_LAST_LOGON 8
#define SAMP_USER_LAST_LOGOFF 12
#define SAMP_USER_PASSWORD_LAST_SET 16
#define SAMP_USER_ACCOUNT_EXPIRES 20
#define SAMP_USER_LAST_BAD_PASSWORD 24
#define SAMP_USER_RID 28
#define SAMP_USER_PRIMARY_GROUP 32
#define SAMP_USER_ACCOUNT_CONTROL 36
#define SAMP_USER_COUNTRY_CODE 40
#define SAMP_USER_CODE_PAGE 42
#define SAMP_USER_BAD_PASSWORD_COUNT 44
#define SAMP_USER_LOGON_COUNT 46
#define SAMP_USER_ADMIN_COUNT 48
#define SAMP_USER_UNUSED2 50
#define SAMP_USER_OPERATOR_COUNT 52
#define SAMP_USER_FIXED 56
#define SAMP_USER_ATTR_SD 0
#define SAMP_USER_ATTR_ACCOUNT_NAME 1
#define SAMP_USER_ATTR_FULL_NAME 2
#define SAMP_USER_ATTR_ADMIN_COMMENT 3
#define SAMP_USER_ATTR_USER_COMMENT 4
#define SAMP_USER_ATTR_PARAMETERS 5
#define SAMP_USER_ATTR_HOME_DIRECTORY 6
#define SAMP_USER_ATTR_HOME_DRIVE 7
#define SAMP_USER_ATTR_SCRIPT_PATH 8
#define SAMP_USER_ATTR_PROFILE_PATH 9
#define SAMP_USER_ATTR_WORKSTATIONS 10
#define SAMP_USER_ATTR_LOGON_HOURS 11
#define SAMP_USER_ATTR_GROUPS 12
#define SAMP_USER_ATTR_DBCS_PWD 13
#define SAMP_USER_ATTR_MBSCHAR_PWD 14
#define SAMP_USER_ATTR_NT_HISTORY 15
#define SAMP_USER_ATTR_LM_HISTORY 16

// UserAccountControl bits.
#define USER_ACCOUNT_DISABLED 0x0001u
#define USER_HOME_DIRECTORY_REQUIRED 0x0002u
#define USER_PASSWORD_NOT_REQUIRED 0x0004u
#define USER_TEMP_DUPLICATE_ACCOUNT 0x0008u
#define USER_NORMAL_ACCOUNT 0x0010u
#define USER_MNS_LOGON_ACCOUNT 0x0020u
#define USER_INTERDOMAIN_TRUST_ACCOUNT 0x0040u
#define USER_WORKSTATION_TRUST_ACCOUNT 0x0080u
#define USER_SERVER_TRUST_ACCOUNT 0x0100u
#define USER_DONT_EXPIRE_PASSWORD 0x0200u
#define USER_ACCOUNT_AUTO_LOCKED 0x0400u
#define USER_ACCOUNT_TYPE_MASK 0x01D8u

// Policy object.
#define SAMP_POLICY_MAXIMUM_LOG_SIZE 0
#define SAMP_POLICY_AUDIT_RETENTION 4
#define SAMP_POLICY_TIME_TO_SHUTDOWN 8
#define SAMP_POLICY_NEXT_AUDIT_RECORD 12
#define SAMP_POLICY_AUDITING_MODE 16
#define SAMP_POLICY_EVENT_AUDITING 20
#define SAMP_POLICY_MAX_AUDIT_EVENT_COUNT 48
#define SAMP_POLICY_PAGED_POOL 52
#define SAMP_POLICY_NONPAGED_POOL 56
#define SAMP_POLICY_MIN_WORKING_SET 60
#define SAMP_POLICY_MAX_WORKING_SET 64
#define SAMP_POLICY_PAGEFILE 68
#define SAMP_POLICY_TIME_LIMIT 72
#define SAMP_POLICY_MODIFIED_ID 76
#define SAMP_POLICY_CREATION_TIME 84
#define SAMP_POLICY_NEXT_POSIX_OFFSET 88
#define SAMP_POLICY_SHUTDOWN_ON_FULL 92
#define SAMP_POLICY_SERVER_ROLE 96
#define SAMP_POLICY_FIXED 100
#define SAMP_POLICY_ATTR_SD 0
#define SAMP_POLICY_ATTR_ACCOUNT_NAME 1
#define SAMP_POLICY_ATTR_REPLICA_SOURCE 2
#define SAMP_POLICY_ATTR_REPLICA_ACCOUNT 3
#define SAMP_POLICY_ATTR_PRIMARY_SID 4
#define SAMP_POLICY_ATTR_PRIMARY_NAME 5
#define SAMP_POLICY_IID 1

// LSA account object.
#define SAMP_ACCOUNT_PAGED_POOL 0
#define SAMP_ACCOUNT_NONPAGED_POOL 4
#define SAMP_ACCOUNT_MIN_WORKING_SET 8
#define SAMP_ACCOUNT_MAX_WORKING_SET 12
#define SAMP_ACCOUNT_PAGEFILE 16
#define SAMP_ACCOUNT_TIME_LIMIT 20
#define SAMP_ACCOUNT_SYSTEM_ACCESS 24
#define SAMP_ACCOUNT_IID 28
#define SAMP_ACCOUNT_FIXED 32
#define SAMP_ACCOUNT_ATTR_SD 0
#define SAMP_ACCOUNT_ATTR_SID 1
#define SAMP_ACCOUNT_ATTR_PRIVILEGE 2

// Trust and secret objects (carried, not interpreted).
#define SAMP_TRUST_POSIX_ID 0
#define SAMP_TRUST_IID 4
#define SAMP_TRUST_FIXED 8
#define SAMP_TRUST_ATTR_NAME 1
#define SAMP_TRUST_ATTR_SID 2
#define SAMP_TRUST_ATTR_SERVER_LIST 3
#define SAMP_SECRET_CURRENT_SET_TIME 0
#define SAMP_SECRET_OLD_SET_TIME 4
#define SAMP_SECRET_IID 8
#define SAMP_SECRET_FIXED 12
#define SAMP_SECRET_ATTR_NAME 1

// Membership object.
#define SAMP_MEMBERSHIP_IID 0
#define SAMP_MEMBERSHIP_FIXED 4
#define SAMP_MEMBERSHIP_ATTR_SID 0
#define SAMP_MEMBERSHIP_ATTR_RID_LIST 1

// SidUName record.
#define SAMP_SIDUNAME_NAME 0
#define SAMP_SIDUNAME_SID 24

// ---- Decoded records ------------------------------------------------------------------------

// One variable-length attribute: its value inside the record, its stored Length and Qualifier,
// and for lists the number of elements that lie within the value (RIDs, {RID, attributes},
// SIDs, privileges).
typedef struct _SAMP_ATTRIBUTE {
    const uint8_t *Value;
    uint32_t Length;
    uint32_t Qualifier;
    uint32_t Count;
} SAMP_ATTRIBUTE;

// A decoded record points into the record it was decoded from.
typedef struct _SAMP_RECORD {
    uint32_t Type;
    const uint8_t *Fixed;
    uint32_t FixedLength;
    uint32_t AttributeCount;
    SAMP_ATTRIBUTE Attributes[SAMP_MAX_ATTRIBUTES];
} SAMP_RECORD;

// An attribute value to encode.
typedef struct _SAMP_VALUE {
    const void *Value;
    uint32_t Length;
    uint32_t Qualifier;
} SAMP_VALUE;

// Checks the framing of a current-format record of type 0-9 (exact length, packed values inside
// the data area) and the type's values (SIDs, names, inner counts), and fills the decoded form.
// 0xC0000102 for a record that breaks a rule; nothing is read outside data[0, length).
NTSTATUS SampDecodeRecord(uint32_t type, const void *data, uint32_t length, SAMP_RECORD *out);
// Lays out a record of type 0-9 from its fixed part and AttributeCount values: descriptors with
// Offset = the sum of the rounded lengths before, values back to back padded to 4 with zeros.
// The record is lmmalloc'd (the caller frees it with lmfree).
NTSTATUS SampEncodeRecord(uint32_t type, const void *fixed, const SAMP_VALUE *values, void **out,
                          uint32_t *length);
// SidUName record: exactly 32 + 4n bytes, a zero-filled name of at most 20 characters.
NTSTATUS SampDecodeSidUName(const void *data, uint32_t length, char name[21], PSID *sid);
NTSTATUS SampEncodeSidUName(const char *name, PSID sid, void **out, uint32_t *length);
// The version a domain record or a server record of a file says: 0x10002 (current), 0x10001
// (previous release) or 0 (undecided), by the probe rules.
uint32_t SampProbeRecordVersion(uint32_t type, const void *data, uint32_t length);
// A SID value of a record: revision 1, at most 15 sub-authorities, length exactly 8 + 4n.
BOOLEAN SampValidSidValue(const void *value, uint32_t length);

// Little-endian field access over record bytes.
static inline uint32_t SampGet32(const void *p, uint32_t off) {
    const uint8_t *b = (const uint8_t *)p + off;
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}
static inline uint16_t SampGet16(const void *p, uint32_t off) {
    const uint8_t *b = (const uint8_t *)p + off;
    return (uint16_t)(b[0] | (b[1] << 8));
}
static inline void SampPut32(void *p, uint32_t off, uint32_t v) {
    uint8_t *b = (uint8_t *)p + off;
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
    b[2] = (uint8_t)(v >> 16);
    b[3] = (uint8_t)(v >> 24);
}
static inline void SampPut16(void *p, uint32_t off, uint16_t v) {
    uint8_t *b = (uint8_t *)p + off;
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}

#ifdef __cplusplus
}

static_assert(SAMP_DOMAIN_UAS_COMPATIBILITY + 2 == SAMP_DOMAIN_FIXED, "domain fixed part");
static_assert(SAMP_GROUP_OPERATOR_COUNT + 3 == SAMP_GROUP_FIXED, "group fixed part");
static_assert(SAMP_USER_OPERATOR_COUNT + 4 == SAMP_USER_FIXED, "user fixed part");
static_assert(SAMP_USER_FIXED + 12 * SAMP_MAX_ATTRIBUTES == 260, "user data area");
static_assert(SAMP_POLICY_SERVER_ROLE + 4 == SAMP_POLICY_FIXED, "policy fixed part");
static_assert(SAMP_ACCOUNT_IID + 4 == SAMP_ACCOUNT_FIXED, "account fixed part");
static_assert(SAMP_SECRET_IID + 4 == SAMP_SECRET_FIXED, "secret fixed part");
static_assert(SAMP_SIDUNAME_SID == SAMP_SIDUNAME_HEADER, "SidUName header");
#endif
