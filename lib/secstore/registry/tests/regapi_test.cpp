// The server operations: results and Win32 numbers of the edge cases, handles across processes,
// damaged key blobs, and many processes changing the registry at once.
#include "regtest.h"
#include "secstore/security.h"

#include "core/alloc.h"
#include "core/shmem.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <set>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

using namespace regtest;

namespace {

const uint32_t L3 = REG_LOCK | REG_UNLOCK;

REGISTRY_HANDLE *create(REGISTRY_HANDLE *at, const char *path, uint32_t *disp = nullptr,
                        const char *cls = nullptr) {
    MBSCHAR_STRING p = ms(path), c = ms(cls);
    REGISTRY_HANDLE *h = nullptr;
    uint32_t e = InternalRegCreateKey(L3, nullptr, at, &p, cls ? &c : nullptr, 0,
                                      REG_KEY_ALL_ACCESS, nullptr, &h, disp);
    EXPECT_EQ(e, 0u) << path;
    return h;
}

uint32_t set(REGISTRY_HANDLE *h, const char *name, const void *data, uint32_t n,
             uint32_t type = REG_BINARY) {
    MBSCHAR_STRING v = ms(name);
    return InternalRegSetValue(L3, h, &v, type, data, n);
}

} // namespace

TEST(InternalApi, CreateDeleteAndDispositions) {
    init_registry();
    REGISTRY_HANDLE *m = RegpLocalMachineHandle;
    uint32_t d = 9;
    REGISTRY_HANDLE *a = create(m, "A\\B", &d);
    EXPECT_EQ(d, 1u);
    REGISTRY_HANDLE *a2 = create(m, "a\\b", &d);
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(a2->key_id, a->key_id);
    MBSCHAR_STRING p = ms("A"), pb = ms("A\\B"), bad = ms("x");
    REGISTRY_HANDLE *h = nullptr;
    EXPECT_EQ(InternalRegCreateKey(L3, nullptr, m, &bad, nullptr, 8, 0, nullptr, &h, &d),
              REG_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(InternalRegDeleteKey(L3, m, &p), REG_ERROR_ACCESS_DENIED);
    EXPECT_EQ(InternalRegDeleteKey(L3, m, &pb), 0u);
    EXPECT_EQ(InternalRegDeleteKey(L3, m, &pb), REG_ERROR_FILE_NOT_FOUND);
    // Every call on a handle of the deleted key: 1018.
    uint32_t v = 1, sz = 4, t;
    MBSCHAR_STRING vn = ms("v");
    EXPECT_EQ(InternalRegSetValue(L3, a, &vn, REG_DWORD, &v, 4), REG_ERROR_KEY_DELETED);
    EXPECT_EQ(InternalRegQueryValue(L3, a, &vn, &t, &v, &sz, nullptr), REG_ERROR_KEY_DELETED);
    EXPECT_EQ(InternalRegOpenKey(L3, a, nullptr, 0, &h), REG_ERROR_KEY_DELETED);
    EXPECT_EQ(InternalRegDeleteKey(L3, a, nullptr), REG_ERROR_KEY_DELETED);
    EXPECT_EQ(InternalRegQueryInfoKey(L3, a, nullptr, &v, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
              REG_ERROR_KEY_DELETED);
    EXPECT_EQ(InternalRegDeleteKey(L3, m, &p), 0u);
    InternalRegCloseKey(&a);
    EXPECT_EQ(a, nullptr);
    InternalRegCloseKey(&a2);
    // Predefined values are no handles.
    EXPECT_EQ(InternalRegOpenKey(L3, HKEY_LOCAL_MACHINE, nullptr, 0, &h), REG_ERROR_INVALID_HANDLE);
    RPC_HKEY_rundown(HKEY_CLASSES_ROOT);
}

TEST(InternalApi, SetValueTouchesLastWriteAddingSubkeyDoesNot) {
    init_registry();
    REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, "T");
    uint32_t lw0 = 0, lw1 = 0, n;
    ASSERT_EQ(InternalRegQueryInfoKey(L3, k, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &lw0),
              0u);
    sleep(1);
    InternalRegCloseKey(&k);
    REGISTRY_HANDLE *c = create(RegpLocalMachineHandle, "T\\child");
    k = create(RegpLocalMachineHandle, "T");
    ASSERT_EQ(InternalRegQueryInfoKey(L3, k, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &lw1),
              0u);
    EXPECT_EQ(lw1, lw0);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(set(k, "x", "1", 1), 0u);
    ASSERT_EQ(InternalRegQueryInfoKey(L3, k, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &lw1),
              0u);
    EXPECT_GT(lw1, lw0);
    InternalRegCloseKey(&k);
    InternalRegCloseKey(&c);
}

TEST(InternalApi, EnumerationAndQueries) {
    init_registry();
    REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, "E");
    InternalRegCloseKey(&k);
    k = create(RegpLocalMachineHandle, "E\\sub", nullptr, "subclass");
    InternalRegCloseKey(&k);
    k = create(RegpLocalMachineHandle, "E");
    ASSERT_EQ(set(k, "three", "abc", 3), 0u);
    ASSERT_EQ(set(k, "four", "wxyz", 4), 0u);

    char nb[64], cb[64];
    MBSCHAR_STRING name = {0, sizeof nb, nb}, cls = {0, sizeof cb, cb};
    uint32_t lw = 7;
    ASSERT_EQ(InternalRegEnumKey(L3, k, 0, &name, &cls, &lw), 0u);
    EXPECT_STREQ(nb, "sub");
    EXPECT_STREQ(cb, "subclass");
    EXPECT_EQ(name.Length, 3u);
    EXPECT_NE(lw, 0u);
    EXPECT_EQ(InternalRegEnumKey(L3, k, 1, &name, &cls, &lw), REG_ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(name.Length, 0u);
    EXPECT_EQ(cls.Length, 0u);
    EXPECT_EQ(lw, 0u);
    MBSCHAR_STRING small = {0, 6, nb}; // 6 / 2 = 3 is not more than 3
    EXPECT_EQ(InternalRegEnumKey(L3, k, 0, &small, nullptr, nullptr), REG_ERROR_MORE_DATA);

    // Query without a buffer: size and type, data length out 0.
    MBSCHAR_STRING vn = ms("three");
    uint32_t type = 0, size = 0, len = 9;
    ASSERT_EQ(InternalRegQueryValue(L3, k, &vn, &type, nullptr, &size, &len), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(type, uint32_t(REG_BINARY));
    EXPECT_EQ(len, 0u);
    char data[8];
    size = 2;
    EXPECT_EQ(InternalRegQueryValue(L3, k, &vn, &type, data, &size, &len), REG_ERROR_MORE_DATA);
    EXPECT_EQ(size, 3u);
    MBSCHAR_STRING missing = ms("nope");
    EXPECT_EQ(InternalRegQueryValue(L3, k, &missing, &type, data, &size, &len),
              REG_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(InternalRegDeleteValue(L3, k, &missing), REG_ERROR_FILE_NOT_FOUND);

    // Enumerating values in name order; past the end 259.
    size = sizeof data;
    ASSERT_EQ(InternalRegEnumValue(L3, k, 0, &name, &type, data, &size, &len), 0u);
    EXPECT_STREQ(nb, "four");
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(InternalRegEnumValue(L3, k, 2, &name, &type, data, &size, &len),
              REG_ERROR_NO_MORE_ITEMS);

    // Several values in one buffer: 3 bytes at 0, 4 bytes at 4, size 8.
    MBSCHAR_STRING n3 = ms("three"), n4 = ms("four");
    REG_VALUE_ENTRY ents[2] = {{&n3, 0, 0, 0}, {&n4, 0, 0, 0}};
    char buf[8];
    size = sizeof buf;
    ASSERT_EQ(InternalRegQueryMultipleValues(L3, k, ents, 2, buf, &size), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(ents[0].data_offset, 0u);
    EXPECT_EQ(ents[1].data_offset, 4u);
    EXPECT_EQ(memcmp(buf, "abc", 3), 0);
    EXPECT_EQ(memcmp(buf + 4, "wxyz", 4), 0);
    size = 7;
    EXPECT_EQ(InternalRegQueryMultipleValues(L3, k, ents, 2, buf, &size), REG_ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    REG_VALUE_ENTRY miss[1] = {{&missing, 0, 0, 0}};
    size = 8;
    EXPECT_EQ(InternalRegQueryMultipleValues(L3, k, miss, 1, buf, &size), REG_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 0u);
    size = 8;
    EXPECT_EQ(InternalRegQueryMultipleValues(L3, k, ents, 2, nullptr, &size),
              REG_ERROR_FILE_NOT_FOUND);
    InternalRegCloseKey(&k);
}

TEST(InternalApi, QueryInfoKeyClassBuffer) {
    init_registry();
    std::string c40(40, 'c'), c10(10, 'd');
    const struct {
        const char *path;
        std::string cls;
        uint32_t want;
        uint16_t length;
    } cases[] = {{"C40", c40, REG_ERROR_INVALID_PARAMETER, 82},
                 {"C10", c10, REG_ERROR_INSUFFICIENT_BUFFER, 22}};
    for (auto &c : cases) {
        REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, c.path, nullptr, c.cls.c_str());
        char b[8];
        MBSCHAR_STRING cls = {0, sizeof b, b};
        uint32_t n = 5, maxsub = 5;
        EXPECT_EQ(InternalRegQueryInfoKey(L3, k, &cls, &n, &maxsub, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr),
                  c.want);
        EXPECT_EQ(cls.Length, c.length);
        EXPECT_EQ(cls.Buffer, nullptr);
        EXPECT_EQ(n, 0u);
        char big[128];
        MBSCHAR_STRING ok = {0, sizeof big, big};
        uint32_t sdlen = 0, nosacl = 0, maxcls = 0;
        EXPECT_EQ(InternalRegQueryInfoKey(L3, k, &ok, &n, &maxsub, &maxcls, nullptr, nullptr,
                                          nullptr, &sdlen, &nosacl, nullptr),
                  0u);
        EXPECT_EQ(std::string(big), c.cls);
        EXPECT_GT(sdlen, 20u);
        EXPECT_EQ(nosacl, sdlen);
        InternalRegCloseKey(&k);
    }
    // Maxima come back doubled.
    REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, "C40");
    REGISTRY_HANDLE *s = create(RegpLocalMachineHandle, "C40\\abcde", nullptr, "xyz");
    ASSERT_EQ(set(k, "vname", "123456", 6), 0u);
    uint32_t v[6];
    ASSERT_EQ(InternalRegQueryInfoKey(L3, k, nullptr, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                      nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 10u);
    EXPECT_EQ(v[2], 6u);
    EXPECT_EQ(v[3], 1u);
    EXPECT_EQ(v[4], 10u);
    EXPECT_EQ(v[5], 6u);
    InternalRegCloseKey(&k);
    InternalRegCloseKey(&s);
}

TEST(InternalApi, KeySecurity) {
    init_registry();
    REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, "S");
    uint32_t size = 0;
    EXPECT_NE(InternalRegGetKeySecurity(
                  L3, k, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, &size),
              0u);
    ASSERT_GT(size, 20u);
    std::vector<unsigned char> sd(size);
    ASSERT_EQ(InternalRegGetKeySecurity(
                  L3, k, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd.data(), &size),
              0u);
    EXPECT_TRUE(RtlValidSecurityDescriptor(sd.data()));
    // Set the owner part back: the key's descriptor stays valid and readable.
    ASSERT_EQ(InternalRegSetKeySecurity(L3, nullptr, k, DACL_SECURITY_INFORMATION, sd.data()), 0u);
    size = uint32_t(sd.size());
    EXPECT_EQ(InternalRegGetKeySecurity(L3, k, DACL_SECURITY_INFORMATION, sd.data(), &size), 0u);
    EXPECT_EQ(InternalRegSetKeySecurity(L3, nullptr, k, DACL_SECURITY_INFORMATION, nullptr),
              REG_ERROR_INVALID_PARAMETER);
    InternalRegCloseKey(&k);
}

TEST(InternalApi, HandleFollowsOtherProcessesAndSees1018) {
    init_registry();
    REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, "Shared");
    ASSERT_EQ(set(k, "v", "one", 3), 0u);
    int st = ozktest::run_in_child([] {
        REGISTRY_HANDLE *c = create(RegpLocalMachineHandle, "Shared");
        uint32_t e = set(c, "v", "two!", 4);
        REGISTRY_HANDLE *s = create(RegpLocalMachineHandle, "Shared\\more");
        return e == 0 && s ? 0 : 1;
    });
    ASSERT_EQ(ozktest::exit_code(st), 0);
    char buf[8];
    uint32_t size = sizeof buf, type;
    MBSCHAR_STRING vn = ms("v");
    ASSERT_EQ(InternalRegQueryValue(L3, k, &vn, &type, buf, &size, nullptr), 0u);
    EXPECT_EQ(std::string(buf, size), "two!");
    st = ozktest::run_in_child([] {
        MBSCHAR_STRING a = ms("Shared\\more"), b = ms("Shared");
        return InternalRegDeleteKey(L3, RegpLocalMachineHandle, &a) == 0 &&
                       InternalRegDeleteKey(L3, RegpLocalMachineHandle, &b) == 0
                   ? 0
                   : 1;
    });
    ASSERT_EQ(ozktest::exit_code(st), 0);
    size = sizeof buf;
    EXPECT_EQ(InternalRegQueryValue(L3, k, &vn, &type, buf, &size, nullptr), REG_ERROR_KEY_DELETED);
    InternalRegCloseKey(&k);
}

TEST(InternalApi, DamagedKeyBlobGives1015) {
    init_registry();
    REGISTRY_HANDLE *k = create(RegpLocalMachineHandle, "Bad");
    InternalRegCloseKey(&k);
    k = create(RegpLocalMachineHandle, "Bad\\child");
    REGISTRY_HANDLE *bad = create(RegpLocalMachineHandle, "Bad");
    // Find the blob of "Bad" through the table and spoil an offset in it.
    std::string t = file_table();
    uint32_t blob = BLOB_NOKEY;
    for (size_t i = 8; i + 20 <= t.size(); i += 20) {
        uint64_t id;
        memcpy(&id, t.data() + i, 8);
        uint32_t flags;
        memcpy(&flags, t.data() + i + 16, 4);
        if (flags == RHE_IN_USE && id == bad->key_id)
            memcpy(&blob, t.data() + i + 8, 4);
    }
    ASSERT_NE(blob, BLOB_NOKEY);
    ASSERT_EQ(BlobLockStore(4, BLOB_LOCK_WRITE), 0u);
    BLOB_HANDLE b;
    ASSERT_EQ(BlobFileOpen(RegpFilePath(), &b), 0u);
    uint32_t len;
    void *data;
    ASSERT_EQ(BlobFetch(b, int32_t(blob), &len, &data, nullptr, 0), 0u);
    std::string img(static_cast<char *>(data), len);
    BlobFree(b, data);
    uint32_t off = 0xFFFF;
    memcpy(&img[4], &off, 4); // sub-key array offset past the end
    ASSERT_EQ(BlobReplaceByKey(b, 0, len, img.data(), 0, int32_t(blob)), 0u);
    BlobFileClose(b);
    BlobUnlockStore(4);

    uint32_t n;
    EXPECT_EQ(InternalRegQueryInfoKey(L3, bad, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
              REG_ERROR_REGISTRY_CORRUPT);
    MBSCHAR_STRING p = ms("Bad\\child");
    REGISTRY_HANDLE *h = nullptr;
    EXPECT_EQ(InternalRegOpenKey(L3, RegpLocalMachineHandle, &p, 0, &h),
              REG_ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(set(bad, "x", "1", 1), REG_ERROR_REGISTRY_CORRUPT);
    // The rest of the tree still works.
    EXPECT_EQ(set(RegpLocalMachineHandle, "x", "1", 1), 0u);
    InternalRegCloseKey(&k);
    InternalRegCloseKey(&bad);
}

// ---- Many processes --------------------------------------------------------------------------

namespace {

struct Segment {
    Segment() { EXPECT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0); }
    ~Segment() {
        Shmem_destroy();
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
};

// Walks the tree checking each sub-key's parent link; collects the ids reached.
bool walk(REG_KEY_ID id, REG_KEY_ID parent, std::set<REG_KEY_ID> &seen) {
    REGISTRY_KEY *k = nullptr;
    if (RegpFetchRegistryKey(id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k) != 0)
        return false;
    bool ok = k->parent_id == parent && seen.insert(id).second;
    for (uint32_t i = 0; ok && i < k->subkeys.count; i++)
        ok = walk(k->subkeys.elements[i].key_id, id, seen);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return ok;
}

} // namespace

TEST(InternalApi, ManyProcessesLoseNothing) {
    init_registry();
    Segment seg;
    REGISTRY_HANDLE *c = create(RegpLocalMachineHandle, "Counter");
    uint32_t zero = 0;
    ASSERT_EQ(set(c, "count", &zero, 4, REG_DWORD), 0u);
    InternalRegCloseKey(&c);
    const int procs = 8, rounds = 500;
    std::vector<pid_t> kids;
    for (int i = 0; i < procs; i++) {
        kids.push_back(ozktest::start_child([i] {
            if (i % 2 && Shmem_attach() != 0)
                return 10;
            REGISTRY_HANDLE *m = RegpLocalMachineHandle;
            REGISTRY_HANDLE *cnt = create(m, "Counter");
            std::string base = "P" + std::to_string(i);
            MBSCHAR_STRING vn = ms("count");
            for (int j = 0; j < rounds; j++) {
                std::string kp = base + "\\k" + std::to_string(j % 7);
                if (j % 2 == 0) {
                    REGISTRY_HANDLE *h = create(m, kp.c_str());
                    if (!h || set(h, "v", &j, 4, REG_DWORD) != 0)
                        return 11;
                    InternalRegCloseKey(&h);
                } else {
                    MBSCHAR_STRING p = ms(kp.c_str());
                    uint32_t e = InternalRegDeleteKey(L3, m, &p);
                    if (e != 0 && e != REG_ERROR_FILE_NOT_FOUND)
                        return 12;
                }
                uint32_t v = 0, size = 4, type;
                if (InternalRegQueryValue(REG_LOCK, cnt, &vn, &type, &v, &size, nullptr) != 0)
                    return 13;
                v++;
                if (InternalRegSetValue(REG_UNLOCK, cnt, &vn, REG_DWORD, &v, 4) != 0)
                    return 14;
            }
            InternalRegCloseKey(&cnt);
            return 0;
        }));
    }
    for (pid_t p : kids)
        EXPECT_EQ(ozktest::wait_child(p), 0);

    REGISTRY_HANDLE *cnt = create(RegpLocalMachineHandle, "Counter");
    uint32_t v = 0, size = 4, type;
    MBSCHAR_STRING vn = ms("count");
    ASSERT_EQ(InternalRegQueryValue(L3, cnt, &vn, &type, &v, &size, nullptr), 0u);
    EXPECT_EQ(v, uint32_t(procs * rounds));
    InternalRegCloseKey(&cnt);

    ASSERT_EQ(RegpLockRegistry(), 0u);
    std::set<REG_KEY_ID> seen;
    EXPECT_TRUE(walk(0, 0, seen));
    REGISTRY_TRANSACTION *t = CurrentRegistryTransaction;
    uint32_t in_use = 0;
    for (uint32_t i = 0; i < t->entry_count; i++) {
        REGISTRY_HASH_ENTRY e = RegpGetHashEntry(t->table_entries, i);
        if (e.flags & RHE_IN_USE) {
            in_use++;
            EXPECT_TRUE(seen.count(e.key_id)) << "orphaned id " << e.key_id;
        }
    }
    EXPECT_EQ(in_use, seen.size());
    RegpUnlockRegistry(0);

    ASSERT_EQ(BlobLockStore(4, BLOB_LOCK_WRITE), 0u);
    BLOB_HANDLE b;
    uint32_t result = 9;
    ASSERT_EQ(BlobFileOpenWithCheck(RegpFilePath(), 4, &b, &result, nullptr), 0u);
    EXPECT_EQ(result, 0u);
    BlobFileClose(b);
    BlobUnlockStore(4);
}
