// The stub frames through a loopback protocol: a client stub's request goes straight to the
// server frame, whose manager records what it received, and the reply comes back. Covered: the
// parameter kinds as one table, context handles with their rundown, the hostile-request table
// for the server frame, big-endian requests and replies, and the client frame's own edge cases.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/ndrstub.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "srvslice.h"

using namespace ndrdesc;
using ndrstub::BindFrom;
using ndrstub::binding_handle;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace {

struct Pair {
    uint32_t x, y;
};

struct Info {
    char *name;
    uint32_t n;
};

const Type *pair_t() {
    static const Type *t = NDRDESC_STRUCT(Pair, NDRDESC_FIELD(Pair, x, simple(FC_ULONG)),
                                          NDRDESC_FIELD(Pair, y, simple(FC_ULONG)));
    return t;
}

const Type *info_t() {
    static const Type *t = NDRDESC_STRUCT(Info, NDRDESC_FIELD(Info, name, unique(wstring())),
                                          NDRDESC_FIELD(Info, n, simple(FC_ULONG)));
    return t;
}

// ---- The test interface and its managers --------------------------------------------------

int Rundowns;
void rundown(void *user) {
    Rundowns++;
    delete static_cast<uint32_t *>(user);
}

// What the managers saw.
struct Seen {
    bool ran = false;
    uint32_t a = 0;
    std::string s1, s2;
    bool s1_null = false;
    Pair pair = {};
    std::vector<unsigned char> data;
    bool resume_null = false;
    uint32_t resume = 0, io = 0;
    void *handle = nullptr;
} Saw;

uint32_t m_values(RPC_BINDING_HANDLE, uint32_t a, char *s1, char *s2, Pair *p, uint32_t count,
                  unsigned char *data, uint32_t *resume, uint32_t *io, uint32_t *o) {
    Saw.ran = true;
    Saw.a = a;
    Saw.s1_null = !s1;
    Saw.s1 = s1 ? s1 : "";
    Saw.s2 = s2;
    Saw.pair = *p;
    Saw.data.assign(data, data + count);
    Saw.resume_null = !resume;
    if (resume) {
        Saw.resume = *resume;
        *resume += 1;
    }
    Saw.io = *io;
    *io *= 2;
    *o = a + 1;
    return a + 100;
}

uint32_t m_outs(RPC_BINDING_HANDLE, uint32_t count, unsigned char *buf, Info **info) {
    Saw.ran = true;
    if (count == 1)
        return 5; // fails with its [out] parameters untouched
    for (uint32_t i = 0; i < count; i++)
        buf[i] = (unsigned char)(i * 7);
    auto *r = static_cast<Info *>(lmcalloc(1, sizeof(Info)));
    r->name = static_cast<char *>(lmcalloc(1, 16));
    strcpy(r->name, "caf\xe9"); // outside ASCII
    r->n = count;
    *info = r;
    return 0;
}

uint32_t m_open(RPC_BINDING_HANDLE, uint32_t value, void **h) {
    Saw.ran = true;
    if (value)
        *h = new uint32_t(value);
    return 0;
}

uint32_t m_use(void *h, uint32_t *value) {
    Saw.ran = true;
    Saw.handle = h;
    if (!h)
        return 6;
    *value = *static_cast<uint32_t *>(h);
    return 0;
}

uint32_t m_close(void **h) {
    Saw.ran = true;
    delete static_cast<uint32_t *>(*h);
    *h = nullptr;
    return 0;
}

// A bitmap sized by an expression: (bits + 7) / 8 bytes.
struct Bitmap {
    uint32_t bits;
    unsigned char *bytes;
};

void bitmap_bytes(NdrStubMessage *msg) {
    const auto *b = reinterpret_cast<const Bitmap *>(msg->stack_top);
    msg->max_count = (b->bits + 7) / 8;
    msg->offset = 0;
}
const NdrExprFn Expressions[] = {bitmap_bytes};

uint32_t m_bitmap(RPC_BINDING_HANDLE, Bitmap *b) {
    Saw.ran = true;
    Saw.a = b->bits;
    Saw.data.assign(b->bytes, b->bytes + (b->bits + 7) / 8);
    return 0;
}

// Arrays of pointers sized (and, for Slice, limited) by [in] counts; the manager reads every
// element the counts give.
uint32_t m_numbers(RPC_BINDING_HANDLE, uint32_t count, uint32_t **numbers) {
    Saw.ran = true;
    Saw.s2.clear();
    for (uint32_t i = 0; i < count; i++)
        Saw.s2 += numbers[i] ? std::to_string(*numbers[i]) : "-";
    return 0;
}

uint32_t m_slice(RPC_BINDING_HANDLE, uint32_t size, uint32_t length, uint32_t **numbers) {
    Saw.a = size;
    return m_numbers(nullptr, length, numbers);
}

union SetUnion {
    Info *info;
    uint32_t *number;
};

uint32_t m_set(RPC_BINDING_HANDLE, uint32_t level, SetUnion *u, Info *plain) {
    Saw.ran = true;
    Saw.a = level;
    Saw.s1 = level == 1 && u->info && u->info->name ? u->info->name : "";
    Saw.io = level == 2 && u->number ? *u->number : 0;
    Saw.s2 = plain->name ? plain->name : "";
    Saw.resume = plain->n;
    return 0;
}

uint32_t m_text(RPC_BINDING_HANDLE, char *s) {
    Saw.ran = true;
    Saw.s2 = s;
    return 0;
}

const RpcInterfaceRecord KitIf = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b43, 0x7374, 0x7562, 0x80, 0x01, {0, 0, 0, 0, 0, 0x43}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

ndrstub::Definition kit_definition() {
    ndrstub::Definition s;
    s.name = "kittest";
    s.record = &KitIf;
    const Type *u32 = simple(FC_ULONG);
    s.ops.push_back(
        {"Values",
         {binding_handle(), in(u32), in(unique(wstring())), in(wstring()), in(ref(pair_t())),
          in(u32), in(conformant_array(simple(FC_BYTE), param(5)), 5), inout(unique(u32)),
          inout(ref(u32)), out(ref(u32)), result()}});
    s.ops.push_back(
        {"Outs",
         {binding_handle(), in(u32), out(conformant_array(simple(FC_BYTE), param(1)), 1),
          out(ref(unique(info_t()))), result()}});
    ndrstub::Operation open{"Open",
                            {binding_handle(), in(u32), out(context_handle(0xA0)), result()}};
    open.rundown = rundown;
    s.ops.push_back(open);
    ndrstub::Operation use{"Use", {in(context_handle(0x40)), out(ref(u32)), result()}};
    use.binding = {BindFrom::Context, 0};
    s.ops.push_back(use);
    ndrstub::Operation close{"Close", {inout(context_handle(0xE0)), result()}};
    close.binding = {BindFrom::Context, 0};
    close.rundown = rundown;
    s.ops.push_back(close);
    s.ops.push_back({"Text", {binding_handle(), in(wstring()), result()}});
    s.expressions = Expressions;
    static const Type *bitmap = NDRDESC_STRUCT(
        Bitmap, NDRDESC_FIELD(Bitmap, bits, simple(FC_ULONG)),
        NDRDESC_FIELD(Bitmap, bytes, unique(conformant_array(simple(FC_BYTE), expr(0)))));
    s.ops.push_back({"Bitmap", {binding_handle(), in(ref(bitmap)), result()}});
    // [in] reference to a union switched by an [in] level; [in] reference to a structure with
    // embedded pointers.
    const Type *set_union = union_of(sizeof(SetUnion), alignof(SetUnion), FC_ULONG, param(1),
                                     {{1, unique(info_t())}, {2, unique(u32)}}, Default::None);
    s.ops.push_back(
        {"Set", {binding_handle(), in(u32), in(ref(set_union), 1), in(ref(info_t())), result()}});
    s.ops.push_back(
        {"Numbers",
         {binding_handle(), in(u32), in(conformant_array(unique(u32), param(1)), 1), result()}});
    s.ops.push_back(
        {"Slice",
         {binding_handle(), in(u32), in(u32),
          in(conformant_varying_array(unique(u32), param(1), param(2)), 1, 2), result()}});
    return s;
}

ndrstub::Stubs Kit(kit_definition);

ndrstub::Server &kit_server() {
    static ndrstub::Server s(Kit, KitIf,
                             {ndrstub::manager<m_values>, ndrstub::manager<m_outs>,
                              ndrstub::manager<m_open>, ndrstub::manager<m_use>,
                              ndrstub::manager<m_close>, ndrstub::manager<m_text>,
                              ndrstub::manager<m_bitmap>, ndrstub::manager<m_set>,
                              ndrstub::manager<m_numbers>, ndrstub::manager<m_slice>});
    return s;
}

// The client stubs, as a stub file writes them.
uint32_t Values(RPC_BINDING_HANDLE b, uint32_t a, const char *s1, const char *s2, Pair *p,
                uint32_t count, unsigned char *data, uint32_t *resume, uint32_t *io, uint32_t *o) {
    void *args[] = {&b, &a, &s1, &s2, &p, &count, &data, &resume, &io, &o, nullptr};
    return ndrstub::call(Kit, 0, args);
}
uint32_t Outs(RPC_BINDING_HANDLE b, uint32_t count, unsigned char *buf, Info **info) {
    void *args[] = {&b, &count, &buf, &info, nullptr};
    return ndrstub::call(Kit, 1, args);
}
uint32_t Open(RPC_BINDING_HANDLE b, uint32_t value, void **h) {
    void *args[] = {&b, &value, &h, nullptr};
    return ndrstub::call(Kit, 2, args);
}
uint32_t Use(void *h, uint32_t *value) {
    void *args[] = {&h, &value, nullptr};
    return ndrstub::call(Kit, 3, args);
}
uint32_t Set(RPC_BINDING_HANDLE b, uint32_t level, SetUnion *u, Info *plain) {
    void *args[] = {&b, &level, &u, &plain, nullptr};
    return ndrstub::call(Kit, 7, args);
}
uint32_t SendBitmap(RPC_BINDING_HANDLE b, Bitmap *bm) {
    void *args[] = {&b, &bm, nullptr};
    return ndrstub::call(Kit, 6, args);
}
uint32_t Numbers(RPC_BINDING_HANDLE b, uint32_t count, uint32_t **numbers) {
    void *args[] = {&b, &count, &numbers, nullptr};
    return ndrstub::call(Kit, 8, args);
}
uint32_t Close(void **h) {
    void *args[] = {&h, nullptr};
    return ndrstub::call(Kit, 4, args);
}

// ---- Loopback protocol: the request is served at once by the kit's server frame -----------

RpcProtocolOps Loop;
ndrstub::Server *Serving; // the interface the loop serves; the kit's test interface when null
int Sends;
bool BigEndianReply;
std::vector<unsigned char> LastRequest;

RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

// Byte-reverses the 4-byte words of a reply that holds only them (Use's).
void to_big_endian(RpcMessage *m) {
    auto *p = static_cast<unsigned char *>(m->buffer);
    for (uint32_t i = 0; i + 4 <= m->buffer_length; i += 4)
        std::swap(p[i], p[i + 3]), std::swap(p[i + 1], p[i + 2]);
    m->data_rep = 0x00;
}

RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    Sends++;
    auto *req = static_cast<unsigned char *>(m->buffer);
    LastRequest.assign(req, req + m->buffer_length);
    RpcMessage s = {};
    s.binding = b;
    s.data_rep = 0x10;
    s.buffer = LastRequest.data();
    s.buffer_length = (uint32_t)LastRequest.size();
    s.proc_num = m->proc_num & ~RPC_PROC_VALID;
    s.interface_info = (Serving ? *Serving : kit_server()).record();
    RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&s); });
    lo_freebuffer(b, m);
    if (st)
        return st;
    m->reserved = s.reserved;
    m->buffer = s.buffer;
    m->buffer_length = s.buffer_length;
    m->data_rep = 0x10;
    if (BigEndianReply)
        to_big_endian(m);
    return 0;
}

RPC_BINDING_HANDLE loop_binding() {
    Loop = rpc__ncacn_info;
    Loop.getbuffer = lo_getbuffer;
    Loop.freebuffer = lo_freebuffer;
    Loop.sendreceive = lo_sendreceive;
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b), RPC_S_OK);
    b->proto = &Loop;
    return b;
}

// Runs body in a task standing for the server's call worker (the server contexts need an
// association); the association then ends.
std::function<void()> Body;
RpcTaskContext Ctx;
void in_task(std::function<void()> body) {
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

RpcServerContextList *contexts() {
    return static_cast<RpcServerContextList *>(Ctx.assoc_context);
}

TEST(StubKit, DescriptionBuildsAndIsShared) {
    const ndrdesc::Built &b = Kit.built();
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(ndrdesc::verify(b).empty());
    EXPECT_EQ(Kit.descriptor()->version, NDR_STUB_VERSION);
    // A second build of the same description gives byte-identical strings.
    ndrstub::Stubs again(kit_definition);
    EXPECT_EQ(again.built().type_format, b.type_format);
    EXPECT_EQ(again.built().proc_format, b.proc_format);
    EXPECT_EQ(kit_server().record()->dispatch->count, 10u);
}

// Every parameter kind of the table: the manager and the caller see equal values.
TEST(StubKit, ParameterKinds) {
    RPC_BINDING_HANDLE b = loop_binding();
    struct Row {
        const char *what;
        uint32_t a;
        const char *s1; // null: a null pointer
        const char *s2;
        bool with_resume;
    } rows[] = {
        {"all present", 7, "\\\\srv", "share", true},
        {"null server name, no resume handle", 9, nullptr, "x", false},
        {"text outside ASCII", 11, "caf\xe9", "na\xefve", true},
        {"empty strings", 0, "", "", true},
    };
    for (const Row &r : rows) {
        Saw = {};
        Pair p = {r.a * 3, 0xDEADBEEF};
        unsigned char data[5] = {1, 2, 3, 4, (unsigned char)r.a};
        uint32_t resume = 40 + r.a, io = 21, o = 0xFFFF;
        uint32_t st = 0;
        RPC_STATUS raised = rpc_guarded([&] {
            st =
                Values(b, r.a, r.s1, r.s2, &p, 5, data, r.with_resume ? &resume : nullptr, &io, &o);
        });
        ASSERT_EQ(raised, 0) << r.what;
        EXPECT_EQ(st, r.a + 100) << r.what << ": return value";
        EXPECT_EQ(Saw.a, r.a) << r.what;
        EXPECT_EQ(Saw.s1_null, r.s1 == nullptr) << r.what;
        EXPECT_EQ(Saw.s1, r.s1 ? r.s1 : "") << r.what;
        EXPECT_EQ(Saw.s2, r.s2) << r.what;
        EXPECT_EQ(Saw.pair.x, p.x) << r.what;
        EXPECT_EQ(Saw.pair.y, p.y) << r.what;
        EXPECT_EQ(Saw.data, std::vector<unsigned char>(data, data + 5)) << r.what;
        EXPECT_EQ(Saw.resume_null, !r.with_resume) << r.what;
        if (r.with_resume) {
            EXPECT_EQ(Saw.resume, 40 + r.a) << r.what;
            EXPECT_EQ(resume, 41 + r.a) << r.what << ": [in,out,unique] back";
        }
        EXPECT_EQ(Saw.io, 21u) << r.what;
        EXPECT_EQ(io, 42u) << r.what << ": [in,out,ref] back";
        EXPECT_EQ(o, r.a + 1) << r.what << ": [out,ref] back";
    }

    // [out] conformant array sized by an [in] count, [out] ref to a unique structure pointer.
    Saw = {};
    unsigned char buf[6] = {};
    Info *info = nullptr;
    ASSERT_EQ(Outs(b, 6, buf, &info), 0u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(buf[i], (unsigned char)(i * 7));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->n, 6u);
    EXPECT_STREQ(info->name, "caf\xe9");
    lmfree(info->name);
    lmfree(info);

    // [in] union by level and [in] structure with embedded pointers.
    char name1[] = "armone", name2[] = "plain";
    Info arm = {name1, 1};
    Info plain = {name2, 77};
    uint32_t number = 4242;
    struct SetRow {
        uint32_t level;
        SetUnion u;
        const char *arm_name;
        uint32_t arm_number;
    } set_rows[] = {{1, {&arm}, "armone", 0}, {2, {.number = &number}, "", 4242}};
    for (SetRow &r : set_rows) {
        Saw = {};
        ASSERT_EQ(Set(b, r.level, &r.u, &plain), 0u) << r.level;
        EXPECT_EQ(Saw.a, r.level);
        EXPECT_EQ(Saw.s1, r.arm_name) << r.level;
        EXPECT_EQ(Saw.io, r.arm_number) << r.level;
        EXPECT_EQ(Saw.s2, "plain");
        EXPECT_EQ(Saw.resume, 77u);
    }

    // A count from the descriptor's expression routine.
    unsigned char bits[2] = {0xA5, 0x01};
    Bitmap bm = {9, bits};
    Saw = {};
    ASSERT_EQ(SendBitmap(b, &bm), 0u);
    EXPECT_EQ(Saw.a, 9u);
    EXPECT_EQ(Saw.data, std::vector<unsigned char>(bits, bits + 2));

    // A manager error with untouched [out] pointers: a normal reply, not a fault.
    info = nullptr;
    RPC_STATUS raised = rpc_guarded([&] { EXPECT_EQ(Outs(b, 1, buf, &info), 5u); });
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(info, nullptr);
    RpcBindingFree(&b);
}

TEST(StubKit, ContextHandles) {
    Rundowns = 0;
    in_task([] {
        RPC_BINDING_HANDLE b = loop_binding();
        void *h = nullptr;
        ASSERT_EQ(Open(b, 77, &h), 0u);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(contexts()->count, 1u);
        uint32_t v = 0;
        EXPECT_EQ(Use(h, &v), 0u);
        EXPECT_EQ(v, 77u);

        // A second open handle stays open to the association's end.
        void *h2 = nullptr;
        ASSERT_EQ(Open(b, 5, &h2), 0u);
        // A manager that leaves the new handle null returns the nil handle.
        void *h3 = reinterpret_cast<void *>(1);
        ASSERT_EQ(Open(b, 0, &h3), 0u);
        EXPECT_EQ(h3, nullptr);
        EXPECT_EQ(contexts()->count, 2u);

        // Close: the manager clears it, 20 zero bytes come back, the record is gone.
        EXPECT_EQ(Close(&h), 0u);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(contexts()->count, 1u);

        // A null binding handle raises 6 without contacting the server.
        int sends = Sends;
        EXPECT_EQ(rpc_guarded([&] { Use(nullptr, &v); }), RPC_X_SS_CONTEXT_MISMATCH);
        EXPECT_EQ(rpc_guarded([&] { Close(&h); }), RPC_X_SS_CONTEXT_MISMATCH);
        EXPECT_EQ(Sends, sends);

        // A big-endian reply is converted; the value reads the same.
        BigEndianReply = true;
        v = 0;
        EXPECT_EQ(Use(h2, &v), 0u);
        BigEndianReply = false;
        EXPECT_EQ(v, 5u);
        RpcSsDestroyClientContext(&h2);
        RpcBindingFree(&b);
    });
    EXPECT_EQ(Rundowns, 1) << "the handle left open is run down once";
}

// The mend: a nil [in]-only handle reaches the manager as null and leaves no record behind.
TEST(StubKit, NilInHandleLeavesNoRecord) {
    in_task([] {
        RPC_BINDING_HANDLE b = loop_binding();
        void *h = nullptr;
        ASSERT_EQ(Open(b, 3, &h), 0u);
        uint32_t before = contexts()->count;
        // A forged client record carrying the nil token, on the loop binding.
        RpcClientContext nil = {};
        nil.signature = NDR_CCONTEXT_SIGNATURE;
        nil.binding = b;
        int nulls = 0;
        for (int i = 0; i < 10000; i++) {
            Saw = {};
            uint32_t v = 0;
            uint32_t st = Use(&nil, &v);
            nulls += st == 6 && Saw.ran && !Saw.handle;
        }
        EXPECT_EQ(nulls, 10000);
        EXPECT_EQ(contexts()->count, before);
        EXPECT_EQ(Close(&h), 0u);
        RpcBindingFree(&b);
    });
}

// ---- Hostile requests, straight into the server frame --------------------------------------

std::vector<unsigned char> le32(uint32_t v) {
    return {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
            (unsigned char)(v >> 24)};
}

std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Served {
    RPC_STATUS status;
    std::vector<unsigned char> reply;
};

Served serve_raw(uint32_t opnum, std::vector<unsigned char> request, uint32_t data_rep = 0x10) {
    static RPC_BINDING_HANDLE b = loop_binding();
    RpcMessage m = {};
    m.binding = b;
    m.data_rep = data_rep;
    m.buffer = request.data();
    m.buffer_length = (uint32_t)request.size();
    m.proc_num = opnum;
    m.interface_info = kit_server().record();
    Served s;
    s.status = rpc_guarded([&] { ndrstub::serve(&m); });
    if (!s.status) {
        auto *p = static_cast<unsigned char *>(m.buffer);
        s.reply.assign(p, p + m.buffer_length);
        lo_freebuffer(b, &m);
    }
    return s;
}

TEST(StubKit, HostileRequests) {
    in_task([] {
        RPC_BINDING_HANDLE b = loop_binding();
        void *h = nullptr;
        ASSERT_EQ(Open(b, 8, &h), 0u);
        std::vector<unsigned char> token(20);
        NDRCContextMarshall(h, token.data());
        std::vector<unsigned char> unknown = token;
        unknown[10] ^= 0x55;
        std::vector<unsigned char> nil(20, 0);
        auto wchars = [](const char *s) {
            std::vector<unsigned char> v;
            for (; *s; s++)
                v.insert(v.end(), {(unsigned char)*s, 0});
            v.insert(v.end(), {0, 0});
            return v;
        };
        // n referents, then the numbers 1 ... n as their pointees.
        auto numbers = [&](uint32_t n) {
            std::vector<unsigned char> v;
            for (uint32_t k = 0; k < n; k++)
                v = cat({v, le32(0x20000 + 4 * k)});
            for (uint32_t k = 0; k < n; k++)
                v = cat({v, le32(k + 1)});
            return v;
        };
        struct Row {
            const char *what;
            uint32_t opnum;
            std::vector<unsigned char> request;
            RPC_STATUS want;
            bool manager_runs;
        } rows[] = {
            {"known handle", 3, token, 0, true},
            {"nil [in] handle reaches the manager as null", 3, nil, 0, true},
            {"unknown handle", 3, unknown, RPC_X_SS_CONTEXT_MISMATCH, false},
            {"handle cut short", 3, std::vector<unsigned char>(token.begin(), token.begin() + 13),
             RPC_X_INVALID_BOUND, false},
            {"[out] array count 0x7FFFFFFF", 1, le32(0x7FFFFFFF), RPC_X_INVALID_BOUND, false},
            {"[out] array count with the sign bit", 1, le32(0x80000000), RPC_X_INVALID_BOUND,
             false},
            {"string: actual count above its maximum", 5,
             cat({le32(2), le32(0), le32(3), wchars("ab")}), RPC_X_INVALID_BOUND, false},
            {"string: data past the request", 5, cat({le32(9), le32(0), le32(9), wchars("ab")}),
             RPC_X_INVALID_BOUND, false},
            {"string: offset not 0", 5, cat({le32(3), le32(1), le32(3), wchars("ab")}),
             RPC_X_INVALID_BOUND, false},
            {"union level without an arm and no default", 7,
             cat({le32(9), le32(9), le32(0x20000), le32(0)}), RPC_S_INVALID_TAG, false},
            {"pointers: counts agree", 8, cat({le32(2), le32(2), numbers(2)}), 0, true},
            {"pointers: count parameter above the array sent", 8,
             cat({le32(3), le32(1), numbers(1)}), RPC_X_INVALID_BOUND, false},
            {"pointers: count parameter below the array sent", 8,
             cat({le32(1), le32(3), numbers(3)}), RPC_X_INVALID_BOUND, false},
            {"slice: counts agree", 9,
             cat({le32(3), le32(2), le32(3), le32(0), le32(2), numbers(2)}), 0, true},
            {"slice: length parameter above the actual count", 9,
             cat({le32(3), le32(3), le32(3), le32(0), le32(1), numbers(1)}), RPC_X_INVALID_BOUND,
             false},
            {"slice: length parameter below the actual count", 9,
             cat({le32(3), le32(1), le32(3), le32(0), le32(3), numbers(3)}), RPC_X_INVALID_BOUND,
             false},
            {"slice: size parameter above the maximum sent", 9,
             cat({le32(9), le32(1), le32(1), le32(0), le32(1), numbers(1)}), RPC_X_INVALID_BOUND,
             false},
            {"unknown operation", 11, {}, RPC_S_PROCNUM_OUT_OF_RANGE, false},
        };
        for (const Row &r : rows) {
            Saw = {};
            Served s = serve_raw(r.opnum, r.request);
            EXPECT_EQ(s.status, r.want) << r.what;
            EXPECT_EQ(Saw.ran, r.manager_runs) << r.what;
        }
        Saw = {};
        uint32_t one = 1, two = 2;
        uint32_t *both[] = {&one, &two};
        EXPECT_EQ(Numbers(b, 2, both), 0u);
        EXPECT_EQ(Saw.s2, "12");
        EXPECT_EQ(LastRequest, cat({le32(2), le32(2), numbers(2)})) << "the rows' wire form";
        EXPECT_EQ(contexts()->count, 1u) << "no record left behind by the rows";
        EXPECT_EQ(Close(&h), 0u);
        RpcBindingFree(&b);
    });
}

// A big-endian request is converted before any parameter is read.
TEST(StubKit, BigEndianRequest) {
    auto be32 = [](uint32_t v) {
        return std::vector<unsigned char>{(unsigned char)(v >> 24), (unsigned char)(v >> 16),
                                          (unsigned char)(v >> 8), (unsigned char)v};
    };
    // Text: the conformant wide string "h" U+00E9, its UTF-16 units big-endian, then the same
    // little-endian.
    std::vector<unsigned char> be_text = {0, 'h', 0, 0xe9, 0, 0};
    std::vector<unsigned char> le_text = {'h', 0, 0xe9, 0, 0, 0};
    Saw = {};
    ASSERT_EQ(serve_raw(5, cat({le32(3), le32(0), le32(3), le_text, {0, 0}})).status, 0);
    std::string little = Saw.s2;
    Saw = {};
    Served s = serve_raw(5, cat({be32(3), be32(0), be32(3), be_text, {0, 0}}), 0x00);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(Saw.s2, little);
    EXPECT_EQ(Saw.s2.size(), 2u);
    ASSERT_EQ(s.reply.size(), 4u);
    EXPECT_EQ(s.reply, le32(0)) << "the reply goes out in our own representation";
}

// The client frame's own checks.
TEST(StubKit, ClientFrameEdges) {
    // A descriptor above the version the engine knows: 1829 before anything is sent.
    static ndrstub::Stubs newer(kit_definition);
    const_cast<NdrStubDescriptor *>(newer.descriptor())->version = NDR_STUB_VERSION + 1;
    RPC_BINDING_HANDLE b = loop_binding();
    int sends = Sends;
    uint32_t v = 0;
    void *args[] = {&b, &v, nullptr};
    EXPECT_EQ(rpc_guarded([&] { ndrstub::call(newer, 5, args); }), RPC_X_WRONG_STUB_VERSION);
    EXPECT_EQ(Sends, sends);

    // With no outer guarded block the raise returns: the stub gives the status back.
    const char *text = "x";
    void *targs[] = {&b, &text, nullptr};
    EXPECT_EQ(ndrstub::call(newer, 5, targs), (uint32_t)RPC_X_WRONG_STUB_VERSION);
    RpcBindingFree(&b);
}

// ---- The srvsvc slice over the loopback ------------------------------------------------------

struct SliceFixture : ::testing::Test {
    void SetUp() override {
        Serving = &srvslice::server();
        srvslice::Binding = loop_binding();
        srvslice::Shares = {{"PUBLIC", "for everyone", "/srv/public", 0},
                            {"PRINT$", "drivers", "/srv/print", 0x80000000},
                            {"caf\xe9", "", "/srv/x", 0}};
    }
    void TearDown() override {
        RpcBindingFree(&srvslice::Binding);
        Serving = nullptr;
    }
};

TEST_F(SliceFixture, ShareEnumLevelsOneAndTwo) {
    using namespace srvslice;
    int unbinds = Unbinds;
    for (uint32_t level : {1u, 2u}) {
        ShareEnumStruct info = {};
        info.level = level;
        uint32_t total = 0, resume = 9;
        ASSERT_EQ(NetrShareEnum("\\\\srv", &info, 0xFFFFFFFF, &total, &resume), 0u) << level;
        EXPECT_EQ(LastLevel, level);
        EXPECT_EQ(total, 3u);
        EXPECT_EQ(resume, 0u);
        ASSERT_NE(info.info.level1, nullptr) << level;
        if (level == 1) {
            ShareInfo1Container *c = info.info.level1;
            ASSERT_EQ(c->count, 3u);
            for (uint32_t i = 0; i < 3; i++) {
                EXPECT_STREQ(c->buffer[i].netname, Shares[i].name.c_str());
                EXPECT_STREQ(c->buffer[i].remark, Shares[i].remark.c_str());
                EXPECT_EQ(c->buffer[i].type, Shares[i].type);
            }
            // The array and its strings came in one block, as the all-nodes pointer says.
            lmfree(c->buffer);
            lmfree(c);
        } else {
            ShareInfo2Container *c = info.info.level2;
            ASSERT_EQ(c->count, 3u);
            for (uint32_t i = 0; i < 3; i++) {
                EXPECT_STREQ(c->buffer[i].netname, Shares[i].name.c_str());
                EXPECT_STREQ(c->buffer[i].path, Shares[i].path.c_str());
                EXPECT_EQ(c->buffer[i].passwd, nullptr);
                EXPECT_EQ(c->buffer[i].max_uses, 0xFFFFFFFFu);
            }
            lmfree(c->buffer);
            lmfree(c);
        }
    }
    EXPECT_EQ(Unbinds, unbinds + 2) << "the bind routine's binding is released after each call";

    // A level without an arm: the empty default carries nothing, the manager answers it.
    ShareEnumStruct info = {};
    info.level = 7;
    uint32_t total = 0;
    EXPECT_EQ(NetrShareEnum(nullptr, &info, 0xFFFFFFFF, &total, nullptr), 124u);
    EXPECT_EQ(LastLevel, 7u);
    EXPECT_EQ(info.info.level1, nullptr);
}

TEST_F(SliceFixture, ShareGetInfoUnionByLevel) {
    using namespace srvslice;
    ShareInfo info = {};
    ASSERT_EQ(NetrShareGetInfo(nullptr, "PRINT$", 2, &info), 0u);
    ASSERT_NE(info.info2, nullptr);
    EXPECT_STREQ(info.info2->netname, "PRINT$");
    EXPECT_STREQ(info.info2->remark, "drivers");
    EXPECT_STREQ(info.info2->path, "/srv/print");
    EXPECT_EQ(info.info2->type, 0x80000000u);
    lmfree(info.info2); // one block with its strings

    info = {};
    ASSERT_EQ(NetrShareGetInfo(nullptr, "caf\xe9", 1, &info), 0u);
    ASSERT_NE(info.info1, nullptr);
    EXPECT_STREQ(info.info1->netname, "caf\xe9");
    lmfree(info.info1);

    struct Row {
        const char *name;
        uint32_t level, want;
    } rows[] = {{"PUBLIC", 7, 124}, {"NOSUCH", 1, 2310}};
    for (const Row &r : rows) {
        info = {};
        EXPECT_EQ(NetrShareGetInfo(nullptr, r.name, r.level, &info), r.want) << r.name;
        EXPECT_EQ(info.info1, nullptr) << r.name << ": a failing manager's [out] stays null";
    }
}

TEST_F(SliceFixture, ContextPairAndOutArray) {
    using namespace srvslice;
    Rundowns = 0;
    in_task([] {
        void *h = nullptr, *kept = nullptr;
        ASSERT_EQ(SliceOpen(nullptr, 40, &h), 0u);
        ASSERT_EQ(SliceOpen(nullptr, 50, &kept), 0u);
        unsigned char bytes[5] = {};
        ASSERT_EQ(SliceRead(h, 5, bytes), 0u);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(bytes[i], 40 + i);
        EXPECT_EQ(SliceClose(&h), 0u);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(rpc_guarded([&] { SliceRead(h, 5, bytes); }), RPC_X_SS_CONTEXT_MISMATCH);
        RpcSsDestroyClientContext(&kept);
    });
    EXPECT_EQ(srvslice::Rundowns, 1) << "the handle left open, at the association's end";
}

} // namespace
