// The winreg server stubs: the stub kit's server frame over the interface's description, with
// the 30 managers in operation-number order. Every key handle the frame returns or ends runs
// down through the registry, which ignores the performance pseudo-handles.
#include <vector>

#include "secstore/registry.h"
#include "winregsvc.h"

namespace {

using namespace winreg;
using ndrstub::manager;

void key_rundown(void *user) {
    RPC_HKEY_rundown(static_cast<REGISTRY_HANDLE *>(user));
}

std::vector<ndrstub::Manager> managers() {
    using namespace regmgr;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[OpenClassesRoot_op] = manager<OpenClassesRoot>;
    m[OpenCurrentUser_op] = manager<OpenCurrentUser>;
    m[OpenLocalMachine_op] = manager<OpenLocalMachine>;
    m[OpenPerformanceData_op] = manager<perfdata::OpenPerformanceData>;
    m[OpenUsers_op] = manager<OpenUsers>;
    m[BaseRegCloseKey_op] = manager<BaseRegCloseKey>;
    m[BaseRegCreateKey_op] = manager<BaseRegCreateKey>;
    m[BaseRegDeleteKey_op] = manager<BaseRegDeleteKey>;
    m[BaseRegDeleteValue_op] = manager<BaseRegDeleteValue>;
    m[BaseRegEnumKey_op] = manager<BaseRegEnumKey>;
    m[BaseRegEnumValue_op] = manager<BaseRegEnumValue>;
    m[BaseRegFlushKey_op] = manager<BaseRegFlushKey>;
    m[BaseRegGetKeySecurity_op] = manager<BaseRegGetKeySecurity>;
    m[BaseRegLoadKey_op] = manager<BaseRegLoadKey>;
    m[BaseRegNotifyChangeKeyValue_op] = manager<BaseRegNotifyChangeKeyValue>;
    m[BaseRegOpenKey_op] = manager<BaseRegOpenKey>;
    m[BaseRegQueryInfoKey_op] = manager<BaseRegQueryInfoKey>;
    m[BaseRegQueryValue_op] = manager<BaseRegQueryValue>;
    m[BaseRegReplaceKey_op] = manager<BaseRegReplaceKey>;
    m[BaseRegRestoreKey_op] = manager<BaseRegRestoreKey>;
    m[BaseRegSaveKey_op] = manager<BaseRegSaveKey>;
    m[BaseRegSetKeySecurity_op] = manager<BaseRegSetKeySecurity>;
    m[BaseRegSetValue_op] = manager<BaseRegSetValue>;
    m[BaseRegUnLoadKey_op] = manager<BaseRegUnLoadKey>;
    m[BaseInitiateSystemShutdown_op] = manager<BaseInitiateSystemShutdown>;
    m[BaseAbortSystemShutdown_op] = manager<BaseAbortSystemShutdown>;
    m[BaseRegGetVersion_op] = manager<BaseRegGetVersion>;
    m[OpenCurrentConfig_op] = manager<OpenCurrentConfig>;
    m[OpenDynData_op] = manager<OpenDynData>;
    m[BaseRegQueryMultipleValues_op] = manager<BaseRegQueryMultipleValues>;
    return m;
}

} // namespace

ndrstub::Server &winreg_server() {
    static bool rundown = (winreg::set_handle_rundown(key_rundown), true);
    (void)rundown;
    static ndrstub::Server s(winreg::stubs(), winreg::ClientRecord, managers());
    return s;
}
