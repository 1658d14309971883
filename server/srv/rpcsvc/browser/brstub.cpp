// The browser server stubs: the stub kit's server frame over the interface's description, with
// the 12 managers in operation-number order.
#include <time.h>

#include <vector>

#include "brsvc.h"

namespace {

using namespace browser;
using ndrstub::manager;

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[I_BrowserrServerEnum_op] = manager<brmgr::I_BrowserrServerEnum>;
    m[I_BrowserrDebugCall_op] = manager<brmgr::I_BrowserrDebugCall>;
    m[I_BrowserrQueryOtherDomains_op] = manager<brmgr::I_BrowserrQueryOtherDomains>;
    m[I_BrowserrResetNetlogonState_op] = manager<brmgr::I_BrowserrResetNetlogonState>;
    m[I_BrowserrDebugTrace_op] = manager<brmgr::I_BrowserrDebugTrace>;
    m[I_BrowserrQueryStatistics_op] = manager<brmgr::I_BrowserrQueryStatistics>;
    m[I_BrowserrResetStatistics_op] = manager<brmgr::I_BrowserrResetStatistics>;
    m[NetrBrowserStatisticsClear_op] = manager<brmgr::NetrBrowserStatisticsClear>;
    m[NetrBrowserStatisticsGet_op] = manager<brmgr::NetrBrowserStatisticsGet>;
    m[I_BrowserrSetNetlogonState_op] = manager<brmgr::I_BrowserrSetNetlogonState>;
    m[I_BrowserrQueryEmulatedDomains_op] = manager<brmgr::I_BrowserrQueryEmulatedDomains>;
    m[I_BrowserrServerEnumEx_op] = manager<brmgr::I_BrowserrServerEnumEx>;
    return m;
}

} // namespace

ndrstub::Server &browser_server() {
    // The server is made at start-up (SrvRpcInit), so this is the process's start.
    static bool started = (brmgr::ProcessStart = uint32_t(time(nullptr)), true);
    (void)started;
    static ndrstub::Server s(browser::stubs(), browser::ClientRecord, managers());
    return s;
}
