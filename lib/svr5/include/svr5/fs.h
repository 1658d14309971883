// SVR4 file calls that Linux lacks, as the file-system interface uses them: stat and statvfs with
// the file-system type name (st_fstype, f_basetype) and label (f_fstr), getdents with 32-bit
// directory positions, record locks (open-file-description locks, so closing another descriptor
// of the file keeps them), and read-only file mappings that survive a file shrunk by another
// process (the lost pages read as zeros and the mapping is marked stale).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SVR5_FSTYPSZ 16
#define SVR5_FSTRSZ 32

// The extended status of a file (64-bit numbers, times in seconds).
struct svr5_stat {
    uint64_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev;
    int64_t st_size;
    int64_t st_atime_;
    int64_t st_mtime_;
    int64_t st_ctime_;
    int64_t st_blksize;
    int64_t st_blocks;
    char st_fstype[SVR5_FSTYPSZ];
};

struct svr5_statvfs {
    uint64_t f_bsize;
    uint64_t f_frsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    uint64_t f_favail;
    uint64_t f_fsid;
    char f_basetype[SVR5_FSTYPSZ];
    uint64_t f_flag;
    uint64_t f_namemax;
    char f_fstr[SVR5_FSTRSZ];
};

// The type name of a statfs f_type: local disk types "ufs", NFS "nfs", iso9660 and udf "cdfs",
// anything else "unknown".
const char *svr5_fstypename(long f_type);

// 0 or -1 with errno.
int svr5_stat(const char *path, struct svr5_stat *buf);
int svr5_fstat(int fd, struct svr5_stat *buf);
int svr5_statvfs(const char *path, struct svr5_statvfs *buf);
int svr5_fstatvfs(int fd, struct svr5_statvfs *buf);

// Directory entry as svr5_getdents returns it: records aligned to 8 bytes; d_off is the position
// (ordinal) of the next entry.
struct svr5_dirent {
    uint64_t d_ino;
    uint32_t d_off;
    uint16_t d_reclen;
    char d_name[];
};
#define SVR5_DIRENT_HDR 14
// Bytes one record of a name of that length takes.
#define SVR5_DIRENT_RECLEN(namelen) ((SVR5_DIRENT_HDR + (namelen) + 1 + 7) & ~7)

// Reads entries from the directory position of fd into buf: the bytes filled, 0 at the end, -1
// with errno (EINVAL when buf cannot hold the next record).
int svr5_getdents(int fd, void *buf, size_t size);
// The position (ordinal of the next entry) of fd; svr5_dirseek moves it (a position not yet
// reached is read forward to, stopping at the end of the directory). -1 with errno on failure.
long svr5_dirtell(int fd);
long svr5_dirseek(int fd, long pos);
// Forgets the positions kept for fd; call before closing a directory descriptor.
void svr5_dirforget(int fd);

// Record locks: type 1 read, 2 write, 3 unlock (F_RDLCK, F_WRLCK, F_UNLCK also accepted); whence
// 0, 1 or 2. 0 or -1 with errno (EAGAIN when another holder conflicts).
int svr5_setlk(int fd, int type, int whence, off_t start, off_t len, int wait);
// 1 when a lock of that type over the range would conflict with another holder, 0 when not, -1
// with errno.
int svr5_getlk(int fd, int type, int whence, off_t start, off_t len);

// Maps len bytes of fd read-only and shared; null on failure. A fault past the end of a shrunk
// file maps zero pages over the rest of the mapping and marks it stale.
void *svr5_mapfile(int fd, size_t len);
// 1 when the mapping at addr lost pages since it was made.
int svr5_mapstale(const void *addr);
int svr5_unmapfile(void *addr, size_t len);

#ifdef __cplusplus
}
#endif
