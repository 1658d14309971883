// Logon control and the small netlogon services: the query levels on a primary and a backup
// (replication flags from the shared control block), the replication triggers on the local
// netlogon mailslot and who may send them, the controller-name answer, the trusted user open,
// the version of logon frames and the announcement date.
#include <string.h>

#include <string>
#include <vector>

#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/lsa.h"
#include "nl_fixture.h"

namespace {

class NlControl : public nltest::Netlogon {
protected:
    void set_role(uint16_t lsa_role) {
        LSAPR_HANDLE policy = nullptr;
        ASSERT_EQ(VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy), 0u);
        VOR_LSAPR_POLICY_INFORMATION b{};
        b.PolicyServerRoleInfo.LsaServerRole = lsa_role;
        ASSERT_EQ(VorSamrSetInformationPolicy(policy, PolicyLsaServerRoleInformation, &b), 0u);
        VorSamrCloseHandle(&policy);
    }
    uint32_t flags_now() {
        NETLOGON_CONTROL_QUERY_INFORMATION q{};
        EXPECT_EQ(VorNetrLogonControl2(1, 1, nullptr, &q), 0u);
        uint32_t f = q.NetlogonInfo1 ? q.NetlogonInfo1->netlog1_flags : 0xFFFFFFFF;
        NlFreeControlQuery(1, &q);
        return f;
    }
};

TEST_F(NlControl, QueryLevels) {
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    uint8_t *repl = Scnts + SC_REPLCONTROL;
    repl[1] = 1;  // SAM wants an update
    repl[32] = 1; // LSA wants a full sync
    Scnts[SC_SSIFLAGS] = 0x10;
    SampPut32(Clientsession, 8, 0xC000005E);
    // A primary reports nothing of this.
    EXPECT_EQ(flags_now(), 0u);
    set_role(PolicyServerRoleBackup);
    NETLOGON_CONTROL_QUERY_INFORMATION q{};
    ASSERT_EQ(VorNetrLogonControl(1, 1, &q), 0u);
    EXPECT_EQ(q.NetlogonInfo1->netlog1_flags, 0x7u);
    EXPECT_EQ(q.NetlogonInfo1->netlog1_pdc_connection_status, 0xC000005Eu);
    NlFreeControlQuery(1, &q);
    repl[1] = repl[32] = 0;
    Scnts[SC_SSIFLAGS] = 0;
    EXPECT_EQ(flags_now(), 0u);
    ASSERT_EQ(VorNetrLogonControl2(1, 2, nullptr, &q), 0u);
    EXPECT_STREQ(q.NetlogonInfo2->netlog2_trusted_dc_name, "\\\\TESTPDC");
    NlFreeControlQuery(2, &q);
    ASSERT_EQ(VorNetrLogonControl2(1, 3, nullptr, &q), 0u);
    EXPECT_EQ(q.NetlogonInfo3->netlog3_logon_attempts, 0u);
    NlFreeControlQuery(3, &q);
    ASSERT_EQ(VorNetrLogonControl2(1, 4, nullptr, &q), 0u);
    EXPECT_STREQ(q.NetlogonInfo4->netlog4_trusted_domain_name, "TESTDOM");
    NlFreeControlQuery(4, &q);
    for (uint32_t bad : {0u, 5u}) {
        EXPECT_EQ(VorNetrLogonControl2(1, bad, nullptr, &q), 124u);
        EXPECT_EQ(q.NetlogonInfo1, nullptr);
    }
    Shmem_detach();
    Shmem_destroy();
}

TEST_F(NlControl, TriggersReachTheNetlogonMailslot) {
    int ms = -1;
    ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\NET\\NETLOGON", 512, 0, &ms), 0);
    auto read_op = [&]() {
        char buf[16];
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot(ms, buf, &n, &next, &prio, 0) != 0 || n != 2)
            return -1;
        return (int)((uint8_t)buf[0] | ((uint8_t)buf[1] << 8));
    };
    NETLOGON_CONTROL_QUERY_INFORMATION q{};
    struct Row {
        uint16_t role;
        uint32_t function;
        uint32_t want;
        int op;
    } rows[] = {
        {PolicyServerRolePrimary, 4, 0, 107}, {PolicyServerRolePrimary, 2, 50, -1},
        {PolicyServerRolePrimary, 3, 50, -1}, {PolicyServerRoleBackup, 2, 0, 107},
        {PolicyServerRoleBackup, 3, 0, 106},  {PolicyServerRoleBackup, 4, 50, -1},
        {PolicyServerRoleBackup, 9, 50, -1},  {PolicyServerRoleBackup, 65534, 50, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.role) + "/" + std::to_string(r.function));
        set_role(r.role);
        EXPECT_EQ(VorNetrLogonControl2(r.function, 1, nullptr, &q), r.want);
        NlFreeControlQuery(1, &q);
        EXPECT_EQ(read_op(), r.op);
    }
    // Only Administrators and the system may trigger.
    samtest::Caller user(samtest::account_sid(1000),
                         {samtest::sid_of(SeWorldSid), samtest::sid_of(SeAliasUsersSid)});
    samtest::Caller admin(samtest::account_sid(500),
                          {samtest::sid_of(SeWorldSid), samtest::sid_of(SeAliasAdminsSid)});
    EXPECT_EQ(samtest::as(&user, [&]() { return VorNetrLogonControl2(2, 1, nullptr, &q); }), 5u);
    EXPECT_EQ(read_op(), -1);
    EXPECT_EQ(samtest::as(&admin, [&]() { return VorNetrLogonControl2(2, 1, nullptr, &q); }), 0u);
    NlFreeControlQuery(1, &q);
    EXPECT_EQ(read_op(), 107);
    // Queries need no right.
    EXPECT_EQ(samtest::as(&user, [&]() { return VorNetrLogonControl2(1, 1, nullptr, &q); }), 0u);
    NlFreeControlQuery(1, &q);
    DosDeleteMailslot(ms);
}

TEST_F(NlControl, AnyDcName) {
    struct Row {
        const char *domain;
        uint32_t want;
    } rows[] = {{nullptr, 0}, {"", 0}, {"TESTDOM", 0}, {"testdom", 0}, {"OTHER", 1355}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.domain ? r.domain : "(null)");
        char *name = nullptr;
        EXPECT_EQ(VorNetrGetAnyDCName(r.domain, &name), r.want);
        if (r.want == 0)
            EXPECT_STREQ(name, "\\\\TESTPDC");
        else
            EXPECT_EQ(name, nullptr);
        lmfree(name);
    }
}

TEST_F(NlControl, NamedUserOpen) {
    uint32_t rid = add_user("tuser");
    add_group("grp");
    SAMPR_HANDLE h = nullptr;
    ASSERT_EQ(NlSamOpenNamedUser("tuser", &h, 0), 0u);
    VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
    ASSERT_EQ(VorSamrQueryInformationUser(h, 16, &b), 0u);
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 16);
    VorSamrCloseHandle(&h);
    EXPECT_EQ(NlSamOpenNamedUser("TUSER", nullptr, 0), 0u);
    for (const char *bad : {"nosuch", "grp", "", "Administrators"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(NlSamOpenNamedUser(bad, &h, 0), 0xC0000064u);
        EXPECT_EQ(h, nullptr);
    }
    (void)rid;
}

TEST(NlFrames, MessageVersion) {
    struct Row {
        std::vector<uint8_t> frame;
        uint32_t version, length;
    } rows[] = {
        {{7, 0, 'A', 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 4},
        {{7, 0, 'A', 0, 0xFF, 0xFF}, 1, 4},
        {{7, 0, 'A', 0}, 0, 4},
        {{0xFF, 0xFF}, 1, 0},
        {{0xFF}, 0, 1},
        {{}, 0, 0},
    };
    for (const Row &r : rows) {
        uint32_t len = (uint32_t)r.frame.size();
        EXPECT_EQ(NetpLogonGetMessageVersion(r.frame.data(), &len), r.version);
        EXPECT_EQ(len, r.length);
    }
    EXPECT_EQ(timeconvert(1000000, 0, 0), (uint32_t)convert_time(1, 1000000));
}

} // namespace
