// The built-in UNIX operation tables: DOS attributes in the file's group, read-only in the write
// bits of the mode, extended attributes in side files, name mapping in the claim operation.
#include "fsipriv.h"

#include "core/alloc.h"
#include "core/util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// ufs_duphigh moves a descriptor to this number or higher, which leaves the lower numbers free for
// other uses.
constexpr int kLowFds = 60;
constexpr size_t kZeroPiece = 32768;
// A zero-fill setting of this many KB (2 GB) or more means that ufs_ftruncate writes zeros without
// a limit.
constexpr long long kNoLimitKB = 2097152;
constexpr uint32_t kWriteBits = 0222; // owner, group and other write (0x92)
constexpr uint32_t kOwnerGroupWrite = 0220;

// Decides whether an operation runs as the file's owner, so that the blocks are charged to that
// user. It needs the quota setting, a library entry with quota bit 1 and an owner other than root.
// A null entry gives false.
bool quota_owner(const FSI_libent *e, uid_t owner) {
    return fsi_conf(SC_UNIXQUOTAS) != 0 && e && (e->quota & 1) && owner != 0;
}

// open(2) with the table's rules: non-blocking for UseUnixLocks 2, as the owner for quotas, a
// retry as the owner on EACCES.
int OPEN(const char *path, int flags, mode_t mode, uid_t owner, const FSI_libent *e) {
    flags |= O_CLOEXEC;
    if (fsi_conf(SC_USEUNIXLOCKS) == 2)
        flags |= O_NONBLOCK;
    FsiOwner own;
    if (quota_owner(e, owner))
        own.begin(owner);
    int fd = open(path, flags, mode);
    // The retry happens at most once. It is skipped when the first attempt already ran as the
    // owner and when the owner is root. On a second failure errno comes from the second open.
    if (fd < 0 && errno == EACCES && owner != 0 && !own.active) {
        own.begin(owner);
        fd = open(path, flags, mode);
    }
    return fd;
}

// Set-group-ID without group execute is the System V mark for mandatory locking. Mode 02644 sets
// the flag and 02755 clears it. It reads the cached mode, so the stat data must be current when it
// is called.
void set_mandlock(FSI_fid *f) {
    if ((f->xs.st.st_mode & (S_ISGID | S_IXGRP)) == S_ISGID)
        f->fflags |= FSI_FF_MANDLOCK;
    else
        f->fflags &= uint8_t(~FSI_FF_MANDLOCK);
}

void close_fd(FSI_fid *f) {
    if (f->fd < 0)
        return;
    // This comes before close because the descriptor number may be handed out again as soon as it
    // is closed.
    svr5_dirforget(f->fd);
    close(f->fd);
    f->fd = -1;
}

// The path to open for a record: the object, or its side file.
int record_path(FSI_fid *f, char *buf) {
    if (f->kind == FSI_EASTREAM)
        return fsi_eaname(f->path, buf);
    snprintf(buf, FSI_PATHSIZE, "%s", f->path);
    return 0;
}

int ufs_access(FSI_pathid *p, int mode) {
    return access(fsi_slotpath(p), mode);
}
int ufs_chdir(FSI_pathid *p) {
    return chdir(fsi_slotpath(p));
}
int ufs_fchdir(FSI_fid *f) {
    // A record whose descriptor was closed by ufs_mpxclose still works through its stored path.
    return f->fd >= 0 ? fchdir(f->fd) : chdir(f->path);
}

int ufs_chmod(FSI_pathid *p, mode_t mode) {
    if (chmod(fsi_slotpath(p), mode) != 0)
        return -1;
    // The cached mode follows the change without another stat: the file type bits stay and the low
    // twelve bits are replaced. This happens after the call succeeds, so a failure leaves the
    // cache as it was.
    p->xs.st.st_mode = (p->xs.st.st_mode & S_IFMT) | (mode & 07777);
    return 0;
}

int ufs_fchmod(FSI_fid *f, mode_t mode) {
    if (fchmod(f->fd, mode) != 0)
        return -1;
    f->xs.st.st_mode = (f->xs.st.st_mode & S_IFMT) | (mode & 07777);
    return 0;
}

int ufs_chown(FSI_pathid *p, uid_t uid, gid_t gid) {
    // Without UNIX groups the gid encodes the DOS attributes. The caller's gid is then replaced by
    // the cached one, or a change of owner would alter those attributes. The cached stat data must
    // therefore be filled before the call.
    if (fsi_conf(SC_UNIXGROUPS) == 0)
        gid = p->xs.st.st_gid;
    if (chown(fsi_slotpath(p), uid, gid) != 0)
        return -1;
    p->xs.st.st_uid = uid;
    p->xs.st.st_gid = gid;
    return 0;
}

int ufs_fchown(FSI_fid *f, uid_t uid, gid_t gid) {
    if (fsi_conf(SC_UNIXGROUPS) == 0)
        gid = f->xs.st.st_gid;
    if (fchown(f->fd, uid, gid) != 0)
        return -1;
    f->xs.st.st_uid = uid;
    f->xs.st.st_gid = gid;
    return 0;
}

// Releases the whole record, so f must not be used afterwards, even when -1 is returned. The
// descriptor may already be -1 after ufs_mpxclose, and that counts as success.
int ufs_close(FSI_fid *f) {
    int r = 0;
    if (f->fd >= 0) {
        svr5_dirforget(f->fd);
        r = close(f->fd);
    }
    if (f->map)
        svr5_unmapfile(f->map, f->maplen);
    lmfree(f);
    return r == 0 ? 0 : -1;
}

long dirid_a, dirid_b;
int ufs_diridinit(long a, long b) {
    dirid_a = a;
    dirid_b = b;
    return 0;
}

// Only type 2 writes to buf; other types return 0 and leave it untouched. The size must include
// the terminator: b = 42 gives the three characters /42, so size 4 works and size 3 fails with
// FSIE_BUFSMALL.
int ufs_diridfunc(int type, const char *, long, long b, char *buf, int size) {
    if (type != 2)
        return 0;
    int n = snprintf(buf, size_t(size > 0 ? size : 0), "/%ld", b);
    if (n < 0 || n >= size) {
        FSI_errno = FSIE_BUFSMALL;
        return -1;
    }
    return 0;
}

int ufs_duphigh(FSI_fid *f) {
    // The copy is made before the old descriptor is closed, so a failure leaves the record usable.
    // Close-on-exec has to be requested again, as a plain duplicate would not carry it.
    int fd = fcntl(f->fd, F_DUPFD_CLOEXEC, kLowFds);
    if (fd < 0)
        return -1;
    svr5_dirforget(f->fd);
    close(f->fd);
    f->fd = fd;
    f->fdstate = 1;
    return 0;
}

int ufs_ffilesize(FSI_fid *f, off_t *size) {
    // Finds the size by seeking, which leaves the descriptor's position at the end. Reads and
    // writes in this table pass their own offsets and do not depend on that position.
    off_t r = lseek(f->fd, 0, SEEK_END);
    if (r < 0)
        return -1;
    *size = r;
    return 0;
}

// A failed sync costs the record its descriptor: it is closed and fdstate becomes -1. The errno of
// fsync is saved across the close for the caller.
int ufs_fsync(FSI_fid *f) {
    if (fsync(f->fd) == 0)
        return 0;
    int e = errno;
    close_fd(f);
    f->fdstate = -1;
    errno = e;
    return -1;
}

int ufs_getattr(FSI_pathid *p, uint32_t mask, FSI_attrblk *blk) {
    FSI_xstat *xs = &p->xs;
    // Bit 0x80 of valid says that the attribute block is filled. It is used only if it covers
    // every requested bit; otherwise the block is built from the stat data, which bit 1 marks as
    // filled.
    if ((xs->valid & 0x80) && (xs->attr.mask & mask) == mask) {
        *blk = xs->attr;
        return 0;
    }
    // An inode number of 0 counts as not filled, even when the valid bit is set, and forces a
    // fresh stat.
    if (!(xs->valid & 1) || xs->st.st_ino == 0) {
        if (svr5_stat(fsi_slotpath(p), &xs->st) != 0)
            return -1;
        xs->valid |= 1;
    }
    fsi_buildattr(&xs->st, mask, blk);
    return 0;
}

int ufs_fgetattr(FSI_fid *f, uint32_t mask, FSI_attrblk *blk) {
    FSI_xstat *xs = &f->xs;
    if ((xs->valid & 0x80) && (xs->attr.mask & mask) == mask) {
        *blk = xs->attr;
        return 0;
    }
    if (!(xs->valid & 1)) {
        if (svr5_fstat(f->fd, &xs->st) != 0)
            return -1;
        xs->valid |= 1;
    }
    fsi_buildattr(&xs->st, mask, blk);
    return 0;
}

int ufs_getcomment(FSI_pathid *, char *, int) {
    // Clearing errno leaves FSI_errno as the one reason for the failure.
    errno = 0;
    FSI_errno = FSIE_NOTSUP;
    return -1;
}

int ufs_setcomment(FSI_pathid *, const char *) {
    errno = 0;
    FSI_errno = FSIE_NOTSUP;
    return -1;
}

bool has_upper(const char *s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z')
            return true;
    return false;
}

// Overwrites the d_off field of each record, so it no longer holds a directory position; the
// position to continue from is returned through diroff. Unfiltered records get the name length,
// filtered ones 0xFFFF or 0 depending on the extended attribute setting. A zero record length ends
// the walk, which would otherwise never advance.
void set_doff(char *buf, int used, bool unfiltered) {
    for (int off = 0; off < used;) {
        auto *r = reinterpret_cast<svr5_dirent *>(buf + off);
        if (r->d_reclen == 0)
            break;
        r->d_off = unfiltered ? uint32_t(strlen(r->d_name)) : (fsi_conf(SC_USEEAS) ? 0xFFFFu : 0u);
        off += r->d_reclen;
    }
}

// Fills buf with directory records starting at *diroff and sets that to the position for the next
// call. *end becomes 1 once a read returns nothing. With filter set, side files, names over 513
// bytes and, without mixed case support, names with upper-case letters are left out.
int ufs_getdents(FSI_fid *f, char *buf, int size, uint32_t *diroff, int filter, int *result,
                 int *end) {
    *result = 0;
    *end = 0;
    if (size <= 0) {
        errno = EINVAL;
        return -1;
    }
    long at = svr5_dirtell(f->fd);
    if (at < 0)
        return -1;
    // A seek is made only when the caller's position differs from the descriptor's, so reading on
    // in sequence needs none.
    if (uint32_t(at) != *diroff) {
        if (svr5_dirseek(f->fd, long(*diroff)) < 0)
            return -1;
    }
    int used = 0;
    if (!filter) {
        int n = svr5_getdents(f->fd, buf, size_t(size));
        // EINVAL is taken as no record fitting into the buffer. The unfiltered call then returns
        // as if nothing were left, while the filtered loop below keeps what it has gathered.
        if (n < 0 && errno == EINVAL)
            n = 0;
        else if (n < 0)
            return -1;
        if (n == 0)
            *end = 1;
        used = n;
        set_doff(buf, used, true);
    } else {
        const char *prefix = fsi_eaprefix();
        size_t plen = strlen(prefix);
        bool mixed = fsi_conf(SC_MIXEDCASESUPPORT) != 0;
        // Each round fills the buffer, then removes unwanted records, then tries to use the space
        // this freed. Without the repeat, a buffer full of side files would come back empty before
        // the end of the directory. The loop stops when nothing was dropped, the end was reached
        // or 12 bytes or fewer remain.
        for (;;) {
            while (size - used > 12 && !*end) {
                int n = svr5_getdents(f->fd, buf + used, size_t(size - used));
                if (n < 0) {
                    if (errno == EINVAL)
                        break;
                    return -1;
                }
                if (n == 0) {
                    *end = 1;
                    break;
                }
                used += n;
            }
            bool dropped = false;
            int out = 0;
            for (int off = 0; off < used;) {
                auto *r = reinterpret_cast<svr5_dirent *>(buf + off);
                int len = r->d_reclen;
                if (len == 0 || off + len > used)
                    break;
                size_t namelen = strnlen(r->d_name, size_t(len - SVR5_DIRENT_HDR));
                bool drop = namelen > 513 || strncmp(r->d_name, prefix, plen) == 0 ||
                            (!mixed && has_upper(r->d_name));
                if (drop) {
                    dropped = true;
                } else {
                    // Kept records slide down over dropped ones. With lengths 20, 24 and 20 and
                    // the middle one dropped, the third moves from offset 44 to 20 and used
                    // becomes 40. The ranges can overlap, hence memmove.
                    if (out != off)
                        memmove(buf + out, buf + off, size_t(len));
                    out += len;
                }
                off += len;
            }
            used = out;
            if (!dropped || *end || size - used <= 12)
                break;
        }
        set_doff(buf, used, false);
    }
    errno = 0;
    long pos = svr5_dirtell(f->fd);
    if (pos < 0)
        return -1;
    *diroff = uint32_t(pos);
    *result = used;
    return 0;
}

// Turns a relative range into an absolute one before locking. With whence 2, a size of 100 and an
// offset of -10, the lock starts at 90. That start is returned through start, if given, so the
// caller can name the same range later even if the file has grown.
int ufs_lock(FSI_fid *f, int type, off_t offset, int whence, off_t len, int wait, off_t *start) {
    off_t base = 0;
    if (whence == 1) {
        base = lseek(f->fd, 0, SEEK_CUR);
    } else if (whence == 2) {
        if (ufs_ffilesize(f, &base) != 0) {
            FSI_errno = FSIE_LOCKSIZE;
            return -1;
        }
    }
    if (svr5_setlk(f->fd, type, 0, base + offset, len, wait) != 0)
        return -1;
    if (start)
        *start = base + offset;
    return 0;
}

int ufs_unlock(FSI_fid *f, off_t offset, int whence, off_t len) {
    off_t base = 0;
    if (whence == 1)
        base = lseek(f->fd, 0, SEEK_CUR);
    else if (whence == 2 && ufs_ffilesize(f, &base) != 0)
        return -1;
    return svr5_setlk(f->fd, 3, 0, base + offset, len, 0);
}

off_t ufs_lseek(FSI_fid *f, off_t offset, int whence) {
    off_t r = lseek(f->fd, offset, whence);
    if (r < 0) {
        // A pipe or similar object cannot seek, and its descriptor stays open. Any other error
        // closes the descriptor and marks the record with fdstate -1, with errno kept across the
        // close.
        if (errno != ESPIPE) {
            int e = errno;
            close_fd(f);
            f->fdstate = -1;
            errno = e;
        }
        return -1;
    }
    f->offset = r;
    return r;
}

// Copies what follows the last slash, including the terminator: /a/bcd needs size 4. A path
// without a slash is refused, and buf is untouched on failure.
int copy_lastname(const char *path, char *buf, int size) {
    const char *s = strrchr(path, '/');
    if (!s) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    size_t n = strlen(s + 1);
    if (size < 0 || n + 1 > size_t(size)) {
        FSI_errno = FSIE_BUFSMALL;
        return -1;
    }
    memcpy(buf, s + 1, n + 1);
    return 0;
}

int ufs_mapname(FSI_pathid *p, long, char *buf, int size) {
    return copy_lastname(p->fullpath, buf, size);
}
int ufs_fmapname(FSI_fid *f, long, char *buf, int size) {
    return copy_lastname(f->path, buf, size);
}

int ufs_mkdir(FSI_pathid *p, mode_t mode, int *result) {
    if (result)
        *result = 0;
    // When groups carry DOS attributes, the new directory gets the group for no attributes.
    // Otherwise the value -1 means that the group is left alone.
    gid_t grp = fsi_conf(SC_UNIXGROUPS) == 0 ? atr_to_grp(0) : gid_t(-1);
    {
        // The inner block ends the owner scope right after mkdir, before the group change and the
        // stat below.
        FsiOwner own;
        if (quota_owner(p->entry, p->xs.st.st_uid))
            own.begin(p->xs.st.st_uid);
        if (mkdir(fsi_slotpath(p), mode) != 0)
            return -1;
    }
    if (grp != gid_t(-1))
        chown(p->fullpath, uid_t(-1), grp);
    if (svr5_stat(p->fullpath, &p->xs.st) == 0) {
        p->xs.valid = 1;
    } else {
        // The directory exists by now, so a failed stat does not fail the call. The known group
        // and mode are put into the cache instead.
        if (grp != gid_t(-1))
            p->xs.st.st_gid = grp;
        p->xs.st.st_mode = S_IFDIR | (mode & 07777);
    }
    return 0;
}

// Gives up the descriptor but keeps the record, so that ufs_mpxopen can reopen the file later. A
// second call does nothing and is not counted.
int ufs_mpxclose(FSI_fid *f) {
    if (f->fd < 0)
        return 0;
    close_fd(f);
    f->fdstate = -1;
    fsi_bump(SC_MPXCLOSECOUNT);
    return 0;
}

int ufs_mpxopen(FSI_fid *f) {
    char path[FSI_PATHSIZE];
    if (record_path(f, path) != 0)
        return -1;
    // The flags and the owner come from the record, and the creation mode is 0. The stat data and
    // the mandatory lock flag are refreshed after the open, as the file may have changed while it
    // was closed.
    int fd = OPEN(path, int(f->oflags), 0, f->xs.st.st_uid, f->entry);
    if (fd < 0)
        return -1;
    f->fd = fd;
    f->fdstate = fd > kLowFds ? 1 : 0;
    f->offset = 0;
    svr5_fstat(fd, &f->xs.st);
    set_mandlock(f);
    fsi_bump(SC_MPXOPENCOUNT);
    return 0;
}

// Opens the object or its side file and returns a new record that ufs_close later frees. For
// FSI_EASTREAM the side file is created if needed; a kind other than that or 0 is refused. The
// record stores the object's path in both cases.
int ufs_open(FSI_pathid *p, FSI_xstat *st, int flags, mode_t mode, int kind, int targ,
             FSI_fid **result) {
    char eapath[FSI_PATHSIZE];
    const char *path = p->fullpath;
    if (kind == FSI_EASTREAM) {
        if (fsi_eaname(p->fullpath, eapath) != 0)
            return -1;
        path = eapath;
        flags |= O_CREAT;
    } else if (kind != 0) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    uid_t owner = p->xs.st.st_uid;
    int fd = OPEN(path, flags, mode, owner, p->entry);
    if (fd < 0)
        return -1;
    size_t plen = strlen(p->fullpath);
    // The path is stored in the same allocation as the record, so one lmfree releases both.
    auto *f = static_cast<FSI_fid *>(lmcalloc(1, sizeof(FSI_fid) + plen + 1));
    if (!f) {
        close(fd);
        errno = ENOMEM;
        return -1;
    }
    memcpy(f->path, p->fullpath, plen + 1);
    // A single record is linked to itself, which makes it a valid circular list of one.
    f->next = f->prev = f;
    f->fd = fd;
    f->fdstate = fd > kLowFds ? 1 : 0;
    f->entry = p->entry;
    f->xs = st ? *st : p->xs;
    if (!f->xs.valid) {
        if (svr5_fstat(fd, &f->xs.st) != 0) {
            int e = errno;
            close(fd);
            if (unlink(path) != 0 && errno == EPERM) {
                FsiOwner own;
                own.begin(owner);
                unlink(path);
            }
            lmfree(f);
            errno = e;
            return -1;
        }
        f->xs.valid = 1;
    }
    set_mandlock(f);
    // Mapping is optional: it is tried for non-empty regular files when targ is 1. If it fails,
    // map stays null, maplen is 0 and the open still succeeds.
    if (targ == 1 && S_ISREG(f->xs.st.st_mode) && f->xs.st.st_size > 0) {
        f->map = svr5_mapfile(fd, size_t(f->xs.st.st_size));
        f->maplen = f->map ? size_t(f->xs.st.st_size) : 0;
    }
    *result = f;
    return 0;
}

// Removing the side file is best effort. It often does not exist, so the result is ignored and
// errno restored. When fsi_eaname yields the object's own path there is nothing separate to
// remove.
int unlink_eafile(const char *objpath, bool dir) {
    if (fsi_conf(SC_USEEAS) == 0)
        return 0;
    char ea[FSI_PATHSIZE];
    if (fsi_eaname(objpath, ea) != 0 || strcmp(ea, objpath) == 0)
        return 0;
    (void)dir;
    int e = errno;
    unlink(ea);
    errno = e;
    return 0;
}

int ufs_purge(FSI_pathid *p) {
    if (unlink(fsi_slotpath(p)) != 0)
        return -1;
    unlink_eafile(p->fullpath, false);
    return 0;
}

int ufs_read(FSI_fid *f, void *buf, size_t len, off_t offset, ssize_t *count) {
    // A stale mapping is dropped before reading. The bytes returned here come from pread in either
    // case.
    if (f->map && svr5_mapstale(f->map)) {
        svr5_unmapfile(f->map, f->maplen);
        f->map = nullptr;
        f->maplen = 0;
    }
    ssize_t n = pread(f->fd, buf, len, offset);
    if (n < 0) {
        // A range that passes the largest file offset reads as empty.
        if (errno == EINVAL && len > 0 && offset >= 0 &&
            (unsigned long long)offset + len > (unsigned long long)INT64_MAX) {
            *count = 0;
            errno = 0;
            return 0;
        }
        *count = 0;
        return -1;
    }
    *count = n;
    return 0;
}

int ufs_rename(FSI_pathid *src, FSI_pathid *dst) {
    // With the no-replace flag an existing target makes the call fail with EEXIST in one atomic
    // step, with no gap between a check and the rename.
    int r = (fsi_rename_flags & FSI_RENAME_NOREPLACE)
                ? renameat2(AT_FDCWD, src->fullpath, AT_FDCWD, dst->fullpath, RENAME_NOREPLACE)
                : rename(src->fullpath, dst->fullpath);
    if (r != 0)
        return -1;
    if (fsi_conf(SC_USEEAS) != 0) {
        char a[FSI_PATHSIZE], b[FSI_PATHSIZE];
        int e = errno;
        // The side file follows its object after the main rename has succeeded. A failure here is
        // not reported, so both error values are reset to their state of success.
        if (fsi_eaname(src->fullpath, a) == 0 && fsi_eaname(dst->fullpath, b) == 0 &&
            strcmp(a, src->fullpath) != 0)
            rename(a, b);
        errno = e;
        FSI_errno = 0;
    }
    return 0;
}

int ufs_rmdir(FSI_pathid *p) {
    if (rmdir(fsi_slotpath(p)) != 0)
        return -1;
    unlink_eafile(p->fullpath, true);
    return 0;
}

// Changes the attributes of the object: fd >= 0 for an open file, else by path.
int change_attr(FSI_xstat *xs, int fd, const char *path, FSI_attrblk *blk) {
    // Works through group, mode and time in that order and updates the cached stat data after each
    // success. If a later step fails, the earlier ones stay in force and the cache shows them.
    uint32_t m = blk->mask;
    if ((m & (FSI_AM_ARCHIVE | FSI_AM_HIDDEN | FSI_AM_SYSTEM)) &&
        (fsi_conf(SC_UNIXGROUPS) == 0 || islmgrp(xs->st.st_gid))) {
        // Starts from the current DOS bits so that attributes outside the mask survive. With bits
        // 0x22 and a request to clear only the archive attribute, the result is 0x02.
        int bits = grp_to_atr(&xs->st);
        auto apply = [&](uint32_t member, uint16_t attrbit, int dosbit) {
            if (m & member)
                bits = (blk->attr & attrbit) ? (bits | dosbit) : (bits & ~dosbit);
        };
        apply(FSI_AM_SYSTEM, FSI_AT_SYSTEM, 0x04);
        apply(FSI_AM_HIDDEN, FSI_AT_HIDDEN, 0x02);
        apply(FSI_AM_ARCHIVE, FSI_AT_ARCHIVE, 0x20);
        gid_t g = atr_to_grp(bits);
        if (g != xs->st.st_gid) {
            int r = -1;
            if (fd >= 0) {
                r = fchown(fd, uid_t(-1), g);
                if (r != 0 && errno == ENOSYS)
                    r = chown(path, uid_t(-1), g);
            } else {
                r = chown(path, uid_t(-1), g);
            }
            if (r != 0)
                return -1;
            xs->st.st_gid = g;
        }
    }
    if (m & FSI_AM_RDONLY) {
        uint32_t mode = xs->st.st_mode & 07777;
        uint32_t nm = mode;
        if (blk->attr & FSI_AT_RDONLY) {
            // Read-only removes all write bits, so 0644 becomes 0444. Clearing it adds owner and
            // group write only if no write bit is left: 0444 becomes 0664, while 0200 stays as it
            // is.
            nm &= ~kWriteBits;
        } else if (!(mode & kWriteBits)) {
            nm |= kOwnerGroupWrite;
        }
        if (nm != mode) {
            int r;
            if (fd >= 0) {
                r = fchmod(fd, nm);
                if (r != 0 && errno == ENOSYS)
                    r = chmod(path, nm);
            } else {
                r = chmod(path, nm);
            }
            if (r != 0)
                return -1;
            xs->st.st_mode = (xs->st.st_mode & S_IFMT) | nm;
        }
    }
    // The time is set by path even for an open file, and the access time receives the same value
    // as the modification time.
    if ((m & FSI_AM_MTIME) && int64_t(blk->mtime) != xs->st.st_mtime_) {
        struct utimbuf t;
        t.actime = time_t(blk->mtime);
        t.modtime = time_t(blk->mtime);
        if (utime(path, &t) != 0)
            return -1;
        xs->st.st_atime_ = blk->mtime;
        xs->st.st_mtime_ = blk->mtime;
    }
    return 0;
}

int ensure_stat(FSI_pathid *p) {
    if ((p->xs.valid & 1) && p->xs.st.st_ino != 0)
        return 0;
    if (svr5_stat(fsi_slotpath(p), &p->xs.st) != 0)
        return -1;
    p->xs.valid |= 1;
    return 0;
}

int ufs_setattr(FSI_pathid *p, FSI_attrblk *blk) {
    // change_attr compares against the cached group, mode and time, so these must be loaded first
    // or the wrong changes would be made or skipped.
    if (ensure_stat(p) != 0)
        return -1;
    return change_attr(&p->xs, -1, fsi_slotpath(p), blk);
}

int ufs_fsetattr(FSI_fid *f, FSI_attrblk *blk) {
    return change_attr(&f->xs, f->fd, f->path, blk);
}

void finish_stat(FSI_xstat *out, uint32_t mask) {
    out->kind = 0;
    out->valid = 1;
    // Bit 0x80 in the request asks for the attribute block as well, and the same bit in valid
    // records that it was filled for later ufs_getattr calls.
    if (mask & 0x80) {
        fsi_buildattr(&out->st, 0x474, &out->attr);
        out->valid |= 0x80;
    }
}

// Always asks the file system and writes to out, leaving the cached data in p alone unless the
// caller passes that as out. A missing side file is reported as FSIE_NOSTREAMKIND, distinct from a
// missing object.
int ufs_stat(FSI_pathid *p, int kind, uint32_t mask, FSI_xstat *out) {
    if (kind == FSI_EASTREAM) {
        if (fsi_conf(SC_USEEAS) == 0) {
            errno = ENOENT;
            FSI_errno = FSIE_NOSTREAMKIND;
            return -1;
        }
        char ea[FSI_PATHSIZE];
        if (fsi_eaname(p->fullpath, ea) != 0)
            return -1;
        if (svr5_stat(ea, &out->st) != 0) {
            if (errno == ENOENT)
                FSI_errno = FSIE_NOSTREAMKIND;
            return -1;
        }
    } else if (svr5_stat(p->fullpath, &out->st) != 0) {
        return -1;
    }
    finish_stat(out, mask);
    return 0;
}

int ufs_fstat(FSI_fid *f, uint32_t mask, FSI_xstat *out) {
    if (svr5_fstat(f->fd, &out->st) != 0)
        return -1;
    finish_stat(out, mask);
    return 0;
}

int ufs_statvfs(FSI_pathid *p, struct svr5_statvfs *b) {
    return svr5_statvfs(fsi_slotpath(p), b);
}
int ufs_fstatvfs(FSI_fid *f, struct svr5_statvfs *b) {
    return svr5_fstatvfs(f->fd, b);
}
int ufs_sync(void) {
    return 0;
}

int ufs_ftruncate(FSI_fid *f, off_t size) {
    off_t old = lseek(f->fd, 0, SEEK_END);
    if (old < 0)
        return -1;
    // The seek also tests the new size: a negative one fails here before the file is changed.
    if (lseek(f->fd, size, SEEK_SET) < 0)
        return -1;
    if (old == size)
        return 0;
    if (size < old) {
        if (ftruncate(f->fd, size) != 0) {
            FSI_errno = FSIE_NOSHRINK;
            return -1;
        }
        return 0;
    }
    FsiOwner own;
    if (quota_owner(f->entry, f->xs.st.st_uid))
        own.begin(f->xs.st.st_uid);
    long long limit;
    if (!fsi_shm()) {
        limit = 51200000;
    } else {
        long long kb = fsi_conf(SC_MAXZEROFILLKB);
        // Zeros are written up to this file offset; growth beyond it is left to a hole. With 100
        // KB the limit is 102400, so growing from 0 to 200000 writes three pieces of 32768, one of
        // 4096 and then a single byte at 199999.
        limit = kb >= kNoLimitKB ? INT64_MAX : kb * 1024;
    }
    auto *zeros = static_cast<char *>(lmcalloc(1, kZeroPiece));
    if (!zeros) {
        FSI_errno = FSIE_NOEXTEND;
        return -1;
    }
    off_t pos = old;
    int failed = 0;
    while (pos < size) {
        if (pos >= limit) {
            if (pwrite(f->fd, zeros, 1, size - 1) != 1)
                failed = 1;
            break;
        }
        long long piece = size - pos;
        if (piece > (long long)kZeroPiece)
            piece = kZeroPiece;
        if (piece > limit - pos)
            piece = limit - pos;
        if (pwrite(f->fd, zeros, size_t(piece), pos) != piece) {
            failed = 1;
            break;
        }
        pos += piece;
    }
    lmfree(zeros);
    if (failed) {
        // The file is cut back to its old length so that a failed extension leaves no partial
        // growth. errno is saved first because ftruncate may change it.
        int e = errno;
        if (ftruncate(f->fd, old) != 0) {
            // keep the first failure
        }
        errno = e;
        FSI_errno = FSIE_NOEXTEND;
        return -1;
    }
    return 0;
}

int ufs_unmap(FSI_fid *f) {
    if (!f->map)
        return 0;
    // The pointer is cleared whatever the result, so that ufs_close does not unmap the same range
    // again.
    int r = svr5_unmapfile(f->map, f->maplen);
    f->map = nullptr;
    f->maplen = 0;
    return r;
}

int ufs_utime(FSI_pathid *p, const time_t times[2]) {
    struct utimbuf t;
    t.actime = times[0];
    t.modtime = times[1];
    if (utime(fsi_slotpath(p), &t) != 0)
        return -1;
    p->xs.st.st_atime_ = times[0];
    p->xs.st.st_mtime_ = times[1];
    return 0;
}

int ufs_write(FSI_fid *f, const void *buf, size_t len, off_t offset, ssize_t *count) {
    FsiOwner own;
    if (quota_owner(f->entry, f->xs.st.st_uid))
        own.begin(f->xs.st.st_uid);
    ssize_t n = pwrite(f->fd, buf, len, offset);
    if (n < 0) {
        *count = 0;
        return -1;
    }
    *count = n;
    // A short write is reported as a failure with errno 0, and count tells how many bytes did
    // reach the file. Callers can thus tell it from a real error, where count is 0.
    if (size_t(n) < len) {
        errno = 0;
        return -1;
    }
    return 0;
}

int ufs_filesize(FSI_pathid *p, int, off_t *size) {
    *size = p->xs.st.st_size;
    return 0;
}

// Both paths must lie on the same file system, as link cannot cross from one to another.
int ufs_link(FSI_pathid *src, FSI_pathid *dst) {
    return link(fsi_slotpath(src), fsi_slotpath(dst));
}

// The values are positional, so their order must match the members of FSI_funcptrs. The claim
// operation is the one slot that differs between the two tables.
#define UFS_SLOTS(claimfn)                                                                         \
    1, ufs_access, ufs_chdir, ufs_fchdir, ufs_chmod, ufs_fchmod, ufs_chown, ufs_fchown, claimfn,   \
        ufs_close, nullptr, ufs_diridinit, ufs_diridfunc, ufs_duphigh, ufs_ffilesize, ufs_fsync,   \
        ufs_getattr, ufs_fgetattr, ufs_getcomment, ufs_getdents, ufs_lock, ufs_lseek, ufs_mapname, \
        ufs_fmapname, ufs_mkdir, ufs_mpxclose, ufs_mpxopen, ufs_open, ufs_purge, ufs_read,         \
        ufs_rename, ufs_rmdir, ufs_setattr, ufs_fsetattr, ufs_setcomment, ufs_stat, ufs_fstat,     \
        ufs_statvfs, ufs_fstatvfs, ufs_sync, ufs_ftruncate, ufs_unlock, ufs_unmap, ufs_utime,      \
        ufs_write, ufs_filesize, ufs_link, nullptr, nullptr

} // namespace

// Builds the block from stat data alone. The whole block is cleared first, and its mask lists the
// attributes filled, which may be fewer than were requested. For group bits 0x22 with archive and
// hidden requested, both attributes are set.
void fsi_buildattr(const struct svr5_stat *st, uint32_t mask, FSI_attrblk *blk) {
    memset(blk, 0, sizeof *blk);
    uint32_t filled = 0;
    if (mask & FSI_AM_MTIME) {
        blk->mtime = uint32_t(st->st_mtime_);
        filled |= FSI_AM_MTIME;
    }
    if (mask & (FSI_AM_ARCHIVE | FSI_AM_HIDDEN | FSI_AM_SYSTEM | FSI_AM_DOSBITS)) {
        int bits = grp_to_atr(st);
        if (bits & 0x20)
            blk->attr |= FSI_AT_ARCHIVE;
        if (bits & 0x02)
            blk->attr |= FSI_AT_HIDDEN;
        if (bits & 0x04)
            blk->attr |= FSI_AT_SYSTEM;
        blk->attr |= FSI_AT_DOSVALID;
        filled |= mask & (FSI_AM_ARCHIVE | FSI_AM_HIDDEN | FSI_AM_SYSTEM);
    }
    if (mask & FSI_AM_RDONLY) {
        // Read-only means that nobody has write permission; a single write bit, as in 0464, is
        // enough to make the file writable here.
        if (!(st->st_mode & kWriteBits))
            blk->attr |= FSI_AT_RDONLY;
        filled |= FSI_AM_RDONLY;
    }
    blk->mask = filled;
}

extern "C" {

FSI_funcptrs UFS_funcptrs = {UFS_SLOTS(ufs_claim)};
FSI_funcptrs S5_funcptrs = {UFS_SLOTS(s5_claim)};

// The row with a null name ends the list. The s5 row shares all operations with the others except
// the claim.
FSI_libent UFS_libents[] = {
    {"ufs", &UFS_funcptrs, 0x05, 0x81, 0x474, 1, {}},
    {"vxfs", &UFS_funcptrs, 0x05, 0x81, 0x474, 1, {}},
    {"nfs", &UFS_funcptrs, 0x05, 0x81, 0x474, 1, {}},
    {"s5", &S5_funcptrs, 0x01, 0x81, 0x474, 0, {}},
    {nullptr, nullptr, 0, 0, 0, 0, {}},
};

// Hands out the static table itself, so the caller must not free it.
int ufs_init(FSI_libent **entries) {
    *entries = UFS_libents;
    return 0;
}

} // extern "C"
