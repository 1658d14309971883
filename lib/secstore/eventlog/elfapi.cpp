// The handle interface to the event logs: open with an access check and audit against the log
// file's descriptor in the ACL store, count, report, clear and back up.
#include <time.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "elfint.h"
#include "elfrec.h"
#include "secstore/acl.h"
#include "secstore/audit.h"

using namespace elf;

namespace {

ELF_LOG_FILE *handle_log(ELF_LOG_HANDLE *handle) {
    ELF_ATOM_RECORD *a = GetAtomStruc(handle->Atom);
    return a ? a->LogFile : nullptr;
}

NTSTATUS read_header_of(ELF_LOG_FILE *log, EVENT_LOG_FILE_HEADER *h) {
    NTSTATUS st = ElfLockLog(log);
    if (st)
        return st;
    st = ElfReadHeader(log, h);
    ElfUnlockLog(log);
    return st;
}

void free_handle(ELF_LOG_HANDLE *handle) {
    ELF_ATOM_RECORD *a = GetAtomStruc(handle->Atom);
    UnlinkContextHandle(handle);
    if (a) {
        UnlinkAtomicStruc(a);
        lmfree(a);
    }
    handle->Signature = 0;
    lmfree(handle);
}

} // namespace

extern "C" {

NTSTATUS AdtOpenEL(const char *, const char *module, const char *, uint32_t major, uint32_t minor,
                   ELF_LOG_HANDLE **out, uint32_t desired) {
    if (!out || !module)
        return kInvalidParameter;
    ELF_LOG_HANDLE *h = (ELF_LOG_HANDLE *)lmcalloc(1, sizeof(ELF_LOG_HANDLE));
    if (!h)
        return kNoMemory;
    NTSTATUS st = ElfpAccessCheckAndAudit(module, &h, desired, strcmp(module, "Security") == 0);
    if (st) {
        *out = nullptr;
        lmfree(h);
        return st;
    }
    h->MajorVersion = major;
    h->MinorVersion = minor;
    h->SeekBytePos = h->SeekRecordPos = 0;
    h->Flags = 0;
    h->Atom = GetAtomFromModuleName(module);
    h->Signature = ELF_LOG_HANDLE_SIGNATURE;
    LinkContextHandle(h);
    *out = h;
    return 0;
}

NTSTATUS ElfpAccessCheckAndAudit(const char *module, ELF_LOG_HANDLE **handle, uint32_t desired,
                                 int security) {
    SUBJECT_CONTEXT *subject = AdtCurrentSubject();
    PSECURITY_DESCRIPTOR sd = nullptr;
    const char *path = GetLogFileName(module);
    NTSTATUS st = AclQuerySD(path, nullptr, nullptr, &SeSystemSubject,
                             OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                 DACL_SECURITY_INFORMATION,
                             &sd, 0, &LogFileObjectMapping);
    if (st)
        return st;
    if (security)
        desired |= 0x01000000u;
    MBSCHAR_STRING subsystem, type, name;
    RtlInitMbsCharString(&subsystem, "Eventlog");
    RtlInitMbsCharString(&type, "Logfile");
    RtlInitMbsCharString(&name, module);
    ACCESS_MASK granted = 0;
    NTSTATUS access = 0;
    BOOLEAN on_close = 0;
    st = NtAccessCheckAndAuditAlarm(subject, nullptr, &subsystem, handle, &type, &name, sd, desired,
                                    &LogFileObjectMapping, &granted, &access, &on_close);
    lmfree(sd);
    if (st)
        return st;
    NTSTATUS result = access ? kAccessDenied : 0;
    OZK_TRACE("ElfpAccessCheckAndAudit: %s desired 0x%x granted 0x%x status 0x%x\n", module,
              desired, granted, access);
    if (access && security) {
        // Privileges still open the Security log: never for writing.
        SECURITY_TOKEN *token = subject ? subject->Token : nullptr;
        if (token && !(desired & ELF_LOGFILE_WRITE) &&
            SepSinglePrivilegeCheck(token, SE_LM_SECURITY)) {
            granted |= ELF_LOGFILE_READ | ELF_LOGFILE_CLEAR;
            result = 0;
        } else if (token && SepSinglePrivilegeCheck(token, SE_LM_BACKUP)) {
            granted |= ELF_LOGFILE_BACKUP;
            result = 0;
        }
    }
    (*handle)->GrantedAccess = granted;
    return result;
}

NTSTATUS AdtCloseEL(ELF_LOG_HANDLE **handle) {
    AllRecordsRead = 0;
    if (handle && *handle) {
        free_handle(*handle);
        *handle = nullptr;
    }
    return 0;
}

NTSTATUS AdtDeregisterEventSource(ELF_LOG_HANDLE **handle) {
    if (!handle || !*handle)
        return kInvalidHandle;
    if ((*handle)->GrantedAccess & ELF_LOGFILE_BACKUP)
        return kAccessDenied;
    free_handle(*handle);
    *handle = nullptr;
    return 0;
}

NTSTATUS AdtNumberOfRecords(ELF_LOG_HANDLE *handle, uint32_t *count) {
    if (!handle || handle->Signature != ELF_LOG_HANDLE_SIGNATURE)
        return kInvalidHandle;
    if (handle->GrantedAccess & ELF_LOGFILE_BACKUP)
        return kAccessDenied;
    ELF_LOG_FILE *log = handle_log(handle);
    if (!log)
        return kInvalidHandle;
    EVENT_LOG_FILE_HEADER h;
    NTSTATUS st = read_header_of(log, &h);
    if (st)
        return st;
    *count = h.OldestRecordNumber ? h.CurrentRecordNumber - h.OldestRecordNumber : 0;
    return 0;
}

NTSTATUS AdtOldestRecord(ELF_LOG_HANDLE *handle, uint32_t *number) {
    if (!handle || handle->Signature != ELF_LOG_HANDLE_SIGNATURE)
        return kInvalidHandle;
    if (handle->GrantedAccess & ELF_LOGFILE_BACKUP)
        return kAccessDenied;
    ELF_LOG_FILE *log = handle_log(handle);
    if (!log)
        return kInvalidHandle;
    EVENT_LOG_FILE_HEADER h;
    NTSTATUS st = read_header_of(log, &h);
    if (st)
        return st;
    *number = h.OldestRecordNumber;
    return 0;
}

NTSTATUS AdtReportEvent(ELF_LOG_HANDLE *handle, uint32_t time_generated, uint16_t type,
                        uint16_t category, uint32_t event_id, uint16_t string_count,
                        uint32_t data_size, const char *computer, PSID user_sid,
                        const MBSCHAR_STRING *const *strings, const void *data, uint16_t flags) {
    if (!handle || handle->Signature != ELF_LOG_HANDLE_SIGNATURE)
        return kInvalidHandle;
    if (handle->GrantedAccess & ELF_LOGFILE_BACKUP)
        return kAccessDenied;
    if (user_sid && !RtlValidSid(user_sid))
        return kInvalidParameter;
    if (handle->Flags & ELF_LOG_HANDLE_BACKUP_LOG)
        return kInvalidHandle;
    if (data_size && !data)
        return kInvalidParameter;
    ELF_ATOM_RECORD *atom = GetAtomStruc(handle->Atom);
    if (!atom || !atom->LogFile)
        return kInvalidHandle;
    // Counted strings from a client: lengths within their maximum, characters present.
    MBSCHAR_STRING *counted = nullptr;
    if (string_count) {
        if (!strings)
            return kInvalidParameter;
        counted = (MBSCHAR_STRING *)lmcalloc(string_count, sizeof(MBSCHAR_STRING));
        if (!counted)
            return kNoMemory;
        for (uint16_t i = 0; i < string_count; i++) {
            const MBSCHAR_STRING *s = strings[i];
            if (s && s->Length && (!s->Buffer || s->Length > s->MaximumLength)) {
                lmfree(counted);
                return kInvalidParameter;
            }
            if (s && s->Buffer) {
                counted[i].Buffer = s->Buffer;
                counted[i].Length = uint16_t(strnlen(s->Buffer, s->Length));
                counted[i].MaximumLength = counted[i].Length;
            } else {
                counted[i].Buffer = (char *)"";
            }
        }
    }
    RecordParts p = {};
    p.source = atom->Name;
    p.computer = computer ? computer : "";
    p.sid = user_sid;
    p.string_count = string_count;
    p.strings = counted;
    p.data = data;
    p.data_length = data_size;
    p.type = type;
    p.category = category;
    p.flags = flags;
    p.event_id = event_id;
    p.time_generated = time_generated;
    p.time_written = uint32_t(time(nullptr));
    RecordLayout l;
    if (!record_layout(p, &l)) {
        lmfree(counted);
        return kInvalidParameter;
    }
    uint8_t *rec = (uint8_t *)lmmalloc(l.length);
    if (!rec) {
        lmfree(counted);
        return kNoMemory;
    }
    fill_record(p, l, rec);
    ELF_WRITE_PKT pkt = {l.length, rec};
    ELF_REQUEST req = {0, 0, atom->LogFile, 0, ELF_COMMAND_WRITE, &pkt};
    ElfPerformRequest(&req);
    lmfree(rec);
    lmfree(counted);
    return req.Status;
}

NTSTATUS AdtClearELF(ELF_LOG_HANDLE *handle, const MBSCHAR_STRING *backup) {
    if (!handle || handle->Signature != ELF_LOG_HANDLE_SIGNATURE ||
        (handle->Flags & ELF_LOG_HANDLE_BACKUP_LOG))
        return kInvalidHandle;
    if (handle->GrantedAccess & ELF_LOGFILE_BACKUP)
        return kAccessDenied;
    ELF_ATOM_RECORD *atom = GetAtomStruc(handle->Atom);
    if (!atom || !atom->LogFile)
        return kInvalidHandle;
    NTSTATUS st = ElfpAccessCheckAndAudit(atom->Name, &handle, ELF_LOGFILE_CLEAR, 0);
    if (st)
        return st;
    ELF_CLEAR_PKT pkt = {(MBSCHAR_STRING *)backup};
    ELF_REQUEST req = {0, 0, atom->LogFile, 0, ELF_COMMAND_CLEAR, &pkt};
    ElfPerformRequest(&req);
    if (strcmp(atom->LogFile->LogModuleName, "Security") == 0)
        GenerateLogClearedEvent(handle);
    return req.Status;
}

NTSTATUS GenerateLogClearedEvent(ELF_LOG_HANDLE *handle) {
    MBSCHAR_STRING strings[6] = {};
    BOOLEAN owned[6] = {};
    SUBJECT_CONTEXT *subject = AdtCurrentSubject();
    LUID client =
        subject && subject->Token ? subject->Token->AuthenticationId : SeSystemAuthenticationId;
    NTSTATUS st = LsapAdtBuildLogonIdStrings(SeSystemAuthenticationId, strings, owned);
    if (st == 0)
        st = LsapAdtBuildLogonIdStrings(client, strings + 3, owned + 3);
    if (st == 0) {
        const MBSCHAR_STRING *list[6];
        for (int i = 0; i < 6; i++)
            list[i] = &strings[i];
        st = AdtReportEvent(handle, uint32_t(time(nullptr)), EVENTLOG_AUDIT_SUCCESS, 1, 517, 6, 0,
                            server_name(), SeLocalSystemSid, list, nullptr, 0);
    }
    for (int i = 0; i < 6; i++)
        if (owned[i])
            lmfree(strings[i].Buffer);
    return st;
}

NTSTATUS AdtBackupELF(ELF_LOG_HANDLE *handle, const MBSCHAR_STRING *backup) {
    if (!handle || handle->Signature != ELF_LOG_HANDLE_SIGNATURE)
        return kInvalidHandle;
    if (!backup || !backup->Length || !backup->Buffer)
        return kInvalidParameter;
    // A copy of the log is a read of it.
    if (!(handle->GrantedAccess & (ELF_LOGFILE_READ | ELF_LOGFILE_BACKUP)))
        return kAccessDenied;
    ELF_LOG_FILE *log = handle_log(handle);
    if (!log)
        return kInvalidHandle;
    ELF_BACKUP_PKT pkt = {(MBSCHAR_STRING *)backup};
    ELF_REQUEST req = {0, 0, log, 0, ELF_COMMAND_BACKUP, &pkt};
    ElfPerformRequest(&req);
    return req.Status;
}

NTSTATUS ElfRegisterEventSourceW(const UNICODE_STRING *server, const char *source,
                                 ELF_LOG_HANDLE **out) {
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    return AdtOpenEL(server ? (const char *)server->Buffer : nullptr, source, "", 1, 1, out, 0);
}

NTSTATUS ElfReportEventW(ELF_LOG_HANDLE *handle, uint16_t type, uint16_t category,
                         uint32_t event_id, PSID user_sid, uint16_t string_count,
                         uint32_t data_size, const MBSCHAR_STRING *const *strings, const void *data,
                         uint16_t flags) {
    return AdtReportEvent(handle, uint32_t(time(nullptr)), type, category, event_id, string_count,
                          data_size, server_name(), user_sid, strings, data, flags);
}

NTSTATUS AdtChangeNotify(void) {
    return 0;
}
NTSTATUS AdtOpenBEL(void) {
    return 0;
}
NTSTATUS AdtReadELW(void) {
    return 0;
}

} // extern "C"
