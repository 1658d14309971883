// The srvsvc server: the stub frame over the interface's description with one manager per
// operation number, and the managers built so far.
#pragma once

#include <stdint.h>
#include <time.h>

#include "rpcifs/srvsvc.h"

// The server side of srvsvc (its dispatch table in opnum order), made on first use.
ndrstub::Server &srvsvc_server();

// The clock of NetrRemoteTOD: time() unless a test sets its own.
extern time_t (*srvsvc_clock)(time_t *);

extern "C" {
// Canonicalisation managers, exported under their operation names.
uint32_t NetprPathType(char *server, char *path, uint32_t *type, uint32_t flags);
uint32_t NetprPathCanonicalize(char *server, char *path, unsigned char *out, uint32_t outlen,
                               char *prefix, uint32_t *type, uint32_t flags);
uint32_t NetprPathCompare(char *server, char *path1, char *path2, uint32_t type, uint32_t flags);
uint32_t NetprNameValidate(char *server, char *name, uint32_t type, uint32_t flags);
uint32_t NetprNameCanonicalize(char *server, char *name, unsigned char *out, uint32_t outlen,
                               uint32_t type, uint32_t flags);
uint32_t NetprNameCompare(char *server, char *name1, char *name2, uint32_t type, uint32_t flags);
}

namespace srvsmgr {

using namespace srvsvc;

uint32_t NetrCharDevEnum(char *, CHARDEV_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                         uint32_t *resume);
uint32_t NetrCharDevGetInfo(char *, char *, uint32_t, CHARDEV_INFO *);
uint32_t NetrCharDevControl(char *, char *, uint32_t);
uint32_t NetrCharDevQEnum(char *, char *, CHARDEVQ_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                          uint32_t *resume);
uint32_t NetrCharDevQGetInfo(char *, char *, char *, uint32_t, CHARDEVQ_INFO *);
uint32_t NetrCharDevQSetInfo(char *, char *, uint32_t, CHARDEVQ_INFO *, uint32_t *parmerr);
uint32_t NetrCharDevQPurge(char *, char *);
uint32_t NetrCharDevQPurgeSelf(char *, char *, char *);
// The server-wide enumerations over the builders of srvshare/ssenum.h.
uint32_t NetrConnectionEnum(char *, char *qualifier, CONNECT_ENUM_STRUCT *info, uint32_t prefmax,
                            uint32_t *total, uint32_t *resume);
uint32_t NetrFileEnum(char *, char *base, char *user, FILE_ENUM_STRUCT *info, uint32_t prefmax,
                      uint32_t *total, uint32_t *resume);
// One open by its wire id (levels 2 and 3), its close wherever it is held, and the deletion of
// a client's sessions.
uint32_t NetrFileGetInfo(char *, uint32_t id, uint32_t level, FILE_INFO *info);
uint32_t NetrFileClose(char *, uint32_t id);
uint32_t NetrSessionDel(char *, char *client, char *user);
uint32_t NetrSessionEnum(char *, char *client, char *user, SESSION_ENUM_STRUCT *info,
                         uint32_t prefmax, uint32_t *total, uint32_t *resume);
uint32_t NetrShareEnum(char *, SHARE_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                       uint32_t *resume);
uint32_t NetrShareAdd(char *, uint32_t level, SHARE_INFO *info, uint32_t *parmerr);
uint32_t NetrShareGetInfo(char *, char *name, uint32_t level, SHARE_INFO *info);
uint32_t NetrShareSetInfo(char *, char *name, uint32_t level, SHARE_INFO *info, uint32_t *parmerr);
uint32_t NetrShareDel(char *, char *name, uint32_t reserved);
uint32_t NetrShareCheck(char *, char *device, uint32_t *type);
uint32_t NetrShareDelStart(char *, char *name, uint32_t reserved, void **handle);
uint32_t NetrShareDelCommit(void **handle);
// The share-deletion handle's rundown: the uncommitted deletion is carried out.
void ShareDelRundown(void *user);
uint32_t NetrShareDelSticky(char *, char *, uint32_t);
uint32_t NetrShareEnumSticky(char *, SHARE_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                             uint32_t *resume);
uint32_t NetrServerGetInfo(char *, uint32_t level, SERVER_INFO *info);
uint32_t NetrServerSetInfo(char *, uint32_t level, SERVER_INFO *info, uint32_t *parmerr);
uint32_t NetrServerDiskEnum(char *, uint32_t level, DISK_ENUM_CONTAINER *disks, uint32_t,
                            uint32_t *total, uint32_t *resume);
uint32_t NetrServerStatisticsGet(char *, char *, uint32_t level, uint32_t options,
                                 STAT_SERVER_0 **stats);
uint32_t NetrServerTransportAdd(char *, uint32_t level, SERVER_TRANSPORT_INFO_0 *);
uint32_t NetrServerTransportEnum(char *, SERVER_XPORT_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                                 uint32_t *resume);
uint32_t NetrServerTransportDel(char *, uint32_t level, SERVER_TRANSPORT_INFO_0 *);
uint32_t NetrRemoteTOD(char *, TIME_OF_DAY_INFO **tod);
uint32_t I_NetrServerSetServiceBits(char *, char *, uint32_t, uint32_t);
// File security: the ACL store's descriptor of a file below a share.
uint32_t NetrpGetFileSecurity(char *, char *share, char *file, uint32_t info,
                              ADT_SECURITY_DESCRIPTOR **out);
uint32_t NetrpSetFileSecurity(char *, char *share, char *file, uint32_t info,
                              ADT_SECURITY_DESCRIPTOR *sd);

} // namespace srvsmgr
