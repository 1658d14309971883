// Dates, times and durations as the net command reads and shows them. All arithmetic is in local
// seconds since 1 January 1970 (the system time plus the zone's offset); a broken-down time is
// got by treating local seconds as universal time.
#pragma once

#include <stdint.h>
#include <time.h>

extern "C" {

// The system clock net reads (seconds since 1970, universal time); tests put a fixed clock here.
extern int64_t (*net_clock)(void);

// Parse entry points: 0, 31 when the word lists cannot be loaded, 160 when the text is not a
// valid date or time. consumed counts the leading blanks, the characters parsed and the blanks
// after them.
unsigned LUI_ParseDateTime(const char *text, int64_t *seconds, unsigned *consumed);
unsigned LUI_ParseDate(const char *text, int64_t *seconds, unsigned *consumed);
unsigned LUI_ParseTime(const char *text, int64_t *seconds, unsigned *consumed);
unsigned LUI_ParseTime12(const char *text, int64_t *seconds, unsigned *consumed);
unsigned LUI_ParseTime24(const char *text, int64_t *seconds, unsigned *consumed);

// Monday 0 to Sunday 6; 87 for an empty or unknown word, 2140 when the list cannot be loaded.
unsigned LUI_ParseWeekDay(const char *word, int *day);
// 1 yes, 2 no; 87 or 2140 as above.
unsigned LUI_ParseYesNo(const char *word, int *value);

// A time of day as hour and minute ("9.30 pm", "12:15AM"): seconds since midnight; 1 for a bad
// text, 2 for one longer than 20 characters.
unsigned net_parse_time(int *seconds, const char *text);

// "01D 02H 03M" from a day up, else "02:03:04"; 2123 when size is below 32.
unsigned LUI_FormatDuration(int64_t seconds, char *buf, unsigned size);
// "%I:%M %p"; 2123 when the text does not fit.
unsigned LUI_FormatTimeofDay(int64_t seconds, char *buf, unsigned size);
// "%I:%M %p" for form 3, else "%x %I:%M %p"; 2123 when the text does not fit.
#define NET_CTIME_TIME 3
unsigned net_ctime(int64_t seconds, char *buf, unsigned size, int form);
unsigned net_gmtime(int64_t seconds, struct tm *out);
int64_t time_now(void);

} // extern "C"
