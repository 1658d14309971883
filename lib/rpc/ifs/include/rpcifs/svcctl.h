// The service control interface (svcctl 2.0): its wire records as memory structures and its one
// description for the stub kit, with a per-side variant. Strings are multibyte text in memory
// (wide strings on the wire for the W operations, 8-bit strings for the A operations).
//
// The server reads the configuration and lock-status queries (17, 18, 29, 30) through byte-count
// pointers: the record and its strings are one block of at most buffer size bytes, which the
// stub reserves with room for the native record beyond the protocol's size. The client receives
// them as plain [out] records. The name queries (20, 21, 32, 33) size their returned string from
// the caller's length c: 4 x (c + 1) bytes reserved and a maximum count of 2 x (c + 1) for W, c
// and c for A; a length whose count does not fit 32 bits is a fault before the manager.
#pragma once

#include <stdint.h>

#include "rpc/ndrstub.h"

namespace svcctl {

struct SERVICE_STATUS {
    uint32_t dwServiceType;
    uint32_t dwCurrentState;
    uint32_t dwControlsAccepted;
    uint32_t dwWin32ExitCode;
    uint32_t dwServiceSpecificExitCode;
    uint32_t dwCheckPoint;
    uint32_t dwWaitHint;
};

// The W and A forms share one memory layout; the description tells their strings apart.
struct QUERY_SERVICE_CONFIG {
    uint32_t dwServiceType;
    uint32_t dwStartType;
    uint32_t dwErrorControl;
    char *lpBinaryPathName;
    char *lpLoadOrderGroup;
    uint32_t dwTagId;
    char *lpDependencies;
    char *lpServiceStartName;
    char *lpDisplayName;
};
using QUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIG;
using QUERY_SERVICE_CONFIGA = QUERY_SERVICE_CONFIG;

struct QUERY_SERVICE_LOCK_STATUS {
    uint32_t fIsLocked;
    char *lpLockOwner;
    uint32_t dwLockDuration;
};
using QUERY_SERVICE_LOCK_STATUSW = QUERY_SERVICE_LOCK_STATUS;
using QUERY_SERVICE_LOCK_STATUSA = QUERY_SERVICE_LOCK_STATUS;

// The protocol's sizes of the fixed parts, which the bytes-needed rules count.
constexpr uint32_t kConfigWireSize = 36;
constexpr uint32_t kLockStatusWireSize = 12;

enum Opnum : uint32_t {
    RCloseServiceHandle_op = 0,
    RControlService_op,
    RDeleteService_op,
    RLockServiceDatabase_op,
    RQueryServiceObjectSecurity_op,
    RSetServiceObjectSecurity_op,
    RQueryServiceStatus_op,
    RSetServiceStatus_op,
    RUnlockServiceDatabase_op,
    RNotifyBootConfigStatus_op,
    RI_ScSetServiceBitsW_op,
    RChangeServiceConfigW_op,
    RCreateServiceW_op,
    REnumDependentServicesW_op,
    REnumServicesStatusW_op,
    ROpenSCManagerW_op,
    ROpenServiceW_op,
    RQueryServiceConfigW_op,
    RQueryServiceLockStatusW_op,
    RStartServiceW_op,
    RGetServiceDisplayNameW_op,
    RGetServiceKeyNameW_op,
    RI_ScSetServiceBitsA_op,
    RChangeServiceConfigA_op,
    RCreateServiceA_op,
    REnumDependentServicesA_op,
    REnumServicesStatusA_op,
    ROpenSCManagerA_op,
    ROpenServiceA_op,
    RQueryServiceConfigA_op,
    RQueryServiceLockStatusA_op,
    RStartServiceA_op,
    RGetServiceDisplayNameA_op,
    RGetServiceKeyNameA_op,
    OperationCount
};

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

// The description, operations in number order: the server's and the client's variant.
ndrstub::Stubs &stubs();
ndrstub::Stubs &client_stubs();
// The rundowns of SC_RPC_HANDLE and SC_RPC_LOCK (set by the server before first use; null on a
// client).
void set_rundowns(NdrRundownFn handle, NdrRundownFn lock);
// Client calls bind through their server name, their handle, or (for the status-handle
// operations 7, 10 and 22) this binding.
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));
extern RPC_BINDING_HANDLE StatusBinding;

// The sizing rules of the name queries and the byte-count blocks (for the tests).
bool name_sizing_w(uint32_t c, uint32_t *max_count, uint64_t *bytes);
bool name_sizing_a(uint32_t c, uint32_t *max_count, uint64_t *bytes);
bool config_sizing(uint32_t size, uint32_t *max_count, uint64_t *bytes);
bool lock_status_sizing(uint32_t size, uint32_t *max_count, uint64_t *bytes);

// Types that the tests look at by name.
const ndrdesc::Type *query_service_config_w_type();
const ndrdesc::Type *service_status_type();

} // namespace svcctl
