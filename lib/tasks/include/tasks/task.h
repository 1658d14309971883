// Cooperative tasks of libspindle: many light tasks inside one process and one thread, each on a
// stack of its own, switched only inside the calls that block or give up the processor. The
// program's main loop runs in the scheduler task (TaskZero), alternating fpoll_poll and
// task_swtch while fpoll_poll is positive.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Task states.
#define TASK_SEMWAIT 0
#define TASK_PAUSED 1
#define TASK_YIELDED 2
#define TASK_RUNNABLE 3
#define TASK_RELEASED 4
#define TASK_FINISHED 5

// High nibble of a status slot's state byte (slot + 6); the low nibble 1 means "in poll()".
#define TASK_SLOT_RUNNING 0x00
#define TASK_SLOT_SEMWAIT 0x10
#define TASK_SLOT_PAUSED 0x20
#define TASK_SLOT_YIELDED 0x30
#define TASK_SLOT_READY 0x40
#define TASK_SLOT_FINISHED 0x50
#define TASK_SLOT_INPOLL 0x01

// Status area of a registered Procstat record: the task counter byte, the first slot, the slot
// size, the number of slots and the state byte's place in a slot.
#define TASK_LPS_COUNTER 8
#define TASK_LPS_SLOTS 12
#define TASK_LPS_SLOTSIZE 8
#define TASK_LPS_NSLOTS 55
#define TASK_LPS_STATE 6
#define TASK_LPS_SIZE 452

// Saved switch context: the stack position the switch left the task at, and the bounds of the
// stack it runs on.
typedef struct TaskContext {
    void *sp;
    void *fake_stack; // sanitizer bookkeeping of the task's fake frames
    const void *stack_lo;
    uint64_t stack_size;
} TaskContext;

typedef struct Task Task;
struct Task {
    Task *next; // ring of all tasks
    Task *prev;
    Task *semlink;  // next waiter on the same TaskSem
    int32_t caller; // the programs' own word; the library never touches it
    int32_t reserved[9];
    TaskContext context;
    int32_t gid;      // group key task_signal matches; -1 none
    int32_t wakeval;  // 0 after task_enable / task_sem_V, the task_signal value otherwise
    const char *name; // not copied
    int *cell1;       // switch-in cells: value stored on switch-in, 0 on switch-out
    int value1;
    int *cell2;
    int value2;
    void *region_end; // bounds of the task's stack mapping (lowest address, guard page included)
    void *region_start;
    void (*entry)(void);
    uint8_t state;
    int32_t taskno; // order of creation; selects the status slot
    void *sstruct;  // session-structure pointer of the programs
    void *rpcm;     // RPC run-time context
};

typedef struct TaskSem {
    Task *waiters;    // newest waiter first, linked through semlink
    const char *name; // not copied; may be null
    int32_t count;    // when negative, minus the number of waiters
} TaskSem;

// The scheduler task, the running task (null until task_start) and the library counters.
extern Task *TaskZero;
extern Task *CurTask;
extern int task_taskno;
extern int task_count;
extern int task_yielded;
extern volatile int task_caughtchild;

// A new task takes the record and stack of a finished one when there is one.
Task *task_create(void (*entry)(void), int *cell, int value, char main_flag);
void task_start(void);
void task_swtch(void);
int task_pause(void);
void task_enable(Task *task);
int task_yield(void);
void task_unyield(void);
void task_signal(int key, int value);
int task_set_gid(int key);
const char *task_set_name(const char *name);
const char *task_get_name(void);
// The running task; TaskZero before task_start (also before any task_create).
Task *task_get_taskid(void);
int task_set_stack_size(int bytes);
int task_IsMultithreaded(void);
void task_show(void);
void task_stackhist(void);
void task_sem_show(void);

TaskSem *task_sem_new(const char *name, int count);
int task_sem_P(TaskSem *sem);
int task_sem_V(TaskSem *sem);
int task_sem_val(TaskSem *sem);
int task_sem_set(TaskSem *sem, int count);

void *task_QuerySStructPtr(void);
void task_SetSStructPtr(void *ptr);
void *task_QueryRpcM(void);
void task_SetRpcM(void *ptr);
void task_SetLPS(void *record);
void *task_QueryLPSPtr(void);
unsigned char *task_QueryPerTaskPtr(Task *task);
unsigned char *task_QueryThisPerTaskPtr(void);
int task_QueryTaskCount(void);

// Child processes. The reap callback runs with its argument once the child has been reaped, after
// its wait status was stored into the status cell.
pid_t task_forkproc(void (*reap)(void *), void *arg, int *status);
// From now on every ended child is reaped in the loop's wait (waitpid(-1, WNOHANG)), also those
// not forked by task_forkproc, whose status is dropped.
void task_reap_children(void);
int task_system(const char *cmd, void (*setup)(int, int), int a1, int a2);

// Ring primitives for any record whose first two words are next and prev links.
void task_enqueue(void *member, void *element);
void task_dequeue(void *element);

#ifdef __cplusplus
}
#endif
