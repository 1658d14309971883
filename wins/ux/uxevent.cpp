// Event objects on pipes: a signalled event is a byte waiting in its pipe, a wait is a poll of
// the read ends. Manual-reset events keep their byte when a wait reports them; an automatic-reset
// event gives its byte to one waiter.
#include "wins/ux.h"

#include "core/debug.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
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
