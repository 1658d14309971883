#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "rapcall.h"
#include "secstore/security.h"
#include "srvtrans/accounts.h"
#include "srvtrans/groupapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void addtext(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}
Bytes texts(std::initializer_list<std::string> ss) {
    Bytes b;
    for (const std::string &s : ss)
        addtext(b, s);
    return b;
}
// A 21-byte name field: cut at 21 bytes, NUL-padded.
Bytes field21(const std::string &s) {
    Bytes b(21, 0);
    memcpy(b.data(), s.data(), s.size() < 21 ? s.size() : 21);
    return b;
}

// The accounts database of controller TESTDOM with user "gapi" and group "grp" (comment
// "a group"), the caller a session of no particular user: the library's own subject decides.
class GroupApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done)
            return;
        done = true;
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
    }
    SesUser user{};
    void SetUp() override {
        UserRecord r{};
        r.name = "gapi";
        r.password = "Gapi-pw1";
        r.priv = 1;
        r.flags = 0x201;
        ASSERT_EQ(acc_useradd(1, &r), 0);
        GroupRecord g{"grp", "a group"};
        ASSERT_EQ(acc_groupadd(1, &g), 0);
    }
    void TearDown() override {
        for (const char *g : {"grp", "newgrp"})
            acc_groupsetusers(g, 0, nullptr, nullptr, 0, 1);
        acc_userdel("gapi");
    }
    // API 48: level, then the record "B21Bz" (name, pad, comment) or "B21".
    int add(uint16_t level, const std::string &name, const char *comment) {
        Bytes p;
        add16(p, level);
        Bytes d = field21(name);
        if (level == 1) {
            d.resize(26, 0);
            if (comment) {
                put32(d, 22, uint32_t(d.size()));
                addtext(d, comment);
            }
        }
        return RapCall(&user, 48, "WsT", level == 1 ? "B21Bz" : "B21", p, group_add, 0, d).status;
    }
    int two(uint16_t api, int (*h)(SmbRequest *), const std::string &g, const std::string &u) {
        return RapCall(&user, api, "zz", "", texts({g, u}), h).status;
    }
    std::set<std::string> members(const std::string &g) {
        Bytes p;
        addtext(p, g);
        add16(p, 0);
        add16(p, 1000);
        RapCall c(&user, 52, "zWrLeh", "B21", p, group_getusers, 1000);
        EXPECT_EQ(c.status, 0) << g;
        Bytes s = c.stream();
        std::set<std::string> out;
        for (uint32_t i = 0; i < c.req.rap_entries; i++)
            out.insert(reinterpret_cast<const char *>(s.data() + 21 * i));
        EXPECT_EQ(get16(c.req.tr_param + 6), out.size()); // h: the number of members
        return out;
    }
    std::string comment(const std::string &g) {
        Bytes p;
        addtext(p, g);
        add16(p, 1);
        add16(p, 400);
        RapCall c(&user, 106, "zWrLh", "B21Bz", p, group_getinfo, 400);
        if (c.status)
            return "<" + std::to_string(c.status) + ">";
        return c.text(c.stream(), 22);
    }
};

TEST_F(GroupApi, AddAndRefusals) {
    EXPECT_EQ(add(1, "newgrp", "comm"), 0);
    EXPECT_EQ(comment("newgrp"), "comm");
    struct Case {
        uint16_t level;
        std::string name;
        std::string comment;
        int status;
    } cases[] = {
        {1, "Admins", "", 2234},
        {0, "Administrators", "", 2223},
        {1, "toolong", std::string(257, 'c'), 87},
        {2, "lvl", "", 124},
        {0, "", "", 2202},
        {0, "bad/name", "", 2202},
        {1, "newgrp", "again", 2223}, // the library's word for a name in use
    };
    for (const Case &k : cases) {
        int st = add(k.level, k.name, k.comment.c_str());
        if (k.name == "newgrp")
            EXPECT_NE(st, 0);
        else
            EXPECT_EQ(st, k.status) << k.name;
    }
    EXPECT_EQ(comment("toolong"), "<2220>"); // nothing was made
    // A 256-character comment is taken; a level 0 record has none.
    EXPECT_EQ(add(1, "longcomm", std::string(256, 'c').c_str()), 0);
    EXPECT_EQ(comment("longcomm"), std::string(256, 'c'));
    acc_groupsetusers("longcomm", 0, nullptr, nullptr, 0, 1);
}

TEST_F(GroupApi, MembersAddedListedRemoved) {
    EXPECT_EQ(two(50, group_adduser, "grp", "gapi"), 0);
    EXPECT_EQ(members("grp"), (std::set<std::string>{"gapi"}));
    const std::string g21(21, 'g');
    struct Case {
        uint16_t api;
        std::string group, user;
        int status;
    } cases[] = {
        {51, g21, "gapi", 2220},
        {50, g21, "gapi", 87},
        {50, "grp", "", 87},
        {51, "grp", "", 2221},
        {50, "nogroup", "gapi", 2220},
        {50, "grp", "nobody", 2221},
        {50, "grp", "Domain Users", 2221},
    };
    for (const Case &k : cases)
        EXPECT_EQ(two(k.api, k.api == 50 ? group_adduser : group_deluser, k.group, k.user),
                  k.status)
            << k.api << " " << k.group << " " << k.user;
    EXPECT_EQ(two(51, group_deluser, "grp", "gapi"), 0);
    EXPECT_TRUE(members("grp").empty());

    Bytes p;
    addtext(p, "grp");
    add16(p, 1);
    add16(p, 400);
    EXPECT_EQ(RapCall(&user, 52, "zWrLeh", "B21", p, group_getusers).status, 124);
}

TEST_F(GroupApi, DeleteRemovesMembersThenGroup) {
    ASSERT_EQ(two(50, group_adduser, "grp", "gapi"), 0);
    EXPECT_EQ(RapCall(&user, 49, "z", "", texts({"grp"}), group_del).status, 0);
    EXPECT_EQ(comment("grp"), "<2220>");
    EXPECT_EQ(RapCall(&user, 49, "z", "", texts({"grp"}), group_del).status, 2220);
    EXPECT_EQ(RapCall(&user, 49, "z", "", texts({std::string(21, 'g')}), group_del).status, 87);
}

TEST_F(GroupApi, EnumAndGetInfo) {
    Bytes p;
    add16(p, 1);
    add16(p, 4000);
    RapCall c(&user, 47, "WrLeh", "B21Bz", p, group_enum, 4000);
    ASSERT_EQ(c.status, 0);
    Bytes s = c.stream();
    std::set<std::string> names;
    for (uint32_t i = 0; i < c.req.rap_entries; i++) {
        std::string n(reinterpret_cast<const char *>(s.data() + 26 * i));
        names.insert(n);
        if (n == "grp") {
            EXPECT_EQ(c.text(s, 26 * i + 22), "a group");
        }
    }
    EXPECT_TRUE(names.count("grp"));
    EXPECT_TRUE(names.count("Domain Users"));
    const uint16_t all = get16(c.req.tr_param + 6);
    EXPECT_EQ(all, c.req.rap_entries);

    // Too small for the first group: 234, no entry, the total.
    Bytes q;
    add16(q, 0);
    add16(q, 10);
    RapCall small(&user, 47, "WrLeh", "B21", q, group_enum, 10);
    EXPECT_EQ(small.status, 234);
    EXPECT_EQ(small.req.rap_entries, 0u);
    EXPECT_EQ(get16(small.req.tr_param + 6), all);
    Bytes bad;
    add16(bad, 2);
    add16(bad, 100);
    EXPECT_EQ(RapCall(&user, 47, "WrLeh", "B21", bad, group_enum).status, 124);

    // 106: h is the record's size; receive length 0 gives h only.
    for (uint16_t level : {0, 1}) {
        Bytes g;
        addtext(g, "grp");
        add16(g, level);
        add16(g, 400);
        RapCall r(&user, 106, "zWrLh", level ? "B21Bz" : "B21", g, group_getinfo, 400);
        ASSERT_EQ(r.status, 0) << level;
        EXPECT_EQ(r.total(), level ? 26u + 8 : 21u) << level;
        EXPECT_STREQ(reinterpret_cast<const char *>(r.stream().data()), "grp");
        g[g.size() - 2] = 0;
        g[g.size() - 1] = 0;
        RapCall none(&user, 106, "zWrLh", level ? "B21Bz" : "B21", g, group_getinfo, 400);
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.total(), r.total());
        EXPECT_EQ(none.datalen(), 0u);
    }
    struct Case {
        std::string name;
        uint16_t level;
        int status;
    } cases[] = {{"grp", 2, 124}, {"nogroup", 0, 2220}, {"gapi", 0, 2220}, {"", 0, 2220}};
    for (const Case &k : cases) {
        Bytes g;
        addtext(g, k.name);
        add16(g, k.level);
        add16(g, 400);
        EXPECT_EQ(RapCall(&user, 106, "zWrLh", "B21", g, group_getinfo).status, k.status) << k.name;
    }
}

TEST_F(GroupApi, SetInfoComment) {
    auto set = [&](const std::string &name, uint16_t level, uint16_t field, const Bytes &d) {
        Bytes p;
        addtext(p, name);
        add16(p, level);
        add16(p, field);
        return RapCall(&user, 107, "zWsTP", "B21Bz", p, group_setinfo, 0, d).status;
    };
    auto whole = [](const std::string &name, const std::string &comment) {
        Bytes d = field21(name);
        d.resize(26, 0);
        put32(d, 22, 26);
        addtext(d, comment);
        return d;
    };
    EXPECT_EQ(set("grp", 1, 0, whole("GRP", "whole record")), 0);
    EXPECT_EQ(comment("grp"), "whole record");
    Bytes f;
    addtext(f, "one field");
    EXPECT_EQ(set("grp", 1, 2, f), 0);
    EXPECT_EQ(comment("grp"), "one field");
    struct Case {
        std::string name;
        uint16_t level, field;
        Bytes data;
        int status;
    } cases[] = {
        {"grp", 0, 2, f, 124},
        {"grp", 1, 1, f, 87},
        {"grp", 1, 0, whole("other", "x"), 87},
        {"grp", 1, 0, whole("grp", std::string(257, 'c')), 87},
        {std::string(21, 'g'), 1, 2, f, 87},
        {"nogroup", 1, 2, f, 2220},
    };
    for (const Case &k : cases)
        EXPECT_EQ(set(k.name, k.level, k.field, k.data), k.status)
            << k.name << " " << k.level << " " << k.field;
    EXPECT_EQ(comment("grp"), "one field");
}

TEST_F(GroupApi, SetUsersReplaces) {
    // "zWsTW" with the "B21BN" header and N "B21" names; count is the parameter's entry count.
    auto setu = [&](const std::string &name, uint16_t level, uint16_t count,
                    const std::vector<std::string> &users) {
        Bytes p;
        addtext(p, name);
        add16(p, level);
        add16(p, count);
        Bytes d = field21(name);
        d.resize(24, 0);
        d[22] = uint8_t(users.size());
        for (const std::string &u : users) {
            Bytes e = field21(u);
            d.insert(d.end(), e.begin(), e.end());
        }
        return RapCall(&user, 108, "zWsTW", "B21BN", p, group_setusers, 0, d, 8, "B21").status;
    };
    EXPECT_EQ(setu("grp", 0, 2, {"gapi", "Guest"}), 0);
    EXPECT_EQ(members("grp"), (std::set<std::string>{"gapi", "Guest"}));
    struct Case {
        uint16_t level, count;
        std::vector<std::string> users;
        int status;
    } cases[] = {
        {1, 1, {"gapi"}, 124},
        {0, 2, {"gapi"}, 87}, // N differs from the entry count
        {0, 1, {"gapi", "Guest"}, 87},
        {0, 1, {""}, 87},
        {0, 1, {"Domain Admins"}, 2221}, // a group, not a user
        {0, 2, {"gapi", "nobody"}, 2221},
    };
    for (const Case &k : cases)
        EXPECT_EQ(setu("grp", k.level, k.count, k.users), k.status) << k.level << " " << k.count;
    EXPECT_EQ(members("grp"), (std::set<std::string>{"gapi", "Guest"}));
    EXPECT_EQ(setu("nogroup", 0, 1, {"gapi"}), 2220);
    EXPECT_EQ(setu("grp", 0, 1, {"Guest"}), 0);
    EXPECT_EQ(members("grp"), (std::set<std::string>{"Guest"}));
    EXPECT_EQ(setu("grp", 0, 0, {}), 0);
    EXPECT_TRUE(members("grp").empty());
}

} // namespace
