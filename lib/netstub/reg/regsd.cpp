// The key security descriptor's wire form: the registry's own copy routine, then the export.
#include "netstub/regsd.h"

#include "core/ntstatus.h"
#include "core/ntstring.h"

uint32_t MapSDToRpcSD(PSECURITY_DESCRIPTOR sd, RPC_SECURITY_DESCRIPTOR *rpc) {
    if (uint32_t e = TMapSDToRpcSD(sd, rpc))
        return e;
    NTSTATUS s = NtExportSecurityDescriptorInPlace(rpc->lpSecurityDescriptor);
    return s == STATUS_SUCCESS ? 0 : NtStatusToDosError(s);
}
