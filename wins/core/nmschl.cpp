// The challenge manager: a registration (or a replica) that meets a record another node may
// still use asks that node first. One thread sends name queries or releases for up to 500
// requests at once, waits three rounds of 500 ms for the answers, and writes the winner. An
// answer counts only when it comes from the address its request went to.
#include "wins/nms.h"

#include <string.h>
#include <time.h>

#include <initializer_list>

#include "wins/msgbuf.h"
#include "wins/winsque.h"

// Not an event of its own: InitChallengeManager points it at the event of the response queue, so
// queueing an answer is what wakes await_answers.
UxEventObject *WinsNmsChlRspEvt;
// Stays null until InitChallengeManager creates it, which is why StartChallenge tests it before
// signalling that a replica's request was queued.
UxEventObject *WinsNmsChlReplReqEvt;

namespace {

int32_t wait_objects(uint32_t count, UxEventObject *const *objects, int32_t timeout) {
    return UxWaitForObjects(count, objects, 0, timeout);
}

} // namespace

// await_answers reads time and waits only through these two pointers, so both can be replaced
// together without touching the round logic.
uint32_t (*ChlClock)(void) = UxGetTickCount;
int32_t (*ChlWait)(uint32_t, UxEventObject *const *, int32_t) = wait_objects;

namespace {

// One request lives in a single block of QueChallengeHeap from StartChallenge until finish or
// drop. The queues are handed the address of the request itself, which is also the address of
// link.
struct ChlRequest {
    UxListEntry link;
    uint32_t origin;
    uint32_t kind;
    DialogueHandle dialogue;
    bool has_dialogue;
    uint8_t *datagram;
    uint32_t datagram_length;
    uint32_t encoded_length;
    NameRecord record; // points at name and address below
    uint8_t name[NMS_STORED_NAME_MAX];
    NmsDbAddress address;
    uint32_t chl_count;
    NmsDbMember chl[NMSDB_MAX_MEMBERS];
    // Counts down from the end: with three members chl[2] is asked first, then chl[1], then
    // chl[0]. Zero means nobody is left to ask.
    uint32_t members_left; // the member challenged is chl[members_left - 1]
    uint32_t expected;     // NMS_OP_QUERY or NMS_OP_RELEASE
    // The owner the stored record had when the challenge began. The write compares against it, so
    // a record that changed hands during the wait is not overwritten.
    uint8_t existing_owner;
    WinsAddress registrant;
    WinsAddress partner;
    // An answer's source address is compared with this, so it has to be set before each send.
    WinsAddress target; // where this round's request went
};

// The index of a slot is also the transaction id put in its packet, so an entry must keep its slot
// for as long as its answers may arrive.
ChlRequest *batch[CHL_BATCH_MAX + 1];
// Fixed while a batch runs, because it bounds the ids that answers may carry; outstanding is the
// count that falls as requests leave.
uint32_t batch_count;
uint32_t outstanding;
// Counts requests from StartChallenge to finish or drop. Requeueing leaves it alone, since the
// request is still alive.
int32_t live_requests;
UxCriticalSection refresh_lock = UX_CRITICAL_SECTION_INIT;

uint32_t now() {
    return uint32_t(time(nullptr));
}

uint32_t refresh_interval() {
    UxLockHolder hold(&refresh_lock);
    return WinsCnf.RefreshInterval;
}

int queue_of(const ChlRequest *r) {
    return r->origin == CHL_ORIGIN_CLIENT ? QUE_CHALLENGE_HIGH : QUE_CHALLENGE_LOW;
}

// Hands the request back to its queue for a later batch, which asks chl[members_left - 1]. The
// caller must have taken it out of the batch and must not use it afterwards.
void requeue(ChlRequest *r) {
    QueInsert(r, queue_of(r), nullptr);
}

// Answers a client's registration (unless static or admin) and gives the request back.
void finish(ChlRequest *r, uint32_t rcode) {
    if (r->datagram) {
        // Only a client's dynamic registration gets a response, and its datagram goes along as the
        // response buffer, so it is not freed here. In the other cases nobody takes the datagram
        // and it is released below.
        if (r->origin == CHL_ORIGIN_CLIENT && r->has_dialogue && !r->record.is_static &&
            !r->record.admin) {
            ResponseDescriptor d{};
            d.rcode = rcode;
            d.buffer = r->datagram;
            d.request_length = r->datagram_length;
            d.encoded_length = r->encoded_length;
            // A granted name carries the refresh interval as its lifetime; a refusal carries 0.
            d.ttl = rcode == NMS_RCODE_OK ? refresh_interval() : 0;
            SendRegistrationResponse(&r->dialogue, &d);
        } else {
            comm_free_message(r->datagram);
        }
    }
    QueFree(QueChallengeHeap, r);
    __atomic_sub_fetch(&live_requests, 1, __ATOMIC_SEQ_CST);
}

// Dropped after a failure: no answer, the client's dialogue ended.
void drop(ChlRequest *r) {
    if (r->datagram) {
        comm_free_message(r->datagram);
        if (r->has_dialogue)
            comm_end_dialogue(&r->dialogue);
    }
    QueFree(QueChallengeHeap, r);
    __atomic_sub_fetch(&live_requests, 1, __ATOMIC_SEQ_CST);
}

// Clears the slot without closing the gap, so the ids of the other requests stay valid and a late
// answer to this one finds null. The request itself is not freed: the caller goes on to requeue or
// finish it.
void leave_batch(uint32_t i) {
    batch[i] = nullptr;
    outstanding--;
}

// The address of a unique (or normal group) record.
uint32_t first_or(const ChlRequest *q) {
    return q->record.address ? q->record.address->ip : q->record.members[0].address.ip;
}

bool in_list(const NmsAddressList *l, uint32_t ip) {
    for (uint32_t i = 0; i < l->count; i++)
        if (l->addresses[i].IpAddress == ip)
            return true;
    return false;
}

} // namespace

// Writes the concluded record: over the existing one unless its owner changed meanwhile, or, for
// version-only, a new version number for the local record.
uint32_t WriteChallengeOutcome(int version_only, uint32_t origin, NameRecord *r,
                               uint8_t existing_owner, int keep_version) {
    NameDbSession *s = NameDbCurrentSession();
    // Tables are opened only when the session has them closed, and closed again only in that case,
    // so a caller that came with open tables keeps them.
    bool opened = s && !s->nam_open;
    if (opened)
        NameDbOpenTables(NMSDB_KIND_CHALLENGE);
    uint32_t result = 0;
    // The stored time is an expiry, not the time of writing: with a refresh interval of 600 s, a
    // local record written at 10000 gets 10600. Records of other owners use the verify interval.
    r->timestamp =
        now() + (r->owner == NMSDB_LOCAL_OWNER ? refresh_interval() : WinsCnf.VerifyInterval);
    // A replica keeps the version its owner gave it. A client's record takes a local number unless
    // the caller asks to keep the old one.
    bool new_version = version_only || (origin == CHL_ORIGIN_CLIENT && !keep_version);
    {
        // Held from reading the counter to advancing it, so no other thread can take the same
        // number. NmsDbGetVersionCounter enters the same lock again, which works because it is
        // recursive.
        UxLockHolder reg(NmsDbRegistrationLock());
        ExcEnter {
            if (new_version)
                r->version = NmsDbGetVersionCounter();
            r->update_version = 1;
            r->update_timestamp = !version_only; // a new version alone leaves the expiry
            NameRecord a{};
            a.owner = existing_owner;
            uint32_t st =
                version_only ? NameDbRefresh(false, r, &a) : NameDbReplaceIfSameOwner(r, &a);
            if (st) {
                result = WINS_EXC_FAILURE;
            } else if (new_version) {
                // The counter moves only after the write succeeded: a record written with 41 makes
                // it 42, while a failed write leaves 41 for the next record.
                NmsDbLocalVersionUsed();
                if (WinsCnf.RplOnAddressChg)
                    rpl_notify_push_partners(1, 0, nullptr, nullptr);
            }
        }
        // A raised error becomes a return value here, so one failed write does not end the whole
        // batch. The lock holder goes out of scope afterwards as usual, and the tables are still
        // closed below.
        ExcLeave {
            EvtLog(ExcGetCode(), EVT_TYPE_ERROR, CHL_EVT_WRITE_FAILED, __FILE__, __LINE__, nullptr);
            result = WINS_EXC_FAILURE;
        }
    }
    if (opened)
        NameDbCloseTables();
    return result;
}

namespace {

// The holder answered with its addresses: when they include every address of the new record it
// is the same multihomed host, and the record takes the answer's other addresses as members.
bool merge_multihomed(ChlRequest *q, const NmsAddressList *answer) {
    NameRecord &r = q->record;
    // A unique record is first turned into a list of one, the registrant's address, so that the
    // checks below serve both kinds.
    if (r.entry_type == NMSDB_UNIQUE) {
        r.members[0] = NmsDbMember{r.owner, r.timestamp, {4, q->registrant.IpAddress, 0}};
        r.member_count = 1;
    }
    for (uint32_t i = 0; i < r.member_count; i++)
        if (!in_list(answer, r.members[i].address.ip))
            return false;
    // Only stored members that the holder confirmed are added, because they bring an owner and a
    // timestamp with them. With a record of A, stored members A, B, C and an answer of A, B, the
    // result is A, B.
    for (uint32_t i = 0; i < q->chl_count && r.member_count < NMSDB_MAX_MEMBERS; i++) {
        uint32_t ip = q->chl[i].address.ip;
        bool have = false;
        for (uint32_t j = 0; j < r.member_count; j++)
            have = have || r.members[j].address.ip == ip;
        if (!have && in_list(answer, ip))
            r.members[r.member_count++] = q->chl[i];
    }
    r.entry_type = NMSDB_MULTIHOMED;
    // A multihomed record is read through its members, so the single address must not remain.
    r.address = nullptr;
    return true;
}

// Turns the outcome of the write into the code the client gets. The event number tells the log
// which path the failure came from.
uint32_t write_or_fail(ChlRequest *q, uint32_t event) {
    if (WriteChallengeOutcome(0, q->origin, &q->record, q->existing_owner, 0) == 0)
        return NMS_RCODE_OK;
    EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, event, __FILE__, __LINE__, nullptr);
    return NMS_RCODE_SERVER_FAILURE;
}

void send_one(uint32_t i) {
    ChlRequest *q = batch[i];
    // A request without members sends nothing but keeps its slot; after the last round
    // await_answers lets it win.
    if (!q || q->members_left == 0)
        return;
    const NmsDbAddress &m = q->chl[q->members_left - 1].address;
    q->target = WinsAddress{4, m.ip, 0};
    // The conversion to wire form works in place, so it gets a copy: q->name has to stay in stored
    // form for the comparison with answers.
    uint8_t wire[NMS_STORED_NAME_MAX];
    memcpy(wire, q->name, q->record.name_length);
    NmsDbToWireName(wire, q->record.name_length);
    uint8_t *buf = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, NMS_PACKET_MAX);
    uint32_t len = 0, e;
    // Clients and replicas first ask whether the name is still held. The other kinds already have
    // their decision and tell the holder to give the name up.
    if (q->kind == CHL_KIND_CLIENT || q->kind == CHL_KIND_REPLICA) {
        e = FormatChallengeQuery(i, buf, &len, wire, q->record.name_length);
        q->expected = NMS_OP_QUERY;
    } else {
        e = FormatChallengeRelease(i, buf, &len, wire, q->record.name_length, q->record.node_type,
                                   &q->target);
        q->expected = NMS_OP_RELEASE;
    }
    // A packet that could not be formatted is not sent, and the request then counts as unanswered
    // for this round.
    if (e == 0)
        comm_send_to_address(&CommDatagramInitiator, &q->target, buf, len);
    comm_free_message(buf);
}

} // namespace

// Used for the first send and for the repeats. The ids do not change between rounds, so a slow
// answer to an earlier round still finds its request.
void SendChallengeBatch(bool resend) {
    (void)resend; // entries that left the batch are null either way
    for (uint32_t i = 0; i < batch_count; i++)
        send_one(i);
}

void HandleChallengeAnswers(void) {
    void *element = nullptr;
    while (QueGetChallengeResponse(&element) == 0) {
        auto *rsp = static_cast<QueChallengeResponse *>(element);
        uint8_t *msg = static_cast<uint8_t *>(rsp->message);
        uint32_t opcode = NMS_OP_NONE, xid = 0, nlen = 0, rcode = 0;
        uint8_t name[NMS_STORED_NAME_MAX];
        NmsAddressList addrs{};
        uint32_t st =
            ParseChallengeResponse(msg, rsp->length, &opcode, &xid, name, &nlen, &addrs, &rcode);
        // The id comes from the network, so it is checked against batch_count before it is used as
        // an index. An unparsable message matches nothing.
        ChlRequest *q = st == 0 && xid < batch_count ? batch[xid] : nullptr;
        WinsAddress source{};
        // The source is read from the message, so this must come before the message is freed.
        NmsDatagramSource(msg, &source, nullptr);
        if (q) {
            NmsDbToStoredName(name, nlen);
            // Any mismatch makes the answer a stray one. The request stays in its slot and goes on
            // waiting for the right answer.
            if (nlen != q->record.name_length || memcmp(name, q->name, nlen) != 0 ||
                opcode != q->expected || source.IpAddress != q->target.IpAddress)
                q = nullptr;
        }
        comm_free_message(msg);
        QueFree(QueChallengeHeap, rsp);
        if (!q) {
            if (WinsCnf.LogDetailedEvents)
                EvtLog(0, EVT_TYPE_INFORMATION, CHL_EVT_STRAY_ANSWER, __FILE__, __LINE__, nullptr);
            continue;
        }
        q->members_left--;
        uint32_t result = NMS_RCODE_OK;
        if (opcode == NMS_OP_RELEASE) {
            // A refused release moves on to the next member while there is one. A granted release,
            // or the last member's answer whatever it says, ends the request.
            if (rcode != 0 && q->members_left > 0) {
                leave_batch(xid);
                requeue(q);
                continue;
            }
            // Only a displacing request has a record to write here. A plain release follows a
            // query after which the local record was kept.
            if (q->kind == CHL_KIND_DISPLACE)
                result = write_or_fail(q, CHL_EVT_WRITE_FAILED);
        } else if (rcode == 0) {
            if (q->kind == CHL_KIND_REPLICA) {
                // The local holder lives: the local record gets a new version that replication
                // carries, and the replica's addresses are told to release the name.
                leave_batch(xid);
                q->kind = CHL_KIND_RELEASE;
                // The write changes version and timestamps in the record it is given, so it works
                // on a copy and the replica's record stays as received.
                NameRecord local = q->record;
                WriteChallengeOutcome(1, CHL_ORIGIN_CLIENT, &local, q->existing_owner, 0);
                // The list of holders is replaced by the replica's own addresses, and members_left
                // starts again from the full count. The next batch then sends them releases, as
                // the kind has changed.
                q->chl_count = 0;
                if (q->record.entry_type == NMSDB_UNIQUE || !q->record.member_count) {
                    q->chl[q->chl_count++] = NmsDbMember{q->record.owner, 0, {4, first_or(q), 0}};
                } else {
                    for (uint32_t i = 0; i < q->record.member_count; i++)
                        q->chl[q->chl_count++] = q->record.members[i];
                }
                q->members_left = q->chl_count;
                requeue(q);
                continue;
            }
            // A live holder keeps the name unless it proves to be the same host. Other record
            // types cannot be merged and are refused at once.
            if ((q->record.entry_type == NMSDB_UNIQUE ||
                 q->record.entry_type == NMSDB_MULTIHOMED) &&
                merge_multihomed(q, &addrs))
                result = write_or_fail(q, CHL_EVT_WRITE_FAILED);
            else
                result = NMS_RCODE_ACTIVE;
        } else {
            // This member no longer holds the name, but the others may, so each of them is asked
            // before the new record is written.
            if (q->members_left > 0) {
                leave_batch(xid);
                requeue(q);
                continue;
            }
            result = write_or_fail(q, CHL_EVT_WRITE_FAILED);
        }
        // The slot is cleared before finish frees the request; otherwise drop_batch could later
        // find a dangling pointer there.
        leave_batch(xid);
        finish(q, result);
    }
}

namespace {

// Three rounds of 500 ms; false when the server stops meanwhile.
bool await_answers() {
    // The order matters: result 0 means stop and 1 means answers are waiting.
    UxEventObject *objects[2] = {WinsTermEvt, WinsNmsChlRspEvt};
    for (uint32_t round = 1; round <= CHL_TRIES; round++) {
        uint32_t start = ChlClock();
        for (;;) {
            // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFF00 to 0x64
            // is 356 ms, which leaves 144 ms of the round. Waiting only for the remainder keeps
            // arriving answers from stretching the round.
            uint32_t elapsed = ChlClock() - start;
            if (elapsed >= CHL_TRY_MS)
                break;
            int32_t r = ChlWait(2, objects, int32_t(CHL_TRY_MS - elapsed));
            if (r == 0)
                return false;
            if (r == 1) {
                HandleChallengeAnswers();
                if (outstanding == 0)
                    return true;
                continue;
            }
            if (r == UX_WAIT_TIMEOUT)
                break;
            ExcRaise(WINS_EXC_WAIT_FAILED);
        }
        // The first send happened before this function, so repeats follow every round but the
        // last.
        if (round < CHL_TRIES)
            SendChallengeBatch(true);
    }
    // No answer from the member challenged: on to the next one, or the request wins.
    for (uint32_t i = 0; i < batch_count; i++) {
        ChlRequest *q = batch[i];
        if (!q)
            continue;
        // Two silent members take two batches: the first ends with members_left at 1 and a
        // requeue, the second with 0 and the new record written.
        leave_batch(i);
        if (q->members_left)
            q->members_left--;
        if (q->members_left) {
            requeue(q);
            continue;
        }
        uint32_t rcode = NMS_RCODE_OK;
        if (q->kind != CHL_KIND_RELEASE)
            rcode = write_or_fail(q, CHL_EVT_OUTCOME_FAILED);
        finish(q, rcode);
    }
    return true;
}

// Called once responses are stopped. A leftover answer would otherwise meet the next batch, where
// its id belongs to another request.
void free_answers() {
    void *element = nullptr;
    while (QueGetChallengeResponse(&element) == 0) {
        auto *rsp = static_cast<QueChallengeResponse *>(element);
        comm_free_message(rsp->message);
        QueFree(QueChallengeHeap, rsp);
    }
}

// Requests that were finished or requeued have left null slots, so only those still waiting are
// dropped.
void drop_batch() {
    for (uint32_t i = 0; i < batch_count; i++)
        if (batch[i]) {
            drop(batch[i]);
            batch[i] = nullptr;
        }
    batch_count = outstanding = 0;
}

} // namespace

// Returns false only when the queues gave nothing. A batch that failed still returns true, so the
// thread goes on with the requests behind it.
bool ChallengeRunBatch(void) {
    uint32_t n = 0;
    if (QueDrainChallenges(reinterpret_cast<void **>(batch), &n) != 0)
        return false;
    batch_count = outstanding = n;
    // Switched on before the first packet goes out, so that a quick answer is already expected.
    QueExpectResponses();
    bool stopped = false;
    ExcEnter {
        SendChallengeBatch(false);
        stopped = !await_answers();
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        QueStopResponses();
        free_answers();
        drop_batch();
        if (code == WINS_EXC_NO_DEVICE && NmsServerState() == WINS_SERVER_TERMINATING)
            MscTerminateThread(0, 0);
        EvtLog(code, EVT_TYPE_ERROR, CHL_EVT_BATCH_FAILED, __FILE__, __LINE__, nullptr);
        return true;
    }
    QueStopResponses();
    free_answers();
    if (stopped) {
        // The waiting requests are given up before the thread ends, as nobody else holds pointers
        // to them.
        drop_batch();
        MscTerminateThread(0, 0);
    }
    batch_count = outstanding = 0;
    return true;
}

uint32_t ChallengeThread(void *) {
    ExcThreadInit();
    ExcEnter {
        NameDbStartSession(NMSDB_KIND_CHALLENGE);
        UxEventObject *objects[3] = {WinsTermEvt, QueueTable[QUE_CHALLENGE_HIGH].event,
                                     QueueTable[QUE_CHALLENGE_LOW].event};
        for (;;) {
            int32_t r = UxWaitForObjects(3, objects, 0, UX_INFINITE);
            if (r == 0)
                break;
            if (r < 0)
                ExcRaise(WINS_EXC_WAIT_FAILED);
            // One wake-up may stand for more requests than a batch holds, so batches run until the
            // queues are empty.
            while (ChallengeRunBatch()) {
            }
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, 0xC0011035u, __FILE__, __LINE__, nullptr);
        MscTerminateThread(WINS_EXC_FAILURE, 0);
    }
    MscTerminateThread(0, 0);
}

// n is the new record and e the stored one it collides with. The datagram belongs to the request
// from here on; the two records are copied and stay the caller's.
void StartChallenge(uint32_t kind, uint32_t origin, const DialogueHandle *dialogue,
                    uint8_t *datagram, uint32_t datagram_length, uint32_t encoded_length,
                    const NameRecord *n, const NameRecord *e, const WinsAddress *partner) {
    if (dialogue && datagram) {
        // The client waits while the holders are asked: three tries per member.
        uint32_t ttl = CHL_TRIES * CHL_TRY_MS + CHL_TRY_MS;
        // One member gives 3 * 500 + 500 = 2000 ms; a multihomed record with three members gives
        // 6000 ms, because members are asked one after another.
        if (e->entry_type == NMSDB_MULTIHOMED && e->member_count)
            ttl *= e->member_count;
        uint8_t *wack = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, NMS_PACKET_MAX);
        uint32_t len = 0;
        FormatWack(wack, &len, datagram, encoded_length, ttl);
        WinsAddress client;
        NmsDatagramSource(datagram, &client, nullptr);
        comm_send_to_address(dialogue, &client, wack, len);
        comm_free_message(wack);
    }
    // has_dialogue and partner are set below only when there is something to set, so they rely on
    // the block arriving zeroed.
    auto *q = static_cast<ChlRequest *>(QueAlloc(QueChallengeHeap, sizeof(ChlRequest), nullptr));
    q->origin = origin;
    q->kind = kind;
    if (dialogue) {
        q->dialogue = *dialogue;
        q->has_dialogue = true;
    }
    q->datagram = datagram;
    q->datagram_length = datagram_length;
    q->encoded_length = encoded_length;
    q->record = *n;
    uint32_t nlen = n->name_length < NMS_STORED_NAME_MAX ? n->name_length : NMS_STORED_NAME_MAX;
    memcpy(q->name, n->name, nlen);
    // The copied record still points at the caller's name and address, which need not outlive this
    // call, so both pointers are moved to the request's own copies.
    q->record.name = q->name;
    q->record.name_length = nlen;
    if (n->address) {
        q->address = *n->address;
        q->record.address = &q->address;
        q->registrant = WinsAddress{4, n->address->ip, 0};
    } else if (n->member_count) {
        q->registrant = WinsAddress{4, n->members[0].address.ip, 0};
    }
    q->chl_count = e->member_count < NMSDB_MAX_MEMBERS ? e->member_count : NMSDB_MAX_MEMBERS;
    memcpy(q->chl, e->members, q->chl_count * sizeof(NmsDbMember));
    q->members_left = q->chl_count;
    q->existing_owner = e->owner;
    if (partner)
        q->partner = *partner;
    // Counted before queueing, because the challenge thread may finish the request and count it
    // down at once. After requeue the request must not be touched here.
    __atomic_add_fetch(&live_requests, 1, __ATOMIC_SEQ_CST);
    requeue(q);
    if (origin == CHL_ORIGIN_REPLICA && WinsNmsChlReplReqEvt)
        UxSetEvent(WinsNmsChlReplReqEvt);
}

// Queues and events must exist before the thread starts, since it waits on them immediately.
void InitChallengeManager(void) {
    for (int queue : {QUE_CHALLENGE_HIGH, QUE_CHALLENGE_LOW, QUE_CHALLENGE_RSP})
        QueInitHead(&QueueTable[queue]);
    WinsNmsChlRspEvt = QueueTable[QUE_CHALLENGE_RSP].event;
    MscCreateEvent(nullptr, 0, &WinsNmsChlReplReqEvt);
    batch_count = outstanding = 0;
    uint32_t id = 0;
    MscCreateThread(ChallengeThread, nullptr, &id);
}

// Empties both request queues without answering anyone, then frees unread answers. Requests
// already in a batch are not reached from here.
void ChallengeDropQueued(void) {
    for (int queue : {QUE_CHALLENGE_HIGH, QUE_CHALLENGE_LOW}) {
        void *element = nullptr;
        while (QueRemove(queue, &element) == 0)
            drop(static_cast<ChlRequest *>(element));
    }
    free_answers();
}

int32_t ChallengeRequestsLive(void) {
    return __atomic_load_n(&live_requests, __ATOMIC_SEQ_CST);
}
