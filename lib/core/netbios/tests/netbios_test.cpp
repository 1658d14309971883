// The NetBIOS switch, the shared routines and NetBIOS over TCP: the network key, add-ons, the
// address forms, the shared routines against a scripted provider, and sessions through nbprovd
// in a private network namespace (root only).
#include "core/netbios.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/util.h"
#include "nbbed.h"
#include "testsupport/support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string name16(const char *name, unsigned char suffix = 0x20) {
    std::string n(16, ' ');
    memcpy(&n[0], name, strnlen(name, 15));
    n[15] = (char)suffix;
    return n;
}

// The calling name of the tests, blank-padded with suffix 0.
std::string &caller() {
    static std::string n = name16("CALLER", 0);
    return n;
}

int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1;
}

// ---- The network key ---------------------------------------------------------------------------

struct NetRow {
    const char *value; // null: the default
    int count;
    const char *name0, *sdev0, *ddev0;
    int row0;
};

TEST(NetworkKey, Table) {
    const NetRow rows[] = {
        {nullptr, 1, "/dev/nb", "/dev/nb", "/dev/nb-dg", 0},
        {"/dev/nbt,/dev/nbt-dg,2", 1, "nbt", "/dev/nbt", "/dev/nbt-dg", 2},
        {"/dev/nbt,/dev/nbt-dg,2,lan0", 1, "lan0", "/dev/nbt", "/dev/nbt-dg", 2},
        {"/dev/x,/dev/y,7 /dev/nbt,/dev/nbt-dg,2", 1, "nbt", "/dev/nbt", "/dev/nbt-dg", 2},
        {"/dev/x,/dev/y \t/dev/nbt,/dev/nbt-dg,1", 1, "nbt", "/dev/nbt", "/dev/nbt-dg", 1},
        {"a,b,0 c,d,0 e,f,0 g,h,0 i,j,0 k,l,0 m,n,0", 6, "a", "a", "b", 0},
        {"/dev/x,/dev/y,-1 /dev/z,/dev/w,2x", 0, nullptr, nullptr, nullptr, 0},
    };
    for (const auto &r : rows) {
        int st = ozktest::run_in_child([&]() {
            if (r.value)
                Ini_kadd(INI_NETWORK, r.value);
            nb_init();
            if (maxnws != r.count)
                return 1;
            if (!r.count)
                return 0;
            if (strcmp(nws[0].name, r.name0) || strcmp(nws[0].sdev, r.sdev0) ||
                strcmp(nws[0].ddev, r.ddev0) || nws[0].transport != r.row0)
                return 2;
            return 0;
        });
        EXPECT_EQ(ozktest::exit_code(st), 0) << (r.value ? r.value : "(default)");
    }
}

TEST(NetworkKey, NamesNumbersAndBadNetworks) {
    Ini_kadd(INI_NETWORK, "/dev/nbt,/dev/nbt-dg,2,lan0");
    EXPECT_EQ(nb_nwnum("lan0"), 0);
    EXPECT_EQ(nb_nwnum("nbt"), -1);
    EXPECT_STREQ(nb_devname(0, 0), "/dev/nbt");
    EXPECT_STREQ(nb_devname(0, NB_DATAGRAM), "/dev/nbt-dg");
    EXPECT_EQ(nb_devname(1, 0), nullptr);
    EXPECT_EQ(nb_errno, 30);

    char name[17] = "TESTSRV        ";
    int net = 6;
    nb_errno = 0;
    EXPECT_EQ(nb_postname(name, 5, &net), -1);
    EXPECT_EQ(net, -1);
    EXPECT_EQ(nb_errno, 30);
    nb_errno = 0;
    EXPECT_EQ(nb_send(-1, 0, name, 1, 0), -1);
    EXPECT_EQ(nb_errno, 30);

    // No name in the address: the buffer stays zeroed.
    char buf[16];
    memset(buf, 'x', sizeof buf);
    struct netbuf nb = {32, 17, name};
    EXPECT_EQ(nb_getname(0, -1, &nb, buf), -1);
    EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
}

// ---- Add-on transports -------------------------------------------------------------------------

bool copy_file(const char *from, const std::string &to) {
    std::string data = ozktest::read_file(from);
    return !data.empty() && ozktest::write_file(to, data, 0755);
}

TEST(Addons, LoadingRules) {
    std::string dir = ozktest::fresh_dir("addons");
    ASSERT_TRUE(copy_file(ADDON_INIT, dir + "/network5.so"));
    ASSERT_TRUE(copy_file(ADDON_INIT, dir + "/network2.so"));
    ASSERT_TRUE(copy_file(ADDON_INIT, dir + "/network10.so"));
    ASSERT_TRUE(copy_file(ADDON_INIT, dir + "/network1.so.1"));
    ASSERT_TRUE(copy_file(ADDON_INIT, dir + "/Network1.so"));
    ASSERT_TRUE(copy_file(ADDON_NOINIT, dir + "/network0.so"));
    ASSERT_TRUE(copy_file(ADDON_INIT, dir + "/network7.so"));
    chmod((dir + "/network7.so").c_str(), 0644); // not executable: skipped
    Ini_kadd(INI_NETADDONPATH, dir.c_str());
    Ini_kadd(INI_NETWORK, "/dev/a,/dev/b,5 /dev/nbt,/dev/nbt-dg,2");
    int count = 0;
    nbswitch *t = getnbswitch(&count);
    EXPECT_EQ(count, 3); // row 5 loaded, not counted with rows 3-4 empty
    EXPECT_NE(t[5].init, nullptr);
    EXPECT_EQ(t[5].tsdusize(0), 4242);
    EXPECT_EQ(t[2].tsdusize(0), 4242); // network2.so replaced the built-in row
    EXPECT_EQ(t[1].tsdusize, shr_tsdusize);
    EXPECT_EQ(t[0].tsdusize, shr_tsdusize); // a file without init leaves its row
    EXPECT_EQ(t[7].init, nullptr);
    nb_init();
    EXPECT_EQ(maxnws, 1);
    EXPECT_STREQ(nws[0].name, "nbt");
}

// ---- Address forms ----------------------------------------------------------------------------

TEST(NbtcpNames, Table) {
    char buf[32];
    struct netbuf a = {sizeof buf, 0, buf};
    char wild[16] = {'*'};
    EXPECT_EQ(nbtcpputname(0, &a, wild), 1);
    EXPECT_EQ(a.len, 1u);
    EXPECT_EQ(buf[0], '*');
    std::string n = name16("TESTSRV");
    EXPECT_EQ(nbtcpputname(0, &a, &n[0]), 1);
    EXPECT_EQ(a.len, 16u);
    EXPECT_EQ(std::string(buf, 16), n);
    struct netbuf none = {0, 0, nullptr};
    EXPECT_EQ(nbtcpputname(0, &none, &n[0]), 1);
    EXPECT_EQ(none.len, 16u);

    struct Row {
        unsigned len;
        int result;
        std::string out;
    };
    memcpy(buf, "*", 1);
    char out[16];
    a.len = 1;
    memset(out, 0, 16);
    EXPECT_EQ(nbtcpgetname(0, &a, out), 1);
    EXPECT_EQ(std::string(out, 16), std::string("*") + std::string(15, '\0'));
    memcpy(buf, n.data(), 16);
    a.len = 16;
    EXPECT_EQ(nbtcpgetname(0, &a, out), 1);
    EXPECT_EQ(std::string(out, 16), n);
    a.len = 17;
    EXPECT_EQ(nbtcpgetname(0, &a, out), -1);
}

// ---- A scripted provider ----------------------------------------------------------------------

struct Script {
    int tsdu = 131071;
    bool other_address = false;
    int open_fail_emfile = 0; // opens failing with EMFILE
    int opens = 0;
    int peer = -1;
} script;

int prov_open(const char *, int, struct t_info *) {
    script.opens++;
    if (script.open_fail_emfile > 0) {
        script.open_fail_emfile--;
        errno = EMFILE;
        t_errno = TSYSERR;
        return -1;
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
    script.peer = sv[1];
    return sv[0];
}
int prov_getinfo(int, struct t_info *info) {
    memset(info, 0, sizeof *info);
    info->addr = 32;
    info->options = 64;
    info->tsdu = script.tsdu;
    info->etsdu = info->connect = info->discon = -2;
    return 0;
}
int prov_bind(int, const struct t_bind *req, struct t_bind *ret) {
    if (ret && req) {
        memcpy(ret->addr.buf, req->addr.buf, req->addr.len);
        ret->addr.len = req->addr.len;
        if (script.other_address)
            ret->addr.buf[0] ^= 1;
    }
    return 0;
}
xti_provider make_provider() {
    xti_provider p = {};
    p.open = prov_open;
    p.bind = prov_bind;
    p.getinfo = prov_getinfo;
    return p;
}
const xti_provider test_provider = make_provider();

int fdfunc_calls;
int count_fdfunc(int) {
    fdfunc_calls++;
    return 1;
}

TEST(SharedRoutines, TsduSizes) {
    ASSERT_EQ(xti_register_provider("/dev/testnb", &test_provider), 0);
    const struct { int tsdu, result; } rows[] = {{-1, 0}, {0, -1}, {-2, -1}, {131071, 131071}};
    for (auto r : rows) {
        script.tsdu = r.tsdu;
        int fd = shr_opendev("/dev/testnb", 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(shr_tsdusize(fd), r.result) << r.tsdu;
        EXPECT_EQ(shr_close(fd), 0);
    }
    EXPECT_EQ(shr_tsdusize(-1), -1);
}

TEST(SharedRoutines, UniquePostWithOtherBoundAddressFails) {
    ASSERT_EQ(xti_register_provider("/dev/testnb", &test_provider), 0);
    std::string n = name16("TESTSRV");
    script.other_address = true;
    int before = open_fds();
    EXPECT_EQ(nbtcppostname("/dev/testnb", &n[0], 5), -1);
    close(script.peer);
    EXPECT_EQ(open_fds(), before);
    script.other_address = false;
    int fd = nbtcppostname("/dev/testnb", &n[0], 5);
    EXPECT_GE(fd, 60);
    EXPECT_EQ(shr_claim(fd), 1);
    shr_close(fd);
    close(script.peer);
}

TEST(SharedRoutines, OpenAtDescriptorLimitRetriesOnce) {
    ASSERT_EQ(xti_register_provider("/dev/testnb", &test_provider), 0);
    setfdfuncs(count_fdfunc);
    script = Script{};
    script.open_fail_emfile = 1;
    int fd = shr_opendev("/dev/testnb", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fdfunc_calls, 1);
    EXPECT_EQ(script.opens, 2);
    shr_close(fd);
    close(script.peer);

    fdfunc_calls = 0;
    script = Script{};
    script.open_fail_emfile = 5;
    EXPECT_EQ(shr_opendev("/dev/testnb", 2), -1);
    EXPECT_EQ(nb_errno, EMFILE);
    EXPECT_EQ(fdfunc_calls, 1);
    EXPECT_EQ(script.opens, 2);
}

TEST(SharedRoutines, MissingDeviceAndClaims) {
    EXPECT_EQ(shr_opendev("/dev/nosuch", 0), -1);
    EXPECT_EQ(nb_errno, ENOENT);
    // No nbprovd socket under this root: a missing device.
    EXPECT_EQ(shr_opendev("/dev/nbt", 0), -1);
    EXPECT_EQ(nb_errno, ENOENT);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    EXPECT_EQ(shr_claim(sv[0]), 0);
    int f = open("/dev/null", O_RDONLY);
    EXPECT_EQ(shr_claim(f), 0);
    EXPECT_EQ(shr_sync(f), -1);
    EXPECT_EQ(nb_errno, TBADF);
    close(f);
    close(sv[0]);
    close(sv[1]);
}

// ---- Sessions through nbprovd ----------------------------------------------------------------

const char *kNet = "/dev/nbt,/dev/nbt-dg,2";

// Receives one whole message with nb_recv, waiting while the transport says more follows.
int recv_message(int fd, std::string *msg, int ms = 5000) {
    msg->clear();
    char buf[16384];
    for (;;) {
        int flags = 0;
        int n = nb_recv(0, fd, buf, sizeof buf, &flags);
        if (n < 0)
            return -1;
        msg->append(buf, n);
        if (flags != 1)
            return 0;
        if (n == 0) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return -2;
        }
    }
}

int send_pieces(int fd, const std::string &msg, size_t piece = 8192) {
    size_t off = 0;
    while (msg.size() - off > piece) {
        if (nb_send(0, fd, (char *)msg.data() + off, (int)piece, 1) != (int)piece)
            return -1;
        off += piece;
    }
    if (msg.size() == off)
        return nb_send(0, fd, nullptr, 0, 0);
    return nb_send(0, fd, (char *)msg.data() + off, (int)(msg.size() - off), 0) < 0 ? -1 : 0;
}

// A listener child: posts TESTSRV (5) and *SMBSERVER (6), echoes each message of each session.
// Writes one byte to ready once posted.
int echo_listener(int ready) {
    Ini_kadd(INI_NETWORK, kNet);
    std::string a = name16("TESTSRV"), b = name16("*SMBSERVER");
    int net = 0;
    int l1 = nb_postname(&a[0], 5, &net);
    net = 0;
    int l2 = nb_postname(&b[0], 6, &net);
    char c = (l1 >= 0 && l2 >= 0) ? 'y' : 'n';
    if (write(ready, &c, 1) != 1 || c != 'y')
        return 1;
    for (;;) {
        struct pollfd p[2] = {{l1, POLLIN, 0}, {l2, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (!p[i].revents)
                continue;
            if (p[i].revents & POLLHUP)
                return 0;
            char caller[16];
            int seq = 0;
            int nfd = nb_listen(0, p[i].fd, caller, &seq);
            if (nfd < 0)
                continue;
            if (nb_accept(0, p[i].fd, nfd, caller, seq) < 0) {
                nb_close(0, nfd);
                continue;
            }
            std::string msg;
            bool first = true;
            while (recv_message(nfd, &msg) == 0) {
                if (first)
                    ozktest::write_file(
                        ozktest::root_path(i == 0 ? "first.TESTSRV" : "first.SMBSERVER"),
                        msg.substr(0, 5));
                first = false;
                if (send_pieces(nfd, msg) < 0)
                    break;
            }
            nb_close(0, nfd);
        }
    }
}

class Bed : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ozktest::is_root())
            GTEST_SKIP() << "needs root";
        std::string why;
        ASSERT_TRUE(nbbed::start_bed(&why)) << why;
        Ini_kadd(INI_NETWORK, kNet);
    }
    void TearDown() override {
        if (listener > 0) {
            kill(listener, SIGKILL);
            waitpid(listener, nullptr, 0);
        }
        if (ozktest::is_root())
            nbbed::stop_nbprovd();
        if (HasFailure())
            fprintf(stderr, "nbprovd log:\n%s\n", nbbed::log_text().c_str());
    }
    void start_listener() {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        listener = fork();
        if (listener == 0) {
            close(p[0]);
            _exit(echo_listener(p[1]));
        }
        close(p[1]);
        char c = 0;
        ASSERT_EQ(read(p[0], &c, 1), 1);
        close(p[0]);
        ASSERT_EQ(c, 'y');
    }
    pid_t listener = -1;
};

TEST_F(Bed, ConnectAndEchoThroughTheListener) {
    start_listener();
    for (const char *called : {"TESTSRV", "*SMBSERVER"}) {
        std::string n = name16(called);
        int net = -2;
        int fd = nb_connect(&n[0], &net, 0, &caller()[0]);
        ASSERT_GE(fd, 60) << called << " nb_errno " << nb_errno;
        EXPECT_EQ(net, 0);
        EXPECT_EQ(nb_claim(fd), 0);
        EXPECT_EQ(nb_tsdusize(0, fd), 131071);
        for (size_t size : {1u, 8192u, 65536u, 131071u}) {
            std::string msg(size, 'a');
            for (size_t i = 0; i < size; i++)
                msg[i] = (char)('a' + i % 26);
            ASSERT_EQ(send_pieces(fd, msg, 4096), 0) << size;
            std::string back;
            ASSERT_EQ(recv_message(fd, &back), 0) << size;
            EXPECT_EQ(back.size(), size);
            EXPECT_TRUE(back == msg) << size;
        }
        // Zero-length sends: pieces then an empty end arrive as one message; a lone one is an
        // empty message.
        ASSERT_EQ(nb_send(0, fd, (char *)"abc", 3, 1), 3);
        ASSERT_EQ(nb_send(0, fd, (char *)"def", 3, 1), 3);
        ASSERT_EQ(nb_send(0, fd, nullptr, 0, 0), 0);
        std::string back;
        ASSERT_EQ(recv_message(fd, &back), 0);
        EXPECT_EQ(back, "abcdef");
        ASSERT_EQ(nb_send(0, fd, nullptr, 0, 0), 0);
        ASSERT_EQ(recv_message(fd, &back), 0);
        EXPECT_EQ(back, "");
        EXPECT_EQ(nb_close(0, fd), 0);
    }
}

TEST_F(Bed, UnpostedNameIsRefused) {
    start_listener();
    int s = nbbed::tcp_connect("127.0.0.1");
    ASSERT_GE(s, 0);
    std::string req =
        nbbed::session_request(nbbed::encode("NOBODY", 0x20), nbbed::encode("CALLER", 0));
    ASSERT_EQ(send(s, req.data(), req.size(), 0), (ssize_t)req.size());
    EXPECT_EQ(nbbed::read_answer(s), std::string("\x83\x00\x00\x01\x82", 5));
    close(s);

    std::string n = name16("NOBODY");
    int net = -2;
    EXPECT_EQ(nb_connect(&n[0], &net, 1, &caller()[0]), -1);
}

TEST_F(Bed, ImpacketCallsEitherName) {
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs /usr/bin/python3";
    start_listener();
    for (const char *called : {"TESTSRV", "*SMBSERVER"}) {
        std::string cmd = std::string("/usr/bin/python3 -c \"from impacket import nmb; "
                                      "s=nmb.NetBIOSTCPSession('PEER','") +
                          called +
                          "','127.0.0.1',nmb.TYPE_SERVER,sess_port=139); "
                          "s.send_packet(b'x'*65536); "
                          "print(len(s.recv_packet(5).get_trailer()))\" 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[4096] = {};
        size_t n = fread(out, 1, sizeof out - 1, p);
        out[n] = 0;
        pclose(p);
        EXPECT_STREQ(out, "65536\n") << called;
    }
}

// ---- A scripted NBT peer --------------------------------------------------------------------

int listen_on(const char *addr) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(139);
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 8) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// One step of a peer's script: bytes to send, then a pause; "close" and "reset" end it.
struct Step {
    std::string bytes;
    int pause_ms;
    enum { SEND, CLOSE, RESET } what;
};

// Accepts one call on l, reads its session request into the request pipe, plays the steps.
pid_t start_peer(int l, std::vector<Step> steps, int reqpipe = -1) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int s = accept(l, nullptr, nullptr);
    if (s < 0)
        _exit(1);
    unsigned char h[4];
    if (recv(s, h, 4, MSG_WAITALL) != 4)
        _exit(2);
    std::string req((char *)h, 4);
    unsigned len = h[2] << 8 | h[3];
    std::string body(len, '\0');
    if (len && recv(s, &body[0], len, MSG_WAITALL) != (ssize_t)len)
        _exit(3);
    req += body;
    if (reqpipe >= 0 && write(reqpipe, req.data(), req.size()) < 0)
        _exit(4);
    for (auto &st : steps) {
        if (st.what == Step::RESET) {
            struct linger lg = {1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            close(s);
            _exit(0);
        }
        if (st.what == Step::CLOSE) {
            close(s);
            _exit(0);
        }
        if (!st.bytes.empty() && send(s, st.bytes.data(), st.bytes.size(), MSG_NOSIGNAL) < 0)
            _exit(5);
        if (st.pause_ms)
            usleep(st.pause_ms * 1000);
    }
    // Stay until the caller leaves.
    char c;
    while (recv(s, &c, 1, 0) > 0) {
    }
    _exit(0);
}

const std::string kPositive("\x82\0\0\0", 4);

std::string msg(const std::string &data) {
    return std::string(1, '\0') + (char)(data.size() >> 16) + (char)(data.size() >> 8) +
           (char)data.size() + data;
}

class Peer : public Bed {
protected:
    void SetUp() override {
        Bed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ozktest::write_file(ozktest::root_path("nbhosts"), "127.0.0.2 PEER\n127.0.0.3 PEER2#20\n");
        l = listen_on("127.0.0.2");
        l2 = listen_on("127.0.0.3");
        ASSERT_GE(l, 0);
        ASSERT_GE(l2, 0);
    }
    void TearDown() override {
        for (pid_t p : peers) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        if (l >= 0)
            close(l);
        if (l2 >= 0)
            close(l2);
        Bed::TearDown();
    }
    int connect_peer() {
        std::string n = name16("PEER");
        int net = -2;
        return nb_connect(&n[0], &net, 0, &caller()[0]);
    }
    int l = -1, l2 = -1;
    std::vector<pid_t> peers;
};

TEST_F(Peer, NegativeResponsesGiveTheirCode) {
    for (int code : {0x80, 0x81, 0x82, 0x83, 0x8F}) {
        peers.push_back(
            start_peer(l, {{std::string("\x83\0\0\x01", 4) + (char)code, 0, Step::SEND}}));
        int fd = nb_opendev(0, "/dev/nbt", 0);
        ASSERT_GE(fd, 0);
        std::string calling = name16("CALLER", 0), called = name16("PEER");
        EXPECT_EQ(nb_call(0, fd, &calling[0], &called[0], 1), -1) << code;
        EXPECT_EQ(nb_errno, 9) << code;
        int reason = -1, seq = -1;
        EXPECT_EQ(nb_rcvdis(0, fd, &reason, &seq), 0);
        EXPECT_EQ(reason, code);
        nb_close(0, fd);
    }
}

TEST_F(Peer, RequestCarriesBothNamesAndRetargetIsFollowedOnce) {
    int rp[2];
    ASSERT_EQ(pipe(rp), 0);
    std::string to3("\x84\0\0\x06\x7f\0\0\x03\0\x8b", 10);
    peers.push_back(start_peer(l, {{to3, 0, Step::SEND}}, rp[1]));
    peers.push_back(start_peer(l2, {{kPositive + msg("moved"), 0, Step::SEND}}));
    int fd = connect_peer();
    ASSERT_GE(fd, 60) << nb_errno;
    char req[256];
    ssize_t n = read(rp[0], req, sizeof req);
    EXPECT_EQ(std::string(req, n),
              nbbed::session_request(nbbed::encode("PEER", 0x20), nbbed::encode("CALLER", 0)));
    std::string got;
    EXPECT_EQ(recv_message(fd, &got), 0);
    EXPECT_EQ(got, "moved");
    nb_close(0, fd);

    // A second retarget fails.
    peers.push_back(start_peer(l, {{to3, 0, Step::SEND}}));
    peers.push_back(start_peer(l2, {{to3, 0, Step::SEND}}));
    EXPECT_EQ(connect_peer(), -1);
    EXPECT_EQ(nb_errno, TSYSERR);
}

TEST_F(Peer, SessionDataTable) {
    std::string ka("\x85\0\0\0", 4);
    struct Row {
        const char *what;
        std::vector<Step> steps;
        std::vector<std::string> messages; // whole messages expected, then a failure if fails
        bool fails;
    } rows[] = {
        {"keepalives between messages",
         {{kPositive + ka + msg("hello") + ka + ka + msg("world") + ka, 0, Step::SEND}},
         {"hello", "world"},
         false},
        {"unknown type",
         {{kPositive + msg("one") + std::string("\x86\0\0\0", 4), 0, Step::SEND}},
         {"one"},
         true},
        {"reserved bits", {{kPositive + std::string("\0\x02\0\x01x", 5), 0, Step::SEND}}, {}, true},
        {"keepalive with a length",
         {{kPositive + std::string("\x85\0\0\x01x", 5), 0, Step::SEND}},
         {},
         true},
        {"close mid-message",
         {{kPositive + std::string("\0\0\0\x0a"
                                   "abc",
                                   7),
           200, Step::SEND},
          {"", 0, Step::CLOSE}},
         {},
         true},
        {"reset mid-message",
         {{kPositive + std::string("\0\0\0\x0a"
                                   "abc",
                                   7),
           200, Step::SEND},
          {"", 0, Step::RESET}},
         {},
         true},
    };
    for (auto &r : rows) {
        peers.push_back(start_peer(l, r.steps));
        int fd = connect_peer();
        ASSERT_GE(fd, 0) << r.what << " " << nb_errno;
        for (auto &m : r.messages) {
            std::string got;
            EXPECT_EQ(recv_message(fd, &got), 0) << r.what;
            EXPECT_EQ(got, m) << r.what;
        }
        if (r.fails) {
            std::string got;
            EXPECT_EQ(recv_message(fd, &got), -1) << r.what;
            EXPECT_EQ(nb_errno, TLOOK) << r.what;
        }
        nb_close(0, fd);
    }
}

TEST_F(Peer, StalledHeaderGivesNoBytesWithMore) {
    peers.push_back(start_peer(l, {{kPositive + std::string("\0\0", 2), 500, Step::SEND},
                                   {std::string("\0\x04"
                                                "data",
                                                6),
                                    0, Step::SEND}}));
    int fd = connect_peer();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ozktest::wait_event(fd, POLLIN));
    char buf[64];
    int flags = 0;
    EXPECT_EQ(nb_recv(0, fd, buf, sizeof buf, &flags), 0);
    EXPECT_EQ(flags, 1);
    std::string got;
    EXPECT_EQ(recv_message(fd, &got), 0);
    EXPECT_EQ(got, "data");

    // A partial receive says more follows.
    nb_close(0, fd);
    peers.push_back(start_peer(l, {{kPositive + msg("0123456789"), 0, Step::SEND}}));
    fd = connect_peer();
    ASSERT_GE(fd, 0);
    flags = 0;
    EXPECT_EQ(nb_recv(0, fd, buf, 4, &flags), 4);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(nb_recv(0, fd, buf, sizeof buf, &flags), 6);
    EXPECT_EQ(flags, 0);
    nb_close(0, fd);
}

TEST_F(Peer, RefusedConnectMovesNothing) {
    // Nothing listens on 127.0.0.4: refused.
    ozktest::write_file(ozktest::root_path("nbhosts"), "127.0.0.4 PEER\n");
    int sentinel = open("/dev/null", O_RDONLY);
    ASSERT_GE(sentinel, 0);
    int before = open_fds();
    std::string n = name16("PEER");
    int net = -2;
    EXPECT_EQ(nb_connect(&n[0], &net, 0, &caller()[0]), -1);
    EXPECT_EQ(nb_errno, TSYSERR);
    EXPECT_EQ(open_fds(), before);
    struct stat st;
    EXPECT_EQ(fstat(sentinel, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A chosen network that fails: -1, out -1, and all networks next time.
    nb_set_nwnum(0);
    net = -2;
    EXPECT_EQ(nb_connect(&n[0], &net, 0, &caller()[0]), -1);
    EXPECT_EQ(net, -1);
    ozktest::write_file(ozktest::root_path("nbhosts"), "127.0.0.2 PEER\n");
    peers.push_back(start_peer(l, {{kPositive, 0, Step::SEND}}));
    net = -2;
    int fd = nb_connect(&n[0], &net, 0, &caller()[0]);
    EXPECT_GE(fd, 60);
    EXPECT_EQ(net, 0);
    nb_close(0, fd);
    close(sentinel);
}

TEST_F(Peer, PassedSessionKeepsBoundaries) {
    peers.push_back(start_peer(l, {{kPositive + msg("first") + msg("second"), 0, Step::SEND}}));
    int fd = connect_peer();
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_EQ(recv_message(fd, &got), 0);
    EXPECT_EQ(got, "first");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    pid_t child = ozktest::start_child([&]() {
        char c = 0;
        struct iovec iov = {&c, 1};
        union {
            char b[CMSG_SPACE(sizeof(int))];
            struct cmsghdr a;
        } cb;
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = cb.b;
        mh.msg_controllen = sizeof cb.b;
        if (recvmsg(sv[1], &mh, MSG_CMSG_CLOEXEC) != 1)
            return 1;
        int got_fd;
        memcpy(&got_fd, CMSG_DATA(CMSG_FIRSTHDR(&mh)), sizeof got_fd);
        if (nb_claim(got_fd) != -1) // not synchronised yet
            return 2;
        if (nb_sync(0, got_fd) != 0)
            return 3;
        if (nb_claim(got_fd) != 0)
            return 4;
        std::string m;
        if (recv_message(got_fd, &m) != 0 || m != "second")
            return 5;
        int high = shr_makehigh(got_fd, 0);
        if (high < 60 || nb_claim(high) != 0)
            return 6;
        if (nb_send(0, high, (char *)"ok", 2, 0) != 2)
            return 7;
        return 0;
    });
    char c = 'x';
    struct iovec iov = {&c, 1};
    union {
        char b[CMSG_SPACE(sizeof(int))];
        struct cmsghdr a;
    } cb;
    struct msghdr mh = {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cb.b;
    mh.msg_controllen = sizeof cb.b;
    struct cmsghdr *cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    ASSERT_EQ(sendmsg(sv[0], &mh, 0), 1);
    EXPECT_EQ(ozktest::wait_child(child), 0);
    nb_close(0, fd);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(Bed, SmbclientNegotiatesAndFallsBack) {
    if (access("/usr/bin/smbclient", X_OK) != 0)
        GTEST_SKIP() << "needs smbclient";
    start_listener();
    const struct {
        const char *called, *file;
    } rows[] = {{"TESTSRV", "first.TESTSRV"}, {"OTHER", "first.SMBSERVER"}};
    for (auto &r : rows) {
        std::string cmd = std::string("timeout 20 /usr/bin/smbclient -L ") + r.called +
                          " -I 127.0.0.1 -p 139 -N --option='client min protocol=NT1' "
                          "--option='client max protocol=NT1' >/dev/null 2>&1";
        if (system(cmd.c_str()) < 0)
            FAIL();
        EXPECT_EQ(ozktest::read_file(ozktest::root_path(r.file)), std::string("\xff"
                                                                              "SMB\x72",
                                                                              5))
            << r.called;
    }
}

} // namespace
