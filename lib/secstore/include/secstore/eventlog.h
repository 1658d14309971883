// The event logs: the NT event-log file layout shared by every process (a 48-byte header, a ring
// of records and a 40-byte end-of-file record), the per-process engine with its log files,
// handles and atoms, the read, write, clear and backup requests, the handle API the event-log
// RPC service and the audit writer use, WriteSystemLog with the event log's own events, and the
// error and print-log front ends.
//
// Results are NT statuses unless said otherwise. Writing an event never reports failure to its
// caller; the source name alone chooses the log.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include "core/ntacl.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- File layout ----------------------------------------------------------------------------

#define ELF_LOGFILE_HEADER_SIZE 0x30u
#define ELF_EOF_RECORD_SIZE 0x28u
#define ELF_RECORD_FIXED_SIZE 56u // the fixed part of an event record
#define ELF_SIGNATURE 0x654C664Cu // "LfLe"
#define ELF_FILLER 0x27u
#define ELF_EOF_MARKER1 0x11111111u
#define ELF_EOF_MARKER2 0x22222222u
#define ELF_EOF_MARKER3 0x33333333u
#define ELF_EOF_MARKER4 0x44444444u

// Header flags (the in-memory log file mirrors ELF_LOGFILE_HEADER_WRAP).
#define ELF_LOGFILE_HEADER_WRAP 0x2u
#define ELF_LOGFILE_LOGFULL_WRITTEN 0x4u

// Event types.
#define EVENTLOG_ERROR_TYPE 0x1u
#define EVENTLOG_WARNING_TYPE 0x2u
#define EVENTLOG_INFORMATION_TYPE 0x4u
#define EVENTLOG_AUDIT_SUCCESS 0x8u
#define EVENTLOG_AUDIT_FAILURE 0x10u

// Field offsets of an event record.
enum {
    ELR_LENGTH = 0,
    ELR_RESERVED = 4, // the signature
    ELR_RECORDNUMBER = 8,
    ELR_TIMEGENERATED = 12,
    ELR_TIMEWRITTEN = 16,
    ELR_EVENTID = 20,
    ELR_EVENTTYPE = 24,
    ELR_NUMSTRINGS = 26,
    ELR_EVENTCATEGORY = 28,
    ELR_RESERVEDFLAGS = 30,
    ELR_CLOSINGRECORDNUMBER = 32,
    ELR_STRINGOFFSET = 36,
    ELR_USERSIDLENGTH = 40,
    ELR_USERSIDOFFSET = 44,
    ELR_DATALENGTH = 48,
    ELR_DATAOFFSET = 52,
};

// The file header, unpacked.
typedef struct _EVENT_LOG_FILE_HEADER {
    uint32_t HeaderSize;
    uint32_t Signature;
    uint32_t MajorVersion;
    uint32_t MinorVersion;
    uint32_t StartOffset;
    uint32_t EndOffset;
    uint32_t CurrentRecordNumber;
    uint32_t OldestRecordNumber;
    uint32_t MaxSize;
    uint32_t Flags;
    uint32_t Retention;
    uint32_t EndHeaderSize;
} EVENT_LOG_FILE_HEADER;

void ElfPackHeader(const EVENT_LOG_FILE_HEADER *h, uint8_t out[48]);
void ElfUnpackHeader(const uint8_t in[48], EVENT_LOG_FILE_HEADER *h);
// The 40 bytes of an end-of-file record.
void ElfBuildEofRecord(uint8_t out[40], uint32_t begin, uint32_t end, uint32_t current,
                       uint32_t oldest);

// ---- Engine records -------------------------------------------------------------------------

typedef struct _ELF_LIST {
    struct _ELF_LIST *Flink;
    struct _ELF_LIST *Blink;
} ELF_LIST;

typedef struct _ELF_LOG_FILE {
    ELF_LIST Links;
    const char *LogFileName;
    char *LogModuleName;
    int32_t RefCount;
    uint32_t Flags; // ELF_LOGFILE_HEADER_WRAP
    uint32_t ConfigMaxFileSize;
    uint32_t Retention;
    int Fd;                // -1 while not open
    pid_t OpenerPid;       // a forked child opens its own descriptor
    int ReadOnly;          // backup logs are read, never written or created
    pthread_mutex_t Mutex; // one request at a time inside the process
} ELF_LOG_FILE;

#define ELF_COMMAND_READ 1
#define ELF_COMMAND_WRITE 2
#define ELF_COMMAND_CLEAR 3
#define ELF_COMMAND_BACKUP 4

#define ELF_FORCE_OVERWRITE 0x1u

typedef struct _ELF_REQUEST {
    uint32_t Flags;
    NTSTATUS Status;
    ELF_LOG_FILE *LogFile;
    uint32_t Reserved;
    uint16_t Command;
    void *Pkt;
} ELF_REQUEST;

typedef struct _ELF_WRITE_PKT {
    uint32_t Datasize;
    void *Buffer;
} ELF_WRITE_PKT;

typedef struct _ELF_CLEAR_PKT {
    MBSCHAR_STRING *BackupFileName;
} ELF_CLEAR_PKT;

typedef struct _ELF_BACKUP_PKT {
    MBSCHAR_STRING *BackupFileName;
} ELF_BACKUP_PKT;

// Read packet flags.
#define ELF_IREAD_UNICODE 0x1u
#define ELF_IREAD_ANSI 0x2u
#define ELF_LAST_READ_FORWARD 0x4u

// Read flags of the caller.
#define EVENTLOG_SEQUENTIAL_READ 0x1u
#define EVENTLOG_SEEK_READ 0x2u
#define EVENTLOG_FORWARDS_READ 0x4u
#define EVENTLOG_BACKWARDS_READ 0x8u

typedef struct _ELF_READ_PKT {
    uint32_t Flags;
    uint32_t BufferSize;
    void *Buffer;
    uint32_t ReadFlags;
    uint32_t RecordNumber;
    uint32_t MinimumBytesNeeded;
    uint32_t LastSeekPos;
    uint32_t LastSeekRecord;
    uint32_t BytesRead;
    uint32_t RecordsRead;
} ELF_READ_PKT;

typedef struct _ELF_ATOM_RECORD {
    ELF_LIST Links;
    uint16_t Atom;
    char *Name;
    ELF_LOG_FILE *LogFile;
} ELF_ATOM_RECORD;

#define ELF_LOG_HANDLE_SIGNATURE 0x654C6648u // "HfLe"
#define ELF_LOG_HANDLE_INVALID_FOR_READ 0x1u
#define ELF_LOG_HANDLE_BACKUP_LOG 0x2u
#define ELF_LOG_HANDLE_LAST_READ_FORWARD 0x8u

#define ELF_LOGFILE_READ 0x1u
#define ELF_LOGFILE_WRITE 0x2u
#define ELF_LOGFILE_CLEAR 0x4u
#define ELF_LOGFILE_BACKUP 0x20u

typedef struct _ELF_LOG_HANDLE {
    ELF_LIST Links;
    uint32_t Signature;
    uint32_t Flags;
    uint32_t GrantedAccess;
    uint16_t Atom;
    uint32_t SeekRecordPos; // last record number
    uint32_t SeekBytePos;   // last position, 0 = none
    uint32_t MajorVersion;
    uint32_t MinorVersion;
} ELF_LOG_HANDLE;

typedef struct _ELF_QUEUED_EVENT {
    ELF_LIST Links;
    uint32_t Skip;
    ELF_REQUEST Request;
    ELF_WRITE_PKT Pkt;
    // the record follows in the same allocation
} ELF_QUEUED_EVENT;

// ---- File routines --------------------------------------------------------------------------

int open_logfile(const char *path, int flags, int *created);
NTSTATUS get_record(int fd, void *buffer, uint32_t length, uint32_t offset);
NTSTATUS get_block(int fd, void *buffer, uint32_t length, uint32_t offset);
NTSTATUS write_record(int fd, const void *buffer, uint32_t length, uint32_t offset);
NTSTATUS acquire_file_lock(int fd);
NTSTATUS release_file_lock(int fd);
NTSTATUS FixCorruption(int fd);
NTSTATUS ElfOpenLogFile(ELF_LOG_FILE *log);
NTSTATUS ElfpCloseLogFile(ELF_LOG_FILE *log, uint32_t flags);
void ExportHdrOrEOFInPlace(void *record);
void ExportElfInPlace(void *record);
void NtImpExpRecordInPlace(void *record);
int AdtFdsCloseOK(int fd);

// The log's request lock: the in-process mutex and the file lock, and the completion of an
// unwrap that a killed process left behind.
NTSTATUS ElfLockLog(ELF_LOG_FILE *log);
void ElfUnlockLog(ELF_LOG_FILE *log);
// Reads and checks the header and the end-of-file record it names; a damaged log is salvaged
// (or, for a backup log, refused) and 0xC000018E returned.
NTSTATUS ElfReadHeader(ELF_LOG_FILE *log, EVENT_LOG_FILE_HEADER *h);
NTSTATUS ElfWriteHeader(ELF_LOG_FILE *log, const EVENT_LOG_FILE_HEADER *h);
// Keeps the chain of valid records from the start offset (a copy of the file is kept beside it
// as "<log>.damaged-<seconds>"); resets the log only when nothing valid is found.
NTSTATUS ElfSalvageLogFile(ELF_LOG_FILE *log);
// Salvage and reset runs of this process.
uint32_t ElfSalvageCount(void);

// ---- Configuration, log files and requests --------------------------------------------------

extern int AllRecordsRead;
extern ELF_LIST LogFilesHead, LogHandleListHead, QueuedEventListHead, AtomListHead;
extern uint32_t ElfLastAlertTime[3]; // System, Security, Application

NTSTATUS InitElf(void);
NTSTATUS ElfSetUpConfigDataStructs(void);
NTSTATUS SetUpDataStruct(const char *path, uint32_t max_size, uint32_t retention,
                         const char *module, uint32_t unused1, uint32_t unused2);
// Ends the registration of a read-only (backup) log that no atom refers to any more: its
// descriptor is closed and its record, module name and path (from lmalloc) are freed. 0, or
// 0xC0000008 when the module names no such log or a handle still uses it.
NTSTATUS ElfUnregisterLogFile(const char *module);
const char *GetLogModuleName(const char *source);
ELF_LOG_FILE *FindLogFileFromName(const char *module);
const char *GetLogFileName(const char *module);
uint16_t GetAtomFromModuleName(const char *name);
ELF_ATOM_RECORD *GetAtomStruc(uint16_t atom);
void LinkLogFile(ELF_LOG_FILE *log);
void LinkAtomicStruc(ELF_ATOM_RECORD *atom);
void UnlinkAtomicStruc(ELF_ATOM_RECORD *atom);
void LinkContextHandle(ELF_LOG_HANDLE *handle);
void UnlinkContextHandle(ELF_LOG_HANDLE *handle);
void FixContextHandlesForRecord(uint32_t old_offset, uint32_t new_offset);
void ElfPerformRequest(ELF_REQUEST *request);
NTSTATUS ImportRegistryChanges(ELF_LOG_FILE *log, int clear);
NTSTATUS FixLogFile(ELF_LOG_FILE *log, EVENT_LOG_FILE_HEADER *h);

// ---- Write, clear, backup -------------------------------------------------------------------

void PerformWriteRequest(ELF_REQUEST *request);
void PerformClearRequest(ELF_REQUEST *request);
void PerformBackupRequest(ELF_REQUEST *request);

// ---- Read -----------------------------------------------------------------------------------

NTSTATUS read_event_log(uint32_t form, ELF_LOG_HANDLE *handle, uint32_t read_flags,
                        uint32_t record_number, uint32_t buffer_size, void *buffer,
                        uint32_t *bytes_read, uint32_t *bytes_needed);
void PerformReadRequest(ELF_REQUEST *request);
NTSTATUS ReadFromLog(ELF_REQUEST *request);
NTSTATUS SeekToStartingRecord(ELF_REQUEST *request, uint32_t *offset, uint32_t start, uint32_t end,
                              uint32_t max_size, uint32_t base);
uint32_t NextRecordPosition(int fd, uint32_t direction, uint32_t offset, uint32_t length,
                            uint32_t start, uint32_t end, uint32_t max_size, uint32_t base);
// record_size bounds the UTF-16 record; dest_size the room for the new one.
NTSTATUS CopyUnicodeToAnsiRecord(void *dest, uint32_t dest_size, const void *record,
                                 uint32_t record_size, void **end_of_new, uint32_t *new_length);
void AdtRtlInitUnicodeString(UNICODE_STRING *s, const uint16_t *text);
int ValidFilePos(int fd, uint32_t offset, uint32_t start, uint32_t end, uint32_t max_size);
uint32_t FindStartOfNextRecord(int fd, uint32_t offset, uint32_t start, uint32_t end, uint32_t base,
                               uint32_t max_size);

// ---- Handle API -----------------------------------------------------------------------------

NTSTATUS AdtOpenEL(const char *server, const char *module, const char *reg_module, uint32_t major,
                   uint32_t minor, ELF_LOG_HANDLE **out, uint32_t desired);
NTSTATUS ElfpAccessCheckAndAudit(const char *module, ELF_LOG_HANDLE **handle, uint32_t desired,
                                 int security);
NTSTATUS AdtCloseEL(ELF_LOG_HANDLE **handle);
NTSTATUS AdtDeregisterEventSource(ELF_LOG_HANDLE **handle);
NTSTATUS AdtNumberOfRecords(ELF_LOG_HANDLE *handle, uint32_t *count);
NTSTATUS AdtOldestRecord(ELF_LOG_HANDLE *handle, uint32_t *number);
NTSTATUS AdtReportEvent(ELF_LOG_HANDLE *handle, uint32_t time_generated, uint16_t type,
                        uint16_t category, uint32_t event_id, uint16_t string_count,
                        uint32_t data_size, const char *computer, PSID user_sid,
                        const MBSCHAR_STRING *const *strings, const void *data, uint16_t flags);
NTSTATUS AdtClearELF(ELF_LOG_HANDLE *handle, const MBSCHAR_STRING *backup);
NTSTATUS GenerateLogClearedEvent(ELF_LOG_HANDLE *handle);
NTSTATUS AdtBackupELF(ELF_LOG_HANDLE *handle, const MBSCHAR_STRING *backup);
NTSTATUS ElfRegisterEventSourceW(const UNICODE_STRING *server, const char *source,
                                 ELF_LOG_HANDLE **out);
NTSTATUS ElfReportEventW(ELF_LOG_HANDLE *handle, uint16_t type, uint16_t category,
                         uint32_t event_id, PSID user_sid, uint16_t string_count,
                         uint32_t data_size, const MBSCHAR_STRING *const *strings, const void *data,
                         uint16_t flags);
NTSTATUS AdtChangeNotify(void);
NTSTATUS AdtOpenBEL(void);
NTSTATUS AdtReadELW(void);

// ---- WriteSystemLog and the event log's own events ------------------------------------------

void WriteSystemLog(const char *source, uint32_t event_id, uint16_t type, uint16_t category,
                    uint16_t string_count, const char *const *strings, const void *data,
                    uint32_t data_length, uint32_t request_flags);
void LinkQueuedEvent(ELF_QUEUED_EVENT *event);
void WriteQueuedEvents(void);
void FlushQueuedEvents(void);
void ElfWriteTimeStamp(int mode, int report);
void ElfWriteLastAliveTimeStamp(void *unused);
void ElfWriteProductInfoEvent(void);
void ElfOnEventlogServiceShutdown(void);
struct tm;
void SYSTEMTIMEtoLocal(const uint16_t stamp[8], struct tm *out);
int GetMonthDays(int month, int year);
// The interval of the pending periodic stamp in minutes (0 = none) and its callout, for tests.
uint32_t ElfTimeStampInterval(void);
void *ElfTimeStampCallout(void);

// ---- Error and print-log front ends ---------------------------------------------------------

void LogErrors(void);
void LMerror(int fatal, uint32_t event_id, ...);
void DisplayLMerror(int fatal, uint32_t msgno, ...);
void SrvErrorLogWrite(uint32_t event_id, const void *data, uint32_t data_length,
                      const char *strings, uint32_t string_count);
void LogNoResource(int kind);
void LogBadExtendedAttribute(const char *text);
void SrvBlobWriteError(uint32_t event_id, uint16_t type, uint16_t count, const char **strings,
                       uint32_t data_length, void *data);
void WriteSystemPrintLog(uint16_t type, uint32_t event_id, ...);

#ifdef __cplusplus
}
#endif
