// The reply senders of TRANSACTION and TRANSACTION2: the reply buffers of a completed transaction
// in as many responses as the session's buffer size needs.
#pragma once

#include "srvsmb/smbsrv.h"

extern "C" {
// 0, or negative when a piece could not be sent (or the buffer size leaves no room).
int trans_send(SmbRequest *req, int status);
int trans2_send(SmbRequest *req);
int trans2_send_oneword(SmbRequest *req);
}

// The function word of the TRANSACTION2 ioctl being answered (set by its handler).
extern uint16_t trans2_ioctlfunc;
