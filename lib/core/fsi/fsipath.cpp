// File-system interface: the calls on path ids (access, owner and mode, attributes, comments,
// stat, directories, delete, rename, link, open and create).
#include "fsicalls.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#define checkattr fsi_checkattr

const char FSI_template[] = "/ozk.XXXXXX";

int need_exists(const FSI_pathid *p) {
    if (exists(p))
        return 0;
    errno = EACCES;
    fsi_setfsierr(FSIE_NOFILE);
    return -1;
}

bool valid_kind(const FSI_libent *e, int kind) {
    return kind == 0 || (kind == 2 && e && (e->flags & FSI_STREAMS));
}

} // namespace

extern "C" {

int FSI_access(FSI_pathid *p, int mode) {
    FSI_ENTER();
    fsi_sp(p);
    if (mode != 0 && mode != 1 && mode != 2 && mode != 4) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    return p->table->access(p, mode);
}

int FSI_chmod(FSI_pathid *p, mode_t mode) {
    FSI_ENTER();
    fsi_sp(p);
    return retry_as_owner(p->xs.st.st_uid, {EPERM}, [&] { return p->table->chmod(p, mode); });
}

int FSI_chown(FSI_pathid *p, uid_t uid, gid_t gid) {
    FSI_ENTER();
    fsi_sp(p);
    return retry_as_owner(uid, {EPERM}, [&] { return p->table->chown(p, uid, gid); });
}

int FSI_getattr(FSI_pathid *p, uint32_t mask, FSI_attrblk *blk) {
    FSI_ENTER();
    fsi_sp(p);
    if (!exists(p))
        p->xs.st.st_ino = 0;
    FSI_attrblk local;
    FSI_attrblk *b = blk ? blk : &local;
    bool cached = (p->xs.valid & 0x80) && (p->xs.attr.mask & mask) == mask;
    if (!p->table->getattr) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    if (p->table->getattr(p, mask, b) != 0) {
        if (p->xs.st.st_ino)
            p->xs.valid |= 1;
        return -1;
    }
    if (!cached) {
        p->xs.attr = *b;
        p->xs.valid |= 0x80;
    }
    return 0;
}

int FSI_setattr(FSI_pathid *p, FSI_attrblk *blk) {
    FSI_ENTER();
    fsi_sp(p);
    if (blk->mask & ~p->entry->setmask) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    int r =
        retry_as_owner(p->xs.st.st_uid, {EPERM, EACCES}, [&] { return p->table->setattr(p, blk); });
    // The cached block no longer describes the object.
    p->xs.valid &= ~0x80u;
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

int FSI_getcomment(FSI_pathid *p, char *buf, int size) {
    FSI_ENTER();
    fsi_sp(p);
    if (!p->table->getcomment) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    return p->table->getcomment(p, buf, size);
}

int FSI_setcomment(FSI_pathid *p, const char *comment) {
    FSI_ENTER();
    fsi_sp(p);
    if (!p->table->setcomment) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    char copy[201];
    size_t n = (unsigned char)comment[0];
    if (n >= 200)
        n = 199;
    copy[0] = char(n);
    memcpy(copy + 1, comment + 1, n);
    copy[n + 1] = '\0';
    return retry_as_owner(p->xs.st.st_uid, {EACCES, EPERM},
                          [&] { return p->table->setcomment(p, copy); });
}

int FSI_stat(FSI_pathid *p, int kind, uint32_t mask, FSI_xstat *buf) {
    FSI_ENTER();
    fsi_sp(p);
    if (mask == 0 || !valid_kind(p->entry, kind)) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (mask & ~p->entry->statmask) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    FSI_xstat *out = buf ? buf : &p->xs;
    if (fsi_stat_slot(p, kind, mask, out) != 0)
        return -1;
    out->valid = mask;
    if (kind == 0 && out != &p->xs) {
        uint32_t eaoff = p->xs.eaoff;
        p->xs = *out;
        p->xs.eaoff = eaoff | out->eaoff;
    }
    return 0;
}

int FSI_statvfs(FSI_pathid *p, struct svr5_statvfs *buf) {
    FSI_ENTER();
    fsi_sp(p);
    return p->table->statvfs(p, buf);
}

int FSI_filesize(FSI_pathid *p, int kind, off_t *size) {
    FSI_ENTER();
    fsi_sp(p);
    if (!valid_kind(p->entry, kind)) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    return p->table->filesize(p, kind, size);
}

int FSI_utime(FSI_pathid *p, const time_t times[2]) {
    FSI_ENTER();
    fsi_sp(p);
    return retry_as_owner(p->xs.st.st_uid, {EACCES, EPERM},
                          [&] { return p->table->utime(p, times); });
}

int FSI_mapname(FSI_pathid *p, long value, char *buf, int size) {
    FSI_ENTER();
    fsi_sp(p);
    return p->table->mapname(p, value, buf, size);
}

int FSI_mkdir(FSI_pathid *p, mode_t mode, uid_t uid, gid_t gid, int *result) {
    FSI_ENTER();
    fsi_sp(p);
    if (exists(p)) {
        errno = EEXIST;
        return -1;
    }
    if (checkattr(1, p, 0, nullptr) != 0)
        return -1;
    p->xs.st.st_uid = uid;
    FsiOwner own;
    if ((p->pflags & FSI_PF_REMOTENFS) && fsi_conf(SC_NFSMOUNTASROOTUSER) == 0 && uid != 0)
        own.begin(uid);
    int r = p->table->mkdir(p, mode, result);
    if (r != 0 && errno == EACCES && !own.active && uid != 0) {
        own.begin(uid);
        r = p->table->mkdir(p, mode, result);
    }
    own.end();
    if (r != 0)
        return -1;
    if (FSI_chown(p, uid, gid) != 0) {
        int e = errno, fe = FSI_errno;
        retry_as_owner(uid, {EACCES}, [&] { return p->table->rmdir(p); });
        p->xs.valid = 0;
        errno = e;
        FSI_errno = fe;
        return -1;
    }
    return 0;
}

int FSI_rmdir(FSI_pathid *p) {
    FSI_ENTER();
    fsi_sp(p);
    if (checkattr(3, p, 0, nullptr) != 0)
        return -1;
    if (FSI_iscurdir(p->fullpath) == 0) {
        FSI_chdir(&_FSI_rootid);
        fsi_sp(p);
        errno = 0;
        FSI_errno = 0;
    }
    int r = retry_as_owner(p->xs.st.st_uid, {EACCES}, [&] { return p->table->rmdir(p); });
    if (r != 0 && (errno == EEXIST || errno == ENOTEMPTY))
        fsi_setfsierr(FSIE_NOTEMPTY);
    if (r == 0)
        p->xs.valid = 0;
    return r;
}

namespace {
int remove_object(FSI_pathid *p, bool attrtest) {
    FSI_ENTER();
    fsi_sp(p);
    if (need_exists(p) != 0)
        return -1;
    if (checkattr(4, p, 0, nullptr) != 0)
        return -1;
    if (attrtest) {
        uint16_t attr;
        if ((p->xs.valid & 0x80) && (p->xs.attr.mask & 0x2808) == 0x2808) {
            attr = p->xs.attr.attr;
        } else {
            FSI_attrblk b{};
            if (FSI_getattr(p, 0x2808, &b) != 0)
                return -1;
            attr = b.attr;
        }
        if (attr & 0x0200) {
            errno = 0;
            FSI_errno = FSIE_NOTSUP;
            return -1;
        }
    }
    int r = retry_as_owner(p->xs.st.st_uid, {EACCES}, [&] { return p->table->purge(p); });
    if (r == 0)
        p->xs.valid = 0;
    return r;
}
} // namespace

int FSI_delete(FSI_pathid *p) {
    return remove_object(p, true);
}
int FSI_purge(FSI_pathid *p) {
    return remove_object(p, false);
}

int FSI_rename(FSI_pathid *src, FSI_pathid *dst) {
    return FSI_renamex(src, dst, 0);
}

int FSI_renamex(FSI_pathid *src, FSI_pathid *dst, int flags) {
    FSI_ENTER();
    fsi_sp(src);
    fsi_sp(dst);
    if (src->table != dst->table) {
        errno = EXDEV;
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    // Relative names must not follow the working directory to its new place.
    size_t sl = strlen(src->fullpath);
    if (FSI_iscurdir(src->fullpath) == 0 ||
        (size_t(FSI_curdirlen) > sl && strncmp(FSI_curdir, src->fullpath, sl) == 0 &&
         FSI_curdir[sl] == '/')) {
        FSI_chdir(&_FSI_rootid);
        fsi_sp(src);
        fsi_sp(dst);
    }
    if (need_exists(src) != 0 || checkattr(5, src, 0, dst) != 0)
        return -1;
    FSI_xstat saved = dst->xs;
    if (FSI_stat(src, 0, 1, &dst->xs) != 0) {
        dst->xs = saved;
        return -1;
    }
    // The built-in tables honour the flag; a plug-in's table gets the target checked first.
    if ((flags & FSI_RENAME_NOREPLACE) && src->table != &UFS_funcptrs &&
        src->table != &S5_funcptrs && exists(dst)) {
        dst->xs = saved;
        errno = EEXIST;
        return -1;
    }
    fsi_rename_flags = flags;
    int r =
        retry_as_owner(src->xs.st.st_uid, {EACCES}, [&] { return src->table->rename(src, dst); });
    fsi_rename_flags = 0;
    if (r != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            fsi_setfsierr(FSIE_NOPATH);
        dst->xs = saved;
        return -1;
    }
    src->xs.valid = 0;
    return 0;
}

int FSI_link(FSI_pathid *src, FSI_pathid *dst) {
    FSI_ENTER();
    fsi_sp(src);
    fsi_sp(dst);
    if (src->table != dst->table) {
        errno = EXDEV;
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (need_exists(src) != 0 || checkattr(5, src, 0, dst) != 0)
        return -1;
    int r = retry_as_owner(src->xs.st.st_uid, {EACCES}, [&] { return src->table->link(src, dst); });
    if (r != 0 && (errno == ENOENT || errno == ENOTDIR))
        fsi_setfsierr(FSIE_NOPATH);
    return r;
}

} // extern "C"

int fsi_common_open(FSI_pathid *p, FSI_xstat *st, int flags, mode_t mode, uid_t uid, gid_t gid,
                    int kind, int targ, FSI_fid **result) {
    bool existed = st->valid != 0;
    bool stale = false;
    if (existed) {
        for (FSI_fid *f = FidList.next; f != &FidList; f = f->next) {
            if (f->xs.st.st_dev != st->st.st_dev || f->xs.st.st_ino != st->st.st_ino ||
                f->kind != kind)
                continue;
            if ((f->xs.st.st_mode & S_IFMT) != (st->st.st_mode & S_IFMT))
                continue;
            // A removed directory lists nothing: whatever now has the name is opened afresh.
            struct stat now;
            if (S_ISDIR(f->xs.st.st_mode) && f->fd >= 0 && fstat(f->fd, &now) == 0 &&
                now.st_nlink == 0) {
                stale = true;
                continue;
            }
            if (fsi_forceopen(f) != 0) {
                errno = 0;
                FSI_errno = 0;
                continue;
            }
            f->refcnt++;
            if ((flags & (O_CREAT | O_TRUNC)) && f->table->ftruncate)
                f->table->ftruncate(f, 0);
            *result = f;
            return 0;
        }
    }
    if (!existed && kind != 0)
        flags |= O_CREAT;
    FsiOwner own;
    bool owner_tried = false, emfile_tried = false;
    if ((p->pflags & FSI_PF_REMOTENFS) && fsi_conf(SC_NFSMOUNTASROOTUSER) == 0 && uid != 0) {
        own.begin(uid);
        owner_tried = true;
    }
    FSI_fid *rec = nullptr;
    for (int nfile = 0;;) {
        errno = 0;
        if (p->table->open(p, st, flags, mode, kind, targ, &rec) == 0)
            break;
        int e = errno;
        if (e == EACCES && !owner_tried && uid != 0) {
            owner_tried = true;
            own.begin(uid);
            continue;
        }
        if ((e == EACCES || e == ETXTBSY || e == EROFS) && flags == O_RDWR) {
            flags = O_RDONLY;
            continue;
        }
        if (e == ENFILE && ++nfile <= 4) {
            if (nfile == 1)
                log_nores(1);
            FSI_needinodes(nfile, p->table);
            continue;
        }
        if (e == EMFILE && !emfile_tried) {
            emfile_tried = true;
            close_a_file(2, fsi_conf(SC_UNIXCLOSECOUNT));
            continue;
        }
        if (e == EAGAIN)
            fsi_setfsierr(FSIE_SHARING);
        else if (e == ENOMEM)
            fsi_setfsierr(FSIE_NOMEM);
        else if (e == EEXIST)
            fsi_setfsierr(FSIE_EXISTS);
        else if (e == ENOSPC)
            fsi_setfsierr(FSIE_WRITEFAULT);
        own.end();
        errno = e;
        fsi_setfsierr(FSIE_NOFILE);
        return -1;
    }
    own.end();
    rec->refcnt = 1;
    rec->kind = kind;
    rec->oflags = uint32_t(flags & ~(O_CREAT | O_TRUNC | O_EXCL));
    rec->table = p->table;
    rec->entry = p->entry;
    rec->below = p->below ? rec->path + (p->below - p->fullpath) : nullptr;
    uint32_t type = existed ? (st->st.st_mode & S_IFMT) : S_IFREG;
    rec->pincnt = (type != S_IFREG && type != S_IFDIR) ? 1 : 0;
    ring_append(rec);
    if (existed) {
        if (stale && rec->table->fstat && rec->table->fstat(rec, 1, &rec->xs) == 0) {
            rec->xs.valid = 1;
            if (kind == 0)
                p->xs.st = rec->xs.st;
        }
        *result = rec;
        return 0;
    }
    int bad = 0;
    if (kind == 0 && FSI_fchown(rec, uid, gid) != 0)
        bad = 1;
    if (!bad && (kind == 0 || rec->xs.valid == 0)) {
        if (rec->table->fstat(rec, 1, &rec->xs) != 0)
            bad = 1;
        else
            rec->xs.valid = 1;
    }
    if (bad) {
        int e = errno, fe = FSI_errno;
        FSI_close(rec);
        if (kind == 0)
            retry_as_owner(uid, {EACCES}, [&] { return p->table->purge(p); });
        errno = e;
        FSI_errno = fe;
        fsi_setfsierr(FSIE_NOFILE);
        return -1;
    }
    if (kind == 0) {
        p->xs = rec->xs;
        FSI_attrblk a{};
        a.attr = 0x0101;
        a.mask = 0;
        if (p->entry->setmask & FSI_AM_ARCHIVE)
            a.mask |= FSI_AM_ARCHIVE;
        if (p->entry->setmask & FSI_AM_DOSBITS)
            a.mask |= FSI_AM_DOSBITS;
        if (a.mask)
            FSI_setattr(p, &a);
        // The record describes the file as it is now.
        if (rec->table->fstat(rec, 1, &rec->xs) == 0)
            rec->xs.valid = 1;
        errno = 0;
        FSI_errno = 0;
    }
    *result = rec;
    return 0;
}

extern "C" {

int FSI_open(FSI_pathid *p, FSI_xstat *st, int flags, int kind, int targ, FSI_fid **result) {
    FSI_ENTER();
    fsi_sp(p);
    if (!valid_kind(p->entry, kind) || (kind == 0 && (flags & O_ACCMODE) == O_ACCMODE)) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    if (need_exists(p) != 0)
        return -1;
    if (checkattr(2, p, flags, nullptr) != 0)
        return -1;
    FSI_xstat stream{};
    FSI_xstat *use = &p->xs;
    if (kind == 2) {
        if (st) {
            use = st;
        } else {
            if (fsi_stat_slot(p, 2, 1, &stream) != 0)
                return -1;
            stream.valid = 1;
            use = &stream;
        }
    }
    int uflags = S_ISDIR(use->st.st_mode) ? O_RDONLY : O_RDWR;
    if (S_ISFIFO(use->st.st_mode))
        uflags |= O_NONBLOCK;
    mode_t mode = 0;
    if (kind == 2) {
        if (flags & FSI_OPEN_CREAT)
            uflags |= O_CREAT;
        if (flags & FSI_OPEN_TRUNC)
            uflags |= O_TRUNC;
        mode = p->xs.st.st_mode & 07777;
    } else {
        uflags |= flags & (O_CREAT | O_TRUNC | O_EXCL);
    }
    return fsi_common_open(p, use, uflags, mode, p->xs.st.st_uid, p->xs.st.st_gid, kind, targ,
                           result);
}

int FSI_create(FSI_pathid *p, mode_t mode, uid_t uid, gid_t gid, int kind, FSI_fid **result) {
    FSI_ENTER();
    fsi_sp(p);
    if (kind == 1) {
        if (!exists(p) || !S_ISDIR(p->xs.st.st_mode)) {
            errno = ENOENT;
            FSI_errno = FSIE_NOPATH;
            return -1;
        }
        char dir[FSI_PATHSIZE];
        memcpy(dir, p->fullpath, sizeof dir);
        for (int attempt = 0; attempt < 100; attempt++) {
            char name[FSI_PATHSIZE];
            if (fsi_join(name, strcmp(dir, "/") == 0 ? "" : dir, FSI_template, "") != 0)
                return -1;
            static const char set[] =
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            unsigned char rnd[6];
            if (getrandom(rnd, sizeof rnd, 0) != sizeof rnd)
                return -1;
            char *x = name + strlen(name) - 6;
            for (int i = 0; i < 6; i++)
                x[i] = set[rnd[i] % (sizeof set - 1)];
            if (FSI_getpathid(name, FSI_nullstr, 0, &FSI_tmppathid) < 0)
                return -1;
            *p = FSI_tmppathid;
            p->shortpath = nullptr;
            fsi_sp(p);
            if (checkattr(0, p, 0, nullptr) != 0)
                return -1;
            p->xs.st.st_uid = uid;
            int r = fsi_common_open(p, &p->xs, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode, uid,
                                    gid, 0, 0, result);
            if (r == 0 || errno != EEXIST)
                return r;
            FSI_ENTER();
        }
        errno = EEXIST;
        fsi_setfsierr(FSIE_EXISTS);
        return -1;
    }
    if (checkattr(0, p, 0, nullptr) != 0)
        return -1;
    if (kind == 2 && exists(p)) {
        errno = EEXIST;
        return -1;
    }
    p->xs.st.st_uid = uid;
    int flags = kind == 2 ? (O_RDWR | O_CREAT | O_TRUNC | O_EXCL) : (O_RDWR | O_CREAT | O_TRUNC);
    return fsi_common_open(p, &p->xs, flags, mode, uid, gid, 0, 0, result);
}

} // extern "C"
