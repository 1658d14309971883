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

// What the event loop last waited for, for its tests.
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
