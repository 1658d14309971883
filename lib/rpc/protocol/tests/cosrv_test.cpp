// The connection-oriented server over an in-process transport shaped like ozk.srv's pipes
// (slot numbers as descriptors, never polled): the pipe entry points, and one row per edge
// case of binds, alter context, requests, fragments and bad input.
#include <gtest/gtest.h>
#include <string.h>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "ncacn.h"
#include "rpc/ntlmcheck.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "tasks/queue.h"

namespace {

using Bytes = std::string;

// ---- The in-process transport ----

struct Slot {
    Bytes in;               // written by the client, not yet received
    std::vector<Bytes> out; // PDUs sent to the client
    bool closed = false;
    std::string user = "TUSER";
};
std::map<intptr_t, Slot> Slots;
intptr_t NextSlot = 1;
constexpr intptr_t kServerRecord = 0x100000; // a record pointer, beyond what the poller takes

RPC_STATUS f_createaddr(const char *, const char *endpoint, void **addr) {
    *addr = lmstrdup(endpoint ? endpoint : "");
    return *addr ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}
void f_freeaddr(void *addr) {
    lmfree(addr);
}
void *f_dupaddr(const void *addr) {
    return lmstrdup(static_cast<const char *>(addr));
}
int f_cmpaddr(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
uint32_t f_xaddrsize(const void *addr) {
    return 2 * (uint32_t)strlen(static_cast<const char *>(addr)) + 2;
}
void f_getaddr(const void *addr, char *out, size_t size) {
    snprintf(out, size, "[%s]", static_cast<const char *>(addr));
}
RPC_STATUS f_close(intptr_t fd) {
    Slots[fd].closed = true;
    return RPC_S_OK;
}
RPC_STATUS f_send(intptr_t fd, const void *data, uint32_t length) {
    Slots[fd].out.emplace_back(static_cast<const char *>(data), length);
    return RPC_S_OK;
}
RPC_STATUS f_receive(intptr_t fd, void *buffer, uint32_t *length) {
    Bytes &in = Slots[fd].in;
    uint32_t n = std::min<uint32_t>(*length, (uint32_t)in.size());
    memcpy(buffer, in.data(), n);
    in.erase(0, n);
    *length = n;
    return RPC_S_OK;
}
RPC_STATUS f_setup(const char *, void *, void *, uint32_t, intptr_t *fd) {
    *fd = kServerRecord;
    return RPC_S_OK;
}
RPC_STATUS f_listen(intptr_t, uint32_t) {
    return RPC_S_OK;
}
RPC_STATUS f_accept(intptr_t *, void *, intptr_t *fd) {
    *fd = NextSlot++;
    Slots[*fd];
    return RPC_S_OK;
}
RPC_STATUS f_unbind(intptr_t) {
    return RPC_S_OK;
}
RPC_STATUS f_sec_hook(intptr_t fd, char **user) {
    *user = lmstrdup(Slots[fd].user.c_str());
    return RPC_S_OK;
}

RpcTransportOps Fake = [] {
    RpcTransportOps o = {};
    o.version = 1;
    o.max_frag = 2048;
    o.createaddr = f_createaddr;
    o.freeaddr = f_freeaddr;
    o.dupaddr = f_dupaddr;
    o.xaddrsize = f_xaddrsize;
    o.getaddr = f_getaddr;
    o.cmpaddr = f_cmpaddr;
    o.close = f_close;
    o.send = f_send;
    o.receive = f_receive;
    o.setup_endpoint = f_setup;
    o.listen = f_listen;
    o.receive_connection = f_accept;
    o.unbind = f_unbind;
    o.sec_hook = f_sec_hook;
    o.nopoll = 1;
    return o;
}();

// ---- A raw interface ----

void reply(RpcMessage *m, const void *data, uint32_t n) {
    m->buffer_length = n;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    if (data)
        memcpy(m->buffer, data, n);
    else
        memset(m->buffer, 0xAB, n);
}
uint32_t word(RpcMessage *m) {
    uint32_t v = 0;
    if (m->buffer_length >= 4)
        memcpy(&v, m->buffer, 4);
    return v;
}
int Dispatched;
void op_echo(RpcMessage *m) {
    Dispatched++;
    reply(m, m->buffer, m->buffer_length);
}
void op_size(RpcMessage *m) {
    reply(m, nullptr, word(m));
}
void op_raise(RpcMessage *m) {
    RpcRaiseException((RPC_STATUS)word(m));
}
void op_peer(RpcMessage *m) {
    char *text = nullptr;
    RPC_STATUS st = RpcBindingToStringBinding(I_RpcGetCurrentCallHandle(), &text);
    std::string s = st == RPC_S_OK ? text : "error";
    RpcStringFree(&text);
    reply(m, s.data(), (uint32_t)s.size());
}
Task *Paused;
void op_pause(RpcMessage *m) {
    Paused = task_get_taskid();
    task_pause();
    Paused = nullptr;
    reply(m, m->buffer, m->buffer_length);
}
RpcDispatchFn Routines[] = {op_echo, op_size, op_raise, op_peer, op_pause};
RpcDispatchTable Table = {5, Routines};
RpcInterfaceRecord If = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    &Table,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

// ---- PDUs as a client writes them ----

Bytes le16(uint16_t v) {
    return Bytes{(char)v, (char)(v >> 8)};
}
Bytes le32(uint32_t v) {
    return le16((uint16_t)v) + le16((uint16_t)(v >> 16));
}
Bytes syntax(const RpcSyntaxId &id) {
    unsigned char b[20];
    rpc::wr_syntax(b, &id);
    return Bytes(reinterpret_cast<char *>(b), 20);
}
Bytes pdu(uint8_t type, uint8_t flags, const Bytes &body, uint32_t call = 1, uint16_t auth = 0,
          int frag_len = -1, uint8_t version = 5) {
    Bytes h = {(char)version, 0, (char)type, (char)flags, 0x10, 0, 0, 0};
    h += le16((uint16_t)(frag_len < 0 ? 16 + body.size() : frag_len)) + le16(auth) + le32(call);
    return h + body;
}
Bytes element(uint16_t id, const RpcSyntaxId &abstract) {
    return le16(id) + Bytes{1, 0} + syntax(abstract) + syntax(If.transfer_syntax);
}
Bytes bind_body(uint32_t group, std::vector<Bytes> elements) {
    Bytes b = le16(4096) + le16(4096) + le32(group) + Bytes{(char)elements.size(), 0, 0, 0};
    for (auto &e : elements)
        b += e;
    return b;
}
Bytes bind(uint32_t group = 0) {
    return pdu(RPC_PDU_BIND, 3, bind_body(group, {element(0, If.interface_id)}));
}
Bytes request(uint16_t op, const Bytes &stub, uint8_t flags = 3, uint32_t call = 1,
              uint16_t ctx = 0, uint32_t hint = 0) {
    return pdu(RPC_PDU_REQUEST, flags,
               le32(hint ? hint : (uint32_t)stub.size()) + le16(ctx) + le16(op) + stub, call);
}

struct Reply {
    uint8_t type = 0xFF;
    uint8_t flags = 0;
    uint32_t call = 0;
    uint32_t status = 0; // fault status or bind_nak reason
    Bytes pdu;
};
Reply parse(const Bytes &p) {
    Reply r;
    r.pdu = p;
    if (p.size() < 16)
        return r;
    r.type = (uint8_t)p[2];
    r.flags = (uint8_t)p[3];
    memcpy(&r.call, p.data() + 12, 4);
    if (r.type == RPC_PDU_FAULT && p.size() >= 28)
        memcpy(&r.status, p.data() + 24, 4);
    if (r.type == RPC_PDU_BIND_NAK && p.size() >= 18)
        r.status = (uint8_t)p[16] | (uint8_t)p[17] << 8;
    return r;
}

// Lets the workers and the connect task run until all is quiet again.
void settle() {
    for (int i = 0; i < 200; i++)
        task_swtch();
}

RpcBindingRecord *Endpoint;

// An open pipe: connectind, then the association the connect task made for it.
RpcAssociation *open_pipe(intptr_t *slot, const char *user = "TUSER") {
    intptr_t want = NextSlot;
    Slots[want].user = user;
    rpc__ozksrv_connectind(Endpoint);
    settle();
    *slot = want;
    return rpc__ozksrv_lookup_assoc(Endpoint, want);
}

// Writes the bytes to the pipe; the PDUs the server answered with.
std::vector<Reply> write(RpcAssociation *a, intptr_t slot, const Bytes &data) {
    size_t before = Slots[slot].out.size();
    Slots[slot].in += data;
    rpc__ozksrv_dataind(a);
    settle();
    std::vector<Reply> r;
    for (size_t i = before; i < Slots[slot].out.size(); i++)
        r.push_back(parse(Slots[slot].out[i]));
    return r;
}

void close_pipe(RpcAssociation *a, intptr_t slot) {
    if (rpc__ozksrv_lookup_assoc(Endpoint, slot) == a)
        rpc__ozksrv_disconnect(a);
}

// Everything runs in one task of a small task system.
void (*Body)();
void run(void (*body)()) {
    Body = body;
    rpctest::spawn([] {
        static bool ready;
        if (!ready) {
            ASSERT_EQ(RpcServerRegisterIf(&If, nullptr, nullptr), RPC_S_OK);
            ASSERT_EQ(rpc__server_use_my_protseq_ep("ncacn_np", 10000000, "\\PIPE\\rpctest",
                                                    nullptr, &Fake),
                      RPC_S_OK);
            ASSERT_EQ(rpc__call_init(10000000), RPC_S_OK);
            ready = true;
        }
        Endpoint = rpc__binding_lookup("ncacn_np", "\\PIPE\\rpctest");
        ASSERT_NE(Endpoint, nullptr);
        Body();
    });
    rpctest::run_tasks();
}

TEST(CoServer, PipeOpenTransactAndClose) {
    run([] {
        EXPECT_EQ(rpc__ozksrv_getfd(Endpoint), kServerRecord);
        intptr_t slot;
        RpcAssociation *a = open_pipe(&slot);
        ASSERT_NE(a, nullptr);
        std::vector<Reply> r = write(a, slot, bind());
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, RPC_PDU_BIND_ACK);
        EXPECT_EQ(r[0].call, 1u) << "the bind's own call id";
        r = write(a, slot, request(0, "ping", 3, 5));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, RPC_PDU_RESPONSE);
        EXPECT_EQ(r[0].call, 5u);
        EXPECT_EQ(r[0].pdu.substr(24), "ping");
        r = write(a, slot, request(3, ""));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].pdu.substr(24), "ncacn_np:[\\PIPE\\rpctest]")
            << "the call binding names the pipe";
        rpc__ozksrv_disconnect(a); // resumes once the association is gone
        EXPECT_TRUE(Slots[slot].closed);
        EXPECT_EQ(rpc__ozksrv_lookup_assoc(Endpoint, slot), nullptr);
        EXPECT_GT(rpc_g_server_total_threads, 0u) << "workers made on demand";
    });
}

// A client's fragment sizes below the smallest fragment (even below a header) count as that
// fragment: the association still receives and answers whole requests.
TEST(CoServer, TinyFragmentSizesCountAsTheSmallest) {
    run([] {
        for (uint16_t size : {1, 16, 100, 1431}) {
            intptr_t slot;
            RpcAssociation *a = open_pipe(&slot);
            ASSERT_NE(a, nullptr);
            Bytes body =
                le16(size) + le16(size) + le32(0) + Bytes{1, 0, 0, 0} + element(0, If.interface_id);
            std::vector<Reply> r = write(a, slot, pdu(RPC_PDU_BIND, 3, body));
            ASSERT_EQ(r.size(), 1u) << size;
            EXPECT_EQ(r[0].type, RPC_PDU_BIND_ACK) << size;
            Bytes stub(1300, 'q');
            r = write(a, slot, request(0, stub, 3, 7));
            ASSERT_EQ(r.size(), 1u) << size;
            EXPECT_EQ(r[0].type, RPC_PDU_RESPONSE) << size;
            EXPECT_EQ(r[0].pdu.substr(24), stub) << size;
            close_pipe(a, slot);
        }
    });
}

struct Row {
    const char *what;
    bool bound;              // a bind first
    std::vector<Bytes> pdus; // then these, written one by one
    uint8_t type;            // the last answer's type
    uint32_t status;         // its fault status or bind_nak reason
    bool ends = false;       // the association is ended after the answer
};

TEST(CoServer, EdgeCasesOneRowEach) {
    RpcSyntaxId unknown = If.interface_id;
    unknown.uuid.time_low ^= 1;
    RpcSyntaxId v4 = If.interface_id;
    static std::vector<Row> rows = {
        {"request before any bind", false, {request(0, "x")}, RPC_PDU_BIND_NAK, 4},
        {"alter context before any bind",
         false,
         {pdu(RPC_PDU_ALTER, 3, bind_body(0, {element(1, If.interface_id)}))},
         RPC_PDU_BIND_NAK,
         4},
        {"version 4.0",
         false,
         {pdu(RPC_PDU_BIND, 3, bind_body(0, {}), 1, 0, -1, 4)},
         RPC_PDU_BIND_NAK,
         4},
        {"unknown group 7",
         false,
         {pdu(RPC_PDU_BIND, 3, bind_body(7, {element(0, If.interface_id)}))},
         RPC_PDU_BIND_NAK,
         0},
        {"no context elements",
         false,
         {pdu(RPC_PDU_BIND, 3, bind_body(0, {}))},
         RPC_PDU_BIND_NAK,
         0},
        {"bind shorter than its fixed part",
         false,
         {pdu(RPC_PDU_BIND, 3, bind_body(0, {}).substr(0, 8))},
         RPC_PDU_BIND_NAK,
         0,
         true},
        {"element cut short",
         false,
         {pdu(RPC_PDU_BIND, 3, bind_body(0, {element(0, If.interface_id)}).substr(0, 40))},
         RPC_PDU_BIND_NAK,
         0},
        {"authenticated bind with nothing registered",
         false,
         {pdu(RPC_PDU_BIND, 3,
              bind_body(0, {element(0, If.interface_id)}) + Bytes{10, 2, 0, 0, 0, 0, 0, 0} +
                  Bytes("NTLMSSP\0\1\0\0\0\7\2\0\0", 16),
              1, 16)},
         RPC_PDU_BIND_NAK,
         8},
        {"oversized fragment",
         false,
         {pdu(RPC_PDU_BIND, 3, Bytes(100, 0), 1, 0, 2049)},
         RPC_PDU_BIND_NAK,
         2,
         true},
        {"oversized fragment after the bind",
         true,
         {request(0, Bytes(100, 0)).substr(0, 8) + le16(4000) + Bytes(90, 0)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR,
         true},
        {"fragment length below the header",
         true,
         {pdu(RPC_PDU_REQUEST, 3, "", 1, 0, 10)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR,
         true},
        {"authentication longer than the fragment",
         true,
         {pdu(RPC_PDU_REQUEST, 3, Bytes(8, 0) + Bytes(8, 0), 1, 200)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR,
         true},
        {"unknown context id", true, {request(0, "x", 3, 2, 9)}, RPC_PDU_FAULT, NCA_S_UNK_IF},
        {"operation equal to the dispatch count",
         true,
         {request(5, "x")},
         RPC_PDU_FAULT,
         NCA_S_OP_RNG_ERROR},
        {"manager raising 5", true, {request(2, le32(5))}, RPC_PDU_FAULT, 5},
        {"first fragment without the first flag",
         true,
         {request(0, "x", 2)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR},
        {"continuation with the first flag",
         true,
         {request(0, Bytes(100, 'a'), 1, 3, 0, 200), request(0, Bytes(100, 'b'), 3, 3)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR},
        {"continuation with another call id",
         true,
         {request(0, Bytes(100, 'a'), 1, 3, 0, 200), request(0, Bytes(100, 'b'), 2, 4)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR},
        {"verifier longer than 16 bytes",
         true,
         {pdu(RPC_PDU_REQUEST, 3, le32(1) + le16(0) + le16(0) + "x" + Bytes(8 + 20, 0), 1, 20)},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR},
        {"bind while a request is being received",
         true,
         {request(0, Bytes(100, 'a'), 1, 3, 0, 200), bind()},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR},
        {"second bind naming another group id", true, {bind(99)}, RPC_PDU_BIND_NAK, 0},
        {"unknown PDU type after the bind",
         true,
         {pdu(9, 3, "")},
         RPC_PDU_FAULT,
         NCA_S_PROTO_ERROR},
        {"unknown PDU type before the bind", false, {pdu(9, 3, "")}, RPC_PDU_BIND_NAK, 4},
        {"unknown interface alone",
         false,
         {pdu(RPC_PDU_BIND, 3, bind_body(0, {element(0, unknown)}))},
         RPC_PDU_BIND_ACK,
         0},
    };
    (void)v4;
    run([] {
        for (const Row &row : rows) {
            intptr_t slot;
            RpcAssociation *a = open_pipe(&slot);
            ASSERT_NE(a, nullptr) << row.what;
            if (row.bound) {
                auto r = write(a, slot, bind());
                ASSERT_EQ(r.size(), 1u) << row.what;
                ASSERT_EQ(r[0].type, RPC_PDU_BIND_ACK) << row.what;
            }
            std::vector<Reply> r;
            for (const Bytes &p : row.pdus)
                r = write(a, slot, p);
            ASSERT_EQ(r.size(), 1u) << row.what;
            EXPECT_EQ(r[0].type, row.type) << row.what;
            EXPECT_EQ(r[0].status, row.status) << row.what;
            bool gone = rpc__ozksrv_lookup_assoc(Endpoint, slot) == nullptr;
            EXPECT_EQ(gone, row.ends) << row.what;
            if (!gone)
                close_pipe(a, slot);
            EXPECT_TRUE(Slots[slot].closed) << row.what;
        }
    });
}

TEST(CoServer, CallSlotsAreBoundedWhileAManagerPauses) {
    run([] {
        uint32_t saved = rpc_g_server_avail_calls;
        rpc_g_server_avail_calls = 1; // as with maximum calls 1
        intptr_t s1, s2;
        RpcAssociation *a = open_pipe(&s1);
        RpcAssociation *b = open_pipe(&s2);
        write(a, s1, bind());
        write(b, s2, bind());
        EXPECT_TRUE(write(a, s1, request(4, "first", 3, 1)).empty());
        ASSERT_NE(Paused, nullptr) << "the first manager is paused";
        auto r = write(b, s2, request(0, "second", 3, 1));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, RPC_PDU_FAULT);
        EXPECT_EQ(r[0].status, NCA_S_SERVER_TOO_BUSY);
        size_t before = Slots[s1].out.size();
        task_enable(Paused);
        settle();
        ASSERT_EQ(Slots[s1].out.size(), before + 1);
        EXPECT_EQ(Slots[s1].out.back().substr(24), "first");
        rpc_g_server_avail_calls = saved;
        close_pipe(a, s1);
        close_pipe(b, s2);
    });
}

TEST(CoServer, BindResultsGroupsAndFragments) {
    run([] {
        RpcSyntaxId unknown = If.interface_id;
        unknown.uuid.time_low ^= 1;
        RpcSyntaxId other_version = If.interface_id;
        other_version.major = 9;
        intptr_t s1;
        RpcAssociation *a = open_pipe(&s1);
        auto r = write(a, s1,
                       pdu(RPC_PDU_BIND, 3,
                           bind_body(0, {element(0, If.interface_id), element(1, unknown),
                                         element(2, other_version)})));
        ASSERT_EQ(r.size(), 1u);
        const Bytes &ack = r[0].pdu;
        ASSERT_EQ(ack.size(), 32u + 3 * 24);
        EXPECT_EQ(ack[28], 3);
        uint16_t res[3][2];
        for (int i = 0; i < 3; i++)
            memcpy(res[i], ack.data() + 32 + 24 * i, 4);
        EXPECT_EQ(res[0][0], 0);
        EXPECT_EQ(res[0][1], 0);
        EXPECT_EQ(res[1][0], 2);
        EXPECT_EQ(res[1][1], 1);
        EXPECT_EQ(res[2][0], 2);
        uint32_t gid;
        memcpy(&gid, ack.data() + 20, 4);
        EXPECT_NE(gid, 0u);

        // Another pipe of the same user joins the group by its id and shares its contexts;
        // another user's pipe may not.
        intptr_t s2, s3;
        RpcAssociation *b = open_pipe(&s2);
        r = write(b, s2, pdu(RPC_PDU_BIND, 3, bind_body(gid, {element(5, unknown)})));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, RPC_PDU_BIND_ACK);
        r = write(b, s2, request(0, "shared", 3, 1, 0));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, RPC_PDU_RESPONSE) << "context 0 of the joined group";
        RpcAssociation *c = open_pipe(&s3, "OTHER");
        r = write(c, s3, bind(gid));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, RPC_PDU_BIND_NAK);
        EXPECT_EQ(r[0].status, 0u);

        // 5000 bytes in fragments of 2048: dispatched once, contiguous.
        Bytes stub;
        for (int i = 0; i < 5000; i++)
            stub += (char)(i * 7);
        Dispatched = 0;
        const uint32_t chunk = 2048 - 24;
        std::vector<Bytes> frags;
        for (uint32_t off = 0; off < stub.size(); off += chunk) {
            uint8_t fl =
                (off == 0 ? RPC_PFC_FIRST : 0) | (off + chunk >= stub.size() ? RPC_PFC_LAST : 0);
            frags.push_back(request(0, stub.substr(off, chunk), fl, 8, 0, 5000));
        }
        ASSERT_EQ(frags.size(), 3u);
        for (size_t i = 0; i + 1 < frags.size(); i++)
            EXPECT_TRUE(write(a, s1, frags[i]).empty());
        r = write(a, s1, frags.back());
        EXPECT_EQ(Dispatched, 1);
        Bytes back;
        for (const Reply &x : r)
            back += x.pdu.substr(24);
        EXPECT_EQ(back, stub);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].flags, RPC_PFC_FIRST);
        EXPECT_EQ(r[2].flags, RPC_PFC_LAST);

        // Two whole chunks of reply: three fragments, the last one empty.
        r = write(a, s1, request(1, le32(2 * chunk)));
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].pdu.size(), 2048u);
        EXPECT_EQ(r[1].pdu.size(), 2048u);
        EXPECT_EQ(r[2].pdu.size(), 24u);
        EXPECT_EQ(r[2].flags, RPC_PFC_LAST);

        // Two PDUs in one write, and a header split over writes.
        r = write(a, s1, request(0, "one", 3, 10) + request(0, "two", 3, 11));
        EXPECT_GE(r.size(), 1u);
        Bytes q = request(0, "split", 3, 12);
        EXPECT_TRUE(write(a, s1, q.substr(0, 10)).size() <= 1);
        r = write(a, s1, q.substr(10));
        bool split_answered = false;
        for (auto &w : Slots[s1].out)
            split_answered = split_answered || parse(w).call == 12;
        EXPECT_TRUE(split_answered);

        for (auto [x, s] : {std::pair{a, s1}, {b, s2}, {c, s3}})
            close_pipe(x, s);
    });
}

} // namespace

namespace {

// ---- NTLMSSP binds (after the rows above: the server has no registration until here) ----

Bytes auth_bind(uint8_t type, uint8_t level, uint32_t flags, uint32_t ctx_id = 7) {
    Bytes neg = Bytes("NTLMSSP\0\1\0\0\0", 12) + le32(flags);
    Bytes t = Bytes{(char)type, (char)level, 0, 0} + le32(ctx_id);
    return pdu(RPC_PDU_BIND, 3, bind_body(0, {element(0, If.interface_id)}) + t + neg, 1,
               (uint16_t)neg.size());
}
// The trailer and message of an answer with an authentication value.
struct AuthPart {
    uint8_t type = 0, level = 0;
    uint32_t ctx_id = 0, msg_type = 0, flags = 0;
};
AuthPart auth_part(const Reply &r) {
    AuthPart a;
    uint16_t alen = (uint8_t)r.pdu[10] | (uint8_t)r.pdu[11] << 8;
    if (alen < 28 || r.pdu.size() < 16u + alen + 8)
        return a;
    const char *t = r.pdu.data() + r.pdu.size() - alen - 8;
    a.type = (uint8_t)t[0];
    a.level = (uint8_t)t[1];
    memcpy(&a.ctx_id, t + 4, 4);
    if (memcmp(t + 8, "NTLMSSP", 8) == 0) {
        memcpy(&a.msg_type, t + 16, 4);
        memcpy(&a.flags, t + 28, 4);
    }
    return a;
}
RPC_STATUS Inq;
void op_inq(RpcMessage *m) {
    void *priv = nullptr;
    Inq = RpcBindingInqAuthClient(nullptr, &priv, nullptr, nullptr, nullptr, nullptr);
    reply(m, "ok", 2);
}

TEST(CoServer, NtlmsspBindsRefusedAndChallenged) {
    run([] {
        Routines[3] = op_inq;
        void *priv = nullptr;
        EXPECT_EQ(RpcBindingInqAuthClient(nullptr, &priv, nullptr, nullptr, nullptr, nullptr),
                  RPC_S_NO_CALL_ACTIVE);
        // Registered but without the accounts calls installed: refused as of an unknown service.
        ASSERT_EQ(RpcServerRegisterAuthInfo("OZKTEST", RPC_C_AUTHN_WINNT, nullptr, nullptr),
                  RPC_S_OK);
        {
            intptr_t slot;
            RpcAssociation *a = open_pipe(&slot);
            std::vector<Reply> r = write(a, slot, auth_bind(10, 2, 0x201));
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].type, RPC_PDU_BIND_NAK);
            EXPECT_EQ(r[0].status, (uint32_t)RPC_NAK_AUTH_TYPE);
            close_pipe(a, slot);
        }
        RpcNtlmsspUseLedger();
        struct Refusal {
            const char *what;
            uint8_t type, level;
            uint32_t flags;
            uint32_t reason;
        } refusals[] = {
            {"type 9 on a server for 10", 9, 2, 0x201, RPC_NAK_AUTH_TYPE},
            {"level 7", 10, 7, 0x201, RPC_NAK_NOT_SPECIFIED},
            {"level 1", 10, 1, 0x201, RPC_NAK_NOT_SPECIFIED},
            {"integrity is not provided", 10, 5, 0x201, RPC_NAK_NOT_SPECIFIED},
            {"privacy is not provided", 10, 6, 0x201, RPC_NAK_NOT_SPECIFIED},
            {"NT-only flag without NTLM", 10, 2, 0x101, RPC_NAK_NOT_SPECIFIED},
            {"neither Unicode nor OEM", 10, 2, 0x200, RPC_NAK_NOT_SPECIFIED},
        };
        for (const Refusal &f : refusals) {
            intptr_t slot;
            RpcAssociation *a = open_pipe(&slot);
            std::vector<Reply> r = write(a, slot, auth_bind(f.type, f.level, f.flags));
            ASSERT_EQ(r.size(), 1u) << f.what;
            EXPECT_EQ(r[0].type, RPC_PDU_BIND_NAK) << f.what;
            EXPECT_EQ(r[0].status, f.reason) << f.what;
            close_pipe(a, slot);
        }

        // 0x201 comes back with 0x201 (and no LM key); a requested level 3 becomes 4. A
        // request in place of the auth3 is served, the association unauthenticated.
        for (uint8_t level : {2, 3}) {
            intptr_t slot;
            RpcAssociation *a = open_pipe(&slot);
            std::vector<Reply> r = write(a, slot, auth_bind(10, level, 0x201, 0x55));
            ASSERT_EQ(r.size(), 1u);
            ASSERT_EQ(r[0].type, RPC_PDU_BIND_ACK);
            AuthPart p = auth_part(r[0]);
            EXPECT_EQ(p.type, 10);
            EXPECT_EQ(p.level, level == 3 ? 4 : level);
            EXPECT_EQ(p.ctx_id, 0x55u);
            EXPECT_EQ(p.msg_type, 2u);
            EXPECT_EQ(p.flags & 0x2FF, 0x201u);
            EXPECT_TRUE(p.flags & 0x00800000) << "target information offered";
            Inq = 0;
            r = write(a, slot, request(3, "", 3, 2));
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].type, RPC_PDU_RESPONSE);
            EXPECT_EQ(Inq, RPC_S_BINDING_HAS_NO_AUTH);
            close_pipe(a, slot);
        }

        // An auth3 at another level than the bind_ack's is ignored: still unauthenticated.
        intptr_t slot;
        RpcAssociation *a = open_pipe(&slot);
        ASSERT_EQ(write(a, slot, auth_bind(10, 3, 0x201)).size(), 1u);
        Bytes type3 = Bytes("NTLMSSP\0\3\0\0\0", 12) + Bytes(52, 0);
        Bytes auth3 = pdu(RPC_PDU_AUTH3, 3, Bytes(4, ' ') + Bytes{10, 3, 0, 0} + le32(7) + type3, 1,
                          (uint16_t)type3.size());
        EXPECT_TRUE(write(a, slot, auth3).empty()) << "no answer to an auth3";
        Inq = 0;
        std::vector<Reply> r = write(a, slot, request(3, "", 3, 2));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(Inq, RPC_S_BINDING_HAS_NO_AUTH);
        close_pipe(a, slot);
        Routines[3] = op_peer;
    });
}

} // namespace
