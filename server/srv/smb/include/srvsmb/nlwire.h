// The netlogon client side of the server process: the calls that reach the domain's controller
// (the netlogon client stubs), the controller discovery over mailslots and the ADMIN alerts of
// the accounts library's secure channel.
#pragma once

#include "ledger/netlogon.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets the accounts library's client calls, discovery transport and alert raiser.
void srv_netlogon_wire(void);
// The discovery transport: a reply mailslot of the process's own (\MAILSLOT\NET\GETDC<pid>_<n>),
// datagrams to DOMAIN<suffix>\MAILSLOT\NET\NETLOGON.
const NL_DISCO_TRANSPORT *srv_netlogon_transport(void);

#ifdef __cplusplus
}
#endif
