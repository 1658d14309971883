// The NT-style Net API's domain calls: the netlogon service of a server asked to replicate or
// fully synchronise its account database.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// I_NetLogonControl on the server's UNC name with function 3 (replicate) or 4 (synchronise) at
// query level 1; its answer is freed. The result is I_NetLogonControl's.
uint32_t NetDomainSyncServer(const char *server);
uint32_t NetDomainSyncDomain(const char *server);

#ifdef __cplusplus
}
#endif
