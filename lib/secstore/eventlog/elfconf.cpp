// The event-log engine of a process: its log files, handles, atoms and queued events, the map
// from event sources to logs, the size and retention limits, the unwrap of a ring before it
// grows, and the request dispatcher.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "elfint.h"
#include "secstore/audit.h"

using namespace elf;

extern "C" {
int AllRecordsRead;
ELF_LIST LogFilesHead = {&LogFilesHead, &LogFilesHead};
ELF_LIST LogHandleListHead = {&LogHandleListHead, &LogHandleListHead};
ELF_LIST QueuedEventListHead = {&QueuedEventListHead, &QueuedEventListHead};
ELF_LIST AtomListHead = {&AtomListHead, &AtomListHead};
uint32_t ElfLastAlertTime[3];
}

namespace {

const char *const kStdModules[3] = {"System", "Security", "Application"};
const char *const kStdFiles[3] = {"sysevent.evt", "secevent.evt", "appevent.evt"};
const uint32_t kMaxSizeWord[3] = {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE};
const uint32_t kRetentionWord[3] = {SC_SYSLOG_RETENTION, SC_SECLOG_RETENTION, SC_APPLOG_RETENTION};

ELF_LOG_FILE *log_table[3];
int log_table_used;
uint32_t atom_counter;
std::string std_paths[3];

void list_init(ELF_LIST *l) {
    l->Flink = l->Blink = l;
}
void list_push_front(ELF_LIST *head, ELF_LIST *e) {
    e->Flink = head->Flink;
    e->Blink = head;
    head->Flink->Blink = e;
    head->Flink = e;
}
void list_remove(ELF_LIST *e) {
    if (!e->Flink || !e->Blink)
        return;
    e->Blink->Flink = e->Flink;
    e->Flink->Blink = e->Blink;
    e->Flink = e->Blink = nullptr;
}

// Whether source is one of the ';'-separated names of list (case ignored); -1 without memory.
int in_source_list(const char *list, const char *source) {
    if (!list)
        return 0;
    char *copy = lmstrdup(list);
    if (!copy)
        return -1;
    int found = 0;
    char *save = nullptr;
    for (char *t = strtok_r(copy, ";", &save); t; t = strtok_r(nullptr, ";", &save))
        if (strcasecmp(t, source) == 0) {
            found = 1;
            break;
        }
    lmfree(copy);
    return found;
}

std::string work_file_path(const ELF_LOG_FILE *log) {
    return logs_dir() + "/FixLogFile." + log->LogModuleName;
}

} // namespace

namespace elf {

int std_log_index(const char *module) {
    if (!module)
        return -1;
    for (int i = 0; i < 3; i++)
        if (strcasecmp(module, kStdModules[i]) == 0)
            return i;
    return -1;
}

std::string logs_dir(void) {
    return std::string(getozkpath()) + "/logs";
}

ELF_LOG_FILE *table_log_by_fd(int fd) {
    if (fd < 0)
        return nullptr;
    for (int i = 0; i < log_table_used; i++)
        if (log_table[i] && log_table[i]->Fd == fd)
            return log_table[i];
    return nullptr;
}

const char *server_name(void) {
    const char *n = getozkname();
    if (n && *n)
        return n;
    static char name[16];
    const char *ini = Ini_str_value(INI_LISTENNAME);
    if (ini && *ini) {
        size_t n = strnlen(ini, sizeof name - 1);
        memcpy(name, ini, n);
        name[n] = 0;
    } else {
        struct utsname u;
        if (uname(&u) != 0)
            return "";
        size_t n = strnlen(u.nodename, sizeof name - 1);
        memcpy(name, u.nodename, n);
        name[n] = 0;
        char *dot = strchr(name, '.');
        if (dot)
            *dot = 0;
    }
    for (char *p = name; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = char(*p - 'a' + 'A');
    return name;
}

void raise_alert(unsigned msgno, const char *s1, const char *s2) {
    OZK_TRACE("alert %u %s %s\n", msgno, s1 ? s1 : "", s2 ? s2 : "");
    ServerAlertRaise(msgno, s1, s2, (const char *)nullptr);
}

// A complete work file is copied back (again); an incomplete one is removed.
void fixlog_recover(ELF_LOG_FILE *log) {
    std::string path = work_file_path(log);
    int wf = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (wf < 0)
        return;
    struct stat sb;
    uint8_t hb[48];
    EVENT_LOG_FILE_HEADER h = {};
    bool complete = fstat(wf, &sb) == 0 && S_ISREG(sb.st_mode) && pread_all(wf, hb, 48, 0);
    if (complete) {
        ElfUnpackHeader(hb, &h);
        complete = header_sane(h) && h.StartOffset == kBase &&
                   uint64_t(h.EndOffset) + ELF_EOF_RECORD_SIZE <= uint64_t(sb.st_size) &&
                   h.EndOffset + ELF_EOF_RECORD_SIZE <= h.MaxSize &&
                   eof_at(wf, h.EndOffset, h.MaxSize);
    }
    uint8_t *piece = complete ? (uint8_t *)lmmalloc(kCopyPiece) : nullptr;
    if (piece) {
        OZK_TRACE("FixLogFile: completing the unwrap of %s\n", log->LogModuleName);
        NTSTATUS st =
            copy_range(wf, kBase, h.EndOffset + ELF_EOF_RECORD_SIZE - kBase, log->Fd, kBase, piece);
        if (st == 0)
            st = ElfWriteHeader(log, &h);
        if (st == 0)
            fdatasync(log->Fd);
        lmfree(piece);
        if (st != 0) {
            close(wf);
            return; // tried again at the next lock
        }
        log->Flags &= ~ELF_LOGFILE_HEADER_WRAP;
    }
    close(wf);
    unlink(path.c_str());
}

} // namespace elf

extern "C" {

NTSTATUS InitElf(void) {
    // A second start drops the first one's log files and atoms.
    if (LogFilesHead.Flink) {
        while (LogFilesHead.Flink != &LogFilesHead) {
            ELF_LOG_FILE *log = (ELF_LOG_FILE *)LogFilesHead.Flink;
            list_remove(&log->Links);
            if (log->Fd >= 0)
                close(log->Fd);
            pthread_mutex_destroy(&log->Mutex);
            lmfree(log->LogModuleName);
            lmfree(log);
        }
        while (AtomListHead.Flink != &AtomListHead) {
            ELF_ATOM_RECORD *a = (ELF_ATOM_RECORD *)AtomListHead.Flink;
            list_remove(&a->Links);
            lmfree(a);
        }
    }
    list_init(&LogFilesHead);
    list_init(&LogHandleListHead);
    list_init(&QueuedEventListHead);
    list_init(&AtomListHead);
    log_table_used = 0;
    ElfSetUpConfigDataStructs();
    return LsapAdtObjsInitialize();
}

NTSTATUS ElfSetUpConfigDataStructs(void) {
    const std::string dir = logs_dir();
    for (int i = 0; i < 3; i++) {
        std_paths[i] = dir + "/" + kStdFiles[i];
        SetUpDataStruct(std_paths[i].c_str(), 0x10000, 86400, kStdModules[i], 0, 0);
    }
    ElfLastAlertTime[0] = ElfLastAlertTime[1] = ElfLastAlertTime[2] = 0;
    return 0;
}

NTSTATUS SetUpDataStruct(const char *path, uint32_t max_size, uint32_t retention,
                         const char *module, uint32_t, uint32_t) {
    ELF_LOG_FILE *log = (ELF_LOG_FILE *)lmcalloc(1, sizeof(ELF_LOG_FILE));
    if (!log)
        return kNoMemory;
    log->LogFileName = path;
    log->LogModuleName = lmstrdup(module);
    if (!log->LogModuleName) {
        lmfree(log);
        return kNoMemory;
    }
    log->Fd = -1;
    log->ConfigMaxFileSize = max_size;
    log->Retention = retention;
    log->ReadOnly = std_log_index(module) < 0;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&log->Mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    LinkLogFile(log);
    NTSTATUS st = ElfOpenLogFile(log);
    if (st == 0) {
        log->RefCount++;
        if (!log->ReadOnly && log_table_used < 3)
            log_table[log_table_used++] = log;
    }
    return st;
}

NTSTATUS ElfUnregisterLogFile(const char *module) {
    ELF_LOG_FILE *log = FindLogFileFromName(module);
    if (!log || !log->ReadOnly)
        return 0xC0000008u;
    for (ELF_LIST *e = AtomListHead.Flink; e != &AtomListHead; e = e->Flink)
        if (((ELF_ATOM_RECORD *)e)->LogFile == log)
            return 0xC0000008u;
    list_remove(&log->Links);
    if (log->Fd >= 0)
        close(log->Fd);
    pthread_mutex_destroy(&log->Mutex);
    lmfree(const_cast<char *>(log->LogFileName));
    lmfree(log->LogModuleName);
    lmfree(log);
    return 0;
}

const char *GetLogModuleName(const char *source) {
    if (!source)
        return nullptr;
    int idx = std_log_index(source);
    if (idx >= 0)
        return kStdModules[idx];
    if (strstr(source, "$BACKUP"))
        return source;
    const IniKeyId keys[3] = {INI_SYSSOURCES, INI_SECSOURCES, INI_APPSOURCES};
    for (int i = 0; i < 3; i++) {
        int found = in_source_list(Ini_str_value(keys[i]), source);
        if (found < 0)
            return nullptr;
        if (found)
            return kStdModules[i];
    }
    return kStdModules[2];
}

ELF_LOG_FILE *FindLogFileFromName(const char *module) {
    if (!module)
        return nullptr;
    for (ELF_LIST *e = LogFilesHead.Flink; e != &LogFilesHead; e = e->Flink) {
        ELF_LOG_FILE *log = (ELF_LOG_FILE *)e;
        if (log->LogModuleName && strcasecmp(log->LogModuleName, module) == 0)
            return log;
    }
    return nullptr;
}

const char *GetLogFileName(const char *module) {
    if (std_paths[0].empty()) {
        const std::string dir = logs_dir();
        for (int i = 0; i < 3; i++)
            std_paths[i] = dir + "/" + kStdFiles[i];
    }
    if (module && strcmp(module, "Security") == 0)
        return std_paths[1].c_str();
    if (module && strcmp(module, "System") == 0)
        return std_paths[0].c_str();
    return std_paths[2].c_str();
}

uint16_t GetAtomFromModuleName(const char *name) {
    size_t n = strlen(name);
    ELF_ATOM_RECORD *a = (ELF_ATOM_RECORD *)lmcalloc(1, sizeof(ELF_ATOM_RECORD) + n + 1);
    if (!a)
        return uint16_t(atom_counter);
    a->Name = (char *)(a + 1);
    memcpy(a->Name, name, n + 1);
    atom_counter += 100;
    a->Atom = uint16_t(atom_counter);
    a->LogFile = FindLogFileFromName(GetLogModuleName(name));
    LinkAtomicStruc(a);
    return a->Atom;
}

ELF_ATOM_RECORD *GetAtomStruc(uint16_t atom) {
    for (ELF_LIST *e = AtomListHead.Flink; e != &AtomListHead; e = e->Flink)
        if (((ELF_ATOM_RECORD *)e)->Atom == atom)
            return (ELF_ATOM_RECORD *)e;
    return nullptr;
}

void LinkLogFile(ELF_LOG_FILE *log) {
    list_push_front(&LogFilesHead, &log->Links);
}
void LinkAtomicStruc(ELF_ATOM_RECORD *atom) {
    list_push_front(&AtomListHead, &atom->Links);
}
void UnlinkAtomicStruc(ELF_ATOM_RECORD *atom) {
    list_remove(&atom->Links);
}
void LinkContextHandle(ELF_LOG_HANDLE *handle) {
    list_push_front(&LogHandleListHead, &handle->Links);
}
void UnlinkContextHandle(ELF_LOG_HANDLE *handle) {
    list_remove(&handle->Links);
}

void FixContextHandlesForRecord(uint32_t old_offset, uint32_t new_offset) {
    for (ELF_LIST *e = LogHandleListHead.Flink; e != &LogHandleListHead; e = e->Flink) {
        ELF_LOG_HANDLE *h = (ELF_LOG_HANDLE *)e;
        if (h->SeekBytePos == old_offset)
            h->SeekBytePos = new_offset;
    }
}

void ElfPerformRequest(ELF_REQUEST *request) {
    switch (request->Command) {
    case ELF_COMMAND_READ:
        PerformReadRequest(request);
        break;
    case ELF_COMMAND_WRITE:
        PerformWriteRequest(request);
        break;
    case ELF_COMMAND_CLEAR:
        PerformClearRequest(request);
        break;
    case ELF_COMMAND_BACKUP:
        PerformBackupRequest(request);
        break;
    default:
        break;
    }
}

NTSTATUS ImportRegistryChanges(ELF_LOG_FILE *log, int clear) {
    EVENT_LOG_FILE_HEADER h;
    if (clear) {
        h = {ELF_LOGFILE_HEADER_SIZE, ELF_SIGNATURE, 1, 1, kBase, kBase, 1, 0, 0, 0, 0,
             ELF_LOGFILE_HEADER_SIZE};
    } else {
        NTSTATUS st = ElfReadHeader(log, &h);
        if (st)
            return st;
        // Another process may have grown the ring: never shrink it under its records.
        if (h.MaxSize > log->ConfigMaxFileSize)
            log->ConfigMaxFileSize = h.MaxSize;
    }
    EVENT_LOG_FILE_HEADER before = h;
    uint32_t remembered = log->ConfigMaxFileSize;
    int idx = std_log_index(log->LogModuleName);
    if (idx >= 0) {
        uint64_t newmax;
        if (Scnts) {
            log->Retention = shm_get32(Scnts + kRetentionWord[idx]);
            newmax = (uint64_t(shm_get32(Scnts + kMaxSizeWord[idx])) + 0xFFFF) & ~uint64_t(0xFFFF);
            if (newmax < kMinLogSize)
                newmax = kMinLogSize;
            if (newmax > kMaxLogSize)
                newmax = kMaxLogSize;
        } else {
            newmax = kMinLogSize;
            if (log->Retention < 86400)
                log->Retention = idx == 1 ? 604800 : 86400;
        }
        if (clear || newmax > log->ConfigMaxFileSize) {
            if (!clear && h.StartOffset > h.EndOffset) {
                NTSTATUS st = FixLogFile(log, &h);
                if (st)
                    return st;
            }
            log->ConfigMaxFileSize = uint32_t(newmax);
        }
        if (!clear && newmax > remembered) {
            h.Flags &= ~ELF_LOGFILE_LOGFULL_WRITTEN;
            ElfLastAlertTime[idx] = 0;
        }
    }
    h.MaxSize = log->ConfigMaxFileSize;
    h.Retention = log->Retention;
    if (!clear && memcmp(&h, &before, sizeof h) == 0)
        return 0;
    NTSTATUS st = ElfWriteHeader(log, &h);
    if (st == 0 && clear) {
        uint8_t eof[40];
        ElfBuildEofRecord(eof, kBase, kBase, 1, 0);
        st = elf_write_record(log->Fd, eof, sizeof eof, kBase);
    }
    return st;
}

NTSTATUS FixLogFile(ELF_LOG_FILE *log, EVENT_LOG_FILE_HEADER *h) {
    std::string path = work_file_path(log);
    unlink(path.c_str());
    int wf = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (wf < 0)
        return kIoFailed;
    uint8_t *piece = (uint8_t *)lmmalloc(kCopyPiece);
    if (!piece) {
        close(wf);
        unlink(path.c_str());
        return kNoMemory;
    }
    uint32_t seg = segment_end(log->Fd, h->StartOffset, h->MaxSize);
    uint32_t first = seg - h->StartOffset, second = h->EndOffset - kBase;
    uint32_t copied = first + second;
    EVENT_LOG_FILE_HEADER target = *h;
    target.StartOffset = kBase;
    target.EndOffset = kBase + copied;
    target.Flags &= ~ELF_LOGFILE_HEADER_WRAP;
    uint8_t eof[40], hb[48];
    ElfBuildEofRecord(eof, kBase, target.EndOffset, h->CurrentRecordNumber, h->OldestRecordNumber);
    ElfPackHeader(&target, hb);
    // The work file is complete once its header is there: body, sync, header, sync.
    NTSTATUS st = copy_range(log->Fd, h->StartOffset, first, wf, kBase, piece);
    if (st == 0)
        st = copy_range(log->Fd, kBase, second, wf, kBase + first, piece);
    if (st == 0)
        st = elf_write_record(wf, eof, sizeof eof, target.EndOffset);
    if (st == 0 && fdatasync(wf) != 0)
        st = kIoFailed;
    if (st == 0)
        st = elf_write_record(wf, hb, sizeof hb, 0);
    if (st == 0 && fdatasync(wf) != 0)
        st = kIoFailed;
    if (st != 0) {
        close(wf);
        unlink(path.c_str());
        lmfree(piece);
        return st;
    }
    st = copy_range(wf, kBase, copied + ELF_EOF_RECORD_SIZE, log->Fd, kBase, piece);
    if (st == 0)
        st = ElfWriteHeader(log, &target);
    if (st == 0)
        fdatasync(log->Fd);
    lmfree(piece);
    close(wf);
    if (st != 0)
        return st; // the complete work file finishes the job at the next lock
    unlink(path.c_str());
    log->Flags &= ~ELF_LOGFILE_HEADER_WRAP;
    *h = target;
    return 0;
}

} // extern "C"
