// The private layer: lock, fetch by path, release and full names.
#include "regtest.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace regtest;

namespace {

REG_KEY_ID machine_id() {
    return RegpLocalMachineHandle->key_id;
}

// Changes of the current transaction: entries with any flag set.
int changed_entries() {
    int n = 0;
    for (TRANSACTION_ENTRY *e = CurrentRegistryTransaction->key_list; e; e = e->next)
        n += e->flags != 0;
    return n;
}

} // namespace

TEST(RegpLock, NotReentrant) {
    init_registry();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    EXPECT_EQ(RegpLockRegistry(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(RegistryIsLocked, 1u);
    EXPECT_EQ(RegpUnlockRegistry(0), 0u);
    EXPECT_EQ(RegistryIsLocked, 0u);
    EXPECT_EQ(RegpUnlockRegistry(0), STATUS_UNSUCCESSFUL);
}

TEST(RegpFetch, CreateOpenNearest) {
    init_registry();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    const char cls[] = "Klass";
    REGISTRY_KEY *k = nullptr;
    ASSERT_EQ(
        RegpFetchRegistryKey(machine_id(), "a\\b\\c", cls, nullptr, REGISTRY_KEY::FETCH_CREATE, &k),
        0u);
    EXPECT_STREQ(k->name, "c");
    EXPECT_STREQ(k->class_name, "Klass");
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k), 0u);
    EXPECT_EQ(k, nullptr);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);

    ASSERT_EQ(RegpLockRegistry(), 0u);
    // Existing: 0x40000000 and nothing handed to the transaction.
    ASSERT_EQ(
        RegpFetchRegistryKey(machine_id(), "a\\b\\c", cls, nullptr, REGISTRY_KEY::FETCH_CREATE, &k),
        STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(changed_entries(), 0);
    REG_KEY_ID c_id = k->key_id;
    REG_KEY_ID b_id = k->parent_id;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);

    const struct {
        const char *path;
        REGISTRY_KEY::FETCH_TYPE type;
        NTSTATUS want;
        const char *name;
    } cases[] = {
        {"a\\\\b\\c\\", REGISTRY_KEY::FETCH_OPEN, 0, "c"},
        {"A\\B\\C", REGISTRY_KEY::FETCH_OPEN, 0, "c"},
        {"a\\x\\y", REGISTRY_KEY::FETCH_OPEN, STATUS_NONE_MAPPED, nullptr},
        {"a\\x\\y", REGISTRY_KEY::FETCH_NEAREST, 0, "a"},
        {"q\\r", REGISTRY_KEY::FETCH_NEAREST, 0, "Machine"},
        {"", REGISTRY_KEY::FETCH_OPEN, 0, "Machine"},
        {"", REGISTRY_KEY::FETCH_CREATE, STATUS_OBJECT_NAME_EXISTS, "Machine"},
    };
    for (auto &c : cases) {
        NTSTATUS s = RegpFetchRegistryKey(machine_id(), c.path, nullptr, nullptr, c.type, &k);
        EXPECT_EQ(s, c.want) << c.path;
        if (c.name) {
            ASSERT_NE(k, nullptr) << c.path;
            EXPECT_STREQ(k->name, c.name) << c.path;
        } else {
            EXPECT_EQ(k, nullptr);
        }
        RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    }
    EXPECT_EQ(RegpFetchRegistryKey(0x7777777777ull, nullptr, nullptr, nullptr,
                                   REGISTRY_KEY::FETCH_OPEN, &k),
              REG_STATUS_KEY_DELETED);
    EXPECT_EQ(changed_entries(), 0);
    RegpUnlockRegistry(0);

    // Deleting removes the name from the parent and the id from the table; the parent's
    // last write stays.
    ASSERT_EQ(RegpLockRegistry(), 0u);
    ASSERT_EQ(RegpFetchRegistryKey(b_id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k),
              0u);
    uint32_t lw = k->last_write;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    ASSERT_EQ(RegpFetchRegistryKey(c_id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k),
              0u);
    ASSERT_EQ(RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_DELETED, &k), 0u);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);
    ASSERT_EQ(RegpLockRegistry(), 0u);
    EXPECT_EQ(RegpFetchRegistryKey(c_id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k),
              REG_STATUS_KEY_DELETED);
    ASSERT_EQ(RegpFetchRegistryKey(b_id, nullptr, nullptr, nullptr, REGISTRY_KEY::FETCH_OPEN, &k),
              0u);
    EXPECT_EQ(k->subkeys.count, 0u);
    EXPECT_EQ(k->last_write, lw);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    RegpUnlockRegistry(0);
}

TEST(RegpFetch, CreatedKeysAreEnteredInTheirParents) {
    init_registry();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    REGISTRY_KEY *k = nullptr;
    ASSERT_EQ(RegpFetchRegistryKey(machine_id(), "x\\y\\z", "cl", nullptr,
                                   REGISTRY_KEY::FETCH_CREATE, &k),
              0u);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);
    std::string tree = dump_tree();
    for (const char *p : {"\\Registry\\Machine\\x [cl]", "\\Registry\\Machine\\x\\y [cl]",
                          "\\Registry\\Machine\\x\\y\\z [cl]"})
        EXPECT_NE(tree.find(p), std::string::npos) << p << "\n" << tree;
}

TEST(RegpBuildFullKeyName, ExactBufferAndOneLess) {
    init_registry();
    ASSERT_EQ(RegpLockRegistry(), 0u);
    REGISTRY_KEY *k = nullptr;
    ASSERT_EQ(RegpFetchRegistryKey(machine_id(), "one\\two", nullptr, nullptr,
                                   REGISTRY_KEY::FETCH_CREATE, &k),
              0u);
    REG_KEY_ID id = k->key_id;
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_CHANGED, &k);
    ASSERT_EQ(RegpUnlockRegistry(1), 0u);

    ASSERT_EQ(RegpLockRegistry(), 0u);
    const char want[] = "\\Registry\\Machine\\one\\two";
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    EXPECT_STREQ(RegpBuildFullKeyName(id, buf, sizeof want), want);
    EXPECT_EQ(RegpBuildFullKeyName(id, buf, sizeof want - 1), nullptr);
    EXPECT_STREQ(RegpBuildFullKeyName(0, buf, 10), "\\Registry");
    EXPECT_EQ(RegpBuildFullKeyName(0, buf, 0), nullptr);
    EXPECT_EQ(RegpBuildFullKeyName(0x12345678900ull, buf, sizeof buf), nullptr);
    RegpUnlockRegistry(0);
}
