// Open-file objects. Read-ahead fills and deferred writes run after the reply; the write counters
// of the open-file table keep every process's read-ahead buffer from serving data older than
// the last write by any opener.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <string.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "core/messages.h"
#include "ledger/ledger.h"
#include "svc/alert.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

namespace {

// File type bits as they stand in st_mode; init_obj uses them to tell directories and regular
// files from devices and FIFOs.
constexpr uint32_t kTypeMask = 0170000, kDirType = 0040000, kRegType = 0100000;
// In kilobytes: 0x400000 is 4194304 KB, or 4 GB. A configured maximum at or above this means no
// limit.
constexpr uint32_t kNoLimit = 0x400000;

FoWriteHook write_hook;
const FoPipeOps *pipe_ops;
// Caches the result of fo_sizelimit in bytes, with -1 for no limit. Zero can't be a real limit,
// because the setting is raised to at least 100 KB.
int64_t size_limit; // 0 until first used

// The closing thread: ext4, XFS and btrfs start writing back a file that was truncated and
// written again when its last descriptor closes, which takes as long as writing the data out.
// Such a close is made on a duplicate of the descriptor by this thread, so the client's CLOSE
// is answered at once; the data is in the page cache for every later open all the same.
constexpr int kCloseQueue = 256;
// Guards the queue, both counts, closer_started and deferred_closes. closer_work says that a
// descriptor was queued, closer_idle that nothing is queued or being closed.
pthread_mutex_t closer_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t closer_work = PTHREAD_COND_INITIALIZER, closer_idle = PTHREAD_COND_INITIALIZER;
int close_queue[kCloseQueue];
// A descriptor being closed has left the queue but isn't finished, so it is counted in closing.
// Idle means that both counts are zero.
int queued, closing;
bool closer_started;
uint32_t deferred_closes;

void *closer_main(void *) {
    pthread_mutex_lock(&closer_lock);
    for (;;) {
        while (queued == 0)
            pthread_cond_wait(&closer_work, &closer_lock);
        // Takes the newest entry first. The order doesn't matter, because each entry is an
        // independent duplicate descriptor.
        int fd = close_queue[--queued];
        closing++;
        // The close may take as long as writing out the file, so the lock is released around it.
        // Otherwise every request handing over a descriptor would wait for the disk.
        pthread_mutex_unlock(&closer_lock);
        close(fd);
        pthread_mutex_lock(&closer_lock);
        closing--;
        if (queued == 0 && closing == 0)
            pthread_cond_broadcast(&closer_idle);
    }
    return nullptr;
}

// File systems whose last close of a rewritten file waits for the write-back it starts; a
// network file system's close may report a write error and is never handed over.
bool any_filesystem; // tests: every file system counts as one that flushes at close

// When the file system can't be determined the answer is false, which leads to an ordinary close
// in the request itself.
bool flushes_at_close(int fd) {
    if (any_filesystem)
        return true;
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0)
        return false;
    switch ((unsigned long)sf.f_type) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Closes the open's file, its last close of a written file by the closing thread where the
// file system would make the close wait; false when it was not handed over.
bool close_later(OpenFile *of) {
    FSI_fid *f = of->fh;
    // Only a written file whose handle has this open as its sole user qualifies: no other
    // reference, no pin and no mapping. The file-system test comes last because it costs a system
    // call.
    if ((of->state & FO_SYNCCLOSE) || !(f->fflags & FSI_FF_WRITTEN) || f->refcnt != 1 ||
        f->pincnt != 0 || f->map || f->fdstate < 0 || f->fd < 0 || !flushes_at_close(f->fd))
        return false;
    pthread_mutex_lock(&closer_lock);
    bool room = queued < kCloseQueue;
    if (room && !closer_started) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The thread is started by the first close that needs it. If it can't be created, this
        // close is done by the caller and the next candidate tries again.
        closer_started = pthread_create(&t, &attr, closer_main, nullptr) == 0;
        pthread_attr_destroy(&attr);
        room = closer_started;
    }
    // The lock stays held from the room check until the descriptor is stored, so the free slot
    // can't be taken by another thread. The minimum of 3 keeps the duplicate off the standard
    // descriptors.
    int dup = room ? fcntl(f->fd, F_DUPFD_CLOEXEC, 3) : -1;
    if (dup < 0) {
        pthread_mutex_unlock(&closer_lock);
        return false;
    }
    // The descriptor the file-system interface closes is no longer the file's last.
    FSI_close(f);
    // From here the closing thread owns the duplicate. True tells fo_close that the handle is
    // already closed and must not be closed again.
    close_queue[queued++] = dup;
    deferred_closes++;
    pthread_cond_signal(&closer_work);
    pthread_mutex_unlock(&closer_lock);
    return true;
}

// The low four bits of the mode hold the access: 0 refuses writing, 1 refuses reading, and
// fo_create uses 2, which passes both tests.
uint32_t access_of(const OpenFile *of) {
    return of->mode & 0x0F;
}

// The reply error from the file-system interface's error word (or errno when it has none).
void fsi_error() {
    if (FSI_errno)
        fsierr_status(FSI_errno);
    else
        errno_status(errno);
}

void denied() {
    seterror(0xC0000022, 1, 5);
}
void disk_full() {
    seterror(0xC000007F, 1, 112);
}

uint32_t round4(uint32_t n) {
    return (n + 3) & ~3u;
}

uint32_t readahead_count() {
    return srv_param(SC_READAHEADCOUNT, 2);
}

// Bytes of the buffer usable for a read of len at off (the cursor moves to off).
uint32_t available(OpenFile *of, uint32_t len, uint64_t off) {
    if (!of->rabuf)
        return 0;
    if (of->racursor < 0 || off != of->raoff + uint64_t(of->racursor)) {
        if (off < of->raoff || off >= of->raoff + of->rasize)
            return 0;
        of->racursor = int32_t(off - of->raoff);
    }
    // ravalid is -1 when the fill got all it asked for, so the full size counts. Otherwise it is
    // the number of bytes the fill got, which may be 0.
    uint32_t end = of->ravalid < 0 ? of->rasize : uint32_t(of->ravalid);
    if (uint32_t(of->racursor) > end)
        return 0;
    uint32_t avail = end - uint32_t(of->racursor);
    if (avail >= len)
        return len;
    if (of->ravalid >= 0 && avail > 0)
        return avail;
    return 0;
}

// The value -1 in seqreads marks read-ahead driven by the client's hint; any other value is the
// detector's count of consecutive reads.
bool automatic(const OpenFile *of) {
    return of->seqreads != -1;
}

// Hook operation 2: the buffer still matches the file.
bool buffer_current(OpenFile *of) {
    // A buffer filled on a client hint has no counter snapshot to compare, so it is accepted as it
    // is.
    if (!automatic(of))
        return true;
    if (!write_hook)
        return false;
    // The hook gets a copy, so the snapshot taken by fo_fill stays unchanged for later checks.
    uint32_t c = of->wcount;
    return write_hook(of->dev, of->ino, of->tableid, &c, FO_HOOK_CHECK) == 0;
}

void bump_counter(OpenFile *of) {
    if (write_hook && of->kind == FO_DISK) {
        uint32_t c = 0;
        write_hook(of->dev, of->ino, of->tableid, &c, FO_HOOK_BUMP);
    }
}

// The sequential-read detector: true when read-ahead is due.
bool sequential(OpenFile *of, uint32_t len, uint64_t off) {
    // Zero follows a read that came up short, and -1 is hint mode. Both start afresh here, which
    // also puts the object back into automatic mode.
    if (of->seqreads <= 0 || off != of->nextoff) {
        of->seqreads = 1;
        of->nextoff = off + len;
        return false;
    }
    of->seqreads++;
    of->nextoff = off + len;
    if (uint32_t(of->seqreads) >= readahead_count()) {
        of->lastread = len;
        of->rafill = fo_readahead_size(len);
        // A length above 16384 gives a fill size of 0, so such reads never ask for read-ahead here
        // even when they are sequential.
        return of->rafill > 0;
    }
    return false;
}

// The write itself, against the file-size limit.
int do_write(OpenFile *of, const void *data, uint32_t len, uint64_t off, int flags) {
    int64_t limit = fo_sizelimit();
    if (limit >= 0 && off + len > uint64_t(limit)) {
        errno = EFBIG;
        if (!FSI_errno)
            FSI_errno = FSIE_WRITEFAULT;
        disk_full();
        return -1;
    }
    ssize_t n = 0;
    if (FSI_write(of->fh, data, len, off_t(off), &n) != 0) {
        fsi_error();
        return -1;
    }
    if (n <= 0)
        return 0;
    uint64_t done = uint64_t(n);
    // Without FO_WRITEALL a short write is reported as its partial count. With it the rest is
    // retried until all is written or a write makes no progress.
    if (done < len && (flags & FO_WRITEALL)) {
        while (done < len) {
            ssize_t more = 0;
            if (FSI_write(of->fh, static_cast<const unsigned char *>(data) + done, len - done,
                          off_t(off + done), &more) != 0) {
                fsi_error();
                return -1;
            }
            if (more <= 0)
                break;
            done += uint64_t(more);
        }
    }
    // This object's own buffer may now hold old data and is dropped. The raised counter makes
    // buffer_current fail for automatic buffers that other openers filled earlier.
    fo_freebuf(of);
    bump_counter(of);
    of->pos = off + done;
    return int(done);
}

void init_obj(OpenFile *of, const FSI_pathid *path, uint32_t mode, FoCloseFn cb, uint32_t word) {
    if (path && !(mode & FO_PIPEMODE)) {
        of->dev = path->xs.st.st_dev;
        of->ino = path->xs.st.st_ino;
    }
    of->closecb = cb;
    of->cbword = word;
    of->tableid = uint32_t(-1);
    if (mode & FO_PIPEMODE) {
        of->mode = mode;
        of->buffered = 0;
        of->kind = FO_SPECIAL;
    } else {
        // Without a path the type is 0, and the requested mode is kept.
        uint32_t type = path ? path->xs.st.st_mode & kTypeMask : 0;
        // Devices and FIFOs are opened for reading only.
        if (type == 0 || type == kDirType || type == kRegType || !path || !path->xs.valid)
            of->mode = mode;
        else
            of->mode = 0;
        of->buffered = 1;
        of->kind = FO_DISK;
    }
    // Both fields need -1 rather than the zero left by the allocation: cursor 0 is a valid
    // position, and ravalid 0 would mean a fill that got no data.
    of->racursor = -1;
    of->ravalid = -1;
}

} // namespace

// Rounds the read-ahead to a whole number of reads, so that a run of equal reads ends exactly at
// the buffer's end. 100 gives 1000, 600 gives 4800, 3000 gives 12000 and 5000 gives 15000. Above
// 16384 the result is 0, meaning no read-ahead.
uint32_t fo_readahead_size(uint32_t n) {
    if (n == 0)
        return 0;
    if (n < 1024)
        return 1024 / n > 7 ? n * (1024 / n) : n * 8;
    if (n == 1024 || n == 2048)
        return n * 8;
    if (n < 4096)
        return n * 4;
    return n > 16384 ? 0 : n * (16384 / n);
}

// The setting is read once and kept until fo_resetlimit. The default of 200000 KB gives 204800000
// bytes, and a setting of 50 is raised to 100 KB, or 102400 bytes.
int64_t fo_sizelimit(void) {
    if (size_limit == 0) {
        uint32_t kb = srv_param(SC_MAXFILESIZEINKB, 200000);
        if (kb < 100)
            kb = 100;
        size_limit = kb < kNoLimit ? int64_t(kb) * 1024 : -1;
    }
    return size_limit;
}

void fo_resetlimit(void) {
    size_limit = 0;
}

void fo_sethook(FoWriteHook hook) {
    write_hook = hook;
}

// The counter is found by device and inode alone; the table id passed by the callers is ignored
// and 0 is handed on.
int fo_filedatahook(uint64_t dev, uint64_t ino, uint32_t, uint32_t *counter, int op) {
    return Filedata_writecnt(dev, ino, 0, counter, op);
}

void fo_setpipeops(const FoPipeOps *ops) {
    pipe_ops = ops;
}

// Returns an object without a file handle, or null with the reply error set. The caller owns it
// until fo_handle wraps it for fo_close.
OpenFile *fo_newobj(const FSI_pathid *path, uint32_t mode, FoCloseFn cb, uint32_t word) {
    OpenFile *of = static_cast<OpenFile *>(lmcalloc(1, sizeof(OpenFile)));
    if (!of) {
        seterror(0xC0000205, 1, 8);
        return nullptr;
    }
    init_obj(of, path, mode, cb, word);
    return of;
}

// On failure the object is freed directly and not through fo_close, so the close callback doesn't
// run for a file that was never opened.
OpenFile *fo_open(FSI_pathid *path, uint32_t mode, FoCloseFn cb, uint32_t word, int map) {
    OpenFile *of = fo_newobj(path, mode, cb, word);
    if (!of)
        return nullptr;
    FSI_fid *fh = nullptr;
    if (FSI_open(path, nullptr, 0, FSI_MAINDATA, map ? 1 : 0, &fh) != 0 || !fh) {
        fsi_error();
        lmfree(of);
        return nullptr;
    }
    of->fh = fh;
    return of;
}

OpenFile *fo_create(FSI_pathid *path, mode_t umode, uid_t uid, gid_t gid, FoCloseFn cb,
                    uint32_t word, int flag) {
    OpenFile *of = fo_newobj(path, 2, cb, word);
    if (!of)
        return nullptr;
    FSI_fid *fh = nullptr;
    if (FSI_create(path, umode, uid, gid, flag, &fh) != 0 || !fh) {
        fsi_error();
        lmfree(of);
        return nullptr;
    }
    of->fh = fh;
    // The object describes the file now on disk.
    of->dev = fh->xs.st.st_dev;
    of->ino = fh->xs.st.st_ino;
    return of;
}

// Returns the number of bytes released, 0 when there was no buffer. Pointers handed out by
// fo_readbuf become invalid here.
uint32_t fo_freebuf(OpenFile *of) {
    uint32_t size = of->rabuf ? of->rasize : 0;
    lmfree(of->rabuf);
    of->rabuf = nullptr;
    of->rasize = 0;
    of->racursor = -1;
    of->ravalid = -1;
    return size;
}

// Returns 0 when a new buffer was filled and 1 otherwise, also when the present buffer is good
// enough. It reads at nextoff, so nextoff, lastread and rafill must be set beforehand.
int fo_fill(OpenFile *of) {
    if (!of->buffered || !of->fh)
        return 1;
    bool reuse = false;
    if (of->rabuf) {
        // The buffer already holds the whole of the next expected read, so it is kept.
        if (of->lastread && available(of, of->lastread, of->nextoff) == of->lastread)
            return 1;
        // An automatic buffer that doesn't cover the next read is dropped without a refill in this
        // call. A hint-driven buffer is used again if it is large enough.
        if (automatic(of)) {
            fo_freebuf(of);
            return 1;
        }
        if (of->rasize < round4(of->rafill)) {
            fo_freebuf(of);
        } else {
            reuse = true;
            of->racursor = -1;
            of->ravalid = -1;
        }
    }
    if (!reuse) {
        uint32_t size = round4(of->rafill);
        unsigned char *b = size ? static_cast<unsigned char *>(lmmalloc(size)) : nullptr;
        if (!b) {
            // When the full read-ahead size can't be had, a buffer for just one more read of the
            // last length is tried.
            size = round4(of->lastread);
            b = size ? static_cast<unsigned char *>(lmmalloc(size)) : nullptr;
        }
        if (!b)
            return 1;
        of->rabuf = b;
        of->rasize = size;
    }
    ssize_t n = 0;
    // A failed fill sets no reply error, since no client request is waiting for it. The next read
    // goes to the file and meets the error itself.
    if (FSI_read(of->fh, of->rabuf, of->rasize, off_t(of->nextoff), &n) != 0 || n < 0) {
        fo_freebuf(of);
        return 1;
    }
    if (automatic(of)) {
        // An automatic buffer is worthless without a counter snapshot, because buffer_current
        // could not vouch for it later.
        if (!write_hook ||
            write_hook(of->dev, of->ino, of->tableid, &of->wcount, FO_HOOK_SNAP) != 0) {
            fo_freebuf(of);
            return 1;
        }
    }
    of->raoff = of->nextoff;
    of->racursor = 0;
    // A short fill records where the data ends: 5000 bytes in a buffer of 16384 set ravalid to
    // 5000, and available then serves the tail as a short read.
    of->ravalid = uint32_t(n) < of->rasize ? int32_t(n) : -1;
    return 0;
}

// Returns the bytes read, fewer than len at the end of the file, or -1 with the reply error set. A
// positive hint announces the client's next read, 0 leaves the choice to the detector, and a
// negative one bypasses both.
int fo_read(OpenFile *of, void *dst, uint32_t len, uint64_t off, int32_t hint, int *more) {
    if (more)
        *more = 0;
    if (access_of(of) == 1) {
        denied();
        return -1;
    }
    if (of->kind == FO_SPECIAL) {
        if (!pipe_ops || !of->pipe) {
            seterror(0xC000014B, 1, 109);
            return -1;
        }
        int m = 0;
        int n = pipe_ops->read(of->pipe, dst, len, &m);
        // The pipe still holds more of the message: the data is returned as usual, but with a
        // warning status and the more flag.
        if (n >= 0 && m) {
            seterror(0x80000005, 1, 234);
            if (more)
                *more = 1;
        }
        return n;
    }
    if (!of->fh) {
        seterror(0xC0000008, 1, 6);
        return -1;
    }
    // A run was already detected but no buffer is there, so it is filled now and this read is
    // served from it. If the fill fails, the loop reads the file directly.
    if (hint >= 0 && !of->rabuf && of->buffered && write_hook &&
        of->seqreads >= int32_t(readahead_count()) && off == of->nextoff)
        fo_fill(of);
    unsigned char *out = static_cast<unsigned char *>(dst);
    uint32_t got = 0;
    of->pos = off;
    // A buffer that can't serve the read or is out of date is freed, and the next pass then reads
    // the file directly. That keeps the loop from trying the same buffer twice.
    while (got < len) {
        uint64_t at = off + got;
        uint32_t want = len - got;
        if (!of->rabuf) {
            ssize_t n = 0;
            if (FSI_read(of->fh, out + got, want, off_t(at), &n) != 0) {
                fsi_error();
                return -1;
            }
            if (n < 0)
                n = 0;
            got += uint32_t(n);
            of->pos += uint64_t(n);
            // The file ended inside this read, so the run is over, and the return skips the
            // read-ahead decision below.
            if (uint32_t(n) < want) {
                of->seqreads = 0;
                return int(got);
            }
            break;
        }
        uint32_t avail = available(of, want, at);
        if (avail == 0 || !buffer_current(of)) {
            fo_freebuf(of);
            continue;
        }
        memcpy(out + got, of->rabuf + of->racursor, avail);
        got += avail;
        of->pos += avail;
        if (avail < want) {
            fo_freebuf(of);
            return int(got);
        }
        of->racursor += int32_t(avail);
    }
    if (of->buffered && hint >= 0) {
        SmbRequest *req = srv_curreq();
        uint32_t h = hint > 0xFFFF ? 0xFFFF : uint32_t(hint);
        // The hint becomes both the fill size and the expected read length, capped at 65535, and
        // the next read is expected right after this one.
        if (h > 0) {
            of->seqreads = -1;
            of->rafill = of->lastread = h;
            of->nextoff = off + got;
        } else if (!(of->mode & FO_NOREADAHEAD) && write_hook) {
            // The fill is queued rather than done here, so the client doesn't wait for it. A read
            // that breaks the run leaves the buffer useless, and it is queued for release.
            if (sequential(of, len, off))
                Defer.add(req, fo_fill_action, of, 0);
            else if (of->rabuf)
                Defer.add(req, fo_freebuf_action, of, 1);
        }
    }
    return int(got);
}

// Hands out a pointer into the read-ahead buffer instead of copying. The buffer keeps ownership,
// so the pointer holds only until the buffer is freed. On -1 nothing was handed out, and the
// caller has to read another way, such as fo_read.
int fo_readbuf(OpenFile *of, unsigned char **out, uint32_t len, uint64_t off) {
    if (!of->rabuf)
        return -1;
    uint32_t avail = available(of, len, off);
    if (avail == 0) {
        fo_freebuf(of);
        return -1;
    }
    if (!buffer_current(of))
        return -1;
    *out = of->rabuf + of->racursor;
    of->racursor += int32_t(avail);
    of->pos = off + avail;
    uint32_t end = of->ravalid < 0 ? of->rasize : uint32_t(of->ravalid);
    if (!(of->mode & FO_NOREADAHEAD) && write_hook && uint32_t(of->racursor) >= end &&
        sequential(of, avail, off)) {
        SmbRequest *req = srv_curreq();
        // The caller still needs the bytes behind the returned pointer, so the used-up buffer
        // can't be freed here. The release is queued ahead of the fill because fo_fill, finding an
        // old automatic buffer, would only drop it.
        Defer.add(req, fo_freebuf_action, of, 0);
        Defer.add(req, fo_fill_action, of, 0);
    }
    return int(avail);
}

// Returns the bytes written or -1. A write held back reports its full length before anything is
// written, so its errors, including the size limit, show up only in fo_flushwrite.
int fo_write(OpenFile *of, const void *data, uint32_t len, uint64_t off, int flags, uint32_t) {
    if (access_of(of) == 0) {
        denied();
        return -1;
    }
    if (of->kind == FO_SPECIAL) {
        if (!pipe_ops || !of->pipe) {
            seterror(0xC000014B, 1, 109);
            return -1;
        }
        return pipe_ops->write(of->pipe, data, len, 0);
    }
    if (!of->fh) {
        seterror(0xC0000008, 1, 6);
        return -1;
    }
    if (len == 0)
        return 0;
    of->pos = off;
    if ((flags & FO_WRITEBEHIND) && of->buffered) {
        of->dwflags = uint32_t(flags) | FO_WRITEBEHIND;
        // Only the pointer is kept: the data must stay valid until fo_flushwrite has run. There is
        // one slot, so that must also happen before the next write is held back.
        of->dwdata = data;
        of->dwlen = len;
        of->dwoff = off;
        return int(len);
    }
    return do_write(of, data, len, off, flags);
}

// Returns 1 when there is nothing to do and 0 after an attempt, even a failed one. The client has
// had its answer by then, so a failure is kept in the state bits for a later request or for
// fo_close.
int fo_flushwrite(OpenFile *of) {
    if (!of->buffered || !(of->dwflags & FO_WRITEBEHIND))
        return 1;
    int flags = int(of->dwflags & ~uint32_t(FO_WRITEBEHIND));
    if (do_write(of, of->dwdata, of->dwlen, of->dwoff, flags) < 0)
        fo_markwriteerror(of);
    of->dwflags = 0;
    of->dwdata = nullptr;
    of->dwlen = 0;
    return 0;
}

void fo_markwriteerror(OpenFile *of) {
    of->state |= FO_WERROR;
    int e = FSI_errno;
    // The interface's own error word decides when it is set, and errno counts only when it is 0.
    // An error that fits no class leaves FO_WERROR alone, which fo_writeerror reports as a full
    // disk.
    if (e == FSIE_WRITEFAULT || (e == 0 && (errno == ENOSPC || errno == EFBIG)))
        of->state |= FO_WEFULL;
    else if (e == FSIE_LOCKVIOL)
        of->state |= FO_WELOCK;
    else if (e == FSIE_ACCESS || (e == 0 && (errno == EACCES || errno == EPERM)))
        of->state |= FO_WEDENIED;
}

void fo_writeerror(OpenFile *of) {
    if (of->state & FO_WEFULL)
        disk_full();
    else if (of->state & FO_WELOCK)
        seterror(0xC0000054, 1, 33);
    else if (of->state & FO_WEDENIED)
        denied();
    else
        disk_full();
    // Clearing the bits makes the error reported once; fo_close then raises no alert for it.
    of->state &= uint8_t(~(FO_WERROR | FO_WEFULL | FO_WELOCK | FO_WEDENIED));
}

int fo_checksize(OpenFile *of, uint64_t size) {
    if (access_of(of) == 0) {
        denied();
        return 0;
    }
    int64_t limit = fo_sizelimit();
    if (limit >= 0 && size > uint64_t(limit)) {
        disk_full();
        return 0;
    }
    return 1;
}

// Sets the file to the given size, which may also be larger than the present one. The limit
// applies to the new size itself.
int fo_truncate(OpenFile *of, uint64_t size) {
    if (access_of(of) == 0) {
        // The error word is set along with the reply error because fo_truncate_action passes
        // failures to fo_markwriteerror, which sorts them by that word.
        FSI_errno = FSIE_ACCESS;
        denied();
        return -1;
    }
    int64_t limit = fo_sizelimit();
    if (limit >= 0 && size > uint64_t(limit)) {
        errno = EFBIG;
        FSI_errno = FSIE_WRITEFAULT;
        disk_full();
        return -1;
    }
    if (!of->fh) {
        seterror(0xC0000008, 1, 6);
        return -1;
    }
    of->pos = size;
    if (FSI_ftruncate(of->fh, off_t(size)) != 0) {
        fsi_error();
        return -1;
    }
    fo_freebuf(of);
    bump_counter(of);
    return 0;
}

int fo_lock(OpenFile *of, int kind, uint64_t off, uint64_t len) {
    if (!of->fh)
        return -1;
    if (FSI_lock(of->fh, kind, off_t(off), 0, off_t(len), 0, nullptr) != 0) {
        fsi_error();
        return -1;
    }
    return 0;
}

int fo_unlock(OpenFile *of, int, uint64_t off, uint64_t len) {
    if (!of->fh)
        return -1;
    if (FSI_unlock(of->fh, off_t(off), 0, off_t(len)) != 0) {
        fsi_error();
        return -1;
    }
    return 0;
}

void fo_unmap(OpenFile *of) {
    if (of->fh)
        FSI_unmap(of->fh);
}

// Joins the open file with its tree connection. On null the caller still owns the object, and no
// reply error has been set.
FileHandle *fo_handle(OpenFile *of, TreeConnect *tree) {
    FileHandle *h = static_cast<FileHandle *>(lmmalloc(sizeof(FileHandle)));
    if (h) {
        h->file = of;
        h->tree = tree;
    }
    return h;
}

// The user alert of a held-back write that failed: message 3010 naming the file by the part of
// its path after the last '/' (the server's own path is no business of the user).
void fo_writealert(SmbSession *s, OpenFile *of) {
    const char *name = fo_name(of);
    const char *base = name ? strrchr(name, '/') : nullptr;
    base = base ? base + 1 : name ? name : "";
    char text[512] = "";
    unsigned len = 0, full = 0;
    const char *inserts[] = {base};
    lmgetmessage(inserts, 1, text, sizeof text, 3010, -1, &len, &full, 0);
    const char *user =
        s && s->curuser && s->curuser->ctx.Token ? s->curuser->ctx.Token->LoginName : nullptr;
    UserAlertRaise("SERVER", s ? s->clientname : "", user ? user : "", 3010, text);
}

// Ends the life of both the handle and its object, so neither may be used afterwards. The alert
// comes first because the file name it shows is read from the file handle, and the callback also
// runs while the object is whole.
int fo_close(FileHandle *h) {
    if (!h)
        return -1;
    OpenFile *of = h->file;
    if (of) {
        // A deferred-write error no request picked up would otherwise be lost with the FID.
        if (of->state & FO_WERROR) {
            const char *name = fo_name(of);
            OZK_TRACE("fo_close: pending write error on %s\n", name ? name : "?");
            SmbRequest *req = srv_curreq();
            fo_writealert(req ? req->session : nullptr, of);
        }
        if (of->closecb)
            of->closecb(of->cbword, h->tree);
        if (of->fh) {
            if (!close_later(of))
                FSI_close(of->fh);
        } else if (of->pipe && pipe_ops)
            pipe_ops->close(of->pipe);
        fo_freebuf(of);
        lmfree(of->rawbuf);
        // The record of a multiplexed write the client never finished.
        if (of->kind != FO_PRINT)
            lmfree(of->data);
        lmfree(of);
    }
    lmfree(h);
    return 0;
}

uint32_t fo_closes_deferred(void) {
    pthread_mutex_lock(&closer_lock);
    uint32_t n = deferred_closes;
    pthread_mutex_unlock(&closer_lock);
    return n;
}

void fo_closer_anyfs(int on) {
    any_filesystem = on != 0;
}

// Waits for closes in progress as well as queued ones, so on return the closing thread holds no
// descriptor queued before the call.
void fo_closer_drain(void) {
    pthread_mutex_lock(&closer_lock);
    while (queued > 0 || closing > 0)
        pthread_cond_wait(&closer_idle, &closer_lock);
    pthread_mutex_unlock(&closer_lock);
}

int fo_isclientreadahead(OpenFile *of) {
    return of->seqreads == -1 ? 1 : 0;
}

void fo_fill_action(void *of) {
    fo_fill(static_cast<OpenFile *>(of));
}
void fo_freebuf_action(void *of) {
    fo_freebuf(static_cast<OpenFile *>(of));
}
void fo_flush_action(void *of) {
    fo_flushwrite(static_cast<OpenFile *>(of));
}
// Truncates to zero as a deferred action. The reply may be gone by then, so a failure is recorded
// like that of a held-back write.
void fo_truncate_action(void *p) {
    OpenFile *of = static_cast<OpenFile *>(p);
    if (fo_truncate(of, 0) != 0)
        fo_markwriteerror(of);
}
void fo_close_action(void *h) {
    fo_close(static_cast<FileHandle *>(h));
}

void *fo_getdata(OpenFile *of) {
    return of->data;
}
void fo_setdata(OpenFile *of, void *p) {
    of->data = p;
}
void *fo_getstream(OpenFile *of) {
    return of->pipe ? of->pipe : of->stream;
}
// The kind selects the field, so it has to be set before the stream.
void fo_setstream(OpenFile *of, void *p) {
    if (of->kind == FO_SPECIAL)
        of->pipe = p;
    else
        of->stream = p;
}
int fo_gettype(OpenFile *of) {
    return int(of->kind);
}
void fo_settype(OpenFile *of, uint32_t kind) {
    of->kind = kind;
}
// The flag word is kept in the owner field.
uint16_t fo_getflags(OpenFile *of) {
    return of->owner;
}
void fo_setflags(OpenFile *of, uint16_t w) {
    of->owner = w;
}
uint64_t fo_getpos(OpenFile *of) {
    return of->pos;
}
const char *fo_name(OpenFile *of) {
    if (of->fh)
        return of->fh->path;
    if (of->kind == FO_SPECIAL)
        return static_cast<const char *>(of->stream);
    return nullptr;
}
// With an open file this is the st_mode of the file; without one it is the low byte of the open
// mode, so callers must not mix the two.
uint32_t fo_mode(OpenFile *of) {
    if (of->fh)
        return of->fh->xs.st.st_mode;
    return of->mode & 0xFF;
}
int64_t fo_size(OpenFile *of) {
    off_t size = 0;
    if (!of->fh || FSI_ffilesize(of->fh, &size) != 0) {
        fsi_error();
        return -1;
    }
    return int64_t(size);
}
void fo_fileid(OpenFile *of, uint64_t *dev, uint64_t *ino, uint32_t *tableid) {
    if (dev)
        *dev = of->dev;
    if (ino)
        *ino = of->ino;
    // Without a file handle the caller's table id is left untouched, so it should be set
    // beforehand.
    if (tableid && of->fh)
        *tableid = of->tableid;
}
// Turning buffering off stops both read-ahead and held-back writes. A pending write must be
// flushed first, because fo_flushwrite does nothing on an unbuffered object.
int fo_setbuffered(OpenFile *of, int on) {
    if (on != 0 && on != 1)
        return -1;
    of->buffered = uint32_t(on);
    return 0;
}
uint32_t fo_getopentime(OpenFile *of) {
    return of->opentime;
}
void fo_setopentime(OpenFile *of, uint32_t t) {
    of->opentime = t;
}
void fo_setaudit(OpenFile *of, uint32_t granted, const uint8_t audit[2]) {
    of->granted = granted;
    of->audit[0] = audit ? audit[0] : 0;
    of->audit[1] = audit ? audit[1] : 0;
}
void fo_getaudit(OpenFile *of, uint32_t *granted, uint8_t audit[2]) {
    if (granted)
        *granted = of->granted;
    if (audit) {
        audit[0] = of->audit[0];
        audit[1] = of->audit[1];
    }
}

int set_closetime(OpenFile *of, uint16_t low, uint16_t high) {
    // Joins the two halves of the client's time: high 0x5F00 and low 0x1234 give 0x5F001234. All
    // zeros or all ones sets no time and returns -1.
    uint32_t t = uint32_t(high) << 16 | low;
    if (t == 0 || t == 0xFFFFFFFF || !of || !of->fh)
        return -1;
    time_t ut = convert_time(0, time_t(t));
    time_t times[2] = {ut, ut};
    if (FSI_futime(of->fh, times) != 0)
        return -1;
    // The archive attribute is set only on a file whose group passes islmgrp, and not when both
    // the mode bit 0x10 and the state bit 0x01 are set. If setting it fails, -1 is returned
    // although the times have already changed.
    if (islmgrp(gid_t(of->fh->xs.st.st_gid)) && !((of->mode & 0x10) && (of->state & 0x01))) {
        FSI_attrblk a{};
        a.mask = FSI_AM_ARCHIVE;
        a.attr = FSI_AT_ARCHIVE;
        if (FSI_fsetattr(of->fh, &a) != 0)
            return -1;
    }
    return 0;
}
