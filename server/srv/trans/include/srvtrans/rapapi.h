// Remote administration on "\PIPE\LANMAN": the API table, the checks a request passes before its
// handler runs, the descriptor fix-ups, the status-only reply and the handlers of APIs this server
// does not serve.
#pragma once

#include <stdint.h>

#include "srvtrans/transreq.h"

#define RAP_NAPI 215
#define RAP_MAXAPI 212 // highest API number an SMB request may carry

// RapApiEntry.flags
#define RAP_ENUM 0x2    // enumeration: a reply that does not fit yields 234, else 2123
#define RAP_GETINFO 0x4 // get-information
#define RAP_ANON 0x8    // allowed on an anonymous session

// Returns 0, a LAN Manager status for the first reply parameter word, or -1 after setting an
// SMB error itself (no remote-administration reply is sent then).
typedef int (*RapHandler)(SmbRequest *req);

struct RapApiEntry {
    RapHandler handler;
    uint32_t flags;
    const char *pdesc; // the empty text agrees with any client descriptor
};

extern const RapApiEntry rap_apitable[RAP_NAPI];
extern const char *const rap_apinames[RAP_NAPI];

// The table row of an API number; null above the table.
const RapApiEntry *rap_apientry(unsigned api);

// The "\PIPE\LANMAN" route of trans_dispatch: runs the handler of a complete, checked, unpacked
// request. Returns 0 with the reply status in *status, or -1 when the route answered by itself
// (status-only reply) or failed.
int rap_dispatch(SmbRequest *req, int *status);

// Counts the request and applies the anonymous-session rule: 0 to go on, -1 when refused (the
// status-only reply 5 has been sent).
int rap_precheck(SmbRequest *req, unsigned api);

// Per-API replacement of the client's descriptors: mode 1 in place (pointers), mode 0 on the
// owned copies of a pending transaction (every replacement is an owned copy). -1 only when a copy
// cannot be allocated.
int trans_descfixup(TransRequest *tr, int mode);

// Sends a reply whose only parameter is the status word: 0, or -1 with the SMB error set.
int rap_statusreply(SmbRequest *req, int status);

// The handler of every API this server does not serve (event 6280 logged).
int rap_unsupported(SmbRequest *req);
// API 42: status 50, nothing logged.
int rap_accessenum(SmbRequest *req);
// API 214's row (the dispatcher answers numbers above 212 with 2142 before any handler): status
// 50, nothing logged.
int rap_notserved(SmbRequest *req);
