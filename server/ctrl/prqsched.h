// The print-queue schedule of ozk.ctrl: print-queue shares with print hours are held outside
// their window and released inside it; on each print-queue tick one server process (or a
// one-pass ozk.srv -p) is asked to do it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Share perm bit of a queue held because it is outside its print hours.
#define PRQ_HELD 0x0800
#define PRQ_LASTMINUTE 1439

// Installs ctrl_print_start and the print tick of the request workers.
void prqsched_install(void);
void prqsched_start(void);
// 1 when a queue with window start..stop (minutes) and perm needs to be held or released at
// secs seconds after local midnight, else 0.
int prq_needs_action(int start, int stop, uint16_t perm, int secs);
// Reloads the list from the share database: 0, or -1.
int prqsched_load(void);
// One print-queue tick.
void prqsched_tick(void);
// Entries of the list, and the list forgotten (tests).
int prqsched_count(void);
void prqsched_reset(void);
// The one-pass server process starts (tests count them).
extern int prqsched_spawns;

#ifdef __cplusplus
}
#endif
