// The AT schedule file: slot packing, the next-run rules (weekday and day-of-month masks,
// Gregorian months) and the search for the job due first.
#include "svc/atsched.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/ntbytes.h"
#include "core/util.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Gives the system time the signature that sched_clock needs, so that another clock can be put in
// its place.
time_t real_clock() {
    return time(nullptr);
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int month_days(int year, int month) { // month 0-11
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && leap(year) ? 29 : days[month];
}

// Days since 1970-01-01 of a civil date (month 1-12).
long days_from_civil(long y, unsigned m, unsigned d) {
    // January and February count as months of the previous year, which puts the leap day at the
    // end of the year. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long)doe - 719468;
}

// Days from today (year, month 0-11, day) to the next day k that exists in its month; today
// counts when today_ok. Within eight years every day up to 31 recurs (29 February included).
long days_to_day(int year, int month, int day, int k, bool today_ok) {
    // Walks month by month and skips those too short for day k. From 31 January of a common year
    // with today ruled out, k = 31 passes over February and gives 31 March, 59 days on.
    long from = days_from_civil(year, (unsigned)month + 1, (unsigned)day);
    for (int i = 0; i < 12 * 9; i++) {
        int y = year + (month + i) / 12, m = (month + i) % 12;
        if (k > month_days(y, m))
            continue;
        // Just the first month can hold days that are already past.
        if (i == 0 && (k < day || (k == day && !today_ok)))
            continue;
        return days_from_civil(y, (unsigned)m + 1, (unsigned)k) - from;
    }
    return -1;
}

// Backs the pointer that sched_path returns; the next call overwrites it.
std::string path_text;

} // namespace

time_t (*sched_clock)(void) = real_clock;
// Shared by the functions below: sched_find_next opens it on first use, sched_after_run writes
// through it, and -1 means closed.
int sched_fd = -1;

// Slot layout: four single bytes, three 32-bit values at 4, 8 and 12, the bit at 16 and the
// command from 17. The command is copied whole and may lack its NUL, which at_valid tests for.
extern "C" void at_unpack(const unsigned char s[AT_SLOTSIZE], AtJob *j) {
    j->flags = s[0];
    j->hour = s[1];
    j->minute = s[2];
    j->weekdays = s[3];
    j->days = ozkbytes::ld32(s + 4);
    j->tod = ozkbytes::ld32(s + 8);
    j->next = ozkbytes::ld32(s + 12);
    j->bit = s[16];
    memcpy(j->command, s + 17, AT_CMDSIZE);
}

// Must stay the exact mirror of at_unpack, because sched_after_run compares packed slots byte by
// byte.
extern "C" void at_pack(const AtJob *j, unsigned char s[AT_SLOTSIZE]) {
    s[0] = j->flags;
    s[1] = j->hour;
    s[2] = j->minute;
    s[3] = j->weekdays;
    ozkbytes::st32(s + 4, j->days);
    ozkbytes::st32(s + 8, j->tod);
    ozkbytes::st32(s + 12, j->next);
    s[16] = j->bit;
    memcpy(s + 17, j->command, AT_CMDSIZE);
}

extern "C" int at_valid(const AtJob *j) {
    return j->hour <= 23 && j->minute <= 59 && memchr(j->command, 0, AT_CMDSIZE) != nullptr;
}

extern "C" const char *sched_path(void) {
    path_text = std::string(getozkpath()) + "/datafiles/sched.log";
    return path_text.c_str();
}

// Opens the schedule for reading and writing, making it first if create is set. A new file is
// given its owner and header before the final open; if either fails, it is removed again.
extern "C" int sched_open(int create) {
    const char *path = sched_path();
    if (access(path, F_OK) != 0) {
        if (!create)
            return -1;
        // The mask is loosened for this one open so that the group keeps its write bit, then put
        // back, as it applies to the whole process.
        mode_t old = umask(002);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0664);
        umask(old);
        // EEXIST means that another process made the file after the access test; its file is then
        // opened below.
        if (fd < 0 && errno != EEXIST)
            return -1;
        if (fd >= 0) {
            struct passwd *pw = lmgetpwnam("lanman");
            bool ok = pw != nullptr && fchown(fd, pw->pw_uid, (gid_t)-1) == 0 &&
                      write(fd, AT_HEADER, AT_HEADERLEN) == AT_HEADERLEN;
            close(fd);
            if (!ok) {
                unlink(path);
                return -1;
            }
        }
    }
    return open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

extern "C" void sched_close(void) {
    if (sched_fd >= 0)
        close(sched_fd);
    sched_fd = -1;
}

// Sets j->next from the time of day and the two masks. A one-time job also records in bit and
// AT_WEEKDAY which mask bit this run belongs to, so that sched_after_run can clear it.
extern "C" void sched_next_run(AtJob *j) {
    time_t now = sched_clock();
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t s = (uint32_t)(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec);
    // Today's local midnight as a time stamp; adding tod and whole days to it gives a run time.
    uint32_t m = (uint32_t)now - s;
    uint32_t t = j->tod;
    bool once = !(j->flags & AT_EVERY);
    if (j->weekdays == 0 && j->days == 0) {
        // At 10:00 (s = 36000) a job for 09:00 (t = 32400) is already past and goes to tomorrow.
        j->next = s < t ? m + t : m + t + 86400;
        return;
    }
    // Candidates are compared unbounded: a run after 2038 still fits the unsigned field.
    uint64_t next = UINT64_MAX;
    if (j->weekdays != 0) {
        if (once)
            j->flags |= AT_WEEKDAY;
        for (int i = 0; i < 7; i++) {
            if (!(j->weekdays & (1u << i)))
                continue;
            int d = i - lt.tm_wday;
            // On a Wednesday (3), a Monday job (1) gives -2 and so 5 days. Today's weekday counts
            // just for a repeating job whose time is still to come; a one-time job waits a week.
            if (d < 0 || (d == 0 && (once || s >= t)))
                d += 7;
            uint64_t cand = (uint64_t)m + (uint64_t)d * 86400 + t;
            if (cand < next) {
                next = cand;
                if (once)
                    j->bit = (uint8_t)i;
            }
        }
    }
    if (j->days != 0) {
        // Day k of the next month that has it; today counts only before the time.
        for (int b = 0; b < 31; b++) {
            if (!(j->days & (1u << b)))
                continue;
            long d = days_to_day(lt.tm_year + 1900, lt.tm_mon, lt.tm_mday, b + 1, !once && s < t);
            if (d < 0)
                continue;
            uint64_t cand = (uint64_t)m + (uint64_t)d * 86400 + t;
            // On a tie the weekday run stays chosen, because a day of the month must be strictly
            // earlier to replace it.
            if (cand < next) {
                next = cand;
                j->flags &= (uint8_t)~AT_WEEKDAY;
                if (once)
                    j->bit = (uint8_t)b;
            }
        }
    }
    // Also the result when no usable bit was set, since next is then still at its starting
    // maximum.
    j->next = next > UINT32_MAX ? AT_NEVER : (uint32_t)next;
}

// Locks or unlocks the whole file (start and length 0) and waits for its turn. The lock belongs to
// the open file description, not to the process. A signal during the wait just restarts it.
extern "C" int sched_lock(int fd, int lock) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR)
        ;
    return rc == 0 ? 0 : -1;
}

extern "C" int sched_after_run(AtJob *j, int slot) {
    // The slot as it was read; a failed start only adds AT_ERROR to it.
    unsigned char was[AT_SLOTSIZE];
    // Taken before j is changed, to recognise the slot on disk later. AT_ERROR is masked out on
    // both sides, so that flag alone does not count as a change.
    at_pack(j, was);
    was[0] &= (unsigned char)~AT_ERROR;
    if (!(j->flags & AT_ERROR)) {
        if (j->weekdays != 0 || j->days != 0) {
            // A one-time job gives up the bit that has just run. The masks 7 and 31 keep the shift
            // in range whatever the file held.
            if (!(j->flags & AT_EVERY)) {
                if (j->flags & AT_WEEKDAY)
                    j->weekdays &= (uint8_t) ~(1u << (j->bit & 7));
                else
                    j->days &= ~(1u << (j->bit & 31));
            }
            // With no days left the job is finished. The zeroed slot has no AT_INUSE and is
            // therefore free.
            if (j->weekdays == 0 && j->days == 0)
                memset(j, 0, sizeof *j);
            else
                sched_next_run(j);
        } else {
            memset(j, 0, sizeof *j);
        }
    }
    if (sched_fd < 0 || sched_lock(sched_fd, 1) != 0)
        return -1;
    unsigned char buf[AT_SLOTSIZE], now[AT_SLOTSIZE];
    int rc = 0;
    // Read again under the lock: if someone replaced or deleted the job meanwhile, their version
    // stays and the call still returns 0.
    if (pread(sched_fd, now, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * slot) == AT_SLOTSIZE) {
        now[0] &= (unsigned char)~AT_ERROR;
        if (memcmp(now, was, AT_SLOTSIZE) == 0) {
            at_pack(j, buf);
            if (pwrite(sched_fd, buf, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * slot) != AT_SLOTSIZE)
                rc = -1;
        } else {
            OZK_TRACE("atsched: slot %d changed since it was read; left as it is\n", slot);
        }
    }
    sched_lock(sched_fd, 0);
    return rc;
}

extern "C" int sched_find_next(int *slot, AtJob *job, int *delay) {
    if (sched_fd < 0)
        sched_fd = sched_open(0);
    if (sched_fd < 0)
        return -1;
    time_t now = sched_clock();
    int best = -1;
    AtJob cur;
    unsigned char buf[AT_SLOTSIZE];
    // Slots count from 1, since the header is written at offset 0.
    for (int k = 1;; k++) {
        ssize_t n = pread(sched_fd, buf, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * k);
        if (n != AT_SLOTSIZE) {
            if (n > 0)
                OZK_TRACE("atsched: a partial slot %d of %d bytes ends the file\n", k, (int)n);
            break;
        }
        at_unpack(buf, &cur);
        if (!(cur.flags & AT_INUSE) || (cur.flags & AT_ERROR))
            continue;
        if (!at_valid(&cur)) {
            OZK_TRACE("atsched: slot %d skipped: hour %d minute %d\n", k, cur.hour, cur.minute);
            continue;
        }
        // With now at 1000, a job due at 880 is missed and moves on to its next run, while one due
        // at 881 is still returned with a delay of 1. A next of 0 means that a one-time job has
        // ended.
        if ((long long)now - (long long)cur.next >= 120) {
            sched_after_run(&cur, k); // missed: advanced, not run late
            if (cur.next == 0)
                continue;
        }
        if (cur.next == AT_NEVER)
            continue;
        // The strict comparison lets the lowest slot win when two jobs are due together. job is
        // not read until best is set.
        if (best < 0 || cur.next < job->next) {
            best = k;
            *job = cur;
        }
    }
    if (best < 0)
        return -1;
    *slot = best;
    // Signed 64-bit arithmetic keeps an overdue job negative instead of wrapping; it is then
    // raised to 1 second.
    long long d = (long long)job->next - (long long)now;
    *delay = d < 1 ? 1 : (int)d;
    return 0;
}
