// Towers, binding resolution and endpoint registration against a mapper behind a loopback
// protocol: either the in-memory mapper's server stubs, or a scripted hostile mapper whose
// ept_map replies are built byte by byte (towers whose lengths pass their buffer or floor,
// floor counts of 2 and 200, texts without terminator, more towers than asked for).
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/ept.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "tests/eptmem.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Kept at file level because the library is given its address and not a copy. It has to exist for
// as long as it is installed as the mapper's protocol.
RpcProtocolOps Loop;
// The requests the mapper was sent: operation number and stub data.
std::vector<std::pair<uint32_t, Bytes>> Requests;
// A scripted reply for each ept_map request (by its index among them); none: the mapper serves.
std::function<Bytes(int)> Script;
// When set, the request is still recorded and its buffer freed before the failure is returned, so
// tests can count the attempts.
RPC_STATUS Fail; // a transport failure for every call

// The message owns the buffer through reserved, while buffer is the place where the stub writes
// its data. A failed allocation returns before buffer is touched.
RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

// Both pointers are cleared so that a later free or use cannot reach the released block.
RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

// Stands in for the network. The request is copied and its buffer released, then the reply comes
// from one of three sources: a failure status, the script, or the in-memory mapper's stubs. On
// success the message owns a new buffer holding the reply, with the length set to match.
RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    auto *req = static_cast<unsigned char *>(m->buffer);
    // The client marks the number with RPC_PROC_VALID; without the flag it is the plain operation,
    // such as 3 for a map request.
    uint32_t op = m->proc_num & ~RPC_PROC_VALID;
    Requests.emplace_back(op, Bytes(req, req + m->buffer_length));
    // A reference into the vector, good only until the next request is added. The server stub
    // reads from this copy, because the original buffer is freed on the next line.
    Bytes &request = Requests.back().second;
    lo_freebuffer(b, m);
    if (Fail)
        return Fail;
    if (Script && op == 3) {
        int n = 0;
        for (auto &r : Requests)
            n += r.first == 3;
        // The current request was recorded above and is already counted, so the first map request
        // gives n = 1 and script index 0.
        Bytes reply = Script(n - 1);
        m->reserved = rpc__msg_alloc((uint32_t)reply.size() + 8);
        m->buffer = m->reserved->data;
        memcpy(m->buffer, reply.data(), reply.size());
        // The exact reply size, without the 8 spare bytes allocated. Decoding has to stop here,
        // and the replies that are cut short depend on it.
        m->buffer_length = (uint32_t)reply.size();
        // Marks the reply as little-endian, which is the order put32 writes.
        m->data_rep = 0x10;
        return 0;
    }
    // A second message plays the server's side, with the copied request as its input. The stub
    // puts its own reply buffer into it.
    RpcMessage s = {};
    s.binding = b;
    s.data_rep = 0x10;
    s.buffer = request.data();
    s.buffer_length = (uint32_t)request.size();
    s.proc_num = op;
    s.interface_info = eptmem::server().record();
    // A raise inside the stub must not unwind into the client's frames; it becomes a status here,
    // as an error sent over a connection would.
    RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&s); });
    if (st)
        return st;
    // Ownership of the reply passes to the client's message together with the pointer, so it is
    // freed once, through m.
    m->reserved = s.reserved;
    m->buffer = s.buffer;
    m->buffer_length = s.buffer_length;
    m->data_rep = 0x10;
    return 0;
}

// Runs body in a task with a call context, as the mapper's server stubs want; the lookup
// handles left open are run down at its end.
std::function<void()> Body;
RpcTaskContext Ctx;
// spawn gets a lambda without captures, so the body travels through Body. The context is emptied
// first, so that no lookup handle of an earlier test is run down again.
void in_task(std::function<void()> body) {
    Body = std::move(body);
    Ctx = {};
    rpctest::spawn([] {
        task_SetRpcM(&Ctx);
        Body();
        // Runs after the body and while the context is still attached. It matters where a lookup
        // stops with its handle open, as in the test with 70 endpoints.
        if (Ctx.assoc_rundown)
            Ctx.assoc_rundown(Ctx.assoc_context);
        task_SetRpcM(nullptr);
    });
    rpctest::run_tasks();
}

// Counts the recorded requests for one operation: 0 is an insert, 1 a delete and 3 a map.
int count_ops(uint32_t op) {
    int n = 0;
    for (auto &r : Requests)
        n += r.first == op;
    return n;
}

class EpMap : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from the real protocol table and replaces only the three calls that move data, so
        // bindings, addresses and towers go through the normal code.
        Loop = rpc__ncacn_info;
        Loop.getbuffer = lo_getbuffer;
        Loop.freebuffer = lo_freebuffer;
        Loop.sendreceive = lo_sendreceive;
        rpc::epmap::set_mapper_proto(&Loop);
        eptmem::Entries.clear();
        Requests.clear();
        Script = nullptr;
        Fail = 0;
    }
    void TearDown() override {
        // The real protocol comes back after each test. The script is dropped as well, because its
        // lambdas may refer to local variables of a test that has ended.
        rpc::epmap::set_mapper_proto(nullptr);
        Script = nullptr;
    }
};

const RpcSyntaxId IfA = {{0x11111111, 0x2222, 0x3333, 0x44, 0x55, {1, 2, 3, 4, 5, 6}}, 3, 0};
const RpcSyntaxId Ndr = {
    {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0};
const unsigned char Loopback[4] = {127, 0, 0, 1};

// The endpoint array is borrowed, so it must outlive the record. With the default of no endpoints,
// only the mapper can resolve a binding for this interface.
RpcInterfaceRecord record_of(const RpcSyntaxId &id, uint32_t n = 0,
                             const RpcProtseqEndpoint *eps = nullptr) {
    RpcInterfaceRecord r = {};
    r.length = sizeof r;
    r.interface_id = id;
    r.transfer_syntax = Ndr;
    r.endpoint_count = n;
    r.endpoints = eps;
    return r;
}

// A failed parse is reported with its text and gives a null handle, so the caller's next check
// fails too.
RPC_BINDING_HANDLE bind(const char *text) {
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBinding(text, &b), RPC_S_OK) << text;
    return b;
}

std::string text_of(RPC_BINDING_HANDLE b) {
    char *s = nullptr;
    RpcBindingToStringBinding(b, &s);
    std::string out = s ? s : "";
    RpcStringFree(&s);
    return out;
}

void add_entry(const RpcSyntaxId &id, uint16_t port) {
    eptmem::Entry e = {};
    e.tower = eptmem::tcp_tower(id, port, Loopback);
    e.annotation = "test";
    eptmem::Entries.push_back(e);
}

Bytes tower_bytes(const twr_t *t) {
    return Bytes(t->tower_octet_string, t->tower_octet_string + t->tower_length);
}

// Builds the structure in one block from the library's allocator, so the caller frees it with
// lmfree. The length word is the true number of octets; what is malformed is inside them.
twr_t *tower_of(const Bytes &octets) {
    auto *t = static_cast<twr_t *>(lmcalloc(1, sizeof(twr_t) + octets.size()));
    t->tower_length = (uint32_t)octets.size();
    if (!octets.empty())
        memcpy(t->tower_octet_string, octets.data(), octets.size());
    return t;
}

// Low byte first: 0x20000 becomes 0, 0, 2, 0.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back((unsigned char)(v >> (8 * i)));
}

// An ept_map reply as a mapper sends it: the handle (live or nil), the count, the array of
// tower pointers with its three counts, each tower (its conformance, its length word, its
// octets) and the status. length_word replaces the towers' length words when not ~0.
Bytes map_reply(bool live, const std::vector<Bytes> &towers, uint32_t status, uint32_t count = ~0u,
                uint32_t length_word = ~0u) {
    Bytes r;
    // The context handle takes 20 bytes, a zero word and 16 bytes of UUID. All zeros is the nil
    // handle, which tells the client that the lookup is over.
    put32(r, 0);
    for (int i = 0; i < 16; i++)
        r.push_back(live ? (unsigned char)(i + 1) : 0);
    uint32_t n = (uint32_t)towers.size();
    // ~0 means "use the true number". Another value lets the count disagree with the array that
    // follows it.
    put32(r, count == ~0u ? n : count);
    put32(r, n > 1 ? n : 1); // max count: the maximum asked for, unless the peer lies
    put32(r, 0);
    put32(r, n);
    // Pointer values only have to be non-zero and different from each other: 0x20000, 0x20004 and
    // so on. Zero would mean that there is no tower.
    for (uint32_t i = 0; i < n; i++)
        put32(r, 0x20000 + 4 * i);
    for (const Bytes &t : towers) {
        uint32_t len = length_word == ~0u ? (uint32_t)t.size() : length_word;
        // The conformance and the length word are written with the same value, so a false length
        // agrees with itself and is wrong only against the bytes that follow.
        put32(r, len);
        put32(r, len);
        r.insert(r.end(), t.begin(), t.end());
        // The next word must start at a multiple of 4. A single tower begins at offset 48, so one
        // of 81 octets ends at 129 and gets three zeros.
        while (r.size() % 4)
            r.push_back(0);
    }
    put32(r, status);
    return r;
}

// The five-floor tower of a named pipe for IfA, the pipe text as given (terminator included
// or not).
Bytes np_tower(const Bytes &pipe_rhs, uint16_t floors = 5) {
    Bytes t = eptmem::tcp_tower(IfA, 0, Loopback);
    // Keeps 59 octets: 2 for the floor count, two floors of 25 and one of 7, since 2 + 75 - 18 =
    // 59. The port and host floors of the TCP tower are cut away and replaced by pipe and host
    // floors.
    t.resize(2 + 3 * 25 - 18); // floor count and floors 1 to 3
    // Only the count changes; five floors are written whatever it says. That is how a count of 2
    // or 200 contradicts the data.
    t[0] = (unsigned char)floors;
    t[1] = (unsigned char)(floors >> 8);
    // A floor is a 2-byte length, the protocol byte, a second 2-byte length and the data. The high
    // byte of the second length is fixed at 0, so the pipe text must stay below 256 octets.
    Bytes tail = {1, 0, 0x0F, (unsigned char)pipe_rhs.size(), 0};
    tail.insert(tail.end(), pipe_rhs.begin(), pipe_rhs.end());
    Bytes host = {1, 0, 0x11, 4, 0, 's', 'r', 'v', 0};
    tail.insert(tail.end(), host.begin(), host.end());
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
}

const Bytes PipeX = {'\\', 'p', 'i', 'p', 'e', '\\', 'x', 0};

TEST_F(EpMap, TowerOfANamedPipeBinding) {
    RPC_BINDING_HANDLE b = bind("ncacn_np:\\\\\\\\srv[\\\\pipe\\\\x]");
    twr_t *t = nullptr;
    ASSERT_EQ(rpc__binding_tower_construct(b, &IfA, &Ndr, &t), RPC_S_OK);
    const auto *raw = reinterpret_cast<const unsigned char *>(t);
    // The structure begins with its 4-byte length word, which the length itself does not include.
    // In the raw view the floor count is therefore at offset 4, while in octets it is at 0.
    uint32_t total = 4 + t->tower_length;
    // 63 is the length word plus the first 59 octets. The pipe floor adds 5 + 8 and the host floor
    // 5 + 6, because the host is sent with its two backslashes and a terminator: 87 in all.
    EXPECT_EQ(total, 63u + 5 + 8 + 5 + 6) << "head, pipe floor, host floor";
    EXPECT_EQ(raw[4] | raw[5] << 8, 5) << "floor count";
    Bytes octets = tower_bytes(t);
    const Bytes mapper = eptmem::tcp_tower(IfA, 0, Loopback);
    EXPECT_EQ(Bytes(octets.begin() + 2, octets.begin() + 59),
              Bytes(mapper.begin() + 2, mapper.begin() + 59))
        << "floors 1 to 3 as the mapper builds them";
    const Bytes tail = {1, 0, 0x0F, 8,    0, '\\', 'p',  'i',  'p', 'e', '\\', 'x',
                        0, 1, 0,    0x11, 6, 0,    '\\', '\\', 's', 'r', 'v',  0};
    EXPECT_EQ(Bytes(octets.begin() + 59, octets.end()), tail);
    char *ep = nullptr;
    // The endpoint comes back as a new string, with single backslashes as in the tower, and the
    // caller frees it.
    ASSERT_EQ(rpc__binding_tower_explode(b, t, &ep), RPC_S_OK);
    EXPECT_STREQ(ep, "\\pipe\\x");
    lmfree(ep);
    lmfree(t);

    // A TCP binding's tower is the one the mapper builds for the same port and address.
    RPC_BINDING_HANDLE tcp = bind("ncacn_ip_tcp:127.0.0.1[1025]");
    ASSERT_EQ(rpc__binding_tower_construct(tcp, &IfA, &Ndr, &t), RPC_S_OK);
    // The comparison covers the whole tower, so the order of the port bytes and the address floor
    // are checked as well.
    EXPECT_EQ(tower_bytes(t), eptmem::tcp_tower(IfA, 1025, Loopback));
    lmfree(t);
    RpcBindingFree(&tcp);

    // Floors 1 to 3 are skipped by their lengths, whatever they hold.
    Bytes odd = {5, 0, 1, 0, 0x0D, 3, 0, 'a', 'b', 'c', 0, 0, 0, 0, 4, 0, 9, 9, 9, 9, 0, 0};
    // The three floors made up here have data lengths of 3, 0 and 0 and protocol parts of 1, 0 and
    // 4 octets. The parser reaches the pipe floor only if it adds up both lengths of each floor
    // instead of assuming fixed sizes.
    odd.insert(odd.end(), tail.begin(), tail.end());
    t = tower_of(odd);
    ASSERT_EQ(rpc__binding_tower_explode(b, t, &ep), RPC_S_OK);
    EXPECT_STREQ(ep, "\\pipe\\x");
    lmfree(ep);
    lmfree(t);
    RpcBindingFree(&b);
}

TEST_F(EpMap, MalformedTowersAreRefused) {
    RPC_BINDING_HANDLE b = bind("ncacn_np:\\\\\\\\srv");
    const Bytes good = np_tower(PipeX);
    struct Case {
        const char *what;
        Bytes octets;
    } cases[] = {
        {"two floors", np_tower(PipeX, 2)},
        {"200 floors", np_tower(PipeX, 200)},
        {"pipe text without terminator", np_tower(Bytes(PipeX.begin(), PipeX.end() - 1))},
        {"empty", {}},
        {"count only", {5, 0}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Every cut short of the whole tower leaves a floor whose lengths pass it.
    for (size_t cut = 2; cut < good.size(); cut++)
        all.push_back({"cut", Bytes(good.begin(), good.begin() + (long)cut)});
    for (const Case &c : all) {
        twr_t *t = tower_of(c.octets);
        // A non-null start value, so that the null check below proves the refusal wrote it.
        char *ep = reinterpret_cast<char *>(1);
        EXPECT_EQ(rpc__binding_tower_explode(b, t, &ep), RPC_S_INTERNAL_ERROR)
            << c.what << " " << c.octets.size();
        EXPECT_EQ(ep, nullptr);
        lmfree(t);
    }
    RpcBindingFree(&b);
}

TEST_F(EpMap, WellKnownEndpointNeedsNoMapper) {
    // The TCP pair comes first although the binding uses pipes, so the right endpoint is found
    // only if the protocol sequence is compared.
    const RpcProtseqEndpoint eps[] = {{"ncacn_ip_tcp", "4000"}, {"ncacn_np", "\\pipe\\known"}};
    RpcInterfaceRecord rec = record_of(IfA, 2, eps);
    RPC_BINDING_HANDLE b = bind("ncacn_np:\\\\\\\\srv");
    EXPECT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK);
    EXPECT_EQ(text_of(b), "ncacn_np:\\\\\\\\srv[\\\\pipe\\\\known]");
    EXPECT_EQ(b->ep_unresolved, 0u);
    EXPECT_TRUE(Requests.empty()) << "the mapper is never asked";
    // ep_unresolved is already 0, so the second call leaves the binding alone.
    EXPECT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK) << "resolved: nothing to do";
    RpcBindingFree(&b);

    // Without a pair for the protocol sequence and without the mapper: 1752.
    RpcInterfaceRecord bare = record_of(IfA);
    b = bind("ncacn_ip_tcp:127.0.0.1");
    // The last argument of 0 leaves the mapper out, so an interface without a fitting endpoint
    // cannot be resolved at all.
    EXPECT_EQ(rpc__resolve_binding(b, &bare, 0), RPC_S_NO_ENDPOINTS_LOOKUP);
    EXPECT_TRUE(Requests.empty());
    RpcBindingFree(&b);

    b = bind("ncacn_ip_tcp:127.0.0.1");
    EXPECT_EQ(RpcEpResolveBinding(b, nullptr), RPC_S_UNKNOWN_IF);
    RpcBindingFree(&b);
    EXPECT_EQ(RpcEpResolveBinding(nullptr, &rec), RPC_S_INVALID_BINDING);
    // All zeros, so the signature is missing. The binding has to be refused on that alone, before
    // its other fields are used.
    RpcBindingRecord fake = {};
    EXPECT_EQ(RpcEpResolveBinding(&fake, &rec), RPC_S_INVALID_BINDING);
    b = bind("ncacn_ip_tcp:127.0.0.1");
    b->kind = RPC_BINDING_SERVER;
    EXPECT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_WRONG_KIND_OF_BINDING);
    // The kind is put back before the free, because freeing depends on it and the record is really
    // a client binding.
    b->kind = RPC_BINDING_CLIENT;
    RpcBindingFree(&b);
}

TEST_F(EpMap, RegisteredEndpointsInTurnThen1753AndOver) {
    in_task([] {
        RpcInterfaceRecord rec = record_of(IfA);
        // An entry of another interface stands first in the list; the mapper has to pass over it,
        // or the first port would be 999.
        RpcSyntaxId other = IfA;
        other.uuid.time_low = 7;
        add_entry(other, 999);
        add_entry(IfA, 2001);
        add_entry(IfA, 2002);
        RPC_BINDING_HANDLE b = bind("ncacn_ip_tcp:127.0.0.1");
        ASSERT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK);
        EXPECT_EQ(text_of(b), "ncacn_ip_tcp:127.0.0.1[2001]");
        // Two entries fit. The first reply brings 2001 and a live handle, the second brings 2002
        // and the nil handle. Both towers are fetched during the first resolve and kept with the
        // binding.
        EXPECT_EQ(count_ops(3), 2) << "one lookup: a tower at a time until the nil handle";
        ASSERT_FALSE(Requests.empty());
        // The map request: the object UUID, then the tower of this binding for IfA.
        const Bytes &req = Requests[0].second;
        // The tower sent has port 0, since the binding has no endpoint yet. It starts at offset
        // 32, after the object pointer and UUID (20 bytes), the tower pointer (4) and its
        // conformance and length words (8).
        Bytes want_tower = eptmem::tcp_tower(IfA, 0, Loopback);
        ASSERT_GE(req.size(), 32 + want_tower.size());
        EXPECT_EQ(Bytes(req.begin() + 32, req.begin() + 32 + (long)want_tower.size()), want_tower);

        // Reset clears the endpoint but keeps the endpoints already found, so the next resolve
        // moves on to 2002 without another request.
        EXPECT_EQ(RpcBindingReset(b), RPC_S_OK);
        ASSERT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK);
        EXPECT_EQ(text_of(b), "ncacn_ip_tcp:127.0.0.1[2002]");
        EXPECT_EQ(RpcBindingReset(b), RPC_S_OK);
        // Running off the end of the list is reported once and also sets it back to the start,
        // which is why the same call succeeds on the next line.
        EXPECT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_ENDPOINT_NOT_REGISTERED);
        ASSERT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK) << "and over from the first";
        EXPECT_EQ(text_of(b), "ncacn_ip_tcp:127.0.0.1[2001]");
        EXPECT_EQ(count_ops(3), 2) << "no further mapper contact";
        RpcBindingFree(&b);

        // An interface nobody registered: 1753 and no state kept, so the next try asks again.
        RpcInterfaceRecord none = record_of(IfA);
        none.interface_id.uuid.time_low = 0x5555;
        b = bind("ncacn_ip_tcp:127.0.0.1");
        EXPECT_EQ(RpcEpResolveBinding(b, &none), RPC_S_ENDPOINT_NOT_REGISTERED);
        // An empty result leaves no list behind. A kept one would answer later calls without
        // asking, and an interface registered in the meantime would not be found.
        EXPECT_EQ(b->ep_lookup, nullptr);
        EXPECT_EQ(RpcEpResolveBinding(b, &none), RPC_S_ENDPOINT_NOT_REGISTERED);
        // Two requests from the first binding and one for each of the two failed tries.
        EXPECT_EQ(count_ops(3), 4);
        RpcBindingFree(&b);
    });
}

TEST_F(EpMap, AtMost64EndpointsKept) {
    in_task([] {
        RpcInterfaceRecord rec = record_of(IfA);
        // Ports 3000 to 3069, six more than are kept.
        for (uint16_t p = 0; p < 70; p++)
            add_entry(IfA, (uint16_t)(3000 + p));
        RPC_BINDING_HANDLE b = bind("ncacn_ip_tcp:127.0.0.1");
        ASSERT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK);
        EXPECT_EQ(count_ops(3), 64) << "the lookup stops at 64 with the handle still open";
        // Starts at 1 because the first resolve already took port 3000. The 63 passes take 3001 to
        // 3063.
        for (int i = 1; i < 64; i++) {
            ASSERT_EQ(RpcBindingReset(b), RPC_S_OK);
            ASSERT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK) << i;
        }
        EXPECT_EQ(text_of(b), "ncacn_ip_tcp:127.0.0.1[3063]");
        RpcBindingReset(b);
        // The list is at its end here, so 3064 is not offered even though the mapper has it
        // registered.
        EXPECT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_ENDPOINT_NOT_REGISTERED);
        RpcBindingFree(&b);
    });
}

TEST_F(EpMap, MapperStatusesAndHostileReplies) {
    in_task([] {
        RpcInterfaceRecord rec = record_of(IfA);
        // The scripts capture this by reference. That works because they run only while this body
        // is still active.
        const Bytes tcp = eptmem::tcp_tower(IfA, 2001, Loopback);
        // Sanity: the scripted reply is what the mapper itself sends.
        add_entry(IfA, 2001);
        RPC_BINDING_HANDLE b = bind("ncacn_ip_tcp:127.0.0.1");
        ASSERT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_OK);
        RpcBindingFree(&b);

        // A null endpoint text marks a row that must fail and leave no lookup state. The expected
        // statuses show where a reply is refused: one that cannot be unmarshalled raises and
        // counts as not registered, whereas one that unmarshals but holds a bad tower or count
        // gives RPC_S_INTERNAL_ERROR.
        struct Case {
            const char *what;
            const char *binding;
            std::function<Bytes(int)> script;
            RPC_STATUS want;
            const char *endpoint; // after success
        } cases[] = {
            {"scripted good reply", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, {tcp}, 0); }, RPC_S_OK,
             "ncacn_ip_tcp:127.0.0.1[2001]"},
            {"not registered", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, {}, 0x16c9a0d6); }, RPC_S_ENDPOINT_NOT_REGISTERED,
             nullptr},
            {"another status", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, {}, 0x16c9a0d7); }, RPC_S_NO_ENDPOINTS_LOOKUP,
             nullptr},
            {"a second tower with another status keeps the first", "ncacn_ip_tcp:127.0.0.1",
             [&](int i) { return i == 0 ? map_reply(true, {tcp}, 0) : map_reply(false, {}, 5); },
             RPC_S_NO_ENDPOINTS_LOOKUP, nullptr},
            {"status 0 and no tower", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(true, {}, 0); }, RPC_S_ENDPOINT_NOT_REGISTERED, nullptr},
            {"reply cut short: the raise counts as not registered", "ncacn_ip_tcp:127.0.0.1",
             [&](int) {
                 Bytes r = map_reply(false, {tcp}, 0);
                 // 30 bytes keep the handle (20), the count (4) and the maximum (4), and end in
                 // the middle of the array's offset word.
                 r.resize(30);
                 return r;
             },
             RPC_S_ENDPOINT_NOT_REGISTERED, nullptr},
            {"length word past the buffer", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, {tcp}, 0, ~0u, 4000); },
             RPC_S_ENDPOINT_NOT_REGISTERED, nullptr},
            {"length word shorter than the floors", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, {Bytes(tcp.begin(), tcp.end() - 6)}, 0); },
             RPC_S_INTERNAL_ERROR, nullptr},
            {"65 towers for 1 asked", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, std::vector<Bytes>(65, tcp), 0); },
             RPC_S_ENDPOINT_NOT_REGISTERED, nullptr},
            {"a count of 65 over one tower", "ncacn_ip_tcp:127.0.0.1",
             [&](int) { return map_reply(false, {tcp}, 0, 65); }, RPC_S_INTERNAL_ERROR, nullptr},
            {"named pipe tower", "ncacn_np:\\\\\\\\srv",
             [&](int) { return map_reply(false, {np_tower(PipeX)}, 0); }, RPC_S_OK,
             "ncacn_np:\\\\\\\\srv[\\\\pipe\\\\x]"},
            {"floor count 2", "ncacn_np:\\\\\\\\srv",
             [&](int) { return map_reply(false, {np_tower(PipeX, 2)}, 0); }, RPC_S_INTERNAL_ERROR,
             nullptr},
            {"floor count 200", "ncacn_np:\\\\\\\\srv",
             [&](int) { return map_reply(false, {np_tower(PipeX, 200)}, 0); }, RPC_S_INTERNAL_ERROR,
             nullptr},
            {"endpoint text without terminator", "ncacn_np:\\\\\\\\srv",
             [&](int) {
                 // The floor's length is shortened along with the text, so the lengths all agree
                 // and only the final zero is missing.
                 return map_reply(false, {np_tower(Bytes(PipeX.begin(), PipeX.end() - 1))}, 0);
             },
             RPC_S_INTERNAL_ERROR, nullptr},
            {"a TCP tower for a pipe binding", "ncacn_np:\\\\\\\\srv",
             [&](int) { return map_reply(false, {tcp}, 0); }, RPC_S_INTERNAL_ERROR, nullptr},
        };
        for (const Case &c : cases) {
            // The script's index is worked out from the recorded requests, so they have to be
            // emptied or a row would not start at index 0.
            Requests.clear();
            Script = c.script;
            // A new binding for each row, so that endpoints found by one row cannot answer the
            // next.
            b = bind(c.binding);
            EXPECT_EQ(RpcEpResolveBinding(b, &rec), c.want) << c.what;
            if (c.endpoint)
                EXPECT_EQ(text_of(b), c.endpoint) << c.what;
            else
                EXPECT_EQ(b->ep_lookup, nullptr) << c.what;
            RpcBindingFree(&b);
        }

        // A mapper that cannot be reached: the raise counts as not registered.
        Script = nullptr;
        // The failure is returned for each call from here on; SetUp clears it before the next
        // test.
        Fail = RPC_S_SERVER_UNAVAILABLE;
        b = bind("ncacn_ip_tcp:127.0.0.1");
        EXPECT_EQ(RpcEpResolveBinding(b, &rec), RPC_S_ENDPOINT_NOT_REGISTERED);
        RpcBindingFree(&b);
    });
}

// The replace flags and entry counts of the inserts sent, in order.
std::vector<std::pair<uint32_t, uint32_t>> inserts() {
    // Reads the inserts out of the raw request bytes, so it shows what was sent and not what the
    // mapper made of it.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto &r : Requests) {
        if (r.first != 0)
            continue;
        const Bytes &q = r.second;
        // The number of entries is the first word of the request. Its two low bytes are enough for
        // the small counts used here.
        uint32_t n = q[0] | q[1] << 8;
        // The replace flag is the last word of the request, so its low byte is the fourth from the
        // end.
        uint32_t replace = q[q.size() - 4];
        out.emplace_back(replace, n);
    }
    return out;
}

TEST_F(EpMap, Registration) {
    in_task([] {
        RpcInterfaceRecord rec = record_of(IfA);
        // Room for four handles is added behind the structure in one zeroed block, which is why a
        // single lmfree releases the vector but none of its bindings.
        RPC_BINDING_VECTOR *v = static_cast<RPC_BINDING_VECTOR *>(
            lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + 4 * sizeof(RPC_BINDING_HANDLE)));
        v->count = 4;
        v->binding[0] = bind("ncacn_ip_tcp:127.0.0.1[2001]");
        v->binding[1] = nullptr; // skipped
        v->binding[2] = bind("ncacn_ip_tcp:127.0.0.1[2002]");
        v->binding[3] = bind("ncacn_np:\\\\\\\\srv[\\\\pipe\\\\x]");

        // Replace mode: the first insert replaces the older entry of the interface, the
        // others add.
        add_entry(IfA, 1999);
        ASSERT_EQ(RpcEpRegister(&rec, v, nullptr, "ozk rpc test"), RPC_S_OK);
        typedef std::vector<std::pair<uint32_t, uint32_t>> Flags;
        // Each pair is the replace flag and the number of entries. Three usable bindings give
        // three inserts, and only the first may replace: a flag on the later ones could remove
        // what this same call has just added.
        EXPECT_EQ(inserts(), (Flags{{1, 1}, {0, 1}, {0, 1}}));
        ASSERT_EQ(eptmem::Entries.size(), 3u);
        for (const eptmem::Entry &e : eptmem::Entries)
            EXPECT_NE(e.tower, eptmem::tcp_tower(IfA, 1999, Loopback)) << "replaced";
        EXPECT_EQ(eptmem::Entries[0].tower, eptmem::tcp_tower(IfA, 2001, Loopback));
        EXPECT_EQ(eptmem::Entries[2].annotation, "ozk rpc test");
        EXPECT_EQ(memcmp(&eptmem::Entries[0].object, &uuid_g_nil_uuid, sizeof(UUID)), 0);

        // No replace: never.
        add_entry(IfA, 1998);
        Requests.clear();
        ASSERT_EQ(RpcEpRegisterNoReplace(&rec, v, nullptr, nullptr), RPC_S_OK);
        EXPECT_EQ(inserts(), (Flags{{0, 1}, {0, 1}, {0, 1}}));
        // Three entries from the first call, the 1998 entry added by hand and three new ones make
        // 7. The old entry at index 3 and the repeated towers all stay.
        EXPECT_EQ(eptmem::Entries.size(), 7u);
        EXPECT_EQ(eptmem::Entries[3].tower, eptmem::tcp_tower(IfA, 1998, Loopback));
        EXPECT_EQ(eptmem::Entries[6].annotation, "") << "a null annotation is empty";

        // Unregister deletes what was registered (here twice over).
        Requests.clear();
        EXPECT_EQ(RpcEpUnregister(&rec, v, nullptr), RPC_S_OK);
        // One delete for each usable binding. Each removes both copies of its entry, so of the
        // seven only 1998 is left, which this vector does not contain.
        EXPECT_EQ(count_ops(1), 3);
        ASSERT_EQ(eptmem::Entries.size(), 1u);
        EXPECT_EQ(eptmem::Entries[0].tower, eptmem::tcp_tower(IfA, 1998, Loopback));
        eptmem::Entries.clear();
        EXPECT_EQ(RpcEpUnregister(&rec, v, nullptr), (RPC_STATUS)EPT_S_NOT_REGISTERED)
            << "the mapper's status comes back; the loop stops at it";
        // The count includes the three deletes from before. The fourth found nothing, and the
        // remaining bindings were not tried.
        EXPECT_EQ(count_ops(1), 4);

        // Object UUIDs: one entry each when two or more; a single one is used alone.
        UUID objs[2] = {};
        // The UUIDs are zero except for the last byte, so the 1 and the 2 tell the entries apart.
        objs[0].node[5] = 1;
        objs[1].node[5] = 2;
        // The vector holds pointers to the local UUIDs and does not own them, so freeing it leaves
        // them alone.
        auto *ov =
            static_cast<UUID_VECTOR *>(lmcalloc(1, sizeof(UUID_VECTOR) + 2 * sizeof(UUID *)));
        ov->count = 2;
        ov->uuid[0] = &objs[0];
        ov->uuid[1] = &objs[1];
        Requests.clear();
        ASSERT_EQ(RpcEpRegister(&rec, v, ov, "objects"), RPC_S_OK);
        // Both objects travel in one insert per binding, giving three requests and 3 * 2 = 6
        // entries.
        EXPECT_EQ(inserts(), (Flags{{1, 2}, {0, 2}, {0, 2}}));
        ASSERT_EQ(eptmem::Entries.size(), 6u);
        EXPECT_EQ(eptmem::Entries[1].object.node[5], 2);
        eptmem::Entries.clear();
        ov->count = 1;
        // With one object there is one entry per binding, and the entry carries that object
        // instead of the nil UUID.
        ASSERT_EQ(RpcEpRegister(&rec, v, ov, "one object"), RPC_S_OK);
        ASSERT_EQ(eptmem::Entries.size(), 3u);
        EXPECT_EQ(eptmem::Entries[0].object.node[5], 1);
        eptmem::Entries.clear();

        // Annotations of 63 characters fit, 64 do not; a null vector has no bindings.
        Requests.clear();
        // The length is checked before anything is sent, so an annotation that is too long leaves
        // the mapper's entries as they were.
        EXPECT_EQ(RpcEpRegister(&rec, v, nullptr, std::string(64, 'a').c_str()),
                  RPC_S_STRING_TOO_LONG);
        EXPECT_TRUE(Requests.empty());
        EXPECT_EQ(RpcEpRegister(&rec, v, nullptr, std::string(63, 'a').c_str()), RPC_S_OK);
        EXPECT_EQ(eptmem::Entries[0].annotation, std::string(63, 'a'));
        EXPECT_EQ(RpcEpRegister(&rec, nullptr, nullptr, "x"), RPC_S_NO_BINDINGS);

        // A failing mapper call: 1718, and nothing more is sent.
        Requests.clear();
        Fail = RPC_S_CALL_FAILED;
        EXPECT_EQ(RpcEpRegister(&rec, v, nullptr, "x"), RPC_S_NO_BINDINGS);
        // One request for a vector with three usable bindings: the first failure ends the loop.
        EXPECT_EQ(Requests.size(), 1u);
        Fail = 0;

        lmfree(ov);
        // Slot 1 is null and is passed over; RpcBindingFree would only answer it with
        // RPC_S_INVALID_BINDING.
        for (uint32_t i = 0; i < v->count; i++)
            if (v->binding[i])
                RpcBindingFree(&v->binding[i]);
        lmfree(v);
    });
}

TEST_F(EpMap, MapperBindingTriesThePairsInOrder) {
    struct Case {
        const char *protseq, *netaddr;
        RPC_STATUS want;
        const char *text;
    } cases[] = {
        {nullptr, nullptr, RPC_S_OK, "ncacn_ip_tcp:127.0.0.1[135]"},
        {"ncacn_ip_tcp", "10.1.2.3", RPC_S_OK, "ncacn_ip_tcp:10.1.2.3[135]"},
        {"ncacn_np", nullptr, RPC_S_OK, "ncacn_np:[\\\\pipe\\\\epmapper]"},
        {"ncacn_np", "\\\\srv", RPC_S_OK, "ncacn_np:\\\\\\\\srv[\\\\pipe\\\\epmapper]"},
        {"ncadg_ip_udp", nullptr, RPC_S_NO_BINDINGS, nullptr}, // 1703 skipped, none left
        {"ncacn_spx", nullptr, RPC_S_NO_BINDINGS, nullptr},
        {"ncacn_http", nullptr, RPC_S_NO_BINDINGS, nullptr}, // no pair at all
        {"ncacn_np", "srv", RPC_S_INVALID_NET_ADDR, nullptr},
    };
    for (const Case &c : cases) {
        // Starts non-null so that the rows that fail can show that the function cleared it.
        RpcBindingRecord *b = reinterpret_cast<RpcBindingRecord *>(1);
        EXPECT_EQ(rpc__ep_bind(&b, c.protseq, c.netaddr), c.want)
            << (c.protseq ? c.protseq : "-") << " " << (c.netaddr ? c.netaddr : "-");
        if (c.text) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(text_of(b), c.text);
            RpcBindingFree(&b);
        } else {
            EXPECT_EQ(b, nullptr);
        }
    }
}

} // namespace
