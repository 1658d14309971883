// The pieces the namespace units share: status and errno mapping, the type of an object, and the
// oplock, open and audit steps of a removal.
#pragma once

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "secstore/acl.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/copymove.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/namespace.h"
#include "srvsmb/oplock.h"
#include "srvsmb/openreg.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "srvsmb/wildcard.h"
#include "core/scnts.h"

namespace nspriv {

// Small inline helpers that turn failures into reply errors and carry out the shared steps of a
// removal. They work on the device, inode and mode already stored in a path id, so the caller must
// have looked the object up first.
constexpr uint32_t kTypeMask = 0170000, kDirType = 0040000;
constexpr ACCESS_MASK kAddSubdir = 0x4, kDeleteChild = 0x40, kDelete = 0x10000;

// Hands the status back so that a caller can set the error and return it in one statement.
inline uint32_t fail(uint32_t status, int cls, int code) {
    seterror(status, cls, code);
    return status;
}

// Compares the whole type field, not one bit: 040755 & 0170000 gives 040000, a directory, while
// 0100644 gives 0100000.
inline bool is_dir(const FSI_pathid &p) {
    return (p.xs.st.st_mode & kTypeMask) == kDirType;
}

struct ErrRow {
    int err;
    uint32_t status;
    int cls, code;
};

// A failed removal by errno.
inline constexpr ErrRow kPurgeErrors[] = {
    {EPERM, 0xC0000022, 1, 5},   {EACCES, 0xC0000022, 1, 5},  {EBUSY, 0xC0000022, 1, 5},
    {ETXTBSY, 0xC0000022, 1, 5}, {EROFS, 0xC0000022, 1, 5},   {ENOENT, 0xC0000034, 1, 2},
    {EFAULT, 0xC0000103, 1, 3},  {ENOTDIR, 0xC0000103, 1, 3},
};

// The first matching row wins, and an errno without a row, such as ENOSPC in kPurgeErrors, gets
// the general failure at the end. As the reply keeps its first error, delete_file clears that
// error before calling this.
template <size_t N> inline uint32_t map_errno(const ErrRow (&rows)[N], int err) {
    for (const ErrRow &r : rows)
        if (r.err == err)
            return fail(r.status, r.cls, r.code);
    return fail(0xC0000001, 2, 1);
}

// Breaks other clients' oplocks on an object.
inline void break_oplocks(FSI_pathid *p) {
    struct stat st = pathid_stat(p);
    waitoplockbreak(p->xs.st.st_dev, p->xs.st.st_ino, &st);
}

inline bool open_elsewhere(SmbRequest *req, FSI_pathid *p) {
    return Filedata_notopen(p->xs.st.st_dev, p->xs.st.st_ino, 0, tree_key(req->tree), req->pid) ==
           -1;
}

// audit holds what the caller's earlier access check filled in; a first byte of 0 means no record
// is written.
inline void audit_success(SUBJECT_CONTEXT *subj, FSI_pathid *p, const uint8_t audit[2],
                          ACCESS_MASK mask, ACCESS_MASK granted) {
    if (audit[0])
        auditobject(subj, p, audit, mask, granted, 1);
}

} // namespace nspriv
