// Server-process list, VC distribution, process start and cleanup.
#include "slist.h"

#include "svc/closefds.h"
#include "mcpwork.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/ini.h"
#include "core/ipc.h"
#include "core/netbios.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "svc/clientinfo.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <new>
#include <set>
#include <string>
#include <vector>

// Each hook may stay null: the code below tests it before a call or registration.
void (*slist_end_hook)(SrvProc *) = nullptr;
void (*slist_shareuse_drop)(int32_t) = nullptr;
void (*slist_vcname_removed)(const char *, int, int) = nullptr;
int (*slist_reader)(void *, intptr_t, intptr_t) = nullptr;

namespace {

// Gives time() the argument-less signature that slist_now needs.
time_t real_now() {
    return time(nullptr);
}

SrvProc *head = nullptr; // newest first; circular through forw/back
// Broken records count too until slist_end frees them, so this can exceed what sl_count returns.
int nrecords = 0;
// Set by sl_remove_vcname and consumed by sl_cleanup. Removing a name thus frees no record, and a
// caller's SrvProc pointers survive it.
bool vc_removed = false;  // cleanup of idle processes due
bool pipe_broken = false; // cleanup of broken processes due

// Table words are little-endian and read by byte, so p needs no alignment: bytes 01 02 00 00 give
// 0x0201, or 513.
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

int minvc() {
    return scnts_get(SC_MINVCSPERPROC);
}
int maxvc() {
    return scnts_get(SC_MAXVCSPERPROC);
}

// Iteration over the circular list.
SrvProc *next_of(SrvProc *p) {
    // Reads p->forw, so the successor must be fetched before p is freed. The walk ends on meeting
    // head again, which holds only while head does not change during it.
    return p->forw == head ? nullptr : p->forw;
}

// The test of the first byte keeps an empty name from matching a free slot. A name that fills all
// 16 bytes needs no terminator.
bool names_equal(const unsigned char *slot, const char *name) {
    return strncmp((const char *)slot, name, 16) == 0 && slot[0] != '\0';
}

// Broken processes count here until their records go, so a name held by one still counts as a
// connected client.
bool served_by_any(const char *name) {
    for (SrvProc *p = head; p != nullptr; p = next_of(p))
        for (int i = 0; i < p->nvcs; i++)
            if (names_equal(p->vcnames + i * VCNAME_SIZE, name))
                return true;
    return false;
}

bool served_by(const SrvProc *p, const char *name) {
    for (int i = 0; i < p->nvcs; i++)
        if (names_equal(p->vcnames + i * VCNAME_SIZE, name))
            return true;
    return false;
}

unsigned char *clientname_entry(int i) {
    return Clientname + (size_t)i * CLIENTNAME_SIZE;
}

int clientname_count() {
    return Clientname != nullptr ? scnts_get(SC_NUMCLIENTNAMES) : 0;
}

// Bytes 0-15 hold the name, 16 and 17 the network and second byte, 20-23 the pid. An entry is free
// when both its name and its pid are empty. With a full or unattached table nothing is recorded
// and the caller is not told.
void clientname_add(const char *name, int32_t pid, int net, int vc) {
    int n = clientname_count();
    for (int i = 0; i < n; i++) {
        unsigned char *e = clientname_entry(i);
        if (e[0] == '\0' && get32(e + 20) == 0) {
            memset(e, 0, 16);
            memcpy(e, name, strnlen(name, 16));
            e[16] = (unsigned char)net;
            e[17] = (unsigned char)vc;
            put32(e + 20, (uint32_t)pid);
            return;
        }
    }
}

void clientname_remove(const char *name, int32_t pid, int net, int vc) {
    int n = clientname_count();
    for (int i = 0; i < n; i++) {
        unsigned char *e = clientname_entry(i);
        if (get32(e + 20) != (uint32_t)pid || strncmp((const char *)e, name, 16) != 0)
            continue;
        // VCBYTE_ANY in either argument skips that comparison; slist_end passes it for both
        // because a process's own name slots do not hold these bytes.
        if ((net != VCBYTE_ANY && e[16] != net) || (vc != VCBYTE_ANY && e[17] != vc))
            continue;
        memset(e, 0, CLIENTNAME_SIZE);
        // The entry still counts as free with 255 here, since clientname_add tests just the first
        // name byte and the pid.
        e[16] = e[17] = 255;
        return;
    }
}

// ---- writes to a process's pipe ------------------------------------------------------------

// Writable by poll: a stream pipe says so only while at most a quarter of its buffer is taken,
// so a group of control messages then fits whole.
bool has_room(int pipe) {
    // The zero time-out makes poll return at once. An error or hang-up reported along with POLLOUT
    // counts as no room.
    struct pollfd pf = {pipe, POLLOUT, 0};
    return poll(&pf, 1, 0) == 1 && (pf.revents & POLLOUT) &&
           !(pf.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// A task waiting for room on a new process's pipe.
struct RoomWait {
    Task *task;
    int state; // 0 waiting, 1 room, -1 failed
};

// The first result wins: if the time-out and the ready handler both run before the task resumes,
// the second changes nothing and does not enable the task again.
void room_done(RoomWait *w, int state) {
    if (w->state == 0) {
        w->state = state;
        task_enable(w->task);
    }
}

int wait_ready(void *arg, intptr_t, intptr_t events) {
    bool ok = (events & POLLOUT) && !(events & (POLLERR | POLLHUP | POLLNVAL));
    room_done(static_cast<RoomWait *>(arg), ok ? 1 : -1);
    return 0;
}

int wait_timeout(void *arg, intptr_t, intptr_t) {
    room_done(static_cast<RoomWait *>(arg), -1);
    return 0;
}

// Waits in the running task until pipe has room, at most mcpwork_write_wait seconds. A copy of
// the descriptor is polled so that the pipe's own poll entry stays as it is. 0, or -1 (outside
// a task, time-out, hang-up).
int wait_room(int pipe) {
    if (has_room(pipe))
        return 0;
    // Pausing needs an ordinary task. Elsewhere a full pipe is a failure at once.
    if (CurTask == nullptr || CurTask == TaskZero)
        return -1;
    int d = fcntl(pipe, F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return -1;
    // The handlers get a pointer to this variable on the task's stack, so the poll entry must be
    // deleted before the function returns.
    RoomWait w = {CurTask, 0};
    if (d > FPOLL_MAX_FD || fpoll_add(d, wait_ready, &w, 0, POLLOUT) != 0) {
        close(d);
        return -1;
    }
    fpoll_timeout(d, wait_timeout, &w, 0, mcpwork_write_wait > 0 ? mcpwork_write_wait : 1);
    // The state decides, not the wake-up: a task enabled for another reason pauses again.
    while (w.state == 0)
        task_pause();
    fpoll_delete(d);
    close(d);
    return w.state > 0 ? 0 : -1;
}

// Messages for a running process that found its pipe without room, written in order by the
// poll loop when the pipe has room again.
constexpr size_t kOutboxMax = 16u << 20;

} // namespace

// Each element of groups is one slist_write call, its strings the single messages. bytes is the
// sum of their sizes and is checked against kOutboxMax. The record owns the outbox through
// SrvProc.outbox.
struct SlistOutbox {
    SrvProc *proc;
    int dup; // polled copy of the pipe: the pipe's own poll entry stays the reader's
    std::deque<std::vector<std::string>> groups;
    size_t bytes;
};

namespace {

// Does nothing without an outbox, so the several paths that end a process may each call it. The
// poll entry goes before the descriptor is closed, since its number can be reused at once.
void drop_outbox(SrvProc *p) {
    SlistOutbox *o = p->outbox;
    if (o == nullptr)
        return;
    p->outbox = nullptr;
    fpoll_delete(o->dup);
    close(o->dup);
    delete o;
}

void sl_perr(int pipe);

// The process can no longer be written to: its pipe is shut so that both sides see the end,
// and the cleanup ends it.
void write_broken(SrvProc *p) {
    // Frees the outbox, so a caller must not touch it afterwards. The pipe is shut but not closed:
    // its number stays taken until slist_end, and no new pipe can get it while this record still
    // names it.
    OZK_TRACE("slist: write to pipe %d, pid %ld failed\n", p->pipe, (long)p->pid);
    drop_outbox(p);
    shutdown(p->pipe, SHUT_RDWR);
    sl_perr(p->pipe);
}

// A group goes whole: written only with room by poll, and nothing here waits in between.
bool write_group(int pipe, const std::vector<std::string> &g) {
    // A false return may leave part of the group in the pipe. Callers then give up the process,
    // because the rest cannot be sent later without breaking the group.
    for (const std::string &r : g)
        if (mcp_write(pipe, r.data(), (int)r.size()) != 0)
            return false;
    return true;
}

int outbox_timeout(void *arg, intptr_t, intptr_t) {
    SlistOutbox *o = static_cast<SlistOutbox *>(arg);
    OZK_TRACE("slist: no room on pipe %d for %d s\n", o->proc->pipe, mcpwork_write_wait);
    write_broken(o->proc);
    return 0;
}

// Runs when the polled copy reports an event. Groups leave in the order they were queued, and room
// is tested afresh before each, as the one just written may have used it up.
int outbox_ready(void *arg, intptr_t, intptr_t events) {
    SlistOutbox *o = static_cast<SlistOutbox *>(arg);
    SrvProc *p = o->proc;
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        write_broken(p);
        return 0;
    }
    // A task in the middle of a message goes first; a later pass with room tries again.
    while (!o->groups.empty() && !mcp_writing(p->pipe) && has_room(p->pipe)) {
        if (!write_group(p->pipe, o->groups.front())) {
            write_broken(p);
            return 0;
        }
        // The sizes are subtracted before pop_front destroys the strings they are read from.
        for (const std::string &r : o->groups.front())
            o->bytes -= r.size();
        o->groups.pop_front();
    }
    // Either the empty outbox is freed, after which slist_write may write directly again, or the
    // waiting time starts anew for the groups still queued.
    if (o->groups.empty())
        drop_outbox(p);
    else
        fpoll_timeout(o->dup, outbox_timeout, o, 0,
                      mcpwork_write_wait > 0 ? mcpwork_write_wait : 1);
    return 0;
}

// Makes the outbox on first need. Null means that no descriptor, memory or poll entry was to be
// had, and slist_write then marks the process broken.
SlistOutbox *outbox_of(SrvProc *p) {
    if (p->outbox != nullptr)
        return p->outbox;
    int d = fcntl(p->pipe, F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return nullptr;
    // p->outbox is set only after registration has succeeded, so a failure here has just the local
    // object and the copied descriptor to undo.
    SlistOutbox *o = new (std::nothrow) SlistOutbox{p, d, {}, 0};
    if (o == nullptr || d > FPOLL_MAX_FD || fpoll_add(d, outbox_ready, o, 0, POLLOUT) != 0) {
        delete o;
        close(d);
        return nullptr;
    }
    fpoll_timeout(d, outbox_timeout, o, 0, mcpwork_write_wait > 0 ? mcpwork_write_wait : 1);
    p->outbox = o;
    return o;
}

// Passes a descriptor without blocking the scheduler: 0, or -1 (*err).
int send_fd(int pipe, int fd, int *err) {
    // Flags are read again on each round because wait_room lets other tasks run, and these may
    // have changed them in the meantime.
    for (;;) {
        int fl = fcntl(pipe, F_GETFL);
        if (fl < 0) {
            *err = errno;
            return -1;
        }
        // O_NONBLOCK belongs to the open pipe, not to one descriptor, so copies see it too. It is
        // set just around the call and the former flags are put back before any wait.
        if (!(fl & O_NONBLOCK))
            fcntl(pipe, F_SETFL, fl | O_NONBLOCK);
        int r = pipe_sendfd(pipe, fd, err);
        if (!(fl & O_NONBLOCK))
            fcntl(pipe, F_SETFL, fl);
        if (r == 0)
            return 0;
        // Only a full pipe is worth another try. If the wait fails, *err still says EAGAIN.
        if (*err != EAGAIN || wait_room(pipe) != 0)
            return -1;
    }
}

// Tuples for a new process's pipe: the pipes whose start has failed.
std::set<int> tuple_failed;

int send_tuple(int pipe, IniKeyId id) {
    unsigned char rec[INITUPLE_SIZE];
    ozktuple_format(id, rec);
    return mcp_write(pipe, rec, INITUPLE_SIZE);
}

// A client descriptor from the NetBIOS transport is closed through it, so that its record of
// the descriptor goes too.
void close_client(int fd) {
    // A negative nb_claim result or a failed nb_close falls back to a plain close.
    int net = nb_claim(fd);
    if (net < 0 || nb_close(net, fd) != 0)
        close(fd);
}

// Allocates a record and puts it first in the list. The zeroed memory supplies no flags, no VCs,
// free name slots and a null outbox; slist_start fills in the slot afterwards. Null when out of
// memory, with the list unchanged.
SrvProc *sl_add(int32_t pid, int pipe) {
    int n = scnts_get(SC_VCSPERPROC);
    if (n < 1)
        n = 1;
    SrvProc *p = (SrvProc *)lmcalloc(1, sizeof(SrvProc));
    if (p == nullptr)
        return nullptr;
    p->vcnames = (unsigned char *)lmcalloc((size_t)n, VCNAME_SIZE);
    if (p->vcnames == nullptr) {
        lmfree(p);
        return nullptr;
    }
    // The record keeps the size its array was allocated with, so loops over vcnames do not depend
    // on a later value of SC_VCSPERPROC.
    p->nvcs = n;
    p->pid = pid;
    p->pipe = pipe;
    p->slot = -1;
    p->idlesince = slist_now();
    if (head == nullptr) {
        p->forw = p->back = p;
    } else {
        p->forw = head;
        p->back = head->back;
        // The last record must be linked to p before head->back is overwritten, since head->back
        // is the way to it.
        head->back->forw = p;
        head->back = p;
    }
    head = p;
    nrecords++;
    return p;
}

// Unlinks and frees the record and its outbox, nothing more: the pipe, the process, the Procstat
// slot and the client counts are left to slist_end.
void sl_free(SrvProc *p) {
    if (p == nullptr)
        return;
    // A record that is its own neighbour is the only one, so the list becomes empty.
    if (p->forw == p) {
        head = nullptr;
    } else {
        p->back->forw = p->forw;
        p->forw->back = p->back;
        if (head == p)
            head = p->forw;
    }
    nrecords--;
    drop_outbox(p);
    lmfree(p->vcnames);
    lmfree(p);
}

SrvProc *sl_find_pipe(int pipe) {
    for (SrvProc *p = head; p != nullptr; p = next_of(p))
        if (p->pipe == pipe)
            return p;
    return nullptr;
}

int32_t sl_pid_of_pipe(int pipe) {
    SrvProc *p = sl_find_pipe(pipe);
    return p != nullptr ? p->pid : -1;
}

int sl_pipe_of_pid(int32_t pid) {
    for (SrvProc *p = head; p != nullptr; p = next_of(p))
        if (p->pid == pid)
            return p->pipe;
    return -1;
}

// Stands for both lock and unlock in Slist: the cooperative scheduler needs neither.
void sl_nolock() {}

// Picks the process for a new connection, filling lightly loaded ones first. With a minimum of 5
// and loads 3, 8 and 0, the one with 3 is taken; with 7, 8 and 0, the idle one. Null means that no
// listed process was chosen, whether a further one may be started or all are full.
SrvProc *sl_choose() {
    SrvProc *least = nullptr, *idle = nullptr;
    // Processes may go past the configured maximum when no new one can be started: with a maximum
    // of 20, one with 119 VCs is still a candidate and one with 120 is not.
    int limit = maxvc() + 100;
    for (SrvProc *p = head; p != nullptr; p = next_of(p)) {
        if (p->flags & SRVPROC_BROKEN)
            continue;
        if (p->vccount == 0)
            idle = p;
        else if (p->vccount < limit && (least == nullptr || p->vccount < least->vccount))
            least = p;
    }
    if (least != nullptr && least->vccount < minvc())
        return least;
    if (idle != nullptr)
        return idle;
    // Room for another process comes before loading a busy one further. Broken records count here,
    // so they hold their place until cleanup. With 10 slots, 8 records still return null and 9 go
    // on.
    if (nrecords < scnts_get(SC_NUMPROCSLOTS) - 1)
        return nullptr;
    if (least != nullptr)
        return least;
    OZK_TRACE("No more procs, but all are full\n");
    // Cleanup may free records, but least and idle are both null here, so nothing found by the
    // walk is used afterwards.
    Slist.cleanup();
    return nullptr;
}

// Only marks, leaving the links alone, so it may be called from inside a walk over the list. The
// record is ended by a later Slist.cleanup.
void sl_perr(int pipe) {
    OZK_TRACE("Slist.perr( pipe fd = %d )\n", pipe);
    SrvProc *p = sl_find_pipe(pipe);
    if (p != nullptr)
        p->flags |= SRVPROC_BROKEN;
    pipe_broken = true;
}

// Returns the pipes in an array that the caller must free with lmfree, or 0 with *out null when
// there are none or memory is short.
int sl_list_pipes(int **out, int exclude) {
    *out = nullptr;
    int n = 0;
    for (SrvProc *p = head; p != nullptr; p = next_of(p))
        n++;
    if (n == 0)
        return 0;
    int *v = (int *)lmmalloc(sizeof(int) * (size_t)n);
    if (v == nullptr)
        return 0;
    int k = 0;
    for (SrvProc *p = head; p != nullptr; p = next_of(p)) {
        if (p->flags & SRVPROC_BROKEN)
            continue;
        // A non-negative exclude leaves out that pipe and also the processes without VCs. A
        // negative one lists idle processes as well.
        if (exclude >= 0 && (p->pipe == exclude || p->vccount < 1))
            continue;
        v[k++] = p->pipe;
    }
    if (k == 0) {
        lmfree(v);
        return 0;
    }
    *out = v;
    return k;
}

int sl_count() {
    int n = 0;
    for (SrvProc *p = head; p != nullptr; p = next_of(p))
        if (!(p->flags & SRVPROC_BROKEN))
            n++;
    return n;
}

// Frees the first slot with this name and brings the shared counts into line; -1, with nothing
// changed, when p does not hold it.
int sl_remove_vcname(SrvProc *p, const char *name, int net, int vc) {
    int i;
    for (i = 0; i < p->nvcs; i++)
        if (names_equal(p->vcnames + i * VCNAME_SIZE, name))
            break;
    if (i == p->nvcs)
        return -1;
    // The copy is needed because the slot is cleared before the last use of the name, and a
    // 16-byte name in the slot has no terminator.
    char nm[17];
    memcpy(nm, p->vcnames + i * VCNAME_SIZE, 16);
    nm[16] = '\0';
    p->vccount--;
    scnts_add(SC_TOTALVCS, -1);
    vc_removed = true;
    clientname_remove(nm, p->pid, net, vc);
    if (slist_vcname_removed != nullptr)
        slist_vcname_removed(nm, net, vc);
    // Must come before the served_by_any test below, which would otherwise find the very
    // connection being removed.
    memset(p->vcnames + i * VCNAME_SIZE, 0, VCNAME_SIZE);
    // Restarts the idle clock of the spare processes when one becomes idle or just falls below the
    // minimum. With a minimum of 4, going from 4 to 3 or from 1 to 0 does so, from 3 to 2 does
    // not. end_idle measures the spare time from here.
    if (p->vccount == 0 || p->vccount == minvc() - 1) {
        time_t now = slist_now();
        for (SrvProc *q = head; q != nullptr; q = next_of(q))
            if (q->vccount == 0 && !(q->flags & SRVPROC_BROKEN))
                q->idlesince = now;
    }
    // SC_CLIENTS counts distinct names: if a client has two connections, the first removal leaves
    // the count and the second lowers it.
    if (!slist_is_local(nm) && !served_by_any(nm))
        scnts_add(SC_CLIENTS, -1);
    return 1;
}

int sl_add_vcname(SrvProc *p, const char *name, int net, int vc) {
    // Has to be decided before the name is stored, or the search would find the new entry itself.
    bool isnew = !slist_is_local(name) && !served_by_any(name);
    if (isnew)
        scnts_add(SC_CLIENTS, 1);
    for (int i = 0; i < p->nvcs; i++) {
        unsigned char *s = p->vcnames + i * VCNAME_SIZE;
        if (s[0] != '\0')
            continue;
        memset(s, 0, VCNAME_SIZE);
        memcpy(s, name, strnlen(name, 16));
        p->vccount++;
        scnts_add(SC_TOTALVCS, 1);
        clientname_add(name, p->pid, net, vc);
        return 1;
    }
    // No slot was free: the client counted above is taken back and -1 tells the caller that
    // nothing was added.
    if (isnew)
        scnts_add(SC_CLIENTS, -1);
    return -1;
}

// Goes on after cursor, so repeated calls yield each process serving the name. The cursor must
// still be in the list; null starts at the newest.
SrvProc *sl_find_name(const char *name, SrvProc *cursor) {
    SrvProc *p = cursor != nullptr ? next_of(cursor) : head;
    for (; p != nullptr; p = next_of(p))
        if (served_by(p, name))
            return p;
    return nullptr;
}

void sl_pwchange(const void *payload, int len) {
    if (len < 0 || len > CTRLMSG_MAXPAYLOAD || (len > 0 && payload == nullptr))
        return;
    CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_PWCHANGE, len, 0, 0, 0};
    unsigned char *buf = (unsigned char *)lmmalloc((size_t)CTRLMSG_SIZE + (size_t)len);
    if (buf == nullptr)
        return;
    CtrlMessage_pack(&m, buf);
    if (len > 0)
        memcpy(buf + CTRLMSG_SIZE, payload, (size_t)len);
    SlistPiece piece = {buf, CTRLMSG_SIZE + len};
    // Writes never wait and a failure only marks a process: the list stays as it is.
    for (SrvProc *p = head; p != nullptr; p = next_of(p))
        if (!(p->flags & SRVPROC_BROKEN))
            slist_write(p->pipe, &piece, 1);
    // The buffer can go at once, since slist_write copies the pieces into strings of its own.
    lmfree(buf);
}

// The number of clients there would be with name connected: with 5 counted, a name not yet served
// gives 6, a served or local one 5.
int sl_clientcount(const char *name) {
    int n = scnts_get(SC_CLIENTS);
    if (!slist_is_local(name) && !served_by_any(name))
        n++;
    return n;
}

// Wakes the openers that wait for the oplock break of a dead process's opens: every running
// server process hears the open's id as when a holder gives its oplock up, and its waiters retry.
void wake_oplock_waiters(const std::vector<uint32_t> &ids) {
    // The id travels as four little-endian bytes: 0x01020304 is sent as 04 03 02 01.
    for (uint32_t id : ids) {
        unsigned char buf[CTRLMSG_SIZE + 4];
        CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_WAKEUPOPLOCK, 4, 0, 0, 0};
        CtrlMessage_pack(&m, buf);
        for (int i = 0; i < 4; i++)
            buf[CTRLMSG_SIZE + i] = (unsigned char)(id >> (8 * i));
        SlistPiece piece = {buf, (int)sizeof buf};
        for (SrvProc *p = head; p != nullptr; p = next_of(p))
            if (!(p->flags & SRVPROC_BROKEN))
                slist_write(p->pipe, &piece, 1);
    }
}

void end_broken() {
    for (SrvProc *p = head; p != nullptr;) {
        SrvProc *next = next_of(p);
        if (p->flags & SRVPROC_BROKEN) {
            OZK_TRACE("Pipe err cleanup for %d\n", p->pid);
            // Share uses and shared-memory entries are found by pid, so they are released while
            // the record still exists.
            if (slist_shareuse_drop != nullptr)
                slist_shareuse_drop(p->pid);
            if (p->pid > 0 && shared_memory_attached) {
                Clientinfo_clearpid((uint32_t)p->pid);
                int opens = 0, locks = 0;
                // The ids are gathered first and the messages sent once the table has been
                // cleaned, so a waiter that retries finds the dead process's opens gone.
                std::vector<uint32_t> held;
                Filedata_cleanupwake((uint32_t)p->pid, &opens, &locks,
                                     [](uint32_t id, void *arg) {
                                         static_cast<std::vector<uint32_t> *>(arg)->push_back(id);
                                     },
                                     &held);
                scnts_add(SC_OPENFILES, -opens);
                scnts_add(SC_LOCKS, -locks);
                // These writes may mark further processes broken. Starting over from head below
                // finds them in this same pass.
                wake_oplock_waiters(held);
            }
            slist_end(p);
            next = head; // the list changed: start over
        }
        p = next;
    }
}

// Ends idle processes until at most one is left as a spare, then decides on that one. Each
// slist_end changes the list, hence a new walk per round: with A, B and C idle, newest first, C
// goes, then B, and A is the spare.
void end_idle() {
    for (;;) {
        SrvProc *idle1 = nullptr, *idle2 = nullptr;
        for (SrvProc *p = head; p != nullptr; p = next_of(p)) {
            if ((p->flags & SRVPROC_BROKEN) || p->vccount != 0)
                continue;
            if (idle1 == nullptr)
                idle1 = p;
            else
                idle2 = p;
        }
        if (idle1 == nullptr)
            return;
        if (idle2 != nullptr) {
            slist_end(idle2);
            continue;
        }
        if (scnts_get(SC_KEEPSPARESERVER) == 0) {
            slist_end(idle1);
            return;
        }
        bool underloaded = false;
        for (SrvProc *p = head; p != nullptr; p = next_of(p))
            if (p != idle1 && !(p->flags & SRVPROC_BROKEN) && p->vccount < minvc())
                underloaded = true;
        // The spare goes only when another process is below the minimum, and so could take the
        // next client, and the idle time has run out. Otherwise it stays.
        if (underloaded && slist_now() - idle1->idlesince > scnts_get(SC_SPARESERVERTIME))
            slist_end(idle1);
        return;
    }
}

// Each mark is cleared before its pass, so one set during the pass is kept for the next call.
// Ending a broken process that had names sets vc_removed again, and the following cleanup then
// looks at idle processes.
void sl_cleanup() {
    if (vc_removed) {
        vc_removed = false;
        end_idle();
    }
    if (pipe_broken) {
        pipe_broken = false;
        end_broken();
    }
}

} // namespace

time_t (*slist_now)(void) = real_now;

// The entries are positional and must stay in the order of SlistOps.
const SlistOps Slist = {
    sl_add,        sl_free,      sl_find_pipe, sl_pid_of_pipe, sl_pipe_of_pid, sl_nolock,
    sl_choose,     sl_cleanup,   sl_perr,      sl_list_pipes,  sl_count,       sl_remove_vcname,
    sl_add_vcname, sl_find_name, sl_pwchange,  sl_clientcount, sl_nolock,
};

extern "C" int32_t scnts_get(uint32_t off) {
    return Scnts != nullptr ? (int32_t)get32(Scnts + off) : 0;
}

extern "C" void scnts_set(uint32_t off, int32_t v) {
    if (Scnts != nullptr)
        put32(Scnts + off, (uint32_t)v);
}

extern "C" void scnts_add(uint32_t off, int32_t delta) {
    // The sum is formed in 64 bits so that it cannot overflow, and a negative result becomes 0: 2
    // with a delta of -5 stores 0.
    int64_t v = (int64_t)scnts_get(off) + delta;
    scnts_set(off, v < 0 ? 0 : (int32_t)v);
}

extern "C" SrvProc *slist_head(void) {
    return head;
}
extern "C" int slist_records(void) {
    return nrecords;
}

extern "C" int slist_is_local(const char *name) {
    size_t n = strnlen(name, 16);
    // "PC1~X" is local and so is "~X" alone; a blank after the X makes the name an ordinary one.
    return n >= 2 && name[n - 2] == '~' && name[n - 1] == 'X';
}

extern "C" int slist_write(int pipe, const SlistPiece *pieces, int n) {
    SrvProc *p = sl_find_pipe(pipe);
    if (p == nullptr || (p->flags & SRVPROC_BROKEN) || n < 0 || (n > 0 && pieces == nullptr))
        return -1;
    std::vector<std::string> g;
    size_t total = 0;
    for (int i = 0; i < n; i++) {
        // A bad piece refuses the whole group before anything is written, and the process stays
        // usable.
        if (pieces[i].len < 0 || (pieces[i].len > 0 && pieces[i].data == nullptr))
            return -1;
        g.emplace_back(static_cast<const char *>(pieces[i].data), (size_t)pieces[i].len);
        total += (size_t)pieces[i].len;
    }
    // Direct writing needs an empty queue, or this group would overtake earlier ones, and no task
    // halfway through a message, or it would land inside that message.
    if (p->outbox == nullptr && !mcp_writing(pipe) && has_room(pipe)) {
        if (write_group(pipe, g))
            return 0;
        write_broken(p);
        return -1;
    }
    SlistOutbox *o = outbox_of(p);
    // The new group counts towards the limit. Past it the process is given up, queue included, as
    // dropping single groups would leave it with gaps.
    if (o == nullptr || o->bytes + total > kOutboxMax) {
        write_broken(p);
        return -1;
    }
    o->bytes += total;
    o->groups.push_back(std::move(g));
    return 0;
}

extern "C" void slist_end(SrvProc *p) {
    OZK_TRACE("forget about ozk.srv at pipe id %d, vccount %d, pid %ld\n", p->pipe, p->vccount,
              (long)p->pid);
    // Runs first, while the pipe, pid and names in the record are still valid.
    if (slist_end_hook != nullptr)
        slist_end_hook(p);
    drop_outbox(p);
    if (p->pipe >= 0) {
        fpoll_delete(p->pipe);
        close(p->pipe);
    }
    if (p->procstat != nullptr) {
        OZK_TRACE("Clean up the Procstat structure 0x%p, entry %ld, pid %ld\n", (void *)p->procstat,
                  (long)p->slot, (long)p->pid);
        // A zero pid marks the slot free for slist_start.
        memset(p->procstat, 0, PROCSTAT_SIZE);
    }
    // The test matters: kill with pid 0 would signal the caller's own process group, and with -1
    // every process it may signal.
    if (p->pid > 0)
        kill(p->pid, SIGKILL);
    for (int i = 0; i < p->nvcs; i++) {
        unsigned char *s = p->vcnames + i * VCNAME_SIZE;
        if (s[0] == '\0')
            continue;
        char nm[17];
        memcpy(nm, s, 16);
        nm[16] = '\0';
        // Lower slots are already empty, so the first match is slot i even when the process holds
        // the same name twice.
        sl_remove_vcname(p, nm, VCBYTE_ANY, VCBYTE_ANY);
    }
    // Frees the record: p and any cursor on it are invalid from here on.
    sl_free(p);
}

extern "C" void slist_end_all(void) {
    while (head != nullptr)
        slist_end(head);
}

namespace {

[[noreturn]] void child_exec(int end, int slot) {
    if (end != 0) {
        // dup returns the lowest free number, so closing 0 just before makes the pipe the new
        // program's standard input.
        close(0);
        if (dup(end) != 0) {
            OZK_TRACE("CAN't dup fd to 0\n");
            _exit(255);
        }
    }
    closefds(1);
    char srv[1024], slotbuf[16];
    snprintf(srv, sizeof srv, "%s/bin/ozk.srv", getozkpath());
    snprintf(slotbuf, sizeof slotbuf, "%d", slot);
    const char *argv[8];
    int argc = 0;
    if (scnts_get(SC_TIMEX) != 0) {
        char report[1100];
        snprintf(report, sizeof report, "%s/timex/%s-%d", getozkpath(), "ozk.srv", slot);
        int fd;
        // Repeats until the file is descriptor 2, where time writes its report. A failed open ends
        // the loop and the start goes on.
        while ((fd = open(report, O_RDWR | O_CREAT | O_TRUNC, 0644)) >= 0 && fd != 2)
            ;
        argv[argc++] = "/usr/bin/time";
        argv[argc++] = "-v";
        argv[argc++] = srv;
    } else {
        const char *base = strrchr(srv, '/');
        argv[argc++] = base != nullptr ? base + 1 : srv;
    }
    if (slot >= 0) {
        argv[argc++] = "-s";
        argv[argc++] = slotbuf;
    }
    argv[argc] = nullptr;
    struct sigaction sa = {};
    // Ignored signals and the signal mask survive exec, so the new program would otherwise inherit
    // the controller's settings.
    sa.sa_handler = SIG_DFL;
    while (sigaction(SIGCHLD, &sa, nullptr) < 0 && errno == EINTR)
        ;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(scnts_get(SC_TIMEX) != 0 ? "/usr/bin/time" : srv, (char *const *)argv);
    int e = errno;
    OZK_TRACE("Failed to exec OZK, errno %d\n", e);
    // _exit skips the exit handlers and buffered output that the child copied from the controller.
    _exit(e);
}

} // namespace

// Takes over client: on success and on failure alike the descriptor is closed here. The order on
// the pipe is tuples, end tuple, descriptor, record.
extern "C" int slist_start(int client, const unsigned char *record, SrvProc **out) {
    OZK_TRACE("Create a new server process\n");
    if (out != nullptr)
        *out = nullptr;
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) < 0) {
        OZK_TRACE("Failed to create pipe!\n");
        if (client >= 0)
            close_client(client);
        return 0;
    }
    int slot = -1;
    unsigned char *ps = nullptr;
    int nslots = Procstat != nullptr ? scnts_get(SC_NUMPROCSLOTS) : 0;
    for (int i = 0; i < nslots; i++) {
        unsigned char *e = Procstat + (size_t)i * PROCSTAT_SIZE;
        // A pid of 0 means free. Without a free slot the start still goes on, with slot -1 and no
        // "-s" argument.
        if (get32(e) == 0) {
            memset(e, 0, PROCSTAT_SIZE);
            slot = i;
            ps = e;
            break;
        }
    }
    if (ps == nullptr && nslots > 0)
        OZK_TRACE("Ran out of procstat entries! Limit = %d\n", nslots);
    pid_t pid = fork();
    if (pid < 0) {
        OZK_TRACE("fork() failed, errno %d\n", errno);
        if (client >= 0)
            close_client(client);
        close(fds[0]);
        close(fds[1]);
        LogNoResource(3);
        return 0;
    }
    if (pid == 0)
        child_exec(fds[1], slot);
    close(fds[1]);
    if (ps != nullptr)
        put32(ps, (uint32_t)pid);
    // Undoes a start after fork: pipe end, slot and child. No list record exists yet at any of its
    // uses, and client has to be closed separately.
    auto fail = [&](void) {
        close(fds[0]);
        if (ps != nullptr)
            memset(ps, 0, PROCSTAT_SIZE);
        kill(pid, SIGKILL);
        return 0;
    };
    // The writes go without blocking: nobody else knows this pipe yet, and every tuple, the
    // passed descriptor and the record together stay far below an empty pipe's buffer, so
    // outside a task they do not fail for want of room; a task would wait for it.
    Ini_call_funcs(fds[0]);
    // erase returns 1 if slist_tuple_func noted a failure for this pipe, and also forgets it, so a
    // later pipe with the same number starts afresh.
    bool tuples_ok = tuple_failed.erase(fds[0]) == 0;
    if (!tuples_ok || send_tuple(fds[0], (IniKeyId)INITUPLE_END) != 0) {
        OZK_TRACE("slist: tuples not sent on pfd[0] %d\n", fds[0]);
        if (client >= 0)
            close_client(client);
        return fail();
    }
    if (client >= 0) {
        if (send_fd(fds[0], client, &err) < 0) {
            OZK_TRACE("lmipc_sendfd:failed to send fd %d, errno=%d on pfd[0] %d\n", client, err,
                      fds[0]);
            close_client(client);
            return fail();
        }
        // The passed descriptor is a duplicate of its own, so closing this one does not end the
        // client's connection.
        close_client(client);
        if (mcp_write(fds[0], record, CLIENTRECORD_SIZE) < 0) {
            OZK_TRACE("spipewrite failed on pfd[0] %d\n", fds[0]);
            return fail();
        }
    }
    // Listed only after the writes, which may pause the task: until then other tasks cannot choose
    // this process or write between its start data.
    SrvProc *p = sl_add(pid, fds[0]);
    if (p == nullptr)
        return fail();
    p->procstat = ps;
    p->slot = slot;
    // The handler receives the record itself, so slist_end must delete this poll entry before the
    // record is freed.
    if (slist_reader != nullptr)
        fpoll_add(fds[0], slist_reader, p, 0, POLLIN);
    if (out != nullptr)
        *out = p;
    return 1;
}

extern "C" void slist_tuple_func(IniKeyId id, int arg) {
    // After one failure the rest of that start's tuples are not tried.
    if (arg < 0 || tuple_failed.count(arg) != 0)
        return;
    // The callback returns nothing, so the failure is kept in tuple_failed, where slist_start
    // looks for it after the last key.
    if (send_tuple(arg, id) != 0)
        tuple_failed.insert(arg);
}
