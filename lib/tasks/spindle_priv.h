// Shared between the units of libspindle, and the test-only hooks of the event loop.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "core/debug.h"

// A fatal library error: one line in the trace (try-lock form, a dying process must not wait)
// and on stderr, then abort.
#define SPINDLE_FATAL(...)                                                                         \
    do {                                                                                           \
        OZK_TRACE_TRY(__VA_ARGS__);                                                                \
        fprintf(stderr, __VA_ARGS__);                                                              \
        abort();                                                                                   \
    } while (0)

#ifdef __cplusplus
extern "C" {
#endif

// Low nibble of the running task's status slot: 1 while the loop waits in poll.
void task_slot_inpoll(int on);

// Test-only hooks of the event loop: the clock (time) and the wait (ppoll with the signal mask
// of the wait); null restores the real ones.
typedef time_t (*FpollClock)(void);
typedef int (*FpollWait)(struct pollfd *fds, nfds_t nfds, int timeout_ms, const sigset_t *mask);
void fpoll_test_hooks(FpollClock clock, FpollWait wait);
int fpoll_test_poll_time(void);
int fpoll_test_poll_size(void);
int fpoll_test_nfds(void);
int fpoll_test_siglist(int *out, int room);

// Children in the child table, and children forked and not yet reaped.
int task_test_pidcnt(void);
int task_test_forkcount(void);

#ifdef __cplusplus
}
#endif
