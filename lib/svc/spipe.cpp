// Exact-length pipe reads and one-buffer writes for the control pipes, with the task's status
// markers set around every blocking call.
#include "svc/spipe.h"

#include "svc/taskmark.h"

#include "core/ipc.h"
#include "core/shmem.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kWouldBlock = 11; // pipe_recv's error for a non-blocking pipe without data

// Markers of one routine: wait state for the whole call, cleared with the I/O kind at the end.
struct Marks {
    explicit Marks(int wait) { taskmark_wait(wait); }
    ~Marks() {
        taskmark_io(TIO_NONE);
        taskmark_wait(TW_RUNNING);
    }
    Marks(const Marks &) = delete;
    Marks &operator=(const Marks &) = delete;
};

int read_count() {
    uint32_t n = Scnts ? shm_get32(Scnts + SC_MAXIPCREADCOUNT) : 0;
    return n == 0 || n > 0x7FFFFFFF ? SPIPE_DEFAULT_READCOUNT : (int)n;
}

// One wait of a task for the pipe: the poll callback enables the task, marking a failure when
// the pipe reports an error or a hang-up with nothing left to read.
struct Waiter {
    Task *task;
    int failed;
};

int wake(void *arg1, intptr_t, intptr_t events) {
    auto *w = static_cast<Waiter *>(arg1);
    if (!(events & POLLIN) && (events & (POLLERR | POLLHUP | POLLNVAL)))
        w->failed = 1;
    task_enable(w->task);
    return 0;
}

// Waits until the pipe is readable: 0, or -1 when the wait failed.
int wait_readable(int fd) {
    // CurTask, not task_get_taskid: a process that never made a task must not abort here.
    Task *me = CurTask;
    if (me && me != TaskZero) {
        Waiter w = {me, 0};
        bool pushed = fpoll_push(fd, wake, &w, fd, POLLIN) == 0;
        if (!pushed && fpoll_add(fd, wake, &w, fd, POLLIN) != 0)
            return -1;
        task_set_gid(fd);
        int signalled = task_pause();
        task_set_gid(-1);
        if (pushed)
            fpoll_pop(fd);
        else
            fpoll_delete(fd);
        return signalled || w.failed ? -1 : 0;
    }
    // Outside the task system the process itself waits.
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do
        r = str_poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return -1;
    return !(p.revents & POLLIN) && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 0;
}

// Nothing to read yet (a hang-up or an error counts as something: the receive reports it).
bool nothing_yet(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return str_poll(&p, 1, 0) == 0;
}

} // namespace

extern "C" int spiperead(int pipe, void *buf, int n) {
    if (n < 0 || (n > 0 && !buf))
        return -1;
    const int limit = read_count();
    Marks marks(TW_PIPEREAD);
    char *p = static_cast<char *>(buf);
    int left = n;
    int tries = 0;
    // In a task a receive on a blocking pipe with nothing there would stall every task of the
    // process: the task waits through the poll loop first.
    Task *me = CurTask;
    const bool task_waits = me && me != TaskZero && !task_IsMultithreaded();
    while (left > 0) {
        if (task_waits && nothing_yet(pipe)) {
            tries = 0;
            if (wait_readable(pipe) != 0)
                return -1;
        }
        tries++;
        int err = 0;
        taskmark_io(TIO_PIPEREAD);
        int got = pipe_recv(pipe, p, left, nullptr, nullptr, nullptr, &err);
        taskmark_io(TIO_NONE);
        if (got < 0) {
            if (err == EBADMSG) {
                int e = 0;
                int fd = pipe_recvfd(pipe, &e);
                if (fd >= 0)
                    close(fd);
                return -2;
            }
            if (err != kWouldBlock)
                return -1;
            got = 0;
        }
        if (got > left)
            return -1;
        p += got;
        left -= got;
        // A non-blocking pipe without data waits at once: trying again would only spin.
        bool empty = got == 0 && err == kWouldBlock;
        if (left > 0 && (tries >= limit || empty) && !task_IsMultithreaded()) {
            tries = 0;
            if (wait_readable(pipe) != 0)
                return -1;
        }
    }
    return 0;
}

extern "C" int spipereadall(int pipe, void *buf, int n) {
    if (n < 0 || (n > 0 && !buf))
        return -1;
    Marks marks(TW_PIPEREAD);
    char *p = static_cast<char *>(buf);
    int left = n;
    while (left > 0) {
        int err = 0;
        taskmark_io(TIO_PIPEREAD);
        int got = pipe_recv(pipe, p, left, nullptr, nullptr, nullptr, &err);
        taskmark_io(TIO_NONE);
        // Nothing read is the end of the pipe: trying again could go on for ever.
        if (got <= 0 || got > left)
            return -1;
        p += got;
        left -= got;
    }
    return 0;
}

extern "C" int spipewrite(int pipe, const void *buf, int n) {
    Marks marks(TW_PIPEWRITE);
    taskmark_io(TIO_PIPEWRITE);
    int err = 0;
    return pipe_send(pipe, buf, n, nullptr, 0, 0, &err);
}
