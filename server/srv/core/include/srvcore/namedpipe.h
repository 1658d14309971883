// Named pipes over SMB: the pipe object behind a "\PIPE\<name>" open, its reads and writes inside
// the cooperative task world, the named-pipe subcommands of TRANSACTION, and the hand-off points
// to the in-process RPC pipes.
#pragma once

#include <stdint.h>

#include "srvsmb/fileobj.h"
#include "srvsmb/ipc.h"
#include "srvsmb/smbsrv.h"
#include "tasks/task.h"

#define NP_MAXWRITERS 16
#define NP_DEFTIMEOUT 50

// State word (DOS named-pipe form).
#define NPS_NONBLOCK 0x8000
#define NPS_TYPEMSG 0x0400
#define NPS_READMSG 0x0100
#define NPS_INPROC 0x0500

// Pipe status.
#define NPST_DISCONNECTED 1
#define NPST_CONNECTED 3
#define NPST_CLOSING 4

// TRANSACTION subcommands.
#define NPC_SETSTATE 0x01
#define NPC_RAWREAD 0x11
#define NPC_QUERYSTATE 0x21
#define NPC_QUERYINFO 0x22
#define NPC_PEEK 0x23
#define NPC_TRANSACT 0x26
#define NPC_RAWWRITE 0x31
#define NPC_WAIT 0x53
#define NPC_CALL 0x54

struct NamedPipe {
    int fd;          // stream to the serving program; -1 when broken, closed or in-process
    uint32_t handle; // instance id from ozk.ctrl, or the connection slot of an in-process pipe
    Task *reader;
    Task *writers[NP_MAXWRITERS]; // the first may write
    int nwriters;
    uint32_t timeout;
    uint16_t state; // 0: not fetched yet
    uint16_t status;
    uint16_t namelen;
    uint8_t omode; // 0 read, 1 write, 2 read/write
    uint8_t inproc;
    int32_t msgleft; // unread bytes of the current message, -1 unknown
    SmbSession *ses; // the session that opened it
    void *owner;     // the open-file object holding the pipe (set by the open-file layer)
    char name[1];    // after "\PIPE\", lower case; allocated to its length
};

// The request data of one TRANSACTION subcommand and the reply buffers it fills.
struct NpTrans {
    uint16_t fid;
    const char *name; // "\PIPE\<name>" of the wait and call subcommands
    uint32_t timeout; // the transaction's Timeout
    const unsigned char *params;
    uint32_t nparams;
    const unsigned char *data;
    uint32_t ndata;
    unsigned char *rparams;
    uint32_t rparamsize, rparamcount;
    unsigned char *rdata;
    uint32_t rdatasize, rdatacount;
};

// Opens a pipe; name is the part after "\PIPE\" (a leading "\PIPE\" or "/pipe/" is skipped),
// mode the SMB open mode. Null with the error set on failure.
NamedPipe *np_open(const char *name, int mode);
// The open-file object of a pipe open (mode: the SMB access; FO_PIPEMODE is added): the pipe
// opened, the pipe layer installed as the objects' pipe operations. Null with the error set.
OpenFile *fo_pipeopen(const char *name, uint32_t mode);
// Bytes read (0 when nothing could be read); *remaining gets the rest of the current message,
// 0 when it was read whole, -1 when its size is unknown.
int np_read(NamedPipe *p, void *buf, int length, int *remaining);
// length, or -1 with the error set.
int np_write(NamedPipe *p, const void *data, int length, int band);
void np_close(NamedPipe *p);
// The state word of an open-file object's pipe, 0 when it is no pipe.
uint16_t np_state(void *openfile);
// Closes every pipe handle of the session on which a task waits.
void np_wakeall(SmbSession *ses);
// Waits until the pipe (the part after "\PIPE\") has a listening instance: 0, or a DOS error
// code (121 time-out).
int np_waitname(const char *name, uint32_t ms);

// TRANSACTION subcommands: 0 done, 234 more data, -1 failed with the error set (np_call returns
// a DOS error code instead, as the call subcommand reports it).
int np_setstate(SmbRequest *req, NpTrans *t);
int np_rawwrite(SmbRequest *req, NpTrans *t);
int np_querystate(SmbRequest *req, NpTrans *t);
int np_queryinfo(SmbRequest *req, NpTrans *t, int stateonly);
int np_peek(SmbRequest *req, NpTrans *t);
int np_transact(SmbRequest *req, NpTrans *t);
int np_wait(SmbRequest *req, NpTrans *t);
int np_call(SmbRequest *req, NpTrans *t);
// Runs subcommand code; -1 with 0xC0000010 for a code that is no pipe subcommand.
int np_subcommand(SmbRequest *req, NpTrans *t, int code);

// Handler of _mcp_WAKEPIPE; np_init installs it.
int np_wakepipe(IpcContext *ctx);
void np_init(void);
// The fpoll callback of a broker pipe.
int np_pollcb(void *pipe, intptr_t fd, intptr_t events);

// Hooks of the open-file layer. fidpipe finds the pipe behind a FID of the request's tree: 0 with
// *pipe, 1 no such FID, 2 the FID is no pipe. ofpipe gives an open-file object's pipe (null: no
// pipe; default: the pipe of an object fo_pipeopen made). closehandle closes the object holding
// a pipe and deletes its FID (default: np_close).
extern int (*np_fidpipe)(SmbRequest *req, uint16_t fid, NamedPipe **pipe);
extern NamedPipe *(*np_ofpipe)(void *openfile);
extern void (*np_closehandle)(NamedPipe *pipe);

// In-process RPC pipes (the RPC side of ozk.srv provides them).
extern "C" {
int rpcsrv_exists(const char *name);
int rpcsrv_connect(uint32_t *slot, const char *name);
int rpcpipe_write(uint32_t slot, const void *data, int length);
int rpcpipe_read(uint32_t slot, void *buf, int *length, int *flags);
void rpcpipe_close(uint32_t slot);
}
