// Stopping ozk.ctrl from any unit: the start-up and main loop install the real routines; until
// then (unit tests) a stop only leaves a trace line.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reports message msgno (not fatal) and runs the shutdown with signal 0.
extern void (*ctrl_stop_fn)(int msgno);
// The shutdown with signal number sig (0: a stop).
extern void (*ctrl_shutdown_fn)(int sig);

void ctrl_stop(int msgno);
void ctrl_shutdown(int sig);

#ifdef __cplusplus
}
#endif
