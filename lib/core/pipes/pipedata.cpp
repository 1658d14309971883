// Reading, writing, peeking and transacting on pipe handles, the one-call client exchange, and
// the queries and settings of handle and pipe state.
#include "pipepriv.h"

#include "core/ipc.h"
#include "core/names.h"
#include "core/redir.h"
#include "svr5/stropts.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace nmpipe;

namespace {

void put16(unsigned char *p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
unsigned get16(const unsigned char *p) {
    return p[0] | (p[1] << 8);
}

// Polls for input; 1 input, 0 time-out, -1 hang-up or error without input, -2 interrupted.
int waitin(int fd, int timeout) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = str_poll(&p, 1, timeout);
    if (r < 0)
        return errno == EINTR ? -2 : -1;
    if (r == 0)
        return 0;
    if (p.revents & POLLIN)
        return 1;
    return -1;
}

// Completes a pending connection before data moves; the state afterwards.
void complete(VcEntry *e) {
    unsigned char *b = dbuf();
    if (b)
        checkfd(e, true, false, b);
}

uint16_t readinst(VcEntry *e, unsigned char *buf, uint16_t length, uint16_t *count) {
    if (e->state == ST_DISC)
        return 233;
    if (e->state == ST_LISTEN || (e->state == ST_CONN && !e->confirmed)) {
        complete(e);
        if (e->state == ST_DISC || e->state == ST_CLOSING)
            return 109;
        if (e->state == ST_LISTEN)
            return 233;
    }
    if (e->state == ST_CLOSING)
        return 109;
    if (length == 0)
        return 0;
    bool msgmode = e->pipemode & NP_MSG_READ;
    int got = 0, tries = 0, more = 0;
    while (got < length) {
        int ctl = 0, err = 0;
        more = 0;
        int n = pipe_recvintr(e->fd, buf + got, length - got, &ctl, &more, nullptr, &err);
        int timeout;
        if (n < 0) {
            if (err == 11) {
                if (got == 0 && !msgmode)
                    return 232;
                if (got == 0 && msgmode && e->msgleft <= 0)
                    return 232;
                if (!msgmode)
                    break;
                more = PIPE_MORE;
                n = 0;
            } else if (err == EINTR) {
                // Counted while nothing is taken; the rest of a message partly taken is
                // awaited regardless, so nothing is cut.
                if (got == 0 && ++tries > RETRIES)
                    return 95;
                continue;
            } else {
                e->state = ST_CLOSING;
                return 109;
            }
        } else {
            if (ctl > 0)
                e->msgleft = ctl;
            e->msgleft -= n;
            if (e->msgleft < 0)
                e->msgleft = 0;
            got += n;
            if (msgmode && !more && e->msgleft == 0)
                break;
        }
        if (got >= length)
            break;
        timeout = msgmode ? -1 : (more ? 2000 : 0);
        // Part of the message is in the caller's buffer: its rest is awaited through
        // interruptions, so nothing is cut; in byte read mode an interruption ends the wait.
        int w;
        while ((w = waitin(e->fd, timeout)) == -2)
            if (!msgmode) {
                w = 0;
                break;
            }
        if (w == 0)
            break;
        if (w < 0) {
            e->state = ST_CLOSING;
            if (got == 0)
                return 109;
            break;
        }
    }
    *count = uint16_t(got);
    if (msgmode && (more || e->msgleft != 0))
        return 234;
    return 0;
}

uint16_t writeinst(VcEntry *e, const unsigned char *buf, uint16_t length, uint16_t *count) {
    if (e->state == ST_DISC)
        return 233;
    if (e->state == ST_CLOSING)
        return 109;
    if (e->state == ST_LISTEN || (e->state == ST_CONN && !e->confirmed)) {
        complete(e);
        if (e->state == ST_CLOSING || e->state == ST_DISC)
            return 109;
        if (e->state == ST_LISTEN)
            return 233;
    }
    int off = 0, tries = 0;
    for (;;) {
        uint16_t sent = 0;
        int err = 0;
        // An interruption before anything went is counted; once a piece went, the rest follows.
        int flags = off == 0 ? PIPE_INTR : 0;
        if (pipe_send(e->fd, buf + off, length - off, &sent, flags, 0, &err) == 0) {
            *count = uint16_t(*count + sent);
            return 0;
        }
        if (err == 11) {
            *count = uint16_t(*count + sent);
            if (sent == 0 || !(e->pipemode & NP_MSG_TYPE))
                return 0;
            off += sent;
            struct pollfd p = {e->fd, POLLOUT, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            continue;
        }
        if (err == EINTR) {
            if (++tries > RETRIES)
                return 95;
            continue;
        }
        e->state = ST_CLOSING;
        return 230;
    }
}

uint16_t settype(int fd, uint16_t pipemode) {
    pipe_setatr(fd, (pipemode & NP_NOWAIT) ? 1 : 0, nullptr);
    return 0;
}

} // namespace

extern "C" {

uint16_t DosRead(uint16_t handle, void *buf, uint16_t length, uint16_t *count) {
    uint16_t dummy;
    if (!count)
        count = &dummy;
    *count = 0;
    if (handle >= UXBASE) {
        uint32_t n = 0;
        uint16_t rem = 0;
        int rc = readX(handle, buf, length, &n, &rem);
        *count = uint16_t(n);
        return uint16_t(rc);
    }
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if ((e->openmode & 7) == 1)
        return 5;
    if (!e->isclient)
        return readinst(e, static_cast<unsigned char *>(buf), length, count);
    if (!e->uxhandle)
        return 6;
    // readX joins the pieces of one message; 234 says the buffer filled with more left.
    uint32_t n = 0;
    uint16_t rem = 0;
    int rc = readX(e->uxhandle, buf, length, &n, &rem);
    *count = uint16_t(n);
    if (rc == 0 && n == 0 && length && (e->pipemode & NP_NOWAIT))
        return 232;
    return uint16_t(rc);
}

uint16_t DosWrite(uint16_t handle, const void *buf, uint16_t length, uint16_t *count) {
    uint16_t dummy;
    if (!count)
        count = &dummy;
    *count = 0;
    if (handle >= UXBASE) {
        uint32_t n = 0;
        int rc = writeX(handle, buf, length, &n);
        *count = uint16_t(n);
        return uint16_t(rc);
    }
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if ((e->openmode & 7) == 0)
        return 5;
    if (!e->isclient)
        return writeinst(e, static_cast<const unsigned char *>(buf), length, count);
    if (!e->uxhandle)
        return 6;
    uint32_t n = 0;
    int rc = writeX(e->uxhandle, buf, length, &n);
    *count = uint16_t(n);
    return uint16_t(rc);
}

uint16_t DosPeekNmPipe(uint16_t handle, void *buf, uint16_t length, uint16_t *nread,
                       uint16_t avail[2], uint16_t *state) {
    uint16_t a[2] = {0, 0}, nr = 0, st = 0;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    uint16_t rc = 0;
    if (e->isclient) {
        if (!e->uxhandle)
            return 6;
        unsigned char rp[6] = {};
        uint16_t rdlen = 0;
        rc = uint16_t(lmpipetransact(e->uxhandle, nullptr, 0, nullptr, 0, rp, 6, buf, length, 0x23,
                                     0, nullptr, &rdlen));
        if (rc == 0 || rc == 234) {
            nr = rdlen;
            a[0] = uint16_t(get16(rp));
            a[1] = uint16_t(get16(rp + 2));
            st = uint16_t(get16(rp + 4));
        }
    } else {
        bool justconn = false;
        st = uint16_t(e->state);
        if (e->state == ST_LISTEN) {
            complete(e);
            st = uint16_t(e->state);
            justconn = e->state == ST_CONN;
            if (!justconn || (e->openmode & 7) == 1)
                goto out;
        }
        if ((e->openmode & 7) == 1) {
            if (e->state == ST_CONN) {
                short rev = 0;
                struct pollfd p = {e->fd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0)
                    rev = p.revents;
                if ((rev & POLLHUP) && !(rev & POLLIN))
                    e->state = ST_CLOSING, st = 4;
            }
            rc = 5;
            goto out;
        }
        if (e->state == ST_DISC || (e->state == ST_CONN && !e->confirmed))
            goto out;
        {
            struct pollfd p = {e->fd, POLLIN, 0};
            int r = poll(&p, 1, 0);
            if (r <= 0)
                goto out;
            if (!(p.revents & POLLIN)) {
                e->state = ST_CLOSING;
                st = 4;
                goto out;
            }
            int len = 0, len2 = 0, err = 0;
            int n = pipe_peekipc(e->fd, buf, length, &len, &len2, nullptr, &err);
            if (n < 0) {
                if (err == 4) {
                    rc = 95;
                } else {
                    e->state = ST_CLOSING;
                    st = 4;
                }
                goto out;
            }
            if (n == 0) {
                // Readable with nothing to peek: the peer has gone.
                if (p.revents & POLLHUP) {
                    e->state = ST_CLOSING;
                    st = 4;
                }
                goto out;
            }
            nr = uint16_t(justconn && n >= 2 ? n - 2 : n);
            a[0] = uint16_t(n);
            a[1] = (e->pipemode & NP_MSG_TYPE) ? uint16_t(n) : 0;
        }
    }
out:
    if (nread)
        *nread = nr;
    if (avail) {
        avail[0] = a[0];
        avail[1] = a[1];
    }
    if (state)
        *state = st;
    return rc;
}

uint16_t DosTransactNmPipe(uint16_t handle, const void *wbuf, uint16_t wlen, void *rbuf,
                           uint16_t rlen, uint16_t *count) {
    uint16_t dummy;
    if (!count)
        count = &dummy;
    *count = 0;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (e->state != ST_CONN)
        return 233;
    if (!(e->pipemode & NP_MSG_TYPE))
        return 11;
    if (e->isclient) {
        if (!e->uxhandle)
            return 6;
        uint16_t rdlen = 0;
        int rc = lmpipetransact(e->uxhandle, nullptr, 0, wbuf, wlen, nullptr, 0, rbuf, rlen, 0x26,
                                0, nullptr, &rdlen);
        *count = rdlen;
        return uint16_t(rc);
    }
    bool nowait = e->pipemode & NP_NOWAIT;
    if (nowait)
        settype(e->fd, 0);
    uint16_t saved = e->pipemode;
    e->pipemode = uint16_t(e->pipemode & ~NP_NOWAIT);
    uint16_t w = 0;
    uint16_t rc = writeinst(e, static_cast<const unsigned char *>(wbuf), wlen, &w);
    if (rc == 0)
        rc = readinst(e, static_cast<unsigned char *>(rbuf), rlen, count);
    e->pipemode = saved;
    if (nowait)
        settype(e->fd, saved);
    return rc;
}

uint16_t DosWaitNmPipe(const char *name, uint32_t timeout) {
    return uint16_t(waitnmpipe(name, timeout));
}

uint16_t DosCallNmPipe(const char *name, const void *wbuf, uint16_t wlen, void *rbuf, uint16_t rlen,
                       uint16_t *count, uint32_t timeout) {
    uint32_t type = 0;
    if (!name || WI_NetPathType(nullptr, name, &type, 0) != 0 || !(type & 0x0B00))
        return 123;
    for (;;) {
        uint16_t h = 0, act = 0;
        uint16_t rc = DosOpen(name, &h, &act, 0, 0, 1, 0x12, 0);
        if (rc == 0) {
            uint16_t t = DosTransactNmPipe(h, wbuf, wlen, rbuf, rlen, count);
            uint16_t c = DosClose(h);
            return t ? t : c;
        }
        if (rc != 231)
            return rc;
        if ((rc = DosWaitNmPipe(name, timeout)) != 0)
            return rc;
    }
}

uint16_t DosQNmPHandState(uint16_t handle, uint16_t *state) {
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (!e->isclient) {
        *state = uint16_t(e->pipemode | NP_SERVER_END);
        return 0;
    }
    if (!e->uxhandle)
        return 6;
    unsigned char rp[2] = {};
    uint16_t rdlen = 0;
    int rc = lmpipetransact(e->uxhandle, nullptr, 0, nullptr, 0, rp, 2, nullptr, 0, 0x21, 0,
                            nullptr, &rdlen);
    if (rc == 0)
        *state = uint16_t(get16(rp));
    return uint16_t(rc);
}

uint16_t DosQNmpHandState(uint16_t handle, uint16_t *state) {
    return DosQNmPHandState(handle, state);
}

uint16_t DosSetNmPHandState(uint16_t handle, uint16_t state) {
    if (state & ~(NP_NOWAIT | NP_MSG_READ))
        return 87;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (e->isclient) {
        if (!e->uxhandle)
            return 6;
        unsigned char par[2];
        put16(par, state);
        uint16_t rdlen = 0;
        int rc = lmpipetransact(e->uxhandle, par, 2, nullptr, 0, nullptr, 0, nullptr, 0, 0x01, 0,
                                nullptr, &rdlen);
        if (rc)
            return uint16_t(rc);
    }
    e->pipemode = uint16_t((e->pipemode & ~(NP_NOWAIT | NP_MSG_READ)) | state);
    if (!e->isclient)
        settype(e->fd, e->pipemode);
    return 0;
}

uint16_t DosSetNmpHandState(uint16_t handle, uint16_t state) {
    return DosSetNmPHandState(handle, state);
}

uint16_t DosQNmPipeInfo(uint16_t handle, uint16_t level, void *buf, uint16_t size) {
    if (level != 1)
        return 124;
    if (size <= 7)
        return 111;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    unsigned char *out = static_cast<unsigned char *>(buf);
    if (e->isclient) {
        if (!e->uxhandle)
            return 6;
        unsigned char par[2];
        put16(par, level);
        uint16_t rdlen = 0;
        return uint16_t(lmpipetransact(e->uxhandle, par, 2, nullptr, 0, nullptr, 0, out, size, 0x22,
                                       0, nullptr, &rdlen));
    }
    unsigned char *m = dbuf();
    if (!m || ctrlpipe < 0)
        return 8;
    size_t nl = strlen(e->name);
    m[0] = 5;
    int len = 1 + brokername(m + 1, e->name);
    pipe_flush(ctrlpipe, 1);
    if (ctl_send(m, len) != 0)
        return 8;
    int n = ctl_recv(m);
    if (n < 8)
        return 8;
    if (m[1])
        return m[1];
    unsigned outs = get16(m + 2), ins = get16(m + 4);
    if ((e->openmode & 7) == 1)
        ins = 0;
    else if ((e->openmode & 7) == 0)
        outs = 0;
    put16(out, outs);
    put16(out + 2, ins);
    out[4] = m[6];
    out[5] = m[7];
    size_t namelen = 6 + nl + 1;
    out[6] = uint8_t(namelen);
    out[7] = 0;
    if (size < namelen + 14)
        return 111;
    char *name = reinterpret_cast<char *>(out + 7);
    memcpy(name, "\\PIPE\\", 6);
    for (size_t i = 0; i <= nl; i++)
        name[6 + i] = char(toupper(static_cast<unsigned char>(e->name[i])));
    return 0;
}

uint16_t DosQFHandState(uint16_t handle, uint16_t *mode) {
    if (handle >= UXBASE)
        return uint16_t(uxqfhandstate(handle, mode));
    VcEntry *e = gethandle(handle);
    if (!e)
        return 6;
    *mode = e->openmode;
    return 0;
}

uint16_t DosSetFHandState(uint16_t handle, uint16_t mode) {
    if (mode & ~0x4080)
        return 87;
    if (handle >= UXBASE)
        return 0;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    e->openmode = uint16_t((e->openmode & ~0x4080) | mode);
    int fl = fcntl(handle, F_GETFD);
    if (fl >= 0)
        fcntl(handle, F_SETFD, (mode & 0x80) ? (fl | FD_CLOEXEC) : (fl & ~FD_CLOEXEC));
    return 0;
}

uint16_t DosQHandType(uint16_t handle, uint16_t *type, uint16_t *attr) {
    if (handle >= UXBASE)
        return uint16_t(uxqhandtype(handle, type, attr));
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    *type = e->isclient ? 0x8002 : 2;
    if (attr)
        *attr = 0;
    return 0;
}

uint16_t DosBufReset(void) {
    return 0;
}

uint16_t _DosBufReset(uint16_t handle) {
    if (handle >= UXBASE || !vclist)
        return 0;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (e->state == ST_CLOSING)
        return 109;
    if (e->state == ST_DISC || e->state == ST_LISTEN)
        return 233;
    if (!e->isclient)
        pipe_ping(e->fd);
    return 0;
}

uint16_t DosReadAsync(void) {
    return 50;
}
uint16_t DosWriteAsync(void) {
    return 50;
}
uint16_t DosQNmPipeSemState(void) {
    return 50;
}
uint16_t DosSetNmPipeSem(void) {
    return 50;
}

uint16_t NetHandleGetInfo(uint16_t handle, uint16_t level, void *buf, uint16_t size,
                          uint16_t *needed) {
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    size_t need;
    switch (level) {
    case 1:
        need = sizeof(handle_info_1);
        if (needed)
            *needed = uint16_t(need);
        if (!e->isclient)
            return 87;
        if (size < need)
            return 2123;
        memset(buf, 0, sizeof(handle_info_1));
        return 0;
    case 2: {
        size_t ul = strlen(e->username) + 1;
        need = sizeof(handle_info_2) + ul;
        if (needed)
            *needed = uint16_t(need);
        if (e->isclient)
            return 87;
        if (size < need)
            return 2123;
        handle_info_2 r;
        char *name = static_cast<char *>(buf) + sizeof r;
        memcpy(name, e->username, ul);
        r.hdli2_username = name;
        memcpy(buf, &r, sizeof r);
        return 0;
    }
    case 3: {
        size_t ul = strlen(e->username) + 1, wl = strlen(e->wksta) + 1;
        need = sizeof(handle_info_3) + ul + wl;
        if (needed)
            *needed = uint16_t(need);
        if (e->isclient)
            return 87;
        if (size < need)
            return 2123;
        handle_info_3 r = {};
        char *names = static_cast<char *>(buf) + sizeof r;
        memcpy(names, e->username, ul);
        memcpy(names + ul, e->wksta, wl);
        r.hdli3_username = names;
        r.hdli3_wksta = names + ul;
        r.hdli3_sesval1 = e->sesval1;
        r.hdli3_sesval2 = e->sesval2;
        memcpy(buf, &r, sizeof r);
        return 0;
    }
    default:
        return 124;
    }
}

uint16_t NetHandleSetInfo(uint16_t, uint16_t, const void *, uint16_t, uint16_t) {
    return 0;
}

unsigned char *_pipe_UserSessionKey(uint16_t handle) {
    VcEntry *e = gethandle(handle);
    if (!e || !e->isclient || !e->uxhandle)
        return nullptr;
    return _ux_UserSessionKey(e->uxhandle);
}

} // extern "C"
