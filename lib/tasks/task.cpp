// Cooperative tasks: task records on one ring, a stack mapping per task, the switch and the choice
// of the next task, pause/enable, yield, group signals, counting semaphores, child processes with
// their reaping, and the status bytes of a registered Procstat record.
#include "tasks/task.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "spindle_priv.h"
#include "svr5/signal.h"
#include "tasks/fpoll.h"

// g++ says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TASK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TASK_UNDER_ASAN 1
#endif
#endif

#if TASK_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define TASK_FIBER_ANNOTATE 1
#endif

extern "C" {
void taskctx_switch(void **save_sp, void *new_sp);
void taskctx_start(void);
}

namespace {

#if TASK_FIBER_ANNOTATE
// The sanitizer's shadow bookkeeping and fake frames need more room than a plain build.
constexpr size_t kMinStack = 1024 * 1024;
#else
constexpr size_t kMinStack = 256 * 1024;
#endif
constexpr int kDefaultStack = 20000;
constexpr int kMinIniStack = 12000;
constexpr int kPidBlock = 10;
constexpr int kPidFree = -2;
constexpr int kPolljabSeconds = 15;
constexpr size_t kAltStack = 64 * 1024;

struct PidEntry {
    int32_t pid;
    void (*reap)(void *);
    void *arg;
    int *status;
};

struct PidBlock {
    PidEntry entries[kPidBlock];
    PidBlock *next;
};

Task Tasks;   // ring head
Task ZeroRec; // the scheduler task's record
int StackSize;
int SetStackSize;
int HighToLow = 1;
int Initialized;
int create_is_set;
int new_is_set;
unsigned char *LPS;
size_t PageSize;

PidBlock *PidList;
PidBlock *CurPidList;
int PidCnt;
int MaxPids;
int ForkProcCount; // changed by the SIGCHLD handler, which runs only inside the loop's wait
int JabActive;
int ReapAll; // task_reap_children: SIGCHLD stays open in the loop's wait while the table is empty

struct sigaction OldSegv;
Task *SwitchFrom;

void require_create() {
    if (!create_is_set)
        SPINDLE_FATAL("Task.create has not been called.\n");
}

void require_sem() {
    if (!new_is_set)
        SPINDLE_FATAL("Task.sem.new has not been called.\n");
}

Task *running() {
    return CurTask ? CurTask : TaskZero;
}

unsigned char *slot_of(int taskno) {
    if (!LPS || taskno < 0 || taskno >= TASK_LPS_NSLOTS)
        return nullptr;
    return LPS + TASK_LPS_SLOTS + TASK_LPS_SLOTSIZE * taskno;
}

void slot_state(const Task *t, int high) {
    unsigned char *slot = slot_of(t->taskno);
    if (slot)
        slot[TASK_LPS_STATE] = (unsigned char)((slot[TASK_LPS_STATE] & 0x0F) | high);
}

void apply_cells(const Task *t) {
    if (t->cell1)
        *t->cell1 = t->value1;
    if (t->cell2)
        *t->cell2 = t->value2;
}

void switch_in(const Task *t) {
    apply_cells(t);
    task_taskno = t->taskno;
    slot_state(t, TASK_SLOT_RUNNING);
}

void switch_out(const Task *t) {
    if (t->cell1)
        *t->cell1 = 0;
    if (t->cell2)
        *t->cell2 = 0;
}

// First task in the given state walking from start to the end of the ring, then from the
// beginning up to start.
Task *find_state(Task *start, int state) {
    for (Task *t = start; t != &Tasks; t = t->next)
        if (t->state == state)
            return t;
    for (Task *t = Tasks.next; t != start; t = t->next)
        if (t->state == state)
            return t;
    return nullptr;
}

Task *choose_next(Task *cur) {
    Task *start = cur == TaskZero ? Tasks.next : cur->next;
    Task *t = find_state(start, TASK_RUNNABLE);
    if (!t && task_yielded) {
        t = find_state(start, TASK_RELEASED);
        if (t) {
            t->state = TASK_RUNNABLE;
            task_yielded--;
        }
    }
    return t ? t : TaskZero;
}

#if TASK_FIBER_ANNOTATE
void fiber_arrived(void *fake_stack) {
    const void *lo = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &lo, &size);
    // The scheduler task runs on the thread's own stack, whose bounds only the sanitizer knows.
    if (SwitchFrom == TaskZero && TaskZero->context.stack_size == 0) {
        TaskZero->context.stack_lo = lo;
        TaskZero->context.stack_size = size;
    }
}
#endif

// Leaves from for to. A finished task leaves for good: nothing of its frames is kept.
void switch_to(Task *from, Task *to, bool for_good) {
    SwitchFrom = from;
#if TASK_FIBER_ANNOTATE
    __sanitizer_start_switch_fiber(for_good ? nullptr : &from->context.fake_stack,
                                   to->context.stack_lo, to->context.stack_size);
#endif
    void *discard;
    taskctx_switch(for_good ? &discard : &from->context.sp, to->context.sp);
#if TASK_FIBER_ANNOTATE
    fiber_arrived(from->context.fake_stack);
#endif
}

[[noreturn]] void task_birth(Task *t) {
#if TASK_FIBER_ANNOTATE
    fiber_arrived(nullptr);
#endif
    switch_in(t);
    try {
        t->entry();
    } catch (...) {
        SPINDLE_FATAL("\tTask 0x%lx (%s): exception escaped the task\n", (unsigned long)t,
                      t->name ? t->name : "");
    }
    t->state = TASK_FINISHED;
    slot_state(t, TASK_SLOT_FINISHED);
    switch_out(t);
    Task *next = choose_next(t);
    CurTask = next;
    switch_to(t, next, true);
    SPINDLE_FATAL("\tTask 0x%lx exited.\n", (unsigned long)t);
}

// Writes a line on stderr from the guard-page handler without the stdio lock.
void guard_line(const Task *t) {
    char line[200];
    int n = snprintf(line, sizeof line, "\tTask %s (0x%lx) overran its stack\n",
                     t->name ? t->name : "(unnamed)", (unsigned long)t);
    if (n > 0) {
        ssize_t w = write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
        (void)w;
    }
}

// SIGSEGV on the alternate stack: a fault inside a task's guard page is a stack overrun; name
// the task and die of the signal. Any other fault goes to the action that was there before.
void guard_handler(int sig, siginfo_t *si, void *) {
    const char *addr = static_cast<const char *>(si->si_addr);
    for (Task *t = Tasks.next; t && t != &Tasks; t = t->next) {
        const char *lo = static_cast<const char *>(t->region_end);
        if (lo && addr >= lo && addr < lo + PageSize) {
            guard_line(t);
            OZK_TRACE_TRY("\tTask %s (0x%lx) overran its stack\n", t->name ? t->name : "(unnamed)",
                          (unsigned long)t);
            signal(SIGSEGV, SIG_DFL);
            return; // the faulting access repeats and kills the process
        }
    }
    sigaction(SIGSEGV, &OldSegv, nullptr);
    if (si->si_code <= 0)
        raise(sig);
}

void install_guard_handler() {
    stack_t cur;
    if (sigaltstack(nullptr, &cur) == 0 &&
        ((cur.ss_flags & SS_DISABLE) || cur.ss_size < kAltStack)) {
        void *mem =
            mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem != MAP_FAILED) {
            stack_t ss = {};
            ss.ss_sp = mem;
            ss.ss_size = kAltStack;
            if (sigaltstack(&ss, nullptr) != 0)
                munmap(mem, kAltStack);
        }
    }
    struct sigaction sa = {};
    sa.sa_sigaction = guard_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &OldSegv);
}

PidBlock *new_pid_block() {
    auto *b = static_cast<PidBlock *>(lmcalloc(1, sizeof(PidBlock)));
    if (!b)
        return nullptr;
    for (PidEntry &e : b->entries)
        e.pid = kPidFree;
    return b;
}

void task_init() {
    Initialized = 1;
    Tasks.next = Tasks.prev = &Tasks;
    StackSize = SetStackSize ? SetStackSize : Ini_int_value(INI_STACKSIZE);
    if (StackSize <= 0)
        StackSize = kDefaultStack;
    else if (StackSize < kMinIniStack)
        StackSize = kMinIniStack;
    HighToLow = 1;
    long page = sysconf(_SC_PAGESIZE);
    PageSize = page > 0 ? (size_t)page : 4096;
    TaskZero->state = TASK_FINISHED;
    PidList = CurPidList = new_pid_block();
    if (!PidList)
        SPINDLE_FATAL("\tout of space for PidList\n");
    MaxPids = kPidBlock;
    install_guard_handler();
}

// The first context of a task on its stack: the first switch into the task enters
// taskctx_start, which calls task_birth.
void lay_birth_frame(Task *t) {
    // Frame popped by taskctx_switch: control words, r15 r14 r13 r12 rbx rbp, return address.
    uintptr_t top = (uintptr_t)t->region_start & ~(uintptr_t)15;
    auto *frame = reinterpret_cast<uint64_t *>(top - 16 - 72);
    memset(frame, 0, 72 + 16);
    uint32_t mxcsr = 0x1F80;
    uint16_t fcw = 0x037F;
    memcpy(reinterpret_cast<char *>(frame) + 8, &mxcsr, sizeof mxcsr);
    memcpy(reinterpret_cast<char *>(frame) + 12, &fcw, sizeof fcw);
    frame[4] = (uint64_t)(uintptr_t)&task_birth; // r13
    frame[5] = (uint64_t)(uintptr_t)t;           // r12
    frame[8] = (uint64_t)(uintptr_t)&taskctx_start;
    t->context.sp = frame;
}

// A stack mapping with a PROT_NONE guard page at its low end, and the task's first context on it.
bool make_stack(Task *t) {
    size_t want = (size_t)StackSize > kMinStack ? (size_t)StackSize : kMinStack;
    size_t size = (want + PageSize - 1) / PageSize * PageSize;
    size_t total = size + PageSize;
    void *base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return false;
    if (mprotect(base, PageSize, PROT_NONE) != 0) {
        munmap(base, total);
        return false;
    }
    char *lo = static_cast<char *>(base);
    t->region_end = lo;
    t->region_start = lo + total;
    t->context.stack_lo = lo + PageSize;
    t->context.stack_size = size;
    lay_birth_frame(t);
    return true;
}

// A finished task's record and stack, cleared for a new task and moved to the end of the ring;
// null when no task has finished. A server that keeps spawning tasks thus holds only as many
// records and stacks as it ever had tasks alive at once.
Task *reuse_finished() {
    for (Task *t = Tasks.next; t != &Tasks; t = t->next) {
        // The running task may be on its way out (finished, not yet switched away).
        if (t->state != TASK_FINISHED || t == CurTask)
            continue;
#if TASK_FIBER_ANNOTATE
        // The frames the task ended in never returned: their shadow still marks red zones.
        ASAN_UNPOISON_MEMORY_REGION(t->context.stack_lo, t->context.stack_size);
#endif
        Task keep = *t;
        memset(t, 0, sizeof *t);
        t->region_end = keep.region_end;
        t->region_start = keep.region_start;
        t->context.stack_lo = keep.context.stack_lo;
        t->context.stack_size = keep.context.stack_size;
        t->next = keep.next;
        t->prev = keep.prev;
        t->state = TASK_FINISHED;
        task_dequeue(t);
        task_enqueue(Tasks.prev, t);
        lay_birth_frame(t);
        return t;
    }
    return nullptr;
}

Task *make_task() {
    if (Task *t = reuse_finished())
        return t;
    auto *t = static_cast<Task *>(lmcalloc(1, sizeof(Task)));
    if (!t)
        return nullptr;
    t->state = TASK_FINISHED;
    if (!make_stack(t)) {
        lmfree(t);
        return nullptr;
    }
    task_enqueue(Tasks.prev, t);
    return t;
}

PidEntry *free_pid_entry() {
    PidBlock *last = nullptr;
    if (PidCnt < MaxPids) {
        for (PidBlock *b = PidList; b; b = b->next)
            for (PidEntry &e : b->entries)
                if (e.pid == kPidFree)
                    return &e;
    }
    for (PidBlock *b = PidList; b; b = b->next)
        last = b;
    PidBlock *b = new_pid_block();
    if (!b)
        return nullptr;
    last->next = b;
    CurPidList = b;
    MaxPids += kPidBlock;
    return &b->entries[0];
}

PidEntry *find_pid(pid_t pid) {
    for (PidBlock *b = PidList; b; b = b->next)
        for (PidEntry &e : b->entries)
            if (e.pid == pid)
                return &e;
    return nullptr;
}

void release_pid(PidEntry *e) {
    e->pid = kPidFree;
    e->reap = nullptr;
    e->arg = nullptr;
    e->status = nullptr;
    PidCnt--;
    if (ForkProcCount > 0)
        ForkProcCount--;
}

// Reaps every exited child. Children of the table get their status stored and their callback
// called; others are reaped and ignored. Runs in the SIGCHLD handler (only inside the loop's
// wait) and from the polljab callout (SIGCHLD held).
void reap_children() {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        PidEntry *e = find_pid(pid);
        if (!e)
            continue;
        if (e->status)
            *e->status = status;
        void (*reap)(void *) = e->reap;
        void *arg = e->arg;
        release_pid(e);
        if (reap)
            reap(arg);
    }
    if (ForkProcCount <= 0 && !ReapAll)
        fpoll_disable_sigcld();
}

void catchchild(int) {
    int saved = errno;
    task_caughtchild = 1;
    reap_children();
    errno = saved;
}

void polljab(void *arg) {
    OZK_TRACE("task_forkproc: polljab is waiting for child to exit\n");
    reap_children();
    if (ForkProcCount > 0)
        callout_add(polljab, arg, (int)(intptr_t)arg, 0);
    else
        JabActive = 0;
}

struct SystemWait {
    Task *task;
    int done;
};

void system_reaped(void *arg) {
    auto *w = static_cast<SystemWait *>(arg);
    w->done = 1;
    task_enable(w->task);
}

[[noreturn]] void system_child(const char *cmd, void (*setup)(int, int), int a1, int a2) {
    close_range(0, ~0U, 0);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, &dfl, nullptr); // SIGKILL, SIGSTOP and glibc's own two refuse; no matter
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup) {
        setup(a1, a2);
    } else {
        open("/dev/null", O_RDONLY);
        open("/dev/null", O_WRONLY);
        open("/dev/null", O_WRONLY);
    }
    execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
    _exit(127);
}

// Link words of any ring record (next at word 0, prev at word 1), whatever its type.
void *ring_link(void *rec, int which) {
    void *v;
    memcpy(&v, static_cast<char *>(rec) + which * sizeof(void *), sizeof v);
    return v;
}

void set_ring_link(void *rec, int which, void *v) {
    memcpy(static_cast<char *>(rec) + which * sizeof(void *), &v, sizeof v);
}

void print_hook(FILE *f) {
    const Task *t = CurTask;
    if (!t)
        return;
    if (t->name)
        fprintf(f, "%s: ", t->name);
    else
        fprintf(f, "task0x%lx: ", (unsigned long)t);
}

} // namespace

extern "C" {

Task *TaskZero = &ZeroRec;
Task *CurTask;
int task_taskno;
int task_count;
int task_yielded;
volatile int task_caughtchild;

Task *task_create(void (*entry)(void), int *cell, int value, char main_flag) {
    if (!Initialized)
        task_init();
    Task *t;
    if (main_flag) {
        if (create_is_set)
            return TaskZero;
        create_is_set = 1;
        t = TaskZero;
    } else {
        t = make_task();
        if (!t)
            return nullptr;
    }
    t->state = TASK_RUNNABLE;
    t->gid = -1;
    t->name = nullptr;
    t->wakeval = 0;
    t->entry = entry;
    t->semlink = nullptr;
    t->cell1 = cell;
    t->value1 = value;
    if (cell)
        *cell = 0;
    t->cell2 = nullptr;
    t->value2 = 0;
    t->sstruct = nullptr;
    t->taskno = task_count++;
    if (LPS) {
        slot_state(t, TASK_SLOT_READY);
        LPS[TASK_LPS_COUNTER] =
            (unsigned char)((LPS[TASK_LPS_COUNTER] & 1) | ((LPS[TASK_LPS_COUNTER] + 2) & 0xFE));
    }
    if (CurTask)
        apply_cells(CurTask);
    return t;
}

void task_start(void) {
    require_create();
    CurTask = TaskZero;
    switch_in(TaskZero);
    Debug_setprint(print_hook);
    task_swtch();
}

void task_swtch(void) {
    if (!create_is_set)
        return;
    Task *cur = running();
    CurTask = cur;
    switch_out(cur);
    Task *next = choose_next(cur);
    if (next != cur) {
        CurTask = next;
        switch_to(cur, next, false);
    }
    switch_in(cur);
}

int task_pause(void) {
    require_create();
    Task *t = running();
    t->wakeval = 0;
    t->state = TASK_PAUSED;
    slot_state(t, TASK_SLOT_PAUSED);
    task_swtch();
    return t->wakeval;
}

void task_enable(Task *task) {
    require_create();
    if (task && task->state == TASK_PAUSED) {
        task->state = TASK_RUNNABLE;
        slot_state(task, TASK_SLOT_READY);
    }
}

int task_yield(void) {
    require_create();
    Task *t = running();
    t->wakeval = 0;
    // The scheduler task is not on the ring: nothing would ever release it.
    if (t == TaskZero)
        return 0;
    t->state = TASK_YIELDED;
    task_yielded++;
    slot_state(t, TASK_SLOT_YIELDED);
    task_swtch();
    return t->wakeval;
}

void task_unyield(void) {
    require_create();
    for (Task *t = Tasks.next; t != &Tasks; t = t->next) {
        if (t->state == TASK_YIELDED) {
            t->state = TASK_RELEASED;
            slot_state(t, TASK_SLOT_READY);
        }
    }
}

void task_signal(int key, int value) {
    require_create();
    for (Task *t = Tasks.next; t != &Tasks; t = t->next) {
        // A finished task has no context left to resume.
        if (t->gid != key || t->state == TASK_FINISHED)
            continue;
        if ((t->state == TASK_YIELDED || t->state == TASK_RELEASED) && task_yielded)
            task_yielded--;
        t->state = TASK_RUNNABLE;
        t->wakeval = value;
        slot_state(t, TASK_SLOT_READY);
    }
}

int task_set_gid(int key) {
    require_create();
    running()->gid = key;
    return key;
}

const char *task_set_name(const char *name) {
    require_create();
    running()->name = name;
    return name;
}

const char *task_get_name(void) {
    require_create();
    return running()->name;
}

// Before task_start (and before any task_create) the caller is the main thread: TaskZero.
Task *task_get_taskid(void) {
    return running();
}

int task_set_stack_size(int bytes) {
    if (!Initialized)
        SetStackSize = bytes;
    return bytes;
}

int task_IsMultithreaded(void) {
    return 0;
}
void task_show(void) {}
void task_stackhist(void) {}
void task_sem_show(void) {}

TaskSem *task_sem_new(const char *name, int count) {
    auto *s = static_cast<TaskSem *>(lmcalloc(1, sizeof(TaskSem)));
    if (!s)
        return nullptr;
    s->name = name;
    s->count = count;
    new_is_set = 1;
    return s;
}

int task_sem_P(TaskSem *sem) {
    require_sem();
    if (--sem->count >= 0)
        return 0;
    Task *t = running();
    t->semlink = sem->waiters;
    sem->waiters = t;
    t->wakeval = 0;
    t->state = TASK_SEMWAIT;
    slot_state(t, TASK_SLOT_SEMWAIT);
    if (unsigned char *slot = slot_of(t->taskno)) {
        memset(slot, 0, 4);
        if (sem->name)
            for (int i = 0; i < 4 && sem->name[i]; i++)
                slot[i] = (unsigned char)sem->name[i];
    }
    task_swtch();
    if (t->wakeval) {
        sem->count++;
        for (Task **pp = &sem->waiters; *pp; pp = &(*pp)->semlink) {
            if (*pp == t) {
                *pp = t->semlink;
                break;
            }
        }
        t->semlink = nullptr;
    }
    return t->wakeval;
}

int task_sem_V(TaskSem *sem) {
    require_sem();
    sem->count++;
    if (Task *t = sem->waiters) {
        sem->waiters = t->semlink;
        t->semlink = nullptr;
        t->state = TASK_RUNNABLE;
        slot_state(t, TASK_SLOT_READY);
    }
    return 0;
}

int task_sem_val(TaskSem *sem) {
    require_sem();
    return sem->count;
}

int task_sem_set(TaskSem *sem, int count) {
    require_sem();
    sem->count = count;
    return count;
}

void *task_QuerySStructPtr(void) {
    return CurTask ? CurTask->sstruct : nullptr;
}

void task_SetSStructPtr(void *ptr) {
    if (CurTask)
        CurTask->sstruct = ptr;
}

void *task_QueryRpcM(void) {
    return CurTask ? CurTask->rpcm : nullptr;
}

void task_SetRpcM(void *ptr) {
    if (CurTask)
        CurTask->rpcm = ptr;
}

void task_SetLPS(void *record) {
    LPS = static_cast<unsigned char *>(record);
}

void *task_QueryLPSPtr(void) {
    return LPS;
}

unsigned char *task_QueryPerTaskPtr(Task *task) {
    return task ? slot_of(task->taskno) : nullptr;
}

unsigned char *task_QueryThisPerTaskPtr(void) {
    return slot_of(task_taskno);
}

int task_QueryTaskCount(void) {
    return task_count;
}

void task_slot_inpoll(int on) {
    if (unsigned char *slot = slot_of(task_taskno))
        slot[TASK_LPS_STATE] =
            (unsigned char)((slot[TASK_LPS_STATE] & 0xF0) | (on ? TASK_SLOT_INPOLL : 0));
}

void task_reap_children(void) {
    ReapAll = 1;
    svr5::sighold(SIGCHLD);
    struct sigaction sa = {};
    sa.sa_handler = catchchild;
    sa.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    fpoll_enable_sigcld();
}

pid_t task_forkproc(void (*reap)(void *), void *arg, int *status) {
    require_create();
    svr5::sighold(SIGCHLD);
    struct sigaction sa = {};
    sa.sa_handler = catchchild;
    sa.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    fpoll_enable_sigcld();

    PidEntry *e = free_pid_entry();
    if (!e)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        signal(SIGCHLD, SIG_DFL);
        svr5::sigrelse(SIGCHLD);
        ReapAll = 0;
        fpoll_disable_sigcld();
        return 0;
    }
    e->pid = pid;
    e->reap = reap;
    e->arg = arg;
    e->status = status;
    PidCnt++;
    ForkProcCount++;
    if (!JabActive) {
        if (callout_add(polljab, (void *)(intptr_t)kPolljabSeconds, kPolljabSeconds, 0))
            JabActive = 1;
    }
    return pid;
}

int task_system(const char *cmd, void (*setup)(int, int), int a1, int a2) {
    require_create();
    Task *self = running();
    SystemWait w = {self, 0};
    int status = 0;
    pid_t pid = task_forkproc(system_reaped, &w, &status);
    if (pid < 0)
        return -1;
    if (pid == 0)
        system_child(cmd, setup, a1, a2);
    if (self == TaskZero) {
        // The scheduler task cannot pause for the loop that would reap the child: wait here.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (PidEntry *e = find_pid(pid))
            release_pid(e);
        if (ForkProcCount <= 0 && !ReapAll)
            fpoll_disable_sigcld();
        return status;
    }
    while (!w.done)
        task_pause();
    return status;
}

void task_enqueue(void *member, void *element) {
    void *after = ring_link(member, 0);
    set_ring_link(element, 0, after);
    set_ring_link(element, 1, member);
    set_ring_link(after, 1, element);
    set_ring_link(member, 0, element);
}

void task_dequeue(void *element) {
    void *next = ring_link(element, 0);
    void *prev = ring_link(element, 1);
    set_ring_link(prev, 0, next);
    set_ring_link(next, 1, prev);
    set_ring_link(element, 0, element);
    set_ring_link(element, 1, element);
}

int task_test_pidcnt(void) {
    return PidCnt;
}
int task_test_forkcount(void) {
    return ForkProcCount;
}

} // extern "C"
