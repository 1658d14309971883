// The IPC task of ozk.srv: everything that arrives on the pipe to ozk.ctrl (passed client
// connections, control-message requests and replies), the control-message sender mcpsend and
// the handlers of the requests ozk.ctrl sends to a server process.
#pragma once

#include <stdint.h>

#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"

// The IPC task's context. It begins with a request context, so that seterror and the
// forwarded-transaction source work on it like on a worker's request.
struct IpcContext {
    SmbRequest req;
    CtrlMessage msg;         // header of the message at hand
    unsigned char *payload;  // its payload, null for none
    CtrlMessage rhdr;        // the reply header
    unsigned char *rpayload; // reply payload (lmmalloc'd), freed with the message
};

// A handler's result: 0 done (the IPC task sends the reply when the type's send flag is set),
// 1 done without a reply, negative failure.
typedef int (*McpHandler)(IpcContext *ctx);
struct McpEntry {
    McpHandler handler;
    uint8_t wait;  // the request expects a reply
    uint16_t send; // the IPC task sends the handler's reply
    uint16_t spare;
};
// The 39 entries of ozk.srv's dispatch table, by message type.
const McpEntry *mcp_entry(int type);
// Installs the handler of a type whose unit is built later; -1 for a type outside the table.
int mcp_sethandler(int type, McpHandler handler);

// Descriptor of the pipe to ozk.ctrl (0 in the server process).
extern int srv_pipefd;
// Ends the process after the pipe to ozk.ctrl failed: every session closed, exit status 1.
[[noreturn]] void ipc_end(IpcContext *ctx);

// Marks the session of that client name and index pair and its trees for disconnection and
// queues it to the workers; 1 when found, else 0.
int ses_markdelete(const char *name, int net, int vc, int reason);

// Continues a client whose negotiate was read before the hand-off (negotiate_passed; tests
// record the calls instead).
extern void (*ipc_negotiate_passed)(int fd, SmbSession *s, int client_index, int row,
                                    uint16_t pid, uint16_t mid);

// Tells ozk.ctrl to forget a virtual circuit: _mcp_DROPAVC with the name, a NUL and the two bytes.
void ses_dropvc(const char *name, uint8_t net, uint8_t vc);

// The reply-slot cookie of a record: its index with the wait generation in the high bits.
int32_t mcp_cookie(const SrvTaskRec *rec);
// Takes one readiness report's worth of input from the pipe (a passed connection, a request or a
// reply); the IPC task's loop body after its wait (tests drive it directly).
void ipc_take(IpcContext *ctx);
// A zeroed IPC context with its buffers, or null.
IpcContext *ipc_newcontext(void);

// Handlers of this unit (also reached through the table).
int mcp_autodisc(IpcContext *ctx);
int mcp_tunables(IpcContext *ctx);
int mcp_delsess(IpcContext *ctx);
int mcp_pwchange(IpcContext *ctx);
