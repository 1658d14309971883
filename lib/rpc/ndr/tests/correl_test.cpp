// Correlation descriptors, memory increments, array dimensions and elements, pointer-layout
// skipping, structure-string lengths and count bounds.
#include <gtest/gtest.h>

#include "ndrtest.h"

namespace {

struct Ctx {
    NdrStubDescriptor desc = ndrtest::descriptor();
    NdrStubMessage msg = {};
    Ctx() { msg.descriptor = &desc; }
    RPC_STATUS conformance(const unsigned char *f, void *memory, uint32_t *out) {
        return rpc_guarded(
            [&] { *out = NdrpComputeConformance(&msg, (unsigned char *)memory, f); });
    }
};

TEST(NdrCorrelation, ConformanceDescriptors) {
    // The array follows a 4-byte length field in its structure: 0x08 0x00 0xFC 0xFF.
    struct {
        int32_t length;
        char data[4];
    } s = {3, {}};
    const unsigned char sibling[] = {FC_CARRAY, 0, 1, 0, 0x08, 0x00, 0xFC, 0xFF, FC_BYTE, FC_END};
    const unsigned char constant[] = {FC_CARRAY, 0, 1, 0, 0x40, 0x01, 0x02, 0x00, FC_BYTE, FC_END};
    const unsigned char ushort_var[] = {FC_CARRAY, 0, 1, 0, 0x06, 0, 0, 0, FC_BYTE, FC_END};
    const unsigned char small_var[] = {FC_CARRAY, 0, 1, 0, 0x03, 0, 0, 0, FC_BYTE, FC_END};
    const unsigned char usmall_var[] = {FC_CARRAY, 0, 1, 0, 0x04, 0, 0, 0, FC_BYTE, FC_END};
    const unsigned char div2[] = {FC_CARRAY, 0, 1, 0, 0x08, FC_DIV_2, 0, 0, FC_BYTE, FC_END};
    const unsigned char mul2[] = {FC_CARRAY, 0, 1, 0, 0x08, FC_MULT_2, 0, 0, FC_BYTE, FC_END};
    const unsigned char add1[] = {FC_CARRAY, 0, 1, 0, 0x08, FC_ADD_1, 0, 0, FC_BYTE, FC_END};
    const unsigned char sub1[] = {FC_CARRAY, 0, 1, 0, 0x08, FC_SUB_1, 0, 0, FC_BYTE, FC_END};
    const unsigned char bad_type[] = {FC_CARRAY, 0, 1, 0, 0x0A, 0, 0, 0, FC_BYTE, FC_END};
    const unsigned char bad_op[] = {FC_CARRAY, 0, 1, 0, 0x08, 0x60, 0, 0, FC_BYTE, FC_END};
    const unsigned char bad_kind[] = {FC_CARRAY, 0, 1, 0, 0x38, 0, 0, 0, FC_BYTE, FC_END};
    uint16_t ff16 = 0xFFFF;
    uint8_t ff8 = 0xFF;
    int32_t seven = 7;
    struct Row {
        const char *name;
        const unsigned char *f;
        void *memory;
        RPC_STATUS status;
        uint32_t value;
    } rows[] = {
        {"sibling", sibling, s.data, 0, 3},
        {"constant", constant, nullptr, 0, 65538},
        {"short 0xFFFF", ushort_var, &ff16, 0, 65535},
        {"small 0xFF", small_var, &ff8, 0, 0xFFFFFFFFu},
        {"usmall 0xFF", usmall_var, &ff8, 0, 255},
        {"div 2", div2, &seven, 0, 3},
        {"mul 2", mul2, &seven, 0, 14},
        {"add 1", add1, &seven, 0, 8},
        {"sub 1", sub1, &seven, 0, 6},
        {"bad type", bad_type, &seven, RPC_S_INTERNAL_ERROR, 0},
        {"bad operator", bad_op, &seven, RPC_S_INTERNAL_ERROR, 0},
        {"bad kind", bad_kind, &seven, RPC_S_INTERNAL_ERROR, 0},
    };
    for (const Row &r : rows) {
        Ctx c;
        uint32_t v = 0;
        EXPECT_EQ(c.conformance(r.f, r.memory, &v), r.status) << r.name;
        if (!r.status) {
            EXPECT_EQ(v, r.value) << r.name;
            EXPECT_EQ(c.msg.max_count, r.value) << r.name;
        }
    }
}

TEST(NdrCorrelation, KindsReachTheirBases) {
    Ctx c;
    int32_t params[2] = {11, 22};
    int32_t field = 33;
    int32_t pointee = 44;
    int32_t *via = &pointee;
    const unsigned char top[] = {FC_CARRAY, 0, 1, 0, 0x28, 0, 4, 0, FC_BYTE, FC_END};
    const unsigned char ptr[] = {FC_CARRAY, 0, 1, 0, 0x18, 0, 0, 0, FC_BYTE, FC_END};
    const unsigned char deref[] = {FC_CARRAY, 0, 1, 0, 0x08, FC_DEREFERENCE, 0, 0, FC_BYTE, FC_END};
    uint32_t v;
    // Without a stack top the last max count stands.
    c.msg.max_count = 9;
    ASSERT_EQ(c.conformance(top, nullptr, &v), 0);
    EXPECT_EQ(v, 9u);
    c.msg.stack_top = (unsigned char *)params;
    ASSERT_EQ(c.conformance(top, nullptr, &v), 0);
    EXPECT_EQ(v, 22u);
    c.msg.memory = (unsigned char *)&field;
    ASSERT_EQ(c.conformance(ptr, nullptr, &v), 0);
    EXPECT_EQ(v, 33u);
    ASSERT_EQ(c.conformance(deref, &via, &v), 0);
    EXPECT_EQ(v, 44u);

    // The callback sees the memory argument as its stack top and leaves its result.
    static unsigned char *seen;
    static const NdrExprFn exprs[] = {[](NdrStubMessage *m) {
        seen = m->stack_top;
        m->max_count = 5;
    }};
    c.desc.expressions = exprs;
    const unsigned char cb[] = {FC_CARRAY, 0, 1, 0, 0x08, FC_CALLBACK, 0, 0, FC_BYTE, FC_END};
    ASSERT_EQ(c.conformance(cb, &field, &v), 0);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(seen, (unsigned char *)&field);
    EXPECT_EQ(c.msg.stack_top, (unsigned char *)params);

    // Variance of a callback: the result is the actual count, the max count is kept.
    const unsigned char cv[] = {FC_CVARRAY, 0,    1,           0, 0x40, 0,       9,
                                0,          0x08, FC_CALLBACK, 0, 0,    FC_BYTE, FC_END};
    c.msg.max_count = 9;
    c.msg.offset = 2;
    ASSERT_EQ(rpc_guarded([&] { NdrpComputeVariance(&c.msg, (unsigned char *)&field, cv); }), 0);
    EXPECT_EQ(c.msg.actual_count, 5u);
    EXPECT_EQ(c.msg.max_count, 9u);
    EXPECT_EQ(c.msg.offset, 2u);
}

TEST(NdrCorrelation, CheckBound) {
    struct Row {
        uint32_t value;
        int type;
        RPC_STATUS status;
    } rows[] = {
        {128, 0x3, RPC_X_INVALID_BOUND},
        {127, 0x3, 0},
        {255, 0x4, 0},
        {256, 0x4, RPC_X_INVALID_BOUND},
        {0x7FFF, 0x6, 0},
        {0x8000, 0x6, RPC_X_INVALID_BOUND},
        {0xFFFF, 0x7, 0},
        {0x10000, 0x7, RPC_X_INVALID_BOUND},
        {0x7FFFFFFF, 0x8, 0},
        {0x80000000u, 0x9, RPC_X_INVALID_BOUND},
        {0xFFFFFFFFu, 0, 0},
        {1, 0x5, RPC_S_INTERNAL_ERROR},
    };
    for (const Row &r : rows)
        EXPECT_EQ(rpc_guarded([&] { NdrpCheckBound(r.value, r.type); }), r.status)
            << r.value << " " << r.type;
}

TEST(NdrCorrelation, StringStructLenAndPointerLayoutSkip) {
    const unsigned char elems[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    EXPECT_EQ(NdrpStringStructLen(elems, 4), 2u);
    const unsigned char layout[] = {FC_PP,
                                    FC_PAD,
                                    FC_NO_REPEAT,
                                    FC_PAD,
                                    0,
                                    0,
                                    0,
                                    0,
                                    FC_UP,
                                    0,
                                    2,
                                    0,
                                    FC_FIXED_REPEAT,
                                    FC_PAD,
                                    2,
                                    0,
                                    8,
                                    0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    FC_UP,
                                    0,
                                    2,
                                    0,
                                    FC_VARIABLE_REPEAT,
                                    FC_FIXED_OFFSET,
                                    8,
                                    0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    FC_UP,
                                    0,
                                    2,
                                    0,
                                    FC_END,
                                    0x77};
    EXPECT_EQ(NdrpSkipPointerLayout(layout), layout + sizeof layout - 1);
    const unsigned char bad[] = {FC_PP, FC_PAD, 0x45, FC_END};
    EXPECT_EQ(rpc_guarded([&] { NdrpSkipPointerLayout(bad); }), RPC_S_INTERNAL_ERROR);
}

// Offsets inside the format arrays below are counted from their own field.
TEST(NdrCorrelation, DimensionsElementsAndMemoryIncrements) {
    // Complex array of 3 embedded fixed arrays of 2 shorts.
    const unsigned char of_fixed[] = {FC_BOGUS_ARRAY,
                                      1,
                                      3,
                                      0,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      FC_EMBEDDED_COMPLEX,
                                      0,
                                      4,
                                      0,
                                      FC_PAD,
                                      FC_END,
                                      FC_SMFARRAY,
                                      1,
                                      4,
                                      0,
                                      FC_SHORT,
                                      FC_END};
    EXPECT_EQ(NdrpArrayDimensions(of_fixed, 0), 2u);
    EXPECT_EQ(NdrpArrayDimensions(of_fixed, 1), 2u);
    // Complex array of embedded conformant strings.
    const unsigned char of_string[] = {
        FC_BOGUS_ARRAY,      1, 3, 0, 0xFF,   0xFF,   0xFF,         0xFF,  0xFF, 0xFF, 0xFF, 0xFF,
        FC_EMBEDDED_COMPLEX, 0, 4, 0, FC_PAD, FC_END, FC_C_CSTRING, FC_PAD};
    EXPECT_EQ(NdrpArrayDimensions(of_string, 0), 2u);
    EXPECT_EQ(NdrpArrayDimensions(of_string, 1), 1u);
    const unsigned char fixed[] = {FC_SMFARRAY, 3, 12, 0, FC_LONG, FC_END};
    EXPECT_EQ(NdrpArrayDimensions(fixed, 0), 1u);

    Ctx c;
    int32_t count = 5;
    const unsigned char carray[] = {FC_CARRAY, 1, 2, 0, 0x28, 0, 0, 0, FC_SHORT, FC_END};
    c.msg.stack_top = (unsigned char *)&count;
    const unsigned char large_fixed[] = {FC_LGFARRAY, 3, 0, 0, 1, 0, FC_LONG, FC_END};
    const unsigned char varying[] = {FC_SMVARRAY, 3,    40, 0, 10, 0,       4,
                                     0,           0x40, 0,  3, 0,  FC_LONG, FC_END};
    const unsigned char cstruct[] = {FC_CSTRUCT, 3,      8, 0,         6,        0,     FC_LONG,
                                     FC_LONG,    FC_END, 0, FC_CARRAY, 1,        2,     0,
                                     0x40,       0,      3, 0,         FC_SHORT, FC_END};
    const unsigned char wstring[] = {FC_WSTRING, FC_PAD, 10, 0};
    const unsigned char sstring[] = {FC_SSTRING, 4, 10, 0};
    const unsigned char bad[] = {FC_PP};
    struct Row {
        const char *name;
        const unsigned char *f;
        uint64_t size;
        uint32_t elements; // 0: not an array
    } rows[] = {
        {"fixed", fixed, 12, 3},
        {"large fixed", large_fixed, 65536, 16384},
        {"conformant", carray, 10, 5},
        {"varying", varying, 40, 10},
        {"complex of fixed", of_fixed, 12, 3},
        {"conformant struct", cstruct, 14, 0},
        {"wide bounded string", wstring, 20, 0},
        {"struct bounded string", sstring, 40, 0},
        {"long", (const unsigned char *)"\x08", 4, 0},
        {"enum16", (const unsigned char *)"\x0d", 4, 0},
        {"unique pointer", (const unsigned char *)"\x12\x08\x08\x5c", sizeof(void *), 0},
    };
    for (const Row &r : rows) {
        unsigned char *end = nullptr;
        ASSERT_EQ(rpc_guarded([&] { end = NdrpMemoryIncrement(&c.msg, nullptr, r.f); }), 0)
            << r.name;
        EXPECT_EQ((uintptr_t)end, r.size) << r.name;
        if (r.elements) {
            uint32_t n = 0;
            ASSERT_EQ(rpc_guarded([&] { n = NdrpArrayElements(&c.msg, nullptr, r.f); }), 0);
            EXPECT_EQ(n, r.elements) << r.name;
        }
    }
    EXPECT_EQ(rpc_guarded([&] { NdrpMemoryIncrement(&c.msg, nullptr, bad); }),
              RPC_S_INTERNAL_ERROR);
    EXPECT_EQ(rpc_guarded([&] { NdrpArrayElements(&c.msg, nullptr, wstring); }),
              RPC_S_INTERNAL_ERROR);
    int32_t off = -1, cnt = -1;
    ASSERT_EQ(rpc_guarded([&] { NdrpArrayVariance(&c.msg, nullptr, varying, &off, &cnt); }), 0);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(cnt, 3);
    ASSERT_EQ(rpc_guarded([&] { NdrpArrayVariance(&c.msg, nullptr, fixed, &off, &cnt); }), 0);
    EXPECT_EQ(cnt, 3);
}

} // namespace
