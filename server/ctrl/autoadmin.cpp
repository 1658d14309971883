// Automatic administration: one record per channel with the last 25-byte message read on it.
#include "autoadmin.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ipc.h"
#include "ctrlcom.h"
#include "mcpwork.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace {

struct Channel {
    Channel *next;
    int fd;
    unsigned char last[AUTOADMIN_MSGSIZE];
    bool have;
};
Channel *channels = nullptr;

Channel *find(int fd) {
    for (Channel *c = channels; c != nullptr; c = c->next)
        if (c->fd == fd)
            return c;
    return nullptr;
}

void drop(int fd) {
    OZK_TRACE("Dropping pipe to uxredir, fd %d\n", fd);
    fpoll_delete(fd);
    close(fd);
    for (Channel **pp = &channels; *pp != nullptr; pp = &(*pp)->next)
        if ((*pp)->fd == fd) {
            Channel *c = *pp;
            *pp = c->next;
            lmfree(c);
            return;
        }
}

int ready(void *arg, intptr_t fd, intptr_t events) {
    return autoadmin_ready(arg, (long)fd, (long)events);
}

void h_letemin() {
    McpRequest *r = mcp_current();
    if (r->payload == nullptr || r->req.length != AUTOADMIN_MSGSIZE) {
        OZK_TRACE("autoadmin: _mcp_LETEMIN of %d bytes ignored\n", r->req.length);
        return;
    }
    char name[AUTOADMIN_NAMEROOM];
    memcpy(name, r->payload, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    OZK_TRACE("ozk.srv completed autoadmin work for <%s>\n", name);
    for (Channel *c = channels; c != nullptr; c = c->next) {
        if (!c->have || memcmp(c->last, r->payload, AUTOADMIN_MSGSIZE) != 0)
            continue;
        int err = 0;
        if (pipe_send(c->fd, " ", 1, nullptr, 0, 0, &err) != 0)
            drop(c->fd);
        return;
    }
    OZK_TRACE("'a' structure not found -- uxredir went away?\n");
}

} // namespace

extern "C" void autoadmin_new(int fd) {
    OZK_TRACE("autoadminfunc( fd = %d )\n", fd);
    Channel *c = static_cast<Channel *>(lmcalloc(1, sizeof(Channel)));
    int fl = fcntl(fd, F_GETFL);
    if (c == nullptr || fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 ||
        fpoll_add(fd, ready, nullptr, fd, POLLIN) != 0) {
        lmfree(c);
        close(fd);
        return;
    }
    c->fd = fd;
    c->next = channels;
    channels = c;
}

extern "C" int autoadmin_ready(void *, long lfd, long events) {
    int fd = (int)lfd;
    Channel *c = find(fd);
    if (c == nullptr) {
        fpoll_delete(fd);
        return 0;
    }
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        OZK_TRACE("POLLERR/POLLHUP/NVAL uxredir pipe fd %d,revents %x\n", fd, (unsigned)events);
        drop(fd);
        return 0;
    }
    OZK_TRACE("autohandler() -- talking to uxredir\n");
    unsigned char msg[AUTOADMIN_MSGSIZE + 1];
    int err = 0;
    int n = pipe_recvmax(fd, msg, sizeof msg, &err);
    if (n < 0 && err == 11)
        return 0;
    if (n != AUTOADMIN_MSGSIZE) {
        OZK_TRACE("autoadmin: read of %d bytes, errno %d\n", n, err);
        drop(fd);
        return 0;
    }
    // The name ends at its first blank; the challenge behind it is kept as it came.
    for (int i = 0; i < AUTOADMIN_NAMEROOM; i++)
        if (msg[i] == ' ') {
            msg[i] = '\0';
            break;
        }
    memcpy(c->last, msg, AUTOADMIN_MSGSIZE);
    c->have = true;
    char name[AUTOADMIN_NAMEROOM];
    memcpy(name, msg, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    OZK_TRACE("Let client <%s> be whoever it wants to be!\n", name);
    CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_LETEMIN, AUTOADMIN_MSGSIZE, 0, 0, 0};
    for (SrvProc *p = Slist.find_name(name, nullptr); p != nullptr; p = Slist.find_name(name, p))
        mcp_send_request(p->pipe, &m, c->last);
    return 0;
}

extern "C" int autoadmin_count(void) {
    int n = 0;
    for (Channel *c = channels; c != nullptr; c = c->next)
        n++;
    return n;
}

extern "C" void autoadmin_install(void) {
    ctrlcom_autoadmin = autoadmin_new;
    mcp_handlers[_mcp_LETEMIN] = h_letemin;
}
