// The svcctl client stubs: one per operation, with the parameter list of the client's definition
// of the operation (the configuration and lock-status queries receive plain records), under the
// same raising rules as the lsarpc stubs. ROpenSCManagerW and RNotifyBootConfigStatus bind by
// server name through SVCCTL_HANDLEW_bind, ROpenSCManagerA through SVCCTL_HANDLEA_bind; the
// status-handle operations (7, 10, 22) through StatusBindHandle, which
// RPC_SERVICE_STATUS_HANDLE_bind makes once on this machine's pipe; the others through their
// context handle. Strings are server-code-set text in memory for both forms.
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"
#include "rpcifs/svcctl.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of svcctl.
extern const RpcInterfaceRecord *const Csvcctl_ClientIfHandle;
// The binding of the status-handle operations: made on first use, kept for the process.
extern RPC_BINDING_HANDLE StatusBindHandle;

// The binding for a server name ("\\\\server", or null for this machine) on \pipe\svcctl; null
// when none can be made. The W and A forms differ only in the operations that call them.
RPC_BINDING_HANDLE SVCCTL_HANDLEW_bind(const char *server);
void SVCCTL_HANDLEW_unbind(const char *server, RPC_BINDING_HANDLE binding);
RPC_BINDING_HANDLE SVCCTL_HANDLEA_bind(const char *server);
void SVCCTL_HANDLEA_unbind(const char *server, RPC_BINDING_HANDLE binding);
// StatusBindHandle, made on the first call on this machine's \pipe\svcctl (the handle value is
// not used); the unbind does nothing.
RPC_BINDING_HANDLE RPC_SERVICE_STATUS_HANDLE_bind(uint32_t status_handle);
void RPC_SERVICE_STATUS_HANDLE_unbind(uint32_t status_handle, RPC_BINDING_HANDLE binding);

uint32_t CRCloseServiceHandle(void **handle);
uint32_t CRControlService(void *service, uint32_t control, svcctl::SERVICE_STATUS *status);
uint32_t CRDeleteService(void *service);
uint32_t CRLockServiceDatabase(void *manager, void **lock);
uint32_t CRQueryServiceObjectSecurity(void *handle, uint32_t info, unsigned char *buffer,
                                      uint32_t size, uint32_t *needed);
uint32_t CRSetServiceObjectSecurity(void *handle, uint32_t info, unsigned char *sd, uint32_t size);
uint32_t CRQueryServiceStatus(void *service, svcctl::SERVICE_STATUS *status);
uint32_t CRSetServiceStatus(uint32_t status_handle, svcctl::SERVICE_STATUS *status);
uint32_t CRUnlockServiceDatabase(void **lock);
uint32_t CRNotifyBootConfigStatus(char *server, uint32_t acceptable);
uint32_t CRI_ScSetServiceBitsW(uint32_t status_handle, uint32_t bits, uint32_t set, uint32_t update,
                               char *reserved);
uint32_t CRChangeServiceConfigW(void *service, uint32_t type, uint32_t start, uint32_t error,
                                char *binary, char *group, uint32_t *tag, unsigned char *deps,
                                uint32_t deps_size, char *start_name, unsigned char *password,
                                uint32_t password_size, char *display);
uint32_t CRCreateServiceW(void *manager, char *name, char *display, uint32_t access, uint32_t type,
                          uint32_t start, uint32_t error, char *binary, char *group, uint32_t *tag,
                          unsigned char *deps, uint32_t deps_size, char *start_name,
                          unsigned char *password, uint32_t password_size, void **service);
uint32_t CREnumDependentServicesW(void *service, uint32_t state, unsigned char *buffer,
                                  uint32_t size, uint32_t *needed, uint32_t *returned);
uint32_t CREnumServicesStatusW(void *manager, uint32_t type, uint32_t state, unsigned char *buffer,
                               uint32_t size, uint32_t *needed, uint32_t *returned,
                               uint32_t *resume);
uint32_t CROpenSCManagerW(char *machine, char *database, uint32_t access, void **manager);
uint32_t CROpenServiceW(void *manager, char *name, uint32_t access, void **service);
uint32_t CRQueryServiceConfigW(void *service, svcctl::QUERY_SERVICE_CONFIG *config, uint32_t size,
                               uint32_t *needed);
uint32_t CRQueryServiceLockStatusW(void *manager, svcctl::QUERY_SERVICE_LOCK_STATUS *status,
                                   uint32_t size, uint32_t *needed);
uint32_t CRStartServiceW(void *service, uint32_t argc, char **argv);
uint32_t CRGetServiceDisplayNameW(void *manager, char *name, char *display, uint32_t *length);
uint32_t CRGetServiceKeyNameW(void *manager, char *display, char *name, uint32_t *length);
uint32_t CRI_ScSetServiceBitsA(uint32_t status_handle, uint32_t bits, uint32_t set, uint32_t update,
                               char *reserved);
uint32_t CRChangeServiceConfigA(void *service, uint32_t type, uint32_t start, uint32_t error,
                                char *binary, char *group, uint32_t *tag, unsigned char *deps,
                                uint32_t deps_size, char *start_name, unsigned char *password,
                                uint32_t password_size, char *display);
uint32_t CRCreateServiceA(void *manager, char *name, char *display, uint32_t access, uint32_t type,
                          uint32_t start, uint32_t error, char *binary, char *group, uint32_t *tag,
                          unsigned char *deps, uint32_t deps_size, char *start_name,
                          unsigned char *password, uint32_t password_size, void **service);
uint32_t CREnumDependentServicesA(void *service, uint32_t state, unsigned char *buffer,
                                  uint32_t size, uint32_t *needed, uint32_t *returned);
uint32_t CREnumServicesStatusA(void *manager, uint32_t type, uint32_t state, unsigned char *buffer,
                               uint32_t size, uint32_t *needed, uint32_t *returned,
                               uint32_t *resume);
uint32_t CROpenSCManagerA(char *machine, char *database, uint32_t access, void **manager);
uint32_t CROpenServiceA(void *manager, char *name, uint32_t access, void **service);
uint32_t CRQueryServiceConfigA(void *service, svcctl::QUERY_SERVICE_CONFIG *config, uint32_t size,
                               uint32_t *needed);
uint32_t CRQueryServiceLockStatusA(void *manager, svcctl::QUERY_SERVICE_LOCK_STATUS *status,
                                   uint32_t size, uint32_t *needed);
uint32_t CRStartServiceA(void *service, uint32_t argc, char **argv);
uint32_t CRGetServiceDisplayNameA(void *manager, char *name, char *display, uint32_t *length);
uint32_t CRGetServiceKeyNameA(void *manager, char *display, char *name, uint32_t *length);

#ifdef __cplusplus
}
#endif
