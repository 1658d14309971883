// The wkssvc server: the stub frame over the interface's description with its 16 managers,
// which answer from the calling session and the shared control block; uses and transports
// cannot be changed through it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "rpcifs/wkssvc.h"

// The server side of wkssvc (its dispatch table in opnum order), made on first use.
ndrstub::Server &wkssvc_server();

namespace wksmgr {

using namespace wkssvc;

// One entry of the lanman.ini network value: its session device when the entry has at least two
// commas and a switch number that is not negative, else null (the record keeps null strings).
struct NetworkEntry {
    bool named;
    std::string device;
};
std::vector<NetworkEntry> network_entries(const char *value);

uint32_t NetrWkstaGetInfo(char *, uint32_t level, WKSTA_INFO *info);
uint32_t NetrWkstaSetInfo(char *, uint32_t level, WKSTA_INFO *info, uint32_t *parmerr);
uint32_t NetrWkstaUserEnum(char *, WKSTA_USER_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                           uint32_t *resume);
uint32_t NetrWkstaUserGetInfo(char *reserved, uint32_t level, WKSTA_USER_INFO *info);
uint32_t NetrWkstaUserSetInfo(char *reserved, uint32_t level, WKSTA_USER_INFO *info,
                              uint32_t *parmerr);
uint32_t NetrWkstaTransportEnum(char *, WKSTA_TRANSPORT_ENUM_STRUCT *info, uint32_t prefmax,
                                uint32_t *total, uint32_t *resume);
uint32_t NetrWkstaTransportAdd(char *, uint32_t level, WKSTA_TRANSPORT_INFO_0 *transport,
                               uint32_t *parmerr);
uint32_t NetrWkstaTransportDel(char *, char *name, uint32_t force);
uint32_t NetrUseAdd(char *, uint32_t level, USE_INFO *info, uint32_t *parmerr);
uint32_t NetrUseGetInfo(char *, char *name, uint32_t level, USE_INFO *info);
uint32_t NetrUseDel(char *, char *name, uint32_t force);
uint32_t NetrUseEnum(char *, USE_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                     uint32_t *resume);
uint32_t NetrMessageBufferSend(char *, char *recipient, char *from, unsigned char *message,
                               uint32_t size);
uint32_t NetrWorkstationStatisticsGet(char *, char *service, uint32_t level, uint32_t options,
                                      STAT_WORKSTATION_0 **stats);
uint32_t I_NetrLogonDomainNameAdd(char *domain);
uint32_t I_NetrLogonDomainNameDel(char *domain);

} // namespace wksmgr
