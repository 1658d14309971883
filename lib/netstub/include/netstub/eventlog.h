// The event log client: open, read, clear, back up and write the event logs of a server. Logs
// are opened and read through the 8-bit operations, sources registered and events reported
// through the Unicode ones. Results are NT status values; an RPC failure comes back through
// I_RpcMapWin32Status (0xC0020017 for an unreachable server).
#pragma once

#include <stdint.h>

#include "core/ntstring.h"
#include "core/ntacl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *ELF_HANDLE;

// Read flags: exactly one of the first two and one of the last two.
#define ELF_SEQUENTIAL_READ 0x1u
#define ELF_SEEK_READ 0x2u
#define ELF_FORWARDS_READ 0x4u
#define ELF_BACKWARDS_READ 0x8u

// The log of module on server, with "Application" as the registry module.
NTSTATUS C_ElfOpenEventLog(const char *server, const MBSCHAR_STRING *module, ELF_HANDLE *log);
NTSTATUS C_ElfOpenBackupEventLog(const char *server, const MBSCHAR_STRING *file, ELF_HANDLE *log);
NTSTATUS C_ElfRegisterEventSource(const char *server, const MBSCHAR_STRING *source,
                                  ELF_HANDLE *log);
// These two work on a copy of the handle: the caller's variable keeps its value.
NTSTATUS C_ElfCloseEventLog(ELF_HANDLE log);
NTSTATUS C_ElfDeregisterEventSource(ELF_HANDLE log);
NTSTATUS C_ElfNumberOfRecords(ELF_HANDLE log, uint32_t *count);
NTSTATUS C_ElfOldestRecord(ELF_HANDLE log, uint32_t *oldest);
NTSTATUS C_ElfClearEventLogFile(ELF_HANDLE log, const MBSCHAR_STRING *backup);
NTSTATUS C_ElfBackupEventLogFile(ELF_HANDLE log, const MBSCHAR_STRING *backup);
// The server's event records as it returns them, *read bytes of them within the buffer.
NTSTATUS C_LogviewEventLog(ELF_HANDLE log, uint32_t flags, uint32_t record, void *buffer,
                           uint32_t size, uint32_t *read, uint32_t *needed);
// The event goes out with this machine's name as its computer and the time of the call.
NTSTATUS C_ElfReportEvent(ELF_HANDLE log, uint16_t type, uint16_t category, uint32_t event_id,
                          PSID sid, uint16_t nstrings, uint32_t data_size,
                          const MBSCHAR_STRING *const *strings, void *data, uint16_t flags,
                          uint32_t *record_number, uint32_t *time_written);

#ifdef __cplusplus
}
#endif
