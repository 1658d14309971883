// The name-service tests' loopback: a protocol whose send and receive hands the request to the
// in-memory name server's stubs for the interface the call names and keeps each request and
// reply; the three name-service bindings set to it; a task to run the calls in.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "rpc/nsi.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "tests/nsifake.h"

namespace nsiloop {

inline RpcProtocolOps Loop;
inline std::vector<unsigned char> Request, Reply;
inline int Sends;
// When not empty, the next reply is these bytes instead of the server's.
inline std::vector<unsigned char> Forged;

inline RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

inline RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

inline RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    Sends++;
    auto *req = static_cast<unsigned char *>(m->buffer);
    Request.assign(req, req + m->buffer_length);
    ndrstub::Server *server = nsifake::server_for(m->interface_info);
    if (!server)
        return RPC_S_UNKNOWN_IF;
    RpcMessage s = {};
    s.binding = b;
    s.data_rep = 0x10;
    s.buffer = Request.data();
    s.buffer_length = (uint32_t)Request.size();
    s.proc_num = m->proc_num & ~RPC_PROC_VALID;
    s.interface_info = server->record();
    RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&s); });
    lo_freebuffer(b, m);
    if (st)
        return st;
    if (!Forged.empty()) {
        lo_freebuffer(b, &s);
        s.buffer_length = (uint32_t)Forged.size();
        if (lo_getbuffer(b, &s))
            return RPC_S_OUT_OF_MEMORY;
        memcpy(s.buffer, Forged.data(), Forged.size());
        Forged.clear();
    }
    m->reserved = s.reserved;
    m->buffer = s.buffer;
    m->buffer_length = s.buffer_length;
    m->data_rep = 0x10;
    auto *rep = static_cast<unsigned char *>(s.buffer);
    Reply.assign(rep, rep + s.buffer_length);
    return 0;
}

inline RPC_BINDING_HANDLE loop_binding(const char *text = "ncacn_ip_tcp:127.0.0.1[1]") {
    Loop = rpc__ncacn_info;
    Loop.getbuffer = lo_getbuffer;
    Loop.freebuffer = lo_freebuffer;
    Loop.sendreceive = lo_sendreceive;
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBinding(text, &b), RPC_S_OK);
    if (b)
        b->proto = &Loop;
    return b;
}

// The three name-service bindings on the loopback.
inline void bind_all() {
    NsiClntBinding = loop_binding();
    NsiMgmtBinding = loop_binding();
    NsiSvrBinding = loop_binding();
}

inline void unbind_all() {
    RpcBindingFree(&NsiClntBinding);
    RpcBindingFree(&NsiMgmtBinding);
    RpcBindingFree(&NsiSvrBinding);
}

inline std::function<void()> Body;
inline RpcTaskContext Ctx;

// Runs body in a task with the bindings set, then runs down what the calls left open.
inline void in_task(std::function<void()> body) {
    Body = std::move(body);
    Ctx = {};
    rpctest::spawn([] {
        task_SetRpcM(&Ctx);
        bind_all();
        Body();
        unbind_all();
        if (Ctx.assoc_rundown)
            Ctx.assoc_rundown(Ctx.assoc_context);
        task_SetRpcM(nullptr);
    });
    rpctest::run_tasks();
}

inline uint32_t le32(const std::vector<unsigned char> &b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
           (uint32_t)b[at + 3] << 24;
}

} // namespace nsiloop
