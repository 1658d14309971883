// The global-group calls against the fake SAM: reserved names, adds and deletions undone when a
// later step fails, member replacement with its undo, and resumed listings of groups and members
// with and without the server's display pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesam.h"
#include "netstub/netapi32.h"

namespace {

char *T(const char *s) {
    return const_cast<char *>(s);
}

class GroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakesam::Reset();
        fakesam::S().accounts.push_back({"bob", 1001, 1, false, 0x10, "", ""});
        fakesam::S().accounts.push_back({"carol", 1002, 1, false, 0x10, "", ""});
        fakesam::S().accounts.push_back({"staff", 1100, 2, false, 0x7, "the staff", ""});
        Staff().group_members = {{1000, 7}, {1001, 7}};
    }
    void TearDown() override { EXPECT_EQ(fakesam::S().open_handles, 0); }
    static fakesam::Account &Staff() { return *fakesam::Find("staff"); }
    // The accounts with their member lists in one order (the server keeps none).
    static std::vector<fakesam::Account> Accounts() {
        std::vector<fakesam::Account> a = fakesam::S().accounts;
        for (fakesam::Account &x : a)
            std::sort(x.group_members.begin(), x.group_members.end());
        return a;
    }
    static std::set<uint32_t> Members(const char *group) {
        std::set<uint32_t> s;
        for (const auto &m : fakesam::Find(group)->group_members)
            s.insert(m.first);
        return s;
    }
};

TEST_F(GroupTest, Add) {
    for (const char *reserved : {"Users", "USERS", "guests", "Admins", "local"}) {
        GROUP_INFO_0 rec{T(reserved)};
        EXPECT_EQ(NetGroupAdd32("TESTSRV", 0, &rec, nullptr), 2234u) << reserved;
    }
    GROUP_INFO_2 rec{T("ops"), T("operators"), 4711, 0x3};
    EXPECT_EQ(NetGroupAdd32("TESTSRV", 3, &rec, nullptr), 124u);
    ASSERT_EQ(NetGroupAdd32("TESTSRV", 2, &rec, nullptr), 0u);
    fakesam::Account *g = fakesam::Find("ops");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->comment, "operators");
    EXPECT_EQ(g->control, 0x3u);
    EXPECT_NE(g->rid, 4711u);
    void *b = nullptr;
    ASSERT_EQ(NetGroupGetInfo32("TESTSRV", "OPS", 2, &b), 0u);
    auto *i2 = static_cast<GROUP_INFO_2 *>(b);
    EXPECT_STREQ(i2->grpi2_name, "ops");
    EXPECT_STREQ(i2->grpi2_comment, "operators");
    EXPECT_EQ(i2->grpi2_group_id, g->rid);
    EXPECT_EQ(i2->grpi2_attributes, 0x3u);
    lmfree(b);
    EXPECT_EQ(NetGroupGetInfo32("TESTSRV", "bob", 0, &b), 2220u);
    // A later step failing takes the new group away again.
    for (int nth : {1, 2}) {
        fakesam::Fail("C_SamSetInformationGroup", nth, 0xC0000022);
        rec.grpi2_name = T("dev");
        EXPECT_EQ(NetGroupAdd32("TESTSRV", 2, &rec, nullptr), 5u) << nth;
        EXPECT_EQ(fakesam::Find("dev"), nullptr) << nth;
    }
}

TEST_F(GroupTest, ChangeOneMember) {
    EXPECT_EQ(NetGroupAddUser32("TESTSRV", "staff", "carol"), 0u);
    EXPECT_EQ(Members("staff"), (std::set<uint32_t>{1000, 1001, 1002}));
    EXPECT_EQ(NetGroupAddUser32("TESTSRV", "staff", "nobody"), 2221u);
    EXPECT_EQ(NetGroupAddUser32("TESTSRV", "staff", "Domain Users"), 2221u);
    EXPECT_EQ(NetGroupAddUser32("TESTSRV", "bob", "carol"), 2220u);
    EXPECT_EQ(NetGroupDelUser32("TESTSRV", "staff", "carol"), 0u);
    // A server refusing attributes 7 gets 6.
    fakesam::S().refused_attributes = 7;
    EXPECT_EQ(NetGroupAddUser32("TESTSRV", "Domain Users", "carol"), 0u);
    EXPECT_EQ(fakesam::Find("Domain Users")->group_members[0].second, 6u);
}

TEST_F(GroupTest, DeleteRemovesMembersFirst) {
    std::vector<std::pair<uint32_t, uint32_t>> members = Staff().group_members;
    // The deletion refused: the members come back.
    fakesam::Fail("C_SamDeleteGroup", 1, 0xC0000022);
    EXPECT_EQ(NetGroupDel32("TESTSRV", "staff"), 5u);
    EXPECT_EQ(Members("staff"), (std::set<uint32_t>{1000, 1001}));
    // A removal refused: the earlier removal is undone.
    fakesam::Fail("C_SamRemoveMemberFromGroup", 2, 0xC0000022);
    EXPECT_EQ(NetGroupDel32("TESTSRV", "staff"), 5u);
    EXPECT_EQ(Members("staff"), (std::set<uint32_t>{1000, 1001}));
    ASSERT_EQ(NetGroupDel32("TESTSRV", "staff"), 0u);
    EXPECT_EQ(fakesam::Find("staff"), nullptr);
    EXPECT_EQ(NetGroupDel32("TESTSRV", "staff"), 2220u);
}

TEST_F(GroupTest, SetUsers) {
    // Level 0 members: 7 when the group's attributes have 0x1, else 6.
    for (uint32_t attributes : {0x7u, 0x6u}) {
        Staff().control = attributes;
        Staff().group_members.clear();
        GROUP_USERS_INFO_0 users[] = {{T("bob")}, {T("carol")}, {T("bob")}};
        ASSERT_EQ(NetGroupSetUsers32("TESTSRV", "staff", 0, users, 3), 0u);
        ASSERT_EQ(Staff().group_members.size(), 2u);
        for (const auto &m : Staff().group_members)
            EXPECT_EQ(m.second, (attributes & 1) | 6);
    }
    // The same list: no change.
    int changes = fakesam::MemberChanges();
    GROUP_USERS_INFO_1 same[] = {{T("carol"), 6}, {T("bob"), 6}};
    ASSERT_EQ(NetGroupSetUsers32("TESTSRV", "staff", 1, same, 2), 0u);
    EXPECT_EQ(fakesam::MemberChanges(), changes);
    GROUP_USERS_INFO_1 unknown[] = {{T("carol"), 7}, {T("nobody"), 7}};
    EXPECT_EQ(NetGroupSetUsers32("TESTSRV", "staff", 1, unknown, 2), 2221u);
    EXPECT_EQ(fakesam::MemberChanges(), changes);
    EXPECT_EQ(NetGroupSetUsers32("TESTSRV", "staff", 2, same, 2), 124u);
    // Undo: each change call failing in turn leaves the members as they were.
    Staff().group_members = {{1000, 7}, {1001, 7}};
    std::vector<fakesam::Account> before = Accounts();
    GROUP_USERS_INFO_1 next[] = {{T("bob"), 3}, {T("carol"), 7}, {T("Guest"), 7}};
    for (const char *call :
         {"C_SamAddMemberToGroup", "C_SamRemoveMemberFromGroup", "C_SamSetMemberAttributesOfGroup",
          "C_SamGetMembersInGroup", "C_SamLookupIdsInDomain", "C_SamOpenGroup"})
        for (int nth : {1, 2}) {
            fakesam::S().accounts = before;
            fakesam::Fail(call, nth, 0xC0000022);
            uint32_t status = NetGroupSetUsers32("TESTSRV", "staff", 1, next, 3);
            if (!fakesam::S().fail_call.empty()) {
                fakesam::S().fail_call.clear();
                continue;
            }
            EXPECT_EQ(status, 5u) << call << " " << nth;
            EXPECT_TRUE(Accounts() == before) << call << " " << nth;
            EXPECT_EQ(fakesam::S().open_handles, 0);
        }
    fakesam::S().accounts = before;
    ASSERT_EQ(NetGroupSetUsers32("TESTSRV", "staff", 1, next, 3), 0u);
    EXPECT_EQ(Members("staff"), (std::set<uint32_t>{501, 1001, 1002}));
}

TEST_F(GroupTest, SetInfo) {
    GROUP_INFO_0 none{nullptr};
    fakesam::S().calls.clear();
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "staff", 0, &none, nullptr), 0u);
    for (const std::string &c : fakesam::S().calls)
        EXPECT_NE(c, "C_SamSetInformationGroup");
    GROUP_INFO_1002 comment{T("new comment")};
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "staff", 1002, &comment, nullptr), 0u);
    EXPECT_EQ(Staff().comment, "new comment");
    GROUP_INFO_1005 attributes{0x5};
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "staff", 1005, &attributes, nullptr), 0u);
    EXPECT_EQ(Staff().control, 0x5u);
    GROUP_INFO_2 two{T("ignored"), T("two"), 0, 0x7};
    uint32_t parm = 0;
    fakesam::Fail("C_SamSetInformationGroup", 1, 0xC000000D);
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "staff", 2, &two, &parm), 87u);
    EXPECT_EQ(parm, 3u);
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "staff", 2, &two, &parm), 0u);
    EXPECT_EQ(Staff().comment, "two");
    GROUP_INFO_0 rename{T("crew")};
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "staff", 0, &rename, nullptr), 0u);
    EXPECT_NE(fakesam::Find("crew"), nullptr);
    EXPECT_EQ(NetGroupSetInfo32("TESTSRV", "crew", 3, &rename, nullptr), 124u);
}

struct Names {
    uint32_t status;
    std::vector<std::string> names;
};

// Every group, resumed to the end; each call's totals checked.
Names EnumAll(uint32_t level, uint32_t pref) {
    Names out{0, {}};
    uintptr_t resume = 0;
    for (int round = 0; round < 1000; round++) {
        void *b = nullptr;
        uint32_t read = 0, total = 0;
        out.status = NetGroupEnum32("TESTSRV", level, &b, pref, &read, &total, &resume);
        EXPECT_GE(total, read);
        for (uint32_t i = 0; i < read; i++) {
            const char *n = level == 0   ? static_cast<GROUP_INFO_0 *>(b)[i].grpi0_name
                            : level == 1 ? static_cast<GROUP_INFO_1 *>(b)[i].grpi1_name
                                         : static_cast<GROUP_INFO_2 *>(b)[i].grpi2_name;
            const char *c = level == 0   ? nullptr
                            : level == 1 ? static_cast<GROUP_INFO_1 *>(b)[i].grpi1_comment
                                         : static_cast<GROUP_INFO_2 *>(b)[i].grpi2_comment;
            out.names.push_back(n);
            if (c) {
                EXPECT_EQ(c, fakesam::Find(n)->comment);
            }
        }
        lmfree(b);
        if (out.status != 234)
            break;
    }
    EXPECT_EQ(resume, 0u);
    return out;
}

TEST_F(GroupTest, EnumWithAndWithoutDisplayPages) {
    for (int i = 0; i < 40; i++)
        fakesam::S().accounts.push_back({"g" + std::to_string(100 + i),
                                         static_cast<uint32_t>(1200 + i), 2, false, 0x7,
                                         std::string(150, 'x'), ""});
    std::multiset<std::string> all;
    for (const fakesam::Account &a : fakesam::S().accounts)
        if (a.use == 2)
            all.insert(a.name);
    for (bool display : {true, false})
        for (uint32_t batch : {1u, 7u, 1000u})
            for (uint32_t pref : {200u, 1000u, 4000u, 0xFFFFFFFFu})
                for (uint32_t level : {0u, 1u, 2u}) {
                    fakesam::S().no_group_display = !display;
                    fakesam::S().display_cut = batch;
                    fakesam::S().enum_batch = batch;
                    Names n = EnumAll(level, pref);
                    EXPECT_EQ(n.status, 0u);
                    EXPECT_EQ(std::multiset<std::string>(n.names.begin(), n.names.end()), all)
                        << display << " " << batch << " " << pref << " " << level;
                    EXPECT_EQ(fakesam::S().open_handles, 0);
                }
    void *b = nullptr;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(NetGroupEnum32("TESTSRV", 1, &b, 10, &read, &total, nullptr), 2123u);
    EXPECT_EQ(NetGroupEnum32("TESTSRV", 3, &b, 10, &read, &total, nullptr), 124u);
}

TEST_F(GroupTest, MembersSkipWhatIsNoUser) {
    // 1003 names no account any more, 513 is a group.
    Staff().group_members = {{1000, 7}, {1003, 7}, {1001, 5}, {513, 7}, {1002, 7}};
    uintptr_t resume = 0;
    std::vector<std::string> names;
    uint32_t status = 234, read = 0, total = 0;
    while (status == 234) {
        void *b = nullptr;
        status = NetGroupGetUsers32("TESTSRV", "staff", 1, &b, 30, &read, &total, &resume);
        ASSERT_TRUE(status == 0 || status == 234) << status;
        for (uint32_t i = 0; i < read; i++) {
            auto *r = static_cast<GROUP_USERS_INFO_1 *>(b);
            names.push_back(r[i].grui1_name);
            if (names.back() == "bob") {
                EXPECT_EQ(r[i].grui1_attributes, 5u);
            }
        }
        lmfree(b);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tuser", "bob", "carol"}));
    EXPECT_EQ(total, read);
    void *b = nullptr;
    ASSERT_EQ(NetGroupGetUsers32("TESTSRV", "staff", 0, &b, 0xFFFFFFFF, &read, &total, nullptr),
              0u);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(total, 3u);
    lmfree(b);
    EXPECT_EQ(NetGroupGetUsers32("TESTSRV", "staff", 2, &b, 0xFFFFFFFF, &read, &total, nullptr),
              124u);
    // Only ids that name nothing: an empty listing.
    Staff().group_members = {{1003, 7}};
    ASSERT_EQ(NetGroupGetUsers32("TESTSRV", "staff", 0, &b, 0xFFFFFFFF, &read, &total, nullptr),
              0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(b, nullptr);
}

// Past 1000 ids the client hands the names out joined in one block; the listing and the member
// replacement free them that way.
TEST_F(GroupTest, ManyMembers) {
    std::vector<GROUP_USERS_INFO_0> keep;
    std::vector<std::string> names;
    for (int i = 0; i < 1200; i++) {
        names.push_back("m" + std::to_string(10000 + i));
        fakesam::S().accounts.push_back(
            {names.back(), static_cast<uint32_t>(5000 + i), 1, false, 0x10, "", ""});
        Staff().group_members.push_back({static_cast<uint32_t>(5000 + i), 7});
    }
    uintptr_t resume = 0;
    uint32_t status = 234, read = 0, total = 0, seen = 0;
    while (status == 234) {
        void *b = nullptr;
        status = NetGroupGetUsers32("TESTSRV", "staff", 0, &b, 4000, &read, &total, &resume);
        seen += read;
        lmfree(b);
    }
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(seen, 1202u);
    for (int i = 0; i < 1100; i++)
        keep.push_back({const_cast<char *>(names[i].c_str())});
    ASSERT_EQ(NetGroupSetUsers32("TESTSRV", "staff", 0, keep.data(), 1100), 0u);
    EXPECT_EQ(Staff().group_members.size(), 1100u);
    ASSERT_EQ(NetGroupDel32("TESTSRV", "staff"), 0u);
}

} // namespace
