// Tree connections: the record binding a session to one share, the connect core of
// TREE_CONNECT and TREE_CONNECT_ANDX, the share-use bookkeeping with ozk.ctrl and the disconnect
// that closes everything opened through the tree.
#pragma once

#include <stdint.h>

#include "core/scnts.h"
#include "secstore/share.h"
#include "srvsmb/smbsrv.h"

// Tree flags.
#define TREE_DISCONNECT 0x01  // to be disconnected by the SMB worker
#define TREE_FILESMARKED 0x02 // an open was marked for closing by an administrator

// Scnts words: connections to disk shares and to print shares.

// Reply bytes of _mcp_CANILINK that refuse the connect.
#define TREE_LINK_NOMEM 8
#define TREE_LINK_TOOMANY 71

struct TreeConnect {
    SHAREENTRY *share;
    void *filemap; // FID -> open-file object
    uint8_t flags;
    SmbSession *session;
    uint32_t ctime;
    uint32_t granted;
    uint8_t audit[2];
    uint32_t serial; // the tree's key in the open-file table and in control messages
};

// The TID, or -1 with the reply error set. converted: the path is already in the server code set.
int tree_connect(SmbRequest *req, char *path, const char *password, uint32_t pwlen, char *device,
                 int converted);
int tree_attach(SmbRequest *req, char *device, SHAREENTRY *share);
TreeConnect *tree_new(SmbRequest *req, SHAREENTRY *share);
void tree_disconnect(SmbRequest *req);

// Counts a disk or print connection in or out of the shared counters.
void tree_countconn(int type, int delta);

// Handlers.
void smb_treeconnect(SmbRequest *req);
void smb_treeconnectx(SmbRequest *req);
void smb_treedisconnect(SmbRequest *req);
void smb_closetreedisc(SmbRequest *req);

// The native file-system name sent from dialect level 4 (computed once per process; tests reset).
const char *tree_fsname(void);
void tree_resetfsname(void);

extern "C" {
void tree_free(TreeConnect *tp, SmbSession *ses);
const char *tree_sharename(const TreeConnect *tp);
uint8_t *tree_flagsp(TreeConnect *tp);
const char *tree_root(const TreeConnect *tp);
uint32_t tree_granted(const TreeConnect *tp);
void *tree_filemap(TreeConnect *tp);
void tree_closemarked_files(SmbRequest *req, TreeConnect *tp);
// Marks this process's tree connections of the share (exact name) for disconnection.
void tree_markshare(const char *name);
int ses_diskopens(SmbSession *s);
}
