// The event-log interface (eventlog 0.0): its counted strings, SID and client id as memory
// structures and its one description for the stub kit. RPC_UNICODE_STRING travels unconverted
// (the managers convert it); RPC_STRING carries exactly Length bytes. The open operations take a
// server name of one character and return an IELF_HANDLE, which runs down through the routine
// given below.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstring.h"
#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace eventlog {

typedef UNICODE_STRING RPC_UNICODE_STRING;
typedef MBSCHAR_STRING RPC_STRING;
typedef SID RPC_SID;

struct RPC_CLIENT_ID {
    uint32_t UniqueProcess;
    uint32_t UniqueThread;
};

enum Opnum : uint32_t {
    ElfrClearELFW_op = 0,
    ElfrBackupELFW_op,
    ElfrCloseEL_op,
    ElfrDeregisterEventSource_op,
    ElfrNumberOfRecords_op,
    ElfrOldestRecord_op,
    ElfrChangeNotify_op,
    ElfrOpenELW_op,
    ElfrRegisterEventSourceW_op,
    ElfrOpenBELW_op,
    ElfrReadELW_op,
    ElfrReportEventW_op,
    ElfrClearELFA_op,
    ElfrBackupELFA_op,
    ElfrOpenELA_op,
    ElfrRegisterEventSourceA_op,
    ElfrOpenBELA_op,
    ElfrReadELA_op,
    ElfrReportEventA_op,
    OperationCount
};

// The operation names in number order, for the debug trace.
inline constexpr const auto &OperationNames = rpcopnames::eventlog;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

ndrstub::Stubs &stubs();
// The IELF_HANDLE rundown (set by the server before first use; null on a client).
void set_handle_rundown(NdrRundownFn rundown);
// The open operations bind through their server name with these routines (set by the client
// library); every other operation binds through its handle.
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *rpc_string_type();
const ndrdesc::Type *rpc_unicode_string_type();

} // namespace eventlog
