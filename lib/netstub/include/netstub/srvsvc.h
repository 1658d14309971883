// The server service client: the C_Netp* wrappers over the srvsvc stubs. Server names are used
// as the binding's network address ("\\\\server", null for this machine); strings are server-code-
// set text. Each call returns the server's status, or an RPC failure raised during the call
// unchanged (1722 for an unreachable server). Every returned buffer is one block that one
// NetApiBufferFree releases; descriptors in returned records are checked self-relative ones.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Enumerations -------------------------------------------------------------------------
// The server fills a container of the caller's level: its array goes to *buffer and its count
// to *entries_read (null and 0 when none came back); 234 arrives with a filled buffer.

uint32_t C_NetpCharDevEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                           uint32_t *entries_read, uint32_t *total, uint32_t *resume);
uint32_t C_NetpCharDevQEnum(const char *server, const char *user, uint32_t level, uint8_t **buffer,
                            uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                            uint32_t *resume);
uint32_t C_NetpConnectionEnum(const char *server, const char *qualifier, uint32_t level,
                              uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                              uint32_t *total, uint32_t *resume);
uint32_t C_NetpFileEnum(const char *server, const char *base_path, const char *user, uint32_t level,
                        uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                        uint32_t *total, uint32_t *resume);
uint32_t C_NetpSessionEnum(const char *server, const char *client, const char *user, uint32_t level,
                           uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                           uint32_t *total, uint32_t *resume);
// Levels 0, 1, 2 and 502 only (124 otherwise, with the three outputs 0).
uint32_t C_NetpShareEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                         uint32_t *entries_read, uint32_t *total, uint32_t *resume);
uint32_t C_NetpShareEnumSticky(const char *server, uint32_t level, uint8_t **buffer,
                               uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                               uint32_t *resume);
uint32_t C_NetpServerTransportEnum(const char *server, uint32_t level, uint8_t **buffer,
                                   uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                                   uint32_t *resume);
// The drive names, with the server's terminating empty entry, which *entries_read leaves out.
uint32_t C_NetpServerDiskEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                              uint32_t *resume);

// ---- One record ---------------------------------------------------------------------------
// *buffer is cleared first and receives the server's record.

uint32_t C_NetpCharDevGetInfo(const char *server, const char *device, uint32_t level,
                              uint8_t **buffer);
uint32_t C_NetpCharDevControl(const char *server, const char *device, uint32_t opcode);
uint32_t C_NetpCharDevQGetInfo(const char *server, const char *queue, const char *user,
                               uint32_t level, uint8_t **buffer);
uint32_t C_NetpCharDevQSetInfo(const char *server, const char *queue, uint32_t level,
                               uint8_t *buffer, uint32_t *parm_err);
uint32_t NetCharDevQPurge(const char *server, const char *queue);
uint32_t C_NetpCharDevQPurgeSelf(const char *server, const char *queue, const char *computer);
uint32_t C_NetpFileGetInfo(const char *server, uint32_t file_id, uint32_t level, uint8_t **buffer);
uint32_t C_NetpFileClose(const char *server, uint32_t file_id);
// One client's session with one user: 87 for a null name (an empty one is sent), 2312 when the
// server found none.
uint32_t C_NetpSessionGetInfo(const char *server, const char *client, const char *user,
                              uint32_t level, uint8_t **buffer);
uint32_t C_NetpSessionDel(const char *server, const char *client, const char *user);

// ---- Shares -------------------------------------------------------------------------------

// Levels 2 and 502 (124 otherwise). A level-502 descriptor goes out as a self-relative copy and
// the record points at the caller's own again; a null one is sent with length 0, which stays.
uint32_t C_NetpShareAdd(const char *server, uint32_t level, uint8_t *buffer, uint32_t *parm_err);
// Levels 0, 1, 2 and 502 (124 otherwise); a null or empty share name: 87. A level-502 record's
// descriptor is checked and imported (1338 for one that is not a valid self-relative descriptor
// of its length; the record stays with the caller).
uint32_t C_NetpShareGetInfo(const char *server, const char *share, uint32_t level,
                            uint8_t **buffer);
// Levels 502 and 1501 send their descriptor as a self-relative copy; the caller's length and
// pointer are put back afterwards.
uint32_t C_NetpShareSetInfo(const char *server, const char *share, uint32_t level, uint8_t *buffer);
// "IPC$" (any case) is deleted in two steps; 87 for a null or empty name or reserved not 0.
uint32_t C_NetpShareDel(const char *server, const char *share, uint32_t reserved);
uint32_t C_NetpShareDelSticky(const char *server, const char *share, uint32_t reserved);
uint32_t C_NetpShareCheck(const char *server, const char *device, uint32_t *type);

// ---- Server -------------------------------------------------------------------------------

uint32_t C_NetpServerGetInfo(const char *server, uint32_t level, uint8_t **buffer);
uint32_t C_NetpServerSetInfo(const char *server, uint32_t level, uint8_t *buffer,
                             uint32_t *parm_err);
// The statistics of the service "SERVER".
uint32_t C_NetpServerStatisticsGet(const char *server, uint32_t level, uint32_t options,
                                   uint8_t **buffer);
uint32_t C_NetpServerTransportAdd(const char *server, uint32_t level, uint8_t *buffer);
uint32_t C_NetpServerTransportDel(const char *server, uint32_t level, uint8_t *buffer);
uint32_t C_NetpRemoteTOD(const char *server, uint8_t **buffer);

// ---- File security ------------------------------------------------------------------------

// The file's descriptor (one block of *length bytes, the caller's to free): 1338 when the reply
// has none or it is not a valid self-relative descriptor of its length.
uint32_t C_NetpGetFileSecurity(const char *server, const char *share, const char *file,
                               uint32_t requested, void **sd, uint32_t *length);
// The descriptor (absolute or self-relative) goes out as a self-relative copy.
uint32_t C_NetpSetFileSecurity(const char *server, const char *share, const char *file,
                               uint32_t info, void *sd);

#ifdef __cplusplus
}
#endif
