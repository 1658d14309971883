// The shared-memory segment of a running server: layout from a few counts, creation, attach,
// per-process pointers to its areas, and ShmemLock, the lock record that guards tables in it.
// Every field is fixed-width little-endian and holds offsets or indexes, never pointers.
#pragma once

#include "core/scnts.h"

#include <stddef.h>
#include <stdint.h>

// The lock record (32 bytes). The holder word is the lock: waiters sleep on it in the kernel
// (futex) and a holder that died is found by its id and taken over.
struct ShmemLock {
    uint16_t busy;  // bit 0 while a thread holds the holder word (shown, not used to lock)
    uint8_t marker; // 'L'
    uint8_t unused1;
    uint32_t holder; // thread id of the holder, 0 when free; bit 31 while others sleep on it
    int32_t readcnt; // shared holders; an exclusive taker sleeps on it until it is 0
    uint16_t rbusy;  // 1 while an exclusive taker waits for the shared holders to leave
    uint16_t unused2;
    uint32_t rholder; // that exclusive taker
    uint32_t lockcnt; // every Shmem_lock
    uint32_t napcnt;  // every sleep while waiting for the holder word
    uint32_t state;   // SHLOCK_SHARED, SHLOCK_EXCL, SHLOCK_FREE
};
static_assert(sizeof(ShmemLock) == 32);
static_assert(offsetof(ShmemLock, holder) == 4 && offsetof(ShmemLock, readcnt) == 8 &&
              offsetof(ShmemLock, rbusy) == 12 && offsetof(ShmemLock, rholder) == 16 &&
              offsetof(ShmemLock, lockcnt) == 20 && offsetof(ShmemLock, napcnt) == 24 &&
              offsetof(ShmemLock, state) == 28);

#define SHLOCK_SHARED 1
#define SHLOCK_EXCL 2
#define SHLOCK_FREE 3

// Area record sizes.
#define PROCSTAT_SIZE 452
#define ACNTS_SIZE 24
#define CLIENTINFO_SIZE 200
#define CLIENTNAME_SIZE 24
#define HASHBUCKET_SIZE 40
#define USTRUCT_SIZE 64
#define SERVERSESSION_SIZE 104
#define CLIENTSESSION_SIZE 212
#define CLIENTSESSION_LOCK 128

#ifdef __cplusplus
extern "C" {
#endif

// This process's pointers to the areas; computed from the header's counts.
extern unsigned char *Scnts;
extern unsigned char *Procstat;
extern unsigned char *Acnts;
extern unsigned char *Clientinfo;
extern unsigned char *Clientname;
extern unsigned char *HashTable;
extern unsigned char *Ustructs;
extern unsigned char *Serversession;
extern unsigned char *Clientsession;
extern unsigned char *End_of_Shared_Memory;
// 1 while this process has the segment attached.
extern int shared_memory_attached;
extern uint32_t Bogus_audbitmap;

// Creates and initialises the segment, then detaches it. 0; -1 (with a trace line) for counts
// the layout cannot take: LockNapInMSec or MaxVCsPerProc below 1, a negative count, NumUStructs
// above 32767, a size past 2 GiB; -1 also (with a trace line and a line on stderr naming the key
// and the creator's pid) when the key is held by another installation's segment or by a segment
// of this one that processes still have attached: neither is removed. An old segment of this
// installation that nobody has attached is replaced. Other creation failures end the process
// (abort) after a trace line.
int Shmem_create(int MaxVCs, int MaxClients, int NumCIStructs, int NumHashTables, int NumUStructs,
                 int NumSERVER_SESSION, int NumCLIENT_SESSION, int LockNapInMSec,
                 int MaxLockNapTimeInSeconds, int MinVCsPerProc, int MaxVCsPerProc);
int Shmem_attach(void);
void Shmem_detach(void);
void Shmem_destroy(void);
// Byte size of the layout, or -1 when a count is negative; sets the area pointers to offsets
// from 0 and the header pointer to null.
long long Shmem_size(int MaxVCs, int NumCIStructs, int NumHashTables, int NumUStructs,
                     int NumSERVER_SESSION, int NumCLIENT_SESSION, int slots);
unsigned char *Shmem_initptrs(unsigned char *header);
void Shmem_setglob(unsigned char **acnts, unsigned char **ustructs, unsigned char **hashtable,
                   unsigned char **clientname, unsigned char **clientinfo, unsigned char **procstat,
                   unsigned char **scnts, unsigned char **serversession,
                   unsigned char **clientsession, unsigned char **end, uint32_t **bogus_audbitmap);

void Shmem_lockinit(struct ShmemLock *lock);
// mode 1 shared, 2 exclusive. Waits never fail. A waiter sleeps until the holder releases,
// LockNapInMSec at most at a time; an exclusive holder that died is taken over after the first
// such wait, a live one is reported after the loop count. A shared holder that died is only
// counted, so its count is cleared after the loop count.
void Shmem_lock(struct ShmemLock *lock, int mode);
// Shmem_lock with a bound: 0 when taken, -1 (nothing held) when it was not had within ms
// milliseconds. A dead holder is taken over as Shmem_lock does.
int Shmem_timedlock(struct ShmemLock *lock, int mode, uint32_t ms);
void Shmem_unlock(struct ShmemLock *lock);
// Atomic test-and-set of bit 0: 0 when it was clear and is now set, 1 when it was already set.
int set_lock(uint16_t *word);

// A header lock by its Scnts offset.
struct ShmemLock *Shmem_hdrlock(uint32_t offset);
// Adds to a 32-bit header counter atomically; returns the new value.
uint32_t Shmem_bump(uint32_t offset, int32_t delta);

// Key of the segment: ftok(getozkpath(), 'L').
int Shmem_key(void);
// Whether the segment of that id carries this installation's stamp: 1 it does, 0 it does not
// (another installation's segment under a colliding key), -1 it cannot be read.
int Shmem_stamped(int id);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Little-endian words of the segment (the host is little-endian; see shmem.cpp).
inline uint32_t shm_get32(const unsigned char *p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
inline void shm_put32(unsigned char *p, uint32_t v) {
    __builtin_memcpy(p, &v, 4);
}
#endif
