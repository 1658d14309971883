// regcheck -C and -R: the blob store's own check of the file, then the consistency of every key
// with its id-table entry, its parent and its sub-key list, reported on standard error.
//
// A change of the registry stores its new key blobs, then writes the id table, then deletes the
// blobs it replaced, so a change cut short leaves two blobs of one key id with the table naming
// one of them. The other is a left-over, not a duplicate: it is counted apart and the repair
// removes it, which leaves the registry as it was before or after that change.
#include "regcheck.h"

#include <stdio.h>
#include <string.h>

#include "core/debug.h"
#include "core/util.h"

namespace regcheck {

namespace {

// The id-table slot of an in-use entry for id that no key has claimed yet, or -1. The probe
// ends at the first slot never used or after one full turn.
long probe(const IdTable &ids, const std::vector<bool> &claimed, REG_KEY_ID id) {
    uint32_t n = ids.entries;
    if (n == 0)
        return -1;
    uint32_t start, step;
    RegpProbe(id, n, &start, &step);
    uint32_t i = start;
    do {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(ids.entry_bytes(), i);
        if (!(e.flags & (RHE_IN_USE | RHE_DELETED)))
            return -1;
        if ((e.flags & RHE_IN_USE) && e.key_id == id && !claimed[i])
            return long(i);
        i = uint32_t((uint64_t(i) + step) % n);
    } while (i != start);
    return -1;
}

// Marks the left-over copies: in each run of sound keys with one id, when the id table's entry
// for the id names one of them, the others.
uint32_t mark_leftovers(KeyTable *t, const IdTable &ids) {
    std::vector<bool> none(ids.entries, false);
    uint32_t count = 0;
    size_t n = t->keys.size();
    for (size_t i = 0; i < n && t->keys[i].key;) {
        size_t j = i + 1;
        while (j < n && t->keys[j].key && t->keys[j].id() == t->keys[i].id())
            j++;
        if (j - i > 1) {
            long slot = probe(ids, none, t->keys[i].id());
            uint32_t named = slot >= 0
                                 ? RegpGetHashEntry(ids.entry_bytes(), uint32_t(slot)).blob_key
                                 : BLOB_NOKEY;
            bool found = false;
            for (size_t k = i; k < j; k++)
                found |= t->keys[k].blob_key == named;
            for (size_t k = i; found && k < j; k++) {
                if (t->keys[k].blob_key != named) {
                    t->keys[k].detect |= D_LEFTOVER;
                    count++;
                }
            }
        }
        i = j;
    }
    return count;
}

bool listed_by(const KeyEntry &parent, const KeyEntry &child) {
    SUBKEY_DESCRIPTOR *d = nullptr;
    return parent.key->subkeys.FindElement(child.key->name, &d) == STATUS_SUCCESS &&
           d->key_id == child.id();
}

struct Counts {
    uint32_t by_bit[9] = {};
    uint32_t leftovers = 0, dead = 0;
    bool bad_table = false;
};

void report(const Counts &c, const IdTable &ids) {
    static const char *const lines[9] = {
        "\t%d Keys had larger ID's than the next ID to allocate.\n",
        "\t%d Keys did not have hash table entries.\n",
        "\t%d Keys had duplicate ID's.\n",
        "\t%d Keys listed nonexistent subkeys.\n",
        "\t%d Keys were not listed as subkeys by their parents.\n",
        "\t%d Keys had nonexistent parents.\n",
        "\t%d Keys had wrong subkey names.\n",
        "\t%d Keys listed subkeys that weren't really subkeys.\n",
        "\t%d Keys had inconsistent representations.\n",
    };
    bool any = c.leftovers || c.dead || c.bad_table;
    for (uint32_t n : c.by_bit)
        any |= n != 0;
    if (!any) {
        fprintf(stderr, "No registry corruption was detected.\n");
        return;
    }
    fprintf(stderr, "The following registry corruption was detected:\n");
    if (c.bad_table)
        fprintf(stderr, "\tThe hash table's length of %u bytes does not hold whole entries.\n",
                ids.size);
    for (int b = 0; b < 9; b++)
        if (c.by_bit[b])
            fprintf(stderr, lines[b], int(c.by_bit[b]));
    if (c.leftovers)
        fprintf(stderr, "\t%d Key records were left over from an interrupted change.\n",
                int(c.leftovers));
    if (c.dead)
        fprintf(stderr, "\t%d Dead entries were found in the hash table.\n", int(c.dead));
}

void check_keys(KeyTable *t, const IdTable &ids, Counts *c) {
    std::vector<bool> claimed(ids.entries, false);
    c->bad_table = ids.entries == 0;
    c->leftovers = mark_leftovers(t, ids);
    REG_KEY_ID next = ids.next_id();
    std::vector<KeyEntry> &keys = t->keys;
    for (size_t i = 0; i < keys.size(); i++) {
        KeyEntry &e = keys[i];
        if (e.detect & D_LEFTOVER)
            continue;
        e.detect = 0;
        if (!e.key) {
            e.detect |= D_INCONSISTENT;
            continue;
        }
        REGISTRY_KEY *k = e.key;
        if (ids.size >= 8 && k->key_id >= next)
            e.detect |= D_LARGE_ID;
        long slot = probe(ids, claimed, k->key_id);
        if (slot >= 0)
            claimed[size_t(slot)] = true;
        else
            e.detect |= D_NO_HASH;
        for (size_t j = i; j-- > 0 && keys[j].key && keys[j].id() == k->key_id;) {
            if (keys[j].detect & (D_INCONSISTENT | D_LEFTOVER))
                continue;
            keys[j].detect |= D_DUPLICATE;
            e.detect |= D_DUPLICATE;
        }
        for (uint32_t s = 0; s < k->subkeys.count; s++) {
            const SUBKEY_DESCRIPTOR &d = k->subkeys.elements[s];
            long target = find_key(*t, d.key_id);
            if (target < 0) {
                e.detect |= D_BAD_SUBKEY;
                continue;
            }
            KeyEntry &te = keys[size_t(target)];
            if (te.key->parent_id == k->key_id) {
                if (strcmpi(te.key->name, d.name) != 0)
                    e.detect |= D_WRONG_NAME;
            } else {
                // Another key's child: this descriptor is pruned by the repair, and the child
                // is judged by its own parent's list.
                e.detect |= D_NOT_CHILD;
            }
        }
        if (k->key_id != 0) {
            long p = find_key(*t, k->parent_id);
            if (p < 0)
                e.detect |= D_NO_PARENT;
            else if (!listed_by(keys[size_t(p)], e))
                e.detect |= D_NOT_LISTED;
        } else if (k->parent_id != 0) {
            e.detect |= D_INCONSISTENT;
        }
        if (e.detect)
            OZK_TRACE("registry key %s (id %llx, blob %u): findings 0x%x\n", k->name,
                      (unsigned long long)k->key_id, e.blob_key, e.detect);
    }
    for (const KeyEntry &e : keys)
        for (int b = 0; b < 9; b++)
            if (!(e.detect & D_LEFTOVER) && (e.detect & (1u << b)))
                c->by_bit[b]++;
    for (uint32_t i = 0; i < ids.entries; i++)
        if ((RegpGetHashEntry(ids.entry_bytes(), i).flags & RHE_IN_USE) && !claimed[i])
            c->dead++;
}

} // namespace

bool check(bool do_repair, bool lock) {
    if (lock && !take_lock())
        return true;
    bool ok = false;
    BLOB_HANDLE h = nullptr;
    uint32_t result = 0;
    // The store's own repair of the file runs under the store lock, so that it never mistakes
    // another process's store in progress for damage.
    uint32_t held = BlobLockStore(REGISTRY_BLOB_TYPE, BLOB_LOCK_WRITE);
    uint32_t s = BlobFileOpenWithCheck(RegpFilePath(), REGISTRY_BLOB_TYPE, &h, &result, nullptr);
    if (held == 0)
        BlobUnlockStore(REGISTRY_BLOB_TYPE);
    if (result == 3 || s == BLOB_HOSED)
        fprintf(stderr, "The registry is corrupt beyond repair.\n");
    else if (result == 1 || result == 2)
        fprintf(stderr, "The blob store repaired the registry file%s.\n",
                result == 2 ? ", but some records were lost" : "");
    if (s != 0) {
        fprintf(stderr, "The registry could not be opened.\n");
    } else {
        IdTable ids;
        KeyTable t;
        if (!read_ids(h, &ids)) {
            fprintf(stderr, "The registry's key-id table could not be read.\n");
        } else if (!load_keys(h, &t)) {
            fprintf(stderr, "A registry key could not be read.\n");
        } else {
            sort_keys(&t);
            Counts c;
            check_keys(&t, ids, &c);
            report(c, ids);
            ok = !do_repair || repair(h, &t);
        }
        BlobFileClose(h);
    }
    if (lock)
        release_lock();
    return ok;
}

} // namespace regcheck
