// The srvsvc client stubs: one per operation, with the parameter list of the operation, under
// the same raising rules as the lsarpc stubs. Every operation but NetrShareDelCommit binds by its
// server name (server-code-set text) through SRVSVC_HANDLE_bind; NetrShareDelCommit binds through
// the context handle that NetrShareDelStart returned. Operations 30 to 35 carry the operation
// names themselves.
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"
#include "rpcifs/srvsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of srvsvc.
extern const RpcInterfaceRecord *const Csrvsvc_ClientIfHandle;

// The binding for a server name ("\\\\server", or null for this machine) on \pipe\srvsvc; null
// when none can be made, which the stub raises as 1702.
RPC_BINDING_HANDLE SRVSVC_HANDLE_bind(const char *server);
void SRVSVC_HANDLE_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CNetrCharDevEnum(char *server, srvsvc::CHARDEV_ENUM_STRUCT *info, uint32_t preferred,
                          uint32_t *total, uint32_t *resume);
uint32_t CNetrCharDevGetInfo(char *server, char *device, uint32_t level,
                             srvsvc::CHARDEV_INFO *info);
uint32_t CNetrCharDevControl(char *server, char *device, uint32_t opcode);
uint32_t CNetrCharDevQEnum(char *server, char *user, srvsvc::CHARDEVQ_ENUM_STRUCT *info,
                           uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrCharDevQGetInfo(char *server, char *queue, char *user, uint32_t level,
                              srvsvc::CHARDEVQ_INFO *info);
uint32_t CNetrCharDevQSetInfo(char *server, char *queue, uint32_t level,
                              srvsvc::CHARDEVQ_INFO *info, uint32_t *parm_err);
uint32_t CNetrCharDevQPurge(char *server, char *queue);
uint32_t CNetrCharDevQPurgeSelf(char *server, char *queue, char *computer);
uint32_t CNetrConnectionEnum(char *server, char *qualifier, srvsvc::CONNECT_ENUM_STRUCT *info,
                             uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrFileEnum(char *server, char *base_path, char *user, srvsvc::FILE_ENUM_STRUCT *info,
                       uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrFileGetInfo(char *server, uint32_t file_id, uint32_t level, srvsvc::FILE_INFO *info);
uint32_t CNetrFileClose(char *server, uint32_t file_id);
uint32_t CNetrSessionEnum(char *server, char *client, char *user, srvsvc::SESSION_ENUM_STRUCT *info,
                          uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrSessionDel(char *server, char *client, char *user);
uint32_t CNetrShareAdd(char *server, uint32_t level, srvsvc::SHARE_INFO *info, uint32_t *parm_err);
uint32_t CNetrShareEnum(char *server, srvsvc::SHARE_ENUM_STRUCT *info, uint32_t preferred,
                        uint32_t *total, uint32_t *resume);
uint32_t CNetrShareGetInfo(char *server, char *share, uint32_t level, srvsvc::SHARE_INFO *info);
uint32_t CNetrShareSetInfo(char *server, char *share, uint32_t level, srvsvc::SHARE_INFO *info,
                           uint32_t *parm_err);
uint32_t CNetrShareDel(char *server, char *share, uint32_t reserved);
uint32_t CNetrShareDelSticky(char *server, char *share, uint32_t reserved);
uint32_t CNetrShareCheck(char *server, char *device, uint32_t *type);
uint32_t CNetrServerGetInfo(char *server, uint32_t level, srvsvc::SERVER_INFO *info);
uint32_t CNetrServerSetInfo(char *server, uint32_t level, srvsvc::SERVER_INFO *info,
                            uint32_t *parm_err);
uint32_t CNetrServerDiskEnum(char *server, uint32_t level, srvsvc::DISK_ENUM_CONTAINER *disks,
                             uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrServerStatisticsGet(char *server, char *service, uint32_t level, uint32_t options,
                                  srvsvc::STAT_SERVER_0 **stats);
uint32_t CNetrServerTransportAdd(char *server, uint32_t level,
                                 srvsvc::SERVER_TRANSPORT_INFO_0 *transport);
uint32_t CNetrServerTransportEnum(char *server, srvsvc::SERVER_XPORT_ENUM_STRUCT *info,
                                  uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrServerTransportDel(char *server, uint32_t level,
                                 srvsvc::SERVER_TRANSPORT_INFO_0 *transport);
uint32_t CNetrRemoteTOD(char *server, srvsvc::TIME_OF_DAY_INFO **tod);
uint32_t I_CNetrServerSetServiceBits(char *server, char *transport, uint32_t bits, uint32_t update);
uint32_t NetprPathType(char *server, char *path, uint32_t *type, uint32_t flags);
uint32_t NetprPathCanonicalize(char *server, char *path, unsigned char *out, uint32_t outlen,
                               char *prefix, uint32_t *type, uint32_t flags);
uint32_t NetprPathCompare(char *server, char *path1, char *path2, uint32_t type, uint32_t flags);
uint32_t NetprNameValidate(char *server, char *name, uint32_t type, uint32_t flags);
uint32_t NetprNameCanonicalize(char *server, char *name, unsigned char *out, uint32_t outlen,
                               uint32_t type, uint32_t flags);
uint32_t NetprNameCompare(char *server, char *name1, char *name2, uint32_t type, uint32_t flags);
uint32_t CNetrShareEnumSticky(char *server, srvsvc::SHARE_ENUM_STRUCT *info, uint32_t preferred,
                              uint32_t *total, uint32_t *resume);
uint32_t CNetrShareDelStart(char *server, char *share, uint32_t reserved, void **handle);
uint32_t CNetrShareDelCommit(void **handle);
uint32_t CNetrpGetFileSecurity(char *server, char *share, char *file, uint32_t info,
                               srvsvc::ADT_SECURITY_DESCRIPTOR **sd);
uint32_t CNetrpSetFileSecurity(char *server, char *share, char *file, uint32_t info,
                               srvsvc::ADT_SECURITY_DESCRIPTOR *sd);

#ifdef __cplusplus
}
#endif
