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

RPC_BINDING_HANDLE lsa_bind(void *server) {
    return PLSAPR_SERVER_NAME_bind(static_cast<const char *>(server));
}
void lsa_unbind(void *server, RPC_BINDING_HANDLE binding) {
    PLSAPR_SERVER_NAME_unbind(static_cast<const char *>(server), binding);
}
RPC_BINDING_HANDLE sam_bind(void *server) {
    return PSAMPR_SERVER_NAME_bind(static_cast<const char *>(server));
}
void sam_unbind(void *server, RPC_BINDING_HANDLE binding) {
    PSAMPR_SERVER_NAME_unbind(static_cast<const char *>(server), binding);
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
        samr::set_client_binding(sam_bind, sam_unbind);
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
#endif

} // extern "C"
