// Small helpers the command handlers share: the error state of the reply being built and the
// subject of the logged-on user.
#pragma once

#include <stdint.h>

#include "srvcore/smbsrv.h"

// Replaces whatever error a lower layer set by the command's own.
inline void replace_error(uint32_t status, int cls, int code) {
    seterror(0, 0, 0);
    seterror(status, cls, code);
}

// The reply being built carries an error.
inline bool error_set(const SmbRequest *req) {
    const unsigned char *h = req ? req->reply : nullptr;
    return h && (h[5] || h[6] || h[7] || h[8]);
}

// The security subject of the request's user, or null when it has none.
inline SUBJECT_CONTEXT *subject_of(SmbRequest *req) {
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser && s->curuser->ctx.Token ? &s->curuser->ctx : nullptr;
}
