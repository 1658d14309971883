// Unmarshalling and freeing: round trips of the catalogue in client and server mode with a
// counting allocator, the placement rules (caller's memory, allocation, the received buffer),
// full pointers, all-nodes blocks, and hostile input refused without reading past the buffer or
// leaking what was allocated before the fault.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <vector>

#include "catalogue.h"
#include "ndrtest.h"
#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace {

// Every allocation the engine makes through the stub descriptor, and every release.
struct Counter {
    static inline std::set<void *> live;
    static inline int allocs = 0;
    static inline int frees = 0;
    static inline bool bad_free = false;
    static void *alloc(size_t n, size_t s) {
        void *p = calloc(n, s ? s : 1);
        live.insert(p);
        allocs++;
        return p;
    }
    static void release(void *p) {
        if (!live.erase(p))
            bad_free = true; // double free or not ours (the received buffer)
        else
            free(p);
        frees++;
    }
    static void reset() {
        for (void *p : live)
            free(p);
        live.clear();
        allocs = frees = 0;
        bad_free = false;
    }
};

// Unmarshals one value from received bytes as client or server (the server reuses the buffer).
struct Rx {
    NdrStubDescriptor desc = ndrtest::descriptor();
    RpcMessage message = {};
    NdrStubMessage msg = {};
    unsigned char *data = nullptr;
    size_t length = 0;
    unsigned char *out = nullptr;
    RPC_STATUS status = 0;

    Rx(const unsigned char *bytes, size_t n, bool client) : length(n) {
        Counter::reset();
        desc.alloc = Counter::alloc;
        desc.free = Counter::release;
        // Exactly n bytes: ASan reports any read past them.
        data = (unsigned char *)malloc(n ? n : 1);
        if (n)
            memcpy(data, bytes, n);
        message.buffer = data;
        message.buffer_length = (uint32_t)n;
        message.data_rep = 0x10;
        msg.message = &message;
        msg.descriptor = &desc;
        msg.alloc = desc.alloc;
        msg.free = desc.free;
        msg.buffer = msg.buffer_start = data;
        msg.buffer_end = data + n;
        msg.is_client = client;
        msg.reuse_buffer = !client;
    }
    Rx(const std::vector<unsigned char> &v, bool client) : Rx(v.data(), v.size(), client) {}
    ~Rx() {
        free(data);
        Counter::reset();
    }

    RPC_STATUS run(const unsigned char *format, unsigned char must_alloc = 0) {
        status = rpc_guarded(
            [&] { pfnUnmarshallRoutines[format[0] & 0x7F](&msg, &out, format, must_alloc); });
        return status;
    }
    bool in_buffer(const void *p) const {
        return p >= (const void *)data && p <= (const void *)(data + length);
    }
    // What the stub does afterwards: free below the value, then the value itself unless it lies
    // in the received buffer (a pointer's routine releases its own pointee).
    void release(const unsigned char *format) {
        if (format[0] >= FC_RP && format[0] <= FC_FP) {
            NdrPointerFree(&msg, out, format);
        } else {
            if (NdrFreeRoutineFn fn = pfnFreeRoutines[format[0] & 0x7F])
                fn(&msg, out, format);
            if (out && !in_buffer(out))
                Counter::release(out);
        }
        out = nullptr;
    }
    size_t consumed() const { return (size_t)(msg.buffer - data); }
};

// How a catalogue value compares after the round trip: bytes of memory, or C text.
struct Compare {
    const char *name;
    int bytes; // -1: text
};

const Compare kRoundTrip[] = {
    {"long_ptr", 4},
    {"null_ptr", 0},
    {"empty_cstring", -1},
    {"wstring_abc", -1},
    {"cvarray_hyper_empty", 0},
    {"carray_param", 6},
    {"fixed_array", 8},
    {"varying_array", 4},
    {"simple_struct", 8},
    {"conformant_struct", 10},
    {"bounded_string", -1},
    {"wstring_japanese", -1},
};

TEST(Unmarshall, CatalogueRoundTrips) {
    ndrtest::Catalogue cat;
    int checked = 0;
    for (ndrtest::Entry &e : cat.all()) {
        const Compare *cmp = nullptr;
        for (const Compare &c : kRoundTrip)
            if (e.name == c.name)
                cmp = &c;
        if (!cmp)
            continue;
        ndrtest::Call call;
        ASSERT_EQ(ndrtest::run_entry(call, e), 0) << e.name;
        for (bool client : {true, false}) {
            Rx rx(call.area, call.written, client);
            rx.msg.stack_top = e.stack_top;
            ASSERT_EQ(rx.run(e.format), 0) << e.name << (client ? " client" : " server");
            EXPECT_EQ(rx.consumed(), call.written) << e.name;
            if (!e.memory) {
                EXPECT_EQ(rx.out, nullptr) << e.name;
            } else if (cmp->bytes < 0) {
                ASSERT_NE(rx.out, nullptr);
                EXPECT_STREQ((const char *)rx.out, (const char *)e.memory) << e.name;
            } else if (cmp->bytes > 0) {
                ASSERT_NE(rx.out, nullptr);
                EXPECT_EQ(ndrtest::hex(rx.out, cmp->bytes),
                          ndrtest::hex((const unsigned char *)e.memory, cmp->bytes))
                    << e.name;
            }
            int allocated = Counter::allocs;
            rx.release(e.format);
            EXPECT_TRUE(Counter::live.empty()) << e.name << " leaks";
            EXPECT_FALSE(Counter::bad_free) << e.name;
            EXPECT_EQ(Counter::frees, allocated) << e.name;
        }
        checked++;
    }
    EXPECT_GE(checked, 10);
}

TEST(Unmarshall, ServerKeepsPointerFreeImagesInTheBuffer) {
    const unsigned char simple[] = {FC_STRUCT, 3, 8, 0, FC_LONG, FC_LONG, FC_END};
    std::vector<unsigned char> wire = {1, 0, 0, 0, 2, 0, 0, 0};
    Rx server(wire, false);
    ASSERT_EQ(server.run(simple), 0);
    EXPECT_EQ(server.out, server.data);
    EXPECT_EQ(Counter::allocs, 0);
    server.release(simple);
    EXPECT_EQ(Counter::frees, 0);

    // The client allocates (or fills the memory it holds).
    Rx client(wire, true);
    ASSERT_EQ(client.run(simple), 0);
    EXPECT_FALSE(client.in_buffer(client.out));
    EXPECT_EQ(Counter::allocs, 1);
    client.release(simple);
    EXPECT_TRUE(Counter::live.empty());

    // A unique pointer to the structure on the server: the pointee stays in the buffer and the
    // free pass releases nothing; with must-allocate it is allocated and released.
    const unsigned char ptr[] = {FC_UP, 0, 2, 0, FC_STRUCT, 3, 8, 0, FC_LONG, FC_LONG, FC_END};
    std::vector<unsigned char> pwire = {0, 0, 2, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    Rx p(pwire, false);
    ASSERT_EQ(p.run(ptr), 0);
    EXPECT_EQ(p.out, p.data + 4);
    p.release(ptr);
    EXPECT_EQ(Counter::frees, 0);
    const unsigned char op[] = {FC_OP, 0, 2, 0, FC_STRUCT, 3, 8, 0, FC_LONG, FC_LONG, FC_END};
    Rx o(pwire, false);
    ASSERT_EQ(o.run(op), 0);
    EXPECT_FALSE(o.in_buffer(o.out));
    o.release(op);
    EXPECT_TRUE(Counter::live.empty());
    EXPECT_EQ(Counter::frees, 1);
}

TEST(Unmarshall, PointerEdgeCases) {
    const unsigned char unique_long[] = {FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    for (bool client : {true, false}) {
        // Id 0: null, nothing more read.
        Rx null_ptr(std::vector<unsigned char>{0, 0, 0, 0, 9, 9, 9, 9}, client);
        ASSERT_EQ(null_ptr.run(unique_long), 0);
        EXPECT_EQ(null_ptr.out, nullptr);
        EXPECT_EQ(null_ptr.consumed(), 4u);
        EXPECT_EQ(Counter::allocs, 0);

        // A 16-bit enum 0x0005 becomes the 32-bit value 5; one above 0x7FFF is refused.
        const unsigned char enum_ptr[] = {FC_UP, FC_SIMPLE_POINTER, FC_ENUM16, FC_PAD};
        Rx e(std::vector<unsigned char>{1, 0, 0, 0, 5, 0}, client);
        ASSERT_EQ(e.run(enum_ptr), 0);
        uint32_t v;
        memcpy(&v, e.out, 4);
        EXPECT_EQ(v, 5u);
        EXPECT_FALSE(e.in_buffer(e.out)); // wider in memory: always allocated
        e.release(enum_ptr);
        EXPECT_TRUE(Counter::live.empty());
        Rx big(std::vector<unsigned char>{1, 0, 0, 0, 0, 0x80}, client);
        EXPECT_EQ(big.run(enum_ptr), RPC_X_ENUM_VALUE_OUT_OF_RANGE);
        big.release(enum_ptr);
        EXPECT_TRUE(Counter::live.empty());
        // Truncated inside the enum: refused before it is widened.
        Rx cut(std::vector<unsigned char>{1, 0, 0, 0, 5}, client);
        EXPECT_EQ(cut.run(enum_ptr), RPC_X_INVALID_BOUND);
    }

    // Client reference pointer without memory.
    const unsigned char ref_long[] = {FC_RP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    Rx ref(std::vector<unsigned char>{1, 0, 0, 0}, true);
    EXPECT_EQ(ref.run(ref_long), RPC_X_NULL_REF_POINTER);
}

TEST(Unmarshall, FullPointers) {
    const unsigned char full_long[] = {FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    // Two pointers with id 1: one pointee, read once; the same memory twice; released once.
    for (bool client : {true, false}) {
        Rx rx(std::vector<unsigned char>{1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}, client);
        rx.msg.reuse_buffer = 0;
        rx.msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 1 : 0);
        ASSERT_EQ(rx.run(full_long), 0);
        unsigned char *first = rx.out;
        rx.out = nullptr;
        ASSERT_EQ(rx.run(full_long), 0);
        EXPECT_EQ(rx.out, first);
        EXPECT_EQ(rx.consumed(), 12u);
        EXPECT_EQ(Counter::allocs, 1);
        NdrPointerFree(&rx.msg, first, full_long);
        NdrPointerFree(&rx.msg, rx.out, full_long);
        EXPECT_EQ(Counter::frees, 1);
        EXPECT_FALSE(Counter::bad_free);
        NdrFullPointerXlatFree(rx.msg.full_ptrs);
        rx.out = nullptr;
    }

    // The pending id is entered as soon as the pointee's memory exists.
    const unsigned char full_struct[] = {FC_FP, 0, 2, 0, FC_STRUCT, 3, 4, 0, FC_LONG, FC_END};
    Rx s(std::vector<unsigned char>{9, 0, 0, 0, 3, 0, 0, 0}, true);
    s.msg.full_ptrs = NdrFullPointerXlatInit(0, 1);
    ASSERT_EQ(s.run(full_struct), 0);
    void *known = nullptr;
    NdrFullPointerQueryRefId(s.msg.full_ptrs, 9, 0, &known);
    EXPECT_EQ(known, s.out);
    EXPECT_EQ(s.msg.full_ptr_ref_id, 0u);
    NdrPointerFree(&s.msg, s.out, full_struct);
    NdrFullPointerXlatFree(s.msg.full_ptrs);
    EXPECT_TRUE(Counter::live.empty());
}

TEST(Unmarshall, AllNodesAndDontFree) {
    // All nodes: a unique pointer to a pointer cell to a unique long. One block holds the cell
    // and the long; freeing releases that block only.
    const unsigned char all_nodes[] = {
        FC_UP, FC_ALLOCATE_ALL_NODES | FC_POINTER_DEREF, 2, 0, FC_UP, FC_SIMPLE_POINTER, FC_LONG,
        FC_PAD};
    for (bool client : {true, false}) {
        Rx rx(std::vector<unsigned char>{1, 0, 0, 0, 2, 0, 0, 0, 42, 0, 0, 0}, client);
        ASSERT_EQ(rx.run(all_nodes), 0);
        EXPECT_EQ(Counter::allocs, 1);
        int32_t *inner = *(int32_t **)rx.out;
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(*inner, 42);
        EXPECT_EQ(rx.msg.all_nodes, nullptr);
        rx.release(all_nodes);
        EXPECT_EQ(Counter::frees, 1);
        EXPECT_TRUE(Counter::live.empty());
    }

    // Don't free: nothing below it is released.
    const unsigned char dont_free[] = {
        FC_UP, FC_DONT_FREE | FC_POINTER_DEREF, 2, 0, FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    Rx d(std::vector<unsigned char>{1, 0, 0, 0, 2, 0, 0, 0, 42, 0, 0, 0}, false);
    ASSERT_EQ(d.run(dont_free), 0);
    // On the server nothing below a don't-free pointer points into the buffer.
    EXPECT_FALSE(d.in_buffer(*(unsigned char **)d.out));
    EXPECT_EQ(Counter::allocs, 2);
    NdrPointerFree(&d.msg, d.out, dont_free);
    EXPECT_EQ(Counter::frees, 0);
}

TEST(Unmarshall, WideStringsBecomeMultibyte) {
    const unsigned char cw[] = {FC_C_WSTRING, FC_PAD};
    std::vector<unsigned char> wire = {4, 0, 0,   0, 0,   0, 0,   0, 4, 0,
                                       0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    for (bool client : {true, false}) {
        Rx rx(wire, client);
        ASSERT_EQ(rx.run(cw), 0);
        EXPECT_STREQ((const char *)rx.out, "abc");
        // Converted in place on the server: inside the UTF-16 bytes it came in.
        EXPECT_EQ(rx.in_buffer(rx.out), !client);
        rx.release(cw);
        EXPECT_TRUE(Counter::live.empty());
    }
}

std::vector<unsigned char> le32s(std::initializer_list<uint32_t> words,
                                 std::vector<unsigned char> tail = {}) {
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back((unsigned char)(w >> 8 * i));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

const unsigned char kCArray[] = {FC_CARRAY, 1, 2, 0, 0x40, 0, 3, 0, FC_SHORT, FC_END};
const unsigned char kCVArray[] = {FC_CVARRAY, 3,    4, 0, 0x40, 0,       4,
                                  0,          0x40, 0, 2, 0,    FC_LONG, FC_END};
const unsigned char kVArray[] = {FC_SMVARRAY, 1,    10, 0, 5, 0,        2,
                                 0,           0x40, 0,  2, 0, FC_SHORT, FC_END};
const unsigned char kCString[] = {FC_C_CSTRING, FC_PAD};
const unsigned char kCSString[] = {FC_C_SSTRING, 2, FC_PAD};
const unsigned char kString[] = {FC_CSTRING, FC_PAD, 4, 0};
const unsigned char kWString[] = {FC_WSTRING, FC_PAD, 4, 0};
const unsigned char kSString[] = {FC_SSTRING, 2, 4, 0};
const unsigned char kUniqueString[] = {FC_UP, FC_SIMPLE_POINTER, FC_C_CSTRING, FC_PAD};
const unsigned char kSelf[] = {FC_UP, 0, 0xFE, 0xFF};
const unsigned char kCStruct[] = {FC_CSTRUCT, 3, 4, 0, 6,    0, FC_LONG, FC_END, FC_PAD,  FC_PAD,
                                  FC_CARRAY,  0, 1, 0, 0x40, 0, 3,       0,      FC_BYTE, FC_END};

// One row per check on received data: 1734, in client and server mode, with no read past the
// buffer (exact-size allocation under ASan) and nothing allocated left behind.
TEST(Unmarshall, HostileInput) {
    std::vector<unsigned char> deep;
    for (int i = 0; i < 10000; i++)
        for (int b = 0; b < 4; b++)
            deep.push_back(b == 0 ? 1 : 0);
    struct {
        const char *what;
        const unsigned char *format;
        std::vector<unsigned char> wire;
        RPC_STATUS status;
    } rows[] = {
        {"inflated max count", kCArray, le32s({0x00800000}, {1, 0, 2, 0}), RPC_X_INVALID_BOUND},
        {"max count past the limit", kCVArray, le32s({0x7FFFFFF0, 0, 1, 5}), RPC_X_INVALID_BOUND},
        {"negative max count", kCArray, le32s({0xFFFFFFFF}), RPC_X_INVALID_BOUND},
        {"cv offset + actual beyond max", kCVArray, le32s({2, 1, 2, 1, 2}), RPC_X_INVALID_BOUND},
        {"cv actual beyond max", kCVArray, le32s({2, 0, 3, 1, 2, 3}), RPC_X_INVALID_BOUND},
        {"varying beyond elements", kVArray, le32s({4, 2}, {1, 0, 2, 0}), RPC_X_INVALID_BOUND},
        {"string offset not 0", kCString, le32s({3, 1, 2}, {'a', 0}), RPC_X_INVALID_BOUND},
        {"string actual beyond max", kCString, le32s({2, 0, 3}, {'a', 'b', 0}),
         RPC_X_INVALID_BOUND},
        {"string without terminator", kCString, le32s({2, 0, 2}, {'a', 'b'}), RPC_X_INVALID_BOUND},
        {"string past the buffer", kCString, le32s({100, 0, 100}, {'a'}), RPC_X_INVALID_BOUND},
        {"structure-element string beyond max", kCSString, le32s({1, 0, 2}, {1, 0, 2, 0}),
         RPC_X_INVALID_BOUND},
        {"0x26 beyond bound", kString, le32s({0, 5}, {'a', 'b', 'c', 'd', 0}), RPC_X_INVALID_BOUND},
        {"0x26 offset not 0", kString, le32s({1, 2}, {'a', 0}), RPC_X_INVALID_BOUND},
        {"0x29 beyond bound", kWString, le32s({0, 5}, std::vector<unsigned char>(10)),
         RPC_X_INVALID_BOUND},
        {"0x28 beyond bound", kSString, le32s({0, 5}, std::vector<unsigned char>(10)),
         RPC_X_INVALID_BOUND},
        {"unique string past the buffer", kUniqueString, le32s({1, 50, 0, 50}, {'x'}),
         RPC_X_INVALID_BOUND},
        {"conformant structure past the buffer", kCStruct, le32s({1000, 1}, {1}),
         RPC_X_INVALID_BOUND},
        {"nesting 10000 deep", kSelf, deep, RPC_X_INVALID_BOUND},
    };
    for (auto &row : rows) {
        for (bool client : {true, false}) {
            Rx rx(row.wire, client);
            EXPECT_EQ(rx.run(row.format), row.status)
                << row.what << (client ? " client" : " server");
            EXPECT_EQ(rx.msg.depth, 0u) << row.what;
            // The freeing pass after a failure releases whatever was taken so far.
            rx.release(row.format);
            EXPECT_TRUE(Counter::live.empty()) << row.what;
            EXPECT_FALSE(Counter::bad_free) << row.what;
        }
    }
}

TEST(Unmarshall, TruncatedAtEveryByte) {
    struct {
        const unsigned char *format;
        std::vector<unsigned char> wire;
    } values[] = {
        {kCVArray, le32s({4, 1, 2, 7, 8})},
        {kCArray, le32s({3}, {1, 0, 2, 0, 3, 0})},
        {kUniqueString, le32s({1, 3, 0, 3}, {'a', 'b', 0})},
        {kWString, le32s({0, 2}, {'a', 0, 0, 0})},
        {kCStruct, le32s({3, 9}, {1, 2, 3})},
        {kVArray, le32s({1, 2}, {1, 0, 2, 0})},
    };
    for (auto &v : values) {
        for (size_t n = 0; n < v.wire.size(); n++) {
            for (bool client : {true, false}) {
                Rx rx(v.wire.data(), n, client);
                EXPECT_EQ(rx.run(v.format), RPC_X_INVALID_BOUND)
                    << (int)v.format[0] << " cut at " << n;
                rx.release(v.format);
                EXPECT_TRUE(Counter::live.empty());
            }
        }
    }
}

// Complex structures from the catalogue: members, pointees after the flat part, a trailing wide
// string; full pointers to one object give one allocation released once.
TEST(Unmarshall, ComplexStructures) {
    ndrtest::Catalogue cat;
    for (ndrtest::Entry &e : cat.all()) {
        if (e.name != "struct_ptr_member" && e.name != "full_alias" && e.name != "wide_tail_struct")
            continue;
        ndrtest::Call call;
        ASSERT_EQ(ndrtest::run_entry(call, e), 0) << e.name;
        for (bool client : {true, false}) {
            Rx rx(call.area, call.written, client);
            if (e.full_pointers)
                rx.msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 1 : 0);
            ASSERT_EQ(rx.run(e.format), 0) << e.name;
            EXPECT_EQ(rx.consumed(), call.written) << e.name;
            EXPECT_EQ(rx.msg.pointer_mark, nullptr);
            ASSERT_NE(rx.out, nullptr);
            if (e.name == "struct_ptr_member") {
                auto *v = (decltype(cat.with_ptr) *)rx.out;
                EXPECT_EQ(v->a, 10);
                EXPECT_EQ(v->b, 11);
                ASSERT_NE(v->p, nullptr);
                EXPECT_EQ(*v->p, 5);
                EXPECT_EQ(Counter::allocs,
                          client ? 2 : 1); // the server leaves the pointee in the buffer
            } else if (e.name == "full_alias") {
                auto *v = (decltype(cat.alias) *)rx.out;
                ASSERT_NE(v->p, nullptr);
                EXPECT_EQ(v->p, v->q);
                EXPECT_EQ(*v->p, 42);
                EXPECT_EQ(Counter::allocs,
                          client ? 2 : 1); // the server leaves the pointee in the buffer
            } else {
                auto *v = (decltype(cat.wtail) *)rx.out;
                EXPECT_EQ(v->n, 5);
                EXPECT_STREQ(v->s, "xy");
            }
            int allocated = Counter::allocs;
            rx.release(e.format);
            EXPECT_EQ(Counter::frees, allocated) << e.name;
            EXPECT_TRUE(Counter::live.empty()) << e.name;
            EXPECT_FALSE(Counter::bad_free) << e.name;
            if (rx.msg.full_ptrs)
                NdrFullPointerXlatFree(rx.msg.full_ptrs);
        }
        // Cut short at every byte: refused, and what was allocated is released.
        for (size_t n = 0; n < call.written; n++) {
            for (bool client : {true, false}) {
                Rx rx(call.area, n, client);
                if (e.full_pointers)
                    rx.msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 1 : 0);
                EXPECT_EQ(rx.run(e.format), RPC_X_INVALID_BOUND) << e.name << " cut at " << n;
                rx.msg.pointer_mark = nullptr;
                rx.release(e.format);
                EXPECT_TRUE(Counter::live.empty()) << e.name << " cut at " << n;
                EXPECT_FALSE(Counter::bad_free);
                if (rx.msg.full_ptrs)
                    NdrFullPointerXlatFree(rx.msg.full_ptrs);
            }
        }
    }
}

// An all-nodes pointer to a structure with two pointees: one allocation, one release.
TEST(Unmarshall, AllNodesStructure) {
    ndrtest::Asm a;
    a.label("top")({FC_UP, FC_ALLOCATE_ALL_NODES}).ref("s");
    a.label("s")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).ref("s_pl");
    a({FC_POINTER, FC_POINTER, FC_END, FC_PAD}).label("s_pl");
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_UP, FC_SIMPLE_POINTER, FC_HYPER, FC_PAD});
    const unsigned char *top = a.at("top");
    // Id, padding to the structure's 8, two ids, the long, padding, the hyper.
    std::vector<unsigned char> wire = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                                       7, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    for (bool client : {true, false}) {
        Rx rx(wire, client);
        ASSERT_EQ(rx.run(top), 0);
        EXPECT_EQ(Counter::allocs, 1);
        struct S {
            int32_t *l;
            int64_t *h;
        } *v = (S *)rx.out;
        ASSERT_NE(v->l, nullptr);
        ASSERT_NE(v->h, nullptr);
        EXPECT_EQ(*v->l, 7);
        EXPECT_EQ(*v->h, 9);
        EXPECT_EQ(rx.consumed(), wire.size());
        rx.release(top);
        EXPECT_EQ(Counter::frees, 1);
        EXPECT_TRUE(Counter::live.empty());
    }
}

// Unions and complex arrays of the catalogue: the share container (a complex array of
// structures with wide-string pointees), the pointer array, the encapsulated union and the
// non-encapsulated union inside a structure; freed to nothing with the counting allocator.
TEST(Unmarshall, UnionsAndComplexArrays) {
    ndrtest::Catalogue cat;
    // The non-encapsulated union as the structure member it is: {long switch; union u}.
    ndrtest::Asm a;
    a.label("holder")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).u16(0);
    a({FC_LONG, FC_ALIGNM8, FC_EMBEDDED_COMPLEX, 0}).ref("u")({FC_END});
    a.label("u")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x08, 0}).u16(0xFFF8).ref("arms");
    a.label("arms").u16(8).u16(0x3002).u32(1).u16(0x8008).u32(2).ref("arm_ptr").u16(0xFFFF);
    a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
    std::vector<ndrtest::Entry> entries;
    for (ndrtest::Entry &e : cat.all())
        if (e.name == "share_container" || e.name == "ptr_array" || e.name == "encap_union")
            entries.push_back(e);
    entries.push_back({"union_in_struct", a.at("holder"), &cat.nonencap, ""});
    for (ndrtest::Entry &e : entries) {
        ndrtest::Call call;
        ASSERT_EQ(ndrtest::run_entry(call, e), 0) << e.name;
        for (bool client : {true, false}) {
            Rx rx(call.area, call.written, client);
            ASSERT_EQ(rx.run(e.format), 0) << e.name << (client ? " client" : " server");
            EXPECT_EQ(rx.consumed(), call.written) << e.name;
            EXPECT_EQ(rx.msg.pointer_mark, nullptr);
            EXPECT_EQ(rx.msg.array_info, nullptr);
            ASSERT_NE(rx.out, nullptr);
            if (e.name == "share_container") {
                auto *v = (ndrtest::ShareContainer *)rx.out;
                ASSERT_EQ(v->count, 2u);
                ASSERT_NE(v->buffer, nullptr);
                EXPECT_STREQ(v->buffer[0].netname, "a");
                EXPECT_EQ(v->buffer[0].type, 1u);
                EXPECT_STREQ(v->buffer[0].remark, "r");
                EXPECT_STREQ(v->buffer[1].netname, "bc");
                EXPECT_EQ(v->buffer[1].type, 2u);
                EXPECT_EQ(v->buffer[1].remark, nullptr);
                // The server converts the wide strings in place: only the container and its
                // array are allocated.
                EXPECT_EQ(Counter::allocs, client ? 5 : 2);
            } else if (e.name == "ptr_array") {
                auto **v = (int32_t **)rx.out;
                ASSERT_NE(v[0], nullptr);
                EXPECT_EQ(*v[0], 42);
                EXPECT_EQ(v[1], nullptr);
            } else if (e.name == "encap_union") {
                auto *v = (decltype(cat.encap) *)rx.out;
                EXPECT_EQ(v->sw, 1);
                EXPECT_EQ(v->l, 77);
            } else {
                auto *v = (decltype(cat.nonencap) *)rx.out;
                EXPECT_EQ(v->sw, 2);
                ASSERT_NE(v->u.p, nullptr);
                EXPECT_EQ(*v->u.p, 7);
            }
            int allocated = Counter::allocs;
            rx.release(e.format);
            EXPECT_EQ(Counter::frees, allocated) << e.name;
            EXPECT_TRUE(Counter::live.empty()) << e.name;
            EXPECT_FALSE(Counter::bad_free) << e.name;
        }
        // Cut short at every byte: refused, what was allocated is released, nothing read past.
        for (size_t n = 0; n < call.written; n++) {
            for (bool client : {true, false}) {
                Rx rx(call.area, n, client);
                EXPECT_NE(rx.run(e.format), 0) << e.name << " cut at " << n;
                EXPECT_EQ(rx.msg.array_info, nullptr);
                rx.release(e.format);
                EXPECT_TRUE(Counter::live.empty()) << e.name << " cut at " << n;
                EXPECT_FALSE(Counter::bad_free);
            }
        }
    }
}

// A varying complex array frees the pointees of the elements that travelled only: the client's
// own pointers in the other elements are left alone.
TEST(Unmarshall, VaryingComplexArrayFreesTransmittedElements) {
    ndrtest::Asm a;
    a.label("items")({FC_BOGUS_ARRAY, 3}).u16(4).u32(0xFFFFFFFF)({0x28, 0, 0, 0});
    a({FC_EMBEDDED_COMPLEX, 0}).ref("item")({FC_PAD, FC_END});
    a.label("item")({FC_BOGUS_STRUCT, 3}).u16(8).u16(0).ref("item_pl")({FC_POINTER, FC_END});
    a.label("item_pl")({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
    const unsigned char *items = a.at("items");
    uint32_t actual = 2;
    int32_t mine[2] = {5, 6};
    int32_t *memory[4] = {nullptr, nullptr, &mine[0], &mine[1]};
    Rx rx(le32s({0, 2, 0x20000, 0x20004, 7, 9}), true);
    rx.msg.stack_top = (unsigned char *)&actual;
    rx.out = (unsigned char *)memory;
    ASSERT_EQ(rx.run(items), 0);
    EXPECT_EQ(rx.out, (unsigned char *)memory);
    ASSERT_NE(memory[0], nullptr);
    EXPECT_EQ(*memory[0], 7);
    EXPECT_EQ(*memory[1], 9);
    EXPECT_EQ(memory[2], &mine[0]);
    EXPECT_EQ(Counter::allocs, 2);
    NdrComplexArrayFree(&rx.msg, rx.out, items);
    EXPECT_EQ(Counter::frees, 2);
    EXPECT_TRUE(Counter::live.empty());
    EXPECT_FALSE(Counter::bad_free);
    rx.out = nullptr;
}

// Received counts and discriminants that disagree with the memory they are correlated with,
// and discriminants without an arm: refused, with the freeing pass afterwards staying inside
// what was allocated (ASan) and releasing all of it.
TEST(Unmarshall, HostileUnionsAndComplexArrays) {
    ndrtest::Catalogue cat;
    ndrtest::Asm a;
    // {long n; unique long *cells[n]} with the count in the structure's count area.
    a.label("tail")({FC_BOGUS_STRUCT, 3}).u16(8).ref("tail_a").u16(0)({FC_LONG, FC_ALIGNM8});
    a({FC_END, FC_PAD});
    a.label("tail_a")({FC_BOGUS_ARRAY, 3}).u16(0)({0x08, 0}).u16(0xFFF8).u32(0xFFFFFFFF);
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
    a.label("holder")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).u16(0);
    a({FC_LONG, FC_ALIGNM8, FC_EMBEDDED_COMPLEX, 0}).ref("u")({FC_END});
    a.label("u")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x08, 0}).u16(0xFFF8).ref("arms");
    a.label("arms").u16(8).u16(0x3002).u32(1).u16(0x8008).u32(2).ref("arm_ptr").u16(0xFFFF);
    a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
    const unsigned char *container = nullptr, *encap = nullptr;
    for (ndrtest::Entry &e : cat.all()) {
        if (e.name == "share_container")
            container = e.format;
        if (e.name == "encap_union")
            encap = e.format;
    }
    // The share container claiming 5 entries over an array of 2.
    ndrtest::Call call;
    ndrtest::Entry shares = {"", container, &cat.container, ""};
    ASSERT_EQ(ndrtest::run_entry(call, shares), 0);
    std::vector<unsigned char> inflated(call.area, call.area + call.written);
    inflated[0] = 5;
    struct {
        const char *what;
        const unsigned char *format;
        std::vector<unsigned char> wire;
        RPC_STATUS status;
    } rows[] = {
        {"tail round trip", a.at("tail"), le32s({2, 2, 0x20000, 0x20004, 7, 9}), 0},
        {"tail count above its field", a.at("tail"), le32s({2, 5, 0x20000, 0x20004, 7, 9}),
         RPC_X_INVALID_BOUND},
        {"tail count below its field", a.at("tail"), le32s({5, 2, 0, 0, 0, 0, 0}),
         RPC_X_INVALID_BOUND},
        {"container count above its array", container, inflated, RPC_X_INVALID_BOUND},
        {"union switch and discriminant disagree", a.at("holder"), le32s({1, 2, 0x20000}, {7, 0}),
         RPC_X_INVALID_BOUND},
        {"union discriminant without an arm", a.at("holder"), le32s({5, 5, 0}), RPC_S_INVALID_TAG},
        {"encapsulated discriminant without an arm",
         encap,
         {9, 0, 0, 0, 77, 0, 0, 0},
         RPC_S_INVALID_TAG},
        {"negative discriminant without an arm",
         encap,
         {0, 0x80, 0, 0, 77, 0, 0, 0},
         RPC_S_INVALID_TAG},
    };
    for (auto &row : rows) {
        for (bool client : {true, false}) {
            Rx rx(row.wire, client);
            EXPECT_EQ(rx.run(row.format), row.status)
                << row.what << (client ? " client" : " server");
            EXPECT_EQ(rx.msg.depth, 0u) << row.what;
            EXPECT_EQ(rx.msg.array_info, nullptr) << row.what;
            rx.msg.pointer_mark = nullptr;
            rx.release(row.format);
            EXPECT_TRUE(Counter::live.empty()) << row.what;
            EXPECT_FALSE(Counter::bad_free) << row.what;
        }
    }
}

} // namespace
