// The bind and unbind routines of the interfaces whose operations bind by server name: each call
// composes its own string binding (a local, freed as soon as the binding is made, so calls of
// other tasks never share it), makes the binding and frees it after the call.
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "bind/bindsel.h"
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

namespace {

struct Pipe {
    const char *name;     // the interface, as netstub_test_binding names it
    const char *endpoint; // the named pipe
};

constexpr Pipe kLsarpc{"lsarpc", "\\pipe\\lsarpc"};
constexpr Pipe kSamr{"samr", "\\pipe\\samr"};
constexpr Pipe kNetlogon{"netlogon", "\\pipe\\netlogon"};
constexpr Pipe kSrvsvc{"srvsvc", "\\pipe\\srvsvc"};
constexpr Pipe kEventlog{"eventlog", "\\pipe\\eventlog"};
constexpr Pipe kWinreg{"winreg", "\\pipe\\winreg"};
constexpr Pipe kSvcctl{"svcctl", "\\pipe\\svcctl"};
// wkssvc binds through NetpBindRpc, which names the pipe without its prefix.
constexpr Pipe kWkssvc{"wkssvc", "wkssvc"};
constexpr Pipe kBrowser{"browser", "browser"};
constexpr const char *kIdentify = "Security=Identification Dynamic False";
constexpr const char *kImpersonate = "Security=Impersonation Dynamic False";

thread_local netstub::BindVariant Variant = netstub::BindVariant::Default;

netstub::BindVariant take_variant() {
    netstub::BindVariant v = Variant;
    Variant = netstub::BindVariant::Default;
    return v;
}

// The status-handle binding and its guard.
std::mutex StatusMutex;

#ifdef NETSTUB_TEST_HOOKS
std::mutex TestMutex;
const Pipe *const TestPipes[] = {&kLsarpc, &kSamr,   &kNetlogon, &kSrvsvc, &kEventlog,
                                 &kWinreg, &kSvcctl, &kWkssvc,   &kBrowser};
std::string TestSlots[sizeof TestPipes / sizeof TestPipes[0]];
std::string LastServer; // the server name the latest bind was given
// Composed string bindings a test sends elsewhere: what a call composed -> the binding it gets.
std::vector<std::pair<std::string, std::string>> TestRoutes;

std::string *test_slot(const char *name) {
    if (!name)
        return nullptr;
    for (size_t i = 0; i < sizeof TestPipes / sizeof TestPipes[0]; i++)
        if (strcmp(name, TestPipes[i]->name) == 0)
            return &TestSlots[i];
    return nullptr;
}

// The test binding of the interface, when one is set: true with the binding made from it.
bool test_bind(const Pipe &pipe, RPC_BINDING_HANDLE *binding) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(TestMutex);
        if (const std::string *slot = test_slot(pipe.name))
            text = *slot;
    }
    if (text.empty())
        return false;
    RpcBindingFromStringBinding(text.c_str(), binding);
    return true;
}

// The test route of what a call composed, when one is set: true with the binding made from it.
bool test_route(const char *composed, RPC_BINDING_HANDLE *binding) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(TestMutex);
        for (const auto &r : TestRoutes)
            if (r.first == composed)
                text = r.second;
    }
    if (text.empty())
        return false;
    RpcBindingFromStringBinding(text.c_str(), binding);
    return true;
}
#endif

RPC_BINDING_HANDLE bind_pipe(const Pipe &pipe, const char *server) {
    RPC_BINDING_HANDLE binding = nullptr;
#ifdef NETSTUB_TEST_HOOKS
    {
        std::lock_guard<std::mutex> lock(TestMutex);
        LastServer = server ? server : "(null)";
    }
    if (test_bind(pipe, &binding))
        return binding;
#endif
    // The network address is the server name with its two backslashes; none means this machine.
    const char *address = server && *server ? server : nullptr;
    char *text = nullptr;
    if (RpcStringBindingCompose(nullptr, "ncacn_np", address, pipe.endpoint, nullptr, &text) ==
        RPC_S_OK) {
#ifdef NETSTUB_TEST_HOOKS
        if (!test_route(text, &binding))
#endif
            RpcBindingFromStringBinding(text, &binding);
    }
    if (text)
        RpcStringFree(&text);
    return binding;
}

void unbind(RPC_BINDING_HANDLE binding) {
    if (binding)
        RpcBindingFree(&binding);
}

// A UTF-16 server name in the server code set (empty for null); false for a name that does not
// convert, which binds nowhere rather than to this machine.
bool narrow(const uint16_t *server, std::string *out) {
    out->clear();
    if (!server)
        return true;
    std::vector<uint16_t> text(server, server + _UniStrlen(server) + 1);
    if (_ConvertUnicodeToMbsInPlace(text.data()) != 0)
        return false;
    *out = reinterpret_cast<const char *>(text.data());
    return true;
}

RPC_BINDING_HANDLE bind_netp(const Pipe &pipe, const char *server, const char *options) {
    RPC_BINDING_HANDLE binding = nullptr;
#ifdef NETSTUB_TEST_HOOKS
    if (test_bind(pipe, &binding))
        return binding;
#endif
    NetpBindRpc(server && *server ? server : nullptr, pipe.endpoint, options, &binding);
    return binding;
}

// The operations whose server name travels as one wide character (lsarpc 6, samr 0) get the
// wrapper's whole NUL-terminated UTF-16 name; the binding is made from its server-code-set form.
RPC_BINDING_HANDLE bind_wide(RPC_BINDING_HANDLE (*bind)(const char *), const void *server) {
    if (!server)
        return bind(nullptr);
    std::string text;
    if (!narrow(static_cast<const uint16_t *>(server), &text))
        return nullptr;
    return bind(text.c_str());
}

RPC_BINDING_HANDLE lsa_bind(void *server) {
    return PLSAPR_SERVER_NAME_bind(static_cast<const char *>(server));
}
void lsa_unbind(void *server, RPC_BINDING_HANDLE binding) {
    PLSAPR_SERVER_NAME_unbind(static_cast<const char *>(server), binding);
}
RPC_BINDING_HANDLE lsa_bind_wide(void *server) {
    return bind_wide(PLSAPR_SERVER_NAME_bind, server);
}
RPC_BINDING_HANDLE sam_bind(void *server) {
    return bind_wide(PSAMPR_SERVER_NAME_bind, server);
}
void wide_unbind(void *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}
RPC_BINDING_HANDLE logon_bind(void *server) {
    return LOGONSRV_HANDLE_bind(static_cast<const char *>(server));
}
void logon_unbind(void *server, RPC_BINDING_HANDLE binding) {
    LOGONSRV_HANDLE_unbind(static_cast<const char *>(server), binding);
}

RPC_BINDING_HANDLE srvsvc_bind(void *server) {
    return SRVSVC_HANDLE_bind(static_cast<const char *>(server));
}
void srvsvc_unbind(void *server, RPC_BINDING_HANDLE binding) {
    SRVSVC_HANDLE_unbind(static_cast<const char *>(server), binding);
}
// The open operations of eventlog name their server in UTF-16 (W) or the server code set (A).
RPC_BINDING_HANDLE eventlog_bind(void *server) {
    if (take_variant() == netstub::BindVariant::Alternate)
        return EVENTLOG_HANDLE_A_bind(static_cast<const char *>(server));
    return EVENTLOG_HANDLE_W_bind(static_cast<const uint16_t *>(server));
}
void eventlog_unbind(void *server, RPC_BINDING_HANDLE binding) {
    EVENTLOG_HANDLE_W_unbind(static_cast<const uint16_t *>(server), binding);
}
RPC_BINDING_HANDLE winreg_bind(void *server) {
    return PREGISTRY_SERVER_NAME_bind(static_cast<const uint16_t *>(server));
}
void winreg_unbind(void *server, RPC_BINDING_HANDLE binding) {
    PREGISTRY_SERVER_NAME_unbind(static_cast<const uint16_t *>(server), binding);
}
RPC_BINDING_HANDLE svcctl_bind(void *server) {
    if (take_variant() == netstub::BindVariant::Alternate)
        return SVCCTL_HANDLEA_bind(static_cast<const char *>(server));
    return SVCCTL_HANDLEW_bind(static_cast<const char *>(server));
}
void svcctl_unbind(void *server, RPC_BINDING_HANDLE binding) {
    SVCCTL_HANDLEW_unbind(static_cast<const char *>(server), binding);
}
RPC_BINDING_HANDLE wkssvc_bind(void *server) {
    if (take_variant() == netstub::BindVariant::Alternate)
        return WKSSVC_IMPERSONATE_HANDLE_bind(static_cast<const char *>(server));
    return WKSSVC_IDENTIFY_HANDLE_bind(static_cast<const char *>(server));
}
void wkssvc_unbind(void *server, RPC_BINDING_HANDLE binding) {
    WKSSVC_IDENTIFY_HANDLE_unbind(static_cast<const char *>(server), binding);
}
RPC_BINDING_HANDLE browser_bind(void *server) {
    return BROWSER_IDENTIFY_HANDLE_bind(static_cast<const char *>(server));
}
void browser_unbind(void *server, RPC_BINDING_HANDLE binding) {
    BROWSER_IDENTIFY_HANDLE_unbind(static_cast<const char *>(server), binding);
}

// The descriptions' by-name operations call these routines.
struct Install {
    Install() {
        lsarpc::set_client_binding(lsa_bind, lsa_unbind);
        lsarpc::set_client_wide_binding(lsa_bind_wide, wide_unbind);
        lsarpc::set_implicit_binding(&IgnoreThisHandle);
        samr::set_client_binding(sam_bind, wide_unbind);
        netlogon::set_client_binding(logon_bind, logon_unbind);
        srvsvc::set_client_binding(srvsvc_bind, srvsvc_unbind);
        eventlog::set_client_binding(eventlog_bind, eventlog_unbind);
        winreg::set_client_binding(winreg_bind, winreg_unbind);
        svcctl::set_client_binding(svcctl_bind, svcctl_unbind);
        wkssvc::set_client_binding(wkssvc_bind, wkssvc_unbind);
        browser::set_client_binding(browser_bind, browser_unbind);
    }
} Installed;

} // namespace

extern "C" {

RPC_BINDING_HANDLE PLSAPR_SERVER_NAME_bind(const char *server) {
    return bind_pipe(kLsarpc, server);
}
void PLSAPR_SERVER_NAME_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}
RPC_BINDING_HANDLE PSAMPR_SERVER_NAME_bind(const char *server) {
    return bind_pipe(kSamr, server);
}
void PSAMPR_SERVER_NAME_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}

RPC_BINDING_HANDLE LOGONSRV_HANDLE_bind(const char *server) {
    return bind_pipe(kNetlogon, server);
}
void LOGONSRV_HANDLE_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}

RPC_BINDING_HANDLE SRVSVC_HANDLE_bind(const char *server) {
    return bind_pipe(kSrvsvc, server);
}
void SRVSVC_HANDLE_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}

RPC_BINDING_HANDLE EVENTLOG_HANDLE_W_bind(const uint16_t *server) {
    std::string name;
    return narrow(server, &name) ? bind_pipe(kEventlog, name.c_str()) : nullptr;
}
void EVENTLOG_HANDLE_W_unbind(const uint16_t *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}
RPC_BINDING_HANDLE EVENTLOG_HANDLE_A_bind(const char *server) {
    return bind_pipe(kEventlog, server);
}
void EVENTLOG_HANDLE_A_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}

RPC_BINDING_HANDLE PREGISTRY_SERVER_NAME_bind(const uint16_t *server) {
    std::string name;
    return narrow(server, &name) ? bind_pipe(kWinreg, name.c_str()) : nullptr;
}
void PREGISTRY_SERVER_NAME_unbind(const uint16_t *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}

RPC_BINDING_HANDLE SVCCTL_HANDLEW_bind(const char *server) {
    return bind_pipe(kSvcctl, server);
}
void SVCCTL_HANDLEW_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}
RPC_BINDING_HANDLE SVCCTL_HANDLEA_bind(const char *server) {
    return bind_pipe(kSvcctl, server);
}
void SVCCTL_HANDLEA_unbind(const char *, RPC_BINDING_HANDLE binding) {
    unbind(binding);
}

RPC_BINDING_HANDLE StatusBindHandle = nullptr;

RPC_BINDING_HANDLE RPC_SERVICE_STATUS_HANDLE_bind(uint32_t) {
    std::lock_guard<std::mutex> lock(StatusMutex);
    if (!StatusBindHandle)
        StatusBindHandle = bind_pipe(kSvcctl, nullptr);
    // The description's status operations bind through its implicit variable.
    svcctl::StatusBinding = StatusBindHandle;
    return StatusBindHandle;
}
void RPC_SERVICE_STATUS_HANDLE_unbind(uint32_t, RPC_BINDING_HANDLE) {}

RPC_BINDING_HANDLE WKSSVC_IDENTIFY_HANDLE_bind(const char *server) {
    return bind_netp(kWkssvc, server, kIdentify);
}
void WKSSVC_IDENTIFY_HANDLE_unbind(const char *, RPC_BINDING_HANDLE binding) {
    if (binding)
        NetpUnbindRpc(binding);
}
RPC_BINDING_HANDLE WKSSVC_IMPERSONATE_HANDLE_bind(const char *server) {
    return bind_netp(kWkssvc, server, kImpersonate);
}
void WKSSVC_IMPERSONATE_HANDLE_unbind(const char *, RPC_BINDING_HANDLE binding) {
    if (binding)
        NetpUnbindRpc(binding);
}

RPC_BINDING_HANDLE BROWSER_IDENTIFY_HANDLE_bind(const char *server) {
    return bind_netp(kBrowser, server, kIdentify);
}
void BROWSER_IDENTIFY_HANDLE_unbind(const char *, RPC_BINDING_HANDLE binding) {
    if (binding)
        NetpUnbindRpc(binding);
}
RPC_BINDING_HANDLE BROWSER_IMPERSONATE_HANDLE_bind(const char *server) {
    return bind_netp(kBrowser, server, kImpersonate);
}
void BROWSER_IMPERSONATE_HANDLE_unbind(const char *, RPC_BINDING_HANDLE binding) {
    if (binding)
        NetpUnbindRpc(binding);
}

#ifdef NETSTUB_TEST_HOOKS
uint32_t netstub_test_binding(const char *interface, const char *string_binding) {
    std::lock_guard<std::mutex> lock(TestMutex);
    std::string *slot = test_slot(interface);
    if (!slot)
        return 87;
    *slot = string_binding ? string_binding : "";
    // The status binding follows svcctl's test binding: it is made anew on its next use.
    if (strcmp(interface, kSvcctl.name) == 0) {
        std::lock_guard<std::mutex> status(StatusMutex);
        if (StatusBindHandle)
            RpcBindingFree(&StatusBindHandle);
        StatusBindHandle = nullptr;
        svcctl::StatusBinding = nullptr;
    }
    return 0;
}

uint32_t netstub_test_route(const char *composed, const char *string_binding) {
    if (!composed)
        return 87;
    std::lock_guard<std::mutex> lock(TestMutex);
    for (auto r = TestRoutes.begin(); r != TestRoutes.end(); ++r)
        if (r->first == composed) {
            TestRoutes.erase(r);
            break;
        }
    if (string_binding && *string_binding)
        TestRoutes.emplace_back(composed, string_binding);
    return 0;
}

const char *netstub_test_last_server(void) {
    static std::string copy;
    std::lock_guard<std::mutex> lock(TestMutex);
    copy = LastServer;
    return copy.c_str();
}
#endif

} // extern "C"

namespace netstub {

void bind_variant(BindVariant v) {
    Variant = v;
}

} // namespace netstub
