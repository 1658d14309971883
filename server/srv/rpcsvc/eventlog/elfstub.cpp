// The eventlog server stubs: the stub kit's server frame over the interface's description, with
// the 19 managers in operation-number order. Every handle the frame returns runs down through
// the event-log engine when the association ends with it open.
#include <vector>

#include "elfsvc.h"

namespace {

using namespace eventlog;
using ndrstub::manager;

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[ElfrClearELFW_op] = manager<elfmgr::ElfrClearELFW>;
    m[ElfrBackupELFW_op] = manager<elfmgr::ElfrBackupELFW>;
    m[ElfrCloseEL_op] = manager<elfmgr::ElfrCloseEL>;
    m[ElfrDeregisterEventSource_op] = manager<elfmgr::ElfrDeregisterEventSource>;
    m[ElfrNumberOfRecords_op] = manager<elfmgr::ElfrNumberOfRecords>;
    m[ElfrOldestRecord_op] = manager<elfmgr::ElfrOldestRecord>;
    m[ElfrChangeNotify_op] = manager<elfmgr::ElfrChangeNotify>;
    m[ElfrOpenELW_op] = manager<elfmgr::ElfrOpenELW>;
    m[ElfrRegisterEventSourceW_op] = manager<elfmgr::ElfrRegisterEventSourceW>;
    m[ElfrOpenBELW_op] = manager<elfmgr::ElfrOpenBELW>;
    m[ElfrReadELW_op] = manager<elfmgr::ElfrReadELW>;
    m[ElfrReportEventW_op] = manager<elfmgr::ElfrReportEventW>;
    m[ElfrClearELFA_op] = manager<elfmgr::ElfrClearELFA>;
    m[ElfrBackupELFA_op] = manager<elfmgr::ElfrBackupELFA>;
    m[ElfrOpenELA_op] = manager<elfmgr::ElfrOpenELA>;
    m[ElfrRegisterEventSourceA_op] = manager<elfmgr::ElfrRegisterEventSourceA>;
    m[ElfrOpenBELA_op] = manager<elfmgr::ElfrOpenBELA>;
    m[ElfrReadELA_op] = manager<elfmgr::ElfrReadELA>;
    m[ElfrReportEventA_op] = manager<elfmgr::ElfrReportEventA>;
    return m;
}

} // namespace

ndrstub::Server &eventlog_server() {
    static bool rundown = (eventlog::set_handle_rundown(elfmgr::HandleRundown), true);
    (void)rundown;
    static ndrstub::Server s(eventlog::stubs(), eventlog::ClientRecord, managers());
    return s;
}
