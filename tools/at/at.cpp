// at: the administrator's command for the AT schedule file. Each read-modify-write of slots is
// made under the schedule file's lock, which the alerter takes around its own slot writes.
#include "at.h"

#include "svc/atsched.h"

#include "core/debug.h"
#include "core/lmaccess.h"
#include "core/messages.h"
#include "core/shmem.h"
#include "core/wksta.h"
#include "svc/extinit.h"
#include "netstub/netapibuf.h"
#include "secstore/regparm.h"
#include "svc/alert.h"

#include <ctype.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Message numbers.
enum : unsigned {
    kDenied = 65,
    kDone = 3500,
    kBadDays = 3505,
    kNoJobs = 3683,
    kAnswer = 3756,
    kAnswerLast = 3757,
    kNoFile = 3804,
    kNoJob = 3806,
    kReadError = 3807,
    kWriteError = 3808,
    kTooLong = 3809,
    kNotWritten = 3810,
    kUsage = 3814,
    kWeekday0 = 4314,
    kPrompt = 4341,
    kMarkError = 4342,
    kMarkOk = 4343,
    kDeleteAll = 4630,
    kToday = 4632,
    kTomorrow = 4633,
    kNext = 4634,
    kEach = 4635,
    kHeading = 4636,
    kLabelId = 4637,
    kLabelStatus = 4638,
    kLabelSchedule = 4639,
    kLabelTime = 4640,
    kLabelCommand = 4641,
    kPromptForm = 5284,
};

// The command text a slot shows: without its NUL inside the field it is cut at 127 characters.
constexpr size_t kCmdField = 129;
constexpr size_t kCmdShown = 127;
constexpr int kMaxId = 65535;

int fd = -1;

// The text of message n with the insertions, from atmsg.dll, else netmsg.dll.
std::string message(unsigned n, std::vector<const char *> args = {}) {
    char buf[1024];
    const char *argv[10] = {};
    for (size_t i = 0; i < args.size() && i < 10; i++)
        argv[i] = args[i];
    for (const char *dll : {"atmsg.dll", "netmsg.dll"}) {
        uint32_t len = FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     dll, n, 0, buf, sizeof buf, argv);
        if (len != 0)
            return std::string(buf, len);
    }
    snprintf(buf, sizeof buf, "FormatMessage %d returns %u\n", (int)n, (unsigned)GetLastError());
    return buf;
}

// The message without its line end, for a label, a mark or an insertion.
std::string text(unsigned n, std::vector<const char *> args = {}) {
    std::string s = message(n, std::move(args));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

void say(unsigned n, std::vector<const char *> args = {}) {
    fputs(message(n, std::move(args)).c_str(), stdout);
}

[[noreturn]] void finish(unsigned n, std::vector<const char *> args = {}) {
    say(n, std::move(args));
    fflush(stdout);
    exit((int)n);
}

[[noreturn]] void usage() {
    finish(kUsage);
}

bool all_digits(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!isdigit((unsigned char)s[i]))
            return false;
    return true;
}

// "h:m": each part at most two digits, an empty part 0; hours 0-23, minutes 0-59.
bool parse_time(const char *s, int *hour, int *minute) {
    const char *colon = strchr(s, ':');
    if (!colon)
        return false;
    size_t hl = (size_t)(colon - s), ml = strlen(colon + 1);
    if (hl > 2 || ml > 2 || !all_digits(s, hl) || !all_digits(colon + 1, ml))
        return false;
    int h = hl ? atoi(std::string(s, hl).c_str()) : 0;
    int m = ml ? atoi(colon + 1) : 0;
    if (h > 23 || m > 59)
        return false;
    *hour = h;
    *minute = m;
    return true;
}

// One to five digits, at most 65535.
bool parse_id(const char *s, int *id) {
    size_t n = strlen(s);
    if (n == 0 || n > 5 || !all_digits(s, n))
        return false;
    int v = atoi(s);
    if (v > kMaxId)
        return false;
    *id = v;
    return true;
}

bool is_switch(const char *arg, const char *full, const char *shortform) {
    return strcasecmp(arg, full) == 0 || strcasecmp(arg, shortform) == 0;
}

// The day-list value of a /every: or /next: switch, or null.
const char *day_switch(const char *arg, bool *every) {
    if (strncasecmp(arg, "/every:", 7) == 0 || strncasecmp(arg, "/e:", 3) == 0) {
        *every = true;
        return strchr(arg, ':') + 1;
    }
    if (strncasecmp(arg, "/next:", 6) == 0 || strncasecmp(arg, "/ne:", 4) == 0) {
        *every = false;
        return strchr(arg, ':') + 1;
    }
    return nullptr;
}

// Adds the items of a day list to the masks; false for an empty list or an unknown item.
bool parse_days(const char *list, uint8_t *weekdays, uint32_t *days) {
    static const char *const names[7] = {"Su", "M", "T", "W", "Th", "F", "S"};
    if (*list == '\0')
        return false;
    std::string all = list;
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        std::string item =
            all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        if (!item.empty() && item.size() <= 2 && all_digits(item.c_str(), item.size())) {
            int d = atoi(item.c_str());
            if (d >= 1 && d <= 31) {
                *days |= 1u << (d - 1);
                known = true;
            }
        } else {
            for (int i = 0; i < 7; i++)
                if (strcasecmp(item.c_str(), names[i]) == 0) {
                    *weekdays |= (uint8_t)(1u << i);
                    known = true;
                }
        }
        if (!known)
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Whole slots only: a partial last slot reads as the end of the file.
bool read_slot(int slot, AtJob *job) {
    unsigned char buf[AT_SLOTSIZE];
    if (pread(fd, buf, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * slot) != AT_SLOTSIZE)
        return false;
    at_unpack(buf, job);
    return true;
}

void notify() {
    AdminAlertRaise("atjobupdate", 0xFFFF, "");
}

void lock() {
    if (sched_lock(fd, 1) != 0)
        finish(kReadError);
}

void unlock() {
    sched_lock(fd, 0);
}

// The command as shown: up to its NUL inside the 129-byte field, else 127 characters.
std::string command_text(const AtJob &job) {
    const void *nul = memchr(job.command, 0, kCmdField);
    return nul ? std::string(job.command) : std::string(job.command, kCmdShown);
}

std::string time_text(const AtJob &job) {
    int h = job.hour > 12 ? job.hour - 12 : job.hour;
    char buf[32];
    snprintf(buf, sizeof buf, job.minute < 10 ? "%2d:0%d%s" : "%2d:%d%s", h, job.minute,
             job.hour < 12 ? "AM" : "PM");
    return buf;
}

std::string schedule_text(const AtJob &job) {
    std::string days;
    for (int b = 0; b < 7; b++)
        if (job.weekdays & (1u << b))
            days += text(kWeekday0 + (unsigned)b) + " ";
    for (int b = 0; b < 31; b++) {
        if (!(job.days & (1u << b)))
            continue;
        std::string item = std::to_string(b + 1) + " ";
        if (days.size() + item.size() >= 128)
            break;
        days += item;
    }
    if (job.flags & AT_EVERY)
        return text(kEach, {days.c_str()});
    if (job.weekdays != 0 || job.days != 0)
        return text(kNext, {days.c_str()});
    time_t now = sched_clock();
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t tod = (uint32_t)(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec);
    return text(tod < job.tod ? kToday : kTomorrow);
}

// The table's form: cut at the last blank with "..." while longer than 24, padded to 24.
std::string shorten(std::string s) {
    while (s.size() > 24) {
        size_t blank = s.rfind(' ');
        s = blank == std::string::npos ? std::string("...") : s.substr(0, blank) + "...";
    }
    s.resize(24, ' ');
    return s;
}

void list() {
    bool any = false;
    AtJob job;
    for (int slot = 1; read_slot(slot, &job); slot++) {
        if (!(job.flags & AT_INUSE))
            continue;
        if (!any) {
            say(kHeading);
            printf("%s\n", std::string(80, '-').c_str());
            any = true;
        }
        printf("%-7.7s", job.flags & AT_ERROR ? text(kMarkError).c_str() : "");
        printf("%2d   ", slot - 1);
        printf("%s", shorten(schedule_text(job)).c_str());
        printf("%-12.12s  ", time_text(job).c_str());
        printf("%s\n", command_text(job).c_str());
    }
    if (!any)
        finish(kNoJobs);
    printf("\n");
}

void show(int id) {
    AtJob job;
    if (!read_slot(id + 1, &job) || !(job.flags & AT_INUSE))
        finish(kNoJob);
    printf("%s%d\n", text(kLabelId).c_str(), id);
    printf("%s%s\n", text(kLabelStatus).c_str(),
           text(job.flags & AT_ERROR ? kMarkError : kMarkOk).c_str());
    printf("%s%s\n", text(kLabelSchedule).c_str(), schedule_text(job).c_str());
    printf("%s%s\n", text(kLabelTime).c_str(), time_text(job).c_str());
    printf("%s%s\n\n", text(kLabelCommand).c_str(), command_text(job).c_str());
}

[[noreturn]] void add(int hour, int minute, int argc, char **argv) {
    std::string command;
    AtJob job = {};
    bool every = false;
    for (int i = 0; i < argc; i++) {
        bool this_every = false;
        const char *list = day_switch(argv[i], &this_every);
        if (list) {
            if (!parse_days(list, &job.weekdays, &job.days)) {
                say(kBadDays);
                usage();
            }
            every = every || this_every;
            continue;
        }
        if (!command.empty())
            command += ' ';
        command += argv[i];
    }
    if (command.size() + 1 > AT_CMDMAX) {
        say(kTooLong);
        usage();
    }
    if (command.empty())
        usage();
    job.flags = (uint8_t)(AT_INUSE | (every ? AT_EVERY : 0));
    job.hour = (uint8_t)hour;
    job.minute = (uint8_t)minute;
    job.tod = (uint32_t)(hour * 3600 + minute * 60);
    memcpy(job.command, command.c_str(), command.size() + 1);
    sched_next_run(&job);

    unsigned char buf[AT_SLOTSIZE];
    at_pack(&job, buf);
    lock();
    int slot = 1;
    AtJob cur;
    while (read_slot(slot, &cur) && (cur.flags & AT_INUSE))
        slot++;
    ssize_t n = pwrite(fd, buf, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * slot);
    unlock();
    if (n <= 0)
        finish(kNotWritten);
    if (n != AT_SLOTSIZE)
        finish(kReadError);
    notify();
    finish(kDone);
}

[[noreturn]] void delete_one(int id) {
    AtJob job;
    lock();
    if (!read_slot(id + 1, &job) || !(job.flags & AT_INUSE)) {
        unlock();
        finish(kNoJob);
    }
    unsigned char zero[AT_SLOTSIZE] = {};
    ssize_t n = pwrite(fd, zero, AT_SLOTSIZE, (off_t)AT_SLOTSIZE * (id + 1));
    unlock();
    if (n != AT_SLOTSIZE)
        finish(kWriteError);
    notify();
    finish(kDone);
}

// The confirmation: true for yes; an empty line, n or no ends the tool with 255.
bool confirm() {
    std::string prompt = text(kPrompt);
    for (int tries = 1;; tries++) {
        fputs(text(kPromptForm, {prompt.c_str()}).c_str(), stdout);
        fflush(stdout);
        char line[256];
        std::string answer;
        if (fgets(line, sizeof line, stdin)) {
            answer = line;
            while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
                answer.pop_back();
        }
        if (answer.empty() || strcasecmp(answer.c_str(), "n") == 0 ||
            strcasecmp(answer.c_str(), "no") == 0)
            exit(255);
        if (strcasecmp(answer.c_str(), "y") == 0 || strcasecmp(answer.c_str(), "yes") == 0)
            return true;
        if (tries == 3)
            finish(kAnswerLast);
        say(kAnswer);
    }
}

[[noreturn]] void delete_all(bool yes, bool no) {
    if (no)
        exit(255);
    if (!yes) {
        say(kDeleteAll);
        confirm();
    }
    lock();
    int rc = ftruncate(fd, AT_SLOTSIZE);
    unlock();
    if (rc != 0)
        finish(kNoFile);
    notify();
    finish(kDone);
}

// The switches from argv[from]: /delete (once, and last), /yes, /no. Other arguments before
// /delete are ignored.
void switches(int argc, char **argv, int from, bool *del, bool *yes, bool *no) {
    for (int i = from; i < argc; i++) {
        const char *a = argv[i];
        if (is_switch(a, "/delete", "/d")) {
            if (*del)
                usage();
            *del = true;
        } else if (is_switch(a, "/yes", "/y")) {
            *yes = true;
        } else if (is_switch(a, "/no", "/n")) {
            *no = true;
        } else if (*del) {
            usage();
        }
    }
    if (*yes && *no)
        usage();
}

// The uid administration commands run as: NetAdminUserName's, from the shared memory or, with
// no segment this caller can attach, from the registry; when the caller can read neither (the
// administration account itself may not), the account the loader takes by default. -1 when
// unknown.
uint32_t admin_uid() {
    if (Scnts)
        return shm_get32(Scnts + SC_ADMINUID);
    if (regparm_private_init() == 0) {
        uint32_t uid = shm_get32(Scnts + SC_ADMINUID);
        regparm_private_free();
        return uid;
    }
    struct passwd *pw = getpwnam(RP_NETADMIN_DEFAULT);
    return pw ? (uint32_t)pw->pw_uid : UINT32_MAX;
}

// Root, OZKUSER for root or the administration account (as the server runs a remote
// administrator's command), or a saved logon of a user of administrator privilege.
void check_permission() {
    uid_t uid = getuid();
    if (uid == 0)
        return;
    if (getenv("OZKUSER") && (uint32_t)uid == admin_uid())
        return;
    OZKLogonContinue();
    char user[LOGON_USERLEN] = "";
    logoninfo(user, nullptr, nullptr, nullptr, nullptr, nullptr, LOGON_GET);
    // The fixed record and room for its texts.
    alignas(user_info_1) char buf[sizeof(user_info_1) + 256] = {};
    uint16_t needed = 0;
    unsigned rc = user[0] ? NetUserGetInfo(nullptr, user, 1, buf, sizeof buf, &needed) : 2221;
    uint16_t priv = 0;
    if (rc == 0 || rc == 234 || rc == 2123)
        memcpy(&priv, buf + offsetof(user_info_1, usri1_priv), sizeof priv);
    if ((rc != 0 && rc != 234 && rc != 2123) || (priv & 3) != 2)
        finish(kDenied);
}

} // namespace

extern "C" int at_main(int argc, char **argv) {
    extinit();
    Debug_chgstate(0);
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-d") == 0) {
        Debug_chgstate(1);
        first = 2;
    }
    // The shared memory tells the alert routines whether alerts are on, and names the
    // administration account.
    Shmem_attach();
    check_permission();
    fd = sched_open(1);
    if (fd < 0)
        finish(kNoFile);
    for (int i = first; i < argc; i++)
        if (argv[i][0] == '?' || strcmp(argv[i], "-?") == 0 || strcasecmp(argv[i], "help") == 0)
            usage();
    if (first >= argc) {
        list();
        return 0;
    }
    int hour = 0, minute = 0, id = 0;
    bool del = false, yes = false, no = false;
    if (parse_time(argv[first], &hour, &minute))
        add(hour, minute, argc - first - 1, argv + first + 1);
    if (parse_id(argv[first], &id)) {
        switches(argc, argv, first + 1, &del, &yes, &no);
        if (del)
            delete_one(id);
        show(id);
        return 0;
    }
    switches(argc, argv, first, &del, &yes, &no);
    if (!del)
        usage();
    delete_all(yes, no);
}
