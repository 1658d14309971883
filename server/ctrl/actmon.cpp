// Activity monitors: at most four channels, each watching up to four client names. Every message
// is exactly 20 bytes both ways: a command word and a client name of 16 bytes; the answer
// repeats it with the command replaced by 1 (done) or 0 (refused).
#include "actmon.h"

#include "core/ntbytes.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "ctrlcom.h"
#include "mcpwork.h"
#include "slist.h"
#include "svc/clientinfo.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kNameLen = 16;

struct Monitor {
    Monitor *next;
    int fd;
    char names[ACTMON_NAMES][kNameLen];
};
Monitor *monitors = nullptr;
int nmonitors = 0;

Monitor *find(int fd) {
    for (Monitor *m = monitors; m != nullptr; m = m->next)
        if (m->fd == fd)
            return m;
    return nullptr;
}

bool same(const char *a, const char *b) {
    return strncmp(a, b, kNameLen) == 0;
}

// Tells every server process that serves a VC of name.
void tell(const unsigned char msg[ACTMON_MSGSIZE]) {
    char name[kNameLen + 1];
    memcpy(name, msg + 4, kNameLen);
    name[kNameLen] = '\0';
    CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_UPDCLIENT, ACTMON_MSGSIZE, 0, 0, 0};
    for (SrvProc *p = Slist.find_name(name, nullptr); p != nullptr; p = Slist.find_name(name, p))
        mcp_send_request(p->pipe, &m, msg);
}

// Lowers the watch count of the first Clientinfo entry of name.
void unwatch(const char *name) {
    if (Clientinfo == nullptr || Scnts == nullptr)
        return;
    int32_t n = scnts_get(SC_NUMCISTRUCTS);
    ShmemLock *lock = reinterpret_cast<ShmemLock *>(Scnts + SC_CLIENTINFO_LOCK);
    Shmem_lock(lock, 2);
    for (int32_t i = 0; i < n; i++) {
        unsigned char *e = Clientinfo + (size_t)i * CLIENTINFO_SIZE;
        if (ozkbytes::ld32(e + CI_PID) == 0 ||
            strncmp((const char *)e + CI_NAME, name, kNameLen) != 0)
            continue;
        if (e[CI_USECOUNT] > 0)
            e[CI_USECOUNT]--;
        break;
    }
    Shmem_unlock(lock);
}

void drop(int fd) {
    OZK_TRACE("Dropping activity monitor pipe %d\n", fd);
    fpoll_delete(fd);
    close(fd);
    if (nmonitors > 0)
        nmonitors--;
    Monitor **pp = &monitors;
    while (*pp != nullptr && (*pp)->fd != fd)
        pp = &(*pp)->next;
    Monitor *m = *pp;
    if (m == nullptr) {
        OZK_TRACE("No record for this activity monitor!?\n");
        return;
    }
    *pp = m->next;
    for (char *slot : m->names) {
        if (slot[0] == '\0')
            continue;
        char name[kNameLen + 1];
        memcpy(name, slot, kNameLen);
        name[kNameLen] = '\0';
        unwatch(name);
        unsigned char msg[ACTMON_MSGSIZE] = {};
        ozkbytes::st32(msg, AM_DELETE);
        memcpy(msg + 4, slot, kNameLen);
        tell(msg);
    }
    lmfree(m);
}

int ready(void *arg, intptr_t fd, intptr_t events) {
    return actmon_ready(arg, (long)fd, (long)events);
}

} // namespace

extern "C" void actmon_new(int fd) {
    OZK_TRACE("Actmonfunc( fd = %d ) -- new activity monitor!\n", fd);
    if (nmonitors >= ACTMON_MAX) {
        OZK_TRACE("too many activity monitors!\n");
        close(fd);
        return;
    }
    Monitor *m = static_cast<Monitor *>(lmcalloc(1, sizeof(Monitor)));
    int fl = fcntl(fd, F_GETFL);
    if (m == nullptr || fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 ||
        fpoll_add(fd, ready, nullptr, fd, POLLIN) != 0) {
        OZK_TRACE("actmonfunc( fd = %d ): fpoll_add failed!\n", fd);
        lmfree(m);
        close(fd);
        return;
    }
    m->fd = fd;
    m->next = monitors;
    monitors = m;
    nmonitors++;
    OZK_TRACE("%d activity monitors now\n", nmonitors);
}

extern "C" int actmon_ready(void *, long lfd, long events) {
    int fd = (int)lfd;
    Monitor *m = find(fd);
    if (m == nullptr) {
        fpoll_delete(fd);
        return 0;
    }
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        OZK_TRACE("POLLERR/POLLHUP/NVAL fd %d, revents %x\n", fd, (unsigned)events);
        drop(fd);
        return 0;
    }
    unsigned char msg[ACTMON_MSGSIZE + 1];
    int err = 0;
    int n = pipe_recvmax(fd, msg, sizeof msg, &err);
    if (n < 0 && err == 11)
        return 0;
    if (n != ACTMON_MSGSIZE) {
        OZK_TRACE("returned %d, errno %d\n", n, err);
        drop(fd);
        return 0;
    }
    uint32_t cmd = ozkbytes::ld32(msg);
    char name[kNameLen + 1];
    memcpy(name, msg + 4, kNameLen);
    name[kNameLen] = '\0';
    uint32_t result = 0;
    if (cmd == AM_SHOW) {
        OZK_TRACE("AM_SHOW %s\n", name);
        char *slot = nullptr;
        for (char *s : m->names)
            if (s[0] == '\0') {
                slot = s;
                break;
            }
        if (slot != nullptr) {
            memcpy(slot, msg + 4, kNameLen);
            tell(msg);
            result = 1;
        } else {
            OZK_TRACE("\tactmon already filled up!\n");
        }
    } else if (cmd == AM_DELETE) {
        OZK_TRACE("AM_DELETE %s\n", name);
        char *slot = nullptr;
        for (char *s : m->names)
            if (s[0] != '\0' && same(s, name)) {
                slot = s;
                break;
            }
        if (slot != nullptr) {
            unwatch(name);
            memset(slot, 0, kNameLen);
            tell(msg);
            result = 1;
        } else {
            OZK_TRACE("\tclient not found!\n");
        }
    } else {
        OZK_TRACE("Actmon command %u?\n", cmd);
        drop(fd);
        return 0;
    }
    ozkbytes::st32(msg, result);
    if (pipe_send(fd, msg, ACTMON_MSGSIZE, nullptr, 0, 0, &err) != 0)
        drop(fd);
    return 0;
}

extern "C" void actmon_vcname_removed(const char *name, int, int) {
    if (name == nullptr)
        return;
    for (Monitor *m = monitors; m != nullptr; m = m->next)
        for (char *s : m->names)
            if (s[0] != '\0' && same(s, name))
                memset(s, 0, kNameLen);
}

extern "C" int actmon_count(void) {
    return nmonitors;
}

extern "C" int actmon_watching(int fd, const char *name) {
    Monitor *m = find(fd);
    if (m == nullptr)
        return -1;
    int n = 0;
    for (char *s : m->names)
        if (s[0] != '\0' && (name == nullptr || same(s, name)))
            n++;
    return n;
}

extern "C" void actmon_install(void) {
    ctrlcom_actmon = actmon_new;
    slist_vcname_removed = actmon_vcname_removed;
}
