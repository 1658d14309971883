// The inserts of the replicators' queues: the push queue, which starts the push thread when it is
// gone, and the pull queue's two inserts that replace a request still waiting for the same
// partner instead of queueing a second one.
#include "wins/winsrpl.h"

#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/winsevt.h"

#include <errno.h>

namespace {

// Puts request in old's place in the list.
void replace_in_place(UxListEntry *old, UxListEntry *request) {
    request->Flink = old->Flink;
    request->Blink = old->Blink;
    old->Blink->Flink = request;
    old->Flink->Blink = request;
}

uint32_t peer_of(const ReplicationRequest *r) {
    uint32_t ip = 0;
    rpl_dialogue_peer(&r->Dialogue, &ip, nullptr);
    return ip;
}

uint32_t partner_of(const ReplicationRequest *r) {
    auto *p = static_cast<const PartnerRecord *>(r->Context1);
    return p ? p->Address.IpAddress : 0;
}

// Inserts on queue 1, in the place of the first queued request that same() picks; returns the
// replaced request (or null) in *old.
template <class Same>
uint32_t put_pull(ReplicationRequest *request, Same same, ReplicationRequest **old) {
    QueueHead *q = &QueueTable[QUE_PULL];
    uint32_t rc = 0;
    *old = nullptr;
    UxLockHolder hold(&q->lock);
    ExcEnter {
        for (UxListEntry *e = q->list.Flink; e != &q->list; e = e->Flink) {
            auto *r = reinterpret_cast<ReplicationRequest *>(e);
            if (same(r)) {
                replace_in_place(e, &request->Links);
                *old = r;
                break;
            }
        }
        if (!*old)
            UxInsertTailList(&q->list, &request->Links);
        if (!UxSetEvent(q->event))
            rc = WINS_EXC_FAILURE;
    }
    ExcLeave {
        rc = WINS_EXC_FAILURE;
    }
    return rc;
}

} // namespace

uint32_t QuePutPush(ReplicationRequest *request, int locked) {
    QueueHead *q = &QueueTable[QUE_PUSH];
    uint32_t rc = 0;
    if (!locked)
        UxEnterCriticalSection(&q->lock);
    ExcEnter {
        // Linked first, so a push thread that cannot be started now loses nothing: the next
        // request starts it and it finds this one waiting.
        UxInsertTailList(&q->list, &request->Links);
        if (!UxSetEvent(q->event)) {
            EvtLog(uint32_t(errno), EVT_TYPE_ERROR, RPL_EVT_UNEXPECTED, __FILE_NAME__, __LINE__,
                   nullptr);
            rc = WINS_EXC_FAILURE;
        }
        if (!RplPushRunning) {
            uint32_t id = 0;
            uint32_t handle = MscCreateThread(push_thread, nullptr, &id);
            RplPushRunning = 1;
            UxLockHolder table(&WinsThreadTableLock);
            WinsThreads.Slots[RPL_SLOT_PUSH] = WinsThreadSlot{1, id, handle, RPL_SLOT_PUSH};
            WinsThreads.Count++;
        }
    }
    ExcLeave {}
    if (!locked)
        UxLeaveCriticalSection(&q->lock);
    return rc;
}

uint32_t QuePutPullReplace(ReplicationRequest *request) {
    uint32_t ip = peer_of(request);
    ReplicationRequest *old = nullptr;
    uint32_t rc = put_pull(
        request,
        [ip](const ReplicationRequest *r) {
            return r->Kind == RPL_KIND_NOTIFICATION && peer_of(r) == ip;
        },
        &old);
    if (old) {
        void *message = old->Message;
        DialogueHandle dialogue = old->Dialogue;
        QueFree(RplRequestHeap, old);
        ExcEnter {
            if (message)
                comm_free_message(static_cast<uint8_t *>(message) - COMM_ASSOC_HEADER);
            comm_end_dialogue(&dialogue);
        }
        ExcLeave {}
    }
    return rc;
}

uint32_t QuePutPullReplaceTrigger(ReplicationRequest *request) {
    uint32_t ip = partner_of(request);
    ReplicationRequest *old = nullptr;
    uint32_t rc = put_pull(
        request,
        [ip, request](const ReplicationRequest *r) {
            if (r->Kind != RPL_KIND_PUSH_NOTIFY && r->Kind != RPL_KIND_PUSH_PROPAGATE)
                return false;
            if (partner_of(r) != ip)
                return false;
            if (r->Kind == RPL_KIND_PUSH_PROPAGATE)
                request->Kind = RPL_KIND_PUSH_PROPAGATE;
            return true;
        },
        &old);
    if (old)
        QueFree(RplRequestHeap, old);
    return rc;
}
