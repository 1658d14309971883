// Server add-on modules: shared objects ending in ".so" in the directory of [ozkserver]
// lmaddonpath that export "lmaddon"; at most 10 are loaded, on the first lmaddon_call. And
// setlimits, the process's file and core limits.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LMADDON_MAX 10
#define LMADDON_SYMBOL "lmaddon"

// Events.
#define LMADDON_LOAD 0   // args: the address of the context word (uintptr_t *)
#define LMADDON_START 1  // args[0]: 0 control daemon, 1 server process
#define LMADDON_NEWSMB 2 // before every SMB; 0 skips the request
#define LMADDON_ENDSMB 3 // after every SMB; 0 skips finishing it
#define LMADDON_USER 4   // args: session, user name, text; 0 fails the request with 3734

// The entry every module exports. args points to the caller's argument words (intptr_t[]), for
// event 0 to the context word, which holds task id + 12 + 4 x the module's index during each
// call from a task (0 outside a task).
typedef int (*LmaddonEntry)(int event, void *args);

// Calls every loaded entry in load order: 0 as soon as one returns 0, else 1 (also when nothing
// is loaded).
int lmaddon_call(int event, void *args);

// The open-files soft limit raised to the hard limit; the core size limit unlimited when
// core_allowed is set, else 0.
void setlimits(int core_allowed);

#ifdef __cplusplus
}
#endif
