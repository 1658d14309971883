// Open-file objects over real files of a scratch share and a real open-file table: read-ahead
// sizes and fills, invalidation by writers in other processes, write-behind errors, the
// file-size limit, truncation after the reply, mapped files shrunk underneath.
#include "files_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "core/filedata.h"
#include "core/shmem.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

// Checks how open-file objects read, buffer, write, truncate and close, by driving them against
// files on disk and then looking at both their fields and the file contents. The fixture builds
// shared memory, a cleared share and one request for each test, and its helpers create a file,
// open it and register it in the table. Reads and writes may leave work on the request's deferred
// list, which a test runs by hand to stand for the time after the reply. Errors land on the
// current request, so tests reset it before provoking the next one.
uint32_t tree_key(const TreeConnect *tp) {
    return tp ? tp->serial : 0;
}

namespace {

using files::FileRequest;

struct Fo : testing::Test {
    FileRequest *f = nullptr;
    std::vector<OpenFile *> opened;

    // The order matters: the counters in Scnts can be written only once the segment is attached,
    // and fo_resetlimit must follow the write of SC_MAXFILESIZEINKB for the new limit to be used.
    // A test that changes the limit has to repeat that last step.
    void SetUp() override {
        ASSERT_EQ(Shmem_create(20, 10, 4, 64, 200, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_READAHEADCOUNT, 2);
        shm_put32(Scnts + SC_MAXFILESIZEINKB, 200000);
        Filedata_init();
        seterrfunc(seterror);
        fo_resetlimit();
        fo_sethook(fo_filedatahook);
        f = new FileRequest();
        files::clear_share();
    }
    // Files are closed first because their handles refer to f->tree, which goes away with f. The
    // shared memory goes last, since closing still works on registered files.
    void TearDown() override {
        for (OpenFile *of : opened)
            fo_close(fo_handle(of, &f->tree));
        Defer.drop(&f->req);
        delete f;
        fo_sethook(nullptr);
        Shmem_detach();
        Shmem_destroy();
    }
    std::string make(const std::string &rel, const std::string &data, mode_t mode = 0666) {
        std::string p = f->path(rel);
        EXPECT_TRUE(ozktest::write_file(p, data, mode)) << p;
        // The mode given at creation is cut by the umask and is ignored for an existing file, so
        // it is set again explicitly.
        chmod(p.c_str(), mode);
        return p;
    }
    // An open registered in the open-file table, as the registration layer makes it.
    OpenFile *open(const std::string &rel, uint32_t access, int map = 0) {
        FSI_pathid p;
        EXPECT_EQ(FSI_getpathid(f->path(rel).c_str(), FSI_nullstr, 0, &p), 0);
        OpenFile *of = fo_open(&p, access, nullptr, 0, map);
        EXPECT_NE(of, nullptr) << rel;
        if (!of)
            return nullptr;
        struct stat st {};
        st.st_dev = p.xs.st.st_dev;
        st.st_ino = p.xs.st.st_ino;
        st.st_mode = p.xs.st.st_mode;
        int cell = 0, nores = 0;
        // Static, so each open in the process gets a new number, starting at 101, even across
        // tests.
        static uint16_t fid = 100;
        int id = Filedata_add(p.xs.st.st_dev, p.xs.st.st_ino, 0, &st, ++fid, 0x42, 1, 1, &cell,
                              nullptr, &nores, 0);
        EXPECT_GE(id, 0);
        of->tableid = uint32_t(id);
        opened.push_back(of);
        return of;
    }
    // Takes the file off the list before closing it, so that TearDown does not close it a second
    // time.
    void close(OpenFile *of) {
        for (auto it = opened.begin(); it != opened.end(); ++it)
            if (*it == of) {
                opened.erase(it);
                break;
            }
        EXPECT_EQ(fo_close(fo_handle(of, &f->tree)), 0);
    }
    bool deferred(DeferFunc fn) const {
        for (const DeferEntry &e : f->req.defer)
            if (e.fn == fn)
                return true;
        return false;
    }
    // Returns just the bytes delivered, so a short read gives a shorter string. A failed read
    // fails the test and gives an empty string, so tests that expect an error call fo_read
    // directly.
    std::string read(OpenFile *of, uint32_t len, uint64_t off, int32_t hint = 0) {
        std::string buf(len, '\0');
        int n = fo_read(of, buf.data(), len, off, hint, nullptr);
        EXPECT_GE(n, 0);
        buf.resize(n < 0 ? 0 : size_t(n));
        return buf;
    }
};

// The extra i / 253 shifts the 26-letter cycle every 253 bytes, so data from a wrong offset is
// likely to differ. Index 252 gives 'w' (1764 % 26 = 22) and index 253 gives 'e' (1772 % 26 = 4),
// where the plain cycle would give 'd'.
std::string pattern_data(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char('a' + (i * 7 + i / 253) % 26);
    return s;
}

TEST(FoSizes, ReadAheadTable) {
    // Each non-zero fill is a whole multiple of the request and at most 16384: 3000 gives 4 * 3000
    // = 12000, 5000 gives 3 * 5000 = 15000. Requests of 0 or above 16384 get no read-ahead.
    struct Row {
        uint32_t n, fill;
    } rows[] = {{100, 1000},   {128, 1024},   {129, 1032},    {1, 1024},     {1000, 8000},
                {1024, 8192},  {2048, 16384}, {3000, 12000},  {4095, 16380}, {4096, 16384},
                {5000, 15000}, {8192, 16384}, {16384, 16384}, {16385, 0},    {0, 0}};
    for (const Row &r : rows)
        EXPECT_EQ(fo_readahead_size(r.n), r.fill) << r.n;
}

// A second sequential read schedules a fill of the table's size; the fill then serves the next
// read from the buffer with the file's bytes.
TEST_F(Fo, SecondSequentialReadSchedulesFill) {
    std::string data = pattern_data(200000);
    make("seq", data);
    for (uint32_t n : {100u, 1024u, 3000u, 8192u}) {
        OpenFile *of = open("seq", 0);
        ASSERT_NE(of, nullptr);
        EXPECT_EQ(read(of, n, 0), data.substr(0, n));
        // One read shows no sequence yet. This also relies on the previous round having emptied
        // the deferred list.
        EXPECT_FALSE(deferred(fo_fill_action));
        EXPECT_EQ(read(of, n, n), data.substr(n, n));
        EXPECT_TRUE(deferred(fo_fill_action)) << n;
        EXPECT_EQ(of->rafill, fo_readahead_size(n)) << n;
        Defer.run(&f->req);
        ASSERT_NE(of->rabuf, nullptr) << n;
        // The two reads covered 0 to 2n, so the buffer starts where the third read will.
        EXPECT_EQ(of->raoff, uint64_t(2 * n));
        EXPECT_EQ(of->rasize, (fo_readahead_size(n) + 3) & ~3u);
        // The next read comes out of the buffer.
        EXPECT_EQ(read(of, n, 2 * n), data.substr(2 * n, n)) << n;
        // The cursor counts from raoff, not from the start of the file.
        EXPECT_EQ(of->racursor, int32_t(n));
        Defer.run(&f->req);
        close(of);
    }
}

TEST_F(Fo, ClientHintMakesClientBuffer) {
    make("hint", pattern_data(300000));
    // A hint takes effect on the very first read, and is capped at 0xFFFF: 0x12345 is 74565 and
    // becomes 65535.
    struct Row {
        int32_t hint;
        uint32_t want;
    } rows[] = {{5000, 5000}, {0x12345, 0xFFFF}};
    for (const Row &r : rows) {
        OpenFile *of = open("hint", 0);
        read(of, 512, 0, r.hint);
        EXPECT_EQ(fo_isclientreadahead(of), 1);
        EXPECT_EQ(of->rafill, r.want);
        EXPECT_EQ(of->nextoff, 512u);
        EXPECT_EQ(fo_fill(of), 0);
        // The buffer size is rounded up to a multiple of 4: 5000 stays, 65535 becomes 65536.
        EXPECT_EQ(of->rasize, (r.want + 3) & ~3u);
        close(of);
    }
}

// A write through another opener in another process makes the buffered reader read again.
TEST_F(Fo, WriteElsewhereInvalidatesBuffer) {
    std::string data(64 * 1024, 'o');
    make("shared", data);
    OpenFile *of = open("shared", 0);
    read(of, 100, 0);
    read(of, 100, 100);
    // The fill loads 1000 bytes from offset 200, so the bytes the child overwrites are in the
    // buffer with their old value 'o'.
    Defer.run(&f->req);
    ASSERT_NE(of->rabuf, nullptr);
    int rc = ozktest::run_in_child([&] {
        OpenFile *w = open("shared", 2);
        if (!w)
            return 1;
        return fo_write(w, "NEWDATA", 7, 200, 0, 0) == 7 ? 0 : 2;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read(of, 7, 200), "NEWDATA");
}

TEST_F(Fo, ZeroWriteKeepsPosition) {
    make("zero", "0123456789");
    OpenFile *of = open("zero", 2);
    ASSERT_EQ(fo_write(of, "ab", 2, 4, 0, 0), 2);
    EXPECT_EQ(fo_getpos(of), 6u);
    // The offset 9 of an empty write is not taken over: the position stays at 4 + 2 = 6.
    EXPECT_EQ(fo_write(of, "", 0, 9, 0, 0), 0);
    EXPECT_EQ(fo_getpos(of), 6u);
    EXPECT_EQ(ozktest::read_file(f->path("zero")), "0123ab6789");
}

TEST_F(Fo, AccessRefusals) {
    make("acc", "data");
    OpenFile *wr = open("acc", 1), *rd = open("acc", 0);
    char b[4];
    f->reset();
    EXPECT_EQ(fo_read(wr, b, 4, 0, 0, nullptr), -1);
    EXPECT_EQ(f->status(), 0xC0000022u);
    f->reset();
    EXPECT_EQ(fo_write(rd, "x", 1, 0, 0, 0), -1);
    EXPECT_EQ(f->status(), 0xC0000022u);
    f->reset();
    EXPECT_EQ(fo_truncate(rd, 0), -1);
    EXPECT_EQ(f->status(), 0xC0000022u);
    EXPECT_EQ(ozktest::read_file(f->path("acc")), "data");
}

TEST_F(Fo, FileSizeLimit) {
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 100);
    fo_resetlimit();
    EXPECT_EQ(fo_sizelimit(), 102400);
    make("big", "");
    OpenFile *of = open("big", 2);
    f->reset();
    // Two bytes at 102399 would end at 102401, one past the limit. The write is refused whole, not
    // shortened to the byte that fits, hence the size of 0 below.
    EXPECT_EQ(fo_write(of, "xy", 2, 102399, 0, 0), -1);
    EXPECT_EQ(f->status(), 0xC000007Fu);
    struct stat st;
    ASSERT_EQ(stat(f->path("big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(fo_write(of, "x", 1, 102399, 0, 0), 1);
    f->reset();
    EXPECT_EQ(fo_checksize(of, 102401), 0);
    EXPECT_EQ(f->status(), 0xC000007Fu);
    EXPECT_EQ(fo_checksize(of, 102400), 1);

    // Minimum 100, and no limit from 0x400000 up.
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 3);
    fo_resetlimit();
    EXPECT_EQ(fo_sizelimit(), 102400);
    // The largest value that still limits: 0x3FFFFF * 1024 is 1024 bytes short of 4 GiB.
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 0x3FFFFF);
    fo_resetlimit();
    EXPECT_EQ(fo_sizelimit(), int64_t(0x3FFFFF) * 1024);
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 0x400000);
    fo_resetlimit();
    EXPECT_EQ(fo_sizelimit(), -1);
    uint64_t far = uint64_t(0x400000) * 1024 + 10; // beyond 4 GiB, sparse
    EXPECT_EQ(fo_write(of, "z", 1, far, 0, 0), 1);
    EXPECT_EQ(fo_size(of), int64_t(far + 1));
}

// A failed deferred write is reported once by the next request on the FID.
TEST_F(Fo, WriteBehindErrorReportedOnce) {
    // The last row has no flag of its own and is reported like a full disk, the same as FO_WEFULL.
    struct Row {
        int fsierr;
        uint8_t flag;
        uint32_t status;
        int code;
    } rows[] = {{FSIE_WRITEFAULT, FO_WEFULL, 0xC000007F, 112},
                {FSIE_LOCKVIOL, FO_WELOCK, 0xC0000054, 33},
                {FSIE_ACCESS, FO_WEDENIED, 0xC0000022, 5},
                {FSIE_INVFUNC, 0, 0xC000007F, 112}};
    make("wb", "");
    for (const Row &r : rows) {
        OpenFile *of = open("wb", 2);
        FSI_errno = r.fsierr;
        errno = 0;
        fo_markwriteerror(of);
        EXPECT_EQ(of->state, uint8_t(FO_WERROR | r.flag)) << r.fsierr;
        for (int dialect : {0, 1}) {
            // fo_writeerror takes no request and reports to the current one, which is g while it
            // lives. Dialect 0 is checked by status, dialect 1 by error code.
            FileRequest g(dialect);
            // Reporting clears the error bits, so they are set again for each dialect.
            of->state = uint8_t(FO_WERROR | r.flag);
            fo_writeerror(of);
            if (dialect == 0)
                EXPECT_EQ(g.status(), r.status) << r.fsierr;
            else
                EXPECT_EQ(g.errcode(), r.code) << r.fsierr;
            EXPECT_EQ(of->state & (FO_WERROR | FO_WEFULL | FO_WELOCK | FO_WEDENIED), 0);
        }
        // Makes f's request current again before the close, as g no longer exists.
        task_SetSStructPtr(&f->req);
        close(of);
    }

    // A real one: the deferred write crosses the file-size limit.
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 100);
    fo_resetlimit();
    OpenFile *of = open("wb", 2);
    static const char data[] = "behind";
    // The write is accepted with its full count although it would end at 102405, over the limit of
    // 102400. The failure appears only when the flush carries it out.
    ASSERT_EQ(fo_write(of, data, 6, 102399, FO_WRITEBEHIND, 0), 6);
    // Returns 0 even though the write failed; the outcome is in of->state.
    EXPECT_EQ(fo_flushwrite(of), 0);
    EXPECT_EQ(of->state, uint8_t(FO_WERROR | FO_WEFULL));
    EXPECT_EQ(fo_flushwrite(of), 1);
    f->reset();
    fo_writeerror(of);
    EXPECT_EQ(f->status(), 0xC000007Fu);
    EXPECT_EQ(of->state, 0);
    ASSERT_EQ(fo_write(of, data, 6, 0, FO_WRITEBEHIND, 0), 6);
    EXPECT_EQ(fo_flushwrite(of), 0);
    EXPECT_EQ(of->state, 0);
    // Exactly six bytes also shows that the refused write left nothing at 102399.
    EXPECT_EQ(ozktest::read_file(f->path("wb")), "behind");
}

// Truncation after the reply has nobody to tell at once: its failure waits on the FID.
TEST_F(Fo, TruncateActionFailureIsPending) {
    make("tr", "old contents");
    OpenFile *rd = open("tr", 0);
    fo_truncate_action(rd);
    EXPECT_TRUE(rd->state & FO_WERROR);
    f->reset();
    fo_writeerror(rd);
    EXPECT_EQ(f->status(), 0xC0000022u);
    OpenFile *rw = open("tr", 2);
    fo_truncate_action(rw);
    EXPECT_EQ(rw->state, 0);
    EXPECT_EQ(ozktest::read_file(f->path("tr")), "");
}

TEST_F(Fo, CloseRunsCallbackOnce) {
    // Static because the callback is a plain function pointer and its lambda can capture nothing.
    // It is cleared since it outlives a single run of the test.
    static std::vector<uint32_t> calls;
    calls.clear();
    make("cb", "x");
    FSI_pathid p;
    ASSERT_EQ(FSI_getpathid(f->path("cb").c_str(), FSI_nullstr, 0, &p), 0);
    // Opened directly, as the fixture's open passes no callback. The file is therefore not on the
    // opened list and the test must close it itself.
    OpenFile *of = fo_open(
        &p, 0,
        [](uint32_t w, TreeConnect *) {
            calls.push_back(w);
            return 0u;
        },
        77, 0);
    ASSERT_NE(of, nullptr);
    of->state |= FO_WERROR; // an error no request picked up
    EXPECT_EQ(fo_close(fo_handle(of, &f->tree)), 0);
    EXPECT_EQ(calls, std::vector<uint32_t>{77});
    EXPECT_EQ(fo_close(nullptr), -1);
}

// A mapped file that a local process shrinks is read without killing the server.
TEST_F(Fo, MappedFileShrunkLocally) {
    std::string data = pattern_data(256 * 1024);
    make("mapped", data, 0444);
    OpenFile *of = open("mapped", 0, 1);
    ASSERT_NE(of, nullptr);
    EXPECT_EQ(read(of, 4096, 0), data.substr(0, 4096));
    ASSERT_EQ(truncate(f->path("mapped").c_str(), 1000), 0);
    std::string buf(8192, '\0');
    // Touching a mapped page wholly past the new end of the file raises SIGBUS. The read must turn
    // that into an error or an empty result, so both 0 and -1 pass.
    int n = fo_read(of, buf.data(), 8192, 100000, 0, nullptr);
    EXPECT_LE(n, 0);
    // Bytes 0 to 99 lie within the remaining 1000, so the same open file must still serve them.
    n = fo_read(of, buf.data(), 100, 0, 0, nullptr);
    EXPECT_EQ(n, 100);
}

TEST_F(Fo, CloseTime) {
    make("ct", "x");
    OpenFile *of = open("ct", 2);
    struct stat before;
    ASSERT_EQ(stat(f->path("ct").c_str(), &before), 0);
    // All zeros and all ones are refused and leave the file's time alone.
    EXPECT_EQ(set_closetime(of, 0, 0), -1);
    EXPECT_EQ(set_closetime(of, 0xFFFF, 0xFFFF), -1);
    struct stat st;
    ASSERT_EQ(stat(f->path("ct").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, before.st_mtime);
    uint32_t t = 700000000;
    // The time is passed as two 16-bit halves, low first: 700000000 is 0x29B92700, so 0x2700 and
    // then 0x29B9.
    EXPECT_EQ(set_closetime(of, uint16_t(t), uint16_t(t >> 16)), 0);
    ASSERT_EQ(stat(f->path("ct").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, convert_time(0, time_t(t)));
    EXPECT_EQ(st.st_atime, convert_time(0, time_t(t)));
}

} // namespace
