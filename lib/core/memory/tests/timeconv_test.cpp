// DOS date and time words, and lmtime's choice of altzone and timezone.
#include "core/util.h"
#include "svr5/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace {

// localtime_r need not reread TZ by itself, so tzset has to follow each change. The zone stays set
// for whatever runs next, which is why tests that depend on it set their own first.
void set_tz(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Checks nothing, so impossible dates such as 2001-02-29 can be built for the refusal cases.
// 1980-01-01 gives 0x0021.
uint16_t dos_date(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored halved, so an odd second is rounded down here.
uint16_t dos_time(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

TEST(DTimeUx, ValidAndRefusedFields) {
    EXPECT_EQ(d_time_ux(0x0021, 0), 315532800L);
    // Raw words reach fields on both sides of a limit: month 0 and 13, day 0, year 120 (2100)
    // against 119 (2099). Time word 29 means 58 seconds, while 30 would mean 60 and is refused.
    struct {
        uint16_t date, time;
        bool valid;
    } cases[] = {
        {dos_date(2000, 2, 29), 0, true},
        {dos_date(2001, 2, 29), 0, false},
        {dos_date(2001, 2, 28), 0, true},
        {dos_date(1980, 4, 31), 0, false},
        {dos_date(1980, 4, 30), 0, true},
        {dos_date(1980, 12, 31), 0, true},
        {uint16_t(0x0001), 0, false},
        {uint16_t((13 << 5) | 1), 0, false},
        {uint16_t(0x0020), 0, false},
        {uint16_t((120 << 9) | 0x21), 0, false},
        {uint16_t((119 << 9) | (12 << 5) | 31), 0, true},
        {0x0021, uint16_t(29), true},
        {0x0021, uint16_t(30), false},
        {0x0021, uint16_t(23 << 11), true},
        {0x0021, uint16_t(24 << 11), false},
        {0x0021, uint16_t(59 << 5), true},
        {0x0021, uint16_t(60 << 5), false},
    };
    for (const auto &c : cases) {
        long r = d_time_ux(c.date, c.time);
        if (c.valid)
            EXPECT_NE(r, -1) << std::hex << c.date << " " << c.time;
        else
            EXPECT_EQ(r, -1) << std::hex << c.date << " " << c.time;
    }
    EXPECT_EQ(d_time_ux(0x0021, dos_time(13, 14, 58)), 315532800L + 13 * 3600 + 14 * 60 + 58);
}

TEST(UTimeD, BeforeNineteenEightyAndOddSeconds) {
    set_tz("UTC");
    // Start values that differ from the expected words, so a call that stored nothing would fail.
    uint16_t d = 1, t = 1;
    // The last value is odd and one second before 1980: u_time_d rounds it up to 1980-01-01
    // 00:00:00, which gives the same words as the fallback.
    for (time_t before : {time_t(0), time_t(-1000000000), time_t(315532799)}) {
        u_time_d(before, &d, &t);
        EXPECT_EQ(d, 0x0021);
        EXPECT_EQ(t, 0);
    }
    // 61 is odd and becomes 62, hence 00:01:02.
    u_time_d(315532800 + 61, &d, &t);
    EXPECT_EQ(d, 0x0021);
    EXPECT_EQ(t, dos_time(0, 1, 2));
    set_tz("Europe/Berlin");
    // 1979-12-31 23:30 UTC is already 1980 in Berlin.
    u_time_d(315532800 - 1800, &d, &t);
    EXPECT_EQ(d, 0x0021);
    EXPECT_EQ(t, dos_time(0, 30, 0));
}

// Every valid date 1980-2099 at 12:34:56 local time: u_time_d gives its words and d_time_ux
// gives the same fields counted as UTC.
void round_trip_all_dates(const char *tz) {
    set_tz(tz);
    int checked = 0;
    for (int year = 1980; year <= 2099; year++) {
        for (int month = 1; month <= 12; month++) {
            for (int day = 1; day <= 31; day++) {
                struct tm want = {};
                want.tm_year = year - 1900;
                want.tm_mon = month - 1;
                want.tm_mday = day;
                want.tm_hour = 12;
                want.tm_min = 34;
                want.tm_sec = 56;
                // timegm normalises its argument, so 30 February comes back as a day in March and
                // the changed tm_mday exposes it. The copy keeps want intact for mktime.
                struct tm utc = want;
                time_t as_utc = timegm(&utc);
                if (utc.tm_mday != day)
                    continue; // no such day in this month
                struct tm local = want;
                // Lets mktime work out whether daylight saving applies on that date.
                local.tm_isdst = -1;
                time_t t = mktime(&local);
                uint16_t d, tw;
                u_time_d(t, &d, &tw);
                ASSERT_EQ(d, dos_date(year, month, day))
                    << tz << " " << year << "-" << month << "-" << day;
                ASSERT_EQ(tw, dos_time(12, 34, 56));
                ASSERT_EQ(d_time_ux(d, tw), long(as_utc));
                checked++;
            }
        }
    }
    // 120 * 365 = 43800, plus 30 leap days from 1980 to 2096; 2000 is a leap year.
    EXPECT_EQ(checked, 43830); // 120 years of days
}

TEST(TimeConv, RoundTripUtc) {
    round_trip_all_dates("UTC");
}

TEST(TimeConv, RoundTripBerlin) {
    round_trip_all_dates("Europe/Berlin");
}

// Offsets are seconds west of UTC, so Berlin is negative and New York positive.
TEST(Lmtime, DaylightSavingChoosesAltzone) {
    set_tz("Europe/Berlin");
    struct tm tm;
    time_t july = 1688212800;    // 2023-07-01 12:00 UTC
    time_t january = 1673870400; // 2023-01-16 12:00 UTC
    localtime_r(&july, &tm);
    EXPECT_EQ(lmtime(&tm), -7200);
    localtime_r(&january, &tm);
    EXPECT_EQ(lmtime(&tm), -3600);
    EXPECT_EQ(altzone, -7200);

    set_tz("UTC");
    localtime_r(&july, &tm);
    EXPECT_EQ(lmtime(&tm), 0);
    EXPECT_EQ(altzone, 0);
    set_tz("America/New_York");
    // Read straight after set_tz with no lmtime call between, so the change of zone alone must
    // update both values.
    EXPECT_EQ(altzone, 4 * 3600);
    EXPECT_EQ(timezone, 5 * 3600);
}

} // namespace
