// The wkssvc client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/wksstub.h"

#include "bind/bindsel.h"
#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Cwkssvc_ClientIfHandle = &wkssvc::ClientRecord;
}

extern "C" uint32_t CNetrWkstaGetInfo(char *server, uint32_t level, wkssvc::WKSTA_INFO *info) {
    void *args[] = {&server, &level, &info, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaGetInfo_op, args);
}

extern "C" uint32_t CNetrWkstaSetInfo(char *server, uint32_t level, wkssvc::WKSTA_INFO *info,
                                      uint32_t *parm_err) {
    void *args[] = {&server, &level, &info, &parm_err, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaSetInfo_op, args);
}

extern "C" uint32_t CNetrWkstaUserEnum(char *server, wkssvc::WKSTA_USER_ENUM_STRUCT *info,
                                       uint32_t preferred, uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaUserEnum_op, args);
}

extern "C" uint32_t CNetrWkstaUserGetInfo(char *reserved, uint32_t level,
                                          wkssvc::WKSTA_USER_INFO *info) {
    void *args[] = {&reserved, &level, &info, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaUserGetInfo_op, args);
}

extern "C" uint32_t CNetrWkstaUserSetInfo(char *reserved, uint32_t level,
                                          wkssvc::WKSTA_USER_INFO *info, uint32_t *parm_err) {
    void *args[] = {&reserved, &level, &info, &parm_err, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaUserSetInfo_op, args);
}

extern "C" uint32_t CNetrWkstaTransportEnum(char *server, wkssvc::WKSTA_TRANSPORT_ENUM_STRUCT *info,
                                            uint32_t preferred, uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaTransportEnum_op, args);
}

extern "C" uint32_t CNetrWkstaTransportAdd(char *server, uint32_t level,
                                           wkssvc::WKSTA_TRANSPORT_INFO_0 *transport,
                                           uint32_t *parm_err) {
    void *args[] = {&server, &level, &transport, &parm_err, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaTransportAdd_op, args);
}

extern "C" uint32_t CNetrWkstaTransportDel(char *server, char *transport, uint32_t force) {
    void *args[] = {&server, &transport, &force, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWkstaTransportDel_op, args);
}

extern "C" uint32_t CNetrUseAdd(char *server, uint32_t level, wkssvc::USE_INFO *info,
                                uint32_t *parm_err) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &level, &info, &parm_err, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrUseAdd_op, args);
}

extern "C" uint32_t CNetrUseGetInfo(char *server, char *use, uint32_t level,
                                    wkssvc::USE_INFO *info) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &use, &level, &info, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrUseGetInfo_op, args);
}

extern "C" uint32_t CNetrUseDel(char *server, char *use, uint32_t force) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &use, &force, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrUseDel_op, args);
}

extern "C" uint32_t CNetrUseEnum(char *server, wkssvc::USE_ENUM_STRUCT *info, uint32_t preferred,
                                 uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrUseEnum_op, args);
}

extern "C" uint32_t CNetrMessageBufferSend(char *server, char *recipient, char *from,
                                           unsigned char *message, uint32_t size) {
    netstub::UseVariant variant(netstub::BindVariant::Alternate);
    void *args[] = {&server, &recipient, &from, &message, &size, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrMessageBufferSend_op, args);
}

extern "C" uint32_t CNetrWorkstationStatisticsGet(char *server, char *service, uint32_t level,
                                                  uint32_t options,
                                                  wkssvc::STAT_WORKSTATION_0 **stats) {
    void *args[] = {&server, &service, &level, &options, &stats, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::NetrWorkstationStatisticsGet_op, args);
}

extern "C" uint32_t I_CNetrLogonDomainNameAdd(char *domain) {
    void *args[] = {&domain, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::I_NetrLogonDomainNameAdd_op, args);
}

extern "C" uint32_t I_CNetrLogonDomainNameDel(char *domain) {
    void *args[] = {&domain, nullptr};
    return ndrstub::call(wkssvc::stubs(), wkssvc::I_NetrLogonDomainNameDel_op, args);
}
