// Circular doubly linked queues: every element begins with a forward and a back link; a head is
// an element whose links point to itself while the queue is empty.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QueueElem {
    struct QueueElem *forw;
    struct QueueElem *back;
} QueueElem;

// Inserts ep right after hp (a head or an element). An hp whose forward link is null was never
// made a head: a trace line and nothing changes.
void enqueue(void *hp, void *ep);
// Unlinks ep and leaves it pointing to itself; returns ep.
void *dequeue(void *ep);

#ifdef __cplusplus
}
#endif
