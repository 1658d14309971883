// The share calls of remote administration; the share core (srvshare) does the work.
#pragma once

struct SmbRequest;

// API 1, NetShareGetInfo: the stored share at level 0, 1 or 2 (502 and 1005 answered with the
// level-2 record and a total of 0).
int rap_sharegetinfo(SmbRequest *req);
