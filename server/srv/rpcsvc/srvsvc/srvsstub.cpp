// The srvsvc server stubs: the stub kit's server frame over the interface's description, with
// the managers in operation-number order. An operation without a manager yet is refused by the
// frame with a fault (1745).
#include <vector>

#include "srvsvc.h"

namespace {

using namespace srvsvc;
using ndrstub::manager;

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrCharDevEnum_op] = manager<srvsmgr::NetrCharDevEnum>;
    m[NetrCharDevGetInfo_op] = manager<srvsmgr::NetrCharDevGetInfo>;
    m[NetrCharDevControl_op] = manager<srvsmgr::NetrCharDevControl>;
    m[NetrCharDevQEnum_op] = manager<srvsmgr::NetrCharDevQEnum>;
    m[NetrCharDevQGetInfo_op] = manager<srvsmgr::NetrCharDevQGetInfo>;
    m[NetrCharDevQSetInfo_op] = manager<srvsmgr::NetrCharDevQSetInfo>;
    m[NetrCharDevQPurge_op] = manager<srvsmgr::NetrCharDevQPurge>;
    m[NetrCharDevQPurgeSelf_op] = manager<srvsmgr::NetrCharDevQPurgeSelf>;
    m[NetrConnectionEnum_op] = manager<srvsmgr::NetrConnectionEnum>;
    m[NetrFileEnum_op] = manager<srvsmgr::NetrFileEnum>;
    m[NetrFileGetInfo_op] = manager<srvsmgr::NetrFileGetInfo>;
    m[NetrFileClose_op] = manager<srvsmgr::NetrFileClose>;
    m[NetrSessionEnum_op] = manager<srvsmgr::NetrSessionEnum>;
    m[NetrSessionDel_op] = manager<srvsmgr::NetrSessionDel>;
    m[NetrShareAdd_op] = manager<srvsmgr::NetrShareAdd>;
    m[NetrShareEnum_op] = manager<srvsmgr::NetrShareEnum>;
    m[NetrShareGetInfo_op] = manager<srvsmgr::NetrShareGetInfo>;
    m[NetrShareSetInfo_op] = manager<srvsmgr::NetrShareSetInfo>;
    m[NetrShareDel_op] = manager<srvsmgr::NetrShareDel>;
    m[NetrShareCheck_op] = manager<srvsmgr::NetrShareCheck>;
    m[NetrShareDelStart_op] = manager<srvsmgr::NetrShareDelStart>;
    m[NetrShareDelCommit_op] = manager<srvsmgr::NetrShareDelCommit>;
    m[NetrShareDelSticky_op] = manager<srvsmgr::NetrShareDelSticky>;
    m[NetrServerGetInfo_op] = manager<srvsmgr::NetrServerGetInfo>;
    m[NetrServerSetInfo_op] = manager<srvsmgr::NetrServerSetInfo>;
    m[NetrServerDiskEnum_op] = manager<srvsmgr::NetrServerDiskEnum>;
    m[NetrServerStatisticsGet_op] = manager<srvsmgr::NetrServerStatisticsGet>;
    m[NetrServerTransportAdd_op] = manager<srvsmgr::NetrServerTransportAdd>;
    m[NetrServerTransportEnum_op] = manager<srvsmgr::NetrServerTransportEnum>;
    m[NetrServerTransportDel_op] = manager<srvsmgr::NetrServerTransportDel>;
    m[NetrRemoteTOD_op] = manager<srvsmgr::NetrRemoteTOD>;
    m[I_NetrServerSetServiceBits_op] = manager<srvsmgr::I_NetrServerSetServiceBits>;
    m[NetprPathType_op] = manager<NetprPathType>;
    m[NetprPathCanonicalize_op] = manager<NetprPathCanonicalize>;
    m[NetprPathCompare_op] = manager<NetprPathCompare>;
    m[NetprNameValidate_op] = manager<NetprNameValidate>;
    m[NetprNameCanonicalize_op] = manager<NetprNameCanonicalize>;
    m[NetprNameCompare_op] = manager<NetprNameCompare>;
    m[NetrShareEnumSticky_op] = manager<srvsmgr::NetrShareEnumSticky>;
    m[NetrpGetFileSecurity_op] = manager<srvsmgr::NetrpGetFileSecurity>;
    m[NetrpSetFileSecurity_op] = manager<srvsmgr::NetrpSetFileSecurity>;
    return m;
}

} // namespace

ndrstub::Server &srvsvc_server() {
    static bool rundown = (srvsvc::set_share_del_rundown(srvsmgr::ShareDelRundown), true);
    (void)rundown;
    static ndrstub::Server s(srvsvc::stubs(), srvsvc::ClientRecord, managers());
    return s;
}
