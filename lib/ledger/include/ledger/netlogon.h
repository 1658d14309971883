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
#include "ledger/lsa_info.h"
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

// ---- Client sessions (the secure channel to a controller) ---------------------------------

// The calls that reach the controller (the netlogon client stubs in a program; tests put the
// server calls of this library here). Null or unset: every channel use gives 0xC000005E.
typedef struct _NL_CLIENT_CALLS {
    NTSTATUS(*ReqChallenge)
    (const char *primary, const char *computer, NETLOGON_CREDENTIAL *client,
     NETLOGON_CREDENTIAL *server);
    NTSTATUS(*Authenticate2)
    (const char *primary, const char *account, uint16_t channel, const char *computer,
     NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server, uint32_t *flags);
    NTSTATUS(*DatabaseDeltas)
    (const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
     NETLOGON_AUTHENTICATOR *return_auth, uint32_t database, NLPR_MODIFIED_COUNT *serial,
     NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred);
    NTSTATUS(*DatabaseSync)
    (const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
     NETLOGON_AUTHENTICATOR *return_auth, uint32_t database, uint32_t *context,
     NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred);
    NTSTATUS(*LogonSamLogon)
    (const char *logon_server, const char *computer, NETLOGON_AUTHENTICATOR *auth,
     NETLOGON_AUTHENTICATOR *return_auth, uint16_t logon_level, NETLOGON_LEVEL *logon,
     uint16_t validation_level, NETLOGON_VALIDATION *validation, uint8_t *authoritative);
    // Frees what DatabaseDeltas, DatabaseSync and LogonSamLogon returned.
    void (*FreeDeltas)(NETLOGON_DELTA_ENUM_ARRAY *deltas);
    void (*FreeValidation)(void *validation);
} NL_CLIENT_CALLS;
// The table is copied; null clears it.
void NlSetClientCalls(const NL_CLIENT_CALLS *calls);

// The table lock (Scnts + 4048, or the private table's); the entries and their number.
void NlLockClientSessions(void);
void NlUnlockClientSessions(void);
uint32_t NlClientSessionCount(void);
CLIENT_SESSION *NlClientSessionEntry(uint32_t index);
// Sets an entry up as netlogon start does: state down, last status 0xC000005E, one reference,
// in use, no credential, no primary; the domain (at most 15 characters), the account (at most
// 16) and the domain SID (at most 68 bytes) copied in. 0xC000000D when one does not fit.
NTSTATUS NlInitClientSession(CLIENT_SESSION *entry, uint16_t channel, const char *domain,
                             const char *account, PSID domain_sid);

// A reference keeps an entry while the table lock is released.
void NlRefClientSession(CLIENT_SESSION *entry);
void NlUnrefClientSession(CLIENT_SESSION *entry);
// The entry's writer lock: every use of its credential chain happens under it. The plain form
// waits for it; the bounded form gives 0xC000005E when it is not had within ms milliseconds.
NTSTATUS NlSetWriterClientSession(CLIENT_SESSION *entry);
NTSTATUS NlSetWriterClientSessionWait(CLIENT_SESSION *entry, uint32_t ms);
void NlResetWriterClientSession(CLIENT_SESSION *entry);
// How the netlogon client waits (for a controller's answer, for an entry's writer lock) in a
// caller whose scheduler runs other work meanwhile, such as the tasks of the server process:
// wait(fd, ms) returns 1 once fd is readable, 0 once ms milliseconds have passed (fd -1: the
// time alone), -1 when this caller cannot wait so, and the library then waits itself, as it
// does without a hook (null). Callers of one thread that wait through the hook take turns on
// the writer locks: one of them holds one at a time, and a bounded wait counts from its turn.
typedef int (*NL_WAIT_FN)(int fd, uint32_t ms);
void NlSetWaitHook(NL_WAIT_FN wait);
// Records a status; a failure takes the channel down (caller holds the writer lock).
void NlSetStatusClientSession(CLIENT_SESSION *entry, NTSTATUS status);
// Nonzero when the channel is down and the last set-up attempt is more than 45 s old (or none).
uint32_t NlTimeToReauthenticate(CLIENT_SESSION *entry);
// Sets up the channel to the entry's primary (caller holds the writer lock): the trust
// secret, a challenge and Authenticate2 offering 0x4004, the old secret value when the current
// one is refused. 0, or the status kept in the entry (state down).
NTSTATUS NlSessionSetup(CLIENT_SESSION *entry);
// The authenticator of the next call: the credential advanced by the timestamp (now),
// enciphered.
void NlBuildAuthenticator(uint8_t credential[8], const uint8_t key[16],
                          NETLOGON_AUTHENTICATOR *authenticator);
// Nonzero, and the credential advanced by 1, when the returned authenticator is the
// encipherment of credential + 1; 0 and nothing changed otherwise.
uint32_t NlUpdateSeed(uint8_t credential[8], const NETLOGON_AUTHENTICATOR *returned,
                      const uint8_t key[16]);
// Nonzero when interval (100 ns units) has passed since start (UNIX seconds in LowPart).
uint32_t NlTimeHasElapsedEx(const OLD_LARGE_INTEGER *start, const OLD_LARGE_INTEGER *interval);
// The trust secret of a channel: type 2 or 6 "$MACHINE.ACC", 4 "G$$" + domain (access 3: query
// and set). 0xC000000D for another type.
NTSTATUS NlOpenSecret(uint16_t channel, const char *domain, uint32_t access, LSAPR_HANDLE *secret);
// Replication pulls over entry 0. NlSynchronize: the database's serial set to 0 first (a
// broken sync is redone), I_NetDatabaseSync in 64 KiB batches, each applied in one store-lock
// span, what the primary did not name deleted at the end, then the serial and creation time of
// the primary's. NlReplicateDeltas: I_NetDatabaseDeltas from the local serial (out: the serial
// reached); 0xC0000134 when a full sync is needed (never synchronised, another creation time,
// the primary's answer, a bad record). NlForceStartupSync: the serial set to 0.
NTSTATUS NlSynchronize(uint32_t database);
NTSTATUS NlReplicateDeltas(uint32_t database, NLPR_MODIFIED_COUNT *serial,
                           const OLD_LARGE_INTEGER *creation_time);
NTSTATUS NlForceStartupSync(uint32_t database);

// Controller discovery. The transport sends second-class datagrams to group names and gives a
// reply mailslot of the caller's own (a program sets the mailslot calls; tests their own).
typedef struct _NL_DISCO_TRANSPORT {
    // A reply mailslot: its name (NUL-terminated, at most 63 bytes) and a descriptor to poll.
    int (*OpenReply)(char name[64], int *fd);
    // frame as a datagram to the NetBIOS name name<suffix>.
    int (*Send)(const char *name, uint8_t suffix, const void *frame, uint32_t length);
    // One message of the reply mailslot; 0 with its length.
    int (*Read)(int fd, void *buffer, uint32_t size, uint32_t *length);
    void (*CloseReply)(int fd);
} NL_DISCO_TRANSPORT;
void NlSetDiscoveryTransport(const NL_DISCO_TRANSPORT *transport);
// The transport over mailslots of this process (a reply mailslot, datagrams to group names).
const NL_DISCO_TRANSPORT *NlMailslotTransport(void);

// A getdc2 request of type 2: the account the SAM logon request names, the domain and its SID.
typedef struct _NL_GETDC_REQUEST {
    uint32_t Type;
    const char *Account;
    const char *Domain;
    PSID Sid;
} NL_GETDC_REQUEST;

// The domain's primary by the primary query to DOMAIN<1B> (flag 1: also <1C> and <00>), three
// rounds of one second: 0, kind 2 and the name (upper case, NUL-padded); 0xC000005E when none
// answers.
NTSTATUS getdc(const char *domain, char name[16], uint32_t flag, uint32_t *kind);
// A controller of the domain for the account: the five-minute cache, else a SAM logon request to
// DOMAIN<1C>; 0 and "\\" + its name for a success answer (19); 0xC000005E for 20, 21 or none.
NTSTATUS getdc2(const NL_GETDC_REQUEST *request, char answer[18], uint32_t flags);
// A SAM logon response (19-21) seen by the logon daemon: a controller of the primary domain
// refreshes the cache (1); anything else is ignored (0).
uint32_t NlDcDiscoveryHandler(const void *frame, uint32_t length, uint32_t version);

// The domain's primary as this server knows it (shared memory, else a private copy): set from
// a computer name (a leading "\\" taken off), nonzero when it was one; cleared; read as 16
// NUL-padded bytes.
uint32_t NlSetPrimaryName(const char *name, uint32_t flag);
void NlClearPrimaryName(void);
void NlGetPrimaryName(char name[16]);
// The trust list of the logon daemon's start: 0, or negative when the client sessions are
// missing.
NTSTATUS NlInitTrustList(void);

// An ADMIN alert, at most once an hour for an alert field (UNIX seconds of the last one).
void RaiseNetlogonAlert(uint32_t message, const char **insertions, uint32_t *alert_field);
// The raiser RaiseNetlogonAlert calls (the server's alert call in a program); unset: none.
void NlSetAlertRaiser(void (*raise)(uint32_t message, const char **insertions));

#ifdef __cplusplus
}
#endif
