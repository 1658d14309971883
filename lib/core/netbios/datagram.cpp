// Named datagram endpoints of a process: one logical endpoint per NetBIOS name and kind, opened
// on every configured network, with sends to a name, to the domain and to everyone, and the
// descriptor walks that pollers use. Tables live for the whole process; endpoints closed after
// a failure are reopened on next use.
#include "core/netbios.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "ozkname.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr int kPairs = NB_MAXNETWORKS;
constexpr int kUnique = 1;
constexpr int kGroup = 2;

struct Entry {
    DgPair pairs[kPairs];
    char name[NB_NAMELEN];
    int kind;
    int handles;     // 0: free
    int unpolled;    // handles opened in a mode other than 1
    DgHandle *chain; // every handle opened on the entry
};

} // namespace

struct DgHandle {
    Entry *entry;
    int notpolled; // opened in a mode other than 1
    DgHandle *next;
};

namespace {

Entry fdtab[DG_MAXNAMES];
int Refcount;
int Nwnum = -1;
char Nbname[NB_NAMELEN];
DgHandle *send_handle;
DgHandle *bcast_handle;
char domain[NB_NAMELEN];
size_t domain_len;
bool domain_read;
bool domain_ok;
int last_fill;

void upper(char *p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = (char)(p[i] - 'a' + 'A');
}

void own_name(char *out) {
    struct utsname u;
    dg_ownname(out, uname(&u) == 0 ? u.nodename : "unixozk", (unsigned long)getpid());
}

void mark_new(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    Refcount++;
}

// Posts the entry's name on network net; the descriptor or -1, *net -1 past the last network.
int post(const Entry *e, int *net) {
    char buf[NB_NAMELEN + 1];
    memcpy(buf, e->name, NB_NAMELEN);
    buf[NB_NAMELEN] = 0;
    return nb_postname(buf, e->kind + NB_DATAGRAM, net);
}

int open_count(const Entry *e) {
    int n = 0;
    for (const DgPair &p : e->pairs)
        if (p.network != -1 && p.fd >= 0)
            n++;
    return n;
}

int physopen(Entry *e) {
    int sel = Nwnum == -1 ? 0 : Nwnum;
    if (sel >= 0 && sel < kPairs && e->pairs[sel].network == -1) {
        for (int net = Nwnum == -1 ? 0 : Nwnum;; net++) {
            int slot = 0;
            while (slot < kPairs && e->pairs[slot].network != -1)
                slot++;
            if (slot == kPairs)
                break;
            int n = net;
            int fd = post(e, &n);
            if (n == -1)
                break;
            if (fd >= 0) {
                mark_new(fd);
                e->pairs[slot].fd = fd;
                e->pairs[slot].network = net;
            }
            if (Nwnum != -1)
                break;
        }
    } else {
        for (DgPair &p : e->pairs) {
            if (p.network == -1 || p.fd >= 0)
                continue;
            int n = p.network;
            int fd = post(e, &n);
            if (fd >= 0) {
                mark_new(fd);
                p.fd = fd;
            }
        }
    }
    return open_count(e);
}

DgHandle *dgopencomm(const char *name, int suffix, int mode, int kind) {
    char n[NB_NAMELEN];
    memset(n, ' ', sizeof n);
    if (name) {
        size_t len = strlen(name);
        if (len > NB_NAMELEN)
            return nullptr;
        memcpy(n, name, len);
        upper(n, NB_NAMELEN);
        n[15] = (char)suffix;
    } else {
        own_name(n);
    }
    DgHandle *h = (DgHandle *)lmcalloc(1, sizeof *h);
    if (!h)
        return nullptr;
    h->notpolled = mode != 1;
    Entry *e = nullptr;
    for (Entry &x : fdtab)
        if (x.handles && x.kind == kind && memcmp(x.name, n, NB_NAMELEN) == 0) {
            e = &x;
            break;
        }
    if (!e) {
        for (Entry &x : fdtab)
            if (!x.handles) {
                e = &x;
                memset(e, 0, sizeof *e);
                memcpy(e->name, n, NB_NAMELEN);
                e->kind = kind;
                for (DgPair &p : e->pairs)
                    p = DgPair{-1, -1};
                break;
            }
    }
    if (!e) {
        lmfree(h);
        return nullptr;
    }
    h->entry = e;
    e->handles++;
    if (h->notpolled)
        e->unpolled++;
    Refcount++;
    if (physopen(e) == 0) {
        e->handles--;
        if (h->notpolled)
            e->unpolled--;
        lmfree(h);
        return nullptr;
    }
    h->next = e->chain;
    e->chain = h;
    return h;
}

} // namespace

extern "C" {

DgHandle *Datagram_open_unique(const char *name, int suffix, int mode) {
    return dgopencomm(name, suffix, mode, kUnique);
}

DgHandle *Datagram_open_group(const char *name, int suffix, int mode) {
    return dgopencomm(name, suffix, mode, kGroup);
}

void Datagram_set_network(int net) {
    Nwnum = net;
}

void Datagram_set_nbname(const char *name) {
    memset(Nbname, 0, sizeof Nbname);
    if (name)
        memcpy(Nbname, name, strnlen(name, sizeof Nbname));
}

void Datagram_send(const char *name, int suffix, const char *data, int length) {
    int chosen = Nwnum;
    Nwnum = -1;
    if (!name || strlen(name) > NB_NAMELEN)
        return;
    if (!send_handle) {
        if (Nbname[0]) {
            char n[NB_NAMELEN + 1];
            memcpy(n, Nbname, NB_NAMELEN);
            n[NB_NAMELEN] = 0;
            send_handle = dgopencomm(n, 0, 1, kUnique);
        } else {
            send_handle = dgopencomm(nullptr, 0, 1, kUnique);
        }
        if (!send_handle)
            return;
    }
    Nwnum = chosen;
    int open = physopen(send_handle->entry);
    Nwnum = -1;
    if (!open)
        return;
    char dest[NB_NAMELEN];
    memset(dest, ' ', sizeof dest);
    if (strcmp(name, "*") == 0) {
        if (!domain_read) {
            domain_read = true;
            const char *d = Ini_str_value(INI_DOMAIN);
            domain_ok = d && strlen(d) <= 15;
            if (domain_ok) {
                domain_len = strlen(d);
                memcpy(domain, d, domain_len);
            }
        }
        if (!domain_ok)
            return;
        memcpy(dest, domain, domain_len);
    } else {
        memcpy(dest, name, strlen(name));
    }
    upper(dest, 15);
    dest[15] = (char)suffix;
    for (DgPair &p : send_handle->entry->pairs) {
        if (p.network == -1 || p.fd < 0 || (chosen != -1 && p.network != chosen))
            continue;
        char d[NB_NAMELEN + 1];
        memcpy(d, dest, NB_NAMELEN);
        d[NB_NAMELEN] = 0;
        nb_dgsend(p.network, p.fd, d, (char *)data, length);
    }
}

void Datagram_broadcast(const char *data, int length) {
    if (!bcast_handle) {
        bcast_handle = dgopencomm(nullptr, 0, 1, kUnique);
        if (!bcast_handle)
            return;
    }
    if (!physopen(bcast_handle->entry))
        return;
    for (DgPair &p : bcast_handle->entry->pairs) {
        if (p.network == -1 || p.fd < 0)
            continue;
        char star[NB_NAMELEN + 1] = {'*'};
        nb_dgsend(p.network, p.fd, star, (char *)data, length);
    }
}

DgPair *Datagram_nfd(DgHandle *handle, int *pos) {
    if (!handle || *pos > kPairs - 1)
        return nullptr;
    Entry *e = handle->entry;
    if (!physopen(e))
        return nullptr;
    for (int i = *pos < 0 ? 0 : *pos; i < kPairs; i++) {
        if (e->pairs[i].network != -1 && e->pairs[i].fd >= 0) {
            *pos = i + 1;
            return &e->pairs[i];
        }
    }
    *pos = kPairs;
    return nullptr;
}

int Datagram_closeit(int fd) {
    for (Entry &e : fdtab) {
        if (!e.handles)
            continue;
        for (DgPair &p : e.pairs) {
            if (p.network == -1 || p.fd != fd)
                continue;
            int r = nb_close(p.network, fd);
            p.fd = -1;
            Refcount++;
            return r;
        }
    }
    return -1;
}

int Datagram_poll_fill(int *stamp, struct pollfd *polls, int *networks) {
    if (*stamp == Refcount)
        return last_fill;
    int n = 0;
    for (Entry &e : fdtab) {
        if (!e.handles || e.unpolled)
            continue;
        for (DgPair &p : e.pairs) {
            if (p.network == -1 || p.fd < 0 || n >= DG_POLLSIZE)
                continue;
            polls[n].fd = p.fd;
            polls[n].events = POLLIN | POLLPRI;
            polls[n].revents = 0;
            networks[n] = p.network;
            n++;
        }
    }
    *stamp = Refcount;
    last_fill = n;
    return n;
}

int Datagram_poll_check(int count, struct pollfd *polls, int *networks) {
    int usable = 0;
    for (int i = 0; i < count && i < DG_POLLSIZE; i++) {
        if (!polls[i].revents)
            continue;
        if (nb_dgfdcheck(networks[i], polls[i].fd) < 0)
            Datagram_closeit(polls[i].fd);
        else
            usable++;
    }
    return usable;
}

} // extern "C"
