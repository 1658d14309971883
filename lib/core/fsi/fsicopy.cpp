// FSI_copyfile: the main data, the second stream and the extended-attribute side file of one
// path id copied to another, each stream under whole-file record locks.
#include "fsipriv.h"

#include "core/alloc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the main data first, then whichever of the second stream and attribute side file were
// selected, through one routine that works on a pair of opened Sides. Both Sides are released
// after each stream and then reused for the next. Requests that the target's table cannot hold are
// refused before the target is opened. From then on a failure goes through one exit that closes
// both ends and, unless appending, purges the target.
constexpr int kPiece = 1024;
// Allocated by the first copy and kept for later ones, so all calls share this one piece buffer.
char *copybuf;

// A null fid means nothing is open here; locked records that a lock was really obtained, so
// release undoes just that.
struct Side {
    FSI_fid *fid = nullptr;
    bool locked = false;
};

// Does nothing on an empty Side, so the failure exit may call it again after a normal release. The
// error words are saved because unlocking and closing may change them while a failure is being
// reported.
void release(Side &s) {
    if (!s.fid)
        return;
    int e = errno, fe = FSI_errno;
    if (s.locked && s.fid->fd >= 0)
        svr5_setlk(s.fid->fd, 3, 0, 0, 0, 0);
    FSI_close(s.fid);
    s.fid = nullptr;
    s.locked = false;
    errno = e;
    FSI_errno = fe;
}

bool nfs(const FSI_pathid *p) {
    return (p->pflags & FSI_PF_REMOTENFS) != 0;
}

// Size of a stream of a path id: 0 when it is missing.
off_t stream_size(FSI_pathid *p, int kind, FSI_xstat *st) {
    memset(st, 0, sizeof *st);
    // The main data uses the status already held in the path id; the other kinds are looked up
    // afresh.
    if (kind == 0) {
        *st = p->xs;
        return p->xs.st.st_size;
    }
    // A failed lookup counts as an empty stream, so its error words are cleared and st stays
    // zeroed and not valid.
    if (fsi_stat_slot(p, kind, 1, st) != 0) {
        errno = 0;
        FSI_errno = 0;
        memset(st, 0, sizeof *st);
        return 0;
    }
    st->valid = 1;
    return st->st.st_size;
}

int copy_stream(FSI_pathid *src, FSI_pathid *dst, Side &s, Side &d, bool append) {
    // Locking is best effort: path ids flagged as remote NFS are skipped, and a lock that is not
    // granted leaves locked false while the copy goes on.
    if (!nfs(src) && svr5_setlk(s.fid->fd, 1, 0, 0, 0, 1) == 0)
        s.locked = true;
    if (!nfs(dst) && svr5_setlk(d.fid->fd, 2, 0, 0, 0, 1) == 0)
        d.locked = true;
    // Sizes are taken after the locks. Appending 300 bytes to a 1000-byte target gives size 300
    // and start 1000, so source offset 0 lands at 1000.
    off_t size = 0, start = 0;
    if (FSI_ffilesize(s.fid, &size) != 0)
        return -1;
    if (append && FSI_ffilesize(d.fid, &start) != 0)
        return -1;
    // The kernel copies what it can; the piece loop takes over where it cannot.
    off_t off = 0;
    while (off < size && s.fid->fd >= 0 && d.fid->fd >= 0) {
        // The call advances in and out, not the file positions, so they are rebuilt from off each
        // round. On a break, off tells the next method where to continue.
        off_t in = off, out = start + off;
        ssize_t n = copy_file_range(s.fid->fd, &in, d.fid->fd, &out, size_t(size - off), 0);
        if (n <= 0)
            break;
        off += n;
    }
    // Between file systems: sendfile, at the target's position.
    if (off < size && s.fid->fd >= 0 && d.fid->fd >= 0 &&
        lseek(d.fid->fd, start + off, SEEK_SET) == start + off) {
        // sendfile writes at the target's own position, which the seek above has set and which
        // moves along by itself; just the source offset is passed.
        while (off < size) {
            off_t in = off;
            ssize_t n = sendfile(d.fid->fd, s.fid->fd, &in, size_t(size - off));
            if (n <= 0)
                break;
            off += n;
        }
    }
    // Goes through FSI_read and FSI_write, so it also serves files whose fd is negative. With
    // nothing copied so far, 2500 bytes go as 1024, 1024 and 452. A source that ends early stops
    // the loop without an error.
    while (off < size) {
        ssize_t n = 0, w = 0;
        if (FSI_read(s.fid, copybuf, kPiece, off, &n) != 0)
            return -1;
        if (n == 0)
            break;
        if (FSI_write(d.fid, copybuf, size_t(n), start + off, &w) != 0)
            return -1;
        off += n;
    }
    return 0;
}

} // namespace

extern "C" int FSI_copyfile(FSI_pathid *src, FSI_pathid *dst, int selection, int append) {
    errno = 0;
    FSI_errno = 0;
    fsi_sp(src);
    fsi_sp(dst);
    if (!src->xs.valid) {
        errno = EACCES;
        FSI_errno = FSIE_NOFILE;
        return -1;
    }
    // Obtained before any file is opened, so running out of memory leaves the target untouched.
    if (!copybuf && !(copybuf = static_cast<char *>(lmmalloc(kPiece)))) {
        FSI_errno = FSIE_NOMEM;
        return -1;
    }
    if (fsi_checkattr(6, src, 0, dst) != 0)
        return -1;
    uint32_t sflags = src->entry->flags, dflags = dst->entry->flags;
    FSI_xstat st2, st3;
    bool want2 = (selection & 1) && (sflags & FSI_STREAMS);
    bool want3 = (selection & 2) && (sflags & FSI_EAS);
    // An empty second stream is no obstacle: the copy is refused just when there is data that the
    // target's table has no place for.
    if (want2 && stream_size(src, FSI_STREAM2, &st2) > 0 && !(dflags & FSI_STREAMS)) {
        FSI_errno = FSIE_NOSTREAM2;
        return -1;
    }
    if (want3 && stream_size(src, FSI_EASTREAM, &st3) > 0 && !(dflags & FSI_EAS)) {
        FSI_errno = FSIE_NOEAS;
        return -1;
    }
    int tflags = append ? (O_RDWR | O_APPEND) : (O_RDWR | O_TRUNC);
    Side s, d;
    bool opened = false;
    // The first error is kept across the cleanup and purge. opened is set once the target's main
    // data is open, so a source that cannot be opened never costs an existing target. An append
    // keeps the target, including what was already added.
    auto fail = [&]() {
        int e = errno, fe = FSI_errno;
        release(s);
        release(d);
        if (opened && !append)
            FSI_purge(dst);
        errno = e;
        FSI_errno = fe;
        return -1;
    };
    // The source comes first because opening the target may truncate it.
    if (FSI_open(src, nullptr, O_RDONLY, 0, 0, &s.fid) != 0)
        return fail();
    uid_t suid = src->xs.st.st_uid;
    gid_t sgid = src->xs.st.st_gid;
    mode_t smode = src->xs.st.st_mode & 07777;
    // A new target is created with the source's mode, owner and group, then given the attributes
    // both tables can set and the comment. Failures of these extra steps are dropped by clearing
    // the error words. An existing target gets none of this.
    if (!dst->xs.valid) {
        if (fsi_common_open(dst, &dst->xs, O_RDWR | O_CREAT | O_TRUNC, smode, suid, sgid, 0, 0,
                            &d.fid) != 0)
            return fail();
        opened = true;
        FSI_attrblk a{};
        if (FSI_getattr(src, src->entry->setmask & dst->entry->setmask, &a) == 0) {
            a.mask &= dst->entry->setmask;
            if (a.mask)
                FSI_setattr(dst, &a);
        }
        char comment[201];
        if (FSI_getcomment(src, comment, sizeof comment) == 0)
            FSI_setcomment(dst, comment);
        FSI_chmod(dst, smode);
        errno = 0;
        FSI_errno = 0;
    } else {
        if (FSI_open(dst, nullptr, tflags, 0, 0, &d.fid) != 0)
            return fail();
        opened = true;
    }
    if (copy_stream(src, dst, s, d, append) != 0)
        return fail();
    release(s);
    release(d);
    int kinds[2] = {0, 0};
    int nk = 0;
    if (want2 && (dflags & FSI_STREAMS))
        kinds[nk++] = FSI_STREAM2;
    // Side files are replaced, never appended to. Without the shared-memory segment fsi_conf gives
    // 0 for this word, so they are then not copied either.
    if (want3 && (dflags & FSI_EAS) && !append && fsi_conf(SC_USEEAS))
        kinds[nk++] = FSI_EASTREAM;
    for (int i = 0; i < nk; i++) {
        int kind = kinds[i];
        FSI_xstat sst, dst_st;
        off_t ssize = stream_size(src, kind, &sst);
        off_t dsize = stream_size(dst, kind, &dst_st);
        // In a replacing copy, an empty source stream must still empty the target's, or old data
        // would remain beside the new main data. A target stream that is already empty is not
        // opened.
        if (ssize <= 0) {
            if (dsize > 0) {
                if (fsi_common_open(dst, &dst_st, tflags | O_TRUNC, 0, dst->xs.st.st_uid,
                                    dst->xs.st.st_gid, kind, 0, &d.fid) != 0)
                    return fail();
                if (kind == FSI_EASTREAM && d.fid->fd >= 0 && ftruncate(d.fid->fd, 0) != 0)
                    return fail();
                release(d);
            }
            continue;
        }
        if (fsi_common_open(src, &sst, O_RDONLY, 0, suid, sgid, kind, 0, &s.fid) != 0)
            return fail();
        if (fsi_common_open(dst, &dst_st, tflags, sst.st.st_mode & 07777, sst.st.st_uid,
                            sst.st.st_gid, kind, 0, &d.fid) != 0)
            return fail();
        if (!append && d.fid->fd >= 0 && ftruncate(d.fid->fd, 0) != 0)
            return fail();
        if (copy_stream(src, dst, s, d, append) != 0)
            return fail();
        release(s);
        release(d);
    }
    if (src->table == dst->table && src->table->copyhook)
        src->table->copyhook(src, dst, append);
    // Times are set last, since the writes before would change them again. The result is not
    // reported: the error words are cleared and the copy counts as done.
    time_t times[2] = {time_t(src->xs.st.st_atime_), time_t(src->xs.st.st_mtime_)};
    FSI_utime(dst, times);
    errno = 0;
    FSI_errno = 0;
    return 0;
}
