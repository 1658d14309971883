// DOS attribute bytes to and from the file-system interface's attribute record.
#pragma once

#include <stdint.h>

#include "core/fsi.h"

#define DOSATTR_RDONLY 0x01
#define DOSATTR_HIDDEN 0x02
#define DOSATTR_SYSTEM 0x04
#define DOSATTR_VOLUME 0x08
#define DOSATTR_DIR 0x10
#define DOSATTR_ARCHIVE 0x20

// The DOS attributes of a resolved path: 0, or -1 with 0xC0000001 / ERRSRV 1.
int getdosattr(FSI_pathid *name, uint16_t *attr);
// Stores DOS attributes: 0, or -1 with the reply error set.
int setdosattr(FSI_pathid *name, uint16_t attr);
