// The named-pipe calls over a scripted broker: the far end of a socketpair control channel
// answers each record as the test says, byte by byte, and keeps the client ends of the
// instances it hands out.
#include "../pipepriv.h"
#include "core/ipc.h"
#include "core/nmpipe.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <time.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

Bytes withname(Bytes b, const std::string &name) {
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return b;
}

void send(int fd, const Bytes &b) {
    int err = 0;
    ASSERT_EQ(pipe_send(fd, b.data(), int(b.size()), nullptr, 0, 0, &err), 0);
}

void sendstr(int fd, const std::string &s) {
    int err = 0;
    ASSERT_EQ(pipe_send(fd, s.data(), int(s.size()), nullptr, 0, 0, &err), 0);
}

Bytes connreply(const std::string &user, const std::string &wks, uint32_t ses, int flag = 1) {
    Bytes b = {3, 0, uint8_t(flag)};
    b.insert(b.end(), user.begin(), user.end());
    b.push_back(0);
    b.insert(b.end(), wks.begin(), wks.end());
    b.push_back(0);
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(ses >> (8 * i)));
    for (int i = 0; i < 4; i++)
        b.push_back(0);
    return b;
}

// The broker: one thread reading records from the far end of the channel. Each record goes to
// the test's handler for its code; without one, make hands out a fresh pair and connect says
// "no client yet".
class Broker {
public:
    int ctl = -1;             // the broker's end
    std::vector<Bytes> got;   // every record received
    std::vector<int> clients; // client ends of the instances handed out
    std::mutex mu;

    void set(int code, std::function<void(const Bytes &)> fn) {
        std::lock_guard<std::mutex> g(mu);
        on[code] = std::move(fn);
    }

    void start(int fd) {
        ctl = fd;
        th = std::thread([this] { run(); });
    }
    void stop() {
        if (ctl >= 0) {
            shutdown(ctl, SHUT_RDWR);
            th.join();
            close(ctl);
            ctl = -1;
        }
    }
    // A fresh instance pair: the near end is passed (after a reply of the given code), the far
    // end kept.
    void passpair(uint8_t code = 2) {
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        {
            // Kept before the reply goes, so the test sees it once the call returns.
            std::lock_guard<std::mutex> g(mu);
            clients.push_back(fds[1]);
        }
        send(ctl, {code, 0});
        ASSERT_EQ(pipe_sendfd(ctl, fds[0], &err), 0);
        close(fds[0]);
    }
    int last() {
        std::lock_guard<std::mutex> g(mu);
        return clients.back();
    }
    int client(size_t i) {
        std::lock_guard<std::mutex> g(mu);
        return clients.at(i);
    }
    std::vector<Bytes> records() {
        std::lock_guard<std::mutex> g(mu);
        return got;
    }
    // The records of one code, waiting for n of them.
    std::vector<Bytes> wait(int code, size_t n) {
        for (;;) {
            std::vector<Bytes> r;
            {
                std::lock_guard<std::mutex> g(mu);
                for (auto &b : got)
                    if (!b.empty() && b[0] == code)
                        r.push_back(b);
            }
            if (r.size() >= n)
                return r;
            std::this_thread::yield();
        }
    }

private:
    std::function<void(const Bytes &)> on[16];
    std::thread th;
    void run() {
        unsigned char buf[PIPE_PIECE];
        for (;;) {
            int err = 0;
            int n = pipe_recvmax(ctl, buf, sizeof buf, &err);
            if (n <= 0)
                return;
            Bytes b(buf, buf + n);
            {
                std::lock_guard<std::mutex> g(mu);
                got.push_back(b);
            }
            int code = b[0];
            std::function<void(const Bytes &)> fn;
            {
                std::lock_guard<std::mutex> g(mu);
                if (code < 16)
                    fn = on[code];
            }
            if (fn)
                fn(b);
            else if (code == 2)
                passpair();
            else if (code == 3)
                send(ctl, {3, 233});
            else if (code == 5) // the broker answers every query
                send(ctl, {5, 0, 0x00, 0x10, 0x00, 0x10, 0xFF, 1});
        }
    }
};

class PipeApi : public ::testing::Test {
protected:
    Broker br;
    void SetUp() override {
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        nmpipe::pipeapi_setctrl(fds[0]);
        br.start(fds[1]);
    }
    void TearDown() override {
        br.stop();
        for (int i = 0; i < nmpipe::vclsize; i++) {
            if (nmpipe::vclist[i].fd >= 0)
                DosClose(uint16_t(nmpipe::vclist[i].fd));
        }
        close_ctrl_pipe();
        nmpipe::pipeapi_reset();
        for (int c : br.clients)
            if (c >= 0)
                close(c);
    }
    // A non-blocking message pipe instance, made and left listening.
    uint16_t listening(uint16_t pipemode = 0x8501, const char *name = "\\PIPE\\ozktest") {
        uint16_t h = 0;
        EXPECT_EQ(DosMakeNmPipe(name, &h, 2, pipemode, 4096, 4096, 0), 0);
        EXPECT_EQ(DosConnectNmPipe(h), 233);
        return h;
    }
    // A client arrives on instance i: the note, then the broker's answer to the connect.
    void arrive(size_t i, uint16_t h, const std::string &first = "") {
        br.set(3, [this](const Bytes &) { send(br.ctl, connreply("tuser", "WKS1", 0x00020001)); });
        Bytes note;
        put16(note, h);
        send(br.client(i), note);
        if (!first.empty())
            sendstr(br.client(i), first);
    }
    uint16_t state(uint16_t h) {
        uint16_t nr = 0, avail[2] = {}, st = 0;
        char b[16];
        DosPeekNmPipe(h, b, 0, &nr, avail, &st);
        return st;
    }
};

TEST_F(PipeApi, MakeRefusesBadModesAndNamesBeforeAsking) {
    struct {
        const char *name;
        uint16_t open, pipe;
        uint16_t rc;
    } rows[] = {
        {"\\PIPE\\x", 3, 0x0501, 87},      // access beyond duplex
        {"\\PIPE\\x", 0x0102, 0x0501, 87}, // high byte bit other than write-through
        {"\\PIPE\\x", 2, 0x0500, 87},      // instance count 0
        {"\\PIPE\\x", 2, 0x2501, 87},      // reserved pipe-mode bit
        {"\\PIPE\\", 2, 0x0501, 87},
        {"\\PIPE\\abcdefghijklmnopqrstuvwxyz012345", 2, 0x0501, 87},
        {"\\FOO\\x", 2, 0x0501, 3},
        {"c:\\x", 2, 0x0501, 3},
    };
    for (auto &r : rows) {
        uint16_t h = 0;
        EXPECT_EQ(DosMakeNmPipe(r.name, &h, r.open, r.pipe, 0, 0, 0), r.rc) << r.name;
    }
    EXPECT_TRUE(br.records().empty());
}

TEST_F(PipeApi, MakeSendsRecordAndConfirms) {
    uint16_t h = 0;
    ASSERT_EQ(DosMakeNmPipe("\\PIPE\\\\abc", &h, 0x4002, 0x0501, 100, 200, 0), 0);
    EXPECT_LT(h, 5000);
    auto mk = br.wait(2, 1)[0];
    // The broker knows the pipe by its whole name, as the server processes name it.
    Bytes want = {2, 0x02, 0x40, 0x01, 0x05, 100, 0, 200, 0, 50, 0, 0, 0};
    EXPECT_EQ(mk, withname(want, "\\pipe\\abc"));
    auto cf = br.wait(12, 1)[0];
    EXPECT_EQ(cf, (Bytes{12, uint8_t(h), uint8_t(h >> 8)}));
    EXPECT_EQ(state(h), 1);
    uint16_t t = 0, a = 9;
    EXPECT_EQ(DosQHandType(h, &t, &a), 0);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(a, 0);
    uint16_t ps = 0;
    EXPECT_EQ(DosQNmPHandState(h, &ps), 0);
    EXPECT_EQ(ps, 0x4501);
}

TEST_F(PipeApi, MakeReplies) {
    // Results pass through; bad lengths and descriptors are refused.
    uint16_t h0 = 0;
    ASSERT_EQ(DosMakeNmPipe("\\PIPE\\a", &h0, 2, 0x0502, 0, 0, 0), 0);
    struct {
        Bytes reply;
        bool junk;
        uint16_t rc;
    } rows[] = {
        {{2, 231}, false, 231},
        {{2, 87}, false, 87},
        {{2}, false, 8},
        {{2, 0, 0}, false, 8},
        {{2, 0}, true, 4},              // descriptor announced, a data record
                                        // instead
        {{2, 0, 0x10, 0x27}, false, 8}, // 10000 is no instance of ours
        {{2, 0, 0, 0}, false, 8},       // descriptor 0 is no instance either
    };
    for (auto &r : rows) {
        Bytes reply = r.reply;
        bool junk = r.junk;
        br.set(2, [this, reply, junk](const Bytes &) {
            send(br.ctl, reply);
            if (junk)
                send(br.ctl, {9, 9});
        });
        uint16_t h = 0;
        EXPECT_EQ(DosMakeNmPipe("\\PIPE\\a", &h, 2, 0x0502, 0, 0, 0), r.rc) << int(reply.size());
    }
    // A 4-byte reply naming our own instance shares its descriptor.
    br.set(2, [&](const Bytes &) { send(br.ctl, {2, 0, uint8_t(h0), uint8_t(h0 >> 8)}); });
    uint16_t h1 = 0;
    ASSERT_EQ(DosMakeNmPipe("\\PIPE\\a", &h1, 2, 0x0502, 0, 0, 0), 0);
    EXPECT_NE(h1, h0);
    EXPECT_EQ(state(h1), 1);
    EXPECT_EQ(br.wait(12, 2).size(), 2u);
}

TEST_F(PipeApi, ListeningInstanceCompletesOnRead) {
    uint16_t h = listening();
    EXPECT_EQ(state(h), 2);
    auto c = br.wait(3, 1)[0];
    Bytes want = {3, 0x01, 0x85, uint8_t(h), uint8_t(h >> 8)};
    EXPECT_EQ(c, withname(want, "\\pipe\\ozktest"));
    arrive(0, h, "hello");
    char buf[64];
    uint16_t n = 0;
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_EQ(state(h), 3);

    char info[128];
    uint16_t need = 0;
    ASSERT_EQ(NetHandleGetInfo(h, 2, info, sizeof info, &need), 0);
    handle_info_2 i2;
    memcpy(&i2, info, sizeof i2);
    EXPECT_STREQ(i2.hdli2_username, "tuser");
    EXPECT_EQ(need, sizeof(handle_info_2) + 6);
    EXPECT_EQ(NetHandleGetInfo(h, 2, info, uint16_t(need - 1), &need), 2123);
    ASSERT_EQ(NetHandleGetInfo(h, 3, info, sizeof info, &need), 0);
    handle_info_3 i3;
    memcpy(&i3, info, sizeof i3);
    EXPECT_STREQ(i3.hdli3_username, "tuser");
    EXPECT_STREQ(i3.hdli3_wksta, "WKS1");
    EXPECT_EQ(i3.hdli3_sesval1, 1);
    EXPECT_EQ(i3.hdli3_sesval2, 2u);
    EXPECT_EQ(NetHandleGetInfo(h, 1, info, sizeof info, &need), 87);
    EXPECT_EQ(NetHandleGetInfo(h, 4, info, sizeof info, &need), 124);
    EXPECT_EQ(_pipe_UserSessionKey(h), nullptr);

    // The instance echoes back.
    ASSERT_EQ(DosWrite(h, "back", 4, &n), 0);
    EXPECT_EQ(n, 4);
    char rb[8];
    int err = 0;
    ASSERT_EQ(pipe_recvmax(br.client(0), rb, sizeof rb, &err), 4);
    EXPECT_EQ(std::string(rb, 4), "back");
}

TEST_F(PipeApi, ConnectReplyNamesBounded) {
    struct {
        Bytes reply;
        uint16_t rc;
        const char *user, *wks;
    } rows[] = {
        {{3, 0, 1, 'u', 's', 'e', 'r'}, 233, "", ""},      // user name not ended
        {{3, 0, 1, 'u', 0, 'w', 0, 1, 2, 3}, 233, "", ""}, // session values cut
        {{3, 0}, 233, "", ""},
        {connreply(std::string(40, 'U'), std::string(30, 'W'), 7), 0, "UUUUUUUUUUUUUUUUUUUU",
         "WWWWWWWWWWWWWWWW"},
    };
    for (auto &r : rows) {
        uint16_t h = 0;
        ASSERT_EQ(DosMakeNmPipe("\\PIPE\\b", &h, 2, 0x05FF, 0, 0, 0), 0);
        Bytes reply = r.reply;
        br.set(3, [this, reply](const Bytes &) { send(br.ctl, reply); });
        // Blocking connect, flag 1: the note comes on the instance.
        Bytes note;
        put16(note, h);
        send(br.last(), note);
        EXPECT_EQ(DosConnectNmPipe(h), r.rc);
        if (r.rc == 0) {
            char info[128];
            uint16_t need = 0;
            ASSERT_EQ(NetHandleGetInfo(h, 3, info, sizeof info, &need), 0);
            handle_info_3 i3;
            memcpy(&i3, info, sizeof i3);
            EXPECT_STREQ(i3.hdli3_username, r.user);
            EXPECT_STREQ(i3.hdli3_wksta, r.wks);
        }
        br.set(3, nullptr);
    }
}

TEST_F(PipeApi, NoteForAnotherEntryOrBadNoteIgnored) {
    uint16_t a = listening(0x8502);
    uint16_t b = listening(0x8502);
    br.set(3, [this](const Bytes &) { send(br.ctl, connreply("u", "w", 0)); });
    // A 3-byte message and a note naming b arrive on a: neither completes a.
    send(br.client(0), {1, 2, 3});
    Bytes note;
    put16(note, b);
    send(br.client(0), note);
    char buf[8];
    uint16_t n = 0;
    EXPECT_EQ(DosRead(a, buf, sizeof buf, &n), 233);
    EXPECT_EQ(state(a), 2);
    EXPECT_EQ(state(b), 2);
}

TEST_F(PipeApi, MessageReadModeSmallBuffer) {
    uint16_t h = listening(0x8501);
    arrive(0, h);
    char buf[64];
    uint16_t n = 0;
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), 232); // connected, nothing yet
    EXPECT_EQ(state(h), 3);
    ASSERT_EQ(DosSetNmPHandState(h, 0x0100), 0); // blocking, message read mode
    sendstr(br.client(0), "0123456789");
    ASSERT_EQ(DosRead(h, buf, 4, &n), 234);
    EXPECT_EQ(std::string(buf, n), "0123");
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "456789");
    // Peek reports the message waiting.
    sendstr(br.client(0), "abc");
    uint16_t avail[2] = {}, st = 0;
    ASSERT_EQ(DosPeekNmPipe(h, buf, sizeof buf, &n, avail, &st), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(avail[0], 3);
    EXPECT_EQ(avail[1], 3);
    EXPECT_EQ(st, 3);
    // A 64 KiB message comes whole.
    std::string big(65535, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 13);
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0); // takes "abc"
    std::thread w([&] { sendstr(br.client(0), big); });
    std::string in(65535, '\0');
    ASSERT_EQ(DosRead(h, in.data(), 65535, &n), 0);
    w.join();
    EXPECT_EQ(n, 65535);
    EXPECT_EQ(in, big);
}

TEST_F(PipeApi, TransactAndStateRefusals) {
    uint16_t bytepipe = 0;
    ASSERT_EQ(DosMakeNmPipe("\\PIPE\\c", &bytepipe, 2, 0x0001, 0, 0, 0), 0);
    char buf[8];
    uint16_t n = 0;
    EXPECT_EQ(DosTransactNmPipe(bytepipe, "x", 1, buf, sizeof buf, &n), 233);
    uint16_t h = listening(0x8501, "\\PIPE\\d");
    EXPECT_EQ(DosTransactNmPipe(h, "x", 1, buf, sizeof buf, &n), 233);
    arrive(1, h);
    EXPECT_EQ(state(h), 3);
    std::thread peer([&] {
        char b[16];
        ssize_t k = read(br.client(1), b, sizeof b);
        (void)k;
        sendstr(br.client(1), "pong");
    });
    ASSERT_EQ(DosSetNmPHandState(h, 0x8100), 0);
    ASSERT_EQ(DosTransactNmPipe(h, "ping", 4, buf, sizeof buf, &n), 0);
    peer.join();
    EXPECT_EQ(std::string(buf, n), "pong");
    uint16_t ps = 0;
    ASSERT_EQ(DosQNmPHandState(h, &ps), 0);
    EXPECT_EQ(ps, 0xC501); // still non-blocking afterwards
    EXPECT_EQ(DosSetNmPHandState(h, 0x0400), 87);
    EXPECT_EQ(DosSetFHandState(h, 0x0001), 87);
    ASSERT_EQ(DosSetFHandState(h, 0x0080), 0);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(DosSetFHandState(h, 0), 0);
    EXPECT_FALSE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(DosReadAsync(), 50);
    EXPECT_EQ(DosSetNmPipeSem(), 50);
}

TEST_F(PipeApi, PeerHangUp) {
    uint16_t h = listening();
    arrive(0, h);
    EXPECT_EQ(state(h), 3);
    close(br.clients[0]);
    br.clients[0] = -1;
    EXPECT_EQ(state(h), 4);
    char buf[8];
    uint16_t n = 0;
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), 109);
    EXPECT_EQ(DosWrite(h, "x", 1, &n), 109);
    EXPECT_EQ(_DosBufReset(h), 109);
    // Close after a hang-up tells the broker.
    ASSERT_EQ(DosClose(h), 0);
    auto c = br.wait(6, 1)[0];
    EXPECT_EQ(c, (Bytes{6, uint8_t(h), uint8_t(h >> 8)}));
}

TEST_F(PipeApi, QueryInfo) {
    uint16_t h = 0;
    ASSERT_EQ(DosMakeNmPipe("\\pipe\\abc", &h, 2, 0x0503, 0, 0, 0), 0);
    br.set(5, [this](const Bytes &) { send(br.ctl, {5, 0, 0x00, 0x10, 0x00, 0x08, 3, 1}); });
    unsigned char info[64];
    memset(info, 0xEE, sizeof info);
    ASSERT_EQ(DosQNmPipeInfo(h, 1, info, sizeof info), 0);
    EXPECT_EQ(info[0] | info[1] << 8, 0x1000);
    EXPECT_EQ(info[2] | info[3] << 8, 0x0800);
    EXPECT_EQ(info[4], 3);
    EXPECT_EQ(info[5], 1);
    EXPECT_EQ(info[6], 10);
    EXPECT_STREQ(reinterpret_cast<char *>(info + 7), "\\PIPE\\ABC");
    EXPECT_EQ(br.wait(5, 1)[0], withname({5}, "\\pipe\\abc"));
    memset(info, 0xEE, sizeof info);
    EXPECT_EQ(DosQNmPipeInfo(h, 1, info, 23), 111);
    EXPECT_EQ(info[7], 0);
    EXPECT_EQ(DosQNmPipeInfo(h, 1, info, 7), 111);
    EXPECT_EQ(DosQNmPipeInfo(h, 2, info, 64), 124);
    br.set(5, [this](const Bytes &) { send(br.ctl, {5, 0, 1}); });
    EXPECT_EQ(DosQNmPipeInfo(h, 1, info, 64), 8);
}

TEST_F(PipeApi, DisconnectGivesFreshDescriptorToDups) {
    uint16_t h = listening(0x8501);
    arrive(0, h);
    EXPECT_EQ(state(h), 3);
    uint16_t d = 0xFFFF;
    ASSERT_EQ(DosDupHandle(h, &d), 0);
    EXPECT_NE(d, h);
    br.set(4, [this](const Bytes &) { br.passpair(); });
    ASSERT_EQ(DosDisConnectNmPipe(h), 0);
    EXPECT_EQ(br.wait(4, 1)[0], (Bytes{4, uint8_t(h), uint8_t(h >> 8)}));
    EXPECT_EQ(state(h), 1);
    // Both numbers now reach the fresh instance: a second client is served on it.
    br.set(3, nullptr);
    EXPECT_EQ(DosConnectNmPipe(h), 233);
    arrive(1, h, "second");
    char buf[16];
    uint16_t n = 0;
    ASSERT_EQ(DosRead(d, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "second");
    // The copy survives the close of the original.
    ASSERT_EQ(DosClose(h), 0);
    ASSERT_EQ(DosWrite(d, "ok", 2, &n), 0);
    // Disconnecting a listening instance waits for no reply.
    br.set(3, nullptr);
    uint16_t l = listening(0x8501, "\\PIPE\\e");
    br.set(4, [](const Bytes &) {});
    EXPECT_EQ(DosDisConnectNmPipe(l), 0);
    EXPECT_EQ(state(l), 1);
}

TEST_F(PipeApi, DisconnectAfterAnOpenTakesTheFreshDescriptor) {
    // A client opened the listening instance; its note is consumed by the disconnect, so the
    // broker's reply with a fresh descriptor is awaited and taken.
    uint16_t h = listening(0x8501);
    Bytes note;
    put16(note, h);
    send(br.client(0), note);
    br.set(4, [this](const Bytes &) { br.passpair(); });
    ASSERT_EQ(DosDisConnectNmPipe(h), 0);
    EXPECT_EQ(state(h), 1);
    EXPECT_EQ(DosConnectNmPipe(h), 233);
    arrive(1, h, "next");
    char buf[16];
    uint16_t n = 0;
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "next");
}

// A client opens a listening instance between the disconnect's check for a connect note and the
// broker's taking of the disconnect record: the broker answers that record with a fresh
// descriptor. The entry takes it, so the opener's end sees a hang-up (a clean failure) and the
// next client is served on a working pipe; without the race the broker answers nothing and the
// entry keeps its descriptor. Each way 1,000 times, no descriptor left behind.
TEST_F(PipeApi, DisconnectRacesAnOpeningClient) {
    auto open_fds = [] {
        int n = 0;
        for (int fd = 0; fd < 4096; fd++)
            n += fcntl(fd, F_GETFD) >= 0;
        return n;
    };
    int before = -1;
    for (int round = 0; round < 2000; round++) {
        bool race = round % 2 == 0;
        br.set(3, nullptr);
        br.set(4, nullptr);
        uint16_t h = listening(0x8501, "\\PIPE\\race");
        size_t old = br.clients.size() - 1;
        if (before < 0)
            before = open_fds();
        br.set(4, [this, race, old, h](const Bytes &) {
            if (!race)
                return;
            Bytes note;
            put16(note, h);
            send(br.client(old), note);
            br.passpair(4);
        });
        ASSERT_EQ(DosDisConnectNmPipe(h), 0) << round;
        ASSERT_EQ(state(h), 1) << round;
        if (race) {
            struct pollfd p = {br.client(old), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 1000), 1) << round;
            ASSERT_TRUE(p.revents & POLLHUP) << "the opener's end is left half-open: " << round;
        }
        ASSERT_EQ(DosConnectNmPipe(h), 233) << round;
        size_t now = br.clients.size() - 1;
        ASSERT_EQ(now, race ? old + 1 : old) << round;
        arrive(now, h, "round");
        char buf[16];
        uint16_t n = 0;
        ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0) << round;
        ASSERT_EQ(std::string(buf, n), "round") << round;
        ASSERT_EQ(DosClose(h), 0);
        std::lock_guard<std::mutex> g(br.mu);
        for (size_t i = old; i < br.clients.size(); i++) {
            close(br.clients[i]);
            br.clients[i] = -1;
        }
    }
    EXPECT_LE(open_fds(), before);
}

// The client hangs up around a read of the instance: before it (with a message still queued,
// which is read first), or while a blocking read waits. The read after the last message answers
// the broken pipe (109), never 0 bytes with success. 1,000 rounds, the three ways in turn.
TEST_F(PipeApi, ReadAroundAHangUpAnswersBrokenPipe) {
    for (int round = 0; round < 1000; round++) {
        int way = round % 3;
        uint16_t mode = way == 2 ? 0x0501 : 0x8501;
        br.set(3, nullptr);
        uint16_t h = 0;
        ASSERT_EQ(DosMakeNmPipe("\\PIPE\\hang", &h, 2, mode, 4096, 4096, 0), 0);
        size_t i = br.clients.size() - 1;
        if (mode & 0x8000) {
            ASSERT_EQ(DosConnectNmPipe(h), 233);
            arrive(i, h, way == 1 ? "last" : "");
        } else {
            br.set(3,
                   [this](const Bytes &) { send(br.ctl, connreply("tuser", "WKS1", 0x00020001)); });
            ASSERT_EQ(DosConnectNmPipe(h), 0);
        }
        char buf[16];
        uint16_t n = 7;
        int client = br.client(i);
        std::thread closer;
        if (way == 2) {
            closer = std::thread([client] {
                struct timespec t = {0, 200000};
                nanosleep(&t, nullptr);
                close(client);
            });
        } else {
            if (way == 1) {
                ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0) << round;
                ASSERT_EQ(std::string(buf, n), "last") << round;
            }
            close(client);
        }
        n = 7;
        EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), 109) << "way " << way << " round " << round;
        EXPECT_EQ(n, 0) << round;
        if (closer.joinable())
            closer.join();
        {
            std::lock_guard<std::mutex> g(br.mu);
            br.clients[i] = -1;
        }
        ASSERT_EQ(DosClose(h), 0);
        if (HasFailure())
            return;
    }
}

TEST_F(PipeApi, CloseAfterHangUpNamesTheInstanceAsConfirmed) {
    uint16_t h = listening(0x8501);
    arrive(0, h);
    uint16_t d = 0xFFFF;
    ASSERT_EQ(DosDupHandle(h, &d), 0);
    ASSERT_EQ(DosClose(h), 0);
    EXPECT_TRUE(br.wait(6, 0).empty()); // no hang-up yet: nothing to tell
    close(br.client(0));
    br.clients[0] = -1;
    ASSERT_EQ(DosClose(d), 0);
    EXPECT_EQ(br.wait(6, 1)[0], (Bytes{6, uint8_t(h), uint8_t(h >> 8)}));
}

TEST_F(PipeApi, PlainDescriptorsAndTargets) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DosClose(uint16_t(fd)), 230);
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    uint16_t t = 0, a = 0;
    EXPECT_EQ(DosQHandType(uint16_t(fd), &t, &a), 230);
    close(fd);
    EXPECT_EQ(DosClose(uint16_t(fd)), 6);
    EXPECT_EQ(DosClose(uint16_t(nmpipe::ctrlpipe)), 230); // the channel is never adopted
    uint16_t h = 0;
    ASSERT_EQ(DosMakeNmPipe("\\PIPE\\f", &h, 2, 0x0501, 0, 0, 0), 0);
    uint16_t tgt = 5000;
    EXPECT_EQ(DosDupHandle(h, &tgt), 114);
    tgt = uint16_t(h);
    EXPECT_EQ(DosDupHandle(h, &tgt), 114); // target in use
    EXPECT_EQ(DosDupHandle(h, nullptr), 114);
}

TEST_F(PipeApi, AdoptsStreamPipeEnd) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    uint16_t t = 0, a = 0;
    ASSERT_EQ(DosQHandType(uint16_t(fds[0]), &t, &a), 0);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(state(uint16_t(fds[0])), 3);
    sendstr(fds[1], "adopted");
    char buf[16];
    uint16_t n = 0;
    ASSERT_EQ(DosRead(uint16_t(fds[0]), buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "adopted");
    EXPECT_EQ(DosClose(uint16_t(fds[0])), 0);
    close(fds[1]);
}

TEST_F(PipeApi, BrokerGoneLeavesConnectedInstances) {
    uint16_t h = listening();
    arrive(0, h);
    EXPECT_EQ(state(h), 3);
    br.stop();
    uint16_t h2 = 0;
    EXPECT_EQ(DosMakeNmPipe("\\PIPE\\g", &h2, 2, 0x0501, 0, 0, 0), 2114);
    EXPECT_EQ(DosConnectNmPipe(h), 0); // already connected
    uint16_t n = 0;
    ASSERT_EQ(DosWrite(h, "still", 5, &n), 0);
    char buf[8];
    int err = 0;
    EXPECT_EQ(pipe_recvmax(br.client(0), buf, sizeof buf, &err), 5);
    unsigned char info[64];
    EXPECT_EQ(DosQNmPipeInfo(h, 1, info, sizeof info), 8);
}

TEST_F(PipeApi, BufResetReturnsOnceTheClientHasReadEverything) {
    uint16_t h = listening();
    arrive(0, h);
    ASSERT_EQ(state(h), 3);
    uint16_t n = 0;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(DosWrite(h, "queued", 6, &n), 0);
    int far = br.client(0);
    std::thread reader([far] {
        char b[16];
        int err = 0;
        for (int i = 0; i < 3; i++)
            pipe_recvmax(far, b, sizeof b, &err);
    });
    EXPECT_EQ(_DosBufReset(h), 0);
    struct pollfd p = {far, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0); // nothing left unread
    reader.join();
    EXPECT_EQ(DosBufReset(), 0);
    EXPECT_EQ(_DosBufReset(5000), 0);
}

// A signal storm on the calling thread: SIGUSR1 every 100 us, its handler installed without
// SA_RESTART, so every wait of the calls is interrupted again and again.
class Storm {
public:
    Storm() : target(pthread_self()) {
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old);
        th = std::thread([this] {
            struct timespec t = {0, 100000};
            while (!stop.load()) {
                pthread_kill(target, SIGUSR1);
                nanosleep(&t, nullptr);
            }
        });
    }
    ~Storm() {
        stop = true;
        th.join();
        sigaction(SIGUSR1, &old, nullptr);
    }

private:
    pthread_t target;
    std::atomic<bool> stop{false};
    std::thread th;
    struct sigaction old;
};

// Calls repeated while they give 95: an interrupted call has done nothing.
template <class F> uint16_t again(F f, int *interrupted = nullptr) {
    for (;;) {
        uint16_t rc = f();
        if (rc != 95)
            return rc;
        if (interrupted)
            ++*interrupted;
    }
}

int storm_size(int i) {
    return i % 97 == 0 ? 65535 : (i * 131) % 5000 + 1;
}

TEST_F(PipeApi, StormGives95WhereNothingMoved) {
    uint16_t h = listening();
    arrive(0, h);
    ASSERT_EQ(state(h), 3);
    ASSERT_EQ(DosSetNmPHandState(h, NP_MSG_READ), 0); // blocking
    char buf[64];
    uint16_t n = 7;
    {
        Storm storm;
        // Nothing to read: the wait is interrupted past its retries.
        EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), 95);
        EXPECT_EQ(n, 0);
    }
    // A full pipe: the wait for room is interrupted past its retries and nothing goes.
    ASSERT_EQ(DosSetNmPHandState(h, NP_NOWAIT | NP_MSG_READ), 0);
    std::string piece(4096, 'f');
    int full = 0;
    for (;; full++) {
        uint16_t w = 0;
        ASSERT_EQ(DosWrite(h, piece.data(), uint16_t(piece.size()), &w), 0);
        if (w == 0)
            break;
        ASSERT_EQ(w, piece.size());
    }
    ASSERT_EQ(DosSetNmPHandState(h, NP_MSG_READ), 0);
    {
        Storm storm;
        uint16_t w = 9;
        EXPECT_EQ(DosWrite(h, "x", 1, &w), 95);
        EXPECT_EQ(w, 0);
    }
    // The far end takes exactly what went, and the instance works on.
    int err = 0;
    char in[4096];
    for (int i = 0; i < full; i++)
        ASSERT_EQ(pipe_recvmax(br.client(0), in, sizeof in, &err), 4096) << i;
    sendstr(br.client(0), "after");
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "after");
    ASSERT_EQ(DosWrite(h, "ok", 2, &n), 0);
    EXPECT_EQ(pipe_recvmax(br.client(0), in, sizeof in, &err), 2);
    struct pollfd p = {br.client(0), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0); // nothing doubled
}

TEST_F(PipeApi, StormLosesCutsOrDoublesNoMessage) {
    constexpr int count = 2000;
    Storm storm;
    int interrupted = 0;
    uint16_t h = 0;
    ASSERT_EQ(
        again([&] { return DosMakeNmPipe("\\PIPE\\storm", &h, 2, 0x8501, 0, 0, 0); }, &interrupted),
        0);
    ASSERT_EQ(again([&] { return DosConnectNmPipe(h); }, &interrupted), 233);
    arrive(0, h);
    ASSERT_EQ(again([&] { return DosSetNmPHandState(h, NP_MSG_READ); }), 0);
    int far = br.client(0);
    std::thread writer([far] {
        std::string msg;
        for (int i = 0; i < count; i++) {
            msg.assign(size_t(storm_size(i)), char('a' + i % 26));
            int err = 0;
            if (pipe_send(far, msg.data(), int(msg.size()), nullptr, 0, 0, &err) != 0)
                return;
        }
    });
    std::string in(65535, '\0');
    for (int i = 0; i < count; i++) {
        uint16_t n = 0;
        ASSERT_EQ(again([&] { return DosRead(h, in.data(), 65535, &n); }, &interrupted), 0) << i;
        ASSERT_EQ(n, storm_size(i)) << i;
        ASSERT_EQ(in.compare(0, n, std::string(n, char('a' + i % 26))), 0) << i;
    }
    writer.join();
    std::atomic<int> bad{-1};
    std::thread reader([far, &bad] {
        std::vector<char> b(65536);
        for (int i = 0; i < count; i++) {
            int err = 0;
            int n = pipe_recvmax(far, b.data(), int(b.size()), &err);
            if (n != storm_size(i) ||
                std::string(b.data(), size_t(n)) != std::string(size_t(n), char('A' + i % 26))) {
                bad = i;
                return;
            }
        }
    });
    std::string msg;
    for (int i = 0; i < count; i++) {
        msg.assign(size_t(storm_size(i)), char('A' + i % 26));
        uint16_t n = 0;
        ASSERT_EQ(
            again([&] { return DosWrite(h, msg.data(), uint16_t(msg.size()), &n); }, &interrupted),
            0)
            << i;
        ASSERT_EQ(n, msg.size()) << i;
    }
    reader.join();
    EXPECT_EQ(bad.load(), -1);
    struct pollfd p = {far, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0); // nothing doubled
    RecordProperty("interrupted", interrupted);
}

TEST(PipeApiOpen, LiteralNameIsNotWritten) {
    // The name is upper-cased in a copy: a literal in read-only memory must not crash.
    uint16_t h = 0, act = 0;
    uint16_t rc = DosOpen("\\\\nosuchsrv\\pipe\\ozktest", &h, &act, 0, 0, 1, 0x12, 0);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(DosCallNmPipe("c:\\notapipe", "x", 1, nullptr, 0, nullptr, 0), 123);
    nmpipe::pipeapi_reset();
}

} // namespace

namespace {

// Two processes on an adopted stream-pipe pair: boundaries and order survive the framing.
TEST(PipeApiTwoProcess, MessagesKeepOrderAndBoundaries) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    auto size_of = [](int i) { return i % 97 == 0 ? 65535 : (i * 131) % 5000 + 1; };
    constexpr int count = 10000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string msg;
        for (int i = 0; i < count; i++) {
            msg.assign(size_t(size_of(i)), char('a' + i % 26));
            uint16_t n = 0;
            if (DosWrite(uint16_t(fds[1]), msg.data(), uint16_t(msg.size()), &n) != 0 ||
                n != msg.size())
                _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    uint16_t h = uint16_t(fds[0]);
    ASSERT_EQ(DosSetNmPHandState(h, 0x0100), 0); // blocking, message read mode
    std::string in(65535, '\0');
    for (int i = 0; i < count; i++) {
        uint16_t n = 0;
        ASSERT_EQ(DosRead(h, in.data(), 65535, &n), 0) << i;
        ASSERT_EQ(n, size_of(i)) << i;
        ASSERT_EQ(in.compare(0, n, std::string(n, char('a' + i % 26))), 0) << i;
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    uint16_t n = 0;
    EXPECT_EQ(DosRead(h, in.data(), 16, &n), 109); // the writer has gone
    EXPECT_EQ(DosClose(h), 0);
    nmpipe::pipeapi_reset();
}

} // namespace
