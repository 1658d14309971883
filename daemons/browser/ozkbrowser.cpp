// ozk.browser: the computer browser on the service frame. It takes no options: arguments are
// ignored.
#include "svc/svcdaemon.h"

#include "core/debug.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"

#include <stdlib.h>
#include <unistd.h>

extern const SvcDaemon browser_daemon;

int main(int, char **argv) {
    if (geteuid() != 0) {
        DebugSetProgramName(browser_daemon.debug_name);
        AdtInitialize(nullptr, 0);
        const char *name = browser_daemon.service;
        WriteSystemLog(name, 6016, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, nullptr, 0, 0);
        WriteSystemLog(name, SVCD_EV_STOPPED, EVENTLOG_INFORMATION_TYPE, 0, 1, &name, nullptr, 0,
                       0);
        exit(1);
    }
    svcd_start_pending(0x12801);
    char *args[2] = {argv[0], nullptr};
    svcd_main(&browser_daemon, 1, args);
}
