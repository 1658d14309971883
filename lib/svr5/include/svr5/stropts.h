// STREAMS pipes on Linux: a stream pipe is an AF_UNIX SOCK_SEQPACKET socket pair; each STREAMS
// message is one record made of a 4-byte header of ours (kind, band, control length, flags), the
// control part and the data part. A passed descriptor travels as a record of its own with
// SCM_RIGHTS, in order with the data. A read shorter than a record keeps the rest as a
// per-descriptor remainder that later reads return without a control part and with MOREDATA, as
// STREAMS does; the poll wrappers below report a descriptor holding a remainder as readable.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct strbuf {
    int maxlen; // room in buf (receive)
    int len;    // bytes in buf; -1 means no such part
    char *buf;
};

struct strpeek {
    struct strbuf ctlbuf;
    struct strbuf databuf;
    long flags; // in: 0 any message, RS_HIPRI only high-priority ones; out: the message's kind
};

// I_STR: a control request for the driver of the stream.
struct strioctl {
    int ic_cmd;    // the request
    int ic_timout; // seconds to wait for the answer: -1 without end, 0 the default 15
    int ic_len;    // in: bytes of ic_dp sent (the room for the answer); out: bytes answered
    char *ic_dp;
};

struct strrecvfd {
    int fd;
    uid_t uid; // sender's credentials (the peer of the pipe)
    gid_t gid;
    char fill[8];
};

// getpmsg/putpmsg flags.
#define MSG_HIPRI 0x01
#define MSG_ANY 0x02
#define MSG_BAND 0x04
#define RS_HIPRI 0x01

// getmsg/getpmsg results beyond 0: more of the control or the data part remains.
#define MORECTL 1
#define MOREDATA 2

// ioctl requests of str_ioctl.
#define I_NREAD 0x5301   // arg int*: size of the first message; result: number of messages
#define I_FLUSH 0x5305   // arg FLUSHR, FLUSHW or FLUSHRW
#define I_PEEK 0x530F    // arg struct strpeek*: 1 when a message was there, 0 when none
#define I_SENDFD 0x5311  // arg the descriptor to pass
#define I_RECVFD 0x530E  // arg struct strrecvfd*
#define I_GETBAND 0x531D // arg int*: band of the first message
#define I_LOOK 0x5304    // arg char*: module name (a pipe has none)
#define I_STR 0x5308     // arg struct strioctl*: a request of the NetBIOS datagram device below

// I_STR request of a NetBIOS datagram device (nbdev_open): from now on the stream carries the raw
// name-service packets of the host, each a data part of a 12-byte device header (16-bit family
// in host order, port and IPv4 address in network order, 32-bit length in host order) and the
// packet. No data is sent; with ic_len 4 the answer is the provider's own IPv4 address (network
// order). EACCES for a caller other than root, EBUSY while another stream holds the channel.
#define NB_IOC_NSATTACH 0x4E40

#define FLUSHR 0x01
#define FLUSHW 0x02
#define FLUSHRW 0x03

// Largest record the layer sends or accepts (header + control + data).
#define STR_MAXRECORD (64 * 1024 + 16)

// A full-duplex stream pipe; both ends close-on-exec.
int str_pipe(int fds[2]);

int putmsg(int fd, const struct strbuf *ctlptr, const struct strbuf *dataptr, int flags);
int putpmsg(int fd, const struct strbuf *ctlptr, const struct strbuf *dataptr, int band, int flags);
// Receives the next message of any band (bands are carried, not reordered); *bandp and *flagsp
// get the message's band and kind. 0, MORECTL/MOREDATA bits, or -1 with errno: EBADMSG when a
// passed descriptor is first (it stays queued), EPROTO for a malformed record (dropped), EAGAIN.
// At end of file both parts come back empty: ctl len -1, data len 0, result 0; records the peer
// sent before it closed are all read first.
int getmsg(int fd, struct strbuf *ctlptr, struct strbuf *dataptr, int *flagsp);
int getpmsg(int fd, struct strbuf *ctlptr, struct strbuf *dataptr, int *bandp, int *flagsp);

// The STREAMS ioctls above; anything else fails with EINVAL. Descriptors that are not stream
// pipes fail with EINVAL (as a STREAMS ioctl on a non-stream does).
int str_ioctl(int fd, int request, ...);

// 1 when fd is a stream pipe (an AF_UNIX SEQPACKET socket), else 0.
int isastream(int fd);

// Makes the stream end fd (an unbound socket of str_socket) reachable under path: the path is
// removed, the socket bound there under umask 0177 and set listening. The caller sets owner and
// mode of the node afterwards. fdetach removes the node.
int str_socket(void);
int fattach(int fd, const char *path);
int fdetach(const char *path);
// Accepts one connection on an attached end; the new end is close-on-exec.
int str_accept(int fd);
// Opens an attached path (connect); O_NONBLOCK in oflag makes the new end non-blocking.
int str_open(const char *path, int oflag);

// Opens a NetBIOS provider device as a stream, the path mapped as t_open maps it (/dev/nb-dg and
// /dev/nbt-dg: nbprovd's datagram socket under the root); ENOENT for other paths. O_NONBLOCK in
// oflag makes the stream non-blocking.
int nbdev_open(const char *path, int oflag);

// Credentials of the process at the other end of a pipe (SO_PEERCRED); any output may be null.
int str_peercred(int fd, uid_t *uid, gid_t *gid, pid_t *pid);

// Bytes this end has sent that the reader has not yet taken (SIOCOUTQ), or -1.
int str_outq(int fd);

// poll and ppoll that report POLLIN for a descriptor holding a remainder, and report the hang-up
// of a pipe end's peer (POLLHUP, POLLERR) only once nothing it sent is left to read. str_poll
// waits through the signal-accepting wait when [ozkserver] debugsignal is a yes word.
int str_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);
int str_ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout,
              const sigset_t *sigmask);

// 1 when fd holds a remainder of a partly read message (and the descriptor is still the pipe it
// was read from).
int str_held(int fd);

#ifdef __cplusplus
}
#endif
