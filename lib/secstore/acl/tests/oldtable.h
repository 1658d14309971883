// Turns the ACL store file's hash table into a first-version table, as stores written by earlier
// releases hold it: every entry placed by a probe from hash AND (slot count - 1), a deleted entry
// in front of each, write counter 17.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "secstore/blob.h"

namespace acltest {

// version: the version number written into the table (1, or another to see it refused).
// False when the file or its table cannot be read or written.
inline bool write_old_table(const std::string &store_path, uint16_t version = 1) {
    if (BlobLockStore(0, BLOB_LOCK_WRITE) != 0)
        return false;
    BLOB_HANDLE h = nullptr;
    bool ok = BlobFileOpen(store_path.c_str(), &h) == 0;
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    ok = ok && BlobRefreshHash(h, 0, &size, &buf, &w1, &w2) == 0 && size >= 16;
    if (ok) {
        const uint8_t *t = (const uint8_t *)buf;
        uint32_t n = (size - 16) / 12;
        std::vector<uint8_t> old(size, 0);
        auto at = [&](uint32_t i) { return &old[16 + 12 * i]; };
        for (uint32_t i = 0; i < n; i++) {
            memset(at(i), 0xFF, 8);
            memset(at(i) + 8, 0, 4);
        }
        // Places an entry at the first free slot from its start; key 0xFFFFFFFE marks a
        // placeholder that becomes a deleted entry afterwards.
        auto place = [&](uint32_t key, const uint8_t *from) {
            uint32_t hash;
            memcpy(&hash, from + 8, 4);
            uint32_t s = hash & (n - 1);
            for (uint32_t step = 0; step < n; step++, s = s + 1 == n ? 0 : s + 1) {
                uint32_t k;
                memcpy(&k, at(s), 4);
                if (k != 0xFFFFFFFF)
                    continue;
                memcpy(at(s), &key, 4);
                memcpy(at(s) + 4, from + 4, 8);
                return true;
            }
            return false;
        };
        uint32_t used = 0;
        for (uint32_t i = 0; i < n && ok; i++) {
            const uint8_t *slot = t + 16 + 12 * i;
            uint32_t key;
            memcpy(&key, slot, 4);
            if (key == 0xFFFFFFFF)
                continue;
            ok = place(0xFFFFFFFE, slot) && place(key, slot);
            used++;
        }
        for (uint32_t i = 0; i < n; i++) {
            uint32_t k;
            memcpy(&k, at(i), 4);
            if (k == 0xFFFFFFFE)
                memset(at(i), 0xFF, 4);
        }
        uint32_t writes = 17;
        memcpy(&old[0], &version, 2);
        memcpy(&old[4], &writes, 4);
        memcpy(&old[8], &n, 4);
        memcpy(&old[12], &used, 4);
        ok = ok && BlobWriteHash(h, 0, size, old.data(), w1, w2, 0) == 0;
    }
    lmfree(buf);
    if (h)
        BlobFileClose(h);
    BlobUnlockStore(0);
    return ok;
}

} // namespace acltest
