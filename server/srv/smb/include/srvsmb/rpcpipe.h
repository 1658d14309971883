// In-process RPC pipes: the transport table through which the RPC run time serves ozk.srv's own
// named pipes, the pipe server records and connection slots behind it, and the calls with which
// the named-pipe layer hands an SMB client's opens, writes, reads and closes to the run time.
#pragma once

#include <stdint.h>

#include "rpc/rpcint.h"
#include "tasks/task.h"

struct SmbRequest;

#define RPCPIPE_TAG_LIVE 0x4C6D7841u
#define RPCPIPE_TAG_FREED 0x46524545u
// The pipe's buffer and the largest fragment a bind may agree on: the largest multiple of 8
// the 16-bit sizes hold, so the client's own offer (4280 from the usual clients) stands.
#define RPCPIPE_BUFSIZE 65528
#define RPCPIPE_OPENMODE 2
#define RPCPIPE_PIPEMODE 0x8500
// Slot indexes are 16 bits wide in a slot handle.
#define RPCPIPE_MAXSLOTS 0xFFFF

// Connection slot states.
#define RPCSLOT_FREE 0
#define RPCSLOT_CONNECTING 1
#define RPCSLOT_CONNECTED 2
#define RPCSLOT_CLOSING 3

// One connection of a pipe: what the run time knows as a connection descriptor.
struct RpcPipeSlot {
    uint8_t state;
    uint8_t gen; // bumped when the slot is freed, so stale handles name nothing
    RpcAssociation *assoc;
    Task *wtask; // the SMB task waiting for the RPC side to take its written data
    uint8_t wpresent;
    const unsigned char *wdata;
    uint32_t wleft;
    Task *rpctask; // the RPC worker waiting for its reply to be read
    Task *rtask;   // the SMB task waiting for a reply
    unsigned char *rbuf;
    uint32_t rbufsize;
    const unsigned char *rdata; // null when no reply is pending
    uint32_t rleft;
    char *user; // account name of the SMB user who opened the pipe
    SmbRequest *req;
};

// A pipe address, and the listening descriptor once the endpoint is set up: one allocation of
// length bytes, the texts at its end.
struct RpcPipeServerRecord {
    uint32_t tag;
    uint32_t length;
    uint16_t openmode;
    uint16_t pipemode;
    uint32_t nslots; // maximum calls + 1
    uint16_t outsize;
    uint16_t insize;
    Task *waiter; // the SMB task waiting for a connection
    RpcPipeSlot *slots;
    TaskSem *sem;       // serialises connection setup on the pipe
    const char *opener; // account name of the SMB user whose open is being accepted
    uint8_t number;     // the record's place among the listening records, from 1
    uint16_t netlen;    // network-address part of text
    char text[];        // network address (empty when none), then the endpoint
};

extern "C" {
extern RpcTransportOps np_inprocess_ops;

// 1 when a listening ncacn_np endpoint of this process serves the pipe name.
int rpcsrv_exists(const char *name);
// Connects a new client to the pipe: 0 with *slot, 3 no such endpoint (or no memory), 1130 the
// pipe's semaphore cannot be made, 1764 no connection slot came free.
int rpcsrv_connect(uint32_t *slot, const char *name);
// Hands the client's written bytes to the RPC side and waits until they are taken: 0, or -1
// when the connection is gone.
int rpcpipe_write(uint32_t slot, const void *data, int length);
// Reads pending reply bytes, waiting for a reply when none is pending; *flags 0x02 when more
// of the reply remains. 0 (with *length 0 when the connection is gone).
int rpcpipe_read(uint32_t slot, void *buf, int *length, int *flags);
void rpcpipe_close(uint32_t slot);
void rpcpipe_release(uint32_t slot);
}

// The slot behind a handle, null when the handle names no live slot.
RpcPipeSlot *rpcpipe_slot(uint32_t slot);
// The listening record with that number (from 1), or null.
RpcPipeServerRecord *rpcpipe_record(uint8_t number);
