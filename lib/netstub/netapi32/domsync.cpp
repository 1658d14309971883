// The domain calls that ask a server's netlogon service to replicate or synchronise the account
// database.
#include "netstub/machacct.h"

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/netlogon.h"

namespace {

constexpr uint32_t kReplicate = 3, kSynchronize = 4, kQueryLevel = 1;

uint32_t Control(const char *server, uint32_t function) {
    char *unc = nullptr;
    uint8_t allocated = 0;
    NTSTATUS status = MakeUncServerName(server, &unc, &allocated);
    if (status != STATUS_SUCCESS)
        return NtStatusToApiStatus(status);
    NETLOGON_CONTROL_QUERY_INFORMATION info{};
    uint32_t result = I_NetLogonControl(unc, function, kQueryLevel, &info);
    lmfree(info.NetlogonInfo1);
    if (allocated)
        lmfree(unc);
    return result;
}

} // namespace

extern "C" {

uint32_t NetDomainSyncServer(const char *server) {
    return Control(server, kReplicate);
}

uint32_t NetDomainSyncDomain(const char *server) {
    return Control(server, kSynchronize);
}

} // extern "C"
