// The name service of ozk.wins: the name-service packets (nmsmsgf), the registration, refresh,
// release and query handlers with their conflict rules (nmsnmh), the challenge manager (nmschl)
// and the process start-up, workers and stop (nms).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wins/nmsdb.h"
#include "wins/winsglob.h"

// ---- Transport calls these units make (the transport defines them) ------------------------------

// Sends message on a datagram dialogue to its peer and uses the dialogue up; 0, or 0xE0000008.
uint32_t comm_send_reply(const DialogueHandle *dialogue, void *message, uint32_t length);
// Sends message as a datagram to address, UDP port 137; 0, or 0xE0000001 for 255.255.255.255.
uint32_t comm_send_to_address(const DialogueHandle *dialogue, const WinsAddress *address,
                              void *message, uint32_t length);
// 0, or 0xE0000011 for a handle without a dialogue.
uint32_t comm_end_dialogue(const DialogueHandle *dialogue);
// True when the IPv4 words differ.
int comm_addresses_differ(const WinsAddress *a, const WinsAddress *b);
// The datagram initiator dialogue the challenge manager sends through.
extern DialogueHandle CommDatagramInitiator;

// ---- Configuration state read here (the configuration unit defines it) --------------------------

// The registry's InitTimePause: requests are dropped unanswered while it is set.
extern uint32_t CnfInitTimePause;

// ---- Packets (nmsmsgf) --------------------------------------------------------------------------

#define NMS_PACKET_MAX 576u
#define NMS_HEADER 12u
#define NMS_MAX_ADDRESSES 25u
#define NMS_STORED_NAME_MAX 320u // room for any stored name the decoder makes

#define NMS_OP_QUERY 0u
#define NMS_OP_REGISTRATION 5u
#define NMS_OP_RELEASE 6u
#define NMS_OP_WACK 7u
#define NMS_OP_REFRESH 8u
#define NMS_OP_REFRESH2 9u
#define NMS_OP_MULTIHOMED 15u
#define NMS_OP_NONE 10u // ParseChallengeResponse: neither query nor release

#define NMS_RCODE_OK 0u
#define NMS_RCODE_SERVER_FAILURE 2u
#define NMS_RCODE_NAME_ERROR 3u
#define NMS_RCODE_REFUSED 5u
#define NMS_RCODE_ACTIVE 6u

#define WINS_EXC_BAD_PACKET 0xE000000Au // a malformed name, a cut packet, an unknown opcode
#define NMS_EVT_BAD_NAME 0x40011012u
#define NMS_EVT_TOO_MANY_ADDRESSES 0x8001102Eu

// A count and up to 25 addresses {4, IPv4 in host order, 0}.
struct NmsAddressList {
    uint32_t count;
    WinsAddress addresses[NMS_MAX_ADDRESSES];
};

// What a handler or the challenge manager tells the response formatter.
struct ResponseDescriptor {
    uint32_t rcode;
    uint8_t *buffer;         // the request; receives the response (NMS_PACKET_MAX bytes of room)
    uint32_t request_length; // bytes of the request that may be read
    uint32_t length;         // set by the formatter
    const NmsDbMember *members;
    uint32_t member_count;
    uint32_t encoded_length; // of the question name
    uint32_t node_type;
    uint32_t entry_type;
    uint32_t ttl; // seconds
};

// The sender of a received datagram, from the device header the transport filled: the IPv4
// address and whether the sender is on this host (the header's second byte is 1).
void NmsDatagramSource(const void *datagram, WinsAddress *source, int *local);

// Parses a request and calls its handler (worker threads). Before the handler is called a
// failure frees the datagram and ends the dialogue; 0xE0000021 is raised on unchanged.
void DispatchNameRequest(const DialogueHandle *dialogue, uint8_t *datagram, uint32_t length);
// Decodes the encoded name at *pos (below end) into stored (NMS_STORED_NAME_MAX bytes) and moves
// *pos past it; 0, or 0xE000000A for a malformed or cut name (after event 0x40011012).
uint32_t DecodeNetbiosName(const uint8_t **pos, const uint8_t *end, uint8_t *stored,
                           uint32_t *name_length);
// Writes stored as an encoded name at *pos (room bytes) and moves *pos; 0 or 0xE0000002.
uint32_t EncodeNetbiosName(const uint8_t *stored, uint32_t name_length, uint8_t **pos, size_t room);
// Reads the additional record at offset at of the request; 0 or 0xE000000A.
uint32_t ParseRequestAddresses(uint32_t opcode, const uint8_t *datagram, uint32_t length,
                               uint32_t at, uint32_t encoded_length, int *group,
                               NmsAddressList *list, uint32_t *node_type);
// Kinds 0, 5, 8, 9 and 6; 0, or 0xE0000001 for another kind or a request too short to answer.
uint32_t FormatNameResponse(uint32_t kind, ResponseDescriptor *d);
// The two requests of the challenge manager, into buffer (NMS_PACKET_MAX bytes).
uint32_t FormatChallengeQuery(uint32_t xid, uint8_t *buffer, uint32_t *length,
                              const uint8_t *stored, uint32_t name_length);
uint32_t FormatChallengeRelease(uint32_t xid, uint8_t *buffer, uint32_t *length,
                                const uint8_t *stored, uint32_t name_length, uint32_t node_type,
                                const WinsAddress *member);
// The WACK for a request, into buffer (NMS_PACKET_MAX bytes).
uint32_t FormatWack(uint8_t *buffer, uint32_t *length, const uint8_t *request,
                    uint32_t encoded_length, uint32_t ttl_ms);
// An answer to a challenge request; 0, 0xE0000001 with opcode 10 for another opcode, or
// 0xE000000A for an answer whose fields run past length.
uint32_t ParseChallengeResponse(const uint8_t *datagram, uint32_t length, uint32_t *opcode,
                                uint32_t *xid, uint8_t *stored, uint32_t *name_length,
                                NmsAddressList *list, uint32_t *rcode);

// ---- Handlers (nmsnmh) --------------------------------------------------------------------------

#define NMS_EVT_UNIQUE_FAILED 0xC0011093u
#define NMS_EVT_GROUP_FAILED 0xC0011094u
#define NMS_EVT_RELEASE_FAILED 0xC0011096u
#define NMS_EVT_QUERY_FAILED 0xC0011097u
#define NMS_EVT_SEND_FAILED 0xC0011049u

// The counters the administration's status reads, under WinsStatisticsLock.
struct NmsStatistics {
    uint32_t UniqueRegistrations;
    uint32_t UniqueRefreshes;
    uint32_t GroupRegistrations;
    uint32_t GroupRefreshes;
    uint32_t ReleasesOk;
    uint32_t ReleasesFailed;
    uint32_t QueriesOk;
    uint32_t QueriesFailed;
    uint32_t UniqueConflicts;
    uint32_t GroupConflicts;
    uint32_t RequestsReceived;
};
extern NmsStatistics NmsStats;

// Calls without a datagram (admin, static, own names) pass a null dialogue and datagram. Admin
// calls answer 0xE0000001 when the client would not have got RCODE 0.
uint32_t RegisterUniqueName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                            const WinsAddress *address, uint32_t node_type, uint8_t *datagram,
                            uint32_t datagram_length, uint32_t encoded_length, int refresh,
                            int is_static, int admin);
uint32_t RegisterGroupName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                           const NmsAddressList *addresses, uint32_t node_type, uint8_t *datagram,
                           uint32_t datagram_length, uint32_t encoded_length, int multihomed,
                           int refresh, int is_static, int admin);
uint32_t ReleaseName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                     const WinsAddress *address, int group, uint8_t *datagram,
                     uint32_t datagram_length, uint32_t encoded_length, int admin);
uint32_t QueryName(const DialogueHandle *dialogue, uint8_t *name, uint32_t name_length,
                   uint8_t *datagram, uint32_t datagram_length, uint32_t encoded_length, int admin,
                   NameRecord *out);

// The same handlers under the names the configuration's static loader and the administration
// call them by, with their argument lists (the name is copied before it is used).
struct WinsMemberList; // {Count, const WinsAddress *Addresses}, the loader's header declares it
uint32_t name_register_unique(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                              const WinsAddress *address, uint32_t node_type, int static_flag,
                              int admin_flag); // RegisterUniqueName
uint32_t name_register_group(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                             const WinsMemberList *members, int multihomed, int static_flag,
                             int admin_flag); // RegisterGroupName
uint32_t name_release(DialogueHandle *dialogue, const uint8_t *name, uint32_t length,
                      const WinsAddress *address, int group, int admin_flag); // ReleaseName
uint32_t name_query(DialogueHandle *dialogue, const uint8_t *name, uint32_t length, int admin_flag,
                    NameRecord *out); // QueryName

// Deferred answers of the challenge manager: formats, sends and frees the datagram.
void SendRegistrationResponse(const DialogueHandle *dialogue, ResponseDescriptor *d);

// Outcome flags of the decision tables.
struct NmsDecision {
    bool challenge, update, new_version, add_member, propagate, positive, union_members;
};
// The rules for a registration N meeting the existing record E (as the database read it). They
// change nothing stored but may take members out of E's copy.
void DecideUniqueConflict(const NameRecord *n, NameRecord *e, int refresh, NmsDecision *out);
void DecideGroupConflict(const NameRecord *n, NameRecord *e, int refresh, NmsDecision *out);
// Takes the first member with address out of the record; 1 when there was one, *was_local its
// owner id was 0.
int RemoveMember(const NmsDbAddress *address, NameRecord *record, int *was_local);

// ---- Replicas (nmsnmh) --------------------------------------------------------------------------

#define NMS_EVT_STATIC_KEPT 0x8001102Fu
#define NMS_EVT_UNIQUE_REPLICA_FAILED 0xC0011092u
#define NMS_EVT_GROUP_REPLICA_FAILED 0x00001091u
#define NMS_EVT_RENEW_FAILED 0xC0011095u

// Outcomes of the replica decision tables.
struct NmsReplicaDecision {
    bool replace, local_new_version, challenge, query_first, union_members, update_timestamp;
};
// A record a pull partner sent, stored as it came for a new name or settled against the stored
// one; flags is the record flags word, partner the sender (null: unknown). 0 or 0xE0000001 (after
// event 0xC0011092 or 0x1091).
uint32_t RegisterUniqueReplica(uint8_t *name, uint32_t name_length, const NmsDbAddress *address,
                               uint32_t flags, uint32_t owner, uint64_t version,
                               const WinsAddress *partner);
uint32_t RegisterGroupReplica(uint8_t *name, uint32_t name_length, uint32_t entry_type,
                              const NmsDbMember *members, uint32_t member_count, uint32_t flags,
                              uint32_t owner, uint64_t version, const WinsAddress *partner);
// The tables for a replica R meeting the stored E; they may change the copies of both (a raise
// for a stored state the tables do not know).
void DecideUniqueReplicaConflict(NameRecord *r, NameRecord *e, NmsReplicaDecision *out);
void DecideGroupReplicaConflict(NameRecord *r, NameRecord *e, NmsReplicaDecision *out);
// Merges a special group replica's members into E (at most 25); 1 when E's list changed, and R
// then carries E's list.
int MergeSpecialGroupMembers(NameRecord *r, NameRecord *e);
// Takes every member of the owner out of the list, keeping the others' order.
void RemoveOwnerMembers(NameRecord *record, uint32_t owner);
// UpdateLocalVersion (name_renew_version) is declared in winsrpl.h.

// ---- Challenge manager (nmschl) -----------------------------------------------------------------

#define CHL_KIND_CLIENT 0u   // a client's registration: query the holders
#define CHL_KIND_REPLICA 1u  // a replica against a local record: query the local members
#define CHL_KIND_DISPLACE 3u // a replica displacing a local record: release its members
#define CHL_KIND_RELEASE 5u  // after kind 1: release the replica's addresses
#define CHL_ORIGIN_REPLICA 1u
#define CHL_ORIGIN_CLIENT 4u
#define CHL_TRIES 3u
#define CHL_TRY_MS 500u
#define CHL_BATCH_MAX 500u

#define CHL_EVT_BATCH_FAILED 0xC0011084u
#define CHL_EVT_WRITE_FAILED 0xC001108Au
#define CHL_EVT_OUTCOME_FAILED 0xC0011047u
#define CHL_EVT_STRAY_ANSWER 0xC001108Du

void InitChallengeManager(void);
// Sends the WACK for a client, copies the request and queues it; called with the registration
// lock held. new_record and existing are copied.
void StartChallenge(uint32_t kind, uint32_t origin, const DialogueHandle *dialogue,
                    uint8_t *datagram, uint32_t datagram_length, uint32_t encoded_length,
                    const NameRecord *new_record, const NameRecord *existing,
                    const WinsAddress *partner);
uint32_t ChallengeThread(void *arg);
// One pass of the thread: takes up to 500 queued requests, sends, waits out the rounds and
// concludes; false when no request was waiting. The termination event ends the calling thread.
bool ChallengeRunBatch(void);
// The clock and the wait of the rounds; tests put fakes in.
extern uint32_t (*ChlClock)(void);
extern int32_t (*ChlWait)(uint32_t count, UxEventObject *const *objects, int32_t timeout);
extern UxEventObject *WinsNmsChlRspEvt;
extern UxEventObject *WinsNmsChlReplReqEvt;
// Requests in the manager (queued or in a batch), for tests and the stop sequence.
int32_t ChallengeRequestsLive(void);
// Drops every queued request unanswered (its datagram freed, the dialogue ended) and every answer
// waiting.
void ChallengeDropQueued(void);

// ---- Process (nms) ------------------------------------------------------------------------------

#define NMS_EVT_WORKER_FAILED 0xC0011085u
#define NMS_EVT_WORKER_ENDED 0xC0011036u
#define NMS_EVT_WORKER_CREATE 0xC0011039u
#define NMS_EVT_NO_WORKER 0xC0011037u
#define NMS_EVT_WORKER_ADDED 0x4001101Du
#define NMS_EVT_WORKER_REMOVED 0x4001101Eu
#define NMS_EVT_MAX_STATIC 0xC00110B4u
#define NMS_EVT_REREAD_FAILED 0xC00110A3u
#define NMS_WORKER_STACK 28672u
#define NMS_MAX_STATIC_LOADS 4

// The server state word (WinsCnf.ServerState): 0 starting, 3 steady, 5 paused, 6 terminating.
uint32_t NmsServerState(void);
void NmsSetServerState(uint32_t state);

// The worker threads: the queue event, the worker-count event and the table.
uint32_t CreateWorkerThreads(uint32_t count, UxThreadStart body);
uint32_t WorkerThread(void *arg);
void AdjustWorkerCount(void);
// Worker threads for a NoOfWrkThds value: n - 1 for n of 2 or more (the main thread counts as
// one), 1 for 1, one per processor for 0 (unset).
uint32_t NmsWorkerThreadsFor(uint32_t configured);
// Sets the target worker count for a NoOfWrkThds value and wakes a worker to adjust.
void NmsSetWorkerTarget(uint32_t configured);
uint32_t NmsWorkerCount(void);
extern UxEventObject *NmsWorkerQueueEvt;
extern UxEventObject *NmsWorkerCountEvt;

// Every received name-service datagram (name_dispatch_message).
void HandOffDatagram(const DialogueHandle *dialogue, void *datagram, uint32_t length);
void name_dispatch_message(const DialogueHandle *dialogue, void *datagram, uint32_t length);

// Registers the server's own names from the shared memory's name table (admin calls).
void RegisterOwnNames(int refresh);

// A stale .LCK.ep is harmless: only the live lock holder, running <root>/bin/ozk.ep, is signalled.
void StopEndpointMapper(void);

// ---- Process start-up and stop (nmsmain; the program ozk.wins) ----------------------------------

#define NMS_EVT_MAIN_FAILED 0xC0011032u
#define NMS_EVT_RPC_SETUP 0x80011030u
#define NMS_EVT_NO_ADDRESS 0xC00110B9u
#define NMS_EVT_MEMORY 0xC00110C2u
#define NMS_EVT_STARTED 0x40011001u
#define NMS_STATUS_INSTALL_PENDING 17
#define NMS_STATUS_RUNNING 19
#define NMS_CODE_STARTING 0x12801u
#define NMS_CODE_FAILED 0x0BF50000u // uninstalled, code 3061 in the high word
#define NMS_RUNNING_WAIT_MS 20000
#define NMS_RETRY_WAIT_MS 60000
#define NMS_STOP_WAIT_MS 6000

extern UxEventObject *WinsMainQvuRetryEvt;

// The program entry: checks, the instance lock, ozk.ep, then the service main.
int nms_main(void);
void NameServerMain(void);                // nms_service_main
uint32_t StartNameServer(void);           // nms_startup
void ReloadConfiguration(uint32_t index); // nms_reread_configuration
void StopNameServer(void);                // nms_terminate, with SignalStop
void SignalStop(void);
// The 92-byte status record with the name "WINS" and no process id.
void ReportWinsStatus(uint32_t code, int status);
// The database buffer count for a memory size: 200, 400 or 500.
uint32_t SizeDatabaseCache(void);

// The winsif RPC server's set-up (wins/winsif; the start-up's tests link stand-ins) and the
// scavenger's start.
uint32_t InitSecurityContext(void); // 0: not available
uint32_t SetUpRpcEndpoints(void);   // 0: both endpoints in use
uint32_t RpcListenerThread(void *arg);
// 1 when the listener runs again: the service main then waits without a timeout.
int RetrySecurityAndRpc(void);
void StartScavenger(void);
