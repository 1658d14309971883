// The event loop of libspindle: descriptors with a handler each and an optional deadline,
// callouts (timers that call a function once), and the signals that may be delivered only while
// the loop waits. Handlers, timeout handlers and callouts run in the scheduler task, inside
// fpoll_poll.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor handlers get (argument 1, argument 2, returned events); timeout handlers get
// (timeout argument 1, timeout argument 2, 0). queue_put has this type too.
typedef int (*FpollFunc)(void *arg1, intptr_t arg2, intptr_t events);
typedef void (*CalloutFunc)(void *arg);

// A pending callout; its address is the callout id.
typedef struct Callout Callout;
struct Callout {
    Callout *next;
    Callout *prev;
    CalloutFunc func; // null in a free entry
    void *arg;
    time_t due; // seconds since the epoch
};

// The longest wait in seconds; a longer one is no limit.
#define FPOLL_MAX_POLL 2147483
// Highest descriptor number the loop registers: fpoll_add refuses a higher or negative one
// (-1, errno EBADF).
#define FPOLL_MAX_FD 65535

int fpoll_add(int fd, FpollFunc handler, void *arg1, intptr_t arg2, unsigned short events);
void fpoll_delete(int fd);
void fpoll_reset(void);
int fpoll_push(int fd, FpollFunc handler, void *arg1, intptr_t arg2, unsigned short events);
void fpoll_pop(int fd);
int fpoll_timeout(int fd, FpollFunc handler, void *arg1, intptr_t arg2, int seconds);
int fpoll_event(int fd, unsigned short events);
void fpoll_setsig(int sig);
void fpoll_enable_sigcld(void);
void fpoll_disable_sigcld(void);
// One pass of the loop: 0 when neither a descriptor nor a callout is left to wait for, -1 when
// the wait fails, else the registered descriptors (1 when only callouts are pending).
int fpoll_poll(void);

// Test seams of the event loop: the clock (time) and the wait (ppoll with the signal mask of the
// wait); null restores the real ones.
typedef time_t (*FpollClock)(void);
typedef int (*FpollWait)(struct pollfd *fds, nfds_t nfds, int timeout_ms, const sigset_t *mask);
void fpoll_test_hooks(FpollClock clock, FpollWait wait);

Callout *callout_add(CalloutFunc func, void *arg, int delay, time_t when);
void callout_deleteid(Callout *id);
void callout_deletefunc(CalloutFunc func);

#ifdef __cplusplus
}
#endif
