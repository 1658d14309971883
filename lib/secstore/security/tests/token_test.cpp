// Tokens, the SID-array builders, logon types, owner validity and the UNIX group refresh.
#include "sectest.h"

#include <pwd.h>
#include <sys/stat.h>
#include <utime.h>

#include <set>

namespace {

using sectest::sid;

class Token : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        group_file = ozktest::root_path("group");
        SepGroupFile = group_file.c_str();
    }
    void TearDown() override { SepGroupFile = "/etc/group"; }
    // Writes the group file with the given modification time (0: now).
    void write_groups(const std::string &text, time_t mtime = 0) {
        ASSERT_TRUE(ozktest::write_file(group_file, text));
        if (mtime) {
            struct utimbuf t = {mtime, mtime};
            ASSERT_EQ(utime(group_file.c_str(), &t), 0);
        }
    }
    std::set<uint32_t> gids(SECURITY_TOKEN *t) {
        return std::set<uint32_t>(t->Gids, t->Gids + t->GroupCount);
    }
    std::string group_file;
};

TEST_F(Token, CreateCopiesEverythingAndEnablesMandatoryGroups) {
    auto user = sid(5, {21, 1, 2, 3, 1000});
    auto g1 = sid(5, {21, 1, 2, 3, 513});
    auto g2 = sid(5, {32, 544});
    auto g3 = sid(1, {0});
    SID_AND_ATTRIBUTES u = {user.data(), 0};
    SID_AND_ATTRIBUTES groups[3] = {{g1.data(), 0x1}, {g2.data(), 0x8}, {g3.data(), 0x7}};
    uint32_t uids[3] = {10, 20, 30};
    LUID auth = {42, 7};
    MBSCHAR_STRING domain;
    RtlInitMbsCharString(&domain, "DOMAIN");
    SECURITY_TOKEN *t = nullptr;
    ASSERT_EQ(SepCreateToken(&t, 1, &auth, &u, 3, groups, 6000, uids, g1.data(),
                             SeSystemDefaultDacl, 2, 65534, "alice", 65534, &domain, 1),
              STATUS_SUCCESS);
    EXPECT_EQ(groups[0].Attributes, 0x1u) << "the caller's array is not changed";
    EXPECT_EQ(t->SidCount, 4u);
    EXPECT_EQ(t->Sids[1].Attributes, 0x7u);
    EXPECT_EQ(t->Sids[2].Attributes, 0x8u);
    EXPECT_EQ(t->Sids[3].Attributes, 0x7u);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(RtlEqualSid(t->Sids[1 + i].Sid, groups[i].Sid));
    EXPECT_NE(t->Sids[1].Sid, (PSID)g1.data()) << "SIDs are copied into the token";
    EXPECT_TRUE(RtlEqualSid(t->Sids[0].Sid, user.data()));
    EXPECT_TRUE(RtlEqualSid(t->PrimaryGroup, g1.data()));
    EXPECT_EQ(t->DefaultDacl->AceCount, 2);
    EXPECT_NE(t->DefaultDacl, SeSystemDefaultDacl);
    EXPECT_EQ(t->AuthenticationId.LowPart, 42u);
    EXPECT_EQ(t->MappedUids[2], 30u);
    EXPECT_STREQ(t->AccountName.Buffer, "alice");
    EXPECT_STREQ(t->DomainName.Buffer, "DOMAIN");
    EXPECT_STREQ(t->LoginName, "nobody");
    EXPECT_EQ(t->Uid, 65534u);
    PSID owner, group;
    PACL dacl;
    SUBJECT_CONTEXT s{};
    SeSetupSubjectContext(t, &s);
    SepGetDefaultsSubjectContext(&s, &owner, &group, &dacl);
    EXPECT_TRUE(RtlEqualSid(owner, g2.data()));
    EXPECT_TRUE(RtlEqualSid(group, g1.data()));
    EXPECT_EQ(dacl, t->DefaultDacl);

    SECURITY_TOKEN *t2 = nullptr;
    ASSERT_EQ(SepCreateToken(&t2, 1, &auth, &u, 0, nullptr, 0, nullptr, g1.data(), nullptr, 0,
                             65534, "alice", 65534, &domain, 1),
              STATUS_SUCCESS);
    EXPECT_NE(t2->TokenId.LowPart, t->TokenId.LowPart);
    SUBJECT_CONTEXT s2{};
    SeSetupSubjectContext(t2, &s2);
    EXPECT_EQ(s2.SequenceNumber, s.SequenceNumber + 1);
    SepFreeToken(t2);
    SepFreeToken(t);
    SepFreeToken(nullptr);
}

TEST_F(Token, UidWithoutPasswdEntryFails) {
    auto user = sid(5, {21, 9});
    SID_AND_ATTRIBUTES u = {user.data(), 0};
    SECURITY_TOKEN *t = nullptr;
    uint32_t uid = 0x7FFFFF00;
    ASSERT_EQ(getpwuid(uid), nullptr);
    EXPECT_EQ(SepCreateToken(&t, 1, nullptr, &u, 0, nullptr, 0, nullptr, user.data(), nullptr, 0,
                             uid, "x", 0, nullptr, 1),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(t, nullptr);
}

TEST_F(Token, SidArrayBuildersStopAt750) {
    std::vector<SID_AND_ATTRIBUTES> sids(SE_MAX_TOKEN_SIDS);
    auto domain = sid(5, {21, 1, 2, 3});
    auto release = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; i++)
            lmfree(sids[i].Sid);
    };
    const struct {
        uint32_t count;
        BOOLEAN authenticated;
        NTSTATUS status;
        uint32_t after;
    } standard[] = {
        {748, 1, STATUS_TOO_MANY_CONTEXT_IDS, 748},
        {748, 0, STATUS_SUCCESS, 750},
        {747, 1, STATUS_SUCCESS, 750},
        {749, 0, STATUS_TOO_MANY_CONTEXT_IDS, 749},
        {0, 1, STATUS_SUCCESS, 3},
    };
    for (const auto &c : standard) {
        uint32_t n = c.count;
        EXPECT_EQ(AddStandardSidsToTokenSids(sids.data(), &n, c.authenticated), c.status);
        EXPECT_EQ(n, c.after);
        for (uint32_t i = c.count; i < n; i++)
            EXPECT_EQ(sids[i].Attributes, 7u);
        if (c.count == 0) {
            EXPECT_TRUE(RtlEqualSid(sids[0].Sid, SeWorldSid));
            EXPECT_TRUE(RtlEqualSid(sids[1].Sid, SeNetworkSid));
            EXPECT_TRUE(RtlEqualSid(sids[2].Sid, SeAuthUsersSid));
        }
        release(c.count, n);
    }

    uint32_t n = 749;
    ASSERT_EQ(AddUserSidToTokenSids(sids.data(), &n, domain.data(), 1000), STATUS_SUCCESS);
    EXPECT_EQ(n, 750u);
    EXPECT_EQ(sids[749].Attributes, 0u);
    EXPECT_TRUE(RtlEqualSid(sids[749].Sid, sid(5, {21, 1, 2, 3, 1000}).data()));
    release(749, 750);
    n = 750;
    EXPECT_EQ(AddUserSidToTokenSids(sids.data(), &n, domain.data(), 1000),
              STATUS_TOO_MANY_CONTEXT_IDS);

    GROUP_MEMBERSHIP groups[2] = {{513, 7}, {9, 0}};
    n = 749;
    EXPECT_EQ(AddGroupSidsToTokenSids(sids.data(), &n, domain.data(), groups, 2),
              STATUS_TOO_MANY_CONTEXT_IDS);
    EXPECT_EQ(n, 749u);
    n = 748;
    ASSERT_EQ(AddGroupSidsToTokenSids(sids.data(), &n, domain.data(), groups, 2), STATUS_SUCCESS);
    EXPECT_EQ(n, 750u);
    EXPECT_EQ(sids[748].Attributes, 7u);
    release(748, 750);
    // A logon SID gets the logon-id attribute bits.
    auto logon_domain = sid(5, {5, 3});
    n = 0;
    ASSERT_EQ(AddGroupSidsToTokenSids(sids.data(), &n, logon_domain.data(), groups, 1),
              STATUS_SUCCESS);
    EXPECT_EQ(sids[0].Attributes, 0xC0000007u);
    EXPECT_TRUE(IsSidLogonSid(sids[0].Sid));
    release(0, 1);
    EXPECT_FALSE(IsSidLogonSid(SeAliasAdminsSid));
    EXPECT_TRUE(IsSidLogonSid(SeLogonSid));
}

TEST_F(Token, VerifyLogonType) {
    const struct {
        uint32_t type, allowed;
        NTSTATUS status;
    } rows[] = {
        {2, 0x1, 0},
        {3, 0x2, 0},
        {4, 0x4, 0},
        {5, 0x10, 0},
        {2, 0x1E, STATUS_LOGON_TYPE_NOT_GRANTED},
        {3, 0x1D, STATUS_LOGON_TYPE_NOT_GRANTED},
        {4, 0x1B, STATUS_LOGON_TYPE_NOT_GRANTED},
        {5, 0x0F, STATUS_LOGON_TYPE_NOT_GRANTED},
        {1, 0xFF, STATUS_INVALID_PARAMETER},
        {6, 0xFF, STATUS_INVALID_PARAMETER},
    };
    for (const auto &r : rows)
        EXPECT_EQ(VerifyLogonType(r.type, r.allowed), r.status) << r.type << " " << r.allowed;
}

TEST_F(Token, OwnerValidityAndSidInToken) {
    auto user = sid(5, {21, 1, 2, 3, 1000});
    auto other = sid(5, {21, 1, 2, 3, 1001});
    auto disabled = sid(5, {21, 1, 2, 3, 1002});
    {
        sectest::User u(user, {{sid(5, {32, 544}), 0x7}, {disabled, 0x0}});
        EXPECT_TRUE(SepValidOwnerSubjectContext(&u.subject, user.data()));
        EXPECT_FALSE(SepValidOwnerSubjectContext(&u.subject, SeAliasAdminsSid));
        EXPECT_FALSE(SepValidOwnerSubjectContext(&u.subject, other.data()));
        EXPECT_FALSE(SepValidOwnerSubjectContext(&u.subject, nullptr));
        EXPECT_TRUE(SepSidInToken(u.token, user.data()));
        EXPECT_TRUE(SepSidInToken(u.token, SeAliasAdminsSid));
        EXPECT_FALSE(SepSidInToken(u.token, disabled.data()));
        u.token->Privileges[SE_LM_RESTORE] = 0x100; // the high byte does not count
        EXPECT_FALSE(SepValidOwnerSubjectContext(&u.subject, SeAliasAdminsSid));
        u.token->Privileges[SE_LM_RESTORE] = 1;
        EXPECT_TRUE(SepValidOwnerSubjectContext(&u.subject, SeAliasAdminsSid));
        EXPECT_TRUE(SepValidOwnerSubjectContext(&u.subject, other.data()));
        EXPECT_FALSE(SepValidOwnerSubjectContext(&u.subject, nullptr));
    }
    sectest::User owner_group(user, {{sid(5, {32, 544}), 0xF}});
    EXPECT_TRUE(SepValidOwnerSubjectContext(&owner_group.subject, SeAliasAdminsSid));
    EXPECT_TRUE(SepIdAssignableAsOwner(owner_group.token, 0));
    EXPECT_TRUE(SepIdAssignableAsOwner(owner_group.token, 1));
    EXPECT_FALSE(SepIdAssignableAsOwner(owner_group.token, 2));
}

TEST_F(Token, GroupRefreshReadsOnlyWhenTheFileMoved) {
    const time_t t0 = 1700000000;
    write_groups("root:x:0:\nother:x:1:\nstaff:x:50:alice,nobody\nnobodyx:x:51:nobodyx\n"
                 "DOS----:x:60:\nwheel:x:52:nobody\n",
                 t0);
    sectest::User u(sid(5, {21, 1000}), {});
    ASSERT_STREQ(u.token->LoginName, "nobody");
    ASSERT_EQ(RefreshLMGroups(u.token), STATUS_SUCCESS);
    EXPECT_EQ(gids(u.token), (std::set<uint32_t>{50, 52}));
    EXPECT_EQ(SepNewGidsFound, 1);
    EXPECT_EQ(Ndefgid, 2);
    EXPECT_EQ(Avail, 14);
    EXPECT_EQ(std::set<uint32_t>(Defgids, Defgids + Ndefgid), (std::set<uint32_t>{1, 60}));

    // Same modification time: the file is not read again.
    write_groups("staff:x:50:nobody\nwheel:x:52:\nnew:x:53:nobody\n", t0);
    ASSERT_EQ(RefreshLMGroups(u.token), STATUS_SUCCESS);
    EXPECT_EQ(gids(u.token), (std::set<uint32_t>{50, 52}));
    EXPECT_EQ(SepNewGidsFound, 0);

    write_groups("staff:x:50:nobody\nwheel:x:52:\nnew:x:53:nobody\n", t0 + 5);
    ASSERT_EQ(RefreshLMGroups(u.token), STATUS_SUCCESS);
    EXPECT_EQ(gids(u.token), (std::set<uint32_t>{50, 53}));
    EXPECT_EQ(Ndefgid, 0);
    EXPECT_EQ(Avail, 16);
}

TEST_F(Token, UserInNoSecondaryGroupHasNoGids) {
    write_groups("nogroup:x:65534:\nstaff:x:50:alice\n");
    auto user = sid(5, {21, 1000});
    SID_AND_ATTRIBUTES u = {user.data(), 0};
    SECURITY_TOKEN *t = nullptr;
    // Built with the refresh.
    ASSERT_EQ(SepCreateToken(&t, 1, nullptr, &u, 0, nullptr, 0, nullptr, user.data(), nullptr, 0,
                             65534, "nobody", 65534, nullptr, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(t->GroupCount, 0u);
    EXPECT_EQ(t->UnixGroupCount, 0u);
    SepFreeToken(t);
}

TEST_F(Token, ManyGidsAndAFullDefaultList) {
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "DOS" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":\n";
    for (int i = 0; i < 45; i++)
        text += "g" + std::to_string(i) + ":x:" + std::to_string(3000 + i) + ":a,nobody,b\n";
    write_groups(text);
    sectest::User u(sid(5, {21, 1000}), {});
    ASSERT_EQ(RefreshLMGroups(u.token), STATUS_SUCCESS);
    EXPECT_EQ(Ndefgid, SE_MAX_DEFGIDS);
    EXPECT_EQ(Avail, 0);
    EXPECT_EQ(Defgids[0], 2000u);
    EXPECT_EQ(Defgids[15], 2015u);
    EXPECT_EQ(u.token->GroupCount, 45u);
    EXPECT_GE(u.token->GroupCapacity, 45u);
    EXPECT_EQ(u.token->Gids[44], 3044u);
}

// A login name longer than 11 characters matches group members by the whole name.
TEST_F(Token, LongLoginNameMatchesWholeNames) {
    struct passwd *pw = getpwnam("systemd-network");
    if (!pw)
        GTEST_SKIP() << "needs a passwd entry with a long name";
    write_groups(
        "short:x:70:systemd-net\nfull:x:71:systemd-network\nlonger:x:72:systemd-networkd\n");
    auto user = sid(5, {21, 1000});
    SID_AND_ATTRIBUTES u = {user.data(), 0};
    SECURITY_TOKEN *t = nullptr;
    ASSERT_EQ(SepCreateToken(&t, 1, nullptr, &u, 0, nullptr, 0, nullptr, user.data(), nullptr, 0,
                             pw->pw_uid, "n", pw->pw_gid, nullptr, 0),
              STATUS_SUCCESS);
    EXPECT_STREQ(t->LoginName, "systemd-network");
    EXPECT_EQ(gids(t), (std::set<uint32_t>{71}));
    SepFreeToken(t);
}

TEST_F(Token, MissingGroupFileGivesNoGroups) {
    SepGroupFile = "/nonexistent/group";
    sectest::User u(sid(5, {21, 1000}), {});
    EXPECT_EQ(RefreshLMGroups(u.token), STATUS_SUCCESS);
    EXPECT_EQ(u.token->GroupCount, 0u);
}

} // namespace
