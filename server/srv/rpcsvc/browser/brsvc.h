// The browser server: the stub frame over the interface's description with its 12 managers.
// Server enumerations ask ozk.ctrl for the browse list that the computer browser keeps; the
// statistics live in the shared control block; the other operations have fixed answers.
#pragma once

#include <stdint.h>

#include "rpcifs/browser.h"

// The server side of browser (its dispatch table in opnum order), made on first use.
ndrstub::Server &browser_server();

namespace brmgr {

using namespace browser;

// The time this server process started (UNIX seconds), which a statistics reset stores.
extern uint32_t ProcessStart;

uint32_t I_BrowserrServerEnum(char *, char *transport, char *client, SERVER_ENUM_STRUCT *info,
                              uint32_t prefmax, uint32_t *total, uint32_t type, char *domain,
                              uint32_t *resume);
uint32_t I_BrowserrDebugCall(char *, uint32_t function, uint32_t option);
uint32_t I_BrowserrQueryOtherDomains(char *, SERVER_ENUM_STRUCT *info, uint32_t *total);
uint32_t I_BrowserrResetNetlogonState(char *);
uint32_t I_BrowserrDebugTrace(char *, char *text);
uint32_t I_BrowserrQueryStatistics(char *, BROWSER_STATISTICS **stats);
uint32_t I_BrowserrResetStatistics(char *);
uint32_t NetrBrowserStatisticsClear(char *);
uint32_t NetrBrowserStatisticsGet(char *, uint32_t level, BROWSER_STATISTICS_STRUCT *info);
uint32_t I_BrowserrSetNetlogonState(char *, char *domain, char *emulated, uint32_t role);
uint32_t I_BrowserrQueryEmulatedDomains(char *, BROWSER_EMULATED_DOMAIN_CONTAINER *info);
uint32_t I_BrowserrServerEnumEx(char *, char *transport, char *client, SERVER_ENUM_STRUCT *info,
                                uint32_t prefmax, uint32_t *total, uint32_t type, char *domain,
                                char *first);

} // namespace brmgr
