#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "ledger/ledger_types.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "rapcall.h"
#include "secstore/security.h"
#include "srvtrans/accounts.h"
#include "srvtrans/userapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}
void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void addtext(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
// "zWrL..." parameters: a name, the level, the receive length.
Bytes named(const std::string &name, uint16_t level, uint16_t buflen) {
    Bytes p;
    addtext(p, name);
    add16(p, level);
    add16(p, buflen);
    return p;
}
Bytes leveled(uint16_t level, uint16_t buflen) {
    Bytes p;
    add16(p, level);
    add16(p, buflen);
    return p;
}

const char *const kUserDesc[12] = {
    "B21", "B21BB16DWzzWz", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", "", "", "", "", "", "",
    "",    "B21Bzzz",       "B21BzzzWDDzzDDWWzWzDWb21W"};

// The accounts database of controller TESTDOM with user "uapi" (home directory, comment and
// script given), the caller a session of no particular user: the library's own subject decides.
class UserApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
    }
    SesUser user{};
    void SetUp() override {
        UserRecord r{};
        r.name = "uapi";
        r.password = "Uapi-pw1";
        r.priv = 1;
        r.flags = 0x201;
        r.home_dir = "c:/users/uapi";
        r.comment = "a comment";
        r.script_path = "go.cmd";
        r.acct_expires = 0xFFFFFFFF;
        r.max_storage = 0xFFFFFFFF;
        ASSERT_EQ(acc_useradd(2, &r), 0);
    }
    void TearDown() override { acc_userdel("uapi"); }
    RapCall getinfo(const std::string &name, uint16_t level, uint16_t buflen = 1000) {
        return RapCall(&user, 56, "zWrLh", level < 12 ? kUserDesc[level] : "B21",
                       named(name, level, buflen), user_getinfo, 1000);
    }
};

TEST_F(UserApi, GetInfoLevelsAndSizes) {
    for (uint16_t level : {0, 1, 2, 10, 11}) {
        RapCall c = getinfo("uapi", level);
        ASSERT_EQ(c.status, 0) << level;
        Bytes s = c.stream();
        EXPECT_STREQ(reinterpret_cast<const char *>(s.data()), "uapi") << level;
        // h is the whole record: what the data holds, fixed part and strings.
        EXPECT_EQ(c.total(), c.datalen()) << level;
        RapCall none = getinfo("uapi", level, 0);
        EXPECT_EQ(none.status, 0) << level;
        EXPECT_EQ(none.total(), c.total()) << level;
        EXPECT_EQ(none.datalen(), 0u) << level;
    }
    RapCall c = getinfo("uapi", 2);
    Bytes s = c.stream();
    ASSERT_EQ(s.size(), c.datalen());
    for (int i = 22; i < 38; i++)
        EXPECT_EQ(s[i], 0) << "password byte " << i;
    EXPECT_LT(get32(s.data() + 38), 86400u); // password age: just set
    EXPECT_EQ(get16(s.data() + 42), 1);      // priv
    EXPECT_EQ(c.text(s, 44), "C:\\USERS\\UAPI");
    EXPECT_EQ(c.text(s, 48), "a comment");
    EXPECT_EQ(get16(s.data() + 52), 0x201);
    EXPECT_EQ(c.text(s, 54), "GO.CMD");
    EXPECT_EQ(get32(s.data() + 86), 0xFFFFFFFFu); // never expires
    EXPECT_EQ(get32(s.data() + 90), 0xFFFFFFFFu); // max storage
    EXPECT_EQ(get16(s.data() + 94), 168);
    uint32_t hours = get32(s.data() + 96) - c.req.rwords[TRW_CONVERTER];
    ASSERT_LE(hours + 21, s.size());
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(s[hours + i], 0xFF) << "logon hours byte " << i;
    EXPECT_EQ(c.text(s, 104), "\\\\*");
}

TEST_F(UserApi, GetInfoRefusals) {
    struct Case {
        std::string name;
        uint16_t level;
        int status;
    } cases[] = {
        {"", 0, 87},       {std::string(21, 'u'), 0, 87}, {"nosuchuser", 0, 2221}, {"uapi", 3, 124},
        {"uapi", 12, 124},
    };
    for (const Case &k : cases) {
        RapCall c = getinfo(k.name, k.level);
        EXPECT_EQ(c.status, k.status) << k.name << " " << k.level;
        EXPECT_EQ(c.datalen(), 0u) << k.name;
    }
}

TEST_F(UserApi, EnumListsNormalAccounts) {
    RapCall c(&user, 53, "WrLeh", "B21", leveled(0, 4000), user_enum, 4000);
    ASSERT_EQ(c.status, 0);
    Bytes s = c.stream();
    std::set<std::string> names;
    for (uint32_t i = 0; i < c.req.rap_entries; i++)
        names.insert(reinterpret_cast<const char *>(s.data() + 21 * i));
    EXPECT_TRUE(names.count("Administrator"));
    EXPECT_TRUE(names.count("Guest"));
    EXPECT_TRUE(names.count("uapi"));
    EXPECT_EQ(get16(c.req.tr_param + 6), c.req.rap_entries); // h: the total
    EXPECT_EQ(RapCall(&user, 53, "WrLeh", "B21", leveled(11, 4000), user_enum).status, 124);
    // Room for two names only: 234, two entries, the total of all.
    RapCall small(&user, 53, "WrLeh", "B21", leveled(0, 42), user_enum, 42);
    EXPECT_EQ(small.status, 234);
    EXPECT_EQ(get16(small.req.tr_param + 4), 2);
    EXPECT_EQ(get16(small.req.tr_param + 6), c.req.rap_entries);
}

TEST_F(UserApi, DeleteRemovesTheAccount) {
    Bytes p;
    addtext(p, "uapi");
    EXPECT_EQ(RapCall(&user, 55, "z", "", p, user_del).status, 0);
    EXPECT_EQ(getinfo("uapi", 0).status, 2221);
    EXPECT_EQ(RapCall(&user, 55, "z", "", p, user_del).status, 2221);
}

TEST_F(UserApi, GroupsOfAUser) {
    RapCall c(&user, 59, "zWrLeh", "B21", named("uapi", 0, 400), user_getgroups);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.req.rap_entries, 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(c.stream().data()), "Domain Users");
    EXPECT_EQ(RapCall(&user, 59, "zWrLeh", "B21", named("uapi", 1, 400), user_getgroups).status,
              124);
    EXPECT_EQ(
        RapCall(&user, 59, "zWrLeh", "B21", named(std::string(21, 'u'), 0, 400), user_getgroups)
            .status,
        87);
}

TEST_F(UserApi, ModalsGet) {
    RapCall m0(&user, 110, "WrLh", "WDDDWW", leveled(0, 100), user_modalsget);
    ASSERT_EQ(m0.status, 0);
    EXPECT_EQ(m0.total(), 18);
    EXPECT_EQ(m0.datalen(), 18u);
    RapCall m1(&user, 110, "WrLh", "Wz", leveled(1, 100), user_modalsget);
    ASSERT_EQ(m1.status, 0);
    Bytes s = m1.stream();
    EXPECT_EQ(get16(s.data()), 3); // the controller is primary
    EXPECT_EQ(RapCall(&user, 110, "WrLh", "Wz", leveled(2, 100), user_modalsget).status, 124);
}

} // namespace
