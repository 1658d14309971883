// Generated 8.3 and NT names, the legality tests of client names and the suffix reader.
#include "core/name83.h"

#include "core/scnts.h"
#include "core/shmem.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

std::string short_name(const char *name, uint64_t n, int width) {
    // Eight characters, a dot, three more and the terminator. The 0 passed for the third parameter
    // leaves bytes above 0x7F out of the result.
    char out[13] = {};
    EXPECT_EQ(RtlGenerate8dot3Name(name, n, 0, width, out), 0);
    return out;
}

std::string nt_name(const char *name, uint64_t n, int width, const char *sep = "~") {
    // Room for the longest NT name, 255 bytes, and its terminator.
    char out[256] = {};
    EXPECT_EQ(RtlGenerateNtName(name, n, 0, sep, width, out), 0);
    return out;
}

} // namespace

TEST(Name83, ShortNames) {
    // The number is written in base 36 and padded to the width: 37 is 11 and 1295 is ZZ. Digits
    // that don't fit are lost from the left, so 36 at width 1 gives 0. The base gets what remains
    // of eight characters after the "~" and the digits, four at width 3 and none at width 7. The
    // last dot starts the extension, except a leading one; other dots and blanks are dropped.
    struct Row {
        const char *name;
        uint64_t number;
        int width;
        const char *want;
    } rows[] = {
        {"longfilename.html", 0, 3, "LONG~000.HTM"},
        {".profile", 37, 2, "PROFI~11"},
        {"a.b.c", 1295, 2, "AB~ZZ.C"},
        {"name.", 0, 1, "NAME~0"},
        {"my file.txt", 5, 3, "MYFI~005.TXT"},
        {"a+b.txt", 5, 3, "A_B~005.TXT"},
        {"x", 36, 2, "X~10"},
        {"x", 36, 1, "X~0"},
        {"abcdefgh", 1, 7, "~0000001"},
        {"abc", 0, 0, "ABC~"},
        {"...", 5, 1, "~5"},
        {"\xe9t\xe9.d\xf6\x63", 1, 1, "T~1.DC"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(short_name(r.name, r.number, r.width), r.want) << r.name;
    char out[13] = {};
    // A width of 8 plus the "~" would need nine characters, so it is refused and out still reads
    // as empty.
    EXPECT_EQ(RtlGenerate8dot3Name("abc", 1, 0, 8, out), -1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(short_name("\xe9t.txt", 1, 1), "T~1.TXT");
    char high[13] = {};
    // With the third argument set to 1 the byte 0xE9 is kept, where the call above dropped it.
    RtlGenerate8dot3Name("\xe9t.txt", 1, 1, 1, high);
    EXPECT_EQ(std::string(high), "\xe9T~1.TXT");
}

TEST(Name83, TruncatedExtensionsComesFromTheHeader) {
    static unsigned char header[SCNTS_SIZE];
    EXPECT_EQ(short_name("longfilename.html", 0, 3), "LONG~000.HTM");
    // The pointer is set before the flag that announces it, and the flag is cleared first at the
    // end. Both must be restored, as other tests count on the behaviour without a header.
    Scnts = header;
    shared_memory_attached = 1;
    // With the setting at 0 an extension over three characters is marked: "html" becomes "HT~",
    // while "htm" fits and stays whole. Without a header the result is the same as with the
    // setting at 1.
    shm_put32(header + SC_TRUNCATEDEXTENSIONS, 0);
    EXPECT_EQ(short_name("longfilename.html", 0, 3), "LONG~000.HT~");
    EXPECT_EQ(short_name("file.htm", 0, 3), "FILE~000.HTM");
    shm_put32(header + SC_TRUNCATEDEXTENSIONS, 1);
    EXPECT_EQ(short_name("longfilename.html", 0, 3), "LONG~000.HTM");
    shared_memory_attached = 0;
    Scnts = nullptr;
}

TEST(Name83, NtNames) {
    // The suffix goes in front of the last dot. A leading dot, or a last dot with nothing but
    // blanks behind it, belongs to the base instead. Forbidden characters become "_", and the tab
    // is dropped.
    struct Row {
        const char *name;
        const char *want;
    } rows[] = {
        {"report.", "report.~05"},   {"data.tar.gz", "data.tar~05.gz"},
        {"x.  ", "x.~05"},           {"a:b*c.t|t", "a_b_c~05.t_t"},
        {".profile", ".profile~05"}, {"tab\tname", "tabname~05"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(nt_name(r.name, 5, 2), r.want) << r.name;
    // 46 is 36 + 10, which is 1A in base 36, padded to three digits.
    EXPECT_EQ(nt_name("abc.txt", 46, 3, "-#-"), "abc-#-01A.txt");
    std::string longname(300, 'n');
    std::string got = nt_name((longname + ".ext").c_str(), 1, 7);
    EXPECT_EQ(got.size(), 255u);
    // The suffix and extension take 12 bytes and are kept whole, so the base is cut to 255 - 12 =
    // 243 characters.
    EXPECT_EQ(got.substr(got.size() - 12), "~0000001.ext");
    std::string ext = "b." + std::string(300, 'e');
    got = nt_name(ext.c_str(), 1, 7);
    EXPECT_LE(got.size(), 255u);
    char out[256] = {};
    EXPECT_EQ(RtlGenerateNtName("a", 1, 0, "~", 9, out), -1);
    EXPECT_EQ(RtlGenerateNtName("a", 1, 0, nullptr, 1, out), -1);
}

TEST(Name83, LegalityTests) {
    // The DOS test enforces 8 and 3 characters, one dot and a smaller character set. "." and ".."
    // pass both tests, although a trailing dot is refused otherwise.
    struct Row {
        const char *name;
        bool dos, nt;
    } rows[] = {
        {"ABCDEFGHI.TX", false, true},
        {"ABCDEFGH.TXTX", false, true},
        {"A.TEXT", false, true},
        {"A B.TXT", false, true},
        {"NAME.", false, false},
        {"A.B", true, true},
        {"..", true, true},
        {".", true, true},
        {"NAME ", false, false},
        {"A*B", false, false},
        {"A+B", false, true},
        {"A..B", false, true},
        {".AB", false, true},
        {"", false, false},
        {"ABCDEFGH.TXT", true, true},
    };
    for (const Row &r : rows) {
        // A nonzero start shows that the call stores 0 itself, for refused names too.
        BOOLEAN blanks = 7;
        EXPECT_EQ(RtlIsNameLegalDOS8Dot3(r.name, &blanks), r.dos) << r.name;
        EXPECT_EQ(blanks, 0) << r.name;
        EXPECT_EQ(RtlIsNameLegalNtName(r.name), r.nt) << r.name;
    }
    EXPECT_FALSE(RtlIsNameLegalNtName(std::string(256, 'a').c_str()));
    EXPECT_TRUE(RtlIsNameLegalNtName(std::string(255, 'a').c_str()));
    // The second argument may be null, and the very long name must be turned down without
    // overrunning anything.
    EXPECT_FALSE(RtlIsNameLegalDOS8Dot3(std::string(5000, 'a').c_str(), nullptr));
    EXPECT_TRUE(RtlIsValidMappingSeparator("~"));
    EXPECT_TRUE(RtlIsValidMappingSeparator("-#-"));
    EXPECT_FALSE(RtlIsValidMappingSeparator("~."));
    EXPECT_FALSE(RtlIsValidMappingSeparator("a|"));
}

TEST(Name83, SuffixReading) {
    uint64_t n = 0;
    EXPECT_TRUE(RtlCanTranslateSuffixToNum("1Z", 2, &n));
    // 1 * 36 + 35 = 71, whichever case the letter has.
    EXPECT_EQ(n, 71u);
    EXPECT_TRUE(RtlCanTranslateSuffixToNum("1z", 2, &n));
    EXPECT_EQ(n, 71u);
    EXPECT_FALSE(RtlCanTranslateSuffixToNum("1-", 2, &n));
    // The length says 2 but the text ends after one character, and the terminator is not a digit.
    EXPECT_FALSE(RtlCanTranslateSuffixToNum("1", 2, &n));
    EXPECT_TRUE(RtlCanTranslateSuffixToNum("ZZZZZZZ", 7, &n));
    // 36 to the power of 7, minus 1. It needs more than 32 bits, so the sum has to be kept in 64.
    EXPECT_EQ(n, 78364164095u);
    // No digits is a valid suffix of value 0. n still holds the large number from before, so the 0
    // must have been stored.
    EXPECT_TRUE(RtlCanTranslateSuffixToNum("", 0, &n));
    EXPECT_EQ(n, 0u);
}
