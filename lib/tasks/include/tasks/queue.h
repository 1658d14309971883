// Task queues of libspindle: named first-in, first-out queues of value pairs; a reader waits in
// queue_get while its queue is empty. queue_put has the type of an fpoll handler, so a
// descriptor registered with it queues (descriptor, returned events) when it is ready.
#pragma once

#include <stdint.h>

#include "tasks/task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QueueNode QueueNode;
struct QueueNode {
    QueueNode *next;
    intptr_t value1;
    intptr_t value2;
};

typedef struct TaskQueue {
    TaskSem *sem; // count = pairs queued minus tasks waiting in queue_get
    QueueNode *head;
    QueueNode *tail;
    const char *name; // own copy, or "NoName"
} TaskQueue;

TaskQueue *queue_alloc(const char *name);
// queue is a TaskQueue. 0 when no node could be had (the pair is dropped), else 1.
int queue_put(void *queue, intptr_t value1, intptr_t value2);
int queue_get(TaskQueue *queue, intptr_t *value1, intptr_t *value2);
void queue_flush(TaskQueue *queue, intptr_t key);

// Fault injection for the RPC run time: 1 on exactly the call whose number is the decimal value
// of RPC_FAULT_TARGET (read once per process), else 0.
int rpc__fault_target(void);
unsigned rpc__fault_counter(void);
void rpc__debug_uuid(void);

#ifdef __cplusplus
}
#endif
