// A loopback protocol for the interface tests: a client stub's request goes straight to a
// server frame, the request bytes are kept for the test to read, and the reply comes back.
// serve_raw hands the server frame a request made by hand.
#pragma once

#include <string.h>

#include <functional>
#include <vector>

#include "core/alloc.h"
#include "rpc/ndrstub.h"
#include "rpcpriv.h"
#include "rpctest.h"

namespace ifsloop {

inline RpcProtocolOps Loop;
inline ndrstub::Server *Serving;
inline std::vector<unsigned char> LastRequest; // as the client sent it
inline std::vector<unsigned char> Received;    // the server's copy, which it converts in place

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
    auto *req = static_cast<unsigned char *>(m->buffer);
    LastRequest.assign(req, req + m->buffer_length);
    Received = LastRequest;
    RpcMessage s = {};
    s.binding = b;
    s.data_rep = 0x10;
    s.buffer = Received.data();
    s.buffer_length = (uint32_t)Received.size();
    s.proc_num = m->proc_num & ~RPC_PROC_VALID;
    s.interface_info = Serving->record();
    RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&s); });
    lo_freebuffer(b, m);
    if (st)
        return st;
    m->reserved = s.reserved;
    m->buffer = s.buffer;
    m->buffer_length = s.buffer_length;
    m->data_rep = 0x10;
    return 0;
}

// The one binding whose calls the server serves at once (kept for the process).
inline RPC_BINDING_HANDLE binding(ndrstub::Server &server) {
    static RPC_BINDING_HANDLE b = [] {
        Loop = rpc__ncacn_info;
        Loop.getbuffer = lo_getbuffer;
        Loop.freebuffer = lo_freebuffer;
        Loop.sendreceive = lo_sendreceive;
        RPC_BINDING_HANDLE h = nullptr;
        if (RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &h) != RPC_S_OK)
            return h;
        h->proto = &Loop;
        return h;
    }();
    Serving = &server;
    return b;
}

struct Served {
    RPC_STATUS status;
    std::vector<unsigned char> reply;
};

// The server frame over a request made by hand (data_rep 0x00: big-endian).
inline Served serve_raw(ndrstub::Server &server, uint32_t opnum, std::vector<unsigned char> request,
                        uint32_t data_rep = 0x10) {
    RPC_BINDING_HANDLE b = binding(server);
    RpcMessage m = {};
    m.binding = b;
    m.data_rep = data_rep;
    m.buffer = request.data();
    m.buffer_length = (uint32_t)request.size();
    m.proc_num = opnum;
    m.interface_info = server.record();
    Served s;
    s.status = rpc_guarded([&] { ndrstub::serve(&m); });
    if (!s.status) {
        auto *p = static_cast<unsigned char *>(m.buffer);
        s.reply.assign(p, p + m.buffer_length);
        lo_freebuffer(b, &m);
    }
    return s;
}

// Runs body in a task standing for the server's call worker (context handles need an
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

// Little-endian pieces of a request.
inline std::vector<unsigned char> le16(uint16_t v) {
    return {(unsigned char)v, (unsigned char)(v >> 8)};
}
inline std::vector<unsigned char> le32(uint32_t v) {
    return {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
            (unsigned char)(v >> 24)};
}
inline std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace ifsloop
