// The client stubs and their bind routines without a server: what a stub raises before any
// traffic, and what the bind routines make of a server name or a test binding.
#include <gtest/gtest.h>

#include "netstub/logonstub.h"
#include "netstub/lsastub.h"
#include "netstub/netstub.h"
#include "netstub/samstub.h"
#include "rpc/exception.h"

namespace {

struct TestBinding {
    TestBinding(const char *i, const char *b) : name(i) { netstub_test_binding(i, b); }
    ~TestBinding() { netstub_test_binding(name, nullptr); }
    const char *name;
};

TEST(ClientStubs, NullBindingHandleRaisesSixWithoutTraffic) {
    // No binding can be made here, so a stub that tried to reach a server would raise another
    // status: 6 comes from the handle test alone.
    TestBinding lsa("lsarpc", "ncacn_ip_tcp:127.0.0.1[1]");
    LSAPR_HANDLE h = nullptr;
    EXPECT_EQ(CLsarClose(&h), 6u);
    EXPECT_EQ(CLsarDelete(nullptr), 6u);
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    EXPECT_EQ(CLsarQueryInformationPolicy(nullptr, 3, &info), 6u);
    EXPECT_EQ(info, nullptr);
    SAMPR_HANDLE s = nullptr;
    EXPECT_EQ(CSamrCloseHandle(&s), 6u);
    EXPECT_EQ(CSamrDeleteUser(&s), 6u);
    EXPECT_EQ(I_RpcMapWin32Status(CLsarClose(&h)), 0xC0030005u);
}

TEST(ClientStubs, UnreachableServerRaisesTheTransportStatus) {
    // Port 1 on loopback has no listener: the connection is refused.
    TestBinding lsa("lsarpc", "ncacn_ip_tcp:127.0.0.1[1]");
    TestBinding sam("samr", "ncacn_ip_tcp:127.0.0.1[1]");
    LSAPR_HANDLE policy = nullptr;
    lsarpc::LSAPR_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    char server[] = "\\\\nowhere";
    uint32_t st = CLsarOpenPolicy2(server, &oa, 0x800, &policy);
    EXPECT_EQ(st, 1722u);
    EXPECT_EQ(I_RpcMapWin32Status(st), 0xC0020017u);
    EXPECT_EQ(policy, nullptr);
    SAMPR_HANDLE h = nullptr;
    uint16_t wide[] = {'\\', '\\', 'n', 'o', 'w', 'h', 'e', 'r', 'e', 0};
    EXPECT_EQ(CSamrConnect(wide, &h, 0x20), 1722u);
    EXPECT_EQ(h, nullptr);

    TestBinding logon("netlogon", "ncacn_ip_tcp:127.0.0.1[1]");
    NETLOGON_CREDENTIAL client{}, reply{};
    EXPECT_EQ(CNetrServerReqChallenge(server, server, &client, &reply), 1722u);

    // The raise reaches an outer guarded block.
    RPC_STATUS raised = rpc_guarded([&] { CLsarOpenPolicy2(server, &oa, 0x800, &policy); });
    EXPECT_EQ(raised, 1722u);
}

TEST(ClientStubs, BindRoutines) {
    // A string that is no binding leaves the stub without one: 1702.
    {
        TestBinding lsa("lsarpc", "nonsense");
        EXPECT_EQ(PLSAPR_SERVER_NAME_bind("\\\\srv"), nullptr);
        LSAPR_HANDLE policy = nullptr;
        lsarpc::LSAPR_OBJECT_ATTRIBUTES oa{};
        EXPECT_EQ(CLsarOpenPolicy2(nullptr, &oa, 0x800, &policy), 1702u);
    }
    // A server name without its backslashes is no network address.
    EXPECT_EQ(PLSAPR_SERVER_NAME_bind("srv"), nullptr);
    // Server names become named-pipe bindings; no name is this machine.
    for (const char *name : {"\\\\srv", "", static_cast<const char *>(nullptr)}) {
        RPC_BINDING_HANDLE b = PLSAPR_SERVER_NAME_bind(name);
        ASSERT_NE(b, nullptr) << (name ? name : "null");
        char *text = nullptr;
        ASSERT_EQ(RpcBindingToStringBinding(b, &text), RPC_S_OK);
        EXPECT_NE(strstr(text, "ncacn_np:"), nullptr) << text;
        EXPECT_NE(strstr(text, "lsarpc"), nullptr) << text;
        if (name && *name) {
            EXPECT_NE(strstr(text, "srv"), nullptr) << text;
        }
        RpcStringFree(&text);
        PLSAPR_SERVER_NAME_unbind(name, b);
    }
    RPC_BINDING_HANDLE b = PSAMPR_SERVER_NAME_bind("\\\\srv");
    ASSERT_NE(b, nullptr);
    char *text = nullptr;
    ASSERT_EQ(RpcBindingToStringBinding(b, &text), RPC_S_OK);
    EXPECT_NE(strstr(text, "samr"), nullptr) << text;
    RpcStringFree(&text);
    PSAMPR_SERVER_NAME_unbind("\\\\srv", b);
    b = LOGONSRV_HANDLE_bind("\\\\srv");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(RpcBindingToStringBinding(b, &text), RPC_S_OK);
    EXPECT_NE(strstr(text, "netlogon"), nullptr) << text;
    RpcStringFree(&text);
    LOGONSRV_HANDLE_unbind("\\\\srv", b);

    EXPECT_EQ(netstub_test_binding("nosuch", "ncacn_ip_tcp:127.0.0.1[1]"), 87u);
    EXPECT_EQ(netstub_test_binding(nullptr, nullptr), 87u);
}

TEST(ClientStubs, OperationsBindAsTheTableSays) {
    // Operation 5 binds through IgnoreThisHandle: none set, none to use.
    MBSCHAR_STRING s{2, 2, const_cast<char *>("a\0")};
    EXPECT_EQ(CLsarChangePassword(&s, &s, &s, &s, &s), 1702u);
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &IgnoreThisHandle),
              RPC_S_OK);
    EXPECT_EQ(CLsarChangePassword(&s, &s, &s, &s, &s), 1722u);
    RpcBindingFree(&IgnoreThisHandle);

    // lsarpc 6 and samr 0 carry one wide character of the name; the bind gets all of it.
    TestBinding lsa("lsarpc", "ncacn_ip_tcp:127.0.0.1[1]");
    TestBinding sam("samr", "ncacn_ip_tcp:127.0.0.1[1]");
    uint16_t wide[] = {'\\', '\\', 's', 'r', 'v', '1', 0};
    LSAPR_HANDLE policy = nullptr;
    lsarpc::LSAPR_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    EXPECT_EQ(CLsarOpenPolicy(wide, &oa, 0x800, &policy), 1722u);
    EXPECT_STREQ(netstub_test_last_server(), "\\\\srv1");
    wide[5] = '2';
    SAMPR_HANDLE h = nullptr;
    EXPECT_EQ(CSamrConnect(wide, &h, 0x20), 1722u);
    EXPECT_STREQ(netstub_test_last_server(), "\\\\srv2");
    EXPECT_EQ(CSamrConnect(nullptr, &h, 0x20), 1722u);
    EXPECT_STREQ(netstub_test_last_server(), "(null)");
    char narrow[] = "\\\\srv3";
    EXPECT_EQ(CLsarOpenPolicy2(narrow, &oa, 0x800, &policy), 1722u);
    EXPECT_STREQ(netstub_test_last_server(), "\\\\srv3");
}

} // namespace
