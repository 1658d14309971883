// The event log client's wrappers over the eventlog stubs: argument checks that send nothing,
// counted UTF-16 copies for the Unicode operations, and raised RPC statuses mapped to NT status.
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/netbios.h"
#include "netstub/elfstub.h"
#include "netstub/eventlog.h"
#include "netstub/netstub.h"
#include "rpc/exception.h"

namespace {

constexpr NTSTATUS kInvalidParameter = 0xC000000D, kNoMemory = 0xC000009A,
                   kInvalidNetworkResponse = 0xC00000C3;

template <class F> NTSTATUS guarded(F &&f) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = f(); });
    return raised ? I_RpcMapWin32Status(raised) : st;
}

char *text(const char *t) {
    return const_cast<char *>(t);
}
MBSCHAR_STRING *counted(const MBSCHAR_STRING *s) {
    return const_cast<MBSCHAR_STRING *>(s);
}

// A caller's counted string as counted UTF-16, freed with the holder.
struct Wide {
    UNICODE_STRING s{};
    NTSTATUS status;
    explicit Wide(const MBSCHAR_STRING *source) : status(_ConvertCountedMbsToUnicode(&s, source)) {}
    ~Wide() { lmfree(s.Buffer); }
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
};

// The event's strings as counted UTF-16 records in an array, all freed with the holder.
struct WideArray {
    UNICODE_STRING **items = nullptr;
    uint16_t count = 0;
    ~WideArray() {
        for (uint16_t i = 0; items && i < count; i++) {
            if (items[i])
                lmfree(items[i]->Buffer);
            lmfree(items[i]);
        }
        lmfree(items);
    }
};

} // namespace

extern "C" {

NTSTATUS C_ElfOpenEventLog(const char *server, const MBSCHAR_STRING *module, ELF_HANDLE *log) {
    if (!log)
        return kInvalidParameter;
    *log = nullptr;
    char app[] = "Application";
    MBSCHAR_STRING reg_module = {(uint16_t)strlen(app), (uint16_t)sizeof app, app};
    return guarded(
        [&] { return CElfrOpenELA(text(server), counted(module), &reg_module, 1, 1, log); });
}

NTSTATUS C_ElfOpenBackupEventLog(const char *server, const MBSCHAR_STRING *file, ELF_HANDLE *log) {
    if (!log)
        return kInvalidParameter;
    *log = nullptr;
    return guarded([&] { return CElfrOpenBELA(text(server), counted(file), 1, 1, log); });
}

NTSTATUS C_ElfRegisterEventSource(const char *server, const MBSCHAR_STRING *source,
                                  ELF_HANDLE *log) {
    if (!log)
        return kInvalidParameter;
    *log = nullptr;
    Wide name(source);
    if (name.status)
        return name.status;
    UNICODE_STRING reg_module{};
    uint16_t *wide_server = nullptr;
    if (server) {
        wide_server = _CharToUnicode(server);
        if (!wide_server)
            return kNoMemory;
    }
    NTSTATUS st = guarded(
        [&] { return CElfrRegisterEventSourceW(wide_server, &name.s, &reg_module, 1, 1, log); });
    lmfree(wide_server);
    return st;
}

NTSTATUS C_ElfCloseEventLog(ELF_HANDLE log) {
    return guarded([&] { return CElfrCloseEL(&log); });
}

NTSTATUS C_ElfDeregisterEventSource(ELF_HANDLE log) {
    return guarded([&] { return CElfrDeregisterEventSource(&log); });
}

NTSTATUS C_ElfNumberOfRecords(ELF_HANDLE log, uint32_t *count) {
    if (!count)
        return kInvalidParameter;
    return guarded([&] { return CElfrNumberOfRecords(log, count); });
}

NTSTATUS C_ElfOldestRecord(ELF_HANDLE log, uint32_t *oldest) {
    if (!oldest)
        return kInvalidParameter;
    return guarded([&] { return CElfrOldestRecord(log, oldest); });
}

NTSTATUS C_ElfClearEventLogFile(ELF_HANDLE log, const MBSCHAR_STRING *backup) {
    return guarded([&] { return CElfrClearELFA(log, counted(backup)); });
}

NTSTATUS C_ElfBackupEventLogFile(ELF_HANDLE log, const MBSCHAR_STRING *backup) {
    return guarded([&] { return CElfrBackupELFA(log, counted(backup)); });
}

NTSTATUS C_LogviewEventLog(ELF_HANDLE log, uint32_t flags, uint32_t record, void *buffer,
                           uint32_t size, uint32_t *read, uint32_t *needed) {
    if (!buffer || !read || !needed)
        return kInvalidParameter;
    uint32_t mode = flags & (ELF_SEQUENTIAL_READ | ELF_SEEK_READ);
    uint32_t direction = flags & (ELF_FORWARDS_READ | ELF_BACKWARDS_READ);
    if ((mode != ELF_SEQUENTIAL_READ && mode != ELF_SEEK_READ) ||
        (direction != ELF_FORWARDS_READ && direction != ELF_BACKWARDS_READ))
        return kInvalidParameter;
    NTSTATUS st = guarded([&] {
        return CElfrReadELA(log, flags, record, size, static_cast<unsigned char *>(buffer), read,
                            needed);
    });
    // The records handed on lie within the caller's buffer.
    if (*read > size) {
        *read = 0;
        return kInvalidNetworkResponse;
    }
    return st;
}

NTSTATUS C_ElfReportEvent(ELF_HANDLE log, uint16_t type, uint16_t category, uint32_t event_id,
                          PSID sid, uint16_t nstrings, uint32_t data_size,
                          const MBSCHAR_STRING *const *strings, void *data, uint16_t flags,
                          uint32_t *record_number, uint32_t *time_written) {
    uint32_t now = (uint32_t)time(nullptr);
    char *self = getozkname();
    MBSCHAR_STRING self_name = {(uint16_t)strlen(self), (uint16_t)(strlen(self) + 1), self};
    Wide computer(&self_name);
    if (computer.status)
        return computer.status;
    WideArray converted;
    if (nstrings) {
        if (!strings)
            return kInvalidParameter;
        converted.items =
            static_cast<UNICODE_STRING **>(lmcalloc(nstrings, sizeof(UNICODE_STRING *)));
        if (!converted.items)
            return kNoMemory;
        converted.count = nstrings;
        for (uint16_t i = 0; i < nstrings; i++) {
            converted.items[i] = static_cast<UNICODE_STRING *>(lmcalloc(1, sizeof(UNICODE_STRING)));
            if (!converted.items[i])
                return kNoMemory;
            if (NTSTATUS st = _ConvertCountedMbsToUnicode(converted.items[i], strings[i]))
                return st;
        }
    }
    return guarded([&] {
        return CElfrReportEventW(log, now, type, category, event_id, nstrings, data_size,
                                 &computer.s, static_cast<SID *>(sid), converted.items,
                                 static_cast<unsigned char *>(data), flags, record_number,
                                 time_written);
    });
}

} // extern "C"
