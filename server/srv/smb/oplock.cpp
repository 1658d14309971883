// Oplock breaks. The open-file table calls the break callbacks with its locks held, so they only
// queue; the queue is sent by oplock_flush once the table call has returned.
#include <string.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/ipc.h"
#include "srvsmb/oplock.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "svc/taskmark.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "core/scnts.h"

namespace {

// count tells oplock_sendbreak whether to add the break to the session's oplockbreaks, which makes
// smb_readraw stop early.
struct Pending {
    uint32_t pid, tree;
    uint16_t fid;
    uint8_t tolevel2, count;
};
constexpr int kMaxPending = 64;
Pending pending[kMaxPending];
int npending;

// Tasks waiting for a break, each on its own stack.
struct Waiter {
    Waiter *next;
    Task *task;
    uint32_t id;
    bool timedout;
};
Waiter *waiters;

// Runs under the table's locks, so it neither sends nor waits for room: with 64 entries queued,
// the next is dropped with a trace.
void queue_break(uint32_t pid, uint32_t tree, uint16_t fid, int tolevel2, int count) {
    if (npending == kMaxPending) {
        OZK_TRACE_TRY("oplock: break queue full, break of fid %u dropped\n", fid);
        return;
    }
    pending[npending++] = {pid, tree, fid, uint8_t(tolevel2 ? 1 : 0), uint8_t(count)};
}

uint32_t self_pid() {
    return uint32_t(getpid());
}

// The session and TID of a tree key of this process.
bool find_tree(uint32_t key, SmbSession **ses, uint16_t *tid) {
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        int cur = 0, next = 0;
        for (;;) {
            void *o = PtrMap.nextptr(s->treemap, &cur, &next);
            if (o == MAP_NONE)
                break;
            if (tree_key(static_cast<TreeConnect *>(o)) == key) {
                *ses = s;
                *tid = uint16_t(cur);
                return true;
            }
            if (next == 0)
                break;
            cur = next;
        }
    }
    return false;
}

void timeout_cb(void *arg) {
    Waiter *w = static_cast<Waiter *>(arg);
    w->timedout = true;
    task_enable(w->task);
}

int group_of(const Task *t) {
    return -(t->taskno + 2);
}

} // namespace

// Builds a LOCKING_ANDX request that the server itself starts: MID 0xFFFF marks it as answering no
// client request. The 8 words begin at byte 33, which puts the FID at 37.
void oplock_breakmsg(unsigned char m[OPLOCK_BREAK_SIZE], uint16_t tid, uint16_t fid, int tolevel2) {
    memset(m, 0, OPLOCK_BREAK_SIZE);
    memcpy(m, "\xffSMB", 4);
    m[4] = 0x24;
    smb_put16(m + 24, tid);
    smb_put16(m + 26, 0xFFFF);
    smb_put16(m + 30, 0xFFFF);
    m[32] = 8;
    m[33] = 0xFF;
    smb_put16(m + 37, fid);
    m[39] = 0x02;
    m[40] = tolevel2 ? 1 : 0;
}

void oplock_sendbreak(uint32_t tree, uint16_t fid, int tolevel2, int count) {
    SmbSession *s = nullptr;
    uint16_t tid = 0;
    if (!find_tree(tree, &s, &tid))
        return;
    // Never into the middle of a raw read's data.
    for (int i = 0; i < 64 && s->busy > 0 && (s->flags2 & 0x08); i++) {
        // Lets smb_readraw, which holds bit 0x08 between pieces, go on. The tree may be gone
        // afterwards, so it is looked up again before s is used. After 64 turns the break goes out
        // anyway.
        task_yield();
        if (!find_tree(tree, &s, &tid))
            return;
    }
    unsigned char m[OPLOCK_BREAK_SIZE];
    oplock_breakmsg(m, tid, fid, tolevel2);
    srv_count(tolevel2 ? SC_OPLOCKTOLEVEL2 : SC_OPLOCKTONONE, 1);
    if (s->fd >= 0) {
        srv_transport.send(s->netidx[0], s->fd, reinterpret_cast<char *>(m), OPLOCK_BREAK_SIZE, 0);
        if (count) {
            // A negative count starts again from 0, so that one break makes it positive: -3
            // becomes 1, not -2.
            if (s->oplockbreaks < 0)
                s->oplockbreaks = 0;
            s->oplockbreaks++;
        }
    }
}

// The 12 bytes are laid out as mcp_freeoplock reads them: PID at 0, tree key at 4, FID at 8, the
// flags at 10 and 11. Change both together.
void oplock_forward(uint32_t pid, uint32_t tree, uint16_t fid, int tolevel2, int count) {
    unsigned char msg[12];
    smb_put32(msg, pid);
    smb_put32(msg + 4, tree);
    smb_put16(msg + 8, fid);
    msg[10] = tolevel2 ? 1 : 0;
    msg[11] = uint8_t(count);
    McpPiece pieces[] = {{sizeof msg, msg}, {0, nullptr}};
    mcpsend(_mcp_FREEOPLOCK, pieces, nullptr);
}

void oplock_breakcb(uint32_t id, int tolevel2) {
    uint32_t pid = 0, tree = 0;
    uint16_t fid = 0;
    if (Filedata_infoenumid(id, &pid, &tree, &fid) == -1)
        return;
    queue_break(pid, tree, fid, tolevel2, 1);
}

// oplock_init registers this with the table. The break leaves no oplock at all and isn't counted,
// so it doesn't cut a raw read short.
void oplock2_notify(uint32_t pid, uint32_t tree, uint16_t fid) {
    queue_break(pid, tree, fid, 0, 0);
}

void oplock_flush(void) {
    // Sending may switch tasks, and another task may queue meanwhile: take one at a time.
    while (npending > 0) {
        Pending p = pending[0];
        // Removed before sending, so that another task that flushes during a yield can't send it
        // twice.
        memmove(pending, pending + 1, size_t(--npending) * sizeof(Pending));
        if (p.pid == self_pid())
            oplock_sendbreak(p.tree, p.fid, p.tolevel2, p.count);
        else
            oplock_forward(p.pid, p.tree, p.fid, p.tolevel2, p.count);
    }
}

// Returns the table's last answer. Only -1 with an id that has bits besides 0x02 is waited for: id
// 5 waits, while ids 0 and 2 return at once.
int waitoplockbreak(uint64_t dev, uint64_t ino, const struct stat *st) {
    if (srv_param(SC_USEOPLOCKS, 1) == 0)
        return 0;
    int id = 0;
    int r = Filedata_checkoplock(dev, ino, 0, st, &id, nullptr);
    if (!(r == -1 && (uint32_t(id) & ~0x02u)))
        return r;
    Task *me = task_get_taskid();
    int savedgid = me->gid;
    uint32_t secs = srv_param(SC_OPLOCKTIMEOUT, 30);
    if (secs < 1)
        secs = 1;
    for (;;) {
        r = Filedata_checkoplock(dev, ino, 0, st, &id, oplock_breakcb);
        oplock_flush();
        if (!(r == -1 && (uint32_t(id) & ~0x02u)))
            break;
        // Linked before the pause so that oplock_wake can find it. It lives in this iteration's
        // stack frame, so it must be unlinked before the iteration ends.
        Waiter w{waiters, me, uint32_t(id), false};
        waiters = &w;
        taskmark_wait(OPLOCK_TASKWAIT);
        task_set_gid(group_of(me));
        Callout *c = callout_add(timeout_cb, &w, int(secs), 0);
        task_pause();
        // A callout that has fired is not deleted again; one left running would write into w after
        // it is gone.
        if (!w.timedout && c)
            callout_deleteid(c);
        for (Waiter **pp = &waiters; *pp; pp = &(*pp)->next)
            if (*pp == &w) {
                *pp = w.next;
                break;
            }
        task_set_gid(savedgid);
        taskmark_wait(TW_RUNNING);
        if (w.timedout) {
            OZK_TRACE("oplock: break of table id %d timed out, released by force\n", id);
            // The forced release doesn't end the wait by itself: the loop asks the table again, as
            // it does after an ordinary wake-up.
            Filedata_oplock(1, uint32_t(id), dev, ino);
        }
    }
    return r;
}

void oplock_wake(uint32_t id) {
    for (Waiter *w = waiters; w; w = w->next)
        if (w->id == id)
            task_enable(w->task);
}

void oplock_released(uint32_t id, uint64_t dev, uint64_t ino) {
    oplock_wakeall(id, oplock_breaker(id, dev, ino));
}

int oplock_breaker(uint32_t id, uint64_t dev, uint64_t ino) {
    return Filedata_oplock(3, id, dev, ino);
}

// breaker is the table's answer from oplock_breaker. Local waiters are woken in any case; the
// message goes out unless the breaker is this process.
void oplock_wakeall(uint32_t id, int breaker) {
    oplock_wake(id);
    if (breaker != int(self_pid())) {
        unsigned char msg[4];
        smb_put32(msg, id);
        McpPiece pieces[] = {{sizeof msg, msg}, {0, nullptr}};
        mcpsend(_mcp_WAKEUPOPLOCK, pieces, nullptr);
    }
}

int mcp_freeoplock(IpcContext *ctx) {
    if (!ctx->payload || ctx->msg.length < 12)
        return -1;
    const unsigned char *p = ctx->payload;
    if (smb_get32(p) == self_pid())
        oplock_sendbreak(smb_get32(p + 4), smb_get16(p + 8), p[10], p[11]);
    return 0;
}

// Wakes only waiters of this process and sends nothing on, so a wake-up can't circle between
// processes.
int mcp_wakeupoplock(IpcContext *ctx) {
    if (!ctx->payload || ctx->msg.length < 4)
        return -1;
    oplock_wake(smb_get32(ctx->payload));
    return 0;
}

void oplock_init(void) {
    Filedata_setfunc(oplock2_notify);
    mcp_sethandler(_mcp_FREEOPLOCK, mcp_freeoplock);
    mcp_sethandler(_mcp_WAKEUPOPLOCK, mcp_wakeupoplock);
}
