// How a file's UNIX owner maps to a SID and back, for the file ACL layer.
#pragma once

#include "core/fsi.h"
#include "secstore/security.h"

// The SID that owns a file (path record or open file) as the token sees it, into sid (68 bytes).
NTSTATUS srv_getsidofunixowner(FSI_pathid *name, FSI_fid *file, SECURITY_TOKEN *token, void *sid,
                               BOOLEAN nolookup);
// Makes the UNIX user of owner the file's owner (group kept).
NTSTATUS srv_setunixownerfromsid(FSI_pathid *name, FSI_fid *file, PSID owner,
                                 SECURITY_TOKEN *token);
// Installs both callbacks in the file ACL layer.
void ownermap_install(void);
