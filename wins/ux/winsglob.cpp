// The shared state of ozk.wins, the live configuration block with its defaults, and the time
// stamps of the administration status.
#include "wins/winsglob.h"

#include "core/ini.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Defines the state that the server's threads share, builds the default configuration and records
// the times of administrative events. The live block gets its plain defaults at start-up, while
// cnf_set_defaults resets a whole block and adds the database path. intf_record_time stores the
// current time in WinsTimeSlots under WinsStatisticsLock.
WinsThreadTable WinsThreads;
UxCriticalSection WinsThreadTableLock = UX_CRITICAL_SECTION_INIT;
// Starts at 1 because the main thread is itself counted.
int32_t WinsCountedThreads = 1;
UxCriticalSection WinsThreadCountLock = UX_CRITICAL_SECTION_INIT;

// The events start null and have to be created at run time; ControlMailslotThread drops a command
// whose event is still null.
UxEventObject *WinsTermEvt;
UxEventObject *WinsMainTermEvt;
UxEventObject *WinsDoScvEvt;
UxEventObject *WinsDoBackupEvt;
UxEventObject *WinsDoRestoreEvt;

UxCriticalSection OwnershipLock = UX_CRITICAL_SECTION_INIT;
UxCriticalSection InterlockedLock = UX_CRITICAL_SECTION_INIT;

WinsAddress WinsLocalAddress = {4, 0, 0};

UxSystemTime WinsTimeSlots[WINS_TIME_SLOTS];
UxCriticalSection WinsStatisticsLock = UX_CRITICAL_SECTION_INIT;

uint32_t (*WinsDbEndSession)(void);
uint32_t (*WinsDbCommit)(void);

namespace {

constexpr CnfBlock defaults() {
    // Fields not set below stay zero, so DbFileName is null in WinsCnf until it is filled in.
    CnfBlock b{};
    b.RefreshInterval = 518400;
    b.TombstoneInterval = 4800;
    b.TombstoneTimeout = 86400;
    b.VerifyInterval = 2073600;
    b.RplOnlyWCnfPnrs = 1;
    b.LoggingOn = 1;
    b.NoRplOnErr = 1;
    b.MaxPullInterval = 600;
    b.CommRetryCount = 3;
    b.PullInitTimeReplication = 1;
    b.PushInitTimeReplication = 0;
    b.RplOnAddressChg = 0;
    b.PropNetUpdNtf = 1;
    b.ServerState = WINS_SERVER_STARTING;
    return b;
}

} // namespace

// The database file name needs the installation root, known only at run time: cnf_set_defaults
// fills it.
CnfBlock WinsCnf = defaults();

void cnf_set_defaults(CnfBlock *block) {
    *block = defaults();
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/wins/wins.gdb", getozkpath());
    // The block gets its own heap copy, terminator included: a root of "/opt/ozk" gives a path of
    // 22 characters and 23 bytes.
    block->DbFileName = static_cast<char *>(MscAlloc(strlen(path) + 1, nullptr));
    memcpy(block->DbFileName, path, strlen(path) + 1);
}

// The slot is not the kind itself: kind 5 goes to slot 1, and kinds 2 and 4 share slot 7, where
// the later call overwrites the earlier. A kind outside 0 to 11 is logged and leaves both the
// slots and out unchanged.
void intf_record_time(UxSystemTime *out, int kind) {
    int slot;
    switch (kind) {
    case 10:
        slot = 0;
        break;
    case 5:
        slot = 1;
        break;
    case 6:
        slot = 2;
        break;
    case 7:
        slot = 3;
        break;
    case 8:
        slot = 4;
        break;
    case 0:
        slot = 5;
        break;
    case 3:
        slot = 6;
        break;
    case 2:
    case 4:
        slot = 7;
        break;
    case 1:
        slot = 8;
        break;
    case 9:
        slot = 9;
        break;
    case 11:
        slot = 10;
        break;
    default:
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, 0xC001104C, MSC_HERE, nullptr);
        return;
    }
    UxSystemTime now;
    UxGetLocalTime(&now);
    {
        UxLockHolder hold(&WinsStatisticsLock);
        WinsTimeSlots[slot] = now;
    }
    if (out)
        *out = now;
}
