// Security identifiers, access-control lists and their entries, access masks and the generic
// mapping of the NT-style run time. The layouts are those stored and sent (host byte order).
//
// The operations trust the sizes inside a SID or ACL. Data from a peer or a file goes through
// RtlValidAclLength (or RtlValidSelfRelativeSDLength, core/ntsd.h) with the received length first.
#pragma once

#include <stdint.h>

#include "core/ntstatus.h"
#include "core/ntstring.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ACCESS_MASK;

typedef struct _SID_IDENTIFIER_AUTHORITY {
    uint8_t Value[6]; // a 48-bit number, most significant byte first
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

// 8 + 4 x SubAuthorityCount bytes.
typedef struct _SID {
    uint8_t Revision;
    uint8_t SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    uint32_t SubAuthority[1];
} SID;
typedef void *PSID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    uint32_t Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

// 8-byte header followed by AceCount entries.
typedef struct _ACL {
    uint8_t AclRevision;
    uint8_t Sbz1;
    uint16_t AclSize;
    uint16_t AceCount;
    uint16_t Sbz2;
} ACL, *PACL;

#define ACL_REVISION 2
// Taken from clients when it holds only the ACE types of revision 2 (stored as revision 2).
#define ACL_REVISION3 3

typedef struct _ACE_HEADER {
    uint8_t AceType;
    uint8_t AceFlags;
    uint16_t AceSize;
} ACE_HEADER, *PACE_HEADER;

// Header, mask, then the SID from SidStart on.
typedef struct _KNOWN_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    uint32_t SidStart;
} KNOWN_ACE, ACCESS_ALLOWED_ACE, ACCESS_DENIED_ACE, SYSTEM_AUDIT_ACE, SYSTEM_ALARM_ACE, *PKNOWN_ACE;

#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define SYSTEM_AUDIT_ACE_TYPE 2
#define SYSTEM_ALARM_ACE_TYPE 3

#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define VALID_INHERIT_FLAGS 0x0F
#define SUCCESSFUL_ACCESS_ACE_FLAG 0x40
#define FAILED_ACCESS_ACE_FLAG 0x80

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define SPECIFIC_RIGHTS_ALL 0x0000FFFFu
#define ACCESS_SYSTEM_SECURITY 0x01000000u
#define MAXIMUM_ALLOWED 0x02000000u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
// Every right an ACE may keep after mapping.
#define VALID_ACCESS_RIGHTS 0x011FFFFFu

typedef struct _GENERIC_MAPPING {
    ACCESS_MASK GenericRead;
    ACCESS_MASK GenericWrite;
    ACCESS_MASK GenericExecute;
    ACCESS_MASK GenericAll;
} GENERIC_MAPPING, *PGENERIC_MAPPING;

// RtlQueryInformationAcl / RtlSetInformationAcl classes.
#define AclRevisionInformation 1
#define AclSizeInformation 2

typedef struct _ACL_REVISION_INFORMATION {
    uint32_t AclRevision;
} ACL_REVISION_INFORMATION;

typedef struct _ACL_SIZE_INFORMATION {
    uint32_t AceCount;
    uint32_t AclBytesInUse;
    uint32_t AclBytesFree;
} ACL_SIZE_INFORMATION;

// ---- SIDs ---------------------------------------------------------------------------------

BOOLEAN RtlValidSid(PSID sid);
BOOLEAN RtlEqualSid(PSID a, PSID b);
BOOLEAN RtlEqualPrefixSid(PSID a, PSID b);
uint32_t RtlLengthRequiredSid(uint32_t count);
NTSTATUS RtlAllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY *authority, uint8_t count,
                                     uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3,
                                     uint32_t s4, uint32_t s5, uint32_t s6, uint32_t s7, PSID *sid);
NTSTATUS RtlInitializeSid(PSID sid, const SID_IDENTIFIER_AUTHORITY *authority, uint8_t count);
void *RtlFreeSid(PSID sid);
SID_IDENTIFIER_AUTHORITY *RtlIdentifierAuthoritySid(PSID sid);
uint32_t *RtlSubAuthoritySid(PSID sid, uint32_t index);
uint8_t *RtlSubAuthorityCountSid(PSID sid);
NTSTATUS RtlCopySid(uint32_t length, PSID dst, PSID src);
NTSTATUS RtlCopySidAndAttributesArray(uint32_t count, const SID_AND_ATTRIBUTES *src,
                                      uint32_t area_length, SID_AND_ATTRIBUTES *dst, PSID area,
                                      PSID *next_free, uint32_t *remaining);
// Text form "S-1-5-32-544" in a new lmmalloc buffer.
NTSTATUS RtlConvertSidToMbsCharString(PSID sid, MBSCHAR_STRING *text);
// A new lmmalloc SID: sid with relative_id as one more sub-authority.
NTSTATUS RtlBuildExtendedSid(PSID *out, PSID sid, uint32_t relative_id);

// ---- ACLs ---------------------------------------------------------------------------------

NTSTATUS RtlCreateAcl(PACL acl, uint32_t length, uint32_t revision);
BOOLEAN RtlValidAcl(PACL acl);
// 1 when the ACL header, every ACE and every SID inside a known ACE lie within the first length
// bytes at acl and the ACL passes RtlValidAcl.
BOOLEAN RtlValidAclLength(PACL acl, uint32_t length);
BOOLEAN RtlFirstFreeAce(PACL acl, void **free_ace);
NTSTATUS RtlQueryInformationAcl(PACL acl, void *info, uint32_t length, uint32_t info_class);
NTSTATUS RtlSetInformationAcl(PACL acl, void *info, uint32_t length, uint32_t info_class);
NTSTATUS RtlAddAce(PACL acl, uint32_t revision, uint32_t starting_index, void *ace_list,
                   uint32_t list_length);
NTSTATUS RtlDeleteAce(PACL acl, uint32_t index);
NTSTATUS RtlGetAce(PACL acl, uint32_t index, void **ace);
NTSTATUS RtlAddAccessAllowedAce(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid);
NTSTATUS RtlAddAccessDeniedAce(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid);
NTSTATUS RtlAddAccessAllowedAceWithFlags(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                                         uint32_t flags);
NTSTATUS RtlAddAccessDeniedAceWithFlags(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                                        uint32_t flags);
NTSTATUS RtlAddAuditAccessAce(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                              BOOLEAN audit_success, BOOLEAN audit_failure);

// ---- Access masks -------------------------------------------------------------------------

void RtlMapGenericMask(ACCESS_MASK *mask, const GENERIC_MAPPING *mapping);
BOOLEAN RtlAreAllAccessesGranted(ACCESS_MASK granted, ACCESS_MASK desired);
BOOLEAN RtlAreAnyAccessesGranted(ACCESS_MASK granted, ACCESS_MASK desired);

#ifdef __cplusplus
}
#endif
