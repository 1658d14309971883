// XTI on Linux for the NetBIOS provider devices. No kernel NetBIOS provider exists: the device
// paths of the configuration map onto the AF_UNIX SEQPACKET sockets of nbprovd under the root
// (/dev/nb and /dev/nbt onto .nbp/session, the datagram devices onto .nbp/datagram). An endpoint
// is its connection to nbprovd until it is connected or accepted; then the session's TCP socket
// replaces it on the same descriptor number and the layer carries the NetBIOS session framing.
//
// Layouts, flag values and t_errno numbers are the standard XTI ones.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t t_scalar_t;
typedef uint32_t t_uscalar_t;

struct netbuf {
    unsigned int maxlen;
    unsigned int len;
    char *buf;
};

struct t_info {
    t_scalar_t addr;     // largest address
    t_scalar_t options;  // largest options
    t_scalar_t tsdu;     // largest data unit: -1 unlimited, -2 no data units (byte stream)
    t_scalar_t etsdu;    // expedited data
    t_scalar_t connect;  // data with a connect
    t_scalar_t discon;   // data with a disconnect
    t_scalar_t servtype; // T_COTS, T_COTS_ORD, T_CLTS
    t_scalar_t flags;
};

struct t_bind {
    struct netbuf addr;
    unsigned int qlen;
};

struct t_optmgmt {
    struct netbuf opt;
    t_scalar_t flags;
};

struct t_discon {
    struct netbuf udata;
    int reason;
    int sequence;
};

struct t_call {
    struct netbuf addr;
    struct netbuf opt;
    struct netbuf udata;
    int sequence;
};

struct t_unitdata {
    struct netbuf addr;
    struct netbuf opt;
    struct netbuf udata;
};

struct t_uderr {
    struct netbuf addr;
    struct netbuf opt;
    t_scalar_t error;
};

// t_errno values.
#define TBADADDR 1
#define TBADOPT 2
#define TACCES 3
#define TBADF 4
#define TNOADDR 5
#define TOUTSTATE 6
#define TBADSEQ 7
#define TSYSERR 8
#define TLOOK 9
#define TBADDATA 10
#define TBUFOVFLW 11
#define TFLOW 12
#define TNODATA 13
#define TNODIS 14
#define TNOUDERR 15
#define TBADFLAG 16
#define TNOREL 17
#define TNOTSUPPORT 18
#define TSTATECHNG 19
#define TNOSTRUCTYPE 20
#define TBADNAME 21
#define TBADQLEN 22
#define TADDRBUSY 23
#define TINDOUT 24
#define TPROVMISMATCH 25
#define TRESQLEN 26
#define TRESADDR 27
#define TQFULL 28
#define TPROTO 29

// Events of t_look.
#define T_LISTEN 0x0001
#define T_CONNECT 0x0002
#define T_DATA 0x0004
#define T_EXDATA 0x0008
#define T_DISCONNECT 0x0010
#define T_UDERR 0x0040
#define T_ORDREL 0x0080
#define T_GODATA 0x0100
#define T_GOEXDATA 0x0200

// Flags.
#define T_MORE 0x001
#define T_EXPEDITED 0x002
#define T_NEGOTIATE 0x004
#define T_CHECK 0x008
#define T_DEFAULT 0x010
#define T_SUCCESS 0x020
#define T_FAILURE 0x040

// Service types.
#define T_COTS 1
#define T_COTS_ORD 2
#define T_CLTS 3

// t_alloc structure types and fields.
#define T_BIND 1
#define T_OPTMGMT 2
#define T_CALL 3
#define T_DIS 4
#define T_UNITDATA 5
#define T_UDERROR 6
#define T_INFO 7
#define T_ADDR 0x01
#define T_OPT 0x02
#define T_UDATA 0x04
#define T_ALL 0xffff

// Endpoint states of t_getstate.
#define T_UNINIT 0
#define T_UNBND 1
#define T_IDLE 2
#define T_OUTCON 3
#define T_INCON 4
#define T_DATAXFER 5
#define T_OUTREL 6
#define T_INREL 7

// Sizes the layer gives its endpoints: addresses 32 bytes, options 64, session data units of
// 131071 bytes, datagrams of 2048.
#define XTI_ADDRSIZE 32
#define XTI_OPTSIZE 64
#define XTI_TSDU 131071
#define XTI_DGSIZE 2048

// The error of the last failed call, one word per thread.
int *_t_errno(void);
#define t_errno (*_t_errno())
extern const char *t_errlist[];
extern int t_nerr;
int t_error(const char *text);
const char *t_strerror(int errnum);

int t_open(const char *path, int oflag, struct t_info *info);
int t_close(int fd);
int t_bind(int fd, const struct t_bind *req, struct t_bind *ret);
int t_unbind(int fd);
int t_optmgmt(int fd, const struct t_optmgmt *req, struct t_optmgmt *ret);
int t_getinfo(int fd, struct t_info *info);
int t_getstate(int fd);
int t_look(int fd);
int t_listen(int fd, struct t_call *call);
int t_accept(int fd, int resfd, const struct t_call *call);
int t_connect(int fd, const struct t_call *sndcall, struct t_call *rcvcall);
int t_snd(int fd, char *buf, unsigned int nbytes, int flags);
int t_rcv(int fd, char *buf, unsigned int nbytes, int *flags);
int t_snddis(int fd, const struct t_call *call);
int t_rcvdis(int fd, struct t_discon *discon);
int t_sndudata(int fd, const struct t_unitdata *unitdata);
int t_rcvudata(int fd, struct t_unitdata *unitdata, int *flags);
int t_rcvuderr(int fd, struct t_uderr *uderr);
int t_sync(int fd);
void *t_alloc(int fd, int struct_type, int fields);
int t_free(void *ptr, int struct_type);

// The I_LOOK stand-in for the layer's endpoints: copies "timod" into name (at least 9 bytes) and
// returns 0 when fd is an endpoint of the layer; -1 with errno EINVAL otherwise.
int xti_look(int fd, char *name);

// One whole session message of head (headlen bytes) followed by count bytes of the regular file
// filefd from offset off, the file's bytes going from the page cache to the socket without a copy
// through the caller. Returns headlen + count, or -1 with t_errno: TNOTSUPPORT when the endpoint
// cannot send a file (the caller sends a copy instead; nothing was sent), TBADDATA when the file
// has fewer bytes than asked before anything was sent. A file that shrinks while the message is
// being sent cannot be framed whole: the session is broken off (TLOOK).
int xti_sndfile(int fd, const char *head, unsigned int headlen, int filefd, long long off,
                unsigned int count);

// How a send that would block waits, through the caller's scheduler: wait(fd, XTI_WAIT_ROOM)
// until fd is writable, wait(fd, XTI_WAIT_TURN) until another caller's message on fd that is half
// sent is finished (the layer tells with wait(fd, XTI_TURN_DONE), whose result is ignored); 0 to
// go on, -1 to give up (the session is broken off), 1 when the caller cannot wait (it is the
// scheduler itself). A message that cannot wait its turn is queued and goes out whole after the
// half-sent one (xti_sndfile then fails with TNOTSUPPORT and the caller sends a copy). A message
// that cannot wait for room keeps its rest in the endpoint, ahead of the queued ones, and the
// layer asks wait(fd, XTI_RESUME) for a caller that can wait to call xti_resume(fd): 0 when one
// will, else the process waits in poll(2) itself. Without a hook (null) the process waits in
// poll(2) and a second sender's message is queued.
#define XTI_WAIT_ROOM 0
#define XTI_WAIT_TURN 1
#define XTI_TURN_DONE 2
#define XTI_RESUME 3
typedef int (*xti_sendwait_fn)(int fd, int turn);
void xti_set_sendwait(xti_sendwait_fn wait);

// How a blocking session receive with nothing there waits, through the caller's scheduler:
// wait(fd) returns 0 once fd may be readable (the receive tries again), non-zero when the caller
// cannot wait (it is the scheduler itself), and the process then waits in poll(2). Without a
// hook (null) the process waits in poll(2).
typedef int (*xti_recvwait_fn)(int fd);
void xti_set_recvwait(xti_recvwait_fn wait);

// Sends the rest of a message the endpoint holds for a caller that could not wait, and the
// messages queued behind it, waiting through the hook: 0 when all has gone (or nothing was
// held), -1 with t_errno set.
int xti_resume(int fd);

// A scripted provider registered under a device path, for tests: t_open of that path calls
// open, which returns a descriptor of its choosing; the layer then sends every call on that
// endpoint to the provider's function (a null slot fails with TNOTSUPPORT). The functions set
// t_errno themselves on failure. info of open is filled by the provider.
struct xti_provider {
    int (*open)(const char *path, int oflag, struct t_info *info);
    int (*close)(int fd);
    int (*bind)(int fd, const struct t_bind *req, struct t_bind *ret);
    int (*optmgmt)(int fd, const struct t_optmgmt *req, struct t_optmgmt *ret);
    int (*getinfo)(int fd, struct t_info *info);
    int (*look)(int fd);
    int (*listen)(int fd, struct t_call *call);
    int (*accept)(int fd, int resfd, const struct t_call *call);
    int (*connect)(int fd, const struct t_call *sndcall, struct t_call *rcvcall);
    int (*snd)(int fd, char *buf, unsigned int nbytes, int flags);
    int (*rcv)(int fd, char *buf, unsigned int nbytes, int *flags);
    int (*snddis)(int fd, const struct t_call *call);
    int (*rcvdis)(int fd, struct t_discon *discon);
    int (*sndudata)(int fd, const struct t_unitdata *unitdata);
    int (*rcvudata)(int fd, struct t_unitdata *unitdata, int *flags);
    int (*rcvuderr)(int fd, struct t_uderr *uderr);
};
// Registers (ops non-null) or removes (ops null) the provider of path; 0, or -1 when the table
// of 8 providers is full.
int xti_register_provider(const char *path, const struct xti_provider *ops);

#ifdef __cplusplus
}
#endif
