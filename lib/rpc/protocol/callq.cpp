// Call dispatch and the server's call queue: the stubs' buffer and send calls, the dispatcher
// with its call limit and trace, the "CALLQ" worker pool and the per-task call state.
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "ncacn.h"
#include "rpcpriv.h"
#include "tasks/queue.h"
#include "tasks/task.h"

extern "C" {

uint32_t rpc_g_server_max_calls;
uint32_t rpc_g_server_avail_calls;
uint32_t rpc_g_server_total_threads;
uint32_t rpc_g_server_avail_threads;
uint32_t rpc_g_server_calls_in;
uint32_t rpc_g_server_calls_out;
uint32_t rpc_g_server_pkts_in;
uint32_t rpc_g_server_pkts_out;
int rpc_g_server_is_listening;
TaskQueue *rpc_g_server_callq;
}

namespace rpc {

namespace {

bool ThreadsReady;

// The status slot of the running task: kind in the low nibble of byte 7, the wait state in its
// high nibble (the layout the monitor tools read).
constexpr int kSlotFlags = 7;
constexpr int kWaitQueue = 0x10;

void slot_kind(int kind) {
    if (unsigned char *s = task_QueryThisPerTaskPtr())
        s[kSlotFlags] = (unsigned char)((s[kSlotFlags] & 0xF0) | (kind & 0x0F));
}

void slot_wait(int wait) {
    if (unsigned char *s = task_QueryThisPerTaskPtr())
        s[kSlotFlags] = (unsigned char)((s[kSlotFlags] & 0x0F) | (wait & 0xF0));
}

void callwork();

RPC_STATUS create_callwork() {
    if (!task_create(callwork, nullptr, 0, 0))
        return RPC_S_INTERNAL_ERROR;
    rpc_g_server_total_threads++;
    rpc_g_server_avail_threads++;
    return RPC_S_OK;
}

// A call worker: takes {association, events} pairs off "CALLQ" and runs the data routine.
void callwork() {
    name_rpc_task(RPC_TASK_KIND_WORKER);
    auto *ctx = static_cast<RpcTaskContext *>(lmcalloc(1, sizeof(RpcTaskContext)));
    if (!ctx) {
        rpc_g_server_total_threads--;
        rpc_g_server_avail_threads--;
        return;
    }
    task_SetRpcM(ctx);
    for (;;) {
        intptr_t assoc = 0, events = 0;
        slot_wait(kWaitQueue);
        queue_get(rpc_g_server_callq, &assoc, &events);
        slot_wait(0);
        rpc_g_server_avail_threads--;
        if (rpc_g_server_avail_threads == 0 && rpc_g_server_total_threads < rpc_g_server_max_calls)
            create_callwork();
        if (rpc__ncacn_info.datawork)
            rpc__ncacn_info.datawork(reinterpret_cast<RpcAssociation *>(assoc), events);
        rpc_g_server_avail_threads++;
    }
}

RpcTaskContext *current_context() {
    return CurTask ? static_cast<RpcTaskContext *>(task_QueryRpcM()) : nullptr;
}

} // namespace

void name_rpc_task(int kind) {
    char id[32];
    snprintf(id, sizeof id, "%p", static_cast<void *>(task_get_taskid()));
    size_t n = strlen(id);
    char name[16];
    snprintf(name, sizeof name, "RPC-%s", id + (n > 4 ? n - 4 : 0));
    // The task keeps the pointer; run-time tasks never end.
    if (char *kept = lmstrdup(name))
        task_set_name(kept);
    slot_kind(kind);
}

} // namespace rpc

using namespace rpc;

extern "C" {

RPC_STATUS I_RpcGetBuffer(RpcMessage *m) {
    RPC_INIT();
    if (m->proc_num & RPC_PROC_VALID)
        m->proc_num &= ~RPC_PROC_VALID;
    else
        m->flags = 0;
    RpcBindingRecord *b = m->binding;
    if (!rpc__binding_valid(b))
        return RPC_S_INVALID_BINDING;
    if (!b->proto->getbuffer)
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    return b->proto->getbuffer(b, m);
}

RPC_STATUS I_RpcSendReceive(RpcMessage *m) {
    RpcBindingRecord *b = m->binding;
    if (!rpc__binding_valid(b))
        return RPC_S_INVALID_BINDING;
    if (!b->proto->sendreceive)
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    return b->proto->sendreceive(b, m);
}

RPC_STATUS I_RpcFreeBuffer(RpcMessage *m) {
    RpcBindingRecord *b = m->binding;
    if (!rpc__binding_valid(b))
        return RPC_S_INVALID_BINDING;
    if (b->proto->freebuffer)
        b->proto->freebuffer(b, m);
    if (b->free_later) {
        RPC_BINDING_HANDLE h = b;
        RpcBindingFree(&h);
        m->binding = nullptr;
    }
    return RPC_S_OK;
}

RPC_STATUS rpc__call_put(RpcMessage *m) {
    RpcInterfaceRecord *r = m->interface_info;
    uint32_t proc = m->proc_num;
    if (!r)
        return RPC_S_UNKNOWN_IF;
    if (proc < r->proc_count) {
        uint32_t count = 0;
        if (r->call_counters)
            count = __atomic_add_fetch(&r->call_counters[proc], 1, __ATOMIC_RELAXED);
        if (__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) != 0 &&
            Debug_filter("rpccall", __LINE__)) {
            const char *pname =
                r->proc_names && r->proc_names[proc] ? r->proc_names[proc] : nullptr;
            fprintf(_lg, "--RPC:%s:<%s> beancnt=%d\n", r->name ? r->name : "UNKNOWN",
                    pname ? pname : "UNKNOWN", (int)count);
            Debug_flush();
        }
    } else if (__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) != 0 &&
               Debug_filter("rpccall", __LINE__)) {
        fprintf(_lg, "--RPC:%s: ProcNum = %d.\n", r->name ? r->name : "UNKNOWN", (int)proc);
        Debug_flush();
    }
    if (!r->dispatch || proc >= r->dispatch->count || !r->dispatch->routines[proc])
        return 1745;
    if (rpc_g_server_avail_calls == 0)
        return RPC_S_SERVER_TOO_BUSY;
    rpc_g_server_avail_calls--;
    RpcDispatchFn fn = r->dispatch->routines[proc];
    RPC_STATUS st = rpc_guarded([&] { fn(m); });
    rpc_g_server_avail_calls++;
    return st;
}

RPC_STATUS rpc__thread_init(void) {
    if (ThreadsReady)
        return RPC_S_OK;
    rpc_g_server_callq = queue_alloc("CALLQ");
    if (!rpc_g_server_callq)
        return RPC_S_INTERNAL_ERROR;
    if (create_callwork() != RPC_S_OK)
        return RPC_S_INTERNAL_ERROR;
    ThreadsReady = true;
    return RPC_S_OK;
}

RPC_STATUS rpc__call_init(uint32_t max_calls) {
    RPC_INIT();
    rpc_g_server_max_calls = max_calls;
    rpc_g_server_avail_calls = max_calls;
    if (!ThreadsReady) {
        if (!task_create(nullptr, nullptr, 0, 1))
            return RPC_S_INTERNAL_ERROR;
        if (rpc__thread_init() != RPC_S_OK)
            return RPC_S_INTERNAL_ERROR;
    }
    RPC_STATUS st = rpc__binding_listen();
    if (st != RPC_S_OK)
        return st;
    rpc_g_server_is_listening = 1;
    return RPC_S_OK;
}

void *rpc__association_get_context(void **context) {
    RpcTaskContext *c = current_context();
    void *v = c ? c->assoc_context : nullptr;
    if (context)
        *context = v;
    return v;
}

void rpc__association_monitor(void (*rundown)(void *), void *context) {
    if (RpcTaskContext *c = current_context()) {
        c->assoc_context = context;
        c->assoc_rundown = rundown;
    }
}

RpcBindingRecord *I_RpcGetCurrentCallHandle(void) {
    RpcTaskContext *c = current_context();
    return c ? c->call_binding : nullptr;
}

} // extern "C"
