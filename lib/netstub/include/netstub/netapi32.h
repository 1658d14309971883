// The NT-style Net API over RPC: the frame its calls share. Server names become the UNC form the
// wrappers want, the LSA policy and the account or Builtin domain of a server are opened, and
// results are packed into one buffer (fixed records from the start, strings and other variable
// data from the end) that the caller frees with NetApiBufferFree. Calls return LAN Manager API
// status numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntacl.h"
#include "ledger/ledger.h"
#include "ledger/lsa_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Servers and domains --------------------------------------------------------------------

// Null stays null (this server); "\\\\NAME" is used as it is; anything else becomes a new lmmalloc
// block "\\\\" + name, and *allocated is 1 (the caller frees it). 0xC000009A without memory.
NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated);
// The server's LSA policy with a dynamic impersonation quality of service.
NTSTATUS OpenPolicy(const char *server, uint32_t access, LSAPR_HANDLE *policy);
// The server's account domain (account_domain set) or its Builtin domain, opened for access plus
// lookup, and when sid is given a new lmmalloc copy of the domain's SID. Any failure: the mapped
// status, a null handle, no SID, and nothing left open.
uint32_t UaspOpenDomain(const char *server, uint32_t access, int account_domain,
                        SAMPR_HANDLE *domain, PSID *sid);
void UaspCloseDomain(SAMPR_HANDLE domain);

// ---- Result buffers -------------------------------------------------------------------------

// The working state of a result buffer while it is filled.
typedef struct _BUFFER_DESCRIPTOR {
    uint8_t *Buffer;    // null until the first allocation
    uint32_t AllocSize; // bytes allocated
    uint32_t AllocIncrement;
    uint8_t *EndOfVariableData; // lowest byte of the strings and variable data
    uint8_t *FixedDataEnd;      // first byte after the last fixed record
} BUFFER_DESCRIPTOR;

// Called after the buffer moved: adds offset to every pointer of every fixed record in
// [Buffer, FixedDataEnd).
typedef void (*NETP_RELOCATE_ROUTINE)(uint32_t parameter, BUFFER_DESCRIPTOR *descriptor,
                                      ptrdiff_t offset);

// Makes room for the next entry of bytes_needed bytes: 0; 234 when the buffer has reached the
// preferred maximum (kept as it is); 2123 when the preferred maximum cannot hold even the first
// entry; 8 without memory. On 2123 and 8 the buffer is freed and the field cleared.
uint32_t NetpAllocateEnumBuffer(BUFFER_DESCRIPTOR *descriptor, int is_get, uint32_t pref_max,
                                uint32_t bytes_needed, NETP_RELOCATE_ROUTINE relocate,
                                uint32_t parameter);
// Packs length bytes of text (at most, up to its NUL; none for a null source) and a NUL just below
// *end, never below lower: 1 with *out set, 0 without room (*out null).
int NetpCopyStringToBuffer(const char *source, uint32_t length, const uint8_t *lower, uint8_t **end,
                           char **out);
// Packs length bytes at (*end - length) aligned down to alignment, never below lower: 1 with *out
// set, 0 without room (*out null). A null source stores a null *out and succeeds.
int NetpCopyDataToBuffer(const void *source, uint32_t length, const uint8_t *lower, uint8_t **end,
                         uint8_t **out, uint32_t alignment);

// ---- Lookup and display ---------------------------------------------------------------------

// Display records of NetQueryDisplayInformation; strings point into the same buffer. The next
// index is the entry's own display index, from which a following query may start.
typedef struct _NET_DISPLAY_USER { // level 1
    char *usri1_name;
    char *usri1_comment;
    uint32_t usri1_flags; // user flags, without the cannot-change-password flag
    char *usri1_full_name;
    uint32_t usri1_user_id;
    uint32_t usri1_next_index;
} NET_DISPLAY_USER;
typedef struct _NET_DISPLAY_MACHINE { // level 2
    char *usri2_name;
    char *usri2_comment;
    uint32_t usri2_flags;
    uint32_t usri2_user_id;
    uint32_t usri2_next_index;
} NET_DISPLAY_MACHINE;
typedef struct _NET_DISPLAY_GROUP { // level 3
    char *grpi3_name;
    char *grpi3_comment;
    uint32_t grpi3_group_id;
    uint32_t grpi3_attributes;
    uint32_t grpi3_next_index;
} NET_DISPLAY_GROUP;
#ifdef __cplusplus
static_assert(sizeof(NET_DISPLAY_USER) == 40 && sizeof(NET_DISPLAY_MACHINE) == 32 &&
                  sizeof(NET_DISPLAY_GROUP) == 32,
              "display records");
#endif

// The account's SID (sid_size bytes at most) and its domain's name (domain_size bytes at most,
// without a NUL; a NUL follows when there is room) and its use. A short buffer: 2123 with the
// needed size stored; on success both sizes hold what was stored. A name that is no account
// (a domain, unknown): 2221, the domain name stored for a domain.
uint32_t NetLookupAccountName(const char *server, const char *account, PSID sid, uint32_t *sid_size,
                              char *domain, uint32_t *domain_size, uint32_t *use);
// The account's name and its domain's name, under the same size rules.
uint32_t NetLookupAccountSid(const char *server, PSID sid, char *name, uint32_t *name_size,
                             char *domain, uint32_t *domain_size, uint32_t *use);
// One display batch of the account domain from index: level 1 users, 2 machine accounts,
// 3 global groups (else 124). 234 when the server has more; a batch past the end is 0 with no
// entries and a null buffer.
uint32_t NetQueryDisplayInformation(const char *server, uint32_t level, uint32_t index,
                                    uint32_t entries, uint32_t pref_max, uint32_t *returned,
                                    void **buffer);
// The display index of the first entry of the level at or after prefix.
uint32_t NetGetDisplayInformationIndex(const char *server, uint32_t level, const char *prefix,
                                       uint32_t *index);
void DisplayRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);

// ---- Local groups ---------------------------------------------------------------------------
// The aliases of a server's Builtin and account domains; a name is looked for in the Builtin
// domain first. Members are SIDs of any domain.

typedef struct _LOCALGROUP_INFO_0 {
    char *lgrpi0_name;
} LOCALGROUP_INFO_0;
typedef struct _LOCALGROUP_INFO_1 {
    char *lgrpi1_name;
    char *lgrpi1_comment;
} LOCALGROUP_INFO_1;
typedef struct _LOCALGROUP_INFO_1002 {
    char *lgrpi1002_comment;
} LOCALGROUP_INFO_1002;
typedef struct _LOCALGROUP_MEMBERS_INFO_0 {
    PSID lgrmi0_sid;
} LOCALGROUP_MEMBERS_INFO_0;
// The name is "domain\name" ("name" when the domain's name is empty); "Account Unknown" for a
// SID the server cannot translate.
typedef struct _LOCALGROUP_MEMBERS_INFO_1 {
    PSID lgrmi1_sid;
    uint32_t lgrmi1_sidusage;
    char *lgrmi1_name;
} LOCALGROUP_MEMBERS_INFO_1;
#ifdef __cplusplus
static_assert(sizeof(LOCALGROUP_INFO_1) == 16 && sizeof(LOCALGROUP_MEMBERS_INFO_1) == 24,
              "local group records");
#endif

// Levels 0 and 1 (else 124); 1379 for a name the Builtin domain has. A comment that cannot be
// set deletes the new alias again.
uint32_t NetLocalGroupAdd(const char *server, uint32_t level, const void *buffer,
                          uint32_t *parm_err);
uint32_t NetLocalGroupDel(const char *server, const char *name);
uint32_t NetLocalGroupAddMember(const char *server, const char *name, PSID member);
uint32_t NetLocalGroupDelMember(const char *server, const char *name, PSID member);
uint32_t NetLocalGroupGetInfo(const char *server, const char *name, uint32_t level, void **buffer);
// Levels 0 and 1 (a null name changes nothing) and 1002.
uint32_t NetLocalGroupSetInfo(const char *server, const char *name, uint32_t level,
                              const void *buffer, uint32_t *parm_err);
// Level 0 or 1; deleted accounts are left out at level 1. 234 with a resume handle keeps the
// enumeration state behind it for the next call.
uint32_t NetLocalGroupGetMembers(const char *server, const char *name, uint32_t level,
                                 void **buffer, uint32_t pref_max, uint32_t *entries_read,
                                 uint32_t *total_entries, uintptr_t *resume_handle);
// Makes the members exactly the level 0 records given; a failure undoes what was changed.
uint32_t NetLocalGroupSetMembers(const char *server, const char *name, uint32_t level,
                                 const void *buffer, uint32_t count);

// The alias of a name, looked for by choice: 0 the Builtin then the account domain (the account
// domain only when the Builtin one answered 1376 or 2220), 1 the account, 2 the Builtin domain.
// Each out is optional; the domain handle is closed unless it is asked for.
uint32_t AliaspOpenAliasInDomain(const char *server, uint32_t choice, uint32_t access,
                                 const char *name, SAMPR_HANDLE *alias, uint32_t *rid,
                                 SAMPR_HANDLE *domain);
// The alias of a name in an open domain: 1376 unless the name is an alias there.
uint32_t AliaspOpenAlias(SAMPR_HANDLE domain, uint32_t access, const char *name,
                         SAMPR_HANDLE *alias, uint32_t *rid);
uint32_t AliaspOpenAlias2(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
// A new exactly sized level 0 or 1 record of the alias (else 124).
uint32_t AliaspGetInfo(SAMPR_HANDLE alias, uint32_t level, void **buffer);
uint32_t AliaspChangeMember(const char *server, const char *name, PSID member, int add);
uint32_t AliaspSetMembers(const char *server, const char *name, uint32_t level, const void *buffer,
                          uint32_t count);
void AliaspMemberRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);

#ifdef __cplusplus
}
#endif
