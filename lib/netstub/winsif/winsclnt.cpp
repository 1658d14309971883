// The winsif client stubs over the interface's description, the bind routines of operation 17's
// WINSIF_HANDLE record and the browser names wrapper.
#include <string.h>

#include <string>

#include "netstub/netstub.h"
#include "netstub/winsif.h"
#include "rpc/exception.h"

extern "C" {

const RpcInterfaceRecord *const Cwinsif___RpcClientInterface = &winsif::ClientRecord;
RPC_BINDING_HANDLE winsif_Ifhandle;

const NdrStubDescriptor *Cwinsif_StubDesc(void) {
    return winsif::stubs().descriptor();
}

} // extern "C"

namespace {

#ifdef NETSTUB_TEST_HOOKS
std::string TestTcpEndpoint; // the endpoint TCP handles take in a test, when set
#endif

RPC_BINDING_HANDLE bind_record(void *handle) {
    return WINSIF_HANDLE_bind(static_cast<winsif::WINSIF_HANDLE *>(handle));
}
void unbind_record(void *handle, RPC_BINDING_HANDLE binding) {
    WINSIF_HANDLE_unbind(static_cast<winsif::WINSIF_HANDLE *>(handle), binding);
}

// The description's implicit operations bind through winsif_Ifhandle, its operation 17 through
// the record.
struct Install {
    Install() {
        winsif::set_implicit_binding(&winsif_Ifhandle);
        winsif::set_client_binding(bind_record, unbind_record);
    }
} Installed;

uint32_t call(winsif::Opnum op, void **args) {
    return ndrstub::call(winsif::stubs(), op, args);
}

} // namespace

extern "C" {

RPC_BINDING_HANDLE WINSIF_HANDLE_bind(winsif::WINSIF_HANDLE *handle) {
    if (!handle)
        return nullptr;
    const char *protseq = "ncacn_np";
    const char *endpoint = handle->pPipeName;
    if (handle->fTcpIp) {
        // The endpoint mapper of the server names the endpoint; the record goes without a pipe.
        handle->pPipeName = nullptr;
        protseq = "ncacn_ip_tcp";
        endpoint = nullptr;
#ifdef NETSTUB_TEST_HOOKS
        if (!TestTcpEndpoint.empty())
            endpoint = TestTcpEndpoint.c_str();
#endif
    }
    // A pipe's network address is a server name with its two backslashes.
    std::string address = handle->pServerAdd ? handle->pServerAdd : "";
    if (!handle->fTcpIp && !address.empty() && address.rfind("\\\\", 0) != 0)
        address = "\\\\" + address;
    char *text = nullptr;
    if (RpcStringBindingCompose(nullptr, protseq, address.empty() ? nullptr : address.c_str(),
                                endpoint, nullptr, &text) != RPC_S_OK)
        return nullptr;
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcBindingFromStringBinding(text, &binding) != RPC_S_OK)
        binding = nullptr;
    RpcStringFree(&text);
    return binding;
}

void WINSIF_HANDLE_unbind(winsif::WINSIF_HANDLE *, RPC_BINDING_HANDLE binding) {
    if (binding)
        RpcBindingFree(&binding);
}

uint32_t CR_WinsRecordAction(winsif::WINSINTF_RECORD_ACTION_T **action) {
    void *args[] = {&action, nullptr};
    return call(winsif::WinsRecordAction_op, args);
}
uint32_t CR_WinsStatus(uint32_t command, winsif::WINSINTF_RESULTS_T *results) {
    void *args[] = {&command, &results, nullptr};
    return call(winsif::WinsStatus_op, args);
}
uint32_t CR_WinsTrigger(winsif::WINSINTF_ADD_T *partner, uint32_t trigger) {
    void *args[] = {&partner, &trigger, nullptr};
    return call(winsif::WinsTrigger_op, args);
}
uint32_t CR_WinsDoStaticInit(char *data_file, uint32_t delete_file) {
    void *args[] = {&data_file, &delete_file, nullptr};
    return call(winsif::WinsDoStaticInit_op, args);
}
uint32_t CR_WinsDoScavenging(void) {
    void *args[] = {nullptr};
    return call(winsif::WinsDoScavenging_op, args);
}
uint32_t CR_WinsGetDbRecs(winsif::WINSINTF_ADD_T *owner, uint64_t min_version, uint64_t max_version,
                          winsif::WINSINTF_RECS_T *recs) {
    void *args[] = {&owner, &min_version, &max_version, &recs, nullptr};
    return call(winsif::WinsGetDbRecs_op, args);
}
uint32_t CR_WinsTerm(RPC_BINDING_HANDLE binding, uint16_t abrupt) {
    void *args[] = {&binding, &abrupt, nullptr};
    return call(winsif::WinsTerm_op, args);
}
uint32_t CR_WinsBackup(char *path, uint16_t incremental) {
    void *args[] = {&path, &incremental, nullptr};
    return call(winsif::WinsBackup_op, args);
}
uint32_t CR_WinsDelDbRecs(winsif::WINSINTF_ADD_T *owner, uint64_t min_version,
                          uint64_t max_version) {
    void *args[] = {&owner, &min_version, &max_version, nullptr};
    return call(winsif::WinsDelDbRecs_op, args);
}
uint32_t CR_WinsPullRange(winsif::WINSINTF_ADD_T *server, winsif::WINSINTF_ADD_T *owner,
                          uint64_t min_version, uint64_t max_version) {
    void *args[] = {&server, &owner, &min_version, &max_version, nullptr};
    return call(winsif::WinsPullRange_op, args);
}
uint32_t CR_WinsSetPriorityClass(uint32_t priority) {
    void *args[] = {&priority, nullptr};
    return call(winsif::WinsSetPriorityClass_op, args);
}
uint32_t CR_WinsResetCounters(void) {
    void *args[] = {nullptr};
    return call(winsif::WinsResetCounters_op, args);
}
uint32_t CR_WinsWorkerThdUpd(uint32_t threads) {
    void *args[] = {&threads, nullptr};
    return call(winsif::WinsWorkerThdUpd_op, args);
}
uint32_t CR_WinsGetNameAndAdd(winsif::WINSINTF_ADD_T *address, char *name) {
    void *args[] = {&address, &name, nullptr};
    return call(winsif::WinsGetNameAndAdd_op, args);
}
uint32_t CR_WinsGetBrowserNames_Old(winsif::WINSINTF_BROWSER_NAMES_T *names) {
    void *args[] = {&names, nullptr};
    return call(winsif::WinsGetBrowserNames_Old_op, args);
}
uint32_t CR_WinsDeleteWins(winsif::WINSINTF_ADD_T *address) {
    void *args[] = {&address, nullptr};
    return call(winsif::WinsDeleteWins_op, args);
}
uint32_t CR_WinsSetFlags(uint32_t flags) {
    void *args[] = {&flags, nullptr};
    return call(winsif::WinsSetFlags_op, args);
}
uint32_t CR_WinsGetBrowserNames(winsif::WINSIF_HANDLE *handle,
                                winsif::WINSINTF_BROWSER_NAMES_T *names) {
    void *args[] = {&handle, &names, nullptr};
    return call(winsif::WinsGetBrowserNames_op, args);
}
uint32_t CR_WinsGetDbRecsByName(winsif::WINSINTF_ADD_T *owner, uint32_t direction, uint8_t *name,
                                uint32_t name_length, uint32_t records, uint32_t statics_only,
                                winsif::WINSINTF_RECS_T *recs) {
    void *args[] = {&owner,   &direction,    &name, &name_length,
                    &records, &statics_only, &recs, nullptr};
    return call(winsif::WinsGetDbRecsByName_op, args);
}
uint32_t CR_WinsStatusNew(uint32_t command, winsif::WINSINTF_RESULTS_NEW_T *results) {
    void *args[] = {&command, &results, nullptr};
    return call(winsif::WinsStatusNew_op, args);
}

#ifdef NETSTUB_TEST_HOOKS
void netstub_test_winsif_endpoint(const char *endpoint) {
    TestTcpEndpoint = endpoint ? endpoint : "";
}
#endif

NTSTATUS C_WinsGetBrowserNames(winsif::WINSIF_HANDLE *handle,
                               winsif::WINSINTF_BROWSER_NAMES_T *names) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = CR_WinsGetBrowserNames(handle, names); });
    return raised ? I_RpcMapWin32Status(raised) : st;
}

} // extern "C"
