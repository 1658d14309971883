// The lookup tables of the accounts database files and the calls that fill and probe them. The
// library and the database checker share them: the checker installs the tables it read (or fresh
// ones) in SampDefinedDomains and the root tables and writes its clean copy through the same
// insertion calls, so that both hash, probe and rank alike.
//
// Each table is held as the packed image of its hash area (little-endian entries of the file
// format); Freed and Used are the two words stored beside the area. Slot = FNV-1a (32-bit) hash
// AND (entries - 1), then linear probing; a freed slot gets Type 12 and is reused by inserts.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"
#include "ledger/ledger_types.h"
#include "secstore/blob.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entry sizes and field offsets.
#define SAMP_RID_ENTRY_SIZE 48
#define SAMP_RID_ENTRY_RID 0
#define SAMP_RID_ENTRY_UAC 4
#define SAMP_RID_ENTRY_DISPLAY_SIZE 8
#define SAMP_RID_ENTRY_NAME_LENGTH 12
#define SAMP_RID_ENTRY_PREFIX 16
#define SAMP_RID_ENTRY_KEY 36
#define SAMP_RID_ENTRY_TYPE 40
#define SAMP_RID_ENTRY_RANK 44
#define SAMP_NAME_PREFIX 20

#define SAMP_OTHER_ENTRY_SIZE 12
#define SAMP_OTHER_ENTRY_HASH 0
#define SAMP_OTHER_ENTRY_ID 4
#define SAMP_OTHER_ENTRY_TYPE 8

#define SAMP_IID_ENTRY_SIZE 12
#define SAMP_IID_ENTRY_IID 0
#define SAMP_IID_ENTRY_KEY 4
#define SAMP_IID_ENTRY_TYPE 8

#define SAMP_ROOT_ENTRY_SIZE 4
#define SAMP_UNAME_ENTRY_SIZE 32
#define SAMP_UNAME_ENTRY_TYPE 0
#define SAMP_UNAME_ENTRY_NAME 4
#define SAMP_UNAME_ENTRY_KEY 28
#define SAMP_SIDU_ENTRY_SIZE 12
#define SAMP_SIDU_ENTRY_TYPE 0
#define SAMP_SIDU_ENTRY_HASH 4
#define SAMP_SIDU_ENTRY_KEY 8

#define SAMP_MIN_TABLE_ENTRIES 256

// Display classes of the Rank field.
#define SAMP_CLASS_GROUP 0
#define SAMP_CLASS_ALIAS 1
#define SAMP_CLASS_TRUST 2
#define SAMP_CLASS_MACHINE 3
#define SAMP_CLASS_USER 4
#define SAMP_CLASS_NONE (-1)

// Kinds of table (the empty-slot values differ).
#define SAMP_TABLE_RID 0
#define SAMP_TABLE_OTHER 1
#define SAMP_TABLE_IID 2
#define SAMP_TABLE_ROOT 3
#define SAMP_TABLE_UNAME 4
#define SAMP_TABLE_SIDU 5

typedef struct _SAMP_HASH_TABLE {
    uint8_t *Entries; // lmmalloc'd, EntryCount x EntrySize bytes
    uint32_t EntryCount;
    uint32_t EntrySize;
    uint32_t Kind;
    uint32_t Freed; // Arg1
    uint32_t Used;  // Arg2
} SAMP_HASH_TABLE;

// One domain of this server: 0 Builtin, 1 the account domain.
typedef struct _SAMP_DEFINED_DOMAIN {
    BLOB_HANDLE BlobHandle;
    SAMP_HASH_TABLE RidToKey;  // hash area 0
    SAMP_HASH_TABLE OtherToId; // hash area 1
    SAMP_HASH_TABLE IidToKey;  // hash area 2
    uint32_t Dirty;            // bit n: area n changed in memory since it was written
    uint32_t FormatVersion;
} SAMP_DEFINED_DOMAIN;

extern SAMP_DEFINED_DOMAIN SampDefinedDomains[2];
extern uint32_t SampDefinedDomainsCount;
extern uint32_t SampAccountDomainIndex; // 1
extern uint32_t SampBuiltinDomainIndex; // 0

// The lsa file: its blob handle, the root table (the server object's key, area 0), the
// UName-to-SID table (area 1) and the SID-to-UName table (area 2).
extern BLOB_HANDLE SampRootBlobHandle;
extern SAMP_HASH_TABLE SampRootTable;
extern SAMP_HASH_TABLE SampUNameToSidHashTable;
extern SAMP_HASH_TABLE SampSidToUNameHashTable;
extern uint32_t SampRootHashesDirty; // bit n: root area n changed in memory

// Set while a checker write stores records of one domain.
extern BOOLEAN SampTransactionWithinDomain;
extern uint32_t SampTransactionDomainIndex;

// Entries for n objects: the smallest power of two >= 2n, at least 256.
uint32_t SampTableSize(uint32_t objects);
// (Re)allocates a table of entries x the kind's entry size, every slot empty, counts 0.
NTSTATUS SampInitializeTable(SAMP_HASH_TABLE *table, uint32_t kind, uint32_t entries);
void SampFreeTable(SAMP_HASH_TABLE *table);
// Takes an area image read from a file; 0xC0000102 when it is not made of whole entries.
NTSTATUS SampInstallTable(SAMP_HASH_TABLE *table, uint32_t kind, void *area, uint32_t length,
                          uint32_t freed, uint32_t used);

uint32_t SampHashName(const char *name, uint32_t length); // upper-cased in the server code set
uint32_t SampHashSid(PSID sid);
uint32_t SampHashId(uint32_t id);

int SampDisplayClass(uint32_t type, uint32_t account_control);
uint32_t SampDisplayInformationSize(uint32_t type, uint32_t account_control, uint32_t name_length,
                                    uint32_t full_name_length, uint32_t comment_length);

// RID-to-key table of a domain. The entry's Rank is computed and the ranks of its class kept
// ascending by name ignoring case. Negative when the table has no room or memory runs out.
NTSTATUS SampAddEntryByRid(uint32_t domain, uint32_t rid, int32_t key, uint32_t type,
                           uint32_t account_control, uint32_t display_size,
                           const MBSCHAR_STRING *name);
NTSTATUS SampLookupIndexByRid(uint32_t rid, uint32_t domain, uint32_t *index);
NTSTATUS SampDeleteEntryByRid(uint32_t domain, uint32_t rid);

// Other-to-ID table: a name (groups, aliases, users, secrets) or a SID (LSA accounts, trusts,
// memberships) to the object's RID or IID. Lookups compare the object's real name or SID, so
// names differing only in case are one name. type 0 in a name lookup matches any of 2, 3, 4.
NTSTATUS SampAddRidOrIidByNameOrSid(uint32_t domain, const MBSCHAR_STRING *name, PSID sid,
                                    uint32_t type, uint32_t id);
NTSTATUS SampLookupRidOrIidByNameOrSid(const MBSCHAR_STRING *name, PSID sid, uint32_t domain,
                                       uint32_t type, uint32_t *id, uint32_t *index);
NTSTATUS SampDeleteRidOrIidByNameOrSid(uint32_t domain, const MBSCHAR_STRING *name, PSID sid,
                                       uint32_t type);

// IID-to-key table.
NTSTATUS SampAddEntryByIid(uint32_t domain, uint32_t iid, int32_t key, uint32_t type);
NTSTATUS SampLookupIndexByIid(uint32_t iid, uint32_t domain, uint32_t *index);
NTSTATUS SampDeleteEntryByIid(uint32_t domain, uint32_t iid);

// Stores a SidUName record in the lsa file and enters it in both root tables. name: at most 20
// characters. 0xC0000063 when the SID is mapped already.
NTSTATUS SampAddSidUnixNamePair(const MBSCHAR_STRING *name, PSID sid);
// Blob key of the SidUName record of a SID, or BLOB_INVALID_KEY; index of its SID-to-UName slot.
int32_t SampLookupSidUName(PSID sid, uint32_t *index);

// Completes a change that a writer killed while writing it left in the journal, under the store
// lock; every open of the files through the library does so first, and the checker before it
// reads them. 0 when there was none or it was completed.
NTSTATUS LedgerRecoverJournal(void);

// Splits a SID into a new lmmalloc'd domain SID (all but the last sub-authority) and the RID.
NTSTATUS SampSplitSid(PSID sid, PSID *domain, uint32_t *rid);

// Entry field access for table index i.
static inline uint8_t *SampEntry(const SAMP_HASH_TABLE *t, uint32_t i) {
    return t->Entries + (size_t)i * t->EntrySize;
}

#ifdef __cplusplus
}

static_assert(SAMP_RID_ENTRY_RANK + 4 == SAMP_RID_ENTRY_SIZE, "RID-to-key entry");
static_assert(SAMP_RID_ENTRY_PREFIX + SAMP_NAME_PREFIX == SAMP_RID_ENTRY_KEY, "name prefix");
static_assert(SAMP_OTHER_ENTRY_TYPE + 4 == SAMP_OTHER_ENTRY_SIZE, "other-to-ID entry");
static_assert(SAMP_IID_ENTRY_TYPE + 4 == SAMP_IID_ENTRY_SIZE, "IID-to-key entry");
static_assert(SAMP_UNAME_ENTRY_KEY + 4 == SAMP_UNAME_ENTRY_SIZE, "UName-to-SID entry");
static_assert(SAMP_SIDU_ENTRY_KEY + 4 == SAMP_SIDU_ENTRY_SIZE, "SID-to-UName entry");
#endif
