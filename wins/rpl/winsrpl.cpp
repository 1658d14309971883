// The replicators' start-up and the state they share with the rest of the server: the owner map
// lookup, replication requests, the update notification of push partners and the partner
// lookup.
#include "wins/winsrpl.h"

#include "wins/comm.h"
#include "wins/winsevt.h"

CnfBlock *RplCurrentConfig;
UxHeap RplRequestHeap;
UxCriticalSection RplOwnerVersionLock = UX_CRITICAL_SECTION_INIT;
UxCriticalSection RplPushNotificationLock = UX_CRITICAL_SECTION_INIT;
int32_t RplPushRunning;
uint32_t RplPushThreadId;

namespace {

void error_event(uint32_t status, uint32_t id, int line) {
    EvtLog(status, EVT_TYPE_ERROR, id, __FILE_NAME__, line, nullptr);
}

LargeInt large(uint64_t v) {
    return LargeInt{uint32_t(v), int32_t(uint32_t(v >> 32))};
}

CnfBlock *config() {
    return RplCurrentConfig ? RplCurrentConfig : &WinsCnf;
}

void enter_thread(uint32_t slot, uint32_t id, uint32_t handle) {
    UxLockHolder hold(&WinsThreadTableLock);
    WinsThreads.Slots[slot] = WinsThreadSlot{1, id, handle, slot};
    WinsThreads.Count++;
}

} // namespace

uint32_t rpl_start_threads(void) {
    RplCurrentConfig = &WinsCnf;
    if (!RplRequestHeap)
        RplRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
    UxInitCriticalSection(&RplOwnerVersionLock);
    if (!RplPullSynchWTcpThdEvtHd)
        MscCreateEvent(COMM_HANDOVER_EVENT_NAME, 0, &RplPullSynchWTcpThdEvtHd);
    if (!RplPullStartEvt)
        MscCreateEvent(nullptr, 0, &RplPullStartEvt);

    uint32_t id = 0, handle = 0;
    MscSetUpThread(&QueueTable[QUE_PULL], PullThread, RplCurrentConfig, &handle, &id);
    enter_thread(RPL_SLOT_PULL, id, handle);

    // Nothing posts to the push queue yet (the transport starts later), and setting the queue up
    // makes its lock anew, so the mark is set without it.
    UxInitCriticalSection(&RplPushNotificationLock);
    RplPushRunning = 1;
    ExcEnter {
        MscSetUpThread(&QueueTable[QUE_PUSH], push_thread, RplCurrentConfig, &handle, &id);
        enter_thread(RPL_SLOT_PUSH, id, handle);
    }
    ExcLeave {
        // The first partner message starts it.
        RplPushRunning = 0;
    }
    return 0;
}

uint32_t rpl_find_or_add_owner(const NmsDbAddress *address, int *add, uint32_t *owner, int mode,
                               uint32_t precedence, const uint64_t *start_version,
                               uint64_t *previous_start, const uint32_t *uid,
                               uint32_t *previous_uid) {
    uint32_t result = 0;
    bool added = false, full = false;
    {
        UxLockHolder map(NmsDbOwnerMapLock());
        uint32_t id = 0;
        ExcEnter {
            uint32_t count = NmsDbGetOwnerCount();
            if (count > NMSDB_MAX_OWNERS)
                count = NMSDB_MAX_OWNERS;
            int32_t deleted = -1, match = -1;
            NmsDbOwnerEntry e{};
            for (uint32_t i = 0; i < count; i++) {
                NmsDbGetOwnerEntry(i, &e);
                if (e.state == NMSDB_OWNER_DELETED) {
                    if (deleted < 0)
                        deleted = int32_t(i);
                } else if (e.address.ip == address->ip) {
                    match = int32_t(i);
                    break;
                }
            }
            uint64_t version = start_version ? *start_version : 0;
            uint32_t time = uid ? *uid : 0;
            if (match >= 0) {
                id = uint32_t(match);
                uint64_t old_version = e.start_version;
                uint32_t old_time = e.uid;
                if (start_version && (version != e.start_version || time != e.uid)) {
                    if (NameDbWriteOwnerRow(NMSDB_OWNER_MODIFY, id, address, NMSDB_OWNER_ACTIVE,
                                            &version, &time) != 0)
                        ExcRaise(WINS_EXC_FAILURE);
                    e.start_version = version;
                    e.uid = time;
                    NmsDbPutOwnerEntry(id, &e);
                }
                if (previous_start)
                    *previous_start = old_version;
                if (previous_uid)
                    *previous_uid = old_time;
                *owner = id;
                *add = 0;
            } else if (*add) {
                if (deleted >= 0 || count < NMSDB_MAX_OWNERS) {
                    id = deleted >= 0 ? uint32_t(deleted) : count;
                    NmsDbOwnerEntry n{};
                    NmsDbGetOwnerEntry(id, &n);
                    n.address = *address;
                    n.state = NMSDB_OWNER_ACTIVE;
                    n.start_version = version;
                    n.uid = time;
                    if (NameDbWriteOwnerRow(NMSDB_OWNER_INSERT, id, address, NMSDB_OWNER_ACTIVE,
                                            &version, &time) != 0)
                        ExcRaise(WINS_EXC_FAILURE);
                    // The new-owner write counted a slot; a reused one is no new slot.
                    if (deleted >= 0)
                        NmsDbSetOwnerCount(count);
                    NmsDbPutOwnerEntry(id, &n);
                    if (previous_start)
                        *previous_start = 0;
                    if (previous_uid)
                        *previous_uid = 0;
                    *owner = id;
                    added = true;
                } else {
                    *add = 0;
                    full = true;
                }
            } else {
                result = WINS_EXC_FAILURE;
            }
        }
        ExcLeave {
            result = WINS_EXC_FAILURE;
        }
        if (result == 0 && !full &&
            (mode == RPL_PRECEDENCE_ALWAYS || (mode == RPL_PRECEDENCE_ON_ADD && added))) {
            NmsDbOwnerEntry e{};
            NmsDbGetOwnerEntry(id, &e);
            e.member_precedence = precedence;
            NmsDbPutOwnerEntry(id, &e);
        }
    }
    if (full) {
        EvtLog(address->ip, EVT_TYPE_ERROR, RPL_EVT_OWNER_MAP_FULL, __FILE_NAME__, __LINE__,
               nullptr);
        ExcRaise(WINS_EXC_OWNER_FULL);
    }
    return result;
}

uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *dialogue, void *message,
                          uint32_t length, void *context1, void *context2) {
    // Before the replicators' start-up (a static load runs earlier) there is no queue to post to.
    if (!QueueTable[kind == RPL_KIND_MESSAGE ? QUE_PUSH : QUE_PULL].event) {
        error_event(WINS_EXC_FAILURE, RPL_EVT_UNEXPECTED, __LINE__);
        return WINS_EXC_FAILURE;
    }
    auto *r = static_cast<ReplicationRequest *>(
        QueAlloc(RplRequestHeap, sizeof(ReplicationRequest), nullptr));
    r->Kind = kind;
    switch (kind) {
    case RPL_KIND_PULL_TRIGGER:
    case RPL_KIND_PULL_RANGE:
    case RPL_KIND_RECONFIGURE:
    case RPL_KIND_DELETE_WINS:
        // The main thread hands its partner block as the message; both are kept.
        r->Message = message;
        r->Length = length;
        r->Context1 = context1;
        r->Context2 = context2;
        return QueInsert(r, QUE_PULL, nullptr);
    case RPL_KIND_MESSAGE:
        r->Dialogue = *dialogue;
        r->Message = message;
        r->Length = length;
        return QuePutPush(r, 0);
    case RPL_KIND_PUSH_NOTIFY:
    case RPL_KIND_PUSH_PROPAGATE:
        r->Message = message;
        r->Context1 = context1;
        r->Context2 = context2;
        return QuePutPullReplaceTrigger(r);
    case RPL_KIND_NOTIFICATION:
        r->Dialogue = *dialogue;
        r->Message = message;
        r->Length = length;
        r->Context1 = context1;
        r->Context2 = context2;
        return QuePutPullReplace(r);
    default:
        error_event(WINS_EXC_FAILURE, RPL_EVT_UNEXPECTED, __LINE__);
        QueFree(RplRequestHeap, r);
        return WINS_EXC_FAILURE;
    }
}

void rpl_notify_push_partners(int propagate, uint32_t value, const WinsAddress *skip1,
                              const WinsAddress *skip2) {
    // Changes made before the replicators start are announced by their first pulls and pushes.
    if (!RplCurrentConfig)
        return;
    // The whole walk holds the registration and push-notification locks, in that order: a new
    // configuration swaps the list (and resets its last notified versions) under both, so the
    // walk never reads a list being replaced.
    UxLockHolder reg(NmsDbRegistrationLock());
    UxLockHolder hold(&RplPushNotificationLock);
    PartnerRecord *p = config()->PushPartners;
    for (; p && p->Address.IpAddress != CNF_END_MARKER; p++) {
        uint64_t counter = NmsDbGetVersionCounter();
        if (propagate) {
            if ((skip1 && p->Address.IpAddress == skip1->IpAddress) ||
                (skip2 && p->Address.IpAddress == skip2->IpAddress))
                continue;
        } else {
            if (p->UpdateCount == CNF_NOT_GIVEN)
                continue;
            LargeInt since = LargeIntSubtract(large(counter), large(p->LastNotifiedVersion));
            if (!LargeIntPositive(LargeIntDivide(since, large(p->UpdateCount))))
                continue;
        }
        ExcEnter {
            p->LastNotifiedVersion = counter;
            rpl_post_request(propagate ? RPL_KIND_PUSH_PROPAGATE : RPL_KIND_PUSH_NOTIFY, nullptr,
                             reinterpret_cast<void *>(uintptr_t(value)), 0, p,
                             reinterpret_cast<void *>(uintptr_t(p->Generation)));
        }
        ExcLeave {
            error_event(ExcGetCode(), RPL_EVT_NOTIFY_FAILED, __LINE__);
        }
    }
}

bool rpl_dialogue_peer(const DialogueHandle *dialogue, uint32_t *ip, uint32_t *major) {
    if (!dialogue || !comm_lock_handle(dialogue))
        return false;
    auto *d = static_cast<Dialogue *>(dialogue->Object);
    if (ip)
        *ip = d->Peer.IpAddress;
    if (major) {
        *major = 2;
        DialogueHandle ah = d->Association;
        if (comm_lock_handle(&ah)) {
            *major = static_cast<Association *>(ah.Object)->PeerMajor == 1 ? 1 : 2;
            comm_unlock_handle(&ah);
        }
    }
    comm_unlock_handle(dialogue);
    return true;
}

PartnerRecord *rpl_find_partner(int which, const DialogueHandle *dialogue,
                                const WinsAddress *address) {
    PartnerRecord *found = nullptr;
    UxLockHolder hold(&CnfConfigurationLock);
    ExcEnter {
        PartnerRecord *p = which ? config()->PushPartners : config()->PullPartners;
        uint32_t ip = 0;
        if (address)
            ip = address->IpAddress;
        else if (!rpl_dialogue_peer(dialogue, &ip, nullptr))
            p = nullptr;
        for (; p && p->Address.IpAddress != CNF_END_MARKER; p++)
            if (p->Address.IpAddress == ip) {
                found = p;
                break;
            }
    }
    ExcLeave {
        error_event(ExcGetCode(), RPL_EVT_PARTNER_LOOKUP, __LINE__);
        found = nullptr;
    }
    return found;
}
