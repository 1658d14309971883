// Oplock breaks: the break SMB to a holder in this process, breaks and wake-ups forwarded to the
// other server processes through ozk.ctrl, and the wait of an opener for a break.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "core/scnts.h"
#include "srvsmb/smbsrv.h"

struct IpcContext;

#define OPLOCK_BREAK_SIZE 51
// Shared-memory counters of breaks sent.
// The wait state of a task that waits for a break (high nibble of its status flags).
#define OPLOCK_TASKWAIT 0x80

// The key under which the tree layer records a tree in the open-file table.
uint32_t tree_key(const TreeConnect *tp);

int waitoplockbreak(uint64_t dev, uint64_t ino, const struct stat *st);
void oplock_breakcb(uint32_t id, int tolevel2);
void oplock2_notify(uint32_t pid, uint32_t tree, uint16_t fid);
// Sends what the two callbacks above queued; they run under the open-file table's locks and may
// not send themselves. Callers of the open-file calls that take them call this afterwards.
void oplock_flush(void);
void oplock_sendbreak(uint32_t tree, uint16_t fid, int tolevel2, int count);
void oplock_forward(uint32_t pid, uint32_t tree, uint16_t fid, int tolevel2, int count);
void oplock_released(uint32_t id, uint64_t dev, uint64_t ino);
// The same in two steps: the breaker's process is read while the open is still in the table,
// the waiters are woken later (after the open has left it).
int oplock_breaker(uint32_t id, uint64_t dev, uint64_t ino);
void oplock_wakeall(uint32_t id, int breaker);
void oplock_wake(uint32_t id);
// Builds the 51-byte break SMB.
void oplock_breakmsg(unsigned char out[OPLOCK_BREAK_SIZE], uint16_t tid, uint16_t fid,
                     int tolevel2);

// Handlers of _mcp_FREEOPLOCK and _mcp_WAKEUPOPLOCK.
int mcp_freeoplock(IpcContext *ctx);
int mcp_wakeupoplock(IpcContext *ctx);
// Registers the level-II callback with the open-file table and the two handlers.
void oplock_init(void);
