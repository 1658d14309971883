// The logon-hours language of net user /TIMES: groups of days and hours separated by ";", as
// "M-F,8AM-5PM;Sa,10", parsed into the 168-bit local-time week (byte 3d+k holds hours 8k to 8k+7
// of day d, Sunday first).
#include "net/luitime.h"
#include "net/netcmd.h"
#include "net/netuser.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr unsigned ERR_RANGE = 3761;   // start not before end
constexpr unsigned ERR_MINUTES = 3764; // not on the full hour
constexpr unsigned ERR_DAYS = 3768;    // bad day word, or days without hours
constexpr unsigned ERR_TIME = 3769;    // unreadable time

// Sunday 0 to Saturday 6 from a day word (the parser numbers Monday 0 to Sunday 6).
bool day_index(const char *word, int *day) {
    int d = 0;
    if (!*word || LUI_ParseWeekDay(word, &d))
        return false;
    *day = (d + 1) % 7;
    return true;
}

// Blanks around a piece do not count.
char *trim(char *s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        s[--n] = '\0';
    return s;
}

bool starts_with_digit(const char *s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    return isdigit((unsigned char)*s) != 0;
}

// The day set of a group; *rest is left at the first hour range.
unsigned parse_days(char **cursor, bool days[7]) {
    for (int i = 0; i < 7; ++i)
        days[i] = false;
    if (starts_with_digit(*cursor))
        return ERR_DAYS;
    while (!starts_with_digit(*cursor)) {
        char *piece = get_token(cursor, ",");
        if (!piece || !*cursor)
            return ERR_DAYS; // the text ended before any hours
        char *dash = strchr(piece, '-');
        int first = 0, last = 0;
        if (!dash) {
            if (!day_index(trim(piece), &first))
                return ERR_DAYS;
            days[first] = true;
            continue;
        }
        *dash = '\0';
        if (!day_index(trim(piece), &first) || !day_index(trim(dash + 1), &last))
            return ERR_DAYS;
        // A range that ends before it starts runs over Saturday into the next week.
        for (int d = first;; d = (d + 1) % 7) {
            days[d] = true;
            if (d == last)
                break;
        }
    }
    return 0;
}

// One time that must be read whole and fall on the hour: the hour, or a message number.
unsigned read_hour(const char *text, unsigned (*parse)(const char *, int64_t *, unsigned *),
                   int *hour) {
    // A bare number is an hour of the 24-hour clock ("9-17", "Sa,10"): the time parsers want
    // the minutes written, so they are added.
    char whole[8];
    const size_t n = strlen(text);
    if (n >= 1 && n <= 2 && strspn(text, "0123456789") == n) {
        if (parse == LUI_ParseTime12)
            return ERR_TIME;
        snprintf(whole, sizeof whole, "%s:00", text);
        text = whole;
    }
    int64_t seconds = 0;
    unsigned consumed = 0;
    if (!*text || parse(text, &seconds, &consumed) || consumed != strlen(text))
        return ERR_TIME;
    const int64_t tod = ((seconds % 86400) + 86400) % 86400;
    if (tod % 3600)
        return ERR_MINUTES;
    *hour = (int)(tod / 3600);
    return 0;
}

// One hour range ("8AM-5PM", "9-17", "10"): start and end hour, the end 24 for midnight.
unsigned parse_time_range(char *text, int *start, int *end) {
    text = trim(text);
    char *dash = strchr(text, '-');
    unsigned err = 0;
    if (dash) {
        *dash = '\0';
        char *t1 = trim(text), *t2 = trim(dash + 1);
        auto style = LUI_ParseTime12;
        if (read_hour(t1, LUI_ParseTime12, start) == ERR_TIME)
            style = LUI_ParseTime24;
        if ((err = read_hour(t1, style, start)) || (err = read_hour(t2, style, end)))
            return err;
    } else {
        if ((err = read_hour(text, LUI_ParseTime, start)))
            return err;
        *end = (*start + 1) % 24;
    }
    if (*end == 0)
        *end = 24;
    return *start < *end ? 0 : ERR_RANGE;
}

unsigned parse_times(char *text, uint32_t *mask) {
    *mask = 0;
    char *cursor = text;
    char *piece;
    while ((piece = get_token(&cursor, ","))) {
        int start = 0, end = 0;
        unsigned err = parse_time_range(piece, &start, &end);
        if (err)
            return err;
        *mask |= ((1u << (end - start)) - 1) << start;
    }
    return 0;
}

} // namespace

extern "C" {

char *get_token(char **cursor, const char *seps) {
    char *start = *cursor;
    if (!start)
        return nullptr;
    char *cut = strpbrk(start, seps);
    if (cut) {
        *cut = '\0';
        *cursor = cut + 1;
    } else {
        *cursor = nullptr;
    }
    return start;
}

unsigned parse_days_times(char *text, uint8_t *bitmap) {
    memset(bitmap, 0, LOGON_HOURS_BYTES);
    char *cursor = text;
    char *group;
    while ((group = get_token(&cursor, ";"))) {
        bool days[7];
        char *rest = group;
        unsigned err = parse_days(&rest, days);
        if (err)
            return err;
        uint32_t mask = 0;
        if ((err = parse_times(rest, &mask)))
            return err;
        for (int d = 0; d < 7; ++d) {
            if (!days[d])
                continue;
            for (int k = 0; k < 3; ++k)
                bitmap[3 * d + k] |= (uint8_t)(mask >> (8 * k));
        }
    }
    return 0;
}

} // extern "C"
