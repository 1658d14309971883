// Request workers, the server-process pipe reader and the control-message handlers of ozk.ctrl.
//
// A pipe belongs to one reader at a time. The fpoll reader takes the first bytes of a message
// (the kind, and for a reply the task id and sequence) without ever blocking, then stops polling
// the pipe and hands it on: a request to a worker through MCPQ, a reply to the task waiting for
// it (or to a worker that drops it). That task reads the rest and turns polling back on.
#include "mcpwork.h"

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

namespace {

// Queue value 2 of a reply nobody waits for: a worker reads and drops it.
constexpr intptr_t kDiscard = 0x10000;

// Replies ozk.srv's transaction handlers give that count as an answer.
bool answered(uint16_t status) {
    return status == 0 || status == 234 || status == 2123;
}

TaskQueue *mcpq = nullptr;
// A print tick asked for before the queue exists (the timer's first run at start-up); it is
// queued when the workers start, so the schedule's first pass is not put off a whole period.
bool tick_pending = false;
int idle = 0;
int workers = 0;
int namecount = 0;

uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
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

SrvProc *live_pid(int32_t pid) {
    for (SrvProc *p = slist_head(); p != nullptr; p = next_proc(p))
        if (p->pid == pid && !(p->flags & SRVPROC_BROKEN))
            return p;
    return nullptr;
}

void stop_on_core() {
    if (scnts_get(SC_STOPONCORE) != 0)
        ctrl_shutdown(0);
}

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

namespace {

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

} // namespace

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

// ---- handlers ------------------------------------------------------------------------------

namespace {

// A NUL-terminated name at the start of the payload of at most maxlen characters.
bool payload_name(const McpRequest *r, size_t maxlen, char *out) {
    if (r->payload == nullptr || r->req.length <= 0)
        return false;
    size_t n = strnlen((const char *)r->payload, (size_t)r->req.length);
    if (n == (size_t)r->req.length || n > maxlen)
        return false;
    memcpy(out, r->payload, n + 1);
    return true;
}

void *reply_buffer(McpRequest *r, size_t n) {
    r->rpayload = lmcalloc(1, n);
    r->reply.length = r->rpayload != nullptr ? (int32_t)n : 0;
    return r->rpayload;
}

bool requester_alive(const McpRequest *r) {
    return live(r->pipe, r->pid) != nullptr;
}

// The request as it goes on to another process.
CtrlMessage forward_header(const McpRequest *r, int32_t taskid, int32_t param) {
    CtrlMessage m = {CTRLMSG_REQUEST, taskid, 0, r->req.type, r->req.length, param, 0, 0};
    return m;
}

// The other running processes with VCs (all running ones when all is set), with their ids, so
// that a descriptor reused meanwhile is not taken for the process it was.
std::vector<std::pair<int, int32_t>> targets(const McpRequest *r, bool all) {
    std::vector<std::pair<int, int32_t>> out;
    int *pipes = nullptr;
    int n = Slist.list_pipes(&pipes, all ? -1 : r->pipe);
    for (int i = 0; i < n; i++)
        out.emplace_back(pipes[i], Slist.pid_of_pipe(pipes[i]));
    lmfree(pipes);
    return out;
}

void h_dropavc() {
    McpRequest *r = mcp_current();
    char name[17];
    SrvProc *p = live(r->pipe, r->pid);
    if (p == nullptr || !payload_name(r, 16, name) || (size_t)r->req.length < strlen(name) + 3) {
        OZK_TRACE("mcpwork: malformed _mcp_DROPAVC from pid %ld\n", (long)r->pid);
        return;
    }
    const unsigned char *tail = r->payload + strlen(name) + 1;
    Slist.remove_vcname(p, name, tail[0], tail[1]);
}

void h_linked() {
    McpRequest *r = mcp_current();
    char name[SHAREUSE_NAMELEN + 1];
    if (!payload_name(r, SHAREUSE_NAMELEN, name))
        return;
    if (ShareUse *e = Shareuse.find(name))
        Shareuse.addref(e, r->pid);
    else
        Shareuse.create(name, r->pid);
}

void h_unlinked() {
    McpRequest *r = mcp_current();
    char name[SHAREUSE_NAMELEN + 1];
    if (!payload_name(r, SHAREUSE_NAMELEN, name))
        return;
    ShareUse *e = Shareuse.find(name);
    if (e != nullptr && Shareuse.unref(e, r->pid) == -1)
        Shareuse.del(e);
}

constexpr int kCanilinkName = 13;
constexpr unsigned char kCanilinkRefused = 71;
constexpr unsigned char kCanilinkNoMemory = 8;

void h_canilink() {
    McpRequest *r = mcp_current();
    unsigned char *answer = (unsigned char *)reply_buffer(r, 1);
    if (answer == nullptr)
        return;
    *answer = kCanilinkNoMemory;
    if (r->req.length < kCanilinkName + 3)
        return;
    char name[kCanilinkName];
    size_t n = strnlen((const char *)r->payload, kCanilinkName);
    if (n == (size_t)kCanilinkName)
        return;
    memcpy(name, r->payload, n + 1);
    int32_t max = get16(r->payload + kCanilinkName + 1);
    if (Shareuse.uses(name) >= max) {
        *answer = kCanilinkRefused;
        return;
    }
    ShareUse *e = Shareuse.find(name);
    int ok =
        e != nullptr ? Shareuse.addref(e, r->pid) == 0 : Shareuse.create(name, r->pid) != nullptr;
    if (ok)
        *answer = 0;
}

constexpr int kLinkRecord = 15;

void link_record(unsigned char *out, const char *name, int32_t total) {
    memset(out, 0, kLinkRecord);
    memcpy(out, name, strnlen(name, SHAREUSE_NAMELEN));
    put16(out + 13, (uint16_t)total);
}

void h_getlinks() {
    McpRequest *r = mcp_current();
    char name[SHAREUSE_NAMELEN + 1];
    if (payload_name(r, SHAREUSE_NAMELEN, name) && name[0] != '\0') {
        if (unsigned char *out = (unsigned char *)reply_buffer(r, kLinkRecord))
            link_record(out, name, Shareuse.uses(name));
        return;
    }
    int n = Shareuse.count();
    if (n == 0)
        return;
    unsigned char *out = (unsigned char *)reply_buffer(r, (size_t)n * kLinkRecord);
    if (out == nullptr)
        return;
    int i = 0;
    for (ShareUse *e = Shareuse.next(nullptr); e != nullptr && i < n; e = Shareuse.next(e), i++)
        link_record(out + i * kLinkRecord, e->name, e->total);
}

constexpr int kAllLinkRecord = 24;

void h_getalllinks() {
    McpRequest *r = mcp_current();
    int n = Shareuse.count();
    if (n == 0)
        return;
    unsigned char *out = (unsigned char *)reply_buffer(r, (size_t)n * kAllLinkRecord);
    if (out == nullptr)
        return;
    int i = 0;
    for (ShareUse *e = Shareuse.next(nullptr); e != nullptr && i < n; e = Shareuse.next(e), i++) {
        unsigned char *rec = out + i * kAllLinkRecord;
        size_t len = strnlen(e->name, SHAREUSE_NAMELEN);
        put32(rec, (uint32_t)e->total);
        put32(rec + 4, (uint32_t)len);
        memcpy(rec + 8, e->name, len);
    }
}

void h_admclose() {
    McpRequest *r = mcp_current();
    unsigned char *answer = (unsigned char *)reply_buffer(r, 2);
    if (answer == nullptr)
        return;
    put16(answer, 0xFFFF);
    if (r->req.length < 4)
        return;
    SrvProc *owner = live_pid((int32_t)get32(r->payload));
    if (owner == nullptr) {
        put16(answer, 0);
        return;
    }
    CtrlMessage m = forward_header(r, mcp_taskid(), 0);
    if (mcp_send_request(owner->pipe, &m, r->payload) != 0)
        return;
    CtrlMessage h;
    unsigned char got[2];
    void *into = got;
    if (mcp_wait_reply(owner->pipe, _mcp_ADMCLOSE, &h, &into, 2, 2) == 2)
        memcpy(answer, got, 2);
}

void forward_to_owner(int32_t taskid) {
    McpRequest *r = mcp_current();
    if (r->req.length < 4)
        return;
    SrvProc *owner = live_pid((int32_t)get32(r->payload));
    if (owner == nullptr)
        return;
    CtrlMessage m = forward_header(r, taskid, 0);
    mcp_send_request(owner->pipe, &m, r->payload);
}

void h_delsess() {
    forward_to_owner(mcp_taskid());
}
void h_freeoplock() {
    forward_to_owner(0);
}

void relay(int32_t taskid, int32_t param, bool all) {
    McpRequest *r = mcp_current();
    CtrlMessage m = forward_header(r, taskid, param);
    for (const auto &t : targets(r, all))
        if (live(t.first, t.second) != nullptr)
            mcp_send_request(t.first, &m, r->payload);
}

void h_delshare() {
    relay(mcp_taskid(), 0, false);
}
void h_wakeupoplock() {
    relay(0, mcp_current()->req.param, false);
}
void h_pwchange() {
    relay(mcp_taskid(), 0, true);
}

void h_riplclient() {
    McpRequest *r = mcp_current();
    char name[17];
    if (!payload_name(r, 16, name) || name[0] == '\0')
        return;
    for (SrvProc *p = slist_head(); p != nullptr; p = next_proc(p))
        for (int i = 0; i < p->nvcs; i++) {
            unsigned char *s = p->vcnames + (size_t)i * VCNAME_SIZE;
            if (s[0] != '\0' && strncmp((const char *)s, name, 16) == 0)
                s[16] |= VCNAME_RIPL;
        }
}

// One forwarded request and its reply (allocated), or -1.
int ask(const McpRequest *r, int pipe, uint32_t min, unsigned char **reply) {
    *reply = nullptr;
    CtrlMessage m = forward_header(r, mcp_taskid(), 0);
    if (mcp_send_request(pipe, &m, r->payload) != 0)
        return -1;
    CtrlMessage h;
    void *pl = nullptr;
    int len = mcp_wait_reply(pipe, r->req.type, &h, &pl, min, 0);
    if (len < 0)
        return -1;
    *reply = static_cast<unsigned char *>(pl);
    return len;
}

void h_transone() {
    McpRequest *r = mcp_current();
    for (const auto &t : targets(r, false)) {
        if (live(t.first, t.second) == nullptr)
            continue;
        unsigned char *reply = nullptr;
        int len = ask(r, t.first, 2, &reply);
        if (!requester_alive(r)) {
            lmfree(reply);
            r->noreply = 1;
            return;
        }
        if (len >= 2 && answered(get16(reply))) {
            put16(reply, 1);
            r->rpayload = reply;
            r->reply.length = len;
            return;
        }
        lmfree(reply);
    }
    reply_buffer(r, 2);
}

// Joined answers of the other processes. TRANSALL replies begin with a status and three counts,
// summed into an 8-byte head before the joined data; RPCENUM replies are joined whole.
void join(bool transall) {
    McpRequest *r = mcp_current();
    const uint32_t head = transall ? 8 : 0;
    std::vector<unsigned char> out(head, 0);
    uint16_t count = 0, sums[3] = {0, 0, 0};
    for (const auto &t : targets(r, false)) {
        if (live(t.first, t.second) == nullptr)
            continue;
        unsigned char *reply = nullptr;
        int len = ask(r, t.first, transall ? 2 : 24, &reply);
        if (!requester_alive(r)) {
            lmfree(reply);
            r->noreply = 1;
            return;
        }
        if (len < 0)
            continue;
        const unsigned char *data = reply;
        int dlen = len;
        if (transall) {
            if (len <= 7 || !answered(get16(reply))) {
                lmfree(reply);
                continue;
            }
            for (int k = 0; k < 3; k++)
                sums[k] = (uint16_t)(sums[k] + get16(reply + 2 + 2 * k));
            data = reply + 8;
            dlen = len - 8;
        }
        if (dlen > 0 && out.size() + (size_t)dlen <= (size_t)CTRLMSG_MAXPAYLOAD) {
            out.insert(out.end(), data, data + dlen);
            count++;
        }
        lmfree(reply);
    }
    if (transall) {
        put16(out.data(), count);
        for (int k = 0; k < 3; k++)
            put16(out.data() + 2 + 2 * k, sums[k]);
    }
    if (out.empty())
        return;
    if (unsigned char *buf = (unsigned char *)reply_buffer(r, out.size()))
        memcpy(buf, out.data(), out.size());
}

void h_transall() {
    join(true);
}
void h_rpcenum() {
    join(false);
}

// Tuples that follow _mcp_RESYNCB on the requester's pipe, up to the end tuple.
void h_resyncb() {
    McpRequest *r = mcp_current();
    for (;;) {
        if (wait_readable(r->pipe, r->pid) != 0) {
            broken(r->pipe, r->pid);
            return;
        }
        IniKeyId id = 0;
        char value[INITUPLE_VALUELEN + 1];
        if (ozkgtuple(r->pipe, &id, value) != 0) {
            if (id != INI_NOKEY)
                broken(r->pipe, r->pid);
            return;
        }
        if (Ini_kadd(id, value) != 0)
            OZK_TRACE("mcpwork: tuple for key 0x%x refused\n", id);
    }
}

// Handlers that read more of the requester's pipe than the request itself.
bool reads_pipe(int type) {
    return type == _mcp_RESYNCB;
}

} // namespace

McpHandler mcp_handlers[CTRL_MCP_TYPES] = {
    nullptr,    h_dropavc,     nullptr,      h_linked,   h_unlinked, h_canilink,     h_transall,
    h_transone, h_getlinks,    h_admclose,   h_delshare, nullptr,    nullptr,        nullptr,
    nullptr,    nullptr,       nullptr,      h_resyncb,  nullptr,    nullptr,        h_delsess,
    nullptr,    nullptr,       nullptr,      nullptr,    nullptr,    h_wakeupoplock, h_freeoplock,
    nullptr,    nullptr,       h_riplclient, nullptr,    nullptr,    h_pwchange,     nullptr,
    h_rpcenum,  h_getalllinks,
};

// ---- workers -------------------------------------------------------------------------------

namespace {

void count_request(int type) {
    if (type < 0 || type >= CTRL_MCP_TYPES)
        return;
    uint32_t off = SC_MCPCOUNTS + 4 * (uint32_t)type;
    scnts_set(off, (int32_t)((uint32_t)scnts_get(off) + 1));
}

void send_reply(McpRequest *r) {
    if (live(r->pipe, r->pid) == nullptr) {
        OZK_TRACE("mcpwork: reply to pid %ld dropped, process gone\n", (long)r->pid);
        return;
    }
    int32_t len = r->reply.length > 0 && r->rpayload != nullptr ? r->reply.length : 0;
    CtrlMessage m = {CTRLMSG_REPLY,    r->req.taskid, r->req.seq, r->req.type, len, 0,
                     r->req.replyslot, r->pipe};
    r->reply = m;
    if (write_message(r->pipe, &m, r->rpayload) != 0) {
        mcpwork_error(6022, nullptr);
        broken(r->pipe, r->pid);
    }
}

void drop_reply(int pipe, int32_t pid) {
    unsigned char h[CTRLMSG_SIZE - 12];
    if (read_exact(pipe, pid, h, sizeof h) != 0) {
        broken(pipe, pid);
        return;
    }
    int32_t len = (int32_t)get32(h + 4);
    OZK_TRACE("mcpwork: reply type %d length %d on pipe %d has no waiter: dropped\n",
              (int32_t)get32(h), len, pipe);
    if (!length_ok(len) || drop_bytes(pipe, pid, len, 4096) != 0) {
        broken(pipe, pid);
        return;
    }
    release(pipe, pid);
}

void serve(McpRequest *r, int pipe, intptr_t events) {
    if (pipe == MCPW_TICK) {
        if (mcpwork_print_tick != nullptr)
            mcpwork_print_tick();
        return;
    }
    SrvProc *p = Slist.find_pipe(pipe);
    if (p == nullptr || (p->flags & SRVPROC_BROKEN) || p->pid != (int32_t)(events >> 32))
        return;
    events &= 0xFFFFFFFF;
    r->pipe = pipe;
    r->pid = p->pid;
    if (events & kDiscard) {
        drop_reply(pipe, r->pid);
        return;
    }
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        pipe_died(p);
        return;
    }
    unsigned char h[CTRLMSG_SIZE];
    put32(h, (uint32_t)CTRLMSG_REQUEST);
    if (read_exact(pipe, r->pid, h + 4, CTRLMSG_SIZE - 4) != 0) {
        OZK_TRACE("localpread failed to read %d bytes from pipe %d\n", CTRLMSG_SIZE - 4, pipe);
        read_failed(pipe, r->pid);
        return;
    }
    CtrlMessage_unpack(h, &r->req);
    if (!length_ok(r->req.length)) {
        OZK_TRACE("mcpwork: payload length %d from pid %ld refused\n", r->req.length, (long)r->pid);
        broken(pipe, r->pid);
        return;
    }
    bool run = true;
    r->payload = nullptr;
    if (r->req.length > 0) {
        r->payload = (unsigned char *)mcpwork_alloc((size_t)r->req.length);
        int rr;
        if (r->payload == nullptr) {
            OZK_TRACE("mcpwork: no memory for %d payload bytes, type %d\n", r->req.length,
                      r->req.type);
            run = false;
            rr = drop_bytes(pipe, r->pid, r->req.length, MCPW_DISCARD_PIECE);
        } else {
            rr = read_exact(pipe, r->pid, r->payload, r->req.length);
        }
        if (rr != 0) {
            lmfree(r->payload);
            r->payload = nullptr;
            OZK_TRACE("localpread failed to read %d bytes from pipe %d\n", r->req.length, pipe);
            read_failed(pipe, r->pid);
            return;
        }
    }
    int type = r->req.type;
    bool known = type >= 0 && type < CTRL_MCP_TYPES;
    if (!known || !reads_pipe(type))
        release(pipe, r->pid);
    memset(&r->reply, 0, sizeof r->reply);
    r->rpayload = nullptr;
    r->noreply = 0;
    if (run && known && mcp_handlers[type] != nullptr) {
        taskmark_wait(TW_HANDLER);
        mcp_handlers[type]();
        taskmark_wait(TW_RUNNING);
    }
    if (known && reads_pipe(type))
        release(pipe, r->pid);
    lmfree(r->payload);
    r->payload = nullptr;
    count_request(type);
    if (known && ctrl_mcp_reply(type) && !r->noreply)
        send_reply(r);
    lmfree(r->rpayload);
    r->rpayload = nullptr;
}

int start_worker();

void worker_main() {
    McpRequest *r = mcp_current();
    taskmark_kind(TK_REQUEST);
    for (;;) {
        intptr_t pipe = 0, events = 0;
        idle++;
        taskmark_wait(TW_TASKQUEUE);
        queue_get(mcpq, &pipe, &events);
        taskmark_wait(TW_RUNNING);
        idle--;
        if (idle == 0 && start_worker() != 0)
            OZK_TRACE("\tcan't create new task\n");
        serve(r, (int)pipe, events);
    }
}

int start_worker() {
    McpRequest *st = (McpRequest *)lmcalloc(1, sizeof(McpRequest));
    if (st == nullptr)
        return -1;
    snprintf(st->name, sizeof st->name, "M%d", namecount++);
    Task *t = task_create(worker_main, nullptr, 0, 0);
    if (t == nullptr) {
        lmfree(st);
        return -1;
    }
    t->name = st->name;
    t->sstruct = st;
    workers++;
    return 0;
}

} // namespace

extern "C" int mcpwork_start(void) {
    if (mcpq == nullptr)
        mcpq = queue_alloc("MCPQ");
    if (mcpq == nullptr)
        return 6037;
    // Processes started before the reader was installed (the spare of the listener's start)
    // are read from now on.
    if (slist_reader == nullptr) {
        slist_reader = mcpwork_reader;
        for (SrvProc *p = slist_head(); p != nullptr; p = next_proc(p))
            if (p->pipe >= 0)
                fpoll_add(p->pipe, mcpwork_reader, p, 0, POLLIN);
    }
    slist_end_hook = mcpwork_end_hook;
    if (start_worker() != 0)
        return 6007;
    start_worker();
    if (tick_pending) {
        tick_pending = false;
        queue_put(mcpq, MCPW_TICK, 0);
    }
    return 0;
}

extern "C" void mcpwork_queue_tick(void) {
    if (mcpq != nullptr)
        queue_put(mcpq, MCPW_TICK, 0);
    else
        tick_pending = true;
}

extern "C" int mcpwork_idle(void) {
    return idle;
}
extern "C" int mcpwork_workers(void) {
    return workers;
}
extern "C" TaskQueue *mcpwork_queue(void) {
    return mcpq;
}
