// The frame of the service daemons (ozk.alerter, ozk.nvalert, ozk.repl, ...): one table per
// daemon gives its names, its single-instance guard, what it joins and its hooks; svcd_main
// runs start-up, reports the service started and becomes the main-loop task "T0".
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Single-instance guards: a write lock on a lock file under the root, or a bit of the server
// flags byte (Scnts SC_FLAGS) that is already set.
#define SVCD_GUARD_LOCKFILE 1
#define SVCD_GUARD_BIT 2

// Bits of the server flags byte.
#define SVCD_FLAG_NETLOGON_PAUSED 0x02
#define SVCD_FLAG_BROWSER 0x04
#define SVCD_FLAG_ALERTER 0x08
#define SVCD_FLAG_REPLICATOR 0x10

// What a signal of the table does: nothing (ignored); run the stop routine and exit with the
// row's code; or run the stop routine and send the signal again with its default action.
#define SVCD_SIG_IGNORE 1
#define SVCD_SIG_STOP 2
#define SVCD_SIG_STOP_RESEND 3

// Events of the frame.
#define SVCD_EV_FORK 6031
#define SVCD_EV_TASK 6006
#define SVCD_EV_QUEUE 6007
#define SVCD_EV_MAILSLOT 6041
#define SVCD_EV_STOPPED 6321
#define SVCD_EV_REGISTRY 6500

// Flags of svcd_event.
#define SVCD_FATAL 1
#define SVCD_LOG 2
#define SVCD_ALERT 4

typedef struct SvcdSignal {
    int sig; // 0 ends the table
    int action;
    int code; // exit code of SVCD_SIG_STOP
} SvcdSignal;

typedef struct SvcDaemon {
    const char *debug_name; // trace program name, "OZK.ALERTER"
    const char *service;    // status records and event source, "ALERTER"
    const char *usage_name; // name in the usage line, "ozk.alerter"
    int closefds;           // close descriptors from 1 up before the fork
    int audit_before_fork;  // audit without shared memory before the fork
    int guard;              // SVCD_GUARD_*
    const char *lockfile;   // under the root, ".LCK.nva"
    int lock_event;         // warning when the lock file cannot be made or locked (0: none)
    int lock_refused_event; // 1 when the refused lock also writes lock_event
    uint8_t running_bit;    // set while running (0: none)
    int registry;           // 0 none, 1 HKEY_LOCAL_MACHINE, 2 that and HKEY_USERS
    int ledger;             // SampDmnInitialize
    int ledger_event;       // fatal report when it fails
    int shmem;              // attach the shared memory
    int shmem_event;        // fatal report when it fails
    int stopped_pid;        // the stopped record carries the process id
    int debug_callback;     // debug and debugpat changes set the trace state again
    // Hooks; null when the daemon has none. Each returns 0 or makes its own report.
    int (*before_lock)(void); // after the debug state: the daemon's own checks (nvalert)
    int (*setup)(void);       // configuration, queues, tasks, mailslots
    int (*ready)(void);       // after the accounts library, before the started report
    void (*stop)(void);       // the daemon's part of stopping (mailslots, registrations)
    void (*poll_end)(void);   // fpoll_poll returned 0 or less (null: stop, exit 0)
    const SvcdSignal *signals;
} SvcDaemon;

// Called before svcd_main by a daemon that reports running itself once it is ready for work
// (ozk.browser): the started record is then start pending (status 1) with this code.
void svcd_start_pending(uint32_t code);

// Called before svcd_main by a daemon that sends every status record of its service state itself
// (ozk.dmn, whose service may stay unstarted until a start control): the frame then sends no
// started record. The stopped record is still the frame's.
void svcd_own_status(void);

// Runs the daemon of d; never returns.
[[noreturn]] void svcd_main(const SvcDaemon *d, int argc, char **argv);

// One event of the running daemon: flags SVCD_LOG or SVCD_FATAL write it with type under the
// service's name (a fatal one as an error), SVCD_ALERT also raises an ADMIN alert with its
// expanded text; inserts end with a null. A fatal report then writes 6321, stops, exits 1.
void svcd_event(int flags, int type, uint32_t event, ...);
// The one event routine behind the daemons' own (alert_event, nva_event, repl_event): as
// svcd_event with the event source given and the inserts ended by a null or an empty entry.
void svcd_vevent(int flags, int type, const char *source, uint32_t event, va_list ap);
// The fatal report of event with inserts ended by a null; never returns.
[[noreturn]] void svcd_fatal(uint32_t event, ...);

// Runs the stop routine once: the daemon's stop hook, the stopped record, the running bit off.
void svcd_stop(void);

// The open HKEY_LOCAL_MACHINE of a daemon that connects the registry, else null.
struct REGISTRY_HANDLE *svcd_hklm(void);

// The -d flag of the command line.
int svcd_debug_flag(void);

// The server flags byte: set, clear, test (0 without shared memory).
void svcd_flag_set(uint8_t bit);
void svcd_flag_clear(uint8_t bit);
int svcd_flag_test(uint8_t bit);

#ifdef __cplusplus
}
#endif
