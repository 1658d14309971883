// Date and time parsing and formatting with a fixed clock: the formats in order, the 12- and
// 24-hour sets, separators, year and leap-year rules, month lengths, consumed counts, the word
// lists, net_parse_time and the duration and time-of-day forms.
#include "netfake.h"

#include "net/luitime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

int64_t fixed_now = 0;

// Local seconds of a date and time (the tests run in UTC, so they are universal seconds too).
int64_t at(int y, int mon, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (int64_t)timegm(&tm);
}

class NetLuiTime : public testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        setenv("TZ", "UTC", 1);
        tzset();
        saved = net_clock;
        fixed_now = at(2026, 6, 15, 12, 0, 0);
        net_clock = [] { return fixed_now; };
    }
    void TearDown() override { net_clock = saved; }
    int64_t (*saved)(void) = nullptr;
};

using ParseFn = unsigned (*)(const char *, int64_t *, unsigned *);

struct Case {
    const char *text;
    ParseFn fn;
    unsigned err;
    int64_t want;      // when err is 0
    unsigned consumed; // when err is 0
};

TEST_F(NetLuiTime, DatesAndTimesInEveryForm) {
    const int64_t noon = at(2026, 6, 15, 12);
    const Case cases[] = {
        // Month and day: this year, or next year once the day has passed.
        {"3/4", LUI_ParseDate, 0, at(2027, 3, 4), 3},
        {"8/4", LUI_ParseDate, 0, at(2026, 8, 4), 3},
        {"6/15", LUI_ParseDate, 0, at(2027, 6, 15), 4}, // midnight today has passed
        {"3/4/05", LUI_ParseDate, 0, at(2005, 3, 4), 6},
        {"4 March 2005", LUI_ParseDate, 0, at(2005, 3, 4), 12},
        {"March 4 2005", LUI_ParseDate, 0, at(2005, 3, 4), 12},
        {"March 4, 2005", LUI_ParseDate, 0, at(2005, 3, 4), 13},
        {"4-mar-2005", LUI_ParseDate, 0, at(2005, 3, 4), 10},
        {"4-3", LUI_ParseDate, 0, at(2027, 4, 3), 3}, // month first
        {"  3/4/05 ", LUI_ParseDate, 0, at(2005, 3, 4), 9},
        // Only the date is read by LUI_ParseDate; the rest is left.
        {"3/4/05 10:30", LUI_ParseDate, 0, at(2005, 3, 4), 7},
        // Years: below 70 are 20xx, 70-99 19xx, 100-1969 refused; 0 is 2000.
        {"1/1/69", LUI_ParseDate, 0, at(2069, 1, 1), 6},
        {"1/1/70", LUI_ParseDate, 0, at(1970, 1, 1), 6},
        {"1/1/00", LUI_ParseDate, 0, at(2000, 1, 1), 6},
        {"1/1/1970", LUI_ParseDate, 0, at(1970, 1, 1), 8},
        {"1/1/1969", LUI_ParseDate, 160, 0, 0},
        {"1/1/100", LUI_ParseDate, 160, 0, 0},
        // Leap years and month lengths.
        {"2/30/2004", LUI_ParseDate, 160, 0, 0},
        {"2/29/2004", LUI_ParseDate, 0, at(2004, 2, 29), 9},
        {"2/29/2100", LUI_ParseDate, 160, 0, 0},
        {"2/29/2000", LUI_ParseDate, 0, at(2000, 2, 29), 9},
        {"2/29/00", LUI_ParseDate, 0, at(2000, 2, 29), 7},
        {"4/31/2005", LUI_ParseDate, 160, 0, 0},
        {"12/31/2005", LUI_ParseDate, 0, at(2005, 12, 31), 10},
        {"13/1/2005", LUI_ParseDate, 160, 0, 0},
        {"0/1/2005", LUI_ParseDate, 160, 0, 0},
        {"Smarch 4 2005", LUI_ParseDate, 160, 0, 0},
        {"", LUI_ParseDate, 160, 0, 0},
        // Times: 12-hour markers, 24:00, a passed time means tomorrow.
        {"12:00AM", LUI_ParseTime, 0, at(2026, 6, 16, 0), 7},
        {"12:00 PM", LUI_ParseTime, 0, noon, 8},
        {"12:00 p.m.", LUI_ParseTime, 0, noon, 10},
        {"1 pm", LUI_ParseTime, 0, at(2026, 6, 15, 13), 4},
        {"13:00 PM", LUI_ParseTime, 160, 0, 0},
        {"0:30 AM", LUI_ParseTime, 160, 0, 0},
        {"24:00", LUI_ParseTime, 0, at(2026, 6, 16, 0), 5},
        {"24:00:01", LUI_ParseTime, 160, 0, 0},
        {"10:30", LUI_ParseTime, 0, at(2026, 6, 16, 10, 30), 5},
        {"14:30:15", LUI_ParseTime, 0, at(2026, 6, 15, 14, 30, 15), 8},
        {"14:60", LUI_ParseTime, 160, 0, 0},
        {"14:30:60", LUI_ParseTime, 160, 0, 0},
        {"25:00", LUI_ParseTime, 160, 0, 0},
        // The 12- and 24-hour sets.
        {"2:30 PM", LUI_ParseTime12, 0, at(2026, 6, 15, 14, 30), 7},
        {"14:30", LUI_ParseTime12, 160, 0, 0},
        {"14:30", LUI_ParseTime24, 0, at(2026, 6, 15, 14, 30), 5},
        {"2 PM", LUI_ParseTime24, 160, 0, 0},
        // Date and time in either order.
        {"3/4/05 10:30", LUI_ParseDateTime, 0, at(2005, 3, 4, 10, 30), 12},
        {"10:30 3/4/05", LUI_ParseDateTime, 0, at(2005, 3, 4, 10, 30), 12},
        {"4 March 2005 2:15:05 pm", LUI_ParseDateTime, 0, at(2005, 3, 4, 14, 15, 5), 23},
        {"3/4 8:00", LUI_ParseDateTime, 0, at(2027, 3, 4, 8), 8},
        {"15:00", LUI_ParseDateTime, 0, at(2026, 6, 15, 15), 5},
        {"3/4/05 junk", LUI_ParseDateTime, 160, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int64_t secs = -1;
        unsigned used = 0;
        EXPECT_EQ(c.fn(c.text, &secs, &used), c.err);
        if (!c.err) {
            EXPECT_EQ(secs, c.want);
            EXPECT_EQ(used, c.consumed);
        }
    }
}

TEST_F(NetLuiTime, MonthAndDayPastAtYearEndMoveToNextYear) {
    fixed_now = at(1999, 12, 31, 23, 0);
    int64_t secs = 0;
    EXPECT_EQ(LUI_ParseDate("12/30", &secs, nullptr), 0u);
    EXPECT_EQ(secs, at(2000, 12, 30));
    // A passed time on December 31 is January 1 of the next year.
    EXPECT_EQ(LUI_ParseTime("10:00", &secs, nullptr), 0u);
    EXPECT_EQ(secs, at(2000, 1, 1, 10));
}

TEST_F(NetLuiTime, LocalTimeCarriesTheZoneOffset) {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    fixed_now = at(2026, 1, 15, 12);
    EXPECT_EQ(time_now(), at(2026, 1, 15, 7));
    fixed_now = at(2026, 6, 15, 12); // daylight saving: an hour less behind
    EXPECT_EQ(time_now(), at(2026, 6, 15, 8));
}

TEST_F(NetLuiTime, OverlongTextsAreRefused) {
    int64_t secs = 0;
    std::string text = "3/4/05" + std::string(700, ' ');
    EXPECT_EQ(LUI_ParseDateTime(text.c_str(), &secs, nullptr), 160u);
    std::string word = "4 " + std::string(100, 'x') + " 2005";
    EXPECT_EQ(LUI_ParseDate(word.c_str(), &secs, nullptr), 160u);
    EXPECT_EQ(LUI_ParseDate("99999/1/2005", &secs, nullptr), 160u);
}

TEST_F(NetLuiTime, WordListsTakeFixedWordsAndTheTexts) {
    const struct {
        const char *word;
        unsigned err;
        int day;
    } days[] = {{"Monday", 0, 0}, {"sunday", 0, 6}, {"M", 0, 0},  {"Th", 0, 3},
                {"Sa", 0, 5},     {"Sat", 0, 5},    {"Su", 0, 6}, {"Saturday", 0, 5},
                {"", 87, 0},      {"Funday", 87, 0}};
    for (const auto &c : days) {
        SCOPED_TRACE(c.word);
        int day = -1;
        EXPECT_EQ(LUI_ParseWeekDay(c.word, &day), c.err);
        if (!c.err) {
            EXPECT_EQ(day, c.day);
        }
    }
    const struct {
        const char *word;
        unsigned err;
        int value;
    } yn[] = {{"yes", 0, 1}, {"No", 0, 2}, {"y", 0, 1}, {"N", 0, 2}, {"maybe", 87, 0}, {"", 87, 0}};
    for (const auto &c : yn) {
        SCOPED_TRACE(c.word);
        int v = -1;
        EXPECT_EQ(LUI_ParseYesNo(c.word, &v), c.err);
        if (!c.err) {
            EXPECT_EQ(v, c.value);
        }
    }
    // Month words from the texts (short forms) and AM/PM words from the texts.
    int64_t secs = 0;
    EXPECT_EQ(LUI_ParseDate("4 Mar 2005", &secs, nullptr), 0u);
    EXPECT_EQ(secs, at(2005, 3, 4));
    EXPECT_EQ(LUI_ParseTime("2:00P", &secs, nullptr), 0u);
    EXPECT_EQ(secs, at(2026, 6, 15, 14));
}

TEST_F(NetLuiTime, ParseTimeOfDay) {
    const struct {
        const char *text;
        unsigned err;
        int secs;
    } cases[] = {
        {"9.30 pm", 0, 77400},    {"12:15AM", 0, 900},
        {"12:15 P.M.", 0, 44100}, {"12:15", 0, 44100},
        {"23:59", 0, 86340},      {"0:00", 0, 0},
        {"1:30 a.m.", 0, 5400},   {"25:00", 1, 0},
        {"24:00", 1, 0},          {"13:00 PM", 1, 0},
        {"10:60", 1, 0},          {"10", 1, 0},
        {"10:xx", 1, 0},          {"", 1, 0},
        {"10:30:15", 1, 0},       {"123456789012345678901", 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int secs = -1;
        EXPECT_EQ(net_parse_time(&secs, c.text), c.err);
        if (!c.err) {
            EXPECT_EQ(secs, c.secs);
        }
    }
}

TEST_F(NetLuiTime, DurationsAndTimesOfDay) {
    char buf[64];
    EXPECT_EQ(LUI_FormatDuration(86400 + 3600 + 60 + 1, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "01D 01H 01M");
    EXPECT_EQ(LUI_FormatDuration(3600 + 60 + 1, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "01:01:01");
    EXPECT_EQ(LUI_FormatDuration(0, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "00:00:00");
    EXPECT_EQ(LUI_FormatDuration(86399, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "23:59:59");
    EXPECT_EQ(LUI_FormatDuration(1, buf, 31), 2123u);

    EXPECT_EQ(LUI_FormatTimeofDay(at(2026, 6, 15, 14, 5), buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "02:05 PM");
    EXPECT_EQ(LUI_FormatTimeofDay(at(2026, 6, 15, 0, 5), buf, 5), 2123u);
    EXPECT_EQ(net_ctime(at(2026, 6, 15, 0, 5), buf, sizeof buf, NET_CTIME_TIME), 0u);
    EXPECT_STREQ(buf, "12:05 AM");
    EXPECT_EQ(net_ctime(at(2026, 6, 15, 9, 7), buf, sizeof buf, 1), 0u);
    EXPECT_STREQ(buf, "06/15/26 09:07 AM");

    struct tm tm;
    EXPECT_EQ(net_gmtime(at(2004, 2, 29, 1, 2, 3), &tm), 0u);
    EXPECT_EQ(tm.tm_year, 104);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_sec, 3);
}

} // namespace
