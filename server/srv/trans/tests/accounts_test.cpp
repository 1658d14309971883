#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "ledger/ledger_types.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "secstore/security.h"
#include "srvtrans/accounts.h"

namespace {

TEST(AccountsTest, DownlevelErrorTable) {
    struct Case {
        int in, out;
    };
    const Case cases[] = {
        {0, 0},       {5, 5},       {87, 87},     {240, 240},   {241, 59},    {1051, 2191},
        {1212, 2320}, {1317, 2221}, {1324, 86},   {2246, 86},   {1325, 2244}, {1327, 2246},
        {1330, 2242}, {1907, 2242}, {1331, 5},    {1367, 87},   {1371, 87},   {1372, 87},
        {1373, 87},   {1379, 2223}, {1801, 2150}, {2185, 2184}, {6118, 0},    {2099, 59},
        {2100, 2100}, {2221, 2221}, {2999, 2999}, {3000, 59},   {1326, 59},   {-1, 59},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rap_downlevelerror(c.in), c.out) << c.in;
}

TEST(AccountsTest, BufferSizeRoundedAndZeroed) {
    UserInfoBuffer b;
    ASSERT_EQ(acc_bufinit(&b, 0), 0);
    EXPECT_EQ(b.size, 64000u);
    acc_buffree(&b);
    ASSERT_EQ(acc_bufinit(&b, 13), 0);
    EXPECT_EQ(b.size, 16u);
    EXPECT_EQ(b.top, 16u);
    EXPECT_EQ(b.bottom, 0u);
    for (size_t i = 0; i < b.size; i++)
        EXPECT_EQ(b.base[i], 0) << i;
    acc_buffree(&b);
    EXPECT_EQ(b.base, nullptr);
}

TEST(AccountsTest, StringsGoDownwardAtEvenOffsets) {
    EXPECT_EQ(acc_strsize(0), 2u);
    EXPECT_EQ(acc_strsize(1), 2u);
    EXPECT_EQ(acc_strsize(2), 4u);
    EXPECT_EQ(acc_strsize(5), 6u);

    UserInfoBuffer b;
    ASSERT_EQ(acc_bufinit(&b, 32), 0);
    EXPECT_EQ(acc_strput(&b, "ab", 2), 28); // 32 - 3 = 29, down to even
    EXPECT_STREQ(reinterpret_cast<char *>(b.base + 28), "ab");
    EXPECT_EQ(acc_strput(&b, "xyz", 3), 24);
    EXPECT_STREQ(reinterpret_cast<char *>(b.base + 24), "xyz");
    EXPECT_EQ(acc_strput(&b, "", 0), 22);
    EXPECT_EQ(b.base[22], 0);
    // Each string took no more than its acc_strsize.
    EXPECT_EQ(b.top, 32 - acc_strsize(2) - acc_strsize(3) - acc_strsize(0));
    acc_buffree(&b);
}

TEST(AccountsTest, RecordsAndStringsNeverOverlap) {
    UserInfoBuffer b;
    ASSERT_EQ(acc_bufinit(&b, 24), 0);
    unsigned char *r = acc_recput(&b, 8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, b.base);
    memset(r, 0xAA, 8);
    EXPECT_EQ(acc_bufroom(&b), 16u);
    EXPECT_EQ(acc_strput(&b, "0123456789", 10), 12);
    EXPECT_EQ(acc_bufroom(&b), 4u);

    // A string or record that would reach the other side is refused and nothing is written.
    std::vector<unsigned char> before(b.base, b.base + b.size);
    EXPECT_EQ(acc_strput(&b, "abcd", 4), -1);
    EXPECT_EQ(acc_recput(&b, 5), nullptr);
    EXPECT_EQ(std::vector<unsigned char>(b.base, b.base + b.size), before);
    EXPECT_EQ(b.top, 12u);
    EXPECT_EQ(b.bottom, 8u);

    // What fits exactly still goes in.
    EXPECT_EQ(acc_strput(&b, "abc", 3), 8);
    EXPECT_EQ(acc_bufroom(&b), 0u);
    EXPECT_EQ(acc_recput(&b, 0), b.base + 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(b.base[i], 0xAA);
    acc_buffree(&b);
}

TEST(AccountsTest, StringLongerThanBufferRefused) {
    UserInfoBuffer b;
    ASSERT_EQ(acc_bufinit(&b, 8), 0);
    EXPECT_EQ(acc_strput(&b, "12345678", 8), -1);
    EXPECT_EQ(acc_strput(&b, "1234567", 7), 0);
    acc_buffree(&b);
}

// The accounts database of the controller of domain TESTDOM, made once for the program.
class AccountsDb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool made;
        if (made)
            return;
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
        made = true;
    }
    SAMPR_HANDLE account = nullptr, builtin = nullptr;
    void SetUp() override {
        ASSERT_EQ(acc_opendomain(nullptr, 0, ACC_ACCOUNT, &account, nullptr), 0);
        ASSERT_EQ(acc_opendomain("", 0, ACC_BUILTIN, &builtin, nullptr), 0);
    }
    void TearDown() override {
        VorSamrCloseHandle(&account);
        VorSamrCloseHandle(&builtin);
    }
};

TEST_F(AccountsDb, OpenDomainServerNames) {
    struct Case {
        const char *server;
        int status;
    };
    const Case cases[] = {
        {"\\\\TESTPDC", 0},
        {"\\\\OTHER", 0},
        {"TESTPDC", 2351},
        {"\\TESTPDC", 2351},
        {"\\\\", 2351},
        {"\\\\A*B", 2351},
        {"\\\\ABCDEFGHIJKLMNOPQ", 2351},
    };
    for (const Case &c : cases) {
        SAMPR_HANDLE d = reinterpret_cast<SAMPR_HANDLE>(1);
        EXPECT_EQ(acc_opendomain(c.server, 0, ACC_ACCOUNT, &d, nullptr), c.status) << c.server;
        if (c.status)
            EXPECT_EQ(d, nullptr) << c.server;
        else
            VorSamrCloseHandle(&d);
    }
}

TEST_F(AccountsDb, OpenDomainCopiesSid) {
    for (int which : {ACC_ACCOUNT, ACC_BUILTIN}) {
        SAMPR_HANDLE d = nullptr;
        PSID sid = nullptr;
        ASSERT_EQ(acc_opendomain(nullptr, DOMAIN_LIST_ACCOUNTS, which, &d, &sid), 0);
        PSID want = which == ACC_ACCOUNT ? SeAccountDomainSid : SeBuiltinDomainSid;
        ASSERT_NE(sid, nullptr);
        EXPECT_NE(sid, want);
        EXPECT_TRUE(RtlEqualSid(sid, want));
        lmfree(sid);
        VorSamrCloseHandle(&d);
    }
}

TEST_F(AccountsDb, FindAccountsByKind) {
    struct Case {
        bool group;
        bool in_builtin;
        const char *name;
        int status;
        uint32_t rid;
    };
    const Case cases[] = {
        {false, false, "Administrator", 0, 500},  {false, false, "guest", 0, 501},
        {false, false, "nobody", 2221, 0},        {false, false, "Domain Users", 2221, 0},
        {false, true, "Administrators", 2221, 0}, {false, false, "", 2221, 0},
        {true, false, "Domain Users", 0, 513},    {true, false, "Domain Admins", 0, 512},
        {true, false, "Administrator", 2220, 0},  {true, false, "nogroup", 2220, 0},
        {true, true, "Administrators", 2220, 0},
    };
    for (const Case &c : cases) {
        SAMPR_HANDLE d = c.in_builtin ? builtin : account;
        uint32_t rid = 0;
        SAMPR_HANDLE h = nullptr;
        int st =
            c.group ? acc_findgroup(d, 0, c.name, &h, &rid) : acc_finduser(d, 0, c.name, &h, &rid);
        EXPECT_EQ(st, c.status) << c.name;
        EXPECT_EQ(rid, c.rid) << c.name;
        EXPECT_EQ(h, nullptr) << c.name; // access 0: nothing opened
    }
}

TEST_F(AccountsDb, FindOpensWithAccess) {
    SAMPR_HANDLE u = nullptr, g = nullptr;
    uint32_t rid = 0;
    ASSERT_EQ(acc_finduser(account, USER_READ_GENERAL, "Administrator", &u, &rid), 0);
    ASSERT_NE(u, nullptr);
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    EXPECT_EQ(VorSamrQueryInformationUser(u, 1, &info), 0u);
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(info, 1);
    // The handle carries only the access asked for.
    EXPECT_EQ(VorSamrQueryInformationUser(u, 16, &info), 0xC0000022u);
    VorSamrCloseHandle(&u);

    ASSERT_EQ(acc_findgroup(account, GROUP_LIST_MEMBERS, "Domain Users", &g, &rid), 0);
    EXPECT_EQ(rid, 513u);
    SAMPR_GET_MEMBERS_BUFFER *m = nullptr;
    EXPECT_EQ(VorSamrGetMembersInGroup(g, &m), 0u);
    lmfree(m->Members);
    lmfree(m->Attributes);
    lmfree(m);
    VorSamrCloseHandle(&g);
}

TEST_F(AccountsDb, DeleteLeavesNoAliasMembership) {
    MBSCHAR_STRING n = fixture::str("bob");
    SAMPR_HANDLE u = nullptr, alias = nullptr;
    uint32_t rid = 0;
    SAMPR_HANDLE creator = nullptr;
    ASSERT_EQ(acc_opendomain(nullptr, DOMAIN_CREATE_USER, ACC_ACCOUNT, &creator, nullptr), 0);
    ASSERT_EQ(VorSamrCreateUserInDomain(creator, &n, 0xF07FF, &u, &rid), 0u);
    VorSamrCloseHandle(&u);
    VorSamrCloseHandle(&creator);
    PSID usid = nullptr;
    ASSERT_EQ(RtlBuildExtendedSid(&usid, SeAccountDomainSid, rid), 0u);
    // Members of two aliases: Administrators (544) and Users (545).
    for (uint32_t arid : {544u, 545u}) {
        ASSERT_EQ(VorSamrOpenAlias(builtin, ALIAS_ADD_MEMBER, arid, &alias), 0u);
        ASSERT_EQ(VorSamrAddMemberToAlias(alias, usid), 0u);
        VorSamrCloseHandle(&alias);
    }

    EXPECT_EQ(acc_userdel("bob"), 0);
    EXPECT_EQ(acc_finduser(account, 0, "bob", nullptr, nullptr), 2221);
    for (uint32_t arid : {544u, 545u}) {
        ASSERT_EQ(VorSamrOpenAlias(builtin, ALIAS_LIST_MEMBERS, arid, &alias), 0u);
        SAMPR_PSID_ARRAY pa{};
        ASSERT_EQ(VorSamrGetMembersInAlias(alias, &pa), 0u);
        for (uint32_t i = 0; i < pa.Count; i++)
            EXPECT_FALSE(RtlEqualSid(pa.Sids[i].SidPointer, usid)) << arid;
        lmfree(pa.Sids);
        VorSamrCloseHandle(&alias);
    }
    lmfree(usid);

    // Unknown names and names of other kinds delete nothing.
    EXPECT_EQ(acc_userdel("bob"), 2221);
    EXPECT_EQ(acc_userdel("Domain Users"), 2221);
    EXPECT_EQ(acc_findgroup(account, 0, "Domain Users", nullptr, nullptr), 0);
}

// Users made for a test, deleted after it.
class AccountsUsers : public AccountsDb {
protected:
    std::vector<std::string> made;
    uint32_t add_user(const char *name) {
        SAMPR_HANDLE creator = nullptr, u = nullptr;
        uint32_t rid = 0;
        EXPECT_EQ(acc_opendomain(nullptr, DOMAIN_CREATE_USER, ACC_ACCOUNT, &creator, nullptr), 0);
        MBSCHAR_STRING n = fixture::str(name);
        EXPECT_EQ(VorSamrCreateUserInDomain(creator, &n, 0xF07FF, &u, &rid), 0u) << name;
        VorSamrCloseHandle(&u);
        VorSamrCloseHandle(&creator);
        made.push_back(name);
        return rid;
    }
    void join_alias(uint32_t rid, uint32_t alias_rid) {
        PSID sid = nullptr;
        ASSERT_EQ(RtlBuildExtendedSid(&sid, SeAccountDomainSid, rid), 0u);
        SAMPR_HANDLE a = nullptr;
        ASSERT_EQ(VorSamrOpenAlias(builtin, ALIAS_ADD_MEMBER, alias_rid, &a), 0u);
        EXPECT_EQ(VorSamrAddMemberToAlias(a, sid), 0u);
        VorSamrCloseHandle(&a);
        lmfree(sid);
    }
    void join_group(uint32_t rid, uint32_t group_rid, uint32_t attributes = 7) {
        SAMPR_HANDLE g = nullptr;
        ASSERT_EQ(VorSamrOpenGroup(account, GROUP_ADD_MEMBER, group_rid, &g), 0u);
        EXPECT_EQ(VorSamrAddMemberToGroup(g, rid, attributes), 0u);
        VorSamrCloseHandle(&g);
    }
    // New accounts start disabled.
    void enable(uint32_t rid) {
        SAMPR_HANDLE u = nullptr;
        ASSERT_EQ(VorSamrOpenUser(account, 0x60030, rid, &u), 0u);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Control = USER_NORMAL_ACCOUNT;
        EXPECT_EQ(VorSamrSetInformationUser(u, 16, &b), 0u);
        VorSamrCloseHandle(&u);
    }
    void TearDown() override {
        for (const std::string &n : made)
            EXPECT_EQ(acc_userdel(n.c_str()), 0) << n;
        AccountsDb::TearDown();
    }
};

TEST_F(AccountsUsers, PrivilegeFromAliasesOfUserAndGroups) {
    uint32_t plain = add_user("plain");
    uint32_t printop = add_user("printop");
    join_alias(printop, 550); // Print Operators
    uint32_t viagroup = add_user("viagroup");
    join_group(viagroup, 512); // Domain Admins, itself in Administrators
    struct Case {
        uint32_t rid;
        uint32_t priv, auth_flags;
    };
    const Case cases[] = {{500, 2, 0}, {plain, 1, 0}, {printop, 1, 0x1}, {viagroup, 2, 0}};
    SAMPR_HANDLE members = nullptr;
    ASSERT_EQ(acc_opendomain(nullptr, DOMAIN_GET_ALIAS_MEMBERSHIP, ACC_BUILTIN, &members, nullptr),
              0);
    for (const Case &c : cases) {
        SAMPR_HANDLE u = nullptr;
        ASSERT_EQ(VorSamrOpenUser(account, USER_LIST_GROUPS, c.rid, &u), 0u);
        uint32_t priv = 99, flags = 99;
        EXPECT_EQ(acc_userpriv(members, u, c.rid, SeAccountDomainSid, &priv, &flags), 0) << c.rid;
        EXPECT_EQ(priv, c.priv) << c.rid;
        EXPECT_EQ(flags, c.auth_flags) << c.rid;
        VorSamrCloseHandle(&u);
    }
    // The alias membership right is the handle's to carry.
    SAMPR_HANDLE u = nullptr;
    ASSERT_EQ(VorSamrOpenUser(account, USER_LIST_GROUPS, plain, &u), 0u);
    uint32_t priv = 99, flags = 99;
    EXPECT_EQ(acc_userpriv(builtin, u, plain, SeAccountDomainSid, &priv, &flags), 5);
    VorSamrCloseHandle(&u);
    VorSamrCloseHandle(&members);
}

uint32_t le32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST_F(AccountsUsers, GroupsOfUserPackedAndCut) {
    uint32_t rid = add_user("member");
    join_group(rid, 512, 3);
    UserInfoBuffer b;
    uint32_t count = 0, total = 0;

    ASSERT_EQ(acc_usergroups("member", 1, 200, &b, &count, &total), 0);
    EXPECT_EQ(total, 2u);
    ASSERT_EQ(count, 2u);
    std::map<std::string, uint32_t> got;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t off = le32(b.base + 8 * i);
        ASSERT_GE(off, 16u);
        ASSERT_LT(off, b.size);
        EXPECT_EQ(off % 2, 0u);
        got[reinterpret_cast<char *>(b.base + off)] = le32(b.base + 8 * i + 4);
    }
    EXPECT_EQ(got, (std::map<std::string, uint32_t>{{"Domain Admins", 3}, {"Domain Users", 7}}));
    acc_buffree(&b);

    // Room for one entry and its name only: the packing stops, the total stays.
    ASSERT_EQ(acc_usergroups("member", 0, 4 + 14 + 1, &b, &count, &total), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(b.size, 20u);
    acc_buffree(&b);
    ASSERT_EQ(acc_usergroups("member", 0, 0, &b, &count, &total), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(total, 2u);
    acc_buffree(&b);

    EXPECT_EQ(acc_usergroups("member", 2, 200, &b, &count, &total), 124);
    EXPECT_EQ(acc_usergroups("nobody", 0, 200, &b, &count, &total), 2221);
    EXPECT_EQ(acc_usergroups("Domain Users", 0, 200, &b, &count, &total), 2221);
    EXPECT_EQ(b.base, nullptr);
    EXPECT_EQ(total, 0u);
}

// A network logon with an NTLM response (or an LM one) for the password.
NTSTATUS logon(const char *user, const char *pw, bool lm_only) {
    uint8_t nt[16], lm[16], r[24];
    fixture::owfs(pw, nt, lm);
    uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    LEDGER_NETWORK_LOGON l{};
    l.UserName = fixture::str(user);
    l.LogonDomainName = fixture::str("TESTDOM");
    memcpy(l.Challenge, challenge, 8);
    if (lm_only) {
        SystemFunction008(challenge, lm, r);
        l.LmResponse = r;
        l.LmResponseLength = 24;
    } else {
        SystemFunction009(challenge, nt, r);
        l.NtResponse = r;
        l.NtResponseLength = 24;
    }
    LEDGER_USER_INFO *ui = nullptr;
    NTSTATUS s = SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                               SeAccountDomainSid, 2, &ui);
    lmfree(ui);
    return s;
}

// A 16-byte password field.
struct Field {
    unsigned char b[16] = {};
    explicit Field(const char *s) { memcpy(b, s, strnlen(s, 16)); }
};

TEST_F(AccountsUsers, ClearChangeStoresBothForms) {
    uint32_t rid = add_user("pwuser");
    SAMPR_HANDLE u = nullptr;
    ASSERT_EQ(VorSamrOpenUser(account, USER_FORCE_PASSWORD_CHANGE, rid, &u), 0u);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.SetPassword.Password = fixture::str("Old-pass1");
    ASSERT_EQ(SamSetInformationUser(u, 25, &b), 0u);
    VorSamrCloseHandle(&u);
    enable(rid);

    EXPECT_EQ(acc_passwordset("pwuser", Field("Old-pass1").b, Field("New-pass2").b, 0), 0);
    EXPECT_EQ(logon("pwuser", "New-pass2", false), 0u);
    EXPECT_EQ(logon("pwuser", "New-pass2", true), 0u);
    EXPECT_NE(logon("pwuser", "Old-pass1", false), 0u);
    EXPECT_NE(logon("pwuser", "Old-pass1", true), 0u);

    // A wrong old password changes nothing.
    EXPECT_EQ(acc_passwordset("pwuser", Field("Wrong-pw").b, Field("Other-3").b, 0), 86);
    EXPECT_EQ(logon("pwuser", "New-pass2", false), 0u);
    EXPECT_NE(logon("pwuser", "Other-3", false), 0u);

    // A new password of 16 bytes without a NUL has no LM form: the NT forms carry the change.
    EXPECT_EQ(acc_passwordset("pwuser", Field("New-pass2").b, Field("Sixteen-chars-pw").b, 0), 0);
    EXPECT_EQ(logon("pwuser", "Sixteen-chars-pw", false), 0u);
    EXPECT_NE(logon("pwuser", "New-pass2", false), 0u);

    EXPECT_EQ(acc_passwordset("nobody", Field("a").b, Field("b").b, 0), 2221);
}

TEST_F(AccountsUsers, EncryptedChangeLeavesLmFormOnly) {
    uint32_t rid = add_user("lmuser");
    SAMPR_HANDLE u = nullptr;
    ASSERT_EQ(VorSamrOpenUser(account, USER_FORCE_PASSWORD_CHANGE, rid, &u), 0u);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.SetPassword.Password = fixture::str("Old-pass1");
    ASSERT_EQ(SamSetInformationUser(u, 25, &b), 0u);
    VorSamrCloseHandle(&u);
    enable(rid);

    uint8_t ont[16], olm[16], nnt[16], nlm[16], a[16], c[16];
    fixture::owfs("Old-pass1", ont, olm);
    fixture::owfs("New-pass2", nnt, nlm);
    SystemFunction012(olm, nlm, a);
    SystemFunction012(nlm, olm, c);
    EXPECT_EQ(acc_passwordset("lmuser", a, c, 1), 0);
    EXPECT_EQ(logon("lmuser", "New-pass2", true), 0u);
    EXPECT_NE(logon("lmuser", "New-pass2", false), 0u);
    // The same pair again no longer proves the old password.
    EXPECT_EQ(acc_passwordset("lmuser", a, c, 1), 86);
}

// The role as the account domain, the builtin domain and the LSA policy hold it.
struct Roles {
    uint32_t account, builtin, policy;
    bool operator==(const Roles &) const = default;
};
Roles roles() {
    Roles r{};
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
    EXPECT_EQ(VorSamrQueryInformationDomain(SeAccountDomainHandle, 7, &b), 0u);
    r.account = b ? b->Role : 0;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 7);
    b = nullptr;
    EXPECT_EQ(VorSamrQueryInformationDomain(SeBuiltinDomainHandle, 7, &b), 0u);
    r.builtin = b ? b->Role : 0;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 7);
    VOR_LSAPR_POLICY_INFORMATION *p = nullptr;
    EXPECT_EQ(VorSamrQueryInformationPolicy(SePolicyHandle, PolicyLsaServerRoleInformation, &p),
              0u);
    r.policy = p ? p->PolicyServerRoleInfo.LsaServerRole : 0;
    lmfree(p);
    return r;
}

TEST_F(AccountsDb, PasswordPolicyRoundTrip) {
    UserModals0 old{};
    ASSERT_EQ(acc_modalsget(0, &old), 0);
    UserModals0 want{6, 30 * 86400, 86400, 0xFFFFFFFF, 5};
    ASSERT_EQ(acc_modalsset(0, &want), 0);
    UserModals0 got{};
    ASSERT_EQ(acc_modalsget(0, &got), 0);
    EXPECT_EQ(got.min_passwd_len, 6u);
    EXPECT_EQ(got.max_passwd_age, 30u * 86400);
    EXPECT_EQ(got.min_passwd_age, 86400u);
    EXPECT_EQ(got.force_logoff, 0xFFFFFFFFu);
    EXPECT_EQ(got.password_hist_len, 5u);

    // Values out of range or refused by the library change nothing.
    struct Case {
        UserModals0 rec;
        int status;
    };
    const Case cases[] = {
        {{0x10000, 0, 0, 0, 0}, 87},
        {{0, 0, 0, 0, 0x10000}, 87},
        {{300, 0, 0, 0, 0}, 87}, // longer than the library keeps
        {{0, 0, 0, 0, 25}, 87},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(acc_modalsset(0, &c.rec), c.status);
        UserModals0 now{};
        ASSERT_EQ(acc_modalsget(0, &now), 0);
        EXPECT_EQ(now.min_passwd_len, 6u);
        EXPECT_EQ(now.password_hist_len, 5u);
        EXPECT_EQ(now.force_logoff, 0xFFFFFFFFu);
    }
    EXPECT_EQ(acc_modalsget(2, &got), 124);
    EXPECT_EQ(acc_modalsset(3, &want), 124);
    ASSERT_EQ(acc_modalsset(0, &old), 0);
}

TEST_F(AccountsDb, RoleFailureLeavesAllThreeAgreeing) {
    const Roles before = roles();
    ASSERT_EQ(before, (Roles{3, 3, 3}));
    UserModals1 m{};
    ASSERT_EQ(acc_modalsget(1, &m), 0);
    EXPECT_EQ(m.role, 3u);
    char *primary = m.primary;

    // The role is written first, then the primary's name, which the library refuses: the role
    // goes back everywhere.
    std::string longname(300, 'P');
    UserModals1 bad{2, longname.data()};
    EXPECT_EQ(acc_modalsset(1, &bad), 87);
    EXPECT_EQ(roles(), before);

    UserModals1 other{1, nullptr};
    EXPECT_EQ(acc_modalsset(1, &other), 87);
    other.role = 0;
    EXPECT_EQ(acc_modalsset(1, &other), 87);
    EXPECT_EQ(roles(), before);

    char name[] = "\\\\TESTPDC";
    UserModals1 good{3, name};
    EXPECT_EQ(acc_modalsset(1, &good), 0);
    EXPECT_EQ(roles(), before);
    UserModals1 got{};
    ASSERT_EQ(acc_modalsget(1, &got), 0);
    EXPECT_STREQ(got.primary, "\\\\TESTPDC");
    lmfree(got.primary);
    UserModals1 restore{3, primary};
    EXPECT_EQ(acc_modalsset(1, &restore), 0);
    lmfree(primary);
}

// A user's groups as relative id and attributes.
std::map<uint32_t, uint32_t> groups_of(SAMPR_HANDLE account, uint32_t rid) {
    std::map<uint32_t, uint32_t> out;
    SAMPR_HANDLE u = nullptr;
    EXPECT_EQ(VorSamrOpenUser(account, USER_LIST_GROUPS, rid, &u), 0u);
    SAMPR_GET_GROUPS_BUFFER *g = nullptr;
    EXPECT_EQ(VorSamrGetGroupsForUser(u, &g), 0u);
    for (uint32_t i = 0; g && i < g->MembershipCount; i++)
        out[g->Groups[i].RelativeId] = g->Groups[i].Attributes;
    if (g) {
        lmfree(g->Groups);
        lmfree(g);
    }
    VorSamrCloseHandle(&u);
    return out;
}

TEST_F(AccountsUsers, SetGroupsReplacesAndUndoes) {
    uint32_t rid = add_user("grouped");
    join_group(rid, 512, 3); // Domain Admins beside the primary Domain Users
    SAMPR_HANDLE creator = nullptr, g = nullptr;
    ASSERT_EQ(acc_opendomain(nullptr, DOMAIN_CREATE_GROUP, ACC_ACCOUNT, &creator, nullptr), 0);
    MBSCHAR_STRING gn = fixture::str("staff");
    uint32_t staff = 0;
    ASSERT_EQ(VorSamrCreateGroupInDomain(creator, &gn, 0xF001F, &g, &staff), 0u);
    VorSamrCloseHandle(&g);
    VorSamrCloseHandle(&creator);
    const std::map<uint32_t, uint32_t> before = groups_of(account, rid);
    ASSERT_EQ(before, (std::map<uint32_t, uint32_t>{{512, 3}, {513, 7}}));

    // Staff is added and Domain Admins removed, then the primary group refuses to go: both
    // steps are undone, Domain Admins with its old attributes.
    const char *only_staff[] = {"staff"};
    EXPECT_NE(acc_usersetgroups("grouped", 0, only_staff, nullptr, 1), 0);
    EXPECT_EQ(groups_of(account, rid), before);

    // Level 1: duplicates dropped, attributes changed where they differ.
    const char *three[] = {"Domain Users", "staff", "DOMAIN USERS"};
    const uint32_t attrs[] = {7, 7, 7};
    EXPECT_EQ(acc_usersetgroups("grouped", 1, three, attrs, 3), 0);
    EXPECT_EQ(groups_of(account, rid), (std::map<uint32_t, uint32_t>{{513, 7}, {staff, 7}}));
    const char *two[] = {"Domain Users", "Domain Admins"};
    const uint32_t attrs2[] = {7, 3};
    EXPECT_EQ(acc_usersetgroups("grouped", 1, two, attrs2, 2), 0);
    EXPECT_EQ(groups_of(account, rid), before);

    // Names that are no groups change nothing.
    const char *bad[] = {"staff", "grouped"};
    EXPECT_EQ(acc_usersetgroups("grouped", 0, bad, nullptr, 2), 2220);
    const char *unknown[] = {"nogroup"};
    EXPECT_EQ(acc_usersetgroups("grouped", 0, unknown, nullptr, 1), 2220);
    EXPECT_EQ(acc_usersetgroups("nobody", 0, only_staff, nullptr, 1), 2221);
    EXPECT_EQ(acc_usersetgroups("grouped", 2, only_staff, nullptr, 1), 124);
    EXPECT_EQ(groups_of(account, rid), before);

    SAMPR_HANDLE del = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, SAM_DELETE, staff, &del), 0u);
    EXPECT_EQ(VorSamrDeleteGroup(&del), 0u);
}

} // namespace

namespace {

// Fills the fields a listing reads with distinct values.
void fill_user(SAMPR_HANDLE account, uint32_t rid) {
    SAMPR_HANDLE u = nullptr;
    ASSERT_EQ(VorSamrOpenUser(account, 0xF07FF, rid, &u), 0u);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    VOR_SAMPR_USER_ALL_INFORMATION &a = b.All;
    a.FullName = fixture::str("Full Name");
    a.AdminComment = fixture::str("admin says");
    a.UserComment = fixture::str("user says");
    a.HomeDirectory = fixture::str("/home/filled");
    a.ScriptPath = fixture::str("logon.cmd");
    a.WorkStations = fixture::str("ws1,ws2");
    a.Parameters = fixture::str("parms");
    a.CountryCode = 33;
    a.CodePage = 850;
    a.AccountExpires.LowPart = 2000000000;
    unsigned char hours[21];
    for (int i = 0; i < 21; i++)
        hours[i] = uint8_t(i + 1);
    a.LogonHours = SAMPR_LOGON_HOURS{168, hours};
    a.UserAccountControl = USER_NORMAL_ACCOUNT | 0x200; // password never expires
    a.WhichFields = USER_ALL_FULLNAME | USER_ALL_ADMINCOMMENT | USER_ALL_USERCOMMENT |
                    USER_ALL_HOMEDIRECTORY | USER_ALL_SCRIPTPATH | USER_ALL_WORKSTATIONS |
                    USER_ALL_PARAMETERS | USER_ALL_COUNTRYCODE | USER_ALL_CODEPAGE |
                    USER_ALL_ACCOUNTEXPIRES | USER_ALL_LOGONHOURS | USER_ALL_USERACCOUNTCONTROL;
    EXPECT_EQ(VorSamrSetInformationUser(u, 21, &b), 0u);
    VorSamrCloseHandle(&u);
}

std::string str_at(const UserInfoBuffer &b, const unsigned char *rec, int word) {
    const char *s = acc_recstr(&b, rec, word);
    return s ? s : "(null)";
}

} // namespace

TEST_F(AccountsUsers, UserRecordsByLevel) {
    uint32_t rid = add_user("filled");
    fill_user(account, rid);
    join_alias(rid, 549); // Server Operators

    UserInfoBuffer b;
    ASSERT_EQ(acc_userget("filled", 0, &b), 0);
    ASSERT_EQ(b.bottom, 4u);
    EXPECT_EQ(b.size, 10000u);
    EXPECT_EQ(str_at(b, b.base, UR_NAME), "filled");
    acc_buffree(&b);

    ASSERT_EQ(acc_userget("filled", 2, &b), 0);
    ASSERT_EQ(b.bottom, 96u);
    const unsigned char *r = b.base;
    EXPECT_EQ(str_at(b, r, UR_NAME), "filled");
    EXPECT_EQ(acc_recword(r, UR_PASSWORD), 0u);
    EXPECT_EQ(acc_recword(r, UR_PRIV), 1u);
    EXPECT_EQ(acc_recword(r, UR_AUTH_FLAGS), 0x4u);
    EXPECT_EQ(str_at(b, r, UR_HOME_DIR), "/home/filled");
    EXPECT_EQ(str_at(b, r, UR_COMMENT), "admin says");
    EXPECT_EQ(acc_recword(r, UR_FLAGS), 0x10201u);
    EXPECT_EQ(str_at(b, r, UR_SCRIPT_PATH), "logon.cmd");
    EXPECT_EQ(str_at(b, r, UR_FULL_NAME), "Full Name");
    EXPECT_EQ(str_at(b, r, UR_USR_COMMENT), "user says");
    EXPECT_EQ(str_at(b, r, UR_PARMS), "parms");
    EXPECT_EQ(str_at(b, r, UR_WORKSTATIONS), "ws1,ws2");
    EXPECT_EQ(acc_recword(r, UR_ACCT_EXPIRES), 2000000000u);
    EXPECT_EQ(acc_recword(r, UR_MAX_STORAGE), 0xFFFFFFFFu);
    EXPECT_EQ(acc_recword(r, UR_UNITS_PER_WEEK), 168u);
    const char *hours = acc_recstr(&b, r, UR_LOGON_HOURS);
    ASSERT_NE(hours, nullptr);
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(uint8_t(hours[i]), i + 1) << i;
    EXPECT_EQ(str_at(b, r, UR_LOGON_SERVER), "\\\\*");
    EXPECT_EQ(acc_recword(r, UR_COUNTRY_CODE), 33u);
    EXPECT_EQ(acc_recword(r, UR_CODE_PAGE), 850u);
    // Every string lies above the record, inside the buffer, at an even offset.
    for (int w : {UR_NAME, UR_HOME_DIR, UR_COMMENT, UR_SCRIPT_PATH, UR_FULL_NAME, UR_USR_COMMENT,
                  UR_PARMS, UR_WORKSTATIONS, UR_LOGON_HOURS, UR_LOGON_SERVER}) {
        uint32_t off = acc_recword(r, w);
        EXPECT_GE(off, b.bottom) << w;
        EXPECT_LT(off, b.size) << w;
        EXPECT_EQ(off % 2, 0u) << w;
    }
    uint32_t age = acc_recword(r, UR_PASSWORD_AGE);
    acc_buffree(&b);

    // Level 1 is level 2's first eight words.
    ASSERT_EQ(acc_userget("filled", 1, &b), 0);
    ASSERT_EQ(b.bottom, 32u);
    EXPECT_EQ(str_at(b, b.base, UR_HOME_DIR), "/home/filled");
    EXPECT_EQ(acc_recword(b.base, UR_PASSWORD_AGE), age);
    EXPECT_EQ(acc_recword(b.base, UR_FLAGS), 0x10201u);
    acc_buffree(&b);

    ASSERT_EQ(acc_userget("filled", 10, &b), 0);
    ASSERT_EQ(b.bottom, 16u);
    EXPECT_EQ(str_at(b, b.base, U10_COMMENT), "admin says");
    EXPECT_EQ(str_at(b, b.base, U10_USR_COMMENT), "user says");
    EXPECT_EQ(str_at(b, b.base, U10_FULL_NAME), "Full Name");
    acc_buffree(&b);

    ASSERT_EQ(acc_userget("filled", 11, &b), 0);
    ASSERT_EQ(b.bottom, 80u);
    r = b.base;
    EXPECT_EQ(acc_recword(r, U11_PRIV), 1u);
    EXPECT_EQ(acc_recword(r, U11_AUTH_FLAGS), 0x4u);
    EXPECT_EQ(acc_recword(r, U11_PASSWORD_AGE), age);
    EXPECT_EQ(str_at(b, r, U11_HOME_DIR), "/home/filled");
    EXPECT_EQ(str_at(b, r, U11_PARMS), "parms");
    EXPECT_EQ(str_at(b, r, U11_LOGON_SERVER), "\\\\*");
    EXPECT_EQ(acc_recword(r, U11_COUNTRY_CODE), 33u);
    EXPECT_EQ(str_at(b, r, U11_WORKSTATIONS), "ws1,ws2");
    EXPECT_EQ(acc_recword(r, U11_MAX_STORAGE), 0xFFFFFFFFu);
    EXPECT_EQ(acc_recword(r, U11_UNITS_PER_WEEK), 168u);
    ASSERT_NE(acc_recstr(&b, r, U11_LOGON_HOURS), nullptr);
    EXPECT_EQ(acc_recstr(&b, r, U11_LOGON_HOURS)[20], 21);
    EXPECT_EQ(acc_recword(r, U11_CODE_PAGE), 850u);
    acc_buffree(&b);

    // Unknown levels and names leave nothing allocated.
    for (int level : {3, 20, -1}) {
        EXPECT_EQ(acc_userget("filled", level, &b), 124) << level;
        EXPECT_EQ(b.base, nullptr);
    }
    EXPECT_EQ(acc_userget("nosuch", 2, &b), 2221);
    EXPECT_EQ(b.base, nullptr);
    EXPECT_EQ(acc_userget("Domain Users", 0, &b), 2221);
}

TEST_F(AccountsUsers, CannotChangePasswordFromDacl) {
    uint32_t rid = add_user("locked");
    UserInfoBuffer b;
    ASSERT_EQ(acc_userget("locked", 1, &b), 0);
    uint32_t before = acc_recword(b.base, UR_FLAGS);
    EXPECT_EQ(before & 0x40, 0u); // a new account's DACL lets the world change its password
    acc_buffree(&b);
    // A DACL with no world ACE granting 0x40 makes the flag appear.
    SAMPR_HANDLE u = nullptr;
    ASSERT_EQ(VorSamrOpenUser(account, 0xF07FF, rid, &u), 0u);
    std::vector<uint8_t> acl(8);
    acl[0] = ACL_REVISION;
    acl[2] = 8;
    std::vector<uint8_t> sd(128); // room for the absolute form's pointers
    ASSERT_EQ(RtlCreateSecurityDescriptor(sd.data(), 1), 0u);
    ASSERT_EQ(RtlSetDaclSecurityDescriptor(sd.data(), 1, reinterpret_cast<PACL>(acl.data()), 0),
              0u);
    std::vector<uint8_t> rel(256);
    uint32_t len = uint32_t(rel.size());
    ASSERT_EQ(RtlMakeSelfRelativeSD(sd.data(), rel.data(), &len), 0u);
    SAMPR_SR_SECURITY_DESCRIPTOR srd{len, rel.data()};
    ASSERT_EQ(VorSamrSetSecurityObject(u, 4, &srd), 0u);
    VorSamrCloseHandle(&u);
    ASSERT_EQ(acc_userget("locked", 2, &b), 0);
    EXPECT_EQ(acc_recword(b.base, UR_FLAGS), before | 0x40u);
    acc_buffree(&b);
}

TEST_F(AccountsUsers, GetInfoRoomAndFilter) {
    uint32_t rid = add_user("roomy");
    fill_user(account, rid);
    SAMPR_HANDLE members = nullptr;
    ASSERT_EQ(acc_opendomain(nullptr, DOMAIN_GET_ALIAS_MEMBERSHIP, ACC_BUILTIN, &members, nullptr),
              0);
    // The exact room a level 10 record needs: 16 + "roomy" 6 + "admin says" 12 + "user says" 10
    // + "Full Name" 10.
    const size_t need = 16 + 6 + 12 + 10 + 10;
    for (size_t size : {need - 2, need}) {
        UserInfoBuffer b;
        ASSERT_EQ(acc_bufinit(&b, 64), 0);
        b.size = b.top = size;
        std::vector<unsigned char> before(b.base, b.base + b.size);
        int st = acc_usergetinfo(account, SeAccountDomainSid, members, rid, 10, &b, 0);
        if (size < need) {
            EXPECT_EQ(st, 234);
            EXPECT_EQ(b.bottom, 0u);
            EXPECT_EQ(b.top, size);
            EXPECT_EQ(std::vector<unsigned char>(b.base, b.base + b.size), before);
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(b.bottom, 16u);
            EXPECT_EQ(b.top, 16u);
            EXPECT_EQ(str_at(b, b.base, U10_FULL_NAME), "Full Name");
        }
        acc_buffree(&b);
    }
    // A filter the account's kind does not match appends nothing and is no error.
    struct Case {
        uint32_t filter;
        size_t bottom;
    };
    const Case cases[] = {{0x10, 16}, {0x80, 0}, {0x80 | 0x10, 16}, {0x100, 0}};
    for (const Case &c : cases) {
        UserInfoBuffer b;
        ASSERT_EQ(acc_bufinit(&b, 0), 0);
        EXPECT_EQ(acc_usergetinfo(account, SeAccountDomainSid, members, rid, 10, &b, c.filter), 0)
            << c.filter;
        EXPECT_EQ(b.bottom, c.bottom) << c.filter;
        acc_buffree(&b);
    }
    UserInfoBuffer b;
    ASSERT_EQ(acc_bufinit(&b, 0), 0);
    EXPECT_EQ(acc_usergetinfo(account, SeAccountDomainSid, members, rid, 3, &b, 0), 124);
    EXPECT_EQ(acc_usergetinfo(account, SeAccountDomainSid, members, 0x7FFFFF, 0, &b, 0), 2221);
    acc_buffree(&b);
    VorSamrCloseHandle(&members);
}

TEST_F(AccountsUsers, EnumerationFillsResumesAndCounts) {
    // A workstation trust account in the middle is examined and skipped.
    add_user("enum1");
    uint32_t trust = add_user("enumws$");
    {
        SAMPR_HANDLE u = nullptr;
        ASSERT_EQ(VorSamrOpenUser(account, 0x60030, trust, &u), 0u);
        VOR_SAMPR_USER_INFO_BUFFER c{};
        c.Control = 0x80;
        EXPECT_EQ(VorSamrSetInformationUser(u, 16, &c), 0u);
        VorSamrCloseHandle(&u);
    }
    add_user("enum2");
    add_user("enum3");

    // Everything at once: the normal accounts, level 0.
    UserInfoBuffer b;
    uint32_t count = 0, total = 0, resume = 0;
    ASSERT_EQ(acc_userenum(0, 0x2, 64000, &resume, &b, &count, &total), 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; i++)
        names.push_back(str_at(b, b.base + 4 * i, UR_NAME));
    acc_buffree(&b);
    EXPECT_EQ(total, count);
    ASSERT_GE(count, 5u);
    for (const char *n : {"Administrator", "Guest", "enum1", "enum2", "enum3"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    EXPECT_EQ(std::find(names.begin(), names.end(), "enumws$"), names.end());
    const uint32_t examined_all = resume;
    EXPECT_EQ(examined_all, count + 1); // the trust account was examined too

    // A buffer that holds three records exactly: 234, three records, the total of all.
    size_t three = 0;
    for (int i = 0; i < 3; i++)
        three += 4 + acc_strsize(names[i].size());
    ASSERT_LT((three + 7) & ~size_t(7), three + 4 + acc_strsize(names[3].size()));
    resume = 0;
    ASSERT_EQ(acc_userenum(0, 0x2, uint32_t(three), &resume, &b, &count, &total), 234);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(str_at(b, b.base + 4 * i, UR_NAME), names[i]);
    EXPECT_EQ(total, uint32_t(names.size()));
    acc_buffree(&b);

    // Going on from the key lists the rest and ends where the whole listing ended.
    uint32_t key = resume;
    EXPECT_GE(key, 3u);
    std::vector<std::string> rest;
    for (int round = 0; round < 10 && key < examined_all; round++) {
        const uint32_t left = uint32_t(names.size() - 3 - rest.size());
        int st = acc_userenum(0, 0x2, uint32_t(three), &key, &b, &count, &total);
        ASSERT_TRUE(st == 0 || st == 234) << st;
        EXPECT_EQ(total, left); // the matching accounts from the key on
        for (uint32_t i = 0; i < count; i++)
            rest.push_back(str_at(b, b.base + 4 * i, UR_NAME));
        acc_buffree(&b);
    }
    EXPECT_EQ(key, examined_all);
    EXPECT_EQ(rest, std::vector<std::string>(names.begin() + 3, names.end()));

    // The trust filter finds the one trust account; unknown levels are refused.
    ASSERT_EQ(acc_userenum(10, 0x10, 0, nullptr, &b, &count, &total), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(str_at(b, b.base, U10_NAME), "enumws$");
    acc_buffree(&b);
    EXPECT_EQ(acc_userenum(3, 0x2, 0, nullptr, &b, &count, &total), 124);
    EXPECT_EQ(b.base, nullptr);
    EXPECT_EQ(count + total, 0u);
}

namespace {

// A level 2 record as an add would carry it: priv 1, a normal account, nothing else given.
UserRecord plain_record(const char *name) {
    UserRecord r{};
    r.name = name;
    r.priv = 1;
    r.flags = 0x201;
    r.acct_expires = 0xFFFFFFFF;
    r.max_storage = 0xFFFFFFFF;
    return r;
}

} // namespace

TEST_F(AccountsUsers, AddWritesClearPasswordAsBothForms) {
    UserRecord r = plain_record("added");
    r.password = "Clear-pw1";
    r.comment = "added by test";
    r.home_dir = "/home/added";
    ASSERT_EQ(acc_useradd(1, &r), 0);
    made.push_back("added");
    uint32_t rid = 0;
    ASSERT_EQ(acc_finduser(account, 0, "added", nullptr, &rid), 0);
    enable(rid);
    UserInfoBuffer b;
    ASSERT_EQ(acc_userget("added", 2, &b), 0);
    EXPECT_EQ(str_at(b, b.base, UR_COMMENT), "added by test");
    EXPECT_EQ(str_at(b, b.base, UR_HOME_DIR), "/home/added");
    EXPECT_EQ(str_at(b, b.base, UR_FULL_NAME), "added"); // level 1 gives the name as full name
    EXPECT_EQ(acc_recword(b.base, UR_PRIV), 1u);
    EXPECT_EQ(acc_recword(b.base, UR_FLAGS), 0x201u);
    acc_buffree(&b);
    // Both one-way forms are stored: NT and LM logons pass.
    EXPECT_EQ(logon("added", "Clear-pw1", false), 0u);
    EXPECT_EQ(logon("added", "Clear-pw1", true), 0u);

    // A clear change through the single-field level keeps both forms too.
    UserRecord p{};
    p.password = "Second-pw2";
    EXPECT_EQ(acc_userset("added", 1003, &p), 0);
    EXPECT_EQ(logon("added", "Second-pw2", false), 0u);
    EXPECT_EQ(logon("added", "Second-pw2", true), 0u);
    EXPECT_NE(logon("added", "Clear-pw1", false), 0u);

    // A one-way (LM) password alone leaves the account without an NT form.
    UserRecord o{};
    uint8_t nt[16];
    fixture::owfs("Third-pw3", nt, o.password_owf);
    EXPECT_EQ(acc_userset("added", 21, &o), 0);
    EXPECT_EQ(logon("added", "Third-pw3", true), 0u);
    EXPECT_NE(logon("added", "Third-pw3", false), 0u);
}

TEST_F(AccountsUsers, AddRefusalsLeaveNoAccount) {
    struct Case {
        const char *name;
        int level;
        uint32_t priv, auth_flags, flags;
        int status;
    };
    const Case cases[] = {
        {"refused1", 2, 2, 0, 0x201, 87},         // priv other than user
        {"refused2", 2, 1, 0x1, 0x201, 87},       // operator flags on a new account
        {"refused3", 2, 1, 0, 0x200, 87},         // flags without 0x1
        {"refused4", 2, 1, 0, 0x211, 87},         // locked out cannot be asked for
        {"refused5", 2, 1, 0, 0x1301, 87},        // two account types
        {"refused6", 3, 1, 0, 0x201, 124},        // a level add does not know
        {"Administrators", 2, 1, 0, 0x201, 2224}, // a builtin alias's name
    };
    for (const Case &c : cases) {
        UserRecord r = plain_record(c.name);
        r.priv = c.priv;
        r.auth_flags = c.auth_flags;
        r.flags = c.flags;
        EXPECT_EQ(acc_useradd(c.level, &r), c.status) << c.name;
        EXPECT_EQ(acc_finduser(account, 0, c.name, nullptr, nullptr), 2221) << c.name;
    }
    UserRecord r = plain_record("Administrator");
    EXPECT_NE(acc_useradd(2, &r), 0); // the name is taken
}

TEST_F(AccountsUsers, SingleFieldLevels) {
    uint32_t rid = add_user("fields");
    fill_user(account, rid);
    unsigned char hours[21];
    memset(hours, 0xF0, sizeof hours);
    struct Case {
        int level;
        UserRecord rec;
        int status;
        int word; // the word of the level 2 record that shows the change (-1: none)
        const char *text;
        uint32_t value;
    };
    auto with = [](auto set) {
        UserRecord r{};
        set(r);
        return r;
    };
    const Case cases[] = {
        {1006, with([](UserRecord &r) { r.home_dir = "/h2"; }), 0, UR_HOME_DIR, "/h2", 0},
        {1007, with([](UserRecord &r) { r.comment = "c2"; }), 0, UR_COMMENT, "c2", 0},
        {1007, with([](UserRecord &) {}), 0, UR_COMMENT, "", 0}, // absent: emptied
        {1009, with([](UserRecord &r) { r.script_path = "s2"; }), 0, UR_SCRIPT_PATH, "s2", 0},
        {1011, with([](UserRecord &r) { r.full_name = "F2"; }), 0, UR_FULL_NAME, "F2", 0},
        {1012, with([](UserRecord &r) { r.usr_comment = "u2"; }), 0, UR_USR_COMMENT, "u2", 0},
        {1013, with([](UserRecord &r) { r.parms = "p2"; }), 0, UR_PARMS, "p2", 0},
        {1014, with([](UserRecord &r) { r.workstations = "w3"; }), 0, UR_WORKSTATIONS, "w3", 0},
        {1017, with([](UserRecord &r) { r.acct_expires = 0xFFFFFFFF; }), 0, UR_ACCT_EXPIRES,
         nullptr, 0},
        {1017, with([](UserRecord &r) { r.acct_expires = 1900000000; }), 0, UR_ACCT_EXPIRES,
         nullptr, 1900000000},
        {1018, with([](UserRecord &r) { r.max_storage = 0xFFFFFFFF; }), 0, -1, nullptr, 0},
        {1018, with([](UserRecord &r) { r.max_storage = 100; }), 87, -1, nullptr, 0},
        {1020, with([&](UserRecord &r) { r.logon_hours = hours; }), 0, UR_UNITS_PER_WEEK, nullptr,
         168},
        {1024, with([](UserRecord &r) { r.country_code = 49; }), 0, UR_COUNTRY_CODE, nullptr, 49},
        {1024, with([](UserRecord &r) { r.country_code = 0x10000; }), 87, UR_COUNTRY_CODE, nullptr,
         49},
        {1025, with([](UserRecord &r) { r.code_page = 437; }), 0, UR_CODE_PAGE, nullptr, 437},
        {1005, with([](UserRecord &r) { r.priv = 1; }), 0, UR_PRIV, nullptr, 1},
        {1005, with([](UserRecord &r) { r.priv = 2; }), 87, UR_PRIV, nullptr, 1},
        {1005, with([](UserRecord &r) { r.priv = 4; }), 87, UR_PRIV, nullptr, 1},
        {1010, with([](UserRecord &r) { r.auth_flags = 0; }), 0, UR_AUTH_FLAGS, nullptr, 0},
        {1010, with([](UserRecord &r) { r.auth_flags = 1; }), 87, UR_AUTH_FLAGS, nullptr, 0},
        {1010, with([](UserRecord &r) { r.auth_flags = 128; }), 87, UR_AUTH_FLAGS, nullptr, 0},
        {1008, with([](UserRecord &r) { r.flags = 0x200; }), 87, -1, nullptr, 0},
        {1008, with([](UserRecord &r) { r.flags = 0x211; }), 87, -1, nullptr, 0},
        {1008, with([](UserRecord &r) { r.flags = 0x1001; }), 87, UR_FLAGS, nullptr, 0x10201},
        {1008, with([](UserRecord &r) { r.flags = 0x203; }), 0, UR_FLAGS, nullptr, 0x10203},
        {1015, with([](UserRecord &) {}), 87, -1, nullptr, 0}, // no such field
        {1000, with([](UserRecord &) {}), 87, -1, nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(acc_userset("fields", c.level, &c.rec), c.status) << c.level;
        if (c.word < 0)
            continue;
        UserInfoBuffer b;
        ASSERT_EQ(acc_userget("fields", 2, &b), 0);
        if (c.text)
            EXPECT_EQ(str_at(b, b.base, c.word), c.text) << c.level;
        else
            EXPECT_EQ(acc_recword(b.base, c.word), c.value) << c.level;
        if (c.level == 1020) {
            const char *h = acc_recstr(&b, b.base, UR_LOGON_HOURS);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(uint8_t(h[20]), 0xF0);
        }
        acc_buffree(&b);
    }
    EXPECT_EQ(acc_userset("nosuch", 1007, &cases[1].rec), 2221);
}

TEST_F(AccountsUsers, WholeRecordMustKeepPrivAndType) {
    uint32_t rid = add_user("whole");
    fill_user(account, rid);
    UserRecord r = plain_record("whole");
    r.comment = "changed";
    r.flags = 0x10201;
    r.country_code = 1;
    r.code_page = 850;
    // Another priv, operator flags or a trust type: 87 and nothing changes.
    UserRecord bad = r;
    bad.priv = 2;
    EXPECT_EQ(acc_userset("whole", 2, &bad), 87);
    bad = r;
    bad.auth_flags = 0x4;
    EXPECT_EQ(acc_userset("whole", 2, &bad), 87);
    bad = r;
    bad.flags = 0x1001; // workstation trust
    EXPECT_EQ(acc_userset("whole", 2, &bad), 87);
    UserInfoBuffer b;
    ASSERT_EQ(acc_userget("whole", 2, &b), 0);
    EXPECT_EQ(str_at(b, b.base, UR_COMMENT), "admin says");
    EXPECT_EQ(acc_recword(b.base, UR_FLAGS), 0x10201u);
    acc_buffree(&b);

    EXPECT_EQ(acc_userset("whole", 2, &r), 0);
    ASSERT_EQ(acc_userget("whole", 2, &b), 0);
    EXPECT_EQ(str_at(b, b.base, UR_COMMENT), "changed");
    EXPECT_EQ(str_at(b, b.base, UR_HOME_DIR), "/home/filled"); // absent strings stay
    EXPECT_EQ(acc_recword(b.base, UR_COUNTRY_CODE), 1u);
    EXPECT_EQ(acc_recword(b.base, UR_ACCT_EXPIRES), 0u); // -1 is written as never
    acc_buffree(&b);
}

TEST_F(AccountsUsers, CannotChangePasswordBothWays) {
    add_user("dacl");
    // Flag 0x40 takes the right from the world's ACE, its absence gives it back.
    for (uint32_t flags : {0x241u, 0x201u, 0x241u}) {
        UserRecord r{};
        r.flags = flags;
        ASSERT_EQ(acc_userset("dacl", 1008, &r), 0) << flags;
        UserInfoBuffer b;
        ASSERT_EQ(acc_userget("dacl", 1, &b), 0);
        EXPECT_EQ(acc_recword(b.base, UR_FLAGS) & 0x40, flags & 0x40) << flags;
        acc_buffree(&b);
    }
    // A new account asked to be unable to change its password is made so.
    UserRecord r = plain_record("dacladd");
    r.flags = 0x241;
    ASSERT_EQ(acc_useradd(2, &r), 0);
    made.push_back("dacladd");
    UserInfoBuffer b;
    ASSERT_EQ(acc_userget("dacladd", 2, &b), 0);
    EXPECT_EQ(acc_recword(b.base, UR_FLAGS) & 0x40, 0x40u);
    acc_buffree(&b);
}

namespace {

// ---- Global groups ------------------------------------------------------------------------

// Groups made for a test, deleted after it with their memberships.
class AccountsGroups : public AccountsUsers {
protected:
    std::vector<std::string> groups;
    void add_group(const char *name, const char *comment = nullptr) {
        GroupRecord r{name, comment};
        ASSERT_EQ(acc_groupadd(comment ? 1 : 0, &r), 0) << name;
        groups.push_back(name);
    }
    uint32_t rid_of(const char *group) {
        uint32_t rid = 0;
        EXPECT_EQ(acc_findgroup(account, 0, group, nullptr, &rid), 0) << group;
        return rid;
    }
    std::map<std::string, uint32_t> members(const char *group) {
        std::map<std::string, uint32_t> out;
        UserInfoBuffer b;
        uint32_t count = 0, total = 0;
        EXPECT_EQ(acc_groupmembers(group, 1, &b, &count, &total), 0) << group;
        EXPECT_EQ(count, total);
        for (uint32_t i = 0; i < count; i++)
            out[str_of(b, b.base + 8 * i)] = le32(b.base + 8 * i + 4);
        acc_buffree(&b);
        return out;
    }
    static std::string str_of(const UserInfoBuffer &b, const unsigned char *e, int word = 0) {
        uint32_t off = le32(e + 4 * word);
        return off < b.size ? std::string(reinterpret_cast<const char *>(b.base + off)) : "?";
    }
    void TearDown() override {
        for (const std::string &g : groups) {
            int st = acc_groupsetusers(g.c_str(), 0, nullptr, nullptr, 0, 1);
            EXPECT_TRUE(st == 0 || st == 2220) << g << " " << st;
        }
        AccountsUsers::TearDown();
    }
};

TEST_F(AccountsGroups, AddRefusalsAndComment) {
    struct Case {
        const char *name;
        int level, status;
    } cases[] = {
        {"Admins", 0, 2234}, {"USERS", 1, 2234},          {"guests", 0, 2234},
        {"Local", 0, 2234},  {"Administrators", 0, 2223}, {"Backup Operators", 1, 2223},
        {"fine", 2, 124},    {"Domain Users", 0, 0},
    };
    for (const Case &c : cases) {
        GroupRecord r{c.name, "x"};
        int st = acc_groupadd(c.level, &r);
        if (c.status == 0)
            EXPECT_NE(st, 0) << c.name; // a group of that name is there already
        else
            EXPECT_EQ(st, c.status) << c.name;
    }
    GroupRecord none{nullptr, nullptr};
    EXPECT_EQ(acc_groupadd(0, &none), 87);

    add_group("crew", "the crew");
    add_group("bare");
    UserInfoBuffer b;
    ASSERT_EQ(acc_groupgetinfo("crew", 1, &b), 0);
    EXPECT_EQ(str_of(b, b.base, 0), "crew");
    EXPECT_EQ(str_of(b, b.base, 1), "the crew");
    acc_buffree(&b);
    ASSERT_EQ(acc_groupgetinfo("BARE", 1, &b), 0);
    EXPECT_EQ(str_of(b, b.base, 0), "bare");
    EXPECT_EQ(str_of(b, b.base, 1), "");
    acc_buffree(&b);
    EXPECT_EQ(acc_groupgetinfo("crew", 2, &b), 124);
    EXPECT_EQ(acc_groupgetinfo("nogroup", 0, &b), 2220);
    EXPECT_EQ(acc_groupgetinfo("Guest", 0, &b), 2220); // a user
    EXPECT_EQ(b.base, nullptr);

    // The comment alone changes; an absent one writes nothing.
    GroupRecord c{nullptr, "new words"};
    EXPECT_EQ(acc_groupsetinfo("crew", 1002, &c), 0);
    GroupRecord keep{nullptr, nullptr};
    EXPECT_EQ(acc_groupsetinfo("crew", 1, &keep), 0);
    EXPECT_EQ(acc_groupsetinfo("crew", 3, &c), 124);
    EXPECT_EQ(acc_groupsetinfo("nogroup", 1, &c), 2220);
    ASSERT_EQ(acc_groupgetinfo("crew", 1, &b), 0);
    EXPECT_EQ(str_of(b, b.base, 1), "new words");
    acc_buffree(&b);
}

TEST_F(AccountsGroups, EnumerationFillsAndCounts) {
    add_group("enum-a", "first");
    add_group("enum-b", "second");
    UserInfoBuffer b;
    uint32_t count = 0, total = 0;
    ASSERT_EQ(acc_groupenum(1, 4000, &b, &count, &total), 0);
    EXPECT_EQ(count, total);
    std::map<std::string, std::string> all;
    for (uint32_t i = 0; i < count; i++)
        all[str_of(b, b.base + 8 * i, 0)] = str_of(b, b.base + 8 * i, 1);
    acc_buffree(&b);
    EXPECT_EQ(all.at("enum-a"), "first");
    EXPECT_EQ(all.at("enum-b"), "second");
    EXPECT_TRUE(all.count("Domain Users"));
    const uint32_t groups_in_all = count;

    // Too small for the first entry: 234, nothing packed, the total still counted.
    for (uint32_t size : {0u, 4u, 8u}) {
        ASSERT_EQ(acc_groupenum(0, size, &b, &count, &total), 234) << size;
        EXPECT_EQ(count, 0u) << size;
        EXPECT_EQ(total, groups_in_all) << size;
        acc_buffree(&b);
    }
    // Room for one level 0 entry with its name: one, and the rest in the total.
    ASSERT_EQ(acc_groupenum(0, 4 + 22, &b, &count, &total), 234);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(total, groups_in_all);
    acc_buffree(&b);
    EXPECT_EQ(acc_groupenum(2, 100, &b, &count, &total), 124);
    EXPECT_EQ(b.base, nullptr);
}

TEST_F(AccountsGroups, OneMemberAddedAndRemoved) {
    add_user("gm-user");
    add_group("gm");
    EXPECT_EQ(acc_groupmember("gm", "gm-user", 1), 0);
    EXPECT_EQ(members("gm"), (std::map<std::string, uint32_t>{{"gm-user", 7}}));
    struct Case {
        const char *group, *user;
        int add, status;
    } cases[] = {
        {"nogroup", "gm-user", 1, 2220},  {"gm-user", "gm-user", 1, 2220}, // a user is no group
        {"gm", "nobody", 1, 2221},        {"gm", "Domain Users", 1, 2221}, // a group is no user
        {"gm", "Domain Admins", 0, 2221},
    };
    for (const Case &c : cases)
        EXPECT_EQ(acc_groupmember(c.group, c.user, c.add), c.status) << c.group << " " << c.user;
    EXPECT_EQ(acc_groupmember("gm", "gm-user", 0), 0);
    EXPECT_TRUE(members("gm").empty());
    EXPECT_NE(acc_groupmember("gm", "gm-user", 0), 0); // no longer a member
    UserInfoBuffer b;
    uint32_t count = 0, total = 0;
    EXPECT_EQ(acc_groupmembers("gm", 2, &b, &count, &total), 124);
    EXPECT_EQ(acc_groupmembers("nogroup", 0, &b, &count, &total), 2220);
}

TEST_F(AccountsGroups, SetUsersReplacesAndUndoes) {
    uint32_t a = add_user("su-a");
    add_user("su-b");
    add_user("su-c");
    add_group("su");
    ASSERT_EQ(acc_groupmember("su", "su-a", 1), 0);
    // su is su-a's primary group: it cannot be taken from su-a.
    SAMPR_HANDLE u = nullptr;
    ASSERT_EQ(VorSamrOpenUser(account, 0xF07FF, a, &u), 0u);
    VOR_SAMPR_USER_INFO_BUFFER p{};
    p.PrimaryGroupId = rid_of("su");
    ASSERT_EQ(VorSamrSetInformationUser(u, 9, &p), 0u);
    VorSamrCloseHandle(&u);
    const auto start = members("su");

    // su-b is added, then removing su-a is refused: su-b is taken out again.
    const char *only_b[] = {"su-b"};
    EXPECT_NE(acc_groupsetusers("su", 0, only_b, nullptr, 1, 0), 0);
    EXPECT_EQ(members("su"), start);

    // Duplicates dropped; new members get the group's bit 0x1 plus 6.
    const char *abb[] = {"su-a", "su-b", "SU-B"};
    EXPECT_EQ(acc_groupsetusers("su", 0, abb, nullptr, 3, 0), 0);
    auto now = members("su");
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now.at("su-b") & 6, 6u);
    // Level 1 changes attributes where they differ and puts members in and out.
    const char *ac[] = {"su-a", "su-c"};
    const uint32_t attrs[] = {start.at("su-a"), 3};
    EXPECT_EQ(acc_groupsetusers("su", 1, ac, attrs, 2, 0), 0);
    EXPECT_EQ(members("su"),
              (std::map<std::string, uint32_t>{{"su-a", start.at("su-a")}, {"su-c", 3}}));

    // A name that is no user, or unknown, changes nothing.
    const char *bad[] = {"su-b", "Domain Users"};
    EXPECT_EQ(acc_groupsetusers("su", 0, bad, nullptr, 2, 0), 2221);
    const char *unknown[] = {"nobody"};
    EXPECT_EQ(acc_groupsetusers("su", 0, unknown, nullptr, 1, 0), 2221);
    EXPECT_EQ(acc_groupsetusers("nogroup", 0, only_b, nullptr, 1, 0), 2220);
    EXPECT_EQ(acc_groupsetusers("su", 2, only_b, nullptr, 1, 0), 124);
    EXPECT_EQ(members("su").size(), 2u);

    // Deleting refuses while su-a's primary group is su, and leaves the members as they were.
    EXPECT_NE(acc_groupsetusers("su", 0, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(members("su").size(), 2u);
    ASSERT_EQ(VorSamrOpenUser(account, 0xF07FF, a, &u), 0u);
    p.PrimaryGroupId = 513;
    ASSERT_EQ(VorSamrSetInformationUser(u, 9, &p), 0u);
    VorSamrCloseHandle(&u);
    EXPECT_EQ(acc_groupsetusers("su", 0, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(acc_findgroup(account, 0, "su", nullptr, nullptr), 2220);
    EXPECT_TRUE(groups_of(account, a).count(513));
}

} // namespace
