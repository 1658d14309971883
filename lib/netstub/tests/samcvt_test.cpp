#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "netstub/samcvt.h"
#include "sectest.h"

// A counting allocator over libozk's: the blocks lmcalloc handed out and lmfree has not taken
// back, and a fault on the n-th allocation from now (these definitions come before libozk's).
static std::set<void *> *live_blocks;
static int fail_calloc;
extern "C" void *lmcalloc(size_t n, size_t size) {
    using Fn = void *(*)(size_t, size_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmcalloc"));
    if (fail_calloc > 0 && --fail_calloc == 0)
        return nullptr;
    void *p = real(n, size);
    if (p && live_blocks)
        live_blocks->insert(p);
    return p;
}
extern "C" void lmfree(void *p) {
    using Fn = void (*)(void *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lmfree"));
    if (p && live_blocks)
        live_blocks->erase(p);
    real(p);
}

namespace {

class SamCvt : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sectest::init_security(); }
    void SetUp() override {
        live_blocks = &live_;
        fail_calloc = 0;
    }
    void TearDown() override {
        fail_calloc = 0;
        for (void *p : std::set<void *>(live_))
            lmfree(p);
        live_blocks = nullptr;
    }
    // A local string in a block of its own.
    MBSCHAR_STRING local(const char *text, uint16_t length, uint16_t max) {
        size_t n = strlen(text) + 1;
        char *b = static_cast<char *>(lmcalloc(1, n > max ? n : max));
        memcpy(b, text, n);
        return MBSCHAR_STRING{length, max, b};
    }
    // A wire string of the ASCII text, Length 2 x its length.
    MBSCHAR_STRING wire(const char *text, uint16_t max = 0) {
        size_t n = strlen(text);
        uint16_t m = max ? max : (uint16_t)(2 * n + 2);
        auto *b = static_cast<uint16_t *>(lmcalloc(1, m));
        for (size_t i = 0; i < n; i++)
            b[i] = (uint8_t)text[i];
        return MBSCHAR_STRING{(uint16_t)(2 * n), m, reinterpret_cast<char *>(b)};
    }
    std::set<void *> live_;
};

std::u16string utf16(const MBSCHAR_STRING &s) {
    return std::u16string(reinterpret_cast<const char16_t *>(s.Buffer), s.Length / 2);
}

TEST_F(SamCvt, StringExportAndImport) {
    struct Case {
        const char *text;
        uint16_t length, max;
        NTSTATUS status;
        uint16_t wire_length, wire_max;
        std::u16string wire_text; // with the NUL when room remains
    } cases[] = {
        {"abc", 3, 4, 0, 6, 8, std::u16string(u"abc\0", 4)},
        // A counted string inside a larger text: exactly its Length travels.
        {"abcdef", 3, 6, 0, 6, 12, std::u16string(u"abc\0", 4)},
        {"abc", 3, 3, 0, 6, 6, u"abc"},
        {"\xe9t\xe9", 3, 4, 0, 6, 8, std::u16string(u"\u00e9t\u00e9\0", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MBSCHAR_STRING s = local(c.text, c.length, c.max);
        char *old = s.Buffer;
        NTSTATUS st = 0;
        Export_MBSCHAR_STRING(&s, &st, 1);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(s.Length, c.wire_length);
        EXPECT_EQ(s.MaximumLength, c.wire_max);
        EXPECT_EQ(live_.count(old), 0u); // the local buffer was freed
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(s.Buffer), c.wire_text.size()),
                  c.wire_text);
        // Import converts back in the same buffer; MaximumLength stays.
        char *wire_buffer = s.Buffer;
        Import_MBSCHAR_STRING(&s, &st);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(s.Buffer, wire_buffer);
        EXPECT_EQ(s.Length, c.length);
        EXPECT_EQ(s.MaximumLength, c.wire_max);
        EXPECT_EQ(std::string(s.Buffer, s.Length + 1),
                  std::string(c.text, c.length) + std::string(1, '\0'));
    }
}

TEST_F(SamCvt, StringEdgeCases) {
    // Length 0 with a buffer: lengths 0, null buffer; the buffer freed under the free flag only.
    for (uint8_t flag : {1, 0}) {
        MBSCHAR_STRING s = local("xyz", 0, 4);
        char *old = s.Buffer;
        NTSTATUS st = 0;
        Export_MBSCHAR_STRING(&s, &st, flag);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(s.Length, 0);
        EXPECT_EQ(s.MaximumLength, 0);
        EXPECT_EQ(s.Buffer, nullptr);
        EXPECT_EQ(live_.count(old), flag ? 0u : 1u);
    }
    // Maximum below length: refused, the field unchanged, nothing allocated.
    MBSCHAR_STRING bad = local("abc", 3, 2);
    MBSCHAR_STRING before = bad;
    size_t blocks = live_.size();
    NTSTATUS st = 0;
    Export_MBSCHAR_STRING(&bad, &st, 1);
    EXPECT_EQ(st, 0xC000000Du);
    EXPECT_EQ(memcmp(&bad, &before, sizeof bad), 0);
    EXPECT_EQ(live_.size(), blocks);
    // No memory: 0xC000009A, the field unchanged.
    MBSCHAR_STRING s = local("abc", 3, 4);
    before = s;
    fail_calloc = 1;
    st = 0;
    Export_MBSCHAR_STRING(&s, &st, 1);
    EXPECT_EQ(st, 0xC000009Au);
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    // A wire string of Length 1 imports unchanged.
    MBSCHAR_STRING w = wire("a");
    w.Length = 1;
    before = w;
    st = 0;
    Import_MBSCHAR_STRING(&w, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(memcmp(&w, &before, sizeof w), 0);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(w.Buffer)[0], 'a');
    // A wire string with a length and no buffer: refused, the field unchanged; without a length
    // it imports as the empty string.
    for (uint16_t length : {2, 0}) {
        MBSCHAR_STRING n{length, 8, nullptr};
        before = n;
        st = 0;
        Import_MBSCHAR_STRING(&n, &st);
        EXPECT_EQ(st, length ? 0xC000000Du : 0u);
        EXPECT_EQ(memcmp(&n, &before, sizeof n), 0);
    }
}

TEST_F(SamCvt, TimesBothWays) {
    struct Case {
        uint32_t unix_time, low;
        int32_t high;
    } cases[] = {
        {0, 0, 0},
        {0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF},
        {0x80000000, 0, (int32_t)0x80000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unix_time);
        // Domain class 3 goes through the first pair, user class 19 through the second.
        VOR_SAMPR_DOMAIN_INFO_BUFFER d{};
        d.Logoff.LowPart = c.unix_time;
        EXPECT_EQ(Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(3, &d, 1), 0u);
        EXPECT_EQ(d.Logoff.LowPart, c.low);
        EXPECT_EQ(d.Logoff.HighPart, c.high);
        EXPECT_EQ(Import_VOR_SAMPR_DOMAIN_INFO_BUFFER(3, &d), 0u);
        EXPECT_EQ(d.Logoff.LowPart, c.unix_time);
        VOR_SAMPR_USER_INFO_BUFFER u{};
        u.Internal2.LastLogoff.LowPart = c.unix_time;
        EXPECT_EQ(Export_VOR_SAMPR_USER_INFO_BUFFER(19, &u, 1), 0u);
        EXPECT_EQ(u.Internal2.LastLogoff.LowPart, c.low);
        EXPECT_EQ(u.Internal2.LastLogoff.HighPart, c.high);
        EXPECT_EQ(Import_VOR_SAMPR_USER_INFO_BUFFER(19, &u), 0u);
        EXPECT_EQ(u.Internal2.LastLogoff.LowPart, c.unix_time);
    }
}

TEST_F(SamCvt, FailedFieldLeavesTheRestConverted) {
    VOR_SAMPR_USER_INFO_BUFFER u{};
    u.Name.UserName = local("abc", 3, 2);
    u.Name.FullName = local("Full", 4, 5);
    EXPECT_EQ(Export_VOR_SAMPR_USER_INFO_BUFFER(6, &u, 1), 0xC000000Du);
    EXPECT_EQ(u.Name.UserName.Length, 3);
    EXPECT_EQ(utf16(u.Name.FullName), u"Full");
}

TEST_F(SamCvt, Parameters) {
    VOR_SAMPR_USER_INFO_BUFFER u{};
    u.Parameters = local("\x01\x02\x03\x04\x05", 5, 9);
    char *old = u.Parameters.Buffer;
    EXPECT_EQ(Export_VOR_SAMPR_USER_INFO_BUFFER(20, &u, 1), 0u);
    EXPECT_EQ(u.Parameters.Length, 6);
    EXPECT_EQ(u.Parameters.MaximumLength, 9);
    EXPECT_EQ(memcmp(u.Parameters.Buffer, "\x01\x02\x03\x04\x05\x00", 6), 0);
    EXPECT_EQ(live_.count(old), 0u);
    MBSCHAR_STRING before = u.Parameters;
    EXPECT_EQ(Import_VOR_SAMPR_USER_INFO_BUFFER(20, &u), 0u);
    EXPECT_EQ(memcmp(&u.Parameters, &before, sizeof before), 0);
    // Without memory the field stays as it was and the status says so.
    MBSCHAR_STRING p = local("abc", 3, 3);
    before = p;
    fail_calloc = 1;
    EXPECT_EQ(AdjustExportImportParameters(&p, 1), 0xC000009Au);
    EXPECT_EQ(memcmp(&p, &before, sizeof p), 0);
}

TEST_F(SamCvt, PasswordClasses) {
    // Class 15 exports its clear text; importing it changes nothing.
    VOR_SAMPR_USER_INFO_BUFFER u{};
    u.SetPassword.Password = local("pw", 2, 3);
    EXPECT_EQ(Export_VOR_SAMPR_USER_INFO_BUFFER(15, &u, 1), 0u);
    EXPECT_EQ(utf16(u.SetPassword.Password), u"pw");
    VOR_SAMPR_USER_INFO_BUFFER copy = u;
    EXPECT_EQ(Import_VOR_SAMPR_USER_INFO_BUFFER(15, &u), 0u);
    EXPECT_EQ(memcmp(&u, &copy, sizeof u), 0);

    // Class 21: one-way forms stay as bytes, a clear password travels as text.
    for (bool owf : {true, false}) {
        VOR_SAMPR_USER_INFO_BUFFER a{};
        a.All.WhichFields =
            owf ? USER_ALL_OWFPASSWORD | USER_ALL_NTPASSWORDPRESENT : USER_ALL_NTPASSWORDPRESENT;
        const char owf16[] = "0123456789ABCDEF";
        a.All.NtOwfPassword = local(owf16, 16, 16);
        char *old = a.All.NtOwfPassword.Buffer;
        EXPECT_EQ(Export_VOR_SAMPR_USER_INFO_BUFFER(21, &a, 1), 0u);
        if (owf) {
            EXPECT_EQ(a.All.NtOwfPassword.Buffer, old);
            EXPECT_EQ(a.All.NtOwfPassword.Length, 16);
            EXPECT_EQ(memcmp(old, owf16, 16), 0);
        } else {
            EXPECT_EQ(a.All.NtOwfPassword.Length, 32);
            EXPECT_EQ(utf16(a.All.NtOwfPassword), u"0123456789ABCDEF");
        }
    }
}

TEST_F(SamCvt, AllInformationImportChecksTheDescriptor) {
    std::vector<uint8_t> owner = ozktest::sid(5, {32, 544});
    sectest::AbsSD abs(owner.data(), owner.data(), nullptr);
    std::vector<uint8_t> good = sectest::self_relative(abs.get());
    std::vector<uint8_t> absolute = good;
    absolute[3] &= 0x7F; // the self-relative bit 0x8000 cleared
    struct Case {
        std::vector<uint8_t> *sd;
        uint32_t length_cut;
        NTSTATUS status;
    } cases[] = {
        {&good, 0, 0},
        {&absolute, 0, 0xC0000079},
        {&good, 4, 0xC0000079}, // a length shorter than the descriptor
    };
    for (const Case &c : cases) {
        VOR_SAMPR_USER_INFO_BUFFER a{};
        a.All.WhichFields = USER_ALL_SECURITYDESCRIPTOR | USER_ALL_FULLNAME;
        a.All.SecurityDescriptor = {(uint32_t)(c.sd->size() - c.length_cut), c.sd->data()};
        a.All.FullName = wire("Ann");
        a.All.LastLogon.LowPart = 0xFFFFFFFF;
        a.All.LastLogon.HighPart = 0x7FFFFFFF;
        EXPECT_EQ(Import_VOR_SAMPR_USER_INFO_BUFFER(21, &a), c.status);
        EXPECT_EQ(std::string(a.All.FullName.Buffer, a.All.FullName.Length), "Ann");
        EXPECT_EQ(a.All.LastLogon.LowPart, 0x7FFFFFFFu);
    }
    // Without the bit the descriptor is not looked at.
    VOR_SAMPR_USER_INFO_BUFFER a{};
    a.All.SecurityDescriptor = {(uint32_t)absolute.size(), absolute.data()};
    EXPECT_EQ(Import_VOR_SAMPR_USER_INFO_BUFFER(21, &a), 0u);
}

TEST_F(SamCvt, ClassesWithoutRecords) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER d;
    memset(&d, 0x5A, sizeof d);
    VOR_SAMPR_DOMAIN_INFO_BUFFER before = d;
    for (uint32_t c : {7u, 9u, 10u, 14u}) {
        EXPECT_EQ(Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(c, &d, 1), 0u) << c;
        EXPECT_EQ(Import_VOR_SAMPR_DOMAIN_INFO_BUFFER(c, &d), 0u) << c;
        EXPECT_EQ(memcmp(&d, &before, sizeof d), 0) << c;
    }
    VOR_SAMPR_USER_INFO_BUFFER u;
    memset(&u, 0x5A, sizeof u);
    VOR_SAMPR_USER_INFO_BUFFER ubefore = u;
    for (uint32_t c : {0u, 4u, 9u, 16u, 18u, 24u, 26u}) {
        EXPECT_EQ(Export_VOR_SAMPR_USER_INFO_BUFFER(c, &u, 1), 0u) << c;
        EXPECT_EQ(Import_VOR_SAMPR_USER_INFO_BUFFER(c, &u), 0u) << c;
        EXPECT_EQ(memcmp(&u, &ubefore, sizeof u), 0) << c;
    }
    SAMPR_DOMAIN_DISPLAY_OEM oem{7, {3, 4, const_cast<char *>("abc")}};
    VOR_SAMPR_DISPLAY_INFO_BUFFER disp{1, &oem};
    EXPECT_EQ(Export_VOR_SAMPR_DISPLAY_INFO_BUFFER(4, &disp), 0u);
    EXPECT_EQ(oem.OemName.Length, 3);
    EXPECT_STREQ(oem.OemName.Buffer, "abc");
}

TEST_F(SamCvt, DisplayAndDomainGeneral) {
    auto *users =
        static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(lmcalloc(2, sizeof(SAMPR_DOMAIN_DISPLAY_USER)));
    users[0] = {1, 500, 0x10, local("Administrator", 13, 14), local("", 0, 0), local("Adm", 3, 4)};
    users[1] = {2, 501, 0x10, local("Guest", 5, 6), local("c", 1, 2), local("", 0, 1)};
    VOR_SAMPR_DISPLAY_INFO_BUFFER d{2, users};
    EXPECT_EQ(Export_VOR_SAMPR_DISPLAY_INFO_BUFFER(1, &d), 0u);
    EXPECT_EQ(utf16(users[0].AccountName), u"Administrator");
    EXPECT_EQ(utf16(users[0].FullName), u"Adm");
    EXPECT_EQ(utf16(users[1].AdminComment), u"c");
    EXPECT_EQ(users[1].FullName.Buffer, nullptr);
    EXPECT_EQ(Import_VOR_SAMPR_DISPLAY_INFO_BUFFER(1, &d), 0u);
    EXPECT_EQ(std::string(users[1].AccountName.Buffer), "Guest");

    VOR_SAMPR_DOMAIN_INFO_BUFFER g{};
    g.General2.I1.DomainName = local("TESTDOM", 7, 8);
    g.General2.I1.ForceLogoff.LowPart = 0x80000000;
    g.General2.LockoutDuration.LowPart = 0;
    EXPECT_EQ(Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(11, &g, 1), 0u);
    EXPECT_EQ(utf16(g.General2.I1.DomainName), u"TESTDOM");
    EXPECT_EQ(g.General2.I1.ForceLogoff.HighPart, (int32_t)0x80000000);
    EXPECT_EQ(g.General2.I1.OemInformation.Buffer, nullptr);
}

// A duplicate and its export allocate; the free releases exactly that and nothing of the
// caller's, also when the export failed halfway.
TEST_F(SamCvt, DuplicateReleasesOnlyItsOwnBlocks) {
    for (int fault : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(fault);
        VOR_SAMPR_USER_INFO_BUFFER caller{};
        VOR_SAMPR_USER_ALL_INFORMATION &a = caller.All;
        a.UserName = local("joe", 3, 4);
        a.FullName = local("Joe Bloggs", 10, 11);
        a.Parameters = local("pp", 2, 3);
        a.NtOwfPassword = local("secret", 6, 7); // clear text
        a.LmOwfPassword = local("0123456789abcdef", 16, 16);
        uint8_t hours[21];
        memset(hours, 0xFF, sizeof hours);
        a.LogonHours = {168, hours};
        a.WhichFields = USER_ALL_NTPASSWORDPRESENT | USER_ALL_FULLNAME;
        std::set<void *> before = live_;
        VOR_SAMPR_USER_INFO_BUFFER *dup = &caller;
        // The duplicate is the first allocation; later faults hit the export.
        fail_calloc = fault;
        NTSTATUS st = Duplicate_VOR_SAMPR_USER_INFO_BUFFER(21, &dup);
        if (fault == 1) {
            EXPECT_EQ(st, 0xC000009Au);
            EXPECT_EQ(dup, &caller);
            EXPECT_EQ(live_, before);
            continue;
        }
        ASSERT_EQ(st, 0u);
        ASSERT_NE(dup, &caller);
        st = Export_VOR_SAMPR_USER_INFO_BUFFER(21, dup, 0);
        EXPECT_EQ(st, fault ? 0xC000009Au : 0u);
        if (!fault) {
            EXPECT_EQ(utf16(dup->All.NtOwfPassword), u"secret");
        }
        fail_calloc = 0;
        FreeDuplicate_VOR_SAMPR_USER_INFO_BUFFER(21, dup);
        EXPECT_EQ(live_, before);
        EXPECT_EQ(std::string(a.FullName.Buffer), "Joe Bloggs");
        EXPECT_EQ(std::string(a.NtOwfPassword.Buffer), "secret");
    }
    VOR_SAMPR_DOMAIN_INFO_BUFFER d{};
    d.Oem = local("oem", 3, 4);
    std::set<void *> before = live_;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *dd = &d;
    ASSERT_EQ(Duplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(4, &dd), 0u);
    EXPECT_EQ(Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(4, dd, 0), 0u);
    FreeDuplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(4, dd);
    EXPECT_EQ(live_, before);
    EXPECT_STREQ(d.Oem.Buffer, "oem");
}

} // namespace
