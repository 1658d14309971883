// Code-set conversions, checked against the C library's iconv(3). Built once per build of the
// library; the cases that only hold for one build are compiled into that one.
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "codeset/codepage.h"
#include "codeset/qvulang.h"

#if defined(CODESET_TEST_SJIS)
#define CS(name) name##Sjis
#else
#define CS(name) name##437
#endif

namespace {

const uint32_t kOverflow = 0x80000005u;
const uint32_t kUnmappable = 0xC0000162u;

// One iconv descriptor, reset for every conversion.
class Iconv {
public:
    Iconv(const char *from, const char *to) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != (iconv_t)-1; }
    // True with the output when iconv converts the whole input.
    bool conv(const std::string &in, std::string &out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buf[64];
        char *ip = const_cast<char *>(in.data());
        size_t il = in.size();
        char *op = buf;
        size_t ol = sizeof buf;
        bool good = iconv(cd_, &ip, &il, &op, &ol) != (size_t)-1 && il == 0 &&
                    iconv(cd_, nullptr, nullptr, &op, &ol) != (size_t)-1;
        out.assign(buf, op - buf);
        return good;
    }

private:
    iconv_t cd_;
};

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += (char)c;
    return s;
}

// Converts through the counted entry point with an output buffer of the given size.
uint32_t to_mbs(const std::vector<uint16_t> &in, std::string &out, uint32_t outsize = 64) {
    std::vector<char> buf(outsize + 1, 'x');
    uint32_t n = 12345;
    uint32_t st = NtFixedUnicodeBufferToMbsBuffer(in.data(), 2 * (uint32_t)in.size(), buf.data(),
                                                  outsize, &n, 0);
    out.assign(buf.data(), n);
    return st;
}

uint32_t to_unicode(const std::string &in, std::vector<uint16_t> &out, uint32_t outsize = 64) {
    std::vector<uint16_t> buf(outsize / 2 + 1, 0xEEEE);
    uint32_t n = 12345;
    uint32_t st =
        NtFixedMbsBufferToUnicodeBuffer(in.data(), (uint32_t)in.size(), buf.data(), outsize, &n, 0);
    out.assign(buf.begin(), buf.begin() + n / 2);
    return st;
}

std::string sjis_to_euc_s(const std::string &in, int *invalid) {
    std::vector<char> out(2 * in.size() + 1, 'x');
    *invalid = sjis_to_euc(in.c_str(), out.data());
    return out.data();
}

std::string euc_to_sjis_s(const std::string &in, int *invalid) {
    std::vector<char> out(in.size() + 1, 'x');
    *invalid = euc_to_sjis(in.c_str(), out.data());
    return out.data();
}

bool sjis_lead(int c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}

// The loaded build, told by how it treats hiragana "a".
const char *running_build() {
    std::string out;
    return to_mbs({0x3042}, out) == 0 && out == "\xA4\xA2" ? "sjis" : "437";
}

} // namespace

TEST(CS(Build), LoadsTheBuildItWasLinkedWith) {
#if defined(CODESET_TEST_SJIS)
    EXPECT_STREQ(running_build(), "sjis");
    EXPECT_EQ(CheckCodeSetChar(0xA1), 1);
#else
    EXPECT_STREQ(running_build(), "437");
    EXPECT_EQ(CheckCodeSetChar(0xA1), 0);
#endif
}

// ---- Shift_JIS and EUC-JP byte routines (both builds) ----

TEST(CS(SjisEuc), EdgeCases) {
    struct Case {
        std::string in;
        std::string out; // expected output when valid is true
        bool valid;
    };
    const Case to_euc[] = {
        {"\x82\xA0", "\xA4\xA2", true}, {"\xB6", "\x8E\xB6", true}, {"a\xB6z", "a\x8E\xB6z", true},
        {"\x81\x7F", "", false},        {"\x80", "", false},        {"\xA0", "", false},
        {"\xF0\x40", "", false},        {"\x88", "", false}, // lead byte at the end
        {"\x88\x3F", "", false},                             // trail below 0x40
        {"\x88\xFD", "", false},                             // trail above 0xFC
        {"ABC", "ABC", true},
    };
    for (const Case &c : to_euc) {
        int invalid = -1;
        std::string out = sjis_to_euc_s(c.in, &invalid);
        EXPECT_EQ(invalid == 0, c.valid) << "sjis_to_euc " << testing::PrintToString(c.in);
        if (c.valid) {
            EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
        }
    }
    const Case to_sjis[] = {
        {"\xA4\xA2", "\x82\xA0", true},
        {"\x8E\xB6", "\xB6", true},
        {"x\x8E\xB6y", "x\xB6y", true},
        {"\x8F\xA2\xAF", "", false},
        {"\x8E\xE0", "", false},
        {"\x8E", "", false},
        {"\xA4", "", false},
        {"\xA4\x41", "", false},
        {"\x90\xA1", "", false},
        {"plain", "plain", true},
    };
    for (const Case &c : to_sjis) {
        int invalid = -1;
        std::string out = euc_to_sjis_s(c.in, &invalid);
        EXPECT_EQ(invalid == 0, c.valid) << "euc_to_sjis " << testing::PrintToString(c.in);
        if (c.valid) {
            EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
        }
    }
    int invalid = 0;
    sjis_to_euc_s("\x80\x81\x7F\xA0", &invalid);
    EXPECT_EQ(invalid, 3);
}

TEST(CS(SjisEuc), ArithmeticRoundTrips) {
    for (int hi = 0x81; hi <= 0xEF; hi++) {
        if (!sjis_lead(hi))
            continue;
        for (int lo = 0x40; lo <= 0xFC; lo++) {
            if (lo == 0x7F)
                continue;
            unsigned short s = (unsigned short)(hi << 8 | lo);
            unsigned short e = s2u(s);
            ASSERT_GE(e >> 8, 0xA1) << std::hex << s;
            ASSERT_LE(e >> 8, 0xFE) << std::hex << s;
            ASSERT_GE(e & 0xFF, 0xA1) << std::hex << s;
            ASSERT_LE(e & 0xFF, 0xFE) << std::hex << s;
            ASSERT_EQ(u2s(e), s) << std::hex << s;
        }
    }
    for (int hi = 0xA1; hi <= 0xFE; hi++)
        for (int lo = 0xA1; lo <= 0xFE; lo++) {
            unsigned short e = (unsigned short)(hi << 8 | lo);
            ASSERT_EQ(s2u(u2s(e)), e) << std::hex << e;
        }
}

// Every double-byte pair iconv's Shift_JIS accepts becomes, through sjis_to_euc, the EUC-JP code
// iconv decodes to the same character; euc_to_sjis brings it back.
TEST(CS(SjisEuc), AgreesWithIconvOnEveryPair) {
    Iconv sjis("SHIFT_JIS", "UTF-16LE"), euc("EUC-JP", "UTF-16LE");
    ASSERT_TRUE(sjis.ok() && euc.ok());
    int accepted = 0;
    for (int hi = 0x81; hi <= 0xFC; hi++)
        for (int lo = 0x40; lo <= 0xFC; lo++) {
            std::string pair = bytes({hi, lo}), u1, u2;
            if (!sjis.conv(pair, u1) || u1.size() != 2)
                continue;
            accepted++;
            int invalid = -1;
            std::string e = sjis_to_euc_s(pair, &invalid);
            if (!sjis_lead(hi)) {
                EXPECT_EQ(invalid, 1) << std::hex << hi << " " << lo;
                continue;
            }
            ASSERT_EQ(invalid, 0) << std::hex << hi << " " << lo;
            ASSERT_EQ(e.size(), 2u);
            ASSERT_TRUE(euc.conv(e, u2)) << std::hex << hi << " " << lo;
            EXPECT_EQ(u1, u2) << std::hex << hi << " " << lo;
            EXPECT_EQ(euc_to_sjis_s(e, &invalid), pair);
            EXPECT_EQ(invalid, 0);
        }
    EXPECT_EQ(accepted, 6879); // JIS X 0208
}

TEST(CS(SjisEuc), KanjiInPlace) {
    // Half-width katakana grow; the text buffer has room for 2n + 1 bytes, the work buffer none.
    char text[2 * 5 + 1] = "a\xB6\xB7\x82\xA0";
    char work[1] = {'W'};
    EXPECT_EQ(kanjidtou(text, work), 0);
    EXPECT_STREQ(text, "a\x8E\xB6\x8E\xB7\xA4\xA2");
    EXPECT_EQ(work[0], 'W');
    EXPECT_EQ(kanjiutod(text, work), 0);
    EXPECT_STREQ(text, "a\xB6\xB7\x82\xA0");
    EXPECT_EQ(work[0], 'W');

    char bad[16] = "ab\x81\x7F"
                   "cd";
    EXPECT_EQ(kanjidtou(bad, nullptr), 1);
    EXPECT_STREQ(bad, "");
    char bad_euc[16] = "ab\x8F\xA2\xAF";
    EXPECT_EQ(kanjiutod(bad_euc, nullptr), 1);
    EXPECT_STREQ(bad_euc, "");

    char empty[1] = "";
    EXPECT_EQ(kanjidtou(empty, nullptr), 0);
    EXPECT_EQ(kanjiutod(empty, nullptr), 0);
    EXPECT_EQ(kanjidtou(nullptr, nullptr), 0);
    EXPECT_EQ(kanjiutod(nullptr, nullptr), 0);

    // Longer than the stack buffer: 3000 katakana become 6000 bytes.
    std::vector<char> big(2 * 3000 + 1, 0);
    memset(big.data(), 0xB6, 3000);
    EXPECT_EQ(kanjidtou(big.data(), nullptr), 0);
    ASSERT_EQ(strlen(big.data()), 6000u);
    for (int i = 0; i < 6000; i += 2)
        ASSERT_EQ(std::string(big.data() + i, 2), "\x8E\xB6") << i;
}

// ---- Code pages 437 and 850 (both builds) ----

// Every byte of the four tables: by character through iconv, "_" where the other side lacks it,
// the no-break spaces to "_", and the thorns of code page 850 crossed over.
TEST(CS(DosPages), AllBytesAgainstIconv) {
    struct Page {
        const char *name;
        void (*to_iso)(char *);
        void (*from_iso)(char *);
        bool thorns_crossed;
    };
    const Page pages[] = {{"IBM437", from437to88591, from88591to437, false},
                          {"IBM850", from850to88591, from88591to850, true}};
    for (const Page &p : pages) {
        Iconv dos_u(p.name, "UTF-16LE"), u_iso("UTF-16LE", "ISO-8859-1");
        Iconv iso_u("ISO-8859-1", "UTF-16LE"), u_dos("UTF-16LE", p.name);
        ASSERT_TRUE(dos_u.ok() && u_iso.ok() && iso_u.ok() && u_dos.ok());
        for (int b = 1; b < 256; b++) {
            std::string u, o;
            int want = '_';
            if (b < 0x80)
                want = b;
            else if (b != 0xFF && dos_u.conv(std::string(1, (char)b), u) && u_iso.conv(u, o) &&
                     o.size() == 1)
                want = (unsigned char)o[0];
            if (p.thorns_crossed && b == 0xE7)
                want = 0xDE;
            if (p.thorns_crossed && b == 0xE8)
                want = 0xFE;
            char text[2] = {(char)b, 0};
            p.to_iso(text);
            EXPECT_EQ((unsigned char)text[0], want) << p.name << " to ISO, byte " << b;

            want = '_';
            if (b < 0x80)
                want = b;
            else if (b != 0xA0 && iso_u.conv(std::string(1, (char)b), u) && u_dos.conv(u, o) &&
                     o.size() == 1)
                want = (unsigned char)o[0];
            if (p.thorns_crossed && b == 0xDE)
                want = 0xE7;
            if (p.thorns_crossed && b == 0xFE)
                want = 0xE8;
            text[0] = (char)b;
            p.from_iso(text);
            EXPECT_EQ((unsigned char)text[0], want) << "ISO to " << p.name << ", byte " << b;
        }
    }
}

TEST(CS(DosPages), EdgeCases) {
    struct Case {
        void (*fn)(char *);
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {from437to88591, "\x82", "\xE9"}, {from437to88591, "\xB3", "_"},
        {from437to88591, "\xFF", "_"},    {from88591to437, "\xA0", "_"},
        {from88591to437, "\xE9", "\x82"}, {from850to88591, "\xE7", "\xDE"},
        {from850to88591, "\xE8", "\xFE"}, {from88591to850, "\xDE", "\xE7"},
        {from88591to850, "\xFE", "\xE8"}, {from437to88591, "Caf\x82!", "Caf\xE9!"},
    };
    for (const Case &c : cases) {
        char text[16];
        strcpy(text, c.in);
        c.fn(text);
        EXPECT_STREQ(text, c.out) << testing::PrintToString(std::string(c.in));
    }
    from437to88591(nullptr);
    from88591to850(nullptr);
}

// ---- Entry points whose framing both builds share ----

TEST(CS(Framing), InplaceAndTerminators) {
    uint16_t ab[] = {'A', 'B', 0};
    uint32_t size = 0;
    EXPECT_EQ(InplaceUnicodeToMbsChar(ab, &size), 0u);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ((const char *)ab, "AB");

    // The terminator only goes in when there is room after the text.
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    char out[8];
    uint32_t n = 0;
    memset(out, 'x', sizeof out);
    EXPECT_EQ(NtUnicodeBufferToMbsBuffer(abc, out, 3, &n, 0), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[3], 'x');
    EXPECT_EQ(NtUnicodeBufferToMbsBuffer(abc, out, 4, &n, 0), 0u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(NtUnicodeBufferToMbsBufferLength(abc), 3u);
    EXPECT_EQ(UnicodeStringLength(abc), 8u);
    EXPECT_EQ(MIDL_wchar_strlen("abc"), 3u);

    uint16_t wide[5];
    for (uint16_t &w : wide)
        w = 0xEEEE;
    EXPECT_EQ(NtMbsBufferToUnicodeBuffer("abc", wide, 6, &n, 0), 0u);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(wide[3], 0xEEEE);
    EXPECT_EQ(MbsCharToUnicodeString("abc", wide, 8, &n), 0u);
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(MbsCharToUnicodeStringLocal("ab", wide, 10, &n), 0u);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(NtMbsBufferToUnicodeBufferLength("abc"), 6u);
    EXPECT_EQ(UnicodeStrlenOfMbsString("abc"), 6u);

    // Nothing is converted into an output below one unit, nor from an input below one unit.
    EXPECT_EQ(NtFixedUnicodeBufferToMbsBuffer(abc, 1, out, 8, &n, 0), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(NtFixedUnicodeBufferToMbsBuffer(abc, 6, out, 0, &n, 0), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBuffer("abc", 3, wide, 1, &n, 0), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBuffer(nullptr, 3, wide, 8, &n, 0), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(NtImpExpUnicodeInPlace(), 0u);
}

// The counted routines read exactly the bytes they are given: heap blocks of that exact size let
// the address sanitizer catch a read past them; an odd count converts count / 2 units.
TEST(CS(Framing), FixedRoutinesReadOnlyTheCount) {
    std::unique_ptr<uint16_t[]> in(new uint16_t[2]);
    in[0] = 'x';
    in[1] = 'y';
    char out[8];
    uint32_t n = 0;
    EXPECT_EQ(NtFixedUnicodeBufferToMbsBuffer(in.get(), 3, out, 8, &n, 0), 0u);
    EXPECT_EQ(std::string(out, n), "x");
    EXPECT_EQ(NtFixedUnicodeBufferToMbsBufferLength(in.get(), 3), 1u);
    EXPECT_EQ(ndr__u16tombs(out, in.get(), 4, 8), 0u);

    std::unique_ptr<char[]> mbs(new char[3]);
    memcpy(mbs.get(), "pqr", 3);
    uint16_t wide[8];
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBuffer(mbs.get(), 3, wide, 16, &n, 0), 0u);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(wide[2], 'r');
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBufferLength(mbs.get(), 3), 6u);
    EXPECT_EQ(ndr__mbstou16(wide, mbs.get(), 3, 4), kOverflow);

    // A last byte that would lead a two-byte character in the Japanese build.
    std::unique_ptr<char[]> lead(new char[2]);
    memcpy(lead.get(), "a\xA4", 2);
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBuffer(lead.get(), 2, wide, 16, &n, 0), 0u);
#if defined(CODESET_TEST_SJIS)
    EXPECT_EQ(n, 2u);
#else
    EXPECT_EQ(n, 4u);
#endif
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBufferLength(lead.get(), 2), n);

    // A counted string with no terminator of its own.
    MBSCHAR_STRING ms = {3, 3, mbs.get()};
    for (uint16_t &w : wide)
        w = 0xEEEE;
    EXPECT_EQ(MbsCharStringToUnicodeString(&ms, wide, 16, &n), 0u);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(wide[3], 0);

    // Units at an odd address inside a packed record.
    alignas(2) unsigned char packed[7] = {0xFF, 'h', 0, 'i', 0, 0, 0};
    uint32_t size = 0;
    EXPECT_EQ(InplaceUnicodeToMbsChar((uint16_t *)(packed + 1), &size), 0u);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ((const char *)packed + 1, "hi");
}

TEST(CS(Framing), AllocatingRecords) {
    UNICODE_STRING us;
    EXPECT_EQ(UnicodeString_From_charp(&us, "abc"), 0u);
    EXPECT_EQ(us.Length, 6);
    EXPECT_EQ(us.MaximumLength, 8);
    EXPECT_EQ(us.Buffer[0], 'a');
    EXPECT_EQ(us.Buffer[3], 0);

    MBSCHAR_STRING ms;
    EXPECT_EQ(MbsCharString_From_UnicodeString(&ms, &us), 0u);
    EXPECT_EQ(ms.Length, 3);
    EXPECT_EQ(ms.MaximumLength, 7);
    EXPECT_STREQ(ms.Buffer, "abc");
    UnicodeString_Free(&us);
    EXPECT_EQ(us.Buffer, nullptr);

    ms.Length = 2; // a counted text shorter than its buffer
    EXPECT_EQ(UnicodeString_From_MbsCharString(&us, &ms), 0u);
    EXPECT_EQ(us.Length, 4);
    EXPECT_EQ(us.MaximumLength, 6);
    EXPECT_EQ(us.Buffer[2], 0);
    UnicodeString_Free(&us);

    // The record turns into UTF-16 with twice its room.
    EXPECT_EQ(NtExportMbsToUnicodeInPlace(&ms), 0u);
    EXPECT_EQ(ms.Length, 4);
    EXPECT_EQ(ms.MaximumLength, 14);
    const uint16_t *w = (const uint16_t *)ms.Buffer;
    EXPECT_EQ(w[0], 'a');
    EXPECT_EQ(w[1], 'b');
    EXPECT_EQ(w[2], 0);

    // And back again in place.
    UNICODE_STRING back = {ms.Length, ms.MaximumLength, (uint16_t *)ms.Buffer};
    EXPECT_EQ(NtImportUnicodeToMbsInPlace(&back), 0u);
    EXPECT_EQ(back.Length, 2);
    EXPECT_STREQ((const char *)back.Buffer, "ab");
    MbsCharString_Free(&ms);
    EXPECT_EQ(ms.Buffer, nullptr);

    // Records that are empty or describe more than their room.
    char *buf = (char *)malloc(4);
    ASSERT_NE(buf, nullptr);
    strcpy(buf, "xyz");
    MBSCHAR_STRING bad = {5, 4, buf};
    EXPECT_EQ(NtExportMbsToUnicodeInPlace(&bad), 0u);
    EXPECT_EQ(bad.Length, 0);
    EXPECT_EQ(bad.MaximumLength, 0);
    EXPECT_EQ(bad.Buffer, nullptr);
    uint16_t one[2] = {'q', 0};
    UNICODE_STRING shortrec = {1, 4, one};
    EXPECT_EQ(NtImportUnicodeToMbsInPlace(&shortrec), 0u);
    EXPECT_EQ(shortrec.Length, 1);
    EXPECT_EQ(one[0], 'q');
    UNICODE_STRING over = {4, 2, one};
    EXPECT_EQ(NtImportUnicodeToMbsInPlace(&over), 0u);
    EXPECT_EQ(over.Length, 4);
}

#if defined(CODESET_TEST_SJIS)

// ---- Japanese build: EUC-JP and UTF-16 ----

namespace {

std::string utf16le(uint16_t u) {
    return bytes({u & 0xFF, u >> 8});
}

// A single UTF-16 unit from iconv's UTF-16LE output, or -1.
long unit_of(const std::string &le) {
    if (le.size() != 2)
        return -1;
    return (unsigned char)le[0] | (unsigned char)le[1] << 8;
}

} // namespace

TEST(SjisUnicode, EdgeCases) {
    struct Case {
        std::vector<uint16_t> units;
        std::string euc;
    };
    const Case both_ways[] = {
        {{0x3042}, "\xA4\xA2"},
        {{0xFF76}, "\x8E\xB6"},
        {{'a', 0x3042, 'b'},
         "a\xA4\xA2"
         "b"},
        {{0xFF61, 0xFF9F}, "\x8E\xA1\x8E\xDF"},
        {{0xFF5E}, "\xA1\xC1"},
    };
    for (const Case &c : both_ways) {
        std::string out;
        EXPECT_EQ(to_mbs(c.units, out), 0u);
        EXPECT_EQ(out, c.euc);
        std::vector<uint16_t> back;
        EXPECT_EQ(to_unicode(c.euc, back), 0u);
        EXPECT_EQ(back, c.units);
    }
    std::vector<uint16_t> u;
    EXPECT_EQ(to_unicode("\xA1\xC0", u), 0u);
    EXPECT_EQ(u, std::vector<uint16_t>{0x005C});
    std::string out;
    EXPECT_EQ(to_mbs({0x301C}, out), 0u);
    EXPECT_EQ(out, "\xA1\xC1");
    for (uint16_t bad : {0x00E9, 0xFF3C, 0xD800, 0xFFFF}) {
        EXPECT_EQ(to_mbs({'a', bad}, out), kUnmappable) << std::hex << bad;
        EXPECT_EQ(out, "");
    }
    // Positions past the table and rows without characters.
    for (const char *bad : {"\xF4\xA7", "\xA9\xA1", "\xFE\xFE", "\x8F\xA2"}) {
        EXPECT_EQ(to_unicode(bad, u), kUnmappable) << testing::PrintToString(std::string(bad));
        EXPECT_TRUE(u.empty());
    }
    EXPECT_EQ(CheckCodeSetChar(0x8E), 1);
    EXPECT_EQ(CheckCodeSetChar(0xFE), 1);
    EXPECT_EQ(CheckCodeSetChar(0xA0), 0);
    EXPECT_EQ(CheckCodeSetChar('A'), 0);
}

TEST(SjisUnicode, ShortOutputAndTruncatedInput) {
    std::string out;
    EXPECT_EQ(to_mbs({0x3042}, out, 1), kOverflow);
    EXPECT_EQ(out, "");
    EXPECT_EQ(to_mbs({'a', 'b'}, out, 1), kOverflow);
    EXPECT_EQ(to_mbs({'a', 0x3042}, out, 3), 0u);

    std::vector<uint16_t> u;
    EXPECT_EQ(to_unicode("ab", u, 3), kOverflow);
    EXPECT_TRUE(u.empty());
    // A lead byte at the end is dropped; the next call starts afresh.
    EXPECT_EQ(to_unicode("a\xA4", u), 0u);
    EXPECT_EQ(u, std::vector<uint16_t>{'a'});
    EXPECT_EQ(to_unicode("\x8E", u), 0u);
    EXPECT_TRUE(u.empty());
    EXPECT_EQ(to_unicode("z", u), 0u);
    EXPECT_EQ(u, std::vector<uint16_t>{'z'});
    EXPECT_EQ(NtFixedMbsBufferToUnicodeBufferLength("a\xA4\xA2\xA4", 4), 4u);
    EXPECT_EQ(NtMbsBufferToUnicodeBufferLength("\x8E\xB6x"), 4u);
    const uint16_t mixed[] = {'a', 0xFF76, 0x3042, 0};
    EXPECT_EQ(NtUnicodeBufferToMbsBufferLength(mixed), 5u);
}

// Every JIS X 0208 position of rows 1-84 decodes and encodes as iconv's EUC-JP does, except row 1
// cells 32 and 33 (backslash and fullwidth tilde here).
TEST(SjisUnicode, EveryJisPositionAgainstIconv) {
    Iconv dec("EUC-JP", "UTF-16LE");
    ASSERT_TRUE(dec.ok());
    int mapped = 0;
    for (int row = 1; row <= 84; row++)
        for (int cell = 1; cell <= 94; cell++) {
            std::string euc = bytes({row + 0xA0, cell + 0xA0}), le;
            long want = dec.conv(euc, le) ? unit_of(le) : -1;
            if (row == 1 && cell == 32)
                want = 0x005C;
            if (row == 1 && cell == 33)
                want = 0xFF5E;
            std::vector<uint16_t> u;
            uint32_t st = to_unicode(euc, u);
            if (want < 0) {
                EXPECT_EQ(st, kUnmappable) << row << "-" << cell;
                continue;
            }
            mapped++;
            ASSERT_EQ(st, 0u) << row << "-" << cell;
            ASSERT_EQ(u.size(), 1u);
            EXPECT_EQ(u[0], want) << row << "-" << cell;
            if (want < 0x80)
                continue;
            std::string back;
            EXPECT_EQ(to_mbs(u, back), 0u);
            EXPECT_EQ(back, euc) << row << "-" << cell;
        }
    EXPECT_EQ(mapped, 6879);
}

// Every unit from U+0080 up: where this build maps it, iconv's EUC-JP gives the same bytes (but
// for the fullwidth tilde); where iconv gives a JIS X 0208 pair, so does this build (but for the
// fullwidth backslash).
TEST(SjisUnicode, EveryUnitAgainstIconv) {
    Iconv enc("UTF-16LE", "EUC-JP");
    ASSERT_TRUE(enc.ok());
    for (uint32_t u = 0x80; u <= 0xFFFF; u++) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        std::string ours, theirs;
        uint32_t st = to_mbs({(uint16_t)u}, ours);
        bool iconv_ok = enc.conv(utf16le((uint16_t)u), theirs);
        bool jis_pair = iconv_ok && theirs.size() == 2 && (unsigned char)theirs[0] >= 0xA1;
        if (u == 0xFF5E) {
            EXPECT_EQ(ours, "\xA1\xC1");
            continue;
        }
        if (u == 0xFF3C) {
            EXPECT_EQ(st, kUnmappable);
            continue;
        }
        if (st == 0) {
            EXPECT_TRUE(iconv_ok && ours == theirs) << std::hex << u;
        } else {
            EXPECT_EQ(st, kUnmappable) << std::hex << u;
            EXPECT_FALSE(jis_pair || (u >= 0xFF61 && u <= 0xFF9F)) << std::hex << u;
        }
    }
}

TEST(SjisClient, CodeSetCalls) {
    char text[32] = "A\xB6\x82\xA0";
    char work[1] = {'W'};
    EXPECT_EQ(ClientToServerCodeSetConv(text, work), 0);
    EXPECT_STREQ(text, "A\x8E\xB6\xA4\xA2");
    EXPECT_EQ(ServerToClientCodeSetConv(text, work), 0);
    EXPECT_STREQ(text, "A\xB6\x82\xA0");
    EXPECT_EQ(work[0], 'W');
    strcpy(text, "x\x80");
    EXPECT_EQ(ClientToServerCodeSetConv(text, work), 1);
    EXPECT_STREQ(text, "");

    strcpy(text, "\xB6\x82\xA0");
    EXPECT_EQ(UnixRedirImportDownLevelString(work, text), 0);
    EXPECT_STREQ(text, "\x8E\xB6\xA4\xA2");
    EXPECT_EQ(UnixRedirExportDownLevelString(text, text), 0);
    EXPECT_STREQ(text, "\xB6\x82\xA0");
    char out[8] = "zzz";
    EXPECT_EQ(UnixRedirExportDownLevelString((char *)"\x8F\xA2\xAF", out), 1);
    EXPECT_STREQ(out, "");

    strcpy(text, "\x82\xA0\xB6");
    ClientToServerNString(text, 2);
    ServerToClientNString(text, 0);
    EXPECT_STREQ(text, "\x82\xA0\xB6");
}

#else

// ---- Western build: ISO 8859-1 with the euro sign, and code page 437 ----

TEST(W437Unicode, EdgeCases) {
    std::string out;
    EXPECT_EQ(to_mbs({0x20AC}, out), 0u);
    EXPECT_EQ(out, "\xA4");
    EXPECT_EQ(to_mbs({0x0100, 0x2117, 0x00E9, 0x00A4}, out), 0u);
    EXPECT_EQ(out, "\xFF\xFF\xE9\xA4");
    for (uint16_t bad : {0x2118, 0x3042, 0xFFFF}) {
        EXPECT_EQ(to_mbs({'a', bad}, out), kUnmappable) << std::hex << bad;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(to_mbs({'a', 'b'}, out, 1), kOverflow);
    EXPECT_EQ(out, "");

    std::vector<uint16_t> u;
    EXPECT_EQ(to_unicode("\xA4", u), 0u);
    EXPECT_EQ(u, std::vector<uint16_t>{0x20AC});
    EXPECT_EQ(to_unicode("ab", u, 3), kOverflow);
    EXPECT_TRUE(u.empty());
    // Every byte but the euro position decodes to itself, and encodes back.
    for (int b = 1; b < 256; b++) {
        EXPECT_EQ(to_unicode(std::string(1, (char)b), u), 0u);
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(u[0], b == 0xA4 ? 0x20AC : b) << b;
        EXPECT_EQ(to_mbs(u, out), 0u);
        EXPECT_EQ(out, std::string(1, (char)b));
    }
    const uint16_t text[] = {'a', 0x20AC, 0};
    EXPECT_EQ(NtUnicodeBufferToMbsBufferLength(text), 2u);
    EXPECT_EQ(CheckCodeSetChar('A'), 1);
    EXPECT_EQ(CheckCodeSetChar('7'), 1);
    EXPECT_EQ(CheckCodeSetChar('-'), 0);
}

TEST(W437Client, CodeSetCalls) {
    char text[16] = "\x82\x82\x82\x82\x82";
    ClientToServerNString(text, 3);
    EXPECT_STREQ(text, "\xE9\xE9\xE9\x82\x82");
    ServerToClientNString(text, 3);
    EXPECT_STREQ(text, "\x82\x82\x82\x82\x82");
    ClientToServerNString(text, 0);
    EXPECT_STREQ(text, "\xE9\xE9\xE9\xE9\xE9");
    strcpy(text, "\x82\x82");
    ClientToServerNString(text, 12); // past the end: the whole text
    EXPECT_STREQ(text, "\xE9\xE9");

    strcpy(text, "Caf\x82");
    EXPECT_EQ(ClientToServerCodeSetConv(text, nullptr), 0);
    EXPECT_STREQ(text, "Caf\xE9");
    EXPECT_EQ(ServerToClientCodeSetConv(text, nullptr), 0);
    EXPECT_STREQ(text, "Caf\x82");
    EXPECT_EQ(UnixRedirImportDownLevelString(nullptr, text), 0);
    EXPECT_STREQ(text, "Caf\xE9");
    char out[8] = "zz";
    EXPECT_EQ(UnixRedirExportDownLevelString(text, out), 0);
    EXPECT_STREQ(text, "Caf\x82");
    EXPECT_STREQ(out, "zz");
}

#endif
