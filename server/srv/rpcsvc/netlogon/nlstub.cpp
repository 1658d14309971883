// The netlogon server stubs: the stub kit's server frame over the interface's description, with
// the managers in operation-number order.
#include <vector>

#include "netlogon.h"

namespace {

using namespace netlogon;
using ndrstub::manager;

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrLogonUasLogon_op] = manager<NetrLogonUasLogon>;
    m[NetrLogonUasLogoff_op] = manager<NetrLogonUasLogoff>;
    m[NetrLogonSamLogon_op] = manager<NetrLogonSamLogon>;
    m[NetrLogonSamLogoff_op] = manager<NetrLogonSamLogoff>;
    m[NetrServerReqChallenge_op] = manager<NetrServerReqChallenge>;
    m[NetrServerAuthenticate_op] = manager<NetrServerAuthenticate>;
    m[NetrServerPasswordSet_op] = manager<NetrServerPasswordSet>;
    m[NetrDatabaseDeltas_op] = manager<NetrDatabaseDeltas>;
    m[NetrDatabaseSync_op] = manager<NetrDatabaseSync>;
    m[NetrAccountDeltas_op] = manager<NetrAccountDeltas>;
    m[NetrAccountSync_op] = manager<NetrAccountSync>;
    m[NetrGetDCName_op] = manager<NetrGetDCName>;
    m[NetrLogonControl_op] = manager<NetrLogonControl>;
    m[NetrGetAnyDCName_op] = manager<NetrGetAnyDCName>;
    m[NetrLogonControl2_op] = manager<NetrLogonControl2>;
    m[NetrServerAuthenticate2_op] = manager<NetrServerAuthenticate2>;
    m[NetrDatabaseSync2_op] = manager<NetrDatabaseSync2>;
    m[NetrDatabaseRedo_op] = manager<NetrDatabaseRedo>;
    m[NetrLogonControl2Ex_op] = manager<NetrLogonControl2Ex>;
    m[NetrEnumerateTrustedDomains_op] = manager<NetrEnumerateTrustedDomains>;
    return m;
}

} // namespace

ndrstub::Server &netlogon_server() {
    static ndrstub::Server s(netlogon::stubs(), netlogon::ClientRecord, managers());
    return s;
}
