// The name database of ozk.wins: the two tables NamAddTbl (one row per name) and OwnAddTbl (one
// row per owner) as data, the fixed-width row layouts, the flag word, owner ids, the marker row,
// and packing of rows field by field in little-endian order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wins/jet.h"

// Column of a table: name, type code, width and offset in the row.
struct NmsDbColumn {
    const char *name;
    uint32_t type;
    uint32_t width;
    uint32_t offset;
};

// Index of a table: name, key description ("+col\0...\0"), its length and flags.
struct NmsDbIndex {
    const char *name;
    const char *key;
    uint32_t keylen;
    uint32_t flags;
};

#define NMSDB_DENSITY 80u
#define NMSDB_NAM_PAGES 250u
#define NMSDB_OWN_PAGES 1u
#define NMSDB_CONNECT ";COUNTRY=1; LANGID=0x0409; CP=1252"
#define NMSDB_LANGID 0x0409u
#define NMSDB_CODEPAGE 1252u
#define NMSDB_USER "admin"
#define NMSDB_PASSWORD ""
#define NMSDB_NAM_TABLE "NamAddTbl"
#define NMSDB_OWN_TABLE "OwnAddTbl"

// NamAddTbl columns, in order.
enum NmsDbNamCol { NAM_NAME, NAM_ADDRESS, NAM_FLAGS, NAM_OWNERID, NAM_VERSIONNO, NAM_TIMESTAMP };
inline constexpr NmsDbColumn NmsDbNamColumns[] = {
    {"name", JET_coltypBinary, 239, 0},        {"address", JET_coltypLongBinary, 504, 239},
    {"flags", JET_coltypLong, 4, 743},         {"ownerid", JET_coltypUnsignedByte, 1, 747},
    {"versionno", JET_coltypCurrency, 8, 748}, {"timestamp", JET_coltypLong, 4, 756},
};
inline constexpr uint32_t NMSDB_NAM_ROW = 760;

// OwnAddTbl columns, in order.
enum NmsDbOwnCol { OWN_OWNERID, OWN_ADDRESS, OWN_STATE, OWN_VERSIONNO, OWN_UID };
inline constexpr NmsDbColumn NmsDbOwnColumns[] = {
    {"OwnerId", JET_coltypUnsignedByte, 1, 0}, {"address", JET_coltypBinary, 504, 1},
    {"state", JET_coltypUnsignedByte, 1, 505}, {"versionno", JET_coltypCurrency, 8, 506},
    {"uid", JET_coltypLong, 4, 514},
};
inline constexpr uint32_t NMSDB_OWN_ROW = 518;

inline constexpr NmsDbIndex NmsDbNamIndexes[] = {
    {"NETBIOSNAME", "+name\0", 7, 0x11},
    {"OWNERVERSION", "+ownerid\0+versionno\0", 21, 0x2},
};
inline constexpr NmsDbIndex NmsDbOwnIndex = {"OWNERID", "+OwnerId\0", 10, 0x11};

// Each column lies right after the one before and the last one ends the row.
constexpr bool nmsdb_packed(const NmsDbColumn *c, size_t n, uint32_t row) {
    uint32_t at = 0;
    for (size_t i = 0; i < n; i++) {
        if (c[i].offset != at)
            return false;
        at += c[i].width;
    }
    return at == row;
}
static_assert(nmsdb_packed(NmsDbNamColumns, 6, NMSDB_NAM_ROW));
static_assert(nmsdb_packed(NmsDbOwnColumns, 5, NMSDB_OWN_ROW));
static_assert(NmsDbNamColumns[NAM_ADDRESS].offset == 239 &&
              NmsDbNamColumns[NAM_FLAGS].offset == 743 &&
              NmsDbNamColumns[NAM_OWNERID].offset == 747 &&
              NmsDbNamColumns[NAM_VERSIONNO].offset == 748 &&
              NmsDbNamColumns[NAM_TIMESTAMP].offset == 756);
static_assert(NmsDbOwnColumns[OWN_ADDRESS].offset == 1 &&
              NmsDbOwnColumns[OWN_STATE].offset == 505 &&
              NmsDbOwnColumns[OWN_VERSIONNO].offset == 506 &&
              NmsDbOwnColumns[OWN_UID].offset == 514);
// The key strings include the final NUL of the string literal as their closing NUL.
static_assert(sizeof("+name\0") == 7 && sizeof("+ownerid\0+versionno\0") == 21 &&
              sizeof("+OwnerId\0") == 10);

#define NMSDB_NAME_MAX 239u
#define NMSDB_ADDRESS_WIDTH 504u
#define NMSDB_ADDRESS_SIZE 12u
#define NMSDB_MEMBER_SIZE 20u
#define NMSDB_MAX_MEMBERS 25u
static_assert(4 + NMSDB_MAX_MEMBERS * NMSDB_MEMBER_SIZE == NMSDB_ADDRESS_WIDTH);

// Flag word fields.
#define NMSDB_TYPE_MASK 0x3u
#define NMSDB_UNIQUE 0u
#define NMSDB_NORMAL_GROUP 1u
#define NMSDB_SPECIAL_GROUP 2u
#define NMSDB_MULTIHOMED 3u
#define NMSDB_STATE_SHIFT 2
#define NMSDB_STATE_MASK 0xCu
#define NMSDB_ACTIVE 0u
#define NMSDB_RELEASED 1u
#define NMSDB_TOMBSTONE 2u
#define NMSDB_DELETED 3u
#define NMSDB_LOCAL 0x10u
#define NMSDB_NODE_SHIFT 5
#define NMSDB_NODE_MASK 0x60u
#define NMSDB_BNODE 0u
#define NMSDB_PNODE 1u
#define NMSDB_MNODE 2u
#define NMSDB_HNODE 3u
#define NMSDB_STATIC 0x80u
#define NMSDB_FLAG_BITS 0xFFu

inline uint32_t NmsDbEntryType(uint32_t flags) {
    return flags & NMSDB_TYPE_MASK;
}
inline uint32_t NmsDbState(uint32_t flags) {
    return (flags & NMSDB_STATE_MASK) >> NMSDB_STATE_SHIFT;
}
inline uint32_t NmsDbNodeType(uint32_t flags) {
    return (flags & NMSDB_NODE_MASK) >> NMSDB_NODE_SHIFT;
}
// The flag word of a row; a normal group keeps neither node type nor the LOCAL bit.
inline uint32_t NmsDbMakeFlags(uint32_t type, uint32_t state, bool local, uint32_t node,
                               bool is_static) {
    uint32_t f = (type & 3u) | ((state & 3u) << NMSDB_STATE_SHIFT) | (is_static ? NMSDB_STATIC : 0);
    if (type != NMSDB_NORMAL_GROUP)
        f |= (local ? NMSDB_LOCAL : 0) | ((node & 3u) << NMSDB_NODE_SHIFT);
    return f;
}

// Owner ids.
#define NMSDB_LOCAL_OWNER 0u
#define NMSDB_MAX_OWNERS 100u
#define NMSDB_MARKER_OWNER 250u
#define NMSDB_OWNER_ACTIVE 0u
#define NMSDB_OWNER_DELETED 2u

// The marker row that keeps the highest version a local row has held.
#define NMSDB_MARKER_NAME "xx--WINS--xx"
#define NMSDB_MARKER_KEYLEN 12u
#define NMSDB_MARKER_FLAGS NMSDB_STATIC
#define NMSDB_NEVER 0x7FFFFFFFu
static_assert(sizeof(NMSDB_MARKER_NAME) - 1 == NMSDB_MARKER_KEYLEN);

// One address: the value 4, the IPv4 address, 0.
struct NmsDbAddress {
    uint32_t family = 4;
    uint32_t ip = 0;
    uint32_t zero = 0;
};

// A member of a special group or multihomed row.
struct NmsDbMember {
    uint32_t owner = 0;
    uint32_t timestamp = 0;
    NmsDbAddress address;
};

// A NamAddTbl row unpacked. For UNIQUE and NORMAL_GROUP rows `address` holds the address; for
// the others `members[0..nmembers)` hold the member list.
struct NmsDbRow {
    uint8_t name[NMSDB_NAME_MAX];
    uint32_t keylen;
    uint8_t addr_raw[NMSDB_ADDRESS_WIDTH];
    uint32_t flags;
    uint8_t owner;
    uint64_t version;
    uint32_t timestamp;
};

// An OwnAddTbl row unpacked.
struct NmsDbOwnRow {
    uint8_t owner;
    NmsDbAddress address;
    uint8_t state;
    uint64_t version;
    uint32_t uid;
};

// Row packing (little-endian, field by field). Each returns false when the row would not fit its
// columns: a key length of 0 or above 239, or more than 25 members.
bool NmsDbPackNamRow(const NmsDbRow *row, uint8_t out[NMSDB_NAM_ROW]);
void NmsDbUnpackNamRow(const uint8_t in[NMSDB_NAM_ROW], uint32_t keylen, NmsDbRow *row);
void NmsDbPackOwnRow(const NmsDbOwnRow *row, uint8_t out[NMSDB_OWN_ROW]);
void NmsDbUnpackOwnRow(const uint8_t in[NMSDB_OWN_ROW], NmsDbOwnRow *row);

// The address column encodings.
void NmsDbPackAddress(const NmsDbAddress *a, uint8_t out[NMSDB_ADDRESS_SIZE]);
void NmsDbUnpackAddress(const uint8_t in[NMSDB_ADDRESS_SIZE], NmsDbAddress *a);
bool NmsDbPackMembers(const NmsDbMember *m, uint32_t count, uint8_t out[NMSDB_ADDRESS_WIDTH]);
// Reads at most 25 members; returns the stored count (which may be larger in a damaged row).
uint32_t NmsDbUnpackMembers(const uint8_t in[NMSDB_ADDRESS_WIDTH], NmsDbMember *m,
                            uint32_t *stored);

// A name whose 16th byte is 0x1B is stored with its first and 16th bytes exchanged, so such names
// sort together at the start byte 0x1B; the reverse puts a stored name read back into wire order.
void NmsDbToStoredName(uint8_t *name, uint32_t length);
void NmsDbToWireName(uint8_t *name, uint32_t length);

// A stored name is sound when 1 <= length <= 239 and its last byte is NUL, or it is the marker.
bool NmsDbStoredNameValid(const uint8_t *name, uint32_t length);
bool NmsDbIsMarker(const uint8_t *name, uint32_t length);

// The two tables of an open database and their column ids, in column order.
struct NmsDbTables {
    JET_TABLEID nam = nullptr;
    JET_TABLEID own = nullptr;
    JET_COLUMNID nam_col[6] = {};
    JET_COLUMNID own_col[5] = {};
};

// Creates both tables with their columns and indexes, as a new database needs them.
JET_ERR NmsDbCreateTables(JET_SESID s, JET_DBID db, NmsDbTables *out);
// Opens both tables of an existing database and finds their columns.
JET_ERR NmsDbOpenExistingTables(JET_SESID s, JET_DBID db, NmsDbTables *out);
// Sets or reads every column of the current (prepared) row from or into a packed row.
JET_ERR NmsDbSetNamColumns(JET_SESID s, const NmsDbTables *t, const uint8_t raw[NMSDB_NAM_ROW],
                           uint32_t keylen);
JET_ERR NmsDbGetNamColumns(JET_SESID s, const NmsDbTables *t, uint8_t raw[NMSDB_NAM_ROW],
                           uint32_t *keylen);
JET_ERR NmsDbSetOwnColumns(JET_SESID s, const NmsDbTables *t, const uint8_t raw[NMSDB_OWN_ROW]);
JET_ERR NmsDbGetOwnColumns(JET_SESID s, const NmsDbTables *t, uint8_t raw[NMSDB_OWN_ROW]);

// ---- Sessions, start-up and the version counter -----------------------------------------------

#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsglob.h"

// Session kinds: the thread that starts a session and opens its tables.
#define NMSDB_KIND_PULL 1u      // pull replicator
#define NMSDB_KIND_PUSH 2u      // push replicator
#define NMSDB_KIND_STOPPING 3u  // the main thread while the server stops
#define NMSDB_KIND_WORKER 4u    // name-request workers
#define NMSDB_KIND_CHALLENGE 5u // challenge manager
#define NMSDB_KIND_SCAVENGER 6u // scavenger
#define NMSDB_KIND_ADMIN 10u    // administration interface and static initialisation

#define NMSDB_BACKUP_FULL 4u

// Event ids of the database layer.
#define NMSDB_EVT_SLOT_START 0xC0011037u
#define NMSDB_EVT_SLOT_SESSION 0xC0011038u
#define NMSDB_EVT_UNEXPECTED 0xC001104Cu
#define NMSDB_EVT_STORE_FAILED 0xC001106Cu
#define NMSDB_EVT_EMPTY_DB 0x4001100Au
#define NMSDB_EVT_NO_OWNERS 0x4001100Bu
#define NMSDB_EVT_BAD_OWNERS 0xC001108Eu
#define NMSDB_EVT_BACKUP_FAILED 0xC00110BAu
#define WINS_EXC_DB_INCONSISTENT 0xE000000Fu

// One thread's way to the database, kept in its thread slot.
struct NameDbSession {
    JET_SESID sesid = 0;
    JET_DBID dbid = 0;
    NmsDbTables tables;
    bool nam_open = false;
    bool own_open = false;
    bool store_locked = false; // NameDbOpenTables took the table-store lock
    UxHeap heap = 0;           // the heap of the thread's last bulk read
    uint32_t kind = 0;
};

// One table-store parameter of start-up: number, value, text (null for a value).
struct NmsDbParameter {
    uint32_t number;
    uintptr_t value;
    const char *text;
};
#define NMSDB_MAX_PARAMETERS 17
// The parameters start-up passes, in their order; returns how many (written up to room).
size_t NmsDbParameters(const CnfBlock *cnf, NmsDbParameter *out, size_t room);

// The owner map: one entry per owner id.
struct NmsDbOwnerEntry {
    NmsDbAddress address;
    uint32_t state;
    uint32_t member_precedence;
    uint64_t start_version;
    uint32_t uid;
};

// Start-up: opens or creates the database, scans the versions and loads the owner map. The
// calling thread keeps the session it made. 0 or 0xE0000001; a damaged owner table raises.
uint32_t NameDbInit(void);
void NameDbTerminate(void);

// Per-thread sessions; failures raise 0xE0000001 (the thread's handler takes it).
void NameDbStartSession(uint32_t kind);   // db_begin_thread
uint32_t NameDbOpenTables(uint32_t kind); // db_begin_read: takes the table-store lock
uint32_t NameDbCloseTables(void);         // db_end_read: releases it
uint32_t NameDbEndSession(void);          // db_end_thread
uint32_t NameDbCommit(void);              // db_commit_thread
uint32_t NameDbSetIndex(uint32_t table, const char *index);
uint32_t NameDbSetSessionParameter(uint32_t value);
NameDbSession *NameDbCurrentSession(void);

// Writes the marker row with version (the given session, else the thread's); with take_lock it
// takes the registration lock and never lowers the marker.
uint32_t NameDbWriteMarker(NameDbSession *session, uint64_t version, bool take_lock);
// Backs the files up into directory; the first backup of a run is always full.
uint32_t NameDbBackup(const char *directory, uint32_t kind); // db_backup
uint32_t NmsDbGetLastBackupKind(void);

// Creates one table (0 NamAddTbl, 1 OwnAddTbl) with its columns and indexes; finds the column
// ids of an open table.
JET_ERR NmsDbCreateTable(JET_SESID s, JET_DBID db, uint32_t which, NmsDbTables *t);
JET_ERR NmsDbNamColumnIds(JET_SESID s, NmsDbTables *t);
JET_ERR NmsDbOwnColumnIds(JET_SESID s, NmsDbTables *t);

// Reads OwnAddTbl into the owner map at start-up, then removes owners that carry this server's
// address and the lower of two active owners sharing one address.
uint32_t NameDbLoadOwners(NameDbSession *s);

// OwnAddTbl row actions.
#define NMSDB_OWNER_INSERT 0u
#define NMSDB_OWNER_MODIFY 1u
#define NMSDB_OWNER_DELETE 2u

#define NMSDB_EVT_OWNER_TXN 0xC001106Eu
#define NMSDB_EVT_SAME_ADDRESS 0xC00110C4u
#define NMSDB_EVT_OWNER_REMOVING 0x40011027u
#define NMSDB_EVT_OWNER_REMOVED 0x4001101Fu
#define NMSDB_EVT_RANGE_DELETED 0xC00110C0u
#define NMSDB_EVT_CLEANUP_FAILED 0xC00110ACu
#define NMSDB_RANGE_BATCH 50u

// Inserts, modifies or deletes the OwnAddTbl row of owner through the calling thread's session
// (which has OwnAddTbl open); a delete uses only the owner id. A missing row to modify or delete
// raises 0xE0000002.
uint32_t NameDbWriteOwnerRow(uint32_t action, uint32_t owner, const NmsDbAddress *address,
                             uint32_t state, const uint64_t *version,
                             const uint32_t *uid); // db_write_owner_record
// Removes an owner: its map entry, its OwnAddTbl row and every name row it owns.
uint32_t NameDbDeleteOwner(uint32_t owner, const NmsDbAddress *address);
// Deletes the owner's name rows with versions first..last (both 0: all of them) in batches of
// 50; with release_between the registration lock is given up between batches.
uint32_t NameDbDeleteOwnerRange(uint32_t owner, uint64_t first, uint64_t last, bool take_lock,
                                bool release_between); // db_delete_owner_records
// Retires every owner above 0 that no longer owns a row; *highest gets the highest owner id
// that still owns rows.
uint32_t NameDbCleanupOwners(uint32_t *highest);
// Tests only: called after each batch of a range deletion with the rows it deleted (the
// registration lock already given up when another batch follows and release_between is set).
extern void (*NmsDbRangeBatchHook)(uint32_t deleted);

// The process-wide state, each under the lock named.
UxCriticalSection *NmsDbRegistrationLock(void); // the version-counter lock too
UxCriticalSection *NmsDbOwnerMapLock(void);
uint64_t NmsDbGetVersionCounter(void); // registration lock
void NmsDbSetVersionCounter(uint64_t v);
uint64_t NmsDbNextVersion(void); // hands out the counter and adds one
uint64_t NmsDbGetLocalScanStart(void);
void NmsDbSetLocalScanStart(uint64_t v);
uint64_t NmsDbGetHighestLocalAtStart(void);
uint32_t NmsDbGetStartTime(void);
uint32_t NmsDbGetOwnerCount(void); // owner-map lock
void NmsDbSetOwnerCount(uint32_t n);
uint64_t NmsDbGetOwnerHighest(uint32_t owner);
void NmsDbSetOwnerHighest(uint32_t owner, uint64_t v);
bool NmsDbGetOwnerEntry(uint32_t owner, NmsDbOwnerEntry *out);
void NmsDbPutOwnerEntry(uint32_t owner, const NmsDbOwnerEntry *in);
bool NmsDbGetMarker(uint64_t *version); // registration lock
bool NmsDbIsOpened(void);
bool NmsDbGetReservationFound(void);
void NmsDbSetReservationFound(bool found);
int32_t NmsDbCountedSessions(void);
// Clears every item to its value before start-up (a fresh process, for tests).
void NmsDbResetState(void);

// Database frozen by the stop sequence (or a failed start-up): the threads still running keep
// the table-store lock, and NameDbTerminate leaves the store alone.
void NmsDbSetFrozen(bool frozen);
bool NmsDbIsFrozen(void);

// ---- Name record operations ---------------------------------------------------------------------

#define NMSDB_EVT_CONFLICT_LOST 0xC001104Au
#define NMSDB_EVT_BAD_ROW 0xC00110B6u
#define NMSDB_EVT_RELEASE_TYPE 0xC001109Au
#define NMSDB_EVT_RELEASE_ADDRESS 0xC001109Bu
#define NMSDB_EVT_REFRESH_NO_ROW 0x40011023u
#define NMSDB_EVT_REFRESH_NOT_OWNED 0xC00110ADu
#define WINS_EXC_NOT_OWNER 0xE0000016u // a strict refresh of a row another server owns

// Match results of an answer.
#define NMSDB_MATCH_NONE 0u
#define NMSDB_MATCH_EXISTS 1u
#define NMSDB_MATCH_REFUSED 3u

// Write modes of NameDbWriteRow.
#define NMSDB_WRITE_INSERT 0u
#define NMSDB_WRITE_REPLACE 2u

// The request (or answer) of a name operation.
struct NameRecord {
    uint8_t *name;         // the stored name
    uint32_t name_length;  // NUL included
    NmsDbAddress *address; // of a unique or normal group request
    uint32_t timestamp;    // to write; the request time; in an answer the row's
    uint32_t member_count;
    NmsDbMember members[NMSDB_MAX_MEMBERS];
    uint64_t version;
    uint32_t match_result;
    uint32_t state;
    uint8_t node_type;
    uint8_t owner;
    uint8_t entry_type;
    uint32_t update_version;   // an insert or replacement writes ownerid and versionno
    uint32_t update_timestamp; // an insert, replacement or refresh writes timestamp
    uint32_t is_static;
    uint32_t admin; // from the administration interface or start-up: looser checks
    uint32_t local;
};

// Writes R's row into NamAddTbl: an insert or a replacement of the current row. 0, the table
// store's code of the failed step (-1605 when an inserted name exists), or 0xE0000001 (a name
// length of 0 or above 239 is refused before anything is written).
int32_t NameDbWriteRow(NameDbSession *session, JET_TABLEID table, const NameRecord *r,
                       uint32_t mode);
int32_t NameDbWriteMembers(NameDbSession *session, JET_TABLEID table, const NameRecord *r,
                           uint32_t mode);
// Reads the current row's members that are still valid at threshold (all of them with
// keep_all); *found when one of them has the address of r's first member.
uint32_t NameDbReadMembers(NameDbSession *session, JET_TABLEID table, const NameRecord *r,
                           uint32_t threshold, uint32_t *count, NmsDbMember *members, bool keep_all,
                           bool *found);
uint32_t NameDbInsertUnique(NameRecord *r, NameRecord *a);
uint32_t NameDbInsertGroup(NameRecord *r, NameRecord *a);
uint32_t NameDbReplaceConflicting(NameRecord *r, NameRecord *a);
uint32_t NameDbReplaceIfSameOwner(NameRecord *r, NameRecord *a);
uint32_t NameDbReleaseIfMatch(NameRecord *r, NameRecord *a);
uint32_t NameDbQuery(NameRecord *r, NameRecord *a);
uint32_t NameDbRefresh(bool strict, NameRecord *r, NameRecord *a);

// ---- Bulk reads and record actions --------------------------------------------------------------

#define NMSDB_EVT_NO_START_ROW 0xC001106Fu
#define NMSDB_EVT_PUSH_NONE 0x40011014u
#define NMSDB_EVT_READ_NONE 0x40011013u
#define NMSDB_EVT_OWNER_LOOKUP 0xC00110A9u
#define NMSDB_EVT_READ_ADMIN 0xC0011080u
#define NMSDB_EVT_READ_PUSH 0xC001107Eu
#define NMSDB_EVT_READ_OTHER 0xC0011083u
#define NMSDB_EVT_PAIRS 0xC00110ABu
#define NMSDB_EVT_FIRST_BYTE 0xC00110BDu

#define NMSDB_READ_SLOT 72u     // size estimate per record slot
#define NMSDB_READ_PAIR 24u     // size estimate per member pair
#define NMSDB_READ_FIRST 1000u  // record slots before any doubling
#define NMSDB_PUSH_LIMIT 5000u  // records of one push read
#define NMSDB_FILTER_STATIC 1u  // NameDbGetRecordsByName: static rows only
#define NMSDB_FILTER_DYNAMIC 2u // dynamic rows only

// A member as a bulk read reports it: the address of its owner server, then its own.
struct NmsDbPair {
    NmsDbAddress owner;
    NmsDbAddress member;
};
static_assert(sizeof(NmsDbPair) == NMSDB_READ_PAIR);

// One row of a bulk read's answer.
struct ReadRecord {
    uint32_t name_length;
    uint32_t member_count;
    NmsDbAddress address; // a unique or normal group row
    NmsDbPair *pairs;     // a special group or multihomed row
    uint64_t version;
    uint32_t timestamp;
    uint32_t new_timestamp; // filled by the caller before NameDbUpdateOrDelete
    uint32_t update_mark;   // set by the scavenger
    uint32_t group;         // 1 for a normal or special group row
    uint8_t *name;          // copy of the stored name
    uint32_t flags;         // the caller sets the new flags before NameDbUpdateOrDelete
};

// What the scavenger's verification read uses of its record.
struct NmsDbVerifyData {
    uint32_t owner;
    uint32_t time;
};

// An entry of NameDbGetNamesByFirstByte's list.
struct NmsDbNameEntry {
    uint32_t word; // left zero
    uint8_t *name;
};

// The rows of one owner (or of every replica) by version. The answer lives in a heap kept in
// the session until the caller destroys it, or the next bulk read of the thread replaces it.
uint32_t NameDbGetRecords(uint32_t kind, int priority, uint64_t first, uint64_t last,
                          uint32_t max_records, bool no_upper_bound, bool all_replicas,
                          const NmsDbVerifyData *verify, const NmsDbAddress *owner_address,
                          bool dynamic_only, ReadRecord **out, uint32_t *size_estimate,
                          uint32_t *count); // db_read_owner_records
void NameDbGetMemberPairs(NameDbSession *session, uint32_t kind, int priority, JET_SESID sesid,
                          JET_TABLEID table, bool keep_all, ReadRecord *record);
// Rows in name order from start_name (none: the first, or the last backwards).
uint32_t NameDbGetRecordsByName(const uint8_t *start_name, uint32_t start_length,
                                uint32_t direction, uint32_t max_records,
                                const NmsDbAddress *owner_address, uint32_t filter,
                                ReadRecord **out, uint32_t *size_estimate,
                                uint32_t *count); // db_get_records_by_name
// The active names whose stored form begins with byte, in wire order; list and names from
// lmcalloc, freed by the caller with lmfree.
uint32_t NameDbGetNamesByFirstByte(uint8_t byte, NmsDbNameEntry **list,
                                   uint32_t *count); // db_get_browser_names (0x1B)
// Applies the record's new flags and timestamp to its row, or deletes the row (state DELETED).
uint32_t NameDbUpdateOrDelete(ReadRecord *record, int priority, bool change_priority,
                              uint32_t kind); // db_update_record

// The version counter after a local change that replication carries: the save of the next safe
// value is started once its mark is passed, the counter moves on, and the push partners hear of
// it. The caller holds the registration lock.
void NmsDbLocalVersionUsed(void);
// This server's own records up to version last came back from a partner: when last is at or
// above the counter, the save of the next safe value is started if last is past its mark and
// none is under way, and the counter goes to last + 1.
void NmsDbVersionCameBack(uint64_t last);
// The point past which the next safe counter value is saved (0: none); the saver sets it and
// clears the started flag when it has run.
void NmsDbSetVersionSaveMark(uint64_t mark);
void NmsDbVersionSaveDone(void);

// ---- Routines of the replication layer and the configuration unit -------------------------------

// The owner lookup: the id of the active owner entry with address (entering it when *add is
// set). The bulk reads call it with *add 0 and mode 2. 0, or 0xE0000001 when there is none.
uint32_t rpl_find_or_add_owner(const NmsDbAddress *address, int *add, uint32_t *owner, int mode,
                               uint32_t precedence, const uint64_t *start_version,
                               uint64_t *previous_start, const uint32_t *uid,
                               uint32_t *previous_uid);
// Tells the push replicator that local records changed (propagate 0).
void rpl_notify_push_partners(int propagate, uint32_t value, const WinsAddress *skip1,
                              const WinsAddress *skip2);
// Stores the next safe counter value in the registry (the thread the counter's mark starts).
uint32_t cnf_write_next_version(int from_poll);
