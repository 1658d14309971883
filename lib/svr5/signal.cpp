// SVR5 signal calls over sigprocmask/pthread_sigmask and sigaction, and the waits that accept
// held signals (ppoll with a mask, so no signal falls between the release and the wait).
#include "svr5/signal.h"

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

namespace {

// Bit n-1 set: signal n is unblocked inside the waits.
std::atomic<uint64_t> accepted{0};

int change_mask(int how, int sig) {
    sigset_t set;
    sigemptyset(&set);
    if (sigaddset(&set, sig) < 0)
        return -1;
    // On Linux sigprocmask is the calling thread's mask too, so one call serves threaded and
    // single-threaded programs alike.
    int rc = pthread_sigmask(how, &set, nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

// The caller's mask less the accepted signals.
void wait_mask(sigset_t *mask) {
    pthread_sigmask(SIG_SETMASK, nullptr, mask);
    uint64_t bits = accepted.load(std::memory_order_relaxed);
    for (int sig = 1; bits != 0 && sig <= 64; sig++, bits >>= 1) {
        if (bits & 1)
            sigdelset(mask, sig);
    }
}

struct timespec *to_timespec(int msec, struct timespec *ts) {
    if (msec < 0)
        return nullptr;
    ts->tv_sec = msec / 1000;
    ts->tv_nsec = long(msec % 1000) * 1000000L;
    return ts;
}

} // namespace

int (*svr5_debugsignal)(void);

namespace svr5 {

int sighold(int sig) {
    return change_mask(SIG_BLOCK, sig);
}

int sigrelse(int sig) {
    return change_mask(SIG_UNBLOCK, sig);
}

sighandler_t signal(int sig, sighandler_t handler) {
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    if (sigaction(sig, &sa, &old) < 0)
        return SIG_ERR;
    return old.sa_handler;
}

} // namespace svr5

extern "C" {

int svr5_accept(int sig, int on) {
    if (sig < 1 || sig > 64) {
        errno = EINVAL;
        return -1;
    }
    uint64_t bit = uint64_t(1) << (sig - 1);
    if (on)
        accepted.fetch_or(bit, std::memory_order_relaxed);
    else
        accepted.fetch_and(~bit, std::memory_order_relaxed);
    return 0;
}

int svr5_nap(int msec) {
    sigset_t mask;
    struct timespec ts;
    wait_mask(&mask);
    return ppoll(nullptr, 0, to_timespec(msec, &ts), &mask);
}

int svr5_ppoll(struct pollfd *fds, nfds_t nfds, int msec) {
    sigset_t mask;
    struct timespec ts;
    wait_mask(&mask);
    return ppoll(fds, nfds, to_timespec(msec, &ts), &mask);
}

} // extern "C"
