// The reply senders: responses cut to the session's buffer size, the converter gap left out,
// TRANSACTION2 alignment, status mapping, signing of every response of one reply.
#include "srvtrans/transsend.h"

#include <gtest/gtest.h>

#include "core/alloc.h"
#include "core/ntlm.h"
#include "srvtrans/transreq.h"
#include "transbed.h"

using namespace transbed;

namespace {

// Stands in for a handler that has just finished: the request points at 64 parameter bytes and
// 16000 data bytes. Each test sets the sizes, mostly through totals(), calls a sender and examines
// what the transport recorded in bed.msgs.
struct Sender : ::testing::Test {
    Bed bed;
    TransRequest tr{};
    Bytes pbuf = Bytes(64), dbuf = Bytes(16000);

    void SetUp() override {
        Trans t;
        t.name = "\\PIPE\\LANMAN";
        t.params = {0, 0};
        // Loading a primary first gives the reply its header and the request its parsed fields
        // before a sender uses them.
        ASSERT_TRUE(bed.load(Bed::primary(t)));
        bed.req.tr_req = &tr;
        bed.req.tr_param = pbuf.data();
        bed.req.tr_paramlen = uint32_t(pbuf.size());
        bed.req.tr_data = dbuf.data();
        bed.req.tr_datalen = uint32_t(dbuf.size());
        // With i * 13 alone the bytes would repeat every 256, and a copy taken 256 bytes off would
        // go unnoticed. The added i >> 8 makes byte 0 a 0 and byte 256 a 1.
        for (size_t i = 0; i < dbuf.size(); i++)
            dbuf[i] = uint8_t(i * 13 + (i >> 8));
    }
    void TearDown() override {
        // Both buffers belong to the fixture's vectors, so the request only lets go of them, while
        // scratch is heap memory and is freed.
        bed.req.tr_param = bed.req.tr_data = nullptr;
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    // The senders read their sizes from the reply words. The data total counts what the client
    // receives, so it leaves out the conv bytes skipped after the first fixed bytes.
    void totals(uint16_t params, uint16_t data, uint16_t conv = 0, uint16_t fixed = 0) {
        bed.req.rwordcount = 10;
        bed.req.rwords[TRW_TOTALPARAM] = params;
        bed.req.rwords[TRW_TOTALDATA] = data;
        bed.req.rwords[TRW_CONVERTER] = conv;
        bed.req.rwords[TRW_FIXEDLEN] = fixed;
        bed.req.rwords[TRW_SETUPCOUNT] = 0;
    }
    // The data the client reassembles from every response, checked piece by piece.
    Bytes reassemble(bool trans2 = false) {
        Bytes all;
        for (const Bytes &m : bed.msgs) {
            Resp r{m};
            EXPECT_EQ(r.wc(), 10);
            EXPECT_LE(m.size(), bed.ses.maxbuf);
            // Each displacement must equal the number of bytes collected so far, which rules out
            // gaps, overlaps and a wrong order.
            EXPECT_EQ(r.w(TRW_DATADISP), all.size());
            if (r.w(TRW_DATACOUNT)) {
                EXPECT_EQ(r.w(TRW_DATAOFFSET) % (trans2 ? 4 : 1), 0);
            }
            Bytes d = r.data();
            all.insert(all.end(), d.begin(), d.end());
        }
        return all;
    }
};

TEST_F(Sender, SplitToTheBufferSize) {
    // The first response has room for at most 4356 - 55 - 4 = 4297 data bytes, so 6000 need a
    // second one.
    totals(4, 6000);
    ASSERT_EQ(trans_send(&bed.req, 0), 0);
    ASSERT_EQ(bed.msgs.size(), 2u);
    Resp a{bed.msgs[0]}, b{bed.msgs[1]};
    // 32 header bytes, the word count, ten words and the byte count make 55, and trans_send adds
    // no padding. The second response has no parameters, so its data starts there instead.
    EXPECT_EQ(a.w(TRW_PARAMOFFSET), 55);
    EXPECT_EQ(b.w(TRW_DATADISP), a.w(TRW_DATACOUNT));
    EXPECT_EQ(b.w(TRW_PARAMCOUNT), 0);
    EXPECT_EQ(b.w(TRW_DATAOFFSET), 55);
    EXPECT_EQ(b.m[9] & 0x80, 0x80);
    EXPECT_EQ(reassemble(), Bytes(dbuf.begin(), dbuf.begin() + 6000));
    // The responses have already gone out, so no reply may be left for the core to send.
    EXPECT_EQ(bed.req.wp, nullptr);
}

// A client that gave a smaller MaxBufferSize at session setup than this server's gets no
// response larger than its own buffer, from either sender.
TEST_F(Sender, ClientBufferBoundsEveryResponse) {
    // The session's own size is set out of the way, so that only maxmsg can limit the responses.
    bed.ses.maxbuf = 65535;
    bed.ses.maxmsg = 1024;
    for (bool trans2 : {false, true}) {
        SCOPED_TRACE(trans2);
        bed.msgs.clear();
        totals(4, 9000);
        ASSERT_EQ(trans2 ? trans2_send(&bed.req) : trans_send(&bed.req, 0), 0);
        // A response holds at most 1024 - 55 = 969 data bytes and nine of them 8721, so the count
        // cannot be lower than this.
        EXPECT_GE(bed.msgs.size(), 9u);
        size_t data = 0;
        for (const Bytes &m : bed.msgs) {
            EXPECT_LE(m.size(), 1024u);
            data += Resp{m}.data().size();
        }
        EXPECT_EQ(data, 9000u);
    }
}

// The variable part starts conv bytes after the fixed part in the buffer; the client sees them
// back to back, and fixed-part offsets minus the converter find the variable bytes.
TEST_F(Sender, ConverterGapAcrossResponses) {
    struct Row {
        uint32_t maxbuf;
        uint16_t fixed, conv, total;
    } rows[] = {
        {4356, 4000, 3000, 6000}, // the fixed part ends inside the first response
        {4356, 4400, 1000, 9000}, // inside the second
        {1000, 20, 5000, 2500},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fixed);
        bed.msgs.clear();
        bed.ses.maxbuf = row.maxbuf;
        // In the first row the client gets bytes 0 to 3999 and then 7000 to 8999, 6000 in all. The
        // first response has room for 4356 - 55 - 8 = 4293 bytes, so it crosses the gap after
        // 4000; in the second row 4400 does not fit and the gap falls in the next response.
        totals(8, row.total, row.conv, row.fixed);
        ASSERT_EQ(trans_send(&bed.req, 0), 0);
        Bytes all = reassemble();
        Bytes want(dbuf.begin(), dbuf.begin() + row.fixed);
        want.insert(want.end(), dbuf.begin() + row.fixed + row.conv,
                    dbuf.begin() + row.conv + row.total);
        EXPECT_EQ(all, want);
        Bytes p = Resp{bed.msgs[0]}.params();
        // The second parameter word hands the client the converter it has to subtract.
        EXPECT_EQ(get16(p.data() + 2), row.conv);
        // An offset into the variable area of the buffer, minus the converter.
        uint32_t off = row.fixed + row.conv + 7;
        // In the first row off is 7007, found at 4007 in the data the client put together.
        EXPECT_EQ(all[off - row.conv], dbuf[off]);
    }
}

TEST_F(Sender, StatusWordAndMappedStatus) {
    totals(2, 0);
    // For a remote administration call the status travels in the first parameter word.
    ASSERT_EQ(trans_send(&bed.req, 2123), 0);
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(get16(Resp{bed.msgs[0]}.params().data()), 2123);

    // Not remote administration: the status is the response's error.
    struct Row {
        int status;
        bool nt;
        uint32_t want;
    } rows[] = {
        {5, false, 0x00050001},  {5, true, 0xC0000022},    {234, true, 0x80000005},
        {50, false, 0x00320001}, {234, false, 0x00EA0001},
    };
    // From here on the reply words carry no status. A DOS client gets class 1 with the code in the
    // upper half, so 234 (0xEA) becomes 0x00EA0001; a client with capability bit 0x40 gets an NT
    // status.
    tr.api = TR_NOAPI;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        bed.msgs.clear();
        // All rows share one reply header, so the status of the row before must not be taken for
        // this one's.
        memset(bed.reply + 5, 0, 4);
        bed.ses.caps = row.nt ? 0x40 : 0;
        totals(0, 20);
        ASSERT_EQ(trans_send(&bed.req, row.status), 0);
        ASSERT_EQ(bed.msgs.size(), 1u);
        Resp r{bed.msgs[0]};
        EXPECT_EQ(r.status(), row.want);
        EXPECT_EQ(r.data().size(), 20u); // the data goes out with a warning or an error alike
    }
}

TEST_F(Sender, SmallBuffersEndWithAnError) {
    struct Row {
        uint32_t maxbuf;
        uint16_t params, data;
    } rows[] = {{40, 4, 100}, {55, 0, 100}, {0, 0, 10}, {60, 8, 10}};
    // 40 and 0 cannot hold even the 55 fixed bytes, 55 leaves no room for data, and at 60 the 8
    // parameter bytes would end at 63. Nothing may be sent in part; the core is left class 2, code
    // 1.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.maxbuf);
        bed.msgs.clear();
        memset(bed.reply + 5, 0, 4);
        bed.ses.maxbuf = row.maxbuf;
        totals(row.params, row.data);
        EXPECT_LT(trans_send(&bed.req, 0), 0);
        EXPECT_TRUE(bed.msgs.empty());
        EXPECT_EQ(bed.errclass(), 2);
        EXPECT_EQ(bed.errcode(), 1);
        // trans2_send is left out for the row of 60, because it can split parameters over several
        // responses. Its own first byte lies at 56, so it needs at least 57.
        if (row.maxbuf < 57) {
            EXPECT_LT(trans2_send(&bed.req), 0);
            EXPECT_TRUE(bed.msgs.empty());
        }
    }
    bed.msgs.clear();
    // Totals beyond the reply buffers are not sent from whatever follows them.
    bed.ses.maxbuf = 4356;
    // One limit at a time is passed: 100 parameter bytes against 64, then 17000 data bytes against
    // 16000.
    totals(100, 0);
    EXPECT_LT(trans_send(&bed.req, 0), 0);
    totals(0, 17000);
    EXPECT_LT(trans_send(&bed.req, 0), 0);
    // 15000 bytes would fit by themselves, but with the gap of 2000 the last one would lie at
    // 16999, past the buffer's end.
    totals(4, 15000, 2000, 10);
    EXPECT_LT(trans_send(&bed.req, 0), 0);
    EXPECT_TRUE(bed.msgs.empty());
}

TEST_F(Sender, FailedSendStopsAtOnce) {
    // 12000 bytes take three responses. The first is recorded and the second refused, which the
    // sender has to report with a negative result.
    totals(4, 12000);
    sendfail_after = 1;
    EXPECT_LT(trans_send(&bed.req, 0), 0);
    EXPECT_EQ(bed.msgs.size(), 1u);
}

TEST_F(Sender, Trans2Layout) {
    // Values other than zero let the pad bytes checked below stand out from the parameters.
    for (int i = 0; i < 10; i++)
        pbuf[i] = uint8_t(0xA0 + i);
    totals(10, 6000);
    ASSERT_EQ(trans2_send(&bed.req), 0);
    ASSERT_EQ(bed.msgs.size(), 2u);
    Resp a{bed.msgs[0]};
    // The parameters move from 55 to 56, a multiple of 4, and end at 66; two pad bytes bring the
    // data to 68. The byte count includes both paddings, hence 1 + 10 + 2 before the data.
    EXPECT_EQ(a.w(TRW_PARAMOFFSET), 56);
    EXPECT_EQ(a.w(TRW_DATAOFFSET), 68);
    EXPECT_EQ(a.bcc(), 1 + 10 + 2 + a.w(TRW_DATACOUNT));
    EXPECT_EQ(a.params(), Bytes(pbuf.begin(), pbuf.begin() + 10));
    EXPECT_EQ(a.m[66], 0);
    EXPECT_EQ(a.m[67], 0);
    EXPECT_EQ(reassemble(true), Bytes(dbuf.begin(), dbuf.begin() + 6000));
}

TEST_F(Sender, Trans2ParametersInPieces) {
    Bytes big(3000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 3);
    // The fixture's buffer holds 64 bytes, so 3000 need one of their own, with the length set to
    // match.
    bed.req.tr_param = big.data();
    bed.req.tr_paramlen = uint32_t(big.size());
    bed.ses.maxbuf = 1000;
    // At most 1000 - 56 = 944 parameter bytes fit in a response, so 3000 need at least four.
    totals(3000, 500);
    ASSERT_EQ(trans2_send(&bed.req), 0);
    Bytes params, data;
    for (const Bytes &m : bed.msgs) {
        Resp r{m};
        EXPECT_LE(m.size(), 1000u);
        if (r.w(TRW_PARAMCOUNT)) {
            EXPECT_EQ(r.w(TRW_PARAMDISP), params.size());
            Bytes p = r.params();
            params.insert(params.end(), p.begin(), p.end());
        }
        if (r.w(TRW_DATACOUNT)) {
            // Data may start only once all parameters are out. The parameters of the same response
            // were added just above, so one response may end the first and begin the second.
            EXPECT_EQ(params.size(), 3000u);
            EXPECT_EQ(r.w(TRW_DATADISP), data.size());
            Bytes d = r.data();
            data.insert(data.end(), d.begin(), d.end());
        }
    }
    EXPECT_EQ(params, big);
    EXPECT_EQ(data, Bytes(dbuf.begin(), dbuf.begin() + 500));
    // The local buffer ends with this test, so the request must not keep pointing at it.
    bed.req.tr_param = pbuf.data();
}

TEST_F(Sender, Trans2OneWord) {
    // This global selects the form of the reply: here one word of data, placed at 55 without the
    // alignment that trans2_send applies.
    trans2_ioctlfunc = 0x60;
    memset(bed.req.rwords, 0, sizeof bed.req.rwords);
    ASSERT_EQ(trans2_send_oneword(&bed.req), 0);
    ASSERT_EQ(bed.msgs.size(), 1u);
    Resp r{bed.msgs[0]};
    EXPECT_EQ(r.w(TRW_TOTALDATA), 2);
    EXPECT_EQ(r.w(TRW_DATAOFFSET), 55);
    EXPECT_EQ(r.data().size(), 2u);
    // With this value the reply has no bytes after its words.
    trans2_ioctlfunc = 0x48;
    bed.msgs.clear();
    ASSERT_EQ(trans2_send_oneword(&bed.req), 0);
    EXPECT_EQ(Resp{bed.msgs[0]}.bcc(), 0);
}

// Every response of one reply carries the signature of the request's reply number.
TEST_F(Sender, EveryResponseSigned) {
    unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char resp[24] = {7};
    uint32_t seq = 0;
    BOOLEAN active = 0;
    MD5_CTX *ctx = nullptr;
    // Builds the signing context from the key and the response; it is allocated for the caller,
    // who frees it at the end.
    ASSERT_EQ(SystemFunction034(key, resp, sizeof resp, &seq, &active, &ctx), 0);
    bed.ses.signkey = ctx;
    bed.ses.signstate = 1;
    bed.req.replyseq = 41;
    totals(4, 9000);
    ASSERT_EQ(trans_send(&bed.req, 0), 0);
    // Three responses, since two hold at most 4297 + 4301 = 8598 of the 9000 bytes. All must
    // verify with number 41, and failing with 42 shows that the number really enters the
    // signature.
    ASSERT_EQ(bed.msgs.size(), 3u);
    for (Bytes &m : bed.msgs) {
        EXPECT_TRUE(SystemFunction036(41, ctx, m.data(), unsigned(m.size())));
        EXPECT_FALSE(SystemFunction036(42, ctx, m.data(), unsigned(m.size())));
    }
    // The session gives up the context before it is freed, so that it holds no dangling pointer.
    bed.ses.signkey = nullptr;
    lmfree(ctx);
}

} // namespace
