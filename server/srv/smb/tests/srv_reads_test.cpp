// The read commands over a scratch share and a real open-file table: the data at the asked
// offsets (beyond 4 GiB too), the reply buffer limits and the large READ_ANDX, pending write
// errors, lock conflicts, and the raw and multiplexed series on a recording transport.
#include "rw_bed.h"

#include "core/filedata.h"
#include "core/ntlm.h"
#include "srvsmb/locks.h"
#include "srvsmb/namedpipe.h"

namespace {

using rwbed::Bytes;
using rwbed::pattern;
using rwbed::Reply;
using rwbed::same;
using rwbed::Smb;

// The fixture's 200000-byte file and its copy in memory: every expected result is a substring of
// data, so the file has to keep the contents written here. The size leaves room for a 100000-byte
// read at offset 5 and still puts offset 300000 past the end.
struct Reads : rwbed::Bed {
    std::string data;
    uint16_t fid = 0;
    void SetUp() override {
        rwbed::Bed::SetUp();
        data = pattern(200000);
        make("r.bin", data);
        fid = open_rw("\\r.bin", 0);
    }
    // Offsets count from the start of the SMB header. Nothing here checks the reply's length, so
    // off + n must lie inside r.m.
    std::string got(const Reply &r, size_t off, size_t n) {
        return std::string(reinterpret_cast<const char *>(r.m.data()) + off, n);
    }
    // The data of a READ_ANDX reply at its DataOffset.
    std::string readx_data(const Reply &r) {
        // The length is split over two words, low half first: 100000 is 0x186A0, so word 5 holds
        // 0x86A0 and word 7 holds 1.
        uint32_t n = r.word(5) | uint32_t(r.word(7)) << 16;
        return got(r, r.word(6), n);
    }
    // Another open's lock in the open-file table.
    void foreign_lock(uint64_t off, uint64_t len, int type = 2) {
        // The device and inode come from the fixture's own open, so the lock lands on the very
        // file that fid reads. The default type blocks reads; type 1 is the shared one. A failing
        // ASSERT here leaves only this helper, not the test that called it.
        OpenFile *of = object(fid);
        int nores = 0;
        ASSERT_EQ(Filedata_lock(of->dev, of->ino, 0, off, len, 0x777, 0x999, type, 77, &nores), 0);
    }
};

// One table serves three commands: 0x2E answers with twelve words, 0x0A and 0x13 share the
// five-word reply. A read at or past the end of the file succeeds with no data, and one that
// crosses the end is cut: 199990 + 100 gives 10 bytes.
TEST_F(Reads, CoreAndAndxReadTheAskedRange) {
    struct Row {
        uint8_t cmd;
        uint32_t off, count;
        size_t want; // bytes expected
    } rows[] = {
        {0x0A, 0, 1, 1},           {0x0A, 4095, 4000, 4000},
        {0x0A, 199990, 100, 10},   {0x0A, 300000, 100, 0},
        {0x2E, 0, 0, 0},           {0x2E, 65535, 4000, 4000},
        {0x2E, 199999, 4000, 1},   {0x2E, 0x7FFFFFFF, 10, 0},
        {0x13, 12345, 2000, 2000}, {0x0A, 0, 60000, 8192 - 48}, // cut to the reply buffer
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(r.cmd) << " " << r.off << " " << r.count);
        // The five-word commands take a 16-bit count, so their rows must stay below 65536 or the
        // cast would change the request.
        Reply rep = r.cmd == 0x2E ? exec(readx(fid, r.off, r.count))
                                  : exec(read(fid, r.off, uint16_t(r.count), r.cmd));
        ASSERT_EQ(rep.status(), 0u) << std::hex << rep.status();
        // substr throws when its start is past the end, so offsets such as 300000 are turned into
        // an empty string first.
        std::string want = r.off < data.size() ? data.substr(r.off, r.want) : "";
        if (r.cmd == 0x2E) {
            EXPECT_EQ(rep.m[32], 12);
            EXPECT_EQ(rep.word(5), r.want);
            // After the 32-byte header and the word count come 24 bytes of words, a 2-byte byte
            // count and one pad byte: 24 + 2 + 1 = 27, so the data starts at 60.
            EXPECT_EQ(rep.word(6), 32 + 1 + 27) << "DataOffset";
            EXPECT_EQ(rep.bc(12), r.want + 1) << "the pad byte and the data";
            EXPECT_TRUE(same(readx_data(rep), want));
        } else {
            EXPECT_EQ(rep.m[32], 5);
            EXPECT_EQ(rep.word(0), r.want);
            // The three extra bytes are the format byte and a 16-bit length, both checked below,
            // which stand before the data.
            EXPECT_EQ(rep.bc(5), r.want + 3);
            EXPECT_EQ(rep.bytes(5)[0], 0x01);
            EXPECT_EQ(smb_get16(rep.bytes(5) + 1), r.want);
            // 35 is the header, the word count and the byte count (32 + 1 + 2), 10 the five words
            // and 3 the prefix of the data. The sum, 48, is also what the last row takes off the
            // 8192-byte reply buffer.
            EXPECT_TRUE(same(got(rep, 35 + 10 + 3, r.want), want));
        }
        // 0x13 leaves its range locked after the read. The lock is dropped here because the row
        // that follows reads across the same bytes.
        if (r.cmd == 0x13 && rep.ok()) {
            EXPECT_EQ(unlock_range(&f->req, object(fid), r.off, r.count, fid, 0x1234), 0);
        }
    }
}

// exec's second argument picks the error form: with false the error is read as class and code,
// otherwise as a 32-bit status. The first two requests get the same refusal for different reasons:
// an old dialect, then a request without the long form's words.
TEST_F(Reads, ReadAndxSizeLimitsByDialect) {
    // Below NT LM 0.12 a read larger than the reply buffer is refused.
    Reply old = exec(readx(fid, 0, 60000, false), false);
    EXPECT_EQ(old.errclass(), 2);
    EXPECT_EQ(old.errcode(), 83);
    EXPECT_EQ(exec(readx(fid, 0, 60000, false)).status(), 0xC0000023u) << "WordCount 10";
    struct Row {
        // The two fields join as high << 16 | maxcount: 0x86A0 with 1 is 65536 + 34464 = 100000. A
        // high part of 0xFFFFFFFF counts as zero, so that row reads 60000. 131071 and 131072 are
        // refused, so the limit lies somewhere from 100000 up to 131070.
        uint16_t maxcount;
        uint32_t high;
        uint32_t want; // 0xFFFFFFFF: 0xC000000D
    } rows[] = {
        {60000, 0, 60000},          {0, 1, 65536},           {0x86A0, 1, 100000},
        {60000, 0xFFFFFFFF, 60000}, {0xFFFF, 1, 0xFFFFFFFF}, {0, 2, 0xFFFFFFFF},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.maxcount << " high " << r.high);
        w.out.clear();
        bool worker = true;
        // worker comes back false when the handler has sent its own answer; the reply to examine
        // is then in w.out and not in rep. Starting at offset 5 shows that the offset is honoured
        // on this path too.
        Reply rep = exec(readx(fid, 5, r.maxcount, true, r.high), true, 0xFFFF, &worker);
        if (r.want == 0xFFFFFFFF) {
            // A refusal takes the ordinary path: the error is in the returned reply and the
            // handler must have sent nothing itself.
            EXPECT_EQ(rep.status(), 0xC000000Du);
            EXPECT_TRUE(w.out.empty());
            continue;
        }
        // The large reply is sent by the handler in one message.
        ASSERT_FALSE(worker);
        ASSERT_EQ(w.out.size(), 1u);
        Reply big{w.out[0]};
        EXPECT_EQ(big.status(), 0u);
        EXPECT_EQ(big.m[32], 12);
        EXPECT_EQ(big.m[33], 0xFF) << "no further command";
        EXPECT_EQ(big.word(5) | uint32_t(big.word(7)) << 16, r.want);
        // 60 is the DataOffset of the normal reply (header, word count, twelve words, byte count,
        // pad), so the large form has the same layout and no bytes after the data.
        EXPECT_EQ(big.m.size(), size_t(60) + r.want);
        EXPECT_TRUE(same(readx_data(big), data.substr(5, r.want)));
    }
}

TEST_F(Reads, OffsetsBeyond32BitsAreUsed) {
    std::string p = f->path("sparse.bin");
    int fd = ::open(p.c_str(), O_CREAT | O_RDWR, 0666);
    ASSERT_GE(fd, 0);
    // The low 32 bits of this offset are 4096, where the next writes put different bytes. A server
    // that dropped the high half would return LOWDATA! instead of FAR-DATA, so the mistake shows
    // as wrong data and not just as a short read.
    const uint64_t far = (1ull << 32) + 4096;
    ASSERT_EQ(pwrite(fd, "FAR-DATA", 8, off_t(far)), 8);
    ASSERT_EQ(pwrite(fd, "LOWDATA!", 8, 4096), 8);
    ::close(fd);
    uint16_t sf = open_rw("\\sparse.bin", 0);
    Reply hi = exec(readx(sf, far, 8));
    ASSERT_TRUE(hi.ok()) << std::hex << hi.status();
    EXPECT_EQ(readx_data(hi), "FAR-DATA");
    // The 32-bit field alone is the low offset, not masked to 31 bits.
    Reply lo = exec(readx(sf, 4096, 8, false));
    EXPECT_EQ(readx_data(lo), "LOWDATA!");
    // The start is valid but only 15 bytes below the largest signed 64-bit offset, so adding 100
    // would overflow. The request must be refused, not treated as a read past the end.
    EXPECT_EQ(exec(readx(sf, 0x7FFFFFFFFFFFFFF0ull, 100)).status(), 0xC000000Du);
}

// An earlier write's error is kept as state bits on the open file. The next read reports it in
// place of data and clears it, so the same request sent again succeeds.
TEST_F(Reads, PendingWriteErrorIsReportedOnce) {
    for (uint8_t cmd : {0x0A, 0x2E}) {
        SCOPED_TRACE(int(cmd));
        // The bits are set anew for each command because the previous round's first read used them
        // up.
        object(fid)->state |= FO_WERROR | FO_WEFULL;
        Smb s = cmd == 0x2E ? readx(fid, 0, 10) : read(fid, 0, 10);
        EXPECT_EQ(exec(s).status(), 0xC000007Fu);
        Reply again = exec(s);
        EXPECT_TRUE(again.ok()) << std::hex << again.status();
    }
    // The same pending error seen by a client that takes class and code: class 1, code 112.
    object(fid)->state |= FO_WERROR | FO_WEFULL;
    Reply dos = exec(read(fid, 0, 10), false);
    EXPECT_EQ(dos.errclass(), 1);
    EXPECT_EQ(dos.errcode(), 112);
}

TEST_F(Reads, UnknownFidAndMissingReadAccess) {
    EXPECT_EQ(exec(read(0x7777, 0, 10)).status(), 0xC0000008u);
    EXPECT_EQ(exec(readx(0x7777, 0, 10)).status(), 0xC0000008u);
    // The words of 0x1B start with the FID, then the offset's low and high halves, then the
    // maximum count.
    EXPECT_EQ(exec(Smb{0x1B, {0x7777, 0, 0, 100, 0, 0, 0, 0}}).status(), 0xC0000008u);
    // A second open of the same file, this time without read access. The FID is valid, so the
    // refusal comes from the access check and differs from the unknown-FID error above.
    uint16_t wo = open_rw("\\r.bin", 1);
    Reply r = exec(read(wo, 0, 10), false);
    EXPECT_EQ(r.errclass(), 1);
    EXPECT_EQ(r.errcode(), 5);
}

TEST_F(Reads, LockOfAnotherOpenBlocksTheRange) {
    // The lock covers bytes 1000 to 1099. The rows test both edges: 900 + 100 ends at 999 and
    // passes, 950 + 100 runs into it, 1099 is its last byte and 1100 the first free one.
    foreign_lock(1000, 100);
    struct Row {
        Smb s;
        bool blocked;
    } rows[] = {
        {read(fid, 900, 100), false},      {read(fid, 950, 100), true},
        {readx(fid, 1099, 1), true},       {readx(fid, 1100, 10), false},
        {read(fid, 1050, 10, 0x13), true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.s.cmd) << " " << r.s.words[2]);
        Reply rep = exec(r.s);
        // LOCK_AND_READ fails with the error of its lock.
        uint32_t blocked = r.s.cmd == 0x13 ? 0xC0000055u : 0xC0000054u;
        EXPECT_EQ(rep.status(), r.blocked ? blocked : 0u);
    }
    Reply dos = exec(readx(fid, 1000, 10), false);
    EXPECT_EQ(dos.errclass(), 1);
    EXPECT_EQ(dos.errcode(), 33);
    // The multiplexed read meets the same lock and answers with an ordinary error reply instead of
    // a series.
    EXPECT_EQ(exec(Smb{0x1B, {fid, 1000, 0, 100, 0, 0, 0, 0}}).status(), 0xC0000054u);
    // A shared lock lets reads pass.
    foreign_lock(5000, 10, 1);
    // This lock covers bytes 5000 to 5009, clear of the first one, so only its type decides the
    // outcome.
    EXPECT_TRUE(exec(read(fid, 5000, 10)).ok());
}

struct Raw : Reads {
    // The raw message READ_RAW sent, or null when it sent none.
    Smb readraw(uint16_t f, uint64_t off, uint16_t max, bool wc10 = false) {
        Smb s{0x1A, {f, uint16_t(off), uint16_t(off >> 16), max, max, 0, 0, 0}};
        // The short form carries 32 bits of the offset and silently loses the rest, so an offset
        // beyond 4 GiB needs wc10, which adds the two high words.
        if (wc10) {
            s.words.push_back(uint16_t(off >> 32));
            s.words.push_back(uint16_t(off >> 48));
        }
        return s;
    }
    // Runs one request and returns the bare bytes sent. A raw answer has no header and so no
    // status: a failure can be seen only as an empty message. Old output is cleared first, which
    // lets the check demand exactly one message per request.
    Bytes run_raw(const Smb &s) {
        w.out.clear();
        bool worker = true;
        exec(s, true, 0xFFFF, &worker);
        EXPECT_FALSE(worker) << "READ_RAW answers without an SMB";
        EXPECT_EQ(w.out.size(), 1u);
        EXPECT_FALSE(f->ses.flags2 & 0x08) << "the raw-transfer bit is cleared at the end";
        // When nothing was sent the result is two marker bytes, so a missing message can't pass
        // for the empty one that several tests expect.
        return w.out.empty() ? Bytes{0xBA, 0xD0} : w.out[0];
    }
};

TEST_F(Raw, DataMatchesForEveryPieceSizeAndMapping) {
    for (int mapped : {0, 1}) {
        // This has to be set before the open below, since the mapping is already expected to
        // exist, or not, right after it.
        shm_put32(Scnts + SC_MEMORYMAPFILES, uint32_t(mapped));
        // Only files without write permission are mapped.
        std::string name = "m" + std::to_string(mapped) + ".bin";
        make(name, data, 0444);
        uint16_t rf = open_rw("\\" + name, 0);
        EXPECT_EQ(object(rf)->fh->map != nullptr, mapped == 1);
        for (uint32_t maxraw : {8192u, 32768u, 65535u}) {
            SCOPED_TRACE(testing::Message() << "mapped " << mapped << " MaxRawSize " << maxraw);
            shm_put32(Scnts + SC_MAXRAWSIZE, maxraw);
            // The offsets take in an aligned and an unaligned start, reads cut by the end of the
            // file (199000 leaves 1000 bytes) and a start past the end. With a MaxRawSize of 8192,
            // 65535 bytes need eight pieces, which must join without a gap.
            for (uint32_t off : {0u, 1u, 150000u, 199000u, 250000u}) {
                Bytes m = run_raw(readraw(rf, off, 65535));
                std::string want = off < data.size() ? data.substr(off, 65535) : "";
                EXPECT_TRUE(same(m, want)) << off;
            }
        }
    }
}

TEST_F(Raw, FailuresSendAnEmptyMessage) {
    EXPECT_TRUE(run_raw(readraw(0x7777, 0, 100)).empty()) << "unknown FID";
    object(fid)->state |= FO_WERROR | FO_WEFULL;
    EXPECT_TRUE(run_raw(readraw(fid, 0, 100)).empty()) << "pending write error";
    // The failed raw read has used up the error although the client saw only an empty message.
    // Were the bit still set, the later successful read would fail as well.
    EXPECT_FALSE(object(fid)->state & FO_WERROR);
    foreign_lock(10, 10);
    EXPECT_TRUE(run_raw(readraw(fid, 0, 100)).empty()) << "lock conflict";
    // Bytes 100 to 199 miss the lock on 10 to 19, which shows that the empty answer before it came
    // from the lock and not from a lasting failure.
    EXPECT_EQ(run_raw(readraw(fid, 100, 100)).size(), 100u);
    EXPECT_TRUE(run_raw(readraw(fid, 100, 0)).empty()) << "MaxCount 0 still gets its message";
    // The request is the one that returned 100 bytes above; only the count of outstanding breaks
    // differs.
    f->ses.oplockbreaks = 1;
    EXPECT_TRUE(run_raw(readraw(fid, 100, 100)).empty()) << "an unanswered oplock break";
    f->ses.oplockbreaks = 0;
}

TEST_F(Raw, HighOffsetOfTheLongForm) {
    std::string p = f->path("sparse.bin");
    int fd = ::open(p.c_str(), O_CREAT | O_RDWR, 0666);
    ASSERT_GE(fd, 0);
    // If the two high words were ignored, the read would start at offset 7, inside the hole, and
    // return three zero bytes.
    ASSERT_EQ(pwrite(fd, "FAR", 3, off_t((1ull << 32) + 7)), 3);
    ::close(fd);
    uint16_t sf = open_rw("\\sparse.bin", 0);
    Bytes m = run_raw(readraw(sf, (1ull << 32) + 7, 3, true));
    EXPECT_EQ(std::string(m.begin(), m.end()), "FAR");
}

TEST_F(Raw, MappedFileShrunkOrSendFailing) {
    shm_put32(Scnts + SC_MEMORYMAPFILES, 1);
    make("m.bin", data, 0444);
    uint16_t rf = open_rw("\\m.bin", 0);
    ASSERT_NE(object(rf)->fh->map, nullptr);
    // A failed send from the mapping is retried from the file.
    w.failsend = w.sends;
    Bytes m = run_raw(readraw(rf, 1000, 30000));
    EXPECT_TRUE(same(m, data.substr(1000, 30000)));
    EXPECT_FALSE(f->ses.flags & SES_DISCONNECT);
    w.failsend = -1;
    // Shrunk under the mapping: the process survives and the client gets what is left.
    ASSERT_EQ(truncate(f->path("m.bin").c_str(), 50000), 0);
    Bytes s = run_raw(readraw(rf, 40000, 30000));
    EXPECT_TRUE(same(s, data.substr(40000, 10000)));
    EXPECT_TRUE(run_raw(readraw(rf, 60000, 100)).empty()) << "past the end";
}

TEST_F(Raw, PiecesOfOneMessage) {
    shm_put32(Scnts + SC_MAXRAWSIZE, 8192);
    // The counters run on from earlier requests, so the test keeps their values and compares the
    // differences.
    uint32_t smbs = scword(SC_SMBS), sent = scword(SC_BYTESSENT);
    Bytes m = run_raw(readraw(fid, 0, 20000));
    EXPECT_EQ(m.size(), 20000u);
    EXPECT_EQ(w.sends, 3) << "8192 + 8192 + 3616";
    // The raw-transfer bit is set while pieces follow (no oplock break goes out then).
    EXPECT_EQ(w.flags2, (std::vector<uint8_t>{0, 0x08, 0x08}));
    EXPECT_EQ(scword(SC_SMBS), smbs + 1) << "one message counted";
    EXPECT_EQ(scword(SC_BYTESSENT), sent + 20000);
}

TEST_F(Reads, MultiplexedSeries) {
    // The two limits differ on purpose; 3000 is the one that counts. With 51 bytes before the
    // data, a reply holds at most 2949 bytes, so the 10000-byte row needs at least four replies.
    f->ses.maxmsg = 4356;
    f->ses.maxbuf = 3000;
    struct Row {
        uint32_t off;
        uint16_t maxcount;
        uint32_t want;
    } rows[] = {{0, 10000, 10000}, {199000, 0xFFFF, 1000}, {0, 0, 0}, {300000, 500, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.off << " " << r.maxcount);
        w.out.clear();
        bool worker = true;
        exec(Smb{0x1B, {fid, uint16_t(r.off), uint16_t(r.off >> 16), r.maxcount, 0, 0, 0, 0}}, true,
             0xFFFF, &worker);
        EXPECT_FALSE(worker);
        // A read that finds nothing (count 0, or offset 300000) still has to send one reply, or
        // the client would wait for an answer.
        ASSERT_FALSE(w.out.empty());
        std::string all;
        for (size_t i = 0; i < w.out.size(); i++) {
            Reply p{w.out[i]};
            EXPECT_EQ(p.m[4], 0x1C);
            EXPECT_EQ(p.m[32], 8);
            EXPECT_EQ(p.status(), 0u);
            EXPECT_LE(p.m.size(), 3000u) << "within the smaller maximum";
            uint16_t n = p.word(6);
            // 51 is the header, the word count, eight words and the byte count: 32 + 1 + 16 + 2.
            // There is no pad byte, so word 7, the data's offset, is the same number.
            EXPECT_EQ(p.m.size(), 51u + n);
            EXPECT_EQ(p.word(7), 51);
            // The offset must equal the start plus what has been collected so far, which rules out
            // gaps, overlaps and replies out of order.
            EXPECT_EQ(uint32_t(p.word(1)) << 16 | p.word(0), r.off + all.size());
            all += got(p, 51, n);
            bool last = i + 1 == w.out.size();
            // Word 2 is the total for the series. Until the end it repeats the count asked for;
            // the last reply puts in the true total, 1000 when 0xFFFF is asked at 199000.
            EXPECT_EQ(p.word(2), last ? r.want : r.maxcount);
        }
        EXPECT_TRUE(same(all, r.off < data.size() ? data.substr(r.off, r.want) : ""));
    }
}

// The large READ_ANDX goes out as one message from the buffer the file was read into: header and
// data in one send, and on a signing session one signature over the whole message.
TEST_F(Reads, LargeReadAndxIsOneMessageSignedWhole) {
    unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char resp[24] = {0x42};
    uint32_t seq = 0;
    BOOLEAN active = 0;
    MD5_CTX *ctx = nullptr;
    ASSERT_EQ(SystemFunction034(key, resp, sizeof resp, &seq, &active, &ctx), 0u);
    for (bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        f->ses.signkey = sign ? ctx : nullptr;
        f->ses.signstate = sign ? 1 : 0;
        // The reply must be signed with this number, so the check below succeeds with 9 and fails
        // with 10.
        f->req.replyseq = 9;
        w.out.clear();
        w.sends = 0;
        bool worker = true;
        // A low count of 0 with a high part of 1 asks for 65536 bytes, more than the 16-bit field
        // alone can express.
        exec(readx(fid, 7, 0, true, 1), true, 0xFFFF, &worker);
        ASSERT_FALSE(worker);
        ASSERT_EQ(w.out.size(), 1u);
        EXPECT_EQ(w.sends, 1);
        Bytes &m = w.out[0];
        ASSERT_EQ(m.size(), 60u + 65536);
        Reply big{m};
        EXPECT_TRUE(same(readx_data(big), data.substr(7, 65536)));
        if (sign) {
            EXPECT_TRUE(SystemFunction036(9, ctx, m.data(), uint32_t(m.size())));
            EXPECT_FALSE(SystemFunction036(10, ctx, m.data(), uint32_t(m.size())));
        }
        // The buffer must be given up once the message is out, or the session would carry it into
        // the next request.
        EXPECT_EQ(f->ses.outbuf, nullptr);
    }
    // The session lets go of the context before it is freed, so that the reads below don't sign
    // with released memory.
    f->ses.signkey = nullptr;
    f->ses.signstate = 0;
    lmfree(ctx);
    // A large read that fails answers with the error the worker sends and keeps no buffer.
    foreign_lock(60000, 10);
    w.out.clear();
    EXPECT_EQ(exec(readx(fid, 0, 0, true, 1)).status(), 0xC0000054u);
    EXPECT_TRUE(w.out.empty());
    EXPECT_EQ(f->ses.outbuf, nullptr);
    Reply after = exec(readx(fid, 100, 50));
    EXPECT_TRUE(same(readx_data(after), data.substr(100, 50)));
}

// A message-mode pipe behind an open: a read takes what fits, and one cut short carries its data
// with the "more data" status in both error forms, Remaining telling what is left of the message.
struct PipeReads : Reads {
    // The pipe callbacks are plain function pointers without a context argument, so they find the
    // running test through this pointer, which SetUp sets anew.
    static inline PipeReads *cur;
    NamedPipe np{};
    std::string msg;
    size_t at = 0;
    uint16_t pfid = 0;
    uint32_t kind = 0;
    // Hands out the next part of msg and moves at forward, so successive reads continue the same
    // message. msgleft always follows what is unread: after 40 of 100 bytes it is 60 and more is
    // 1; after the last byte both are 0.
    static int fake_read(void *pipe, void *buf, uint32_t len, int *more) {
        PipeReads *t = cur;
        EXPECT_EQ(pipe, &t->np);
        size_t n = std::min<size_t>(len, t->msg.size() - t->at);
        memcpy(buf, t->msg.data() + t->at, n);
        t->at += n;
        t->np.msgleft = int32_t(t->msg.size() - t->at);
        *more = t->at < t->msg.size() ? 1 : 0;
        return int(n);
    }
    static void fake_close(void *) {}
    static constexpr FoPipeOps ops = {fake_read, nullptr, fake_close};
    void SetUp() override {
        Reads::SetUp();
        cur = this;
        fo_setpipeops(&ops);
        // The pipe starts out as an ordinary empty file, so the open goes through the real path;
        // its open-file entry is then switched over to the fake pipe.
        make("p.bin", "");
        pfid = open_rw("\\p.bin", 0);
        OpenFile *of = object(pfid);
        kind = of->kind;
        of->kind = FO_SPECIAL;
        of->pipe = &np;
    }
    // The entry gets its old kind back and loses the pipe before the base teardown runs, which
    // therefore meets an ordinary file again. np belongs to the fixture and must not be left
    // referenced.
    void TearDown() override {
        OpenFile *of = object(pfid);
        of->kind = kind;
        of->pipe = nullptr;
        fo_setpipeops(nullptr);
        Reads::TearDown();
    }
    // Puts a new message in place of the old one and rewinds. Unread bytes of the previous message
    // are lost, so a test should finish one before starting the next.
    void message(size_t n, unsigned seed) {
        msg = pattern(n, seed);
        at = 0;
        np.msgleft = int32_t(n);
    }
};

TEST_F(PipeReads, ShortReadOfAMessageCarriesItsDataWithMoreData) {
    struct Row {
        bool nt;
        uint8_t cmd;
        uint16_t maxcount;
        size_t msglen;
    } rows[] = {
        {true, 0x2E, 40, 100},  {false, 0x2E, 40, 100}, {true, 0x0A, 40, 100},
        {false, 0x0A, 40, 100}, {true, 0x2E, 100, 100}, {false, 0x2E, 200, 100},
    };
    unsigned seed = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << (r.nt ? "NT " : "DOS ") << std::hex << int(r.cmd)
                                        << std::dec << " " << r.maxcount << " of " << r.msglen);
        message(r.msglen, seed++);
        std::string all;
        // The bound on rounds ends the loop even if a read returns no data. A 40-byte read of 100
        // bytes takes three rounds: 40, 40 and 20, with 60, 20 and 0 left.
        for (int round = 0; round < 4 && all.size() < r.msglen; round++) {
            Reply rep = r.cmd == 0x2E ? exec(readx(pfid, 0, r.maxcount), r.nt)
                                      : exec(read(pfid, 0, r.maxcount), r.nt);
            size_t want = std::min<size_t>(r.maxcount, r.msglen - all.size());
            // A read that takes exactly the rest is not cut, so 100 of 100 must give plain
            // success.
            bool cut = all.size() + want < r.msglen;
            if (!cut)
                EXPECT_TRUE(rep.ok()) << std::hex << rep.status();
            else if (r.nt)
                EXPECT_EQ(rep.status(), 0x80000005u);
            else {
                EXPECT_EQ(rep.errclass(), 1);
                EXPECT_EQ(rep.errcode(), 234);
            }
            std::string part;
            if (r.cmd == 0x2E) {
                ASSERT_EQ(rep.m[32], 12) << "the words of a cut read are sent";
                EXPECT_EQ(rep.word(2), r.msglen - all.size() - want) << "Remaining";
                part = readx_data(rep);
            } else {
                ASSERT_EQ(rep.m[32], 5) << "the words of a cut read are sent";
                part = got(rep, 35 + 10 + 3, rep.word(0));
            }
            EXPECT_EQ(part.size(), want);
            all += part;
        }
        EXPECT_TRUE(same(all, msg)) << "the message is read whole, in order";
    }
}

TEST_F(PipeReads, LargeReadOfALongerMessage) {
    message(70000, 9);
    w.out.clear();
    bool worker = true;
    exec(readx(pfid, 0, 0xFFFF, true, 0), true, 0xFFFF, &worker);
    ASSERT_FALSE(worker);
    ASSERT_EQ(w.out.size(), 1u);
    Reply big{w.out[0]};
    EXPECT_EQ(big.status(), 0x80000005u);
    // 70000 - 65535 leaves 4465 bytes. They fit the 8000-byte read below, which therefore ends the
    // message with plain success.
    EXPECT_EQ(big.word(2), 70000 - 0xFFFF);
    EXPECT_TRUE(same(readx_data(big), msg.substr(0, 0xFFFF)));
    Reply rest = exec(readx(pfid, 0, 8000));
    EXPECT_TRUE(rest.ok()) << std::hex << rest.status();
    EXPECT_TRUE(same(readx_data(rest), msg.substr(0xFFFF)));
}

} // namespace
