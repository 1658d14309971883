// The message layer over stream pipes.
#include "core/ipc.h"

#include "core/debug.h"
#include "core/util.h"
#include "svr5/stropts.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores the word low byte first whatever the host's byte order: 10000 (0x2710) becomes 10 27 00
// 00 and -1 becomes four FF bytes.
void put_word(unsigned char *b, int32_t v) {
    uint32_t u = uint32_t(v);
    b[0] = uint8_t(u);
    b[1] = uint8_t(u >> 8);
    b[2] = uint8_t(u >> 16);
    b[3] = uint8_t(u >> 24);
}

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more never shifts
// into the sign bit of an int. FF FF FF FF comes back as -1.
int32_t get_word(const unsigned char *b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}

void set_err(int *err, int e) {
    if (err)
        *err = e;
}

// Owner and group of a node, when both exist.
void give_owner(const char *path, const char *owner, const char *group) {
    if (!owner || !group)
        return;
    Fdfuncs_use(1);
    struct passwd *pw = getpwnam(owner);
    struct group *gr = pw ? getgrnam(group) : nullptr;
    // A failed chown is only traced: the node keeps the owner it was created with and the caller
    // goes on.
    if (pw && gr && chown(path, pw->pw_uid, gr->gr_gid) != 0)
        OZK_TRACE("\tchown failed, err %d\n", errno);
}

} // namespace

extern "C" {

// A pair needs two descriptors, so after a first failure the release hook runs twice before the
// one retry. Only a second failure is reported.
int pipe_pair(int fds[2], int nonblock, int *err) {
    if (str_pipe(fds) != 0) {
        Fdfuncs_use(1);
        Fdfuncs_use(1);
        if (str_pipe(fds) != 0) {
            set_err(err, errno);
            return -1;
        }
    }
    if (nonblock == 1) {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
    }
    // fdmakehigh may hand back another number, so its result replaces the old one; the tests
    // expect 60 or above.
    fds[0] = fdmakehigh(fds[0]);
    fds[1] = fdmakehigh(fds[1]);
    return 0;
}

// Returns the socket that serves the path, ready for str_accept. Only a missing socket or a failed
// fattach makes the call fail; trouble with owner, mode or lock file leaves the pipe in service.
int pipe_create(const char *path, const char *owner, const char *group, int mode, int nonblock,
                int *err) {
    int s = str_socket();
    if (s < 0) {
        Fdfuncs_use(1);
        s = str_socket();
        if (s < 0) {
            set_err(err, errno);
            return -1;
        }
    }
    if (fattach(s, path) != 0) {
        // errno is saved first because close may overwrite it.
        int e = errno;
        close(s);
        set_err(err, e);
        return -1;
    }
    give_owner(path, owner, group);
    if (chmod(path, mode_t(mode)) != 0)
        OZK_TRACE("\tchmod failed, err %d\n", errno);
    // The companion lock file serialises the clients (one request at a time).
    std::string lck = std::string(path) + CTRLPIPE_LOCK_SUFFIX;
    // An existing lock file is opened as it is. A new one starts at 0600 and gets the wanted mode
    // only after its owner is set.
    int lf = open(lck.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lf >= 0) {
        close(lf);
        give_owner(lck.c_str(), owner, group);
        if (chmod(lck.c_str(), mode_t(mode)) != 0)
            OZK_TRACE("\tchmod failed, err %d\n", errno);
    }
    if (nonblock == 1)
        fcntl(s, F_SETFL, O_NONBLOCK);
    return fdmakehigh(s);
}

// Returns a connected descriptor or -1 with the last errno in err. Errors other than a full table
// or an unserved path get one retry after the release hook; after that only EINTR is repeated.
int pipe_attach(const char *path, int oflags, int *err) {
    bool first = true;
    int emfile_tries = 0;
    for (;;) {
        int fd = str_open(path, oflags);
        if (fd >= 0)
            return fd;
        int e = errno;
        if (e == EMFILE || e == ENFILE) {
            // Retried while descriptors can be freed; without a release hook this would spin.
            if (Fdfuncs_use(1) > 0 && ++emfile_tries < 1000)
                continue;
        } else if (e == ECONNREFUSED || e == ENOENT) {
            // Nobody serves the path: fail at once.
        } else if (first) {
            first = false;
            Fdfuncs_use(1);
            continue;
        } else if (e == EINTR) {
            continue;
        }
        set_err(err, e);
        return -1;
    }
}

// Cuts the data into pieces of at most PIPE_PIECE bytes. Each piece's control word is the number
// of bytes left, its own included: 10000 bytes go out as 10000, 5904 and 1808. With PIPE_CONTINUED
// the last word is -1, which tells the reader that a later send continues the message.
int pipe_send(int fd, const void *data, int length, uint16_t *sent, int flags, int band, int *err) {
    if (sent)
        *sent = 0;
    // An empty send queues no message; it only asks for a flush of the write side and reports
    // success.
    if (length <= 0) {
        str_ioctl(fd, I_FLUSH, FLUSHW);
        return 0;
    }
    const char *p = static_cast<const char *>(data);
    int left = length;
    while (left > 0) {
        int n = left > PIPE_PIECE ? PIPE_PIECE : left;
        unsigned char word[4];
        put_word(word, (flags & PIPE_CONTINUED) && n == left ? -1 : left);
        struct strbuf ctl = {4, 4, reinterpret_cast<char *>(word)};
        struct strbuf dat = {n, n, const_cast<char *>(p)};
        // PIPE_INTR lets a signal end the call only while nothing has gone out. Once a piece is
        // queued the send is retried, as stopping there would leave the reader with a cut message.
        int r;
        do
            r = putpmsg(fd, &ctl, &dat, band, MSG_BAND);
        while (r != 0 && errno == EINTR && !((flags & PIPE_INTR) && left == length));
        if (r != 0) {
            // On failure sent counts only the pieces queued whole, and a full pipe is reported as
            // the fixed number 11.
            set_err(err, errno == EAGAIN ? 11 : errno);
            if (sent)
                *sent = uint16_t(length - left);
            return -1;
        }
        p += n;
        left -= n;
    }
    if (sent)
        *sent = uint16_t(length);
    return 0;
}

// Does one read, which never goes past the end of a piece. If the piece is larger than the buffer,
// its remainder stays held for the next read, and that read gets no control word.
static int recv_piece(int fd, void *buf, int size, int *ctlword, int *more, int *band, int *err,
                      bool intr) {
    if (more)
        *more = 0;
    if (band)
        *band = 0;
    for (;;) {
        unsigned char word[4];
        struct strbuf ctl = {4, -1, reinterpret_cast<char *>(word)};
        struct strbuf dat = {size > 0 ? size : 0, 0, static_cast<char *>(buf)};
        int b = 0, fl = MSG_ANY;
        int r = getpmsg(fd, &ctl, &dat, &b, &fl);
        if (r < 0) {
            // Only pipe_recvintr lets a signal through to its caller.
            if (errno == EINTR && !intr)
                continue;
            set_err(err, errno == EAGAIN ? 11 : errno);
            return -1;
        }
        if (ctl.len == 1) {
            // A ping from an older peer: nothing here answers it; take it whole and go on.
            char scratch[64];
            while (r & MOREDATA) {
                struct strbuf rest = {sizeof scratch, 0, scratch};
                r = getpmsg(fd, nullptr, &rest, &b, &fl);
                if (r < 0)
                    break;
            }
            continue;
        }
        if (band)
            *band = b;
        // Neither control part, data nor remainder means that the other end has closed; callers
        // see this as error 9.
        if (ctl.len < 0 && dat.len <= 0 && !(r & MOREDATA)) {
            set_err(err, 9);
            return -1;
        }
        int32_t w = ctl.len == 4 ? get_word(word) : 0;
        int m = 0;
        // A read that leaves a remainder and has no word of its own reports -1. A 100-byte message
        // read with 4, 28 and 100 bytes of room gives the words 100, -1 and 0, with PIPE_MORE on
        // the first two.
        if (r & MOREDATA) {
            m = PIPE_MORE;
            if (ctl.len != 4)
                w = -1;
        } else if (ctl.len == 4) {
            // The piece is used up here, so its word decides: 5904 with 4096 bytes read means more
            // pieces, 1808 with 1808 read means the end. The last read of a remainder has no word
            // and reports 0 even if another piece follows.
            m = (w == -1 || w > dat.len) ? PIPE_MORE : 0;
        }
        if (ctlword)
            *ctlword = w;
        if (more)
            *more = m;
        return dat.len;
    }
}

int pipe_recv(int fd, void *buf, int size, int *ctlword, int *more, int *band, int *err) {
    return recv_piece(fd, buf, size, ctlword, more, band, err, false);
}

int pipe_recvintr(int fd, void *buf, int size, int *ctlword, int *more, int *band, int *err) {
    return recv_piece(fd, buf, size, ctlword, more, band, err, true);
}

// Returns the length of one whole message. It keeps its own count because the more flag of a
// remainder read speaks only of that piece.
int pipe_recvmax(int fd, void *buf, int max, int *err) {
    // The message ends when no remainder is held, its last piece did not carry -1 and every
    // byte its control words announced has been read.
    bool cont = false;
    long left = 0;
    auto step = [&](void *into, int room, int *e) {
        // Asked before the read, which changes the answer: with no remainder held, this read
        // starts a piece and brings its control word.
        bool start = !str_held(fd);
        int ctl = 0, more = 0;
        int n = pipe_recv(fd, into, room, &ctl, &more, nullptr, e);
        if (n < 0)
            return n;
        if (start) {
            cont = ctl == -1;
            // Each piece's word sets the count afresh. For 5000 bytes the first word leaves 5000 -
            // 4096 = 904, and the second, 904 - 904 = 0.
            left = cont ? 0 : long(ctl) - n;
        } else {
            left -= n;
        }
        return n;
    };
    auto complete = [&] { return !str_held(fd) && !cont && left <= 0; };
    int n = step(buf, max, err);
    if (n < 0 || complete())
        return n;
    // A message of several pieces is put together while it fits.
    int got = n;
    while (!complete() && got < max) {
        n = step(static_cast<char *>(buf) + got, max - got, err);
        if (n < 0)
            return n;
        got += n;
    }
    if (complete())
        return got;
    // Too long for the caller: take the rest of the message and refuse it.
    char scratch[PIPE_PIECE];
    // The discarding reads report into their own variable, so the caller gets EMSGSIZE. The next
    // call then starts at the following message.
    int e = 0;
    while (!complete() && step(scratch, sizeof scratch, &e) >= 0) {
    }
    set_err(err, EMSGSIZE);
    return -1;
}

// passfd is not closed here; the caller still owns it.
int pipe_sendfd(int fd, int passfd, int *err) {
    int r;
    do
        r = str_ioctl(fd, I_SENDFD, passfd);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        set_err(err, errno);
        return -1;
    }
    return 0;
}

// The caller owns the descriptor returned. EINTR is passed on rather than retried, so getapipe
// loops on it itself.
int pipe_recvfd(int fd, int *err) {
    struct strrecvfd rf;
    if (str_ioctl(fd, I_RECVFD, &rf) != 0) {
        int e = errno;
        OZK_TRACE("ioctl failed, err %d\n", e);
        set_err(err, e);
        return -1;
    }
    return rf.fd;
}

// 1 drops what waits to be read, 2 what was written, and any other value both.
int pipe_flush(int fd, int which) {
    int how = which == 1 ? FLUSHR : which == 2 ? FLUSHW : FLUSHRW;
    return str_ioctl(fd, I_FLUSH, how);
}

// F_SETFL sets the whole status word, so bit 0 alone decides between O_NONBLOCK and no status
// flags.
int pipe_setatr(int fd, int flags, int *err) {
    if (fcntl(fd, F_SETFL, (flags & 1) ? O_NONBLOCK : 0) != 0) {
        set_err(err, errno);
        return -1;
    }
    return 0;
}

// The queue query serves as a probe: sockets of other kinds, FIFOs and plain files refuse it.
int pipe_isipc(int fd) {
    int size = 0;
    return str_ioctl(fd, I_NREAD, &size) >= 0 ? 1 : 0;
}

// Returns the number of queued messages and puts the data length of the first one in size.
int pipe_nmsg(int fd, int *size, int *err) {
    int n = str_ioctl(fd, I_NREAD, size);
    if (n < 0)
        set_err(err, errno);
    return n;
}

// Copies the start of the first message and leaves it queued. Only EINTR gives -1; an empty queue
// and other errors both give 0.
int pipe_peekipc(int fd, void *buf, int size, int *length, int *length2, int *band, int *err) {
    unsigned char word[4];
    struct strpeek pk;
    pk.ctlbuf = {4, 0, reinterpret_cast<char *>(word)};
    pk.databuf = {size > 0 ? size : 0, 0, static_cast<char *>(buf)};
    pk.flags = 0;
    int r = str_ioctl(fd, I_PEEK, &pk);
    if (r < 0) {
        if (errno == EINTR) {
            set_err(err, 4);
            return -1;
        }
        return 0;
    }
    if (r == 0)
        return 0;
    if (length)
        *length = pk.databuf.len;
    if (length2)
        *length2 = pk.databuf.len;
    if (band) {
        int b = 0;
        *band = str_ioctl(fd, I_GETBAND, &b) == 0 ? b : 0;
    }
    return pk.databuf.len;
}

int pipe_pingcheck(int fd, int *err) {
    // No ping records travel on these pipes (pipe_ping watches the queue instead).
    (void)fd;
    (void)err;
    return 0;
}

int pipe_ping(int fd) {
    // Waits (30 s at most) until the reader has taken everything this end queued before.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long nap_us = 50;
    for (;;) {
        int q = str_outq(fd);
        if (q < 0)
            return -1;
        if (q == 0)
            return 0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Running out of time also returns 0, so success does not prove that the queue is empty.
        if (now.tv_sec - start.tv_sec >= 30)
            return 0;
        struct timespec ts = {0, nap_us * 1000};
        nanosleep(&ts, nullptr);
        // The nap doubles from 50 us and stays at 12800 us, the first value past the limit.
        if (nap_us < 10000)
            nap_us *= 2;
    }
}

int pipe_peercred(int fd, uid_t *uid, pid_t *pid) {
    return str_peercred(fd, uid, nullptr, pid);
}

} // extern "C"
