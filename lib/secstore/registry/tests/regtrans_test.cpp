// The key-id table and the transaction: probing, growth, tombstones, failed commits, a damaged
// table, and a process killed at every write of a commit.
#include "regtest.h"

#include "core/alloc.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <map>
#include <string.h>
#include <unistd.h>

using namespace regtest;

namespace {

uint32_t rd32(const std::string &t, size_t at) {
    uint32_t v;
    memcpy(&v, t.data() + at, 4);
    return v;
}

// A registry file with only the initial table, and this process's transaction on it.
void bare_registry() {
    init_messages();
    ASSERT_EQ(system(("mkdir -p " + ozktest::root_path("datafiles")).c_str()), 0);
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(RegpFilePath(), 4, &h), 0u);
    unsigned char t[REG_INITIAL_TABLE_SIZE];
    RegpBuildInitialTable(t);
    ASSERT_EQ(BlobWriteHash(h, 0, sizeof t, t, 0, 0, 3), 0u);
    BlobFileClose(h);
    CurrentRegistryTransaction = new REGISTRY_TRANSACTION();
    ASSERT_TRUE(CurrentRegistryTransaction->IsValid());
    EXPECT_EQ(CurrentRegistryTransaction->entry_count, 16u);
}

// Root and n keys below it in one transaction.
NTSTATUS create_keys(int n, bool root, const char *prefix = "k") {
    if (RegpLockRegistry() != 0)
        return STATUS_UNSUCCESSFUL;
    REGISTRY_KEY *k = nullptr;
    if (root) {
        if (RegpCreateNewRegistryKey(0, "Registry", "", nullptr, nullptr, &k) != 0 ||
            RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
            return STATUS_UNSUCCESSFUL;
    }
    for (int i = 0; i < n; i++) {
        std::string name = prefix + std::to_string(i);
        if (RegpFetchRegistryKey(0, name.c_str(), "", nullptr, REGISTRY_KEY::FETCH_CREATE, &k) !=
                0 ||
            RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
            return STATUS_UNSUCCESSFUL;
    }
    return RegpUnlockRegistry(1);
}

NTSTATUS delete_key(const char *path) {
    if (RegpLockRegistry() != 0)
        return STATUS_UNSUCCESSFUL;
    REGISTRY_KEY *k = nullptr;
    NTSTATUS s = RegpFetchRegistryKey(0, path, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k);
    if (s == 0)
        s = RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_DELETED, &k);
    NTSTATUS c = RegpUnlockRegistry(s == 0 ? 1 : 0);
    return s ? s : c;
}

} // namespace

TEST(KeyIdTable, Probe) {
    const struct {
        uint64_t id;
        uint32_t n, start, step;
    } cases[] = {
        {1ull << 32, 16, 0, 1},
        {(1ull << 32) + 16, 16, 0, 1},
        {(1ull << 32) + 5, 16, 1, 1},
        {(1ull << 32) + 37, 16, (5 * 13) % 16, 3},
        {(1ull << 32) + 100, 32, (4 * 13) % 32, 3},
    };
    for (auto &c : cases) {
        uint32_t start, step;
        RegpProbe(c.id, c.n, &start, &step);
        EXPECT_EQ(start, c.start) << c.id;
        EXPECT_EQ(step, c.step) << c.id;
    }
    // 2^32 and 2^32 + 16 both start at entry 0; the second one lies at entry 1.
    unsigned char t[REG_INITIAL_TABLE_SIZE];
    RegpBuildInitialTable(t);
    uint32_t i;
    ASSERT_EQ(REGISTRY_TRANSACTION::FindFreeHashTableEntry(t + 8, 16, 1ull << 32, &i), 0u);
    EXPECT_EQ(i, 0u);
    RegpPutHashEntry(t + 8, i, {1ull << 32, 1, 0xFFFFFFFFu, RHE_IN_USE});
    ASSERT_EQ(REGISTRY_TRANSACTION::FindFreeHashTableEntry(t + 8, 16, (1ull << 32) + 16, &i), 0u);
    EXPECT_EQ(i, 1u);
    // A tombstone is reused; a full table has no free entry.
    RegpPutHashEntry(t + 8, 0, {0, BLOB_NOKEY, 0xFFFFFFFFu, RHE_DELETED});
    ASSERT_EQ(REGISTRY_TRANSACTION::FindFreeHashTableEntry(t + 8, 16, 1ull << 32, &i), 0u);
    EXPECT_EQ(i, 0u);
    for (uint32_t j = 0; j < 16; j++)
        RegpPutHashEntry(t + 8, j, {j + 1, 1, 0xFFFFFFFFu, RHE_IN_USE});
    EXPECT_EQ(REGISTRY_TRANSACTION::FindFreeHashTableEntry(t + 8, 16, 1ull << 32, &i),
              STATUS_UNSUCCESSFUL);
}

TEST(KeyIdTable, RootAndSevenFitTheNinthGrows) {
    bare_registry();
    ASSERT_EQ(create_keys(7, true), 0u);
    uint32_t used = 0;
    std::string t = file_table(&used);
    EXPECT_EQ(t.size(), REG_INITIAL_TABLE_SIZE);
    EXPECT_EQ(used, 8u);
    // The commit enters the newest keys first: 2^32 takes entry 0, where the root's probe
    // starts too; 2^32 + 5 took entry 1, so the root (id 0, step 1) lies at entry 2.
    EXPECT_EQ(rd32(t, 8 + 0), 0u);
    EXPECT_EQ(rd32(t, 8 + 4), 1u);
    EXPECT_EQ(rd32(t, 8 + 16), RHE_IN_USE);
    EXPECT_EQ(rd32(t, 28 + 0), 5u);
    EXPECT_EQ(rd32(t, 48 + 0), 0u);
    EXPECT_EQ(rd32(t, 48 + 4), 0u);
    EXPECT_EQ(rd32(t, 48 + 16), RHE_IN_USE);
    ASSERT_EQ(create_keys(1, false, "n"), 0u);
    t = file_table(&used);
    EXPECT_EQ(t.size(), 8u + 20 * 32);
    EXPECT_EQ(used, 9u);
    std::string tree = dump_tree();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 9) << tree;
}

TEST(Transaction, CreatedAndDeletedLeavesNoTrace) {
    bare_registry();
    ASSERT_EQ(create_keys(2, true), 0u);
    std::string table = file_table();
    uint32_t blobs = blob_count();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    REGISTRY_KEY *k = nullptr;
    ASSERT_EQ(RegpFetchRegistryKey(0, "temp", "", nullptr, REGISTRY_KEY::FETCH_CREATE, &k), 0u);
    REG_KEY_ID id = k->key_id;
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k), 0u);
    ASSERT_EQ(RegpFetchRegistryKey(id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k),
              0u);
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_DELETED, &k), 0u);
    // Deleted earlier in this transaction: absent.
    unsigned char *d;
    uint32_t len;
    EXPECT_EQ(CurrentRegistryTransaction->GetStoredKeyData(id, &d, &len), STATUS_NONE_MAPPED);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);
    // Only the root's blob was rewritten; the new key left no entry and no blob.
    uint32_t used_before = 0, used_after = 0;
    (void)used_before;
    std::string after = file_table(&used_after);
    EXPECT_EQ(used_after, 3u);
    EXPECT_EQ(after.size(), table.size());
    for (uint32_t i = 0; i < 16; i++) {
        uint64_t eid;
        memcpy(&eid, after.data() + 8 + 20 * i, 8);
        EXPECT_NE(eid, id);
    }
    EXPECT_EQ(blob_count(), blobs);
    EXPECT_EQ(dump_tree().find("temp"), std::string::npos);
}

TEST(Transaction, TombstonesCountTowardTheRebuild) {
    bare_registry();
    ASSERT_EQ(create_keys(7, true), 0u); // 8 of 16 in use
    ASSERT_EQ(delete_key("k0"), 0u);     // 7 in use, 1 tombstone
    uint32_t used = 0, deleted = 0;
    std::string t = file_table(&used, &deleted);
    EXPECT_EQ(t.size(), REG_INITIAL_TABLE_SIZE);
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(deleted, 1u);
    // One new key: 1 + 1 + 7 > 8 rebuilds; 8 in use still fits 16, so the size stays and the
    // tombstone is gone.
    ASSERT_EQ(create_keys(1, false, "n"), 0u);
    t = file_table(&used, &deleted);
    EXPECT_EQ(t.size(), REG_INITIAL_TABLE_SIZE);
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(deleted, 0u);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_NE(rd32(t, 8 + 20 * i + 16), RHE_DELETED);
    std::string tree = dump_tree();
    EXPECT_EQ(tree.find("k0 "), std::string::npos);
    EXPECT_NE(tree.find("\\Registry\\n0 "), std::string::npos);
}

TEST(Transaction, ChangedKeysReplaceTheirBlobs) {
    bare_registry();
    ASSERT_EQ(create_keys(3, true), 0u);
    uint32_t blobs = blob_count();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    REGISTRY_KEY *k = nullptr;
    ASSERT_EQ(RegpFetchRegistryKey(0, "k1", nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k), 0u);
    VALUE_DESCRIPTOR v("v", "abc", 3, REG_BINARY);
    ASSERT_EQ(k->values.AddValues(&v, 1), 0u);
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k), 0u);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);
    EXPECT_EQ(blob_count(), blobs);
    EXPECT_NE(dump_tree().find("\\Registry\\k1 [] 4294967297 <0> v=3:616263"), std::string::npos)
        << dump_tree();
}

TEST(Transaction, FailedStoreLeavesFileAsBefore) {
    bare_registry();
    ASSERT_EQ(create_keys(3, true), 0u);
    std::string tree = dump_tree(), table = file_table();
    uint32_t blobs = blob_count();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    REGISTRY_KEY *k = nullptr;
    ASSERT_EQ(RegpFetchRegistryKey(0, "k0", nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k), 0u);
    VALUE_DESCRIPTOR v1("small", "x", 1, REG_BINARY);
    ASSERT_EQ(k->values.AddValues(&v1, 1), 0u);
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k), 0u);
    ASSERT_EQ(RegpFetchRegistryKey(0, "new", "", nullptr, REGISTRY_KEY::FETCH_CREATE, &k), 0u);
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k), 0u);
    // A key larger than the store takes makes its BlobStore fail.
    ASSERT_EQ(RegpFetchRegistryKey(0, "k2", nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k), 0u);
    std::string huge(BLOB_MAXSIDE + 100, 'h');
    VALUE_DESCRIPTOR v2("huge", huge.data(), uint32_t(huge.size()), REG_BINARY);
    ASSERT_EQ(k->values.AddValues(&v2, 1), 0u);
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k), 0u);
    EXPECT_EQ(RegpUnlockRegistry(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(CurrentRegistryTransaction->reload, 1u);
    EXPECT_EQ(CurrentRegistryTransaction->key_list, nullptr);
    EXPECT_EQ(CurrentRegistryTransaction->new_blobs, nullptr);
    EXPECT_EQ(CurrentRegistryTransaction->old_blobs, nullptr);
    EXPECT_EQ(file_table(), table);
    EXPECT_EQ(blob_count(), blobs);
    EXPECT_EQ(dump_tree(), tree);
    EXPECT_EQ(CurrentRegistryTransaction->reload, 0u); // re-read by the dump's transaction
}

TEST(Transaction, DamagedTableFailsEveryCallWith1015) {
    init_registry();
    REGISTRY_HANDLE *h = RegpLocalMachineHandle;
    std::string good = file_table();
    const struct {
        const char *what;
        std::string table;
    } cases[] = {
        {"size not 8 + 20n", good.substr(0, good.size() - 3)},
        {"n not a power of two", good.substr(0, 8 + 20 * 24)},
        {"counter below 2^32", std::string(4, '\0') + std::string(4, '\0') + good.substr(8)},
        {"bad flags", good.substr(0, 8 + 16) + std::string("\x07\0\0\0", 4) + good.substr(8 + 20)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        BLOB_HANDLE b;
        ASSERT_EQ(BlobLockStore(4, BLOB_LOCK_WRITE), 0u);
        ASSERT_EQ(BlobFileOpen(RegpFilePath(), &b), 0u);
        ASSERT_EQ(BlobWriteHash(b, 0, uint32_t(c.table.size()), c.table.data(), 0, 0, 0), 0u);
        BlobFileClose(b);
        BlobUnlockStore(4);
        uint32_t v = 1;
        EXPECT_EQ(T_RegSetValueEx(h, "x", 0, REG_DWORD, &v, 4), REG_ERROR_REGISTRY_CORRUPT);
        REGISTRY_HANDLE *o = nullptr;
        EXPECT_EQ(T_RegOpenKeyEx(h, "SOFTWARE", 0, 0, &o), REG_ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(file_table(), c.table); // nothing committed
        int st = ozktest::run_in_child([] { return RegInit(0) == 0 ? 0 : 1; });
        EXPECT_EQ(ozktest::exit_code(st), 1);
    }
    // Repaired: calls work again.
    BLOB_HANDLE b;
    ASSERT_EQ(BlobFileOpen(RegpFilePath(), &b), 0u);
    ASSERT_EQ(BlobWriteHash(b, 0, uint32_t(good.size()), good.data(), 0, 14, 0), 0u);
    BlobFileClose(b);
    uint32_t v = 1;
    EXPECT_EQ(T_RegSetValueEx(h, "x", 0, REG_DWORD, &v, 4), 0u);
}

// ---- Killed at every write -------------------------------------------------------------------

namespace {

using Files = std::map<std::string, std::string>;

Files snapshot() {
    Files f;
    std::string dir = ozktest::root_path("datafiles");
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            f[e->d_name] = ozktest::read_file(dir + "/" + e->d_name);
    if (d)
        closedir(d);
    return f;
}

void restore(const Files &f) {
    std::string dir = ozktest::root_path("datafiles");
    ozktest::remove_tree(dir);
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    for (auto &[name, data] : f)
        ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data, 0600));
}

// The tree as a fresh process reads it.
std::string tree_in_child() {
    std::string out = ozktest::root_path("tree.txt");
    unlink(out.c_str());
    int st = ozktest::run_in_child([&] {
        delete CurrentRegistryTransaction;
        CurrentRegistryTransaction = new REGISTRY_TRANSACTION();
        if (!CurrentRegistryTransaction->IsValid())
            return 2;
        return ozktest::write_file(out, dump_tree()) ? 0 : 3;
    });
    if (ozktest::exit_code(st) != 0)
        return "(child " + std::to_string(ozktest::exit_code(st)) + ")";
    return ozktest::read_file(out);
}

int run_op(const std::function<bool()> &op, long limit) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        delete CurrentRegistryTransaction;
        CurrentRegistryTransaction = new REGISTRY_TRANSACTION();
        BlobFaultSetLimit(limit);
        bool ok = op();
        BlobFaultSetLimit(0);
        return ok ? 0 : 1;
    }));
}

} // namespace

TEST(Transaction, KilledAtEveryWriteLeavesPreOrPostTree) {
    init_registry();
    REGISTRY_HANDLE *m = RegpLocalMachineHandle;
    std::string big(6000, 'b');
    REGISTRY_HANDLE *h = nullptr;
    ASSERT_EQ(T_RegCreateKeyEx(m, "Svc", 0, nullptr, 0, REG_KEY_ALL_ACCESS, nullptr, &h, nullptr),
              0u);
    ASSERT_EQ(T_RegSetValueEx(h, "Big", 0, REG_BINARY, big.data(), uint32_t(big.size())), 0u);
    ASSERT_EQ(T_RegSetValueEx(h, "Small", 0, REG_BINARY, "s", 1), 0u);
    for (const char *n : {"a", "b"}) {
        REGISTRY_HANDLE *x = nullptr;
        ASSERT_EQ(T_RegCreateKeyEx(m, n, 0, nullptr, 0, REG_KEY_ALL_ACCESS, nullptr, &x, nullptr),
                  0u);
        T_RegCloseKey(x);
    }
    REG_KEY_ID svc = h->key_id;
    T_RegCloseKey(h);
    const Files image = snapshot();
    const std::string pre = tree_in_child();
    ASSERT_EQ(pre.find("(damaged)"), std::string::npos) << pre;

    auto lock_fetch = [](REG_KEY_ID id, const char *path, REGISTRY_KEY::FETCH_TYPE t) {
        REGISTRY_KEY *k = nullptr;
        RegpFetchRegistryKey(id, path, "", nullptr, t, &k);
        return k;
    };
    struct Op {
        const char *name;
        std::function<bool()> fn;
    } ops[] = {
        {"change, add and delete",
         [&] {
             if (RegpLockRegistry() != 0)
                 return false;
             REGISTRY_KEY *k = lock_fetch(svc, nullptr, REGISTRY_KEY::FETCH_OPEN);
             VALUE_DESCRIPTOR v("Small", "changed", 7, REG_BINARY);
             if (!k || k->values.SetValueValues(&v, 1) != 0 ||
                 RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
                 return false;
             k = lock_fetch(0, "Machine\\new1", REGISTRY_KEY::FETCH_CREATE);
             if (!k || RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
                 return false;
             k = lock_fetch(0, "Machine\\a", REGISTRY_KEY::FETCH_OPEN);
             if (!k || RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_DELETED, &k) != 0)
                 return false;
             return RegpUnlockRegistry(1) == 0;
         }},
        {"doubling the table with side-file keys",
         [&] {
             if (RegpLockRegistry() != 0)
                 return false;
             std::string big2(9000, 'c');
             for (int i = 0; i < 20; i++) {
                 std::string p = "Machine\\grow" + std::to_string(i);
                 REGISTRY_KEY *k = lock_fetch(0, p.c_str(), REGISTRY_KEY::FETCH_CREATE);
                 VALUE_DESCRIPTOR v("data", big2.data(), i % 5 == 0 ? 9000 : 10, REG_BINARY);
                 if (!k || k->values.AddValues(&v, 1) != 0 ||
                     RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
                     return false;
             }
             REGISTRY_KEY *k = lock_fetch(svc, nullptr, REGISTRY_KEY::FETCH_OPEN);
             VALUE_DESCRIPTOR v("Big", big2.data(), 8000, REG_BINARY);
             if (!k || k->values.SetValueValues(&v, 1) != 0 ||
                 RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
                 return false;
             return RegpUnlockRegistry(1) == 0;
         }},
        {"rebuild after deletes",
         [&] {
             if (RegpLockRegistry() != 0)
                 return false;
             for (const char *p : {"Machine\\a", "Machine\\b"}) {
                 REGISTRY_KEY *k = lock_fetch(0, p, REGISTRY_KEY::FETCH_OPEN);
                 if (!k || RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_DELETED, &k) != 0)
                     return false;
             }
             REGISTRY_KEY *k = lock_fetch(0, "Machine\\c\\d", REGISTRY_KEY::FETCH_CREATE);
             if (!k || RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k) != 0)
                 return false;
             return RegpUnlockRegistry(1) == 0;
         }},
    };
    for (auto &op : ops) {
        SCOPED_TRACE(op.name);
        restore(image);
        ASSERT_EQ(run_op(op.fn, 0), 0);
        const std::string post = tree_in_child();
        ASSERT_NE(post, pre);
        ASSERT_EQ(post.find("(damaged)"), std::string::npos) << post;
        int kills = 0;
        for (long n = 1;; n++) {
            ASSERT_LT(n, 3000);
            restore(image);
            int code = run_op(op.fn, n);
            ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << "n " << n << " code " << code;
            std::string got = tree_in_child();
            EXPECT_TRUE(got == pre || got == post) << "killed at write " << n << "\n" << got;
            if (code == 0) {
                EXPECT_EQ(got, post);
                break;
            }
            kills++;
        }
        EXPECT_GT(kills, 5);
    }
}
