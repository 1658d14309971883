// The wkssvc client stubs: one per operation, with the parameter list of the operation, under the
// same raising rules as the lsarpc stubs. Every operation binds by its first string (the server
// name, server-code-set text) through NetpBindRpc on the pipe "wkssvc": operations 8, 9, 10 and
// 12 with impersonation (WKSSVC_IMPERSONATE_HANDLE_bind), the others with identification
// (WKSSVC_IDENTIFY_HANDLE_bind).
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"
#include "rpcifs/wkssvc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of wkssvc.
extern const RpcInterfaceRecord *const Cwkssvc_ClientIfHandle;

// The bindings for a server name ("\\\\server", or null for this machine) on the pipe "wkssvc",
// with the security option of their name; null when none can be made.
RPC_BINDING_HANDLE WKSSVC_IDENTIFY_HANDLE_bind(const char *server);
void WKSSVC_IDENTIFY_HANDLE_unbind(const char *server, RPC_BINDING_HANDLE binding);
RPC_BINDING_HANDLE WKSSVC_IMPERSONATE_HANDLE_bind(const char *server);
void WKSSVC_IMPERSONATE_HANDLE_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CNetrWkstaGetInfo(char *server, uint32_t level, wkssvc::WKSTA_INFO *info);
uint32_t CNetrWkstaSetInfo(char *server, uint32_t level, wkssvc::WKSTA_INFO *info,
                           uint32_t *parm_err);
uint32_t CNetrWkstaUserEnum(char *server, wkssvc::WKSTA_USER_ENUM_STRUCT *info, uint32_t preferred,
                            uint32_t *total, uint32_t *resume);
uint32_t CNetrWkstaUserGetInfo(char *reserved, uint32_t level, wkssvc::WKSTA_USER_INFO *info);
uint32_t CNetrWkstaUserSetInfo(char *reserved, uint32_t level, wkssvc::WKSTA_USER_INFO *info,
                               uint32_t *parm_err);
uint32_t CNetrWkstaTransportEnum(char *server, wkssvc::WKSTA_TRANSPORT_ENUM_STRUCT *info,
                                 uint32_t preferred, uint32_t *total, uint32_t *resume);
uint32_t CNetrWkstaTransportAdd(char *server, uint32_t level,
                                wkssvc::WKSTA_TRANSPORT_INFO_0 *transport, uint32_t *parm_err);
uint32_t CNetrWkstaTransportDel(char *server, char *transport, uint32_t force);
uint32_t CNetrUseAdd(char *server, uint32_t level, wkssvc::USE_INFO *info, uint32_t *parm_err);
uint32_t CNetrUseGetInfo(char *server, char *use, uint32_t level, wkssvc::USE_INFO *info);
uint32_t CNetrUseDel(char *server, char *use, uint32_t force);
uint32_t CNetrUseEnum(char *server, wkssvc::USE_ENUM_STRUCT *info, uint32_t preferred,
                      uint32_t *total, uint32_t *resume);
uint32_t CNetrMessageBufferSend(char *server, char *recipient, char *from, unsigned char *message,
                                uint32_t size);
uint32_t CNetrWorkstationStatisticsGet(char *server, char *service, uint32_t level,
                                       uint32_t options, wkssvc::STAT_WORKSTATION_0 **stats);
uint32_t I_CNetrLogonDomainNameAdd(char *domain);
uint32_t I_CNetrLogonDomainNameDel(char *domain);

#ifdef __cplusplus
}
#endif
