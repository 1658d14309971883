// Named-pipe broker: the pipe task serves the code-1 channels of pipe server programs, the
// request workers serve the pipe messages of the server processes. Both run in ozk.ctrl's
// cooperative scheduler, so nothing here locks.
#include "pipeserv.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ipc.h"
#include "ctrlcom.h"
#include "mcpwork.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace {

// Longest pipe name kept (a make record holds at most 51 characters).
constexpr size_t kNameMax = NMP_READMAX;
// Buffer size in bytes for a pipe whose first make record gives 0 for its output or input size.
constexpr int kDefaultSize = 1024;

// One entry per folded pipe name, shared by the instances of all server programs. count is the
// number of those instances; unref_pipe frees the entry when it drops to 0.
struct PipeEntry {
    PipeEntry *next;
    char name[kNameMax + 1];
    uint16_t omode, pmode, outsize, insize;
    uint32_t timeout;
    int count;
    // Set when h_waitpipe finds no listening instance; the next connect request that starts
    // listening clears it and relays the wake-up.
    int waitpending;
};

struct PipeServer;

// One instance of a pipe, owned by the program that made it. An unused descriptor or handle is -1,
// never 0, so a new instance must have handle, pending and end set before anything can free it.
struct Instance {
    Instance *next;
    PipeServer *srv;
    PipeEntry *pipe;
    // The program's own 16-bit handle, -1 until its confirm record arrives.
    int handle;
    // Names the instance to the server processes. do_disconnect assigns a new one, so a late close
    // from the former client no longer finds the instance.
    uint32_t id;
    int pending; // client end waiting for the connect notice
    int end;     // ozk.ctrl's end of the data pipe
    // A connect request moves NMI_CREATED to NMI_LISTENING. An open then leads to NMI_CONNECTED if
    // the program is waiting, otherwise to NMI_CLIENTWAIT until its next connect request. A
    // disconnect goes back to NMI_CREATED.
    int state;
    char *s1, *s2;
    uint32_t w1, w2;
};

// One connected pipe server program, keyed by its channel descriptor, which it owns together with
// its instances.
struct PipeServer {
    PipeServer *next;
    int fd;
    // Set from the poll event until pipeserv_serve runs, so a channel is not queued twice.
    int queued;
    Instance *insts;
    // Set while a blocking connect request on waitpipe is unanswered; the connect notice sent by
    // h_openpipe is then its reply.
    int connwait;
    PipeEntry *waitpipe;
};

PipeEntry *pipes = nullptr;
PipeServer *servers = nullptr;
uint32_t nextid = 0;
// Null when no pipe task exists; channel_ready then serves the channel directly.
TaskQueue *pipeq = nullptr;

// Record fields are little-endian whatever the host order: the bytes 00 04 give 1024.
uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

// Pipe names are kept lower case with "/" for "\".
void fold(const char *in, char *out) {
    // "\PIPE\Foo" becomes "/pipe/foo". Longer input is cut at kNameMax, so out needs kNameMax + 1
    // bytes and callers check the length first.
    size_t i = 0;
    for (; in[i] != '\0' && i < kNameMax; i++)
        out[i] = in[i] == '\\' ? '/' : (char)tolower((unsigned char)in[i]);
    out[i] = '\0';
}

// Overlong names are refused before folding, because a truncated key could match a different pipe.
PipeEntry *find_pipe(const char *name) {
    if (strlen(name) > kNameMax)
        return nullptr;
    char key[kNameMax + 1];
    fold(name, key);
    for (PipeEntry *e = pipes; e != nullptr; e = e->next)
        if (strcasecmp(e->name, key) == 0)
            return e;
    return nullptr;
}

// Drops one instance's hold on the entry; e may be gone on return.
void unref_pipe(PipeEntry *e) {
    if (--e->count > 0)
        return;
    for (PipeEntry **pp = &pipes; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == e) {
            *pp = e->next;
            break;
        }
    // A program still waiting on this entry must forget it before the free: h_openpipe compares
    // waitpipe by address, and a later entry could get the same one.
    for (PipeServer *s = servers; s != nullptr; s = s->next)
        if (s->waitpipe == e) {
            s->waitpipe = nullptr;
            s->connwait = 0;
        }
    lmfree(e);
}

// Leaves the poll set before closing, so the poller never holds a descriptor number that the
// system may hand out again. A second call does nothing because end is then -1.
void untrack(Instance *in) {
    if (in->end >= 0) {
        fpoll_delete(in->end);
        close(in->end);
        in->end = -1;
    }
}

// Unlinks the instance, closes both descriptors it may hold and releases its pipe. The program is
// not told. The caller must not touch the instance afterwards, nor its PipeEntry unless another
// instance keeps it.
void free_instance(Instance *in) {
    PipeServer *s = in->srv;
    for (Instance **pp = &s->insts; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == in) {
            *pp = in->next;
            break;
        }
    untrack(in);
    if (in->pending >= 0)
        close(in->pending);
    // Read before the instance is freed; the unref comes last because it may free the entry too.
    PipeEntry *e = in->pipe;
    lmfree(in->s1);
    lmfree(in->s2);
    lmfree(in);
    unref_pipe(e);
}

// Handles are compared as 16 bits. The test for >= 0 keeps unconfirmed instances out: their -1
// would otherwise match a request for handle 0xFFFF.
Instance *by_handle(PipeServer *s, int handle) {
    for (Instance *in = s->insts; in != nullptr; in = in->next)
        if (in->handle >= 0 && (uint16_t)in->handle == (uint16_t)handle)
            return in;
    return nullptr;
}

// Searches every program, since a server process knows an instance by its id alone.
Instance *by_id(uint32_t id) {
    for (PipeServer *s = servers; s != nullptr; s = s->next)
        for (Instance *in = s->insts; in != nullptr; in = in->next)
            if (in->id == id)
                return in;
    return nullptr;
}

// Both lists are newest first, so the most recently registered program with a listening instance
// wins, and within it the newest instance.
Instance *listening(PipeEntry *e) {
    for (PipeServer *s = servers; s != nullptr; s = s->next)
        for (Instance *in = s->insts; in != nullptr; in = in->next)
            if (in->pipe == e && in->state == NMI_LISTENING)
                return in;
    return nullptr;
}

PipeServer *server_of(int fd) {
    for (PipeServer *s = servers; s != nullptr; s = s->next)
        if (s->fd == fd)
            return s;
    return nullptr;
}

// A hang-up on ozk.ctrl's end of a data pipe frees the instance.
int end_ready(void *arg, intptr_t, intptr_t events) {
    if (events & (POLLHUP | POLLERR | POLLNVAL))
        free_instance(static_cast<Instance *>(arg));
    return 0;
}

// With the event mask set to 0, data on the pipe does not wake the scheduler, while poll still
// reports hang-ups and errors. On failure end is already stored, so the caller has to close it and
// reset the field to -1.
int track(Instance *in, int end) {
    in->end = end;
    if (fpoll_add(end, end_ready, in, 0, POLLIN) != 0)
        return -1;
    fpoll_event(end, 0);
    return 0;
}

// Sends one record to a pipe server program, then a descriptor when pass >= 0. 0 or -1.
int tell(PipeServer *s, const unsigned char *rec, int n, int pass) {
    int err = 0;
    if (pipe_send(s->fd, rec, n, nullptr, 0, 0, &err) != 0) {
        OZK_TRACE("pipeserv: send to channel %d failed, err %d\n", s->fd, err);
        return -1;
    }
    // The failure here comes after the record went out, so the program has a reply without its
    // descriptor. Callers that pass one free the instance on -1.
    if (pass >= 0 && pipe_sendfd(s->fd, pass, &err) != 0) {
        OZK_TRACE("pipeserv: descriptor pass on channel %d failed, err %d\n", s->fd, err);
        return -1;
    }
    return 0;
}

int result(PipeServer *s, int code, int res) {
    unsigned char rec[2] = {(unsigned char)code, (unsigned char)res};
    return tell(s, rec, 2, -1);
}

// The connect notice: the opening client's strings and words, and its end unless there is none.
int notice(Instance *in, int pass) {
    size_t l1 = in->s1 ? strlen(in->s1) : 0, l2 = in->s2 ? strlen(in->s2) : 0;
    // Three header bytes, two NUL-terminated strings and two 32-bit words. For "AB" and "C" that
    // is 16 bytes, with the strings at 3 and 6 and the words at 8 and 12. The terminators are the
    // zero bytes left by the allocation.
    size_t n = 3 + l1 + 1 + l2 + 1 + 8;
    unsigned char *rec = (unsigned char *)lmcalloc(1, n);
    if (rec == nullptr)
        return -1;
    rec[0] = NMP_CONNECT;
    rec[1] = 0;
    // 1 tells the program that no descriptor follows: the client is on the pair whose other end
    // the program already got from its make or disconnect.
    rec[2] = pass < 0 ? 1 : 0;
    if (l1)
        memcpy(rec + 3, in->s1, l1);
    if (l2)
        memcpy(rec + 4 + l1, in->s2, l2);
    put32(rec + 5 + l1 + l2, in->w1);
    put32(rec + 9 + l1 + l2, in->w2);
    int r = tell(in->srv, rec, (int)n, pass);
    lmfree(rec);
    return r;
}

// Tells every process in the service table that the pipe is listening again; the name travels with
// its NUL.
void relay_wakepipe(const char *name) {
    int *list = nullptr;
    int n = Slist.list_pipes(&list, -1);
    int32_t len = (int32_t)strlen(name) + 1;
    CtrlMessage m = {CTRLMSG_REQUEST, 0, 0, _mcp_WAKEPIPE, len, 0, 0, 0};
    for (int i = 0; i < n; i++)
        mcp_send_request(list[i], &m, name);
    lmfree(list);
}

// A NUL-terminated name inside [from, n) of rec; null otherwise.
const char *name_in(const unsigned char *rec, int n, int from) {
    if (n <= from || memchr(rec + from, 0, (size_t)(n - from)) == nullptr)
        return nullptr;
    return (const char *)rec + from;
}

// ---- requests of a pipe server program ----------------------------------------------------

void do_make(PipeServer *s, const unsigned char *rec, int n) {
    const char *name = name_in(rec, n, 13);
    // A one-character name with its NUL already needs 15 bytes.
    if (n <= 14 || name == nullptr || name[0] == '\0' || strlen(name) > kNameMax) {
        result(s, NMP_MAKE, NMP_ENOPATH);
        return;
    }
    uint16_t omode = get16(rec + 1), pmode = get16(rec + 3);
    PipeEntry *e = find_pipe(name);
    bool fresh = e == nullptr;
    if (!fresh) {
        // The limit comes from the first make of the name, since pmode is stored only for a fresh
        // entry. 0xFF means unlimited.
        int max = e->pmode & NMP_MAXINST;
        if (max != 0xFF && e->count >= max) {
            result(s, NMP_MAKE, NMP_EBUSY);
            return;
        }
        if ((pmode & NMP_READMSG) && !(e->pmode & NMP_TYPEMSG)) {
            result(s, NMP_MAKE, NMP_EINVAL);
            return;
        }
        // Counted before the instance exists, so the failure paths below undo it with unref_pipe,
        // which also removes a fresh entry.
        e->count++;
    } else {
        if ((pmode & NMP_READMSG) && !(pmode & NMP_TYPEMSG)) {
            result(s, NMP_MAKE, NMP_EINVAL);
            return;
        }
        e = (PipeEntry *)lmcalloc(1, sizeof(PipeEntry));
        if (e == nullptr) {
            result(s, NMP_MAKE, NMP_ENOMEM);
            return;
        }
        fold(name, e->name);
        e->count = 1;
        e->next = pipes;
        pipes = e;
    }
    Instance *in = (Instance *)lmcalloc(1, sizeof(Instance));
    if (in == nullptr) {
        result(s, NMP_MAKE, NMP_ENOMEM);
        unref_pipe(e);
        return;
    }
    in->srv = s;
    in->pipe = e;
    in->handle = -1;
    in->pending = -1;
    in->end = -1;
    in->state = NMI_CREATED;
    // fds[0] stays here as the instance's end, fds[1] goes to the program.
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) != 0) {
        lmfree(in);
        result(s, NMP_MAKE, NMP_ENOFILES);
        unref_pipe(e);
        return;
    }
    in->id = nextid++;
    // Each make replaces omode, so h_openpipe checks access against the latest one; the other
    // settings stay as the first make gave them.
    e->omode = omode;
    if (fresh) {
        uint16_t out = get16(rec + 5), insz = get16(rec + 7);
        e->pmode = pmode;
        e->outsize = out ? out : kDefaultSize;
        e->insize = insz ? insz : kDefaultSize;
        e->timeout = get32(rec + 9);
    }
    in->next = s->insts;
    s->insts = in;
    // The make still succeeds when the end cannot be polled. With end at -1, h_openpipe gives the
    // client a new pair instead.
    if (track(in, fds[0]) != 0) {
        close(fds[0]);
        in->end = -1;
    }
    unsigned char ok[2] = {NMP_MAKE, NMP_OK};
    int r = tell(s, ok, 2, fds[1]);
    // The program has its own copy by now. Keeping this one open would stop the hang-up on fds[0]
    // from showing when the program closes its end.
    close(fds[1]);
    if (r != 0)
        free_instance(in);
}

// The make reply holds no identifier, so confirmations are matched to makes by order: after two
// makes the first confirm goes to the older instance. No reply is sent.
void do_confirm(PipeServer *s, const unsigned char *rec, int n) {
    if (n < 3)
        return;
    Instance *first = nullptr;
    for (Instance *in = s->insts; in != nullptr; in = in->next)
        if (in->handle == -1)
            first = in; // the list is newest first: the oldest unconfirmed one
    if (first != nullptr)
        first->handle = get16(rec + 1);
}

// The flags are at 2, the handle at 3 and the name from 5. The handle must belong to an instance
// of the named pipe, otherwise the reply is NMP_EBADPIPE.
void do_connect(PipeServer *s, const unsigned char *rec, int n) {
    const char *name = n >= 6 && rec[n - 1] == '\0' ? (const char *)rec + 5 : nullptr;
    PipeEntry *e = name != nullptr && name[0] != '\0' ? find_pipe(name) : nullptr;
    Instance *in = e != nullptr ? by_handle(s, get16(rec + 3)) : nullptr;
    if (in == nullptr || in->pipe != e) {
        result(s, NMP_CONNECT, NMP_EBADPIPE);
        return;
    }
    switch (in->state) {
    // A client opened the pipe after an earlier connect request that did not wait; this request
    // collects its notice.
    case NMI_CLIENTWAIT: {
        in->state = NMI_CONNECTED;
        int pass = in->pending;
        // Cleared first, so that free_instance after a failed notice does not close the same
        // descriptor again.
        in->pending = -1;
        int r = notice(in, pass);
        if (pass >= 0)
            close(pass);
        if (r != 0)
            free_instance(in);
        return;
    }
    case NMI_CREATED:
    case NMI_LISTENING: {
        in->state = NMI_LISTENING;
        bool wake = e->waitpending != 0;
        e->waitpending = 0;
        // A failed reply below can free the instance and with it the entry, so the name for the
        // wake-up is copied first.
        char wname[kNameMax + 1];
        memcpy(wname, e->name, sizeof wname);
        // Without NMP_NOWAIT nothing is answered now: the program blocks until h_openpipe sends
        // the notice. With it, the program hears NMP_ENOTCONN at once and asks again later.
        if (!(rec[2] & NMP_NOWAIT)) {
            s->connwait = 1;
            s->waitpipe = e;
        } else if (result(s, NMP_CONNECT, NMP_ENOTCONN) != 0) {
            free_instance(in);
        }
        if (wake)
            relay_wakepipe(wname);
        return;
    }
    case NMI_CONNECTED:
        result(s, NMP_CONNECT, NMP_EINVFUNC);
        return;
    default:
        result(s, NMP_CONNECT, NMP_EBADPIPE);
    }
}

// An instance without a client only returns to NMI_CREATED, with no reply. Otherwise the old pair
// is dropped and the reply carries the program's end of a new one, while handle and pipe stay the
// same.
void do_disconnect(PipeServer *s, const unsigned char *rec, int n) {
    Instance *in = n >= 3 ? by_handle(s, get16(rec + 1)) : nullptr;
    if (in == nullptr) {
        result(s, NMP_DISCONNECT, NMP_EBADPIPE);
        return;
    }
    int old = in->state;
    in->state = NMI_CREATED;
    if (old == NMI_CREATED || old == NMI_LISTENING)
        return;
    if (in->pending >= 0) {
        close(in->pending);
        in->pending = -1;
    }
    untrack(in);
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) != 0) {
        free_instance(in);
        result(s, NMP_DISCONNECT, NMP_EBUSY);
        return;
    }
    if (track(in, fds[0]) != 0) {
        close(fds[0]);
        in->end = -1;
    }
    in->id = nextid++;
    unsigned char ok[2] = {NMP_DISCONNECT, NMP_OK};
    int r = tell(s, ok, 2, fds[1]);
    close(fds[1]);
    if (r != 0)
        free_instance(in);
}

// The reply holds the two sizes, the instance limit and the low byte of the current instance
// count.
void do_query(PipeServer *s, const unsigned char *rec, int n) {
    const char *name = name_in(rec, n, 1);
    PipeEntry *e = name != nullptr ? find_pipe(name) : nullptr;
    if (e == nullptr) {
        result(s, NMP_QUERY, NMP_EBADPIPE);
        return;
    }
    unsigned char out[8] = {NMP_QUERY, NMP_OK};
    put16(out + 2, e->outsize);
    put16(out + 4, e->insize);
    out[6] = (unsigned char)(e->pmode & NMP_MAXINST);
    out[7] = (unsigned char)e->count;
    tell(s, out, 8, -1);
}

// Sends no reply; an unknown handle is ignored.
void do_close(PipeServer *s, const unsigned char *rec, int n) {
    if (Instance *in = n >= 3 ? by_handle(s, get16(rec + 1)) : nullptr)
        free_instance(in);
}

// Ends a program's session. The program stays in the server list while its instances go, so that
// unref_pipe can still clear its waitpipe, and s is freed last because free_instance reaches it
// through srv.
void unregister(PipeServer *s) {
    fpoll_delete(s->fd);
    close(s->fd);
    while (s->insts != nullptr)
        free_instance(s->insts);
    for (PipeServer **pp = &servers; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == s) {
            *pp = s->next;
            break;
        }
    lmfree(s);
}

int channel_ready(void *arg, intptr_t fd, intptr_t events) {
    PipeServer *s = static_cast<PipeServer *>(arg);
    if (s->queued)
        return 0;
    // The channel stays readable until its record is read, so it is masked here and rearmed by
    // pipeserv_serve; otherwise poll would report it again and again.
    fpoll_event((int)fd, 0);
    s->queued = 1;
    if (pipeq == nullptr || queue_put(pipeq, fd, events) != 1) {
        s->queued = 0;
        pipeserv_serve((int)fd, (int)events);
    }
    return 0;
}

// Handles one record per queue entry; further records on a channel come back through the poll loop
// once it is rearmed.
void pipe_task() {
    for (;;) {
        intptr_t fd = 0, events = 0;
        queue_get(pipeq, &fd, &events);
        pipeserv_serve((int)fd, (int)events);
    }
}

// ---- requests of the server processes ----------------------------------------------------

// Sends the reply to the running worker's request itself: parameter, payload, then a descriptor
// when pass >= 0.
void answer(McpRequest *r, int32_t param, const void *data, int32_t len, int pass) {
    // Keeps the worker from sending a second reply after the handler returns.
    r->noreply = 1;
    CtrlMessage m = {CTRLMSG_REPLY, r->req.taskid, r->req.seq,       r->req.type,
                     len,           param,         r->req.replyslot, r->pipe};
    // Holds the header and at most 8 payload bytes; the callers here pass 4 or fewer. A larger
    // payload needs a larger buffer.
    unsigned char buf[CTRLMSG_SIZE + 8];
    CtrlMessage_pack(&m, buf);
    if (len > 0)
        memcpy(buf + CTRLMSG_SIZE, data, (size_t)len);
    // The descriptor follows its reply without blocking the scheduler on a full pipe.
    int r2 = pass >= 0 ? mcp_write_fd(r->pipe, buf, CTRLMSG_SIZE + len, pass)
                       : mcp_write(r->pipe, buf, CTRLMSG_SIZE + len);
    if (r2 != 0)
        OZK_TRACE("lmipc_send failed, err %d\n", -1);
}

// The status is a single payload byte, whereas a successful open answers with a 4-byte id.
void status_answer(McpRequest *r, unsigned char status) {
    answer(r, 0, &status, 1, -1);
}

// A NUL-terminated string at *at inside the payload; advances past it.
const char *next_string(const McpRequest *r, int32_t *at) {
    if (*at >= r->req.length)
        return nullptr;
    const unsigned char *p = r->payload + *at;
    const void *nul = memchr(p, 0, (size_t)(r->req.length - *at));
    if (nul == nullptr)
        return nullptr;
    *at += (int32_t)((const unsigned char *)nul - p) + 1;
    return (const char *)p;
}

// Counts the program's instances of the same pipe, the given one included, so the result is at
// least 1.
int count_in_server(const Instance *in) {
    int n = 0;
    for (const Instance *i = in->srv->insts; i != nullptr; i = i->next)
        if (i->pipe == in->pipe)
            n++;
    return n;
}

// Opens a pipe for a client. The payload is the name, two strings and two 32-bit words, and param
// is the access, 0 to 2. A listening instance is bound to the client, the program is notified, and
// the reply carries the client's descriptor.
void h_openpipe() {
    McpRequest *r = mcp_current();
    int32_t at = 0;
    const char *name = r->payload ? next_string(r, &at) : nullptr;
    const char *s1 = name ? next_string(r, &at) : nullptr;
    const char *s2 = s1 ? next_string(r, &at) : nullptr;
    if (s2 == nullptr || r->req.length - at < 8 || r->req.param < 0 || r->req.param > 2) {
        OZK_TRACE("pipeserv: malformed _mcp_OPENPIPE from pid %ld\n", (long)r->pid);
        status_answer(r, NMP_EINVAL);
        return;
    }
    int access = r->req.param;
    PipeEntry *e = find_pipe(name);
    if (e == nullptr) {
        status_answer(r, NMP_ENOPATH);
        return;
    }
    int dir = e->omode & 7;
    // If the low three bits of omode are 0, only access 1 is allowed; if they are 1, only access
    // 0. Other values accept all three.
    if ((dir == 0 && access != 1) || (dir == 1 && access != 0)) {
        status_answer(r, NMP_EACCESS);
        return;
    }
    Instance *in = listening(e);
    if (in == nullptr) {
        status_answer(r, NMP_EBUSY);
        return;
    }
    // Both copies are made before the old strings are released, so running out of memory leaves
    // the instance unchanged and still listening.
    char *c1 = lmstrdup(s1), *c2 = lmstrdup(s2);
    if (c1 == nullptr || c2 == nullptr) {
        lmfree(c1);
        lmfree(c2);
        status_answer(r, NMP_ENOMEM);
        return;
    }
    lmfree(in->s1);
    lmfree(in->s2);
    in->s1 = c1;
    in->s2 = c2;
    in->w1 = get32(r->payload + at);
    in->w2 = get32(r->payload + at + 4);
    int client, second;
    // The notice names no handle, so the existing pair is used only when the program has a single
    // instance of this pipe. With more, a new pair is made and the program's end is passed along
    // with the notice.
    bool taken = count_in_server(in) == 1 && in->end >= 0;
    if (taken) {
        client = in->end;
        // Removed from polling but not closed: the descriptor now belongs to client, and clearing
        // end keeps free_instance from closing it.
        fpoll_delete(in->end);
        in->end = -1;
        second = -1;
    } else {
        int fds[2], err = 0;
        if (pipe_pair(fds, 0, &err) != 0) {
            status_answer(r, NMP_ENOPATH);
            return;
        }
        client = fds[0];
        second = fds[1];
    }
    PipeServer *s = in->srv;
    uint32_t id = in->id;
    // The program is blocked in a connect request on this pipe, so the notice goes out now.
    // connwait is cleared first, so that a second open does not count as the answer to the same
    // request.
    if (s->connwait && s->waitpipe == e) {
        s->connwait = 0;
        s->waitpipe = nullptr;
        in->state = NMI_CONNECTED;
        int rr = notice(in, second);
        if (second >= 0)
            close(second);
        if (rr != 0) {
            free_instance(in);
            // Freeing the instance does not cover this descriptor, which the instance no longer
            // holds or never did.
            close(client);
            status_answer(r, NMP_EBUSY);
            return;
        }
    } else {
        // The program is not waiting, so its end is parked in pending until do_connect delivers
        // it; -1 there means the program already has it.
        in->state = NMI_CLIENTWAIT;
        in->pending = second;
        unsigned char h[2];
        put16(h, (uint16_t)in->handle);
        int err = 0;
        // The handle is written into the pair the program already holds, where its end becomes
        // readable and shows which instance has a client. A failed write is only traced.
        int onto = taken ? client : in->end;
        if (onto >= 0 && pipe_send(onto, h, 2, nullptr, 0, 0, &err) != 0)
            OZK_TRACE("pipeserv: handle notice failed, err %d\n", err);
        // Must follow the write above, which uses this end; the client talks over the new pair
        // from here on.
        if (!taken)
            untrack(in);
    }
    unsigned char idb[4];
    put32(idb, id);
    // The id lets the client's process name the instance in a later _mcp_CLOSEPIPE.
    answer(r, e->pmode, idb, 4, client);
    close(client);
}

// Replies with param 1 when an instance is listening. Otherwise param 0 and the pipe's timeout are
// returned, and waitpending makes the next listening instance trigger _mcp_WAKEPIPE.
void h_waitpipe() {
    McpRequest *r = mcp_current();
    int32_t at = 0;
    const char *name = r->payload ? next_string(r, &at) : nullptr;
    PipeEntry *e = name ? find_pipe(name) : nullptr;
    if (e == nullptr) {
        answer(r, NMP_ENOPATH, nullptr, 0, -1);
        return;
    }
    if (listening(e) != nullptr) {
        answer(r, 1, nullptr, 0, -1);
        return;
    }
    e->waitpending = 1;
    unsigned char t[4];
    put32(t, e->timeout);
    answer(r, 0, t, 4, -1);
}

// Fills the worker's own reply instead of calling answer. For an unknown pipe or without memory
// the reply is left as the worker prepared it.
void h_infopipe() {
    McpRequest *r = mcp_current();
    int32_t at = 0;
    const char *name = r->payload ? next_string(r, &at) : nullptr;
    PipeEntry *e = name ? find_pipe(name) : nullptr;
    if (e == nullptr)
        return;
    unsigned char *out = (unsigned char *)lmcalloc(1, 7);
    if (out == nullptr)
        return;
    put16(out, e->outsize);
    put16(out + 2, e->insize);
    out[4] = (unsigned char)(e->pmode & NMP_MAXINST);
    out[5] = (unsigned char)e->count;
    // Moves bit 10 of pmode to bit 2: 0x0400 gives 4.
    out[6] = (unsigned char)((e->pmode >> 8) & 4);
    r->rpayload = out;
    r->reply.length = 7;
}

// Closes by the id from the open reply. Stale ids and instances without a client are ignored, so a
// late close cannot remove an instance that is listening again.
void h_closepipe() {
    McpRequest *r = mcp_current();
    if (r->req.length < 4)
        return;
    Instance *in = by_id(get32(r->payload));
    if (in != nullptr && (in->state == NMI_CONNECTED || in->state == NMI_CLIENTWAIT))
        free_instance(in);
}

} // namespace

extern "C" void pipeserv_serve(int fd, int events) {
    // The queue entry holds just the descriptor, and the program may have been unregistered since
    // it was queued, so it is looked up again.
    PipeServer *s = server_of(fd);
    if (s == nullptr)
        return;
    s->queued = 0;
    // A hang-up reported together with POLLIN does not end the session yet: records still in the
    // channel are read first, one per call.
    if (!(events & POLLIN)) {
        if (events & (POLLHUP | POLLERR | POLLNVAL))
            OZK_TRACE(" POLLHUP | POLLERR| POLLNVAL\n");
        unregister(s);
        return;
    }
    unsigned char rec[NMP_READMAX + 1];
    int err = 0;
    int n = pipe_recvmax(fd, rec, NMP_READMAX, &err);
    // Error 11 only rearms the channel; the program stays registered.
    if (n < 0 && err == 11) {
        fpoll_event(fd, POLLIN);
        return;
    }
    if (n < 0 && err == EMSGSIZE) {
        OZK_TRACE("pipeserv: record over %d bytes on channel %d dropped\n", NMP_READMAX, fd);
        fpoll_event(fd, POLLIN);
        return;
    }
    // Zero bytes or any other error means the channel is finished.
    if (n <= 0) {
        unregister(s);
        return;
    }
    switch (rec[0]) {
    case NMP_MAKE:
        do_make(s, rec, n);
        break;
    case NMP_CONNECT:
        do_connect(s, rec, n);
        break;
    case NMP_DISCONNECT:
        do_disconnect(s, rec, n);
        break;
    case NMP_QUERY:
        do_query(s, rec, n);
        break;
    case NMP_CLOSE:
        do_close(s, rec, n);
        break;
    case NMP_CONFIRM:
        do_confirm(s, rec, n);
        break;
    default:
        // Codes 7 to 11 that match no case are dropped silently; other unknown codes get an error
        // reply.
        if (rec[0] < 7 || rec[0] > 11)
            result(s, rec[0], NMP_EINVFUNC);
    }
    // Rearms only if the descriptor still belongs to the same program. Without this the mask set
    // by channel_ready would stay and no further record would be served.
    if (server_of(fd) == s)
        fpoll_event(fd, POLLIN);
}

// Takes over fd: it is closed here on failure and by unregister later. The program is linked in
// only after polling is set up, so a failure has nothing to unlink.
extern "C" void pipeserv_channel(int fd) {
    PipeServer *s = (PipeServer *)lmcalloc(1, sizeof(PipeServer));
    if (s == nullptr) {
        close(fd);
        return;
    }
    s->fd = fd;
    if (fpoll_add(fd, channel_ready, s, fd, POLLIN) != 0) {
        lmfree(s);
        close(fd);
        return;
    }
    s->next = servers;
    servers = s;
}

// Can be called again: an existing queue is kept and no second task is made. Once ctrlcom_nmpipe
// is set, new pipe channels arrive in pipeserv_channel.
extern "C" int pipeserv_start(const char *) {
    // Without the queue or the task the channels are served in the poll loop itself.
    if (pipeq == nullptr) {
        pipeq = queue_alloc("PIPEQ");
        Task *t = pipeq != nullptr ? task_create(pipe_task, nullptr, 0, 0) : nullptr;
        if (t != nullptr)
            t->name = "pipe";
        else
            pipeq = nullptr;
    }
    ctrlcom_nmpipe = pipeserv_channel;
    mcp_handlers[_mcp_OPENPIPE] = h_openpipe;
    mcp_handlers[_mcp_WAITPIPE] = h_waitpipe;
    mcp_handlers[_mcp_INFOPIPE] = h_infopipe;
    mcp_handlers[_mcp_CLOSEPIPE] = h_closepipe;
    return 0;
}

// Counts the instances of all programs; -1 when no pipe has that name.
extern "C" int pipeserv_instances(const char *name) {
    PipeEntry *e = find_pipe(name);
    return e != nullptr ? e->count : -1;
}

// 0 stands for an id that no instance has, including one replaced by a disconnect.
extern "C" int pipeserv_state(uint32_t id) {
    Instance *in = by_id(id);
    return in != nullptr ? in->state : 0;
}

// An unknown pipe also gives 0, just like one that nobody waits for.
extern "C" int pipeserv_waitpending(const char *name) {
    PipeEntry *e = find_pipe(name);
    return e != nullptr ? e->waitpending : 0;
}

extern "C" int pipeserv_channels(void) {
    int n = 0;
    for (PipeServer *s = servers; s != nullptr; s = s->next)
        n++;
    return n;
}
