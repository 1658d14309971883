// The event-log client calls of the NT-style Net API: log access over the event-log wrappers,
// the per-log settings in the server's registry, and the message texts of event records.
// Results are API status values: the event-log wrappers' NT status mapped, the registry's
// error numbers unchanged.
#pragma once

#include <stdint.h>

#include "netstub/eventlog.h"

#ifdef __cplusplus
extern "C" {
#endif

// The level-1 settings of a log: its Maxsize and Retention registry values.
typedef struct _EVENTLOG_INFO_1 {
    uint32_t MaxSize;
    uint32_t Retention;
} EVENTLOG_INFO_1;

// The Eventlog key under the server's HKEY_LOCAL_MACHINE; one subkey per log.
#define ELF_SETTINGS_KEY "System\\CurrentControlSet\\Services\\Eventlog"

// The open and register calls take the server name in any form (null for this server).
uint32_t NetElfOpenEventLog(const char *server, const char *log, ELF_HANDLE *handle);
uint32_t NetElfOpenBackupEventLog(const char *server, const char *file, ELF_HANDLE *handle);
uint32_t NetElfRegisterEventSource(const char *server, const char *source, ELF_HANDLE *handle);
uint32_t NetElfCloseEventLog(ELF_HANDLE handle);
uint32_t NetElfDeregisterEventSource(ELF_HANDLE handle);
uint32_t NetElfGetNumberOfEventLogRecords(ELF_HANDLE handle, uint32_t *count);
uint32_t NetElfGetOldestEventLogRecordNumber(ELF_HANDLE handle, uint32_t *number);
// Records as the server returns them (8-bit texts), *read bytes of them within buffer.
uint32_t NetLogviewEventLog(ELF_HANDLE handle, uint32_t flags, uint32_t offset, void *buffer,
                            uint32_t size, uint32_t *read, uint32_t *needed);
// 80 when the backup file exists already.
uint32_t NetElfBackupEventLog(ELF_HANDLE handle, const char *file);
// file null: cleared without a backup.
uint32_t NetElfClearEventLog(ELF_HANDLE handle, const char *file);
uint32_t NetElfReportEvent(ELF_HANDLE handle, uint16_t type, uint16_t category, uint32_t event_id,
                           void *sid, uint16_t nstrings, uint32_t data_size,
                           const char *const *strings, void *data);

// Level 1 only (else 124). The get hands out a new EVENTLOG_INFO_1 (NetApiBufferFree), or null
// with the error; a value missing, or not of four bytes (13), fails the get.
uint32_t NetElfEventLogGetInfo(const char *server, const char *log, uint32_t level,
                               uint8_t **buffer);
uint32_t NetElfEventLogSetInfo(const char *server, const char *log, uint32_t level,
                               const uint8_t *buffer);

// The detail handle of a log ("Security", "System", else the Application log; any case).
uint32_t NetElfOpenEventLogDetail(const char *log, void **detail);
uint32_t NetElfCloseEventLogDetail(void **detail);
// The message text of one record (as NetLogviewEventLog returns it) into buffer: the record's
// library by log and source (123 for a System source without one), qvumsg.dll when that has no
// text, and for the Security and System logs the parameter insertions expanded. A text that
// fits is terminated and *length is its length; else the first size bytes without NUL and
// *length = size. *full is the whole text's length. A record whose parts leave its length: 2140.
uint32_t NetLogviewEventLogDetail(void *detail, void *record, char *buffer, uint32_t size,
                                  void *reserved, uint32_t *length, uint32_t *full);
// The library of a log kind (0 Security, 1 System, 2 Application) and source; null for none.
const char *ElfMessageLibrary(uint16_t kind, const char *source);

// Expands an event's message text into out (size bytes; the detail read uses a 2048-byte work
// area), always terminated when size > 0: carriage returns are dropped; "%%" and a decimal
// number, or "%%0x" and hex digits (the last four read as the number), become the text of that
// message of msobjs.dll, or stay as they are when it has none; "%n" is a line feed, "%t" a tab;
// a percent sign before any other character (or at the end) is dropped. Expansion stops when
// out is full. Returns the bytes produced, without the terminator.
uint32_t ResolveDescriptionStr(const char *text, char *out, uint32_t size);

#ifdef __cplusplus
}
#endif
