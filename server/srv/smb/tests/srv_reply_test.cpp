/*
 * Checks how reply pieces become one message on the transport, and when that message is signed,
 * copied or refused. The fixture swaps the global srv_transport for fakes that write to the Wire
 * behind a global pointer, so two of these tests can't run at once in one process. Pieces passed
 * to sendreply with the more flag gather in the session's output buffer; the final piece sends the
 * message. The tests then compare the number of sends, the joined bytes and the state left in the
 * session. A separate test at the end covers the conversion of DOS dates.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "core/alloc.h"
#include "core/ntlm.h"
#include "srvfake.h"

namespace {

// Records the NetBIOS messages a session sends: pieces with the more flag are joined.
struct Wire {
    std::vector<std::vector<unsigned char>> messages;
    // Bytes of a message whose last send has not come yet. If this is not empty at the end of a
    // test, a message was started and left unfinished.
    std::vector<unsigned char> partial;
    int sends = 0;
    // The largest message the fake transport claims to take; a test lowers it to provoke the size
    // failure.
    int tsdu = 131071;
    bool fail = false;
    const char *last = nullptr; // where the last send took its bytes from
};
// The transport functions get no context of their own, so they reach the current test's record
// through this pointer, set in SetUp.
Wire *wire;

int fake_send(int, int, char *data, int length, int flags) {
    // Counted before the failure check, so failed attempts are included in sends.
    wire->sends++;
    wire->last = data;
    if (wire->fail)
        return -1;
    wire->partial.insert(wire->partial.end(), data, data + length);
    // Bit 0 is the more flag: without it the message is complete and partial starts afresh.
    if (!(flags & 1)) {
        wire->messages.push_back(wire->partial);
        wire->partial.clear();
    }
    return length;
}
int fake_recv(int, int, char *, int, int *) {
    return -1;
}
int fake_tsdu(int, int) {
    return wire->tsdu;
}

struct ReplyFixture : ::testing::Test {
    Wire w;
    FakeRequest f;
    // Copied while the fixture is constructed, before SetUp replaces the functions, so TearDown
    // can put the real transport back.
    SrvTransport saved = srv_transport;
    MD5_CTX *ctx = nullptr;
    void SetUp() override {
        wire = &w;
        srv_transport = {fake_send, fake_recv, fake_tsdu, nullptr};
        ASSERT_EQ(outbuf_init(), 0);
    }
    void TearDown() override {
        srv_transport = saved;
        outbuf_reset();
        lmfree_ctx();
    }
    void lmfree_ctx() { lmfree(ctx); }
    // Makes a signing context and turns signing on for the session. The reply number is 5, so
    // signatures must verify with 5 and fail with another number. TearDown frees the context,
    // which stays null in tests that don't sign.
    void sign_on() {
        unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        unsigned char resp[24] = {0x42};
        uint32_t seq = 0;
        BOOLEAN active = 0;
        ASSERT_EQ(SystemFunction034(key, resp, sizeof resp, &seq, &active, &ctx), 0u);
        f.ses.signkey = ctx;
        f.ses.signstate = 1;
        f.req.replyseq = 5;
    }
    // Pieces of four bytes or more begin with the SMB mark, so the fill character is first found
    // at index 4 of the piece.
    static std::vector<unsigned char> piece(size_t n, unsigned char c) {
        std::vector<unsigned char> p(n, c);
        if (n >= 4)
            memcpy(p.data(), "\xffSMB", 4);
        return p;
    }
};

TEST_F(ReplyFixture, PiecesMakeOneMessage) {
    unsigned char marker;
    // Any non-null value will do: it makes visible that sendreply sets wp back to null.
    f.req.wp = &marker;
    for (int i = 0; i < 3; i++) {
        auto p = piece(100, uint8_t('a' + i));
        EXPECT_EQ(sendreply(&f.req, p.data(), 100, 1), 0);
    }
    EXPECT_EQ(f.req.wp, nullptr);
    EXPECT_EQ(w.sends, 0);
    auto last = piece(100, 'd');
    EXPECT_EQ(sendreply(&f.req, last.data(), 100, 0), 0);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].size(), 400u);
    EXPECT_EQ(w.sends, 1);
    EXPECT_EQ(f.ses.outbuf, nullptr);
    // With nothing collected, an empty piece is accepted and is no error, even with a null
    // pointer.
    EXPECT_EQ(sendreply(&f.req, nullptr, 0, 1), 0);
}

TEST_F(ReplyFixture, UnsignedLargePieceFlushesThenGoesDirect) {
    auto small = piece(100, 's');
    auto big = piece(40000, 'b');
    EXPECT_EQ(sendreply(&f.req, small.data(), 100, 1), 0);
    EXPECT_EQ(sendreply(&f.req, big.data(), 40000, 0), 0);
    // The 100 collected bytes go out first with the more flag, then the large piece straight after
    // them: two sends, but one message for the client.
    EXPECT_EQ(w.sends, 2);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].size(), 40100u);
    // The second piece starts at 100 and its mark takes four bytes, so 104 holds its first fill
    // character.
    EXPECT_EQ(w.messages[0][104], 'b');
}

TEST_F(ReplyFixture, SignedPiecesGrowAndSignOnce) {
    sign_on();
    auto a = piece(20000, 'x');
    auto b = piece(20000, 'y');
    EXPECT_EQ(sendreply(&f.req, a.data(), 20000, 1), 0);
    EXPECT_EQ(sendreply(&f.req, b.data(), 20000, 0), 0);
    // The signature covers the whole message, so nothing may leave before the last piece is there.
    // The buffer has to grow to 40000 bytes, where the unsigned case above would flush early.
    EXPECT_EQ(w.sends, 1);
    ASSERT_EQ(w.messages.size(), 1u);
    auto &m = w.messages[0];
    ASSERT_EQ(m.size(), 40000u);
    EXPECT_TRUE(SystemFunction036(5, ctx, m.data(), uint32_t(m.size())));
    EXPECT_FALSE(SystemFunction036(6, ctx, m.data(), uint32_t(m.size())));
}

// One piece of 65536 bytes on a signing session: one correctly signed message, never an unsigned
// part of a signed message.
TEST_F(ReplyFixture, SignedSinglePieceLargerThanBuffer) {
    sign_on();
    auto p = piece(65536, 'z');
    EXPECT_EQ(sendreply(&f.req, p.data(), 65536, 0), 0);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.sends, 1);
    EXPECT_TRUE(SystemFunction036(5, ctx, w.messages[0].data(), 65536));
}

TEST_F(ReplyFixture, NoSignFlagSendsUnsigned) {
    sign_on();
    f.req.nosign = 1;
    auto p = piece(200, 'n');
    EXPECT_EQ(sendreply(&f.req, p.data(), 200, 0), 0);
    ASSERT_EQ(w.messages.size(), 1u);
    // The session could sign, but the bytes must arrive exactly as given, with no signature
    // written into them.
    EXPECT_EQ(w.messages[0], p);
}

TEST_F(ReplyFixture, OversizeMessageFailsWholeAndDisconnects) {
    w.tsdu = 1000;
    auto a = piece(600, 'a');
    EXPECT_EQ(sendreply(&f.req, a.data(), 600, 1), 0);
    // The first 600 bytes fit the limit of 1000, but 1200 don't. Nothing has been sent at that
    // point, so the client gets no part of the message.
    EXPECT_EQ(sendreply(&f.req, a.data(), 600, 0), -1);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(w.partial.empty());
    EXPECT_TRUE(f.ses.flags & SES_DISCONNECT);
    // Ten bytes would fit; the call fails because the session is already marked for disconnection.
    EXPECT_EQ(sendreply(&f.req, a.data(), 10, 0), -1);
}

TEST_F(ReplyFixture, SendFailureMarksDisconnect) {
    w.fail = true;
    auto a = piece(100, 'a');
    EXPECT_EQ(sendreply(&f.req, a.data(), 100, 0), -1);
    EXPECT_TRUE(f.ses.flags & SES_DISCONNECT);
    EXPECT_EQ(f.ses.outbuf, nullptr);
    char buf[10];
    int fl;
    EXPECT_EQ(recv_raw(&f.req, buf, sizeof buf, &fl), -1);
}

// A whole unsigned message is sent from the caller's buffer; one with pieces collected before it,
// or a signed one, goes out from the output buffer.
TEST_F(ReplyFixture, WholeUnsignedMessageIsSentWithoutACopy) {
    auto a = piece(3000, 'a');
    EXPECT_EQ(sendreply(&f.req, a.data(), 3000, 0), 0);
    // Comparing addresses, not contents, is what proves that no copy was made.
    EXPECT_EQ(w.last, reinterpret_cast<const char *>(a.data()));
    EXPECT_EQ(f.ses.outbuf, nullptr);
    auto b = piece(100, 'b');
    EXPECT_EQ(sendreply(&f.req, b.data(), 100, 1), 0);
    EXPECT_EQ(sendreply(&f.req, a.data(), 3000, 0), 0);
    EXPECT_NE(w.last, reinterpret_cast<const char *>(a.data()));
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[0], a);
    EXPECT_EQ(w.messages[1].size(), 3100u);
    EXPECT_EQ(w.messages[1][100], 0xFF) << "the second piece follows the first";
    sign_on();
    EXPECT_EQ(sendreply(&f.req, a.data(), 3000, 0), 0);
    EXPECT_NE(w.last, reinterpret_cast<const char *>(a.data()));
    ASSERT_EQ(w.messages.size(), 3u);
    // The third message has the same input as the first, but signing writes into it, so it is
    // checked by its signature and not by comparison.
    EXPECT_TRUE(SystemFunction036(5, ctx, w.messages[2].data(), 3000));
}

TEST_F(ReplyFixture, BuffersAreReused) {
    OutBuf *a = outbuf_get();
    OutBuf *b = outbuf_get();
    EXPECT_NE(a, b);
    outbuf_release(a);
    // The buffer released last is the next one handed out, while b is still in use.
    EXPECT_EQ(outbuf_get(), a);
    // A write position inside the buffer shows whether growing keeps it. 100 bytes already fit the
    // capacity, so the same buffer must come back unchanged.
    a->wp = a->data + 10;
    ASSERT_EQ(outbuf_grow(a, 100), a);
    EXPECT_EQ(a->capacity, 0x10000u);
    EXPECT_EQ(a->wp, a->data + 10);
}

} // namespace

// A DOS date and time from a client (here with the server's zone at UTC): the UNIX time, or -1
// when the date or time cannot be.
TEST(DosTime, ToUnixTime) {
    // Changes the zone for the whole process; tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Row {
        uint16_t date, time;
        long want;
    };
    // The date packs the years since 1980, month and day as y << 9 | m << 5 | d; the time packs h
    // << 11 | m << 5 | seconds / 2. For 2025-06-15, 45 * 512 + 6 * 32 + 15 = 23247. Seconds are
    // kept in steps of two, so 58 is the highest in a valid minute.
    const Row rows[] = {
        {23247, 25692, 1749990896},              // 2025-06-15 12:34:56
        {(0 << 9) | (1 << 5) | 1, 0, 315532800}, // 1980-01-01 00:00:00
        {22621, 49021, 1709251198},              // 2024-02-29 23:59:58
        {(45 << 9) | (13 << 5) | 1, 0, -1},      // month 13
        {(45 << 9) | (2 << 5) | 29, 0, -1},      // 29 February 2025
        {23247, (24 << 11), -1},                 // hour 24
    };
    for (const Row &r : rows)
        EXPECT_EQ(dos2unixtime(r.date, r.time), r.want) << r.date << " " << r.time;
}
