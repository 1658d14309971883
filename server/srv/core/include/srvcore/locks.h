// Byte-range locks: kept in the cross-process open-file table, which every server process checks
// before reads and writes, and as UNIX record locks so that local programs see them. Offsets and
// lengths are 64-bit, as the client sent them.
#pragma once

#include <stdint.h>

#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// Lock kinds.
enum { LOCK_SHARED = 1, LOCK_EXCLUSIVE = 2 };

// The table lock: 0, or -1 with the reply error set (0xC000001E for length 0, 0xC0000055 when
// not granted).
int lock_table(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
               uint16_t pid, int kind);
// The UNIX lock of a range already in the table: 0 (reply error cleared), or -1 after the table
// lock was removed again.
int lock_unix(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid, int kind);
// lock_unix for a range the table holds for pid (LOCKING_ANDX records carry their own PID).
int lock_unixpid(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
                 uint16_t pid, int kind);
// lock_table, then lock_unix.
int lock_range(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
               uint16_t pid, int kind);
// 0, or -1 with 0xC000001E / ERRDOS 33.
int unlock_range(SmbRequest *req, OpenFile *of, uint64_t off, uint64_t len, uint16_t fid,
                 uint16_t pid);
// Releases the UNIX locks of a FID being closed (the open-file table drops its table locks) and
// puts back the overlapping ones of the file's other FIDs in this process.
void lock_closefid(TreeConnect *tree, OpenFile *of, uint16_t fid);

void smb_lock(SmbRequest *req);
void smb_unlock(SmbRequest *req);
void smb_lockingx(SmbRequest *req);
