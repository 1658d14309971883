// The svcctl server stubs: the stub kit's server frame over the interface's server variant,
// with the managers in operation-number order. Each W/A pair calls one manager routine with
// its string form.
#include <vector>

#include "svcctl.h"

#include "rpcsvc/srvrpc.h"

namespace {

using namespace svcctl;
using ndrstub::manager;

uint32_t REnumServicesStatusW(ScHandle *h, uint32_t type, uint32_t state, unsigned char *buffer,
                              uint32_t size, uint32_t *needed, uint32_t *returned,
                              uint32_t *resume) {
    return scmgr::ScEnumServicesStatus(h, type, state, buffer, size, needed, returned, resume, 1);
}
uint32_t REnumServicesStatusA(ScHandle *h, uint32_t type, uint32_t state, unsigned char *buffer,
                              uint32_t size, uint32_t *needed, uint32_t *returned,
                              uint32_t *resume) {
    return scmgr::ScEnumServicesStatus(h, type, state, buffer, size, needed, returned, resume, 0);
}
// The configuration's strings are sized as multibyte text in both forms.
uint32_t RQueryServiceConfig(ScHandle *h, QUERY_SERVICE_CONFIG *config, uint32_t size,
                             uint32_t *needed) {
    return scmgr::ScQueryServiceConfig(h, config, size, needed);
}
uint32_t RQueryServiceLockStatusW(ScHandle *h, QUERY_SERVICE_LOCK_STATUS *s, uint32_t size,
                                  uint32_t *needed) {
    return scmgr::ScQueryServiceLockStatus(h, s, size, needed, 1);
}
uint32_t RQueryServiceLockStatusA(ScHandle *h, QUERY_SERVICE_LOCK_STATUS *s, uint32_t size,
                                  uint32_t *needed) {
    return scmgr::ScQueryServiceLockStatus(h, s, size, needed, 0);
}
uint32_t RGetServiceDisplayNameW(ScHandle *h, char *name, char *out, uint32_t *length) {
    return scmgr::ScGetServiceDisplayName(h, name, out, length, 1);
}
uint32_t RGetServiceDisplayNameA(ScHandle *h, char *name, char *out, uint32_t *length) {
    return scmgr::ScGetServiceDisplayName(h, name, out, length, 0);
}
uint32_t RGetServiceKeyNameW(ScHandle *h, char *name, char *out, uint32_t *length) {
    return scmgr::ScGetServiceKeyName(h, name, out, length, 1);
}
uint32_t RGetServiceKeyNameA(ScHandle *h, char *name, char *out, uint32_t *length) {
    return scmgr::ScGetServiceKeyName(h, name, out, length, 0);
}

std::vector<ndrstub::Manager> managers() {
    using namespace scmgr;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[RCloseServiceHandle_op] = manager<scmgr::RCloseServiceHandle>;
    m[RControlService_op] = manager<scmgr::RControlService>;
    m[RDeleteService_op] = manager<scmgr::RDeleteService>;
    m[RLockServiceDatabase_op] = manager<scmgr::RLockServiceDatabase>;
    m[RQueryServiceObjectSecurity_op] = manager<scmgr::RQueryServiceObjectSecurity>;
    m[RSetServiceObjectSecurity_op] = manager<scmgr::RSetServiceObjectSecurity>;
    m[RQueryServiceStatus_op] = manager<scmgr::RQueryServiceStatus>;
    m[RSetServiceStatus_op] = manager<scmgr::RSetServiceStatus>;
    m[RUnlockServiceDatabase_op] = manager<scmgr::RUnlockServiceDatabase>;
    m[RNotifyBootConfigStatus_op] = manager<scmgr::RNotifyBootConfigStatus>;
    m[RI_ScSetServiceBitsW_op] = manager<scmgr::RI_ScSetServiceBitsW>;
    m[RChangeServiceConfigW_op] = manager<scmgr::RChangeServiceConfig>;
    m[RCreateServiceW_op] = manager<scmgr::RCreateService>;
    m[REnumDependentServicesW_op] = manager<scmgr::REnumDependentServices>;
    m[REnumServicesStatusW_op] = manager<REnumServicesStatusW>;
    m[ROpenSCManagerW_op] = manager<scmgr::ROpenSCManager>;
    m[ROpenServiceW_op] = manager<scmgr::ROpenService>;
    m[RQueryServiceConfigW_op] = manager<RQueryServiceConfig>;
    m[RQueryServiceLockStatusW_op] = manager<RQueryServiceLockStatusW>;
    m[RStartServiceW_op] = manager<scmgr::RStartService>;
    m[RGetServiceDisplayNameW_op] = manager<RGetServiceDisplayNameW>;
    m[RGetServiceKeyNameW_op] = manager<RGetServiceKeyNameW>;
    m[RI_ScSetServiceBitsA_op] = manager<scmgr::RI_ScSetServiceBitsA>;
    m[RChangeServiceConfigA_op] = manager<scmgr::RChangeServiceConfig>;
    m[RCreateServiceA_op] = manager<scmgr::RCreateService>;
    m[REnumDependentServicesA_op] = manager<scmgr::REnumDependentServices>;
    m[REnumServicesStatusA_op] = manager<REnumServicesStatusA>;
    m[ROpenSCManagerA_op] = manager<scmgr::ROpenSCManager>;
    m[ROpenServiceA_op] = manager<scmgr::ROpenService>;
    m[RQueryServiceConfigA_op] = manager<RQueryServiceConfig>;
    m[RQueryServiceLockStatusA_op] = manager<RQueryServiceLockStatusA>;
    m[RStartServiceA_op] = manager<scmgr::RStartService>;
    m[RGetServiceDisplayNameA_op] = manager<RGetServiceDisplayNameA>;
    m[RGetServiceKeyNameA_op] = manager<RGetServiceKeyNameA>;
    return m;
}

} // namespace

ndrstub::Server &svcctl_server() {
    static bool rundowns =
        (svcctl::set_rundowns(scmgr::ScHandleRundown, scmgr::ScLockRundown), true);
    (void)rundowns;
    static ndrstub::Server s(svcctl::stubs(), svcctl::ClientRecord, managers());
    return s;
}

RpcInterfaceRecord **svcctl_if_handle() {
    svcctl_ServerIfHandle = svcctl_server().record();
    return &svcctl_ServerIfHandle;
}
