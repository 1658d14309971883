// The wkssvc server stubs: the stub kit's server frame over the interface's description, with
// the 16 managers in operation-number order.
#include <vector>

#include "wkssvc.h"

namespace {

using namespace wkssvc;
using ndrstub::manager;

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrWkstaGetInfo_op] = manager<wksmgr::NetrWkstaGetInfo>;
    m[NetrWkstaSetInfo_op] = manager<wksmgr::NetrWkstaSetInfo>;
    m[NetrWkstaUserEnum_op] = manager<wksmgr::NetrWkstaUserEnum>;
    m[NetrWkstaUserGetInfo_op] = manager<wksmgr::NetrWkstaUserGetInfo>;
    m[NetrWkstaUserSetInfo_op] = manager<wksmgr::NetrWkstaUserSetInfo>;
    m[NetrWkstaTransportEnum_op] = manager<wksmgr::NetrWkstaTransportEnum>;
    m[NetrWkstaTransportAdd_op] = manager<wksmgr::NetrWkstaTransportAdd>;
    m[NetrWkstaTransportDel_op] = manager<wksmgr::NetrWkstaTransportDel>;
    m[NetrUseAdd_op] = manager<wksmgr::NetrUseAdd>;
    m[NetrUseGetInfo_op] = manager<wksmgr::NetrUseGetInfo>;
    m[NetrUseDel_op] = manager<wksmgr::NetrUseDel>;
    m[NetrUseEnum_op] = manager<wksmgr::NetrUseEnum>;
    m[NetrMessageBufferSend_op] = manager<wksmgr::NetrMessageBufferSend>;
    m[NetrWorkstationStatisticsGet_op] = manager<wksmgr::NetrWorkstationStatisticsGet>;
    m[I_NetrLogonDomainNameAdd_op] = manager<wksmgr::I_NetrLogonDomainNameAdd>;
    m[I_NetrLogonDomainNameDel_op] = manager<wksmgr::I_NetrLogonDomainNameDel>;
    return m;
}

} // namespace

ndrstub::Server &wkssvc_server() {
    static ndrstub::Server s(wkssvc::stubs(), wkssvc::ClientRecord, managers());
    return s;
}
