// The audit policy calls against a fake lsarpc server on the loopback: only level 1, and a get
// and set of policy class 2 that round-trip, each on a policy opened with its own access.
#include <gtest/gtest.h>

#include <vector>

#include "core/alloc.h"
#include "netloop.h"
#include "netstub/audit.h"
#include "netstub/netapibuf.h"
#include "netstub/netstub.h"
#include "rpcifs/lsarpc.h"

namespace {

int Policy;
uint32_t OpenAccess;
int Open; // handles not yet closed
uint8_t Mode;
std::vector<uint32_t> Options = {0, 1, 3, 0, 2, 0, 0, 0, 0};

uint32_t m_open_policy2(char *, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t access,
                        LSAPR_HANDLE *h) {
    OpenAccess = access;
    Open++;
    *h = &Policy;
    return 0;
}
uint32_t m_close(LSAPR_HANDLE *h) {
    Open--;
    *h = nullptr;
    return 0;
}
uint32_t m_query(LSAPR_HANDLE, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION **info) {
    if (cls != PolicyAuditEventsInformation)
        return 0xC0000003;
    *info = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
        lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
    auto &e = (*info)->PolicyAuditEventsInfo;
    e.AuditingMode = Mode;
    e.MaximumAuditEventCount = (uint32_t)Options.size();
    e.EventAuditingOptions = static_cast<uint32_t *>(lmcalloc(Options.size(), 4));
    memcpy(e.EventAuditingOptions, Options.data(), 4 * Options.size());
    return 0;
}
uint32_t m_set(LSAPR_HANDLE, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION *info) {
    if (cls != PolicyAuditEventsInformation)
        return 0xC0000003;
    auto &e = info->PolicyAuditEventsInfo;
    Mode = e.AuditingMode;
    Options.assign(e.EventAuditingOptions, e.EventAuditingOptions + e.MaximumAuditEventCount);
    return 0;
}

ndrstub::Server &server() {
    using ndrstub::manager;
    static ndrstub::Server s(lsarpc::stubs(), lsarpc::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(lsarpc::OperationCount);
        m[lsarpc::LsarClose_op] = manager<m_close>;
        m[lsarpc::LsarOpenPolicy2_op] = manager<m_open_policy2>;
        m[lsarpc::LsarQueryInformationPolicy_op] = manager<m_query>;
        m[lsarpc::LsarSetInformationPolicy_op] = manager<m_set>;
        return m;
    }());
    return s;
}

struct AuditPolicy : ::testing::Test {
    void SetUp() override { netstub_test_binding("lsarpc", "ncacn_ip_tcp:127.0.0.1[1]"); }
    void TearDown() override { netstub_test_binding("lsarpc", nullptr); }
};

TEST_F(AuditPolicy, OnlyLevelOne) {
    netloop::Use use(server());
    netloop::in_task([] {
        void *buf = &Policy;
        EXPECT_EQ(NetAuditPolicyGetInfo("\\\\TESTSRV", 0, &buf), 124u);
        EXPECT_EQ(buf, nullptr);
        LSAPR_POLICY_AUDIT_EVENTS_INFO info{};
        EXPECT_EQ(NetAuditPolicySetInfo("\\\\TESTSRV", 2, &info), 124u);
        EXPECT_EQ(netloop::total_calls(), 0);
    });
}

TEST_F(AuditPolicy, GetAndSetRoundTrip) {
    netloop::Use use(server());
    netloop::in_task([] {
        void *buf = nullptr;
        ASSERT_EQ(NetAuditPolicyGetInfo("\\\\TESTSRV", 1, &buf), 0u);
        EXPECT_EQ(OpenAccess, 0x3u);
        auto *info = static_cast<LSAPR_POLICY_AUDIT_EVENTS_INFO *>(buf);
        ASSERT_EQ(info->MaximumAuditEventCount, 9u);
        EXPECT_EQ(info->EventAuditingOptions[2], 3u);

        info->AuditingMode = 1;
        info->EventAuditingOptions[0] = 3;
        ASSERT_EQ(NetAuditPolicySetInfo("\\\\TESTSRV", 1, info), 0u);
        EXPECT_EQ(OpenAccess, 0x100u);
        EXPECT_EQ(NetApiBufferFree(buf), 0u); // one block

        ASSERT_EQ(NetAuditPolicyGetInfo("\\\\TESTSRV", 1, &buf), 0u);
        info = static_cast<LSAPR_POLICY_AUDIT_EVENTS_INFO *>(buf);
        EXPECT_EQ(info->AuditingMode, 1);
        EXPECT_EQ(info->EventAuditingOptions[0], 3u);
        EXPECT_EQ(NetApiBufferFree(buf), 0u);
        EXPECT_EQ(Open, 0); // every policy handle closed
    });
}

} // namespace
