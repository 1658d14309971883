// The workstation client calls of the NT-style Net API over the wkssvc stubs. The server name
// goes to the stub unchanged ("\\\\NAME", or null for this machine). Results are the server's
// status, or 50 when the RPC layer fails: then no output is written and nothing the stub
// allocated is kept. Argument checks (87, 124) send nothing. Records and lists are handed over
// as the stub allocated them (NetApiBufferFree), lists on 0 and 234 with the entries read.
#pragma once

#include <stdint.h>

#include "rpcifs/wkssvc.h"

#ifdef __cplusplus
extern "C" {
#endif

// *buffer is cleared first.
uint32_t NetWkstaGetInfo32(const char *server, uint32_t level, uint8_t **buffer);
uint32_t NetWkstaSetInfo32(const char *server, uint32_t level, uint8_t *buffer, uint32_t *parm_err);
// Level 0 or 1 (else 124); *resume may be null.
uint32_t NetWkstaUserEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                          uint32_t *entries_read, uint32_t *total, uint32_t *resume);
// The reserved argument must be null (87).
uint32_t NetWkstaUserGetInfo(const char *reserved, uint32_t level, uint8_t **buffer);
uint32_t NetWkstaUserSetInfo(const char *reserved, uint32_t level, uint8_t *buffer,
                             uint32_t *parm_err);
// Level 0 (else 124); *resume may be null.
uint32_t NetWkstaTransportEnum(const char *server, uint32_t level, uint8_t **buffer,
                               uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                               uint32_t *resume);
uint32_t NetWkstaTransportAdd(const char *server, uint32_t level, uint8_t *buffer,
                              uint32_t *parm_err);
uint32_t NetWkstaTransportDel(const char *server, const char *transport, uint32_t force);
// Level 0 (else 124) and options 0 (else 87): the 216-byte record of "LanmanWorkstation".
uint32_t NetWkstaStatisticsGet(const char *server, uint32_t level, uint32_t options,
                               uint8_t **buffer);

#ifdef __cplusplus
}
#endif
