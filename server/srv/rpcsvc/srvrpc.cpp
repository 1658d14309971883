// The in-process RPC interface table and its registration on the server's own pipe transport.
#include "rpcsvc/srvrpc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/brsvc.h"
#include "core/debug.h"
#include "core/rpcopnames.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "eventlog/elfsvc.h"
#include "lsarpc/lsarpc.h"
#include "netlogon/netlogon.h"
#include "rpc/rpcint.h"
#include "samr/samrsvc.h"
#include "secstore/reghelper.h"
#include "rpcifs/spoolss.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvsvc/srvsvc.h"
#include "wkssvc/wkssvc.h"
#include "svcctl/svcctl.h"
#include "winreg/winregsvc.h"

extern "C" RpcTransportOps np_inprocess_ops;

extern "C" {
RpcInterfaceRecord *srvsvc_ServerIfHandle, *svcctl_ServerIfHandle, *lsarpc_ServerIfHandle,
    *samr_ServerIfHandle, *eventlog_ServerIfHandle, *wkssvc_ServerIfHandle, *winreg_ServerIfHandle,
    *browser_ServerIfHandle, *netlogon_ServerIfHandle, *spoolss_ServerIfHandle;
}

// The spoolss server's record: the stubs' own in a program that serves the spooler (ozk.srv), null
// from the placeholder elsewhere, which leaves the row unregistered.
RpcInterfaceRecord *spoolss_server_record(void);

namespace {

constexpr const char *kRpcParameters =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\RpcParameters";
constexpr uint32_t kMinCalls = 10, kMaxCalls = 10000, kDefaultCalls = 20;
// The run time's process-wide limit of calls at once: in effect none.
constexpr uint32_t kServerCalls = 10000000;

static_assert(sizeof rpcopnames::srvsvc / sizeof rpcopnames::srvsvc[0] == 41);
static_assert(sizeof rpcopnames::svcctl / sizeof rpcopnames::svcctl[0] == 34);

void trace(const char *fmt, const char *arg) {
    if (__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) != 0 && Debug_filter("srvrpc", __LINE__)) {
        fprintf(_lg, fmt, arg);
        Debug_flush();
    }
}

// Test builds can make the registration fail at its first row: OZKSRV_FAULT=rpcregister.
bool injected() {
#ifdef OZKSRV_FAULTS
    const char *f = getenv("OZKSRV_FAULT");
    return f && strcmp(f, "rpcregister") == 0;
#else
    return false;
#endif
}

// Test builds can register an interface with its first n operations only, so that a call past
// them meets the run time's 1745: OZKSRV_RPCLIMIT=lsarpc:34,samr:50. No limit: ~0.
uint32_t op_limit(const char *name) {
#ifdef OZKSRV_FAULTS
    const char *v = getenv("OZKSRV_RPCLIMIT");
    for (const char *p = v; p && *p;) {
        const char *colon = strchr(p, ':');
        const char *comma = strchr(p, ',');
        if (!comma)
            comma = p + strlen(p);
        if (colon && colon < comma && (size_t)(colon - p) == strlen(name) &&
            strncasecmp(p, name, (size_t)(colon - p)) == 0) {
            char *end = nullptr;
            unsigned long n = strtoul(colon + 1, &end, 10);
            if (end == comma)
                return (uint32_t)n;
        }
        p = *comma ? comma + 1 : comma;
    }
#else
    (void)name;
#endif
    return ~0u;
}

// The record to register: the interface's own, or under a limit a copy (kept for the process)
// whose dispatch table ends after the first n operations, with the same routines.
RpcInterfaceRecord *limited(RpcInterfaceRecord *record, uint32_t n) {
    if (!record->dispatch || n >= record->dispatch->count)
        return record;
    struct Copy {
        RpcDispatchTable table;
        RpcInterfaceRecord record;
    };
    static std::vector<std::unique_ptr<Copy>> copies;
    auto c = std::make_unique<Copy>();
    c->table = {n, record->dispatch->routines};
    c->record = *record;
    c->record.dispatch = &c->table;
    copies.push_back(std::move(c));
    trace("srvrpc: %s is served with its first operations only.\n",
          record->name ? record->name : "?");
    return &copies.back()->record;
}

} // namespace

const RpcServerInterfaceEntry SrvRpcTable[10] = {
    {"4B324FC8-1670-01D3-1278-5A47BF6EE188", "srvsvc", "ncacn_np", nullptr, "srvsvc",
     "srvsvcMaxCalls", &srvsvc_ServerIfHandle, 41, rpcopnames::srvsvc, nullptr},
    {"367ABB81-9844-35F1-AD32-98F038001003", "svcctl", "ncacn_np", nullptr, "svcctl",
     "svcctlMaxCalls", svcctl_if_handle(), 34, SvcctlNames, nullptr},
    {"12345778-1234-ABCD-EF00-0123456789AB", "lsarpc", "ncacn_np", nullptr, "lsarpc",
     "lsarpcMaxCalls", &lsarpc_ServerIfHandle, lsarpc::OperationCount, lsarpc::OperationNames,
     nullptr},
    {"12345778-1234-ABCD-EF00-0123456789AC", "samr", "ncacn_np", nullptr, "samr", "samrMaxCalls",
     &samr_ServerIfHandle, samr::OperationCount, samr::OperationNames, nullptr},
    {"82273FDC-E32A-18C3-3F78-827929DC23EA", "eventlog", "ncacn_np", nullptr, "eventlog",
     "eventlogMaxCalls", &eventlog_ServerIfHandle, eventlog::OperationCount,
     eventlog::OperationNames, nullptr},
    {"6BFFD098-A112-3610-9833-46C3F87E345A", "wkssvc", "ncacn_np", nullptr, "wkssvc",
     "wkssvcMaxCalls", &wkssvc_ServerIfHandle, wkssvc::OperationCount, wkssvc::OperationNames,
     nullptr},
    {"338CD001-2244-31F1-AAAA-900038001003", "winreg", "ncacn_np", nullptr, "winreg",
     "winregMaxCalls", &winreg_ServerIfHandle, winreg::OperationCount, winreg::OperationNames,
     nullptr},
    {"6BFFD098-A112-3610-9833-012892020162", "browser", "ncacn_np", nullptr, "browser",
     "browserMaxCalls", &browser_ServerIfHandle, browser::OperationCount, browser::OperationNames,
     nullptr},
    {"12345678-1234-ABCD-EF00-01234567CFFB", "netlogon", "ncacn_np", nullptr, "netlogon",
     "netlogonMaxCalls", &netlogon_ServerIfHandle, netlogon::OperationCount,
     netlogon::OperationNames, nullptr},
    {"12345678-1234-ABCD-EF00-0123456789AB", "spoolss", "ncacn_np", nullptr, "spoolss",
     "spoolssMaxCalls", &spoolss_ServerIfHandle, spoolss::OperationCount, spoolss::OperationNames,
     nullptr},
};

const uint32_t SrvRpcCounterIndex[10] = {
    SC_RPC_SRVSVC, SC_RPC_SVCCTL, SC_RPC_LSARPC,  SC_RPC_SAMR,     SC_RPC_EVENTLOG,
    SC_RPC_WKSSVC, SC_RPC_WINREG, SC_RPC_BROWSER, SC_RPC_NETLOGON, SC_RPC_SPOOLSS};

int srvrpc_register(const RpcServerInterfaceEntry *rows, const uint32_t *counter_index, size_t n,
                    REGISTRY_HANDLE *hklm) {
    // The table is copied so that the counter pointers are filled afresh at every start.
    std::vector<RpcServerInterfaceEntry> table(rows, rows + n);
    for (size_t i = 0; i < n; i++)
        table[i].statistics =
            Scnts ? reinterpret_cast<uint32_t *>(Scnts + SC_RPCCOUNTS) + counter_index[i] : nullptr;
    REGISTRY_HANDLE *key = nullptr;
    if (hklm && T_RegOpenKeyEx(hklm, kRpcParameters, 0, 0x20019, &key) != 0)
        key = nullptr;
    int status = 0;
    for (RpcServerInterfaceEntry &e : table) {
        if (Scnts && srv_param(SC_DISABLEUPLEVELPRINTING, 0) != 0 &&
            strcasecmp(e.name, "spoolss") == 0) {
            trace("The %s is disabled.\n", "spoolss");
            continue;
        }
        if (injected()) {
            status = -1;
            break;
        }
        RpcInterfaceRecord *record = e.handle ? *e.handle : nullptr;
        if (!record) {
            trace("srvrpc: %s is not served by this build.\n", e.name);
            continue;
        }
        record = limited(record, op_limit(e.name));
        uint32_t limit = kDefaultCalls;
        if (key)
            QvuRegQueryDword(key, kRpcParameters, e.maxcalls, kMinCalls, kMaxCalls, kDefaultCalls,
                             &limit);
        // The first failing step ends the registration; rows already registered stay so, as
        // the process is about to stop.
        if (rpc__server_use_my_protseq_ep(e.protseq, limit, e.endpoint, e.security,
                                          &np_inprocess_ops) != RPC_S_OK ||
            RpcServerRegisterIf(record, nullptr, nullptr) != RPC_S_OK ||
            RpcServerRegisterDebug(record, e.name, e.ops, const_cast<const char **>(e.names),
                                   e.statistics) != RPC_S_OK) {
            status = -1;
            break;
        }
    }
    if (key)
        T_RegCloseKey(key);
    return status;
}

int SrvRpcInit(void) {
    samr_ServerIfHandle = samr_server().record();
    srvsvc_ServerIfHandle = srvsvc_server().record();
    lsarpc_ServerIfHandle = lsarpc_server().record();
    netlogon_ServerIfHandle = netlogon_server().record();
    eventlog_ServerIfHandle = eventlog_server().record();
    wkssvc_ServerIfHandle = wkssvc_server().record();
    spoolss_ServerIfHandle = spoolss_server_record();
    winreg_ServerIfHandle = winreg_server().record();
    browser_ServerIfHandle = browser_server().record();
    if (srvrpc_register(SrvRpcTable, SrvRpcCounterIndex, 10, srv_hklm) != 0)
        return -1;
    return rpc__call_init(kServerCalls) == RPC_S_OK ? 0 : -1;
}
