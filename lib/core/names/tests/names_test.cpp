// Names and paths: tokens, path types, canonical paths, path comparison, NT stream names, name
// rules by type, server names, and the remote forms against a recording double of the remote
// call.
#include "core/names.h"

#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

// This server's name and the remote call, as the test program provides them.
static const char *own_name = "OZKSRV";
extern "C" const char *getozkname(void) {
    return own_name;
}

struct RemoteCall {
    unsigned api;
    std::string pdesc;
    std::string server;
};
static std::vector<RemoteCall> calls;
static unsigned remote_answer = 2142;

extern "C" unsigned NetRemoteApi(unsigned api, const char *pdesc, const char *, const char *,
                                 unsigned, unsigned, const char *server, ...) {
    calls.push_back({api, pdesc ? pdesc : "", server ? server : ""});
    return remote_answer;
}

namespace {

// ---- GetToken -------------------------------------------------------------------------------

struct TokenCase {
    const char *text;
    unsigned flags;
    int rc;
    uint32_t type;
    int advance;
};

TEST(GetToken, Types) {
    const uint32_t C = TOKEN_TYPE_COMPONENT, N = TOKEN_TYPE_COMPUTERNAME, L = TOKEN_TYPE_LASTCOMP;
    const TokenCase cases[] = {
        {"", 0, 0, TOKEN_TYPE_EOS, 0},
        {"\\x", 0, 0, TOKEN_TYPE_SLASH, 1},
        {"/x", 0, 0, TOKEN_TYPE_SLASH, 1},
        {":x", 0, 0, TOKEN_TYPE_COLON, 1},
        {"abc\\d", 0, 0, C | N, 3},
        {"abc", 0, 0, C | N | L, 3},
        {"c:", 0, 0, C | N | L | TOKEN_TYPE_LETTER, 1},
        {".\\x", 0, 0, C | N | TOKEN_TYPE_DOT, 1},
        {"..", 0, 0, C | N | L | TOKEN_TYPE_DOTDOT, 2},
        {"a*b", 0, 0, C | L | TOKEN_TYPE_WILDCARD, 3},
        {"*", 0, 0, C | L | TOKEN_TYPE_WILDCARD | TOKEN_TYPE_WILDONE, 1},
        {"COM1", 0, 0, C | N | L | TOKEN_TYPE_COMM, 4},
        {"com9. ", 0, 0, C | N | L | TOKEN_TYPE_COMM, 6},
        {"COM0", 0, 0, C | N | L, 4},
        {"aux", 0, 0, C | N | L | TOKEN_TYPE_AUX, 3},
        {"Prn.", 0, 0, C | N | L | TOKEN_TYPE_PRN, 4},
        {"mailslot\\x", 0, 0, C | N | TOKEN_TYPE_MAILSLOT, 8},
        {"ShareMem\\x", 0, 0, C | N | TOKEN_TYPE_SHAREMEM, 8},
        {"sem", 0, 0, C | N | L | TOKEN_TYPE_SEM, 3},
        {"comm", 0, 0, C | N | L | TOKEN_TYPE_COMM_WORD, 4},
        {"queues", 0, 0, C | N | L | TOKEN_TYPE_QUEUES, 6},
        {"print", 0, 0, C | N | L | TOKEN_TYPE_PRINT, 5},
        {"pipe", 0, 0, C | N | L | TOKEN_TYPE_PIPE, 4},
        {"nul:", 0, 0, C | N | L | TOKEN_TYPE_NUL, 3},
        {"con", 0, 0, C | N | L | TOKEN_TYPE_CON, 3},
        {"dev", 0, 0, C | N | L | TOKEN_TYPE_DEV, 3},
        {"sixteen-chars-xx", 0, 0, C | L, 16},
        // Errors noted on a name still usable as a computer name.
        {"...", 0, 0, N, 3},
        {". ", 0, 0, N, 2},
        {"ABCDEFGHI.TXT", 1, 0, N, 13},
        {"README.TEXT", 1, 0, N, 11},
        {"README.TXT", 1, 0, C | N | L, 10},
        {"abcdefghijklmnop.x", 1, 123, 0, 0},
        {"a*.txt", 1, 0, C | L | TOKEN_TYPE_WILDCARD, 6},
        {"a<b", 0, 123, 0, 0},
        {"|", 0, 123, 0, 0},
        {"a\"", 0, 123, 0, 0},
        {"a\x01", 0, 123, 0, 0},
        {"x", 2, 87, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *next = nullptr;
        uint32_t type = 0;
        ASSERT_EQ(GetToken(c.text, &next, &type, c.flags), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(type, c.type) << std::hex << type;
            EXPECT_EQ(next - c.text, c.advance);
        }
    }
}

TEST(GetToken, ComponentLength) {
    std::string ok(255, 'a'), longer(256, 'a');
    const char *next;
    uint32_t type;
    EXPECT_EQ(GetToken(ok.c_str(), &next, &type, 0), 0);
    EXPECT_EQ(next - ok.c_str(), 255);
    EXPECT_EQ(GetToken(longer.c_str(), &next, &type, 0), 206);
}

// ---- WI_NetPathType -------------------------------------------------------------------------

struct TypeCase {
    const char *path;
    unsigned flags;
    int rc;
    uint32_t type;
};

TEST(PathType, Table) {
    const TypeCase cases[] = {
        {"\\MAILSLOT\\NET\\NETLOGON", 0, 0, 0x2802},
        {"\\\\SRV\\MAILSLOT\\BROWSE", 0, 0, 0x1800},
        {"\\\\*\\MAILSLOT\\BROWSE", 0, 0, 0x1801},
        {"\\\\SRV", 0, 0, 0x1030},
        {"\\\\*", 0, 0, 0x1031},
        {"\\\\SRV\\PUBLIC\\DOCS", 0, 0, 0x1000},
        {"//srv/public", 0, 0, 0x1000},
        {"C:", 0, 0, 0x4000},
        {"C:\\DOCS", 0, 0, 0x2006},
        {"C:DOCS", 0, 0, 0x2004},
        {"C:\\", 0, 0, 0x2006},
        {"DIR\\FILE", 0, 0, 0x2000},
        {"DIR\\*.C", 0, 0, 0x2001},
        {"\\DIR\\FILE", 0, 0, 0x2002},
        {"\\", 0, 0, 0x2002},
        {"FILE", 0, 0, 0x4010},
        {"COM2", 0, 0, 0x4010},
        {"NUL:", 0, 0, 0x4010},
        {"\\PIPE\\LANMAN", 0, 0, 0x2B02},
        {"\\PIPE", 0, 0, 0xAB02},
        {"\\SEM\\X", 0, 0, 0x2902},
        {"\\DEV", 0, 0, 0xC000},
        {"\\dev\\aux", 0, 0, 0x4010},
        {"\\dev\\lpt1", 0, 0, 0x4010},
        {"DIR\\", 0, 123, 0},
        {"\\\\", 0, 123, 0},
        {"\\\\SRV\\", 0, 123, 0},
        {"\\\\*\\PIPE\\X", 0, 123, 0},
        {"", 0, 123, 0},
        {"A:B:C", 0, 123, 0},
        {"DIR\\\\FILE", 0, 123, 0},
        {"DIR\\...", 0, 123, 0},
        {"ABCDEFGHI.TXT", 1, 123, 0},
        {"README.TEXT", 1, 123, 0},
        {"DIR\\ABCDEFGHI.TXT", 1, 123, 0},
        {"ABCDEFGHI.TXT", 0, 0, 0x4010},
        {"README.TEXT", 0, 0, 0x4010},
        // The 8.3 rule stops after the computer name.
        {"\\\\SRV\\LONGSHARENAME\\README.TEXT", 1, 0, 0x1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t type = 0;
        ASSERT_EQ(WI_NetPathType(nullptr, c.path, &type, c.flags), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(type, c.type) << std::hex << type;
        }
    }
}

TEST(PathType, Lengths) {
    uint32_t type;
    // Components "ab\" repeated: a path of exactly n characters ending in a component.
    auto path_of = [](size_t n) {
        std::string p;
        while (p.size() + 3 <= n)
            p += "ab\\";
        p += std::string(n - p.size(), 'c');
        if (p.back() == '\\')
            p.back() = 'c';
        return p;
    };
    EXPECT_EQ(WI_NetPathType(nullptr, path_of(1023).c_str(), &type, 0), 0);
    EXPECT_EQ(WI_NetPathType(nullptr, path_of(1024).c_str(), &type, 0), 123);
    EXPECT_EQ(WI_NetPathType(nullptr, path_of(127).c_str(), &type, 1), 0);
    EXPECT_EQ(WI_NetPathType(nullptr, path_of(128).c_str(), &type, 1), 123);
    EXPECT_EQ(WI_NetPathType(nullptr, ("\\x\\" + std::string(255, 'b')).c_str(), &type, 0), 0);
    EXPECT_EQ(WI_NetPathType(nullptr, ("\\x\\" + std::string(256, 'b')).c_str(), &type, 0), 206);
}

// ---- WI_NetPathCanonicalize -----------------------------------------------------------------

struct CanonCase {
    const char *path;
    const char *prefix;
    unsigned flags;
    int rc;
    const char *out;
    uint32_t type;
};

TEST(PathCanonicalize, Table) {
    const CanonCase cases[] = {
        {"dir\\..\\file", nullptr, 0, 0, "FILE", 0x4010},
        {"..\\file", nullptr, 0, 123, nullptr, 0},
        {"a*.*", nullptr, 0, 0, "A???????.???", 0x4010},
        {"*", nullptr, 0, 0, "????????", 0x4010},
        {"ab*.c*", nullptr, 0, 0, "AB??????.C??", 0x4010},
        {"prn:", nullptr, 0, 0, "LPT1", 0x4010},
        {"aux", nullptr, 0, 0, "COM1", 0x4010},
        {"\\dev\\aux", nullptr, 0, 0, "COM1", 0x4010},
        {"x", "\\\\srv\\share", 0, 0, "\\\\SRV\\SHARE\\X", 0x1000},
        {"dir/sub", "\\\\srv\\share\\d2", 0, 0, "\\\\SRV\\SHARE\\D2\\DIR\\SUB", 0x1000},
        {"sub\\x", "c:\\top", 0, 0, "C:\\TOP\\SUB\\X", 0x2006},
        {"sub", "top", 0, 0, "TOP\\SUB", 0x2000},
        {"//srv/share/./a/b/../c", nullptr, 0, 0, "\\\\SRV\\SHARE\\A\\C", 0x1000},
        {"\\\\srv", nullptr, 0, 0, "\\\\SRV", 0x1030},
        {"c:", nullptr, 0, 0, "C:", 0x4000},
        {"c:/docs/x.txt", nullptr, 0, 0, "C:\\DOCS\\X.TXT", 0x2006},
        {"\\mailslot\\net\\netlogon", nullptr, 0, 0, "\\MAILSLOT\\NET\\NETLOGON", 0x2802},
        {"dir\\a.b.c", nullptr, 0, 123, nullptr, 0},
        {"dir\\x+y", nullptr, 0, 123, nullptr, 0},
        {"dir\\.hidden", nullptr, 0, 123, nullptr, 0},
        {"DIR\\", nullptr, 0, 123, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + (c.prefix ? c.prefix : "-"));
        char out[300];
        memset(out, 0x5A, sizeof out);
        uint32_t type = 0;
        ASSERT_EQ(
            WI_NetPathCanonicalize(nullptr, c.path, out, sizeof out, c.prefix, &type, 0, c.flags),
            c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.out);
            EXPECT_EQ(type, c.type) << std::hex << type;
            // In place: the input buffer receives its own canonical form.
            char inplace[300];
            strcpy(inplace, c.path);
            uint32_t t2 = 0;
            ASSERT_EQ(WI_NetPathCanonicalize(nullptr, inplace, inplace, sizeof inplace, c.prefix,
                                             &t2, 0, c.flags),
                      0);
            EXPECT_STREQ(inplace, c.out);
            EXPECT_EQ(t2, c.type);
        }
    }
}

TEST(PathCanonicalize, OutputBoundsAndLimits) {
    uint32_t type = 0;
    char out[16];
    memset(out, 0x5A, sizeof out);
    EXPECT_EQ(WI_NetPathCanonicalize(nullptr, "\\\\srv\\share", out, 0, nullptr, &type, 0, 0),
              2123);
    // "\\SRV\SHARE" needs 12 bytes with its NUL.
    EXPECT_EQ(WI_NetPathCanonicalize(nullptr, "\\\\srv\\share", out, 11, nullptr, &type, 0, 0),
              2123);
    for (char c : out)
        EXPECT_EQ(c, 0x5A);
    ASSERT_EQ(WI_NetPathCanonicalize(nullptr, "\\\\srv\\share", out, 12, nullptr, &type, 0, 0), 0);
    EXPECT_STREQ(out, "\\\\SRV\\SHARE");
    EXPECT_EQ(out[12], 0x5A);

    // A tail over 260 bytes is refused, not cut.
    std::string tail = "\\";
    while (tail.size() < 262)
        tail += "abcdefg\\";
    tail += "x";
    char big[1100];
    EXPECT_EQ(WI_NetPathCanonicalize(nullptr, tail.c_str(), big, sizeof big, nullptr, &type, 0, 0),
              123);
    // A prefix and a path that together pass 260.
    std::string prefix = "\\\\srv\\" + std::string(200, 'p');
    std::string rel = std::string(70, 'r');
    EXPECT_EQ(
        WI_NetPathCanonicalize(nullptr, rel.c_str(), big, sizeof big, prefix.c_str(), &type, 0, 0),
        123);
}

TEST(DosICanonicalize, LimitIsHeldForEveryWrite) {
    const char *srcs[] = {"\\\\abc\\def", "*", "a*.*", "abc\\..\\de", "x.y"};
    for (const char *src : srcs) {
        SCOPED_TRACE(src);
        char full[64];
        ASSERT_EQ(DosICanonicalize(src, full, full, full + sizeof full, 0), 0);
        size_t need = strlen(full) + 1;
        for (size_t room = 0; room < need; room++) {
            std::vector<char> buf(room + 4, 0x5A);
            EXPECT_EQ(DosICanonicalize(src, buf.data(), buf.data(), buf.data() + room, 0), 122)
                << room;
            for (size_t i = room; i < buf.size(); i++)
                EXPECT_EQ(buf[i], 0x5A);
        }
    }
    char out[32];
    EXPECT_EQ(DosICanonicalize("..\\x", out, out, out + sizeof out, 0), 3);
    EXPECT_EQ(DosICanonicalize("a;b", out, out, out + sizeof out, 0), 2);
    EXPECT_EQ(DosICanonicalize("a..b", out, out, out + sizeof out, 0), 3);
    ASSERT_EQ(DosICanonicalize("a\\.\\b\\", out, out, out + sizeof out, 0), 0);
    EXPECT_STREQ(out, "A\\B\\");
    EXPECT_EQ(DosICanonicalize("a.b.c", out, out, out + sizeof out, 0), 3);
}

// ---- WI_NetPathCompare ----------------------------------------------------------------------

TEST(PathCompare, Table) {
    struct {
        const char *a, *b;
        unsigned flags;
        int rc;
    } cases[] = {
        {"dir\\file", "DIR/FILE", 0, 0},
        {"\\a", "a", 0, 1},
        {"\\\\srv\\x\\..\\y", "//SRV/Y", 0, 0},
        {"\\a\\b", "\\a\\c", 0, -1},
        {"\\a\\c", "\\a\\b", 0, 1},
        {"dir\\file", "DIR/FILE", 1, 1},
        {"DIR\\FILE", "DIR\\FILE", 1, 0},
        {"DIR\\", "x", 0, 123},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(WI_NetPathCompare(nullptr, c.a, c.b, 0, c.flags), c.rc);
    }
}

// ---- NT path names --------------------------------------------------------------------------

TEST(FixupInputNtPathname, Table) {
    struct {
        const char *in;
        int refuse, denied;
        NTSTATUS rc;
        const char *after;
    } cases[] = {
        {"file::$DATA", 0, 1, 0, "file"},
        {"dir\\file::$data", 0, 0, 0, "dir\\file"},
        {"file:stream", 0, 0, 0xC0000034, "file"},
        {"file:stream", 0, 1, 0xC0000022, "file"},
        {"file:stream:$DATA", 0, 0, 0xC0000034, "file"},
        {"file:::3", 0, 1, 0xC0000033, "file"},
        {"file::$BOGUS", 0, 1, 0xC000000D, "file"},
        {"file::$EA", 0, 1, 0xC0000022, "file"},
        {"file::$DATA", 1, 1, 0xC0000022, "file"},
        {"a:b:c:d:e", 0, 0, 0xC0000033, "a:b:c:d:e"},
        {"file:", 0, 0, 0xC0000033, "file:"},
        {"dir\\plain.txt", 0, 1, 0, "dir\\plain.txt"},
        {"dir\\", 0, 1, 0, "dir\\"},
        {"", 0, 1, 0, ""},
        {"dir\\name.", 0, 1, 0xC0000033, "dir\\name."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The exact size of the text, so a write past it shows under ASan.
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        EXPECT_EQ(FixupInputNtPathname(buf.data(), c.refuse, c.denied), c.rc) << std::hex;
        EXPECT_STREQ(buf.data(), c.after);
    }
}

// ---- Names ----------------------------------------------------------------------------------

TEST(NameValidate, RulesPerType) {
    struct {
        const char *name;
        unsigned type;
        unsigned flags;
        int rc;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTU", NAMETYPE_USER, 0, 123},
        {"ABCDEFGHIJKLMNOPQRSTU", NAMETYPE_USER, LM2X_COMPATIBLE, 0},
        {"ABCDEFGHIJKLMNOPQRST", NAMETYPE_USER, 0, 0},
        {"", NAMETYPE_USER, 0, 123},
        {"...", NAMETYPE_USER, 0, 123},
        {". .", NAMETYPE_GROUP, 0, 123},
        {"...", NAMETYPE_COMPUTER, 0, 0},
        {"a+b", NAMETYPE_COMPUTER, 0, 0},
        {"a*b", NAMETYPE_COMPUTER, 0, 123},
        {"a+b", NAMETYPE_USER, 0, 123},
        {"a\x05", NAMETYPE_USER, 0, 123},
        {"", NAMETYPE_PASSWORD, 0, 0},
        {"any*:/\\\x01 thing", NAMETYPE_PASSWORD, 0, 0},
        {"fifteen-chars-x", NAMETYPE_PASSWORD, 0, 123},
        {"SIXTEEN-CHARS-XX", NAMETYPE_COMPUTER, LM2X_COMPATIBLE, 123},
        {"SERVER*", NAMETYPE_MESSAGEDEST, 0, 0},
        {"SER*VER", NAMETYPE_MESSAGEDEST, 0, 123},
        {"SIXTEEN-CHARS-XX", NAMETYPE_MESSAGEDEST, 0, 123},
        {"FIFTEEN-CHARS-X*", NAMETYPE_MESSAGEDEST, 0, 0},
        {"FIFTEEN-CHARS-X", NAMETYPE_MESSAGEDEST, 0, 0},
        {"SHARE-TWELVE", NAMETYPE_SHARE, 0, 0},
        {"SHARE-THIRTEEN", NAMETYPE_SHARE, 0, 123},
        {"SHARE-THIRTEEN", NAMETYPE_SHARE, LM2X_COMPATIBLE, 0},
        {"EIGHT888", NAMETYPE_SHAREPASSWORD, 0, 0},
        {"NINE99999", NAMETYPE_SHAREPASSWORD, 0, 123},
        {"x", 0, 0, 87},
        {"x", 13, 0, 87},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        EXPECT_EQ(WI_NetNameValidate(nullptr, c.name, c.type, c.flags), c.rc);
    }
    std::string u256(256, 'u'), u257(257, 'u');
    EXPECT_EQ(WI_NetNameValidate(nullptr, u256.c_str(), NAMETYPE_USER, LM2X_COMPATIBLE), 0);
    EXPECT_EQ(WI_NetNameValidate(nullptr, u257.c_str(), NAMETYPE_USER, LM2X_COMPATIBLE), 123);
    EXPECT_EQ(I_NetNameValidate(nullptr, "x", NAMETYPE_USER, 1), 87);
}

TEST(NameCanonicalize, Table) {
    struct {
        const char *name;
        uint16_t type;
        unsigned flags;
        uint16_t size;
        int rc;
        const char *out;
        size_t outlen; // bytes compared (fixed fields hold NULs)
    } cases[] = {
        {"data. ", NAMETYPE_SHARE, 0, 16, 0, "DATA", 5},
        {"Secret", NAMETYPE_PASSWORD, 0, 16, 0, "Secret", 7},
        {"", NAMETYPE_PASSWORD, 0, 1, 0, "", 1},
        {"bob", NAMETYPE_USER, 1, 21, 0, "BOB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21},
        {"bob", NAMETYPE_USER, 1, 20, 2123, nullptr, 0},
        {"bob", NAMETYPE_USER, 0, 3, 2123, nullptr, 0},
        {"bob", NAMETYPE_USER, 0, 4, 0, "BOB", 4},
        {"Mixed", NAMETYPE_MESSAGE, 0, 16, 0, "Mixed", 6},
        {"ABCDEFGHIJKLMNOPQRSTU", NAMETYPE_USER, 0, 64, 123, nullptr, 0},
        {"x", 99, 0, 16, 87, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        memset(out, 0x5A, sizeof out);
        ASSERT_EQ(WI_NetNameCanonicalize(nullptr, c.name, out, c.size, c.type, c.flags), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(memcmp(out, c.out, c.outlen), 0);
            char inplace[64];
            strcpy(inplace, c.name);
            ASSERT_EQ(WI_NetNameCanonicalize(nullptr, inplace, inplace, c.size, c.type, c.flags),
                      0);
            EXPECT_EQ(memcmp(inplace, c.out, c.outlen), 0);
        } else {
            EXPECT_EQ(out[0], 0x5A);
        }
    }
}

TEST(NameCompare, Table) {
    struct {
        const char *a, *b;
        uint16_t type;
        unsigned flags;
        int rc;
    } cases[] = {
        {"DATA. ", "data", NAMETYPE_SHARE, 0, 0}, {"DATA", "DATA1", NAMETYPE_SHARE, 0, -1},
        {"DATA1", "DATA", NAMETYPE_SHARE, 0, 1},  {"ABC", "abd", NAMETYPE_SHARE, 0, -1},
        {"DATA.", "DATA", NAMETYPE_SHARE, 1, 1},  {"bob", "BOB", NAMETYPE_USER, 0, 0},
        {"bob", "BOB", NAMETYPE_USER, 1, 1},      {"pw", "PW", NAMETYPE_PASSWORD, 0, 1},
        {"Msg", "msg", NAMETYPE_MESSAGE, 0, -1},  {"dest*", "DEST*", NAMETYPE_MESSAGEDEST, 0, 1},
        {"srv", "SRV", NAMETYPE_COMPUTER, 0, 0},  {"a", "b", 0, 0, 87},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(WI_NetNameCompare(nullptr, c.a, c.b, c.type, c.flags), c.rc);
    }
}

TEST(MbsNetNameValidate, CountedStringsAreOnlyRead) {
    // The buffer holds exactly the counted bytes, no NUL behind them.
    const char *texts[] = {"bob", "ABCDEFGHIJKLMNOPQRSTU", "a*b", "..."};
    const NTSTATUS expect[] = {0, 0xC0000062, 0xC0000062, 0xC0000062};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(texts[i]);
        size_t n = strlen(texts[i]);
        char *buf = new char[n];
        memcpy(buf, texts[i], n);
        MBSCHAR_STRING s = {(uint16_t)n, (uint16_t)n, buf};
        EXPECT_EQ(MbsNetNameValidate(&s, NAMETYPE_USER, 0), expect[i]);
        EXPECT_EQ(memcmp(buf, texts[i], n), 0);
        delete[] buf;
    }
    MBSCHAR_STRING empty = {0, 0, nullptr};
    EXPECT_EQ(MbsNetNameValidate(&empty, NAMETYPE_USER, 0), 0u);
    std::vector<char> big(60000, 'a');
    MBSCHAR_STRING s = {60000, 60000, big.data()};
    EXPECT_EQ(MbsNetNameValidate(&s, NAMETYPE_USER, LM2X_COMPATIBLE), 0xC0000062u);
}

TEST(ValidateName, Printers) {
    EXPECT_EQ(ValidateName("", 12), 123);
    EXPECT_EQ(ValidateName("LASER", 12), 0);
    EXPECT_EQ(ValidateName(" LASER", 12), 123);
    EXPECT_EQ(ValidateName(".LASER", 12), 123);
    EXPECT_EQ(ValidateName("LA,SER", 12), 123);
    EXPECT_EQ(ValidateName("LASERPRINTER", 12), 0);
    EXPECT_EQ(ValidateName("LASERPRINTERX", 12), 123);
}

TEST(NetIIsRemote, Table) {
    struct {
        const char *server;
        int rc;
    } cases[] = {
        {nullptr, 0},     {"", 0},           {"\\\\", 2351},   {"\\\\SIXTEEN-CHARS-XX", 2351},
        {"//ozksrv", 0},  {"\\\\OZKSRV", 0}, {"\\/OzkSrv", 0}, {"\\\\OTHER", -1},
        {"OZKSRV", 2351},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server ? c.server : "(null)");
        EXPECT_EQ(NetIIsRemote(c.server), c.rc);
    }
}

// ---- Remote forms ---------------------------------------------------------------------------

class RemoteForms : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        remote_answer = 2142;
    }
};

TEST_F(RemoteForms, OtherServerGoesOutThisServerStaysLocal) {
    uint32_t type = 0;
    char out[64];
    EXPECT_EQ(I_NetPathType("\\\\FAR", "\\a", &type, 0), 0);
    EXPECT_EQ(I_NetPathCanonicalize("\\\\FAR", "x", out, sizeof out, nullptr, &type, 0), 0);
    EXPECT_EQ(I_NetPathCompare("\\\\FAR", "a", "A", 0, 0), 0);
    EXPECT_EQ(I_NetNameValidate("\\\\FAR", "bob", NAMETYPE_USER, 0), 0);
    EXPECT_EQ(I_NetNameCanonicalize("\\\\FAR", "bob", out, sizeof out, NAMETYPE_USER, 0), 0);
    EXPECT_EQ(I_NetNameCompare("\\\\FAR", "bob", "BOB", NAMETYPE_USER, 0), 0);
    const std::pair<unsigned, const char *> want[] = {
        {136, "ziD"}, {137, "zrLziDD"}, {138, "zzDD"}, {139, "zWD"}, {140, "zrLWD"}, {141, "zzWD"}};
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(calls[i].api, want[i].first);
        EXPECT_EQ(calls[i].pdesc, want[i].second);
        EXPECT_EQ(calls[i].server, "\\\\FAR");
    }

    calls.clear();
    EXPECT_EQ(I_NetNameCompare("\\\\ozksrv", "bob", "BOB", NAMETYPE_USER, 0), 0);
    EXPECT_EQ(I_NetNameCompare("OZKSRV", "bob", "BOB", NAMETYPE_USER, 0), 0);
    EXPECT_EQ(I_NetPathType("\\\\OZKSRV", "\\a", &type, 0), 0);
    EXPECT_EQ(I_NetPathCompare("//ozksrv", "a", "A", 0, 0), 0);
    EXPECT_EQ(I_NetPathType(nullptr, "\\a", &type, 0), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(I_NetPathCompare("\\\\", "a", "A", 0, 0), 2351);
    EXPECT_EQ(I_NetPathType(nullptr, "\\a", &type, 2), 87);
    EXPECT_EQ(I_NetNameCompare(nullptr, "a", "a", NAMETYPE_USER, 2), 87);
}

TEST_F(RemoteForms, AnswersOtherThan2142AreReturned) {
    remote_answer = 53;
    uint32_t type = 0;
    EXPECT_EQ(I_NetPathType("\\\\FAR", "\\a", &type, 0), 53);
    EXPECT_EQ(I_NetNameValidate("\\\\FAR", "bob", NAMETYPE_USER, 0), 53);
}

TEST_F(RemoteForms, LocalFallbackAppliesThe83Rule) {
    uint32_t type = 0;
    EXPECT_EQ(I_NetPathType(nullptr, "README.TEXT", &type, 0), 0);
    EXPECT_EQ(I_NetPathType("\\\\FAR", "README.TEXT", &type, 0), 123);
    char out[64];
    type = 0;
    EXPECT_EQ(I_NetPathCanonicalize("\\\\FAR", "README.TEXT", out, sizeof out, nullptr, &type, 0),
              123);
    type = 0;
    EXPECT_EQ(I_NetPathCanonicalize(nullptr, "readme.text", out, sizeof out, nullptr, &type, 0), 0);
    EXPECT_STREQ(out, "README.TEXT");
}

// ---- Mutation: random client input never reads or writes out of bounds ---------------------

TEST(NamesFuzz, RandomPathsAndNames) {
    std::mt19937 rng(12345);
    const char alphabet[] = "aZ.\\/:*?<>|\" +,;=[]$\x01"
                            "COMPRNAUXDEVMAILSLOTPIPE19";
    for (int iter = 0; iter < 20000; iter++) {
        size_t len = rng() % 40;
        std::string s;
        for (size_t i = 0; i < len; i++)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        std::vector<char> exact(s.begin(), s.end());
        exact.push_back('\0');
        uint32_t type = 0;
        int rc = WI_NetPathType(nullptr, exact.data(), &type, rng() % 2);
        char out[CANON_MAXPART + 8];
        uint32_t t = 0;
        uint16_t room = (uint16_t)(rng() % sizeof out);
        int rc2 = WI_NetPathCanonicalize(nullptr, exact.data(), out, room, nullptr, &t, 0, 0);
        if (rc2 == 0) {
            EXPECT_LT(strlen(out), (size_t)room);
        }
        (void)rc;
        WI_NetPathCompare(nullptr, exact.data(), "\\a", 0, 0);
        for (unsigned nt = 1; nt <= 12; nt++) {
            WI_NetNameValidate(nullptr, exact.data(), nt, 0);
            char nout[32];
            WI_NetNameCanonicalize(nullptr, exact.data(), nout, sizeof nout, (uint16_t)nt,
                                   rng() % 2);
        }
        FixupInputNtPathname(exact.data(), 0, 1);
        std::vector<char> dst(rng() % 24 + 1);
        DosICanonicalize(exact.data(), dst.data(), dst.data(), dst.data() + dst.size(), 0);
    }
}

} // namespace
