// Results of a remote-administration request that other server processes answered (joined by
// ozk.ctrl) merged into this process's reply cells, the head of a forwarded request's reply and
// the reply a forwarded request sends back to ozk.ctrl.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"

// Status of a merge whose answer breaks its own bounds.
#define RAP_MERGE_BAD 2140
// Status of a merge without answer data.
#define RAP_MERGE_NONE 0xFFFF

// The merged answer in reply-cell form. Pointer cells refer to the answer, which the request
// registered as a block: keep it until the reply is packed.
struct RapMerged {
    uint16_t counts[3];  // the answer's three count words
    uint16_t *cells;     // params: blocks x the parameter cells; then the entries' cells
    uint32_t ncells;     // cells allocated
    uint32_t paramcells; // cells of the blocks' parameters (they come first)
    uint32_t fill;       // cells written
    uint32_t entries;    // entries unpacked, all blocks
    uint32_t auxentries;
    uint32_t consumed; // answer bytes the entries took
};

// The answer's bytes while one block is unpacked: offsets resolve against base with the block's
// converter; nothing outside [start, end) is read.
struct RapAnswer {
    SmbRequest *req;
    const unsigned char *start, *end;
    const unsigned char *base;
    uint16_t conv;
    uint32_t ref; // the answer's block reference
};
struct RapCellSink {
    uint16_t *cells;
    uint32_t count, pos;
};

// One entry of descriptor desc at *src into sink (cursor and consumed total advanced); *aux gets
// an N item's value (-1 without). 0, or -1 when the entry breaks the answer's or sink's bounds.
int rap_unpack_entry(RapAnswer *s, const unsigned char **src, const char *desc, RapCellSink *sink,
                     uint32_t *consumed, int *aux);
// The reply parameters of descriptor desc at *src into sink; *entries gets the e item's value
// (-1 without). 0 or -1 as above.
int rap_unpack_fixed(RapAnswer *s, const unsigned char **src, const char *desc, RapCellSink *sink,
                     int *entries);

// Merges the answer (type _mcp_TRANSALL or _mcp_TRANSONE) to req's relayed request: 0 with
// *blocks and *status (0, a block's refused status, RAP_MERGE_BAD, RAP_MERGE_NONE), or -1 out of
// memory. res->cells is lmmalloc'd (free with rap_mergefree).
int rap_merge(SmbRequest *req, const McpReply *answer, RapMerged *res, int *blocks, int *status);
void rap_mergefree(RapMerged *res);

// Writes the three result words of a forwarded request (records given, records packed,
// auxiliary records) into words 1 to 3 of its 8-byte forwarding head (req->fwdstate, kept apart
// from the reply parameters, which a handler may replace); returns the third.
int rap_fwd_header(SmbRequest *req);

// Relays req's remote-administration request (parameters and data as the client sent them) to
// the other server processes through ozk.ctrl, as _mcp_TRANSALL (every process answers) or
// _mcp_TRANSONE (the first that serves it answers), and waits: 0 with *answer (the task's reply,
// valid until its next exchange with ozk.ctrl), 2140 when it could not be sent or answered, or
// -1 with the out-of-memory SMB error. A relayed request is never relayed again (2140).
int rap_relay(SmbRequest *req, int type, const McpReply **answer);

struct IpcContext;
// Sends a forwarded request's answer to ozk.ctrl: the reply header, the forwarding head (status
// and the three result words), the reply parameters with their status and converter words, and
// the data without its gap, in one write when a buffer can be had. 0, or -1 when a write failed.
int rap_forwardreply(IpcContext *ctx, int status);
// Handler of _mcp_TRANSALL and _mcp_TRANSONE: runs the forwarded request here (in a temporary
// session of the system subject when the context has none) and answers it. 0, -1 when it could
// not be run (the IPC task answers 0xFFFF), -2 when the answer could not be written.
int mcp_transfwd(IpcContext *ctx);
