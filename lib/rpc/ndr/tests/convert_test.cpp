// Floating-point format conversion (VAX F/G, IBM short/long) and conversion of a received buffer
// into the local data representation, including refusal of hostile counts before any byte moves.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "catalogue.h"
#include "fmtasm.h"
#include "ndrtest.h"
#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace {

// Builds the word as a little-endian machine loads a VAX F value: sign in bit 15, exponent in bits
// 7 to 14, the top 7 fraction bits below it and the low 16 in the upper half. vax_f(0, 129, 0) is
// 129 << 7 = 0x4080, which is 1.0. frac has to stay below 2^23, or it would run into the exponent.
uint32_t vax_f(uint32_t sign, uint32_t exp, uint32_t frac) {
    return sign << 15 | exp << 7 | frac >> 16 | (frac & 0xFFFF) << 16;
}

// Status 3 stands for options that are refused and 6 for the reserved operand. result is not
// compared when the status is 3.
struct VaxF {
    uint32_t word, options, result;
    RPC_STATUS status;
};

TEST(VaxFloat, SingleCases) {
    // A VAX F exponent is 2 above the IEEE one, so 129 becomes 127 and exponents 1 and 2 land
    // among the denormals. Exponent 1 shifts the 24-bit significand right by 2: 0xFFFFFF becomes
    // 0x3FFFFF with 11b lost, and rounding up gives 0x400000. The option bits choose the rounding:
    // 0x01 nearest even, 0x02 toward zero, 0x04 toward plus infinity, 0x08 toward minus infinity,
    // 0x10 nearest with ties away from zero.
    const VaxF cases[] = {
        {0x00004080, 0, 0x3F800000, 0},               // 1.0
        {0x0000C080, 0, 0xBF800000, 0},               // -1.0
        {0x00004080, 0x21, 0x0000803F, 0},            // big-endian result
        {0x12340000, 0, 0x00000000, 0},               // exponent 0, sign 0: zero
        {0x00008000, 0, 0x7FC00000, 6},               // reserved operand
        {0x00004080, 0x03, 0, 3},                     // two rounding bits
        {0x00004080, 0x80, 0, 3},                     // unknown option
        {vax_f(0, 2, 0), 0, 0x00400000, 0},           // exponent 2: exact denormal
        {vax_f(0, 1, 0), 0, 0x00200000, 0},           // exponent 1: exact denormal
        {vax_f(0, 1, 0x7FFFFF), 0x01, 0x00400000, 0}, // lost 11b: up
        {vax_f(0, 1, 0x7FFFFF), 0x02, 0x003FFFFF, 0},
        {vax_f(0, 1, 0x7FFFFF), 0x04, 0x00400000, 0},
        {vax_f(0, 1, 0x7FFFFF), 0x08, 0x003FFFFF, 0},
        {vax_f(0, 1, 0x7FFFFF), 0x10, 0x00400000, 0},
        {vax_f(1, 1, 0x7FFFFF), 0x04, 0x803FFFFF, 0}, // toward +inf keeps a negative's magnitude
        {vax_f(1, 1, 0x7FFFFF), 0x08, 0x80400000, 0},
        {vax_f(0, 1, 0x7FFFFA), 0x01, 0x003FFFFE, 0}, // tie, even kept
        {vax_f(0, 1, 0x7FFFFA), 0x10, 0x003FFFFF, 0}, // tie away from zero
        {vax_f(0, 1, 0x7FFFFE), 0x01, 0x00400000, 0}, // tie, odd kept: carry to smallest normal
        {vax_f(0, 2, 0x000001), 0x01, 0x00400000, 0}, // lost half, even kept
        {vax_f(0, 2, 0x000001), 0x04, 0x00400001, 0},
        {vax_f(0, 3, 0x000001), 0, 0x00800001, 0}, // smallest normal exponent
    };
    for (const VaxF &c : cases) {
        // The start value is none of the results, so a zero that is expected but not written does
        // not pass.
        uint32_t out = 0xDEADBEEF;
        RPC_STATUS st = rpc_guarded([&] { cvt_vax_f_to_ieee_single(&c.word, c.options, &out); });
        EXPECT_EQ(st, c.status) << std::hex << c.word << " " << c.options;
        // The reserved operand is compared as well: the quiet NaN must be stored before the status
        // is raised.
        if (c.status != 3) {
            EXPECT_EQ(out, c.result) << std::hex << c.word << " " << c.options;
        }
    }
}

// The same layout widened: an 11-bit exponent in bits 4 to 14 and 52 fraction bits, stored as
// 16-bit pieces from the highest to the lowest. vax_g(0, 0x401, 0) is 0x4010, which is 1.0. The
// first word read goes into the low half of the result, as in memory.
uint64_t vax_g(uint32_t sign, uint32_t exp, uint64_t frac) {
    uint32_t w0 =
        sign << 15 | exp << 4 | (uint32_t)(frac >> 48) | (uint32_t)(frac >> 32 & 0xFFFF) << 16;
    uint32_t w1 = (uint32_t)(frac >> 16 & 0xFFFF) | (uint32_t)(frac & 0xFFFF) << 16;
    return (uint64_t)w1 << 32 | w0;
}

TEST(VaxFloat, DoubleCases) {
    // The exponent again drops by 2: 0x401 becomes 0x3FF, and 0x402 with the top fraction bit set
    // becomes -3.0. Exponents 1 and 2 give denormals, so the last bits show each rounding. Options
    // 0x06 ask for two roundings at once and are refused.
    struct {
        uint64_t word;
        uint32_t options;
        uint64_t result;
        RPC_STATUS status;
    } cases[] = {
        {vax_g(0, 0x401, 0), 0, 0x3FF0000000000000ull, 0},
        {vax_g(1, 0x402, 0x8000000000000ull), 0, 0xC008000000000000ull, 0}, // -3.0
        {vax_g(0, 0x401, 0x123456789ABCDull), 0, 0x3FF123456789ABCDull, 0},
        {vax_g(0, 0x401, 0), 0x20, 0x000000000000F03Full, 0},
        {vax_g(1, 0, 0), 0, 0x7FF8000000000000ull, 6},
        {vax_g(0, 0, 5), 0, 0, 0},
        {vax_g(0, 2, 0), 0, 0x0008000000000000ull, 0},
        {vax_g(0, 1, 0xFFFFFFFFFFFFFull), 0x01, 0x0008000000000000ull, 0},
        {vax_g(0, 1, 0xFFFFFFFFFFFFFull), 0x02, 0x0007FFFFFFFFFFFFull, 0},
        {vax_g(1, 1, 0xFFFFFFFFFFFFFull), 0x08, 0x8008000000000000ull, 0},
        {vax_g(1, 1, 0xFFFFFFFFFFFFFull), 0x04, 0x8007FFFFFFFFFFFFull, 0},
        {vax_g(0, 2, 1), 0x10, 0x0008000000000001ull, 0},
        {vax_g(0, 2, 1), 0x01, 0x0008000000000000ull, 0},
        {vax_g(0, 0x401, 0), 0x06, 0, 3},
    };
    for (const auto &c : cases) {
        uint64_t out = 0;
        RPC_STATUS st = rpc_guarded([&] { cvt_vax_g_to_ieee_double(&c.word, c.options, &out); });
        EXPECT_EQ(st, c.status) << std::hex << c.word;
        if (c.status != 3) {
            EXPECT_EQ(out, c.result) << std::hex << c.word;
        }
    }
}

TEST(IbmFloat, ShortCases) {
    // An IBM short is a 24-bit fraction times 16^(e - 64): 0x42640000 is 0x64 / 256 * 256 = 100.
    // The range is wider than that of an IEEE single, so the largest value is held at 0x7F7FFFFF
    // and one too small for a single is raised to 0x00800000, the smallest normal. A zero fraction
    // gives zero whatever the exponent.
    const uint32_t cases[][2] = {
        {0x41100000, 0x3F800000}, {0xC1100000, 0xBF800000}, {0x7FFFFFFF, 0x7F7FFFFF},
        {0xFFFFFFFF, 0xFF7FFFFF}, {0x00100000, 0x00800000}, {0x80000000, 0x80000000},
        {0x00000000, 0x00000000}, {0x42640000, 0x42C80000}, // 100.0
        {0x40800000, 0x3F000000},                           // 0.5
        {0x45000000, 0x00000000},                           // exponent over a zero fraction
    };
    for (const auto &c : cases) {
        // The conversion works in place, so the row's word is copied first.
        uint32_t w = c[0];
        cvt_ibm_f_to_ieee_single(&w);
        EXPECT_EQ(w, c[1]) << std::hex << c[0];
    }
}

TEST(IbmFloat, LongCases) {
    // The low word comes first, as in memory. The fraction has 56 bits and its leading one may lie
    // up to three places below the top, so up to three low bits are cut off without rounding: with
    // 0x40800000 above it, 0x1F shifts right by 3 to 0x03, while with 0x41100000 above it 0x10
    // stays as it is. The exponent range is narrower than that of a double, so nothing has to be
    // clamped.
    struct {
        uint32_t lo, hi, out_lo, out_hi;
    } cases[] = {
        {0, 0x41100000, 0, 0x3FF00000},
        {0, 0xC1100000, 0, 0xBFF00000},
        {0, 0x80000000, 0, 0x80000000},
        {0x00000010, 0x41100000, 0x00000010, 0x3FF00000},
        {0x0000001F, 0x40800000, 0x00000003, 0x3FE00000}, // low bits past 52 dropped
        {0, 0x40800000, 0, 0x3FE00000},                   // 0.5
        {0x12345678, 0x7FFFFFFF, 0xE2468ACF, 0x4FAFFFFF}, // largest exponent stays in range
        {0, 0x46000000, 0, 0},                            // zero fraction
    };
    for (const auto &c : cases) {
        uint32_t w[2] = {c.lo, c.hi};
        ASSERT_EQ(rpc_guarded([&] { cvt_ibm_d_to_ieee_double(w); }), 0);
        EXPECT_EQ(w[1], c.out_hi) << std::hex << c.hi;
        EXPECT_EQ(w[0], c.out_lo) << std::hex << c.hi;
    }
}

TEST(Ebcdic, Table) {
    EXPECT_EQ(EbcdicToAscii[0xC1], 0x41);
    EXPECT_EQ(EbcdicToAscii[0xC2], 0x42);
    EXPECT_EQ(EbcdicToAscii[0xC3], 0x43);
    EXPECT_EQ(EbcdicToAscii[0x15], 0x0A);
    EXPECT_EQ(EbcdicToAscii[0x25], 0x85);
    EXPECT_EQ(EbcdicToAscii[0xAD], 0x5B);
    EXPECT_EQ(EbcdicToAscii[0xBD], 0x5D);
    EXPECT_EQ(EbcdicToAscii[0x40], 0x20);
    EXPECT_EQ(EbcdicToAscii[0xF0], 0x30);
    // A permutation: no two codes meet.
    bool seen[256] = {};
    // With 256 codes and no result met twice, each byte value is hit exactly once, so the table
    // loses nothing.
    for (int i = 0; i < 256; i++) {
        EXPECT_FALSE(seen[EbcdicToAscii[i]]) << i;
        seen[EbcdicToAscii[i]] = true;
    }
}

// A received buffer under a label, converted as the server or the client of a procedure.
struct Received {
    // message, msg and desc point at one another and into data. A Received must therefore stay
    // where it was built, and data must not be resized afterwards, or the bounds in msg would
    // refer to memory that has been given up.
    NdrStubDescriptor desc = ndrtest::descriptor();
    RpcMessage message = {};
    NdrStubMessage msg = {};
    std::vector<unsigned char> data;

    Received(std::vector<unsigned char> bytes, uint32_t rep, const unsigned char *types,
             bool client)
        : data(std::move(bytes)) {
        // The parameter formats name their types by offset into this block, so types has to
        // outlive the conversion.
        desc.format = types;
        // bytes was moved from by now, so the addresses and the length are taken from data.
        message.buffer = data.data();
        message.buffer_length = (uint32_t)data.size();
        message.data_rep = rep;
        msg.message = &message;
        msg.descriptor = &desc;
        msg.buffer = msg.buffer_start = data.data();
        msg.buffer_end = data.data() + data.size();
        msg.is_client = client;
    }

    // Gives 0 or the status that was raised. After a raise the buffer may be partly converted, and
    // data stays there to be looked at.
    RPC_STATUS convert(const unsigned char *params) {
        return rpc_guarded([&] { NdrConvert(&msg, params); });
    }
    std::string hex() const { return ndrtest::hex(data.data(), data.size()); }
};

// Parameters written as 0x4E followed by a type character carry the type themselves, so there is
// no type block to point into.
const unsigned char kNoTypes[] = {0};

TEST(Convert, LocalLabelReturnsAtOnce) {
    const unsigned char params[] = {0x4E, FC_LONG, 0x5B, 0x5C};
    // Too short for the long: a conversion would refuse it.
    Received r({1, 2}, 0x00000010, kNoTypes, false);
    // The label 0x10 is the local form. A result of 0 with only 2 bytes shows that the walk over
    // the parameters did not begin.
    EXPECT_EQ(r.convert(params), 0);
    EXPECT_EQ(r.hex(), "0102");
}

TEST(Convert, BigEndianSwapsIntegersAndFloatsNotCharacters) {
    // The short lies at 10 after one byte of padding and the hyper at 16 after four. FC_IGNORE
    // takes no bytes: the double follows the hyper at 24 and the buffer ends at 32.
    const unsigned char params[] = {0x4E, FC_LONG,   0x4E, FC_FLOAT, 0x4E, FC_CHAR,
                                    0x4E, FC_SHORT,  0x4E, FC_HYPER, 0x4E, FC_IGNORE,
                                    0x4E, FC_DOUBLE, 0x5B, 0x5C};
    Received r({0x01, 0x02, 0x03, 0x04, 0x3F, 0x80, 0x00, 0x00, 0xC1, 0x00, 0x12, 0x34, 0, 0, 0, 0,
                0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3F, 0xF0, 0,    0,    0, 0, 0, 0},
               0x00000000, kNoTypes, false);
    // The character 0xC1 keeps its value, as the low digit of the label says ASCII, and the
    // padding byte after it is left alone.
    EXPECT_EQ(r.convert(params), 0);
    EXPECT_EQ(r.hex(), "04030201"
                       "0000803f"
                       "c1003412"
                       "00000000"
                       "0807060504030201"
                       "000000000000f03f");
    EXPECT_EQ(r.msg.buffer, r.data.data()); // position put back
}

TEST(Convert, FloatFormats) {
    const unsigned char params[] = {0x4E, FC_FLOAT, 0x4E, FC_DOUBLE, 0x5B, 0x5C};
    // The digits of the label are read apart: the lowest is the character set, the next the
    // integer order and the third the floating-point format. The inputs stand for 1.0 as a float
    // and a double, with 4 bytes of padding between, so the four good rows end in the same bytes.
    // Rows that must be refused have no out.
    struct {
        uint32_t rep;
        std::vector<unsigned char> in;
        const char *out;
        RPC_STATUS status;
    } cases[] = {
        // Big-endian VAX: reversed as a long, then converted from VAX F (and G).
        {0x0100,
         {0, 0, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x10},
         "0000803f00000000000000000000f03f",
         0},
        // Little-endian VAX.
        {0x0110,
         {0x80, 0x40, 0, 0, 0, 0, 0, 0, 0x10, 0x40, 0, 0, 0, 0, 0, 0},
         "0000803f00000000000000000000f03f",
         0},
        // Little-endian IBM.
        {0x0310,
         {0, 0, 0x10, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x41},
         "0000803f00000000000000000000f03f",
         0},
        // Big-endian IBM.
        {0x0300,
         {0x41, 0x10, 0, 0, 0, 0, 0, 0, 0x41, 0x10, 0, 0, 0, 0, 0, 0},
         "0000803f00000000000000000000f03f",
         0},
        {0x0210, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, nullptr, 1783},
        // The VAX reserved operand.
        {0x0110, {0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, 6},
    };
    // The third digit 2 has a float format that is not converted and gives 1783. The reserved
    // operand gives 6, the status of the converter itself, passed on unchanged.
    for (auto &c : cases) {
        Received r(c.in, c.rep, kNoTypes, false);
        EXPECT_EQ(r.convert(params), c.status) << std::hex << c.rep;
        if (c.out) {
            EXPECT_EQ(r.hex(), c.out) << std::hex << c.rep;
        }
    }
}

TEST(Convert, EbcdicStrings) {
    // 0: a 0x26 string of bound 16; 4: a conformant 0x22 string; 6: a 0x29 wide string.
    const unsigned char types[] = {0x26, 0x5C, 16, 0, 0x22, 0x5C, 0x29, 0x5C, 8, 0};
    const unsigned char params[] = {0x4D, 0, 0, 0, 0x4D, 0, 4, 0, 0x5B, 0x5C};
    // The first string has offset 0 and count 4 and ends at byte 12, where the maximum count of
    // the second begins. The characters go through EbcdicToAscii, so 0x15 becomes 0x0A and 0x25
    // becomes 0x85. The counts are little-endian and keep their bytes.
    Received r({0, 0, 0, 0, 4, 0, 0, 0, 0xC1, 0xC2, 0xC3, 0x15, 3,   0,
                0, 0, 0, 0, 0, 0, 3, 0, 0,    0,    0x25, 0xAD, 0xBD},
               0x00000011, types, false);
    EXPECT_EQ(r.convert(params), 0);
    EXPECT_EQ(r.hex(), "0000000004000000414243"
                       "0a"
                       "03000000000000000300000085"
                       "5b5d");

    // Big-endian wide characters are swapped.
    const unsigned char wparams[] = {0x4D, 0, 6, 0, 0x5B, 0x5C};
    // The offset 0 and the count 2 are swapped as longs and the characters as 16-bit units, so 00
    // 41 becomes 41 00.
    Received w({0, 0, 0, 0, 0, 0, 0, 2, 0, 0x41, 0, 0}, 0x00000000, types, false);
    EXPECT_EQ(w.convert(wparams), 0);
    EXPECT_EQ(w.hex(), "000000000200000041000000");
}

TEST(Convert, SidesConvertTheirParameters) {
    // in long, out long, in/out long, return long: only the side's parameters are swapped.
    const unsigned char types[] = {0x08, 0x5C};
    // 0x4D marks an in parameter, 0x51 out, 0x50 in/out and 0x52 the return value. The simple 0x4E
    // entry after the return is there to show that the walk stops before it.
    const unsigned char params[] = {0x4D, 0, 0,    0, 0x51, 0, 0,    0,       0x50, 0,
                                    0,    0, 0x52, 0, 0,    0, 0x4E, FC_LONG, 0x5B, 0x5C};
    std::vector<unsigned char> in = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
    // The out parameter is not in a request, so it takes no bytes: in uses the first long and
    // in/out the second. The last two longs stay big-endian.
    Received server(in, 0, types, false);
    EXPECT_EQ(server.convert(params), 0);
    // The server reads in and in/out; the walk ends at the return entry.
    EXPECT_EQ(server.hex(), "0100000002000000"
                            "00000003"
                            "00000004");
    // The client's reply holds out, in/out and the return value, and one byte more.
    Received client({0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 9}, 0, types, true);
    EXPECT_EQ(client.convert(params), 0);
    EXPECT_EQ(client.hex(), "02000000030000000400000009");

    // The client skips the simple in parameter without moving on, so the returned short is read at
    // offset 0. Only its two bytes change, and the third is left over.
    const unsigned char simple_return[] = {0x4E, FC_LONG, 0x53, FC_SHORT, 0x5B};
    Received c2({0, 1, 0}, 0, types, true);
    EXPECT_EQ(c2.convert(simple_return), 0);
    EXPECT_EQ(c2.hex(), "010000");
}

TEST(Convert, PointersAndContextHandles) {
    // 0: unique pointer to a long; 4: full pointer to a long; 8: context handle.
    const unsigned char types[] = {0x12, 0x08, 0x08, 0x5C, 0x14, 0x08,
                                   0x08, 0x5C, 0x30, 0x40, 0,    0};
    // The offsets 0, 0, 4, 4 and 8 walk the unique pointer twice, the full pointer twice and the
    // context handle once.
    const unsigned char params[] = {0x4D, 0,    0, 0, 0x4D, 0,    0, 0, 0x4D, 0,    4,
                                    0,    0x4D, 0, 4, 0,    0x4D, 0, 8, 0,    0x5B, 0x5C};
    std::vector<unsigned char> in = {0, 0, 0, 1, 0, 0, 0, 5, // unique id 1, pointee 5
                                     0, 0, 0, 0,             // null unique
                                     0, 0, 0, 2, 0, 0, 0, 6, // full id 2, pointee 6
                                     0, 0, 0, 2};            // full id 2 again: pointee once
    // 20 bytes for the context handle. The fill must come back unchanged, as the handle is stepped
    // over and not swapped.
    in.resize(in.size() + 20, 0xAB);
    Received r(in, 0, types, false);
    // The table remembers which full ids have been met. It is what lets the second id 2 pass
    // without a pointee; read as a fresh pointer, it would take the first bytes of the handle for
    // a long.
    r.msg.full_ptrs = NdrFullPointerXlatInit(0, 0);
    EXPECT_EQ(r.convert(params), 0);
    NdrFullPointerXlatFree(r.msg.full_ptrs);
    EXPECT_EQ(r.hex().substr(0, 48), "010000000500000000000000020000000600000002000000");
    std::string handle;
    for (int i = 0; i < 20; i++)
        handle += "ab";
    EXPECT_EQ(r.hex().substr(48), handle);
}

// Hostile counts: refused with 1734 before any byte is swapped, on either side.
TEST(Convert, HostileStrings) {
    // 0: 0x26 bound 4; 4: 0x22; 6: 0x28 of 2-byte elements bound 4; 10: 0x24 of 2-byte elements.
    const unsigned char types[] = {0x26, 0x5C, 4, 0, 0x22, 0x5C, 0x28, 2, 4, 0, 0x24, 2};
    // type is the offset of the string's format in types. In the row with the huge maximum the
    // count equals the maximum, so that comparison passes and the length of the buffer has to stop
    // it. The row above its bound carries all five characters, so there the bound alone must
    // refuse it.
    struct {
        const char *what;
        uint16_t type;
        std::vector<unsigned char> in;
    } rows[] = {
        {"offset not 0", 0, {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0}},
        {"actual above bound", 0, {0, 0, 0, 0, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}},
        {"actual past buffer", 0, {0, 0, 0, 0, 0, 0, 0, 4, 'a', 'b'}},
        {"truncated counts", 0, {0, 0, 0, 0, 0, 0}},
        {"conformant actual above max", 4, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}},
        {"conformant offset not 0", 4, {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 'a'}},
        {"conformant huge max past buffer",
         4,
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"structure string above bound", 6, {0, 0, 0, 0, 0, 0, 0, 5, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}},
        {"structure string past buffer", 6, {0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 2, 0}},
        {"conformant structure string above max",
         10,
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 2}},
    };
    for (auto &row : rows) {
        for (bool client : {false, true}) {
            // 0x11 is little-endian EBCDIC. Read that way the same counts become huge, 5 turning
            // into 0x05000000 for instance, so the rows must be refused under either label.
            for (uint32_t rep : {0x00u, 0x11u}) {
                // 0x50 is in/out, so both the server and the client convert the parameter.
                const unsigned char params[] = {0x50, 0, (unsigned char)row.type, 0, 0x5B, 0x5C};
                Received r(row.in, rep, types, client);
                // Kept for comparison. The first 12 bytes are left out, since three longs of a
                // conformant string may have been swapped in place before the refusal, and min
                // keeps the range valid for rows shorter than that.
                std::vector<unsigned char> before = r.data;
                EXPECT_EQ(r.convert(params), RPC_X_INVALID_BOUND)
                    << row.what << (client ? " client" : " server");
                // Nothing past the counts was touched.
                EXPECT_TRUE(std::equal(before.begin() + std::min<size_t>(12, before.size()),
                                       before.end(),
                                       r.data.begin() + std::min<size_t>(12, before.size())))
                    << row.what;
            }
        }
    }
}

TEST(Convert, TruncatedSimpleValuesAndUnknownTypes) {
    const unsigned char params[] = {0x4E, FC_HYPER, 0x5B};
    // A hyper needs 8 bytes, so 0 to 7 must all be refused. With 0 the start and the end of the
    // buffer are the same address.
    for (size_t n = 0; n < 8; n++) {
        Received r(std::vector<unsigned char>(n, 1), 0, kNoTypes, false);
        EXPECT_EQ(r.convert(params), RPC_X_INVALID_BOUND) << n;
    }
    // 0x15 is a structure and cannot stand after 0x4E. The 8 bytes received are enough, so the
    // status speaks of the format and not of the length.
    const unsigned char bad[] = {0x4E, 0x15, 0x5B};
    Received r(std::vector<unsigned char>(8, 1), 0, kNoTypes, false);
    EXPECT_EQ(r.convert(bad), RPC_S_INTERNAL_ERROR);
}

TEST(Convert, UserMarshalSimpleValue) {
    // The call starts at buf + 1, and a long is aligned up to buf + 4. That works out only because
    // the array itself is aligned to 8.
    alignas(8) unsigned char buf[8] = {0xAA, 0, 0, 0, 0, 0, 0, 1};
    uint32_t flags = 0x00000000u; // big-endian label in the upper half
    // The result is the address after the converted value, with the alignment step included, so a
    // caller can go on from there.
    unsigned char *end = NdrUserMarshalSimpleTypeConvert(&flags, buf + 1, FC_LONG);
    EXPECT_EQ(end, buf + 8);
    EXPECT_EQ(ndrtest::hex(buf, 8), "aa00000001000000");
    // 0x0010 in the upper half is the local label, so the bytes just converted must stay as they
    // are.
    flags = 0x00100000u;
    end = NdrUserMarshalSimpleTypeConvert(&flags, buf + 4, FC_LONG);
    EXPECT_EQ(ndrtest::hex(buf + 4, 4), "01000000");
}

// Takes two digits at a time and ignores a single one at the end. Spaces are not skipped and would
// shift the pairs, so strings that contain them have to be stripped first.
std::vector<unsigned char> from_hex(const std::string &h) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Big-endian forms of catalogue values (written by hand) convert to exactly the bytes our
// little-endian marshalling gives: complex structures and arrays convert their flat parts (ids
// included) first and the pointees that follow in a second pass.
struct BigEndian {
    const char *name;
    const char *hex;
};

// The names must match catalogue entries, or get() throws. The pointer ids are written big-endian
// too, 0x00020000 and up, because they are swapped like the other longs.
const BigEndian kBigEndian[] = {
    {"struct_ptr_member", "0000000a"
                          "00020000"
                          "0000000b"
                          "0005"},
    {"share_container", "00000002"
                        "00020000"
                        "00000002"
                        "00020004"
                        "00000001"
                        "00020008"
                        "0002000c"
                        "00000002"
                        "00000000"
                        "00000002"
                        "00000000"
                        "00000002"
                        "00610000"
                        "00000002"
                        "00000000"
                        "00000002"
                        "00720000"
                        "00000003"
                        "00000000"
                        "00000003"
                        "006200630000"},
    {"encap_union", "0001"
                    "0000"
                    "0000004d"},
    {"nonencap_in_struct", "00000002"
                           "00000002"
                           "00020000"
                           "0007"},
    {"ptr_array", "00020000"
                  "00000000"
                  "0000002a"},
    {"simple_struct", "00000001"
                      "00020003"},
    {"conformant_struct", "00000003"
                          "00000003"
                          "000100020003"},
    {"varying_array", "00000000"
                      "00000002"
                      "00010002"},
    {"fixed_array", "00000007"
                    "00000008"},
    {"wide_tail_struct", "00000003"
                         "00000005"
                         "00000000"
                         "00000003"
                         "007800790000"},
};

// The catalogue plus the non-encapsulated union inside the structure that carries its switch.
struct ConvertCatalogue {
    ndrtest::Catalogue cat;
    ndrtest::Asm a;
    std::vector<ndrtest::Entry> entries;
    ConvertCatalogue() {
        // The switch is at offset 0 and FC_ALIGNM8 moves the union to offset 8, which is where the
        // offset -8 in the union's format expects it.
        a.label("holder")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).u16(0);
        a({FC_LONG, FC_ALIGNM8, FC_EMBEDDED_COMPLEX, 0}).ref("u")({FC_END});
        a.label("u")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x08, 0}).u16(0xFFF8).ref("arms");
        a.label("arms").u16(8).u16(0x3002).u32(1).u16(0x8008).u32(2).ref("arm_ptr").u16(0xFFFF);
        a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
        // The list is a copy, but its memory and format pointers still lead into cat, and the one
        // added below also leads into a. Both must live as long as the entries are used.
        entries = cat.all();
        // hex stays empty because the expected bytes come from marshalling the entry. The address
        // is that of the whole structure, switch included, and not of the union alone.
        entries.push_back({"nonencap_in_struct", a.at("holder"), &cat.nonencap, ""});
    }
    const ndrtest::Entry &get(const std::string &name) {
        for (const ndrtest::Entry &e : entries)
            if (e.name == name)
                return e;
        // A misspelt name ends the test with an exception instead of being skipped.
        throw std::runtime_error(name);
    }
};

// The type offset is 0, so the block given to Received must begin with the type to convert. In/out
// makes both sides convert it.
const unsigned char kInOut[] = {FC_IN_OUT_PARAM, 0, 0, 0, FC_END, FC_PAD};

TEST(Convert, StructuresArraysAndUnionsFromBigEndian) {
    ConvertCatalogue cc;
    for (const BigEndian &be : kBigEndian) {
        const ndrtest::Entry &e = cc.get(be.name);
        ndrtest::Call call;
        // Marshals the same value locally. The converted bytes are compared with this result, so
        // the two directions check each other.
        ASSERT_EQ(ndrtest::run_entry(call, e), 0) << be.name;
        for (bool client : {false, true}) {
            Received r(from_hex(be.hex), 0x00000000, e.format, client);
            ASSERT_EQ(r.convert(kInOut), 0) << be.name;
            EXPECT_EQ(r.hex(), call.wire()) << be.name;
            EXPECT_EQ(r.msg.buffer, r.data.data()) << be.name;
            // The marks used for the second pass over the pointees must be put back, or the next
            // conversion with this message would start from the state of this one.
            EXPECT_EQ(r.msg.pointer_mark, nullptr) << be.name;
            EXPECT_EQ(r.msg.array_info, nullptr) << be.name;
            EXPECT_EQ(r.msg.depth, 0u) << be.name;
        }
    }
}

// Hostile big-endian values: cut at every byte, counts past their maxima, an inflated count.
// Refused with 1734 without reading past the received bytes (ASan).
TEST(Convert, HostileStructuresArraysAndUnions) {
    ConvertCatalogue cc;
    for (const BigEndian &be : kBigEndian) {
        const ndrtest::Entry &e = cc.get(be.name);
        std::vector<unsigned char> full = from_hex(be.hex);
        // n counts the bytes that are kept, from none to one less than all. The forms have no
        // spare bytes at the end, so each cut must be noticed.
        for (size_t n = 0; n < full.size(); n++) {
            std::vector<unsigned char> cut(full.begin(), full.begin() + n);
            // Keeps spare capacity from hiding a read past the end, which then falls outside the
            // allocation.
            cut.shrink_to_fit();
            Received r(cut, 0x00000000, e.format, false);
            EXPECT_EQ(r.convert(kInOut), RPC_X_INVALID_BOUND) << be.name << " cut at " << n;
            // The marks have to be cleared on the way out of a raise too, not only after a full
            // conversion.
            EXPECT_EQ(r.msg.pointer_mark, nullptr) << be.name;
            EXPECT_EQ(r.msg.array_info, nullptr) << be.name;
        }
    }
    ndrtest::Asm a;
    // Room for 4 longs, with no maximum count on the wire.
    a.label("varying")({FC_BOGUS_ARRAY, 3}).u16(4).u32(0xFFFFFFFF)({0x40, 0, 4, 0});
    a({FC_LONG, FC_PAD, FC_END});
    a.label("ptrs")({FC_BOGUS_ARRAY, 3}).u16(0)({0x28, 0, 0, 0}).u32(0xFFFFFFFF);
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
    // The first row asks for elements 2 to 4 of 4, since 2 + 3 is 5, and all three are received,
    // so only the bound can refuse it. The row with 3 pointers holds ids for two, and the last one
    // has a good id but only 2 of the 4 bytes of its long.
    struct {
        const char *what;
        const unsigned char *format;
        std::vector<unsigned char> in;
    } rows[] = {
        {"offset + actual beyond the elements", a.at("varying"), {0, 0, 0, 2, 0, 0, 0, 3, 0, 0,
                                                                  0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
        {"negative actual count", a.at("varying"), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"negative max count", a.at("ptrs"), {0x80, 0, 0, 0}},
        {"more pointers than received", a.at("ptrs"), {0, 0, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0}},
        {"pointee past the buffer", a.at("ptrs"), {0, 0, 0, 1, 0, 2, 0, 0, 0, 0}},
    };
    for (auto &row : rows) {
        for (bool client : {false, true}) {
            Received r(row.in, 0x00000000, row.format, client);
            EXPECT_EQ(r.convert(kInOut), RPC_X_INVALID_BOUND) << row.what;
            EXPECT_EQ(r.msg.pointer_mark, nullptr) << row.what;
        }
    }
}

// Conformant varying and hard structures, transmit-as inside a complex structure and a
// user-marshal type, from big-endian bytes written by hand to the little-endian ones.
TEST(Convert, MoreTypesFromBigEndian) {
    ndrtest::Asm a;
    a.label("cvs")({FC_CVSTRUCT, 3}).u16(4).ref("cvs_a")({FC_LONG, FC_END});
    // Both the maximum and the actual count are read 4 bytes before the array. On the wire the
    // maximum comes first, then the long, then the offset and the actual count, then the elements.
    a.label("cvs_a")({FC_CVARRAY, 1}).u16(2)({0x08, 0}).u16(0xFFFC)({0x08, 0}).u16(0xFFFC);
    a({FC_SHORT, FC_END});
    // The enumeration lies at offset 4 and the structure takes 8 bytes. In hard_u the 0xFFFF
    // stands where this format has the 4, because there is no enumeration, and a union follows the
    // first 4 bytes.
    a.label("hard")({FC_HARD_STRUCT, 3}).u16(8).u32(0).u16(4).u16(8).u16(0).u16(0);
    a({FC_LONG, FC_ENUM16, FC_END});
    a.label("hard_u")({FC_HARD_STRUCT, 3}).u16(12).u32(0).u16(0xFFFF).u16(4).u16(4).ref("encap");
    a({FC_LONG, FC_END});
    a.label("encap")({FC_ENCAPSULATED_UNION, 0x40 | FC_SHORT}).u16(4).u16(0x3001).u32(1);
    a.u16(0x8008).u16(0xFFFF);
    // The embedded type is aligned to 8, so 4 bytes of padding follow the first id. The pointees
    // come after both flat parts, the holder's long 6 before the inner short 2.
    a.label("holder")({FC_BOGUS_STRUCT, 7}).u16(16).u16(0).ref("holder_pl");
    a({FC_POINTER, FC_EMBEDDED_COMPLEX, 0}).ref("xmit")({FC_END}).label("holder_pl");
    a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
    a.label("xmit")({FC_TRANSMIT_AS, 3}).u16(0).u16(8).u16(0).ref("t");
    a.label("t")({FC_BOGUS_STRUCT, 7}).u16(24).u16(0).ref("t_pl");
    a({FC_LONG, FC_ALIGNM8, FC_POINTER, FC_LONG, 0x40, FC_END}).label("t_pl");
    a({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
    // On the wire the value is two longs, both swapped, and then 3 single bytes, which keep their
    // order.
    a.label("blob")({FC_USER_MARSHAL, 0x80 | 3}).u16(0).u16(16).u16(0).ref("wire");
    a.label("wire")({FC_CARRAY, 0}).u16(1)({0x40, 0, 0, 0, FC_BYTE, FC_END});
    struct {
        const char *label, *be, *le;
    } rows[] = {
        {"cvs", "00000003000000030000000000000003000700080009",
         "03000000030000000000000003000000070008000900"},
        {"hard", "000000630005aaaa", "6300000005000000"},
        {"hard_u", "00000004000100000000004d",
         "0400000001000000"
         "4d000000"},
        {"holder", "00020000000000000000002800020004000000290000000600 02",
         "00000200000000002800000004000200290000000600000002 00"},
        {"blob", "7265735500000003010203", "5573657203000000010203"},
    };
    for (auto &row : rows) {
        // The spaces in the holder row have to go before from_hex cuts the text into pairs.
        std::string be = row.be, le = row.le;
        be.erase(std::remove(be.begin(), be.end(), ' '), be.end());
        le.erase(std::remove(le.begin(), le.end(), ' '), le.end());
        for (bool client : {false, true}) {
            Received r(from_hex(be), 0x00000000, a.at(row.label), client);
            ASSERT_EQ(r.convert(kInOut), 0) << row.label;
            std::string got = r.hex();
            // The hard structure's enum padding is not converted: only the value's 2 bytes.
            if (std::string(row.label) == "hard")
                got = got.substr(0, 12) + "0000";
            EXPECT_EQ(got, le) << row.label;
            EXPECT_EQ(r.msg.pointer_mark, nullptr);
        }
        // A hard structure is taken whole: hard must be refused even when only its enum padding is
        // cut off, at 6 or 7 bytes.
        std::vector<unsigned char> full = from_hex(be);
        for (size_t n = 0; n < full.size(); n++) {
            std::vector<unsigned char> cut(full.begin(), full.begin() + n);
            cut.shrink_to_fit();
            Received r(cut, 0x00000000, a.at(row.label), false);
            EXPECT_EQ(r.convert(kInOut), RPC_X_INVALID_BOUND) << row.label << " cut at " << n;
        }
    }
}

} // namespace
