// What the units of regcheck share: the key table read straight from the registry's blob file,
// the key-id table of hash area 0, and the actions that work on them.
#pragma once

#include <stdint.h>

#include <vector>

#include "secstore/registry.h"

namespace regcheck {

// Detection bits of a key (the check's findings) and the repair's marks.
enum : uint32_t {
    D_LARGE_ID = 0x01,
    D_NO_HASH = 0x02,
    D_DUPLICATE = 0x04,
    D_BAD_SUBKEY = 0x08,
    D_NOT_LISTED = 0x10,
    D_NO_PARENT = 0x20,
    D_WRONG_NAME = 0x40,
    D_NOT_CHILD = 0x80,
    D_INCONSISTENT = 0x100,
    // An older or newer copy of a key that the id table does not name: what an interrupted
    // change leaves behind.
    D_LEFTOVER = 0x20000000,
    D_KEPT = 0x40000000,
    D_DROPPED = 0x80000000,
};

struct KeyEntry {
    REGISTRY_KEY *key = nullptr; // null when the blob is not a sound key record
    uint32_t blob_key = BLOB_NOKEY;
    uint32_t length = 0;
    uint32_t blob_type = 0;
    uint32_t detect = 0;
    uint32_t new_blob_key = BLOB_NOKEY;
    REG_KEY_ID id() const { return key ? key->key_id : 0; }
};

struct KeyTable {
    std::vector<KeyEntry> keys;
    ~KeyTable();
};

// The id table as read from hash area 0: the raw bytes and the two words stored with them.
struct IdTable {
    unsigned char *data = nullptr;
    uint32_t size = 0;
    uint32_t word1 = 0, word2 = 0;
    uint32_t entries = 0; // 0 when the length does not hold a header and whole entries
    ~IdTable();
    REG_KEY_ID next_id() const;
    const unsigned char *entry_bytes() const { return data + 8; }
};

// Every blob of the file, in file order, each through the key record's own checks. False (and
// an empty table) when a blob cannot be fetched.
bool load_keys(BLOB_HANDLE h, KeyTable *t);
// Sorts by key id; entries that are not key records go last.
void sort_keys(KeyTable *t);
// Index of the first sound key with this id that is not a left-over copy, or -1. The table
// must be sorted.
long find_key(const KeyTable &t, REG_KEY_ID id);
bool read_ids(BLOB_HANDLE h, IdTable *ids);

// The actions; each returns true on success.
bool dump(bool lock);
bool enumerate(bool lock);
// The check of -C and -R; -R holds the registry lock whatever lock says.
bool check(bool repair, bool lock);
// The repair of a checked table: new key blobs, a new id table, then the old blobs deleted.
bool repair(BLOB_HANDLE h, KeyTable *t);

// The lock of -L and -R; the last lock or unlock result is kept for the exit status.
bool take_lock();
void release_lock();
bool last_lock_failed();
// True once any take of the lock has failed: later actions without the lock are skipped.
bool lock_ever_failed();

} // namespace regcheck
