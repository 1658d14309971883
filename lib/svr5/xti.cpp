// XTI over nbprovd and TCP. An endpoint starts as a SEQPACKET connection to nbprovd, which binds
// its names and hands it inbound calls as TCP sockets; once connected or accepted the TCP socket
// takes over the descriptor number and the layer frames the NetBIOS session messages itself.
// Endpoint state is shared by all descriptors of one socket, keyed by its (st_dev, st_ino). A
// descriptor's identity is checked with fstat when it is attached to its endpoint and by the
// calls that manage endpoints; the data calls (t_snd, t_rcv, t_look, t_getinfo) trust the
// attachment, which every call that can meet a reused number replaces.
#include "svr5/xti.h"

#include "svr5/nbproto.h"

#include "svr5/root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSessionPort = 139;
constexpr int kReplyWaitMs = 10000;
constexpr int kConnectMs = 10000;
constexpr int kSendStallMs = 30000;
constexpr size_t kDgQueue = 64; // datagrams kept aside while a request waits for its answer

enum Kind { K_NBP, K_SESSION, K_PROV };

struct Pending {
    nbp::Call call;
    int fd;
};

struct Disc {
    int reason;
    int seq;
};

struct Ep {
    dev_t dev = 0;
    ino_t ino = 0;
    Kind kind = K_NBP;
    int form = 17;      // address bytes of the device: 16 (/dev/nbt) or 17 (/dev/nb)
    bool dgram = false; // a datagram device
    const xti_provider *prov = nullptr;
    int state = T_UNBND;
    unsigned qlen = 0;
    uint8_t name[nbp::kNameLen] = {};
    uint8_t type = 0;
    bool named = false;
    bool gone = false;          // nbprovd closed the connection / the session peer left
    std::deque<Pending> calls;  // CALL records read, not yet taken by t_listen
    std::vector<Pending> taken; // taken by t_listen, not yet accepted or refused
    std::deque<Disc> discs;
    std::deque<std::vector<uint8_t>> dgq; // DGRAM records read during a request
    // Session framing.
    uint8_t hdr[4] = {};
    int hdrlen = 0;
    uint32_t remain = 0;
    std::vector<char> out; // pieces sent with T_MORE
    bool sending = false;  // a message is half sent while its sender waits
    // A message half sent by a caller that could not wait (the scheduler): its rest is the first
    // of queued, and a caller that can wait finishes it (xti_resume).
    bool held = false;
    // Places in the line of whole messages: the next to give out and the one whose turn it is.
    unsigned tickets = 0, serving = 0;
    // Whole messages (framing included) of callers that could not wait for the half-sent one;
    // its sender sends them once it has finished.
    std::deque<std::vector<char>> queued;
    std::vector<int> fds;
};

struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key &o) const { return dev == o.dev && ino == o.ino; }
};
struct KeyHash {
    size_t operator()(const Key &k) const { return std::hash<uint64_t>()(k.ino * 31 + k.dev); }
};

std::mutex mu;
// Never destroyed: endpoints may outlive static destruction (datagram names live as long as
// the process).
std::unordered_map<Key, Ep *, KeyHash> &eps = *new std::unordered_map<Key, Ep *, KeyHash>;
std::vector<Ep *> &byfd = *new std::vector<Ep *>;
size_t sweep_at = 64;

struct ProvEntry {
    char path[64];
    const xti_provider *ops;
};
ProvEntry provs[8];

thread_local int terr;
xti_sendwait_fn sendwait;
xti_recvwait_fn recvwait;

int fail(int e) {
    terr = e;
    return -1;
}
int sysfail(int e) {
    errno = e;
    terr = TSYSERR;
    return -1;
}

// Drops descriptors that no longer name their endpoint's socket and frees endpoints left with
// none; run when the table has doubled since the last sweep.
void sweep_locked() {
    for (auto it = eps.begin(); it != eps.end();) {
        Ep *ep = it->second;
        std::vector<int> keep;
        for (int fd : ep->fds) {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_dev == ep->dev && st.st_ino == ep->ino)
                keep.push_back(fd);
            else if ((size_t)fd < byfd.size() && byfd[fd] == ep)
                byfd[fd] = nullptr;
        }
        ep->fds = keep;
        if (keep.empty()) {
            for (auto &p : ep->calls)
                close(p.fd);
            for (auto &p : ep->taken)
                close(p.fd);
            delete ep;
            it = eps.erase(it);
        } else {
            ++it;
        }
    }
    sweep_at = eps.size() * 2 + 64;
}

void attach_locked(Ep *ep, int fd) {
    if ((size_t)fd >= byfd.size())
        byfd.resize(fd + 64, nullptr);
    Ep *old = byfd[fd];
    if (old && old != ep) {
        auto &v = old->fds;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i] == fd) {
                v.erase(v.begin() + i);
                break;
            }
    }
    byfd[fd] = ep;
    for (int f : ep->fds)
        if (f == fd)
            return;
    ep->fds.push_back(fd);
}

Ep *add_ep(int fd, Ep *ep) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        delete ep;
        return nullptr;
    }
    ep->dev = st.st_dev;
    ep->ino = st.st_ino;
    std::lock_guard<std::mutex> g(mu);
    if (eps.size() >= sweep_at)
        sweep_locked();
    auto it = eps.find(Key{ep->dev, ep->ino});
    if (it != eps.end()) {
        // A stale endpoint on a recycled inode: replace it.
        Ep *stale = it->second;
        for (int f : stale->fds)
            if ((size_t)f < byfd.size() && byfd[f] == stale)
                byfd[f] = nullptr;
        for (auto &p : stale->calls)
            close(p.fd);
        for (auto &p : stale->taken)
            close(p.fd);
        delete stale;
        eps.erase(it);
    }
    eps[Key{ep->dev, ep->ino}] = ep;
    attach_locked(ep, fd);
    return ep;
}

Ep *find(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        terr = TBADF;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(mu);
    if ((size_t)fd < byfd.size() && byfd[fd] && byfd[fd]->dev == st.st_dev &&
        byfd[fd]->ino == st.st_ino)
        return byfd[fd];
    terr = TBADF;
    return nullptr;
}

// The endpoint a descriptor was attached to, without checking its identity again.
Ep *attached(int fd) {
    std::lock_guard<std::mutex> g(mu);
    if (fd >= 0 && (size_t)fd < byfd.size() && byfd[fd])
        return byfd[fd];
    terr = TBADF;
    return nullptr;
}

// The socket under a descriptor changed (dup3 of a session onto it): rekey its endpoint.
void rekey(Ep *ep, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    std::lock_guard<std::mutex> g(mu);
    eps.erase(Key{ep->dev, ep->ino});
    for (int f : ep->fds)
        if (f != fd && (size_t)f < byfd.size() && byfd[f] == ep)
            byfd[f] = nullptr;
    ep->fds.clear();
    ep->dev = st.st_dev;
    ep->ino = st.st_ino;
    auto it = eps.find(Key{ep->dev, ep->ino});
    if (it != eps.end() && it->second != ep) {
        delete it->second;
        eps.erase(it);
    }
    eps[Key{ep->dev, ep->ino}] = ep;
    attach_locked(ep, fd);
}

const xti_provider *provider_of(const char *path) {
    std::lock_guard<std::mutex> g(mu);
    for (auto &p : provs)
        if (p.ops && strcmp(p.path, path) == 0)
            return p.ops;
    return nullptr;
}

bool nonblocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_NONBLOCK);
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits for events on one descriptor up to ms (-1 for ever); the returned events, 0 on time-out.
int wait_fd(int fd, short events, int ms) {
    struct pollfd p = {fd, events, 0};
    long long end = ms < 0 ? 0 : now_ms() + ms;
    for (;;) {
        int left = ms < 0 ? -1 : (int)(end - now_ms());
        if (ms >= 0 && left < 0)
            left = 0;
        int r = poll(&p, 1, left);
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

bool is_tcp(int fd) {
    int dom = 0, type = 0;
    socklen_t l = sizeof dom;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &dom, &l) != 0)
        return false;
    l = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0)
        return false;
    return dom == AF_INET && type == SOCK_STREAM;
}

std::string device_socket(const char *which) {
    return std::string(svr5_root()) + "/" + nbp::kDir + "/" + which;
}

// ---- Records from and to nbprovd --------------------------------------------------------------

// Takes one record; a CALL is checked and queued on ep. Returns the record length, 0 at end of
// file, -1 with errno (EAGAIN when nothing is there). rec receives non-CALL records.
int take_record(Ep *ep, int fd, uint8_t *rec, int room, bool wait) {
    uint8_t buf[nbp::kDgRecMax];
    union {
        char c[CMSG_SPACE(sizeof(int) * 4)];
        struct cmsghdr align;
    } cbuf;
    struct iovec iov = {buf, sizeof buf};
    struct msghdr mh = {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cbuf.c;
    mh.msg_controllen = sizeof cbuf.c;
    ssize_t n;
    do
        n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    std::vector<int> got;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int cnt = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            for (int i = 0; i < cnt; i++) {
                int f;
                memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                got.push_back(f);
            }
        }
    }
    if (n == 0 && got.empty())
        return 0;
    nbp::Call call;
    if (n > 0 && buf[0] == nbp::CALL) {
        // Exactly one descriptor, a TCP socket, in a whole record; anything else drops the call.
        if (!(mh.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) && got.size() == 1 &&
            unpack_call(buf, (int)n, &call) && is_tcp(got[0])) {
            ep->calls.push_back(Pending{call, got[0]});
        } else {
            for (int f : got)
                close(f);
        }
        errno = EAGAIN;
        return -2;
    }
    for (int f : got)
        close(f);
    if (n > 0 && buf[0] == nbp::DGRAM) {
        if (ep->dgram && !(mh.msg_flags & MSG_TRUNC) && ep->dgq.size() < kDgQueue)
            ep->dgq.emplace_back(buf, buf + n);
        errno = EAGAIN;
        return -2;
    }
    if ((mh.msg_flags & MSG_TRUNC) || n > room) {
        errno = EPROTO;
        return -1;
    }
    memcpy(rec, buf, n);
    return (int)n;
}

// Reads available records without waiting (CALLs are queued); false when nbprovd is gone.
bool drain_records(Ep *ep, int fd) {
    for (;;) {
        uint8_t rec[64];
        int n = take_record(ep, fd, rec, sizeof rec, false);
        if (n == -2)
            continue;
        if (n == 0) {
            ep->gone = true;
            return false;
        }
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        // An unexpected answer outside a request is dropped.
    }
}

// Sends a request and waits for the answer of type want (CALLs meanwhile are queued).
int request(Ep *ep, int fd, const uint8_t *req, int len, uint8_t want, uint8_t *rec, int room) {
    ssize_t s;
    do
        s = send(fd, req, len, MSG_NOSIGNAL);
    while (s < 0 && errno == EINTR);
    if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!(wait_fd(fd, POLLOUT, kReplyWaitMs) & POLLOUT))
            return sysfail(ETIMEDOUT);
        s = send(fd, req, len, MSG_NOSIGNAL);
    }
    if (s != len)
        return sysfail(s < 0 ? errno : EPROTO);
    long long end = now_ms() + kReplyWaitMs;
    for (;;) {
        int n = take_record(ep, fd, rec, room, false);
        if (n == -2)
            continue;
        if (n == 0) {
            ep->gone = true;
            return sysfail(EPIPE);
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return sysfail(errno);
            int left = (int)(end - now_ms());
            if (left <= 0 || !(wait_fd(fd, POLLIN, left) & (POLLIN | POLLHUP | POLLERR)))
                return sysfail(ETIMEDOUT);
            continue;
        }
        if (rec[0] == want)
            return n;
    }
}

// ---- Addresses -------------------------------------------------------------------------------

// The 16-byte name (and type) of a device address; false for a malformed one.
bool parse_addr(const Ep *ep, const struct netbuf &a, uint8_t *name, uint8_t *type) {
    *type = 0;
    if (!a.buf && a.len)
        return false;
    if (ep->form == 16) {
        if (a.len == 1 && a.buf[0] == '*') {
            memset(name, 0, nbp::kNameLen);
            name[0] = '*';
            return true;
        }
        if (a.len != 16)
            return false;
        memcpy(name, a.buf, 16);
        return true;
    }
    if (a.len != 17 || (uint8_t)a.buf[0] > 1)
        return false;
    *type = (uint8_t)a.buf[0];
    memcpy(name, a.buf + 1, 16);
    return true;
}

bool all_of(const uint8_t *p, int n, uint8_t v) {
    for (int i = 0; i < n; i++)
        if (p[i] != v)
            return false;
    return true;
}

bool wildcard(const uint8_t *name) {
    if (name[0] != '*')
        return false;
    for (int i = 1; i < 16; i++)
        if (name[i])
            return false;
    return true;
}

// Writes a name into an address in the device's form; false when it does not fit.
bool put_addr(const Ep *ep, struct netbuf *a, const uint8_t *name, uint8_t type) {
    if (!a || !a->maxlen)
        return true;
    if (ep->form == 16) {
        if (wildcard(name)) {
            a->buf[0] = '*';
            a->len = 1;
            return true;
        }
        if (a->maxlen < 16)
            return false;
        memcpy(a->buf, name, 16);
        a->len = 16;
        return true;
    }
    if (a->maxlen < 17)
        return false;
    a->buf[0] = (char)type;
    memcpy(a->buf + 1, name, 16);
    a->len = 17;
    return true;
}

// ---- Session framing -------------------------------------------------------------------------

void encode_name(const uint8_t *name, uint8_t *out) {
    out[0] = 32;
    for (int i = 0; i < 16; i++) {
        out[1 + 2 * i] = (uint8_t)('A' + (name[i] >> 4));
        out[2 + 2 * i] = (uint8_t)('A' + (name[i] & 15));
    }
    out[33] = 0;
}

int send_all(int fd, const void *buf, size_t len, int ms) {
    const char *p = (const char *)buf;
    long long end = now_ms() + ms;
    while (len) {
        ssize_t s = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s > 0) {
            p += s;
            len -= s;
            continue;
        }
        if (s < 0 && errno == EINTR)
            continue;
        if (s < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        int left = (int)(end - now_ms());
        if (left <= 0 || !(wait_fd(fd, POLLOUT, left) & POLLOUT)) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return 0;
}

int recv_all(int fd, void *buf, size_t len, long long end) {
    char *p = (char *)buf;
    while (len) {
        ssize_t r = recv(fd, p, len, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            len -= r;
            continue;
        }
        if (r == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        int left = (int)(end - now_ms());
        if (left <= 0 || !(wait_fd(fd, POLLIN, left) & (POLLIN | POLLHUP | POLLERR))) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return 0;
}

// Moves a connected TCP socket onto the endpoint's number, keeping close-on-exec and the
// endpoint's O_NONBLOCK.
int take_over(Ep *ep, int fd, int sock) {
    int fl = fcntl(fd, F_GETFL);
    int fdfl = fcntl(fd, F_GETFD);
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int sfl = fcntl(sock, F_GETFL);
    if (fl >= 0 && sfl >= 0)
        fcntl(sock, F_SETFL, (sfl & ~O_NONBLOCK) | (fl & O_NONBLOCK));
    if (dup3(sock, fd, (fdfl < 0 || (fdfl & FD_CLOEXEC)) ? O_CLOEXEC : 0) < 0) {
        int e = errno;
        close(sock);
        return sysfail(e);
    }
    close(sock);
    ep->kind = K_SESSION;
    ep->state = T_DATAXFER;
    ep->gone = false;
    ep->hdrlen = 0;
    ep->remain = 0;
    ep->out.clear();
    ep->discs.clear();
    for (auto &p : ep->calls)
        close(p.fd);
    ep->calls.clear();
    rekey(ep, fd);
    return 0;
}

void queue_disc(Ep *ep, int reason, int seq) {
    ep->discs.push_back(Disc{reason, seq});
}

// The session peer has gone (or broke the framing): a disconnect is reported from now on.
int peer_gone(Ep *ep, int fd) {
    if (!ep->gone) {
        ep->gone = true;
        shutdown(fd, SHUT_RDWR);
        queue_disc(ep, 0, 0);
    }
    return fail(TLOOK);
}

// Connects to addr:port and runs the session request; the socket on a positive response, -1
// with errno, or -2 with *code for a negative one, -3 with *ip/*port for a retarget.
int session_request(uint32_t ip, uint16_t port, const uint8_t *called, const uint8_t *calling,
                    long long end, int *code, uint32_t *rip, uint16_t *rport) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -1;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip;
    sa.sin_port = port;
    if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            int e = errno;
            close(s);
            errno = e;
            return -1;
        }
        int left = (int)(end - now_ms());
        if (left <= 0 || !(wait_fd(s, POLLOUT, left) & (POLLOUT | POLLERR | POLLHUP))) {
            close(s);
            errno = ETIMEDOUT;
            return -1;
        }
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &l);
        if (err) {
            close(s);
            errno = err;
            return -1;
        }
    }
    uint8_t req[4 + 68];
    req[0] = 0x81;
    req[1] = 0;
    req[2] = 0;
    req[3] = 68;
    encode_name(called, req + 4);
    encode_name(calling, req + 38);
    int left = (int)(end - now_ms());
    if (left <= 0 || send_all(s, req, sizeof req, left) != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    for (;;) {
        uint8_t h[4];
        if (recv_all(s, h, 4, end) != 0) {
            int e = errno;
            close(s);
            errno = e;
            return -1;
        }
        unsigned len = ((h[1] & 1) << 16) | (h[2] << 8) | h[3];
        if (h[0] == 0x85 && h[1] == 0 && len == 0)
            continue;
        if (h[0] == 0x82 && h[1] == 0 && len == 0)
            return s;
        // Some servers (python3-impacket's) echo the request's names in the positive answer:
        // read them and take the session.
        if (h[0] == 0x82 && h[1] == 0 && len <= 68) {
            uint8_t body[68];
            if (recv_all(s, body, len, end) != 0) {
                int e = errno;
                close(s);
                errno = e;
                return -1;
            }
            return s;
        }
        if (h[0] == 0x83 && h[1] == 0 && len == 1) {
            uint8_t c;
            if (recv_all(s, &c, 1, end) != 0) {
                int e = errno;
                close(s);
                errno = e;
                return -1;
            }
            close(s);
            *code = c;
            return -2;
        }
        if (h[0] == 0x84 && h[1] == 0 && len == 6) {
            uint8_t t[6];
            if (recv_all(s, t, 6, end) != 0) {
                int e = errno;
                close(s);
                errno = e;
                return -1;
            }
            close(s);
            memcpy(rip, t, 4);
            memcpy(rport, t + 4, 2);
            return -3;
        }
        close(s);
        errno = EPROTO;
        return -1;
    }
}

// Called name without blanks and suffix, for the host resolver.
std::string host_of(const uint8_t *name) {
    std::string h;
    for (int i = 0; i < 15 && name[i] && name[i] != ' '; i++)
        h += (char)name[i];
    return h;
}

int do_connect(Ep *ep, int fd, const uint8_t *called) {
    uint8_t req[nbp::kNameRec], rec[nbp::kAddrsMax];
    nbp::name_rec(req, nbp::RESOLVE, 0, 0, called);
    int n = request(ep, fd, req, sizeof req, nbp::ADDRS, rec, sizeof rec);
    if (n < 0)
        return -1;
    std::vector<uint32_t> addrs;
    unsigned cnt = n >= 4 ? nbp::get16(rec + 2) : 0;
    if (n < 4 || cnt > nbp::kMaxAddrs || n != (int)(4 + 4 * cnt))
        return sysfail(EPROTO);
    for (unsigned i = 0; i < cnt; i++) {
        uint32_t a;
        memcpy(&a, rec + 4 + 4 * i, 4);
        addrs.push_back(a);
    }
    if (addrs.empty()) {
        std::string h = host_of(called);
        struct addrinfo hints = {}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (!h.empty() && getaddrinfo(h.c_str(), nullptr, &hints, &res) == 0) {
            for (struct addrinfo *r = res; r && addrs.size() < nbp::kMaxAddrs; r = r->ai_next)
                addrs.push_back(((struct sockaddr_in *)r->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(res);
        }
        if (addrs.empty())
            return sysfail(EHOSTUNREACH);
    }
    uint8_t calling[16];
    if (ep->named)
        memcpy(calling, ep->name, 16);
    else
        memset(calling, ' ', 16);
    long long end = now_ms() + kConnectMs;
    int err = EHOSTUNREACH;
    for (uint32_t a : addrs) {
        uint32_t ip = a;
        uint16_t port = htons(kSessionPort);
        for (int hop = 0; hop < 2; hop++) {
            int code = 0;
            uint32_t rip;
            uint16_t rport;
            int s = session_request(ip, port, called, calling, end, &code, &rip, &rport);
            if (s >= 0)
                return take_over(ep, fd, s) == 0 ? 0 : -1;
            if (s == -2) {
                queue_disc(ep, code, 0);
                return fail(TLOOK);
            }
            if (s == -3) {
                if (hop == 1) {
                    err = ECONNREFUSED;
                    break;
                }
                ip = rip;
                port = rport;
                continue;
            }
            err = errno;
            break;
        }
        if (now_ms() >= end)
            break;
    }
    return sysfail(err);
}

// Session data of the current message: see t_rcv.
int session_rcv(Ep *ep, int fd, char *buf, unsigned nbytes, int *flags) {
    // A blocking endpoint waits until readable, then nothing blocks; the flags are looked at
    // only when nothing is there, so a ready message costs the two receive calls alone.
    int nbstate = -1;
    auto is_nb = [&]() {
        if (nbstate < 0)
            nbstate = nonblocking(fd) ? 1 : 0;
        return nbstate == 1;
    };
    bool waited = false;
    bool any = false;
    // A receive that gave nothing: the peer gone, try again (AGAIN), wait once if blocking,
    // or the end of what is there for now.
    constexpr int AGAIN = -2;
    auto nothing_read = [&](ssize_t r) -> int {
        if (r == 0)
            return peer_gone(ep, fd);
        if (errno == EINTR)
            return AGAIN;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return peer_gone(ep, fd);
        if (!any && !waited && !is_nb()) {
            waited = true;
            if (!recvwait || recvwait(fd) != 0)
                wait_fd(fd, POLLIN, -1);
            return AGAIN;
        }
        if (is_nb() && !any)
            return fail(TNODATA);
        *flags = T_MORE;
        return 0;
    };
    for (;;) {
        if (ep->remain == 0) {
            ssize_t r = recv(fd, ep->hdr + ep->hdrlen, 4 - ep->hdrlen, MSG_DONTWAIT);
            if (r <= 0) {
                int res = nothing_read(r);
                if (res == AGAIN)
                    continue;
                return res;
            }
            any = true;
            ep->hdrlen += (int)r;
            if (ep->hdrlen < 4)
                continue;
            ep->hdrlen = 0;
            const uint8_t *h = ep->hdr;
            uint32_t len = ((h[1] & 1u) << 16) | (h[2] << 8) | h[3];
            if (h[1] & 0xFE)
                return peer_gone(ep, fd);
            if (h[0] == 0x85) {
                if (len)
                    return peer_gone(ep, fd);
                continue;
            }
            if (h[0] != 0x00)
                return peer_gone(ep, fd);
            if (len == 0) {
                *flags = 0;
                return 0;
            }
            ep->remain = len;
        }
        size_t want = ep->remain < nbytes ? ep->remain : nbytes;
        if (want == 0) {
            *flags = T_MORE;
            return 0;
        }
        ssize_t r = recv(fd, buf, want, MSG_DONTWAIT);
        if (r <= 0) {
            int res = nothing_read(r);
            if (res == AGAIN)
                continue;
            return res;
        }
        ep->remain -= (uint32_t)r;
        *flags = ep->remain ? T_MORE : 0;
        return (int)r;
    }
}

// The state of one message being sent: whether the descriptor is non-blocking (-1 not yet
// looked at), whether bytes of it went out, the stall limit of a non-blocking one, and whether
// the process waits itself instead of through the hook.
struct SendState {
    int nbstate = -1;
    bool started = false;
    long long end = 0;
    bool ownwait = false;
    // The file part of a file send still to go after the iovecs (held as a copy).
    int filefd = -1;
    off_t fileoff = 0;
    size_t filecount = 0;
};

// Tells the hook that the callers waiting their turn on fd may go on (when any wait).
void turn_over(Ep *ep, int fd) {
    if (!sendwait || (attached(fd) == ep && ep->tickets == ep->serving))
        return;
    int e = terr, en = errno;
    sendwait(fd, XTI_TURN_DONE);
    terr = e;
    errno = en;
}

// A caller's place in the line of whole messages on an endpoint: they go out in the order their
// callers came, whoever waits for the socket meanwhile. Its end lets the next one go.
struct Turn {
    Ep *ep;
    int fd;
    bool taken = false;
    unsigned mine = 0;
    ~Turn() {
        if (!taken)
            return;
        if (attached(fd) == ep)
            ep->serving++;
        turn_over(ep, fd);
    }
};

// The session was broken off in the middle of a message.
int cut_off(Ep *ep, int fd, int err) {
    ep->gone = true;
    shutdown(fd, SHUT_RDWR);
    queue_disc(ep, 0, 0);
    return sysfail(err);
}

// Waits until the socket takes more of the message: 0 to go on, 1 when the caller cannot wait
// (the rest is to be held), -1 with t_errno set. A message once begun is finished, within
// limits, so the framing stays whole; the caller's scheduler (xti_set_sendwait) lets it serve
// others meanwhile. ep is looked up again afterwards: another caller may have closed the
// endpoint during the wait.
int send_wait(Ep *&ep, int fd, SendState &st) {
    if (st.nbstate < 0)
        st.nbstate = nonblocking(fd) ? 1 : 0;
    bool nb = st.nbstate == 1;
    if (nb && !st.started)
        return fail(TFLOW);
    int ms = -1;
    if (nb) {
        if (!st.end)
            st.end = now_ms() + kSendStallMs;
        ms = (int)(st.end - now_ms());
        if (ms <= 0)
            return cut_off(ep, fd, ETIMEDOUT);
    }
    if (sendwait && !st.ownwait) {
        Ep *self = ep;
        self->sending = true;
        int r = sendwait(fd, XTI_WAIT_ROOM);
        Ep *now = attached(fd);
        if (now != self)
            return fail(TLOOK);
        self->sending = false;
        if (r > 0)
            return 1;
        if (r != 0)
            return cut_off(ep, fd, EINTR);
        return 0;
    }
    int ev = wait_fd(fd, POLLOUT, ms);
    if (ev & (POLLERR | POLLHUP))
        return peer_gone(ep, fd);
    return 0;
}

// Takes the caller's place in the line and waits for its turn: until the messages of the callers
// before it are finished. 0 when its turn has come, 1 when it cannot wait here (its message is
// to be queued; it gives its place back), -1 with t_errno set.
int wait_turn(Ep *&ep, int fd, Turn &t) {
    t.mine = ep->tickets++;
    t.taken = true;
    while (ep->sending || ep->held || t.mine != ep->serving) {
        if (ep->gone)
            return fail(TLOOK);
        Ep *self = ep;
        int r = sendwait ? sendwait(fd, XTI_WAIT_TURN) : 1;
        if (attached(fd) != self) {
            t.taken = false;
            return fail(TLOOK);
        }
        if (r > 0) {
            // Nothing ran between: the place is the last one given out.
            ep->tickets--;
            t.taken = false;
            return 1;
        }
        if (r < 0)
            return cut_off(ep, fd, EINTR);
    }
    return 0;
}

int send_iov(Ep *&ep, int fd, struct msghdr &mh, size_t left, int flags, SendState &st);

// The count bytes of filefd at off appended to out; false when the file has fewer.
bool file_bytes(int filefd, off_t off, size_t count, std::vector<char> &out) {
    size_t at = out.size(), got = 0;
    out.resize(at + count);
    while (got < count) {
        ssize_t n = pread(filefd, out.data() + at + got, count - got, off + (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

// The caller cannot wait for the socket: the rest of its message (what the iovecs still hold,
// then the file part, read now) stays with the endpoint ahead of the messages queued behind it,
// and the hook finds a caller that can wait to finish it (xti_resume). When the hook finds none
// the process waits itself. 0, or -1 with t_errno set.
int hold_rest(Ep *&ep, int fd, const struct msghdr &mh, const SendState &from) {
    std::vector<char> rest;
    for (size_t i = 0; i < mh.msg_iovlen; i++) {
        const char *b = (const char *)mh.msg_iov[i].iov_base;
        rest.insert(rest.end(), b, b + mh.msg_iov[i].iov_len);
    }
    if (from.filefd >= 0 && !file_bytes(from.filefd, from.fileoff, from.filecount, rest))
        return cut_off(ep, fd, EIO);
    ep->queued.push_front(std::move(rest));
    ep->held = true;
    if (sendwait(fd, XTI_RESUME) == 0)
        return 0;
    ep->held = false;
    std::vector<char> m = std::move(ep->queued.front());
    ep->queued.pop_front();
    struct iovec iov = {m.data(), m.size()};
    struct msghdr one = {};
    one.msg_iov = &iov;
    one.msg_iovlen = 1;
    SendState st;
    st.started = true;
    st.ownwait = true;
    return send_iov(ep, fd, one, m.size(), 0, st);
}

// Sends what the iovecs hold, len bytes in all; flags are added to the send's. 0 when it has
// gone, 2 when its rest is held for a caller that can wait (hold_rest), -1 with t_errno set.
int send_iov(Ep *&ep, int fd, struct msghdr &mh, size_t left, int flags, SendState &st) {
    while (left) {
        ssize_t s = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
        if (s > 0) {
            st.started = true;
            left -= s;
            while (s > 0) {
                size_t take = (size_t)s < mh.msg_iov->iov_len ? (size_t)s : mh.msg_iov->iov_len;
                mh.msg_iov->iov_base = (char *)mh.msg_iov->iov_base + take;
                mh.msg_iov->iov_len -= take;
                s -= take;
                if (mh.msg_iov->iov_len == 0) {
                    mh.msg_iov++;
                    mh.msg_iovlen--;
                }
            }
            while (mh.msg_iovlen && mh.msg_iov->iov_len == 0) {
                mh.msg_iov++;
                mh.msg_iovlen--;
            }
            continue;
        }
        if (s < 0 && errno == EINTR)
            continue;
        if (s < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
            return peer_gone(ep, fd);
        if (s < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return sysfail(errno);
        int w = send_wait(ep, fd, st);
        if (w > 0)
            return hold_rest(ep, fd, mh, st) == 0 ? 2 : -1;
        if (w != 0)
            return -1;
    }
    return 0;
}

// Sends the messages queued behind a half-sent one, in order. A queued message was taken from
// its caller, so it is finished like a begun one. 2 when the rest is held (send_iov).
int send_queued(Ep *&ep, int fd) {
    while (!ep->queued.empty() && !ep->held) {
        std::vector<char> m = std::move(ep->queued.front());
        ep->queued.pop_front();
        struct iovec iov = {m.data(), m.size()};
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        SendState st;
        st.started = true;
        if (int r = send_iov(ep, fd, mh, m.size(), 0, st))
            return r;
    }
    return 0;
}

// This caller's T_MORE pieces, taken out of the endpoint so that another caller's pieces collect
// there while this message waits; put back if nothing of the message went out.
struct Pieces {
    Ep *ep;
    int fd;
    std::vector<char> data;
    bool sent = false;
    Pieces(Ep *e, int f) : ep(e), fd(f) { data.swap(ep->out); }
    ~Pieces() {
        int e = terr;
        if (!sent && !data.empty() && attached(fd) == ep)
            ep->out.insert(ep->out.begin(), data.begin(), data.end());
        terr = e;
    }
};

int session_snd(Ep *ep, int fd, char *buf, unsigned nbytes, int flags) {
    if (ep->gone || !ep->discs.empty())
        return fail(TLOOK);
    if (nbytes && !buf)
        return fail(TBADDATA);
    size_t total = ep->out.size() + nbytes;
    if (total > XTI_TSDU)
        return fail(TBADDATA);
    if (flags & T_MORE) {
        ep->out.insert(ep->out.end(), buf, buf + nbytes);
        return (int)nbytes;
    }
    Turn place{ep, fd};
    int turn = wait_turn(ep, fd, place);
    if (turn < 0)
        return -1;
    total = ep->out.size() + nbytes;
    if (total > XTI_TSDU)
        return fail(TBADDATA);
    uint8_t h[4] = {0, (uint8_t)((total >> 16) & 1), (uint8_t)(total >> 8), (uint8_t)total};
    if (turn > 0) {
        // The caller cannot wait (the scheduler itself): the message follows the half-sent one.
        std::vector<char> m(h, h + 4);
        m.insert(m.end(), ep->out.begin(), ep->out.end());
        m.insert(m.end(), buf, buf + nbytes);
        ep->queued.push_back(std::move(m));
        ep->out.clear();
        return (int)nbytes;
    }
    if (int q = send_queued(ep, fd)) {
        if (q < 0)
            return -1;
        // Held ahead of this one: it follows in the queue.
        std::vector<char> m(h, h + 4);
        m.insert(m.end(), ep->out.begin(), ep->out.end());
        m.insert(m.end(), buf, buf + nbytes);
        ep->queued.push_back(std::move(m));
        ep->out.clear();
        return (int)nbytes;
    }
    Pieces mine(ep, fd);
    struct iovec iov[3] = {{h, 4}, {mine.data.data(), mine.data.size()}, {buf, nbytes}};
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = 3;
    SendState st;
    int r = send_iov(ep, fd, mh, 4 + total, 0, st);
    // A held rest is a copy: the pieces have gone with it.
    mine.sent = st.started || r == 2;
    if (r < 0 || (r == 0 && send_queued(ep, fd) < 0))
        return -1;
    return (int)nbytes;
}

int session_sndfile(Ep *ep, int fd, const char *head, unsigned headlen, int filefd, off_t off,
                    unsigned count) {
    if (ep->gone || !ep->discs.empty())
        return fail(TLOOK);
    if (headlen && !head)
        return fail(TBADDATA);
    size_t total = ep->out.size() + headlen + count;
    if (total > XTI_TSDU)
        return fail(TBADDATA);
    Turn place{ep, fd};
    int turn = wait_turn(ep, fd, place);
    if (turn < 0)
        return -1;
    // A caller that cannot wait sends a copy, which is queued.
    if (turn > 0)
        return fail(TNOTSUPPORT);
    total = ep->out.size() + headlen + count;
    if (total > XTI_TSDU)
        return fail(TBADDATA);
    if (int q = send_queued(ep, fd))
        return q < 0 ? -1 : fail(TNOTSUPPORT);
    uint8_t h[4] = {0, (uint8_t)((total >> 16) & 1), (uint8_t)(total >> 8), (uint8_t)total};
    Pieces mine(ep, fd);
    struct iovec iov[3] = {{h, 4}, {mine.data.data(), mine.data.size()}, {(char *)head, headlen}};
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = 3;
    SendState st;
    int fl = fcntl(fd, F_GETFL);
    st.nbstate = fl >= 0 && (fl & O_NONBLOCK) ? 1 : 0;
    // The header waits for the data (MSG_MORE) so both leave in the same segments.
    st.filefd = filefd;
    st.fileoff = off;
    st.filecount = count;
    int sent = send_iov(ep, fd, mh, 4 + total - count, count ? MSG_MORE : 0, st);
    mine.sent = st.started || sent == 2;
    if (sent == 2)
        return (int)(headlen + count);
    if (sent != 0)
        return -1;
    // sendfile has no per-call non-blocking flag: the socket is made non-blocking for the
    // file's part, so that a full socket comes back to send_wait instead of blocking.
    struct Restore {
        int fd, fl;
        ~Restore() {
            if (fl >= 0)
                fcntl(fd, F_SETFL, fl);
        }
    } restore = {fd, -1};
    if (fl >= 0 && st.nbstate == 0 && count && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0)
        restore.fl = fl;
    size_t left = count;
    while (left) {
        ssize_t n = sendfile(fd, filefd, &off, left);
        if (n > 0) {
            st.started = true;
            left -= (size_t)n;
            continue;
        }
        // The file ended early (another process shrank it): the message cannot be completed.
        if (n == 0)
            return cut_off(ep, fd, EIO);
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            return peer_gone(ep, fd);
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return cut_off(ep, fd, errno);
        int w = send_wait(ep, fd, st);
        if (w > 0) {
            struct msghdr none = {};
            st.fileoff = off;
            st.filecount = left;
            if (hold_rest(ep, fd, none, st) != 0)
                return -1;
            return (int)(headlen + count);
        }
        if (w != 0)
            return -1;
    }
    if (send_queued(ep, fd) < 0)
        return -1;
    return (int)(headlen + count);
}

} // namespace

extern "C" {

int *_t_errno(void) {
    return &terr;
}

const char *t_errlist[] = {"No error",
                           "Incorrect address format",
                           "Incorrect options format",
                           "Illegal permissions",
                           "Illegal file descriptor",
                           "Couldn't allocate address",
                           "Routine will place interface out of state",
                           "Illegal called/calling sequence number",
                           "System error",
                           "An event requires attention",
                           "Illegal amount of data",
                           "Buffer not large enough",
                           "Can't send message - (blocked)",
                           "No message currently available",
                           "Disconnect message not found",
                           "Unitdata error message not found",
                           "Incorrect flags specified",
                           "Orderly release message not found",
                           "Primitive not supported by provider",
                           "State is in process of changing",
                           "Unsupported structure type requested",
                           "Invalid transport provider name",
                           "Listener queue length limit is zero",
                           "Transport address is in use",
                           "Outstanding connection indications",
                           "Listener-acceptor transport provider mismatch",
                           "Connection acceptor has listen queue length limit greater than zero",
                           "Connection acceptor address not same as listener address",
                           "Incoming connection queue is full",
                           "Protocol error"};
int t_nerr = (int)(sizeof t_errlist / sizeof t_errlist[0]);

const char *t_strerror(int errnum) {
    if (errnum < 0 || errnum >= t_nerr)
        return "Unknown error";
    return t_errlist[errnum];
}

int t_error(const char *text) {
    if (text && *text)
        fprintf(stderr, "%s: ", text);
    if (terr == TSYSERR)
        fprintf(stderr, "%s: %s\n", t_strerror(terr), strerror(errno));
    else
        fprintf(stderr, "%s\n", t_strerror(terr));
    return 0;
}

int xti_register_provider(const char *path, const struct xti_provider *ops) {
    if (!path || strlen(path) >= sizeof provs[0].path)
        return -1;
    std::lock_guard<std::mutex> g(mu);
    for (auto &p : provs)
        if (p.ops && strcmp(p.path, path) == 0) {
            p.ops = ops;
            return 0;
        }
    if (!ops)
        return 0;
    for (auto &p : provs)
        if (!p.ops) {
            strcpy(p.path, path);
            p.ops = ops;
            return 0;
        }
    return -1;
}

int t_open(const char *path, int oflag, struct t_info *info) {
    if (!path)
        return fail(TBADNAME);
    if (const xti_provider *prov = provider_of(path)) {
        if (!prov->open)
            return fail(TNOTSUPPORT);
        int fd = prov->open(path, oflag, info);
        if (fd < 0)
            return -1;
        Ep *ep = new Ep;
        ep->kind = K_PROV;
        ep->prov = prov;
        if (!add_ep(fd, ep)) {
            close(fd);
            return sysfail(EBADF);
        }
        return fd;
    }
    Ep proto;
    const char *sock;
    if (strcmp(path, "/dev/nbt") == 0 || strcmp(path, "/dev/nb") == 0) {
        sock = nbp::kSession;
    } else if (strcmp(path, "/dev/nbt-dg") == 0 || strcmp(path, "/dev/nb-dg") == 0) {
        sock = nbp::kDatagram;
        proto.dgram = true;
    } else {
        return sysfail(ENOENT);
    }
    proto.form = strncmp(path, "/dev/nbt", 8) == 0 ? 16 : 17;
    std::string sp = device_socket(sock);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (sp.size() >= sizeof sa.sun_path)
        return sysfail(ENOENT);
    memcpy(sa.sun_path, sp.c_str(), sp.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return sysfail(errno);
    int r;
    do
        r = connect(fd, (struct sockaddr *)&sa, sizeof sa);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        int e = errno;
        close(fd);
        return sysfail(e == ENOENT || e == ECONNREFUSED || e == EMFILE || e == ENFILE ? e : ENOENT);
    }
    if (oflag & O_NONBLOCK)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Ep *ep = new Ep;
    ep->form = proto.form;
    ep->dgram = proto.dgram;
    if (!add_ep(fd, ep)) {
        close(fd);
        return sysfail(EBADF);
    }
    if (info)
        t_getinfo(fd, info);
    return fd;
}

int t_getinfo(int fd, struct t_info *info) {
    Ep *ep = attached(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->getinfo ? ep->prov->getinfo(fd, info) : fail(TNOTSUPPORT);
    if (info) {
        info->addr = XTI_ADDRSIZE;
        info->options = XTI_OPTSIZE;
        info->tsdu = ep->dgram ? XTI_DGSIZE : XTI_TSDU;
        info->etsdu = -2;
        info->connect = -2;
        info->discon = -2;
        info->servtype = ep->dgram ? T_CLTS : T_COTS;
        info->flags = 0;
    }
    return 0;
}

int t_getstate(int fd) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    return ep->state;
}

int t_close(int fd) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    const xti_provider *prov = ep->kind == K_PROV ? ep->prov : nullptr;
    {
        std::lock_guard<std::mutex> g(mu);
        auto &v = ep->fds;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i] == fd) {
                v.erase(v.begin() + i);
                break;
            }
        if ((size_t)fd < byfd.size())
            byfd[fd] = nullptr;
        if (v.empty()) {
            eps.erase(Key{ep->dev, ep->ino});
            for (auto &p : ep->calls)
                close(p.fd);
            for (auto &p : ep->taken)
                close(p.fd);
        } else {
            ep = nullptr;
        }
    }
    delete ep;
    int r = prov && prov->close ? prov->close(fd) : close(fd);
    if (r != 0)
        return sysfail(errno);
    return 0;
}

int t_sync(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return fail(TBADF);
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = eps.find(Key{st.st_dev, st.st_ino});
        if (it != eps.end()) {
            attach_locked(it->second, fd);
            return it->second->state;
        }
    }
    if (!S_ISSOCK(st.st_mode))
        return fail(TBADF);
    int dom = 0, type = 0;
    socklen_t l = sizeof dom;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &dom, &l);
    l = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l);
    Ep *ep = nullptr;
    if (dom == AF_INET && type == SOCK_STREAM) {
        struct sockaddr_in a = {}, b = {};
        socklen_t la = sizeof a, lb = sizeof b;
        bool ours =
            (getsockname(fd, (struct sockaddr *)&a, &la) == 0 &&
             ntohs(a.sin_port) == kSessionPort) ||
            (getpeername(fd, (struct sockaddr *)&b, &lb) == 0 && ntohs(b.sin_port) == kSessionPort);
        if (ours) {
            ep = new Ep;
            ep->kind = K_SESSION;
            ep->state = T_DATAXFER;
        }
    } else if (dom == AF_UNIX && type == SOCK_SEQPACKET) {
        struct sockaddr_un p = {};
        socklen_t lp = sizeof p;
        if (getpeername(fd, (struct sockaddr *)&p, &lp) == 0 &&
            lp > offsetof(sockaddr_un, sun_path)) {
            std::string path(p.sun_path, strnlen(p.sun_path, lp - offsetof(sockaddr_un, sun_path)));
            if (path == device_socket(nbp::kSession) || path == device_socket(nbp::kDatagram)) {
                ep = new Ep;
                ep->dgram = path == device_socket(nbp::kDatagram);
                ep->state = T_IDLE;
            }
        }
    }
    if (!ep)
        return fail(TBADF);
    if (!add_ep(fd, ep))
        return fail(TBADF);
    return ep->state;
}

void *t_alloc(int fd, int struct_type, int fields) {
    Ep *ep = find(fd);
    if (!ep)
        return nullptr;
    struct t_info info = {};
    if (t_getinfo(fd, &info) != 0) {
        info.addr = XTI_ADDRSIZE;
        info.options = XTI_OPTSIZE;
    }
    auto size_of = [](t_scalar_t v) -> unsigned { return v > 0 ? (unsigned)v : 0; };
    unsigned asz = size_of(info.addr), osz = size_of(info.options);
    unsigned usz = 0;
    void *p = nullptr;
    struct netbuf *a = nullptr, *o = nullptr, *u = nullptr;
    switch (struct_type) {
    case T_BIND: {
        auto *b = (struct t_bind *)calloc(1, sizeof(struct t_bind));
        p = b;
        if (b)
            a = &b->addr;
        break;
    }
    case T_OPTMGMT: {
        auto *m = (struct t_optmgmt *)calloc(1, sizeof(struct t_optmgmt));
        p = m;
        if (m)
            o = &m->opt;
        break;
    }
    case T_CALL: {
        auto *c = (struct t_call *)calloc(1, sizeof(struct t_call));
        p = c;
        if (c) {
            a = &c->addr;
            o = &c->opt;
            u = &c->udata;
        }
        usz = size_of(info.connect);
        break;
    }
    case T_DIS: {
        auto *d = (struct t_discon *)calloc(1, sizeof(struct t_discon));
        p = d;
        if (d)
            u = &d->udata;
        usz = size_of(info.discon);
        break;
    }
    case T_UNITDATA: {
        auto *d = (struct t_unitdata *)calloc(1, sizeof(struct t_unitdata));
        p = d;
        if (d) {
            a = &d->addr;
            o = &d->opt;
            u = &d->udata;
        }
        usz = size_of(info.tsdu);
        break;
    }
    case T_UDERROR: {
        auto *d = (struct t_uderr *)calloc(1, sizeof(struct t_uderr));
        p = d;
        if (d) {
            a = &d->addr;
            o = &d->opt;
        }
        break;
    }
    case T_INFO:
        p = calloc(1, sizeof(struct t_info));
        break;
    default:
        terr = TNOSTRUCTYPE;
        return nullptr;
    }
    if (!p) {
        sysfail(ENOMEM);
        return nullptr;
    }
    bool ok = true;
    auto give = [&](struct netbuf *nb, unsigned size, int field) {
        if (!nb || !(fields & field) || !size)
            return;
        nb->buf = (char *)calloc(1, size);
        if (!nb->buf)
            ok = false;
        else
            nb->maxlen = size;
    };
    give(a, asz, T_ADDR);
    give(o, osz, T_OPT);
    give(u, usz, T_UDATA);
    if (!ok) {
        t_free(p, struct_type);
        sysfail(ENOMEM);
        return nullptr;
    }
    return p;
}

int t_free(void *ptr, int struct_type) {
    if (!ptr)
        return 0;
    switch (struct_type) {
    case T_BIND:
        free(((struct t_bind *)ptr)->addr.buf);
        break;
    case T_OPTMGMT:
        free(((struct t_optmgmt *)ptr)->opt.buf);
        break;
    case T_CALL: {
        auto *c = (struct t_call *)ptr;
        free(c->addr.buf);
        free(c->opt.buf);
        free(c->udata.buf);
        break;
    }
    case T_DIS:
        free(((struct t_discon *)ptr)->udata.buf);
        break;
    case T_UNITDATA: {
        auto *d = (struct t_unitdata *)ptr;
        free(d->addr.buf);
        free(d->opt.buf);
        free(d->udata.buf);
        break;
    }
    case T_UDERROR: {
        auto *d = (struct t_uderr *)ptr;
        free(d->addr.buf);
        free(d->opt.buf);
        break;
    }
    case T_INFO:
        break;
    default:
        return fail(TNOSTRUCTYPE);
    }
    free(ptr);
    return 0;
}

int t_bind(int fd, const struct t_bind *req, struct t_bind *ret) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->bind ? ep->prov->bind(fd, req, ret) : fail(TNOTSUPPORT);
    if (ep->kind != K_NBP || ep->state != T_UNBND)
        return fail(TOUTSTATE);
    uint8_t name[16] = {}, type = 0;
    bool named = req && req->addr.len > 0;
    if (named && !parse_addr(ep, req->addr, name, &type))
        return fail(TBADADDR);
    unsigned qlen = req ? req->qlen : 0;
    if (qlen && !named)
        return fail(TNOADDR);
    if (!named) {
        // An endpoint without a name holds nothing in the provider: no request needed.
        ep->qlen = 0;
        ep->named = false;
        ep->state = T_IDLE;
        if (ret) {
            ret->qlen = 0;
            ret->addr.len = 0;
        }
        return 0;
    }
    uint8_t kind = type == 1 ? nbp::KIND_GROUP : nbp::KIND_UNIQUE;
    if (ep->dgram)
        qlen = 0;
    uint8_t rec[nbp::kNameRec], ans[nbp::kNameRec];
    nbp::name_rec(rec, nbp::BIND, kind, qlen > nbp::kMaxQlen ? nbp::kMaxQlen : qlen,
                  named ? name : nullptr);
    int n = request(ep, fd, rec, sizeof rec, nbp::BOUND, ans, sizeof ans);
    if (n < 0)
        return -1;
    if (n != nbp::kNameRec || ans[1] > TPROTO)
        return sysfail(EPROTO);
    if (ans[1])
        return fail(ans[1]);
    ep->qlen = nbp::get16(ans + 2);
    ep->named = named;
    ep->type = type;
    memcpy(ep->name, ans + 4, 16);
    ep->state = T_IDLE;
    if (ret) {
        ret->qlen = ep->qlen;
        if (ret->addr.maxlen) {
            if (!named)
                ret->addr.len = 0;
            else if (!put_addr(ep, &ret->addr, ep->name, type))
                return fail(TBUFOVFLW);
        }
    }
    return 0;
}

int t_unbind(int fd) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind != K_NBP)
        return fail(ep->kind == K_PROV ? TNOTSUPPORT : TOUTSTATE);
    if (ep->state != T_IDLE)
        return fail(TOUTSTATE);
    uint8_t rec[nbp::kHdrRec] = {nbp::UNBIND, 0, 0, 0}, ans[nbp::kNameRec];
    int n = request(ep, fd, rec, sizeof rec, nbp::BOUND, ans, sizeof ans);
    if (n < 0)
        return -1;
    if (n != nbp::kNameRec || ans[1])
        return fail(n == nbp::kNameRec ? ans[1] : TPROTO);
    ep->named = false;
    ep->qlen = 0;
    ep->state = T_UNBND;
    return 0;
}

int t_optmgmt(int fd, const struct t_optmgmt *req, struct t_optmgmt *ret) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->optmgmt ? ep->prov->optmgmt(fd, req, ret) : fail(TNOTSUPPORT);
    if (!req || req->flags != T_NEGOTIATE || req->opt.len != 44 || !req->opt.buf ||
        nbp::get32((const uint8_t *)req->opt.buf) != 4)
        return fail(TBADOPT);
    if (ep->kind != K_NBP || ep->state != T_IDLE)
        return fail(TOUTSTATE);
    uint8_t rec[nbp::kNameRec], ans[nbp::kNameRec];
    nbp::name_rec(rec, nbp::ADDGROUP, 0, ep->dgram ? 0 : nbp::kGroupQlen,
                  (const uint8_t *)req->opt.buf + 12);
    int n = request(ep, fd, rec, sizeof rec, nbp::BOUND, ans, sizeof ans);
    if (n < 0)
        return -1;
    if (n != nbp::kNameRec || ans[1] > TPROTO)
        return sysfail(EPROTO);
    if (ans[1])
        return fail(ans[1]);
    if (nbp::get16(ans + 2) > ep->qlen)
        ep->qlen = nbp::get16(ans + 2);
    if (ret) {
        if (ret->opt.maxlen >= 44) {
            memcpy(ret->opt.buf, req->opt.buf, 44);
            ret->opt.len = 44;
        } else if (ret->opt.maxlen) {
            return fail(TBUFOVFLW);
        }
        ret->flags = T_SUCCESS;
    }
    return 0;
}

int t_look(int fd) {
    Ep *ep = attached(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->look ? ep->prov->look(fd) : fail(TNOTSUPPORT);
    if (!ep->discs.empty())
        return T_DISCONNECT;
    if (ep->kind == K_NBP && ep->dgram) {
        if (!ep->dgq.empty() || (wait_fd(fd, POLLIN, 0) & POLLIN))
            return T_DATA;
        return ep->gone ? T_ORDREL : 0;
    }
    if (ep->kind == K_NBP) {
        if (ep->calls.empty() && !ep->gone)
            drain_records(ep, fd);
        if (!ep->calls.empty())
            return T_LISTEN;
        return ep->gone ? T_ORDREL : 0;
    }
    if (ep->gone)
        return T_DISCONNECT;
    int ev = wait_fd(fd, POLLIN | POLLRDHUP, 0);
    if (ev & POLLIN) {
        char c;
        ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r > 0)
            return T_DATA;
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            peer_gone(ep, fd);
            return T_DISCONNECT;
        }
        return 0;
    }
    if (ev & (POLLRDHUP | POLLHUP | POLLERR)) {
        peer_gone(ep, fd);
        return T_DISCONNECT;
    }
    return 0;
}

int t_listen(int fd, struct t_call *call) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->listen ? ep->prov->listen(fd, call) : fail(TNOTSUPPORT);
    if (ep->kind != K_NBP || !ep->qlen)
        return fail(TBADQLEN);
    if (!ep->discs.empty())
        return fail(TLOOK);
    bool nb = nonblocking(fd);
    while (ep->calls.empty()) {
        if (ep->gone)
            return fail(TLOOK);
        if (!drain_records(ep, fd))
            return fail(TLOOK);
        if (!ep->calls.empty())
            break;
        if (nb)
            return fail(TNODATA);
        wait_fd(fd, POLLIN, -1);
    }
    Pending p = ep->calls.front();
    if (call) {
        if (call->addr.maxlen && call->addr.maxlen < (unsigned)ep->form)
            return fail(TBUFOVFLW);
        put_addr(ep, &call->addr, p.call.calling, 0);
        call->opt.len = 0;
        call->udata.len = 0;
        call->sequence = (int)p.call.seq;
    }
    ep->calls.pop_front();
    ep->taken.push_back(p);
    uint8_t rec[nbp::kSeqRec] = {nbp::TAKEN, 0, 0, 0};
    nbp::put32(rec + 4, p.call.seq);
    send(fd, rec, sizeof rec, MSG_NOSIGNAL | MSG_DONTWAIT);
    ep->state = T_INCON;
    return 0;
}

int t_accept(int fd, int resfd, const struct t_call *call) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->accept ? ep->prov->accept(fd, resfd, call) : fail(TNOTSUPPORT);
    if (!call)
        return fail(TBADSEQ);
    size_t i = 0;
    while (i < ep->taken.size() && (int)ep->taken[i].call.seq != call->sequence)
        i++;
    if (i == ep->taken.size())
        return fail(TBADSEQ);
    Ep *res = find(resfd);
    if (!res || res == ep)
        return fail(TBADF);
    if (res->kind != K_NBP || res->dgram)
        return fail(TPROVMISMATCH);
    if (res->qlen)
        return fail(TRESQLEN);
    Pending p = ep->taken[i];
    auto drop = [&]() {
        ep->taken.erase(ep->taken.begin() + i);
        if (ep->taken.empty())
            ep->state = T_IDLE;
    };
    int ev = wait_fd(p.fd, POLLRDHUP, 0);
    static const uint8_t positive[4] = {0x82, 0, 0, 0};
    if ((ev & (POLLRDHUP | POLLHUP | POLLERR)) ||
        send(p.fd, positive, 4, MSG_NOSIGNAL | MSG_DONTWAIT) != 4) {
        close(p.fd);
        drop();
        queue_disc(ep, 0, (int)p.call.seq);
        return fail(TLOOK);
    }
    drop();
    return take_over(res, resfd, p.fd);
}

int t_connect(int fd, const struct t_call *sndcall, struct t_call *rcvcall) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->connect ? ep->prov->connect(fd, sndcall, rcvcall) : fail(TNOTSUPPORT);
    if (ep->kind != K_NBP || ep->dgram || ep->state != T_IDLE)
        return fail(TOUTSTATE);
    if (!sndcall)
        return fail(TBADADDR);
    uint8_t called[16], type;
    if (!parse_addr(ep, sndcall->addr, called, &type))
        return fail(TBADADDR);
    if (do_connect(ep, fd, called) != 0)
        return -1;
    if (rcvcall) {
        put_addr(ep, &rcvcall->addr, called, 0);
        rcvcall->opt.len = 0;
        rcvcall->udata.len = 0;
        rcvcall->sequence = 0;
    }
    return 0;
}

int t_snd(int fd, char *buf, unsigned int nbytes, int flags) {
    Ep *ep = attached(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->snd ? ep->prov->snd(fd, buf, nbytes, flags) : fail(TNOTSUPPORT);
    if (ep->kind != K_SESSION)
        return fail(TOUTSTATE);
    if (flags & ~T_MORE)
        return fail(TBADFLAG);
    return session_snd(ep, fd, buf, nbytes, flags);
}

int t_rcv(int fd, char *buf, unsigned int nbytes, int *flags) {
    int dummy;
    if (!flags)
        flags = &dummy;
    *flags = 0;
    Ep *ep = attached(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->rcv ? ep->prov->rcv(fd, buf, nbytes, flags) : fail(TNOTSUPPORT);
    if (ep->kind != K_SESSION)
        return fail(TOUTSTATE);
    if (ep->gone || !ep->discs.empty())
        return fail(TLOOK);
    return session_rcv(ep, fd, buf, nbytes, flags);
}

int t_snddis(int fd, const struct t_call *call) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->snddis ? ep->prov->snddis(fd, call) : fail(TNOTSUPPORT);
    if (ep->kind == K_SESSION) {
        shutdown(fd, SHUT_RDWR);
        ep->gone = true;
        ep->state = T_IDLE;
        return 0;
    }
    if (!call)
        return fail(TBADSEQ);
    for (size_t i = 0; i < ep->taken.size(); i++) {
        if ((int)ep->taken[i].call.seq != call->sequence)
            continue;
        static const uint8_t refuse[5] = {0x83, 0, 0, 1, 0x83};
        send(ep->taken[i].fd, refuse, sizeof refuse, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(ep->taken[i].fd);
        ep->taken.erase(ep->taken.begin() + i);
        if (ep->taken.empty())
            ep->state = T_IDLE;
        return 0;
    }
    return fail(TBADSEQ);
}

int t_rcvdis(int fd, struct t_discon *discon) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->rcvdis ? ep->prov->rcvdis(fd, discon) : fail(TNOTSUPPORT);
    if (ep->discs.empty())
        return fail(TNODIS);
    Disc d = ep->discs.front();
    ep->discs.pop_front();
    if (discon) {
        discon->reason = d.reason;
        discon->sequence = d.seq;
        discon->udata.len = 0;
    }
    if (ep->kind == K_SESSION)
        ep->state = T_IDLE;
    return 0;
}

int t_sndudata(int fd, const struct t_unitdata *unitdata) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->sndudata ? ep->prov->sndudata(fd, unitdata) : fail(TNOTSUPPORT);
    if (ep->kind != K_NBP || !ep->dgram)
        return fail(TNOTSUPPORT);
    if (ep->state != T_IDLE || !ep->named)
        return fail(TOUTSTATE);
    if (!unitdata)
        return fail(TBADADDR);
    uint8_t dest[16], type;
    if (!parse_addr(ep, unitdata->addr, dest, &type))
        return fail(TBADADDR);
    if (dest[0] == '*' && (all_of(dest + 1, 15, ' ') || all_of(dest + 1, 15, 0))) {
        memset(dest, 0, sizeof dest);
        dest[0] = '*';
    }
    unsigned len = unitdata->udata.len;
    if (len > nbp::kDgData || (len && !unitdata->udata.buf))
        return fail(TBADDATA);
    uint8_t hdr[nbp::kNameRec];
    nbp::name_rec(hdr, nbp::DGSEND, 0, len, dest);
    struct iovec iov[2] = {{hdr, sizeof hdr}, {unitdata->udata.buf, len}};
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    // A blocking send waits for room; a signal ends the wait (the 10-s retry of the callers).
    ssize_t s = sendmsg(fd, &mh, MSG_NOSIGNAL | (nonblocking(fd) ? MSG_DONTWAIT : 0));
    if (s == (ssize_t)(sizeof hdr + len))
        return 0;
    if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return fail(TFLOW);
    if (s < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
        ep->gone = true;
    return sysfail(s < 0 ? errno : EPROTO);
}

int t_rcvudata(int fd, struct t_unitdata *unitdata, int *flags) {
    int dummy;
    if (!flags)
        flags = &dummy;
    *flags = 0;
    Ep *ep = attached(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->rcvudata ? ep->prov->rcvudata(fd, unitdata, flags) : fail(TNOTSUPPORT);
    if (ep->kind != K_NBP || !ep->dgram)
        return fail(TNOTSUPPORT);
    if (ep->state != T_IDLE)
        return fail(TOUTSTATE);
    if (!unitdata)
        return fail(TBADDATA);
    std::vector<uint8_t> rec;
    for (;;) {
        if (!ep->dgq.empty()) {
            rec.swap(ep->dgq.front());
            ep->dgq.pop_front();
        } else {
            if (ep->gone)
                return sysfail(EPIPE);
            rec.resize(nbp::kDgRecMax);
            ssize_t n = recv(fd, rec.data(), rec.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n == 0) {
                ep->gone = true;
                return sysfail(EPIPE);
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return sysfail(errno);
                if (nonblocking(fd))
                    return fail(TNODATA);
                if (wait_fd(fd, POLLIN, -1) & POLLNVAL)
                    return fail(TBADF);
                continue;
            }
            if ((size_t)n > rec.size())
                continue; // longer than any record: not from nbprovd
            rec.resize(n);
        }
        // Only whole, consistent datagram records; anything else is skipped.
        if (rec.size() >= (size_t)nbp::kNameRec && rec[0] == nbp::DGRAM && rec[1] == 0 &&
            nbp::get16(rec.data() + 2) == rec.size() - nbp::kNameRec)
            break;
    }
    const uint8_t *src = rec.data() + 4;
    unsigned len = (unsigned)rec.size() - nbp::kNameRec;
    if (unitdata->addr.maxlen) {
        if (!unitdata->addr.buf)
            return fail(TBUFOVFLW);
        if (!put_addr(ep, &unitdata->addr, src, 0))
            return fail(TBUFOVFLW);
    } else {
        unitdata->addr.len = 0;
    }
    unitdata->opt.len = 0;
    // A datagram longer than the buffer is cut: T_MORE tells so, and the rest is gone, so it
    // never comes back as a datagram of its own.
    unsigned room = unitdata->udata.buf ? unitdata->udata.maxlen : 0;
    unsigned take = len < room ? len : room;
    if (take)
        memcpy(unitdata->udata.buf, rec.data() + nbp::kNameRec, take);
    unitdata->udata.len = take;
    *flags = take < len ? T_MORE : 0;
    return 0;
}

int t_rcvuderr(int fd, struct t_uderr *uderr) {
    Ep *ep = find(fd);
    if (!ep)
        return -1;
    if (ep->kind == K_PROV)
        return ep->prov->rcvuderr ? ep->prov->rcvuderr(fd, uderr) : fail(TNOTSUPPORT);
    if (ep->kind != K_NBP || !ep->dgram)
        return fail(TNOTSUPPORT);
    // nbprovd reports no unit-data errors: a datagram that cannot be delivered is dropped.
    return fail(TNOUDERR);
}

int xti_sndfile(int fd, const char *head, unsigned int headlen, int filefd, long long off,
                unsigned int count) {
    Ep *ep = attached(fd);
    if (!ep)
        return -1;
    if (ep->kind != K_SESSION)
        return fail(ep->kind == K_PROV ? TNOTSUPPORT : TOUTSTATE);
    if (off < 0)
        return fail(TBADDATA);
    return session_sndfile(ep, fd, head, headlen, filefd, (off_t)off, count);
}

void xti_set_sendwait(xti_sendwait_fn wait) {
    sendwait = wait;
}

void xti_set_recvwait(xti_recvwait_fn wait) {
    recvwait = wait;
}

int xti_resume(int fd) {
    Ep *ep = attached(fd);
    if (!ep || ep->kind != K_SESSION)
        return -1;
    if (!ep->held)
        return 0;
    ep->held = false;
    int r = send_queued(ep, fd) < 0 ? -1 : 0;
    // The callers waiting their turn go on once the held message is out.
    turn_over(ep, fd);
    return r;
}

int xti_look(int fd, char *name) {
    int saved = terr;
    Ep *ep = find(fd);
    terr = saved;
    if (!ep) {
        errno = EINVAL;
        return -1;
    }
    if (name)
        strcpy(name, "timod");
    return 0;
}

} // extern "C"
