// NT time (100 ns units since 1601-01-01 UTC, or a relative interval when the high word is not
// positive), its conversion to and from 32-bit UNIX seconds, 64-bit integer helpers and the
// allocator of locally unique ids.
#pragma once

#include <stdint.h>
#include <time.h>

#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// Low word first, then the signed high word.
typedef union _LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    };
    int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _LUID {
    uint32_t LowPart;
    int32_t HighPart;
} LUID, *PLUID;

// 12 bytes: the id and its attributes.
typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    uint32_t Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME;

void RtlNtTimeInit(void);
// The smallest NT time (high 0x80000000, low 0) and seconds 0x80000000, the largest (high
// 0x7FFFFFFF, low 0xFFFFFFFF) and 0x7FFFFFFF, pass through unchanged; other absolute times clamp
// to 0..0x7FFFFFFF.
int32_t RtlTimeToSecondsSince1970(const LARGE_INTEGER *time);
void RtlSecondsSince1970ToTime(int32_t seconds, LARGE_INTEGER *time);
void RtlUnixTimeToPerfTime100nSec(int32_t seconds, uint32_t divisor, LARGE_INTEGER *time);
void RtlUnixTimeToSYSTEMTIME(time_t t, SYSTEMTIME *st);
void RtlLargeIntegerToDouble(const LARGE_INTEGER *li, double *d);
void RtlDoubleToLargeInteger(const double *d, LARGE_INTEGER *li);
LARGE_INTEGER RtlLargeIntegerIncrement(LARGE_INTEGER li);
LARGE_INTEGER RtlLargeIntegerDecrement(LARGE_INTEGER li);
LARGE_INTEGER RtlConvertLongToLargeInteger(int32_t n);
LARGE_INTEGER RtlConvertUlongToLargeInteger(uint32_t n);
LUID RtlConvertLongToLuid(int32_t n);
LUID RtlConvertUlongToLuid(uint32_t n);
BOOLEAN RtlEqualLuid(const LUID *a, const LUID *b);
void RtlCopyLuid(LUID *dst, const LUID *src);
void RtlCopyLuidAndAttributesArray(uint32_t count, const LUID_AND_ATTRIBUTES *src,
                                   LUID_AND_ATTRIBUTES *dst);
// The next id of this process: 1001 first, unique within the process only.
void ExAllocateLocallyUniqueId(LUID *luid);

#ifdef __cplusplus
}
#endif
