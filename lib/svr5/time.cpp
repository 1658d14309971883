// altzone from mktime of 1 January and 1 July of the current year: the one of them in daylight
// saving gives the offset.
#include "svr5/time.h"

#include <time.h>

extern "C" long svr5_altzone(void) {
    tzset();
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm))
        return timezone;
    int year = tm.tm_year;
    for (int mon = 0; mon <= 6; mon += 6) {
        struct tm probe = {};
        probe.tm_year = year;
        probe.tm_mon = mon;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        if (mktime(&probe) != time_t(-1) && probe.tm_isdst > 0)
            return -probe.tm_gmtoff;
    }
    return timezone;
}
