// TRANSACTION2 intake and dispatch: the word checks of the primary and its secondaries, pieces
// gathered on the session, one-way requests, the subcommand table's refusals, the printer ioctl
// answers and the bounds of the debug dumps, driven through a request context.
#include "srvtrans/trans2.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "core/alloc.h"
#include "core/debug.h"
#include "srvtrans/transsend.h"
#include "testsupport/support.h"
#include "transbed.h"

using namespace transbed;

namespace {

// One TRANSACTION2 piece as the client sends it: no name, the parameters at a 4-byte boundary,
// then the data.
struct T2 {
    // The first setup word is the subcommand that selects the handler.
    std::vector<uint16_t> setup = {5};
    Bytes params, data;
    // A value of -1 announces just what this piece carries. A larger total leaves the transaction
    // pending until secondaries bring the rest.
    int totparam = -1, totdata = -1;
    uint16_t maxparam = 10, maxdata = 1024, flags = 0;
    uint16_t pid = 100, mid = 1, uid = 1, tid = 1;
    int wordcount = -1; // -1: 14 + setup count
    int setupbyte = -1; // -1: the setup count
};

// Builds the message front to back and fills the words last, once the offsets are known. With one
// setup word the words start at byte 33, the byte count is at 63 and the body at 65, so four
// parameter bytes are padded to offset 68 and the data lands at 72.
Bytes primary(const T2 &t) {
    Trans h;
    h.pid = t.pid;
    h.mid = t.mid;
    h.uid = t.uid;
    h.tid = t.tid;
    Bytes b = Bed::header(0x32, h);
    // An explicit word count may disagree with the setup words, which is how the malformed cases
    // are made.
    size_t nw = t.wordcount >= 0 ? size_t(t.wordcount) : 14 + t.setup.size();
    b.push_back(uint8_t(nw));
    size_t words = b.size();
    b.resize(b.size() + 2 * nw + 2, 0);
    size_t bcc = b.size() - 2;
    while (b.size() & 3)
        b.push_back(0);
    size_t poff = b.size();
    b.insert(b.end(), t.params.begin(), t.params.end());
    while (b.size() & 3)
        b.push_back(0);
    size_t doff = b.size();
    b.insert(b.end(), t.data.begin(), t.data.end());
    // Entries up to 13 are written below even when fewer words are sent, so a short count still
    // gets a vector of 24. Only the first nw entries reach the message.
    std::vector<uint16_t> w(nw > 14 ? nw : 24, 0);
    w[0] = uint16_t(t.totparam < 0 ? t.params.size() : t.totparam);
    w[1] = uint16_t(t.totdata < 0 ? t.data.size() : t.totdata);
    w[2] = t.maxparam;
    w[3] = t.maxdata;
    w[5] = t.flags;
    w[9] = uint16_t(t.params.size());
    w[10] = uint16_t(poff);
    w[11] = uint16_t(t.data.size());
    w[12] = uint16_t(doff);
    w[13] = uint16_t(t.setupbyte >= 0 ? t.setupbyte : int(t.setup.size()));
    // Setup words that do not fit the vector are dropped, so the message never carries more words
    // than its count says.
    for (size_t i = 0; i < t.setup.size() && 14 + i < w.size(); i++)
        w[14 + i] = t.setup[i];
    for (size_t i = 0; i < nw; i++)
        put16(b, words + 2 * i, w[i]);
    // The byte count covers all that follows it, padding included. In the example of four
    // parameter bytes and no data it is 72 - 63 - 2 = 7.
    put16(b, bcc, uint16_t(b.size() - bcc - 2));
    return b;
}

// A secondary: parameters at pdisp and data at ddisp.
struct Piece {
    Bytes params, data;
    // The displacements say where this piece belongs in the whole parameter and data blocks, not
    // where it lies in the message.
    uint16_t pdisp = 0, ddisp = 0;
    int totparam = -1, totdata = -1;
    int wordcount = 9;
    uint32_t dataoffset_bump = 0; // moves the data offset past the message
};

// Uses the ids of the primary it continues, so a test makes a mismatch by passing a changed T2.
// Nine words put the byte count at 51 and the body at 56 after padding; the data follows the
// parameters with no padding between.
Bytes secondary(const T2 &t, const Piece &p) {
    Trans h;
    h.pid = t.pid;
    h.mid = t.mid;
    h.uid = t.uid;
    h.tid = t.tid;
    Bytes b = Bed::header(0x33, h);
    b.push_back(uint8_t(p.wordcount));
    size_t words = b.size();
    b.resize(b.size() + 2 * size_t(p.wordcount) + 2, 0);
    size_t bcc = b.size() - 2;
    while (b.size() & 3)
        b.push_back(0);
    size_t poff = b.size();
    b.insert(b.end(), p.params.begin(), p.params.end());
    size_t doff = b.size();
    b.insert(b.end(), p.data.begin(), p.data.end());
    // The total is taken from the piece if it sets one, else from the announced total of the
    // primary, else from the size of the primary's own block.
    uint16_t tp = uint16_t(p.totparam >= 0 ? p.totparam
                                           : (t.totparam >= 0 ? t.totparam : int(t.params.size())));
    uint16_t td =
        uint16_t(p.totdata >= 0 ? p.totdata : (t.totdata >= 0 ? t.totdata : int(t.data.size())));
    uint16_t w[9] = {tp,
                     td,
                     uint16_t(p.params.size()),
                     uint16_t(poff),
                     p.pdisp,
                     uint16_t(p.data.size()),
                     uint16_t(doff + p.dataoffset_bump),
                     p.ddisp,
                     0xFFFF};
    // Words past the count are left out, so a count of 8 drops the closing 0xFFFF and keeps the
    // rest in place.
    for (int i = 0; i < p.wordcount && i < 9; i++)
        put16(b, words + 2 * size_t(i), w[i]);
    put16(b, bcc, uint16_t(b.size() - bcc - 2));
    return b;
}

struct Trans2Test : ::testing::Test {
    Bed bed;
    void TearDown() override {
        // The loop ends only because trans2_free takes the record off the session's list.
        while (bed.ses.translist)
            trans2_free(&bed.req, bed.ses.translist);
        // The debug state is not part of the bed, so it is switched off here to keep one test from
        // dumping in the next.
        Debug_chgstate(0);
    }
    void run(const Bytes &m) {
        ASSERT_TRUE(bed.load(m));
        // Byte 4 of the header is the command and picks the entry point, as a server's dispatch
        // would.
        if (m[4] == 0x32)
            trans2_handler(&bed.req);
        else
            trans2_secondary(&bed.req);
        // Scratch memory belongs to one message and is released before the next one is loaded on
        // the same request.
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    int pending() const { return trans_pending_count(&bed.ses); }
    // A refusal is written to the reply header and sends no transaction response, so the list of
    // sent messages must stay empty.
    void expect_error(int cls, int code) const {
        EXPECT_EQ(bed.errclass(), cls);
        EXPECT_EQ(bed.errcode(), code);
        EXPECT_TRUE(bed.msgs.empty());
    }
};

// A TRANSACTION2 whose handler runs: set file-system information, refused by its handler.
T2 refused_setfs() {
    // Its handler answers class 2, code 0xFFFF, while intake answers class 2, code 1. The code
    // therefore tells whether a request got as far as dispatch, and many tests below rest on that.
    T2 t;
    t.setup = {4};
    t.params = {1, 2, 3, 4};
    return t;
}

TEST_F(Trans2Test, WordAndSetupCountsMustAgree) {
    struct Case {
        int wordcount, setupbyte;
        size_t nsetup;
    } cases[] = {
        {14, 0, 0}, // no subcommand at all: the count would read the byte count
        {15, 2, 1}, // SetupCount above what the words hold
        {16, 1, 2}, // more words than SetupCount says
        {13, 0, 0}, // too few words
        {15, 0xFF, 1},
    };
    // The rule is that the word count equals 14 plus SetupCount, with at least one setup word. For
    // 15 words and SetupCount 2 the sum would be 16, so the request is refused.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.wordcount << "/" << c.setupbyte);
        bed.msgs.clear();
        T2 t = refused_setfs();
        t.setup.assign(c.nsetup, 4);
        t.wordcount = c.wordcount;
        t.setupbyte = c.setupbyte;
        // The reply is zeroed so that the error of the case before cannot satisfy the check.
        memset(bed.reply, 0, sizeof bed.reply);
        run(primary(t));
        expect_error(2, 1);
        EXPECT_EQ(pending(), 0);
    }
}

TEST_F(Trans2Test, SubcommandsAboveTheTableAndRefusedOnesAreErrors) {
    struct Case {
        uint16_t sub;
        int cls, code;
    } cases[] = {
        {16, 2, 65},    {0xFFFF, 2, 65}, {14, 2, 65},     {15, 2, 65},
        {4, 2, 0xFFFF}, {9, 2, 0xFFFF},  {11, 2, 0xFFFF}, {12, 2, 0xFFFF},
    };
    // Numbers past the table and the unserved 14 and 15 give code 65. The other four are refused
    // with 0xFFFF.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        T2 t;
        t.setup = {c.sub};
        t.params = {0, 0, 0, 0};
        run(primary(t));
        expect_error(c.cls, c.code);
        // A refused request must not leave reply parameters or gathered arguments on the request,
        // which is used again for the next message.
        EXPECT_EQ(bed.req.tr_param, nullptr);
        EXPECT_EQ(bed.req.tr_args, nullptr);
    }
}

TEST_F(Trans2Test, PiecesOutsideTheMessageAreRefused) {
    T2 t = refused_setfs();
    // Word 10 is the parameter offset, at byte 53. Size minus one leaves one byte where four are
    // claimed, so the offset alone is in range and the sum of offset and count is what must be
    // checked.
    Bytes m = primary(t);
    // The parameter offset past the received bytes.
    put16(m, 33 + 2 * 10, uint16_t(m.size() - 1));
    run(m);
    expect_error(2, 1);
    // More parameters in this piece than the total announces.
    t.totparam = 2;
    run(primary(t));
    expect_error(2, 1);
}

TEST_F(Trans2Test, PiecesGatherInOrderAndAnswerOnce) {
    // Subcommand 4 reaches its (refusing) handler only when every byte is in.
    T2 t = refused_setfs();
    // One byte comes with the primary and 100 with each secondary, which makes the announced 201.
    // The parameters are complete from the start, so the secondaries carry none.
    t.data = {9};
    t.totdata = 201;
    run(primary(t));
    EXPECT_TRUE(bed.interim());
    EXPECT_EQ(pending(), 1);

    Piece a;
    a.data = Bytes(100, 7);
    a.ddisp = 1;
    run(secondary(t, a));
    EXPECT_EQ(bed.req.wp, nullptr); // no response to a middle piece
    EXPECT_EQ(bed.status(), 0u);
    EXPECT_TRUE(bed.msgs.empty());
    EXPECT_EQ(pending(), 1);

    Piece b;
    b.data = Bytes(100, 8);
    // 1 + 100 bytes have arrived, so the next piece must start at exactly 101.
    b.ddisp = 101;
    run(secondary(t, b));
    expect_error(2, 0xFFFF);       // the handler ran
    EXPECT_EQ(bed.reply[4], 0x32); // answered as a TRANSACTION2
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(bed.req.tr_args, nullptr);
}

TEST_F(Trans2Test, SecondariesMustMatchAndFollowOn) {
    T2 t = refused_setfs();
    t.data = {1};
    t.totdata = 50;
    struct Case {
        const char *what;
        std::function<void(T2 &, Piece &)> change;
        // A secondary with another id finds no record and must not harm the one that is pending.
        // One that does find its record but is malformed ends that transaction.
        bool dropped; // the pending record is dropped (else left alone)
    } cases[] = {
        {"other pid", [](T2 &x, Piece &) { x.pid = 101; }, false},
        {"other mid", [](T2 &x, Piece &) { x.mid = 2; }, false},
        {"other uid", [](T2 &x, Piece &) { x.uid = 2; }, false},
        {"other tid", [](T2 &x, Piece &) { x.tid = 2; }, false},
        {"gap", [](T2 &, Piece &p) { p.ddisp = 2; }, true},
        {"overlap", [](T2 &, Piece &p) { p.ddisp = 0; }, true},
        {"total below received", [](T2 &, Piece &p) { p.totdata = 0; }, true},
        {"past the lowered total",
         [](T2 &, Piece &p) {
             // One byte has arrived and ten more would make 11, past the lowered total of 5.
             p.totdata = 5;
             p.data = Bytes(10, 1);
         },
         true},
        {"data outside the message", [](T2 &, Piece &p) { p.dataoffset_bump = 4000; }, true},
        {"eight words", [](T2 &, Piece &p) { p.wordcount = 8; }, true},
        {"parameters not where they end",
         [](T2 &, Piece &p) {
             // Four parameter bytes are in, so a fifth belongs at displacement 4 and not at 0. The
             // total of 5 leaves room for it.
             p.params = {1};
             p.pdisp = 0;
             p.totparam = 5;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with a wrong id leave their record behind, and it must go before the next primary
        // or the count of 1 below would not hold.
        while (bed.ses.translist)
            trans2_free(nullptr, bed.ses.translist);
        memset(bed.reply, 0, sizeof bed.reply);
        run(primary(t));
        ASSERT_EQ(pending(), 1);
        // The change is made to a copy, so the primary of the next case keeps its ids.
        T2 x = t;
        Piece p;
        p.data = {2, 3};
        // Displacement 1 is the right place after the primary's single byte, so without the change
        // the piece would be accepted.
        p.ddisp = 1;
        c.change(x, p);
        // The primary has already used the reply buffer; clearing it makes sure the error comes
        // from the secondary.
        memset(bed.reply, 0, sizeof bed.reply);
        run(secondary(x, p));
        expect_error(2, 1);
        EXPECT_EQ(pending(), c.dropped ? 0 : 1);
    }
}

// The piece itself is well formed, and what is wrong is that no primary came before it.
TEST_F(Trans2Test, SecondaryWithoutPendingTransactionIsRefused) {
    T2 t = refused_setfs();
    Piece p;
    p.data = {1};
    run(secondary(t, p));
    expect_error(2, 1);
}

TEST_F(Trans2Test, LoweredTotalsCompleteEarlier) {
    T2 t = refused_setfs();
    t.data = {1, 2};
    t.totdata = 100;
    run(primary(t));
    Piece p;
    p.data = {3};
    p.ddisp = 2;
    // The total falls from 100 to 3, just what has arrived with this piece (2 + 1), so nothing
    // more is awaited.
    p.totdata = 3;
    run(secondary(t, p));
    expect_error(2, 0xFFFF); // complete at 3 bytes: dispatched
    EXPECT_EQ(pending(), 0);
}

TEST_F(Trans2Test, PendingRecordsAreCappedByMaxMpxCt) {
    shm_put32(bed.scnts + SC_MAXMPXCT, 2);
    T2 t = refused_setfs();
    // One byte of ten keeps each primary pending, and separate mids make them separate
    // transactions. With the limit at 2 the third is refused with class 1, code 8, and the first
    // two stay.
    t.totdata = 10;
    t.data = {1};
    for (int i = 0; i < 3; i++) {
        t.mid = uint16_t(10 + i);
        memset(bed.reply, 0, sizeof bed.reply);
        run(primary(t));
    }
    EXPECT_EQ(pending(), 2);
    EXPECT_EQ(bed.errclass(), 1);
    EXPECT_EQ(bed.errcode(), 8);
}

TEST_F(Trans2Test, OneWayRequestGetsNoResponse) {
    T2 t;
    // As bytes the setup is 0A 00 00 00 00 05 00 48, so category 5 is at byte 5 and function 0x48
    // at byte 7. This ioctl is answered when flag 2 is not set, so the silence comes from the
    // flag.
    t.setup = {10, 0, 0x0500, 0x4800};
    t.flags = 0x2;
    run(primary(t));
    EXPECT_TRUE(bed.msgs.empty());
    EXPECT_EQ(bed.req.wp, nullptr);
    EXPECT_EQ(bed.status(), 0u);
}

// Setup words of an ioctl with the category at byte 5 and the function at byte 7.
std::vector<uint16_t> ioctl_setup(uint16_t category, uint16_t function, int words) {
    // Both fields lie across word boundaries, which is why the bytes are laid out first and then
    // paired, low byte first. Category 0x53 with function 0x60 gives the words 0x000A, 0, 0x5300,
    // 0x6000, 0. The array holds five words, so the count must not exceed 5.
    unsigned char b[10] = {10, 0};
    b[5] = uint8_t(category);
    b[6] = uint8_t(category >> 8);
    b[7] = uint8_t(function);
    b[8] = uint8_t(function >> 8);
    std::vector<uint16_t> w;
    for (int i = 0; i < words; i++)
        w.push_back(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
    return w;
}

TEST_F(Trans2Test, PrinterIoctlsAreAnsweredOthersRefused) {
    struct Case {
        uint16_t category, function;
        int words;
        int datacount; // -1: refused
    } cases[] = {
        {5, 0x48, 5, 0},   {5, 0x4D, 5, 0},  {0x53, 0x60, 5, 2},
        {5, 0x40, 5, -1},  {6, 0x48, 5, -1}, {5, 0x48, 3, -1}, // too few setup words
        {5, 0x148, 4, 0}, // byte 8 missing: the function reads 0x48
        {5, 0x148, 5, -1},
    };
    // Three setup words end at byte 5, before the function, and are refused. Four end at byte 7,
    // so the high byte of 0x148 is not sent and the request passes as 0x48; with five words it is
    // seen and refused.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.category << "/" << c.function << "/" << c.words);
        bed.msgs.clear();
        memset(bed.reply, 0, sizeof bed.reply);
        T2 t;
        t.setup = ioctl_setup(c.category, c.function, c.words);
        t.maxparam = 20;
        t.maxdata = 20;
        run(primary(t));
        if (c.datacount < 0) {
            expect_error(2, 0xFFFF);
            continue;
        }
        ASSERT_EQ(bed.msgs.size(), 1u);
        Resp r{bed.msgs[0]};
        EXPECT_EQ(r.status(), 0u);
        // Ten words are the fixed part of the response, so no setup words come back. Word 0 is the
        // parameter total and word 1 the data total.
        EXPECT_EQ(r.wc(), 10);
        EXPECT_EQ(r.w(0), 0);
        EXPECT_EQ(r.w(1), c.datacount);
        EXPECT_EQ(r.bcc(), c.datacount);
    }
}

TEST_F(Trans2Test, DebugDumpsStayInsideTheBuffers) {
    // Three parameter bytes gathered into a record of exactly that size: a 32-byte dump of them
    // would read past the allocation.
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    Debug_chgstate(1);
    // Without this check the test could pass with the dumps switched off and show nothing.
    ASSERT_EQ(Debug_getstate(), 1);
    T2 t = refused_setfs();
    t.params = {1, 2, 3};
    t.data = {4};
    // One byte now and two at displacement 1 force the request through a gathered record instead
    // of the message buffer.
    t.totdata = 3;
    run(primary(t));
    Piece p;
    p.data = {5, 6};
    p.ddisp = 1;
    run(secondary(t, p));
    // This only shows that the handler was reached. A read past the record shows up when the test
    // runs under a memory checker.
    expect_error(2, 0xFFFF);
}

} // namespace
