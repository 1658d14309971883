// NetBIOS listener, session refusal and client hand-off.
#include "listener.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/netbios.h"
#include "ctrlcom.h"
#include "ctrlstop.h"
#include "mcpwork.h"
#include "secstore/eventlog.h"
#include "slist.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int ctrl_paused = 0;
int listener_drop_seconds = 30;
int listener_passwait_seconds = 60;

namespace {

constexpr int kMaxListen = 6;
constexpr int kPendingSlots = 64;
// Bounds on the accept retries, so that a transport that keeps failing the same way cannot hold
// the scheduler.
constexpr int kMaxAcceptDepth = 8;
constexpr int kMaxAcceptTries = 16;
// Sessions accepted for one readiness of a listening descriptor before the others get a turn.
constexpr int kMaxPerEvent = 64;
// The most of a refused request read and dropped after its first REFUSAL_READMAX bytes (one
// NetBIOS session message).
constexpr int kMaxDiscard = 0x20000;
// Highest dialect index of the server's dialect table a passed-in record may name.
constexpr int kDialects = 11;

constexpr uint32_t kStatusPaused = 0xC00000CF;
constexpr uint32_t kStatusTooMany = 0xC00000D0;

struct Listening {
    int fd; // -1: free
    int net;
    int flag;
    char devname[CLIENTRECORD_DEVLEN + 1];
    int queued; // on LQ, out of the poll set until the listener has served it
    int lost;   // the error or hang-up events seen, 0 while the descriptor is sound
};

Listening listening[kMaxListen] = {{-1, 0, 0, {}, 0, 0}, {-1, 0, 0, {}, 0, 0},
                                   {-1, 0, 0, {}, 0, 0}, {-1, 0, 0, {}, 0, 0},
                                   {-1, 0, 0, {}, 0, 0}, {-1, 0, 0, {}, 0, 0}};
int nlistening = 0;

struct Pending {
    int seq;
    int wanted;
};
Pending pending[kPendingSlots];
int pending_hw = 0;

TaskQueue *LQ = nullptr;
TaskQueue *PCQ = nullptr;
int listener_counter = 0;
char listener_name[16];

// ---- Waits of a task ----------------------------------------------------------------------------

struct Waiter {
    Task *task;
    int revents;
    int timedout;
};

int waiter_ready(void *arg1, intptr_t, intptr_t events) {
    Waiter *w = (Waiter *)arg1;
    w->revents = (int)events;
    task_enable(w->task);
    return 0;
}

int waiter_timeout(void *arg1, intptr_t, intptr_t) {
    Waiter *w = (Waiter *)arg1;
    w->timedout = 1;
    task_enable(w->task);
    return 0;
}

// Waits in the running task, with the poll loop going on, until fd shows one of events or
// seconds pass. A copy of the descriptor is polled, so that a poll entry fd may have (a server
// process's pipe) stays as it is. The events seen, 0 after the time-out, -1 when the wait cannot
// be made.
int task_wait_fd(int fd, unsigned short events, int seconds) {
    Task *me = CurTask;
    if (me == nullptr || me == TaskZero)
        return -1;
    int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return -1;
    Waiter w = {me, 0, 0};
    if (d > FPOLL_MAX_FD || fpoll_add(d, waiter_ready, &w, d, events) != 0) {
        close(d);
        return -1;
    }
    if (fpoll_timeout(d, waiter_timeout, &w, d, seconds > 0 ? seconds : 1) != 0) {
        fpoll_delete(d);
        close(d);
        return -1;
    }
    while (w.revents == 0 && !w.timedout)
        task_pause();
    fpoll_delete(d);
    close(d);
    return w.timedout ? 0 : w.revents;
}

// ---- Refusal ------------------------------------------------------------------------------------

struct Refusal {
    int net;
    int conn;
    uint32_t ntstatus;
    int errclass;
    int errcode;
    time_t deadline; // end of the wait for the request
    int have;        // bytes of the request read so far
    unsigned char req[REFUSAL_READMAX];
};

void close_refusal(Refusal *r) {
    fpoll_delete(r->conn);
    nb_close(r->net, r->conn);
    lmfree(r);
}

// The next input of a refused connection, or its drop time.
int refused_input(void *arg1, intptr_t, intptr_t) {
    Refusal *r = (Refusal *)arg1;
    OZK_TRACE("Dropping fd %d\n", r->conn);
    close_refusal(r);
    return 0;
}

// Sends the response built from the len bytes of the request, then keeps the connection until
// its next input or the drop time.
void send_refusal(Refusal *r, const unsigned char *req, int len) {
    unsigned char out[REFUSAL_SIZE];
    ctrl_refusal(out, req, len, r->ntstatus, r->errclass, r->errcode);
    if (nb_send(r->net, r->conn, (char *)out, REFUSAL_SIZE, 0) < 0) {
        close_refusal(r);
        return;
    }
    OZK_TRACE("Adding %d to poll list for later drop\n", r->conn);
    if (fpoll_add(r->conn, refused_input, r, 0, POLLIN) != 0 ||
        fpoll_timeout(r->conn, refused_input, r, 0,
                      listener_drop_seconds > 0 ? listener_drop_seconds : 1) != 0)
        close_refusal(r);
}

int negotiate_ready(void *arg1, intptr_t, intptr_t events);
int negotiate_timeout(void *arg1, intptr_t, intptr_t);

// Waits (in the poll loop) for more of the request until its deadline.
void await_request(Refusal *r) {
    time_t left = r->deadline - time(nullptr);
    if (fpoll_add(r->conn, negotiate_ready, r, 0, POLLIN | POLLPRI) != 0 ||
        fpoll_timeout(r->conn, negotiate_timeout, r, 0, left > 0 ? (int)left : 1) != 0)
        close_refusal(r);
}

// Reads what has arrived of the request, up to REFUSAL_READMAX bytes of it. 1 when the first
// bytes are complete (or the request ended before), 0 when more is to come, -1 on failure.
int read_request(Refusal *r) {
    bool first = true;
    for (;;) {
        if (!first) {
            struct pollfd q = {r->conn, POLLIN, 0};
            if (poll(&q, 1, 0) != 1 || !(q.revents & POLLIN))
                return 0;
        }
        first = false;
        int flags = 0;
        int n =
            nb_recv(r->net, r->conn, (char *)r->req + r->have, REFUSAL_READMAX - r->have, &flags);
        if (n < 0 || n > REFUSAL_READMAX - r->have)
            return -1;
        r->have += n;
        if (!(flags & 1) && (n > 0 || r->have > 0))
            return 1; // the request ended
        if (r->have == REFUSAL_READMAX)
            break;
    }
    // The rest of the request belongs to it, not to the client's next input: what has arrived
    // of it is read and dropped, so that the connection waits for its next input or the drop
    // time and is not closed under unread data.
    for (int total = r->have; total < kMaxDiscard;) {
        struct pollfd q = {r->conn, POLLIN, 0};
        if (poll(&q, 1, 0) != 1 || !(q.revents & POLLIN))
            break;
        char scratch[512];
        int f = 0;
        int k = nb_recv(r->net, r->conn, scratch, sizeof scratch, &f);
        if (k <= 0)
            break;
        total += k;
        if (!(f & 1))
            break;
    }
    return 1;
}

int negotiate_ready(void *arg1, intptr_t, intptr_t events) {
    Refusal *r = (Refusal *)arg1;
    fpoll_delete(r->conn);
    if (!(events & (POLLIN | POLLPRI))) {
        close_refusal(r);
        return 0;
    }
    int got = read_request(r);
    if (got < 0)
        close_refusal(r);
    else if (got == 0)
        await_request(r);
    else
        send_refusal(r, r->req, r->have);
    return 0;
}

// No request within netmsgwait: the connection goes; the first bytes of one that came only in
// part are answered.
int negotiate_timeout(void *arg1, intptr_t, intptr_t) {
    Refusal *r = (Refusal *)arg1;
    if (r->have == 0) {
        close_refusal(r);
        return 0;
    }
    fpoll_delete(r->conn);
    send_refusal(r, r->req, r->have);
    return 0;
}

// The client's negotiate is awaited by the poll loop, never by this task, so that silent
// clients cannot hold the listener.
void refuse(int net, int conn, uint32_t ntstatus, int errclass, int errcode, int negread) {
    OZK_TRACE("Fail_neg_prot: vc=%d\n", conn);
    if (nb_sync(net, conn) < 0) {
        nb_close(net, conn);
        return;
    }
    Refusal *r = (Refusal *)lmmalloc(sizeof(Refusal));
    if (r == nullptr) {
        nb_close(net, conn);
        return;
    }
    memset(r, 0, sizeof *r);
    r->net = net;
    r->conn = conn;
    r->ntstatus = ntstatus;
    r->errclass = errclass;
    r->errcode = errcode;
    if (negread) {
        send_refusal(r, nullptr, 0);
        return;
    }
    int wait = Ini_int_value(INI_NETMSGWAIT);
    r->deadline = time(nullptr) + (wait > 0 ? wait : 1);
    await_request(r);
}

// ---- Decision -----------------------------------------------------------------------------------

void park(int fd) {
    if (fd >= 0)
        fpoll_event(fd, 0);
}

void unpark(int fd) {
    if (fd >= 0)
        fpoll_event(fd, POLLIN);
}

void mark_ripl(SrvProc *p, const char *name) {
    for (int i = 0; i < p->nvcs; i++) {
        unsigned char *s = p->vcnames + i * VCNAME_SIZE;
        if (s[0] != '\0' && strncmp((const char *)s, name, 16) == 0)
            s[16] |= VCNAME_RIPL;
    }
}

void add_vc(SrvProc *p, const ClientRecord *rec) {
    Slist.add_vcname(p, rec->name, rec->netnum, 255);
    if (rec->ripl != 0) {
        OZK_TRACE("This is the RIPL redirector\n");
        mark_ripl(p, rec->name);
    }
    scnts_add(SC_SESSIONS, 1);
}

SrvProc *same_process(int pipe, int32_t pid) {
    SrvProc *p = Slist.find_pipe(pipe);
    return p != nullptr && p->pid == pid && !(p->flags & SRVPROC_BROKEN) ? p : nullptr;
}

void decide(ClientRecord *rec, int net, int conn, int parkfd, int negread) {
    OZK_TRACE("\tnew client %s\n", rec->name);
    if (ctrl_paused > 0) {
        OZK_TRACE("Server is paused!\n");
        refuse(net, conn, kStatusPaused, 2, 4, negread);
        return;
    }
    bool known = false;
    if (!slist_is_local(rec->name)) {
        park(parkfd);
        known = Slist.find_name(rec->name, nullptr) != nullptr;
        unpark(parkfd);
    }
    if (!known && Slist.clientcount(rec->name) > Ini_int_value(INI_MAXCLIENTS)) {
        OZK_TRACE("Too many clients!\n");
        refuse(net, conn, kStatusTooMany, 2, 89, negread);
        LogNoResource(0);
        return;
    }
    unsigned char packed[CLIENTRECORD_SIZE];
    ClientRecord_pack(rec, packed); // bytes 80-83 are written as 0
    SrvProc *p = Slist.choose();
    if (p != nullptr) {
        OZK_TRACE("Pass client to existing server process\n");
        // The connection and its record go as one unit (no other message between them); the
        // write may wait for room, and the process may be ended meanwhile: it is looked up
        // again by pipe and process id afterwards.
        int pipe = p->pipe;
        int32_t pid = p->pid;
        errno = 0;
        int r = mcp_write_fd_first(pipe, conn, packed, CLIENTRECORD_SIZE);
        int err = errno;
        nb_close(net, conn);
        p = same_process(pipe, pid);
        if (r < 0 || p == nullptr) {
            OZK_TRACE("lmipc_sendfd failed: errno=%d, PID %ld\n", err, (long)pid);
            if (p != nullptr)
                Slist.perr(pipe);
            return;
        }
        add_vc(p, rec);
        if (scnts_get(SC_KEEPSPARESERVER) != 0 && scnts_get(SC_TOTALVCS) < scnts_get(SC_MAXVCS) &&
            Slist.choose() == nullptr)
            slist_start(-1, nullptr, nullptr);
        return;
    }
    // The new process gets a copy, so this process's transport state of the connection goes
    // with its own close.
    int copy = fcntl(conn, F_DUPFD_CLOEXEC, 0);
    SrvProc *np = nullptr;
    int ok = slist_start(copy >= 0 ? copy : conn, packed, &np);
    if (copy >= 0)
        nb_close(net, conn);
    if (ok == 1 && np != nullptr)
        add_vc(np, rec);
}

// Set by the start when a spare process is due. It starts when the first of the listener's
// tasks runs, once every unit of the start-up has installed its hooks (the reader of the process
// pipes among them) and before any client is looked at.
bool spare_due = false;

void start_due_spare() {
    if (spare_due) {
        spare_due = false;
        slist_start(-1, nullptr, nullptr);
    }
}

// ---- Listening ----------------------------------------------------------------------------------

void close_listening(int i) {
    nb_close(listening[i].net, listening[i].fd);
    fpoll_delete(listening[i].fd);
    listening[i].fd = -1;
    nlistening--;
}

void want(int seq) {
    for (int i = 0; i < pending_hw; i++)
        if (pending[i].seq == seq)
            pending[i] = Pending{-1, 0};
    if (pending_hw < kPendingSlots)
        pending[pending_hw++] = Pending{seq, 1};
}

bool wanted(int seq) {
    for (int i = pending_hw - 1; i >= 0; i--)
        if (pending[i].seq == seq)
            return pending[i].wanted != 0;
    return false;
}

void unwant(int seq) {
    for (int i = 0; i < pending_hw; i++)
        if (pending[i].seq == seq)
            pending[i].wanted = 0;
}

// Accepts one session on entry i: false when the transport had nothing pending.
bool accept_on(int i, int depth) {
    int net = listening[i].net, lfd = listening[i].fd;
    if (nb_status(net, lfd) == 0)
        return false;
    unsigned char caller[NB_NAMELEN];
    memset(caller, 0, sizeof caller);
    int seq = 0;
    int nfd = nb_listen(net, lfd, (char *)caller, &seq);
    if (nfd == -2) {
        OZK_TRACE("\tdolisten() failed, no longer listening on this network\n");
        close_listening(i);
        return true;
    }
    if (nfd < 0) {
        OZK_TRACE("\tcould not accept the connection\n");
        return true;
    }
    want(seq);
    for (int tries = 0;; tries++) {
        if (!wanted(seq)) {
            OZK_TRACE("Aborting accept of seq#%d\n", seq);
            nb_close(net, nfd);
            return true;
        }
        if (tries >= kMaxAcceptTries) {
            OZK_TRACE("\tcould not accept the connection\n");
            nb_close(net, nfd);
            return true;
        }
        if (nb_accept(net, lfd, nfd, (char *)caller, seq) >= 0)
            break;
        if (nb_errno == NB_ECALLPENDING && depth < kMaxAcceptDepth) {
            accept_on(i, depth + 1);
            if (listening[i].fd != lfd) { // the network was lost meanwhile
                nb_close(net, nfd);
                return true;
            }
        } else if (nb_errno == NB_EDISCPENDING) {
            int reason = 0, dseq = 0;
            if (nb_rcvdis(net, lfd, &reason, &dseq) == 0) {
                OZK_TRACE("Got a DISCONNECT reason %d on seq# %d.\n", reason, dseq);
                unwant(dseq);
            } else {
                OZK_TRACE("Could not nb_rcvdis\n");
                nb_close(net, nfd);
                return true;
            }
        } else if (nb_errno == 7) {
            OZK_TRACE("Listener Task: Mismatched session sequence numbers\n");
            nb_close(net, nfd);
            return true;
        } else {
            OZK_TRACE("Unknown error from accept: %d\n", nb_errno);
            nb_close(net, nfd);
            return true;
        }
    }
    ClientRecord rec;
    memset(&rec, 0, sizeof rec);
    ClientRecord_cleanname(caller, rec.name);
    memcpy(rec.devname, listening[i].devname, sizeof rec.devname);
    rec.netnum = net;
    OZK_TRACE("Client PC name: <%s>, provider <%s>, nwnum=%d\n", rec.name, rec.devname, net);
    decide(&rec, net, nfd, -1, 0); // the listening descriptor is out of the poll set already
    return true;
}

int listening_index(int fd) {
    for (int i = 0; i < kMaxListen; i++)
        if (listening[i].fd == fd)
            return i;
    return -1;
}

// Readiness of a listening descriptor: it leaves the poll set (a lost one for good) until the
// listener task has served it, so that a listener waiting in a hand-off is not flooded with the
// same event.
int listen_ready(void *, intptr_t fd, intptr_t events) {
    int i = listening_index((int)fd);
    if (i < 0) {
        fpoll_delete((int)fd);
        queue_put(LQ, fd, events);
        return 0;
    }
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        fpoll_delete((int)fd);
        listening[i].lost = (int)events;
    } else {
        fpoll_event((int)fd, 0);
    }
    if (!listening[i].queued) {
        listening[i].queued = 1;
        if (queue_put(LQ, fd, events) != 1)
            listening[i].queued = 0;
    }
    return 0;
}

void listener_task() {
    start_due_spare();
    for (;;) {
        if (nlistening <= 0) {
            ctrl_stop(6059);
            return;
        }
        intptr_t fd = -1, events = 0;
        queue_get(LQ, &fd, &events);
        int i = listening_index((int)fd);
        if (i < 0) {
            i = kMaxListen;
        } else {
            listening[i].queued = 0;
            if (listening[i].lost != 0)
                events = listening[i].lost;
        }
        if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            OZK_TRACE("POLLERR/HUP/NVAL on fd %d, revents %lx\n", (int)fd, (long)events);
            if (i < kMaxListen)
                close_listening(i);
            continue;
        }
        if (i == kMaxListen) {
            OZK_TRACE("dolisten error -- fd not in devname array!\n");
            continue;
        }
        // The transport may hold several sessions behind one readiness: take them all.
        for (int k = 0; k < kMaxPerEvent && listening[i].fd == (int)fd; k++) {
            pending_hw = 0;
            if (!accept_on(i, 0))
                break;
        }
        if (listening[i].fd == (int)fd)
            fpoll_event((int)fd, POLLIN);
    }
}

void post_name(const char *name, int flag) {
    for (int net = 0; net >= 0 && net < NB_MAXNETWORKS && nlistening < kMaxListen;) {
        char padded[NB_NAMELEN + 1];
        memset(padded, ' ', NB_NAMELEN);
        padded[NB_NAMELEN] = '\0';
        memcpy(padded, name, strnlen(name, NB_NAMELEN));
        int cur = net;
        int fd = nb_postname(padded, flag, &net);
        if (net == cur)
            net = cur + 1;
        if (fd < 0)
            continue;
        int i = 0;
        while (listening[i].fd >= 0)
            i++;
        if (fpoll_add(fd, listen_ready, nullptr, fd, POLLIN) != 0) {
            nb_close(cur, fd);
            continue;
        }
        listening[i].fd = fd;
        listening[i].net = cur;
        listening[i].flag = flag;
        listening[i].queued = listening[i].lost = 0;
        const char *dev = nb_devname(cur, flag);
        snprintf(listening[i].devname, sizeof listening[i].devname, "%s", dev ? dev : "");
        nlistening++;
        PostName(1, name, 32, (flag & 1) ? 1 : 2);
    }
}

// Later descriptors must never become 0, 1 or 2, where a message or a library warning would
// write into a client socket or a pipe.
void stdio_to_null() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    for (int i = 0; i <= 2; i++)
        if (fd != i)
            dup2(fd, i);
    if (fd > 2)
        close(fd);
}

// ---- Passed-in clients (control-pipe code 5) ----------------------------------------------------

void drop_passed(int side) {
    OZK_TRACE("Error receiving new client -- drop the pipe\n");
    close(side);
}

bool record_usable(const unsigned char raw[CLIENTRECORD_SIZE], ClientRecord *rec) {
    if (ClientRecord_unpack(raw, rec) != 0 || rec->name[0] == '\0')
        return false;
    return rec->dialect_index < kDialects;
}

void serve_passed(int side) {
    OZK_TRACE("Receive a client from ozk.passcli\n");
    int ev = task_wait_fd(side, POLLIN, listener_passwait_seconds);
    if (ev <= 0 || !(ev & POLLIN)) {
        OZK_TRACE("1st Poll on fd %d failed; revents %d\n", side, ev < 0 ? 0 : ev);
        drop_passed(side);
        return;
    }
    unsigned char raw[CLIENTRECORD_SIZE];
    int err = 0;
    if (pipe_recvmax(side, raw, CLIENTRECORD_SIZE, &err) != CLIENTRECORD_SIZE) {
        OZK_TRACE("lmipc_recv failed on compipe %d\n", side);
        drop_passed(side);
        return;
    }
    ev = task_wait_fd(side, POLLIN, listener_passwait_seconds);
    if (ev <= 0 || !(ev & POLLIN)) {
        OZK_TRACE("2nd Poll on fd %d failed; revents %d\n", side, ev < 0 ? 0 : ev);
        drop_passed(side);
        return;
    }
    int conn = pipe_recvfd(side, &err);
    if (conn < 0) {
        OZK_TRACE("lmipc_recv failed on compipe %d\n", side);
        drop_passed(side);
        return;
    }
    ClientRecord rec;
    if (!record_usable(raw, &rec)) {
        OZK_TRACE("lmipc_recv failed on compipe %d\n", side);
        close(conn);
        drop_passed(side);
        return;
    }
    close(side);
    if (nb_sync(rec.netnum, conn) < 0) {
        OZK_TRACE("Error receiving new client -- drop the pipe\n");
        close(conn);
        return;
    }
    decide(&rec, rec.netnum, conn, ctrlcom_fd(), 1);
}

void passcli_task() {
    start_due_spare();
    for (;;) {
        intptr_t fd = -1, unused = 0;
        queue_get(PCQ, &fd, &unused);
        serve_passed((int)fd);
    }
}

void passed_client(int fd) {
    if (PCQ == nullptr || queue_put(PCQ, fd, 0) != 1)
        close(fd);
}

} // namespace

extern "C" int listener_start(const char *compname) {
    const char *ln = Ini_str_value(INI_LISTENNAME);
    if (ln != nullptr && *ln != '\0') {
        Task *t = task_create(listener_task, nullptr, 0, 0);
        if (t == nullptr)
            return 6007;
        snprintf(listener_name, sizeof listener_name, "L%d", listener_counter++);
        t->name = listener_name;
        LQ = queue_alloc("LQ");
        if (LQ == nullptr)
            return 6036;
        post_name(compname, NB_UNIQUE | NB_LISTEN);
        if (nlistening == 0)
            return 6035;
        post_name("*SMBSERVER", NB_GROUP | NB_LISTEN);
        int count = 0;
        char **extra = getextraozknames(&count);
        for (int i = 0; extra != nullptr && i < count && extra[i] != nullptr; i++)
            post_name(extra[i], NB_UNIQUE | NB_LISTEN);
        free_name_list(extra);
        // Sessions the transport took in while the names were being posted are not announced
        // by the descriptors again: the listener looks at every entry once when it first runs.
        for (int i = 0; i < kMaxListen; i++)
            if (listening[i].fd >= 0 && !listening[i].queued) {
                fpoll_event(listening[i].fd, 0);
                listening[i].queued = 1;
                if (queue_put(LQ, listening[i].fd, POLLIN) != 1) {
                    listening[i].queued = 0;
                    fpoll_event(listening[i].fd, POLLIN);
                }
            }
    }
    PCQ = queue_alloc("PCQ");
    Task *pc = PCQ != nullptr ? task_create(passcli_task, nullptr, 0, 0) : nullptr;
    if (pc != nullptr) {
        pc->name = "passcli";
        ctrlcom_client = passed_client;
    }
    stdio_to_null();
    if (scnts_get(SC_KEEPSPARESERVER) != 0) {
        if (pc != nullptr || nlistening > 0)
            spare_due = true;
        else
            slist_start(-1, nullptr, nullptr);
    }
    return 0;
}

extern "C" int listener_count(void) {
    return nlistening;
}
