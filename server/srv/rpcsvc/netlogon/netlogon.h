// The netlogon server: the stub frame over the interface's description, the managers (one per
// operation, named after it) and the conversions of the accounts library's logon and
// replication answers to the wire form.
#pragma once

#include <stdint.h>

#include "ledger/netlogon.h"
#include "rpcifs/netlogon.h"

// The server side of netlogon (its dispatch table in opnum order), made on first use.
ndrstub::Server &netlogon_server();

extern "C" {

// ---- Reply conversions --------------------------------------------------------------------

// The library's validation record (freed in every case) becomes one new block in wire form
// (levels other than 2 carry the six profile strings); 0, or 0xC000009A with *record null. A
// level-3 record keeps its extra-SID count and array after the copied record.
NTSTATUS Export_NETLOGON_VALIDATION_SAM_INFO(uint16_t logon_level,
                                             NETLOGON_VALIDATION_SAM_INFO **record);
NTSTATUS Export_NETLOGON_VALIDATION_SAM_INFO2(uint16_t logon_level,
                                              NETLOGON_VALIDATION_SAM_INFO2 **record);
// Every record's strings and times to wire form in place: 0, 0xC0000017 (no entries to a
// nonzero count) or 0xC000009A (entries before the failing one stay converted).
NTSTATUS Export_NETLOGON_DELTA_ENUM_ARRAY(NETLOGON_DELTA_ENUM_ARRAY *deltas);
// A new array of UTF-16 strings (each its own block) replaces the old array, which is freed
// with its strings: 0 or 0xC0000001.
NTSTATUS Export_MBSCHAR_STRING_ARRAY(MBSCHAR_STRING **array, uint32_t count);
// The identity's domain, user and workstation names to the server code set in place; 0 or
// 0xC000009A.
NTSTATUS Import_NETLOGON_LOGON_IDENTITY_INFO(NETLOGON_LOGON_IDENTITY_INFO *identity);

// ---- Managers -------------------------------------------------------------------------------

uint32_t NetrLogonUasLogon(char *server, char *account, char *workstation,
                           netlogon::NETLOGON_VALIDATION_UAS_INFO **info);
uint32_t NetrLogonUasLogoff(char *server, char *account, char *workstation,
                            netlogon::NETLOGON_LOGOFF_UAS_INFO *info);
uint32_t NetrLogonSamLogon(char *logon_server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                           NETLOGON_LEVEL *logon, uint16_t validation_level,
                           NETLOGON_VALIDATION *validation, uint8_t *authoritative);
uint32_t NetrLogonSamLogoff(char *logon_server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                            NETLOGON_LEVEL *logon);
uint32_t NetrServerReqChallenge(char *primary, char *computer, NETLOGON_CREDENTIAL *client,
                                NETLOGON_CREDENTIAL *server);
uint32_t NetrServerAuthenticate(char *primary, char *account, uint16_t channel, char *computer,
                                NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server);
uint32_t NetrServerPasswordSet(char *primary, char *account, uint16_t channel, char *computer,
                               NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                               uint8_t *new_password);
uint32_t NetrDatabaseDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                            NLPR_MODIFIED_COUNT *serial, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                            uint32_t preferred);
uint32_t NetrDatabaseSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                          NETLOGON_AUTHENTICATOR *return_auth, uint32_t database, uint32_t *context,
                          NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred);
uint32_t NetrAccountDeltas(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, netlogon::UAS_INFO_0 *record_id,
                           uint32_t count, uint32_t level, uint8_t *buffer, uint32_t size,
                           uint32_t *returned, uint32_t *total, netlogon::UAS_INFO_0 *next);
uint32_t NetrAccountSync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                         NETLOGON_AUTHENTICATOR *return_auth, uint32_t reference, uint32_t level,
                         uint8_t *buffer, uint32_t size, uint32_t *returned, uint32_t *total,
                         uint32_t *next_reference, netlogon::UAS_INFO_0 *last);
uint32_t NetrGetDCName(char *server, char *domain, char **name);
uint32_t NetrLogonControl(char *server, uint32_t function, uint32_t level,
                          NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t NetrGetAnyDCName(char *server, char *domain, char **name);
uint32_t NetrLogonControl2(char *server, uint32_t function, uint32_t level,
                           NETLOGON_CONTROL_DATA_INFORMATION *data,
                           NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t NetrServerAuthenticate2(char *primary, char *account, uint16_t channel, char *computer,
                                 NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server,
                                 uint32_t *flags);
uint32_t NetrDatabaseSync2(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint32_t database, uint16_t restart,
                           uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                           uint32_t preferred);
uint32_t NetrDatabaseRedo(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                          NETLOGON_AUTHENTICATOR *return_auth, uint8_t *entry, uint32_t size,
                          NETLOGON_DELTA_ENUM_ARRAY **deltas);
uint32_t NetrLogonControl2Ex(char *server, uint32_t function, uint32_t level,
                             NETLOGON_CONTROL_DATA_INFORMATION *data,
                             NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t NetrEnumerateTrustedDomains(char *server, netlogon::DOMAIN_NAME_BUFFER *domains);

} // extern "C"
