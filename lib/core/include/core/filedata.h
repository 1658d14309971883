// The open-file table in the shared-memory segment: every file any server process has open, with
// its streams, opens (share modes), byte-range locks and oplock. It never waits: a conflicting
// request fails at once. Failures report (NT status, DOS class, DOS code) with Put_error first.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

// Record types.
#define LM_U_FILE 0
#define LM_U_STREAM 1
#define LM_U_OMODE 2
#define LM_U_LOCK 3
#define LM_U_FREE (-1)

#define FD_IDMASK 0x3FFFFFFFu // own id: index in bits 0-29, generation in 30-31

// One 64-byte record of the pool (Ustructs). Device, inode and offsets are 64-bit.
struct __attribute__((packed, aligned(4))) Ustruct {
    int32_t next;   // next on the list holding this record; -1 ends it
    int32_t type;   // LM_U_*
    uint32_t ownid; // index | generation << 30; an open's enumid
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint32_t unused12;
            uint64_t dev;
            uint64_t ino;
            int32_t streams; // first stream
            int32_t locks;   // first whole-file lock
            uint8_t
                oplock; // bits 0-1 level (1 exclusive, 2 batch, 3 level II), bit 2 break pending
            uint8_t unused41[3];
            uint32_t breaker; // process that asked for the pending break; 0 when several did
            uint8_t l2accept; // bit 0: the first opener accepts level II
            uint8_t unused49[3];
            int32_t l2count; // opens holding level II
            uint8_t unused56[8];
        } file;
        struct __attribute__((packed)) {
            uint32_t unused12;
            uint64_t dev;
            uint64_t ino;
            int32_t streamno;
            uint32_t cnt;   // write counter
            int32_t omodes; // first open, newest first
            int32_t locks;  // first lock, newest first
            int32_t file;
            int32_t nextstream;
            uint8_t unused56[8];
        } stream;
        struct __attribute__((packed)) {
            uint32_t pid;
            uint64_t dev;
            uint64_t ino;
            uint16_t cpid;
            uint16_t hndl;
            uint32_t treekey;
            int32_t streamndx;
            uint32_t mode; // bits 0-2 access, 4-6 share mode
            uint8_t l2;    // bit 0: holds a level-II oplock
            uint8_t unused49[15];
        } omode;
        struct __attribute__((packed)) {
            uint32_t pid;
            uint64_t offset;
            uint64_t end; // first byte after the range; 0 runs to the top
            uint16_t cpid;
            uint16_t hndl;
            uint32_t treekey;
            int32_t type; // 1 shared, any other exclusive
            uint8_t unused44[20];
        } lock;
    } u;
};
static_assert(sizeof(Ustruct) == 64);
static_assert(offsetof(Ustruct, u.file.dev) == 16 && offsetof(Ustruct, u.file.ino) == 24 &&
              offsetof(Ustruct, u.file.streams) == 32 && offsetof(Ustruct, u.file.locks) == 36 &&
              offsetof(Ustruct, u.file.oplock) == 40 && offsetof(Ustruct, u.file.breaker) == 44 &&
              offsetof(Ustruct, u.file.l2accept) == 48 && offsetof(Ustruct, u.file.l2count) == 52);
static_assert(offsetof(Ustruct, u.stream.dev) == 16 && offsetof(Ustruct, u.stream.ino) == 24 &&
              offsetof(Ustruct, u.stream.streamno) == 32 && offsetof(Ustruct, u.stream.cnt) == 36 &&
              offsetof(Ustruct, u.stream.omodes) == 40 && offsetof(Ustruct, u.stream.locks) == 44 &&
              offsetof(Ustruct, u.stream.file) == 48 &&
              offsetof(Ustruct, u.stream.nextstream) == 52);
static_assert(offsetof(Ustruct, u.omode.pid) == 12 && offsetof(Ustruct, u.omode.dev) == 16 &&
              offsetof(Ustruct, u.omode.ino) == 24 && offsetof(Ustruct, u.omode.cpid) == 32 &&
              offsetof(Ustruct, u.omode.hndl) == 34 && offsetof(Ustruct, u.omode.treekey) == 36 &&
              offsetof(Ustruct, u.omode.streamndx) == 40 && offsetof(Ustruct, u.omode.mode) == 44 &&
              offsetof(Ustruct, u.omode.l2) == 48);
static_assert(offsetof(Ustruct, u.lock.pid) == 12 && offsetof(Ustruct, u.lock.offset) == 16 &&
              offsetof(Ustruct, u.lock.end) == 24 && offsetof(Ustruct, u.lock.cpid) == 32 &&
              offsetof(Ustruct, u.lock.hndl) == 34 && offsetof(Ustruct, u.lock.treekey) == 36 &&
              offsetof(Ustruct, u.lock.type) == 40);

#ifdef __cplusplus
extern "C" {
#endif

// Called with bucket locks held: must not yield or wait. The server queues its notification and
// sends it after the operation returns.
typedef void (*Filedata_breakfn)(uint32_t enumid, int accepts_level2);
typedef void (*Filedata_l2fn)(uint32_t pid, uint32_t treekey, uint16_t hndl);

// This process's id, as recorded in opens and locks.
extern uint32_t OZKpid;
// Share-mode compatibility: shr_lookup maps a normalised mode to a row, 255 for none.
extern const uint8_t shr_lookup[128];
extern const uint16_t Smatrix[19][19];

void Filedata_init(void);
int Filedata_add(uint64_t dev, uint64_t ino, int stream, const struct stat *st, uint16_t hndl,
                 int mode, uint32_t treekey, uint16_t cpid, int *oplock, Filedata_breakfn brk,
                 int *nores, int accepts_level2);
int Filedata_delete(uint64_t dev, uint64_t ino, int stream, uint16_t hndl, uint32_t treekey,
                    int *lockcount);
int Filedata_adminclose(uint32_t enumid, int *lockcount);
int Filedata_infodevino(uint64_t dev, uint64_t ino, int stream, uint32_t treekey, uint16_t hndl,
                        uint32_t *enumid, uint16_t *mode, uint16_t *lockcount);
int Filedata_infoenumid(uint32_t enumid, uint32_t *pid, uint32_t *treekey, uint16_t *hndl);
void Filedata_cleanup(uint32_t pid, int *opens, int *locks);
// Filedata_cleanup that also names, to waiting (called once the table is unlocked), the enumid
// of every removed open that held an exclusive or batch oplock with a break pending: openers
// of other processes wait for those ids and retry when woken.
typedef void (*Filedata_idfn)(uint32_t enumid, void *arg);
void Filedata_cleanupwake(uint32_t pid, int *opens, int *locks, Filedata_idfn waiting, void *arg);
int Filedata_notopen(uint64_t dev, uint64_t ino, int stream, uint32_t treekey, uint16_t cpid);
int Filedata_writecnt(uint64_t dev, uint64_t ino, int stream, uint32_t *counter, int op);
Filedata_l2fn Filedata_setfunc(Filedata_l2fn fn);
int Filedata_lock(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                  uint16_t hndl, uint16_t cpid, int type, uint32_t treekey, int *nores);
int Filedata_unlock(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                    uint16_t hndl, uint16_t cpid, uint32_t treekey);
int Filedata_checklock(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                       uint16_t hndl, uint16_t cpid, uint32_t treekey);
int Filedata_getlock(uint64_t dev, uint64_t ino, int stream, uint64_t *offset, uint64_t *length,
                     uint16_t hndl, uint16_t cpid, uint32_t treekey);
int Filedata_getlocktype(uint64_t dev, uint64_t ino, int stream, uint64_t *offset, uint64_t *length,
                         int *type, uint16_t hndl, uint16_t cpid, uint32_t treekey);
int Filedata_access(uint64_t dev, uint64_t ino, int stream, uint64_t offset, uint64_t length,
                    uint16_t hndl, int access, uint32_t treekey, uint16_t cpid, int owner_by_pid);
int Filedata_find(uint32_t id);
int Filedata_oplock(int op, uint32_t enumid, uint64_t dev, uint64_t ino);
int Filedata_checkoplock(uint64_t dev, uint64_t ino, int stream, const struct stat *st, int *cell,
                         Filedata_breakfn brk);

#ifdef __cplusplus
}
#endif
