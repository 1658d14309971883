// Session and datagram routines shared by the built-in transports and open to add-ons: they
// drive a NetBIOS provider through XTI and move names in and out of its addresses with the
// transport's own getname and putname.
#include "core/netbios.h"
#include "nbint.h"

#include "core/debug.h"
#include "core/util.h"
#include "svr5/stropts.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// The lowest number a connected endpoint is moved to: F_DUPFD_CLOEXEC takes the first free
// descriptor from here up, so 60, then 61.
constexpr int kHighFd = 60;

// SIGALRM interrupts the blocked call only: installed without SA_RESTART.
void catch_alarm(struct sigaction *old) {
    struct sigaction sa = {};
    sa.sa_handler = shr_sigcatch;
    sigemptyset(&sa.sa_mask);
    while (sigaction(SIGALRM, &sa, old) != 0) {
    }
}

void restore_alarm(const struct sigaction *old) {
    while (sigaction(SIGALRM, old, nullptr) != 0) {
    }
}

int xti_error() {
    return t_errno;
}

} // namespace

extern "C" {

// Empty on purpose. An ignored SIGALRM would not interrupt a blocked call and the default action
// would end the process; a handler that returns makes the call fail with EINTR.
void shr_sigcatch(int) {}

int shr_opendev(const char *path, int seconds) {
    struct sigaction old;
    if (seconds) {
        // The handler goes in before the alarm is set and comes out after it is cancelled;
        // otherwise SIGALRM could meet the former disposition, which by default ends the process.
        catch_alarm(&old);
        alarm(seconds);
    }
    int fd = t_open(path, O_RDWR, nullptr);
    if (fd < 0 && t_errno == TSYSERR && (errno == EMFILE || errno == ENFILE)) {
        Fdfuncs_use(1);
        fd = t_open(path, O_RDWR, nullptr);
    }
    // TSYSERR means the reason is in errno. It is saved now because cancelling the alarm and
    // restoring the handler may change errno.
    int e = t_errno == TSYSERR ? errno : t_errno;
    if (seconds) {
        alarm(0);
        restore_alarm(&old);
    }
    if (fd < 0) {
        nb_errno = e;
        return -1;
    }
    return fd;
}

// Does not fail: the caller gets the high duplicate or, if that cannot be made, the descriptor it
// passed in. After a move the old number is closed, so only the returned one may be used.
int shr_makehigh(int fd, int keeplow) {
    if (keeplow)
        return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
    if (high < 0)
        return fd;
    if (t_sync(high) < 0) {
        close(high);
        return fd;
    }
    t_close(fd);
    return high;
}

// Binds the calling name and connects on the caller's descriptor; only a connected endpoint is
// moved high, so a failure leaves the caller's descriptor where it was, for the caller to close.
int shr_call(int net, int fd, char *calling, char *called, int keeplow) {
    struct t_bind *req = (struct t_bind *)t_alloc(fd, T_BIND, T_ALL);
    struct t_bind *ret = (struct t_bind *)t_alloc(fd, T_BIND, T_ALL);
    struct t_call *call = (struct t_call *)t_alloc(fd, T_CALL, T_ALL);
    int result = -1;
    if (req && ret && call && nb_putname(net, fd, &req->addr, calling) >= 0 &&
        t_bind(fd, req, ret) == 0) {
        // The provider may bind another address than the one asked for, so the name really bound
        // is written over calling.
        nb_getname(net, fd, &ret->addr, calling);
        if (nb_putname(net, fd, &call->addr, called) >= 0) {
            call->opt.len = 0;
            call->udata.len = 0;
            if (t_connect(fd, call, nullptr) == 0)
                result = shr_makehigh(fd, keeplow);
        }
    }
    // Read before the frees, which may set t_errno. It is copied on success too, so look at the
    // result first.
    nb_errno = xti_error();
    t_free(req, T_BIND);
    t_free(ret, T_BIND);
    t_free(call, T_CALL);
    return result;
}

} // extern "C"

// Takes a waiting connection from listener fd and accepts it on a fresh endpoint, which it
// returns. The result is -1 on failure and -2 when another event was waiting.
int nb_dolisten_with(int net, int fd, char *buf, int fields) {
    struct t_call *call = (struct t_call *)t_alloc(fd, T_CALL, fields);
    if (!call) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
        nb_errno = t_errno;
        return -1;
    }
    if (t_listen(fd, call) < 0) {
        int e = t_errno;
        OZK_TRACE("t_listen failed: 0x%x\n", e);
        if (e == TLOOK) {
            // A disconnect left pending would make the next t_listen fail with TLOOK again. The
            // result is -2 whichever event it was, while nb_listen_open gives -1 for a disconnect.
            if (t_look(fd) == T_DISCONNECT)
                t_rcvdis(fd, nullptr);
            t_free(call, T_CALL);
            nb_errno = e;
            return -2;
        }
        t_free(call, T_CALL);
        nb_errno = e;
        return -1;
    }
    const char *dev = nb_devname(net, 0);
    int nfd = dev ? nb_opendev(net, dev, 0) : -1;
    if (nfd < 0) {
        OZK_TRACE("\tCan't open %s\n", dev ? dev : "");
        int e = nb_errno;
        t_snddis(fd, call);
        t_free(call, T_CALL);
        nb_errno = e;
        return -1;
    }
    int result = -1;
    if (t_bind(nfd, nullptr, nullptr) < 0) {
        OZK_TRACE("t_bind failed; t_errno %d\n", t_errno);
    } else if (t_accept(fd, nfd, call) < 0) {
        OZK_TRACE("t_accept (%d, %d) failed, t_errno = %d\n", fd, nfd, t_errno);
        // The peer gave up between the listen and the accept. Its disconnect is taken off the
        // listener, and t_errno is put back because these calls may have changed it.
        if (t_errno == TLOOK && t_look(fd) == T_DISCONNECT) {
            OZK_TRACE("T_DISCONNECT received on fd %d\n", fd);
            t_rcvdis(fd, nullptr);
            t_errno = TLOOK;
        }
    } else if (nb_getname(net, nfd, &call->addr, buf) < 0) {
        OZK_TRACE("nb_getname failed!\n");
    } else {
        result = nfd;
    }
    if (result < 0) {
        int e = t_errno;
        nb_close(net, nfd);
        t_errno = e;
    }
    nb_errno = t_errno;
    t_free(call, T_CALL);
    return result;
}

// The first half of an accept in two steps: the connection stays pending on fd, marked by *seq,
// and a newly opened endpoint is returned. On success the caller owns *callp and must t_free it;
// on failure the call is freed here and *callp is not set.
int nb_listen_open(int net, int fd, int fields, char *buf, int *seq, struct t_call **callp) {
    struct t_call *call = (struct t_call *)t_alloc(fd, T_CALL, fields);
    if (!call) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
        nb_errno = t_errno;
        return -1;
    }
    if (t_listen(fd, call) < 0) {
        int e = t_errno;
        OZK_TRACE("t_listen failed: 0x%x\n", e);
        int result = -1;
        if (e == TLOOK) {
            if (t_look(fd) == T_DISCONNECT)
                t_rcvdis(fd, nullptr);
            else
                result = -2;
        }
        t_free(call, T_CALL);
        nb_errno = e;
        return result;
    }
    if (nb_getname(net, fd, &call->addr, buf) < 0) {
        OZK_TRACE("nb_getname failed!\n");
        t_free(call, T_CALL);
        nb_errno = t_errno;
        return -1;
    }
    *seq = call->sequence;
    const char *dev = nb_devname(net, 0);
    int nfd = dev ? nb_opendev(net, dev, 0) : -1;
    if (nfd < 0) {
        OZK_TRACE("\tCan't open %s t_errno = %d\n", dev ? dev : "", t_errno);
        if (t_errno == TSYSERR)
            OZK_TRACE("\terrno = %d\n", errno);
        int e = t_errno;
        t_snddis(fd, call);
        t_free(call, T_CALL);
        nb_errno = e;
        return -1;
    }
    *callp = call;
    return nfd;
}

extern "C" {

int shr_dolisten(int net, int fd, char *buf) {
    return nb_dolisten_with(net, fd, buf, T_ALL);
}

int shr_listen(int net, int fd, char *buf, int *seq) {
    struct t_call *call = nullptr;
    int nfd = nb_listen_open(net, fd, T_ALL, buf, seq, &call);
    if (nfd < 0)
        return nfd;
    t_free(call, T_CALL);
    if (t_bind(nfd, nullptr, nullptr) < 0) {
        int e = t_errno;
        OZK_TRACE("t_bind failed; t_errno %d\n", e);
        nb_close(net, nfd);
        nb_errno = e;
        return -1;
    }
    return nfd;
}

int shr_accept(int net, int lfd, int nfd, char *name, int seq) {
    struct t_call *call = (struct t_call *)t_alloc(lfd, T_CALL, T_ALL);
    if (!call) {
        nb_errno = t_errno;
        return -1;
    }
    // The sequence number from shr_listen picks out the pending connection. A name that cannot be
    // stored below is traced, and the accept is still tried.
    call->sequence = seq;
    if (nb_putname(net, lfd, &call->addr, name) < 0)
        OZK_TRACE("nb_putname failed!\n");
    int result = 0;
    if (t_accept(lfd, nfd, call) < 0) {
        result = -1;
        int e = t_errno;
        nb_errno = e;
        OZK_TRACE("t_accept (%d, %d) failed, t_errno = %d\n", lfd, nfd, e);
        // The event stays on the listener. nb_errno tells the caller whether to listen for another
        // connection or to take a disconnect, as shr_rcvdis does.
        if (e == TLOOK) {
            int ev = t_look(lfd);
            if (ev == T_LISTEN) {
                OZK_TRACE("T_LISTEN received on fd %d\n", lfd);
                nb_errno = NB_ECALLPENDING;
            } else if (ev == T_DISCONNECT) {
                OZK_TRACE("T_DISCONNECT received on fd %d\n", lfd);
                nb_errno = NB_EDISCPENDING;
            }
        }
    }
    t_free(call, T_CALL);
    return result;
}

// Best effort: 0 means the datagram was handed over or dropped, -1 that the cell could not be
// allocated or the name not stored. The cell is kept between calls.
int shr_dgsend(struct t_unitdata **cell, int net, int fd, char *name, char *data, int length) {
    if (!*cell) {
        *cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
        if (!*cell)
            return -1;
    }
    struct t_unitdata *ud = *cell;
    if (nb_putname(net, fd, &ud->addr, name) < 0) {
        t_free(ud, T_UNITDATA);
        *cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
        return -1;
    }
    // Data beyond the provider's limit is cut without an error: with a maxlen of 2048, 3000 bytes
    // go out as 2048. A negative length sends an empty datagram.
    unsigned n = length < 0 ? 0 : (unsigned)length;
    if (n > ud->udata.maxlen)
        n = ud->udata.maxlen;
    if (n)
        memcpy(ud->udata.buf, data, n);
    ud->udata.len = n;
    ud->opt.len = 0;
    if (t_sndudata(fd, ud) == 0 || t_errno != TFLOW)
        return 0;
    // On TFLOW the endpoint is checked before the retry. If the check finds it broken, it is
    // closed through the datagram table and this datagram is lost.
    if (nb_dgfdcheck(net, fd) < 0) {
        Datagram_closeit(fd);
        return 0;
    }
    // One blocking retry, bounded by the alarm.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct sigaction old;
    catch_alarm(&old);
    alarm(10);
    t_sndudata(fd, ud);
    alarm(0);
    restore_alarm(&old);
    // Back to non-blocking, which the draining loop of shr_dgfdcheck depends on to come to an end.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

int shr_dgrecv(struct t_unitdata **cell, int fd, char *buf, int size) {
    if (fd < 0)
        return 0;
    if (!*cell) {
        *cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ADDR | T_OPT);
        if (!*cell) {
            nb_errno = t_errno;
            return 0;
        }
    }
    struct t_unitdata *ud = *cell;
    int result;
    for (;;) {
        int flags = 0;
        // The caller's buffer is lent to the cell, which was allocated without one, so the data
        // arrives there without a copy.
        ud->udata.buf = buf;
        ud->udata.maxlen = size < 0 ? 0 : (unsigned)size;
        ud->udata.len = 0;
        if (t_rcvudata(fd, ud, &flags) == 0) {
            result = (int)ud->udata.len;
            break;
        }
        int e = t_errno;
        if (e == TLOOK && t_look(fd) == T_UDERR) {
            t_rcvuderr(fd, nullptr);
            continue;
        }
        if (e == TBUFOVFLW) {
            // The buffer must be detached before t_free, which would otherwise free the caller's
            // memory. The too-long datagram counts as nothing received, and the next call uses the
            // new cell.
            ud->udata.buf = nullptr;
            ud->udata.maxlen = 0;
            t_free(ud, T_UNITDATA);
            *cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ADDR | T_OPT);
            return 0;
        }
        if (e == TNODATA) {
            result = 0;
            break;
        }
        nb_errno = e;
        result = -1;
        break;
    }
    // The loan ends here for the same reason; the sender's address stays in the cell.
    ud->udata.buf = nullptr;
    ud->udata.maxlen = 0;
    ud->udata.len = 0;
    return result;
}

// Reads and throws away waiting datagrams until the provider reports TNODATA, which gives 0; an
// error other than a unit-data error gives -1. A failed allocation also gives 0, so lack of memory
// does not make an endpoint look broken.
int shr_dgfdcheck(struct t_unitdata **cell, int fd) {
    if (!*cell) {
        *cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
        if (!*cell) {
            nb_errno = t_errno;
            return 0;
        }
    }
    for (;;) {
        int flags = 0;
        if (t_rcvudata(fd, *cell, &flags) == 0)
            continue;
        int e = t_errno;
        nb_errno = e;
        if (e == TLOOK && t_look(fd) == T_UDERR) {
            t_rcvuderr(fd, nullptr);
            continue;
        }
        return e == TNODATA ? 0 : -1;
    }
}

int shr_send(int fd, char *data, int length, int flags) {
    if (length > 0) {
        int r = t_snd(fd, data, (unsigned)length, (flags & 1) ? T_MORE : 0);
        if (r < 0)
            nb_errno = t_errno;
        return r;
    }
    // A zero-length write ends the message: what T_MORE collected, or an empty message.
    if (t_snd(fd, data, 0, 0) < 0) {
        nb_errno = t_errno == TSYSERR ? errno : EPIPE;
        return -1;
    }
    return 0;
}

int shr_sendfile(int fd, const char *head, int headlen, int filefd, long long off, int count) {
    if (headlen < 0 || count < 0) {
        nb_errno = EINVAL;
        return -1;
    }
    int r = xti_sndfile(fd, head, (unsigned)headlen, filefd, off, (unsigned)count);
    if (r >= 0)
        return r;
    nb_errno = t_errno;
    // -2 sets apart an endpoint that cannot send files this way, or not in its present state, from
    // other failures.
    return t_errno == TNOTSUPPORT || t_errno == TOUTSTATE ? -2 : -1;
}

int shr_recv(int fd, char *buf, int size, int *flags) {
    int f = 0;
    int r = t_rcv(fd, buf, size < 0 ? 0 : (unsigned)size, &f);
    if (r < 0) {
        nb_errno = t_errno;
        return -1;
    }
    if (flags)
        *flags = (f & T_MORE) ? 1 : 0;
    return r;
}

int shr_sync(int fd) {
    if (t_sync(fd) < 0) {
        nb_errno = t_errno;
        return -1;
    }
    return 0;
}

int shr_close(int fd) {
    int r = t_close(fd);
    if (r != 0)
        nb_errno = t_errno;
    return r;
}

int shr_tsdusize(int fd) {
    struct t_info info;
    if (t_getinfo(fd, &info) < 0) {
        nb_errno = t_errno;
        return -1;
    }
    // XTI's -1 means no limit on message size, reported as 0. Its 0, a byte stream without message
    // boundaries, and -2, no normal data, leave no usable size and give -1.
    if (info.tsdu == -1)
        return 0;
    if (info.tsdu == 0 || info.tsdu == -2)
        return -1;
    return info.tsdu;
}

int shr_claim(int fd) {
    char name[32] = {};
    // The layer's endpoints answer I_LOOK for themselves; stream pipes through the STREAMS
    // stand-in.
    if (xti_look(fd, name) != 0 && str_ioctl(fd, I_LOOK, name) < 0)
        return 0;
    return strcmp(name, "timod") == 0 ? 1 : 0;
}

// Looks without taking: a pending event, even plain data, gives -1 with TLOOK.
int shr_status(int fd) {
    int ev = t_look(fd);
    if (ev == 0)
        return 0;
    nb_errno = ev < 0 ? t_errno : TLOOK;
    return -1;
}

// On a listener the sequence number is the one shr_listen gave for the connection that went away.
// Either pointer may be null.
int shr_rcvdis(int, int fd, int *reason, int *seq) {
    struct t_discon d = {};
    if (t_rcvdis(fd, &d) < 0) {
        nb_errno = t_errno;
        return -1;
    }
    if (reason)
        *reason = d.reason;
    if (seq)
        *seq = d.sequence;
    return 0;
}

} // extern "C"
