// A loopback for the client library's tests: while a Use is alive, every TCP binding's call goes
// straight to the server frame of a test server (fake managers over the interface's description)
// instead of the network. The calls per operation are counted, so a test sees what was sent.
#pragma once

#include <string.h>

#include <functional>
#include <vector>

#include "rpc/exception.h"
#include "rpc/ndrstub.h"
#include "rpc/rpcint.h"
#include "tasks/task.h"
#include "rpctest.h"

namespace netloop {

inline ndrstub::Server *Serving;
inline RpcProtocolOps Saved;
inline bool Active;
inline std::vector<int> Calls; // by operation number, while active

inline RPC_STATUS lo_getbuffer(RpcBindingRecord *b, RpcMessage *m) {
    if (!Active)
        return Saved.getbuffer(b, m);
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

inline RPC_STATUS lo_freebuffer(RpcBindingRecord *b, RpcMessage *m) {
    if (!Active)
        return Saved.freebuffer(b, m);
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

inline RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    if (!Active)
        return Saved.sendreceive(b, m);
    auto *req = static_cast<unsigned char *>(m->buffer);
    std::vector<unsigned char> received(req, req + m->buffer_length);
    uint32_t opnum = m->proc_num & ~RPC_PROC_VALID;
    if (Calls.size() <= opnum)
        Calls.resize(opnum + 1);
    Calls[opnum]++;
    RpcMessage s = {};
    s.binding = b;
    s.data_rep = 0x10;
    s.buffer = received.data();
    s.buffer_length = (uint32_t)received.size();
    s.proc_num = opnum;
    s.interface_info = Serving->record();
    RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&s); });
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    if (st)
        return st;
    m->reserved = s.reserved;
    m->buffer = s.buffer;
    m->buffer_length = s.buffer_length;
    m->data_rep = 0x10;
    return 0;
}

inline int calls(uint32_t opnum) {
    return opnum < Calls.size() ? Calls[opnum] : 0;
}
inline int total_calls() {
    int n = 0;
    for (int c : Calls)
        n += c;
    return n;
}

// Serves TCP bindings' calls with server while alive.
struct Use {
    explicit Use(ndrstub::Server &server) {
        static bool patched = [] {
            Saved = rpc__ncacn_info;
            rpc__ncacn_info.getbuffer = lo_getbuffer;
            rpc__ncacn_info.freebuffer = lo_freebuffer;
            rpc__ncacn_info.sendreceive = lo_sendreceive;
            return true;
        }();
        (void)patched;
        Serving = &server;
        Calls.clear();
        Active = true;
    }
    ~Use() { Active = false; }
};

// Runs body in a task standing for the server's call worker (server context handles need an
// association, which then ends).
inline std::function<void()> Body;
inline RpcTaskContext Ctx;
inline void in_task(std::function<void()> body) {
    Body = std::move(body);
    Ctx = {};
    rpctest::spawn([] {
        task_SetRpcM(&Ctx);
        Body();
        if (Ctx.assoc_rundown)
            Ctx.assoc_rundown(Ctx.assoc_context);
        task_SetRpcM(nullptr);
    });
    rpctest::run_tasks();
}

} // namespace netloop
