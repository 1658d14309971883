// The TCP thread in a network namespace of the test's own: the name-server port (PortNo 0 gives
// 42), framed messages from many peers, the connection limit, slow peers, the receive time-out of
// a message in progress, name-service packets over TCP, the command channel and the handover of
// a connection to another thread and back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <malloc.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <mutex>

#include "commtest.h"
#include "wins/winscnf.h"

using namespace commtest;

namespace {

using Bytes = std::vector<uint8_t>;

void be32(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
uint32_t be32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes message(uint32_t context, uint32_t type, size_t size, std::vector<uint32_t> words = {}) {
    Bytes b(size < 12 ? 12 : size, 0);
    b[2] = 0x78;
    be32(b, 4, context);
    be32(b, 8, type);
    for (size_t i = 0; i < words.size() && 12 + 4 * i + 4 <= b.size(); i++)
        be32(b, 12 + 4 * i, words[i]);
    b.resize(size);
    return b;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
bool send_frame(int fd, const Bytes &body, uint32_t length) {
    uint8_t l[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                    uint8_t(length)};
    return write_all(fd, l, 4) && write_all(fd, body.data(), body.size());
}
bool send_frame(int fd, const Bytes &body) {
    return send_frame(fd, body, uint32_t(body.size()));
}
bool read_all(int fd, uint8_t *p, size_t n) {
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}
bool read_frame(int fd, Bytes *body) {
    uint8_t l[4];
    if (!read_all(fd, l, 4))
        return false;
    body->resize(uint32_t(l[0]) << 24 | uint32_t(l[1]) << 16 | uint32_t(l[2]) << 8 | l[3]);
    return read_all(fd, body->data(), body->size());
}
// End of stream or a reset: the server closed the connection.
bool sees_close(int fd) {
    uint8_t b;
    return recv(fd, &b, 1, 0) <= 0;
}
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// Bytes the process has allocated and not freed.
size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}
int32_t connections() {
    UxLockHolder hold(&InterlockedLock);
    return CommOpenConnections;
}

std::atomic<uint64_t> fake_now{1000};
uint64_t fake_clock() {
    return fake_now;
}

class TcpThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ExcProcessInit();
        ExcThreadInit();
        if (unshare(CLONE_NEWNET) != 0)
            return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        strcpy(ifr.ifr_name, "lo");
        ioctl(s, SIOCGIFFLAGS, &ifr);
        ifr.ifr_flags |= IFF_UP;
        ioctl(s, SIOCSIFFLAGS, &ifr);
        close(s);
        CommClock = fake_clock;
        WinsCnf.LogDetailedEvents = 1;
        WinsCnf.ServerState = WINS_SERVER_STEADY;
        MscCreateEvent(COMM_HANDOVER_EVENT_NAME, 0, &RplPullSynchWTcpThdEvtHd);
        MscCreateEvent(nullptr, 1, &WinsTermEvt);
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
        comm_create_pools();
        CnfPortNo = 0;
        comm_open_sockets();
        comm_start_threads();
        ready = true;
    }
    void SetUp() override {
        if (!ready)
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        ExcThreadInit();
        EchoReplication = true;
        clear_events();
        clear_handed();
    }
    void TearDown() override {
        for (int fd : peers)
            close(fd);
        peers.clear();
    }
    int connect_peer() {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(CnfPortNo));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        peers.push_back(s);
        return s;
    }
    // Starts an association; the server's context.
    uint32_t start(int s, uint32_t mine = 0x5150) {
        EXPECT_TRUE(send_frame(s, message(0, COMM_MSG_START, 41, {mine, COMM_VERSION, 0})));
        Bytes r;
        EXPECT_TRUE(read_frame(s, &r));
        EXPECT_EQ(be32(r, 8), COMM_MSG_START_RESPONSE);
        return r.size() >= 16 ? be32(r, 12) : 0;
    }
    // Sends data and reads its echo; true when the echo came back whole.
    bool echo(int s, uint32_t context, const std::string &text) {
        Bytes m = message(context, COMM_MSG_DATA, 12 + text.size());
        memcpy(m.data() + 12, text.data(), text.size());
        if (!send_frame(s, m))
            return false;
        Bytes r;
        return read_frame(s, &r) && r.size() == m.size() &&
               memcmp(r.data() + 12, text.data(), text.size()) == 0;
    }
    static bool ready;
    std::vector<int> peers;
};
bool TcpThread::ready;

TEST_F(TcpThread, PortZeroIsTheWellKnownPortAndStartDataStopWork) {
    EXPECT_EQ(CnfPortNo, 42u);
    int s = connect_peer();
    uint32_t ctx = start(s);
    EXPECT_NE(ctx, 0u);
    EXPECT_TRUE(echo(s, ctx, "first"));
    EXPECT_TRUE(echo(s, ctx, std::string(70000, 'x')));
    EXPECT_TRUE(send_frame(s, message(ctx, COMM_MSG_STOP, 40)));
    EXPECT_TRUE(sees_close(s));
}

TEST_F(TcpThread, ASecondListenerOnTheSamePortFailsTheStart) {
    int listening = CommListenSocket;
    uint32_t code = 0;
    ExcEnter {
        comm_open_sockets();
    }
    ExcLeave {
        code = ExcGetCode();
    }
    EXPECT_EQ(code, WINS_EXC_FAILURE);
    EXPECT_TRUE(has_event(0xC0011051));
    EXPECT_EQ(CommListenSocket, listening);
}

TEST_F(TcpThread, FramesUpToTheLimitAreReadAndAboveItTheConnectionCloses) {
    int s = connect_peer();
    uint32_t ctx = start(s);
    EXPECT_TRUE(echo(s, ctx, std::string(3110000 - 12, 'y')));
    EXPECT_TRUE(send_frame(s, Bytes{}, 3110001));
    EXPECT_TRUE(sees_close(s));
    EXPECT_TRUE(has_event(0xC00110BE));
}

TEST_F(TcpThread, BodiesShorterThanThreeBytesCloseTheConnection) {
    int s = connect_peer();
    EXPECT_TRUE(send_frame(s, Bytes{1, 2}));
    EXPECT_TRUE(sees_close(s));
}

TEST_F(TcpThread, ASlowPeerHoldsUpNobodyAndRunsOutAfterTheReceiveTimeOut) {
    int slow = connect_peer();
    uint8_t partial[3] = {0, 0, 0};
    ASSERT_TRUE(write_all(slow, partial, 3)); // most of a length, then nothing
    int other = connect_peer();
    uint32_t ctx = start(other);
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(echo(other, ctx, "go on " + std::to_string(i)));
    // One byte at a time, each at a later time; the message's start counts.
    fake_now += 299;
    uint8_t one = 40;
    ASSERT_TRUE(write_all(slow, &one, 1));
    EXPECT_TRUE(echo(other, ctx, "still"));
    fake_now += 1;
    ASSERT_TRUE(write_all(slow, &one, 1));
    EXPECT_TRUE(sees_close(slow));
    EXPECT_TRUE(has_event(0x8001102C));
    EXPECT_TRUE(echo(other, ctx, "after"));
}

TEST_F(TcpThread, AcceptsAtMost300ConnectionsAndRefusesTheNext) {
    // Closes of earlier tests are served no later than a message sent after them.
    int barrier = connect_peer();
    uint32_t ctx = start(barrier);
    ASSERT_TRUE(echo(barrier, ctx, "barrier"));
    int32_t before = connections();
    std::vector<int> many;
    for (int i = before; i < 300; i++) {
        int s = connect_peer();
        start(s);
        many.push_back(s);
    }
    EXPECT_EQ(connections(), 300);
    int refused = connect_peer();
    EXPECT_TRUE(sees_close(refused));
    EXPECT_TRUE(has_event(0xC00110AA));
    EXPECT_EQ(connections(), 300);
    for (int s : many)
        close(s);
    peers = {barrier, refused};
    while (connections() > before)
        ASSERT_TRUE(echo(barrier, ctx, "count"));
    EXPECT_EQ(connections(), before);
}

TEST_F(TcpThread, NameServicePacketsOverTcpGoToTheNameHandling) {
    int s = connect_peer();
    Bytes query(50, 0);
    query[0] = 0x12;
    query[1] = 0x34;
    query[2] = 0x01; // a query with recursion desired
    ASSERT_TRUE(send_frame(s, query));
    // The fake name handling records it; a second packet shows the first was taken.
    query[1] = 0x35;
    ASSERT_TRUE(send_frame(s, query));
    // Opcode 15 with or without the response bit carries all of the bits 0x78: an association
    // message, here one without a start, so the connection closes.
    Bytes op15(20, 0);
    op15[2] = 0xF8;
    op15[11] = COMM_MSG_DATA;
    ASSERT_TRUE(send_frame(s, op15));
    EXPECT_TRUE(sees_close(s));
    std::vector<Handed> h = handed();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].kind, ~0u);
    EXPECT_EQ(h[0].length, 50u);
    EXPECT_EQ(h[0].bytes[1], 0x34);
    EXPECT_EQ(h[1].bytes[1], 0x35);
    EXPECT_EQ(h[0].dialogue.Object, h[1].dialogue.Object);
    EXPECT_TRUE(has_event(0xC0011060));
}

// A query of exactly its own length (a header, a 34-byte name, QTYPE and QCLASS) is answered in
// its own buffer: the answer is longer than the request, by 6 bytes for a negative one and by
// 156 for a group of 25.
TEST_F(TcpThread, NameAnswersLongerThanTheirRequestFitTheFramesBuffer) {
    struct Case {
        int members;
        uint8_t rcode;
        uint8_t flags; // of each entry
    } cases[] = {{0, 3, 0}, {1, 0, 0x20}, {25, 0, 0x80}};
    int s = connect_peer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        AnswerMembers = c.members;
        Bytes query(50, 0);
        query[0] = 0x12;
        query[1] = uint8_t(c.members);
        query[2] = 0x01;
        query[12] = 32;
        for (int i = 13; i < 45; i++)
            query[size_t(i)] = 'A' + (i & 15);
        query[47] = 0x20;
        query[49] = 0x01;
        ASSERT_TRUE(send_frame(s, query));
        Bytes r;
        ASSERT_TRUE(read_frame(s, &r));
        size_t n = size_t(c.members);
        ASSERT_EQ(r.size(), 12 + 34 + 10 + 6 * n);
        EXPECT_EQ(r[1], query[1]);
        EXPECT_EQ(r[2], 0x85);
        EXPECT_EQ(r[3], 0x80 | c.rcode);
        EXPECT_EQ(r[7], n ? 1 : 0); // ANCOUNT
        EXPECT_TRUE(std::equal(r.begin() + 12, r.begin() + 46, query.begin() + 12));
        EXPECT_EQ(r[46 + 9], uint8_t(6 * n)); // RDLENGTH
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(r[56 + 6 * i], c.flags);
            EXPECT_EQ(be32(r, 56 + 6 * i + 2), 0x0A000001u + i);
        }
    }
    AnswerMembers = -1;
}

// Peers that announce the largest frame and send nothing more cost little memory each: the body
// grows as its bytes arrive.
TEST_F(TcpThread, AnnouncedLengthsAloneAllocateLittle) {
    int barrier = connect_peer();
    uint32_t ctx = start(barrier);
    ASSERT_TRUE(echo(barrier, ctx, "barrier"));
    size_t before = allocated_bytes();
    std::vector<int> many;
    uint8_t length[4] = {0x00, 0x2F, 0x74, 0x30}; // 3,110,000
    for (int i = connections(); i < 300; i++) {
        int p = connect_peer();
        start(p);
        ASSERT_TRUE(write_all(p, length, 4));
        many.push_back(p);
    }
    // The thread serves the connections in turn; two echoes after the last length show it has
    // read them all.
    ASSERT_TRUE(echo(barrier, ctx, "after the lengths"));
    ASSERT_TRUE(echo(barrier, ctx, "and once more"));
    size_t grown = allocated_bytes() - before;
    EXPECT_LT(grown, size_t(16) << 20)
        << many.size() << " announced frames took " << grown << " bytes";
    // A frame sent whole after its length still arrives intact.
    Bytes m = message(ctx, COMM_MSG_DATA, 100000);
    for (size_t i = 12; i < m.size(); i++)
        m[i] = uint8_t(i * 7);
    ASSERT_TRUE(send_frame(barrier, m));
    Bytes r;
    ASSERT_TRUE(read_frame(barrier, &r));
    ASSERT_EQ(r.size(), m.size());
    EXPECT_TRUE(std::equal(r.begin() + 8, r.end(), m.begin() + 8)); // the context is the peer's
    int32_t open_before = connections() - int32_t(many.size());
    for (int p : many)
        close(p);
    peers = {barrier};
    while (connections() > open_before)
        ASSERT_TRUE(echo(barrier, ctx, "count"));
}

TEST_F(TcpThread, CommandsOfAnotherSizeAreDroppedAndAHandoverGoesBothWays) {
    uint8_t junk[23] = {};
    ASSERT_EQ(send(comm_command_socket(), junk, sizeof(junk), 0), 23);
    int s = connect_peer();
    uint32_t ctx = start(s);
    EchoReplication = false;
    clear_handed();
    Bytes m = message(ctx, COMM_MSG_DATA, 16);
    ASSERT_TRUE(send_frame(s, m));
    // The fake replicator got the data with the responder dialogue; it takes the connection over.
    std::vector<Handed> h;
    while ((h = handed()).empty())
        sched_yield();
    DialogueHandle d = h[0].dialogue;
    EXPECT_EQ(comm_set_connection_watch(&d, COMM_STOP_WATCHING), 1u);
    // Now this thread reads the replies itself.
    Bytes out(MSGBUF_SEND_ROOM + 4, 0);
    memcpy(out.data() + MSGBUF_SEND_ROOM, "ping", 4);
    std::thread peer_side([&] {
        Bytes got;
        ASSERT_TRUE(read_frame(s, &got));
        ASSERT_EQ(got.size(), 16u);
        EXPECT_EQ(memcmp(got.data() + 12, "ping", 4), 0);
        Bytes reply = message(0x5150, COMM_MSG_DATA, 16);
        memcpy(reply.data() + 12, "pong", 4);
        be32(reply, 4, ctx);
        send_frame(s, reply);
    });
    uint8_t *reply = nullptr;
    uint32_t rl = 0;
    bool failed = false;
    ExcEnter {
        comm_send_and_receive(&d, out.data() + MSGBUF_SEND_ROOM, 4, &reply, &rl);
    }
    ExcLeave {
        failed = true;
    }
    peer_side.join();
    ASSERT_FALSE(failed);
    ASSERT_EQ(rl, 4u);
    EXPECT_EQ(memcmp(reply, "pong", 4), 0);
    comm_free_message(reply - COMM_ASSOC_HEADER);
    // Back to the TCP thread: data reaches the replicator again.
    EXPECT_EQ(comm_set_connection_watch(&d, COMM_WATCH), 1u);
    clear_handed();
    EchoReplication = true;
    EXPECT_TRUE(echo(s, ctx, "back"));
    // A stale handle on a handover yields 0.
    DialogueHandle stale = d;
    stale.Id += 1000;
    EXPECT_EQ(comm_set_connection_watch(&stale, COMM_STOP_WATCHING), 0u);
    // A dialogue that went between the request and the TCP thread's turn: the handover flag.
    DialogueHandle none{};
    comm_send_command(COMM_STOP_WATCHING, 12345, &none, &stale);
    MscWaitForever(RplPullSynchWTcpThdEvtHd);
    EXPECT_EQ(CommHandoverFlag, 1u);
    CommHandoverFlag = 0;
    // A stale handle on watch-again is ignored; the connection is served as before.
    comm_send_command(COMM_WATCH, s, &none, &stale);
    EXPECT_TRUE(echo(s, ctx, "unchanged"));
}

// Last of the suite: it ends the TCP thread.
TEST_F(TcpThread, TerminationEndsTheThreadSilentlyAndClosesThePort) {
    int s = connect_peer();
    start(s);
    UxResetEvent(WinsMainTermEvt);
    clear_events();
    WinsCnf.ServerState = WINS_SERVER_TERMINATING;
    comm_terminate();
    MscWaitForever(WinsMainTermEvt); // the last counted thread besides this one ended
    WinsCnf.ServerState = WINS_SERVER_STEADY;
    EXPECT_FALSE(has_event(0xC0011057));
    EXPECT_FALSE(has_event(0xC0011053));
    {
        UxLockHolder hold(&WinsThreadTableLock);
        EXPECT_EQ(WinsThreads.Slots[0].InUse, 0u);
    }
    int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(CnfPortNo));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(t, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    close(t);
}

} // namespace
