// Date and time parsing and formatting for the net command: the date and time formats tried in
// order, the word lists (fixed English words and the texts of numbered messages), the conversion
// to local seconds, and the duration and time-of-day forms.
#include "net/luitime.h"
#include "net/netcmd.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

int64_t (*net_clock)(void) = [] { return (int64_t)time(nullptr); };

namespace {

constexpr unsigned ERR_NOMEM = 31;
constexpr unsigned ERR_PARAM = 87;
constexpr unsigned ERR_MORE = 2123;
constexpr unsigned ERR_LIST = 2140;
constexpr unsigned ERR_BADTIME = 160;

// Texts longer than this are no date or time a person typed.
constexpr size_t MAX_TEXT = 640;
constexpr unsigned WORK_AREA = 640;

// ---- Word lists -------------------------------------------------------------------------------

constexpr MessageData ampm_msgs[] = {{4322, 1}, {4323, 1}, {4347, 1}, {4324, 2},
                                     {4325, 2}, {4348, 2}, {0, 0}};
constexpr MessageData month_msgs[] = {{5041, 1},  {5042, 2},  {5043, 3},  {5044, 4},  {5045, 5},
                                      {5046, 6},  {5047, 7},  {5048, 8},  {5049, 9},  {5050, 10},
                                      {5051, 11}, {5052, 12}, {5053, 1},  {5054, 2},  {5055, 3},
                                      {5056, 4},  {5057, 5},  {5058, 6},  {5059, 7},  {5060, 8},
                                      {5061, 9},  {5062, 10}, {5063, 11}, {5064, 12}, {0, 0}};
constexpr MessageData day_msgs[] = {
    {4315, 0}, {4316, 1}, {4317, 2}, {4318, 3}, {4319, 4}, {4320, 5}, {5068, 5}, {4314, 6},
    {4308, 0}, {4309, 1}, {4310, 2}, {4311, 3}, {4312, 4}, {4313, 5}, {4307, 6}, {0, 0}};
constexpr MessageData yesno_msgs[] = {{4300, 1}, {4301, 2}, {4344, 1}, {4345, 2}, {0, 0}};

constexpr const char *month_words[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char *day_words[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// A list of fixed words followed by the texts of messages, in a work area of its own.
struct WordList {
    SearchList list[40];
};

unsigned load_list(WordList &wl, const char *const *fixed, unsigned nfixed, int16_t first_val,
                   const MessageData *msgs, char *area, unsigned size, unsigned *used) {
    for (unsigned i = 0; i < nfixed; ++i)
        wl.list[i] = {fixed[i], (int16_t)(first_val + i)};
    return ILUI_setup_list(area, size, nfixed, used, msgs, wl.list);
}

struct ParseLists {
    WordList ampm, months;
    char area[WORK_AREA];
};

unsigned load_parse_lists(ParseLists &pl) {
    static const char *const ampm_words[] = {"AM", "PM"};
    unsigned used = 0, used2 = 0;
    if (load_list(pl.ampm, ampm_words, 2, 1, ampm_msgs, pl.area, sizeof pl.area, &used))
        return ERR_NOMEM;
    if (load_list(pl.months, month_words, 12, 1, month_msgs, pl.area + used, sizeof pl.area - used,
                  &used2))
        return ERR_NOMEM;
    return 0;
}

// ---- Formats ----------------------------------------------------------------------------------

enum Field { F_DAY, F_MONTH, F_YEAR, F_HOUR, F_MIN, F_SEC, F_AMPM };
enum Kind { K_NUMBER = 1, K_AMPM = 2, K_MONTH = 3 };

struct Item {
    const char *seps; // the characters that may precede the item; "" for none
    Kind kind;
    Field field;
};
struct Format {
    Item items[4];
    int count;
};

constexpr const char NSEP[] = "/-";
constexpr const char WSEP[] = "/,- \t";
constexpr const char TSEP[] = ":";
constexpr const char WORD_END[] = ",- /:\t";

constexpr Format date_formats[] = {
    {{{"", K_NUMBER, F_MONTH}, {NSEP, K_NUMBER, F_DAY}, {NSEP, K_NUMBER, F_YEAR}}, 3},
    {{{"", K_NUMBER, F_DAY}, {WSEP, K_MONTH, F_MONTH}, {WSEP, K_NUMBER, F_YEAR}}, 3},
    {{{"", K_MONTH, F_MONTH}, {WSEP, K_NUMBER, F_DAY}, {WSEP, K_NUMBER, F_YEAR}}, 3},
    {{{"", K_NUMBER, F_MONTH}, {NSEP, K_NUMBER, F_DAY}}, 2},
    {{{"", K_NUMBER, F_DAY}, {WSEP, K_MONTH, F_MONTH}}, 2},
    {{{"", K_MONTH, F_MONTH}, {WSEP, K_NUMBER, F_DAY}}, 2},
};

constexpr Format time_formats[] = {
    {{{"", K_NUMBER, F_HOUR},
      {TSEP, K_NUMBER, F_MIN},
      {TSEP, K_NUMBER, F_SEC},
      {"", K_AMPM, F_AMPM}},
     4},
    {{{"", K_NUMBER, F_HOUR}, {TSEP, K_NUMBER, F_MIN}, {TSEP, K_NUMBER, F_SEC}}, 3},
    {{{"", K_NUMBER, F_HOUR}, {TSEP, K_NUMBER, F_MIN}, {"", K_AMPM, F_AMPM}}, 3},
    {{{"", K_NUMBER, F_HOUR}, {TSEP, K_NUMBER, F_MIN}}, 2},
    {{{"", K_NUMBER, F_HOUR}, {"", K_AMPM, F_AMPM}}, 2},
};

// Which time formats each entry point tries.
constexpr unsigned TIME_ALL = 0x1F, TIME_12 = 0x15, TIME_24 = 0x0A;

struct Moment {
    int values[7]; // by Field; 0 = not given
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr int ABSENT = -2;
constexpr int NO_MATCH = -1;

// Matches one format at the start of text; the characters it took, ABSENT for an empty text or
// NO_MATCH.
int read_format(const char *text, const Format &fmt, const ParseLists &pl, Moment &m) {
    if (!*text)
        return ABSENT;
    Moment got = m;
    const char *p = text;
    for (int i = 0; i < fmt.count; ++i) {
        const Item &it = fmt.items[i];
        if (i > 0 && *it.seps) {
            if (!*p || !strchr(it.seps, *p))
                return NO_MATCH;
            ++p;
        }
        while (*p == ' ' || *p == '\t')
            ++p;
        if (it.kind == K_NUMBER) {
            if (!isdigit((unsigned char)*p))
                return NO_MATCH;
            long v = 0;
            while (isdigit((unsigned char)*p)) {
                v = v * 10 + (*p++ - '0');
                if (v > 0xFFFF)
                    return NO_MATCH;
            }
            got.values[it.field] = (int)v;
            if (it.field == F_YEAR && v == 0)
                got.values[it.field] = 2000;
        } else {
            char word[64];
            size_t n = 0;
            while (*p && !strchr(WORD_END, *p)) {
                if (n + 1 >= sizeof word)
                    return NO_MATCH;
                word[n++] = *p++;
            }
            word[n] = '\0';
            if (!n)
                return NO_MATCH;
            int16_t v = 0;
            const SearchList *list = it.kind == K_AMPM ? pl.ampm.list : pl.months.list;
            if (ILUI_traverse_slist(word, list, &v) || v <= 0)
                return NO_MATCH;
            got.values[it.field] = v;
        }
    }
    while (is_blank(*p))
        ++p;
    m = got;
    return (int)(p - text);
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_days(int y, int mon) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mon == 2 && leap(y) ? 29 : days[mon - 1];
}

// Days from 1 January 1970 to the given date.
int64_t days_since_epoch(int y, int mon, int d) {
    y -= mon <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool full_year(int typed, int *year) {
    if (typed < 70)
        *year = 2000 + typed;
    else if (typed < 100)
        *year = 1900 + typed;
    else if (typed >= 1970)
        *year = typed;
    else
        return false;
    return true;
}

bool date_seconds(int y, int mon, int d, int64_t tod, int64_t *out) {
    if (mon < 1 || mon > 12 || d < 1 || d > month_days(y, mon))
        return false;
    *out = days_since_epoch(y, mon, d) * 86400 + tod;
    return true;
}

unsigned convert_to_abs(const Moment &m, bool have_date, int64_t *seconds) {
    int h = m.values[F_HOUR], mi = m.values[F_MIN], s = m.values[F_SEC];
    if (mi > 59 || s > 59)
        return ERR_BADTIME;
    switch (m.values[F_AMPM]) {
    case 2:
        if (h < 1 || h > 12)
            return ERR_BADTIME;
        if (h != 12)
            h += 12;
        break;
    case 1:
        if (h < 1 || h > 12)
            return ERR_BADTIME;
        if (h == 12)
            h = 0;
        break;
    default:
        if (h > 24 || (h == 24 && (mi || s)))
            return ERR_BADTIME;
    }
    const int64_t tod = h * 3600 + mi * 60 + s;
    const int64_t now = time_now();
    struct tm today;
    net_gmtime(now, &today);
    const int cur_year = today.tm_year + 1900;
    int64_t out = 0;
    if (!have_date) {
        if (!date_seconds(cur_year, today.tm_mon + 1, today.tm_mday, tod, &out))
            return ERR_BADTIME;
        if (out < now)
            out += 86400;
    } else if (!m.values[F_YEAR]) {
        if (!date_seconds(cur_year, m.values[F_MONTH], m.values[F_DAY], tod, &out))
            return ERR_BADTIME;
        if (out < now && !date_seconds(cur_year + 1, m.values[F_MONTH], m.values[F_DAY], tod, &out))
            return ERR_BADTIME;
    } else {
        int y = 0;
        if (!full_year(m.values[F_YEAR], &y) ||
            !date_seconds(y, m.values[F_MONTH], m.values[F_DAY], tod, &out))
            return ERR_BADTIME;
    }
    *seconds = out;
    return 0;
}

// The common parse: dates first then times, then times first then dates.
unsigned parse(const char *text, bool want_date, unsigned time_set, int64_t *seconds,
               unsigned *consumed) {
    if (!text || strlen(text) > MAX_TEXT)
        return ERR_BADTIME;
    const char *p = text;
    while (is_blank(*p))
        ++p;
    ParseLists pl;
    if (load_parse_lists(pl))
        return ERR_NOMEM;

    auto finish = [&](const Moment &m, bool have_date, const char *end) -> unsigned {
        unsigned err = convert_to_abs(m, have_date, seconds);
        if (err)
            return err;
        if (consumed)
            *consumed = (unsigned)(end - text);
        return 0;
    };

    if (want_date) {
        for (const Format &df : date_formats) {
            Moment m{};
            int n = read_format(p, df, pl, m);
            if (n < 0)
                continue;
            const char *q = p + n;
            if (!time_set || !*q)
                return finish(m, true, q);
            for (unsigned t = 0; t < 5; ++t) {
                if (!(time_set & (1u << t)))
                    continue;
                Moment mt = m;
                int k = read_format(q, time_formats[t], pl, mt);
                if (k >= 0)
                    return finish(mt, true, q + k);
            }
        }
    }
    if (time_set) {
        for (unsigned t = 0; t < 5; ++t) {
            if (!(time_set & (1u << t)))
                continue;
            Moment m{};
            int n = read_format(p, time_formats[t], pl, m);
            if (n < 0)
                continue;
            const char *q = p + n;
            if (!want_date || !*q)
                return finish(m, false, q);
            for (const Format &df : date_formats) {
                Moment md = m;
                int k = read_format(q, df, pl, md);
                if (k >= 0)
                    return finish(md, true, q + k);
            }
        }
    }
    return ERR_BADTIME;
}

unsigned lookup_word(const char *word, const char *const *fixed, unsigned nfixed, int16_t first,
                     const MessageData *msgs, int *value) {
    if (!word || !*word)
        return ERR_PARAM;
    WordList wl;
    char area[WORK_AREA];
    if (load_list(wl, fixed, nfixed, first, msgs, area, sizeof area, nullptr))
        return ERR_LIST;
    int16_t v = 0;
    if (ILUI_traverse_slist(word, wl.list, &v))
        return ERR_PARAM;
    *value = v;
    return 0;
}

// The unit letter of a duration: the message's text (at most 7 characters) or the default.
void unit_letter(unsigned msg, const char *fallback, char out[8]) {
    char buf[64];
    unsigned len = 0;
    if (LUI_GetMsgIns(nullptr, 0, buf, sizeof buf, msg, &len)) {
        snprintf(out, 8, "%s", fallback);
        return;
    }
    while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        --len;
    if (len > 7)
        len = 7;
    memcpy(out, buf, len);
    out[len] = '\0';
}

} // namespace

extern "C" {

unsigned LUI_ParseDateTime(const char *text, int64_t *seconds, unsigned *consumed) {
    return parse(text, true, TIME_ALL, seconds, consumed);
}
unsigned LUI_ParseDate(const char *text, int64_t *seconds, unsigned *consumed) {
    return parse(text, true, 0, seconds, consumed);
}
unsigned LUI_ParseTime(const char *text, int64_t *seconds, unsigned *consumed) {
    return parse(text, false, TIME_ALL, seconds, consumed);
}
unsigned LUI_ParseTime12(const char *text, int64_t *seconds, unsigned *consumed) {
    return parse(text, false, TIME_12, seconds, consumed);
}
unsigned LUI_ParseTime24(const char *text, int64_t *seconds, unsigned *consumed) {
    return parse(text, false, TIME_24, seconds, consumed);
}

unsigned LUI_ParseWeekDay(const char *word, int *day) {
    return lookup_word(word, day_words, 7, 0, day_msgs, day);
}

unsigned LUI_ParseYesNo(const char *word, int *value) {
    static const char *const words[] = {"Yes", "No"};
    return lookup_word(word, words, 2, 1, yesno_msgs, value);
}

unsigned net_parse_time(int *seconds, const char *text) {
    if (!text || strlen(text) > 20)
        return 2;
    char buf[21];
    size_t n = 0;
    for (; text[n]; ++n)
        buf[n] = (char)toupper((unsigned char)text[n]);
    buf[n] = '\0';
    static const struct {
        const char *mark;
        int mode;
    } marks[] = {{"AM", 1}, {"A.M.", 1}, {"PM", 2}, {"P.M.", 2}};
    int mode = 0;
    for (const auto &mk : marks) {
        if (char *at = strstr(buf, mk.mark)) {
            *at = '\0';
            mode = mk.mode;
            break;
        }
    }
    const char *p = buf;
    while (*p == ' ' || *p == '\t')
        ++p;
    int nums[2];
    for (int i = 0; i < 2; ++i) {
        if (!isdigit((unsigned char)*p))
            return 1;
        int v = 0;
        while (isdigit((unsigned char)*p)) {
            v = v * 10 + (*p++ - '0');
            if (v > 99)
                return 1;
        }
        nums[i] = v;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (i == 0) {
            if (*p != ':' && *p != '.')
                return 1;
            ++p;
            while (*p == ' ' || *p == '\t')
                ++p;
        }
    }
    if (*p)
        return 1;
    int h = nums[0];
    if (nums[1] > 59)
        return 1;
    if (mode == 0 && h > 23)
        return 1;
    if (mode && h > 12)
        return 1;
    if (mode == 1 && h == 12)
        h = 0;
    if (mode == 2 && h < 12)
        h += 12;
    *seconds = h * 3600 + nums[1] * 60;
    return 0;
}

unsigned LUI_FormatDuration(int64_t seconds, char *buf, unsigned size) {
    if (size < 32)
        return ERR_MORE;
    if (seconds < 0)
        seconds = 0;
    char d[8], h[8], m[8];
    unit_letter(5065, "D", d);
    unit_letter(5066, "H", h);
    unit_letter(5067, "M", m);
    const uint64_t s = (uint64_t)seconds;
    if (s >= 86400)
        snprintf(buf, size, "%2.2llu%s %2.2llu%s %2.2llu%s", (unsigned long long)(s / 86400), d,
                 (unsigned long long)(s % 86400 / 3600), h, (unsigned long long)(s % 3600 / 60), m);
    else
        snprintf(buf, size, "%2.2llu%s%2.2llu%s%2.2llu", (unsigned long long)(s / 3600), ":",
                 (unsigned long long)(s % 3600 / 60), ":", (unsigned long long)(s % 60));
    return 0;
}

static unsigned format_tm(int64_t seconds, const char *form, char *buf, unsigned size) {
    if (!size)
        return ERR_MORE;
    struct tm tm;
    net_gmtime(seconds, &tm);
    if (!strftime(buf, size, form, &tm)) {
        buf[0] = '\0';
        return ERR_MORE;
    }
    return 0;
}

unsigned LUI_FormatTimeofDay(int64_t seconds, char *buf, unsigned size) {
    return format_tm(seconds, "%I:%M %p", buf, size);
}

unsigned net_ctime(int64_t seconds, char *buf, unsigned size, int form) {
    return format_tm(seconds, form == NET_CTIME_TIME ? "%I:%M %p" : "%x %I:%M %p", buf, size);
}

unsigned net_gmtime(int64_t seconds, struct tm *out) {
    const time_t t = (time_t)seconds;
    if (!gmtime_r(&t, out))
        memset(out, 0, sizeof *out);
    return 0;
}

int64_t time_now(void) {
    const time_t t = (time_t)net_clock();
    struct tm tm;
    localtime_r(&t, &tm);
    return (int64_t)t + tm.tm_gmtoff;
}

} // extern "C"
