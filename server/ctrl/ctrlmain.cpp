// ozk.ctrl: start-up in a fixed order, the main loop, signals, power failure and shutdown.
#include "ctrlmain.h"

#include "actmon.h"
#include "autoadmin.h"
#include "browser.h"
#include "svc/closefds.h"
#include "core/alloc.h"
#include "core/alerts.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/messages.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/ntstring.h"
#include "core/shmem.h"
#include "core/util.h"
#include "ctrlcom.h"
#include "ctrlstop.h"
#include "ledger/ledger.h"
#include "listener.h"
#include "mcpservice.h"
#include "mcpwork.h"
#include "mslot.h"
#include "pipeserv.h"
#include "svc/extinit.h"
#include "procparams.h"
#include "prqsched.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/blob.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "slist.h"
#include "svc/lmaddon.h"
#include "svc/taskmark.h"
#include "svc/svc_listed.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "core/fsize.h"
#include "secstore/regparm.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

// Start-up and signal steps called through pointers that default to the real functions. A null
// pointer skips the step, so every call is guarded by a test. The two start functions that take a
// name return 0 or the number of the message to stop with.
int (*ctrl_dgram_start)(const char *) = mslot_start;
int (*ctrl_nmpipe_start)(const char *) = pipeserv_start;
void (*ctrl_print_start)(void) = prqsched_start;
void (*ctrl_svc_init)(void) = svc_table_init;
void (*ctrl_svc_report)(const char *, int) = svc_report;
void (*ctrl_svc_signal_all)(int) = svc_signal_all;
void (*ctrl_svc_mailslot_delete)(void) = svc_mailslot_delete;

namespace {

const char UPSKEY[] = "SYSTEM\\CurrentControlSet\\Services\\UPS\\Parameters";
const char RELIABILITYKEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Reliability";
const char POWERFAIL_DEFAULT[] = "The system has experienced a power failure.  Please close all "
                                 "applications and files and log off immediately.";

// Keys refused while lanman.ini is read, kept until ctrl_inierr_report runs. Entries below
// ninierrs own their key and value strings; the rest hold nulls.
CtrlIniErr inierrs[CTRL_INIERR_MAX];
int ninierrs;

int lockfd = -1; // held open, with its lock, for the life of the process
REGISTRY_HANDLE *hklm;

// Power failure.
volatile sig_atomic_t power_failed;
// Allocated in signals_start before SIGPWR gets its handler and never freed; power_notify uses
// both without testing them.
char *power_message;
char *power_address;
uint32_t power_interval; // minutes
volatile sig_atomic_t shutting_down;

std::string rootpath(const char *rel) {
    return std::string(getozkpath()) + "/" + rel;
}

// Follows symbolic links, and any stat failure counts as missing, not just an absent file.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reports msgno with up to three insertion strings (not fatal) and stops.
void stop_with(int msgno, const char *s1 = nullptr, const char *s2 = nullptr,
               const char *s3 = nullptr) {
    // The null defaults end the insertion list early: stop_with(6026, path) passes path and then a
    // null, which LMerror's list stops at.
    LMerror(0, uint32_t(msgno), s1, s2, s3, (char *)nullptr);
    ctrl_shutdown(0);
}

// One-argument form of stop_with, the shape ctrl_stop_fn takes.
void stop_msg(int msgno) {
    stop_with(msgno);
}

// 6501 names the source, its line and errno.
void stop_6501(int line) {
    // Call it straight after the failing call: errno is read here, and any call in between may
    // change it.
    char ln[16], err[16];
    snprintf(ln, sizeof ln, "%d", line);
    snprintf(err, sizeof err, "%d", errno);
    stop_with(6501, "main.c", ln, err);
}

// A key under HKEY_LOCAL_MACHINE opened for reading; null when it is missing (the readers then
// give their defaults).
REGISTRY_HANDLE *open_key(REGISTRY_HANDLE *root, const char *path) {
    // A null root also gives null, so a registry that could not be connected leads to default
    // values instead of a crash in the open call.
    REGISTRY_HANDLE *h = nullptr;
    if (root == nullptr || T_RegOpenKeyEx(root, path, 0, 0x20019, &h) != 0)
        return nullptr;
    return h;
}

void close_key(REGISTRY_HANDLE *h) {
    if (h != nullptr)
        T_RegCloseKey(h);
}

// A signal is blocked while its own handler runs. Without this, raise() from on_fault would only
// leave the signal pending and the default action would not happen there.
void unblock(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The farewell on the console: message 6064 (a missing console is no error).
void console_farewell(char *text, size_t size) {
    // The text stays in the caller's buffer, because shutdown sends the same words over the
    // network afterwards. Any result other than 0 or 2317 replaces it with the built-in English
    // line, so the buffer always holds something to print.
    unsigned len = 0, full = 0;
    unsigned r = lmgetmessage(nullptr, 0, text, unsigned(size), 6064, -1, &len, &full, 0);
    if (r != 0 && r != 2317)
        snprintf(text, size, "Message 6064: the server has stopped.\n");
    // O_NOCTTY keeps the console from becoming this daemon's controlling terminal.
    int fd = open("/dev/console", O_WRONLY | O_APPEND | O_NOCTTY);
    if (fd < 0)
        return;
    size_t n = strlen(text);
    if (n > 0 && write(fd, text, n) < 0)
        OZK_TRACE_TRY("ozk.ctrl: console write failed, errno %d\n", errno);
    close(fd);
}

void send_message(const char *to, const char *text) {
    unsigned r = NetMessageBufferSend(nullptr, to, text, unsigned(strlen(text)));
    if (r != 0)
        OZK_TRACE_TRY("ozk.ctrl: message to %s not sent (%u)\n", to, r);
}

// Never null, so callers can format it directly; without a domain, "%s*" becomes just "*".
const char *domain_name() {
    const char *d = Ini_str_value(INI_DOMAIN);
    return d != nullptr ? d : "";
}

void shutdown(int s) {
    // The flag is set before any of the steps below, so a shutdown asked for by one of them
    // returns to its caller instead of starting the sequence again.
    if (shutting_down) {
        // A fault while stopping: end by it at once.
        if (s != 0 && s != SIGTERM) {
            signal(s, SIG_DFL);
            unblock(s);
            raise(s);
        }
        return;
    }
    shutting_down = 1;
    AdtAuditSystemShutdown(&SeSystemSubject);
    // SIGTERM stops quietly: no console text and no broadcast. Every other cause, including the
    // plain stop with 0, says farewell.
    if (s != SIGTERM) {
        char text[1024];
        console_farewell(text, sizeof text);
        // A start-up failure can come here before shared memory is attached. The setting then
        // counts as on, and the farewell is sent.
        if ((Scnts == nullptr ? 1 : scnts_get(SC_SENDBYEMESSAGE)) != 0) {
            char to[64];
            snprintf(to, sizeof to, "%s*", domain_name());
            send_message(to, text);
        }
    }
    ElfOnEventlogServiceShutdown();
    if (ctrl_svc_signal_all != nullptr)
        ctrl_svc_signal_all(SIGTERM);
    if (ctrl_svc_mailslot_delete != nullptr)
        ctrl_svc_mailslot_delete();
    ctrlcom_stop();
    scnts_set(SC_CTIME, 0);
    // Ending by the signal itself, not by exit, lets the parent see it in the wait status. The
    // sleep gives the signal time to act; exit(0) is reached only if it did not.
    if (s != 0) {
        signal(s, SIG_DFL);
        unblock(s);
        raise(s);
        sleep(10);
    }
    exit(0);
}

// Signals the handlers only record; the main loop acts on them once the poll returns.
volatile sig_atomic_t term_pending, pwr_pending, alrm_pending;

void on_sigterm(int) {
    term_pending = 1;
}

// Counted, not flagged, because each SIGPWR flips the state. Two that arrive before the loop looks
// must enter and then leave the failure state; a flag would merge them and leave the server
// paused.
void on_sigpwr(int) {
    pwr_pending = pwr_pending + 1;
}

void on_sigalrm(int) {
    alrm_pending = 1;
}

// What a fault handler needs, made before any fault can come: it cannot format or allocate.
char fault_text[1024];
size_t fault_len;
char fault_pipe[4096];

// Must run before the fault handlers are installed. It builds the pipe path the same way as
// ctrlcom_start does, from getozkpath() and CTRLPIPE_NAME; if one changes, on_fault would unlink
// the wrong name.
void fault_prepare() {
    unsigned len = 0, full = 0;
    unsigned r =
        lmgetmessage(nullptr, 0, fault_text, unsigned(sizeof fault_text), 6064, -1, &len, &full, 0);
    if (r != 0 && r != 2317)
        snprintf(fault_text, sizeof fault_text, "Message 6064: the server has stopped.\n");
    fault_text[sizeof fault_text - 1] = '\0';
    fault_len = strlen(fault_text);
    snprintf(fault_pipe, sizeof fault_pipe, "%s/%s", getozkpath(), CTRLPIPE_NAME);
}

// A fault cannot return to the loop: only descriptor and signal calls, then the default action.
void on_fault(int sig) {
    // A second fault, or one during an ordinary shutdown, skips the farewell and goes straight to
    // the default action, so a fault inside these steps cannot loop.
    if (!shutting_down) {
        shutting_down = 1;
        int fd = open("/dev/console", O_WRONLY | O_APPEND | O_NOCTTY);
        if (fd >= 0) {
            if (fault_len > 0 && write(fd, fault_text, fault_len) < 0) {
                // a missing console is no error, and nothing more can be done here
            }
            close(fd);
        }
        if (fault_pipe[0] != '\0')
            unlink(fault_pipe);
        scnts_set(SC_CTIME, 0);
    }
    // The default action has to be back and the signal unblocked before raise, or the handler
    // would be entered again or the signal left pending. _exit is the last resort and runs no exit
    // handlers.
    signal(sig, SIG_DFL);
    unblock(sig);
    raise(sig);
    _exit(1);
}

// Sends the message once and arms the next round, so it repeats until power_toggle cancels the
// alarm. Interval 0 sends it a single time.
void power_notify() {
    send_message(power_address, power_message);
    ServerAlertRaise(3020, (char *)nullptr);
    // Minutes become seconds: 2 gives alarm(120). The cap keeps the product within 32 bits, since
    // 0xFFFFFF * 60 is 1,006,632,900, while an uncapped large registry value would wrap to a short
    // delay.
    if (power_interval != 0)
        alarm((power_interval > 0xFFFFFFu ? 0xFFFFFFu : power_interval) * 60);
}

void handle(int sig, void (*fn)(int), int flags = 0);

// One SIGPWR: the first enters the failure state, the next ends it.
void power_toggle() {
    if (!power_failed) {
        power_failed = 1;
        ctrl_paused++;
        LMerror(0, 6048, (char *)nullptr);
        if (ctrl_svc_signal_all != nullptr)
            ctrl_svc_signal_all(SIGPWR);
        // The handler must be in place before power_notify arms the alarm, as SIGALRM's default
        // action ends the process.
        handle(SIGALRM, on_sigalrm);
        fpoll_setsig(SIGALRM);
        power_notify();
    } else {
        power_failed = 0;
        // Cancel first, then clear: in the other order an alarm landing between the two would
        // leave a stale mark. Clearing also drops one that was recorded but not yet acted on.
        alarm(0);
        alrm_pending = 0;
        if (ctrl_svc_signal_all != nullptr)
            ctrl_svc_signal_all(SIGPWR);
        // Takes back the single step added on entry; the test keeps the count from going below
        // zero.
        if (ctrl_paused > 0)
            ctrl_paused--;
    }
}

// The recorded signals, in the main task: SIGTERM first, then each SIGPWR in order, then a due
// power message.
void signals_run() {
    if (term_pending) {
        term_pending = 0;
        ctrl_shutdown(SIGTERM);
    }
    // Each count is taken off before its toggle. With three recorded and the power good, the state
    // goes failed, good, failed.
    while (pwr_pending > 0) {
        pwr_pending = pwr_pending - 1;
        power_toggle();
    }
    if (alrm_pending) {
        alrm_pending = 0;
        // The toggles above may just have ended the failure, in which case a due message is no
        // longer wanted.
        if (power_failed)
            power_notify();
    }
}

// Handled without SA_RESTART: the poll returns to the loop after the handler.
void handle(int sig, void (*fn)(int), int flags) {
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    while (sigaction(sig, &sa, nullptr) != 0 && errno == EINTR) {
    }
}

void signals_start() {
    signal(SIGINT, SIG_IGN);
    fault_prepare();
    handle(SIGTERM, on_sigterm);
    fpoll_setsig(SIGTERM);
    static const int faults[] = {
        SIGILL, SIGTRAP, SIGABRT,
#ifdef SIGEMT
        SIGEMT,
#endif
        SIGFPE, SIGBUS,  SIGSEGV, SIGSYS,
    };
    // On the alternate stack, so that a task's stack overrun still reaches the shutdown.
    for (int sig : faults)
        handle(sig, on_fault, SA_ONSTACK);

    // Both start at 1, and 1 is also the query default, so without the UPS key power handling is
    // off.
    uint32_t ignore = 1, interval = 1;
    REGISTRY_HANDLE *ups = open_key(hklm, UPSKEY);
    QvuRegQueryDword(ups, UPSKEY, "IgnoreSIGPWR", 0, UINT32_MAX, 1, &ignore);
    QvuRegQueryDword(ups, UPSKEY, "PowerMessageInterval", 0, UINT32_MAX, 1, &interval);
    power_interval = interval;
    if (ignore == 0) {
        char msg[1024], addr[256], to[64];
        QvuRegQueryString(ups, UPSKEY, "PowerFailMessage", POWERFAIL_DEFAULT, msg, sizeof msg);
        QvuRegQueryString(ups, UPSKEY, "PowerFailAddress", "*", addr, sizeof addr);
        msg[sizeof msg - 1] = addr[sizeof addr - 1] = '\0';
        // The finished address must fit the 64 bytes of the buffer; snprintf cuts a longer one.
        ctrl_power_address(addr, domain_name(), to, sizeof to);
        power_message = lmstrdup(msg);
        power_address = lmstrdup(to);
        // Without both strings power_notify could not work, so running out of memory falls back to
        // the branch without a power handler.
        if (power_message == nullptr || power_address == nullptr)
            ignore = 1;
    }
    close_key(ups);
    if (ignore != 0) {
        // With SIGCHLD ignored the kernel discards ended children itself, so nothing has to wait
        // for them. A later wait for a child would find no status.
        signal(SIGCHLD, SIG_IGN);
        return;
    }
    handle(SIGPWR, on_sigpwr);
    fpoll_setsig(SIGPWR);
    // SIGCHLD keeps its default action: the task library's pass reaps ended children.
    task_reap_children();
}

// One round: wait for events, act on recorded signals, tidy the process list, let the ready tasks
// run, tidy again. Signals are handled here and not in their handlers, so that code may allocate,
// log and send.
[[noreturn]] void main_loop() {
    task_set_name("T0");
    taskmark_kind(TK_MAINLOOP);
    for (;;) {
        if (fpoll_poll() <= 0)
            ctrl_shutdown(0);
        signals_run();
        Slist.cleanup();
        task_swtch();
        // The tasks just run may have dropped a VC or broken a pipe: without this pass the idle
        // or broken process would wait for the next event to wake the poll.
        Slist.cleanup();
        if (unsigned char *lps = static_cast<unsigned char *>(task_QueryLPSPtr()))
            shm_put32(lps + CTRL_LPS_LOOPS, shm_get32(lps + CTRL_LPS_LOOPS) + 1);
    }
}

// Starts bin/ozksvc and goes on without waiting for it. A missing program is silently accepted,
// and a failed fork is only logged.
void start_ozksvc() {
    std::string path = rootpath("bin/ozksvc");
    if (!exists(path))
        return;
    pid_t pid = fork();
    if (pid < 0) {
        LMerror(0, 6031, (char *)nullptr);
        return;
    }
    if (pid != 0)
        return;
    closefds(0);
    // An ignored signal and the signal mask both survive exec. Without these resets the new
    // program would start with SIGCHLD possibly ignored, and could not collect its own children.
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const char *base = strrchr(path.c_str(), '/');
    execl(path.c_str(), base != nullptr ? base + 1 : path.c_str(), (char *)nullptr);
    // Reached only if exec failed. _exit keeps the child from running the parent's exit handlers
    // and flushing its buffered output a second time.
    _exit(0);
}

} // namespace

extern "C" int ctrl_inierr_add(const char *, const char *key, const char *text) {
    // Once the table is full, further errors are dropped. The result is -1 on every path, stored
    // or not.
    if (ninierrs >= CTRL_INIERR_MAX)
        return -1;
    CtrlIniErr &e = inierrs[ninierrs];
    e.key = lmstrdup(key != nullptr ? key : "");
    e.value = lmstrdup(text != nullptr ? text : "");
    if (e.key == nullptr || e.value == nullptr) {
        lmfree(e.key);
        lmfree(e.value);
        e.key = e.value = nullptr;
        return -1;
    }
    // 6122 when a value was given, 6123 when there was none. The count goes up only after both
    // copies exist, so a half-made entry is never reported.
    e.msgno = text != nullptr ? 6122 : 6123;
    ninierrs++;
    return -1;
}

extern "C" int ctrl_inierr_count(void) {
    return ninierrs;
}

// The entry still belongs to the table: its strings are freed by ctrl_inierr_report, so don't keep
// the pointer past that.
extern "C" const CtrlIniErr *ctrl_inierr_get(int i) {
    return i >= 0 && i < ninierrs ? &inierrs[i] : nullptr;
}

// Raises one alert for the whole batch, then logs and frees each entry. The table is empty
// afterwards, so a second run does nothing.
extern "C" void ctrl_inierr_report(void *) {
    if (ninierrs == 0)
        return;
    ServerAlertRaise(6061, (char *)nullptr);
    for (int i = 0; i < ninierrs; i++) {
        LMerror(0, uint32_t(inierrs[i].msgno), inierrs[i].key, inierrs[i].value, (char *)nullptr);
        lmfree(inierrs[i].key);
        lmfree(inierrs[i].value);
        inierrs[i] = CtrlIniErr{};
    }
    ninierrs = 0;
}

// The comparison is case-sensitive: "Winnt" gives 1, "WINNT" gives 0. Start-up ends on 0.
extern "C" int ctrl_product_type(const char *text) {
    if (text == nullptr)
        return 0;
    if (strcmp(text, "LanmanNT") == 0)
        return 2;
    if (strcmp(text, "ServerNT") == 0)
        return 3;
    if (strcmp(text, "Winnt") == 0)
        return 1;
    return 0;
}

// Reads comma-separated hexadecimal codes and ranges and sets their bytes to 1; others are
// untouched, so the caller clears the table first. The table needs 256 bytes. "1-3,ff" sets
// entries 1, 2, 3 and 255.
extern "C" void ctrl_smbdebug_parse(const char *text, unsigned char *table) {
    if (text == nullptr)
        return;
    const char *p = text;
    while (*p != '\0') {
        const char *end = strchr(p, ',');
        if (end == nullptr)
            end = p + strlen(p);
        char item[64];
        size_t n = size_t(end - p);
        // An item of 64 characters or more is skipped whole, not cut, since a cut number would
        // mark the wrong entry.
        if (n < sizeof item) {
            memcpy(item, p, n);
            item[n] = '\0';
            char *stop;
            errno = 0;
            unsigned long a = strtoul(item, &stop, 16), b = a;
            bool ok = stop != item && errno == 0;
            if (ok && *stop == '-') {
                char *from = stop + 1;
                b = strtoul(from, &stop, 16);
                ok = stop != from && errno == 0;
            }
            while (ok && (*stop == ' ' || *stop == '\t'))
                stop++;
            // A bad item is skipped and the rest still count: "5-2" fails a <= b, "100" exceeds
            // 255, and "1x" leaves text behind the number.
            if (ok && *stop == '\0' && b <= 255 && a <= b)
                memset(table + a, 1, b - a + 1);
        }
        p = *end != '\0' ? end + 1 : end;
    }
}

// "domain" in any case becomes the domain name plus a star, so with domain SALES the result is
// "SALES*". Other text is copied as it is, and null gives "*".
extern "C" void ctrl_power_address(const char *value, const char *domain, char *out, size_t size) {
    if (size == 0)
        return;
    if (value != nullptr && strcasecmp(value, "domain") == 0)
        snprintf(out, size, "%s*", domain != nullptr ? domain : "");
    else
        snprintf(out, size, "%s", value != nullptr ? value : "*");
}

// The numbered steps depend on their order: checks that need no state, the fork, the lock, then
// registry, shared memory, security data, listeners and services, and last the loop, which does
// not return.
extern "C" int ctrl_main(int, char **) {
    // 1.
    Ini_errfunc(ctrl_inierr_add);
    closefds(3);
    DebugSetProgramName("OZK.CTRL");

    // 2.
    if (geteuid() != 0) {
        AdtInitialize(nullptr, 0);
        WriteSystemLog("SERVER", 6016, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, nullptr, 0, 0);
        exit(1);
    }

    // 3.
    bool missing = false, audit = false;
    // Both users are looked up before giving up, so one start logs every missing account.
    for (const char *user : {"lmworld", "lanman"}) {
        if (lmgetpwnam(user) != nullptr)
            continue;
        if (!audit) {
            AdtInitialize(nullptr, 0);
            audit = true;
        }
        WriteSystemLog("SERVER", 6550, EVENTLOG_ERROR_TYPE, 0, 1, &user, nullptr, 0, 0);
        missing = true;
    }
    endpwent();
    if (missing)
        exit(1);

    // Set before the first stop_msg below; the checks above end with a plain exit(1), which the
    // starting program can still see because the fork has not happened yet.
    ctrl_stop_fn = stop_msg;
    ctrl_shutdown_fn = shutdown;

    // 4.
    signal(SIGHUP, SIG_IGN);
    // The parent leaves and the child becomes the server. The record lock in step 6 has to come
    // after this, because such locks are not inherited across fork.
    pid_t pid = fork();
    if (pid < 0)
        stop_msg(6031);
    if (pid > 0)
        exit(0);
    AdtInitialize(nullptr, 0);

    // 5.
    if (extinit() != 0)
        stop_msg(6001);
    set_fsize_limit();
    if (struct group *g = getgrnam("ozksrvgid"))
        if (setgid(g->gr_gid) != 0)
            OZK_TRACE("ozk.ctrl: setgid(%d) failed, errno %d\n", int(g->gr_gid), errno);
    FSI_init();
    FSI_setlognores(LogNoResource);
    FSI_setlogbadea(LogBadExtendedAttribute);
    setfdfuncs(FSI_needfds);
    // Files made from here on get exactly the mode they ask for, so each create call must pass the
    // permissions it really wants.
    umask(0);
    const char *lang = Ini_str_value(INI_LANG);
    if (lang != nullptr && *lang != '\0')
        setlocale(LC_CTYPE, lang);
    setlimits(0);
    if (chdir(OZKpath) != 0)
        stop_msg(6029);

    // 6.
    std::string lockpath = rootpath(".LCK.ctrl");
    lockfd = open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockfd < 0)
        stop_with(6027, lockpath.c_str());
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    // Taken without waiting. If another process holds the lock, a server is already running and
    // this one leaves silently with 0, without the shutdown steps. Record locks vanish when any
    // descriptor of the file is closed in this process, so .LCK.ctrl must not be opened and closed
    // elsewhere.
    if (fcntl(lockfd, F_SETLK, &fl) != 0) {
        if (errno == EACCES || errno == EAGAIN)
            exit(0);
        stop_msg(6028);
    }

    // 7.
    setpgid(0, 0);
    std::string ozkstart = rootpath("bin/ozkstart");
    // Only a failure to run the command is logged; the script's own exit status is ignored. It
    // runs before signals_start, as system() would get no status with SIGCHLD ignored.
    if (exists(ozkstart) && system(ozkstart.c_str()) == -1)
        LMerror(0, 6030, ozkstart.c_str(), (char *)nullptr);
    std::string ozksrv = rootpath("bin/ozk.srv");
    if (!exists(ozksrv))
        stop_with(6026, ozksrv.c_str());

    // 8.
    ctrlcom_set_ini_funcs();
    const char *compname = getozkname();
    if (listenerr() > 0)
        stop_msg(6044);

    // 9.
    BlobSetErrorFunction(SrvBlobWriteError);
    if (RegInit(1) != 0)
        LMerror(0, 6500, (char *)nullptr);
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        LMerror(1, 6500, (char *)nullptr);

    // 10.
    procparams_sync(hklm);
    ProcParams pp;
    procparams_read(hklm, &pp);
    // Repeats the earlier setlimits(0) with the configured value, which could not be read until
    // the registry was open.
    setlimits(pp.CoreOK);

    // 11.
    std::string regfile = rootpath("datafiles/registry");
    int regfd = open(regfile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (regfd < 0)
        stop_6501(__LINE__);
    // Held while shared memory is created and attached, and released on the failing path too,
    // before stop_msg.
    if (BlobLockStore(4, BLOB_LOCK_WRITE) != 0)
        stop_6501(__LINE__);
    if (procparams_create_shmem(&pp) != 0 || Shmem_attach() != 0) {
        BlobUnlockStore(4);
        stop_msg(6013);
    }
    BlobUnlockStore(4);
    close(regfd);

    // 12.
    task_SetLPS(Procstat);
    shm_put32(Procstat + CTRL_LPS_PID, uint32_t(getpid()));

    // 13.
    int ptype = ctrl_product_type(Ini_str_value(INI_PRODUCTTYPE));
    if (ptype == 0) {
        OZK_TRACE("ozk.ctrl: unknown ProductType %s\n", Ini_str_value(INI_PRODUCTTYPE));
        ctrl_shutdown(0);
    }
    scnts_set(SC_PRODUCTTYPE, ptype);
    scnts_set(SC_STATSTIME, int32_t(time(nullptr)));

    // 14.
    regparm_hklm = hklm;
    if (regparams_load() != 0)
        ctrl_shutdown(0);
    if (int32_t(SampCtrlInitialize()) < 0)
        stop_msg(6314);
    if (AclOpen(0) != 0)
        stop_msg(6311);
    // Repeated now that shared memory exists; the earlier calls had to pass null.
    AdtInitialize(Scnts, 0);
    uint32_t role = 0;
    if (GetNetlogonRole(&role) != 0)
        ctrl_shutdown(0);
    scnts_set(SC_DOMAINROLE, int32_t(role));

    // 15.
    AdtAuditSystemRestart(&SeSystemSubject);
    MBSCHAR_STRING name;
    RtlInitMbsCharString(&name, "msv1_0");
    AdtAuditPackageLoad(&SeSystemSubject, &name);
    for (const char *proc :
         {"Service Control Manager", "LAN Manager Server", "LAN Manager Redirector"}) {
        RtlInitMbsCharString(&name, proc);
        AdtAuditLogonProcessRegistration(&SeSystemSubject, &name);
    }

    // 16.
    if (task_create(nullptr, nullptr, 0, 1) == nullptr)
        stop_msg(6006);
    signals_start();
    // The result is a message number, 0 for success. Only 6035 takes the computer name as its
    // insertion.
    if (int r = listener_start(compname); r != 0)
        stop_with(r, r == 6035 ? compname : nullptr);
    // The datagram service announces at once: the base server type goes out with it (the print
    // and time-source bits follow below), not "not a server".
    scnts_set(SC_SERVERTYPE, int32_t(role == 3 ? 0x9803 : 0x1803));
    if (ctrl_dgram_start != nullptr)
        if (int r = ctrl_dgram_start(compname); r != 0)
            stop_msg(r);
    if (ctrl_nmpipe_start != nullptr)
        if (int r = ctrl_nmpipe_start(compname); r != 0)
            stop_msg(r);
    // These fill their control-pipe handlers before the pipe is opened; a request that met a null
    // handler would have its new pipe closed at once.
    actmon_install();
    autoadmin_install();
    browser_install();
    // Both 0 and -1 are accepted: the server runs on without a control pipe.
    if (ctrlcom_start() != 1)
        OZK_TRACE("ozk.ctrl: no control pipe\n");
    if (int r = mcpwork_start(); r != 0)
        stop_msg(r);
    if (ctrl_print_start != nullptr)
        ctrl_print_start();

    // 17.
    if (ctrl_svc_init != nullptr)
        ctrl_svc_init();
    if (ctrl_svc_report != nullptr)
        ctrl_svc_report("SERVER", 51);
    // Collected locally and published once in step 19. Role 3 with a printer share and the
    // time-source bit gives 0x9803 | 0x200 | 0x20 = 0x9A23.
    uint32_t type = role == 3 ? 0x9803 : 0x1803;
    if (Share_open(0x102) == -1)
        LMerror(1, 6014, (char *)nullptr);
    SHAREENTRY share;
    if (Share_read_next_printer(&share) == 1)
        type |= 0x200;

    // 18.
    unsigned char *trace = Scnts + SC_SMBTRACE;
    memset(trace, 0, CTRL_SMBTRACE_SIZE);
    const char *smbdebug = Ini_str_value(INI_SMBDEBUG);
    // The smbdebug list counts only while debug is off; with debug on the table stays all zero.
    if (!Ini_yes_value(INI_DEBUG) && smbdebug != nullptr && *smbdebug != '\0')
        ctrl_smbdebug_parse(smbdebug, trace);

    // 19.
    if (svc_listed("TIMESOURCE") == 0) {
        type |= 0x20;
        if (ctrl_svc_report != nullptr)
            ctrl_svc_report("TIMESOURCE", 19);
    }
    scnts_set(SC_SERVERTYPE, int32_t(type));
    scnts_set(SC_ELFRUNNING, 3);
    if (ctrl_svc_report != nullptr)
        ctrl_svc_report("EVENTLOG", 3);
    ElfWriteProductInfoEvent();
    WriteSystemLog("Eventlog", 0x80001775u, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, nullptr, 0,
                   0);

    // 20.
    REGISTRY_HANDLE *hklm2 = nullptr;
    if (uint32_t r = T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm2); r != 0)
        return int(r);
    uint32_t stamp = 0;
    REGISTRY_HANDLE *rel = open_key(hklm2, RELIABILITYKEY);
    // A missing key or value leaves 0, and then no time stamp is written.
    QvuRegQueryDword(rel, RELIABILITYKEY, "TimeStampInterval", 0, UINT32_MAX, 0, &stamp);
    close_key(rel);
    if (stamp != 0)
        ElfWriteTimeStamp(2, 1); // also keeps the periodic last-alive stamp
    T_RegCloseKey(hklm2);

    // 21.
    start_ozksvc();

    // 22.
    callout_add(ctrl_inierr_report, nullptr, 10, 0);

    // 23.
    intptr_t addon_args[1] = {0}; // the control daemon
    lmaddon_call(LMADDON_START, addon_args);
    task_start();
    main_loop();
}
