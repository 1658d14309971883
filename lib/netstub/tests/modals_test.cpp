// The account policy calls against the fake SAM: the field table with its SAM time encodings,
// refused values, the roles of the LSA and the two domains, and the undo of a failing write.
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.h"
#include "fakesam.h"
#include "netstub/netapi32.h"

namespace {

// Drives NetUserModalsSet32 and NetUserModalsGet32 against an in-memory SAM and LSA that is reset
// before each test. The helper Set writes a record, and the tests then look at the stored state
// directly, at the log of call names, or at what a get returns. Failures are armed with
// fakesam::Fail ahead of the call that should meet them. TearDown requires that no handle is left
// open, so error paths are held to the same rule as successful ones.
class ModalsTest : public ::testing::Test {
protected:
    void SetUp() override { fakesam::Reset(); }
    void TearDown() override { EXPECT_EQ(fakesam::S().open_handles, 0); }
    // Adds one for each logged name that matches either write call. The log accumulates within a
    // test, so it must be cleared before the call to be measured.
    static int Writes() {
        int n = 0;
        for (const std::string &c : fakesam::S().calls)
            n += c == "C_SamSetInformationDomain" || c == "LsaSetInformationPolicy";
        return n;
    }
};

struct SetResult {
    uint32_t status, parm_err;
};

// parm_err starts at 77, which no test expects. A call that leaves it alone is thereby told apart
// from one that stores 0.
SetResult Set(uint32_t level, const void *record) {
    SetResult r{0, 77};
    r.status = NetUserModalsSet32("TESTSRV", level, record, &r.parm_err);
    return r;
}

// Copies the record out by value because the buffer belongs to the caller and is freed here. That
// is enough for level 0, whose fields are all plain numbers.
USER_MODALS_INFO_0 Get0() {
    void *b = nullptr;
    EXPECT_EQ(NetUserModalsGet32("TESTSRV", 0, &b), 0u);
    USER_MODALS_INFO_0 r = *static_cast<USER_MODALS_INFO_0 *>(b);
    lmfree(b);
    return r;
}

// Each single field: what it stores and what reads back.
TEST_F(ModalsTest, FieldsAndTimes) {
    const fakesam::Policy &p = fakesam::S().policy;
    struct Row {
        uint32_t level, value, status, parm_err;
        // A pointer to member lets one loop check a different policy field in each row.
        uint32_t fakesam::Policy::*stored;
        // SAM keeps the negated value: 86400 is stored as 0 - 86400 = 0xFFFEAE80 and reads back as
        // 86400. 0xFFFFFFFF is stored as 0x80000000. For the maximum age 0x80000001 is stored that
        // way too and comes back as 0xFFFFFFFF, while a minimum age of 0x80000000 reads back
        // unchanged.
        uint32_t stored_value, read_back;
    } rows[] = {
        {1002, 0xFFFFFFFF, 0, 0, &fakesam::Policy::max_age, 0x80000000, 0xFFFFFFFF},
        {1002, 86400, 0, 0, &fakesam::Policy::max_age, 0u - 86400, 86400},
        {1002, 0x80000001, 0, 0, &fakesam::Policy::max_age, 0x80000000, 0xFFFFFFFF},
        {1003, 0x80000000, 0, 0, &fakesam::Policy::min_age, 0x80000000, 0x80000000},
        {1003, 3600, 0, 0, &fakesam::Policy::min_age, 0u - 3600, 3600},
        {1004, 0xFFFFFFFF, 0, 0, &fakesam::Policy::force_logoff, 0x80000000, 0xFFFFFFFF},
        {1004, 60, 0, 0, &fakesam::Policy::force_logoff, 0u - 60, 60},
    };
    for (const Row &row : rows) {
        uint32_t v = row.value;
        SetResult r = Set(row.level, &v);
        ASSERT_EQ(r.status, row.status) << row.level << " " << row.value;
        EXPECT_EQ(r.parm_err, row.parm_err);
        EXPECT_EQ(p.*row.stored, row.stored_value) << row.level << " " << row.value;
        USER_MODALS_INFO_0 g = Get0();
        // Levels other than 1002 and 1003 fall through to the logoff field, so a row with a new
        // level needs its own branch here.
        uint32_t back = row.level == 1002   ? g.usrmod0_max_passwd_age
                        : row.level == 1003 ? g.usrmod0_min_passwd_age
                                            : g.usrmod0_force_logoff;
        EXPECT_EQ(back, row.read_back) << row.level << " " << row.value;
    }
    // Only the low part of a time is written.
    EXPECT_EQ(p.max_age_high, 0x7FFFFFFF);
    // The loop left a minimum age of 3600 and a logoff of 60, so the values read below can come
    // only from this write. The maximum age is 42 days, 3628800.
    USER_MODALS_INFO_0 all{6, 86400 * 42, 86400, 0xFFFFFFFF, 5};
    ASSERT_EQ(Set(0, &all).status, 0u);
    USER_MODALS_INFO_0 g = Get0();
    EXPECT_EQ(g.usrmod0_min_passwd_len, 6u);
    EXPECT_EQ(g.usrmod0_max_passwd_age, 86400u * 42);
    EXPECT_EQ(g.usrmod0_min_passwd_age, 86400u);
    EXPECT_EQ(g.usrmod0_force_logoff, 0xFFFFFFFFu);
    EXPECT_EQ(g.usrmod0_password_hist_len, 5u);
    // Three different numbers, so that two swapped fields would show.
    USER_MODALS_INFO_3 lock{1800, 900, 3};
    ASSERT_EQ(Set(3, &lock).status, 0u);
    void *b = nullptr;
    ASSERT_EQ(NetUserModalsGet32("TESTSRV", 3, &b), 0u);
    EXPECT_EQ(static_cast<USER_MODALS_INFO_3 *>(b)->usrmod3_lockout_duration, 1800u);
    EXPECT_EQ(static_cast<USER_MODALS_INFO_3 *>(b)->usrmod3_lockout_observation_window, 900u);
    EXPECT_EQ(static_cast<USER_MODALS_INFO_3 *>(b)->usrmod3_lockout_threshold, 3u);
    lmfree(b);
}

// Validation has to come before the first write. An unknown level gives 124 with parm_err 0. A bad
// value gives 87 with the number of the offending field.
TEST_F(ModalsTest, RefusedValuesWriteNothing) {
    // 65536 is the first value that does not fit in 16 bits. Of the roles, 0, 1 and 4 are refused,
    // while 2 and 3 are accepted in the tests below.
    struct Row {
        uint32_t level, value, status, parm_err;
    } rows[] = {
        {1001, 65536, 87, 1}, {1005, 0x10000, 87, 5}, {1006, 1, 87, 6},  {1006, 0, 87, 6},
        {1006, 4, 87, 6},     {4, 0, 124, 0},         {1008, 0, 124, 0},
    };
    fakesam::State before = fakesam::S();
    for (const Row &row : rows) {
        fakesam::S().calls.clear();
        // The value comes first and zeros follow, so a level whose record is longer than one field
        // still has memory to read.
        uint32_t v[4] = {row.value, 0, 0, 0};
        SetResult r = Set(row.level, v);
        EXPECT_EQ(r.status, row.status) << row.level << " " << row.value;
        EXPECT_EQ(r.parm_err, row.parm_err) << row.level << " " << row.value;
        EXPECT_EQ(Writes(), 0) << row.level;
    }
    EXPECT_TRUE(fakesam::S().policy == before.policy);
    // Duration and window are ordinary here; parm_err 12 points at the threshold.
    USER_MODALS_INFO_3 lock{1, 1, 0x10000};
    SetResult r = Set(3, &lock);
    EXPECT_EQ(r.status, 87u);
    EXPECT_EQ(r.parm_err, 12u);
    // A null primary at 1007 is left out: nothing to write.
    USER_MODALS_INFO_1007 none{nullptr};
    fakesam::S().calls.clear();
    EXPECT_EQ(Set(1007, &none).status, 0u);
    EXPECT_EQ(Writes(), 0);
}

TEST_F(ModalsTest, Roles) {
    // The role lives in three places. All start at 2, so finding 3 in each proves that one set
    // reached them all.
    fakesam::S().policy.role = 2;
    fakesam::S().builtin_role = 2;
    fakesam::S().lsa_role = 2;
    USER_MODALS_INFO_1006 primary{3};
    ASSERT_EQ(Set(1006, &primary).status, 0u);
    EXPECT_EQ(fakesam::S().lsa_role, 3u);
    EXPECT_EQ(fakesam::S().builtin_role, 3u);
    EXPECT_EQ(fakesam::S().policy.role, 3u);
    // Puts the role back to 2 and sets the primary's name in the same call. The cast is needed
    // because the field is a plain char pointer; the literal behind it is not writable.
    USER_MODALS_INFO_1 rec{2, const_cast<char *>("PDC1")};
    ASSERT_EQ(Set(1, &rec).status, 0u);
    void *b = nullptr;
    ASSERT_EQ(NetUserModalsGet32("TESTSRV", 1, &b), 0u);
    EXPECT_EQ(static_cast<USER_MODALS_INFO_1 *>(b)->usrmod1_role, 2u);
    EXPECT_STREQ(static_cast<USER_MODALS_INFO_1 *>(b)->usrmod1_primary, "PDC1");
    lmfree(b);
    // A role the interface does not know.
    fakesam::S().policy.role = 1;
    EXPECT_EQ(NetUserModalsGet32("TESTSRV", 1, &b), 2140u);
    // b still held the address of the freed record, so null shows that the failing get cleared it.
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(NetUserModalsGet32("TESTSRV", 4, &b), 124u);
    // The direct setter answers 2140 for role 1, where NetUserModalsSet32 answers 87.
    EXPECT_EQ(UaspLSASetServerRole("TESTSRV", 1), 2140u);
    // The stored role is still 1, yet level 2 succeeds, because it does not report the role.
    ASSERT_EQ(NetUserModalsGet32("TESTSRV", 2, &b), 0u);
    auto *d = static_cast<USER_MODALS_INFO_2 *>(b);
    EXPECT_STREQ(d->usrmod2_domain_name, "TESTSRV");
    EXPECT_TRUE(RtlEqualSid(d->usrmod2_domain_id, fakesam::S().account.sid.data()));
    lmfree(b);
}

// A failing write puts back every class already written, the roles of the LSA and the Builtin
// domain included.
TEST_F(ModalsTest, FailedWritesUndone) {
    fakesam::S().policy.role = 2;
    fakesam::S().builtin_role = 2;
    fakesam::S().lsa_role = 2;
    struct Row {
        uint32_t level;
        const char *call;
        // Counts calls of that name within one Set. At level 1 the first SAM write is the Builtin
        // role, the second the account domain's role and the third the replication source.
        int nth;
        uint32_t parm_err;
    } rows[] = {
        {0, "C_SamSetInformationDomain", 2, 4},   // logoff after password
        {1, "C_SamSetInformationDomain", 2, 6},   // the account domain's role
        {1, "C_SamSetInformationDomain", 1, 6},   // the Builtin domain's role
        {1, "LsaSetInformationPolicy", 1, 6},     // the LSA's role
        {1, "C_SamSetInformationDomain", 3, 7},   // replication after the role
        {0, "C_SamQueryInformationDomain", 2, 0}, // reading the logoff class
    };
    USER_MODALS_INFO_0 policy{8, 1000, 10, 30, 4};
    // Asks for role 3 while all three places hold 2, so a role that was not put back would read 3.
    USER_MODALS_INFO_1 role{3, const_cast<char *>("PDC")};
    for (const Row &row : rows) {
        // There is no reset between rows. Each row starts from what the previous undo left, so the
        // snapshot is taken anew.
        fakesam::State before = fakesam::S();
        fakesam::Fail(row.call, row.nth, 0xC0000022);
        // The two records have different types; casting one branch to const void * gives the
        // conditional a common type.
        SetResult r = Set(row.level, row.level == 0 ? static_cast<const void *>(&policy) : &role);
        EXPECT_EQ(r.status, 5u) << row.call << " " << row.nth;
        EXPECT_EQ(r.parm_err, row.parm_err) << row.call << " " << row.nth;
        EXPECT_TRUE(fakesam::S().policy == before.policy) << row.call << " " << row.nth;
        EXPECT_EQ(fakesam::S().builtin_role, 2u) << row.call << " " << row.nth;
        EXPECT_EQ(fakesam::S().lsa_role, 2u) << row.call << " " << row.nth;
        EXPECT_EQ(fakesam::S().open_handles, 0);
    }
}

} // namespace
