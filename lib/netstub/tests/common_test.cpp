#include <gtest/gtest.h>
#include <string.h>

#include <map>

#include "core/alloc.h"
#include "netstub/netstub.h"

namespace {

// Every mapped number with its NT status; everything else must give 0xC0000001.
std::map<uint32_t, uint32_t> mapped_table() {
    std::map<uint32_t, uint32_t> m;
    struct Block {
        uint32_t first, last, base;
    };
    const Block blocks[] = {
        {1700, 1706, 0xC0020001}, {1709, 1723, 0xC002000A}, {1726, 1728, 0xC002001B},
        {1732, 1737, 0xC0020021}, {1739, 1742, 0xC0020028}, {1744, 1747, 0xC002002D},
        {1749, 1749, 0xC0020032}, {1751, 1762, 0xC0020034}, {1764, 1771, 0xC0020041},
        {1780, 1783, 0xC0030009},
    };
    for (const Block &b : blocks)
        for (uint32_t n = b.first; n <= b.last; n++)
            m[n] = b.base + (n - b.first);
    const std::pair<uint32_t, uint32_t> singles[] = {
        {5, 0xC0000022},    {6, 0xC0030005},    {14, 0xC0000017},
        {1130, 0xC0000205}, {1338, 0xC0000079}, {1775, 0xC0030004},
        {1806, 0xC002004A}, {1898, 0xC002004B}, {1900, 0xC002004D},
    };
    for (const auto &[n, nt] : singles)
        m[n] = nt;
    return m;
}

TEST(RpcMapWin32Status, WholeTable) {
    const auto table = mapped_table();
    for (uint32_t n = 0; n <= 0x10000; n++) {
        auto it = table.find(n);
        uint32_t want = it == table.end() ? 0xC0000001 : it->second;
        ASSERT_EQ(I_RpcMapWin32Status(n), want) << "status " << n;
    }
    for (uint32_t n : {0x7FFFFFFFu, 0xC0020017u, 0xFFFFFFFFu})
        EXPECT_EQ(I_RpcMapWin32Status(n), 0xC0000001u) << n;
}

TEST(RpcMapWin32Status, NamedValues) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1745, 0xC002002E}, {1717, 0xC0020012}, {1722, 0xC0020017}, {1700, 0xC0020001},
        {1771, 0xC0020048}, {6, 0xC0030005},    {1775, 0xC0030004}, {1707, 0xC0000001},
        {1724, 0xC0000001}, {1829, 0xC0000001}, {0, 0xC0000001},    {1702, 0xC0020003},
    };
    for (const auto &[n, nt] : cases)
        EXPECT_EQ(I_RpcMapWin32Status(n), nt) << n;
}

MBSCHAR_STRING mbs(const char *text) {
    MBSCHAR_STRING s{};
    s.Buffer = const_cast<char *>(text);
    s.Length = s.MaximumLength = static_cast<uint16_t>(strlen(text));
    return s;
}

TEST(CountedMbsToUnicode, EmptyAndNullSourcesGiveAnEmptyTarget) {
    const MBSCHAR_STRING empty = mbs("");
    for (const MBSCHAR_STRING *src : {&empty, static_cast<const MBSCHAR_STRING *>(nullptr)}) {
        UNICODE_STRING u{};
        EXPECT_EQ(_ConvertCountedMbsToUnicode(&u, src), 0u);
        EXPECT_EQ(u.Length, 0);
        EXPECT_EQ(u.MaximumLength, 0);
        EXPECT_EQ(u.Buffer, nullptr);
    }
}

TEST(CountedMbsToUnicode, AllocatesTheExactSize) {
    MBSCHAR_STRING src = mbs("abc");
    UNICODE_STRING u{};
    ASSERT_EQ(_ConvertCountedMbsToUnicode(&u, &src), 0u);
    EXPECT_EQ(u.Length, 6);
    EXPECT_EQ(u.MaximumLength, 6);
    ASSERT_NE(u.Buffer, nullptr);
    EXPECT_EQ(u.Buffer[0], 'a');
    EXPECT_EQ(u.Buffer[2], 'c');
    lmfree(u.Buffer);

    // Only Length counts: the text need not be terminated.
    char raw[] = {'x', 'y', 'z', 'z'};
    MBSCHAR_STRING part{2, 4, raw};
    u = UNICODE_STRING{};
    ASSERT_EQ(_ConvertCountedMbsToUnicode(&u, &part), 0u);
    EXPECT_EQ(u.Length, 4);
    EXPECT_EQ(u.Buffer[1], 'y');
    lmfree(u.Buffer);
}

TEST(CountedMbsToUnicode, CallersBufferIsWrittenOnlyWithinItsSize) {
    uint16_t buf[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    MBSCHAR_STRING src = mbs("abcdef");
    UNICODE_STRING u{0, 2, buf};
    EXPECT_EQ(_ConvertCountedMbsToUnicode(&u, &src), 0xC000009Au);
    EXPECT_EQ(u.Length, 0);
    EXPECT_EQ(u.MaximumLength, 0);
    EXPECT_EQ(u.Buffer, buf);
    for (uint16_t w : buf)
        EXPECT_EQ(w, 0x7777);

    // A buffer large enough keeps its size and the caller's pointer.
    MBSCHAR_STRING two = mbs("ab");
    u = UNICODE_STRING{0, 8, buf};
    ASSERT_EQ(_ConvertCountedMbsToUnicode(&u, &two), 0u);
    EXPECT_EQ(u.Length, 4);
    EXPECT_EQ(u.MaximumLength, 8);
    EXPECT_EQ(u.Buffer, buf);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[1], 'b');
    EXPECT_EQ(buf[2], 0x7777);
}

TEST(CountedUnicodeToMbsInPlace, ConvertsAndTerminates) {
    uint16_t text[] = {'a', 'b', 'c', 0x7777};
    UNICODE_STRING u{6, 8, text};
    ASSERT_EQ(_ConvertCountedUnicodeToMbsInPlace(&u), 0u);
    EXPECT_EQ(u.Length, 3);
    EXPECT_EQ(u.MaximumLength, 8);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "abc");

    // A text that fills its buffer gets no terminator past MaximumLength.
    uint16_t full[] = {'a', 'b'};
    u = UNICODE_STRING{4, 2, full};
    ASSERT_EQ(_ConvertCountedUnicodeToMbsInPlace(&u), 0u);
    EXPECT_EQ(u.Length, 2);
    const auto *bytes = reinterpret_cast<unsigned char *>(full);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[1], 'b');
    EXPECT_EQ(bytes[2], 'b'); // the old text's second unit, not a terminator

    UNICODE_STRING empty{0, 4, full};
    EXPECT_EQ(_ConvertCountedUnicodeToMbsInPlace(&empty), 0u);
    EXPECT_EQ(empty.MaximumLength, 4);
    EXPECT_EQ(_ConvertCountedUnicodeToMbsInPlace(nullptr), 0u);
}

TEST(CountedUnicodeToMbsInPlace, UnmappableTextLeavesLengthZero) {
    uint16_t text[] = {'a', 0x4E00, 0};
    UNICODE_STRING u{4, 6, text};
    EXPECT_NE(_ConvertCountedUnicodeToMbsInPlace(&u), 0u);
    EXPECT_EQ(u.Length, 0);
}

TEST(CharToUnicode, CopiesWithTerminator) {
    EXPECT_EQ(_CharToUnicode(nullptr), nullptr);
    uint16_t *u = _CharToUnicode("h\xe9!");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(_UniStrlen(u), 3u);
    EXPECT_EQ(u[1], 0xE9);
    EXPECT_EQ(u[3], 0);
    ASSERT_EQ(_ConvertUnicodeToMbsInPlace(u), 0u);
    EXPECT_STREQ(reinterpret_cast<char *>(u), "h\xe9!");
    lmfree(u);

    uint16_t *e = _CharToUnicode("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(_UniStrlen(e), 0u);
    lmfree(e);
    EXPECT_EQ(_UniStrlen(nullptr), 0u);
}

} // namespace
