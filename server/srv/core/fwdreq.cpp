// Requests of ozk.ctrl that ozk.srv serves beside the SMB road: the source of forwarded
// remote-administration transactions, _mcp_DELETECLIENT, _mcp_LETEMIN, the print-share check
// at tree connect and the access mask of an SMB open mode.
#include "srvsmb/fwdreq.h"

#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/messages.h"
#include "core/util.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

namespace {

constexpr int kLeteminSize = 25;
constexpr int kLeteminName = 17;
constexpr int kWaitBroken = 2;

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The length of the C string at p when it ends before end, else -1.
int32_t bounded_len(const unsigned char *p, const unsigned char *end) {
    if (p >= end)
        return -1;
    const void *nul = memchr(p, 0, size_t(end - p));
    return nul ? int32_t(static_cast<const unsigned char *>(nul) - p) : -1;
}

} // namespace

void deleteclient_expire(void *arg) {
    char *name = static_cast<char *>(arg);
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        if (strcmp(s->clientname, name) != 0 || (s->flags & SES_DISCONNECT))
            continue;
        if (int64_t(srvnow) - int64_t(s->atime) < DELETECLIENT_DELAY)
            continue;
        s->flags |= SES_DISCONNECT;
        task_signal(s->fd, kWaitBroken);
        if (srv_smbq)
            queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
    }
    lmfree(name);
}

namespace {

void letemin_answer(const unsigned char *data, uint32_t length) {
    static const unsigned char none = 0;
    McpPiece pieces[] = {{length, data ? data : &none}, {0, nullptr}};
    mcpsend(_mcp_LETEMIN, pieces, nullptr);
}

// Name of the guest account as the print checks use it, fetched once.
const char *guest_name() {
    static char name[64];
    static bool fetched;
    if (!fetched) {
        fetched = true;
        if (char *s = GetSamMessageString(8193)) {
            strncpy(name, s, sizeof name - 1);
            lmfree(s);
            for (char *p = name; *p; p++)
                if (*p >= 'a' && *p <= 'z')
                    *p = char(*p - 'a' + 'A');
        }
    }
    return name;
}

} // namespace

int fwd_getreq(IpcContext *ctx, int *nsetup, uint16_t **setup, const char **name, FwdTrans *ts) {
    const unsigned char *p = ctx->payload;
    const int32_t len = ctx->msg.length;
    memset(ts, 0, sizeof *ts);
    if (!p || len < 10)
        return -1;
    const unsigned char *end = p + len;
    ts->rplimit = uint32_t(get16(p)) + 8;
    ts->rdlimit = get16(p + 2);
    ts->tpcount = get16(p + 4);
    ts->tdcount = get16(p + 6);
    ts->nsetup = get16(p + 8);
    const unsigned char *q = p + 10;
    if (size_t(end - q) < size_t(ts->nsetup) * 2)
        return -1;
    const unsigned char *words = q;
    q += size_t(ts->nsetup) * 2;
    int32_t n = bounded_len(q, end);
    if (n < 0)
        return -1;
    const char *tname = reinterpret_cast<const char *>(q);
    q += n + 1;
    if (size_t(end - q) < size_t(ts->tpcount) + ts->tdcount)
        return -1;
    // The parameter block begins with the API number and the two descriptors.
    if (ts->tpcount < 2 || bounded_len(q + 2, q + ts->tpcount) < 0)
        return -1;
    const unsigned char *dd = q + 2 + bounded_len(q + 2, q + ts->tpcount) + 1;
    if (bounded_len(dd, q + ts->tpcount) < 0)
        return -1;
    if (ts->nsetup) {
        ts->setup = static_cast<uint16_t *>(lmcalloc(ts->nsetup, sizeof(uint16_t)));
        if (!ts->setup)
            return -1;
        for (uint16_t i = 0; i < ts->nsetup; i++)
            ts->setup[i] = get16(words + 2 * i);
    }
    ts->name = tname;
    ts->params = q;
    ts->data = q + ts->tpcount;
    ts->flags = 0;
    ctx->req.tree = nullptr;
    if (ctx->req.reply)
        memset(ctx->req.reply, 0, ctx->req.replysize);
    ctx->req.wp = nullptr;
    ctx->req.wordcount = nullptr;
    *nsetup = ts->nsetup;
    *setup = ts->setup;
    *name = tname;
    return 0;
}

int fwd_pieces(IpcContext *, const FwdTrans *ts, const McpPiece **pieces) {
    static unsigned char head[10];
    static uint16_t *words;
    static McpPiece list[FWD_MAXPIECES];
    lmfree(words);
    words = nullptr;
    const unsigned char *pd = ts->params + 2;
    uint32_t pdlen = uint32_t(strlen(reinterpret_cast<const char *>(pd))) + 1;
    const unsigned char *dd = pd + pdlen;
    uint32_t ddlen = uint32_t(strlen(reinterpret_cast<const char *>(dd))) + 1;
    uint32_t rest = ts->tpcount - 2 - pdlen - ddlen;
    put16(head, uint16_t(ts->rplimit - 8));
    put16(head + 2, ts->rdlimit);
    put16(head + 4, uint16_t(2 + pdlen + ddlen + rest));
    put16(head + 6, ts->tdcount);
    put16(head + 8, ts->nsetup);
    if (ts->nsetup) {
        words = static_cast<uint16_t *>(lmmalloc(size_t(ts->nsetup) * 2));
        if (!words) {
            seterror(0xC0000205, 1, 8);
            return -1;
        }
        for (uint16_t i = 0; i < ts->nsetup; i++)
            put16(reinterpret_cast<unsigned char *>(words + i), ts->setup[i]);
    }
    int n = 0;
    list[n++] = {sizeof head, head};
    if (ts->nsetup)
        list[n++] = {uint32_t(ts->nsetup) * 2, words};
    list[n++] = {uint32_t(strlen(ts->name)) + 1, ts->name};
    list[n++] = {2, ts->params};
    list[n++] = {pdlen, pd};
    list[n++] = {ddlen, dd};
    if (rest)
        list[n++] = {rest, dd + ddlen};
    if (ts->tdcount)
        list[n++] = {ts->tdcount, ts->data};
    list[n] = {0, nullptr};
    *pieces = list;
    return 0;
}

void fwd_free(FwdTrans *ts) {
    lmfree(ts->setup);
    ts->setup = nullptr;
}

const ReqSource FwdReqSource = {fwd_getreq, fwd_pieces};

int mcp_deleteclient(IpcContext *ctx) {
    const int32_t len = ctx->msg.length;
    if (!ctx->payload || len <= 0 || !memchr(ctx->payload, 0, size_t(len)))
        return 0;
    const char *name = reinterpret_cast<const char *>(ctx->payload);
    if (!sesfind(name, -2, -2))
        return 0;
    char *copy = lmstrdup(name);
    if (!copy)
        return 0;
    if (!callout_add(deleteclient_expire, copy, DELETECLIENT_DELAY, 0))
        lmfree(copy);
    return 0;
}

int mcp_letemin(IpcContext *ctx) {
    const unsigned char *p = ctx->payload;
    if (!p || ctx->msg.length != kLeteminSize || !memchr(p, 0, kLeteminName)) {
        letemin_answer(nullptr, 1);
        return 0;
    }
    const char *name = reinterpret_cast<const char *>(p);
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        if (strcmpi(s->clientname, name) == 0 &&
            memcmp(s->challenge, p + kLeteminName, sizeof s->challenge) == 0) {
            s->flags |= SES_NOPASSWORD | SES_VOUCHED;
            letemin_answer(p, kLeteminSize);
            return 0;
        }
    }
    letemin_answer(nullptr, 1);
    return 0;
}

int printshare_check(const char *share, int openmode) {
    uint32_t mask = 0;
    PrintMapGenericMask(1, ApiAccessToSpoolMask(openmode), &mask);
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    const SesUser *u = s ? s->curuser : nullptr;
    const SECURITY_TOKEN *tok = u ? u->ctx.Token : nullptr;
    static char user[257];
    user[0] = 0;
    if (tok && tok->AccountName.Buffer) {
        size_t n =
            tok->AccountName.Length < sizeof user - 1 ? tok->AccountName.Length : sizeof user - 1;
        memcpy(user, tok->AccountName.Buffer, n);
        user[n] = 0;
    }
    bool guest = !tok || (u->flags & SES_USER_ANON);
    if (!(openmode & 0x40) && guest)
        strncpy(user, guest_name(), sizeof user - 1);
    const char *path = share && share[0] && share[1] == '/' ? share + 1 : share;
    return PrintAccessCheck(1, mask, user, path, nullptr, nullptr);
}

uint32_t openmode_access(int openmode) {
    int bits = (openmode & 0xFF) == 0xFF ? 2 : openmode & 7;
    switch (bits) {
    case 0:
        return 0x80000000;
    case 1:
        return 0x40000080;
    case 2:
        return 0xC0000000;
    case 3:
        return 0xA0000000;
    default:
        return 0x10000000;
    }
}
