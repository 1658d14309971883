// Named pipes over SMB. A broker pipe is a stream pipe to the serving program that ozk.ctrl
// passed on _mcp_OPENPIPE; the tasks that read or write it wait for its poll events, writers in
// order so that one message is written whole before the next writer starts.
#include "srvsmb/namedpipe.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ipc.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/srvmain.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kBroken = 0xC000014B;
constexpr int kTimeout = 121;
constexpr int kMoreData = 234;
constexpr uint16_t kReadAndX = 0x2E;
constexpr uint8_t kWriteRaw = 0x1D;
// Names whose "\PIPE\" form and length byte fit the query reply.
constexpr size_t kQueryNameMax = 249;
// Largest piece handed to one pipe_send: its count of bytes sent is 16 bits wide.
constexpr int kSendMax = 15 * PIPE_PIECE;

std::vector<NamedPipe *> open_pipes;

// Wake-up record of WaitNamedPipe.
int woke_fd = -1;
char woke_name[256];

void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

void lower(char *s) {
    for (; *s; s++)
        *s = (char)tolower((unsigned char)*s);
}

// The part of a pipe name after "\PIPE\" (either slash, any case).
const char *strip_prefix(const char *name) {
    if (strlen(name) >= 6 && (name[0] == '\\' || name[0] == '/') &&
        strncasecmp(name + 1, "pipe", 4) == 0 && (name[5] == '\\' || name[5] == '/'))
        return name + 6;
    return name;
}

// ozk.ctrl knows a pipe by its whole name: "\\pipe\\" and the name.
const char kPrefix[] = "\\pipe\\";
constexpr uint32_t kPrefixLen = sizeof kPrefix - 1;

void np_free(NamedPipe *p) {
    open_pipes.erase(std::remove(open_pipes.begin(), open_pipes.end(), p), open_pipes.end());
    lmfree(p);
}

// A closed pipe goes with its last waiter.
void release_if_done(NamedPipe *p) {
    if (p->status == NPST_CLOSING && p->reader == nullptr && p->nwriters == 0)
        np_free(p);
}

void np_pollevents(NamedPipe *p) {
    if (p->fd < 0)
        return;
    unsigned short ev = POLLPRI;
    if (p->nwriters > 0)
        ev |= POLLOUT;
    if (p->reader != nullptr)
        ev |= POLLIN | POLLPRI;
    fpoll_event(p->fd, ev);
}

void wake_first_writer(NamedPipe *p) {
    if (p->nwriters > 0)
        task_enable(p->writers[0]);
}

void wake_reader(NamedPipe *p) {
    if (p->reader != nullptr)
        task_enable(p->reader);
}

void drop_writer(NamedPipe *p, Task *t) {
    for (int i = 0; i < p->nwriters; i++)
        if (p->writers[i] == t) {
            memmove(p->writers + i, p->writers + i + 1,
                    sizeof(Task *) * (size_t)(p->nwriters - i - 1));
            p->nwriters--;
            return;
        }
}

void send_closepipe(uint32_t handle) {
    unsigned char h[4];
    put32(h, handle);
    McpPiece pieces[] = {{4, h}, {0, nullptr}};
    mcpsend(_mcp_CLOSEPIPE, pieces, nullptr);
}

// Waits among the writers (at the head for the rest of a partly written message). 0, or -1 with
// the error set.
int np_waitwrite(SmbRequest *req, NamedPipe *p, bool athead) {
    if (p->nwriters >= NP_MAXWRITERS) {
        seterror(kNoMemory, 2, 89);
        return -1;
    }
    Task *me = CurTask;
    if (athead) {
        memmove(p->writers + 1, p->writers, sizeof(Task *) * (size_t)p->nwriters);
        p->writers[0] = me;
    } else {
        p->writers[p->nwriters] = me;
    }
    p->nwriters++;
    np_pollevents(p);
    SmbSession *ses = req ? req->session : nullptr;
    bool raw = ses != nullptr && ses->lastcmd == kWriteRaw && ses->fd >= 0;
    if (raw)
        fpoll_event(ses->fd, 0);
    task_pause();
    if (raw)
        fpoll_event(ses->fd, POLLIN);
    drop_writer(p, me);
    if (p->fd < 0) {
        seterror(kBroken, 1, 109);
        release_if_done(p);
        return -1;
    }
    np_pollevents(p);
    return 0;
}

// Waits as the reader. false when the pipe broke meanwhile (a closed pipe is then freed).
bool wait_readable(NamedPipe *p) {
    p->reader = CurTask;
    np_pollevents(p);
    task_pause();
    if (p->reader == CurTask)
        p->reader = nullptr;
    if (p->fd < 0) {
        release_if_done(p);
        return false;
    }
    np_pollevents(p);
    return true;
}

// One receive with the message bookkeeping: the bytes, or -1 with *err.
int recv_counted(NamedPipe *p, void *buf, int length, int *remaining, int *err) {
    bool start = !str_held(p->fd);
    int ctl = 0, more = 0, band = 0;
    int n = pipe_recv(p->fd, buf, length, &ctl, &more, &band, err);
    if (n < 0)
        return -1;
    int32_t left;
    if (start)
        left = ctl == -1 ? -1 : (ctl > n ? ctl - n : 0);
    else
        left = p->msgleft < 0 ? -1 : (p->msgleft > n ? p->msgleft - n : 0);
    if (!more && left < 0)
        left = 0;
    p->msgleft = left;
    if (remaining)
        *remaining = left;
    int e = 0;
    pipe_pingcheck(p->fd, &e);
    return n;
}

int send_all(SmbRequest *req, NamedPipe *p, const unsigned char *data, int length, int band) {
    int sent = 0;
    while (sent < length) {
        if (p->fd < 0) {
            seterror(kBroken, 1, 109);
            return -1;
        }
        int k = length - sent > kSendMax ? kSendMax : length - sent;
        int flags = sent + k < length ? PIPE_CONTINUED : 0;
        uint16_t done = 0;
        int err = 0;
        if (pipe_send(p->fd, data + sent, k, &done, flags, band ? 2 : 0, &err) == 0) {
            sent += k;
            continue;
        }
        if (err != 11) {
            seterror(kBroken, 1, 109);
            return -1;
        }
        // The pipe is full: a whole piece or none went; the rest waits at the head.
        sent += done;
        if (np_waitwrite(req, p, true) != 0)
            return -1;
    }
    return 0;
}

NamedPipe *fid_pipe(SmbRequest *req, uint16_t fid, uint32_t nofid, int nofidcode, uint32_t nopipe,
                    int nopipecode) {
    NamedPipe *p = nullptr;
    int r = np_fidpipe != nullptr ? np_fidpipe(req, fid, &p) : 1;
    if (r == 1 || (r == 0 && p == nullptr)) {
        seterror(nofid, 1, nofidcode);
        return nullptr;
    }
    if (r != 0) {
        seterror(nopipe, 1, nopipecode);
        return nullptr;
    }
    return p;
}

uint16_t info_state(SmbRequest *req, NamedPipe *p);

// The pipe of a FID with its state word fetched once.
NamedPipe *checked(SmbRequest *req, NpTrans *t) {
    NamedPipe *p = fid_pipe(req, t->fid, 0xC0000008, 230, 0xC00000AC, 230);
    if (p != nullptr && p->state == 0) {
        uint16_t s = info_state(req, p);
        p->state = s ? s : 1;
    }
    return p;
}

// The 7-byte _mcp_INFOPIPE answer for a pipe name; false when there is none.
bool ask_info(const NamedPipe *p, unsigned char out[7]) {
    McpPiece pieces[] = {{kPrefixLen, kPrefix}, {(uint32_t)p->namelen + 1, p->name}, {0, nullptr}};
    if (mcpsend(_mcp_INFOPIPE, pieces, nullptr) != 0)
        return false;
    const McpReply *r = mcpreply();
    if (r == nullptr || r->length < 7 || r->payload == nullptr)
        return false;
    memcpy(out, r->payload, 7);
    return true;
}

uint16_t info_state(SmbRequest *, NamedPipe *p) {
    unsigned char a[7];
    if (!ask_info(p, a))
        return 0;
    return (uint16_t)(a[4] | a[6] << 8);
}

int np_transact_io(SmbRequest *req, NpTrans *t, NamedPipe *p) {
    if (p->nwriters > 0 && np_waitwrite(req, p, false) != 0)
        return -1;
    if (p->inproc) {
        if (rpcpipe_write(p->handle, t->data, (int)t->ndata) != 0) {
            seterror(kBroken, 1, 109);
            return -1;
        }
    } else if (send_all(req, p, t->data, (int)t->ndata, 0) != 0) {
        return -1;
    }
    wake_first_writer(p);
    uint32_t got = 0;
    bool more = false;
    if (p->inproc) {
        for (;;) {
            int len = (int)(t->rdatasize - got), flags = 0;
            if (rpcpipe_read(p->handle, t->rdata + got, &len, &flags) != 0 || len < 0)
                break;
            got += (uint32_t)len;
            more = (flags & 0x02) != 0;
            if (!more || got >= t->rdatasize)
                break;
        }
    } else {
        for (;;) {
            if (p->fd < 0) {
                seterror(kBroken, 1, 109);
                return -1;
            }
            int rest = 0, err = 0;
            int n = recv_counted(p, t->rdata + got, (int)(t->rdatasize - got), &rest, &err);
            if (n < 0) {
                if (err != 11) {
                    seterror(kBroken, 1, 109);
                    return -1;
                }
                if (!wait_readable(p)) {
                    seterror(kBroken, 1, 109);
                    return -1;
                }
                continue;
            }
            got += (uint32_t)n;
            more = rest != 0;
            if (!more || got >= t->rdatasize)
                break;
        }
    }
    t->rdatacount = got;
    return more ? kMoreData : 0;
}

int waitcb(void *, intptr_t fd, intptr_t) {
    woke_fd = (int)fd;
    while (srv_pipesem != nullptr && task_sem_val(srv_pipesem) < 0)
        task_sem_V(srv_pipesem);
    return 0;
}

} // namespace

namespace {

NamedPipe *object_pipe(void *openfile) {
    OpenFile *of = static_cast<OpenFile *>(openfile);
    return of->kind == FO_SPECIAL ? static_cast<NamedPipe *>(of->pipe) : nullptr;
}

int ops_read(void *pipe, void *buf, uint32_t len, int *more) {
    int rest = 0;
    int n = np_read(static_cast<NamedPipe *>(pipe), buf, (int)(len > 0x7FFFFFFF ? 0x7FFFFFFF : len),
                    &rest);
    if (more)
        *more = rest != 0;
    return n;
}
int ops_write(void *pipe, const void *data, uint32_t len, int band) {
    if (len > 0x7FFFFFFF) {
        seterror(0xC000000D, 1, 87);
        return -1;
    }
    return np_write(static_cast<NamedPipe *>(pipe), data, (int)len, band);
}
void ops_close(void *pipe) {
    np_close(static_cast<NamedPipe *>(pipe));
}
const FoPipeOps np_fileops = {ops_read, ops_write, ops_close};

} // namespace

int (*np_fidpipe)(SmbRequest *, uint16_t, NamedPipe **) = nullptr;
NamedPipe *(*np_ofpipe)(void *) = object_pipe;
void (*np_closehandle)(NamedPipe *) = np_close;

int np_pollcb(void *arg, intptr_t fd, intptr_t events) {
    NamedPipe *p = static_cast<NamedPipe *>(arg);
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        p->fd = -1;
        p->status = NPST_DISCONNECTED;
        fpoll_delete((int)fd);
        close((int)fd);
        wake_reader(p);
        wake_first_writer(p);
        send_closepipe(p->handle);
        return 0;
    }
    if ((events & POLLIN) && p->reader != nullptr) {
        wake_reader(p);
        p->reader = nullptr;
    } else if (events & POLLOUT) {
        wake_first_writer(p);
    } else if (events & POLLPRI) {
        int e = 0;
        pipe_pingcheck((int)fd, &e);
    }
    np_pollevents(p);
    return 0;
}

NamedPipe *np_open(const char *name, int mode) {
    name = strip_prefix(name);
    size_t len = strlen(name);
    if (len > 0xFFFF) {
        seterror(0xC0000034, 1, 3);
        return nullptr;
    }
    NamedPipe *p = static_cast<NamedPipe *>(lmcalloc(1, sizeof(NamedPipe) + len));
    if (p == nullptr) {
        seterror(kNoMemory, 1, 8);
        return nullptr;
    }
    memcpy(p->name, name, len + 1);
    lower(p->name);
    p->namelen = (uint16_t)len;
    p->omode = (uint8_t)(mode & 7);
    p->fd = -1;
    uint32_t slot = 0;
    int inproc = rpcsrv_connect(&slot, p->name);
    if (inproc == 0) {
        p->inproc = 1;
        p->handle = slot;
        p->omode = 2;
        p->state = NPS_INPROC;
    } else if (inproc != 3) {
        // A pipe served in this process that took no connection (every slot in use): busy, as
        // a broker pipe without a free instance is; it never goes to the broker.
        seterror(0xC00000AC, 1, 231);
        lmfree(p);
        return nullptr;
    } else {
        SmbRequest *req = srv_curreq();
        SmbSession *ses = req ? req->session : nullptr;
        const char *account = "";
        size_t alen = 0;
        if (ses && ses->curuser && ses->curuser->ctx.Token) {
            const MBSCHAR_STRING &a = ses->curuser->ctx.Token->AccountName;
            if (a.Buffer) {
                account = a.Buffer;
                alen = strnlen(a.Buffer, a.Length);
            }
        }
        const char *client = ses ? ses->clientname : "";
        size_t clen = ses ? strnlen(ses->clientname, sizeof ses->clientname) : 0;
        unsigned char words[8] = {};
        put32(words, ses ? (uint32_t)ses->flags : 0);
        static const char nul = 0;
        McpPiece pieces[] = {{kPrefixLen, kPrefix},
                             {(uint32_t)len, p->name},
                             {1, &nul},
                             {(uint32_t)alen, account},
                             {1, &nul},
                             {(uint32_t)clen, client},
                             {1, &nul},
                             {8, words},
                             {0, nullptr}};
        uint32_t param = p->omode;
        const McpReply *r = mcpsend(_mcp_OPENPIPE, pieces, &param) == 0 ? mcpreply() : nullptr;
        if (r == nullptr || r->length != 4 || r->payload == nullptr) {
            int code = r != nullptr && r->length > 0 && r->payload ? r->payload[0] : 3;
            // A client of NT status codes must tell a busy pipe (which it waits for) from a
            // missing one, as the DOS code does.
            uint32_t st = code == 231 ? 0xC00000ACu : code == 5 ? 0xC0000022u : 0xC0000034u;
            seterror(st, 1, code);
            lmfree(p);
            return nullptr;
        }
        p->handle = get32(r->payload);
        uint16_t state = (uint16_t)(r->param & 0x7FFF);
        int err = 0;
        int fd = pipe_recvfd(srv_pipefd, &err);
        if (fd < 0) {
            seterror(kBroken, 1, 109);
            lmfree(p);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        p->fd = fd;
        p->state = state;
        if (fpoll_add(fd, np_pollcb, p, fd, POLLPRI) != 0) {
            close(fd);
            seterror(kNoMemory, 1, 8);
            lmfree(p);
            return nullptr;
        }
        p->ses = ses;
    }
    p->timeout = NP_DEFTIMEOUT;
    p->status = NPST_CONNECTED;
    open_pipes.push_back(p);
    return p;
}

OpenFile *fo_pipeopen(const char *name, uint32_t mode) {
    fo_setpipeops(&np_fileops);
    OpenFile *of = fo_newobj(nullptr, mode | FO_PIPEMODE, nullptr, 0);
    if (of == nullptr)
        return nullptr;
    NamedPipe *p = np_open(name, (int)(mode & 7));
    if (p == nullptr) {
        lmfree(of);
        return nullptr;
    }
    of->pipe = p;
    p->owner = of;
    return of;
}

int np_read(NamedPipe *p, void *buf, int length, int *remaining) {
    if (remaining)
        *remaining = 0;
    if (p->inproc) {
        int len = length, flags = 0;
        if (rpcpipe_read(p->handle, buf, &len, &flags) != 0)
            return -1;
        if (remaining)
            *remaining = (flags & 0x02) ? -1 : 0;
        return len;
    }
    SmbRequest *req = srv_curreq();
    // A pipe whose serving end hung up is broken: the reader gets that error, never an empty
    // success it could take for a message of no bytes.
    for (;;) {
        if (p->fd < 0) {
            seterror(kBroken, 1, 109);
            return -1;
        }
        int err = 0;
        int n = recv_counted(p, buf, length, remaining, &err);
        if (n >= 0)
            return n;
        if (err != 11) {
            seterror(kBroken, 1, 109);
            return -1;
        }
        if ((p->state & NPS_NONBLOCK) ||
            (req != nullptr && req->command == kReadAndX && req->nwords > 6 && req->words[6] == 0))
            return 0;
        if (!wait_readable(p)) {
            seterror(kBroken, 1, 109);
            return -1;
        }
    }
}

int np_write(NamedPipe *p, const void *data, int length, int band) {
    SmbRequest *req = srv_curreq();
    if (p->nwriters > 0 && np_waitwrite(req, p, false) != 0)
        return -1;
    if (p->inproc) {
        if (rpcpipe_write(p->handle, data, length) != 0) {
            seterror(kBroken, 1, 109);
            return -1;
        }
        return length;
    }
    int r = send_all(req, p, static_cast<const unsigned char *>(data), length, band);
    if (p->fd >= 0)
        wake_first_writer(p);
    return r == 0 ? length : -1;
}

void np_close(NamedPipe *p) {
    if (p->inproc) {
        rpcpipe_close(p->handle);
        np_free(p);
        return;
    }
    if (p->fd >= 0) {
        fpoll_delete(p->fd);
        close(p->fd);
    }
    p->fd = -1;
    p->status = NPST_CLOSING;
    wake_first_writer(p);
    if (p->reader != nullptr) {
        wake_reader(p);
        return;
    }
    if (p->nwriters > 0)
        return;
    np_free(p);
}

uint16_t np_state(void *openfile) {
    NamedPipe *p = openfile != nullptr && np_ofpipe != nullptr ? np_ofpipe(openfile) : nullptr;
    if (p == nullptr)
        return 0;
    if (p->state == 0) {
        uint16_t s = info_state(srv_curreq(), p);
        p->state = s ? s : 1;
    }
    return p->state;
}

void np_wakeall(SmbSession *ses) {
    std::vector<NamedPipe *> waiting;
    for (NamedPipe *p : open_pipes)
        if (p->ses == ses && p->status != NPST_CLOSING && (p->reader || p->nwriters))
            waiting.push_back(p);
    for (NamedPipe *p : waiting)
        np_closehandle(p);
    task_yield();
}

int np_waitname(const char *name, uint32_t ms) {
    if (rpcsrv_exists(name))
        return 0;
    McpPiece pieces[] = {{kPrefixLen, kPrefix}, {(uint32_t)strlen(name) + 1, name}, {0, nullptr}};
    if (mcpsend(_mcp_WAITPIPE, pieces, nullptr) != 0)
        return 230;
    const McpReply *r = mcpreply();
    if (r == nullptr)
        return 230;
    if (r->param != 0)
        return r->param == 1 ? 0 : r->param;
    if (ms == 0) {
        ms = r->length >= 4 && r->payload ? get32(r->payload) : 0;
        if (ms == 0)
            return kTimeout;
    }
    SmbRequest *req = srv_curreq();
    int fd = req && req->session ? req->session->fd : -1;
    if (fd < 0 || srv_pipesem == nullptr ||
        fpoll_timeout(fd, waitcb, nullptr, fd,
                      (int)((ms + 999ull) / 1000 > FPOLL_MAX_POLL ? FPOLL_MAX_POLL
                                                                  : (ms + 999ull) / 1000)) != 0)
        return kTimeout;
    int result;
    for (;;) {
        task_sem_P(srv_pipesem);
        if (woke_fd == fd) {
            result = kTimeout;
            break;
        }
        if (woke_fd == -1 && strcasecmp(woke_name, name) == 0) {
            result = 0;
            fpoll_timeout(fd, nullptr, nullptr, 0, FPOLL_MAX_POLL);
            break;
        }
    }
    return result;
}

int np_wakepipe(IpcContext *ctx) {
    if (ctx->msg.length <= 0 || ctx->payload == nullptr ||
        memchr(ctx->payload, 0, (size_t)ctx->msg.length) == nullptr)
        return 0;
    woke_fd = -1;
    snprintf(woke_name, sizeof woke_name, "%s", strip_prefix((const char *)ctx->payload));
    while (srv_pipesem != nullptr && task_sem_val(srv_pipesem) < 0)
        task_sem_V(srv_pipesem);
    return 0;
}

void np_init(void) {
    mcp_sethandler(_mcp_WAKEPIPE, np_wakepipe);
}

namespace {
// Pipes opened before the start-up code ran still hear _mcp_WAKEPIPE.
[[maybe_unused]] const int installed = (np_init(), 0);
} // namespace

int np_querystate(SmbRequest *req, NpTrans *t) {
    NamedPipe *p = checked(req, t);
    if (p == nullptr)
        return -1;
    if (t->rparamsize < 2) {
        seterror(kNoMemory, 1, 8);
        return -1;
    }
    put16(t->rparams, p->state);
    t->rparamcount = 2;
    return 0;
}

int np_setstate(SmbRequest *req, NpTrans *t) {
    NamedPipe *p = checked(req, t);
    if (p == nullptr)
        return -1;
    if (t->nparams < 2) {
        seterror(0xC000000D, 1, 87);
        return -1;
    }
    uint16_t want = get16(t->params);
    if (want & NPS_READMSG) {
        if (!(p->state & NPS_TYPEMSG)) {
            seterror(0xC000000D, 1, 87);
            return -1;
        }
        p->state |= NPS_READMSG;
    } else {
        p->state &= (uint16_t)~NPS_READMSG;
    }
    if (want & NPS_NONBLOCK)
        p->state |= NPS_NONBLOCK;
    else
        p->state &= (uint16_t)~NPS_NONBLOCK;
    return 0;
}

int np_queryinfo(SmbRequest *req, NpTrans *t, int stateonly) {
    NamedPipe *p = stateonly ? nullptr : checked(req, t);
    if (p == nullptr)
        return stateonly ? 0 : -1;
    unsigned char a[7];
    if (!ask_info(p, a))
        return 0;
    size_t n = p->namelen;
    if (n > kQueryNameMax || t->rdata == nullptr || t->rdatasize < n + 13)
        return 0;
    unsigned char *d = t->rdata;
    memcpy(d, a, 6);
    d[6] = (unsigned char)(n + 6);
    memcpy(d + 7, "\\PIPE\\", 6);
    for (size_t i = 0; i < n; i++)
        d[13 + i] = (unsigned char)toupper((unsigned char)p->name[i]);
    t->rdatacount = (uint32_t)(n + 13);
    return 0;
}

int np_peek(SmbRequest *req, NpTrans *t) {
    NamedPipe *p = checked(req, t);
    if (p == nullptr)
        return -1;
    if (p->omode == 1) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    if (t->rparamsize < 6) {
        seterror(kNoMemory, 1, 8);
        return -1;
    }
    uint16_t avail = 0, left = 0;
    if (p->fd < 0) {
        p->status = NPST_DISCONNECTED;
    } else {
        struct pollfd pf = {p->fd, POLLIN, 0};
        int r = str_poll(&pf, 1, 0);
        if (r < 0 || (r > 0 && (pf.revents & (POLLERR | POLLHUP | POLLNVAL)))) {
            p->status = NPST_DISCONNECTED;
        } else if (r > 0) {
            int len = 0, len2 = 0, band = 0, err = 0;
            int got = pipe_peekipc(p->fd, t->rdata, (int)t->rdatasize, &len, &len2, &band, &err);
            if (got < 0) {
                p->status = NPST_DISCONNECTED;
            } else {
                t->rdatacount = (uint32_t)got;
                static unsigned char scratch[4096];
                len = len2 = 0;
                if (pipe_peekipc(p->fd, scratch, sizeof scratch, &len, &len2, &band, &err) < 0) {
                    p->status = NPST_DISCONNECTED;
                } else {
                    avail = (uint16_t)len;
                    left = (uint16_t)len2;
                }
            }
        }
    }
    put16(t->rparams, avail);
    put16(t->rparams + 2, left);
    put16(t->rparams + 4, p->status);
    t->rparamcount = 6;
    return 0;
}

int np_transact(SmbRequest *req, NpTrans *t) {
    NamedPipe *p = checked(req, t);
    if (p == nullptr)
        return -1;
    if (!(p->state & NPS_TYPEMSG)) {
        seterror(0xC000000D, 1, 11);
        return -1;
    }
    if (p->omode != 2) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    return np_transact_io(req, t, p);
}

int np_rawwrite(SmbRequest *req, NpTrans *t) {
    NamedPipe *p = fid_pipe(req, t->fid, 0xC0000008, 6, 0xC0000008, 6);
    if (p == nullptr)
        return -1;
    return np_write(p, t->data, (int)t->ndata, 0) < 0 ? -1 : 0;
}

namespace {
// The lower-cased part after "\PIPE\" of a subcommand's name, or false.
bool pipe_part(const char *name, char *out, size_t size) {
    if (name == nullptr || strlen(name) <= 6 || strlen(name) - 6 >= size)
        return false;
    memcpy(out, name + 6, strlen(name) - 5);
    lower(out);
    return true;
}
} // namespace

int np_wait(SmbRequest *, NpTrans *t) {
    char name[256];
    int code = pipe_part(t->name, name, sizeof name) ? np_waitname(name, t->timeout) : 3;
    if (code != 0) {
        seterror(0xC00000B5, 1, code);
        return -1;
    }
    return 0;
}

int np_call(SmbRequest *req, NpTrans *t) {
    char name[256];
    if (!pipe_part(t->name, name, sizeof name))
        return 3;
    if (int code = np_waitname(name, 0); code != 0)
        return code;
    NamedPipe *p = np_open(name, 2);
    if (p == nullptr)
        return 3;
    int r = np_transact_io(req, t, p);
    np_close(p);
    return r;
}

int np_subcommand(SmbRequest *req, NpTrans *t, int code) {
    switch (code) {
    case NPC_SETSTATE:
        return np_setstate(req, t);
    case NPC_RAWREAD:
    case NPC_RAWWRITE:
        return np_rawwrite(req, t);
    case NPC_QUERYSTATE:
        return np_querystate(req, t);
    case NPC_QUERYINFO:
        return np_queryinfo(req, t, 0);
    case NPC_PEEK:
        return np_peek(req, t);
    case NPC_TRANSACT:
        return np_transact(req, t);
    case NPC_WAIT:
        return np_wait(req, t);
    case NPC_CALL:
        return np_call(req, t);
    default:
        seterror(0xC0000010, 1, 1);
        return -1;
    }
}
