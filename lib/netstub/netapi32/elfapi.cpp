// The event-log client calls: log access over the event-log wrappers with the names made
// counted strings, the per-log settings as registry values of the server, and the message text
// of an event record, whose parameter insertions (%%n) in Security and System texts name texts
// of msobjs.dll.
#include "netstub/elfapi.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/ntbytes.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/winreg.h"
#include "secstore/eventlog.h"
#include "withunc.h"

namespace {

constexpr uint32_t kParameterFlags = 0x1AFF; // from a module and the system table, no inserts
constexpr uint32_t kParameterText = 256;

// Bytes appended to out within its room (one byte kept for the terminator).
struct Sink {
    char *out;
    uint32_t size, used = 0;
    bool full() const { return used + 1 >= size; }
    void put(char c) {
        if (!full())
            out[used++] = c;
    }
    void put(const char *text, size_t n) {
        for (size_t i = 0; i < n; i++)
            put(text[i]);
    }
};

// The text of msobjs.dll message id appended: false when it has none.
bool Parameter(uint32_t id, Sink &sink) {
    char text[kParameterText];
    uint32_t n = FormatMessage(kParameterFlags, "msobjs.dll", id, 0, text, sizeof text, nullptr);
    if (n == 0)
        return false;
    sink.put(text, n < sizeof text ? n : sizeof text - 1);
    return true;
}

} // namespace

extern "C" uint32_t ResolveDescriptionStr(const char *text, char *out, uint32_t size) {
    if (!out || size == 0)
        return 0;
    Sink sink{out, size};
    const char *p = text ? text : "";
    while (*p && !sink.full()) {
        if (*p == '\r') {
            p++;
        } else if (*p != '%') {
            sink.put(*p++);
        } else if (p[1] == '%' && (p[2] == '0' && (p[3] == 'x' || p[3] == 'X')) &&
                   isxdigit((unsigned char)p[4])) {
            // The hex token: the number is read from its last four digits.
            const char *digits = p + 4, *end = digits;
            while (isxdigit((unsigned char)*end))
                end++;
            const char *from = end - digits > 4 ? end - 4 : digits;
            uint32_t id = 0;
            for (const char *d = from; d < end; d++)
                id = id * 16 + (isdigit((unsigned char)*d) ? *d - '0' : (tolower(*d) - 'a' + 10));
            if (!Parameter(id, sink))
                sink.put(p, end - p);
            p = end;
        } else if (p[1] == '%' && isdigit((unsigned char)p[2])) {
            const char *end = p + 2;
            uint32_t id = 0;
            bool fits = true;
            for (; isdigit((unsigned char)*end); end++) {
                fits = fits && id <= (0xFFFFFFFFu - 9) / 10;
                id = id * 10 + (*end - '0');
            }
            if (!fits || !Parameter(id, sink))
                sink.put(p, end - p);
            p = end;
        } else if (p[1] == 'n') {
            sink.put('\n');
            p += 2;
        } else if (p[1] == 't') {
            sink.put('\t');
            p += 2;
        } else if (p[1] == '\0') {
            p++; // a trailing percent sign is dropped
        } else {
            // The percent sign is dropped and the character copied (a carriage return is not).
            if (p[1] != '\r')
                sink.put(p[1]);
            p += 2;
        }
    }
    out[sink.used] = '\0';
    return sink.used;
}

// ---- Log access -----------------------------------------------------------------------------

namespace {

constexpr uint32_t kNoMemory = 8, kInvalidData = 13, kBadLevel = 124, kInvalidParameter = 87,
                   kFileExists = 80, kNoLibrary = 123, kInternalError = 2140;
constexpr NTSTATUS kBackupExists = 0x40000000u;

// A caller's text as the counted string the event-log interface takes, its length counting
// the NUL (or not); false for a text too long to count in 16 bits.
bool Counted(const char *text, bool with_nul, MBSCHAR_STRING *s) {
    size_t n = text ? strlen(text) : 0;
    if (n + 1 > 0xFFFF)
        return false;
    s->Buffer = const_cast<char *>(text ? text : "");
    s->Length = (uint16_t)(with_nul ? n + 1 : n);
    s->MaximumLength = (uint16_t)(n + 1);
    return true;
}

using netapi32::WithUnc;

uint32_t Api(NTSTATUS status) {
    return NtStatusToApiStatus(status);
}

// The opens: a name of the event-log interface on the server's log.
template <class F>
uint32_t OpenNamed(const char *server, const char *name, bool with_nul, ELF_HANDLE *handle,
                   F &&open) {
    if (!handle)
        return kInvalidParameter;
    *handle = nullptr;
    MBSCHAR_STRING counted;
    if (!name || !Counted(name, with_nul, &counted))
        return kInvalidParameter;
    return WithUnc(server, [&](const char *unc) { return Api(open(unc, &counted, handle)); });
}

} // namespace

extern "C" {

uint32_t NetElfOpenEventLog(const char *server, const char *log, ELF_HANDLE *handle) {
    return OpenNamed(server, log, true, handle, C_ElfOpenEventLog);
}

uint32_t NetElfOpenBackupEventLog(const char *server, const char *file, ELF_HANDLE *handle) {
    return OpenNamed(server, file, true, handle, C_ElfOpenBackupEventLog);
}

uint32_t NetElfRegisterEventSource(const char *server, const char *source, ELF_HANDLE *handle) {
    return OpenNamed(server, source, false, handle, C_ElfRegisterEventSource);
}

uint32_t NetElfCloseEventLog(ELF_HANDLE handle) {
    return Api(C_ElfCloseEventLog(handle));
}

uint32_t NetElfDeregisterEventSource(ELF_HANDLE handle) {
    return Api(C_ElfDeregisterEventSource(handle));
}

uint32_t NetElfGetNumberOfEventLogRecords(ELF_HANDLE handle, uint32_t *count) {
    return Api(C_ElfNumberOfRecords(handle, count));
}

uint32_t NetElfGetOldestEventLogRecordNumber(ELF_HANDLE handle, uint32_t *number) {
    return Api(C_ElfOldestRecord(handle, number));
}

uint32_t NetLogviewEventLog(ELF_HANDLE handle, uint32_t flags, uint32_t offset, void *buffer,
                            uint32_t size, uint32_t *read, uint32_t *needed) {
    return Api(C_LogviewEventLog(handle, flags, offset, buffer, size, read, needed));
}

uint32_t NetElfBackupEventLog(ELF_HANDLE handle, const char *file) {
    MBSCHAR_STRING counted;
    if (!file || !Counted(file, true, &counted))
        return kInvalidParameter;
    NTSTATUS st = C_ElfBackupEventLogFile(handle, &counted);
    return st == kBackupExists ? kFileExists : Api(st);
}

uint32_t NetElfClearEventLog(ELF_HANDLE handle, const char *file) {
    MBSCHAR_STRING counted;
    if (file && !Counted(file, true, &counted))
        return kInvalidParameter;
    return Api(C_ElfClearEventLogFile(handle, file ? &counted : nullptr));
}

uint32_t NetElfReportEvent(ELF_HANDLE handle, uint16_t type, uint16_t category, uint32_t event_id,
                           void *sid, uint16_t nstrings, uint32_t data_size,
                           const char *const *strings, void *data) {
    if (nstrings && !strings)
        return kInvalidParameter;
    MBSCHAR_STRING *counted =
        static_cast<MBSCHAR_STRING *>(lmcalloc(nstrings ? nstrings : 1, sizeof(MBSCHAR_STRING)));
    const MBSCHAR_STRING **list = static_cast<const MBSCHAR_STRING **>(
        lmcalloc(nstrings ? nstrings : 1, sizeof(MBSCHAR_STRING *)));
    uint32_t result = 0;
    if (!counted || !list)
        result = kNoMemory;
    for (uint16_t i = 0; result == 0 && i < nstrings; i++) {
        if (!Counted(strings[i], true, &counted[i]))
            result = kInvalidParameter;
        list[i] = &counted[i];
    }
    if (result == 0)
        result = Api(C_ElfReportEvent(handle, type, category, event_id, sid, nstrings, data_size,
                                      nstrings ? list : nullptr, data, 0, nullptr, nullptr));
    lmfree(list);
    lmfree(counted);
    return result;
}

} // extern "C"

// ---- Per-log settings -----------------------------------------------------------------------

namespace {

// The keys a settings call opened, closed however it ends.
struct SettingsKeys {
    HKEY keys[3] = {}; // HKEY_LOCAL_MACHINE, the Eventlog key, the log's key
    int opened = 0;
    ~SettingsKeys() {
        while (opened > 0)
            C_RegCloseKey(keys[--opened]);
    }
    HKEY log() const { return keys[2]; }
    // HKEY_LOCAL_MACHINE of the server, the Eventlog key and the log's subkey.
    uint32_t Open(const char *unc, const char *name, uint32_t outer, uint32_t inner) {
        uint32_t err = C_RegConnectRegistry(unc, NETSTUB_HKEY(HKEY_LOCAL_MACHINE_VALUE), &keys[0]);
        if (err == 0 && ++opened)
            err = C_RegOpenKeyEx(keys[0], ELF_SETTINGS_KEY, 0, outer, &keys[1]);
        if (err == 0 && ++opened)
            err = C_RegOpenKeyEx(keys[1], name, 0, inner, &keys[2]);
        if (err == 0)
            ++opened;
        return err;
    }
};

constexpr uint32_t kQueryEnumerate = 0x9, kCreateSubkey = 0x8, kSetValue = 0x2;
constexpr uint32_t kDword = 4;

// One 4-byte value: a value of another size is refused (13), never written past the field.
uint32_t ReadDword(HKEY key, const char *name, uint32_t *value) {
    uint8_t data[4];
    uint32_t type = 0, size = sizeof data;
    uint32_t err = C_RegQueryValueEx(key, name, 0, &type, data, &size);
    if (err != 0)
        return err;
    if (size != sizeof data)
        return kInvalidData;
    *value = ozkbytes::ld32(data);
    return 0;
}

uint32_t WriteDword(HKEY key, const char *name, uint32_t value) {
    uint8_t data[4];
    ozkbytes::st32(data, value);
    return C_RegSetValueEx(key, name, 0, kDword, data, sizeof data);
}

} // namespace

extern "C" {

uint32_t NetElfEventLogGetInfo(const char *server, const char *log, uint32_t level,
                               uint8_t **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (level != 1)
        return kBadLevel;
    if (!log)
        return kInvalidParameter;
    return WithUnc(server, [&](const char *unc) {
        SettingsKeys keys;
        uint32_t err = keys.Open(unc, log, kQueryEnumerate, kQueryEnumerate);
        if (err != 0)
            return err;
        auto *info = static_cast<EVENTLOG_INFO_1 *>(lmcalloc(1, sizeof(EVENTLOG_INFO_1)));
        if (!info)
            return kNoMemory;
        err = ReadDword(keys.log(), "Maxsize", &info->MaxSize);
        if (err == 0)
            err = ReadDword(keys.log(), "Retention", &info->Retention);
        if (err != 0) {
            lmfree(info);
            return err;
        }
        *buffer = reinterpret_cast<uint8_t *>(info);
        return 0u;
    });
}

uint32_t NetElfEventLogSetInfo(const char *server, const char *log, uint32_t level,
                               const uint8_t *buffer) {
    if (level != 1)
        return kBadLevel;
    if (!log || !buffer)
        return kInvalidParameter;
    const auto *info = reinterpret_cast<const EVENTLOG_INFO_1 *>(buffer);
    return WithUnc(server, [&](const char *unc) {
        SettingsKeys keys;
        uint32_t err = keys.Open(unc, log, kCreateSubkey, kSetValue);
        if (err == 0)
            err = WriteDword(keys.log(), "Maxsize", info->MaxSize);
        if (err == 0)
            err = WriteDword(keys.log(), "Retention", info->Retention);
        if (err == 0)
            err = C_RegFlushKey(keys.log());
        return err;
    });
}

} // extern "C"

// ---- Message texts of records ---------------------------------------------------------------

namespace {

enum : uint16_t { kSecurityLog = 0, kSystemLog = 1, kApplicationLog = 2 };
constexpr uint32_t kDetailHandleSize = 10;
constexpr uint32_t kWorkArea = 2048;
// The insertions a message text may name (%1 .. %99) and the strings a record supplies.
constexpr uint32_t kInsertSlots = 99, kRecordStrings = 20;
constexpr uint32_t kRecordFlags = 0x38FF; // module, system table, argument array, width 255

// The record's insertion strings, each inside its length: false when a part leaves it.
bool RecordStrings(const uint8_t *record, const char **slots, uint32_t *event_id,
                   const char **source) {
    uint32_t length = ozkbytes::ld32(record);
    if (length < ELF_RECORD_FIXED_SIZE)
        return false;
    const char *base = reinterpret_cast<const char *>(record);
    const char *name = base + ELF_RECORD_FIXED_SIZE;
    if (!memchr(name, '\0', length - ELF_RECORD_FIXED_SIZE))
        return false;
    uint32_t count = ozkbytes::ld16(record + 26), offset = ozkbytes::ld32(record + 36);
    if (count && (offset < ELF_RECORD_FIXED_SIZE || offset > length))
        return false;
    uint32_t at = offset;
    for (uint32_t i = 0; i < count; i++) {
        const void *end = at < length ? memchr(base + at, '\0', length - at) : nullptr;
        if (!end)
            return false;
        if (i < kRecordStrings)
            slots[i] = base + at;
        at = (uint32_t)(static_cast<const char *>(end) - base) + 1;
    }
    *event_id = ozkbytes::ld32(record + 20);
    *source = name;
    return true;
}

} // namespace

extern "C" {

const char *ElfMessageLibrary(uint16_t kind, const char *source) {
    if (kind == kSecurityLog)
        return "msaudite.dll";
    if (kind != kSystemLog)
        return "netmsg.dll";
    struct Row {
        const char *source, *library;
    };
    static const Row rows[] = {
        {"SERVER", "netmsg.dll"},  {"WORKSTATION", "netmsg.dll"},  {"NETLOGON", "netmsg.dll"},
        {"ALERTER", "netmsg.dll"}, {"EVENTLOG", "alertraise.dll"}, {"BROWSER", "alertraise.dll"},
        {"PRINT", "localspl.dll"},
    };
    for (const Row &r : rows)
        if (source && strcasecmp(source, r.source) == 0)
            return r.library;
    return nullptr;
}

uint32_t NetElfOpenEventLogDetail(const char *log, void **detail) {
    if (!detail)
        return kInvalidParameter;
    *detail = lmcalloc(1, kDetailHandleSize);
    if (!*detail)
        return kNoMemory;
    uint16_t kind = log && strcasecmp(log, "Security") == 0 ? kSecurityLog
                    : log && strcasecmp(log, "System") == 0 ? kSystemLog
                                                            : kApplicationLog;
    ozkbytes::st16(*detail, kind);
    return 0;
}

uint32_t NetElfCloseEventLogDetail(void **detail) {
    if (detail) {
        lmfree(*detail);
        *detail = nullptr;
    }
    return 0;
}

uint32_t NetLogviewEventLogDetail(void *detail, void *record, char *buffer, uint32_t size, void *,
                                  uint32_t *length, uint32_t *full) {
    if (!detail || !record || !buffer || !length || !full)
        return kInvalidParameter;
    NtImpExpRecordInPlace(record);
    // Every insertion a text may name has a slot: those the record does not fill are empty.
    const char *slots[kInsertSlots];
    for (const char *&s : slots)
        s = "";
    uint32_t event_id = 0;
    const char *source = nullptr;
    if (!RecordStrings(static_cast<const uint8_t *>(record), slots, &event_id, &source))
        return kInternalError;
    uint16_t kind = ozkbytes::ld16(detail);
    const char *library = ElfMessageLibrary(kind, source);
    if (!library)
        return kNoLibrary;
    // The text is made in a work area of its own, so a small buffer cuts it instead of sending
    // the call on to the fallback library.
    char text[kWorkArea];
    uint32_t n = FormatMessage(kRecordFlags, library, event_id, 0, text, sizeof text, slots);
    if (n == 0)
        n = FormatMessage(kRecordFlags, "qvumsg.dll", event_id, 0, text, sizeof text, slots);
    if (n == 0) {
        uint32_t err = GetLastError();
        return err ? err : 317;
    }
    const char *result = text;
    char expanded[kWorkArea];
    if (kind != kApplicationLog) {
        n = ResolveDescriptionStr(text, expanded, sizeof expanded);
        result = expanded;
    }
    if (n < size) {
        memcpy(buffer, result, n + 1);
        *length = n;
    } else {
        memcpy(buffer, result, size);
        *length = size;
    }
    *full = n;
    return 0;
}

} // extern "C"
