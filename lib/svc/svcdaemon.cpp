// The service daemon frame: start-up in a fixed order from the daemon's table, the single
// instance guard, the started and stopped records, the event and fatal reports, and the "T0"
// loop. Signal handlers only record the signal; the loop runs the stop routine.
#include "svc/svcdaemon.h"

#include "svc/closefds.h"
#include "core/annc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "svc/alert.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

const SvcDaemon *D = nullptr;
int dflag = 0;
int lockfd = -1;
bool bit_set = false; // this process set the running bit
bool stopped = false;
REGISTRY_HANDLE *hklm = nullptr;
REGISTRY_HANDLE *hku = nullptr;
uint32_t pending_code = 0; // svcd_start_pending
bool own_status = false;   // svcd_own_status

// The signal recorded by the handler, run by the loop (0: none).
volatile sig_atomic_t pending_sig = 0;

void on_signal(int sig, siginfo_t *info, void *) {
    // A fault the process made itself cannot wait for the loop: returning would repeat it. The
    // running bit goes off (one atomic byte operation) and the default action ends the process.
    if (info != nullptr && info->si_code > 0 &&
        (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP)) {
        if (bit_set && Scnts != nullptr)
            __atomic_fetch_and(Scnts + SC_FLAGS, (uint8_t)~D->running_bit, __ATOMIC_SEQ_CST);
        signal(sig, SIG_DFL);
        return;
    }
    pending_sig = sig;
}

const SvcdSignal *signal_row(int sig) {
    for (const SvcdSignal *s = D->signals; s != nullptr && s->sig != 0; s++)
        if (s->sig == sig)
            return s;
    return nullptr;
}

void signals_install() {
    for (const SvcdSignal *s = D->signals; s != nullptr && s->sig != 0; s++) {
        if (s->action == SVCD_SIG_IGNORE) {
            signal(s->sig, SIG_IGN);
            continue;
        }
        struct sigaction sa = {};
        sa.sa_sigaction = on_signal;
        sa.sa_flags = SA_SIGINFO; // no SA_RESTART: the wait returns to the loop
        sigemptyset(&sa.sa_mask);
        sigaction(s->sig, &sa, nullptr);
        fpoll_setsig(s->sig);
    }
}

// The recorded signal, in the main-loop task.
void signals_run() {
    int sig = pending_sig;
    if (sig == 0)
        return;
    pending_sig = 0;
    const SvcdSignal *s = signal_row(sig);
    if (s == nullptr)
        return;
    OZK_TRACE("%s: signal %d\n", D->service, sig);
    svcd_stop();
    if (s->action == SVCD_SIG_STOP_RESEND) {
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        exit(0); // a signal whose default is to be ignored
    }
    exit(s->code);
}

void status_record(int status, bool with_pid) {
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, D->service, status, 0, with_pid ? (uint32_t)getpid() : 0, nullptr);
    if (int rc = NetServiceStatus(rec, SVCSTATUS_SIZE); rc != 0)
        OZK_TRACE("%s: status %d not sent: %d\n", D->service, status, rc);
}

void debug_apply() {
    Debug_chgstate(dflag || Ini_yes_value(INI_DEBUG) ? 1 : 0);
}

void on_debug_change(IniKeyId, int) {
    debug_apply();
}

// Collects the inserts after a fixed argument, up to ten, ended by a null or an empty entry.
int collect(va_list ap, const char *out[10]) {
    int n = 0;
    for (const char *s; n < 10 && (s = va_arg(ap, const char *)) != nullptr && *s != '\0';)
        out[n++] = s;
    return n;
}

void event_write(int flags, int type, uint32_t event, int n, const char *const *ins,
                 const char *source = nullptr) {
    if (source == nullptr)
        source = D->service;
    if (flags & SVCD_FATAL)
        type = EVENTLOG_ERROR_TYPE;
    if (flags & (SVCD_FATAL | SVCD_LOG))
        WriteSystemLog(source, event, (uint16_t)type, 0, (uint16_t)n, n ? ins : nullptr, nullptr, 0,
                       0);
    if (flags & SVCD_ALERT) {
        char text[501];
        unsigned len = 0, full = 0;
        if (lmgetmessage(ins, (unsigned)n, text, sizeof text, event, -1, &len, &full, 0) == 0 ||
            len > 0) {
            text[len < sizeof text ? len : sizeof text - 1] = '\0';
            AdminAlertRaise(source, event, text);
        }
    }
}

[[noreturn]] void fatal_n(uint32_t event, int n, const char *const *ins,
                          const char *source = nullptr) {
    event_write(SVCD_FATAL, EVENTLOG_ERROR_TYPE, event, n, ins, source);
    const char *name = D->service;
    WriteSystemLog(D->service, SVCD_EV_STOPPED, EVENTLOG_INFORMATION_TYPE, 0, 1, &name, nullptr, 0,
                   0);
    svcd_stop();
    exit(1);
}

[[noreturn]] void fatal0(uint32_t event) {
    fatal_n(event, 0, nullptr);
}

[[noreturn]] void usage(char **argv) {
    const char *name = D->usage_name != nullptr ? D->usage_name : argv[0];
    fprintf(stderr, "Usage: %s [-d]\n", name);
    exit(1);
}

// The write lock from offset 19 to the end of the lock file; exits 255 when it is held.
void lock_guard() {
    std::string path = std::string(getozkpath()) + "/" + D->lockfile;
    lockfd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockfd < 0) {
        if (D->lock_event != 0)
            event_write(SVCD_LOG, EVENTLOG_WARNING_TYPE, (uint32_t)D->lock_event, 0, nullptr);
        exit(255);
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 19;
    fl.l_len = 0;
    if (fcntl(lockfd, F_SETLK, &fl) != 0) {
        if (D->lock_event != 0 && D->lock_refused_event)
            event_write(SVCD_LOG, EVENTLOG_WARNING_TYPE, (uint32_t)D->lock_event, 0, nullptr);
        exit(255);
    }
}

void set_locale() {
    const char *lang = Ini_str_value(INI_LANG);
    if (lang != nullptr && *lang != '\0')
        setlocale(LC_CTYPE, lang);
}

void registry_connect() {
    if (D->registry == 0)
        return;
    if (RegInit(1) != 0)
        LMerror(1, SVCD_EV_REGISTRY, (char *)nullptr);
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        LMerror(1, SVCD_EV_REGISTRY, (char *)nullptr);
    if (D->registry > 1 && T_RegConnectRegistry(nullptr, HKEY_USERS, &hku) != 0)
        LMerror(1, SVCD_EV_REGISTRY, (char *)nullptr);
}

void shmem_attach() {
    if (!D->shmem)
        return;
    if (Shmem_attach() != 0) {
        int err = errno;
        char num[16];
        snprintf(num, sizeof num, "%d", err);
        const char *ins[3] = {"main", "452", num};
        fatal_n((uint32_t)D->shmem_event, D->shmem_event == 6013 ? 3 : 0, ins);
    }
}

void ledger_init() {
    if (D->ledger) {
        if ((int32_t)SampDmnInitialize() < 0)
            fatal0((uint32_t)D->ledger_event);
        if (D->guard == SVCD_GUARD_BIT && AclOpen(0) != 0)
            LMerror(1, (uint32_t)D->ledger_event, (char *)nullptr);
    }
    if (D->shmem)
        AdtInitialize(Scnts, 0);
}

void bit_guard() {
    // Checked before the daemon makes its mailslots: a second instance then leaves the first's
    // mailslots and running bit alone.
    if (svcd_flag_test(D->running_bit)) {
        OZK_TRACE("%s: already running\n", D->service);
        exit(1);
    }
}

[[noreturn]] void main_loop() {
    task_set_name("T0");
    for (;;) {
        int n = fpoll_poll();
        signals_run();
        // A changed lanman.ini is read again here, so that the debug callback sees it.
        if (D->debug_callback)
            Ini_recheck();
        if (n <= 0) {
            if (D->poll_end != nullptr)
                D->poll_end();
            svcd_stop();
            exit(0);
        }
        task_swtch();
    }
}

} // namespace

extern "C" void svcd_flag_set(uint8_t bit) {
    if (Scnts != nullptr && bit != 0)
        __atomic_fetch_or(Scnts + SC_FLAGS, bit, __ATOMIC_SEQ_CST);
}

extern "C" void svcd_flag_clear(uint8_t bit) {
    if (Scnts != nullptr && bit != 0)
        __atomic_fetch_and(Scnts + SC_FLAGS, (uint8_t)~bit, __ATOMIC_SEQ_CST);
}

extern "C" int svcd_flag_test(uint8_t bit) {
    return Scnts != nullptr && bit != 0 &&
           (__atomic_load_n(Scnts + SC_FLAGS, __ATOMIC_SEQ_CST) & bit) != 0;
}

extern "C" int svcd_debug_flag(void) {
    return dflag;
}

extern "C" void svcd_stop(void) {
    if (stopped || D == nullptr)
        return;
    stopped = true;
    if (D->stop != nullptr)
        D->stop();
    if (bit_set) {
        svcd_flag_clear(D->running_bit);
        bit_set = false;
    }
    status_record(0, D->stopped_pid != 0);
}

extern "C" void svcd_event(int flags, int type, uint32_t event, ...) {
    const char *ins[10];
    va_list ap;
    va_start(ap, event);
    int n = collect(ap, ins);
    va_end(ap);
    if (flags & SVCD_FATAL)
        fatal_n(event, n, ins);
    event_write(flags, type, event, n, ins);
}

extern "C" void svcd_vevent(int flags, int type, const char *source, uint32_t event, va_list ap) {
    const char *ins[10];
    int n = collect(ap, ins);
    if (flags & SVCD_FATAL)
        fatal_n(event, n, ins, source);
    event_write(flags, type, event, n, ins, source);
}

extern "C" void svcd_fatal(uint32_t event, ...) {
    const char *ins[10];
    va_list ap;
    va_start(ap, event);
    int n = collect(ap, ins);
    va_end(ap);
    fatal_n(event, n, ins);
}

extern "C" void svcd_start_pending(uint32_t code) {
    pending_code = code;
}

extern "C" void svcd_own_status(void) {
    own_status = true;
}

extern "C" void svcd_main(const SvcDaemon *d, int argc, char **argv) {
    D = d;
    // 1. Options: -d turns tracing on whatever the debug key says.
    DebugSetProgramName(d->debug_name);
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "d")) != -1;) {
        if (c != 'd')
            usage(argv);
        dflag = 1;
    }
    if (optind < argc)
        usage(argv);

    // 2.
    if (geteuid() != 0)
        exit(1);

    // 3.
    if (d->closefds)
        closefds(1);
    if (d->audit_before_fork)
        AdtInitialize(nullptr, 0);

    // 4.
    pid_t pid = fork();
    if (pid < 0) {
        AdtInitialize(nullptr, 0);
        fatal0(SVCD_EV_FORK);
    }
    if (pid > 0)
        exit(0);

    // 5.
    if (!d->audit_before_fork)
        AdtInitialize(nullptr, 0);
    debug_apply();
    Debug_signal_init();
    if (d->debug_callback) {
        Ini_set_func(INI_DEBUG, on_debug_change);
        Ini_set_func(INI_DEBUGPAT, on_debug_change);
    }

    // 6.
    if (d->before_lock != nullptr && d->before_lock() != 0)
        exit(1);

    // 7, 8 (a lock file guards before anything is joined).
    if (d->guard == SVCD_GUARD_LOCKFILE) {
        set_locale();
        lock_guard();
    }

    // 9-11.
    if (extinit() != 0)
        OZK_TRACE("%s: no owner account\n", d->service);
    signals_install();
    if (d->guard != SVCD_GUARD_LOCKFILE)
        set_locale();
    shmem_attach();
    registry_connect();

    // The running bit guards from here; the accounts library follows the daemon's set-up then.
    if (d->guard == SVCD_GUARD_LOCKFILE)
        ledger_init();

    // 13.
    if (task_create(nullptr, nullptr, 0, 1) == nullptr)
        fatal0(SVCD_EV_TASK);

    if (d->guard == SVCD_GUARD_BIT)
        bit_guard();

    // 14.
    if (d->setup != nullptr && d->setup() != 0)
        exit(1);

    if (d->guard == SVCD_GUARD_BIT)
        ledger_init();
    if (d->ready != nullptr && d->ready() != 0)
        exit(1);

    // 15. The running bit goes on before the started record, so whoever reads the record sees it.
    if (d->running_bit != 0) {
        svcd_flag_set(d->running_bit);
        bit_set = true;
    }
    if (own_status) {
        // The daemon has reported what its ready hook found.
    } else if (pending_code != 0) {
        unsigned char rec[SVCSTATUS_SIZE];
        svcstatus_build(rec, d->service, 1, pending_code, (uint32_t)getpid(), nullptr);
        NetServiceStatus(rec, SVCSTATUS_SIZE);
    } else {
        status_record(19, true);
    }
    task_start();

    // 16.
    main_loop();
}

extern "C" REGISTRY_HANDLE *svcd_hklm(void) {
    return hklm;
}
