// Memory sizing of received values: the memory their unmarshalled form needs, how far the
// buffer moves, and refusal of hostile counts, truncation and runaway nesting.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fmtasm.h"
#include "ndrtest.h"
#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace {

// A received buffer measured from its start as client or server.
struct Measure {
    RpcMessage message = {};
    NdrStubMessage msg = {};
    std::vector<unsigned char> data;
    RPC_STATUS status = 0;

    Measure(std::vector<unsigned char> bytes, bool client = false) : data(std::move(bytes)) {
        // An empty vector has no storage; keep one byte behind it so the end is a real address.
        data.reserve(data.size() + 1);
        message.buffer = data.data();
        message.buffer_length = (uint32_t)data.size();
        message.data_rep = 0x10;
        msg.message = &message;
        msg.buffer = msg.buffer_start = data.data();
        msg.buffer_end = data.data() + data.size();
        msg.is_client = client;
    }

    RPC_STATUS run(const unsigned char *format) {
        status = rpc_guarded([&] { pfnMemSizeRoutines[format[0] & 0x7F](&msg, format); });
        return status;
    }
    size_t consumed() const { return (size_t)(msg.buffer - data.data()); }
};

const unsigned char kUniqueLong[] = {0x12, 0x08, 0x08, 0x5C};
const unsigned char kFullLong[] = {0x14, 0x08, 0x08, 0x5C};
// Unique pointer to a unique pointer to a long.
const unsigned char kUniqueUnique[] = {0x12, 0x10, 0x02, 0x00, 0x12, 0x08, 0x08, 0x5C};
// Conformant varying array of longs (max count 10, actual 3 when sent as such).
const unsigned char kCVArray[] = {0x1C, 0x03, 0x04, 0x00, 0x40, 0x00, 0x0A,
                                  0x00, 0x40, 0x00, 0x03, 0x00, 0x08, 0x5B};
const unsigned char kCArray[] = {0x1B, 0x00, 0x01, 0x00, 0x40, 0x00, 0x04, 0x00, 0x02, 0x5B};
const unsigned char kBoundedWide[] = {0x29, 0x5C, 0x10, 0x00};
const unsigned char kBoundedStructString[] = {0x28, 0x02, 0x04, 0x00};
const unsigned char kCString[] = {0x22, 0x5C};
const unsigned char kCWString[] = {0x25, 0x5C};
const unsigned char kStruct[] = {0x15, 0x03, 0x08, 0x00, 0x08, 0x08, 0x5B};
// Conformant structure: a long, then a conformant byte array at format + 4 + 6.
const unsigned char kCStruct[] = {0x17, 0x03, 0x04, 0x00, 0x06, 0x00, 0x08, 0x5B, 0x5C, 0x5C,
                                  0x1B, 0x00, 0x01, 0x00, 0x40, 0x00, 0x03, 0x00, 0x02, 0x5B};
const unsigned char kFixed[] = {0x1D, 0x00, 0x06, 0x00, 0x02, 0x5B};
// Varying array: 20 bytes, 10 elements of 2 bytes.
const unsigned char kVArray[] = {0x1F, 0x01, 0x14, 0x00, 0x0A, 0x00, 0x02,
                                 0x00, 0x40, 0x00, 0x03, 0x00, 0x06, 0x5B};
// A unique pointer to itself: a list as deep as the sender likes.
const unsigned char kSelf[] = {0x12, 0x00, 0xFE, 0xFF};

std::vector<unsigned char> le32s(std::initializer_list<uint32_t> words,
                                 std::vector<unsigned char> tail = {}) {
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back((unsigned char)(w >> 8 * i));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(MemorySize, Values) {
    struct {
        const char *what;
        const unsigned char *format;
        std::vector<unsigned char> wire;
        uint32_t memory;
        size_t consumed;
    } rows[] = {
        {"unique to long", kUniqueLong, le32s({0x20000, 5}), 4, 8},
        {"null unique", kUniqueLong, le32s({0}), 0, 4},
        {"unique to unique to long", kUniqueUnique, le32s({0x20000, 0x20004, 7}), 12, 12},
        {"unique to null unique", kUniqueUnique, le32s({0x20000, 0}), 8, 8},
        {"cv array max 10 actual 3", kCVArray, le32s({10, 0, 3, 1, 2, 3}), 40, 24},
        {"cv array actual 0", kCVArray, le32s({10, 4, 0}), 40, 12},
        {"conformant array", kCArray, le32s({5}, {1, 2, 3, 4, 5}), 5, 9},
        {"conformant array count 0", kCArray, le32s({0}), 0, 4},
        {"bounded wide string", kBoundedWide, le32s({0, 2}, {'A', 0, 0, 0}), 32, 12},
        {"bounded wide string at bound", kBoundedWide,
         le32s({0, 16}, std::vector<unsigned char>(32)), 32, 40},
        {"bounded structure string", kBoundedStructString, le32s({0, 1}, {1, 0}), 8, 10},
        {"conformant string", kCString, le32s({5, 0, 3}, {'a', 'b', 0}), 5, 15},
        {"conformant wide string", kCWString, le32s({4, 0, 2}, {'a', 0, 0, 0}), 8, 16},
        {"simple structure", kStruct, le32s({1, 2}), 8, 8},
        {"conformant structure", kCStruct, le32s({3, 9}, {1, 2, 3}), 7, 11},
        {"fixed array", kFixed, {1, 2, 3, 4, 5, 6}, 6, 6},
        {"varying array", kVArray, le32s({1, 3}, {1, 0, 2, 0, 3, 0}), 20, 14},
    };
    for (auto &row : rows) {
        for (bool client : {false, true}) {
            Measure m(row.wire, client);
            ASSERT_EQ(m.run(row.format), 0) << row.what;
            EXPECT_EQ(m.msg.memory_size, row.memory) << row.what;
            EXPECT_EQ(m.consumed(), row.consumed) << row.what;
        }
    }
}

TEST(MemorySize, FullPointerMeasuredOnce) {
    Measure m(le32s({1, 5, 1}));
    m.msg.full_ptrs = NdrFullPointerXlatInit(0, 0);
    EXPECT_EQ(m.run(kFullLong), 0);
    EXPECT_EQ(m.run(kFullLong), 0);
    NdrFullPointerXlatFree(m.msg.full_ptrs);
    // The second pointer with the same id reads no pointee and adds no memory.
    EXPECT_EQ(m.msg.memory_size, 4u);
    EXPECT_EQ(m.consumed(), 12u);
}

// Every check on received data, each as client and server: 1734, and the walk never reads past
// the buffer (ASan watches the vector's end).
TEST(MemorySize, HostileInput) {
    std::vector<unsigned char> deep;
    for (int i = 0; i < 10000; i++)
        for (int b = 0; b < 4; b++)
            deep.push_back(b == 0 ? 1 : 0);
    struct {
        const char *what;
        const unsigned char *format;
        std::vector<unsigned char> wire;
    } rows[] = {
        {"inflated max count", kCArray, le32s({0x01000000}, {1, 2, 3})},
        {"max count past the limit", kCVArray, le32s({0x7FFFFFFF, 0, 0})},
        {"negative max count", kCArray, le32s({0x80000000})},
        {"offset + actual beyond max", kCVArray, le32s({4, 2, 3, 1, 2, 3})},
        {"actual beyond max", kCVArray, le32s({2, 0, 3, 1, 2, 3})},
        {"negative actual", kCVArray, le32s({2, 0, 0xFFFFFFFF})},
        {"varying beyond elements", kVArray, le32s({8, 3}, {1, 0, 2, 0, 3, 0})},
        {"wide string offset not 0", kBoundedWide, le32s({1, 1}, {'A', 0})},
        {"wide string actual beyond bound", kBoundedWide,
         le32s({0, 17}, std::vector<unsigned char>(34))},
        {"structure string beyond bound", kBoundedStructString,
         le32s({0, 5}, std::vector<unsigned char>(10))},
        {"conformant string actual beyond max", kCString, le32s({2, 0, 3}, {'a', 'b', 0})},
        {"conformant string offset not 0", kCString, le32s({3, 1, 2}, {'a', 0})},
        {"string past the buffer", kCString, le32s({100, 0, 100}, {'a'})},
        {"conformant structure past buffer", kCStruct, le32s({1000, 9}, {1})},
        {"nesting 10000 deep", kSelf, deep},
    };
    for (auto &row : rows) {
        for (bool client : {false, true}) {
            Measure m(row.wire, client);
            EXPECT_EQ(m.run(row.format), RPC_X_INVALID_BOUND) << row.what;
            EXPECT_EQ(m.msg.depth, 0u) << row.what;
        }
    }
}

TEST(MemorySize, TruncatedAtEveryByte) {
    struct {
        const unsigned char *format;
        std::vector<unsigned char> wire;
    } values[] = {
        {kCVArray, le32s({10, 0, 3, 1, 2, 3})},
        {kUniqueUnique, le32s({0x20000, 0x20004, 7})},
        {kCWString, le32s({4, 0, 2}, {'a', 0, 0, 0})},
        {kCStruct, le32s({3, 9}, {1, 2, 3})},
        {kVArray, le32s({1, 3}, {1, 0, 2, 0, 3, 0})},
    };
    for (auto &v : values) {
        for (size_t n = 0; n < v.wire.size(); n++) {
            Measure m(std::vector<unsigned char>(v.wire.begin(), v.wire.begin() + n));
            EXPECT_EQ(m.run(v.format), RPC_X_INVALID_BOUND) << (int)v.format[0] << " at " << n;
        }
    }
}

// Complex arrays and unions: every element's memory whether it travelled or not, pointees at
// the mark after the flat part, arms by discriminant and 1733 for one without an arm.
TEST(MemorySize, ComplexArraysAndUnions) {
    ndrtest::Asm a;
    // Eight structures {long, long} of which the sender transmits a part.
    a.label("eight")({FC_BOGUS_ARRAY, 3}).u16(8).u32(0xFFFFFFFF)({0x40, 0, 8, 0});
    a({FC_EMBEDDED_COMPLEX, 0}).ref("pair")({FC_PAD, FC_END});
    a.label("pair")({FC_BOGUS_STRUCT, 3}).u16(8).u16(0).u16(0)({FC_LONG, FC_LONG, FC_END});
    // A conformant array of unique pointers to longs.
    a.label("ptrs")({FC_BOGUS_ARRAY, 3}).u16(0)({0x28, 0, 0, 0}).u32(0xFFFFFFFF);
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
    // Unions: arms 1 (long) and 2 (unique pointer to a short), no default; an encapsulated one.
    a.label("union")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x28, 0, 0, 0}).ref("arms");
    a.label("arms").u16(8).u16(0x3002).u32(1).u16(0x8008).u32(2).ref("arm_ptr").u16(0xFFFF);
    a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
    a.label("encap")({FC_ENCAPSULATED_UNION, 0x40 | FC_SHORT}).u16(4).u16(0x3001).u32(1);
    a.u16(0x8008).u16(0xFFFF);
    struct {
        const char *what;
        const char *label;
        std::vector<unsigned char> wire;
        uint32_t memory;
        size_t consumed;
        RPC_STATUS status;
    } rows[] = {
        {"8 structures, 5 transmitted", "eight", le32s({0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 64,
         48, 0},
        {"8 structures, none transmitted", "eight", le32s({3, 0}), 64, 8, 0},
        {"pointer elements and their pointees", "ptrs", le32s({2, 0x20000, 0x20004, 7, 9}), 28, 20,
         0},
        {"pointer elements, one null", "ptrs", le32s({2, 0x20000, 0, 7}), 20, 16, 0},
        {"union long arm", "union", le32s({1, 5}), 8, 8, 0},
        {"union pointer arm", "union", le32s({2, 0x20000}, {7, 0}), 10, 10, 0},
        {"union discriminant without an arm", "union", le32s({5, 5}), 0, 0, RPC_S_INVALID_TAG},
        {"encapsulated union", "encap", {1, 0, 0, 0, 77, 0, 0, 0}, 12, 8, 0},
        {"encapsulated without an arm",
         "encap",
         {2, 0, 0, 0, 77, 0, 0, 0},
         0,
         0,
         RPC_S_INVALID_TAG},
        {"varying beyond elements", "eight", le32s({4, 5}), 0, 0, RPC_X_INVALID_BOUND},
        {"negative max count", "ptrs", le32s({0x80000000}), 0, 0, RPC_X_INVALID_BOUND},
        {"pointer elements cut short", "ptrs", le32s({3, 0x20000, 0}), 0, 0, RPC_X_INVALID_BOUND},
    };
    for (auto &row : rows) {
        for (bool client : {false, true}) {
            Measure m(row.wire, client);
            ASSERT_EQ(m.run(a.at(row.label)), row.status) << row.what;
            EXPECT_EQ(m.msg.depth, 0u) << row.what;
            EXPECT_EQ(m.msg.array_info, nullptr) << row.what;
            if (row.status)
                continue;
            EXPECT_EQ(m.msg.memory_size, row.memory) << row.what;
            EXPECT_EQ(m.consumed(), row.consumed) << row.what;
            EXPECT_EQ(m.msg.pointer_mark, nullptr) << row.what;
        }
    }
}

} // namespace
