// Internals of the netlogon calls: the credential arithmetic, the server-session table and its
// lock, and the secure-channel check every authenticated call starts with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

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
constexpr NTSTATUS kNetlogonNotStarted = 0xC0000192;

// The Clientsession area is attached (else the private table serves).
bool nl_client_shared();
// A fixed name field as a string: up to its first NUL, never past size.
std::string nl_field(const char *field, size_t size);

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

// 0 primary, 1 backup, ... as GetNetlogonRole says: 1 primary, 2 backup, 3 member.
uint32_t nl_role();

} // namespace ledger
