// The netlogon calls of the accounts library: secure channels between domain members and this
// controller, pass-through logon and logoff, the machine-account password change, replication
// of the three account databases, logon control, and the calls the down-level replication
// handlers and the domain daemon make.
//
// Every call after the channel set-up needs an authenticated server session of the computer and
// an authenticator that follows the session's credential; a refusal is 0xC0000022 and changes
// nothing. Names are NUL-terminated strings of the server code set, as the stubs hand them.
#pragma once

#include <stdint.h>

#include "ledger/ledger.h"
#include "ledger/nl_info.h"
#include "ledger/nlsession.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Secure channel ----------------------------------------------------------------------

NTSTATUS VorNetrServerReqChallenge(const char *primary, const char *computer,
                                   const NETLOGON_CREDENTIAL *client_challenge,
                                   NETLOGON_CREDENTIAL *server_challenge);
NTSTATUS VorNetrServerAuthenticate(const char *primary, const char *account, uint16_t channel,
                                   const char *computer, const NETLOGON_CREDENTIAL *client_cred,
                                   NETLOGON_CREDENTIAL *server_cred);
// flags in: what the client offers; out: what is granted (the offer AND 0x4004).
NTSTATUS VorNetrServerAuthenticate2(const char *primary, const char *account, uint16_t channel,
                                    const char *computer, const NETLOGON_CREDENTIAL *client_cred,
                                    NETLOGON_CREDENTIAL *server_cred, uint32_t *flags);
// new_password: the account's NT one-way form encrypted under the session key.
NTSTATUS VorNetrServerPasswordSet(const char *primary, const char *account, uint16_t channel,
                                  const char *computer, const NETLOGON_AUTHENTICATOR *auth,
                                  NETLOGON_AUTHENTICATOR *return_auth,
                                  const uint8_t new_password[16]);

// ---- Logon ---------------------------------------------------------------------------------

// Validation levels 2 and 3; the record is one lmmalloc block. extra: a byte set to 0.
NTSTATUS VorNetrLogonSamLogon(const char *logon_server, const char *computer,
                              const NETLOGON_AUTHENTICATOR *auth,
                              NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                              const NETLOGON_LEVEL *logon, uint16_t validation_level,
                              NETLOGON_VALIDATION *validation, uint8_t *authoritative,
                              uint8_t *extra);
NTSTATUS VorNetrLogonSamLogoff(const char *logon_server, const char *computer,
                               const NETLOGON_AUTHENTICATOR *auth,
                               NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level,
                               const NETLOGON_LEVEL *logon);

// ---- Replication (server channels only) --------------------------------------------------------

NTSTATUS VorNetrDatabaseDeltas(const char *primary, const char *computer,
                               const NETLOGON_AUTHENTICATOR *auth,
                               NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                               NLPR_MODIFIED_COUNT *serial, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                               uint32_t preferred);
NTSTATUS VorNetrDatabaseSync(const char *primary, const char *computer,
                             const NETLOGON_AUTHENTICATOR *auth,
                             NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                             uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                             uint32_t preferred);
// Frees a delta array, its entries and everything they point to.
void NlFreeDeltaArray(NETLOGON_DELTA_ENUM_ARRAY *deltas);

// ---- Control (Win32 results) -------------------------------------------------------------------

uint32_t VorNetrLogonControl(uint32_t function, uint32_t level,
                             NETLOGON_CONTROL_QUERY_INFORMATION *info);
uint32_t VorNetrLogonControl2(uint32_t function, uint32_t level,
                              const NETLOGON_CONTROL_DATA_INFORMATION *data,
                              NETLOGON_CONTROL_QUERY_INFORMATION *info);
// "\\" and this server's name for the account or primary domain (null: the primary); 1355 else.
uint32_t VorNetrGetAnyDCName(const char *domain, char **name);
// Frees what a query level returned.
void NlFreeControlQuery(uint32_t level, NETLOGON_CONTROL_QUERY_INFORMATION *info);

// ---- Down-level replication ---------------------------------------------------------------

// The server-session lock (the shared one, or the private table's).
void NlLockServerSessions(void);
void NlUnlockServerSessions(void);
// The authenticated-or-not record of a computer; the caller holds the lock. Null when none.
SERVER_SESSION *NlFindNamedServerSession(const char *computer);
// 0 when the authenticator follows the record's credential (the credential moves on and the
// return authenticator is filled); else 0xC0000022 and nothing changes. Caller holds the lock.
NTSTATUS NlCheckAuthenticator(SERVER_SESSION *session, const NETLOGON_AUTHENTICATOR *auth,
                              NETLOGON_AUTHENTICATOR *return_auth);
// Clears the busy mark (takes the lock itself).
void NlUnlockServerSession(SERVER_SESSION *session);

// The down-level record run of a synchronisation or deltas answer. Each packer appends one
// record {u16 length, u8 kind, u8 0} + the RAP form of its object (text fields as 32-bit
// offsets from the record's start, the texts after the fixed part) and gives 0 when it was
// packed, 0x105 when it does not fit in the rest (nothing written), or a status.
#define NL_UAS_DOMAIN 1
#define NL_UAS_GROUP 2
#define NL_UAS_USER 3
#define NL_UAS_USER_GROUPS 4
#define NL_UAS_GROUP_MEMBERS 5
#define NL_UAS_HEADER 6
#define NL_UAS_DELETE 7

typedef struct _NL_UAS_BUFFER {
    uint8_t *Buffer;
    uint32_t Size;
    uint32_t Used;
} NL_UAS_BUFFER;

// Modals 0 and 1 of the account domain.
NTSTATUS NlPackUasDomain(NL_UAS_BUFFER *out);
// Group level 1 ("B21Bz"); 0xC0000066 when there is no such group.
NTSTATUS NlPackUasGroup(uint32_t rid, NL_UAS_BUFFER *out);
// index 0, 1, 2: USERS, ADMINS, GUESTS (the builtin aliases as down-level groups).
NTSTATUS NlPackUasBuiltinGroup(uint32_t index, NL_UAS_BUFFER *out);
// User level 2, its LM one-way form enciphered under the session key; 0xC0000064 none.
NTSTATUS NlPackUasUser(uint32_t rid, const SERVER_SESSION *session, NL_UAS_BUFFER *out);
// "B21BN" lists: the user's groups, a group's members.
NTSTATUS NlPackUasUserGroupMember(uint32_t rid, NL_UAS_BUFFER *out);
NTSTATUS NlPackUasGroupMember(uint32_t rid, NL_UAS_BUFFER *out);
NTSTATUS NlPackUasHeader(uint8_t first, uint8_t second, NL_UAS_BUFFER *out);
NTSTATUS NlPackUasDelete(const char *name, NL_UAS_BUFFER *out);

// A change of the account domain as the down-level deltas see it.
typedef struct _NL_CHANGE_LOG_ENTRY {
    uint64_t SerialNumber;
    uint32_t DeltaType;
    uint32_t ObjectRid;
    char *ObjectName; // null when the change carries none
} NL_CHANGE_LOG_ENTRY;

// The first account-domain entry after serial; 0xC0000034 when none.
NTSTATUS NlFindChangeLogEntry(uint64_t serial, NL_CHANGE_LOG_ENTRY **entry);
void NlFreeChangeLogEntry(NL_CHANGE_LOG_ENTRY *entry);

// ---- Domain daemon helpers ----------------------------------------------------------------

// A trusted open of an account-domain user by name (handle null: only whether it exists).
NTSTATUS NlSamOpenNamedUser(const char *name, SAMPR_HANDLE *handle, uint32_t flags);
// 2 (NT token FF FF FF FF) and length - 8, 1 (LAN Manager 2.0 token FF FF) and length - 2, or 0.
uint32_t NetpLogonGetMessageVersion(const void *frame, uint32_t *length);
// flag 0: convert_time(1, t).
uint32_t timeconvert(uint32_t t, uint32_t flag, uint32_t value);
// A System event of source NETLOGON.
void NlpWriteEventlog(uint32_t event_id, uint16_t type, const void *data, uint32_t data_length,
                      const char **insertions, uint32_t count);

#ifdef __cplusplus
}
#endif
