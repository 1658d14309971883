#include "browser.h"

#include "svcbed.h"

#include <string>

using namespace svcbed;

namespace {

Bytes question(unsigned char net, unsigned char tag, const char *server) {
    Bytes q(BROWSER_REQSIZE, 0);
    q[0] = net;
    q[1] = tag;
    q[2] = 5;
    memcpy(q.data() + 3, server, strnlen(server, 16));
    return q;
}

class Browser : public Bed {
protected:
    int peer = -1;
    void SetUp() override {
        Bed::SetUp();
        browser_install();
        int fds[2], err = 0;
        ASSERT_EQ(0, pipe_pair(fds, 0, &err));
        browser_new(fds[0]);
        peer = fds[1];
    }
    void TearDown() override {
        if (peer >= 0)
            close(peer);
        pump(5);
        Bed::TearDown();
    }
    // The next 28-byte question on the browser's end.
    Bytes asked() {
        if (!pump_until([&] { return readable(peer); }))
            return {};
        unsigned char m[64];
        int err = 0;
        int n = pipe_recvmax(peer, m, sizeof m, &err);
        return n > 0 ? Bytes(m, m + n) : Bytes();
    }
    void answer(const Bytes &q, unsigned char tag, const std::string &data, bool split = false) {
        Bytes a(q.begin(), q.begin() + BROWSER_MSGSIZE);
        a[1] = tag;
        put32(a.data() + 20, (uint32_t)data.size());
        int err = 0;
        if (split) {
            ASSERT_EQ(0, pipe_send(peer, a.data(), (int)a.size(), nullptr, 0, 0, &err));
            ASSERT_EQ(0, pipe_send(peer, data.data(), (int)data.size(), nullptr, 0, 0, &err));
            return;
        }
        a.insert(a.end(), data.begin(), data.end());
        ASSERT_EQ(0, pipe_send(peer, a.data(), (int)a.size(), nullptr, 0, 0, &err));
    }
};

TEST_F(Browser, QuestionsAndAnswers) {
    Srv a = srv(), b = srv();
    request(a, _mcp_VISIBLESRVS, question(1, 9, "SRV1"));
    Bytes q = asked();
    ASSERT_EQ((size_t)BROWSER_MSGSIZE, q.size());
    EXPECT_EQ(1, q[0]);
    EXPECT_EQ(9, q[1]);
    EXPECT_EQ(5, q[2]);
    EXPECT_EQ("SRV1", std::string((const char *)q.data() + 3));
    EXPECT_EQ(0u, get32(q.data() + 20));
    EXPECT_NE(0u, get32(q.data() + 24));
    // A second question while the first is out is answered empty at once.
    Bytes second = [&] {
        request(b, _mcp_VISIBLESRVS, question(1, 9, "SRV2"));
        Msg m;
        EXPECT_TRUE(recv(b, &m));
        return m.payload;
    }();
    EXPECT_TRUE(second.empty());
    answer(q, 9, "server list");
    Msg m;
    ASSERT_TRUE(recv(a, &m));
    EXPECT_EQ(_mcp_VISIBLESRVS, m.h.type);
    EXPECT_EQ("server list", std::string(m.payload.begin(), m.payload.end()));

    // The data may follow the header separately; a larger answer grows the buffer.
    std::string big(5000, 'L');
    request(a, _mcp_VISIBLESRVS, question(1, 3, "SRV1"));
    answer(asked(), 3, big, true);
    ASSERT_TRUE(recv(a, &m));
    EXPECT_EQ(big, std::string(m.payload.begin(), m.payload.end()));
    // An answer with another tag gives nothing.
    request(a, _mcp_VISIBLESRVS, question(1, 4, "SRV1"));
    answer(asked(), 5, "stale");
    ASSERT_TRUE(recv(a, &m));
    EXPECT_TRUE(m.payload.empty());
    // Other payload sizes get an empty answer without a question.
    EXPECT_TRUE(ask(a, _mcp_VISIBLESRVS, Bytes(18, 0)).empty());
    EXPECT_FALSE(readable(peer));
}

TEST_F(Browser, AnOversizedAnswerEndsTheChannel) {
    Srv a = srv();
    request(a, _mcp_VISIBLESRVS, question(0, 1, "X"));
    Bytes q = asked();
    ASSERT_FALSE(q.empty());
    Bytes hdr(q.begin(), q.end());
    put32(hdr.data() + 20, BROWSER_MAXREPLY + 1);
    int err = 0;
    ASSERT_EQ(0, pipe_send(peer, hdr.data(), (int)hdr.size(), nullptr, 0, 0, &err));
    Msg m;
    ASSERT_TRUE(recv(a, &m));
    EXPECT_TRUE(m.payload.empty());
    EXPECT_EQ(-1, browser_fd());
    // Without a browser the answer is empty at once.
    EXPECT_TRUE(ask(a, _mcp_VISIBLESRVS, question(0, 1, "X")).empty());
}

TEST_F(Browser, AHangUpWakesTheWaitingQuestion) {
    Srv a = srv();
    request(a, _mcp_VISIBLESRVS, question(0, 1, "X"));
    ASSERT_FALSE(asked().empty());
    close(peer);
    peer = -1;
    Msg m;
    ASSERT_TRUE(recv(a, &m));
    EXPECT_TRUE(m.payload.empty());
    EXPECT_EQ(-1, browser_fd());
    // A new browser takes over.
    int fds[2], err = 0;
    ASSERT_EQ(0, pipe_pair(fds, 0, &err));
    browser_new(fds[0]);
    peer = fds[1];
    request(a, _mcp_VISIBLESRVS, question(0, 2, "Y"));
    answer(asked(), 2, "again");
    ASSERT_TRUE(recv(a, &m));
    EXPECT_EQ("again", std::string(m.payload.begin(), m.payload.end()));
}

} // namespace
