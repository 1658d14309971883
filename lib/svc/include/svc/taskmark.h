// Task status markers: the fields of the running task's status slot (in its process's Procstat
// record) that ozk.ctrl and ozk.srv keep current for the monitor tools. The task library owns
// the high nibble of the state byte; the programs own its low nibble and the flags byte.
#pragma once

#include "tasks/task.h"

#define TASKMARK_FLAGS 7              // low nibble task kind, high nibble wait state
#define TASKMARK_STATE TASK_LPS_STATE // low nibble I/O kind

// Task kinds.
#define TK_MAINLOOP 1
#define TK_IPC 2
#define TK_SMBWORKER 3
#define TK_DATAGRAM 4
#define TK_REQUEST 5
#define TK_LISTENER 6
#define TK_NMPIPE 7
#define TK_CTRLPIPE 8

// Wait states (high nibble of the flags byte).
#define TW_RUNNING 0x00
#define TW_TASKQUEUE 0x10
#define TW_HANDLER 0x20
#define TW_ANNOUNCE 0x30
#define TW_DATAGRAM 0x40
#define TW_PIPEWRITE 0x60
#define TW_PIPEREAD 0x70

// I/O kinds (low nibble of the state byte).
#define TIO_NONE 0
#define TIO_PASSEDCLIENT 1
#define TIO_NETRECV 2
#define TIO_NETSEND 3
#define TIO_PIPECLOSE 5
#define TIO_PIPEREAD 6
#define TIO_PIPEWRITE 7

#ifdef __cplusplus
// Each setter keeps the other nibble; without a slot (no status record, task number above 54)
// nothing is written.
inline void taskmark_kind(int kind) {
    if (unsigned char *s = task_QueryThisPerTaskPtr())
        s[TASKMARK_FLAGS] = (unsigned char)((s[TASKMARK_FLAGS] & 0xF0) | (kind & 0x0F));
}
inline void taskmark_wait(int wait) {
    if (unsigned char *s = task_QueryThisPerTaskPtr())
        s[TASKMARK_FLAGS] = (unsigned char)((s[TASKMARK_FLAGS] & 0x0F) | (wait & 0xF0));
}
inline void taskmark_io(int io) {
    if (unsigned char *s = task_QueryThisPerTaskPtr())
        s[TASKMARK_STATE] = (unsigned char)((s[TASKMARK_STATE] & 0xF0) | (io & 0x0F));
}
#endif
