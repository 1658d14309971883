// net group and net localgroup against scripted group stores: the listings, the per-member
// answers of adding and removing members, the special group and the removal of a member whose
// SID has no name.
#include "netfake.h"

#include "net/handlers.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "netstub/netapi32.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

struct Script {
    std::list<std::string> strings;
    std::vector<std::string> names; // groups or aliases listed
    std::vector<char *> ptrs;
    uint32_t enum_err = 0;
    std::map<std::string, uint32_t> member_err; // per member word
    std::vector<std::string> changed;
    uint32_t info_err = 0;
    GROUP_INFO_1 info{};
    std::vector<LOCALGROUP_MEMBERS_INFO_1> members;
    std::vector<std::vector<uint8_t>> sids;
    char *dup(const std::string &s) {
        strings.push_back(s);
        return strings.back().data();
    }
} sc;

uint32_t list_of(void **buf, uint32_t *read, uint32_t *total) {
    sc.ptrs.clear();
    for (auto &n : sc.names)
        sc.ptrs.push_back(sc.dup(n));
    *buf = sc.ptrs.data();
    *read = *total = (uint32_t)sc.ptrs.size();
    return sc.enum_err;
}

uint32_t f_genum(const char *, uint32_t, void **buf, uint32_t, uint32_t *read, uint32_t *total) {
    return list_of(buf, read, total);
}

uint32_t f_ginfo(const char *, const char *, uint32_t, void **buf) {
    *buf = &sc.info;
    return sc.info_err;
}

uint32_t f_gusers(const char *, const char *, uint32_t, void **buf, uint32_t, uint32_t *read,
                  uint32_t *total) {
    return list_of(buf, read, total);
}

uint32_t f_gmember(const char *, const char *group, const char *user) {
    sc.changed.push_back(std::string(group) + " " + user);
    auto it = sc.member_err.find(user);
    return it == sc.member_err.end() ? 0 : it->second;
}

uint32_t f_gset(const char *, const char *name, uint32_t level, const void *buf, uint32_t *) {
    GROUP_INFO_1 g;
    memcpy(&g, buf, sizeof g);
    sc.changed.push_back("set " + std::string(name) + " " + std::to_string(level) + " " +
                         (g.grpi1_comment ? g.grpi1_comment : "-"));
    return 0;
}

// Local groups: a member word's SID carries its name's first letter as the last sub-authority.
uint32_t f_lookup(const char *, const char *account, void *sid, uint32_t *sidsize, char *,
                  uint32_t *domainsize, uint32_t *use) {
    sc.changed.push_back(std::string("lookup ") + account);
    const char *bare = strrchr(account, '\\') ? strrchr(account, '\\') + 1 : account;
    auto it = sc.member_err.find(bare);
    if (it != sc.member_err.end() && it->second >= 100 && it->second != 1378 && it->second != 1377)
        return it->second;
    uint8_t s[12] = {1, 1, 0, 0, 0, 0, 0, 5, (uint8_t)bare[0], 0, 0, 0};
    memcpy(sid, s, sizeof s);
    *sidsize = sizeof s;
    *domainsize = 0;
    *use = 1;
    return 0;
}

uint32_t f_amember(const char *, const char *group, void *sid) {
    const uint8_t *s = static_cast<const uint8_t *>(sid);
    sc.changed.push_back(std::string(group) + " sid " + std::to_string(s[8]));
    for (auto &[word, err] : sc.member_err)
        if ((uint8_t)word[0] == s[8] && (err == 1378 || err == 1377))
            return err;
    return 0;
}

uint32_t f_aenum(const char *, uint32_t, void **buf, uint32_t, uint32_t *read, uint32_t *total) {
    return list_of(buf, read, total);
}

uint32_t f_amembers(const char *, const char *, uint32_t, void **buf, uint32_t, uint32_t *read,
                    uint32_t *total) {
    *buf = sc.members.data();
    *read = *total = (uint32_t)sc.members.size();
    return sc.enum_err;
}

uint32_t f_ainfo(const char *, const char *name, uint32_t, void **buf) {
    static LOCALGROUP_INFO_1 g;
    g = {sc.dup(name), sc.dup("the comment")};
    *buf = &g;
    return 0;
}

class NetGroup : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        sc = Script();
        fake.role = 3;
        Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
        net_api->NetGroupEnum32 = f_genum;
        net_api->NetGroupGetInfo32 = f_ginfo;
        net_api->NetGroupGetUsers32 = f_gusers;
        net_api->NetGroupAddUser32 = f_gmember;
        net_api->NetGroupDelUser32 = f_gmember;
        net_api->NetGroupSetInfo32 = f_gset;
        net_api->NetLookupAccountName = f_lookup;
        net_api->NetLocalGroupAddMember = f_amember;
        net_api->NetLocalGroupDelMember = f_amember;
        net_api->NetLocalGroupEnum = f_aenum;
        net_api->NetLocalGroupGetMembers = f_amembers;
        net_api->NetLocalGroupGetInfo = f_ainfo;
    }
    int run(const std::vector<std::string> &line, const SwitchTab *table,
            const std::function<void()> &fn) {
        net_set_line(line);
        ValidateSwitches(0, table);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
};

TEST_F(NetGroup, RefusedOnAMemberServerBeforeAnyCall) {
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    const std::function<void()> forms[] = {
        [] { group_enum(); },
        [] { group_display((char *)"g"); },
        [] { group_add((char *)"g"); },
        [] { group_change((char *)"g"); },
        [] { group_del((char *)"g"); },
        [] { group_add_users((char *)"g"); },
        [] { group_del_users((char *)"g"); },
    };
    for (auto &f : forms) {
        fake.calls.clear();
        EXPECT_EQ(run({"group", "g"}, group_switches, f), 2);
        EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6553}));
        EXPECT_TRUE(fake.calls.empty());
    }
}

TEST_F(NetGroup, ListsGroupsThreeToALine) {
    sc.names = {"Domain Users", "admins", "Domain Guests", "zeta"};
    ASSERT_EQ(run({"group"}, group_switches, [] { group_enum(); }), 0);
    EXPECT_NE(out.find("*admins" + std::string(19, ' ') + "*Domain Guests" + std::string(12, ' ') +
                       "*Domain Users" + std::string(13, ' ') + "\n*zeta"),
              std::string::npos)
        << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4400, 3500}));
}

// The per-member answers: a missing user, one already a member, a bad name; 3504 only when at
// least one member went through.
TEST_F(NetGroup, MemberAnswers) {
    struct Case {
        bool add;
        std::map<std::string, uint32_t> errs;
        int status;
        std::vector<unsigned> msgs;
    };
    const Case cases[] = {
        {true, {}, 0, {3500}},
        {true, {{"nobody", 2221}}, 1, {3755, 3504}},
        {true, {{"bob", 2221}, {"tuser", 2236}, {"nobody", 123}}, 1, {3755, 3754, 3742}},
        {false, {{"bob", 2237}}, 1, {3753, 3504}},
        {true, {{"bob", 53}}, 2, {3713}},
        {true, {{"bob", 5}}, 2, {6455, 5}},
        {true, {{"bob", 2237}}, 2, {2237}},
    };
    for (const Case &c : cases) {
        sc.member_err = c.errs;
        auto fn = c.add ? std::function<void()>([] { group_add_users((char *)"g"); })
                        : std::function<void()>([] { group_del_users((char *)"g"); });
        EXPECT_EQ(run({"group", "g", "bob", "tuser", "nobody", c.add ? "/ADD" : "/DELETE"},
                      group_switches, fn),
                  c.status);
        EXPECT_EQ(printed_numbers(), c.msgs);
    }
}

TEST_F(NetGroup, DisplayChangeAndSpecialGroup) {
    sc.info = {sc.dup("staff"), sc.dup("the staff")};
    sc.names = {"bob", "alice"};
    ASSERT_EQ(run({"group", "staff"}, group_switches, [] { group_display((char *)"staff"); }), 0);
    EXPECT_NE(out.find("the staff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("alice" + std::string(20, ' ') + "bob"), std::string::npos) << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4403, 3500}));

    sc.info_err = 2234;
    ASSERT_EQ(run({"group", "admins"}, group_switches, [] { group_display((char *)"admins"); }), 0);
    EXPECT_NE(out.find("ADMINS\n"), std::string::npos) << out;
    EXPECT_NE(out.find("alice"), std::string::npos);

    ASSERT_EQ(run({"group", "g", "/COMMENT:y"}, group_switches, [] { group_change((char *)"g"); }),
              0);
    EXPECT_EQ(sc.changed.back(), "set g 1 y");
}

TEST_F(NetGroup, LocalGroupListing) {
    const std::string n23(23, 'a'), n24(24, 'b');
    sc.names = {"Users", n23, n24, "Administrators"};
    ASSERT_EQ(run({"localgroup"}, localgroup_switches, [] { ntalias_enum(); }), 0);
    EXPECT_NE(
        out.find("*" + n23 + "  *Administrators" + std::string(11, ' ') + "\n*" + n24 + "\n*Users"),
        std::string::npos)
        << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4405, 3500}));
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"SRV"}));
    // Cut short: the list, 6419, then status 2 with the answer.
    sc.enum_err = 234;
    EXPECT_EQ(run({"localgroup"}, localgroup_switches, [] { ntalias_enum(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4405, 6419, 6455, 234}));
    sc.enum_err = 259;
    EXPECT_EQ(run({"localgroup"}, localgroup_switches, [] { ntalias_enum(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4405, 6455, 259}));
    EXPECT_EQ(run({"localgroup", "/DOMAIN:"}, localgroup_switches, [] { ntalias_enum(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3505}));
}

TEST_F(NetGroup, LocalGroupMembers) {
    struct Case {
        bool add;
        std::map<std::string, uint32_t> errs;
        int status;
        std::vector<unsigned> msgs;
    };
    const Case cases[] = {
        {true, {}, 0, {3500}},
        {true, {{"tuser", 1378}}, 1, {6421, 3504}},
        {true, {{"nobody", 2221}, {"bob", 2220}, {"tuser", 123}}, 1, {6420, 3742, 6420}},
        {false, {{"bob", 1377}}, 1, {3753, 3504}},
        {true, {{"bob", 1789}}, 2, {6455, 1789}},
    };
    for (const Case &c : cases) {
        sc.member_err = c.errs;
        sc.changed.clear();
        auto fn = c.add ? std::function<void()>([] { ntalias_add_users((char *)"l"); })
                        : std::function<void()>([] { ntalias_del_users((char *)"l"); });
        EXPECT_EQ(run({"localgroup", "l", "bob", "tuser", "nobody", c.add ? "/ADD" : "/DELETE"},
                      localgroup_switches, fn),
                  c.status);
        EXPECT_EQ(printed_numbers(), c.msgs);
    }
    // Members are added by SID, looked up in their domain-qualified form.
    sc.member_err.clear();
    sc.changed.clear();
    ASSERT_EQ(run({"localgroup", "l", "TESTDOM\\bob", "/ADD"}, localgroup_switches,
                  [] { ntalias_add_users((char *)"l"); }),
              0);
    EXPECT_EQ(sc.changed, (std::vector<std::string>{"lookup TESTDOM\\bob", "l sid 98"}));
}

// "Account Unknown" removes the first member whose SID has no name, found in the member list
// rather than looked up.
TEST_F(NetGroup, RemovesTheUnknownMember) {
    static uint8_t s1[12] = {1, 1, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0};
    static uint8_t s2[12] = {1, 1, 0, 0, 0, 0, 0, 5, 9, 0, 0, 0};
    sc.members = {{s1, 1, sc.dup("DOM\\bob")}, {s2, 8, sc.dup("Account Unknown")}};
    ASSERT_EQ(run({"localgroup", "l", "Account Unknown", "/DELETE"}, localgroup_switches,
                  [] { ntalias_del_users((char *)"l"); }),
              0);
    EXPECT_EQ(sc.changed, (std::vector<std::string>{"l sid 9"}));
    sc.members.pop_back();
    sc.changed.clear();
    EXPECT_EQ(run({"localgroup", "l", "Account Unknown", "/DELETE"}, localgroup_switches,
                  [] { ntalias_del_users((char *)"l"); }),
              1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6420}));
    EXPECT_TRUE(sc.changed.empty());
}

TEST_F(NetGroup, LocalGroupDisplayDropsTheLocalDomain) {
    static uint8_t s1[12] = {1, 1, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0};
    sc.members = {{s1, 1, sc.dup("DOM\\bob")}, {s1, 1, sc.dup("OTHERDOM\\carol")}};
    ASSERT_EQ(run({"localgroup", "l"}, localgroup_switches, [] { ntalias_display((char *)"l"); }),
              0);
    EXPECT_NE(out.find("bob" + std::string(22, ' ') + "OTHERDOM\\carol"), std::string::npos) << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4408, 3500}));
}

} // namespace
