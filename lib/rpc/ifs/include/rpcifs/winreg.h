// The remote registry interface (winreg 1.0): its one description for the stub kit. Names are
// counted UTF-16 strings (RPC_UNICODE_STRING, kept in an MBSCHAR_STRING header) that travel
// unconverted, and so does value data: the managers convert names themselves. Security
// descriptors and attributes, and the value entries of BaseRegQueryMultipleValues, are the
// registry module's own records. The client and the server stubs share the description.
#pragma once

#include <stdint.h>

#include "core/ntstring.h"
#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"
#include "secstore/registry.h"

namespace winreg {

// A 64-bit time in 100-nanosecond units since 1601, low word first.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

enum Opnum : uint32_t {
    OpenClassesRoot_op = 0,
    OpenCurrentUser_op,
    OpenLocalMachine_op,
    OpenPerformanceData_op,
    OpenUsers_op,
    BaseRegCloseKey_op,
    BaseRegCreateKey_op,
    BaseRegDeleteKey_op,
    BaseRegDeleteValue_op,
    BaseRegEnumKey_op,
    BaseRegEnumValue_op,
    BaseRegFlushKey_op,
    BaseRegGetKeySecurity_op,
    BaseRegLoadKey_op,
    BaseRegNotifyChangeKeyValue_op,
    BaseRegOpenKey_op,
    BaseRegQueryInfoKey_op,
    BaseRegQueryValue_op,
    BaseRegReplaceKey_op,
    BaseRegRestoreKey_op,
    BaseRegSaveKey_op,
    BaseRegSetKeySecurity_op,
    BaseRegSetValue_op,
    BaseRegUnLoadKey_op,
    BaseInitiateSystemShutdown_op,
    BaseAbortSystemShutdown_op,
    BaseRegGetVersion_op,
    OpenCurrentConfig_op,
    OpenDynData_op,
    BaseRegQueryMultipleValues_op,
    OperationCount
};

// The operation names in number order, for the debug trace.
inline constexpr const auto &OperationNames = rpcopnames::winreg;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

ndrstub::Stubs &stubs();
// The RPC_HKEY rundown (set by the server before first use; null on a client).
void set_handle_rundown(NdrRundownFn rundown);
// The open operations and the shutdown calls bind through their server name with these routines
// (set by the client library); every other operation binds through its key handle.
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *security_attributes_type();
const ndrdesc::Type *value_entry_type();

} // namespace winreg
