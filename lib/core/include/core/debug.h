// Debug trace and performance log of every program: one file per process, Debug-<pid> in the
// debug directory, gated by the lanman.ini keys debug and debugpat.
//
// A trace statement asks Debug_filter with its own source-file name and line; on 1 the prefix is
// written and the log lock is held: write the rest of the line on _lg and end it with Debug_flush.
// OZK_TRACE does all three.
#pragma once

#include <stdio.h>
#include <sys/times.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The open log stream; null while no log is open.
extern FILE *_lg;
// The trace state: -1 not read yet, 0 off, 1 on. Only the unit changes it (Debug_chgstate); the
// trace statements test it before calling, so a statement costs one load and one branch when off.
extern int _lgstate;

// Called through the GOT directly (no PLT stub): it is on every hot path.
__attribute__((noplt)) int Debug_filter(const char *file, int line);
// try_lock: only try the log lock and skip the size check (for code that must not wait);
// *nolock tells RawDebug_flush whether the lock is held (0) or not (1).
int RawDebug_filter(const char *file, int line, int try_lock, int *nolock);
void Debug_flush(void);
void RawDebug_flush(int nolock);

int Debug_chgstate(int state);
void Debug_stop(void);
int Debug_getstate(void);
int Debug_hexdump(const char *file, int line, const char *label, const void *data, int length);
void Debug_setprint(void (*hook)(FILE *));
void DebugSetProgramName(const char *name);

// Installs the SIGUSR1 handler that toggles tracing when [ozkserver] debugsignal is a yes word.
// The signal stays held except inside the waits that accept it (svr5 signal nap).
void Debug_signal_init(void);

void Perf_dump(const char *name, int number, const char *label, clock_t start_real,
               clock_t start_user, clock_t start_sys, long reserved1, long reserved2, int index);
void Perf_dump_all(const char *name, int number, const char *label, clock_t start_user,
                   clock_t start_sys, clock_t start_real, int index);
int Perf_chgstate(int state);
void Perf_stop(void);
void PerfFlush(void);
void PerfSetProgramName(const char *name);

#ifdef __cplusplus
}
#endif

// One trace line from the calling source file: OZK_TRACE("open %s failed\n", path).
#define OZK_TRACE(...)                                                                             \
    do {                                                                                           \
        if (__builtin_expect(__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) != 0, 0) &&              \
            Debug_filter(__FILE_NAME__, __LINE__)) {                                               \
            fprintf(_lg, __VA_ARGS__);                                                             \
            Debug_flush();                                                                         \
        }                                                                                          \
    } while (0)

// The try-lock form, for code that must not wait for the log lock (task switch, poll loop,
// shared-memory lock waits).
#define OZK_TRACE_TRY(...)                                                                         \
    do {                                                                                           \
        int ozk_trace_nolock_ = 1;                                                                 \
        if (__builtin_expect(__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) != 0, 0) &&              \
            RawDebug_filter(__FILE_NAME__, __LINE__, 1, &ozk_trace_nolock_)) {                     \
            fprintf(_lg, __VA_ARGS__);                                                             \
            RawDebug_flush(ozk_trace_nolock_);                                                     \
        }                                                                                          \
    } while (0)
