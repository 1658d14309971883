// The key table and the id table of regcheck, read from the registry's blob file, and the
// registry lock that the actions share.
#include "regcheck.h"

#include <stdio.h>

#include <algorithm>

#include "core/alloc.h"
#include "core/ntbytes.h"

namespace regcheck {

// KeyEntry is copied with its plain pointer, so the table is the one owner of the records and must
// not itself be copied.
KeyTable::~KeyTable() {
    for (KeyEntry &e : keys)
        delete e.key;
}

IdTable::~IdTable() {
    lmfree(data);
}

REG_KEY_ID IdTable::next_id() const {
    return size >= 8 ? ozkbytes::ld64(data) : 0;
}

bool load_keys(BLOB_HANDLE h, KeyTable *t) {
    uint32_t pos = 0, n = 0;
    // A first pass counts the blobs for the reserve; the second starts again from position 0.
    while (BlobEnum(h, &pos) != BLOB_NOKEY)
        n++;
    t->keys.reserve(n);
    pos = 0;
    for (uint32_t k; (k = BlobEnum(h, &pos)) != BLOB_NOKEY;) {
        KeyEntry e;
        void *data = nullptr;
        if (BlobFetch(h, int32_t(k), &e.length, &data, &e.blob_type, 0) != 0) {
            for (KeyEntry &x : t->keys)
                delete x.key;
            // Clearing the entries keeps the destructor from deleting the same records again.
            t->keys.clear();
            return false;
        }
        e.blob_key = k;
        // A blob that fails the record's checks stays in the table without a key record.
        if (REGISTRY_KEY::Load(data, e.length, &e.key) != STATUS_SUCCESS)
            e.key = nullptr;
        BlobFree(h, data);
        t->keys.push_back(e);
    }
    return true;
}

void sort_keys(KeyTable *t) {
    std::sort(t->keys.begin(), t->keys.end(), [](const KeyEntry &a, const KeyEntry &b) {
        // find_key's binary search needs the entries without a record at the end; the blob key
        // gives copies of one id a fixed order.
        if (!a.key != !b.key)
            return a.key != nullptr;
        if (a.id() != b.id())
            return a.id() < b.id();
        return a.blob_key < b.blob_key;
    });
}

long find_key(const KeyTable &t, REG_KEY_ID id) {
    size_t lo = 0, hi = t.keys.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const KeyEntry &e = t.keys[mid];
        // An entry without a record counts as above every id, so the search ends at the first key
        // not below id, and the scan then passes over left-over copies.
        if (e.key && e.id() < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < t.keys.size() && t.keys[i].key && t.keys[i].id() == id; i++)
        if (!(t.keys[i].detect & D_LEFTOVER))
            return long(i);
    return -1;
}

bool read_ids(BLOB_HANDLE h, IdTable *ids) {
    void *buf = nullptr;
    uint32_t size = 0;
    if (BlobRefreshHash(h, 0, &size, &buf, &ids->word1, &ids->word2) != 0) {
        // ids->data is not set yet, so the destructor will not free this buffer again.
        lmfree(buf);
        return false;
    }
    ids->data = static_cast<unsigned char *>(buf);
    ids->size = size;
    // 28 bytes are the header and one entry of 20: a length of 328 gives 16 entries, 331 gives 0.
    ids->entries = size >= 28 && (size - 8) % RHE_SIZE == 0 ? (size - 8) / RHE_SIZE : 0;
    return true;
}

namespace {

bool lock_failed = false, lock_take_failed = false;

} // namespace

bool take_lock() {
    lock_failed = RegpLockRegistry() != STATUS_SUCCESS;
    if (lock_failed) {
        // Unlike lock_failed, which each lock or unlock overwrites, this stays set.
        lock_take_failed = true;
        fprintf(stderr, "Failed to lock the registry.\n");
    }
    return !lock_failed;
}

void release_lock() {
    lock_failed = RegpUnlockRegistry(0) != STATUS_SUCCESS;
}

bool last_lock_failed() {
    return lock_failed;
}

bool lock_ever_failed() {
    return lock_take_failed;
}

} // namespace regcheck
