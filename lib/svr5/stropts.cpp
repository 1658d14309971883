// STREAMS pipes over AF_UNIX SOCK_SEQPACKET: records of our own header, control part and data
// part; descriptors in records of their own; remainders of partly read records per descriptor.
#include "svr5/stropts.h"

#include "svr5/fifomsg.h"
#include "svr5/nbproto.h"
#include "svr5/root.h"
#include "svr5/signal.h"
#include "svr5/xti.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Record header: kind, band, control length, flags.
constexpr unsigned char KIND_DATA = 1;
// A record that carries a descriptor beside a bare header. getpmsg leaves it at the head of the
// queue and fails with EBADMSG until recv_fd takes it.
constexpr unsigned char KIND_FD = 2;
constexpr unsigned char HF_HIPRI = 0x01;
constexpr unsigned char HF_CTL = 0x02; // a control part is present (possibly of length 0)
constexpr int HDR = 4;
// Room for descriptors in one received record. recv_fd keeps the first and closes the others, so a
// sender that passes several does not leave them open here.
constexpr int MAXFDS = 16;

struct Header {
    unsigned char kind, band, ctllen, flags;
};

Header get_header(const unsigned char *b) {
    return Header{b[0], b[1], b[2], b[3]};
}

// Checks a header against the full record length, not the bytes peeked. Control lengths other than
// 0, 1 and 4 are refused, which lets the readers use a 4-byte control buffer. A record with a
// 4-byte control part must be at least 8 bytes long.
bool header_ok(const Header &h, ssize_t reclen) {
    if (reclen < HDR)
        return false;
    if (h.kind != KIND_DATA && h.kind != KIND_FD)
        return false;
    if (h.ctllen != 0 && h.ctllen != 1 && h.ctllen != 4)
        return false;
    return reclen >= HDR + h.ctllen;
}

// The rest of a record whose reader took less than the whole data part.
struct Remainder {
    // Device and inode of the descriptor when the rest was stored. The map is keyed by descriptor
    // number, and a number can be closed and reused for another socket; the pair tells the two
    // apart.
    dev_t dev;
    ino_t ino;
    int band;
    bool hipri;
    std::vector<char> data;
    // Bytes of data already handed out. While the entry is in the map this stays below
    // data.size(), because the reader that takes the last byte erases the entry.
    size_t off;
};

std::mutex rem_mutex;
std::unordered_map<int, Remainder> remainders;
// Number of entries in remainders, changed together with the map under rem_mutex. Readers test it
// without the lock, so the usual case of no remainders costs no mutex.
std::atomic<int> rem_count{0};

bool same_file(int fd, const Remainder &r) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino;
}

// Finds the live remainder of fd (dropping a stale one); called with rem_mutex held.
Remainder *find_remainder(int fd) {
    auto it = remainders.find(fd);
    if (it == remainders.end())
        return nullptr;
    // The number now names another file, so the stored bytes belong to a socket that is gone and
    // must not be read as this one's.
    if (!same_file(fd, it->second)) {
        remainders.erase(it);
        rem_count.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }
    return &it->second;
}

void drop_remainder(int fd) {
    if (rem_count.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> g(rem_mutex);
    if (remainders.erase(fd))
        rem_count.fetch_sub(1, std::memory_order_relaxed);
}

void keep_remainder(int fd, int band, bool hipri, std::vector<char> &&rest) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    std::lock_guard<std::mutex> g(rem_mutex);
    auto [it, added] = remainders.insert_or_assign(
        fd, Remainder{st.st_dev, st.st_ino, band, hipri, std::move(rest), 0});
    (void)it;
    if (added)
        rem_count.fetch_add(1, std::memory_order_relaxed);
}

bool is_seqpacket(int fd) {
    int type = 0, domain = 0;
    socklen_t l = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0 || type != SOCK_SEQPACKET)
        return false;
    l = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &l) == 0 && domain == AF_UNIX;
}

// recvmsg on a pipe end. A peer that closed with records still unread on its own side leaves
// ECONNRESET on this end, which the kernel reports once, ahead of the records still queued here:
// it is taken and the call made again, so what the peer sent before it went is still read.
ssize_t recv_end(int fd, struct msghdr *msg, int flags) {
    for (int tries = 0;; tries++) {
        ssize_t n = recvmsg(fd, msg, flags);
        if (n >= 0 || errno != ECONNRESET || tries == 2)
            return n;
    }
}

ssize_t recv_end(int fd, void *buf, size_t len, int flags) {
    struct iovec iov = {buf, len};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    return recv_end(fd, &msg, flags);
}

// Looks at the head record: its length (0 at end of file) and header; -1 with errno.
ssize_t peek_head(int fd, unsigned char *hb, int extra_flags) {
    // MSG_TRUNC makes the kernel return the record's real length though only the header is copied:
    // a record of 100 bytes gives 100 with 4 bytes stored. Callers size their buffers from it.
    ssize_t n = recv_end(fd, hb, HDR, MSG_PEEK | MSG_TRUNC | extra_flags);
    if (n < 0 && errno == ECONNRESET)
        return 0;
    return n;
}

// Throws away the head record (a malformed one); the kernel drops any descriptors it carried.
void discard_head(int fd) {
    // Reading 4 bytes removes the whole record, because SOCK_SEQPACKET drops what does not fit.
    // The call may change errno, so callers set theirs afterwards.
    unsigned char b[HDR];
    (void)recv_end(fd, b, sizeof b, MSG_DONTWAIT);
}

// Serves a read from the stored rest before the socket is touched, which keeps the bytes in order.
// With handled false the caller goes on to the queue. For 10 bytes stored and maxlen 4, three
// calls give 4, 4 and 2 bytes, the first two with MOREDATA.
int data_from_remainder(int fd, struct strbuf *ctlptr, struct strbuf *dataptr, int *bandp,
                        int *flagsp, bool *handled) {
    *handled = false;
    if (rem_count.load(std::memory_order_relaxed) == 0)
        return 0;
    std::lock_guard<std::mutex> g(rem_mutex);
    Remainder *r = find_remainder(fd);
    if (!r)
        return 0;
    *handled = true;
    if (ctlptr)
        ctlptr->len = -1;
    if (bandp)
        *bandp = r->band;
    if (flagsp)
        *flagsp = r->hipri ? MSG_HIPRI : MSG_BAND;
    size_t left = r->data.size() - r->off;
    if (!dataptr || dataptr->maxlen < 0) {
        if (dataptr)
            dataptr->len = -1;
        return MOREDATA;
    }
    size_t n = left < size_t(dataptr->maxlen) ? left : size_t(dataptr->maxlen);
    if (n)
        memcpy(dataptr->buf, r->data.data() + r->off, n);
    dataptr->len = int(n);
    r->off += n;
    if (r->off < r->data.size())
        return MOREDATA;
    remainders.erase(fd);
    rem_count.fetch_sub(1, std::memory_order_relaxed);
    return 0;
}

// Header, control and data go out in one sendmsg, so they form one record: a reader finds it whole
// or not at all, and writers on the same end cannot interleave.
int send_record(int fd, const Header &h, const void *ctl, const void *data, size_t datalen,
                const int *passfd) {
    unsigned char hb[HDR] = {h.kind, h.band, h.ctllen, h.flags};
    struct iovec iov[3];
    int n = 0;
    iov[n++] = {hb, HDR};
    if (h.ctllen)
        iov[n++] = {const_cast<void *>(ctl), h.ctllen};
    if (datalen)
        iov[n++] = {const_cast<void *>(data), datalen};
    struct msghdr msg {};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(n);
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
    if (passfd) {
        memset(cbuf, 0, sizeof cbuf);
        msg.msg_control = cbuf;
        msg.msg_controllen = sizeof cbuf;
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), passfd, sizeof(int));
    }
    if (sendmsg(fd, &msg, MSG_NOSIGNAL) < 0) {
        // A peer that closed with unread records shows up as a reset; writers get the same EPIPE
        // as for any closed pipe, and MSG_NOSIGNAL keeps SIGPIPE from being raised.
        if (errno == ECONNRESET)
            errno = EPIPE;
        return -1;
    }
    return 0;
}

// Takes a descriptor record from the head. It peeks first, so a data record met there stays queued
// for getpmsg and the call fails with EBADMSG; a stored remainder comes before the queue and has
// the same result. End of file gives ENXIO.
int recv_fd(int fd, struct strrecvfd *out) {
    if (str_held(fd)) {
        errno = EBADMSG;
        return -1;
    }
    unsigned char hb[HDR];
    ssize_t n = peek_head(fd, hb, 0);
    if (n < 0)
        return -1;
    if (n == 0) {
        errno = ENXIO;
        return -1;
    }
    Header h = get_header(hb);
    if (!header_ok(h, n)) {
        discard_head(fd);
        errno = EPROTO;
        return -1;
    }
    if (h.kind != KIND_FD) {
        errno = EBADMSG;
        return -1;
    }
    unsigned char rb[HDR + 4 + 16];
    struct iovec iov = {rb, sizeof rb};
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * MAXFDS)];
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = cbuf;
    msg.msg_controllen = sizeof cbuf;
    ssize_t r;
    do
        r = recv_end(fd, &msg, MSG_CMSG_CLOEXEC);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    std::vector<int> got;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < k; i++) {
            int d;
            memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
            got.push_back(d);
        }
    }
    bool bad =
        (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || got.empty() || r < HDR || rb[0] != KIND_FD;
    // The descriptors are already open in this process by now, so a refused record must close them
    // or they leak.
    if (bad) {
        for (int d : got)
            close(d);
        errno = EPROTO;
        return -1;
    }
    for (size_t i = 1; i < got.size(); i++)
        close(got[i]);
    out->fd = got[0];
    out->uid = uid_t(-1);
    out->gid = gid_t(-1);
    str_peercred(fd, &out->uid, &out->gid, nullptr);
    memset(out->fill, 0, sizeof out->fill);
    return 0;
}

// Returns the number of messages waiting and stores the data length of the first. A remainder
// counts as one message and comes first: 30 bytes left over with two records queued gives 3 and a
// size of 30. With nothing waiting both are 0.
int nread(int fd, int *sizep) {
    int count = 0, first = -1;
    {
        std::unique_lock<std::mutex> g(rem_mutex, std::defer_lock);
        if (rem_count.load(std::memory_order_relaxed)) {
            g.lock();
            if (Remainder *r = find_remainder(fd)) {
                count = 1;
                first = int(r->data.size() - r->off);
            }
        }
    }
    unsigned char hb[HDR];
    ssize_t n = peek_head(fd, hb, MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN)
        return -1;
    if (n > 0) {
        if (first < 0) {
            Header h = get_header(hb);
            first = header_ok(h, n) && h.kind == KIND_DATA ? int(n - HDR - h.ctllen) : 0;
        }
        // Count the queued records: peeking whole records with a peek offset steps over each.
        static thread_local std::vector<char> walk(STR_MAXRECORD);
        int off = 0;
        if (setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &off, sizeof off) == 0) {
            for (;;) {
                ssize_t k = recv_end(fd, walk.data(), walk.size(), MSG_PEEK | MSG_DONTWAIT);
                if (k <= 0)
                    break;
                count++;
            }
            // Back to -1, the setting for no peek offset; otherwise later peeks on this socket
            // would start past the records walked and miss the head.
            off = -1;
            setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &off, sizeof off);
        } else {
            count++;
        }
    }
    if (sizep)
        *sizep = first < 0 ? 0 : first;
    return count;
}

// Copies the head message without consuming it; returns 1 with a message, 0 with none, -1 on
// error. A remainder is shown first, from its current offset, which does not advance.
int peek(int fd, struct strpeek *p) {
    {
        std::unique_lock<std::mutex> g(rem_mutex, std::defer_lock);
        if (rem_count.load(std::memory_order_relaxed)) {
            g.lock();
            if (Remainder *r = find_remainder(fd)) {
                p->ctlbuf.len = -1;
                size_t left = r->data.size() - r->off;
                size_t room = p->databuf.maxlen > 0 ? size_t(p->databuf.maxlen) : 0;
                size_t k = left < room ? left : room;
                if (k)
                    memcpy(p->databuf.buf, r->data.data() + r->off, k);
                p->databuf.len = int(k);
                p->flags = r->hipri ? RS_HIPRI : 0;
                return 1;
            }
        }
    }
    unsigned char hb[HDR];
    unsigned char ctl[4];
    struct iovec iov[3];
    int room = p->databuf.maxlen > 0 ? p->databuf.maxlen : 0;
    // The header says how long the control part is; peek it first so the data lands in place.
    ssize_t n = peek_head(fd, hb, MSG_DONTWAIT);
    if (n <= 0) {
        if (n < 0 && errno != EAGAIN)
            return -1;
        return 0;
    }
    Header h = get_header(hb);
    if (!header_ok(h, n)) {
        discard_head(fd);
        errno = EPROTO;
        return -1;
    }
    iov[0] = {hb, HDR};
    iov[1] = {ctl, h.ctllen};
    iov[2] = {p->databuf.buf, size_t(room)};
    struct msghdr msg {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    ssize_t r = recv_end(fd, &msg, MSG_PEEK | MSG_DONTWAIT);
    // Another reader may have taken the head since the first peek, which leaves nothing or a
    // shorter record; both are reported as no message.
    if (r < HDR + h.ctllen)
        return 0;
    if (h.kind == KIND_FD) {
        p->ctlbuf.len = -1;
        p->databuf.len = 0;
        p->flags = 0;
        return 1;
    }
    if (h.flags & HF_CTL) {
        int c =
            p->ctlbuf.maxlen < h.ctllen ? (p->ctlbuf.maxlen > 0 ? p->ctlbuf.maxlen : 0) : h.ctllen;
        if (c)
            memcpy(p->ctlbuf.buf, ctl, size_t(c));
        p->ctlbuf.len = c;
    } else {
        p->ctlbuf.len = -1;
    }
    p->databuf.len = int(r - HDR - h.ctllen);
    p->flags = (h.flags & HF_HIPRI) ? RS_HIPRI : 0;
    return 1;
}

int flush(int fd, int which) {
    if (which & FLUSHR) {
        // The remainder has to go too; left behind, it would be returned by the next read after
        // the flush.
        drop_remainder(fd);
        unsigned char b[HDR];
        for (;;) {
            ssize_t n = recv_end(fd, b, sizeof b, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
    }
    // The write side is the peer's queue, out of this end's reach.
    return 0;
}

// Reports the band of the next message. A remainder keeps the band of the record it came from. An
// empty queue fails with EAGAIN, and end of file with ENODATA.
int getband(int fd, int *bandp) {
    {
        std::unique_lock<std::mutex> g(rem_mutex, std::defer_lock);
        if (rem_count.load(std::memory_order_relaxed)) {
            g.lock();
            if (Remainder *r = find_remainder(fd)) {
                *bandp = r->band;
                return 0;
            }
        }
    }
    unsigned char hb[HDR];
    ssize_t n = peek_head(fd, hb, MSG_DONTWAIT);
    if (n < 0)
        return -1;
    if (n == 0) {
        errno = ENODATA;
        return -1;
    }
    *bandp = hb[1];
    return 0;
}

// Wait of the poll wrappers: with debugsignal yes the accepted signals (the debug toggle) are let
// through during the wait only.
int poll_wait(struct pollfd *fds, nfds_t nfds, int timeout_ms) {
    if (svr5_debugsignal && svr5_debugsignal())
        return svr5_ppoll(fds, nfds, timeout_ms);
    return poll(fds, nfds, timeout_ms);
}

// Marks the descriptors that hold remainders or queued mailslot messages; returns how many asked
// for input and hold one.
int mark_held(struct pollfd *fds, nfds_t nfds, std::vector<char> &held) {
    // On this early return held stays empty, so merge_held may be called only when the count is
    // above 0.
    if (rem_count.load(std::memory_order_relaxed) == 0 && fifo_heldcount() == 0)
        return 0;
    int k = 0;
    held.assign(nfds, 0);
    // fifo_held is called under this lock, so it must not call str_held or any other function that
    // takes rem_mutex, or the thread blocks itself.
    std::lock_guard<std::mutex> g(rem_mutex);
    for (nfds_t i = 0; i < nfds; i++) {
        if (fds[i].fd >= 0 && (fds[i].events & (POLLIN | POLLRDNORM)) &&
            (find_remainder(fds[i].fd) || fifo_held(fds[i].fd))) {
            held[i] = 1;
            k++;
        }
    }
    return k;
}

// A pipe end whose peer has gone reports the hang-up (and the reset of a peer that left records
// unread) together with the records still queued. The hang-up is held back while anything is
// left to read, so a reader that looks at it first still takes the whole of what came before.
void defer_hangup(struct pollfd *fds, nfds_t nfds) {
    for (nfds_t i = 0; i < nfds; i++) {
        short ev = fds[i].revents;
        if (!(ev & (POLLHUP | POLLERR)) || !(ev & fds[i].events & (POLLIN | POLLRDNORM)) ||
            !is_seqpacket(fds[i].fd))
            continue;
        int queued = 0;
        if ((ioctl(fds[i].fd, SIOCINQ, &queued) == 0 && queued > 0) || str_held(fds[i].fd))
            fds[i].revents = short(ev & ~(POLLHUP | POLLERR | POLLRDHUP));
    }
}

// Adds the held descriptors to the result of a poll that did not wait. An interrupted poll still
// counts as success, since held input is ready; revents are cleared first because they may hold
// old values. The count is taken anew, so a descriptor that is both held and ready counts once.
int merge_held(struct pollfd *fds, nfds_t nfds, const std::vector<char> &held, int r) {
    if (r < 0) {
        if (errno != EINTR)
            return r;
        for (nfds_t i = 0; i < nfds; i++)
            fds[i].revents = 0;
    }
    int ready = 0;
    for (nfds_t i = 0; i < nfds; i++) {
        if (held[i])
            fds[i].revents |= short(fds[i].events & (POLLIN | POLLRDNORM));
        if (fds[i].revents)
            ready++;
    }
    return ready;
}

std::string nb_datagram_path() {
    return std::string(svr5_root()) + "/" + nbp::kDir + "/" + nbp::kDatagram;
}

// True when fd is connected to nbprovd's datagram socket.
bool on_nb_datagram(int fd) {
    struct sockaddr_un sa {};
    socklen_t l = sizeof sa;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&sa), &l) != 0 ||
        sa.sun_family != AF_UNIX || l <= offsetof(struct sockaddr_un, sun_path))
        return false;
    size_t n = strnlen(sa.sun_path, l - offsetof(struct sockaddr_un, sun_path));
    return std::string(sa.sun_path, n) == nb_datagram_path();
}

// NB_IOC_NSATTACH: NSATTACH, then the wait for NSATTACHED.
int nb_attach(int fd, struct strioctl *s) {
    if (!s || s->ic_cmd != NB_IOC_NSATTACH || s->ic_len < 0 || (s->ic_len && !s->ic_dp) ||
        !on_nb_datagram(fd)) {
        errno = EINVAL;
        return -1;
    }
    // Unread data must be taken first: the answer is read straight from the socket, past any
    // remainder.
    if (str_held(fd)) {
        errno = EBUSY;
        return -1;
    }
    unsigned char rec[nbp::kHdrRec] = {nbp::NSATTACH, 0, 0, 0};
    if (send(fd, rec, sizeof rec, MSG_NOSIGNAL) != ssize_t(sizeof rec))
        return -1;
    // A negative value waits without limit, 0 means 15 seconds, and other values are seconds: 5
    // becomes 5000 ms.
    int ms = s->ic_timout < 0 ? -1 : s->ic_timout == 0 ? 15000 : s->ic_timout * 1000;
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0) {
        errno = ETIME;
        return -1;
    }
    // One byte more than the answer, so a longer record shows up as a wrong length instead of
    // being cut to a valid one.
    unsigned char ans[nbp::kAttachRec + 1];
    ssize_t n;
    do
        n = recv(fd, ans, sizeof ans, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (n != nbp::kAttachRec || ans[0] != nbp::NSATTACHED || ans[2] || ans[3]) {
        errno = n == 0 ? ENXIO : EPROTO;
        return -1;
    }
    // This byte is the status, 0 for success. Refusals for access or a busy address get their own
    // errno; other codes become EPROTO.
    if (ans[1]) {
        errno = ans[1] == TACCES ? EACCES : ans[1] == TADDRBUSY ? EBUSY : EPROTO;
        return -1;
    }
    if (s->ic_len >= 4) {
        memcpy(s->ic_dp, ans + 4, 4);
        s->ic_len = 4;
    } else {
        s->ic_len = 0;
    }
    return 0;
}

} // namespace

extern "C" {

int str_pipe(int fds[2]) {
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
}

// Input can be pending here while the socket itself is empty, so code that polls or reads the
// descriptor directly must ask this first.
int str_held(int fd) {
    if (rem_count.load(std::memory_order_relaxed) == 0)
        return 0;
    std::lock_guard<std::mutex> g(rem_mutex);
    return find_remainder(fd) ? 1 : 0;
}

int putpmsg(int fd, const struct strbuf *ctlptr, const struct strbuf *dataptr, int band,
            int flags) {
    bool has_ctl = ctlptr && ctlptr->len >= 0;
    bool has_data = dataptr && dataptr->len > 0;
    if (band < 0 || band > 255 ||
        (has_ctl && ctlptr->len != 0 && ctlptr->len != 1 && ctlptr->len != 4)) {
        errno = EINVAL;
        return -1;
    }
    // Reserves the header and the largest control part, whatever this message has, so that a
    // record fits STR_MAXRECORD, the size of nread's walk buffer.
    if (has_data && dataptr->len > STR_MAXRECORD - HDR - 4) {
        errno = ERANGE;
        return -1;
    }
    // No record is queued, so a reader does not meet an empty message that looks like end of file.
    if (!has_ctl && !has_data)
        return 0;
    Header h{KIND_DATA, (unsigned char)band, (unsigned char)(has_ctl ? ctlptr->len : 0),
             (unsigned char)((has_ctl ? HF_CTL : 0) | ((flags & MSG_HIPRI) ? HF_HIPRI : 0))};
    return send_record(fd, h, has_ctl ? ctlptr->buf : nullptr, has_data ? dataptr->buf : nullptr,
                       has_data ? size_t(dataptr->len) : 0, nullptr);
}

int putmsg(int fd, const struct strbuf *ctlptr, const struct strbuf *dataptr, int flags) {
    return putpmsg(fd, ctlptr, dataptr, 0, flags & RS_HIPRI ? MSG_HIPRI : 0);
}

// Peeks the head record for its sizes, then reads it in one call into the caller's buffers and,
// for data beyond the caller's room, a vector kept for the next call. Data of 100 bytes with
// maxlen 60 gives 60 and MOREDATA; the next call gets the other 40 without touching the socket.
int getpmsg(int fd, struct strbuf *ctlptr, struct strbuf *dataptr, int *bandp, int *flagsp) {
    bool handled;
    int rr = data_from_remainder(fd, ctlptr, dataptr, bandp, flagsp, &handled);
    if (handled)
        return rr;
    for (;;) {
        unsigned char hb[HDR];
        ssize_t n = peek_head(fd, hb, 0);
        if (n < 0)
            return -1;
        if (n == 0) {
            if (ctlptr)
                ctlptr->len = -1;
            if (dataptr)
                dataptr->len = 0;
            if (bandp)
                *bandp = 0;
            if (flagsp)
                *flagsp = 0;
            return 0;
        }
        Header h = get_header(hb);
        if (!header_ok(h, n)) {
            discard_head(fd);
            errno = EPROTO;
            return -1;
        }
        if (h.kind == KIND_FD) {
            errno = EBADMSG;
            return -1;
        }
        size_t datalen = size_t(n) - HDR - h.ctllen;
        size_t room = dataptr && dataptr->maxlen > 0 ? size_t(dataptr->maxlen) : 0;
        size_t take = datalen < room ? datalen : room;
        std::vector<char> rest;
        if (datalen > take)
            rest.resize(datalen - take);
        unsigned char ctl[4];
        unsigned char rb[HDR];
        struct iovec iov[4];
        int k = 0;
        iov[k++] = {rb, HDR};
        if (h.ctllen)
            iov[k++] = {ctl, h.ctllen};
        if (take)
            iov[k++] = {dataptr->buf, take};
        if (!rest.empty())
            iov[k++] = {rest.data(), rest.size()};
        struct msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(k);
        // The blocking wait is in the peek. If another reader emptied the queue in between, this
        // read must not wait with the sizes of a record that is gone; the loop peeks again.
        ssize_t r = recv_end(fd, &msg, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EAGAIN) // taken by another reader of the same end
                continue;
            return -1;
        }
        // Checks that the record read is the one peeked, by length and header, as the buffers were
        // split for those sizes.
        if (r != n || memcmp(rb, hb, HDR) != 0 || (msg.msg_flags & MSG_TRUNC)) {
            errno = EPROTO;
            return -1;
        }
        int res = 0;
        if (h.flags & HF_CTL) {
            if (ctlptr && ctlptr->maxlen >= h.ctllen) {
                memcpy(ctlptr->buf, ctl, h.ctllen);
                ctlptr->len = h.ctllen;
            } else {
                if (ctlptr && ctlptr->maxlen > 0) {
                    memcpy(ctlptr->buf, ctl, size_t(ctlptr->maxlen));
                    ctlptr->len = ctlptr->maxlen;
                } else if (ctlptr) {
                    ctlptr->len = 0;
                }
                res |= MORECTL;
            }
        } else if (ctlptr) {
            ctlptr->len = -1;
        }
        if (dataptr)
            dataptr->len = dataptr->maxlen < 0 ? -1 : int(take);
        if (bandp)
            *bandp = h.band;
        if (flagsp)
            *flagsp = (h.flags & HF_HIPRI) ? MSG_HIPRI : MSG_BAND;
        if (!rest.empty()) {
            keep_remainder(fd, h.band, h.flags & HF_HIPRI, std::move(rest));
            res |= MOREDATA;
        }
        return res;
    }
}

int getmsg(int fd, struct strbuf *ctlptr, struct strbuf *dataptr, int *flagsp) {
    int band = 0, f = 0;
    int r = getpmsg(fd, ctlptr, dataptr, &band, &f);
    if (r >= 0 && flagsp)
        *flagsp = (f & MSG_HIPRI) ? RS_HIPRI : 0;
    return r;
}

int str_ioctl(int fd, int request, ...) {
    va_list ap;
    va_start(ap, request);
    void *argp = nullptr;
    int argi = 0;
    // The argument's type depends on the request: these two pass an int, the others a pointer. A
    // new request with an int must be added here, as va_arg with the wrong type is undefined.
    if (request == I_SENDFD || request == I_FLUSH)
        argi = va_arg(ap, int);
    else
        argp = va_arg(ap, void *);
    va_end(ap);
    if (!is_seqpacket(fd)) {
        if (errno != EBADF)
            errno = EINVAL;
        return -1;
    }
    switch (request) {
    case I_SENDFD: {
        int pass = argi;
        return send_record(fd, Header{KIND_FD, 0, 0, 0}, nullptr, nullptr, 0, &pass);
    }
    case I_RECVFD:
        return recv_fd(fd, static_cast<struct strrecvfd *>(argp));
    case I_NREAD:
        return nread(fd, static_cast<int *>(argp));
    case I_PEEK:
        return peek(fd, static_cast<struct strpeek *>(argp));
    case I_FLUSH:
        return flush(fd, argi);
    case I_GETBAND:
        return getband(fd, static_cast<int *>(argp));
    case I_STR:
        return nb_attach(fd, static_cast<struct strioctl *>(argp));
    default:
        errno = EINVAL;
        return -1;
    }
}

int isastream(int fd) {
    return is_seqpacket(fd) ? 1 : 0;
}

int str_socket(void) {
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}

static int fill_addr(const char *path, struct sockaddr_un *sa) {
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    size_t len = strlen(path);
    // The final NUL must fit too: with the 108-byte sun_path of Linux, the longest path is 107
    // characters.
    if (len >= sizeof sa->sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa->sun_path, path, len + 1);
    return 0;
}

// Gives the socket a name in the file system and starts listening on it. The descriptor stays the
// caller's to close, also on failure.
int fattach(int fd, const char *path) {
    struct sockaddr_un sa;
    if (fill_addr(path, &sa) != 0)
        return -1;
    // A name left by an earlier run would make bind fail with EADDRINUSE; one that is absent is
    // fine.
    if (unlink(path) != 0 && errno != ENOENT)
        return -1;
    // The mask applies while bind creates the socket file: 0777 less 0177 leaves 0600, which gives
    // access to the owner alone.
    mode_t old = umask(0177);
    int r = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    int e = errno;
    umask(old);
    if (r != 0) {
        errno = e;
        return -1;
    }
    if (listen(fd, 64) != 0) {
        e = errno;
        // bind has made the name already; without this a path that nobody listens on would stay
        // behind.
        unlink(path);
        errno = e;
        return -1;
    }
    return 0;
}

int fdetach(const char *path) {
    // Removes the name only: the listening socket and accepted connections stay open until their
    // descriptors are closed.
    return unlink(path);
}

int str_accept(int fd) {
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int str_open(const char *path, int oflag) {
    struct sockaddr_un sa;
    if (fill_addr(path, &sa) != 0)
        return -1;
    int s = str_socket();
    if (s < 0)
        return -1;
    int r;
    do
        r = connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    // Set after the connect, so a full backlog makes the connect wait rather than fail with
    // EAGAIN.
    if ((oflag & O_NONBLOCK) && fcntl(s, F_SETFL, O_NONBLOCK) != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    return s;
}

int nbdev_open(const char *path, int oflag) {
    // Both device names lead to the same daemon socket; no device file is opened, and other paths
    // give ENOENT.
    if (!path || (strcmp(path, "/dev/nb-dg") != 0 && strcmp(path, "/dev/nbt-dg") != 0)) {
        errno = ENOENT;
        return -1;
    }
    return str_open(nb_datagram_path().c_str(), oflag & O_NONBLOCK);
}

// The kernel recorded these ids when the connection or pair was made, so a later change of user by
// the peer does not show. Null pointers are skipped.
int str_peercred(int fd, uid_t *uid, gid_t *gid, pid_t *pid) {
    struct ucred cr;
    socklen_t l = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0)
        return -1;
    if (uid)
        *uid = cr.uid;
    if (gid)
        *gid = cr.gid;
    if (pid)
        *pid = cr.pid;
    return 0;
}

int str_outq(int fd) {
    int n = 0;
    if (ioctl(fd, SIOCOUTQ, &n) != 0)
        return -1;
    return n;
}

int str_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) {
    std::vector<char> held;
    int k = mark_held(fds, nfds, held);
    // With a held descriptor the poll must not wait: the kernel cannot see the remainder and might
    // block although input is ready. A zero timeout still picks up the other descriptors' events.
    int r = poll_wait(fds, nfds, k ? 0 : timeout_ms);
    if (k)
        r = merge_held(fds, nfds, held, r);
    // Runs after the merge, so input from a held remainder also holds back the hang-up.
    if (r > 0)
        defer_hangup(fds, nfds);
    return r;
}

int str_ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout,
              const sigset_t *sigmask) {
    std::vector<char> held;
    int k = mark_held(fds, nfds, held);
    static const struct timespec zero = {0, 0};
    int r = ppoll(fds, nfds, k ? &zero : timeout, sigmask);
    if (k)
        r = merge_held(fds, nfds, held, r);
    if (r > 0)
        defer_hangup(fds, nfds);
    return r;
}

} // extern "C"
