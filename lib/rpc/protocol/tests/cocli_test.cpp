// The connection-oriented client against this run time's own server over TCP loopback, both in
// one task system: association reuse and call ids, alter context, reply reassembly, faults and
// callbacks from the server into the client; then a scripted peer for the failure rows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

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
        EXPECT_EQ(static_cast<RpcAssociation *>(g->assocs.next), first)
            << "faults keep the association";

        EXPECT_EQ(call(b, &Cli1, 4, "abc", &out), RPC_S_OK);
        EXPECT_EQ(out, "cba") << "callback dispatched through the client's record";
        EXPECT_EQ(rpc_g_server_calls_out, 1u);

        RpcBindingFree(&b);
        RpcMgmtStopServerListening();
    });
    rpctest::run_tasks();
}

// ---- A scripted peer: one connection, each PDU received answered with a canned one ----

Bytes le16(uint16_t v) {
    return Bytes{(char)v, (char)(v >> 8)};
}
Bytes header(uint8_t type, size_t body, uint32_t call_id) {
    return Bytes{5, 0, (char)type, 3, 0x10, 0, 0, 0} + le16((uint16_t)(16 + body)) + le16(0) +
           le32(call_id);
}
Bytes bind_nak(uint16_t reason) {
    Bytes body = le16(reason) + Bytes{1, 5, 0, 0, 0, 0};
    return header(RPC_PDU_BIND_NAK, body.size(), 1) + body;
}
Bytes bind_ack() {
    RpcSyntaxId ndr = NDR;
    unsigned char syn[20];
    rpc::wr_syntax(syn, &ndr);
    Bytes body = le16(4280) + le16(4280) + le32(0x1234) + le16(0) + Bytes(2, 0) +
                 Bytes{1, 0, 0, 0} + le16(0) + le16(0) + Bytes(reinterpret_cast<char *>(syn), 20);
    return header(RPC_PDU_BIND_ACK, body.size(), 1) + body;
}
Bytes response(uint32_t call_id, const Bytes &stub) {
    Bytes body = le32((uint32_t)stub.size()) + le16(0) + Bytes{0, 0} + stub;
    return header(RPC_PDU_RESPONSE, body.size(), call_id) + body;
}

bool read_pdu(int fd) {
    unsigned char h[16];
    size_t got = 0;
    while (got < 16) {
        ssize_t n = recv(fd, h + got, 16 - got, 0);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    size_t left = (size_t)(h[8] | h[9] << 8) - 16;
    char buf[4096];
    while (left) {
        ssize_t n = recv(fd, buf, std::min(left, sizeof buf), 0);
        if (n <= 0)
            return false;
        left -= (size_t)n;
    }
    return true;
}

struct ScriptedPeer {
    int listener = -1;
    std::string port;
    std::thread thread;
    explicit ScriptedPeer(std::vector<Bytes> answers) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
        port = std::to_string(ntohs(sa.sin_port));
        thread = std::thread([this, answers] {
            int fd = accept(listener, nullptr, nullptr);
            timeval limit = {30, 0}; // a guard only: the client closes after each row
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            for (const Bytes &a : answers)
                if (!read_pdu(fd) || send(fd, a.data(), a.size(), 0) != (ssize_t)a.size())
                    break;
            // Waits for the client to close.
            char c;
            while (recv(fd, &c, 1, 0) > 0) {
            }
            close(fd);
        });
    }
    ~ScriptedPeer() {
        thread.join();
        close(listener);
    }
};

struct PeerRow {
    const char *what;
    std::vector<Bytes> answers;
    RPC_STATUS want;
};
std::vector<PeerRow> PeerRows;
size_t PeerIndex;

TEST(CoClient, FailuresFromAScriptedPeer) {
    PeerRows = {
        {"bind_nak local limit", {bind_nak(2)}, RPC_S_SERVER_TOO_BUSY},
        {"bind_nak version", {bind_nak(4)}, RPC_S_PROTOCOL_ERROR},
        {"bind_nak authentication type", {bind_nak(8)}, RPC_S_UNKNOWN_AUTHN_SERVICE},
        {"response with another call id", {bind_ack(), response(77, "x")}, RPC_S_PROTOCOL_ERROR},
    };
    for (PeerIndex = 0; PeerIndex < PeerRows.size(); PeerIndex++) {
        static ScriptedPeer *peer;
        ScriptedPeer p(PeerRows[PeerIndex].answers);
        peer = &p;
        rpctest::spawn([] {
            RPC_BINDING_HANDLE b = nullptr;
            ASSERT_EQ(RpcBindingFromStringBinding(
                          ("ncacn_ip_tcp:127.0.0.1[" + peer->port + "]").c_str(), &b),
                      RPC_S_OK);
            const PeerRow &r = PeerRows[PeerIndex];
            EXPECT_EQ(call(b, &Cli1, 0, "x", nullptr), r.want) << r.what;
            RpcBindingFree(&b);
        });
        rpctest::run_tasks();
    }
}

} // namespace
