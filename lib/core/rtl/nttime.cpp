// NT time conversions, 64-bit integer helpers and locally unique ids.
#include "core/nttime.h"

#include <atomic>
#include <math.h>
#include <string.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
const int64_t SecondsTo1970 = 11644473600LL;

bool time_ready;
double seconds_to_1970;
double two_to_32;
double ten_to_7;

void ensure_ready() {
    if (!time_ready)
        RtlNtTimeInit();
}

bool is_smallest(const LARGE_INTEGER *t) {
    return (uint32_t)t->HighPart == 0x80000000u && t->LowPart == 0;
}

bool is_largest(const LARGE_INTEGER *t) {
    return t->HighPart == 0x7FFFFFFF && t->LowPart == 0xFFFFFFFFu;
}

void set_parts(LARGE_INTEGER *t, uint32_t low, int32_t high) {
    t->LowPart = low;
    t->HighPart = high;
}

// Seconds (already offset) scaled to 100 ns units, with the special values passed through.
void seconds_to_time(int32_t seconds, double divisor, LARGE_INTEGER *time) {
    ensure_ready();
    if ((uint32_t)seconds == 0x80000000u) {
        set_parts(time, 0, (int32_t)0x80000000u);
        return;
    }
    if (seconds == 0x7FFFFFFF) {
        set_parts(time, 0xFFFFFFFFu, 0x7FFFFFFF);
        return;
    }
    double d = seconds;
    if (d > 0)
        d += seconds_to_1970;
    d = d / divisor * ten_to_7;
    RtlDoubleToLargeInteger(&d, time);
}

std::atomic<uint64_t> luid_counter{1000};

} // namespace

extern "C" {

void RtlNtTimeInit(void) {
    seconds_to_1970 = (double)SecondsTo1970;
    two_to_32 = 4294967296.0;
    ten_to_7 = 10000000.0;
    time_ready = true;
}

int32_t RtlTimeToSecondsSince1970(const LARGE_INTEGER *time) {
    ensure_ready();
    if (is_smallest(time))
        return (int32_t)0x80000000u;
    if (is_largest(time))
        return 0x7FFFFFFF;
    double d;
    RtlLargeIntegerToDouble(time, &d);
    d /= ten_to_7;
    if (time->HighPart > 0) {
        d -= seconds_to_1970;
        if (d < 0)
            return 0;
        if (d > 2147483647.0)
            return 0x7FFFFFFF;
        return (int32_t)d;
    }
    if (d < -2147483648.0)
        return (int32_t)0x80000000u;
    return (int32_t)d;
}

void RtlSecondsSince1970ToTime(int32_t seconds, LARGE_INTEGER *time) {
    seconds_to_time(seconds, 1.0, time);
}

void RtlUnixTimeToPerfTime100nSec(int32_t seconds, uint32_t divisor, LARGE_INTEGER *time) {
    // A zero divisor would make the result undefined; treat it as no division.
    seconds_to_time(seconds, divisor ? (double)divisor : 1.0, time);
}

void RtlUnixTimeToSYSTEMTIME(time_t t, SYSTEMTIME *st) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    gmtime_r(&t, &tm);
    st->wYear = (uint16_t)(tm.tm_year + 1900);
    st->wMonth = (uint16_t)(tm.tm_mon + 1);
    st->wDayOfWeek = (uint16_t)tm.tm_wday;
    st->wDay = (uint16_t)tm.tm_mday;
    st->wHour = (uint16_t)tm.tm_hour;
    st->wMinute = (uint16_t)tm.tm_min;
    st->wSecond = (uint16_t)tm.tm_sec;
    st->wMilliseconds = 0;
}

void RtlLargeIntegerToDouble(const LARGE_INTEGER *li, double *d) {
    ensure_ready();
    *d = (double)li->HighPart * two_to_32 + (double)li->LowPart;
}

void RtlDoubleToLargeInteger(const double *d, LARGE_INTEGER *li) {
    ensure_ready();
    double m = fabs(*d);
    // Out of the 64-bit range (or not a number): the nearest representable magnitude.
    if (!(m < 9223372036854775808.0))
        m = 9223372036854775807.0;
    double hd = trunc(m / two_to_32);
    uint32_t high = (uint32_t)hd;
    uint32_t low = (uint32_t)(uint64_t)(m - hd * two_to_32);
    uint64_t v = ((uint64_t)high << 32) | low;
    if (*d < 0)
        v = ~v + 1;
    set_parts(li, (uint32_t)v, (int32_t)(uint32_t)(v >> 32));
}

LARGE_INTEGER RtlLargeIntegerIncrement(LARGE_INTEGER li) {
    LARGE_INTEGER r;
    set_parts(&r, li.LowPart + 1, li.LowPart == 0xFFFFFFFFu ? li.HighPart + 1 : li.HighPart);
    return r;
}

LARGE_INTEGER RtlLargeIntegerDecrement(LARGE_INTEGER li) {
    LARGE_INTEGER r;
    set_parts(&r, li.LowPart - 1, li.LowPart == 0 ? li.HighPart - 1 : li.HighPart);
    return r;
}

LARGE_INTEGER RtlConvertLongToLargeInteger(int32_t n) {
    LARGE_INTEGER r;
    r.QuadPart = n;
    return r;
}

LARGE_INTEGER RtlConvertUlongToLargeInteger(uint32_t n) {
    LARGE_INTEGER r;
    r.QuadPart = n;
    return r;
}

LUID RtlConvertLongToLuid(int32_t n) {
    LUID r;
    r.LowPart = (uint32_t)n;
    r.HighPart = n < 0 ? -1 : 0;
    return r;
}

LUID RtlConvertUlongToLuid(uint32_t n) {
    LUID r;
    r.LowPart = n;
    r.HighPart = 0;
    return r;
}

BOOLEAN RtlEqualLuid(const LUID *a, const LUID *b) {
    return a->LowPart == b->LowPart && a->HighPart == b->HighPart;
}

void RtlCopyLuid(LUID *dst, const LUID *src) {
    memcpy(dst, src, sizeof *dst);
}

void RtlCopyLuidAndAttributesArray(uint32_t count, const LUID_AND_ATTRIBUTES *src,
                                   LUID_AND_ATTRIBUTES *dst) {
    if (count)
        memmove(dst, src, (size_t)count * sizeof *dst);
}

void ExAllocateLocallyUniqueId(LUID *luid) {
    uint64_t v = luid_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    luid->LowPart = (uint32_t)v;
    luid->HighPart = (int32_t)(uint32_t)(v >> 32);
}

} // extern "C"
