// Creating, removing and renaming directory entries; the stored security descriptors follow the
// paths they protect.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvcore/opens.h"
#include "srvcore/smbsrv.h"

extern "C" {
// Renames or moves old to new (level 0x104 only): 0, or an NT status with the reply error set.
// keep: the descriptor moves with the object; mode: the name look-up mode of the target.
uint32_t rename_file(SmbRequest *req, FSI_pathid *oldp, FSI_pathid *newp, int keep, int mode,
                     int level);
// Moves the stored descriptors of everything below olddir to the same places below newdir.
uint32_t acl_move(SmbRequest *req, const char *olddir, const char *newdir, int top);
}

void smb_mkdir(SmbRequest *req);
void smb_rmdir(SmbRequest *req);
void smb_delete(SmbRequest *req);
void smb_rename(SmbRequest *req);
void smb_ntrename(SmbRequest *req);
