// The AT schedule rules with a fixed clock in UTC: next runs (the month rules mended to real
// month lengths and Gregorian leap years), the update after a run, the search for the next job
// and the file's creation.
#include "svc/atsched.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

time_t fixed_now = 0;
time_t fixed_clock() {
    return fixed_now;
}

time_t at(int y, int mo, int d, int h, int mi, int s = 0) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

AtJob job(uint8_t flags, uint8_t weekdays, uint32_t days, int hour, int minute,
          const char *cmd = "true") {
    AtJob j = {};
    j.flags = (uint8_t)(flags | AT_INUSE);
    j.hour = (uint8_t)hour;
    j.minute = (uint8_t)minute;
    j.weekdays = weekdays;
    j.days = days;
    j.tod = (uint32_t)(hour * 3600 + minute * 60);
    snprintf(j.command, sizeof j.command, "%s", cmd);
    return j;
}

const uint8_t MON = 1 << 1, WED = 1 << 3, SAT = 1 << 6;
uint32_t day(int k) {
    return 1u << (k - 1);
}

class AtSchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        saved_clock = sched_clock;
        sched_clock = fixed_clock;
        sched_close();
        mkdir(ozktest::root_path("datafiles").c_str(), 0755);
        unlink(sched_path());
    }
    void TearDown() override {
        sched_close();
        sched_clock = saved_clock;
    }
    time_t (*saved_clock)(void) = nullptr;
    void write_slots(const std::vector<AtJob> &jobs, const std::string &tail = "") {
        std::string data(AT_HEADER);
        data.resize(AT_SLOTSIZE, '\0');
        for (const AtJob &j : jobs) {
            unsigned char s[AT_SLOTSIZE];
            at_pack(&j, s);
            data.append((const char *)s, AT_SLOTSIZE);
        }
        ASSERT_TRUE(ozktest::write_file(sched_path(), data + tail, 0664));
    }
    AtJob slot(int k) {
        std::string data = ozktest::read_file(sched_path());
        AtJob j = {};
        if (data.size() >= (size_t)AT_SLOTSIZE * (k + 1))
            at_unpack((const unsigned char *)data.data() + AT_SLOTSIZE * k, &j);
        return j;
    }
};

TEST_F(AtSchedTest, NextRun) {
    struct Row {
        const char *what;
        time_t now;
        AtJob j;
        time_t next;
        int bit;      // -1: not looked at
        bool weekday; // flag 0x08
    } rows[] = {
        {"one-time before", at(2027, 1, 4, 9, 0), job(0, 0, 0, 10, 0), at(2027, 1, 4, 10, 0), -1,
         false},
        {"one-time after", at(2027, 1, 4, 11, 0), job(0, 0, 0, 10, 0), at(2027, 1, 5, 10, 0), -1,
         false},
        {"Mon+Wed at Mon 07:00", at(2027, 1, 4, 7, 0), job(AT_EVERY, MON | WED, 0, 8, 0),
         at(2027, 1, 4, 8, 0), -1, false},
        {"Mon+Wed at Mon 09:00", at(2027, 1, 4, 9, 0), job(AT_EVERY, MON | WED, 0, 8, 0),
         at(2027, 1, 6, 8, 0), -1, false},
        {"once Monday at Monday 07:00", at(2027, 1, 4, 7, 0), job(0, MON, 0, 8, 0),
         at(2027, 1, 11, 8, 0), 1, true},
        {"day 31 on 10 April", at(2027, 4, 10, 9, 0), job(AT_EVERY, 0, day(31), 10, 0),
         at(2027, 5, 31, 10, 0), -1, false},
        {"day 30 on 10 Feb 2028", at(2028, 2, 10, 9, 0), job(AT_EVERY, 0, day(30), 10, 0),
         at(2028, 3, 30, 10, 0), -1, false},
        {"day 31 on 31 May after the time", at(2027, 5, 31, 11, 0),
         job(AT_EVERY, 0, day(31), 10, 0), at(2027, 7, 31, 10, 0), -1, false},
        {"day 31 on 31 May before the time", at(2027, 5, 31, 9, 0),
         job(AT_EVERY, 0, day(31), 10, 0), at(2027, 5, 31, 10, 0), -1, false},
        {"29 February 2100 does not exist", at(2100, 2, 1, 9, 0), job(AT_EVERY, 0, day(29), 10, 0),
         at(2100, 3, 29, 10, 0), -1, false},
        {"29 February 2028 exists", at(2028, 2, 1, 9, 0), job(AT_EVERY, 0, day(29), 10, 0),
         at(2028, 2, 29, 10, 0), -1, false},
        {"Saturday only at Saturday 23:59", at(2027, 1, 9, 23, 59), job(AT_EVERY, SAT, 0, 23, 0),
         at(2027, 1, 16, 23, 0), -1, false},
        {"once day 10 on the 10th before the time", at(2027, 4, 10, 9, 0),
         job(0, 0, day(10), 10, 0), at(2027, 5, 10, 10, 0), 9, false},
        {"once: a day before the weekday wins", at(2027, 1, 4, 7, 0), job(0, WED, day(5), 8, 0),
         at(2027, 1, 5, 8, 0), 4, false},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        fixed_now = r.now;
        sched_next_run(&r.j);
        EXPECT_EQ((uint32_t)r.next, r.j.next);
        if (r.bit >= 0) {
            EXPECT_EQ(r.bit, r.j.bit);
        }
        EXPECT_EQ(r.weekday, (r.j.flags & AT_WEEKDAY) != 0);
    }
}

TEST_F(AtSchedTest, UpdateAfterRun) {
    fixed_now = at(2027, 1, 4, 7, 0);
    AtJob onetime = job(0, 0, 0, 10, 0);
    AtJob monday = job(0, MON, 0, 8, 0);
    AtJob monwed = job(0, MON | WED, 0, 8, 0);
    AtJob days = job(0, 0, day(5) | day(20), 8, 0);
    AtJob every = job(AT_EVERY, MON, 0, 8, 0);
    AtJob parked = job(AT_ERROR, MON, 0, 8, 0);
    std::vector<AtJob> jobs = {onetime, monday, monwed, days, every, parked};
    for (AtJob &j : jobs)
        sched_next_run(&j);
    AtJob parked_before = jobs[5];
    write_slots(jobs);
    sched_fd = sched_open(0);
    ASSERT_GE(sched_fd, 0);
    fixed_now = at(2027, 1, 5, 9, 0); // Tuesday, after the runs
    for (int k = 1; k <= 6; k++)
        ASSERT_EQ(0, sched_after_run(&jobs[(size_t)k - 1], k));

    AtJob zero = {};
    EXPECT_EQ(0, memcmp(&zero, &jobs[0], sizeof zero));
    EXPECT_EQ(0, slot(1).flags);
    EXPECT_EQ(0, slot(2).flags); // the last weekday used: slot freed
    AtJob s3 = slot(3);          // Wednesday was used (Monday itself did not count on Monday)
    EXPECT_EQ(MON, s3.weekdays);
    EXPECT_EQ((uint32_t)at(2027, 1, 11, 8, 0), s3.next);
    AtJob s4 = slot(4);
    EXPECT_EQ(day(20), s4.days);
    EXPECT_EQ((uint32_t)at(2027, 1, 20, 8, 0), s4.next);
    AtJob s5 = slot(5);
    EXPECT_EQ(MON, s5.weekdays);
    EXPECT_EQ((uint32_t)at(2027, 1, 11, 8, 0), s5.next);
    AtJob s6 = slot(6);
    EXPECT_EQ(0, memcmp(&parked_before, &s6, sizeof s6));
}

TEST_F(AtSchedTest, FindNext) {
    fixed_now = at(2027, 1, 4, 9, 0);
    AtJob late = job(0, 0, 0, 8, 57); // 3 minutes late: removed, not run
    late.next = (uint32_t)at(2027, 1, 4, 8, 57);
    AtJob late_every = job(AT_EVERY, MON, 0, 8, 57); // advanced to next Monday
    late_every.next = late.next;
    AtJob soon = job(0, 0, 0, 9, 30);
    sched_next_run(&soon);
    AtJob sooner = job(0, 0, 0, 9, 10);
    sched_next_run(&sooner);
    AtJob badhour = sooner;
    badhour.hour = 24;
    badhour.next = (uint32_t)fixed_now + 5;
    AtJob badcmd = sooner;
    memset(badcmd.command, 'x', sizeof badcmd.command);
    badcmd.next = (uint32_t)fixed_now + 5;
    AtJob parked = sooner;
    parked.flags |= AT_ERROR;
    parked.next = (uint32_t)fixed_now + 5;
    AtJob due = job(0, 0, 0, 8, 59); // a minute late: still due
    due.next = (uint32_t)at(2027, 1, 4, 8, 59);
    AtJob free_slot = {};
    write_slots({late, late_every, soon, badhour, badcmd, parked, sooner, free_slot},
                std::string(100, 'z'));

    int k = 0, delay = 0;
    AtJob got = {};
    ASSERT_EQ(0, sched_find_next(&k, &got, &delay));
    EXPECT_EQ(7, k);
    EXPECT_EQ(10 * 60, delay);
    EXPECT_EQ(0, slot(1).flags);
    EXPECT_EQ((uint32_t)at(2027, 1, 11, 8, 57), slot(2).next);

    // A job a minute late runs at once.
    sched_close();
    write_slots({soon, due});
    ASSERT_EQ(0, sched_find_next(&k, &got, &delay));
    EXPECT_EQ(2, k);
    EXPECT_EQ(1, delay);

    sched_close();
    unlink(sched_path());
    EXPECT_EQ(-1, sched_find_next(&k, &got, &delay));
    write_slots({});
    EXPECT_EQ(-1, sched_find_next(&k, &got, &delay));
}

// A slot the at tool deleted or replaced after the alerter read it is not written back, and a
// failed start (AT_ERROR added) still counts as the job that was read.
TEST_F(AtSchedTest, AfterRunLeavesAChangedSlotAlone) {
    fixed_now = at(2027, 1, 4, 7, 0);
    AtJob every = job(AT_EVERY, MON, 0, 8, 0, "mine");
    sched_next_run(&every);
    AtJob other = job(AT_EVERY, WED, 0, 9, 0, "theirs");
    sched_next_run(&other);
    write_slots({every, every, every});
    sched_fd = sched_open(0);
    ASSERT_GE(sched_fd, 0);
    unsigned char z[AT_SLOTSIZE] = {}, o[AT_SLOTSIZE];
    at_pack(&other, o);
    ASSERT_EQ(AT_SLOTSIZE, pwrite(sched_fd, z, AT_SLOTSIZE, AT_SLOTSIZE * 1));
    ASSERT_EQ(AT_SLOTSIZE, pwrite(sched_fd, o, AT_SLOTSIZE, AT_SLOTSIZE * 2));
    fixed_now = at(2027, 1, 4, 8, 1);
    AtJob a = every, b = every, c = every;
    c.flags |= AT_ERROR;
    EXPECT_EQ(0, sched_after_run(&a, 1));
    EXPECT_EQ(0, sched_after_run(&b, 2));
    EXPECT_EQ(0, sched_after_run(&c, 3));
    EXPECT_EQ(0, slot(1).flags) << "deleted stays deleted";
    EXPECT_STREQ("theirs", slot(2).command) << "a replacing job stays";
    EXPECT_EQ(AT_INUSE | AT_EVERY | AT_ERROR, slot(3).flags) << "the parked job is written";
    sched_close();
}

TEST_F(AtSchedTest, OpenCreatesTheHeader) {
    EXPECT_EQ(-1, sched_open(0));
    int fd = sched_open(1);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(AT_HEADER, ozktest::read_file(sched_path()));
    struct stat st;
    ASSERT_EQ(0, stat(sched_path(), &st));
    EXPECT_EQ(0664u, st.st_mode & 0777);
    if (struct passwd *pw = getpwnam("lanman")) {
        EXPECT_EQ(pw->pw_uid, st.st_uid);
    }
    // An existing file is opened as it is.
    fd = sched_open(1);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(AT_HEADER, ozktest::read_file(sched_path()));
}

} // namespace
