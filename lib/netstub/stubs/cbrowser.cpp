// The browser client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/browstub.h"

#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Cbrowser_ClientIfHandle = &browser::ClientRecord;
RPC_BINDING_HANDLE browser_bhandle = nullptr;
}

extern "C" uint32_t CI_BrowserrServerEnum(char *server, char *transport, char *client,
                                          browser::SERVER_ENUM_STRUCT *info, uint32_t preferred,
                                          uint32_t *total, uint32_t type, char *domain,
                                          uint32_t *resume) {
    void *args[] = {&server, &transport, &client, &info,   &preferred,
                    &total,  &type,      &domain, &resume, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrServerEnum_op, args);
}

extern "C" uint32_t CI_BrowserrDebugCall(char *server, uint32_t function, uint32_t option) {
    void *args[] = {&server, &function, &option, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrDebugCall_op, args);
}

extern "C" uint32_t CI_BrowserrQueryOtherDomains(char *server, browser::SERVER_ENUM_STRUCT *info,
                                                 uint32_t *total) {
    void *args[] = {&server, &info, &total, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrQueryOtherDomains_op, args);
}

extern "C" uint32_t CI_BrowserrResetNetlogonState(char *server) {
    void *args[] = {&server, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrResetNetlogonState_op, args);
}

extern "C" uint32_t CI_BrowserrDebugTrace(char *server, char *text) {
    void *args[] = {&server, &text, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrDebugTrace_op, args);
}

extern "C" uint32_t CI_BrowserrQueryStatistics(char *server,
                                               browser::BROWSER_STATISTICS **statistics) {
    void *args[] = {&server, &statistics, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrQueryStatistics_op, args);
}

extern "C" uint32_t CI_BrowserrResetStatistics(char *server) {
    void *args[] = {&server, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrResetStatistics_op, args);
}

extern "C" uint32_t CNetrBrowserStatisticsClear(char *server) {
    void *args[] = {&server, nullptr};
    return ndrstub::call(browser::stubs(), browser::NetrBrowserStatisticsClear_op, args);
}

extern "C" uint32_t CNetrBrowserStatisticsGet(char *server, uint32_t level,
                                              browser::BROWSER_STATISTICS_STRUCT *statistics) {
    void *args[] = {&server, &level, &statistics, nullptr};
    return ndrstub::call(browser::stubs(), browser::NetrBrowserStatisticsGet_op, args);
}

extern "C" uint32_t CI_BrowserrSetNetlogonState(char *server, char *domain, char *emulated,
                                                uint32_t role) {
    void *args[] = {&server, &domain, &emulated, &role, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrSetNetlogonState_op, args);
}

extern "C" uint32_t
CI_BrowserrQueryEmulatedDomains(char *server, browser::BROWSER_EMULATED_DOMAIN_CONTAINER *domains) {
    void *args[] = {&server, &domains, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrQueryEmulatedDomains_op, args);
}

extern "C" uint32_t CI_BrowserrServerEnumEx(char *server, char *transport, char *client,
                                            browser::SERVER_ENUM_STRUCT *info, uint32_t preferred,
                                            uint32_t *total, uint32_t type, char *domain,
                                            char *first) {
    void *args[] = {&server, &transport, &client, &info,  &preferred,
                    &total,  &type,      &domain, &first, nullptr};
    return ndrstub::call(browser::stubs(), browser::I_BrowserrServerEnumEx_op, args);
}
