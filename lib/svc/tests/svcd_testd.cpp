// A daemon on the frame for the frame's tests: SVCD_KIND picks a table like ozk.alerter's,
// ozk.nvalert's or ozk.repl's; SVCD_FAIL=setup makes the set-up's fatal report. Events go to
// <root>/events.txt (one line: source, id, type, inserts, tab-separated), each set-up and stop
// routine run adds a line to <root>/hooks.txt. The set-up makes the mailslot \MAILSLOT\SVCDTEST.
// SVCD_OWN=1 makes the daemon report its own state (svcd_own_status): its ready hook sends
// status 51 and adds "ready" to hooks.txt.
#include "svc/svcdaemon.h"

#include "core/annc.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "secstore/eventlog.h"
#include "tasks/fpoll.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

const char MSLOT[] = "\\MAILSLOT\\SVCDTEST";

void append(const char *file, const std::string &line) {
    std::string path = std::string(getozkpath()) + "/" + file;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
}

int slot = -1;

// Reads and drops one message of the test mailslot.
int on_slot(void *, intptr_t, intptr_t) {
    char buf[512];
    uint16_t n = 0, next = 0, prio = 0;
    DosReadMailslot(slot, buf, &n, &next, &prio, 0);
    return 0;
}

int setup() {
    append("hooks.txt", "setup\n");
    const char *fail = getenv("SVCD_FAIL");
    if ((fail != nullptr && strcmp(fail, "setup") == 0) ||
        DosMakeMailslot(MSLOT, 512, 0, &slot) != 0)
        svcd_fatal(SVCD_EV_MAILSLOT, MSLOT, (char *)nullptr);
    fpoll_add(slot, on_slot, nullptr, 0, POLLIN);
    return 0;
}

int own_ready() {
    append("hooks.txt", "ready\n");
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, "ALERTER", 51, 0, (uint32_t)getpid(), nullptr);
    NetServiceStatus(rec, SVCSTATUS_SIZE);
    return 0;
}

void stop() {
    append("hooks.txt", "stop\n");
    if (slot >= 0) {
        fpoll_delete(slot);
        DosDeleteMailslot(slot);
        slot = -1;
    }
}

const SvcdSignal alerter_signals[] = {
    {SIGTERM, SVCD_SIG_STOP_RESEND, 0}, {SIGHUP, SVCD_SIG_IGNORE, 0},
    {SIGABRT, SVCD_SIG_STOP_RESEND, 0}, {SIGILL, SVCD_SIG_STOP_RESEND, 0},
    {SIGTRAP, SVCD_SIG_STOP_RESEND, 0}, {SIGFPE, SVCD_SIG_STOP_RESEND, 0},
    {SIGBUS, SVCD_SIG_STOP_RESEND, 0},  {SIGSEGV, SVCD_SIG_STOP_RESEND, 0},
    {SIGSYS, SVCD_SIG_STOP_RESEND, 0},  {0, 0, 0},
};
const SvcdSignal nvalert_signals[] = {
    {SIGTERM, SVCD_SIG_STOP, 0}, {SIGHUP, SVCD_SIG_STOP, 0},
    {SIGABRT, SVCD_SIG_STOP, 0}, {SIGILL, SVCD_SIG_STOP, 0},
    {SIGTRAP, SVCD_SIG_STOP, 0}, {SIGFPE, SVCD_SIG_STOP, 0},
    {SIGBUS, SVCD_SIG_STOP, 0},  {SIGSEGV, SVCD_SIG_STOP, 0},
    {SIGSYS, SVCD_SIG_STOP, 0},  {0, 0, 0},
};
const SvcdSignal repl_signals[] = {
    {SIGTERM, SVCD_SIG_STOP, 2},
    {SIGHUP, SVCD_SIG_STOP, 2},
    {SIGABRT, SVCD_SIG_STOP, 2},
    {0, 0, 0},
};

SvcDaemon alerter = {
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
    0,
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
    alerter_signals,
};
SvcDaemon nvalert = {
    "OZK.NVALERT",
    "NVALERT",
    "ozk.nvalert",
    1,
    1,
    SVCD_GUARD_LOCKFILE,
    ".LCK.nva",
    6299,
    1,
    0,
    0,
    0,
    0,
    0,
    6299,
    0,
    0,
    nullptr,
    setup,
    nullptr,
    stop,
    nullptr,
    nvalert_signals,
};
SvcDaemon repl = {
    "OZK.REPL",
    "REPLICATOR",
    "ozk.repl",
    1,
    0,
    SVCD_GUARD_LOCKFILE,
    ".LCK.repl",
    6096,
    0,
    SVCD_FLAG_REPLICATOR,
    2,
    0,
    6096,
    1,
    6096,
    0,
    0,
    nullptr,
    setup,
    nullptr,
    stop,
    nullptr,
    repl_signals,
};

} // namespace

extern "C" void WriteSystemLog(const char *source, uint32_t event_id, uint16_t type, uint16_t,
                               uint16_t string_count, const char *const *strings, const void *,
                               uint32_t, uint32_t) {
    std::string line = std::string(source) + "\t" + std::to_string(event_id & 0xFFFF) + "\t" +
                       std::to_string(type);
    for (uint16_t i = 0; i < string_count; i++)
        line += std::string("\t") + strings[i];
    append("events.txt", line + "\n");
}

int main(int argc, char **argv) {
    const char *kind = getenv("SVCD_KIND");
    const SvcDaemon *d = &alerter;
    if (kind != nullptr && strcmp(kind, "nvalert") == 0)
        d = &nvalert;
    else if (kind != nullptr && strcmp(kind, "repl") == 0)
        d = &repl;
    if (const char *own = getenv("SVCD_OWN"); own != nullptr && strcmp(own, "1") == 0) {
        alerter.ready = own_ready;
        svcd_own_status();
    }
    svcd_main(d, argc, argv);
}
