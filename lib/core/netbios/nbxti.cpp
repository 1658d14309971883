// The generic XTI NetBIOS transport, row 0 of the transport table and the row the default
// network line names: 17-byte addresses (type byte, then the name), listen queues of 128, and
// the shared routines for the rest.
#include "core/netbios.h"
#include "nbint.h"

#include "core/debug.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

namespace {

constexpr int kAddrLen = 17;
constexpr int kQlen = 128;

struct t_unitdata *drain_cell, *send_cell, *recv_cell;

// Sixteen blanks followed by a NUL (callers hand 17-byte buffers): a post without an address.
bool no_name(const char *name) {
    for (int i = 0; i < NB_NAMELEN; i++)
        if (name[i] != ' ')
            return false;
    return name[NB_NAMELEN] == 0;
}

int nbxtigetname(int, struct netbuf *addr, char *buf) {
    if (!addr || addr->len != kAddrLen || !addr->buf)
        return -1;
    memcpy(buf, addr->buf + 1, NB_NAMELEN);
    return 1;
}

int nbxtiputname(int, struct netbuf *addr, char *name) {
    if (!addr || !addr->buf || addr->maxlen <= NB_NAMELEN)
        return -1;
    addr->buf[0] = 0;
    memcpy(addr->buf + 1, name, NB_NAMELEN);
    addr->len = kAddrLen;
    return 1;
}

int nbxtipostname(const char *device, char *name, int flags) {
    int fd = t_open(device, O_RDWR, nullptr);
    if (fd < 0) {
        OZK_TRACE("\tCan't open %s t_errno = %d\n", device, t_errno);
        nb_errno = t_errno == TSYSERR ? errno : t_errno;
        return -1;
    }
    struct t_bind *req = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    bool ok = false;
    if (!req) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
    } else if (req->addr.maxlen >= (unsigned)kAddrLen) {
        if (no_name(name)) {
            req->addr.len = 0;
        } else {
            req->addr.buf[0] = (flags & 3) == NB_GROUP ? 1 : 0;
            memcpy(req->addr.buf + 1, name, NB_NAMELEN);
            req->addr.len = kAddrLen;
        }
        req->qlen = (flags & NB_LISTEN) ? kQlen : 0;
        ok = t_bind(fd, req, nullptr) == 0;
        if (!ok)
            OZK_TRACE("t_bind failed; t_errno %d\n", t_errno);
    }
    if (!ok) {
        nb_errno = t_errno;
        t_free(req, T_BIND);
        t_close(fd);
        return -1;
    }
    t_free(req, T_BIND);
    return fd;
}

int nbxticall(int net, int fd, char *calling, char *called, int keeplow) {
    struct t_bind *req = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    struct t_bind *ret = (struct t_bind *)t_alloc(fd, T_BIND, T_ADDR);
    struct t_call *call = (struct t_call *)t_alloc(fd, T_CALL, T_ADDR);
    int result = -1;
    if (req && ret && call && nb_putname(net, fd, &req->addr, calling) >= 0 &&
        t_bind(fd, req, ret) == 0) {
        nb_getname(net, fd, &ret->addr, calling);
        if (nb_putname(net, fd, &call->addr, called) >= 0 && t_connect(fd, call, nullptr) == 0)
            result = shr_makehigh(fd, keeplow);
    }
    nb_errno = t_errno;
    t_free(req, T_BIND);
    t_free(ret, T_BIND);
    t_free(call, T_CALL);
    return result;
}

int nbxtidolisten(int net, int fd, char *buf) {
    return nb_dolisten_with(net, fd, buf, T_ADDR);
}

int nbxtilisten(int net, int fd, char *buf, int *seq) {
    char abuf[kAddrLen];
    struct t_call call = {};
    call.addr.buf = abuf;
    call.addr.maxlen = sizeof abuf;
    if (t_listen(fd, &call) < 0) {
        int e = t_errno;
        OZK_TRACE("t_listen failed: 0x%x\n", e);
        nb_errno = e;
        if (e == TLOOK) {
            if (t_look(fd) == T_DISCONNECT) {
                t_rcvdis(fd, nullptr);
                return -1;
            }
            return -2;
        }
        return -1;
    }
    if (nb_getname(net, fd, &call.addr, buf) < 0) {
        OZK_TRACE("nb_getname failed!\n");
        nb_errno = t_errno;
        return -1;
    }
    *seq = call.sequence;
    const char *dev = nb_devname(net, 0);
    int nfd = dev ? nb_opendev(net, dev, 0) : -1;
    if (nfd < 0) {
        OZK_TRACE("\tCan't open %s t_errno = %d\n", dev ? dev : "", t_errno);
        if (t_errno == TSYSERR)
            OZK_TRACE("\terrno = %d\n", errno);
        int e = t_errno;
        t_snddis(fd, &call);
        nb_errno = e;
        return -1;
    }
    if (t_bind(nfd, nullptr, nullptr) < 0) {
        int e = t_errno;
        OZK_TRACE("t_bind failed; t_errno %d\n", e);
        nb_close(net, nfd);
        nb_errno = e;
        return -1;
    }
    return nfd;
}

int nbxtiaccept(int net, int lfd, int nfd, char *name, int seq) {
    struct t_call *call = (struct t_call *)t_alloc(lfd, T_CALL, T_ADDR);
    if (!call) {
        OZK_TRACE("t_alloc failed: 0x%x\n", t_errno);
        nb_errno = t_errno;
        return -1;
    }
    call->sequence = seq;
    if (nb_putname(net, lfd, &call->addr, name) < 0) {
        OZK_TRACE("nb_putname failed!\n");
        t_free(call, T_CALL);
        return -1;
    }
    int result = 0;
    if (t_accept(lfd, nfd, call) < 0) {
        result = -1;
        int e = t_errno;
        OZK_TRACE("t_accept (%d, %d) failed, t_errno = %d\n", lfd, nfd, e);
        nb_errno = e;
        if (e == TLOOK) {
            int ev = t_look(lfd);
            if (ev == T_LISTEN) {
                OZK_TRACE("T_LISTEN received on fd %d\n", lfd);
                nb_errno = NB_ECALLPENDING;
            } else if (ev == T_DISCONNECT) {
                // The listener drops this call: the disconnect is taken here.
                OZK_TRACE("T_DISCONNECT received on fd %d\n", lfd);
                t_rcvdis(lfd, nullptr);
            }
        }
    }
    t_free(call, T_CALL);
    return result;
}

int nbxtidgsend(int net, int fd, char *name, char *data, int length) {
    return shr_dgsend(&send_cell, net, fd, name, data, length);
}

int nbxtidgrecv(int fd, char *buf, int size, char *name) {
    int r = shr_dgrecv(&recv_cell, fd, buf, size);
    if (r >= 0 && name && recv_cell)
        nbxtigetname(fd, &recv_cell->addr, name);
    return r;
}

int nbxtidgfdcheck(int fd) {
    return shr_dgfdcheck(&drain_cell, fd);
}

int nbxtisend(int fd, char *data, int length, int flags) {
    if (length == 0 && (flags & 1))
        return 0;
    return shr_send(fd, data, length, flags);
}

int nbxticlaim(int fd) {
    struct t_info info;
    return t_getinfo(fd, &info) == 0 ? 1 : 0;
}

} // namespace

extern "C" void nbxtiinit(nbswitch *row) {
    row->postname = nbxtipostname;
    row->getname = nbxtigetname;
    row->putname = nbxtiputname;
    row->opendev = shr_opendev;
    row->dolisten = nbxtidolisten;
    row->listen = nbxtilisten;
    row->accept = nbxtiaccept;
    row->call = nbxticall;
    row->dgrecv = nbxtidgrecv;
    row->dgsend = nbxtidgsend;
    row->dgfdcheck = nbxtidgfdcheck;
    row->send = nbxtisend;
    row->recv = shr_recv;
    row->sync = shr_sync;
    row->close = shr_close;
    row->tsdusize = shr_tsdusize;
    row->claim = nbxticlaim;
    row->status = shr_status;
    row->rcvdis = shr_rcvdis;
    row->sendfile = shr_sendfile;
}
