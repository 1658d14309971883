// String bindings: parse and compose tables, compose-then-parse over parts with backslashes,
// the delimiters that do not round-trip, and what failures leave behind.
#include <gtest/gtest.h>
#include <random>
#include <string.h>
#include <string>

#include "rpc/rpcint.h"

namespace {

// Absent parts are null.
struct Parts {
    const char *object;
    const char *protseq;
    const char *netaddr;
    const char *endpoint;
    const char *options;
};

struct ParseCase {
    const char *text;
    RPC_STATUS status;
    Parts parts;
};

const char kUuid[] = "12345678-9ABC-DEF0-1234-56789ABCDEF0";

const ParseCase kParse[] = {
    {"ncacn_np:\\\\\\\\srv[\\\\PIPE\\\\lsarpc]",
     0,
     {nullptr, "ncacn_np", "\\\\srv", "\\PIPE\\lsarpc", nullptr}},
    {"ncacn_np:", 0, {nullptr, "ncacn_np", "", nullptr, nullptr}},
    {"ncacn_ip_tcp:10.1.2.3[endpoint=135]",
     0,
     {nullptr, "ncacn_ip_tcp", "10.1.2.3", "135", nullptr}},
    {"ncacn_ip_tcp:10.1.2.3[port=135]", RPC_S_INVALID_ENDPOINT_FORMAT, {}},
    {"ncacn_ip_tcp:10.1.2.3[Endpoint=135]", RPC_S_INVALID_ENDPOINT_FORMAT, {}},
    {"ncacn_np:srv[\\\\pipe\\\\x,opt]", 0, {nullptr, "ncacn_np", "srv", "\\pipe\\x", "opt"}},
    {"12345678-9ABC-DEF0-1234-56789ABCDEF0@ncacn_ip_tcp:h[1025]",
     0,
     {kUuid, "ncacn_ip_tcp", "h", "1025", nullptr}},
    {"p:a[,o]", 0, {nullptr, "p", "a", "", "o"}},
    {"p:a[]", 0, {nullptr, "p", "a", "", nullptr}},
    {"p:a[e,]", 0, {nullptr, "p", "a", "e", ""}},
    {"p:a[e,o=x@y]", 0, {nullptr, "p", "a", "e", "o=x@y"}},
    {"nocolon", RPC_S_INVALID_STRING_BINDING, {}},
    {"", RPC_S_INVALID_STRING_BINDING, {}},
    {"a:b[c", RPC_S_INVALID_ENDPOINT_FORMAT, {}},
    {"a:b[c,d", RPC_S_INVALID_STRING_BINDING, {}},
    {"a:b[c]d", RPC_S_INVALID_STRING_BINDING, {}},
    // A trailing backslash is dropped without reaching into the next part.
    {"a\\:b\\[c\\]", 0, {nullptr, "a", "b", "c", nullptr}},
    {"a:\\\\\\[c]", 0, {nullptr, "a", "\\", "c", nullptr}},
    // The object part is not checked here.
    {"junk@p:a", 0, {"junk", "p", "a", nullptr, nullptr}},
};

std::string show(const char *s) {
    return s ? "\"" + std::string(s) + "\"" : "null";
}

TEST(StringBindingParse, Table) {
    for (const ParseCase &c : kParse) {
        char *out[5];
        memset(out, 0x11, sizeof out); // every given output is cleared first
        std::string copy = c.text;
        RPC_STATUS st = RpcStringBindingParse(c.text, &out[0], &out[1], &out[2], &out[3], &out[4]);
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_EQ(copy, c.text); // the caller's text is unchanged
        const char *want[5] = {c.parts.object, c.parts.protseq, c.parts.netaddr, c.parts.endpoint,
                               c.parts.options};
        for (int i = 0; i < 5; i++) {
            if (st != 0)
                EXPECT_EQ(out[i], nullptr) << c.text << " part " << i;
            else
                EXPECT_EQ(show(out[i]), show(want[i])) << c.text << " part " << i;
            RpcStringFree(&out[i]);
        }
    }
}

TEST(StringBindingParse, NullTextAndNullOutputs) {
    char *p = reinterpret_cast<char *>(1);
    EXPECT_EQ(RpcStringBindingParse(nullptr, nullptr, &p, nullptr, nullptr, nullptr),
              RPC_S_INVALID_STRING_BINDING);
    EXPECT_EQ(p, nullptr);
    char *ep = nullptr;
    EXPECT_EQ(RpcStringBindingParse("p:a[e,o]", nullptr, nullptr, nullptr, &ep, nullptr), 0);
    EXPECT_STREQ(ep, "e");
    RpcStringFree(&ep);
    EXPECT_EQ(RpcStringFree(nullptr), 0);
}

TEST(StringBindingParse, NulInsideEndsTheText) {
    const char text[] = "p:a\0[e]";
    char *addr = nullptr, *ep = nullptr;
    EXPECT_EQ(RpcStringBindingParse(text, nullptr, nullptr, &addr, &ep, nullptr), 0);
    EXPECT_STREQ(addr, "a");
    EXPECT_EQ(ep, nullptr);
    RpcStringFree(&addr);
}

struct ComposeCase {
    Parts parts;
    RPC_STATUS status;
    const char *text;
};

const ComposeCase kCompose[] = {
    {{nullptr, "ncacn_np", "\\\\srv", "\\PIPE\\lsarpc", nullptr},
     0,
     "ncacn_np:\\\\\\\\srv[\\\\PIPE\\\\lsarpc]"},
    {{nullptr, "protseq", "addr", nullptr, "opts"}, 0, "protseq:addr[,opts]"},
    {{nullptr, "protseq", "addr", "", "opts"}, 0, "protseq:addr[,opts]"},
    {{nullptr, "p", "a", "e", "o"}, 0, "p:a[e,o]"},
    {{nullptr, "p", nullptr, "e", nullptr}, 0, "p:[e]"},
    {{nullptr, "p", "a", "", ""}, 0, "p:a"},
    {{"", "p", "a", nullptr, nullptr}, 0, "p:a"},
    {{kUuid, "p", "a", nullptr, nullptr}, 0, "12345678-9ABC-DEF0-1234-56789ABCDEF0@p:a"},
    {{"12345678-9abc-def0-1234-56789abcdef0", "p", "a", nullptr, nullptr},
     0,
     "12345678-9abc-def0-1234-56789abcdef0@p:a"},
    {{"12345678-9ABC-DEF0-1234-56789ABCDEF", "p", "a", nullptr, nullptr},
     RPC_S_INVALID_STRING_UUID,
     nullptr},
    {{"12345678-9ABC-DEF0-1234-56789ABCDEF00", "p", "a", nullptr, nullptr},
     RPC_S_INVALID_STRING_UUID,
     nullptr},
    {{"12345678x9ABC-DEF0-1234-56789ABCDEF0", "p", "a", nullptr, nullptr},
     RPC_S_INVALID_STRING_UUID,
     nullptr},
};

TEST(StringBindingCompose, Table) {
    for (const ComposeCase &c : kCompose) {
        char *out = reinterpret_cast<char *>(1);
        RPC_STATUS st = RpcStringBindingCompose(c.parts.object, c.parts.protseq, c.parts.netaddr,
                                                c.parts.endpoint, c.parts.options, &out);
        EXPECT_EQ(st, c.status) << show(c.text);
        EXPECT_EQ(show(out), show(c.text));
        RpcStringFree(&out);
    }
    EXPECT_EQ(RpcStringBindingCompose(nullptr, "p", "a", nullptr, nullptr, nullptr), 0);
}

// Random parts of letters, backslashes and colons-free punctuation compose and parse back.
TEST(StringBindingRoundTrip, PartsWithBackslashes) {
    std::mt19937 rng(12345);
    const char alphabet[] = "ab\\\\\\.-_$0";
    auto part = [&](bool may_be_empty) {
        std::string s;
        size_t n = rng() % 6 + (may_be_empty ? 0 : 1);
        for (size_t i = 0; i < n; i++)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        return s;
    };
    for (int round = 0; round < 500; round++) {
        std::string protseq = part(false), addr = part(true), ep = part(false), opt = part(true);
        char *text = nullptr;
        ASSERT_EQ(RpcStringBindingCompose(nullptr, protseq.c_str(), addr.c_str(), ep.c_str(),
                                          opt.c_str(), &text),
                  0);
        char *p[4] = {};
        ASSERT_EQ(RpcStringBindingParse(text, nullptr, &p[0], &p[1], &p[2], &p[3]), 0) << text;
        EXPECT_STREQ(p[0], protseq.c_str()) << text;
        EXPECT_STREQ(p[1], addr.c_str()) << text;
        EXPECT_STREQ(p[2], ep.c_str()) << text;
        if (opt.empty())
            EXPECT_EQ(p[3], nullptr) << text;
        else
            EXPECT_STREQ(p[3], opt.c_str()) << text;
        for (char *&s : p)
            RpcStringFree(&s);
        RpcStringFree(&text);
    }
}

// Only the backslash is escaped: a delimiter inside a part changes how the text parses back.
struct NoTripCase {
    Parts parts;
    RPC_STATUS status;   // of the parse
    const char *differs; // the parts that come back changed: "netaddr endpoint", ...
};

const NoTripCase kNoTrip[] = {
    {{nullptr, "p", "a[b", "e", nullptr}, 0, "netaddr endpoint"},
    {{nullptr, "p", "a", "e,f", nullptr}, 0, "endpoint"},
    {{nullptr, "p", "a", "e]", nullptr}, RPC_S_INVALID_STRING_BINDING, ""},
    {{nullptr, "p", "a", "e[f", nullptr}, 0, ""}, // only the first "[" opens the endpoint
    {{nullptr, "p", "a:b", "e", nullptr}, 0, ""}, // the first colon still splits right
    {{nullptr, "p:q", "a", "e", nullptr}, 0, "protseq netaddr"},
};

TEST(StringBindingRoundTrip, UnescapedDelimitersDoNotSurvive) {
    for (const NoTripCase &c : kNoTrip) {
        char *text = nullptr;
        ASSERT_EQ(RpcStringBindingCompose(nullptr, c.parts.protseq, c.parts.netaddr,
                                          c.parts.endpoint, c.parts.options, &text),
                  0);
        char *p[3] = {};
        RPC_STATUS st = RpcStringBindingParse(text, nullptr, &p[0], &p[1], &p[2], nullptr);
        EXPECT_EQ(st, c.status) << text;
        if (st == 0) {
            const char *names[3] = {"protseq", "netaddr", "endpoint"};
            const char *want[3] = {c.parts.protseq, c.parts.netaddr, c.parts.endpoint};
            for (int i = 0; i < 3; i++) {
                bool same = p[i] && strcmp(p[i], want[i]) == 0;
                bool should_differ = strstr(c.differs, names[i]) != nullptr;
                EXPECT_EQ(same, !should_differ) << text << " " << names[i];
            }
        }
        for (char *&s : p)
            RpcStringFree(&s);
        RpcStringFree(&text);
    }
}

} // namespace
