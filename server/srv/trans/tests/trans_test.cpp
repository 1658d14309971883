// Transaction intake: checks of the primary and its secondaries, pending records, routing by
// name, mailslot writes and named-pipe subcommands, driven through a request context.
#include "srvtrans/trans.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "srvsmb/namedpipe.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/transsend.h"
#include "tasks/fpoll.h"
#include "core/scnts.h"
#include "transbed.h"

using namespace transbed;

namespace {

// Lays out the parameter block of a remote API call: the API number low byte first, two
// NUL-terminated descriptors, then the values. For the share enumeration below that is 2 + 6 + 7 +
// 4 = 19 bytes.
Bytes rap(uint16_t api, const std::string &pdesc, const std::string &ddesc, const Bytes &values) {
    Bytes b = {uint8_t(api), uint8_t(api >> 8)};
    b.insert(b.end(), pdesc.begin(), pdesc.end());
    b.push_back(0);
    b.insert(b.end(), ddesc.begin(), ddesc.end());
    b.push_back(0);
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

// NetShareEnum at level 1 as smbclient sends it.
Trans share_enum() {
    Trans t;
    t.name = "\\PIPE\\LANMAN";
    // Only the level (1) and the buffer length (0xFFE0) travel as values. The other letters of the
    // parameter descriptor stand for the buffer pointer and the two counts of the reply, which the
    // client does not send.
    t.params = rap(0, "WrLeh", "B13BWz", {1, 0, 0xE0, 0xFF});
    t.maxparam = 8;
    t.maxdata = 0xFFE0;
    return t;
}

struct TransTest : ::testing::Test {
    Bed bed;
    void TearDown() override {
        // Ends only because trans_free takes each record off the session's list.
        while (bed.ses.translist)
            trans_free(&bed.req, bed.ses.translist, nullptr);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    // Loads one message, runs intake on it and releases the scratch memory, so several messages
    // can follow each other on one request while the pending records stay on the session.
    void primary(const Bytes &m) {
        ASSERT_TRUE(bed.load(m));
        trans_primary(&bed.req);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    void secondary(const Bytes &m) {
        ASSERT_TRUE(bed.load(m));
        trans_secondary(&bed.req);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
    }
    // Counts the pending records of both kinds, TRANSACTION and TRANSACTION2.
    int pending() const { return trans_pending_count(&bed.ses); }
};

TEST_F(TransTest, ShareEnumReachesItsHandler) {
    primary(Bed::primary(share_enum()));
    ASSERT_EQ(bed.msgs.size(), 1u);
    Resp r{bed.msgs[0]};
    EXPECT_EQ(r.status(), 0u);
    EXPECT_EQ(r.w(0), 8); // the whole MaxParameterCount
    // The handler answers status 50 in the parameters while the header status stays 0. Later tests
    // use this 50 as the sign that a request reached the handler.
    EXPECT_EQ(get16(r.params().data()), 50);
    // The response has been sent already, so no reply may be left for the caller to send, and the
    // reply buffers must be gone from the request.
    EXPECT_EQ(bed.req.wp, nullptr);
    EXPECT_EQ(bed.req.tr_param, nullptr);
    EXPECT_EQ(bed.req.tr_args, nullptr);
}

TEST_F(TransTest, AnonymousSessionGetsStatusOnly) {
    bed.user.flags = SES_USER_ANON;
    primary(Bed::primary(share_enum()));
    ASSERT_EQ(bed.msgs.size(), 1u);
    Resp r{bed.msgs[0]};
    // Only the two status bytes come back, with code 5 and no data, instead of the full 8
    // parameter bytes.
    EXPECT_EQ(r.w(0), 2);
    EXPECT_EQ(r.w(1), 0);
    EXPECT_EQ(get16(r.params().data()), 5);
}

TEST_F(TransTest, ReducedNames) {
    // The server's own domain name is the one prefix accepted before the pipe name. It must match
    // in full and in case: TESTDOMX has the right first seven letters and is still refused.
    memcpy(bed.scnts + SC_DOMAINNAME, "TESTDOM", 7);
    struct Row {
        const char *name;
        bool served;
    } rows[] = {
        {"\\\\TESTDOM\\PIPE\\LANMAN", true},
        {"\\\\OTHER\\PIPE\\LANMAN", false},
        {"\\\\TESTDOMX\\PIPE\\LANMAN", false},
        {"\\\\testdom\\PIPE\\LANMAN", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bed.msgs.clear();
        Trans t = share_enum();
        t.name = row.name;
        primary(Bed::primary(t));
        if (row.served) {
            ASSERT_EQ(bed.msgs.size(), 1u);
            EXPECT_EQ(get16(Resp{bed.msgs[0]}.params().data()), 50);
        } else {
            // A name that is not served gets an error in the reply header and no transaction
            // response.
            EXPECT_TRUE(bed.msgs.empty());
            EXPECT_EQ(bed.errclass(), 2);
            EXPECT_EQ(bed.errcode(), 65);
        }
    }
}

// The name alone decides the route, so status 50 shows that the Unicode form was converted before
// it was compared.
TEST_F(TransTest, UnicodeNameIsConverted) {
    Trans t = share_enum();
    t.unicode = true;
    primary(Bed::primary(t));
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(get16(Resp{bed.msgs[0]}.params().data()), 50);
}

// Primaries refused at intake, with nothing sent and nothing left pending.
TEST_F(TransTest, PrimaryRefusals) {
    struct Row {
        const char *what;
        // Each edit gets the request and the message built from it. It either patches bytes of the
        // message, or changes the request and builds the message again. Byte 32 is the word count
        // and word n lies at 33 + 2n, so 32 + 1 + 26 is word 13, the setup count.
        void (*edit)(Trans &t, Bytes &m);
        bool anon;
        int cls, code;
    } rows[] = {
        {"setup count above the words", [](Trans &, Bytes &m) { m[32 + 1 + 26] = 1; }, false, 2, 1},
        {"word count 13", [](Trans &, Bytes &m) { m[32] = 13; }, false, 2, 1},
        {"parameters in pieces", [](Trans &t, Bytes &m) { t.totparam = 40, m = Bed::primary(t); },
         false, 2, 1},
        {"MaxParameterCount over the buffer",
         [](Trans &t, Bytes &m) { t.maxparam = 4300, m = Bed::primary(t); }, false, 2, 1},
        {"MaxSetupCount leaves no room",
         [](Trans &t, Bytes &m) { t.maxsetup = 255, t.maxparam = 3900, m = Bed::primary(t); },
         false, 2, 1},
        {"parameter offset past the message",
         [](Trans &, Bytes &m) { put16(m, 32 + 1 + 20, 0xFF00); }, false, 2, 1},
        {"data count past the message",
         [](Trans &, Bytes &m) {
             // The data total is raised together with the count, so the piece does not exceed its
             // total and only the message bounds can refuse it.
             put16(m, 32 + 1 + 22, 0x4000);
             put16(m, 32 + 1 + 2, 0x4000);
         },
         false, 2, 1},
        {"name without its NUL",
         [](Trans &t, Bytes &m) {
             // The name has 12 characters, so a byte count of 12 ends just before its NUL. The
             // parameters are emptied so that the cut touches nothing else.
             t.params.clear();
             t.totparam = 0;
             m = Bed::primary(t);
             put16(m, 32 + 1 + 28, 12);
         },
         false, 2, 1},
        {"API word missing", [](Trans &t, Bytes &m) { t.params = {0}, m = Bed::primary(t); }, false,
         2, 1},
        {"API 213", [](Trans &t, Bytes &m) { t.params[0] = 213, m = Bed::primary(t); }, false, 2,
         0xFFFF},
        {"API 213 anonymous", [](Trans &t, Bytes &m) { t.params[0] = 213, m = Bed::primary(t); },
         true, 1, 5},
        {"descriptor differs",
         [](Trans &t, Bytes &m) {
             // The first letter now calls for a 32-bit value and the values are widened to match.
             // The block is consistent in itself and fails only because API 0 expects another
             // descriptor, hence code 65 and not 1.
             t.params = rap(0, "DrLeh", "B13BWz", {1, 0, 0, 0, 0xE0, 0xFF});
             m = Bed::primary(t);
         },
         false, 2, 65},
        {"descriptor without its NUL",
         [](Trans &t, Bytes &m) {
             // The block ends right after the last letter, so a scan for the NUL has to stop at
             // the end of the parameters.
             t.params = {0, 0, 'W', 'r', 'L', 'e', 'h'};
             m = Bed::primary(t);
         },
         false, 2, 1},
        {"reply parameters over MaxParameterCount",
         [](Trans &t, Bytes &m) {
             // The reply needs 8 bytes: the status, the converter and the two counts, 2 bytes
             // each. A limit of 7 is one short, and the call is refused before anything is sent.
             t.params = rap(104, "WrLehDz", "B16BBDz", {1, 0, 0xE0, 0xFF, 0, 0, 0, 0, 0});
             t.maxparam = 7;
             m = Bed::primary(t);
         },
         false, 2, 1},
        {"name of no known kind", [](Trans &t, Bytes &m) { t.name = "\\FOO", m = Bed::primary(t); },
         false, 2, 65},
        {"mailslot prefix is case-sensitive",
         [](Trans &t, Bytes &m) {
             // The setup words are those of a mailslot write, so only the lower-case name is at
             // fault.
             t.name = "\\mailslot\\x";
             t.params.clear();
             t.setup = {1, 0, 2};
             m = Bed::primary(t);
         },
         false, 2, 65},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        bed.msgs.clear();
        bed.user.flags = row.anon ? SES_USER_ANON : 0;
        // Each row starts from a request that is served when unchanged, so the refusal comes from
        // the edit, or for the anonymous row from the edit and the user flag together.
        Trans t = share_enum();
        Bytes m = Bed::primary(t);
        row.edit(t, m);
        primary(m);
        EXPECT_TRUE(bed.msgs.empty());
        EXPECT_EQ(bed.errclass(), row.cls);
        EXPECT_EQ(bed.errcode(), row.code);
        // Intake must clear up after itself on every refusal, whether it stops at the words, the
        // offsets or the API checks.
        EXPECT_EQ(pending(), 0);
        EXPECT_EQ(bed.req.tr_param, nullptr);
        EXPECT_EQ(bed.req.tr_req, nullptr);
    }
}

TEST_F(TransTest, NtClientsGetTheStatus) {
    // With this capability bit the session gets 32-bit statuses in place of class and code. The
    // two requests are the API 213 rows above: class 2 code 0xFFFF becomes 0xC00000BB, and class 1
    // code 5 becomes 0xC0000022.
    bed.ses.caps = 0x40;
    Trans t = share_enum();
    t.params[0] = 213;
    primary(Bed::primary(t));
    EXPECT_EQ(bed.status(), 0xC00000BBu);
    bed.user.flags = SES_USER_ANON;
    primary(Bed::primary(t));
    EXPECT_EQ(bed.status(), 0xC0000022u);
}

// The data of a share enumeration in two secondaries.
struct Pieces : TransTest {
    Trans t = share_enum();
    Bytes data = Bytes(200);
    void SetUp() override {
        for (size_t i = 0; i < data.size(); i++)
            data[i] = uint8_t(i);
        // The primary announces 200 bytes but carries none, so the first data byte belongs to a
        // secondary at displacement 0.
        t.totdata = 200;
    }
    Bytes first() { return Bytes(data.begin(), data.begin() + 100); }
    // A secondary that repeats the primary's parameter total, as clients do.
    Bytes sec(const Bytes &d, uint16_t disp, uint16_t totdata, const Bytes &params = {}) {
        return sec(t, d, disp, totdata, params);
    }
    // The ids come from the request passed in, while the parameter total is taken from the
    // fixture's own request. A secondary with a changed id therefore still agrees with the pending
    // record in all other fields.
    Bytes sec(const Trans &of, const Bytes &d, uint16_t disp, uint16_t totdata,
              const Bytes &params = {}) {
        return Bed::secondary(of, d, disp, totdata, uint16_t(t.params.size()), params);
    }
    Bytes second() { return Bytes(data.begin() + 100, data.end()); }
};

TEST_F(Pieces, InterimThenOneReply) {
    primary(Bed::primary(t));
    // An unfinished primary gets an interim response, which tells the client to send the rest. It
    // is not a transaction response and is not among the sent messages.
    EXPECT_TRUE(bed.interim());
    EXPECT_EQ(pending(), 1);
    secondary(sec(first(), 0, 200));
    EXPECT_TRUE(bed.msgs.empty());
    // A middle piece gets no answer of any kind, neither a message nor a reply header.
    EXPECT_EQ(bed.req.wp, nullptr);
    EXPECT_EQ(bed.status(), 0u);
    secondary(sec(second(), 100, 200));
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(get16(Resp{bed.msgs[0]}.params().data()), 50);
    EXPECT_EQ(pending(), 0);
}

TEST_F(Pieces, MatchedByAllFourIds) {
    primary(Bed::primary(t));
    struct Row {
        const char *what;
        uint16_t Trans::*field;
    } rows[] = {
        {"pid", &Trans::pid}, {"mid", &Trans::mid}, {"uid", &Trans::uid}, {"tid", &Trans::tid}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Trans other = t;
        // One id at a time is raised by one. The secondary then matches nothing and gets code 65,
        // and the pending record must survive it.
        other.*row.field = uint16_t(other.*row.field + 1);
        secondary(sec(other, first(), 0, 200));
        EXPECT_EQ(bed.errclass(), 2);
        EXPECT_EQ(bed.errcode(), 65);
        EXPECT_EQ(pending(), 1);
    }
    // A TRANSACTION2 of the same ids is no match either.
    Bed &b = bed;
    // This record goes on the same session list but is of the other kind. Both must still be there
    // afterwards, which makes the count 2.
    PendingTrans *t2 = trans_pending_new(&b.req, PT_TRANS2);
    ASSERT_EQ(trans_pending_add(&b.req, t2), 0);
    Trans other = t;
    other.pid = 7;
    t2->pid = 7;
    t2->mid = other.mid;
    secondary(sec(other, first(), 0, 200));
    EXPECT_EQ(bed.errcode(), 65);
    EXPECT_EQ(pending(), 2);
}

// Pieces that drop their record: parameters, holes, overlaps, totals below what arrived, a
// piece past the total, a secondary with the wrong word count.
TEST_F(Pieces, BadPiecesDropTheRecord) {
    struct Row {
        const char *what;
        // A row builds its secondary from the fixture when it runs, because the request is set up
        // afresh for every row.
        Bytes (*make)(Pieces &p);
    } rows[] = {
        {"parameter bytes",
         [](Pieces &p) {
             // Parameters must come complete with the primary, so a secondary that carries any is
             // refused even when its data is in order.
             return p.sec(p.first(), 0, 200, {1, 2});
         }},
        {"hole", [](Pieces &p) { return p.sec(p.second(), 100, 200); }},
        {"total below what arrived",
         [](Pieces &p) {
             // The primary brought 50 bytes, so a total of 40 would be less than what is already
             // stored.
             p.t.data = Bytes(50, 1);
             return p.sec(p.first(), 0, 40);
         }},
        {"past the total", [](Pieces &p) { return p.sec(Bytes(201, 1), 0, 200); }},
        {"lowered total, piece past it", [](Pieces &p) { return p.sec(p.first(), 0, 60); }},
        {"word count 9",
         [](Pieces &p) {
             // The two inserted bytes stand as a ninth word behind the first eight, at byte 49, so
             // the byte count still follows the words. TRANSACTION2 secondaries have nine words,
             // and here they are refused.
             Bytes m = p.sec(p.first(), 0, 200);
             m[32] = 9;
             m.insert(m.begin() + 33 + 16, {0, 0});
             return m;
         }},
        {"data offset past the message",
         [](Pieces &p) {
             Bytes m = p.sec(p.first(), 0, 200);
             // Word 6 of a secondary is the data offset, and 0xF000 lies far behind the end of the
             // message.
             put16(m, 33 + 12, 0xF000);
             return m;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // One row changes the request, so each row begins with a new one.
        t = share_enum();
        t.totdata = 200;
        // This row needs data that has already arrived, so its primary carries 50 bytes where the
        // others carry none.
        if (std::string(row.what) == "total below what arrived") {
            t.data = Bytes(50, 1);
            primary(Bed::primary(t));
            t.data.clear();
        } else
            primary(Bed::primary(t));
        ASSERT_EQ(pending(), 1);
        // The refusal must also remove the record. A transaction with a bad piece can't be
        // completed by a later good one.
        secondary(row.make(*this));
        EXPECT_TRUE(bed.msgs.empty());
        EXPECT_EQ(bed.errclass(), 2);
        EXPECT_EQ(bed.errcode(), 1);
        EXPECT_EQ(pending(), 0);
    }
}

TEST_F(Pieces, LoweredTotalCompletes) {
    primary(Bed::primary(t));
    // The total falls from 200 to 100, which this one piece fills, so the request runs without the
    // second half.
    secondary(sec(first(), 0, 100));
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(pending(), 0);
}

TEST_F(Pieces, MaxMpxCtBoundsPendingRecords) {
    shm_put32(bed.scnts + SC_MAXMPXCT, 2);
    for (uint16_t mid = 1; mid <= 3; mid++) {
        // Different mids make the three primaries separate transactions. The limit is 2, so the
        // third is refused with class 1, code 8.
        t.mid = mid;
        primary(Bed::primary(t));
    }
    EXPECT_EQ(pending(), 2);
    EXPECT_EQ(bed.errclass(), 1);
    EXPECT_EQ(bed.errcode(), 8);
    // Session release frees every record.
    while (bed.ses.translist)
        trans_free(nullptr, bed.ses.translist, nullptr);
    EXPECT_EQ(pending(), 0);
}

// ---- Mailslots ---------------------------------------------------------------------------------

struct Mailslot : TransTest {
    int h = -1;
    // The slot is real, so the tests read back what the server wrote instead of trusting the
    // reply.
    void SetUp() override { ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\TESTSLOT", 4096, 8192, &h), 0); }
    void TearDown() override {
        DosDeleteMailslot(h);
        TransTest::TearDown();
    }
    // The setup words are the write operation, the priority and the class. The body pattern i * 7
    // runs through all 256 byte values before it repeats, so lost or shifted bytes show up in the
    // comparison.
    Trans write(const std::string &name, size_t n, uint16_t maxparam = 2) {
        Trans t;
        t.name = name;
        t.setup = {1, 3, 2};
        t.data = Bytes(n);
        for (size_t i = 0; i < n; i++)
            t.data[i] = uint8_t(i * 7);
        t.maxparam = maxparam;
        t.maxdata = 0;
        return t;
    }
    // Does not wait for a message. An empty string stands for a failed read as well as for an
    // empty message, so it only serves to show that no body arrived.
    std::string read() {
        char buf[8192];
        uint16_t got = 0, next = 0, prio = 0;
        if (DosReadMailslot(h, buf, &got, &next, &prio, 0) != 0)
            return "";
        return std::string(buf, got);
    }
    // The values 0xFFFF (not exactly one message sent) and 0xFFFE (not two parameter bytes) keep a
    // missing status apart from the codes the tests expect. Because of the first, a test must
    // clear the sent messages between two writes.
    uint16_t reply_status() {
        if (bed.msgs.size() != 1)
            return 0xFFFF;
        Resp r{bed.msgs[0]};
        return r.w(0) == 2 ? get16(r.params().data()) : 0xFFFE;
    }
};

TEST_F(Mailslot, WrittenAndReadBack) {
    // A body of 4090 bytes is still accepted, while 4091 gets status 87 below, although the slot
    // was made for 4096.
    Trans t = write("\\MAILSLOT\\TESTSLOT", 4090);
    primary(Bed::primary(t));
    EXPECT_EQ(reply_status(), 0);
    EXPECT_EQ(read(), std::string(t.data.begin(), t.data.end()));
}

TEST_F(Mailslot, GatheredFromPieces) {
    Trans t = write("\\MAILSLOT\\TESTSLOT", 3000);
    Bytes all = t.data;
    t.totdata = 3000;
    // The total is set before the data is cut to 1000 bytes. The one secondary brings the other
    // 2000 at displacement 1000.
    t.data.resize(1000);
    primary(Bed::primary(t));
    EXPECT_TRUE(bed.interim());
    secondary(Bed::secondary(t, Bytes(all.begin() + 1000, all.end()), 1000, 3000));
    EXPECT_EQ(reply_status(), 0);
    EXPECT_EQ(Resp{bed.msgs[0]}.status(), 0u);
    EXPECT_EQ(read(), std::string(all.begin(), all.end()));
}

TEST_F(Mailslot, StatusInTheParameters) {
    struct Row {
        const char *name;
        size_t n;
        uint16_t status;
    } rows[] = {
        {"\\MAILSLOT\\TESTSLOT", 4091, 87},
        {"\\MAILSLOT\\MISSING", 10, 2},
    };
    // Errors of the write itself travel as the status word in the parameters of a normal response,
    // unlike intake errors, which go in the header.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bed.msgs.clear();
        primary(Bed::primary(write(row.name, row.n)));
        EXPECT_EQ(reply_status(), row.status);
    }
    // Neither write may have left anything in the test slot.
    EXPECT_EQ(read(), "");
}

TEST_F(Mailslot, ReservedNamesRefused) {
    int own = -1;
    // The reserved slot really exists, so a write that got through would succeed and be found by
    // the read at the end.
    ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\OZKSERVICE", 512, 1024, &own), 0);
    // The names cover other letter cases, doubled, trailing and forward slashes and dot
    // components. Comparing the raw name with a list would miss most of these spellings.
    const char *names[] = {
        "\\MAILSLOT\\OZKSERVICE",     "\\MAILSLOT\\OzkAlert", "\\MAILSLOT\\ozkwins",
        "\\MAILSLOT\\\\OZKSERVICE\\", "\\MAILSLOT\\..\\x",    "\\MAILSLOT\\a\\.\\b",
        "\\MAILSLOT\\/ozkservice",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        bed.msgs.clear();
        primary(Bed::primary(write(name, 10)));
        ASSERT_EQ(bed.msgs.size(), 1u);
        Resp r{bed.msgs[0]};
        // This refusal is sent as a transaction response with class 1, code 5 in the header and no
        // parameters, not as a status word.
        EXPECT_EQ(r.errclass(), 1);
        EXPECT_EQ(r.errcode(), 5);
        EXPECT_EQ(r.w(0), 0);
    }
    // True only if no message with a body can be read, so neither a failed nor an empty read fails
    // the test.
    char buf[600];
    uint16_t got = 0, next = 0, prio = 0;
    EXPECT_NE(DosReadMailslot(own, buf, &got, &next, &prio, 0) == 0 && got > 0, true);
    DosDeleteMailslot(own);
}

TEST_F(Mailslot, FewSetupWordsAndNoParameters) {
    Trans t = write("\\MAILSLOT\\TESTSLOT", 10);
    // A mailslot write needs all three setup words; with two it is malformed and nothing is sent
    // as a response.
    t.setup = {1, 3};
    primary(Bed::primary(t));
    EXPECT_TRUE(bed.msgs.empty());
    EXPECT_EQ(bed.errclass(), 2);
    EXPECT_EQ(bed.errcode(), 1);
    // MaxParameterCount 1: no parameters, the message written.
    primary(Bed::primary(write("\\MAILSLOT\\TESTSLOT", 10, 1)));
    // The status word does not fit into one byte and is left out, but that does not stop the
    // write.
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(Resp{bed.msgs[0]}.w(0), 0);
    EXPECT_EQ(read().size(), 10u);
}

// A layer that takes large bodies: they are held and written after the response.
std::vector<std::string> fake_written;
// Records the body and reports success, so a test can see when the write takes place and with what
// bytes.
int fake_write(const char *, const char *data, uint16_t size, uint16_t, uint16_t, long) {
    fake_written.emplace_back(data, size);
    return 0;
}

TEST_F(Mailslot, LargeMessageWrittenAfterTheReply) {
    MailslotLayer saved = trans_mslayer;
    // With this layer a body of 5000 bytes is accepted, which is more than the real slot takes.
    trans_mslayer = {fake_write, 65535};
    fake_written.clear();
    Trans t = write("\\MAILSLOT\\TESTSLOT", 5000);
    t.maxdata = 0;
    // The pieces: the primary and one secondary bring 5000 bytes.
    primary(Bed::primary(t));
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(reply_status(), 0);
    // The client has its answer already, while the body is held on the session and not yet
    // written.
    EXPECT_TRUE(fake_written.empty());
    EXPECT_NE(bed.ses.msdata, nullptr);
    // A second large message while one is held.
    bed.msgs.clear();
    primary(Bed::primary(t));
    // A session holds one large body at a time, so the second write is refused with status 121 and
    // must not replace the first.
    EXPECT_EQ(reply_status(), 121);
    // The deferred work writes the held body and lets go of it. Exactly one write shows that the
    // refused message was not kept.
    Defer.run(&bed.req);
    ASSERT_EQ(fake_written.size(), 1u);
    EXPECT_EQ(fake_written[0], std::string(t.data.begin(), t.data.end()));
    EXPECT_EQ(bed.ses.msdata, nullptr);
    trans_mslayer = saved;
}

// ---- Named pipes -------------------------------------------------------------------------------

int fidcalls;
NamedPipe *fakepipe;
// Takes the place of the fid lookup: every fid leads to the same pipe, and the count shows whether
// a request got as far as the lookup.
int fake_fidpipe(SmbRequest *, uint16_t, NamedPipe **p) {
    fidcalls++;
    *p = fakepipe;
    return 0;
}

struct Pipe : TransTest {
    int (*saved)(SmbRequest *, uint16_t, NamedPipe **) = nullptr;
    // The pipe lives in zeroed, aligned bytes of the fixture, and only the fields a test needs are
    // set.
    alignas(NamedPipe) unsigned char store[sizeof(NamedPipe) + 16] = {};
    void SetUp() override {
        saved = np_fidpipe;
        np_fidpipe = fake_fidpipe;
        fidcalls = 0;
        fakepipe = reinterpret_cast<NamedPipe *>(store);
        // There is no open descriptor behind this pipe, so only subcommands that are answered from
        // its fields can be run on it.
        fakepipe->fd = -1;
        fakepipe->state = NPS_TYPEMSG | NPS_READMSG | 0xFF;
        fakepipe->status = NPST_CONNECTED;
    }
    void TearDown() override {
        // The lookup is a global pointer and is put back for the tests that follow.
        np_fidpipe = saved;
        TransTest::TearDown();
    }
    Trans sub(uint16_t code, uint16_t nsetup = 2) {
        Trans t;
        t.name = "\\PIPE\\";
        t.setup = {code, 0x4001};
        // A count of 1 cuts off the second word, the fid, and leaves only the subcommand.
        t.setup.resize(nsetup);
        t.maxparam = 4;
        t.maxdata = 100;
        return t;
    }
};

TEST_F(Pipe, Subcommands) {
    int tree = 0;
    struct Row {
        const char *what;
        uint16_t code, nsetup;
        bool tree;
        int cls, code_;
        // No row may reach the fid lookup: the subcommand, the tree and the setup count are all
        // checked before it.
        int fidcalls;
    } rows[] = {
        {"unknown subcommand", 0x52, 2, true, 1, 50, 0},
        {"query state without a tree", 0x21, 2, false, 1, 6, 0},
        {"one setup word", 0x21, 1, true, 2, 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        bed.msgs.clear();
        fidcalls = 0;
        // The message is loaded here and not through primary(), because the tree has to be set
        // between loading and the handler.
        ASSERT_TRUE(bed.load(Bed::primary(sub(row.code, row.nsetup))));
        // Only whether the pointer is null counts in these cases. It points to an int, so nothing
        // may be read through it as a tree.
        bed.req.tree = row.tree ? reinterpret_cast<TreeConnect *>(&tree) : nullptr;
        trans_primary(&bed.req);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
        // Some refusals are sent as a transaction response and some stay in the reply header, so
        // the error is taken from wherever it went.
        int cls = bed.msgs.empty() ? bed.errclass() : Resp{bed.msgs[0]}.errclass();
        int code = bed.msgs.empty() ? bed.errcode() : Resp{bed.msgs[0]}.errcode();
        EXPECT_EQ(cls, row.cls);
        EXPECT_EQ(code, row.code_);
        EXPECT_EQ(fidcalls, row.fidcalls);
    }
}

TEST_F(Pipe, QueryStateAnswersThePipesState) {
    int tree = 0;
    ASSERT_TRUE(bed.load(Bed::primary(sub(0x21))));
    bed.req.tree = reinterpret_cast<TreeConnect *>(&tree);
    trans_primary(&bed.req);
    ASSERT_EQ(bed.msgs.size(), 1u);
    Resp r{bed.msgs[0]};
    EXPECT_EQ(r.status(), 0u);
    ASSERT_EQ(r.w(0), 2);
    // The state word comes back as the pipe holds it. Two parameter bytes are returned although
    // the client allowed four.
    EXPECT_EQ(get16(r.params().data()), fakepipe->state);
    EXPECT_EQ(fidcalls, 1);
}

TEST_F(Pipe, OneWayHasNoResponse) {
    Trans t = sub(0x52);
    // The subcommand is the unknown one that gets class 1, code 50 above. With flag 2 set, even
    // this error is not reported.
    t.flags = 2;
    int tree = 0;
    ASSERT_TRUE(bed.load(Bed::primary(t)));
    bed.req.tree = reinterpret_cast<TreeConnect *>(&tree);
    trans_primary(&bed.req);
    EXPECT_TRUE(bed.msgs.empty());
    EXPECT_EQ(bed.req.wp, nullptr);
}

} // namespace

namespace {

// Seeded mutations of well-formed requests: every outcome is a reply or a defined error, the
// sanitizers see no bad access or leak, and nothing stays pending once the session ends.
TEST_F(TransTest, MutatedRequests) {
    Trans mail;
    mail.name = "\\MAILSLOT\\NOBODY";
    mail.setup = {1, 3, 2};
    mail.data = Bytes(300, 'm');
    Trans pieces = share_enum();
    // Only 100 of 400 bytes come with this primary and 100 more with the matching secondary, so
    // the pair stays unfinished and exercises the pending list.
    pieces.totdata = 400;
    pieces.data = Bytes(100, 'd');
    Trans pipe;
    pipe.name = "\\PIPE\\x";
    pipe.setup = {0x52, 1};
    // One seed for each path: an API call, a mailslot write, an unfinished primary, its secondary
    // and a pipe subcommand. The Unicode name is added below.
    std::vector<Bytes> seeds = {
        Bed::primary(share_enum()), Bed::primary(mail), Bed::primary(pieces),
        Bed::secondary(pieces, Bytes(100, 'e'), 100, 400, uint16_t(pieces.params.size())),
        Bed::primary(pipe)};
    Trans uni = share_enum();
    uni.unicode = true;
    seeds.push_back(Bed::primary(uni));
    // The start value is fixed, so every run makes the same messages and a failure can be
    // repeated. The low bits of such a generator have short periods, so the lowest eight are
    // dropped.
    uint32_t x = 12345;
    auto rnd = [&x] {
        x = x * 1103515245 + 12345;
        return x >> 8;
    };
    for (int i = 0; i < 200000; i++) {
        Bytes m = seeds[rnd() % seeds.size()];
        int n = 1 + rnd() % 4;
        for (int k = 0; k < n; k++) {
            // The first four bytes are never touched, and neither is the command at byte 4, since
            // it picks the handler below.
            size_t at = 4 + rnd() % (m.size() - 4);
            if (at == 4)
                continue; // keep the command
            m[at] = uint8_t(rnd());
        }
        // About one message in eight is also cut short, but keeps at least the header and the word
        // count, 33 bytes.
        if (rnd() % 8 == 0)
            m.resize(33 + rnd() % (m.size() - 33));
        bed.msgs.clear();
        // A message the bed does not load never reaches a handler, so the round ends here.
        if (!bed.load(m))
            continue;
        if (m[4] == 0x25)
            trans_primary(&bed.req);
        else
            trans_secondary(&bed.req);
        lmfree(bed.req.scratch);
        bed.req.scratch = nullptr;
        // Whatever the outcome, no reply buffers or gathered arguments may stay on the request; a
        // leftover would carry over into the next round.
        ASSERT_EQ(bed.req.tr_param, nullptr);
        ASSERT_EQ(bed.req.tr_data, nullptr);
        ASSERT_EQ(bed.req.tr_args, nullptr);
        // Changed ids turn the unfinished primary into many separate transactions, so records do
        // pile up, and their number has to stay bounded.
        ASSERT_LE(pending(), 50);
        // Deferred work is run in every round, so that none of it is left for a later message.
        Defer.run(&bed.req);
    }
    while (bed.ses.translist)
        trans_free(&bed.req, bed.ses.translist, nullptr);
    EXPECT_EQ(pending(), 0);
}

} // namespace

namespace {

// A full local mailslot: the writing task waits in the poll loop while other tasks run; the
// wait ends when a reader makes room or after MaxMailslotReadTime.
struct FullSlot : TransTest {
    int h = -1;
    // The task functions take no argument and reach the fixture through this pointer, which SetUp
    // sets for each test.
    static inline FullSlot *self;
    bool done = false;
    int others = 0;
    Trans t;
    void SetUp() override {
        self = this;
        ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\FULL", 4090, 4090, &h), 0);
        std::string path = std::string(getozkpath()) + "/mailslot/full";
        // The slot has to exist before its file is opened. The descriptor must be non-blocking,
        // because the loops below run until a write fails.
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        // A frame has a 6-byte head and the body. A0 0F is the body length, low byte first: 0x0FA0
        // = 4000, which makes 4006 bytes in all.
        unsigned char frame[4006] = {0x4D, 0x53, 0xA0, 0x0F, 0, 0};
        memset(frame + 6, 'f', 4000);
        while (write(w, frame, sizeof frame) > 0) {
        }
        // The large frames stop while there may still be room for less than 4006 bytes. One-byte
        // messages of 7 bytes each use that up, so not even a small body would fit.
        const unsigned char tiny[7] = {0x4D, 0x53, 1, 0, 0, 0, 't'};
        while (write(w, tiny, sizeof tiny) > 0) {
        }
        close(w);
        t.name = "\\MAILSLOT\\FULL";
        t.setup = {1, 3, 2};
        // The letter and the length set this body apart from the 'f' and 't' messages that fill
        // the slot.
        t.data = Bytes(2000, 'L');
        t.maxparam = 2;
        // Installs the server's own wait for a full slot, the function under test here.
        Mailslot_set_blockfunc(srv_mailslot_block);
    }
    void TearDown() override {
        Mailslot_set_blockfunc(nullptr);
        DosDeleteMailslot(h);
        TransTest::TearDown();
    }
    static void writer() {
        // The request is bound to the writing task before intake runs in it; run() sets the
        // pointer again for its own task at the end.
        task_SetSStructPtr(&self->bed.req);
        self->primary(Bed::primary(self->t));
        self->done = true;
    }
    static void other() { self->others++; }
    // Runs the writer and another task; drain: read one message once the other task has run.
    double run(bool drain) {
        auto t0 = std::chrono::steady_clock::now();
        // The writer goes first, so it is already waiting on the full slot when the other task is
        // created.
        task_create(writer, nullptr, 0, 0);
        task_swtch();
        task_create(other, nullptr, 0, 0);
        task_swtch();
        // The limit of 6 seconds ends the test with done still false if the writer never comes
        // back.
        while (!done && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) {
            // Room is made only after the other task has run, and only once. A single read is
            // enough: it frees a frame of 4006 bytes, and the waiting body has 2000.
            if (drain && others) {
                char buf[4096];
                uint16_t got = 0, next = 0, prio = 0;
                DosReadMailslot(h, buf, &got, &next, &prio, 0);
                drain = false;
            }
            // Both calls are needed in each round: the poll finds out whether a wait is over, and
            // the switch lets the writer go on.
            fpoll_poll();
            task_swtch();
        }
        task_SetSStructPtr(&bed.req);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

TEST_F(FullSlot, WaitEndsAtTheTimeOut) {
    double secs = run(false);
    EXPECT_TRUE(done);
    EXPECT_EQ(others, 1);
    EXPECT_LT(secs, 3.0);
    // The lower bound shows that the writer really waited, the upper one that the time-out ended
    // the wait and not the 6-second limit.
    EXPECT_GE(secs, 0.9);
    // The session must no longer name a descriptor it waits on, and the client still gets its one
    // response.
    EXPECT_EQ(bed.ses.mswaitfd, -1);
    ASSERT_EQ(bed.msgs.size(), 1u);
}

TEST_F(FullSlot, WaitEndsWhenRoomIsMade) {
    double secs = run(true);
    EXPECT_TRUE(done);
    EXPECT_EQ(others, 1);
    // The wait must end because of the read, soon after it, and status 0 shows that the write then
    // succeeded.
    EXPECT_LT(secs, 1.5);
    ASSERT_EQ(bed.msgs.size(), 1u);
    EXPECT_EQ(get16(Resp{bed.msgs[0]}.params().data()), 0);
    // The message went in behind what was there.
    char buf[4096];
    uint16_t got = 0, next = 0, prio = 0;
    bool found = false;
    // The older messages come out first, so the slot is read until it is empty and the body is
    // looked for among them.
    while (DosReadMailslot(h, buf, &got, &next, &prio, 0) == 0 && got)
        found = found || (got == 2000 && buf[0] == 'L');
    EXPECT_TRUE(found);
}

} // namespace
