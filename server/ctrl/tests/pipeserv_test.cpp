#include "pipeserv.h"

#include "core/alloc.h"
#include "core/ipc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ctrlcom.h"
#include "mcpwork.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "svc/spipe.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
int noop(void *, intptr_t, intptr_t) {
    return 0;
}

Bytes str0(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Channel records, packed by hand as a pipe server program writes them.
Bytes make_rec(const std::string &name, uint16_t omode, uint16_t pmode, uint16_t out = 0,
               uint16_t in = 0, uint32_t timeout = 0) {
    Bytes r(13, 0);
    r[0] = NMP_MAKE;
    put16(r.data() + 1, omode);
    put16(r.data() + 3, pmode);
    put16(r.data() + 5, out);
    put16(r.data() + 7, in);
    put32(r.data() + 9, timeout);
    return cat(r, str0(name));
}
Bytes handle_rec(int code, int handle) {
    Bytes r(3, 0);
    r[0] = (unsigned char)code;
    put16(r.data() + 1, (uint16_t)handle);
    return r;
}
Bytes connect_rec(int handle, const std::string &name, bool nowait) {
    Bytes r(5, 0);
    r[0] = NMP_CONNECT;
    r[2] = nowait ? NMP_NOWAIT : 0;
    put16(r.data() + 3, (uint16_t)handle);
    return cat(r, str0(name));
}
// The _mcp_OPENPIPE payload.
Bytes open_payload(const std::string &name, uint32_t w1 = 0x11223344) {
    Bytes b = cat(cat(str0(name), str0("alice")), str0("PCONE"));
    Bytes w(8, 0);
    put32(w.data(), w1);
    return cat(b, w);
}

struct Srv {
    SrvProc *p;
    int end;
    int pipe;
    int32_t pid;
};

class PipeservTest : public ::testing::Test {
protected:
    Bytes scnts = Bytes(SCNTS_SIZE);
    unsigned char *saved_scnts = nullptr;
    int ready[2] = {-1, -1};
    int nextpid = 20000001;
    std::vector<int> ends;

    void SetUp() override {
        alarm(120);
        saved_scnts = Scnts;
        Scnts = scnts.data();
        task_create(nullptr, nullptr, 0, 1);
        ASSERT_EQ(0, mcpwork_start());
        ASSERT_EQ(0, pipeserv_start("HOST"));
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(1, write(ready[1], "x", 1));
        fpoll_add(ready[0], noop, nullptr, 0, POLLIN);
    }
    void TearDown() override {
        slist_end_all();
        for (int fd : ends)
            close(fd);
        pump(20);
        EXPECT_EQ(pipeserv_channels(), 0) << "a channel outlived its hang-up";
        fpoll_delete(ready[0]);
        close(ready[0]);
        close(ready[1]);
        Scnts = saved_scnts;
        alarm(0);
    }

    void pump(int rounds = 10) {
        for (int i = 0; i < rounds; i++) {
            fpoll_poll();
            task_swtch();
        }
    }
    bool pump_until(const std::function<bool()> &done, int ms = 3000) {
        long end = now_ms() + ms;
        while (!done()) {
            if (now_ms() > end)
                return false;
            pump(1);
        }
        return true;
    }
    static bool readable(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return str_poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP));
    }
    static bool hung_up(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

    // A pipe server program's channel: ozk.ctrl serves one end, the test writes on the other.
    int channel() {
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        pipeserv_channel(fds[0]);
        ends.push_back(fds[1]);
        return fds[1];
    }
    void hang_up(int fd) {
        close(fd);
        ends.erase(std::remove(ends.begin(), ends.end(), fd), ends.end());
    }
    static void put(int ch, const Bytes &rec) {
        int err = 0;
        ASSERT_EQ(0, pipe_send(ch, rec.data(), (int)rec.size(), nullptr, 0, 0, &err));
    }
    // The next record on a channel (empty when none comes).
    Bytes get(int ch, int ms = 2000) {
        if (!pump_until([&] { return readable(ch); }, ms))
            return {};
        Bytes b(4096);
        int err = 0;
        int n = pipe_recvmax(ch, b.data(), (int)b.size(), &err);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
    int get_fd(int ch) {
        if (!pump_until([&] { return readable(ch); }))
            return -1;
        int err = 0;
        int fd = pipe_recvfd(ch, &err);
        if (fd >= 0)
            ends.push_back(fd);
        return fd;
    }
    bool silent(int ch, int ms = 200) {
        return !pump_until([&] { return readable(ch); }, ms);
    }

    // A confirmed instance; its data-pipe end (the program's) in *data.
    void instance(int ch, const std::string &name, uint16_t omode, uint16_t pmode, int *data,
                  uint32_t timeout = 0) {
        put(ch, make_rec(name, omode, pmode, 0, 0, timeout));
        ASSERT_EQ(get(ch), (Bytes{NMP_MAKE, 0}));
        *data = get_fd(ch);
        ASSERT_GE(*data, 0);
        put(ch, handle_rec(NMP_CONFIRM, *data));
    }

    Srv srv() {
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        Srv s;
        s.pid = nextpid++;
        s.p = Slist.add(s.pid, fds[0]);
        s.end = fds[1];
        s.pipe = fds[0];
        ends.push_back(fds[1]);
        fpoll_add(fds[0], mcpwork_reader, s.p, 0, POLLIN);
        return s;
    }
    static void request(const Srv &s, int type, const Bytes &pl, int32_t param = 0) {
        CtrlMessage m = {CTRLMSG_REQUEST, 77, 5, type, (int32_t)pl.size(), param, 0x1234, s.end};
        Bytes buf(CTRLMSG_SIZE);
        CtrlMessage_pack(&m, buf.data());
        buf.insert(buf.end(), pl.begin(), pl.end());
        int err = 0;
        ASSERT_EQ(0, pipe_send(s.end, buf.data(), (int)buf.size(), nullptr, 0, 0, &err));
    }
    bool recv(const Srv &s, CtrlMessage *m, Bytes *pl, int ms = 3000) {
        if (!pump_until([&] { return readable(s.end); }, ms))
            return false;
        unsigned char h[CTRLMSG_SIZE];
        if (spipereadall(s.end, h, CTRLMSG_SIZE) != 0)
            return false;
        CtrlMessage_unpack(h, m);
        pl->assign((size_t)(m->length > 0 ? m->length : 0), 0);
        return m->length <= 0 || spipereadall(s.end, pl->data(), m->length) == 0;
    }
    // A request and its reply, which echoes the request's ids; *param gets its parameter.
    Bytes ask(const Srv &s, int type, const Bytes &pl, int32_t param = 0,
              int32_t *rparam = nullptr) {
        request(s, type, pl, param);
        CtrlMessage m;
        Bytes reply;
        EXPECT_TRUE(recv(s, &m, &reply)) << "type " << type;
        EXPECT_EQ(CTRLMSG_REPLY, m.kind);
        EXPECT_EQ(77, m.taskid);
        EXPECT_EQ(5, m.seq);
        EXPECT_EQ(type, m.type);
        EXPECT_EQ(0x1234, m.replyslot);
        if (rparam != nullptr)
            *rparam = m.param;
        return reply;
    }
    // The client end that follows a successful _mcp_OPENPIPE answer.
    int client_end(const Srv &s) {
        int err = 0;
        if (!pump_until([&] { return readable(s.end); }))
            return -1;
        int fd = pipe_recvfd(s.end, &err);
        if (fd >= 0)
            ends.push_back(fd);
        return fd;
    }
    // A message over a data path arrives whole at the other end.
    static void flows(int from, int to, const char *text) {
        int err = 0;
        ASSERT_EQ(0, pipe_send(from, text, (int)strlen(text), nullptr, 0, 0, &err));
        struct pollfd p = {to, POLLIN, 0};
        ASSERT_EQ(1, str_poll(&p, 1, 2000));
        char buf[64] = {};
        EXPECT_EQ((int)strlen(text), pipe_recvmax(to, buf, sizeof buf - 1, &err));
        EXPECT_STREQ(text, buf);
    }
};

// Single requests on a channel and their answers, after a byte pipe "one" of at most one
// instance and an unlimited byte pipe "bytes" were made.
TEST_F(PipeservTest, ChannelRequestsAndTheirAnswers) {
    int ch = channel();
    int d1 = -1, d2 = -1;
    instance(ch, "\\PIPE\\One", 2, 0x0001, &d1);
    instance(ch, "\\pipe\\bytes", 2, 0x00FF, &d2);
    Bytes long_rec(65, 0);
    long_rec[0] = NMP_QUERY;
    Bytes unterminated = make_rec("fresh", 2, 0);
    unterminated.pop_back();
    struct Row {
        const char *what;
        Bytes rec;
        Bytes answer; // empty: none
    } rows[] = {
        {"second make of a pipe of maximum 1", make_rec("\\pipe\\one", 2, 0x0001), {2, 231}},
        {"message read mode on a byte pipe", make_rec("\\pipe\\bytes", 2, 0x0100), {2, 87}},
        {"message read mode without message type", make_rec("\\pipe\\new", 2, 0x01FF), {2, 87}},
        {"make of 14 bytes", make_rec("", 2, 0x00FF), {2, 3}},
        {"make whose name is not terminated", unterminated, {2, 3}},
        {"query", cat({NMP_QUERY}, str0("/PIPE/BYTES")), {5, 0, 0, 4, 0, 4, 0xFF, 1}},
        {"query of an unknown pipe", cat({NMP_QUERY}, str0("\\pipe\\none")), {5, 230}},
        {"code 0", {0}, {0, 1}},
        {"code 1", {1, 9, 9}, {1, 1}},
        {"code 13", {13}, {13, 1}},
        {"code 255", {255, 0}, {255, 1}},
        {"code 7", {7}, {}},
        {"code 11", {11, 1, 2}, {}},
        {"connect with an unknown handle", connect_rec(d1 + 100, "\\pipe\\one", true), {3, 230}},
        {"connect to another pipe's instance", connect_rec(d1, "\\pipe\\bytes", true), {3, 230}},
        {"disconnect of an unknown handle", handle_rec(NMP_DISCONNECT, 999), {4, 230}},
        {"close of an unknown handle", handle_rec(NMP_CLOSE, 999), {}},
        {"a record over 64 bytes", long_rec, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        put(ch, row.rec);
        if (row.answer.empty())
            EXPECT_TRUE(silent(ch));
        else
            EXPECT_EQ(get(ch), row.answer);
    }
    EXPECT_EQ(pipeserv_instances("\\pipe\\one"), 1);
    EXPECT_EQ(pipeserv_instances("\\pipe\\bytes"), 1);
    EXPECT_EQ(pipeserv_instances("\\pipe\\new"), -1);

    // Handles of another channel's instances are not this channel's.
    int other = channel();
    put(other, connect_rec(d1, "\\pipe\\one", true));
    EXPECT_EQ(get(other), (Bytes{3, 230}));
    put(other, handle_rec(NMP_CLOSE, d1));
    EXPECT_TRUE(silent(other));
    EXPECT_EQ(pipeserv_instances("\\pipe\\one"), 1);

    // The channel hangs up: all its instances go, and with them the pipe entries.
    hang_up(ch);
    pump(20);
    EXPECT_EQ(pipeserv_instances("\\pipe\\one"), -1);
    EXPECT_EQ(pipeserv_instances("\\pipe\\bytes"), -1);
    EXPECT_TRUE(pump_until([&] { return hung_up(d1) && hung_up(d2); }));
    hang_up(other);
}

// Connect and disconnect by state, and the wake-up of waiting server processes.
TEST_F(PipeservTest, ConnectDisconnectAndWakeUp) {
    Srv a = srv(), b = srv();
    int ch = channel();
    int d = -1;
    instance(ch, "\\pipe\\w", 2, 0x05FF, &d, 4321);
    int32_t param = -1;
    Bytes none = ask(a, _mcp_WAITPIPE, str0("\\PIPE\\W"), 0, &param);
    EXPECT_EQ(param, 0) << "no instance listens";
    EXPECT_EQ(none, (Bytes{0xE1, 0x10, 0, 0})) << "the default time-out";
    EXPECT_EQ(pipeserv_waitpending("\\pipe\\w"), 1);
    EXPECT_TRUE(ask(a, _mcp_WAITPIPE, str0("\\pipe\\unknown"), 0, &param).empty());
    EXPECT_EQ(param, 3);

    // A connect that must not wait answers 233 and leaves the instance listening; it releases
    // the armed wake-up to every server process.
    put(ch, connect_rec(d, "\\pipe\\w", true));
    EXPECT_EQ(get(ch), (Bytes{3, 233}));
    for (const Srv *s : {&a, &b}) {
        CtrlMessage m;
        Bytes pl;
        ASSERT_TRUE(recv(*s, &m, &pl));
        EXPECT_EQ(m.kind, CTRLMSG_REQUEST);
        EXPECT_EQ(m.type, _mcp_WAKEPIPE);
        EXPECT_EQ(pl, str0("/pipe/w"));
    }
    EXPECT_EQ(pipeserv_waitpending("\\pipe\\w"), 0);
    EXPECT_TRUE(ask(a, _mcp_WAITPIPE, str0("\\pipe\\w"), 0, &param).empty());
    EXPECT_EQ(param, 1) << "listening";

    // Disconnect of a listening instance sends nothing and ends the listening.
    put(ch, handle_rec(NMP_DISCONNECT, d));
    EXPECT_TRUE(silent(ch));
    ask(a, _mcp_WAITPIPE, str0("\\pipe\\w"), 0, &param);
    EXPECT_EQ(param, 0);

    // A waiting connect answers nothing until a client opens; a connect on a connected
    // instance is refused with 1; disconnect then gives a new data end.
    put(ch, connect_rec(d, "\\pipe\\w", false));
    EXPECT_TRUE(silent(ch));
    for (const Srv *s : {&a, &b}) {
        CtrlMessage m;
        Bytes pl;
        ASSERT_TRUE(recv(*s, &m, &pl));
        EXPECT_EQ(m.type, _mcp_WAKEPIPE);
    }
    Bytes id = ask(a, _mcp_OPENPIPE, open_payload("\\pipe\\w"), 2);
    ASSERT_EQ(id.size(), 4u);
    int c = client_end(a);
    ASSERT_GE(c, 0);
    Bytes notice = get(ch);
    ASSERT_GE(notice.size(), 3u);
    EXPECT_EQ(pipeserv_state(get32(id.data())), NMI_CONNECTED);
    put(ch, connect_rec(d, "\\pipe\\w", true));
    EXPECT_EQ(get(ch), (Bytes{3, 1}));
    put(ch, handle_rec(NMP_DISCONNECT, d));
    EXPECT_EQ(get(ch), (Bytes{4, 0}));
    int fresh = get_fd(ch);
    EXPECT_GE(fresh, 0);
    EXPECT_EQ(pipeserv_state(get32(id.data())), 0) << "the instance has a new id";
    EXPECT_EQ(pipeserv_instances("\\pipe\\w"), 1);
    hang_up(ch);
}

// Refusals of _mcp_OPENPIPE: one status byte and no descriptor.
TEST_F(PipeservTest, OpenPipeRefusals) {
    Srv s = srv();
    int ch = channel();
    int din = -1, dout = -1, didle = -1;
    instance(ch, "\\pipe\\in", 0, 0x00FF, &din);
    instance(ch, "\\pipe\\out", 1, 0x00FF, &dout);
    instance(ch, "\\pipe\\idle", 2, 0x00FF, &didle);
    for (auto [d, n] : {std::pair{din, "\\pipe\\in"}, std::pair{dout, "\\pipe\\out"}}) {
        put(ch, connect_rec(d, n, true));
        EXPECT_EQ(get(ch), (Bytes{3, 233}));
    }
    Bytes cut = open_payload("\\pipe\\idle");
    cut.resize(cut.size() - 1);
    Bytes noname = {'\\', 'p'};
    struct Row {
        const char *what;
        Bytes payload;
        int32_t access;
        unsigned char status;
    } rows[] = {
        {"unknown pipe", open_payload("\\pipe\\nothing"), 2, 3},
        {"read from an inbound pipe", open_payload("\\pipe\\in"), 0, 5},
        {"read-write on an inbound pipe", open_payload("\\pipe\\in"), 2, 5},
        {"write to an outbound pipe", open_payload("\\pipe\\out"), 1, 5},
        {"read-write on an outbound pipe", open_payload("\\pipe\\out"), 2, 5},
        {"no listening instance", open_payload("\\pipe\\idle"), 2, 231},
        {"words cut short", cut, 2, 87},
        {"name not terminated", noname, 2, 87},
        {"access outside 0-2", open_payload("\\pipe\\in"), 3, 87},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ask(s, _mcp_OPENPIPE, row.payload, row.access), Bytes{row.status});
        EXPECT_FALSE(pump_until([&] { return readable(s.end); }, 100)) << "nothing follows";
        EXPECT_TRUE(silent(ch));
    }
    hang_up(ch);
}

// A successful open: the id, the pipe mode and the client end; the program learns of the client
// by the connect notice (at once when its connect waits, else on its next connect).
TEST_F(PipeservTest, OpenPipeConnectsClientAndProgram) {
    Srv s = srv();
    int ch = channel();

    // Its only instance, the connect waiting: the instance's own data pipe goes to the client.
    int d = -1;
    instance(ch, "\\pipe\\solo", 2, 0x0504, &d);
    put(ch, connect_rec(d, "\\pipe\\solo", false));
    EXPECT_TRUE(silent(ch));
    int32_t mode = 0;
    Bytes id = ask(s, _mcp_OPENPIPE, open_payload("\\PIPE\\Solo"), 2, &mode);
    ASSERT_EQ(id.size(), 4u);
    EXPECT_EQ(mode, 0x0504);
    int c = client_end(s);
    ASSERT_GE(c, 0);
    Bytes want = cat(cat(Bytes{3, 0, 1}, str0("alice")), str0("PCONE"));
    want.insert(want.end(), {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0});
    EXPECT_EQ(get(ch), want) << "no descriptor follows";
    EXPECT_TRUE(silent(ch));
    flows(c, d, "request");
    flows(d, c, "answer");
    EXPECT_EQ(pipeserv_state(get32(id.data())), NMI_CONNECTED);

    // Two instances, nobody connecting yet: a new pair; the instance's old end gets its handle
    // and goes, and the next connect carries the program's new end.
    int d1 = -1, d2 = -1;
    instance(ch, "\\pipe\\duo", 2, 0x0502, &d1);
    instance(ch, "\\pipe\\duo", 2, 0x0502, &d2);
    put(ch, connect_rec(d1, "\\pipe\\duo", true));
    EXPECT_EQ(get(ch), (Bytes{3, 233}));
    Bytes id2 = ask(s, _mcp_OPENPIPE, open_payload("\\pipe\\duo", 7), 2);
    ASSERT_EQ(id2.size(), 4u);
    int c2 = client_end(s);
    ASSERT_GE(c2, 0);
    EXPECT_EQ(pipeserv_state(get32(id2.data())), NMI_CLIENTWAIT);
    unsigned char h[8] = {};
    struct pollfd p = {d1, POLLIN, 0};
    ASSERT_EQ(1, str_poll(&p, 1, 2000));
    int err = 0;
    ASSERT_EQ(2, pipe_recvmax(d1, h, sizeof h, &err));
    EXPECT_EQ(h[0] | h[1] << 8, d1) << "the handle on the old data end";
    put(ch, connect_rec(d1, "\\pipe\\duo", true));
    Bytes n2 = get(ch);
    ASSERT_GE(n2.size(), 3u);
    EXPECT_EQ(n2[2], 0) << "a descriptor follows";
    int pd = get_fd(ch);
    ASSERT_GE(pd, 0);
    flows(c2, pd, "ping");
    flows(pd, c2, "pong");
    EXPECT_EQ(pipeserv_state(get32(id2.data())), NMI_CONNECTED);

    // _mcp_INFOPIPE and _mcp_CLOSEPIPE.
    EXPECT_EQ(ask(s, _mcp_INFOPIPE, str0("\\pipe\\duo")), (Bytes{0, 4, 0, 4, 2, 2, 4}));
    EXPECT_TRUE(ask(s, _mcp_INFOPIPE, str0("\\pipe\\nope")).empty());
    request(s, _mcp_CLOSEPIPE, id2);
    pump(10);
    EXPECT_EQ(pipeserv_state(get32(id2.data())), 0);
    EXPECT_EQ(pipeserv_instances("\\pipe\\duo"), 1);
    request(s, _mcp_CLOSEPIPE, Bytes{0xFF, 0xFF, 0, 0});
    pump(10);
    EXPECT_EQ(pipeserv_instances("\\pipe\\duo"), 1) << "an unknown id changes nothing";
    hang_up(ch);
}

// A server process that stops reading: the descriptor that follows an _mcp_OPENPIPE answer
// waits for room in the worker, and the loop goes on serving the others.
TEST_F(PipeservTest, FullServerPipeHoldsNoOneUp) {
    alarm(15);
    Srv s = srv(), other = srv();
    int ch = channel();
    int d = -1;
    instance(ch, "\\pipe\\solo", 2, 0x0504, &d);
    put(ch, connect_rec(d, "\\pipe\\solo", false));
    EXPECT_TRUE(silent(ch));
    // The process's pipe filled with answers of the answer's size; one is read, so the answer
    // itself fits and the descriptor after it does not.
    CtrlMessage m = {CTRLMSG_REPLY, 1, 1, _mcp_OPENPIPE, 4, 0, 0, 0};
    unsigned char fill[CTRLMSG_SIZE + 4] = {};
    CtrlMessage_pack(&m, fill);
    int filled = 0;
    while (mcp_write(s.pipe, fill, sizeof fill) == 0)
        filled++;
    ASSERT_GT(filled, 0);
    unsigned char scratch[sizeof fill];
    ASSERT_EQ(0, spipereadall(s.end, scratch, sizeof scratch));
    filled--;
    request(s, _mcp_OPENPIPE, open_payload("\\PIPE\\Solo"), 2);
    pump(5);
    EXPECT_EQ(ask(other, _mcp_INFOPIPE, str0("\\pipe\\solo")).size(), 7u)
        << "the loop waited for the stopped process";
    // The process reads again: the fill, the answer, then the client's end.
    for (int i = 0; i < filled; i++)
        ASSERT_EQ(0, spipereadall(s.end, scratch, sizeof scratch));
    CtrlMessage r;
    Bytes id;
    ASSERT_TRUE(recv(s, &r, &id));
    EXPECT_EQ(r.type, _mcp_OPENPIPE);
    ASSERT_EQ(id.size(), 4u);
    int c = client_end(s);
    ASSERT_GE(c, 0);
    EXPECT_FALSE(s.p->flags & SRVPROC_BROKEN);
    hang_up(ch);
}

// A program that dies while a client waits for its connect: the client's path hangs up and
// every instance goes; a hang-up on the data end of an idle instance frees it alone.
TEST_F(PipeservTest, ProgramDeathFreesInstances) {
    Srv s = srv();
    int ch = channel();
    int d1 = -1, d2 = -1;
    instance(ch, "\\pipe\\die", 2, 0x00FF, &d1);
    instance(ch, "\\pipe\\die", 2, 0x00FF, &d2);
    hang_up(d2);
    ends.erase(std::remove(ends.begin(), ends.end(), d2), ends.end());
    EXPECT_TRUE(pump_until([&] { return pipeserv_instances("\\pipe\\die") == 1; }));
    put(ch, connect_rec(d1, "\\pipe\\die", true));
    EXPECT_EQ(get(ch), (Bytes{3, 233}));
    Bytes id = ask(s, _mcp_OPENPIPE, open_payload("\\pipe\\die"), 2);
    ASSERT_EQ(id.size(), 4u);
    int c = client_end(s);
    ASSERT_GE(c, 0);
    EXPECT_EQ(pipeserv_state(get32(id.data())), NMI_CLIENTWAIT);
    hang_up(ch);
    hang_up(d1);
    EXPECT_TRUE(pump_until([&] { return hung_up(c); })) << "the waiting client sees the end";
    EXPECT_TRUE(pump_until([&] { return pipeserv_instances("\\pipe\\die") == -1; }));
    EXPECT_EQ(pipeserv_state(get32(id.data())), 0);
}

#ifdef PIPESRV_PATH
// The test program obtains its channel through the control pipe and serves a client that a
// server process opened.
TEST_F(PipeservTest, PipeServerProgramThroughTheControlPipe) {
    ASSERT_EQ(1, ctrlcom_start());
    Srv s = srv();
    pid_t pid = ozktest::start_child([] {
        execl(PIPESRV_PATH, "pipesrv", "\\PIPE\\echo", "2", "0x05FF", (char *)nullptr);
        return 127;
    });
    // Until its instance listens the open is refused with 3 (no pipe) or 231 (busy).
    Bytes id;
    for (long end = now_ms() + 10000; now_ms() < end; pump(5)) {
        id = ask(s, _mcp_OPENPIPE, open_payload("\\pipe\\echo"), 2);
        if (id.size() == 4)
            break;
        ASSERT_EQ(id.size(), 1u);
        EXPECT_TRUE(id[0] == 3 || id[0] == 231) << int(id[0]);
        usleep(20000);
    }
    ASSERT_EQ(id.size(), 4u) << "the program's instance never listened";
    int c = client_end(s);
    ASSERT_GE(c, 0);
    int err = 0;
    ASSERT_EQ(0, pipe_send(c, "hello", 5, nullptr, 0, 0, &err));
    struct pollfd p = {c, POLLIN, 0};
    ASSERT_EQ(1, str_poll(&p, 1, 5000));
    char buf[16] = {};
    EXPECT_EQ(5, pipe_recvmax(c, buf, sizeof buf, &err));
    EXPECT_STREQ("hello", buf);
    close(c);
    ends.erase(std::remove(ends.begin(), ends.end(), c), ends.end());
    int status = -1;
    EXPECT_TRUE(pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(pump_until([&] { return pipeserv_channels() == 0; }));
    ctrlcom_stop();
}
#endif

} // namespace
