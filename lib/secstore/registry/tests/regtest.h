// Helpers of the registry tests: a text image of the whole key tree, and small wrappers.
#pragma once

#include "core/alloc.h"
#include "secstore/registry.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace regtest {

// Installs the message libraries under the test root and writes lanman.ini (with extra lines).
inline void init_messages(const std::string &extra = "") {
    std::string dir = ozktest::root_path("shares/qvu/system32");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"}) {
        std::string data = ozktest::read_file(std::string(REG_MSG_DLL_DIR) + "/" + name);
        ASSERT_FALSE(data.empty()) << name;
        ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data));
    }
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[ozkserver]\ndll_dir = " + dir + "\n" + extra);
}

// A fresh registry of this test process.
inline void init_registry(const std::string &extra = "") {
    init_messages(extra);
    ASSERT_EQ(RegInit(0), 0u);
}

inline std::string hex(const unsigned char *p, uint32_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// One line per key, depth first in sub-key order: path, class, id, values. Caller holds the lock.
inline bool dump_key(REG_KEY_ID id, const std::string &path, std::string &out, int depth = 0) {
    if (depth > 64)
        return false;
    REGISTRY_KEY *k = nullptr;
    if (RegpFetchRegistryKey(id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k) != 0)
        return false;
    std::string p = path + "\\" + k->name;
    out += p + " [" + k->class_name + "] " + std::to_string(k->key_id) + " <" +
           std::to_string(k->parent_id) + ">";
    for (uint32_t i = 0; i < k->values.count; i++) {
        const VALUE_DESCRIPTOR &v = k->values.elements[i];
        out += " " + std::string(v.name) + "=" + std::to_string(v.type) + ":" +
               hex(v.data, v.data_length);
    }
    out += "\n";
    bool ok = true;
    for (uint32_t i = 0; ok && i < k->subkeys.count; i++) {
        if (k->subkeys.elements[i].key_id == 0)
            return false;
        ok = dump_key(k->subkeys.elements[i].key_id, p, out, depth + 1);
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return ok;
}

inline std::string dump_tree() {
    std::string out;
    if (RegpLockRegistry() != 0)
        return "(lock failed)";
    if (!dump_key(0, "", out))
        out += "(damaged)";
    RegpUnlockRegistry(0);
    return out;
}

inline MBSCHAR_STRING ms(const char *s) {
    MBSCHAR_STRING m;
    RtlInitMbsCharString(&m, s);
    return m;
}

// The key-id table as the file holds it.
inline std::string file_table(uint32_t *used = nullptr, uint32_t *deleted = nullptr) {
    BLOB_HANDLE h;
    if (BlobFileOpen(RegpFilePath(), &h) != 0)
        return "";
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    std::string t;
    if (BlobRefreshHash(h, 0, &size, &buf, &w1, &w2) == 0)
        t.assign(static_cast<char *>(buf), size);
    if (used)
        *used = w2;
    if (deleted)
        *deleted = w1;
    lmfree(buf);
    BlobFileClose(h);
    return t;
}

// Blobs in use in the registry file.
inline uint32_t blob_count() {
    BLOB_HANDLE h;
    if (BlobFileOpen(RegpFilePath(), &h) != 0)
        return 0;
    uint32_t n = 0, pos = 0;
    while (BlobEnum(h, &pos) != BLOB_NOKEY)
        n++;
    BlobFileClose(h);
    return n;
}

} // namespace regtest
