// The netlogon client: the secure-channel, replication, pass-through logon and logon-control
// calls of a domain controller's netlogon interface. Names are NUL-terminated server-code-set
// texts. The calls compute no credentials: the caller supplies challenges, credentials,
// authenticators and encrypted passwords and checks what comes back. Returned text is in the
// server code set and times in UNIX seconds. Every call returns an NT status, the raised RPC
// status mapped, except I_NetLogonControl, which returns the raised status itself.
#pragma once

#include <stdint.h>

#include "netstub/logonstub.h"

#ifdef __cplusplus
extern "C" {
#endif

NTSTATUS I_NetServerReqChallenge(const char *primary, const char *computer,
                                 NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server);
NTSTATUS I_NetServerAuthenticate(const char *primary, const char *account, uint16_t channel,
                                 const char *computer, NETLOGON_CREDENTIAL *client,
                                 NETLOGON_CREDENTIAL *server);
NTSTATUS I_NetServerAuthenticate2(const char *primary, const char *account, uint16_t channel,
                                  const char *computer, NETLOGON_CREDENTIAL *client,
                                  NETLOGON_CREDENTIAL *server, uint32_t *flags);
NTSTATUS I_NetServerPasswordSet(const char *primary, const char *account, uint16_t channel,
                                const char *computer, NETLOGON_AUTHENTICATOR *auth,
                                NETLOGON_AUTHENTICATOR *return_auth, uint8_t *new_password);
NTSTATUS I_NetDatabaseDeltas(const char *primary, const char *computer,
                             NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                             uint32_t database, NLPR_MODIFIED_COUNT *serial,
                             NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred);
NTSTATUS I_NetDatabaseSync(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                           uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                           uint32_t preferred);
NTSTATUS I_NetAccountDeltas(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, netlogon::UAS_INFO_0 *record_id,
                            uint32_t count, uint32_t level, uint8_t *buffer, uint32_t size,
                            uint32_t *returned, uint32_t *total, netlogon::UAS_INFO_0 *next);
NTSTATUS I_NetAccountSync(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                          NETLOGON_AUTHENTICATOR *return_auth, uint32_t reference, uint32_t level,
                          uint8_t *buffer, uint32_t size, uint32_t *returned, uint32_t *total,
                          uint32_t *next_reference, netlogon::UAS_INFO_0 *last);
// The logon information points at the level's record (1 and 3 interactive, 2 network); it is
// sent from a copy whose three identity strings are UTF-16. Validation level 2 comes back
// converted (times and strings); other levels as they arrive.
NTSTATUS I_NetLogonSamLogon(const char *logon_server, const char *computer,
                            NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                            uint16_t logon_level, NETLOGON_LEVEL *logon, uint16_t validation_level,
                            NETLOGON_VALIDATION *validation, uint8_t *authoritative);
NTSTATUS I_NetLogonSamLogoff(const char *logon_server, const char *computer,
                             NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                             uint16_t logon_level, NETLOGON_LEVEL *logon);
uint32_t I_NetLogonControl(const char *server, uint32_t function, uint32_t level,
                           NETLOGON_CONTROL_QUERY_INFORMATION *info);
NTSTATUS I_NetLogonControl2(const char *server, uint32_t function, uint32_t level,
                            NETLOGON_CONTROL_DATA_INFORMATION *data,
                            NETLOGON_CONTROL_QUERY_INFORMATION *info);

#ifdef __cplusplus
}
#endif
