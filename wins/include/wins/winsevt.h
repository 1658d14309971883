// Signals, the control mailslot \mailslot\ozkwins and the event reports of the "Wins" source.
#pragma once

#include <stdint.h>

#include "wins/ux.h"

#define EVT_TYPE_ERROR 1
#define EVT_TYPE_WARNING 2
#define EVT_TYPE_INFORMATION 4

#define EVT_MAX_STRINGS 9  // EvtLogDetail, the file name included
#define EVT_MAX_NUMBERS 29 // EvtLogDetail, besides the line

// Strings of one EvtLog record.
struct EvtStringList {
    uint16_t count;
    const char *const *strings;
};

// Every signal ignored except SIGTERM (kept at its default and blocked in the calling thread, so
// every thread made afterwards inherits the block and only TermSignalThread takes it) and the
// fatal ones (FatalSignalHandler). Runs before the first thread.
void SignalSetUp(void);
void FatalSignalHandler(int sig);
// Thread start routines; neither returns.
uint32_t TermSignalThread(void *arg);
uint32_t ControlMailslotThread(void *arg);
int SignalMainTermination(void);

// The control mailslot's name and handle (-1 when there is none); the handle changes only under
// OwnershipLock.
#define WINS_CONTROL_MAILSLOT "\\mailslot\\ozkwins"
extern int WinsControlMailslot;

// Enables the reports: AdtInitialize with Scnts (flag 1) or null; reports before it are dropped.
// Takes the event-log lock itself: never called while it is held.
int UxRegisterEventSource(int flag);
// The event-log lock that every report takes; the security set-up runs under it.
void UxLockEventLog(void);
void UxUnlockEventLog(void);
int UxReportEvent(void *source, uint16_t type, uint16_t category, uint32_t event_id, void *user,
                  uint16_t string_count, uint32_t data_length, const char *const *strings,
                  const void *data);
// Tests only: sees every report (under the report lock), whether reports are enabled or not.
extern void (*UxReportEventHook)(uint16_t type, uint32_t event_id, uint16_t string_count,
                                 const char *const *strings, uint32_t data_length,
                                 const void *data);
// One record: the strings of the list (none for null) and 8 data bytes, the line then the status.
void EvtLog(uint32_t status, uint16_t type, uint32_t event_id, const char *file, int line,
            const EvtStringList *strings);
// One record of type 4 (information flag set) or 1: strings the file name (when given) and the
// 's'/'u' arguments, data the line and the 'd' arguments, 4 bytes each. Other format letters
// take no argument.
void EvtLogDetail(int information, uint32_t event_id, const char *file, int line,
                  const char *format, ...);
