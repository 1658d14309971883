// The local-group calls against the fake SAM and LSA: lookups across the two domains, members
// by SID and by name, resumed member listings and the undo of a partly applied member list.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesam.h"
#include "netstub/netapi32.h"

namespace {

using fakesam::SidBytes;

class AliasTest : public ::testing::Test {
protected:
    void SetUp() override { fakesam::Reset(); }
    void TearDown() override { EXPECT_EQ(fakesam::S().open_handles, 0); }

    // A local group of the account domain with the members given.
    fakesam::Account &Staff(const std::vector<const char *> &members) {
        fakesam::S().accounts.push_back({"staff", 1500, 4, false, 0, "the staff", ""});
        for (const char *m : members)
            fakesam::S().accounts.back().members.push_back(SidBytes(m));
        return fakesam::S().accounts.back();
    }
};

TEST_F(AliasTest, AddAndDelete) {
    LOCALGROUP_INFO_1 rec{const_cast<char *>("Administrators"), nullptr};
    uint32_t parm = 9;
    EXPECT_EQ(NetLocalGroupAdd("TESTSRV", 0, &rec, &parm), 1379u);
    EXPECT_EQ(parm, 0u);
    EXPECT_EQ(NetLocalGroupAdd("TESTSRV", 2, &rec, &parm), 124u);
    rec = {const_cast<char *>("staff"), const_cast<char *>("our staff")};
    ASSERT_EQ(NetLocalGroupAdd("TESTSRV", 1, &rec, &parm), 0u);
    fakesam::Account *a = fakesam::FindAlias("staff", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->comment, "our staff");
    EXPECT_NE(NetLocalGroupAdd("TESTSRV", 1, &rec, &parm), 0u);
    EXPECT_EQ(NetLocalGroupDel("TESTSRV", "STAFF"), 0u);
    EXPECT_EQ(fakesam::FindAlias("staff", false), nullptr);
    EXPECT_EQ(NetLocalGroupDel("TESTSRV", "staff"), 1376u);
    // A user's name is no local group.
    EXPECT_EQ(NetLocalGroupDel("TESTSRV", "tuser"), 1376u);
}

// The comment cannot be set: the new alias goes again.
TEST_F(AliasTest, AddUndoneWhenTheCommentFails) {
    fakesam::Fail("C_SamSetInformationAlias", 1, 0xC0000022);
    LOCALGROUP_INFO_1 rec{const_cast<char *>("staff"), const_cast<char *>("c")};
    EXPECT_EQ(NetLocalGroupAdd("TESTSRV", 1, &rec, nullptr), 5u);
    EXPECT_EQ(fakesam::FindAlias("staff", false), nullptr);
    // The creation itself failing leaves nothing either.
    fakesam::Fail("C_SamCreateAliasInDomain", 1, 0xC0000022);
    EXPECT_EQ(NetLocalGroupAdd("TESTSRV", 1, &rec, nullptr), 5u);
    EXPECT_EQ(fakesam::FindAlias("staff", false), nullptr);
}

TEST_F(AliasTest, BuiltinFirst) {
    fakesam::S().accounts[4].comment = "builtin one";
    fakesam::S().accounts.push_back({"Administrators", 1600, 4, false, 0, "account one", ""});
    void *buffer = nullptr;
    ASSERT_EQ(NetLocalGroupGetInfo("TESTSRV", "administrators", 1, &buffer), 0u);
    auto *r = static_cast<LOCALGROUP_INFO_1 *>(buffer);
    EXPECT_STREQ(r->lgrpi1_name, "Administrators");
    EXPECT_STREQ(r->lgrpi1_comment, "builtin one");
    lmfree(buffer);
    uint32_t rid = 0;
    EXPECT_EQ(AliaspOpenAliasInDomain("TESTSRV", 1, 0x8, "Administrators", nullptr, &rid, nullptr),
              0u);
    EXPECT_EQ(rid, 1600u);
    EXPECT_EQ(AliaspOpenAliasInDomain("TESTSRV", 3, 0x8, "Administrators", nullptr, &rid, nullptr),
              2140u);
    // Only "not found" in Builtin moves on to the account domain.
    fakesam::Fail("C_SamLookupNamesInDomain", 1, 0xC0000022);
    EXPECT_EQ(NetLocalGroupGetInfo("TESTSRV", "staff", 0, &buffer), 5u);
    EXPECT_EQ(NetLocalGroupGetInfo("TESTSRV", "staff", 2, &buffer), 124u);
}

TEST_F(AliasTest, SetInfo) {
    Staff({});
    uint32_t parm = 9;
    // Level 1 without a name: nothing changes, comment included.
    LOCALGROUP_INFO_1 rec{nullptr, const_cast<char *>("new")};
    ASSERT_EQ(NetLocalGroupSetInfo("TESTSRV", "staff", 1, &rec, &parm), 0u);
    EXPECT_EQ(fakesam::FindAlias("staff", false)->comment, "the staff");
    LOCALGROUP_INFO_1002 c{const_cast<char *>("changed")};
    ASSERT_EQ(NetLocalGroupSetInfo("TESTSRV", "staff", 1002, &c, &parm), 0u);
    EXPECT_EQ(fakesam::FindAlias("staff", false)->comment, "changed");
    rec = {const_cast<char *>("crew"), const_cast<char *>("the crew")};
    ASSERT_EQ(NetLocalGroupSetInfo("TESTSRV", "staff", 1, &rec, &parm), 0u);
    ASSERT_NE(fakesam::FindAlias("crew", false), nullptr);
    EXPECT_EQ(fakesam::FindAlias("crew", false)->comment, "the crew");
    // A name the server refuses: 87 with the field's index.
    rec = {const_cast<char *>(""), nullptr};
    EXPECT_EQ(NetLocalGroupSetInfo("TESTSRV", "crew", 0, &rec, &parm), 87u);
    EXPECT_EQ(parm, 1u);
    EXPECT_EQ(NetLocalGroupSetInfo("TESTSRV", "crew", 2, &rec, &parm), 124u);
}

TEST_F(AliasTest, MembersByNameSkipDeletedAndNameUnknown) {
    fakesam::S().deleted.push_back(SidBytes("S-1-5-21-1-2-3-1234"));
    Staff({"S-1-5-21-1-2-3-1000", "S-1-5-21-1-2-3-1234", "S-1-5-21-1-2-3-7777", "S-1-5-21-9-9-9-5",
           "S-1-5-32-544"});
    void *buffer = nullptr;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(
        NetLocalGroupGetMembers("TESTSRV", "staff", 1, &buffer, 0xFFFFFFFF, &read, &total, nullptr),
        0u);
    ASSERT_EQ(read, 4u);
    EXPECT_EQ(total, 4u);
    auto *r = static_cast<LOCALGROUP_MEMBERS_INFO_1 *>(buffer);
    struct Want {
        const char *sid, *name;
        uint32_t use;
    } want[] = {
        {"S-1-5-21-1-2-3-1000", "TESTSRV\\tuser", 1},
        {"S-1-5-21-1-2-3-7777", "TESTSRV\\Account Unknown", 8},
        {"S-1-5-21-9-9-9-5", "Account Unknown", 8},
        {"S-1-5-32-544", "Builtin\\Administrators", 4},
    };
    for (int i = 0; i < 4; i++) {
        std::vector<uint8_t> sid = SidBytes(want[i].sid);
        EXPECT_EQ(memcmp(r[i].lgrmi1_sid, sid.data(), sid.size()), 0) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r[i].lgrmi1_sid) % 4, 0u);
        EXPECT_STREQ(r[i].lgrmi1_name, want[i].name);
        EXPECT_EQ(r[i].lgrmi1_sidusage, want[i].use);
    }
    lmfree(buffer);
    // None of them translating at all: each is unknown.
    fakesam::S().accounts.back().members = {SidBytes("S-1-5-21-9-9-9-5")};
    ASSERT_EQ(
        NetLocalGroupGetMembers("TESTSRV", "staff", 1, &buffer, 0xFFFFFFFF, &read, &total, nullptr),
        0u);
    ASSERT_EQ(read, 1u);
    EXPECT_STREQ(static_cast<LOCALGROUP_MEMBERS_INFO_1 *>(buffer)->lgrmi1_name, "Account Unknown");
    lmfree(buffer);
}

// Two of five per call: 234, resumed to the end, every member once in order; a listing left
// unfinished releases with the context when no handle is given.
TEST_F(AliasTest, MembersResumed) {
    std::vector<std::string> sids;
    for (int i = 0; i < 5; i++)
        sids.push_back("S-1-5-21-1-2-3-" + std::to_string(2000 + i));
    std::vector<const char *> p;
    for (auto &s : sids)
        p.push_back(s.c_str());
    Staff(p);
    for (uint32_t level : {0u, 1u}) {
        uintptr_t resume = 0;
        std::vector<std::vector<uint8_t>> got;
        std::vector<uint32_t> totals;
        uint32_t status = 234;
        int calls = 0;
        while (status == 234 && calls++ < 10) {
            void *buffer = nullptr;
            uint32_t read = 0, total = 0;
            status = NetLocalGroupGetMembers("TESTSRV", "staff", level, &buffer,
                                             level == 0 ? 80 : 200, &read, &total, &resume);
            ASSERT_TRUE(status == 0 || status == 234) << status;
            totals.push_back(total);
            for (uint32_t i = 0; i < read; i++) {
                auto *sid = static_cast<uint8_t *>(
                    level == 0 ? static_cast<LOCALGROUP_MEMBERS_INFO_0 *>(buffer)[i].lgrmi0_sid
                               : static_cast<LOCALGROUP_MEMBERS_INFO_1 *>(buffer)[i].lgrmi1_sid);
                got.emplace_back(sid, sid + 28);
            }
            if (status == 234) {
                EXPECT_EQ(read, 2u);
                EXPECT_NE(resume, 0u);
            }
            lmfree(buffer);
        }
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(resume, 0u);
        EXPECT_EQ(totals, (std::vector<uint32_t>{5, 3, 1})) << level;
        ASSERT_EQ(got.size(), 5u);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(got[i], SidBytes(sids[i].c_str()));
        EXPECT_EQ(fakesam::S().open_handles, 0);
    }
    void *buffer = nullptr;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(NetLocalGroupGetMembers("TESTSRV", "staff", 0, &buffer, 80, &read, &total, nullptr),
              234u);
    EXPECT_EQ(read, 2u);
    lmfree(buffer);
    EXPECT_EQ(NetLocalGroupGetMembers("TESTSRV", "staff", 0, &buffer, 10, &read, &total, nullptr),
              2123u);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(AliasTest, MembersFromABadAnswer) {
    Staff({"S-1-5-21-1-2-3-1000"});
    fakesam::S().bad_index = true;
    fakesam::S().bad_domain_index = 5;
    void *buffer = nullptr;
    uint32_t read = 9, total = 9;
    EXPECT_EQ(
        NetLocalGroupGetMembers("TESTSRV", "staff", 1, &buffer, 0xFFFFFFFF, &read, &total, nullptr),
        2140u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(read, 0u);
    fakesam::S().bad_index = false;
    fakesam::Fail("LsaICLookupSids", 1, 0xC0000022);
    EXPECT_EQ(
        NetLocalGroupGetMembers("TESTSRV", "staff", 1, &buffer, 0xFFFFFFFF, &read, &total, nullptr),
        5u);
}

TEST_F(AliasTest, AddAndRemoveOneMember) {
    Staff({});
    std::vector<uint8_t> t = SidBytes("S-1-5-21-1-2-3-1000");
    EXPECT_EQ(NetLocalGroupAddMember("TESTSRV", "staff", t.data()), 0u);
    EXPECT_EQ(fakesam::FindAlias("staff", false)->members.size(), 1u);
    EXPECT_NE(NetLocalGroupAddMember("TESTSRV", "staff", t.data()), 0u);
    EXPECT_EQ(NetLocalGroupDelMember("TESTSRV", "staff", t.data()), 0u);
    EXPECT_TRUE(fakesam::FindAlias("staff", false)->members.empty());
    EXPECT_EQ(NetLocalGroupDelMember("TESTSRV", "nosuch", t.data()), 1376u);
    t[1] = 16;
    EXPECT_EQ(NetLocalGroupAddMember("TESTSRV", "staff", t.data()), 87u);
}

std::vector<LOCALGROUP_MEMBERS_INFO_0> List(std::vector<std::vector<uint8_t>> &sids) {
    std::vector<LOCALGROUP_MEMBERS_INFO_0> out;
    for (auto &s : sids)
        out.push_back({s.data()});
    return out;
}

TEST_F(AliasTest, SetMembers) {
    Staff({"S-1-5-21-1-2-3-1000", "S-1-5-21-1-2-3-500"});
    std::vector<std::vector<uint8_t>> same = {SidBytes("S-1-5-21-1-2-3-500"),
                                              SidBytes("S-1-5-21-1-2-3-1000")};
    auto l = List(same);
    ASSERT_EQ(NetLocalGroupSetMembers("TESTSRV", "staff", 0, l.data(), 2), 0u);
    EXPECT_EQ(fakesam::MemberChanges(), 0);
    EXPECT_EQ(NetLocalGroupSetMembers("TESTSRV", "staff", 1, l.data(), 2), 124u);
    std::vector<std::vector<uint8_t>> next = {
        SidBytes("S-1-5-21-1-2-3-1000"), SidBytes("S-1-5-21-1-2-3-501"), SidBytes("S-1-5-32-544")};
    l = List(next);
    ASSERT_EQ(NetLocalGroupSetMembers("TESTSRV", "staff", 0, l.data(), 3), 0u);
    EXPECT_EQ(fakesam::FindAlias("staff", false)->members.size(), 3u);
    EXPECT_EQ(fakesam::MemberChanges(), 3); // two adds, one removal
    ASSERT_EQ(NetLocalGroupSetMembers("TESTSRV", "staff", 0, nullptr, 0), 0u);
    EXPECT_TRUE(fakesam::FindAlias("staff", false)->members.empty());
}

// A failing add or removal at each point: the members are as they were.
TEST_F(AliasTest, SetMembersUndone) {
    std::vector<std::vector<uint8_t>> next = {
        SidBytes("S-1-5-21-1-2-3-1000"), SidBytes("S-1-5-21-1-2-3-501"), SidBytes("S-1-5-32-544")};
    struct Row {
        const char *call;
        int nth;
    } rows[] = {
        {"C_SamAddMemberToAlias", 1},      {"C_SamAddMemberToAlias", 2},
        {"C_SamRemoveMemberFromAlias", 1}, {"C_SamRemoveMemberFromAlias", 2},
        {"C_SamGetMembersInAlias", 1},     {"C_SamOpenAlias", 1},
    };
    for (const Row &r : rows) {
        fakesam::Reset();
        Staff({"S-1-5-21-1-2-3-1000", "S-1-5-21-1-2-3-500", "S-1-5-21-1-2-3-502"});
        auto before = fakesam::FindAlias("staff", false)->members;
        fakesam::Fail(r.call, r.nth, 0xC0000022);
        auto l = List(next);
        EXPECT_EQ(NetLocalGroupSetMembers("TESTSRV", "staff", 0, l.data(), 3), 5u)
            << r.call << r.nth;
        auto after = fakesam::FindAlias("staff", false)->members;
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << r.call << r.nth;
        EXPECT_EQ(fakesam::S().open_handles, 0) << r.call << r.nth;
    }
}

} // namespace

namespace {

// Every local group, Builtin first, resumed to the end with each call's totals checked.
TEST_F(AliasTest, EnumBuiltinThenAccount) {
    fakesam::S().accounts.push_back({"Users", 545, 4, true, 0, "builtin users", ""});
    for (int i = 0; i < 30; i++)
        fakesam::S().accounts.push_back({"lg" + std::to_string(10 + i),
                                         static_cast<uint32_t>(1600 + i), 4, false, 0,
                                         std::string(120, 'k'), ""});
    std::vector<std::string> expect = {"Administrators", "Users"};
    for (int i = 0; i < 30; i++)
        expect.push_back("lg" + std::to_string(10 + i));
    for (uint32_t batch : {1u, 7u, 1000u})
        for (uint32_t pref : {150u, 600u, 4000u, 0xFFFFFFFFu})
            for (uint32_t level : {0u, 1u}) {
                fakesam::S().enum_batch = batch;
                std::vector<std::string> seen;
                uintptr_t resume = 0;
                uint32_t status = 234;
                for (int round = 0; status == 234 && round < 500; round++) {
                    void *b = nullptr;
                    uint32_t read = 0, total = 0;
                    status = NetLocalGroupEnum("TESTSRV", level, &b, pref, &read, &total, &resume);
                    ASSERT_TRUE(status == 0 || status == 234) << status;
                    EXPECT_EQ(total, expect.size() - seen.size());
                    for (uint32_t i = 0; i < read; i++) {
                        auto *r = static_cast<LOCALGROUP_INFO_1 *>(b);
                        const char *n = level == 0
                                            ? static_cast<LOCALGROUP_INFO_0 *>(b)[i].lgrpi0_name
                                            : r[i].lgrpi1_name;
                        seen.push_back(n);
                        if (level == 1) {
                            EXPECT_EQ(r[i].lgrpi1_comment,
                                      fakesam::FindAlias(n, seen.size() <= 2)->comment);
                        }
                    }
                    lmfree(b);
                }
                EXPECT_EQ(status, 0u);
                EXPECT_EQ(resume, 0u);
                EXPECT_EQ(seen, expect) << batch << " " << pref << " " << level;
                EXPECT_EQ(fakesam::S().open_handles, 0);
            }
    void *b = nullptr;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(NetLocalGroupEnum("TESTSRV", 1, &b, 10, &read, &total, nullptr), 2123u);
    EXPECT_EQ(NetLocalGroupEnum("TESTSRV", 2, &b, 10, &read, &total, nullptr), 124u);
    fakesam::Fail("C_SamEnumerateAliasesInDomain", 2, 0xC0000022);
    EXPECT_EQ(NetLocalGroupEnum("TESTSRV", 0, &b, 0xFFFFFFFF, &read, &total, nullptr), 5u);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(read, 0u);
}

} // namespace
