// The registry file's key-id table and the per-process transaction. A commit stores the new key
// blobs first, then writes the table that names them, and only then deletes the replaced blobs,
// so the table in the file always names a complete tree: the one before or the one after. A
// commit cut short leaves blobs that the table does not name; a mark file kept for the length of
// the commit lets the next lock remove them, so they never pile up nor keep a key id alive.
#include "regint.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/nttime.h"

#include <fcntl.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace reg;

REGISTRY_TRANSACTION *CurrentRegistryTransaction;

namespace {

const uint32_t TABLE_HEAD = 8;
const uint32_t MAX_ENTRIES = 1u << 24;
const uint32_t NO_INDEX = 0xFFFFFFFFu;

TRANSACTION_ENTRY *entry_free_list;
BLOB_QUEUE *queue_free_list;

const REGISTRY_HASH_ENTRY empty_entry = {0, BLOB_NOKEY, 0xFFFFFFFFu, 0};
const REGISTRY_HASH_ENTRY deleted_entry = {0, BLOB_NOKEY, 0xFFFFFFFFu, RHE_DELETED};

template <class T> bool report_invalid(const T *obj) {
    int old = Debug_chgstate(1);
    obj->Debug();
    Debug_chgstate(old);
    return false;
}

} // namespace

REGISTRY_HASH_ENTRY RegpGetHashEntry(const unsigned char *entries, uint32_t i) {
    const unsigned char *p = entries + size_t(i) * RHE_SIZE;
    return {get64(p + RHE_KEY_ID), get32(p + RHE_BLOB_KEY), get32(p + RHE_RESERVED),
            get32(p + RHE_FLAGS)};
}

void RegpPutHashEntry(unsigned char *entries, uint32_t i, const REGISTRY_HASH_ENTRY &e) {
    unsigned char *p = entries + size_t(i) * RHE_SIZE;
    put64(p + RHE_KEY_ID, e.key_id);
    put32(p + RHE_BLOB_KEY, e.blob_key);
    put32(p + RHE_RESERVED, e.reserved);
    put32(p + RHE_FLAGS, e.flags);
}

void RegpProbe(REG_KEY_ID id, uint32_t n, uint32_t *start, uint32_t *step) {
    uint32_t low = uint32_t(id);
    *start = uint32_t((uint64_t(low % n) * 13) % n);
    *step = (low / n) | 1;
}

void RegpBuildInitialTable(unsigned char table[REG_INITIAL_TABLE_SIZE]) {
    put64(table, REG_FIRST_KEY_ID);
    for (uint32_t i = 0; i < 16; i++)
        RegpPutHashEntry(table + TABLE_HEAD, i, empty_entry);
}

const char *RegpFilePath() {
    static thread_local std::string path;
    path = std::string(getozkpath()) + "/" + REGISTRY_FILE;
    return path.c_str();
}

const char *RegpCommitMarkPath() {
    static thread_local std::string path;
    path = std::string(RegpFilePath()) + ".commit";
    return path.c_str();
}

namespace {

bool set_commit_mark() {
    int fd = open(RegpCommitMarkPath(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace

// ---- Free lists ------------------------------------------------------------------------------

TRANSACTION_ENTRY *TRANSACTION_ENTRY::Allocate() {
    TRANSACTION_ENTRY *e = entry_free_list;
    if (e)
        entry_free_list = e->next;
    else
        e = static_cast<TRANSACTION_ENTRY *>(lmmalloc(sizeof *e));
    if (e)
        memset(e, 0, sizeof *e);
    return e;
}

void TRANSACTION_ENTRY::Free(TRANSACTION_ENTRY *e) {
    e->next = entry_free_list;
    entry_free_list = e;
}

BLOB_QUEUE *BLOB_QUEUE::Allocate() {
    BLOB_QUEUE *q = queue_free_list;
    if (q)
        queue_free_list = q->next;
    else
        q = static_cast<BLOB_QUEUE *>(lmmalloc(sizeof *q));
    if (q)
        memset(q, 0, sizeof *q);
    return q;
}

void BLOB_QUEUE::Free(BLOB_QUEUE *q) {
    q->next = queue_free_list;
    queue_free_list = q;
}

// ---- Transaction -----------------------------------------------------------------------------

REGISTRY_TRANSACTION::REGISTRY_TRANSACTION() {
    if (BlobFileOpen(RegpFilePath(), &blob) != 0) {
        blob = nullptr;
        return;
    }
    state = 2;
    ReadTable();
}

REGISTRY_TRANSACTION::~REGISTRY_TRANSACTION() {
    Abort();
    lmfree(table);
    if (blob)
        BlobFileClose(blob);
}

NTSTATUS REGISTRY_TRANSACTION::ReadTable() {
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    uint32_t s = BlobRefreshHash(blob, 0, &size, &buf, &w1, &w2);
    if (s != 0) {
        lmfree(buf);
        reload = 1;
        return STATUS_UNSUCCESSFUL;
    }
    // The table is checked before any entry is trusted; the in-use and deleted counts are
    // taken from the entries themselves, which stay right even where the two words are stale.
    unsigned char *t = static_cast<unsigned char *>(buf);
    bool ok = size >= TABLE_HEAD + 20 && (size - TABLE_HEAD) % RHE_SIZE == 0;
    uint32_t n = ok ? (size - TABLE_HEAD) / RHE_SIZE : 0;
    ok = ok && n >= 16 && n <= MAX_ENTRIES && (n & (n - 1)) == 0 && get64(t) >= REG_FIRST_KEY_ID;
    uint32_t used = 0, deleted = 0;
    for (uint32_t i = 0; ok && i < n; i++) {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(t + TABLE_HEAD, i);
        if (e.flags == RHE_IN_USE) {
            used++;
            ok = e.blob_key < 0x80000000u;
        } else if (e.flags == RHE_DELETED) {
            deleted++;
        } else {
            ok = e.flags == 0;
        }
    }
    if (!ok) {
        OZK_TRACE("registry key-id table of %u bytes is damaged\n", size);
        lmfree(buf);
        corrupt = 1;
        reload = 1;
        return STATUS_REGISTRY_CORRUPT;
    }
    if (used != w2 || deleted != w1)
        OZK_TRACE("registry table counts %u/%u, entries show %u/%u\n", w1, w2, deleted, used);
    lmfree(table);
    table = t;
    table_size = size;
    header = table;
    table_entries = table + TABLE_HEAD;
    entry_count = n;
    used_count = used;
    deleted_count = deleted;
    reload = 0;
    corrupt = 0;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_TRANSACTION::ClearInterruptedChange() {
    const char *path = RegpFilePath();
    // The store's own repair first: a blob write cut short may leave fragments no key names,
    // or a record whose delete had begun; the key blobs are judged after it.
    BLOB_HANDLE checked = nullptr;
    uint32_t result = 0;
    uint32_t s = BlobFileOpenWithCheck(path, REGISTRY_BLOB_TYPE, &checked, &result, nullptr);
    if (s != 0) {
        OZK_TRACE("registry file check after an interrupted change: %s\n", BlobStatusMessage(s));
        return STATUS_UNSUCCESSFUL;
    }
    BlobFileClose(checked);
    if (blob)
        BlobFileClose(blob);
    blob = nullptr;
    if (BlobFileOpen(path, &blob) != 0) {
        blob = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS st = ReadTable();
    if (st != STATUS_SUCCESS)
        return st;
    std::vector<bool> named;
    for (uint32_t i = 0; i < entry_count; i++) {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(table_entries, i);
        if (e.flags != RHE_IN_USE)
            continue;
        if (e.blob_key >= named.size())
            named.resize(size_t(e.blob_key) + 1, false);
        named[e.blob_key] = true;
    }
    std::vector<uint32_t> stray;
    uint32_t pos = 0;
    for (uint32_t k; (k = BlobEnum(blob, &pos)) != BLOB_NOKEY;)
        if (k >= named.size() || !named[k])
            stray.push_back(k);
    for (uint32_t k : stray) {
        if ((s = BlobDelete(blob, int32_t(k))) != 0) {
            OZK_TRACE("registry blob %u left by an interrupted change: %s\n", k,
                      BlobStatusMessage(s));
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (!stray.empty())
        OZK_TRACE("registry: %zu blobs of an interrupted change removed\n", stray.size());
    unlink(RegpCommitMarkPath());
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_TRANSACTION::InitiateNewTransaction() {
    if (!blob)
        return STATUS_UNSUCCESSFUL;
    if (access(RegpCommitMarkPath(), F_OK) == 0) {
        NTSTATUS s = ClearInterruptedChange();
        if (s != STATUS_SUCCESS)
            return s;
    }
    uint32_t changed = 0;
    if (BlobValidateHash(blob, 0, &changed) != 0)
        return STATUS_UNSUCCESSFUL;
    if (!changed && !reload && table)
        return STATUS_SUCCESS;
    return ReadTable();
}

NTSTATUS REGISTRY_TRANSACTION::FindFreeHashTableEntry(const unsigned char *entries, uint32_t n,
                                                      REG_KEY_ID id, uint32_t *index) {
    if (n == 0)
        return STATUS_UNSUCCESSFUL;
    uint32_t start, step;
    RegpProbe(id, n, &start, &step);
    uint32_t i = start;
    do {
        if (!(RegpGetHashEntry(entries, i).flags & RHE_IN_USE)) {
            *index = i;
            return STATUS_SUCCESS;
        }
        i = uint32_t((uint64_t(i) + step) % n);
    } while (i != start);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS REGISTRY_TRANSACTION::FindBlobThroughHashTable(REG_KEY_ID id, unsigned char **data,
                                                        uint32_t *length, uint32_t *index) {
    *data = nullptr;
    *length = 0;
    if (!table_entries || entry_count == 0)
        return STATUS_UNSUCCESSFUL;
    uint32_t n = entry_count, start, step;
    RegpProbe(id, n, &start, &step);
    uint32_t i = start;
    REGISTRY_HASH_ENTRY e;
    for (;;) {
        e = RegpGetHashEntry(table_entries, i);
        if (!(e.flags & (RHE_IN_USE | RHE_DELETED)))
            return STATUS_NONE_MAPPED;
        if ((e.flags & RHE_IN_USE) && e.key_id == id)
            break;
        i = uint32_t((uint64_t(i) + step) % n);
        if (i == start)
            return STATUS_NONE_MAPPED;
    }
    uint32_t len = 0;
    void *stored = nullptr;
    if (BlobFetch(blob, int32_t(e.blob_key), &len, &stored, nullptr, 0) != 0)
        return STATUS_UNSUCCESSFUL;
    unsigned char *copy = static_cast<unsigned char *>(lmmalloc(len ? len : 1));
    if (copy)
        memcpy(copy, stored, len);
    BlobFree(blob, stored);
    if (!copy)
        return STATUS_UNSUCCESSFUL;
    *data = copy;
    *length = len;
    *index = i;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_TRANSACTION::GetStoredKeyData(REG_KEY_ID id, unsigned char **data,
                                                uint32_t *length) {
    for (TRANSACTION_ENTRY *e = key_list; e; e = e->next) {
        if (e->key_id != id)
            continue;
        if (e->flags & TE_DELETED)
            return STATUS_NONE_MAPPED;
        *data = e->data;
        *length = e->data_length;
        return STATUS_SUCCESS;
    }
    unsigned char *d;
    uint32_t len, index;
    NTSTATUS s = FindBlobThroughHashTable(id, &d, &len, &index);
    if (s != STATUS_SUCCESS)
        return s == STATUS_NONE_MAPPED ? s : STATUS_UNSUCCESSFUL;
    TRANSACTION_ENTRY *e = TRANSACTION_ENTRY::Allocate();
    if (!e) {
        lmfree(d);
        return STATUS_UNSUCCESSFUL;
    }
    e->data = d;
    e->data_length = len;
    e->key_id = id;
    e->table_index = index;
    e->flags = 0;
    e->next = key_list;
    key_list = e;
    *data = d;
    *length = len;
    return STATUS_SUCCESS;
}

NTSTATUS REGISTRY_TRANSACTION::SetStoredKeyData(REG_KEY_ID id, unsigned char *data, uint32_t length,
                                                REGISTRY_KEY::RELEASE_TYPE type) {
    for (TRANSACTION_ENTRY *e = key_list; e; e = e->next) {
        if (e->key_id != id)
            continue;
        if (type == REGISTRY_KEY::RELEASE_CHANGED) {
            e->flags |= TE_CHANGED;
        } else if (type == REGISTRY_KEY::RELEASE_DELETED) {
            e->flags |= TE_DELETED;
        } else {
            lmfree(data);
            return STATUS_UNSUCCESSFUL;
        }
        lmfree(e->data);
        e->data = data;
        e->data_length = data ? length : 0;
        return STATUS_SUCCESS;
    }
    if (type != REGISTRY_KEY::RELEASE_CHANGED) {
        lmfree(data);
        return STATUS_SUCCESS;
    }
    TRANSACTION_ENTRY *e = TRANSACTION_ENTRY::Allocate();
    if (!e) {
        lmfree(data);
        return STATUS_UNSUCCESSFUL;
    }
    e->data = data;
    e->data_length = length;
    e->key_id = id;
    e->table_index = NO_INDEX;
    e->flags = TE_NEW;
    e->next = key_list;
    key_list = e;
    return STATUS_SUCCESS;
}

REG_KEY_ID REGISTRY_TRANSACTION::AllocateNewKeyId() {
    LARGE_INTEGER li;
    li.QuadPart = int64_t(get64(header));
    put64(header, uint64_t(RtlLargeIntegerIncrement(li).QuadPart));
    return uint64_t(li.QuadPart);
}

void REGISTRY_TRANSACTION::AddBlobToQueue(BLOB_QUEUE **queue, uint32_t blob_key) {
    BLOB_QUEUE *q = BLOB_QUEUE::Allocate();
    if (!q)
        return;
    q->blob_key = blob_key;
    q->next = *queue;
    *queue = q;
}

void REGISTRY_TRANSACTION::PurgeBlobQueue(BLOB_QUEUE **queue, int delete_blobs) {
    while (BLOB_QUEUE *q = *queue) {
        *queue = q->next;
        if (delete_blobs && q->blob_key != BLOB_NOKEY)
            BlobDelete(blob, int32_t(q->blob_key));
        BLOB_QUEUE::Free(q);
    }
}

NTSTATUS REGISTRY_TRANSACTION::Commit() {
    if (!table || corrupt) {
        Abort();
        return STATUS_UNSUCCESSFUL;
    }
    uint32_t added = 0;
    for (TRANSACTION_ENTRY *e = key_list; e; e = e->next)
        if (e->flags & TE_NEW)
            added++;
    uint32_t n = entry_count, used = used_count, deleted = deleted_count;
    unsigned char *work = table, *rebuilt = nullptr;
    uint32_t work_size = table_size;
    bool ok = true;

    if (uint64_t(added) + deleted + used > n / 2) {
        // Rebuild into a fresh table: tombstones vanish and n doubles while more than half of
        // it would be in use.
        reload = 1;
        while (ok && uint64_t(used) + added > n / 2) {
            if (n >= MAX_ENTRIES)
                ok = false;
            else
                n *= 2;
        }
        work_size = TABLE_HEAD + n * RHE_SIZE;
        if (ok && !(rebuilt = static_cast<unsigned char *>(lmmalloc(work_size))))
            ok = false;
        if (ok) {
            memcpy(rebuilt, table, TABLE_HEAD);
            for (uint32_t i = 0; i < n; i++)
                RegpPutHashEntry(rebuilt + TABLE_HEAD, i, empty_entry);
            used = 0;
            for (TRANSACTION_ENTRY *e = key_list; ok && e; e = e->next) {
                if ((e->flags & TE_NEW) || e->table_index >= entry_count)
                    continue;
                uint32_t idx;
                if (FindFreeHashTableEntry(rebuilt + TABLE_HEAD, n, e->key_id, &idx) != 0) {
                    ok = false;
                    break;
                }
                REGISTRY_HASH_ENTRY old = RegpGetHashEntry(table_entries, e->table_index);
                RegpPutHashEntry(rebuilt + TABLE_HEAD, idx, old);
                old.flags &= ~RHE_IN_USE;
                RegpPutHashEntry(table_entries, e->table_index, old);
                e->table_index = idx;
                used++;
            }
            for (uint32_t i = 0; ok && i < entry_count; i++) {
                REGISTRY_HASH_ENTRY old = RegpGetHashEntry(table_entries, i);
                if (!(old.flags & RHE_IN_USE))
                    continue;
                uint32_t idx;
                if (FindFreeHashTableEntry(rebuilt + TABLE_HEAD, n, old.key_id, &idx) != 0)
                    ok = false;
                else
                    RegpPutHashEntry(rebuilt + TABLE_HEAD, idx, old);
                used++;
            }
            deleted = 0;
            work = rebuilt;
        }
    }

    // Only a commit that stores or deletes blobs can leave any behind.
    bool marked = false;
    for (TRANSACTION_ENTRY *e = key_list; ok && !marked && e; e = e->next)
        if (e->flags && !((e->flags & TE_NEW) && (e->flags & TE_DELETED)))
            ok = marked = set_commit_mark();

    unsigned char *entries = work + TABLE_HEAD;
    for (TRANSACTION_ENTRY *e = key_list; ok && e; e = e->next) {
        if (!e->flags)
            continue;
        if (!(e->flags & TE_DELETED)) {
            REGISTRY_HASH_ENTRY te;
            if (e->flags & TE_NEW) {
                uint32_t idx;
                if (FindFreeHashTableEntry(entries, n, e->key_id, &idx) != 0) {
                    ok = false;
                    break;
                }
                te = {e->key_id, BLOB_NOKEY, 0xFFFFFFFFu, RHE_IN_USE};
                e->table_index = idx;
                used++;
            } else {
                te = RegpGetHashEntry(entries, e->table_index);
                AddBlobToQueue(&old_blobs, te.blob_key);
            }
            uint32_t key = BLOB_NOKEY;
            if (BlobStore(blob, 0, e->data_length, e->data, 0, &key) != 0) {
                ok = false;
                break;
            }
            AddBlobToQueue(&new_blobs, key);
            te.blob_key = key;
            RegpPutHashEntry(entries, e->table_index, te);
        } else if (!(e->flags & TE_NEW)) {
            AddBlobToQueue(&old_blobs, RegpGetHashEntry(entries, e->table_index).blob_key);
            RegpPutHashEntry(entries, e->table_index, deleted_entry);
            deleted++;
            used--;
        }
    }

    if (ok && BlobWriteHash(blob, 0, work_size, work, deleted, used, 0) != 0)
        ok = false;
    if (ok) {
        PurgeBlobQueue(&new_blobs, 0);
        PurgeBlobQueue(&old_blobs, 1);
        if (!rebuilt) {
            used_count = used;
            deleted_count = deleted;
        }
    } else {
        PurgeBlobQueue(&new_blobs, 1);
        PurgeBlobQueue(&old_blobs, 0);
        reload = 1;
    }
    // A failed commit keeps the mark: the next lock checks what its clean-up left.
    if (marked && ok)
        unlink(RegpCommitMarkPath());
    Abort();
    lmfree(rebuilt);
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void REGISTRY_TRANSACTION::Abort() {
    while (TRANSACTION_ENTRY *e = key_list) {
        key_list = e->next;
        lmfree(e->data);
        TRANSACTION_ENTRY::Free(e);
    }
}

bool REGISTRY_TRANSACTION::IsValid() const {
    bool ok = state == 2 && table && table_size >= 28 && table_entries == table + TABLE_HEAD &&
              entry_count == (table_size - TABLE_HEAD) / RHE_SIZE && deleted_count <= entry_count &&
              used_count <= entry_count;
    return ok || report_invalid(this);
}
