// The front ends through which programs report errors and print events: numbered server errors
// into the System log (counted, with an administrator alert at the threshold), messages on
// standard error, resource shortages, bad extended attributes, the blob store's error hook and
// print events filtered by the print-log mask.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/messages.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "elfint.h"

using namespace elf;

namespace {

// Words of the account counters block used here.
constexpr uint32_t kAcntsErrors = 0;       // errors since the last alert
constexpr uint32_t kAcntsLastAlert = 12;   // time of the last error alert
constexpr uint32_t kAcntsPeriodStart = 20; // start of the counting period

constexpr int kMaxStrings = 10;
const uint32_t kNoResourceEvent[9] = {6322, 6323, 6324, 6325, 0, 6327, 6552, 6551, 6328};

int collect(va_list ap, const char **out, int max) {
    int n = 0;
    for (const char *s = va_arg(ap, const char *); s && n < max; s = va_arg(ap, const char *))
        out[n++] = s;
    return n;
}

} // namespace

extern "C" {

void LogErrors(void) {
    int32_t threshold = 5;
    if (Scnts) {
        Shmem_bump(SC_SYSERRORS, 1);
        threshold = int32_t(shm_get32(Scnts + SC_ERRORALERT));
    }
    if (!Acnts)
        return;
    uint32_t count = __atomic_add_fetch((uint32_t *)(Acnts + kAcntsErrors), 1u, __ATOMIC_ACQ_REL);
    if (threshold == -1 || count < uint32_t(threshold))
        return;
    char first[16], second[16];
    snprintf(first, sizeof first, "%d", int(count));
    shm_put32(Acnts + kAcntsErrors, 0);
    uint32_t now = uint32_t(time(nullptr));
    snprintf(second, sizeof second, "%d",
             int((now - shm_get32(Acnts + kAcntsPeriodStart)) / 60 + 1));
    shm_put32(Acnts + kAcntsLastAlert, now);
    raise_alert(3001, first, second);
}

void LMerror(int fatal, uint32_t event_id, ...) {
    const char *strings[kMaxStrings];
    va_list ap;
    va_start(ap, event_id);
    int n = collect(ap, strings, kMaxStrings);
    va_end(ap);
    LogErrors();
    WriteSystemLog("SERVER", event_id, fatal ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, 0,
                   uint16_t(n), strings, nullptr, 0, 0);
    if (fatal)
        exit(1);
}

void DisplayLMerror(int fatal, uint32_t msgno, ...) {
    const char *strings[kMaxStrings];
    va_list ap;
    va_start(ap, msgno);
    int n = collect(ap, strings, kMaxStrings);
    va_end(ap);
    // Room for the longest message text with its inserts; the text's own line end is dropped
    // so that the message ends in exactly one newline.
    char buffer[4096] = "";
    unsigned len = 0, full = 0;
    lmgetmessage(strings, unsigned(n), buffer, sizeof buffer, msgno, -1, &len, &full, 0);
    buffer[sizeof buffer - 1] = 0;
    size_t end = strlen(buffer);
    while (end && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r'))
        buffer[--end] = 0;
    fprintf(stderr, "%s\n", buffer);
    if (fatal)
        exit(1);
}

void SrvErrorLogWrite(uint32_t event_id, const void *data, uint32_t data_length,
                      const char *strings, uint32_t string_count) {
    LogErrors();
    const char *list[kMaxStrings];
    uint32_t n = 0;
    for (const char *s = strings; s && n < string_count && n < kMaxStrings; s += strlen(s) + 1)
        list[n++] = s;
    WriteSystemLog("SERVER", event_id, EVENTLOG_WARNING_TYPE, 0, uint16_t(n), list, data,
                   data ? data_length : 0, 0);
}

void LogNoResource(int kind) {
    if (!Scnts || kind < 0 || kind > 8)
        return;
    uint32_t count = Shmem_bump(SC_NORESOURCE + 4 * uint32_t(kind), 1);
    if (count == 1 && kind != 4)
        WriteSystemLog("SERVER", kNoResourceEvent[kind], EVENTLOG_WARNING_TYPE, 0, 0, nullptr,
                       nullptr, 0, 0);
}

void LogBadExtendedAttribute(const char *text) {
    if (text)
        WriteSystemLog("SERVER", 6329, EVENTLOG_WARNING_TYPE, 0, 1, &text, nullptr, 0, 0);
}

void SrvBlobWriteError(uint32_t event_id, uint16_t type, uint16_t count, const char **strings,
                       uint32_t data_length, void *data) {
    WriteSystemLog("SERVER", event_id, type, 0, count, strings, data, data ? data_length : 0, 0);
}

void WriteSystemPrintLog(uint16_t type, uint32_t event_id, ...) {
    if (Scnts && !(shm_get32(Scnts + SC_PRINTLOGMASK) & type))
        return;
    const char *strings[9];
    va_list ap;
    va_start(ap, event_id);
    int n = collect(ap, strings, 9);
    va_end(ap);
    WriteSystemLog("Print", event_id, type, 0, uint16_t(n), strings, nullptr, 0, 0);
}

} // extern "C"
