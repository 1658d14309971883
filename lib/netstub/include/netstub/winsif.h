// The name server administration client: the winsif client stubs, their bindings and the one
// wrapper the browser service uses. Every stub but CR_WinsTerm and CR_WinsGetBrowserNames binds
// through winsif_Ifhandle, which the caller sets first (1702 while it is null). Results are
// lmcalloc blocks, one per pointer, that the caller frees with lmfree.
#pragma once

#include <stdint.h>

#include "core/ntstatus.h"
#include "rpc/ndrstub.h"
#include "rpc/rpc.h"
#include "rpcifs/winsif.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record and the stub descriptor of winsif.
extern const RpcInterfaceRecord *const Cwinsif___RpcClientInterface;
const NdrStubDescriptor *Cwinsif_StubDesc(void);

// The binding of the implicitly bound operations.
extern RPC_BINDING_HANDLE winsif_Ifhandle;

// With the TCP flag: the handle's pipe-name pointer is cleared and the binding is ncacn_ip_tcp
// to the server address without an endpoint (the server's endpoint mapper names it); without:
// ncacn_np to the address and the handle's pipe. Null when none can be made.
RPC_BINDING_HANDLE WINSIF_HANDLE_bind(winsif::WINSIF_HANDLE *handle);
void WINSIF_HANDLE_unbind(winsif::WINSIF_HANDLE *handle, RPC_BINDING_HANDLE binding);

uint32_t CR_WinsRecordAction(winsif::WINSINTF_RECORD_ACTION_T **action);
uint32_t CR_WinsStatus(uint32_t command, winsif::WINSINTF_RESULTS_T *results);
uint32_t CR_WinsTrigger(winsif::WINSINTF_ADD_T *partner, uint32_t trigger);
uint32_t CR_WinsDoStaticInit(char *data_file, uint32_t delete_file);
uint32_t CR_WinsDoScavenging(void);
uint32_t CR_WinsGetDbRecs(winsif::WINSINTF_ADD_T *owner, uint64_t min_version, uint64_t max_version,
                          winsif::WINSINTF_RECS_T *recs);
uint32_t CR_WinsTerm(RPC_BINDING_HANDLE binding, uint16_t abrupt);
uint32_t CR_WinsBackup(char *path, uint16_t incremental);
uint32_t CR_WinsDelDbRecs(winsif::WINSINTF_ADD_T *owner, uint64_t min_version,
                          uint64_t max_version);
uint32_t CR_WinsPullRange(winsif::WINSINTF_ADD_T *server, winsif::WINSINTF_ADD_T *owner,
                          uint64_t min_version, uint64_t max_version);
uint32_t CR_WinsSetPriorityClass(uint32_t priority);
uint32_t CR_WinsResetCounters(void);
uint32_t CR_WinsWorkerThdUpd(uint32_t threads);
uint32_t CR_WinsGetNameAndAdd(winsif::WINSINTF_ADD_T *address, char *name);
uint32_t CR_WinsGetBrowserNames_Old(winsif::WINSINTF_BROWSER_NAMES_T *names);
uint32_t CR_WinsDeleteWins(winsif::WINSINTF_ADD_T *address);
uint32_t CR_WinsSetFlags(uint32_t flags);
uint32_t CR_WinsGetBrowserNames(winsif::WINSIF_HANDLE *handle,
                                winsif::WINSINTF_BROWSER_NAMES_T *names);
uint32_t CR_WinsGetDbRecsByName(winsif::WINSINTF_ADD_T *owner, uint32_t direction, uint8_t *name,
                                uint32_t name_length, uint32_t records, uint32_t statics_only,
                                winsif::WINSINTF_RECS_T *recs);
uint32_t CR_WinsStatusNew(uint32_t command, winsif::WINSINTF_RESULTS_NEW_T *results);

// The domain names the name server registered for browsing: operation 17 in an exception frame,
// a raised status through I_RpcMapWin32Status. The caller frees each entry's pName and then
// names->pInfo with lmfree.
NTSTATUS C_WinsGetBrowserNames(winsif::WINSIF_HANDLE *handle,
                               winsif::WINSINTF_BROWSER_NAMES_T *names);

#ifdef NETSTUB_TEST_HOOKS
// Test builds only: TCP handles bind to this endpoint instead of asking the mapper (null: ask).
void netstub_test_winsif_endpoint(const char *endpoint);
#endif

#ifdef __cplusplus
}
#endif
