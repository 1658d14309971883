// Shared pieces of the print handlers of remote administration.
#include "prrap.h"

#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/util.h"

#include <stdio.h>

namespace prrap {

uint32_t Pool::add(const char *s, uint32_t width) {
    if (!s)
        return 0;
    uint32_t n = uint32_t(strlen(s)) + 1;
    uint32_t room = n > width ? n : width;
    if (len + room > cap) {
        uint32_t ncap = cap ? cap : 256;
        while (ncap < len + room)
            ncap *= 2;
        char *nb = static_cast<char *>(lmrealloc(buf, ncap));
        if (!nb) {
            failed = true;
            return 0;
        }
        buf = nb;
        cap = ncap;
    }
    memset(buf + len, 0, room);
    memcpy(buf + len, s, n);
    uint32_t at = len;
    len += room;
    return at + 1;
}

uint32_t Pool::addblock4() {
    char four[5] = {4, 0, 0, 0, 0};
    uint32_t at = add("", 4);
    if (at)
        memcpy(buf + at - 1, four, 4);
    return at;
}

Pool::~Pool() {
    lmfree(buf);
}

bool Cells::alloc(uint32_t records, uint32_t aux) {
    uint64_t n = 1 + uint64_t(req->rap_paramcells) + uint64_t(records) * req->rap_datacells +
                 uint64_t(aux) * req->rap_auxcells;
    if (n > 0x100000 || rap_replyalloc(req, uint32_t(n)) != 0)
        return false;
    at = 0;
    w(0); // no reply setup words
    return ok;
}

void session_user(char *out, size_t n) {
    out[0] = 0;
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    const SECURITY_TOKEN *t = s && s->curuser ? s->curuser->ctx.Token : nullptr;
    if (!t || !t->AccountName.Buffer)
        return;
    size_t l = t->AccountName.Length < n - 1 ? t->AccountName.Length : n - 1;
    memcpy(out, t->AccountName.Buffer, l);
    out[l] = 0;
    strupper(out);
}

const char *check_user(char *out, size_t n) {
    session_user(out, n);
    if (!out[0])
        snprintf(out, n, "NULL");
    return out;
}

bool allowed(int kind, uint32_t access, const char *path) {
    char user[300];
    if (PrintAccessCheck(kind, access, check_user(user, sizeof user), path, nullptr, nullptr))
        return true;
    seterror(0, 0, 0);
    return false;
}

} // namespace prrap
