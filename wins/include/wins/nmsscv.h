// The scavenger of ozk.wins: one thread that ages the records this server owns, removes expired
// replicated tombstones, verifies old replicas with their owners and makes the requested and the
// daily backups. Its clock and its wait are pointers the tests replace.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wins/ux.h"

#define SCV_MAX_WAIT 10800u // seconds
#define SCV_BACKUP_CHECK 10800
#define SCV_BACKUP_PERIOD 86400
#define SCV_CHUNK 1000u
#define SCV_PRIORITY 1
#define SCV_REQUEST_FILE "tmpWinsBackupPath"

#define SCV_EVT_ROUND 0xC0011083u
#define SCV_EVT_UPDATE 0xC0011086u
#define SCV_EVT_MISMATCH 0x40011024u

// The thread's copy of the configuration.
struct ScvParameters {
    uint32_t RefreshInterval;
    uint32_t TombstoneInterval;
    uint32_t TombstoneTimeout;
    uint32_t VerifyInterval;
    uint32_t ChunkSize;
    int Priority;
    char BackupDir[256]; // empty: none
};

// The last-run times (seconds since 1970) and the forced flag.
struct ScvState {
    int64_t LastScavenge;
    int64_t LastTombstoneRemoval;
    int64_t LastVerify;
    int64_t LastBackupCheck;
    int64_t LastBackup;
    bool Forced;
    uint32_t Passes; // passes run, for tests
};

extern ScvParameters ScvParams;
extern ScvState ScvStatus;
extern int64_t (*ScvClock)(void);
// Waits for one of count objects for timeout ms; the index or UX_WAIT_TIMEOUT.
extern int32_t (*ScvWait)(uint32_t count, UxEventObject *const *objects, int32_t timeout);

// StartScavenger is declared in nms.h.
uint32_t ScavengerThread(void *arg);
// The thread's parameter copy from the configuration and its last-run times set to now.
void ScavengerInit(void);
void RefreshScavengerParams(void);
// One round of the thread's loop: the wait and what it brought; false on the terminate event.
bool ScavengerRound(void);
void ScavengePass(int64_t now);
void VerifyReplicas(int64_t now);
void PeriodicBackupCheck(int64_t now);
// The directory a backup request names (<root>/wins/tmp/tmpWinsBackupPath, honoured only as a
// regular file of root's, not writable by group or others, in a root-owned directory of mode
// 0700), followed by /wins_bak; else the configured directory. False when there is none.
bool GetRequestedBackupDir(char *out, size_t room);
