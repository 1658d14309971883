// The netlogon client side of the server process. Pass-through logons of a member server and the
// replication pulls of a backup reach the controller through the netlogon client stubs; the
// controller is found by datagrams to the domain's group names, answered on a reply mailslot of
// this process; the secure channel's alerts go out as ADMIN alerts of NETLOGON.
#include "srvsmb/nlwire.h"

#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "netstub/netlogon.h"
#include "svc/alert.h"

namespace {

// The alert text is the message with the library's insertions (a null-ended list, at most 9).
void raise_alert(uint32_t message, const char **insertions) {
    const char *ins[9] = {};
    unsigned n = 0;
    while (insertions && n < 9 && insertions[n]) {
        ins[n] = insertions[n];
        n++;
    }
    char text[1024];
    unsigned len = 0, full = 0;
    text[0] = 0;
    if (lmgetmessage(ins, n, text, sizeof text, message, -1, &len, &full, 0) != 0 && !text[0])
        snprintf(text, sizeof text, "%u", (unsigned)message);
    AdminAlertRaise("NETLOGON", message, text);
}

void free_validation(void *v) {
    lmfree(v);
}

} // namespace

extern "C" {

const NL_DISCO_TRANSPORT *srv_netlogon_transport(void) {
    return NlMailslotTransport();
}

void srv_netlogon_wire(void) {
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = I_NetServerReqChallenge;
    c.Authenticate2 = I_NetServerAuthenticate2;
    c.DatabaseDeltas = I_NetDatabaseDeltas;
    c.DatabaseSync = I_NetDatabaseSync;
    c.LogonSamLogon = I_NetLogonSamLogon;
    c.FreeDeltas = NlFreeDeltaArray;
    c.FreeValidation = free_validation;
    NlSetClientCalls(&c);
    NlSetDiscoveryTransport(NlMailslotTransport());
    NlSetAlertRaiser(raise_alert);
}

} // extern "C"
