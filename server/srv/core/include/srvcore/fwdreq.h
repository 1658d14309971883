// Requests of ozk.ctrl served by ozk.srv outside the SMB road: the request source of forwarded
// remote-administration transactions, idle-client deletion, automatic-administration admission,
// the print-share access check of tree connect and the open-mode access mask.
#pragma once

#include <stdint.h>

#include "srvsmb/entry.h"

struct IpcContext;

// The transaction read from a forwarded request: the reply limits, the counts, the setup words
// and the pieces of the remote-administration request that follows the name.
struct FwdTrans {
    uint32_t rplimit; // reply parameter limit (the forwarded word + 8)
    uint16_t rdlimit; // reply data limit
    uint16_t tpcount; // total parameter count
    uint16_t tdcount; // total data count
    uint16_t nsetup;
    uint16_t *setup; // allocated copy of the setup words
    const char *name;
    const unsigned char *params; // parameter block: API number, descriptors, parameters
    const unsigned char *data;   // data block
    uint8_t flags;               // 0x08 forwarded
};
#define FWD_MAXPIECES 12

// The pair of operations of the request source for requests from ozk.ctrl.
struct ReqSource {
    int (*getreq)(IpcContext *ctx, int *nsetup, uint16_t **setup, const char **name, FwdTrans *ts);
    int (*fwdpieces)(IpcContext *ctx, const FwdTrans *ts, const McpPiece **pieces);
};
extern const ReqSource FwdReqSource;

int fwd_getreq(IpcContext *ctx, int *nsetup, uint16_t **setup, const char **name, FwdTrans *ts);
int fwd_pieces(IpcContext *ctx, const FwdTrans *ts, const McpPiece **pieces);
void fwd_free(FwdTrans *ts);

int mcp_deleteclient(IpcContext *ctx);
int mcp_letemin(IpcContext *ctx);
// The callout of _mcp_DELETECLIENT: closes the idle sessions of the client name (an allocated
// copy, freed here).
void deleteclient_expire(void *name);
// Seconds of idleness after which a deleted client's sessions are closed.
#define DELETECLIENT_DELAY 900

// Access check of a tree connection to a print share: non-zero when granted; on denial the
// request's error is set.
int printshare_check(const char *share, int openmode);
uint32_t openmode_access(int openmode);

extern "C" {
uint32_t ApiAccessToSpoolMask(int openmode);
void PrintMapGenericMask(int mapping, uint32_t generic, uint32_t *mask);
int PrintAccessCheck(int kind, uint32_t access, const char *user, const char *path, void *a,
                     void *b);
}
