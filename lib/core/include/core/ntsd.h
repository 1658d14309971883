// Security descriptors (owner, group, discretionary and system ACL) in their absolute in-memory
// form and their self-relative stored and sent form, and the inheritance of ACLs by new objects.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t SECURITY_DESCRIPTOR_CONTROL;

#define SECURITY_DESCRIPTOR_REVISION 1

#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SACL_PRESENT 0x0010
#define SE_SACL_DEFAULTED 0x0020
#define SE_SELF_RELATIVE 0x8000

// "AbSD" as the four bytes at offset 4 of an absolute descriptor.
#define SE_ABSOLUTE_MARKER 0x44536241u

// Absolute form, in memory only: 40 bytes on LP64 (marker at 4, pointers at 8, 16, 24, 32).
// Callers size it with sizeof.
typedef struct _SECURITY_DESCRIPTOR {
    uint8_t Revision;
    uint8_t Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    uint32_t Marker;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR;

// Self-relative form: a 20-byte header of byte offsets (0 for none), the parts behind it.
typedef struct _SECURITY_DESCRIPTOR_RELATIVE {
    uint8_t Revision;
    uint8_t Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    uint32_t Owner;
    uint32_t Group;
    uint32_t Sacl;
    uint32_t Dacl;
} SECURITY_DESCRIPTOR_RELATIVE;

#define SECURITY_DESCRIPTOR_MIN_LENGTH 20

typedef void *PSECURITY_DESCRIPTOR;

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR sd, uint32_t revision);
NTSTATUS RtlCreateSelfRelativeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, uint32_t revision);
BOOLEAN RtlValidSecurityDescriptor(PSECURITY_DESCRIPTOR sd);
// 1 when sd is a self-relative descriptor whose header, offsets, SIDs and ACLs all lie within the
// first length bytes and which passes RtlValidSecurityDescriptor.
BOOLEAN RtlValidSelfRelativeSDLength(PSECURITY_DESCRIPTOR sd, uint32_t length);
uint32_t RtlLengthSecurityDescriptor(PSECURITY_DESCRIPTOR sd);
uint32_t RtlLengthUsedSecurityDescriptor(PSECURITY_DESCRIPTOR sd);
NTSTATUS RtlGetControlSecurityDescriptor(PSECURITY_DESCRIPTOR sd,
                                         SECURITY_DESCRIPTOR_CONTROL *control, uint32_t *revision);
NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL dacl,
                                      BOOLEAN defaulted);
NTSTATUS RtlSetSaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL sacl,
                                      BOOLEAN defaulted);
NTSTATUS RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID owner, BOOLEAN defaulted);
NTSTATUS RtlSetGroupSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID group, BOOLEAN defaulted);
NTSTATUS RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN *present, PACL *dacl,
                                      BOOLEAN *defaulted);
NTSTATUS RtlGetSaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN *present, PACL *sacl,
                                      BOOLEAN *defaulted);
NTSTATUS RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID *owner, BOOLEAN *defaulted);
NTSTATUS RtlGetGroupSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID *group, BOOLEAN *defaulted);
// 0xC0000023 with the needed length written to *length when the buffer is too small.
NTSTATUS RtlMakeSelfRelativeSD(PSECURITY_DESCRIPTOR sd, PSECURITY_DESCRIPTOR buffer,
                               uint32_t *length);
NTSTATUS RtlAbsoluteToSelfRelativeSD(PSECURITY_DESCRIPTOR sd, PSECURITY_DESCRIPTOR buffer,
                                     uint32_t *length);

// ---- Inheritance --------------------------------------------------------------------------

// Builds the creator owner (S-1-3-0) and creator group (S-1-3-1) SIDs once per process.
NTSTATUS RtlStaticsInit(void);
// Bytes of the ACL a new object inherits from parent; 0x8000000B when nothing is inherited.
NTSTATUS RtlpLengthInheritAcl(PACL parent, BOOLEAN is_container, PSID owner, PSID group,
                              const GENERIC_MAPPING *mapping, uint32_t *length,
                              BOOLEAN substitute_creator);
// Appends the inherited ACEs to new_acl, made with RtlCreateAcl of the length computed above.
NTSTATUS RtlpGenerateInheritAcl(PACL parent, BOOLEAN is_container, PSID owner, PSID group,
                                const GENERIC_MAPPING *mapping, PACL new_acl,
                                BOOLEAN substitute_creator);
// Maps the generic rights of every effective ACE of an ACL assigned to an object.
void RtlpApplyAclToObject(PACL acl, const GENERIC_MAPPING *mapping);

#ifdef __cplusplus
}
#endif
