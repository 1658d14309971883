// State of ozk.wins that several units share. Each item names its writer; everything else only
// reads it. The locks are usable from process start (statically initialised).
#pragma once

#include <stdint.h>

#include "wins/ux.h"

// A name server address: length 4, the IPv4 address in host byte order, type 0.
struct WinsAddress {
    uint32_t Length;
    uint32_t IpAddress;
    uint32_t Type;
};
static_assert(sizeof(WinsAddress) == 12);

// A dialogue or association: the identifier word and the object it refers to; valid while the
// object's identifier equals Id (the transport checks it).
struct DialogueHandle {
    uint32_t Id;
    void *Object;
};

// ---- Threads ------------------------------------------------------------------------------------

// One slot of the thread table: in use, thread id, thread handle, role.
struct WinsThreadSlot {
    uint32_t InUse;
    uint32_t Id;
    uint32_t Handle;
    uint32_t Role;
};
static_assert(sizeof(WinsThreadSlot) == 16);

#define WINS_THREAD_SLOTS 64
// The transport takes slots 0 (TCP thread) and 1 (datagram thread); the pull and push
// replicators and the timer thread take slots of their own. Writers: the units that start those
// threads, under WinsThreadTableLock.
struct WinsThreadTable {
    uint32_t Count;
    WinsThreadSlot Slots[WINS_THREAD_SLOTS];
};
extern WinsThreadTable WinsThreads;
extern UxCriticalSection WinsThreadTableLock;

// Counted threads: the main thread (1 from the start) plus every thread with a database session
// or running the RPC listener. The database layer's session start increments it, and
// MscTerminateThread decrements it, both under WinsThreadCountLock.
extern int32_t WinsCountedThreads;
extern UxCriticalSection WinsThreadCountLock;

// ---- Events (created by start-up; null before) --------------------------------------------------

extern UxEventObject *WinsTermEvt;      // manual reset: the server stops
extern UxEventObject *WinsMainTermEvt;  // automatic: wakes the main thread to end the server
extern UxEventObject *WinsDoScvEvt;     // automatic: run a scavenging
extern UxEventObject *WinsDoBackupEvt;  // automatic: back the database up
extern UxEventObject *WinsDoRestoreEvt; // automatic: restore the database

// ---- Locks --------------------------------------------------------------------------------------

// Every change of a file's owner and group, and the deletion of the control mailslot.
extern UxCriticalSection OwnershipLock;
// Behind the interlocked operations.
extern UxCriticalSection InterlockedLock;

// ---- This server --------------------------------------------------------------------------------

// Filled by the transport's device start-up.
extern WinsAddress WinsLocalAddress;

// ---- Time stamps --------------------------------------------------------------------------------

#define WINS_TIME_SLOTS 11
// Local times of the server's start, the scavengings, the replications, the static loads and the
// counter reset; written by intf_record_time under WinsStatisticsLock.
extern UxSystemTime WinsTimeSlots[WINS_TIME_SLOTS];
extern UxCriticalSection WinsStatisticsLock;

// Kind codes of intf_record_time.
#define WINS_TIME_START 10
#define WINS_TIME_SCV_PERIODIC 5
#define WINS_TIME_SCV_ADMIN 6
#define WINS_TIME_SCV_TOMBSTONE 7
#define WINS_TIME_SCV_VERIFY 8
#define WINS_TIME_PULL_TIMER 0
#define WINS_TIME_PULL_ADMIN 3
#define WINS_TIME_STATIC_INIT 9
#define WINS_TIME_COUNTER_RESET 11

// Takes the local time, stores it in the kind's slot and hands it back in out (when given); a
// kind without a slot writes error event 0xC001104C and stores nothing.
void intf_record_time(UxSystemTime *out, int kind);

// ---- Database hooks (set by the database layer when it starts; null: nothing to do) -------------

// Ends the calling thread's database session (MscTerminateThread).
extern uint32_t (*WinsDbEndSession)(void);
// Commits the calling thread's open transaction (MscCheckTermination).
extern uint32_t (*WinsDbCommit)(void);
