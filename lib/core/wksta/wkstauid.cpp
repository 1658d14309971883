// The logon state of the process (one user at a time) and the byte rotation the saved logon
// record stores its password form with.
#include "core/util.h"
#include "core/wksta.h"

#include <string.h>

namespace {

struct LogonState {
    char username[LOGON_USERLEN];
    uint32_t uid;
    unsigned char password[LOGON_PWLEN];
    char logonsrv[LOGON_SRVLEN];
    char logondomain[LOGON_DOMLEN];
    char local_cname[LOGON_CNAMELEN];
    bool isset_f;
    int pwlen;
};

LogonState state;

size_t len_or_zero(const char *s) {
    return s ? strlen(s) : 0;
}

void copy_field(char *dst, const char *src, size_t size) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    memset(dst, 0, size);
    if (n)
        memcpy(dst, src, n);
}

void clear_state() {
    explicit_bzero(&state, sizeof state);
    state.isset_f = true;
}

int set_state(const char *user, const uint32_t *uid, const char *password, const char *logonsrv,
              const char *logondomain, const char *wkstaname, bool owf) {
    const char *u = user ? user : "";
    if (state.username[0] && u[0] && strcmpi(u, state.username) != 0)
        return 1;
    if (strlen(u) > LOGON_USERLEN - 1)
        return 2202;
    // A one-way password is 16 raw bytes with no NUL of its own: never measured as a text.
    size_t pw = owf ? 0 : len_or_zero(password);
    if (!owf && pw > LOGON_PWLEN - 2)
        return 2203;
    if (len_or_zero(logonsrv) > LOGON_SRVLEN - 1 || len_or_zero(logondomain) > LOGON_DOMLEN - 1 ||
        len_or_zero(wkstaname) > LOGON_CNAMELEN - 1)
        return 87;
    if (!u[0] && !len_or_zero(logonsrv) && !len_or_zero(logondomain)) {
        clear_state();
        if (uid)
            state.uid = *uid;
        return 0;
    }
    explicit_bzero(state.password, sizeof state.password);
    if (owf) {
        if (password)
            memcpy(state.password, password, LOGON_PWLEN);
        state.pwlen = LOGON_PWLEN;
    } else {
        if (pw)
            memcpy(state.password, password, pw);
        state.pwlen = (int)pw + 1;
    }
    copy_field(state.username, u, sizeof state.username);
    strupper(state.username);
    if (uid)
        state.uid = *uid;
    copy_field(state.logonsrv, logonsrv, sizeof state.logonsrv);
    strupper(state.logonsrv);
    copy_field(state.logondomain, logondomain, sizeof state.logondomain);
    strupper(state.logondomain);
    copy_field(state.local_cname, wkstaname, sizeof state.local_cname);
    state.isset_f = true;
    return 0;
}

} // namespace

extern "C" {

int logoninfo(char *user, uint32_t *uid, char *password, char *logonsrv, char *logondomain,
              char *wkstaname, int flags) {
    if (flags & LOGON_SET)
        return set_state(user, uid, password, logonsrv, logondomain, wkstaname,
                         (flags & LOGON_OWF) != 0);
    if (!(flags & LOGON_GET))
        return 1;
    if (!state.isset_f)
        clear_state();
    if (user)
        strcpy(user, state.username);
    if (uid)
        *uid = state.uid;
    if (password) {
        if (state.pwlen)
            memcpy(password, state.password, (size_t)state.pwlen);
        else
            password[0] = 0;
    }
    if (logonsrv)
        strcpy(logonsrv, state.logonsrv);
    if (logondomain)
        strcpy(logondomain, state.logondomain);
    if (wkstaname)
        strcpy(wkstaname, state.local_cname);
    return state.pwlen == LOGON_PWLEN ? 1 : 0;
}

void rotatebits(char *text, int direction) {
    if (direction != 0 && direction != 1)
        return;
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        *p = direction == 0 ? (unsigned char)((*p >> 1) | (*p << 7))
                            : (unsigned char)((*p << 1) | (*p >> 7));
}

} // extern "C"
