// The connection-oriented client against this run time's own server over TCP loopback, both in
// one task system: association reuse and call ids, alter context, reply reassembly, faults and
// callbacks from the server into the client.
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "ncacn.h"
#include "rpcpriv.h"
#include "rpctest.h"

namespace {

using Bytes = std::string;

void reply(RpcMessage *m, const void *data, uint32_t n) {
    m->buffer_length = n;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    if (data)
        memcpy(m->buffer, data, n);
    else
        for (uint32_t i = 0; i < n; i++)
            static_cast<unsigned char *>(m->buffer)[i] = (unsigned char)(i * 3);
}
uint32_t word(RpcMessage *m) {
    uint32_t v = 0;
    if (m->buffer_length >= 4)
        memcpy(&v, m->buffer, 4);
    return v;
}

// Server routines.
void s_echo(RpcMessage *m) {
    reply(m, m->buffer, m->buffer_length);
}
void s_size(RpcMessage *m) {
    reply(m, nullptr, word(m));
}
void s_raise(RpcMessage *m) {
    RpcRaiseException((RPC_STATUS)word(m));
}
void s_ids(RpcMessage *m) {
    auto *a = static_cast<RpcAssociation *>(I_RpcGetCurrentCallHandle()->proto_object);
    uint32_t ids[2] = {a->call_id, a->pcontext_id};
    reply(m, ids, sizeof ids);
}
void s_callback(RpcMessage *m) {
    RpcMessage cb = {};
    cb.binding = m->binding;
    cb.interface_info = m->interface_info;
    cb.proc_num = RPC_PROC_VALID | 0;
    cb.buffer_length = m->buffer_length;
    ASSERT_EQ(I_RpcGetBuffer(&cb), RPC_S_OK);
    memcpy(cb.buffer, m->buffer, m->buffer_length);
    RPC_STATUS st = I_RpcSendReceive(&cb);
    if (st != RPC_S_OK)
        RpcRaiseException(st);
    Bytes got(static_cast<char *>(cb.buffer), cb.buffer_length);
    I_RpcFreeBuffer(&cb);
    reply(m, got.data(), (uint32_t)got.size());
}
RpcDispatchFn ServerOps[] = {s_echo, s_size, s_raise, s_ids, s_callback};
RpcDispatchTable ServerTable = {5, ServerOps};

// The client's callback routine: the bytes reversed.
void c_reverse(RpcMessage *m) {
    Bytes b(static_cast<char *>(m->buffer), m->buffer_length);
    Bytes r(b.rbegin(), b.rend());
    reply(m, r.data(), (uint32_t)r.size());
}
RpcDispatchFn ClientOps[] = {c_reverse};
RpcDispatchTable ClientTable = {1, ClientOps};

#define NDR                                                                                        \
    { {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0 }
#define ID1                                                                                        \
    { {0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0 }
#define ID2                                                                                        \
    { {0x6f7a6b02, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 2}}, 3, 1 }
RpcInterfaceRecord Srv1 = {sizeof(RpcInterfaceRecord),
                           ID1,
                           NDR,
                           &ServerTable,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           0,
                           nullptr,
                           nullptr};
RpcInterfaceRecord Srv2 = {sizeof(RpcInterfaceRecord),
                           ID2,
                           NDR,
                           &ServerTable,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           0,
                           nullptr,
                           nullptr};
RpcInterfaceRecord Cli1 = {sizeof(RpcInterfaceRecord),
                           ID1,
                           NDR,
                           &ClientTable,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           0,
                           nullptr,
                           nullptr};
RpcInterfaceRecord Cli2 = {sizeof(RpcInterfaceRecord),
                           ID2,
                           NDR,
                           &ClientTable,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           0,
                           nullptr,
                           nullptr};

RPC_STATUS call(RPC_BINDING_HANDLE b, RpcInterfaceRecord *r, uint32_t op, const Bytes &in,
                Bytes *out) {
    RpcMessage m = {};
    m.binding = b;
    m.interface_info = r;
    m.proc_num = op | RPC_PROC_VALID;
    m.buffer_length = (uint32_t)in.size();
    RPC_STATUS st = I_RpcGetBuffer(&m);
    if (st != RPC_S_OK)
        return st;
    memcpy(m.buffer, in.data(), in.size());
    st = I_RpcSendReceive(&m);
    if (st == RPC_S_OK && out)
        out->assign(static_cast<char *>(m.buffer), m.buffer_length);
    I_RpcFreeBuffer(&m);
    return st;
}

Bytes le32(uint32_t v) {
    return Bytes(reinterpret_cast<char *>(&v), 4);
}

std::string Port;

TEST(CoClient, AgainstTheServer) {
    ASSERT_EQ(RpcServerRegisterIf(&Srv1, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&Srv2, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerUseProtseqEp("ncacn_ip_tcp", 10, nullptr, nullptr), RPC_S_OK);
    RPC_BINDING_VECTOR *v = nullptr;
    ASSERT_EQ(RpcServerInqBindings(&v), RPC_S_OK);
    char *text = nullptr, *ep = nullptr;
    RpcBindingToStringBinding(v->binding[0], &text);
    RpcStringBindingParse(text, nullptr, nullptr, nullptr, &ep, nullptr);
    Port = ep;
    RpcStringFree(&text);
    RpcStringFree(&ep);
    RpcBindingVectorFree(&v);
    rpctest::spawn([] {
        ASSERT_EQ(rpc__call_init(10), RPC_S_OK);
        RPC_BINDING_HANDLE b = nullptr;
        ASSERT_EQ(RpcBindingFromStringBinding(("ncacn_ip_tcp:127.0.0.1[" + Port + "]").c_str(), &b),
                  RPC_S_OK);
        Bytes out;
        EXPECT_EQ(call(b, &Cli1, 0, "hello", &out), RPC_S_OK);
        EXPECT_EQ(out, "hello");
        auto *g = static_cast<RpcAssocGroup *>(b->proto_object);
        RpcAssociation *first = static_cast<RpcAssociation *>(g->assocs.next);
        EXPECT_EQ(call(b, &Cli1, 3, "", &out), RPC_S_OK);
        ASSERT_EQ(out.size(), 8u);
        EXPECT_EQ(out, le32(2) + le32(1)) << "second call: call id 2 on context 1";
        EXPECT_EQ(static_cast<RpcAssociation *>(g->assocs.next), first) << "association reused";
        EXPECT_EQ(call(b, &Cli2, 3, "", &out), RPC_S_OK);
        EXPECT_EQ(out, le32(3) + le32(2)) << "second interface: alter context to context 2";

        EXPECT_EQ(call(b, &Cli1, 1, le32(10000), &out), RPC_S_OK);
        ASSERT_EQ(out.size(), 10000u);
        bool same = true;
        for (uint32_t i = 0; i < 10000; i++)
            same = same && (unsigned char)out[i] == (unsigned char)(i * 3);
        EXPECT_TRUE(same) << "reply reassembled contiguous";

        struct Row {
            uint32_t op;
            Bytes in;
            RPC_STATUS want;
        } rows[] = {{2, le32(5), 5}, {2, le32(1717), 1717}, {9, "", 1745}, {0, "again", 0}};
        for (const Row &r : rows)
            EXPECT_EQ(call(b, &Cli1, r.op, r.in, nullptr), r.want) << r.op;

        EXPECT_EQ(call(b, &Cli1, 4, "abc", &out), RPC_S_OK);
        EXPECT_EQ(out, "cba") << "callback dispatched through the client's record";
        EXPECT_EQ(rpc_g_server_calls_out, 1u);

        RpcBindingFree(&b);
        RpcMgmtStopServerListening();
    });
    rpctest::run_tasks();
}

} // namespace
