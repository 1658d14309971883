// The share calls of remote administration; the share core (srvshare) does the work.
#pragma once

#include <stdint.h>

struct SmbRequest;

// API 0, NetShareEnum: every share at level 0, 1 or 2 through the server-wide share builder.
int rap_shareenum(SmbRequest *req);
// API 1, NetShareGetInfo: the stored share at level 0, 1 or 2 (502 and 1005 answered with the
// level-2 record and a total of 0).
int rap_sharegetinfo(SmbRequest *req);
// API 2, NetShareSetInfo: level 1 (the remark) or 2, the whole record or one field by its
// parameter number; the client sets the permission bits, never the share's state byte.
int rap_sharesetinfo(SmbRequest *req);
// API 3, NetShareAdd: level 2 only; the record's password is ignored.
int rap_shareadd(SmbRequest *req);
// API 4, NetShareDel: the reserved word must be 0.
int rap_sharedel(SmbRequest *req);
// API 5, NetShareCheck: the type of the share of a device or directory.
int rap_sharecheck(SmbRequest *req);

// Reads a level-1 ("B13BWz") or level-2 ("B13BWzWWWzB9B") client record from its argument cells,
// starting at cell c, into rq (texts point into the request; the name converted from the
// client's code set; the password left empty): 0, or 87 for a name of 0 or more than 12
// characters.
int srvshare_parseinfo(SmbRequest *req, int level, uint32_t c, struct ShareAddRequest *rq);
