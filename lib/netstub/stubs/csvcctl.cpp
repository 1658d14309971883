// The svcctl client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/scstub.h"

#include "bind/bindsel.h"
#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Csvcctl_ClientIfHandle = &svcctl::ClientRecord;
}

extern "C" uint32_t CRCloseServiceHandle(void **handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RCloseServiceHandle_op, args);
}

extern "C" uint32_t CRControlService(void *service, uint32_t control,
                                     svcctl::SERVICE_STATUS *status) {
    void *args[] = {&service, &control, &status, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RControlService_op, args);
}

extern "C" uint32_t CRDeleteService(void *service) {
    void *args[] = {&service, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RDeleteService_op, args);
}

extern "C" uint32_t CRLockServiceDatabase(void *manager, void **lock) {
    void *args[] = {&manager, &lock, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RLockServiceDatabase_op, args);
}

extern "C" uint32_t CRQueryServiceObjectSecurity(void *handle, uint32_t info, unsigned char *buffer,
                                                 uint32_t size, uint32_t *needed) {
    void *args[] = {&handle, &info, &buffer, &size, &needed, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RQueryServiceObjectSecurity_op, args);
}

extern "C" uint32_t CRSetServiceObjectSecurity(void *handle, uint32_t info, unsigned char *sd,
                                               uint32_t size) {
    void *args[] = {&handle, &info, &sd, &size, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RSetServiceObjectSecurity_op, args);
}

extern "C" uint32_t CRQueryServiceStatus(void *service, svcctl::SERVICE_STATUS *status) {
    void *args[] = {&service, &status, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RQueryServiceStatus_op, args);
}

extern "C" uint32_t CRSetServiceStatus(uint32_t status_handle, svcctl::SERVICE_STATUS *status) {
    RPC_SERVICE_STATUS_HANDLE_bind(status_handle);
    void *args[] = {&status_handle, &status, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RSetServiceStatus_op, args);
}

extern "C" uint32_t CRUnlockServiceDatabase(void **lock) {
    void *args[] = {&lock, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RUnlockServiceDatabase_op, args);
}

extern "C" uint32_t CRNotifyBootConfigStatus(char *server, uint32_t acceptable) {
    void *args[] = {&server, &acceptable, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RNotifyBootConfigStatus_op, args);
}

extern "C" uint32_t CRI_ScSetServiceBitsW(uint32_t status_handle, uint32_t bits, uint32_t set,
                                          uint32_t update, char *reserved) {
    RPC_SERVICE_STATUS_HANDLE_bind(status_handle);
    void *args[] = {&status_handle, &bits, &set, &update, &reserved, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RI_ScSetServiceBitsW_op, args);
}

extern "C" uint32_t CRChangeServiceConfigW(void *service, uint32_t type, uint32_t start,
                                           uint32_t error, char *binary, char *group, uint32_t *tag,
                                           unsigned char *deps, uint32_t deps_size,
                                           char *start_name, unsigned char *password,
                                           uint32_t password_size, char *display) {
    void *args[] = {&service,  &type,          &start,   &error,     &binary,
                    &group,    &tag,           &deps,    &deps_size, &start_name,
                    &password, &password_size, &display, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RChangeServiceConfigW_op, args);
}

extern "C" uint32_t CRCreateServiceW(void *manager, char *name, char *display, uint32_t access,
                                     uint32_t type, uint32_t start, uint32_t error, char *binary,
                                     char *group, uint32_t *tag, unsigned char *deps,
                                     uint32_t deps_size, char *start_name, unsigned char *password,
                                     uint32_t password_size, void **service) {
    void *args[] = {&manager,    &name,     &display,       &access,  &type,  &start,
                    &error,      &binary,   &group,         &tag,     &deps,  &deps_size,
                    &start_name, &password, &password_size, &service, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RCreateServiceW_op, args);
}

extern "C" uint32_t CREnumDependentServicesW(void *service, uint32_t state, unsigned char *buffer,
                                             uint32_t size, uint32_t *needed, uint32_t *returned) {
    void *args[] = {&service, &state, &buffer, &size, &needed, &returned, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::REnumDependentServicesW_op, args);
}

extern "C" uint32_t CREnumServicesStatusW(void *manager, uint32_t type, uint32_t state,
                                          unsigned char *buffer, uint32_t size, uint32_t *needed,
                                          uint32_t *returned, uint32_t *resume) {
    void *args[] = {&manager, &type, &state, &buffer, &size, &needed, &returned, &resume, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::REnumServicesStatusW_op, args);
}

extern "C" uint32_t CROpenSCManagerW(char *machine, char *database, uint32_t access,
                                     void **manager) {
    void *args[] = {&machine, &database, &access, &manager, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::ROpenSCManagerW_op, args);
}

extern "C" uint32_t CROpenServiceW(void *manager, char *name, uint32_t access, void **service) {
    void *args[] = {&manager, &name, &access, &service, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::ROpenServiceW_op, args);
}

extern "C" uint32_t CRQueryServiceConfigW(void *service, svcctl::QUERY_SERVICE_CONFIG *config,
                                          uint32_t size, uint32_t *needed) {
    void *args[] = {&service, &config, &size, &needed, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RQueryServiceConfigW_op, args);
}

extern "C" uint32_t CRQueryServiceLockStatusW(void *manager,
                                              svcctl::QUERY_SERVICE_LOCK_STATUS *status,
                                              uint32_t size, uint32_t *needed) {
    void *args[] = {&manager, &status, &size, &needed, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RQueryServiceLockStatusW_op, args);
}

extern "C" uint32_t CRStartServiceW(void *service, uint32_t argc, char **argv) {
    void *args[] = {&service, &argc, &argv, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RStartServiceW_op, args);
}

extern "C" uint32_t CRGetServiceDisplayNameW(void *manager, char *name, char *display,
                                             uint32_t *length) {
    void *args[] = {&manager, &name, &display, &length, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RGetServiceDisplayNameW_op, args);
}

extern "C" uint32_t CRGetServiceKeyNameW(void *manager, char *display, char *name,
                                         uint32_t *length) {
    void *args[] = {&manager, &display, &name, &length, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RGetServiceKeyNameW_op, args);
}

extern "C" uint32_t CRI_ScSetServiceBitsA(uint32_t status_handle, uint32_t bits, uint32_t set,
                                          uint32_t update, char *reserved) {
    RPC_SERVICE_STATUS_HANDLE_bind(status_handle);
    void *args[] = {&status_handle, &bits, &set, &update, &reserved, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RI_ScSetServiceBitsA_op, args);
}

extern "C" uint32_t CRChangeServiceConfigA(void *service, uint32_t type, uint32_t start,
                                           uint32_t error, char *binary, char *group, uint32_t *tag,
                                           unsigned char *deps, uint32_t deps_size,
                                           char *start_name, unsigned char *password,
                                           uint32_t password_size, char *display) {
    void *args[] = {&service,  &type,          &start,   &error,     &binary,
                    &group,    &tag,           &deps,    &deps_size, &start_name,
                    &password, &password_size, &display, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RChangeServiceConfigA_op, args);
}

extern "C" uint32_t CRCreateServiceA(void *manager, char *name, char *display, uint32_t access,
                                     uint32_t type, uint32_t start, uint32_t error, char *binary,
                                     char *group, uint32_t *tag, unsigned char *deps,
                                     uint32_t deps_size, char *start_name, unsigned char *password,
                                     uint32_t password_size, void **service) {
    void *args[] = {&manager,    &name,     &display,       &access,  &type,  &start,
                    &error,      &binary,   &group,         &tag,     &deps,  &deps_size,
                    &start_name, &password, &password_size, &service, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RCreateServiceA_op, args);
}

extern "C" uint32_t CREnumDependentServicesA(void *service, uint32_t state, unsigned char *buffer,
                                             uint32_t size, uint32_t *needed, uint32_t *returned) {
    void *args[] = {&service, &state, &buffer, &size, &needed, &returned, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::REnumDependentServicesA_op, args);
}

extern "C" uint32_t CREnumServicesStatusA(void *manager, uint32_t type, uint32_t state,
                                          unsigned char *buffer, uint32_t size, uint32_t *needed,
                                          uint32_t *returned, uint32_t *resume) {
    void *args[] = {&manager, &type, &state, &buffer, &size, &needed, &returned, &resume, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::REnumServicesStatusA_op, args);
}

extern "C" uint32_t CROpenSCManagerA(char *machine, char *database, uint32_t access,
                                     void **manager) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&machine, &database, &access, &manager, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::ROpenSCManagerA_op, args);
}

extern "C" uint32_t CROpenServiceA(void *manager, char *name, uint32_t access, void **service) {
    void *args[] = {&manager, &name, &access, &service, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::ROpenServiceA_op, args);
}

extern "C" uint32_t CRQueryServiceConfigA(void *service, svcctl::QUERY_SERVICE_CONFIG *config,
                                          uint32_t size, uint32_t *needed) {
    void *args[] = {&service, &config, &size, &needed, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RQueryServiceConfigA_op, args);
}

extern "C" uint32_t CRQueryServiceLockStatusA(void *manager,
                                              svcctl::QUERY_SERVICE_LOCK_STATUS *status,
                                              uint32_t size, uint32_t *needed) {
    void *args[] = {&manager, &status, &size, &needed, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RQueryServiceLockStatusA_op, args);
}

extern "C" uint32_t CRStartServiceA(void *service, uint32_t argc, char **argv) {
    void *args[] = {&service, &argc, &argv, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RStartServiceA_op, args);
}

extern "C" uint32_t CRGetServiceDisplayNameA(void *manager, char *name, char *display,
                                             uint32_t *length) {
    void *args[] = {&manager, &name, &display, &length, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RGetServiceDisplayNameA_op, args);
}

extern "C" uint32_t CRGetServiceKeyNameA(void *manager, char *display, char *name,
                                         uint32_t *length) {
    void *args[] = {&manager, &display, &name, &length, nullptr};
    return ndrstub::call(svcctl::client_stubs(), svcctl::RGetServiceKeyNameA_op, args);
}
