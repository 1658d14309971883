// NT time conversions, 64-bit helpers and locally unique ids.
#include "core/ini.h"
#include "core/nttime.h"

#include <gtest/gtest.h>
#include <string.h>
#include <thread>
#include <vector>

#include "core/ntstring.h"

namespace {

// Checks time values counted in units of 100 nanoseconds, the carry between the two halves of a
// LARGE_INTEGER, and the allocation of process-wide ids. Positive second counts are shifted by the
// distance from 1601 to 1970, while negative ones are intervals and are only scaled. The id
// counter and the threading switch are shared by the whole process, so the test that expects 1001
// has to run before anything else takes an id.
LARGE_INTEGER quad(int64_t v) {
    LARGE_INTEGER t;
    t.QuadPart = v;
    return t;
}

// Takes the high half unsigned so that a test can give it as a bit pattern; the cast then stores
// it in the signed HighPart.
LARGE_INTEGER parts(uint32_t low, uint32_t high) {
    LARGE_INTEGER t;
    t.LowPart = low;
    t.HighPart = (int32_t)high;
    return t;
}

// LUIDs first: the counter is per process and these expect a fresh one.
TEST(Luid, FreshProcessStartsAt1001) {
    LUID a, b;
    ExAllocateLocallyUniqueId(&a);
    ExAllocateLocallyUniqueId(&b);
    EXPECT_EQ(a.LowPart, 1001u);
    EXPECT_EQ(b.LowPart, 1002u);
    EXPECT_EQ(a.HighPart, 0);
    EXPECT_EQ(b.HighPart, 0);
}

TEST(Luid, UniqueAcrossThreadsInThreadedProcess) {
    // The switch goes on before the first thread starts and off only after the last join, so the
    // whole pool allocates with it on.
    SetUseThread(1);
    const int threads = 8, each = 2000;
    // Sized before the threads start, and thread t appends only to got[t], so the results need no
    // lock.
    std::vector<std::vector<uint64_t>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; i++) {
                LUID l;
                ExAllocateLocallyUniqueId(&l);
                // Joins both halves into one sortable key: HighPart 1 and LowPart 2 give
                // 0x100000002.
                got[t].push_back((uint64_t)(uint32_t)l.HighPart << 32 | l.LowPart);
            }
        });
    for (auto &th : pool)
        th.join();
    SetUseThread(0);
    std::vector<uint64_t> all;
    for (auto &v : got)
        all.insert(all.end(), v.begin(), v.end());
    // Sorting puts equal ids side by side, so adjacent_find catches a duplicate even between
    // threads. The size check then expects 8 * 2000 = 16000 ids.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), (size_t)threads * each);
}

TEST(Luid, EqualCopyAndConvert) {
    LUID a = RtlConvertUlongToLuid(0xFFFFFFFFu);
    EXPECT_EQ(a.HighPart, 0);
    // The signed conversion extends the sign into HighPart, the unsigned one leaves it 0. Both low
    // halves are 0xFFFFFFFF, so the comparison must look at the high half to tell them apart.
    LUID b = RtlConvertLongToLuid(-1);
    EXPECT_EQ(b.LowPart, 0xFFFFFFFFu);
    EXPECT_EQ(b.HighPart, -1);
    EXPECT_EQ(RtlEqualLuid(&a, &b), 0);
    RtlCopyLuid(&a, &b);
    EXPECT_EQ(RtlEqualLuid(&a, &b), 1);

    LUID_AND_ATTRIBUTES src[3] = {{{1, 2}, 3}, {{4, 5}, 6}, {{7, 8}, 9}}, dst[3];
    static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12);
    memset(dst, 0, sizeof dst);
    // The count is 2 although both arrays hold 3, so the zeroed third element shows whether the
    // copy runs on too far.
    RtlCopyLuidAndAttributesArray(2, src, dst);
    EXPECT_EQ(dst[1].Luid.LowPart, 4u);
    EXPECT_EQ(dst[1].Attributes, 6u);
    EXPECT_EQ(dst[2].Attributes, 0u);
}

TEST(NtTime, SecondsToTime) {
    const struct {
        int32_t seconds;
        int64_t time;
    } cases[] = {
        {0, 0},
        {1, 116444736010000000LL},
        {-1, -10000000LL},
        {-33554432, -335544320000000LL},
        {1700000000, 116444736000000000LL + 1700000000LL * 10000000LL},
    };
    // Zero stays 0 instead of becoming the 1970 instant. One second becomes 116444736000000000 +
    // 10000000, and -1 becomes plain -10000000.
    for (const auto &c : cases) {
        LARGE_INTEGER t;
        RtlSecondsSince1970ToTime(c.seconds, &t);
        EXPECT_EQ(t.QuadPart, c.time) << c.seconds;
    }
}

TEST(NtTime, TimeToSeconds) {
    const struct {
        int64_t time;
        int32_t seconds;
    } cases[] = {
        {116444736000000000LL, 0},
        {116444735990000000LL, 0},                                    // before 1970: clamped
        {116444736000000000LL + 0x7FFFFFFFLL * 10000000, 0x7FFFFFFF}, // 2038-01-19 03:14:07
        {116444736000000000LL + 0x80000000LL * 10000000, 0x7FFFFFFF}, // one second later
        {116444736000000000LL + 4000000000LL * 10000000, 0x7FFFFFFF},
        {116444736000000000LL + 1700000000LL * 10000000 + 5000000, 1700000000}, // truncated
        {-10000000LL, -1},
        {-150000000LL, -15},
        {-155000000LL, -15}, // an interval truncates toward zero
        {-0x7FFFFFFFFFFFFFFFLL, (int32_t)0x80000000u},
    };
    // 4000000000 seconds would fit an unsigned 32-bit value, but the result is signed and stops at
    // 0x7FFFFFFF. The last row is far below the 32-bit range and stops at the smallest value.
    for (const auto &c : cases) {
        LARGE_INTEGER t = quad(c.time);
        EXPECT_EQ(RtlTimeToSecondsSince1970(&t), c.seconds) << c.time;
    }
}

TEST(NtTime, SpecialValuesPassBothWays) {
    LARGE_INTEGER t;
    // The two extreme second counts are markers and are not scaled: 0x80000000 becomes
    // 0x8000000000000000 and 0x7FFFFFFF becomes 0x7FFFFFFFFFFFFFFF.
    RtlSecondsSince1970ToTime((int32_t)0x80000000u, &t);
    EXPECT_EQ(t.LowPart, 0u);
    EXPECT_EQ((uint32_t)t.HighPart, 0x80000000u);
    EXPECT_EQ((uint32_t)RtlTimeToSecondsSince1970(&t), 0x80000000u);

    RtlSecondsSince1970ToTime(0x7FFFFFFF, &t);
    EXPECT_EQ(t.LowPart, 0xFFFFFFFFu);
    EXPECT_EQ(t.HighPart, 0x7FFFFFFF);
    EXPECT_EQ(RtlTimeToSecondsSince1970(&t), 0x7FFFFFFF);
}

TEST(NtTime, RoundTripOverTheRange) {
    // Steps through 1, 10, 37, 118 and so on. The 64-bit counter lets the last step pass
    // 0x7FFFFFFF without overflow, and both 0 and that special maximum stay out of the loop.
    for (int64_t s = 1; s < 0x7FFFFFFF; s = s * 3 + 7) {
        LARGE_INTEGER t;
        RtlSecondsSince1970ToTime((int32_t)s, &t);
        EXPECT_EQ(RtlTimeToSecondsSince1970(&t), (int32_t)s);
    }
}

TEST(NtTime, PerfTimeDividesBeforeScaling) {
    LARGE_INTEGER t;
    RtlUnixTimeToPerfTime100nSec(0, 1000, &t);
    EXPECT_EQ(t.QuadPart, 0);
    // -20 over 4 is -5 seconds, or -50000000 units, with no epoch shift. For 100 over 1 the
    // 11644473600 seconds between 1601 and 1970 are added first.
    RtlUnixTimeToPerfTime100nSec(-20, 4, &t);
    EXPECT_EQ(t.QuadPart, -50000000LL);
    RtlUnixTimeToPerfTime100nSec(100, 1, &t);
    EXPECT_EQ(t.QuadPart, (100 + 11644473600LL) * 10000000LL);
}

TEST(LargeInteger, IncrementDecrementCarry) {
    LARGE_INTEGER r = RtlLargeIntegerIncrement(parts(0xFFFFFFFFu, 0));
    EXPECT_EQ(r.LowPart, 0u);
    EXPECT_EQ(r.HighPart, 1);
    r = RtlLargeIntegerDecrement(parts(0, 1));
    EXPECT_EQ(r.LowPart, 0xFFFFFFFFu);
    EXPECT_EQ(r.HighPart, 0);
    // Borrowing from zero wraps both halves to all ones, which reads as -1.
    r = RtlLargeIntegerDecrement(parts(0, 0));
    EXPECT_EQ(r.QuadPart, -1);
    r = RtlLargeIntegerIncrement(parts(5, 7));
    EXPECT_EQ(r.LowPart, 6u);
    EXPECT_EQ(r.HighPart, 7);
}

TEST(LargeInteger, ConversionsAndDoubles) {
    EXPECT_EQ(RtlConvertLongToLargeInteger(-2).QuadPart, -2);
    EXPECT_EQ(RtlConvertUlongToLargeInteger(0xFFFFFFFEu).QuadPart, 0xFFFFFFFELL);

    // The round trip needs values a double holds exactly. 116444736010000000 is above 2^53, but it
    // is a multiple of 128 and so loses nothing.
    const int64_t values[] = {
        0, 1, -1, 4294967296LL, -4294967297LL, 116444736010000000LL, -335544320000000LL};
    for (int64_t v : values) {
        LARGE_INTEGER li = quad(v), back;
        double d;
        RtlLargeIntegerToDouble(&li, &d);
        EXPECT_EQ(d, (double)v);
        RtlDoubleToLargeInteger(&d, &back);
        EXPECT_EQ(back.QuadPart, v);
    }
    double frac = -2.75;
    LARGE_INTEGER li;
    RtlDoubleToLargeInteger(&frac, &li);
    // Truncation toward zero gives -2; rounding down would give -3.
    EXPECT_EQ(li.QuadPart, -2);
}

TEST(NtTime, UnixTimeToSystemTime) {
    SYSTEMTIME st;
    RtlUnixTimeToSYSTEMTIME(0, &st);
    // The words are year, month, day of week, day, hour, minute, second and milliseconds. The 4 is
    // Thursday, with Sunday as 0.
    const uint16_t epoch[8] = {1970, 1, 4, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(&st, epoch, sizeof epoch), 0);
    RtlUnixTimeToSYSTEMTIME(951782400 + 3600 * 13 + 61, &st); // 2000-02-29 13:01:01, a Tuesday
    const uint16_t leap[8] = {2000, 2, 2, 29, 13, 1, 1, 0};
    EXPECT_EQ(memcmp(&st, leap, sizeof leap), 0);
}

TEST(NtTime, InPlaceImportExport) {
    uint8_t rec[8];
    int64_t t = 116444736000000000LL + 1234567LL * 10000000;
    memcpy(rec, &t, 8);
    EXPECT_EQ(NtImportVorLargeIntegerToTime_tInPlace(rec), 1234567);
    int32_t seconds;
    memcpy(&seconds, rec, 4);
    EXPECT_EQ(seconds, 1234567);
    // Compares with t as first written, so this has to come before t is reloaded from rec.
    EXPECT_EQ(memcmp(rec + 4, (uint8_t *)&t + 4, 4), 0); // the high half stays

    EXPECT_EQ(NtExportTime_tToVorOldLargeIntegerInPlace(rec), 0u);
    memcpy(&t, rec, 8);
    EXPECT_EQ(t, 116444736000000000LL + 1234567LL * 10000000);
    // Import and export are paired across the two names, so both must agree on one 8-byte layout.
    EXPECT_EQ(NtImportVorOldLargeIntegerToTime_tInPlace(rec), 1234567);
    EXPECT_EQ(NtExportTime_tToVorLargeIntegerInPlace(rec), 0u);
    memcpy(&t, rec, 8);
    EXPECT_EQ(t, 116444736000000000LL + 1234567LL * 10000000);
}

} // namespace
