// DOS date and time words. d_time_ux counts the DOS fields as UTC; callers correct for the zone.
#include "core/util.h"

namespace {

// Days before each month of a common year; d_time_ux adds the leap day itself.
const int days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

} // namespace

extern "C" {

void u_time_d(time_t t, uint16_t *date, uint16_t *time_word) {
    // The time word holds two-second units, so odd seconds go up: 61 becomes 62.
    if (t & 1)
        t++;
    struct tm tm;
    // Unconvertible times and years before 1980 become 1980-01-01 00:00:00.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        tm = {};
        tm.tm_year = 80;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
    }
    *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time_word = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

long d_time_ux(uint16_t date, uint16_t time_word) {
    int year = date >> 9, month = (date >> 5) & 0x0F, day = date & 0x1F;
    int hour = time_word >> 11, minute = (time_word >> 5) & 0x3F, sec2 = time_word & 0x1F;
    // Correct only up to year 119 (2099), as 2100 is no leap year.
    bool leap = year % 4 == 0;
    if (year > 119 || month < 1 || month > 12 || day == 0)
        return -1;
    if (day > month_days[month - 1] + ((leap && month == 2) ? 1 : 0))
        return -1;
    if (hour > 23 || minute > 59 || sec2 > 29)
        return -1;
    // (year + 11) / 4 counts earlier leap days since 1970: for 1980, 3650 + 2 = 3652 days.
    long days = (day - 1) + days_before[month - 1] + ((leap && month > 2) ? 1 : 0) +
                365L * (year + 10) + (year + 11) / 4;
    return days * 86400L + hour * 3600L + minute * 60L + 2L * sec2;
}

} // extern "C"
