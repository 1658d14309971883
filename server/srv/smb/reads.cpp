// Reads: the core and AndX reads answer with one reply built in the reply buffer (a large
// READ_ANDX sends its own); an unsigned READ_ANDX of a whole range of a disk file sends its data
// from the file to the socket without a copy; READ_RAW sends bare NetBIOS data from the file
// mapping, the read-ahead buffer or the request buffer; READ_MPX answers with a series of
// responses. Every read checks the byte-range locks of other opens in the open-file table first.
#include <stdint.h>
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/locks.h"
#include "srvsmb/namedpipe.h"
#include "srvsmb/oplock.h"
#include "srvsmb/openreg.h"
#include "srvsmb/reads.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "svc/taskmark.h"
#include "srvsmb/trees.h"
#include "svr5/fs.h"
#include "tasks/task.h"
#include "core/scnts.h"

namespace {

constexpr uint32_t kReadData = 0x01, kExecute = 0x20;
constexpr uint64_t kMaxOffset = 0x7FFFFFFFFFFFFFFFull;
// The largest NetBIOS message, and the largest read that fits into one with its headers.
constexpr uint32_t kMaxMessage = 131071;
constexpr uint32_t kMaxLargeRead = kMaxMessage - 60;
// READ_ANDX: bytes from the start of the reply words to the data (12 words, ByteCount, pad).
constexpr uint32_t kAndxData = 27;
// READ: reply words, ByteCount and the data block header.
constexpr uint32_t kCoreData = 15;
// READ_MPX responses: header, 8 words, ByteCount.
constexpr uint32_t kMpxHeader = 51;
constexpr uint8_t kRawActive = 0x08;
// Reads of at least this many bytes go from the file to the socket without a copy when they can;
// below it the copy costs less than the second system call.
constexpr uint32_t kZeroCopyMin = 8192;

int dialect_level(const SmbRequest *req) {
    const DialectRow *d = req->session ? req->session->dialect : nullptr;
    return d ? int(d->level) : 0;
}

int doslocks(const SmbRequest *req) {
    const DialectRow *d = req->session ? req->session->dialect : nullptr;
    return d && (d->protoflags & 0x02) ? 1 : 0;
}

bool nt_family(const SmbRequest *req) {
    const DialectRow *d = req->session ? req->session->dialect : nullptr;
    return d && (d->protoflags & 0x30) == 0x30;
}

uint16_t core_fid(SmbRequest *req, int word) {
    return req->fid != 0xFFFF ? req->fid : req->words[word];
}

uint32_t u32(const SmbRequest *req, int word) {
    return uint32_t(req->words[word + 1]) << 16 | req->words[word];
}

// A pipe's unread bytes of the current message after a read; -1 (unknown) becomes 0 with the
// more-data flag.
int pipe_left(OpenFile *of, int *more) {
    NamedPipe *p = np_ofpipe ? np_ofpipe(of) : nullptr;
    if (!p || p->inproc)
        return 0;
    if (p->msgleft < 0) {
        *more = 1;
        return 0;
    }
    return p->msgleft;
}

// The read-ahead buffer the client asked for holds the whole range.
bool client_buffer_holds(const OpenFile *of, uint64_t off, uint32_t len) {
    if (!of->rabuf || of->seqreads != -1)
        return false;
    uint64_t valid = of->ravalid < 0 ? of->rasize : uint32_t(of->ravalid);
    return off >= of->raoff && off + len <= of->raoff + valid;
}

// The session's connection frames at most this many bytes per raw message.
uint32_t raw_piece_limit(SmbRequest *req) {
    SmbSession *s = req->session;
    int t = srv_transport.tsdusize(s->netidx[0], s->fd);
    uint32_t limit = t > 0 ? uint32_t(t) : 0xFFFF;
    if (limit > kMaxMessage)
        limit = kMaxMessage;
    if (!nt_family(req) && limit > 0xFFFF)
        limit = 0xFFFF;
    return limit;
}

enum ZcCheck { ZC_NO, ZC_YES, ZC_FAILED };

// Whether count bytes at off of the FID can be sent from the file without a copy: a disk file
// without buffered reads or a deferred write, and the whole range before the end of file (a
// short read takes the ordinary path, as do signed replies: sendreply_file refuses them). The
// checks of read_core that the range passes are made here; one that fails is ZC_FAILED with the
// reply error set. Anything else read_core checks and answers itself.
ZcCheck zc_check(SmbRequest *req, uint16_t fid, uint64_t off, uint32_t count, OpenFile **out) {
    if (count < kZeroCopyMin || reply_signed(req) || req->command == 0x13)
        return ZC_NO;
    OpenFile *of = rw_object(req, fid);
    if (!of || of->kind != FO_DISK || !of->fh || of->rabuf || (of->state & FO_WERROR) ||
        (of->dwflags & FO_WRITEBEHIND) || (of->mode & 0x0F) == 1 ||
        !(rw_granted(of) & (kReadData | kExecute)))
        return ZC_NO;
    if (rw_badrange(off, count) || rw_checklock(req, of, fid, off, count, 1) != 0)
        return ZC_FAILED;
    int64_t size = fo_size(of);
    if (size < 0)
        return ZC_FAILED;
    if (off >= uint64_t(size) || count > uint64_t(size) - off)
        return ZC_NO;
    *out = of;
    return ZC_YES;
}

// The reply words of a READ_ANDX that ends the chain: n bytes of data after head bytes of reply.
void readx_words(SmbRequest *req, uint32_t n, uint32_t head, int pipestate) {
    unsigned char *w = req->wordcount;
    memset(req->rwords, 0, sizeof req->rwords);
    req->rwords[2] = uint16_t(pipestate);
    req->rwords[5] = uint16_t(n);
    req->rwords[6] = uint16_t(head);
    req->rwords[7] = uint16_t(n >> 16);
    smb_putwords();
    w[0] = 12;
    w[1] = 0xFF;
    w[2] = 0;
    smb_put16(w + 3, 0);
    // The byte count covers the pad byte in front of the data.
    smb_put16(req->wp, uint16_t(n + 1));
    req->wp[2] = 0;
    smb_put16(req->reply + 24, req->tid);
}

// A READ_ANDX that ends its chain, answered with its data sent from the file: true when it was
// answered (or failed with the reply error set), false when the ordinary path is to answer it.
bool zero_copy_readx(SmbRequest *req, uint16_t fid, uint32_t count, uint64_t off) {
    if (uint8_t(req->words[0]) != 0xFF)
        return false;
    OpenFile *of = nullptr;
    switch (zc_check(req, fid, off, count, &of)) {
    case ZC_NO:
        return false;
    case ZC_FAILED:
        return true;
    case ZC_YES:
        break;
    }
    uint32_t head = uint32_t(req->wordcount + 1 + kAndxData - req->reply);
    readx_words(req, count, head, 0);
    int rc = sendreply_file(req, req->reply, head, of->fh, off, count);
    if (rc == -2)
        return false;
    req->wp = nullptr;
    if (rc == 0)
        of->pos = off + count;
    else
        OZK_TRACE("readx: send of %u bytes from the file failed\n", count);
    return true;
}

// The reply of a large READ_ANDX, sent by the handler: the data is read once, straight into the
// connection's output buffer behind the reply so far, and goes out (signed whole) from there.
void large_readx(SmbRequest *req, uint16_t fid, uint32_t count, uint64_t off, int32_t hint) {
    SmbSession *s = req->session;
    unsigned char *w = req->wordcount;
    uint32_t head = uint32_t(w + 1 + kAndxData - req->reply);
    bool fresh = s->outbuf == nullptr;
    OutBuf *ob = fresh ? outbuf_get() : s->outbuf;
    uint64_t need = ob ? uint64_t(ob->wp - ob->data) + head + count : 0;
    if (!ob || (need > ob->capacity && !outbuf_grow(ob, uint32_t(need)))) {
        if (fresh)
            outbuf_release(ob);
        LMerror(0, 6023, (char *)nullptr);
        req->wp = nullptr;
        return;
    }
    int pipestate = 0, more = 0;
    int n = read_core(req, fid, ob->wp + head, count, off, hint, &pipestate, &more);
    if (n < 0) {
        if (fresh)
            outbuf_release(ob);
        return;
    }
    readx_words(req, uint32_t(n), head, pipestate);
    memcpy(ob->wp, req->reply, head);
    ob->wp += head + uint32_t(n);
    s->outbuf = ob;
    if (sendreply(req, ob->wp, 0, 0) != 0)
        OZK_TRACE("readx: send of %u bytes failed\n", uint32_t(n));
    req->wp = nullptr;
}

} // namespace

OpenFile *rw_object(SmbRequest *req, uint16_t fid) {
    void *map = req->tree ? tree_filemap(req->tree) : nullptr;
    if (!map)
        return nullptr;
    void *o = open_mapops->getptr(map, fid);
    return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
}

int rw_checklock(SmbRequest *req, OpenFile *of, uint16_t fid, uint64_t off, uint64_t len,
                 int access) {
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    int r = Filedata_access(dev, ino, 0, off, len, fid, access, tree_key(req->tree), req->pid,
                            doslocks(req));
    if (r == 0)
        return 0;
    if (r == -3)
        seterror(0xC0000054, 1, 33);
    return -1;
}

int rw_badrange(uint64_t off, uint64_t len) {
    if (off > kMaxOffset || len > kMaxOffset - off) {
        seterror(0xC000000D, 2, 1);
        return 1;
    }
    return 0;
}

void rw_replace(uint32_t status, int errclass, int errcode) {
    seterror(0, 0, 0);
    seterror(status, errclass, errcode);
}

uint32_t rw_granted(const OpenFile *of) {
    return GenericMaskToSpecificMask(of->granted, &SepFileMapping);
}

uint32_t rw_maxraw(void) {
    uint32_t n = srv_param(SC_MAXRAWSIZE, 32768);
    if (n == 0)
        return 32768;
    return n < 8192 ? 8192 : n > 65535 ? 65535 : n;
}

OpenFile *rw_usable(SmbRequest *req, uint16_t fid, uint32_t rights) {
    OpenFile *of = rw_object(req, fid);
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return nullptr;
    }
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return nullptr;
    }
    if (!(rw_granted(of) & rights)) {
        seterror(0xC0000022, 1, 5);
        return nullptr;
    }
    return of;
}

int read_core(SmbRequest *req, uint16_t fid, void *dst, uint32_t n, uint64_t off, int32_t hint,
              int *pipestate, int *more) {
    *pipestate = 0;
    *more = 0;
    OpenFile *of = rw_usable(req, fid, kReadData | kExecute);
    if (!of)
        return -1;
    if (of->kind == FO_SPECIAL) {
        int got = fo_read(of, dst, n, off, hint, more);
        if (got >= 0)
            *pipestate = pipe_left(of, more);
        return got;
    }
    if (rw_badrange(off, n))
        return -1;
    bool lockread = req->command == 0x13;
    if (lockread) {
        if (lock_range(req, of, off, n, fid, req->pid, LOCK_EXCLUSIVE) != 0)
            return -1;
        fo_freebuf(of);
    } else if (rw_checklock(req, of, fid, off, n, 1) != 0) {
        return -1;
    }
    int got = fo_read(of, dst, n, off, hint, more);
    if (got >= 0 && uint32_t(got) == n && !lockread && (hint & 0xFFFF) != 0)
        Defer.add(req, fo_fill_action, of, 0);
    return got;
}

int raw_send(SmbRequest *req, const void *data, uint32_t length, int more) {
    SmbSession *s = req->session;
    if (s->flags & SES_DISCONNECT)
        return -1;
    if (length == 0 && more)
        return 0;
    int max = srv_transport.tsdusize(s->netidx[0], s->fd);
    if (max <= 0 || uint64_t(s->sentpart) + length > uint64_t(max)) {
        OZK_TRACE("raw_send: message of %u bytes over the transport's %d\n", s->sentpart + length,
                  max);
        s->flags |= SES_DISCONNECT;
        s->sentpart = 0;
        return -1;
    }
    taskmark_io(TIO_NETSEND);
    int n = srv_transport.send(s->netidx[0], s->fd, (char *)data, int(length), more ? 1 : 0);
    taskmark_io(TIO_NONE);
    if (n < 0) {
        s->flags |= SES_DISCONNECT;
        s->sentpart = 0;
        return -1;
    }
    s->sentpart = more ? s->sentpart + length : 0;
    if (!more)
        srv_count(SC_SMBS, 1);
    srv_count(SC_BYTESSENT, uint32_t(n));
    return 0;
}

void smb_read(SmbRequest *req) {
    uint16_t fid = core_fid(req, 0);
    uint32_t count = req->words[1];
    uint64_t off = u32(req, 2);
    uint32_t used = uint32_t(req->wordcount + 1 - req->reply);
    uint32_t room = req->replysize > used + kCoreData ? req->replysize - used - kCoreData : 0;
    if (count > room)
        count = room;
    int32_t hint = int32_t(req->words[4]) - int32_t(count);
    unsigned char *data = req->wordcount + 1 + kCoreData;
    int pipestate = 0, more = 0;
    int n = read_core(req, fid, data, count, off, hint, &pipestate, &more);
    if (n < 0)
        return;
    memset(req->rwords, 0, sizeof req->rwords);
    req->rwords[0] = uint16_t(n);
    smb_putwords();
    smb_put16(req->wp, uint16_t(n + 3));
    req->wp[2] = 0x01;
    smb_put16(req->wp + 3, uint16_t(n));
    req->wp += 5 + n;
}

void smb_lockread(SmbRequest *req) {
    smb_read(req);
}

void smb_readx(SmbRequest *req) {
    if (req->fid == 0xFFFF)
        req->fid = req->words[2];
    uint16_t fid = req->fid;
    uint64_t off = u32(req, 3);
    uint64_t count = req->words[5];
    bool large = dialect_level(req) >= 5 && req->nwords >= 12;
    if (large) {
        off |= uint64_t(u32(req, 10)) << 32;
        uint32_t high = u32(req, 7);
        if (high != 0xFFFFFFFF)
            count |= uint64_t(high) << 16;
        if (count > kMaxLargeRead) {
            seterror(0xC000000D, 2, 1);
            return;
        }
    }
    int32_t hint = int32_t(req->words[9]) - int32_t(count);
    unsigned char *data = req->wordcount + 1 + kAndxData;
    uint32_t used = uint32_t(data - req->reply);
    bool fits = used <= req->replysize && count <= req->replysize - used;
    if ((fits || large) && zero_copy_readx(req, fid, uint32_t(count), off))
        return;
    if (!fits) {
        if (!large) {
            seterror(0xC0000023, 2, 83);
            return;
        }
        large_readx(req, fid, uint32_t(count), off, hint);
        return;
    }
    int pipestate = 0, more = 0;
    int n = read_core(req, fid, data, uint32_t(count), off, hint, &pipestate, &more);
    if (n < 0)
        return;
    memset(req->rwords, 0, sizeof req->rwords);
    req->rwords[2] = uint16_t(pipestate);
    req->rwords[5] = uint16_t(n);
    req->rwords[6] = uint16_t(data - req->reply);
    smb_putwords();
    // The byte count covers the pad byte in front of the data.
    smb_put16(req->wp, uint16_t(n + 1));
    req->wp[2] = 0;
    req->wp += 3 + n;
}

void smb_readraw(SmbRequest *req) {
    SmbSession *s = req->session;
    uint16_t fid = core_fid(req, 0);
    uint64_t off = u32(req, 1);
    if (req->nwords >= 10)
        off |= uint64_t(u32(req, 8)) << 32;
    uint32_t remaining = req->words[3];
    // Whatever happens, the answer is raw data: no SMB reply.
    req->wp = nullptr;
    OpenFile *of = rw_object(req, fid);
    bool ok = of != nullptr;
    if (ok && (of->state & FO_WERROR)) {
        fo_writeerror(of);
        ok = false;
    }
    if (ok && !(rw_granted(of) & kReadData))
        ok = false;
    if (ok && of->kind != FO_SPECIAL) {
        if (rw_badrange(off, remaining))
            ok = false;
        else if (!client_buffer_holds(of, off, remaining) &&
                 rw_checklock(req, of, fid, off, remaining, 1) != 0)
            ok = false;
    }
    if (!ok || remaining == 0) {
        raw_send(req, nullptr, 0, 0);
        return;
    }
    uint32_t limit = raw_piece_limit(req);
    uint32_t maxraw = rw_maxraw();
    bool pipe = of->kind == FO_SPECIAL;
    while (remaining > 0) {
        if (s->oplockbreaks > 0) {
            raw_send(req, nullptr, 0, 0);
            break;
        }
        uint32_t piece = remaining < limit ? remaining : limit;
        // The whole answer in one message, all before the end of file: from the file to the
        // socket without a copy.
        if (!pipe && piece == remaining && piece >= kZeroCopyMin && of->fh && !of->rabuf &&
            !(of->dwflags & FO_WRITEBEHIND) && s->sentpart == 0) {
            int64_t size = fo_size(of);
            if (size >= 0 && off < uint64_t(size) && piece <= uint64_t(size) - off &&
                sendreply_file(req, nullptr, 0, of->fh, off, piece) != -2)
                break;
            if (size < 0)
                seterror(0, 0, 0);
        }
        const unsigned char *src = nullptr;
        uint32_t got = 0;
        bool eof = false, pipemore = false, frommap = false;
        FSI_fid *fh = of->fh;
        if (fh && fh->map && svr5_mapstale(fh->map))
            fo_unmap(of);
        if (fh && fh->map && off + piece <= fh->maplen) {
            // The file may have shrunk since it was mapped: only bytes below its end are sent.
            int64_t size = fo_size(of);
            if (size >= 0 && off + piece <= uint64_t(size)) {
                src = static_cast<const unsigned char *>(fh->map) + off;
                got = piece;
                frommap = true;
            }
        }
        unsigned char *buf = nullptr;
        int inbuf = !frommap && !pipe && of->rabuf ? fo_readbuf(of, &buf, piece, off) : -1;
        if (inbuf > 0) {
            got = uint32_t(inbuf);
            src = buf;
            eof = got < piece;
        } else if (!frommap) {
            if (piece > maxraw)
                piece = maxraw;
            if (piece > req->requestsize)
                piece = req->requestsize;
            int more = 0;
            int n = fo_read(of, req->request, piece, off, piece == remaining ? 0 : -1, &more);
            if (n < 0) {
                raw_send(req, nullptr, 0, 0);
                break;
            }
            src = req->request;
            got = uint32_t(n);
            eof = got < piece;
            pipemore = pipe && more;
        }
        bool last = !((got < remaining && !eof) || pipemore);
        if (raw_send(req, src, got, last ? 0 : 1) != 0) {
            if (frommap) {
                // The mapping failed the send: read the piece and send it the ordinary way.
                fo_unmap(of);
                s->flags &= uint8_t(~SES_DISCONNECT);
                continue;
            }
            break;
        }
        if (last)
            break;
        remaining -= got < remaining ? got : remaining;
        off += got;
        s->flags2 |= kRawActive;
        task_yield();
    }
    s->flags2 &= uint8_t(~kRawActive);
}

void smb_readmpx(SmbRequest *req) {
    SmbSession *s = req->session;
    uint16_t fid = core_fid(req, 0);
    uint64_t off = u32(req, 1);
    uint32_t maxcount = req->words[3];
    OpenFile *of = rw_object(req, fid);
    if (!of || !(rw_granted(of) & (kReadData | kExecute))) {
        seterror(0xC0000008, 1, 6);
        return;
    }
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return;
    }
    if (of->kind != FO_SPECIAL) {
        if (rw_badrange(off, maxcount))
            return;
        if (rw_checklock(req, of, fid, off, maxcount, 1) != 0) {
            rw_replace(0xC0000054, 1, 33);
            return;
        }
    }
    uint32_t limit = ses_replymax(s);
    if (limit > req->replysize)
        limit = req->replysize;
    if (limit <= kMpxHeader) {
        seterror(0xC0000023, 2, 83);
        return;
    }
    uint32_t piece = limit < rw_maxraw() ? limit : rw_maxraw();
    if (piece == limit || limit < piece + kMpxHeader)
        piece = limit - kMpxHeader;
    unsigned char *r = req->reply;
    r[4] = 0x1C;
    r[32] = 8;
    unsigned char *data = r + kMpxHeader;
    uint32_t remaining = maxcount, total = 0;
    for (;;) {
        uint32_t n = remaining < piece ? remaining : piece;
        if (n > limit - kMpxHeader)
            n = limit - kMpxHeader;
        int pipestate = 0, more = 0;
        int got = fo_read(of, data, n, off, int32_t(remaining), &more);
        if (got < 0) {
            memset(r + 32, 0, 3);
            sendreply(req, r, 35, 0);
            return;
        }
        if (of->kind == FO_SPECIAL)
            pipestate = pipe_left(of, &more);
        smb_put32(r + 33, uint32_t(off));
        smb_put16(r + 37, uint16_t(maxcount));
        smb_put16(r + 39, uint16_t(pipestate));
        smb_put32(r + 41, 0);
        smb_put16(r + 45, uint16_t(got));
        smb_put16(r + 47, uint16_t(kMpxHeader));
        smb_put16(r + 49, uint16_t(got));
        total += uint32_t(got);
        remaining -= uint32_t(got);
        bool full = uint32_t(got) == n;
        // The pipe state tells of a message's rest; the responses carry no status.
        memset(r + SMBH_STATUS, 0, 4);
        if (got > 0 && ((total != maxcount && full) || more)) {
            if (sendreply(req, r, kMpxHeader + uint32_t(got), 0) != 0)
                return;
            fo_fill(of);
            off += uint32_t(got);
            task_yield();
            continue;
        }
        smb_put16(r + 37, uint16_t(total));
        sendreply(req, r, kMpxHeader + uint32_t(got), 0);
        return;
    }
}
