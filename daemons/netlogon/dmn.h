// ozk.dmn, the domain logon daemon (the NETLOGON service): its state, the service filter and the
// netlogon start sequence (dmnstart), the LOGON task and the logon request handler (logonreq).
// The accounts-library and transport calls it makes go through one table, which the tests
// replace with fakes.
#pragma once

#include "svc/svcdaemon.h"

#include "ledger/netlogon.h"

#include <stdint.h>

#include <string>
#include <vector>

#define DMN_SERVICE "NETLOGON"
#define DMN_NETLOGON_SLOT "\\MAILSLOT\\NET\\NETLOGON"
#define DMN_NTLOGON_SLOT "\\MAILSLOT\\NET\\NTLOGON"
#define DMN_PARAMS "SYSTEM\\CurrentControlSet\\Services\\Netlogon\\Parameters"

// Roles of the shared memory's role word.
enum : uint32_t { kRolePrimary = 1, kRoleBackup = 2, kRoleMember = 3 };

// Service status word: install state (bits 0-1), pause state (bits 2-3), may stop and pause.
enum : uint16_t {
    kStInstallMask = 0x03,
    kStPending = 0x01,
    kStRunning = 0x03,
    kStPauseMask = 0x0C,
    kStPaused = 0x0C,
    kStInitial = 0x30,
};

// SsiFlags bits.
enum : uint32_t {
    kSsiNewAcc = 0x01,
    kSsiPrimaryFailed = 0x02,
    kSsiDeferAuth = 0x04,
    kSsiSyncNeeded = 0x08,
    kSsiSyncDelta = 0x10,
    kSsiTimeout = 0x20,
};

// Server-type bits of the roles.
enum : uint32_t { kTypePrimary = 0x08, kTypeBackup = 0x10, kTypeMember = 0x100 };

// Messages of the start sequence and the filter.
enum : uint32_t {
    kMsgNoPrimary = 3055,
    kMsgStartFailed = 3057,
    kMsgNoController = 3096,
    kMsgOtherPrimary = 3097,
    kMsgNoChannel = 3098,
    kMsgForeignLogon = 5513,
    kMsgTrustList = 5701,
    kMsgShare = 6082,
    kMsgRead = 6084,
    kMsgSecondPrimary = 6087,
    kStartPendingCode = 0x12801,
};

// What ozk.dmn calls outside itself.
struct DmnCalls {
    uint32_t (*role)(uint32_t *role);
    NTSTATUS (*getdc)(const char *domain, char name[16], uint32_t flag, uint32_t *kind);
    NTSTATUS (*getdc2)(const NL_GETDC_REQUEST *request, char answer[18], uint32_t flags);
    uint32_t (*set_primary)(const char *name, uint32_t flag);
    NTSTATUS (*session_setup)(CLIENT_SESSION *entry);
    uint32_t (*trust_list)(void);
    // Opens and closes the secure-channel secret of a channel type and domain (NlOpenSecret).
    NTSTATUS (*probe_secret)(uint16_t channel, const char *domain);
    // The recorded replica source of the account domain (empty when none); nonzero on failure.
    int (*replica_source)(std::string *name);
    // A user of the account domain: its account-control word; 0xC0000064 when none.
    NTSTATUS (*user_control)(const char *name, uint32_t *control);
    // NlSamOpenNamedUser (name, none, 0): the touch of 13, 14 and 22.
    void (*touch_user)(const char *name);
    // DosWriteMailslot to "\\computer" + mailslot on a network (-1: the default).
    int (*write_slot)(const char *name, const uint8_t *frame, uint32_t length, int network);
    // remotemailslot to "\\name" + mailslot as NetBIOS type.
    int (*remote_slot)(const char *name, const uint8_t *frame, uint32_t length, uint8_t type);
    // One message of a mailslot within ms: 0 and its length, else nonzero.
    int (*read_slot)(int fd, uint8_t *buffer, uint32_t size, uint32_t *length, long ms);
    void (*audit_failed)(const char *user, const char *domain, const char *computer);
    void (*event)(uint32_t message, int type, const std::vector<std::string> &inserts);
    void (*alert)(uint32_t message, const std::vector<std::string> &inserts);
    void (*report)(int status, uint32_t code);
    // The shares USERS and NETLOGON: 0, or nonzero after its own report.
    int (*ensure_shares)(void);
    // The three databases' modification counts and creation times (seconds since 1970).
    int (*serials)(uint64_t serial[3], uint32_t creation[3]);
    // The backups of the account domain: server-trust machine accounts and SERVERS members;
    // nonzero when the list is to be discarded.
    int (*backups)(std::vector<std::string> *names);
    NTSTATUS (*sync)(uint32_t database);
    NTSTATUS (*deltas)(uint32_t database, uint64_t *serial, uint32_t creation);
    NTSTATUS (*force_sync)(uint32_t database);
    // The daemon's timers (seconds) and the replication queue.
    void (*arm)(int timer, int seconds);
    void (*cancel)(int timer);
    void (*queue_repl)(void);
    // The registry's Netlogon "Update" value (0 when missing).
    uint32_t (*update_param)(void);
    // The password check of a client session (ssipwd).
    NTSTATUS (*password_check)(CLIENT_SESSION *entry);
    // The trust secret of a channel: its current value, when that was set (seconds since
    // 1970) and the old value; a new pair stored.
    NTSTATUS (*secret_query)
    (uint16_t channel, const char *domain, std::vector<uint8_t> *current, uint32_t *current_set,
     std::vector<uint8_t> *old);
    NTSTATUS (*secret_set)
    (uint16_t channel, const char *domain, const std::vector<uint8_t> &current,
     const std::vector<uint8_t> &old);
    // I_NetServerPasswordSet over the entry's channel.
    NTSTATUS (*password_set)
    (CLIENT_SESSION *entry, const uint8_t encrypted[16], NETLOGON_AUTHENTICATOR *auth,
     NETLOGON_AUTHENTICATOR *returned);
    // Eight UTF-16 units of a new password, each 0 to 0xFFFE.
    void (*new_password)(uint16_t units[8]);
    uint32_t (*now)(void);
    // An event with a status as its 4 bytes of data.
    void (*event_status)(uint32_t message, NTSTATUS status, const std::vector<std::string> &ins);
};

// The daemon's timers.
enum { kTimerAnnounce = 0, kTimerRepl = 1, kTimerLogonQuery = 2, kTimers = 3 };

// The daemon's state.
struct Dmn {
    uint16_t status = kStInitial;
    uint32_t role = kRoleMember;
    std::string server;         // this server's name, upper case
    std::string domain;         // the primary (and account) domain
    std::vector<uint8_t> sid;   // the domain SID
    int slot = -1, ntslot = -1; // the two mailslots
    uint32_t started_type = 0;  // the server-type bit set while running
};

extern Dmn dmn;
extern DmnCalls dmn_calls;
// The real calls of a running daemon.
void dmn_use_real_calls(void);

extern const SvcDaemon dmn_daemon;

// ---- Shared memory (nothing when it is not attached) ----------------------------------------
uint32_t dmn_ssi(void);
void dmn_ssi_set(uint32_t bits);
void dmn_ssi_clear(uint32_t bits);
std::string dmn_primary(void);
CLIENT_SESSION *dmn_entry0(void);

// ---- dmnstart ---------------------------------------------------------------------------------
// The datagram name of a node name: its first 9 characters upper-cased, then "#DMN".
std::string dmn_datagram_name(const char *node);
bool dmn_running(void);
bool dmn_paused(void);
// Locating the primary: 0 or the message number of the failure.
uint32_t dmn_locate_primary(void);
// The netlogon start sequence: 0, or (reason << 16) | message.
uint32_t dmn_start_sequence(void);
// The service filter: true when the LOGON task is to process the opcode.
bool dmn_filter(uint16_t opcode);
// The query for another primary: 0, or nonzero when one answered or the last send failed.
int dmn_query_primary(void);
// 102 to the own \MAILSLOT\LANMAN and to the local \MAILSLOT\BROWSE.
void dmn_trigger_announcements(void);
// The relay request of the start.
void dmn_relay_request(void);
// Secure channel of entry 0 to the named primary ("" when unknown): 0 or the status.
NTSTATUS dmn_channel_setup(const std::string &primary);

// ---- nlannounce -------------------------------------------------------------------------------
// One database's entry of the replication control block.
struct ReplEntry {
    uint8_t sync_reqd = 0, update_reqd = 0;
    uint32_t creation = 0; // seconds since 1970
    uint64_t serial = 0;
};
ReplEntry dmn_repl_get(int db);
void dmn_repl_put(int db, const ReplEntry &e);
// Fills the serials and creation times of the three entries: 0, or -1 when they cannot be read.
int dmn_read_serials(void);
// The primary's change announcement (direct: not from its own timer) and start-up announcement.
void dmn_change_announce(bool direct);
void dmn_startup_announce(void);
// The relay of a received 8, 9 or 10 (version 2) and of the local requests 106-108.
void dmn_announcement(uint16_t opcode, const uint8_t *frame, uint32_t length);
void dmn_local_request(uint16_t opcode);
// All three databases marked for a full synchronisation, SYNCDELTA set, a request queued.
void dmn_force_all(bool now);
// The replication timer's work: SYNCDELTA set and a request queued.
void dmn_repl_timer(void);
// One replication request of the REPL task.
void dmn_repl_run(void);
// The backup's move to an announced primary: the channel first, then the recorded name.
bool dmn_follow_primary(const std::string &name);

// The real timers (callouts of the poll loop) and the REPLQ queue of a running daemon.
void dmn_real_arm(int timer, int seconds);
void dmn_real_cancel(int timer);
void dmn_real_queue_repl(void);
// The LogonQuery timer's round and the password check of one entry (ssipwd).
void dmn_logon_query(void);
NTSTATUS dmn_password_check(CLIENT_SESSION *entry);

// ---- logonreq ---------------------------------------------------------------------------------
// One received message (network byte included for 0 and 18): processes it and sends any reply.
void dmn_message(uint8_t *msg, uint32_t length);
// The reply to a logon request 0 or 18 of a version, or empty for none.
std::vector<uint8_t> dmn_logon_request(const uint8_t *frame, uint32_t length, uint32_t version);
