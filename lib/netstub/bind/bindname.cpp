// The bind and unbind routines of the interfaces whose operations bind by server name: each call
// composes its own string binding (a local, freed as soon as the binding is made, so calls of
// other tasks never share it), makes the binding and frees it after the call.
#include <string.h>

#include <mutex>
#include <string>

#include "netstub/logonstub.h"
#include "netstub/lsastub.h"
#include "netstub/netstub.h"
#include "netstub/samstub.h"

namespace {

struct Pipe {
    const char *name;     // the interface, as netstub_test_binding names it
    const char *endpoint; // the named pipe
};

constexpr Pipe kLsarpc{"lsarpc", "\\pipe\\lsarpc"};
constexpr Pipe kSamr{"samr", "\\pipe\\samr"};
constexpr Pipe kNetlogon{"netlogon", "\\pipe\\netlogon"};

#ifdef NETSTUB_TEST_HOOKS
std::mutex TestMutex;
std::string TestLsarpc, TestSamr, TestNetlogon;
std::string LastServer; // the server name the latest bind was given

std::string *test_slot(const char *name) {
    if (!name)
        return nullptr;
    if (strcmp(name, kLsarpc.name) == 0)
        return &TestLsarpc;
    if (strcmp(name, kSamr.name) == 0)
        return &TestSamr;
    if (strcmp(name, kNetlogon.name) == 0)
        return &TestNetlogon;
    return nullptr;
}
#endif

RPC_BINDING_HANDLE bind_pipe(const Pipe &pipe, const char *server) {
    RPC_BINDING_HANDLE binding = nullptr;
#ifdef NETSTUB_TEST_HOOKS
    {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(TestMutex);
            text = *test_slot(pipe.name);
            LastServer = server ? server : "(null)";
        }
        if (!text.empty()) {
            RpcBindingFromStringBinding(text.c_str(), &binding);
            return binding;
        }
    }
#endif
    // The network address is the server name with its two backslashes; none means this machine.
    const char *address = server && *server ? server : nullptr;
    char *text = nullptr;
    if (RpcStringBindingCompose(nullptr, "ncacn_np", address, pipe.endpoint, nullptr, &text) ==
        RPC_S_OK)
        RpcBindingFromStringBinding(text, &binding);
    if (text)
        RpcStringFree(&text);
    return binding;
}

void unbind(RPC_BINDING_HANDLE binding) {
    if (binding)
        RpcBindingFree(&binding);
}

// The operations whose server name travels as one wide character (lsarpc 6, samr 0) get the
// wrapper's whole NUL-terminated UTF-16 name; the binding is made from its server-code-set form.
RPC_BINDING_HANDLE bind_wide(RPC_BINDING_HANDLE (*bind)(const char *), const void *server) {
    if (!server)
        return bind(nullptr);
    const auto *wide = static_cast<const uint16_t *>(server);
    uint32_t units = _UniStrlen(wide);
    std::string text(4 * (size_t)units + 1, '\0');
    uint32_t n = 0;
    if (NtFixedUnicodeBufferToMbsBuffer(wide, 2 * units, text.data(), (uint32_t)text.size() - 1, &n,
                                        0) != 0)
        return nullptr;
    text.resize(n);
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

// The descriptions' by-name operations call these routines.
struct Install {
    Install() {
        lsarpc::set_client_binding(lsa_bind, lsa_unbind);
        lsarpc::set_client_wide_binding(lsa_bind_wide, wide_unbind);
        lsarpc::set_implicit_binding(&IgnoreThisHandle);
        samr::set_client_binding(sam_bind, wide_unbind);
        netlogon::set_client_binding(logon_bind, logon_unbind);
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

#ifdef NETSTUB_TEST_HOOKS
uint32_t netstub_test_binding(const char *interface, const char *string_binding) {
    std::lock_guard<std::mutex> lock(TestMutex);
    std::string *slot = test_slot(interface);
    if (!slot)
        return 87;
    *slot = string_binding ? string_binding : "";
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
