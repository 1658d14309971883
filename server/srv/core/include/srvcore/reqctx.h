// Small helpers the command handlers share: the error state of the reply being built and the
// subject of the logged-on user.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "srvsmb/trees.h"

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

// The subject and share root a path command works with; false, with access denied set, when the
// request lacks either.
inline bool subject_and_root(SmbRequest *req, SUBJECT_CONTEXT **subj, const char **root) {
    *subj = subject_of(req);
    *root = tree_root(req->tree);
    if (!*subj || !*root) {
        seterror(0xC0000022, 1, 5);
        return false;
    }
    return true;
}
