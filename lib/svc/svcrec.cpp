// Service records: packing into one block of offsets, and unpacking a received block with every
// length, offset and string checked against what arrived.
#include "svc/svcrec.h"

#include "core/alloc.h"

#include <string.h>

namespace {

const char Empty[4] = {0, 0, 0, 0};

inline uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

inline bool present(const char *s) {
    return s && *s;
}

// The display name packs the service name again when the record has none.
const char *display_of(const ServiceRecord *r) {
    return present(r->display) ? r->display : (r->name ? r->name : "");
}

// Strings in packing order with their offset fields; the name always, the rest when present.
struct Part {
    uint32_t field;
    const char *text;
};

int parts_of(const ServiceRecord *r, Part out[6]) {
    int n = 0;
    out[n++] = {SVC_NAME, r->name ? r->name : ""};
    out[n++] = {SVC_TEXT, r->text};
    out[n++] = {SVC_DISPLAY, display_of(r)};
    out[n++] = {SVC_STRING52, r->string52};
    out[n++] = {SVC_ACCOUNT, r->account};
    out[n++] = {SVC_STRING36, r->string36};
    return n;
}

// A string at off of a block of total bytes: null when the offset is outside [80, total) or no NUL
// ends it before total; the empty text for offset 0.
const char *string_at(const unsigned char *b, uint32_t total, uint32_t field, bool &ok) {
    uint32_t off = get32(b + field);
    if (off == 0)
        return Empty;
    if (off < SVC_FIXED || off >= total || !memchr(b + off, 0, total - off)) {
        ok = false;
        return Empty;
    }
    return reinterpret_cast<const char *>(b + off);
}

} // namespace

extern "C" void svc_init(ServiceRecord *rec) {
    if (!rec)
        return;
    memset(rec, 0, sizeof *rec);
    rec->type = SVC_TYPE_DEFAULT;
    rec->name = rec->string36 = rec->account = rec->text = rec->display = rec->string52 =
        rec->string60 = Empty;
    rec->data = reinterpret_cast<const unsigned char *>(Empty);
}

extern "C" int svc_pack(const ServiceRecord *rec, unsigned char **packed) {
    if (!rec || !packed)
        return -1;
    *packed = nullptr;
    uint32_t datalen = rec->data ? rec->datalen : 0;
    if (datalen > SVC_MAXDATA)
        return -1;
    Part parts[6];
    int n = parts_of(rec, parts);
    size_t total = SVC_FIXED;
    for (int i = 0; i < n; i++)
        if (i == 0 || present(parts[i].text))
            total += strlen(parts[i].text) + 1;
    total += datalen;
    if (present(rec->string60))
        total += strlen(rec->string60) + 1;
    total = (total + 3) & ~size_t(3);
    if (total > 0xFFFFFFF0u)
        return -1;
    auto *b = static_cast<unsigned char *>(lmcalloc(1, total));
    if (!b)
        return -1;
    put32(b + SVC_TYPE, SVC_TYPE_DEFAULT);
    put32(b + SVC_FLAGS, rec->flags);
    put32(b + SVC_STATUS, rec->status);
    put32(b + SVC_CODE, rec->code);
    put32(b + SVC_PID, rec->pid);
    put32(b + SVC_TYPE, rec->type);
    put32(b + SVC_START, rec->start_type);
    put32(b + SVC_WORD32, rec->word32);
    put32(b + SVC_TAG, rec->tag);
    size_t at = SVC_FIXED;
    auto place = [&](uint32_t field, const char *s) {
        size_t len = strlen(s) + 1;
        memcpy(b + at, s, len);
        put32(b + field, (uint32_t)at);
        at += len;
    };
    for (int i = 0; i < n; i++)
        if (i == 0 || present(parts[i].text))
            place(parts[i].field, parts[i].text);
    if (datalen) {
        memcpy(b + at, rec->data, datalen);
        put32(b + SVC_DATA, (uint32_t)at);
        put32(b + SVC_DATALEN, datalen);
        at += datalen;
    }
    if (present(rec->string60))
        place(SVC_STRING60, rec->string60);
    put32(b + SVC_TOTAL, (uint32_t)total);
    put32(b + SVC_FLAGS, rec->flags | SVC_PACKED);
    *packed = b;
    return 0;
}

extern "C" int svc_unpack(const unsigned char *b, uint32_t received, ServiceRecord *rec) {
    if (!b || !rec || received < SVC_FIXED)
        return -1;
    uint32_t total = get32(b + SVC_TOTAL);
    uint32_t flags = get32(b + SVC_FLAGS);
    if (!(flags & SVC_PACKED) || total < SVC_FIXED || total > received)
        return -1;
    ServiceRecord r;
    svc_init(&r);
    bool ok = true;
    r.name = string_at(b, total, SVC_NAME, ok);
    r.string36 = string_at(b, total, SVC_STRING36, ok);
    r.account = string_at(b, total, SVC_ACCOUNT, ok);
    r.text = string_at(b, total, SVC_TEXT, ok);
    r.display = string_at(b, total, SVC_DISPLAY, ok);
    r.string52 = string_at(b, total, SVC_STRING52, ok);
    r.string60 = string_at(b, total, SVC_STRING60, ok);
    uint32_t datalen = get32(b + SVC_DATALEN), dataoff = get32(b + SVC_DATA);
    if (datalen > SVC_MAXDATA)
        return -1;
    if (dataoff != 0) {
        if (dataoff < SVC_FIXED || dataoff > total || datalen > total - dataoff)
            return -1;
        r.data = b + dataoff;
    } else if (datalen != 0) {
        return -1;
    }
    if (!ok)
        return -1;
    r.datalen = datalen;
    r.length = total;
    r.flags = flags & ~(uint32_t)SVC_PACKED;
    r.status = get32(b + SVC_STATUS);
    r.code = get32(b + SVC_CODE);
    r.pid = get32(b + SVC_PID);
    r.type = get32(b + SVC_TYPE);
    r.start_type = get32(b + SVC_START);
    r.word32 = get32(b + SVC_WORD32);
    r.word56 = get32(b + SVC_WORD56);
    r.tag = get32(b + SVC_TAG);
    *rec = r;
    return 0;
}
