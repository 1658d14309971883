// The server-process pipes of ozk.ctrl: the list of server processes, the waits, the pipe reader,
// the writes and the exchange routines with which ozk.ctrl sends its own requests and waits for
// the replies.
//
// A pipe belongs to one reader at a time. The fpoll reader takes the first bytes of a message
// (the kind, and for a reply the task id and sequence) without ever blocking, then stops polling
// the pipe and hands it on: a request to a worker through MCPQ, a reply to the task waiting for
// it (or to a worker that drops it). That task reads the rest and turns polling back on.
#include "mcppriv.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/scnts.h"
#include "core/stuple.h"
#include "ctrlstop.h"
#include "secstore/eventlog.h"
#include "shareuse.h"
#include "svc/taskmark.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace {

void default_error(int msgno, const char *insertion) {
    LMerror(0, (uint32_t)msgno, insertion, (const char *)nullptr);
}

void *default_alloc(size_t n) {
    return lmmalloc(n);
}

} // namespace

void (*mcpwork_print_tick)(void) = nullptr;
void (*mcpwork_error)(int, const char *) = default_error;
void *(*mcpwork_alloc)(size_t) = default_alloc;
int mcpwork_write_wait = MCPW_WRITE_WAIT;
TaskQueue *mcpq = nullptr;

uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// ---- the list of server processes ----------------------------------------------------------

SrvProc *next_proc(SrvProc *p) {
    SrvProc *head = slist_head();
    return p->forw == head ? nullptr : p->forw;
}

// The live record behind pipe, provided it is still the process pid.
SrvProc *live(int pipe, int32_t pid) {
    SrvProc *p = Slist.find_pipe(pipe);
    if (p == nullptr || p->pid != pid || (p->flags & SRVPROC_BROKEN))
        return nullptr;
    return p;
}

namespace {

void stop_on_core() {
    if (scnts_get(SC_STOPONCORE) != 0)
        ctrl_shutdown(0);
}

} // namespace

// A process we can no longer talk to: its pipe is shut so that both sides see the end, and the
// cleanup ends it.
void broken(int pipe, int32_t pid) {
    SrvProc *p = Slist.find_pipe(pipe);
    if (p == nullptr || p->pid != pid)
        return;
    shutdown(pipe, SHUT_RDWR);
    Slist.perr(pipe);
}

void pipe_died(SrvProc *p) {
    char pid[16];
    snprintf(pid, sizeof pid, "%ld", (long)p->pid);
    mcpwork_error(6060, pid);
    int pipe = p->pipe;
    stop_on_core();
    Slist.perr(pipe);
}

void read_failed(int pipe, int32_t pid) {
    mcpwork_error(6022, nullptr);
    stop_on_core();
    broken(pipe, pid);
}

// Turns polling of a pipe back on once the message on it has been consumed.
void release(int pipe, int32_t pid) {
    if (live(pipe, pid) != nullptr)
        fpoll_event(pipe, POLLIN);
}

// ---- waits ---------------------------------------------------------------------------------

namespace {

enum { W_REPLY, W_IO };

struct Waiter {
    Waiter *next;
    Task *task;
    int kind;
    int pipe;
    int32_t pid;
    int32_t taskid; // W_REPLY
    int32_t seq;    // from the reply
    short events;   // W_IO
    int state;      // 0 waiting, 1 done, -1 failed
};
Waiter *waiters = nullptr;

void link(Waiter *w) {
    w->next = waiters;
    waiters = w;
}
void unlink(Waiter *w) {
    for (Waiter **pp = &waiters; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == w) {
            *pp = w->next;
            return;
        }
}

void pause_until_done(Waiter *w) {
    while (w->state == 0)
        task_pause();
}

bool in_task() {
    return CurTask != nullptr && CurTask != TaskZero;
}

int io_ready(void *arg, intptr_t, intptr_t revents) {
    Waiter *w = static_cast<Waiter *>(arg);
    bool fail = (revents & (POLLERR | POLLNVAL)) ||
                ((revents & POLLHUP) && !(revents & w->events & POLLIN));
    if (w->state == 0) {
        w->state = fail || !(revents & w->events) ? -1 : 1;
        task_enable(w->task);
    }
    return 0;
}

int io_timeout(void *arg, intptr_t, intptr_t) {
    Waiter *w = static_cast<Waiter *>(arg);
    if (w->state == 0) {
        w->state = -1;
        task_enable(w->task);
    }
    return 0;
}

// Waits in the running task until pipe reports events, at most seconds (0: no limit). A copy of
// the descriptor is polled so that the pipe's own poll entry stays as it is. 0, or -1.
int wait_io(int pipe, int32_t pid, short events, int seconds) {
    if (!in_task())
        return -1;
    int d = fcntl(pipe, F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return -1;
    Waiter w = {};
    w.task = CurTask;
    w.kind = W_IO;
    w.pipe = pipe;
    w.pid = pid;
    w.events = events;
    if (fpoll_add(d, io_ready, &w, 0, (unsigned short)events) != 0) {
        close(d);
        return -1;
    }
    if (seconds > 0)
        fpoll_timeout(d, io_timeout, &w, 0, seconds);
    link(&w);
    pause_until_done(&w);
    unlink(&w);
    fpoll_delete(d);
    close(d);
    return w.state > 0 ? 0 : -1;
}

} // namespace

// Waits until pipe has something to read (a remainder held from an earlier read counts).
int wait_readable(int pipe, int32_t pid) {
    struct pollfd pf = {pipe, POLLIN, 0};
    if (str_poll(&pf, 1, 0) == 1)
        return 0;
    return wait_io(pipe, pid, POLLIN, 0);
}

// Reads exactly n bytes of the message on pipe in the running task, waiting for each part
// without blocking the scheduler. 0; -1 failure or end of the pipe; -2 a passed descriptor lay
// in the way (it is taken and closed).
int read_exact(int pipe, int32_t pid, void *buf, int n) {
    unsigned char *at = static_cast<unsigned char *>(buf);
    taskmark_wait(TW_PIPEREAD);
    int result = 0;
    while (n > 0) {
        if (wait_readable(pipe, pid) != 0) {
            result = -1;
            break;
        }
        int err = 0, ctl = 0, more = 0, band = 0;
        taskmark_io(TIO_PIPEREAD);
        int got = pipe_recv(pipe, at, n, &ctl, &more, &band, &err);
        taskmark_io(TIO_NONE);
        if (got < 0 && err == EBADMSG) {
            int e = 0;
            int fd = pipe_recvfd(pipe, &e);
            if (fd >= 0)
                close(fd);
            result = -2;
            break;
        }
        if (got < 0 && err == 11)
            continue;
        if (got <= 0 || got > n) {
            result = -1;
            break;
        }
        at += got;
        n -= got;
    }
    taskmark_wait(TW_RUNNING);
    return result;
}

// ---- pipe reader ---------------------------------------------------------------------------

namespace {

// The first bytes of a message read so far, per pipe.
struct Prefix {
    int32_t pid;
    int have;
    unsigned char b[12];
};
std::map<int, Prefix> prefixes;

Waiter *reply_waiter(int pipe, int32_t pid, int32_t taskid) {
    for (Waiter *w = waiters; w != nullptr; w = w->next)
        if (w->kind == W_REPLY && w->state == 0 && w->pipe == pipe && w->pid == pid &&
            w->taskid == taskid)
            return w;
    return nullptr;
}

// The queue's second value carries the process id above the events, so that a worker can tell
// a descriptor that was reused meanwhile.
bool hand_to_worker(int pipe, int32_t pid, intptr_t value) {
    intptr_t v = (intptr_t)((uint64_t)(uint32_t)pid << 32 | (uint64_t)(value & 0xFFFFFFFF));
    if (mcpq != nullptr && queue_put(mcpq, pipe, v) == 1)
        return true;
    OZK_TRACE("mcpwork: MCPQ refused pipe %d\n", pipe);
    return false;
}

} // namespace

extern "C" int mcpwork_reader(void *proc, intptr_t, intptr_t events) {
    SrvProc *p = static_cast<SrvProc *>(proc);
    int pipe = p->pipe;
    if (p->flags & SRVPROC_BROKEN) {
        fpoll_delete(pipe);
        return 0;
    }
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        fpoll_delete(pipe);
        prefixes.erase(pipe);
        pipe_died(p);
        return 0;
    }
    Prefix &st = prefixes[pipe];
    if (st.pid != p->pid) {
        st.pid = p->pid;
        st.have = 0;
    }
    int want = st.have < 4 ? 4 : 12;
    int err = 0, ctl = 0, more = 0, band = 0;
    int n = pipe_recv(pipe, st.b + st.have, want - st.have, &ctl, &more, &band, &err);
    if (n < 0) {
        if (err == EBADMSG) {
            // Nothing here takes descriptors from a server process.
            int e = 0;
            int fd = pipe_recvfd(pipe, &e);
            if (fd >= 0)
                close(fd);
            return 0;
        }
        if (err == 11)
            return 0;
        OZK_TRACE("Failed to read pipe %d, PID %ld\n", pipe, (long)p->pid);
        fpoll_delete(pipe);
        prefixes.erase(pipe);
        read_failed(pipe, p->pid);
        return 0;
    }
    st.have += n;
    if (st.have < 4)
        return 0;
    int32_t kind = (int32_t)get32(st.b);
    if (kind == CTRLMSG_REQUEST) {
        st.have = 0;
        fpoll_event(pipe, 0);
        if (!hand_to_worker(pipe, p->pid, events))
            broken(pipe, p->pid);
        return 0;
    }
    if (kind != CTRLMSG_REPLY) {
        OZK_TRACE("mcpwork: kind %d on pipe %d ignored\n", kind, pipe);
        st.have = 0;
        return 0;
    }
    if (st.have < 12)
        return 0;
    st.have = 0;
    int32_t taskid = (int32_t)get32(st.b + 4);
    int32_t seq = (int32_t)get32(st.b + 8);
    fpoll_event(pipe, 0);
    if (Waiter *w = reply_waiter(pipe, p->pid, taskid)) {
        w->seq = seq;
        w->state = 1;
        task_enable(w->task);
    } else if (!hand_to_worker(pipe, p->pid, kDiscard)) {
        broken(pipe, p->pid);
    }
    return 0;
}

extern "C" void mcpwork_end_hook(SrvProc *p) {
    for (Waiter *w = waiters; w != nullptr; w = w->next)
        if (w->pipe == p->pipe && w->pid == p->pid) {
            w->state = -1;
            task_enable(w->task);
        }
    // Tasks inside an exact read of the pipe wait with its descriptor as their group key.
    if (p->pipe >= 0)
        task_signal(p->pipe, 1);
    prefixes.erase(p->pipe);
}

// ---- writes --------------------------------------------------------------------------------

namespace {

// Pipes a task is writing a message to: another task's message waits for the end of it, so
// that messages to one process never interleave.
struct WriteMark {
    int pipe;
    WriteMark *next;
};
WriteMark *writing;

bool being_written(int pipe) {
    for (WriteMark *m = writing; m != nullptr; m = m->next)
        if (m->pipe == pipe)
            return true;
    return false;
}

// Takes the pipe for the running task: 0, or -1 when it could not be had in time (outside a
// task a busy pipe is not waited for).
int mark_take(WriteMark *m, int pipe, int32_t pid) {
    time_t until = time(nullptr) + mcpwork_write_wait;
    while (being_written(pipe)) {
        if (time(nullptr) > until || wait_io(pipe, pid, POLLOUT, mcpwork_write_wait) != 0)
            return -1;
    }
    m->pipe = pipe;
    m->next = writing;
    writing = m;
    return 0;
}

void mark_drop(WriteMark *m) {
    for (WriteMark **at = &writing; *at != nullptr; at = &(*at)->next)
        if (*at == m) {
            *at = m->next;
            return;
        }
}

// Sends n bytes in pieces without blocking the scheduler.
int send_bytes(int pipe, int32_t pid, const void *buf, int n) {
    const unsigned char *at = static_cast<const unsigned char *>(buf);
    int left = n;
    while (left > 0) {
        int k = left > PIPE_PIECE ? PIPE_PIECE : left;
        int fl = fcntl(pipe, F_GETFL);
        if (fl < 0)
            return -1;
        // One piece at a time without blocking: a record goes whole or not at all.
        if (!(fl & O_NONBLOCK))
            fcntl(pipe, F_SETFL, fl | O_NONBLOCK);
        int err = 0;
        taskmark_io(TIO_PIPEWRITE);
        int r = pipe_send(pipe, at, k, nullptr, left > k ? PIPE_CONTINUED : 0, 0, &err);
        taskmark_io(TIO_NONE);
        if (!(fl & O_NONBLOCK))
            fcntl(pipe, F_SETFL, fl);
        if (r == 0) {
            at += k;
            left -= k;
            continue;
        }
        if (err != 11 || wait_io(pipe, pid, POLLOUT, mcpwork_write_wait) != 0) {
            OZK_TRACE("mcpwork: write to pipe %d failed, errno %d\n", pipe, err);
            return -1;
        }
    }
    return 0;
}

// Passes a descriptor the same way, waiting for room in the running task.
int send_fd(int pipe, int32_t pid, int passfd) {
    for (;;) {
        int fl = fcntl(pipe, F_GETFL);
        if (fl < 0)
            return -1;
        if (!(fl & O_NONBLOCK))
            fcntl(pipe, F_SETFL, fl | O_NONBLOCK);
        int err = 0;
        taskmark_io(TIO_PIPEWRITE);
        int r = pipe_sendfd(pipe, passfd, &err);
        taskmark_io(TIO_NONE);
        if (!(fl & O_NONBLOCK))
            fcntl(pipe, F_SETFL, fl);
        if (r == 0)
            return 0;
        if (err != 11 || wait_io(pipe, pid, POLLOUT, mcpwork_write_wait) != 0) {
            OZK_TRACE("mcpwork: descriptor pass on pipe %d failed, errno %d\n", pipe, err);
            return -1;
        }
    }
}

// Up to two buffers of one message and a descriptor when passfd >= 0 (after the buffers, or
// before them with fd_first), as one unit.
int write_unit(int pipe, const void *a, int na, const void *b, int nb, int passfd,
               bool fd_first = false) {
    if (na < 0 || nb < 0 || (na > 0 && a == nullptr) || (nb > 0 && b == nullptr))
        return -1;
    SrvProc *p = Slist.find_pipe(pipe);
    int32_t pid = p != nullptr ? p->pid : 0;
    taskmark_wait(TW_PIPEWRITE);
    WriteMark m;
    int result = mark_take(&m, pipe, pid);
    if (result == 0) {
        if (fd_first && passfd >= 0)
            result = send_fd(pipe, pid, passfd);
        if (result == 0)
            result = send_bytes(pipe, pid, a, na);
        if (result == 0)
            result = send_bytes(pipe, pid, b, nb);
        if (result == 0 && !fd_first && passfd >= 0)
            result = send_fd(pipe, pid, passfd);
        mark_drop(&m);
    }
    taskmark_wait(TW_RUNNING);
    return result;
}

} // namespace

extern "C" int mcp_write(int pipe, const void *buf, int n) {
    return write_unit(pipe, buf, n, nullptr, 0, -1);
}

extern "C" int mcp_writing(int pipe) {
    return being_written(pipe) ? 1 : 0;
}

extern "C" int mcp_write_fd(int pipe, const void *buf, int n, int passfd) {
    if (passfd < 0)
        return -1;
    return write_unit(pipe, buf, n, nullptr, 0, passfd);
}

extern "C" int mcp_write_fd_first(int pipe, int passfd, const void *buf, int n) {
    if (passfd < 0)
        return -1;
    return write_unit(pipe, buf, n, nullptr, 0, passfd, true);
}

// Header and payload in one write when one buffer holds both, else one after the other.
int write_message(int pipe, const CtrlMessage *hdr, const void *payload) {
    int len = hdr->length > 0 ? hdr->length : 0;
    unsigned char *buf = (unsigned char *)lmmalloc((size_t)CTRLMSG_SIZE + (size_t)len);
    if (buf != nullptr) {
        CtrlMessage_pack(hdr, buf);
        if (len > 0)
            memcpy(buf + CTRLMSG_SIZE, payload, (size_t)len);
        int r = mcp_write(pipe, buf, CTRLMSG_SIZE + len);
        lmfree(buf);
        return r;
    }
    unsigned char h[CTRLMSG_SIZE];
    CtrlMessage_pack(hdr, h);
    return write_unit(pipe, h, CTRLMSG_SIZE, payload, len, -1);
}

// Reads and drops n bytes of the message on pipe: 0, or the read's failure.
int drop_bytes(int pipe, int32_t pid, int32_t n, int piece) {
    unsigned char scratch[4096];
    if (piece > (int)sizeof scratch)
        piece = (int)sizeof scratch;
    while (n > 0) {
        int k = n > piece ? piece : n;
        int r = read_exact(pipe, pid, scratch, k);
        if (r != 0)
            return r;
        n -= k;
    }
    return 0;
}

bool length_ok(int32_t len) {
    return len >= 0 && len <= CTRLMSG_MAXPAYLOAD;
}

extern "C" int mcp_send_request(int pipe, const CtrlMessage *hdr, const void *payload) {
    if (hdr == nullptr || hdr->length < 0 || (hdr->length > 0 && payload == nullptr))
        return -1;
    SrvProc *p = Slist.find_pipe(pipe);
    if (p == nullptr)
        return -1;
    int32_t pid = p->pid;
    if (write_message(pipe, hdr, payload) != 0) {
        broken(pipe, pid);
        return -1;
    }
    return 0;
}

extern "C" int mcp_wait_reply(int pipe, int type, CtrlMessage *hdr, void **payload, uint32_t min,
                              uint32_t max) {
    SrvProc *p = Slist.find_pipe(pipe);
    if (!in_task() || p == nullptr || (p->flags & SRVPROC_BROKEN) || hdr == nullptr ||
        payload == nullptr)
        return -1;
    int32_t pid = p->pid;
    Waiter w = {};
    w.task = CurTask;
    w.kind = W_REPLY;
    w.pipe = pipe;
    w.pid = pid;
    w.taskid = mcp_taskid();
    link(&w);
    taskmark_wait(TW_PIPEREAD);
    pause_until_done(&w);
    taskmark_wait(TW_RUNNING);
    unlink(&w);
    if (w.state < 0)
        return -1;
    // The pipe is ours until the reply has been read.
    unsigned char h[CTRLMSG_SIZE];
    put32(h, (uint32_t)CTRLMSG_REPLY);
    put32(h + 4, (uint32_t)w.taskid);
    put32(h + 8, (uint32_t)w.seq);
    int r = read_exact(pipe, pid, h + 12, CTRLMSG_SIZE - 12);
    if (r == -2) {
        release(pipe, pid);
        return -2;
    }
    if (r != 0) {
        broken(pipe, pid);
        return -1;
    }
    CtrlMessage_unpack(h, hdr);
    if (hdr->type != type || !length_ok(hdr->length) || (uint32_t)hdr->length < min ||
        (max != 0 && (uint32_t)hdr->length > max)) {
        OZK_TRACE("mcpwork: reply type %d length %d on pipe %d, wanted type %d length %u-%u\n",
                  hdr->type, hdr->length, pipe, type, min, max);
        broken(pipe, pid);
        return -1;
    }
    if (max == 0)
        *payload = nullptr;
    if (hdr->length == 0) {
        release(pipe, pid);
        return 0;
    }
    void *buf = max == 0 ? lmmalloc((size_t)hdr->length) : *payload;
    if (buf == nullptr) {
        r = drop_bytes(pipe, pid, hdr->length, 4096);
        if (r == 0 || r == -2)
            release(pipe, pid);
        else
            broken(pipe, pid);
        return -1;
    }
    r = read_exact(pipe, pid, buf, hdr->length);
    if (r != 0) {
        if (max == 0)
            lmfree(buf);
        if (r == -2) {
            release(pipe, pid);
            return -2;
        }
        broken(pipe, pid);
        return -1;
    }
    if (max == 0)
        *payload = buf;
    release(pipe, pid);
    return hdr->length;
}

extern "C" McpRequest *mcp_current(void) {
    return in_task() ? static_cast<McpRequest *>(task_QuerySStructPtr()) : nullptr;
}

extern "C" int32_t mcp_taskid(void) {
    return CurTask != nullptr ? CurTask->taskno + 1 : 1;
}
