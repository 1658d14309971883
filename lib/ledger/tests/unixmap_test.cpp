// The SID to UNIX name map: the defaults, one name for a SID and many SIDs for a name, adding a
// mapped SID, removals by SID and by name, the list of all, and time conversion.
#include <string.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "ledger_fixture.h"
#include "secstore/security.h"

namespace {

class UnixMap : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
        ASSERT_EQ(SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1), 0u);
    }
    void TearDown() override { VorSamrCloseHandle(&server); }
    std::string name_of(PSID sid, NTSTATUS *st = nullptr) {
        MBSCHAR_STRING n{};
        NTSTATUS s = VorSamrMapSidToUnixName(server, sid, &n);
        if (st)
            *st = s;
        if (s)
            return std::string();
        std::string r(n.Buffer, n.Length);
        lmfree(n.Buffer);
        return r;
    }
    int count_of(const char *name, PSID want = nullptr, bool *found = nullptr) {
        MBSCHAR_STRING n = fixture::str(name);
        LEDGER_SID_LIST *l = nullptr;
        if (VorSamrEnumerateSidsByUnixName(server, &n, &l) != 0)
            return 0;
        int c = (int)l->Count;
        for (uint32_t i = 0; found && want && i < l->Count; i++)
            *found = *found || RtlEqualSid(l->Sids[i], want);
        lmfree(l);
        return c;
    }
    SAMPR_HANDLE server = nullptr;
};

TEST_F(UnixMap, DefaultMappings) {
    PSID d500 = nullptr, d512 = nullptr, d513 = nullptr;
    ASSERT_EQ(RtlBuildExtendedSid(&d500, SeAccountDomainSid, 500), 0u);
    ASSERT_EQ(RtlBuildExtendedSid(&d512, SeAccountDomainSid, 512), 0u);
    ASSERT_EQ(RtlBuildExtendedSid(&d513, SeAccountDomainSid, 513), 0u);
    EXPECT_EQ(name_of(d500), "ozkadmin");
    EXPECT_EQ(name_of(SeLocalSystemSid), "root");
    EXPECT_EQ(name_of(SeAliasGuestsSid), "ozkguest");
    NTSTATUS st = 0;
    EXPECT_EQ(name_of(d513, &st), "");
    EXPECT_EQ(st, 0xC0000073u); // no implicit same-name mapping
    for (PSID s : {SeAliasAdminsSid, d500, d512}) {
        bool found = false;
        count_of("ozkadmin", s, &found);
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(count_of("ozkadmin"), 7); // Administrators, 3 operators, backup, D-500, D-512
    EXPECT_EQ(count_of("nobody-here"), 0);
    uint32_t n = 0;
    LEDGER_SID_UNAME *all = nullptr;
    ASSERT_EQ(VorSamrEnumerateAllSidToUnixNameMappings(server, &n, &all), 0u);
    EXPECT_EQ(n, 11u);
    for (uint32_t i = 0; i < n; i++)
        EXPECT_EQ(strlen(all[i].UnixName.Buffer), all[i].UnixName.Length);
    lmfree(all);
    for (PSID s : {d500, d512, d513})
        lmfree(s);
}

TEST_F(UnixMap, AddAndDelete) {
    PSID a = nullptr, b = nullptr;
    ASSERT_EQ(RtlBuildExtendedSid(&a, SeAccountDomainSid, 1100), 0u);
    ASSERT_EQ(RtlBuildExtendedSid(&b, SeAccountDomainSid, 1101), 0u);
    MBSCHAR_STRING fred = fixture::str("fred"), other = fixture::str("other");
    EXPECT_EQ(VorSamrAddSidUnixNamePair(server, &fred, a), 0u);
    EXPECT_EQ(VorSamrAddSidUnixNamePair(server, &other, a), 0xC0000063u);
    EXPECT_EQ(VorSamrAddSidUnixNamePair(server, &fred, b), 0u);
    MBSCHAR_STRING toolong = fixture::str("a-name-of-twenty-one!");
    EXPECT_NE(VorSamrAddSidUnixNamePair(server, &toolong, SeWorldSid), 0u);
    EXPECT_EQ(count_of("fred"), 2);
    EXPECT_EQ(VorSamrDeleteSidToUnixNameMappingBySid(server, a), 0u);
    EXPECT_EQ(VorSamrDeleteSidToUnixNameMappingBySid(server, a), 0xC0000073u);
    EXPECT_EQ(count_of("fred"), 1);
    EXPECT_EQ(name_of(b), "fred");
    EXPECT_EQ(VorSamrAddSidUnixNamePair(server, &other, a), 0u);
    EXPECT_EQ(VorSamrDeleteSidToUnixNameMappingByUnixName(server, &fred), 0u);
    EXPECT_EQ(VorSamrDeleteSidToUnixNameMappingByUnixName(server, &fred), 0xC0000073u);
    EXPECT_EQ(name_of(a), "other");
    NTSTATUS st;
    name_of(b, &st);
    EXPECT_EQ(st, 0xC0000073u);
    SAMPR_HANDLE stale = server;
    VorSamrCloseHandle(&server);
    EXPECT_EQ(VorSamrAddSidUnixNamePair(stale, &fred, b), 0xC0000008u);
    lmfree(a);
    lmfree(b);
}

TEST(Time, ConvertTimeAddsTheLocalOffset) {
    setenv("TZ", "EST5EDT", 1);
    tzset();
    time_t winter = 1700000000; // November: UTC-5
    EXPECT_EQ(convert_time(1, winter), winter - 5 * 3600);
    EXPECT_EQ(convert_time(0, convert_time(1, winter)), winter);
    time_t summer = 1690000000; // July: UTC-4
    EXPECT_EQ(convert_time(1, summer), summer - 4 * 3600);
    EXPECT_EQ(convert_time(0, convert_time(1, summer)), summer);
    uint8_t a[8], b[8];
    NlComputeChallenge(a);
    NlComputeChallenge(b);
    EXPECT_NE(memcmp(a, b, 8), 0);
}

} // namespace
