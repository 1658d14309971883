// File, pipe and transaction operations of the redirector on DOS-style handles: remote files
// through SMB, drive C: through the file-system interface.
#include "redirpriv.h"

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/ntstring.h"
#include "core/util.h"
#include "core/wksta.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace redir;

namespace {

// The most one READ_ANDX asks of a server that takes large reads.
constexpr uint32_t kLargeRead = 60 * 1024;

// The limit in bytes, read on first use. Zero means "not read yet", so a configured 0 is looked up
// again at each call.
uint64_t ulMaxFileSize;

uint64_t max_file_size() {
    // The setting counts KiB. The cast comes before the multiplication because 4194304 KiB is
    // already 4 GiB, more than 32 bits hold.
    if (!ulMaxFileSize)
        ulMaxFileSize = (uint64_t)Ini_int_value(INI_MAXFILESIZE) * 1024;
    return ulMaxFileSize;
}

// The handle's entry, its connection (null for a local file) or a status.
int getserv(uint16_t h, uxhandle **out, uxconn **conn) {
    // A handle is a table index plus HANDLE_BASE, so the range must be checked before the
    // subtraction. A null table means that no redirector state exists yet.
    if (!handles || h < HANDLE_BASE || h >= HANDLE_BASE + NHANDLES)
        return 6;
    uxhandle *e = &handles[h - HANDLE_BASE];
    if (!e->use)
        return 6;
    *out = e;
    *conn = nullptr;
    // Local files leave *conn null. Callers therefore have to test h->local before they touch the
    // connection.
    if (e->local)
        return 0;
    if (!e->conn)
        return 6;
    // The handle keeps the refno its connection had at open. If the two differ, the server's file
    // id belongs to an earlier session and must not be sent on this one; 55 lets closeX tell this
    // case from a bad handle.
    if (e->conn->fd < 0 || e->conn->refno != e->refno)
        return 55;
    *conn = e->conn;
    return 0;
}

// Finds a free slot but does not reserve it: the slot counts as taken once the caller sets use. A
// caller that fails earlier has nothing to give back. The table must exist, so callers run
// initredir or check handles first.
int handalloc(int *index) {
    for (int i = 0; i < NHANDLES; i++)
        if (!handles[i].use) {
            *index = i;
            return 0;
        }
    return 4;
}

// The entry owns its path, which has to be released before the memset loses the pointer. Clearing
// use is what makes the slot free again.
void free_handle(uxhandle *e) {
    lmfree(e->path);
    memset(e, 0, sizeof *e);
}

bool is_unc(const char *p) {
    return is_slash(p[0]) && is_slash(p[1]);
}

// Skips the server of a UNC name before comparing: "\\srv\PIPE\x" is tested as "\PIPE\x" and
// matches, "\\srv\pub\f" is tested as "\pub\f" and does not.
bool is_system_name(const char *p) {
    const char *q = p;
    if (is_unc(q)) {
        q += 2;
        while (*q && !is_slash(*q))
            q++;
    }
    return strncmpi(q, "\\PIPE\\", 6) == 0 || strncmpi(q, "/PIPE/", 6) == 0 ||
           strncmpi(q, "\\MAILSLOT\\", 10) == 0;
}

// Where a path leads: a redirection and the server path in it.
struct Target {
    useent *e = nullptr;
    char path[PATHFIX_SIZE] = {};
};

// Resolves a drive path, a UNC path or a path on the current drive. baddrive: the status of a
// drive letter outside A..Z.
int resolve(const char *name, Target *t, int baddrive = 3) {
    int rc = initredir();
    if (rc)
        return rc;
    const char *rest = name;
    if (is_unc(name)) {
        rc = UNCconnect(name, USE_DISK, &t->e);
        if (rc)
            return rc;
        // Server and share are stripped because the redirection already stands for them:
        // "\\srv\pub\dir\f" leaves "\dir\f", and a bare "\\srv\pub" becomes the root "\".
        rest = name + 2;
        while (*rest && !is_slash(*rest))
            rest++;
        if (*rest)
            rest++;
        while (*rest && !is_slash(*rest))
            rest++;
        if (!*rest)
            rest = "\\";
    } else if (name[0] && name[1] == ':') {
        t->e = drive_entry(name[0]);
        if (!t->e)
            return baddrive;
        // What follows the colon may lack a leading slash: "D:sub" goes to pathfix as "sub",
        // together with the drive's entry.
        rest = name + 2;
    } else
        t->e = curdrive;
    // A drive with no current directory that is not the local one is not in use.
    if (!t->e->curdir && !is_local(t->e))
        return 15;
    // The FSI calls take the local path with slashes, the server gets backslashes.
    return pathfix(t->e, rest, t->path, is_local(t->e) ? '/' : '\\');
}

// A connection with a live session behind a redirection, rebuilt when needed.
int live(useent *e, uxconn **c) {
    if (!e->conn)
        return 15;
    *c = e->conn;
    // A negative fd marks a closed session. newsrv stores its result in *c, so callers go on with
    // *c and not with e->conn.
    if (e->conn->fd >= 0)
        return 0;
    return newsrv(e->remote, c, nullptr);
}

// One request on a redirection: _initbuf with the command and the tree id.
int start(int cmd, useent *e, uint32_t size = 0) {
    int rc = _initbuf(cmd, size);
    // The tree id sits at offset 24 of the SMB header and is filled in once _initbuf has prepared
    // the buffer.
    if (!rc)
        put16(Bigbuf + 24, e->tid);
    return rc;
}

int exchange(uxconn *c, Req &q, int wait = 0) {
    // A request that could not be built is never sent. After a failed exchange the buffer holds no
    // valid reply, so errmap, which reads the server's status, is asked just on success.
    if (!q.ok)
        return 3;
    int rc = sndrcv(c, q.finish(), wait, nullptr);
    return rc ? rc : errmap();
}

// Of the errno values just EACCES has a status of its own; the others give the caller's default.
int fsi_status(int def) {
    return errno == EACCES ? 65 : def;
}

// Read-only means that no write bit is set for anyone: mode 0444 gives 0x01, 0644 gives 0, and a
// directory with mode 0555 gives 0x11.
int dos_attributes(const struct svr5_stat *st) {
    int a = 0;
    if (S_ISDIR(st->st_mode))
        a |= 0x10;
    if (!(st->st_mode & 0222))
        a |= 0x01;
    return a;
}

// ---- Local files ---------------------------------------------------------------------------

int UopenX(uxhandle *h, const char *path, unsigned openfunc, unsigned openmode, uint32_t size,
           uint16_t *action) {
    need_fsi();
    h->mode = 0;
    FSI_pathid pid;
    // A missing file is not an error at this point: the lookup succeeds and bit 0 of valid stays
    // clear. A negative result means the path itself cannot be resolved.
    if (FSI_getpathid(path, path, 2, &pid) < 0)
        return 3;
    bool exists = pid.xs.valid & 1;
    int access = (int)(openmode & 3);
    // Access 0 reads, 1 writes, and both 2 and 3 open for reading and writing.
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    FSI_fid *fid = nullptr;
    uint16_t act = 1;
    if (exists) {
        if (S_ISDIR(pid.xs.st.st_mode))
            return 5;
        // Bit 0x8000 marks a regular file. openX sets it for remote files of type 0, and readX
        // uses it to decide whether a full piece is followed by another read.
        if (S_ISREG(pid.xs.st.st_mode))
            h->mode |= 0x8000;
        if (FSI_open(&pid, nullptr, flags, 0, 0, &fid) != 0)
            return fsi_status(2);
    } else if (openfunc & 0x10) {
        if (FSI_create(&pid, 0666, UserId, GroupId, 2, &fid) != 0)
            return fsi_status(2);
        // A size above the limit leaves the new file empty, while the truncation of an existing
        // file further down refuses it with 2.
        if (size && size <= max_file_size())
            FSI_ftruncate(fid, size);
        FSI_close(fid);
        fid = nullptr;
        // The path id from before the create still describes a missing file, so it is fetched
        // again. The second open then applies the access the caller asked for.
        if (FSI_getpathid(path, path, 2, &pid) < 0 ||
            FSI_open(&pid, nullptr, flags, 0, 0, &fid) != 0)
            return fsi_status(2);
        h->mode |= 0x8000;
        act = 2;
    } else
        return fsi_status(2);
    // Uses |= because 0x8000 may already have been set above.
    h->mode |= (uint16_t)(openmode | 0x6000);
    if (exists && (openfunc & 0x02)) {
        if (size > max_file_size()) {
            FSI_close(fid);
            return 2;
        }
        // Also lengthens a file: size 0 empties it, size 100 leaves exactly 100 bytes. The handle
        // is not filled in yet, so a failure has to close fid here.
        if (FSI_ftruncate(fid, size) != 0) {
            FSI_close(fid);
            return fsi_status(2);
        }
        // An existing file that was already empty keeps action 1, since no content was replaced.
        if (pid.xs.st.st_size > 0)
            act = 3;
    }
    if (action)
        *action = act;
    // The slot is filled after the last possible failure, and setting use is what claims it.
    // diskuse[2] is drive C:, counting from A: at 0.
    h->fsifd = fid;
    h->fid = (uint16_t)fid->fd;
    h->local = true;
    h->use = &diskuse[2];
    h->pos = 0;
    return 0;
}

// Joins one TRANSACTION response into the reply buffers. The smallest totals are kept; any
// piece outside the response, the buffers or the totals refuses the reply.
struct Joiner {
    unsigned char *rp, *rd;
    uint32_t rpsize, rdsize;
    // The totals start at the largest value, so the first response sets them and later ones can
    // just lower them.
    uint32_t tp = 0xFFFFFFFF, td = 0xFFFFFFFF, gotp = 0, gotd = 0;
    bool add() {
        if (!resp_has_words(10))
            return false;
        // Given a first total of 100, a later response may say 80, which is then kept, but 120
        // refuses the reply.
        uint32_t t1 = resp_word(0), t2 = resp_word(1);
        if (t1 > tp || t2 > td)
            return tp == 0xFFFFFFFF ? false : false;
        tp = t1;
        td = t2;
        uint32_t pc = resp_word(3), po = resp_word(4), pd = resp_word(5);
        uint32_t dc = resp_word(6), dof = resp_word(7), dd = resp_word(8);
        // The sums are formed in 64 bits, so a large offset plus a count cannot wrap round and
        // pass the test.
        if ((uint64_t)po + pc > BigbufLen || (uint64_t)dof + dc > BigbufLen)
            return false;
        if ((uint64_t)pd + pc > rpsize || (uint64_t)pd + pc > tp)
            return false;
        // A piece must fit the caller's buffer and the announced total: with a buffer of 1000
        // bytes, offset 900 and count 200 are refused.
        if ((uint64_t)dd + dc > rdsize || (uint64_t)dd + dc > td)
            return false;
        // Empty pieces are skipped, because a caller that expects no reply passes null buffers.
        if (pc)
            memcpy(rp + pd, Bigbuf + po, pc);
        if (dc)
            memcpy(rd + dd, Bigbuf + dof, dc);
        gotp += pc;
        gotd += dc;
        // A piece sent twice is counted twice, so a repeated one can push the count over the total
        // and refuse the reply.
        return gotp <= tp && gotd <= td;
    }
    // Parameters and data must both be complete. An empty reply is done after its first response,
    // as 0 equals 0.
    bool done() const { return gotp == tp && gotd == td; }
};

// The responses of one transaction after the first: straight from the session.
int next_response(uxconn *c) {
    int n = recv_message(c, Bigbuf, BigBufSize, false);
    // recv_message reports a failure as a negative status; the sign is dropped here.
    if (n < 0)
        return -n;
    BigbufLen = (uint32_t)n;
    // Something that is too short or is not an SMB message means the session is out of step, so it
    // is closed and not read further.
    if (n <= 34 || memcmp(Bigbuf, "\xffSMB", 4) != 0) {
        ux_nbclose(c);
        return ERR_NETFAIL;
    }
    // These responses do not pass through sndrcv, so a signed session needs its signature check
    // here, over the complete message.
    if (c->sign_active && !SystemFunction036(c->rseqno, c->mac, Bigbuf, (unsigned)n))
        return 1380;
    return 0;
}

// The transaction exchange shared by the two transaction calls; closefail: every failure
// closes the session.
int transact_locked(uxconn *c, int len, int wait, Joiner &j, uint32_t *rdlen, bool closefail) {
    int rc = sndrcv(c, len, wait, nullptr);
    int last = 0;
    for (;;) {
        if (rc)
            break;
        rc = errmap();
        // With closefail unset, 234 is not a failure: its pieces are joined like those of a full
        // reply and the status is handed on at the end.
        if (rc && !(rc == 234 && !closefail))
            break;
        last = rc;
        rc = 0;
        // Pieces that do not fit leave the session in an unknown state, so it is closed whatever
        // closefail says.
        if (!j.add()) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        if (j.done()) {
            if (rdlen)
                *rdlen = j.gotd;
            // last is the status of the final response, so a 234 reaches the caller together with
            // the joined data.
            return last;
        }
        // A failure here is picked up by the test at the top of the loop.
        rc = next_response(c);
    }
    if (closefail || rc == ERR_NETFAIL)
        ux_nbclose(c);
    return rc;
}

// The transaction with every response of it under the session's lock.
int transact(uxconn *c, int len, int wait, Joiner &j, uint32_t *rdlen, bool closefail) {
    // The lock spans all responses. Another request sent in between could otherwise receive pieces
    // of this reply.
    lock_conn(c);
    int rc = transact_locked(c, len, wait, j, rdlen, closefail);
    unlock_conn(c);
    return rc;
}

} // namespace

extern "C" {

// The form of the name selects the redirection: a pipe or mailslot goes to IPC$, "LPTn:" to a
// spool entry, anything else through resolve(). A local file is finished by UopenX; a remote one
// is opened with the request that suits the printer, the core dialect or later dialects. The slot
// stays unclaimed until the reply has been checked, so the early returns need no cleanup.
int openX(const char *path, uint16_t *handle, uint16_t attrs, uint16_t openfunc, uint16_t openmode,
          uint16_t *action, uint16_t *ftype, uint32_t size) {
    int rc = initredir();
    if (rc)
        return rc;
    int index;
    if ((rc = handalloc(&index)))
        return rc;
    uxhandle *h = &handles[index];
    Target t;
    const char *spath = nullptr;
    bool printer = false;
    if (is_system_name(path)) {
        char share[PATHFIX_SIZE];
        const char *rest = path;
        // "\\srv\PIPE\x" is split into the share "\\srv\IPC$" and the path "\PIPE\x". Without a
        // server the machine's own name is used.
        if (is_unc(path)) {
            rest = path + 2;
            while (*rest && !is_slash(*rest))
                rest++;
            snprintf(share, sizeof share, "%.*s\\IPC$", (int)(rest - path), path);
        } else
            snprintf(share, sizeof share, "\\\\%s\\IPC$", getozkname());
        if ((rc = UNCconnect(share, USE_IPC, &t.e)))
            return rc;
        snprintf(t.path, sizeof t.path, "%s", rest);
        spath = t.path;
    } else if (strlen(path) >= 5 && path[4] == ':' && !is_unc(path)) {
        // The digit is the fourth character: "LPT1:" gives n = 1 and so spooluse[0]. Other names
        // with a colon in fifth place end in 53.
        int n = path[3] - '0';
        if (strncmpi(path, "LPT", 3) != 0 || n < 1 || n > NSPOOLUSE)
            return 53;
        t.e = &spooluse[n - 1];
        printer = true;
    } else {
        if ((rc = resolve(path, &t)))
            return rc;
        if (is_local(t.e)) {
            // UopenX fills the slot itself, leaving just the handle number to be set here.
            if ((rc = UopenX(h, t.path, openfunc, openmode, size, action)) == 0)
                *handle = (uint16_t)(HANDLE_BASE + index);
            return rc;
        }
        spath = t.path;
    }
    uxconn *c;
    if (!t.e->conn)
        return 15;
    if ((rc = live(t.e, &c)))
        return rc;
    if (printer) {
        char user[LOGON_USERLEN], dom[LOGON_DOMLEN];
        unsigned char pw[LOGON_PWLEN + 1];
        process_logon(user, pw, dom);
        // process_logon returns the password along with the user name. Just the name goes into the
        // request, so the password is wiped at once; explicit_bzero is not optimised away.
        explicit_bzero(pw, sizeof pw);
        if ((rc = start(SMBsplopen, t.e)))
            return rc;
        Req q;
        q.words(2);
        q.word(1, 1);
        q.byte(4);
        q.text(user);
        if ((rc = exchange(c, q)))
            return rc;
        // A print file is open for writing whatever the caller asked for, and the stored mode must
        // say so.
        openmode = 1;
    } else if (c->dialect & UXD_CORE) {
        // The core open carries neither openfunc nor size, and on this path action and ftype are
        // not set.
        if ((rc = start(SMBopen, t.e)))
            return rc;
        Req q;
        q.words(2);
        q.word(0, openmode);
        q.word(1, attrs);
        q.byte(4);
        q.text(spath);
        if ((rc = exchange(c, q)))
            return rc;
    } else {
        if ((rc = start(SMBopenX, t.e)))
            return rc;
        Req q;
        q.words(15);
        // 0xFF says that no further command is chained. Offset 33 is the first parameter byte,
        // after the 32-byte header and the word count.
        Bigbuf[33] = 0xFF;
        q.word(2, 1);
        q.word(3, openmode);
        q.word(4, 0x27);
        q.word(5, attrs);
        q.word(8, openfunc);
        put32(q.w(9), size);
        put32(q.w(11), 0xFFFFFFFE);
        q.text(spath);
        if ((rc = exchange(c, q)))
            return rc;
    }
    bool andx = !printer && !(c->dialect & UXD_CORE);
    // The reply's word count is checked before a word is read, since a short reply would leave old
    // buffer content in those places.
    if (!resp_has_words(andx ? 15 : 1)) {
        ux_nbclose(c);
        return ERR_NETFAIL;
    }
    memset(h, 0, sizeof *h);
    // Word 2 of the OPEN_ANDX reply lies at 33 + 2 * 2 = 37; the two older replies carry the file
    // id in word 0.
    h->fid = (uint16_t)(andx ? get16(Bigbuf + 37) : resp_word(0));
    h->conn = c;
    h->use = t.e;
    h->refno = c->refno;
    h->printer = printer;
    h->mode = (uint16_t)(openmode | 0x6080);
    h->writethrough = !printer && (openmode & 0x4000);
    if (!printer && spath) {
        // The handle keeps its own copy, which closeX frees. DosQFileInfo and DosSetFileInfo send
        // it in the core dialect, where their requests name the file by path.
        size_t n = strlen(spath) + 1;
        if ((h->path = (char *)lmmalloc(n)))
            memcpy(h->path, spath, n);
    }
    if (andx) {
        if (action)
            *action = (uint16_t)get16(Bigbuf + 55);
        // Word 9 lies at 33 + 18 = 51 and holds the file type; the action read above is word 11 at
        // 55.
        unsigned type = get16(Bigbuf + 51);
        if (ftype)
            *ftype = (uint16_t)type;
        if (type == 0)
            h->mode |= 0x8000;
    }
    *handle = (uint16_t)(HANDLE_BASE + index);
    return 0;
}

// Reads from the handle's own position and moves it by what arrived. Local files take one
// FSI_read, large unsigned reads may use raw blocks, the rest goes piece by piece. *nread stays
// valid when a later piece fails, so callers should look at it as well as at the status.
int readX(uint16_t handle, void *buf, uint32_t count, uint32_t *nread, uint16_t *remaining) {
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    *nread = 0;
    if (rc)
        return rc;
    if (h->printer)
        return 5;
    unsigned char *out = (unsigned char *)buf;
    if (h->local) {
        ssize_t n = 0;
        // The position is passed explicitly, so h->pos alone decides where the read starts.
        if (FSI_read(h->fsifd, out, count, h->pos, &n) != 0)
            return 30;
        h->pos += (uint32_t)n;
        *nread = (uint32_t)n;
        return 0;
    }
    // 63 bytes are kept for the headers: a buffer of 8192 leaves 8129. The test avoids an unsigned
    // wrap for a buffer of 63 or less.
    uint32_t piece = c->maxbuf > 63 ? c->maxbuf - 63u : 1u;
    if (count > piece && (c->dialect & UXD_RAWREAD) && !c->sign_active) {
        while (*nread < count) {
            // The request has 16 bits for the count, so 100000 bytes are fetched as 65535 and then
            // 34465.
            uint32_t want = count - *nread > 0xFFFF ? 0xFFFF : count - *nread;
            if ((rc = start(SMBreadBraw, h->use)))
                return rc;
            Req q;
            q.words(8);
            q.word(0, h->fid);
            put32(q.w(1), h->pos);
            q.word(3, want);
            q.word(4, want);
            put32(q.w(5), 0xFFFFFFFE);
            size_t got = 0;
            // The block goes straight into the caller's buffer and want is the limit for what may
            // be stored there.
            rc = sndrcv_limit(c, q.finish(), 0, out + *nread, want, &got);
            if (rc)
                return rc;
            h->pos += (uint32_t)got;
            *nread += (uint32_t)got;
            // A short block ends the loop, an empty one included; without this a read at the end
            // of the file would repeat for ever.
            if (got < want)
                break;
        }
        return 0;
    }
    // A signed session reads no raw blocks; where the server allows, one READ_ANDX takes up to
    // 60 KiB instead of a buffer's worth, which saves a round trip for every 8 KiB.
    bool core = c->dialect & UXD_CORE;
    if (!core && (c->dialect & UXD_LARGEREAD) && piece < kLargeRead)
        piece = kLargeRead;
    uint32_t left = count;
    int status = 0;
    while (left) {
        uint32_t want = left > piece ? piece : left;
        // The size makes room in the shared buffer for the reply too, which can be far larger than
        // the request.
        if ((rc = start(core ? SMBread : SMBreadX, h->use, want + 128)))
            return rc;
        Req q;
        if (core) {
            q.words(5);
            q.word(0, h->fid);
            q.word(1, want);
            put32(q.w(2), h->pos);
        } else {
            q.words(10);
            Bigbuf[33] = 0xFF;
            q.word(2, h->fid);
            put32(q.w(3), h->pos);
            q.word(5, want);
            q.word(6, want);
            put32(q.w(7), 0xFFFFFFFE);
        }
        // Does not use exchange(), because status 234 comes with data that still has to be copied.
        rc = sndrcv(c, q.finish(), 0, nullptr);
        if (rc)
            return rc;
        status = errmap();
        if (status && status != 234)
            return status;
        size_t dlen, doff;
        if (core) {
            if (!resp_has_words(1)) {
                ux_nbclose(c);
                return ERR_NETFAIL;
            }
            dlen = resp_word(0);
            // The data starts after the header (32), word count (1), five words (10), byte count
            // (2), and the block's type byte (1) and length (2), 48 in all.
            doff = 48;
        } else {
            if (!resp_has_words(12)) {
                ux_nbclose(c);
                return ERR_NETFAIL;
            }
            if (remaining)
                *remaining = (uint16_t)get16(Bigbuf + 37);
            dlen = get16(Bigbuf + 43);
            doff = get16(Bigbuf + 45);
        }
        // The server's numbers are checked twice: the first test keeps the copy within the
        // received reply, the second within the caller's buffer.
        if (doff + dlen > BigbufLen || dlen > left) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        memcpy(out + *nread, Bigbuf + doff, dlen);
        h->pos += (uint32_t)dlen;
        *nread += (uint32_t)dlen;
        left -= (uint32_t)dlen;
        // A pipe goes on while it says there is more; a disk file while pieces come back full.
        bool full = dlen >= want;
        if (!full || !(status == 234 || (h->mode & 0x8000)))
            break;
    }
    // May be 234 with data in the buffer: the caller has a valid part of a message and can read
    // on.
    return status;
}

// Writes one piece at the handle's position and moves it by the count accepted. hint is what the
// caller still has to write, this piece included; WRITE_ANDX passes the rest on to the server. The
// caller sees to it that len fits the session's buffer.
static int _writeX(uxhandle *h, uxconn *c, const unsigned char *data, uint32_t len, uint32_t hint,
                   uint32_t *written) {
    *written = 0;
    if (h->local) {
        // Added in 64 bits, since pos and len are 32-bit values whose sum could wrap and slip
        // under the limit.
        if ((uint64_t)h->pos + len > max_file_size()) {
            errno = EFBIG;
            return 29;
        }
        ssize_t n = 0;
        if (FSI_write(h->fsifd, data, len, h->pos, &n) != 0)
            return 29;
        h->pos += (uint32_t)n;
        *written = (uint32_t)n;
        return 0;
    }
    int rc;
    if (h->printer) {
        if ((rc = start(SMBsplwr, h->use, len + 64)))
            return rc;
        Req q;
        q.words(1);
        q.word(0, h->fid);
        // The data block starts with its type and its length, low byte first: 300 bytes are
        // announced as 0x2C, 0x01.
        q.byte(1);
        q.byte(len & 0xFF);
        q.byte(len >> 8);
        q.bytes(data, len);
        if ((rc = exchange(c, q)))
            return rc;
        *written = len;
        h->pos += len;
        return 0;
    }
    if (c->dialect & UXD_CORE) {
        if ((rc = start(SMBwrite, h->use, len + 64)))
            return rc;
        Req q;
        q.words(5);
        q.word(0, h->fid);
        q.word(1, len);
        put32(q.w(2), h->pos);
        q.byte(1);
        q.byte(len & 0xFF);
        q.byte(len >> 8);
        q.bytes(data, len);
        if ((rc = exchange(c, q)))
            return rc;
        if (!resp_has_words(1)) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        *written = resp_word(0);
        // The position follows the server's count and not len, so a partial write leaves it after
        // the last byte accepted.
        h->pos += *written;
        return 0;
    }
    if ((rc = start(SMBwriteX, h->use, len + 64)))
        return rc;
    Bigbuf[9] |= 0x08;
    Req q;
    q.words(12);
    Bigbuf[33] = 0xFF;
    q.word(2, h->fid);
    put32(q.w(3), h->pos);
    put32(q.w(5), 0xFFFFFFFE);
    // Write-through only for a file opened with it; bit 0x02 asks a pipe's bytes left.
    q.word(7, h->writethrough ? 3 : 2);
    // What is left after this piece, capped to the 16-bit field: with 20000 to write and 8129 in
    // this piece, 11871 are announced.
    uint32_t rem = hint - len;
    q.word(8, rem > 0xFFFF ? 0xFFFF : rem);
    q.word(10, len);
    // The offset of the data: 32 header, 1 word count, 24 for twelve words, 2 byte count and the
    // padding byte below. It changes if a word or a byte is added before the data.
    q.word(11, 60);
    q.byte(0);
    q.bytes(data, len);
    if (!q.ok)
        return 87;
    rc = sndrcv(c, q.finish(), 0, nullptr);
    if (rc)
        return rc;
    rc = errmap();
    if (rc == 0) {
        if (!resp_has_words(6)) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        *written = get16(Bigbuf + 37);
        // A count above len would carry the position and writeX's data pointer too far, so such a
        // reply closes the session.
        if (*written > len) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        h->pos += *written;
        return 0;
    }
    // After 5, 33 and 109 the session stays usable; other errors close it.
    if (rc != 5 && rc != 33 && rc != 109)
        ux_nbclose(c);
    return rc;
}

// Splits the data into pieces for _writeX. A count of 0 sends nothing and returns 0. A short write
// ends the loop with status 0, so the caller has to compare *nwritten with count.
int writeX(uint16_t handle, const void *buf, uint32_t count, uint32_t *nwritten) {
    uxhandle *h;
    uxconn *c;
    *nwritten = 0;
    int rc = getserv(handle, &h, &c);
    if (rc)
        return rc;
    // As much as the server takes in one SMB: the request is built in a buffer grown to fit.
    unsigned most = h->local ? 0 : c->srvmaxbuf > c->maxbuf ? c->srvmaxbuf : c->maxbuf;
    // A local file takes the data in one call; for a server the same 63 bytes of headers are kept
    // back as in readX.
    uint32_t piece = h->local ? count : (most > 63 ? most - 63u : 1u);
    const unsigned char *p = (const unsigned char *)buf;
    while (*nwritten < count) {
        uint32_t left = count - *nwritten;
        uint32_t n = left > piece ? piece : left;
        uint32_t w = 0;
        rc = _writeX(h, c, p + *nwritten, n, left, &w);
        *nwritten += w;
        // A piece taken in part is not retried. The w == 0 test also keeps the loop from spinning.
        if (rc || w == 0 || w < n)
            break;
    }
    return rc;
}

int closeX(uint16_t handle) {
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    // The session the file was opened on is gone and its file id with it. Nothing is left to close
    // on the server, so freeing the entry counts as success.
    if (rc == 55) {
        free_handle(&handles[handle - HANDLE_BASE]);
        return 0;
    }
    if (rc)
        return rc;
    // Freed before the search because the three memset calls below would lose the pointer.
    lmfree(h->path);
    h->path = nullptr;
    // uxduphandle makes entries that share one open file. While another entry still refers to it,
    // just this slot is cleared; the last one closed sends the request.
    for (int i = 0; i < NHANDLES; i++) {
        uxhandle *o = &handles[i];
        if (o != h && o->use && o->conn == h->conn && o->use == h->use && o->fid == h->fid &&
            o->local == h->local) {
            memset(h, 0, sizeof *h);
            return 0;
        }
    }
    if (h->local) {
        FSI_close(h->fsifd);
        memset(h, 0, sizeof *h);
        return 0;
    }
    // What the request needs is copied out and the slot cleared first, so the handle is gone even
    // if the close fails.
    useent *e = h->use;
    uint16_t fid = h->fid;
    bool printer = h->printer;
    memset(h, 0, sizeof *h);
    if ((rc = start(printer ? SMBsplclose : SMBclose, e)))
        return rc;
    Req q;
    q.words(printer ? 1 : 3);
    q.word(0, fid);
    if (!printer)
        put32(q.w(1), 0xFFFFFFFF);
    // A lost close reports the failure of its exchange, not what the buffer holds.
    return exchange(c, q);
}

// Reads and writes send h->pos with the request, so methods 0 and 1 just change that number and
// need no exchange. Method 2 has to ask for the file's end.
int DosChgFilePtr(uint16_t handle, int32_t offset, uint16_t method, uint32_t *newpos) {
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    if (rc)
        return rc;
    if (h->printer)
        return 5;
    if (method == 0 || method == 1) {
        // Computed in signed 64 bits so that a move before the start shows: position 10 with
        // offset -20 gives -10 and status 131.
        int64_t p = (method == 1 ? (int64_t)h->pos : 0) + offset;
        if (p < 0)
            return 131;
        h->pos = (uint32_t)p;
        if (newpos)
            *newpos = h->pos;
        return 0;
    }
    if (method != 2)
        return 1;
    if (h->local) {
        off_t p = FSI_lseek(h->fsifd, offset, SEEK_END);
        if (p < 0)
            return 131;
        h->pos = (uint32_t)p;
    } else {
        if ((rc = start(SMBlseek, h->use)))
            return rc;
        Req q;
        q.words(4);
        q.word(0, h->fid);
        q.word(1, 2);
        put32(q.w(2), (uint32_t)offset);
        if ((rc = exchange(c, q)))
            return rc;
        if (!resp_has_words(2)) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        // The server replies with the new absolute position; the mask keeps it within 31 bits.
        h->pos = get32(Bigbuf + 33) & 0x7FFFFFFF;
    }
    if (newpos)
        *newpos = h->pos;
    return 0;
}

// Both arguments are pairs of offset and length, and either may be null. The unlock comes first,
// so one call can give up a range and take another that overlaps it. On the local and core paths a
// failed lock does not restore the range already released.
int DosFileLocks(uint16_t handle, const int32_t *unlock, const int32_t *lock) {
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    if (rc)
        return rc;
    if (h->printer)
        return 5;
    if (!unlock && !lock)
        return 0;
    if (h->local) {
        if (unlock && FSI_unlock(h->fsifd, unlock[0], SEEK_SET, unlock[1]) != 0)
            return fsi_status(33);
        if (lock && FSI_lock(h->fsifd, F_WRLCK, lock[0], SEEK_SET, lock[1], 0, nullptr) != 0)
            return fsi_status(33);
        return 0;
    }
    if (c->dialect & UXD_CORE) {
        for (int k = 0; k < 2; k++) {
            const int32_t *r = k == 0 ? unlock : lock;
            if (!r)
                continue;
            if ((rc = start(k == 0 ? SMBunlock : SMBlock, h->use)))
                return rc;
            Req q;
            q.words(5);
            q.word(0, h->fid);
            // The core requests carry the length before the offset, the reverse of the caller's
            // pair.
            put32(q.w(1), (uint32_t)r[1]);
            put32(q.w(3), (uint32_t)r[0]);
            if ((rc = exchange(c, q)))
                return rc;
        }
        return 0;
    }
    if ((rc = start(SMBlockingX, h->use)))
        return rc;
    Req q;
    q.words(8);
    Bigbuf[33] = 0xFF;
    q.word(2, h->fid);
    // The two counts tell the server how to split the ranges that follow, so the loop must write
    // the unlock range before the lock range.
    q.word(6, unlock ? 1 : 0);
    q.word(7, lock ? 1 : 0);
    for (const int32_t *r : {unlock, lock}) {
        if (!r)
            continue;
        // A range takes 10 bytes: the low 16 bits of the process id, then offset and length with
        // 32 bits each.
        unsigned char range[10];
        put16(range, (unsigned)getpid() & 0xFFFF);
        put32(range + 2, (uint32_t)r[0]);
        put32(range + 6, (uint32_t)r[1]);
        q.bytes(range, sizeof range);
    }
    return exchange(c, q);
}

// Level and length are checked before the handle, so a wrong level gives 124 even for a bad
// handle. The record has three date and time pairs from offset 0, the size at 12, the allocated
// size at 16 and the attributes at 20.
int DosQFileInfo(uint16_t handle, uint16_t level, void *buf, uint16_t length) {
    if (level != 1)
        return 124;
    if (length <= 23)
        return 234;
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    if (rc)
        return rc;
    if (h->printer)
        return 5;
    unsigned char *out = (unsigned char *)buf;
    memset(out, 0, length);
    if (h->local) {
        FSI_xstat xs;
        if (FSI_fstat(h->fsifd, 1, &xs) != 0)
            return 2;
        uint16_t d, t;
        u_time_d((time_t)xs.st.st_ctime_, &d, &t);
        put16(out, d);
        put16(out + 2, t);
        u_time_d((time_t)xs.st.st_atime_, &d, &t);
        put16(out + 4, d);
        put16(out + 6, t);
        u_time_d((time_t)xs.st.st_mtime_, &d, &t);
        put16(out + 8, d);
        put16(out + 10, t);
        put32(out + 12, (uint32_t)xs.st.st_size);
        // The allocation is given in steps of 512 bytes: a size of 1000 is reported as 1024.
        put32(out + 16, (uint32_t)(xs.st.st_size / 512 * 512 + 512));
        put16(out + 20, (unsigned)dos_attributes(&xs.st));
        return 0;
    }
    if (c->dialect & UXD_CORE) {
        if ((rc = start(SMBgetatr, h->use)))
            return rc;
        Req q;
        q.words(0);
        q.byte(4);
        // The core request asks by path, which is why openX stored one.
        q.text(h->path ? h->path : "\\");
        q.byte(4);
        q.byte(0);
        if ((rc = exchange(c, q)))
            return rc;
        if (!resp_has_words(5)) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        uint16_t d, t;
        u_time_d((time_t)get32(Bigbuf + 35), &d, &t);
        // The core reply has a single time, which fills all three pairs.
        for (int i = 0; i < 3; i++) {
            put16(out + 4 * i, d);
            put16(out + 4 * i + 2, t);
        }
        uint32_t size = get32(Bigbuf + 39);
        put32(out + 12, size);
        put32(out + 16, size / 512 * 512 + 512);
        put16(out + 20, get16(Bigbuf + 33));
        return 0;
    }
    if ((rc = start(SMBgetattrE, h->use)))
        return rc;
    Req q;
    q.words(1);
    q.word(0, h->fid);
    if ((rc = exchange(c, q)))
        return rc;
    if (!resp_has_words(11)) {
        ux_nbclose(c);
        return ERR_NETFAIL;
    }
    // The reply's eleven words already have the layout of the record, so its 22 bytes are copied
    // as they are.
    memcpy(out, Bigbuf + 33, 22);
    return 0;
}

// Takes the record that DosQFileInfo fills, but how much is applied depends on the path: a local
// file gets its access and write times, the core dialect the attributes and the write time, later
// dialects the three date and time pairs.
int DosSetFileInfo(uint16_t handle, uint16_t level, const void *buf, uint16_t length) {
    if (level != 1)
        return 124;
    if (length < 24)
        return 234;
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    if (rc)
        return rc;
    if (h->printer)
        return 5;
    const unsigned char *in = (const unsigned char *)buf;
    if (h->local) {
        char path[FSI_PATHSIZE];
        FSI_pathid pid;
        time_t times[2] = {(time_t)d_time_ux((uint16_t)get16(in + 4), (uint16_t)get16(in + 6)),
                           (time_t)d_time_ux((uint16_t)get16(in + 8), (uint16_t)get16(in + 10))};
        // FSI_utime works on a path id and not on an open file, so the path is first recovered
        // from the descriptor.
        if (FSI_fullpath(h->fsifd, path, sizeof path) != 0 ||
            FSI_getpathid(path, FSI_nullstr, 0, &pid) < 0 || FSI_utime(&pid, times) != 0)
            return fsi_status(2);
        return 0;
    }
    if (c->dialect & UXD_CORE) {
        if ((rc = start(SMBsetatr, h->use)))
            return rc;
        Req q;
        q.words(8);
        q.word(0, get16(in + 20));
        put32(q.w(1), (uint32_t)d_time_ux((uint16_t)get16(in + 8), (uint16_t)get16(in + 10)));
        q.byte(4);
        q.text(h->path ? h->path : "\\");
        q.byte(4);
        q.byte(0);
        return exchange(c, q);
    }
    if ((rc = start(SMBsetattrE, h->use)))
        return rc;
    Req q;
    q.words(7);
    q.word(0, h->fid);
    for (int i = 0; i < 6; i++)
        q.word(1 + i, get16(in + 2 * i));
    return exchange(c, q);
}

} // extern "C"

namespace {

// The path operations: the server path converted, or the local path.
int path_target(const char *path, Target *t) {
    // Pipes, mailslots and names with a colon in fifth place, such as "LPT1:", are no disk paths
    // and are refused before a connection is made.
    if (is_system_name(path) || (strlen(path) >= 5 && path[4] == ':'))
        return 26;
    return resolve(path, t);
}

int simple_path_op(int cmd, useent *e, const char *path, int words, unsigned w0,
                   bool trailer = false) {
    uxconn *c;
    int rc = live(e, &c);
    if (rc)
        return rc;
    // start() comes after live() because it copies the tree id from the entry, which must belong
    // to a live session. On success the reply is still in Bigbuf, where callers read their words.
    if ((rc = start(cmd, e)))
        return rc;
    Req q;
    q.words((unsigned)words);
    if (words)
        q.word(0, w0);
    q.byte(4);
    q.text(path);
    // Adds a second, empty string after the path, which the SMBgetatr callers ask for.
    if (trailer) {
        q.byte(4);
        q.byte(0);
    }
    return exchange(c, q);
}

// If getcwd fails the answer is false, and the caller goes ahead with the removal.
bool is_current_dir(const char *path) {
    char cwd[FSI_PATHSIZE];
    return getcwd(cwd, sizeof cwd) && strcmp(cwd, path) == 0;
}

} // namespace

extern "C" {

int DosQFileMode(const char *path, uint16_t *attrs) {
    Target t;
    int rc = path_target(path, &t);
    if (rc)
        return rc;
    if (!t.e->conn) {
        need_fsi();
        FSI_pathid pid;
        // The lookup also succeeds for a missing file, so bit 0 of valid must be tested as well.
        if (FSI_getpathid(t.path, t.path, 2, &pid) < 0 || !(pid.xs.valid & 1))
            return 2;
        *attrs = (uint16_t)dos_attributes(&pid.xs.st);
        return 0;
    }
    if ((rc = simple_path_op(SMBgetatr, t.e, t.path, 0, 0, true)))
        return rc;
    if (!resp_has_words(1))
        return ERR_NETFAIL;
    *attrs = (uint16_t)resp_word(0);
    return 0;
}

int DosSetFileMode(const char *path, uint16_t attrs) {
    Target t;
    int rc = path_target(path, &t);
    if (rc)
        return rc;
    if (!t.e->conn) {
        need_fsi();
        FSI_pathid pid;
        if (FSI_getpathid(t.path, t.path, 2, &pid) < 0 || !(pid.xs.valid & 1))
            return 2;
        mode_t m = pid.xs.st.st_mode;
        // Devices, pipes and other special files keep their modes.
        if (!S_ISDIR(m) && !S_ISREG(m))
            return 66;
        // Setting read-only drops the write bits of everyone, while clearing it gives write access
        // back to the owner alone: 0664 becomes 0444, and from there 0644. The other attribute
        // bits have no effect on a local file.
        m = (attrs & 0x01) ? (m & ~(mode_t)0222) : (m | 0200);
        return FSI_chmod(&pid, m & 07777) == 0 ? 0 : fsi_status(2);
    }
    uxconn *c;
    if ((rc = live(t.e, &c)) || (rc = start(SMBsetatr, t.e)))
        return rc;
    Req q;
    q.words(8);
    q.word(0, attrs);
    q.byte(4);
    q.text(t.path);
    q.byte(4);
    q.byte(0);
    return exchange(c, q);
}

int DosDelete(const char *path, uint32_t) {
    Target t;
    int rc = path_target(path, &t);
    if (rc)
        return rc;
    if (is_local(t.e)) {
        need_fsi();
        FSI_pathid pid;
        if (FSI_getpathid(t.path, t.path, 2, &pid) < 0 || !(pid.xs.valid & 1))
            return 3;
        // The process's own working directory is refused with 16 before the file system is asked.
        if (is_current_dir(pid.fullpath))
            return 16;
        return FSI_delete(&pid) == 0 ? 0 : errno ? errno : 5;
    }
    if (!t.e->conn)
        return 15;
    return simple_path_op(SMBunlink, t.e, t.path, 1, 0);
}

int DosMove(const char *oldpath, const char *newpath, uint32_t) {
    Target a, b;
    int rc = path_target(oldpath, &a);
    if (rc)
        return rc;
    rc = path_target(newpath, &b);
    // A status of 53 for the new name is reported as 17, the same answer as for two names on
    // different redirections.
    if (rc)
        return rc == 53 ? 17 : rc;
    // The rename is a single operation of one server or one file system, so both names must lead
    // to the same entry; moving from C: to a network drive gives 17.
    if (a.e != b.e)
        return 17;
    if (is_local(a.e)) {
        need_fsi();
        FSI_pathid pa, pb;
        if (FSI_getpathid(a.path, a.path, 2, &pa) < 0 || !(pa.xs.valid & 1))
            return 3;
        // The target need not exist, so valid is not tested here as it is for the source.
        if (FSI_getpathid(b.path, b.path, 2, &pb) < 0)
            return 3;
        return FSI_rename(&pa, &pb) == 0 ? 0 : fsi_status(2);
    }
    uxconn *c;
    if (!a.e->conn)
        return 15;
    if ((rc = live(a.e, &c)) || (rc = start(SMBmv, a.e)))
        return rc;
    Req q;
    q.words(1);
    q.byte(4);
    q.text(a.path);
    q.byte(4);
    q.text(b.path);
    return exchange(c, q);
}

int DosMkDir(const char *path, uint32_t) {
    Target t;
    int rc = path_target(path, &t);
    if (rc)
        return rc;
    if (is_local(t.e)) {
        need_fsi();
        FSI_pathid pid;
        if (FSI_getpathid(t.path, t.path, 2, &pid) < 0)
            return 3;
        if (pid.xs.valid & 1)
            return 80;
        int result = 0;
        // EEXIST can still occur when someone else creates the directory after the lookup; it
        // gives the same 80 as the test above.
        if (FSI_mkdir(&pid, 0777, UserId, GroupId, &result) != 0)
            return errno == EEXIST ? 80 : 5;
        return 0;
    }
    if (!t.e->conn)
        return 15;
    return simple_path_op(SMBmkdir, t.e, t.path, 0, 0);
}

int DosRmDir(const char *path, uint32_t) {
    Target t;
    int rc = path_target(path, &t);
    if (rc)
        return rc;
    if (is_local(t.e)) {
        need_fsi();
        FSI_pathid pid;
        if (FSI_getpathid(t.path, t.path, 2, &pid) < 0 || !(pid.xs.valid & 1))
            return 3;
        // As in DosDelete, the working directory of the process cannot be removed.
        if (is_current_dir(pid.fullpath))
            return 16;
        return FSI_rmdir(&pid) == 0 ? 0 : fsi_status(2);
    }
    if (!t.e->conn)
        return 15;
    return simple_path_op(SMBrmdir, t.e, t.path, 0, 0);
}

// Disk free record: total clusters, free clusters, sectors per cluster, bytes per sector.
int _dos_getdiskfree(unsigned drive, uint32_t *info) {
    int rc = initredir();
    if (rc)
        return rc;
    if (drive == 3) {
        need_fsi();
        struct svr5_statvfs vfs;
        FSI_pathid pid;
        char path[PATHFIX_SIZE];
        pathfix(&diskuse[2], "", path, '/');
        // Tries the current directory of drive C: first and falls back to the root, so a directory
        // that has vanished does not fail the query.
        if ((FSI_getpathid(path, FSI_nullstr, 0, &pid) < 0 || FSI_statvfs(&pid, &vfs) != 0) &&
            (FSI_getpathid("/", FSI_nullstr, 0, &pid) < 0 || FSI_statvfs(&pid, &vfs) != 0))
            return 2140;
        uint64_t blocks = vfs.f_blocks, spc = 4;
        // Doubles the cluster size until the total fits 16 bits: 1000000 blocks give 250000
        // clusters of 4, 125000 of 8 and at last 62500 of 16.
        while (blocks / spc > 65535 && spc < 65535)
            spc *= 2;
        // Blocks reserved for the superuser count as free just for a process that runs as root.
        uint64_t freeb = geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
        info[0] = (uint32_t)(blocks / spc);
        info[1] = (uint32_t)(freeb / spc);
        info[2] = (uint32_t)spc;
        info[3] = (uint32_t)vfs.f_frsize;
        return 0;
    }
    if (drive < 1 || drive > 26)
        return 87;
    useent *e = &diskuse[drive - 1];
    uxconn *c;
    if (!e->conn)
        return 15;
    if ((rc = newsrv(e->remote, &c, nullptr)) || (rc = start(SMBdskattr, e)))
        return rc;
    Req q;
    q.words(0);
    if ((rc = exchange(c, q)))
        return rc;
    if (!resp_has_words(4))
        return ERR_NETFAIL;
    // The server sends the free clusters last while the record wants them second, hence the
    // changed order.
    info[0] = resp_word(0);
    info[2] = resp_word(1);
    info[3] = resp_word(2);
    info[1] = resp_word(3);
    return 0;
}

// Asks over a UNC connection opened for this one query and removed afterwards. *attrs is set just
// when the query succeeds with a word in its reply.
int qfileattrs(const char *path, uint16_t *attrs) {
    int rc = initredir();
    if (rc)
        return rc;
    char unc[PATHFIX_SIZE];
    if (path[0] && path[1] == ':') {
        // A drive path goes through the machine's own administrative share: "C:\dir\f" becomes
        // "\\name\C$\dir\f". A result that does not fit gives 3 and is not sent cut short.
        if (snprintf(unc, sizeof unc, "\\\\%s\\C$%s", getozkname(), path + 2) >= (int)sizeof unc)
            return 3;
    } else if (is_unc(path)) {
        snprintf(unc, sizeof unc, "%s", path);
    } else
        return 15; // the local drive has no connection to ask
    // Finds the end of the share: for "\\srv\pub\dir\f" p stops at "\dir\f", which is the path to
    // ask for, and "\\srv\pub" is kept for the removal.
    char *p = unc + 2;
    while (*p && !is_slash(*p))
        p++;
    if (*p)
        p++;
    while (*p && !is_slash(*p))
        p++;
    char share[PATHFIX_SIZE];
    snprintf(share, sizeof share, "%.*s", (int)(p - unc), unc);
    useent *e;
    if ((rc = UNCconnect(unc, USE_DISK, &e)))
        return rc;
    rc = simple_path_op(SMBgetatr, e, *p ? p : "\\", 0, 0, true);
    if (rc == 0 && resp_has_words(1))
        *attrs = (uint16_t)resp_word(0);
    // The connection is removed even after a failed query; the removal's own status is returned
    // just when the query went well.
    int del = NetUseDel(nullptr, share, 0);
    return rc ? rc : del;
}

int uxqfhandstate(uint16_t handle, uint16_t *mode) {
    uxhandle *h;
    uxconn *c;
    // Unlike the file operations, a handle whose session was lost gives 6 here too and not 55.
    if (getserv(handle, &h, &c))
        return 6;
    *mode = h->mode;
    return 0;
}

int uxqhandtype(uint16_t handle, uint16_t *type, uint16_t *attrs) {
    uxhandle *h;
    uxconn *c;
    // Just checks the handle; type and attributes are reported as 0 for any valid one.
    if (getserv(handle, &h, &c))
        return 6;
    *type = 0;
    *attrs = 0;
    return 0;
}

// Gives out the descriptor of the session, which other files on the same connection share. It is
// not a duplicate, so closing it would end the session for them too.
int uxhandletovc(uint16_t handle, int *fd) {
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    if (rc)
        return 6;
    if (h->local)
        return 6;
    if (c->fd < 0)
        return 55;
    *fd = c->fd;
    return 0;
}

int uxduphandle(uint16_t handle, uint16_t *out) {
    // Tests the table directly and not through getserv, so a handle whose session is lost can
    // still be duplicated.
    if (!handles || handle < HANDLE_BASE || handle >= HANDLE_BASE + NHANDLES ||
        !handles[handle - HANDLE_BASE].use)
        return 6;
    int index;
    int rc = handalloc(&index);
    if (rc)
        return rc;
    uxhandle *h = &handles[handle - HANDLE_BASE];
    // The copy has its own position from here on but shares the open file; closeX recognises such
    // a pair by the equal fid, use and conn.
    handles[index] = *h;
    if (h->path) {
        size_t n = strlen(h->path) + 1;
        // The struct copy also copied the path pointer. It is replaced with a new string, or with
        // null if that fails, so that two closes never free the same memory.
        if ((handles[index].path = (char *)lmmalloc(n)))
            memcpy(handles[index].path, h->path, n);
    }
    *out = (uint16_t)(HANDLE_BASE + index);
    return 0;
}

// Returns a pointer into the connection, which the caller must not free and which lasts no longer
// than the connection. Null means a bad handle, a local file or a password that could not be
// hashed.
unsigned char *_ux_UserSessionKey(uint16_t handle) {
    uxhandle *h;
    uxconn *c;
    if (getserv(handle, &h, &c) || h->local)
        return nullptr;
    if (Ini_int_value(INI_LMCOMPATIBILITYLEVEL) > 1)
        return c->sesskey;
    MBSCHAR_STRING pw;
    // One byte longer than the 16 copied, so the string ends in a zero even if the password fills
    // its field.
    char text[17] = {};
    memcpy(text, c->password, 16);
    RtlInitMbsCharString(&pw, text);
    BOOLEAN ntp = 0, lmp = 0;
    unsigned char nt[16], lm[16];
    NTSTATUS st = ComputeOwfPasswords(&pw, &ntp, nt, &lmp, lm);
    explicit_bzero(text, sizeof text);
    if (st != 0) {
        explicit_bzero(nt, sizeof nt);
        explicit_bzero(lm, sizeof lm);
        return nullptr;
    }
    if (c->action & 0x02) {
        // In this case the key is the first 8 bytes of the LM hash followed by 8 zero bytes.
        memset(c->sesskey, 0, 16);
        memcpy(c->sesskey, lm, 8);
    } else if (SystemFunction011(nt, c->sesskey) != 0)
        c->sesskey[0] = 0;
    // The hashes are as sensitive as the password, so the error exit above clears them as well.
    explicit_bzero(nt, sizeof nt);
    explicit_bzero(lm, sizeof lm);
    return c->sesskey;
}

int lmtransact(const char *server, const void *params, uint16_t plen, const void *data,
               uint16_t dlen, void *rparams, uint16_t rpsize, void *rdata, uint16_t rdsize,
               uint16_t *rdlen) {
    return lmtransactp(server, params, plen, data, dlen, rparams, rpsize, nullptr, rdata, rdsize,
                       rdlen);
}

int lmtransactp(const char *server, const void *params, uint16_t plen, const void *data,
                uint16_t dlen, void *rparams, uint16_t rpsize, uint16_t *rplen, void *rdata,
                uint16_t rdsize, uint16_t *rdlen) {
    char canon[20];
    // The name is checked before a session is attempted. canon just receives the checked form;
    // newsrv gets the name as the caller wrote it.
    if (!server || !is_slash(server[0]) || !is_slash(server[1]) ||
        I_NetNameCanonicalize(nullptr, server + 2, canon, sizeof canon, NAMETYPE_COMPUTER, 0) !=
            0 ||
        strlen(server + 2) > 16)
        return 2351;
    uxconn *c;
    int rc = newsrv(server, &c, nullptr);
    if (rc)
        return rc;
    if ((rc = ipclink(c)))
        return rc;
    // Room for the request, and for a reply of both reply sizes besides its header.
    uint32_t room = (uint32_t)plen + dlen + 78;
    // The larger need wins: 50 parameter bytes ask for 128, but reply buffers of 8 and 4096 bytes
    // raise that to 4232.
    if (room < (uint32_t)rpsize + rdsize + 128)
        room = (uint32_t)rpsize + rdsize + 128;
    if ((rc = _initbuf(SMBtrans, room)))
        return rc;
    put16(Bigbuf + 24, c->ipctid);
    Req q;
    q.words(14);
    q.word(0, plen);
    q.word(1, dlen);
    q.word(2, rpsize);
    q.word(3, rdsize);
    q.word(9, plen);
    q.word(11, dlen);
    q.bytes(Transname, strlen(Transname) + 1);
    // The offsets can be entered just when the bytes before them are in place, so q.pos is stored
    // immediately before the block it describes.
    q.word(10, (unsigned)q.pos);
    q.bytes(params, plen);
    q.byte(0);
    q.word(12, (unsigned)q.pos);
    q.bytes(data, dlen);
    q.byte(0);
    int wait = plen >= 2 && get16((const unsigned char *)params) == 104;
    Joiner j{(unsigned char *)rparams, (unsigned char *)rdata, rpsize, rdsize};
    uint32_t got = 0;
    // Every failure closes the session here, 234 included, so an incomplete reply never counts as
    // a result.
    rc = transact(c, q.finish(), wait, j, &got, true);
    if (rc == 0 && rdlen)
        *rdlen = (uint16_t)got;
    if (rc == 0 && rplen)
        *rplen = (uint16_t)j.gotp;
    return rc;
}

int lmpipetransact(uint16_t handle, const void *params, uint16_t plen, const void *data,
                   uint16_t dlen, void *rparams, uint16_t rpsize, void *rdata, uint16_t rdsize,
                   uint16_t function, uint32_t timeout, const char *pipename, uint16_t *rdlen) {
    uxhandle *h;
    uxconn *c;
    int rc = getserv(handle, &h, &c);
    // A lost session keeps its own status so that the caller can tell it from a bad handle.
    if (rc)
        return rc == 55 ? 55 : 6;
    if (h->local)
        return 2331;
    if ((rc = ipclink(c)))
        return rc;
    const char *name = pipename ? pipename : "\\PIPE\\";
    uint32_t need = (uint32_t)plen + dlen + rpsize + rdsize + 54 + (uint32_t)strlen(name);
    if (need > 65535 + 64)
        return 87;
    if ((rc = _initbuf(SMBtrans, need)))
        return rc;
    put16(Bigbuf + 24, c->ipctid);
    Req q;
    q.words(16);
    q.word(0, plen);
    q.word(1, dlen);
    q.word(2, rpsize);
    q.word(3, rdsize);
    put32(q.w(6), timeout);
    q.word(9, plen);
    q.word(11, dlen);
    q.word(13, 2);
    q.word(14, function);
    q.word(15, h->fid);
    q.bytes(name, strlen(name) + 1);
    if (plen) {
        // Pads the block to a multiple of 4 from the start of the message: position 85 moves to
        // 88. The offset is stored after the padding.
        while (q.pos % 4)
            q.byte(0);
        q.word(10, (unsigned)q.pos);
        q.bytes(params, plen);
        q.byte(0);
    }
    if (dlen) {
        while (q.pos % 4)
            q.byte(0);
        q.word(12, (unsigned)q.pos);
        q.bytes(data, dlen);
        q.byte(0);
    }
    if (!q.ok || q.pos > 65535)
        return 87;
    Joiner j{(unsigned char *)rparams, (unsigned char *)rdata, rpsize, rdsize};
    uint32_t got = 0;
    rc = transact(c, q.finish(), 0, j, &got, false);
    // With 234 the buffer holds the first part of a longer message, so its length is reported as
    // well.
    if ((rc == 0 || rc == 234) && rdlen)
        *rdlen = (uint16_t)got;
    return rc;
}

// Waits with a pipe transaction that names the pipe and needs no open file. lmpipetransact takes a
// handle, so a table slot is borrowed for the length of the call.
int waitnmpipe(const char *name, uint32_t timeout) {
    int rc = initredir();
    if (rc)
        return rc;
    int index;
    if ((rc = handalloc(&index)))
        return rc;
    if (!is_system_name(name))
        return 3;
    char share[PATHFIX_SIZE];
    const char *rest = name;
    if (is_unc(name)) {
        rest = name + 2;
        while (*rest && !is_slash(*rest))
            rest++;
        snprintf(share, sizeof share, "%.*s\\IPC$", (int)(rest - name), name);
    } else
        snprintf(share, sizeof share, "\\\\%s\\IPC$", getozkname());
    useent *e;
    if ((rc = UNCconnect(share, USE_IPC, &e)))
        return rc;
    char pipe[PATHFIX_SIZE];
    if (pathfix(nullptr, rest, pipe, '\\'))
        return 3;
    uxhandle *h = &handles[index];
    // getserv accepts the borrowed slot just if use is set and the refno matches the connection,
    // so both are filled in.
    memset(h, 0, sizeof *h);
    h->conn = e->conn;
    h->use = e;
    h->refno = e->conn ? e->conn->refno : 0;
    // Both reply sizes are 0, so the Joiner refuses a reply that carries parameters or data.
    rc = lmpipetransact((uint16_t)(HANDLE_BASE + index), nullptr, 0, nullptr, 0, nullptr, 0,
                        nullptr, 0, 0x53, timeout, pipe, nullptr);
    // No file was opened and no path stored, so clearing the slot is enough; closeX would send a
    // close for a file id that does not exist.
    memset(h, 0, sizeof *h);
    return rc;
}

} // extern "C"
