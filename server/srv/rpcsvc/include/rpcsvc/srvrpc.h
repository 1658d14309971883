// The RPC interfaces that every ozk.srv process serves on its own named pipes: the fixed table
// of ten rows and SrvRpcInit, which reads each row's call limit, creates its endpoint on the
// in-process pipe transport, registers the interface with its debug names and call counters,
// and starts the call service.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rpc/rpc.h"
#include "secstore/registry.h"

struct RpcServerInterfaceEntry {
    const char *uuid;     // the interface UUID as text (never read by the registration)
    const char *name;     // short name, also the debug name
    const char *protseq;  // always "ncacn_np"
    void *security;       // always null
    const char *endpoint; // pipe name without "\PIPE\"
    const char *maxcalls; // REG_DWORD value of the call limit: <name>MaxCalls
    RpcInterfaceRecord **handle;
    uint32_t ops;             // operation count
    const char *const *names; // one operation name per number, for the trace
    uint32_t *statistics;     // the interface's counters in Scnts, filled at every start
};

// The interfaces' handle variables: each points at the server interface record of its
// interface once that interface is built; a row whose variable is null is skipped.
extern "C" {
extern RpcInterfaceRecord *srvsvc_ServerIfHandle, *svcctl_ServerIfHandle, *lsarpc_ServerIfHandle,
    *samr_ServerIfHandle, *eventlog_ServerIfHandle, *wkssvc_ServerIfHandle, *winreg_ServerIfHandle,
    *browser_ServerIfHandle, *netlogon_ServerIfHandle, *spoolss_ServerIfHandle;

// 0 once every interface is registered and the call service runs, else -1.
int SrvRpcInit(void);
}

// The ten rows in registration order, with the index of each row's first counter in the
// SC_RPCCOUNTS array.
extern const RpcServerInterfaceEntry SrvRpcTable[10];
extern const uint32_t SrvRpcCounterIndex[10];

// Registers the rows under the local-machine key hklm (null: every limit is the default): the
// body of SrvRpcInit without the start of the call service. 0 or -1.
int srvrpc_register(const RpcServerInterfaceEntry *rows, const uint32_t *counter_index, size_t n,
                    REGISTRY_HANDLE *hklm);
