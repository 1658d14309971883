// Writes: disk writes go through the open-file object, which may defer them until after the
// reply (a failure is then reported by the next request on the FID); print-queue writes go to
// the job's open at its position. Raw writes receive their data as bare NetBIOS messages after
// an interim response; multiplexed writes arrive in secondary requests that get no reply. All
// data is taken from inside the received message only.
#include <poll.h>
#include <stdint.h>
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "srvsmb/closes.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/locks.h"
#include "srvsmb/oplock.h"
#include "srvsmb/reads.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "srvsmb/writes.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "core/scnts.h"

namespace {

// Carries out the write requests of a session. The plain handlers take FID, count, offset and data
// from the request, pass them to disk_write or print_write by the type of the share, and build a
// reply from a result of 0 or more; -1 stands for an error. Raw and multiplexed writes both start
// with raw_check and raw_first, which sends the interim response, and then keep their progress in
// the open-file object. From that point on a failure can no longer go into an ordinary reply, so
// it is marked on the object, and the handlers clear req->wp.
constexpr uint32_t kWriteData = 0x02, kAppendData = 0x04;
constexpr uint16_t kJobFailed = 0x0002;
constexpr int kPrintShare = 1;
// Reply sizes of the raw-write responses: one word, or none.
constexpr uint32_t kOneWord = 37, kNoWords = 35;

// A FID already kept in the request wins over the one in its words; 0xFFFF means none is kept.
uint16_t core_fid(SmbRequest *req, int word) {
    return req->fid != 0xFFFF ? req->fid : req->words[word];
}

// The low word comes first: the words 0x0000, 0x0001 give 65536.
uint32_t u32(const SmbRequest *req, int word) {
    return uint32_t(req->words[word + 1]) << 16 | req->words[word];
}

bool print_share(const SmbRequest *req) {
    return req->tree && tree_sharetype(req->tree) == kPrintShare;
}

bool writebehind_allowed() {
    return srv_param(SC_WRITEBEHIND, 1) != 0 && srv_param(SC_UNIXQUOTAS, 0) == 0;
}

void bad_data() {
    seterror(0xC000000D, 2, 1);
}

// The data of a request at DataOffset from the SMB header: it must lie after the request's
// words and inside the received message (no data: any offset).
const unsigned char *data_at(const SmbRequest *req, uint16_t offset, uint32_t length) {
    const unsigned char *start = req->request + offset;
    // Skips one byte, the words and the two-byte count after them; with 12 words the byte area
    // starts 27 bytes after cmdpos.
    const unsigned char *bytes = req->cmdpos + 1 + 2 * req->nwords + 2;
    // Must not be null, as callers take null for bad data.
    if (length == 0)
        return bytes;
    // The test against dataend comes before the subtraction, so the difference cannot be negative.
    // Comparing the length with what remains avoids adding it to the pointer.
    if (start < bytes || start > req->dataend || uint64_t(req->dataend - start) < length)
        return nullptr;
    return start;
}

// The data block of a core write: the first element of the byte area, in format 0x01.
const unsigned char *data_block(const SmbRequest *req, uint32_t *length) {
    // On failure *length is left alone, so the caller must set it beforehand.
    if (req->nelems < 1 || req->elems[0].format != 0x01)
        return nullptr;
    *length = req->elems[0].length;
    return reinterpret_cast<const unsigned char *>(req->elems[0].data);
}

// The reply of a write that took `n` bytes: the count in word `word` of otherwise zero words,
// no bytes.
void written_reply(SmbRequest *req, int word, int n) {
    memset(req->rwords, 0, sizeof req->rwords);
    req->rwords[word] = uint16_t(n);
    smb_putwords();
    req->wp += 2;
}

// A reply of the raw-write family built in the reply buffer: the header as received, the
// command, WordCount and the words.
uint32_t raw_reply(SmbRequest *req, int nwords, uint16_t word0) {
    // The header takes 32 bytes, WordCount stands at 32 and the words start at 33. With the
    // two-byte count that makes 35 bytes, or 37 with one word. Only 0 or 1 may be passed for
    // nwords, because the returned size knows no other case.
    unsigned char *r = req->reply;
    r[32] = uint8_t(nwords);
    if (nwords)
        smb_put16(r + 33, word0);
    smb_put16(r + 33 + 2 * nwords, 0);
    smb_put16(r + 24, req->tid);
    return nwords ? kOneWord : kNoWords;
}

// The raw-write buffer with room for the whole write, emptied; false when it cannot be made.
bool raw_buffer(OpenFile *of, uint32_t total) {
    // The buffer only grows, and pointer and capacity change together after a successful
    // allocation, so a failure leaves the old pair matching.
    if (of->rawcap < total) {
        unsigned char *b = static_cast<unsigned char *>(lmrealloc(of->rawbuf, total));
        if (!b)
            return false;
        of->rawbuf = b;
        of->rawcap = total;
    }
    of->rawlen = 0;
    // A write of 0 bytes needs no buffer and succeeds without one.
    return of->rawbuf != nullptr || total == 0;
}

// The unlock WRITE_AND_UNLOCK leaves for after its reply.
struct UnlockAfter {
    OpenFile *of;
    uint64_t off, len;
    uint16_t fid, pid;
};

void unlock_action(void *arg) {
    UnlockAfter *u = static_cast<UnlockAfter *>(arg);
    SmbRequest *req = srv_curreq();
    // The file may have been closed, or its FID given to another open, since the reply. The stored
    // pointer is therefore only compared, and used once the FID still leads to the same object.
    if (req && rw_object(req, u->fid) == u->of)
        unlock_range(req, u->of, u->off, u->len, u->fid, u->pid);
    lmfree(u);
}

// Ends a multiplexed write. The pointer must become null, as smb_writempx refuses a new one while
// it is set.
void drop_mpx(OpenFile *of) {
    lmfree(of->data);
    of->data = nullptr;
}

} // namespace

int disk_write(SmbRequest *req, uint16_t fid, const void *data, uint32_t n, uint64_t off, int flags,
               int32_t hint) {
    OpenFile *of = rw_usable(req, fid, kWriteData | kAppendData);
    if (!of)
        return -1;
    uint32_t h = hint < 0 ? 0 : uint32_t(hint);
    // A special object takes no part in the range, lock and size checks, the deferral or the
    // unlocking below.
    if (of->kind == FO_SPECIAL)
        return fo_write(of, data, n, off, 0, h);
    if (rw_badrange(off, n))
        return -1;
    // smb_writeunlock shares all its code with smb_write, so the command is what tells the two
    // apart here.
    bool unlocking = req->command == 0x14;
    bool held = false;
    if (unlocking) {
        uint64_t dev = 0, ino = 0;
        fo_fileid(of, &dev, &ino, nullptr);
        // The lock is looked for under this FID, process id and tree. Without it the data is still
        // written, but not deferred, and the request ends in an error further down.
        held = Filedata_checklock(dev, ino, 0, off, n, fid, req->pid, tree_key(req->tree)) == 0;
        if (!held)
            flags &= ~DW_WRITEBEHIND;
    }
    if (rw_checklock(req, of, fid, off, n, 2) != 0)
        return -1;
    int done = 0;
    // A write of no bytes sets the file's size to its offset: count 0 at offset 4096 makes it 4096
    // bytes long. The result is then 0, which still counts as success.
    if (flags & DW_SETSIZE) {
        if (!fo_checksize(of, off) || fo_truncate(of, off) != 0)
            return -1;
    } else {
        // The size limit is checked on the real end before a write is accepted for later.
        if (n > 0 && !fo_checksize(of, off + n))
            return -1;
        // A deferred write was acknowledged whole: it is repeated until all of it is written.
        int fl = flags & (DW_WRITEBEHIND | DW_WRITEALL);
        if (fl & DW_WRITEBEHIND)
            fl |= DW_WRITEALL;
        done = fo_write(of, data, n, off, fl, h);
        if (done < 0)
            return -1;
        // Deferral is only a request to fo_write. The object's own flag tells whether data was
        // really held back and needs a flush after the reply.
        if ((flags & DW_WRITEBEHIND) && (of->dwflags & FO_WRITEBEHIND))
            Defer.add(req, fo_flush_action, of, 1);
    }
    if (unlocking && held) {
        UnlockAfter *u = static_cast<UnlockAfter *>(lmmalloc(sizeof(UnlockAfter)));
        if (u) {
            *u = UnlockAfter{of, off, n, fid, req->pid};
            Defer.add(req, unlock_action, u, 1);
        } else {
            // Without memory for the record the unlock happens now. Deferred data must go out
            // first, or another client could lock the range and read the old contents.
            fo_flushwrite(of);
            unlock_range(req, of, off, n, fid, req->pid);
        }
    }
    if (unlocking && !held) {
        seterror(0xC0000054, 1, 33);
        return -1;
    }
    return done;
}

int print_write(SmbRequest *req, uint16_t fid, const void *data, uint32_t n) {
    OpenFile *of = rw_object(req, fid);
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return -1;
    }
    // Missing data spoils the whole job, not just this request: the flag set here makes the next
    // writes on the object fail.
    if (!data) {
        seterror(0xC0982001, 2, 1);
        fo_setflags(of, uint16_t(fo_getflags(of) | kJobFailed));
        return -1;
    }
    if (fo_getflags(of) & kJobFailed) {
        seterror(0xC0000222, 2, 1);
        return -1;
    }
    // The data goes to the object's current position; an offset in the request plays no part.
    int done = fo_write(of, data, n, fo_getpos(of), 0, 0);
    if (done < 0 || uint32_t(done) != n) {
        fo_setflags(of, uint16_t(fo_getflags(of) | kJobFailed));
        // Only a short write needs an error set here; a negative result is passed on with whatever
        // fo_write reported.
        if (done >= 0)
            seterror(0xC000007F, 1, 112);
        return -1;
    }
    return done;
}

int raw_check(SmbRequest *req, OpenFile **out, uint32_t *count, uint64_t *off, uint32_t *timeout,
              int *writethrough) {
    uint16_t fid = core_fid(req, 0);
    *count = req->words[1];
    *off = u32(req, 3);
    // The longer form carries the high half of the offset in words 12 and 13: a 1 in word 12 adds
    // 4 GiB.
    if (req->command == 0x1D && req->nwords >= 14)
        *off |= uint64_t(u32(req, 12)) << 32;
    *timeout = u32(req, 5);
    *writethrough = req->words[7] & 0x01;
    OpenFile *of = rw_object(req, fid);
    *out = of;
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return -1;
    }
    // The outputs are filled by now, so callers can use them for these kinds too, though the
    // remaining checks are skipped.
    if (of->kind == FO_SPECIAL || of->kind == FO_PRINT)
        return 0;
    // A failure left by an earlier write whose reply had already gone out is reported here, and
    // the new write is not begun.
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return -1;
    }
    if (!(rw_granted(of) & kWriteData)) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    if (rw_badrange(*off, *count))
        return -1;
    // Covers the whole announced range at once. smb_writeraw relies on this and checks no locks
    // while the data comes in.
    if (rw_checklock(req, of, fid, *off, *count, 2) != 0) {
        rw_replace(0xC0000054, 2, 251);
        return -1;
    }
    return 0;
}

int raw_first(SmbRequest *req, OpenFile *of, uint32_t *count, uint64_t *off, uint32_t *written,
              int writenow, int datapresent) {
    uint32_t len = kNoWords;
    if (datapresent) {
        uint32_t dlen = req->words[10];
        const unsigned char *data = data_at(req, req->words[11], dlen);
        if (!data)
            dlen = 0;
        bool now = writenow != 0;
        // Print data goes to the job's position whatever offset was sent, and is written
        // immediately even if the caller wanted it collected.
        if (print_share(req)) {
            *off = fo_getpos(of);
            now = true;
        } else if (!now) {
            // Without room the data is written at once instead. Collected bytes count as written
            // below, although they are only in the buffer.
            if (raw_buffer(of, *count) && dlen <= of->rawcap) {
                if (dlen)
                    memcpy(of->rawbuf, data, dlen);
                of->rawlen = dlen;
            } else {
                now = true;
            }
        }
        if (now && dlen > 0) {
            // The last argument is the number of announced bytes still to come: with 60000
            // announced and 4000 here it is 56000.
            int done = fo_write(of, data, dlen, *off, 0, *count - dlen);
            if (done < 0 || uint32_t(done) != dlen) {
                // The error response carries the bytes really written so far. It is sent here, so
                // on -1 the caller must not send another.
                uint32_t total = *written + (done > 0 ? uint32_t(done) : 0);
                rw_replace(0xC0000222, 1, 29);
                req->reply[4] = 0x20;
                sendreply(req, req->reply, raw_reply(req, 1, uint16_t(total)), 0);
                return -1;
            }
        }
        *count -= dlen;
        *off += dlen;
        *written += dlen;
        // Count, offset and written total have moved past the data of this request, so the caller
        // goes on with the rest only.
        len = raw_reply(req, 1, 0xFFFF);
    } else {
        len = raw_reply(req, 0, 0);
    }
    sendreply(req, req->reply, len, 0);
    return 0;
}

void raw_complete(SmbRequest *req, OpenFile *of, uint32_t count, int setcmd) {
    if (setcmd)
        req->reply[4] = 0x20;
    // The status is cleared before the error check: a pending write error can then put its own
    // status in, while a success does not keep an old one.
    memset(req->reply + SMBH_STATUS, 0, 4);
    if (of && (of->state & FO_WERROR))
        fo_writeerror(of);
    sendreply(req, req->reply, raw_reply(req, 1, uint16_t(count)), 0);
}

void smb_write(SmbRequest *req) {
    uint16_t fid = core_fid(req, 0);
    uint32_t count = req->words[1];
    uint64_t off = u32(req, 2);
    uint32_t have = 0;
    const unsigned char *data = data_block(req, &have);
    int n;
    if (print_share(req)) {
        // Missing data is let through on a print share, because print_write then marks the job as
        // failed.
        if (data && count > have) {
            bad_data();
            return;
        }
        n = print_write(req, fid, data, data ? count : 0);
    } else {
        if (!data) {
            seterror(0xC0982001, 2, 1);
            return;
        }
        if (count > have) {
            bad_data();
            return;
        }
        // The data plus 48 bytes must fit the session's buffer size: with 4356, a count of 4308
        // passes and 4309 does not.
        if (count + 48 > req->session->maxbuf) {
            seterror(0xC0000023, 2, 83);
            return;
        }
        int flags = count == 0 ? DW_SETSIZE : writebehind_allowed() ? DW_WRITEBEHIND : 0;
        // Word 4 includes this write, so the count is taken off: 3000 less 1000 leaves a hint of
        // 2000. A negative result is taken as 0 in disk_write.
        n = disk_write(req, fid, data, count, off, flags, int32_t(req->words[4]) - int32_t(count));
    }
    if (n >= 0)
        written_reply(req, 0, n);
}

void smb_writeunlock(SmbRequest *req) {
    smb_write(req);
}

void smb_writex(SmbRequest *req) {
    // Kept in the request so that core_fid prefers it from here on.
    if (req->fid == 0xFFFF)
        req->fid = req->words[2];
    uint16_t fid = req->fid;
    uint64_t off = u32(req, 3);
    if (req->nwords >= 14)
        off |= uint64_t(u32(req, 12)) << 32;
    uint32_t timeout = u32(req, 5);
    uint16_t mode = req->words[7];
    uint32_t count = req->words[10];
    const unsigned char *data = data_at(req, req->words[11], count);
    if (!data) {
        bad_data();
        return;
    }
    int n;
    if (print_share(req)) {
        n = print_write(req, fid, data, count);
    } else {
        int flags = 0;
        if (count == 0)
            flags = DW_SETSIZE;
        else if (writebehind_allowed() && !(mode & 0x01))
            flags = DW_WRITEBEHIND;
        // A timeout of all ones asks for the write to be repeated until all data is written.
        if (timeout == 0xFFFFFFFF)
            flags |= DW_WRITEALL;
        n = disk_write(req, fid, data, count, off, flags, req->words[8]);
        // The object is looked up again and may be gone. The mark is set even if this write
        // failed.
        OpenFile *of = (mode & 0x01) ? rw_object(req, fid) : nullptr;
        if (of)
            of->state |= FO_SYNCCLOSE;
    }
    if (n >= 0)
        written_reply(req, 2, n);
}

void smb_writeclose(SmbRequest *req) {
    uint16_t fid = core_fid(req, 0);
    uint32_t count = req->words[1];
    uint64_t off = u32(req, 2);
    uint16_t bc = 0;
    const unsigned char *bytes = smb_bytes(req, &bc);
    // One byte precedes the data, so a byte count of 101 holds 100 bytes of it. The test for 0
    // keeps the subtraction from wrapping to a huge length.
    uint32_t have = bc > 0 ? bc - 1u : 0;
    int n = -1;
    if (count > have)
        bad_data();
    else if (print_share(req))
        n = print_write(req, fid, bytes + 1, count);
    else
        n = disk_write(req, fid, bytes + 1, count, off, DW_WRITEALL, 0);
    OpenFile *of = rw_object(req, fid);
    if (of && !(of->state & FO_DELETE) && set_closetime(of, req->words[4], req->words[5]) == 0)
        of->closetime = 0;
    // The file is closed even when the write failed. For that reason the write above is not
    // deferred, and its result is kept for the reply.
    fid_close(req, fid);
    if (n >= 0)
        written_reply(req, 0, n);
}

void smb_writeraw(SmbRequest *req) {
    SmbSession *s = req->session;
    OpenFile *of = nullptr;
    uint32_t count = 0, timeout = 0;
    uint64_t off = 0;
    int wt = 0;
    if (raw_check(req, &of, &count, &off, &timeout, &wt) != 0)
        return;
    bool present = req->nwords > 11;
    if (present) {
        uint32_t dlen = req->words[10];
        // A first part longer than the announced count must be refused before raw_first, which
        // subtracts it from the unsigned count.
        if (!data_at(req, req->words[11], dlen) || dlen > count) {
            bad_data();
            return;
        }
    }
    if (print_share(req))
        off = fo_getpos(of);
    if (wt)
        of->state |= FO_SYNCCLOSE;
    // Data is collected only if no final response is due, the share is not a print share and the
    // buffer could be made. Otherwise each piece is written as it arrives.
    bool collect = !wt && !print_share(req) && raw_buffer(of, count);
    // The buffer also holds the part sent with the request, so it must be written from here, not
    // from the offset raw_first has moved on.
    uint64_t start = off;
    uint32_t written = 0;
    if (raw_first(req, of, &count, &off, &written, collect ? 0 : 1, present) != 0)
        return;
    uint32_t limit = uint32_t(srv_transport.tsdusize(s->netidx[0], s->fd));
    uint32_t maxraw = rw_maxraw();
    uint32_t piece = limit > 0 && limit < maxraw ? limit : maxraw;
    // Pieces that are not collected are received into the request buffer and must fit it.
    if (piece > req->requestsize)
        piece = req->requestsize;
    // Without threads the task pauses until the socket has data. The entry made here must be
    // removed again after the loop, whichever way the loop ends.
    bool single = !GetUseThread();
    if (single)
        fpoll_push(s->fd, smbwork_wake, task_get_taskid(), s->fd, POLLIN);
    bool failed = false, complete = count == 0;
    while (!complete) {
        if (single && (task_pause() != 0 || (s->flags & SES_DISCONNECT))) {
            // A failed pause is treated as the end of the session, which also holds back the final
            // response.
            s->flags |= SES_DISCONNECT;
            failed = true;
            break;
        }
        int flags = 0;
        // Collected data goes straight into the raw-write buffer, at most the rest of the
        // announced count; bytes beyond it are received into the request buffer and dropped.
        bool direct = collect && count > 0 && !failed;
        unsigned char *into = direct ? of->rawbuf + of->rawlen : req->request;
        int n = recv_raw(req, into, direct && count < piece ? count : piece, &flags);
        if (n < 0) {
            failed = true;
            break;
        }
        // The first flag bit says that more of the message follows. The loop runs to the message's
        // end even after a failed write or a used-up count, or the rest would be taken for the
        // next request.
        complete = !(flags & 1);
        uint32_t use = uint32_t(n) < count ? uint32_t(n) : count;
        if (use > 0 && !failed) {
            if (collect) {
                of->rawlen += use;
            } else {
                int done = fo_write(of, req->request, use, off, 0, count - use);
                if (done < 0 || uint32_t(done) != use) {
                    fo_markwriteerror(of);
                    failed = true;
                }
                off += use;
                written += done > 0 ? uint32_t(done) : 0;
            }
        }
        count -= use;
    }
    if (single)
        fpoll_pop(s->fd);
    // The collected data goes out in one write from the original offset. A short write counts as a
    // failure.
    if (collect && !failed && of->rawlen > 0) {
        int flags = writebehind_allowed() ? FO_WRITEBEHIND : 0;
        int done = fo_write(of, of->rawbuf, of->rawlen, start, flags, 0);
        if (done < 0 || uint32_t(done) != of->rawlen)
            failed = true;
        else if (of->dwflags & FO_WRITEBEHIND)
            Defer.add(req, fo_flush_action, of, 1);
        written = done > 0 ? uint32_t(done) : 0;
    }
    // A remaining count means the client sent less than it announced, which is marked as a write
    // error too.
    if (failed || count > 0)
        fo_markwriteerror(of);
    // Only a write-through request gets a final response; for others the mark on the object is
    // what tells of a failure.
    if (wt && !(s->flags & SES_DISCONNECT))
        raw_complete(req, of, written, present);
    // The responses have been sent by hand, so no ordinary reply is left to build.
    req->wp = nullptr;
}

void smb_writempx(SmbRequest *req) {
    OpenFile *of = nullptr;
    uint32_t count = 0, timeout = 0;
    uint64_t off = 0;
    int wt = 0;
    if (raw_check(req, &of, &count, &off, &timeout, &wt) != 0)
        return;
    // The object has room for one record, so a second multiplexed write cannot start before the
    // first is finished.
    if (of->data) {
        seterror(0xC0000001, 2, 251);
        return;
    }
    uint32_t dlen = req->words[10];
    if (!data_at(req, req->words[11], dlen) || dlen > count) {
        bad_data();
        return;
    }
    // Allocated before the interim response goes out, while a lack of memory can still be answered
    // with an ordinary error.
    MpxWrite *rec = static_cast<MpxWrite *>(lmcalloc(1, sizeof(MpxWrite)));
    if (!rec) {
        seterror(0xC0000205, 2, 251);
        return;
    }
    uint32_t total = count, written = 0;
    if (raw_first(req, of, &count, &off, &written, 1, 1) != 0) {
        lmfree(rec);
        return;
    }
    req->wp = nullptr;
    if (written >= total) {
        // Everything came with this request.
        if (wt)
            raw_complete(req, of, written, 1);
        lmfree(rec);
        return;
    }
    *rec = MpxWrite{written, written, uint32_t(wt), timeout};
    // The object holds the record from here on, until drop_mpx frees it.
    of->data = rec;
}

void smb_writempxs(SmbRequest *req) {
    req->wp = nullptr;
    uint16_t fid = core_fid(req, 0);
    OpenFile *of = rw_object(req, fid);
    // A print object's data pointer is not read as a record. Without a record the request is
    // dropped silently.
    MpxWrite *rec = of && of->kind != FO_PRINT ? static_cast<MpxWrite *>(of->data) : nullptr;
    if (!rec)
        return;
    uint32_t total = req->words[1];
    uint64_t off = u32(req, 2);
    uint32_t dlen = req->words[6];
    const unsigned char *data = data_at(req, req->words[7], dlen);
    if (!data) {
        // Bad data ends the whole transfer, and the error state is left on the object for a later
        // request to report.
        drop_mpx(of);
        of->state |= FO_WERROR;
        return;
    }
    bool ok = true;
    if (of->kind != FO_SPECIAL &&
        (rw_badrange(off, dlen) || rw_checklock(req, of, fid, off, dlen, 2) != 0))
        ok = false;
    if (ok) {
        uint32_t before = rec->received;
        rec->received += dlen;
        // Worked out in signed 64 bits, as the client's numbers need not add up: a total of 1000
        // with 600 received and 500 more gives -100, which is passed on as 0.
        int64_t hint = int64_t(total) - dlen - before;
        int done = fo_write(of, data, dlen, off, 0, hint > 0 ? uint32_t(hint) : 0);
        if (done < 0 || uint32_t(done) != dlen) {
            fo_markwriteerror(of);
            ok = false;
        }
        rec->written += done > 0 ? uint32_t(done) : 0;
        // More is expected, so the record stays for the next secondary request. Completion goes by
        // the bytes written and not by their order.
        if (ok && rec->written < total)
            return;
    }
    if (!ok && !(of->state & FO_WERROR))
        fo_markwriteerror(of);
    // The response reads the written total from the record, so it must be sent before the record
    // is freed.
    if (rec->writethrough) {
        memset(req->reply + SMBH_STATUS, 0, 4);
        raw_complete(req, of, rec->written, 1);
    }
    req->wp = nullptr;
    drop_mpx(of);
}

void smb_newsize(SmbRequest *req) {
    uint16_t fid = core_fid(req, 0);
    uint64_t size = u32(req, 1);
    OpenFile *of = rw_object(req, fid);
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return;
    }
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return;
    }
    // The lock check is made on an empty range at offset 0, and its error is replaced by the one
    // this request reports.
    if (of->kind != FO_SPECIAL && rw_checklock(req, of, fid, 0, 0, 2) != 0) {
        rw_replace(0x40000019, 1, 5);
        return;
    }
    const char *name = fo_name(of);
    if (!name) {
        seterror(0xC0000039, 1, 2);
        return;
    }
    FSI_pathid p;
    if (FSI_getpathid(name, FSI_nullstr, 0, &p) != 0 || !p.xs.valid) {
        seterror(0xC0000034, 2, 4);
        return;
    }
    if (!(rw_granted(of) & kWriteData)) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    uint16_t attr = 0;
    // Unreadable attributes, a hidden file and a failed truncation all give the same error. The
    // order matters: the size is changed last, after the other tests have passed.
    if (getdosattr(&p, &attr) != 0 || (attr & DOSATTR_HIDDEN) || fo_truncate(of, size) != 0) {
        rw_replace(0xC0000022, 1, 5);
        return;
    }
    smb_putwords();
    req->wp += 2;
}
