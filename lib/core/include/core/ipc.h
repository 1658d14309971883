// Message layer over stream pipes (pipe_*): messages of any length in pieces of at most 4096
// bytes, each with a 4-byte control word holding the bytes still to come (this piece included),
// sent in a priority band; descriptor passing; a pipe reachable under a path. And getapipe, the
// client of the control daemon's control pipe <root>/.ctrlpipe.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#define PIPE_PIECE 4096
#define CTRLPIPE_NAME ".ctrlpipe"
#define CTRLPIPE_LOCK_SUFFIX ".lck"

// pipe_send flags: the last piece's control word is -1 (a later send continues the message).
#define PIPE_CONTINUED 2
// pipe_send flags: a signal that interrupts the send before any piece went fails it with EINTR
// (nothing sent) instead of being retried; once a piece went, the rest follows regardless.
#define PIPE_INTR 4
// pipe_recv more flag: more of this message follows.
#define PIPE_MORE 2

// Control-pipe service codes.
#define CPS_NMPIPE 1    // named-pipe broker channel
#define CPS_ACTMON 2    // activity-monitor channel
#define CPS_ACLMOD 3    // bump the ACL modification count (one-byte answer)
#define CPS_TUPLES 4    // configuration tuples channel (root only)
#define CPS_CLIENT 5    // pass a client connection (root only)
#define CPS_AUTOADMIN 6 // trusted-logon channel of the local redirector (root only)
#define CPS_USRMOD 7    // bump the user modification count
#define CPS_GRPMOD 8    // bump the group modification count
#define CPS_BROWSER 9   // request channel to the computer browser

#ifdef __cplusplus
extern "C" {
#endif

int pipe_pair(int fds[2], int nonblock, int *err);
int pipe_create(const char *path, const char *owner, const char *group, int mode, int nonblock,
                int *err);
int pipe_attach(const char *path, int oflags, int *err);
int pipe_send(int fd, const void *data, int length, uint16_t *sent, int flags, int band, int *err);
int pipe_recv(int fd, void *buf, int size, int *ctlword, int *more, int *band, int *err);
// pipe_recv that fails with EINTR (nothing taken) when a signal interrupts its wait, so the
// caller can count interruptions; pipe_recv retries them.
int pipe_recvintr(int fd, void *buf, int size, int *ctlword, int *more, int *band, int *err);
// Receives one whole message of at most max bytes (all its pieces); a longer one is taken whole
// and refused with EMSGSIZE. The length, or -1 with *err (11 would block, 9 closed).
int pipe_recvmax(int fd, void *buf, int max, int *err);
int pipe_sendfd(int fd, int passfd, int *err);
int pipe_recvfd(int fd, int *err);
int pipe_flush(int fd, int which);
int pipe_setatr(int fd, int flags, int *err);
int pipe_isipc(int fd);
int pipe_nmsg(int fd, int *size, int *err);
int pipe_peekipc(int fd, void *buf, int size, int *length, int *length2, int *band, int *err);
int pipe_pingcheck(int fd, int *err);
int pipe_ping(int fd);
// Credentials of the process at the other end (either output may be null); 0 or -1.
int pipe_peercred(int fd, uid_t *uid, pid_t *pid);

// A new pipe to one of the control daemon's services, or -1.
int getapipe(int code);

#ifdef __cplusplus
}
#endif
