// NetBIOS over TCP, row 2 of the transport table: addresses are the plain 16-byte name, the
// wildcard a 1-byte "*"; everything else goes through the shared routines.
#include "core/netbios.h"

#include <string.h>

namespace {

struct t_unitdata *drain_cell, *send_cell, *recv_cell;

bool is_wildcard(const char *name) {
    return name[0] == '*' && name[1] == 0;
}

} // namespace

extern "C" {

int nbtcpgetname(int, struct netbuf *addr, char *buf) {
    if (!addr || addr->len > NB_NAMELEN)
        return -1;
    if (addr->len)
        memcpy(buf, addr->buf, addr->len);
    return 1;
}

int nbtcpputname(int, struct netbuf *addr, char *name) {
    if (!addr->buf) {
        addr->len = NB_NAMELEN;
        return 1;
    }
    if (is_wildcard(name)) {
        addr->buf[0] = '*';
        addr->len = 1;
    } else {
        memcpy(addr->buf, name, NB_NAMELEN);
        addr->len = NB_NAMELEN;
    }
    return 1;
}

int nbtcppostname(const char *device, char *name, int flags) {
    int fd = shr_opendev(device, 0);
    if (fd < 0)
        return -1;
    int kind = flags & 3;
    struct t_bind *req = nullptr, *ret = nullptr;
    struct t_optmgmt *opt = nullptr, *optret = nullptr;
    bool ok = false;
    if (kind == NB_UNIQUE) {
        req = (struct t_bind *)t_alloc(fd, T_BIND, T_ALL);
        ret = (struct t_bind *)t_alloc(fd, T_BIND, T_ALL);
        if (!req || !ret || req->addr.maxlen <= NB_NAMELEN)
            goto out;
        memcpy(req->addr.buf, name, NB_NAMELEN);
        req->addr.len = NB_NAMELEN;
        req->qlen = (flags & NB_LISTEN) ? 32 : 0;
    }
    fd = shr_makehigh(fd, 0);
    if (t_bind(fd, kind == NB_UNIQUE ? req : nullptr, kind == NB_UNIQUE ? ret : nullptr) < 0)
        goto out;
    if (kind == NB_UNIQUE) {
        // The provider may bind another name than the one asked for: that is no post.
        ok = ret->addr.len == req->addr.len &&
             memcmp(ret->addr.buf, req->addr.buf, req->addr.len) == 0;
    } else if (kind == NB_GROUP) {
        opt = (struct t_optmgmt *)t_alloc(fd, T_OPTMGMT, T_ALL);
        optret = (struct t_optmgmt *)t_alloc(fd, T_OPTMGMT, T_ALL);
        if (!opt || !optret || opt->opt.maxlen < 44)
            goto out;
        memset(opt->opt.buf, 0, 44);
        int word = 4;
        memcpy(opt->opt.buf, &word, sizeof word);
        memcpy(opt->opt.buf + 12, name, NB_NAMELEN);
        opt->opt.len = 44;
        opt->flags = T_NEGOTIATE;
        ok = t_optmgmt(fd, opt, optret) == 0;
    } else {
        ok = true;
    }
out:
    if (!ok) {
        nb_errno = t_errno;
        t_close(fd);
    }
    t_free(req, T_BIND);
    t_free(ret, T_BIND);
    t_free(opt, T_OPTMGMT);
    t_free(optret, T_OPTMGMT);
    return ok ? fd : -1;
}

int nbtcpdgsend(int net, int fd, char *name, char *data, int length) {
    return shr_dgsend(&send_cell, net, fd, name, data, length);
}

int nbtcpdgrecv(int fd, char *buf, int size, char *name) {
    int r = shr_dgrecv(&recv_cell, fd, buf, size);
    if (r >= 0 && name && recv_cell)
        nbtcpgetname(fd, &recv_cell->addr, name);
    return r;
}

int nbtcpdgfdcheck(int fd) {
    return shr_dgfdcheck(&drain_cell, fd);
}

void nbtcpinit(nbswitch *row) {
    row->postname = nbtcppostname;
    row->getname = nbtcpgetname;
    row->putname = nbtcpputname;
    row->opendev = shr_opendev;
    row->dolisten = shr_dolisten;
    row->listen = shr_listen;
    row->accept = shr_accept;
    row->call = shr_call;
    row->dgrecv = nbtcpdgrecv;
    row->dgsend = nbtcpdgsend;
    row->dgfdcheck = nbtcpdgfdcheck;
    row->send = shr_send;
    row->recv = shr_recv;
    row->sync = shr_sync;
    row->close = shr_close;
    row->tsdusize = shr_tsdusize;
    row->claim = shr_claim;
    row->status = shr_status;
    row->rcvdis = shr_rcvdis;
    row->sendfile = shr_sendfile;
}

} // extern "C"
