// ozk.browser: the computer browser. Per NetBIOS network a context takes part in the domain's
// browser elections, holds the master, backup or potential role, keeps the lists of servers and
// domains and announces the server. The units: brstart (start-up, names, stop), brframe (the
// frames), brelect (elections and roles), brlist (lists, announcements, enumeration).
//
// Everything the units do to the world outside goes through one table (BrEnv), which the daemon
// fills with the real calls and the tests with fakes and a clock of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <initializer_list>
#include <string>
#include <vector>

#define BR_NETWORKS 6
#define BR_MASTERFDS 5
#define BR_TIMERS 6
#define BR_MAILSLOT "\\MAILSLOT\\BROWSE"
#define BR_MSGSIZE 4096
#define BR_RECVSIZE 1024

// Role bits, also the server-type bits of this network's host announcements.
#define BR_POTENTIAL 0x00010000u
#define BR_BACKUP 0x00020000u
#define BR_MASTER 0x00040000u

// Election states.
#define BR_IDLE 0
#define BR_RUNNING 2
#define BR_WON 3

// The queue value that asks the BROWS task to become master on a network.
#define BR_BECOME_MASTER 0x100000

// Timer slots of a context.
enum { BRT_HOST, BRT_DOMAIN, BRT_MASTER, BRT_BACKUP, BRT_RETRY, BRT_RECOVERY };

// Retrieve-the-lists modes.
#define BR_REPLACE 0x4
#define BR_MERGE 0x8
#define BR_LOCALONLY 0x40000000

// Statistics counters: 32-bit words of the 92-byte browser statistics area after its start
// word, 64-bit counts at 8 and 16 (announcements) and 84 (missed backup-list requests).
enum {
    BRS_SERVERANNOUNCE = -1, // 64-bit at 8
    BRS_DOMAINANNOUNCE = -2, // 64-bit at 16
    BRS_MISSEDBACKUP = -3,   // 64-bit at 84
    BRS_ELECTIONS = 0,
    BRS_BACKUPLISTS,
    BRS_RECVERRORS,
    BRS_REJECTED,
    BRS_MAILSLOTERRORS,
    BRS_ALLOCFAILS,
    BRS_CONFLICTS,
    BRS_ENUMS,
};

// One server or domain of a list.
struct BrowseEntry {
    uint32_t periodicity = 0; // seconds
    char name[16] = {};
    uint8_t major = 0, minor = 0;
    uint32_t type = 0;
    uint16_t bversion = 0; // as announced
    uint16_t signature = 0;
    char comment[53] = {};
    uint8_t direct = 0;  // heard directly (announcement, name server), else copied
    uint16_t judged = 0; // browser version as judged
    time_t expiry = 0;   // seconds since 1970
    int asked = 0;       // BecomeBackup requests sent to it
};

typedef std::vector<BrowseEntry> BrowseList; // sorted by name, byte order

struct BrowserNetwork {
    int net = -1; // -1 unused
    uint32_t role = 0;
    int estate = BR_IDLE;
    char master[16] = {};
    int masterfd[BR_MASTERFDS] = {-1, -1, -1, -1, -1};
    time_t lost_at = 0;
    char sender[16] = {};
    int via_mailslot = 0;
    uint8_t rounds = 0;
    uint8_t hoststep = 0, domstep = 0;
    void *timers[BR_TIMERS] = {};
    uint8_t failures = 0;
    time_t gaveup_at = 0;
    BrowseList servers, domains;
};

// What the browser knows of itself: from the shared memory in the daemon, set by the tests.
struct BrSelf {
    std::string name;    // this server's name
    std::string domain;  // the domain, upper case
    std::string comment; // the server comment
    std::string pdc;     // the primary controller's name (empty: none)
    uint32_t type = 0;   // server-type word (0x08 domain controller)
    uint32_t role = 3;   // role word (3 member server)
    uint32_t hidden = 0;
    uint32_t morelog = 0;
    uint32_t masterupdate = 720, backupupdate = 720, backuprecovery = 1800;
    int major = 4, minor = 0;
};

// One entry of a retrieved list (levels 101 and 1 alike).
struct BrRemoteEntry {
    std::string name;
    uint8_t major = 0, minor = 0;
    uint32_t type = 0;
    std::string comment;
};

struct BrEnv {
    time_t (*now)(void);
    uint32_t (*uptime_ms)(void);
    // One frame to a mailslot path ("\\*\MAILSLOT\BROWSE", "\\NAME\MAILSLOT\BROWSE") on net.
    void (*send)(int net, const char *path, unsigned char suffix, const unsigned char *data,
                 int len);
    // The 103 relay frame to ozk.ctrl's relay mailslot, which only root's processes reach.
    void (*relay)(const unsigned char *data, int len);
    void (*announce)(int net, const char *server, const char *comment, int opcode,
                     uint32_t period_ms, uint32_t type, int major, int minor);
    void *(*timer_add)(void (*fn)(void *), void *arg, int seconds);
    void (*timer_cancel)(void *id);
    // Opens (0 or -1) and closes the master names of a context.
    int (*open_master)(BrowserNetwork *ctx);
    void (*close_master)(BrowserNetwork *ctx);
    void (*queue_master)(BrowserNetwork *ctx);
    // "MaintainServerList": 1 YES or AUTO, 0 another value, -1 unreadable; "IsDomainMaster":
    // 1 YES, TRUE or 1, 0 another value, -1 unreadable.
    int (*maintain)(void);
    int (*domain_master)(void);
    // A server's lists: 0 or 234 with out filled, or the failing status.
    uint32_t (*fetch)(BrowserNetwork *ctx, const char *server, uint32_t filter,
                      std::vector<BrRemoteEntry> *out);
    // The name server's browser names (16 bytes each), empty when none.
    std::vector<std::string> (*wins_names)(void);
    void (*event)(const char *source, int type, uint32_t event, const char *const *ins, int n,
                  const void *data, int datalen);
    void (*mark_running)(void);
    void (*count)(int which);
    void (*exit_2550)(void);         // ends the process with 2550; does not return
    void (*stop_all)(void);          // the stop handler (ResetStateRequest 0x04)
    int (*running)(void);            // the browser has taken a role (bit 0x04 set by this process)
    void (*refresh)(void);           // reads br_self again (shared memory), or null
    void (*trace)(const char *line); // debug trace of "browse", or null
    std::vector<std::string> (*extra_names)(void); // the server's other names, or null
    void (*to_server)(char *text, int count);      // client to server code set, or null
};

extern BrEnv br_env;
extern BrSelf br_self;
extern BrowserNetwork br_nets[BR_NETWORKS];

// ---- brframe --------------------------------------------------------------------------------

// Minimum frame length of an opcode, 0 for one that is rejected.
int br_minlen(int opcode);
// The check of an SMB mailslot datagram: 0 with the data's offset and count, else the reason's
// index (1 size, 2 not SMB, 3 command, 4 data bounds, 5 not a write, 6 other mailslot); trace
// receives the trace line of a rejection (empty for a silent one).
int br_dgcheck(const unsigned char *dg, int len, int *off, int *count, std::string *trace);
// Looks the opcode up and runs its handler: 0, or -1 when dropped.
int br_dispatch(BrowserNetwork *ctx, const unsigned char *frame, int len);
// A datagram received on ctx: checked, then dispatched; -1 when rejected.
int br_datagram(BrowserNetwork *ctx, const unsigned char *dg, int len);
// One local mailslot message (control message or a relayed datagram with its 17 bytes).
void br_local(const unsigned char *msg, int len);

// Frame builders; each returns the length written to out.
int br_build_annreq(const char *self, unsigned char *out);
int br_build_election(int version, uint32_t criteria, uint32_t uptime, const char *self,
                      unsigned char *out);
int br_build_election_zero(unsigned char *out);
int br_build_backuplist(uint32_t token, const std::vector<std::string> &names, unsigned char *out,
                        int room);
int br_build_relay(int net, const char *requester, const unsigned char *frame, int len,
                   unsigned char *out, int room);
int br_build_becomebackup(const char *name, unsigned char *out);
int br_build_masterannounce(const char *self, unsigned char *out);
int br_build_reset(uint8_t flags, unsigned char *out);

// A NUL-terminated name inside frame[off, len), at most max characters; false when none.
bool br_field(const unsigned char *frame, int len, int off, int max, std::string *out);
// The 16-byte name as text (trailing blanks and NULs dropped).
std::string br_name16(const char *name);

// Senders on a context's network.
void br_send_annreq(BrowserNetwork *ctx);
void br_send_election(BrowserNetwork *ctx);
void br_send_election_zero(BrowserNetwork *ctx);
void br_send_becomebackup(BrowserNetwork *ctx, const char *name);
void br_send_reset(BrowserNetwork *ctx, const char *name, uint8_t flags);
void br_send_masterannounce(BrowserNetwork *ctx);

// ---- brelect --------------------------------------------------------------------------------

uint32_t br_criteria(const BrowserNetwork *ctx);
// Whether this server wins against a RequestElection (version, criteria, uptime, name).
bool br_wins(const BrowserNetwork *ctx, int version, uint32_t criteria, uint32_t uptime,
             const char *name);
void br_network_start(void *ctx);
void br_election_timer(void *ctx);
void br_recv_election(BrowserNetwork *ctx, const unsigned char *frame, int len);
void br_become_master(BrowserNetwork *ctx);
void br_stop_master(BrowserNetwork *ctx);
void br_become_backup(BrowserNetwork *ctx);
void br_backup_timer(void *ctx);
void br_give_up_backup(BrowserNetwork *ctx);
void br_recovery_timer(void *ctx);
void br_recv_becomebackup(BrowserNetwork *ctx, const unsigned char *frame, int len);
void br_recv_reset(BrowserNetwork *ctx, const unsigned char *frame, int len);
void br_recv_localmaster(BrowserNetwork *ctx, const unsigned char *frame, int len);
// Timers of a context: cancel one or all, arm one.
void br_cancel(BrowserNetwork *ctx, int slot);
void br_cancel_all(BrowserNetwork *ctx);
void br_arm(BrowserNetwork *ctx, int slot, void (*fn)(void *), int seconds);
// An event of source "BROWSER" with its inserts.
void br_event(int type, uint32_t event, std::initializer_list<const char *> ins,
              const void *data = nullptr, int datalen = 0);
// The datagram device name of a context's network (event inserts).
std::string br_device(const BrowserNetwork *ctx);

// ---- brlist ---------------------------------------------------------------------------------

extern const int br_host_periods[7];
extern const int br_domain_periods[7];

// The judged browser version of an announced entry.
uint16_t br_judge(uint16_t bversion, uint16_t signature, uint32_t type);
bool br_current_backup(const BrowseEntry &e);
bool br_permanent_backup(const BrowseEntry &e);
bool br_candidate(const BrowseEntry &e);
BrowseEntry *br_find(BrowseList &list, const char *name);
// Records an announcement frame (opcode 1, 12 or 15) into the list of its kind.
void br_record(BrowserNetwork *ctx, const unsigned char *frame, int len);
void br_record_entry(BrowseList &list, const BrowseEntry &e, uint32_t mask, bool judge);
// Copies a retrieved list into list: directly heard entries are kept.
void br_copy(BrowseList &list, const std::vector<BrRemoteEntry> &in);
// Removes expired entries; counts of the directly heard ones.
void br_expire(BrowseList &list, int *total, int *current, int *permanent);
void br_host_announce(void *ctx);
void br_domain_announce(void *ctx);
void br_announce(BrowserNetwork *ctx); // restart the host announcements at step 0
void br_announce_now(BrowserNetwork *ctx);
void br_master_duty(void *ctx);
int br_retrieve(BrowserNetwork *ctx, const char *server, int mode);
void br_wins_names(BrowserNetwork *ctx);
void br_recv_backupreq(BrowserNetwork *ctx, const unsigned char *frame, int len);
void br_recv_masterannounce(BrowserNetwork *ctx, const unsigned char *frame, int len);
void br_recv_annreq(BrowserNetwork *ctx);
// The names a master lists in a backup-list response, at most count.
std::vector<std::string> br_backup_names(BrowserNetwork *ctx, int count);
// The reply to a 28-byte enumeration request: the request with its length set, then the data.
std::vector<unsigned char> br_enum_reply(const unsigned char *req, int len);
