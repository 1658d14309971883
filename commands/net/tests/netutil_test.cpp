// The utility routines against the scripted Net API.
#include "netfake.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// Runs fn through net_status and returns the status: 2 in these tests when fn ends the command on
// an error, -1 when it runs to its end. The captured text is thrown away, since the checks read
// the recorded messages instead. Googletest allows one capture per stream at a time, so both must
// be collected here, and this helper must not be called inside another capture.
int quiet(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int s = net_status(fn);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return s;
}

TEST(NetUtil, Numbers) {
    struct {
        const char *text;
        unsigned err, value;
    } u[] = {{"65535", 0, 65535}, {"0", 0, 0}, {"65536", 1, 0},
             {"123456", 1, 0},    {"", 1, 0},  {"12a", 1, 0}};
    for (auto &c : u) {
        // 77 is in none of the rows, so a conversion that reports success without storing its
        // result fails the value check. After an error the value is left unchecked.
        unsigned v = 77;
        EXPECT_EQ(n_atou(c.text, &v), c.err) << c.text;
        if (!c.err) {
            EXPECT_EQ(v, c.value);
        }
    }
    unsigned long l = 0;
    EXPECT_EQ(n_atoul("4294967295", &l), 0u);
    EXPECT_EQ(l, 4294967295ul);
    // One above the 32-bit maximum of 4294967295. The next input has eleven digits, while the last
    // shows that ten digits with leading zeros are still accepted.
    EXPECT_EQ(n_atoul("4294967296", &l), 1u);
    EXPECT_EQ(n_atoul("12345678901", &l), 1u);
    EXPECT_EQ(n_atoul("0000000001", &l), 0u);
    net_test_setup();
    EXPECT_EQ(quiet([] { do_atou("x", 3871, "x"); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3871u);
    char t[] = "name:value";
    // The split happens in place: the colon becomes the terminator of the name and the result
    // points just behind it, so the argument must be writable.
    EXPECT_STREQ(FindColon(t), "value");
    EXPECT_STREQ(t, "name");
    char path[] = "\\\\srv\\share\\x";
    char server[32];
    // The server part is copied out and also cut from path, which afterwards starts at the share.
    ExtractServernamef(server, path);
    EXPECT_STREQ(server, "\\\\srv");
    EXPECT_STREQ(path, "\\share\\x");
}

TEST(NetUtil, Permissions) {
    net_test_setup();
    char rwx[] = "rwx";
    // R, W and X are bits 1, 2 and 8, which add up to 0x0B. The letters are also uppercased in the
    // caller's buffer, so a string literal can't be passed.
    EXPECT_EQ(GetPermBits(rwx), 0x0Bu);
    EXPECT_STREQ(rwx, "RWX");
    char bad[] = "RWZ";
    EXPECT_EQ(quiet([&] { GetPermBits(bad); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3737u);
    char out[16];
    PermMap(0x0B, out, sizeof out);
    EXPECT_STREQ(out, "RWX");
    // With all eight bits set, each gives one character in bit order; 0x80 gives the trailing
    // blank.
    PermMap(0x7F | 0x80, out, sizeof out);
    EXPECT_STREQ(out, "RWCXDAP ");
    PermMap(0, out, sizeof out);
    EXPECT_STREQ(out, "(none)");
    // The size counts the terminator, so 3 leaves room for two characters of "(none)".
    PermMap(0, out, 3);
    EXPECT_STREQ(out, "(n");
    fake.path_types = {{"c:\\x", 0x2006},     {"c:", 0x4000},         {"\\pipe\\p", 0x2B02},
                       {"\\comm\\c", 0x2C02}, {"\\print\\q", 0x2D02}, {"lpt1", 0x4010}};
    // The default depends on the scripted path type: 0x37 is 1+2+4+0x10+0x20, that is RWCDA, for a
    // file path and for a drive alone.
    EXPECT_EQ(DefaultPerms("c:\\x"), 0x37u);
    EXPECT_EQ(DefaultPerms("c:"), 0x37u);
    EXPECT_EQ(DefaultPerms("\\pipe\\p"), 0x03u);
    EXPECT_EQ(DefaultPerms("\\comm\\c"), 0x07u);
    EXPECT_EQ(DefaultPerms("\\print\\q"), 0x04u);
    EXPECT_EQ(quiet([] { DefaultPerms("lpt1"); }), 2);
    EXPECT_EQ(printed_numbers().back() == 3732u || printed_numbers().front() == 3732u, true);
}

TEST(NetUtil, ConvertResource) {
    net_test_setup();
    fake.shares = {"data"};
    struct {
        const char *in;
        const char *out;
    } cases[] = {{"c:/usr/x", "\\\\SRV\\c$\\usr\\x"},
                 {"\\data\\x", "\\\\SRV\\data\\x"},
                 {"\\other\\x", "\\\\SRV\\C$\\other\\x"},
                 {"usr", nullptr},
                 {"\\\\srv\\x", nullptr}};
    for (auto &c : cases) {
        // The function takes a writable char pointer, so each case works on its own copy.
        std::string in = c.in;
        char *r = convert_resource(in.data());
        if (c.out) {
            ASSERT_NE(r, nullptr) << c.in;
            EXPECT_STREQ(r, c.out);
        } else {
            EXPECT_EQ(r, nullptr) << c.in;
        }
        lmfree(r);
    }
    // Three characters plus 260 make a path of 263, which is refused with null rather than cut
    // short.
    std::string longpath = "\\x\\" + std::string(260, 'a');
    EXPECT_EQ(convert_resource(longpath.data()), nullptr);
    // Share lookups: other errors end the command.
    fake.share_err = 53;
    EXPECT_EQ(quiet([] { ShareNameFound("data"); }), 2);
}

TEST(NetUtil, ServerKindAndTarget) {
    net_test_setup();
    EXPECT_FALSE(IsRemoteServer());
    EXPECT_TRUE(IsServerNT());
    // For the local server the answer comes from this ini entry.
    Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
    EXPECT_FALSE(IsServerNT());
    strcpy(Curr_server, "\\\\other");
    EXPECT_TRUE(IsRemoteServer());
    fake.type = 0x08;
    EXPECT_FALSE(IsServerNT());
    // The ini entry still says LanmanNT here, so the true result shows that a remote target is
    // judged by the type it reports.
    fake.type = 0x1003;
    EXPECT_TRUE(IsServerNT());
    fake.srvinfo_err = 53;
    EXPECT_EQ(quiet([] { IsServerNT(); }), 2);
    struct {
        uint8_t major;
        unsigned err, want;
    } types[] = {{0x03, 0, 0},      {0x13, 0, 16},   {0x24, 0, 32},
                 {0x30, 0, 0xFFFE}, {0x13, 234, 16}, {0x13, 53, 0xFFFE}};
    for (auto &t : types) {
        fake.major = t.major;
        fake.srvinfo_err = t.err;
        // The upper half of the major byte is the result: 0x13 gives 0x10, which is 16. An upper
        // half of 3 gives 0xFFFE, as does error 53, but with error 234 the value is still used.
        EXPECT_EQ(QueryServerType(), t.want);
    }
    // The loop leaves error 53 scripted; a new fake clears it and starts the kill count afresh.
    fake = NetFake();
    KillConnections();
    EXPECT_EQ(fake.killed, 3);
}

TEST(NetUtil, PrimaryDomainController) {
    net_test_setup();
    char out[32];
    fake.modals_err = 2219;
    // The failed query ends the command, and its error 2219 is reported as message 2227.
    EXPECT_EQ(quiet([&] { GetPrimaryDCName(out, sizeof out); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2227u);
    // Standalone and primary: the target itself.
    for (uint16_t role : {0, 3}) {
        net_test_setup();
        fake.role = role;
        EXPECT_EQ(GetPrimaryDCName(out, sizeof out), 0u);
        EXPECT_STREQ(out, "\\\\SRV");
        EXPECT_TRUE(printed.empty());
    }
    // Member or backup: 3693 with the workstation's domain, then NetGetDCName.
    net_test_setup();
    fake.role = 2;
    // The status is -1 because message 3693 only informs and the lookup carries on.
    EXPECT_EQ(quiet([&] { GetPrimaryDCName(out, sizeof out); }), -1);
    EXPECT_STREQ(out, "\\\\PDC");
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0].msg, 3693u);
    EXPECT_EQ(printed[0].ins, std::vector<std::string>{"DOM"});
    EXPECT_EQ(fake.calls.back(), "NetGetDCName \\\\SRV DOM");
    net_test_setup();
    fake.role = 1;
    fake.dc_err = 2;
    EXPECT_EQ(quiet([&] { GetPrimaryDCName(out, sizeof out); }), 2);
    EXPECT_EQ(printed.back().msg == 3713u || printed[1].msg == 3713u, true);
    EXPECT_EQ(printed[1].ins, std::vector<std::string>{"DOM"});
}

TEST(NetUtil, DomainControllerForQueryAndWrite) {
    net_test_setup();
    char out[64];
    // The buffer size is checked before the name is known: 17 is refused although "\\SRV" would
    // fit, and 18 is the smallest size accepted.
    EXPECT_EQ(GetDCNameForQuery(out, 17, nullptr), 2123u);
    EXPECT_EQ(GetDCNameForQuery(out, 18, nullptr), 0u);
    EXPECT_STREQ(out, "\\\\SRV");
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "OTHER"), 0u);
    EXPECT_STREQ(out, "\\\\PDC");
    // NetGetDCName fails: the workstation domain is this server; another is looked up in the
    // list of domains.
    fake.dc_err = 2453;
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "dom"), 0u);
    EXPECT_STREQ(out, "\\\\SRV");
    // The second string of an entry serves as the server name once it has been given its
    // backslashes. The 28 characters for LONG are too many for one, so that lookup ends in 1908.
    fake.domains = {{"FAR", "FARDC"}, {"LONG", "A_COMMENT_OF_MANY_CHARACTERS"}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "FAR"), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(out, "\\\\FARDC");
    EXPECT_EQ(printed.back().msg, 6545u);
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "LONG"), 1908u);
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "NONE"), 1908u);
    fake.domains.clear();
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "FAR"), 1908u);
    // A failing enumeration gives the same 1908 as an unknown domain; its own error 53 does not
    // reach the caller.
    fake.enum_err = 53;
    EXPECT_EQ(GetDCNameForQuery(out, sizeof out, "FAR"), 1908u);
    // Write: local NT server without a domain or with its own name is the answer itself.
    net_test_setup();
    EXPECT_EQ(GetDCNameForWrite(out, 17, nullptr), 2123u);
    EXPECT_EQ(GetDCNameForWrite(out, sizeof out, nullptr), 0u);
    EXPECT_STREQ(out, "\\\\SRV");
    EXPECT_EQ(GetDCNameForWrite(out, sizeof out, "srv"), 0u);
    EXPECT_STREQ(out, "\\\\SRV");
    EXPECT_EQ(GetDCNameForWrite(out, sizeof out, "OTHER"), 0u);
    EXPECT_STREQ(out, "\\\\PDC");
    fake.dc_err = 2453;
    // Unlike the query variant, this one does not fall back on the list of domains and returns the
    // error of NetGetDCName unchanged.
    EXPECT_EQ(GetDCNameForWrite(out, sizeof out, "OTHER"), 2453u);
    strcpy(Curr_server, "\\\\REMOTE");
    // The lookup error is still scripted, so success here shows that a remote target without a
    // domain is answered without NetGetDCName.
    EXPECT_EQ(GetDCNameForWrite(out, sizeof out, nullptr), 0u);
    EXPECT_STREQ(out, "\\\\REMOTE");
}

TEST(NetUtil, NameConversions) {
    net_test_setup();
    std::string fred = "fred", qualified = "DOM\\x";
    char *r = DisplayToInternalName(fred.data());
    EXPECT_STREQ(r, "SRV\\fred");
    lmfree(r);
    // When nothing is added, the argument itself comes back instead of a new block. A caller must
    // compare the pointers before freeing, as the loop below does.
    EXPECT_EQ(DisplayToInternalName(qualified.data()), qualified.data());
    // A well-known account, named whole in any case, stays as typed; a name that only begins
    // one is a user of the domain.
    struct {
        // A null want means that the same pointer must come back, not just equal text.
        const char *name, *want;
    } names[] = {
        {"Everyone", nullptr},
        {"EVERYONE", nullptr},
        {"creator owner", nullptr},
        {"Network", nullptr},
        {"INTERACTIVE", nullptr},
        {"system", nullptr},
        {"Authenticated Users", nullptr},
        {"eve", "SRV\\eve"},
        {"Every", "SRV\\Every"},
        {"net", "SRV\\net"},
        {"sys", "SRV\\sys"},
        {"Everyones", "SRV\\Everyones"},
        {"Authenticated", "SRV\\Authenticated"},
    };
    for (auto &c : names) {
        std::string n = c.name;
        char *got = DisplayToInternalName(n.data());
        if (!c.want) {
            EXPECT_EQ(got, n.data()) << c.name;
        } else {
            EXPECT_STREQ(got, c.want) << c.name;
            if (got != n.data())
                lmfree(got);
        }
    }
    std::string internal = "srv\\fred", other = "DOM\\fred";
    // The prefix is dropped only when it names this server, compared without regard to case;
    // another domain stays visible.
    EXPECT_STREQ(InternalToDisplayName(internal.data()), "fred");
    EXPECT_STREQ(InternalToDisplayName(other.data()), "DOM\\fred");
    // Not ServerNT: the workstation domain of lanman.ini.
    net_test_setup();
    Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
    r = DisplayToInternalName(fred.data());
    EXPECT_STREQ(r, "DOM\\fred");
    lmfree(r);
    // A remote target that is not ServerNT: the domain of its Administrator account.
    net_test_setup();
    strcpy(Curr_server, "\\\\REMOTE");
    fake.type = 0x10;
    r = DisplayToInternalName(fred.data());
    EXPECT_STREQ(r, "REMOTEDOM\\fred");
    lmfree(r);
}

TEST(NetUtil, RemoteDomainNameEndsAtTheReturnedLength) {
    net_test_setup();
    // A name that fills the buffer it is given ends there, never read past.
    fake.lookup_domain = std::string(255, 'd');
    char *d = GetRemoteDomainName("\\\\X");
    // All 255 characters survive and the name comes back in upper case. 300 characters, tried
    // last, end the command with 2123.
    EXPECT_EQ(strlen(d), 255u);
    EXPECT_EQ(d[0], 'D');
    fake.lookup_domain = "short";
    // A short name after the long one shows that nothing of the earlier 255 characters is left
    // behind it.
    EXPECT_STREQ(GetRemoteDomainName("\\\\X"), "SHORT");
    fake.lookup_domain = std::string(300, 'e');
    EXPECT_EQ(quiet([] { GetRemoteDomainName("\\\\X"); }), 2);
    EXPECT_EQ(printed_numbers().front(), 2123u);
}

// Callback for ApiEnumerator. It hands the level back through both counts and returns 234, so the
// caller can check that level, counts and status pass through unchanged.
unsigned enum_into(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *count,
                   uint16_t *total) {
    // The caller's common buffer and its full size.
    EXPECT_EQ(buf, BigBuf);
    EXPECT_EQ(buflen, 0xFFFFu);
    EXPECT_STREQ(server, "\\\\SRV");
    *count = *total = (uint16_t)level;
    return 234;
}

TEST(NetUtil, BuffersAndLists) {
    net_test_setup();
    uint16_t count = 0, total = 0;
    EXPECT_EQ(ApiEnumerator(enum_into, Curr_server, 2, &count, &total), 234u);
    EXPECT_EQ(count, 2);
    char *big = BigBuf;
    EXPECT_EQ(MakeBiggerBuffer(), 0u);
    EXPECT_NE(BigBuf, big);
    // Shrinking restores the very same buffer, so BigBuf has to be read again after either call.
    ShrinkBuffer();
    EXPECT_EQ(BigBuf, big);
    char *text = (char *)lmmalloc(8);
    strcpy(text, "a;b;a");
    char *before = text;
    // The list is rewritten in place: "a;b;a" gets commas, upper case and loses its second a,
    // giving "A,B". It can only get shorter, so the old block still holds it.
    EXPECT_EQ(ListPrepare(&text, 1), 0u);
    EXPECT_STREQ(text, "A,B");
    EXPECT_EQ(text, before);
    lmfree(text);
    std::string full(1100, 'a');
    // Every second character becomes a comma, which makes 550 one-letter items, more than
    // ListPrepare takes.
    for (size_t i = 1; i < full.size(); i += 2)
        full[i] = ',';
    char *t2 = full.data();
    EXPECT_NE(ListPrepare(&t2, 0), 0u);
    // Both paths need a scripted type before IsMember is called with them. The match is the second
    // item of a list separated by a blank, so the search must go past the first.
    fake.path_types = {{"c:\\a", 0x2006}, {"c:\\b", 0x2006}};
    EXPECT_EQ(IsMember("c:\\a", "c:\\b c:\\a"), 1);
    EXPECT_EQ(IsMember("c:\\a", "c:\\b"), 0);
}

} // namespace
