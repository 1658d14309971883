// Pending transactions of a session and the release of a transaction's buffers. Kept apart from
// the intake so that the session code links without the routes behind it.
#include <string.h>

#include "core/alloc.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/upcalls.h"
#include "srvtrans/nttrans.h"
#include "srvtrans/trans.h"
#include "core/scnts.h"

namespace {

constexpr uint32_t kNoMemory = 0xC0000205;

uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

// ---- Pending transactions ---------------------------------------------------------------

PendingTrans *trans_pending_new(SmbRequest *req, uint16_t kind) {
    PendingTrans *rec = static_cast<PendingTrans *>(lmcalloc(1, sizeof(PendingTrans)));
    if (!rec)
        return nullptr;
    rec->kind = kind;
    rec->pid = req->pid;
    rec->uid = req->uid;
    rec->tid = req->tid;
    rec->mid = req->request ? get16(req->request + 30) : 0;
    rec->session = req->session;
    return rec;
}

int trans_pending_count(const SmbSession *s) {
    int n = 0;
    for (const PendingTrans *p = static_cast<const PendingTrans *>(s->translist); p; p = p->next)
        n++;
    return n;
}

int trans_pending_add(SmbRequest *req, PendingTrans *rec) {
    SmbSession *s = req->session;
    if (!s || trans_pending_count(s) >= int(srv_param(SC_MAXMPXCT, 50))) {
        seterror(kNoMemory, 1, 8);
        return -1;
    }
    rec->session = s;
    rec->next = nullptr;
    PendingTrans **pp = reinterpret_cast<PendingTrans **>(&s->translist);
    while (*pp)
        pp = &(*pp)->next;
    *pp = rec;
    return 0;
}

PendingTrans *trans_pending_find(SmbRequest *req, uint16_t kind) {
    if (!req->session)
        return nullptr;
    uint16_t mid = get16(req->request + 30);
    for (PendingTrans *p = static_cast<PendingTrans *>(req->session->translist); p; p = p->next)
        if (p->kind == kind && p->pid == req->pid && p->mid == mid && p->uid == req->uid &&
            p->tid == req->tid)
            return p;
    return nullptr;
}

void trans_pending_unlink(PendingTrans *rec) {
    SmbSession *s = rec->session;
    if (!s)
        return;
    for (PendingTrans **pp = reinterpret_cast<PendingTrans **>(&s->translist); *pp;
         pp = &(*pp)->next)
        if (*pp == rec) {
            *pp = rec->next;
            break;
        }
    rec->next = nullptr;
    rec->session = nullptr;
}

// ---- Release ------------------------------------------------------------------------------

extern "C" void trans_free(SmbRequest *req, void *pending, void *cells) {
    if (PendingTrans *rec = static_cast<PendingTrans *>(pending)) {
        lmfree(rec->setup);
        lmfree(rec->name);
        if (rec->req.ownpdesc)
            lmfree(rec->req.pdesc);
        if (rec->req.ownddesc)
            lmfree(rec->req.ddesc);
        lmfree(rec->param);
        lmfree(rec->databuf);
        trans_pending_unlink(rec);
        if (req && req->tr_req == &rec->req)
            req->tr_req = nullptr;
        lmfree(rec);
    }
    if (!req)
        return;
    lmfree(req->tr_argdata);
    req->tr_argdata = nullptr;
    lmfree(req->tr_argstrings);
    req->tr_argstrings = nullptr;
    req->tr_argdatalen = req->tr_argstringslen = 0;
    if (cells) {
        lmfree(cells);
        if (cells == req->tr_args) {
            req->tr_args = nullptr;
            req->tr_argcount = 0;
        }
    }
    lmfree(req->tr_param);
    req->tr_param = nullptr;
    req->tr_paramlen = 0;
    lmfree(req->tr_data);
    req->tr_data = nullptr;
    req->tr_datalen = 0;
    lmfree(req->tr_reply);
    req->tr_reply = nullptr;
    req->tr_replycount = req->tr_replyfill = 0;
    req->rap_nblocks = 0;
    if (pending || cells)
        req->tr_req = nullptr;
}

extern "C" void trans2_free(SmbRequest *req, void *pending) {
    if (PendingTrans *rec = static_cast<PendingTrans *>(pending)) {
        lmfree(rec->setup);
        lmfree(rec->param);
        lmfree(rec->databuf);
        trans_pending_unlink(rec);
        if (req && req->tr_req == &rec->req)
            req->tr_req = nullptr;
        lmfree(rec);
    }
    if (!req)
        return;
    lmfree(req->tr_param);
    req->tr_param = nullptr;
    req->tr_paramlen = 0;
    lmfree(req->tr_data);
    req->tr_data = nullptr;
    req->tr_datalen = 0;
}

// An NT transact's state, here so that the session release links without the NT transact
// engine.
extern "C" void nttrans_free(void *state) {
    NtTransState *st = static_cast<NtTransState *>(state);
    if (!st)
        return;
    lmfree(st->setup);
    lmfree(st->param);
    lmfree(st->data);
    lmfree(st->rsetup);
    lmfree(st->rparam);
    lmfree(st->rdata);
    lmfree(st);
}

// ---- A session's pending transactions ------------------------------------------------------

namespace {

void release_all(SmbRequest *req, SmbSession *s) {
    while (NtTransState *st = static_cast<NtTransState *>(s->nttranslist)) {
        s->nttranslist = st->next;
        nttrans_free(st);
    }
    while (s->translist)
        trans_free(req, s->translist, nullptr);
}

void release_user(SmbSession *s, uint16_t uid) {
    for (NtTransState **pp = reinterpret_cast<NtTransState **>(&s->nttranslist); *pp;) {
        NtTransState *st = *pp;
        if (st->uid == uid) {
            *pp = st->next;
            nttrans_free(st);
        } else
            pp = &st->next;
    }
    for (PendingTrans *p = static_cast<PendingTrans *>(s->translist); p;) {
        PendingTrans *next = p->next;
        if (p->uid == uid)
            trans_free(nullptr, p, nullptr);
        p = next;
    }
}

} // namespace

const SmbTransRelease smb_transrelease = {release_all, release_user};
