// The IPC task against a fake ozk.ctrl on the other end of a stream pipe: requests, replies to
// waiting tasks, passed connections with their client record, the handlers of ozk.ctrl's
// requests, and the end of the process when the pipe fails (in child processes).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "secstore/eventlog.h"
#include "srvsmb/fwdreq.h"
#include "srvsmb/ipc.h"
#include "srvsmb/negotiate.h"
#include "srvsmb/sessions.h"
#include "svc/spipe.h"
#include "srvsmb/srvparam.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"
#include "testsupport/support.h"

extern "C" {
// The clock and the wait that fpoll uses can be replaced through fpoll_test_hooks.
// DeleteClientClosesOnlyIdleSessions installs its own pair and passes null for both when it is
// done.
typedef time_t (*FpollClock)(void);
typedef int (*FpollWait)(struct pollfd *fds, nfds_t nfds, int timeout_ms, const sigset_t *mask);
void fpoll_test_hooks(FpollClock clock, FpollWait wait);
}

// A tree connection reduced to its flag byte, which the server code reaches through tree_flagsp
// and AutodiscEligibility reads back.
struct TreeConnect {
    uint8_t flags = 0;
};

TaskQueue *srv_ipcq;
// Head of a circular list of task records. SetUp links it to itself, which is the empty list,
// before the first record is added.
SrvTaskRec srv_tasks;

namespace {

using Bytes = std::vector<uint8_t>;

// The arguments of one call of ipc_negotiate_passed, kept so that HandOff can compare them with
// the client record it sent.
struct NegCall {
    int fd;
    SmbSession *s;
    int client, row;
    uint16_t pid, mid;
};
std::vector<NegCall> negcalls;
std::vector<uint32_t> messages;
// What fake_sync returns. HandOff sets it to -1 to make a passed connection fail, and back to 0 at
// its end.
int sync_result = 0;
// What fake_tsdu returns. A value of -1 keeps a session from being made.
int tsdu = 131071;

// Message numbers go to a file too, so that a child's reach the parent.
void note_message(uint32_t id) {
    messages.push_back(id);
    std::string f = ozktest::root_path("lmerror.txt");
    // Reads the file and writes it back with one more line, so the order of the messages is kept:
    // 6022 followed by 6019 gives two lines in that order.
    ozktest::write_file(f, ozktest::read_file(f) + std::to_string(id) + "\n");
}

// Reads back what note_message wrote in a child. Every number must end in a newline, since the
// search for the next one starts right behind it: with "6022\n6019\n" the first newline is at 4
// and the second number starts at 5. A file without text gives an empty list.
std::vector<uint32_t> child_messages() {
    std::vector<uint32_t> out;
    std::string text = ozktest::read_file(ozktest::root_path("lmerror.txt"));
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        out.push_back(uint32_t(std::stoul(text.substr(at, nl - at))));
        at = nl + 1;
    }
    return out;
}

int fake_tsdu(int, int) {
    return tsdu;
}
int fake_sync(int, int) {
    return sync_result;
}

} // namespace

void LMerror(int fatal, uint32_t event_id, ...) {
    // The number is recorded before the exit, because the parent reads it from the file after the
    // child has ended.
    note_message(event_id);
    if (fatal)
        exit(1);
}

void record_negotiate(int fd, SmbSession *s, int client_index, int row, uint16_t pid,
                       uint16_t mid) {
    // Only records the call. No negotiate reply is produced, which is why HandOff expects nothing
    // on the pipe for a session that was accepted.
    negcalls.push_back({fd, s, client_index, row, pid, mid});
}

extern "C" {
void dl_close(void) {
    // A file and not a variable, because the call happens in a child whose memory the parent does
    // not see.
    ozktest::write_file(ozktest::root_path("dl_close"), "1");
}
int ses_diskopens(SmbSession *s) {
    // The value 0xD15C in hidcounter is this program's own mark for a session with an open disk
    // file; AutodiscEligibility sets it.
    return s->hidcounter == 0xD15C ? 1 : 0;
}
// Marks that a session's trees were freed (the end of the process in a child).
void tree_free(TreeConnect *, SmbSession *) {
    ozktest::write_file(ozktest::root_path("tree_free"), "1");
}
const char *tree_sharename(const TreeConnect *) {
    return "IPC$";
}
uint8_t *tree_flagsp(TreeConnect *tp) {
    return &tp->flags;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
}

namespace {

struct Msg {
    CtrlMessage h{};
    Bytes payload;
};

// The next message on the fake's end within ms milliseconds.
bool next_msg(int fd, Msg *m, int ms = 200) {
    struct pollfd p = {fd, POLLIN, 0};
    // No message in time and a descriptor that is not readable both give false, and so does a read
    // that fails below. A caller that expects silence cannot tell these apart.
    if (str_poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN))
        return false;
    unsigned char head[CTRLMSG_SIZE];
    if (spipereadall(fd, head, CTRLMSG_SIZE) != 0)
        return false;
    CtrlMessage_unpack(head, &m->h);
    // The payload buffer is sized from the length in the header, so the header has to be unpacked
    // first. With a length of 0 there is nothing more to read.
    m->payload.assign(size_t(m->h.length), 0);
    return m->h.length == 0 || spipereadall(fd, m->payload.data(), m->h.length) == 0;
}

// Collects messages until the pipe has been quiet for 20 milliseconds. It serves both to look at
// what was sent and to throw away leftovers before the next row.
std::vector<Msg> drain(int fd) {
    std::vector<Msg> out;
    Msg m;
    while (next_msg(fd, &m, 20))
        out.push_back(m);
    return out;
}

// The argument order differs from the field order: type comes second here but is the fourth field.
// The cookie lands in replyslot, and the two fields not covered by an argument are 0.
CtrlMessage header(int kind, int type, int taskid, int seq, size_t len, int cookie = 0) {
    return {kind, taskid, seq, type, int32_t(len), 0, cookie, 0};
}

// Sends a header and payload, whole or cut into small pieces.
void send_msg(int fd, const CtrlMessage &h, const Bytes &payload, bool split) {
    unsigned char head[CTRLMSG_SIZE];
    CtrlMessage_pack(&h, head);
    Bytes all(head, head + CTRLMSG_SIZE);
    all.insert(all.end(), payload.begin(), payload.end());
    int err = 0;
    // Sent whole, header and payload travel as one pipe message, so the receiver must be able to
    // take the payload out of the same message as the header.
    if (!split) {
        ASSERT_EQ(pipe_send(fd, all.data(), int(all.size()), nullptr, 0, 0, &err), 0);
        return;
    }
    // Piece sizes run 1, 3, 8, 13, 18 and so on, and the last piece is cut to what remains. The
    // first cut falls one byte into the header, so the receiver has to put the header together
    // from several messages.
    size_t at = 0, piece = 1;
    while (at < all.size()) {
        size_t n = std::min(piece, all.size() - at);
        ASSERT_EQ(pipe_send(fd, all.data() + at, int(n), nullptr, 0, 0, &err), 0);
        at += n;
        piece = piece == 1 ? 3 : piece + 5;
    }
}

// The length is explicit so that a caller decides about the final NUL: bytes("DOCS", 5) includes
// it, while bytes("STAYER", 6) leaves it out.
Bytes bytes(const char *s, size_t n) {
    return Bytes(s, s + n);
}

// A task that sends one request of a waiting type and keeps its result and reply.
struct Waiter {
    int type = _mcp_GETSVC;
    // A negative value leaves the task's group alone. Only a test that wants to signal the task
    // sets one.
    int gid = -1;
    // 99 is neither success (0) nor failure (-1), so it shows that mcpsend has not returned.
    int result = 99;
    bool done = false;
    Bytes reply;
    Task *task = nullptr;
    SrvTaskRec *rec = nullptr;
};
// A task's main function takes no argument, so the Waiter is handed over here. start_waiter sets
// it right before the switch that starts the task.
Waiter *starting;

// Body of the waiting task. It stops inside mcpsend until a reply or a signal ends the wait, and
// sets done last, so a true done means that result and reply are final.
void waiter_main() {
    Waiter *w = starting;
    if (w->gid >= 0)
        task_set_gid(w->gid);
    static const char ask[] = "ask";
    // The list of pieces ends at the entry whose data pointer is null.
    McpPiece pieces[] = {{3, ask}, {0, nullptr}};
    w->result = mcpsend(w->type, pieces, nullptr);
    // There may be no reply, as after a broken wait. If there is one, its bytes are copied into
    // the Waiter, so the test can compare them after the task has ended.
    if (const McpReply *r = mcpreply())
        w->reply.assign(r->payload, r->payload + r->length);
    w->done = true;
}

// Sets up the two ends of the control pipe in one process: ctl is the end the tests use as
// ozk.ctrl, and srv_pipefd is the server's end. The server side runs when a test calls take, so
// each test decides when a message is handled.
struct IpcFixture : ::testing::Test {
    int ctl = -1;
    IpcContext *ctx = nullptr;
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);

    void SetUp() override {
        // Sessions get the anonymous token, whose account names come from the message files.
        std::string cmd = "cp -r '" MSGDATA_DIR "'/. '" + ozktest::root_path("") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        // The task system and the queues are made once per process and shared by all tests of this
        // fixture. A test that leaves an entry in srv_smbq would therefore disturb the next one,
        // which is why the tests flush it.
        static bool tasks_ready;
        if (!tasks_ready) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            srv_smbq = queue_alloc("SMBQ");
            // Replaces the handling of a negotiate that was read before the connection was passed
            // on, so HandOff can see the call.
            ipc_negotiate_passed = record_negotiate;
            srv_ipcq = queue_alloc("IPCQ");
            srv_tasks.next = srv_tasks.prev = &srv_tasks;
            tasks_ready = true;
        }
        // The control block belongs to the fixture object, so Scnts is set for each test and
        // cleared in TearDown before the block goes away.
        Scnts = sc.data();
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        srv_transport.tsdusize = fake_tsdu;
        srv_transport.sync = fake_sync;
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        ctl = fds[0];
        srv_pipefd = fds[1];
        ctx = ipc_newcontext();
        ASSERT_NE(ctx, nullptr);
        // Makes the context's request the current one for the task that runs the tests.
        // TunablesAndResync and PrintShareRefused rely on this when they put a session into
        // ctx->req.
        task_SetSStructPtr(&ctx->req);
    }
    void TearDown() override {
        // Sessions are closed while both ends of the pipe are still there, and what that sends is
        // drained before ctl is closed.
        ses_closeall(nullptr);
        drain(ctl);
        if (ctl >= 0)
            close(ctl);
        Scnts = nullptr;
    }

    // Starts a task and returns when it is blocked in mcpsend. The task record is added before the
    // first switch, because the wait is kept in that record.
    void start_waiter(Waiter &w) {
        starting = &w;
        w.task = task_create(waiter_main, nullptr, 0, 0);
        ASSERT_NE(w.task, nullptr);
        w.rec = srv_taskrec_add(w.task);
        ASSERT_NE(w.rec, nullptr);
        // The new task runs here until it waits, so its request is already in the pipe when this
        // call returns.
        task_swtch();
        ASSERT_FALSE(w.done) << "the waiter did not wait";
    }

    // The server takes what the fake sent, and the tasks it woke run.
    void take() {
        ipc_take(ctx);
        task_swtch();
    }

    SmbSession *session(const char *name, int fd = 1000) {
        SmbSession *s = sesalloc(0, fd, name, "tcp");
        EXPECT_NE(s, nullptr);
        // A session counts as idle only when busy is 0. Tests that need a worker on it set busy
        // themselves.
        if (s)
            s->busy = 0;
        return s;
    }
};

// A reply wakes the task whose record expects it, found again through the reply-slot cookie;
// anything else is dropped and the task still takes the right reply after it.
TEST_F(IpcFixture, RepliesWakeOnlyTheTaskThatExpectsThem) {
    // Each row picks one variant of the task id, the sequence and the cookie. A single wrong part
    // is enough to have the reply dropped, except for the sequence CTRLMSG_NOREPLY, which is
    // accepted for the named task.
    enum Tid { Own, Other };
    enum Seq { Expected, Wrong, NoReply };
    enum Cookie { Right, Stale, Unknown };
    struct Row {
        const char *what;
        Tid tid;
        Seq seq;
        Cookie cookie;
        bool wakes;
    };
    const Row rows[] = {
        {"matching reply", Own, Expected, Right, true},
        {"another sequence", Own, Wrong, Right, false},
        {"sequence -5 wakes the named task", Own, NoReply, Right, true},
        {"another task's id", Other, Expected, Right, false},
        {"unknown cookie", Own, Expected, Unknown, false},
        {"cookie of an earlier wait", Own, Expected, Stale, false},
    };
    // The whole table runs twice, since a reply in pieces must be judged in the same way as one
    // that arrives at once.
    for (bool split : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (split ? ", in pieces" : ""));
            Waiter w;
            start_waiter(w);
            Msg req;
            // The fake answers from what it reads here: task id, sequence and cookie of the
            // request are the values a right reply has to carry back.
            ASSERT_TRUE(next_msg(ctl, &req));
            EXPECT_EQ(req.h.kind, CTRLMSG_REQUEST);
            EXPECT_EQ(req.h.taskid, w.task->taskno);
            EXPECT_EQ(req.h.seq, w.rec->replyslot);
            EXPECT_GE(req.h.seq, 1);
            EXPECT_EQ(req.h.type, _mcp_GETSVC);
            EXPECT_EQ(req.h.length, 3);
            EXPECT_EQ(req.h.replyslot, mcp_cookie(w.rec));
            EXPECT_EQ(req.h.fd, srv_pipefd);
            EXPECT_EQ(req.payload, bytes("ask", 3));

            int tid = row.tid == Own ? req.h.taskid : req.h.taskid + 100;
            int seq = row.seq == Expected ? req.h.seq
                      : row.seq == Wrong  ? req.h.seq + 1
                                          : CTRLMSG_NOREPLY;
            // The stale cookie is the current one less 0x10000: the low 16 bits stay and the upper
            // half is one lower, so 0x00030001 would become 0x00020001. The subtraction is
            // unsigned so that it cannot overflow a signed int.
            int cookie = row.cookie == Right     ? req.h.replyslot
                         : row.cookie == Unknown ? 0x7777
                                                 : int(uint32_t(req.h.replyslot) - 0x10000);
            send_msg(ctl, header(CTRLMSG_REPLY, _mcp_GETSVC, tid, seq, 4, cookie), bytes("ans1", 4),
                     split);
            take();
            EXPECT_EQ(w.done, row.wakes);
            // A dropped reply must leave the wait intact. The right reply is sent now, and its
            // different text shows which of the two was delivered.
            if (!w.done) {
                send_msg(
                    ctl,
                    header(CTRLMSG_REPLY, _mcp_GETSVC, req.h.taskid, req.h.seq, 4, req.h.replyslot),
                    bytes("ans2", 4), split);
                take();
                ASSERT_TRUE(w.done) << "the right reply after the dropped one";
                EXPECT_EQ(w.reply, bytes("ans2", 4));
            } else {
                EXPECT_EQ(w.reply, bytes("ans1", 4));
            }
            EXPECT_EQ(w.result, 0);
            // After the wait the record expects nothing again, which is what makes a later copy of
            // the reply harmless.
            EXPECT_EQ(w.rec->replyslot, -1);
        }
    }
}

// A wait broken off leaves the record expecting nothing: the late reply wakes nobody.
TEST_F(IpcFixture, LateReplyAfterBrokenWaitIsDropped) {
    Waiter w;
    // The signal is sent to a group, so the waiter gets a group number of its own.
    w.gid = 4711;
    start_waiter(w);
    Msg req;
    ASSERT_TRUE(next_msg(ctl, &req));
    task_signal(4711, 2);
    // The switch lets the waiter run, and its mcpsend returns -1 without a reply.
    task_swtch();
    ASSERT_TRUE(w.done);
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.rec->replyslot, -1);
    send_msg(ctl, header(CTRLMSG_REPLY, _mcp_GETSVC, req.h.taskid, req.h.seq, 4, req.h.replyslot),
             bytes("late", 4), false);
    take();
    // Nothing may be left in the record for the task's next wait to pick up by mistake.
    EXPECT_EQ(w.rec->delivered, 0);
    EXPECT_EQ(mcpreply(), nullptr);
}

// One result for each of the two waits. The second stays 99 for as long as the second wait lasts.
int twice_results[2] = {99, 99};
// Sends the same request twice from one task, so the two waits share the task and its record and
// the cookie has to tell them apart.
void twice_main() {
    static const char ask[] = "ask";
    McpPiece pieces[] = {{3, ask}, {0, nullptr}};
    for (int &r : twice_results)
        r = mcpsend(_mcp_GETSVC, pieces, nullptr);
}

// Each wait of a task gives its requests a new cookie: a reply carrying the cookie of the
// task's earlier wait is refused even with the sequence the task now expects.
TEST_F(IpcFixture, CookieOfAnEarlierWaitIsRefused) {
    Task *t = task_create(twice_main, nullptr, 0, 0);
    ASSERT_NE(srv_taskrec_add(t), nullptr);
    task_swtch();
    Msg first, second;
    ASSERT_TRUE(next_msg(ctl, &first));
    send_msg(ctl,
             header(CTRLMSG_REPLY, _mcp_GETSVC, first.h.taskid, first.h.seq, 0, first.h.replyslot),
             {}, false);
    take();
    EXPECT_EQ(twice_results[0], 0);
    ASSERT_TRUE(next_msg(ctl, &second));
    // The precondition of this test: if both waits used the same cookie, the refusal below would
    // prove nothing.
    EXPECT_NE(second.h.replyslot, first.h.replyslot);
    send_msg(
        ctl,
        header(CTRLMSG_REPLY, _mcp_GETSVC, second.h.taskid, second.h.seq, 0, first.h.replyslot), {},
        false);
    take();
    EXPECT_EQ(twice_results[1], 99) << "woken by the earlier wait's cookie";
    send_msg(
        ctl,
        header(CTRLMSG_REPLY, _mcp_GETSVC, second.h.taskid, second.h.seq, 0, second.h.replyslot),
        {}, false);
    take();
    EXPECT_EQ(twice_results[1], 0);
}

// Requests from ozk.ctrl: the reply (if any) the IPC task sends, and the stream kept in step
// (an echo after each row gets its answer), whole and in pieces.
TEST_F(IpcFixture, RequestsGetTheirReplies) {
    struct Row {
        const char *what;
        int kind;
        int type;
        Bytes payload;
        // False means that the pipe has to stay silent, which is checked by waiting 50
        // milliseconds.
        bool replies;
        Bytes reply;
        uint32_t msg; // message logged, 0 none
    };
    // The payload is 18 zero bytes. The answer expected below, 0x5C 0x08, is the number 0x085C
    // (2140) with its low byte first.
    Bytes admclose(18, 0);
    const Row rows[] = {
        {"echo", CTRLMSG_REQUEST, _mcp_ECHO, {}, true, {}, 0},
        {"echo with payload", CTRLMSG_REQUEST, _mcp_ECHO, bytes("xyz", 3), true, {}, 0},
        {"forwarded transaction (all)",
         CTRLMSG_REQUEST,
         _mcp_TRANSALL,
         bytes("r", 1),
         true,
         {0xFF, 0xFF},
         0},
        {"forwarded transaction (one)", CTRLMSG_REQUEST, _mcp_TRANSONE, {}, true, {0xFF, 0xFF}, 0},
        {"administrative close", CTRLMSG_REQUEST, _mcp_ADMCLOSE, admclose, true, {0x5C, 0x08}, 0},
        {"server-wide enumeration", CTRLMSG_REQUEST, _mcp_RPCENUM, Bytes(8, 1), true, Bytes(24, 0),
         0},
        {"share deletion", CTRLMSG_REQUEST, _mcp_DELSHARE, bytes("DOCS", 5), false, {}, 0},
        {"client update", CTRLMSG_REQUEST, _mcp_UPDCLIENT, Bytes(20, 0), false, {}, 0},
        {"print schedule", CTRLMSG_REQUEST, _mcp_PRQSCHED, {}, false, {}, 0},
        {"waiting type without handler here", CTRLMSG_REQUEST, _mcp_GETSVC, {}, false, {}, 0},
        {"type outside the table", CTRLMSG_REQUEST, 40, bytes("zz", 2), false, {}, 0},
        {"negative type", CTRLMSG_REQUEST, -1, {}, false, {}, 0},
        {"kind of no message", -7, _mcp_ECHO, bytes("q", 1), false, {}, 6022},
        {"reply nobody waits for", CTRLMSG_REPLY, _mcp_GETSVC, bytes("q", 1), false, {}, 0},
    };
    int taskid = 500;
    for (bool split : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (split ? ", in pieces" : ""));
            messages.clear();
            // Every row has its own task id, so an answer left over from an earlier row would be
            // noticed.
            taskid++;
            send_msg(ctl, header(row.kind, row.type, taskid, 77, row.payload.size()), row.payload,
                     split);
            take();
            Msg m;
            bool got = next_msg(ctl, &m, 50);
            ASSERT_EQ(got, row.replies) << "type " << m.h.type;
            if (got) {
                EXPECT_EQ(m.h.kind, CTRLMSG_REPLY);
                EXPECT_EQ(m.h.taskid, taskid);
                EXPECT_EQ(m.h.type, row.type);
                EXPECT_EQ(m.h.param, 0);
                EXPECT_EQ(m.payload, row.reply);
            }
            // The rows that are merely ignored log nothing. Only a kind that is neither request
            // nor reply gives a message, 6022.
            EXPECT_EQ(messages, row.msg ? std::vector<uint32_t>{row.msg} : std::vector<uint32_t>{});
            // If the row's handler had left payload bytes unread, the server would take them for
            // the start of this header. Getting the answer with the right id, 9501 for the first
            // row, shows that it reads from the right place.
            send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_ECHO, 9000 + taskid, 0, 0), {}, split);
            take();
            ASSERT_TRUE(next_msg(ctl, &m)) << "no echo after the row";
            EXPECT_EQ(m.h.taskid, 9000 + taskid);
            EXPECT_EQ(m.h.length, 0);
        }
    }
}

// mcpsend's header for a type nobody waits for, its one pipe message, and the pipe closed when
// the write fails.
TEST_F(IpcFixture, McpsendHeaderAndFailedWrite) {
    static const char a[] = "abc", b[] = "defgh";
    // The pieces of 3 and 5 bytes are joined into one payload of 8 bytes.
    McpPiece pieces[] = {{3, a}, {5, b}, {0, nullptr}};
    uint32_t param = 0x12345;
    ASSERT_EQ(mcpsend(_mcp_SETSVC, pieces, &param), 0);
    unsigned char buf[256];
    int err = 0;
    // One receive returns the header and all pieces, so mcpsend has to write them together.
    // Separate writes could mix with those of other tasks.
    ASSERT_EQ(pipe_recvmax(ctl, buf, sizeof buf, &err), CTRLMSG_SIZE + 8) << "one message";
    CtrlMessage h;
    CtrlMessage_unpack(buf, &h);
    EXPECT_EQ(h.kind, CTRLMSG_REQUEST);
    // Nobody waits for this type, so both the task id and the sequence carry CTRLMSG_NOREPLY and
    // no reply could be matched to a task.
    EXPECT_EQ(h.taskid, CTRLMSG_NOREPLY);
    EXPECT_EQ(h.seq, CTRLMSG_NOREPLY);
    EXPECT_EQ(h.type, _mcp_SETSVC);
    EXPECT_EQ(h.length, 8);
    EXPECT_EQ(h.param, 0x12345);
    EXPECT_EQ(h.fd, srv_pipefd);
    EXPECT_EQ(memcmp(buf + CTRLMSG_SIZE, "abcdefgh", 8), 0);

    // A null list of pieces means an empty payload, and a null param is sent as 0.
    ASSERT_EQ(mcpsend(_mcp_RESYNCB, nullptr, nullptr), 0);
    ASSERT_EQ(pipe_recvmax(ctl, buf, sizeof buf, &err), CTRLMSG_SIZE);
    CtrlMessage_unpack(buf, &h);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.param, 0);

    close(ctl);
    // Marks the descriptor as closed, so that TearDown does not close the number a second time.
    ctl = -1;
    EXPECT_EQ(mcpsend(_mcp_SETSVC, pieces, nullptr), -1);
    EXPECT_EQ(fcntl(srv_pipefd, F_GETFD), -1) << "the pipe stays open after a failed write";
    intptr_t fd = -1, ev = 0;
    // The failed write also queues an entry for the IPC task, with POLLNVAL among its events, so
    // that the task learns of the loss although it was not the one writing.
    ASSERT_EQ(queue_get(srv_ipcq, &fd, &ev), 1);
    EXPECT_TRUE(ev & POLLNVAL) << "the IPC task is not told";
    // A further send on the closed pipe has to fail as well.
    EXPECT_EQ(mcpsend(_mcp_SETSVC, pieces, nullptr), -1);
}

// Passed connections: the client record decides the session, or the connection is dropped.
TEST_F(IpcFixture, HandOff) {
    // A listener on the loopback address. The port is left 0, so the system picks a free one, and
    // getsockname puts it into sa for the connects below.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(lfd, 8), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &sl), 0);

    enum Outcome { Session, Dropped };
    struct Row {
        const char *what;
        ClientRecord rec;
        int sync;
        int tsdu;
        bool raw_name; // the name's 16 bytes without NUL
        Outcome outcome;
        uint32_t msg;
    };
    // The base record that the others change in a few fields. Name, device and network number come
    // back in the session or in the _mcp_DROPAVC message.
    ClientRecord plain{};
    strcpy(plain.name, "CLIENT7");
    strcpy(plain.devname, "/dev/tcp0");
    plain.netnum = 2;
    ClientRecord ripl = plain;
    ripl.ripl = 1;
    ClientRecord neg = plain;
    // In the recorded call dialect_pos appears as client and dialect_index as row.
    neg.negread = 1;
    neg.dialect_pos = 3;
    neg.dialect_index = 10;
    neg.pid = 0x1234;
    neg.mid = 0x5678;
    ClientRecord badneg = neg;
    // 10 is accepted and 11 refused, so these two rows pin the upper limit of the index.
    badneg.dialect_index = 11;
    const Row rows[] = {
        {"normal", plain, 0, 131071, false, Session, 0},
        {"remote boot", ripl, 0, 131071, false, Session, 0},
        {"negotiate already read", neg, 0, 131071, false, Session, 0},
        {"dialect index out of range", badneg, 0, 131071, false, Dropped, 6022},
        {"nb_sync failing", plain, -1, 131071, false, Dropped, 6021},
        {"client name without NUL", plain, 0, 131071, true, Dropped, 6022},
        {"no session can be made", plain, 0, -1, false, Dropped, 6022},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        messages.clear();
        negcalls.clear();
        // The rows without a session are provoked through these two values or through the record
        // itself.
        sync_result = row.sync;
        tsdu = row.tsdu;
        int client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        int conn = accept(lfd, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        int err = 0;
        // The descriptor goes first and the record follows as a message of its own; EndOfProcess
        // covers what happens when the record does not come.
        ASSERT_EQ(pipe_sendfd(ctl, conn, &err), 0);
        // The server has its own copy by now. Without this close the client would not see the end
        // of the connection when the server drops it.
        close(conn);
        unsigned char raw[CLIENTRECORD_SIZE];
        ClientRecord_pack(&row.rec, raw);
        if (row.raw_name)
            memset(raw, 'N', 17);
        ASSERT_EQ(pipe_send(ctl, raw, CLIENTRECORD_SIZE, nullptr, 0, 0, &err), 0);
        take();

        SmbSession *s = sesfind(row.rec.name, -2, -2);
        std::vector<Msg> sent = drain(ctl);
        EXPECT_EQ(messages, row.msg ? std::vector<uint32_t>{row.msg} : std::vector<uint32_t>{});
        if (row.outcome == Session) {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->netdev, "/dev/tcp0");
            EXPECT_EQ(s->netidx[0], 2);
            EXPECT_EQ(bool(s->flags & SES_REMOTEBOOT), row.rec.ripl != 0);
            EXPECT_TRUE(sent.empty());
            if (row.rec.negread) {
                ASSERT_EQ(negcalls.size(), 1u);
                EXPECT_EQ(negcalls[0].fd, s->fd);
                EXPECT_EQ(negcalls[0].s, s);
                EXPECT_EQ(negcalls[0].client, 3);
                EXPECT_EQ(negcalls[0].row, 10);
                EXPECT_EQ(negcalls[0].pid, 0x1234);
                EXPECT_EQ(negcalls[0].mid, 0x5678);
            } else {
                EXPECT_TRUE(negcalls.empty());
            }
            // Readiness of the connection queues the session for a worker.
            ASSERT_EQ(write(client, "x", 1), 1);
            ASSERT_GT(fpoll_poll(), 0);
            ASSERT_NE(srv_smbq->head, nullptr);
            EXPECT_EQ(srv_smbq->head->value1, reinterpret_cast<intptr_t>(s));
            // The queue entry holds the bare address of the session, so it is removed first. Then
            // the descriptor leaves the poll set and is closed, and only after that is the session
            // freed.
            queue_flush(srv_smbq, reinterpret_cast<intptr_t>(s));
            fpoll_delete(s->fd);
            close(s->fd);
            sesfree(nullptr, s);
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_TRUE(negcalls.empty());
            ASSERT_EQ(sent.size(), 1u) << "exactly one _mcp_DROPAVC";
            EXPECT_EQ(sent[0].h.type, _mcp_DROPAVC);
            if (!row.raw_name) {
                // Expected payload: the name with its NUL, the network number 2 from the record,
                // and 0xFF in the second byte of the pair.
                Bytes want = bytes("CLIENT7\0", 8);
                want.push_back(2);
                want.push_back(0xFF);
                EXPECT_EQ(sent[0].payload, want);
            }
            // The connection is closed: the client reads the end.
            struct pollfd p = {client, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
            char c;
            EXPECT_EQ(read(client, &c, 1), 0);
        }
        close(client);
    }
    close(lfd);
    sync_result = 0;
    tsdu = 131071;
}

// Loss of the pipe, bad reports and unreadable input end the process with status 1 after every
// session is closed; the spooler and the print library are closed.
TEST_F(IpcFixture, EndOfProcess) {
    struct Row {
        const char *what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*provoke)(int ctl); // what the fake does before the report
        intptr_t fd;              // -1: the pipe
        short events;
        bool hangup;  // the fake's end closes (no _mcp_DROPAVC can be read then)
        uint32_t msg; // 0 none
    };
    const Row rows[] = {
        {"hang-up report", [](int) {}, -1, POLLIN | POLLHUP, false, 0},
        {"error report", [](int) {}, -1, POLLERR, false, 0},
        {"report for another descriptor", [](int) {}, 99, POLLIN, false, 6019},
        {"payload length above 16 MiB",
         [](int c) {
             // Only the header is sent. The length alone has to end the process, before the server
             // tries to make room for such a payload or waits for it.
             send_msg(c, header(CTRLMSG_REQUEST, _mcp_ECHO, 1, 0, CTRLMSG_MAXPAYLOAD + 1), {},
                      false);
         },
         -1, POLLIN, false, 6023},
        {"header cut short by the fake's close",
         [](int c) {
             int err = 0;
             pipe_send(c, "\xfe\xff\xff\xff\x01\x00", 6, nullptr, 0, 0, &err);
         },
         -1, POLLIN, true, 6022},
        {"payload cut short by the fake's close",
         [](int c) {
             unsigned char head[CTRLMSG_SIZE];
             // The header promises 100 bytes and only 3 follow.
             CtrlMessage h = header(CTRLMSG_REQUEST, _mcp_DELSHARE, 1, 0, 100);
             CtrlMessage_pack(&h, head);
             int err = 0;
             pipe_send(c, head, CTRLMSG_SIZE, nullptr, 0, 0, &err);
             pipe_send(c, "DOC", 3, nullptr, 0, 0, &err);
         },
         -1, POLLIN, true, 6022},
        {"tuples cut short after _mcp_TUNABLES",
         [](int c) { send_msg(c, header(CTRLMSG_REQUEST, _mcp_TUNABLES, 1, 0, 0), {}, false); }, -1,
         POLLIN, true, 6022},
        {"descriptor without its record",
         [](int c) {
             int err = 0;
             int p[2];
             ASSERT_EQ(pipe(p), 0);
             pipe_sendfd(c, p[0], &err);
             close(p[0]);
             close(p[1]);
         },
         -1, POLLIN, true, 6022},
        {"short record",
         [](int c) {
             int err = 0;
             int p[2];
             ASSERT_EQ(pipe(p), 0);
             pipe_sendfd(c, p[0], &err);
             close(p[0]);
             close(p[1]);
             pipe_send(c, "CLIENT9\0\0\0\0\0\0\0\0\0\0\0\0", 20, nullptr, 0, 0, &err);
         },
         -1, POLLIN, true, 6022},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row on a fresh pipe: the child takes the server's end.
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        int fake = fds[0];
        srv_pipefd = fds[1];
        // Clears what an earlier row left behind, so that the messages and markers read below come
        // from this row's child.
        unlink(ozktest::root_path("lmerror.txt").c_str());
        unlink(ozktest::root_path("dl_close").c_str());
        SmbSession *s = session("VICTIM");
        ASSERT_NE(s, nullptr);
        TreeConnect tree;
        // Gives the session a tree, so that freeing the session calls tree_free, which leaves the
        // marker file.
        PtrMap.putptr(s->treemap, &tree);
        // Removed right before the provocation, so the marker checked afterwards can only have
        // been written by the child.
        unlink(ozktest::root_path("tree_free").c_str());
        row.provoke(fake);
        if (row.hangup) {
            close(fake);
            fake = -1;
        }
        // The value -1 in the table stands for this row's pipe, whose number is known only now.
        int fd = row.fd == -1 ? srv_pipefd : int(row.fd);
        short events = row.events;
        int st = ozktest::run_in_child([&] {
            Task *t = task_create(ipc_task, nullptr, 0, 0);
            srv_taskrec_add(t);
            // The report is queued before the switch, so ipc_task finds it when it first runs.
            queue_put(srv_ipcq, fd, events);
            task_swtch();
            // Reached only if ipc_task gives up control without ending the process. The status 42
            // then makes the check for status 1 fail.
            return 42;
        });
        EXPECT_EQ(ozktest::exit_code(st), 1);
        EXPECT_EQ(child_messages(),
                  row.msg ? std::vector<uint32_t>{row.msg} : std::vector<uint32_t>{});
        EXPECT_EQ(ozktest::read_file(ozktest::root_path("dl_close")), "1");
        EXPECT_EQ(ozktest::read_file(ozktest::root_path("tree_free")), "1") << "session not freed";
        if (fake >= 0) {
            // The sessions are closed only after the pipe is, so no _mcp_DROPAVC for them can
            // reach the fake.
            EXPECT_TRUE(drain(fake).empty()) << "a message after the pipe was closed";
            close(fake);
        }
        // The child worked on its own copy of the memory, so the parent still has this session and
        // must free it.
        sesfree(nullptr, s);
        close(srv_pipefd);
    }
    srv_pipefd = -1;
}

// Idle-session disconnection: only a session idle longer than AutoDisconnect minutes, on a
// dialect that allows it, not busy, not marked and without open disk files.
TEST_F(IpcFixture, AutodiscEligibility) {
    const DialectRow with = {"LANMAN2.1", 4, 0x19, 3, "OS/2 LM 2.1"};
    const DialectRow without = {"PC NETWORK PROGRAM 1.0", 0, 0x26, 3, "DOWN LEVEL"};
    // The limit is 15 * 60 = 900 seconds and has to be exceeded: 901 seconds idle marks the
    // session, 900 does not.
    const uint32_t minutes = 15, t = minutes * 60;
    struct Row {
        const char *what;
        const DialectRow *dialect;
        uint32_t idle;
        int busy;
        uint8_t flags;
        bool diskfile;
        uint32_t autodisc;
        bool marked;
    };
    const Row rows[] = {
        {"idle above the limit", &with, t + 1, 0, 0, false, minutes, true},
        {"idle exactly the limit", &with, t, 0, 0, false, minutes, false},
        {"idle below the limit", &with, t - 1, 0, 0, false, minutes, false},
        {"dialect without idle disconnection", &without, t + 100, 0, 0, false, minutes, false},
        {"not negotiated yet", nullptr, t + 100, 0, 0, false, minutes, false},
        {"a worker on it", &with, t + 100, 1, 0, false, minutes, false},
        {"already marked", &with, t + 100, 0, SES_DISCONNECT, false, minutes, false},
        {"open disk file", &with, t + 100, 0, 0, true, minutes, false},
        {"AutoDisconnect 0", &with, t + 100, 0, 0, false, 0, false},
    };
    // The time is set by hand so that the idle times are exact: 901 seconds idle gives an atime of
    // 999099.
    srvnow = 1000000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        shm_put32(Scnts + SC_AUTODISCONNECT, row.autodisc);
        // The counter starts at 7, so that one disconnection shows as 8 and a counter that was
        // merely reset would be noticed.
        shm_put32(Scnts + SC_AUTODISCONNECTS, 7);
        SmbSession *s = session("IDLER");
        ASSERT_NE(s, nullptr);
        // A second session, which has to stay unmarked in every row, whatever happens to the
        // first.
        SmbSession *fresh = session("FRESH");
        fresh->dialect = &with;
        TreeConnect tree;
        PtrMap.putptr(s->treemap, &tree);
        s->dialect = row.dialect;
        s->atime = srvnow - row.idle;
        s->busy = row.busy;
        s->flags = row.flags;
        s->hidcounter = row.diskfile ? 0xD15C : 0;
        send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_AUTODISC, 0, 0, 0), {}, false);
        take();
        // A flag that the row itself set does not count as marking. Without this the row "already
        // marked" could not be told from a new disconnection.
        EXPECT_EQ(bool(s->flags & SES_DISCONNECT) && !(row.flags & SES_DISCONNECT), row.marked);
        EXPECT_EQ(fresh->flags, 0);
        EXPECT_EQ(shm_get32(Scnts + SC_AUTODISCONNECTS), row.marked ? 8u : 7u);
        EXPECT_EQ(tree.flags, row.marked ? 0x01 : 0);
        // Marking alone closes nothing. The session is also queued, so that a worker takes it up
        // and finishes the disconnection.
        EXPECT_EQ(srv_smbq->head != nullptr, row.marked);
        if (row.marked) {
            EXPECT_EQ(srv_smbq->head->value1, reinterpret_cast<intptr_t>(s));
        }
        Msg m;
        EXPECT_FALSE(next_msg(ctl, &m, 20)) << "a reply";
        // The queue is shared between rows and holds the session's address, so the entry has to go
        // before the session is closed.
        queue_flush(srv_smbq, reinterpret_cast<intptr_t>(s));
        ses_closeall(nullptr);
        drain(ctl);
    }
}

// _mcp_LETEMIN admits the session of that name (any case) and challenge and echoes the 25
// bytes; everything else is answered with one zero byte. Neither waits.
TEST_F(IpcFixture, Letemin) {
    const uint8_t chal[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Builds the 25 bytes: 17 for the name, padded with zeros, then the 8 of the challenge. The
    // argument last replaces the final byte, so 8 gives the session's challenge and 9 differs from
    // it in one byte.
    auto payload = [&](const char *name, uint8_t last) {
        Bytes p(25, 0);
        strncpy(reinterpret_cast<char *>(p.data()), name, 17);
        memcpy(p.data() + 17, chal, 8);
        p[24] = last;
        return p;
    };
    Bytes nonul = payload("", 8);
    // Fills the whole name field, so that a search for the end of the name would run on into the
    // challenge.
    memset(nonul.data(), 'A', 17);
    struct Row {
        const char *what;
        Bytes payload;
        bool admitted;
    };
    const Row rows[] = {
        {"name and challenge", payload("CLIENT1", 8), true},
        {"name in another case", payload("client1", 8), true},
        {"another challenge", payload("CLIENT1", 9), false},
        {"another name", payload("CLIENT2", 8), false},
        {"empty payload", {}, false},
        {"short payload",
         [&] {
             Bytes p = payload("CLIENT1", 8);
             p.pop_back();
             return p;
         }(),
         false},
        {"long payload",
         [&] {
             Bytes p = payload("CLIENT1", 8);
             p.push_back(0);
             return p;
         }(),
         false},
        {"no NUL in the first 17 bytes", nonul, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SmbSession *s = session("CLIENT1");
        ASSERT_NE(s, nullptr);
        memcpy(s->challenge, chal, 8);
        send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_LETEMIN, 3, 0, row.payload.size()), row.payload,
                 false);
        take();
        // Both flags have to be set together or not at all.
        EXPECT_EQ(s->flags & (SES_NOPASSWORD | SES_VOUCHED),
                  row.admitted ? SES_NOPASSWORD | SES_VOUCHED : 0);
        Msg m;
        ASSERT_TRUE(next_msg(ctl, &m));
        // The answer goes out as a request and not as a reply, and carries no task id or sequence
        // that anyone could wait for.
        EXPECT_EQ(m.h.kind, CTRLMSG_REQUEST);
        EXPECT_EQ(m.h.type, _mcp_LETEMIN);
        EXPECT_EQ(m.h.taskid, CTRLMSG_NOREPLY);
        EXPECT_EQ(m.h.seq, CTRLMSG_NOREPLY);
        EXPECT_EQ(m.payload, row.admitted ? row.payload : Bytes{0});
        EXPECT_FALSE(next_msg(ctl, &m, 20));
        ses_closeall(nullptr);
        drain(ctl);
    }
}

// _mcp_DELSESS marks the session of that name and byte pair; _mcp_PWCHANGE flags the sessions
// whose current user has that name. Payloads that do not hold what they must do nothing.
TEST_F(IpcFixture, DelsessAndPwchange) {
    // Builds four leading bytes, the name, and the byte pair. A namelen of 7 for TARGET takes in
    // the NUL and 6 leaves it out; a shorter tail cuts the pair.
    auto delsess = [](const char *name, size_t namelen, std::vector<uint8_t> tail) {
        Bytes p = {9, 9, 0, 0};
        p.insert(p.end(), name, name + namelen);
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    };
    struct Row {
        const char *what;
        int type;
        Bytes payload;
        bool first; // effect on the session "TARGET" (vc 0x05) / user "Alice"
    };
    const Row rows[] = {
        {"delsess name and pair", _mcp_DELSESS, delsess("TARGET", 7, {2, 5}), true},
        {"delsess another pair", _mcp_DELSESS, delsess("TARGET", 7, {2, 6}), false},
        {"delsess without the second byte", _mcp_DELSESS, delsess("TARGET", 7, {2}), false},
        {"delsess name without NUL", _mcp_DELSESS, delsess("TARGET", 6, {}), false},
        {"delsess too short for the pid", _mcp_DELSESS, Bytes{1, 2}, false},
        {"pwchange same name other case", _mcp_PWCHANGE, bytes("aLICE", 6), true},
        {"pwchange another name", _mcp_PWCHANGE, bytes("Alicia", 7), false},
        {"pwchange name without NUL", _mcp_PWCHANGE, bytes("Alice", 5), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SmbSession *s = session("TARGET");
        SmbSession *other = session("OTHER");
        ASSERT_TRUE(s && other);
        // The pair 2 and 5 is what the first row names. The second row differs only in its last
        // byte.
        s->netidx[0] = 2;
        s->netidx[1] = 5;
        // The tokens live on this stack and are only lent to the sessions.
        SECURITY_TOKEN tok{}, tok2{};
        char alice[] = "Alice", bob[] = "Bob";
        // The first number is the length without the NUL and the second the size with it: 5 and 6
        // for Alice, 3 and 4 for Bob.
        tok.AccountName = {5, 6, alice};
        tok2.AccountName = {3, 4, bob};
        s->curuser->ctx.Token = &tok;
        other->curuser->ctx.Token = &tok2;
        send_msg(ctl, header(CTRLMSG_REQUEST, row.type, 3, 0, row.payload.size()), row.payload,
                 false);
        take();
        if (row.type == _mcp_DELSESS)
            EXPECT_EQ(bool(s->flags & SES_DISCONNECT), row.first);
        else
            EXPECT_EQ(s->flags2 & 0x01, row.first ? 1 : 0);
        EXPECT_EQ(other->flags, 0);
        EXPECT_EQ(other->flags2, 0);
        Msg m;
        EXPECT_FALSE(next_msg(ctl, &m, 20)) << "a reply";
        // The pointers are taken back before ses_closeall, so that freeing the sessions does not
        // reach the tokens on the stack.
        s->curuser->ctx.Token = nullptr;
        other->curuser->ctx.Token = nullptr;
        queue_flush(srv_smbq, reinterpret_cast<intptr_t>(s));
        ses_closeall(nullptr);
        drain(ctl);
    }
}

// Seconds of the replaced clock. It moves only when the test adds to it.
time_t fake_now = 2000000;
time_t fake_clock() {
    return fake_now;
}
// Ignores the requested timeout and only looks at what is ready now, so that fpoll_poll never
// sleeps towards the callout.
int no_wait(struct pollfd *fds, nfds_t n, int, const sigset_t *) {
    return poll(fds, n, 0);
}

// _mcp_DELETECLIENT: after 900 seconds the idle sessions of that name are closed; one active 10
// minutes before the callout fires stays, and so do other clients'.
TEST_F(IpcFixture, DeleteClientClosesOnlyIdleSessions) {
    fpoll_test_hooks(fake_clock, no_wait);
    int keep[2];
    ASSERT_EQ(pipe(keep), 0);
    // Keeps a descriptor in the poll set. Nothing is written to the pipe, so it is never reported
    // as readable.
    ASSERT_EQ(fpoll_add(keep[0], queue_put, srv_ipcq, keep[0], 0), 0);
    srvnow = uint32_t(fake_now);
    // Two sessions share the name, so the name alone cannot decide which of them is closed.
    SmbSession *idle = session("GONER", 1001);
    SmbSession *active = session("GONER", 1002);
    SmbSession *other = session("STAYER", 1003);
    ASSERT_TRUE(idle && active && other);
    idle->atime = active->atime = other->atime = srvnow;
    send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_DELETECLIENT, 0, 0, 6), bytes("GONER", 6), false);
    take();
    // Ten minutes before the callout fires the second session is used again.
    fake_now += 300;
    // When the callout fires after 300 + 600 = 900 seconds, this session has been idle for 600
    // seconds and the other one for the full 900.
    active->atime = uint32_t(fake_now);
    fake_now += 600;
    srvnow = uint32_t(fake_now);
    fpoll_poll();
    EXPECT_EQ(idle->flags & SES_DISCONNECT, SES_DISCONNECT);
    EXPECT_EQ(active->flags & SES_DISCONNECT, 0);
    EXPECT_EQ(other->flags & SES_DISCONNECT, 0);
    ASSERT_NE(srv_smbq->head, nullptr);
    EXPECT_EQ(srv_smbq->head->value1, reinterpret_cast<intptr_t>(idle));
    // Exactly one session was queued.
    EXPECT_EQ(srv_smbq->head->next, nullptr);
    queue_flush(srv_smbq, reinterpret_cast<intptr_t>(idle));

    // A name no session has, and a name without its NUL, start nothing.
    for (const Bytes &p : {bytes("NOBODY", 7), bytes("STAYER", 6), Bytes{}}) {
        send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_DELETECLIENT, 0, 0, p.size()), p, false);
        take();
    }
    // With an atime of 0 this session would be closed by any callout for its name. That it
    // survives 901 more seconds shows that none was started.
    other->atime = 0;
    fake_now += 901;
    srvnow = uint32_t(fake_now);
    fpoll_poll();
    EXPECT_EQ(other->flags & SES_DISCONNECT, 0);
    fpoll_delete(keep[0]);
    close(keep[0]);
    close(keep[1]);
    // Later code in this process must not see the replaced clock.
    fpoll_test_hooks(nullptr, nullptr);
}

// Builds one record of fixed size with the id as decimal text, so 0x7FFF is written as 32767. Both
// texts are cut to their fields, and unused bytes stay 0.
Bytes tuple(unsigned id, const char *value) {
    Bytes rec(INITUPLE_SIZE, 0);
    snprintf(reinterpret_cast<char *>(rec.data() + INITUPLE_ID), INITUPLE_IDLEN, "%u", id);
    snprintf(reinterpret_cast<char *>(rec.data() + INITUPLE_VALUE), INITUPLE_VALUELEN, "%s", value);
    return rec;
}

// _mcp_TUNABLES: the tuples that follow change this process's configuration, an unknown id is
// skipped, no reply goes back and the next message is read in step. A key changed while a
// client's request is served goes to ozk.ctrl as _mcp_RESYNCB, the tuple and the end record.
TEST_F(IpcFixture, TunablesAndResync) {
    ASSERT_EQ(Ini_kadd(INI_DEBUG, "no"), 0);
    ASSERT_EQ(Ini_yes_value(INI_DEBUG), 0);
    send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_TUNABLES, 0, 0, 0), {}, false);
    int err = 0;
    // The unknown id comes first, so the known key is changed only if the skipped record was read
    // at its full size. The record with 0x7FFF ends the list.
    for (const Bytes &t : {tuple(0x7EEE, "junk"), tuple(INI_DEBUG, "yes"), tuple(0x7FFF, "")})
        ASSERT_EQ(pipe_send(ctl, t.data(), int(t.size()), nullptr, 0, 0, &err), 0);
    send_msg(ctl, header(CTRLMSG_REQUEST, _mcp_ECHO, 33, 0, 0), {}, false);
    take();
    EXPECT_EQ(Ini_yes_value(INI_DEBUG), 1);
    Msg m;
    ASSERT_FALSE(next_msg(ctl, &m, 20)) << "_mcp_TUNABLES answered";
    // One take handles one message together with its tuples. The echo therefore waited in the pipe
    // until this second call.
    take();
    ASSERT_TRUE(next_msg(ctl, &m));
    EXPECT_EQ(m.h.taskid, 33);
    EXPECT_EQ(m.h.type, _mcp_ECHO);

    Ini_set_all_funcs(srv_inichange);
    // The IPC task serves no client: its own changes are not reported.
    ASSERT_EQ(Ini_kadd(INI_DEBUGPAT, "abc"), 0);
    EXPECT_FALSE(next_msg(ctl, &m, 20));
    SmbSession *s = session("ADMIN");
    // With a session in the current request, the change counts as made for a client and is
    // reported.
    ctx->req.session = s;
    ASSERT_EQ(Ini_kadd(INI_DEBUGPAT, "xyz"), 0);
    // The session and the change function are removed again, so that later changes in this process
    // report nothing.
    ctx->req.session = nullptr;
    Ini_set_all_funcs(nullptr);
    ASSERT_TRUE(next_msg(ctl, &m));
    EXPECT_EQ(m.h.kind, CTRLMSG_REQUEST);
    EXPECT_EQ(m.h.type, _mcp_RESYNCB);
    EXPECT_EQ(m.h.length, 0);
    EXPECT_EQ(m.h.seq, CTRLMSG_NOREPLY);
    IniKeyId id = 0;
    char value[INITUPLE_VALUELEN];
    ASSERT_EQ(ozkgtuple(ctl, &id, value), 0);
    EXPECT_EQ(id, INI_DEBUGPAT);
    EXPECT_STREQ(value, "xyz");
    id = 0;
    // The end record gives -1 although it was read properly. Its id tells the end of the list from
    // a failed read.
    EXPECT_EQ(ozkgtuple(ctl, &id, value), -1);
    EXPECT_EQ(id, INITUPLE_END);
}

// Random remote-administration payloads: "get request" then "forward pieces" give back the same
// bytes, and every shorter cut of them is refused.
TEST_F(IpcFixture, ForwardedTransactionRoundTrip) {
    // A fixed seed, so the same program and library give the same cases on each run.
    srand(1234);
    auto rnd = [](int n) { return rand() % n; };
    auto text = [&](int n) {
        Bytes s;
        for (int i = 0; i < n; i++)
            s.push_back(uint8_t('A' + rnd(26)));
        return s;
    };
    for (int iter = 0; iter < 300; iter++) {
        SCOPED_TRACE("case " + std::to_string(iter));
        // Every third case uses the fixed name and the others a random one of 1 to 20 letters. The
        // 12 bytes are without the NUL, which is added when the payload is put together.
        Bytes name = iter % 3 ? text(1 + rnd(20)) : bytes("\\PIPE\\LANMAN", 12);
        Bytes pd = text(rnd(10)), dd = text(rnd(10)), rest, data;
        for (int i = rnd(30); i > 0; i--)
            rest.push_back(uint8_t(rnd(256)));
        for (int i = rnd(50); i > 0; i--)
            data.push_back(uint8_t(rnd(256)));
        // The parameter block: two bytes, two descriptor texts that each end in a NUL and may be
        // empty, and up to 29 further bytes.
        Bytes params = {uint8_t(rnd(256)), uint8_t(rnd(256))};
        params.insert(params.end(), pd.begin(), pd.end());
        params.push_back(0);
        params.insert(params.end(), dd.begin(), dd.end());
        params.push_back(0);
        params.insert(params.end(), rest.begin(), rest.end());
        int nsetup = rnd(5);
        Bytes p;
        // Adds a 16-bit number with its low byte first: 0x1234 becomes 0x34, 0x12.
        auto w16 = [&](unsigned v) {
            p.push_back(uint8_t(v));
            p.push_back(uint8_t(v >> 8));
        };
        // The first case forces the largest limit. getreq adds 8 to it, and 65535 + 8 = 65543 no
        // longer fits into 16 bits, so rplimit has to be wider.
        unsigned plimit = iter == 0 ? 0xFFFF : unsigned(rnd(0x10000));
        // The payload starts with five numbers, 10 bytes in all: two limits and the counts of
        // parameter bytes, data bytes and setup words. The setup words, the name with its NUL, the
        // parameters and the data follow in this order.
        w16(plimit);
        w16(unsigned(rnd(0x10000)));
        w16(unsigned(params.size()));
        w16(unsigned(data.size()));
        w16(unsigned(nsetup));
        for (int i = 0; i < nsetup; i++)
            w16(unsigned(rnd(0x10000)));
        p.insert(p.end(), name.begin(), name.end());
        p.push_back(0);
        p.insert(p.end(), params.begin(), params.end());
        p.insert(p.end(), data.begin(), data.end());

        // The context only borrows the bytes of p, so the pointer is cleared at the end of the
        // case, before p is gone.
        ctx->payload = p.data();
        ctx->msg.length = int32_t(p.size());
        FwdTrans ts;
        int n = -1;
        uint16_t *setup = nullptr;
        const char *tname = nullptr;
        ASSERT_EQ(FwdReqSource.getreq(ctx, &n, &setup, &tname, &ts), 0);
        EXPECT_EQ(ts.rplimit, plimit + 8);
        EXPECT_EQ(n, nsetup);
        EXPECT_EQ(std::string(tname), std::string(name.begin(), name.end()));
        // The parameters are used in place and not copied. With 2 setup words and a name of 12
        // letters they start at 10 + 4 + 12 + 1 = 27.
        EXPECT_EQ(ts.params, p.data() + 10 + 2 * nsetup + name.size() + 1);
        const McpPiece *pieces = nullptr;
        ASSERT_EQ(FwdReqSource.fwdpieces(ctx, &ts, &pieces), 0);
        Bytes again;
        // The list ends at a null data pointer and not at a length of 0, so an empty parameter or
        // data part does not end it early.
        for (const McpPiece *q = pieces; q->data; q++)
            again.insert(again.end(), static_cast<const uint8_t *>(q->data),
                         static_cast<const uint8_t *>(q->data) + q->length);
        EXPECT_EQ(again, p);
        fwd_free(&ts);

        for (size_t cut = 0; cut < p.size(); cut++) {
            // Only the stated length shrinks while the bytes behind it stay in memory. Code that
            // read past the length would still find good data and succeed, and so fail this check.
            ctx->msg.length = int32_t(cut);
            FwdTrans bad;
            ASSERT_EQ(fwd_getreq(ctx, &n, &setup, &tname, &bad), -1) << "cut at " << cut;
        }
        ctx->payload = nullptr;
        ctx->msg.length = 0;
    }
}

// A forwarded transaction whose descriptors run past the parameter block is refused with the
// 0xFFFF answer.
TEST_F(IpcFixture, ForwardedTransactionDescriptorsInsideParameters) {
    // The counts are 5 parameter bytes, no data and no setup words; both limits are 256.
    Bytes p = {0, 1, 0, 1, 5, 0, 0, 0, 0, 0};
    p.insert(p.end(), {'N', 0});
    p.insert(p.end(),
             {0x0D, 0, 'W', 'r', 'L'}); // parameter block of 5: the descriptor's NUL is past it
    // Zero bytes behind the parameter block. A search for the descriptor's end that ignored the
    // block's length would stop here and accept the request.
    p.insert(p.end(), {0, 0});
    ctx->payload = p.data();
    ctx->msg.length = int32_t(p.size());
    FwdTrans ts;
    int n;
    uint16_t *setup;
    const char *name;
    EXPECT_EQ(fwd_getreq(ctx, &n, &setup, &name, &ts), -1);
    ctx->payload = nullptr;
}

TEST(OpenModeAccess, Table) {
    struct Row {
        int mode;
        uint32_t mask;
    };
    // 0x42 gives the same mask as 2 and 0x13 the same as 3, so the higher bits do not matter
    // there. 0xFF is a case of its own: it gives the mask of 2, while 0xFE gives that of 4 and 7.
    const Row rows[] = {
        {0, 0x80000000},    {1, 0x40000080},    {2, 0xC0000000},    {3, 0xA0000000},
        {4, 0x10000000},    {7, 0x10000000},    {0x42, 0xC0000000}, {0x13, 0xA0000000},
        {0xFF, 0xC0000000}, {0xFE, 0x10000000},
    };
    for (const Row &r : rows)
        EXPECT_EQ(openmode_access(r.mode), r.mask) << "mode " << r.mode;
}

// Until the print subsystem lands every print share is refused with access denied.
TEST_F(IpcFixture, PrintShareRefused) {
    SmbSession *s = session("PRINTER");
    DialectRow nt = {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"};
    s->dialect = &nt;
    // No negotiate ran for this session, so its dialect and capabilities are filled in by hand.
    s->caps = nt.caps;
    ctx->req.session = s;
    for (const char *share : {"LASER", "x/LASER", ""}) {
        // Cleared for each name, so that the status checked below comes from this call and not
        // from the one before.
        memset(ctx->req.reply, 0, ctx->req.replysize);
        EXPECT_EQ(printshare_check(share, 1), 0) << share;
        const unsigned char *r = ctx->req.reply;
        // The status takes bytes 5 to 8 of the reply, low byte first: 0x22, 0, 0, 0xC0. The top
        // byte is made unsigned before the shift, because 0xC0 shifted by 24 does not fit into a
        // signed int.
        EXPECT_EQ(r[5] | r[6] << 8 | r[7] << 16 | uint32_t(r[8]) << 24, 0xC0000022u);
    }
    ctx->req.session = nullptr;
}

} // namespace
