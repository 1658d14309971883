// Copying and moving files and whole directory trees inside the server: COPY and MOVE, and the
// tree copy that moves directories between file systems.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvsmb/smbsrv.h"

// The move flag of copy_tree and copy_entry: times, mode, owner and group go with each copy, and
// the sources are removed once everything is copied.
#define COPY_MOVE 1

extern "C" {
// Copies the file or tree src to dst (a directory dst exists, a file dst may): 0, or -1 with the
// reply error set. Before any source is removed a failure removes only what this call made;
// after that copies are never removed. count grows by the files copied.
int copy_tree(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int move, int *count);
// copy_tree for the entry name of srcdir into dstdir ("." and ".." are passed over).
int copy_entry(SmbRequest *req, const char *srcdir, const char *dstdir, const char *name, int move,
               int *count);
// 0 when both files may take part in a copy, else -1 with the error set.
int copy_check(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst);
}

// Copies the regular file src to dst, which must not exist (it is created exclusively), with its
// data on disk before the call returns; with keep the times, mode, owner and group follow. 0, or
// -1 with the reply error set and nothing left at dst.
int copy_file(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int keep);

// The walk over a directory tree below top, without recursion: every entry before the contents
// of a directory and every directory again after them (post set). The callback returns 0 to go
// on, 1 to pass a directory's contents over, -1 to stop the walk. A directory already on the
// walk's path (a symbolic-link loop) ends it with 0xC0000022 / ERRDOS 5, a path too long with
// 0xC0000106 / ERRDOS 206. 0, or -1 with the reply error set.
struct WalkItem {
    const char *path; // full path
    const char *rel;  // below top
    const FSI_pathid *p;
    int isdir;
    int post;
};
typedef int (*WalkFn)(SmbRequest *req, const WalkItem *item, void *arg);
int walk_tree(SmbRequest *req, const char *top, WalkFn fn, void *arg);

// copy_tree; removing is set once the removal of sources has begun (from then on nothing made is
// removed again).
int copy_walk(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int move, int *count,
              int *removing);

// Test builds: 1 when OZKSRV_COPYFAULT names this step ("step" or "step:n" for its n-th pass).
int copy_fault(const char *step);
// Starts the count of passes anew (each command counts its own).
void copy_faultreset(void);

void smb_copy(SmbRequest *req);
void smb_move(SmbRequest *req);
