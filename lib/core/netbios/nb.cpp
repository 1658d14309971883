// The NetBIOS switch: the network list read once from the key network, and the nb_* calls that
// forward to the operations of each network's transport row.
#include "core/netbios.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/wksta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

extern "C" {
struct nwentry nws[NB_MAXNETWORKS];
int maxnws;
int nb_errno;
}

namespace {

bool initialised;
nbswitch *nbs;
int nbsize;
char bindname[17];
int Nwnum = -1;

nbswitch *row_of(int net) {
    if (!initialised)
        nb_init();
    if (net < 0 || net >= maxnws) {
        nb_errno = NB_EBADNET;
        return nullptr;
    }
    return &nbs[nws[net].transport];
}

} // namespace

extern "C" {

void nb_init(void) {
    if (initialised)
        return;
    initialised = true;
    nbs = getnbswitch(&nbsize);
    const char *value = Ini_str_value(INI_NETWORK);
    char *copy = lmstrdup(value ? value : "");
    if (!copy)
        return;
    maxnws = 0;
    char *save = nullptr;
    for (char *tok = strtok_r(copy, " \t", &save); tok && maxnws < NB_MAXNETWORKS;
         tok = strtok_r(nullptr, " \t", &save)) {
        char *c1 = strchr(tok, ',');
        if (!c1)
            continue;
        char *c2 = strchr(c1 + 1, ',');
        if (!c2)
            continue;
        char *c3 = strchr(c2 + 1, ',');
        *c1 = 0;
        *c2 = 0;
        if (c3)
            *c3 = 0;
        char *end = nullptr;
        long row = strtol(c2 + 1, &end, 10);
        if (end == c2 + 1 || *end || row < 0 || row >= nbsize)
            continue;
        struct nwentry *n = &nws[maxnws];
        n->sdev = tok;
        n->ddev = c1 + 1;
        n->transport = (short)row;
        if (c3) {
            n->name = c3 + 1;
        } else {
            char *slash = strrchr(tok, '/');
            n->name = slash ? slash + 1 : tok;
        }
        maxnws++;
    }
}

int nb_postname(char *name, int flags, int *net) {
    nbswitch *row = row_of(*net);
    if (!row) {
        *net = -1;
        return -1;
    }
    ServerToClientNString(name, 15);
    const char *dev = (flags & NB_DATAGRAM) ? nws[*net].ddev : nws[*net].sdev;
    return row->postname(dev, name, flags);
}

int nb_getname(int net, int fd, struct netbuf *addr, char *buf) {
    nbswitch *row = row_of(net);
    if (!row)
        return -1;
    memset(buf, 0, NB_NAMELEN);
    return row->getname(fd, addr, buf);
}

int nb_putname(int net, int fd, struct netbuf *addr, char *name) {
    nbswitch *row = row_of(net);
    if (!row)
        return -1;
    ServerToClientNString(name, 15);
    return row->putname(fd, addr, name);
}

char *nb_devname(int net, int flags) {
    if (!row_of(net))
        return nullptr;
    return (flags & NB_DATAGRAM) ? nws[net].ddev : nws[net].sdev;
}

int nb_nwnum(const char *name) {
    if (!initialised)
        nb_init();
    for (int i = 0; i < maxnws; i++)
        if (name && strcmp(nws[i].name, name) == 0)
            return i;
    return -1;
}

int nb_opendev(int net, const char *path, int seconds) {
    nbswitch *row = row_of(net);
    return row ? row->opendev(path, seconds) : -1;
}

int nb_call(int net, int fd, char *calling, char *called, int keeplow) {
    nbswitch *row = row_of(net);
    return row ? row->call(net, fd, calling, called, keeplow) : -1;
}

int nb_connect(char *called, int *net, int keeplow, char *calling) {
    if (!initialised)
        nb_init();
    memset(bindname, 0, sizeof bindname);
    if (calling)
        strncpy(bindname, calling, 16);
    else
        getwkstaname(bindname);
    int first = 0, last = maxnws;
    int chosen = Nwnum;
    Nwnum = -1;
    if (chosen != -1) {
        first = chosen;
        last = chosen + 1;
    }
    for (int n = first; n < last; n++) {
        char *dev = nb_devname(n, 0);
        if (!dev)
            break;
        int fd = nb_opendev(n, dev, 0);
        if (fd < 0)
            continue;
        int s = nb_call(n, fd, bindname, called, keeplow);
        if (s != -1) {
            *net = n;
            return s;
        }
        int e = nb_errno;
        nb_close(n, fd);
        nb_errno = e;
    }
    if (chosen != -1)
        *net = -1;
    return -1;
}

char *nb_connect_name(void) {
    return bindname;
}

int nb_set_nwnum(int net) {
    Nwnum = net;
    return net;
}

int nb_dolisten(int net, int fd, char *buf) {
    nbswitch *row = row_of(net);
    return row ? row->dolisten(net, fd, buf) : -1;
}

int nb_listen(int net, int fd, char *buf, int *seq) {
    nbswitch *row = row_of(net);
    return row ? row->listen(net, fd, buf, seq) : -1;
}

int nb_accept(int net, int lfd, int nfd, char *name, int seq) {
    nbswitch *row = row_of(net);
    return row ? row->accept(net, lfd, nfd, name, seq) : -1;
}

int nb_rcvdis(int net, int fd, int *reason, int *seq) {
    nbswitch *row = row_of(net);
    return row ? row->rcvdis(net, fd, reason, seq) : -1;
}

int nb_send(int net, int fd, char *data, int length, int flags) {
    nbswitch *row = row_of(net);
    return row ? row->send(fd, data, length, flags) : -1;
}

int nb_recv(int net, int fd, char *buf, int size, int *flags) {
    nbswitch *row = row_of(net);
    return row ? row->recv(fd, buf, size, flags) : -1;
}

int nb_sync(int net, int fd) {
    nbswitch *row = row_of(net);
    return row ? row->sync(fd) : -1;
}

int nb_close(int net, int fd) {
    nbswitch *row = row_of(net);
    return row ? row->close(fd) : -1;
}

int nb_tsdusize(int net, int fd) {
    nbswitch *row = row_of(net);
    return row ? row->tsdusize(fd) : -1;
}

int nb_sendfile(int net, int fd, const char *head, int headlen, int filefd, long long off,
                int count) {
    nbswitch *row = row_of(net);
    if (!row || !row->sendfile)
        return row ? -2 : -1;
    return row->sendfile(fd, head, headlen, filefd, off, count);
}

int nb_status(int net, int fd) {
    nbswitch *row = row_of(net);
    return row ? row->status(fd) : -1;
}

int nb_claim(int fd) {
    for (int n = 0; n < maxnws; n++)
        if (nbs[nws[n].transport].claim(fd))
            return n;
    return -1;
}

int nb_dgrecv(int net, int fd, char *buf, int size, char *name) {
    nbswitch *row = row_of(net);
    return row ? row->dgrecv(fd, buf, size, name) : -1;
}

int nb_dgsend(int net, int fd, char *name, char *data, int length) {
    nbswitch *row = row_of(net);
    return row ? row->dgsend(net, fd, name, data, length) : -1;
}

int nb_dgfdcheck(int net, int fd) {
    nbswitch *row = row_of(net);
    return row ? row->dgfdcheck(fd) : -1;
}

void nb_dgsendall(char *name, int suffix, char *data, int length) {
    Datagram_send(name, suffix, data, length);
}

void nb_dgbroadcast(char *data, int length) {
    Datagram_broadcast(data, length);
}

} // extern "C"
