// Framed messages with priorities on FIFOs: one write per message, a per-descriptor queue on the
// reading side.
#include "svr5/fifomsg.h"

#include <atomic>
#include <deque>
#include <errno.h>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

static_assert(FIFOMSG_MAXFRAME <= PIPE_BUF, "a frame must be one atomic write");

namespace {

struct Queue {
    dev_t dev;
    ino_t ino;
    std::deque<std::string> band[FIFOMSG_MAXPRI + 1];
    size_t count = 0;
    std::string partial; // bytes of a frame not complete yet
};

std::mutex mtx;
// Never destroyed: a descriptor may be closed or read by a thread or handler still running
// after static destruction has begun.
std::unordered_map<int, Queue> &queues = *new std::unordered_map<int, Queue>;
std::atomic<int> held_fds{0};

inline unsigned get16(const unsigned char *p) {
    return p[0] | (unsigned)p[1] << 8;
}
inline void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void set_count(Queue &q, size_t count) {
    if (q.count == 0 && count > 0)
        held_fds.fetch_add(1, std::memory_order_relaxed);
    else if (q.count > 0 && count == 0)
        held_fds.fetch_sub(1, std::memory_order_relaxed);
    q.count = count;
}

void drop(std::unordered_map<int, Queue>::iterator it) {
    set_count(it->second, 0);
    queues.erase(it);
}

// The queue of fd, made on first use. With check, a queue left from an earlier file under the
// same number is dropped first. Null when fd cannot be looked at.
Queue *queue_of(int fd, bool check) {
    auto it = queues.find(fd);
    if (it != queues.end() && !check)
        return &it->second;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    if (it != queues.end() && (it->second.dev != st.st_dev || it->second.ino != st.st_ino)) {
        drop(it);
        it = queues.end();
    }
    if (it == queues.end()) {
        it = queues.emplace(fd, Queue{}).first;
        it->second.dev = st.st_dev;
        it->second.ino = st.st_ino;
    }
    return &it->second;
}

// Reads and throws away whatever is readable now.
void drain(int fd) {
    char junk[4096];
    while (read(fd, junk, sizeof junk) > 0) {
    }
}

// Takes the complete frames from data; what is left of an incomplete frame goes back to
// q.partial. False for a frame that is not one of ours.
bool parse(Queue &q, const unsigned char *data, size_t n) {
    size_t off = 0;
    size_t count = q.count;
    bool ok = true;
    while (n - off >= FIFOMSG_HDR) {
        const unsigned char *h = data + off;
        unsigned len = get16(h + 2), pri = get16(h + 4);
        if (get16(h) != FIFOMSG_MAGIC || len > FIFOMSG_MAXBODY || pri > FIFOMSG_MAXPRI) {
            ok = false;
            break;
        }
        if (n - off < FIFOMSG_HDR + len)
            break;
        q.band[pri].emplace_back((const char *)h + FIFOMSG_HDR, len);
        count++;
        off += FIFOMSG_HDR + len;
    }
    set_count(q, count);
    if (ok)
        q.partial.assign((const char *)data + off, n - off);
    else
        q.partial.clear();
    return ok;
}

int fill_locked(int fd, Queue &q) {
    static thread_local unsigned char buf[64 * 1024 + FIFOMSG_MAXFRAME];
    for (;;) {
        size_t have = q.partial.size();
        memcpy(buf, q.partial.data(), have);
        size_t want = sizeof buf - have;
        ssize_t r = read(fd, buf + have, want);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Nothing more is in the FIFO: writes are whole, so bytes held now can never
            // become a frame.
            q.partial.clear();
            if (errno == EAGAIN)
                return (int)q.count;
            return -1;
        }
        if (r == 0) {
            q.partial.clear();
            return (int)q.count;
        }
        if (!parse(q, buf, have + (size_t)r)) {
            drain(fd);
            return (int)q.count;
        }
        if ((size_t)r < want) {
            // A short read emptied the FIFO: it stands at a write boundary.
            q.partial.clear();
            return (int)q.count;
        }
    }
}

// The first message in priority order, or null.
std::deque<std::string> *first_band(Queue &q) {
    for (int p = FIFOMSG_MAXPRI; p >= 0; p--)
        if (!q.band[p].empty())
            return &q.band[p];
    return nullptr;
}

int band_priority(Queue &q, std::deque<std::string> *b) {
    return (int)(b - q.band);
}

} // namespace

extern "C" {

int fifo_send(int fd, const void *body, size_t len, int priority) {
    if (len > FIFOMSG_MAXBODY || priority < 0 || priority > FIFOMSG_MAXPRI) {
        errno = ERANGE;
        return -1;
    }
    unsigned char frame[FIFOMSG_MAXFRAME];
    put16(frame, FIFOMSG_MAGIC);
    put16(frame + 2, (unsigned)len);
    put16(frame + 4, (unsigned)priority);
    if (len)
        memcpy(frame + FIFOMSG_HDR, body, len);

    // A FIFO without a reader answers EPIPE; the signal that goes with it is taken back here.
    sigset_t pipeset, old, pending;
    sigemptyset(&pipeset);
    sigaddset(&pipeset, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeset, &old);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do
        n = write(fd, frame, FIFOMSG_HDR + len);
    while (n < 0 && errno == EINTR);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        static const struct timespec zero = {0, 0};
        sigtimedwait(&pipeset, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) {
        errno = err;
        return -1;
    }
    if ((size_t)n != FIFOMSG_HDR + len) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int fifo_fill(int fd) {
    std::lock_guard<std::mutex> g(mtx);
    Queue *q = queue_of(fd, true);
    if (!q)
        return -1;
    return fill_locked(fd, *q);
}

ssize_t fifo_recv(int fd, void *buf, size_t room, int *priority) {
    std::lock_guard<std::mutex> g(mtx);
    Queue *q = queue_of(fd, true);
    if (!q)
        return -1;
    if (fill_locked(fd, *q) < 0 && q->count == 0)
        return -1;
    std::deque<std::string> *b = first_band(*q);
    if (!b) {
        errno = EAGAIN;
        return -1;
    }
    size_t n = b->front().size() < room ? b->front().size() : room;
    if (n)
        memcpy(buf, b->front().data(), n);
    if (priority)
        *priority = band_priority(*q, b);
    b->pop_front();
    set_count(*q, q->count - 1);
    return (ssize_t)n;
}

int fifo_peek(int fd, void *buf, size_t room, size_t *len, int *priority) {
    std::lock_guard<std::mutex> g(mtx);
    Queue *q = queue_of(fd, false);
    if (!q)
        return 0;
    std::deque<std::string> *b = first_band(*q);
    if (!b)
        return 0;
    const std::string &m = b->front();
    if (buf && room)
        memcpy(buf, m.data(), m.size() < room ? m.size() : room);
    if (len)
        *len = m.size();
    if (priority)
        *priority = band_priority(*q, b);
    return 1;
}

int fifo_nmsg(int fd) {
    std::lock_guard<std::mutex> g(mtx);
    Queue *q = queue_of(fd, false);
    return q ? (int)q->count : 0;
}

int fifo_held(int fd) {
    if (held_fds.load(std::memory_order_relaxed) == 0)
        return 0;
    std::lock_guard<std::mutex> g(mtx);
    auto it = queues.find(fd);
    return it != queues.end() && it->second.count > 0;
}

int fifo_heldcount(void) {
    return held_fds.load(std::memory_order_relaxed);
}

void fifo_forget(int fd) {
    std::lock_guard<std::mutex> g(mtx);
    auto it = queues.find(fd);
    if (it != queues.end())
        drop(it);
}

} // extern "C"
