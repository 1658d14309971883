// The start of the accounts tools: the server's shared memory attached when it is there, then
// the accounts library and the audit layer started with the stop signals held.
#pragma once

#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// Shmem_attach, then SamIInitialize(1) and AdtInitialize(Scnts, 0) when the shared memory is
// there, else SamIInitialize(0) and AdtInitialize(0, 0), all with SIGTERM and SIGINT held.
// *shared (may be null) tells whether it was attached; the result is SamIInitialize's.
NTSTATUS accounts_startup(int *shared);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

// The primary recorded in the account domain (its replica source), read with the stop signals
// held; false when it cannot be read.
bool accounts_recorded_primary(std::string &name);
#endif
