// The policy object: open by caller and right, the information classes by access, query-only
// classes, bad input, the live audit control, the role and primary-domain globals that follow a
// set, and the change-log deltas of policy changes.
#include <string.h>

#include "core/scnts.h"
#include "core/shmem.h"
#include "lsa_fixture.h"
#include "secstore/audit.h"

using namespace lsatest;
using ledger::text_of;

namespace {

TEST_F(Lsa, OpenByCallerAndRight) {
    struct Row {
        int who; // 0 system, 1 admin, 2 tuser
        uint32_t access;
        NTSTATUS want;
    } rows[] = {
        {0, 0xF0FFF, 0},
        {1, 0xF0FFF, 0},
        {1, SAM_MAXIMUM_ALLOWED, 0},
        {2, 0x800, 0},
        {2, 0x801, 0},
        {2, POLICY_TRUST_ADMIN, 0xC0000022},
        {2, 0xF0FFF, 0xC0000022},
        {2, POLICY_GET_PRIVATE_INFORMATION, 0xC0000022},
    };
    for (const Row &r : rows) {
        Caller *c = r.who == 0 ? nullptr : r.who == 1 ? admin() : tuser();
        LSAPR_HANDLE h = nullptr;
        EXPECT_EQ(open_as(c, r.access, &h), r.want) << r.who << " " << std::hex << r.access;
        EXPECT_EQ(h != nullptr, r.want == 0);
        VorSamrCloseHandle(&h);
    }
}

TEST_F(Lsa, ClassesByAccess) {
    struct Row {
        uint32_t cls;
        bool set;
        uint32_t granted;
        NTSTATUS want;
    } rows[] = {
        {1, false, POLICY_VIEW_AUDIT_INFORMATION, 0},
        {1, false, POLICY_VIEW_LOCAL_INFORMATION, 0xC0000022},
        {1, true, POLICY_AUDIT_LOG_ADMIN, 0},
        {1, true, POLICY_SET_AUDIT_REQUIREMENTS, 0xC0000022},
        {2, false, POLICY_VIEW_AUDIT_INFORMATION, 0},
        {2, true, POLICY_SET_AUDIT_REQUIREMENTS, 0},
        {2, true, POLICY_AUDIT_LOG_ADMIN, 0xC0000022},
        {3, false, POLICY_LOOKUP_NAMES, 0xC0000022},
        {3, false, POLICY_VIEW_LOCAL_INFORMATION, 0},
        {3, true, POLICY_TRUST_ADMIN, 0},
        {4, false, POLICY_GET_PRIVATE_INFORMATION, 0},
        {4, true, 0xF0FFF, 0xC0000003},
        {5, false, POLICY_VIEW_LOCAL_INFORMATION, 0},
        {6, false, POLICY_VIEW_LOCAL_INFORMATION, 0},
        {6, true, POLICY_SERVER_ADMIN, 0},
        {6, true, POLICY_TRUST_ADMIN, 0xC0000022},
        {7, true, POLICY_SERVER_ADMIN, 0},
        {8, false, POLICY_VIEW_LOCAL_INFORMATION, 0},
        {8, true, POLICY_SET_DEFAULT_QUOTA_LIMITS, 0},
        {9, false, POLICY_VIEW_LOCAL_INFORMATION, 0},
        {9, true, 0xF0FFF, 0xC0000003},
        {10, true, POLICY_AUDIT_LOG_ADMIN, 0},
        {11, false, POLICY_VIEW_AUDIT_INFORMATION, 0},
        {11, true, 0xF0FFF, 0xC0000003},
        {12, false, 0xF0FFF, 0xC0000003},
        {0, true, 0xF0FFF, 0xC0000003},
    };
    for (const Row &r : rows) {
        LSAPR_HANDLE h = nullptr;
        ASSERT_EQ(open_as(admin(), r.granted, &h), 0u);
        // A set writes back what a query of the same class gave.
        VOR_LSAPR_POLICY_INFORMATION *cur = nullptr;
        if (r.cls >= 1 && r.cls <= 11) {
            ASSERT_EQ(VorSamrQueryInformationPolicy(policy, r.cls, &cur), 0u) << r.cls;
        }
        NTSTATUS s =
            r.set
                ? samtest::as(admin(), [&]() { return VorSamrSetInformationPolicy(h, r.cls, cur); })
                : samtest::as(admin(), [&]() {
                      VOR_LSAPR_POLICY_INFORMATION *b = nullptr;
                      NTSTATUS st = VorSamrQueryInformationPolicy(h, r.cls, &b);
                      EXPECT_EQ(b != nullptr, st == 0);
                      LsaIFree_VOR_LSAPR_POLICY_INFORMATION(r.cls, b);
                      return st;
                  });
        EXPECT_EQ(s, r.want) << r.cls << (r.set ? " set " : " query ") << std::hex << r.granted;
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(r.cls, cur);
        VorSamrCloseHandle(&h);
    }
    samtest::expect_clean_db();
}

TEST_F(Lsa, DefaultRecordAndQueries) {
    VOR_LSAPR_POLICY_INFORMATION *b = nullptr;
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 1, &b), 0u);
    EXPECT_EQ(b->PolicyAuditLogInfo.MaximumLogSize, 20480u);
    EXPECT_EQ(b->PolicyAuditLogInfo.NextAuditRecordId, 1u);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(1, b);
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 2, &b), 0u);
    EXPECT_EQ(b->PolicyAuditEventsInfo.MaximumAuditEventCount, 7u);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(2, b);
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 5, &b), 0u);
    EXPECT_EQ(text_of(b->PolicyAccountDomainInfo.DomainName), "TESTDOM");
    EXPECT_TRUE(RtlEqualSid(b->PolicyAccountDomainInfo.DomainSid, SeAccountDomainSid));
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(5, b);
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 6, &b), 0u);
    EXPECT_EQ(b->PolicyServerRoleInfo.LsaServerRole, 3u);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(6, b);
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 9, &b), 0u);
    int64_t id = b->PolicyModificationInfo.ModifiedId.QuadPart;
    EXPECT_GT(b->PolicyModificationInfo.DatabaseCreationTime.LowPart, 0u);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(9, b);
    // Each change moves the modified id on and logs it under that serial.
    VOR_LSAPR_POLICY_INFORMATION q{};
    q.PolicyAuditFullSetInfo.ShutDownOnFull = 1;
    ASSERT_EQ(VorSamrSetInformationPolicy(policy, 10, &q), 0u);
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 9, &b), 0u);
    EXPECT_EQ(b->PolicyModificationInfo.ModifiedId.QuadPart, id + 1);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(9, b);
    auto log = samtest::read_chglog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().db, 2u);
    EXPECT_EQ(log.back().type, (uint32_t)ledger::DELTA_POLICY);
    EXPECT_EQ(log.back().serial, (uint64_t)(id + 1));
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 11, &b), 0u);
    EXPECT_EQ(b->PolicyAuditFullQueryInfo.ShutDownOnFull, 1u);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(11, b);
}

TEST_F(Lsa, BadSetsChangeNothing) {
    VOR_LSAPR_POLICY_INFORMATION *before = nullptr, *after = nullptr;
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 9, &before), 0u);
    Bytes other = samtest::sid({21, 1, 2, 3});
    std::string sixteen(16, 'X'), nul("AB\0CD", 5);
    uint32_t eight[8] = {};
    uint32_t bad_option[7] = {8};
    struct Row {
        uint32_t cls;
        std::function<void(VOR_LSAPR_POLICY_INFORMATION &)> fill;
    } rows[] = {
        {5,
         [&](auto &b) {
             b.PolicyAccountDomainInfo.DomainName = str("OTHER");
             b.PolicyAccountDomainInfo.DomainSid = other.data();
         }},
        {5, [&](auto &b) { b.PolicyAccountDomainInfo.DomainName = str("OTHER"); }},
        {5,
         [&](auto &b) {
             b.PolicyAccountDomainInfo.DomainName = str(sixteen);
             b.PolicyAccountDomainInfo.DomainSid = SeAccountDomainSid;
         }},
        {6, [&](auto &b) { b.PolicyServerRoleInfo.LsaServerRole = 1; }},
        {6, [&](auto &b) { b.PolicyServerRoleInfo.LsaServerRole = 4; }},
        {2,
         [&](auto &b) {
             b.PolicyAuditEventsInfo.MaximumAuditEventCount = 8;
             b.PolicyAuditEventsInfo.EventAuditingOptions = eight;
         }},
        {2, [&](auto &b) { b.PolicyAuditEventsInfo.MaximumAuditEventCount = 3; }},
        {2,
         [&](auto &b) {
             b.PolicyAuditEventsInfo.MaximumAuditEventCount = 7;
             b.PolicyAuditEventsInfo.EventAuditingOptions = bad_option;
         }},
        {3,
         [&](auto &b) {
             b.PolicyPrimaryDomainInfo.Name = MBSCHAR_STRING{5, 6, (char *)nul.data()};
         }},
        {7,
         [&](auto &b) {
             b.PolicyReplicaSourceInfo.ReplicaSource = MBSCHAR_STRING{5, 6, (char *)nul.data()};
         }},
    };
    for (auto &r : rows) {
        VOR_LSAPR_POLICY_INFORMATION b{};
        r.fill(b);
        EXPECT_EQ(VorSamrSetInformationPolicy(policy, r.cls, &b), 0xC000000Du) << r.cls;
    }
    EXPECT_EQ(VorSamrSetInformationPolicy(policy, 6, nullptr), 0xC000000Du);
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 9, &after), 0u);
    EXPECT_EQ(after->PolicyModificationInfo.ModifiedId.QuadPart,
              before->PolicyModificationInfo.ModifiedId.QuadPart);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(9, before);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(9, after);
    EXPECT_EQ(text_of(SeAccountDomainName), "TESTDOM");
}

TEST_F(Lsa, SetsReachTheirFollowers) {
    // Role: the LSA's 2 is netlogon's backup (2), 3 its primary (1).
    VOR_LSAPR_POLICY_INFORMATION b{};
    b.PolicyServerRoleInfo.LsaServerRole = 2;
    ASSERT_EQ(VorSamrSetInformationPolicy(policy, 6, &b), 0u);
    uint32_t role = 0;
    ASSERT_EQ(GetNetlogonRole(&role), 0u);
    EXPECT_EQ(role, 2u);
    b.PolicyServerRoleInfo.LsaServerRole = 3;
    ASSERT_EQ(VorSamrSetInformationPolicy(policy, 6, &b), 0u);
    ASSERT_EQ(GetNetlogonRole(&role), 0u);
    EXPECT_EQ(role, 1u);
    // Primary domain: this process's globals follow.
    Bytes dom = samtest::sid({21, 7, 8, 9});
    b = {};
    b.PolicyPrimaryDomainInfo.Name = str("NEWDOM");
    b.PolicyPrimaryDomainInfo.Sid = dom.data();
    ASSERT_EQ(VorSamrSetInformationPolicy(policy, 3, &b), 0u);
    EXPECT_EQ(text_of(PolicynameDomainName), "NEWDOM");
    ASSERT_NE(PolicynameDomainSid, nullptr);
    EXPECT_TRUE(RtlEqualSid(PolicynameDomainSid, dom.data()));
    VOR_LSAPR_POLICY_INFORMATION *q = nullptr;
    ASSERT_EQ(VorSamrQueryInformationPolicy(SePolicyHandle, 3, &q), 0u);
    EXPECT_EQ(text_of(q->PolicyPrimaryDomainInfo.Name), "NEWDOM");
    EXPECT_TRUE(RtlEqualSid(q->PolicyPrimaryDomainInfo.Sid, dom.data()));
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(3, q);
    // Account domain: the name may change, the SID may not.
    b = {};
    b.PolicyAccountDomainInfo.DomainName = str("RENAMED");
    b.PolicyAccountDomainInfo.DomainSid = SeAccountDomainSid;
    ASSERT_EQ(VorSamrSetInformationPolicy(policy, 5, &b), 0u);
    EXPECT_EQ(text_of(SeAccountDomainName), "RENAMED");
    samtest::expect_clean_db();
}

TEST_F(Lsa, AuditEventsReachTheLiveControl) {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    AdtInitialize(Scnts, 0);
    AdtInitializeControl(Scnts + SC_AUDITPOLICY);
    uint32_t logon = 2; // a category index
    EXPECT_TRUE(AdtAuditingEvent(logon));
    uint32_t opts[7] = {0, 0, POLICY_AUDIT_EVENT_NONE, 0, 0, 0, 0};
    VOR_LSAPR_POLICY_INFORMATION b{};
    b.PolicyAuditEventsInfo.AuditingMode = 1;
    b.PolicyAuditEventsInfo.EventAuditingOptions = opts;
    b.PolicyAuditEventsInfo.MaximumAuditEventCount = 7;
    EXPECT_EQ(VorSamrSetInformationPolicy(policy, 2, &b), 0u);
    EXPECT_FALSE(AdtAuditingEvent(logon));
    EXPECT_TRUE(AdtAuditingEnabled());
    // The query reads the live words.
    VOR_LSAPR_POLICY_INFORMATION *q = nullptr;
    ASSERT_EQ(VorSamrQueryInformationPolicy(policy, 2, &q), 0u);
    EXPECT_EQ(q->PolicyAuditEventsInfo.EventAuditingOptions[logon], 0u);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(2, q);
    opts[logon] = POLICY_AUDIT_EVENT_NONE | POLICY_AUDIT_EVENT_FAILURE;
    EXPECT_EQ(VorSamrSetInformationPolicy(policy, 2, &b), 0u);
    EXPECT_TRUE(AdtAuditingEvent(logon));
    Shmem_detach();
    Shmem_destroy();
}

TEST_F(Lsa, PolicyHandleKindsAndSecurity) {
    // A policy handle is no SAM handle and the other way round.
    VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
    EXPECT_EQ(VorSamrQueryInformationDomain(policy, 2, &d), 0xC0000008u);
    VOR_LSAPR_POLICY_INFORMATION *q = nullptr;
    EXPECT_EQ(VorSamrQueryInformationPolicy(account, 3, &q), 0xC0000008u);
    // Its descriptor is read through the shared security-object call.
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = nullptr;
    ASSERT_EQ(VorSamrQuerySecurityObject(policy, 4, &sd), 0u);
    ASSERT_NE(sd, nullptr);
    EXPECT_TRUE(RtlValidSecurityDescriptor(sd->SecurityDescriptor));
    lmfree(sd->SecurityDescriptor);
    lmfree(sd);
    LSAPR_HANDLE h = policy;
    VorSamLsaPR_HANDLE_rundown(h);
    EXPECT_EQ(VorSamrQueryInformationPolicy(h, 3, &q), 0xC0000008u);
    policy = nullptr;
}

} // namespace
