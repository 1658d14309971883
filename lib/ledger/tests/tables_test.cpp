// Lookup tables: sizing, freed slots and wrap-around, names differing in case, ranks kept in
// name order ignoring case, and the display sizes.
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alloc.h"
#include "ledger/ledger_tables.h"

namespace {

TEST(Tables, Sizing) {
    struct {
        uint32_t n, size;
    } cases[] = {{0, 256}, {1, 256}, {128, 256}, {129, 512}, {300, 1024}};
    for (auto &c : cases)
        EXPECT_EQ(SampTableSize(c.n), c.size) << c.n;
}

TEST(Tables, DisplaySizes) {
    EXPECT_EQ(SampDisplayInformationSize(SampUserObjectType, 0x10, 3, 5, 0), 52u);
    EXPECT_EQ(SampDisplayInformationSize(SampUserObjectType, 0x80, 3, 5, 2), 38u);
    EXPECT_EQ(SampDisplayInformationSize(SampUserObjectType, 0x40, 3, 5, 2), 38u);
    EXPECT_EQ(SampDisplayInformationSize(SampUserObjectType, 0x01, 3, 5, 2), 0u);
    EXPECT_EQ(SampDisplayInformationSize(SampGroupObjectType, 0, 4, 9, 6), 48u);
    EXPECT_EQ(SampDisplayInformationSize(SampDomainObjectType, 0, 0, 0, 0), 0u);
}

class Domain : public ::testing::Test {
protected:
    void SetUp() override {
        SAMP_DEFINED_DOMAIN &d = SampDefinedDomains[1];
        ASSERT_EQ(SampInitializeTable(&d.RidToKey, SAMP_TABLE_RID, 256), 0u);
        ASSERT_EQ(SampInitializeTable(&d.OtherToId, SAMP_TABLE_OTHER, 256), 0u);
        ASSERT_EQ(SampInitializeTable(&d.IidToKey, SAMP_TABLE_IID, 256), 0u);
    }
    void add(uint32_t rid, const char *name, uint32_t type = SampUserObjectType) {
        MBSCHAR_STRING n{(uint16_t)strlen(name), (uint16_t)strlen(name), (char *)name};
        uint32_t uac = type == SampUserObjectType ? 0x10 : 0;
        ASSERT_EQ(SampAddEntryByRid(1, rid, (int32_t)rid + 7, type, uac, 0, &n), 0u);
        ASSERT_EQ(SampAddRidOrIidByNameOrSid(1, &n, nullptr, type, rid), 0u);
    }
    int32_t rank(uint32_t rid) {
        uint32_t i;
        EXPECT_EQ(SampLookupIndexByRid(rid, 1, &i), 0u);
        return (int32_t)SampGet32(SampEntry(&SampDefinedDomains[1].RidToKey, i),
                                  SAMP_RID_ENTRY_RANK);
    }
};

TEST_F(Domain, RanksFollowNamesIgnoringCase) {
    add(1000, "Bob");
    add(1001, "alice");
    add(1002, "Carol");
    add(1003, "aaron", SampGroupObjectType); // another class
    EXPECT_EQ(rank(1001), 0);
    EXPECT_EQ(rank(1000), 1);
    EXPECT_EQ(rank(1002), 2);
    EXPECT_EQ(rank(1003), 0);
    ASSERT_EQ(SampDeleteEntryByRid(1, 1001), 0u);
    EXPECT_EQ(rank(1000), 0);
    EXPECT_EQ(rank(1002), 1);
}

// Ranks stay the name order of each class through adds in any order, deletes, doublings and
// a table read anew (as from the file), and a table whose stored ranks are not a sequence still
// ranks new names by count.
TEST_F(Domain, RanksStayInNameOrderThroughChanges) {
    std::mt19937 rng(7);
    std::map<uint32_t, std::string> users, groups;
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (auto *m : {&users, &groups}) {
            std::vector<std::pair<std::string, uint32_t>> v;
            for (auto &[rid, name] : *m) {
                std::string u = name;
                for (char &c : u)
                    c = (char)toupper((unsigned char)c);
                v.push_back({u, rid});
            }
            std::sort(v.begin(), v.end());
            for (size_t i = 0; i < v.size(); i++)
                ASSERT_EQ(rank(v[i].second), (int32_t)i) << v[i].first;
        }
    };
    auto add_random = [&](uint32_t rid, bool group) {
        std::string n = std::string(1, (char)('a' + rng() % 26)) + std::to_string(rng() % 100000);
        if (rng() % 2)
            n[0] = (char)toupper((unsigned char)n[0]);
        (group ? groups : users)[rid] = n;
        add(rid, n.c_str(), group ? SampGroupObjectType : SampUserObjectType);
    };
    for (uint32_t rid = 1000; rid < 1300; rid++) // past one doubling
        add_random(rid, rid % 5 == 0);
    check("after adds");
    for (uint32_t rid = 1000; rid < 1300; rid += 3) {
        ASSERT_EQ(SampDeleteEntryByRid(1, rid), 0u);
        users.erase(rid);
        groups.erase(rid);
    }
    check("after deletes");
    // The table as another process would read it back.
    SAMP_HASH_TABLE &t = SampDefinedDomains[1].RidToKey;
    uint32_t bytes = t.EntryCount * t.EntrySize;
    void *copy = lmmalloc(bytes);
    memcpy(copy, t.Entries, bytes);
    ASSERT_EQ(SampInstallTable(&t, SAMP_TABLE_RID, copy, bytes, t.Freed, t.Used), 0u);
    for (uint32_t rid = 2000; rid < 2050; rid++)
        add_random(rid, rid % 4 == 0);
    check("after a read");
    // Two entries of one rank: new names are counted, as they always were.
    uint32_t a = users.begin()->first, b = std::next(users.begin())->first, i;
    ASSERT_EQ(SampLookupIndexByRid(b, 1, &i), 0u);
    SampPut32(SampEntry(&t, i), SAMP_RID_ENTRY_RANK, (uint32_t)rank(a));
    SampInstallTable(&t, SAMP_TABLE_RID, t.Entries, bytes, t.Freed, t.Used);
    MBSCHAR_STRING z{4, 4, (char *)"zzzz"};
    ASSERT_EQ(SampAddEntryByRid(1, 3000, 1, SampUserObjectType, 0x10, 0, &z), 0u);
    EXPECT_EQ(rank(3000), (int32_t)users.size());
}

TEST_F(Domain, TombstonesAndWrapAround) {
    // RIDs whose probe starts at the last slot wrap to slot 0 and beyond.
    SAMP_HASH_TABLE &t = SampDefinedDomains[1].RidToKey;
    std::vector<uint32_t> tail;
    for (uint32_t rid = 1; tail.size() < 3; rid++)
        if ((SampHashId(rid) & 255) == 255)
            tail.push_back(rid);
    for (uint32_t rid : tail) {
        MBSCHAR_STRING n{1, 1, (char *)"x"};
        ASSERT_EQ(SampAddEntryByRid(1, rid, 5, SampAliasObjectType, 0, 0, &n), 0u);
    }
    uint32_t i;
    ASSERT_EQ(SampLookupIndexByRid(tail[2], 1, &i), 0u);
    EXPECT_EQ(i, 1u);
    ASSERT_EQ(SampDeleteEntryByRid(1, tail[1]), 0u);
    EXPECT_EQ(SampGet32(SampEntry(&t, 0), SAMP_RID_ENTRY_TYPE), (uint32_t)HASH_ENTRY_FREED);
    EXPECT_EQ(t.Freed, 1u);
    EXPECT_EQ(t.Used, 2u);
    ASSERT_EQ(SampLookupIndexByRid(tail[2], 1, &i), 0u); // found past the tombstone
    EXPECT_NE(SampLookupIndexByRid(tail[1], 1, &i), 0u);
    MBSCHAR_STRING n{1, 1, (char *)"y"};
    ASSERT_EQ(SampAddEntryByRid(1, tail[1], 6, SampAliasObjectType, 0, 0, &n), 0u);
    EXPECT_EQ(t.Freed, 0u); // the freed slot is reused
}

TEST_F(Domain, NamesDifferingInCaseAreOneName) {
    add(1000, "Alice");
    MBSCHAR_STRING q{5, 5, (char *)"ALICE"};
    uint32_t id = 0;
    ASSERT_EQ(SampLookupRidOrIidByNameOrSid(&q, nullptr, 1, 0, &id, nullptr), 0u);
    EXPECT_EQ(id, 1000u);
    EXPECT_EQ(SampHashName("alice", 5), SampHashName("ALICE", 5));
    MBSCHAR_STRING other{5, 5, (char *)"Alicf"};
    EXPECT_NE(SampLookupRidOrIidByNameOrSid(&other, nullptr, 1, 0, &id, nullptr), 0u);
}

TEST_F(Domain, TablesDoubleWhenHalfFull) {
    for (uint32_t k = 0; k < 200; k++) {
        std::string n = "user" + std::to_string(k);
        MBSCHAR_STRING s{(uint16_t)n.size(), (uint16_t)n.size(), n.data()};
        ASSERT_EQ(SampAddEntryByRid(1, 2000 + k, (int32_t)k, SampAliasObjectType, 0, 0, &s), 0u);
    }
    EXPECT_EQ(SampDefinedDomains[1].RidToKey.EntryCount, 512u);
    for (uint32_t k = 0; k < 200; k++) {
        uint32_t i;
        ASSERT_EQ(SampLookupIndexByRid(2000 + k, 1, &i), 0u);
    }
    EXPECT_NE(SampInstallTable(&SampDefinedDomains[0].RidToKey, SAMP_TABLE_RID, nullptr, 47, 0, 0),
              0u); // not whole entries
}

} // namespace
