// Time conversions of the downlevel records: the weekly logon-hours bitmap between the client's
// local week and the stored UTC week (rotated by the whole hours of the local UTC offset), and
// the downlevel "never" (-1) against the stored one (0x7FFFFFFF).
#include <string.h>
#include <time.h>

#include "samp.h"

namespace {

int offset_hours() {
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm))
        return 0;
    return (int)(tm.tm_gmtoff / 3600);
}

// Bit i moves to bit i + n (mod 168).
void rotate(uint8_t hours[21], int n) {
    n %= 168;
    if (n < 0)
        n += 168;
    if (n == 0)
        return;
    uint8_t out[21] = {};
    for (int i = 0; i < 168; i++)
        if (hours[i / 8] & (1u << (i % 8))) {
            int j = (i + n) % 168;
            out[j / 8] |= (uint8_t)(1u << (j % 8));
        }
    memcpy(hours, out, 21);
}

} // namespace

extern "C" {

void ImportLogonHours(uint8_t hours[21]) {
    if (hours)
        rotate(hours, -offset_hours());
}

void ExportLogonHours(uint8_t hours[21]) {
    if (hours)
        rotate(hours, offset_hours());
}

uint32_t ImportTimeFromDownlevel(uint32_t t) {
    return t == 0xFFFFFFFFu ? (uint32_t)LEDGER_TIME_NEVER : t;
}

uint32_t ExportTimeAsDownlevel(uint32_t t) {
    return t == (uint32_t)LEDGER_TIME_NEVER ? 0xFFFFFFFFu : t;
}

} // extern "C"
