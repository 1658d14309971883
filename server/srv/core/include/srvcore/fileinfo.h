// Attribute and information commands: the DOS attributes, times and sizes of paths and opens,
// directory checks, disk and server information, ECHO.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvsmb/smbsrv.h"

// The disk figures of QUERY_INFORMATION_DISK from a file system's block size, total and free
// blocks: blocks per unit, units, free units, block size, all as sent.
struct DiskUnits {
    uint16_t total, perunit, blocksize, free;
};
// nt: the client's dialect family is NT (large units allowed).
DiskUnits disk_units(uint64_t blocksize, uint64_t blocks, uint64_t freeblocks, int nt);

void smb_getattr(SmbRequest *req);  // 0x08 QUERY_INFORMATION
void smb_setattr(SmbRequest *req);  // 0x09 SET_INFORMATION
void smb_getattrx(SmbRequest *req); // 0x23 QUERY_INFORMATION2
void smb_setattrx(SmbRequest *req); // 0x22 SET_INFORMATION2
void smb_checkdir(SmbRequest *req); // 0x10 CHECK_DIRECTORY
void smb_diskinfo(SmbRequest *req); // 0x80 QUERY_INFORMATION_DISK
void smb_srvinfo(SmbRequest *req);  // 0x21 server and disk information
void smb_echo(SmbRequest *req);     // 0x2B ECHO
