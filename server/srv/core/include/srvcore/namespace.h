// Creating, removing and renaming directory entries; the stored security descriptors follow the
// paths they protect.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"

extern "C" {
// Renames or moves old to new (level 0x104 only): 0, or an NT status with the reply error set.
// old is resolved; new->fullpath holds the target path as built from the client's name, which is
// resolved here in name look-up mode `mode` (an existing target is admitted only when it is the
// old object itself: then the last component is renamed to the case the client gave).
// keep: the descriptor moves with the object.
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

// A transient registration of an object in the open-file table that keeps other openers out
// while a command checks and then removes, renames or copies it.
struct NsHold {
    uint64_t dev, ino;
    uint32_t key;
    uint16_t hndl;
    uint8_t held;
};
#define NS_DENYALL 0x12
#define NS_DENYWRITE 0x20
// 0 when the object is held, or open only by this client (then nothing is held); -1 with
// 0xC0000043 / ERRDOS 32 when another opener has it.
int ns_hold(SmbRequest *req, FSI_pathid *p, int mode, NsHold *h);
void ns_release(NsHold *h);
// The path's stored descriptor is removed unless a sibling entry differs from it only in case
// (the store keys paths ignoring case, so that descriptor still protects the sibling).
void ns_forgetsd(SmbRequest *req, const char *path);
// 1 when another entry of path's directory equals its last component ignoring case.
int ns_casesibling(const char *path);
