// The request workers of ozk.ctrl: the pool of tasks, fed by MCPQ, that serves the control
// messages of server processes and sends the replies.
#include "mcppriv.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/scnts.h"
#include "svc/taskmark.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>

namespace {

// A print tick asked for before the queue exists (the timer's first run at start-up); it is
// queued when the workers start, so the schedule's first pass is not put off a whole period.
bool tick_pending = false;
// Workers waiting in queue_get right now; worker_main raises it before the wait and lowers it
// after, and a fall to 0 makes it start another worker.
int idle = 0;
int workers = 0;
int namecount = 0;

// The counters lie four bytes apart, so type 3 is counted at SC_MCPCOUNTS + 12. The sum is made
// unsigned so that a full counter wraps round instead of overflowing a signed value.
void count_request(int type) {
    if (type < 0 || type >= CTRL_MCP_TYPES)
        return;
    uint32_t off = SC_MCPCOUNTS + 4 * (uint32_t)type;
    scnts_set(off, (int32_t)((uint32_t)scnts_get(off) + 1));
}

// The handler may have waited, so the pipe and pid are checked again: the process can be gone and
// its descriptor number reused. The reply carries the request's task id and sequence number back,
// and a length without a payload is sent as 0.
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
    // The buffer starts at the type word, with the length behind it: the first three header words
    // (12 bytes) must have been taken off the pipe before this runs.
    unsigned char h[CTRLMSG_SIZE - 12];
    if (read_exact(pipe, pid, h, sizeof h) != 0) {
        broken(pipe, pid);
        return;
    }
    int32_t len = (int32_t)get32(h + 4);
    OZK_TRACE("mcpwork: reply type %d length %d on pipe %d has no waiter: dropped\n",
              (int32_t)get32(h), len, pipe);
    // The payload has to be read to its end even though nobody wants it, or the next header would
    // be looked for in the middle of it.
    if (!length_ok(len) || drop_bytes(pipe, pid, len, 4096) != 0) {
        broken(pipe, pid);
        return;
    }
    release(pipe, pid);
}

// The upper 32 bits of events hold the process id and the lower 32 the poll events. An entry
// queued for a process that has since ended is ignored even if its descriptor number now belongs
// to another one.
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
    // The first word is filled in here and only the rest is read, since those four bytes are
    // already off the pipe when a request is queued.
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
            // The handler is skipped but the payload is still drained, so the stream stays in
            // step. A type that has a reply is then answered with the zeroed reply of length 0.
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
    // The pipe is given back before the handler runs, so a handler that waits does not hold up the
    // process's next messages. Handlers that read from the pipe themselves keep it until they
    // return.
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
    // Freed whether or not a reply went out; handlers hand the block over and must not keep it.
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
        // The last idle worker starts a successor before it serves, because its handler may wait
        // for long. With two workers, the first request leaves idle at 1 and the second brings it
        // to 0, which starts a third.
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
    // worker_main fetches its request record first thing, so sstruct must be set before the new
    // task gets to run. The task's name points into that record, which therefore has to live as
    // long as the task.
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
    // One worker is enough to go on, so failure of this second one is not reported.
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
