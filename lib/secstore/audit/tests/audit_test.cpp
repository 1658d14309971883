// Audit: the policy (live in the shared block), marshalling, the strings records get, the
// generators' parameter layouts and the object and privilege alarms, read back from the
// Security log.
#include <sys/stat.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "sectest.h"
#include "secstore/audit.h"
#include "testsupport/support.h"

// Checks the text builders by direct calls and the event functions by parsing the Security log
// file afterwards. The fixture gives each test an empty log directory, its own zeroed shared block
// and a policy with all seven categories on; policy() rewrites that block, and the audit code sees
// the change at its next query. records() returns the whole log in order, so a case can compare
// the count before and after a call to tell whether something was written.
extern "C" const char *getozkname(void) {
    return "OZKTEST";
}

namespace {

uint32_t u32(const std::string &b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size())
        memcpy(&v, b.data() + off, 4);
    return v;
}

struct Rec {
    uint32_t id = 0, type = 0, category = 0;
    std::vector<std::string> strings;
};

class Audit : public ::testing::Test {
protected:
    std::vector<uint8_t> scnts;
    void SetUp() override {
        ozktest::remove_tree(ozktest::root_path("logs"));
        mkdir(ozktest::root_path("logs").c_str(), 0755);
        sectest::init_security();
        // A new block for each test keeps sizes and policy from leaking between them. Scnts has to
        // point at it before the log limits are written.
        scnts.assign(SCNTS_SIZE, 0);
        Scnts = scnts.data();
        for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
            shm_put32(Scnts + off, 0x10000);
        ASSERT_EQ(AclOpen(1), 0u);
        auto dacl = sectest::acl({{0, 0, 0xF001F, SeLocalSystemSid}});
        sectest::AbsSD sd(SeLocalSystemSid, SeLocalSystemSid, &dacl);
        auto rel = sectest::self_relative(sd.get());
        // Each log gets a descriptor whose one entry admits the local system, the subject under
        // which the audit code opens the Security log.
        for (const char *m : {"System", "Security", "Application"}) {
            VapfDeleteSD(GetLogFileName(m));
            ASSERT_EQ(VapfStoreSD(GetLogFileName(m), rel.data(), uint32_t(rel.size()), 0), 0u);
        }
        // With buffering off, records are written at once instead of queued. From the second test
        // on, this call only moves the policy pointer to the new block and skips its own InitElf,
        // hence the explicit one after it.
        ASSERT_EQ(AdtInitialize(Scnts, 0), 1);
        InitElf();
        policy(1, {3, 3, 3, 3, 3, 3, 3});
    }
    void TearDown() override {
        // The handle is a global that outlives the fixture, and the next SetUp removes the log
        // directory.
        AdtCloseEL(&LsapAdtLogHandle);
        Scnts = nullptr;
    }
    // Word 0 is the master switch and category i sits at 4 + 4 * i, so category 2 is at offset 12.
    void policy(uint32_t on, std::vector<uint32_t> cats) {
        shm_put32(Scnts + SC_AUDITPOLICY, on);
        for (size_t i = 0; i < cats.size(); i++)
            shm_put32(Scnts + SC_AUDITPOLICY + 4 + 4 * uint32_t(i), cats[i]);
    }
    static std::vector<Rec> records() {
        std::string f = ozktest::read_file(ozktest::root_path("logs/secevent.evt"));
        std::vector<Rec> out;
        // The header holds the first record's offset at 16 and the end offset at 20. Records are
        // read straight through, so a test must stay well below the 0x10000 limit set in SetUp.
        uint32_t off = u32(f, 16), end = u32(f, 20);
        // A length below 56 is no whole record and stops the walk. Past the end u32 returns 0, so
        // a short file stops it too.
        while (off != end && u32(f, off) >= 56) {
            Rec r;
            r.id = u32(f, off + 20);
            r.type = u32(f, off + 24) & 0xFFFF;
            r.category = u32(f, off + 28) & 0xFFFF;
            uint32_t so = off + u32(f, off + 36);
            for (uint32_t i = 0; i < (u32(f, off + 26) & 0xFFFF); i++) {
                std::string s;
                // Strings are two-byte characters ended by a zero pair. Only the low byte is kept,
                // so expected texts must be ASCII.
                while (f[so] || f[so + 1]) {
                    s += f[so];
                    so += 2;
                }
                so += 2;
                r.strings.push_back(s);
            }
            out.push_back(r);
            off += u32(f, off);
        }
        return out;
    }
    static MBSCHAR_STRING ms(const char *t) {
        MBSCHAR_STRING s;
        RtlInitMbsCharString(&s, t);
        return s;
    }
};

TEST_F(Audit, PolicyQueries) {
    // With the switch off nothing is audited, yet AdtAuditingEvent still answers from the category
    // bits: 1 is success, 2 failure, 3 both.
    policy(0, {1, 2, 3, 0, 1, 1, 1});
    BOOLEAN yes = 1, no = 0;
    for (uint32_t c = 0; c < 7; c++) {
        EXPECT_FALSE(AdtAuditThisEvent(c, &yes));
        EXPECT_FALSE(AdtAuditThisEvent(c, &no));
    }
    EXPECT_TRUE(AdtAuditingEvent(0));
    EXPECT_FALSE(AdtAuditingEvent(3));
    EXPECT_TRUE(AdtAuditingDisabled());
    policy(1, {1, 2, 3, 0, 1, 1, 1});
    EXPECT_TRUE(AdtAuditThisEvent(0, &yes));
    EXPECT_FALSE(AdtAuditThisEvent(0, &no));
    EXPECT_FALSE(AdtAuditThisEvent(1, &yes));
    EXPECT_TRUE(AdtAuditThisEvent(1, &no));
    EXPECT_FALSE(AdtAuditThisEvent(2, nullptr));
    EXPECT_TRUE(AdtEventOnFailure(2));
    EXPECT_FALSE(AdtEventOnSuccess(3));
    uint8_t priv[32];
    AdtInitializeControl(priv);
    EXPECT_EQ(u32(std::string((char *)priv, 32), 0), 0u);
    // Offset 28 is 4 + 4 * 6, the word of category 6.
    EXPECT_EQ(u32(std::string((char *)priv, 32), 28), 3u);
}

TEST_F(Audit, MarshalledSizeAndLogonIdText) {
    AUDIT_PARAMETER_ARRAY a = {};
    uint8_t sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    MBSCHAR_STRING s = ms("hello");
    a.ParameterCount = 2;
    a.Parameters[0] = {SeAdtParmTypeSid, 12, {0, 0}, sid};
    // The declared Length covers the 8-byte header: 5 + 8 = 13, rounded up to the 16 expected
    // below.
    a.Parameters[1] = {SeAdtParmTypeString, uint32_t(s.Length) + 8, {0, 0}, &s};
    AUDIT_PARAMETER_ARRAY *m = nullptr;
    ASSERT_EQ(AdtMarshallAuditRecord(&a, &m), 0u);
    EXPECT_EQ(m->Length, sizeof(AUDIT_PARAMETER_ARRAY) + 12 + 16);
    EXPECT_EQ(m->Flags, SE_ADT_PARAMETERS_SELF_RELATIVE);
    LsapAdtNormalizeAuditInfo(m);
    EXPECT_EQ(memcmp(m->Parameters[0].Address, sid, 12), 0);
    lmfree(m);
    MBSCHAR_STRING out[3];
    BOOLEAN fr[3];
    // 0x3E7 is 999, the highest low part that selects the system subject. All three texts are on
    // the heap and freed below.
    ASSERT_EQ(LsapAdtBuildLogonIdStrings({0x3E7, 0}, out, fr), 0u);
    EXPECT_STREQ(out[2].Buffer, "(0x0, 0x3e7)");
    for (auto &o : out)
        lmfree(o.Buffer);
}

TEST_F(Audit, IntegerTexts) {
    uint32_t v = 0;
    // Blanks, sign and prefix are passed before the digits: 1 * 16 + 10 = 26, then negated.
    EXPECT_EQ(RtlCharToInteger("  -0x1A", 0, &v), 0u);
    EXPECT_EQ(int32_t(v), -26);
    EXPECT_EQ(RtlCharToInteger("12z", 10, &v), 0u);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(RtlCharToInteger("0b101", 0, &v), 0u);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(RtlCharToInteger("1", 7, &v), 0xC000000Du);
    char buf[8] = {};
    EXPECT_EQ(RtlIntegerToChar(5, 10, -3, buf), 0u);
    // The padded field fills all three places and gets no NUL, so the comparison goes by length.
    EXPECT_EQ(std::string(buf, 3), "005");
    EXPECT_EQ(RtlIntegerToChar(255, 16, 8, buf), 0u);
    EXPECT_STREQ(buf, "FF");
    EXPECT_EQ(RtlIntegerToChar(12345, 10, 3, buf), 0x80000005u);
    EXPECT_EQ(RtlIntegerToChar(1, 3, 8, buf), 0xC000000Du);
}

TEST_F(Audit, AccessAndPrivilegeStrings) {
    // The masks cover a standard right with a specific one, an unknown subsystem that falls back
    // to 1552 + 2, a bit without text, and a second subsystem table.
    struct {
        const char *sub, *type;
        ACCESS_MASK mask;
        const char *text;
    } cases[] = {{"Security", "File", 0x10001, "%%1537\r\n\t\t%%4416\r\n\t\t"},
                 {"Nobody", "Thing", 0x4, "%%1554\r\n\t\t"},
                 {"Security", "File", 0x10000000, ""},
                 {"Spooler", "Printer", 0x20008, "%%1538\r\n\t\t%%6931\r\n\t\t"}};
    for (auto &c : cases) {
        MBSCHAR_STRING sub = ms(c.sub), type = ms(c.type), out;
        BOOLEAN fr = 0;
        ASSERT_EQ(LsapAdtBuildAccessesString(&sub, &type, c.mask, &out, &fr), 0u);
        EXPECT_EQ(std::string(out.Buffer, out.Length), c.text);
        EXPECT_TRUE(fr);
        EXPECT_LE(out.Length + 1u, 21u * __builtin_popcount(c.mask) + 1);
        lmfree(out.Buffer);
    }
    MBSCHAR_STRING out, sub = ms("Security"), type = ms("File");
    BOOLEAN fr = 1;
    ASSERT_EQ(LsapAdtBuildAccessesString(&sub, &type, 0, &out, &fr), 0u);
    EXPECT_STREQ(out.Buffer, "-");
    EXPECT_FALSE(fr);
    // PRIVILEGE_SET has room for one entry, so the second lies in the member right behind it. LUID
    // 999 is in no privilege row and prints as a question mark.
    struct {
        PRIVILEGE_SET s;
        LUID_AND_ATTRIBUTES more;
    } set = {{2, 0, {{{17, 0}, 0}}}, {{999, 0}, 0}};
    ASSERT_EQ(LsapBuildPrivilegeAuditString(&set.s, &out, &fr), 0u);
    EXPECT_EQ(std::string(out.Buffer, out.Length), "SeBackupPrivilege\r\n\t\t\t?");
    lmfree(out.Buffer);
}

TEST_F(Audit, LogonEventsByPolicy) {
    auto usid = sectest::sid(5, {21, 1, 2, 3, 1001});
    sectest::User u(usid, {});
    // Category 1 audits failures only, so the successful logon leaves no record.
    policy(1, {3, 2, 3, 3, 3, 3, 3});
    MBSCHAR_STRING dom = ms("DOM"), pkg = ms("MSV1_0"), acct = ms("bob");
    AdtAuditSuccessfulLogonBySubject(&u.subject, &dom, nullptr, &pkg, "WS1");
    EXPECT_TRUE(records().empty());
    AdtAuditFailedLogon(529, &acct, &dom, nullptr, &pkg, 3, "WS1");
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 529u);
    EXPECT_EQ(r[0].type, 16u);
    // Records number categories from 1, so policy index 1 appears as 2.
    EXPECT_EQ(r[0].category, 2u);
    // The null argument appears as a dash, and the workstation name gains two leading backslashes.
    EXPECT_EQ(r[0].strings,
              (std::vector<std::string>{"bob", "DOM", "3", "-", "MSV1_0", "\\\\WS1"}));
    // Policy change with auditing mode 0: fourteen "-" and the logon-id strings.
    uint32_t pol[8] = {0, 3, 3, 3, 3, 3, 3, 3};
    AdtPolicyChange(&u.subject, pol);
    r = records();
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1].strings.size(), 17u);
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(r[1].strings[i], "-");
    EXPECT_EQ(r[1].strings[16], "(0x0, 0x4d)");
    // 6538 is written with auditing off.
    policy(0, {0, 0, 0, 0, 0, 0, 0});
    AdtAuditSamEvent(0, &u.subject, 6538, nullptr, nullptr, nullptr, &acct, nullptr, nullptr,
                     nullptr);
    r = records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].type, 1u);
    // Here null arguments add no string at all, unlike in the failed logon above.
    EXPECT_EQ(r[2].strings, (std::vector<std::string>{"bob"}));
}

TEST_F(Audit, PrivilegeFilters) {
    auto usid = sectest::sid(5, {21, 1, 2, 3, 1001});
    sectest::User u(usid, {});
    PRIVILEGE_SET shutdown = {1, 0, {{{19, 0}, 0}}}, notify = {1, 0, {{{23, 0}, 0}}};
    // Privilege 19 is not one that this event reports, whereas 23 is, as the last step shows.
    AdtAuditSpecialPrivileges(&u.subject, &shutdown);
    EXPECT_TRUE(records().empty());
    MBSCHAR_STRING svc = ms("svc");
    // The service alarm filters the other way: a set holding just 23 is skipped, while shutdown is
    // logged.
    SePrivilegedServiceAuditAlarm(&u.subject, &svc, &notify, 1);
    EXPECT_TRUE(records().empty());
    SePrivilegedServiceAuditAlarm(&u.subject, &svc, &shutdown, 1);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 577u);
    EXPECT_EQ(r[0].strings[0], "Kernel");
    EXPECT_EQ(r[0].strings[1], "svc");
    EXPECT_EQ(r[0].strings.back(), "SeShutdownPrivilege");
    SePrivilegedServiceAuditAlarm(&SeSystemSubject, &svc, &shutdown, 1);
    EXPECT_EQ(records().size(), 1u);
    AdtAuditSpecialPrivileges(&u.subject, &notify);
    r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].id, 576u);
}

TEST_F(Audit, ObjectAlarms) {
    auto usid = sectest::sid(5, {21, 1, 2, 3, 1001});
    auto world = sectest::sid(1, {0});
    sectest::User u(usid, {{world, 7}});
    policy(1, {3, 3, 2, 3, 3, 3, 3});
    auto dacl = sectest::acl({{0, 0, 0x1, (PSID)world.data()}});
    // An audit entry (type 2) with the failed-access flag 0x80, covering every right, so the
    // refusal below makes a record.
    auto sacl = sectest::acl({{2, 0x80, 0xFFFFFFFF, (PSID)world.data()}});
    auto owner = sectest::sid(5, {32, 544});
    sectest::AbsSD sd(owner.data(), owner.data(), &dacl, true, &sacl);
    MBSCHAR_STRING sub = ms("Security"), type = ms("File"), name = ms("/x/y");
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    BOOLEAN on_close = 0;
    // A generic right must be mapped before the call. The call itself fails then, instead of
    // reporting a refusal through st.
    EXPECT_EQ(NtAccessCheckAndAuditAlarm(&u.subject, nullptr, &sub, (void *)0x10, &type, &name,
                                         sd.get(), 0x80000000u, &SepFileMapping, &granted, &st,
                                         &on_close),
              0xC00000E6u);
    // Granted: failures only, nothing logged.
    ASSERT_EQ(NtAccessCheckAndAuditAlarm(&u.subject, nullptr, &sub, (void *)0x10, &type, &name,
                                         sd.get(), 0x1, &SepFileMapping, &granted, &st, &on_close),
              0u);
    // The return value says that the check ran; st holds its verdict.
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(granted, 0x1u);
    EXPECT_TRUE(records().empty());
    // Refused: audit 560, type 16, the desired access in parameter 11.
    ASSERT_EQ(NtAccessCheckAndAuditAlarm(&u.subject, nullptr, &sub, (void *)0x10, &type, &name,
                                         sd.get(), 0x2, &SepFileMapping, &granted, &st, &on_close),
              0u);
    EXPECT_EQ(st, 0xC0000022u);
    EXPECT_TRUE(on_close);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 560u);
    EXPECT_EQ(r[0].type, 16u);
    // Strings: 2 sub, 3 type, 4 name, 5 handle, 6-7 op id, 8 identity, 9 (3), 10 (3), 11 mask.
    ASSERT_EQ(r[0].strings.size(), 15u);
    EXPECT_EQ(r[0].strings[0], "Security");
    EXPECT_EQ(r[0].strings[1], "File");
    EXPECT_EQ(r[0].strings[2], "/x/y");
    // The handle 0x10 prints in decimal.
    EXPECT_EQ(r[0].strings[3], "16");
    // The desired 0x2 is bit 1, so File's base gives 4416 + 1. The two three-string parameters
    // before it push parameter 11 from index 9 to 13.
    EXPECT_EQ(r[0].strings[13], "%%4417\r\n\t\t");
    EXPECT_EQ(r[0].strings[14], "-");
    NtCloseObjectAuditAlarm(&u.subject, &sub, (void *)0x10, 0);
    EXPECT_EQ(records().size(), 1u);
    // The owner asking for READ_CONTROL gets it without the DACL.
    sectest::User o(owner, {});
    // A DACL that is present but empty grants nothing, so the access can only come from ownership.
    auto empty = sectest::acl({});
    sectest::AbsSD osd(owner.data(), owner.data(), &empty);
    ASSERT_EQ(NtAccessCheckAndAuditAlarm(&o.subject, nullptr, &sub, nullptr, &type, &name,
                                         osd.get(), 0x20000, &SepFileMapping, &granted, &st,
                                         &on_close),
              0u);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(granted, 0x20000u);
}

} // namespace
