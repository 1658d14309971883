// Registration of opens: the FID in the tree's file-id map, the entry in the cross-process
// open-file table (share modes, oplocks) and the open-file object, made and undone together.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "core/fsi.h"
#include "core/scnts.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// open_new's result when the file exists: nothing was made or changed.
#define OPEN_EXISTS (-2)
// Create flag: the file must not exist.
#define OPEN_MUSTNOTEXIST 16

extern "C" {
// The tree's file-id map (the tree unit provides it).
void *tree_filemap(TreeConnect *tp);
}

// The map operations used on the file-id map (tests put a failing table here).
extern const MapOps *open_mapops;

int open_existing(FSI_pathid *path, int mode, OpenFile **out, uint32_t *tableid, int *oplock,
                  int shareaccess);
// mode -1: none given. ctime_low/high: a client UTIME, 0 or 0xFFFFFFFF for none. A file that
// exists gives OPEN_EXISTS with 0xC0000035 / ERRDOS 80 (or 0x40000000 / ERRSRV 1 when the path
// record already showed it) and leaves everything as it was.
int open_new(FSI_pathid *path, int attrs, int mode, uint16_t ctime_low, uint16_t ctime_high,
             OpenFile **out, uint32_t *tableid, int *oplock, int shareaccess, int flag);
void open_release(OpenFile *of, uint32_t tableid, int fid, uint64_t dev, uint64_t ino);
int open_unregister(TreeConnect *tree, uint32_t tableid, int fid, uint64_t dev, uint64_t ino);
uint32_t open_closecb(uint32_t fid, TreeConnect *tree);
// The access of an open mode after the compatibility rules (the mode is adjusted in place).
// The stat record of a path the open-file table keeps with its opens.
struct stat pathid_stat(const FSI_pathid *p);
int compatmode(int *mode, int readonly, const char *name);
int copy_contents(OpenFile *src, OpenFile *dst, uint64_t soff, uint64_t doff, int wflags);
