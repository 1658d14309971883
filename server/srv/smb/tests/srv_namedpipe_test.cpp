// Named pipes of ozk.srv against a scripted ozk.ctrl on the other end of the control pipe and a
// serving program's end of each brokered pipe; SMB tasks with request contexts of their own.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/ipc.h"
#include "srvsmb/namedpipe.h"
#include "svc/spipe.h"
#include "srvsmb/srvmain.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

// The linked server code refers to these two globals, so the test program has to define them;
// SetUp gives them their queue and their empty list.
TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

// The units around the pipe layer that this test does without.
extern "C" {
void dl_close(void) {}
int ses_diskopens(SmbSession *) {
    return 0;
}
void tree_free(TreeConnect *, SmbSession *) {}
const char *tree_sharename(const TreeConnect *) {
    return "IPC$";
}
uint8_t *tree_flagsp(TreeConnect *) {
    return nullptr;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
}

// No pipe of this process is served in-process, unless a test says what connecting gives.
int ConnectResult = 3;
extern "C" {
int rpcsrv_exists(const char *) {
    return 0;
}
// The default of 3 lets np_open go on to ask ozk.ctrl. Other values make it end the open by
// itself, as the test of the served pipe shows.
int rpcsrv_connect(uint32_t *, const char *) {
    return ConnectResult;
}
int rpcpipe_write(uint32_t, const void *, int) {
    return -1;
}
int rpcpipe_read(uint32_t, void *, int *, int *) {
    return -1;
}
void rpcpipe_close(uint32_t) {}
}

namespace {

using Bytes = std::vector<unsigned char>;

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
// otherwise move into the sign bit of an int.
uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

struct Msg {
    CtrlMessage h{};
    Bytes payload;
};

// Waits at most ms milliseconds for a message to begin, then reads the fixed header and as many
// payload bytes as its length field says. The result is false when nothing arrives or a read
// fails.
bool next_msg(int fd, Msg *m, int ms = 1000) {
    struct pollfd p = {fd, POLLIN, 0};
    if (str_poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN))
        return false;
    unsigned char head[CTRLMSG_SIZE];
    if (spipereadall(fd, head, CTRLMSG_SIZE) != 0)
        return false;
    CtrlMessage_unpack(head, &m->h);
    m->payload.assign(size_t(m->h.length), 0);
    return m->h.length == 0 || spipereadall(fd, m->payload.data(), m->h.length) == 0;
}

// An SMB task: its request context, session and the work it does.
struct Job {
    // Starts out zeroed, so a test that finds an error in it knows that this request put it there.
    unsigned char reply[128] = {};
    SmbSession ses{};
    SmbRequest req{};
    std::function<void(Job &)> fn;
    bool done = false;
    Task *task = nullptr;
    NamedPipe *pipe = nullptr;
    int result = 0;
    int rest = 0;
    Bytes buf;
    NpTrans t{};
    unsigned char rparams[16] = {};
    Bytes rdata = Bytes(512);

    // Both error forms share the same bytes of the reply. Class and code are valid for a client
    // started with nt false, the 32-bit status for one started with nt true.
    int errclass() const { return reply[5]; }
    int errcode() const { return reply[7] | reply[8] << 8; }
    uint32_t status() const { return get32(reply + 5); }
};
// The task entry takes no argument, so start() passes the Job through here. job_main copies the
// pointer before it calls anything that could switch tasks, which leaves the variable free for the
// next start().
Job *starting;

void job_main() {
    Job *j = starting;
    // np_open, np_read and np_write get no request argument, so the request has to be tied to the
    // task before fn runs.
    task_SetSStructPtr(&j->req);
    j->fn(*j);
    // Set only when fn has returned. Until then the task still uses the Job, and TearDown must not
    // free it.
    j->done = true;
}

std::map<uint16_t, NamedPipe *> fids;

// Gives the three outcomes a FID lookup can have: 0 with the pipe, 1 for an unknown FID, and 2 for
// FID 99, which is open but is no pipe. Tests fill fids before they start a subcommand.
int fake_fidpipe(SmbRequest *, uint16_t fid, NamedPipe **p) {
    if (fid == 99)
        return 2;
    auto it = fids.find(fid);
    if (it == fids.end())
        return 1;
    *p = it->second;
    return 0;
}

int noop(void *, intptr_t, intptr_t) {
    return 0;
}

struct NamedPipeTest : ::testing::Test {
    int ctl = -1;
    int ready[2] = {-1, -1};
    IpcContext *ctx = nullptr;
    std::vector<Job *> jobs;
    std::vector<int> ends;
    Bytes sc = Bytes(SCNTS_SIZE);

    void SetUp() override {
        // A task or a read that hangs would block the whole program, so SIGALRM ends it after a
        // minute. TearDown cancels the alarm.
        alarm(60);
        // The task system and its queues belong to the process, not to one test, so they are
        // created only once.
        static bool tasks_ready;
        if (!tasks_ready) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            srv_ipcq = queue_alloc("IPCQ");
            // A list head that points to itself is an empty ring, and srv_taskrec_add needs that
            // before the first start().
            srv_tasks.next = srv_tasks.prev = &srv_tasks;
            srv_pipesem = task_sem_new("PIPE", 0);
            tasks_ready = true;
        }
        // Points into the fixture's own buffer, so TearDown resets it before the buffer goes.
        Scnts = sc.data();
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        // The test plays ozk.ctrl on ctl, and the server code sends its requests through
        // srv_pipefd.
        ctl = fds[0];
        srv_pipefd = fds[1];
        ctx = ipc_newcontext();
        ASSERT_NE(ctx, nullptr);
        np_fidpipe = fake_fidpipe;
        fids.clear();
        // An always-readable descriptor keeps each pass of the poll loop short.
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(write(ready[1], "x", 1), 1);
        // noop never reads the byte, so the descriptor stays readable through the whole test.
        fpoll_add(ready[0], noop, nullptr, 0, POLLIN);
    }
    void TearDown() override {
        // Gives tasks that were just woken enough turns to finish before their Jobs are checked
        // and freed.
        for (int i = 0; i < 50; i++)
            pump(1);
        for (Job *j : jobs) {
            EXPECT_TRUE(j->done) << "a task is still waiting";
            // A task that is still waiting holds pointers into its Job, so the Job is left
            // allocated in that case.
            if (j->done)
                delete j;
        }
        for (int fd : ends)
            close(fd);
        fpoll_delete(ready[0]);
        close(ready[0]);
        close(ready[1]);
        close(ctl);
        close(srv_pipefd);
        lmfree(ctx->payload);
        lmfree(ctx->rpayload);
        lmfree(ctx->req.name1);
        lmfree(ctx->req.name2);
        lmfree(ctx->req.reply);
        lmfree(ctx);
        Scnts = nullptr;
        alarm(0);
    }

    // Creates the task and switches to it at once. It runs until it ends or has to wait, so when
    // start() returns, done tells which of the two happened. The Job stays owned by the fixture,
    // and a test may read it until TearDown.
    Job *start(std::function<void(Job &)> fn, bool nt = false, uint8_t lastcmd = 0) {
        Job *j = new Job;
        j->fn = std::move(fn);
        j->req.reply = j->reply;
        j->req.replysize = sizeof j->reply;
        j->req.session = &j->ses;
        // With this bit set, errors are answered as a 32-bit NT status; without it, as class and
        // code.
        j->ses.caps = nt ? 0x40 : 0;
        j->ses.fd = ready[0];
        j->ses.lastcmd = lastcmd;
        strcpy(j->ses.clientname, "PCONE");
        j->t.rparams = j->rparams;
        j->t.rparamsize = sizeof j->rparams;
        j->t.rdata = j->rdata.data();
        j->t.rdatasize = uint32_t(j->rdata.size());
        starting = j;
        j->task = task_create(job_main, nullptr, 0, 0);
        EXPECT_NE(j->task, nullptr);
        EXPECT_NE(srv_taskrec_add(j->task), nullptr);
        jobs.push_back(j);
        task_swtch();
        return j;
    }

    // Each round polls the descriptors once and then lets the tasks run. Several rounds are needed
    // where one task's progress wakes another.
    void pump(int rounds = 5) {
        for (int i = 0; i < rounds; i++) {
            fpoll_poll();
            task_swtch();
        }
    }

    // ozk.ctrl's answer to the request m; the IPC task takes it and the waiting task runs.
    void answer(const Msg &m, int32_t param, const Bytes &data, int pass = -1) {
        // Task id, sequence number, type and reply slot are copied from the request, since they
        // are what ties the answer to the task that asked.
        CtrlMessage r = {CTRLMSG_REPLY,        m.h.taskid, m.h.seq,       m.h.type,
                         int32_t(data.size()), param,      m.h.replyslot, 0};
        Bytes buf(CTRLMSG_SIZE);
        CtrlMessage_pack(&r, buf.data());
        buf.insert(buf.end(), data.begin(), data.end());
        int err = 0;
        // Header and payload go out in one send, so they form one message.
        ASSERT_EQ(pipe_send(ctl, buf.data(), int(buf.size()), nullptr, 0, 0, &err), 0);
        if (pass >= 0) {
            // The descriptor follows the answer on the same pipe and must be there before ipc_take
            // runs.
            ASSERT_EQ(pipe_sendfd(ctl, pass, &err), 0);
        }
        ipc_take(ctx);
        // ipc_take only delivers the answer; the task that waited for it runs in this switch.
        task_swtch();
    }

    // A missing message is recorded as a failure, yet the test goes on with an empty Msg.
    Msg expect(int type) {
        Msg m;
        EXPECT_TRUE(next_msg(ctl, &m)) << "no message of type " << type;
        EXPECT_EQ(m.h.type, type);
        return m;
    }

    // A brokered pipe in state state; *server gets the serving program's end.
    NamedPipe *open(const char *name, uint16_t state, int *server, uint32_t handle = 7,
                    int mode = 2) {
        std::string n = name;
        // np_open blocks inside its task until the broker answers, so the test takes the request
        // off the control pipe and answers it before it looks at the Job.
        Job *j = start([n, mode](Job &j) { j.pipe = np_open(n.c_str(), mode); });
        Msg m = expect(_mcp_OPENPIPE);
        int fds[2], err = 0;
        EXPECT_EQ(pipe_pair(fds, 0, &err), 0);
        Bytes id(4);
        put32(id.data(), handle);
        answer(m, state, id, fds[0]);
        // The server code has its own copy of the descriptor by now. The test keeps only fds[1],
        // so that closing it later is a real hang-up of the serving program.
        close(fds[0]);
        *server = fds[1];
        ends.push_back(fds[1]);
        EXPECT_TRUE(j->done);
        EXPECT_NE(j->pipe, nullptr);
        return j->pipe;
    }

    static void serve(int end, const Bytes &msg) {
        int err = 0;
        ASSERT_EQ(pipe_send(end, msg.data(), int(msg.size()), nullptr, 0, 0, &err), 0);
    }
};

// Byte i is seed + 7 * i modulo 256, so fill(3, 4) gives 4, 11, 18. The pattern repeats only after
// 256 bytes, which makes shifted or swapped data show up.
Bytes fill(size_t n, unsigned char seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// Every open goes to the broker with the name, account, client name and flags; any answer but
// four bytes is a refusal carrying the broker's code (3 without one).
TEST_F(NamedPipeTest, OpenAsksTheBrokerAndRefusalsCarryItsCode) {
    struct Row {
        const char *what;
        Bytes answer;
        int code; // 0: opened
    } rows[] = {
        {"opened", {9, 0, 0, 0}, 0}, {"busy", {231}, 231},     {"unknown pipe", {3}, 3},
        {"no data", {}, 3},          {"two bytes", {9, 0}, 9},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Job *j = start([](Job &j) { j.pipe = np_open("\\PIPE\\Echo", 1); });
        Msg m = expect(_mcp_OPENPIPE);
        EXPECT_EQ(m.h.param, 1);
        // The name arrives in lower case with its NUL, then an empty account that is just a NUL,
        // then PCONE with its NUL, and eight zero bytes at the end.
        Bytes want = {'\\', 'p', 'i', 'p', 'e', '\\', 'e', 'c', 'h', 'o', 0, 0, 'P',
                      'C',  'O', 'N', 'E', 0,   0,    0,   0,   0,   0,   0, 0, 0};
        EXPECT_EQ(m.payload, want);
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        // A descriptor is passed along only when the open succeeds; the refusals consist of the
        // answer alone.
        answer(m, 0x8405, row.answer, row.code == 0 ? fds[0] : -1);
        close(fds[0]);
        close(fds[1]);
        ASSERT_TRUE(j->done);
        if (row.code == 0) {
            ASSERT_NE(j->pipe, nullptr);
            EXPECT_EQ(j->pipe->handle, 9u);
            // 0x8405 without bit 0x8000 is 0x0405.
            EXPECT_EQ(j->pipe->state, 0x0405) << "bit 15 of the broker's mode is cleared";
            EXPECT_EQ(j->pipe->status, NPST_CONNECTED);
            EXPECT_EQ(j->pipe->timeout, 50u);
            EXPECT_STREQ(j->pipe->name, "echo");
            np_close(j->pipe);
        } else {
            EXPECT_EQ(j->pipe, nullptr);
            EXPECT_EQ(j->errclass(), 1);
            EXPECT_EQ(j->errcode(), row.code);
        }
    }
    // To a client of NT status codes a busy pipe and a refused access are told apart from a
    // missing pipe.
    struct NtRow {
        uint8_t code;
        uint32_t status;
    } ntrows[] = {{231, 0xC00000ACu}, {5, 0xC0000022u}, {3, 0xC0000034u}};
    for (const NtRow &row : ntrows) {
        SCOPED_TRACE(row.code);
        Job *j = start([](Job &j) { j.pipe = np_open("\\PIPE\\Echo", 1); }, true);
        answer(expect(_mcp_OPENPIPE), 0, {row.code});
        ASSERT_TRUE(j->done);
        EXPECT_EQ(j->pipe, nullptr);
        EXPECT_EQ(j->status(), row.status);
    }
}

// A READ_ANDX with MinCount 0 on an empty blocking pipe returns at once; other reads wait for
// the data, and message-mode reads report what is left of the message.
TEST_F(NamedPipeTest, ServedPipeWithoutAFreeSlotIsBusyAndNeverBrokered) {
    for (int rc : {1764, 1130}) {
        SCOPED_TRACE(rc);
        ConnectResult = rc;
        Job *j = start([](Job &j) { j.pipe = np_open("\\PIPE\\served", 2); }, true);
        // The task read the value while start() ran, so the default can come back before the
        // checks.
        ConnectResult = 3;
        ASSERT_TRUE(j->done);
        EXPECT_EQ(j->pipe, nullptr);
        EXPECT_EQ(j->status(), 0xC00000ACu);
        Msg m;
        // The task has already ended, so a request to the broker would be in the pipe by now and a
        // short wait is enough.
        EXPECT_FALSE(next_msg(ctl, &m, 50)) << "a control message of type " << m.h.type;
    }
}

TEST_F(NamedPipeTest, ReadsWaitOrNotAndReportTheRestOfTheMessage) {
    int server = -1;
    NamedPipe *p = open("rd", 0x0500, &server);
    Job *quick = start([p](Job &j) {
        j.req.command = 0x2E;
        j.req.nwords = 12;
        // Word 6 of READ_ANDX is MinCount. Its zero is what lets this read return 0 bytes, while
        // the next read, which sets no command, has to wait.
        j.req.words[6] = 0;
        j.buf.resize(10);
        j.result = np_read(p, j.buf.data(), 10, &j.rest);
    });
    EXPECT_TRUE(quick->done);
    EXPECT_EQ(quick->result, 0);

    Job *slow = start([p](Job &j) {
        j.buf.resize(30);
        j.result = np_read(p, j.buf.data(), 30, &j.rest);
    });
    pump();
    EXPECT_FALSE(slow->done) << "a blocking read waits for data";
    Bytes msg = fill(100, 1);
    serve(server, msg);
    pump();
    ASSERT_TRUE(slow->done);
    EXPECT_EQ(slow->result, 30);
    // 30 of the 100 bytes are taken, and the other 70 stay queued for the next reads.
    EXPECT_EQ(slow->rest, 70);
    EXPECT_TRUE(std::equal(slow->buf.begin(), slow->buf.end(), msg.begin()));

    struct Step {
        int size, got, rest;
    } steps[] = {{30, 30, 40}, {100, 40, 0}};
    size_t at = 30;
    for (const Step &s : steps) {
        Job *r = start([p, s](Job &j) {
            j.buf.resize(size_t(s.size));
            j.result = np_read(p, j.buf.data(), s.size, &j.rest);
        });
        pump();
        ASSERT_TRUE(r->done);
        EXPECT_EQ(r->result, s.got);
        EXPECT_EQ(r->rest, s.rest);
        EXPECT_TRUE(std::equal(r->buf.begin(), r->buf.begin() + s.got, msg.begin() + long(at)));
        at += size_t(s.got);
    }
    // A message of several pieces: the count covers all of them.
    Bytes big = fill(3 * PIPE_PIECE + 5, 3);
    serve(server, big);
    Job *r = start([p](Job &j) {
        j.buf.resize(100);
        j.result = np_read(p, j.buf.data(), 100, &j.rest);
    });
    pump();
    ASSERT_TRUE(r->done);
    EXPECT_EQ(r->result, 100);
    // The rest includes pieces that no read has touched yet, not just the remainder of the first
    // one.
    EXPECT_EQ(r->rest, int(big.size()) - 100);
    np_close(p);
}

// Writers of a full pipe queue in order, each message whole; the seventeenth is refused.
TEST_F(NamedPipeTest, WritersQueueInOrderAndTheSeventeenthIsRefused) {
    int server = -1;
    NamedPipe *p = open("wr", 0x0500, &server);
    // The first message must not fit, or its writer would finish and no queue would form behind
    // it.
    const size_t kBig = 1 << 20; // far more than the pipe holds
    std::vector<Bytes> msgs;
    std::vector<Job *> writers;
    for (int i = 0; i < 17; i++)
        msgs.push_back(fill(i == 0 ? kBig : 3000 + size_t(i), uint8_t(i)));
    for (int i = 0; i < 17; i++) {
        // The writers keep pointers into msgs, which is why the vector is filled completely before
        // the first one starts.
        const Bytes *m = &msgs[size_t(i)];
        writers.push_back(
            start([p, m](Job &j) { j.result = np_write(p, m->data(), int(m->size()), 0); }));
    }
    EXPECT_FALSE(writers[0]->done) << "the first writer waits with the rest of its message";
    // Writers 1 to 15 have not sent anything and wait behind the first, which makes sixteen
    // waiting tasks in all.
    for (int i = 1; i < 16; i++)
        EXPECT_FALSE(writers[size_t(i)]->done) << "writer " << i;
    // This one is refused without waiting, so it is done as soon as start() returns.
    ASSERT_TRUE(writers[16]->done);
    EXPECT_EQ(writers[16]->result, -1);
    EXPECT_EQ(writers[16]->errclass(), 2);
    EXPECT_EQ(writers[16]->errcode(), 89);

    // The serving program drains the pipe: the messages arrive whole and in order.
    Bytes got;
    std::vector<size_t> sizes;
    size_t cur = 0;
    size_t want = 0;
    for (int i = 0; i < 16; i++)
        want += msgs[size_t(i)].size();
    Bytes buf(PIPE_PIECE);
    // Without O_NONBLOCK the inner loop would block on an empty pipe, and the writers that have to
    // refill it would never get a turn.
    fcntl(server, F_SETFL, O_NONBLOCK);
    // The count of spins bounds the loop, so lost data ends in a failed size check and not in an
    // endless wait.
    for (int spins = 0; got.size() < want && spins < 200000; spins++) {
        pump(1);
        int ctlw = 0, more = 0, band = 0, err = 0;
        int n;
        while ((n = pipe_recv(server, buf.data(), int(buf.size()), &ctlw, &more, &band, &err)) >
               0) {
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            cur += size_t(n);
            // A cleared more marks the last piece of a message. The pieces counted since the
            // previous one add up to its size.
            if (!more) {
                sizes.push_back(cur);
                cur = 0;
            }
        }
    }
    ASSERT_EQ(got.size(), want);
    size_t at = 0;
    for (int i = 0; i < 16; i++) {
        const Bytes &m = msgs[size_t(i)];
        EXPECT_TRUE(std::equal(m.begin(), m.end(), got.begin() + long(at))) << "message " << i;
        at += m.size();
        EXPECT_TRUE(writers[size_t(i)]->done);
        // The first writer reports the full size although its message went out in many parts.
        EXPECT_EQ(writers[size_t(i)]->result, int(m.size()));
    }
    ASSERT_EQ(sizes.size(), 16u);
    EXPECT_EQ(sizes[0], kBig);
    np_close(p);
}

// The checks of the subcommands that take a FID.
TEST_F(NamedPipeTest, SubcommandChecks) {
    int server = -1;
    NamedPipe *bytepipe = open("bp", 0x0001, &server, 7, 2);
    // server is overwritten by the second open, which loses nothing: both ends are also kept in
    // ends and closed there.
    NamedPipe *wronly = open("wo", 0x0501, &server, 8, 1);
    fids[1] = bytepipe;
    fids[2] = wronly;
    struct Row {
        const char *what;
        int code;
        uint16_t fid;
        uint16_t param;
        int errclass, errcode;
    } rows[] = {
        {"transact on a byte pipe", NPC_TRANSACT, 1, 0, 1, 11},
        {"transact on a write-only pipe", NPC_TRANSACT, 2, 0, 1, 5},
        {"message read mode on a byte pipe", NPC_SETSTATE, 1, 0x0100, 1, 87},
        {"peek on a write-only pipe", NPC_PEEK, 2, 0, 1, 5},
        {"unknown FID", NPC_QUERYSTATE, 5, 0, 1, 230},
        {"FID of no pipe", NPC_PEEK, 99, 0, 1, 230},
        {"raw write to an unknown FID", NPC_RAWWRITE, 5, 0, 1, 6},
        {"raw write to no pipe", NPC_RAWWRITE, 99, 0, 1, 6},
    };
    // An unknown FID and a FID without a pipe get the same answer. For a raw write that is code 6,
    // for the other subcommands in the table it is 230.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Job *j = start([row](Job &j) {
            // Static, because j.t keeps the pointer after the lambda has returned.
            static unsigned char params[2];
            params[0] = uint8_t(row.param);
            params[1] = uint8_t(row.param >> 8);
            j.t.fid = row.fid;
            j.t.params = params;
            j.t.nparams = 2;
            j.result = np_subcommand(&j.req, &j.t, row.code);
        });
        // No pump and no broker answer come first, so these checks have to be made before the
        // subcommand waits for anything.
        ASSERT_TRUE(j->done);
        EXPECT_EQ(j->result, -1);
        EXPECT_EQ(j->errclass(), row.errclass);
        EXPECT_EQ(j->errcode(), row.errcode);
    }
    // State changes that are allowed.
    Job *j = start([](Job &j) {
        static unsigned char params[2] = {0x00, 0x81};
        j.t.fid = 2;
        j.t.params = params;
        j.t.nparams = 2;
        j.result = np_subcommand(&j.req, &j.t, NPC_SETSTATE);
        // Cleared so that the 2 found later can only come from the query.
        j.t.rparamcount = 0;
        np_subcommand(&j.req, &j.t, NPC_QUERYSTATE);
    });
    ASSERT_TRUE(j->done);
    EXPECT_EQ(j->result, 0);
    EXPECT_EQ(j->t.rparamcount, 2u);
    // The pipe was opened with 0x0501 and the request is 0x8100. Bit 0x8000 is added, 0x0100 stays
    // set, and 0x0401 is not touched.
    EXPECT_EQ(get16(j->rparams), 0x8501);
    np_close(bytepipe);
    np_close(wronly);
}

// The wait subcommand: the broker's answer, the pipe's default time-out, and the wake-up.
TEST_F(NamedPipeTest, WaitAnswersTimeOutsAndWakeUps) {
    struct Row {
        const char *what;
        uint32_t timeout;
        int32_t param;
        Bytes data;
        // The answer's param decides first: 1 is success and 3 an unknown pipe. With 0 a wait
        // would be armed, but a request time-out of 0 falls back to the default in the data, and a
        // default that is zero or absent ends the wait at once.
        int code; // 0 success
    } rows[] = {
        {"a listening instance", 0, 1, {}, 0},
        {"unknown pipe", 0, 3, {}, 3},
        {"time-out 0 and default 0", 0, 0, {0, 0, 0, 0}, 121},
        {"time-out 0 and no default", 0, 0, {}, 121},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Job *j = start(
            [row](Job &j) {
                j.t.name = "\\PIPE\\Waited";
                j.t.timeout = row.timeout;
                j.result = np_subcommand(&j.req, &j.t, NPC_WAIT);
            },
            true);
        Msg m = expect(_mcp_WAITPIPE);
        EXPECT_EQ(m.payload,
                  (Bytes{'\\', 'p', 'i', 'p', 'e', '\\', 'w', 'a', 'i', 't', 'e', 'd', 0}));
        answer(m, row.param, row.data);
        ASSERT_TRUE(j->done);
        if (row.code == 0) {
            EXPECT_EQ(j->result, 0);
        } else {
            EXPECT_EQ(j->result, -1);
            // For an NT client the failing rows all end in this one status, whatever the broker's
            // reason was.
            EXPECT_EQ(j->status(), 0xC00000B5u);
        }
    }
    // A wait that ozk.ctrl arms ends when the pipe is named in _mcp_WAKEPIPE; a wake-up for
    // another pipe leaves it waiting until its own time-out.
    Job *a = start([](Job &j) {
        j.t.name = "\\PIPE\\waited";
        // Long enough that only the wake-up can end this wait within the test.
        j.t.timeout = 20000;
        j.result = np_subcommand(&j.req, &j.t, NPC_WAIT);
    });
    answer(expect(_mcp_WAITPIPE), 0, {0, 0, 0, 0});
    Job *b = start([](Job &j) {
        j.t.name = "\\PIPE\\other";
        j.t.timeout = 1;
        j.result = np_subcommand(&j.req, &j.t, NPC_WAIT);
    });
    int own[2];
    ASSERT_EQ(pipe(own), 0);
    fpoll_add(own[0], noop, nullptr, 0, 0);
    // b gets a session descriptor of its own, registered with the poll loop, before the answer
    // arms its wait.
    b->ses.fd = own[0];
    answer(expect(_mcp_WAITPIPE), 0, {0, 0, 0, 0});
    // The broker has answered both, so from here on the tasks wait for a wake-up or their
    // time-out.
    EXPECT_FALSE(a->done);
    EXPECT_FALSE(b->done);

    // The length 13 is the twelve characters of /pipe/waited plus the NUL appended below.
    CtrlMessage w = {CTRLMSG_REQUEST, 0, 0, _mcp_WAKEPIPE, 13, 0, 0, 0};
    Bytes buf(CTRLMSG_SIZE);
    CtrlMessage_pack(&w, buf.data());
    // The wake-up spells the name with forward slashes, and it still has to match the task that
    // waits on \PIPE\waited.
    for (char c : std::string("/pipe/waited"))
        buf.push_back(uint8_t(c));
    buf.push_back(0);
    int err = 0;
    ASSERT_EQ(pipe_send(ctl, buf.data(), int(buf.size()), nullptr, 0, 0, &err), 0);
    ipc_take(ctx);
    pump();
    ASSERT_TRUE(a->done);
    EXPECT_EQ(a->result, 0);
    EXPECT_FALSE(b->done) << "woken for another pipe";
    // The time-out is noticed only while the loop polls. 400 rounds with 10 ms of sleep give it at
    // least four seconds before the test fails.
    for (int i = 0; i < 400 && !b->done; i++) {
        pump(1);
        usleep(10000);
    }
    ASSERT_TRUE(b->done);
    EXPECT_EQ(b->result, -1);
    EXPECT_EQ(b->errcode(), 121);
    fpoll_delete(own[0]);
    close(own[0]);
    close(own[1]);
}

// Peek reports the waiting data and, once the serving program has gone, status 1; the hang-up
// wakes a waiting reader and tells ozk.ctrl with _mcp_CLOSEPIPE and the handle.
TEST_F(NamedPipeTest, PeekAndHangUp) {
    int server = -1;
    NamedPipe *p = open("pk", 0x0500, &server, 0x01020304);
    fids[3] = p;
    // Each peek runs as a fresh task, so its reply and result buffers start out empty.
    auto peek = [this]() {
        return start([](Job &j) {
            j.t.fid = 3;
            j.result = np_subcommand(&j.req, &j.t, NPC_PEEK);
        });
    };
    // An empty pipe is no error for a peek: the result is 0 with a count of 0 in the first
    // parameter word, and the word at offset 4 gives the pipe's status.
    Job *empty = peek();
    ASSERT_TRUE(empty->done);
    EXPECT_EQ(empty->result, 0);
    EXPECT_EQ(get16(empty->rparams), 0);
    EXPECT_EQ(get16(empty->rparams + 4), NPST_CONNECTED);

    serve(server, fill(10, 4));
    Job *some = peek();
    ASSERT_TRUE(some->done);
    EXPECT_EQ(get16(some->rparams), 10);
    EXPECT_EQ(some->t.rdatacount, 10u);
    EXPECT_EQ(some->rdata[0], fill(10, 4)[0]);
    EXPECT_EQ(get16(some->rparams + 4), NPST_CONNECTED);

    // Drain it, then a reader waits.
    Job *r1 = start([p](Job &j) {
        j.buf.resize(20);
        j.result = np_read(p, j.buf.data(), 20, &j.rest);
    });
    // Finishing without a pump shows that the peek left the ten bytes in the pipe.
    ASSERT_TRUE(r1->done);
    Job *reader = start([p](Job &j) {
        j.buf.resize(20);
        j.result = np_read(p, j.buf.data(), 20, &j.rest);
    });
    EXPECT_FALSE(reader->done);
    close(server);
    // The descriptor is closed already. If it stayed in the list, TearDown would close that number
    // again, which may belong to something else by then.
    ends.clear();
    pump();
    ASSERT_TRUE(reader->done);
    EXPECT_EQ(reader->result, -1) << "a hung-up pipe is broken, not an empty message";
    EXPECT_EQ(reader->errclass(), 1);
    EXPECT_EQ(reader->errcode(), 109);
    Msg m = expect(_mcp_CLOSEPIPE);
    // The handle 0x01020304 travels with its low byte first.
    EXPECT_EQ(m.payload, (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(p->status, NPST_DISCONNECTED);

    Job *gone = peek();
    ASSERT_TRUE(gone->done);
    EXPECT_EQ(get16(gone->rparams + 4), NPST_DISCONNECTED);
    // Every later read of the broken pipe, blocking or not, answers the same error.
    for (int minimum : {1, 0}) {
        Job *late = start([p, minimum](Job &j) {
            j.req.command = 0x2E;
            j.req.nwords = 12;
            j.req.words[6] = uint16_t(minimum);
            j.buf.resize(20);
            j.result = np_read(p, j.buf.data(), 20, &j.rest);
        });
        ASSERT_TRUE(late->done);
        EXPECT_EQ(late->result, -1) << minimum;
        EXPECT_EQ(late->errcode(), 109) << minimum;
    }
    np_close(p);
}

// The serving program hangs up around a client's read: after its last message was read, or
// while the read waits. The read after the last message answers the broken pipe, never 0 bytes
// with success. 1,000 rounds, both ways.
TEST_F(NamedPipeTest, ReadAroundAHangUpAnswersBrokenPipe) {
    for (int round = 0; round < 1000; round++) {
        // Odd rounds close the pipe under a waiting read. Even rounds read the last message first,
        // then hang up, and only then read again.
        bool waiting = round % 2 == 1;
        int server = -1;
        NamedPipe *p = open("hu", 0x0500, &server, uint32_t(round + 1));
        auto read = [this, p] {
            return start([p](Job &j) {
                j.buf.resize(20);
                j.result = np_read(p, j.buf.data(), 20, &j.rest);
            });
        };
        Job *r = nullptr;
        if (waiting) {
            r = read();
            ASSERT_FALSE(r->done) << round;
        } else {
            serve(server, fill(5, 9));
            Job *first = read();
            ASSERT_TRUE(first->done) << round;
            ASSERT_EQ(first->result, 5) << round;
        }
        close(server);
        // Descriptor numbers are reused from round to round, so a closed one must leave the list
        // at once.
        ends.erase(std::find(ends.begin(), ends.end(), server));
        pump();
        if (!waiting) {
            r = read();
            pump();
        }
        ASSERT_TRUE(r->done) << round;
        ASSERT_EQ(r->result, -1) << (waiting ? "waiting" : "queued") << " round " << round;
        ASSERT_EQ(r->errcode(), 109) << round;
        // Taking this message also clears the control pipe, so the next round's open finds its own
        // request first.
        expect(_mcp_CLOSEPIPE);
        np_close(p);
    }
}

// Before a session with several workers goes, its pipes with waiting tasks are closed: the
// tasks wake and the pipes go with them.
TEST_F(NamedPipeTest, WakeAllClosesThePipesTasksWaitOn) {
    int server = -1;
    NamedPipe *p = open("wk", 0x0500, &server);
    Job *reader = start([p](Job &j) {
        j.buf.resize(20);
        j.result = np_read(p, j.buf.data(), 20, &j.rest);
    });
    EXPECT_FALSE(reader->done);
    // The pipe was opened by another Job with a session of its own. np_wakeall goes by session, so
    // the pipe is moved to the reader's.
    p->ses = &reader->ses;
    np_wakeall(&reader->ses);
    pump();
    EXPECT_TRUE(reader->done);
    // No np_close follows here, because the pipe was freed along with the wake-up.
    EXPECT_EQ(reader->result, -1) << "the closed pipe reads as broken";
}

// Query information: sizes, instances and "\PIPE\" with the upper-cased name; a short answer
// or a name that does not fit gives nothing.
TEST_F(NamedPipeTest, QueryInformation) {
    // With the six characters of "\PIPE\" this makes 256, one more than the length byte in front
    // of the name can hold.
    std::string longname(250, 'n');
    struct Row {
        const char *what;
        std::string name;
        Bytes answer;
        uint32_t datasize;
        uint32_t count;
    } rows[] = {
        {"answered", "qi", {0, 4, 0, 2, 3, 1, 4}, 512, 15},
        {"short answer", "qi", {0, 4, 0, 2, 3, 1}, 512, 0},
        {"buffer too small", "qi", {0, 4, 0, 2, 3, 1, 4}, 14, 0},
        {"name too long", longname, {0, 4, 0, 2, 3, 1, 4}, 512, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int server = -1;
        NamedPipe *p = open(row.name.c_str(), 0x0500, &server);
        fids[4] = p;
        Row r = row;
        Job *j = start([r](Job &j) {
            j.t.fid = 4;
            // Lowers only the size the subcommand is told. The full answer takes 15 bytes, so 14
            // is the largest size that must give nothing.
            j.t.rdatasize = r.datasize;
            j.result = np_subcommand(&j.req, &j.t, NPC_QUERYINFO);
        });
        Msg m = expect(_mcp_INFOPIPE);
        // Six characters of prefix and the closing NUL come on top of the name.
        EXPECT_EQ(m.payload.size(), row.name.size() + 7);
        answer(m, 0, row.answer);
        ASSERT_TRUE(j->done);
        // A short answer or a name that does not fit is still a success; only the count of 0 tells
        // the client that nothing came.
        EXPECT_EQ(j->result, 0);
        EXPECT_EQ(j->t.rdatacount, row.count);
        if (row.count) {
            // The first six bytes are passed on as the broker sent them. The seventh becomes 8,
            // the length of "\PIPE\QI", which follows it.
            Bytes want = {0, 4, 0, 2, 3, 1, 8, '\\', 'P', 'I', 'P', 'E', '\\', 'Q', 'I'};
            EXPECT_EQ(Bytes(j->rdata.begin(), j->rdata.begin() + 15), want);
        }
        np_close(p);
    }
}

// The open-file object of a pipe open, its state word fetched from ozk.ctrl once, and a refusal.
TEST_F(NamedPipeTest, PipeOpenObjects) {
    Job *j = start([](Job &j) {
        OpenFile *of = fo_pipeopen("\\PIPE\\obj", 2);
        j.pipe = of ? static_cast<NamedPipe *>(of->pipe) : nullptr;
        j.result = of ? int(of->mode) : -1;
        if (of) {
            j.rest = np_state(of);
            // The first answer sits in the low 16 bits and the second in the high 16, so one int
            // carries both out of the task.
            j.rest |= np_state(of) << 16;
        }
        // Kind and mode are copied to the Job because the object is freed before the test can look
        // at it.
        j.buf.assign(1, of ? uint8_t(of->kind) : 0);
        if (of) {
            np_close(j.pipe);
            lmfree(of);
        }
    });
    Msg m = expect(_mcp_OPENPIPE);
    EXPECT_EQ(m.h.param, 2);
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    answer(m, 0, {5, 0, 0, 0}, fds[0]);
    close(fds[0]);
    ends.push_back(fds[1]);
    Msg info = expect(_mcp_INFOPIPE);
    EXPECT_EQ(info.payload, (Bytes{'\\', 'p', 'i', 'p', 'e', '\\', 'o', 'b', 'j', 0}));
    // This one answer has to serve both np_state calls. A second request would leave the task
    // waiting and done would stay false.
    answer(info, 0, {0, 4, 0, 4, 3, 1, 4});
    ASSERT_TRUE(j->done);
    // The requested mode 2 comes back with bit 0x4000 added.
    EXPECT_EQ(j->result, 0x4002);
    EXPECT_EQ(j->buf[0], FO_SPECIAL);
    EXPECT_EQ(j->rest & 0xFFFF, 0x0403);
    EXPECT_EQ(j->rest >> 16, 0x0403) << "asked once";

    Job *r = start([](Job &j) { j.result = fo_pipeopen("\\PIPE\\obj", 2) == nullptr ? 0 : 1; });
    answer(expect(_mcp_OPENPIPE), 0, {231});
    ASSERT_TRUE(r->done);
    // A refused open gives a null object, and the broker's code is already in the reply at that
    // point.
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->errclass(), 1);
    EXPECT_EQ(r->errcode(), 231);
}

} // namespace
