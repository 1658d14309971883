// File-system interface: one table of operations per file-system type (the built-in UNIX tables
// and loadable plug-ins), resolved paths (FSI_pathid), open files (FSI_fid) kept on few UNIX
// descriptors, DOS attributes, extended attributes in side files and the error word FSI_errno.
//
// Every call clears errno and FSI_errno on entry and returns -1 with FSI_errno set, or with
// FSI_errno 0 and errno carrying the reason; callers test FSI_errno first.
#pragma once

#include "svr5/fs.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FSI_PATHSIZE 1028
#define FSI_maxfstypes 10

// Entry flags.
#define FSI_REALUNIX 0x01
#define FSI_STREAMS 0x02
#define FSI_EAS 0x04
#define FSI_NOMAP 0x08
#define FSI_ALIAS 0x10

// FSI_errno values.
#define FSIE_INVFUNC 1
#define FSIE_NOFILE 2
#define FSIE_NOPATH 3
#define FSIE_ACCESS 5
#define FSIE_BADHANDLE 6
#define FSIE_NOMEM 8
#define FSIE_WRITEFAULT 29
#define FSIE_LOCKVIOL 33
#define FSIE_EXISTS 80
#define FSIE_SHARING (-5000)
#define FSIE_NOTEMPTY (-5007)
#define FSIE_BADFD (-5019)
#define FSIE_ATTRREFUSED (-5032)
#define FSIE_ENDSTREAM 10000
#define FSIE_INVARG 10001
#define FSIE_BUFSMALL 10002
#define FSIE_NOSTREAM2 10003
#define FSIE_NOEAS 10004
#define FSIE_BADEA 10005
#define FSIE_NOTSUP 10006
#define FSIE_LOCKSIZE 10007
#define FSIE_NOSHRINK 10008
#define FSIE_NOEXTEND 10009
#define FSIE_NOCURDIR 10010
#define FSIE_NOSTREAMKIND 10011

// Stream kinds.
#define FSI_MAINDATA 0
#define FSI_STREAM2 2
#define FSI_EASTREAM 3

// Request bits of an FSI_open of stream kind 2.
#define FSI_OPEN_CREAT 0x100
#define FSI_OPEN_TRUNC 0x200

// Attribute block members and attribute word bits.
#define FSI_AM_MTIME 0x4
#define FSI_AM_ARCHIVE 0x10
#define FSI_AM_HIDDEN 0x20
#define FSI_AM_SYSTEM 0x40
#define FSI_AM_RDONLY 0x400
#define FSI_AM_DOSBITS 0x1000
#define FSI_AT_ARCHIVE 0x0001
#define FSI_AT_HIDDEN 0x0002
#define FSI_AT_SYSTEM 0x0004
#define FSI_AT_RDONLY 0x0040
#define FSI_AT_DOSVALID 0x0100

// Attribute block (17 words).
typedef struct FSI_attrblk {
    uint32_t mask;
    uint32_t plug1[2];
    uint32_t mtime;
    uint32_t plug4[8];
    uint16_t attr;
    uint16_t attrpad;
    uint32_t plug13[4];
} FSI_attrblk;

// Extended stat: the FSI's cached status of a path or open file.
typedef struct FSI_xstat {
    uint32_t valid; // 0 missing, 1 valid; 0x80 the attribute block is valid
    struct svr5_stat st;
    uint32_t kind;
    uint32_t reserved1[5];
    FSI_attrblk attr;
    uint32_t reserved2[4];
    uint32_t eaoff; // path ids: report no extended attributes
    uint32_t reserved3[3];
} FSI_xstat;

struct FSI_funcptrs;
struct FSI_libent;

typedef struct FSI_pathid {
    struct FSI_funcptrs *table;
    char fullpath[FSI_PATHSIZE];
    char *shortpath;
    char *below;              // start of the part below a share root, or null
    struct FSI_libent *entry; // owning entry
    FSI_xstat xs;
    uint32_t stamp; // FSI_chdirIndex when the short path was computed
    uint8_t pflags; // FSI_PF_REMOTENFS
} FSI_pathid;
#define FSI_PF_REMOTENFS 0x01

typedef struct FSI_fid {
    struct FSI_fid *next, *prev;
    struct FSI_funcptrs *table;
    FSI_xstat xs;
    int fd;
    int fdstate; // 0 low, 1 above the low range, -1 closed to save resources
    int kind;
    off_t offset;
    int refcnt;
    int pincnt;
    uint32_t oflags;
    uint8_t fflags; // FSI_FF_*
    void *map;
    size_t maplen;
    struct FSI_libent *entry;
    char *below;
    char path[];
} FSI_fid;
#define FSI_FF_MANDLOCK 0x01
#define FSI_FF_WRITTEN 0x02

// Extended-attribute requests.
typedef struct FSI_gea {
    uint8_t namelen;
    const char *name;
} FSI_gea;
typedef struct FSI_gealist {
    uint32_t cb;
    uint32_t count;
    FSI_gea *list;
} FSI_gealist;
typedef struct FSI_fea {
    uint8_t flags;
    uint8_t namelen;
    uint16_t valuelen;
    char *name;
    char *value;
    uint32_t reclen;
} FSI_fea;
typedef struct FSI_fealist {
    uint32_t size;   // get: buffer size in, bytes used or needed out; set: sum of the needs
    uint32_t total;  // get: size of all attributes of the object
    uint32_t count;  // get: descriptors returned
    uint32_t stored; // get: attributes stored in the side file
    void *buf;       // descriptors (FSI_fea) followed by names and values
} FSI_fealist;
typedef struct FSI_eareq {
    FSI_gealist *gea;
    FSI_fealist *fea;
} FSI_eareq;

// The operation table: a version word and 48 slots in this order.
typedef struct FSI_funcptrs {
    int version;
    int (*access)(FSI_pathid *, int mode);                                             // 1
    int (*chdir)(FSI_pathid *);                                                        // 2
    int (*fchdir)(FSI_fid *);                                                          // 3
    int (*chmod)(FSI_pathid *, mode_t);                                                // 4
    int (*fchmod)(FSI_fid *, mode_t);                                                  // 5
    int (*chown)(FSI_pathid *, uid_t, gid_t);                                          // 6
    int (*fchown)(FSI_fid *, uid_t, gid_t);                                            // 7
    int (*claim)(FSI_pathid *, char *mapstart, int mapmode);                           // 8
    int (*close)(FSI_fid *);                                                           // 9
    int (*copyhook)(FSI_pathid *src, FSI_pathid *dst, int append);                     // 10
    int (*diridinit)(long, long);                                                      // 11
    int (*diridfunc)(int type, const char *path, long a, long b, char *buf, int size); // 12
    int (*duphigh)(FSI_fid *);                                                         // 13
    int (*ffilesize)(FSI_fid *, off_t *size);                                          // 14
    int (*fsync)(FSI_fid *);                                                           // 15
    int (*getattr)(FSI_pathid *, uint32_t mask, FSI_attrblk *);                        // 16
    int (*fgetattr)(FSI_fid *, uint32_t mask, FSI_attrblk *);                          // 17
    int (*getcomment)(FSI_pathid *, char *buf, int size);                              // 18
    int (*getdents)(FSI_fid *, char *buf, int size, uint32_t *diroff, int filter, int *result,
                    int *end); // 19
    int (*lock)(FSI_fid *, int type, off_t offset, int whence, off_t len, int wait,
                off_t *start);                                     // 20
    off_t (*lseek)(FSI_fid *, off_t offset, int whence);           // 21
    int (*mapname)(FSI_pathid *, long value, char *buf, int size); // 22
    int (*fmapname)(FSI_fid *, long value, char *buf, int size);   // 23
    int (*mkdir)(FSI_pathid *, mode_t mode, int *result);          // 24
    int (*mpxclose)(FSI_fid *);                                    // 25
    int (*mpxopen)(FSI_fid *);                                     // 26
    int (*open)(FSI_pathid *, FSI_xstat *, int flags, mode_t mode, int kind, int targ,
                FSI_fid **result);                                                      // 27
    int (*purge)(FSI_pathid *);                                                         // 28
    int (*read)(FSI_fid *, void *buf, size_t len, off_t offset, ssize_t *count);        // 29
    int (*rename)(FSI_pathid *src, FSI_pathid *dst);                                    // 30
    int (*rmdir)(FSI_pathid *);                                                         // 31
    int (*setattr)(FSI_pathid *, FSI_attrblk *);                                        // 32
    int (*fsetattr)(FSI_fid *, FSI_attrblk *);                                          // 33
    int (*setcomment)(FSI_pathid *, const char *comment);                               // 34
    int (*stat)(FSI_pathid *, int kind, uint32_t mask, FSI_xstat *);                    // 35
    int (*fstat)(FSI_fid *, uint32_t mask, FSI_xstat *);                                // 36
    int (*statvfs)(FSI_pathid *, struct svr5_statvfs *);                                // 37
    int (*fstatvfs)(FSI_fid *, struct svr5_statvfs *);                                  // 38
    int (*sync)(void);                                                                  // 39
    int (*ftruncate)(FSI_fid *, off_t size);                                            // 40
    int (*unlock)(FSI_fid *, off_t offset, int whence, off_t len);                      // 41
    int (*unmap)(FSI_fid *);                                                            // 42
    int (*utime)(FSI_pathid *, const time_t times[2]);                                  // 43
    int (*write)(FSI_fid *, const void *buf, size_t len, off_t offset, ssize_t *count); // 44
    int (*filesize)(FSI_pathid *, int kind, off_t *size);                               // 45
    int (*link)(FSI_pathid *src, FSI_pathid *dst);                                      // 46
    void *none47;
    void *none48;
} FSI_funcptrs;

typedef struct FSI_libent {
    const char *name;
    FSI_funcptrs *table; // null ends an array
    uint32_t flags;
    uint32_t statmask;
    uint32_t setmask;
    uint32_t quota;
    uint32_t reserved[4];
} FSI_libent;

typedef int (*FSI_libinit_t)(FSI_libent **entries);

extern int FSI_errno;
extern char FSI_nullstr[];
extern FSI_libent *FSI_table[FSI_maxfstypes + 1];
extern char FSI_curdir[1024];
extern int FSI_curdirlen;
extern uint32_t FSI_chdirIndex;
extern FSI_pathid FSI_tmppathid;
extern FSI_fid FidList;

// Start-up and callbacks.
void FSI_init(void);
int FSI_needfds(int count);
int FSI_needinodes(int index, FSI_funcptrs *table);
typedef void (*FSI_lognores_t)(int kind);
typedef void (*FSI_logbadea_t)(const char *path);
typedef void (*FSI_notifympx_t)(const char *path);
FSI_lognores_t FSI_setlognores(FSI_lognores_t fn);
FSI_logbadea_t FSI_setlogbadea(FSI_logbadea_t fn);
FSI_notifympx_t FSI_setnotifympx(FSI_notifympx_t fn);

// Paths and the current directory.
int FSI_getpathid(const char *path, const char *mapstart, int mapmode, FSI_pathid *pid);
FSI_pathid *FSI_rootid(void);
uint32_t FSI_shortpath(FSI_pathid *pid);
int FSI_treetop(FSI_pathid *pid, const char *root);
int FSI_fullpath(FSI_fid *fid, char *buf, int size);
int FSI_chdir(FSI_pathid *pid);
int FSI_fchdir(FSI_fid *fid);
int FSI_getcwd(char **cwd);
int FSI_iscurdir(const char *path);

// Path-id calls.
int FSI_access(FSI_pathid *pid, int mode);
int FSI_chmod(FSI_pathid *pid, mode_t mode);
int FSI_chown(FSI_pathid *pid, uid_t uid, gid_t gid);
int FSI_getattr(FSI_pathid *pid, uint32_t mask, FSI_attrblk *blk);
int FSI_setattr(FSI_pathid *pid, FSI_attrblk *blk);
int FSI_getcomment(FSI_pathid *pid, char *buf, int size);
int FSI_setcomment(FSI_pathid *pid, const char *comment);
int FSI_stat(FSI_pathid *pid, int kind, uint32_t mask, FSI_xstat *buf);
int FSI_statvfs(FSI_pathid *pid, struct svr5_statvfs *buf);
int FSI_filesize(FSI_pathid *pid, int kind, off_t *size);
int FSI_utime(FSI_pathid *pid, const time_t times[2]);
int FSI_mapname(FSI_pathid *pid, long value, char *buf, int size);
int FSI_mkdir(FSI_pathid *pid, mode_t mode, uid_t uid, gid_t gid, int *result);
int FSI_rmdir(FSI_pathid *pid);
int FSI_delete(FSI_pathid *pid);
int FSI_purge(FSI_pathid *pid);
int FSI_rename(FSI_pathid *src, FSI_pathid *dst);
// As FSI_rename; with FSI_RENAME_NOREPLACE an existing target fails with EEXIST instead of being
// replaced. A target on another file system fails with EXDEV.
#define FSI_RENAME_NOREPLACE 1
int FSI_renamex(FSI_pathid *src, FSI_pathid *dst, int flags);
int FSI_link(FSI_pathid *src, FSI_pathid *dst);
// kind 1: a unique temporary file in the directory pid names; 2: fail when it exists.
int FSI_create(FSI_pathid *pid, mode_t mode, uid_t uid, gid_t gid, int kind, FSI_fid **result);
int FSI_open(FSI_pathid *pid, FSI_xstat *st, int flags, int kind, int targ, FSI_fid **result);
// selection: 1 the second stream, 2 the extended attributes, 3 both.
int FSI_copyfile(FSI_pathid *src, FSI_pathid *dst, int selection, int append);
int FSI_diridfunc(int type, const char *path, long a, long b, char *buf, int size);
int FSI_diridinit(long a, long b);

// Open-file calls.
int FSI_close(FSI_fid *fid);
int FSI_read(FSI_fid *fid, void *buf, size_t len, off_t offset, ssize_t *count);
// Hands len bytes of the open file at offset to send (the descriptor, offset, length and arg)
// under the same locks as FSI_read, for a caller that passes them on without reading them (a
// socket's sendfile). Returns what send returns; -2 when the file's file system offers no
// descriptor of its own to send from (nothing was sent); -1 with FSI_errno on an error of its own.
typedef int (*FSI_sendfn)(int fd, off_t offset, size_t len, void *arg);
int FSI_sendfile(FSI_fid *fid, off_t offset, size_t len, FSI_sendfn send, void *arg);
int FSI_write(FSI_fid *fid, const void *buf, size_t len, off_t offset, ssize_t *count);
off_t FSI_lseek(FSI_fid *fid, off_t offset, int whence);
int FSI_lock(FSI_fid *fid, int type, off_t offset, int whence, off_t len, int wait, off_t *start);
int FSI_unlock(FSI_fid *fid, off_t offset, int whence, off_t len);
int FSI_ftruncate(FSI_fid *fid, off_t size);
int FSI_fsync(FSI_fid *fid);
int FSI_fstat(FSI_fid *fid, uint32_t mask, FSI_xstat *buf);
int FSI_fstatvfs(FSI_fid *fid, struct svr5_statvfs *buf);
int FSI_ffilesize(FSI_fid *fid, off_t *size);
int FSI_fgetattr(FSI_fid *fid, uint32_t mask, FSI_attrblk *blk);
int FSI_fsetattr(FSI_fid *fid, FSI_attrblk *blk);
int FSI_fchmod(FSI_fid *fid, mode_t mode);
int FSI_fchown(FSI_fid *fid, uid_t uid, gid_t gid);
int FSI_futime(FSI_fid *fid, const time_t times[2]);
int FSI_getdents(FSI_fid *fid, char *buf, int size, uint32_t *diroff, int filter, int *result,
                 int *end);
int FSI_fmapname(FSI_fid *fid, long value, char *buf, int size);
int FSI_mpxclose(FSI_fid *fid);
int FSI_unmap(FSI_fid *fid);

// Process-wide calls.
int FSI_sync(void);
int FSI_seteuid(uid_t uid);
int FSI_setegid(gid_t gid);

// Extended attributes (side files).
int FSI_getextattr(FSI_pathid *pid, FSI_eareq *req);
int FSI_setextattr(FSI_pathid *pid, FSI_eareq *req);
FSI_gealist *FSI_allfeas(void);

// The built-in tables.
extern FSI_funcptrs UFS_funcptrs;
extern FSI_funcptrs S5_funcptrs;
extern FSI_libent UFS_libents[];
int ufs_init(FSI_libent **entries);
int ufs_claim(FSI_pathid *pid, char *mapstart, int mapmode);
int s5_claim(FSI_pathid *pid, char *mapstart, int mapmode);
int FsiMapPath(FSI_pathid *pid, int mapmode);
int FindUnixFileName(FSI_pathid *dir, int mapmode, const char *name, char **result);

// DOS attributes as UNIX groups (attribute bits 0x02 hidden, 0x04 system, 0x20 archive).
void init_grp_map(void);
gid_t atr_to_grp(int bits);
int grp_to_atr(const struct svr5_stat *st);
int islmgrp(gid_t gid);
const char *GetVolumeName(FSI_pathid *pid, const char *defname, struct svr5_statvfs *buf,
                          int fetch);

#ifdef __cplusplus
}
#endif
