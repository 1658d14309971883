// Reader/writer locks of the SVR5 threads library, as the processes of the server share them: lock
// k is an OFD lock (F_OFD_SETLKW, read or write) on byte k of <root>/.LCK.shmrw, one open file
// description per hold, so the kernel releases the locks of a holder that dies. The lock objects
// are the five 64-byte slots of the shared-memory header (slot k at SC_RWLOCK_ACCOUNTS + 64k); they
// stay zeroed and only name the byte. The same locks are reachable by slot number without the
// segment.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rwlock {
    unsigned char slot[64];
} rwlock_t;

#define RW_NSLOTS 5
#define RW_LOCKFILE ".LCK.shmrw"

// 0, or an errno value (EINVAL for an address that is no slot of the attached header).
int rw_rdlock(rwlock_t *rwlp);
int rw_wrlock(rwlock_t *rwlp);
// Releases this thread's latest hold of that lock.
int rw_unlock(rwlock_t *rwlp);

// The same by slot number 0 to 4.
int rw_rdlock_slot(int slot);
int rw_wrlock_slot(int slot);
int rw_unlock_slot(int slot);

// Address of slot 0 in this process's view of the header (null forgets it).
void rw_setbase(void *slot0);

// Opens (creating with mode 0660 when missing) the lock file; a new descriptor or -1.
int rw_openfile(void);

#ifdef __cplusplus
}
#endif
