// The user levels and user calls against the fake SAM: the set table's checks, the get records,
// the DACL's change-password right, the undo of failing adds and group changes, and enumerations
// that resume without losing or repeating an account.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesam.h"
#include "netstub/netapi32.h"
#include "sectest.h"

namespace {

using fakesam::SidBytes;

char *T(const char *s) {
    return const_cast<char *>(s);
}

class UserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sectest::init_security(); }
    void SetUp() override {
        fakesam::Reset();
        // tuser: the world and the user may change the password.
        fakesam::Find("tuser")->dacl = fakesam::Dacl(
            {{SidBytes("S-1-1-0"), 0x40 | 0x1}, {SidBytes("S-1-5-21-1-2-3-1000"), 0x40}});
    }
    void TearDown() override { EXPECT_EQ(fakesam::S().open_handles, 0); }

    // The access mask of the DACL's i-th ACE.
    static uint32_t AceMask(const fakesam::Account &a, uint32_t i) {
        void *ace = nullptr;
        EXPECT_EQ(RtlGetAce(reinterpret_cast<PACL>(const_cast<uint8_t *>(a.dacl.data())), i, &ace),
                  0u);
        return ace ? static_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask : 0;
    }
    static int Calls(const char *name) {
        int n = 0;
        for (const std::string &c : fakesam::S().calls)
            n += c == name;
        return n;
    }
    // A user of the account domain with a long comment.
    static void AddUsers(int count, size_t comment_length, uint32_t control = 0x10) {
        for (int i = 0; i < count; i++)
            fakesam::S().accounts.push_back({"u" + std::to_string(1000 + i),
                                             static_cast<uint32_t>(2000 + i), 1, false, control,
                                             std::string(comment_length, 'c'), "Full"});
    }
};

struct SetResult {
    uint32_t status, parm_err;
};

SetResult Set(const char *name, uint32_t level, const void *record) {
    SetResult r{};
    r.parm_err = 77;
    r.status = NetUserSetInfo32("TESTSRV", name, level, record, &r.parm_err);
    return r;
}

// Flags and the account type, on a set and on an add.
TEST_F(UserTest, FlagsAreChecked) {
    struct Row {
        uint32_t flags;
        uint32_t status, parm_err, control;
    } rows[] = {
        {0x0201, 0, 0, 0x10},            // normal account, accepted
        {0x0203, 0, 0, 0x11},            // disabled
        {0x10201, 0, 0, 0x210},          // password does not expire
        {0x0200, 87, 8, 0x10},           // no logon-script bit
        {0x0211, 87, 8, 0x10},           // the locked-out bit cannot be set
        {0x0A01, 87, 8, 0x10},           // two account types
        {0x1001, 87, 8, 0x10},           // normal to workstation trust: refused on a set
        {0x0001, 0, 0, 0x10},            // no type: normal stays
        {0x100001 | 0x200, 87, 8, 0x10}, // a bit outside the flags
    };
    for (const Row &row : rows) {
        fakesam::Find("tuser")->control = 0x10;
        USER_INFO_1008 rec{row.flags};
        SetResult r = Set("tuser", 1008, &rec);
        EXPECT_EQ(r.status, row.status) << std::hex << row.flags;
        EXPECT_EQ(r.parm_err, row.parm_err) << std::hex << row.flags;
        EXPECT_EQ(fakesam::Find("tuser")->control, row.control) << std::hex << row.flags;
    }
    // The workstation type is taken on an add.
    USER_INFO_1 add{T("ws1$"), nullptr, 0, 1, nullptr, nullptr, 0x1001, nullptr};
    ASSERT_EQ(NetUserAdd32("TESTSRV", 1, &add, nullptr), 0u);
    EXPECT_EQ(fakesam::Find("ws1$")->control & 0x1D8, 0x80u);
}

TEST_F(UserTest, SingleFieldLevels) {
    fakesam::S().accounts[4].members.push_back(SidBytes("S-1-5-21-1-2-3-1000")); // admins
    struct Row {
        uint32_t level, value, status, parm_err;
    } rows[] = {
        {1005, 2, 0, 0},           {1005, 1, 87, 5},         {1005, 4, 87, 5},
        {1010, 0, 0, 0},           {1010, 1, 87, 10},        {1010, 128, 87, 10},
        {1018, 0xFFFFFFFF, 0, 0},  {1018, 5, 87, 18},        {1024, 0x10000, 87, 24},
        {1025, 437, 0, 0},         {1017, 0xFFFFFFFF, 0, 0}, {1017, 12345, 0, 0},
        {4711, 0, 87, 0xFFFFFFFF},
    };
    for (const Row &row : rows) {
        fakesam::S().calls.clear();
        uint32_t rec[2] = {row.value, 0};
        SetResult r = Set("tuser", row.level, rec);
        EXPECT_EQ(r.status, row.status) << row.level << " " << row.value;
        EXPECT_EQ(r.parm_err, row.parm_err) << row.level << " " << row.value;
        // Verified-only values write nothing.
        if (row.level == 1005 || row.level == 1010 || row.level == 1018) {
            EXPECT_EQ(Calls("C_SamSetInformationUser"), 0) << row.level;
        }
    }
    EXPECT_EQ(fakesam::Find("tuser")->code_page, 437u);
    EXPECT_EQ(fakesam::Find("tuser")->expires, 12345u);
    USER_INFO_1017 never{0xFFFFFFFF};
    ASSERT_EQ(Set("tuser", 1017, &never).status, 0u);
    EXPECT_EQ(fakesam::Find("tuser")->expires, 0u);
    // A null text leaves the field out.
    USER_INFO_1006 home{nullptr};
    fakesam::S().calls.clear();
    EXPECT_EQ(Set("tuser", 1006, &home).status, 0u);
    EXPECT_EQ(Calls("C_SamSetInformationUser"), 0);
    EXPECT_EQ(Set("nobody", 1007, &home).status, 2221u);
}

// Level 2 hours: an add means a full week, a set keeps the caller's units.
TEST_F(UserTest, LogonHoursUnits) {
    uint8_t hours[1] = {0x1F};
    USER_INFO_2 rec{};
    rec.usri2_name = T("hbob");
    rec.usri2_priv = 1;
    rec.usri2_flags = 0x201;
    rec.usri2_max_storage = 0xFFFFFFFF;
    rec.usri2_units_per_week = 5;
    rec.usri2_logon_hours = hours;
    ASSERT_EQ(NetUserAdd32("TESTSRV", 2, &rec, nullptr), 0u);
    fakesam::Account *a = fakesam::Find("hbob");
    EXPECT_EQ(a->units, 168u);
    ASSERT_EQ(a->hours.size(), 21u);
    EXPECT_EQ(a->hours[0], 0x1F);
    EXPECT_EQ(a->hours[20], 0);
    // A set verifies the privilege against the current one (no alias: guest).
    SetResult r = Set("hbob", 2, &rec);
    EXPECT_EQ(r.status, 87u);
    EXPECT_EQ(r.parm_err, 5u);
    rec.usri2_priv = 0;
    ASSERT_EQ(Set("hbob", 2, &rec).status, 0u);
    EXPECT_EQ(a->units, 5u);
    EXPECT_EQ(a->hours.size(), 1u);
    // No bitmap: neither is stored.
    rec.usri2_logon_hours = nullptr;
    rec.usri2_units_per_week = 9;
    ASSERT_EQ(Set("hbob", 2, &rec).status, 0u);
    EXPECT_EQ(a->units, 5u);
    rec.usri2_units_per_week = 0x10000;
    r = Set("hbob", 2, &rec);
    EXPECT_EQ(r.status, 87u);
    EXPECT_EQ(r.parm_err, 19u);
}

// The cannot-change-password flag lives in the DACL: set and cleared for the world and the
// user, read back as flag 0x40, and put back when the record cannot be written.
TEST_F(UserTest, ChangePasswordRightInTheDacl) {
    USER_INFO_1008 rec{0x241};
    ASSERT_EQ(Set("tuser", 1008, &rec).status, 0u);
    const fakesam::Account &a = *fakesam::Find("tuser");
    EXPECT_EQ(AceMask(a, 0), 0x1u);
    EXPECT_EQ(AceMask(a, 1), 0x0u);
    void *buffer = nullptr;
    ASSERT_EQ(NetUserGetInfo32("TESTSRV", "tuser", 1, &buffer), 0u);
    auto *u1 = static_cast<USER_INFO_1 *>(buffer);
    EXPECT_EQ(u1->usri1_flags, 0x241u);
    EXPECT_EQ(u1->usri1_password, nullptr);
    lmfree(buffer);
    std::vector<uint8_t> dacl = a.dacl;
    uint32_t control = a.control;
    fakesam::Fail("C_SamSetInformationUser", 1, 0xC0000022);
    rec.usri1008_flags = 0x203;
    SetResult r = Set("tuser", 1008, &rec);
    EXPECT_EQ(r.status, 5u);
    EXPECT_EQ(r.parm_err, 0xFFFFFFFFu);
    EXPECT_EQ(a.dacl, dacl);
    EXPECT_EQ(a.control, control);
    rec.usri1008_flags = 0x201;
    ASSERT_EQ(Set("tuser", 1008, &rec).status, 0u);
    EXPECT_EQ(AceMask(a, 0), 0x41u);
    EXPECT_EQ(AceMask(a, 1), 0x40u);
}

TEST_F(UserTest, GetLevels) {
    fakesam::Account &t = *fakesam::Find("tuser");
    t.text[0x40] = "/home/tuser";
    t.text[0x80] = "H:";
    t.text[0x200] = "\\\\srv\\prof";
    t.expires = 0x7FFFFFFF;
    t.units = 168;
    t.hours.assign(21, 0xFF);
    t.country = 49;
    t.primary_group = 513;
    fakesam::S().accounts.push_back({"Account Operators", 548, 4, true, 0, "", ""});
    fakesam::S().accounts.back().members.push_back(SidBytes("S-1-5-21-1-2-3-513"));
    fakesam::Find("Domain Users")->group_members.push_back({1000, 7});
    void *buffer = nullptr;
    ASSERT_EQ(NetUserGetInfo32("TESTSRV", "TUSER", 3, &buffer), 0u);
    auto *u = static_cast<USER_INFO_3 *>(buffer);
    EXPECT_STREQ(u->usri3_name, "tuser");
    EXPECT_STREQ(u->usri3_comment, "test user");
    EXPECT_STREQ(u->usri3_full_name, "Test User");
    EXPECT_STREQ(u->usri3_home_dir, "/home/tuser");
    EXPECT_STREQ(u->usri3_home_dir_drive, "H:");
    EXPECT_STREQ(u->usri3_profile, "\\\\srv\\prof");
    EXPECT_STREQ(u->usri3_logon_server, "\\\\*");
    EXPECT_EQ(u->usri3_password, nullptr);
    EXPECT_EQ(u->usri3_acct_expires, 0u);
    EXPECT_EQ(u->usri3_max_storage, 0xFFFFFFFFu);
    EXPECT_EQ(u->usri3_units_per_week, 168u);
    ASSERT_NE(u->usri3_logon_hours, nullptr);
    EXPECT_EQ(u->usri3_logon_hours[20], 0xFF);
    EXPECT_EQ(u->usri3_country_code, 49u);
    EXPECT_EQ(u->usri3_user_id, 1000u);
    EXPECT_EQ(u->usri3_primary_group_id, 513u);
    EXPECT_EQ(u->usri3_priv, 0u);
    EXPECT_EQ(u->usri3_auth_flags, 0x8u); // through Domain Users
    EXPECT_EQ(u->usri3_flags, 0x201u);
    lmfree(buffer);
    ASSERT_EQ(NetUserGetInfo32("TESTSRV", "tuser", 0, &buffer), 0u);
    EXPECT_STREQ(static_cast<USER_INFO_0 *>(buffer)->usri0_name, "tuser");
    lmfree(buffer);
    ASSERT_EQ(NetUserGetInfo32("TESTSRV", "tuser", 20, &buffer), 0u);
    EXPECT_EQ(static_cast<USER_INFO_20 *>(buffer)->usri20_user_id, 1000u);
    lmfree(buffer);
    for (uint32_t level : {4u, 21u, 22u, 1003u})
        EXPECT_EQ(NetUserGetInfo32("TESTSRV", "tuser", level, &buffer), 124u) << level;
    EXPECT_EQ(NetUserGetInfo32("TESTSRV", "Domain Users", 0, &buffer), 2221u);
    // A server that answers fewer fields than asked.
    fakesam::S().which_returned = 0xFFFFFFFF & ~0x200u;
    EXPECT_EQ(NetUserGetInfo32("TESTSRV", "tuser", 3, &buffer), 5u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(NetUserGetInfo32("TESTSRV", "tuser", 10, &buffer), 0u);
    lmfree(buffer);
}

TEST_F(UserTest, PrivilegeFromAliases) {
    struct Row {
        std::vector<uint32_t> aliases;
        uint32_t priv, auth;
    } rows[] = {
        {{}, 0, 0},
        {{545}, 1, 0},
        {{544, 545}, 2, 0},
        {{548, 549}, 0, 0xC},
        {{550, 545, 551}, 1, 0x1},
        {{549, 550, 548, 544}, 2, 0xD},
    };
    for (const Row &row : rows) {
        uint32_t priv = 9, auth = 9;
        NetpAliasMemberToPriv(static_cast<uint32_t>(row.aliases.size()), row.aliases.data(), &priv,
                              &auth);
        EXPECT_EQ(priv, row.priv);
        EXPECT_EQ(auth, row.auth);
    }
}

TEST_F(UserTest, SamPreferredLength) {
    struct Row {
        uint32_t level, pref, used, sam, out;
    } rows[] = {
        {0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF},
        {3, 0xFFFFFFFF, 500, 7, 0xFFFFFFFF},
        {0, 1000, 0, 0, 999},
        {1, 1000, 0, 0, 249},
        {3, 1000, 0, 0, 165},
        {3, 4000, 0, 0, 399},
        {2, 4000, 2000, 100, 165},
        {0, 1, 0, 0, 33},
        {0, 8000, 4000, 8000, 8000},
        {0, 1000, 2000, 10, 165},
    };
    for (const Row &row : rows)
        EXPECT_EQ(UserpComputeSamPrefMaxLen(row.level, row.pref, row.used, row.sam), row.out)
            << row.level << " " << row.pref << " " << row.used;
}

TEST_F(UserTest, AddLevel3AndPassword) {
    uint8_t hours[21];
    memset(hours, 0x0F, sizeof hours);
    USER_INFO_3 rec{};
    rec.usri3_name = T("bob");
    rec.usri3_password = T("Secret1");
    rec.usri3_home_dir = T("/home/bob");
    rec.usri3_comment = T("admin comment");
    rec.usri3_flags = 0x10201;
    rec.usri3_script_path = T("logon.bat");
    rec.usri3_full_name = T("Bob B");
    rec.usri3_usr_comment = T("user comment");
    rec.usri3_parms = T("p");
    rec.usri3_workstations = T("WS1,WS2");
    rec.usri3_acct_expires = 0xFFFFFFFF;
    rec.usri3_max_storage = 0xFFFFFFFF;
    rec.usri3_units_per_week = 168;
    rec.usri3_logon_hours = hours;
    rec.usri3_country_code = 1;
    rec.usri3_code_page = 850;
    rec.usri3_primary_group_id = 513;
    rec.usri3_profile = T("\\\\srv\\bob");
    rec.usri3_home_dir_drive = T("H:");
    uint32_t parm = 9;
    ASSERT_EQ(NetUserAdd32("\\\\TESTSRV", 3, &rec, &parm), 0u);
    EXPECT_EQ(parm, 0u);
    const fakesam::Account &b = *fakesam::Find("bob");
    EXPECT_EQ(b.full_name, "Bob B");
    EXPECT_EQ(b.comment, "admin comment");
    EXPECT_EQ(b.text.at(0x40), "/home/bob");
    EXPECT_EQ(b.text.at(0x80), "H:");
    EXPECT_EQ(b.text.at(0x100), "logon.bat");
    EXPECT_EQ(b.text.at(0x200), "\\\\srv\\bob");
    EXPECT_EQ(b.text.at(0x400), "WS1,WS2");
    EXPECT_EQ(b.text.at(0x20), "user comment");
    EXPECT_EQ(b.control, 0x210u);
    EXPECT_EQ(b.code_page, 850u);
    EXPECT_EQ(b.hours, std::vector<uint8_t>(21, 0x0F));
    // The NT hash of "password", the well-known one.
    const std::vector<uint8_t> nt = {0x88, 0x46, 0xF7, 0xEA, 0xEE, 0x8F, 0xB1, 0x17,
                                     0xAD, 0x06, 0xBD, 0xD8, 0x30, 0xB7, 0x58, 0x6C};
    USER_INFO_1003 pw{T("password")};
    ASSERT_EQ(Set("bob", 1003, &pw).status, 0u);
    EXPECT_EQ(b.nt_hash, nt);
    EXPECT_TRUE(b.password.empty());
    // The hash refused: the clear password; both refused: 2203 and no account.
    fakesam::Fail("C_SamSetInformationUser", 2, 0xC0000003);
    rec.usri3_name = T("carol");
    ASSERT_EQ(NetUserAdd32("TESTSRV", 3, &rec, nullptr), 0u);
    EXPECT_EQ(fakesam::Find("carol")->password, "Secret1");
    EXPECT_TRUE(fakesam::Find("carol")->nt_hash.empty());
    rec.usri3_name = T("dave");
    fakesam::Fail("C_SamSetInformationUser", 2, 0xC0000003);
    fakesam::S().fail_repeat = 1;
    EXPECT_EQ(NetUserAdd32("TESTSRV", 3, &rec, nullptr), 2203u);
    EXPECT_EQ(fakesam::Find("dave"), nullptr);
    EXPECT_EQ(NetUserAdd32("TESTSRV", 4, &rec, nullptr), 124u);
    // An existing name.
    rec.usri3_name = T("bob");
    EXPECT_NE(NetUserAdd32("TESTSRV", 3, &rec, nullptr), 0u);
}

// Any failure after the creation takes the account away again, and no handle stays open.
TEST_F(UserTest, AddUndoneOnEachFailure) {
    USER_INFO_3 rec{};
    rec.usri3_name = T("bob");
    rec.usri3_password = T("pw");
    rec.usri3_comment = T("c");
    rec.usri3_flags = 0x241;
    rec.usri3_max_storage = 0xFFFFFFFF;
    rec.usri3_acct_expires = 0xFFFFFFFF;
    // The calls a successful add makes, each failed in turn.
    fakesam::S().calls.clear();
    ASSERT_EQ(NetUserAdd32("TESTSRV", 3, &rec, nullptr), 0u);
    std::vector<std::string> calls = fakesam::S().calls;
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].find("Close") != std::string::npos)
            continue;
        fakesam::Reset();
        std::vector<fakesam::Account> before = fakesam::S().accounts;
        int nth = 0;
        for (size_t j = 0; j <= i; j++)
            nth += calls[j] == calls[i];
        fakesam::Fail(calls[i], nth, 0xC0000022);
        uint32_t status = NetUserAdd32("TESTSRV", 3, &rec, nullptr);
        // The clear-password fallback makes a refused hash succeed.
        if (status == 0)
            continue;
        EXPECT_TRUE(fakesam::S().accounts == before) << calls[i] << " #" << nth;
        EXPECT_EQ(fakesam::S().open_handles, 0) << calls[i];
    }
    fakesam::Reset();
    // A refused field: its index, and no account.
    rec.usri3_country_code = 0x10000;
    uint32_t parm = 0;
    EXPECT_EQ(NetUserAdd32("TESTSRV", 3, &rec, &parm), 87u);
    EXPECT_EQ(parm, 24u);
    EXPECT_EQ(fakesam::Find("bob"), nullptr);
}

TEST_F(UserTest, Delete) {
    fakesam::S().accounts[4].members.push_back(SidBytes("S-1-5-21-1-2-3-1000"));
    fakesam::Find("Domain Users")->group_members.push_back({1000, 7});
    fakesam::S().calls.clear();
    ASSERT_EQ(NetUserDel32(nullptr, "tuser"), 0u);
    EXPECT_EQ(fakesam::Find("tuser"), nullptr);
    EXPECT_TRUE(fakesam::S().accounts[4].members.empty());
    auto &c = fakesam::S().calls;
    auto removal = std::find(c.begin(), c.end(), "C_SamRemoveMemberFromForeignDomain");
    auto deletion = std::find(c.begin(), c.end(), "C_SamDeleteUser");
    EXPECT_LT(removal, deletion);
    EXPECT_EQ(NetUserDel32(nullptr, "tuser"), 2221u);
    // The memberships cannot go: the user stays.
    fakesam::Fail("C_SamRemoveMemberFromForeignDomain", 1, 0xC0000022);
    EXPECT_EQ(NetUserDel32(nullptr, "Guest"), 5u);
    EXPECT_NE(fakesam::Find("Guest"), nullptr);
}

struct Listing {
    uint32_t status, read, total, resume;
    std::vector<std::string> names;
};

Listing Enum(uint32_t level, uint32_t filter, uint32_t pref, uint32_t resume) {
    Listing l{};
    void *buffer = nullptr;
    l.resume = resume;
    l.status = NetUserEnum32("TESTSRV", level, filter, &buffer, pref, &l.read, &l.total, &l.resume);
    for (uint32_t i = 0; buffer && i < l.read; i++) {
        // Every level starts with the name.
        const char *name = level == 0    ? static_cast<USER_INFO_0 *>(buffer)[i].usri0_name
                           : level == 3  ? static_cast<USER_INFO_3 *>(buffer)[i].usri3_name
                           : level == 10 ? static_cast<USER_INFO_10 *>(buffer)[i].usri10_name
                                         : static_cast<USER_INFO_1 *>(buffer)[i].usri1_name;
        l.names.push_back(name);
    }
    // The packed comments read the same after every growth of the buffer.
    for (uint32_t i = 0; level == 10 && i < l.read; i++) {
        EXPECT_EQ(static_cast<USER_INFO_10 *>(buffer)[i].usri10_comment,
                  fakesam::Find(l.names[i])->comment);
    }
    lmfree(buffer);
    return l;
}

TEST_F(UserTest, EnumFilters) {
    AddUsers(3, 10);
    fakesam::S().accounts.push_back({"ws$", 3100, 1, false, 0x80, "", ""});
    fakesam::S().accounts.push_back({"srv$", 3101, 1, false, 0x100, "", ""});
    fakesam::S().accounts.push_back({"dup", 3102, 1, false, 0x8, "", ""});
    struct Row {
        uint32_t filter;
        std::set<std::string> names;
    } rows[] = {
        {0x2, {"Administrator", "Guest", "tuser", "u1000", "u1001", "u1002"}},
        {768, {"Administrator", "Guest", "tuser", "u1000", "u1001", "u1002", "ws$", "srv$", "dup"}},
        {0, {"Administrator", "Guest", "tuser", "u1000", "u1001", "u1002", "ws$", "srv$", "dup"}},
        {48, {"ws$", "srv$"}},
        {0x1, {"dup"}},
    };
    for (const Row &row : rows)
        for (uint32_t level : {0u, 1u}) {
            Listing l = Enum(level, row.filter, 0xFFFFFFFF, 0);
            ASSERT_EQ(l.status, 0u) << row.filter;
            EXPECT_EQ(std::set<std::string>(l.names.begin(), l.names.end()), row.names)
                << row.filter << " level " << level;
            EXPECT_EQ(l.names.size(), row.names.size());
            EXPECT_EQ(l.total, l.read);
            EXPECT_EQ(l.resume, 0u);
        }
    EXPECT_EQ(Enum(4, 0, 0xFFFFFFFF, 0).status, 124u);
}

// Resumed enumerations with batches that end in the middle of the buffer: every account
// exactly once, whatever the batch size and the preferred maximum.
TEST_F(UserTest, EnumResumesEachAccountOnce) {
    AddUsers(60, 200);
    std::set<std::string> all;
    for (const fakesam::Account &a : fakesam::S().accounts)
        if (a.use == 1)
            all.insert(a.name);
    for (uint32_t batch : {1u, 7u, 1000u})
        for (uint32_t pref : {300u, 700u, 1000u, 2500u, 4000u})
            for (uint32_t level : {0u, 10u}) {
                fakesam::S().enum_batch = batch;
                std::vector<std::string> seen;
                uint32_t resume = 0, status = 234, rounds = 0;
                while (status == 234 && rounds++ < 500) {
                    Listing l = Enum(level, 0, pref, resume);
                    status = l.status;
                    ASSERT_TRUE(status == 0 || status == 234) << status;
                    ASSERT_TRUE(status == 0 || l.read > 0);
                    EXPECT_GE(l.total, l.read);
                    seen.insert(seen.end(), l.names.begin(), l.names.end());
                    resume = l.resume;
                }
                EXPECT_EQ(status, 0u) << batch << " " << pref;
                EXPECT_EQ(seen.size(), all.size()) << batch << " " << pref << " " << level;
                EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
            }
}

TEST_F(UserTest, EnumTooSmall) {
    AddUsers(2, 300);
    Listing l = Enum(10, 0, 60, 0);
    EXPECT_EQ(l.status, 2123u);
    EXPECT_EQ(l.read, 0u);
    EXPECT_GT(l.total, 0u);
    fakesam::S().enum_batch = 2;
    for (int nth : {2, 4}) { // in the counting pass, in the output pass
        fakesam::Fail("C_SamEnumerateUsersInDomain", nth, 0xC0000022);
        l = Enum(0, 0, 0xFFFFFFFF, 0);
        EXPECT_EQ(l.status, 5u);
        EXPECT_EQ(l.read, 0u);
        EXPECT_EQ(l.total, 0u);
    }
}

TEST_F(UserTest, Groups) {
    fakesam::S().accounts.push_back({"staff", 1100, 2, false, 0x7, "", ""});
    fakesam::S().accounts.push_back({"ops", 1101, 2, false, 0x7, "", ""});
    fakesam::Find("Domain Users")->group_members.push_back({1000, 7});
    fakesam::Find("staff")->group_members.push_back({1000, 7});
    void *buffer = nullptr;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(NetUserGetGroups32("TESTSRV", "tuser", 1, &buffer, 0xFFFFFFFF, &read, &total), 0u);
    ASSERT_EQ(read, 2u);
    EXPECT_EQ(total, 2u);
    auto *g = static_cast<GROUP_USERS_INFO_1 *>(buffer);
    EXPECT_STREQ(g[0].grui1_name, "Domain Users");
    EXPECT_EQ(g[1].grui1_attributes, 7u);
    lmfree(buffer);
    EXPECT_EQ(NetUserGetGroups32("TESTSRV", "tuser", 2, &buffer, 0xFFFFFFFF, &read, &total), 124u);

    // The current list: no change call.
    GROUP_USERS_INFO_0 same[] = {{T("staff")}, {T("Domain Users")}};
    int changes = fakesam::MemberChanges();
    ASSERT_EQ(NetUserSetGroups32("TESTSRV", "tuser", 0, same, 2), 0u);
    EXPECT_EQ(fakesam::MemberChanges(), changes);
    // One attribute changed and one unknown group: 2220 before any change.
    GROUP_USERS_INFO_1 bad[] = {{T("staff"), 3}, {T("nogroup"), 7}};
    EXPECT_EQ(NetUserSetGroups32("TESTSRV", "tuser", 1, bad, 2), 2220u);
    EXPECT_EQ(fakesam::MemberChanges(), changes);
    GROUP_USERS_INFO_1 user_not_group[] = {{T("Guest"), 7}};
    EXPECT_EQ(NetUserSetGroups32("TESTSRV", "tuser", 1, user_not_group, 1), 2220u);
    // Attributes changed, one group added, one removed.
    GROUP_USERS_INFO_1 next[] = {{T("staff"), 3}, {T("ops"), 7}};
    ASSERT_EQ(NetUserSetGroups32("TESTSRV", "tuser", 1, next, 2), 0u);
    EXPECT_TRUE(fakesam::Find("Domain Users")->group_members.empty());
    EXPECT_EQ(fakesam::Find("staff")->group_members[0].second, 3u);
    EXPECT_EQ(fakesam::Find("ops")->group_members.size(), 1u);
    // Level 0 retries an add the server refuses with 7 at 6.
    fakesam::S().refused_attributes = 7;
    GROUP_USERS_INFO_0 du[] = {{T("Domain Users")}};
    ASSERT_EQ(NetUserSetGroups32("TESTSRV", "tuser", 0, du, 1), 0u);
    EXPECT_EQ(fakesam::Find("Domain Users")->group_members[0].second, 6u);
    // An empty list removes every group.
    ASSERT_EQ(NetUserSetGroups32("TESTSRV", "tuser", 0, nullptr, 0), 0u);
    for (const char *n : {"Domain Users", "staff", "ops"})
        EXPECT_TRUE(fakesam::Find(n)->group_members.empty()) << n;
}

// Each change call failing in turn: the memberships are as before.
TEST_F(UserTest, SetGroupsUndone) {
    fakesam::S().accounts.push_back({"staff", 1100, 2, false, 0x7, "", ""});
    fakesam::S().accounts.push_back({"ops", 1101, 2, false, 0x7, "", ""});
    fakesam::S().accounts.push_back({"dev", 1102, 2, false, 0x7, "", ""});
    fakesam::Find("Domain Users")->group_members.push_back({1000, 7});
    fakesam::Find("staff")->group_members.push_back({1000, 7});
    GROUP_USERS_INFO_1 next[] = {{T("staff"), 3}, {T("ops"), 7}, {T("dev"), 7}};
    std::vector<fakesam::Account> before = fakesam::S().accounts;
    for (const char *call :
         {"C_SamAddMemberToGroup", "C_SamRemoveMemberFromGroup", "C_SamSetMemberAttributesOfGroup",
          "C_SamOpenGroup", "C_SamGetGroupsForUser", "C_SamLookupNamesInDomain"})
        for (int nth : {1, 2}) {
            fakesam::S().accounts = before;
            fakesam::Fail(call, nth, 0xC0000022);
            uint32_t status = NetUserSetGroups32("TESTSRV", "tuser", 1, next, 3);
            if (!fakesam::S().fail_call.empty()) {
                fakesam::S().fail_call.clear();
                continue; // no such call
            }
            EXPECT_EQ(status, 5u) << call << " " << nth;
            std::vector<fakesam::Account> after = fakesam::S().accounts;
            for (fakesam::Account &a : after)
                std::sort(a.group_members.begin(), a.group_members.end());
            EXPECT_TRUE(after == before) << call << " " << nth;
            EXPECT_EQ(fakesam::S().open_handles, 0);
        }
}

TEST_F(UserTest, LocalGroups) {
    void *buffer = nullptr;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(NetUserGetLocalGroups("TESTSRV", "tuser", 1, 2, &buffer, 0xFFFFFFFF, &read, &total),
              87u);
    EXPECT_EQ(NetUserGetLocalGroups("TESTSRV", "tuser", 1, 0, &buffer, 0xFFFFFFFF, &read, &total),
              124u);
    fakesam::S().accounts.push_back({"Users", 545, 4, true, 0, "", ""});
    fakesam::S().accounts.push_back({"staff", 1500, 4, false, 0, "", ""});
    fakesam::S().accounts.back().members.push_back(SidBytes("S-1-5-21-1-2-3-1000"));
    fakesam::S().accounts[4].members.push_back(SidBytes("S-1-5-21-1-2-3-513"));
    fakesam::Find("Domain Users")->group_members.push_back({1000, 7});
    ASSERT_EQ(AddUserToDefaultAlias("tuser"), 0u);
    ASSERT_EQ(NetUserGetLocalGroups("TESTSRV", "tuser", 0, 0, &buffer, 0xFFFFFFFF, &read, &total),
              0u);
    std::set<std::string> names;
    for (uint32_t i = 0; i < read; i++)
        names.insert(static_cast<LOCALGROUP_USERS_INFO_0 *>(buffer)[i].lgrui0_name);
    lmfree(buffer);
    EXPECT_EQ(names, (std::set<std::string>{"staff", "Users"}));
    EXPECT_EQ(total, 2u);
    // Through Domain Users the user is an administrator too.
    ASSERT_EQ(NetUserGetLocalGroups("TESTSRV", "tuser", 0, 1, &buffer, 0xFFFFFFFF, &read, &total),
              0u);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(total, 3u);
    lmfree(buffer);
    // Room for one: 234 with the total.
    ASSERT_EQ(NetUserGetLocalGroups("TESTSRV", "tuser", 0, 1, &buffer, 20, &read, &total), 234u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(total, 3u);
    lmfree(buffer);
}

} // namespace
