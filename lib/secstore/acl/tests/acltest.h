// Shared pieces of the ACL store tests: the segment, descriptors to store, and a look at the
// store file's hash table through the blob store.
#pragma once

#include "sectest.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "core/shmem.h"
#include "oldtable.h"
#include "secstore/acl.h"
#include "secstore/blob.h"

namespace acltest {

// Creates and attaches a segment for this test process.
inline void make_segment() {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
}

inline void drop_segment() {
    if (!Scnts)
        return;
    Shmem_detach();
    Shmem_destroy();
}

inline void set_word(uint32_t offset, uint32_t value) {
    memcpy(Scnts + offset, &value, 4);
}

// A self-relative descriptor: owner Administrators, a DACL of one allowed ACE for World.
inline std::vector<uint8_t> descriptor(ACCESS_MASK mask) {
    auto dacl = sectest::acl({{0, 0, mask, SeWorldSid}});
    sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
    return sectest::self_relative(abs.get());
}

// The World mask of a descriptor made above (0 when it has none).
inline ACCESS_MASK mask_of(PSECURITY_DESCRIPTOR sd) {
    BOOLEAN present, d;
    PACL dacl = nullptr;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &d) || !present || !dacl ||
        !dacl->AceCount)
        return 0;
    ACCESS_MASK m;
    memcpy(&m, (uint8_t *)dacl + 12, 4);
    return m;
}

inline std::string store_path() {
    return ozktest::root_path("datafiles/acl");
}

struct Table {
    std::vector<uint8_t> bytes;
    uint32_t u32(size_t at) const {
        uint32_t v;
        memcpy(&v, &bytes[at], 4);
        return v;
    }
    uint16_t u16(size_t at) const { return (uint16_t)(bytes[at] | bytes[at + 1] << 8); }
    uint16_t version() const { return u16(0); }
    uint32_t writes() const { return u32(4); }
    uint32_t slots() const { return u32(8); }
    uint32_t used() const { return u32(12); }
    uint32_t key(uint32_t i) const { return u32(16 + 12 * i); }
    uint16_t len(uint32_t i) const { return u16(20 + 12 * i); }
};

// Reads hash area 0 of the store file (the process's store must be closed).
inline Table read_table() {
    Table t;
    BLOB_HANDLE h = nullptr;
    EXPECT_EQ(BlobFileOpen(store_path().c_str(), &h), 0u);
    if (!h)
        return t;
    void *buf = nullptr;
    uint32_t size = 0, w1, w2;
    EXPECT_EQ(BlobRefreshHash(h, 0, &size, &buf, &w1, &w2), 0u);
    t.bytes.assign((uint8_t *)buf, (uint8_t *)buf + size);
    lmfree(buf);
    BlobFileClose(h);
    return t;
}

// The path hash of the store, computed here from its definition.
inline uint32_t path_hash(const std::string &path) {
    uint64_t h = 0;
    for (size_t i = 0; i < path.size(); i++) {
        unsigned char c = (unsigned char)toupper((unsigned char)path[i]);
        h = i == 0 ? c : (c + h * 256) % 0xFFFFFD;
    }
    return (uint32_t)h;
}

// The slot a probe for a hash starts at in a table of the current version with n slots.
inline uint32_t start_slot(uint32_t hash, uint32_t n) {
    return (uint32_t)(hash * 0x9E3779B1u) % n;
}

// Paths of the store, each once per record the enumeration gives.
inline std::vector<std::string> enumerate() {
    std::vector<std::string> out;
    uint32_t pos = 0;
    void *rec;
    char *path;
    while (VapfEnumerateSDAsBlob(&pos, &rec, &path, nullptr, nullptr, nullptr) == 0) {
        out.push_back(path);
        lmfree(rec);
    }
    return out;
}

} // namespace acltest
