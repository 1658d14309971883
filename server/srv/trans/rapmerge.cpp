// Merging the answers of other server processes into this process's reply cells, and running a
// remote-administration request that ozk.ctrl forwarded from another process. Every byte read
// from an answer is bounded by the answer, every cell written by the allocation.
#include "srvtrans/rapmerge.h"

#include <string.h>

#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/netbios.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/fwdreq.h"
#include "srvsmb/ipc.h"
#include "svc/spipe.h"
#include "srvsmb/upcalls.h"
#include "srvtrans/rapapi.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/trans.h"

namespace {

inline uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

constexpr uint64_t kMaxMergeCells = 0x100000;

bool answered(uint16_t status) {
    return status == 0 || status == 234 || status == 2123;
}

bool put(RapCellSink *k, uint16_t v) {
    if (k->pos >= k->count)
        return false;
    k->cells[k->pos++] = v;
    return true;
}
bool putref(RapCellSink *k, uint32_t ref) {
    return put(k, uint16_t(ref)) && put(k, uint16_t(ref >> 16));
}

// n bytes at p lie inside the answer.
bool within(const RapAnswer *s, const unsigned char *p, uint64_t n) {
    return p >= s->start && p <= s->end && uint64_t(s->end - p) >= n;
}

// The reference of answer bytes at p.
uint32_t ref_of(const RapAnswer *s, const unsigned char *p) {
    return s->ref + uint32_t(p - s->start);
}

// The answer bytes an offset field names: base + offset - converter, n of them inside the answer;
// null when they are not.
const unsigned char *resolve(const RapAnswer *s, uint16_t off, uint64_t n) {
    int64_t at = int64_t(s->base - s->start) + off - s->conv;
    if (at < 0)
        return nullptr;
    const unsigned char *p = s->start + at;
    return within(s, p, n) ? p : nullptr;
}

// Copies count 16-bit words from p into the sink.
bool words(RapCellSink *k, const unsigned char *p, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        if (!put(k, get16(p + 2 * i)))
            return false;
    return true;
}

} // namespace

int rap_unpack_entry(RapAnswer *s, const unsigned char **src, const char *desc, RapCellSink *k,
                     uint32_t *consumed, int *aux) {
    const unsigned char *p = *src;
    uint32_t used = 0;
    *aux = -1;
    while (desc && *desc) {
        char c = *desc;
        int count = 1;
        int size = rap_itemsize(&desc, &count);
        if (size == -2)
            return -1;
        uint32_t n = size > 0 ? uint32_t(size) : 0;
        switch (c) {
        case 'B':
        case 'g':
            if (!within(s, p, n))
                return -1;
            if (count == 1 ? !put(k, *p) : !putref(k, ref_of(s, p)))
                return -1;
            p += n, used += n;
            break;
        case 'F':
            if (!within(s, p, n))
                return -1;
            p += n, used += n;
            break;
        case 'K':
            if (!within(s, p, 0) || !putref(k, ref_of(s, p)))
                return -1;
            break;
        case 'N':
            if (!within(s, p, 2) || !put(k, get16(p)))
                return -1;
            *aux = get16(p);
            p += 2, used += 2;
            break;
        case 'C':
        case 'D':
        case 'P':
        case 'W':
        case 'h':
        case 'i':
            if (!within(s, p, n) || !words(k, p, n / 2))
                return -1;
            p += n, used += n;
            break;
        case 'e':
            // Two bytes the packer leaves zero in a record.
            if (!within(s, p, 2))
                return -1;
            p += 2, used += 2;
            break;
        case 'b':
        case 'z': {
            if (!within(s, p, 4))
                return -1;
            uint16_t off = get16(p);
            uint32_t ref = 0, len = 0;
            if (off) {
                const unsigned char *q = resolve(s, off, c == 'b' ? n : 1);
                if (!q)
                    return -1;
                if (c == 'z') {
                    const void *nul = memchr(q, 0, size_t(s->end - q));
                    if (!nul)
                        return -1;
                    len = uint32_t(static_cast<const unsigned char *>(nul) - q) + 1;
                } else {
                    len = n;
                }
                ref = ref_of(s, q);
            }
            if (!putref(k, ref))
                return -1;
            p += 4, used += len + 4;
            break;
        }
        case 'd':
        case 'w': {
            if (!within(s, p, 4))
                return -1;
            uint16_t off = get16(p);
            if (off) {
                const unsigned char *q = resolve(s, off, n);
                if (!q || !words(k, q, n / 2))
                    return -1;
            } else {
                // A field the packer had no room for: zero words.
                for (uint32_t i = 0; i < n / 2; i++)
                    if (!put(k, 0))
                        return -1;
            }
            p += 4, used += n + 4;
            break;
        }
        case 'l':
            // Kept as a null reference: the cell form has two cells for it.
            if (!within(s, p, 4) || !putref(k, 0))
                return -1;
            p += 4, used += 4;
            break;
        default: // L O T r s: nothing in a record
            break;
        }
    }
    *src = p;
    *consumed += used;
    return 0;
}

int rap_unpack_fixed(RapAnswer *s, const unsigned char **src, const char *desc, RapCellSink *k,
                     int *entries) {
    const unsigned char *p = *src;
    *entries = -1;
    while (desc && *desc) {
        char c = *desc;
        int count = 1;
        int size = rap_itemsize(&desc, &count);
        if (size == -2)
            return -1;
        uint32_t n = size > 0 ? uint32_t(size) : 0;
        switch (c) {
        case 'g':
            if (!within(s, p, n))
                return -1;
            if (count == 1 ? !put(k, *p) : !putref(k, ref_of(s, p)))
                return -1;
            p += n;
            break;
        case 'h':
        case 'i':
            if (!within(s, p, n) || !words(k, p, n / 2))
                return -1;
            p += n;
            break;
        case 'e':
            if (!within(s, p, 2))
                return -1;
            *entries = get16(p);
            p += 2;
            break;
        case 'K':
            if (!within(s, p, 0) || !putref(k, ref_of(s, p)))
                return -1;
            break;
        default: // the request's own items: nothing in the reply parameters
            break;
        }
    }
    *src = p;
    return 0;
}

void rap_mergefree(RapMerged *res) {
    lmfree(res->cells);
    res->cells = nullptr;
    res->ncells = res->fill = 0;
}

int rap_merge(SmbRequest *req, const McpReply *answer, RapMerged *res, int *blocks, int *status) {
    *res = RapMerged{};
    *blocks = 0;
    *status = 0;
    const TransRequest *tr = req->tr_req;
    if (!answer || !answer->payload || answer->length <= 0) {
        *status = RAP_MERGE_NONE;
        return 0;
    }
    const unsigned char *a = answer->payload;
    const uint32_t alen = uint32_t(answer->length);
    if (alen < 2) {
        *status = RAP_MERGE_BAD;
        return 0;
    }
    *blocks = get16(a);
    if (*blocks == 0)
        return 0;
    if (alen < 8 || !tr || !tr->pdesc) {
        *status = RAP_MERGE_BAD;
        return 0;
    }
    for (int i = 0; i < 3; i++)
        res->counts[i] = get16(a + 2 + 2 * i);

    const int psize = rap_replysize(tr->pdesc);
    const int pcells = rap_replycells(tr->pdesc);
    if (psize < 0 || pcells < 0) {
        *status = RAP_MERGE_BAD;
        return 0;
    }
    const RapApiEntry *e = rap_apientry(tr->api);
    const bool enumeration = e && (e->flags & RAP_ENUM);
    const int nblocks = enumeration ? *blocks : 1;
    uint64_t ncells = uint64_t(nblocks) * uint32_t(pcells);
    // A one-record answer (get-info) carries its record after the parameters.
    const bool onerecord = !enumeration && req->rap_datacells > 0;
    if (enumeration)
        ncells += uint64_t(res->counts[1]) * req->rap_datacells +
                  uint64_t(res->counts[2]) * req->rap_auxcells;
    else if (onerecord)
        ncells += req->rap_datacells;
    if (ncells > kMaxMergeCells) {
        *status = RAP_MERGE_BAD;
        return 0;
    }
    res->ncells = uint32_t(ncells);
    res->paramcells = uint32_t(nblocks) * uint32_t(pcells);
    res->cells = static_cast<uint16_t *>(lmcalloc(res->ncells ? res->ncells : 1, 2));
    if (!res->cells)
        return -1;
    uint32_t ref = rap_regblock(req, a, alen);
    if (!ref) {
        rap_mergefree(res);
        *status = RAP_MERGE_BAD;
        return 0;
    }

    RapCellSink params{res->cells, res->paramcells, 0};
    RapCellSink entries{res->cells, res->ncells, res->paramcells};
    RapAnswer s{req, a, a + alen, nullptr, 0, ref};
    const unsigned char *p = a + 8;
    auto bad = [&](int st) {
        rap_mergefree(res);
        *status = st;
        return 0;
    };
    for (int b = 0; b < nblocks; b++) {
        if (!within(&s, p, 4))
            return bad(RAP_MERGE_BAD);
        uint16_t st = get16(p);
        if (!answered(st))
            return bad(st);
        s.conv = get16(p + 2);
        p += 4;
        if (!within(&s, p, uint32_t(psize)))
            return bad(RAP_MERGE_BAD);
        const unsigned char *q = p;
        int n = -1;
        if (rap_unpack_fixed(&s, &q, tr->pdesc, &params, &n) != 0)
            return bad(RAP_MERGE_BAD);
        p += psize;
        if (!enumeration && !(onerecord && p < s.end))
            break;
        if (!enumeration)
            n = 1;
        else if (n < 0)
            n = answer->type == _mcp_TRANSALL ? 0 : 1;
        s.base = p;
        uint32_t used = 0;
        const unsigned char *src = p;
        for (int i = 0; i < n; i++) {
            int aux = -1;
            if (rap_unpack_entry(&s, &src, tr->ddesc, &entries, &used, &aux) != 0)
                return bad(RAP_MERGE_BAD);
            res->entries++;
            for (int j = 0; j < aux; j++) {
                int none;
                if (rap_unpack_entry(&s, &src, tr->adesc, &entries, &used, &none) != 0)
                    return bad(RAP_MERGE_BAD);
                res->auxentries++;
            }
        }
        res->consumed += used;
        // The next block follows this one's fixed and variable bytes.
        if (!within(&s, p, used))
            return bad(RAP_MERGE_BAD);
        p += used;
    }
    res->fill = entries.pos;
    return 0;
}

namespace {

// Offset of the e item in the reply parameters (after status and converter), -1 without one.
int32_t e_offset(const char *d) {
    int32_t pos = 4;
    while (d && *d) {
        char c = *d;
        int size = rap_itemsize(&d, nullptr);
        if (size == -2)
            return -1;
        if (c == 'e')
            return pos;
        if (c == 'g' || c == 'h' || c == 'i')
            pos += size;
    }
    return -1;
}

} // namespace

int rap_fwd_header(SmbRequest *req) {
    const TransRequest *tr = req->tr_req;
    unsigned char *head = static_cast<unsigned char *>(req->fwdstate);
    if (!head || !tr || !(tr->flags & TR_RELAYED))
        return 0;
    uint16_t packed = uint16_t(req->rap_entries);
    int32_t eo = tr->pdesc ? e_offset(tr->pdesc) : -1;
    if (req->tr_param && eo >= 0 && uint32_t(eo) + 2 <= req->tr_paramlen)
        packed = get16(req->tr_param + eo);
    put16(head + 2, uint16_t(req->rap_entries));
    put16(head + 4, packed);
    put16(head + 6, uint16_t(req->rap_auxcount));
    return int(uint16_t(req->rap_auxcount));
}

int rap_forwardreply(IpcContext *ctx, int status) {
    SmbRequest *req = &ctx->req;
    const unsigned char *head = static_cast<const unsigned char *>(req->fwdstate);
    uint32_t totparam = req->rwords[TRW_TOTALPARAM];
    uint32_t totdata = req->rwords[TRW_TOTALDATA];
    if (!req->tr_param || totparam > req->tr_paramlen)
        totparam = 0;
    if (totparam >= 2)
        put16(req->tr_param, uint16_t(status));
    // The data as the client would see it: the fixed part, then the bytes after the gap.
    uint32_t conv = 0, fixed = 0;
    if (totparam > 3) {
        conv = req->rwords[TRW_CONVERTER];
        fixed = conv ? req->rwords[TRW_FIXEDLEN] : 0;
        put16(req->tr_param + 2, uint16_t(conv));
    }
    uint32_t datalen = req->tr_data ? req->tr_datalen : 0;
    if ((conv && fixed > totdata) || uint64_t(totdata) + conv > datalen)
        totdata = conv = fixed = 0;
    unsigned char fhead[8] = {};
    if (head)
        memcpy(fhead, head, 8);
    put16(fhead, uint16_t(status));

    CtrlMessage h = ctx->rhdr;
    h.length = int32_t(8 + totparam + totdata);
    unsigned char mhead[CTRLMSG_SIZE];
    CtrlMessage_pack(&h, mhead);
    struct Piece {
        const unsigned char *p;
        uint32_t n;
    } pieces[] = {
        {mhead, CTRLMSG_SIZE},
        {fhead, 8},
        {req->tr_param, totparam},
        {req->tr_data, conv ? fixed : totdata},
        {req->tr_data ? req->tr_data + fixed + conv : nullptr, conv ? totdata - fixed : 0}};
    uint32_t total = CTRLMSG_SIZE + uint32_t(h.length);
    if (unsigned char *buf = static_cast<unsigned char *>(lmmalloc(total))) {
        uint32_t at = 0;
        for (const Piece &pc : pieces)
            if (pc.n) {
                memcpy(buf + at, pc.p, pc.n);
                at += pc.n;
            }
        int r = spipewrite(srv_pipefd, buf, int(total));
        lmfree(buf);
        return r == 0 ? 0 : -1;
    }
    for (const Piece &pc : pieces)
        if (pc.n && spipewrite(srv_pipefd, pc.p, int(pc.n)) != 0)
            return -1;
    return 0;
}

namespace {

// The descriptor checks of the SMB intake: the parameter descriptor agrees with the table's and
// its reply parameters fit the forwarded limit.
bool lanman_ok(const TransRequest *tr) {
    if (tr->api == TR_NOAPI || tr->api > RAP_MAXAPI || !tr->pdesc)
        return false;
    const RapApiEntry *e = rap_apientry(tr->api);
    if (!e || rap_desccheck(tr->pdesc, e->pdesc) != 0)
        return false;
    int rs = rap_replysize(tr->pdesc);
    return rs >= 0 && rs + 4 <= int(tr->maxparam);
}

// A session for a request that comes without one: no connection, the first dialect row, this
// server's name as client name, the system subject as its user.
SmbSession *temp_session() {
    SmbSession *s = static_cast<SmbSession *>(lmcalloc(1, sizeof(SmbSession)));
    SesUser *u = static_cast<SesUser *>(lmcalloc(1, sizeof(SesUser)));
    if (!s || !u) {
        lmfree(s);
        lmfree(u);
        return nullptr;
    }
    u->ctx = SeSystemSubject;
    s->fd = -1;
    s->dialect = &dialects[0];
    if (const char *me = getozkname())
        strncpy(s->clientname, me, sizeof s->clientname - 1);
    s->users = s->curuser = u;
    s->nusers = 1;
    return s;
}

void free_temp_session(SmbSession *s) {
    if (!s)
        return;
    lmfree(s->users);
    lmfree(s);
}

} // namespace

int mcp_transfwd(IpcContext *ctx) {
    SmbRequest *req = &ctx->req;
    FwdTrans ts;
    int nsetup = 0;
    uint16_t *setup = nullptr;
    const char *name = nullptr;
    if (FwdReqSource.getreq(ctx, &nsetup, &setup, &name, &ts) != 0) {
        fwd_free(&ts);
        return -1;
    }
    unsigned char *const request = req->request, *const dataend = req->dataend;
    SmbSession *const session = req->session;
    req->request = ctx->payload;
    req->dataend = ctx->payload + ctx->msg.length;
    TransPiece pc = {ts.tpcount, uint32_t(ts.params - ctx->payload),
                     ts.tdcount, uint32_t(ts.data - ctx->payload),
                     0,          0};
    trans_setpiece(req, &pc);
    TransRequest tr{};
    tr.maxparam = uint16_t(ts.rplimit - 8);
    tr.maxdata = ts.rdlimit;
    unsigned char head[8] = {};
    SmbSession *tmp = nullptr;
    int rc = -1;
    if (trans_rapparse(req, name, &tr, 1) != 0 || !lanman_ok(&tr) || trans_descfixup(&tr, 1) != 0) {
        OZK_TRACE("transfwd: forwarded request %s refused\n", name);
        goto out;
    }
    req->tr_param = static_cast<unsigned char *>(lmcalloc(1, tr.maxparam));
    req->tr_data = tr.maxdata ? static_cast<unsigned char *>(lmcalloc(1, tr.maxdata)) : nullptr;
    if (!req->tr_param || (tr.maxdata && !req->tr_data))
        goto out;
    req->tr_paramlen = tr.maxparam;
    req->tr_datalen = tr.maxdata;
    req->tr_req = &tr;
    if (!req->session) {
        tmp = temp_session();
        if (!tmp)
            goto out;
        req->session = tmp;
    }
    if (rap_unpackrequest(req, name, nsetup, setup) != 0)
        goto out;
    tr.flags |= TR_RELAYED;
    req->fwdstate = head;
    {
        int status = 0;
        if (trans_dispatch(req, name, &status) == 0) {
            rap_fwd_header(req);
            rc = rap_forwardreply(ctx, status) == 0 ? 0 : -2;
        }
    }
out:
    trans_free(req, nullptr, req->tr_args);
    req->tr_req = nullptr;
    req->fwdstate = nullptr;
    req->session = session;
    req->request = request;
    req->dataend = dataend;
    free_temp_session(tmp);
    fwd_free(&ts);
    return rc;
}

int rap_relay(SmbRequest *req, int type, const McpReply **answer) {
    *answer = nullptr;
    TransRequest *tr = req->tr_req;
    if (!tr || (tr->flags & TR_RELAYED) || !tr->pdesc || !tr->ddesc)
        return 2140;
    // The parameter block: API number, the two descriptors, then the values to its end.
    std::vector<unsigned char> block = {uint8_t(tr->api), uint8_t(tr->api >> 8)};
    block.insert(block.end(), tr->pdesc, tr->pdesc + strlen(tr->pdesc) + 1);
    block.insert(block.end(), tr->ddesc, tr->ddesc + strlen(tr->ddesc) + 1);
    if (tr->params && tr->paramrest)
        block.insert(block.end(), tr->params, tr->params + tr->paramrest);
    if (block.size() > 0xFFFF)
        return 2140;
    FwdTrans ts{};
    ts.rplimit = uint32_t(tr->maxparam) + 8;
    ts.rdlimit = tr->maxdata;
    ts.tpcount = uint16_t(block.size());
    ts.tdcount = tr->data ? tr->datalen : 0;
    ts.name = req->tr_name ? req->tr_name : "\\PIPE\\LANMAN";
    ts.params = block.data();
    ts.data = tr->data;
    const McpPiece *pieces = nullptr;
    if (fwd_pieces(nullptr, &ts, &pieces) != 0)
        return -1;
    if (mcpsend(type, pieces, nullptr) != 0)
        return 2140;
    *answer = mcpreply();
    return *answer ? 0 : 2140;
}

int (*const smb_transrelay)(IpcContext *ctx) = mcp_transfwd;
