// Task queues: first-in, first-out queues of value pairs with a counting semaphore that makes a
// reader wait while its queue is empty. Nodes come from one free list and are never freed.
#include "tasks/queue.h"

#include <stdint.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "tasks/task.h"

namespace {

constexpr int kNodeBlock = 10;

QueueNode *FreeNodes;

// Refills by blocks of ten, so it can fail only when the free list is empty and the allocation
// fails too. The list is last in, first out: a fresh block is handed out from block[9] down to
// block[0].
QueueNode *take_node() {
    if (!FreeNodes) {
        auto *block = static_cast<QueueNode *>(lmcalloc(kNodeBlock, sizeof(QueueNode)));
        if (!block)
            return nullptr;
        for (int i = 0; i < kNodeBlock; i++) {
            block[i].next = FreeNodes;
            FreeNodes = &block[i];
        }
    }
    QueueNode *n = FreeNodes;
    FreeNodes = n->next;
    n->next = nullptr;
    return n;
}

void give_node(QueueNode *n) {
    n->value1 = n->value2 = 0;
    n->next = FreeNodes;
    FreeNodes = n;
}

} // namespace

extern "C" {

TaskQueue *queue_alloc(const char *name) {
    auto *q = static_cast<TaskQueue *>(lmcalloc(1, sizeof(TaskQueue)));
    if (!q)
        return nullptr;
    // The semaphore keeps the caller's pointer, unlike the queue's own copy below, so name must
    // outlive the queue.
    q->sem = task_sem_new(name, 0);
    if (!q->sem) {
        lmfree(q);
        return nullptr;
    }
    if (name) {
        q->name = lmstrdup(name);
        if (!q->name) {
            lmfree(q->sem);
            lmfree(q);
            return nullptr;
        }
    } else {
        q->name = "NoName";
    }
    return q;
}

int queue_put(void *queue, intptr_t value1, intptr_t value2) {
    auto *q = static_cast<TaskQueue *>(queue);
    QueueNode *n = take_node();
    if (!n)
        return 0;
    n->value1 = value1;
    n->value2 = value2;
    // head alone tells whether the queue is empty; queue_get leaves tail stale when it takes the
    // last pair.
    if (q->head)
        q->tail->next = n;
    else
        q->head = n;
    q->tail = n;
    task_sem_V(q->sem);
    return 1;
}

int queue_get(TaskQueue *queue, intptr_t *value1, intptr_t *value2) {
    for (;;) {
        task_sem_P(queue->sem);
        if (queue->head)
            break;
        // Flushed away, or the wait was ended by task_signal: put the count right and wait again.
        OZK_TRACE("queue_get(%s): empty!\n", queue->name);
        // Example: a put wakes the only reader (count -1 to 0), then a flush drops the pair (count
        // -1) before the reader runs. No waiter is linked now, so count goes back to 0 and the
        // next task_sem_P waits at -1.
        int waiting = 0;
        for (Task *t = queue->sem->waiters; t; t = t->semlink)
            waiting++;
        if (task_sem_val(queue->sem) != -waiting)
            task_sem_set(queue->sem, -waiting);
    }
    QueueNode *n = queue->head;
    queue->head = n->next;
    if (value1)
        *value1 = n->value1;
    if (value2)
        *value2 = n->value2;
    give_node(n);
    return 1;
}

void queue_flush(TaskQueue *queue, intptr_t key) {
    bool found = false;
    for (QueueNode *n = queue->head; n && !found; n = n->next)
        found = n->value1 == key;
    if (!found)
        return;
    QueueNode *n = queue->head;
    // Kept pairs are put back in their old order. With value1 of 1, 2, 1 and key 1, count runs 3,
    // 2, 1, 2, 1.
    queue->head = queue->tail = nullptr;
    while (n) {
        QueueNode *next = n->next;
        intptr_t v1 = n->value1;
        intptr_t v2 = n->value2;
        task_sem_set(queue->sem, task_sem_val(queue->sem) - 1);
        // Freed before queue_put, which then takes this same node and needs no allocation; hence
        // next, v1 and v2 are read first.
        give_node(n);
        if (v1 != key)
            queue_put(queue, v1, v2);
        n = next;
    }
}

} // extern "C"
