// The OEM NetBIOS driver transport, row 1 of the transport table: 17-byte addresses whose name
// field is blank-padded (the wildcard travels as "*" and 15 blanks), listen queues of
// listenqlen, and its own handling of disconnects and unit-data errors.
#include "core/netbios.h"
#include "nbint.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kAddrLen = 17;
const char kWildcard[NB_NAMELEN + 1] = "*               ";

struct t_unitdata *drain_cell, *send_cell, *recv_cell;
struct t_uderr *uderr_cell;

bool is_wildcard(const char *name) {
    for (int i = 1; i < NB_NAMELEN; i++)
        if (name[i])
            return false;
    return name[0] == '*';
}

// Takes a pending disconnect after a TLOOK: nb_errno 1, or the error of a failed take.
void take_disconnect(int fd) {
    if (t_look(fd) != T_DISCONNECT)
        return;
    if (t_rcvdis(fd, nullptr) == 0)
        nb_errno = 1;
    else
        nb_errno = t_errno;
}

void on_alarm(int) {}

} // namespace

extern "C" {

int oemnbgetname(int, struct netbuf *addr, char *buf) {
    memset(buf, ' ', NB_NAMELEN);
    if (!addr || !addr->buf || addr->len < 2)
        return 1;
    if (addr->len >= (unsigned)kAddrLen && memcmp(addr->buf + 1, kWildcard, NB_NAMELEN) == 0) {
        memset(buf, 0, NB_NAMELEN);
        buf[0] = '*';
        return 1;
    }
    unsigned n = addr->len - 1 < (unsigned)NB_NAMELEN ? addr->len - 1 : NB_NAMELEN;
    memcpy(buf, addr->buf + 1, n);
    return 1;
}

int oemnbputname(int, struct netbuf *addr, char *name) {
    if (!addr || !addr->buf || addr->maxlen < (unsigned)kAddrLen)
        return -1;
    memset(addr->buf + 1, ' ', NB_NAMELEN);
    memcpy(addr->buf + 1, is_wildcard(name) ? kWildcard : name, NB_NAMELEN);
    addr->len = kAddrLen;
    return 1;
}

int oemnbpostname(const char *device, char *name, int flags) {
    t_errno = 0;
    int fd = shr_opendev(device, 0);
    if (fd < 0)
        return -1;
    struct t_bind *req = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    struct t_bind *ret = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    bool ok = false;
    if (!req || !ret) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
    } else if (req->addr.maxlen > (unsigned)NB_NAMELEN && ((flags & 3) || flags == NB_DATAGRAM)) {
        req->addr.buf[0] = (flags & NB_UNIQUE) ? 0 : 1;
        memset(req->addr.buf + 1, ' ', NB_NAMELEN);
        memcpy(req->addr.buf + 1, name, strnlen(name, NB_NAMELEN));
        req->addr.len = kAddrLen;
        int qlen = Ini_int_value(INI_LISTENQLEN);
        req->qlen = (flags & NB_LISTEN) ? (qlen < 1 ? 1 : qlen) : 0;
        fd = shr_makehigh(fd, 0);
        t_errno = 0;
        ok = t_bind(fd, req, ret) == 0;
        if (!ok)
            OZK_TRACE("t_bind failed; t_errno %d\n", t_errno);
    }
    if (!ok) {
        nb_errno = t_errno;
        t_close(fd);
    }
    t_free(req, T_BIND);
    t_free(ret, T_BIND);
    return ok ? fd : -1;
}

int oemnbcall(int net, int fd, char *calling, char *called, int keeplow) {
    struct t_bind *req = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    struct t_bind *ret = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    struct t_call *call = (struct t_call *)t_alloc(fd, T_CALL, T_ADDR);
    int result = -1;
    if (req && ret && call && nb_putname(net, fd, &req->addr, calling) >= 0 &&
        t_bind(fd, req, ret) == 0) {
        nb_getname(net, fd, &ret->addr, calling);
        if (nb_putname(net, fd, &call->addr, called) >= 0) {
            call->opt.len = 0;
            call->udata.len = 0;
            if (t_connect(fd, call, nullptr) == 0)
                result = shr_makehigh(fd, keeplow);
        }
    }
    nb_errno = t_errno;
    t_free(req, T_BIND);
    t_free(ret, T_BIND);
    t_free(call, T_CALL);
    return result;
}

int oemnblisten2(int net, int fd, char *buf, int *seq, char *newname) {
    struct t_call *call = nullptr;
    int nfd = nb_listen_open(net, fd, T_ADDR, buf, seq, &call);
    if (nfd < 0)
        return nfd;
    struct t_bind *req = nullptr;
    if (newname) {
        req = (struct t_bind *)t_alloc(nfd, T_BIND, T_ADDR);
        if (!req || nb_putname(net, nfd, &req->addr, newname) < 0) {
            OZK_TRACE("nb_putname failed!\n");
            t_snddis(fd, call);
            t_free(call, T_CALL);
            t_free(req, T_BIND);
            nb_close(net, nfd);
            return -1;
        }
        req->qlen = 0;
    }
    t_free(call, T_CALL);
    int r = t_bind(nfd, req, nullptr);
    t_free(req, T_BIND);
    if (r < 0) {
        int e = t_errno;
        OZK_TRACE("t_bind failed; t_errno %d\n", e);
        nb_close(net, nfd);
        nb_errno = e;
        return -1;
    }
    return nfd;
}

int oemnblisten(int net, int fd, char *buf, int *seq) {
    return oemnblisten2(net, fd, buf, seq, nullptr);
}

int oemnbdolisten(int net, int fd, char *buf) {
    struct t_call *call = (struct t_call *)t_alloc(fd, T_CALL, T_ADDR);
    if (!call) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
        nb_errno = t_errno;
        return -1;
    }
    if (t_listen(fd, call) < 0) {
        int e = t_errno;
        OZK_TRACE("t_listen failed: 0x%x\n", e);
        t_free(call, T_CALL);
        nb_errno = e;
        if (e == TLOOK) {
            if (t_look(fd) == T_DISCONNECT)
                t_rcvdis(fd, nullptr);
            return -2;
        }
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
        int e = t_errno;
        t_snddis(fd, call);
        t_errno = e;
    } else if (t_accept(fd, nfd, call) < 0) {
        int e = t_errno;
        OZK_TRACE("t_accept (%d, %d) failed, t_errno = %d\n", fd, nfd, e);
        if (e == TLOOK) {
            if (t_look(fd) == T_DISCONNECT) {
                OZK_TRACE("T_DISCONNECT received on fd %d\n", fd);
                t_rcvdis(fd, nullptr);
            } else {
                t_snddis(fd, call);
            }
        }
        t_errno = e;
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

int oemnbaccept(int net, int lfd, int nfd, char *name, int seq) {
    struct t_call *call = (struct t_call *)t_alloc(lfd, T_CALL, T_ADDR);
    if (!call) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
        nb_errno = t_errno;
        return -1;
    }
    call->sequence = seq;
    if (nb_putname(net, lfd, &call->addr, name) < 0)
        OZK_TRACE("nb_putname failed!\n");
    int result = 0;
    if (t_accept(lfd, nfd, call) < 0) {
        result = -1;
        int e = t_errno;
        nb_errno = e;
        OZK_TRACE("t_accept (%d, %d) failed, t_errno = %d\n", lfd, nfd, e);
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

int oemnbsend(int fd, char *data, int length, int flags) {
    if (length > 0) {
        int r = t_snd(fd, data, (unsigned)length, flags ? T_MORE : 0);
        if (r < 0) {
            nb_errno = t_errno;
            if (t_errno == TLOOK)
                take_disconnect(fd);
        }
        return r;
    }
    // The layer's zero-length write: it also ends a message collected with T_MORE.
    if (t_snd(fd, data, 0, 0) < 0) {
        int e = t_errno == TSYSERR ? errno : EPIPE;
        take_disconnect(fd);
        nb_errno = e;
        return -1;
    }
    return 0;
}

int oemnbrecv(int fd, char *buf, int size, int *flags) {
    int f = 0;
    int r = t_rcv(fd, buf, size < 0 ? 0 : (unsigned)size, &f);
    if (r < 0) {
        nb_errno = t_errno;
        if (t_errno == TLOOK)
            take_disconnect(fd);
        return -1;
    }
    if (flags)
        *flags = f ? 1 : 0;
    return r;
}

int oemnbdgsend2(int net, int fd, char *name, char *data, int length) {
    if (!uderr_cell)
        uderr_cell = (struct t_uderr *)t_alloc(fd, T_UDERROR, T_ALL);
    while (t_look(fd) == T_UDERR)
        if (t_rcvuderr(fd, uderr_cell) < 0)
            break;
    if (!send_cell) {
        send_cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
        if (!send_cell) {
            nb_errno = t_errno;
            return -1;
        }
    }
    struct t_unitdata *ud = send_cell;
    if (nb_putname(net, fd, &ud->addr, name) < 0) {
        t_free(ud, T_UNITDATA);
        send_cell = (struct t_unitdata *)t_alloc(fd, T_UNITDATA, T_ALL);
        nb_errno = t_errno;
        return -1;
    }
    unsigned n = length < 0 ? 0 : (unsigned)length;
    if (n > ud->udata.maxlen)
        n = ud->udata.maxlen;
    if (n)
        memcpy(ud->udata.buf, data, n);
    ud->udata.len = n;
    ud->opt.len = 0;
    if (t_sndudata(fd, ud) == 0)
        return 0;
    if (t_errno != TFLOW) {
        nb_errno = t_errno;
        return -1;
    }
    if (nb_dgfdcheck(net, fd) < 0) {
        Datagram_closeit(fd);
        nb_errno = TFLOW;
        return -1;
    }
    // One blocking retry, bounded by the alarm of its own handler.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct sigaction sa = {}, old;
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);
    alarm(10);
    int r = t_sndudata(fd, ud);
    int e = t_errno;
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    nb_errno = e;
    return r == 0 ? 0 : -1;
}

int oemnbdgsend(int net, int fd, char *name, char *data, int length) {
    return oemnbdgsend2(net, fd, name, data, length);
}

int oemnbdgrecv(int fd, char *buf, int size, char *name) {
    if (recv_cell)
        recv_cell->opt.len = 0;
    int r = shr_dgrecv(&recv_cell, fd, buf, size);
    if (r >= 0 && name && recv_cell)
        oemnbgetname(fd, &recv_cell->addr, name);
    return r;
}

int oemnbdgfdcheck(int fd) {
    if (drain_cell)
        drain_cell->opt.len = 0;
    return shr_dgfdcheck(&drain_cell, fd);
}

void oemnbinit(nbswitch *row) {
    row->postname = oemnbpostname;
    row->getname = oemnbgetname;
    row->putname = oemnbputname;
    row->opendev = shr_opendev;
    row->dolisten = oemnbdolisten;
    row->listen = oemnblisten;
    row->accept = oemnbaccept;
    row->call = oemnbcall;
    row->dgrecv = oemnbdgrecv;
    row->dgsend = oemnbdgsend;
    row->dgfdcheck = oemnbdgfdcheck;
    row->send = oemnbsend;
    row->recv = oemnbrecv;
    row->sync = shr_sync;
    row->close = shr_close;
    row->tsdusize = shr_tsdusize;
    row->claim = shr_claim;
    row->status = shr_status;
    row->rcvdis = shr_rcvdis;
}

} // extern "C"
