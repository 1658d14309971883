// The name server's TCP transport: the listening socket on the name-server port, the framing of
// every message on its connections, the TCP thread that accepts connections and reads whole
// messages from all of them without letting one slow peer hold up the rest, the in-process
// command channel through which other threads hand connections to and from that thread, sends,
// and the dispatch of received messages.
#include "wins/comm.h"

#include "commint.h"

#include "wins/winscnf.h"
#include "wins/winsevt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// Accepted and outgoing connections are counted together, so both draw on the one
// COMM_MAX_CONNECTIONS limit.
int32_t CommOpenConnections;
// Set to 1 when a COMM_STOP_WATCHING command finds that its dialogue handle can no longer be
// locked. It is set before the hand-over event is signalled, so the thread woken by that event can
// see it.
uint32_t CommHandoverFlag;
int CommListenSocket = -1;
UxEventObject *RplPullSynchWTcpThdEvtHd;
UxEventObject *RplPullStartEvt;

namespace {

constexpr uint16_t kDefaultPort = 42; // the well-known name-server port

// The TCP thread reads commands from CommandRead, and comm_send_command writes them to
// CommandWrite. Both stay -1 until comm_open_sockets has succeeded in every step.
int CommandRead = -1, CommandWrite = -1;

// The monotonic clock is used so that a change of the system's wall clock neither expires a
// message early nor prolongs it. The unit is whole seconds.
uint64_t real_clock(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec);
}

bool detailed() {
    return WinsCnf.LogDetailedEvents != 0;
}

bool terminating() {
    return WinsCnf.ServerState == WINS_SERVER_TERMINATING;
}

void event(uint32_t status, uint32_t id, int line) {
    EvtLog(status, EVT_TYPE_ERROR, id, __FILE_NAME__, line, nullptr);
}

int32_t open_connections() {
    UxLockHolder hold(&InterlockedLock);
    return CommOpenConnections;
}

// Most significant byte first, as comm_be32 reads it back: 300 is stored as 00 00 01 2C.
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Waits for the socket to be ready for events; the poll's result (0 on time-out).
int wait_for(int socket, short events, int timeout_ms) {
    for (;;) {
        pollfd p = {socket, events, 0};
        int n = poll(&p, 1, timeout_ms);
        // A signal starts the wait again with the full time-out, so callers see only readiness, a
        // time-out or a real poll error.
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Callers rely on this not returning: accept_connection, for instance, would otherwise go on with
// a negative socket. The slot is the role number given by comm_start_threads, 0 being the TCP
// thread.
void ends_thread(uint32_t slot, uint32_t status) {
    if (slot == 0) {
        // Nothing listens on the name-server port once the TCP thread is gone.
        close(CommListenSocket);
        CommListenSocket = -1;
    }
    {
        // The inner block releases the table lock before the thread terminates; otherwise the lock
        // would stay held by a thread that is gone.
        UxLockHolder hold(&WinsThreadTableLock);
        WinsThreads.Slots[slot] = WinsThreadSlot{};
        if (WinsThreads.Count)
            WinsThreads.Count--;
    }
    MscTerminateThread(status, 1);
}

// ---- The TCP thread's watched set ---------------------------------------------------------------

// One watched connection and the part of its current message read so far.
struct Reading {
    uint8_t length[4];
    // Runs from 0 to 4 for the length prefix, then starts again at 0 for the body.
    uint32_t got;       // bytes of the current stage
    uint32_t body_size; // body length once the length is complete
    uint32_t body_room; // bytes the body buffer holds so far
    // This pointer also tells which stage the message is in, so it has to be set as soon as the
    // length is complete, even for an empty body.
    uint8_t *body;      // null while the length is read
    // Set once per message and not renewed by later bytes, so a peer that trickles data cannot
    // stretch its time.
    uint64_t started;   // clock when the message's first byte arrived
};

// A message buffer holds at least a datagram's room, since the name service builds its answers in
// the request's own buffer; the body of a longer frame starts at a few KB and doubles as its
// bytes arrive, so a peer that only announces a length costs no more than that.
constexpr uint32_t COMM_FIRST_ROOM = 4096;

uint32_t message_room(uint32_t length) {
    return length > MSGBUF_PACKET_AREA ? length : MSGBUF_PACKET_AREA;
}

// Makes room for more of the body: the doubled room, at most the whole message's.
void grow_body(Reading *r) {
    uint32_t whole = message_room(r->body_size);
    // Comparing with half the whole keeps the doubling from overshooting or overflowing. With a
    // whole room of 10000, the buffer goes 4096, 8192, 10000.
    uint32_t room = r->body_room > whole / 2 ? whole : r->body_room * 2;
    uint8_t *b = msgbuf_alloc(MSGBUF_KIND_TCP, room);
    memcpy(b, r->body, r->got);
    comm_free_message(r->body);
    r->body = b;
    r->body_room = room;
}

// The two vectors run in parallel: index i in one belongs to index i in the other, and each add or
// removal must change both. Entries 0 and 1 of reads are unused placeholders for the two fixed
// sockets. The set is a local of the TCP thread, so it needs no lock.
struct Watched {
    std::vector<pollfd> fds; // [0] listening socket, [1] command channel, then connections
    std::vector<Reading> reads;

    void add(int fd) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        reads.push_back(Reading{});
    }
    // Frees a partly read body but leaves the socket open, because a connection handed to another
    // thread leaves the set this way too.
    void remove_at(size_t i) {
        comm_free_message(reads[i].body);
        fds.erase(fds.begin() + long(i));
        reads.erase(reads.begin() + long(i));
    }
    // The search starts at 2, so the listening socket and the command channel can never be
    // removed. An fd that is not watched changes nothing.
    bool remove_fd(int fd) {
        for (size_t i = 2; i < fds.size(); i++)
            if (fds[i].fd == fd) {
                remove_at(i);
                return true;
            }
        return false;
    }
    // The two fixed entries must already be present, or the unsigned subtraction would wrap.
    size_t connections() const { return fds.size() - 2; }
};

// Closes a watched connection with whatever association it has.
void drop_connection(int fd) {
    // A socket without an association is closed and uncounted right here. The watched set is not
    // touched in either case, so the caller has to take the entry out itself.
    Association *a = assoc_find_by_socket(fd);
    if (a) {
        comm_close_connection(fd, a);
    } else {
        close(fd);
        comm_drop_connection_count();
    }
}

// One received message of a watched connection (the thread's own frame catches what it raises).
// True when the connection was closed.
bool process_tcp_message(int fd, uint8_t *m, uint32_t length) {
    // Records whether the socket has been closed already, also by comm_process_association_message
    // through the pointer. The handler below checks it so as not to close the same descriptor
    // number twice.
    int closed = 0;
    ExcEnter {
        if (length < 3) {
            // The marker that tells the two kinds of message apart is in the third byte, so a
            // shorter message, an empty one included, cannot be classified and ends the
            // connection.
            comm_free_message(m);
            drop_connection(fd);
            closed = 1;
        } else if ((m[2] & COMM_MARKER) == COMM_MARKER) {
            comm_process_association_message(fd, assoc_find_by_socket(fd), m, length, &closed);
        } else {
            Association *a = assoc_find_by_socket(fd);
            if (!a) {
                comm_free_message(m);
                if (detailed())
                    event(WINS_EXC_FAILURE, 0xC0011065u, __LINE__);
                // Caught by the handler below, which closes the connection only for
                // WINS_EXC_COMM_FAIL, so this case leaves it open and watched.
                ExcRaise(WINS_EXC_FAILURE);
            }
            if (a->State == COMM_STATE_ACTIVE && a->Type != COMM_TYPE_NAME_TCP) {
                // A name-service packet inside a replication association: the peer is confused.
                comm_free_message(m);
                comm_close_connection(fd, a);
                closed = 1;
            } else {
                // The first name-service packet on a new connection settles what the connection is
                // for. A dialogue is created, it and the association get handles to each other,
                // and the association becomes active. Later packets skip this and reuse the same
                // dialogue.
                if (a->State != COMM_STATE_ACTIVE) {
                    Dialogue *d = assoc_alloc_dialogue();
                    d->Association = assoc_handle_of(a);
                    d->Role = COMM_ROLE_RESPONDER;
                    d->Type = COMM_TYPE_NAME_TCP;
                    a->Dialogue = assoc_handle_of(d);
                    a->Type = COMM_TYPE_NAME_TCP;
                    a->State = COMM_STATE_ACTIVE;
                }
                comm_dispatch(m, length, a->Type, &a->Peer, a);
            }
        }
    }
    ExcLeave {
        uint32_t code = ExcGetCode();
        if (detailed())
            event(code, 0xC001104Cu, __LINE__);
        if (code == WINS_EXC_COMM_FAIL && !closed) {
            // A communication failure, such as the one comm_send_framed raises, means the stream
            // can no longer be used. Other exceptions concern just the one message and leave the
            // connection open.
            drop_connection(fd);
            closed = 1;
        }
    }
    return closed != 0;
}

// Reads what the connection has of its current message; processes the message once whole. True
// when the connection was closed.
bool read_connection(int fd, Reading *r) {
    for (;;) {
        uint8_t *into = r->body ? r->body + r->got : r->length + r->got;
        // A body read is limited both by what is left of the message and by the room allocated so
        // far. For a 10000-byte body with room for 4096, the first read asks for at most 4096
        // bytes, and after the last growth at 8192 bytes at most 1808 remain. Bytes of a following
        // message are never taken.
        uint32_t want = r->body ? std::min(r->body_size, r->body_room) - r->got : 4 - r->got;
        ssize_t n = want ? recv(fd, into, want, 0) : 0;
        if (want && n == 0) {
            // The peer has closed its side. A partly read body stays in *r, and the caller frees
            // it.
            drop_connection(fd);
            return true;
        }
        if (n < 0) {
            // Nothing more to read for now. The progress stays in *r, which the TCP thread stores
            // back into the set until the next poll reports data.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return false;
            if ((errno == ECONNRESET || errno == ECONNABORTED) && detailed())
                EvtLog(uint32_t(errno), EVT_TYPE_INFORMATION, 0x40011006u, MSC_HERE, nullptr);
            drop_connection(fd);
            return true;
        }
        if (r->got == 0 && !r->body && n > 0)
            r->started = CommClock();
        r->got += uint32_t(n);
        if (!r->body) {
            if (r->got < 4)
                continue;
            uint32_t length = comm_be32(r->length);
            // The announced length is checked before any memory is allocated for it.
            if (length > COMM_MAX_FRAME) {
                EvtLog(length, EVT_TYPE_ERROR, 0xC00110BEu, MSC_HERE, nullptr);
                drop_connection(fd);
                return true;
            }
            uint32_t room = message_room(length);
            r->body_room = room < COMM_FIRST_ROOM ? room : COMM_FIRST_ROOM;
            r->body = msgbuf_alloc(MSGBUF_KIND_TCP, r->body_room);
            r->body_size = length;
            // From here got counts body bytes. For a length of 0 the test below fails at once, and
            // the empty message is processed without another read.
            r->got = 0;
        }
        if (r->got < r->body_size) {
            if (r->got == r->body_room)
                grow_body(r);
            continue;
        }
        // Ownership of the buffer moves from *r to the processing, and *r is cleared first.
        // Otherwise the caller, which frees r's body when the connection closes, would free the
        // same buffer a second time.
        uint8_t *m = r->body;
        uint32_t length = r->body_size;
        *r = Reading{};
        // Returning after one message gives the other ready connections their turn. Data still in
        // the socket makes the next poll report it again.
        return process_tcp_message(fd, m, length);
    }
}

// A command from another thread (one 24-byte datagram).
void process_command(Watched *w) {
    uint8_t b[64];
    // MSG_TRUNC makes recv return the datagram's real length, so an oversized one fails the size
    // check below instead of passing as a command with its tail cut off.
    ssize_t n = recv(CommandRead, b, sizeof(b), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        if (!terminating())
            event(uint32_t(errno), 0xC0011058u, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
    if (n != COMM_COMMAND_SIZE)
        return;
    // The layout must match comm_send_command: command at 0, socket at 4, dialogue id at 8,
    // association id at 12, dialogue pointer at 16. Both ends are in one process, so the native
    // byte order and a raw pointer will do.
    uint32_t command, socket, dialogue_id, assoc_id;
    uintptr_t object;
    memcpy(&command, b, 4);
    memcpy(&socket, b + 4, 4);
    memcpy(&dialogue_id, b + 8, 4);
    memcpy(&assoc_id, b + 12, 4);
    memcpy(&object, b + 16, 8);
    DialogueHandle dh{dialogue_id, reinterpret_cast<void *>(object)};
    int fd = int32_t(socket);

    if (command == COMM_WATCH) {
        // The dialogue may have ended while the command was queued. Its handle then no longer
        // locks, and the command is dropped.
        if (!comm_lock_handle(&dh))
            return;
        auto *d = static_cast<Dialogue *>(dh.Object);
        // The command carries only the association's id; the pointer comes from the locked
        // dialogue. If the dialogue has since been given another association, the id and the
        // object do not belong together.
        DialogueHandle ah{assoc_id, d->Association.Object};
        if (!comm_lock_handle(&ah)) {
            comm_unlock_handle(&dh);
            return;
        }
        auto *a = static_cast<Association *>(ah.Object);
        // Guards against a descriptor number that no longer belongs to this association, which
        // would put a foreign socket into the set.
        if (a->Socket != fd) {
            comm_unlock_handle(&ah);
            comm_unlock_handle(&dh);
            return;
        }
        if (w->connections() < COMM_MAX_CONNECTIONS) {
            w->add(fd);
            a->Watched = 1;
            d->Role = COMM_ROLE_RESPONDER;
            assoc_insert_responder(a);
            comm_unlock_handle(&ah);
            comm_unlock_handle(&dh);
        } else {
            // Both locks are given back before comm_end_dialogue, which works from the handle
            // itself.
            comm_unlock_handle(&ah);
            comm_unlock_handle(&dh);
            event(WINS_EXC_FAILURE, 0xC00110AAu, __LINE__);
            comm_end_dialogue(&dh);
        }
    } else if (command == COMM_STOP_WATCHING) {
        // The socket leaves the set before the event below is signalled, so this thread has
        // stopped reading by the time the waiting thread takes over.
        w->remove_fd(fd);
        if (comm_lock_handle(&dh)) {
            auto *d = static_cast<Dialogue *>(dh.Object);
            DialogueHandle ah{assoc_id, d->Association.Object};
            if (comm_lock_handle(&ah)) {
                auto *a = static_cast<Association *>(ah.Object);
                a->Watched = 0;
                assoc_unlink(a);
                comm_unlock_handle(&ah);
            }
            d->Role = COMM_ROLE_INITIATOR;
            comm_unlock_handle(&dh);
        } else {
            CommHandoverFlag = 1;
        }
        // Signalled whether or not the handles could be locked, since the thread that asked for
        // the hand-over would otherwise wait on.
        MscSignal(RplPullSynchWTcpThdEvtHd);
    }
}

void accept_connection(Watched *w) {
    int32_t count = open_connections();
    // A connection over the limit is still accepted and then closed. Left in the backlog, it would
    // keep the listening socket readable and the poll loop would spin.
    bool refused = count > COMM_MAX_CONNECTIONS - 1;
    if (refused && detailed())
        EvtLog(uint32_t(count), EVT_TYPE_ERROR, 0xC00110AAu, MSC_HERE, nullptr);
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    int s = accept4(CommListenSocket, reinterpret_cast<sockaddr *>(&from), &len,
                    SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
        int e = errno;
        // The pending connection vanished or the call was interrupted; the listening socket is
        // still good, so the thread goes back to polling.
        if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED || e == EINTR)
            return;
        if (!terminating())
            event(uint32_t(e), 0xC0011057u, __LINE__);
        // During shutdown a failing accept is the normal way out, caused by comm_terminate's
        // shutdown of the listening socket, so the thread then ends with status 0.
        ends_thread(0, e == ENOTSOCK || terminating() ? 0 : WINS_EXC_FAILURE);
    }
    if (refused) {
        // Lingering switched on with a time of zero makes close reset the connection, so the
        // refused peer learns of it at once.
        linger off = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
        close(s);
        return;
    }
    w->add(s);
    UxInterlockedIncrement(&CommOpenConnections);
    Association *a = assoc_create_for_socket(s);
    a->Watched = 1;
    a->Peer.Family = AF_INET;
    // Addresses are kept in host byte order; comm_open_connection converts them back with htonl.
    a->Peer.IpAddress = ntohl(from.sin_addr.s_addr);
}

// Milliseconds until the first message in progress runs out of time, or -1.
int next_deadline(const Watched &w, uint64_t now) {
    int64_t best = -1;
    for (size_t i = 2; i < w.fds.size(); i++) {
        const Reading &r = w.reads[i];
        // A connection between messages has no deadline and may stay idle indefinitely.
        if (r.got == 0 && !r.body)
            continue;
        uint64_t end = r.started + COMM_RECEIVE_TIMEOUT;
        // An overdue message gives 0, so poll returns at once and close_expired can act. With no
        // message in progress the result stays -1, which lets poll wait without limit.
        int64_t ms = end > now ? int64_t(end - now) * 1000 : 0;
        if (best < 0 || ms < best)
            best = ms;
    }
    return int(best);
}

// Closes every connection that stayed inside one message for the receive time-out.
void close_expired(Watched *w, uint64_t now) {
    for (size_t i = 2; i < w->fds.size();) {
        const Reading &r = w->reads[i];
        if ((r.got || r.body) && now >= r.started + COMM_RECEIVE_TIMEOUT) {
            // The descriptor is saved first because remove_at erases the entry that holds it. The
            // index is not advanced afterwards, as the next connection has moved into place i.
            int fd = w->fds[i].fd;
            if (detailed())
                EvtLog(0, EVT_TYPE_INFORMATION, 0x8001102Cu, MSC_HERE, nullptr);
            w->remove_at(i);
            drop_connection(fd);
            continue;
        }
        i++;
    }
}

} // namespace

// The time source of the TCP thread's deadlines, in seconds. A replacement must keep that unit,
// since COMM_RECEIVE_TIMEOUT is added to its value directly.
uint64_t (*CommClock)(void) = real_clock;
// Limits the waits in comm_receive_exact and comm_send_framed. The TCP thread's deadlines use
// COMM_RECEIVE_TIMEOUT itself, so changing this variable does not affect them.
int32_t CommReceiveTimeoutMs = COMM_RECEIVE_TIMEOUT * 1000;
// A replacement has to follow send's contract, errno included, because comm_send_framed decides
// from errno whether to wait, retry or give up.
ssize_t (*CommSendHook)(int socket, const void *data, size_t length, int flags) = send;

// ---- Start-up -----------------------------------------------------------------------------------

void comm_create_pools(void) {
    // Existing heaps are kept when this is called again, while the association lists are
    // initialised on each call.
    if (!MsgBufDatagramHeap)
        MsgBufDatagramHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 4096);
    if (!MsgBufTcpHeap)
        MsgBufTcpHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 4096);
    assoc_init_lists();
}

void comm_open_sockets(void) {
    // Zero means that no port is configured. The port found is stored because comm_open_connection
    // uses the same number to reach its peers.
    if (CnfPortNo == 0) {
        // Debian's services database has no "nameserver": the well-known port then.
        servent *se = getservbyname("nameserver", nullptr);
        CnfPortNo = se ? ntohs(uint16_t(se->s_port)) : kDefaultPort;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        event(uint32_t(errno), 0xC001104Fu, __LINE__);
        ExcRaise(COMM_EXC_STARTUP);
    }
    int one = 1;
    // Lets a restarted server bind the port while connections of its predecessor are still in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(uint16_t(CnfPortNo));
    if (bind(s, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0) {
        close(s);
        event(WINS_EXC_FAILURE, 0xC0011051u, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
    if (listen(s, 5) != 0) {
        close(s);
        event(uint32_t(errno), 0xC0011052u, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
    // The command channel never leaves the process: a datagram socket pair only its threads hold.
    int pair[2];
    // Datagrams keep their boundaries, so each command arrives as one unit and commands from
    // several threads cannot mix.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
        close(s);
        event(uint32_t(errno), 0xC001104Eu, __LINE__);
        ExcRaise(COMM_EXC_STARTUP);
    }
    int size = 38400;
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // The globals are set only after every step has succeeded, so a failed start leaves no closed
    // descriptor in them.
    CommListenSocket = s;
    CommandRead = pair[0];
    CommandWrite = pair[1];
}

int comm_command_socket(void) {
    return CommandWrite;
}

void comm_start_threads(void) {
    // The index is both the role and the slot in the thread table; ends_thread relies on the TCP
    // thread having slot 0.
    static const UxThreadStart starts[2] = {comm_tcp_thread, comm_datagram_thread};
    for (uint32_t role = 0; role < 2; role++) {
        if (role == 1 && CommDevice < 0)
            break;
        {
            // Counted before it is created, so the thread is already included when it starts to
            // run.
            UxLockHolder hold(&WinsThreadCountLock);
            WinsCountedThreads++;
        }
        uint32_t id = 0;
        uint32_t handle = MscCreateThread(starts[role], nullptr, &id);
        UxLockHolder hold(&WinsThreadTableLock);
        WinsThreads.Slots[role] = WinsThreadSlot{1, id, handle, role};
        WinsThreads.Count++;
    }
}

void comm_terminate(void) {
    // A shutdown wakes the TCP thread's wait and accept (closing the descriptor would not); the
    // thread then closes the listening socket itself.
    if (CommListenSocket >= 0) {
        linger off = {1, 0};
        setsockopt(CommListenSocket, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
        shutdown(CommListenSocket, SHUT_RDWR);
    }
    if (CommDevice >= 0)
        shutdown(CommDevice, SHUT_RDWR);
}

// ---- The TCP thread -----------------------------------------------------------------------------

uint32_t comm_tcp_thread(void *) {
    ExcThreadInit();
    Watched w;
    // The order is fixed: the rest of the code takes index 0 for the listening socket, 1 for the
    // command channel and 2 onwards for connections.
    w.fds.push_back(pollfd{CommListenSocket, POLLIN, 0});
    w.fds.push_back(pollfd{CommandRead, POLLIN, 0});
    w.reads.resize(2);
    for (;;) {
        // The exception frame sits inside the outer loop, so an exception that gets this far is
        // logged and polling resumes with the watched set kept.
        ExcEnter {
            for (;;) {
                int n = poll(w.fds.data(), nfds_t(w.fds.size()), next_deadline(w, CommClock()));
                if (n < 0 && errno == EINTR)
                    continue;
                // Losing the listening socket or poll itself ends the thread. This counts as a
                // failure only in the steady or paused state; in other states the status is 0.
                if (n < 0 || (w.fds[0].revents & (POLLNVAL | POLLERR))) {
                    uint32_t state = WinsCnf.ServerState;
                    uint32_t status = 0;
                    if (state == WINS_SERVER_STEADY || state == WINS_SERVER_PAUSED) {
                        if (detailed())
                            event(uint32_t(errno), 0xC0011053u, __LINE__);
                        status = WINS_EXC_FAILURE;
                    }
                    ends_thread(0, status);
                }
                close_expired(&w, CommClock());
                // After one accept or one command the loop polls again rather than going on, since
                // either may have changed the set. New connections and commands thus go ahead of
                // message traffic.
                if (w.fds[0].revents) {
                    accept_connection(&w);
                    continue;
                }
                if (w.fds[1].revents) {
                    process_command(&w);
                    continue;
                }
                // One message at most from each ready connection; closed ones leave the set.
                std::vector<int> ready;
                // Descriptors are collected instead of indexes, because processing one message can
                // remove entries and shift the ones behind them.
                for (size_t i = 2; i < w.fds.size(); i++)
                    if (w.fds[i].revents)
                        ready.push_back(w.fds[i].fd);
                for (int fd : ready) {
                    size_t i = 2;
                    while (i < w.fds.size() && w.fds[i].fd != fd)
                        i++;
                    // Work on an earlier connection in this round has taken this one out of the
                    // set.
                    if (i == w.fds.size())
                        continue;
                    // The reading state is moved out and the entry cleared, so the body has a
                    // single owner. If processing removes the entry, remove_at then finds no body
                    // there that r also holds.
                    Reading r = w.reads[i];
                    w.reads[i] = Reading{};
                    bool closed = read_connection(fd, &r);
                    // The message's processing may have changed the set (a handover).
                    size_t j = 2;
                    while (j < w.fds.size() && w.fds[j].fd != fd)
                        j++;
                    if (j == w.fds.size()) {
                        // The connection has left the set, for example by a hand-over, so there is
                        // no entry to store r in. Only its buffer is released; the socket is not
                        // closed here.
                        comm_free_message(r.body);
                        continue;
                    }
                    if (closed) {
                        comm_free_message(r.body);
                        // read_connection has closed the socket already, so just the two parallel
                        // entries go.
                        w.fds.erase(w.fds.begin() + long(j));
                        w.reads.erase(w.reads.begin() + long(j));
                    } else {
                        w.reads[j] = r;
                    }
                }
            }
        }
        ExcLeave {
            event(ExcGetCode(), 0xC0011081u, __LINE__);
        }
    }
}

// ---- Reads --------------------------------------------------------------------------------------

uint32_t comm_receive_exact(int socket, uint8_t *buffer, uint32_t count, int timed,
                            int32_t *received) {
    // The status and *received must be read together. Success gives 0 and the full count; a peer
    // that closes during an untimed read gives 0 and a count of 0; a time-out gives
    // WINS_EXC_TIMEOUT and 0; an error gives WINS_EXC_FAILURE and -1.
    uint32_t got = 0;
    while (got < count) {
        // The time-out applies to each wait, so every piece that arrives renews it, unlike the
        // per-message deadline of the watched connections.
        int n = wait_for(socket, POLLIN, timed ? CommReceiveTimeoutMs : -1);
        if (n < 0) {
            *received = -1;
            return WINS_EXC_FAILURE;
        }
        if (n == 0) {
            if (detailed())
                EvtLog(0, EVT_TYPE_INFORMATION, 0x8001102Cu, MSC_HERE, nullptr);
            *received = 0;
            return WINS_EXC_TIMEOUT;
        }
        // Even after poll reports data, recv may find none. MSG_DONTWAIT sends that case back to
        // the limited wait instead of blocking without one.
        ssize_t r = recv(socket, buffer + got, count - got, MSG_DONTWAIT);
        if (r == 0) {
            *received = 0;
            return timed ? WINS_EXC_FAILURE : 0;
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            if ((errno == ECONNRESET || errno == ECONNABORTED) && detailed())
                EvtLog(uint32_t(errno), EVT_TYPE_INFORMATION, 0x40011006u, MSC_HERE, nullptr);
            *received = -1;
            return WINS_EXC_FAILURE;
        }
        got += uint32_t(r);
    }
    *received = int32_t(count);
    return 0;
}

// A status of 0 does not prove that a message was read: *message is also null when an untimed peer
// closed or the frame was too long. On real success the caller owns the buffer, which is non-null
// even for a length of 0.
uint32_t comm_read_message(int socket, int timed, uint8_t **message, uint32_t *length) {
    *message = nullptr;
    *length = 0;
    uint8_t prefix[4];
    int32_t got = 0;
    uint32_t status = comm_receive_exact(socket, prefix, 4, timed, &got);
    if (status != 0 || got != 4)
        return status;
    uint32_t l = comm_be32(prefix);
    if (l > COMM_MAX_FRAME) {
        EvtLog(l, EVT_TYPE_ERROR, 0xC00110BEu, MSC_HERE, nullptr);
        return 0;
    }
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, message_room(l));
    status = l ? comm_receive_exact(socket, m, l, timed, &got) : 0;
    // For an empty message no body read takes place and got still holds 4 from the prefix, so the
    // count is compared only when l is not 0.
    if (status != 0 || (l && got != int32_t(l))) {
        comm_free_message(m);
        return status;
    }
    *message = m;
    *length = l;
    return 0;
}

// ---- Sends and connections ----------------------------------------------------------------------

void comm_send_framed(int socket, uint8_t *message, uint32_t length) {
    // The prefix is written into the buffer just ahead of the message, so the caller must have 4
    // writable bytes there. The length excludes the prefix: a 300-byte message goes out as 304
    // bytes.
    uint8_t *p = message - 4;
    put_be32(p, length);
    size_t total = size_t(length) + 4, sent = 0;
    while (sent < total) {
        size_t piece = total - sent < COMM_SEND_PIECE ? total - sent : COMM_SEND_PIECE;
        ssize_t n = CommSendHook(socket, p + sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // A full socket buffer: wait for room, as long as a read would wait for data.
            if (errno == EINTR || wait_for(socket, POLLOUT, CommReceiveTimeoutMs) > 0)
                continue;
            // No room within the time-out, or a failed wait, is treated like a send that made no
            // progress and raises below.
            n = 0;
        }
        if (n < 0) {
            int e = errno;
            if (e == ENOTCONN || e == ECONNRESET || e == ECONNABORTED || e == EPIPE) {
                if (detailed())
                    event(uint32_t(e), 0x80011029u, __LINE__);
            } else {
                event(uint32_t(e), 0xC001105Fu, __LINE__);
            }
            // Part of the frame may already be on the wire, so the peer could not find the start
            // of another one. Whoever catches this should give the connection up, as
            // process_tcp_message does.
            ExcRaise(WINS_EXC_COMM_FAIL);
        }
        if (n == 0) {
            if (detailed())
                event(uint32_t(sent), 0x80011029u, __LINE__);
            ExcRaise(WINS_EXC_COMM_FAIL);
        }
        sent += size_t(n);
    }
}

uint32_t comm_send_on_association(uint32_t type, const DialogueHandle *ah, uint8_t *message,
                                  uint32_t length) {
    if (!comm_lock_handle(ah))
        ExcRaise(WINS_EXC_STALE_ASSOC);
    auto *a = static_cast<Association *>(ah->Object);
    ExcEnter {
        if (type != COMM_TYPE_NAME_TCP) {
            // The header goes directly in front of the message and comm_send_framed puts its
            // prefix in front of that, so the buffer needs COMM_ASSOC_HEADER + 4 writable bytes
            // before the message.
            assoc_format_header(message - COMM_ASSOC_HEADER, a->PeerContext, COMM_MSG_DATA);
            comm_send_framed(a->Socket, message - COMM_ASSOC_HEADER, length + COMM_ASSOC_HEADER);
        } else {
            comm_send_framed(a->Socket, message, length);
        }
    }
    // A failed send stops here, so the handle is unlocked in either case and the caller gets 0
    // even then.
    ExcLeave {}
    comm_unlock_handle(ah);
    return 0;
}

void comm_open_connection(const WinsAddress *peer, int *socket_out) {
    *socket_out = -1;
    int32_t count = open_connections();
    if (count >= COMM_MAX_CONNECTIONS) {
        if (detailed())
            event(uint32_t(count), 0xC00110AAu, __LINE__);
        ExcRaise(WINS_EXC_COMM_FAIL);
    }
    // Returns without raising and leaves *socket_out at -1, as a failed socket call does, so
    // callers must check the socket as well as handle exceptions.
    if (peer->IpAddress == 0xFFFFFFFFu)
        return;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        event(uint32_t(errno), 0xC0011050u, __LINE__);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(CnfPortNo));
    to.sin_addr.s_addr = htonl(peer->IpAddress);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
        // errno is saved at once because close and inet_ntop may overwrite it before it is logged.
        int e = errno;
        close(s);
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &to.sin_addr, dotted, sizeof(dotted));
        EvtLogDetail(0, 0xC0011056u, nullptr, __LINE__, "sd", dotted, e);
        ExcRaise(WINS_EXC_COMM_FAIL);
    }
    // Counted only once connected, so the failure paths above have nothing to take back.
    UxInterlockedIncrement(&CommOpenConnections);
    *socket_out = s;
}

// The open-connection count is left alone; comm_drop_connection_count lowers it separately.
void comm_close_socket(int socket) {
    if (close(socket) != 0) {
        event(uint32_t(errno), 0xC001105Au, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
}

void comm_drop_connection_count(void) {
    UxLockHolder hold(&InterlockedLock);
    // The count stops at zero, as a negative one would let more connections in than the limit
    // allows.
    if (CommOpenConnections > 0)
        CommOpenConnections--;
}

void comm_send_command(uint32_t command, int socket, const DialogueHandle *ah,
                       const DialogueHandle *dh) {
    uint8_t b[COMM_COMMAND_SIZE];
    uint32_t s = uint32_t(socket);
    uintptr_t object = reinterpret_cast<uintptr_t>(dh->Object);
    memcpy(b, &command, 4);
    memcpy(b + 4, &s, 4);
    memcpy(b + 8, &dh->Id, 4);
    memcpy(b + 12, &ah->Id, 4);
    memcpy(b + 16, &object, 8);
    // A command that cannot be sent is at most logged, and the caller is not told.
    if (send(CommandWrite, b, sizeof(b), MSG_NOSIGNAL) != ssize_t(sizeof(b)) && !terminating() &&
        detailed())
        event(uint32_t(errno), 0xC001105Du, __LINE__);
}

// ---- Dispatch -----------------------------------------------------------------------------------

void comm_dispatch(uint8_t *message, uint32_t length, uint32_t type, const PeerAddress *sender,
                   Association *a) {
    // No association means that the message came as a datagram; only there is the sender argument
    // used.
    if (!a) {
        comm_dispatch_datagram(message, length, sender);
        return;
    }
    // A copy of the handle is passed on even if it no longer locks; only the update of the
    // dialogue's peer address is skipped then.
    DialogueHandle dh = a->Dialogue;
    if (comm_lock_handle(&dh)) {
        static_cast<Dialogue *>(dh.Object)->Peer = a->Peer;
        comm_unlock_handle(&dh);
    }
    // Name-service messages are handled on the calling thread, while replication messages are
    // posted without their association header. For the latter, length must cover at least that
    // header, as the subtraction is unsigned.
    if (type == COMM_TYPE_NAME_TCP)
        name_dispatch_message(&dh, message, length);
    else
        rpl_post_request(COMM_RPL_KIND_MESSAGE, &dh, message + COMM_ASSOC_HEADER,
                         length - COMM_ASSOC_HEADER, nullptr, nullptr);
}
