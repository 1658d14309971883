// SVR5 signal calls: held signals, System V handlers, the waits that accept the debug toggle.
#include "core/debug.h"
#include "svr5/signal.h"
#include "testsupport/support.h"

#include <chrono>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t hits;
void count_hit(int) {
    hits = hits + 1;
}

bool pending(int sig) {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, sig) == 1;
}

TEST(Svr5Signal, HoldAndReleaseDeferDelivery) {
    hits = 0;
    ASSERT_NE(svr5::signal(SIGUSR2, count_hit), SIG_ERR);
    ASSERT_EQ(svr5::sighold(SIGUSR2), 0);
    kill(getpid(), SIGUSR2);
    EXPECT_EQ(hits, 0);
    EXPECT_TRUE(pending(SIGUSR2));
    // A nap does not unblock a signal that is not accepted.
    EXPECT_EQ(svr5_nap(20), 0);
    EXPECT_EQ(hits, 0);
    ASSERT_EQ(svr5::sigrelse(SIGUSR2), 0);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(svr5::sighold(0), -1);
}

TEST(Svr5Signal, SystemVHandlerResetsAndInterrupts) {
    hits = 0;
    ASSERT_NE(svr5::signal(SIGALRM, count_hit), SIG_ERR);
    struct sigaction sa;
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_EQ(sa.sa_flags & SA_RESTART, 0);
    EXPECT_NE(sa.sa_flags & SA_RESETHAND, 0);
    EXPECT_NE(sa.sa_flags & SA_NODEFER, 0);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct itimerval it = {};
    it.it_value.tv_usec = 50000;
    setitimer(ITIMER_REAL, &it, nullptr);
    char c;
    errno = 0;
    EXPECT_EQ(read(p[0], &c, 1), -1); // not restarted
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(hits, 1);
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL); // reset on delivery
    close(p[0]);
    close(p[1]);
}

TEST(Svr5Signal, NapAndPpollWaitTheGivenTime) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svr5_nap(60), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct pollfd fds = {p[0], POLLIN, 0};
    EXPECT_EQ(svr5_ppoll(&fds, 1, 10), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(svr5_ppoll(&fds, 1, 1000), 1);
    EXPECT_NE(fds.revents & POLLIN, 0);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(svr5_accept(0, 1), -1);
    EXPECT_EQ(svr5_accept(65, 1), -1);
}

TEST(Svr5Signal, DebugSignalTogglesTracingAtWaits) {
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                    "[ozkserver]\ndebugsignal = yes\ndebug = no\n"));
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    Debug_signal_init();
    EXPECT_EQ(Debug_filter("a.c", 1), 0);
    EXPECT_EQ(Debug_getstate(), 0);

    // Held outside the waits.
    kill(getpid(), SIGUSR1);
    EXPECT_TRUE(pending(SIGUSR1));
    EXPECT_EQ(Debug_getstate(), 0);

    // Sent by another process while this one naps: the nap ends early and tracing is on.
    ASSERT_EQ(svr5_nap(1000), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(Debug_getstate(), 1);
    pid_t parent = getpid();
    pid_t child = ozktest::start_child([parent] {
        usleep(100000);
        return kill(parent, SIGUSR1) == 0 ? 0 : 1;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svr5_nap(10000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ozktest::wait_child(child), 0);
    EXPECT_EQ(Debug_getstate(), 0);

    // The handler stays installed: a third signal, at a poll wait, switches it on again.
    kill(getpid(), SIGUSR1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct pollfd fds = {p[0], POLLIN, 0};
    EXPECT_EQ(svr5_ppoll(&fds, 1, 1000), -1);
    EXPECT_EQ(Debug_getstate(), 1);
    close(p[0]);
    close(p[1]);
}

} // namespace
