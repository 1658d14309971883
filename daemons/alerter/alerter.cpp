// ozk.alerter: the registration table, the commands of "\mailslot\ozkalert" read by the "ALERT"
// task, forwarding of raised alerts and the start-up values of the service frame.
#include "alerter.h"

#include "alertmsg.h"

#include "core/alerts.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"
#include "srvsmb/svcreport.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <ctype.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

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

void no_at_update() {}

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
    static unsigned char buf[ALERTER_MSGSIZE];
    task_set_name("ALERT");
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(alertq, &fd, &events);
        if (fd < 0)
            continue;
        if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            OZK_TRACE("alerter: poll error %#x on the alert mailslot\n", (unsigned)events);
            fpoll_delete((int)fd);
            if ((int)fd == slot) {
                DosDeleteMailslot(slot);
                slot = -1;
            }
            continue;
        }
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot((int)fd, (char *)buf, &n, &next, &prio, 0) != 0 || n == 0)
            continue;
        alerter_command(buf, n);
    }
}

int setup() {
    if (REGISTRY_HANDLE *hklm = svcd_hklm(); hklm != nullptr)
        T_RegOpenKeyEx(hklm, ALERTER_PARAMS, 0, 0x20019, &params);
    alertq = queue_alloc("ALERTQ");
    if (alertq == nullptr)
        svcd_fatal(6080, (char *)nullptr);
    Task *t = task_create(alert_task, nullptr, 0, 0);
    if (t == nullptr)
        svcd_fatal(SVCD_EV_QUEUE, (char *)nullptr);
    if (DosMakeMailslot(ALERTER_MAILSLOT, ALERTER_MSGSIZE, ALERTER_SLOTSIZE, &slot) != 0)
        svcd_fatal(SVCD_EV_MAILSLOT, ALERTER_MAILSLOT, (char *)nullptr);
    fpoll_add(slot, queue_put, alertq, slot, POLLIN);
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

void (*alerter_at_update)(void) = no_at_update;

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
    nullptr,
    stop,
    nullptr,
    signals,
};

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
