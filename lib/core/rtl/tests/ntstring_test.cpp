// Counted strings, the NLS case and OEM layer, the path builders and descriptor import.
#include "core/ntstring.h"

#include <gtest/gtest.h>
#include <string.h>
#include <locale.h>
#include <vector>
#include <wctype.h>

#include "core/alloc.h"
#include "core/ntsd.h"

namespace {

std::vector<uint16_t> u16(const char *ascii) {
    std::vector<uint16_t> v;
    for (const char *p = ascii; *p; p++)
        v.push_back((uint8_t)*p);
    v.push_back(0);
    return v;
}

TEST(MbsCharString, Init) {
    MBSCHAR_STRING s;
    RtlInitMbsCharString(&s, "abc");
    EXPECT_EQ(s.Length, 3);
    EXPECT_EQ(s.MaximumLength, 4);
    // A null source gives a maximum of 0, not 1, as there is no terminator to count.
    RtlInitMbsCharString(&s, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.MaximumLength, 0);
    STRING t;
    // The variants differ in what they return: RtlInitString gives back its first argument,
    // RtlInitAnsiString the length.
    EXPECT_EQ(RtlInitString(&t, "xy"), &t);
    EXPECT_EQ(t.Length, 2);
    ANSI_STRING a;
    EXPECT_EQ(RtlInitAnsiString(&a, "hello"), 5);
    EXPECT_EQ(RtlInitAnsiString(&a, nullptr), 0);
}

TEST(MbsCharString, CopyCutsAndTerminatesOnlyWithRoom) {
    MBSCHAR_STRING src;
    RtlInitMbsCharString(&src, "0123456789");
    // Ten bytes are copied in each of the first two cases, but a maximum of 10 leaves no place for
    // a terminator and 11 does. A maximum of 4 cuts the text silently. The X behind the text shows
    // whether a terminator was written.
    struct {
        uint16_t maximum;
        uint16_t length;
        bool nul;
    } cases[] = {{10, 10, false}, {11, 10, true}, {4, 4, false}};
    for (const auto &c : cases) {
        char buf[16];
        memset(buf, 'X', sizeof buf);
        MBSCHAR_STRING dst = {0, c.maximum, buf};
        RtlCopyMbsCharString(&dst, &src);
        EXPECT_EQ(dst.Length, c.length);
        EXPECT_EQ(memcmp(buf, "0123456789", c.length), 0);
        EXPECT_EQ(buf[c.length], c.nul ? 0 : 'X') << c.maximum;
    }
    char buf[16];
    memset(buf, 'X', sizeof buf);
    STRING dst = {0, 11, buf};
    RtlCopyString(&dst, &src);
    EXPECT_EQ(dst.Length, 10);
    EXPECT_EQ(buf[10], 'X'); // never terminates
    // A null source empties the target instead of failing.
    RtlCopyMbsCharString(&dst, nullptr);
    EXPECT_EQ(dst.Length, 0);
}

TEST(MbsCharString, AppendToExactlyFullAndOneMore) {
    char buf[8];
    memset(buf, 'X', sizeof buf);
    // The maximum is 6 while the array has 8 bytes, so a write past the maximum lands in the array
    // and can be seen.
    MBSCHAR_STRING s = {0, 6, buf};
    EXPECT_EQ(RtlAppendMbsCharToString(&s, "abc"), 0u);
    EXPECT_EQ(buf[3], 0); // room remained
    EXPECT_EQ(RtlAppendMbsCharToString(&s, "def"), 0u);
    EXPECT_EQ(s.Length, 6);
    EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
    EXPECT_EQ(buf[6], 'X'); // full: no NUL

    // The same buffer is seen again as three characters used out of six. Four more would make 7,
    // so the append is refused whole and not cut to fit.
    MBSCHAR_STRING t = {3, 6, buf};
    EXPECT_EQ(RtlAppendMbsCharToString(&t, "wxyz"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(t.Length, 3);
    EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
    EXPECT_EQ(RtlAppendMbsCharToString(&t, nullptr), 0u);

    MBSCHAR_STRING more, empty = {0, 0, nullptr};
    RtlInitMbsCharString(&more, "wxyz");
    EXPECT_EQ(RtlAppendMbsCharStringToString(&t, &more), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlAppendMbsCharStringToString(&t, &empty), 0u);
    // Lowering Length alone shortens the source to "wxy". 3 + 3 = 6 fills the target exactly,
    // which is allowed.
    more.Length = 3;
    EXPECT_EQ(RtlAppendMbsCharStringToString(&t, &more), 0u);
    EXPECT_EQ(memcmp(buf, "abcwxy", 6), 0);
}

TEST(MbsCharString, CompareEqualPrefix) {
    MBSCHAR_STRING ab, abc, ABC, abd, hi;
    RtlInitMbsCharString(&ab, "ab");
    RtlInitMbsCharString(&abc, "abc");
    RtlInitMbsCharString(&ABC, "ABC");
    RtlInitMbsCharString(&abd, "abd");
    RtlInitMbsCharString(&hi, "ab\xE9");
    EXPECT_EQ(RtlCompareMbsCharString(&ab, &abc, 0), -1);
    EXPECT_EQ(RtlCompareMbsCharString(&abc, &ab, 0), 1);
    // The result is the difference of the first two bytes that differ. With the flag set both are
    // upper-cased first, so it is 'C' - 'D' and not 'C' - 'd'.
    EXPECT_EQ(RtlCompareMbsCharString(&ABC, &abd, 1), 'C' - 'D');
    EXPECT_EQ(RtlCompareMbsCharString(&ABC, &abc, 0), 'A' - 'a');
    EXPECT_EQ(RtlCompareMbsCharString(&abc, &abc, 0), 0);
    // Bytes count as signed char: 0xE9 sorts below 'c'.
    EXPECT_LT(RtlCompareMbsCharString(&hi, &abc, 0), 0);

    EXPECT_EQ(RtlEqualMbsCharString(&abc, &ABC, 0), 0);
    EXPECT_EQ(RtlEqualMbsCharString(&abc, &ABC, 1), 1);
    EXPECT_EQ(RtlEqualMbsCharString(&ab, &abc, 1), 0);

    // The first argument is the prefix and the second the text searched, so a longer first
    // argument can't match.
    EXPECT_EQ(RtlPrefixMbsCharString(&ab, &abc, 0), 1);
    EXPECT_EQ(RtlPrefixMbsCharString(&abc, &ab, 0), 0);
    MBSCHAR_STRING AB;
    RtlInitMbsCharString(&AB, "AB");
    EXPECT_EQ(RtlPrefixMbsCharString(&AB, &abc, 0), 0);
    EXPECT_EQ(RtlPrefixMbsCharString(&AB, &abc, 1), 1);
}

TEST(MbsCharString, UpcaseAndAnsi) {
    MBSCHAR_STRING src, dst;
    RtlInitMbsCharString(&src, "mixed Case1");
    // The last argument of 1 makes the call allocate dst.Buffer, which RtlFreeMbsCharString
    // releases. With 0 the caller's buffer and MaximumLength are used, and a short one gives an
    // overflow status.
    ASSERT_EQ(RtlUpcaseMbsCharString(&dst, &src, 1), 0u);
    EXPECT_STREQ(dst.Buffer, "MIXED CASE1");
    EXPECT_EQ(dst.Length, 11);
    EXPECT_EQ(dst.MaximumLength, 12);
    RtlFreeMbsCharString(&dst);

    char small[4];
    MBSCHAR_STRING tiny = {0, 4, small};
    EXPECT_EQ(RtlUpcaseMbsCharString(&tiny, &src, 0), STATUS_BUFFER_OVERFLOW);

    EXPECT_EQ(RtlMbsCharStringToAnsiSize(&src), 12u);
    ANSI_STRING a;
    ASSERT_EQ(RtlMbsCharStringToAnsiString(&a, &src, 1), 0u);
    EXPECT_STREQ(a.Buffer, "mixed Case1");
    EXPECT_EQ(a.Length, 11);
    EXPECT_EQ(a.MaximumLength, 12);
    RtlFreeMbsCharString(&a);
    // Eleven bytes would hold the characters but not the terminator, and this conversion insists
    // on both. Twelve is the size that RtlMbsCharStringToAnsiSize reports.
    char eleven[11];
    ANSI_STRING b = {0, 11, eleven};
    EXPECT_EQ(RtlMbsCharStringToAnsiString(&b, &src, 0), STATUS_BUFFER_OVERFLOW);
    char twelve[12];
    ANSI_STRING c = {0, 12, twelve};
    EXPECT_EQ(RtlMbsCharStringToAnsiString(&c, &src, 0), 0u);
    EXPECT_STREQ(twelve, "mixed Case1");
}

TEST(UnicodeString, InitCopyAppend) {
    auto abc = u16("abc");
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, abc.data());
    // Lengths count bytes, not units: three units make 6, and 8 with the terminator.
    EXPECT_EQ(s.Length, 6);
    EXPECT_EQ(s.MaximumLength, 8);
    RtlInitUnicodeString(&s, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.MaximumLength, 0);

    RtlInitUnicodeString(&s, abc.data());
    uint16_t buf[6];
    // The filler shows which units the copies below leave untouched.
    for (auto &u : buf)
        u = 0xAAAA;
    UNICODE_STRING d = {0, 6, buf};
    RtlCopyUnicodeString(&d, &s);
    EXPECT_EQ(d.Length, 6);
    EXPECT_EQ(buf[3], 0xAAAA); // exactly full: no terminator
    d.MaximumLength = 7;       // an odd maximum has no room for a whole terminator unit
    RtlCopyUnicodeString(&d, &s);
    EXPECT_EQ(buf[3], 0xAAAA);
    // 12 bytes are all six units of buf, so three characters and a terminator now fit.
    d.MaximumLength = 12;
    RtlCopyUnicodeString(&d, &s);
    EXPECT_EQ(buf[3], 0);

    auto de = u16("de"), f = u16("fg");
    EXPECT_EQ(RtlAppendUnicodeToString(&d, de.data()), 0u);
    EXPECT_EQ(d.Length, 10);
    // 10 bytes are used and "fg" needs 4 more, which passes the limit of 12. Its first unit alone
    // would fit but is not taken.
    EXPECT_EQ(RtlAppendUnicodeToString(&d, f.data()), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(d.Length, 10);
    UNICODE_STRING one;
    RtlInitUnicodeString(&one, f.data());
    // Cut to one unit, "f" brings the length to exactly 12. Another unit is then refused.
    one.Length = 2;
    EXPECT_EQ(RtlAppendUnicodeStringToString(&d, &one), 0u);
    EXPECT_EQ(d.Length, 12);
    EXPECT_EQ(buf[5], 'f');
    EXPECT_EQ(RtlAppendUnicodeStringToString(&d, &one), STATUS_BUFFER_TOO_SMALL);
}

TEST(UnicodeString, UpcaseAndPrefix) {
    // Besides ASCII the text has a Latin-1, a Greek and a Cyrillic letter, so mapping just a to z
    // would not pass.
    std::vector<uint16_t> text = {'a', 'z', 0xE9, 0x3B1, 0x439, '1', 0};
    UNICODE_STRING s, up;
    RtlInitUnicodeString(&s, text.data());
    ASSERT_EQ(RtlUpcaseUnicodeString(&up, &s, 1), 0u);
    const uint16_t want[] = {'A', 'Z', 0xC9, 0x391, 0x419, '1'};
    EXPECT_EQ(up.Length, s.Length);
    EXPECT_EQ(memcmp(up.Buffer, want, sizeof want), 0);
    lmfree(up.Buffer);
    uint16_t small[2];
    UNICODE_STRING tiny = {0, 4, small};
    EXPECT_EQ(RtlUpcaseUnicodeString(&tiny, &s, 0), STATUS_BUFFER_OVERFLOW);

    auto pre = u16("AZ\xC9");
    UNICODE_STRING p;
    RtlInitUnicodeString(&p, pre.data());
    pre[2] = 0xC9;
    // The prefix is in upper case and the text in lower case, so it matches only when case is
    // ignored.
    EXPECT_EQ(RtlPrefixUnicodeString(&p, &s, 0), 0);
    EXPECT_EQ(RtlPrefixUnicodeString(&p, &s, 1), 1);
    EXPECT_EQ(RtlPrefixUnicodeString(&s, &p, 1), 0);
}

TEST(Nls, CaseMapping) {
    EXPECT_EQ(NLS_UPCASE('a'), 'A');
    EXPECT_EQ(NLS_UPCASE('z'), 'Z');
    // These characters lie right next to the letter ranges in ASCII: '`' before 'a', '{' after
    // 'z', '@' before 'A' and '[' after 'Z'. They catch a range check that is off by one.
    EXPECT_EQ(NLS_UPCASE('`'), '`');
    EXPECT_EQ(NLS_UPCASE('@'), '@');
    EXPECT_EQ(NLS_UPCASE('{'), '{');
    // The capital of 0xFF lies outside the first 256 units, so the result can't be squeezed into a
    // byte.
    EXPECT_EQ(NLS_UPCASE(0xFF), 0x178);
    EXPECT_EQ(NLS_UPCASE(0xC9), 0xC9);
    EXPECT_EQ(NLS_DOWNCASE('A'), 'a');
    EXPECT_EQ(NLS_DOWNCASE('['), '[');
    EXPECT_EQ(NLS_DOWNCASE('@'), '@');
    EXPECT_EQ(NLS_DOWNCASE(0x391), 0x3B1);
    EXPECT_EQ(NLS_DOWNCASE(0xFF21), 0xFF41); // full-width A
    EXPECT_EQ(UshortFromUnicode(0x1234), 0x1234);
    EXPECT_EQ(UnicodeFromUshort(0xFEDC), 0xFEDC);
}

// The shipped tables agree with the C library they were generated from, over every unit.
TEST(Nls, TablesMatchCLibraryUnderCUtf8) {
    if (!setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    // Starts right behind 'z'; the test above covers the ASCII letters and their neighbours.
    for (unsigned c = 0x7B; c < 0x10000; c++) {
        // Surrogates are halves of a pair and no characters of their own, so they have no case to
        // compare.
        if (c >= 0xD800 && c < 0xE000)
            continue;
        wint_t up = towupper(c), down = towlower(c);
        // A mapping above 0xFFFF does not fit in a 16-bit unit, and the table is then expected to
        // return the character unchanged.
        ASSERT_EQ(NLS_UPCASE((uint16_t)c), up > 0xFFFF ? c : up) << std::hex << c;
        if (c > 0x5A) {
            ASSERT_EQ(NLS_DOWNCASE((uint16_t)c), down > 0xFFFF ? c : down) << std::hex << c;
        }
    }
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    setlocale(LC_CTYPE, "C");
}

TEST(Nls, SingleBytePagesAndOem) {
    EXPECT_EQ(NlsMbCodePageTag, 0);
    EXPECT_EQ(NlsMbOemCodePageTag, 0);
    uint16_t out[8];
    uint32_t written = 99;
    // The output size is in bytes: 6 hold three units, so the 'z' is left out and the call still
    // reports success.
    EXPECT_EQ(RtlMultiByteToUnicodeN(out, 6, &written, "ab\xE9z", 4), 0u);
    EXPECT_EQ(written, 6u); // three units fit
    EXPECT_EQ(out[2], 0xE9);
    uint32_t size;
    RtlMultiByteToUnicodeSize(&size, "abcd", 4);
    // Four units without a terminator. The size functions that take a counted string, further
    // down, add one.
    EXPECT_EQ(size, 8u);
    std::vector<uint16_t> w = {'a', 0xE9, 0x3B1, 0};
    RtlUnicodeToMultiByteSize(&size, w.data(), 6);
    EXPECT_EQ(size, 3u);

    char oem[8];
    EXPECT_EQ(RtlUpcaseUnicodeToOemN(oem, sizeof oem, &written, w.data(), 6), 0u);
    EXPECT_EQ(written, 3u);
    // The Greek letter has no byte in this page and becomes '?', while 0xE9 is upper-cased to
    // 0xC9.
    EXPECT_EQ(memcmp(oem, "A\xC9?", 3), 0);
    EXPECT_EQ(RtlUpcaseUnicodeToOemN(oem, 2, &written, w.data(), 6), STATUS_BUFFER_OVERFLOW);
    // Unlike the conversion to Unicode above, this one reports an overflow when it cuts, yet still
    // says how much it wrote.
    EXPECT_EQ(written, 2u);

    UNICODE_STRING us;
    RtlInitUnicodeString(&us, w.data());
    // Three bytes and the terminator. That is why the buffer of three below is refused.
    EXPECT_EQ(RtlxUnicodeStringToOemSize(&us), 4u);
    OEM_STRING o;
    ASSERT_EQ(RtlUpcaseUnicodeStringToOemString(&o, &us, 1), 0u);
    EXPECT_EQ(o.Length, 3);
    EXPECT_EQ(o.MaximumLength, 4);
    EXPECT_STREQ(o.Buffer, "A\xC9?");
    RtlFreeMbsCharString(&o);
    char three[3];
    OEM_STRING o3 = {0, 3, three};
    EXPECT_EQ(RtlUpcaseUnicodeStringToOemString(&o3, &us, 0), STATUS_BUFFER_OVERFLOW);

    ANSI_STRING as;
    RtlInitAnsiString(&as, "abc");
    EXPECT_EQ(RtlxAnsiStringToUnicodeSize(&as), 8u);
}

// A made-up double-byte page: lead byte 0x81 with trail table at 256, code 0x8141 <-> U+3042.
TEST(Nls, DoubleBytePaths) {
    static uint16_t lead[256], trail[512], to_mb[65536];
    // The lead table gives the index in trail where that byte's own table begins, so 0x81 followed
    // by 0x41 is looked up at 256 + 0x41. An entry of 0 marks an ordinary single byte.
    lead[0x81] = 256;
    trail[256 + 0x41] = 0x3042;
    for (unsigned i = 0; i < 128; i++)
        to_mb[i] = (uint16_t)i;
    to_mb[0x3042] = 0x8141;
    // The tables are globals shared by the whole library. The checks below are all EXPECT, which
    // don't leave the function, so the lines that restore them are reached even after a failure.
    uint16_t *saved_lead = NlsLeadByteInfo, *saved_tables = NlsMbAnsiCodePageTables;
    uint16_t *saved_to_mb = NlsUnicodeToMbAnsiData;
    NlsLeadByteInfo = lead;
    NlsMbAnsiCodePageTables = trail;
    NlsUnicodeToMbAnsiData = to_mb;
    NlsMbCodePageTag = 1;

    uint16_t out[8];
    uint32_t written;
    // The literal is split because a hex escape takes in every hex digit that follows, and the 'b'
    // would otherwise become part of \x41.
    RtlMultiByteToUnicodeN(out, sizeof out, &written,
                           "a\x81\x41"
                           "b\x81",
                           5);
    // Four units: 'a', the pair, 'b' and the lone lead byte at the end.
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0x3042);
    EXPECT_EQ(out[2], 'b');
    EXPECT_EQ(out[3], 0); // a lead byte at the end
    uint32_t size;
    RtlMultiByteToUnicodeSize(&size,
                              "a\x81\x41"
                              "b\x81",
                              5);
    EXPECT_EQ(size, 8u);
    const uint16_t w[] = {'a', 0x3042};
    RtlUnicodeToMultiByteSize(&size, w, 4);
    // One byte for 'a' and two for U+3042.
    EXPECT_EQ(size, 3u);

    // The tag goes back to 0 before the tables do, so double-byte handling is off by the time they
    // are swapped.
    NlsMbCodePageTag = 0;
    NlsLeadByteInfo = saved_lead;
    NlsMbAnsiCodePageTables = saved_tables;
    NlsUnicodeToMbAnsiData = saved_to_mb;
}

TEST(RtlMisc, CompareMemoryAndPaths) {
    const char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char b[8];
    memcpy(b, a, 8);
    EXPECT_EQ(RtlCompareMemory(a, b, 8), 8u);
    b[2] = 9;
    // The result is the number of equal bytes at the start, not an ordering: bytes 0 and 1 match
    // and byte 2 differs.
    EXPECT_EQ(RtlCompareMemory(a, b, 8), 2u);
    EXPECT_EQ(RtlCompareMemory(a, b, 0), 0u);

    char path[64];
    // The path is built in the caller's buffer, and that same pointer is returned.
    EXPECT_EQ(RtlCreateShareAclPath(path, "public"), path);
    EXPECT_STREQ(path, "/$SHARE/file/public");
    EXPECT_EQ(strlen(path), 19u);
    EXPECT_STREQ(RtlCreateApiPathBuffer(path, "lsa", "policy"), "/$Vorlith-API/lsa/policy");
    EXPECT_EQ(NtImpExpPrivateDataInPlace(path), 0u);
}

TEST(ImportExport, SecurityDescriptorInPlace) {
    uint8_t sd[64] = {};
    ASSERT_EQ(RtlCreateSelfRelativeSecurityDescriptor(sd, 1), 0u);
    EXPECT_EQ(NtImportSecurityDescriptorInPlace(sd), 0u);
    EXPECT_EQ(NtExportSecurityDescriptorInPlace(sd), 0u);
    // The header of a self-relative descriptor is 20 bytes long, so an owner at 16 would overlap
    // it.
    sd[4] = 16; // owner offset inside the header
    EXPECT_EQ(NtImportSecurityDescriptorInPlace(sd), STATUS_INVALID_SECURITY_DESCR);
    EXPECT_EQ(NtExportSecurityDescriptorInPlace(sd), 0u); // verdict ignored

    SECURITY_DESCRIPTOR abs;
    // An absolute descriptor holds pointers where a self-relative one holds offsets. Import takes
    // the self-relative form only.
    ASSERT_EQ(RtlCreateSecurityDescriptor(&abs, 1), 0u);
    EXPECT_EQ(NtImportSecurityDescriptorInPlace(&abs), STATUS_INVALID_SECURITY_DESCR);
}

// A descriptor whose ACLs say revision 3 with only revision 2's ACE types is taken and kept as
// revision 2; an ACE type of revision 3's own (an object ACE) is refused and nothing changes.
TEST(ImportExport, RevisionThreeAclsBecomeRevisionTwo) {
    // Revisions given for the SACL and the DACL, the DACL's ACE type, then the expected status and
    // revisions. In the last two rows one ACL could be converted and the other is refused. Both
    // keep their bytes, so everything has to be checked before the first write.
    struct {
        uint8_t sacl_rev, dacl_rev, dacl_type;
        NTSTATUS want;
        uint8_t sacl_after, dacl_after;
    } cases[] = {
        {3, 3, 0, 0, 2, 2},
        {2, 3, 1, 0, 2, 2},
        {3, 2, 0, 0, 2, 2},
        {2, 2, 0, 0, 2, 2},
        {3, 3, 5, STATUS_INVALID_SECURITY_DESCR, 3, 3},
        {4, 3, 0, STATUS_INVALID_SECURITY_DESCR, 4, 3},
    };
    for (auto &c : cases) {
        // Header, then a SACL with one audit ACE and a DACL with one ACE, each for S-1-1-0; the
        // ACLs start at odd offsets as received data may.
        std::vector<uint8_t> sd(1 + 20 + 28 + 28, 0);
        // Starting one byte in makes the descriptor's offsets odd addresses relative to the
        // vector, so its fields have to be read without assuming alignment.
        uint8_t *d = sd.data() + 1;
        d[0] = 1;
        // Self-relative, DACL present and SACL present. The offsets written below count only with
        // these bits set.
        uint16_t control = 0x8000 | 0x0004 | 0x0010;
        memcpy(d + 2, &control, 2);
        // The SACL follows the 20-byte header, and the DACL comes 28 bytes later at 48.
        uint32_t sacl = 20, dacl = 48;
        memcpy(d + 12, &sacl, 4);
        memcpy(d + 16, &dacl, 4);
        for (uint32_t at : {sacl, dacl}) {
            const uint8_t acl[28] = {2,    0, 28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0xFF, 0x01,
                                     0x1F, 0, 1,  1, 0, 0, 0, 0, 0, 1, 0,  0, 0,    0};
            memcpy(d + at, acl, sizeof acl);
        }
        // Both ACLs start as the same bytes, and here each gets its revision and ACE type. Offset
        // 8 within an ACL is the type byte of its first ACE.
        d[sacl] = c.sacl_rev;
        d[sacl + 8] = 2; // audit
        d[dacl] = c.dacl_rev;
        d[dacl + 8] = c.dacl_type;
        EXPECT_EQ(NtImportSecurityDescriptorInPlace(d), c.want)
            << int(c.sacl_rev) << "/" << int(c.dacl_rev) << " type " << int(c.dacl_type);
        EXPECT_EQ(d[sacl], c.sacl_after);
        EXPECT_EQ(d[dacl], c.dacl_after);
    }
}

} // namespace
