// The client stubs and their bind routines without a server: what a stub raises before any
// traffic, and what the bind routines make of a server name or a test binding.
#include <gtest/gtest.h>

#include <string>

#include "netstub/browstub.h"
#include "netstub/elfstub.h"
#include "netstub/logonstub.h"
#include "netstub/lsastub.h"
#include "netstub/netstub.h"
#include "netstub/regstub.h"
#include "netstub/samstub.h"
#include "netstub/scstub.h"
#include "netstub/srvsstub.h"
#include "netstub/wksstub.h"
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

// The string binding a bind routine made, freed with it.
std::string text_of(RPC_BINDING_HANDLE b) {
    char *text = nullptr;
    if (!b || RpcBindingToStringBinding(b, &text) != RPC_S_OK)
        return "";
    std::string s = text;
    RpcStringFree(&text);
    return s;
}

const uint16_t kWideServer[] = {'\\', '\\', 's', 'r', 'v', 0};

TEST(ServiceClientStubs, NullBindingHandleRaisesSixWithoutTraffic) {
    const char *ifs[] = {"srvsvc", "eventlog", "winreg", "svcctl"};
    for (const char *i : ifs)
        netstub_test_binding(i, "ncacn_ip_tcp:127.0.0.1[1]");
    void *h = nullptr;
    EXPECT_EQ(CNetrShareDelCommit(&h), 6u);
    EXPECT_EQ(CElfrCloseEL(&h), 6u);
    uint32_t n = 0;
    EXPECT_EQ(CElfrNumberOfRecords(nullptr, &n), 6u);
    EXPECT_EQ(CBaseRegCloseKey(&h), 6u);
    EXPECT_EQ(CBaseRegFlushKey(nullptr), 6u);
    EXPECT_EQ(CRCloseServiceHandle(&h), 6u);
    svcctl::SERVICE_STATUS st{};
    EXPECT_EQ(CRQueryServiceStatus(nullptr, &st), 6u);
    for (const char *i : ifs)
        netstub_test_binding(i, nullptr);
}

TEST(ServiceClientStubs, ByNameOperationsRaiseTheTransportStatus) {
    // Every by-name routine, both variants where there are two, reaches the refused port.
    const char *ifs[] = {"srvsvc", "eventlog", "winreg", "svcctl", "wkssvc", "browser"};
    for (const char *i : ifs)
        netstub_test_binding(i, "ncacn_ip_tcp:127.0.0.1[1]");
    char server[] = "\\\\nowhere";
    uint16_t wide[] = {'\\', '\\', 'n', 'o', 0};
    void *h = nullptr;
    uint32_t total = 0, type = 0;
    srvsvc::SHARE_INFO_1_CONTAINER c1{};
    srvsvc::SHARE_ENUM_STRUCT shares{1, {}};
    shares.ShareInfo.Level1 = &c1;
    EXPECT_EQ(CNetrShareEnum(server, &shares, 0xFFFFFFFF, &total, nullptr), 1722u);
    EXPECT_EQ(CNetrShareCheck(server, server, &type), 1722u);
    UNICODE_STRING module{0, 0, nullptr};
    EXPECT_EQ(CElfrOpenELW(wide, &module, &module, 1, 1, &h), 1722u);
    EXPECT_EQ(h, nullptr);
    MBSCHAR_STRING amodule{0, 0, nullptr};
    EXPECT_EQ(CElfrOpenELA(server, &amodule, &amodule, 1, 1, &h), 1722u);
    EXPECT_EQ(COpenLocalMachine(wide, 0x02000000, &h), 1722u);
    EXPECT_EQ(CBaseAbortSystemShutdown(wide), 1722);
    EXPECT_EQ(CROpenSCManagerW(server, nullptr, 1, &h), 1722u);
    EXPECT_EQ(CROpenSCManagerA(server, nullptr, 1, &h), 1722u);
    svcctl::SERVICE_STATUS status{};
    EXPECT_EQ(CRSetServiceStatus(7, &status), 1722u);
    wkssvc::WKSTA_INFO info{};
    EXPECT_EQ(CNetrWkstaGetInfo(server, 100, &info), 1722u);
    char use[] = "X:";
    EXPECT_EQ(CNetrUseDel(server, use, 0), 1722u);
    EXPECT_EQ(CI_BrowserrResetNetlogonState(server), 1722u);
    EXPECT_EQ(h, nullptr);
    for (const char *i : ifs)
        netstub_test_binding(i, nullptr);
}

TEST(ServiceClientStubs, BindRoutinesNameTheirPipes) {
    struct Row {
        const char *what;
        RPC_BINDING_HANDLE binding;
        const char *pipe;
    };
    // Each routine's own binding; the string of each is checked after all were made, so a
    // routine that kept a shared composed string would show in the earlier rows.
    Row rows[] = {
        {"srvsvc", SRVSVC_HANDLE_bind("\\\\srv"), "srvsvc"},
        {"eventlog W", EVENTLOG_HANDLE_W_bind(kWideServer), "eventlog"},
        {"eventlog A", EVENTLOG_HANDLE_A_bind("\\\\srv"), "eventlog"},
        {"winreg", PREGISTRY_SERVER_NAME_bind(kWideServer), "winreg"},
        {"svcctl W", SVCCTL_HANDLEW_bind("\\\\srv"), "svcctl"},
        {"svcctl A", SVCCTL_HANDLEA_bind("\\\\srv"), "svcctl"},
        {"wkssvc identify", WKSSVC_IDENTIFY_HANDLE_bind("\\\\srv"), "wkssvc"},
        {"wkssvc impersonate", WKSSVC_IMPERSONATE_HANDLE_bind("\\\\srv"), "wkssvc"},
        {"browser identify", BROWSER_IDENTIFY_HANDLE_bind("\\\\srv"), "browser"},
        {"browser impersonate", BROWSER_IMPERSONATE_HANDLE_bind("\\\\srv"), "browser"},
    };
    for (const Row &r : rows) {
        std::string text = text_of(r.binding);
        EXPECT_NE(text.find("ncacn_np:"), std::string::npos) << r.what << ": " << text;
        EXPECT_NE(text.find("srv["), std::string::npos) << r.what << ": " << text;
        EXPECT_NE(text.find(r.pipe), std::string::npos) << r.what << ": " << text;
    }
    // wkssvc's pipe is named through NetpBindRpc (the run time keeps no security options).
    EXPECT_NE(text_of(rows[6].binding).find("PIPE"), std::string::npos);
    EXPECT_NE(text_of(rows[7].binding).find("PIPE"), std::string::npos);
    SRVSVC_HANDLE_unbind("\\\\srv", rows[0].binding);
    EVENTLOG_HANDLE_W_unbind(kWideServer, rows[1].binding);
    EVENTLOG_HANDLE_A_unbind("\\\\srv", rows[2].binding);
    PREGISTRY_SERVER_NAME_unbind(kWideServer, rows[3].binding);
    SVCCTL_HANDLEW_unbind("\\\\srv", rows[4].binding);
    SVCCTL_HANDLEA_unbind("\\\\srv", rows[5].binding);
    WKSSVC_IDENTIFY_HANDLE_unbind("\\\\srv", rows[6].binding);
    WKSSVC_IMPERSONATE_HANDLE_unbind("\\\\srv", rows[7].binding);
    BROWSER_IDENTIFY_HANDLE_unbind("\\\\srv", rows[8].binding);
    BROWSER_IMPERSONATE_HANDLE_unbind("\\\\srv", rows[9].binding);

    // A UTF-16 name that does not convert binds nowhere, never to this machine.
    const uint16_t bad[] = {'\\', '\\', 0xD800, 0};
    EXPECT_EQ(PREGISTRY_SERVER_NAME_bind(bad), nullptr);
    EXPECT_EQ(EVENTLOG_HANDLE_W_bind(bad), nullptr);
    // No name is this machine; a null UTF-16 name too.
    RPC_BINDING_HANDLE local = PREGISTRY_SERVER_NAME_bind(nullptr);
    EXPECT_NE(text_of(local).find("winreg"), std::string::npos);
    PREGISTRY_SERVER_NAME_unbind(nullptr, local);
}

TEST(ServiceClientStubs, StatusBindingIsMadeOnceOnThisMachine) {
    netstub_test_binding("svcctl", nullptr);
    RPC_BINDING_HANDLE a = RPC_SERVICE_STATUS_HANDLE_bind(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(StatusBindHandle, a);
    RPC_SERVICE_STATUS_HANDLE_unbind(1, a); // keeps it
    EXPECT_EQ(RPC_SERVICE_STATUS_HANDLE_bind(2), a);
    std::string text = text_of(a);
    EXPECT_NE(text.find("svcctl"), std::string::npos) << text;
    // A test binding for svcctl replaces it on the next use.
    netstub_test_binding("svcctl", "ncacn_ip_tcp:127.0.0.1[1]");
    EXPECT_EQ(StatusBindHandle, nullptr);
    RPC_BINDING_HANDLE b = RPC_SERVICE_STATUS_HANDLE_bind(1);
    EXPECT_NE(text_of(b).find("ncacn_ip_tcp"), std::string::npos);
    netstub_test_binding("svcctl", nullptr);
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
