// TRANSACTION and TRANSACTION SECONDARY: a transaction is taken in one piece or gathered on its
// session, then routed by name to the mailslots, remote administration on "\PIPE\LANMAN", the
// tunnel or the named-pipe subcommands, and its reply sent in as many responses as needed.
#include "srvtrans/trans.h"
#include "srvtrans/ucmds.h"

#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/netbios.h"
#include "srvsmb/namedpipe.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "srvtrans/rapapi.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transsend.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "core/scnts.h"

// trans_primary checks the counts and offsets of a request, and trans_rapparse then splits it into
// a TransRequest. A transaction in one piece runs at once with pointers into the received message;
// otherwise a PendingTrans takes copies and trans_secondary adds the rest of the data. Both paths
// end in execute, which has trans_dispatch pick the handler by name, sends the reply and releases
// the buffers. The parse reads its piece from the file-wide cur, so trans_setpiece must run just
// before it, and trans_pipe later takes the timeout from there. Failures are reported through
// seterror, and a non-zero or negative result means that the error is already set.
MailslotLayer trans_mslayer = {DosWriteMailslot, 4090};
// With a null pointer here trans_dispatch skips the tunnel route, and a "\UCMDS" name ends in its
// invalid-parameter error.
int (*trans_ucmds)(SmbRequest *req, int *status) = ucmds_tunnel;

namespace {

// NT statuses for seterror, which also takes a DOS class and code. The pairing is not fixed:
// kBadTrans goes with code 1 in the format checks but with 65 when a secondary finds no record.
constexpr uint32_t kBadTrans = 0xC0982001;
constexpr uint32_t kInvalidParam = 0xC000000D;
constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kUnsuccessful = 0xC0000001;
constexpr uint32_t kAccessDenied = 0xC0000022;
constexpr uint32_t kNotSupported = 0xC00000BB;
constexpr uint32_t kInvalidHandle = 0xC0000008;
constexpr uint16_t kMailslotHold = 4097; // bodies from this size on are written after the reply

const char kLanman[] = "\\PIPE\\LANMAN";
const char kMailslot[] = "\\MAILSLOT\\";

// The piece the next trans_rapparse reads, and the transaction's Timeout for the pipe wait.
struct Piece {
    // Its offsets count from the start of the message, req->request. The displacement and
    // databufsize matter only when a piece is copied to a record.
    TransPiece p;
    PendingTrans *rec; // copy mode: the record whose buffers receive the piece
    bool secondary;    // the piece of a secondary: the primary's parameters stay
    // trans_setpiece leaves this alone; trans_primary and trans_secondary set it themselves before
    // execute runs.
    uint32_t timeout;
} cur;

// Little-endian, byte by byte, so p needs no alignment: the bytes 0x34 0x12 give 0x1234.
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The 12 characters are the whole constant without its terminator, so this is a prefix test:
// longer names that begin with it match too. Case counts, so "\pipe\lanman" is not matched and
// goes to trans_pipe.
bool is_lanman(const char *name) {
    return strncmp(name, kLanman, 12) == 0;
}

// A dataend at or before the start yields 0; the plain difference would turn into a huge unsigned
// length.
uint32_t msglen(const SmbRequest *req) {
    return req->dataend > req->request ? uint32_t(req->dataend - req->request) : 0;
}

// offset + count lies inside the received message (32-bit sums).
bool inside(const SmbRequest *req, uint32_t offset, uint32_t count) {
    // The sum is widened to 64 bits so that a large offset cannot wrap round. In a message of 120
    // bytes, offset 100 with count 20 passes and count 21 fails. The offset is tested even when
    // count is 0.
    return uint64_t(offset) + count <= msglen(req);
}

// A vouched session does not count as anonymous whatever its current user is, nor does a request
// without a session or user. The result only selects which error an out-of-range API number gets.
bool anonymous(const SmbRequest *req) {
    const SmbSession *s = req->session;
    if (!s || (s->flags & SES_VOUCHED))
        return false;
    return s->curuser && (s->curuser->flags & SES_USER_ANON);
}

// Any non-zero byte of the status field counts, so the test holds for both DOS and NT forms of the
// error.
bool header_error(const SmbRequest *req) {
    const unsigned char *h = req->reply;
    return h[SMBH_STATUS] || h[SMBH_STATUS + 1] || h[SMBH_STATUS + 2] || h[SMBH_STATUS + 3];
}

void nomem() {
    puterror("trans.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
    seterror(kNoMemory, 1, 8);
}

// The server's primary domain name.
void domain_name(char out[SC_DOMAINNAME_SIZE]) {
    // The zero fill and the copy of one byte less than the buffer keep the result terminated even
    // when the source fills its field. With neither source the result is empty, which reduce_name
    // skips.
    memset(out, 0, SC_DOMAINNAME_SIZE);
    if (Scnts)
        memcpy(out, Scnts + SC_DOMAINNAME, SC_DOMAINNAME_SIZE - 1);
    else if (const char *d = Ini_str_value(INI_DOMAIN))
        strncpy(out, d, SC_DOMAINNAME_SIZE - 1);
}

// "\\<own name or domain>\rest" becomes "\rest"; any other "\\" name stays as it is.
const char *reduce_name(const char *name) {
    if (name[0] != '\\' || name[1] != '\\')
        return name;
    // For an own name SRV, "\\SRV\PIPE\LANMAN" becomes "\PIPE\LANMAN". The result points into the
    // argument, so it lives as long as that does.
    const char *after = name + 2;
    char dom[SC_DOMAINNAME_SIZE];
    domain_name(dom);
    const char *own = getozkname();
    const char *cands[2] = {own, dom};
    for (const char *c : cands) {
        size_t n = c ? strlen(c) : 0;
        // The backslash after the match is required, so that SRV does not match a name addressed
        // to SRV2.
        if (n && strncmp(after, c, n) == 0 && after[n] == '\\')
            return after + n;
    }
    OZK_TRACE("funky transaction name <%s>\n", name);
    return name;
}

// The transaction name of the request: ends inside the byte area, converted to the server's
// form. Null with the error set.
char *request_name(SmbRequest *req) {
    // The byte area as the parse checked it: its count, cut at the end of the message.
    unsigned char *bc = req->cmdpos + 1 + 2 * req->nwords;
    // The byte area follows the word count byte and the words: with 14 words its count is at
    // cmdpos + 29 and its text at cmdpos + 31.
    unsigned char *p = bc + 2;
    long avail = req->dataend - p;
    long count = bc[0] | bc[1] << 8;
    // When the message ends before the text, end equals p and both branches below refuse the name.
    unsigned char *end = p + (avail < 0 ? 0 : count > avail ? avail : count);
    if (req->flags2 & SMB_FLAGS2_UNICODE) {
        // Unicode text starts at an even offset from the start of the message, so an odd position
        // means one pad byte.
        if ((p - req->request) & 1)
            p++;
        unsigned char *q = p;
        while (q + 1 < end && (q[0] || q[1]))
            q += 2;
        // The scan ran out of whole characters before it met a two-byte zero, so the name is
        // unterminated.
        if (q + 1 >= end) {
            seterror(kBadTrans, 2, 1);
            return nullptr;
        }
    } else if (p >= end || !memchr(p, 0, size_t(end - p))) {
        seterror(kBadTrans, 2, 1);
        return nullptr;
    }
    // ctosstring is given no length, which is why the terminator had to be found first. Its own
    // status is passed on when it sets one.
    uint32_t st = 0;
    char *s = ctosstring(req, reinterpret_cast<char *>(p), &st);
    if (!s)
        seterror(st ? st : kBadTrans, 2, 1);
    return s;
}

// Text at p that ends before end; its length, or -1.
long text_in(const unsigned char *p, const unsigned char *end) {
    if (p >= end)
        return -1;
    // The length leaves out the terminator, so the next text starts at p + length + 1.
    const void *z = memchr(p, 0, size_t(end - p));
    return z ? long(static_cast<const unsigned char *>(z) - p) : -1;
}

char *own_text(const char *s) {
    return s ? lmstrdup(s) : nullptr;
}

void count_route(uint32_t off) {
    srv_count(off, 1);
}

// Releases the request's transaction buffers after a single-piece or completed transaction.
void release(SmbRequest *req, PendingTrans *rec) {
    // rec is null for a transaction taken in one piece. The unpacked arguments in tr_args are
    // handed over here as well, whereas drop passes null for them.
    trans_free(req, rec, req->tr_args);
}

// The reply buffers of a complete transaction, zero-filled. -1 with the error set.
int alloc_reply(SmbRequest *req, TransRequest *tr) {
    // A maximum of 0 gives a null buffer without being an error, so the check below looks at the
    // size and the pointer together.
    req->tr_param =
        tr->maxparam ? static_cast<unsigned char *>(lmcalloc(1, tr->maxparam)) : nullptr;
    req->tr_data = tr->maxdata ? static_cast<unsigned char *>(lmcalloc(1, tr->maxdata)) : nullptr;
    if ((tr->maxparam && !req->tr_param) || (tr->maxdata && !req->tr_data)) {
        nomem();
        return -1;
    }
    // The lengths start as the full room; trans_pipe passes them to the pipe calls as buffer
    // sizes.
    req->tr_paramlen = tr->maxparam;
    req->tr_datalen = tr->maxdata;
    req->tr_req = tr;
    req->tr_argdata = nullptr;
    req->tr_argstrings = nullptr;
    return 0;
}

// The descriptor checks of a "\PIPE\LANMAN" request: the client's parameter descriptor agrees
// with the table's and its reply parameters fit in MaxParameterCount.
int lanman_check(TransRequest *tr) {
    const RapApiEntry *e = rap_apientry(tr->api);
    if (!e || rap_desccheck(tr->pdesc, e->pdesc) != 0) {
        seterror(kInvalidParam, 2, 65);
        return -1;
    }
    // The reply parameters take four bytes beyond what rap_replysize reports: for a size of 4 the
    // client must offer a MaxParameterCount of at least 8.
    int rs = rap_replysize(tr->pdesc);
    if (rs < 0 || rs + 4 > int(tr->maxparam)) {
        seterror(kInvalidParam, 2, 1);
        return -1;
    }
    return 0;
}

// Dispatch and reply of a complete, converted transaction (one-way and disconnect flags).
void execute(SmbRequest *req, const char *name, uint16_t flags, PendingTrans *rec) {
    int status = 0;
    // The error is already in place here, so only the buffers have to go. wp is left set, unlike
    // on the paths below where no further response is due.
    if (trans_dispatch(req, name, &status) != 0) {
        release(req, rec);
        return;
    }
    // Bit 0x2 marks a one-way transaction: it runs, but no response is sent. Bit 0x1 disconnects
    // the tree afterwards, so flags of 3 do both.
    if (!(flags & 0x2)) {
        if (trans_send(req, status) < 0) {
            release(req, rec);
            seterror(kUnsuccessful, 2, 1);
            return;
        }
        release(req, rec);
        // The tree goes only after the reply is out; when sending fails it stays connected.
        if ((flags & 0x1) && req->tree)
            tree_disconnect(req);
        req->wp = nullptr;
        return;
    }
    if ((flags & 0x1) && req->tree)
        tree_disconnect(req);
    release(req, rec);
    req->wp = nullptr;
}

// Drops a pending record after a refused piece.
void drop(SmbRequest *req, PendingTrans *rec, uint32_t status, int cls, int code) {
    trans_free(req, rec, nullptr);
    seterror(status, cls, code);
}

// The part of a mailslot name after "\MAILSLOT\" names a mailslot of the system's own services,
// or has a "." or ".." component.
bool reserved_mailslot(const char *rest) {
    static const char *const kOwn[] = {"ozkservice", "ozkalert", "ozkwins"};
    bool first = true;
    const char *p = rest;
    while (*p) {
        // Runs of separators of either kind count as one, so extra slashes do not hide the first
        // component.
        while (*p == '\\' || *p == '/')
            p++;
        if (!*p)
            break;
        const char *c = p;
        while (*p && *p != '\\' && *p != '/')
            p++;
        size_t n = size_t(p - c);
        // Dot components are refused at any depth, so a name such as "a\..\ozkalert" does not get
        // past the first-component test below.
        if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.'))
            return true;
        // Only the first component is compared with the system's names, in full and without regard
        // to case: "OzkAlert\x" is reserved, "ozkalert2" and "x\ozkalert" are not.
        if (first)
            for (const char *own : kOwn)
                if (strlen(own) == n && strncasecmp(c, own, n) == 0)
                    return true;
        first = false;
    }
    return false;
}

// Leaves mswaitfd as it is, which tells srv_mailslot_block that the descriptor became writable.
int mswake(void *task, intptr_t, intptr_t) {
    task_enable(static_cast<Task *>(task));
    return 0;
}

// Takes the descriptor off the poll and sets mswaitfd to -1 before waking the task, so that the
// task can tell the timeout from mswake.
int mstimeout(void *session, intptr_t fd, intptr_t) {
    SmbSession *s = static_cast<SmbSession *>(session);
    fpoll_delete(int(fd));
    s->mswaitfd = -1;
    if (s->mswaiter)
        task_enable(static_cast<Task *>(s->mswaiter));
    return 0;
}

} // namespace

// Resets the record and the secondary mark, so a caller that copies must set cur.rec and
// cur.secondary after this call.
void trans_setpiece(SmbRequest *, const TransPiece *piece) {
    cur.p = *piece;
    cur.rec = nullptr;
    cur.secondary = false;
}

// ---- Parsing --------------------------------------------------------------------------------

extern "C" int trans_rapparse(SmbRequest *req, const char *name, TransRequest *tr, int mode) {
    // Mode 1 leaves params and data pointing into the received message, which suits a transaction
    // executed at once. Mode 0 copies both into the record in cur.rec, because a pending
    // transaction outlasts the message that began it.
    const TransPiece &pc = cur.p;
    PendingTrans *rec = mode == 0 ? cur.rec : nullptr;
    if (!inside(req, pc.paramoffset, pc.paramcount) || !inside(req, pc.dataoffset, pc.datacount)) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    unsigned char *pblock = req->request + pc.paramoffset;
    unsigned char *pend = pblock + pc.paramcount;
    if (mode == 0 && pc.paramcount) {
        if (!rec) {
            seterror(kBadTrans, 2, 1);
            return -1;
        }
        // One guard byte so that texts of the copy end inside it.
        unsigned char *copy = static_cast<unsigned char *>(lmcalloc(1, pc.paramcount + 1));
        if (!copy) {
            nomem();
            return -1;
        }
        memcpy(copy, pblock, pc.paramcount);
        // The old block is freed only once its replacement exists. From here on pblock and pend
        // mean the copy, so params and adesc point into memory that the record holds.
        lmfree(rec->param);
        rec->param = copy;
        pblock = copy;
        pend = copy + pc.paramcount;
    }
    if (mode == 0 && cur.secondary) {
        // The parameters all came with the primary.
    } else if (!is_lanman(name)) {
        // Without a LANMAN name the block has no descriptors and stays raw: its size goes to
        // paramrest and paramlen is 0. trans_pipe relies on this.
        tr->api = TR_NOAPI;
        tr->pdesc = tr->ddesc = tr->adesc = nullptr;
        tr->params = pc.paramcount ? pblock : nullptr;
        tr->paramrest = uint16_t(pc.paramcount);
        tr->paramlen = 0;
    } else if (pc.paramcount == 0) {
        tr->pdesc = tr->ddesc = tr->adesc = nullptr;
        tr->params = nullptr;
        tr->paramlen = tr->paramrest = 0;
    } else {
        if (pc.paramcount < 2) {
            seterror(kInvalidParam, 2, 1);
            return -1;
        }
        // A number already in tr is kept; 0 means that it is still to be read from the block.
        if (tr->api == 0)
            tr->api = get16(pblock);
        // The block holds the API number, two terminated descriptors, the parameters and perhaps
        // an auxiliary descriptor. With "WrLeh" and "B13BWz" the parameters start at 2 + 6 + 7 =
        // 15, so a block of 19 bytes leaves a rest of 4.
        unsigned char *p = pblock + 2;
        long pl = text_in(p, pend);
        long dl = pl < 0 ? -1 : text_in(p + pl + 1, pend);
        if (dl < 0) {
            seterror(kInvalidParam, 2, 1);
            return -1;
        }
        char *pdesc = reinterpret_cast<char *>(p);
        char *ddesc = reinterpret_cast<char *>(p + pl + 1);
        unsigned char *params = p + pl + 1 + dl + 1;
        uint32_t rest = uint32_t(pend - params);
        // rap_paramsize works on a local copy of the flags, so tr->flags changes only when the
        // parameters are accepted.
        uint8_t flags = tr->flags & ~(TR_RECVBUF | TR_SENDBUF);
        int n = rap_paramsize(pdesc, params, rest, &flags);
        // This keeps params + n within the block, which the search for the auxiliary descriptor
        // below depends on.
        if (n < 0 || uint32_t(n) > rest) {
            seterror(kInvalidParam, 2, 1);
            return -1;
        }
        tr->flags = flags;
        tr->params = params;
        tr->paramlen = uint16_t(n);
        tr->paramrest = uint16_t(rest);
        // The auxiliary descriptor is optional: when no terminated text follows the parameters it
        // is null, not an error.
        tr->adesc = text_in(params + n, pend) >= 0 ? reinterpret_cast<char *>(params + n) : nullptr;
        if (mode == 0) {
            // The record gets its own descriptor texts. They are marked as owned before the null
            // check, so that a single successful copy is marked too when the other fails. adesc is
            // not copied and keeps pointing into rec->param.
            tr->pdesc = own_text(pdesc);
            tr->ddesc = own_text(ddesc);
            tr->ownpdesc = tr->ownddesc = 1;
            if (!tr->pdesc || !tr->ddesc) {
                nomem();
                return -1;
            }
        } else {
            tr->pdesc = pdesc;
            tr->ddesc = ddesc;
        }
    }
    if (mode == 1) {
        tr->data = pc.datacount ? req->request + pc.dataoffset : nullptr;
        tr->datalen = uint16_t(pc.datacount);
        return 0;
    }
    if (pc.datacount) {
        // With a buffer of 3000 and a displacement of 2000, a piece of 1000 bytes fits and one of
        // 1001 is refused.
        if (!tr->data || uint64_t(pc.datadisp) + pc.datacount > pc.databufsize) {
            seterror(kBadTrans, 2, 1);
            return -1;
        }
        memcpy(tr->data + pc.datadisp, req->request + pc.dataoffset, pc.datacount);
        tr->datalen = uint16_t(tr->datalen + pc.datacount);
    }
    return 0;
}

// ---- Intake -------------------------------------------------------------------------------------

extern "C" void trans_primary(SmbRequest *req) {
    // Cleared before the first check, so that an early return leaves no reply buffers of an
    // earlier request behind.
    req->tr_param = req->tr_data = nullptr;
    req->tr_paramlen = req->tr_datalen = 0;
    const uint16_t *w = req->words;
    uint8_t setupcount = uint8_t(w[13]);
    // The word count must match the setup count exactly: three setup words, as a mailslot write
    // has, make 17.
    if (req->nwords < 14 || req->nwords != 14 + setupcount) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    req->words[13] &= 0xFF;
    uint16_t totparam = w[0], totdata = w[1], maxparam = w[2], maxdata = w[3];
    uint16_t maxsetup = w[4] & 0xFF, flags = w[5];
    uint32_t timeout = w[6] | uint32_t(w[7]) << 16;
    TransPiece pc = {w[9], w[10], w[11], w[12], 0, 0};
    const uint16_t *setup = w + 14;
    int32_t maxbuf = int32_t(ses_replymax(req->session));
    // Signed, so that a small session buffer gives a negative bound and is refused instead of
    // wrapping. A buffer of 4356 with two setup words allows a MaxParameterCount of up to 4289.
    int32_t bound = maxbuf - 33 - 2 * int32_t(maxsetup) - 30;
    // All parameters must come with this message; just the data may be spread over secondaries.
    // trans_secondary depends on it.
    if (totparam != pc.paramcount || pc.datacount > totdata || bound < 0 || maxparam > bound ||
        !inside(req, pc.paramoffset, pc.paramcount) || !inside(req, pc.dataoffset, pc.datacount)) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    char *raw = request_name(req);
    if (!raw)
        return;
    const char *name = reduce_name(raw);
    if (is_lanman(name)) {
        // The API number needs two bytes; the block itself was already checked to lie inside the
        // message.
        if (pc.paramcount < 2) {
            seterror(kInvalidParam, 2, 1);
            return;
        }
        if (get16(req->request + pc.paramoffset) > RAP_MAXAPI) {
            if (anonymous(req))
                seterror(kAccessDenied, 1, 5);
            else
                seterror(kNotSupported, 2, 0xFFFF);
            return;
        }
    }
    cur.timeout = timeout;
    if (pc.datacount == totdata) {
        // tr lives on the stack, so each return after tr_req is set clears that pointer again.
        TransRequest tr{};
        tr.maxparam = maxparam;
        tr.maxdata = maxdata;
        trans_setpiece(req, &pc);
        if (trans_rapparse(req, name, &tr, 1) != 0)
            return;
        req->tr_req = &tr;
        if (is_lanman(name) && lanman_check(&tr) != 0) {
            req->tr_req = nullptr;
            return;
        }
        if (tr.api != TR_NOAPI && trans_descfixup(&tr, 1) != 0) {
            req->tr_req = nullptr;
            nomem();
            return;
        }
        // Runs before alloc_reply, so a refused request allocates no reply buffers.
        if (rap_precheck(req, tr.api) != 0) {
            release(req, nullptr);
            req->tr_req = nullptr;
            return;
        }
        if (alloc_reply(req, &tr) != 0) {
            release(req, nullptr);
            req->tr_req = nullptr;
            return;
        }
        if (rap_unpackrequest(req, name, setupcount, setup) != 0) {
            release(req, nullptr);
            req->tr_req = nullptr;
            seterror(kUnsuccessful, 2, 65);
            return;
        }
        tr.flags |= TR_SMB;
        execute(req, name, flags, nullptr);
        req->tr_req = nullptr;
        return;
    }

    // Incomplete: keep it on the session until its secondaries bring the rest of the data.
    SmbSession *s = req->session;
    // A transaction in pieces needs a session to be kept on. With the default limit, a session
    // that already holds 50 pending ones has the next refused.
    if (!s || trans_pending_count(s) >= int(srv_param(SC_MAXMPXCT, 50))) {
        seterror(kNoMemory, 1, 8);
        return;
    }
    PendingTrans *rec = trans_pending_new(req, PT_TRANS);
    if (!rec) {
        nomem();
        return;
    }
    rec->totalparam = totparam;
    rec->totaldata = totdata;
    rec->maxsetup = maxsetup;
    rec->flags = flags;
    rec->timeout[0] = w[6];
    rec->timeout[1] = w[7];
    rec->gotparam = uint16_t(pc.paramcount);
    rec->gotdata = uint16_t(pc.datacount);
    rec->req.maxparam = maxparam;
    rec->req.maxdata = maxdata;
    rec->setupcount = setupcount;
    rec->name = lmstrdup(name);
    // totdata is at least 1 here: a piece larger than the total was refused and one equal to it
    // was executed above.
    rec->databuf = static_cast<unsigned char *>(lmcalloc(1, totdata));
    rec->setup = setupcount ? static_cast<uint16_t *>(lmmalloc(2u * setupcount)) : nullptr;
    if (!rec->name || !rec->databuf || (setupcount && !rec->setup)) {
        trans_free(nullptr, rec, nullptr);
        nomem();
        return;
    }
    if (setupcount)
        memcpy(rec->setup, setup, 2u * setupcount);
    // Must be set before the parse, which refuses data in copy mode when there is no buffer to put
    // it in.
    rec->req.data = rec->databuf;
    pc.databufsize = totdata;
    trans_setpiece(req, &pc);
    // Comes after trans_setpiece, which clears it, and is taken back after the parse so that no
    // later piece reaches this record by accident.
    cur.rec = rec;
    int rc = trans_rapparse(req, rec->name, &rec->req, 0);
    cur.rec = nullptr;
    // The descriptors are checked now and not after the last piece, so a bad request fails before
    // the client sends the rest.
    if (rc == 0 && is_lanman(rec->name)) {
        rc = lanman_check(&rec->req);
        if (rc == 0 && trans_descfixup(&rec->req, 0) != 0) {
            nomem();
            rc = -1;
        }
    }
    if (rc == 0) {
        req->tr_req = &rec->req;
        rc = rap_precheck(req, rec->req.api);
        req->tr_req = nullptr;
    }
    // Joining the session's list is the last step; until it succeeds the record belongs to this
    // function and is freed here.
    if (rc != 0 || trans_pending_add(req, rec) != 0) {
        trans_free(nullptr, rec, nullptr);
        return;
    }
    // The interim response: no words, no bytes.
    req->rwordcount = 0;
}

// Adds one piece of data to the record trans_primary left on the session. A malformed piece ends
// the whole transaction, and the piece that completes the totals also runs it and brings the final
// reply.
extern "C" void trans_secondary(SmbRequest *req) {
    req->tr_param = req->tr_data = nullptr;
    req->tr_paramlen = req->tr_datalen = 0;
    PendingTrans *rec = trans_pending_find(req, PT_TRANS);
    if (!rec) {
        seterror(kBadTrans, 2, 65);
        return;
    }
    if (req->nwords != 8) {
        drop(req, rec, kBadTrans, 2, 1);
        return;
    }
    const uint16_t *w = req->words;
    uint16_t totparam = w[0], totdata = w[1];
    TransPiece pc = {w[2], w[3], w[5], w[6], w[7], rec->totaldata};
    // All parameters come with the primary; a piece lands where the data received so far ends.
    if (pc.paramcount || totparam < rec->gotparam || totdata < rec->gotdata ||
        pc.datadisp != rec->gotdata || !inside(req, pc.dataoffset, pc.datacount)) {
        drop(req, rec, kBadTrans, 2, 1);
        return;
    }
    // A client may lower its totals but not raise them, since the buffer was sized by the first
    // one. If 3000 bytes were announced and 2000 have arrived, a piece of 500 that states a total
    // of 2500 completes the data.
    if (totparam < rec->totalparam)
        rec->totalparam = totparam;
    if (totdata < rec->totaldata)
        rec->totaldata = totdata;
    if (uint32_t(rec->gotdata) + pc.datacount > rec->totaldata) {
        drop(req, rec, kBadTrans, 2, 1);
        return;
    }
    // The parse checks the offset even for an empty block, so whatever the client put there must
    // not make the piece fail.
    pc.paramoffset = 0;
    trans_setpiece(req, &pc);
    cur.rec = rec;
    cur.secondary = true;
    int rc = trans_rapparse(req, rec->name, &rec->req, 0);
    cur.rec = nullptr;
    if (rc != 0) {
        trans_free(req, rec, nullptr);
        return;
    }
    rec->gotdata = uint16_t(rec->gotdata + pc.datacount);
    // More pieces are due, and a secondary in between gets no response.
    if (rec->gotparam != rec->totalparam || rec->gotdata != rec->totaldata) {
        req->wp = nullptr;
        return;
    }
    // Complete: taken off the list, executed, released.
    trans_pending_unlink(rec);
    // Other requests may have changed the shared timeout since the primary, so it is rebuilt from
    // the record.
    cur.timeout = rec->timeout[0] | uint32_t(rec->timeout[1]) << 16;
    if (alloc_reply(req, &rec->req) != 0) {
        trans_free(req, rec, nullptr);
        return;
    }
    if (rap_unpackrequest(req, rec->name, rec->setupcount, rec->setup) != 0) {
        trans_free(req, rec, req->tr_args);
        seterror(kUnsuccessful, 2, 65);
        return;
    }
    rec->req.flags |= TR_SMB;
    // Clients take the final answer as the TRANSACTION's response, in every piece.
    req->reply[4] = 0x25;
    req->request[4] = 0x25;
    execute(req, rec->name, rec->flags, rec);
}

// ---- Routing ------------------------------------------------------------------------------------

extern "C" int trans_dispatch(SmbRequest *req, const char *name, int *status) {
    // Ten words and no setup words, with all counts at 0; a handler fills in what it returns.
    req->rwordcount = 10;
    req->rwords[TRW_TOTALPARAM] = req->rwords[TRW_TOTALDATA] = 0;
    req->rwords[TRW_CONVERTER] = req->rwords[TRW_FIXEDLEN] = 0;
    req->rwords[TRW_SETUPCOUNT] = 0;
    req->rap_entries = req->rap_auxcount = req->rap_rawsize = 0;
    *status = 0;
    int rc;
    // The order matters: "\PIPE\LANMAN" also begins with "\PIPE", so it has to be tested before
    // the general pipe route.
    if (strncmp(name, kMailslot, 10) == 0) {
        count_route(SC_MAILSLOTTRANS);
        rc = trans_mailslot(req, status);
    } else if (is_lanman(name)) {
        rc = rap_dispatch(req, status);
    } else if (strncmp(name, "\\UCMDS", 6) == 0 && trans_ucmds) {
        count_route(SC_TUNNELTRANS);
        rc = trans_ucmds(req, status);
    } else if (strncasecmp(name, "\\PIPE", 5) == 0) {
        count_route(SC_PIPETRANS);
        rc = trans_pipe(req, status);
    } else {
        seterror(kInvalidParam, 2, 65);
        return -1;
    }
    // A handler can fail by its result or just by leaving an error in the reply header; both stop
    // the reply.
    if (rc < 0 || header_error(req))
        return -1;
    return 0;
}

// ---- Mailslots ----------------------------------------------------------------------------------

extern "C" int trans_mailslot(SmbRequest *req, int *status) {
    // Argument 0 is the number of setup words, and the words themselves count from 1.
    if (rap_arg(req, 0) < 3) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    SmbSession *s = req->session;
    TransRequest *tr = req->tr_req;
    const char *name = req->tr_name;
    uint16_t prio = rap_arg(req, 2), cls = rap_arg(req, 3);
    if (!s || !tr || !name) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    // Skips the ten characters of "\MAILSLOT\" that trans_dispatch matched. A refusal is an
    // ordinary reply with status 5, access denied, not a failed request.
    if (reserved_mailslot(name + 10)) {
        OZK_TRACE("mailslot %s refused\n", name);
        *status = 5;
        return 0;
    }
    int st;
    // A session holds one body at a time, so while one waits to be written further writes get 121.
    // This test comes first so that the held body is not overwritten.
    if (s->msdata)
        st = 121;
    else if (tr->datalen > trans_mslayer.limit)
        st = 87;
    else if (tr->datalen < kMailslotHold)
        st = trans_mslayer.write(name, reinterpret_cast<const char *>(tr->data), tr->datalen, prio,
                                 cls, 0);
    else {
        // The body and name are copied because the request's buffers do not last until the
        // deferred write. A non-null msdata marks the session as busy, so a half-failed copy is
        // undone. The client is told 0 before the write has taken place.
        s->msdata = static_cast<char *>(lmmalloc(tr->datalen));
        s->msname = lmstrdup(name);
        if (!s->msdata || !s->msname) {
            lmfree(s->msdata);
            lmfree(s->msname);
            s->msdata = s->msname = nullptr;
            st = 8;
        } else {
            memcpy(s->msdata, tr->data, tr->datalen);
            s->mslen = tr->datalen;
            s->msprio = prio;
            s->msclass = cls;
            s->mswaiter = nullptr;
            s->mswaitfd = -1;
            Defer.add(req, mailslot_defer_write, s, 1);
            st = 0;
        }
    }
    // With room for two reply bytes the result goes there and the transaction itself succeeds;
    // otherwise the result becomes the transaction's status.
    if (tr->maxparam >= 2 && req->tr_param) {
        put16(req->tr_param, uint16_t(st));
        req->rwords[TRW_TOTALPARAM] = 2;
        *status = 0;
    } else
        *status = st;
    return 0;
}

// Writes and frees the body that trans_mailslot held; clearing msdata lets the session take
// another. The result is dropped, as the client has had its answer.
extern "C" void mailslot_defer_write(void *session) {
    SmbSession *s = static_cast<SmbSession *>(session);
    if (!s || !s->msdata)
        return;
    trans_mslayer.write(s->msname, s->msdata, s->mslen, s->msprio, s->msclass, 0);
    lmfree(s->msdata);
    lmfree(s->msname);
    s->msdata = s->msname = nullptr;
    s->mslen = 0;
}

// Pauses the current task until fd can be written to. Returns 1 when it can, and 0 on a timeout,
// without a session, when the session already waits, or when the poll cannot be set up.
extern "C" int srv_mailslot_block(int fd, long) {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    if (!s || s->mswaitfd > 0)
        return 0;
    Task *me = task_get_taskid();
    s->mswaitfd = fd;
    s->mswaiter = me;
    if (fpoll_add(fd, mswake, me, fd, POLLOUT) != 0) {
        s->mswaitfd = -1;
        s->mswaiter = nullptr;
        return 0;
    }
    // The wait ends after the configured time, 90 by default, through mstimeout.
    fpoll_timeout(fd, mstimeout, s, fd, int(srv_param(SC_MAXMAILSLOTREADTIME, 90)));
    task_pause();
    s->mswaiter = nullptr;
    // mswake left the field alone, so the poll entry is still to be removed here; mstimeout has
    // already removed it and set -1.
    if (s->mswaitfd == fd) {
        fpoll_delete(fd);
        s->mswaitfd = -1;
        return 1;
    }
    return 0;
}

// ---- Named pipes --------------------------------------------------------------------------------

extern "C" int trans_pipe(SmbRequest *req, int *status) {
    req->rwords[TRW_TOTALPARAM] = req->rwords[TRW_TOTALDATA] = 0;
    // Word 1 is the subcommand and word 2 the pipe's handle.
    if (rap_arg(req, 0) < 2) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    TransRequest *tr = req->tr_req;
    uint16_t code = rap_arg(req, 1);
    NpTrans t{};
    t.fid = rap_arg(req, 2);
    t.name = req->tr_name;
    t.timeout = cur.timeout;
    if (tr) {
        t.params = tr->params;
        // paramrest, because the parse leaves paramlen at 0 for names other than LANMAN.
        t.nparams = tr->params ? tr->paramrest : 0;
        t.data = tr->data;
        t.ndata = tr->datalen;
    }
    t.rparams = req->tr_param;
    t.rparamsize = req->tr_paramlen;
    t.rdata = req->tr_data;
    t.rdatasize = req->tr_datalen;
    // Waiting and calling go by the pipe's name, so they work without a tree; the other
    // subcommands need one.
    bool byfid = code != NPC_WAIT && code != NPC_CALL;
    int rc;
    // This first switch checks the subcommand before anything runs. An unknown one is answered
    // with status 50, not supported, in a normal reply.
    switch (code) {
    case NPC_SETSTATE:
    case NPC_RAWREAD:
    case NPC_RAWWRITE:
    case NPC_QUERYSTATE:
    case NPC_QUERYINFO:
    case NPC_PEEK:
    case NPC_TRANSACT:
    case NPC_WAIT:
    case NPC_CALL:
        if (byfid && !req->tree) {
            seterror(kInvalidHandle, 1, 6);
            return -1;
        }
        break;
    default:
        *status = 50;
        return 0;
    }
    switch (code) {
    case NPC_SETSTATE:
        rc = np_setstate(req, &t);
        break;
    case NPC_RAWREAD:
    case NPC_RAWWRITE:
        rc = np_rawwrite(req, &t);
        break;
    case NPC_QUERYSTATE:
        rc = np_querystate(req, &t);
        break;
    case NPC_QUERYINFO:
        rc = np_queryinfo(req, &t, 0);
        break;
    case NPC_PEEK:
        rc = np_peek(req, &t);
        break;
    case NPC_TRANSACT:
        rc = np_transact(req, &t);
        break;
    case NPC_WAIT:
        rc = np_wait(req, &t);
        break;
    // Just NPC_CALL gets here, since the first switch turned unknown codes away.
    default:
        rc = np_call(req, &t);
        break;
    }
    if (rc < 0)
        return -1;
    // A result of 0 or more is the status for the client, sent along with the sizes the pipe call
    // reported.
    req->rwords[TRW_TOTALPARAM] = uint16_t(t.rparamcount);
    req->rwords[TRW_TOTALDATA] = uint16_t(t.rdatacount);
    *status = rc;
    return 0;
}
