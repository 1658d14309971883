// A service's start-up configuration on any server, through its service control manager.
#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/srvsvc32.h"
#include "netstub/svcctl.h"

namespace {

constexpr uint32_t kGenericRead = 0x80000000, kGenericAll = 0x10000000;

// The UNC name and the handles a call obtained, released in reverse order however it ends.
struct ServiceCall {
    char *unc = nullptr;
    uint8_t allocated = 0;
    SC_HANDLE manager = nullptr, service = nullptr;
    SC_LOCK lock = nullptr;
    ~ServiceCall() {
        if (lock)
            C_UnlockServiceDatabase(lock);
        if (service)
            C_CloseServiceHandle(service);
        if (manager)
            C_CloseServiceHandle(manager);
        if (allocated)
            lmfree(unc);
    }
    // The UNC name, the manager and the service opened with access: 0 or the first failure.
    uint32_t Open(const char *server, const char *name, uint32_t access) {
        NTSTATUS status = MakeUncServerName(server, &unc, &allocated);
        if (status != STATUS_SUCCESS)
            return NtStatusToApiStatus(status);
        uint32_t err = C_OpenSCManagerA(unc, nullptr, access, &manager);
        if (err != 0) {
            manager = nullptr;
            return err;
        }
        err = C_OpenServiceA(manager, name, access, &service);
        if (err != 0)
            service = nullptr;
        return err;
    }
};

} // namespace

extern "C" {

uint32_t NetServiceGetStartup(const char *server, const char *name,
                              svcctl::QUERY_SERVICE_CONFIG *config, uint32_t size,
                              uint32_t *needed) {
    ServiceCall call;
    uint32_t err = call.Open(server, name, kGenericRead);
    if (err != 0)
        return err;
    return C_QueryServiceConfigA(call.service, config, size, needed);
}

uint32_t NetServiceSetStartup(const char *server, const char *name, uint32_t type, uint32_t start,
                              uint32_t error, const char *binary, const char *group, uint32_t *tag,
                              const char *dependencies, const char *start_name,
                              const char *password, const char *display) {
    ServiceCall call;
    uint32_t err = call.Open(server, name, kGenericAll);
    if (err != 0)
        return err;
    err = C_LockServiceDatabase(call.manager, &call.lock);
    if (err != 0) {
        call.lock = nullptr;
        return err;
    }
    err = C_ChangeServiceConfigA(call.service, type, start, error, binary, group, tag, dependencies,
                                 start_name, password, display);
    // The unlock's failure counts when the change itself succeeded.
    uint32_t unlocked = C_UnlockServiceDatabase(call.lock);
    call.lock = nullptr;
    return err != 0 ? err : unlocked;
}

} // extern "C"
