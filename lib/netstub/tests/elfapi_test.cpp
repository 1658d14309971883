// The expansion of event description texts against a fake msobjs.dll: the token forms, texts
// without a message, and the bounds of the work area.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/messages.h"
#include "netstub/elfapi.h"

namespace {

// The fake library's texts and the calls made to it.
std::map<uint32_t, std::string> msobjs = {{1537, "DELETE"}, {0x1234, "Object"}, {7, "seven"}};
struct Call {
    uint32_t flags;
    std::string source;
    uint32_t id;
    uint32_t size;
};
std::vector<Call> calls;

} // namespace

// In place of the message layer: texts of msobjs.dll only.
extern "C" uint32_t FormatMessage(uint32_t flags, const void *source, uint32_t msgid, uint32_t,
                                  char *buffer, uint32_t size, void *) {
    calls.push_back({flags, static_cast<const char *>(source), msgid, size});
    auto it = msobjs.find(msgid);
    if (strcmp(static_cast<const char *>(source), "msobjs.dll") != 0 || it == msobjs.end())
        return 0;
    size_t n = it->second.size() < size ? it->second.size() : size - 1;
    memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
    return (uint32_t)n;
}

namespace {

std::string Expand(const char *text, uint32_t size = 2048) {
    std::vector<char> out(size + 8, '#');
    uint32_t n = ResolveDescriptionStr(text, out.data(), size);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(strlen(out.data()), n);
    EXPECT_EQ(out[size], '#'); // nothing written past the area
    return std::string(out.data(), n);
}

TEST(ResolveDescriptionStr, TokenForms) {
    struct Case {
        const char *text, *want;
    };
    const Case cases[] = {
        {"Logon%n%%1537%tdone", "Logon\nDELETE\tdone"},
        {"a\r\nb\r", "a\nb"},
        {"%%0x00000601 x", "DELETE x"}, // message 0x601 (1537): the last four digits
        {"%%0X1234", "Object"},
        {"%%0x7,", "seven,"},           // fewer than four digits: the digits there are
        {"%%0x12347", "%%0x12347"},     // the last four of five: 0x2347, which has no text
        {"%%9999 left", "%%9999 left"}, // a number without a text stays
        {"%%99999999999999 big", "%%99999999999999 big"}, // above 32 bits: left as it is
        {"%%0x", "%%0x"}, // no hex digits: the decimal number 0, which has no text
        {"%%x", "%x"},    // likewise before another character
        {"50%% off", "50% off"},
        {"%a%b", "ab"}, // a sign before another character is dropped
        {"%\rq", "q"},
        {"end%", "end"}, // a trailing sign is dropped
        {"%%7%%7", "sevenseven"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Expand(c.text), c.want) << c.text;
    EXPECT_EQ(Expand(nullptr), "");
}

TEST(ResolveDescriptionStr, AsksMsobjsForEachParameter) {
    calls.clear();
    Expand("%%1537 and %%0x0601");
    ASSERT_EQ(calls.size(), 2u);
    for (const Call &c : calls) {
        EXPECT_EQ(c.flags, 0x1AFFu);
        EXPECT_EQ(c.source, "msobjs.dll");
        EXPECT_EQ(c.size, 256u);
    }
    EXPECT_EQ(calls[0].id, 1537u);
    EXPECT_EQ(calls[1].id, 0x601u);
}

TEST(ResolveDescriptionStr, StopsAtTheWorkArea) {
    // A text reaching past the 2048-byte area: 2047 bytes and the terminator.
    std::string text(3000, 'x');
    EXPECT_EQ(Expand(text.c_str()).size(), 2047u);
    // Parameters expanding past the end are cut at the area too.
    std::string many;
    for (int i = 0; i < 400; i++)
        many += "%%1537";
    std::string got = Expand(many.c_str());
    EXPECT_EQ(got.size(), 2047u);
    EXPECT_EQ(got.substr(0, 12), "DELETEDELETE");
    // Small areas: one byte holds the terminator alone; none is not written.
    EXPECT_EQ(Expand("abc", 1), "");
    EXPECT_EQ(Expand("abc", 3), "ab");
    char none = '#';
    EXPECT_EQ(ResolveDescriptionStr("abc", &none, 0), 0u);
    EXPECT_EQ(none, '#');
}

} // namespace
