// Debug trace: one file per process, <debugdir>/Debug-<pid>, switched by [ozkserver] debug and
// filtered by source-file name with the patterns of debugpat.
#include "core/debug.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/util.h"
#include "logfile.h"

#include <atomic>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

extern "C" {
FILE *_lg = nullptr;
int _lgstate = -1;
}

namespace {

constexpr int kMaxPatterns = 50;
constexpr int kCheckEvery = 100;

// The state (-1 not read yet, 0 off, 1 on), read without the lock on every trace statement.
inline std::atomic_ref<int> state() {
    return std::atomic_ref<int>(_lgstate);
}
// Set while the debug key is being read, so that lanman.ini's own trace and its reset of the
// state do not recurse into the first use.
bool reading;
// Re-entry guard of the log opening.
bool opening;

const char *progname = "???";
int microflag;
int linecount = kCheckEvery;
void (*print_hook)(FILE *);

char logpath[PATH_MAX];
char logbuf[1024];

char patbuf[INI_MAXTEXT + 1];
const char *accepts[kMaxPatterns];
const char *rejects[kMaxPatterns];
int naccept, nreject;
// Changes whenever the patterns are parsed, which empties every thread's verdict cache.
std::atomic<unsigned> pattern_gen{1};

// Recursive: a trace statement may run while the same thread is inside the unit (allocation
// failure while opening, a signal handler at a wait).
pthread_mutex_t loglock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
thread_local int held;

void lock_log() {
    pthread_mutex_lock(&loglock);
    held++;
}

bool try_lock_log() {
    if (pthread_mutex_trylock(&loglock) != 0)
        return false;
    held++;
    return true;
}

void unlock_log() {
    if (held > 0) {
        held--;
        pthread_mutex_unlock(&loglock);
    }
}

// Takes the lock in a threaded process; true when taken.
bool lock_if_threaded() {
    if (!GetUseThread())
        return false;
    lock_log();
    return true;
}

int first_use() {
    bool locked = lock_if_threaded();
    if (state().load(std::memory_order_relaxed) == -1 && !reading) {
        reading = true;
        int on = Ini_yes_value(INI_DEBUG) ? 1 : 0;
        reading = false;
        int expected = -1;
        state().compare_exchange_strong(expected, on);
    }
    if (locked)
        unlock_log();
    return state().load(std::memory_order_relaxed);
}

void add_pattern(const char **list, int *count, const char *pat) {
    if (*count < kMaxPatterns)
        list[(*count)++] = pat;
}

void parse_patterns() {
    naccept = nreject = 0;
    pattern_gen.fetch_add(1, std::memory_order_relaxed);
    const char *value = Ini_str_value(INI_DEBUGPAT);
    snprintf(patbuf, sizeof patbuf, "%s", value ? value : "");
    char *save = nullptr;
    for (char *tok = strtok_r(patbuf, ";, \t|", &save); tok;
         tok = strtok_r(nullptr, ";, \t|", &save)) {
        if (tok[0] != '!') {
            add_pattern(accepts, &naccept, tok);
        } else if (tok[1] != '\0') {
            add_pattern(rejects, &nreject, tok + 1);
        } else {
            // A lone "!" takes the next token, split at blanks and tabs only.
            tok = strtok_r(nullptr, " \t", &save);
            if (!tok)
                break;
            add_pattern(rejects, &nreject, tok);
        }
    }
}

void write_header() {
    fprintf(_lg, "PROGRAM NAME: %s\nDEBUG FILE: %s\nTIME:        %s\n", progname, logpath,
            ozklog::ctime_text(time(nullptr)));
    fputs("\tAccepted files: ", _lg);
    for (int i = 0; i < naccept; i++)
        fprintf(_lg, "%s ", accepts[i]);
    fputs("\n\tRejected files: ", _lg);
    for (int i = 0; i < nreject; i++)
        fprintf(_lg, "!%s ", rejects[i]);
    fputs("\n\n", _lg);
}

bool open_log() {
    if (opening || state().load(std::memory_order_relaxed) == 0)
        return false;
    opening = true;
    microflag = Ini_yes_value(INI_MICRODEBUG);
    bool ok = ozklog::log_path(logpath, sizeof logpath, "Debug");
    if (ok) {
        // The descriptor-release callback may trace; it must not reach the log being opened.
        int saved = state().exchange(0);
        Fdfuncs_use(1);
        int expected = 0;
        state().compare_exchange_strong(expected, saved);
        _lg = ozklog::log_open(logpath, logbuf);
        ok = _lg != nullptr;
    }
    if (ok) {
        parse_patterns();
        write_header();
    }
    opening = false;
    return ok;
}

void close_log() {
    if (_lg) {
        fclose(_lg);
        _lg = nullptr;
    }
}

bool matches_patterns(const char *file) {
    for (int i = 0; i < nreject; i++) {
        if (ematch(file, rejects[i]))
            return false;
    }
    if (naccept == 0)
        return true;
    for (int i = 0; i < naccept; i++) {
        if (ematch(file, accepts[i]))
            return true;
    }
    return false;
}

// The verdict per source-name pointer; the name is kept too, so a reused buffer holding another
// name is matched afresh.
struct Verdict {
    const char *ptr;
    unsigned gen;
    bool ok;
    char name[27];
};

bool source_accepted(const char *file) {
    thread_local Verdict cache[64];
    unsigned gen = pattern_gen.load(std::memory_order_relaxed);
    uintptr_t h = reinterpret_cast<uintptr_t>(file);
    Verdict &v = cache[(h ^ (h >> 6) ^ (h >> 12)) & 63];
    if (v.ptr == file && v.gen == gen && strncmp(v.name, file, sizeof v.name) == 0)
        return v.ok;
    bool ok = matches_patterns(file);
    size_t n = strlen(file);
    if (n < sizeof v.name) {
        v.ptr = file;
        v.gen = gen;
        v.ok = ok;
        memcpy(v.name, file, n + 1);
    }
    return ok;
}

void write_prefix(const char *file, int line) {
    if (microflag) {
        struct timeval tv;
        time_t t;
        int usec;
        if (gettimeofday(&tv, nullptr) == 0) {
            t = tv.tv_sec;
            usec = int(tv.tv_usec);
        } else {
            usec = 990099 + 100 * errno;
            t = time(nullptr);
        }
        fprintf(_lg, "%s:%-11s %4d %8.8s.%06d ", progname, file, line, ozklog::ctime_text(t) + 11,
                usec);
    } else {
        fprintf(_lg, "%-11s %4d %8.8s ", file, line, ozklog::ctime_text(time(nullptr)) + 11);
    }
}

// Every kCheckEvery + 1 lines: reopen (truncate) a log at or past debugsize or in error.
bool size_check() {
    if (linecount-- > 0)
        return true;
    linecount = kCheckEvery;
    long long limit = Ini_int_value(INI_DEBUGSIZE);
    if (!ferror(_lg) && (limit == -1 || ftell(_lg) < limit * 1024 - 256))
        return true;
    close_log();
    if (!open_log())
        return false;
    fprintf(_lg, "++++ Truncated Log File ++++\n%s\n\n", ozklog::ctime_text(time(nullptr)));
    return true;
}

} // namespace

extern "C" {

int RawDebug_filter(const char *file, int line, int try_lock, int *nolock) {
    int st = state().load(std::memory_order_relaxed);
    if (st == 0)
        return 0;
    if (st != 1 && first_use() != 1)
        return 0;
    if (!file)
        file = "";

    if (!try_lock) {
        *nolock = 0;
        if (GetUseThread())
            lock_log();
    } else {
        *nolock = (GetUseThread() && try_lock_log()) ? 0 : 1;
    }
    auto refuse = [nolock]() {
        if (*nolock == 0)
            unlock_log();
        *nolock = 1;
        return 0;
    };

    if (state().load(std::memory_order_relaxed) != 1)
        return refuse();
    if (!_lg && !open_log())
        return refuse();
    if (!source_accepted(file))
        return refuse();
    if (*nolock == 0 && !size_check())
        return refuse();
    write_prefix(file, line);
    if (print_hook)
        print_hook(_lg);
    return 1;
}

int Debug_filter(const char *file, int line) {
    if (state().load(std::memory_order_relaxed) == 0)
        return 0;
    int nolock = 1;
    return RawDebug_filter(file, line, 0, &nolock);
}

void RawDebug_flush(int nolock) {
    if (_lg)
        fflush(_lg);
    if (nolock == 0)
        unlock_log();
}

void Debug_flush(void) {
    RawDebug_flush(0);
}

int Debug_chgstate(int newstate) {
    int prev = state().load(std::memory_order_relaxed);
    if (prev == -1)
        first_use();
    bool locked = lock_if_threaded();
    if (newstate == 2) {
        state().store(0);
        if (_lg)
            fflush(_lg);
    } else {
        state().store(newstate > 0 ? 1 : (newstate == -1 ? -1 : 0));
        if (newstate <= 0)
            close_log();
    }
    if (locked)
        unlock_log();
    return prev;
}

void Debug_stop(void) {
    bool locked = lock_if_threaded();
    close_log();
    state().store(0);
    if (locked)
        unlock_log();
}

int Debug_getstate(void) {
    return state().load(std::memory_order_relaxed);
}

int Debug_hexdump(const char *file, int line, const char *label, const void *data, int length) {
    int nolock = 1;
    if (!RawDebug_filter(file, line, 0, &nolock))
        return 0;
    static const char hex[] = "0123456789ABCDEF";
    // The dump is formatted into a block and handed to the line-buffered log in pieces of many
    // lines, so a large dump costs a few writes instead of one write per line.
    fprintf(_lg, "%s at 0x%p:\n", label ? label : "", data);
    if (!data) {
        fputs("\tNULL input pointer\n", _lg);
    } else {
        char block[4096];
        int used = 0;
        constexpr int kLine = 16 * 3 + 16 + 1;
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (int off = 0; off < length; off += 16) {
            if (used + kLine > int(sizeof block)) {
                fwrite(block, 1, size_t(used), _lg);
                used = 0;
            }
            char *w = block + used;
            int n = length - off < 16 ? length - off : 16;
            for (int i = 0; i < 16; i++) {
                w[0] = i < n ? hex[p[off + i] >> 4] : ' ';
                w[1] = i < n ? hex[p[off + i] & 15] : ' ';
                w[2] = ' ';
                w += 3;
            }
            for (int i = 0; i < n; i++) {
                unsigned char c = p[off + i];
                *w++ = char(c >= 0x20 && c <= 0x7E ? c : '.');
            }
            *w++ = '\n';
            used = int(w - block);
        }
        fwrite(block, 1, size_t(used), _lg);
    }
    RawDebug_flush(nolock);
    return 1;
}

void Debug_setprint(void (*hook)(FILE *)) {
    print_hook = hook;
}

void DebugSetProgramName(const char *name) {
    if (name && strnlen(name, 20) <= 19)
        progname = name;
}

} // extern "C"
