// The XTI layer without nbprovd: structures and errors, the scripted provider, and the NetBIOS
// session framing on a TCP pair with port 139 (in a private network namespace, root only).
#include "svr5/xti.h"

#include "testsupport/support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// A connected TCP pair through port 139: *raw is the peer, the result a synchronised session.
int session_pair(int *raw) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(139);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0)
        return -1;
    int c = socket(AF_INET, SOCK_STREAM, 0);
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
        usleep(50000);
        if (t_rcv(s, buf, sizeof buf, &flags) != 0 || flags != T_MORE)
            return 14;
        if (send(raw, "\0\3abc", 5, 0) != 5)
            return 15;
        usleep(50000);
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
        usleep(50000);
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

} // namespace
