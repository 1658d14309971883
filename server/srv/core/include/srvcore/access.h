// Share checks, ACL checks with the per-session result cache, audited UNIX checks and object
// audits.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "secstore/security.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

extern "C" {
// The access granted on the tree connection (the tree unit provides it).
uint32_t tree_granted(const TreeConnect *tp);
}

// 1 when the request's tree grants every right of desired after generic mapping;
// ACCESS_SYSTEM_SECURITY and MAXIMUM_ALLOWED are ignored.
int treeaccess(SmbRequest *req, uint32_t desired);

// The ACL check of path for subject, through the session cache of the running request:
// nonzero when allowed; granted, status and audit bytes set. previously may be null.
uint8_t accesscheck(const char *path, FSI_pathid *name, SUBJECT_CONTEXT *subject,
                    ACCESS_MASK desired, BOOLEAN isdir, const GENERIC_MAPPING *mapping,
                    ACCESS_MASK *previously, ACCESS_MASK *granted, NTSTATUS *status,
                    uint8_t audit[2]);
// As accesscheck; a denial also writes a failure audit event.
uint8_t accesscheckaudit(const char *path, FSI_pathid *name, SUBJECT_CONTEXT *subject,
                         ACCESS_MASK desired, BOOLEAN isdir, const GENERIC_MAPPING *mapping,
                         ACCESS_MASK *previously, ACCESS_MASK *granted, NTSTATUS *status,
                         uint8_t audit[2]);
// The tree's and then the ACL's check (with failure audit) of desired on path for subject:
// true when both allow it, else false with the reply error set (the denial's status, or access
// denied, in class cls with code).
inline bool pathaccesscheck(SmbRequest *req, const char *path, FSI_pathid *name,
                            SUBJECT_CONTEXT *subject, ACCESS_MASK desired, BOOLEAN isdir,
                            ACCESS_MASK *granted, uint8_t audit[2], int cls, int code) {
    if (!treeaccess(req, desired)) {
        seterror(0xC0000022, cls, code);
        return false;
    }
    NTSTATUS st = 0;
    if (subject && accesscheckaudit(path, name, subject, desired, isdir, &SepFileMapping, nullptr,
                                    granted, &st, audit))
        return true;
    seterror(st ? uint32_t(st) : 0xC0000022, cls, code);
    return false;
}

// UNIX check of an access kind (UNIX_READ ... UNIX_APPEND): 1 allowed, 0 denied after a failure
// audit.
int audit_fileaccess(FSI_pathid *name, SUBJECT_CONTEXT *subject, int kind, uint8_t audit[2]);
// UNIX check for deleting or renaming an entry: kind 0 rename, 1 delete and move; flags 0x100
// rename, 0x80 delete and move. 1 allowed, 0 denied after a failure audit.
int audit_deleteaccess(FSI_pathid *name, SUBJECT_CONTEXT *subject, int kind, int flags,
                       uint8_t audit[2]);
// An object-open audit event when the first audit byte is nonzero.
void auditobject(SUBJECT_CONTEXT *subject, FSI_pathid *name, const uint8_t audit[2],
                 ACCESS_MASK mask, ACCESS_MASK granted, int success);
// Stores granted access and audit bytes in the object (may be null); a success audit when due.
void auditopen(SUBJECT_CONTEXT *subject, OpenFile *fp, const uint8_t audit[2], ACCESS_MASK desired,
               ACCESS_MASK granted, const char *path);
// The close audit event of an object whose audit bytes are nonzero.
void auditclose(SUBJECT_CONTEXT *subject, OpenFile *fp);

// The session's access cache: made with the session (null when AclCacheSize is 0), emptied,
// freed.
void *aclcache_new(uint32_t entries);
void aclcache_clear(SmbSession *s);
void aclcache_free(void *cache);
// The ACL-store generation: the change counter of blob type 0.
uint32_t aclstore_generation(void);
