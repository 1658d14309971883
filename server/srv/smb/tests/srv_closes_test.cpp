// Close, flush, seek and process exit over a scratch share and a real open-file table: unknown
// FIDs, pending write errors, close times, delete on close, the flush switch, seek arithmetic
// and the PID rule of process exit, whose closes honour delete on close.
#include "opencl_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/alerts.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "svc/alert.h"
#include "srvsmb/closes.h"
#include "srvsmb/dirsearch.h"

namespace {

using ocbed::Bed;
using ocbed::Reply;
using ocbed::Smb;

using Closes = Bed;

Smb close_smb(uint16_t fid, uint32_t t = 0) {
    return Smb{0x04, {fid, uint16_t(t), uint16_t(t >> 16)}};
}

TEST_F(Closes, UnknownFidIsNoError) {
    for (bool nt : {true, false}) {
        Reply r = run(close_smb(0x1234), nt);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.m[32], 0);
    }
}

TEST_F(Closes, CloseRemovesTheOpen) {
    make("f.txt", "x");
    Reply o = run(openx("\\f.txt", 0x01, 0x12)); // deny all
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(scword(SC_OPENFILES), 1u);
    Reply c = run(close_smb(o.word(2)));
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(fids(), 0);
    EXPECT_EQ(scword(SC_OPENFILES), 0u);
    // The registration is gone: another deny-all open gets the file.
    Smb again = openx("\\f.txt", 0x01, 0x12);
    again.pid = 7;
    EXPECT_TRUE(run(again).ok());
}

// The reply of a CLOSE goes out before the work it leaves for after the reply: by then the open
// is out of the open-file table, so the client's next open never meets its own closed open.
TEST_F(Closes, CloseUnregistersTheOpenBeforeItsReply) {
    make("f.txt", "x");
    for (int round = 0; round < 2; round++) {
        Reply o = run(openx("\\f.txt", 0x01, 0x12)); // deny all
        ASSERT_TRUE(o.ok());
        Reply c = run(close_smb(o.word(2)), true, 0xFFFF, false);
        EXPECT_TRUE(c.ok());
        EXPECT_EQ(fids(), 0);
        EXPECT_EQ(scword(SC_OPENFILES), 0u);
        // Another deny-all open, with the first one's post-reply close still to run.
        Smb again = openx("\\f.txt", 0x01, 0x12);
        again.pid = 7;
        Reply a = run(again, true, 0xFFFF, false);
        ASSERT_TRUE(a.ok()) << std::hex << a.status();
        Defer.run(&f->req);
        EXPECT_EQ(fids(), 1);
        EXPECT_TRUE(run(close_smb(a.word(2))).ok());
    }
    EXPECT_EQ(scword(SC_OPENFILES), 0u);
}

// A logoff closes what its UID opened and searched, and nothing of another UID.
TEST_F(Closes, LogoffClosesTheOpensAndSearchesOfItsUid) {
    make("a.txt", "a");
    make("b.txt", "b");
    user.ctx.OwnerWord = 0x8001;
    Reply oa = run(openx("\\a.txt", 0x01, 0x12));
    ASSERT_TRUE(oa.ok());
    FSI_pathid dir;
    ASSERT_EQ(FSI_getpathid(f->share().c_str(), FSI_nullstr, 0, &dir), 0);
    SearchTable *t = static_cast<SearchTable *>(dirsearch_newtable());
    f->ses.searchtab = t;
    ASSERT_NE(dirsearch_open(t, &dir, 2), nullptr);
    user.ctx.OwnerWord = 0x8002;
    Reply ob = run(openx("\\b.txt", 0x01, 0x12));
    ASSERT_TRUE(ob.ok());
    DirSearch *kept = dirsearch_open(t, &dir, 2);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(fids(), 2);
    close_uid(&f->req, 0x8001);
    Defer.run(&f->req);
    EXPECT_EQ(object(oa.word(2)), nullptr);
    EXPECT_NE(object(ob.word(2)), nullptr);
    EXPECT_EQ(scword(SC_OPENFILES), 1u);
    EXPECT_EQ(t->head, kept);
    EXPECT_EQ(kept->snext, nullptr);
    // The file is free for a deny-all open again.
    Reply again = run(openx("\\a.txt", 0x01, 0x12));
    EXPECT_TRUE(again.ok());
    run(close_smb(again.word(2)));
    run(close_smb(ob.word(2)));
    f->ses.searchtab = nullptr;
    dirsearch_freetable(t);
}

TEST_F(Closes, PendingWriteErrorIsReportedAndTheFileStillCloses) {
    make("full.txt", "x");
    for (bool nt : {true, false}) {
        Reply o = run(openx("\\full.txt", 0x01));
        ASSERT_TRUE(o.ok());
        OpenFile *of = object(o.word(2));
        ASSERT_NE(of, nullptr);
        of->state |= FO_WERROR | FO_WEFULL;
        Reply c = run(close_smb(o.word(2)), nt);
        if (nt) {
            EXPECT_EQ(c.status(), 0xC000007Fu);
        } else {
            EXPECT_EQ(c.errclass(), 1);
            EXPECT_EQ(c.errcode(), 112);
        }
        EXPECT_EQ(fids(), 0);
    }
}

// A deferred write that fails after its reply (the disk is full) is reported by the CLOSE,
// which raises user alert 3010 from the server, naming the file by the part of its path after
// the last '/', and the file still closes. An error that no request reported (the tree is
// disconnected, the session ends) raises the same alert when the object closes.
TEST_F(Closes, PendingWriteErrorRaisesTheUserAlert) {
    // The message text comes from the server's message library.
    std::string dir = ozktest::root_path("shares/qvu/system32");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::string lib =
        ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/netmsg.dll");
    ASSERT_FALSE(lib.empty());
    ASSERT_TRUE(ozktest::write_file(dir + "/netmsg.dll", lib));
    Ini_kadd(INI_DLL_DIR, dir.c_str());
    int slot = -1;
    ASSERT_EQ(DosMakeMailslot(ALERT_MAILSLOT, 4096, 0, &slot), 0);
    Scnts[SC_FLAGS] |= ALR_ENABLED;
    ASSERT_EQ(mkdir(f->path("deep").c_str(), 0777), 0);
    make("deep/lost.txt", "x");
    Reply o = run(openx("\\deep\\lost.txt", 0x01));
    ASSERT_TRUE(o.ok());
    OpenFile *of = object(o.word(2));
    ASSERT_TRUE(of && of->fh);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, of->fh->fd), 0);
    ::close(full);
    f->ses.maxbuf = 4096;
    shm_put32(Scnts + SC_WRITEBEHIND, 1);
    // WRITE: FID, count, offset, remaining; a data block of four bytes.
    // (The bed captures the reply after the post-reply flush, so its status is not looked at.)
    Reply w = run(Smb{0x0B, {o.word(2), 4, 0, 0, 0}, {1, 4, 0, 'd', 'a', 't', 'a'}});
    EXPECT_EQ(w.word(0), 4) << "the write was taken before it reached the disk";
    ASSERT_TRUE(of->state & FO_WERROR) << "the deferred write failed after the reply";
    Reply c = run(close_smb(o.word(2)));
    EXPECT_EQ(c.status(), 0xC000007Fu);
    EXPECT_EQ(fids(), 0);
    auto check_alert = [&](const char *how) {
        SCOPED_TRACE(how);
        std::vector<char> buf(8192);
        uint16_t n = 0, next = 0, pending = 0;
        ASSERT_EQ(DosReadMailslot(slot, buf.data(), &n, &next, &pending, 0), 0);
        ASSERT_GT(n, 1 + ALR_TEXT);
        const unsigned char *r = reinterpret_cast<const unsigned char *>(buf.data()) + 1;
        EXPECT_STREQ(reinterpret_cast<const char *>(r + 4), "USER");
        EXPECT_STREQ(reinterpret_cast<const char *>(r + ALR_SERVICE), "SERVER");
        EXPECT_EQ(smb_get16(r + ALR_CODE), 3010);
        std::string text(reinterpret_cast<const char *>(r + ALR_TEXT));
        EXPECT_EQ(text.find("deep"), std::string::npos) << "the path beyond the name: " << text;
        EXPECT_NE(text.find("lost.txt"), std::string::npos)
            << "message 3010 names the file: " << text;
        EXPECT_EQ(text.find("%1"), std::string::npos) << text;
    };
    check_alert("CLOSE");
    Reply o2 = run(openx("\\deep\\lost.txt", 0x01));
    ASSERT_TRUE(o2.ok());
    OpenFile *unreported = object(o2.word(2));
    ASSERT_NE(unreported, nullptr);
    unreported->state |= FO_WERROR;
    EXPECT_EQ(fo_close(fo_handle(unreported, &f->tree)), 0);
    check_alert("closed with the error unreported");
    DosDeleteMailslot(slot);
}

TEST_F(Closes, LastWriteTimeSetsBothTimes) {
    std::string p = make("t.txt", "x");
    struct Row {
        uint32_t t;
        bool set;
    } rows[] = {{1500000000, true}, {0, false}, {0xFFFFFFFF, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.t);
        struct utimbuf old = {1200000000, 1200000000};
        ASSERT_EQ(utime(p.c_str(), &old), 0);
        Reply o = run(openx("\\t.txt", 0x01));
        ASSERT_TRUE(o.ok());
        ASSERT_TRUE(run(close_smb(o.word(2), r.t)).ok());
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, r.set ? time_t(r.t) : time_t(1200000000));
        EXPECT_EQ(st.st_atime, r.set ? time_t(r.t) : time_t(1200000000));
    }
}

TEST_F(Closes, DeleteOnCloseDeletesDuringClose) {
    make("d.txt", "x");
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        ocbed::deletions.clear();
        ocbed::delete_fails = fails;
        Reply o = run(openx("\\d.txt", 0x11));
        ASSERT_TRUE(o.ok());
        object(o.word(2))->state |= FO_DELETE;
        Reply c = run(close_smb(o.word(2)));
        EXPECT_TRUE(c.ok()) << "a failed removal is no error of CLOSE";
        ASSERT_EQ(ocbed::deletions.size(), 1u);
        EXPECT_EQ(ocbed::deletions[0].path, f->path("d.txt"));
        EXPECT_EQ(ocbed::deletions[0].attrs, 0x37);
        EXPECT_EQ(ocbed::deletions[0].wait, 0);
        EXPECT_EQ(fids(), 0);
        EXPECT_EQ(exists("d.txt"), fails);
    }
}

TEST_F(Closes, FlushFollowsTheSwitch) {
    make("f.txt", "x");
    Reply o = run(openx("\\f.txt", 0x01));
    ASSERT_TRUE(o.ok());
    // Off: nothing is looked at, not even the FID.
    EXPECT_TRUE(run(Smb{0x05, {0x7777}}).ok());
    shm_put32(Scnts + SC_FORCEFILEFLUSH, 1);
    EXPECT_TRUE(run(Smb{0x05, {o.word(2)}}).ok());
    EXPECT_TRUE(run(Smb{0x05, {0xFFFF}}).ok());
    Reply bad = run(Smb{0x05, {0x7777}}, false);
    EXPECT_EQ(bad.errclass(), 1);
    EXPECT_EQ(bad.errcode(), 6);
    EXPECT_EQ(run(Smb{0x05, {0x7777}}).status(), 0xC0000008u);
    // A pending write error is reported by the flush.
    object(o.word(2))->state |= FO_WERROR | FO_WEFULL;
    EXPECT_EQ(run(Smb{0x05, {o.word(2)}}).status(), 0xC000007Fu);
}

TEST_F(Closes, SeekArithmetic) {
    std::string p = make("s.txt", "0123456789");
    ASSERT_EQ(mkdir(f->path("d").c_str(), 0777), 0);
    Reply o = run(openx("\\s.txt", 0x01));
    ASSERT_TRUE(o.ok());
    uint16_t fid = o.word(2);
    struct Row {
        uint16_t mode;
        int32_t off;
        int64_t want; // -1: 0xC0000022 / ERRDOS 5, -2: 0xC000000D / ERRSRV 1
    } rows[] = {
        {0, 4, 4},    {1, 3, 7},   {2, -3, 7}, {2, 0, 10},
        {1, -20, -1}, {0, -1, -1}, {3, 0, -2}, {0, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.off);
        Smb s{0x12, {fid, r.mode, uint16_t(uint32_t(r.off)), uint16_t(uint32_t(r.off) >> 16)}};
        Reply rep = run(s);
        if (r.want == -1) {
            EXPECT_EQ(rep.status(), 0xC0000022u);
        } else if (r.want == -2) {
            EXPECT_EQ(rep.status(), 0xC000000Du);
        } else {
            ASSERT_TRUE(rep.ok()) << std::hex << rep.status();
            EXPECT_EQ(uint32_t(rep.word(1)) << 16 | rep.word(0), uint32_t(r.want));
        }
    }
    EXPECT_EQ(object(fid)->pos, 0u) << "the object's own position is not used";
    // Beyond 32 bits: refused, the handle's offset stays.
    ASSERT_EQ(truncate(p.c_str(), 0x100000010LL), 0);
    ASSERT_TRUE(run(Smb{0x12, {fid, 0, 5, 0}}).ok());
    EXPECT_EQ(run(Smb{0x12, {fid, 2, 0, 0}}).status(), 0xC000000Du);
    Reply cur = run(Smb{0x12, {fid, 1, 0, 0}});
    ASSERT_TRUE(cur.ok()) << std::hex << cur.status();
    EXPECT_EQ(cur.word(0), 5);
    // A directory open cannot be positioned.
    OpenRequest b{};
    b.openmode = 0;
    b.openfunc = 1;
    b.ntcreate = 1;
    b.ntaccess = 0x80000000;
    b.path = "\\d";
    OpenResult q;
    std::fill(reply.begin(), reply.end(), 0);
    ASSERT_EQ(open_file(&f->req, &b, &q, nullptr, nullptr, 0), 0);
    EXPECT_EQ(run(Smb{0x12, {q.fid, 0, 0, 0}}).status(), 0xC000000Du);
    EXPECT_EQ(run(Smb{0x12, {0x7777, 0, 0, 0}}).status(), 0xC0000008u);
}

TEST_F(Closes, ProcessExitClosesOnlyThatPid) {
    make("a.txt", "a");
    make("b.txt", "b");
    Smb a = openx("\\a.txt", 0x01);
    a.pid = 10;
    Smb b = openx("\\b.txt", 0x01);
    b.pid = 20;
    Reply ra = run(a), ra2 = run(a), rb = run(b);
    ASSERT_TRUE(ra.ok() && ra2.ok() && rb.ok());
    EXPECT_EQ(fids(), 3);
    Smb exit{0x11};
    exit.pid = 10;
    EXPECT_TRUE(run(exit).ok());
    EXPECT_EQ(fids(), 1);
    EXPECT_NE(object(rb.word(2)), nullptr);
    EXPECT_EQ(scword(SC_OPENFILES), 1u);
}

TEST_F(Closes, ProcessExitHonoursDeleteOnClose) {
    for (bool del : {true, false}) {
        SCOPED_TRACE(del);
        ocbed::deletions.clear();
        make("e.txt", "x");
        Smb o = openx("\\e.txt", 0x11);
        o.pid = 30;
        Reply ro = run(o);
        ASSERT_TRUE(ro.ok());
        if (del)
            object(ro.word(2))->state |= FO_DELETE;
        Smb exit{0x11};
        exit.pid = 30;
        EXPECT_TRUE(run(exit).ok());
        EXPECT_EQ(fids(), 0);
        EXPECT_EQ(ocbed::deletions.size(), del ? 1u : 0u);
        EXPECT_EQ(exists("e.txt"), !del);
    }
}

TEST_F(Closes, ChainFidWinsOverWordZero) {
    make("c.txt", "x");
    Reply o = run(openx("\\c.txt", 0x01));
    ASSERT_TRUE(o.ok());
    // Word 0 names nothing; the chain's FID is the open.
    ASSERT_TRUE(run(close_smb(0x7777), true, o.word(2)).ok());
    EXPECT_EQ(fids(), 0);
}

} // namespace
