// regcheck -R: rewrites every sound key reachable from the root and a new id table, in the
// order of the registry's own commit: the new key blobs (on disk before the table is written),
// then the id table naming them, then the old blobs deleted. A run cut short at any point
// leaves either the old registry or the new one, with left-over copies a second run removes.
#include "regcheck.h"

#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/ntbytes.h"
#include "core/nttime.h"
#include "core/util.h"

namespace regcheck {

namespace {

const uint32_t kDropBits =
    D_DUPLICATE | D_NOT_LISTED | D_NO_PARENT | D_INCONSISTENT | D_DROPPED | D_LEFTOVER;
// The id table is written with an fsync before it, which puts every new key blob on disk before
// the table names them, and one after it, before any old blob is deleted.
const uint32_t kSyncBeforeAndAfter = 3;

bool decided(const KeyEntry &e) {
    return e.detect & (D_KEPT | D_DROPPED);
}

// Keeps a key when its chain of parents reaches the root through keys that are all sound; the
// walk is bounded by the number of keys, so a cycle is dropped.
void decide(KeyTable *t, size_t root, size_t i) {
    std::vector<size_t> chain;
    size_t cur = i;
    uint32_t verdict;
    for (;;) {
        KeyEntry &e = t->keys[cur];
        if (decided(e)) {
            verdict = e.detect & (D_KEPT | D_DROPPED);
            break;
        }
        chain.push_back(cur);
        if (!e.key || (e.detect & kDropBits)) {
            verdict = D_DROPPED;
            break;
        }
        if (cur == root) {
            verdict = D_KEPT;
            break;
        }
        long p = find_key(*t, e.key->parent_id);
        if (p < 0 || chain.size() > t->keys.size()) {
            verdict = D_DROPPED;
            break;
        }
        cur = size_t(p);
    }
    for (size_t k : chain)
        t->keys[k].detect |= verdict;
}

// True when the descriptor names a kept key whose parent is this key under that name.
bool sound_subkey(const KeyTable &t, const KeyEntry &e, const SUBKEY_DESCRIPTOR &d) {
    long target = find_key(t, d.key_id);
    if (target < 0)
        return false;
    const KeyEntry &te = t.keys[size_t(target)];
    return (te.detect & D_KEPT) && te.key->parent_id == e.id() &&
           strcmpi(te.key->name, d.name) == 0;
}

bool prune(KeyTable *t) {
    for (KeyEntry &e : t->keys) {
        if (!(e.detect & D_KEPT))
            continue;
        REG_SUBKEY_SET &set = e.key->subkeys;
        for (uint32_t s = set.count; s-- > 0;) {
            if (sound_subkey(*t, e, set.elements[s]))
                continue;
            char *name = lmstrdup(set.elements[s].name);
            const char *names[1] = {name};
            NTSTATUS st = name ? set.DeleteSubkeys(names, 1) : STATUS_UNSUCCESSFUL;
            lmfree(name);
            if (st != STATUS_SUCCESS)
                return false;
        }
    }
    return true;
}

bool rewrite(BLOB_HANDLE h, KeyTable *t, REG_KEY_ID *largest, uint32_t *kept) {
    *largest = REG_FIRST_KEY_ID;
    *kept = 0;
    for (KeyEntry &e : t->keys) {
        if (!(e.detect & D_KEPT))
            continue;
        uint32_t size = e.key->RequiredSize() + KB_HEAD;
        auto *buf = static_cast<unsigned char *>(lmmalloc(size));
        if (!buf)
            return false;
        memcpy(buf, e.key->blob, KB_HEAD);
        e.key->Store(buf + KB_HEAD, buf);
        uint32_t s = BlobStore(h, e.blob_type, size, buf, 0, &e.new_blob_key);
        lmfree(buf);
        if (s != 0) {
            fprintf(stderr, "Storing key %s failed: %s\n", e.key->name, BlobStatusMessage(s));
            e.new_blob_key = BLOB_NOKEY;
            return false;
        }
        if (e.id() > *largest)
            *largest = e.id();
        ++*kept;
    }
    return true;
}

bool write_table(BLOB_HANDLE h, const KeyTable &t, REG_KEY_ID next, uint32_t kept) {
    uint32_t n = 16;
    while (n < 2 * uint64_t(kept))
        n *= 2;
    uint32_t size = 8 + n * RHE_SIZE;
    auto *table = static_cast<unsigned char *>(lmmalloc(size));
    if (!table)
        return false;
    ozkbytes::st64(table, next);
    unsigned char *entries = table + 8;
    for (uint32_t i = 0; i < n; i++)
        RegpPutHashEntry(entries, i, {0, BLOB_NOKEY, 0xFFFFFFFFu, 0});
    bool ok = true;
    for (const KeyEntry &e : t.keys) {
        if (!(e.detect & D_KEPT))
            continue;
        uint32_t slot;
        if (REGISTRY_TRANSACTION::FindFreeHashTableEntry(entries, n, e.id(), &slot) != 0) {
            ok = false;
            break;
        }
        RegpPutHashEntry(entries, slot, {e.id(), e.new_blob_key, 0xFFFFFFFFu, RHE_IN_USE});
    }
    if (ok) {
        uint32_t s = BlobWriteHash(h, 0, size, table, 0, kept, kSyncBeforeAndAfter);
        if (s != 0) {
            fprintf(stderr, "Writing the key-id table failed: %s\n", BlobStatusMessage(s));
            ok = false;
        }
    }
    lmfree(table);
    return ok;
}

} // namespace

bool repair(BLOB_HANDLE h, KeyTable *t) {
    // The root is the first key of the sorted table that is not a left-over copy.
    size_t root = 0;
    while (root < t->keys.size() && (t->keys[root].detect & D_LEFTOVER))
        root++;
    for (size_t i = 0; i < t->keys.size(); i++)
        decide(t, root, i);
    REG_KEY_ID largest = 0;
    uint32_t kept = 0;
    bool ok = prune(t) && rewrite(h, t, &largest, &kept);
    if (ok) {
        LARGE_INTEGER li;
        li.QuadPart = int64_t(largest);
        ok = write_table(h, *t, uint64_t(RtlLargeIntegerIncrement(li).QuadPart), kept);
    }
    if (!ok) {
        for (KeyEntry &e : t->keys) {
            if (e.new_blob_key != BLOB_NOKEY)
                BlobDelete(h, int32_t(e.new_blob_key));
            e.new_blob_key = BLOB_NOKEY;
        }
        fprintf(stderr, "Failed to restore the registry.\n");
        return false;
    }
    // The new table names only the new blobs; an old blob whose delete fails is a left-over
    // that the next repair removes.
    for (const KeyEntry &e : t->keys)
        BlobDelete(h, int32_t(e.blob_key));
    printf("The registry was restored.\n");
    return true;
}

} // namespace regcheck
