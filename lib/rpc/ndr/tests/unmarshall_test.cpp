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

unsigned char *ndr_align4(unsigned char *p) {
    return (unsigned char *)(((uintptr_t)p + 3) & ~(uintptr_t)3);
}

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
    // {long n; long control; byte b[n]}, as a privilege set is.
    a.label("set")({FC_BOGUS_STRUCT, 3}).u16(8).ref("set_a").u16(0);
    a({FC_LONG, FC_LONG, FC_END, FC_PAD});
    a.label("set_a")({FC_CARRAY, 0}).u16(1)({0x08, 0}).u16(0xFFF8)({FC_BYTE, FC_END});
    // {long n; [size_is(n)] unique long **cells} with the cells in one all-nodes block.
    a.label("nodes")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).ref("nodes_pl");
    a({FC_LONG, FC_ALIGNM8, FC_POINTER, FC_END}).label("nodes_pl");
    a({FC_UP, FC_ALLOCATE_ALL_NODES}).ref("nodes_a");
    a.label("nodes_a")({FC_BOGUS_ARRAY, 3}).u16(0)({0x18, 0}).u16(0).u32(0xFFFFFFFF);
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
    // The same union switched by a parameter: the stub's count, with no stack.
    a.label("by_param")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x29, 0}).u16(0).ref("arms");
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
        {"set round trip", a.at("set"), le32s({2, 2, 0}, {1, 2}), 0},
        {"set count field above its array", a.at("set"), le32s({1, 5, 0}, {7}),
         RPC_X_INVALID_BOUND},
        {"all-nodes cells round trip", a.at("nodes"),
         le32s({2, 0x20000, 2, 0x20004, 0x20008, 7, 9}), 0},
        {"all-nodes cells count above its field", a.at("nodes"),
         le32s({5, 0x20000, 2, 0x20004, 0x20008, 7, 9}), RPC_X_INVALID_BOUND},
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
    // Freeing takes the arm of the parameter's value: a discriminant of another arm is refused.
    for (uint32_t level : {2u, 1u}) {
        for (bool client : {true, false}) {
            Rx rx(le32s({2, 0x20000}, {7, 0}), client);
            rx.msg.max_count = level;
            EXPECT_EQ(rx.run(a.at("by_param")), level == 2 ? 0 : RPC_X_INVALID_BOUND) << level;
            rx.msg.max_count = level;
            rx.release(a.at("by_param"));
            EXPECT_TRUE(Counter::live.empty()) << level;
            EXPECT_FALSE(Counter::bad_free) << level;
        }
    }
}

// ---- Conformant varying and hard structures, byte counts, transmit-as, user-marshal ----------

// Marshals memory by format (sizing first) and gives the bytes.
std::vector<unsigned char> marshalled(const unsigned char *format, void *memory,
                                      const NdrStubDescriptor *desc = nullptr) {
    ndrtest::Call call;
    if (desc)
        call.msg.descriptor = desc;
    EXPECT_EQ(call.both(format, memory), 0);
    return std::vector<unsigned char>(call.area, call.area + call.written);
}

TEST(Unmarshall, ConformantVaryingAndHardStructures) {
    ndrtest::Asm a;
    // {long n; short d[n]} and {long n; char s[]}.
    a.label("cvs")({FC_CVSTRUCT, 3}).u16(4).ref("cvs_a")({FC_LONG, FC_END});
    a.label("cvs_a")({FC_CVARRAY, 1}).u16(2)({0x08, 0}).u16(0xFFFC)({0x08, 0}).u16(0xFFFC);
    a({FC_SHORT, FC_END});
    a.label("cvs_s")({FC_CVSTRUCT, 3}).u16(4).ref("cvs_str")({FC_LONG, FC_END});
    a.label("cvs_str")({FC_C_CSTRING, FC_PAD});
    // {long b; enum16 e} copied as a block; {long a; encapsulated union} with a union.
    a.label("hard")({FC_HARD_STRUCT, 3}).u16(8).u32(0).u16(4).u16(8).u16(0).u16(0);
    a({FC_LONG, FC_ENUM16, FC_END});
    a.label("hard_u")({FC_HARD_STRUCT, 3}).u16(12).u32(0).u16(0xFFFF).u16(4).u16(4).ref("encap");
    a({FC_LONG, FC_END});
    a.label("encap")({FC_ENCAPSULATED_UNION, 0x40 | FC_SHORT}).u16(4).u16(0x3001).u32(1);
    a.u16(0x8008).u16(0xFFFF);
    struct {
        int32_t n;
        int16_t d[3];
    } cvs = {3, {7, 8, 9}};
    struct {
        int32_t n;
        char s[4];
    } cvs_s = {1, "abc"};
    struct {
        int32_t b;
        uint32_t e;
    } hard = {99, 5};
    struct {
        int32_t a;
        int16_t sw, pad;
        int32_t l;
    } hard_u = {4, 1, 0, 77};
    struct {
        const char *label;
        void *memory;
        size_t bytes;
    } values[] = {
        {"cvs", &cvs, 10},
        {"cvs_s", &cvs_s, 8},
        {"hard", &hard, 8},
        {"hard_u", &hard_u, 12},
    };
    for (auto &v : values) {
        std::vector<unsigned char> wire = marshalled(a.at(v.label), v.memory);
        for (bool client : {true, false}) {
            Rx rx(wire, client);
            ASSERT_EQ(rx.run(a.at(v.label)), 0) << v.label;
            EXPECT_EQ(rx.consumed(), wire.size()) << v.label;
            EXPECT_EQ(ndrtest::hex(rx.out, v.bytes),
                      ndrtest::hex((const unsigned char *)v.memory, v.bytes))
                << v.label;
            rx.release(a.at(v.label));
            EXPECT_TRUE(Counter::live.empty()) << v.label;
            EXPECT_FALSE(Counter::bad_free) << v.label;
        }
        for (size_t n = 0; n < wire.size(); n++) {
            Rx rx(wire.data(), n, false);
            EXPECT_EQ(rx.run(a.at(v.label)), RPC_X_INVALID_BOUND) << v.label << " cut at " << n;
            rx.release(a.at(v.label));
            EXPECT_TRUE(Counter::live.empty());
        }
    }
    // The hard structure's enum keeps the low half; one above 0x7FFF is refused.
    Rx high(le32s({99, 0x1234'0005}), true);
    ASSERT_EQ(high.run(a.at("hard")), 0);
    uint32_t e;
    memcpy(&e, high.out + 4, 4);
    EXPECT_EQ(e, 5u);
    high.release(a.at("hard"));
    struct {
        const char *what;
        const char *label;
        std::vector<unsigned char> wire;
        RPC_STATUS status;
    } rows[] = {
        {"enum above 0x7FFF", "hard", le32s({0, 0x8000}), RPC_X_ENUM_VALUE_OUT_OF_RANGE},
        {"actual above max", "cvs", le32s({2, 2, 0, 3}, {1, 0, 2, 0, 3, 0}), RPC_X_INVALID_BOUND},
        {"offset + actual above max", "cvs", le32s({3, 3, 1, 3}, {1, 0, 2, 0, 3, 0}),
         RPC_X_INVALID_BOUND},
        {"max count past the limit", "cvs", le32s({0x7FFFFFFF, 0, 0, 0}), RPC_X_INVALID_BOUND},
        {"string offset not 0", "cvs_s", le32s({4, 1, 1, 3}, {'a', 'b', 0}), RPC_X_INVALID_BOUND},
        {"string without terminator", "cvs_s", le32s({4, 1, 0, 3}, {'a', 'b', 'c'}),
         RPC_X_INVALID_BOUND},
    };
    for (auto &row : rows) {
        for (bool client : {true, false}) {
            Rx rx(row.wire, client);
            EXPECT_EQ(rx.run(a.at(row.label)), row.status) << row.what;
            rx.release(a.at(row.label));
            EXPECT_TRUE(Counter::live.empty()) << row.what;
        }
    }
}

// A byte-count pointer's block holds the pointee and what lies below it: no allocation of its
// own on the client; too small a byte count is refused before anything is read.
TEST(Unmarshall, ByteCountPointer) {
    ndrtest::Catalogue cat;
    const unsigned char *with_ptr = nullptr;
    for (ndrtest::Entry &e : cat.all())
        if (e.name == "struct_ptr_member")
            with_ptr = e.format;
    std::vector<unsigned char> wire = marshalled(with_ptr, &cat.with_ptr);
    for (uint16_t count : {32, 26, 16}) {
        ndrtest::Asm a;
        a.label("bc")({FC_BYTE_COUNT_POINTER, FC_PAD, 0x40, 0}).u16(count).ref("with_ptr");
        a.label("with_ptr")({FC_BOGUS_STRUCT, 3}).u16(24).u16(0).ref("with_ptr_pl");
        a({FC_LONG, FC_ALIGNM8, FC_POINTER, FC_LONG, 0x40, FC_END}).label("with_ptr_pl");
        a({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
        const unsigned char *bc = a.at("bc");
        for (bool client : {true, false}) {
            alignas(8) unsigned char block[32] = {};
            Rx rx(wire, client);
            if (client)
                rx.out = block;
            RPC_STATUS st = rx.run(bc);
            if (count < 26) {
                EXPECT_EQ(st, RPC_X_BYTE_COUNT_TOO_SMALL);
                EXPECT_EQ(rx.consumed(), 0u);
                continue;
            }
            ASSERT_EQ(st, 0) << count;
            auto *v = (decltype(cat.with_ptr) *)rx.out;
            EXPECT_EQ(v->a, 10);
            EXPECT_EQ(v->b, 11);
            ASSERT_NE(v->p, nullptr);
            EXPECT_EQ(*v->p, 5);
            EXPECT_EQ(Counter::allocs, client ? 0 : 1);
            if (client) {
                // The pointee's short is cut from the block too.
                EXPECT_GE((unsigned char *)v->p, block);
                EXPECT_LT((unsigned char *)v->p, block + 32);
            }
            if (!client)
                NdrByteCountPointerFree(&rx.msg, rx.out, bc);
            rx.out = nullptr;
            EXPECT_TRUE(Counter::live.empty());
            EXPECT_EQ(rx.msg.all_nodes, nullptr);
        }
    }
}

// Transmit-as: presented {x, y} travels as the complex {a, short *p, b} inside an enclosing
// complex structure, its pointee with the structure's own.
struct Presented {
    int32_t x;
    int16_t y, pad;
};
struct Transmitted {
    int32_t a;
    int16_t *p;
    int32_t b;
};
struct Holder {
    int32_t *before;
    Presented value;
};
int free_inst_calls = 0;
const NdrXmitRoutines kXmit[] = {{
    [](NdrStubMessage *msg) {
        auto *p = (Presented *)msg->presented;
        auto *t = (Transmitted *)calloc(1, sizeof(Transmitted));
        t->a = p->x;
        t->p = (int16_t *)malloc(2);
        *t->p = p->y;
        t->b = p->x + 1;
        msg->transmitted = (unsigned char *)t;
    },
    [](NdrStubMessage *msg) {
        auto *t = (Transmitted *)msg->transmitted;
        auto *p = (Presented *)msg->presented;
        p->x = t->a;
        p->y = t->p ? *t->p : -1;
    },
    [](NdrStubMessage *msg) {
        auto *t = (Transmitted *)msg->transmitted;
        free(t->p);
        free(t);
    },
    [](NdrStubMessage *) { free_inst_calls++; },
}};

TEST(Unmarshall, TransmitAs) {
    ndrtest::Asm a;
    a.label("holder")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).ref("holder_pl");
    a({FC_POINTER, FC_EMBEDDED_COMPLEX, 0}).ref("xmit")({FC_END}).label("holder_pl");
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
    a.label("xmit")({FC_TRANSMIT_AS, 3}).u16(0).u16(sizeof(Presented)).u16(0).ref("t");
    a.label("t")({FC_BOGUS_STRUCT, 7}).u16(24).u16(0).ref("t_pl");
    a({FC_LONG, FC_ALIGNM8, FC_POINTER, FC_LONG, 0x40, FC_END}).label("t_pl");
    a({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
    int32_t six = 6;
    Holder h = {&six, {40, 2, 0}};
    NdrStubDescriptor desc = ndrtest::descriptor();
    desc.xmit_routines = kXmit;
    std::vector<unsigned char> wire = marshalled(a.at("holder"), &h, &desc);
    // The flat part holds the id of before and the transmitted structure; the pointees follow
    // in member order.
    EXPECT_EQ(ndrtest::hex(wire.data(), wire.size()), "00000200"
                                                      "00000000"
                                                      "28000000"
                                                      "04000200"
                                                      "29000000"
                                                      "06000000"
                                                      "0200");
    for (bool client : {true, false}) {
        Rx rx(wire, client);
        rx.desc.xmit_routines = kXmit;
        ASSERT_EQ(rx.run(a.at("holder")), 0);
        EXPECT_EQ(rx.consumed(), wire.size());
        auto *v = (Holder *)rx.out;
        ASSERT_NE(v->before, nullptr);
        EXPECT_EQ(*v->before, 6);
        EXPECT_EQ(v->value.x, 40);
        EXPECT_EQ(v->value.y, 2);
        free_inst_calls = 0;
        rx.release(a.at("holder"));
        EXPECT_EQ(free_inst_calls, 1);
        // The transmitted object and its pointee were released right after conversion.
        EXPECT_TRUE(Counter::live.empty());
        EXPECT_FALSE(Counter::bad_free);
    }
    for (size_t n = 0; n < wire.size(); n++) {
        Rx rx(wire.data(), n, true);
        rx.desc.xmit_routines = kXmit;
        EXPECT_EQ(rx.run(a.at("holder")), RPC_X_INVALID_BOUND) << n;
        rx.release(a.at("holder"));
        EXPECT_TRUE(Counter::live.empty()) << n;
    }
}

// User-marshal: a blob {len, data} travels as a conformant byte array through the user's
// routines, as a unique pointer type whose data follows a marker.
struct Blob {
    uint32_t len;
    unsigned char *data;
};
const NdrUserMarshalRoutines kUser[] = {
    {[](NdrUserMarshalFlags *, uint32_t length, void *m) {
         return ((length + 3) & ~3u) + 4 + ((Blob *)m)->len;
     },
     [](NdrUserMarshalFlags *, unsigned char *buffer, void *m) {
         auto *b = (Blob *)m;
         buffer = ndr_align4(buffer);
         memcpy(buffer, &b->len, 4);
         memcpy(buffer + 4, b->data, b->len);
         return buffer + 4 + b->len;
     },
     [](NdrUserMarshalFlags *f, unsigned char *buffer, void *m) {
         auto *b = (Blob *)m;
         buffer = ndr_align4(buffer);
         unsigned char *end = f->msg->buffer_end;
         uint32_t len;
         if (end - buffer < 4)
             return end + 1;
         memcpy(&len, buffer, 4);
         if (len > (size_t)(end - buffer - 4))
             return end + 1;
         b->len = len;
         b->data = (unsigned char *)Counter::alloc(1, len);
         memcpy(b->data, buffer + 4, len);
         return buffer + 4 + len;
     },
     [](NdrUserMarshalFlags *, void *m) { Counter::release(((Blob *)m)->data); }},
};

TEST(Unmarshall, UserMarshal) {
    ndrtest::Asm a;
    a.label("blob")({FC_USER_MARSHAL, 0x80 | 3}).u16(0).u16(sizeof(Blob)).u16(0).ref("wire");
    a.label("wire")({FC_CARRAY, 0}).u16(1)({0x40, 0, 0, 0, FC_BYTE, FC_END});
    unsigned char bytes[3] = {1, 2, 3};
    Blob blob = {3, bytes};
    NdrStubDescriptor desc = ndrtest::descriptor();
    desc.user_marshal = kUser;
    std::vector<unsigned char> wire = marshalled(a.at("blob"), &blob, &desc);
    EXPECT_EQ(ndrtest::hex(wire.data(), wire.size()), "55736572"
                                                      "03000000"
                                                      "010203");
    for (bool client : {true, false}) {
        Rx rx(wire, client);
        rx.desc.user_marshal = kUser;
        ASSERT_EQ(rx.run(a.at("blob")), 0);
        EXPECT_EQ(rx.consumed(), wire.size());
        auto *v = (Blob *)rx.out;
        ASSERT_EQ(v->len, 3u);
        EXPECT_EQ(ndrtest::hex(v->data, 3), "010203");
        rx.release(a.at("blob"));
        EXPECT_TRUE(Counter::live.empty());
        EXPECT_FALSE(Counter::bad_free);
    }
    // Memory sizing steps over the data by the transmitted type's format.
    {
        Rx rx(wire, false);
        rx.msg.memory_size = 0;
        ASSERT_EQ(rpc_guarded([&] { NdrUserMarshalMemorySize(&rx.msg, a.at("blob")); }), 0);
        EXPECT_EQ(rx.consumed(), wire.size());
        EXPECT_EQ(rx.msg.memory_size, sizeof(Blob));
    }
    // A null marker: zeroed memory and nothing read. A user routine ending past the received
    // data: 1784.
    Rx null_blob(le32s({0}), true);
    null_blob.desc.user_marshal = kUser;
    ASSERT_EQ(null_blob.run(a.at("blob")), 0);
    EXPECT_EQ(((Blob *)null_blob.out)->len, 0u);
    Counter::release(null_blob.out);
    null_blob.out = nullptr;
    Rx overrun(le32s({0x72657355, 50}, {1, 2}), false);
    overrun.desc.user_marshal = kUser;
    EXPECT_EQ(overrun.run(a.at("blob")), RPC_X_INVALID_BUFFER);
    Counter::release(overrun.out);
    overrun.out = nullptr;
    EXPECT_TRUE(Counter::live.empty());
}

// Full-pointer ids from the wire: one id for pointees of two formats is refused (memory of one
// size would stand for the other); a storm of distinct ids is taken and released.
TEST(Unmarshall, HostileFullPointerIds) {
    ndrtest::Asm a;
    a.label("two")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).ref("two_pl");
    a({FC_POINTER, FC_POINTER, FC_END, FC_PAD}).label("two_pl");
    a({FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_FP, FC_SIMPLE_POINTER, FC_HYPER, FC_PAD});
    a.label("storm")({FC_BOGUS_ARRAY, 3}).u16(0)({0x28, 0, 0, 0}).u32(0xFFFFFFFF);
    a({FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
    for (bool client : {true, false}) {
        Rx rx(le32s({1, 1, 7, 0}), client);
        rx.msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 2 : 1);
        EXPECT_EQ(rx.run(a.at("two")), RPC_X_INVALID_BOUND);
        rx.release(a.at("two"));
        EXPECT_TRUE(Counter::live.empty());
        EXPECT_FALSE(Counter::bad_free);
        NdrFullPointerXlatFree(rx.msg.full_ptrs);

        const uint32_t n = 20000;
        std::vector<uint32_t> words = {n};
        for (uint32_t i = 0; i < n; i++)
            words.push_back(0x10000 + 7 * i);
        for (uint32_t i = 0; i < n; i++)
            words.push_back(i);
        std::vector<unsigned char> wire;
        for (uint32_t w : words)
            for (int b = 0; b < 4; b++)
                wire.push_back((unsigned char)(w >> 8 * b));
        Rx storm(wire, client);
        storm.msg.full_ptrs = NdrFullPointerXlatInit(0, client ? 2 : 1);
        storm.msg.reuse_buffer = 0;
        uint32_t count = n;
        storm.msg.stack_top = (unsigned char *)&count;
        ASSERT_EQ(storm.run(a.at("storm")), 0);
        EXPECT_EQ(storm.consumed(), wire.size());
        EXPECT_EQ(*((int32_t **)storm.out)[n - 1], (int32_t)n - 1);
        EXPECT_EQ(Counter::allocs, (int)n + 1);
        storm.release(a.at("storm"));
        EXPECT_TRUE(Counter::live.empty());
        NdrFullPointerXlatFree(storm.msg.full_ptrs);
    }
}

// A client call whose reply is cut short anywhere inside an [out] share container: the
// unmarshalling fails, NdrClearOutParameters releases what it had allocated and zeroes the
// caller's container.
TEST(Unmarshall, ClientClearsOutParametersAfterAFailure) {
    ndrtest::Catalogue cat;
    // [out] SHARE_INFO_1_CONTAINER *: a reference pointer to the container.
    cat.a.label("out_param")({FC_RP, 0}).ref("container");
    const unsigned char *container = nullptr;
    for (ndrtest::Entry &e : cat.all())
        if (e.name == "share_container")
            container = e.format;
    const unsigned char *out_param = cat.a.at("out_param");
    ndrtest::Call call;
    ndrtest::Entry shares = {"", container, &cat.container, ""};
    ASSERT_EQ(ndrtest::run_entry(call, shares), 0);
    for (size_t n = 0; n <= call.written; n++) {
        ndrtest::ShareContainer mine = {};
        Rx rx(call.area, n, true);
        rx.out = (unsigned char *)&mine;
        RPC_STATUS st = rx.run(container);
        EXPECT_EQ(st, n == call.written ? 0 : RPC_X_INVALID_BOUND) << n;
        EXPECT_EQ(rx.out, (unsigned char *)&mine);
        rpc_guarded([&] { NdrClearOutParameters(&rx.msg, out_param, &mine); });
        EXPECT_TRUE(Counter::live.empty()) << "cut at " << n;
        EXPECT_FALSE(Counter::bad_free) << n;
        EXPECT_EQ(mine.count, 0u);
        EXPECT_EQ(mine.buffer, nullptr);
        rx.out = nullptr;
    }
}

// ---- Vectors from outside: impacket's encodings and hand-written other representations -----

struct Vector {
    std::string name;
    uint32_t rep = 0x10;
    std::vector<unsigned char> bytes;
};

// "name hex" lines, or "name label hex..." with with_label.
std::vector<Vector> read_vectors(const char *file, bool with_label) {
    std::vector<Vector> out;
    FILE *f = fopen((std::string(NDR_VECTORS_DIR) + "/" + file).c_str(), "r");
    if (!f)
        return out;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        std::vector<std::string> words;
        for (char *w = strtok(line, " \n"); w; w = strtok(nullptr, " \n"))
            words.push_back(w);
        if (words.size() < 2)
            continue;
        Vector v;
        v.name = words[0];
        size_t first = 1;
        if (with_label) {
            v.rep = (uint32_t)strtoul(words[1].c_str(), nullptr, 16);
            first = 2;
        }
        std::string hex;
        for (size_t i = first; i < words.size(); i++)
            hex += words[i];
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            v.bytes.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
        out.push_back(v);
    }
    fclose(f);
    return out;
}

// The catalogue with the non-encapsulated union inside the structure carrying its switch.
struct VectorCatalogue {
    ndrtest::Catalogue cat;
    ndrtest::Asm a;
    std::vector<ndrtest::Entry> entries;
    VectorCatalogue() {
        a.label("holder")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).u16(0);
        a({FC_LONG, FC_ALIGNM8, FC_EMBEDDED_COMPLEX, 0}).ref("u")({FC_END});
        a.label("u")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x08, 0}).u16(0xFFF8).ref("arms");
        a.label("arms").u16(8).u16(0x3002).u32(1).u16(0x8008).u32(2).ref("arm_ptr").u16(0xFFFF);
        a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
        entries = cat.all();
        entries.push_back({"union_in_struct", a.at("holder"), &cat.nonencap, ""});
    }
    const ndrtest::Entry *get(const std::string &name) {
        for (const ndrtest::Entry &e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

// Whether unmarshalled memory holds the catalogue entry's value: its marshalled form equals the
// catalogue's (referent ids come from our own counter, so only values decide), except for a
// simple structure whose padding travels as it came (compared field by field).
void expect_value(ndrtest::Catalogue &cat, const ndrtest::Entry &e, unsigned char *memory,
                  const std::string &what) {
    if (e.name == "float_struct") {
        auto *v = (decltype(cat.floats) *)memory;
        EXPECT_EQ(v->f, 1.0f) << what;
        EXPECT_EQ(v->d, -3.0) << what;
        return;
    }
    ndrtest::Call again;
    again.msg.stack_top = e.stack_top;
    ASSERT_EQ(again.both(e.format, memory), 0) << what;
    ndrtest::Call want;
    ASSERT_EQ(ndrtest::run_entry(want, e), 0) << what;
    EXPECT_EQ(again.wire(), want.wire()) << what;
}

TEST(Unmarshall, ImpacketVectors) {
    VectorCatalogue vc;
    std::vector<Vector> vectors = read_vectors("impacket.txt", false);
    int checked = 0;
    for (const Vector &v : vectors) {
        const ndrtest::Entry *e = vc.get(v.name);
        if (!e)
            continue; // wstring_japanese outside the Japanese build
        for (bool client : {true, false}) {
            Rx rx(v.bytes, client);
            std::string what = v.name + (client ? " client" : " server");
            ASSERT_EQ(rx.run(e->format), 0) << what;
            EXPECT_EQ(rx.consumed(), v.bytes.size()) << what;
            if (e->memory)
                expect_value(vc.cat, *e, rx.out, what);
            else
                EXPECT_EQ(rx.out, nullptr) << what;
            int allocated = Counter::allocs;
            rx.release(e->format);
            EXPECT_EQ(Counter::frees, allocated) << what;
            EXPECT_TRUE(Counter::live.empty()) << what;
        }
        checked++;
    }
    EXPECT_GE(checked, 18);
}

TEST(Unmarshall, OtherRepresentationVectors) {
    VectorCatalogue vc;
    std::vector<Vector> vectors = read_vectors("other.txt", true);
    EXPECT_GE(vectors.size(), 12u);
    for (const Vector &v : vectors) {
        const ndrtest::Entry *e = vc.get(v.name);
        ASSERT_NE(e, nullptr) << v.name;
        for (bool client : {true, false}) {
            char label[16];
            snprintf(label, sizeof label, " %08x", v.rep);
            std::string what = v.name + label + (client ? " client" : " server");
            Rx rx(v.bytes, client);
            rx.message.data_rep = v.rep;
            rx.desc.format = e->format;
            const unsigned char params[] = {FC_IN_OUT_PARAM, 0, 0, 0, FC_END, FC_PAD};
            ASSERT_EQ(rpc_guarded([&] { NdrConvert(&rx.msg, params); }), 0) << what;
            ASSERT_EQ(rx.run(e->format), 0) << what;
            EXPECT_EQ(rx.consumed(), v.bytes.size()) << what;
            expect_value(vc.cat, *e, rx.out, what);
            rx.release(e->format);
            EXPECT_TRUE(Counter::live.empty()) << what;
        }
    }
}

} // namespace
