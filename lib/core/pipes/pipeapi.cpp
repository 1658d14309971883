// The named-pipe handle table, the control channel to the broker, and the calls that make,
// connect, disconnect, open, close and duplicate pipe handles.
#include "pipepriv.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/ipc.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/redir.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace nmpipe {

// The table of handles. A slot with fd -1 is free, and grow may move the whole table, so a VcEntry
// pointer must not be kept across a call that can add an entry.
VcEntry *vclist = nullptr;
int vclsize = 0;
int ctrlpipe = -1;
// Three pieces of one block. They are separate because checkfd can call DosConnectNmPipe, which
// builds its record in connectDbuf while the outer call works with another piece.
static unsigned char *Dbuf, *closeDbuf, *connectDbuf;
// Set while checkfd runs DosConnectNmPipe, so that the inner call does not look for the connect
// note again.
static int fromcheckfd;
// The entry whose connect note checkfd consumed last.
static VcEntry *noted;

// Numbers in the broker records are little-endian whatever the host: 0x0102 is stored as 02 01.
static void put16(unsigned char *p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
static unsigned get16(const unsigned char *p) {
    return p[0] | (p[1] << 8);
}
static uint32_t get32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// One allocation serves all three buffers, so testing Dbuf is enough. Later calls return at once,
// and pipeapi_reset leaves the block in place.
static bool buffers() {
    if (!Dbuf) {
        Dbuf = static_cast<unsigned char *>(calloc(3, PIPE_PIECE));
        if (!Dbuf)
            return false;
        closeDbuf = Dbuf + PIPE_PIECE;
        connectDbuf = closeDbuf + PIPE_PIECE;
    }
    return true;
}

unsigned char *dbuf() {
    return buffers() ? Dbuf : nullptr;
}

// Does not free the list of duplicates, so it may only be used on new slots or on entries whose
// list is already empty.
static void clear(VcEntry *e) {
    memset(e, 0, sizeof *e);
    e->fd = e->origfd = -1;
}

// Adds 20 free slots. On failure the old table and its size stay valid, because both are replaced
// only after realloc has succeeded.
static bool grow() {
    int n = vclsize + 20;
    VcEntry *t = static_cast<VcEntry *>(realloc(vclist, sizeof(VcEntry) * n));
    if (!t)
        return false;
    for (int i = vclsize; i < n; i++)
        clear(&t[i]);
    vclist = t;
    vclsize = n;
    return true;
}

// The slot is found but not reserved: it counts as free until the caller sets fd. A full table of
// 20 fails the first pass, grows to 40, and the second pass finds slot 20.
static VcEntry *freeentry() {
    if (!vclist && !grow())
        return nullptr;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < vclsize; i++)
            if (vclist[i].fd == -1)
                return &vclist[i];
        if (pass == 0 && !grow())
            return nullptr;
    }
    return nullptr;
}

// Every handle this layer gives out stays below the redirector's range.
int lowfd(int fd) {
    if (fd < 0 || fd < UXBASE)
        return fd;
    int n = fcntl(fd, F_DUPFD, 0);
    close(fd);
    if (n >= UXBASE) {
        close(n);
        return -1;
    }
    return n;
}

// Takes a channel that is already open; with ctrlpipe set, DosMakeNmPipe skips pipeapiInit.
void pipeapi_setctrl(int fd) {
    buffers();
    ctrlpipe = fd;
    if (!vclist)
        grow();
}

// Frees the bookkeeping only. No descriptor is closed here, neither those of the entries nor the
// control channel.
void pipeapi_reset() {
    for (int i = 0; i < vclsize; i++) {
        for (DupNode *d = vclist[i].dups; d;) {
            DupNode *n = d->next;
            free(d);
            d = n;
        }
    }
    free(vclist);
    vclist = nullptr;
    vclsize = 0;
    ctrlpipe = -1;
    fromcheckfd = 0;
    noted = nullptr;
}

static int pipeapiInit() {
    if (!buffers())
        return -1;
    int fd = getapipe(CPS_NMPIPE);
    if (fd < 0)
        return -1;
    // The channel is moved to 61 or above, which leaves the low numbers to pipe handles, and is
    // not passed on to executed programs. If the move fails, the channel works on under its first
    // number.
    int hi = fcntl(fd, F_DUPFD_CLOEXEC, 61);
    if (hi >= 0) {
        close(fd);
        fd = hi;
    }
    ctrlpipe = fd;
    if (!vclist && !grow()) {
        close_ctrl_pipe();
        // Set after the close, which could change errno; DosMakeNmPipe picks its return code from
        // errno.
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

// Writes the name with its pipe prefix and a closing zero and returns the bytes used, so "abc"
// takes 6 + 3 + 1 = 10. The caller must provide that room.
int brokername(unsigned char *at, const char *name) {
    size_t n = strlen(name);
    memcpy(at, "\\pipe\\", 6);
    memcpy(at + 6, name, n + 1);
    return int(6 + n + 1);
}

// Returns 0 when sent, -1 on a real error and 95 when signals interrupted more than RETRIES
// attempts.
int ctl_send(const unsigned char *rec, int len) {
    for (int tries = 0;;) {
        int err = 0;
        if (pipe_send(ctrlpipe, rec, len, nullptr, PIPE_INTR, 0, &err) == 0)
            return 0;
        if (err != EINTR)
            return -1;
        if (++tries > RETRIES)
            return 95;
    }
}

// Unlike ctl_send, it retries without limit after a signal: the request is already out, and an
// answer left unread would be taken for the answer to the next one.
int ctl_recv(unsigned char *buf) {
    for (;;) {
        int err = 0;
        int n = pipe_recvmax(ctrlpipe, buf, PIPE_PIECE, &err);
        if (n >= 0 || err != EINTR)
            return n;
    }
}

// Discards whatever is queued on the channel now.
static void drain() {
    pipe_flush(ctrlpipe, 1);
    unsigned char scratch[PIPE_PIECE];
    struct pollfd p = {ctrlpipe, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        int err = 0;
        if (pipe_recvmax(ctrlpipe, scratch, sizeof scratch, &err) < 0) {
            // Where the plain read fails, a passed descriptor may be next in the queue. It is
            // taken and closed so that it does not leak; if that fails as well, the loop must end,
            // or poll would report the same item again.
            int fd = pipe_recvfd(ctrlpipe, &err);
            if (fd < 0)
                break;
            close(fd);
        }
    }
}

// A passed descriptor from the channel, below the redirector range; -1 with the channel drained.
static int recvfd_ctl() {
    int fd;
    do {
        int err = 0;
        fd = pipe_recvfd(ctrlpipe, &err);
        if (fd >= 0 || err != EINTR)
            break;
    } while (true);
    if (fd < 0) {
        drain();
        return -1;
    }
    return lowfd(fd);
}

// The entry whose instance descriptor (as the broker knows it) is num, or null.
static VcEntry *byorig(int num) {
    for (int i = 0; i < vclsize; i++)
        if (vclist[i].fd != -1 && !vclist[i].isclient && vclist[i].origfd == num)
            return &vclist[i];
    return nullptr;
}

static bool isctrl(int fd) {
    return ctrlpipe >= 0 && fd == ctrlpipe;
}

// Makes an entry for a descriptor that is open but not in the table. One that nb_claim accepts
// becomes a client end, a local IPC descriptor a server end; the control channel and anything else
// are refused. The entry counts as connected and confirmed, so a connect on it returns 0 without
// asking the broker.
static VcEntry *inherit(int fd) {
    if (isctrl(fd) || fcntl(fd, F_GETFD) < 0)
        return nullptr;
    uint8_t client;
    if (nb_claim(fd) >= 0)
        client = 1;
    else if (pipe_isipc(fd))
        client = 0;
    else
        return nullptr;
    VcEntry *e = freeentry();
    if (!e)
        return nullptr;
    clear(e);
    e->fd = e->origfd = fd;
    e->isclient = client;
    e->state = ST_CONN;
    e->confirmed = 1;
    e->openmode = 2;
    e->pipemode = NP_MSG_TYPE;
    strcpy(e->name, "UNKNOWN");
    return e;
}

// A duplicate leads to the same entry as the first handle, so state is shared between them. An
// unknown number goes to inherit, which can add an entry and so move the table.
VcEntry *gethandle(int handle) {
    if (handle >= UXBASE || handle < 0)
        return nullptr;
    for (int i = 0; i < vclsize; i++) {
        VcEntry *e = &vclist[i];
        if (e->fd == -1)
            continue;
        if (e->fd == handle)
            return e;
        for (DupNode *d = e->dups; d; d = d->next)
            if (d->fd == handle)
                return e;
    }
    if (!vclist && !grow())
        return nullptr;
    return inherit(handle);
}

static bool pollin(int fd, int timeout, short *revents) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, timeout);
    while (r < 0 && errno == EINTR);
    *revents = r > 0 ? p.revents : 0;
    return r > 0;
}

// Reads connect notes from the instance's pipe while it is disconnected or listening. True means a
// note for a listening instance was consumed; that may be another entry than e, and noted tells
// which. With complete set, a note for e also finishes the connect.
bool checkfd(VcEntry *e, bool complete, bool wait, unsigned char *buf) {
    if (fromcheckfd)
        return true;
    for (;;) {
        if (e->state != ST_DISC && e->state != ST_LISTEN)
            return false;
        short rev = 0;
        if (!pollin(e->fd, wait ? -1 : 0, &rev))
            return false;
        // A hang-up counts here only when nothing is left to read, so a note queued before it is
        // still seen.
        if (!(rev & POLLIN)) {
            if (rev & (POLLHUP | POLLERR | POLLNVAL))
                e->state = ST_CLOSING;
            return false;
        }
        int err = 0;
        int n = pipe_recvmax(e->fd, buf, PIPE_PIECE, &err);
        if (n <= 0) {
            if (rev & POLLHUP)
                e->state = ST_CLOSING;
            return false;
        }
        // A note is exactly 2 bytes naming one of our listening instances.
        VcEntry *t = n == 2 ? byorig(int(get16(buf))) : nullptr;
        if (!t || t->state != ST_LISTEN) {
            // Anything that is not a valid note is dropped, and from then on the loop only polls,
            // so that a stray message cannot leave the caller blocked.
            wait = false;
            continue;
        }
        noted = t;
        if (t != e || !complete)
            return true;
        fromcheckfd = 1;
        // The note is already consumed, so fromcheckfd keeps the inner call from waiting for a
        // second one.
        uint16_t rc = DosConnectNmPipe(uint16_t(e->fd));
        fromcheckfd = 0;
        e->state = rc == 0 ? ST_CONN : ST_CLOSING;
        return true;
    }
}

} // namespace nmpipe

using namespace nmpipe;

extern "C" {

void close_ctrl_pipe(void) {
    if (ctrlpipe >= 0)
        close(ctrlpipe);
    ctrlpipe = -1;
}

// Picks the error for a handle without an entry: 230 if the number is at or above UXBASE or is an
// open descriptor that is no pipe, 6 if it is not open at all.
uint16_t rpterror(uint16_t handle) {
    if (handle >= UXBASE || fcntl(handle, F_GETFD) >= 0)
        return 230;
    return 6;
}

// "\pipe" and the rest of the name with doubled separators dropped; false when it is no pipe.
static bool normname(const char *name, char *out, size_t outsize) {
    if (strlen(name) < 5 || strncasecmp(name + 1, "pipe", 4) != 0)
        return false;
    size_t o = 0;
    const char *head = "\\pipe";
    for (; *head; head++)
        out[o++] = *head;
    for (const char *p = name + 5; *p && o + 1 < outsize; p++) {
        bool sep = *p == '\\' || *p == '/';
        if (sep && (p[1] == '\\' || p[1] == '/'))
            continue;
        out[o++] = sep ? '\\' : *p;
    }
    out[o] = 0;
    return true;
}

uint16_t DosMakeNmPipe(const char *name, uint16_t *handle, uint16_t openmode, uint16_t pipemode,
                       uint16_t outsize, uint16_t insize, uint32_t timeout) {
    // The low seven bits of openmode may be 0 to 2, 0x80 is allowed, and of the high byte only
    // 0x4000. An instance count of 0 is refused.
    if ((openmode & 0x7F) > 2 || ((openmode >> 8) & ~0x40) || (pipemode & 0x3A00) ||
        (pipemode & NP_ICOUNT) == 0)
        return 87;
    if (!name || !handle)
        return 87;
    if (ctrlpipe < 0 && pipeapiInit() != 0)
        return errno == EACCES ? 5 : 2114;
    uint32_t type = 0;
    char norm[PATHTYPE_MAXLEN + 1];
    const char *use = name;
    // The name is tried as given first; only if that fails is it normalised and checked again. A
    // bare prefix with no name after it gives 87 rather than 3.
    if (WI_NetPathType(nullptr, name, &type, 0) != 0) {
        if (!normname(name, norm, sizeof norm))
            return 3;
        if (strcasecmp(norm, "\\pipe\\") == 0)
            return 87;
        if (WI_NetPathType(nullptr, norm, &type, 0) != 0)
            return 3;
        use = norm;
    }
    if (!(type & 0x0B00))
        return 3;
    // The broker and the entry must agree on the name, so a name the entry cannot hold whole is
    // refused rather than cut.
    const char *pname = use + 6;
    size_t plen = strlen(pname);
    if (plen > 31)
        return 87;
    if (!buffers())
        return 8;
    // Record 2: openmode at byte 1, pipemode at 3, the two sizes at 5 and 7, the timeout at 9 and
    // the name from 13. For "abc" the length is 13 + 10 = 23. A timeout of 0 is sent as 50.
    unsigned char *m = Dbuf;
    m[0] = 2;
    put16(m + 1, openmode);
    put16(m + 3, pipemode);
    put16(m + 5, outsize);
    put16(m + 7, insize);
    uint32_t to = timeout ? timeout : 50;
    m[9] = uint8_t(to);
    m[10] = uint8_t(to >> 8);
    m[11] = uint8_t(to >> 16);
    m[12] = uint8_t(to >> 24);
    // Leftovers are thrown away before the request, so that the next answer read belongs to it.
    pipe_flush(ctrlpipe, 1);
    int rc = ctl_send(m, 13 + brokername(m + 13, pname));
    if (rc)
        return rc == 95 ? 95 : 2114;
    // An answer of 2 bytes means that a descriptor follows on the channel. One of 4 or more
    // carries in bytes 2 and 3 the number of an instance to share, and 3 bytes fit neither form.
    int n = ctl_recv(m);
    if (n < 2 || (n != 2 && n < 4))
        return 8;
    if (m[1])
        return m[1];
    int fd;
    if (n == 2) {
        if ((fd = recvfd_ctl()) < 0)
            return 4;
        // Bit 0x80 of openmode means that the handle is not inherited by executed programs.
        if (openmode & 0x80)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        // Only a descriptor of one of our own instances may be shared.
        if (!byorig(int(get16(m + 2))))
            return 8;
        fd = fcntl(int(get16(m + 2)), F_DUPFD, 0);
        if (fd < 0)
            return 8;
        if ((fd = lowfd(fd)) < 0)
            return 4;
    }
    VcEntry *e = freeentry();
    if (!e) {
        close(fd);
        return 8;
    }
    clear(e);
    e->fd = e->origfd = fd;
    e->openmode = openmode;
    e->pipemode = pipemode;
    e->state = ST_DISC;
    memcpy(e->name, pname, plen + 1);
    // Record 12 tells the broker the number of the instance in this process. Later records send it
    // as origfd, and byorig looks it up when the broker names an instance.
    m[0] = 12;
    put16(m + 1, unsigned(fd));
    if (ctl_send(m, 3) != 0)
        return 8;
    *handle = uint16_t(fd);
    return 0;
}

// Asks the broker to connect the instance and puts the answer into the entry. Byte 1 of the answer
// is the error, byte 2 is 0 when a new descriptor follows, and the two names start at byte 3.
uint16_t DosConnectNmPipe(uint16_t handle) {
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (e->state == ST_CONN && e->confirmed)
        return 0;
    if (!buffers())
        return 8;
    // This local hides the file-level noted: it holds checkfd's result, not an entry.
    bool noted = false;
    if (!fromcheckfd && (e->state == ST_DISC || e->state == ST_LISTEN))
        noted = checkfd(e, false, false, connectDbuf);
    if (e->state == ST_CLOSING)
        return 109;
    if (ctrlpipe < 0)
        return 233;
    unsigned char *m = connectDbuf;
    m[0] = 3;
    // Bytes 1 and 2 carry the pipe mode, 3 and 4 the number the broker knows, and the name starts
    // at 5.
    put16(m + 1, e->pipemode);
    put16(m + 3, unsigned(e->origfd));
    int len = 5 + brokername(m + 5, e->name);
    pipe_flush(ctrlpipe, 1);
    if (ctl_send(m, len) != 0)
        return 233;
    int n = ctl_recv(m);
    if (n < 2)
        return 233;
    if (m[1]) {
        // Without waiting, 233 means that no client is there yet. The instance is now listening,
        // which checkfd requires before it accepts a note for it.
        if (m[1] == 233 && (e->pipemode & NP_NOWAIT))
            e->state = ST_LISTEN;
        return m[1];
    }
    // Both names must end inside the reply, with the two session words after them.
    const unsigned char *end = m + n;
    const unsigned char *u = m + 3, *w = nullptr, *s = nullptr;
    if (n >= 3) {
        const void *z = memchr(u, 0, size_t(end - u));
        if (z) {
            w = static_cast<const unsigned char *>(z) + 1;
            z = memchr(w, 0, size_t(end - w));
            if (z)
                s = static_cast<const unsigned char *>(z) + 1;
        }
    }
    if (!s || end - s < 8) {
        // The descriptor announced by a bad answer is still taken off the channel and closed;
        // otherwise it would be in the way of the next answer.
        if (n >= 3 && m[2] == 0) {
            int fd = recvfd_ctl();
            if (fd >= 0)
                close(fd);
        }
        return 233;
    }
    if (m[2] == 0) {
        int fd = recvfd_ctl();
        if (fd < 0)
            return 233;
        close(e->fd);
        // The new descriptor goes under the old number, so the handle the caller holds and the
        // number the broker knows both stay valid.
        int d = dup2(fd, e->fd);
        close(fd);
        if (d != e->fd)
            return 233;
    } else if (!noted && e->state == ST_LISTEN && !fromcheckfd) {
        // The client's connect note is taken off the pipe here, so that it is not later read as
        // pipe data.
        checkfd(e, false, true, connectDbuf);
    }
    snprintf(e->username, sizeof e->username, "%.20s", reinterpret_cast<const char *>(u));
    snprintf(e->wksta, sizeof e->wksta, "%.16s", reinterpret_cast<const char *>(w));
    uint32_t v = get32(s);
    // The first session word is split into halves: 0x00020001 gives sesval1 1 and sesval2 2.
    e->sesval1 = uint16_t(v);
    e->sesval2 = uint16_t(v >> 16);
    pipe_setatr(e->fd, (e->pipemode & NP_NOWAIT) ? 1 : 0, nullptr);
    e->state = ST_CONN;
    e->confirmed = 1;
    return 0;
}

// Makes fd the descriptor of the entry and of every duplicate.
static void dupall(VcEntry *e, int fd) {
    bool kept = false;
    if (fd == e->fd)
        kept = true;
    else {
        close(e->fd);
        dup2(fd, e->fd);
    }
    for (DupNode *d = e->dups; d; d = d->next) {
        if (fd == d->fd) {
            kept = true;
            continue;
        }
        close(d->fd);
        dup2(fd, d->fd);
    }
    if (!kept)
        close(fd);
}

static void take_fresh(VcEntry *e, const unsigned char *m, int n);

uint16_t DosDisConnectNmPipe(uint16_t handle) {
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (e->state == ST_DISC)
        return 0;
    if (!buffers())
        return 8;
    // Reset so that a note consumed by an earlier call is not taken for one of this call.
    noted = nullptr;
    if (e->state != ST_CONN)
        checkfd(e, false, false, Dbuf);
    // A client opened a listening instance whose note is consumed here: the broker has joined
    // the instance's descriptor to it and answers with a fresh one.
    bool opened = e->state == ST_LISTEN && noted == e;
    // Tells whether a client was joined to the instance, in which case its descriptor is used up
    // and has to be replaced. A listening instance counts only if its note was just consumed.
    bool wasconn = (e->confirmed == 1 && e->state != ST_LISTEN) || opened;
    e->confirmed = 0;
    unsigned char *m = Dbuf;
    m[0] = 4;
    put16(m + 1, unsigned(e->origfd));
    if (ctrlpipe >= 0)
        pipe_flush(ctrlpipe, 1);
    if (ctrlpipe < 0 || ctl_send(m, 3) != 0) {
        e->state = ST_DISC;
        if (wasconn)
            close(e->fd);
        return 0;
    }
    if (e->state == ST_LISTEN && !opened) {
        e->state = ST_DISC;
        // A client may have opened the instance after the check above and before the broker
        // took the record: the broker then answers it with a fresh descriptor, else not at all.
        // It answers a query always, and in order, so the query's answer tells the two apart.
        m[0] = 5;
        if (ctl_send(m, 1 + brokername(m + 1, e->name)) != 0)
            return 0;
        int n = ctl_recv(m);
        // Answers carry the record number in byte 0. Anything but 4 is the answer to the query,
        // which means that no client had come and the descriptor stays as it is.
        if (n < 2 || m[0] != 4)
            return 0;
        uint16_t rc = m[1];
        if (rc == 0)
            take_fresh(e, m, n);
        ctl_recv(m); // the query's answer
        return rc;
    }
    e->state = ST_DISC;
    int n = ctl_recv(m);
    // The old connection is closed before the fresh descriptor is received, which is why that one
    // may arrive under the same number.
    if (wasconn || n < 2)
        close(e->fd);
    if (n < 2)
        return 0;
    if (m[1])
        return m[1];
    take_fresh(e, m, n);
    return 0;
}

// The broker's answer to a disconnect of an instance a client had opened: a fresh listening
// descriptor for the entry and its duplicates.
static void take_fresh(VcEntry *e, const unsigned char *m, int n) {
    // A long answer names another instance of this process whose descriptor is to be shared. The
    // number is looked up first, so an unknown one, or the entry's own, changes nothing; a 2-byte
    // answer is followed by a descriptor.
    if (n > 2) {
        if (n < 4)
            return;
        int num = int(get16(m + 2));
        VcEntry *o = byorig(num);
        if (!o || o == e)
            return;
        dup2(num, e->fd);
        return;
    }
    int fd = recvfd_ctl();
    if (fd < 0)
        return;
    dupall(e, fd);
}

uint16_t DosDisconnectNmPipe(uint16_t handle) {
    return DosDisConnectNmPipe(handle);
}

uint16_t DosOpen(const char *name, uint16_t *handle, uint16_t *action, uint32_t size, uint16_t attr,
                 uint16_t openflag, uint16_t openmode, uint32_t reserved) {
    (void)reserved;
    if (!name || !handle)
        return 87;
    SetServerLocale();
    uint32_t type = 0;
    uint16_t act = 0, ftype = 0;
    // Names that are not pipes go straight to openX, whose handle is returned without an entry in
    // this table.
    if (WI_NetPathType(nullptr, name, &type, 0) != 0 || !(type & 0x0B00)) {
        int rc =
            openX(name, handle, attr, openflag, openmode, action ? action : &act, &ftype, size);
        return uint16_t(rc);
    }
    if (!vclist && !grow())
        return 8;
    // The slot is found before the remote open, so a full table fails while there is nothing to
    // undo.
    VcEntry *e = freeentry();
    if (!e)
        return 8;
    // The caller's name may be read-only: upper-case a copy.
    size_t len = strlen(name);
    char *up = static_cast<char *>(malloc(len + 1));
    if (!up)
        return 8;
    for (size_t i = 0; i <= len; i++)
        up[i] = char(toupper(static_cast<unsigned char>(name[i])));
    uint16_t ux = 0;
    int rc = openX(up, &ux, attr, openflag, openmode, action ? action : &act, &ftype, size);
    free(up);
    if (rc)
        return uint16_t(rc);
    int vc = -1;
    if ((rc = uxhandletovc(ux, &vc)) != 0) {
        closeX(ux);
        return uint16_t(rc);
    }
    // The entry gets its own descriptor for the connection, apart from the one that belongs to ux.
    // It must lie below UXBASE, since DosClose and DosDupHandle pass higher numbers to the
    // redirector.
    int fd = fcntl(vc, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || fd >= UXBASE) {
        if (fd >= 0)
            close(fd);
        closeX(ux);
        return 4;
    }
    clear(e);
    e->fd = e->origfd = fd;
    // Kept so that DosClose can close the redirector's handle along with the last descriptor.
    e->uxhandle = ux;
    e->isclient = 1;
    e->state = ST_CONN;
    e->confirmed = 1;
    e->openmode = openmode;
    e->pipemode = ftype == 2 ? NP_MSG_TYPE : 0;
    *handle = uint16_t(fd);
    return 0;
}

// Closes one descriptor of the entry; the entry is free when none is left.
static void closeone(VcEntry *e, int fd) {
    if (fd == e->fd) {
        close(fd);
        // The newest duplicate takes the place of the closed descriptor, while origfd stays. With
        // fd 5 and duplicates 9 and 7, closing 5 leaves fd 9 and duplicate 7.
        if (e->dups) {
            DupNode *d = e->dups;
            e->fd = d->fd;
            e->dups = d->next;
            free(d);
        } else {
            e->fd = -1;
        }
        return;
    }
    // Walking the links rather than the nodes lets the first node be removed in the same way as
    // the others.
    for (DupNode **pp = &e->dups; *pp; pp = &(*pp)->next) {
        if ((*pp)->fd == fd) {
            DupNode *d = *pp;
            *pp = d->next;
            close(fd);
            free(d);
            return;
        }
    }
}

uint16_t DosClose(uint16_t handle) {
    if (handle >= UXBASE)
        return uint16_t(closeX(handle));
    // Without a table there can be no entry, so this is a plain close.
    if (!vclist)
        return close(handle) == 0 ? 0 : 6;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    if (e->state != ST_CONN && buffers())
        checkfd(e, false, false, closeDbuf);
    if (e->isclient) {
        uint16_t ux = e->uxhandle;
        // Must be worked out before closeone, which changes fd and the list. While a duplicate is
        // left, the redirector's handle has to stay open.
        bool last = e->fd == handle && !e->dups;
        closeone(e, handle);
        if (ux && last)
            closeX(ux);
        return 0;
    }
    short rev = 0;
    struct pollfd p = {handle, POLLIN, 0};
    // The pipe is polled before it is closed. The broker is told with record 6 only if the other
    // end has hung up or the descriptor is in error.
    if (poll(&p, 1, 0) > 0)
        rev = p.revents;
    if ((rev & (POLLHUP | POLLERR | POLLNVAL)) && ctrlpipe >= 0 && buffers()) {
        unsigned char *m = closeDbuf;
        // The broker knows the instance by the number it was confirmed with.
        m[0] = 6;
        put16(m + 1, unsigned(e->origfd));
        ctl_send(m, 3);
    }
    closeone(e, handle);
    return 0;
}

uint16_t DosDupHandle(uint16_t handle, uint16_t *newhandle) {
    if (handle >= UXBASE)
        return newhandle ? uint16_t(uxduphandle(handle, newhandle)) : 114;
    if (!newhandle)
        return 114;
    VcEntry *e = gethandle(handle);
    if (!e)
        return rpterror(handle);
    int fd;
    // 0xFFFF asks for any free number below UXBASE. Any other value asks for that very number,
    // which must not be open, because dup2 would silently close what is there.
    if (*newhandle == 0xFFFF) {
        fd = fcntl(handle, F_DUPFD, 0);
        if (fd < 0)
            return 4;
        if (fd >= UXBASE) {
            close(fd);
            return 4;
        }
    } else {
        if (*newhandle >= UXBASE || fcntl(*newhandle, F_GETFD) >= 0)
            return 114;
        fd = dup2(handle, *newhandle);
        if (fd < 0)
            return 114;
    }
    // A duplicate starts without close-on-exec, so the flag is set again for client ends and for
    // pipes made with 0x80.
    if (e->isclient || (e->openmode & 0x80))
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    DupNode *d = static_cast<DupNode *>(malloc(sizeof *d));
    if (!d) {
        close(fd);
        return 8;
    }
    d->fd = fd;
    // Added at the front, so the latest duplicate is the one closeone promotes first.
    d->next = e->dups;
    e->dups = d;
    *newhandle = uint16_t(fd);
    return 0;
}

} // extern "C"
