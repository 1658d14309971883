// Internals of the netlogon calls: the credential arithmetic, the server-session table and its
// lock, and the secure-channel check every authenticated call starts with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "ledger/netlogon.h"
#include "samp.h"

namespace ledger {

constexpr NTSTATUS kNlInvalidLevel = 0xC0000003;
constexpr NTSTATUS kNlAccountDisabled = 0xC0000072;
constexpr NTSTATUS kNlSyncRequired = 0xC0000134;

// ---- Credentials ----------------------------------------------------------------------------

// The session key of a channel from the account's NT one-way form and the two challenges: the
// strong key when flags has 0x4000, else the DES key zero-padded to 16 bytes.
void nl_session_key(uint32_t flags, const uint8_t ntowf[16], const uint8_t client_challenge[8],
                    const uint8_t server_challenge[8], uint8_t key[16]);
// The two-stage DES of 8 bytes under session-key bytes 0-6, then 7-13.
void nl_credential(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]);
// The authenticator check over a record (caller holds the lock); true when it follows.
bool nl_step(SERVER_SESSION *s, const NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *ret);
// Two-block DES of a 16-byte value under the session key (bytes 0-6, 7-13).
void nl_encrypt16(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]);
void nl_decrypt16(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]);
// RC4 of data in place under the session key.
void nl_rc4(uint8_t *data, uint32_t length, const uint8_t key[16]);

// ---- Sessions -----------------------------------------------------------------------------

// The computer name upper-cased into out (NUL-padded): 1-15 bytes and a valid computer name,
// else 0xC000000D.
NTSTATUS nl_computer_name(const char *name, char out[16]);

// Holds the server-session lock for a scope. The store lock, when needed, is taken first.
class SessionLock {
public:
    SessionLock() { NlLockServerSessions(); }
    ~SessionLock() { NlUnlockServerSessions(); }
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;
};

// The records and their number (the shared area, or the private table).
SERVER_SESSION *nl_sessions(uint32_t *count);
SERVER_SESSION *nl_find(const char name[16]);
// Empties the private table (tests).
void nl_forget_sessions();

// Start of every authenticated call: the computer's record must be authenticated (and of the
// channel type when need_type is not 0) and the authenticator must follow; the record is then
// copied to *copy. 0xC0000022 otherwise, nothing changed.
NTSTATUS nl_channel(const char *computer, const NETLOGON_AUTHENTICATOR *auth,
                    NETLOGON_AUTHENTICATOR *return_auth, uint16_t need_type, SERVER_SESSION *copy);

// The trust account a channel authenticates: "$" appended for down-level channels when missing.
std::string nl_account_name(const char *account, uint16_t channel);

// ---- Client sessions ------------------------------------------------------------------------

constexpr NTSTATUS kNoLogonServers = 0xC000005E;
constexpr NTSTATUS kNotImplemented = 0xC0000002;
constexpr NTSTATUS kNetlogonNotStarted = 0xC0000192;

// The Clientsession area is attached (else the private table serves).
bool nl_client_shared();
// A fixed name field as a string: up to its first NUL, never past size.
std::string nl_field(const char *field, size_t size);

// A wait through the wait hook: 1 fd readable, 0 the time passed, -1 when the caller cannot
// wait so (no hook, or the hook refused) and nothing was waited.
int nl_hook_wait(int fd, uint32_t ms);

// Holds an entry's writer lock for a scope (the unbounded wait).
class ClientWriter {
public:
    explicit ClientWriter(CLIENT_SESSION *e) : e_(e) { NlSetWriterClientSession(e_); }
    ~ClientWriter() { NlResetWriterClientSession(e_); }
    ClientWriter(const ClientWriter &) = delete;
    ClientWriter &operator=(const ClientWriter &) = delete;

private:
    CLIENT_SESSION *e_;
};

// The calls that reach the controller, as NlSetClientCalls left them (a copy).
NL_CLIENT_CALLS nl_client_calls();

// One authenticated call over a client session, under its writer lock (bounded: 5 s, then
// 0xC000005E): the channel set up first when it is down and NlTimeToReauthenticate allows, an
// authenticator built, the call made, the returned authenticator checked (a wrong one takes the
// channel down and gives 0xC0000022: nothing of the answer may be used). key, when given,
// receives the session key the answer is enciphered under. 0xC0000192 for an entry not in use.
typedef std::function<NTSTATUS(const char *primary, const char *computer,
                               NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *ret)>
    NlChannelCall;
NTSTATUS nl_call(CLIENT_SESSION *e, bool bounded, const NlChannelCall &call, uint8_t key[16]);

// ---- Applying what the primary sends --------------------------------------------------------

// A deltas batch: every record checked first (any bad one: 0xC0000134, nothing stored), then
// applied in one store-lock span, the change log written under serials from first_serial, the
// database's serial left at last_serial.
NTSTATUS nl_apply_deltas(uint32_t db, const NETLOGON_DELTA_ENUM_ARRAY *a, const uint8_t key[16],
                         uint64_t first_serial, uint64_t last_serial);
// A synchronisation batch (state from nl_sync_state_new); the last one deletes what the sync
// did not name and sets the serial and creation time of the domain record.
NTSTATUS nl_apply_sync(uint32_t db, const NETLOGON_DELTA_ENUM_ARRAY *a, const uint8_t key[16],
                       void *state, bool last);
void *nl_sync_state_new();
void nl_sync_state_free(void *state);
NTSTATUS nl_database_serial(uint32_t db, uint64_t *serial, uint32_t *creation);
NTSTATUS nl_set_database_serial(uint32_t db, uint64_t serial);

// nl_pass_through (ledgerpriv.h): 0 and the result block (lmfree), the controller's refusal,
// 0xC000005E without a usable channel, 0xC0000192 when entry 0 is not in use (netlogon not
// started).

// ---- Controller discovery -------------------------------------------------------------------

// Received frames, version tokens already taken off: false unless every field is within the
// frame and the answering name is a computer name (upper-cased out).
bool nl_parse_sam_response(const uint8_t *frame, uint32_t length, uint16_t *opcode,
                           std::string *controller, std::string *domain);
bool nl_parse_primary_response(const uint8_t *frame, uint32_t length, std::string *primary,
                               std::string *domain);
// The frames sent: the primary query (7) and the SAM logon request (18), NT form.
std::vector<uint8_t> nl_primary_query(const std::string &me, const std::string &reply);
std::vector<uint8_t> nl_sam_request(const std::string &me, const std::string &account,
                                    const std::string &reply, PSID sid);
// Empties the controller cache (tests).
void nl_forget_controllers();

// 0 primary, 1 backup, ... as GetNetlogonRole says: 1 primary, 2 backup, 3 member.
uint32_t nl_role();

} // namespace ledger
