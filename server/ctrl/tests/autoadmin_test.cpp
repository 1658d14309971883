#include "autoadmin.h"

#include "svcbed.h"

#include <string>

using namespace svcbed;

namespace {

// The redirector's message: the client name, blank-padded, then the session challenge.
Bytes letin(const char *name, unsigned char seed) {
    Bytes m(AUTOADMIN_MSGSIZE, ' ');
    memcpy(m.data(), name, strlen(name));
    for (int i = 0; i < 8; i++)
        m[17 + i] = (unsigned char)(seed + i);
    return m;
}

Bytes cut(Bytes m) {
    for (int i = 0; i < AUTOADMIN_NAMEROOM; i++)
        if (m[i] == ' ') {
            m[i] = 0;
            break;
        }
    return m;
}

class Autoadmin : public Bed {
protected:
    std::vector<int> peers;
    void SetUp() override {
        Bed::SetUp();
        autoadmin_install();
    }
    void TearDown() override {
        for (int p : peers)
            close(p);
        pump(5);
        Bed::TearDown();
    }
    int channel() {
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        autoadmin_new(fds[0]);
        peers.push_back(fds[1]);
        return fds[1];
    }
    static void say(int peer, const Bytes &m) {
        int err = 0;
        ASSERT_EQ(0, pipe_send(peer, m.data(), (int)m.size(), nullptr, 0, 0, &err));
    }
    std::vector<Msg> letemins(const Srv &s) {
        std::vector<Msg> out;
        Msg m;
        while (pump_until([&] { return readable(s.end); }, 200) && recv(s, &m, 100))
            out.push_back(m);
        return out;
    }
    static bool hungup(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
};

TEST_F(Autoadmin, ClientsAreLetInAndAcknowledged) {
    Srv a = srv({"CLIENT1"}), b = srv({"CLIENT1"}), c = srv({"OTHER"});
    int ch = channel(), ch2 = channel();
    Bytes m = letin("CLIENT1", 0x20); // a challenge byte that is a blank stays
    say(ch, m);
    Bytes sent = cut(m);
    for (const Srv *s : {&a, &b}) {
        std::vector<Msg> got = letemins(*s);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(_mcp_LETEMIN, got[0].h.type);
        EXPECT_EQ(sent, got[0].payload);
        EXPECT_EQ(0x20, got[0].payload[17]);
    }
    EXPECT_TRUE(letemins(c).empty());
    // Each process's echo comes back as one blank on the channel that asked.
    say(ch2, letin("OTHER", 0x40));
    letemins(c);
    request(a, _mcp_LETEMIN, sent);
    ASSERT_TRUE(pump_until([&] { return readable(ch); }));
    char ack[8];
    int err = 0;
    EXPECT_EQ(1, pipe_recvmax(ch, ack, sizeof ack, &err));
    EXPECT_EQ(' ', ack[0]);
    EXPECT_FALSE(readable(ch2));
    // An echo nobody asked for and a short one give nothing.
    request(a, _mcp_LETEMIN, cut(letin("NOBODY", 1)));
    request(a, _mcp_LETEMIN, Bytes(sent.begin(), sent.end() - 1));
    pump(30);
    EXPECT_FALSE(readable(ch));
    EXPECT_FALSE(readable(ch2));
}

TEST_F(Autoadmin, OnlyWholeMessagesAreRead) {
    Srv a = srv({"CLIENT1"});
    for (size_t len : {24u, 26u}) {
        int ch = channel();
        Bytes m = letin("CLIENT1", 1);
        m.resize(len, 'x');
        say(ch, m);
        EXPECT_TRUE(pump_until([&] { return hungup(ch); })) << len;
        EXPECT_TRUE(letemins(a).empty()) << len;
    }
    EXPECT_EQ(0, autoadmin_count());
    int ch = channel();
    close(ch);
    peers.pop_back();
    EXPECT_TRUE(pump_until([] { return autoadmin_count() == 0; }));
}

} // namespace
