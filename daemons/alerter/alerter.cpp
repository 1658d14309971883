// ozk.alerter: the registration table, the commands of "\mailslot\ozkalert" read by the "ALERT"
// task, forwarding of raised alerts and the start-up values of the service frame.
#include "alerter.h"

#include "alertmsg.h"
#include "svc/atsched.h"

#include "core/alerts.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"
#include "svc/closefds.h"
#include "svc/svcreport.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <ctype.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

struct AlertClass {
    std::string name;
    std::vector<AlertRecipient> recipients; // newest first
};

std::vector<AlertClass> classes; // newest first

TaskQueue *alertq = nullptr;
int slot = -1;
AlertMsgConfig msgcfg;
REGISTRY_HANDLE *params = nullptr;

// The AT scheduler: one timer for the job due first.
Callout *at_timer = nullptr;
int at_slot = -1;
AtJob at_job;

void at_fire(void *);

void at_cancel() {
    if (at_timer != nullptr)
        callout_deleteid(at_timer);
    at_timer = nullptr;
    at_slot = -1;
}

// Finds the job due first; keeps a timer already set for its slot.
void at_schedule() {
    int slot = 0, delay = 0;
    AtJob job;
    if (sched_find_next(&slot, &job, &delay) != 0) {
        at_cancel();
        return;
    }
    if (at_timer != nullptr && slot == at_slot)
        return;
    at_cancel();
    at_slot = slot;
    at_job = job;
    at_timer = callout_add(at_fire, nullptr, delay, 0);
}

// The administrator account's name, upper-cased, for the job's OZKUSER.
const char *admin_account() {
    static std::string name;
    static bool fetched = false;
    if (!fetched) {
        fetched = true;
        if (char *t = GetSamMessageString(8192)) {
            name = t;
            for (char &ch : name)
                ch = (char)toupper((unsigned char)ch);
        }
    }
    return name.c_str();
}

// In the child: the NetAdmin account's groups and ids, the file size limit, descriptors on
// /dev/null, then the job's command through the shell.
[[noreturn]] void at_child(const char *command, uid_t uid, gid_t gid, const char *user) {
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (initgroups(user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid ||
        geteuid() != uid || getgid() != gid || getegid() != gid)
        _exit(1);
    uint32_t kb = Scnts != nullptr ? shm_get32(Scnts + SC_MAXFILESIZEINKB) : 0;
    if (kb != 0) {
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = (rlim_t)kb * 1024;
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    closefds(0);
    for (int i = 0; i < 3; i++)
        if (open("/dev/null", O_RDWR) != i)
            _exit(1);
    umask(022);
    std::string env = std::string("OZKUSER=") + admin_account();
    putenv(env.data());
    execl("/bin/sh", "sh", "-c", command, (char *)nullptr);
    _exit(1);
}

void at_fire(void *) {
    at_timer = nullptr;
    int slot = at_slot;
    AtJob job = at_job;
    at_slot = -1;
    uint32_t uid = Scnts != nullptr ? shm_get32(Scnts + SC_ADMINUID) : UINT32_MAX;
    uint32_t gid = Scnts != nullptr ? shm_get32(Scnts + SC_ADMINGID) : UINT32_MAX;
    struct passwd *pw = uid != UINT32_MAX ? getpwuid((uid_t)uid) : nullptr;
    pid_t pid = -1;
    if (pw != nullptr && gid != UINT32_MAX) {
        std::string user = pw->pw_name;
        admin_account(); // read while this process may still read the message libraries
        pid = fork();
        if (pid == 0)
            at_child(job.command, (uid_t)uid, (gid_t)gid, user.c_str());
    }
    if (pid < 0) {
        // Not started (no fork, or no administrator account): parked until the at tool.
        OZK_TRACE("alerter: AT job %d not started\n", slot);
        job.flags |= AT_ERROR;
    }
    sched_after_run(&job, slot);
    at_schedule();
}

int at_start() {
    // Ended jobs are not waited for.
    signal(SIGCHLD, SIG_IGN);
    at_schedule();
    return 0;
}

// A NUL-terminated field of at most n bytes at off inside msg, or null.
const char *cfield(const unsigned char *msg, int len, int off, int n, std::string *out) {
    if (n <= 0 || off + n > len)
        return nullptr;
    const void *nul = memchr(msg + off, 0, (size_t)n);
    if (nul == nullptr)
        return nullptr;
    out->assign((const char *)msg + off, (size_t)((const unsigned char *)nul - msg - off));
    return out->c_str();
}

AlertClass *find_class(const std::string &name) {
    for (AlertClass &c : classes)
        if (strcasecmp(c.name.c_str(), name.c_str()) == 0)
            return &c;
    return nullptr;
}

// The path without a leading "\\server".
const char *local_part(const std::string &path) {
    if (path.compare(0, 2, "\\\\") != 0)
        return path.c_str();
    size_t end = path.find('\\', 2);
    return end == std::string::npos ? "" : path.c_str() + end;
}

void cmd_start(const unsigned char *m, int len) {
    std::string cls, path;
    if (len < ALERT_START_SIZE || !cfield(m, len, ALERT_EVENT, ALERT_EVENTLEN, &cls) ||
        !cfield(m, len, ALERT_RECIPIENT, ALERT_RECIPIENTLEN, &path) || cls.empty())
        return;
    for (char &ch : path)
        ch = ch == '/' ? '\\' : (char)tolower((unsigned char)ch);
    const char *local = local_part(path);
    char kind = strncmp(local, "\\mailslot\\", 10) == 0 ? 'M'
                : strncmp(local, "\\sem\\", 5) == 0     ? 'S'
                                                        : 0;
    if (kind == 0) {
        OZK_TRACE("alerter: %s for %s ignored\n", path.c_str(), cls.c_str());
        return;
    }
    uint16_t max = (uint16_t)(m[273] | m[274] << 8);
    AlertClass *c = find_class(cls);
    if (c == nullptr) {
        classes.insert(classes.begin(), AlertClass{cls, {}});
        c = &classes.front();
    }
    for (const AlertRecipient &r : c->recipients)
        if (strcasecmp(r.path.c_str(), path.c_str()) == 0)
            return;
    c->recipients.insert(c->recipients.begin(), AlertRecipient{path, max, kind});
}

void cmd_stop(const unsigned char *m, int len) {
    std::string cls, path;
    if (len < ALERT_STOP_SIZE || !cfield(m, len, ALERT_EVENT, ALERT_EVENTLEN, &cls) ||
        !cfield(m, len, ALERT_RECIPIENT, ALERT_RECIPIENTLEN, &path))
        return;
    for (char &ch : path)
        ch = ch == '/' ? '\\' : ch;
    for (size_t i = 0; i < classes.size(); i++) {
        if (strcasecmp(classes[i].name.c_str(), cls.c_str()) != 0)
            continue;
        auto &rs = classes[i].recipients;
        for (size_t j = 0; j < rs.size(); j++)
            if (strcasecmp(rs[j].path.c_str(), path.c_str()) == 0) {
                rs.erase(rs.begin() + (long)j);
                break;
            }
        if (rs.empty())
            classes.erase(classes.begin() + (long)i);
        return;
    }
}

// The message settings of this moment: server name, header form, AlertNames.
void config_refresh() {
    if (Scnts != nullptr) {
        char name[SC_COMPUTERNAME_SIZE + 1] = {};
        memcpy(name, Scnts + SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
        msgcfg.server = name;
        msgcfg.header = shm_get32(Scnts + SC_INCLUDEMESSAGEHEADER) != 0;
    }
    if (params != nullptr) {
        char names[131] = {};
        QvuRegQueryMultiString(params, ALERTER_PARAMS, "AlertNames", "", ',', names,
                               sizeof names - 1);
        msgcfg.alert_names = alertmsg_split_names(names);
    }
}

void cmd_raise(const unsigned char *rec, int len) {
    // The class at 4 and the service at 22 count only when they end inside the record.
    std::string cls, service;
    cfield(rec, len, AR_CLASS, len - AR_CLASS < AR_NAMELEN ? len - AR_CLASS : AR_NAMELEN, &cls);
    cfield(rec, len, AR_SERVICE, len - AR_SERVICE < AR_NAMELEN ? len - AR_SERVICE : AR_NAMELEN,
           &service);
    if (service == "atjobupdate") {
        alerter_at_update();
        return;
    }
    AlertClass *c = find_class(cls);
    if (c == nullptr)
        return;
    bool self = false;
    std::vector<AlertRecipient> rs = c->recipients;
    for (const AlertRecipient &r : rs) {
        if (r.kind == 'S')
            continue;
        if (r.kind != 'M')
            break;
        if (strcasecmp(r.path.c_str(), ALERTER_MAILSLOT) == 0) {
            self = true;
            continue;
        }
        uint16_t n = (uint16_t)((uint32_t)len < r.maxsize ? (uint32_t)len : r.maxsize);
        DosWriteMailslot(r.path.c_str(), (const char *)rec, n, 0, 2, 0);
    }
    if (!self)
        return;
    config_refresh();
    AlertMsg msg;
    if (!alertmsg_compose(rec, len, msgcfg, &msg))
        return;
    uint32_t count = Scnts != nullptr ? shm_get32(Scnts + SC_COUNTNOTONNETWORKCACHE) : 0;
    uint32_t timeout = Scnts != nullptr ? shm_get32(Scnts + SC_NOTONNETWORKCACHETIMEOUT) : 0;
    alertmsg_send(msg, count, timeout, time(nullptr));
}

void alert_task() {
    task_set_name("ALERT");
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(alertq, &fd, &events);
        if (fd >= 0)
            alerter_item((int)fd, (int)events);
    }
}

int setup() {
    if (REGISTRY_HANDLE *hklm = svcd_hklm(); hklm != nullptr)
        T_RegOpenKeyEx(hklm, ALERTER_PARAMS, 0, 0x20019, &params);
    alertq = queue_alloc("ALERTQ");
    if (alertq == nullptr)
        alert_event(SVCD_FATAL, 1, "ALERTER", 6080, "");
    Task *t = task_create(alert_task, nullptr, 0, 0);
    if (t == nullptr)
        alert_event(SVCD_FATAL, 1, "ALERTER", SVCD_EV_QUEUE, "");
    if (alerter_mailslot_open() != 0)
        alert_event(SVCD_FATAL, 1, "ALERTER", SVCD_EV_MAILSLOT, ALERTER_MAILSLOT, "");
    for (const char *cls : {"ADMIN", "PRINTING", "USER"})
        NetAlertStart(cls, ALERTER_MAILSLOT, 0);
    return 0;
}

void stop() {
    if (slot >= 0) {
        fpoll_delete(slot);
        DosDeleteMailslot(slot);
        slot = -1;
    }
}

const SvcdSignal signals[] = {
    {SIGTERM, SVCD_SIG_STOP_RESEND, 0}, {SIGHUP, SVCD_SIG_IGNORE, 0},
    {SIGABRT, SVCD_SIG_STOP_RESEND, 0}, {SIGILL, SVCD_SIG_STOP_RESEND, 0},
    {SIGTRAP, SVCD_SIG_STOP_RESEND, 0}, {SIGFPE, SVCD_SIG_STOP_RESEND, 0},
    {SIGBUS, SVCD_SIG_STOP_RESEND, 0},  {SIGSEGV, SVCD_SIG_STOP_RESEND, 0},
    {SIGSYS, SVCD_SIG_STOP_RESEND, 0},  {0, 0, 0},
};

} // namespace

void (*alerter_at_update)(void) = at_schedule;

const SvcDaemon alerter_daemon = {
    "OZK.ALERTER",
    "ALERTER",
    "ozk.alerter",
    0,
    0,
    SVCD_GUARD_BIT,
    nullptr,
    0,
    0,
    SVCD_FLAG_ALERTER,
    1,
    1,
    6002,
    1,
    6013,
    1,
    1,
    nullptr,
    setup,
    at_start,
    stop,
    nullptr,
    signals,
};

void alert_event(int flags, int type, const char *source, uint32_t event, ...) {
    va_list ap;
    va_start(ap, event);
    svcd_vevent(flags, type, source, event, ap);
    va_end(ap);
}

void alerter_command(const unsigned char *msg, int len) {
    if (len <= 0)
        return;
    const unsigned char *rest = msg + 1;
    int n = len - 1;
    switch (msg[0]) {
    case 't':
        cmd_start(msg, len);
        break;
    case 'p':
        cmd_stop(msg, len);
        break;
    case 'r':
        if (n > 0)
            cmd_raise(rest, n);
        break;
    case 'i':
        svc_report(alerter_daemon.service, 19);
        break;
    case 'u':
        svcd_stop();
        exit(0);
    default:
        OZK_TRACE("alerter: command %#x ignored\n", msg[0]);
    }
}

std::vector<AlertRecipient> alerter_recipients(const char *cls) {
    AlertClass *c = find_class(cls);
    return c != nullptr ? c->recipients : std::vector<AlertRecipient>{};
}

int alerter_class_count(void) {
    return (int)classes.size();
}

AlertMsgConfig *alerter_msgconfig(void) {
    return &msgcfg;
}

void alerter_reset(void) {
    classes.clear();
}

int alerter_mailslot_open(void) {
    if (DosMakeMailslot(ALERTER_MAILSLOT, ALERTER_MSGSIZE, ALERTER_SLOTSIZE, &slot) != 0)
        return -1;
    fpoll_add(slot, queue_put, alertq, slot, POLLIN);
    return 0;
}

int alerter_mailslot(void) {
    return slot;
}

void alerter_item(int fd, int events) {
    static unsigned char buf[ALERTER_MSGSIZE];
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        // No further alerts until the service is started again.
        OZK_TRACE("alerter: poll error %#x on the alert mailslot\n", (unsigned)events);
        fpoll_delete(fd);
        if (fd == slot) {
            DosDeleteMailslot(slot);
            slot = -1;
        }
        return;
    }
    uint16_t n = 0, next = 0, prio = 0;
    if (DosReadMailslot(fd, (char *)buf, &n, &next, &prio, 0) != 0 || n == 0)
        return;
    alerter_command(buf, n);
}
