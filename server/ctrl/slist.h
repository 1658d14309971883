// The list of server processes, the distribution of virtual circuits over them, their start and
// their cleanup. Runs in ozk.ctrl's single cooperative scheduler: nothing here locks.
#pragma once

#include "core/ini.h"
#include "core/scnts.h"

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRVPROC_BROKEN 0x1
#define VCNAME_SIZE 20 // 16-byte name and a flag byte (bit 0 remote boot), padded
#define VCNAME_RIPL 0x1
#define VCBYTE_ANY 254 // matches any network/second byte in remove

typedef struct SrvProc {
    struct SrvProc *forw;
    struct SrvProc *back;
    int32_t pid;
    int pipe;
    int32_t vccount;
    unsigned char *procstat; // its Procstat slot or null
    int slot;                // slot number, -1 without one
    int flags;
    int nvcs;               // entries of vcnames
    unsigned char *vcnames; // nvcs entries of VCNAME_SIZE
    time_t idlesince;
    struct SlistOutbox *outbox; // messages waiting for room on the pipe, or null
} SrvProc;

// Hooks of the units built on the list (null: nothing). end_hook runs when a process record is
// about to go (wake the tasks waiting on its pipe); shareuse_drop drops its share uses;
// vcname_removed tells the activity monitor.
extern void (*slist_end_hook)(SrvProc *p);
extern void (*slist_shareuse_drop)(int32_t pid);
extern void (*slist_vcname_removed)(const char *name, int net, int vc);
// Reader registered for each new process's pipe (fpoll handler; arg1 is the record).
extern int (*slist_reader)(void *arg1, intptr_t arg2, intptr_t events);

typedef struct SlistOps {
    SrvProc *(*add)(int32_t pid, int pipe);
    void (*free)(SrvProc *p);
    SrvProc *(*find_pipe)(int pipe);
    int32_t (*pid_of_pipe)(int pipe);
    int (*pipe_of_pid)(int32_t pid);
    void (*lock)(void);
    SrvProc *(*choose)(void);
    void (*cleanup)(void);
    void (*perr)(int pipe);
    int (*list_pipes)(int **out, int exclude);
    int (*count)(void);
    int (*remove_vcname)(SrvProc *p, const char *name, int net, int vc);
    int (*add_vcname)(SrvProc *p, const char *name, int net, int vc);
    SrvProc *(*find_name)(const char *name, SrvProc *cursor);
    void (*pwchange)(const void *payload, int len);
    int (*clientcount)(const char *name);
    void (*unlock)(void);
} SlistOps;
extern const SlistOps Slist;

// Scnts word access (0 when the segment is not attached).
int32_t scnts_get(uint32_t off);
void scnts_set(uint32_t off, int32_t v);
void scnts_add(uint32_t off, int32_t delta); // never below 0

SrvProc *slist_head(void); // first record (newest) or null
int slist_records(void);   // records including broken ones
// 1 for the local redirector's own connections (name ending in "~X").
int slist_is_local(const char *name);
// Starts ozk.srv, handing it client (descriptor, 88-byte record) when client >= 0. 1 and the new
// record in *out, 0 on failure.
int slist_start(int client, const unsigned char *record, SrvProc **out);
// One record of a group that slist_write sends.
typedef struct SlistPiece {
    const void *data;
    int len;
} SlistPiece;
// Writes n records to the process at pipe, one message each, as one group that nothing else
// comes between, without ever blocking or waiting: when the pipe has no room (or earlier
// groups still wait) the group is kept and written by the poll loop once there is room. No
// room for mcpwork_write_wait seconds, a failed write or more than 16 MiB kept mark the
// process broken (its pipe shut). 0 when written or kept; -1 when the pipe is not a running
// process's or the process was marked broken.
int slist_write(int pipe, const SlistPiece *pieces, int n);
// Ends one process: close, wake, Procstat slot, SIGKILL, names, record.
void slist_end(SrvProc *p);
// Ends every process (shutdown).
void slist_end_all(void);
// Clock of the idle rules; tests replace it.
extern time_t (*slist_now)(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// The callback for every lanman.ini key (Ini_set_all_funcs): arg is a new process's pipe, to
// which the key goes as a tuple without blocking the scheduler (a failure fails that process's
// start); changes (arg -1) send nothing.
void slist_tuple_func(IniKeyId id, int arg);
#ifdef __cplusplus
}
#endif
