// Performance log: CPU-time lines in <debugdir>/Perf-<pid>, apart from the debug trace. Its state
// and size limit come from the two [ozkserver] keys named "Obsolete", reachable only by id.
#include "core/debug.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/util.h"
#include "logfile.h"

#include <atomic>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/times.h>

namespace {

constexpr int kCheckEvery = 100;

// -1 means the keys are not read yet, 0 off, 1 on. The dump functions test it without the lock
// first, so a disabled log costs little.
std::atomic<int> pstate{-1};
const char *pprogname = "???";
// In units of 1024 bytes; -1 means no limit.
long long psizelimit = 1024;
FILE *plog;
char plogpath[PATH_MAX];
// The stream's own buffer: log_open hands 1024 bytes of it to setvbuf, so it must be at least that
// large and outlive plog.
char plogbuf[1024];
int count_dump = kCheckEvery;
int count_all = kCheckEvery;
pthread_mutex_t plock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

const char *text(const char *s) {
    return s ? s : "";
}

// Remembers whether it locked, so the destructor unlocks only what the constructor took, even if
// GetUseThread() changes in between.
struct PerfLock {
    bool locked;
    PerfLock() : locked(GetUseThread() != 0) {
        if (locked)
            pthread_mutex_lock(&plock);
    }
    ~PerfLock() {
        if (locked)
            pthread_mutex_unlock(&plock);
    }
};

void read_state() {
    PerfLock lock;
    // Another thread may have read the keys, or Perf_chgstate set a state, while this one waited
    // for the lock.
    if (pstate.load() != -1)
        return;
    // Stored before pstate, so the limit is in place once the state reads as on.
    psizelimit = Ini_int_value(INI_OBSOLETE_PERFSIZE);
    pstate.store(Ini_yes_value(INI_OBSOLETE_PERF) ? 1 : 0);
}

bool perf_open() {
    if (!ozklog::log_path(plogpath, sizeof plogpath, "Perf"))
        return false;
    Fdfuncs_use(1);
    plog = ozklog::log_open(plogpath, plogbuf);
    if (!plog)
        return false;
    fprintf(plog, "PROGRAM NAME: %s\nPERF FILE: %s\n\n\n", pprogname, plogpath);
    return true;
}

void perf_close() {
    if (plog) {
        fclose(plog);
        plog = nullptr;
    }
}

// Opens the log when needed and, every kCheckEvery + 1 lines of one writer, reopens a log at or
// past its limit.
bool perf_ready(int *counter) {
    if (!plog && !perf_open())
        return false;
    // Starting at 100, the counter lets 100 calls through; the 101st finds 0, resets it and checks
    // the size.
    if ((*counter)-- > 0)
        return true;
    *counter = kCheckEvery;
    // A limit of 1024 gives 1024 * 1024 - 256 = 1048320 bytes; a log at or past that, or one with
    // a stream error, is reopened.
    if (!ferror(plog) && (psizelimit == -1 || ftell(plog) < psizelimit * 1024 - 256))
        return true;
    perf_close();
    // The path depends on the process id, so within one process this truncates the same file and
    // writes the header again.
    if (!perf_open())
        return false;
    fprintf(plog, "++++ Truncated Log File ++++\nPROGRAM NAME: %s\n", pprogname);
    return true;
}

} // namespace

extern "C" {

void Perf_dump(const char *name, int number, const char *label, clock_t start_real,
               clock_t start_user, clock_t start_sys, long, long, int index) {
    if (pstate.load(std::memory_order_relaxed) == -1)
        read_state();
    if (pstate.load(std::memory_order_relaxed) != 1)
        return;
    PerfLock lock;
    // The state is tested again because Perf_chgstate or Perf_stop may have switched the log off
    // before the lock was taken.
    if (pstate.load() != 1 || !perf_ready(&count_dump))
        return;
    struct tms t;
    clock_t real = times(&t);
    // Differences are in clock ticks as times() counts them, so the start values must come from
    // times() too. A start_user of 120 and a tms_utime of 150 print 30_user.
    fprintf(plog, "%s/%d\t%s[%d]=%d_user:%d_sys:%d_real\n", text(name), number, text(label), index,
            int(t.tms_utime - start_user), int(t.tms_stime - start_sys), int(real - start_real));
}

// The start times come in another order than in Perf_dump: user, system, then real.
void Perf_dump_all(const char *name, int number, const char *label, clock_t start_user,
                   clock_t start_sys, clock_t start_real, int index) {
    if (pstate.load(std::memory_order_relaxed) == -1)
        read_state();
    if (pstate.load(std::memory_order_relaxed) != 1)
        return;
    PerfLock lock;
    if (pstate.load() != 1 || !perf_ready(&count_all))
        return;
    struct tms t;
    clock_t real = times(&t);
    fprintf(plog, "%s/%d\t%s[%d]=%d, %s=%d, %s=%d\n", text(name), number, text(label), index,
            int(real - start_real), "utime", int(t.tms_utime - start_user), "stime",
            int(t.tms_stime - start_sys));
}

int Perf_chgstate(int newstate) {
    PerfLock lock;
    int prev = pstate.load();
    // State 2 switches the log off but keeps the file open, so a later 1 continues it. 0 and -1
    // close it, and the next open truncates it; -1 also makes the next dump read the keys again.
    if (newstate == 2) {
        pstate.store(0);
        if (plog)
            fflush(plog);
    } else {
        pstate.store(newstate > 0 ? 1 : (newstate == -1 ? -1 : 0));
        if (newstate <= 0)
            perf_close();
    }
    return prev;
}

void Perf_stop(void) {
    PerfLock lock;
    perf_close();
    pstate.store(0);
}

void PerfFlush(void) {
    PerfLock lock;
    if (plog)
        fflush(plog);
}

void PerfSetProgramName(const char *name) {
    // Only the pointer is kept, so the string must stay valid while the log is in use. A null name
    // or one of 20 or more characters leaves the old name.
    if (name && strnlen(name, 20) <= 19)
        pprogname = name;
}

} // extern "C"
