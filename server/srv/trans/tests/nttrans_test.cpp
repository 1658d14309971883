// NT TRANSACT intake, gathering and reply over a request context with a recording transport, and
// the subcommands that need no real file: pieces in several SMBs, the bounds of offsets, counts
// and totals, matching of secondaries, the split of a reply over the client's buffer size, and the
// file-id, access and notify rules of ioctl, notify, set, query and rename.
#include "srvtrans/nttrans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/trees.h"
#include "testsupport/support.h"
#include "transbed.h"

using namespace transbed;

namespace {

// A server status of facility 0x98 goes out as its DOS class and code: 0xC0982001 as 2/1.
constexpr uint32_t kBadWire = 0x00010002;

// The top byte is widened before its shift, since as an int a value of 0x80 or more shifted by 24
// would reach the sign bit.
uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}
Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
// The first argument is taken by value, so the caller's buffer stays as it was and calls can be
// nested, as the params lambda in SecurityAndRenameRefusals does.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The step of 7 is odd, so the values repeat only after 256 bytes. A piece stored at a wrong
// displacement therefore shows up in a comparison unless it is off by a multiple of 256. Seed 1
// gives 1, 8, 15 and so on.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// Offsets of the primary's fields from the start of the message.
enum : size_t {
    // The word count is byte 32 and the words start at 33. The 19 fixed words take 38 bytes, so
    // setup words, or the byte count when there are none, start at 71. The 32-bit fields sit at
    // multiples of 4 because three bytes precede the one at 36.
    P_MAXSETUP = 33,
    P_TOTALPARAM = 36,
    P_TOTALDATA = 40,
    P_MAXPARAM = 44,
    P_MAXDATA = 48,
    P_PARAMCOUNT = 52,
    P_PARAMOFFSET = 56,
    P_DATACOUNT = 60,
    P_DATAOFFSET = 64,
    P_SETUPCOUNT = 68,
    P_FUNCTION = 69,
};
// The secondary's.
enum : size_t {
    // The 18 words end at 69, where the byte count stands. Offsets count from the start of this
    // message, while displacements count from the start of the whole parameter or data block.
    S_TOTALPARAM = 36,
    S_TOTALDATA = 40,
    S_PARAMCOUNT = 44,
    S_PARAMOFFSET = 48,
    S_PARAMDISP = 52,
    S_DATACOUNT = 56,
    S_DATAOFFSET = 60,
    S_DATADISP = 64,
};

struct Nt {
    uint16_t function = 0;
    std::vector<uint16_t> setup;
    Bytes params, data;
    // Signed 64-bit, so that -1 stays distinct from every 32-bit total, 0xFFFFFFFF included. A
    // total above the piece's own count is what leaves a transact pending after its primary.
    int64_t totparam = -1, totdata = -1; // -1: the counts of this piece
    uint8_t maxsetup = 0;
    uint32_t maxparam = 1024, maxdata = 65536;
    uint16_t pid = 100, mid = 7, uid = 1, tid = 1;
    bool unicode = false;
};

// The result ends just before the word count, which the callers push next as byte 32. The four ids
// copied here are the ones a secondary is matched by.
Bytes header(uint8_t cmd, const Nt &t) {
    Trans h;
    h.pid = t.pid;
    h.mid = t.mid;
    h.uid = t.uid;
    h.tid = t.tid;
    h.unicode = t.unicode;
    return Bed::header(cmd, h);
}

// A primary as clients send it: parameters and data each at a 4-byte boundary.
Bytes primary(const Nt &t) {
    Bytes b = header(0xA0, t);
    // The word count has to include the setup words, because the byte count is looked for right
    // behind the last word.
    b.push_back(uint8_t(19 + t.setup.size()));
    b.resize(b.size() + 38, 0);
    for (uint16_t s : t.setup)
        b = cat(b, le16(s));
    // Without setup words the byte count is at 71 and the bytes start at 73, so three pad bytes
    // put the parameters at 76. Six parameter bytes would end at 82, and two more pads put the
    // data at 84.
    size_t bcc = b.size();
    b.resize(b.size() + 2, 0);
    while (b.size() & 3)
        b.push_back(0);
    size_t poff = b.size();
    b = cat(b, t.params);
    while (b.size() & 3)
        b.push_back(0);
    size_t doff = b.size();
    b = cat(b, t.data);
    // The fields are filled in last, when both offsets are known. Tests that need a malformed
    // message patch the finished bytes at these same places.
    b[P_MAXSETUP] = t.maxsetup;
    put32(b, P_TOTALPARAM, uint32_t(t.totparam < 0 ? t.params.size() : t.totparam));
    put32(b, P_TOTALDATA, uint32_t(t.totdata < 0 ? t.data.size() : t.totdata));
    put32(b, P_MAXPARAM, t.maxparam);
    put32(b, P_MAXDATA, t.maxdata);
    put32(b, P_PARAMCOUNT, uint32_t(t.params.size()));
    put32(b, P_PARAMOFFSET, uint32_t(poff));
    put32(b, P_DATACOUNT, uint32_t(t.data.size()));
    put32(b, P_DATAOFFSET, uint32_t(doff));
    b[P_SETUPCOUNT] = uint8_t(t.setup.size());
    put16(b, P_FUNCTION, t.function);
    // The byte count covers the pad bytes too: all that follows the count itself.
    put16(b, bcc, uint16_t(b.size() - bcc - 2));
    return b;
}

// Only the ids and the unicode flag are used from t. Totals and displacements are passed
// separately so that a test can send ones that contradict the primary or the bytes carried.
Bytes secondary(const Nt &t, uint32_t totparam, uint32_t totdata, const Bytes &params,
                uint32_t pdisp, const Bytes &data, uint32_t ddisp) {
    Bytes b = header(0xA1, t);
    b.push_back(18);
    b.resize(b.size() + 36, 0);
    size_t bcc = b.size();
    b.resize(b.size() + 2, 0);
    // The byte count at 69 ends at 71, so here a single pad byte puts the parameters at 72.
    while (b.size() & 3)
        b.push_back(0);
    size_t poff = b.size();
    b = cat(b, params);
    while (b.size() & 3)
        b.push_back(0);
    size_t doff = b.size();
    b = cat(b, data);
    put32(b, S_TOTALPARAM, totparam);
    put32(b, S_TOTALDATA, totdata);
    put32(b, S_PARAMCOUNT, uint32_t(params.size()));
    put32(b, S_PARAMOFFSET, uint32_t(poff));
    put32(b, S_PARAMDISP, pdisp);
    put32(b, S_DATACOUNT, uint32_t(data.size()));
    put32(b, S_DATAOFFSET, uint32_t(doff));
    put32(b, S_DATADISP, ddisp);
    put16(b, bcc, uint16_t(b.size() - bcc - 2));
    return b;
}

// One NT transact response as the client reads it.
struct NtResp {
    // The whole message from the header on, since offsets in the reply count from there. Three
    // bytes after the word count precede the first 32-bit field at 36, and the eight fields end at
    // 68 with the setup count.
    Bytes m;
    uint32_t status() const { return get32(m.data() + 5); }
    int wc() const { return m[32]; }
    uint32_t f(int i) const { return get32(m.data() + 36 + 4 * i); }
    uint32_t totparam() const { return f(0); }
    uint32_t totdata() const { return f(1); }
    uint32_t pcount() const { return f(2); }
    uint32_t poff() const { return f(3); }
    uint32_t pdisp() const { return f(4); }
    uint32_t dcount() const { return f(5); }
    uint32_t doff() const { return f(6); }
    uint32_t ddisp() const { return f(7); }
    int nsetup() const { return m[68]; }
    // The byte count moves with the setup words: at 69 without any, at 71 with one, and the bytes
    // follow two further on.
    uint16_t bcc() const { return get16(m.data() + 69 + 2 * nsetup()); }
    size_t bytes_at() const { return 71 + 2 * size_t(nsetup()); }
    // The offset and count are used as received, without a bounds check, so this is for replies
    // that are expected to be well formed.
    Bytes params() const { return Bytes(m.begin() + poff(), m.begin() + poff() + pcount()); }
    Bytes data() const { return Bytes(m.begin() + doff(), m.begin() + doff() + dcount()); }
};

// The counters are an array of 32-bit values in the shared counter block, indexed by the function
// code.
uint32_t counter(const Bed &bed, int function) {
    return get32(bed.scnts + SC_NTTRANSCOUNTS + 4 * function);
}

struct NtTransTest : ::testing::Test {
    Bed bed;
    // With this capability bit errors go out as 32-bit NT statuses. Tests that want the DOS class
    // and code clear caps again.
    void SetUp() override { bed.ses.caps = 0x40; }
    void TearDown() override {
        // Each state is unlinked before it is freed, so the list head moves on and the loop never
        // reads a freed entry. SecondaryRules also calls this between its rows.
        while (NtTransState *st = static_cast<NtTransState *>(bed.ses.nttranslist)) {
            nttrans_unlink(&bed.ses, st);
            nttrans_free(st);
        }
    }
    void run(const Bytes &m, void (*fn)(SmbRequest *)) {
        ASSERT_TRUE(bed.load(m));
        // Cleared before the handler runs, so that msgs holds only the answers to this one
        // message. The session's pending list is kept, which is how a later secondary finds its
        // primary.
        bed.msgs.clear();
        fn(&bed.req);
    }
    void prim(const Bytes &m) { run(m, nttrans_primary); }
    void sec(const Bytes &m) { run(m, nttrans_secondary); }
    int pending() const { return nttrans_pending_count(&bed.ses); }
    // The error left for the core's reply (no message of its own sent).
    uint32_t core_error() const { return bed.msgs.empty() && bed.req.wp ? bed.status() : 0; }
};

// ---- Pieces ------------------------------------------------------------------------------

TEST_F(NtTransTest, ThreePiecesGetInterimsThenTheAnswer) {
    Nt t;
    Bytes all = pattern(30, 1);
    t.params = Bytes(all.begin(), all.begin() + 10);
    // The total of 30 against 10 bytes sent keeps the transact open. Each of the two secondaries
    // then brings 10 more, at displacements 10 and 20.
    t.totparam = 30;
    prim(primary(t));
    EXPECT_TRUE(bed.interim());
    EXPECT_EQ(pending(), 1);
    sec(secondary(t, 30, 0, Bytes(all.begin() + 10, all.begin() + 20), 10, {}, 0));
    EXPECT_TRUE(bed.interim());
    EXPECT_EQ(pending(), 1);
    const NtTransState *st = static_cast<const NtTransState *>(bed.ses.nttranslist);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->gotparam, 20u);
    EXPECT_EQ(Bytes(st->param, st->param + 20), Bytes(all.begin(), all.begin() + 20));
    // A transact is counted when it is complete and dispatched, not when its primary arrives, so
    // the counter is still 0 with 20 of 30 bytes gathered.
    EXPECT_EQ(counter(bed, 0), 0u);
    sec(secondary(t, 30, 0, Bytes(all.begin() + 20, all.end()), 20, {}, 0));
    // Function 0 is answered "not supported" as an ordinary error reply of the core.
    EXPECT_EQ(core_error(), 0xC00000BBu);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(counter(bed, 0), 1u);
}

// Each row spoils one aspect of a valid primary of 96 bytes, with 8 parameter bytes at 76 and 12
// data bytes at 84. A refusal must leave nothing on the pending list.
TEST_F(NtTransTest, PrimaryRefusals) {
    struct Row {
        const char *what;
        void (*patch)(Bytes &);
        uint32_t status;
    } rows[] = {
        {"function 7", [](Bytes &b) { put16(b, P_FUNCTION, 7); }, kBadWire},
        {"word count 18", [](Bytes &b) { b[32] = 18; }, kBadWire},
        {"setup count past the words", [](Bytes &b) { b[P_SETUPCOUNT] = 1; }, kBadWire},
        {"parameter total above 1 MiB", [](Bytes &b) { put32(b, P_TOTALPARAM, 0x100001); },
         0xC0000205},
        {"data total of 4 GiB - 1", [](Bytes &b) { put32(b, P_TOTALDATA, 0xFFFFFFFF); },
         0xC0000205},
        {"parameters past the received bytes",
         [](Bytes &b) { put32(b, P_PARAMOFFSET, uint32_t(b.size() - 4)); }, kBadWire},
        {"offset + count wrapping 32 bits",
         [](Bytes &b) {
             // In 32 bits 0xFFFFFFF8 + 0x10 is 8, which would pass a plain comparison with the
             // message length. Count and total are made equal so that the count is not refused for
             // exceeding the total.
             put32(b, P_PARAMOFFSET, 0xFFFFFFF8);
             put32(b, P_PARAMCOUNT, 0x10);
             put32(b, P_TOTALPARAM, 0x10);
         },
         kBadWire},
        {"count above the total", [](Bytes &b) { put32(b, P_TOTALPARAM, 4); }, kBadWire},
        {"data past the received bytes",
         [](Bytes &b) {
             // Data at 84 with 13 bytes would end at 97, one past the 96 received. The total is
             // raised along with the count so that only the end of the message is violated.
             put32(b, P_DATACOUNT, 13);
             put32(b, P_TOTALDATA, 13);
         },
         kBadWire},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Nt t;
        t.params = pattern(8, 3);
        t.data = pattern(12, 5);
        Bytes m = primary(t);
        r.patch(m);
        // The byte count must follow the 18th word for the message to stay consistent. Its value
        // of 23 still holds: the message is now 94 bytes and its bytes start at 71.
        if (m[32] == 18) {
            // One word less: the message shrinks by two bytes after the words.
            m.erase(m.begin() + 33 + 36, m.begin() + 33 + 38);
        }
        prim(m);
        EXPECT_EQ(core_error(), r.status);
        EXPECT_EQ(pending(), 0);
    }
}

TEST_F(NtTransTest, UnalignedOffsetsAreTaken) {
    // smbclient puts the parameters right after the byte count: offset 74, not a multiple of 4.
    Nt t;
    t.params = pattern(6, 9);
    // Half of the parameters are held back, so the state stays pending and its gathered bytes can
    // be looked at.
    t.totparam = 12;
    Bytes m = primary(t);
    // Cuts the message right after the byte count, dropping the pads and parameters that primary()
    // had placed at 76. One filler byte then moves the parameters to 74.
    m.resize(73);
    m.push_back(0xEE);
    m = cat(m, t.params);
    put32(m, P_PARAMOFFSET, 74);
    // An offset of 0 points into the header, but with a data count of 0 it must not cause a
    // refusal.
    put32(m, P_DATAOFFSET, 0);
    put16(m, 71, uint16_t(m.size() - 73));
    prim(m);
    EXPECT_TRUE(bed.interim());
    const NtTransState *st = static_cast<const NtTransState *>(bed.ses.nttranslist);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(Bytes(st->param, st->param + 6), t.params);
}

TEST_F(NtTransTest, SecondaryRules) {
    // The primary brought 8 of 8 parameter bytes and 8 of 16 data bytes.
    constexpr uint32_t kInterim = 1, kDone = 0xC00000BB;
    // The outcome kInterim is a marker of this table, not a status. kDone is the "not supported"
    // that function 0 gets once dispatched, so it proves that the transact was complete. Lowering
    // the data total to 12 completes it with 8 + 4 bytes, whereas 8 + 12 runs past the total of
    // 16. The displacement of an empty part is not checked: rows with no parameters pass with 0 as
    // well as 8.
    struct Row {
        const char *what;
        uint32_t totparam, totdata;
        Bytes params;
        uint32_t pdisp;
        Bytes data;
        uint32_t ddisp;
        uint32_t outcome;
    } rows[] = {
        {"in order, still incomplete", 8, 16, {}, 8, pattern(4, 20), 8, kInterim},
        {"in order, complete", 8, 16, {}, 8, pattern(8, 20), 8, kDone},
        {"totals lowered", 8, 12, {}, 0, pattern(4, 20), 8, kDone},
        {"parameter total raised", 9, 16, {}, 0, pattern(4, 20), 8, kBadWire},
        {"data total raised", 8, 17, {}, 0, pattern(4, 20), 8, kBadWire},
        {"data total below what arrived", 8, 7, {}, 0, {}, 0, kBadWire},
        {"displacement ahead of what arrived", 8, 16, {}, 0, pattern(4, 20), 12, kBadWire},
        {"displacement behind what arrived", 8, 16, {}, 0, pattern(4, 20), 0, kBadWire},
        {"displacement + count above the total", 8, 16, {}, 0, pattern(12, 20), 8, kBadWire},
        {"parameters after all arrived", 8, 16, pattern(2, 1), 8, {}, 0, kBadWire},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The interim row leaves its transact pending, and the next primary would come on top of
        // it. Clearing the list gives every row exactly one.
        TearDown();
        Nt t;
        t.params = pattern(8, 3);
        t.data = pattern(8, 5);
        t.totdata = 16;
        prim(primary(t));
        ASSERT_EQ(pending(), 1);
        sec(secondary(t, r.totparam, r.totdata, r.params, r.pdisp, r.data, r.ddisp));
        if (r.outcome == kInterim) {
            EXPECT_TRUE(bed.interim());
            ASSERT_EQ(pending(), 1);
            const NtTransState *st = static_cast<const NtTransState *>(bed.ses.nttranslist);
            // The 4 new bytes must land behind the primary's 8, not over them.
            EXPECT_EQ(Bytes(st->data, st->data + 12), cat(t.data, r.data));
            continue;
        }
        EXPECT_EQ(core_error(), r.outcome);
        // A bad secondary that matches a pending transact ends that transact, just as a completed
        // one does. The client cannot go on with a corrected piece.
        EXPECT_EQ(pending(), 0);
    }
}

// A secondary with one foreign id is answered with an error of its own and leaves the pending
// transact untouched, unlike a matching one with bad counts. The last secondary, with the right
// ids, still completes it.
TEST_F(NtTransTest, SecondaryIsMatchedByAllFourIds) {
    Nt t;
    t.data = pattern(4, 1);
    t.totdata = 8;
    prim(primary(t));
    ASSERT_EQ(pending(), 1);
    struct Row {
        const char *what;
        uint16_t Nt::*field;
    } rows[] = {{"mid", &Nt::mid}, {"pid", &Nt::pid}, {"uid", &Nt::uid}, {"tid", &Nt::tid}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Nt other = t;
        // The member pointer lets each row change a single id by one, while the other three still
        // match.
        other.*r.field = uint16_t(other.*r.field + 1);
        sec(secondary(other, 0, 8, {}, 0, pattern(4, 9), 4));
        EXPECT_EQ(core_error(), 0xC0000212u);
        ASSERT_EQ(pending(), 1);
        EXPECT_EQ(static_cast<NtTransState *>(bed.ses.nttranslist)->gotdata, 4u);
    }
    sec(secondary(t, 0, 8, {}, 0, pattern(4, 9), 4));
    EXPECT_EQ(core_error(), 0xC00000BBu);
    EXPECT_EQ(pending(), 0);
}

TEST_F(NtTransTest, PendingTransactsAreLimitedByMaxMpxCt) {
    // Three incomplete primaries with different mids against a limit of 2: the third is refused,
    // and the first two stay pending.
    shm_put32(bed.scnts + SC_MAXMPXCT, 2);
    Nt t;
    t.data = pattern(4, 1);
    t.totdata = 8;
    for (uint16_t mid = 1; mid <= 3; mid++) {
        t.mid = mid;
        prim(primary(t));
    }
    EXPECT_EQ(core_error(), 0xC0000205u);
    EXPECT_EQ(pending(), 2);
}

TEST_F(NtTransTest, EmptyFunctionZeroIsNotSupported) {
    Nt t;
    // Both totals are 0, so nothing is left to wait for: the primary is dispatched at once,
    // without an interim response.
    prim(primary(t));
    EXPECT_EQ(core_error(), 0xC00000BBu);
    // The low byte of the 32-bit status lies where a DOS reply has its error class.
    EXPECT_EQ(bed.errclass(), 0xBB); // NT status in the header
    EXPECT_EQ(counter(bed, 0), 1u);
    EXPECT_EQ(pending(), 0);
}

TEST_F(NtTransTest, DosClientsGetThePackedClassAndCode) {
    bed.ses.caps = 0;
    Nt t;
    // Function 9 is refused as an unknown one. The result is class 2 and code 1, the same bytes
    // that kBadWire describes for a client with NT statuses.
    t.function = 9;
    prim(primary(t));
    EXPECT_EQ(bed.errclass(), 2);
    EXPECT_EQ(bed.errcode(), 1);
}

// ---- Gathering directly ------------------------------------------------------------------

TEST(NtTransGather, TotalsAndDisplacements) {
    NtTransState st{};
    st.totalparam = 10;
    // The buffer has to hold the announced total before the first piece is gathered. Here the test
    // allocates it, as the state is a local variable filled in by hand.
    st.param = static_cast<unsigned char *>(lmcalloc(1, 10));
    unsigned char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    NtTransPiece a{};
    a.totalparam = 10;
    a.paramcount = 4;
    a.parambytes = bytes;
    ASSERT_EQ(nttrans_gather(&st, &a), 0u);
    // A piece that does not continue where the bytes so far end is refused.
    for (uint32_t disp : {0u, 3u, 5u}) {
        NtTransPiece skip = a;
        skip.paramdisp = disp;
        skip.paramcount = 2;
        skip.parambytes = bytes + disp;
        EXPECT_EQ(nttrans_gather(&st, &skip), 0xC0982001u) << disp;
    }
    EXPECT_EQ(st.gotparam, 4u);
    // Lowered to what will come: accepted; then the rest, in order.
    NtTransPiece b = a;
    // Four bytes are there and two more come, so the new total of 6 is met exactly and the block
    // is complete.
    b.totalparam = 6;
    b.paramcount = 2;
    b.paramdisp = 4;
    b.parambytes = bytes + 4;
    ASSERT_EQ(nttrans_gather(&st, &b), 0u);
    EXPECT_EQ(st.totalparam, 6u);
    EXPECT_EQ(st.gotparam, 6u);
    EXPECT_EQ(Bytes(st.param, st.param + 6), Bytes(bytes, bytes + 6));
    // Nothing more fits, and the total cannot go below what arrived.
    NtTransPiece c = b;
    // The total is 6 by now, so one more byte at 6 would end at 7. After that a total of 5 is
    // tried with no bytes at all, to show that the total alone is checked against the 6 gathered.
    c.paramdisp = 6;
    c.paramcount = 1;
    EXPECT_EQ(nttrans_gather(&st, &c), 0xC0982001u);
    c.totalparam = 5;
    c.paramcount = 0;
    EXPECT_EQ(nttrans_gather(&st, &c), 0xC0982001u);
    lmfree(st.param);
}

// ---- Reply -------------------------------------------------------------------------------

struct NtReplyTest : NtTransTest {
    // The state is built by hand and never linked to the session, so the reply code is tested
    // without a subcommand handler. The fixture owns it and frees it in TearDown.
    NtTransState *st = nullptr;
    void SetUp() override {
        NtTransTest::SetUp();
        Nt t;
        // The primary is loaded but not handled. It only gives the reply a request to answer.
        ASSERT_TRUE(bed.load(primary(t)));
        st = static_cast<NtTransState *>(lmcalloc(1, sizeof(NtTransState)));
        st->maxparam = 1024;
        st->maxdata = 65536;
    }
    void TearDown() override {
        nttrans_free(st);
        NtTransTest::TearDown();
    }
    // Stores the reply as a handler would leave it. An empty part keeps its null pointer and gets
    // a total of 0. The buffers belong to the state, and no test frees them itself.
    void give(const Bytes &params, const Bytes &data) {
        if (!params.empty()) {
            st->rparam = static_cast<unsigned char *>(lmmalloc(params.size()));
            memcpy(st->rparam, params.data(), params.size());
        }
        if (!data.empty()) {
            st->rdata = static_cast<unsigned char *>(lmmalloc(data.size()));
            memcpy(st->rdata, data.data(), data.size());
        }
        st->rtotalparam = uint32_t(params.size());
        st->rtotaldata = uint32_t(data.size());
    }
    std::vector<NtResp> reply(uint32_t status = 0) {
        bed.msgs.clear();
        EXPECT_EQ(nttrans_reply(&bed.req, st, status), 0);
        std::vector<NtResp> out;
        for (const Bytes &m : bed.msgs)
            out.push_back(NtResp{m});
        return out;
    }
    // The messages are well formed and carry the parameters and data in order.
    void reassemble(const std::vector<NtResp> &rs, Bytes &params, Bytes &data) {
        // Works only on replies in sending order, because each displacement is compared with the
        // number of bytes collected so far. This excludes gaps, overlaps and repeated pieces.
        params.clear();
        data.clear();
        for (size_t i = 0; i < rs.size(); i++) {
            const NtResp &r = rs[i];
            SCOPED_TRACE(i);
            ASSERT_LE(r.m.size(), bed.ses.maxbuf);
            ASSERT_EQ(r.wc(), 18 + r.nsetup());
            ASSERT_EQ(r.bytes_at() + r.bcc(), r.m.size());
            // Setup words belong to the first message only.
            if (i) {
                EXPECT_EQ(r.nsetup(), 0);
            }
            if (r.pcount()) {
                EXPECT_EQ(r.poff() % 4, 0u);
                EXPECT_EQ(r.pdisp(), params.size());
                Bytes p = r.params();
                params.insert(params.end(), p.begin(), p.end());
            }
            if (r.dcount()) {
                EXPECT_EQ(r.doff() % 4, 0u);
                EXPECT_EQ(r.ddisp(), data.size());
                Bytes d = r.data();
                data.insert(data.end(), d.begin(), d.end());
                // Data comes last in a message, so its end must be the message's end.
                ASSERT_EQ(r.doff() + r.dcount(), r.m.size());
            }
            // Pad bytes are 0x0B.
            for (size_t k = r.bytes_at(); k < (r.pcount() ? r.poff() : r.bytes_at()); k++)
                EXPECT_EQ(r.m[k], 0x0B);
        }
    }
};

TEST_F(NtReplyTest, EmptyReplyIsOneMessage) {
    auto rs = reply();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].wc(), 18);
    EXPECT_EQ(rs[0].totparam(), 0u);
    EXPECT_EQ(rs[0].totdata(), 0u);
    EXPECT_EQ(rs[0].pcount(), 0u);
    EXPECT_EQ(rs[0].dcount(), 0u);
    EXPECT_EQ(rs[0].status(), 0u);
    // No words are left for the core to answer with, so it does not send a second reply after this
    // one.
    EXPECT_EQ(bed.req.wp, nullptr);
}

TEST_F(NtReplyTest, DataSplitOverASmallBuffer) {
    // With 4 parameter bytes at 72, at most 1024 - 76 = 948 data bytes fit the first message. The
    // remaining 552 or more go into a second one, which repeats the full total.
    bed.ses.maxbuf = 1024;
    st->maxdata = 4096;
    Bytes p = le32(1500), d = pattern(1500, 11);
    give(p, d);
    auto rs = reply();
    ASSERT_EQ(rs.size(), 2u);
    Bytes gp, gd;
    reassemble(rs, gp, gd);
    EXPECT_EQ(gp, p);
    EXPECT_EQ(gd, d);
    EXPECT_EQ(rs[0].totdata(), 1500u);
    EXPECT_EQ(rs[1].totdata(), 1500u);
    EXPECT_EQ(rs[1].ddisp(), rs[0].dcount());
}

TEST_F(NtReplyTest, ParametersLargerThanOneMessageEnd) {
    // A message of 600 bytes has at most 528 behind its fixed part, so 5700 bytes need at least 11
    // messages. The bounds below are loose on purpose of layout: they only exclude lost or
    // needlessly tiny pieces.
    bed.ses.maxbuf = 600;
    st->maxparam = 8000;
    Bytes p = pattern(5000, 3), d = pattern(700, 4);
    give(p, d);
    auto rs = reply();
    ASSERT_GT(rs.size(), 8u);
    ASSERT_LT(rs.size(), 20u);
    Bytes gp, gd;
    reassemble(rs, gp, gd);
    EXPECT_EQ(gp, p);
    EXPECT_EQ(gd, d);
}

TEST_F(NtReplyTest, SetupWordsAndMaxSetup) {
    struct Row {
        uint16_t maxsetup;
        uint32_t maxbuf;
        size_t messages;
        uint32_t status;
    } rows[] = {
        {0, 4356, 1, 0xC0000023},  // the setup word does not fit the client's maximum
        {255, 4356, 2, 0},         // the first message's room leaves space for 255 words
        {255, 500, 1, 0xC0000023}, // no room at all in the first message
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.maxsetup);
        SCOPED_TRACE(r.maxbuf);
        // Each row needs a fresh state, so the old one is freed first. SetUp also gives it its
        // default maxima again.
        nttrans_free(st);
        SetUp();
        bed.ses.maxbuf = r.maxbuf;
        st->maxsetup = r.maxsetup;
        // The length is in bytes: 2 makes one setup word, stored low byte first as 0x1234.
        st->rsetuplen = 2;
        st->rsetup = static_cast<unsigned char *>(lmmalloc(2));
        st->rsetup[0] = 0x34;
        st->rsetup[1] = 0x12;
        give(pattern(8, 1), pattern(4000, 2));
        auto rs = reply();
        ASSERT_EQ(rs.size(), r.messages);
        EXPECT_EQ(rs[0].status(), r.status);
        if (r.status) {
            EXPECT_EQ(rs[0].totparam(), 0u);
            EXPECT_EQ(rs[0].totdata(), 0u);
            EXPECT_EQ(rs[0].pcount() + rs[0].dcount(), 0u);
            continue;
        }
        ASSERT_EQ(rs[0].nsetup(), 1);
        EXPECT_EQ(get16(rs[0].m.data() + 69), 0x1234);
        // Room is kept for the client's maximum of setup words, not for the one that is sent: 4356
        // - 74 - 510 leaves 3772 bytes, too few for 4000 bytes of data. With a buffer of 500 the
        // same sum is negative, hence that row's refusal.
        EXPECT_LE(rs[0].dcount(), r.maxbuf - 74 - 2 * 255u);
        Bytes gp, gd;
        reassemble(rs, gp, gd);
        EXPECT_EQ(gd, pattern(4000, 2));
    }
}

TEST_F(NtReplyTest, AboveTheClientsMaxima) {
    // Parameters: nothing goes out.
    st->maxparam = 4;
    // The data alone would fit its maximum, but 8 parameter bytes against 4 allowed turn the whole
    // reply into a bare error.
    give(pattern(8, 1), pattern(8, 2));
    auto rs = reply();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].status(), 0xC0000023u);
    EXPECT_EQ(rs[0].totparam(), 0u);
    EXPECT_EQ(rs[0].totdata(), 0u);
    EXPECT_EQ(rs[0].pcount(), 0u);
    EXPECT_EQ(rs[0].dcount(), 0u);
}

TEST_F(NtReplyTest, DataAboveMaxDataStillSendsTheParameters) {
    st->maxdata = 16;
    // Here the parameters hold the needed length, 40, against 16 allowed. Since they still go out
    // with the error, the client learns how large a buffer it needs.
    give(le32(40), pattern(40, 2));
    auto rs = reply();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].status(), 0xC0000023u);
    EXPECT_EQ(rs[0].totdata(), 0u);
    EXPECT_EQ(rs[0].totparam(), 4u);
    EXPECT_EQ(rs[0].params(), le32(40));
    EXPECT_EQ(rs[0].dcount(), 0u);
}

TEST_F(NtReplyTest, DosClientGetsClass2Code83) {
    bed.ses.caps = 0;
    st->maxdata = 1;
    give(le32(4), pattern(4, 2));
    auto rs = reply();
    ASSERT_EQ(rs.size(), 1u);
    // In the DOS form the class is byte 5 and the code is the 16-bit value at byte 7.
    EXPECT_EQ(rs[0].m[5], 2);
    EXPECT_EQ(get16(rs[0].m.data() + 7), 83);
}

TEST_F(NtReplyTest, StatusOfTheHandlerIsInEveryMessage) {
    // At most 228 bytes fit behind the fixed part of each 300-byte message, so 600 bytes take at
    // least three.
    bed.ses.maxbuf = 300;
    give({}, pattern(600, 1));
    auto rs = reply(0x40000000);
    ASSERT_GT(rs.size(), 1u);
    for (const NtResp &r : rs)
        EXPECT_EQ(r.status(), 0x40000000u);
}

TEST_F(NtReplyTest, FailedSendStops) {
    bed.ses.maxbuf = 300;
    give({}, pattern(2000, 1));
    // The first message goes out and the second send fails. At least nine would be needed for 2000
    // bytes, so a single recorded message shows that sending stopped there.
    sendfail_after = 1;
    bed.msgs.clear();
    EXPECT_EQ(nttrans_reply(&bed.req, st, 0), -1);
    EXPECT_EQ(bed.msgs.size(), 1u);
}

// ---- Subcommands on fake opens -----------------------------------------------------------

void fsi_once() {
    // The flag keeps FSI_init to one run per process, however many tests ask for it.
    static bool done;
    if (done)
        return;
    std::string none = ozktest::fresh_dir("fsaddon");
    // Both paths are set before FSI_init and name a fresh directory and a subdirectory not created
    // here, so the result does not depend on the machine's own add-ons.
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
    done = true;
}

struct FakeOpen {
    OpenFile of{};
    FSI_fid *fh = nullptr;
    FakeOpen(mode_t mode, uint32_t granted, const char *path = "/nonexistent/dir") {
        // The path is stored in the same allocation, behind the structure, so its length and the
        // final zero are added to the size. The zeroed memory leaves all fields not set here at 0.
        fh = static_cast<FSI_fid *>(lmcalloc(1, sizeof(FSI_fid) + strlen(path) + 1));
        strcpy(fh->path, path);
        fh->xs.st.st_mode = mode;
        of.fh = fh;
        of.kind = FO_DISK;
        of.granted = granted;
    }
    ~FakeOpen() { lmfree(fh); }
};

struct NtSubTest : NtTransTest {
    TreeConnect tree{};
    void SetUp() override {
        NtTransTest::SetUp();
        // The map holds pointers to the OpenFile inside each FakeOpen, so a FakeOpen must stay
        // alive and in place as long as its fid is used.
        tree.filemap = PtrMap.newptrmap(64);
        tree.granted = 0x001F01FF;
        // A fixed clock, because repeated notifies are judged by the second in which they come.
        srvnow = 1000;
    }
    void TearDown() override {
        // The request's pointer to the tree is cleared before the tree's map is freed.
        bed.req.tree = nullptr;
        PtrMap.freeptrmap(tree.filemap);
        NtTransTest::TearDown();
    }
    uint16_t add(FakeOpen &o) { return uint16_t(PtrMap.putptr(tree.filemap, &o.of)); }
    // Runs one complete subcommand; the status the client sees (0 when no answer at all).
    uint32_t call(const Nt &t, size_t *messages = nullptr) {
        Bytes m = primary(t);
        EXPECT_TRUE(bed.load(m));
        bed.req.tree = &tree;
        bed.msgs.clear();
        nttrans_primary(&bed.req);
        if (messages)
            *messages = bed.msgs.size();
        // A message sent by the handler itself takes precedence over an error left for the core.
        // As 0 also stands for success, a test that expects silence has to check the message count
        // too.
        if (!bed.msgs.empty())
            return NtResp{bed.msgs[0]}.status();
        return bed.req.wp ? bed.status() : 0;
    }
    Nt notify(uint16_t fid, uint8_t reserved = 0) {
        Nt t;
        t.function = 4;
        // The first two words are the low and high half of the 32-bit filter, then comes the fid.
        // The last word holds a flag byte and, in its high byte, the reserved one.
        t.setup = {0x17, 0, fid, uint16_t(reserved << 8)};
        return t;
    }
};

TEST_F(NtSubTest, Ioctl) {
    FakeOpen f(S_IFREG | 0644, 0x1F01FF);
    uint16_t fid = add(f);
    Nt t;
    t.function = 2;
    t.setup = {0x4, 0x9, fid, 0x0001};
    EXPECT_EQ(call(t), 0xC00000BBu);
    // An unknown fid gets a different error than an unsupported control code, so the fid is looked
    // up first. Both calls are counted.
    t.setup[2] = uint16_t(fid + 1);
    EXPECT_EQ(call(t), 0xC0000008u);
    EXPECT_EQ(counter(bed, 2), 2u);
}

TEST_F(NtSubTest, NotifyRefusals) {
    FakeOpen file(S_IFREG | 0644, 0x1F01FF);
    FakeOpen nolist(S_IFDIR | 0755, 0x20000);
    FakeOpen dir(S_IFDIR | 0755, 0x1F01FF);
    uint16_t ffid = add(file), nfid = add(nolist), dfid = add(dir);
    struct Row {
        const char *what;
        Nt t;
        uint32_t status;
    } rows[] = {
        {"plain file", notify(ffid), 0xC0000008},
        {"no list access", notify(nfid), 0xC0000022},
        {"unknown fid", notify(uint16_t(dfid + 10)), 0xC0000008},
        {"reserved byte set", notify(dfid, 1), kBadWire},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(call(r.t), r.status);
    }
    // Three setup words instead of four: the message itself is valid, but the subcommand needs all
    // four.
    Nt three = notify(dfid);
    three.setup.pop_back();
    EXPECT_EQ(call(three), kBadWire);
    // Refused notifies leave no time stamp, so they cannot count as the first of two within one
    // second.
    EXPECT_EQ(dir.of.lastnotify, 0u);
    EXPECT_EQ(bed.ses.nonotify, 0);
}

TEST_F(NtSubTest, RepeatedNotifyGoesUnanswered) {
    FakeOpen a(S_IFDIR | 0755, 0x1F01FF), b(S_IFDIR | 0755, 0x1F01FF);
    uint16_t fa = add(a), fb = add(b);
    EXPECT_EQ(call(notify(fa)), 0xC00000BBu);
    srvnow = 1001;
    EXPECT_EQ(call(notify(fa)), 0xC00000BBu); // another second
    // Starts at a value other than 0, so the 0 checked below must have come from call().
    size_t n = 9;
    EXPECT_EQ(call(notify(fa), &n), 0u); // same second: unanswered from now on
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bed.req.wp, nullptr);
    EXPECT_EQ(bed.ses.nonotify, 1);
    srvnow = 1005;
    // The switch is kept per session, not per open: this is the first notify on b, and seconds
    // later, yet it gets no answer. It is still counted, and nothing stays pending.
    EXPECT_EQ(call(notify(fb), &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(counter(bed, 4), 4u);
}

TEST_F(NtSubTest, SecurityAndRenameRefusals) {
    fsi_once();
    FakeOpen f(S_IFREG | 0644, 0x120089, "/nonexistent/f1");
    FakeOpen werr(S_IFREG | 0644, 0x120089, "/nonexistent/f2");
    uint16_t fid = add(f), wfid = add(werr);
    // Eight bytes: the fid, two reserved bytes and the 32-bit mask of the wanted information. The
    // rows with short parameters stay below that.
    auto params = [](uint16_t fid, uint32_t info) {
        return cat(cat(le16(fid), le16(0)), le32(info));
    };
    // A self-relative descriptor whose owner offset is 0xFFFF, far past its end. The open lacks
    // the right to change the DACL, and still the answer is about the descriptor, so that is
    // checked first.
    Bytes garbage = {1, 0, 0x04, 0x80, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Row {
        const char *what;
        uint16_t function;
        Bytes params, data;
        uint32_t status;
    } rows[] = {
        {"query: short parameters", 6, cat(le32(fid), le16(4)), {}, kBadWire},
        {"query: unknown fid", 6, params(uint16_t(fid + 9), 4), {}, kBadWire},
        {"query: no known bit", 6, params(fid, 0x10), {}, 0xC0000022},
        {"query: SACL without the right", 6, params(fid, 0x8), {}, 0xC0000022},
        {"set: short parameters", 3, le32(fid), {}, kBadWire},
        {"set: unknown fid", 3, params(uint16_t(fid + 9), 4), {}, 0xC0000008},
        {"set: no descriptor", 3, params(fid, 4), {}, 0xC0000079},
        {"set: descriptor offsets past the data", 3, params(fid, 4), garbage, 0xC0000079},
        {"rename: short parameters", 5, le16(fid), {}, kBadWire},
        {"rename: unknown fid", 5, cat(le32(uint16_t(fid + 9)), {'x', 0}), {}, 0xC0000008},
    };
    // An unknown fid is answered differently by function: query refuses it like a malformed
    // request, while set and rename report an invalid handle.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Nt t;
        t.function = r.function;
        t.params = r.params;
        t.data = r.data;
        EXPECT_EQ(call(t), r.status);
    }
    // A pending deferred-write failure is answered once, then cleared.
    werr.of.state = FO_WERROR | FO_WELOCK;
    Nt q;
    q.function = 6;
    q.params = params(wfid, 4);
    // The query itself is valid, so the lock conflict can only come from the stored write failure.
    // A second open is used so that the flag does not disturb the rows above.
    EXPECT_EQ(call(q), 0xC0000054u);
    EXPECT_EQ(werr.of.state & FO_WERROR, 0);
}

TEST_F(NtSubTest, WithoutATreeNoFidIsFound) {
    FakeOpen f(S_IFDIR | 0755, 0x1F01FF);
    uint16_t fid = add(f);
    Nt t = notify(fid);
    ASSERT_TRUE(bed.load(primary(t)));
    // The fid is in the map and the open would allow a notify, so only the absent tree explains
    // the error. call() is not used because it would set the tree.
    bed.req.tree = nullptr;
    nttrans_primary(&bed.req);
    EXPECT_EQ(bed.status(), 0xC0000008u);
}

} // namespace
