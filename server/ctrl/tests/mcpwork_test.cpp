/*
 * Drives the control-message workers from the server processes' side: a process is a list record
 * whose pipe's other end the test holds, so a test writes framed messages there and reads back
 * what is replied or forwarded. The workers are tasks of the test process itself and get their
 * turn when a test pumps the poll loop and switches tasks, so waiting for a result means pumping.
 * The fixture points the global counters and client-name table at its own buffers and puts the old
 * pointers back afterwards. The last part, built only with FAKESRV_PATH, starts real child
 * processes and follows them through their log files.
 */
#include "mcpwork.h"

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "ctrlcom.h"
#include "ctrlstop.h"
#include "shareuse.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "svc/spipe.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Monotonic, so a change of the wall clock during a test cannot stretch or cut a deadline.
long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Low byte first whatever the host's order: 0x1234 is stored as 34 12.
void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The closing NUL is part of the payload and of its length: "TMP" gives 4 bytes.
Bytes str0(const char *s) {
    Bytes b(s, s + strlen(s));
    b.push_back(0);
    return b;
}

// The CANILINK payload: 13-byte name field, a spare byte, the maximum.
Bytes canilink(const char *name, uint16_t max) {
    // The buffer starts as zeros and the copy leaves out the NUL, so a name of up to 12 characters
    // is terminated by the zeros already there.
    Bytes b(16, 0);
    memcpy(b.data(), name, strlen(name));
    put16(b.data() + 14, max);
    return b;
}

// A transaction reply: status, three counts, data.
Bytes trans_reply(uint16_t status, uint16_t a, uint16_t b, uint16_t c, const char *data) {
    // The data is measured with strlen, so it cannot contain a NUL; "ok" gives a 10-byte reply,
    // and empty data still gives the 8-byte head.
    size_t n = strlen(data);
    Bytes r(8 + n, 0);
    put16(r.data(), status);
    put16(r.data() + 2, a);
    put16(r.data() + 4, b);
    put16(r.data() + 6, c);
    memcpy(r.data() + 8, data, n);
    return r;
}

// Leaves the byte in the pipe unread, which is what keeps that descriptor readable on each pass.
int noop(void *, intptr_t, intptr_t) {
    return 0;
}

int errors_6060 = 0, errors_6022 = 0, shutdowns = 0;
std::string last_6060;
void note_error(int msgno, const char *ins) {
    if (msgno == 6060) {
        // A null insert is stored as an empty string, because std::string cannot be assigned from
        // a null pointer.
        errors_6060++;
        last_6060 = ins != nullptr ? ins : "";
    } else if (msgno == 6022) {
        errors_6022++;
    }
}
void note_shutdown(int) {
    shutdowns++;
}

// The largest size asked for through test_alloc since the program started; it is not reset between
// tests, so it serves for an upper bound only.
size_t biggest_alloc = 0;
bool alloc_fails = false;
// The size is noted before the outcome is decided, so a refused request counts as well.
void *test_alloc(size_t n) {
    if (n > biggest_alloc)
        biggest_alloc = n;
    return alloc_fails ? nullptr : lmmalloc(n);
}

// send()'s length word taken from the payload.
constexpr int64_t kOwnLength = INT64_MIN;

// One server process as seen from ozk.ctrl: a record whose pipe's other end the test holds.
struct Srv {
    // The list record, used for direct looks at names and counts; is_broken finds the record
    // through the pipe number instead.
    SrvProc *p;
    // The test's end of the pair. It is also entered in the fixture's list of ends, which closes
    // it after the test.
    int end;
    int pipe;
    int32_t pid;
};

// The fixture gives each test empty tables, started workers and a poll loop that does not block;
// the derived fixtures add a late start, child processes or a shared memory segment on top of it.
class McpworkTest : public ::testing::Test {
protected:
    Bytes scnts = Bytes(SCNTS_SIZE);
    Bytes names;
    unsigned char *saved_scnts = nullptr, *saved_names = nullptr;
    int ready[2] = {-1, -1};
    // Made-up pids start above the highest one Linux hands out (4194304), so they cannot name a
    // running process. The same counter makes script file names unique.
    int nextpid = 10000001;
    // Ends closed in TearDown. A test that closes one itself must take it out of here, or the
    // number would be closed twice and could by then belong to another descriptor.
    std::vector<int> ends;
    // Read inside SetUp, so a derived fixture has to set it before calling the base version.
    bool defer_start = false;

    void SetUp() override {
        // A test that hangs is ended by SIGALRM after two minutes instead of blocking the whole
        // run; TearDown cancels the alarm.
        alarm(120);
        saved_scnts = Scnts;
        saved_names = Clientname;
        Scnts = scnts.data();
        scnts_set(SC_MINVCSPERPROC, 5);
        scnts_set(SC_MAXVCSPERPROC, 32);
        scnts_set(SC_NUMPROCSLOTS, 8);
        scnts_set(SC_VCSPERPROC, 31);
        scnts_set(SC_MAXVCS, 210);
        scnts_set(SC_NUMCLIENTNAMES, 211);
        scnts_set(SC_KEEPSPARESERVER, 1);
        // The table must have as many entries as SC_NUMCLIENTNAMES says, here 211. An empty entry
        // is not all zeros: bytes 16 and 17 hold 255.
        names.assign(211 * CLIENTNAME_SIZE, 0);
        for (int i = 0; i < 211; i++)
            names[i * CLIENTNAME_SIZE + 16] = names[i * CLIENTNAME_SIZE + 17] = 255;
        Clientname = names.data();
        mcpwork_error = note_error;
        mcpwork_alloc = test_alloc;
        ctrl_shutdown_fn = note_shutdown;
        Shareuse.init();
        task_create(nullptr, nullptr, 0, 1);
        if (!defer_start) {
            ASSERT_EQ(0, mcpwork_start());
        }
        // An always-readable descriptor keeps each pass of the poll loop short.
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(1, write(ready[1], "x", 1));
        fpoll_add(ready[0], noop, nullptr, 0, POLLIN);
    }
    void TearDown() override {
        // The list is ended first, while the other ends are still open and Scnts and Clientname
        // still point at this fixture's buffers.
        slist_end_all();
        for (int fd : ends)
            close(fd);
        fpoll_delete(ready[0]);
        close(ready[0]);
        close(ready[1]);
        Scnts = saved_scnts;
        Clientname = saved_names;
        alarm(0);
    }

    // A process over a stream pipe pair, with vcs client names.
    Srv srv(int vcs) {
        // The record gets fds[0] and the test keeps fds[1]. Since the list puts newer records
        // first, the order of srv calls in a test decides who is asked first.
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        Srv s;
        s.pid = nextpid++;
        s.p = Slist.add(s.pid, fds[0]);
        s.end = fds[1];
        s.pipe = fds[0];
        ends.push_back(fds[1]);
        // The record was added directly, so its pipe is hooked to the poll loop here. The
        // late-start test leaves this step out and relies on mcpwork_start for it.
        fpoll_add(fds[0], mcpwork_reader, s.p, 0, POLLIN);
        for (int i = 0; i < vcs; i++) {
            char n[32];
            // Names are built from the pid's last three digits and the index, so processes do not
            // share one: pid 10000012 with i = 1 gives "PC12_1".
            snprintf(n, sizeof n, "PC%d_%d", (int)(s.pid % 1000), i % 100);
            EXPECT_EQ(1, Slist.add_vcname(s.p, n, 0, 255));
        }
        return s;
    }

    // One round is one poll pass and one task switch. A request usually needs several, since
    // reading it, working on it and answering it can fall in different rounds.
    void pump(int rounds = 10) {
        for (int i = 0; i < rounds; i++) {
            fpoll_poll();
            task_swtch();
        }
    }
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping. The deadline is looked at only between rounds and can be overrun by the length of
    // one.
    bool pump_until(const std::function<bool()> &done, int ms = 3000) {
        long end = now_ms() + ms;
        while (!done()) {
            if (now_ms() > end)
                return false;
            pump(1);
        }
        return true;
    }
    // Polls with no wait. A hang-up without data does not count as readable, because POLLIN itself
    // is tested.
    static bool readable(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return str_poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    // Writes a message from the server process's side.
    static void send(int end, int32_t kind, int32_t task, int32_t seq, int type, const Bytes &pl,
                     int32_t param = 0, int64_t length = kOwnLength) {
        // The header's length may differ from the payload really sent. The parameter is 64 bits
        // wide so that each 32-bit value, INT32_MIN included, can be given explicitly and stays
        // distinct from kOwnLength.
        CtrlMessage m = {
            kind,  task,   seq, type, length != kOwnLength ? (int32_t)length : (int32_t)pl.size(),
            param, 0x1234, end};
        Bytes buf(CTRLMSG_SIZE);
        CtrlMessage_pack(&m, buf.data());
        buf.insert(buf.end(), pl.begin(), pl.end());
        int err = 0;
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_EQ(0, pipe_send(end, buf.data(), (int)buf.size(), nullptr, 0, 0, &err));
    }
    // The default ids, 77 and 5, are the ones ask looks for in the reply.
    static void request(const Srv &s, int type, const Bytes &pl, int32_t task = 77, int32_t seq = 5,
                        int32_t param = 0) {
        send(s.end, CTRLMSG_REQUEST, task, seq, type, pl, param);
    }
    // Reads the next message on a server process's end while ozk.ctrl runs.
    bool recv(const Srv &s, CtrlMessage *m, Bytes *pl, int ms = 3000) {
        // Pumps only until the first bytes are there; header and payload are then read in one go.
        if (!pump_until([&] { return readable(s.end); }, ms))
            return false;
        unsigned char h[CTRLMSG_SIZE];
        if (spipereadall(s.end, h, CTRLMSG_SIZE) != 0)
            return false;
        CtrlMessage_unpack(h, m);
        // The caller's buffer is overwritten in each case, so a message with zero or negative
        // length leaves it empty rather than holding the previous payload.
        pl->assign((size_t)(m->length > 0 ? m->length : 0), 0);
        return m->length <= 0 || spipereadall(s.end, pl->data(), m->length) == 0;
    }
    // Nothing arrives within ms.
    bool silent(const Srv &s, int ms = 300) {
        // When it succeeds it has used up the whole of ms, so longer values slow the tests
        // directly.
        return !pump_until([&] { return readable(s.end); }, ms);
    }
    // A request and its reply, which must echo the request's ids.
    Bytes ask(const Srv &s, int type, const Bytes &pl) {
        // Takes the next message on the pipe as the reply, so nothing else may be waiting there
        // from an earlier step.
        request(s, type, pl, 77, 5);
        CtrlMessage m;
        Bytes reply;
        EXPECT_TRUE(recv(s, &m, &reply)) << "type " << type;
        EXPECT_EQ(CTRLMSG_REPLY, m.kind);
        EXPECT_EQ(77, m.taskid);
        EXPECT_EQ(5, m.seq);
        EXPECT_EQ(type, m.type);
        // 0x1234 is the slot value that send puts in each header; the reply has to bring it back.
        EXPECT_EQ(0x1234, m.replyslot);
        return reply;
    }
    // Answers a forwarded request on s: the reply carries the request's task id.
    void answer(const Srv &s, const CtrlMessage &req, const Bytes &pl, int type = -1) {
        // The task id is what leads a reply to the worker waiting for it; the sequence number is
        // sent as 0. A negative type means the request's own type, so this helper cannot send a
        // reply with a negative one.
        send(s.end, CTRLMSG_REPLY, req.taskid, 0, type >= 0 ? type : req.type, pl);
    }
    // A record that has left the list gives false, so "not broken" does not prove that the process
    // is still listed.
    bool is_broken(const Srv &s) {
        SrvProc *p = Slist.find_pipe(s.pipe);
        return p != nullptr && (p->flags & SRVPROC_BROKEN);
    }
    // The counters are 4 bytes each and indexed by message type: type 5 sits 20 bytes after
    // SC_MCPCOUNTS.
    static int32_t count_of(int type) { return scnts_get(SC_MCPCOUNTS + 4 * type); }
};

// A granted request also adds a use: with 2 uses and a maximum of 3 the answer is 0 and the count
// becomes 3. A maximum of 0 refuses even the first use.
TEST_F(McpworkTest, CanILinkAnswersAgainstTheMaximum) {
    struct Row {
        int uses;     // uses before, by another process
        uint16_t max; // in the request
        unsigned char answer;
        int after;
    } rows[] = {
        {2, 2, 71, 2}, // maximum reached: refused, nothing added
        {2, 3, 0, 3},  {0, 0, 71, 0}, {0, 1, 0, 1}, {5, 1, 71, 5},
    };
    Srv a = srv(0);
    for (const Row &r : rows) {
        // Emptied for each row, or the uses left by one row would count against the next row's
        // maximum.
        Shareuse.init();
        // The first pass creates the entry with one use and later ones add to it, so uses = 2
        // means one create and one addref.
        for (int i = 0; i < r.uses; i++) {
            if (ShareUse *e = Shareuse.find("PUB"))
                Shareuse.addref(e, 4242);
            else
                Shareuse.create("PUB", 4242);
        }
        Bytes reply = ask(a, _mcp_CANILINK, canilink("PUB", r.max));
        ASSERT_EQ(1u, reply.size());
        EXPECT_EQ(r.answer, reply[0]) << r.uses << "/" << r.max;
        EXPECT_EQ(r.after, Shareuse.uses("PUB")) << r.uses << "/" << r.max;
    }
    // Five rows, five messages: refused requests are counted like granted ones.
    EXPECT_EQ(5, count_of(_mcp_CANILINK));
    // A name field without its NUL is refused with the failure answer.
    Bytes bad(16, 'N');
    Bytes reply = ask(a, _mcp_CANILINK, bad);
    ASSERT_EQ(1u, reply.size());
    EXPECT_EQ(8, reply[0]);
}

TEST_F(McpworkTest, ShareUseMessagesKeepTheTable) {
    Srv a = srv(1), b = srv(1);
    request(a, _mcp_LINKED, str0("DOCS"));
    request(a, _mcp_LINKED, str0("DOCS"));
    request(b, _mcp_LINKED, str0("DOCS"));
    request(b, _mcp_LINKED, str0("TMP"));
    request(a, _mcp_LINKED, str0("WAYTOOLONGNAME")); // longer than a share name: ignored
    // These messages bring no reply that could be waited for, so a fixed number of rounds is
    // pumped before the table is inspected.
    pump(30);
    EXPECT_EQ(3, Shareuse.uses("DOCS"));
    EXPECT_EQ(1, Shareuse.uses("TMP"));
    EXPECT_EQ(2, Shareuse.count());
    // One record for a named share, absent ones with 0 uses.
    Bytes one = ask(a, _mcp_GETLINKS, str0("DOCS"));
    // A record is 15 bytes: the 13-byte name field and a 16-bit use count, low byte first, at
    // offset 13.
    ASSERT_EQ(15u, one.size());
    EXPECT_STREQ("DOCS", (const char *)one.data());
    EXPECT_EQ(3, get16(one.data() + 13));
    one = ask(a, _mcp_GETLINKS, str0("NONE"));
    ASSERT_EQ(15u, one.size());
    EXPECT_EQ(0, get16(one.data() + 13));

    request(b, _mcp_UNLINKED, str0("TMP")); // the last use: the entry goes
    request(a, _mcp_UNLINKED, str0("DOCS"));
    pump(30);
    EXPECT_EQ(nullptr, Shareuse.find("TMP"));
    EXPECT_EQ(2, Shareuse.uses("DOCS"));

    // The process holding the last uses goes: the entry stays, listed with 0.
    Shareuse.drop_process(a.pid);
    Shareuse.drop_process(b.pid);
    Bytes all = ask(a, _mcp_GETLINKS, {});
    ASSERT_EQ(15u, all.size());
    EXPECT_STREQ("DOCS", (const char *)all.data());
    EXPECT_EQ(0, get16(all.data() + 13));

    request(b, _mcp_LINKED, str0("TMP"));
    pump(20);
    Bytes every = ask(a, _mcp_GETALLLINKS, {});
    // Two records of 24 bytes: the use count at offset 0, a second number at 4 which for both
    // shares equals the name's length (3 and 4), and the name from offset 8.
    ASSERT_EQ(48u, every.size());
    // Newest first.
    EXPECT_EQ(1u, get32(every.data()));
    EXPECT_EQ(3u, get32(every.data() + 4));
    EXPECT_EQ(0, memcmp(every.data() + 8, "TMP\0", 4));
    EXPECT_EQ(0u, get32(every.data() + 24));
    EXPECT_EQ(4u, get32(every.data() + 28));
    EXPECT_EQ(0, memcmp(every.data() + 32, "DOCS", 4));
    Shareuse.init();
    EXPECT_TRUE(ask(a, _mcp_GETALLLINKS, {}).empty());
    EXPECT_TRUE(ask(a, _mcp_GETLINKS, {}).empty());
}

// The requester itself is not asked either, so there is nobody to wait for and the head comes back
// with zero processes joined and zero counts.
TEST_F(McpworkTest, TransAllWithNoOtherProcessAnswersAZeroHead) {
    Srv a = srv(1);
    srv(0); // a process without VCs is not asked
    Bytes reply = ask(a, _mcp_TRANSALL, Bytes(20, 1));
    EXPECT_EQ(Bytes(8, 0), reply);
}

TEST_F(McpworkTest, TransAllJoinsAnsweringProcesses) {
    // Declarators in one declaration are initialised from left to right, so c is the oldest record
    // and a the newest.
    Srv c = srv(1), b = srv(2), d = srv(1), a = srv(1);
    // List order is newest first: a (the requester), d, b, c.
    request(a, _mcp_TRANSALL, str0("payload"));
    struct Step {
        const Srv *s;
        Bytes reply;
    } steps[] = {
        {&d, trans_reply(5, 9, 9, 9, "no")}, // not an answer: dropped
        {&b, trans_reply(0, 1, 2, 0xFFFF, "xx")},
        {&c, trans_reply(2123, 0xFFFF, 1, 2, "yyy")},
    };
    // The steps stand in list order, because a process is answered for only after its request has
    // been read. Statuses 0 and 2123 are joined; status 5 leaves d's counts and data out.
    for (const Step &st : steps) {
        CtrlMessage m;
        Bytes pl;
        ASSERT_TRUE(recv(*st.s, &m, &pl));
        EXPECT_EQ(CTRLMSG_REQUEST, m.kind);
        EXPECT_EQ(_mcp_TRANSALL, m.type);
        EXPECT_EQ(str0("payload"), pl);
        EXPECT_NE(0, m.taskid);
        answer(*st.s, m, st.reply);
    }
    CtrlMessage m;
    Bytes reply;
    ASSERT_TRUE(recv(a, &m, &reply));
    // The reply's status is the number of joined processes, 2. The counts are 16-bit sums: 1 +
    // 0xFFFF gives 0, 2 + 1 gives 3, and 0xFFFF + 2 gives 1. The data follows in the order the
    // processes were asked.
    Bytes want(8, 0);
    put16(want.data(), 2);
    put16(want.data() + 2, 0); // 1 + 0xFFFF wraps
    put16(want.data() + 4, 3);
    put16(want.data() + 6, 1);
    for (char ch : std::string("xxyyy"))
        want.push_back((unsigned char)ch);
    EXPECT_EQ(want, reply);
    EXPECT_FALSE(is_broken(b) || is_broken(c) || is_broken(d));
}

// The search goes down the list until a process answers with an accepted status: b's 0xFFFF passes
// the request on to c, whose 2123 ends it. The requester sees status 1 in place of 2123, with the
// rest of the reply unchanged.
TEST_F(McpworkTest, TransOneTakesTheFirstAnswer) {
    Srv c = srv(1), b = srv(1), a = srv(1);
    request(a, _mcp_TRANSONE, str0("q"));
    CtrlMessage m;
    Bytes pl;
    ASSERT_TRUE(recv(b, &m, &pl));
    answer(b, m, trans_reply(0xFFFF, 0, 0, 0, ""));
    ASSERT_TRUE(recv(c, &m, &pl));
    EXPECT_EQ(str0("q"), pl);
    answer(c, m, trans_reply(2123, 7, 0, 0, "DATA"));
    Bytes reply;
    ASSERT_TRUE(recv(a, &m, &reply));
    EXPECT_EQ(trans_reply(1, 7, 0, 0, "DATA"), reply);

    // Nobody answers so: two zero bytes.
    request(a, _mcp_TRANSONE, str0("q"));
    for (const Srv *s : {&b, &c}) {
        ASSERT_TRUE(recv(*s, &m, &pl));
        answer(*s, m, trans_reply(5, 0, 0, 0, ""));
    }
    ASSERT_TRUE(recv(a, &m, &reply));
    EXPECT_EQ(Bytes(2, 0), reply);
}

// A malformed reply costs only the process that sent it: b is marked broken, the worker goes on to
// c, and the requester still gets an answer built from c's reply alone.
TEST_F(McpworkTest, BadRepliesBreakTheAnsweringProcess) {
    struct Row {
        int type;
        Bytes reply;
        int rtype; // reply header type
    } rows[] = {
        {_mcp_RPCENUM, Bytes(23, 1), _mcp_RPCENUM},  // shorter than 24
        {_mcp_TRANSONE, Bytes(1, 0), _mcp_TRANSONE}, // shorter than the status
        {_mcp_TRANSALL, Bytes(1, 0), _mcp_TRANSALL}, // the same
        {_mcp_TRANSONE, Bytes(2, 0), _mcp_TRANSALL}, // another type
        {_mcp_RPCENUM, Bytes(24, 1), _mcp_TRANSALL}, // another type
    };
    for (const Row &r : rows) {
        Srv c = srv(1), b = srv(1), a = srv(1);
        request(a, r.type, Bytes(3, 9));
        CtrlMessage m;
        Bytes pl;
        ASSERT_TRUE(recv(b, &m, &pl));
        answer(b, m, r.reply, r.rtype);
        // RPCENUM replies need at least 24 bytes and have no status word; the other two types use
        // the transaction layout.
        Bytes good = r.type == _mcp_RPCENUM ? Bytes(24, 2) : trans_reply(0, 1, 1, 1, "ok");
        ASSERT_TRUE(recv(c, &m, &pl)) << r.type;
        answer(c, m, good);
        Bytes reply;
        ASSERT_TRUE(recv(a, &m, &reply));
        EXPECT_TRUE(is_broken(b)) << r.type << "/" << r.reply.size();
        EXPECT_FALSE(is_broken(c));
        if (r.type == _mcp_RPCENUM)
            EXPECT_EQ(good, reply);
        else if (r.type == _mcp_TRANSONE)
            EXPECT_EQ(trans_reply(1, 1, 1, 1, "ok"), reply);
        else
            EXPECT_EQ(trans_reply(1, 1, 1, 1, "ok"), reply); // one process joined
        // Without this the next row's request would also go to this row's b and c, whose ends
        // nobody answers for any more.
        slist_end_all();
    }
}

TEST_F(McpworkTest, RpcEnumJoinsWholeReplies) {
    Srv c = srv(1), b = srv(1), a = srv(1);
    request(a, _mcp_RPCENUM, Bytes(4, 0));
    Bytes rb(30, 'b'), rc(24, 'c');
    CtrlMessage m;
    Bytes pl;
    ASSERT_TRUE(recv(b, &m, &pl));
    answer(b, m, rb);
    ASSERT_TRUE(recv(c, &m, &pl));
    answer(c, m, rc);
    Bytes reply;
    ASSERT_TRUE(recv(a, &m, &reply));
    // Unlike TRANSALL, nothing is stripped or summed: the 30 bytes from b and the 24 from c are
    // put end to end, b first because it is the newer record.
    Bytes want = rb;
    want.insert(want.end(), rc.begin(), rc.end());
    EXPECT_EQ(want, reply);
}

// The message still counts in the statistics, which shows that it was read and not merely left in
// the pipe.
TEST_F(McpworkTest, EchoIsNeverAnswered) {
    Srv a = srv(1);
    request(a, _mcp_ECHO, {});
    EXPECT_TRUE(silent(a));
    EXPECT_EQ(1, count_of(_mcp_ECHO));
    // The pipe goes on being served.
    EXPECT_EQ(Bytes(1, 0), ask(a, _mcp_CANILINK, canilink("S", 1)));
}

// Messages a server process may send that carry nothing for a worker: each is consumed whole,
// and the request after it is answered.
TEST_F(McpworkTest, UnservedMessagesAreConsumed) {
    struct Row {
        const char *what;
        std::function<void(int)> write;
    } rows[] = {
        {"late reply", [](int e) { send(e, CTRLMSG_REPLY, 999, 3, _mcp_TRANSONE, Bytes(70, 1)); }},
        {"type above 36", [](int e) { send(e, CTRLMSG_REQUEST, 1, 1, 40, Bytes(5000, 2)); }},
        {"negative type", [](int e) { send(e, CTRLMSG_REQUEST, 1, 1, -4, Bytes(3, 2)); }},
        {"other kind",
         [](int e) {
             // Only the 4-byte kind is sent, with no header behind it. Reading a full header for
             // an unknown kind would swallow the start of the next request.
             unsigned char k[4] = {7, 0, 0, 0};
             int err = 0;
             pipe_send(e, k, 4, nullptr, 0, 0, &err);
         }},
    };
    // One process serves all rows, so a byte too many or too few taken in one row would spoil the
    // header of the request that follows. The maximum of 100 leaves room for the uses that the
    // rows add to share S.
    Srv a = srv(1);
    for (const Row &r : rows) {
        r.write(a.end);
        EXPECT_EQ(Bytes(1, 0), ask(a, _mcp_CANILINK, canilink("S", 100))) << r.what;
        EXPECT_FALSE(is_broken(a)) << r.what;
    }
}

TEST_F(McpworkTest, HeaderInPiecesDoesNotHoldTheOthers) {
    Srv b = srv(1), a = srv(1);
    Bytes pl = canilink("PIECE", 3);
    CtrlMessage h = {CTRLMSG_REQUEST, 8, 9, _mcp_CANILINK, (int32_t)pl.size(), 0, 0, 0};
    Bytes buf(CTRLMSG_SIZE);
    CtrlMessage_pack(&h, buf.data());
    buf.insert(buf.end(), pl.begin(), pl.end());
    // Offsets where a piece ends, not lengths: the pieces are 2, 2, 5, 4, 18 and 9 bytes, and the
    // remainder is sent after the loop. The first piece stops in the middle of the 4-byte kind.
    size_t cuts[] = {2, 4, 9, 13, 31, 40};
    size_t off = 0;
    int err = 0;
    for (size_t cut : cuts) {
        ASSERT_EQ(0, pipe_send(a.end, buf.data() + off, (int)(cut - off), nullptr, 0, 0, &err));
        off = cut;
        pump(5);
        // Meanwhile another process is answered.
        EXPECT_EQ(Bytes(1, 0), ask(b, _mcp_CANILINK, canilink("OTHER", 200))) << cut;
        // Nothing may be answered before the last piece, since the payload is still incomplete
        // even at the final cut.
        EXPECT_FALSE(readable(a.end));
    }
    ASSERT_EQ(0, pipe_send(a.end, buf.data() + off, (int)(buf.size() - off), nullptr, 0, 0, &err));
    CtrlMessage m;
    Bytes reply;
    ASSERT_TRUE(recv(a, &m, &reply));
    // The ids arrived split over several pieces and must still come back as 8 and 9.
    EXPECT_EQ(8, m.taskid);
    EXPECT_EQ(9, m.seq);
    EXPECT_EQ(Bytes(1, 0), reply);
    EXPECT_EQ(1, Shareuse.uses("PIECE"));
}

// TRANSONE keeps its worker waiting for b's answer, so five requests in a row tie up five workers
// at once. One more has to be free to read the next message, which makes six in all with one idle.
TEST_F(McpworkTest, BurstWhileWorkersWaitStartsOneWorkerEach) {
    Srv b = srv(1), a = srv(1);
    EXPECT_EQ(2, mcpwork_workers());
    const int n = 5;
    for (int i = 0; i < n; i++)
        request(a, _mcp_TRANSONE, Bytes(1, (unsigned char)i), 100 + i, i + 1);
    std::vector<CtrlMessage> forwarded;
    for (int i = 0; i < n; i++) {
        CtrlMessage m;
        Bytes pl;
        ASSERT_TRUE(recv(b, &m, &pl)) << i;
        forwarded.push_back(m);
    }
    EXPECT_EQ(n + 1, mcpwork_workers());
    EXPECT_EQ(1, mcpwork_idle());
    // Every waiting worker has an id of its own; answers out of order reach the right one.
    for (int i = 0; i < n; i++)
        for (int k = i + 1; k < n; k++)
            EXPECT_NE(forwarded[i].taskid, forwarded[k].taskid);
    // The marker 0x40 + i in the ninth byte says which request an answer belongs to, so a reply
    // given to the wrong worker would show up below.
    for (int i : {2, 0, 4, 1, 3}) {
        Bytes r = trans_reply(0, 0, 0, 0, "");
        r.push_back((unsigned char)(0x40 + i));
        answer(b, forwarded[i], r);
    }
    std::vector<int> seen(n, 0);
    for (int i = 0; i < n; i++) {
        CtrlMessage m;
        Bytes reply;
        ASSERT_TRUE(recv(a, &m, &reply));
        // The requester gets back its own id, 100 + i, not the id the worker used towards b.
        // Replies may come in any order, so the id and not the loop index selects the request.
        int k = m.taskid - 100;
        ASSERT_TRUE(k >= 0 && k < n);
        EXPECT_EQ(k + 1, m.seq);
        ASSERT_EQ(9u, reply.size());
        EXPECT_EQ(0x40 + k, reply[8]);
        seen[k]++;
    }
    EXPECT_EQ(std::vector<int>(n, 1), seen);
    pump(10);
    // All six workers are idle again: the extra ones were not ended when the burst was over.
    EXPECT_EQ(n + 1, mcpwork_idle());
}

// Two tasks write long messages to one process that reads slowly, and a group of the list
// comes meanwhile: each arrives whole, no other bytes inside it.
constexpr int kLongLen = 600000;
// A result of 1 means the writer has not finished; mcp_write replaces it with its own result, 0 on
// success. These are globals because the task functions take no arguments.
int long_pipe = -1, long_results[2] = {1, 1};
// The template argument selects both the fill letter and the result slot: 0 writes 'A', 1 writes
// 'B'.
template <int I> void long_writer() {
    Bytes big(kLongLen, (unsigned char)('A' + I));
    long_results[I] = mcp_write(long_pipe, big.data(), kLongLen);
}

TEST_F(McpworkTest, LongMessagesToOneProcessDoNotInterleave) {
    Srv s = srv(0);
    long_pipe = s.pipe;
    long_results[0] = long_results[1] = 1;
    std::string got;
    char buf[8192];
    // With all set it empties the pipe; otherwise it takes one buffer of at most 8192 bytes, which
    // keeps the reader slow while the writers compete for room.
    auto take = [&](bool all) {
        while (readable(s.end)) {
            int ctl = 0, more = 0, band = 0, err = 0;
            int n = pipe_recv(s.end, buf, (int)sizeof buf, &ctl, &more, &band, &err);
            if (n <= 0)
                return;
            got.append(buf, (size_t)n);
            if (!all)
                return;
        }
    };
    // The first writer fills the pipe and waits in the middle of its message; room comes, and
    // the second writer runs before the first is woken.
    ASSERT_NE(nullptr, task_create(long_writer<0>, nullptr, 0, 0));
    pump(3);
    // The scenario depends on the first writer being stuck halfway. If the pipe could hold all
    // 600000 bytes, the rest of the test would prove nothing.
    ASSERT_EQ(1, long_results[0]) << "the pipe never filled";
    take(true);
    ASSERT_NE(nullptr, task_create(long_writer<1>, nullptr, 0, 0));
    task_swtch();
    take(true);
    const std::string group(200, 'C');
    const SlistPiece piece = {group.data(), (int)group.size()};
    // Called from the test itself, not from a task. It must report success although a long message
    // may be only partly written.
    EXPECT_EQ(0, slist_write(s.pipe, &piece, 1));
    long end = now_ms() + 20000;
    const size_t total = 2u * kLongLen + group.size();
    while (got.size() < total && now_ms() < end) {
        pump(1);
        take(false);
    }
    pump_until([] { return long_results[0] != 1 && long_results[1] != 1; });
    EXPECT_EQ(0, long_results[0]);
    EXPECT_EQ(0, long_results[1]);
    ASSERT_EQ(total, got.size());
    // Each message is made of a single letter, so three whole messages in any order change letter
    // exactly twice; each piece slipped into another message would add further changes.
    size_t switches = 0;
    for (size_t i = 1; i < got.size(); i++)
        if (got[i] != got[i - 1])
            switches++;
    EXPECT_EQ(2u, switches) << "the messages were mixed";
    EXPECT_FALSE(is_broken(s));
}

TEST_F(McpworkTest, OversizedPayloadBreaksThePipeUnread) {
    Srv a = srv(1);
    // The header announces one byte more than is allowed and no payload follows, so the pipe must
    // be marked broken on the header alone.
    send(a.end, CTRLMSG_REQUEST, 1, 1, _mcp_LINKED, {}, 0, CTRLMSG_MAXPAYLOAD + 1);
    pump_until([&] { return is_broken(a); });
    EXPECT_TRUE(is_broken(a));
    // Shows that no buffer of the announced size was even asked for.
    EXPECT_LT(biggest_alloc, (size_t)CTRLMSG_MAXPAYLOAD + 1);
    Srv b = srv(1);
    // A negative length has to be refused as well, before it can be used as a size.
    send(b.end, CTRLMSG_REQUEST, 1, 1, _mcp_LINKED, {}, 0, INT32_MIN);
    pump_until([&] { return is_broken(b); });
    EXPECT_TRUE(is_broken(b));
}

TEST_F(McpworkTest, PayloadWithoutMemoryIsDroppedAndTheReplyEmpty) {
    Srv a = srv(1);
    alloc_fails = true;
    // The reply still comes, with length 0, so the requester is not left waiting. The request's
    // payload must be read off the pipe even with no buffer for it, or the second request would
    // start in the middle of old bytes.
    Bytes reply = ask(a, _mcp_CANILINK, canilink("NOMEM", 5));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(0, Shareuse.uses("NOMEM"));
    // This line is reached even when a check above fails, since EXPECT does not leave the test;
    // otherwise later tests would run with failing allocations.
    alloc_fails = false;
    EXPECT_EQ(Bytes(1, 0), ask(a, _mcp_CANILINK, canilink("NOMEM", 5)));
    EXPECT_FALSE(is_broken(a));
}

TEST_F(McpworkTest, HangUpReportsAndStopsOnCore) {
    for (int stop : {0, 1}) {
        errors_6060 = shutdowns = 0;
        scnts_set(SC_STOPONCORE, stop);
        Srv a = srv(1);
        close(a.end);
        // a's end is the last one entered, so popping the back removes exactly the one just
        // closed.
        ends.pop_back();
        pump_until([&] { return is_broken(a); });
        EXPECT_TRUE(is_broken(a));
        EXPECT_EQ(1, errors_6060);
        EXPECT_EQ(std::to_string(a.pid), last_6060);
        // The hang-up is reported in both runs; the shutdown is requested only when SC_STOPONCORE
        // is 1, so the setting is also the expected count.
        EXPECT_EQ(stop, shutdowns);
        slist_end_all();
    }
}

TEST_F(McpworkTest, ForwardsToTheOwningProcess) {
    Srv b = srv(1), a = srv(1);
    // The payload begins with the owner's pid in 4 bytes; that picks the receiving process, and
    // the whole payload is passed on, pid included.
    Bytes pl(4);
    memcpy(pl.data(), &b.pid, 4); // little-endian host
    pl.push_back('z');
    // ADMCLOSE: the owner's 2-byte answer comes back.
    request(a, _mcp_ADMCLOSE, pl);
    CtrlMessage m;
    Bytes got;
    ASSERT_TRUE(recv(b, &m, &got));
    EXPECT_EQ(_mcp_ADMCLOSE, m.type);
    EXPECT_EQ(pl, got);
    answer(b, m, Bytes{0x34, 0x12});
    Bytes reply;
    ASSERT_TRUE(recv(a, &m, &reply));
    EXPECT_EQ((Bytes{0x34, 0x12}), reply);
    // An unknown owner: 0.
    Bytes nobody = {1, 2, 3, 4};
    // No record has this pid, so the worker answers by itself with two zero bytes instead of
    // waiting for an owner.
    EXPECT_EQ(Bytes(2, 0), ask(a, _mcp_ADMCLOSE, nobody));
    // DELSESS and FREEOPLOCK go on without an answer; FREEOPLOCK with task id 0.
    for (int type : {_mcp_DELSESS, _mcp_FREEOPLOCK}) {
        request(a, type, pl);
        ASSERT_TRUE(recv(b, &m, &got)) << type;
        EXPECT_EQ(type, m.type);
        EXPECT_EQ(pl, got);
        if (type == _mcp_FREEOPLOCK) {
            EXPECT_EQ(0, m.taskid);
        }
        // Silence after each type also keeps the pipe empty for the next round.
        EXPECT_TRUE(silent(a, 100));
    }
}

TEST_F(McpworkTest, RelaysReachTheirProcesses) {
    Srv idle = srv(0), c = srv(2), b = srv(1), a = srv(1);
    struct Row {
        int type;
        bool requester, idle_one; // also sent to the requester / to a process without VCs
    } rows[] = {
        {_mcp_DELSHARE, false, false},
        {_mcp_WAKEUPOPLOCK, false, false},
        {_mcp_PWCHANGE, true, true},
    };
    for (const Row &r : rows) {
        // The same param goes out with each type, but only WAKEUPOPLOCK passes it on; the others
        // arrive with 0.
        request(a, r.type, str0("share"), 77, 5, 0x5151);
        for (const Srv *s : {&b, &c}) {
            CtrlMessage m;
            Bytes pl;
            ASSERT_TRUE(recv(*s, &m, &pl)) << r.type;
            EXPECT_EQ(r.type, m.type);
            EXPECT_EQ(str0("share"), pl);
            EXPECT_EQ(r.type == _mcp_WAKEUPOPLOCK ? 0x5151 : 0, m.param);
            if (r.type == _mcp_WAKEUPOPLOCK) {
                EXPECT_EQ(0, m.taskid);
            }
        }
        CtrlMessage m;
        Bytes pl;
        // For the first two types a timeout is the expected result. For PWCHANGE these two reads
        // take the copies sent to the requester and to the process without VCs.
        EXPECT_EQ(r.requester, recv(a, &m, &pl, 300)) << r.type;
        EXPECT_EQ(r.idle_one, recv(idle, &m, &pl, 300)) << r.type;
    }
}

TEST_F(McpworkTest, DropAVCAndRemoteBootMarks) {
    Srv b = srv(0), a = srv(0);
    // The same client name in two processes, told apart only by the net number, 2 and 3. The
    // remote-boot message carries just the name and marks both; the drop carries the number as
    // well and hits only one.
    ASSERT_EQ(1, Slist.add_vcname(a.p, "CLIENT7", 2, 255));
    ASSERT_EQ(1, Slist.add_vcname(b.p, "CLIENT7", 3, 255));
    EXPECT_EQ(2, scnts_get(SC_TOTALVCS));
    request(a, _mcp_RIPLCLIENT, str0("CLIENT7"));
    pump(20);
    EXPECT_EQ(VCNAME_RIPL, a.p->vcnames[16] & VCNAME_RIPL);
    EXPECT_EQ(VCNAME_RIPL, b.p->vcnames[16] & VCNAME_RIPL);

    Bytes drop = str0("CLIENT7");
    // The name and its NUL are followed by the two values given to add_vcname, 2 and 255, so a's
    // entry matches and b's, with 3, does not.
    drop.push_back(2);
    drop.push_back(255);
    request(a, _mcp_DROPAVC, drop);
    Bytes truncated = str0("CLIENT7"); // without its two bytes: ignored
    request(b, _mcp_DROPAVC, truncated);
    pump(20);
    EXPECT_EQ(0, a.p->vccount);
    EXPECT_EQ(1, b.p->vccount);
    EXPECT_EQ(1, scnts_get(SC_TOTALVCS));
    EXPECT_EQ(1, scnts_get(SC_CLIENTS));
    // An entry with a zero first byte is free; one used entry must remain for the client that b
    // still holds.
    int used = 0;
    for (int i = 0; i < 211; i++)
        used += names[i * CLIENTNAME_SIZE] != 0;
    EXPECT_EQ(1, used);
    EXPECT_EQ(1, count_of(_mcp_RIPLCLIENT));
    // The truncated message changes nothing but is still counted.
    EXPECT_EQ(2, count_of(_mcp_DROPAVC));
}

TEST_F(McpworkTest, ResyncTuplesLandInConfiguration) {
    Srv a = srv(1);
    request(a, _mcp_RESYNCB, {});
    pump(5);
    // The tuples come later and one at a time; the worker waits for them without blocking.
    ASSERT_EQ(0, Ini_kadd(INI_NETMSGWAIT, "23"));
    ASSERT_EQ(0, ozkstuple(a.end, INI_NETMSGWAIT));
    // The test and the workers share one configuration, so the value is changed after the tuple
    // with 23 was sent. Finding 23 again at the end proves that it came in through the pipe.
    ASSERT_EQ(0, Ini_kadd(INI_NETMSGWAIT, "30"));
    pump(10);
    // A new process is answered although the tuple sequence on a's pipe is still open.
    EXPECT_EQ(Bytes(1, 0), ask(srv(1), _mcp_CANILINK, canilink("X", 9)));
    // INI_NOKEY ends the sequence; until it arrives, what comes on this pipe is taken as tuples
    // and not as requests.
    ASSERT_EQ(0, ozkstuple(a.end, INI_NOKEY));
    pump(20);
    EXPECT_EQ(23, Ini_int_value(INI_NETMSGWAIT));
    // The next message on that pipe is a request again.
    EXPECT_EQ(Bytes(1, 0), ask(a, _mcp_CANILINK, canilink("Y", 9)));
}

TEST_F(McpworkTest, PrintTickRunsInAWorker) {
    // Static, because the hook is set from a lambda without captures, which can reach only
    // variables of static duration.
    static int ticks = 0;
    mcpwork_print_tick = [] { ticks++; };
    mcpwork_queue_tick();
    // With the workers running both ticks are carried out; before they start, two queued ticks
    // count as one, as the late-start test shows.
    mcpwork_queue_tick();
    pump(10);
    EXPECT_EQ(2, ticks);
    // The hook is global and would otherwise stay set for the tests that follow.
    mcpwork_print_tick = nullptr;
}

// A process started before the workers (the listener's spare) is read once they start.
class McpworkLateTest : public McpworkTest {
protected:
    void SetUp() override {
        defer_start = true;
        McpworkTest::SetUp();
    }
};

TEST_F(McpworkLateTest, ProcessStartedBeforeTheWorkersIsServed) {
    int fds[2], err = 0;
    ASSERT_EQ(0, pipe_pair(fds, 0, &err));
    // The pid is filled in from the record afterwards, since nextpid has already moved on. No
    // reader is registered here, unlike in srv.
    Srv a = {Slist.add(nextpid++, fds[0]), fds[1], fds[0], 0};
    a.pid = a.p->pid;
    ends.push_back(fds[1]);
    ASSERT_EQ(nullptr, slist_reader);
    ASSERT_EQ(0, mcpwork_start());
    EXPECT_EQ(Bytes(1, 0), ask(a, _mcp_CANILINK, canilink("LATE", 1)));
}

// The timer's first run at start-up comes before the workers: its print tick runs once they
// start, not a whole CheckPrintQueuesInMinutes later.
TEST_F(McpworkLateTest, PrintTickQueuedBeforeTheWorkersRunsOnceTheyStart) {
    static int ticks = 0;
    mcpwork_print_tick = [] { ticks++; };
    mcpwork_queue_tick();
    mcpwork_queue_tick(); // one pending tick, not two
    // Without workers the tick stays pending however often the loop runs.
    pump(10);
    EXPECT_EQ(0, ticks);
    ASSERT_EQ(0, mcpwork_start());
    pump(10);
    EXPECT_EQ(1, ticks);
    mcpwork_queue_tick();
    pump(10);
    EXPECT_EQ(2, ticks);
    mcpwork_print_tick = nullptr;
}

// ---- with fakesrv as the server program --------------------------------------------------

#ifdef FAKESRV_PATH

class McpworkProcTest : public McpworkTest {
protected:
    Bytes procstat = Bytes(8 * PROCSTAT_SIZE);
    unsigned char *saved_ps = nullptr;
    void SetUp() override {
        McpworkTest::SetUp();
        saved_ps = Procstat;
        Procstat = procstat.data();
        scnts_set(SC_NUMPROCSLOTS, 8);
        // A non-zero first word marks the slot as taken, so children are given slots from 1 up.
        procstat[0] = 1; // slot 0: ozk.ctrl
        std::string bin = ozktest::fresh_dir("bin");
        ASSERT_EQ(0, symlink(FAKESRV_PATH, (bin + "/ozk.srv").c_str()));
        // With SIGCHLD ignored, the system would discard the children's exit states and waitpid in
        // TearDown could not collect them.
        signal(SIGCHLD, SIG_DFL);
    }
    void TearDown() override {
        // The pids are gathered first, because the base TearDown ends the list that holds them.
        // The list is circular, so the walk stops when the next record is the head again.
        std::vector<pid_t> pids;
        for (SrvProc *p = slist_head(); p != nullptr;
             p = p->forw == slist_head() ? nullptr : p->forw)
            pids.push_back(p->pid);
        McpworkTest::TearDown();
        for (pid_t pid : pids) {
            // A child left stopped by SIGSTOP cannot exit, and the waitpid after this would block
            // until the alarm.
            kill(pid, SIGCONT);
            waitpid(pid, nullptr, 0);
        }
        Procstat = saved_ps;
        unsetenv("FAKESRV_SCRIPT");
        unsetenv("FAKESRV_ANSWER");
    }
    SrvProc *start(const char *script = nullptr) {
        if (script != nullptr) {
            std::string path = ozktest::root_path("script." + std::to_string(nextpid++));
            EXPECT_TRUE(ozktest::write_file(path, script));
            setenv("FAKESRV_SCRIPT", path.c_str(), 1);
        } else {
            // The child inherits the environment, so a script set for an earlier child has to be
            // removed or this one would run it too.
            unsetenv("FAKESRV_SCRIPT");
        }
        SrvProc *p = nullptr;
        EXPECT_EQ(1, slist_start(-1, nullptr, &p));
        return p;
    }
    static std::string log_of(const SrvProc *p) {
        return ozktest::read_file(
            ozktest::root_path("fakesrv." + std::to_string(p->slot) + ".log"));
    }
    // The child writes its log in its own time, so the file is read again on each round until the
    // text appears or the time is up.
    bool log_has(const SrvProc *p, const std::string &text, int ms = 5000) {
        return pump_until([&] { return log_of(p).find(text) != std::string::npos; }, ms);
    }
};

// A server process killed with SIGKILL: reported, and the cleanup frees what it held.
class McpworkSegmentTest : public McpworkProcTest {
protected:
    bool attached = false;
    void SetUp() override {
        McpworkProcTest::SetUp();
        ASSERT_EQ(0, Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10));
        ASSERT_EQ(0, Shmem_attach());
        attached = true;
        shm_put32(Procstat, (uint32_t)getpid()); // slot 0: ozk.ctrl
        Clientname_reset();
        Filedata_init();
    }
    // The list is ended while the segment is still attached, and only then is the segment
    // released. The flag matters because gtest runs TearDown even when SetUp stopped at a failed
    // ASSERT.
    void TearDown() override {
        McpworkProcTest::TearDown();
        if (attached) {
            Shmem_detach();
            Shmem_destroy();
        }
    }
    // Puts the segment's table in the same empty state as the base fixture's: zeros with 255 in
    // bytes 16 and 17.
    void Clientname_reset() {
        int n = (int)shm_get32(Scnts + SC_NUMCLIENTNAMES);
        for (int i = 0; i < n; i++) {
            unsigned char *e = Clientname + (size_t)i * CLIENTNAME_SIZE;
            memset(e, 0, CLIENTNAME_SIZE);
            e[16] = e[17] = 255;
        }
    }
};

TEST_F(McpworkSegmentTest, KilledProcessIsCleanedUp) {
    shareuse_attach();
    SrvProc *p = start();
    ASSERT_NE(nullptr, p);
    // Waits until the child has read its start-up tuples, so that the kill hits a process that is
    // fully running.
    ASSERT_TRUE(log_has(p, "tuples-end"));
    int32_t pid = p->pid;
    int slot = p->slot;
    ASSERT_GT(slot, 0);
    EXPECT_EQ((uint32_t)pid, shm_get32(Procstat + (size_t)slot * PROCSTAT_SIZE));
    ASSERT_EQ(1, Slist.add_vcname(p, "OPENER", 0, 255));
    Shareuse.create("KSHARE", pid);
    // An open and a lock recorded for the process.
    uint32_t saved = OZKpid;
    // The open and the lock are recorded under the current OZKpid, so it is set to the child's pid
    // for these calls and put back right after.
    OZKpid = (uint32_t)pid;
    struct stat st = {};
    st.st_dev = 1;
    st.st_ino = 99;
    int cell = 0, nores = 0;
    ASSERT_GE(Filedata_add(1, 99, 0, &st, 1, 0x42, 1, 7, &cell, nullptr, &nores, 0), 0);
    ASSERT_GE(Filedata_lock(1, 99, 0, 0, 10, 1, 7, 2, 1, &nores), 0);
    OZKpid = saved;
    uint32_t enumid = 0;
    uint16_t mode = 0, locks = 0;
    ASSERT_GE(Filedata_infodevino(1, 99, 0, 1, 1, &enumid, &mode, &locks), 0);
    EXPECT_EQ(1, locks);
    // One open is on record, so cleanup brings 5 down to 4. One lock is on record too, but that
    // counter is already at 0 and must stay there.
    scnts_set(SC_OPENFILES, 5);
    scnts_set(SC_LOCKS, 0); // lowered, never below 0
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(pump_until([&] { return errors_6060 > 0; }));
    EXPECT_EQ(std::to_string(pid), last_6060);
    Slist.cleanup();
    EXPECT_EQ(nullptr, slist_head());
    EXPECT_EQ(0u, shm_get32(Procstat + (size_t)slot * PROCSTAT_SIZE));
    EXPECT_EQ(0, Shareuse.uses("KSHARE"));
    EXPECT_EQ(0, scnts_get(SC_CLIENTS));
    EXPECT_EQ(4, scnts_get(SC_OPENFILES));
    EXPECT_EQ(0, scnts_get(SC_LOCKS));
    EXPECT_EQ(0, scnts_get(SC_TOTALVCS));
    EXPECT_EQ(0, Clientname[0]);
    // A negative result means the file has no entry any more; the same call succeeded before the
    // kill.
    EXPECT_LT(Filedata_infodevino(1, 99, 0, 1, 1, &enumid, &mode, &locks), 0);
    // Cleanup has taken the record off the list, so TearDown no longer sees this pid and the child
    // must be collected here.
    waitpid(pid, nullptr, 0);
}

TEST_F(McpworkProcTest, StoppedProcessDoesNotHoldTheOthers) {
    mcpwork_write_wait = 2; // whole seconds: the wait ends between 1 and 2 s
    SrvProc *stopped = start();
    ASSERT_NE(nullptr, stopped);
    ASSERT_TRUE(log_has(stopped, "tuples-end"));
    ASSERT_EQ(0, kill(stopped->pid, SIGSTOP));
    int spipe = stopped->pipe;
    // A task pushes messages at the stopped process until its pipe is full.
    static int sent = 0, result = 0, pipe_of = -1;
    static bool done = false;
    static long began = 0, ended = 0;
    pipe_of = spipe;
    ASSERT_NE(nullptr, task_create(
                           [] {
                               Bytes big(4000, 'p');
                               CtrlMessage m = {CTRLMSG_REQUEST,     0, 0, _mcp_DELSHARE,
                                                (int32_t)big.size(), 0, 0, 0};
                               began = now_ms();
                               // Each success adds one to sent; the loop ends with the first
                               // failure, which comes after the pipe is full and the write wait
                               // has run out.
                               while ((result = mcp_send_request(pipe_of, &m, big.data())) == 0)
                                   sent++;
                               ended = now_ms();
                               done = true;
                           },
                           nullptr, 0, 0));
    // Meanwhile a second process asks and is answered.
    SrvProc *other = start("send 5 task=3 seq=4 hex=4f4b000000000000000000000000ffff\n"
                           "wait-reply\n");
    ASSERT_NE(nullptr, other);
    EXPECT_TRUE(log_has(other, "msg kind=-3 task=3 seq=4 type=5 len=1"));
    ASSERT_TRUE(pump_until([&] { return done; }, 10000));
    // Full after a few writes, then one wait of one to two seconds.
    EXPECT_GE(ended - began, 900);
    EXPECT_LT(ended - began, 5000);
    EXPECT_EQ(-1, result);
    // At least one message went through, so the failure came from a full pipe and not from the
    // first write.
    EXPECT_GT(sent, 0);
    SrvProc *p = Slist.find_pipe(spipe);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->flags & SRVPROC_BROKEN);
    EXPECT_FALSE(other->flags & SRVPROC_BROKEN);
}

TEST_F(McpworkProcTest, ScriptedRequestsFromAProcess) {
    SrvProc *p = start("send 3 str=PRINTQ\n"
                       "send 5 task=9 seq=2 hex=5052494e545100000000000000000200 split=3,10\n"
                       "wait-reply\n");
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(log_has(p, "msg kind=-3 task=9 seq=2 type=5 len=1 param=0 slot=0"));
    EXPECT_NE(std::string::npos, log_of(p).find("payload=00\n")) << log_of(p);
    // One use from the first request and one from the granted second one.
    EXPECT_EQ(2, Shareuse.uses("PRINTQ"));
    EXPECT_EQ(0, shutdowns);
}

TEST_F(McpworkProcTest, TransOneAcrossServerProcesses) {
    setenv("FAKESRV_ANSWER", "7=4b08cafe", 1); // 2123 and two data bytes
    SrvProc *c = start();
    // Each child takes the environment as it is when started, so changing the variable between the
    // two starts gives b and c different answers.
    setenv("FAKESRV_ANSWER", "7=ffff,9=none", 1);
    SrvProc *b = start();
    ASSERT_TRUE(c != nullptr && b != nullptr);
    // The names are needed because processes without VCs are not asked; b is the newer record and
    // is asked before c.
    ASSERT_EQ(1, Slist.add_vcname(c, "PCC", 0, 255));
    ASSERT_EQ(1, Slist.add_vcname(b, "PCB", 0, 255));
    Srv a = srv(1);
    // b's 0xFFFF is no answer, so c's reply is used: its status 2123 becomes 1 and the two data
    // bytes follow. A reply shorter than the 8-byte head is accepted here.
    EXPECT_EQ((Bytes{1, 0, 0xca, 0xfe}), ask(a, _mcp_TRANSONE, str0("req")));
    EXPECT_TRUE(log_has(b, "answer type=7 len=2"));
    EXPECT_TRUE(log_has(c, "answer type=7 len=4"));
    EXPECT_NE(std::string::npos,
              log_of(c).find("type=7 len=4 param=0 slot=0 fd=0 payload=72657100"));
}

TEST_F(McpworkProcTest, ClosedClientComesBackAsDropAVC) {
    int cl[2], err = 0;
    ASSERT_EQ(0, pipe_pair(cl, 0, &err));
    ClientRecord rec = {};
    strcpy(rec.name, "PCX");
    strcpy(rec.devname, "/dev/nbtest");
    rec.netnum = 3;
    unsigned char raw[CLIENTRECORD_SIZE];
    ClientRecord_pack(&rec, raw);
    SrvProc *p = nullptr;
    ASSERT_EQ(1, slist_start(cl[0], raw, &p));
    ASSERT_EQ(1, Slist.add_vcname(p, "PCX", 3, 255));
    ASSERT_TRUE(log_has(p, " name=PCX net=3 record="));
    // Hangs up the client's connection, whose other end was handed to the child. The child notices
    // and sends DROPAVC, and that message is what brings vccount to 0.
    close(cl[1]);
    ASSERT_TRUE(pump_until([&] { return p->vccount == 0; }));
    EXPECT_NE(std::string::npos, log_of(p).find("client-closed")) << log_of(p);
    EXPECT_EQ(0, scnts_get(SC_TOTALVCS));
    EXPECT_EQ(0, names[0]);
    EXPECT_EQ(1, count_of(_mcp_DROPAVC));
}

TEST_F(McpworkProcTest, TuplesAndTunablesReachTheProcess) {
    ctrlcom_set_ini_funcs();
    ASSERT_EQ(0, Ini_kadd(INI_NETMSGWAIT, "17"));
    ASSERT_EQ(0, Ini_kadd(INI_UXREDIRTRUSTPW, "s3cret"));
    SrvProc *p = start();
    ASSERT_NE(nullptr, p);
    char line[64];
    // The newline is part of the searched text, so a longer value such as 170 would not match 17.
    snprintf(line, sizeof line, "tuple 0x%x 17\n", INI_NETMSGWAIT);
    ASSERT_TRUE(log_has(p, "tuples-end"));
    std::string log = log_of(p);
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    // The password was set before the start just like the wait time, yet it must not show up among
    // the tuples the child received.
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
    // Changed after the child has its tuples, so the new value has to arrive as a separate tunable
    // message, which the log shows under another word.
    ASSERT_EQ(0, Ini_kadd(INI_DEBUGPAT, "mcp*"));
    snprintf(line, sizeof line, "tunable 0x%x mcp*\n", INI_DEBUGPAT);
    EXPECT_TRUE(log_has(p, line)) << log_of(p);
}

#endif

} // namespace
