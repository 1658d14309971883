// The session calls of remote administration and the deletion of a client's sessions, which the
// server service's managers call too.
#pragma once

struct SmbRequest;

// Ends the sessions of the client "\\NAME" (either slash in either place), in this process or,
// through ozk.ctrl, in the one that serves it: 0, 5, 87 empty name, 2312 bad form or no such
// client, 2140 ozk.ctrl not reached.
int ses_delete(const char *name, int reserved);

// API 6, NetSessionEnum: every session of the suite through the server-wide session builder,
// levels 0, 1, 2 and 10.
int rap_sessionenum(SmbRequest *req);
// API 7, NetSessionGetInfo: levels 0, 1, 2 and 10; a client of another process is answered by
// that process (the request relayed once).
int rap_sessiongetinfo(SmbRequest *req);
// API 8, NetSessionDel.
int rap_sessiondel(SmbRequest *req);
