// Run-time core: one-time initialisation, exception frames, message buffers, the poll primitive
// of cooperative tasks and the adapter over the operating system.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/ini.h"
#include "rpcpriv.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

extern "C" {
int __rpc_is_initialized;
}

namespace rpc {

namespace {

TimeFn TimeHook;
ReleaseFn ReleaseHook;

// Frames of code without an RpcTaskContext: per thread, each frame naming its task.
thread_local RpcExceptionFrame *SharedStack;

// The running task; null outside the task system (task_get_taskid would end the process there).
Task *current_task() {
    return CurTask;
}

RpcTaskContext *task_context() {
    return current_task() ? static_cast<RpcTaskContext *>(task_QueryRpcM()) : nullptr;
}

RpcExceptionFrame **current_stack() {
    RpcTaskContext *ctx = task_context();
    return ctx ? &ctx->exception_top : &SharedStack;
}

// The running task's newest frame on the current stack and the link that points at it.
RpcExceptionFrame **newest_link(RpcExceptionFrame **stack) {
    void *me = current_task();
    for (RpcExceptionFrame **p = stack; *p; p = &(*p)->next)
        if ((*p)->owner == me)
            return p;
    return nullptr;
}

RpcExceptionFrame *take_newest() {
    RpcExceptionFrame **p = newest_link(current_stack());
    if (!p)
        return nullptr;
    RpcExceptionFrame *f = *p;
    *p = f->next;
    f->next = nullptr;
    f->stack = nullptr;
    return f;
}

constexpr uint32_t round4(uint32_t n) {
    return (n + 3u) & ~3u;
}

void put_trailer(RpcMsgBuffer *b, uint32_t value) {
    memcpy(rpc__msg_area(b) + b->capacity, &value, sizeof value);
}

void release(RpcMsgBuffer *b) {
    b->guard = RPC_MSG_FREED;
    put_trailer(b, RPC_MSG_FREED);
    if (ReleaseHook)
        ReleaseHook(b);
    else
        lmfree(b);
}

// RpcPoll's state while the task waits.
struct PollWait {
    Task *task;
    Callout *callout;
    bool fired;
};

int poll_ready(void *arg1, intptr_t arg2, intptr_t events) {
    auto *entry = static_cast<struct pollfd *>(arg1);
    entry->revents = (short)events;
    task_enable(reinterpret_cast<Task *>(arg2));
    return 0;
}

void poll_timeout(void *arg) {
    auto *w = static_cast<PollWait *>(arg);
    w->fired = true;
    w->callout = nullptr;
    task_enable(w->task);
}

// How RpcPoll reached a descriptor: a registration of its own, or a temporary route of one
// that its owner had registered already (its handler is restored afterwards).
enum : unsigned char { NONE, ADDED, PUSHED };

void unregister(const struct pollfd *entries, const unsigned char *how, unsigned upto) {
    for (unsigned i = 0; i < upto; i++) {
        if (how[i] == ADDED)
            fpoll_delete(entries[i].fd);
        else if (how[i] == PUSHED)
            fpoll_pop(entries[i].fd);
    }
}

} // namespace

void list_init(RpcList *head) {
    head->next = head->prev = head;
}

void list_append(RpcList *head, void *member) {
    auto *m = static_cast<RpcList *>(member);
    auto *last = static_cast<RpcList *>(head->prev);
    m->next = head;
    m->prev = last;
    last->next = m;
    head->prev = m;
}

void list_remove(void *member) {
    auto *m = static_cast<RpcList *>(member);
    if (!m->next)
        return;
    static_cast<RpcList *>(m->prev)->next = m->next;
    static_cast<RpcList *>(m->next)->prev = m->prev;
    m->next = m->prev = nullptr;
}

bool list_empty(const RpcList *head) {
    return head->next == head || head->next == nullptr;
}

char *strdup_or_null(const char *text) {
    return text ? lmstrdup(text) : nullptr;
}

void set_time_hook(TimeFn fn) {
    TimeHook = fn;
}

void set_msg_release_hook(ReleaseFn fn) {
    ReleaseHook = fn;
}

} // namespace rpc

using namespace rpc;

extern "C" {

void rpc__initialize_runtime(void) {
    if (__rpc_is_initialized)
        return;
    __rpc_is_initialized = 1;
    SetServerLocale();
    struct timeval tv {};
    rpc__os_get_time(&tv);
    rpc__random_srand((unsigned)rpc__os_getpid() ^ (unsigned)tv.tv_sec);
    rpc_g_clock_sequence = (uint16_t)(rpc__random_rand() & 0x3FFF);
}

void *midl_allocate(size_t size) {
    void *p = lmcalloc(1, size ? size : 1);
    if (!p)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    return p;
}

unsigned char *rpc__msg_area(RpcMsgBuffer *buffer) {
    static_assert(sizeof(RpcMsgBuffer) % 8 == 0, "the data area follows the header 8-aligned");
    return reinterpret_cast<unsigned char *>(buffer) + sizeof(RpcMsgBuffer);
}

RpcMsgBuffer *rpc__msg_alloc(uint32_t length) {
    if (length > 0xFFFFFFFFu - 64)
        return nullptr;
    uint32_t capacity = round4(length);
    // Header, data area and the trailing guard, with slack for the guard's alignment.
    auto *b = static_cast<RpcMsgBuffer *>(lmmalloc(sizeof(RpcMsgBuffer) + capacity + 8));
    if (!b)
        return nullptr;
    b->next = b->prev = nullptr;
    b->guard = RPC_MSG_LIVE;
    b->capacity = capacity;
    b->data = rpc__msg_area(b);
    b->length = 0;
    put_trailer(b, RPC_MSG_LIVE);
    return b;
}

RpcMsgBuffer *rpc__msg_realloc(RpcMsgBuffer *buffer, uint32_t length) {
    if (length > 0xFFFFFFFFu - 64)
        return nullptr;
    uint32_t want = round4(length);
    unsigned char *area = rpc__msg_area(buffer);
    size_t room = buffer->capacity - (size_t)(buffer->data - area);
    if (room >= want)
        return buffer;
    if (buffer->capacity < want) {
        RpcMsgBuffer *n = rpc__msg_alloc(want);
        if (!n)
            return nullptr;
        memcpy(n->data, buffer->data, buffer->length);
        n->length = buffer->length;
        release(buffer);
        return n;
    }
    memmove(area, buffer->data, buffer->length);
    buffer->data = area;
    return buffer;
}

void rpc__msg_free(RpcMsgBuffer *buffer) {
    if (buffer)
        release(buffer);
}

RpcExceptionFrame *rpc__exception_set(RpcExceptionFrame *frame) {
    RpcExceptionFrame **stack = current_stack();
    RpcExceptionFrame *prev = *stack;
    frame->next = prev;
    frame->owner = current_task();
    frame->stack = stack;
    *stack = frame;
    return prev;
}

RpcExceptionFrame *rpc__exception_leave(void) {
    take_newest();
    return *current_stack();
}

void rpc__exception_unlink(RpcExceptionFrame *frame) {
    if (!frame || !frame->stack)
        return;
    for (RpcExceptionFrame **p = frame->stack; *p; p = &(*p)->next)
        if (*p == frame) {
            *p = frame->next;
            break;
        }
    frame->next = nullptr;
    frame->stack = nullptr;
}

void RpcRaiseException(RPC_STATUS status) {
    RpcExceptionFrame *f = take_newest();
    if (!f)
        return;
    throw RpcException{status, f};
}

int RpcPoll(struct pollfd *entries, unsigned count, int timeout) {
    RPC_INIT();
    if (!entries)
        count = 0;
    Task *me = current_task();
    if (!me || me == TaskZero) {
        // Outside the task system (or in the scheduler task, which nobody would wake): block.
        int n;
        do
            n = poll(entries, count, timeout < 0 ? -1 : timeout);
        while (n < 0 && errno == EINTR);
        return n;
    }
    unsigned char small[16] = {};
    unsigned char *how = small;
    if (count > sizeof small && !(how = static_cast<unsigned char *>(lmcalloc(count, 1))))
        return -1;
    auto done = [&](int result) {
        if (how != small)
            lmfree(how);
        return result;
    };
    for (unsigned i = 0; i < count; i++) {
        if (entries[i].fd < 0)
            continue;
        entries[i].revents = 0;
        intptr_t task = reinterpret_cast<intptr_t>(me);
        unsigned short ev = (unsigned short)entries[i].events;
        if (entries[i].fd > FPOLL_MAX_FD) { // the loop would take it without ever polling it
            unregister(entries, how, i);
            return done(-1);
        }
        if (fpoll_push(entries[i].fd, poll_ready, &entries[i], task, ev) == 0) {
            how[i] = PUSHED;
        } else if (fpoll_add(entries[i].fd, poll_ready, &entries[i], task, ev) == 0) {
            how[i] = ADDED;
        } else {
            unregister(entries, how, i);
            return done(-1);
        }
    }
    PollWait w{me, nullptr, false};
    if (timeout >= 0) {
        w.callout = callout_add(poll_timeout, &w, (int)(((long)timeout + 999) / 1000), 0);
        if (!w.callout) {
            unregister(entries, how, count);
            return done(-1);
        }
    }
    task_pause();
    unregister(entries, how, count);
    int ready = 0;
    for (unsigned i = 0; i < count; i++)
        if (entries[i].fd >= 0 && entries[i].revents)
            ready++;
    if (w.callout && !w.fired)
        callout_deleteid(w.callout);
    return done(ready);
}

int rpc__os_get_time(struct timeval *tv) {
    return TimeHook ? TimeHook(tv) : gettimeofday(tv, nullptr);
}

int rpc__os_getpid(void) {
    return (int)getpid();
}

void rpc__random_srand(unsigned seed) {
    srand(seed);
}

int rpc__random_rand(void) {
    return rand();
}

} // extern "C"
