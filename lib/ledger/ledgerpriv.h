// Internals shared by the modules of the accounts library.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "ledger/ledger.h"
#include "ledger/ledger_tables.h"
#include "ledger/ledger_types.h"
#include "secstore/blob.h"

namespace ledger {

constexpr NTSTATUS kCorrupt = 0xC0000102;
constexpr NTSTATUS kNoMemory = 0xC0000017;
constexpr NTSTATUS kInvalidParameter = 0xC000000D;
constexpr NTSTATUS kInvalidHandle = 0xC0000008;
constexpr NTSTATUS kNoSuchUser = 0xC0000064;
constexpr NTSTATUS kNoneMapped = 0xC0000073;
constexpr NTSTATUS kUserExists = 0xC0000063;
constexpr NTSTATUS kUnsuccessful = 0xC0000001;
constexpr NTSTATUS kNameCollision = 0xC0000035;
constexpr NTSTATUS kRevisionMismatch = 0xC0000059;

// Files: 0 Builtin, 1 account domain (the domain indexes), 2 lsa, 3 change log.
enum { FILE_BUILTIN = 0, FILE_ACCOUNT = 1, FILE_LSA = 2, FILE_CHGLOG = 3, FILE_COUNT = 4 };
extern const uint32_t kFileBlobType[FILE_COUNT];

// This server's name, upper case, at most 15 characters.
std::string server_name();
// lanman.ini ProductType is exactly "LanmanNT".
bool is_controller();
std::string file_path(int which);

// A fetched record, freed with the object.
struct Record {
    void *data = nullptr;
    uint32_t length = 0;
    uint32_t type = 0;
    Record() = default;
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() { clear(); }
    void clear() {
        if (data)
            lmfree(data);
        data = nullptr;
        length = 0;
    }
};

// Whole-store lock of one call: the accounts store lock in read or write mode, then the files
// opened (once per process) and every hash area whose generation moved re-read.
// A write lock taken for a session caller (an RPC or RAP client) on a backup controller (the
// account domain's ServerRole 2) fails with 0xC00000DE: the primary holds the databases, and
// only the replication apply path and in-process tools write them here.
constexpr NTSTATUS kBackupController = 0xC00000DE;
class StoreLock {
public:
    explicit StoreLock(bool write);
    ~StoreLock();
    NTSTATUS status() const { return status_; }

private:
    NTSTATUS status_;
    bool locked_;
    bool write_;
};

// Within its scope the write locks of this thread are not refused on a backup: the role and
// replica-source classes (so that promotion works), this server's own records (logon
// statistics, the UNIX name map) and the replication apply path.
class BackupWriteAllowed {
public:
    BackupWriteAllowed();
    ~BackupWriteAllowed();
    BackupWriteAllowed(const BackupWriteAllowed &) = delete;
    BackupWriteAllowed &operator=(const BackupWriteAllowed &) = delete;
};

// Opens the files (under a held store lock) and re-reads changed hash areas.
NTSTATUS store_attach();
// Writes every table changed in memory. A failure leaves the caches marked for a full re-read.
NTSTATUS store_flush_tables();
// The next lock re-reads every area.
void store_invalidate();
BLOB_HANDLE file_handle(int which);

// Changes of a write lock, all or nothing (journal.cpp). Within the outermost write lock of a
// thread the calls below gather the records and hash areas in memory, and reads through them see
// what the lock changed; the lock's end writes the journal and then the files. Outside a write
// lock they go straight to the store. Blob statuses.
uint32_t jstore(BLOB_HANDLE h, uint32_t type, uint32_t length, const void *data, uint32_t *key);
uint32_t jreplace(BLOB_HANDLE h, uint32_t type, uint32_t length, const void *data, int32_t key);
uint32_t jdelete(BLOB_HANDLE h, int32_t key);
uint32_t jfetch(BLOB_HANDLE h, int32_t key, uint32_t *length, void **data, uint32_t *type);
uint32_t jwrite_hash(BLOB_HANDLE h, uint32_t area, uint32_t length, const void *data,
                     uint32_t word1, uint32_t word2);
// Pieces of a hash area (BlobWriteHashRanges), the area's length unchanged.
uint32_t jwrite_hash_ranges(BLOB_HANDLE h, uint32_t area, uint32_t count,
                            const BlobHashRange *ranges, uint32_t word1, uint32_t word2);
uint32_t jrefresh_hash(BLOB_HANDLE h, uint32_t area, uint32_t *size, void **buffer, uint32_t *word1,
                       uint32_t *word2);
// A write lock starts and ends a change; the end writes it unless discard is set.
void journal_begin();
NTSTATUS journal_end(bool discard);
// Writes what the change holds so far (the change goes on gathering afterwards).
NTSTATUS journal_commit_now();
bool journal_active();
std::string journal_path();
// A journal left by a writer that died is in place.
bool journal_pending();
// Applies a left journal to the files (handles[i] may be null: the file is opened by its path)
// and removes it; a journal that is not whole changed nothing and is dropped. Needs the store's
// write lock.
NTSTATUS journal_apply_pending(BLOB_HANDLE *handles);

NTSTATUS fetch(BLOB_HANDLE h, int32_t key, uint32_t type, Record &out);
NTSTATUS blob_status(uint32_t s);

// Blob key of an object by RID / IID, or BLOB_INVALID_KEY.
int32_t key_by_rid(uint32_t domain, uint32_t rid);
int32_t key_by_iid(uint32_t domain, uint32_t iid);
// The decoded record of a domain's object by RID / IID.
NTSTATUS fetch_by_rid(uint32_t domain, uint32_t rid, uint32_t type, Record &rec, SAMP_RECORD &dec,
                      int32_t *key);
NTSTATUS fetch_by_iid(uint32_t domain, uint32_t iid, uint32_t type, Record &rec, SAMP_RECORD &dec,
                      int32_t *key);
// The domain object of a domain.
NTSTATUS fetch_domain(uint32_t domain, Record &rec, SAMP_RECORD &dec, int32_t *key);

// A record's attribute values as encoder input (pointing into the decoded record).
void values_of(const SAMP_RECORD &dec, SAMP_VALUE *values);

// Upper-case copy of a name in the server code set.
std::string upper(const char *text, uint32_t length);

// Handles.
enum HandleKind { HANDLE_SERVER = 1, HANDLE_DOMAIN = 2, HANDLE_POLICY = 3 };
NTSTATUS handle_open(HandleKind kind, uint32_t domain, SAMPR_HANDLE *out);
NTSTATUS handle_check(SAMPR_HANDLE h, HandleKind kind, uint32_t *domain);
NTSTATUS handle_close(SAMPR_HANDLE *h);

// Moves on whenever a RID-to-key table gains, loses or moves an entry or is installed anew, so
// that lists derived from the tables know when to rebuild.
extern uint64_t rid_table_generation;

// The slots of a table changed since it was read or written, as pieces of its area; false when
// the area is to be written whole (made anew, or much of it changed).
bool table_changed_ranges(const SAMP_HASH_TABLE *t, std::vector<BlobHashRange> &out);
// The table's area in the file now holds what memory holds.
void table_written(const SAMP_HASH_TABLE *t);

// Marks a table slot freed (Type 12) and keeps the table's counts.
void table_free_slot(SAMP_HASH_TABLE *t, uint32_t index);
// The RID table entry of an object whose name stays: its key, account-control word and display
// size set in place, its rank kept (no pass over the table). kNotFound when there is no entry of
// the type, or the display class changes: the caller deletes and adds the entry then.
NTSTATUS table_update_entry(uint32_t domain, uint32_t rid, int32_t key, uint32_t type, uint32_t uac,
                            uint32_t display_size);

// Interned SIDs: one copy per distinct SID for the life of the process.
PSID intern_sid(PSID sid);
PSID intern_sid_rid(PSID domain, uint32_t rid);

// The domain SIDs, read at start-up.
PSID domain_sid(uint32_t domain);
bool initialized();
NTSTATUS ensure_initialized();
// The pass-through logon of a member server for its primary domain (nlpass.cpp).
NTSTATUS nl_pass_through(const LEDGER_NETWORK_LOGON *logon, LEDGER_USER_INFO **info);

} // namespace ledger
