// The well-known values: SIDs, privileges, the default DACL, the system subject.
#include "sectest.h"

#include <pwd.h>

namespace {

std::string text(PSID sid) {
    MBSCHAR_STRING s;
    EXPECT_EQ(RtlConvertSidToMbsCharString(sid, &s), STATUS_SUCCESS);
    std::string out(s.Buffer, s.Length);
    lmfree(s.Buffer);
    return out;
}

class SeVars : public ::testing::Test {
protected:
    void SetUp() override { sectest::init_security(); }
};

TEST_F(SeVars, WellKnownSids) {
    const struct {
        PSID sid;
        const char *text;
    } rows[] = {
        {SeNullSid, "S-1-0-0"},
        {SeWorldSid, "S-1-1-0"},
        {SeLocalSid, "S-1-2-0"},
        {SeCreatorOwnerSid, "S-1-3-0"},
        {SeCreatorGroupSid, "S-1-3-1"},
        {SeNtAuthoritySid, "S-1-5"},
        {SeDialupSid, "S-1-5-1"},
        {SeNetworkSid, "S-1-5-2"},
        {SeBatchSid, "S-1-5-3"},
        {SeInteractiveSid, "S-1-5-4"},
        {SeServiceSid, "S-1-5-6"},
        {SeAnonymousSid, "S-1-5-7"},
        {SeAuthUsersSid, "S-1-5-11"},
        {SeLocalSystemSid, "S-1-5-18"},
        {SeAliasAdminsSid, "S-1-5-32-544"},
        {SeAliasUsersSid, "S-1-5-32-545"},
        {SeAliasGuestsSid, "S-1-5-32-546"},
        {SeAliasPowerUsersSid, "S-1-5-32-547"},
        {SeAliasAccountOpsSid, "S-1-5-32-548"},
        {SeAliasSystemOpsSid, "S-1-5-32-549"},
        {SeAliasPrintOpsSid, "S-1-5-32-550"},
        {SeAliasBackupOpsSid, "S-1-5-32-551"},
        {SeLogonSid, "S-1-5-5-0-0"},
    };
    for (const auto &r : rows) {
        ASSERT_NE(r.sid, nullptr) << r.text;
        EXPECT_EQ(text(r.sid), r.text);
    }
    EXPECT_EQ(SeAccountDomainSid, nullptr);
    EXPECT_STREQ(pSidNameWorld, "Everyone");
    EXPECT_STREQ(pSidNameAuthUsers, "Authenticated Users");
}

TEST_F(SeVars, SecondCallBuildsNothing) {
    PSID world = SeWorldSid;
    PACL dacl = SeSystemDefaultDacl;
    SECURITY_TOKEN *token = SeSystemToken;
    char *name = pSidNameSystem;
    EXPECT_TRUE(SepVariableInitialization());
    EXPECT_EQ(SeWorldSid, world);
    EXPECT_EQ(SeSystemDefaultDacl, dacl);
    EXPECT_EQ(SeSystemToken, token);
    EXPECT_EQ(pSidNameSystem, name);
}

TEST_F(SeVars, DefaultDaclSubsystemsAndSystemSubject) {
    const uint8_t *a = (const uint8_t *)SeSystemDefaultDacl;
    EXPECT_EQ(a[0], ACL_REVISION);
    ASSERT_EQ(SeSystemDefaultDacl->AceCount, 2);
    const uint8_t *ace = a + 8;
    EXPECT_EQ(ace[0], 0);
    EXPECT_EQ(ace[1], 3);
    uint32_t mask;
    memcpy(&mask, ace + 4, 4);
    EXPECT_EQ(mask, GENERIC_ALL);
    EXPECT_TRUE(RtlEqualSid((PSID)(ace + 8), SeLocalSystemSid));
    ace += ((const ACE_HEADER *)ace)->AceSize;
    EXPECT_EQ(ace[1], 3);
    EXPECT_TRUE(RtlEqualSid((PSID)(ace + 8), SeAliasAdminsSid));

    EXPECT_EQ(std::string(SeSubsystemName.Buffer, SeSubsystemName.Length), "Security");
    EXPECT_EQ(std::string(SeKernelName.Buffer, SeKernelName.Length), "Kernel");
    EXPECT_EQ(std::string(SeFileSubsystemName.Buffer, SeFileSubsystemName.Length), "File");
    EXPECT_EQ(std::string(SePrintSubsystemName.Buffer, SePrintSubsystemName.Length), "Spooler");

    EXPECT_EQ(SeSystemSubject.Signature, SUBJECT_SIGNATURE);
    EXPECT_EQ(SeSystemSubject.SequenceNumber, 0x1111u);
    EXPECT_EQ(SeSystemSubject.ProcessId, 0x2222u);
    EXPECT_EQ(SeSystemSubject.Reserved[0], 0x5555u);
    EXPECT_EQ(SeSystemSubject.Reserved[1], 0x6666u);
    EXPECT_EQ(SeSystemSubject.Reserved[2], 0x3333u);
    EXPECT_EQ(SeSystemSubject.Reserved[3], 0x4444u);
    EXPECT_EQ(SeSystemSubject.Level, 2u);
    SECURITY_TOKEN *t = SeSystemSubject.Token;
    ASSERT_EQ(t, SeSystemToken);
    EXPECT_TRUE(RtlEqualSid(t->Sids[0].Sid, SeLocalSystemSid));
    EXPECT_EQ(t->SidCount, 3u);
    EXPECT_EQ(t->Sids[1].Attributes, 0xEu);
    EXPECT_EQ(t->Sids[2].Attributes, 7u);
    EXPECT_EQ(t->AuthenticationId.LowPart, 0x3E7u);
    EXPECT_EQ(t->Privileges[0], 3);
    EXPECT_EQ(t->Privileges[1], 0);
    EXPECT_EQ(t->Privileges[2], 3);
    EXPECT_EQ(t->Privileges[3], 3);
    EXPECT_EQ(t->Privileges[4], 3);
    EXPECT_EQ(t->Privileges[5], 3);
    EXPECT_EQ(std::string(t->AccountName.Buffer), pSidNameSystem);
    EXPECT_EQ(std::string(t->DomainName.Buffer), pSidNameNtAuthority);
    EXPECT_EQ(t->DefaultDacl->AceCount, 2);
    struct passwd *pw = getpwnam("lmworld");
    EXPECT_EQ(SeLmworldUid, pw ? pw->pw_uid : 0u);
    ASSERT_NE(t->MappedUids, nullptr);
    EXPECT_EQ(t->MappedUids[1], SeLmworldUid);

    SUBJECT_CONTEXT s{};
    EXPECT_EQ(MakeSystemSubject(&s), STATUS_SUCCESS);
    EXPECT_EQ(s.Token->Privileges[SE_LM_SECURITY], 2);
    EXPECT_NE(s.SequenceNumber, 0u);
    SepFreeToken(s.Token);
}

TEST_F(SeVars, PrivilegeTable) {
    EXPECT_STREQ(LmPrivilegeToNameString(4), "SeRestorePrivilege");
    EXPECT_STREQ(LmPrivilegeToNameString(9), "UnknownPrivilege");
    EXPECT_EQ(LmPrivilegeToIndex(7), 0);
    EXPECT_EQ(LmPrivilegeToIndex(5), 17);
    EXPECT_EQ(LuidPrivilegeToIndex(LUID{15, 0}), 11);
    EXPECT_EQ(LuidPrivilegeToIndex(LUID{0xFFFFFF, 0xFFFFFF}), 0);
    EXPECT_EQ(LuidPrivilegeToIndex(LUID{25, 0}), -1);
    EXPECT_STREQ(LuidPrivilegeToNameString(LUID{23, 0}), "SeChangeNotifyPrivilege");
    EXPECT_STREQ(LuidPrivilegeToNameString(LUID{99, 0}), "UnknownPrivilege");
    for (int i = 2; i < SE_PRIVILEGE_COUNT; i++)
        EXPECT_EQ(SePrivileges[i].Luid.HighPart, 0) << i;
}

TEST_F(SeVars, Mappings) {
    EXPECT_EQ(SepFileMapping.GenericAll, 0x001F01FFu);
    EXPECT_EQ(SpoolerGenericMapping[1].GenericRead, 0x00020008u);
    EXPECT_EQ(SpoolerGenericMapping[1].GenericAll, 0x000F000Cu);
    EXPECT_EQ(ScServiceObjectMapping.GenericExecute, 0x00020170u);
    EXPECT_EQ(RPLGenericMapping.GenericWrite, 0x00020025u);
}

} // namespace
