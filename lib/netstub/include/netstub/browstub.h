// The browser client stubs: one per operation, with the parameter list of the operation, under
// the same raising rules as the lsarpc stubs. Every operation binds by its server name
// (server-code-set text) through BROWSER_IDENTIFY_HANDLE_bind, NetpBindRpc on the pipe
// "browser".
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"
#include "rpcifs/browser.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of browser.
extern const RpcInterfaceRecord *const Cbrowser_ClientIfHandle;
// The implicit binding of browser; nothing in the library sets it.
extern RPC_BINDING_HANDLE browser_bhandle;

// The bindings for a server name ("\\\\server", or null for this machine) on the pipe "browser",
// with the security option of their name; null when none can be made.
RPC_BINDING_HANDLE BROWSER_IDENTIFY_HANDLE_bind(const char *server);
void BROWSER_IDENTIFY_HANDLE_unbind(const char *server, RPC_BINDING_HANDLE binding);
RPC_BINDING_HANDLE BROWSER_IMPERSONATE_HANDLE_bind(const char *server);
void BROWSER_IMPERSONATE_HANDLE_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CI_BrowserrServerEnum(char *server, char *transport, char *client,
                               browser::SERVER_ENUM_STRUCT *info, uint32_t preferred,
                               uint32_t *total, uint32_t type, char *domain, uint32_t *resume);
uint32_t CI_BrowserrDebugCall(char *server, uint32_t function, uint32_t option);
uint32_t CI_BrowserrQueryOtherDomains(char *server, browser::SERVER_ENUM_STRUCT *info,
                                      uint32_t *total);
uint32_t CI_BrowserrResetNetlogonState(char *server);
uint32_t CI_BrowserrDebugTrace(char *server, char *text);
uint32_t CI_BrowserrQueryStatistics(char *server, browser::BROWSER_STATISTICS **statistics);
uint32_t CI_BrowserrResetStatistics(char *server);
uint32_t CNetrBrowserStatisticsClear(char *server);
uint32_t CNetrBrowserStatisticsGet(char *server, uint32_t level,
                                   browser::BROWSER_STATISTICS_STRUCT *statistics);
uint32_t CI_BrowserrSetNetlogonState(char *server, char *domain, char *emulated, uint32_t role);
uint32_t CI_BrowserrQueryEmulatedDomains(char *server,
                                         browser::BROWSER_EMULATED_DOMAIN_CONTAINER *domains);
uint32_t CI_BrowserrServerEnumEx(char *server, char *transport, char *client,
                                 browser::SERVER_ENUM_STRUCT *info, uint32_t preferred,
                                 uint32_t *total, uint32_t type, char *domain, char *first);

#ifdef __cplusplus
}
#endif
