// The winsif server stubs on hand-built requests: a big-endian request of operations 5 and 19 is
// answered as its little-endian twin is; operation 14's null names pointer; operation 13's short
// string refused and sent back unchanged; null pointers of operations 3 and 18 accepted; a
// refused caller's status travels in the reply, not as a fault.
#include <string.h>

#include <vector>

#include "core/netbios.h"
#include "intfkit.h"
#include "rpc/exception.h"
#include "ifsloop.h"
#include "rpc/rpcint.h"

namespace {

using intfkit::on_thread;
using namespace winsif;

// The client frame's implicit binding variable, named before the description is first used.
RPC_BINDING_HANDLE ClientBinding;
const bool ClientBindingSet = (winsif::set_implicit_binding(&ClientBinding), true);

int Allowed = 1;
int check_caller() {
    return Allowed;
}

const uint32_t A = 0x0A000001;

RPC_STATUS reply_buffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

RPC_BINDING_HANDLE binding() {
    static RpcProtocolOps loop = rpc__ncacn_info;
    static RPC_BINDING_HANDLE b = nullptr;
    if (!b) {
        loop.getbuffer = reply_buffer;
        RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b);
        b->proto = &loop;
    }
    return b;
}

struct Reply {
    RPC_STATUS fault = 0;
    std::vector<uint8_t> stub;
    uint32_t u32(size_t at) const {
        return at + 4 <= stub.size() ? uint32_t(stub[at] | stub[at + 1] << 8 | stub[at + 2] << 16 |
                                                uint32_t(stub[at + 3]) << 24)
                                     : 0xDEADBEEF;
    }
    uint32_t status() const { return u32(stub.size() - 4); }
};

// One call through the server frame on a thread of its own (its own database session).
Reply call(uint32_t opnum, std::vector<uint8_t> request, uint32_t data_rep = 0x10) {
    return on_thread([&] {
        Reply r;
        RpcMessage m = {};
        m.binding = binding();
        m.data_rep = data_rep;
        m.buffer = request.data();
        m.buffer_length = uint32_t(request.size());
        m.proc_num = opnum;
        m.interface_info = WinsIfServerIfHandle;
        r.fault = rpc_guarded([&] { ndrstub::serve(&m); });
        if (!r.fault) {
            auto *p = static_cast<uint8_t *>(m.buffer);
            r.stub.assign(p, p + m.buffer_length);
            rpc__msg_free(m.reserved);
        }
        return r;
    });
}

void put16(std::vector<uint8_t> &v, uint16_t x, bool big) {
    if (big) {
        v.push_back(uint8_t(x >> 8));
        v.push_back(uint8_t(x));
    } else {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
}
void put32(std::vector<uint8_t> &v, uint32_t x, bool big) {
    put16(v, uint16_t(big ? x >> 16 : x), big);
    put16(v, uint16_t(big ? x : x >> 16), big);
}
void put64(std::vector<uint8_t> &v, uint64_t x, bool big) {
    put32(v, uint32_t(big ? x >> 32 : x), big);
    put32(v, uint32_t(big ? x : x >> 32), big);
}
void pad(std::vector<uint8_t> &v, size_t to) {
    while (v.size() % to)
        v.push_back(0);
}

// Operation 5: owner address {0, 4, ip}, minimum, maximum.
std::vector<uint8_t> get_db_recs(uint32_t ip, uint64_t lo, uint64_t hi, bool big) {
    std::vector<uint8_t> v{0, 0, 0, 0};
    put32(v, 4, big);
    put32(v, ip, big);
    pad(v, 8);
    put64(v, lo, big);
    put64(v, hi, big);
    return v;
}

class WinsIfStubs : public nmskit::Served {
protected:
    void SetUp() override {
        nmskit::Served::SetUp();
        Allowed = 1;
        WinsIntfCheckCaller = check_caller;
        WinsLocalAddress = WinsAddress{4, A, 0};
        std::vector<NmsDbRow> rows;
        for (int i = 0; i < 5; i++) {
            char n[16];
            snprintf(n, sizeof n, "STUB%d", i);
            rows.push_back(dbkit::local_unique(n, 0x0A000010u + uint32_t(i), uint64_t(i + 1), 77));
        }
        start({{0, A}}, rows, 10);
        intfkit::fakes = intfkit::Fakes{};
        intf_browser_reset();
    }
    void TearDown() override {
        intf_browser_reset();
        WinsIntfCheckCaller = sec_check_caller;
        nmskit::Served::TearDown();
    }
};

TEST_F(WinsIfStubs, BigEndianRequestsAreAnsweredAsLittleEndianOnes) {
    std::vector<uint8_t> le, be;
    put16(le, 1, false);
    put16(be, 1, true);
    Reply a = call(WinsStatusNew_op, le), b = call(WinsStatusNew_op, be, 0x00);
    ASSERT_EQ(a.fault, 0);
    ASSERT_EQ(b.fault, 0);
    EXPECT_EQ(a.status(), 0u);
    EXPECT_EQ(a.u32(0), 1u) << "one owner";
    ASSERT_EQ(a.stub.size(), b.stub.size());
    for (size_t i = 0; i < a.stub.size(); i++)
        EXPECT_EQ(a.stub[i], b.stub[i]) << "byte " << i;

    Reply c = call(WinsGetDbRecs_op, get_db_recs(A, 2, 4, false));
    Reply d = call(WinsGetDbRecs_op, get_db_recs(A, 2, 4, true), 0x00);
    ASSERT_EQ(c.fault, 0);
    ASSERT_EQ(d.fault, 0);
    EXPECT_EQ(c.status(), 0u);
    EXPECT_EQ(c.u32(0), 3u * 64) << "buffer size";
    EXPECT_EQ(c.u32(8), 3u) << "records";
    EXPECT_EQ(c.u32(12), 3u) << "total";
    EXPECT_EQ(c.stub, d.stub);
    // Maximum below minimum, in either representation.
    EXPECT_EQ(call(WinsGetDbRecs_op, get_db_recs(A, 5, 4, true), 0x00).status(), WINSINTF_FAILURE);
}

TEST_F(WinsIfStubs, NullPointersAndShortStrings) {
    // Operation 14: a names record with a null pointer and 4000.
    Reply old = call(WinsGetBrowserNames_Old_op, {});
    ASSERT_EQ(old.fault, 0);
    ASSERT_EQ(old.stub.size(), 12u);
    EXPECT_EQ(old.u32(0), 0u);
    EXPECT_EQ(old.u32(4), 0u);
    EXPECT_EQ(old.status(), WINSINTF_FAILURE);

    // Operation 13: a string one byte short of the name and its NUL: 4000 and the string as
    // it came.
    const char *own = getozkname();
    ASSERT_TRUE(own && *own);
    std::string sent(strlen(own) - 1, 'a');
    sent.push_back('\0');
    std::vector<uint8_t> s;
    put32(s, uint32_t(sent.size()), false);
    put32(s, 0, false);
    put32(s, uint32_t(sent.size()), false);
    s.insert(s.end(), sent.begin(), sent.end());
    Reply n = call(WinsGetNameAndAdd_op, s);
    ASSERT_EQ(n.fault, 0);
    EXPECT_EQ(n.status(), WINSINTF_FAILURE);
    ASSERT_GE(n.stub.size(), 24u + sent.size());
    EXPECT_EQ(n.u32(12), sent.size()) << "the string's count";
    EXPECT_EQ(memcmp(n.stub.data() + 24, sent.data(), sent.size()), 0);
    // One byte more: the name.
    sent.insert(sent.begin(), 'a');
    s.clear();
    put32(s, uint32_t(sent.size()), false);
    put32(s, 0, false);
    put32(s, uint32_t(sent.size()), false);
    s.insert(s.end(), sent.begin(), sent.end());
    n = call(WinsGetNameAndAdd_op, s);
    EXPECT_EQ(n.status(), 0u);
    EXPECT_EQ(n.u32(8), A) << "this server's address";
    ASSERT_GE(n.stub.size(), 24u + strlen(own));
    EXPECT_EQ(memcmp(n.stub.data() + 24, own, strlen(own)), 0);

    // Operation 3 with a null path loads the Datafiles list; operation 18 with a null name lists
    // from the first row.
    intfkit::fakes.datafile = "/nonexistent/lmhosts";
    std::vector<uint8_t> init;
    put32(init, 0, false);
    put32(init, 0, false);
    Reply i = call(WinsDoStaticInit_op, init);
    ASSERT_EQ(i.fault, 0);
    EXPECT_EQ(i.status(), WINSINTF_STATIC_INIT_FAILED);
    EXPECT_EQ(intfkit::fakes.datafiles_read, 1);
    std::vector<uint8_t> q;
    for (uint32_t w : {0u, 0u, 0u, 0u, 2u, 0u})
        put32(q, w, false);
    Reply r = call(WinsGetDbRecsByName_op, q);
    ASSERT_EQ(r.fault, 0);
    EXPECT_EQ(r.status(), 0u);
    EXPECT_EQ(r.u32(8), 2u) << "two records wanted";

    // A refused caller gets its status in a reply.
    Allowed = 0;
    std::vector<uint8_t> cmd;
    put16(cmd, 1, false);
    Reply refused = call(WinsStatusNew_op, cmd);
    ASSERT_EQ(refused.fault, 0);
    EXPECT_EQ(refused.status(), WINSINTF_ACCESS_DENIED);
}

// The interface's client frame (the one the client library's stubs run) against these stubs:
// what a manager sets comes back as the client reads it.
TEST_F(WinsIfStubs, ClientFrameAgainstTheStubs) {
    ASSERT_TRUE(ClientBindingSet);
    ClientBinding = ifsloop::binding(winsif_server());
    auto call = [](Opnum op, void **args) {
        return on_thread([&] {
            uint32_t st = 0;
            RPC_STATUS raised = rpc_guarded([&] { st = ndrstub::call(stubs(), op, args); });
            return raised ? uint32_t(raised) : st;
        });
    };
    uint32_t command = 1;
    WINSINTF_RESULTS_NEW_T results{};
    WINSINTF_RESULTS_NEW_T *pr = &results;
    void *status_args[] = {&command, &pr, nullptr};
    ASSERT_EQ(call(WinsStatusNew_op, status_args), 0u);
    ASSERT_EQ(results.NoOfOwners, 1u);
    EXPECT_EQ(results.pAddVersMaps[0].Add.IPAdd, A);
    lmfree(results.pAddVersMaps);

    // A query: the record comes back with its name and the stored address.
    std::vector<uint8_t> n(16, ' ');
    memcpy(n.data(), "STUB3", 5);
    n[15] = 0x20;
    WINSINTF_RECORD_ACTION_T q{};
    q.Cmd_e = 4;
    q.pName = n.data();
    q.NameLen = 16;
    WINSINTF_RECORD_ACTION_T *pq = &q;
    WINSINTF_RECORD_ACTION_T **ppq = &pq;
    void *query[] = {&ppq, nullptr};
    ASSERT_EQ(call(WinsRecordAction_op, query), 0u);
    EXPECT_EQ(pq->Add.IPAdd, 0x0A000013u);
    EXPECT_EQ(pq->VersNo, 4u);
    EXPECT_EQ(pq->NameLen, 16u);
    if (pq != &q)
        lmfree(pq);

    // Every local row into zeroed memory: the rows' count is a member after the rows' pointer,
    // so the client reads it before the rows.
    WINSINTF_ADD_T me{0, 4, 0};
    WINSINTF_ADD_T *pme = &me;
    uint64_t lo = 0, hi = 0;
    WINSINTF_RECS_T recs{};
    WINSINTF_RECS_T *precs = &recs;
    void *list[] = {&pme, &lo, &hi, &precs, nullptr};
    ASSERT_EQ(call(WinsGetDbRecs_op, list), 0u);
    ASSERT_GE(recs.NoOfRecs, 1u);
    ASSERT_NE(recs.pRow, nullptr);
    bool found = false;
    for (uint32_t i = 0; i < recs.NoOfRecs; ++i) {
        found |= recs.pRow[i].pName && memcmp(recs.pRow[i].pName, "STUB3", 5) == 0;
        lmfree(recs.pRow[i].pName);
        lmfree(recs.pRow[i].pAdd);
    }
    EXPECT_TRUE(found);
    lmfree(recs.pRow);
    ClientBinding = nullptr;
}

} // namespace
