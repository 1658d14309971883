// In-process RPC pipes against the real RPC run time: SMB tasks with request contexts of their
// own open, write, read and close a test interface's pipe through the connection slots. Covered:
// the transport table's own rows, bind and calls small and large (replies read in pieces), the
// slot limit with its log event, a close while the worker sends, the session's user seen by
// the manager, and handles that outlive their slot.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "srvsmb/rpcpipe.h"
#include "srvsmb/smbsrv.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

// What reached the System log, and the tag of the one allocation a test watches being freed.
std::vector<std::pair<uint32_t, std::string>> Logged;
void *Watched;
uint32_t WatchedTag;

extern "C" {
void SrvErrorLogWrite(uint32_t event_id, const void *, uint32_t, const char *strings,
                      uint32_t count) {
    Logged.emplace_back(event_id, count && strings ? strings : "");
}
void lmfree(void *ptr) {
    if (ptr && ptr == Watched) {
        memcpy(&WatchedTag, ptr, 4);
        Watched = nullptr;
    }
    free(ptr);
}
}

namespace {

using Bytes = std::string;

constexpr uint8_t kBind = 11, kBindAck = 12, kBindNak = 13, kRequest = 0, kResponse = 2;

// ---- The test interface ----

void reply(RpcMessage *m, const void *data, uint32_t n) {
    m->buffer_length = n;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    memcpy(m->buffer, data, n);
}
void op_echo(RpcMessage *m) {
    Bytes copy(static_cast<char *>(m->buffer), m->buffer_length);
    reply(m, copy.data(), (uint32_t)copy.size());
}
// The SMB user of the request the worker adopted, and who the run time thinks is connected.
void op_who(RpcMessage *m) {
    SmbRequest *req = srv_curreq();
    std::string s = "?";
    if (req && req->session && req->session->curuser && req->session->curuser->ctx.Token) {
        const MBSCHAR_STRING &a = req->session->curuser->ctx.Token->AccountName;
        s.assign(a.Buffer, a.Length);
    }
    RpcBindingRecord *b = I_RpcGetCurrentCallHandle();
    auto *a = b ? static_cast<RpcAssociation *>(b->proto_object) : nullptr;
    s += "|";
    s += a && a->peer ? a->peer : "?";
    reply(m, s.data(), (uint32_t)s.size());
}
RpcDispatchFn Routines[] = {op_echo, op_who};
RpcDispatchTable Table = {2, Routines};
RpcInterfaceRecord If = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b50, 0x6970, 0x6501, 0x80, 0x01, {0, 0, 0, 0, 0, 0x50}}, 1, 0},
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
constexpr uint32_t kMaxCalls = 2; // three slots

// ---- PDUs as a client writes them ----

Bytes le16(uint16_t v) {
    return Bytes{(char)v, (char)(v >> 8)};
}
Bytes le32(uint32_t v) {
    return le16((uint16_t)v) + le16((uint16_t)(v >> 16));
}
Bytes syntax(const RpcSyntaxId &id) {
    return le32(id.uuid.time_low) + le16(id.uuid.time_mid) + le16(id.uuid.time_hi_and_version) +
           Bytes{(char)id.uuid.clock_seq_hi_and_reserved, (char)id.uuid.clock_seq_low} +
           Bytes(reinterpret_cast<const char *>(id.uuid.node), 6) + le16(id.major) + le16(id.minor);
}
Bytes pdu(uint8_t type, uint8_t flags, const Bytes &body, uint32_t call = 1, int frag_len = -1) {
    Bytes h = {5, 0, (char)type, (char)flags, 0x10, 0, 0, 0};
    return h + le16((uint16_t)(frag_len < 0 ? 16 + body.size() : frag_len)) + le16(0) + le32(call) +
           body;
}
// A bind offering xmit and recv as the client's fragment sizes.
Bytes bind(uint16_t xmit = 2048, uint16_t recv = 2048) {
    return pdu(kBind, 3,
               le16(xmit) + le16(recv) + le32(0) + Bytes{1, 0, 0, 0} + le16(0) + Bytes{1, 0} +
                   syntax(If.interface_id) + syntax(If.transfer_syntax));
}
// The request fragments of one call, each within the pipe's fragment size.
std::vector<Bytes> request(uint16_t op, const Bytes &stub, uint32_t call, size_t frag = 2048) {
    std::vector<Bytes> out;
    size_t chunk = frag - 24, pos = 0;
    do {
        size_t n = std::min(chunk, stub.size() - pos);
        uint8_t flags = (pos == 0 ? 1 : 0) | (pos + n == stub.size() ? 2 : 0);
        out.push_back(pdu(kRequest, flags,
                          le32((uint32_t)stub.size()) + le16(0) + le16(op) + stub.substr(pos, n),
                          call));
        pos += n;
    } while (pos < stub.size());
    return out;
}
uint16_t frag_len(const Bytes &p) {
    return (uint16_t)((uint8_t)p[8] | (uint8_t)p[9] << 8);
}

// ---- SMB tasks ----

struct Client {
    SECURITY_TOKEN tok{};
    SesUser user{};
    SmbSession ses{};
    SmbRequest req{};
    char name[16] = "PIPEUSER";
    std::function<void(Client &)> fn;
    bool done = false;
    Task *task = nullptr;
    explicit Client(const char *account) {
        strncpy(name, account, sizeof name - 1);
        tok.AccountName = {(uint16_t)strlen(name), (uint16_t)sizeof name, name};
        user.ctx.Token = &tok;
        ses.curuser = &user;
        ses.fd = -1;
        req.session = &ses;
    }
};
Client *Starting;
void client_main() {
    Client *c = Starting;
    task_SetSStructPtr(&c->req);
    task_set_gid(4242);
    c->fn(*c);
    c->done = true;
}

// One whole PDU from the pipe, read in pieces of at most piece bytes; pieces counts the reads
// that reported more data.
Bytes read_pdu(uint32_t slot, int piece, int *more = nullptr) {
    Bytes got;
    for (int i = 0; i < 1000; i++) {
        std::vector<char> buf((size_t)piece);
        int len = piece, flags = 0;
        EXPECT_EQ(rpcpipe_read(slot, buf.data(), &len, &flags), 0);
        got.append(buf.data(), (size_t)len);
        if (flags & 0x02) {
            if (more)
                ++*more;
            continue;
        }
        break;
    }
    return got;
}

// Writes every fragment, then reads the reply's fragments until the last one.
std::vector<Bytes> call(uint32_t slot, const std::vector<Bytes> &frags, int piece = 4096,
                        int *more = nullptr) {
    for (const Bytes &f : frags)
        EXPECT_EQ(rpcpipe_write(slot, f.data(), (int)f.size()), 0);
    std::vector<Bytes> out;
    for (;;) {
        Bytes p = read_pdu(slot, piece, more);
        if (p.size() < 16)
            break;
        out.push_back(p);
        if ((uint8_t)p[2] != kResponse || ((uint8_t)p[3] & 2))
            break;
    }
    return out;
}
Bytes stub_of(const std::vector<Bytes> &frags) {
    Bytes s;
    for (const Bytes &f : frags)
        s += f.substr(24, frag_len(f) - 24);
    return s;
}

struct RpcPipeTest : ::testing::Test {
    int ready[2] = {-1, -1};
    std::vector<Client *> clients;

    static int noop(void *, intptr_t, intptr_t) { return 0; }

    void SetUp() override {
        alarm(60);
        static bool started;
        if (!started) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            ASSERT_EQ(RpcServerRegisterIf(&If, nullptr, nullptr), RPC_S_OK);
            ASSERT_EQ(rpc__server_use_my_protseq_ep("ncacn_np", kMaxCalls, "\\PIPE\\ozkunit",
                                                    nullptr, &np_inprocess_ops),
                      RPC_S_OK);
            ASSERT_EQ(rpc__call_init(10000000), RPC_S_OK); // as SrvRpcInit starts it
            started = true;
        }
        Logged.clear();
        // An always-readable descriptor keeps each pass of the poll loop short.
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(write(ready[1], "x", 1), 1);
        fpoll_add(ready[0], noop, nullptr, 0, POLLIN);
    }
    void TearDown() override {
        pump();
        for (Client *c : clients) {
            EXPECT_TRUE(c->done) << "an SMB task is still waiting";
            if (c->done)
                delete c;
        }
        fpoll_delete(ready[0]);
        close(ready[0]);
        close(ready[1]);
        alarm(0);
    }
    Client *start(std::function<void(Client &)> fn, const char *account = "PIPEUSER") {
        Client *c = new Client(account);
        c->fn = std::move(fn);
        Starting = c;
        c->task = task_create(client_main, nullptr, 0, 0);
        clients.push_back(c);
        pump();
        return c;
    }
    // Runs the tasks until nothing is left to do.
    void pump(int rounds = 400) {
        for (int i = 0; i < rounds; i++) {
            fpoll_poll();
            task_swtch();
        }
    }
    // Runs fn in an SMB task to its end.
    void run(std::function<void(Client &)> fn, const char *account = "PIPEUSER") {
        Client *c = start(std::move(fn), account);
        pump();
        ASSERT_TRUE(c->done);
    }
};

// Opens the pipe and binds: the slot.
uint32_t open_bound(uint16_t xmit = 2048, uint16_t recv = 2048, Bytes *ack = nullptr) {
    uint32_t slot = 0;
    EXPECT_EQ(rpcsrv_connect(&slot, "ozkunit"), 0);
    std::vector<Bytes> r = call(slot, {bind(xmit, recv)});
    if (ack && !r.empty())
        *ack = r[0];
    EXPECT_EQ(r.size(), 1u);
    EXPECT_TRUE(!r.empty() && (uint8_t)r[0][2] == kBindAck);
    return slot;
}

RpcBindingRecord *endpoint() {
    void *addr = nullptr;
    EXPECT_EQ(np_inprocess_ops.createaddr("", "ozkunit", &addr), RPC_S_OK);
    RpcBindingRecord *b = rpc__binding_lookup("ncacn_np", addr);
    np_inprocess_ops.freeaddr(addr);
    return b;
}

TEST_F(RpcPipeTest, TransportTableRows) {
    RpcTransportOps &o = np_inprocess_ops;
    EXPECT_EQ(o.version, 1u);
    EXPECT_EQ(o.max_frag, uint32_t(RPCPIPE_BUFSIZE));
    EXPECT_EQ(o.addr_size, 0u);
    void **slots = reinterpret_cast<void **>(&o.createaddr);
    for (int i = 0; i < 22; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;

    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(o.createaddr(nullptr, "\\PIPE\\x", &a), RPC_S_OK);
    auto *r = static_cast<RpcPipeServerRecord *>(a);
    EXPECT_EQ(r->tag, RPCPIPE_TAG_LIVE);
    char text[64];
    o.getaddr(a, text, sizeof text);
    EXPECT_STREQ(text, "[\\\\PIPE\\\\x]");
    EXPECT_EQ(o.xaddrsize(a), strlen(text) + 1);
    o.getaddr(a, text, 5);
    EXPECT_STREQ(text, "[\\\\P") << "cut to the room given";
    ASSERT_EQ(o.createaddr("", "X", &b), RPC_S_OK);
    EXPECT_EQ(o.cmpaddr(a, b), 0) << "prefix and case of a pipe name do not matter";
    o.freeaddr(b);
    ASSERT_EQ(o.createaddr("srv", "x", &b), RPC_S_OK);
    EXPECT_NE(o.cmpaddr(a, b), 0) << "another network address";
    o.freeaddr(b);

    r->waiter = task_get_taskid();
    auto *copy = static_cast<RpcPipeServerRecord *>(o.dupaddr(a));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->length, r->length);
    EXPECT_EQ(copy->waiter, nullptr);
    EXPECT_EQ(o.cmpaddr(a, copy), 0);
    o.freeaddr(copy);
    Watched = a;
    o.freeaddr(a);
    EXPECT_EQ(WatchedTag, RPCPIPE_TAG_FREED);

    std::string longname(300, 'n');
    EXPECT_EQ(o.createaddr("", longname.c_str(), &a), RPC_S_INVALID_ENDPOINT_FORMAT);
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(rpcsrv_exists(longname.c_str()));

    intptr_t fd = 0;
    uint32_t n = 0;
    struct Unsupported {
        const char *what;
        RPC_STATUS st;
    } rows[] = {
        {"open", o.open(&fd, nullptr)},
        {"disconnect", o.disconnect(1)},
        {"sendreceive", o.sendreceive(1, "", 0, nullptr, &n)},
        {"setup_unknown", o.setup_unknown("ncacn_np", nullptr, nullptr, 1, &fd)},
        {"unbind", o.unbind(1)},
        {"explode", o.explode(nullptr, nullptr, 0, 0, nullptr, nullptr)},
    };
    for (const Unsupported &u : rows)
        EXPECT_EQ(u.st, 1764u) << u.what;
    EXPECT_EQ(o.resolve(nullptr, "x"), nullptr);
    EXPECT_EQ(o.construct(nullptr, &n, &n), nullptr);
}

TEST_F(RpcPipeTest, EndpointRecordAndNames) {
    RpcBindingRecord *b = endpoint();
    ASSERT_NE(b, nullptr);
    auto *r = reinterpret_cast<RpcPipeServerRecord *>(rpc__ozksrv_getfd(b));
    ASSERT_EQ(static_cast<void *>(r), b->xaddr) << "the descriptor is the record itself";
    EXPECT_EQ(r->openmode, 2);
    EXPECT_EQ(r->pipemode, 0x8500);
    EXPECT_EQ(r->nslots, kMaxCalls + 1);
    EXPECT_EQ(r->outsize, RPCPIPE_BUFSIZE);
    EXPECT_EQ(r->insize, RPCPIPE_BUFSIZE);
    EXPECT_NE(r->slots, nullptr) << "made by listen";
    EXPECT_TRUE(rpcsrv_exists("ozkunit"));
    EXPECT_TRUE(rpcsrv_exists("/PIPE/OzkUnit"));
    EXPECT_TRUE(rpcsrv_exists("\\pipe\\ozkunit"));
    EXPECT_FALSE(rpcsrv_exists("ozktest"));
    uint32_t slot = 0;
    EXPECT_EQ(rpcsrv_connect(&slot, "ozktest"), 3);
}

TEST_F(RpcPipeTest, BindAndCallsSmallAndLarge) {
    run([](Client &) {
        uint32_t slot = open_bound();
        EXPECT_LT(slot & 0xFFFF, kMaxCalls + 1);
        Bytes small(100, 's');
        std::vector<Bytes> r = call(slot, request(0, small, 2));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ((uint8_t)r[0][2], kResponse);
        EXPECT_EQ(stub_of(r), small);

        // 100,000 bytes each way: the request in fragments of 2048, the reply read in pieces
        // of 1000 bytes with the more-data flag.
        Bytes big;
        for (int i = 0; i < 100000; i++)
            big += (char)(i * 7);
        int more = 0;
        r = call(slot, request(0, big, 3), 1000, &more);
        ASSERT_FALSE(r.empty());
        for (const Bytes &f : r) {
            EXPECT_EQ((uint8_t)f[2], kResponse);
            EXPECT_LE(f.size(), 2048u);
            EXPECT_EQ(f.size(), frag_len(f));
        }
        EXPECT_EQ(r.front().size(), 2048u);
        EXPECT_EQ(stub_of(r), big);
        EXPECT_GE(more, (int)r.size()) << "each fragment came in more than one read";

        // Many calls on one pipe.
        for (uint32_t i = 0; i < 50; i++) {
            Bytes s = "call " + std::to_string(i);
            r = call(slot, request(0, s, 10 + i));
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(stub_of(r), s);
        }
        RpcBindingRecord *b = endpoint();
        RpcAssociation *a = rpc__ozksrv_lookup_assoc(b, slot);
        ASSERT_NE(a, nullptr);
        rpcpipe_close(slot);
        EXPECT_EQ(rpc__ozksrv_lookup_assoc(b, slot), nullptr) << "the association is gone";
        EXPECT_EQ(rpcpipe_slot(slot), nullptr) << "the slot is free";
        // The old handle names nothing any more.
        EXPECT_EQ(rpcpipe_write(slot, "x", 1), -1);
        int len = 10, flags = 7;
        char buf[10];
        EXPECT_EQ(rpcpipe_read(slot, buf, &len, &flags), 0);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(flags, 0);
        rpcpipe_close(slot);
    });
}

TEST_F(RpcPipeTest, SeveralPdusInOneWrite) {
    run([](Client &) {
        uint32_t slot = 0;
        ASSERT_EQ(rpcsrv_connect(&slot, "ozkunit"), 0);
        // A bind and a call of three fragments in one write: each PDU is taken in turn, and
        // the answers come one read each.
        Bytes all = bind();
        for (const Bytes &f : request(0, Bytes(5000, 'm'), 2))
            all += f;
        EXPECT_EQ(rpcpipe_write(slot, all.data(), (int)all.size()), 0);
        Bytes ack = read_pdu(slot, 4096);
        ASSERT_GE(ack.size(), 16u);
        EXPECT_EQ((uint8_t)ack[2], kBindAck);
        std::vector<Bytes> r;
        for (;;) {
            Bytes p = read_pdu(slot, 4096);
            ASSERT_GE(p.size(), 24u);
            r.push_back(p);
            if ((uint8_t)p[3] & 2)
                break;
        }
        EXPECT_EQ(stub_of(r), Bytes(5000, 'm'));
        rpcpipe_close(slot);
    });
}

TEST_F(RpcPipeTest, ManagerSeesTheSessionUser) {
    run(
        [](Client &) {
            uint32_t slot = open_bound();
            std::vector<Bytes> r = call(slot, request(1, "", 2));
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(stub_of(r), "ALICE|user:ALICE");
            rpcpipe_close(slot);
        },
        "ALICE");
}

TEST_F(RpcPipeTest, SlotLimitLogsAndTheEndpointStays) {
    run([](Client &) {
        std::vector<uint32_t> open;
        for (uint32_t i = 0; i < kMaxCalls + 1; i++) {
            uint32_t slot = 0;
            ASSERT_EQ(rpcsrv_connect(&slot, "ozkunit"), 0) << i;
            open.push_back(slot);
        }
        uint32_t slot = 0;
        EXPECT_EQ(rpcsrv_connect(&slot, "ozkunit"), 1764);
        ASSERT_EQ(Logged.size(), 1u);
        EXPECT_EQ(Logged[0].first, 6505u);
        EXPECT_EQ(Logged[0].second, "\\PIPE\\ozkunit");
        // Every open slot still works.
        for (uint32_t s : open) {
            std::vector<Bytes> r = call(s, {bind()});
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ((uint8_t)r[0][2], kBindAck);
        }
        rpcpipe_close(open[1]);
        ASSERT_EQ(rpcsrv_connect(&slot, "ozkunit"), 0) << "a closed slot is free again";
        EXPECT_EQ(slot & 0xFFFF, open[1] & 0xFFFF);
        EXPECT_NE(slot, open[1]) << "a new generation";
        open[1] = slot;
        std::vector<Bytes> r = call(slot, {bind()});
        EXPECT_EQ(r.size(), 1u);
        for (uint32_t s : open)
            rpcpipe_close(s);
    });
}

// The bind_ack takes the client's fragment sizes up to the pipe's buffer, and calls then run in
// fragments of the agreed sizes both ways.
TEST_F(RpcPipeTest, BindAgreesOnTheClientsFragmentSizes) {
    struct Row {
        uint16_t xmit, recv;         // the client's offer
        uint16_t ack_xmit, ack_recv; // the server's max_xmit_frag, max_recv_frag
    } rows[] = {
        {4280, 4280, 4280, 4280},
        {5840, 4280, 4280, 5840},
        {2048, 2048, 2048, 2048},
        {1432, 1432, 1432, 1432},
        {65535, 65535, RPCPIPE_BUFSIZE, RPCPIPE_BUFSIZE},
        {0, 0, 1432, 1432}, // no offer: the protocol's default
    };
    for (const Row &row : rows) {
        run([&row](Client &) {
            Bytes ack;
            uint32_t slot = open_bound(row.xmit, row.recv, &ack);
            ASSERT_GE(ack.size(), 20u);
            EXPECT_EQ((uint8_t)ack[16] | (uint8_t)ack[17] << 8, row.ack_xmit) << row.xmit;
            EXPECT_EQ((uint8_t)ack[18] | (uint8_t)ack[19] << 8, row.ack_recv) << row.xmit;
            Bytes big(3 * 65536, 'f');
            for (size_t i = 0; i < big.size(); i++)
                big[i] = (char)(i * 13);
            std::vector<Bytes> r = call(slot, request(0, big, 5, row.ack_recv), 65536);
            ASSERT_FALSE(r.empty());
            EXPECT_EQ(r.front().size(), row.ack_xmit) << "the reply in fragments of max_xmit";
            for (const Bytes &f : r)
                EXPECT_LE(f.size(), row.ack_xmit);
            EXPECT_EQ(stub_of(r), big);
            rpcpipe_close(slot);
        });
    }
}

// Records what each send of the transport answered.
std::vector<RPC_STATUS> Sends;
RPC_STATUS (*RealSend)(intptr_t, const void *, uint32_t);
RPC_STATUS recording_send(intptr_t fd, const void *data, uint32_t length) {
    RPC_STATUS st = RealSend(fd, data, length);
    Sends.push_back(st);
    return st;
}

TEST_F(RpcPipeTest, CloseWhileTheWorkerSendsAnswers1008AndFreesTheSlot) {
    RealSend = np_inprocess_ops.send;
    np_inprocess_ops.send = recording_send;
    Sends.clear();
    uint32_t slot = 0;
    Client *c = start([&slot](Client &) {
        slot = open_bound();
        Bytes big(20000, 'b');
        for (const Bytes &f : request(0, big, 2))
            EXPECT_EQ(rpcpipe_write(slot, f.data(), (int)f.size()), 0);
        Bytes first = read_pdu(slot, 4096);
        EXPECT_EQ(first.size(), 2048u) << "one fragment; the worker waits to send the next";
    });
    pump();
    ASSERT_TRUE(c->done);
    // The bind_ack and two fragments went out (the second waits in the slot unread); the third
    // waits to be sent.
    EXPECT_EQ(Sends, (std::vector<RPC_STATUS>{0, 0, 0}));
    RpcBindingRecord *b = endpoint();
    ASSERT_NE(rpc__ozksrv_lookup_assoc(b, slot), nullptr);
    run([&slot](Client &) { rpcpipe_close(slot); });
    pump();
    np_inprocess_ops.send = RealSend;
    EXPECT_EQ(Sends, (std::vector<RPC_STATUS>{0, 0, 0, RPC_T_CONN_BROKEN}));
    EXPECT_EQ(rpcpipe_slot(slot), nullptr) << "the slot is free";
    EXPECT_EQ(rpc__ozksrv_lookup_assoc(b, slot), nullptr);
}

TEST_F(RpcPipeTest, SessionSignalEndsAWaitingRead) {
    uint32_t slot = 0;
    int got = -1;
    Client *c = start([&](Client &) {
        slot = open_bound();
        char buf[16];
        int len = sizeof buf, flags = 0;
        EXPECT_EQ(rpcpipe_read(slot, buf, &len, &flags), 0); // no call: waits
        got = len;
    });
    pump();
    EXPECT_FALSE(c->done);
    task_signal(4242, 1);
    pump();
    EXPECT_TRUE(c->done);
    EXPECT_EQ(got, 0);
    run([&slot](Client &) { rpcpipe_close(slot); });
    EXPECT_EQ(rpcpipe_slot(slot), nullptr);
}

TEST_F(RpcPipeTest, AssociationEndedByTheRunTime) {
    run([](Client &) {
        uint32_t slot = open_bound();
        // A fragment longer than the pipe's fragment size: answered, then the run time ends
        // the association.
        Bytes bad = pdu(kRequest, 3, Bytes(100, 0), 2, 4000);
        EXPECT_EQ(rpcpipe_write(slot, bad.data(), (int)bad.size()), 0);
        Bytes r = read_pdu(slot, 4096);
        ASSERT_GE(r.size(), 16u);
        EXPECT_NE((uint8_t)r[2], kResponse);
        EXPECT_EQ(rpc__ozksrv_lookup_assoc(endpoint(), slot), nullptr);
        ASSERT_NE(rpcpipe_slot(slot), nullptr) << "the SMB side still holds the slot";
        EXPECT_EQ(rpcpipe_slot(slot)->assoc, nullptr);
        // Nothing waits for an answer that cannot come.
        char buf[16];
        int len = sizeof buf, flags = 0;
        EXPECT_EQ(rpcpipe_read(slot, buf, &len, &flags), 0);
        EXPECT_EQ(len, 0);
        Bytes b = bind();
        EXPECT_EQ(rpcpipe_write(slot, b.data(), (int)b.size()), -1);
        rpcpipe_close(slot);
        EXPECT_EQ(rpcpipe_slot(slot), nullptr);
    });
}

TEST_F(RpcPipeTest, BindNakBeforeBindIsDelivered) {
    run([](Client &) {
        uint32_t slot = 0;
        ASSERT_EQ(rpcsrv_connect(&slot, "ozkunit"), 0);
        std::vector<Bytes> r = call(slot, request(0, "x", 1));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ((uint8_t)r[0][2], kBindNak);
        rpcpipe_close(slot);
    });
}

} // namespace
