// Handlers of ozk.ctrl's requests that act on this process's opens, sessions and shares, and
// its part of a server-wide enumeration. Each payload's length is checked before a field is
// read; names are taken only within their fields.
#include "srvsmb/ctlmsgs.h"

#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "svc/clientinfo.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "srvsmb/trees.h"
#include "tasks/queue.h"

namespace {

constexpr uint16_t kUnknownFid = 2140;
// The network bytes of a _mcp_DROPAVC that match any of the name's circuits.
constexpr uint8_t kAnyNet = 254;

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Calls f for each tree of the session until it returns true; that tree, or null.
template <typename F> TreeConnect *each_tree(SmbSession *s, F f) {
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            return nullptr;
        TreeConnect *tp = static_cast<TreeConnect *>(o);
        if (f(tp))
            return tp;
        if (next == 0)
            return nullptr;
        cur = next;
    }
}

// The text at off that ends before end, or null.
const char *text_at(const unsigned char *p, uint32_t off, uint32_t end) {
    if (off >= end || !memchr(p + off, 0, end - off))
        return nullptr;
    return reinterpret_cast<const char *>(p + off);
}

} // namespace

TreeConnect *tree_byserial(uint32_t serial) {
    SmbSession *s = nullptr;
    while (sesnext(&s))
        if (s->treemap)
            if (TreeConnect *tp = each_tree(s, [&](TreeConnect *t) { return t->serial == serial; }))
                return tp;
    return nullptr;
}

int mcp_admclose(IpcContext *ctx) {
    if (ctx->msg.length != ADMCLOSE_SIZE || !ctx->payload)
        return 1;
    ctx->rpayload = static_cast<unsigned char *>(lmmalloc(2));
    if (!ctx->rpayload)
        return 1;
    // The tree is named by its serial, as this process's file enumeration gave it: a value
    // that names no live tree is refused, never followed.
    uint32_t serial = get32(ctx->payload + ADMCLOSE_TREE);
    uint16_t fid = uint16_t(ctx->payload[ADMCLOSE_FID] | ctx->payload[ADMCLOSE_FID + 1] << 8);
    TreeConnect *tp = serial ? tree_byserial(serial) : nullptr;
    int r = tp ? file_adminclose(tp, fid) : kUnknownFid;
    OZK_TRACE("admclose: tree %u fid %u: %d\n", unsigned(serial), unsigned(fid), r);
    ctx->rpayload[0] = uint8_t(r);
    ctx->rpayload[1] = uint8_t(r >> 8);
    ctx->rhdr.length = 2;
    return 0;
}

int mcp_delshare(IpcContext *ctx) {
    const int32_t len = ctx->msg.length;
    if (!ctx->payload || len <= 0)
        return 0;
    const char *name = text_at(ctx->payload, 0, uint32_t(len));
    if (name && *name)
        tree_markshare(name);
    return 0;
}

int mcp_updclient(IpcContext *ctx) {
    if (ctx->msg.length != UPDCLIENT_SIZE || !ctx->payload)
        return 0;
    uint32_t op = get32(ctx->payload);
    char name[UPDCLIENT_NAMELEN + 1];
    memcpy(name, ctx->payload + UPDCLIENT_NAME, UPDCLIENT_NAMELEN);
    name[UPDCLIENT_NAMELEN] = 0;
    if (!name[0])
        return 0;
    SmbSession *s = nullptr;
    while (sesnext(&s))
        if (strncmp(s->clientname, name, sizeof s->clientname) == 0)
            break;
    if (!s) {
        // Not a client of this process: ozk.ctrl forgets the name here.
        if (op == AM_SHOW)
            ses_dropvc(name, kAnyNet, kAnyNet);
        return -1;
    }
    if (op == AM_SHOW) {
        unsigned char *e = Clientinfo_get(name);
        if (!e) {
            ses_dropvc(name, kAnyNet, kAnyNet);
            return 0;
        }
        bool fresh = !s->activity;
        s->activity = e;
        if (fresh && srv_smbq)
            queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
    } else if (op == AM_DELETE && s->activity) {
        // ozk.ctrl lowered the watch count before it sent this: the entry goes with its last use.
        unsigned char *e = s->activity;
        Clientinfo_release(e);
        if (e[CI_USECOUNT] == 0)
            s->activity = nullptr;
    }
    return 0;
}

int mcp_rpcenum(IpcContext *ctx) {
    const unsigned char *p = ctx->payload;
    const uint32_t len = ctx->msg.length > 0 ? uint32_t(ctx->msg.length) : 0;
    SrvEnumRequest rq{};
    SrvEnumReply rp{};
    unsigned char *data = nullptr;
    // The qualifiers end before the four spare bytes.
    if (p && len >= ENUMREQUEST_HEAD + 4) {
        rq = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16), nullptr, nullptr};
        const uint32_t end = len - 4;
        rq.qual1 = text_at(p, ENUMREQUEST_HEAD, end);
        if (rq.qual1 && (rq.kind == 1 || rq.kind == 2))
            rq.qual2 = text_at(p, ENUMREQUEST_HEAD + uint32_t(strlen(rq.qual1)) + 1, end);
        bool ok = rq.qual1 && (rq.kind > 2 || rq.qual2);
        int r = 0;
        switch (ok ? rq.kind : 0) {
        case 1:
            r = SsSessionEnumLocal(&rq, &rp, &data);
            break;
        case 2:
            r = SsFileEnumLocal(&rq, &rp, &data);
            break;
        case 3:
            r = SsShareConnectionEnumLocal(&rq, &rp, &data);
            break;
        case 4:
            r = SsClientConnectionEnumLocal(&rq, &rp, &data);
            break;
        default:
            break;
        }
        if (r != 0) {
            lmfree(data);
            return -1;
        }
    }
    if (!data)
        rp.datalen = 0;
    ctx->rpayload = static_cast<unsigned char *>(lmmalloc(ENUMREPLY_SIZE + size_t(rp.datalen)));
    if (!ctx->rpayload) {
        lmfree(data);
        return -1;
    }
    const uint32_t head[6] = {rp.datalen, rp.entries, rp.total, rp.needed, rp.resume, rp.status};
    for (int i = 0; i < 6; i++)
        put32(ctx->rpayload + 4 * i, head[i]);
    if (rp.datalen)
        memcpy(ctx->rpayload + ENUMREPLY_SIZE, data, rp.datalen);
    lmfree(data);
    ctx->rhdr.length = int32_t(ENUMREPLY_SIZE + rp.datalen);
    return 0;
}
