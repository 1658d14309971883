// The timer manager: client threads queue requests with an absolute expiry; the timer thread
// keeps them ordered by expiry (equal expiries in insertion order) and hands each due request
// back on its client's queue, marked expired. Wait lengths run on the monotonic clock of the
// event waits; expiries are compared in seconds since 1970.
#include "wins/winsrpl.h"

#include "wins/winsevt.h"

#include <limits.h>
#include <time.h>

namespace {

int64_t default_clock() {
    return int64_t(time(nullptr));
}

int32_t default_wait(UxEventObject *event, int32_t timeout) {
    return UxWaitForObject(event, timeout);
}

UxCriticalSection IdLock = UX_CRITICAL_SECTION_INIT;
uint32_t IdCounter;
uint32_t HeadId; // the head's request id at the last computation of the wait; timer queue lock

// A wait in milliseconds fits a signed 32-bit count; a longer one is recomputed when it ends.
constexpr int64_t kMaxWaitSeconds = INT32_MAX / 1000;

QueueHead *timer_queue() {
    return &QueueTable[QUE_TIMER];
}

TimerRequest *as_request(UxListEntry *e) {
    return reinterpret_cast<TimerRequest *>(e);
}

void signal_failed(int line) {
    EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, TMM_EVT_SIGNAL_FAILED, __FILE_NAME__, line, nullptr);
    ExcRaise(WINS_EXC_SIGNAL_FAILED);
}

// The seconds to wait for the head; false for an empty queue.
bool head_wait(uint32_t *seconds) {
    int64_t now = TmmClock();
    QueueHead *q = timer_queue();
    UxLockHolder hold(&q->lock);
    *seconds = 0;
    if (UxIsListEmpty(&q->list))
        return false;
    TimerRequest *head = as_request(q->list.Flink);
    HeadId = head->RequestId;
    if (head->Command != TMM_SET_TIMER) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, RPL_EVT_UNEXPECTED, __FILE_NAME__, __LINE__,
               nullptr);
        ExcRaise(WINS_EXC_BAD_HANDLE);
    }
    int64_t s = head->Expiry - now;
    *seconds = s <= 0 ? 0 : s > kMaxWaitSeconds ? uint32_t(kMaxWaitSeconds) : uint32_t(s);
    return true;
}

} // namespace

int64_t (*TmmClock)(void) = default_clock;
int32_t (*TmmWait)(UxEventObject *event, int32_t timeout) = default_wait;
UxHeap TmmRequestHeap;

void tmm_init(void) {
    ExcEnter {
        UxInitCriticalSection(&IdLock);
        if (!TmmRequestHeap)
            TmmRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
        uint32_t id = 0, handle = 0;
        MscSetUpThread(timer_queue(), tmm_thread, nullptr, &handle, &id);
        UxLockHolder table(&WinsThreadTableLock);
        WinsThreads.Slots[TMM_SLOT] = WinsThreadSlot{1, id, handle, TMM_SLOT};
        WinsThreads.Count++;
    }
    ExcLeave {
        ExcRaise(WINS_EXC_FAILURE);
    }
}

TimerRequest *tmm_insert_request(TimerRequest *request, uint32_t client, uint32_t command,
                                 int64_t expiry, uint32_t interval, QueueHead *client_queue,
                                 void *context1, void *context2) {
    if (!request)
        request = static_cast<TimerRequest *>(
            MscHeapAlloc(MSC_HERE, TmmRequestHeap, sizeof(TimerRequest)));
    {
        UxLockHolder hold(&IdLock);
        request->RequestId = ++IdCounter;
    }
    request->Command = command;
    request->Expiry = expiry;
    request->Interval = interval;
    request->EntryType = TMM_ENTRY_TYPE;
    request->ClientQueue = client_queue;
    request->ClientEvent = client_queue ? client_queue->event : nullptr;
    request->Context1 = context1;
    request->Context2 = context2;
    request->ClientId = client;

    QueueHead *q = timer_queue();
    uint32_t raised = 0;
    {
        UxLockHolder hold(&q->lock);
        ExcEnter {
            UxListEntry *list = &q->list;
            bool new_head = UxIsListEmpty(list) || expiry < as_request(list->Flink)->Expiry;
            if (new_head) {
                UxInsertHeadList(list, &request->Links);
                if (!UxSetEvent(q->event))
                    signal_failed(__LINE__);
            } else {
                UxListEntry *e = list->Flink->Flink;
                while (e != list && as_request(e)->Expiry <= expiry)
                    e = e->Flink;
                UxInsertTailList(e, &request->Links); // in front of e
            }
        }
        ExcLeave {
            raised = ExcGetCode();
        }
    }
    if (raised)
        ExcRaise(raised);
    return request;
}

uint32_t tmm_seconds_to_head(void) {
    uint32_t s = 0;
    head_wait(&s);
    return s;
}

void tmm_fire_head(void) {
    QueueHead *q = timer_queue();
    TimerRequest *due = nullptr;
    {
        UxLockHolder hold(&q->lock);
        if (!UxIsListEmpty(&q->list) && as_request(q->list.Flink)->RequestId == HeadId)
            due = as_request(UxRemoveHeadList(&q->list));
    }
    if (!due)
        return; // another request became the head meanwhile: the wait is computed again
    due->Command = TMM_EXPIRED;
    QueInsert(due, 0, due->ClientQueue);
}

uint32_t tmm_thread(void *) {
    ExcThreadInit();
    QueueHead *q = timer_queue();
    ExcEnter {
        for (;;) {
            if (TmmWait(q->event, UX_INFINITE) != 0)
                ExcRaise(WINS_EXC_WAIT_FAILED);
            uint32_t s = 0;
            while (head_wait(&s)) {
                if (s == 0) {
                    tmm_fire_head();
                    continue;
                }
                int32_t r = TmmWait(q->event, int32_t(s * 1000));
                if (r == UX_WAIT_TIMEOUT)
                    tmm_fire_head();
                else if (r != 0)
                    ExcRaise(WINS_EXC_WAIT_FAILED);
            }
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, TMM_EVT_THREAD, __FILE_NAME__, __LINE__, nullptr);
        UxExitThread(WINS_EXC_FAILURE);
    }
    return 0;
}

void tmm_cancel_requests(uint32_t client) {
    QueueHead *q = timer_queue();
    uint32_t raised = 0;
    {
        UxLockHolder hold(&q->lock);
        ExcEnter {
            UxListEntry *list = &q->list;
            UxListEntry *head = list->Flink;
            bool head_removed = false;
            for (UxListEntry *e = list->Flink; e != list;) {
                UxListEntry *next = e->Flink;
                if (as_request(e)->ClientId == client) {
                    head_removed |= e == head;
                    UxRemoveEntryList(e);
                    MscHeapFree(MSC_HERE, TmmRequestHeap, e);
                }
                e = next;
            }
            if (head_removed && !UxSetEvent(q->event))
                signal_failed(__LINE__);
        }
        ExcLeave {
            raised = ExcGetCode();
            if (raised != WINS_EXC_SIGNAL_FAILED) {
                EvtLog(raised, EVT_TYPE_ERROR, TMM_EVT_THREAD, __FILE_NAME__, __LINE__, nullptr);
                raised = 0;
            }
        }
    }
    if (raised)
        ExcRaise(raised);
}

void tmm_free_request(TimerRequest *request) {
    MscHeapFree(MSC_HERE, TmmRequestHeap, request);
}
