// The NT-style Net API's domain calls: machine accounts (the computer name and "$") in a
// server's account domain, and the netlogon service of a server asked to replicate or fully
// synchronise its account database.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The account NAME$ of a workstation (type 1, account control 0x80) or server (type 2, 0x100),
// its password the name's first 14 characters in lower case. 2351 for a name of more than 15
// characters, 6120 for another type (nothing made); a failure after the creation deletes the
// account again.
uint32_t NetDomainComputerAdd(const char *server, const char *computer, uint32_t type);
// Deletes NAME$: 1317 when it is no machine account; a server account whose computer is the
// primary controller of this very domain (its own LSA says so): 1373.
uint32_t NetDomainComputerDel(const char *server, const char *computer);

// I_NetLogonControl on the server's UNC name with function 3 (replicate) or 4 (synchronise) at
// query level 1; its answer is freed. The result is I_NetLogonControl's.
uint32_t NetDomainSyncServer(const char *server);
uint32_t NetDomainSyncDomain(const char *server);

#ifdef __cplusplus
}
#endif
