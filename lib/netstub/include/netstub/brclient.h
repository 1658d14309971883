// The browser client calls of the NT-style Net API over the browser stubs. The server name goes
// to the stub unchanged ("\\\\NAME", or null for this machine). Results are the server's status,
// or 50 when the RPC layer fails (no binding, no answer, a reply that does not unmarshal): then
// no output is written and nothing the stub allocated is kept. Lists are handed over on 0 and
// 234 as one block (NetApiBufferFree) with the entries read.
#pragma once

#include <stdint.h>

#include "rpcifs/browser.h"

#ifdef __cplusplus
extern "C" {
#endif

// Level 100 or 101 (else 124); *resume may be null.
uint32_t I_BrowserServerEnum(const char *server, const char *transport, const char *client,
                             uint32_t level, uint8_t **buffer, uint32_t preferred,
                             uint32_t *entries_read, uint32_t *total, uint32_t type,
                             const char *domain, uint32_t *resume);
uint32_t I_BrowserServerEnumEx(const char *server, const char *transport, const char *client,
                               uint32_t level, uint8_t **buffer, uint32_t preferred,
                               uint32_t *entries_read, uint32_t *total, uint32_t type,
                               const char *domain, const char *first);
// The other domains the browser knows, at level 100.
uint32_t I_BrowserQueryOtherDomains(const char *server, uint8_t **buffer, uint32_t *entries_read,
                                    uint32_t *total);
uint32_t I_BrowserResetNetlogonState(const char *server);
// The browser's 92-byte statistics record, allocated by the stub (NetApiBufferFree).
uint32_t I_BrowserQueryStatistics(const char *server, browser::BROWSER_STATISTICS **statistics);
uint32_t I_BrowserResetStatistics(const char *server);
// Level 100 or 101 (else 124, *buffer cleared first): the records of the level.
uint32_t NetBrowserStatisticsGet(const char *server, uint32_t level, uint8_t **buffer);

#ifdef __cplusplus
}
#endif
