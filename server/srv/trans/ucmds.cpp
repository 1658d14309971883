// The \UCMDS tunnel. Each carried SMB gets a request context of its own, made for it and freed
// after it, whose reply is the transaction's reply data buffer; while the carried command runs the
// task's structure points at that context, so the reply words and errors of the handlers go there.
// The context's session is a copy of the connection's without NT status codes (tunnelled replies
// carry DOS errors), so that a carried NEGOTIATE leaves the connection's own dialect alone.
#include "srvtrans/ucmds.h"

#include <ctype.h>
#include <string.h>

#include <new>

#include "core/alloc.h"
#include "core/debug.h"
#include "srvsmb/negotiate.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/trees.h"
#include "srvtrans/transreq.h"
#include "srvtrans/xsmb.h"
#include "tasks/task.h"

namespace {

constexpr uint32_t kNoTree = 0xC0000008;
constexpr uint32_t kBadSmb = 0xC000000D;
constexpr int kNegotiateRoom = 512; // a negotiate reply is built here, then copied

bool has_error(const unsigned char *h) {
    return h[5] || h[6] || h[7] || h[8];
}

// The tree of the session whose share has the name (without case), taken in id order.
TreeConnect *find_tree(SmbSession *s, const char *name, uint16_t *tid) {
    if (!s || !s->treemap || s->treemap == MAP_NONE)
        return nullptr;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            return nullptr;
        TreeConnect *tp = static_cast<TreeConnect *>(o);
        const char *tn = tp ? tree_sharename(tp) : nullptr;
        if (tn && strcasecmp(tn, name) == 0) {
            *tid = uint16_t(cur);
            return tp;
        }
        if (next == 0)
            return nullptr;
        cur = next;
    }
}

struct Tunnel {
    SmbRequest req{};
    SmbSession ses{};
    unsigned char *in = nullptr; // the carried SMB, a copy of the transaction data
    char *name1 = nullptr, *name2 = nullptr;
    ~Tunnel() {
        lmfree(in);
        lmfree(name1);
        lmfree(name2);
        lmfree(req.scratch);
    }
};

// Runs the carried command in t (task structure pointing at t.req).
void carried(Tunnel &t, SmbRequest *outer, const char *share) {
    SmbRequest &r = t.req;
    uint8_t cmd = t.in[4];
    if (cmd == 0x72) {
        // Into a room of its own: the transaction's buffer may be smaller than a negotiate reply.
        unsigned char *room = static_cast<unsigned char *>(lmcalloc(1, kNegotiateRoom));
        if (!room) {
            seterror(0xC0000205, 1, 8);
            return;
        }
        unsigned char *reply = r.reply;
        uint32_t size = r.replysize;
        memcpy(room, reply, 33);
        r.reply = room;
        r.replysize = kNegotiateRoom;
        r.wordcount = room + 32;
        r.wp = room + 33;
        smb_negotiate(&r);
        if (r.wp == r.wordcount + 1 + 2 * r.rwordcount) {
            r.wp[0] = r.wp[1] = 0;
            r.wp += 2;
        }
        *r.wordcount = r.rwordcount;
        size_t n = size_t(r.wp - room);
        r.reply = reply;
        r.replysize = size;
        r.wordcount = reply + 32;
        if (n > size) {
            r.wp = reply + 33;
            seterror(0xC0000001, 2, 1);
        } else {
            memcpy(reply, room, n);
            r.wp = reply + n;
        }
        lmfree(room);
        return;
    }
    uint16_t tid = 0;
    TreeConnect *tp = find_tree(outer->session, share, &tid);
    if (!tp && (cmd == 0xFF || !(smb_commands[cmd].flags & 0x4))) {
        seterror(kNoTree, 2, 5);
        return;
    }
    if (cmd != 0xFF) {
        // Other commands have no defined use through the tunnel.
        seterror(kBadSmb, 2, 1);
        return;
    }
    r.tree = tp;
    r.tid = tid;
    xsmb_dispatch(&r);
}

} // namespace

extern "C" int ucmds_tunnel(SmbRequest *req, int *status) {
    *status = 0;
    TransRequest *tr = req->tr_req;
    unsigned char *out = req->tr_data;
    uint32_t room = tr && out ? tr->maxdata : 0;
    if (room < UCMDS_MINSMB) {
        seterror(0xC0000001, 2, 1);
        return -1;
    }
    uint32_t len = tr->data ? tr->datalen : 0;
    OZK_TRACE("\treceive <%u> bytes of data\n", len);
    Tunnel *t = new (std::nothrow) Tunnel;
    if (t) {
        t->in = static_cast<unsigned char *>(lmcalloc(1, len + 2));
        t->name1 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
        t->name2 = static_cast<char *>(lmcalloc(1, SMB_NAMEBUF_SIZE));
    }
    if (!t || !t->in || !t->name1 || !t->name2) {
        delete t;
        *status = 65;
        return 0;
    }
    if (len)
        memcpy(t->in, tr->data, len);
    SmbRequest &r = t->req;
    if (req->session) {
        t->ses = *req->session;
        t->ses.caps &= ~0x40u;
    }
    r.session = req->session ? &t->ses : nullptr;
    r.reply = out;
    r.replysize = room;
    r.request = t->in;
    r.requestsize = len;
    r.recvlen = len;
    r.dataend = t->in + len;
    r.name1 = t->name1;
    r.name2 = t->name2;
    r.fid = 0xFFFF;
    memset(out, 0, UCMDS_MINSMB);
    memcpy(out, t->in, len < 32 ? len : 32);
    out[9] |= 0x80;
    memset(out + 5, 0, 4);
    r.wordcount = out + 32;
    r.wp = out + 33;

    void *saved = task_QuerySStructPtr();
    task_SetSStructPtr(&r);
    bool ok = len >= UCMDS_MINSMB;
    if (ok) {
        // The carried request runs under the transaction's own ids; its reply keeps its own.
        memcpy(t->in + 24, req->request + 24, 8);
        ok = smb_parse(&r, t->in, 0) > 0;
        r.flags2 = 0;
    }
    if (!ok || memcmp(t->in, "\xffSMB", 4) != 0) {
        seterror(kBadSmb, 2, 1);
    } else {
        char share[13] = {};
        memcpy(share, t->in + 10, 12);
        r.wordcount = out + 32;
        r.wp = out + 33;
        r.rwordcount = 0;
        carried(*t, req, share);
    }
    task_SetSStructPtr(saved);

    // The carried reply: an error reply is the header, word count 0 and byte count 0.
    unsigned char *end;
    if (has_error(out) || !r.wp) {
        memset(out + 32, 0, 3);
        end = out + UCMDS_MINSMB;
    } else {
        uint8_t wc = r.rwordcount > SMB_MAXWORDS ? SMB_MAXWORDS : r.rwordcount;
        unsigned char *bcc = out + 33 + 2 * wc;
        if (r.wp <= bcc && bcc + 2 <= out + room) {
            bcc[0] = bcc[1] = 0;
            r.wp = bcc + 2;
        }
        out[32] = wc;
        end = r.wp <= out + room ? r.wp : out + room;
    }
    Defer.run(&r);
    req->rwords[TRW_TOTALPARAM] = 0;
    req->rwords[TRW_TOTALDATA] = uint16_t(end - out);
    delete t;
    return 0;
}
