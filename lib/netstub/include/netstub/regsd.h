// The wire form of a key security descriptor, shared by the remote registry client and the
// server's key-security manager.
#pragma once

#include <stdint.h>

#include "secstore/registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// The self-relative copy of sd in the record's buffer, exported in place: 87 for an invalid
// descriptor (a null one included); with no buffer in the record one of the descriptor's length
// is allocated with lmmalloc (8 without memory) and stays there for the caller to free; a
// buffer smaller than the self-relative form gives 8. On success the record's out size is the
// descriptor's length; a failing copy or export gives its status as a Win32 number.
uint32_t MapSDToRpcSD(PSECURITY_DESCRIPTOR sd, RPC_SECURITY_DESCRIPTOR *rpc);

#ifdef __cplusplus
}
#endif
