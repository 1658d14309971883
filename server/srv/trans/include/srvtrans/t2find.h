// TRANSACTION2 find first (1) and find next (2): one handler lists a directory into the reply
// data in one of the seven entry levels.
#pragma once

#include "srvsmb/smbsrv.h"

// Entry levels.
#define T2F_STANDARD 1
#define T2F_EASIZE 2
#define T2F_EALIST 3
#define T2F_DIRECTORY 0x101
#define T2F_FULLDIRECTORY 0x102
#define T2F_NAMES 0x103
#define T2F_BOTHDIRECTORY 0x104

// Request flags.
#define T2F_CLOSE 0x01
#define T2F_CLOSEATEND 0x02
#define T2F_RESUMEKEYS 0x04
#define T2F_CONTINUE 0x08
#define T2F_BACKUP 0x10

extern "C" {
// Subcommands 1 and 2: reads the request from req->tr_req, writes the reply parameters into
// tr_param (tr_paramlen) and the entries into tr_data (tr_datalen); errors through seterror.
void t2_find(SmbRequest *req);
}
