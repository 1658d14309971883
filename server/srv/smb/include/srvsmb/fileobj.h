// Open-file objects: one per file, named pipe or print job a client has open, stored under its
// FID. They carry the read-ahead buffer, one deferred write and the error of a failed one.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "core/fsi.h"
#include "srvsmb/smbsrv.h"

// Kinds.
#define FO_DISK 1
#define FO_SPECIAL 2
#define FO_PRINT 3

// Open-mode bits above the access.
#define FO_PIPEMODE 0x4000
#define FO_NOREADAHEAD 0x8000

// State flags.
#define FO_WERROR 0x02
#define FO_DELETE 0x04
#define FO_WEFULL 0x08
#define FO_WELOCK 0x10
#define FO_WEDENIED 0x20
// The client asked for write-through or a flush: its close waits for the file system too.
#define FO_SYNCCLOSE 0x40
#define FO_COPYING 0x80

// Write flags.
#define FO_WRITEBEHIND 0x01
#define FO_WRITEALL 0x10

// Write-counter hook operations.
#define FO_HOOK_SNAP 1
#define FO_HOOK_CHECK 2
#define FO_HOOK_BUMP 4

// The close callback returns the open time of the open it undoes.
typedef uint32_t (*FoCloseFn)(uint32_t word, TreeConnect *tree);
typedef int (*FoWriteHook)(uint64_t dev, uint64_t ino, uint32_t tableid, uint32_t *counter, int op);

// The named-pipe layer's side of a pipe open.
struct FoPipeOps {
    // Bytes read, or -1; *more is set when data of the current message remains.
    int (*read)(void *pipe, void *buf, uint32_t len, int *more);
    int (*write)(void *pipe, const void *data, uint32_t len, int band);
    void (*close)(void *pipe);
};

struct OpenFile {
    uint64_t dev, ino;
    uint32_t mode;
    uint32_t wcount; // write-counter snapshot of the read-ahead buffer
    uint32_t buffered;
    uint32_t kind;
    void *data;
    void *stream;
    uint16_t owner; // PID of the client process
    uint16_t uid;   // UID the open was made under; its logoff closes it
    uint64_t pos;
    FoCloseFn closecb;
    uint32_t cbword;
    uint32_t granted;
    uint8_t audit[2];
    uint32_t opentime;
    uint32_t closetime; // deferred last-write time, 0 for none
    unsigned char *rabuf;
    uint64_t raoff;
    int32_t racursor;
    uint32_t rasize;
    int32_t ravalid;
    int32_t seqreads; // -1: the buffer was asked for by the client
    uint32_t rafill;
    uint32_t lastread;
    uint64_t nextoff;
    uint32_t dwflags;
    const void *dwdata;
    uint32_t dwlen;
    uint64_t dwoff;
    unsigned char *rawbuf;
    uint32_t rawcap, rawlen;
    FSI_fid *fh;
    void *pipe;
    uint8_t state;
    uint32_t tableid; // open-file table id of the open, -1 for none
    // Time of the last NT notify-change request on the open.
    uint32_t lastnotify;
};

struct FileHandle {
    OpenFile *file;
    TreeConnect *tree;
};

OpenFile *fo_open(FSI_pathid *path, uint32_t mode, FoCloseFn cb, uint32_t word, int map);
OpenFile *fo_create(FSI_pathid *path, mode_t umode, uid_t uid, gid_t gid, FoCloseFn cb,
                    uint32_t word, int flag);
// The shared start of every constructor (the pipe layer builds its objects with it): null with
// 0xC0000205 / ERRDOS 8 when out of memory.
OpenFile *fo_newobj(const FSI_pathid *path, uint32_t mode, FoCloseFn cb, uint32_t word);
void fo_setpipeops(const FoPipeOps *ops);

int fo_read(OpenFile *of, void *dst, uint32_t len, uint64_t off, int32_t hint, int *more);
int fo_readbuf(OpenFile *of, unsigned char **out, uint32_t len, uint64_t off);
int fo_fill(OpenFile *of);
int fo_write(OpenFile *of, const void *data, uint32_t len, uint64_t off, int flags, uint32_t hint);
int fo_flushwrite(OpenFile *of);
int fo_checksize(OpenFile *of, uint64_t size);
int fo_truncate(OpenFile *of, uint64_t size);
int fo_lock(OpenFile *of, int kind, uint64_t off, uint64_t len);
int fo_unlock(OpenFile *of, int kind, uint64_t off, uint64_t len);
int fo_close(FileHandle *h);
// Closes handed to the closing thread so far (a written file's last close on a local file
// system that flushes at close), and a wait until that thread has done them all.
uint32_t fo_closes_deferred(void);
void fo_closer_drain(void);
// Tests: the closing thread takes written files of any file system (on) or only of those
// that flush at close (off).
void fo_closer_anyfs(int on);
// User alert 3010 (from "SERVER") for a held-back write of the object that failed.
void fo_writealert(SmbSession *s, OpenFile *of);
void fo_unmap(OpenFile *of);
FileHandle *fo_handle(OpenFile *of, TreeConnect *tree);
void fo_markwriteerror(OpenFile *of);
void fo_writeerror(OpenFile *of);
uint32_t fo_freebuf(OpenFile *of);
int fo_isclientreadahead(OpenFile *of);

// Post-reply actions (argument: the object).
void fo_fill_action(void *of);
void fo_freebuf_action(void *of);
void fo_flush_action(void *of);
// Truncation to 0 after the reply; a failure becomes the pending error of the FID.
void fo_truncate_action(void *of);
// The close after the reply (argument: a FileHandle).
void fo_close_action(void *h);

void *fo_getdata(OpenFile *of);
void fo_setdata(OpenFile *of, void *p);
void *fo_getstream(OpenFile *of);
void fo_setstream(OpenFile *of, void *p);
int fo_gettype(OpenFile *of);
void fo_settype(OpenFile *of, uint32_t kind);
uint16_t fo_getflags(OpenFile *of);
void fo_setflags(OpenFile *of, uint16_t w);
uint64_t fo_getpos(OpenFile *of);
const char *fo_name(OpenFile *of);
uint32_t fo_mode(OpenFile *of);
int64_t fo_size(OpenFile *of);
void fo_fileid(OpenFile *of, uint64_t *dev, uint64_t *ino, uint32_t *tableid);
int fo_setbuffered(OpenFile *of, int on);
uint32_t fo_getopentime(OpenFile *of);
void fo_setopentime(OpenFile *of, uint32_t t);
void fo_setaudit(OpenFile *of, uint32_t granted, const uint8_t audit[2]);
void fo_getaudit(OpenFile *of, uint32_t *granted, uint8_t audit[2]);

void fo_sethook(FoWriteHook hook);
// The hook over the open-file table's write counters.
int fo_filedatahook(uint64_t dev, uint64_t ino, uint32_t tableid, uint32_t *counter, int op);
// The file-size limit in bytes, -1 for none.
int64_t fo_sizelimit(void);
// Forgets the file-size limit so that the next use reads it again (tests).
void fo_resetlimit(void);
// The read-ahead fill for a triggering read of n bytes.
uint32_t fo_readahead_size(uint32_t n);

// Sets a file's modification and access time from a client's UTIME given as two 16-bit words.
int set_closetime(OpenFile *of, uint16_t low, uint16_t high);
