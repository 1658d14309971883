// The blob store: variable-length records (blobs) under small integer keys in one paged file,
// with three opaque hash areas for the file's user. One BLOB_HANDLE per open file per process;
// every call returns a blob status (0 success, 1 to 18 below). The store takes no lock between
// processes: callers hold BlobLockStore around their calls.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// Blob status numbers.
#define BLOB_SUCCESS 0
#define BLOB_KEY_RANGE 1
#define BLOB_KEY_NOT_USED 2
#define BLOB_BAD_HANDLE 3
#define BLOB_HOSED 4
#define BLOB_SYSERR 5
#define BLOB_NO_FILE 6
#define BLOB_NO_PERM 7
#define BLOB_BAD_ARGS 8
#define BLOB_CHECKSUM 9
#define BLOB_EAGAIN 10
#define BLOB_EXISTS 11
#define BLOB_MAP_FAILED 12
#define BLOB_KEYMAP_HOSED 13
#define BLOB_TYPE_MISMATCH 14
#define BLOB_NAME_TOO_LONG 15
#define BLOB_NO_MEMORY 16
#define BLOB_GROW_TOO_BIG 17
#define BLOB_SYMBOLIC_DAMAGED 18

#define BLOB_NTYPES 6
#define BLOB_PAGE 4096
#define BLOB_FRAG 128
#define BLOB_MAXPATH 1000
#define BLOB_MAXINLINE 4076 // largest record kept inline (data of at most 4056 bytes)
#define BLOB_MAXSIDE 0x100000
#define BLOB_NOKEY 0xFFFFFFFFu

// Per-type table: initial page counts (control, key map, hash areas 0-2, data), owner, group,
// file mode, the [ozkserver] key that chooses memory-mapped access, Scnts offset of the type's
// change counter.
typedef struct BlobInitRow {
    uint32_t pages[6];
    const char *owner;
    const char *group;
    uint32_t mode;
    uint16_t mapkey;
    uint32_t counter;
} BlobInitRow;
extern const BlobInitRow blobinit[BLOB_NTYPES];

typedef struct BlobHandle *BLOB_HANDLE;

// Growth request: pages to add to control area, key map, hash areas 0-2, data area.
typedef struct BlobGrowth {
    uint32_t control;
    uint32_t keymap;
    uint32_t hash[3];
    uint32_t data;
} BlobGrowth;

// Error hook: (event id, event type 1, string count 2, {errno text, file path}, 0, null).
typedef void (*BlobErrorFunction)(uint32_t event, uint16_t type, uint16_t count,
                                  const char **strings, uint32_t datalen, void *data);
void BlobSetErrorFunction(BlobErrorFunction hook);

const char *BlobStatusMessage(uint32_t status);
NTSTATUS BlobStatusToNtStatus(uint32_t status);

uint32_t BlobFileCreate(const char *path, uint32_t type, BLOB_HANDLE *out);
uint32_t BlobFileOpen(const char *path, BLOB_HANDLE *out);
// Opens, checks and repairs. result: 0 sound, 1 repaired without loss, 2 repaired with data
// lost, 3 unusable (status 4), 4 the internal name was changed. report may be null.
uint32_t BlobFileOpenWithCheck(const char *path, uint32_t type, BLOB_HANDLE *out, uint32_t *result,
                               FILE *report);
uint32_t BlobFileClose(BLOB_HANDLE h);
void BlobFileDelete(const char *path);
// 0 compacted and cut, 1 nothing to cut, 2 failure.
uint32_t BlobFileShrink(BLOB_HANDLE h);
uint32_t BlobGrowBlobFile(BLOB_HANDLE h, const BlobGrowth *req);

// Store flags bits 0 and 1: fsync after the record is written.
uint32_t BlobStore(BLOB_HANDLE h, uint32_t typeword, uint32_t length, const void *data,
                   uint32_t flags, uint32_t *key);
uint32_t BlobStoreByKey(BLOB_HANDLE h, uint32_t typeword, uint32_t length, const void *data,
                        uint32_t flags, int32_t key);
// Replaces the record of a key in use: the new record is written and marked, then the key map
// entry switched, then the old fragments freed. 1 key out of range, 2 key free.
uint32_t BlobReplaceByKey(BLOB_HANDLE h, uint32_t typeword, uint32_t length, const void *data,
                          uint32_t flags, int32_t key);
uint32_t BlobFetch(BLOB_HANDLE h, int32_t key, uint32_t *length, void **data, uint32_t *typeword,
                   uint32_t flags);
uint32_t BlobFetchByType(BLOB_HANDLE h, int32_t key, uint32_t typeword, uint32_t *length,
                         void **data);
uint32_t BlobPeekType(BLOB_HANDLE h, int32_t key, uint32_t *typeword);
void BlobFree(BLOB_HANDLE h, void *data);
uint32_t BlobDelete(BLOB_HANDLE h, int32_t key);
// The next key in use at or after *position (position becomes key + 1), or BLOB_NOKEY with
// *position 0.
uint32_t BlobEnum(BLOB_HANDLE h, uint32_t *position);

uint32_t BlobValidateHash(BLOB_HANDLE h, uint32_t area, uint32_t *changed);
uint32_t BlobRefreshHash(BLOB_HANDLE h, uint32_t area, uint32_t *size, void **buffer,
                         uint32_t *word1, uint32_t *word2);
uint32_t BlobReturnMappedHash(BLOB_HANDLE h, uint32_t area, uint32_t *length, void **pointer,
                              uint32_t *word1, uint32_t *word2);
// flags bit 0: fsync before the write, bit 1: after it.
uint32_t BlobWriteHash(BLOB_HANDLE h, uint32_t area, uint32_t length, const void *data,
                       uint32_t word1, uint32_t word2, uint32_t flags);
// One piece of a hash area: length bytes at offset inside the area's bytes in use.
typedef struct BlobHashRange {
    uint32_t offset, length;
    const void *data;
} BlobHashRange;
// Writes count pieces of a hash area, in their order, with the two words, as one change of the
// area (its generation moves); the rest of the area stays. 8, before anything is written, when
// a piece lies beyond the bytes in use. Flags as for BlobWriteHash.
uint32_t BlobWriteHashRanges(BLOB_HANDLE h, uint32_t area, uint32_t count,
                             const BlobHashRange *ranges, uint32_t word1, uint32_t word2,
                             uint32_t flags);

// Debugging entry points; they print nothing.
void BlobDumpBlob(BLOB_HANDLE h, int32_t key);
void BlobDumpBlobControl(BLOB_HANDLE h);
void BlobDumpBlobHandle(BLOB_HANDLE h);

// Store lock between processes and threads: an OFD lock on the lock-file byte of the type's
// reader/writer lock slot, plus an in-process mutex. Nested takes by the holding thread count;
// a write take inside a read hold gives 8. 0, 8 or 5.
#define BLOB_LOCK_READ 1
#define BLOB_LOCK_WRITE 2
uint32_t BlobLockStore(uint32_t type, uint32_t mode);
uint32_t BlobUnlockStore(uint32_t type);
// The mode this thread holds on the type's store lock: 0 none, 1 read, 2 write.
uint32_t BlobStoreLockHeld(uint32_t type);

// Fault hook, test builds only: every change to a store file passes one counting routine; with a
// limit n > 0 the process calls _exit(BLOB_FAULT_EXIT) instead of making its n-th change. The
// environment variable OZK_BLOB_FAULT_AT=n sets the limit when the library loads.
#define BLOB_FAULT_EXIT 77
void BlobFaultSetLimit(long n);
long BlobFaultCalls(void);

#ifdef __cplusplus
}
#endif
