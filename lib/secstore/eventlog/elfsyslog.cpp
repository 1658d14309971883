// WriteSystemLog, the record builder it shares with the handle API, the queue of prepared
// writes, and the event log's own events: product information, the last-alive time stamp, the
// report of an unexpected shutdown and the clean-shutdown event.
#include <stdio.h>
#include <time.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/nttime.h"
#include "elfint.h"
#include "elfrec.h"
#include "secstore/registry.h"
#include "tasks/fpoll.h"

using namespace elf;

namespace {

Callout *stamp_callout;
uint32_t stamp_interval;

const char kReliabilityKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Reliability";
const char kVersionKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";

void list_remove(ELF_LIST *e) {
    e->Blink->Flink = e->Flink;
    e->Flink->Blink = e->Blink;
}

} // namespace

namespace elf {

bool record_layout(const RecordParts &p, RecordLayout *l) {
    uint64_t src = (uint64_t(strlen(p.source)) + 1) * 2;
    uint64_t comp = (uint64_t(strlen(p.computer)) + 1) * 2;
    uint64_t sidlen = p.sid ? 8 + 4 * uint64_t(((const uint8_t *)p.sid)[1]) : 0;
    uint64_t strroom = 0;
    for (uint32_t i = 0; i < p.string_count; i++)
        strroom += uint64_t(p.strings[i].Length) * 2 + 2;
    uint64_t sidoff = ELF_RECORD_FIXED_SIZE + src + comp;
    uint64_t stroff = sidoff + sidlen;
    uint64_t dataoff = stroff + strroom;
    uint64_t pad = 4 - ((dataoff + p.data_length) % 4);
    uint64_t total = dataoff + p.data_length + pad + 4;
    if (total > 0x7FFFFFFFu)
        return false;
    l->source_room = uint32_t(src);
    l->computer_room = uint32_t(comp);
    l->sid_offset = uint32_t(sidoff);
    l->sid_length = uint32_t(sidlen);
    l->string_offset = uint32_t(stroff);
    l->data_offset = uint32_t(dataoff);
    l->length = uint32_t(total);
    return true;
}

void fill_record(const RecordParts &p, const RecordLayout &l, uint8_t *rec) {
    memset(rec, 0, l.length);
    st32(rec + ELR_LENGTH, l.length);
    st32(rec + ELR_RESERVED, ELF_SIGNATURE);
    st32(rec + ELR_TIMEGENERATED, p.time_generated);
    st32(rec + ELR_TIMEWRITTEN, p.time_written);
    st32(rec + ELR_EVENTID, p.event_id);
    st16(rec + ELR_EVENTTYPE, p.type);
    st16(rec + ELR_NUMSTRINGS, uint16_t(p.string_count));
    st16(rec + ELR_EVENTCATEGORY, p.category);
    st16(rec + ELR_RESERVEDFLAGS, p.flags);
    st32(rec + ELR_STRINGOFFSET, l.string_offset);
    st32(rec + ELR_USERSIDLENGTH, l.sid_length);
    st32(rec + ELR_USERSIDOFFSET, l.sid_offset);
    st32(rec + ELR_DATALENGTH, p.data_length);
    st32(rec + ELR_DATAOFFSET, l.data_offset);
    // Conversions that yield fewer characters leave zeros at the end of their room.
    uint32_t n = 0;
    std::vector<uint16_t> text;
    auto put_text = [&](uint32_t at, uint32_t room, const MBSCHAR_STRING *s, const char *z) {
        text.assign(room / 2, 0);
        n = 0;
        if (s)
            MbsCharStringToUnicodeString(s, text.data(), room, &n);
        else
            MbsCharToUnicodeString(z, text.data(), room, &n);
        if (n > room - 2)
            n = room - 2;
        memcpy(rec + at, text.data(), n);
        rec[at + n] = rec[at + n + 1] = 0;
    };
    put_text(ELF_RECORD_FIXED_SIZE, l.source_room, nullptr, p.source);
    put_text(ELF_RECORD_FIXED_SIZE + l.source_room, l.computer_room, nullptr, p.computer);
    if (l.sid_length)
        memcpy(rec + l.sid_offset, p.sid, l.sid_length);
    uint32_t at = l.string_offset, end = l.data_offset;
    for (uint32_t i = 0; i < p.string_count && end - at >= 2; i++) {
        uint32_t room = uint32_t(p.strings[i].Length) * 2 + 2;
        if (room > end - at)
            room = end - at;
        put_text(at, room, &p.strings[i], nullptr);
        at += n + 2;
    }
    if (p.data_length)
        memcpy(rec + l.data_offset, p.data, p.data_length);
    st32(rec + l.length - 4, l.length);
}

} // namespace elf

extern "C" {

void WriteSystemLog(const char *source, uint32_t event_id, uint16_t type, uint16_t category,
                    uint16_t string_count, const char *const *strings, const void *data,
                    uint32_t data_length, uint32_t request_flags) {
    if (!source)
        return;
    uint32_t now = uint32_t(time(nullptr));
    MBSCHAR_STRING *counted = nullptr;
    if (string_count) {
        counted = (MBSCHAR_STRING *)lmcalloc(string_count, sizeof(MBSCHAR_STRING));
        if (!counted)
            return;
        for (uint16_t i = 0; i < string_count; i++)
            RtlInitMbsCharString(&counted[i], strings && strings[i] ? strings[i] : "");
    }
    RecordParts p = {};
    p.source = source;
    p.computer = server_name();
    p.string_count = string_count;
    p.strings = counted;
    p.data = data;
    p.data_length = data ? data_length : 0;
    p.type = type;
    p.category = category;
    p.event_id = event_id;
    p.time_generated = p.time_written = now;
    RecordLayout l;
    ELF_LOG_FILE *log = FindLogFileFromName(GetLogModuleName(source));
    if (!log || !record_layout(p, &l)) {
        lmfree(counted);
        return;
    }
    ELF_QUEUED_EVENT *q = (ELF_QUEUED_EVENT *)lmcalloc(1, sizeof(ELF_QUEUED_EVENT) + l.length);
    if (!q) {
        lmfree(counted);
        return;
    }
    uint8_t *rec = (uint8_t *)(q + 1);
    fill_record(p, l, rec);
    q->Pkt.Datasize = l.length;
    q->Pkt.Buffer = rec;
    q->Request = {request_flags, 0, log, 0, ELF_COMMAND_WRITE, &q->Pkt};
    PerformWriteRequest(&q->Request);
    if (q->Request.Status)
        OZK_TRACE("WriteSystemLog: %s event 0x%x not written (0x%x)\n", source, event_id,
                  q->Request.Status);
    lmfree(q);
    lmfree(counted);
}

void LinkQueuedEvent(ELF_QUEUED_EVENT *event) {
    event->Links.Flink = QueuedEventListHead.Flink;
    event->Links.Blink = &QueuedEventListHead;
    QueuedEventListHead.Flink->Blink = &event->Links;
    QueuedEventListHead.Flink = &event->Links;
}

void WriteQueuedEvents(void) {
    while (QueuedEventListHead.Flink != &QueuedEventListHead) {
        ELF_QUEUED_EVENT *q = (ELF_QUEUED_EVENT *)QueuedEventListHead.Flink;
        list_remove(&q->Links);
        if (!q->Skip)
            PerformWriteRequest(&q->Request);
        lmfree(q);
    }
}

void FlushQueuedEvents(void) {
    while (QueuedEventListHead.Flink != &QueuedEventListHead) {
        ELF_QUEUED_EVENT *q = (ELF_QUEUED_EVENT *)QueuedEventListHead.Flink;
        list_remove(&q->Links);
        lmfree(q);
    }
}

int GetMonthDays(int month, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && year % 4 == 0)
        return 29;
    return days[month - 1];
}

void SYSTEMTIMEtoLocal(const uint16_t stamp[8], struct tm *out) {
    time_t now = time(nullptr);
    struct tm lt, gt;
    localtime_r(&now, &lt);
    gmtime_r(&now, &gt);
    // Whole hours between local time and UTC, now.
    long diff = (long)(timegm(&lt) - timegm(&gt)) / 3600;
    int year = stamp[0], month = stamp[1], day = stamp[3];
    long hour = long(stamp[4]) + diff;
    while (hour < 0) {
        hour += 24;
        if (--day < 1) {
            if (--month < 1) {
                month = 12;
                year--;
            }
            day = GetMonthDays(month, year);
        }
    }
    while (hour > 23) {
        hour -= 24;
        if (++day > GetMonthDays(month, year)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                year++;
            }
        }
    }
    memset(out, 0, sizeof *out);
    out->tm_year = year - 1900;
    out->tm_mon = month - 1;
    out->tm_mday = day;
    out->tm_hour = int(hour);
    out->tm_min = stamp[5];
    out->tm_sec = stamp[6];
    out->tm_wday = stamp[2];
    out->tm_yday = 0;
    out->tm_isdst = lt.tm_isdst;
}

void ElfWriteTimeStamp(int mode, int report) {
    REGISTRY_HANDLE *hklm = nullptr, *key = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        return;
    uint32_t disp = 0;
    if (T_RegCreateKeyEx(hklm, kReliabilityKey, 0, "", 0, REG_KEY_ALL_ACCESS, nullptr, &key,
                         &disp) != 0) {
        T_RegCloseKey(hklm);
        return;
    }
    if (mode == 1) {
        T_RegDeleteValue(key, "LastAliveStamp");
        T_RegCloseKey(key);
        T_RegCloseKey(hklm);
        return;
    }
    if (report) {
        uint8_t stored[16];
        uint32_t type = 0, size = sizeof stored;
        if (T_RegQueryValueEx(key, "LastAliveStamp", nullptr, &type, stored, &size) == 0 &&
            size == 16) {
            uint16_t st[8];
            for (int i = 0; i < 8; i++)
                st[i] = ld16(stored + 2 * i);
            struct tm lt;
            SYSTEMTIMEtoLocal(st, &lt);
            char tbuf[24], ampm[12], when[40], date[60];
            strftime(tbuf, sizeof tbuf, "%I:%M:%S", &lt);
            strftime(ampm, sizeof ampm, "%p", &lt);
            snprintf(when, sizeof when, "%s%s", tbuf, ampm);
            strftime(date, sizeof date, "%x", &lt);
            const char *strings[2] = {when, date};
            WriteSystemLog("Eventlog", 0x80001778u, EVENTLOG_ERROR_TYPE, 0, 2, strings, stored, 16,
                           0);
        }
    }
    SYSTEMTIME now;
    RtlUnixTimeToSYSTEMTIME(time(nullptr), &now);
    uint16_t words[8] = {now.wYear, now.wMonth,  now.wDayOfWeek, now.wDay,
                         now.wHour, now.wMinute, now.wSecond,    now.wMilliseconds};
    uint8_t stamp[16];
    for (int i = 0; i < 8; i++)
        st16(stamp + 2 * i, words[i]);
    T_RegSetValueEx(key, "LastAliveStamp", 0, REG_BINARY, stamp, sizeof stamp);

    uint32_t interval = 5, type = 0, size = 4;
    uint8_t ib[4];
    if (T_RegQueryValueEx(key, "TimeStampInterval", nullptr, &type, ib, &size) == 0 &&
        type == REG_DWORD && size == 4)
        interval = ld32(ib);
    if (interval != stamp_interval) {
        if (stamp_callout) {
            callout_deleteid(stamp_callout);
            stamp_callout = nullptr;
        }
        if (interval)
            stamp_callout = callout_add(ElfWriteLastAliveTimeStamp, nullptr,
                                        int(interval > 0x1FFFFFF ? 0x1FFFFFF : interval) * 60, 0);
        stamp_interval = interval;
    }
    T_RegCloseKey(key);
    T_RegCloseKey(hklm);
}

void ElfWriteLastAliveTimeStamp(void *) {
    stamp_callout = nullptr;
    ElfWriteTimeStamp(2, 0);
    if (!stamp_callout && stamp_interval)
        stamp_callout =
            callout_add(ElfWriteLastAliveTimeStamp, nullptr,
                        int(stamp_interval > 0x1FFFFFF ? 0x1FFFFFF : stamp_interval) * 60, 0);
}

uint32_t ElfTimeStampInterval(void) {
    return stamp_callout ? stamp_interval : 0;
}

void *ElfTimeStampCallout(void) {
    return stamp_callout;
}

void ElfWriteProductInfoEvent(void) {
    REGISTRY_HANDLE *hklm = nullptr, *key = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        return;
    if (T_RegOpenKeyEx(hklm, kVersionKey, 0, REG_KEY_ALL_ACCESS, &key) != 0) {
        T_RegCloseKey(hklm);
        return;
    }
    static const char *const names[4] = {"CurrentVersion", "CurrentBuildNumber", "CSDVersion",
                                         "CurrentType"};
    char *values[4] = {};
    for (int i = 0; i < 4; i++) {
        uint32_t type = 0, size = 0;
        T_RegQueryValueEx(key, names[i], nullptr, &type, nullptr, &size);
        values[i] = (char *)lmcalloc(1, size + 1);
        if (values[i] && size) {
            uint32_t got = size;
            if (T_RegQueryValueEx(key, names[i], nullptr, &type, values[i], &got) != 0)
                values[i][0] = 0;
            values[i][size] = 0;
        }
    }
    const char *strings[4];
    for (int i = 0; i < 4; i++)
        strings[i] = values[i] ? values[i] : "";
    WriteSystemLog("Eventlog", 0x80001779u, EVENTLOG_INFORMATION_TYPE, 0, 4, strings, nullptr, 0,
                   0);
    for (int i = 0; i < 4; i++)
        lmfree(values[i]);
    T_RegCloseKey(key);
    T_RegCloseKey(hklm);
}

void ElfOnEventlogServiceShutdown(void) {
    if (stamp_callout) {
        callout_deleteid(stamp_callout);
        stamp_callout = nullptr;
    }
    stamp_interval = 0;
    ElfWriteTimeStamp(1, 0);
    WriteSystemLog("Eventlog", 0x80001776u, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, nullptr, 0,
                   0);
}

} // extern "C"
