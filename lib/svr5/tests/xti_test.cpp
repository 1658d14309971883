// The XTI layer without nbprovd: structures and errors, the scripted provider, the NetBIOS
// session framing on a TCP pair with port 139 (in a private network namespace, root only), and
// datagram endpoints against a stand-in for nbprovd's datagram socket.
#include "svr5/xti.h"

#include "testsupport/support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <string>

namespace {

int prov_open(const char *, int, struct t_info *) {
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}
int prov_getinfo(int, struct t_info *info) {
    memset(info, 0, sizeof *info);
    info->addr = 17;
    info->options = 44;
    info->tsdu = 2048;
    info->connect = -2;
    info->discon = -2;
    return 0;
}
int prov_rcv(int, char *, unsigned, int *flags) {
    *flags = T_MORE;
    t_errno = TBUFOVFLW;
    return -1;
}

TEST(Xti, ProviderStructuresAndErrors) {
    xti_provider p = {};
    p.open = prov_open;
    p.getinfo = prov_getinfo;
    p.rcv = prov_rcv;
    ASSERT_EQ(xti_register_provider("/dev/xtitest", &p), 0);
    int fd = t_open("/dev/xtitest", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    auto *ud = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
    ASSERT_NE(ud, nullptr);
    EXPECT_EQ(ud->addr.maxlen, 17u);
    EXPECT_EQ(ud->opt.maxlen, 44u);
    EXPECT_EQ(ud->udata.maxlen, 2048u);
    t_free(ud, T_UNITDATA);
    auto *call = (struct t_call *)t_alloc(fd, T_CALL, T_ADDR);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->addr.maxlen, 17u);
    EXPECT_EQ(call->opt.buf, nullptr);
    EXPECT_EQ(call->udata.maxlen, 0u);
    t_free(call, T_CALL);
    EXPECT_EQ(t_alloc(fd, 99, T_ALL), nullptr);
    EXPECT_EQ(t_errno, TNOSTRUCTYPE);
    char buf[8];
    int flags = 0;
    EXPECT_EQ(t_rcv(fd, buf, sizeof buf, &flags), -1);
    EXPECT_EQ(t_errno, TBUFOVFLW);
    EXPECT_EQ(t_listen(fd, nullptr), -1);
    EXPECT_EQ(t_errno, TNOTSUPPORT);
    char name[16];
    EXPECT_EQ(xti_look(fd, name), 0);
    EXPECT_STREQ(name, "timod");
    EXPECT_EQ(t_close(fd), 0);
    EXPECT_EQ(t_look(fd), -1);
    EXPECT_EQ(t_errno, TBADF);
    EXPECT_EQ(xti_register_provider("/dev/xtitest", nullptr), 0);

    // Unknown devices and a missing daemon fail like a missing device.
    EXPECT_EQ(t_open("/dev/tcpx", O_RDWR, nullptr), -1);
    EXPECT_EQ(t_errno, TSYSERR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(t_open("/dev/nb", O_RDWR, nullptr), -1);
    EXPECT_EQ(t_errno, TSYSERR);
    EXPECT_EQ(errno, ENOENT);
    int f = open("/dev/null", O_RDONLY);
    EXPECT_EQ(t_sync(f), -1);
    EXPECT_EQ(t_errno, TBADF);
    EXPECT_EQ(xti_look(f, name), -1);
    close(f);

    // t_errno is per thread.
    t_errno = TFLOW;
    std::thread([] { t_errno = TNODATA; }).join();
    EXPECT_EQ(t_errno, TFLOW);
}

bool lo_up() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    ioctl(s, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags |= IFF_UP;
    bool ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

// A connected TCP pair through port 139: *raw is the peer, the result a synchronised session. A
// rcvbuf other than 0 is the peer's receive buffer.
int session_pair(int *raw, int rcvbuf = 0) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(139);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0)
        return -1;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf)
        setsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (connect(c, (struct sockaddr *)&a, sizeof a) != 0)
        return -1;
    int s = accept(l, nullptr, nullptr);
    close(l);
    *raw = c;
    return t_sync(s) == T_DATAXFER ? s : -1;
}

std::string take(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, &out[got], n - got, 0);
        if (r <= 0)
            break;
        got += r;
    }
    out.resize(got);
    return out;
}

TEST(Xti, SessionFraming) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([]() {
        if (!lo_up())
            return 1;
        int raw;
        int s = session_pair(&raw);
        if (s < 0)
            return 2;
        // Pieces with T_MORE and a zero-length end go out as one message in one piece.
        if (t_snd(s, (char *)"ab", 2, T_MORE) != 2 || t_snd(s, (char *)"cd", 2, 0) != 2)
            return 3;
        if (take(raw, 8) != std::string("\0\0\0\4abcd", 8))
            return 4;
        if (t_snd(s, (char *)"x", 1, T_MORE) != 1 || t_snd(s, nullptr, 0, 0) != 0)
            return 5;
        if (take(raw, 5) != std::string("\0\0\0\1x", 5))
            return 6;
        if (t_snd(s, nullptr, 0, 0) != 0 || take(raw, 4) != std::string("\0\0\0\0", 4))
            return 7;
        // Past 131071 bytes: TBADDATA, earlier pieces kept.
        std::string big(131071, 'z');
        if (t_snd(s, &big[0], 131071, T_MORE) != 131071)
            return 8;
        if (t_snd(s, (char *)"y", 1, 0) != -1 || t_errno != TBADDATA)
            return 9;
        if (t_snd(s, nullptr, 0, 0) != 0)
            return 10;
        std::string m = take(raw, 4 + 131071);
        if (m.size() != 4 + 131071u || m.substr(0, 4) != std::string("\0\1\xff\xff", 4))
            return 11;
        // Receiving: header in pieces, keepalives skipped, flags always written.
        char buf[64];
        int flags = 7;
        fcntl(s, F_SETFL, O_NONBLOCK);
        if (t_rcv(s, buf, sizeof buf, &flags) != -1 || t_errno != TNODATA || flags != 0)
            return 12;
        if (send(raw, "\x85\0\0\0\0\0", 6, 0) != 6)
            return 13;
        ozktest::wait_event(s, POLLIN);
        if (t_rcv(s, buf, sizeof buf, &flags) != 0 || flags != T_MORE)
            return 14;
        if (send(raw, "\0\3abc", 5, 0) != 5)
            return 15;
        ozktest::wait_event(s, POLLIN);
        if (t_rcv(s, buf, 2, &flags) != 2 || flags != T_MORE || t_look(s) != T_DATA)
            return 16;
        if (t_rcv(s, buf, sizeof buf, &flags) != 1 || flags != 0 || buf[0] != 'c')
            return 17;
        // A full send buffer on a non-blocking endpoint: TFLOW with nothing queued.
        int small = 4096;
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        int r = 0;
        for (int i = 0; i < 10000 && r >= 0; i++)
            r = t_snd(s, &big[0], 60000, 0);
        if (r != -1 || t_errno != TFLOW)
            return 18;
        // The peer leaves: TLOOK and T_DISCONNECT with reason 0.
        close(raw);
        ozktest::wait_event(s, POLLRDHUP);
        if (t_rcv(s, buf, sizeof buf, &flags) != -1 && t_errno != TLOOK) {
            // Data still queued from before is read first; drain it.
        }
        while (t_rcv(s, buf, sizeof buf, &flags) >= 0) {
        }
        if (t_errno != TLOOK || t_look(s) != T_DISCONNECT)
            return 19;
        struct t_discon d = {};
        if (t_rcvdis(s, &d) != 0 || d.reason != 0)
            return 20;
        return t_close(s) == 0 ? 0 : 21;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// A blocking receive with nothing there waits through the receive-wait hook: a caller that can
// wait is asked once and the receive takes the message that came meanwhile; one that cannot
// (the hook answers 1) leaves the wait to the layer's own poll.
int recv_waits, recv_answer, recv_peer = -1;
int recv_hook(int fd) {
    recv_waits++;
    if (recv_answer == 0) {
        // The caller's scheduler ran other work; the peer's message came meanwhile.
        if (write(recv_peer, "\0\0\0\2hi", 6) != 6)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? 0 : -1;
    }
    return recv_answer;
}

TEST(Xti, BlockingReceiveWaitsThroughTheHook) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([]() {
        if (!lo_up())
            return 1;
        for (int answer : {0, 1}) {
            int raw;
            int s = session_pair(&raw);
            if (s < 0)
                return 2;
            recv_waits = 0;
            recv_answer = answer;
            recv_peer = raw;
            xti_set_recvwait(recv_hook);
            std::thread late;
            if (answer)
                late = std::thread([raw] {
                    usleep(100000);
                    if (write(raw, "\0\0\0\2hi", 6) != 6)
                        abort();
                });
            char buf[16];
            int flags = 0;
            int n = t_rcv(s, buf, sizeof buf, &flags);
            if (late.joinable())
                late.join();
            xti_set_recvwait(nullptr);
            if (n != 2 || memcmp(buf, "hi", 2) != 0 || flags != 0)
                return 3 + 10 * answer;
            if (recv_waits != 1)
                return 4 + 10 * answer;
            close(raw);
            t_close(s);
        }
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// The file send: one message of header, head and file bytes; an oversized message fails before
// anything is sent; a full socket goes to the send-wait hook (a blocking descriptor stays
// blocking); a file that shrinks under a half-sent message cuts the session off.
int waits, go[2], cutfile = -1;
int hook_wait(int fd, int turn) {
    if (turn)
        return -1;
    if (waits++ == 0) {
        if (cutfile >= 0 && ftruncate(cutfile, 4096) != 0)
            return -1;
        if (write(go[1], "g", 1) != 1)
            return -1;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 10000) == 1 ? 0 : -1;
}

TEST(Xti, SessionFileSend) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([]() {
        if (!lo_up())
            return 1;
        int raw;
        int s = session_pair(&raw);
        if (s < 0)
            return 2;
        char path[] = "/tmp/xtisndfileXXXXXX";
        int f = mkstemp(path);
        unlink(path);
        std::string body(1 << 20, '\0');
        for (size_t i = 0; i < body.size(); i++)
            body[i] = (char)(i * 7 + i / 4096);
        if (f < 0 || write(f, body.data(), body.size()) != (ssize_t)body.size())
            return 3;
        if (xti_sndfile(s, "HEAD", 4, f, 1000, 5000) != 5004)
            return 4;
        if (take(raw, 4 + 5004) != std::string("\0\0\x13\x8cHEAD", 8) + body.substr(1000, 5000))
            return 5;
        // A head alone, and a message over 131071 bytes (nothing sent).
        if (xti_sndfile(s, "H", 1, f, 0, 0) != 1 || take(raw, 5) != std::string("\0\0\0\1H", 5))
            return 6;
        if (xti_sndfile(s, "H", 1, f, 0, 131071) != -1 || t_errno != TBADDATA)
            return 7;
        close(raw);
        t_close(s);

        // A peer that reads only once the sender waits: whole messages through the hook.
        auto stalled = [&](int n, int count, std::string *got) {
            int small = 4096;
            s = session_pair(&raw, small);
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            if (s < 0 || pipe(go) != 0)
                return false;
            waits = 0;
            std::thread reader([&] {
                char c;
                if (read(go[0], &c, 1) == 1)
                    *got = take(raw, size_t(n) * (4 + count));
            });
            bool ok = true;
            for (int i = 0; i < n && ok; i++)
                ok = xti_sndfile(s, nullptr, 0, f, i * count, count) == count;
            if (waits == 0 && write(go[1], "g", 1) != 1)
                ok = false;
            shutdown(raw, SHUT_RD);
            reader.join();
            close(go[0]);
            close(go[1]);
            return ok && waits > 0;
        };
        xti_set_sendwait(hook_wait);
        std::string got;
        bool ok = stalled(4, 100000, &got);
        if (!ok || (fcntl(s, F_GETFL) & O_NONBLOCK) || got.size() != 4 * 100004u ||
            got.substr(4, 100000) != body.substr(0, 100000))
            return 8;
        close(raw);
        t_close(s);
        // The file shrinks (in the hook) while the message is half sent.
        cutfile = f;
        ok = stalled(1, 120000, &got);
        xti_set_sendwait(nullptr);
        if (ok || t_look(s) != T_DISCONNECT || got.size() >= 120004u)
            return 9;
        close(f);
        close(raw);
        return t_close(s) == 0 ? 0 : 10;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// A second sender on a half-sent endpoint that cannot wait its turn (the scheduler itself, whose
// hook answers 1): its message, built from pieces, is queued and follows the half-sent one whole.
// The half-sent message is a t_snd of pieces or a file send; the second one comes in the hook,
// while the first waits for the stalled peer.
int nested_waits, nested_sent, nested_err;
int nested_file = -1;
int nested_hook(int fd, int turn) {
    if (turn)
        return 1;
    if (nested_waits++ == 0) {
        nested_sent =
            t_snd(fd, (char *)"BR", 2, T_MORE) == 2 && t_snd(fd, (char *)"EAK", 3, 0) == 3;
        nested_err = t_errno;
        // A file send cannot be queued: the caller is sent to the copy.
        if (nested_file >= 0 &&
            (xti_sndfile(fd, "F", 1, nested_file, 0, 10) != -1 || t_errno != TNOTSUPPORT))
            nested_sent = 0;
        if (write(go[1], "g", 1) != 1)
            return -1;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 10000) == 1 ? 0 : -1;
}

TEST(Xti, SecondSenderQueuedBehindHalfSentMessage) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([]() {
        if (!lo_up())
            return 1;
        char path[] = "/tmp/xtiqueueXXXXXX";
        int f = mkstemp(path);
        unlink(path);
        const unsigned count = 120000;
        std::string body(count, '\0');
        for (size_t i = 0; i < body.size(); i++)
            body[i] = (char)(i * 13 + i / 1000);
        if (f < 0 || write(f, body.data(), body.size()) != (ssize_t)body.size())
            return 2;
        xti_set_sendwait(nested_hook);
        for (int byfile = 0; byfile < 2; byfile++) {
            int raw, small = 4096;
            int s = session_pair(&raw, small);
            if (s < 0 || pipe(go) != 0)
                return 3;
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            nested_waits = nested_sent = nested_err = 0;
            nested_file = byfile ? f : -1;
            std::string got;
            std::thread reader([&] {
                char c;
                if (read(go[0], &c, 1) == 1)
                    got = take(raw, 4 + 4 + count + 4 + 5);
            });
            bool ok;
            if (byfile) {
                ok = xti_sndfile(s, "HEAD", 4, f, 0, count) == (int)(4 + count);
            } else {
                ok = t_snd(s, (char *)"HEAD", 4, T_MORE) == 4 &&
                     t_snd(s, &body[0], count, 0) == (int)count;
            }
            if (nested_waits == 0 && write(go[1], "g", 1) != 1)
                ok = false;
            shutdown(raw, SHUT_RD);
            reader.join();
            close(go[0]);
            close(go[1]);
            close(raw);
            t_close(s);
            if (!ok || nested_waits == 0)
                return 10 + byfile;
            if (!nested_sent)
                return 20 + 10 * byfile + nested_err;
            uint32_t len = 4 + count;
            std::string want = std::string("\0", 1) + (char)(len >> 16) + (char)(len >> 8) +
                               (char)len + "HEAD" + body + std::string("\0\0\0\5BREAK", 9);
            if (got != want)
                return 50 + byfile;
        }
        xti_set_sendwait(nullptr);
        close(f);
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// A caller that cannot wait for room (the scheduler, whose hook answers 1) on a full socket: its
// message returns at once, its rest stays with the endpoint and the hook is asked for a caller
// that can wait; a later message of a caller that cannot wait its turn queues behind it, and
// xti_resume from a caller that can wait sends both whole, in order. A message given out as a
// file the same way is held as a copy of the file's bytes.
int held_resumes;
bool held_canwait;
int held_hook(int fd, int turn) {
    if (turn == XTI_RESUME) {
        held_resumes++;
        return 0;
    }
    if (turn == XTI_TURN_DONE)
        return 0;
    if (!held_canwait)
        return 1;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 10000) == 1 ? 0 : -1;
}

TEST(Xti, RestHeldForACallerThatCanWait) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([]() {
        if (!lo_up())
            return 1;
        char path[] = "/tmp/xtiheldXXXXXX";
        int f = mkstemp(path);
        unlink(path);
        const unsigned count = 120000;
        std::string body(count, '\0');
        for (size_t i = 0; i < body.size(); i++)
            body[i] = (char)(i * 11 + i / 777);
        if (f < 0 || write(f, body.data(), body.size()) != (ssize_t)body.size())
            return 2;
        xti_set_sendwait(held_hook);
        for (int byfile = 0; byfile < 2; byfile++) {
            int raw, small = 4096;
            int s = session_pair(&raw, small);
            if (s < 0)
                return 3;
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            held_resumes = 0;
            held_canwait = false;
            bool ok = byfile ? xti_sndfile(s, "HEAD", 4, f, 0, count) == (int)(4 + count)
                             : t_snd(s, (char *)"HEAD", 4, T_MORE) == 4 &&
                                   t_snd(s, &body[0], count, 0) == (int)count;
            // Behind the held rest: queued whole.
            ok = ok && held_resumes == 1 && t_snd(s, (char *)"NEXT", 4, 0) == 4;
            std::string got;
            std::thread reader([&] { got = take(raw, 4 + 4 + count + 4 + 4); });
            held_canwait = true;
            ok = ok && xti_resume(s) == 0 && xti_resume(s) == 0;
            reader.join();
            close(raw);
            t_close(s);
            uint32_t len = 4 + count;
            std::string want = std::string("\0", 1) + (char)(len >> 16) + (char)(len >> 8) +
                               (char)len + "HEAD" + body + std::string("\0\0\0\4NEXT", 8);
            if (!ok)
                return 10 + byfile;
            if (got != want)
                return 20 + byfile;
        }
        xti_set_sendwait(nullptr);
        close(f);
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// ---- Datagram endpoints ------------------------------------------------------------------------

// Listens where nbprovd's datagram socket lives; accept() gives the layer's connection.
struct DgDaemon {
    int l = -1;
    DgDaemon() {
        mkdir(ozktest::root_path(".nbp").c_str(), 0755);
        std::string p = ozktest::root_path(".nbp/datagram");
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, p.c_str());
        l = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        unlink(p.c_str());
        if (bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 4) != 0) {
            close(l);
            l = -1;
        }
    }
    ~DgDaemon() {
        if (l >= 0)
            close(l);
    }
};

std::string rec(uint8_t type, uint8_t b, unsigned word, const std::string &name16,
                const std::string &data = "") {
    std::string r(4, '\0');
    r[0] = (char)type;
    r[1] = (char)b;
    r[2] = (char)(word & 0xFF);
    r[3] = (char)(word >> 8);
    return r + name16 + data;
}

std::string n16(const char *name, char sfx = 0) {
    std::string n(16, ' ');
    memcpy(&n[0], name, strlen(name));
    n[15] = sfx;
    return n;
}

// Opens dev, binds name (17-byte form type 0, or the 16-byte form) and answers the bind.
int open_bound(DgDaemon &d, const char *dev, const std::string &name, int *srv) {
    int fd = t_open(dev, O_RDWR, nullptr);
    if (fd < 0)
        return -1;
    *srv = accept4(d.l, nullptr, nullptr, SOCK_CLOEXEC);
    std::thread answer([&] {
        char b[64];
        ssize_t n = recv(*srv, b, sizeof b, 0);
        if (n == 20 && b[0] == 1) {
            std::string r = rec(0x81, 0, 0, std::string(b + 4, 16));
            send(*srv, r.data(), r.size(), 0);
        }
    });
    std::string addr = strncmp(dev, "/dev/nbt", 8) == 0 ? name : std::string(1, '\0') + name;
    struct t_bind req = {};
    req.addr.buf = &addr[0];
    req.addr.len = req.addr.maxlen = (unsigned)addr.size();
    int r = t_bind(fd, &req, nullptr);
    answer.join();
    return r == 0 ? fd : -1;
}

TEST(XtiDatagram, ReceiveCutsLongDatagramsAndGivesTheSourceInTheDeviceForm) {
    DgDaemon d;
    ASSERT_GE(d.l, 0);
    int srv = -1;
    int fd = open_bound(d, "/dev/nb-dg", n16("ME"), &srv);
    ASSERT_GE(fd, 0) << t_errno;
    struct t_info info;
    ASSERT_EQ(t_getinfo(fd, &info), 0);
    EXPECT_EQ(info.tsdu, 2048);
    EXPECT_EQ(info.servtype, T_CLTS);
    auto *ud = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
    ASSERT_NE(ud, nullptr);
    EXPECT_EQ(ud->udata.maxlen, 2048u);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    int flags = -1;
    EXPECT_EQ(t_rcvudata(fd, ud, &flags), -1);
    EXPECT_EQ(t_errno, TNODATA);
    EXPECT_EQ(t_look(fd), 0);

    std::string big(2000, 'b'), small = "next";
    std::string r1 = rec(0x85, 0, 2000, n16("PEER", 3), big);
    std::string r2 = rec(0x85, 0, 4, n16("PEER", 3), small);
    ASSERT_EQ(send(srv, r1.data(), r1.size(), 0), (ssize_t)r1.size());
    ASSERT_EQ(send(srv, r2.data(), r2.size(), 0), (ssize_t)r2.size());
    EXPECT_EQ(t_look(fd), T_DATA);
    char buf[1024];
    free(ud->udata.buf);
    ud->udata.buf = buf;
    ud->udata.maxlen = sizeof buf;
    ASSERT_EQ(t_rcvudata(fd, ud, &flags), 0);
    EXPECT_EQ(ud->udata.len, 1024u);
    EXPECT_EQ(flags, T_MORE);
    EXPECT_EQ(std::string(buf, 1024), big.substr(0, 1024));
    EXPECT_EQ(ud->addr.len, 17u);
    EXPECT_EQ(std::string(ud->addr.buf, 17), std::string(1, '\0') + n16("PEER", 3));
    // The rest of the long datagram is gone: the next receive is the next datagram.
    ASSERT_EQ(t_rcvudata(fd, ud, &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(std::string(buf, ud->udata.len), "next");

    // An address buffer too small: TBUFOVFLW, and that datagram is not given again.
    ASSERT_EQ(send(srv, r2.data(), r2.size(), 0), (ssize_t)r2.size());
    char tiny[8];
    struct t_unitdata small_ud = {};
    small_ud.addr.buf = tiny;
    small_ud.addr.maxlen = sizeof tiny;
    small_ud.udata.buf = buf;
    small_ud.udata.maxlen = sizeof buf;
    EXPECT_EQ(t_rcvudata(fd, &small_ud, &flags), -1);
    EXPECT_EQ(t_errno, TBUFOVFLW);
    EXPECT_EQ(t_rcvudata(fd, ud, &flags), -1);
    EXPECT_EQ(t_errno, TNODATA);

    // Records that are not whole datagrams are skipped.
    std::string bad = rec(0x85, 0, 99, n16("PEER"), "short");
    send(srv, bad.data(), bad.size(), 0);
    send(srv, r2.data(), r2.size(), 0);
    ASSERT_EQ(t_rcvudata(fd, ud, &flags), 0);
    EXPECT_EQ(std::string(buf, ud->udata.len), "next");

    EXPECT_EQ(t_rcvuderr(fd, nullptr), -1);
    EXPECT_EQ(t_errno, TNOUDERR);
    ud->udata.buf = nullptr;
    t_free(ud, T_UNITDATA);
    t_close(fd);
    close(srv);
}

TEST(XtiDatagram, SendRecordsWildcardSizesAndFlowControl) {
    DgDaemon d;
    ASSERT_GE(d.l, 0);
    int unbound = t_open("/dev/nb-dg", O_RDWR, nullptr);
    ASSERT_GE(unbound, 0);
    int srv0 = accept4(d.l, nullptr, nullptr, SOCK_CLOEXEC);
    struct t_unitdata ud = {};
    std::string dest = std::string(1, '\0') + n16("PEER", 0x20);
    ud.addr.buf = &dest[0];
    ud.addr.len = 17;
    EXPECT_EQ(t_sndudata(unbound, &ud), -1);
    EXPECT_EQ(t_errno, TOUTSTATE);
    t_close(unbound);
    close(srv0);

    int srv = -1;
    int fd = open_bound(d, "/dev/nbt-dg", n16("ME"), &srv);
    ASSERT_GE(fd, 0) << t_errno;
    // The 16-byte form: a name, or "*" alone for the wildcard.
    struct Row {
        std::string addr;
        std::string sent;
    } rows[] = {{n16("PEER", 0x20), n16("PEER", 0x20)},
                {"*", std::string("*") + std::string(15, '\0')}};
    for (auto &r : rows) {
        std::string data = "hello";
        ud.addr.buf = &r.addr[0];
        ud.addr.len = (unsigned)r.addr.size();
        ud.udata.buf = &data[0];
        ud.udata.len = 5;
        ASSERT_EQ(t_sndudata(fd, &ud), 0) << t_errno;
        char b[64];
        ssize_t n = recv(srv, b, sizeof b, 0);
        ASSERT_EQ(n, 25);
        EXPECT_EQ(std::string(b, 25), rec(6, 0, 5, r.sent, "hello"));
    }
    std::string bad = "15-byte-address";
    ud.addr.buf = &bad[0];
    ud.addr.len = 15;
    EXPECT_EQ(t_sndudata(fd, &ud), -1);
    EXPECT_EQ(t_errno, TBADADDR);
    std::string big(2049, 'x');
    ud.addr.buf = &rows[0].addr[0];
    ud.addr.len = 16;
    ud.udata.buf = &big[0];
    ud.udata.len = 2049;
    EXPECT_EQ(t_sndudata(fd, &ud), -1);
    EXPECT_EQ(t_errno, TBADDATA);
    // Nobody reads: a non-blocking endpoint meets TFLOW once the socket is full.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    ud.udata.len = 2048;
    int i = 0, r = 0;
    while (i < 100000 && (r = t_sndudata(fd, &ud)) == 0)
        i++;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(t_errno, TFLOW);
    t_close(fd);
    close(srv);
}

} // namespace
