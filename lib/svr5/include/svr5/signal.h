// SVR5 signal calls on Linux. sighold and sigrelse change the signal mask (of the calling thread in
// a threaded process); signal installs a handler with System V semantics: reset to SIG_DFL on
// delivery, the signal not blocked inside its handler, and interrupted system calls not
// restarted. They live in namespace svr5 because glibc declares functions of the same names with
// other semantics (BSD signal, deprecated sighold).
//
// Accepted signals (svr5_accept) are held by their owners at all other times and unblocked only
// inside svr5_nap and svr5_ppoll, so their handlers run only at those waits; the debug toggle
// (SIGUSR1) is one.
#pragma once

#include <poll.h>
#include <signal.h>

#ifdef __cplusplus
namespace svr5 {
int sighold(int sig);
int sigrelse(int sig);
sighandler_t signal(int sig, sighandler_t handler);
} // namespace svr5

extern "C" {
#endif

// Marks sig as accepted (on != 0) or no longer accepted (on == 0) by the waits below. Returns 0,
// or -1 with EINVAL for a signal number out of range.
int svr5_accept(int sig, int on);

// Waits msec milliseconds (msec < 0: until a signal), with the accepted signals unblocked during
// the wait only. 0 after the full time; -1 with EINTR when a signal handler ran.
int svr5_nap(int msec);

// poll(2) with the accepted signals unblocked during the wait only: the number of ready
// descriptors, 0 on time-out, -1 with errno (EINTR when a signal handler ran).
int svr5_ppoll(struct pollfd *fds, nfds_t nfds, int msec);

// Asked by str_poll whether to wait through svr5_ppoll ([ozkserver] debugsignal is a yes word);
// libozk installs its reader of lanman.ini. Null: the plain poll.
extern int (*svr5_debugsignal)(void);

#ifdef __cplusplus
}
#endif
