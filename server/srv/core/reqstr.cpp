// Strings of the current request between the client's form (UTF-16 or its code page) and the
// server code set. Every read stays inside the received data, every write inside its limit.
#include <string.h>

#include "codeset/qvulang.h"
#include "srvsmb/smbsrv.h"

namespace {

constexpr uint32_t kUnmappable = 0xC0000162;

bool unicode(const SmbRequest *req) {
    return req->flags2 & SMB_FLAGS2_UNICODE;
}

// The next even position (counted from the start of the message), or null past the data end.
unsigned char *align_in(const SmbRequest *req, char *s) {
    unsigned char *p = reinterpret_cast<unsigned char *>(s);
    const unsigned char *base = req->request ? req->request : nullptr;
    if (base && ((p - base) & 1))
        p++;
    else if (!base && (reinterpret_cast<uintptr_t>(p) & 1))
        p++;
    if (req->dataend && p > req->dataend)
        return nullptr;
    return p;
}

// Bytes of the UTF-16 text at p up to and including its terminator, 0 when it does not end
// before the data end.
uint32_t u16_span(const SmbRequest *req, const unsigned char *p) {
    const unsigned char *end = req->dataend;
    for (const unsigned char *q = p; !end || q + 1 < end; q += 2)
        if (q[0] == 0 && q[1] == 0)
            return uint32_t(q + 2 - p);
    return 0;
}

// A string of the request ends before the data end.
bool ends_inside(const SmbRequest *req, const char *s) {
    if (!req->dataend)
        return true;
    const char *end = reinterpret_cast<const char *>(req->dataend);
    return s < end && memchr(s, 0, size_t(end - s)) != nullptr;
}

} // namespace

int ctosconv(SmbRequest *req, char *s) {
    if (unicode(req))
        return 0;
    if (!ends_inside(req, s))
        return -1;
    return ClientToServerCodeSetConv(s, req->name2);
}

int stocconv(SmbRequest *req, char *s) {
    return ServerToClientCodeSetConv(s, req->name2);
}

int stoclen(SmbRequest *req, const char *s) {
    (void)req;
    char local[2 * 256 + 1];
    size_t n = strnlen(s, 255);
    memcpy(local, s, n);
    local[n] = 0;
    ServerToClientCodeSetConv(local, nullptr);
    return int(strlen(local));
}

char *ctosstring(SmbRequest *req, char *s, uint32_t *status) {
    if (!unicode(req)) {
        if (ctosconv(req, s) != 0) {
            *status = kUnmappable;
            return nullptr;
        }
        return s;
    }
    unsigned char *p = align_in(req, s);
    uint32_t span = p ? u16_span(req, p) : 0;
    if (!span) {
        *status = 0xC000000D;
        return nullptr;
    }
    // Converted beside the request, then put back over the UTF-16 bytes it came from.
    char out[SMB_NAMEBUF_SIZE];
    uint16_t in[SMB_NAMEBUF_SIZE];
    uint32_t inbytes = span < sizeof in ? span : uint32_t(sizeof in);
    memcpy(in, p, inbytes);
    in[inbytes / 2 - 1] = 0;
    uint32_t outbytes = 0;
    uint32_t room = span < sizeof out ? span : uint32_t(sizeof out);
    NTSTATUS st = NtUnicodeBufferToMbsBuffer(in, out, room, &outbytes, 0);
    if (st != 0) {
        *status = st;
        return nullptr;
    }
    if (outbytes >= room)
        outbytes = room - 1;
    memcpy(p, out, outbytes);
    p[outbytes] = 0;
    return reinterpret_cast<char *>(p);
}

char *ctosbuffer(SmbRequest *req, char *s, char *buf, uint32_t length, uint32_t *status) {
    if (length == 0)
        return nullptr;
    if (!unicode(req)) {
        if (ctosconv(req, s) != 0) {
            *status = kUnmappable;
            return nullptr;
        }
        return s;
    }
    unsigned char *p = align_in(req, s);
    if (!p) {
        *status = 0xC000000D;
        return nullptr;
    }
    if (req->dataend && length > uint32_t(req->dataend - p))
        length = uint32_t(req->dataend - p);
    length &= ~1u;
    uint16_t in[SMB_NAMEBUF_SIZE];
    if (length > sizeof in)
        length = sizeof in;
    memcpy(in, p, length);
    uint32_t outbytes = 0;
    NTSTATUS st =
        NtFixedUnicodeBufferToMbsBuffer(in, length, buf, SMB_NAMEBUF_SIZE - 1, &outbytes, 0);
    if (st != 0) {
        *status = st;
        return nullptr;
    }
    if (outbytes > SMB_NAMEBUF_SIZE - 1)
        outbytes = SMB_NAMEBUF_SIZE - 1;
    buf[outbytes] = 0;
    return buf;
}

int stocstring(SmbRequest *req, unsigned char *dst, const char *s, int limit) {
    if (req->reply && dst >= req->reply && dst <= req->reply + req->replysize) {
        int room = int(req->reply + req->replysize - dst);
        if (limit > room)
            limit = room;
    }
    if (limit <= 0)
        return 0;
    if (!unicode(req)) {
        size_t n = strlen(s) + 1;
        if (n > size_t(limit)) {
            memcpy(dst, s, size_t(limit) - 1);
            dst[limit - 1] = 0;
            return limit;
        }
        memcpy(dst, s, n);
        return int(n);
    }
    if (req->reply)
        req->reply[SMBH_FLAGS2 + 1] |= SMB_FLAGS2_UNICODE >> 8;
    unsigned char *d = dst;
    uintptr_t off = req->reply ? uintptr_t(d - req->reply) : reinterpret_cast<uintptr_t>(d);
    if (off & 1) {
        *d++ = 0;
        if (--limit <= 0)
            return 0;
    }
    uint16_t out[2 * SMB_NAMEBUF_SIZE];
    uint32_t outbytes = 0;
    NtMbsBufferToUnicodeBuffer(s, out, sizeof out, &outbytes, 0);
    uint32_t total = outbytes + 2; // with the terminator, which the conversion wrote
    uint32_t n = total <= uint32_t(limit) ? total : uint32_t(limit) & ~1u;
    memcpy(d, out, n);
    return int(n);
}
