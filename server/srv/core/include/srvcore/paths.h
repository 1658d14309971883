// Client paths into UNIX paths below a share root and back, and the name mode and case rule of a
// request.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"

// Path buffers; a built path never reaches this length including its terminator.
#define SRV_PATHSIZE 1024

extern "C" {
// The local path of the tree's share (the tree unit provides it).
const char *tree_root(const TreeConnect *tp);
}

// 1 when the request's connection keeps the client's case: the dialect row has protocol flag
// 0x01 and MixedCaseSupport is set (set while no segment is attached).
int case_preserving(const SmbRequest *req);
// Name mode for FSI_getpathid: 2 (long names) when Flags2 bit 0x0001 is set, else 1 (8.3).
int name_mode(const SmbRequest *req);

// The client's path below root into dst (SRV_PATHSIZE bytes): 0, or 0xC0000106 (too long) or
// 0xC000003B (leaves the share) with the reply error set.
uint32_t buildpath(SmbRequest *req, const char *client, char *dst, const char *root);
// The parent directory of a full path into out; false for a path directly below "/" or one
// that does not fit.
bool parent_of(const char *full, char *out, size_t size);
// In place: '\' to '/' (letters lowered unless the connection is case-preserving).
void tounixpath(const SmbRequest *req, char *path);
// In place: '/' to '\' (letters raised unless the connection is case-preserving).
void todospath(const SmbRequest *req, char *path);
// The part of a full path below the request's share root, or FSI_nullstr for the root itself.
const char *sharerelpath(const SmbRequest *req, const char *path);
// As sharerelpath with the root given.
const char *sharerelpath_root(const char *root, const char *path);
