// ADMIN, PRINTING and USER alert records, handed to NetAlertRaise. Every copy is bounded by the
// 2048-byte buffer: the service name is cut to 15 characters and the message text so that its
// CR LF form, its NUL and the strings that follow it fit.
#include "svc/alert.h"

#include "core/alerts.h"
#include "core/alloc.h"
#include "core/shmem.h"

#include <string.h>

namespace {

inline void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void put32(unsigned char *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

bool alerts_disabled() {
    return Scnts && !(Scnts[SC_FLAGS] & ALR_ENABLED);
}

// Appends NUL-terminated texts to the record, never past its end.
struct Writer {
    unsigned char *buf;
    size_t at;

    size_t room() const { return at < ALR_BUFSIZE ? ALR_BUFSIZE - at : 0; }

    // The text and its NUL, cut to what fits.
    void text(const char *s) {
        if (room() == 0)
            return;
        size_t n = s ? strnlen(s, room() - 1) : 0;
        memcpy(buf + at, s ? s : "", n);
        buf[at + n] = 0;
        at += n + 1;
    }

    // A computer name with "\\" put in front unless it begins with it.
    void computer(const char *s) {
        if (!s)
            s = "";
        if (strncmp(s, "\\\\", 2) != 0 && room() > 2) {
            memcpy(buf + at, "\\\\", 2);
            at += 2;
        }
        text(s);
    }

    // The message text with every line end written as CR LF, its NUL, and keep bytes left free
    // for what follows. A CR LF pair is never split.
    void crlf_text(const char *s, size_t keep) {
        if (room() == 0)
            return;
        size_t limit = room() > keep + 1 ? room() - keep - 1 : 0;
        size_t n = 0;
        unsigned char prev = 0;
        for (const char *p = s ? s : ""; *p; prev = (unsigned char)*p++) {
            bool lone_lf = *p == '\n' && prev != '\r';
            size_t need = lone_lf ? 2 : 1;
            if (n + need > limit)
                break;
            if (lone_lf)
                buf[at + n++] = '\r';
            buf[at + n++] = (unsigned char)*p;
        }
        buf[at + n] = 0;
        at += n + 1;
    }
};

// Bytes a trailing text takes, capped at the buffer.
size_t text_need(const char *s) {
    return (s ? strnlen(s, ALR_BUFSIZE) : 0) + 1;
}
size_t computer_need(const char *s) {
    return text_need(s) + (s && strncmp(s, "\\\\", 2) == 0 ? 0 : 2);
}

unsigned char *new_record(const char *service) {
    auto *b = static_cast<unsigned char *>(lmcalloc(1, ALR_BUFSIZE));
    if (b && service)
        memcpy(b + ALR_SERVICE, service, strnlen(service, ALR_SERVICEMAX));
    return b;
}

int raise(const char *event, unsigned char *b, size_t length) {
    int rc = NetAlertRaise(event, b, (uint16_t)length, 0);
    lmfree(b);
    return rc;
}

} // namespace

extern "C" int AdminAlertRaise(const char *service, unsigned code, const char *text) {
    if (alerts_disabled())
        return -1;
    unsigned char *b = new_record(service);
    if (!b)
        return -1;
    put16(b + ALR_CODE, code);
    put16(b + ALR_COUNT, 1);
    Writer w{b, ALR_TEXT};
    w.crlf_text(text, 0);
    return raise("ADMIN", b, w.at);
}

extern "C" int UserAlertRaise(const char *service, const char *computer, const char *user,
                              unsigned code, const char *text) {
    if (alerts_disabled())
        return -1;
    unsigned char *b = new_record(service);
    if (!b)
        return -1;
    put16(b + ALR_CODE, code);
    put16(b + ALR_COUNT, 1);
    Writer w{b, ALR_TEXT};
    w.crlf_text(text, text_need(user) + computer_need(computer));
    w.text(user);
    w.computer(computer);
    return raise("USER", b, w.at);
}

extern "C" int PrintAlertRaise(const char *service, const char *computer, const char *user,
                               const char *queue, const char *destination, unsigned jobid,
                               unsigned status, uint32_t submitted, uint32_t size,
                               const char *status_text) {
    if (alerts_disabled())
        return -1;
    unsigned char *b = new_record(service);
    if (!b)
        return -1;
    put16(b + ALR_CODE, jobid);
    put16(b + ALR_COUNT, status);
    put32(b + ALR_SUBMIT, submitted);
    put32(b + ALR_SIZE, size);
    Writer w{b, ALR_NAMES};
    w.computer(computer);
    w.text(user);
    w.text(queue);
    w.text(destination);
    w.crlf_text(status_text, 0);
    return raise("PRINTING", b, w.at);
}
