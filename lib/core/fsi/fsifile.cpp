// File-system interface: the calls on open files and their record-lock fences.
#include "fsicalls.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_remote_nfs_fid(const FSI_fid *f) {
    return strcmp(f->xs.st.st_fstype, "nfs") == 0;
}

// ENOLINK (ENOLCK on an NFS mount without a lock service) counts as success while UseNfsLocks
// is off.
bool nolock_ok(int e, bool nfs) {
    return (e == ENOLINK || (e == ENOLCK && nfs)) && fsi_conf(SC_USENFSLOCKS) == 0;
}

bool fence_applies(const FSI_fid *f) {
    return fsi_conf(SC_USEUNIXLOCKS) != 0 && f->pincnt == 0 && !(f->fflags & FSI_FF_MANDLOCK) &&
           !(f->xs.st.st_mode & S_IXGRP) && !f->map;
}

// Takes the fence: 1 taken, 0 none needed, -1 refused (FSI error 33).
int take_fence(FSI_fid *f, int type, off_t offset, size_t len) {
    if (!fence_applies(f) || len == 0)
        return 0;
    if (svr5_setlk(f->fd, type, 0, offset, off_t(len), 0) == 0)
        return 1;
    if (nolock_ok(errno, is_remote_nfs_fid(f)))
        return 0;
    fsi_setfsierr(FSIE_LOCKVIOL);
    return -1;
}

void drop_fence(FSI_fid *f, off_t offset, size_t len) {
    int e = errno, fe = FSI_errno;
    svr5_setlk(f->fd, 3, 0, offset, off_t(len), 0);
    errno = e;
    FSI_errno = fe;
}

} // namespace

extern "C" {

int FSI_close(FSI_fid *f) {
    FSI_ENTER();
    if (--f->refcnt > 0) {
        f->fflags &= uint8_t(~FSI_FF_WRITTEN);
        return 0;
    }
    ring_unlink(f);
    return f->table->close(f);
}

int FSI_read(FSI_fid *f, void *buf, size_t len, off_t offset, ssize_t *count) {
    FSI_ENTER();
    *count = 0;
    if (fsi_forceopen(f) != 0)
        return -1;
    if (offset < 0) {
        fsi_setfsierr(FSIE_ACCESS);
        return -1;
    }
    int fence = take_fence(f, 1, offset, len);
    if (fence < 0)
        return -1;
    int r = f->table->read(f, buf, len, offset, count);
    if (r != 0 && errno == EAGAIN)
        fsi_setfsierr(FSIE_LOCKVIOL);
    if (fence > 0)
        drop_fence(f, offset, len);
    return r;
}

int FSI_sendfile(FSI_fid *f, off_t offset, size_t len, FSI_sendfn send, void *arg) {
    FSI_ENTER();
    if (f->table->read != UFS_funcptrs.read && f->table->read != S5_funcptrs.read)
        return -2;
    if (fsi_forceopen(f) != 0)
        return -1;
    if (offset < 0) {
        fsi_setfsierr(FSIE_ACCESS);
        return -1;
    }
    int fence = take_fence(f, 1, offset, len);
    if (fence < 0)
        return -1;
    int r = send(f->fd, offset, len, arg);
    if (fence > 0)
        drop_fence(f, offset, len);
    return r;
}

int FSI_write(FSI_fid *f, const void *buf, size_t len, off_t offset, ssize_t *count) {
    FSI_ENTER();
    *count = 0;
    if (fsi_forceopen(f) != 0)
        return -1;
    if (offset < 0) {
        fsi_setfsierr(FSIE_ACCESS);
        return -1;
    }
    int fence = take_fence(f, 2, offset, len);
    if (fence < 0)
        return -1;
    int r = f->table->write(f, buf, len, offset, count);
    if (r != 0) {
        if (errno == 0) {
            errno = EFBIG;
            fsi_setfsierr(FSIE_WRITEFAULT);
        } else if (errno == EAGAIN) {
            fsi_setfsierr(FSIE_LOCKVIOL);
        } else {
            fsi_setfsierr(FSIE_WRITEFAULT);
        }
    } else {
        f->fflags |= FSI_FF_WRITTEN;
    }
    if (fence > 0)
        drop_fence(f, offset, len);
    return r;
}

off_t FSI_lseek(FSI_fid *f, off_t offset, int whence) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    if ((whence == 0 && offset < 0) || whence < 0 || whence > 2) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    off_t r = f->table->lseek(f, offset, whence);
    if (r < 0)
        fsi_setfsierr(FSIE_ACCESS);
    return r;
}

int FSI_lock(FSI_fid *f, int type, off_t offset, int whence, off_t len, int wait, off_t *start) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    if ((type != 1 && type != 2) || whence < 0 || whence > 2) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (f->map || fsi_conf(SC_USEUNIXLOCKS) == 0) {
        off_t base = 0;
        if (whence == 2) {
            if (f->table->ffilesize(f, &base) != 0) {
                fsi_setfsierr(FSIE_LOCKSIZE);
                return -1;
            }
        }
        if (start)
            *start = base + offset;
        return 0;
    }
    off_t s = 0;
    if (f->table->lock(f, type, offset, whence, len, wait, &s) == 0) {
        f->pincnt++;
        if (start)
            *start = s;
        return 0;
    }
    if (nolock_ok(errno, is_remote_nfs_fid(f))) {
        errno = 0;
        FSI_errno = 0;
        if (start)
            *start = s;
        return 0;
    }
    if (errno == ENOLCK)
        log_nores(2);
    fsi_setfsierr(FSIE_LOCKVIOL);
    return -1;
}

int FSI_unlock(FSI_fid *f, off_t offset, int whence, off_t len) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    if (whence < 0 || whence > 2) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (fsi_conf(SC_USEUNIXLOCKS) == 0 || f->map)
        return 0;
    if (f->table->unlock(f, offset, whence, len) == 0) {
        if (f->pincnt > 0)
            f->pincnt--;
        return 0;
    }
    if (nolock_ok(errno, is_remote_nfs_fid(f))) {
        errno = 0;
        return 0;
    }
    fsi_setfsierr(FSIE_LOCKVIOL);
    return -1;
}

int FSI_ftruncate(FSI_fid *f, off_t size) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    if (size < 0) {
        FSI_errno = FSIE_ACCESS;
        return -1;
    }
    if (fence_applies(f)) {
        off_t cur = lseek(f->fd, 0, SEEK_END);
        if (cur >= 0 && cur != size) {
            off_t from = size < cur ? size : cur;
            off_t len = size < cur ? cur - size : size - cur;
            int c = svr5_getlk(f->fd, 2, 0, from, len);
            if (c > 0) {
                FSI_errno = FSIE_LOCKVIOL;
                return -1;
            }
        }
    }
    if (f->table->ftruncate(f, size) == 0)
        return 0;
    if (FSI_errno == FSIE_NOSHRINK) {
        FSI_errno = errno == EBADF ? FSIE_SHARING : FSIE_LOCKVIOL;
    } else if (FSI_errno == FSIE_NOEXTEND) {
        errno = EFBIG;
        FSI_errno = FSIE_WRITEFAULT;
    } else {
        FSI_errno = FSIE_BADHANDLE;
    }
    return -1;
}

int FSI_fsync(FSI_fid *f) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    int r = f->table->fsync(f);
    if (r != 0 && (errno == EBADF || errno == ENOLINK))
        fsi_setfsierr(FSIE_BADFD);
    return r;
}

int FSI_fstat(FSI_fid *f, uint32_t mask, FSI_xstat *buf) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    if (mask == 0) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (mask & ~f->entry->statmask) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    FSI_xstat *out = buf ? buf : &f->xs;
    if (f->table->fstat(f, mask, out) != 0)
        return -1;
    out->valid = mask;
    if (out != &f->xs)
        f->xs = *out;
    return 0;
}

int FSI_fstatvfs(FSI_fid *f, struct svr5_statvfs *buf) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    return f->table->fstatvfs(f, buf);
}

int FSI_ffilesize(FSI_fid *f, off_t *size) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    return f->table->ffilesize(f, size);
}

int FSI_fgetattr(FSI_fid *f, uint32_t mask, FSI_attrblk *blk) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    FSI_attrblk local;
    FSI_attrblk *b = blk ? blk : &local;
    bool cached = (f->xs.valid & 0x80) && (f->xs.attr.mask & mask) == mask;
    if (f->table->fgetattr(f, mask, b) != 0)
        return -1;
    if (!cached) {
        f->xs.attr = *b;
        f->xs.valid |= 0x80;
    }
    return 0;
}

int FSI_fsetattr(FSI_fid *f, FSI_attrblk *blk) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    if (blk->mask & ~f->entry->setmask) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    int r = retry_as_owner(f->xs.st.st_uid, {EPERM, EACCES},
                           [&] { return f->table->fsetattr(f, blk); });
    f->xs.valid &= ~0x80u;
    if (r == 0)
        return 0;
    switch (errno) {
    case EROFS:
    case EPERM:
    case EACCES:
        fsi_setfsierr(FSIE_ACCESS);
        break;
    case ENOENT:
        fsi_setfsierr(FSIE_NOFILE);
        break;
    case ENOTDIR:
        fsi_setfsierr(FSIE_NOPATH);
        break;
    default:
        fsi_setfsierr(FSIE_INVFUNC);
    }
    return -1;
}

int FSI_fchmod(FSI_fid *f, mode_t mode) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    int r = retry_as_owner(f->xs.st.st_uid, {EPERM}, [&] { return f->table->fchmod(f, mode); });
    if (r != 0 && errno == ENOSYS) {
        FSI_pathid *t = fsi_fidpath(f);
        errno = 0;
        r = retry_as_owner(f->xs.st.st_uid, {EPERM}, [&] { return t->table->chmod(t, mode); });
    }
    return r;
}

int FSI_fchown(FSI_fid *f, uid_t uid, gid_t gid) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    int r = retry_as_owner(uid, {EPERM}, [&] { return f->table->fchown(f, uid, gid); });
    if (r != 0 && errno == ENOSYS) {
        FSI_pathid *t = fsi_fidpath(f);
        errno = 0;
        r = retry_as_owner(uid, {EPERM}, [&] { return t->table->chown(t, uid, gid); });
    }
    return r;
}

int FSI_futime(FSI_fid *f, const time_t times[2]) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    FSI_pathid *t = fsi_fidpath(f);
    int r =
        retry_as_owner(f->xs.st.st_uid, {EACCES, EPERM}, [&] { return t->table->utime(t, times); });
    if (r == 0) {
        f->xs.st.st_atime_ = times[0];
        f->xs.st.st_mtime_ = times[1];
    }
    return r;
}

int FSI_getdents(FSI_fid *f, char *buf, int size, uint32_t *diroff, int filter, int *result,
                 int *end) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    return f->table->getdents(f, buf, size, diroff, filter, result, end);
}

int FSI_fmapname(FSI_fid *f, long value, char *buf, int size) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    return f->table->fmapname(f, value, buf, size);
}

int FSI_mpxclose(FSI_fid *f) {
    FSI_ENTER();
    if (f->fd >= 0 && f->table->mpxclose)
        return f->table->mpxclose(f);
    return 0;
}

int FSI_unmap(FSI_fid *f) {
    return f->table->unmap ? f->table->unmap(f) : 0;
}

int FSI_copyfile(FSI_pathid *src, FSI_pathid *dst, int selection, int append);

int FSI_diridfunc(int type, const char *path, long a, long b, char *buf, int size) {
    FSI_ENTER();
    need_init();
    if (type == 3) {
        for (int i = 0; i < FSI_entry; i++)
            if (!(FSI_table[i]->flags & FSI_ALIAS) && FSI_table[i]->table->diridfunc)
                FSI_table[i]->table->diridfunc(type, path, a, b, buf, size);
        return 0;
    }
    if (!path || (type == 2 && a == 0)) {
        errno = 0;
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    size_t n = strlen(path);
    if (type == 2 && (size < 0 || size_t(size) <= n)) {
        FSI_errno = FSIE_BUFSMALL;
        return -1;
    }
    FSI_pathid *p = &FSI_tmppathid;
    int r = FSI_getpathid(path, FSI_nullstr, 0, p);
    if (r != 0) {
        errno = ENOENT;
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (!S_ISDIR(p->xs.st.st_mode)) {
        errno = ENOTDIR;
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (type == 2) {
        memcpy(buf, path, n);
        buf += n;
        size -= int(n);
    }
    return p->table->diridfunc ? p->table->diridfunc(type, path, a, b, buf, size) : 0;
}

} // extern "C"
