// TCP transport: address operations, tower floors, and connections on 127.0.0.1 between tasks
// of one task system: connect, send, receive, peer close, reset, a send into a reset peer and a
// connect to a closed port.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpcpriv.h"
#include "rpctest.h"

namespace {

RpcTransportOps &tcp = rpc::tcp::ops;

struct Addr {
    unsigned char b[16];
};

std::string form(const Addr &a) {
    std::vector<char> out(tcp.xaddrsize(a.b) + 1);
    tcp.getaddr(a.b, out.data(), out.size());
    return out.data();
}

std::vector<std::string> Looked;

struct SetaddrCase {
    const char *netaddr;
    const char *endpoint;
    RPC_STATUS status;
    const char *form;
    bool looked_up; // went to the host-name lookup
};

const SetaddrCase kSetaddr[] = {
    {"", "135", 0, "127.0.0.1[135]", false},
    {nullptr, "135", 0, "[135]", false},
    {"10.1.2.3", "1025", 0, "10.1.2.3[1025]", false},
    {"10.1.2.3", nullptr, 0, "10.1.2.3[0]", false},
    {"255.255.255.255", "65535", 0, "255.255.255.255[65535]", false},
    {"10.1.2.3x", "135", RPC_S_SERVER_UNAVAILABLE, nullptr, true},
    {"1.2.3.256", "135", RPC_S_SERVER_UNAVAILABLE, nullptr, false},
    {"1.2.3", "135", RPC_S_SERVER_UNAVAILABLE, nullptr, false},
    {"nosuchhost", "135", RPC_S_SERVER_UNAVAILABLE, nullptr, true},
    {"knownhost", "135", 0, "192.0.2.7[135]", true},
    {"10.1.2.3", "port", RPC_S_INVALID_ENDPOINT_FORMAT, nullptr, false},
    {"10.1.2.3", "65536", RPC_S_INVALID_ENDPOINT_FORMAT, nullptr, false},
    {"10.1.2.3", "-1", RPC_S_INVALID_ENDPOINT_FORMAT, nullptr, false},
};

TEST(TcpAddress, Setaddr) {
    rpc::tcp::set_lookup_hook([](const char *name, uint32_t *ip) {
        Looked.push_back(name);
        if (strcmp(name, "knownhost") != 0)
            return -1;
        *ip = htonl(0xC0000207);
        return 0;
    });
    for (const SetaddrCase &c : kSetaddr) {
        Looked.clear();
        Addr a;
        memset(a.b, 0x55, sizeof a.b);
        const char *label = c.netaddr ? c.netaddr : "(null)";
        EXPECT_EQ(tcp.setaddr(a.b, c.netaddr, c.endpoint), c.status) << label;
        EXPECT_EQ(!Looked.empty(), c.looked_up) << label;
        if (c.status != 0)
            continue;
        EXPECT_EQ(form(a), c.form) << label;
        EXPECT_EQ(a.b[0], 0);
        EXPECT_EQ(a.b[1], 2);
        for (int i = 8; i < 16; i++)
            EXPECT_EQ(a.b[i], 0) << label;
    }
    rpc::tcp::set_lookup_hook(nullptr);
    Addr a;
    EXPECT_EQ(tcp.setaddr(a.b, "localhost", "1"), 0); // the real lookup
    EXPECT_EQ(form(a), "127.0.0.1[1]");
}

TEST(TcpAddress, SizesCompareAndResolve) {
    Addr a, b;
    ASSERT_EQ(tcp.setaddr(a.b, "10.1.2.3", "1025"), 0);
    EXPECT_EQ(tcp.xaddrsize(a.b), 22u);
    ASSERT_EQ(tcp.setaddr(b.b, nullptr, "1025"), 0);
    EXPECT_EQ(tcp.xaddrsize(b.b), 7u);
    EXPECT_EQ(tcp.cmpaddr(a.b, b.b), 1);
    b = a;
    b.b[0] = 16; // the length byte does not count
    EXPECT_EQ(tcp.cmpaddr(a.b, b.b), 0);
    b.b[3] ^= 1; // the port does
    EXPECT_EQ(tcp.cmpaddr(a.b, b.b), 1);
    EXPECT_EQ(tcp.resolve(a.b, "4000"), a.b);
    EXPECT_EQ(form(a), "10.1.2.3[4000]");
    EXPECT_EQ(tcp.resolve(a.b, "x"), nullptr);
    EXPECT_EQ(form(a), "10.1.2.3[4000]");
}

TEST(TcpTower, FloorsBothWays) {
    Addr a;
    ASSERT_EQ(tcp.setaddr(a.b, "10.1.2.3", "1025"), 0);
    uint32_t count = 0, len = 0;
    unsigned char *f = tcp.construct(a.b, &count, &len);
    ASSERT_NE(f, nullptr);
    const std::vector<unsigned char> want = {0x01, 0x00, 0x07, 0x02, 0x00, 0x04, 0x01, 0x01,
                                             0x00, 0x09, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x03};
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::vector<unsigned char>(f, f + len), want);
    char *net = nullptr, *ep = nullptr;
    ASSERT_EQ(tcp.explode(nullptr, f, len, 2, &net, &ep), 0);
    EXPECT_STREQ(ep, "1025");
    EXPECT_STREQ(net, "10.1.2.3");
    lmfree(net);
    lmfree(ep);
    ASSERT_EQ(tcp.explode(nullptr, f, len, 2, nullptr, &ep), 0); // only what is asked for
    EXPECT_STREQ(ep, "1025");
    lmfree(ep);
    lmfree(f);
}

struct ExplodeCase {
    const char *name;
    std::vector<unsigned char> floors;
    uint32_t count;
    RPC_STATUS status;
    const char *netaddr; // null: not returned
    const char *endpoint;
};

const ExplodeCase kExplode[] = {
    {"OneFloor", {1, 0, 7, 2, 0, 4, 1}, 1, RPC_S_INTERNAL_ERROR, nullptr, nullptr},
    {"ThreePortBytesNotUsed",
     {1, 0, 7, 3, 0, 4, 1, 0, 1, 0, 9, 4, 0, 10, 1, 2, 3},
     2,
     0,
     "10.1.2.3",
     nullptr},
    {"NeitherUsable",
     {1, 0, 7, 1, 0, 4, 1, 0, 9, 5, 0, 1, 2, 3, 4, 5},
     2,
     RPC_S_INTERNAL_ERROR,
     nullptr,
     nullptr},
    {"RhsPastTheEnd",
     {1, 0, 7, 2, 0, 4, 1, 1, 0, 9, 9, 0, 10, 1, 2, 3},
     2,
     RPC_S_INTERNAL_ERROR,
     nullptr,
     nullptr},
    {"LhsPastTheEnd", {1, 0, 7, 2, 0, 4, 1, 9, 0, 9, 4}, 2, RPC_S_INTERNAL_ERROR, nullptr, nullptr},
    {"LongerLhs",
     {2, 0, 7, 0xEE, 2, 0, 0, 135, 1, 0, 9, 4, 0, 127, 0, 0, 1},
     2,
     0,
     "127.0.0.1",
     "135"},
};

class TcpExplode : public ::testing::TestWithParam<ExplodeCase> {};

TEST_P(TcpExplode, BoundsEveryLength) {
    const ExplodeCase &c = GetParam();
    char *net = reinterpret_cast<char *>(1), *ep = reinterpret_cast<char *>(1);
    EXPECT_EQ(tcp.explode(nullptr, c.floors.data(), (uint32_t)c.floors.size(), c.count, &net, &ep),
              c.status);
    EXPECT_EQ(net ? std::string(net) : "null", c.netaddr ? c.netaddr : "null");
    EXPECT_EQ(ep ? std::string(ep) : "null", c.endpoint ? c.endpoint : "null");
    lmfree(net);
    lmfree(ep);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpExplode, ::testing::ValuesIn(kExplode),
                         [](const ::testing::TestParamInfo<ExplodeCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- Connections ----------------------------------------------------------------------------

// What each side saw, in its own order (the two tasks interleave as the loop reports events).
std::string Server, Client;
void srv(const std::string &s) {
    Server += (Server.empty() ? "" : " ") + s;
}
void cli(const std::string &s) {
    Client += (Client.empty() ? "" : " ") + s;
}

Addr Listen, Peer;
intptr_t ListenFd = -1;

// A listening endpoint on 127.0.0.1 with a port the system chooses; Peer is where to connect.
void listen_on_loopback() {
    ASSERT_EQ(tcp.setaddr(Listen.b, "127.0.0.1", nullptr), 0);
    ASSERT_EQ(tcp.setup_endpoint("ncacn_ip_tcp", Listen.b, nullptr, 5, &ListenFd), 0);
    ASSERT_NE((Listen.b[2] << 8 | Listen.b[3]), 0); // the bound port was written back
    Peer = Listen;
}

intptr_t accept_one() {
    struct pollfd p = {(int)ListenFd, POLLIN, 0};
    if (RpcPoll(&p, 1, -1) != 1)
        return -1;
    intptr_t fd = -1;
    return tcp.receive_connection(&ListenFd, nullptr, &fd) == 0 ? fd : -1;
}

std::string receive(intptr_t fd, uint32_t want, RPC_STATUS *status) {
    static char buf[65536];
    std::string got;
    *status = 0;
    while (got.size() < want) {
        uint32_t len = std::min<uint32_t>(sizeof buf, want - (uint32_t)got.size());
        if ((*status = tcp.receive(fd, buf, &len)) != 0)
            break;
        got.append(buf, len);
    }
    return got;
}

class TcpConnection : public ::testing::Test {
protected:
    void SetUp() override {
        Server.clear();
        Client.clear();
        listen_on_loopback();
    }
    void TearDown() override {
        if (ListenFd >= 0)
            tcp.unbind(ListenFd);
        ListenFd = -1;
    }
};

TEST_F(TcpConnection, ExchangeThenPeerClose) {
    rpctest::spawn([] {
        intptr_t fd = accept_one();
        srv(fd >= 0 ? "accepted" : "accept failed");
        RPC_STATUS st;
        srv("got " + receive(fd, 5, &st)); // waits while the client task runs
        srv("send " + std::to_string(tcp.send(fd, "world", 5)));
        std::string more = receive(fd, 1, &st);
        srv("then " + std::to_string(st));
        tcp.close(fd);
    });
    rpctest::spawn([] {
        intptr_t fd = -1;
        cli("open " + std::to_string(tcp.open(&fd, Peer.b)));
        cli("send " + std::to_string(tcp.send(fd, "hello", 5)));
        RPC_STATUS st;
        cli("got " + receive(fd, 5, &st));
        tcp.close(fd);
    });
    rpctest::run_tasks();
    EXPECT_EQ(Server, "accepted got hello send 0 then 1008");
    EXPECT_EQ(Client, "open 0 send 0 got world");
}

TEST_F(TcpConnection, ResetAndASendIntoTheResetPeer) {
    rpctest::spawn([] {
        intptr_t fd = accept_one();
        RPC_STATUS st;
        srv("got " + receive(fd, 1, &st));
        tcp.disconnect(fd); // abortive: the peer gets a reset
        srv("disconnected");
        tcp.close(fd); // the descriptor stayed open until here
    });
    rpctest::spawn([] {
        intptr_t fd = -1;
        tcp.open(&fd, Peer.b);
        tcp.send(fd, "x", 1);
        RPC_STATUS st;
        receive(fd, 1, &st);
        cli("receive " + std::to_string(st));
        cli("send " + std::to_string(tcp.send(fd, "y", 1)));
        tcp.close(fd);
    });
    rpctest::run_tasks();
    EXPECT_EQ(Server, "got x disconnected");
    EXPECT_EQ(Client, "receive 1008 send 1008");
}

TEST_F(TcpConnection, ClientResetEndsTheServerReceive) {
    rpctest::spawn([] {
        intptr_t fd = accept_one();
        RPC_STATUS st;
        receive(fd, 1, &st);
        srv("server receive " + std::to_string(st));
        tcp.close(fd);
    });
    rpctest::spawn([] {
        intptr_t fd = -1;
        tcp.open(&fd, Peer.b);
        tcp.disconnect(fd);
        tcp.close(fd);
        cli("client reset");
    });
    rpctest::run_tasks();
    EXPECT_EQ(Server, "server receive 1008");
    EXPECT_EQ(Client, "client reset");
}

TEST_F(TcpConnection, LargeSendCompletesWhileThePeerReads) {
    static std::string Big(4 << 20, 'q');
    rpctest::spawn([] {
        intptr_t fd = accept_one();
        RPC_STATUS st;
        std::string got = receive(fd, (uint32_t)Big.size(), &st);
        srv(got == Big ? "all" : "short " + std::to_string(got.size()));
        tcp.close(fd);
    });
    rpctest::spawn([] {
        intptr_t fd = -1;
        tcp.open(&fd, Peer.b);
        cli("send " + std::to_string(tcp.send(fd, Big.data(), (uint32_t)Big.size())));
        tcp.close(fd);
    });
    rpctest::run_tasks();
    // More than the socket buffers hold: the sender waits for the reader task in between.
    EXPECT_EQ(Server, "all");
    EXPECT_EQ(Client, "send 0");
}

// A server that accepts nothing and sends nothing: the waiting task holds up no other task, and
// the listener going away ends its wait.
bool Opened;
Task *Waiter;

TEST_F(TcpConnection, SilentPeerBlocksOnlyTheWaitingTask) {
    Opened = false;
    Waiter = nullptr;
    rpctest::spawn([] {
        if (!Opened) { // until the client's open has returned
            Waiter = task_get_taskid();
            task_pause();
        }
        srv("other task ran");
        // Closing the listener resets the connection it never accepted.
        tcp.unbind(ListenFd);
        ListenFd = -1;
    });
    rpctest::spawn([] {
        intptr_t fd = -1;
        cli("open " + std::to_string(tcp.open(&fd, Peer.b)));
        Opened = true;
        if (Waiter)
            task_enable(Waiter);
        RPC_STATUS st;
        receive(fd, 1, &st);
        cli("receive " + std::to_string(st));
        tcp.close(fd);
    });
    rpctest::run_tasks();
    EXPECT_EQ(Client, "open 0 receive 1008");
    EXPECT_EQ(Server, "other task ran");
}

// Failures that are no lost peer keep the operation's own status.
TEST(TcpErrors, OtherFailuresGiveSendOrReceiveFailed) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char b[4];
    uint32_t len = sizeof b;
    EXPECT_EQ(tcp.receive(p[0], b, &len), RPC_T_RECEIVE_FAILED); // not a socket
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(tcp.send(p[1], "x", 1), RPC_T_SEND_FAILED);
    close(p[0]);
    close(p[1]);
    len = sizeof b;
    EXPECT_EQ(tcp.receive(-1, b, &len), RPC_T_RECEIVE_FAILED);
    EXPECT_EQ(tcp.send(-1, "x", 1), RPC_T_SEND_FAILED);
}

// A port nobody listens on: bound, then released.
Addr closed_port() {
    Addr a;
    EXPECT_EQ(tcp.setaddr(a.b, "127.0.0.1", nullptr), 0);
    intptr_t fd;
    EXPECT_EQ(tcp.setup_endpoint("ncacn_ip_tcp", a.b, nullptr, 1, &fd), 0);
    tcp.unbind(fd);
    return a;
}

TEST(TcpConnect, ClosedPortGivesServerUnavailable) {
    Addr a = closed_port();
    intptr_t fd = 7;
    EXPECT_EQ(tcp.open(&fd, a.b), RPC_S_SERVER_UNAVAILABLE); // outside tasks: blocking
    EXPECT_EQ(fd, -1);
    Peer = a;
    Client.clear();
    rpctest::spawn([] {
        intptr_t fd2 = 7;
        RPC_STATUS st = tcp.open(&fd2, Peer.b);
        cli("open " + std::to_string(st) + " " + std::to_string(fd2));
    });
    rpctest::run_tasks();
    EXPECT_EQ(Client, "open 1722 -1");
}

TEST(TcpConnect, OutsideTasksTheCallsBlock) {
    listen_on_loopback();
    intptr_t c = -1, s = -1;
    ASSERT_EQ(tcp.open(&c, Peer.b), 0);
    ASSERT_EQ(tcp.receive_connection(&ListenFd, nullptr, &s), 0);
    EXPECT_EQ(tcp.send(c, "abc", 3), 0);
    RPC_STATUS st;
    EXPECT_EQ(receive(s, 3, &st), "abc");
    tcp.close(c);
    receive(s, 1, &st);
    EXPECT_EQ(st, RPC_T_CONN_BROKEN);
    tcp.close(s);
    tcp.unbind(ListenFd);
}

TEST(TcpEndpoint, DynamicPortOnAnyAddressAndBacklog) {
    Addr a;
    ASSERT_EQ(tcp.setaddr(a.b, "10.9.9.9", "99"), 0);
    intptr_t fd = -1;
    // The largest maximum-calls value must not overflow the listen queue length.
    void *area = a.b;
    ASSERT_EQ(tcp.setup_unknown("ncacn_ip_tcp", &area, nullptr, 0xFFFFFFFFu, &fd), 0);
    EXPECT_EQ(area, a.b); // an inline address stays where it is
    std::string f = form(a);
    EXPECT_EQ(f.front(), '[');
    EXPECT_NE(f, "[0]");
    EXPECT_EQ(tcp.listen(fd, 1), 0);
    tcp.unbind(fd);
}

} // namespace
