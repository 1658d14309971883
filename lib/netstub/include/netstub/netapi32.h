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

#ifdef __cplusplus
}
#endif
