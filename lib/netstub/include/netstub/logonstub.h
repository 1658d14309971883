// The netlogon client stubs: one per operation, with the parameter list of the operation, under
// the same raising rules as the lsarpc stubs. Every operation binds by its server name
// (server-code-set text) through LOGONSRV_HANDLE_bind.
#pragma once

#include <stdint.h>

#include "ledger/netlogon.h"
#include "rpc/rpc.h"
#include "rpcifs/netlogon.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of netlogon.
extern const RpcInterfaceRecord *const Clogon_ClientIfHandle;
// The implicit binding of netlogon; nothing in the library sets it.
extern RPC_BINDING_HANDLE logon_bhandle;

// The binding for a server name on \pipe\netlogon; null when none can be made.
RPC_BINDING_HANDLE LOGONSRV_HANDLE_bind(const char *server);
void LOGONSRV_HANDLE_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CNetrLogonUasLogon(char *server, char *account, char *workstation,
                            netlogon::NETLOGON_VALIDATION_UAS_INFO **info);
uint32_t CNetrLogonUasLogoff(char *server, char *account, char *workstation,
                             netlogon::NETLOGON_LOGOFF_UAS_INFO *info);
uint32_t CNetrLogonSamLogon(char *logon_server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                            NETLOGON_LEVEL *logon, uint16_t validation_level,
                            NETLOGON_VALIDATION *validation, uint8_t *authoritative);
uint32_t CNetrLogonSamLogoff(char *logon_server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                             NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                             NETLOGON_LEVEL *logon);
uint32_t CNetrServerReqChallenge(char *primary, char *computer, NETLOGON_CREDENTIAL *client,
                                 NETLOGON_CREDENTIAL *server);
uint32_t CNetrServerAuthenticate(char *primary, char *account, uint16_t channel, char *computer,
                                 NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server);
uint32_t CNetrServerPasswordSet(char *primary, char *account, uint16_t channel, char *computer,
                                NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                                uint8_t *new_password);
uint32_t CNetrDatabaseDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                             NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                             NLPR_MODIFIED_COUNT *serial, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                             uint32_t preferred);
uint32_t CNetrDatabaseSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                           uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                           uint32_t preferred);
uint32_t CNetrAccountDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, netlogon::UAS_INFO_0 *record_id,
                            uint32_t count, uint32_t level, uint8_t *buffer, uint32_t size,
                            uint32_t *returned, uint32_t *total, netlogon::UAS_INFO_0 *next);
uint32_t CNetrAccountSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                          NETLOGON_AUTHENTICATOR *return_auth, uint32_t reference, uint32_t level,
                          uint8_t *buffer, uint32_t size, uint32_t *returned, uint32_t *total,
                          uint32_t *next_reference, netlogon::UAS_INFO_0 *last);
uint32_t CNetrGetDCName(char *server, char *domain, char **name);
uint32_t CNetrLogonControl(char *server, uint32_t function, uint32_t level,
                           NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t CNetrGetAnyDCName(char *server, char *domain, char **name);
uint32_t CNetrLogonControl2(char *server, uint32_t function, uint32_t level,
                            NETLOGON_CONTROL_DATA_INFORMATION *data,
                            NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t CNetrServerAuthenticate2(char *primary, char *account, uint16_t channel, char *computer,
                                  NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server,
                                  uint32_t *flags);
uint32_t CNetrDatabaseSync2(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                            uint16_t restart, uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                            uint32_t preferred);
uint32_t CNetrDatabaseRedo(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint8_t *entry, uint32_t size,
                           NETLOGON_DELTA_ENUM_ARRAY **deltas);
uint32_t CNetrLogonControl2Ex(char *server, uint32_t function, uint32_t level,
                              NETLOGON_CONTROL_DATA_INFORMATION *data,
                              NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t CNetrEnumerateTrustedDomains(char *server, netlogon::DOMAIN_NAME_BUFFER *domains);

#ifdef __cplusplus
}
#endif
