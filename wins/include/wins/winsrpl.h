// The replicators of ozk.wins and what they share with the rest of the server: the start-up of
// the pull and push replicator threads, the owner map lookup, replication requests and their
// queue inserts, the update notification of push partners, the partner lookup, the push
// replicator's handlers, and the timer manager that times the pull replicator's work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wins/nmsdb.h"
#include "wins/ux.h"
#include "wins/winscnf.h"
#include "wins/winsglob.h"
#include "wins/winsque.h"

// ---- Replication requests -----------------------------------------------------------------------

// Request kinds and the queues they go to (rpl_post_request).
#define RPL_KIND_PULL_TRIGGER 0u   // administration: pull now (pull queue)
#define RPL_KIND_PULL_RANGE 1u     // administration: pull a version range (pull queue)
#define RPL_KIND_MESSAGE 2u        // transport: a partner's message (push queue)
#define RPL_KIND_PUSH_NOTIFY 3u    // tell a push partner about local changes (pull queue)
#define RPL_KIND_PUSH_PROPAGATE 4u // the same, propagated (pull queue)
#define RPL_KIND_NOTIFICATION 5u   // a partner's update notification taken over (pull queue)
#define RPL_KIND_RECONFIGURE 6u    // main thread: a new partner block (pull queue)
#define RPL_KIND_DELETE_WINS 7u    // administration: remove an owner (pull queue)

// Timer commands: a request is queued as set, and delivered to its client as expired.
#define TMM_SET_TIMER 8u
#define TMM_EXPIRED 11u
#define TMM_ENTRY_TYPE 6u

// One request to a replicator, from RplRequestHeap (zero-filled); its consumer frees it there.
struct ReplicationRequest {
    UxListEntry Links;
    uint32_t Zero;
    uint32_t Kind;
    DialogueHandle Dialogue; // kinds 2 and 5
    void *Message;           // the received message (after its association header), or a value
    uint32_t Length;
    void *Context1; // partner record, configuration block or other value of the sender
    void *Context2; // second value of the sender (kinds 3 and 4: the partner's generation)
};

// One timer request, from the timer manager's pool (zero-filled).
struct TimerRequest {
    UxListEntry Links;
    uint32_t EntryType; // TMM_ENTRY_TYPE
    uint32_t Command;   // TMM_SET_TIMER, TMM_EXPIRED once delivered
    uint32_t RequestId; // from 1
    uint32_t ClientId;  // the pull replicator is client 1
    uint32_t Interval;  // seconds
    int64_t Expiry;     // seconds since 1970
    uint32_t Unused;
    UxEventObject *ClientEvent;
    QueueHead *ClientQueue;
    void *Context1;
    void *Context2;
};

// ---- Shared state (winsrpl.cpp) -----------------------------------------------------------------

// Thread table slots of the replicators and the timer thread (the transport has 0 and 1).
#define RPL_SLOT_PULL 2u
#define RPL_SLOT_PUSH 3u
#define TMM_SLOT 4u

// The configuration the replicators started with (the pull thread's argument).
extern CnfBlock *RplCurrentConfig;
extern UxHeap RplRequestHeap;
// Guards the owner version table (the highest version per owner). Taken after the owner map
// lock, never before it.
extern UxCriticalSection RplOwnerVersionLock;
// Guards the partners' last notified versions.
extern UxCriticalSection RplPushNotificationLock;
// 1 while the push thread exists; changed under queue 2's lock.
extern int32_t RplPushRunning;
extern uint32_t RplPushThreadId;

// Event ids of the replication units.
#define RPL_EVT_UNEXPECTED 0xC001104Cu
#define RPL_EVT_OWNER_MAP_FULL 0x40011016u
#define RPL_EVT_NOTIFY_FAILED 0xC001109Cu
#define RPL_EVT_PARTNER_LOOKUP 0xC00110A8u
#define RPL_EVT_PUSH_REQUEST 0xC001107Eu
#define RPL_EVT_PUSH_THREAD 0xC0011034u
#define RPL_EVT_NOTIFY_ACCESS 0xC00110A7u
#define RPL_EVT_MAP_REFUSED 0x40011019u
#define RPL_EVT_NOTIFY_REFUSED 0x40011017u
#define RPL_EVT_NOTIFY_TAKEN 0x40011018u
#define RPL_EVT_RENEW 0x40011022u
#define TMM_EVT_SIGNAL_FAILED 0xC0011070u
#define TMM_EVT_THREAD 0xC001107Du
#define WINS_EXC_SIGNAL_FAILED 0xE000000Du

// Precedence modes of the owner lookup.
#define RPL_PRECEDENCE_ALWAYS 0
#define RPL_PRECEDENCE_ON_ADD 1
#define RPL_PRECEDENCE_NEVER 2

// Starts the pull and push replicators; 0.
uint32_t rpl_start_threads(void);
// rpl_find_or_add_owner and rpl_notify_push_partners are declared in nmsdb.h.
uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *dialogue, void *message,
                          uint32_t length, void *context1, void *context2);
// The partner record of the push list (which non-zero) or the pull list with the address, or the
// dialogue's peer address when none is given; null when there is none.
PartnerRecord *rpl_find_partner(int which, const DialogueHandle *dialogue,
                                const WinsAddress *address);
// The IPv4 address of a dialogue's peer and the major version of its association (1 short form,
// 2 long form); false for a stale handle.
bool rpl_dialogue_peer(const DialogueHandle *dialogue, uint32_t *ip, uint32_t *major);

// ---- Queue inserts (rplque.cpp) -----------------------------------------------------------------

// Queue 2; starts the push thread when it is not running. 0, or 0xE0000001 when the event could
// not be signalled.
uint32_t QuePutPush(ReplicationRequest *request, int locked);
// Queue 1, replacing in place a queued kind-5 request from the same peer (freed with its message
// and its dialogue ended).
uint32_t QuePutPullReplace(ReplicationRequest *request);
// Queue 1, replacing in place a queued kind-3 or kind-4 request for the same partner; a replaced
// kind 4 keeps the new one kind 4.
uint32_t QuePutPullReplaceTrigger(ReplicationRequest *request);

// ---- Push replicator (rplpush.cpp) --------------------------------------------------------------

#define RPL_PUSH_IDLE_MS 60000
#define RPL_MAP_MAX 100u
#define RPL_MAP_BUFFER 3216u
#define RPL_NAME_BUFFER 256u

uint32_t push_thread(void *arg);
void push_handle_request(ReplicationRequest *request);
void push_send_version_map(ReplicationRequest *request);
uint32_t push_send_records(ReplicationRequest *request);
void push_handle_notification(ReplicationRequest *request);
void push_renew_version(ReplicationRequest *request);
// The push thread's wait for the termination event and queue 2 (tests put their own in): the
// index of the signalled object or UX_WAIT_TIMEOUT.
extern int32_t (*RplPushWait)(uint32_t count, UxEventObject *const *objects, int32_t timeout);

// ---- Timer manager (winstmm.cpp) ----------------------------------------------------------------

void tmm_init(void);
TimerRequest *tmm_insert_request(TimerRequest *request, uint32_t client, uint32_t command,
                                 int64_t expiry, uint32_t interval, QueueHead *client_queue,
                                 void *context1, void *context2);
void tmm_cancel_requests(uint32_t client);
void tmm_free_request(TimerRequest *request);
uint32_t tmm_thread(void *arg);
// Seconds to wait for the head (0: due or none); raises 0xE0000002 for a head not set.
uint32_t tmm_seconds_to_head(void);
void tmm_fire_head(void);
// The clock of the expiries (seconds since 1970) and the timer thread's wait (0 signalled or
// UX_WAIT_TIMEOUT); tests put their own in.
extern int64_t (*TmmClock)(void);
extern int32_t (*TmmWait)(UxEventObject *event, int32_t timeout);
extern UxHeap TmmRequestHeap;

// ---- What the replicators call in the replication message unit and the name handling -----------

// An owner-version map entry in memory form.
struct RplMapEntry {
    WinsAddress Address;
    uint64_t Highest;
    uint64_t StartVersion;
    uint32_t StartTime;
};

// The opcode word of a replication message (at least 4 bytes).
uint32_t ParseReplicationOpcode(const uint8_t *message);
// Writes an owner-version map (opcode 1, 4 or 5) at buffer; returns its length.
uint32_t FormatVersionMap(int short_form, uint32_t opcode, uint8_t *buffer, uint32_t size,
                          const RplMapEntry *entries, uint32_t count, const WinsAddress *initiator);
// Reads a send-entries request from position (after the opcode word), length bytes.
void ParseSendEntriesRequest(int short_form, const uint8_t *position, uint32_t length,
                             WinsAddress *owner, uint64_t *max_version, uint64_t *min_version);
// Writes one record of a send-entries response at position (the first also writes the header and
// count); returns the position after the record, which the next record overwrites.
uint8_t *FormatSendEntriesRecord(int short_form, uint8_t *position, uint32_t count,
                                 const uint8_t *name, uint32_t name_length, uint32_t group,
                                 uint32_t member_count, const NmsDbAddress *address,
                                 const NmsDbPair *pairs, uint32_t flags, uint64_t version,
                                 int first);
// Reads the name of a version-update request from position (after the opcode word); the caller
// has bounded the name length (the big-endian word at position) by the buffer and the message.
void ParseVersionUpdateRequest(const uint8_t *position, uint8_t *name, uint32_t *name_length);
// Writes the 5-byte version-update response; returns 5.
uint32_t FormatVersionUpdateResponse(uint8_t *buffer, uint8_t status);
// Gives the locally owned record of name a new version (status 0) or leaves it (2).
uint32_t UpdateLocalVersion(const uint8_t *name, uint32_t name_length, uint8_t *status,
                            const WinsAddress *partner);
// The pull replicator's thread body; its argument is the configuration block.
uint32_t PullThread(void *arg);
