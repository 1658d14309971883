// The share manager: the open share file (blob type 5) and an in-memory copy of its name hash
// table (hash area 0), with scoped locks that serialise processes and re-read the table.
#pragma once

#include "secstore/blob.h"
#include "secstore/share.h"

#include <stdint.h>
#include <string>

// The hash table image: header {version, changes, entries, used}, then 12-byte slots
// {state, hash, key}. Operations work on the raw little-endian block.
struct ShareControl {
    static uint32_t NEntries(uint32_t size) { return size < 16 ? 0 : (size - 16) / 12; }
    static unsigned char *New(uint32_t size);
    static void Construct(unsigned char *table, uint32_t size);
    // First slot not in use on the probe path of hash, or -1.
    static int32_t FindAvailableEntry(unsigned char *table, uint32_t size, uint32_t hash);
    // Inserts every in-use slot of src into dst; false when one finds no room.
    static bool Copy(unsigned char *dst, uint32_t dstsize, const unsigned char *src,
                     uint32_t srcsize);
};

class ShareManager {
public:
    static const char blob_path[]; // under the installation root
    static const uint32_t blob_hash = 0;
    static std::string Path();

    NTSTATUS Open();
    NTSTATUS Create();
    NTSTATUS Close();
    NTSTATUS Fetch(const char *name, SHAREENTRY *entry, uint32_t *key, int32_t *slot, int scan);
    NTSTATUS Available(const char *name);
    NTSTATUS Store(const SHAREENTRY *entry);
    NTSTATUS Replace(const SHAREENTRY *entry);
    NTSTATUS Delete(const char *name);
    NTSTATUS Enum(SHAREENTRY *entry);
    NTSTATUS FetchByKey(uint32_t key, SHAREENTRY *entry);
    NTSTATUS RawStore(const SHAREENTRY *entry, uint32_t *key);
    static uint32_t HashFun(const char *name);
    NTSTATUS AddHashEntry(const char *name, uint32_t key);
    void DeleteHashEntry(int32_t slot);
    NTSTATUS GrowHash();
    NTSTATUS Rebuild();
    NTSTATUS ReadHash();
    NTSTATUS WriteHash();
    NTSTATUS CreateHash();
    NTSTATUS EnsureControlIntegrity();
    void Init();

    bool IsOpen() const { return handle != nullptr; }
    // Slot counts of the in-memory table (tests and tools).
    uint32_t Entries() const;
    uint32_t Used() const;
    uint32_t Changes() const;

    BLOB_HANDLE handle;
    unsigned char *control;
    uint32_t control_size;
    uint32_t word1, word2;

private:
    // Probe of the hash table alone: 0 with key and slot, NOT_FOUND, or a read error.
    NTSTATUS Probe(const char *name, SHAREENTRY *entry, uint32_t *key, int32_t *slot);
    uint32_t control_alloc; // bytes of the block control points to
    bool stale;             // the in-memory table may differ from the file's
};

// Scoped store lock of the share database; the lock is released in the destructor.
class Lock {
public:
    Lock(ShareManager &m, uint32_t mode);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    void CompleteLocking();

    ShareManager &mgr;
    NTSTATUS status;
    bool locked;

private:
    bool held;
};

class ReadLock : public Lock {
public:
    explicit ReadLock(ShareManager &m) : Lock(m, BLOB_LOCK_READ) {}
};

class WriteLock : public Lock {
public:
    explicit WriteLock(ShareManager &m) : Lock(m, BLOB_LOCK_WRITE) {}
};

// Entry <-> share blob (1504 bytes: version 1, two reserved bytes, the entry).
void Share_pack(const SHAREENTRY *entry, unsigned char blob[SHARE_BLOB_SIZE]);
void Share_unpack(const unsigned char blob[SHARE_BLOB_SIZE], SHAREENTRY *entry);
// NUL-terminates every string field at its end and bounds the byte counts.
void Share_sanitize(SHAREENTRY *entry);
