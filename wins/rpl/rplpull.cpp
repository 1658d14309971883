// The pull replicator: one thread that runs every replication of this server (at start-up, on
// the partners' timers, on update notifications and on administrator requests), sends the update
// notifications to the push partners and takes over new partner configurations. A replication
// asks each partner for its owner-version map, pulls every owner's missing versions from the
// partner that holds the newest, and hands each record to the replica rules; the server's own
// records come back from a partner that holds newer ones than the local database.
#include "wins/rplpull.h"

#include <arpa/inet.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "wins/msgbuf.h"
#include "wins/nms.h"
#include "wins/winsevt.h"

// The configuration generation the pull thread works under, taken from CnfGeneration at its start
// and at each reconfiguration. Timers and queued requests carry the generation they were made for;
// a different number means that their partner pointer belongs to a replaced list, so the item is
// dropped.
uint32_t RplPullGeneration;
// Tells whether the latest PullEntries call registered at least one record. Each call clears it
// first, so a caller that pulls several owners has to collect the value after every call.
bool RplRecordsPulled;

namespace {

// ---- The association layer and the timers as the server has them --------------------------------

void default_send(const DialogueHandle *dh, uint8_t *message, uint32_t length) {
    // The association is copied while the handle is locked and the send happens after the unlock,
    // so a slow partner does not keep the handle locked. A handle that cannot be locked counts as
    // a communication failure.
    if (!comm_lock_handle(dh))
        ExcRaise(WINS_EXC_COMM_FAIL);
    DialogueHandle ah = static_cast<Dialogue *>(dh->Object)->Association;
    comm_unlock_handle(dh);
    comm_send_on_association(COMM_TYPE_REPLICATION, &ah, message, length);
}

void default_free(uint8_t *reply) {
    // Message pointers handed out by the association layer stand behind its header; the block to
    // free begins that many bytes earlier.
    comm_free_message(reply - COMM_ASSOC_HEADER);
}

bool default_short(const DialogueHandle *dh) {
    // Preset to 2, so a peer whose version is not filled in is treated as speaking the long form.
    uint32_t major = 2;
    rpl_dialogue_peer(dh, nullptr, &major);
    return major == 1;
}

TimerRequest *default_timer(TimerRequest *request, int64_t expiry, uint32_t interval,
                            PartnerRecord *head, uint32_t generation) {
    // The generation number travels in the pointer-sized second context, and CheckTimerCurrent
    // reads it back from there. The first context is the head of the partner chain to pull.
    return tmm_insert_request(request, 1, TMM_SET_TIMER, expiry, interval, &QueueTable[QUE_PULL],
                              head, reinterpret_cast<void *>(uintptr_t(generation)));
}

void default_cancel() {
    tmm_cancel_requests(1);
}

int64_t default_clock() {
    return int64_t(time(nullptr));
}

// ---- State
// ---------------------------------------------------------------------------------------

// The highest version of each owner each partner reported (partner number 1..99).
uint64_t partner_versions[RPL_MAX_PARTNERS + 1][NMSDB_MAX_OWNERS];
// The partner to pull each owner from; a null context means nobody has anything newer. The
// pointers lead into the array that PullFromPartners frees when it ends, and each run sets an
// entry anew before reading it.
struct Best {
    RplPullContext *context;
    uint64_t highest;
} best[NMSDB_MAX_OWNERS];

// Times of the partners' last failures, by address.
struct FailureTime {
    // 0 marks a free slot.
    uint32_t ip;
    int64_t when;
};
// Entries are reused by address and given back only by RplPullReset. Once the table is full, a new
// address is not recorded and RplPartnerLastFailure answers 0 for it.
FailureTime failure_times[2 * RPL_MAX_PARTNERS + 2];

// Read through this call each time and not kept across a reconfiguration, since the block in use
// may be RplCurrentConfig or, while that is null, WinsCnf.
CnfBlock *config() {
    return RplCurrentConfig ? RplCurrentConfig : &WinsCnf;
}

void error_event(uint32_t status, uint32_t id, int line) {
    EvtLog(status, EVT_TYPE_ERROR, id, __FILE_NAME__, line, nullptr);
}

void info_event(uint32_t status, uint32_t id, int line) {
    EvtLog(status, EVT_TYPE_INFORMATION, id, __FILE_NAME__, line, nullptr);
}

void set_failure_time(uint32_t ip, int64_t when) {
    // The whole table is searched for the address before a free slot is taken, so an address does
    // not get two entries. A time of 0 records that the partner can be reached again.
    FailureTime *free_slot = nullptr;
    for (FailureTime &f : failure_times) {
        if (f.ip == ip) {
            f.when = when;
            return;
        }
        if (!free_slot && f.ip == 0)
            free_slot = &f;
    }
    if (free_slot)
        *free_slot = FailureTime{ip, when};
}

bool is_end(const PartnerRecord *p) {
    return !p || p->Address.IpAddress == CNF_END_MARKER;
}

// The next partner of a set in its mode.
PartnerRecord *next_partner(PartnerRecord *p, int mode) {
    // A single record may be allocated on its own (a Temporary partner), so the memory behind it
    // must not be looked at. A chain ends at a null Next, an array at the end marker.
    if (mode == RPL_SET_SINGLE)
        return nullptr;
    if (mode == RPL_SET_CHAIN)
        return p->Next;
    p++;
    return is_end(p) ? nullptr : p;
}

PartnerRecord *find_in_set(PartnerRecord *set, int mode, uint32_t ip) {
    for (PartnerRecord *p = set; p && !is_end(p); p = next_partner(p, mode))
        if (p->Address.IpAddress == ip)
            return p;
    return nullptr;
}

void count_failure(PartnerRecord *p) {
    // drop_partner may find no record for an address, so null is accepted.
    if (!p)
        return;
    set_failure_time(p->Address.IpAddress, RplPull.clock());
    UxLockHolder hold(&WinsStatisticsLock);
    // CommFailures is a running total, while the replicator counter is cleared by the next
    // successful connection and decides whether the partner is still tried.
    p->CommFailures++;
    p->ReplicatorCounters[RPL_CTR_FAILURES]++;
}

// The tables open for the pull thread's session around one step.
struct Tables {
    // Keeps close() harmless when called twice: the destructor does nothing after an explicit
    // close.
    bool open = false;
    Tables() {
        NameDbOpenTables(NMSDB_KIND_PULL);
        open = true;
    }
    ~Tables() { close(); }
    void close() {
        if (open)
            NameDbCloseTables();
        open = false;
    }
};

// Looks an owner up by address, adding it if allowed, and raises on any error status. The flag
// passed down comes back saying whether a new owner was made: a known owner clears it and *found
// becomes true, a fresh one leaves it set and *found is false. Without permission to add, callers
// wrap the call in a handler and treat a raise as "not known".
uint32_t find_owner(const WinsAddress *address, bool add, uint32_t precedence, int mode,
                    const RplMapEntry *entry, bool *found) {
    NmsDbAddress a{4, address->IpAddress, 0};
    int adding = add ? 1 : 0;
    uint32_t id = 0;
    uint64_t start = entry ? entry->StartVersion : 0, previous_start = 0;
    uint32_t uid = entry ? entry->StartTime : 0, previous_uid = 0;
    uint32_t st =
        rpl_find_or_add_owner(&a, &adding, &id, mode, precedence, entry ? &start : nullptr,
                              &previous_start, entry ? &uid : nullptr, &previous_uid);
    // Written before the raise, so a caller that catches the failure has a defined value.
    if (found)
        *found = st == 0 && !adding;
    if (st)
        ExcRaise(WINS_EXC_FAILURE);
    return id;
}

bool is_local(uint32_t ip) {
    return ip == WinsLocalAddress.IpAddress;
}

// An owner address no replication takes: none, broadcast.
bool no_owner(uint32_t ip) {
    return ip == 0 || ip == 0xFFFFFFFF;
}

} // namespace

// Everything here that reaches the transport, the timers or the clock through RplPull can be
// replaced by assigning the members. The initialisers are positional and must stay in the member
// order of RplPullOps.
RplPullOps RplPull = {
    comm_start_dialogue, comm_send_and_receive, default_send,  comm_set_connection_watch,
    comm_end_dialogue,   default_free,          default_short, default_timer,
    default_cancel,      tmm_free_request,      default_clock};

int64_t RplPartnerLastFailure(uint32_t ip) {
    // 0 stands both for an address without an entry and for a partner that was reached since its
    // last failure.
    for (const FailureTime &f : failure_times)
        if (f.ip == ip)
            return f.when;
    return 0;
}

// Clears this module's memory only: armed timers and queued requests stay, and their generation is
// then compared with 0.
void RplPullReset(void) {
    memset(partner_versions, 0, sizeof partner_versions);
    memset(best, 0, sizeof best);
    memset(failure_times, 0, sizeof failure_times);
    RplRecordsPulled = false;
    RplPullGeneration = 0;
}

bool IsPersonaNonGrata(const WinsAddress *address) {
    const CnfBlock *c = config();
    // A binary search over [lo, hi), so the list must be sorted in the order of
    // comm_compare_addresses. With no list hi is 0 and nobody is excluded. With five entries the
    // first probe is index 2; a smaller address continues in 0..1, a larger one in 3..4.
    uint32_t lo = 0, hi = c->PersonaNonGrata ? c->PersonaNonGrataCount : 0;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int cmp = comm_compare_addresses(address, &c->PersonaNonGrata[mid]);
        if (cmp == 0)
            return true;
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return false;
}

// ---- Replica registration --------------------------------------------------------------------

uint32_t RegisterReplica(RplRecord *rec, uint32_t owner, const WinsAddress *owner_address) {
    // Failure until a registration says otherwise. A raise, for example from a full owner map, is
    // caught below and returned as failure too, so PullEntries gets a result for each record and
    // can stop in order.
    uint32_t result = WINS_EXC_FAILURE;
    uint32_t type = rec->flags & NMSDB_TYPE_MASK;
    ExcEnter {
        if (type == NMSDB_UNIQUE) {
            result = RegisterUniqueReplica(rec->name, rec->name_length, &rec->address, rec->flags,
                                           owner, rec->version, owner_address);
        } else {
            NmsDbMember members[NMSDB_MAX_MEMBERS];
            uint32_t n = 0;
            if (type == NMSDB_NORMAL_GROUP) {
                // A normal group carries one address and no member list, so it becomes a single
                // member owned by the record's own owner.
                members[n++] = NmsDbMember{owner, 0, rec->address};
            } else {
                for (uint32_t i = 0; i < rec->member_count && i < NMSDB_MAX_MEMBERS; i++) {
                    WinsAddress o{4, rec->pairs[i].owner.ip, 0};
                    if (no_owner(o.IpAddress))
                        continue; // a member without a usable owner is left out
                    // Members name their owners by address, and the ids differ from server to
                    // server. An owner not seen before is added here, so the stored member gets a
                    // valid local id.
                    uint32_t id = find_owner(&o, true, 0, RPL_PRECEDENCE_NEVER, nullptr, nullptr);
                    members[n++] = NmsDbMember{id, 0, rec->pairs[i].member};
                }
            }
            result = RegisterGroupReplica(rec->name, rec->name_length, type, members, n, rec->flags,
                                          owner, rec->version, owner_address);
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_PULL_LOOP, __LINE__);
        result = WINS_EXC_FAILURE;
    }
    if (result) {
        // Sixteen characters and a terminator. Bytes outside printable ASCII turn into dots, so a
        // name ending in 0x1C is logged with a dot in the last place.
        char text[17] = {};
        for (uint32_t i = 0; i < 16 && i < rec->name_length; i++)
            text[i] = rec->name[i] >= 0x20 && rec->name[i] < 0x7F ? char(rec->name[i]) : '.';
        EvtLogDetail(0, type == NMSDB_UNIQUE ? RPL_EVT_REPLICA_UNIQUE : RPL_EVT_REPLICA_GROUP,
                     __FILE_NAME__, __LINE__, "sddd", text, int(owner_address->IpAddress),
                     int(uint32_t(rec->version)), int(uint32_t(rec->version >> 32)));
        // The event's status field carries an address here: the record's own one, or the first
        // member's, or 0 for an empty member list.
        uint32_t first = type == NMSDB_UNIQUE || type == NMSDB_NORMAL_GROUP
                             ? rec->address.ip
                             : (rec->member_count ? rec->pairs[0].member.ip : 0);
        EvtLog(first, EVT_TYPE_ERROR, RPL_EVT_REPLICA_ADDRESS, __FILE_NAME__, __LINE__, nullptr);
    }
    return result;
}

// ---- Pulling one owner's records
// ------------------------------------------------------------------

void PullEntries(const DialogueHandle *dialogue, bool short_form, uint32_t owner,
                 uint64_t max_version, uint64_t min_version, uint32_t kind, uint8_t **response,
                 uint32_t *response_length, bool replication) {
    // Fetches the versions min_version to max_version of one owner over an open dialogue, one
    // response at a time, and registers each record before asking for more. For RPL_PULL_VERIFY it
    // stops after the first reply and passes it on. Communication and parse failures are raised to
    // the caller, whereas a record that could not be registered just ends the pull.
    MscCheckTermination(0);
    RplRecordsPulled = false;
    NmsDbOwnerEntry entry{};
    {
        // The entry is copied under the lock, so the owner address used in the requests and events
        // stays the same while the lock is free during the exchange.
        UxLockHolder map(NmsDbOwnerMapLock());
        NmsDbGetOwnerEntry(owner, &entry);
    }
    WinsAddress owner_address{4, entry.address.ip, 0};
    for (;;) {
        // The message starts behind room kept for the send layer. Its longest form takes 4 + 4 + 8
        // + 8 + 4 = 28 bytes and fits the 32 behind that room.
        uint8_t request[MSGBUF_SEND_ROOM + 32];
        uint32_t n = FormatSendEntriesRequest(short_form, request + MSGBUF_SEND_ROOM,
                                              &owner_address, max_version, min_version, 0);
        uint8_t *reply = nullptr;
        uint32_t length = 0;
        RplPull.send_and_wait(dialogue, request + MSGBUF_SEND_ROOM, n, &reply, &length);
        // The raw reply goes to the caller, who has to free it and must have passed both result
        // pointers; the registering callers pass null for them.
        if (kind == RPL_PULL_VERIFY) {
            *response = reply;
            *response_length = length;
            return;
        }
        uint32_t count = 0, registered = 0;
        uint64_t last = 0;
        bool failed = false;
        uint32_t parse_status = 0;
        {
            // Opened after the reply has arrived, so the tables are not held while waiting for the
            // partner, and closed at the end of this block before the next request goes out.
            Tables tables;
            // The length is tested first because the opcode is read without a check of its own.
            if (length < 4 || ParseReplicationOpcode(reply) != RPL_OP_SEND_ENTRIES_RESPONSE) {
                parse_status = WINS_EXC_COMM_FAIL;
            } else {
                const uint8_t *p = reply + 4, *end = reply + length;
                RplRecord rec;
                for (uint32_t i = 0; !parse_status; i++) {
                    uint32_t st = ParseSendEntriesRecord(short_form, &p, end, &count, &rec, i == 0);
                    if (st) {
                        // An end word where another record was due closes the response early but
                        // is no error; the records before it count.
                        parse_status = st == RPL_NO_RECORD ? 0 : st;
                        break;
                    }
                    if (i == 0 && count == 0)
                        break;
                    // Stopping at the first refused record keeps last at the one before it. If 41
                    // is stored and 42 fails, the highest version becomes 41 and the next pull
                    // asks for 42 again; going on would skip it for good.
                    if (RegisterReplica(&rec, owner, &owner_address)) {
                        failed = true;
                        break;
                    }
                    registered++;
                    // The last record's version is taken as the newest, so this relies on the
                    // partner sending records in rising version order.
                    last = rec.version;
                    if (registered == count)
                        break;
                }
                if (WinsCnf.LogDetailedEvents)
                    EvtLogDetail(1, RPL_EVT_PULL_DETAIL, __FILE_NAME__, __LINE__, "sddd",
                                 "Pull replication", 0, int(owner_address.IpAddress), int(count));
            }
            // Freed before any of the raises below, so a malformed response does not leak its
            // buffer.
            RplPull.free_reply(reply);
            if (registered)
                RplRecordsPulled = true;
            if (count == 0 && !parse_status) {
                // The partner has none of an owner this server never held records of.
                if (NmsDbGetOwnerHighest(owner) == 0 && !replication && owner != 0) {
                    UxLockHolder map(NmsDbOwnerMapLock());
                    NmsDbOwnerEntry e{};
                    if (NmsDbGetOwnerEntry(owner, &e)) {
                        // The state is changed in the owner map and in the owner's table row, so
                        // both agree after a restart.
                        e.state = NMSDB_OWNER_DELETED;
                        NmsDbPutOwnerEntry(owner, &e);
                        NameDbWriteOwnerRow(NMSDB_OWNER_MODIFY, owner, &e.address,
                                            NMSDB_OWNER_DELETED, nullptr, nullptr);
                    }
                }
                return;
            }
            if (registered == 0) {
                if (parse_status)
                    ExcRaise(parse_status);
                return;
            }
            // A replication starts right behind the stored highest version and may set it
            // directly. A requested range may lie lower: after pulling 10 to 20 of an owner whose
            // highest is 500, the 500 has to stay, or 21 to 500 would be fetched again.
            if (replication || last > NmsDbGetOwnerHighest(owner)) {
                UxLockHolder versions(&RplOwnerVersionLock);
                NmsDbSetOwnerHighest(owner, last);
            }
            // Own records that return carry versions this server gave out before. The counter has
            // to pass them, or a new name would get a version already in use.
            if (owner == NMSDB_LOCAL_OWNER)
                NmsDbVersionCameBack(last);
        }
        // Records registered up to a malformed one count; the rest is a communication failure.
        if (parse_status)
            ExcRaise(parse_status);
        if (failed)
            return;
        // A full response suggests that more records wait. With a maximum of 5000 and a full
        // response ending at 3000, the next request asks for 3001 to 5000; a maximum of 0 sets no
        // upper limit.
        if ((max_version == 0 || last < max_version) && count == RPL_RESPONSE_MAX) {
            min_version = last + 1;
            MscCheckTermination(0);
            continue;
        }
        return;
    }
}

// ---- One replication -------------------------------------------------------------------------

namespace {

uint32_t connect_partners(PartnerRecord *set, int mode, RplPullContext *contexts,
                          uint32_t *next_number) {
    uint32_t connected = 0;
    for (PartnerRecord *p = set; p && !is_end(p); p = next_partner(p, mode)) {
        // With a retry count of 3 a partner is still tried after three failures and passed over
        // after the fourth. SetPullTimer later clears the counter and lets it back in.
        if (p->ReplicatorCounters[RPL_CTR_FAILURES] > config()->CommRetryCount)
            continue;
        // A usable partner past the table's 99 is cut, and said so.
        if (connected == RPL_MAX_PARTNERS || *next_number > RPL_MAX_PARTNERS) {
            error_event(WINS_EXC_FAILURE, RPL_EVT_UNEXPECTED, __LINE__);
            break;
        }
        // Connected partners fill the array from the front without gaps, so the returned count
        // bounds every later loop. A failed partner's slot is taken by the next one.
        RplPullContext &c = contexts[connected];
        c = RplPullContext{};
        c.Number = (*next_number)++;
        c.Address = p->Address;
        bool ok = false;
        ExcEnter {
            RplPull.open(&p->Address, COMM_TYPE_REPLICATION, &c.Dialogue);
            ok = true;
        }
        // An unreachable partner must not stop the others, so a communication failure is swallowed
        // here; anything else goes up to the caller.
        ExcLeave {
            if (ExcGetCode() != WINS_EXC_COMM_FAIL)
                ExcRaise(ExcGetCode());
        }
        MscCheckTermination(0);
        if (ok) {
            c.Connected = true;
            c.ShortForm = RplPull.short_form(&c.Dialogue);
            // One successful connection forgives earlier failures: the failure time and the
            // consecutive counter go back to 0. The replication is counted in advance, and
            // drop_partner takes it back if the partner fails later.
            set_failure_time(p->Address.IpAddress, 0);
            UxLockHolder hold(&WinsStatisticsLock);
            p->ReplicatorCounters[RPL_CTR_FAILURES] = 0;
            p->Replications++;
            connected++;
        } else {
            count_failure(p);
            (*next_number)--; // the context is reused for the next partner
        }
    }
    return connected;
}

// The context keeps its place and number, as the version table is indexed by that number.
// Connected turns false, which makes the remaining owners and the final closing loop pass it over.
void drop_partner(RplPullContext &c, PartnerRecord *set, int mode, uint32_t code) {
    info_event(code,
               code == WINS_EXC_COMM_FAIL || code == WINS_EXC_OWNER_FULL ? RPL_EVT_COMM_FAILED
                                                                         : RPL_EVT_UNEXPECTED,
               __LINE__);
    PartnerRecord *p = find_in_set(set, mode, c.Address.IpAddress);
    if (p) {
        count_failure(p);
        UxLockHolder hold(&WinsStatisticsLock);
        // The counter is unsigned; without this test 0 would wrap round to a huge number.
        if (p->Replications)
            p->Replications--;
    }
    RplPull.close(&c.Dialogue);
    c.Connected = false;
}

void get_map(RplPullContext &c) {
    uint8_t request[MSGBUF_SEND_ROOM + 4];
    uint32_t n = FormatVersionMapRequest(request + MSGBUF_SEND_ROOM);
    uint8_t *reply = nullptr;
    uint32_t length = 0;
    RplPull.send_and_wait(&c.Dialogue, request + MSGBUF_SEND_ROOM, n, &reply, &length);
    // Covers a reply too short for an opcode as well as one with another opcode; the parser
    // replaces it when the reply is a map.
    uint32_t st = WINS_EXC_COMM_FAIL;
    if (length >= 4 && ParseReplicationOpcode(reply) == RPL_OP_MAP_RESPONSE)
        st = ParseVersionMap(c.ShortForm, reply + 4, reply + length, &c.MapCount, nullptr, c.Map);
    RplPull.free_reply(reply);
    if (st)
        ExcRaise(st);
    // MapCount is what the partner announced and may exceed the entries the parser stored, so it
    // is cut before anyone loops over Map.
    if (c.MapCount > RPL_MAP_MAX) {
        error_event(c.MapCount, RPL_EVT_UNEXPECTED, __LINE__);
        c.MapCount = RPL_MAP_MAX;
    }
}

void record_partner_version(uint32_t number, const RplMapEntry &e) {
    if (no_owner(e.Address.IpAddress) || IsPersonaNonGrata(&e.Address))
        return;
    // An owner heard of for the first time is added with the start version and time from the
    // partner's map. It is then within the owner count that PullFromPartners reads after recording
    // the maps, so its records are pulled in the same run.
    uint32_t id = find_owner(&e.Address, true, 0, RPL_PRECEDENCE_ON_ADD, &e, nullptr);
    if (id < NMSDB_MAX_OWNERS && number <= RPL_MAX_PARTNERS)
        partner_versions[number][id] = e.Highest;
}

// The partner's newest version of this server's own records, from its map (0: none).
uint64_t partner_local_highest(const DialogueHandle *dialogue, bool short_form) {
    // The context holds a whole map and lives on the heap for this one question. It borrows the
    // dialogue, which stays open and remains the caller's to close.
    auto c = std::make_unique<RplPullContext>();
    c->Dialogue = *dialogue;
    c->ShortForm = short_form;
    get_map(*c);
    uint64_t highest = 0;
    for (uint32_t i = 0; i < c->MapCount; i++)
        if (is_local(c->Map[i].Address.IpAddress) && c->Map[i].Highest > highest)
            highest = c->Map[i].Highest;
    return highest;
}

} // namespace

// Connects to the partners of the set, reads every map, and only then pulls, since the newest
// holder of an owner is known once the maps can be compared. This server's own records come last.
// Failures are logged and not passed on, and the dialogues still connected are closed at the end.
void PullFromPartners(PartnerRecord *set, int mode) {
    auto *contexts = new RplPullContext[RPL_MAX_PARTNERS];
    // Partner numbers start at 1 because they index the rows of partner_versions; row 0 stays
    // unused.
    uint32_t next_number = 1, count = 0;
    ExcEnter {
        count = connect_partners(set, mode, contexts, &next_number);
        // The partners' maps.
        bool stop_recording = false;
        for (uint32_t i = 0; i < count && !stop_recording; i++) {
            RplPullContext &c = contexts[i];
            if (!c.Connected)
                continue;
            // Tells the two kinds of failure apart: while it is false just this partner is
            // dropped, and once its map is being recorded a failure also ends the recording for
            // the partners after it.
            bool in_map = false;
            ExcEnter {
                get_map(c);
                memset(partner_versions[c.Number], 0, sizeof partner_versions[c.Number]);
                Tables tables;
                in_map = true;
                for (uint32_t j = 0; j < c.MapCount; j++)
                    record_partner_version(c.Number, c.Map[j]);
            }
            ExcLeave {
                drop_partner(c, set, mode, ExcGetCode());
                // A failure while recording a map (a full owner map) ends the recording for all.
                stop_recording = in_map;
            }
        }
        uint32_t owners;
        {
            UxLockHolder map(NmsDbOwnerMapLock());
            owners = NmsDbGetOwnerCount();
        }
        // The partner with the newest records of each owner, the first of equals.
        for (uint32_t id = 1; id < owners && id < NMSDB_MAX_OWNERS; id++) {
            // Starts from what this server has, so a partner must be strictly newer to be chosen.
            // With 50 here and partners at 50, 70 and 70, the first one at 70 is picked and asked
            // for 51 to 70.
            best[id] = Best{nullptr, NmsDbGetOwnerHighest(id)};
            NmsDbOwnerEntry e{};
            if (!NmsDbGetOwnerEntry(id, &e) || e.state != NMSDB_OWNER_ACTIVE) {
                best[id].highest = UINT64_MAX; // a deleted owner is pulled from nobody
                continue;
            }
            WinsAddress a{4, e.address.ip, 0};
            if (IsPersonaNonGrata(&a))
                continue;
            for (uint32_t i = 0; i < count; i++)
                if (contexts[i].Connected &&
                    partner_versions[contexts[i].Number][id] > best[id].highest)
                    best[id] = Best{&contexts[i], partner_versions[contexts[i].Number][id]};
        }
        for (uint32_t id = 1; id < owners && id < NMSDB_MAX_OWNERS; id++) {
            // The partner may have been dropped while an earlier owner was pulled. Its other
            // owners then wait for a later replication; no second-best partner is tried.
            RplPullContext *c = best[id].context;
            if (!c || !c->Connected)
                continue;
            ExcEnter {
                PullEntries(&c->Dialogue, c->ShortForm, id, best[id].highest,
                            NmsDbGetOwnerHighest(id) + 1, RPL_PULL_REGISTER, nullptr, nullptr,
                            true);
            }
            // A communication failure costs the partner its connection. After another failure it
            // stays connected, and the loop goes on with the next owner.
            ExcLeave {
                info_event(ExcGetCode(),
                           ExcGetCode() == WINS_EXC_COMM_FAIL ? RPL_EVT_COMM_FAILED
                                                              : RPL_EVT_UNEXPECTED,
                           __LINE__);
                if (ExcGetCode() == WINS_EXC_COMM_FAIL)
                    drop_partner(*c, set, mode, ExcGetCode());
            }
        }
        // This server's own records, when a partner holds newer ones than the local database.
        RplPullContext *own = nullptr;
        uint64_t v = 0;
        for (uint32_t i = 0; i < count; i++)
            if (contexts[i].Connected && partner_versions[contexts[i].Number][0] > v)
                own = &contexts[i], v = partner_versions[contexts[i].Number][0];
        uint64_t local;
        {
            UxLockHolder reg(NmsDbRegistrationLock());
            local = NmsDbGetVersionCounter() - 1;
        }
        if (CnfInitTimePause)
            local = NmsDbGetOwnerHighest(NMSDB_LOCAL_OWNER);
        if (own && v > local) {
            // No partner is named because the open dialogue is passed along; the range runs from
            // behind the stored highest version to the newest one a partner reported.
            RplRangeRequest r{nullptr, WinsLocalAddress, NmsDbGetOwnerHighest(0) + 1, v};
            PullRange(&own->Dialogue, own->ShortForm, &r, true);
            // A partner knew newer records of this server than its database: the counter goes
            // past them, whatever the pull brought back.
            NmsDbVersionCameBack(v);
            error_event(uint32_t(v), RPL_EVT_OWN_RECORDS, __LINE__);
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_UNEXPECTED, __LINE__);
    }
    // Partners dropped on the way were closed by drop_partner, so the flag prevents a second
    // close.
    for (uint32_t i = 0; i < count; i++)
        if (contexts[i].Connected)
            RplPull.close(&contexts[i].Dialogue);
    delete[] contexts;
}

// Pulls a given version range of one owner again, either over the caller's dialogue or over one it
// opens to the partner in the request. Local copies in the range are deleted first so that the
// partner's records can take their place. Failures are logged, not raised; locks and a dialogue
// opened here are released on both paths.
void PullRange(const DialogueHandle *dialogue, bool short_form, RplRangeRequest *request,
               bool own_records) {
    RplPullContext context{};
    bool opened_here = false;
    bool reg_held = false, local_owner = false;
    uint64_t min = request->MinVersion, max = request->MaxVersion;
    ExcEnter {
        if (!dialogue) {
            uint32_t number = 1;
            if (connect_partners(request->Partner, RPL_SET_SINGLE, &context, &number) == 0)
                ExcRaise(WINS_EXC_COMM_FAIL);
            opened_here = true;
            dialogue = &context.Dialogue;
            short_form = context.ShortForm;
        }
        uint32_t id = 0;
        bool known = false;
        {
            Tables tables;
            id = find_owner(&request->Owner, true, 0, RPL_PRECEDENCE_NEVER, nullptr, &known);
            if (known && id != NMSDB_LOCAL_OWNER && min <= NmsDbGetOwnerHighest(id))
                NameDbDeleteOwnerRange(id, min, max, true, false);
        }
        // An administrator's range of this server's own records past its counter is bounded by
        // what the partner holds of them (the replication's own pull is bounded so already).
        if (known && id == NMSDB_LOCAL_OWNER && !own_records) {
            // Read under a short lock that is free again before the partner is asked for its map,
            // as that waits for the network.
            uint64_t counter;
            {
                UxLockHolder reg(NmsDbRegistrationLock());
                counter = NmsDbGetVersionCounter();
            }
            if (max >= counter) {
                uint64_t held = partner_local_highest(dialogue, short_form);
                // Without this bound a very large requested maximum would drag the version counter
                // up with it. With a counter of 101 and a request up to 5000, a partner holding
                // 140 gives 140 and one holding 60 gives 100; a lower requested maximum still
                // wins.
                max = held > counter - 1 ? held : counter - 1;
                if (request->MaxVersion < max)
                    max = request->MaxVersion;
            }
        }
        if (known && id == NMSDB_LOCAL_OWNER) {
            // The tables are opened before the registration lock is entered, which keeps the lock
            // order the other threads use.
            Tables tables;
            // Entered by hand and tracked in reg_held because it must be left before the pull
            // starts, yet also when something raises in between.
            UxEnterCriticalSection(NmsDbRegistrationLock());
            reg_held = true;
            // The replication's own pull keeps the existing records and starts at the counter
            // instead. An administrator's range deletes them so that they are replaced.
            if (min < NmsDbGetVersionCounter()) {
                if (own_records)
                    min = NmsDbGetVersionCounter();
                else
                    NameDbDeleteOwnerRange(id, min, max, false, false);
            }
            // Versions up to max are reserved for the records the pull brings back: names
            // registered meanwhile take versions above them, never one of theirs.
            if (max == UINT64_MAX)
                max--;
            // After min was raised to the counter the range can be empty; then nothing is reserved
            // and the pull below is left out as well.
            if (max >= min)
                NmsDbVersionCameBack(max);
        }
        // The registration lock is not held across the pull: the pull takes the table-store
        // lock, which every other thread takes before the registration lock.
        if (reg_held) {
            UxLeaveCriticalSection(NmsDbRegistrationLock());
            reg_held = false;
            // Remembers, once the lock is released, that own records were concerned, so the scan
            // start is corrected below even if the pull raises.
            local_owner = true;
        }
        if (max >= min)
            PullEntries(dialogue, short_form, id, max, min, RPL_PULL_REGISTER, nullptr, nullptr,
                        false);
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_RANGE, __LINE__);
    }
    if (reg_held)
        UxLeaveCriticalSection(NmsDbRegistrationLock());
    if (reg_held || local_owner) {
        UxLockHolder reg(NmsDbRegistrationLock());
        // Moves the start down, not up: records brought back from min on would otherwise lie
        // before the point where the local scan begins.
        if (NmsDbGetLocalScanStart() > min)
            NmsDbSetLocalScanStart(min);
    }
    if (opened_here)
        RplPull.close(&context.Dialogue);
}

void DeleteOwnerRecords(const WinsAddress *address) {
    ExcEnter {
        Tables tables;
        bool known = false;
        uint32_t id = 0;
        ExcEnter {
            id = find_owner(address, false, 0, RPL_PRECEDENCE_NEVER, nullptr, &known);
        }
        ExcLeave {
            known = false;
        }
        if (known && id != NMSDB_LOCAL_OWNER) {
            // The highest version and the owner's state change after a successful deletion. With
            // the highest at 0 a later pull of this owner would begin at version 1; while the
            // state is deleted PullFromPartners passes the owner over. If the deletion fails,
            // owner and version stay and an event is logged.
            if (NameDbDeleteOwnerRange(id, 0, 0, true, true) == 0) {
                {
                    UxLockHolder versions(&RplOwnerVersionLock);
                    NmsDbSetOwnerHighest(id, 0);
                }
                UxLockHolder map(NmsDbOwnerMapLock());
                NmsDbOwnerEntry e{};
                if (NmsDbGetOwnerEntry(id, &e)) {
                    e.state = NMSDB_OWNER_DELETED;
                    NmsDbPutOwnerEntry(id, &e);
                    NameDbWriteOwnerRow(NMSDB_OWNER_MODIFY, id, &e.address, NMSDB_OWNER_DELETED,
                                        nullptr, nullptr);
                }
            } else {
                error_event(address->IpAddress, RPL_EVT_DELETE_OWNER, __LINE__);
            }
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_DELETE_OWNER, __LINE__);
    }
}

// ---- Schedules ---------------------------------------------------------------------------------

void SetPullTimer(TimerRequest *request, PartnerRecord *head) {
    // Chooses when a chain of partners is pulled next. The first partner in the chain that is not
    // sitting out sets the delay for the whole chain; if all of them sit out, the one that has
    // done so most often sets it.
    uint32_t retry = config()->CommRetryCount;
    PartnerRecord *chosen = nullptr, *worst = nullptr;
    uint32_t delay = 0;
    bool none = false;
    for (PartnerRecord *p = head; p; p = p->Next) {
        uint32_t *c = p->ReplicatorCounters;
        if (c[RPL_CTR_FAILURES] > retry) {
            // With a retry count of 3 and four failures, a partner is passed over at the first two
            // calls (back-off 1, then 2), and the third clears both counters and uses it again. An
            // interval above 86400 seconds, one day, skips the waiting, as the interval is long
            // enough by itself.
            if (p->TimeInterval > 86400 || c[RPL_CTR_BACKOFF] > 1) {
                c[RPL_CTR_BACKOFF] = c[RPL_CTR_FAILURES] = 0;
            } else {
                c[RPL_CTR_BACKOFF]++;
                if (!worst || c[RPL_CTR_BACKOFF] > worst->ReplicatorCounters[RPL_CTR_BACKOFF])
                    worst = p;
                continue;
            }
        }
        chosen = p;
        // After a failure the interval is used even when a start time is given, so that start time
        // stays unused for a later call.
        if (c[RPL_CTR_FAILURES] && p->TimeInterval != CNF_NOT_GIVEN) {
            delay = p->TimeInterval;
        } else if (p->SpTimeGiven) {
            delay = p->SpTimeDelay;
            // The start time holds for one arming; afterwards the interval takes over.
            p->SpTimeGiven = 0;
        } else if (p->TimeInterval == CNF_NOT_GIVEN) {
            // Neither an interval nor a start time: the chain gets no timer.
            none = true;
        } else {
            delay = p->TimeInterval;
        }
        break;
    }
    if (!chosen) {
        if (!worst)
            none = true;
        else {
            uint32_t b = worst->ReplicatorCounters[RPL_CTR_BACKOFF];
            uint32_t interval = worst->TimeInterval == CNF_NOT_GIVEN ? 0 : worst->TimeInterval;
            // A lone partner with an interval of 600 reaches back-off 1 and gets (2 - 1) * 600 =
            // 600 seconds. Back-off 2 gives 0, an immediate try. Both counters are cleared so that
            // this try is really made.
            delay = (b < 2 ? 2 - b : 0) * interval;
            worst->ReplicatorCounters[RPL_CTR_BACKOFF] = 0;
            worst->ReplicatorCounters[RPL_CTR_FAILURES] = 0;
        }
    }
    if (none) {
        // An expired request that is not armed again has no other user left, so it is freed here.
        // StartPullTimers passes null, as it has no request yet.
        if (request)
            RplPull.free_timer(request);
        return;
    }
    // The timer carries the generation of the partner list and not the current one, so it is
    // recognised as outdated once that list is replaced.
    RplPull.set_timer(request, RplPull.clock() + delay, delay, head, head->Generation);
}

void StartPullTimers(PartnerRecord *array) {
    ExcEnter {
        for (PartnerRecord *p = array; !is_end(p); p++) {
            // A chained partner is served by the timer of its chain's head; one of its own would
            // pull it twice.
            if (p->Chained)
                continue;
            // A start time with no delay left is ignored when the initial replication is switched
            // on, because InitPullPartners has just pulled from the partners.
            if (p->TimeInterval != CNF_NOT_GIVEN ||
                (p->SpTimeGiven && (p->SpTimeDelay > 0 || config()->PullInitTimeReplication != 1)))
                SetPullTimer(nullptr, p);
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_UNEXPECTED, __LINE__);
    }
}

// Returns true for an outdated timer, which it has then freed, and false for a current one. The
// caller must not touch the request after true.
bool CheckTimerCurrent(TimerRequest *request) {
    if (uint32_t(uintptr_t(request->Context2)) == RplPullGeneration)
        return false;
    RplPull.free_timer(request);
    return true;
}

void InitPullPartners(CnfBlock *cnf) {
    PartnerRecord *array = cnf->PullPartners;
    if (!array)
        return;
    // The partners enter the owner map with their configured precedence before any map arrives. If
    // that fails, the replication and the timers go ahead all the same.
    ExcEnter {
        Tables tables;
        for (PartnerRecord *p = array; !is_end(p); p++)
            find_owner(&p->Address, true, p->MemberPrecedence, RPL_PRECEDENCE_ALWAYS, nullptr,
                       nullptr);
    }
    ExcLeave {}
    // The timers are started after this pull, so their delays count from its end.
    if (cnf->PullInitTimeReplication == 1)
        PullFromPartners(array, RPL_SET_ARRAY);
    StartPullTimers(array);
}

// Takes over a newly read configuration block by swapping lists: the live block gets the new ones,
// and fresh carries the old ones away to be retired. A block that a later reading has overtaken
// changes nothing but the exclusion list and the generation.
void ApplyPartnerConfiguration(CnfBlock *fresh) {
    CnfBlock *live = config();
    bool latest;
    {
        UxLockHolder hold(&CnfConfigurationLock);
        latest = fresh->Generation == CnfGeneration;
        // Set even for an overtaken block, so that items queued under older generations are no
        // longer honoured.
        RplPullGeneration = CnfGeneration;
        if (latest) {
            ExcEnter {
                UxLockHolder reg(NmsDbRegistrationLock());
                UxLockHolder push(&RplPushNotificationLock);
                PartnerRecord *old = live->PushPartners;
                live->RplOnAddressChg = fresh->RplOnAddressChg;
                live->PushPartnerCount = fresh->PushPartnerCount;
                live->PushPartnersWithUpdateCount = fresh->PushPartnersWithUpdateCount;
                live->PushPartners = fresh->PushPartners;
                live->PushInitTimeReplication = fresh->PushInitTimeReplication;
                live->PropNetUpdNtf = fresh->PropNetUpdNtf;
                fresh->PushPartners = old;
                uint64_t counter = NmsDbGetVersionCounter();
                if (live->PushPartners && counter > 0 && live->PushInitTimeReplication == 0 &&
                    live->PushPartnersWithUpdateCount)
                    for (PartnerRecord *p = live->PushPartners; !is_end(p); p++)
                        p->LastNotifiedVersion = counter;
            }
            // A failure on the push side is logged, and the pull side is still replaced.
            ExcLeave {
                error_event(ExcGetCode(), RPL_EVT_APPLY, __LINE__);
            }
            // The timers hold pointers into the old list and are cancelled before it is given up.
            if (live->PullPartners)
                RplPull.cancel_timers();
            PartnerRecord *old = live->PullPartners;
            live->CommRetryCount = fresh->CommRetryCount;
            live->PullPartnerCount = fresh->PullPartnerCount;
            live->PullPartners = fresh->PullPartners;
            live->PullInitTimeReplication = fresh->PullInitTimeReplication;
            fresh->PullPartners = old;
        }
        // Whatever the generation, the new block's PersonaNonGrata list replaces the old one: a
        // block read without the value empties it.
        WinsAddress *old_png = live->PersonaNonGrata;
        live->PersonaNonGrata = fresh->PersonaNonGrata;
        // The count follows the pointer, so the search never runs over a missing list.
        live->PersonaNonGrataCount = fresh->PersonaNonGrata ? fresh->PersonaNonGrataCount : 0;
        fresh->PersonaNonGrata = old_png;
    }
    // The lists given up stay one reconfiguration longer, for queued items that still point
    // into them; those of the reconfiguration before are freed now.
    static void *retired[2][3];
    // Row 0 is freed, row 1 moves into its place, and the lists given up now go into row 1. A list
    // replaced in the first reconfiguration moves to row 0 in the second and is freed in the
    // third.
    for (void *old : retired[0])
        if (old)
            MscFree(old);
    memcpy(retired[0], retired[1], sizeof retired[0]);
    if (latest) {
        retired[1][0] = fresh->PullPartners;
        retired[1][1] = fresh->PushPartners;
    } else {
        // The partner lists of an overtaken block were not put in use, so nothing can point into
        // them and they are freed at once.
        retired[1][0] = retired[1][1] = nullptr;
        if (fresh->PullPartners)
            MscFree(fresh->PullPartners);
        if (fresh->PushPartners)
            MscFree(fresh->PushPartners);
    }
    retired[1][2] = fresh->PersonaNonGrata;
    cnf_free(fresh);
    // Done after the configuration lock is released, as it may run a full replication with its
    // waits on the network.
    if (latest && live->PullPartners)
        InitPullPartners(live);
}

// ---- Notifications
// -------------------------------------------------------------------------------

void SendUpdateNotification(ReplicationRequest *r) {
    auto *p = static_cast<PartnerRecord *>(r->Context1);
    // The Message field holds the address itself and no pointer, so there is nothing to free.
    uint32_t initiator_ip = uint32_t(uintptr_t(r->Message));
    uint32_t *fails = &p->ReplicatorCounters[RPL_CTR_NOTIFY_FAILS];
    int64_t now = RplPull.clock();
    // After two failed notifications a partner is left alone until RPL_NOTIFY_QUIET seconds have
    // passed since its last failure; with none or one it is tried regardless.
    if (now - RplPartnerLastFailure(p->Address.IpAddress) < RPL_NOTIFY_QUIET && *fails > 1) {
        if (WinsCnf.LogDetailedEvents)
            error_event(p->Address.IpAddress, RPL_EVT_NOTIFY_QUIET, __LINE__);
        return;
    }
    // The owners to announce: all (opcode 4); for a propagation the initiator's only, or every
    // other owner when this server started it.
    uint32_t owners;
    {
        UxLockHolder map(NmsDbOwnerMapLock());
        owners = NmsDbGetOwnerCount();
    }
    if (owners > NMSDB_MAX_OWNERS)
        owners = NMSDB_MAX_OWNERS;
    uint32_t first = 0, last = owners; // ids first..last-1
    if (r->Kind == RPL_KIND_PUSH_PROPAGATE) {
        // An initiator of 0 announces this server's own records, ids 0 to 0. The local address
        // gives ids 1 to owners - 1, and another known server gives just its own id.
        if (initiator_ip == 0) {
            last = 1;
        } else if (is_local(initiator_ip)) {
            first = 1;
        } else {
            WinsAddress a{4, initiator_ip, 0};
            bool known = false;
            uint32_t id = 0;
            ExcEnter {
                Tables tables;
                id = find_owner(&a, false, 0, RPL_PRECEDENCE_NEVER, nullptr, &known);
            }
            ExcLeave {
                known = false;
            }
            if (!known)
                return;
            first = id, last = id + 1;
        }
        // The range is empty when this server is the only owner; no connection is opened for that.
        if (first >= last)
            return;
    }
    // Reached with 2 once the quiet time is over; starting again from 0 grants the partner two
    // further tries.
    if (*fails == 2)
        *fails = 0;
    DialogueHandle d{};
    // True while this function has to close the dialogue. After the watch is set the listener
    // serves it, and closing it here would cut off the partner's pull.
    bool opened = false;
    ExcEnter {
        RplPull.open(&p->Address, COMM_TYPE_REPLICATION, &d);
        opened = true;
        set_failure_time(p->Address.IpAddress, 0);
        *fails = 0;
        RplMapEntry entries[RPL_MAP_MAX];
        uint32_t n = 0;
        {
            UxLockHolder reg(NmsDbRegistrationLock());
            UxLockHolder map(NmsDbOwnerMapLock());
            UxLockHolder versions(&RplOwnerVersionLock);
            uint64_t counter = NmsDbGetVersionCounter();
            NmsDbSetOwnerHighest(NMSDB_LOCAL_OWNER, counter ? counter - 1 : 0);
            for (uint32_t id = first; id < last && n < RPL_MAP_MAX; id++) {
                NmsDbOwnerEntry e{};
                if (NmsDbGetOwnerEntry(id, &e) && e.state == NMSDB_OWNER_ACTIVE)
                    entries[n++] = RplMapEntry{
                        {4, e.address.ip, 0}, NmsDbGetOwnerHighest(id), e.start_version, e.uid};
            }
        }
        uint8_t buffer[MSGBUF_SEND_ROOM + RPL_MAP_BUFFER];
        WinsAddress initiator{4, initiator_ip ? initiator_ip : WinsLocalAddress.IpAddress, 0};
        uint32_t length = FormatVersionMap(
            RplPull.short_form(&d),
            r->Kind == RPL_KIND_PUSH_PROPAGATE ? RPL_OP_UPDATE_PROPAGATE : RPL_OP_UPDATE_NOTIFY,
            buffer + MSGBUF_SEND_ROOM, RPL_MAP_BUFFER, entries, n, &initiator);
        RplPull.send(&d, buffer + MSGBUF_SEND_ROOM, length);
        // The partner's answer arrives as its pull on this association: the listener serves it.
        RplPull.watch(&d, COMM_WATCH);
        opened = false;
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_NOTIFY_SEND, __LINE__);
        if (ExcGetCode() == WINS_EXC_COMM_FAIL) {
            // Only a communication failure counts against the partner. The time is the one read at
            // the start, before the connection attempt.
            set_failure_time(p->Address.IpAddress, now);
            (*fails)++;
        }
        if (opened)
            RplPull.close(&d);
    }
}

void HandleUpdateNotification(ReplicationRequest *r) {
    // Owned by this function and set to null once freed, so the handler below frees it exactly
    // when the body did not get that far.
    auto *m = static_cast<uint8_t *>(r->Message);
    bool pulled = false;
    uint32_t opcode = 0;
    WinsAddress initiator{4, 0, 0};
    ExcEnter {
        bool short_form = RplPull.short_form(&r->Dialogue);
        opcode = r->Length >= 4 ? ParseReplicationOpcode(m) : 0;
        RplMapEntry entries[RPL_MAP_MAX];
        uint32_t count = 0;
        uint32_t st = WINS_EXC_COMM_FAIL;
        if (opcode == RPL_OP_UPDATE_NOTIFY || opcode == RPL_OP_UPDATE_PROPAGATE)
            st = ParseVersionMap(short_form, m + 4, m + r->Length, &count, &initiator, entries);
        comm_free_message(m - COMM_ASSOC_HEADER);
        m = nullptr;
        if (st)
            ExcRaise(st);
        for (uint32_t i = 0; i < count && i < RPL_MAP_MAX; i++) {
            const RplMapEntry &e = entries[i];
            if (no_owner(e.Address.IpAddress) || IsPersonaNonGrata(&e.Address))
                continue;
            uint32_t id;
            {
                // Closed again before the pull, since PullEntries opens the tables itself once its
                // reply is there.
                Tables tables;
                id = find_owner(&e.Address, true, 0, RPL_PRECEDENCE_ON_ADD, &e, nullptr);
            }
            // A notification does not bring back own records; PullFromPartners and a requested
            // range do that.
            if (id == NMSDB_LOCAL_OWNER)
                continue;
            uint64_t local = NmsDbGetOwnerHighest(id);
            // Only versions beyond the local highest are fetched, over the dialogue the
            // notification came on. With 80 here and 95 announced the request covers 81 to 95.
            if (e.Highest > local) {
                PullEntries(&r->Dialogue, short_form, id, e.Highest, local + 1, RPL_PULL_REGISTER,
                            nullptr, nullptr, true);
                pulled = pulled || RplRecordsPulled;
            }
        }
    }
    ExcLeave {
        if (m)
            comm_free_message(m - COMM_ASSOC_HEADER);
        error_event(ExcGetCode(), RPL_EVT_NOTIFICATION, __LINE__);
    }
    // Passed on only if something new was pulled here and the chain did not start at this server;
    // these two conditions keep a propagation from circling among partners. Owners pulled before a
    // failure still count.
    if (opcode == RPL_OP_UPDATE_PROPAGATE && pulled && !is_local(initiator.IpAddress) &&
        config()->PropNetUpdNtf == 1) {
        ExcEnter {
            UxLockHolder reg(NmsDbRegistrationLock());
            if (config()->PushPartners) {
                // An initiator of 0 is replaced by the local address, so that the partners further
                // on get a real one to compare with.
                WinsAddress from{
                    4, initiator.IpAddress ? initiator.IpAddress : WinsLocalAddress.IpAddress, 0};
                rpl_notify_push_partners(1, from.IpAddress, &from, nullptr);
            }
        }
        ExcLeave {
            error_event(ExcGetCode(), RPL_EVT_PROPAGATE, __LINE__);
        }
    }
    RplPull.close(&r->Dialogue);
}

// ---- The thread
// ----------------------------------------------------------------------------------

void PullHandleRequest(ReplicationRequest *r) {
    MscCheckTermination(0);
    uint32_t generation = uint32_t(uintptr_t(r->Context2));
    auto *partner = static_cast<PartnerRecord *>(r->Context1);
    switch (r->Kind) {
    case RPL_KIND_PULL_TRIGGER:
        // A Temporary partner was allocated for this one request and belongs to no list, so its
        // generation does not matter. A listed partner of an older generation is dropped with an
        // event.
        if (partner && !partner->Temporary && generation != RplPullGeneration) {
            info_event(0, RPL_EVT_STALE_TRIGGER, __LINE__);
            break;
        }
        intf_record_time(nullptr, WINS_TIME_PULL_ADMIN);
        if (partner)
            PullFromPartners(partner, RPL_SET_SINGLE);
        // Ownership of a Temporary partner comes with the request; it is freed after the last use.
        if (partner && partner->Temporary)
            MscFree(partner);
        break;
    case RPL_KIND_PULL_RANGE: {
        auto *range = static_cast<RplRangeRequest *>(r->Message);
        if (range) {
            PullRange(nullptr, false, range, false);
            // The partner is freed before the range, which holds the pointer to it.
            if (range->Partner && range->Partner->Temporary)
                MscFree(range->Partner);
            MscFree(range);
        }
        break;
    }
    case RPL_KIND_PUSH_NOTIFY:
    case RPL_KIND_PUSH_PROPAGATE:
        // An outdated notification is dropped silently, as its partner record may belong to a
        // replaced list.
        if (partner && (generation == RplPullGeneration || partner->Temporary)) {
            SendUpdateNotification(r);
            if (partner->Temporary)
                MscFree(partner);
        }
        break;
    case RPL_KIND_NOTIFICATION:
        HandleUpdateNotification(r);
        break;
    case RPL_KIND_RECONFIGURE:
        ApplyPartnerConfiguration(static_cast<CnfBlock *>(r->Message));
        break;
    case RPL_KIND_DELETE_WINS: {
        auto *address = static_cast<WinsAddress *>(r->Message);
        if (address) {
            DeleteOwnerRecords(address);
            MscFree(address);
        }
        break;
    }
    default:
        // The unknown kind is logged as the event's status; the item itself is freed by the
        // thread.
        error_event(r->Kind, RPL_EVT_UNEXPECTED, __LINE__);
        break;
    }
}

// Opens the database session, waits for the start event, runs the initial replication and then
// serves its queue until termination. Since every replication and reconfiguration runs here one
// after the other, the version and failure tables of this module have no lock of their own.
uint32_t PullThread(void *arg) {
    ExcThreadInit();
    auto *cnf = static_cast<CnfBlock *>(arg);
    QueueHead *q = &QueueTable[QUE_PULL];
    ExcEnter {
        NameDbStartSession(NMSDB_KIND_PULL);
        if (cnf->LoggingOn)
            NameDbSetSessionParameter(2000);
        {
            UxLockHolder hold(&CnfConfigurationLock);
            RplPullGeneration = CnfGeneration;
        }
        // The transport's listener runs before the first association is opened.
        UxEventObject *start[2] = {WinsTermEvt, RplPullStartEvt};
        uint32_t index = 0;
        if (RplPullStartEvt)
            MscWaitAny(start, 2, &index);
        if (index == 0 && RplPullStartEvt)
            MscTerminateThread(0, 0);
        ExcEnter {
            if (cnf->PullPartners)
                InitPullPartners(cnf);
        }
        ExcLeave {}
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_PULL_LOOP, __LINE__);
    }
    // The termination event comes first, and index 0 is tested before the queue is touched.
    UxEventObject *objects[2] = {WinsTermEvt, q->event};
    for (;;) {
        uint32_t index = 0;
        MscWaitAny(objects, 2, &index);
        if (index == 0)
            MscTerminateThread(0, 0);
        void *e = nullptr;
        // One wake-up empties the queue, because several items may stand behind a single signal.
        while (QueRemove(QUE_PULL, &e) == 0) {
            // Timers and requests share this queue. The entry type decides which of the two the
            // item is before any other field is used.
            auto *item = static_cast<TimerRequest *>(e);
            // Each item has its own handler, so one that raises is logged and the thread goes on
            // with the next.
            ExcEnter {
                if (item->EntryType == TMM_ENTRY_TYPE && item->Command == TMM_EXPIRED) {
                    // A partner's timer: pull its chain, then arm it again.
                    e = nullptr;
                    // An outdated timer has been freed by the check and is left alone. e was set
                    // to null beforehand because timer requests are reused or freed through
                    // RplPull and must not go back to the request heap.
                    if (!CheckTimerCurrent(item)) {
                        intf_record_time(nullptr, WINS_TIME_PULL_TIMER);
                        auto *head = static_cast<PartnerRecord *>(item->Context1);
                        PullFromPartners(head, RPL_SET_CHAIN);
                        // Armed again after the pull with the same request, so a replication that
                        // outlasts its interval cannot pile up expiries.
                        SetPullTimer(item, head);
                    }
                } else {
                    PullHandleRequest(static_cast<ReplicationRequest *>(e));
                }
            }
            ExcLeave {
                error_event(ExcGetCode(), RPL_EVT_PULL_LOOP, __LINE__);
            }
            // Frees just the queue item; whatever it pointed to was released by the branch that
            // handled it.
            if (e)
                QueFree(RplRequestHeap, e);
        }
    }
}
