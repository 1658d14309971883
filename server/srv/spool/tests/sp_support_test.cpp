// Spooler support: server names, datatypes, string packing, the result cache and the fixed
// print-processor and datatype enumerations.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/messages.h"
#include "sp_bed.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"
#include "srvsmb/smbsrv.h"

namespace {

TEST(SpSupport, LocalServerNames) {
    SpoolerGlobals g{};
    g.server_name = "\\\\TESTSRV";
    g.host_names = {"myhost", "10.1.2.3", "127.0.0.1"};
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {nullptr, 1},           {"", 1},
        {"\\\\testsrv", 1},     {"\\\\TESTSRV", 1},
        {"\\\\myhost", 1},      {"\\\\MYHOST.example.org", 1},
        {"\\\\10.1.2.3", 1},    {"\\\\127.0.0.1", 1},
        {"\\\\OTHER", 0},       {"testsrv", 0},
        {"\\testsrv", 0},       {"\\\\myhost.dom\\Q1", 0},
        {"\\\\myhostx.dom", 0}, {"\\\\10.1.2.4", 0},
        {"\\\\testsrv\\Q1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        SetLastError(0);
        EXPECT_EQ(SpoolerIsLocalServer(c.name, &g), c.want);
        EXPECT_EQ(GetLastError(), c.want ? 0u : 123u);
    }
}

TEST(SpSupport, RawDatatypes) {
    EXPECT_TRUE(SpoolerIsRawDatatype("RAW"));
    EXPECT_TRUE(SpoolerIsRawDatatype("RAWX"));
    EXPECT_FALSE(SpoolerIsRawDatatype("EMF"));
    EXPECT_FALSE(SpoolerIsRawDatatype("raw"));
    EXPECT_FALSE(SpoolerIsRawDatatype("RA"));
    EXPECT_FALSE(SpoolerIsRawDatatype(nullptr));
}

// Strings go below the end, each field holding its distance from the entry; nothing is written
// below the floor.
TEST(SpSupport, PackStringsFromTheEndDown) {
    std::vector<unsigned char> buf(32, 0xEE);
    const char *strings[] = {"ab", nullptr, "c"};
    const int offsets[] = {0, 4, 8, -1};
    unsigned char *end =
        SpoolerPackStrings(strings, buf.data(), offsets, buf.data() + 31, buf.data() + 12);
    ASSERT_NE(end, nullptr);
    // The end is first lowered to an even address: "ab\0" at 24..29, "c\0" at 20..23.
    EXPECT_EQ(end, buf.data() + 20);
    const unsigned char want[] = {24, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
    EXPECT_EQ(0, memcmp(buf.data(), want, sizeof want));
    const unsigned char strs[] = {'c', 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(0, memcmp(buf.data() + 20, strs, sizeof strs));
    EXPECT_EQ(buf[31], 0xEE);

    std::vector<unsigned char> small(16, 0xEE);
    const char *big[] = {"abcdef"};
    const int one[] = {0, -1};
    SetLastError(0);
    EXPECT_EQ(SpoolerPackStrings(big, small.data(), one, small.data() + 16, small.data() + 4),
              nullptr);
    EXPECT_EQ(GetLastError(), 122u);
    for (size_t i = 4; i < small.size(); i++)
        EXPECT_EQ(small[i], 0xEE) << i;
    // An end already below the fixed parts packs nothing.
    EXPECT_EQ(SpoolerPackStrings(big, small.data(), one, small.data() + 2, small.data() + 4),
              nullptr);
    EXPECT_EQ(small[0], 0xEE);
    EXPECT_EQ(SpoolerStringSize("RAW"), 8u);
    EXPECT_EQ(SpoolerStringSize(nullptr), 2u);
}

struct SpCache : ::testing::Test {
    SmbSession s{};
    void SetUp() override { srvnow = 1000; }
    // Whatever a case leaves is freed as the session's end frees it.
    void TearDown() override { lmfree(s.spoolcache); }
    void store(uint32_t kind, const SpoolerCacheKey &key, uint32_t size, unsigned char fill,
               uint32_t entries) {
        unsigned char *b = nullptr;
        ASSERT_EQ(SpoolerCacheStore(&s, kind, &key, size, &b), 1);
        ASSERT_NE(b, nullptr);
        memset(b, fill, size);
        ASSERT_EQ(SpoolerCacheSetCount(&s, kind, &key, entries), 1);
    }
};

TEST_F(SpCache, TooSmallRetryKeepsTheAnswer) {
    SpoolerCacheKey q1{2, "Q1", 0, 0};
    store(SPOOLER_CACHE_PRINTER, q1, 300, 0x5A, 1);
    std::vector<unsigned char> buf(300);
    uint32_t needed = 0, count = 0;
    SetLastError(123);
    EXPECT_EQ(SpoolerCacheFetch(&s, SPOOLER_CACHE_PRINTER, &q1, 200, buf.data(), &needed, &count),
              0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 300u);
    ASSERT_NE(s.spoolcache, nullptr);
    EXPECT_EQ(SpoolerCacheFetch(&s, SPOOLER_CACHE_PRINTER, &q1, 300, buf.data(), &needed, &count),
              1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf, std::vector<unsigned char>(300, 0x5A));
    EXPECT_EQ(s.spoolcache, nullptr);
}

// The key holds the object as well as kind and level: another printer, another job range,
// another level or another kind is a miss and leaves the entry.
TEST_F(SpCache, AnotherObjectIsAMiss) {
    SpoolerCacheKey q1{2, "Q1", 0, 0};
    store(SPOOLER_CACHE_PRINTER, q1, 64, 1, 1);
    struct Case {
        const char *what;
        uint32_t kind;
        SpoolerCacheKey key;
    } cases[] = {
        {"other printer", SPOOLER_CACHE_PRINTER, {2, "Q2", 0, 0}},
        {"other level", SPOOLER_CACHE_PRINTER, {1, "Q1", 0, 0}},
        {"other kind", SPOOLER_CACHE_JOBS, {2, "Q1", 0, 0}},
        {"no object", SPOOLER_CACHE_PRINTER, {2, nullptr, 0, 0}},
    };
    std::vector<unsigned char> buf(64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t needed = 7, count = 7;
        SetLastError(123);
        EXPECT_EQ(SpoolerCacheFetch(&s, c.kind, &c.key, 64, buf.data(), &needed, &count), 0);
        EXPECT_EQ(GetLastError(), 123u);
        EXPECT_EQ(needed, 7u);
        EXPECT_NE(s.spoolcache, nullptr);
    }
    SpoolerCacheKey jobs{1, "Q1", 0, 10};
    store(SPOOLER_CACHE_JOBS, jobs, 32, 2, 3);
    SpoolerCacheKey later{1, "Q1", 10, 10};
    uint32_t needed = 0, count = 0;
    EXPECT_EQ(SpoolerCacheFetch(&s, SPOOLER_CACHE_JOBS, &later, 64, buf.data(), &needed, &count),
              0);
    EXPECT_EQ(SpoolerCacheFetch(&s, SPOOLER_CACHE_JOBS, &jobs, 64, buf.data(), &needed, &count), 1);
    EXPECT_EQ(count, 3u);
}

TEST_F(SpCache, ExpiredEntryIsRebuilt) {
    SpoolerCacheKey q1{2, "Q1", 0, 0};
    store(SPOOLER_CACHE_PRINTER, q1, 16, 1, 1);
    srvnow += 200;
    std::vector<unsigned char> buf(16);
    uint32_t needed = 0, count = 0;
    EXPECT_EQ(SpoolerCacheFetch(&s, SPOOLER_CACHE_PRINTER, &q1, 16, buf.data(), &needed, &count),
              0);
    // A new answer takes over the old entry's buffer when it fits, else a bigger one.
    void *old = s.spoolcache;
    store(SPOOLER_CACHE_PRINTER, q1, 8, 2, 1);
    EXPECT_EQ(s.spoolcache, old);
    store(SPOOLER_CACHE_PRINTER, q1, 4096, 3, 1);
    std::vector<unsigned char> big(4096);
    EXPECT_EQ(SpoolerCacheFetch(&s, SPOOLER_CACHE_PRINTER, &q1, 4096, big.data(), &needed, &count),
              1);
    EXPECT_EQ(big, std::vector<unsigned char>(4096, 3));
}

struct SpEnum : ::testing::Test {
    static int allow() { return 1; }
    static int deny() { return 0; }
    void SetUp() override { SpoolerServerEnumAccess = allow; }
};

TEST_F(SpEnum, PrintProcessors) {
    std::vector<unsigned char> buf(64, 0xEE);
    uint32_t needed = 0, returned = 0;
    SetLastError(0);
    EXPECT_EQ(
        SpoolerEnumPrintProcessors(nullptr, "Windows 4.0", 1, buf.data(), 64, &needed, &returned),
        0);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(SpoolerEnumPrintProcessors(nullptr, nullptr, 1, buf.data(), 21, &needed, &returned),
              0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 22u);
    EXPECT_EQ(buf[0], 0xEE);
    ASSERT_EQ(SpoolerEnumPrintProcessors(nullptr, "Windows NT x86", 1, buf.data(), 22, &needed,
                                         &returned),
              1);
    EXPECT_EQ(returned, 1u);
    const unsigned char want[22] = {4, 0,   0, 0,   'w', 0,   'i', 0,   'n', 0, 'p',
                                    0, 'r', 0, 'i', 0,   'n', 0,   't', 0,   0, 0};
    EXPECT_EQ(0, memcmp(buf.data(), want, 22));
    SpoolerServerEnumAccess = deny;
    EXPECT_EQ(SpoolerEnumPrintProcessors(nullptr, "", 1, buf.data(), 64, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(SpEnum, Datatypes) {
    std::vector<unsigned char> buf(64, 0xEE);
    uint32_t needed = 0, returned = 0;
    EXPECT_EQ(SpoolerEnumDatatypes(nullptr, "winprint", 1, buf.data(), 11, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 12u);
    for (const char *bad : {"WINPRINT", "", "winprint2"}) {
        SetLastError(0);
        EXPECT_EQ(SpoolerEnumDatatypes(nullptr, bad, 1, buf.data(), 64, &needed, &returned), 0);
        EXPECT_EQ(GetLastError(), 87u) << bad;
    }
    EXPECT_EQ(SpoolerEnumDatatypes(nullptr, nullptr, 1, buf.data(), 64, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 87u);
    ASSERT_EQ(SpoolerEnumDatatypes(nullptr, "winprint", 1, buf.data(), 12, &needed, &returned), 1);
    const unsigned char want[12] = {4, 0, 0, 0, 'R', 0, 'A', 0, 'W', 0, 0, 0};
    EXPECT_EQ(0, memcmp(buf.data(), want, 12));
    EXPECT_EQ(SpoolerEnumDatatypes("\\\\OTHER", "winprint", 1, buf.data(), 64, &needed, &returned),
              0);
    EXPECT_EQ(GetLastError(), 123u);
}

} // namespace

namespace {

struct SpPorts : spbed::Bed {};

// Level 2 over "FILE:" and a three-character port: 82 + 78 bytes, in destination order.
TEST_F(SpPorts, EnumPorts) {
    spbed::add_queue({"Q1", {"ozknul", "ozknone", "LPT"}});
    std::vector<unsigned char> buf(200, 0xEE);
    uint32_t needed = 0, returned = 0;
    SetLastError(0);
    EXPECT_EQ(SpoolerEnumPorts(nullptr, 2, buf.data(), 159, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 160u);
    EXPECT_EQ(buf[0], 0xEE);
    ASSERT_EQ(SpoolerEnumPorts("", 2, buf.data(), 160, &needed, &returned), 1);
    EXPECT_EQ(returned, 2u);
    auto u32 = [&](size_t at) {
        return uint32_t(buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 | buf[at + 3] << 24);
    };
    auto text = [&](size_t at) {
        std::string s;
        for (; buf[at] || buf[at + 1]; at += 2)
            s += char(buf[at]);
        return s;
    };
    for (size_t i = 0; i < 2; i++) {
        size_t e = 20 * i;
        EXPECT_EQ(text(e + u32(e)), i == 0 ? "FILE:" : "LPT");
        EXPECT_EQ(text(e + u32(e + 4)), "Local Monitor");
        EXPECT_EQ(text(e + u32(e + 8)), "Local Port");
        EXPECT_EQ(u32(e + 12), 1u);
        EXPECT_EQ(u32(e + 16), 0u);
        EXPECT_GE(e + u32(e), 40u); // strings stay below the fixed parts
    }
    EXPECT_EQ(buf[160], 0xEE);
    // Level 1: the names alone.
    ASSERT_EQ(SpoolerEnumPorts(nullptr, 1, buf.data(), 200, &needed, &returned), 1);
    EXPECT_EQ(needed, 4u + 12 + 4 + 8);
    EXPECT_EQ(text(u32(0)), "FILE:");
    EXPECT_EQ(text(4 + u32(4)), "LPT");

    // The manager's frame, then the worker's errors.
    EXPECT_EQ(RpcEnumPorts(nullptr, 2, nullptr, 10, &needed, &returned), 1784u);
    EXPECT_EQ(RpcEnumPorts(nullptr, 2, buf.data(), 200, nullptr, &returned), 87u);
    EXPECT_EQ(RpcEnumPorts(nullptr, 3, buf.data(), 200, &needed, &returned), 124u);
    EXPECT_EQ(RpcEnumPorts("\\\\OTHER", 2, buf.data(), 200, &needed, &returned), 123u);
    EXPECT_EQ(RpcEnumPorts(nullptr, 2, nullptr, 0, &needed, &returned), 122u);
    EXPECT_EQ(needed, 160u);
    // Server enumerate is asked of the access check on "/print".
    spbed::access = spbed::Access{};
    ASSERT_EQ(SpoolerEnumPorts(nullptr, 1, buf.data(), 200, &needed, &returned), 1);
    EXPECT_EQ(spbed::access.kind, 0);
    EXPECT_EQ(spbed::access.desired, 0x2u);
    EXPECT_EQ(spbed::access.path, "/print");
    auto saved = SpoolerServerEnumAccess;
    SpoolerServerEnumAccess = [] { return 0; };
    EXPECT_EQ(RpcEnumPorts(nullptr, 2, buf.data(), 200, &needed, &returned), 5u);
    SpoolerServerEnumAccess = saved;
}

} // namespace
