// Exact-length reads and one-buffer writes on the stream pipes between ozk.ctrl and ozk.srv,
// with the task's status markers showing the wait. The routines never close the pipe.
#pragma once

#include "core/scnts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads exactly n bytes. After MaxIpcReadCount (Scnts) short reads it waits until the pipe is
// readable instead of trying again; in a task (single-threaded scheduler) it never receives on
// a pipe with nothing there, but waits through the poll loop, so a message arriving in pieces
// holds up no other task. 0; -1 failure or hang-up; -2 a passed descriptor lay at the
// head of the stream (it is received and closed).
int spiperead(int pipe, void *buf, int n);
// Reads exactly n bytes with plain receives: 0, or -1 on any failure or at the end of the pipe.
int spipereadall(int pipe, void *buf, int n);
// One pipe_send of the n bytes; its result.
int spipewrite(int pipe, const void *buf, int n);

// Attempts of spiperead between waits when Scnts has no value.
#define SPIPE_DEFAULT_READCOUNT 50

#ifdef __cplusplus
}
#endif
