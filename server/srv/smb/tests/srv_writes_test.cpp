// The write commands over a scratch share and a real open-file table: the data lands at the
// asked offsets and nowhere else, data is taken only from inside the message, size changes and
// limits, write-behind failures reported later, WRITE_AND_UNLOCK and WRITE_AND_CLOSE, the raw
// and multiplexed writes on a recording transport, NEW_FILE_SIZE and print-job writes.
#include "rw_bed.h"

#include <poll.h>
#include <sys/mount.h>

#include "core/filedata.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/locks.h"
#include "srvsmb/smbwork.h"
#include "tasks/task.h"

namespace {

using rwbed::Bytes;
using rwbed::bytes_of;
using rwbed::pattern;
using rwbed::Piece;
using rwbed::Reply;
using rwbed::same;
using rwbed::Smb;

// Each test starts with w.bin holding 10000 pattern bytes, open for writing as fid. The private
// string old stays unchanged, so expected contents are built from it with over(). A test that
// changes the file more than once either calls make() again or works from what the file holds at
// that moment.
struct Writes : rwbed::Bed {
    std::string old = pattern(10000, 7);
    uint16_t fid = 0;
    void SetUp() override {
        rwbed::Bed::SetUp();
        make("w.bin", old);
        fid = open_rw("\\w.bin");
    }
    // The switch is a word in the shared block, so a test can flip it between two requests on the
    // same open without reopening the file.
    void writebehind(bool on) { shm_put32(Scnts + SC_WRITEBEHIND, on ? 1 : 0); }
    // The file with n bytes of data at off over the old contents.
    std::string over(std::string base, uint64_t off, const std::string &d) {
        // std::string::replace throws when the position lies past the end, so the gap is filled
        // first. With 10000 bytes and 10 more at 12000, the string grows to 12010 and bytes 10000
        // to 11999 are zero, which is how a file reads back after a write past its end.
        if (base.size() < off + d.size())
            base.resize(off + d.size(), '\0');
        base.replace(off, d.size(), d);
        return base;
    }
    // Puts the lock straight into the open-file table under owner numbers that do not belong to
    // the fixture's open, so the fixture's own requests run into it. A failed ASSERT in here
    // leaves just this helper, and the calling test goes on without the lock.
    void foreign_lock(uint64_t off, uint64_t len) {
        OpenFile *of = object(fid);
        int nores = 0;
        ASSERT_EQ(Filedata_lock(of->dev, of->ino, 0, off, len, 0x777, 0x999, 2, 77, &nores), 0);
    }
};

// The rows share one file and are not independent: the third grows it to 12010 bytes, and the
// empty WRITE_ANDX stands last because it cuts the file to 100. A row added after it starts from
// those 100 bytes.
TEST_F(Writes, EveryWriteFormLandsAtItsOffset) {
    struct Row {
        const char *name;
        uint8_t cmd;
        uint32_t off;
        size_t n;
        bool behind;
    } rows[] = {
        {"WRITE", 0x0B, 0, 1, false},
        {"WRITE behind", 0x0B, 4095, 3000, true},
        {"WRITE past end", 0x0B, 12000, 10, false},
        {"WRITE_ANDX", 0x2F, 5, 4000, false},
        {"WRITE_ANDX behind", 0x2F, 9999, 2, true},
        {"WRITE_ANDX empty", 0x2F, 100, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        writebehind(r.behind);
        // Read again for each row because the changes of the earlier rows are still in the file.
        std::string before = file("w.bin");
        std::string d = pattern(r.n, r.off + 3);
        Reply rep = r.cmd == 0x0B ? exec(write(fid, r.off, bytes_of(d)))
                                  : exec(writex(fid, r.off, bytes_of(d)));
        ASSERT_EQ(rep.status(), 0u) << std::hex << rep.status();
        // A WRITE_ANDX reply begins with two words for the command chain, so its count is word 2,
        // while WRITE has it in word 0. Byte 32, right after the SMB header, is the number of
        // words: 1 or 6.
        EXPECT_EQ(rep.word(r.cmd == 0x0B ? 0 : 2), r.n);
        EXPECT_EQ(rep.m[32], r.cmd == 0x0B ? 1 : 6);
        // With no data the offset becomes the new size, so the expected file is its own first
        // part. over() would be wrong here, since replacing zero bytes leaves the whole contents
        // in place.
        std::string want = r.n ? over(before, r.off, d) : before.substr(0, r.off);
        if (r.cmd == 0x2F && r.n == 0)
            want = before.substr(0, 100);
        EXPECT_TRUE(same(file("w.bin"), want));
    }
}

// The last close of a rewritten file is left to the closing thread, so CLOSE does not wait for
// the file system's write-back; a client that asked for write-through or a flush gets a close
// that waits. Either way the data is in the file for every later open, at once.
TEST_F(Writes, CloseOfARewrittenFileWaitsOnlyWhenTheClientAsked) {
    // handed_over is the expected outcome: whether CLOSE passes the file to the closing thread.
    // Just the plain rewrite does; write-through, a flush, or an open that was merely read closes
    // within the request.
    struct Row {
        const char *name;
        bool write;
        uint16_t mode; // WRITE_ANDX write mode
        bool flush;
        bool handed_over;
    } rows[] = {
        {"rewritten", true, 0, false, true},
        {"write-through", true, 1, false, false},
        {"flushed", true, 0, true, false},
        {"only read", false, 0, false, false},
    };
    fo_closer_anyfs(1); // the scratch share is on tmpfs
    for (bool behind : {false, true}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (behind ? " behind" : ""));
            writebehind(behind);
            make("c.bin", old);
            uint16_t c = open_rw("\\c.bin");
            std::string d = pattern(300000, 11);
            if (r.write) {
                // An empty WRITE_ANDX at 0 empties the file, which makes what follows a rewrite.
                // The 300000 bytes then go out as five writes of 60000, at 0 to 240000, because
                // one request's length word holds at most 65535.
                ASSERT_TRUE(exec(writex(c, 0, {})).ok()) << "truncated";
                for (size_t at = 0; at < d.size(); at += 60000)
                    ASSERT_TRUE(exec(writex(c, at, bytes_of(d.substr(at, 60000)), r.mode)).ok());
            } else {
                ASSERT_TRUE(exec(readx(c, 0, 100)).ok());
            }
            if (r.flush) {
                ASSERT_TRUE(exec(Smb{0x05, {c}}).ok());
            }
            // The counter runs on across rows, so the value just before the CLOSE is taken and the
            // difference is compared.
            uint32_t before = fo_closes_deferred();
            ASSERT_TRUE(exec(Smb{0x04, {c, 0, 0}}).ok());
            EXPECT_EQ(fo_closes_deferred() - before, r.handed_over ? 1u : 0u);
            EXPECT_TRUE(same(file("c.bin"), r.write ? d : old));
            uint16_t again = open_rw("\\c.bin");
            Reply back = exec(readx(again, 0, 1000));
            ASSERT_TRUE(back.ok());
            std::string head = (r.write ? d : old).substr(0, 1000);
            // The reply is searched as a whole for the expected first 1000 bytes, so the test need
            // not work out where in the message the data begins.
            EXPECT_NE(std::string(back.m.begin(), back.m.end()).find(head), std::string::npos)
                << "a later open reads what was written";
            ASSERT_TRUE(exec(Smb{0x04, {again, 0, 0}}).ok());
            // The deferred close has to be finished before the next row makes c.bin anew, or work
            // left from this row would run into the next one.
            fo_closer_drain();
        }
    }
    fo_closer_anyfs(0);
}

// The sizes cut the file (1000), extend it (20000) and empty it (0). Write-behind is on, yet the
// size is checked right after the reply, so a size change may not be put off. The empty WRITE_ANDX
// at the end then extends the empty file to 3000.
TEST_F(Writes, CountZeroSetsTheSize) {
    for (uint32_t size : {1000u, 20000u, 0u}) {
        SCOPED_TRACE(size);
        writebehind(true);
        ASSERT_TRUE(exec(write(fid, size, {})).ok());
        EXPECT_EQ(size_of("w.bin"), off_t(size));
    }
    EXPECT_TRUE(exec(writex(fid, 3000, {})).ok());
    EXPECT_EQ(size_of("w.bin"), 3000);
}

TEST_F(Writes, LimitsOfMessageSizeAndFileSize) {
    f->ses.maxbuf = 1000;
    // Around the data, a core WRITE has 32 bytes of header, 1 for the word count, 10 for five
    // words, 2 for the byte count and 3 for the block's type and length: 48 in all. With a buffer
    // of 1000, 952 bytes just fit and 953 make 1001.
    Reply big = exec(write(fid, 0, Bytes(953, 'x')), false);
    EXPECT_EQ(big.errclass(), 2);
    EXPECT_EQ(big.errcode(), 83);
    EXPECT_TRUE(exec(write(fid, 0, Bytes(952, 'x'))).ok());
    f->ses.maxbuf = 4356;
    // The accepted write of 952 bytes changed the file, so it is made anew before the size limit
    // is tested against old.
    make("w.bin", old);
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 100);
    fo_resetlimit();
    for (bool behind : {false, true}) {
        SCOPED_TRACE(behind);
        writebehind(behind);
        // The limit of 100 KB is 102400 bytes. The first request ends at 102401, one byte too far,
        // and the second at 102500. The third starts above 4 GB: if its offset were cut to 32 bits
        // it would become 1 and wrongly pass.
        for (const Smb &s :
             {write(fid, 102398, Bytes(3, 'y')), writex(fid, 102300, Bytes(200, 'y')),
              writex(fid, (1ull << 32) + 1, Bytes(1, 'y'))}) {
            // Each request is sent twice, first for the DOS class and code, then for the NT
            // status, so both forms of the same error are checked.
            Reply r = exec(s, false);
            EXPECT_EQ(r.errclass(), 1);
            EXPECT_EQ(r.errcode(), 112);
            EXPECT_EQ(exec(s).status(), 0xC000007Fu);
        }
        EXPECT_EQ(file("w.bin"), old) << "nothing written";
        EXPECT_TRUE(exec(write(fid, 102397, Bytes(3, 'y'))).ok()) << "ends at the limit";
        make("w.bin", old);
    }
    // The end of this write does not fit in a signed 64-bit offset. It must be refused as an
    // invalid parameter before the end is compared with the limit, because a wrapped sum would be
    // negative and look small.
    EXPECT_EQ(exec(writex(fid, 0x7FFFFFFFFFFFFFFFull, Bytes(2, 'z'))).status(), 0xC000000Du);
}

TEST_F(Writes, OffsetsAreNeverMasked) {
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 0x400000);
    fo_resetlimit();
    make("s.bin", "");
    uint16_t sf = open_rw("\\s.bin");
    struct Row {
        Smb s;
        uint64_t at;
    } rows[] = {
        {write(sf, 0x80001000, bytes_of("CORE")), 0x80001000},
        {writex(sf, (1ull << 31) + 4096, bytes_of("ANDX31"), 0, false), (1ull << 31) + 4096},
        {writex(sf, (1ull << 32) + 4096, bytes_of("ANDX32")), (1ull << 32) + 4096},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.at);
        ASSERT_TRUE(exec(r.s).ok());
        // The byte area holds a few bytes ahead of the data, so the data is taken from its tail: 4
        // bytes for "CORE" and 6 for "ANDX31" or "ANDX32".
        std::string d(r.s.bytes.end() - long(r.s.cmd == 0x0B ? 4 : 6), r.s.bytes.end());
        EXPECT_EQ(pread_at("s.bin", r.at, d.size()), d);
    }
    // Offset 0x80001000 without its top bit, and 2^32 + 4096 cut to 32 bits, both come to 4096.
    // The first 8192 bytes cover that place, so data put there by a shortened offset would show.
    EXPECT_EQ(pread_at("s.bin", 0, 8192), std::string(8192, '\0')) << "the start is untouched";
}

TEST_F(Writes, DataOnlyFromInsideTheMessage) {
    writebehind(false);
    // Starts from a valid request and overwrites just the length and offset words, so a refusal
    // can come from nothing else.
    auto bad_offset = [&](uint16_t off, uint16_t len) {
        Smb s = writex(fid, 0, Bytes(16, 'q'));
        s.words[10] = len;
        s.words[11] = off;
        return s;
    };
    Smb core_short = write(fid, 0, Bytes(16, 'q'));
    // The count word says 17 while the data block holds 16, one byte too many.
    core_short.words[1] = 17;
    Smb close_short{0x2C, {fid, 20, 0, 0, 0, 0}, Bytes(1 + 19, 'q')};
    close_short.bytes[0] = 0;
    // Offset 40 falls in the parameter words, which follow the 33 bytes of header and word count.
    // 0xFFFF plus 0xFFFF is 0x1FFFE, which in 16 bits would be 0xFFFE, so the sum has to be made
    // in a wider type. The row without a data block starts its bytes with type 4, a string, where
    // a write needs type 1.
    struct Row {
        const char *name;
        Smb s;
        uint32_t status;
    } rows[] = {
        {"DataOffset past the message", bad_offset(4000, 16), 0xC000000D},
        {"DataLength past the end", bad_offset(rwbed::Bed::bytes_at(14) + 1, 17), 0xC000000D},
        {"DataOffset inside the words", bad_offset(40, 16), 0xC000000D},
        {"DataOffset wrapping", bad_offset(0xFFFF, 0xFFFF), 0xC000000D},
        {"core count above the block", core_short, 0xC000000D},
        {"no data block", Smb{0x0B, {fid, 4, 0, 0, 0}, {0x04, 'a', 'b', 'c', 0}}, 0xC0982001},
        {"WRITE_AND_UNLOCK count above the block",
         [&] {
             Smb s = core_short;
             s.cmd = 0x14;
             return s;
         }(),
         0xC000000D},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Reply rep = exec(r.s);
        if (r.status == 0xC0982001) {
            // The server's own status goes out as ERRSRV 1 even to NT clients.
            EXPECT_EQ(rep.errclass(), 2);
            EXPECT_EQ(rep.errcode(), 1);
        } else {
            EXPECT_EQ(rep.status(), r.status);
        }
        EXPECT_TRUE(same(file("w.bin"), old));
    }
    // Kept out of the table and run last, because this command closes fid even when it fails and
    // the other rows still need the open.
    SCOPED_TRACE("WRITE_AND_CLOSE count above the byte area");
    Reply c = exec(close_short);
    EXPECT_EQ(c.status(), 0xC000000Du);
    EXPECT_EQ(object(fid), nullptr) << "closed all the same";
    EXPECT_TRUE(same(file("w.bin"), old));
}

TEST_F(Writes, WriteAndCloseClosesWhatever) {
    writebehind(true);
    // The time goes out as two words, low half first: 1500000000 is 0x59682F00, sent as 0x2F00 and
    // 0x5968. The zero at the front of the byte area is a pad byte before the data.
    Smb s{0x2C, {fid, 5, 100, 0, uint16_t(1500000000), uint16_t(1500000000 >> 16)}};
    s.bytes = {0, 'h', 'e', 'l', 'l', 'o'};
    Reply r = exec(s);
    ASSERT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(r.m[32], 1);
    EXPECT_EQ(r.word(0), 5);
    EXPECT_EQ(fids(), 0);
    EXPECT_TRUE(same(file("w.bin"), over(old, 100, "hello")));
    struct stat st;
    ASSERT_EQ(stat(f->path("w.bin").c_str(), &st), 0);
    // Write-behind is on here, so the client's time has to survive the data reaching the file. Set
    // before the data, it would be replaced by the time of the write.
    EXPECT_EQ(st.st_mtime, 1500000000);
    // A failing write (read-only open) still closes; the reply has no count.
    uint16_t ro = open_rw("\\w.bin", 0);
    s.words[0] = ro;
    Reply fail = exec(s);
    EXPECT_EQ(fail.status(), 0xC0000022u);
    EXPECT_EQ(fids(), 0);
}

TEST_F(Writes, LockOfAnotherOpenBlocksWrites) {
    foreign_lock(500, 10);
    // The lock covers bytes 500 to 509. The first write lies inside it and the second, 490 to 509,
    // begins before it, so overlap counts and not just the start. Byte 510 is the first one free.
    for (const Smb &s : {write(fid, 505, bytes_of("x")), writex(fid, 490, Bytes(20, 'x'))}) {
        EXPECT_EQ(exec(s).status(), 0xC0000054u);
        Reply dos = exec(s, false);
        EXPECT_EQ(dos.errclass(), 1);
        EXPECT_EQ(dos.errcode(), 33);
    }
    EXPECT_TRUE(exec(write(fid, 510, bytes_of("x"))).ok()) << "adjacent";
    EXPECT_TRUE(same(file("w.bin"), over(old, 510, "x")));
}

TEST_F(Writes, WriteAndUnlock) {
    writebehind(false);
    // Not locked by the requester: the data is written, the command fails.
    Reply no = exec(write(fid, 10, bytes_of("abc"), 0, 0x14));
    EXPECT_EQ(no.status(), 0xC0000054u);
    EXPECT_TRUE(same(file("w.bin"), over(old, 10, "abc")));
    OpenFile *of = object(fid);
    // The lock is taken with the same FID and process number that the check below uses. The first
    // round of the loop uses this lock up.
    ASSERT_EQ(lock_range(&f->req, of, 20, 3, fid, 0x1234, LOCK_EXCLUSIVE), 0);
    for (bool behind : {false, true}) {
        SCOPED_TRACE(behind);
        writebehind(behind);
        // The round before released the range, so it is locked again; otherwise the command would
        // write its data and then fail, as in the first part of the test.
        if (behind) {
            ASSERT_EQ(lock_range(&f->req, of, 20, 3, fid, 0x1234, LOCK_EXCLUSIVE), 0);
        }
        // The two rounds write different bytes, so the second cannot pass on what the first left
        // in the file.
        Reply yes = exec(write(fid, 20, bytes_of(behind ? "XYZ" : "def"), 0, 0x14));
        ASSERT_TRUE(yes.ok()) << std::hex << yes.status();
        EXPECT_EQ(file("w.bin").substr(20, 3), behind ? "XYZ" : "def");
        EXPECT_NE(Filedata_checklock(of->dev, of->ino, 0, 20, 3, fid, 0x1234, 1), 0)
            << "unlocked after the reply";
    }
}

TEST_F(Writes, WriteBehindOnAFullDiskIsReportedNext) {
    if (!files::share_is_tmpfs())
        GTEST_SKIP() << "needs root for a small file system";
    std::string dir = f->path("small");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(mount("ozksmall", dir.c_str(), "tmpfs", 0, "size=64k,mode=0777"), 0);
    // The destructor unmounts even when an ASSERT leaves the test early. The detach is lazy
    // because the open on the small file system may still be there, and a plain unmount would then
    // fail as busy.
    struct Unmount {
        std::string d;
        ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
    } um{dir};
    uint16_t sf = open_rw("\\small\\f.bin");
    // Mode 1 is write-through: even with write-behind on, its failure has to come in its own
    // reply. Mode 0 with write-behind on is the one case in which the reply is sent before the
    // result is known.
    struct Row {
        uint16_t mode;
        bool behind;
        bool later; // the error comes with the next request
    } rows[] = {{0, true, true}, {1, true, false}, {0, false, false}};
    uint32_t off = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " behind " << r.behind);
        writebehind(r.behind);
        Bytes d(3000, 'd');
        Reply rep = Reply{Bytes(35)};
        // 64 KB hold 21 writes of 3000 bytes (63000) but not 22 (66000), so the disk is full long
        // before the 40 rounds are over.
        for (int i = 0; i < 40; i++, off += 3000) {
            rep = exec(writex(sf, off, d, r.mode));
            if (!rep.ok())
                break;
            // A deferred failure shows in the open's state while the reply still says success. The
            // loop stops here, because one more request would collect the error that the checks
            // below look for.
            if (object(sf)->state & FO_WERROR)
                break;
        }
        if (r.later) {
            EXPECT_TRUE(rep.ok()) << "the deferred write's failure is not in its reply";
            ASSERT_TRUE(object(sf)->state & FO_WERROR);
            Reply next = exec(readx(sf, 0, 10));
            EXPECT_EQ(next.status(), 0xC000007Fu);
            EXPECT_TRUE(exec(readx(sf, 0, 10)).ok()) << "reported once";
        } else {
            EXPECT_EQ(rep.status(), 0xC000007Fu);
        }
        // Emptying the file gives its space back, so the next row fills the disk again from offset
        // 0.
        ASSERT_EQ(truncate((dir + "/f.bin").c_str(), 0), 0);
        off = 0;
    }
}

struct RawWrites : Writes {
    // total counts the bytes of first as well as those of the raw message. With wc12 false the
    // request has ten words and first is not sent at all, so the raw message has to carry
    // everything.
    static Smb writeraw(uint16_t fid, uint32_t off, uint16_t total, const Bytes &first,
                        uint16_t mode = 0, bool wc12 = true) {
        Smb s{0x1D, {fid, total, 0, uint16_t(off), uint16_t(off >> 16), 0, 0, mode, 0, 0}};
        if (wc12) {
            s.words.push_back(uint16_t(first.size()));
            s.words.push_back(uint16_t(rwbed::Bed::bytes_at(12)));
            s.bytes = first;
        }
        return s;
    }
    // Runs the request with the raw message queued behind it; the messages sent.
    std::vector<Reply> raw(const Smb &s, const std::vector<Piece> &pieces) {
        w.out.clear();
        w.in.clear();
        for (const Piece &p : pieces)
            w.in.push_back(p);
        // exec reports through worker whether the reply it returns is one to send. A command that
        // sent its own messages, or answers nothing, leaves just what the transport recorded, so
        // the result may be empty.
        bool worker = true;
        Reply r = exec(s, true, 0xFFFF, &worker);
        std::vector<Reply> v;
        if (worker)
            v.push_back(r);
        for (const Bytes &b : w.out)
            v.push_back(Reply{b});
        return v;
    }
};

TEST_F(RawWrites, InterimAndFinalResponses) {
    std::string d = pattern(40000, 9);
    Bytes first = bytes_of(d.substr(0, 1000));
    Bytes rest = bytes_of(d.substr(1000));
    for (bool wt : {false, true}) {
        for (bool wc12 : {false, true}) {
            for (bool behind : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "write-through " << wt << " wc12 " << wc12 << " behind " << behind);
                writebehind(behind);
                make("w.bin", old);
                // With twelve words the first 1000 bytes travel in the request and 39000 follow
                // raw; with ten words all 40000 are raw. The count in the final response is 40000
                // in both cases.
                Bytes all = wc12 ? rest : bytes_of(d);
                std::vector<Reply> v =
                    raw(writeraw(fid, 50, 40000, first, wt ? 1 : 0, wc12), {{all, false}});
                ASSERT_EQ(v.size(), wt ? 2u : 1u);
                // 37 bytes are the header, the word count, one word and the byte count (32 + 1 + 2
                // + 2). The ten-word form has no word in its interim response and so takes 35.
                EXPECT_EQ(v[0].m.size(), wc12 ? 37u : 35u);
                EXPECT_EQ(v[0].m[32], wc12 ? 1 : 0);
                if (wc12) {
                    EXPECT_EQ(v[0].word(0), 0xFFFF);
                }
                if (wt) {
                    // The final response has the command code 0x20 after a twelve-word request but
                    // keeps 0x1D after a ten-word one. Without write-through there is no final
                    // response.
                    EXPECT_EQ(v[1].m[4], wc12 ? 0x20 : 0x1D);
                    EXPECT_EQ(v[1].m.size(), 37u);
                    EXPECT_EQ(v[1].word(0), 40000);
                    EXPECT_EQ(v[1].status(), 0u);
                }
                EXPECT_TRUE(same(file("w.bin"), over(old, 50, d)));
                EXPECT_FALSE(object(fid)->state & FO_WERROR);
            }
        }
    }
}

TEST_F(RawWrites, DataBeyondCountAndShortMessages) {
    writebehind(false);
    std::string d = pattern(3000, 4);
    // 500 bytes more than announced: received and dropped.
    std::vector<Reply> v = raw(writeraw(fid, 0, 2500, {}, 1, true), {{bytes_of(d), false}});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].word(0), 2500);
    EXPECT_TRUE(same(file("w.bin"), over(old, 0, d.substr(0, 2500))));
    // The 500 surplus bytes must be taken off the connection too, or they would be read as the
    // start of the next request.
    EXPECT_TRUE(w.in.empty());
    // The message ends early: the failure is left for the next request.
    make("w.bin", old);
    // Without write-through the interim response is the last thing the client hears of this write,
    // so the open's state is the one place left to keep the error.
    v = raw(writeraw(fid, 0, 2500, {}, 0, true), {{bytes_of(d.substr(0, 100)), false}});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(object(fid)->state & FO_WERROR);
    EXPECT_NE(exec(readx(fid, 0, 1)).status(), 0u);
    // A lost connection.
    v = raw(writeraw(fid, 0, 2500, {}, 0, true), {});
    EXPECT_TRUE(f->ses.flags & SES_DISCONNECT);
    f->ses.flags = 0;
}

// The task a single-threaded WRITE_RAW runs in: it waits for input between receives.
struct RawTask {
    // The task's entry function takes no arguments, so the fixture and the request are handed over
    // in statics, which have to be set before task_create.
    static inline RawWrites *bed;
    static inline Smb request{0x1D};
    static inline bool finished;
    static void entry() {
        task_SetSStructPtr(&bed->f->req);
        task_set_gid(bed->f->ses.fd);
        bed->exec(request);
        finished = true;
    }
    static inline Task *task;
    // Gives the task only while it is paused under this descriptor, so a null tells the test that
    // the write is not waiting for input.
    static Task *paused(int fd) {
        return task && task->state == TASK_PAUSED && task->gid == fd ? task : nullptr;
    }
    // Ten switches let the task run on to its next wait or to its end; when it is paused they
    // merely return.
    static void run() {
        for (int i = 0; i < 10; i++)
            task_swtch();
    }
};

TEST_F(RawWrites, SingleThreadedWaitsForInputBetweenPieces) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    f->ses.fd = p[0];
    // The global switch to single-threaded work has to be undone at the end of the test, since
    // later tests in the process expect threads.
    SetUseThread(0);
    writebehind(false);
    std::string d = pattern(20000, 5);
    struct Row {
        bool hangup;
    } rows[] = {{false}, {true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.hangup);
        make("w.bin", old);
        w.out.clear();
        w.in.clear();
        RawTask::bed = this;
        // Write-through with ten words: all 20000 bytes come raw, and a final response shows when
        // the write is complete.
        RawTask::request = writeraw(fid, 0, 20000, {}, 1, false);
        RawTask::finished = false;
        task_set_stack_size(1 << 20);
        RawTask::task = task_create(RawTask::entry, nullptr, 0, 0);
        ASSERT_NE(RawTask::task, nullptr);
        RawTask::run();
        ASSERT_FALSE(RawTask::finished) << "waits for the raw data";
        ASSERT_EQ(w.out.size(), 1u) << "the interim response";
        Task *t = RawTask::paused(p[0]);
        ASSERT_NE(t, nullptr);
        // The flag true marks a message that goes on: 7000 of 20000 bytes have come, so the task
        // must pause a second time instead of writing a short piece as if it were everything.
        w.in.push_back(Piece{bytes_of(d.substr(0, 7000)), true});
        smbwork_wake(t, p[0], POLLIN);
        RawTask::run();
        ASSERT_FALSE(RawTask::finished) << "the message is not complete";
        t = RawTask::paused(p[0]);
        ASSERT_NE(t, nullptr);
        if (r.hangup) {
            smbwork_wake(nullptr, p[0], POLLHUP);
        } else {
            w.in.push_back(Piece{bytes_of(d.substr(7000)), false});
            smbwork_wake(t, p[0], POLLIN);
        }
        RawTask::run();
        ASSERT_TRUE(RawTask::finished);
        if (r.hangup) {
            EXPECT_TRUE(f->ses.flags & SES_DISCONNECT);
            EXPECT_EQ(w.out.size(), 1u) << "no final response to a lost client";
            f->ses.flags = 0;
            object(fid)->state = 0;
        } else {
            ASSERT_EQ(w.out.size(), 2u);
            EXPECT_EQ(Reply{w.out[1]}.word(0), 20000);
            EXPECT_TRUE(same(file("w.bin"), over(old, 0, d)));
        }
    }
    SetUseThread(1);
    task_SetSStructPtr(&f->req);
    close(p[0]);
    close(p[1]);
}

TEST_F(RawWrites, RefusedBeforeTheInterimResponse) {
    foreign_lock(100, 10);
    // Bytes 50 to 149 overlap the lock on 100 to 109. The refusal takes the place of the interim
    // response, so the client does not go on to send raw data that nobody waits for.
    std::vector<Reply> v = raw(writeraw(fid, 50, 100, Bytes(10, 'a')), {});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].status(), 0xC0000054u);
    Reply dos = exec(writeraw(fid, 50, 100, Bytes(10, 'a')), false);
    EXPECT_EQ(dos.errclass(), 2);
    EXPECT_EQ(dos.errcode(), 251);
    EXPECT_EQ(raw(writeraw(0x7777, 0, 10, {}), {})[0].status(), 0xC0000008u);
    Smb outside = writeraw(fid, 5000, 100, Bytes(10, 'a'));
    outside.words[11] = 4000;
    EXPECT_EQ(raw(outside, {})[0].status(), 0xC000000Du);
    EXPECT_TRUE(same(file("w.bin"), old));
}

TEST_F(RawWrites, FailingWriteNowGetsAFinalResponse) {
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 100);
    fo_resetlimit();
    // The 20 bytes in the request already end at 102410, above the limit of 102400, so the write
    // fails before any raw data is asked for. No raw message is queued, and the one answer has the
    // code of the final response.
    std::vector<Reply> v = raw(writeraw(fid, 102390, 100, Bytes(20, 'a'), 1), {});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].m[4], 0x20);
    EXPECT_EQ(v[0].m.size(), 37u);
    EXPECT_EQ(v[0].status(), 0xC0000222u);
    EXPECT_TRUE(same(file("w.bin"), old));
}

TEST_F(RawWrites, Multiplexed) {
    writebehind(false);
    auto mpx = [&](uint16_t total, uint32_t off, const Bytes &d, uint16_t mode) {
        Smb s{0x1E,
              {fid, total, 0, uint16_t(off), uint16_t(off >> 16), 0, 0, mode, 0, 0,
               uint16_t(d.size()), uint16_t(rwbed::Bed::bytes_at(12))}};
        s.bytes = d;
        return s;
    };
    auto second = [&](uint16_t total, uint32_t off, const Bytes &d) {
        Smb s{0x1F,
              {fid, total, uint16_t(off), uint16_t(off >> 16), 0, 0, uint16_t(d.size()),
               uint16_t(rwbed::Bed::bytes_at(8))}};
        s.bytes = d;
        return s;
    };
    for (bool wt : {false, true}) {
        SCOPED_TRACE(wt);
        make("w.bin", old);
        // The 30 bytes come as 0 to 9, then 20 to 29, then 10 to 19. The pieces may arrive in any
        // order, so the end is found by counting bytes and not by reaching the highest offset.
        std::vector<Reply> v = raw(mpx(30, 0, bytes_of("0123456789"), wt), {});
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].word(0), 0xFFFF) << "interim";
        EXPECT_EQ(raw(mpx(30, 0, bytes_of("x"), wt), {})[0].status(), 0xC0000001u)
            << "one at a time";
        EXPECT_TRUE(raw(second(30, 20, bytes_of("ABCDEFGHIJ")), {}).empty());
        v = raw(second(30, 10, bytes_of("abcdefghij")), {});
        ASSERT_EQ(v.size(), wt ? 1u : 0u);
        if (wt) {
            EXPECT_EQ(v[0].m[4], 0x20);
            EXPECT_EQ(v[0].word(0), 30);
        }
        EXPECT_EQ(object(fid)->data, nullptr) << "record dropped";
        EXPECT_TRUE(same(file("w.bin"), over(old, 0, "0123456789abcdefghijABCDEFGHIJ")));
        // A late secondary request finds no record and is dropped without a reply. The file still
        // starting with "01" shows that its data was not written.
        EXPECT_TRUE(raw(second(30, 0, bytes_of("zz")), {}).empty()) << "no record";
        EXPECT_EQ(file("w.bin").substr(0, 2), "01");
    }
    // Everything in the first request.
    make("w.bin", old);
    std::vector<Reply> v = raw(mpx(3, 0, bytes_of("abc"), 1), {});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].word(0), 3);
    EXPECT_EQ(object(fid)->data, nullptr);
    // A secondary with its data outside the message drops the record; the next request on the
    // FID reports it.
    ASSERT_EQ(raw(mpx(30, 0, bytes_of("0123456789"), 0), {}).size(), 1u);
    Smb bad = second(30, 10, bytes_of("abcdefghij"));
    // Word 7 is the data offset, here far outside the message.
    bad.words[7] = 60000;
    EXPECT_TRUE(raw(bad, {}).empty());
    EXPECT_EQ(object(fid)->data, nullptr);
    EXPECT_NE(exec(readx(fid, 0, 1)).status(), 0u);
    EXPECT_EQ(file("w.bin").substr(10, 10), old.substr(10, 10));
    // A close while a multiplexed write is still pending frees its record (the leak check at exit
    // finds it otherwise).
    ASSERT_EQ(raw(mpx(30, 0, bytes_of("0123456789"), 0), {}).size(), 1u);
    ASSERT_NE(object(fid)->data, nullptr);
    EXPECT_TRUE(exec(Smb{0x04, {fid, 0xFFFF, 0xFFFF}}).ok());
    EXPECT_EQ(object(fid), nullptr);
}

TEST_F(Writes, NewFileSize) {
    Smb s{0x30, {fid, 1234, 0}};
    ASSERT_TRUE(exec(s).ok());
    EXPECT_EQ(size_of("w.bin"), 1234);
    EXPECT_EQ(exec(Smb{0x30, {0x7777, 0, 0}}).status(), 0xC0000008u);
    FSI_pathid p;
    ASSERT_EQ(FSI_getpathid(f->path("w.bin").c_str(), FSI_nullstr, 0, &p), 0);
    // The attribute is set while the file is already open, and the request is still refused, so
    // the check looks at the file at the time of the request and not at the open.
    ASSERT_EQ(setdosattr(&p, DOSATTR_HIDDEN), 0);
    Reply hidden = exec(Smb{0x30, {fid, 10, 0}}, false);
    EXPECT_EQ(hidden.errclass(), 1);
    EXPECT_EQ(hidden.errcode(), 5);
    EXPECT_EQ(size_of("w.bin"), 1234);
}

TEST_F(Writes, PrintJobWrites) {
    // A disk open standing in for the job's open.
    OpenFile *of = object(fid);
    of->kind = FO_PRINT;
    of->pos = 3;
    ocbed::share_type = 1;
    ASSERT_TRUE(exec(write(fid, 9000, bytes_of("job"))).ok());
    EXPECT_EQ(file("w.bin"), over(old, 3, "job")) << "at the job's position, not the offset";
    // The first write moved the job's position from 3 to 6, so this data follows it directly,
    // whatever offset the request names.
    ASSERT_TRUE(exec(writex(fid, 9000, bytes_of("more"))).ok());
    EXPECT_TRUE(same(file("w.bin"), over(over(old, 3, "job"), 6, "more")));
    Reply noblock = exec(Smb{0x0B, {fid, 4, 0, 0, 0}, {0x04, 'a', 'b', 'c', 0}});
    EXPECT_EQ(noblock.errclass(), 2);
    EXPECT_EQ(noblock.errcode(), 1);
    // The malformed write marks the whole job as failed, and the well-formed write after it is
    // refused as well.
    EXPECT_TRUE(fo_getflags(of) & 0x0002);
    EXPECT_EQ(exec(write(fid, 0, bytes_of("x"))).status(), 0xC0000222u) << "the job failed";
    ocbed::share_type = 0;
}

} // namespace
