// Named-pipe broker of ozk.ctrl: pipe server programs register over control-pipe code-1 channels
// and create, connect and disconnect pipe instances; server processes open, wait for, query and
// close pipes with control messages. Each instance's data path is a stream pipe pair made here.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Requests on a code-1 channel (first byte of a record).
#define NMP_MAKE 2
#define NMP_CONNECT 3
#define NMP_DISCONNECT 4
#define NMP_QUERY 5
#define NMP_CLOSE 6
#define NMP_CONFIRM 12

// The longest record read from a channel.
#define NMP_READMAX 64
// Connect flag in byte 2: the connect must not wait for a client.
#define NMP_NOWAIT 0x80

// Pipe mode bits.
#define NMP_MAXINST 0x00FF // maximum instances, 0xFF unlimited
#define NMP_READMSG 0x0100
#define NMP_TYPEMSG 0x0400

// Instance states.
#define NMI_CREATED 1
#define NMI_LISTENING 2
#define NMI_CONNECTED 3
#define NMI_CLIENTWAIT 5

// Results (Net/DOS error numbers).
#define NMP_OK 0
#define NMP_EINVFUNC 1
#define NMP_ENOPATH 3
#define NMP_ENOFILES 4
#define NMP_EACCESS 5
#define NMP_ENOMEM 8
#define NMP_EINVAL 87
#define NMP_EBADPIPE 230
#define NMP_EBUSY 231
#define NMP_ENOTCONN 233

// Start hook of ozk.ctrl: queue "PIPEQ", task "pipe", the code-1 channel handler and the
// handlers of _mcp_OPENPIPE, _mcp_WAITPIPE, _mcp_INFOPIPE and _mcp_CLOSEPIPE. 0, or the message
// number to stop with.
int pipeserv_start(const char *compname);

// Registers a pipe server program's channel (ozk.ctrl's end of a code-1 pipe).
void pipeserv_channel(int fd);
// Serves one readiness report of a channel (the pipe task's loop body; tests call it).
void pipeserv_serve(int fd, int events);

// State, for the tests and the monitor.
int pipeserv_instances(const char *name); // -1 for an unknown pipe
int pipeserv_state(uint32_t id);          // state of the instance with that id, 0 when none
int pipeserv_waitpending(const char *name);
int pipeserv_channels(void);

#ifdef __cplusplus
}
#endif
