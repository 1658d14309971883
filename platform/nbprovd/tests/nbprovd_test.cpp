// nbprovd in a private network namespace: start, stop and log; binds and their credentials;
// hostile session requests on TCP 139. Needs root.
#include "svr5/xti.h"

#include "../../../lib/core/netbios/tests/nbbed.h"
#include "testsupport/support.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Builds the 16-byte form a NetBIOS name has on the wire: up to 15 characters, blank-filled, then
// the suffix byte. "QSRV" becomes QSRV, eleven blanks and 0x20; a name longer than 15 characters
// is cut, so the suffix keeps its place.
std::string name16(const char *name, unsigned char suffix = 0x20) {
    std::string n(16, ' ');
    memcpy(&n[0], name, strnlen(name, 15));
    n[15] = (char)suffix;
    return n;
}

// Binds name on /dev/nbt with qlen; the descriptor, or -1 with the t_errno in *err.
int bind_name(const char *name, unsigned qlen, int *err, const char *dev = "/dev/nbt") {
    int fd = t_open(dev, O_RDWR, nullptr);
    if (fd < 0) {
        *err = t_errno;
        return -1;
    }
    std::string n = name16(name);
    char buf[17];
    struct t_bind req = {};
    // The two devices take different address forms. /dev/nb gets 17 bytes, a zero byte and then
    // the name; /dev/nbt gets the 16 bytes of the name alone. buf has 17 bytes to fit the longer
    // one.
    if (strcmp(dev, "/dev/nb") == 0) {
        buf[0] = 0;
        memcpy(buf + 1, n.data(), 16);
        req.addr = {17, 17, buf};
    } else {
        memcpy(buf, n.data(), 16);
        req.addr = {16, 16, buf};
    }
    // A qlen above 0 asks for a listening name. With 0 the name can place calls but takes none,
    // which ListenAcceptAndRefusePaths checks with CALLONLY.
    req.qlen = qlen;
    char rbuf[32];
    struct t_bind ret = {};
    ret.addr = {sizeof rbuf, 0, rbuf};
    if (t_bind(fd, &req, &ret) != 0) {
        *err = t_errno;
        // t_errno is already saved at this point, because t_close is a library call of its own and
        // may set it again.
        t_close(fd);
        return -1;
    }
    *err = 0;
    return fd;
}

// Fixture that gives each test a running daemon. TearDown stops the daemon, so a test that stops
// it on the way starts another before it ends.
class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is. That
        // is why TearDown asks for root again before it stops a daemon.
        if (!ozktest::is_root())
            GTEST_SKIP() << "needs root";
        std::string why;
        ASSERT_TRUE(nbbed::start_bed(&why)) << why;
    }
    void TearDown() override {
        if (ozktest::is_root())
            nbbed::stop_nbprovd();
        // Printed after the stop, so the log of a failed test also holds what the daemon wrote
        // while it was ending.
        if (HasFailure())
            fprintf(stderr, "nbprovd log:\n%s\n", nbbed::log_text().c_str());
    }
};

TEST_F(Daemon, StartStopAndLog) {
    pid_t pid = nbbed::daemon_pid();
    ASSERT_GT(pid, 0);
    struct stat st;
    ASSERT_EQ(stat(ozktest::root_path(".nbp/session").c_str(), &st), 0);
    // Connecting to a Unix socket needs write permission on its file, so 0666 lets every user
    // reach the daemon. Who may bind what is decided by the daemon from the peer's credentials, as
    // the privilege test below shows.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(ozktest::root_path(".nbp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(ozktest::root_path(".LCK.nbp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    std::string err;
    // A second start while one is running is not an error: it exits with 0 and names the pid of
    // the running daemon. Compare the taken port further down, which gives 1.
    EXPECT_EQ(nbbed::run_nbprovd({}, &err), 0);
    EXPECT_NE(err.find("nbprovd already running (pid " + std::to_string(pid) + ")"),
              std::string::npos)
        << err;

    ASSERT_TRUE(nbbed::stop_nbprovd(SIGTERM));
    EXPECT_NE(nbbed::log_text().find("stopping on signal 15"), std::string::npos);
    EXPECT_NE(nbbed::log_text().find("nbprovd[" + std::to_string(pid) + "]: starting"),
              std::string::npos);
    // An orderly stop removes the socket file. The SIGKILL case that follows is the contrast,
    // where the file stays.
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path(".nbp/session")));

    // SIGKILL leaves the socket file behind; the next start takes the lock and replaces it.
    ASSERT_EQ(nbbed::run_nbprovd({"-a", "127.0.0.1"}, &err), 0) << err;
    ASSERT_TRUE(nbbed::stop_nbprovd(SIGKILL));
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path(".nbp/session")));
    ASSERT_EQ(nbbed::run_nbprovd({"-a", "127.0.0.1"}, &err), 0) << err;
    int e;
    // A bind goes through the new socket and back, so it shows that the daemon serves there and
    // not just that a file of that name exists.
    int fd = bind_name("AFTERKILL", 4, &e);
    EXPECT_GE(fd, 0) << e;
    t_close(fd);
    ASSERT_TRUE(nbbed::stop_nbprovd(SIGTERM));

    // Port 139 taken.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_addr is INADDR_ANY, so this listener occupies port 139 on all local
    // addresses. The daemon has been stopped just before; otherwise this bind would be the one to
    // fail.
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(139);
    ASSERT_EQ(bind(s, (struct sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(s, 1), 0);
    EXPECT_EQ(nbbed::run_nbprovd({}, &err), 1);
    EXPECT_NE(err.find("cannot bind TCP port 139: Address already in use"), std::string::npos)
        << err;
    // The port has to be free again before the restart, which would otherwise end with the same
    // error.
    close(s);
    // Restart for TearDown.
    ASSERT_EQ(nbbed::run_nbprovd({}, &err), 0) << err;
}

// -a given more than once: a TCP 139 listener on each address and none elsewhere; the own address
// is the first that is not loopback, the first given when all are; an address twice is refused.
TEST_F(Daemon, SeveralBindAddresses) {
    ASSERT_TRUE(nbbed::stop_nbprovd(SIGTERM));
    // The namespace needs an address that is not loopback for the second case. One end of a veth
    // pair carries it, and both ends are set up so that the link has a carrier.
    ASSERT_EQ(
        system("ip link add nbd0 type veth peer name nbd1 && ip addr add 10.78.0.1/24 dev nbd0 && "
               "ip link set nbd0 up && ip link set nbd1 up"),
        0);
    std::string err;
    EXPECT_EQ(nbbed::run_nbprovd({"-a", "127.0.0.1", "-a", "127.0.0.1"}, &err), 1);
    EXPECT_NE(err.find("address 127.0.0.1 given twice"), std::string::npos) << err;
    struct {
        std::vector<std::string> args;
        std::vector<const char *> listening, refused;
        const char *logged;
    } cases[] = {
        {{"-a", "127.0.0.3", "-a", "127.0.0.1"},
         {"127.0.0.3", "127.0.0.1"},
         {"127.0.0.2", "10.78.0.1"},
         "address 127.0.0.3 127.0.0.1, own 127.0.0.3,"},
        {{"-a", "127.0.0.1", "-a", "10.78.0.1"},
         {"127.0.0.1", "10.78.0.1"},
         {"127.0.0.2"},
         "address 127.0.0.1 10.78.0.1, own 10.78.0.1,"},
    };
    for (auto &c : cases) {
        // Removing the old log makes sure that the text found below was written by this start and
        // not by an earlier one.
        unlink(ozktest::root_path("debug/nbprovd.log").c_str());
        ASSERT_EQ(nbbed::run_nbprovd(c.args, &err), 0) << err;
        for (const char *a : c.listening) {
            int s = nbbed::tcp_connect(a);
            EXPECT_GE(s, 0) << a;
            if (s >= 0)
                close(s);
        }
        for (const char *a : c.refused)
            EXPECT_LT(nbbed::tcp_connect(a), 0) << a;
        EXPECT_NE(nbbed::log_text().find(c.logged), std::string::npos) << nbbed::log_text();
        // The next row needs the lock and port 139, so the daemon is stopped at the end of each
        // turn.
        ASSERT_TRUE(nbbed::stop_nbprovd(SIGTERM));
    }
    // Restart for TearDown.
    ASSERT_EQ(nbbed::run_nbprovd({"-a", "127.0.0.1"}, &err), 0) << err;
}

TEST_F(Daemon, ListeningBindsNeedPrivilegeAndUniqueNamesOneProcess) {
    struct passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    uid_t nobody = pw->pw_uid;
    // The child gives up root and then has to walk through the test root to reach the session
    // socket, which needs search permission for others.
    chmod(ozktest::root().c_str(), 0755);
    // The exit code tells what went wrong: 10 when root could not be given up, 1 when the
    // listening bind was not refused with TACCES, 2 when the calling name was refused. The change
    // of user stays in the child, so the parent remains root.
    int st = ozktest::run_in_child([&]() {
        if (setuid(nobody) != 0)
            return 10;
        int e;
        if (bind_name("USERSRV", 4, &e) >= 0 || e != TACCES)
            return 1;
        int fd = bind_name("USERCALL", 0, &e); // calling names are anyone's
        if (fd < 0)
            return 2;
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_NE(nbbed::log_text().find("bind refused for credentials: uid " + std::to_string(nobody)),
              std::string::npos);

    // The other process is forked first so it shares none of our endpoints.
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t child = ozktest::start_child([&]() {
        int err;
        char c;
        // Blocks until the parent holds ONLYONE on both devices. Without this wait the child could
        // bind first and the parent's bind would be the busy one.
        if (read(down[0], &c, 1) != 1)
            return 3;
        // The result is kept as bits: 1 when the first bind was not refused with TADDRBUSY, 2 when
        // the bind after the release failed. A broken pipe exchange returns 3, so 0 means that
        // both halves held.
        int r = bind_name("ONLYONE", 4, &err) < 0 && err == TADDRBUSY ? 0 : 1;
        if (write(up[1], "x", 1) != 1 || read(down[0], &c, 1) != 1)
            return 3;
        int fd = bind_name("ONLYONE", 4, &err);
        return r | (fd >= 0 ? 0 : 2);
    });
    int e;
    int a = bind_name("ONLYONE", 4, &e);
    ASSERT_GE(a, 0);
    int b = bind_name("ONLYONE", 4, &e, "/dev/nb"); // same process: shared
    ASSERT_GE(b, 0);
    ASSERT_EQ(write(down[1], "g", 1), 1);
    char c;
    // The child's byte says that its refused bind is over. Closing the endpoints earlier could
    // free the name and let that bind succeed.
    ASSERT_EQ(read(up[0], &c, 1), 1);
    // Both endpoints share the name, so both are closed before the child is told to try again.
    t_close(a);
    t_close(b);
    // Leaves the daemon time to notice the closed connections and give up the name before the
    // child's second bind.
    usleep(100 * 1000);
    ASSERT_EQ(write(down[1], "y", 1), 1);
    EXPECT_EQ(ozktest::wait_child(child), 0);
}

// A listener in a child: binds TESTSRV and accepts every call, answering each message "ok".
pid_t start_acceptor() {
    // The pipe carries one byte from the child once its bind is decided. A returned pid therefore
    // means that TESTSRV is already listening, and a test can call it at once.
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        int e;
        // 128 is the longest queue a bind may ask for: BadRecordsCloseOnlyThatConnection sends 129
        // and loses its connection.
        int l = bind_name("TESTSRV", 128, &e);
        if (write(p[1], l >= 0 ? "y" : "n", 1) != 1 || l < 0)
            _exit(1);
        for (;;) {
            struct t_call call = {};
            char a[32];
            call.addr = {sizeof a, 0, a};
            if (t_listen(l, &call) != 0)
                _exit(2);
            // Every call gets an endpoint of its own, bound without a name, so that the listener l
            // is free for the next t_listen.
            int r = t_open("/dev/nbt", O_RDWR, nullptr);
            if (r < 0 || t_bind(r, nullptr, nullptr) != 0)
                _exit(3);
            // TLOOK means that an event on l came before the accept, here the disconnect of a
            // caller who has already hung up. t_rcvdis takes that event off, since it would keep
            // standing in the way of later calls; the unused endpoint is closed and the loop goes
            // on.
            if (t_accept(l, r, &call) != 0) {
                if (t_errno == TLOOK)
                    t_rcvdis(l, nullptr);
                t_close(r);
                continue;
            }
            // The session is served in a process of its own, which ends when t_rcv fails, as it
            // does once the caller has hung up. One slow or silent session so does not hold up the
            // others.
            if (fork() == 0) {
                char buf[256];
                int flags;
                for (;;) {
                    int n = t_rcv(r, buf, sizeof buf, &flags);
                    if (n < 0)
                        _exit(0);
                    // Flags of 0 mean that T_MORE is not set, so the message is complete. A
                    // message longer than buf comes in several pieces and still gets a single
                    // "ok".
                    if (flags == 0)
                        t_snd(r, (char *)"ok", 2, 0);
                }
            }
            // The parent drops its copy of the descriptor; the one in the forked child keeps the
            // session open.
            t_close(r);
        }
    }
    // With the parent's write end closed, the read below returns 0 if the child ends without
    // writing, instead of blocking forever.
    close(p[1]);
    char c = 0;
    if (read(p[0], &c, 1) != 1 || c != 'y') {
        close(p[0]);
        return -1;
    }
    close(p[0]);
    return pid;
}

// A real call from src: true when a session is accepted and a message answered.
bool real_call(const char *src = nullptr) {
    int s = nbbed::tcp_connect("127.0.0.1", src);
    if (s < 0)
        return false;
    std::string req =
        nbbed::session_request(nbbed::encode("TESTSRV", 0x20), nbbed::encode("CALLER", 0));
    // The positive session response is four bytes: type 0x82, no flags and length 0. The strings
    // are built with an explicit length because a plain literal would end at the first zero byte.
    bool ok = send(s, req.data(), req.size(), 0) == (ssize_t)req.size() &&
              nbbed::read_answer(s, 3000, 4) == std::string("\x82\0\0\0", 4);
    // A session message: type 0, flags 0, length 2 and the two bytes of data. The acceptor gets
    // just "hi", and its "ok" comes back under a header of the same form.
    const char msg[] = {0, 0, 0, 2, 'h', 'i'};
    ok = ok && send(s, msg, sizeof msg, 0) == 6 &&
         nbbed::read_answer(s, 3000, 6) == std::string("\0\0\0\2ok", 6);
    close(s);
    return ok;
}

TEST_F(Daemon, HostileSessionRequests) {
    pid_t acc = start_acceptor();
    ASSERT_GT(acc, 0);
    // An encoded name without scope takes 34 bytes: the length byte 32, 32 letters and a closing
    // zero. Two of them make 68, which is the 0x44 in the headers written by hand below; 0x43 and
    // 0x45 go with one byte fewer and one more.
    std::string called = nbbed::encode("TESTSRV", 0x20), calling = nbbed::encode("CALLER", 0);
    std::string good = nbbed::session_request(called, calling);
    std::string bad_letter = called;
    // Each letter from A to P carries four bits of the name, so Q is the first letter that stands
    // for nothing.
    bad_letter[5] = 'Q';
    std::string bad_len = called;
    bad_len[0] = 31;
    // Keeps the length byte and letters, then adds the scope LAN.COM as two labels and a closing
    // zero. The literal is split after \x03 because the C of COM is a hex digit and would be read
    // as part of the escape.
    std::string scoped = called.substr(0, 33) +
                         std::string("\x03"
                                     "LAN\x03"
                                     "COM",
                                     8) +
                         '\0';
    // A label may have 63 bytes at most. 64 is 0x40, which already reaches into the two top bits
    // of the length byte that are kept for other uses.
    std::string long_label =
        called.substr(0, 33) + std::string(1, 64) + std::string(64, 'x') + '\0';
    // Each label is within its own limit and only the sum is too long: 33 bytes, five labels of 51
    // with their length bytes, and the closing zero make 289, above 255.
    std::string too_long = called.substr(0, 33);
    for (int i = 0; i < 5; i++)
        too_long += std::string(1, 50) + std::string(50, 'y');
    too_long += '\0';
    // The row that uses this puts an A where the closing zero belongs, so the parser meets a
    // length byte of 65 instead of the end of the name.
    std::string no_zero = called.substr(0, 33);
    struct Row {
        const char *what;
        std::string bytes;
        std::string answer; // "" closed unanswered
    } rows[] = {
        {"keepalive first", std::string("\x85\0\0\0", 4) + good, ""},
        {"flags set", std::string("\x81\x01\0\x44", 4) + called + calling, ""},
        {"length short", std::string("\x81\0\0\x43", 4) + called + calling.substr(0, 33), ""},
        {"trailing byte", std::string("\x81\0\0\x45", 4) + called + calling + "x", ""},
        {"letter out of range", nbbed::session_request(bad_letter, calling), ""},
        {"length byte 31", nbbed::session_request(bad_len, calling), ""},
        {"label of 64", nbbed::session_request(long_label, calling), ""},
        {"name over 255", nbbed::session_request(too_long, calling), ""},
        {"no closing zero", nbbed::session_request(no_zero + "A", calling), ""},
        {"unknown type", std::string("\x88\0\0\0", 4), ""},
        {"not present", nbbed::session_request(nbbed::encode("NOSUCH", 0x20), calling),
         std::string("\x83\0\0\x01\x82", 5)},
        {"scope accepted", nbbed::session_request(scoped, calling), std::string("\x82\0\0\0", 4)},
    };
    for (auto &r : rows) {
        int s = nbbed::tcp_connect("127.0.0.1");
        ASSERT_GE(s, 0) << r.what;
        // MSG_NOSIGNAL turns a write to a connection the daemon has already closed into an error;
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(send(s, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL), (ssize_t)r.bytes.size());
        // For a row without an answer one byte is asked for, so that the read waits for the close
        // and an unexpected answer is still seen.
        EXPECT_EQ(nbbed::read_answer(s, 3000, r.answer.size() ? r.answer.size() : 1), r.answer)
            << r.what;
        close(s);
        EXPECT_TRUE(real_call()) << "after " << r.what;
    }

    // A request in 1-byte pieces is accepted.
    int s = nbbed::tcp_connect("127.0.0.1");
    for (char ch : good) {
        ASSERT_EQ(send(s, &ch, 1, 0), 1);
        // The pause keeps the bytes from being gathered into one segment, so the daemon has to put
        // the 72 bytes of the request together from many reads.
        usleep(1000);
    }
    EXPECT_EQ(nbbed::read_answer(s, 3000, 4), std::string("\x82\0\0\0", 4));
    close(s);

    // 100 silent connections; a real call from another address still gets through.
    std::vector<int> silent;
    for (int i = 0; i < 100; i++) {
        int t = nbbed::tcp_connect("127.0.0.1");
        if (t >= 0)
            silent.push_back(t);
    }
    EXPECT_TRUE(real_call("127.0.0.2"));
    for (int t : silent)
        close(t);
    EXPECT_TRUE(real_call());
    // Signal 0 is not delivered; it just tests that the process is still there.
    EXPECT_EQ(kill(nbbed::daemon_pid(), 0), 0);
    kill(acc, SIGKILL);
    waitpid(acc, nullptr, 0);
}

// Callers of one address whose requests wait in the backlog while the daemon is busy: every one
// is answered, none is closed under its unread request (the caller would see a reset). Silent
// connections of the same address beyond its share are still refused.
TEST_F(Daemon, BurstOfCallsFromOneAddress) {
    pid_t acc = start_acceptor();
    ASSERT_GT(acc, 0);
    pid_t d = nbbed::daemon_pid();
    ASSERT_GT(d, 0);
    std::string req =
        nbbed::session_request(nbbed::encode("TESTSRV", 0x20), nbbed::encode("CALLER", 0));
    constexpr int kBurst = 48;
    std::vector<int> calls;
    // While the daemon is stopped the kernel still completes connections into the listen backlog
    // and buffers what they send. All 48 requests are thus waiting when it wakes.
    ASSERT_EQ(kill(d, SIGSTOP), 0);
    for (int i = 0; i < kBurst; i++) {
        int s = nbbed::tcp_connect("127.0.0.1");
        if (s >= 0 && send(s, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size())
            calls.push_back(s);
        else if (s >= 0)
            close(s);
    }
    // No ASSERT stands between the stop and this line: one that failed would return from the test
    // and leave the daemon stopped for TearDown.
    kill(d, SIGCONT);
    EXPECT_EQ(calls.size(), (size_t)kBurst);
    int answered = 0;
    for (int s : calls) {
        if (nbbed::read_answer(s, 5000, 4) == std::string("\x82\0\0\0", 4))
            answered++;
        close(s);
    }
    EXPECT_EQ(answered, (int)calls.size());

    std::vector<int> silent;
    for (int i = 0; i < 100; i++) {
        int t = nbbed::tcp_connect("127.0.0.1");
        if (t >= 0)
            silent.push_back(t);
    }
    // The ones over the address's share are closed at once.
    std::vector<struct pollfd> pf;
    // A connection closed by its peer polls as readable. The daemon has no request to answer on
    // these, so a readable one is one it has refused.
    for (int t : silent)
        pf.push_back({t, POLLIN, 0});
    EXPECT_GT(poll(pf.data(), pf.size(), 5000), 0);
    EXPECT_TRUE(real_call("127.0.0.2"));
    for (int t : silent)
        close(t);
    EXPECT_TRUE(real_call());
    kill(acc, SIGKILL);
    waitpid(acc, nullptr, 0);
    // The refusals of the last minute are counted in the log at the stop.
    ASSERT_TRUE(nbbed::stop_nbprovd(SIGTERM));
    EXPECT_NE(nbbed::log_text().find("session requests refused: over limit"), std::string::npos);
    std::string err;
    ASSERT_EQ(nbbed::run_nbprovd({}, &err), 0) << err; // for TearDown
}

TEST_F(Daemon, BadRecordsCloseOnlyThatConnection) {
    std::string path = ozktest::root_path(".nbp/session");
    // The records are written straight to the daemon's socket, because the library would not
    // produce them from a t_bind.
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, path.c_str());
    // The bind rows have a 4-byte head, with the kind in the second byte and qlen in the third,
    // and then 16 bytes of name. The short row has 19 bytes in place of 20.
    const std::string rows[] = {
        std::string("\x01\x03\0\0", 4) + std::string(16, 'A'),   // kind 3
        std::string("\x01\x01\x81\0", 4) + std::string(16, 'A'), // qlen 129
        std::string("\x01\x01\0\0", 4) + std::string(15, 'A'),   // short
        std::string("\x03\0\0\0\x09\0\0\0", 8),                  // unknown call taken
        std::string("\x77", 1),
    };
    for (auto &r : rows) {
        // SOCK_SEQPACKET keeps record boundaries, so one send is one record and the short row is
        // seen as short, not as the start of something longer.
        int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_EQ(connect(s, (struct sockaddr *)&sa, sizeof sa), 0);
        ASSERT_EQ(send(s, r.data(), r.size(), 0), (ssize_t)r.size());
        char buf[64];
        struct timeval tv = {3, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // 0 is the close by the daemon. If it kept the connection without answering, the 3-second
        // timeout would make this -1, and an answer would be above 0.
        EXPECT_EQ(recv(s, buf, sizeof buf, 0), 0);
        close(s);
    }
    int e;
    int fd = bind_name("STILLUP", 4, &e);
    EXPECT_GE(fd, 0) << e;
    t_close(fd);
}

// Sends a session request for called; the socket.
int call_name(const char *called) {
    int s = nbbed::tcp_connect("127.0.0.1");
    std::string req =
        nbbed::session_request(nbbed::encode(called, 0x20), nbbed::encode("CALLER", 0));
    if (s >= 0 && send(s, req.data(), req.size(), 0) != (ssize_t)req.size()) {
        close(s);
        return -1;
    }
    return s;
}

// Returns what poll returns: 1 when fd is readable, 0 when the time has run out, -1 on an error.
int wait_readable(int fd, int ms = 10000) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms);
}

// Ends a caller's side and waits until the other end has its FIN (the FIN is acknowledged), so
// that the server side sees the hang-up however long the loopback takes under load.
bool leave_call(int s) {
    if (shutdown(s, SHUT_WR) != 0)
        return false;
    // At most 1000 waits of 10 ms, about 10 seconds. FIN_WAIT1 is the state in which the FIN is
    // sent but not yet acknowledged.
    for (int i = 0; i < 1000; i++) {
        struct tcp_info ti = {};
        socklen_t len = sizeof ti;
        if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
            return false;
        if (ti.tcpi_state != TCP_FIN_WAIT1)
            break;
        usleep(10000);
    }
    close(s);
    return true;
}

TEST_F(Daemon, ListenAcceptAndRefusePaths) {
    int e;
    int l = bind_name("QSRV", 1, &e);
    ASSERT_GE(l, 0) << e;
    int calling_only = bind_name("CALLONLY", 0, &e);
    ASSERT_GE(calling_only, 0);
    int c0 = call_name("CALLONLY");
    // Error 0x80 says that the name exists but nobody listens on it. A name nobody holds gives
    // 0x82, as in HostileSessionRequests.
    EXPECT_EQ(nbbed::read_answer(c0), std::string("\x83\0\0\x01\x80", 5));
    close(c0);

    // From here on t_listen on l fails with TNODATA instead of waiting, so the later calls to it
    // come after a poll that has shown l to be readable.
    fcntl(l, F_SETFL, O_NONBLOCK);
    struct t_call call = {};
    char a[32];
    call.addr = {sizeof a, 0, a};
    EXPECT_EQ(t_listen(l, &call), -1);
    EXPECT_EQ(t_errno, TNODATA);

    // Queue of 1: the second call waiting finds no room.
    int c1 = call_name("QSRV");
    // The first call must be in the queue before the second is made; otherwise either of them
    // could be the one refused.
    ASSERT_EQ(wait_readable(l), 1);
    int c2 = call_name("QSRV");
    EXPECT_EQ(nbbed::read_answer(c2), std::string("\x83\0\0\x01\x83", 5));
    close(c2);
    EXPECT_EQ(t_look(l), T_LISTEN);
    ASSERT_EQ(t_listen(l, &call), 0);
    // The call refused for lack of room has used up no sequence number: the next one delivered,
    // c3, gets 2.
    EXPECT_EQ(call.sequence, 1);
    EXPECT_EQ(call.addr.len, 16u);
    EXPECT_EQ(std::string(a, 16), name16("CALLER", 0));
    int r = t_open("/dev/nbt", O_RDWR, nullptr);
    ASSERT_GE(r, 0);
    ASSERT_EQ(t_bind(r, nullptr, nullptr), 0);
    // The copy differs in its sequence alone. TBADSEQ leaves the waiting call 1 as it was, so the
    // next accept can still be tried with it.
    struct t_call wrong = call;
    wrong.sequence = 99;
    EXPECT_EQ(t_accept(l, r, &wrong), -1);
    EXPECT_EQ(t_errno, TBADSEQ);
    // The caller has gone: the accept takes a disconnect of its sequence.
    ASSERT_TRUE(leave_call(c1));
    EXPECT_EQ(t_accept(l, r, &call), -1);
    EXPECT_EQ(t_errno, TLOOK);
    EXPECT_EQ(t_look(l), T_DISCONNECT);
    struct t_discon d = {};
    // Takes the disconnect off the listener, and the sequence tells which call it ended. r is
    // still unconnected and is used again for c4.
    ASSERT_EQ(t_rcvdis(l, &d), 0);
    EXPECT_EQ(d.sequence, 1);

    // Refused by the listener: negative response 0x83.
    int c3 = call_name("QSRV");
    ASSERT_EQ(wait_readable(l), 1);
    ASSERT_EQ(t_listen(l, &call), 0);
    EXPECT_EQ(call.sequence, 2);
    EXPECT_EQ(t_snddis(l, &call), 0);
    EXPECT_EQ(nbbed::read_answer(c3), std::string("\x83\0\0\x01\x83", 5));
    close(c3);

    // Accepted: positive response, the session on r. The daemon may take the refused call's
    // disconnect after it has answered that caller, so a call that comes first finds no room:
    // such a call is refused with 0x83 and made again.
    int c4 = -1;
    for (int i = 0; i < 50 && c4 < 0; i++) {
        int c = call_name("QSRV");
        // Watching both ends tells the outcomes apart: l becomes readable when the call is queued,
        // c when it is refused. Up to 50 calls are made until one is queued.
        struct pollfd p[2] = {{l, POLLIN, 0}, {c, POLLIN, 0}};
        ASSERT_GT(poll(p, 2, 10000), 0);
        if (p[0].revents & POLLIN) {
            c4 = c;
            break;
        }
        EXPECT_EQ(nbbed::read_answer(c), std::string("\x83\0\0\x01\x83", 5));
        close(c);
    }
    ASSERT_GE(c4, 0);
    ASSERT_EQ(t_listen(l, &call), 0);
    ASSERT_EQ(t_accept(l, r, &call), 0);
    EXPECT_EQ(nbbed::read_answer(c4, 3000, 4), std::string("\x82\0\0\0", 4));
    EXPECT_EQ(t_getstate(r), T_DATAXFER);
    // The accepted session must not leak into programs started later, so close-on-exec has to be
    // set on r after the accept.
    EXPECT_GT(fcntl(r, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(send(c4, "\0\0\0\2hi", 6, 0), 6);
    char buf[8];
    int flags;
    ASSERT_EQ(wait_readable(r), 1);
    // Six bytes were sent and two arrive: the 4-byte session header is taken off before the data
    // reaches the user.
    EXPECT_EQ(t_rcv(r, buf, sizeof buf, &flags), 2);
    EXPECT_EQ(flags, 0);
    close(c4);
    t_close(r);
    t_close(l);
    t_close(calling_only);
}

} // namespace
