// Remote administration of names and path names (APIs 136 to 141): the core library's local
// routines on the server's side. The canonical text of APIs 137 and 140 is built in a buffer of
// the handler's own, no larger than the reply data buffer, and packed as the one "K" record.
#include "srvtrans/canonapi.h"

#include <string.h>

#include "core/alloc.h"
#include "core/names.h"
#include "core/psi.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace {

constexpr uint32_t kTypeDest = 0x4010;

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}
const char *text(const SmbRequest *req, uint32_t cell) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}
int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}
// A status-only answer. A comparison's negative result goes out as its 16-bit form (-1 is the
// handler's failure value).
int status_only(SmbRequest *req, int status) {
    status &= 0xFFFF;
    if (rap_replyalloc(req, 1) != 0)
        return nomem();
    if (rap_packreply(req) < 0)
        return -1;
    return status;
}

// The reply of 136 and 137: the path type as the i item, and the canonical text (when given)
// as the one raw record.
int typed_reply(SmbRequest *req, bool has_type, uint32_t type, const char *canon) {
    uint32_t cells = 1 + (has_type ? 2 : 0) + (canon ? 2 : 0);
    if (rap_replyalloc(req, cells) != 0)
        return nomem();
    uint32_t at = 1;
    if (has_type) {
        rap_putcell(req, at++, uint16_t(type));
        rap_putcell(req, at++, uint16_t(type >> 16));
    }
    req->rap_entries = 0;
    if (canon) {
        uint32_t len = uint32_t(strlen(canon)) + 1;
        uint32_t ref = rap_regblock(req, canon, len);
        if (!ref)
            return nomem();
        rap_putref(req, at, ref);
        req->rap_rawsize = len;
        req->rap_entries = 1;
    }
    int st = rap_packreply(req);
    if (st < 0)
        return -1;
    // Without a wanted text the missing data buffer is no shortage.
    return canon || st != 2123 ? st : 0;
}

// The output buffer of a canonicalisation: the smaller of the client's length and the reply
// data buffer. 2123 when the reply has no data buffer at all. With a length of 0 the text is
// checked and canonicalised in a buffer of its own and not returned.
int out_buffer(SmbRequest *req, uint16_t want, char **out, uint16_t *size) {
    uint32_t room = req->tr_data ? req->tr_datalen : 0;
    if (want == 0) {
        *size = PATHTYPE_MAXLEN + 1;
        *out = static_cast<char *>(lmcalloc(1, *size + 1u));
        return *out ? 0 : -1;
    }
    if (room == 0)
        return 2123;
    uint32_t n = want < room ? want : room;
    *size = uint16_t(n);
    *out = static_cast<char *>(lmcalloc(1, n + 1));
    return *out ? 0 : -1;
}

} // namespace

int canon_pathtype(SmbRequest *req) {
    uint32_t b = base(req);
    const char *path = text(req, b);
    uint32_t type = 0;
    if (!path || WI_NetPathType(nullptr, path, &type, rap_arg32(req, b + 2)) != 0)
        type = path ? type : 0;
    if (type == kTypeDest) {
        PSI_libent *e = nullptr;
        if (PSI_GetDestID(path, &e) != 0)
            type = (type & ~kTypeDest) | 0x2000;
    }
    return typed_reply(req, true, type, nullptr);
}

int canon_path(SmbRequest *req) {
    uint32_t b = base(req);
    const char *path = text(req, b);
    uint16_t want = rap_arg(req, b + 2);
    const char *prefix = text(req, b + 3);
    uint32_t known = rap_arg32(req, b + 5);
    uint32_t flags = rap_arg32(req, b + 7);
    if (flags > 1)
        return status_only(req, 87);
    if (!path)
        return status_only(req, 123);
    char *out = nullptr;
    uint16_t size = 0;
    int rc = out_buffer(req, want, &out, &size);
    if (rc < 0)
        return nomem();
    if (rc)
        return status_only(req, rc);
    uint32_t type = known;
    rc = WI_NetPathCanonicalize(nullptr, path, out, size, prefix, &type, known, flags);
    if (rc != 0) {
        lmfree(out);
        return status_only(req, rc);
    }
    rc = typed_reply(req, true, type, want ? out : nullptr);
    // The packed reply holds its own copy.
    lmfree(out);
    return rc;
}

int canon_pathcompare(SmbRequest *req) {
    uint32_t b = base(req);
    const char *p1 = text(req, b), *p2 = text(req, b + 2);
    if (!p1 || !p2)
        return status_only(req, 123);
    return status_only(
        req, WI_NetPathCompare(nullptr, p1, p2, rap_arg32(req, b + 4), rap_arg32(req, b + 6)));
}

int canon_namevalidate(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    if (!name)
        return status_only(req, 123);
    return status_only(req, WI_NetNameValidate(nullptr, name, rap_arg(req, b + 2), 0));
}

int canon_name(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    uint16_t want = rap_arg(req, b + 2);
    uint16_t type = rap_arg(req, b + 3);
    uint32_t flags = rap_arg32(req, b + 4);
    if (flags > 1)
        return status_only(req, 87);
    if (!name)
        return status_only(req, 123);
    char *out = nullptr;
    uint16_t size = 0;
    int rc = out_buffer(req, want, &out, &size);
    if (rc < 0)
        return nomem();
    if (rc)
        return status_only(req, rc);
    rc = WI_NetNameCanonicalize(nullptr, name, out, size, type, flags);
    if (rc != 0) {
        lmfree(out);
        return status_only(req, rc);
    }
    rc = typed_reply(req, false, 0, want ? out : nullptr);
    lmfree(out);
    return rc;
}

int canon_namecompare(SmbRequest *req) {
    uint32_t b = base(req);
    const char *n1 = text(req, b), *n2 = text(req, b + 2);
    if (!n1 || !n2)
        return status_only(req, 123);
    return status_only(
        req, WI_NetNameCompare(nullptr, n1, n2, rap_arg(req, b + 4), rap_arg32(req, b + 5)));
}
