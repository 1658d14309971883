// The IPC task: reads the pipe to ozk.ctrl (passed connections with their client record,
// requests, replies to this process's own requests), dispatches requests through the 39-entry
// table and ends the process when the pipe fails. mcpsend writes a request and, for a type that
// expects an answer, waits until the IPC task hands the reply over.
#include "srvsmb/ipc.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ipc.h"
#include "core/ini.h"
#include "core/netbios.h"
#include "core/stuple.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "srvsmb/ctlmsgs.h"
#include "srvsmb/fwdreq.h"
#include "srvsmb/negotiate.h"
#include "svc/queue.h"
#include "srvsmb/sessions.h"
#include "svc/spipe.h"
#include "srvsmb/srvparam.h"
#include "svc/taskmark.h"
#include "srvsmb/upcalls.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

extern "C" {
int PrintSpoolerClose(void);
int PrintQueueScheduleAll(void);
// The print-system interface library's close.
void dl_close(void);
}

int srv_pipefd = 0;

namespace {

constexpr int kWaitBroken = 2; // task_pause's result when a wait is broken off
// Bound on the dialect index of a passed connection whose negotiate was already read:
// take_connection accepts 0 to 10 and refuses a record with 11 or more.
constexpr int kHandoffDialects = 11;

// Goes from false to true once and is not reset. write_message refuses to write from then on,
// waiting senders fail, and ipc_task ends the process when it next wakes.
bool pipe_closed;
int32_t seqcounter;
uint16_t next_index;

McpEntry table[SRV_MCP_TYPES];

void logmsg(uint32_t msg) {
    LMerror(0, msg, (char *)nullptr);
}

// Closes the pipe once; the IPC task then finds it gone and ends the process.
void close_pipe() {
    if (pipe_closed)
        return;
    pipe_closed = true;
    fpoll_delete(srv_pipefd);
    close(srv_pipefd);
    // ipc_task may be asleep in queue_get with nothing left to poll, so an event is posted by
    // hand; it wakes, sees pipe_closed and calls ipc_end. This lets any task close the pipe
    // without running the shutdown itself.
    if (srv_ipcq)
        queue_put(srv_ipcq, srv_pipefd, POLLNVAL);
}

// Writes header and payload as one message when a buffer for both can be had, else in parts.
int write_message(const CtrlMessage &h, const McpPiece *pieces) {
    if (pipe_closed)
        return -1;
    unsigned char head[CTRLMSG_SIZE];
    CtrlMessage_pack(&h, head);
    // The buffer is sized from h.length but filled from the pieces, so the caller must have set
    // h.length to the sum of the piece lengths. The list ends at the first piece with null data.
    size_t total = CTRLMSG_SIZE + size_t(h.length);
    if (unsigned char *buf = static_cast<unsigned char *>(lmmalloc(total))) {
        memcpy(buf, head, CTRLMSG_SIZE);
        size_t at = CTRLMSG_SIZE;
        for (const McpPiece *p = pieces; p && p->data; p++) {
            memcpy(buf + at, p->data, p->length);
            at += p->length;
        }
        int r = spipewrite(srv_pipefd, buf, int(total));
        lmfree(buf);
        return r;
    }
    if (spipewrite(srv_pipefd, head, CTRLMSG_SIZE) != 0)
        return -1;
    for (const McpPiece *p = pieces; p && p->data; p++)
        if (p->length && spipewrite(srv_pipefd, p->data, int(p->length)) != 0)
            return -1;
    return 0;
}

// Finds the record a reply's cookie names: index in the low 16 bits, generation in the high 16.
// Index 0 is never given out, so a zero cookie matches nothing; a record whose generation has
// moved on counts as not found, which turns away answers to earlier questions.
SrvTaskRec *rec_of_cookie(int32_t cookie) {
    uint16_t index = uint16_t(uint32_t(cookie) & 0xFFFF), gen = uint16_t(uint32_t(cookie) >> 16);
    if (index == 0 || srv_tasks.next == nullptr)
        return nullptr;
    for (SrvTaskRec *r = srv_tasks.next; r != &srv_tasks; r = r->next)
        if (r->index == index)
            return r->gen == gen ? r : nullptr;
    return nullptr;
}

void give_index(SrvTaskRec *rec) {
    if (rec->index)
        return;
    // Index 0 means "none given yet", so the counter steps over it when it wraps: after 65535
    // comes 1.
    if (++next_index == 0)
        next_index = 1;
    rec->index = next_index;
}

// Hands a reply to the task waiting for it; false when nobody takes it (the payload stays).
bool deliver(const CtrlMessage &m, unsigned char *payload) {
    // The cookie, the task number and the waiting flag must all agree before a task gets the
    // payload, so an answer that comes after its asker gave up is refused. The sequence must match
    // too, unless the reply carries CTRLMSG_NOREPLY.
    SrvTaskRec *rec = rec_of_cookie(m.replyslot);
    if (!rec || !rec->waiting || !rec->task || rec->task->taskno != m.taskid)
        return false;
    if (m.seq != rec->replyslot && m.seq != CTRLMSG_NOREPLY)
        return false;
    // The record owns the payload of its last reply; it is freed here or at the task's next
    // question. A pointer got from mcpreply is therefore good only until that task asks again.
    lmfree(rec->reply.payload);
    rec->reply = {m.taskid, m.seq, m.type, m.length, m.param, payload};
    rec->delivered = 1;
    rec->waiting = 0;
    rec->replyslot = -1;
    task_enable(rec->task);
    return true;
}

// A passed connection: the client record, the NetBIOS sync, the session and its polling.
void take_connection(IpcContext *ctx) {
    taskmark_io(TIO_PASSEDCLIENT);
    Fdfuncs_use(1);
    int err = 0;
    // Failing to receive the descriptor or to read the whole record ends the process, because the
    // position in the pipe's byte stream is then lost. Later failures refuse just this client: its
    // record has been read completely.
    int fd = pipe_recvfd(srv_pipefd, &err);
    if (fd < 0) {
        logmsg(6020);
        ipc_end(ctx);
    }
    unsigned char raw[CLIENTRECORD_SIZE];
    if (spiperead(srv_pipefd, raw, CLIENTRECORD_SIZE) != 0) {
        close(fd);
        logmsg(6022);
        ipc_end(ctx);
    }
    taskmark_io(TIO_NONE);
    ClientRecord r;
    if (ClientRecord_unpack(raw, &r) != 0 || (r.negread && r.dialect_index >= kHandoffDialects)) {
        char name[16];
        // The name in a refused record may lack its NUL, so 15 bytes are copied and terminated
        // here before they are used as a string.
        memcpy(name, raw, 15);
        name[15] = 0;
        OZK_TRACE("ipc: client record of %s refused\n", name);
        ses_dropvc(name, uint8_t(r.netnum), 0xFF);
        close(fd);
        logmsg(6022);
        return;
    }
    if (srv_transport.sync(r.netnum, fd) < 0) {
        ses_dropvc(r.name, uint8_t(r.netnum), 0xFF);
        logmsg(6021);
        close(fd);
        return;
    }
    SmbSession *s = sesalloc(r.netnum, fd, r.name, r.devname);
    if (!s) {
        OZK_TRACE("ipc: no session for %s on network %d\n", r.name, int(r.netnum));
        close(fd);
        logmsg(6022);
        return;
    }
    if (r.ripl)
        s->flags |= SES_REMOTEBOOT;
    // The client's negotiate request was read before the connection was passed on, so it is
    // answered from the record; no worker will see that message arrive.
    if (r.negread)
        ipc_negotiate_passed(fd, s, r.dialect_pos, r.dialect_index, r.pid, r.mid);
    // From here on only the workers count themselves on the session.
    s->busy = 0;
    // Polling starts last: from here on input queues the session to the SMB workers, so its flags,
    // dialect and busy count must already be set.
    if (fpoll_add(fd, queue_put, srv_smbq, reinterpret_cast<intptr_t>(s), 0) != 0) {
        OZK_TRACE("ipc: connection %d of %s cannot be polled\n", fd, r.name);
        nb_close(s->netidx[0], fd);
        ses_drop(&ctx->req, s);
    }
}

// Sends the reply header with the 2-byte status 0xFFFF of a failed forwarded transaction.
void answer_failed(IpcContext *ctx) {
    static const unsigned char status[2] = {0xFF, 0xFF};
    ctx->rhdr.length = 2;
    McpPiece pieces[] = {{2, status}, {0, nullptr}};
    if (write_message(ctx->rhdr, pieces) != 0) {
        logmsg(6022);
        ipc_end(ctx);
    }
}

void dispatch(IpcContext *ctx) {
    const CtrlMessage &m = ctx->msg;
    // The reply header is filled before the handler runs, so a handler can set its length and
    // param. Task number, sequence and cookie are copied from the request; by these three the
    // asker's side finds the waiting task again.
    ctx->rhdr = {CTRLMSG_REPLY, m.taskid, m.seq, m.type, 0, 0, m.replyslot, srv_pipefd};
    const McpEntry *e = mcp_entry(m.type);
    // A known type without a handler counts as result 0, so if its row asks for a reply, an empty
    // one is still sent.
    int r = e && e->handler ? e->handler(ctx) : 0;
    if (!e || !e->wait)
        return;
    // Negative results: for the two relayed transaction types, -2 passes a descriptor over the
    // pipe in place of a message, provided a session exists, and other values send the 0xFFFF
    // status. For the remaining types the failure is logged and nothing is sent. A positive result
    // sends nothing either.
    if (r < 0) {
        if (m.type == _mcp_TRANSALL || m.type == _mcp_TRANSONE) {
            if (r == -2) {
                SmbSession *cur = nullptr;
                if (!sesnext(&cur))
                    ipc_end(ctx);
                int err = 0;
                if (pipe_sendfd(srv_pipefd, srv_pipefd, &err) != 0)
                    ipc_end(ctx);
            } else {
                answer_failed(ctx);
            }
            return;
        }
        logmsg(6022);
        return;
    }
    if (r != 0 || !e->send)
        return;
    McpPiece pieces[] = {{uint32_t(ctx->rhdr.length), ctx->rpayload}, {0, nullptr}};
    // The header must not announce bytes that do not follow, or the reader would take the next
    // header for payload. A negative length, or a positive one without a payload, is sent as an
    // empty reply.
    if (ctx->rhdr.length < 0 || (ctx->rhdr.length > 0 && !ctx->rpayload))
        ctx->rhdr.length = 0, pieces[0] = {0, nullptr};
    if (write_message(ctx->rhdr, pieces) != 0) {
        logmsg(6022);
        ipc_end(ctx);
    }
}

// The control daemon's schedule: every print window applied once.
int mcp_prqsched(IpcContext *) {
    PrintQueueScheduleAll();
    return 0;
}

// Runs on the first use of the table, from mcp_entry or mcp_sethandler. The ready flag keeps a
// second run from overwriting a handler that mcp_sethandler has installed since.
void table_init() {
    static bool ready;
    if (ready)
        return;
    ready = true;
    for (int t = 0; t < SRV_MCP_TYPES; t++) {
        table[t].wait = uint8_t(srv_mcp_wait(t));
        table[t].send = uint16_t(srv_mcp_send(t));
    }
    table[_mcp_TRANSALL].handler = smb_transrelay;
    table[_mcp_TRANSONE].handler = smb_transrelay;
    table[_mcp_ADMCLOSE].handler = mcp_admclose;
    table[_mcp_DELSHARE].handler = mcp_delshare;
    table[_mcp_UPDCLIENT].handler = mcp_updclient;
    table[_mcp_DELSESS].handler = mcp_delsess;
    table[_mcp_AUTODISC].handler = mcp_autodisc;
    table[_mcp_TUNABLES].handler = mcp_tunables;
    table[_mcp_PRQSCHED].handler = mcp_prqsched;
    table[_mcp_DELETECLIENT].handler = mcp_deleteclient;
    table[_mcp_LETEMIN].handler = mcp_letemin;
    table[_mcp_PWCHANGE].handler = mcp_pwchange;
    table[_mcp_RPCENUM].handler = mcp_rpcenum;
}

// The C string at off inside the payload, or null when it does not end there.
const char *payload_string(const IpcContext *ctx, int32_t off) {
    if (!ctx->payload || off < 0 || off >= ctx->msg.length)
        return nullptr;
    // The search stops at the payload's end: with length 10 and off 4 it looks at bytes 4 to 9,
    // and a string without a NUL there is refused. Callers may use strlen on the result.
    const void *nul = memchr(ctx->payload + off, 0, size_t(ctx->msg.length - off));
    return nul ? reinterpret_cast<const char *>(ctx->payload + off) : nullptr;
}

} // namespace

const McpEntry *mcp_entry(int type) {
    table_init();
    return type >= 0 && type < SRV_MCP_TYPES ? &table[type] : nullptr;
}

int mcp_sethandler(int type, McpHandler handler) {
    table_init();
    if (type < 0 || type >= SRV_MCP_TYPES)
        return -1;
    table[type].handler = handler;
    return 0;
}

int32_t mcp_cookie(const SrvTaskRec *rec) {
    // Generation 3 and index 5 give 0x00030005, which rec_of_cookie splits again.
    return rec ? int32_t(uint32_t(rec->gen) << 16 | rec->index) : 0;
}

SrvTaskRec *srv_taskrec_add(Task *task) {
    // The list is circular around srv_tasks, with a null next meaning it was never set up. The
    // walks over it test for that first, since they stop only on meeting the head again.
    if (!srv_tasks.next)
        srv_tasks.next = srv_tasks.prev = &srv_tasks;
    SrvTaskRec *rec = static_cast<SrvTaskRec *>(lmcalloc(1, sizeof(SrvTaskRec)));
    if (!rec)
        return nullptr;
    rec->task = task;
    rec->replyslot = -1;
    give_index(rec);
    enqueue(&srv_tasks, rec);
    return rec;
}

SrvTaskRec *srv_taskrec_self(void) {
    Task *me = CurTask;
    if (!me || !srv_tasks.next)
        return nullptr;
    for (SrvTaskRec *r = srv_tasks.next; r != &srv_tasks; r = r->next)
        if (r->task == me)
            return r;
    return nullptr;
}

const McpReply *mcpreply(void) {
    SrvTaskRec *rec = srv_taskrec_self();
    return rec && rec->delivered ? &rec->reply : nullptr;
}

// Returns 0 once the message is written or, for a type that waits, once the answer is in the
// task's record, where mcpreply finds it. -1 covers an oversized payload, a failed write and a
// broken wait.
extern "C" int mcpsend(int type, const McpPiece *pieces, const uint32_t *param) {
    const bool wait = srv_mcp_wait(type) != 0;
    SrvTaskRec *rec = srv_taskrec_self();
    // The RPC run time's call workers (which live as long as the process) get their record on
    // their first question, so that the reply finds them.
    if (!rec && wait && CurTask && srv_tasks.next)
        rec = srv_taskrec_add(CurTask);
    CtrlMessage h = {CTRLMSG_REQUEST, CTRLMSG_NOREPLY, CTRLMSG_NOREPLY, type, 0, 0, 0, srv_pipefd};
    // Summed in 64 bits so that large 32-bit piece lengths cannot wrap past the limit check. The
    // check comes before the record is touched, so a refused call leaves the last reply readable.
    uint64_t total = 0;
    for (const McpPiece *p = pieces; p && p->data; p++)
        total += p->length;
    if (total > CTRLMSG_MAXPAYLOAD)
        return -1;
    h.length = int32_t(total);
    h.param = param ? int32_t(*param) : 0;
    if (wait) {
        Task *me = CurTask;
        h.taskid = me ? me->taskno : CTRLMSG_NOREPLY;
        if (rec) {
            seqcounter = CtrlMessage_nextseq(seqcounter);
            give_index(rec);
            // The new generation changes the cookie, so a late answer to this task's previous
            // question no longer finds the record.
            rec->gen++;
            rec->replyslot = seqcounter;
            h.seq = seqcounter;
            h.replyslot = mcp_cookie(rec);
            lmfree(rec->reply.payload);
            rec->reply = {};
            rec->delivered = 0;
        }
    }
    if (write_message(h, pieces) != 0) {
        // A failed write may have left part of a message in the pipe, after which the other end
        // could not find the next header. The pipe is given up for the whole process, not just for
        // this call.
        close_pipe();
        if (rec)
            rec->replyslot = -1;
        return -1;
    }
    if (!wait)
        return 0;
    // Only a task with a record can be found again by the reply.
    if (!rec)
        return -1;
    // deliver hands a reply only to a record with this flag set, and clears it when it does.
    rec->waiting = 1;
    while (!rec->delivered) {
        int r = task_pause();
        // Tested before the pause result: a reply that arrived as the wait was broken off still
        // counts. A wake-up with result 0 and no reply just pauses again, unless the pipe has been
        // closed.
        if (rec->delivered)
            break;
        if (r == kWaitBroken || r != 0 || pipe_closed) {
            rec->waiting = 0;
            rec->replyslot = -1;
            return -1;
        }
    }
    return 0;
}

void (*ipc_negotiate_passed)(int, SmbSession *, int, int, uint16_t, uint16_t) = negotiate_passed;

// Builds the same kind of context as ipc_task, but returns null when memory runs out, after
// freeing what it got, and leaves serverwork at 0.
IpcContext *ipc_newcontext(void) {
    IpcContext *ctx = static_cast<IpcContext *>(lmcalloc(1, sizeof(IpcContext)));
    if (!ctx)
        return nullptr;
    ctx->req.name1 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    ctx->req.name2 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    ctx->req.reply = static_cast<unsigned char *>(lmcalloc(1, 256));
    ctx->req.replysize = 256;
    if (!ctx->req.name1 || !ctx->req.name2 || !ctx->req.reply) {
        lmfree(ctx->req.name1);
        lmfree(ctx->req.name2);
        lmfree(ctx->req.reply);
        lmfree(ctx);
        return nullptr;
    }
    return ctx;
}

// Wakes every task that waits for an answer of ozk.ctrl and lets them run: each finds the pipe
// closed, fails its wait and ends its call, freeing what the call holds, before the process
// ends. Bounded, for a task that waits again elsewhere.
static void release_waiters() {
    if (!srv_tasks.next)
        return;
    for (int round = 0; round < 64; round++) {
        bool left = false;
        // The running task is left out: it is the one carrying out the shutdown. Woken tasks run
        // during task_swtch and clear their waiting flag, so the next round finds fewer; after 64
        // rounds the shutdown goes on regardless.
        for (SrvTaskRec *r = srv_tasks.next; r != &srv_tasks; r = r->next)
            if (r->waiting && r->task && r->task != CurTask) {
                task_enable(r->task);
                left = true;
            }
        if (!left)
            return;
        task_swtch();
    }
}

// Does not return, and callers rely on that by having no code for the failed case after it.
// pipe_closed must be set before release_waiters, because woken tasks test it to leave their wait;
// sessions are closed once those tasks have had their chance to unwind. ctx may be null.
void ipc_end(IpcContext *ctx) {
    if (!pipe_closed) {
        pipe_closed = true;
        fpoll_delete(srv_pipefd);
        close(srv_pipefd);
    }
    release_waiters();
    ses_closeall(ctx ? &ctx->req : nullptr);
    PrintSpoolerClose();
    dl_close();
    exit(1);
}

void ipc_take(IpcContext *ctx) {
    // Payloads of the previous message live until here, so a handler may leave its answer in
    // rpayload without freeing it.
    lmfree(ctx->payload);
    ctx->payload = nullptr;
    lmfree(ctx->rpayload);
    ctx->rpayload = nullptr;
    // A report may be left over from input already taken: never block the process on it.
    struct pollfd p = {srv_pipefd, POLLIN, 0};
    if (str_poll(&p, 1, 0) == 0)
        return;

    unsigned char head[CTRLMSG_SIZE];
    int err = 0;
    // Only 4 bytes are asked for at first, because the next item may be a passed descriptor
    // instead of data; STREAMS reports that as EBADMSG. A short read is completed below: after 1
    // byte, 3 more are read to head + 1.
    int got = pipe_recv(srv_pipefd, head, 4, nullptr, nullptr, nullptr, &err);
    if (got < 0) {
        if (err == EBADMSG) {
            take_connection(ctx);
            return;
        }
        if (err == 11)
            return;
        logmsg(6022);
        ipc_end(ctx);
    }
    if (got < 4 && spiperead(srv_pipefd, head + got, 4 - got) != 0) {
        logmsg(6022);
        ipc_end(ctx);
    }
    if (spiperead(srv_pipefd, head + 4, CTRLMSG_SIZE - 4) != 0) {
        logmsg(6022);
        ipc_end(ctx);
    }
    CtrlMessage_unpack(head, &ctx->msg);
    const CtrlMessage &m = ctx->msg;
    // Checked before the cast to size_t, where a negative length would become huge. With a wrong
    // length the start of the next header is unknown, so the process ends instead of skipping the
    // message.
    if (m.length < 0 || m.length > CTRLMSG_MAXPAYLOAD) {
        logmsg(6023);
        ipc_end(ctx);
    }
    if (m.length > 0) {
        ctx->payload = static_cast<unsigned char *>(lmmalloc(size_t(m.length)));
        if (!ctx->payload) {
            logmsg(6023);
            ipc_end(ctx);
        }
        if (spiperead(srv_pipefd, ctx->payload, m.length) != 0) {
            logmsg(6022);
            ipc_end(ctx);
        }
    }
    if (m.kind == CTRLMSG_REPLY) {
        // When deliver takes the payload, the task's record owns it, and clearing the pointer
        // keeps the next ipc_take from freeing it a second time. A dropped reply's payload stays
        // here and is freed then.
        if (deliver(m, ctx->payload))
            ctx->payload = nullptr;
        else
            OZK_TRACE("ipc: reply type %d task %d seq %d dropped\n", m.type, m.taskid, m.seq);
        return;
    }
    // An unknown kind is survivable, unlike a bad length: its payload has been read, so the pipe
    // stands at the next header.
    if (m.kind != CTRLMSG_REQUEST) {
        logmsg(6022);
        return;
    }
    dispatch(ctx);
}

extern "C" void ipc_task(void) {
    static int counter;
    static char name[16];
    snprintf(name, sizeof name, "Ipc-%d", counter++);
    task_set_name(name);
    taskmark_kind(TK_IPC);
    IpcContext *ctx = static_cast<IpcContext *>(lmcalloc(1, sizeof(IpcContext)));
    if (!ctx)
        LMerror(1, 6008, (char *)nullptr);
    ctx->req.name1 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    ctx->req.name2 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    if (!ctx->req.name1 || !ctx->req.name2)
        LMerror(1, 6009, (char *)nullptr);
    ctx->req.reply = static_cast<unsigned char *>(lmcalloc(1, 256));
    if (!ctx->req.reply)
        LMerror(1, 6010, (char *)nullptr);
    ctx->req.replysize = 256;
    // The control daemon's messages are the server's own work.
    ctx->req.serverwork = 1;
    task_SetSStructPtr(&ctx->req);
    for (;;) {
        fpoll_reset();
        intptr_t fd = 0, events = 0;
        taskmark_wait(TW_TASKQUEUE);
        queue_get(srv_ipcq, &fd, &events);
        taskmark_wait(TW_RUNNING);
        if (pipe_closed)
            ipc_end(ctx);
        if (fd != srv_pipefd) {
            logmsg(6019);
            ipc_end(ctx);
        }
        if (events & (POLLERR | POLLHUP | POLLNVAL))
            ipc_end(ctx);
        ipc_take(ctx);
    }
}

// ----- Handlers -----

int ses_markdelete(const char *name, int net, int vc, int reason) {
    SmbSession *s = sesfind(name, net, vc);
    if (!s)
        return 0;
    OZK_TRACE("ses_markdelete %s reason %d\n", name, reason);
    s->flags |= SES_DISCONNECT;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        if (uint8_t *tf = tree_flagsp(static_cast<TreeConnect *>(o)))
            *tf |= 0x01;
        s->flags |= SES_TREESMARKED;
        // nextptr gives the following cursor in next; 0 means this was the last tree.
        if (next == 0)
            break;
        cur = next;
    }
    if (srv_smbq)
        queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
    return 1;
}

int mcp_autodisc(IpcContext *) {
    // Minutes to seconds in 64 bits. The word is read as signed, so a stored 0xFFFFFFFF becomes
    // -60 and, like 0, turns automatic disconnection off.
    int64_t t = int64_t(int32_t(srv_param(SC_AUTODISCONNECT, 0))) * 60;
    if (t <= 0)
        return 0;
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        if (!s->dialect || !(s->dialect->protoflags & 0x08))
            continue;
        if (s->flags & SES_DISCONNECT)
            continue;
        // With a setting of 10 the limit is 600 seconds: a session idle for 600 stays, one idle
        // for 601 goes on to the next tests. The signed difference keeps an atime later than
        // srvnow from looking like a very long idle time.
        if (int64_t(srvnow) - int64_t(s->atime) <= t)
            continue;
        // A session being served, or one with disk files open, is spared however long it has been
        // idle.
        if (s->busy > 0 || ses_diskopens(s) > 0)
            continue;
        if (ses_markdelete(s->clientname, s->netidx[0], s->netidx[1], 2) == 1)
            srv_count(SC_AUTODISCONNECTS, 1);
    }
    return 0;
}

int mcp_tunables(IpcContext *ctx) {
    static char value[INITUPLE_VALUELEN];
    for (;;) {
        IniKeyId id = 0;
        // The tuples are read straight from the pipe, behind the message, not from ctx->payload.
        // They must be consumed up to the end marker, even those with unknown ids, or ipc_take
        // would read the rest as a header.
        if (ozkgtuple(srv_pipefd, &id, value) == 0) {
            if (Ini_kadd(id, value) < 0)
                OZK_TRACE("ipc: tuple with unknown key id %#x ignored\n", unsigned(id));
            continue;
        }
        if (id == INITUPLE_END)
            return 0;
        logmsg(6022);
        ipc_end(ctx);
    }
}

int mcp_delsess(IpcContext *ctx) {
    const char *name = payload_string(ctx, 4);
    if (!name)
        return 0;
    // Payload: 4 bytes not used here, the name with its NUL, then network and VC number, one byte
    // each. For the name "ABC" after is 4 + 3 + 1 = 8, so bytes 8 and 9 are read and the length
    // must be at least 10.
    int32_t after = 4 + int32_t(strlen(name)) + 1;
    if (after + 2 > ctx->msg.length)
        return 0;
    ses_markdelete(name, ctx->payload[after], ctx->payload[after + 1], 3);
    return 0;
}

int mcp_pwchange(IpcContext *ctx) {
    const char *name = payload_string(ctx, 0);
    if (!name)
        return 0;
    size_t n = strlen(name);
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        const SECURITY_TOKEN *tok = s->curuser ? s->curuser->ctx.Token : nullptr;
        // Equal lengths are required first, so "bob" does not match the token of "bobby"; the
        // comparison then ignores case. Only a session's current user is looked at, and every
        // matching session is flagged.
        if (!tok || !tok->AccountName.Buffer || tok->AccountName.Length != n)
            continue;
        if (strncmpi(tok->AccountName.Buffer, name, int(n)) == 0)
            s->flags2 |= 0x01;
    }
    return 0;
}

// lanman.ini change callback: a key changed while serving a client's request goes to ozk.ctrl.
extern "C" void srv_inichange(IniKeyId id, int) {
    SmbRequest *req = srv_curreq();
    // Changes made outside a client's session stop here. The IPC task's own context starts without
    // a session, so settings it takes from ozk.ctrl are not sent back.
    if (!req || !req->session || pipe_closed)
        return;
    if (mcpsend(_mcp_RESYNCB, nullptr, nullptr) != 0)
        return;
    // The key's tuple and the end marker follow the request as bare pipe data. If either fails,
    // the reader would be left waiting in the middle of the list, so the pipe is closed.
    if (ozkstuple(srv_pipefd, id) != 0 || ozkstuple(srv_pipefd, IniKeyId(INITUPLE_END)) != 0)
        close_pipe();
}
