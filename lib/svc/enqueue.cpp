// Circular doubly linked queues.
#include "svc/queue.h"

#include "core/debug.h"

// Links and unlinks elements of circular queues in constant time, relying on a self-linked head so
// that neither end needs a special case.
extern "C" void enqueue(void *hp, void *ep) {
    auto *h = static_cast<QueueElem *>(hp);
    auto *e = static_cast<QueueElem *>(ep);
    if (!h || !e)
        return;
    if (!h->forw) {
        OZK_TRACE("hp->forw == NULL\n");
        return;
    }
    e->forw = h->forw;
    e->back = h;
    h->forw->back = e;
    h->forw = e;
}

extern "C" void *dequeue(void *ep) {
    auto *e = static_cast<QueueElem *>(ep);
    if (!e)
        return nullptr;
    if (e->forw && e->back) {
        e->back->forw = e->forw;
        e->forw->back = e->back;
    }
    // Self-links make a repeated dequeue touch only this element.
    e->forw = e;
    e->back = e;
    return e;
}
