// Work queues between the threads of ozk.wins: eight numbered queues, each a list under a
// recursive lock with an automatic-reset event signalled after every insert. A consumer waits on
// the event and then removes until the queue says it is empty. Every element begins with a
// UxListEntry; elements belong to the queue while linked and to the consumer after removal.
#pragma once

#include <stdint.h>

#include "wins/ux.h"
#include "wins/winsglob.h"

struct QueueHead {
    UxListEntry list;
    UxCriticalSection lock;
    UxEventObject *event;
};

#define QUE_NAME_REQUEST 0   // worker threads
#define QUE_PULL 1           // pull replicator
#define QUE_PUSH 2           // push replicator
#define QUE_CHALLENGE_HIGH 3 // challenge requests of kind 4, drained first
#define QUE_CHALLENGE_LOW 4  // challenge requests of kind 1
#define QUE_CHALLENGE_RSP 5  // challenge responses
#define QUE_TIMER 6          // timer requests
#define QUE_COUNT 8

extern QueueHead QueueTable[QUE_COUNT];

// Initialises a head: lock, empty list, automatic-reset event (raises as MscCreateEvent does).
void QueInitHead(QueueHead *head);

// Link last (first) and signal; head null means the table entry. 0, or 0xE0000001 when the
// event could not be signalled (the element stays linked).
uint32_t QueInsert(void *element, int queue, QueueHead *head);
uint32_t QueInsertFirst(void *element, int queue, QueueHead *head);
// 0 with the first element unlinked, or 1 and null for an empty queue.
uint32_t QueRemove(int queue, void **element);
// A zeroed element from the heap (raises on exhaustion).
void *QueAlloc(UxHeap heap, size_t size, void **element);
void QueFree(UxHeap heap, void *element);

// ---- Name requests (queue 0) --------------------------------------------------------------------

struct QueNameRequest {
    UxListEntry link;
    uint32_t spare;
    DialogueHandle origin;
    void *message;
    uint32_t length;
};

// The heap name-request elements come from (made by start-up; 0 until then uses the process
// allocator all the same).
extern UxHeap QueNameRequestHeap;

uint32_t QuePutNameRequest(const DialogueHandle *origin, void *message, uint32_t length);
// QueRemove's result; on success the fields are copied out and the element freed, on an empty
// queue the message is null.
uint32_t QueGetNameRequest(DialogueHandle *origin, void **message, uint32_t *length);

// ---- Challenges (queues 3, 4, 5) ----------------------------------------------------------------

#define QUE_CHALLENGE_NAME_RECORD 816
#define QUE_CHALLENGE_MAX_ADDRESSES 25
#define QUE_CHALLENGE_DRAIN_MAX 500

// One member of an address list: 20 bytes.
struct QueMemberAddress {
    uint8_t bytes[20];
};
struct QueAddressList {
    uint32_t count;
    QueMemberAddress members[QUE_CHALLENGE_MAX_ADDRESSES];
};
static_assert(sizeof(QueAddressList) == 504);

// What the caller's name record gives besides its 816 bytes: the byte copied from it and the
// three words of the record it points to (null: none).
struct QueChallengeSource {
    const uint8_t *name_record; // QUE_CHALLENGE_NAME_RECORD bytes
    uint8_t record_byte;
    const uint32_t *linked_words; // 3 words or null
};

struct QueChallengeRequest {
    UxListEntry link;
    uint32_t queue;
    DialogueHandle origin;
    uint32_t words[3];
    uint8_t name_record[QUE_CHALLENGE_NAME_RECORD];
    QueAddressList addresses;
    uint8_t record_byte;
    uint32_t linked_words[3];
    uint32_t extra[3];
    uint32_t command;
    uint32_t kind; // 1 or 4
    uint32_t spare;
    uint32_t address_count2;
    uint32_t address_count3;
};

// A challenge response element has the size of a request.
struct QueChallengeResponse {
    UxListEntry link;
    uint32_t spare;
    DialogueHandle origin;
    void *message;
    uint32_t length;
};

extern UxHeap QueChallengeHeap;

// Kind 1 goes to queue 4, kind 4 to queue 3.
uint32_t QuePutChallenge(uint32_t command, uint32_t kind, const DialogueHandle *origin,
                         const uint32_t words[3], const QueChallengeSource *record,
                         const QueAddressList *addresses, const uint32_t *extra);
// Fills array with up to 500 elements, queue 3 before 4, and a null after the last (callers
// give 501 slots): 0, or 1 when both queues were empty.
uint32_t QueDrainChallenges(void **array, uint32_t *count);
// Queued on 5 while responses are expected; otherwise the message is released and 0 returned.
uint32_t QuePutChallengeResponse(const DialogueHandle *origin, void *message, uint32_t length);
uint32_t QueGetChallengeResponse(void **element);
void QueExpectResponses(void);
void QueStopResponses(void);
// The responses-expected flag, under queue 5's lock.
extern int QueResponsesExpected;
