// The listener against nbprovd in a private network namespace (root only): raw NetBIOS clients
// run in a thread while the test drives ozk.ctrl's poll loop; server processes are stand-in
// records whose pipes the test reads.
#include "listener.h"

#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/netbios.h"
#include "core/shmem.h"
#include "ctrlcom.h"
#include "ctrlstop.h"
#include "mcpwork.h"
#include "nbbed.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *kNet = "/dev/nbt,/dev/nbt-dg,2";

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int tick_ready(void *, intptr_t fd, intptr_t) {
    uint64_t n;
    if (read((int)fd, &n, sizeof n) < 0)
        return 0;
    return 0;
}

int stop_msg = 0;
void record_stop(int msgno) {
    stop_msg = msgno;
}

// The session request to TESTSRV with a 16-byte calling name; the answer's first byte (0x82
// positive), or -1.
int request_session(int s, const std::string &calling16) {
    std::string enc(1, (char)32);
    for (unsigned char c : calling16) {
        enc += (char)('A' + (c >> 4));
        enc += (char)('A' + (c & 15));
    }
    enc += '\0';
    std::string req = nbbed::session_request(nbbed::encode("TESTSRV", 0x20), enc);
    if (send(s, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size())
        return -1;
    std::string a = nbbed::read_answer(s, 3000, 4);
    return a.size() == 4 ? (unsigned char)a[0] : -1;
}

std::string name16(const char *name, unsigned char suffix = 0) {
    std::string n(16, ' ');
    memcpy(&n[0], name, strnlen(name, 15));
    n[15] = (char)suffix;
    return n;
}

// A negotiate request of len bytes: flags2 at 10, the four ids at 24-31 (when they fit), framed
// as one NetBIOS session message.
std::string negotiate(uint16_t flags2, const unsigned char ids[8], size_t len) {
    std::string smb(len, '\0');
    const unsigned char head[5] = {0xFF, 'S', 'M', 'B', 0x72};
    for (size_t i = 0; i < 5 && i < len; i++)
        smb[i] = (char)head[i];
    if (len >= 12) {
        smb[10] = (char)(flags2 & 0xFF);
        smb[11] = (char)(flags2 >> 8);
    }
    for (size_t i = 0; i < 8 && 24 + i < len; i++)
        smb[24 + i] = (char)ids[i];
    std::string h = {0, 0, (char)(len >> 8), (char)(len & 0xFF)};
    return h + smb;
}

// The refusal as a client must see it, framed: NT status in 5-8 with flags2 0x4000, or class
// and code with flags2 0; ids at 24-31 or zeros.
std::string refusal(bool nt, uint32_t status, int cls, int code, const unsigned char *ids) {
    std::string r(37, '\0');
    r[0] = (char)0xFF;
    r[1] = 'S';
    r[2] = 'M';
    r[3] = 'B';
    r[4] = 0x72;
    if (nt) {
        for (int i = 0; i < 4; i++)
            r[5 + i] = (char)(status >> (8 * i));
        r[11] = 0x40;
    } else {
        r[5] = (char)cls;
        r[7] = (char)(code & 0xFF);
        r[8] = (char)(code >> 8);
    }
    r[9] = (char)0x80;
    if (ids != nullptr)
        memcpy(&r[24], ids, 8);
    r[32] = 1;
    r[33] = r[34] = (char)0xFF;
    return std::string("\x00\x00\x00\x25", 4) + r;
}

std::string hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Seconds until the peer closes s (recv gives 0 or an error), at most limit; -1 on time-out.
double time_to_close(int s, double limit) {
    double t0 = now_s();
    struct timeval tv = {0, 100 * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    while (now_s() - t0 < limit) {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return now_s() - t0;
    }
    return -1;
}

// What a stand-in server process received on its pipe: a descriptor and the record.
struct Handoff {
    int fd = -1;
    std::string record;
};

class ListenerTest : public ::testing::Test {
protected:
    std::vector<unsigned char> scnts = std::vector<unsigned char>(SCNTS_SIZE);
    std::vector<unsigned char> names;
    int tick = -1;
    int nextpid = 10000000; // above any pid_max: SIGKILL to them finds nobody

    void SetUp() override {
        if (!ozktest::is_root())
            GTEST_SKIP() << "needs root";
        std::string why;
        ASSERT_TRUE(nbbed::start_bed(&why)) << why;
        Ini_kadd(INI_NETWORK, kNet);
        Ini_kadd(INI_LISTENNAME, "TESTSRV");
        Scnts = scnts.data();
        shared_memory_attached = 1;
        scnts_set(SC_MINVCSPERPROC, 100); // every VC goes to the least-loaded stand-in
        scnts_set(SC_MAXVCSPERPROC, 32);
        scnts_set(SC_NUMPROCSLOTS, 8);
        scnts_set(SC_VCSPERPROC, 31);
        scnts_set(SC_MAXVCS, 210);
        scnts_set(SC_NUMCLIENTNAMES, 211);
        scnts_set(SC_KEEPSPARESERVER, 0);
        names.assign(211 * CLIENTNAME_SIZE, 0);
        for (int i = 0; i < 211; i++)
            names[i * CLIENTNAME_SIZE + 16] = names[i * CLIENTNAME_SIZE + 17] = 255;
        Clientname = names.data();
        ctrl_stop_fn = record_stop;
        listener_drop_seconds = 2;
        alarm(100);
    }
    void TearDown() override {
        alarm(0);
        if (ozktest::is_root())
            nbbed::stop_nbprovd();
        if (HasFailure())
            fprintf(stderr, "nbprovd log:\n%s\n", nbbed::log_text().c_str());
    }

    // Starts the listener in this process (its standard descriptors kept for the test output)
    // and the scheduler, with a 20 ms tick so that the loop notices the client thread.
    void start() {
        task_create(nullptr, nullptr, 0, 1);
        int o1 = dup(1), o2 = dup(2);
        int rc = listener_start("TESTSRV");
        dup2(o1, 1);
        dup2(o2, 2);
        close(o1);
        close(o2);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(2, listener_count());
        tick = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        struct itimerspec it = {{0, 20 * 1000 * 1000}, {0, 20 * 1000 * 1000}};
        timerfd_settime(tick, 0, &it, nullptr);
        fpoll_add(tick, tick_ready, nullptr, tick, POLLIN);
        task_start();
    }

    void pump(
        double seconds, const std::function<bool()> &done = [] { return false; }) {
        double end = now_s() + seconds;
        while (!done() && now_s() < end) {
            fpoll_poll();
            task_swtch();
        }
    }

    // Runs fn in a thread while the loop runs; false when it did not finish in time.
    bool with_client(const std::function<void()> &fn, double limit = 20) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        pump(limit, [&] { return done.load(); });
        bool ok = done.load();
        if (!ok)
            pump(30, [&] { return done.load(); });
        t.join();
        return ok;
    }

    // A stand-in server process serving the given names; the test keeps the pipe's other end.
    SrvProc *fake(int *end, std::vector<const char *> served = {}) {
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        SrvProc *p = Slist.add(nextpid++, fds[0]);
        for (const char *n : served)
            EXPECT_EQ(1, Slist.add_vcname(p, n, 0, 255));
        *end = fds[1];
        return p;
    }

    // The next hand-off waiting on a stand-in's pipe, if any.
    static bool handoff(int end, Handoff *h) {
        struct pollfd p = {end, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        int err = 0;
        h->fd = pipe_recvfd(end, &err);
        if (h->fd < 0)
            return false;
        unsigned char rec[CLIENTRECORD_SIZE + 8];
        int n = pipe_recvmax(end, rec, sizeof rec, &err);
        if (n < 0)
            return false;
        h->record.assign((const char *)rec, (size_t)n);
        return true;
    }
};

// ---- Refusals -----------------------------------------------------------------------------------

struct RefusalRow {
    const char *what;
    bool paused;
    uint16_t flags2;
    size_t len;
    bool nt;
    uint32_t status;
    int code;
    bool ids_echoed;
    size_t first_piece; // bytes sent before a pause (0: all at once)
};

TEST_F(ListenerTest, RefusalMatrix) {
    int end = -1;
    fake(&end, {"KNOWN"});
    Ini_kadd(INI_MAXCLIENTS, "1"); // KNOWN fills the server
    start();
    const RefusalRow rows[] = {
        {"power failure, NT", true, 0xC801, 40, true, 0xC00000CF, 4, true, 0},
        {"power failure, DOS after NT", true, 0x0001, 40, false, 0, 4, true, 0},
        {"maxclients, NT", false, 0x4000, 40, true, 0xC00000D0, 89, true, 0},
        {"maxclients, DOS after NT", false, 0x8000, 40, false, 0, 89, true, 0},
        {"short request: flags2 used, no ids", false, 0x4000, 20, true, 0xC00000D0, 89, false, 0},
        {"request in pieces, flags2 in the second", false, 0x4000, 60, true, 0xC00000D0, 89, true,
         4 + 6},
    };
    const unsigned char ids[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    int noresource = 0;
    int n = 0;
    for (const auto &r : rows) {
        ctrl_paused = r.paused ? 1 : 0;
        std::string calling = "NEWPC" + std::to_string(n++);
        std::string got;
        int answer = -1;
        ASSERT_TRUE(with_client([&] {
            int s = nbbed::tcp_connect("127.0.0.1");
            answer = request_session(s, name16(calling.c_str()));
            std::string req = negotiate(r.flags2, ids, r.len);
            size_t first = r.first_piece ? r.first_piece : req.size();
            send(s, req.data(), first, MSG_NOSIGNAL);
            if (first < req.size()) {
                usleep(300 * 1000);
                send(s, req.data() + first, req.size() - first, MSG_NOSIGNAL);
            }
            got = nbbed::read_answer(s, 3000, 41);
            close(s);
        })) << r.what;
        EXPECT_EQ(0x82, answer) << r.what;
        EXPECT_EQ(hex(refusal(r.nt, r.status, 2, r.code, r.ids_echoed ? ids : nullptr)), hex(got))
            << r.what;
        if (!r.paused)
            noresource++;
        EXPECT_EQ(noresource, (int)scnts_get(SC_NORESOURCE)) << r.what;
    }
    Handoff h;
    EXPECT_FALSE(handoff(end, &h));
    EXPECT_EQ(0, scnts_get(SC_SESSIONS));
    EXPECT_EQ(1, scnts_get(SC_TOTALVCS));
}

// Kept until the next input, or the drop time; a client silent before its negotiate is closed
// after netmsgwait without an answer.
TEST_F(ListenerTest, RefusedConnectionIsDroppedOnInputOrAfterTheDropTime) {
    Ini_kadd(INI_NETMSGWAIT, "2");
    start();
    ctrl_paused = 1;
    const unsigned char ids[8] = {};
    struct Row {
        const char *what;
        size_t request; // negotiate bytes sent, 0 none
        bool input_after;
        double min, max;
        size_t answer;
    } rows[] = {
        {"input after the refusal", 40, true, 0, 0.5, 41},
        {"silent after the refusal", 40, false, 1.0, 3.5, 41},
        {"silent after a long request: its rest is no input", 100, false, 1.0, 3.5, 41},
        {"silent before its negotiate", 0, false, 1.0, 3.5, 0},
    };
    for (const auto &r : rows) {
        double took = -1;
        std::string got;
        ASSERT_TRUE(with_client([&] {
            int s = nbbed::tcp_connect("127.0.0.1");
            request_session(s, name16("SLOWPC"));
            if (r.request > 0) {
                std::string req = negotiate(0, ids, r.request);
                send(s, req.data(), req.size(), MSG_NOSIGNAL);
                got = nbbed::read_answer(s, 3000, 41);
            }
            if (r.input_after)
                send(s, "x", 1, MSG_NOSIGNAL);
            took = time_to_close(s, 6);
            close(s);
        })) << r.what;
        EXPECT_EQ(r.answer, got.size()) << r.what;
        EXPECT_GE(took, r.min) << r.what;
        EXPECT_LE(took, r.max) << r.what;
    }
}

// ---- Hand-off ---------------------------------------------------------------------------------

TEST_F(ListenerTest, ServedNameIsAcceptedOverMaxclientsAndHandedWithItsRecord) {
    int end = -1;
    SrvProc *p = fake(&end, {"CLIENT1"});
    Ini_kadd(INI_MAXCLIENTS, "1");
    start();
    std::string data;
    int answers[2] = {-1, -1};
    ASSERT_TRUE(with_client([&] {
        // The second session of a served client, then a new client that is refused.
        int s = nbbed::tcp_connect("127.0.0.1");
        answers[0] = request_session(s, name16("CLIENT1"));
        std::string msg = std::string("\x00\x00\x00\x05", 4) + "hello";
        send(s, msg.data(), msg.size(), MSG_NOSIGNAL);
        int t = nbbed::tcp_connect("127.0.0.1");
        answers[1] = request_session(t, name16("OTHER"));
        std::string req = negotiate(0, (const unsigned char *)"\0\0\0\0\0\0\0\0", 40);
        send(t, req.data(), req.size(), MSG_NOSIGNAL);
        data = nbbed::read_answer(t, 3000, 41);
        close(t);
        close(s);
    }));
    EXPECT_EQ(0x82, answers[0]);
    EXPECT_EQ(0x82, answers[1]);
    EXPECT_EQ(41u, data.size()); // OTHER refused
    Handoff h;
    ASSERT_TRUE(handoff(end, &h));
    std::string want(CLIENTRECORD_SIZE, '\0');
    memcpy(&want[0], "CLIENT1", 7);
    memcpy(&want[17], "/dev/nbt", 8);
    EXPECT_EQ(hex(want), hex(h.record));
    // The passed descriptor is the client's session.
    std::string first = nbbed::read_answer(h.fd, 3000, 9);
    EXPECT_EQ(std::string("\x00\x00\x00\x05hello", 9), first);
    close(h.fd);
    Handoff more;
    EXPECT_FALSE(handoff(end, &more));
    EXPECT_EQ(2, p->vccount);
    EXPECT_EQ(2, scnts_get(SC_TOTALVCS));
    EXPECT_EQ(1, scnts_get(SC_CLIENTS));
    EXPECT_EQ(1, scnts_get(SC_SESSIONS));
}

// Sessions that reach the listening descriptor before the loop looks at it are all accepted,
// though the transport reports them as one readiness.
TEST_F(ListenerTest, CallsWaitingTogetherAreAllAccepted) {
    int end = -1;
    fake(&end);
    start();
    std::vector<int> socks;
    for (int i = 0; i < 5; i++) {
        int s = nbbed::tcp_connect("127.0.0.1");
        ASSERT_GE(s, 0);
        std::string calling = name16(("TOGETHER" + std::to_string(i)).c_str());
        std::string enc = nbbed::encode(("TOGETHER" + std::to_string(i)).c_str(), 0);
        std::string req = nbbed::session_request(nbbed::encode("TESTSRV", 0x20), enc);
        ASSERT_EQ((ssize_t)req.size(), send(s, req.data(), req.size(), MSG_NOSIGNAL));
        socks.push_back(s);
    }
    usleep(300 * 1000); // nbprovd hands all of them over meanwhile
    std::vector<std::string> answers;
    ASSERT_TRUE(with_client([&] {
        for (int s : socks)
            answers.push_back(nbbed::read_answer(s, 3000, 4));
    }));
    for (size_t i = 0; i < answers.size(); i++)
        EXPECT_EQ(hex(std::string("\x82\0\0\0", 4)), hex(answers[i])) << i;
    pump(0.3);
    int handed = 0;
    Handoff h;
    while (handoff(end, &h)) {
        handed++;
        close(h.fd);
    }
    EXPECT_EQ(5, handed);
    for (int s : socks)
        close(s);
}

// A server process that reads nothing (stopped) with a full pipe: the hand-off waits for room
// without holding the poll loop, then the process counts as broken and the client goes; the next
// client goes to another process.
TEST_F(ListenerTest, FullPipeOfAStoppedProcessDoesNotHoldTheLoop) {
    int stuck_end = -1, other_end = -1;
    SrvProc *stuck = fake(&stuck_end, {"A1"});
    SrvProc *other = fake(&other_end, {"B1", "B2"});
    fcntl(stuck->pipe, F_SETFL, fcntl(stuck->pipe, F_GETFL) | O_NONBLOCK);
    std::string junk(4096, 'j');
    int err = 0;
    while (pipe_send(stuck->pipe, junk.data(), (int)junk.size(), nullptr, 0, 0, &err) == 0)
        ;
    ASSERT_EQ(EAGAIN, err);
    fcntl(stuck->pipe, F_SETFL, fcntl(stuck->pipe, F_GETFL) & ~O_NONBLOCK);
    mcpwork_write_wait = 2; // a wait of at least one second
    start();
    int ticks_before = 0;
    double closed_after = -1;
    std::atomic<int> ticks{0};
    fpoll_delete(tick);
    fpoll_add(
        tick,
        [](void *a, intptr_t fd, intptr_t) {
            uint64_t n;
            if (read((int)fd, &n, sizeof n) > 0)
                *(std::atomic<int> *)a += (int)n;
            return 0;
        },
        &ticks, tick, POLLIN);
    ASSERT_TRUE(with_client([&] {
        int s = nbbed::tcp_connect("127.0.0.1");
        EXPECT_EQ(0x82, request_session(s, name16("NEWPC")));
        ticks_before = ticks.load();
        closed_after = time_to_close(s, 6);
        close(s);
    }));
    EXPECT_GE(closed_after, 0);
    EXPECT_GT(ticks.load() - ticks_before, 10) << "the loop went on during the wait";
    EXPECT_TRUE(stuck->flags & SRVPROC_BROKEN);
    ASSERT_TRUE(with_client([&] {
        int s = nbbed::tcp_connect("127.0.0.1");
        EXPECT_EQ(0x82, request_session(s, name16("NEXTPC")));
        close(s);
    }));
    pump(0.3);
    Handoff h;
    ASSERT_TRUE(handoff(other_end, &h));
    EXPECT_EQ(0, memcmp(h.record.data(), "NEXTPC\0", 7));
    close(h.fd);
    EXPECT_EQ(3, other->vccount);
}

// ---- Passed-in clients
// ----------------------------------------------------------------------------

// A connection as another program would pass it: the client end of a TCP connection to port
// 139 of 127.0.0.2; the test keeps the server end.
struct PassedConn {
    int client = -1, server = -1;
    bool make() {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(139);
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        if (bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0) {
            close(l);
            return false;
        }
        client = nbbed::tcp_connect("127.0.0.2");
        server = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        close(l);
        return client >= 0 && server >= 0;
    }
};

struct PassRow {
    const char *what;
    int record_len; // bytes written as the record; -1: nothing
    bool send_fd;
    bool close_side; // the sender hangs up after writing
    std::function<void(unsigned char *)> edit;
    bool accepted;
};

TEST_F(ListenerTest, PassedInClientTable) {
    int end = -1;
    SrvProc *p = fake(&end, {"KNOWN"});
    start();
    ASSERT_NE(nullptr, ctrlcom_client);
    auto none = [](unsigned char *) {};
    const PassRow rows[] = {
        {"88 bytes and a descriptor", 88, true, false, none, true},
        {"short record", 60, true, false, none, false},
        {"long record", 100, true, false, none, false},
        {"missing descriptor", 88, false, true, none, false},
        {"dialect index 11", 88, true, false, [](unsigned char *r) { r[74] = 11; }, false},
        {"name without NUL", 88, true, false, [](unsigned char *r) { memset(r, 'A', 17); }, false},
        {"empty name", 88, true, false, [](unsigned char *r) { memset(r, 0, 17); }, false},
        {"device name without NUL", 88, true, false,
         [](unsigned char *r) { memset(r + 17, 'd', 50); }, false},
        {"unknown network", 88, true, false, [](unsigned char *r) { r[68] = 7; }, false},
    };
    int accepted = 0;
    for (const auto &r : rows) {
        unsigned char rec[100] = {};
        memcpy(rec, "PASSED", 6);
        memcpy(rec + 17, "/dev/nbt", 8);
        rec[72] = 1;  // negotiate read
        rec[73] = 3;  // position in the client's list
        rec[74] = 10; // last dialect of the server's table
        rec[76] = 1;  // remote-boot client
        memset(rec + 80, 0xEE, 4);
        rec[84] = 0x34; // pid 0x1234
        rec[85] = 0x12;
        rec[86] = 0x78; // mid 0x5678
        rec[87] = 0x56;
        r.edit(rec);
        PassedConn c;
        ASSERT_TRUE(c.make()) << r.what;
        int side[2], err = 0;
        ASSERT_EQ(0, pipe_pair(side, 0, &err));
        if (r.record_len > 0) {
            ASSERT_EQ(0, pipe_send(side[1], rec, r.record_len, nullptr, 0, 0, &err));
        }
        if (r.send_fd) {
            ASSERT_EQ(0, pipe_sendfd(side[1], c.client, &err));
        }
        close(c.client);
        if (r.close_side)
            close(side[1]);
        ctrlcom_client(side[0]);
        double t0 = now_s();
        pump(3, [&] {
            struct pollfd q = {end, POLLIN, 0};
            return poll(&q, 1, 0) == 1 || (!r.accepted && now_s() - t0 > 0.5);
        });
        Handoff h;
        bool got = handoff(end, &h);
        EXPECT_EQ(r.accepted, got) << r.what;
        if (got) {
            accepted++;
            std::string want((const char *)rec, CLIENTRECORD_SIZE);
            memset(&want[80], 0, 4);
            EXPECT_EQ(hex(want), hex(h.record)) << r.what;
            close(h.fd);
            unsigned char *slot = nullptr;
            for (int i = 0; i < p->nvcs; i++)
                if (strcmp((const char *)p->vcnames + i * VCNAME_SIZE, "PASSED") == 0)
                    slot = p->vcnames + i * VCNAME_SIZE;
            ASSERT_NE(nullptr, slot) << r.what;
            EXPECT_EQ(VCNAME_RIPL, slot[16] & VCNAME_RIPL) << r.what;
        } else {
            // The connection was closed, not kept.
            EXPECT_GE(time_to_close(c.server, 2), 0) << r.what;
        }
        EXPECT_EQ(1 + accepted, p->vccount) << r.what;
        // The side pipe is closed in every case.
        if (!r.close_side) {
            char b;
            struct pollfd q = {side[1], POLLIN, 0};
            EXPECT_EQ(1, poll(&q, 1, 1000)) << r.what;
            EXPECT_LE(recv(side[1], &b, 1, MSG_DONTWAIT), 0) << r.what;
            close(side[1]);
        }
        close(c.server);
    }
}

// A passed-in connection refused while paused: its negotiate was read by the sender, so the
// response carries no ids and no NT status.
TEST_F(ListenerTest, PassedInClientRefusedWhilePaused) {
    start();
    ctrl_paused = 1;
    unsigned char rec[CLIENTRECORD_SIZE] = {};
    memcpy(rec, "PASSED", 6);
    rec[72] = 1;
    PassedConn c;
    ASSERT_TRUE(c.make());
    int side[2], err = 0;
    ASSERT_EQ(0, pipe_pair(side, 0, &err));
    ASSERT_EQ(0, pipe_send(side[1], rec, CLIENTRECORD_SIZE, nullptr, 0, 0, &err));
    ASSERT_EQ(0, pipe_sendfd(side[1], c.client, &err));
    close(c.client);
    ctrlcom_client(side[0]);
    std::string got;
    ASSERT_TRUE(with_client([&] { got = nbbed::read_answer(c.server, 3000, 41); }));
    EXPECT_EQ(hex(refusal(false, 0, 2, 4, nullptr)), hex(got));
    close(side[1]);
    close(c.server);
}

// ---- Slow and silent clients ------------------------------------------------------------------

TEST_F(ListenerTest, SilentClientsDoNotHoldTheListener) {
    int end = -1;
    fake(&end, {"KNOWN"});
    Ini_kadd(INI_MAXCLIENTS, "1");
    start();
    // A passed-in client whose sender never writes.
    int side[2], err = 0;
    ASSERT_EQ(0, pipe_pair(side, 0, &err));
    ctrlcom_client(side[0]);
    std::vector<int> held;
    double took = -1;
    int answer = -1;
    ASSERT_TRUE(with_client([&] {
        for (int i = 0; i < 20; i++) {
            int s = nbbed::tcp_connect("127.0.0.1");
            request_session(s, name16(("SILENT" + std::to_string(i)).c_str()));
            held.push_back(s);
        }
        std::string req =
            nbbed::session_request(nbbed::encode("TESTSRV", 0x20), nbbed::encode("HALF", 0));
        // From ten addresses: nbprovd itself takes at most 8 half requests from one.
        for (int i = 0; i < 50; i++) {
            std::string from = "127.0.1." + std::to_string(1 + i / 5);
            int s = nbbed::tcp_connect("127.0.0.1", from.c_str());
            send(s, req.data(), req.size() / 2, MSG_NOSIGNAL);
            held.push_back(s);
        }
        double t0 = now_s();
        int s = nbbed::tcp_connect("127.0.0.1");
        answer = request_session(s, name16("KNOWN"));
        took = now_s() - t0;
        held.push_back(s);
    }));
    EXPECT_EQ(0x82, answer);
    EXPECT_LT(took, 1.0);
    pump(0.5);
    Handoff h;
    ASSERT_TRUE(handoff(end, &h));
    EXPECT_EQ(0, memcmp(h.record.data(), "KNOWN\0", 6));
    close(h.fd);
    for (int s : held)
        close(s);
    close(side[1]);
}

// ---- Server processes started for clients
// ---------------------------------------------------------

#ifdef FAKESRV_PATH
// The real process start with the stand-in server program: a spare at start, a spare after a
// hand-off that leaves no idle process, and a new process that gets the client itself.
TEST_F(ListenerTest, ProcessesStartedForClientsAndAsSpares) {
    std::string bin = ozktest::fresh_dir("bin");
    ASSERT_TRUE(ozktest::write_file(bin + "/ozk.srv", ozktest::read_file(FAKESRV_PATH), 0755));
    std::vector<unsigned char> procstat(8 * PROCSTAT_SIZE);
    Procstat = procstat.data();
    procstat[0] = 1; // slot 0: ozk.ctrl
    scnts_set(SC_NUMPROCSLOTS, 8);
    scnts_set(SC_MINVCSPERPROC, 1);
    scnts_set(SC_KEEPSPARESERVER, 1);
    start();
    pump(0.5);
    ASSERT_EQ(1, slist_records()) << "the spare of the start";
    SrvProc *spare = slist_head();
    EXPECT_EQ(0, spare->vccount);

    auto slot_log = [](SrvProc *p) {
        return ozktest::read_file(
            ozktest::root_path("fakesrv." + std::to_string(p->slot) + ".log"));
    };
    std::vector<int> held;
    auto connect = [&](const char *name) {
        ASSERT_TRUE(with_client([&] {
            int s = nbbed::tcp_connect("127.0.0.1");
            EXPECT_EQ(0x82, request_session(s, name16(name))) << name;
            held.push_back(s);
        }));
        pump(2, [&] {
            for (SrvProc *p = slist_head(); p != nullptr;
                 p = p->forw == slist_head() ? nullptr : p->forw)
                if (slot_log(p).find(std::string("name=") + name + " ") != std::string::npos)
                    return true;
            return false;
        });
    };
    connect("FIRST"); // to the spare; then no idle process is left: another spare
    EXPECT_EQ(1, spare->vccount);
    EXPECT_NE(std::string::npos, slot_log(spare).find("name=FIRST ")) << slot_log(spare);
    ASSERT_EQ(2, slist_records());
    SrvProc *second = slist_head();
    EXPECT_EQ(0, second->vccount);

    scnts_set(SC_KEEPSPARESERVER, 0);
    connect("SECOND"); // to the idle one; no spare now
    EXPECT_EQ(1, second->vccount);
    ASSERT_EQ(2, slist_records());

    connect("THIRD"); // nothing below MinVCPerProc, nothing idle: a new process with the client
    ASSERT_EQ(3, slist_records());
    SrvProc *third = slist_head();
    EXPECT_EQ(1, third->vccount);
    std::string log = slot_log(third);
    std::string want(CLIENTRECORD_SIZE, '\0');
    memcpy(&want[0], "THIRD", 5);
    memcpy(&want[17], "/dev/nbt", 8);
    EXPECT_NE(std::string::npos, log.find("name=THIRD net=0 record=" + hex(want))) << log;
    EXPECT_LT(log.find("tuples-end"), log.find("name=THIRD")) << log;
    EXPECT_EQ(3, scnts_get(SC_SESSIONS));
    EXPECT_EQ(3, scnts_get(SC_TOTALVCS));
    for (int s : held)
        close(s);
    slist_end_all();
}
#endif

// ---- Start and the end of listening -----------------------------------------------------------

TEST_F(ListenerTest, StartPostsNamesAndPutsNullOnStandardDescriptors) {
    struct Row {
        const char *what;
        const char *listenname;
        int listening;
    } rows[] = {{"listening", "TESTSRV", 2}, {"no listenname", "", 0}};
    for (const auto &r : rows) {
        int st = ozktest::run_in_child([&] {
            Ini_kadd(INI_LISTENNAME, r.listenname);
            task_create(nullptr, nullptr, 0, 1);
            if (listener_start("TESTSRV") != 0)
                return 1;
            if (listener_count() != r.listening || ctrlcom_client == nullptr)
                return 2;
            for (int fd = 0; fd <= 2; fd++) {
                char path[64], link[64] = {};
                snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
                if (readlink(path, link, sizeof link - 1) < 0 || strcmp(link, "/dev/null") != 0)
                    return 3 + fd;
            }
            // The names in the shared table: TESTSRV unique, *SMBSERVER group.
            int unique = 0, group = 0;
            for (int i = 0; i < NB_NAMETABLE_ENTRIES; i++) {
                const unsigned char *e = Scnts + SC_NAMETABLE + i * NB_NAMEENTRY_SIZE;
                if (memcmp(e + 1, "TESTSRV", 7) == 0 && (e[0] & 3) == 1)
                    unique++;
                if (memcmp(e + 1, "*SMBSERVER", 10) == 0 && (e[0] & 3) == 2)
                    group++;
            }
            int want = r.listening ? 1 : 0;
            return unique == want && group == want ? 0 : 6;
        });
        EXPECT_EQ(0, ozktest::exit_code(st)) << r.what;
    }
}

TEST_F(ListenerTest, NameHeldElsewhereStopsWith6035) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        std::string n = name16("TESTSRV", 0x20);
        int net = 0;
        char c = nb_postname(&n[0], 5, &net) >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    int st = ozktest::run_in_child([] {
        task_create(nullptr, nullptr, 0, 1);
        return listener_start("TESTSRV") == 6035 ? 0 : 1;
    });
    EXPECT_EQ(0, ozktest::exit_code(st));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST_F(ListenerTest, LosingEveryNetworkStopsWith6059) {
    start();
    pump(0.2);
    EXPECT_EQ(0, stop_msg);
    ASSERT_TRUE(nbbed::stop_nbprovd());
    pump(5, [] { return stop_msg != 0; });
    EXPECT_EQ(6059, stop_msg);
    EXPECT_EQ(0, listener_count());
}

} // namespace
