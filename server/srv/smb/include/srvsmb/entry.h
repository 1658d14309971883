// Entry points of ozk.srv that the IPC, worker, search and tree units provide; the tests link
// recording fakes in their place.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"

struct TaskQueue;

#define MCP_DROPAVC 1

struct McpPiece {
    uint32_t length;
    const void *data; // null ends the list
};

extern "C" {
int mcpsend(int type, const McpPiece *pieces, const uint32_t *param);
void ipc_task(void);
int smbwork_start(void);
SECURITY_TOKEN *anon_token(const char *domain);
void *dirsearch_newtable(void);
void dirsearch_freetable(void *table);
void tree_free(TreeConnect *tp, SmbSession *ses);
const char *tree_sharename(const TreeConnect *tp);
uint8_t *tree_flagsp(TreeConnect *tp);
// Open disk files (open-file objects of kind 1, no special opens) in the session's trees.
int ses_diskopens(SmbSession *s);

extern TaskQueue *srv_smbq;
}
