// The tools run library calls that change a store with the stop signals held, so that a
// SIGTERM or SIGINT cannot leave a half-written store behind.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Blocks (hold != 0) or unblocks (hold == 0) SIGTERM and SIGINT.
void hold_signals(int hold);

#ifdef __cplusplus
}
#endif
