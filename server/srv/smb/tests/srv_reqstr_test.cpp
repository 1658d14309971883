/*
 * Checks the conversion of strings between a client's request and the server's own form, above all
 * at the edges of the buffers. Req builds a small request by hand; a test places text in it, sets
 * dataend to say where the received data stops, and calls ctosstring or ctosbuffer. stocstring is
 * tested the other way, writing into the reply. Fill bytes around the text reveal a read or write
 * past the limit.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "srvfake.h"

namespace {

struct Req {
    FakeRequest f;
    unsigned char msg[64] = {};
    char n1[SMB_NAMEBUF_SIZE], n2[SMB_NAMEBUF_SIZE];
    // Unicode is on by default; a test clears flags2 for the single-byte form. dataend is left to
    // the test and must be set before a conversion from the request.
    Req() {
        f.req.request = msg;
        f.req.name1 = n1;
        f.req.name2 = n2;
        f.req.flags2 = SMB_FLAGS2_UNICODE;
    }
    // UTF-16 of an ASCII text at the given offset, with or without its terminator.
    void put(int off, const char *t, bool nul = true) {
        int i = 0;
        for (; t[i]; i++) {
            msg[off + 2 * i] = uint8_t(t[i]);
            msg[off + 2 * i + 1] = 0;
        }
        if (nul)
            msg[off + 2 * i] = msg[off + 2 * i + 1] = 0;
    }
};

TEST(CtosString, UnicodeFromNextEvenAddress) {
    Req r;
    r.put(10, "share");
    // Five characters take bytes 10 to 19 and the terminator 20 and 21, so the data ends exactly
    // behind the string.
    r.f.req.dataend = r.msg + 22;
    uint32_t st = 0;
    char *s = ctosstring(&r.f.req, reinterpret_cast<char *>(r.msg + 9), &st);
    ASSERT_NE(s, nullptr);
    // The start at 9 is moved to 10 and the result is written over the request's own bytes.
    EXPECT_EQ(s, reinterpret_cast<char *>(r.msg + 10));
    EXPECT_STREQ(s, "share");
}

TEST(CtosString, MustEndInsideTheData) {
    Req r;
    r.put(10, "share", false);
    // Non-zero fill after the data keeps a stray zero from ending the string by chance.
    memset(r.msg + 20, 'x', sizeof r.msg - 20);
    r.f.req.dataend = r.msg + 20;
    uint32_t st = 0;
    EXPECT_EQ(ctosstring(&r.f.req, reinterpret_cast<char *>(r.msg + 10), &st), nullptr);
    EXPECT_NE(st, 0u);
    // Alignment alone would pass the end.
    r.f.req.dataend = r.msg + 9;
    st = 0;
    EXPECT_EQ(ctosstring(&r.f.req, reinterpret_cast<char *>(r.msg + 9), &st), nullptr);
    EXPECT_EQ(ctosbuffer(&r.f.req, reinterpret_cast<char *>(r.msg + 9), r.n1, 4, &st), nullptr);
}

TEST(CtosString, UnmappableCharacter) {
    Req r;
    r.put(10, "ab");
    r.msg[12] = 0x00; // U+4E00: no mapping in the Western code set
    r.msg[13] = 0x4E;
    r.f.req.dataend = r.msg + 30;
    uint32_t st = 0;
    EXPECT_EQ(ctosstring(&r.f.req, reinterpret_cast<char *>(r.msg + 10), &st), nullptr);
    EXPECT_EQ(st, 0xC0000162u);
}

TEST(CtosBuffer, CountedAndBounded) {
    Req r;
    r.put(10, "abcdef", false);
    r.f.req.dataend = r.msg + 22;
    uint32_t st = 0;
    EXPECT_EQ(ctosbuffer(&r.f.req, reinterpret_cast<char *>(r.msg + 10), r.n1, 0, &st), nullptr);
    // The count is in bytes: 8 bytes of UTF-16 are four characters.
    char *s = ctosbuffer(&r.f.req, reinterpret_cast<char *>(r.msg + 10), r.n1, 8, &st);
    ASSERT_EQ(s, r.n1);
    EXPECT_STREQ(s, "abcd");
    // A count of 400 is cut at dataend, which leaves 12 bytes, or six characters.
    s = ctosbuffer(&r.f.req, reinterpret_cast<char *>(r.msg + 10), r.n1, 400, &st);
    ASSERT_EQ(s, r.n1);
    EXPECT_STREQ(s, "abcdef");
    // Not Unicode: converted in place, the string itself.
    r.f.req.flags2 = 0;
    strcpy(reinterpret_cast<char *>(r.msg + 30), "name");
    r.f.req.dataend = r.msg + 40;
    EXPECT_EQ(ctosbuffer(&r.f.req, reinterpret_cast<char *>(r.msg + 30), r.n1, 4, &st),
              reinterpret_cast<char *>(r.msg + 30));
    // A string running past the data end is refused.
    memset(r.msg + 40, 'y', sizeof r.msg - 40);
    r.f.req.dataend = r.msg + 44;
    EXPECT_EQ(ctosstring(&r.f.req, reinterpret_cast<char *>(r.msg + 40), &st), nullptr);
}

TEST(StocString, OddPadAndLimits) {
    Req r;
    // An odd position: the pad goes to 41, the text to 42 through 47 and the terminator to 48 and
    // 49. The result is 3 * 2 + 2 = 8, without the pad.
    unsigned char *dst = r.f.reply + 41;
    memset(r.f.reply + 40, 0xEE, 30);
    EXPECT_EQ(stocstring(&r.f.req, dst, "abc", 20), 8); // pad not counted, terminator counted
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 'a');
    EXPECT_EQ(dst[7], 0);
    EXPECT_EQ(dst[8], 0);
    EXPECT_EQ(dst[9], 0xEE);
    // The high byte of the reply's flags2 must now carry the Unicode bit.
    EXPECT_TRUE(r.f.reply[11] & 0x80);
    // Limit cuts the text and the terminator; nothing past the limit.
    memset(r.f.reply + 40, 0xEE, 30);
    EXPECT_EQ(stocstring(&r.f.req, r.f.reply + 40, "abcdef", 6), 6);
    EXPECT_EQ(r.f.reply[46], 0xEE);
    // Never past the reply buffer.
    unsigned char *end = r.f.reply + sizeof r.f.reply;
    // Only four bytes remain in the reply, so the end of the buffer counts and not the limit of
    // 100.
    EXPECT_LE(stocstring(&r.f.req, end - 4, "abcdef", 100), 4);
    r.f.req.flags2 = 0;
    EXPECT_EQ(stocstring(&r.f.req, r.f.reply + 40, "abc", 10), 4);
    // In the single-byte form the cut string keeps its terminator: three characters and a zero
    // fill the limit of 4, unlike the Unicode case above.
    EXPECT_EQ(stocstring(&r.f.req, r.f.reply + 40, "abcdef", 4), 4);
    EXPECT_STREQ(reinterpret_cast<char *>(r.f.reply + 40), "abc");
}

} // namespace
