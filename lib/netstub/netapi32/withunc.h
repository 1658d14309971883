// What the calls that take a server name share: the call made with the name's UNC form.
#pragma once

#include <stdint.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"

namespace netapi32 {

// Runs call with the UNC form of server and frees the copy afterwards.
template <class F> uint32_t WithUnc(const char *server, F &&call) {
    char *unc = nullptr;
    uint8_t allocated = 0;
    NTSTATUS status = MakeUncServerName(server, &unc, &allocated);
    if (status != STATUS_SUCCESS)
        return NtStatusToApiStatus(status);
    uint32_t result = call(unc);
    if (allocated)
        lmfree(unc);
    return result;
}

} // namespace netapi32
