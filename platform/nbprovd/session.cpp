// The session service of nbprovd: names bound by local endpoints on both device sockets, inbound
// calls on TCP 139 read up to their session request and handed to the listening endpoint, and
// the records of the local connections.
#include "nbprovd.h"

#include "core/ini.h"
#include "svr5/xti.h"

#include <cctype>
#include <ctime>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nbprovd {

namespace {

constexpr unsigned kMaxHalfOpen = 64;
constexpr unsigned kMaxPerSource = 8;
// Counted from the accept and not extended by arriving bytes, so a caller that sends its request
// piecemeal still has ten seconds in total.
constexpr int kHalfOpenMs = 10000;
// The log lines of both accept functions spell this pause out as 1 s and have to change with it.
constexpr int kPauseMs = 1000;
// Counts the whole encoded name: length bytes, scope labels and the closing zero.
constexpr int kMaxNameBytes = 255;

const char *kind_text(uint8_t kind) {
    return kind == nbp::KIND_GROUP ? "group" : "unique";
}

// The pointer leads into the D.conns vector and holds only until a connection is added or erased;
// callers that may have caused either look the connection up again.
Conn *conn_by_fd(int fd) {
    for (auto &c : D.conns)
        if (c.fd == fd)
            return &c;
    return nullptr;
}

// Works from the id alone, because close_conn calls it when the connection has already left
// D.conns.
void release_names(uint64_t id) {
    for (size_t i = 0; i < D.names.size();) {
        Name &n = D.names[i];
        if (n.conn != id) {
            i++;
            continue;
        }
        if (D.verbose)
            logmsg("release %s %s%s%s pid %d", show_name(n.name).c_str(), kind_text(n.kind),
                   n.qlen ? " listening" : "", n.dgram ? " datagram" : "", (int)n.pid);
        // The name is copied because n refers to the element being erased, while ns_name_removed
        // needs the name after the entry is gone, when D.names shows only the holders that remain.
        // The index stays put, since the next entry has moved into its place.
        uint8_t name[nbp::kNameLen];
        memcpy(name, n.name, sizeof name);
        D.names.erase(D.names.begin() + i);
        ns_name_removed(name);
    }
}

// TADDRBUSY when another process holds the name in a way that excludes this one: for
// listening, among the listening names; on the datagram device, among the datagram names.
bool busy(const uint8_t *name, uint8_t kind, pid_t pid, bool dgram) {
    for (auto &n : D.names) {
        // Entries of the same process do not exclude each other, and on the session device names
        // without a queue length are passed over, so a calling name blocks nobody.
        if (n.dgram != dgram || (!dgram && !n.qlen) || n.pid == pid ||
            memcmp(n.name, name, nbp::kNameLen) != 0)
            continue;
        // Two group holders can share a name; a unique one on either side makes it busy.
        if (kind == nbp::KIND_UNIQUE || n.kind == nbp::KIND_UNIQUE)
            return true;
    }
    return false;
}

// One of the server's own names (any suffix), which another process could use to take the
// server's datagrams.
bool server_name(const uint8_t *name) {
    char n[16];
    // Zero bytes become blanks and letters upper case to match the padded form in D.server_names.
    // The sixteenth byte is left out, which is what makes the suffix irrelevant.
    for (int i = 0; i < 15; i++)
        n[i] = (char)toupper(name[i] ? name[i] : ' ');
    n[15] = 0;
    for (auto &s : D.server_names)
        if (s == n)
            return true;
    return false;
}

bool holds_any(uint64_t id) {
    for (auto &n : D.names)
        if (n.conn == id)
            return true;
    return false;
}

// 0, the t_errno of a refused bind, or -1 when the bind waits for the name's registration.
int bind_name(Conn &c, const uint8_t *name, uint8_t kind, unsigned qlen) {
    // Credentials matter for a name that will listen, on either kind of holder, and for a unique
    // datagram name of the server. A plain calling name or a group datagram name is open to other
    // users.
    bool claim = qlen || (c.dgram && kind == nbp::KIND_UNIQUE && server_name(name));
    if (claim && !privileged(c)) {
        logmsg("bind refused for credentials: uid %u, pid %d, name %s", (unsigned)c.uid, (int)c.pid,
               show_name(name).c_str());
        return TACCES;
    }
    if ((qlen || c.dgram) && busy(name, kind, c.pid, c.dgram))
        return TADDRBUSY;
    Name n = {};
    n.conn = c.id;
    n.pid = c.pid;
    memcpy(n.name, name, nbp::kNameLen);
    n.kind = kind;
    n.qlen = qlen;
    n.dgram = c.dgram;
    // The entry is not in D.names during this call. Its pending flag is set before the push,
    // because bind_done later finds the entry to complete by that flag.
    bool wait = ns_name_added(n, c);
    n.pending = wait;
    D.names.push_back(n);
    if (D.verbose)
        logmsg("bind %s %s%s%s pid %d%s", show_name(name).c_str(), kind_text(kind),
               qlen ? " listening" : "", c.dgram ? " datagram" : "", (int)c.pid,
               wait ? ", registering" : "");
    return wait ? -1 : 0;
}

} // namespace

Conn *conn_by_id(uint64_t id) {
    for (auto &c : D.conns)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Invalidates the caller's Conn reference, and may shift other connections in the vector. A
// descriptor that is not in D.conns is left alone and not closed.
void close_conn(int fd) {
    for (size_t i = 0; i < D.conns.size(); i++) {
        if (D.conns[i].fd != fd)
            continue;
        uint64_t id = D.conns[i].id;
        // The channel is told first, while the Conn it receives is still in the table with its
        // descriptor open.
        if (id == D.channel)
            chan_detached(D.conns[i]);
        close(fd);
        D.conns.erase(D.conns.begin() + i);
        // Comes after the erase, so whatever the name service does on a release can no longer find
        // this connection by its id.
        release_names(id);
        return;
    }
}

// Does not wait: a full socket buffer or a partial send gives false. The connection is left open
// then, and closing it is up to the caller.
bool reply(Conn &c, const uint8_t *rec, int len) {
    ssize_t s = send(c.fd, rec, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    return s == len;
}

bool privileged(const Conn &c) {
    // A lanman_uid of -1 means that no such user is set; the sign test keeps it from matching a
    // uid that converts to -1 where long has 32 bits.
    return c.uid == 0 || (D.lanman_uid >= 0 && (long)c.uid == D.lanman_uid);
}

std::string ip_text(uint32_t ip) {
    char a[INET_ADDRSTRLEN];
    struct in_addr in;
    in.s_addr = ip;
    inet_ntop(AF_INET, &in, a, sizeof a);
    return a;
}

// Second half of a bind for which bind_name returned -1. Success clears the pending flag, failure
// removes the entry, and the endpoint gets the BOUND record that handle_record held back.
void bind_done(uint64_t conn, const uint8_t *name, int status) {
    Conn *c = conn_by_id(conn);
    unsigned qlen = 0;
    for (size_t i = 0; i < D.names.size(); i++) {
        Name &n = D.names[i];
        // Requiring the pending flag leaves a finished entry of the same name on this connection
        // untouched.
        if (n.conn != conn || !n.pending || memcmp(n.name, name, nbp::kNameLen) != 0)
            continue;
        // Read before the erase below, which would leave n referring to another entry or to none.
        qlen = n.qlen;
        if (status == 0)
            n.pending = false;
        else
            D.names.erase(D.names.begin() + i);
        break;
    }
    if (!c)
        return;
    uint8_t ans[nbp::kNameRec];
    nbp::name_rec(ans, nbp::BOUND, (uint8_t)status, status ? 0 : qlen, name);
    if (!reply(*c, ans, sizeof ans))
        close_conn(c->fd);
}

// Reads the file anew on every call, so an edit takes effect at the next lookup. Lines that match
// add their addresses in file order; a file that cannot be opened gives an empty result.
std::vector<uint32_t> nbhosts_lookup(const uint8_t *name) {
    std::vector<uint32_t> out;
    std::string path = std::string(getozkpath()) + "/nbhosts";
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO; the regular-file test below
    // then ignores its contents.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return out;
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        ssize_t n;
        // Reading stops once 65536 bytes or more are in hand; entries beyond that point are not
        // seen.
        while (text.size() < 65536 && (n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, n);
    }
    close(fd);
    std::string want;
    for (int i = 0; i < 15 && name[i] && name[i] != ' '; i++)
        want += (char)toupper(name[i]);
    size_t pos = 0;
    while (pos < text.size() && out.size() < nbp::kMaxAddrs) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        char ip[64], nm[64];
        // The widths of 63 leave room for the terminating zero in the 64-byte arrays. Further
        // words on the line are ignored.
        if (line.empty() || line[0] == '#' || sscanf(line.c_str(), "%63s %63s", ip, nm) != 2)
            continue;
        struct in_addr a;
        if (inet_pton(AF_INET, ip, &a) != 1)
            continue;
        std::string n = nm;
        int sfx = -1;
        size_t hash = n.find('#');
        if (hash != std::string::npos) {
            unsigned v;
            // Exactly two characters must follow the hash sign: in SRV#20 it is at index 3 and the
            // size is 6, giving suffix 0x20. SRV#2 has size 5, and the line is skipped instead of
            // being taken as a name without a suffix.
            if (hash + 3 != n.size() || sscanf(n.c_str() + hash + 1, "%2x", &v) != 1)
                continue;
            sfx = (int)v;
            n.resize(hash);
        }
        for (auto &ch : n)
            ch = (char)toupper((unsigned char)ch);
        // An entry without a suffix keeps sfx at -1 and matches whatever the sixteenth byte is.
        if (n == want && (sfx < 0 || sfx == name[15]))
            out.push_back(a.s_addr);
    }
    return out;
}

namespace {

// Decodes one first-level encoded name with its scope at p[0..len); the bytes used, or 0.
unsigned decode_name(const uint8_t *p, unsigned len, uint8_t *name) {
    // The shortest form is 34 bytes: the length byte 32, 32 letters and a zero for the empty
    // scope.
    if (len < 34 || p[0] != 32)
        return 0;
    for (int i = 0; i < 16; i++) {
        // Two letters carry one byte, high half first, counted from A: E and B give 4 and 1, thus
        // 0x41.
        uint8_t hi = p[1 + 2 * i], lo = p[2 + 2 * i];
        if (hi < 'A' || hi > 'P' || lo < 'A' || lo > 'P')
            return 0;
        name[i] = (uint8_t)((hi - 'A') << 4 | (lo - 'A'));
    }
    unsigned off = 33;
    // Walks the scope labels, which are checked but not returned. A label must leave at least one
    // byte after it for the closing zero: with len 38, a 3-byte label at 33 moves off to 37, and a
    // zero there makes the result 38.
    while (off < len && p[off] != 0) {
        unsigned l = p[off];
        if (l > 63 || off + 1 + l >= len)
            return 0;
        off += 1 + l;
    }
    if (off >= len || off + 1 > kMaxNameBytes)
        return 0;
    return off + 1;
}

// Sends a negative session response with a one-byte error code. The socket stays open;
// drop_halfopen closes it afterwards.
void negative(int fd, uint8_t code) {
    uint8_t r[5] = {0x83, 0, 0, 1, code};
    if (send(fd, r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // The caller may have gone; nothing to do.
    }
}

// Hands a complete session request to its endpoint, or answers it negatively.
void dispatch(HalfOpen &h, const uint8_t *called, const uint8_t *calling) {
    Name *pick = nullptr;
    bool listening = false, present = false;
    // Takes the first holder with room in its queue, so a full listener does not hide a later one
    // with the same name. The flags remember the best state met, which selects the error code when
    // nobody has room.
    for (auto &n : D.names) {
        if (memcmp(n.name, called, nbp::kNameLen) != 0)
            continue;
        present = true;
        if (!n.qlen)
            continue;
        listening = true;
        if (n.queued < n.qlen) {
            pick = &n;
            break;
        }
    }
    const char *outcome;
    if (!pick) {
        // Listening outranks present: if one holder is full and another does not listen, the
        // caller gets 0x83, not 0x80. 0x82 is left for a name without a holder here.
        uint8_t code = listening ? 0x83 : present ? 0x80 : 0x82;
        negative(h.fd, code);
        count_refused(listening ? R_NOROOM : present ? R_NOTLISTENING : R_NOTPRESENT);
        outcome = listening ? "refused, no room"
                  : present ? "refused, not listening"
                            : "refused, not present";
    } else {
        Conn *c = conn_by_id(pick->conn);
        nbp::Call call = {};
        call.seq = c ? c->nextseq : 0;
        memcpy(call.calling, calling, nbp::kNameLen);
        memcpy(call.called, called, nbp::kNameLen);
        memcpy(call.ip, &h.src, 4);
        memcpy(call.port, &h.port, 2);
        uint8_t rec[nbp::kCallRec];
        nbp::pack_call(rec, call);
        // The union gives the byte array the alignment that the cmsghdr access needs.
        union {
            char b[CMSG_SPACE(sizeof(int))];
            struct cmsghdr align;
        } cb;
        struct iovec iov = {rec, sizeof rec};
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = cb.b;
        mh.msg_controllen = sizeof cb.b;
        struct cmsghdr *cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        // The endpoint receives its own duplicate of the TCP descriptor, so the connection
        // survives when read_halfopen drops the half-open entry after this function.
        memcpy(CMSG_DATA(cm), &h.fd, sizeof(int));
        // The sequence number, the outstanding list and the queue count change only after the
        // whole record went out. On failure the caller can still be answered negatively, because
        // nobody else has the socket.
        if (c && sendmsg(c->fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT) == (ssize_t)sizeof rec) {
            // Wraps from 0xFFFFFFFF to 1, leaving out 0.
            c->nextseq = c->nextseq == 0xFFFFFFFFu ? 1 : c->nextseq + 1;
            Outstanding o;
            o.seq = call.seq;
            memcpy(o.name, called, nbp::kNameLen);
            c->out.push_back(o);
            pick->queued++;
            outcome = "handed over";
        } else {
            negative(h.fd, 0x83);
            count_refused(R_NOROOM);
            outcome = "refused, endpoint full";
        }
    }
    if (D.verbose)
        logmsg("call from %s:%u %s to %s: %s", ip_text(h.src).c_str(), ntohs(h.port),
               show_name(calling).c_str(), show_name(called).c_str(), outcome);
}

// The last entry takes the freed place, so index i then means another call or lies past the end,
// and references to either entry must not be used again.
void drop_halfopen(size_t i) {
    close(D.halfopen[i].fd);
    D.halfopen[i] = D.halfopen.back();
    D.halfopen.pop_back();
}

// Closes the connection, after which c is dangling. The constant false lets handle_record return
// the result directly.
bool bad_record(Conn &c, const char *why) {
    if (c.dgram)
        count_refused(P_MALFORMED);
    if (D.verbose)
        logmsg("bad record from pid %d: %s", (int)c.pid, why);
    close_conn(c.fd);
    return false;
}

bool all_zero(const uint8_t *p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

// One record of a local connection; false when the connection was closed.
bool handle_record(Conn &c, const uint8_t *r, int n) {
    uint8_t ans[nbp::kNameRec];
    // The first byte can be read because conn_ready passes on no empty record.
    if (c.dgram && r[0] != nbp::BIND && r[0] != nbp::ADDGROUP && r[0] != nbp::UNBIND &&
        r[0] != nbp::DGSEND && r[0] != nbp::NSATTACH)
        return bad_record(c, "type");
    switch (r[0]) {
    case nbp::BIND: {
        if (n != nbp::kNameRec || r[1] > nbp::KIND_GROUP)
            return bad_record(c, "bind");
        unsigned qlen = nbp::get16(r + 2);
        uint8_t kind = r[1];
        // A bind without a name must carry no queue length and a zeroed name field. Datagram names
        // have no calls to queue, hence no queue length either.
        if (qlen > nbp::kMaxQlen || (kind == nbp::KIND_NONE && (qlen || !all_zero(r + 4, 16))) ||
            (c.dgram && qlen))
            return bad_record(c, "bind fields");
        // A connection that already holds a name cannot bind another this way; further names come
        // through ADDGROUP. A bind without a name leaves no entry and does not count here.
        if (holds_any(c.id))
            return bad_record(c, "second bind");
        int st = kind == nbp::KIND_NONE ? 0 : bind_name(c, r + 4, kind, qlen);
        // The bind waits for its registration: the connection stays, and bind_done sends the
        // answer.
        if (st < 0)
            return true;
        nbp::name_rec(ans, nbp::BOUND, (uint8_t)st, st ? 0 : qlen, r + 4);
        break;
    }
    case nbp::ADDGROUP: {
        // On the session device a group name always listens, with a fixed queue length that the
        // record has to state; on the datagram device it must state 0.
        unsigned want = c.dgram ? 0 : nbp::kGroupQlen;
        if (n != nbp::kNameRec || r[1] || nbp::get16(r + 2) != want)
            return bad_record(c, "group");
        int st = bind_name(c, r + 4, nbp::KIND_GROUP, want);
        if (st < 0)
            return true;
        nbp::name_rec(ans, nbp::BOUND, (uint8_t)st, st ? 0 : want, r + 4);
        break;
    }
    case nbp::DGSEND: {
        // The size is tested first so that the subtraction cannot go below zero. The length field
        // must then equal the bytes after the header: 100 for a record of kNameRec + 100.
        if (!c.dgram || n < nbp::kNameRec || r[1] ||
            nbp::get16(r + 2) != (unsigned)n - nbp::kNameRec)
            return bad_record(c, "datagram");
        if (!holds_any(c.id))
            return bad_record(c, "datagram without a name");
        dg_local_send(c, r + 4, r + nbp::kNameRec, (unsigned)n - nbp::kNameRec);
        return true;
    }
    case nbp::TAKEN: {
        if (n != nbp::kSeqRec || r[1] || r[2] || r[3])
            return bad_record(c, "taken");
        uint32_t seq = nbp::get32(r + 4);
        size_t i = 0;
        // Calls may be taken in any order. A number that is unknown, or was reported before,
        // closes the connection.
        while (i < c.out.size() && c.out[i].seq != seq)
            i++;
        if (i == c.out.size())
            return bad_record(c, "taken sequence");
        // The name may have been unbound since the handover; then no count is lowered, but the
        // outstanding entry still goes. Testing queued keeps the unsigned count from wrapping
        // below zero.
        for (auto &nm : D.names)
            if (nm.conn == c.id && nm.qlen && nm.queued &&
                memcmp(nm.name, c.out[i].name, nbp::kNameLen) == 0) {
                nm.queued--;
                break;
            }
        c.out.erase(c.out.begin() + i);
        return true;
    }
    case nbp::RESOLVE: {
        if (n != nbp::kNameRec || r[1] || r[2] || r[3])
            return bad_record(c, "resolve");
        // ns_resolve may answer at once and close the connection if that fails, so c is not used
        // after it; the lookup by descriptor tells whether the connection survived.
        uint64_t id = c.id;
        int fd = c.fd;
        ns_resolve(r + 4, id, nullptr);
        return conn_by_fd(fd) != nullptr;
    }
    case nbp::NSATTACH:
        if (n != nbp::kHdrRec || r[1] || r[2] || r[3])
            return bad_record(c, "attach");
        if (holds_any(c.id))
            return bad_record(c, "attach with a name");
        return chan_attach(c);
    case nbp::UNBIND:
        if (n != nbp::kHdrRec || r[1] || r[2] || r[3])
            return bad_record(c, "unbind");
        // Outstanding calls stay in c.out, so a TAKEN record for a call handed over earlier is
        // still accepted after the unbind.
        release_names(c.id);
        nbp::name_rec(ans, nbp::BOUND, 0, 0, nullptr);
        break;
    default:
        return bad_record(c, "type");
    }
    if (!reply(c, ans, sizeof ans)) {
        close_conn(c.fd);
        return false;
    }
    return true;
}

// Reads what has arrived of the session request of half-open call i and hands a complete one
// on. True while the call waits for more; false when it is gone from the table.
bool read_halfopen(size_t i) {
    HalfOpen &h = D.halfopen[i];
    for (;;) {
        // Reads the 4-byte header first, then just the length it states: 68 gives 72 bytes in
        // total. Asking for no more leaves anything the caller sent after its request in the
        // socket for the endpoint.
        unsigned need = 4;
        if (h.got >= 4)
            need = 4 + ((unsigned)h.buf[2] << 8 | h.buf[3]);
        ssize_t r = recv(h.fd, h.buf + h.got, need - h.got, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            count_refused(R_MALFORMED);
            drop_halfopen(i);
            return false;
        }
        if (r < 0)
            return true;
        h.got += (unsigned)r;
        // Checked once, before the body is read, because the length decides how much the next recv
        // may write into buf. It must cover two names of 34 bytes and, with the 604-byte buffer,
        // be at most 600.
        if (h.got == 4) {
            unsigned len = (unsigned)h.buf[2] << 8 | h.buf[3];
            if (h.buf[0] != 0x81 || h.buf[1] != 0 || len < 68 || 4 + len > sizeof h.buf) {
                count_refused(R_MALFORMED);
                drop_halfopen(i);
                return false;
            }
        }
        // At exactly 4 bytes, need still has its header value, so another round is required to
        // work it out from the length.
        if (h.got < need || h.got == 4)
            continue;
        unsigned len = need - 4;
        uint8_t called[16], calling[16];
        unsigned a = decode_name(h.buf + 4, len, called);
        unsigned b = a ? decode_name(h.buf + 4 + a, len - a, calling) : 0;
        // The two names have to fill the request exactly; trailing bytes make it malformed.
        if (!a || !b || a + b != len) {
            count_refused(R_MALFORMED);
            drop_halfopen(i);
            return false;
        }
        dispatch(h, called, calling);
        drop_halfopen(i);
        return false;
    }
}

} // namespace

void accept_tcp(int listenfd) {
    // A round takes at most 64 connections, so a flood on one listener cannot keep the daemon
    // here; the rest stay in the backlog.
    for (int k = 0; k < 64; k++) {
        struct sockaddr_in sa = {};
        socklen_t l = sizeof sa;
        int fd = accept4(listenfd, (struct sockaddr *)&sa, &l, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                D.accept_pause_until = now_ms() + kPauseMs;
                if (!D.emfile_logged) {
                    logmsg("accept: %s; not accepting for 1 s", strerror(errno));
                    D.emfile_logged = true;
                }
            }
            return;
        }
        // The table gets a copy, so h.src can still be used below even though the table's elements
        // may move.
        HalfOpen h;
        h.fd = fd;
        h.src = sa.sin_addr.s_addr;
        h.port = sa.sin_port;
        h.deadline = now_ms() + kHalfOpenMs;
        h.got = 0;
        D.halfopen.push_back(h);
        // Callers send the request with the connection: one that waited in the backlog while
        // the daemon was busy has it complete and goes on at once, holding no slot.
        if (!read_halfopen(D.halfopen.size() - 1))
            continue;
        // The limits bound the calls still waiting for their requests. An address's share
        // counts once half the slots are taken, so that the rest stays for other addresses.
        size_t waiting = D.halfopen.size() - 1;
        // Counts only the other calls; the new one is last in the table, at index waiting.
        unsigned same = 0;
        for (size_t j = 0; j < waiting; j++)
            if (D.halfopen[j].src == h.src)
                same++;
        // With 32 others waiting, 8 of them from this address, the new call is refused; with 31
        // waiting it would stay. At 64 the address no longer matters.
        if (waiting >= kMaxHalfOpen || (same >= kMaxPerSource && waiting >= kMaxHalfOpen / 2)) {
            count_refused(R_LIMIT);
            drop_halfopen(waiting);
        }
    }
}

void accept_local(int lfd, bool dgram) {
    for (int k = 0; k < 64; k++) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                D.accept_pause_until = now_ms() + kPauseMs;
                if (!D.emfile_logged) {
                    logmsg("accept: %s; not accepting for 1 s", strerror(errno));
                    D.emfile_logged = true;
                }
            }
            return;
        }
        struct ucred cr = {};
        socklen_t l = sizeof cr;
        // The kernel supplies the peer's uid and pid as of its connect. Privilege and name
        // conflicts are decided by them, so a connection without them is not kept.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0) {
            close(fd);
            continue;
        }
        Conn c;
        c.id = D.next_id++;
        c.fd = fd;
        c.uid = cr.uid;
        c.pid = cr.pid;
        c.dgram = dgram;
        // Sequence numbers start at 1, in line with the wrap in dispatch.
        c.nextseq = 1;
        if (dgram) {
            // Room for bursts of datagrams to a reader that keeps up; nbprovd never waits.
            int size = 4 << 20;
            // SO_SNDBUFFORCE can go beyond the system's limit but needs a capability; without it
            // the plain option sets what the limit allows.
            if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        D.conns.push_back(c);
        // A request may be queued already.
        conn_ready(fd);
    }
}

void halfopen_ready(int fd) {
    for (size_t i = 0; i < D.halfopen.size(); i++)
        if (D.halfopen[i].fd == fd) {
            read_halfopen(i);
            return;
        }
}

// Handles at most 16 records per call, so that one busy process does not hold up the others.
void conn_ready(int fd) {
    Conn *c = conn_by_fd(fd);
    if (!c)
        return;
    if (c->id == D.channel) {
        chan_ready(fd);
        return;
    }
    for (int k = 0; k < 16; k++) {
        uint8_t buf[nbp::kDgRecMax + 1];
        union {
            char b[CMSG_SPACE(sizeof(int) * 4)];
            struct cmsghdr align;
        } cb;
        struct iovec iov = {buf, sizeof buf};
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = cb.b;
        mh.msg_controllen = sizeof cb.b;
        ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            close_conn(fd);
            return;
        }
        bool fds = false;
        for (struct cmsghdr *cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm)) {
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                int cnt = (int)((cm->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                // Received descriptors are already open in this process, and no local record is
                // meant to carry one. They are closed here, before the record is refused, or they
                // would leak.
                for (int j = 0; j < cnt; j++) {
                    int f;
                    memcpy(&f, CMSG_DATA(cm) + j * sizeof(int), sizeof f);
                    close(f);
                }
                fds = true;
            }
        }
        // Nothing read and no descriptors is taken as the peer's end of the connection, without
        // counting a bad record.
        if (n == 0 && !fds) {
            close_conn(fd);
            return;
        }
        // MSG_TRUNC marks a record larger than the buffer, MSG_CTRUNC more control data than fits,
        // such as too many descriptors.
        if (fds || n < 1 || (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
            bad_record(*c, "size or descriptors");
            return;
        }
        if (!handle_record(*c, buf, (int)n))
            return;
        // Handling a record can close other connections and shift the vector, so the old pointer
        // may be wrong even though this connection is still open.
        c = conn_by_fd(fd);
        if (!c)
            return;
        // The record just handled may have been an NSATTACH that made this connection the channel;
        // records queued behind it belong to chan_ready.
        if (c->id == D.channel) {
            chan_ready(fd);
            return;
        }
    }
}

// Overdue calls are closed without a negative response. The index advances only past kept entries,
// because drop_halfopen puts an unchecked one in the freed place.
void session_timeouts(long long now) {
    for (size_t i = 0; i < D.halfopen.size();) {
        if (D.halfopen[i].deadline <= now) {
            count_refused(R_TIMEOUT);
            drop_halfopen(i);
        } else {
            i++;
        }
    }
}

} // namespace nbprovd
