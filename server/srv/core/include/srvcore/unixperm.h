// UNIX permission checks for the current user: a short test open under the user's ids where that
// is harmless, else the permission bits, and search permission on every directory above.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvsmb/smbsrv.h"

// Access types.
#define UNIX_READ 0
#define UNIX_WRITE 1
#define UNIX_READWRITE 2
#define UNIX_EXECUTE 3
#define UNIX_EXISTS 4
#define UNIX_APPEND 8

int unixaccess(FSI_pathid *file, int type);
int unix_tryopen(SmbRequest *req, const char *path, const struct svr5_stat *st, int type);
int unixfile_bits(FSI_pathid *file, int type, uint32_t bits);
int unixdir_bits(SmbRequest *req, const struct svr5_stat *st, int type);
uint32_t set_groups(int count, const uint32_t *list);
int mode_dosattr(uint32_t mode);
