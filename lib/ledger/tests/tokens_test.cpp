// Token helpers over the default database: the aliases, owner index and flags of the
// controller's Administrator, the privilege words and system access, and the UNIX ids.
#include <pwd.h>

#include <gtest/gtest.h>

#include "ledger_fixture.h"
#include "secstore/security.h"

namespace {

PSID rid_sid(PSID domain, uint32_t rid) {
    PSID s = nullptr;
    EXPECT_EQ(RtlBuildExtendedSid(&s, domain, rid), 0u);
    return s;
}

TEST(Tokens, AdministratorOfTheController) {
    fixture::provision(true);
    ASSERT_EQ(SamIInitialize(0), 0u);
    PSID user = rid_sid(SeAccountDomainSid, 500), admins = rid_sid(SeAccountDomainSid, 512),
         users = rid_sid(SeAccountDomainSid, 513);
    SID_AND_ATTRIBUTES sids[SE_MAX_TOKEN_SIDS] = {};
    uint32_t n = 0;
    for (PSID s : {user, admins, users, SeWorldSid, SeNetworkSid})
        sids[n++] = {s, 7};
    uint32_t owner = 99;
    BOOLEAN f1 = 0, f2 = 1;
    ASSERT_EQ(AddAliasSidsToTokenSids(sids, 0, &n, &owner, &f1, &f2), 0u);
    ASSERT_EQ(n, 7u);
    EXPECT_TRUE(RtlEqualSid(sids[5].Sid, SeAliasAdminsSid));
    EXPECT_TRUE(RtlEqualSid(sids[6].Sid, SeAliasUsersSid));
    EXPECT_EQ(sids[5].Attributes, 7u);
    EXPECT_EQ(owner, 5u);
    EXPECT_TRUE(f1);
    EXPECT_FALSE(f2);
    // Asking again adds nothing: each alias once.
    ASSERT_EQ(AddAliasSidsToTokenSids(sids, 0, &n, &owner, &f1, &f2), 0u);
    EXPECT_EQ(n, 7u);

    uint16_t words[7];
    uint32_t access = 0;
    ASSERT_EQ(SamIGetPrivilegesAndSystemAccessForSids(n, sids, words, &access, 3), 0u);
    uint16_t want[7] = {0, 3, 0, 3, 3, 3, 0};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(words[i], want[i]) << "word " << i;
    EXPECT_EQ(access, 3u);

    uint32_t *uids = nullptr;
    ASSERT_EQ(GetMappedUnixUidsForSids(sids, n, &uids), 0u);
    struct passwd *w = getpwnam("lmworld");
    EXPECT_EQ(uids[3], w ? w->pw_uid : (uint32_t)-1); // World
    EXPECT_EQ(uids[4], (uint32_t)-1);                 // Network: no mapping
    struct passwd *a = getpwnam("ozkadmin");
    EXPECT_EQ(uids[0], a ? a->pw_uid : (uint32_t)-1);
    lmfree(uids);
    for (PSID s : {user, admins, users})
        lmfree(s);
}

TEST(Tokens, GuestOfAMemberServerAndTheLimit) {
    fixture::provision(false);
    ASSERT_EQ(SamIInitialize(0), 0u);
    PSID guest = rid_sid(SeAccountDomainSid, 501);
    SID_AND_ATTRIBUTES sids[SE_MAX_TOKEN_SIDS] = {};
    uint32_t n = 0;
    sids[n++] = {guest, 7};
    uint32_t owner = 9;
    BOOLEAN f1 = 1, f2 = 1;
    ASSERT_EQ(AddAliasSidsToTokenSids(sids, 1, &n, &owner, &f1, &f2), 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(RtlEqualSid(sids[1].Sid, SeAliasGuestsSid));
    EXPECT_EQ(owner, 0u);
    EXPECT_FALSE(f1);
    uint16_t words[7];
    uint32_t access = 7;
    ASSERT_EQ(SamIGetPrivilegesAndSystemAccessForSids(n, sids, words, &access, 3), 0u);
    EXPECT_EQ(access, 0u);
    // A full array takes no alias.
    for (uint32_t i = 0; i < SE_MAX_TOKEN_SIDS; i++)
        sids[i] = {guest, 7};
    n = SE_MAX_TOKEN_SIDS;
    sids[n - 1].Sid = SeWorldSid;
    EXPECT_EQ(AddAliasSidsToTokenSids(sids, 0, &n, &owner, &f1, &f2), 0xC000015Au);
    lmfree(guest);
}

} // namespace
