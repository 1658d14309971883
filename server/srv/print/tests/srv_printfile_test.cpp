// The print-file commands and the print IOCTL over a recording double of the print model and a
// fake transport.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/netbios.h"
#include "core/util.h"
#include "fakewire.h"
#include "srvprint/print.h"
#include "srvsmb/openreg.h"
#include "srvsmb/srvmain.h"
#include "srvprint/printfile.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/trees.h"
#include "tasks/queue.h"
#include "tasks/task.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using Bytes = std::vector<unsigned char>;

// Assembles the value from single bytes, low byte first, so it works at odd offsets such as reply
// + 33 and on a host of either byte order.
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Low half first: the reply bytes 22 00 00 C0 read as 0xC0000022.
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}

// What the print model was asked and what it answers.
struct Model {
    // One entry for each access check, so a test can also see that a malformed request was refused
    // before the check.
    std::vector<std::string> access; // "user|path|mask"
    int grant = 1;
    std::vector<int> opens; // raw argument
    int open_fails = 0;
    int sync_result = 0, spooler_running = 0;
    // jobs and info run in parallel: m_getinfo takes a job's position in jobs as its index into
    // info, so both must have the same length.
    std::vector<PrintJob> jobs;
    std::vector<PrintJobInfo> info; // by job index; jobid 0: no information
    int spooler_status = 0;
    Bytes written;
    std::vector<uint64_t> offsets;
    // When set, m_write still records all the data but reports one byte less than it was given.
    int write_short = 0;
    std::vector<uint16_t> closed;
    // Lets m_open register the new open in the tree that the request under test uses.
    struct Bed *bed = nullptr;
};
// The doubles are plain functions without a context argument, so they reach the running test's
// Model through this pointer. SetUp must set it before a handler is called.
Model *model;

// One client connection with its tree, request and reply buffer, ready to pass to a handler. The
// members hold pointers to one another (req to ses and tree, tree to share), so a Bed must stay
// where it was built and not be copied.
struct Bed {
    unsigned char request[64] = {};
    // Far larger than the 4356 bytes the session allows, so a reply that stops early was limited
    // by the session's sizes and not by this buffer.
    std::vector<unsigned char> reply = std::vector<unsigned char>(0x10000);
    SmbSession ses{};
    SmbRequest req{};
    DialectRow row{"LANMAN2.1", 4, 0x19, 3, "OS/2 LM 2.1"};
    SHAREENTRY share{};
    TreeConnect tree{};
    std::vector<OpenFile *> files;
    bed::Wire wire;

    Bed() {
        // The task set-up is done once for the process, while a new Bed is built for each fixture
        // test.
        static bool main_task;
        if (!main_task) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            outbuf_init();
            main_task = true;
        }
        memcpy(request, "\xffSMB", 4);
        request[4] = 0xC0;
        ses.dialect = &row;
        ses.caps = row.caps;
        ses.maxmsg = ses.maxbuf = 4356;
        ses.fd = 7;
        req.session = &ses;
        req.request = request;
        req.reply = reply.data();
        req.replysize = uint32_t(reply.size());
        strcpy(share.sharename, "LASER");
        tree.share = &share;
        tree.session = &ses;
        tree.filemap = open_mapops->newptrmap(0);
        req.tree = &tree;
        bed::wire = &wire;
        srv_transport.send = bed::fake_send;
        srv_transport.tsdusize = bed::fake_tsdu;
        task_SetSStructPtr(&req);
        fresh();
    }
    // The task's pointer to req is dropped first because req ends with this object. The opens are
    // freed from files and not from the map: m_close takes an open out of the map but leaves it in
    // files, so each is freed exactly once.
    ~Bed() {
        task_SetSStructPtr(nullptr);
        for (OpenFile *of : files)
            lmfree(of);
        open_mapops->freeptrmap(tree.filemap);
    }
    // A new request: reply cleared, words and elements as given.
    void fresh(std::vector<uint16_t> words = {}, int format = -1, const Bytes &data = {}) {
        // Clears what the last handler wrote, so an error class, a word or a FID read afterwards
        // comes from the new request.
        std::fill(reply.begin(), reply.end(), 0);
        // The reply starts with the request's 32-byte header, so a test that changes the header
        // must do so before calling fresh.
        memcpy(req.reply, request, 32);
        req.wordcount = req.reply + 32;
        // Words start at offset 33, after the word count byte. The wp checks in the tests count
        // from here.
        req.wp = req.reply + 33;
        req.nwords = uint8_t(words.size());
        for (size_t i = 0; i < words.size(); i++)
            req.words[i] = words[i];
        req.nelems = 0;
        // The element points into this copy, and callers pass temporaries that are gone when fresh
        // returns. Being static, it lasts until the next call replaces it.
        static Bytes keep;
        keep = data;
        // A negative format means a request without data elements, which is how the tests leave
        // out the string or block.
        if (format >= 0) {
            req.nelems = 1;
            req.elems[0] = {uint8_t(format), uint16_t(keep.size()),
                            reinterpret_cast<char *>(keep.data())};
        }
    }
    // Makes an open of the given kind that carries the job number as its data, and returns its FID
    // in the tree's map. The Bed keeps ownership through files.
    uint16_t add_open(uint32_t kind, int job) {
        OpenFile *of = static_cast<OpenFile *>(lmcalloc(1, sizeof(OpenFile)));
        of->kind = kind;
        fo_setdata(of, reinterpret_cast<void *>(intptr_t(job)));
        files.push_back(of);
        return uint16_t(open_mapops->putptr(tree.filemap, of));
    }
    OpenFile *open_of(uint16_t fid) {
        void *o = open_mapops->getptr(tree.filemap, fid);
        // The map answers MAP_NONE for a FID it does not hold; tests get a null pointer instead.
        return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
    }
    // The DOS form of the error has its class at offset 5 and its code at offsets 7 and 8; an NT
    // status fills all four bytes from offset 5.
    int errclass() const { return req.reply[5]; }
    int errcode() const { return get16(req.reply + 7); }
    // Words and bytes of the reply the handler built.
    uint16_t word(int i) const { return get16(req.reply + 33 + 2 * i); }
};

int m_access(int kind, uint32_t mask, const char *user, const char *path, void *, void *) {
    EXPECT_EQ(kind, 1);
    model->access.push_back(std::string(user) + "|" + path + "|" + std::to_string(mask));
    return model->grant;
}
int m_open(int raw, int kind, void *, void *) {
    EXPECT_EQ(kind, 1);
    model->opens.push_back(raw);
    if (model->open_fails)
        return -1;
    // The open is counted before the number is formed, so the first job made is 41.
    return model->bed->add_open(FO_PRINT, 40 + int(model->opens.size()));
}
int m_sync(const char *name, int kind, int, int) {
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(kind, 4);
    return model->sync_result;
}
int m_count(PrintQueue *, int, int *) {
    return int(model->jobs.size());
}
// With a request number it looks up that job; with 0 it steps through the list, from the first job
// when after is null, and returns null past the end. The step is computed from the pointer's place
// in the vector, so jobs must not be resized during a walk.
PrintJob *m_find(int reqno, const char *, PrintJob *after) {
    auto &j = model->jobs;
    if (reqno) {
        for (auto &x : j)
            if (x.reqno == reqno)
                return &x;
        return nullptr;
    }
    size_t i = after ? size_t(after - j.data()) + 1 : 0;
    return i < j.size() ? &j[i] : nullptr;
}
int m_getinfo(PrintJob *job, PrintJobInfo *rec, int level) {
    EXPECT_EQ(level, 1);
    const PrintJobInfo &src = model->info[size_t(job - model->jobs.data())];
    // Job number 0 marks a job whose information cannot be had, which the queue listing has to
    // pass over.
    if (!src.jobid)
        return -1;
    *rec = src;
    // The record gets its own copy because m_infofree frees it, while the fixture's user names are
    // string literals.
    rec->user = lmstrdup(src.user);
    return 0;
}
void m_infofree(PrintJobInfo *rec) {
    lmfree(rec->user);
}
int m_spoolercheck(int) {
    return model->spooler_running ? 0 : -1;
}
int m_spoolerstatus(int, PSI_libent **) {
    return model->spooler_status;
}
int m_write(OpenFile *, const void *data, uint32_t len, uint64_t off) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    model->written.insert(model->written.end(), p, p + len);
    model->offsets.push_back(off);
    return model->write_short ? int(len) - 1 : int(len);
}
// Removes the FID from the map as a real close would, so a second close of the same FID finds
// nothing.
void m_close(SmbRequest *req, uint16_t fid) {
    model->closed.push_back(fid);
    seterror(0xC0000001, 2, 1); // a close audit's leftovers: the command clears them
    open_mapops->delptr(tree_filemap(req->tree), fid);
}

// Puts the recording doubles in place of the print model for one test. saved is filled when the
// fixture is built, before SetUp replaces the table, and TearDown puts it back for whatever test
// runs next.
struct PrintFile : ::testing::Test {
    Model m;
    Bed b;
    PrintFileCalls saved = printfile_calls;
    void SetUp() override {
        model = &m;
        m.bed = &b;
        // The initialisers go by position, so their order must follow the members of
        // PrintFileCalls.
        printfile_calls = {m_access,   m_open,         m_sync,          m_count, m_find, m_getinfo,
                           m_infofree, m_spoolercheck, m_spoolerstatus, m_write, m_close};
    }
    void TearDown() override { printfile_calls = saved; }
    // Gives every job its own number, size and submission minute, so a listed entry can be traced
    // to one job. The second user name has exactly 16 characters and fills the reply's name field
    // with no room for a terminator.
    void jobs(int n, uint16_t status = 0) {
        m.jobs.assign(size_t(n), PrintJob{});
        m.info.assign(size_t(n), PrintJobInfo{});
        for (int i = 0; i < n; i++) {
            m.jobs[size_t(i)].reqno = 100 + i;
            PrintJobInfo &r = m.info[size_t(i)];
            r.jobid = uint16_t(100 + i);
            r.status = status;
            r.submitted = uint32_t(1700000000 + 60 * i);
            r.size = uint32_t(1000 + i);
            static const char *users[] = {"ALICE", "SIXTEENCHARSLONG", "BOB"};
            r.user = const_cast<char *>(users[i % 3]);
        }
    }
};

// Each row breaks one condition of the open, and the recorded calls show how far the handler got:
// form of the request, then access check, then job creation.
TEST_F(PrintFile, OpenPrintFile) {
    struct Row {
        const char *what;
        std::vector<uint16_t> words;
        int format;
        int grant, fails;
        int cls, code;
    };
    const Row rows[] = {
        {"graphics mode", {0, 1}, 4, 1, 0, 0, 0},
        {"no string", {0, 0}, -1, 1, 0, 2, 1},
        {"a data block, not a string", {0, 0}, 1, 1, 0, 2, 1},
        {"one word", {0}, 4, 1, 0, 2, 1},
        {"no print access", {0, 0}, 4, 0, 0, 1, 5},
        {"the job cannot be made", {0, 0}, 4, 1, 1, 2, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        m.access.clear();
        m.opens.clear();
        m.grant = r.grant;
        m.open_fails = r.fails;
        b.fresh(r.words, r.format, Bytes{'d', 'o', 'c', 0});
        smb_openprint(&b.req);
        EXPECT_EQ(b.errclass(), r.cls);
        EXPECT_EQ(b.errcode(), r.code);
        // Only a string element together with two words reaches the access check; the other rows
        // must leave the model untouched.
        bool checked = r.format == 4 && r.words.size() == 2;
        ASSERT_EQ(m.access.size(), checked ? 1u : 0u);
        if (checked) {
            EXPECT_EQ(m.access[0], "|/print/LASER|8");
        }
        EXPECT_EQ(m.opens.size(), checked && r.grant ? 1u : 0u);
        if (r.cls == 0) {
            EXPECT_EQ(m.opens[0], 1) << "the mode goes to the job";
            // 33 + 2 for the FID word + 2 for an empty byte count = 37.
            ASSERT_EQ(b.req.wp, b.req.reply + 37);
            OpenFile *of = b.open_of(b.word(0));
            ASSERT_NE(of, nullptr);
            EXPECT_EQ(of->kind, uint32_t(FO_PRINT));
        }
    }
    // A client of NT status codes gets the status (0xC0982001 travels in its DOS form).
    b.ses.caps |= 0x40;
    // The session's first capabilities, 0x19, lack bit 0x40, so the rows above were answered with
    // DOS classes and codes. This request, which has no string, still is.
    b.fresh({0, 0}, -1);
    smb_openprint(&b.req);
    EXPECT_EQ(b.errclass(), 2);
    EXPECT_EQ(b.errcode(), 1);
    m.grant = 0;
    b.fresh({0, 0}, 4, Bytes{'x', 0});
    smb_openprint(&b.req);
    // A refused access, class 1 and code 5 in the loop above, now arrives as a 32-bit status in
    // the same four bytes.
    EXPECT_EQ(get32(b.req.reply + 5), 0xC0000022u);
}

TEST_F(PrintFile, WritePrintFileAppendsUntilAFailure) {
    uint16_t fid = b.add_open(FO_PRINT, 7);
    uint16_t disk = b.add_open(FO_DISK, 0);
    b.open_of(fid)->pos = 5;
    b.fresh({fid}, 1, Bytes{'a', 'b', 'c'});
    smb_writeprint(&b.req);
    EXPECT_EQ(b.errclass(), 0);
    EXPECT_EQ(b.req.wp, b.req.reply + 35) << "no words, no bytes";
    EXPECT_EQ(m.written, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(m.offsets, std::vector<uint64_t>{5}) << "appended at the open's position";

    // A FID that does not exist and one that belongs to a disk file are refused alike.
    for (uint16_t bad : {uint16_t(999), disk}) {
        b.fresh({bad}, 1, Bytes{'x'});
        smb_writeprint(&b.req);
        EXPECT_EQ(b.errclass(), 1);
        EXPECT_EQ(b.errcode(), 6);
    }
    b.fresh({}, 1, Bytes{'x'});
    smb_writeprint(&b.req);
    EXPECT_EQ(b.errcode(), 6) << "no FID word";
    // Still the three bytes of the first write: none of the refused requests reached m_write.
    EXPECT_EQ(m.written.size(), 3u);

    struct Row {
        const char *what;
        int format, status, shortw;
        int cls, code;
    };
    const Row failures[] = {
        {"not a data block", 4, 0, 0, 2, 1},
        {"spooler status 4", 1, 4, 0, 2, 1},
        {"short write", 1, 0, 1, 2, 1},
    };
    for (const Row &r : failures) {
        SCOPED_TRACE(r.what);
        // Each row needs a new open, because a failure marks the job for good.
        uint16_t job = b.add_open(FO_PRINT, 8);
        m.spooler_status = r.status;
        m.write_short = r.shortw;
        b.fresh({job}, r.format, Bytes{'y'});
        smb_writeprint(&b.req);
        EXPECT_EQ(b.errclass(), r.cls);
        EXPECT_EQ(b.errcode(), r.code);
        EXPECT_EQ(fo_getflags(b.open_of(job)) & 0x0002, 0x0002) << "job marked failed";
        // Later writes fail without writing.
        m.spooler_status = 0;
        m.write_short = 0;
        // Taken after the failing request, since in the short write row the double has already
        // recorded that request's byte.
        size_t before = m.written.size();
        // The model works again and the request is well formed, so the refusal can come only from
        // the mark on the job.
        b.fresh({job}, 1, Bytes{'z'});
        smb_writeprint(&b.req);
        EXPECT_EQ(b.errclass(), 2);
        EXPECT_EQ(b.errcode(), 1);
        EXPECT_EQ(m.written.size(), before);
    }
}

TEST_F(PrintFile, ClosePrintFile) {
    uint16_t fid = b.add_open(FO_PRINT, 7);
    b.fresh({fid});
    smb_closeprint(&b.req);
    EXPECT_EQ(m.closed, std::vector<uint16_t>{fid});
    EXPECT_EQ(b.errclass(), 0) << "the reply error is cleared";
    EXPECT_EQ(b.req.wp, b.req.reply + 35);
    // Unknown FID: no error, nothing closed.
    b.fresh({fid});
    smb_closeprint(&b.req);
    EXPECT_EQ(m.closed.size(), 1u);
    EXPECT_EQ(b.errclass(), 0);
}

TEST(PrintQueueStatus, Table) {
    struct Row {
        uint16_t s;
        uint8_t want;
    };
    // Bit 0x40 wins over everything: 3 | 0x08 gives 6, but 3 | 0x48 gives 1. Bits 0x08 and 0x10
    // matter only with the low value 3, so 0x18 alone still gives 3, as 0 does.
    const Row rows[] = {{0, 3},        {1, 1},        {2, 4},        {3, 2},    {3 | 0x40, 1},
                        {3 | 0x08, 6}, {3 | 0x10, 6}, {3 | 0x48, 1}, {0x41, 1}, {0x18, 3}};
    for (const Row &r : rows)
        EXPECT_EQ(printq_status(r.s), r.want) << std::hex << r.s;
}

// Checks paging, the byte layout of the entries, jobs without information and a failed
// synchronisation.
TEST_F(PrintFile, GetPrintQueue) {
    struct Row {
        const char *what;
        int jobs;
        uint16_t max, start;
        uint32_t maxbuf;
        uint16_t n, restart;
        int first; // job index of the first entry
    };
    // start counts from 1, and 0 also means the first job. restart is the next start to ask for,
    // or 0 at the end of the list: from 2, two entries cover jobs 2 and 3 and give 4. Entries take
    // 28 bytes after 42 bytes of header, so 4356 bytes hold (4356 - 42) / 28 = 154 and 98 bytes
    // hold 2.
    const Row rows[] = {
        {"first two of five", 5, 2, 0, 4356, 2, 3, 0},
        {"from the second", 5, 2, 2, 4356, 2, 4, 1},
        {"the rest", 5, 10, 4, 4356, 2, 0, 3},
        {"MaxCount covers all", 5, 5, 0, 4356, 5, 0, 0},
        {"start beyond the jobs", 5, 2, 6, 4356, 0, 0, 0},
        {"no jobs", 0, 2, 0, 4356, 0, 0, 0},
        // The client's buffer holds 154 entries: the restart index goes on from there.
        {"more than the buffer holds", 300, 1000, 0, 4356, 154, 155, 0},
        {"the last page of a cut list", 300, 1000, 155, 4356, 146, 0, 154},
        {"a small buffer", 5, 5, 0, 42 + 2 * 28, 2, 3, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        jobs(r.jobs, 2);
        b.ses.maxmsg = b.ses.maxbuf = r.maxbuf;
        b.fresh({r.max, r.start});
        smb_printqueue(&b.req);
        ASSERT_EQ(b.errclass(), 0);
        EXPECT_EQ(b.word(0), r.n);
        EXPECT_EQ(b.word(1), r.restart);
        const unsigned char *bc = b.req.reply + 37;
        // The byte count covers the block's format byte and its 2-byte length as well as the
        // entries.
        EXPECT_EQ(get16(bc), 28 * r.n + 3);
        EXPECT_EQ(bc[2], 0x01);
        EXPECT_EQ(get16(bc + 3), 28 * r.n);
        EXPECT_EQ(b.req.wp, bc + 5 + 28 * r.n);
        EXPECT_LE(uint32_t(b.req.wp - b.req.reply), r.maxbuf);
        for (int i = 0; i < r.n; i++) {
            // Entry layout: date 0, time 2, status 4, job number 5, size 7, a zero byte 11, user
            // name 12 to 27.
            const unsigned char *e = bc + 5 + 28 * i;
            const PrintJobInfo &src = m.info[size_t(r.first + i)];
            uint16_t date = 0, time = 0;
            u_time_d(time_t(src.submitted), &date, &time);
            ASSERT_EQ(get16(e), date);
            ASSERT_EQ(get16(e + 2), time);
            ASSERT_EQ(e[4], 4); // spooling
            ASSERT_EQ(get16(e + 5), src.jobid);
            ASSERT_EQ(get32(e + 7), src.size);
            ASSERT_EQ(e[11], 0);
            // One byte more than the field, so that a 16-character name is still terminated here.
            char user[17] = {};
            memcpy(user, e + 12, 16);
            ASSERT_EQ(std::string(user), std::string(src.user).substr(0, 16));
        }
    }
    b.ses.maxmsg = b.ses.maxbuf = 4356;

    // A job without information is passed over and not counted.
    jobs(4);
    m.info[1].jobid = 0;
    b.fresh({2, 0});
    smb_printqueue(&b.req);
    EXPECT_EQ(b.word(0), 2);
    EXPECT_EQ(get16(b.req.reply + 42 + 5), 100);
    EXPECT_EQ(get16(b.req.reply + 42 + 28 + 5), 102);
    // One past the two entries returned, although job 102 is itself third in the list: the job
    // passed over takes no index.
    EXPECT_EQ(b.word(1), 3);

    // The job list cannot be brought into step.
    m.sync_result = -1;
    // The error code depends on whether the spooler runs: 1 if it does, 89 if not.
    for (int running : {0, 1}) {
        m.spooler_running = running;
        b.fresh({2, 0});
        smb_printqueue(&b.req);
        EXPECT_EQ(b.errclass(), 2);
        EXPECT_EQ(b.errcode(), running ? 1 : 89);
        EXPECT_EQ(b.req.wp, b.req.reply + 33) << "no words";
    }
}

TEST_F(PrintFile, PrintIoctl) {
    PrintQueue q{};
    // 13 characters; the reply carries the first 12, followed by two zero bytes.
    q.name = const_cast<char *>("LASERQUEUE12X");
    jobs(1);
    m.jobs[0].reqno = 42;
    m.jobs[0].kind = PRJK_QUEUE;
    m.jobs[0].queue = reinterpret_cast<PrintNode *>(&q);
    // The open's job number equals the reqno set above, which is how the handler finds the job.
    uint16_t fid = b.add_open(FO_PRINT, 42);
    // Set before fresh, which copies the header. In the reply this byte is 0x88: bit 0x10 is gone
    // and 0x80 is added.
    b.request[9] = 0x18;
    b.fresh({fid, 0x53, 0x60});
    b.req.reply[5] = 0x55; // an error left from before is cleared
    smb_ioctl(&b.req);
    EXPECT_EQ(b.req.wp, nullptr) << "no ordinary reply follows";
    ASSERT_EQ(b.wire.out.size(), 1u);
    const Bytes &o = b.wire.out[0];
    // Header, word count, eight words, byte count, one pad byte and 32 bytes of data: 84 in all.
    ASSERT_EQ(o.size(), 32u + 1 + 16 + 2 + 1 + 32);
    EXPECT_EQ(get32(o.data() + 5), 0u);
    EXPECT_EQ(o[9], 0x88);
    EXPECT_EQ(o[32], 8);
    // The two 32s are the data length, and 52 is its offset from the header: 32 + 1 + 16 + 2 + 1.
    const uint16_t words[8] = {0, 32, 0, 0, 0, 32, 52, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(get16(o.data() + 33 + 2 * i), words[i]);
    EXPECT_EQ(get16(o.data() + 49), 33);
    const unsigned char *d = o.data() + 52;
    EXPECT_EQ(get16(d), 42);
    std::string me = getozkname();
    // The server name is cut or padded with spaces to 15 characters, with a zero byte after it.
    me = me.substr(0, 15);
    me.resize(15, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d + 2), 15), me);
    EXPECT_EQ(d[17], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d + 18), 14),
              std::string("LASERQUEUE12\0\0", 14));

    // A job not spooled to a queue: no queue name.
    m.jobs[0].kind = PRJK_DEST;
    b.wire.out.clear();
    b.fresh({fid, 0x53, 0x60});
    smb_ioctl(&b.req);
    ASSERT_EQ(b.wire.out.size(), 1u);
    // Offset 70 is the queue name field: data at 52, plus 2 for the job number and 16 for the
    // server name.
    EXPECT_EQ(Bytes(b.wire.out[0].begin() + 70, b.wire.out[0].end()), Bytes(14, 0));

    // Everything else is not supported.
    const std::vector<uint16_t> refused[] = {
        {fid, 0x53, 0x61}, {fid, 0x54, 0x60}, {999, 0x53, 0x60}, {fid, 0x53}};
    for (const auto &w : refused) {
        b.wire.out.clear();
        b.fresh(w);
        smb_ioctl(&b.req);
        EXPECT_EQ(b.errclass(), 1);
        EXPECT_EQ(b.errcode(), 50);
        EXPECT_TRUE(b.wire.out.empty());
    }
    // The same words that smb_ioctl accepts are refused when they come as a secondary request.
    b.fresh({fid, 0x53, 0x60});
    smb_ioctlsecondary(&b.req);
    EXPECT_EQ(b.errcode(), 50);
    // A failed send answers the error.
    b.wire.failsend = b.wire.sends;
    b.fresh({fid, 0x53, 0x60});
    smb_ioctl(&b.req);
    EXPECT_EQ(b.errcode(), 50);
}

} // namespace
