// The access-list API: the security descriptors of a server's files, directories, shares and
// print queues as LAN Manager access lists (an owner, permission entries and audit entries),
// read and stored through the server service client, with account names translated by the
// server's LSA. An access-list buffer holds one ACCESS_INFO header, then its permission entries,
// then its audit entries, with the strings packed at its end; it holds at most 65535 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntacl.h"
#include "netstub/netapi32.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resource kinds.
#define ACCESS_KIND_FILE 1u
#define ACCESS_KIND_SHARE 2u
#define ACCESS_KIND_PRINTQ 3u
#define ACCESS_KIND_DIRECTORY 4u

// Parts of a list.
#define ACCESS_PART_PERMISSIONS 0x1u
#define ACCESS_PART_AUDITING 0x2u
#define ACCESS_PART_OWNER 0x4u

// Permission bits (R W X D P O) and the group bit of an entry's access word.
#define ACCESS_READ 0x01u
#define ACCESS_WRITE 0x02u
#define ACCESS_EXEC 0x08u
#define ACCESS_DELETE 0x10u
#define ACCESS_PERM 0x40u
#define ACCESS_OWNER 0x80u
#define ACCESS_ALL_BITS 0xDBu
#define ACCESS_GROUP 0x8000u

typedef struct _ACCESS_INFO { // record kind 1
    char *ResourceName;
    char *OwnerName; // "domain\name", "name", or empty
    uint32_t PermissionCount;
    uint32_t AuditCount;
    uint32_t ResourceType;
} ACCESS_INFO;
typedef struct _ACCESS_LIST_ENTRY { // record kind 2
    char *AccountName;
    uint32_t Access;
    uint32_t Flags; // the ACE flags byte
} ACCESS_LIST_ENTRY;

// Level 2 only (else 124). On success *info is a new access-list buffer (free with lmfree).
uint32_t NetAccessGetInfoAny(char *resource, uint32_t level, uint16_t parts, void **info);
// Stores the given parts of the list at info; 6427 when it was stored without the entries whose
// names could not be translated.
uint32_t NetAccessSetInfoAny(char *resource, uint32_t level, uint16_t parts, const void *info);
// A new empty buffer state (8 without memory).
uint32_t NetAccessInitBuffer(BUFFER_DESCRIPTOR **state);
// Appends a copy of an ACCESS_INFO (kind 1) or ACCESS_LIST_ENTRY (kind 2) with its strings and
// gives the buffer's start, which moves as it grows: 124 for another kind, 234 when the buffer
// is full at 65535 bytes, 2140 when the strings do not fit, 8 without memory (the buffer is then
// gone and *buffer null).
uint32_t NetAccessFillBuffer(BUFFER_DESCRIPTOR *state, uint32_t kind, const void *record,
                             void **buffer);
// Frees the buffer and the state and clears *state (a null state is accepted).
uint32_t NetAccessCloseBuffer(BUFFER_DESCRIPTOR **state);
// After the buffer moved by offset: the header's two names and every entry's name follow it.
void AccessRelocationRoutine(uint32_t parameter, BUFFER_DESCRIPTOR *state, ptrdiff_t offset);

// A system-audit ACE with flags, plus 0x40 for success and 0x80 for failure auditing.
NTSTATUS RtlAddAuditAccessAceWithFlags(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                                       uint32_t flags, BOOLEAN audit_success,
                                       BOOLEAN audit_failure);

// The name's parts, after every "/" became "\" in place: server ("\\\\srv") and share are new
// lmmalloc strings (null when absent), the path points into name. 161 for "\\\\srv" alone, 8
// without memory.
uint32_t ParseResourceName(char *name, char **server, char **share, char **path, uint32_t *kind);
// The default share descriptor: everyone 0x1F01FF, self-relative, new lmmalloc block.
uint32_t CreateDefaultAcl(void **sd);

// The mappings between permission or audit words and NT masks.
uint32_t ApiAccessToAccessMask(uint32_t access);
uint32_t ApiAccessToShareMask(uint32_t access);
uint32_t ApiAccessToSpoolMask(uint32_t access);
uint32_t ApiAuditToAuditMask(uint32_t audit);
uint32_t ApiAuditToSpoolMask(uint32_t audit);
uint32_t AccessMaskToApiAccess(uint32_t mask);
uint32_t SpoolMaskToApiAccess(uint32_t mask);
uint32_t SpoolAuditMaskToApiAudit(uint32_t ace_flags, uint32_t mask);

#ifdef NETSTUB_TEST_HOOKS
// Test builds only: the reservation the access lists grow by (null: NetpAllocateEnumBuffer), and
// the DOS attribute query of a file (null: qfileattrs).
void netstub_test_access_reserve(uint32_t (*reserve)(BUFFER_DESCRIPTOR *, int, uint32_t, uint32_t,
                                                     NETP_RELOCATE_ROUTINE, uint32_t));
void netstub_test_access_attrs(int (*attrs)(const char *path, uint16_t *attrs));
#endif

#ifdef __cplusplus
}
#endif
