// The numbered work queues: generic insert and remove under each queue's lock, and the typed
// operations of the name-request and challenge queues.
#include "wins/winsque.h"

#include "wins/msgbuf.h"

#include <initializer_list>
#include <string.h>

// Passes work between threads through numbered lists, each with its own lock and an event that is
// set on every insert. Producers allocate an element from a heap and insert it; consumers remove
// it without waiting and get a return of 1 when there is nothing. Name requests are unpacked and
// their element freed on the way out, while challenges and responses are handed over as elements
// that the consumer has to free. Responses are accepted only between QueExpectResponses and
// QueStopResponses.
QueueHead QueueTable[QUE_COUNT];
UxHeap QueNameRequestHeap;
UxHeap QueChallengeHeap;
// A flag, 0 or 1, not a count; it is read and written under the lock of the QUE_CHALLENGE_RSP
// queue.
int QueResponsesExpected;

namespace {

// A given head wins and the number is then ignored; without one, queue must be a valid index into
// QueueTable, as it is not checked.
inline QueueHead *head_of(int queue, QueueHead *head) {
    return head ? head : &QueueTable[queue];
}

// The element must begin with its UxListEntry, because the pointer is cast straight to one. It is
// linked before the event is set, so a failure return does not mean that it is off the list.
uint32_t insert(void *element, QueueHead *q, bool first) {
    uint32_t rc = 0;
    UxLockHolder hold(&q->lock);
    ExcEnter {
        UxListEntry *e = static_cast<UxListEntry *>(element);
        if (first)
            UxInsertHeadList(&q->list, e);
        else
            UxInsertTailList(&q->list, e);
        if (!UxSetEvent(q->event))
            rc = WINS_EXC_FAILURE;
    }
    ExcLeave {
        rc = WINS_EXC_FAILURE;
    }
    return rc;
}

} // namespace

// Has to run before the first insert or remove on a head, since those rely on the lock, list and
// event set up here.
void QueInitHead(QueueHead *head) {
    UxInitCriticalSection(&head->lock);
    UxInitListHead(&head->list);
    MscCreateEvent(nullptr, 0, &head->event);
}

uint32_t QueInsert(void *element, int queue, QueueHead *head) {
    return insert(element, head_of(queue, head), false);
}

uint32_t QueInsertFirst(void *element, int queue, QueueHead *head) {
    return insert(element, head_of(queue, head), true);
}

uint32_t QueRemove(int queue, void **element) {
    QueueHead *q = &QueueTable[queue];
    // Stays 1 when the list is empty or the removal raises an exception, so 0 always comes with an
    // element.
    uint32_t rc = 1;
    *element = nullptr;
    UxLockHolder hold(&q->lock);
    ExcEnter {
        if (!UxIsListEmpty(&q->list)) {
            *element = UxRemoveHeadList(&q->list);
            rc = 0;
        }
    }
    ExcLeave {}
    return rc;
}

void *QueAlloc(UxHeap heap, size_t size, void **element) {
    void *p = MscHeapAlloc(MSC_HERE, heap, size);
    if (element)
        *element = p;
    return p;
}

void QueFree(UxHeap heap, void *element) {
    MscHeapFree(MSC_HERE, heap, element);
}

// ---- Name requests ------------------------------------------------------------------------------

uint32_t QuePutNameRequest(const DialogueHandle *origin, void *message, uint32_t length) {
    QueNameRequest *r = static_cast<QueNameRequest *>(
        QueAlloc(QueNameRequestHeap, sizeof(QueNameRequest), nullptr));
    r->origin = *origin;
    // Only the pointer is queued: the message has to stay valid until the consumer is done with
    // it, and QueGetNameRequest frees the element but not the message.
    r->message = message;
    r->length = length;
    return QueInsert(r, QUE_NAME_REQUEST, nullptr);
}

uint32_t QueGetNameRequest(DialogueHandle *origin, void **message, uint32_t *length) {
    void *e = nullptr;
    uint32_t rc = QueRemove(QUE_NAME_REQUEST, &e);
    // With nothing queued, only message is set; origin and length keep what the caller had in
    // them.
    if (rc != 0) {
        *message = nullptr;
        return rc;
    }
    QueNameRequest *r = static_cast<QueNameRequest *>(e);
    *origin = r->origin;
    *message = r->message;
    *length = r->length;
    QueFree(QueNameRequestHeap, r);
    return 0;
}

// ---- Challenges ---------------------------------------------------------------------------------

uint32_t QuePutChallenge(uint32_t command, uint32_t kind, const DialogueHandle *origin,
                         const uint32_t words[3], const QueChallengeSource *record,
                         const QueAddressList *addresses, const uint32_t *extra) {
    QueChallengeRequest *c = static_cast<QueChallengeRequest *>(
        QueAlloc(QueChallengeHeap, sizeof(QueChallengeRequest), nullptr));
    // Kind 1 goes to the low queue and any other kind to the high one, which QueDrainChallenges
    // empties first.
    int queue = kind == 1 ? QUE_CHALLENGE_LOW : QUE_CHALLENGE_HIGH;
    c->queue = uint32_t(queue);
    if (origin)
        c->origin = *origin;
    if (words)
        memcpy(c->words, words, sizeof c->words);
    if (record) {
        if (record->name_record)
            memcpy(c->name_record, record->name_record, sizeof c->name_record);
        c->record_byte = record->record_byte;
        if (record->linked_words)
            memcpy(c->linked_words, record->linked_words, sizeof c->linked_words);
    }
    if (addresses) {
        uint32_t n = addresses->count;
        // A longer list is cut without an error, keeping its first members. The stored count is
        // the reduced one, so a reader going by it stays within the array.
        if (n > QUE_CHALLENGE_MAX_ADDRESSES)
            n = QUE_CHALLENGE_MAX_ADDRESSES;
        c->addresses.count = n;
        memcpy(c->addresses.members, addresses->members, n * sizeof(QueMemberAddress));
    }
    if (extra)
        memcpy(c->extra, extra, sizeof c->extra);
    c->command = command;
    c->kind = kind;
    c->address_count2 = c->address_count3 = c->addresses.count;
    return QueInsert(c, queue, nullptr);
}

// The array needs room for QUE_CHALLENGE_DRAIN_MAX + 1 pointers, the last for the closing null.
// The limit covers both queues together: if the high queue uses it up, the low one waits for a
// later call. With nothing queued the result is 1 and no null is written.
uint32_t QueDrainChallenges(void **array, uint32_t *count) {
    uint32_t n = 0;
    for (int queue : {QUE_CHALLENGE_HIGH, QUE_CHALLENGE_LOW}) {
        QueueHead *q = &QueueTable[queue];
        {
            UxLockHolder hold(&q->lock);
            ExcEnter {
                while (n < QUE_CHALLENGE_DRAIN_MAX && !UxIsListEmpty(&q->list))
                    array[n++] = UxRemoveHeadList(&q->list);
            }
            ExcLeave {}
        }
        if (n == QUE_CHALLENGE_DRAIN_MAX)
            break;
    }
    *count = n;
    if (n == 0)
        return 1;
    array[n] = nullptr;
    return 0;
}

uint32_t QuePutChallengeResponse(const DialogueHandle *origin, void *message, uint32_t length) {
    QueueHead *q = &QueueTable[QUE_CHALLENGE_RSP];
    int expected;
    {
        UxLockHolder hold(&q->lock);
        expected = QueResponsesExpected;
    }
    // An unexpected response is freed here and still reported as 0, so the caller has given up the
    // message on this path as well as when it is queued.
    if (!expected) {
        comm_free_message(message);
        return 0;
    }
    // Allocated at the size of a request, so that both kinds of element taken from
    // QueChallengeHeap have the same size.
    QueChallengeResponse *r = static_cast<QueChallengeResponse *>(
        QueAlloc(QueChallengeHeap, sizeof(QueChallengeRequest), nullptr));
    r->origin = *origin;
    r->message = message;
    r->length = length;
    return QueInsert(r, QUE_CHALLENGE_RSP, nullptr);
}

uint32_t QueGetChallengeResponse(void **element) {
    return QueRemove(QUE_CHALLENGE_RSP, element);
}

void QueExpectResponses(void) {
    UxLockHolder hold(&QueueTable[QUE_CHALLENGE_RSP].lock);
    QueResponsesExpected = 1;
}

// Only clears the flag; responses already queued stay there until QueGetChallengeResponse takes
// them.
void QueStopResponses(void) {
    UxLockHolder hold(&QueueTable[QUE_CHALLENGE_RSP].lock);
    QueResponsesExpected = 0;
}
