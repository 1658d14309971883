// Event objects on pipes: a signalled event is a byte waiting in its pipe, a wait is a poll of
// the read ends. Manual-reset events keep their byte when a wait reports them; an automatic-reset
// event gives its byte to one waiter. A wait that may block uses an epoll set of the thread's own
// in which the automatic-reset events are exclusive: a signal wakes one of the threads blocked on
// the event, not every one (a pool of workers waits on one queue event).
#include "wins/ux.h"

#include "core/debug.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int (*UxPollHook)(struct pollfd *fds, nfds_t nfds, int timeout) = poll;

namespace {

// Event objects live until the process ends; the leak checker is told so.
inline void keep(UxEventObject *e) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(e);
#else
    (void)e;
#endif
}

// A process whose events cannot work must not look like a clean stop to its supervisor.
[[noreturn]] void event_fatal(const char *what) {
    int err = errno;
    OZK_TRACE("event objects: %s failed (errno %d), ending the process\n", what, err);
    fprintf(stderr, "ozk.wins: event objects: %s failed (errno %d)\n", what, err);
    _exit(1);
}

// Takes one byte without waiting: 1 taken, 0 the pipe was empty, -1 another error.
int take_byte(int fd) {
    char c;
    for (;;) {
        ssize_t n = read(fd, &c, 1);
        if (n == 1)
            return 1;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// The epoll sets of one thread, each for one list of objects, the least recently used replaced.
struct WaitSet {
    int epfd = -1;
    pid_t pid = 0;
    uint32_t count = 0;
    UxEventObject *objects[UX_MAX_WAIT_OBJECTS];
    uint64_t used = 0;
};

struct WaitSets {
    WaitSet sets[4];
    uint64_t clock = 0;
    ~WaitSets() {
        for (WaitSet &w : sets)
            if (w.epfd >= 0 && w.pid == getpid())
                close(w.epfd);
    }
};

thread_local WaitSets wait_sets;

// The thread's epoll descriptor for the list, -1 when none can be made (the wait polls then).
int wait_set(uint32_t count, UxEventObject *const *objects) {
    WaitSets &ws = wait_sets;
    pid_t me = getpid();
    WaitSet *pick = &ws.sets[0];
    for (WaitSet &w : ws.sets) {
        if (w.epfd >= 0 && w.pid == me && w.count == count &&
            memcmp(w.objects, objects, count * sizeof *objects) == 0) {
            w.used = ++ws.clock;
            return w.epfd;
        }
        if (w.used < pick->used)
            pick = &w;
    }
    if (pick->epfd >= 0)
        close(pick->epfd); // a child's copy closes only its own reference
    *pick = WaitSet{};
    int epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        UxEventObject *o = objects[i];
        if (!o)
            continue;
        struct epoll_event ev {};
        ev.events = EPOLLIN | (o->manual ? 0u : uint32_t(EPOLLEXCLUSIVE));
        ev.data.u32 = i;
        // An object listed twice keeps its first, lower, index.
        if (epoll_ctl(epfd, EPOLL_CTL_ADD, o->readfd, &ev) != 0 && errno != EEXIST) {
            close(epfd);
            return -1;
        }
    }
    pick->epfd = epfd;
    pick->pid = me;
    pick->count = count;
    memcpy(pick->objects, objects, count * sizeof *objects);
    pick->used = ++ws.clock;
    return epfd;
}

// A blocking wait on the thread's epoll set; -2 when the set could not be made.
int32_t epoll_wait_objects(uint32_t count, UxEventObject *const *objects, int32_t timeout) {
    int epfd = wait_set(count, objects);
    if (epfd < 0)
        return -2;
    struct epoll_event evs[UX_MAX_WAIT_OBJECTS];
    for (;;) {
        int r = epoll_wait(epfd, evs, UX_MAX_WAIT_OBJECTS, timeout < 0 ? -1 : timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            event_fatal("epoll_wait");
        }
        if (r == 0) {
            if (timeout >= 0)
                return UX_WAIT_TIMEOUT;
            continue;
        }
        bool ready[UX_MAX_WAIT_OBJECTS] = {};
        for (int k = 0; k < r; k++)
            if (evs[k].data.u32 < count)
                ready[evs[k].data.u32] = true;
        int32_t chosen = -1;
        for (uint32_t i = 0; i < count && chosen < 0; i++)
            if (ready[i] && objects[i]->manual)
                chosen = int32_t(i);
        for (uint32_t i = 0; i < count; i++) {
            if (!ready[i] || objects[i]->manual)
                continue;
            if (chosen < 0) {
                if (take_byte(objects[i]->readfd) != 0)
                    chosen = int32_t(i);
                // else another waiter took the signal
            } else if (take_byte(objects[i]->readfd) == 1) {
                // This thread was the one woken for it: hand the signal on to another waiter.
                UxSetEvent(objects[i]);
            }
        }
        if (chosen >= 0)
            return chosen;
    }
}

} // namespace

UxEventObject *UxCreateEvent(void *, int manual, int initial, const char *) {
    UxEventObject *e = new (std::nothrow) UxEventObject;
    if (!e)
        return nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        delete e;
        return nullptr;
    }
    int fl = fcntl(fds[0], F_GETFL);
    if (fl < 0 || fcntl(fds[0], F_SETFL, fl | O_NONBLOCK) != 0)
        event_fatal("making the read end non-blocking");
    keep(e);
    e->kind = 0;
    e->readfd = fds[0];
    e->writefd = fds[1];
    pthread_mutex_init(&e->mutex, nullptr);
    e->manual = manual ? 1 : 0;
    if (initial) {
        char c = 'l';
        (void)!write(e->writefd, &c, 1);
    }
    return e;
}

UxEventObject *UxCreateMutexObject(void) {
    UxEventObject *e = new (std::nothrow) UxEventObject;
    if (!e)
        return nullptr;
    keep(e);
    e->kind = 1;
    e->readfd = e->writefd = -1;
    pthread_mutex_init(&e->mutex, nullptr);
    e->manual = 0;
    return e;
}

int32_t UxWaitForObjects(uint32_t count, UxEventObject *const *objects, int, int32_t timeout) {
    if (count == 0)
        return 0;
    if (count > UX_MAX_WAIT_OBJECTS || !objects)
        return UX_WAIT_FAILED;
    if (count == 1 && objects[0] && objects[0]->kind == 1) {
        pthread_mutex_lock(&objects[0]->mutex);
        return 0;
    }
    struct pollfd pfds[UX_MAX_WAIT_OBJECTS];
    int index[UX_MAX_WAIT_OBJECTS];
    bool manual[UX_MAX_WAIT_OBJECTS];
    nfds_t n = 0;
    for (int pass = 1; pass >= 0; pass--) {
        for (uint32_t i = 0; i < count; i++) {
            UxEventObject *o = objects[i];
            if (!o)
                continue;
            if (o->kind == 1)
                return UX_WAIT_FAILED;
            if ((o->manual != 0) != (pass == 1))
                continue;
            pfds[n] = {o->readfd, POLLIN, 0};
            index[n] = int(i);
            manual[n] = pass == 1;
            n++;
        }
    }
    // Only null entries: nothing could ever wake the caller.
    if (n == 0)
        return UX_WAIT_FAILED;
    if (timeout != 0 && UxPollHook == poll) {
        int32_t r = epoll_wait_objects(count, objects, timeout);
        if (r != -2)
            return r;
    }
    for (;;) {
        int r = UxPollHook(pfds, n, timeout < 0 ? -1 : timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            event_fatal("poll");
        }
        if (r == 0) {
            if (timeout >= 0)
                return UX_WAIT_TIMEOUT;
            continue;
        }
        for (nfds_t k = 0; k < n; k++) {
            if (!pfds[k].revents)
                continue;
            if (manual[k])
                return index[k];
            if (take_byte(pfds[k].fd) != 0)
                return index[k];
            // Another waiter took the signal.
        }
    }
}

int32_t UxWaitForObject(UxEventObject *object, int32_t timeout) {
    return UxWaitForObjects(1, &object, 0, timeout);
}

int UxSetEvent(UxEventObject *object) {
    if (!object || object->kind != 0)
        return 0;
    pthread_mutex_lock(&object->mutex);
    int waiting = 0;
    int rc = 1;
    if (ioctl(object->readfd, FIONREAD, &waiting) != 0 || waiting <= 0) {
        char c = 'l';
        ssize_t w;
        do
            w = write(object->writefd, &c, 1);
        while (w < 0 && errno == EINTR);
        rc = w == 1 ? 1 : 0;
    }
    pthread_mutex_unlock(&object->mutex);
    return rc;
}

int UxResetEvent(UxEventObject *object) {
    if (!object || object->kind != 0)
        return 0;
    if (!object->manual)
        return 1;
    int r;
    while ((r = take_byte(object->readfd)) == 1) {
    }
    return r == 0 ? 1 : 0;
}
