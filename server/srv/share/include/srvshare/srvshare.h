// Share administration inside ozk.srv: creating, checking, reading and deleting shares in the
// share database, their security descriptors in the ACL store, and the notices a deletion sends
// to this process's trees and, through ozk.ctrl, to the other server processes. The callers (the
// remote-administration share handlers and the server-service managers) send the replies.
#pragma once

#include <stdint.h>

#include "secstore/security.h"
#include "secstore/share.h"

struct SmbRequest;

// The share-add request of the remote-administration handlers (in memory only).
struct ShareAddRequest {
    char name[13];
    char pad1;
    uint16_t type;
    char *remark; // may be null
    uint16_t perm;
    uint16_t maxuses;
    uint16_t curuses; // ignored
    char *path;       // may be null
    char passwd[9];   // ignored; the first byte is cleared
    char pad2;
};

// The server service's share-information record (levels 2 and 502), passed with the conversion
// flag; reserved and sd are read at level 502 only.
struct SsShareInfo {
    char *name;
    uint32_t type;
    char *remark;
    uint32_t perm;
    uint32_t maxuses;
    uint32_t curuses;
    char *path;
    char *passwd;
    uint32_t reserved; // the descriptor's length
    PSECURITY_DESCRIPTOR sd;
};

// A stored share as the replies describe it; the strings belong to the record until
// srvshare_infofree. Levels 0 and 1 fill only the first one and three fields.
struct ShareInfoRecord {
    char *name;
    uint32_t type;
    char *remark;
    uint32_t perm;
    uint32_t maxuses;
    uint32_t curuses;
    char *path;
    char *passwd; // always null
};

// The special-share bit of a share type.
#define SHARE_TYPE_SPECIAL 0x80000000u

extern "C" {

// Creates a share from a ShareAddRequest (or, with convert, from an SsShareInfo at level 2 or
// 502). 0 or a status; on an invalid parameter *parmerr (when given) gets the index of the bad
// field: 1 name, 3 type, 4 remark, 8 path. A refused request writes nothing.
int srvshare_add(SmbRequest *req, void *record, int level, uint32_t *parmerr, int convert);
// Whether the share may be deleted; on success *copy is a new upper-case copy of the name for
// srvshare_delete.
int srvshare_delcheck(const char *name, int reserved, char **copy);
// Deletes the share of a name copy from srvshare_delcheck; frees the copy and clears *copy.
int srvshare_delete(char **copy);
int srvshare_remove(const char *name, int reserved);
// The share's record for an information level, in a new entry the caller frees with
// Share_se_free.
int srvshare_getentry(const char *name, int level, SHAREENTRY **out);
// Whether a device or path is shared, and the type of the share.
int srvshare_checkdevice(SmbRequest *req, const char *device, uint16_t *type);
NTSTATUS srvshare_querysd(SUBJECT_CONTEXT *subject, const char *name, uint32_t info,
                          PSECURITY_DESCRIPTOR *out);
// Replaces the share's file descriptor with a self-relative one (prepared in place).
NTSTATUS srvshare_setsd(SUBJECT_CONTEXT *subject, const char *name, PSECURITY_DESCRIPTOR sd);
// The share-administration check: 0 or 65.
int srvshare_access(const char *name, uint32_t type);
// Fills out from a stored share for level 0, 1 or 2: 0, or -1 when out of memory.
int srvshare_info(SmbRequest *req, int level, ShareInfoRecord *out, const SHAREENTRY *share);
void srvshare_infofree(ShareInfoRecord *rec);
// Connections to a share (null: all shares) across the server processes, 0xFFFF when ozk.ctrl
// cannot be asked.
uint16_t mcp_getlinks(SmbRequest *req, const char *name);

// Test hook: the home directory ADMIN$ shares, in place of the server account's.
void srvshare_sethome(const char *home);
}
