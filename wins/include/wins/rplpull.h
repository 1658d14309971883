// The pull replicator of ozk.wins: its thread (rpl_pull_thread, PullThread in winsrpl.h), the
// partners' schedules, the replications that pull the new records of every owner from the pull
// partners, update notifications to the push partners, and the administrator's range pulls and
// owner removals. The association layer and the timers are reached through RplPullOps, which
// tests replace.
#pragma once

#include <stdint.h>

#include "wins/comm.h"
#include "wins/rplmsgf.h"
#include "wins/winsrpl.h"

// Commands of the pull queue (besides the request kinds of winsrpl.h).
#define RPL_PULL_TIMER TMM_EXPIRED

#define RPL_MAX_PARTNERS 99u
#define RPL_NOTIFY_QUIET 300 // seconds without notifications after two failures

#define RPL_EVT_COMM_FAILED 0x40011006u
#define RPL_EVT_STALE_TRIGGER 0x40011026u
#define RPL_EVT_PULL_LOOP 0xC00110BFu
#define RPL_EVT_NOTIFY_SEND 0xC001107Fu
#define RPL_EVT_NOTIFY_QUIET 0x80011031u
#define RPL_EVT_NOTIFICATION 0xC00110A7u
#define RPL_EVT_PROPAGATE 0xC001108Cu
#define RPL_EVT_OWN_RECORDS 0xC00110B3u
#define RPL_EVT_PULL_DETAIL 0xC00110C5u
#define RPL_EVT_RANGE 0xC001109Du
#define RPL_EVT_DELETE_OWNER 0xC00110BCu
#define RPL_EVT_REPLICA_GROUP 0xC0011091u
#define RPL_EVT_REPLICA_UNIQUE 0xC0011092u
#define RPL_EVT_REPLICA_ADDRESS 0xC0011090u
#define RPL_EVT_APPLY 0xC00110A3u

// Modes of a partner set.
#define RPL_SET_CHAIN 0
#define RPL_SET_ARRAY 1
#define RPL_SET_SINGLE 2

// Kinds of PullEntries.
#define RPL_PULL_REGISTER 1u
#define RPL_PULL_VERIFY 6u

// What the pull side calls of the association layer and the timer manager.
struct RplPullOps {
    // comm_start_dialogue: 0, or raises 0xE0000008.
    uint32_t (*open)(const WinsAddress *peer, uint32_t type, DialogueHandle *out);
    // comm_send_and_receive: the reply after its 12-byte header, or raises 0xE0000008.
    void (*send_and_wait)(const DialogueHandle *dialogue, uint8_t *message, uint32_t length,
                          uint8_t **reply, uint32_t *reply_length);
    // Sends without waiting on the dialogue's association.
    void (*send)(const DialogueHandle *dialogue, uint8_t *message, uint32_t length);
    uint32_t (*watch)(const DialogueHandle *dialogue, uint32_t command);
    uint32_t (*close)(const DialogueHandle *dialogue);
    void (*free_reply)(uint8_t *reply); // a reply as send_and_wait gave it
    bool (*short_form)(const DialogueHandle *dialogue);
    // Arms (or re-arms) a timer of the pull thread for the head partner.
    TimerRequest *(*set_timer)(TimerRequest *request, int64_t expiry, uint32_t interval,
                               PartnerRecord *head, uint32_t generation);
    void (*cancel_timers)(void);
    void (*free_timer)(TimerRequest *request);
    int64_t (*clock)(void); // seconds since 1970
};
extern RplPullOps RplPull;

// One partner of a replication.
struct RplPullContext {
    uint32_t Number; // from 1
    WinsAddress Address;
    DialogueHandle Dialogue;
    bool Connected;
    bool ShortForm;
    uint32_t MapCount;
    RplMapEntry Map[RPL_MAP_MAX];
};

// A range pull's request (kind 1 of the pull queue's Message).
struct RplRangeRequest {
    PartnerRecord *Partner;
    WinsAddress Owner;
    uint64_t MinVersion;
    uint64_t MaxVersion;
};

// The per-partner counters the pull side keeps in ReplicatorCounters.
#define RPL_CTR_FAILURES 0     // consecutive communication failures
#define RPL_CTR_BACKOFF 1      // schedule back-off
#define RPL_CTR_NOTIFY_FAILS 2 // consecutive notification failures

void InitPullPartners(CnfBlock *cnf);
void StartPullTimers(PartnerRecord *array);
void SetPullTimer(TimerRequest *request, PartnerRecord *head);
bool CheckTimerCurrent(TimerRequest *request);
void ApplyPartnerConfiguration(CnfBlock *cnf);
void SendUpdateNotification(ReplicationRequest *request);
void HandleUpdateNotification(ReplicationRequest *request);
void PullHandleRequest(ReplicationRequest *request); // one pull-queue item

void PullFromPartners(PartnerRecord *set, int mode);
// Pulls versions min..max of the owner over the dialogue. With kind 6 the first response is
// handed back unparsed in *response (freed by the caller with RplPull.free_reply).
void PullEntries(const DialogueHandle *dialogue, bool short_form, uint32_t owner,
                 uint64_t max_version, uint64_t min_version, uint32_t kind, uint8_t **response,
                 uint32_t *response_length, bool replication);
uint32_t RegisterReplica(RplRecord *record, uint32_t owner, const WinsAddress *owner_address);
void PullRange(const DialogueHandle *dialogue, bool short_form, RplRangeRequest *request,
               bool own_records);
void DeleteOwnerRecords(const WinsAddress *address);
bool IsPersonaNonGrata(const WinsAddress *address);

// The current configuration generation, the partners' last failure times, whether the last
// PullEntries registered records; tests read and reset them.
extern uint32_t RplPullGeneration;
extern bool RplRecordsPulled;
int64_t RplPartnerLastFailure(uint32_t ip);
void RplPullReset(void);
