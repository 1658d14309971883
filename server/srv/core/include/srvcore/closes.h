// Closing opens: the close core that CLOSE and CLOSE_AND_TREE_DISC share, the oplock release at
// close, flushes, seeks and the end of a client process.
#pragma once

#include <stdint.h>

#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// The close core: an unknown FID is no error.
void fid_close(SmbRequest *req, uint16_t fid);
// fsyncs every open of the session that belongs to the request's PID.
void flush_pid(SmbRequest *req);
// Gives the oplock of an open back; openers waiting for it are woken, here or in another
// server process.
void close_oplockrelease(SmbSession *ses, TreeConnect *tree, uint16_t fid, OpenFile *of);

void smb_close(SmbRequest *req);
void smb_flush(SmbRequest *req);
void smb_seek(SmbRequest *req);
void smb_processexit(SmbRequest *req);
