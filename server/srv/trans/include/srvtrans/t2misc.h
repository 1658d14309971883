// TRANSACTION2 open (0), mkdir (13), the printer ioctl answers (10) and the subcommands this
// server refuses (4, 9, 11, 12, 14).
#pragma once

#include "srvsmb/smbsrv.h"

// Bytes of the open reply parameters.
#define T2_OPENREPLY 30

extern "C" {
void t2_open(SmbRequest *req);
void t2_mkdir(SmbRequest *req);
void t2_ioctl(SmbRequest *req);
void t2_setfsinfo(SmbRequest *req);
void t2_fsctl(SmbRequest *req);
void t2_findnotifyfirst(SmbRequest *req);
void t2_findnotifynext(SmbRequest *req);
void t2_SessionSetup(SmbRequest *req);
}
