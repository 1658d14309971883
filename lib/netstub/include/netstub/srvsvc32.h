// The NT-style server-service and service start-up calls. The server-service calls take a
// server name in any form (null for this server), make it a UNC name and pass everything else
// unchanged to the matching C_Netp* wrapper: the result is the server's API status, or the RPC
// error number when the call itself failed; 8 when the UNC name cannot be made. Buffers they
// return are the wrappers' (NetApiBufferFree).
#pragma once

#include <stdint.h>

#include "netstub/svcctl.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t NetConnectionEnum32(const char *server, const char *qualifier, uint32_t level,
                             uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                             uint32_t *total, uint32_t *resume);
uint32_t NetFileClose32(const char *server, uint32_t file_id);
uint32_t NetFileEnum32(const char *server, const char *base_path, const char *user, uint32_t level,
                       uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                       uint32_t *total, uint32_t *resume);
uint32_t NetFileGetInfo32(const char *server, uint32_t file_id, uint32_t level, uint8_t **buffer);
uint32_t NetServerGetInfo32(const char *server, uint32_t level, uint8_t **buffer);
uint32_t NetServerSetInfo32(const char *server, uint32_t level, uint8_t *buffer,
                            uint32_t *parm_err);
uint32_t NetServerDiskEnum32(const char *server, uint32_t level, uint8_t **buffer,
                             uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                             uint32_t *resume);
uint32_t NetSessionDel32(const char *server, const char *client, const char *user);
uint32_t NetSessionEnum32(const char *server, const char *client, const char *user, uint32_t level,
                          uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                          uint32_t *total, uint32_t *resume);
uint32_t NetSessionGetInfo32(const char *server, const char *client, const char *user,
                             uint32_t level, uint8_t **buffer);
uint32_t NetShareAdd32(const char *server, uint32_t level, uint8_t *buffer, uint32_t *parm_err);
uint32_t NetShareCheck32(const char *server, const char *device, uint32_t *type);
uint32_t NetShareDel32(const char *server, const char *share, uint32_t reserved);
uint32_t NetShareEnum32(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                        uint32_t *entries_read, uint32_t *total, uint32_t *resume);
uint32_t NetShareGetInfo32(const char *server, const char *share, uint32_t level, uint8_t **buffer);
// The wrapper reports no parameter index: *parm_err (when given) is left as it is.
uint32_t NetShareSetInfo32(const char *server, const char *share, uint32_t level, uint8_t *buffer,
                           uint32_t *parm_err);

// A service's configuration through the server's service control manager; results are
// service-control error numbers. A buffer smaller than the record: 122 with *needed set.
uint32_t NetServiceGetStartup(const char *server, const char *service,
                              svcctl::QUERY_SERVICE_CONFIG *config, uint32_t size,
                              uint32_t *needed);
// The eleven values of a configuration change, passed unchanged, under the service database
// lock (1055 while another holds it, nothing changed). Every handle and the lock are released
// on every path.
uint32_t NetServiceSetStartup(const char *server, const char *service, uint32_t type,
                              uint32_t start, uint32_t error, const char *binary, const char *group,
                              uint32_t *tag, const char *dependencies, const char *start_name,
                              const char *password, const char *display);

#ifdef __cplusplus
}
#endif
