// Request workers of ozk.ctrl: the pool of tasks that serves the control messages server
// processes send, the reader of each server process's pipe, the exchange routines with which
// ozk.ctrl sends its own requests and waits for the replies, and the handlers for virtual
// circuits, share uses and the requests relayed to the other server processes.
#pragma once

#include "slist.h"
#include "svc/ctrlmsg.h"
#include "tasks/queue.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of the print-queue tick on MCPQ.
#define MCPW_TICK (-2)
// Longest wait of a write on a full pipe before the process counts as broken (seconds).
#define MCPW_WRITE_WAIT 30
// Pieces in which a payload that cannot be allocated is read and dropped.
#define MCPW_DISCARD_PIECE 80

// The request a worker serves: its task's per-task pointer.
typedef struct McpRequest {
    int pipe;               // of the requesting server process
    int32_t pid;            // that process's id (a descriptor number may be reused)
    CtrlMessage req;        // the request header
    unsigned char *payload; // req.length bytes, or null
    CtrlMessage reply;      // reply header; handlers set reply.length
    void *rpayload;         // reply payload (lmmalloc), freed after sending
    int noreply;            // the requester vanished: nothing is sent
    char name[16];          // task name "M%d"
} McpRequest;

// A handler serves mcp_current().
typedef void (*McpHandler)(void);
// Handlers by message type; the units of named pipes, mailslots, services and the browser
// channel fill their rows.
extern McpHandler mcp_handlers[CTRL_MCP_TYPES];

// Allocates MCPQ and starts two workers; installs the pipe reader and the end hook. 0, or the
// message number to stop with: 6037 (no queue), 6007 (no worker).
int mcpwork_start(void);
// The request of the running worker, or null.
McpRequest *mcp_current(void);
// The task id that requests of the running task carry (never 0 or -5).
int32_t mcp_taskid(void);
// Queues the print-queue tick for a worker; one asked for before mcpwork_start is queued by it.
void mcpwork_queue_tick(void);
extern void (*mcpwork_print_tick)(void);

// Writes n bytes to a server process's pipe without blocking the scheduler: a full pipe makes
// the calling task wait for room at most MCPW_WRITE_WAIT seconds (outside a task it is not
// waited for). A message another task is writing to the same pipe is waited for first, so
// messages never interleave. 0, or -1 with nothing more written; the caller marks the process
// broken.
int mcp_write(int pipe, const void *buf, int n);
// mcp_write followed by the pass of descriptor passfd, the two kept together.
int mcp_write_fd(int pipe, const void *buf, int n, int passfd);
// The same with the descriptor first (a client hand-off: the connection, then its record).
int mcp_write_fd_first(int pipe, int passfd, const void *buf, int n);
// 1 while a task is in the middle of a message to pipe (others must not write to it now).
int mcp_writing(int pipe);
// Sends hdr (its length word gives the payload's size) and the payload. 0; -1 when the write
// failed, the process then being marked broken and its pipe shut.
int mcp_send_request(int pipe, const CtrlMessage *hdr, const void *payload);
// Waits for the reply to the running task's request on pipe and reads it: hdr gets the whole
// header. With max 0 *payload receives an allocated buffer of the reply's length (null for 0),
// else the reply is read into the max bytes at *payload. The reply length (0 or more); -1 when
// the wait failed or the reply had another type or a length outside [min, max] (the process is
// then marked broken); -2 when a passed descriptor interrupted the read.
int mcp_wait_reply(int pipe, int type, CtrlMessage *hdr, void **payload, uint32_t min,
                   uint32_t max);

// The fpoll reader of a server process's pipe and the hook run before a process record goes.
int mcpwork_reader(void *proc, intptr_t unused, intptr_t events);
void mcpwork_end_hook(SrvProc *p);

// Pool state, for the monitor and the tests.
int mcpwork_idle(void);
int mcpwork_workers(void);
TaskQueue *mcpwork_queue(void);

// Replaceable for tests: the message log (default LMerror, not fatal), the payload allocator
// (default lmmalloc) and the write wait in seconds.
extern void (*mcpwork_error)(int msgno, const char *insertion);
extern void *(*mcpwork_alloc)(size_t n);
extern int mcpwork_write_wait;

#ifdef __cplusplus
}
#endif
