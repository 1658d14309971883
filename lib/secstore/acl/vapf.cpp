// The ACL store: one record per path in the blob file <root>/datafiles/acl, found through an
// open-addressing hash table kept in the file's hash area 0. Each process keeps a copy of the
// table and re-reads it after taking the store lock when another process changed it.
//
// A change writes its new records first, then the table, and only then frees the records the
// table no longer names: a process killed at any point leaves every path with its old or its new
// descriptor.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/util.h"
#include "secpriv.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "vapfint.h"
#include "../blob/blobint.h"

using namespace sec;

extern "C" {
int VapfUseSharedMemoryLocking;
}

namespace {

constexpr uint32_t kType = 0;
// Table versions: 1 starts a probe at hash AND (slot count - 1), which reaches only the slots
// whose bits the count's lower bits allow (128 of 3412); 2, written from now on, starts at the
// scrambled hash modulo the slot count. A version 1 table is still read, and rebuilt as version 2
// when the store is opened or first changed.
constexpr uint16_t kOldVersion = 1;
constexpr uint16_t kVersion = 2;
constexpr uint32_t kNewTableLength = 40960;
constexpr uint32_t kHead = 16;
constexpr uint32_t kSlot = 12;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr uint16_t kNeverUsed = 0xFFFF;
constexpr uint32_t kRecordHead = 8;

BLOB_HANDLE store;
uint8_t *table;
uint32_t table_len;
bool table_stale;
uint32_t hash_word1, hash_word2;
uint32_t hash_fsync;
// Keys to free once the table that no longer names them is written, and keys stored by the
// running transaction, freed when it fails.
std::vector<uint32_t> doomed, fresh;
// The slots the running transaction changed, [dirty_lo, dirty_hi), so that its table write
// carries only those and the head; whole when the table was rebuilt or replaced.
uint32_t dirty_lo, dirty_hi;
bool dirty_whole;

void clean_table() {
    dirty_lo = UINT32_MAX;
    dirty_hi = 0;
    dirty_whole = false;
}

std::string store_path() {
    return std::string(getozkpath()) + "/datafiles/acl";
}

NTSTATUS blob_status(uint32_t s) {
    return BlobStatusToNtStatus(s);
}

// ---- Table fields ---------------------------------------------------------------------------

uint32_t nslots() {
    return table_len >= kHead ? (table_len - kHead) / kSlot : 0;
}
uint32_t &used_word() {
    static uint32_t dummy;
    return table_len >= kHead ? *(uint32_t *)(table + 12) : dummy;
}
uint32_t slot_key(uint32_t i) {
    return ld32(table + kHead + kSlot * i);
}
uint16_t slot_len(uint32_t i) {
    return ld16(table + kHead + kSlot * i + 4);
}
uint32_t slot_hash(uint32_t i) {
    return ld32(table + kHead + kSlot * i + 8);
}
void set_slot(uint8_t *t, uint32_t i, uint32_t key, uint16_t len, uint32_t hash) {
    if (t == table) {
        dirty_lo = i < dirty_lo ? i : dirty_lo;
        dirty_hi = i + 1 > dirty_hi ? i + 1 : dirty_hi;
    }
    uint8_t *s = t + kHead + kSlot * i;
    st32(s, key);
    st16(s + 4, len);
    st16(s + 6, 0);
    st32(s + 8, hash);
}

bool known_version(const uint8_t *t) {
    uint16_t v = ld16(t);
    return v == kOldVersion || v == kVersion;
}

// The first slot a probe for hash h looks at. The path hash gives similar paths nearby values
// (256^3 is 3 modulo its 0xFFFFFD), so taken modulo the slot count as it is they would fill long
// runs of neighbouring slots; a multiplicative scramble spreads them first.
uint32_t start_slot(const uint8_t *t, uint32_t h, uint32_t n) {
    if (ld16(t) == kOldVersion)
        return h & (n - 1);
    return (uint32_t)(h * 0x9E3779B1u) % n;
}

// An empty table of length bytes: the current version, counters 0, every slot never used.
void init_table(uint8_t *t, uint32_t length) {
    memset(t, 0, kHead);
    st16(t, kVersion);
    uint32_t n = (length - kHead) / kSlot;
    st32(t + 8, n);
    for (uint32_t i = 0; i < n; i++)
        set_slot(t, i, kEmpty, kNeverUsed, 0);
    memset(t + kHead + kSlot * n, 0, length - kHead - kSlot * n);
}

uint32_t path_hash(const char *path) {
    char up[ACL_MAX_PATH + 1];
    size_t n = strnlen(path, ACL_MAX_PATH);
    memcpy(up, path, n);
    up[n] = 0;
    strupper(up);
    const unsigned char *p = (const unsigned char *)up;
    if (!*p)
        return 0;
    uint64_t h = p[0];
    for (p++; *p; p++)
        h = (*p + h * 256) % 0xFFFFFD;
    return (uint32_t)h;
}

// Re-inserts the used slots of the current table into a new one of length bytes; false (and
// nothing changed) when memory or a place runs out.
bool rehash(uint32_t length) {
    uint8_t *t = (uint8_t *)lmmalloc(length);
    if (!t)
        return false;
    init_table(t, length);
    uint32_t n = (length - kHead) / kSlot, moved = 0, old = nslots();
    for (uint32_t i = 0; i < old; i++) {
        if (slot_key(i) == kEmpty)
            continue;
        uint32_t h = slot_hash(i), at = start_slot(t, h, n), step = 0;
        while (step < n && ld32(t + kHead + kSlot * at) != kEmpty) {
            at = at + 1 == n ? 0 : at + 1;
            step++;
        }
        if (step == n) {
            lmfree(t);
            return false;
        }
        set_slot(t, at, slot_key(i), slot_len(i), h);
        moved++;
    }
    st32(t + 12, moved);
    lmfree(table);
    table = t;
    table_len = length;
    dirty_whole = true;
    return true;
}

bool grow_table() {
    if (table_len > 0x40000000u)
        return false;
    return rehash(table_len * 2);
}

// ---- Locks ------------------------------------------------------------------------------------

NTSTATUS refresh_table() {
    if (!store)
        return STATUS_SUCCESS;
    uint32_t changed = 0;
    uint32_t s = BlobValidateHash(store, 0, &changed);
    if (s != BLOB_SUCCESS)
        return blob_status(s);
    // Under the lock the copy now matches the file: nothing of it is changed yet.
    clean_table();
    if (!changed && !table_stale && table)
        return STATUS_SUCCESS;
    s = BlobRefreshHash(store, 0, &table_len, (void **)&table, &hash_word1, &hash_word2);
    if (s != BLOB_SUCCESS) {
        table_stale = true;
        return blob_status(s);
    }
    // A table of a version this code does not know is not probed.
    table_stale = table_len >= kHead && !known_version(table);
    return table_stale ? STATUS_UNKNOWN_REVISION : STATUS_SUCCESS;
}

// Read holds of this thread (VapfHoldRead): a read lock inside one is already taken and the
// table already checked.
thread_local int read_holds;

NTSTATUS lock(uint32_t mode) {
    if (mode == BLOB_LOCK_READ && read_holds > 0)
        return STATUS_SUCCESS;
    if (BlobLockStore(kType, mode) != BLOB_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS st = refresh_table();
    if (st != STATUS_SUCCESS)
        BlobUnlockStore(kType);
    return st;
}

// Ends a read lock (or a write lock that changed nothing). Inside a hold only read locks
// succeed, and those are the hold's.
void read_unlock() {
    if (read_holds > 0)
        return;
    BlobUnlockStore(kType);
}

// Ends a changing transaction. A successful one counts, rebuilds the table every slot count / 2
// writes (and a version 1 table at once) and writes it; then the records it no longer names are
// freed. A failed one (or a failed table write) frees the records it stored and drops the table
// copy.
NTSTATUS write_unlock(bool ok) {
    NTSTATUS st = STATUS_SUCCESS;
    if (ok && table_len >= kHead) {
        uint32_t writes = ld32(table + 4) + 1;
        st32(table + 4, writes);
        if ((writes >= nslots() / 2 || ld16(table) == kOldVersion) && rehash(table_len))
            st32(table + 4, 0);
        uint32_t s;
        if (dirty_whole) {
            s = BlobWriteHash(store, 0, table_len, table, hash_word1, hash_word2, hash_fsync);
        } else {
            // The changed slots first, then the head with its counts: a kill in between leaves
            // only counts behind, which the next open's check of the table puts right.
            BlobHashRange r[2];
            uint32_t n = 0;
            if (dirty_lo < dirty_hi)
                r[n++] = {kHead + kSlot * dirty_lo, kSlot * (dirty_hi - dirty_lo),
                          table + kHead + kSlot * dirty_lo};
            r[n++] = {0, kHead, table};
            s = BlobWriteHashRanges(store, 0, n, r, hash_word1, hash_word2, hash_fsync);
            // A table the file's area does not hold whole (a new store) is written whole.
            if (s == BLOB_BAD_ARGS)
                s = BlobWriteHash(store, 0, table_len, table, hash_word1, hash_word2, hash_fsync);
        }
        if (s != BLOB_SUCCESS)
            st = blob_status(s);
    } else if (ok) {
        st = STATUS_UNSUCCESSFUL;
    }
    if (ok && st == STATUS_SUCCESS) {
        for (uint32_t key : doomed)
            BlobDelete(store, (int32_t)key);
    } else {
        for (uint32_t key : fresh)
            BlobDelete(store, (int32_t)key);
        table_stale = true;
    }
    doomed.clear();
    fresh.clear();
    BlobUnlockStore(kType);
    return st;
}

// ---- Records ----------------------------------------------------------------------------------

struct Record {
    uint8_t *data = nullptr;
    uint32_t length = 0;
    uint32_t typeword = 0;
    uint8_t *sd = nullptr;
    uint32_t sd_length = 0;
    char *path = nullptr;
    uint32_t path_length = 0;
    void release() {
        if (data)
            BlobFree(store, data);
        data = nullptr;
    }
};

enum class Parsed { ok, bad_path, bad_sd };

// A record is version 1, its path at most 1024 characters with the NUL in place, path and
// descriptor inside the data, the descriptor valid.
Parsed parse(Record &r) {
    if (r.length < kRecordHead || ld16(r.data) != 1)
        return Parsed::bad_path;
    uint32_t plen = ld16(r.data + 2), sdlen = ld32(r.data + 4);
    if (plen > ACL_MAX_PATH || sdlen > r.length)
        return Parsed::bad_path;
    uint64_t path_at = kRecordHead + (uint64_t)round4(sdlen);
    if (path_at + plen + 1 > r.length || r.data[path_at + plen] != 0 ||
        strlen((char *)r.data + path_at) != plen)
        return Parsed::bad_path;
    r.sd = r.data + kRecordHead;
    r.sd_length = sdlen;
    r.path = (char *)r.data + path_at;
    r.path_length = plen;
    if (!RtlValidSelfRelativeSDLength(r.sd, sdlen))
        return Parsed::bad_sd;
    return Parsed::ok;
}

uint32_t fetch(uint32_t key, Record &r) {
    r = Record();
    void *data = nullptr;
    uint32_t s = BlobFetch(store, (int32_t)key, &r.length, &data, &r.typeword, 0);
    if (s == BLOB_SUCCESS)
        r.data = (uint8_t *)data;
    return s;
}

uint8_t *build_record(const char *path, const void *sd, uint32_t sdlen, uint32_t *length) {
    uint32_t plen = (uint32_t)strlen(path);
    *length = round4(plen + 1) + round4(sdlen) + kRecordHead;
    uint8_t *r = (uint8_t *)lmcalloc(1, *length);
    if (!r)
        return nullptr;
    st16(r, 1);
    st16(r + 2, (uint16_t)plen);
    st32(r + 4, sdlen);
    memcpy(r + kRecordHead, sd, sdlen);
    memcpy(r + kRecordHead + round4(sdlen), path, plen);
    return r;
}

// ---- Lookup and the table's entries -----------------------------------------------------------

struct Found {
    uint32_t key = kEmpty;
    uint32_t slot = 0;
    Record record;
    // The record's path is sound and its descriptor is not: it names the path for the checker,
    // which repairs or deletes it, and reads as an invalid descriptor to everyone else.
    bool damaged = false;
};

// Probes from the path's start slot; stops at a never-used slot or after one full turn.
bool lookup(const char *path, Found *f) {
    uint32_t n = nslots();
    size_t plen = strlen(path);
    if (n == 0 || plen > ACL_MAX_PATH)
        return false;
    uint32_t h = path_hash(path), at = start_slot(table, h, n);
    for (uint32_t step = 0; step < n; step++, at = at + 1 == n ? 0 : at + 1) {
        uint32_t key = slot_key(at);
        if (key == kEmpty) {
            if (slot_len(at) == kNeverUsed)
                return false;
            continue;
        }
        if (slot_hash(at) != h || slot_len(at) != plen)
            continue;
        Record r;
        if (fetch(key, r) != BLOB_SUCCESS)
            continue;
        Parsed p = parse(r);
        if (p != Parsed::bad_path && strcmpi(r.path, path) == 0) {
            f->key = key;
            f->slot = at;
            f->record = r;
            f->damaged = p == Parsed::bad_sd;
            return true;
        }
        r.release();
    }
    return false;
}

bool add_entry(uint32_t hash, uint16_t len, uint32_t key) {
    if (nslots() == 0)
        return false;
    if ((uint64_t)used_word() * 2 >= nslots())
        grow_table(); // a failed growth keeps the old table
    for (int round = 0; round < 2; round++) {
        uint32_t n = nslots(), at = start_slot(table, hash, n);
        for (uint32_t step = 0; step < n; step++, at = at + 1 == n ? 0 : at + 1) {
            if (slot_key(at) != kEmpty)
                continue;
            set_slot(table, at, key, len, hash);
            used_word()++;
            return true;
        }
        if (!grow_table())
            return false;
    }
    return false;
}

void delete_entry(uint32_t slot) {
    uint32_t n = nslots();
    uint32_t &used = used_word();
    if (--used > n) {
        used = 0;
        for (uint32_t i = 0; i < n; i++)
            used += slot_key(i) != kEmpty;
    }
    set_slot(table, slot, kEmpty, slot_len(slot), slot_hash(slot));
    // A run of deleted entries up to a never-used slot is cut back, so that searches stop sooner.
    uint32_t at = slot, step = 0;
    for (;;) {
        at = at + 1 == n ? 0 : at + 1;
        if (++step >= n || slot_key(at) != kEmpty)
            return;
        if (slot_len(at) == kNeverUsed)
            break;
    }
    for (uint32_t i = slot; i != at; i = i + 1 == n ? 0 : i + 1)
        set_slot(table, i, kEmpty, kNeverUsed, 0);
}

// ---- Open, create and the checks --------------------------------------------------------------

void startup() {
    SetServerLocale();
    hash_fsync = scnts_attached() && scnts_word(SC_SYNCACLFILEONWRITE, 0) ? 2 : 0;
}

void drop() {
    if (store)
        BlobFileClose(store);
    store = nullptr;
    lmfree(table);
    table = nullptr;
    table_len = 0;
    table_stale = false;
}

NTSTATUS check_table() {
    NTSTATUS st = lock(BLOB_LOCK_WRITE);
    if (st != STATUS_SUCCESS)
        return st;
    if (table_len < kHead || !known_version(table)) {
        write_unlock(false);
        return STATUS_UNKNOWN_REVISION;
    }
    uint32_t n = nslots(), used = 0;
    for (uint32_t i = 0; i < n; i++)
        used += slot_key(i) != kEmpty;
    if (ld32(table + 8) == n && ld32(table + 12) == used && ld16(table) == kVersion) {
        read_unlock();
        return STATUS_SUCCESS;
    }
    // Wrong counts are fixed; a version 1 table is rebuilt by the write.
    st32(table + 8, n);
    st32(table + 12, used);
    return write_unlock(true);
}

// A new empty store with its table. Called with the write lock held.
NTSTATUS create_store() {
    drop();
    std::string path = store_path();
    BlobFileDelete(path.c_str());
    mkdir((std::string(getozkpath()) + "/datafiles").c_str(), 0755);
    uint32_t s = BlobFileCreate(path.c_str(), kType, &store);
    if (s != BLOB_SUCCESS) {
        store = nullptr;
        return blob_status(s);
    }
    NTSTATUS st = lock(BLOB_LOCK_WRITE);
    if (st != STATUS_SUCCESS)
        return st;
    uint8_t *t = (uint8_t *)lmmalloc(kNewTableLength);
    if (!t) {
        write_unlock(false);
        return STATUS_UNSUCCESSFUL;
    }
    init_table(t, kNewTableLength);
    lmfree(table);
    table = t;
    table_len = kNewTableLength;
    dirty_whole = true;
    hash_word1 = hash_word2 = 0;
    st = write_unlock(true);
    if (st != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    return check_table();
}

// Moves a damaged store and its side files aside as "<path>.damaged-<seconds>[.n]".
void move_aside(const std::string &path) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string base = path.substr(path.rfind('/') + 1);
    std::string tag = ".damaged-" + std::to_string((long)time(nullptr));
    rename(path.c_str(), (path + tag).c_str());
    for (int i = 0; i < 64; i++) {
        std::string side = path + "." + std::to_string(i);
        struct stat sb;
        if (stat(side.c_str(), &sb) == 0)
            rename(side.c_str(), (path + tag + "." + std::to_string(i)).c_str());
    }
}

// Rebuilds the table from the records; invalid records and all but one record of a path met
// twice are freed with the table write.
NTSTATUS check_data(FILE *report) {
    NTSTATUS st = lock(BLOB_LOCK_WRITE);
    if (st != STATUS_SUCCESS)
        return st;
    if (table_len < kHead || !known_version(table)) {
        write_unlock(false);
        return STATUS_UNKNOWN_REVISION;
    }
    std::unordered_set<uint32_t> named;
    for (uint32_t i = 0; i < nslots(); i++)
        if (slot_key(i) != kEmpty)
            named.insert(slot_key(i));
    init_table(table, table_len);
    dirty_whole = true;
    fprintf(report, "Checking all pathnames in ACL store...\n");
    uint32_t pos = 0;
    for (;;) {
        uint32_t key = BlobEnum(store, &pos);
        if (key == BLOB_NOKEY)
            break;
        Record r;
        if (fetch(key, r) != BLOB_SUCCESS)
            continue;
        Parsed p = parse(r);
        if (p == Parsed::bad_path) {
            fprintf(report, "Pathname of BLOB %d is invalid.\n", (int)key);
            fprintf(report, "\tDeleting BLOB key %d.\n", (int)key);
            doomed.push_back(key);
            r.release();
            continue;
        }
        // A damaged descriptor of a sound path stays for the checker to repair or delete: freed
        // here, the path would silently take its parent's descriptor.
        if (p == Parsed::bad_sd)
            fprintf(report, "Security Descriptor for pathname <%s> is invalid.\n", r.path);
        Found dup;
        if (lookup(r.path, &dup)) {
            dup.record.release();
            bool keep_new = named.count(key) && !named.count(dup.key)   ? true
                            : named.count(dup.key) && !named.count(key) ? false
                                                                        : key > dup.key;
            uint32_t drop_key = keep_new ? dup.key : key;
            if (keep_new)
                set_slot(table, dup.slot, key, slot_len(dup.slot), slot_hash(dup.slot));
            fprintf(report, "\tDeleting BLOB key %d.\n", (int)drop_key);
            doomed.push_back(drop_key);
        } else if (!add_entry(path_hash(r.path), (uint16_t)r.path_length, key)) {
            st = STATUS_NO_MEMORY;
        }
        r.release();
        if (st != STATUS_SUCCESS)
            break;
    }
    if (st != STATUS_SUCCESS) {
        doomed.clear();
        write_unlock(false);
        return st;
    }
    return write_unlock(true);
}

NTSTATUS need_store() {
    return store ? STATUS_SUCCESS : blob_status(BLOB_BAD_HANDLE);
}

// The arguments of a store or replace: a path that fits and a valid descriptor.
NTSTATUS check_store_args(const char *path, PSECURITY_DESCRIPTOR sd, uint32_t length) {
    if (!path || !sd)
        return STATUS_INVALID_PARAMETER;
    if (strnlen(path, ACL_MAX_PATH + 1) > ACL_MAX_PATH)
        return STATUS_NAME_TOO_LONG;
    if (!RtlValidSelfRelativeSDLength(sd, length))
        return STATUS_INVALID_SECURITY_DESCR;
    return STATUS_SUCCESS;
}

// Stores a new record for path under the write lock and remembers its key as fresh; on a
// failure the write lock is released with nothing changed.
NTSTATUS store_record(const char *path, PSECURITY_DESCRIPTOR sd, uint32_t length, uint32_t typeword,
                      uint32_t *key) {
    uint32_t reclen;
    uint8_t *rec = build_record(path, sd, length, &reclen);
    if (!rec) {
        write_unlock(false);
        return STATUS_NO_MEMORY;
    }
    uint32_t s = BlobStore(store, typeword, reclen, rec, 0, key);
    lmfree(rec);
    if (s != BLOB_SUCCESS) {
        write_unlock(false);
        return blob_status(s);
    }
    fresh.push_back(*key);
    return STATUS_SUCCESS;
}

} // namespace

namespace sec {

NTSTATUS VapfHoldRead() {
    if (read_holds > 0) {
        read_holds++;
        return STATUS_SUCCESS;
    }
    NTSTATUS st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_READ);
    if (st == STATUS_SUCCESS)
        read_holds = 1;
    return st;
}

void VapfReleaseRead() {
    if (read_holds > 0 && --read_holds == 0)
        BlobUnlockStore(kType);
}

} // namespace sec

extern "C" {

NTSTATUS VapfOpen(void) {
    startup();
    if (store)
        return STATUS_SUCCESS;
    uint32_t s = BlobFileOpen(store_path().c_str(), &store);
    if (s != BLOB_SUCCESS) {
        store = nullptr;
        return blob_status(s);
    }
    NTSTATUS st = check_table();
    if (st != STATUS_SUCCESS)
        drop();
    return st;
}

NTSTATUS VapfOpenWithCheck(BOOLEAN create, FILE *report) {
    startup();
    FILE *devnull = nullptr;
    if (!report)
        report = devnull = fopen("/dev/null", "w");
    if (!report)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS st = STATUS_SUCCESS;
    if (BlobLockStore(kType, BLOB_LOCK_WRITE) != BLOB_SUCCESS) {
        st = STATUS_UNSUCCESSFUL;
    } else {
        drop();
        std::string path = store_path();
        struct stat sb;
        bool exists = stat(path.c_str(), &sb) == 0;
        uint32_t result = 0;
        if (!exists) {
            st = create ? create_store() : STATUS_UNSUCCESSFUL;
        } else if (BlobFileOpenWithCheck(path.c_str(), kType, &store, &result, report) !=
                   BLOB_SUCCESS) {
            store = nullptr;
            if (create && result == 3) {
                move_aside(path);
                st = create_store();
            } else {
                st = STATUS_UNSUCCESSFUL;
            }
        }
        if (st == STATUS_SUCCESS)
            st = check_data(report);
        if (st != STATUS_SUCCESS)
            drop();
        BlobUnlockStore(kType);
    }
    if (devnull)
        fclose(devnull);
    return st;
}

NTSTATUS VapfCreate(void) {
    startup();
    if (BlobLockStore(kType, BLOB_LOCK_WRITE) != BLOB_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS st = create_store();
    if (st != STATUS_SUCCESS)
        drop();
    BlobUnlockStore(kType);
    return st;
}

NTSTATUS VapfClose(void) {
    uint32_t s = store ? BlobFileClose(store) : BLOB_SUCCESS;
    store = nullptr;
    lmfree(table);
    table = nullptr;
    table_len = 0;
    return blob_status(s);
}

NTSTATUS VapfStoreSD(const char *path, PSECURITY_DESCRIPTOR sd, uint32_t length,
                     uint32_t typeword) {
    NTSTATUS st = check_store_args(path, sd, length);
    if (st != STATUS_SUCCESS)
        return st;
    st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_READ);
    if (st != STATUS_SUCCESS)
        return st;
    Found f;
    bool found = lookup(path, &f);
    f.record.release();
    read_unlock();
    if (found)
        return STATUS_OBJECT_NAME_EXISTS;
    if ((st = lock(BLOB_LOCK_WRITE)) != STATUS_SUCCESS)
        return st;
    // Another process may have stored the path since the read lock was released.
    if (lookup(path, &f)) {
        f.record.release();
        write_unlock(false);
        return STATUS_OBJECT_NAME_EXISTS;
    }
    uint32_t key = 0;
    if ((st = store_record(path, sd, length, typeword, &key)) != STATUS_SUCCESS)
        return st;
    if (!add_entry(path_hash(path), (uint16_t)strlen(path), key)) {
        write_unlock(false);
        return STATUS_NO_MEMORY;
    }
    return write_unlock(true);
}

NTSTATUS VapfReplaceSD(const char *path, PSECURITY_DESCRIPTOR sd, uint32_t length,
                       uint32_t typeword) {
    NTSTATUS st = check_store_args(path, sd, length);
    if (st != STATUS_SUCCESS)
        return st;
    st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_WRITE);
    if (st != STATUS_SUCCESS)
        return st;
    Found f;
    if (!lookup(path, &f)) {
        write_unlock(false);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    f.record.release();
    uint32_t key = 0;
    if ((st = store_record(path, sd, length, typeword, &key)) != STATUS_SUCCESS)
        return st;
    set_slot(table, f.slot, key, slot_len(f.slot), slot_hash(f.slot));
    doomed.push_back(f.key);
    return write_unlock(true);
}

NTSTATUS VapfFetchSD(const char *path, PSECURITY_DESCRIPTOR *sd, uint32_t *length,
                     uint32_t *typeword) {
    if (!path || !sd)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_READ);
    if (st != STATUS_SUCCESS)
        return st;
    Found f;
    bool found = lookup(path, &f);
    read_unlock();
    if (!found)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (f.damaged) {
        f.record.release();
        return STATUS_INVALID_SECURITY_DESCR;
    }
    void *copy = lmmalloc(f.record.sd_length);
    if (copy) {
        memcpy(copy, f.record.sd, f.record.sd_length);
        *sd = copy;
        if (length)
            *length = f.record.sd_length;
        if (typeword)
            *typeword = f.record.typeword;
    }
    f.record.release();
    return copy ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}

NTSTATUS VapfDeleteSD(const char *path) {
    if (!path)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_WRITE);
    if (st != STATUS_SUCCESS)
        return st;
    Found f;
    if (!lookup(path, &f)) {
        write_unlock(false);
        return STATUS_SUCCESS;
    }
    f.record.release();
    delete_entry(f.slot);
    doomed.push_back(f.key);
    return write_unlock(true);
}

NTSTATUS VapfEnumerateSDAsBlob(uint32_t *position, void **record, char **path,
                               PSECURITY_DESCRIPTOR *sd, uint32_t *length, uint32_t *typeword) {
    NTSTATUS st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_READ);
    if (st != STATUS_SUCCESS)
        return st;
    for (;;) {
        uint32_t key = BlobEnum(store, position);
        if (key == BLOB_NOKEY) {
            read_unlock();
            return STATUS_NO_MORE_ENTRIES;
        }
        Record r;
        if (fetch(key, r) != BLOB_SUCCESS)
            continue;
        if (parse(r) == Parsed::bad_path) {
            r.release();
            continue;
        }
        // Only the record the table names for its path: a left-over of an interrupted change
        // is not a second descriptor.
        Found f;
        bool live = lookup(r.path, &f) && f.key == key;
        f.record.release();
        if (!live) {
            r.release();
            continue;
        }
        read_unlock();
        uint8_t *copy = (uint8_t *)lmmalloc(r.length);
        if (!copy) {
            r.release();
            return STATUS_NO_MEMORY;
        }
        memcpy(copy, r.data, r.length);
        *record = copy;
        if (path)
            *path = (char *)copy + ((uint8_t *)r.path - r.data);
        if (sd)
            *sd = copy + kRecordHead;
        if (length)
            *length = r.sd_length;
        if (typeword)
            *typeword = r.typeword;
        r.release();
        return STATUS_SUCCESS;
    }
}

NTSTATUS VapfFetchStoredSD(const char *path, PSECURITY_DESCRIPTOR *sd, uint32_t *length) {
    if (!path || !sd || !length)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_READ);
    if (st != STATUS_SUCCESS)
        return st;
    Found f;
    bool found = lookup(path, &f);
    read_unlock();
    if (!found)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // At least one byte, so that an empty descriptor is still a block of its own.
    void *copy = lmmalloc(f.record.sd_length ? f.record.sd_length : 1);
    if (copy) {
        memcpy(copy, f.record.sd, f.record.sd_length);
        *sd = copy;
        *length = f.record.sd_length;
    }
    f.record.release();
    return copy ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}

NTSTATUS VapfStoreStatistics(VAPF_STORE_STATISTICS *out) {
    if (!out)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS st = need_store();
    if (st == STATUS_SUCCESS)
        st = lock(BLOB_LOCK_READ);
    if (st != STATUS_SUCCESS)
        return st;
    blob_rlock(store);
    uint32_t s = blob_refresh(store);
    if (s == BLOB_SUCCESS) {
        out->FileSize = store->filesize;
        out->FreeFragments = hd_get(store, HD_FREE);
        out->TotalFragments = hd_get(store, HD_TOTAL);
        uint32_t records = 0;
        for (uint32_t i = 0; i < nslots(); i++)
            records += slot_key(i) != kEmpty;
        out->Records = records;
    }
    blob_unlock(store);
    read_unlock();
    return s == BLOB_SUCCESS ? STATUS_SUCCESS : blob_status(s);
}

} // extern "C"
