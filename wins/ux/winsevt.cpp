// Signal dispositions, the SIGTERM thread, the control mailslot thread and the event reports of
// the "Wins" source.
#include "wins/winsevt.h"

#include "core/mailslot.h"
#include "core/shmem.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "wins/winscnf.h"
#include "wins/winsglob.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>

// Sets the process's signal dispositions, turns SIGTERM and one-letter mailslot commands into
// events for other threads, and writes event reports to the system log. SignalSetUp blocks SIGTERM
// so that TermSignalThread can take it with sigwait; it has to run before other threads are
// created, since they inherit the mask. The SIGTERM thread and the control mailslot thread share
// this handle under OwnershipLock, with -1 for no mailslot. EvtLog and EvtLogDetail pack their
// arguments for UxReportEvent, which holds eventlog_mutex for the whole report.
int WinsControlMailslot = -1;

namespace {

// A default mutex, not recursive: a thread that took it through UxLockEventLog must not report an
// event before UxUnlockEventLog, or it waits for itself.
pthread_mutex_t eventlog_mutex = PTHREAD_MUTEX_INITIALIZER;
int logging_enabled;

const int kFatalSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS};

// Deletes the control mailslot when there is one.
void delete_control_mailslot() {
    UxLockHolder hold(&OwnershipLock);
    if (WinsControlMailslot >= 0) {
        DosDeleteMailslot(WinsControlMailslot);
        WinsControlMailslot = -1;
    }
}

} // namespace

// ---- Signals ------------------------------------------------------------------------------------

void SignalSetUp(void) {
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    for (int sig = 1; sig <= 64; sig++) {
        // An ignored SIGTERM would be discarded before sigwait could take it.
        if (sig != SIGTERM)
            sigaction(sig, &ign, nullptr); // SIGKILL, SIGSTOP and glibc's own refuse
    }
    // This has to follow the loop above: in the reverse order SIG_IGN would replace
    // FatalSignalHandler.
    struct sigaction fatal;
    memset(&fatal, 0, sizeof fatal);
    fatal.sa_handler = FatalSignalHandler;
    fatal.sa_flags = SA_RESETHAND;
    sigemptyset(&fatal.sa_mask);
    for (int sig : kFatalSignals)
        sigaction(sig, &fatal, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
}

void FatalSignalHandler(int sig) {
    // The disposition is back at its default: the signal ends the process as without a handler.
    signal(sig, SIG_DFL);
    // A signal stays blocked while its handler runs, so without this raise would only leave it
    // pending until the handler returned.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

int SignalMainTermination(void) {
    return UxSetEvent(WinsMainTermEvt);
}

uint32_t TermSignalThread(void *) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    for (;;) {
        int sig = 0;
        int rc = sigwait(&term, &sig);
        if (rc == EINTR)
            continue;
        if (rc != 0)
            UxExitThread(WINS_EXC_FAILURE);
        if (sig != SIGTERM)
            continue;
        // The loop goes on after a SIGTERM: a second one sets the event again and finds the handle
        // already -1, so nothing is deleted twice.
        SignalMainTermination();
        delete_control_mailslot();
    }
}

uint32_t ControlMailslotThread(void *) {
    int handle = -1;
    {
        // The mailslot is made and its handle published under one hold of the lock, so
        // delete_control_mailslot finds either no mailslot or a finished one.
        UxLockHolder hold(&OwnershipLock);
        if (DosMakeMailslot(WINS_CONTROL_MAILSLOT, 1, 0, &handle) != 0)
            UxExitThread(WINS_EXC_FAILURE);
        WinsControlMailslot = handle;
    }
    for (;;) {
        struct pollfd pfd = {handle, POLLIN | POLLPRI, 0};
        int r = poll(&pfd, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            UxEnterCriticalSection(&OwnershipLock);
            // The SIGTERM thread may have deleted the mailslot already; the comparison keeps this
            // thread from deleting the same handle again.
            if (WinsControlMailslot == handle) {
                DosDeleteMailslot(handle);
                WinsControlMailslot = -1;
            }
            UxLeaveCriticalSection(&OwnershipLock);
            UxExitThread(WINS_EXC_FAILURE);
        }
        // The mailslot layer may hold several messages from one read: take them all before
        // waiting on the descriptor again.
        for (;;) {
            char buf[4];
            uint16_t got = 0, next = 0, prio = 0;
            int rc;
            {
                // Taken anew for each message: the handle cannot be deleted between the test and
                // the read, and the SIGTERM thread can get the lock between messages.
                UxLockHolder hold(&OwnershipLock);
                if (WinsControlMailslot != handle)
                    UxExitThread(WINS_EXC_FAILURE); // deleted by the SIGTERM thread
                rc = DosReadMailslot(handle, buf, &got, &next, &prio, 0);
            }
            if (rc != 0)
                break;
            if (got == 0)
                continue;
            UxEventObject *evt = nullptr;
            // Only the first byte counts: 'b' sets WinsDoBackupEvt, while an unknown letter, or
            // one whose event is still null, is dropped without a report.
            switch (buf[0]) {
            case 'b':
                evt = WinsDoBackupEvt;
                break;
            case 's':
                evt = WinsDoRestoreEvt;
                break;
            case 'r':
                evt = WinsCnf.WinsKeyChangedEvt;
                break;
            default:
                break;
            }
            if (evt)
                UxSetEvent(evt);
        }
    }
}

// ---- Event reports ------------------------------------------------------------------------------

int UxRegisterEventSource(int flag) {
    // Runs before the mutex is taken, so that whatever it does with the event log cannot meet a
    // lock this thread already holds.
    AdtInitialize(flag == 1 ? Scnts : nullptr, 0);
    pthread_mutex_lock(&eventlog_mutex);
    logging_enabled = 1;
    pthread_mutex_unlock(&eventlog_mutex);
    return 1;
}

void UxLockEventLog(void) {
    pthread_mutex_lock(&eventlog_mutex);
}

void UxUnlockEventLog(void) {
    pthread_mutex_unlock(&eventlog_mutex);
}

// Called with eventlog_mutex held, so a hook must not report events or take the log lock. It also
// sees reports made while logging_enabled is still 0, which never reach the log.
void (*UxReportEventHook)(uint16_t type, uint32_t event_id, uint16_t string_count,
                          const char *const *strings, uint32_t data_length, const void *data);

int UxReportEvent(void *, uint16_t type, uint16_t, uint32_t event_id, void *, uint16_t string_count,
                  uint32_t data_length, const char *const *strings, const void *data) {
    pthread_mutex_lock(&eventlog_mutex);
    if (UxReportEventHook)
        UxReportEventHook(type, event_id, string_count, strings, data_length, data);
    if (logging_enabled)
        WriteSystemLog("Wins", event_id, type, 0, string_count, strings, data, data_length, 0);
    pthread_mutex_unlock(&eventlog_mutex);
    return 1;
}

namespace {

// Stores the low byte first whatever the host's byte order: 300, or 0x12C, becomes 2C 01 00 00.
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

void EvtLog(uint32_t status, uint16_t type, uint32_t event_id, const char *, int line,
            const EvtStringList *strings) {
    ExcEnter {
        uint8_t data[8];
        put32(data, uint32_t(line));
        put32(data + 4, status);
        UxReportEvent(nullptr, type, 0, event_id, nullptr, strings ? strings->count : 0,
                      sizeof data, strings ? strings->strings : nullptr, data);
    }
    ExcLeave {}
}

// Each d, s or u in format takes one argument and other characters take none, so a stray letter d
// would consume one. With a file and the format "sd", the strings are the file and the text, and
// the data is the line and the number, 8 bytes.
void EvtLogDetail(int information, uint32_t event_id, const char *file, int line,
                  const char *format, ...) {
    ExcEnter {
        const char *strings[EVT_MAX_STRINGS];
        uint8_t data[4 * (EVT_MAX_NUMBERS + 1)];
        uint16_t nstrings = 0;
        uint32_t nnumbers = 0;
        put32(data, uint32_t(line));
        nnumbers = 1;
        if (file)
            strings[nstrings++] = file;
        va_list ap;
        va_start(ap, format);
        for (const char *f = format; f && *f; f++) {
            if (*f == 'd') {
                // The line already fills the first number, so EVT_MAX_NUMBERS more fit into data.
                // Reaching either limit ends the parsing, and what was gathered so far is still
                // reported.
                if (nnumbers > EVT_MAX_NUMBERS)
                    break;
                put32(data + 4 * nnumbers++, uint32_t(va_arg(ap, int)));
            } else if (*f == 's' || *f == 'u') {
                // Both letters take a string pointer, u included; a number has to go with d.
                if (nstrings >= EVT_MAX_STRINGS)
                    break;
                const char *s = va_arg(ap, const char *);
                strings[nstrings++] = s ? s : "";
            }
        }
        va_end(ap);
        UxReportEvent(nullptr, information ? EVT_TYPE_INFORMATION : EVT_TYPE_ERROR, 0, event_id,
                      nullptr, nstrings, 4 * nnumbers, nstrings ? strings : nullptr, data);
    }
    ExcLeave {}
}
