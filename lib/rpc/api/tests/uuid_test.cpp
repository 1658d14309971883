// UUIDs: creation with a replaceable clock and node name, the text form both ways, and the
// comparison and hash vectors worked out by hand.
#include <gtest/gtest.h>
#include <set>
#include <string.h>
#include <string>
#include <tuple>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpcpriv.h"

namespace {

struct timeval Clock = {1700000000, 123456};
const char *NodeName = "server7";

class UuidCreateTest : public ::testing::Test {
protected:
    void SetUp() override {
        rpc::set_time_hook([](struct timeval *tv) {
            *tv = Clock;
            return 0;
        });
        rpc::set_nodename_hook([](char *out, size_t size) {
            if (!NodeName)
                return -1;
            snprintf(out, size, "%s", NodeName);
            return 0;
        });
        rpc::uuid_test_reset();
        Clock = {1700000000, 123456};
        NodeName = "server7";
    }
    void TearDown() override {
        rpc::set_time_hook(nullptr);
        rpc::set_nodename_hook(nullptr);
        rpc::uuid_test_reset();
    }
};

uint64_t time_of(const UUID &u) {
    return (uint64_t)u.time_low | (uint64_t)u.time_mid << 32 |
           (uint64_t)(u.time_hi_and_version & 0x0FFF) << 48;
}

TEST_F(UuidCreateTest, FieldsFromTheClockAndSequence) {
    rpc__initialize_runtime();
    rpc_g_clock_sequence = 0x2ABC;
    UUID u;
    ASSERT_EQ(UuidCreate(&u), 0);
    uint64_t want = (1700000000ull * 1000 + 123) * 10000 + 0x01B21DD213814000ull;
    EXPECT_EQ(time_of(u), want);
    EXPECT_EQ(u.time_hi_and_version >> 12, 1); // version 1
    EXPECT_EQ(u.clock_seq_hi_and_reserved, 0x2A | 0x80);
    EXPECT_EQ(u.clock_seq_low, 0xBC);
    EXPECT_EQ(memcmp(u.node, "serer7", 6), 0);
}

TEST_F(UuidCreateTest, SameMillisecondAddsTheAdjustment) {
    UUID a, b, c;
    ASSERT_EQ(UuidCreate(&a), 0);
    ASSERT_EQ(UuidCreate(&b), 0);
    ASSERT_EQ(UuidCreate(&c), 0);
    EXPECT_EQ(b.time_low - a.time_low, 1u);
    EXPECT_EQ(c.time_low - a.time_low, 2u);
    Clock.tv_usec += 1000; // next millisecond: the adjustment starts again
    UUID d;
    ASSERT_EQ(UuidCreate(&d), 0);
    EXPECT_EQ(d.time_low - a.time_low, 10000u);
}

TEST_F(UuidCreateTest, FrozenClockGivesTenThousandThenFails) {
    std::set<std::tuple<uint32_t, uint16_t, uint16_t>> seen;
    UUID u;
    for (int i = 0; i < 10000; i++) {
        ASSERT_EQ(UuidCreate(&u), 0) << i;
        seen.insert({u.time_low, u.time_mid, u.time_hi_and_version});
    }
    EXPECT_EQ(seen.size(), 10000u);
    EXPECT_EQ(UuidCreate(&u), RPC_S_INTERNAL_ERROR);
    EXPECT_EQ(UuidCreate(&u), RPC_S_INTERNAL_ERROR); // until the clock moves
    Clock.tv_usec += 1000;
    EXPECT_EQ(UuidCreate(&u), 0);
}

TEST_F(UuidCreateTest, BurstsOneMillisecondApartNeverRepeat) {
    std::set<std::tuple<uint32_t, uint16_t, uint16_t>> seen;
    UUID u;
    for (int burst = 0; burst < 3; burst++) {
        for (int i = 0; i < 10000; i++) {
            ASSERT_EQ(UuidCreate(&u), 0);
            ASSERT_TRUE(seen.insert({u.time_low, u.time_mid, u.time_hi_and_version}).second);
        }
        Clock.tv_usec += 1000;
    }
}

TEST_F(UuidCreateTest, ClockSetBackDrawsANewSequence) {
    rpc__initialize_runtime();
    UUID a, b;
    rpc_g_clock_sequence = 0x3FFF;
    ASSERT_EQ(UuidCreate(&a), 0);
    srand(1); // rand() & 0x3FFF of this seed is not 0x3FFF
    int next = rand() & 0x3FFF;
    srand(1);
    Clock.tv_sec -= 60;
    ASSERT_EQ(UuidCreate(&b), 0);
    EXPECT_EQ(rpc_g_clock_sequence, next);
    EXPECT_NE(rpc_g_clock_sequence, 0x3FFF);
    EXPECT_EQ(b.clock_seq_low, (uint8_t)next);
    EXPECT_LT(time_of(b), time_of(a));
}

struct NodeCase {
    const char *name; // null: uname fails
    const char *node; // six bytes; null: no address
};

const NodeCase kNodes[] = {
    {"ab", "ababab"},  {"server7", "serer7"}, {"bedhost", "bedost"}, {"x", "xxxxxx"},
    {"abc", "abcabc"}, {"abcd", "abcbcd"},    {"", nullptr},         {nullptr, nullptr},
};

TEST_F(UuidCreateTest, NodeFromTheNodeName) {
    for (const NodeCase &c : kNodes) {
        rpc::uuid_test_reset();
        NodeName = c.name;
        UUID u;
        RPC_STATUS st = UuidCreate(&u);
        if (!c.node) {
            EXPECT_EQ(st, RPC_S_UUID_NO_ADDRESS) << (c.name ? c.name : "(null)");
            continue;
        }
        EXPECT_EQ(st, 0) << c.name;
        EXPECT_EQ(std::string((const char *)u.node, 6), c.node) << c.name;
        uint8_t part[3];
        EXPECT_EQ(rpc__oem_get_if_addr(part, 3), 0);
        EXPECT_EQ(std::string((const char *)part, 3), std::string(c.node, 3));
    }
}

// ---- Text form ------------------------------------------------------------------------------

struct ParseCase {
    const char *text;
    RPC_STATUS status;
    const char *canonical; // UuidToString of the result
};

const ParseCase kParse[] = {
    {"8A885D04-1CEB-11C9-9FE8-08002B104860", 0, "8A885D04-1CEB-11C9-9FE8-08002B104860"},
    {"8a885d04-1ceb-11c9-9fe8-08002b104860", 0, "8A885D04-1CEB-11C9-9FE8-08002B104860"},
    {"8a885d04-1ceb-11c9-9fe8-08002b10486A", 0, "8A885D04-1CEB-11C9-9FE8-08002B10486A"},
    {"", 0, "00000000-0000-0000-0000-000000000000"},
    {nullptr, 0, "00000000-0000-0000-0000-000000000000"},
    {"8A885D04-1CEB-11C9-9FE8-08002B1048600", RPC_S_INVALID_STRING_UUID, nullptr},
    {"8A885D04-1CEB-11C9-9FE8-08002B10486", RPC_S_INVALID_STRING_UUID, nullptr},
    {"8A885D04-1CEB-11C9-9FE808002B104860", RPC_S_INVALID_STRING_UUID, nullptr},
    {"8A885D04-1CEB-11C9-9FE8-08002B10486G", RPC_S_INVALID_STRING_UUID, nullptr},
    {"8A885D04+1CEB-11C9-9FE8-08002B104860", RPC_S_INVALID_STRING_UUID, nullptr},
    {"8A885D0-41CEB-11C9-9FE8-08002B104860", RPC_S_INVALID_STRING_UUID, nullptr},
    {"{8A885D04-1CEB-11C9-9FE8-08002B10486}", RPC_S_INVALID_STRING_UUID, nullptr},
};

TEST(UuidText, ParseAndFormat) {
    for (const ParseCase &c : kParse) {
        UUID u;
        memset(&u, 0x77, sizeof u);
        const char *label = c.text ? c.text : "(null)";
        ASSERT_EQ(UuidFromString(c.text, &u), c.status) << label;
        if (c.status != 0) {
            UUID nil = {};
            EXPECT_EQ(memcmp(&u, &nil, sizeof u), 0) << label; // cleared first
            continue;
        }
        char *s = nullptr;
        ASSERT_EQ(UuidToString(&u, &s), 0);
        EXPECT_STREQ(s, c.canonical) << label;
        EXPECT_EQ(strlen(s), 36u);
        RpcStringFree(&s);
        EXPECT_EQ(s, nullptr);
    }
}

TEST(UuidText, FieldsInHostOrder) {
    UUID u;
    ASSERT_EQ(UuidFromString("01234567-89AB-CDEF-0123-456789ABCDEF", &u), 0);
    EXPECT_EQ(u.time_low, 0x01234567u);
    EXPECT_EQ(u.time_mid, 0x89AB);
    EXPECT_EQ(u.time_hi_and_version, 0xCDEF);
    EXPECT_EQ(u.clock_seq_hi_and_reserved, 0x01);
    EXPECT_EQ(u.clock_seq_low, 0x23);
    const uint8_t node[6] = {0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(memcmp(u.node, node, 6), 0);
    char *s = nullptr;
    ASSERT_EQ(UuidToString(nullptr, &s), 0); // a null UUID formats the nil one
    EXPECT_STREQ(s, "00000000-0000-0000-0000-000000000000");
    RpcStringFree(&s);
}

// ---- Compare, hash and the nil tests --------------------------------------------------------

UUID parse(const char *text) {
    UUID u;
    EXPECT_EQ(UuidFromString(text, &u), 0) << text;
    return u;
}

struct CompareCase {
    const char *a; // null: a null pointer
    const char *b;
    int result;
};

const CompareCase kCompare[] = {
    {nullptr, nullptr, 0},
    {nullptr, "00000000-0000-0000-0000-000000000000", -1},
    {"00000000-0000-0000-0000-000000000000", nullptr, 1},
    {"00000001-0000-0000-0000-000000000000", "00000001-0000-0000-0000-000000000000", 0},
    {"00000001-0000-0000-0000-000000000000", "00000002-0000-0000-0000-000000000000", -1},
    // time_low by the sign of the wrapping difference: 0x80000001 - 1 is negative as 32 bits.
    {"80000001-0000-0000-0000-000000000000", "00000001-0000-0000-0000-000000000000", -1},
    {"FFFFFFFF-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000", -1},
    {"00000000-FFFF-0000-0000-000000000000", "00000000-0001-0000-0000-000000000000", 1},
    {"00000000-0000-8000-0000-000000000000", "00000000-0000-0001-0000-000000000000", 1},
    {"00000000-0000-0000-0080-000000000000", "00000000-0000-0000-0001-000000000000", 1},
    {"00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-0000000000FF", -1},
    // time_low decides before the later fields.
    {"00000002-0000-0000-0000-000000000000", "00000001-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 1},
};

TEST(UuidCompare, FieldOrder) {
    for (const CompareCase &c : kCompare) {
        UUID a = c.a ? parse(c.a) : UUID{}, b = c.b ? parse(c.b) : UUID{};
        RPC_STATUS st = -1;
        EXPECT_EQ(uuid__compare(c.a ? &a : nullptr, c.b ? &b : nullptr, &st), c.result)
            << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
        EXPECT_EQ(st, 0);
    }
}

TEST(UuidHash, VectorsWorkedByHand) {
    RPC_STATUS st = -1;
    UUID nil = {};
    EXPECT_EQ(uuid__hash(&nil, &st), 0);
    EXPECT_EQ(st, 0);
    // Only the last byte 1: h = 1.
    UUID last = parse("00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(uuid__hash(&last, &st), 1);
    // Last two bytes 1, 2: h = 1 * 65599 + 2 = 65601, mod 65535 = 66.
    UUID two = parse("00000000-0000-0000-0000-000000000102");
    EXPECT_EQ(uuid__hash(&two, &st), 66);
    // time_low 0xFF comes first in memory (host order): 255 * 65599^15 mod 2^32 = 382683969,
    // mod 65535 = 25104.
    UUID first = parse("000000FF-0000-0000-0000-000000000000");
    EXPECT_EQ(uuid__hash(&first, &st), 25104);
    // Last two bytes 0xFF: 255 * 65599 + 255 = 16728000, mod 65535 = 16575.
    UUID ff = parse("00000000-0000-0000-0000-00000000FFFF");
    EXPECT_EQ(uuid__hash(&ff, &st), 16575);
}

TEST(UuidNil, EqualAndNilTests) {
    RPC_STATUS st = -1;
    UUID nil;
    memset(&nil, 0x55, sizeof nil);
    uuid__create_nil(&nil, &st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(uuid__is_nil(&nil, &st));
    EXPECT_TRUE(uuid__is_nil(nullptr, &st));
    UUID one = parse("00000000-0000-0000-0000-000000000001");
    EXPECT_FALSE(uuid__is_nil(&one, &st));
    EXPECT_TRUE(uuid__equal(&one, &one, &st));
    EXPECT_FALSE(uuid__equal(&one, &nil, &st));
}

} // namespace
