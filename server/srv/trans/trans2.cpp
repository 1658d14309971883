// TRANSACTION2 and TRANSACTION2 SECONDARY: a transaction is taken in one piece or gathered on its
// session, its subcommand runs through the 16-entry table and the reply goes out in as many
// responses as the session's buffer needs.
#include "srvtrans/trans2.h"

#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "srvsmb/trees.h"
#include "srvtrans/t2find.h"
#include "srvtrans/t2info.h"
#include "srvtrans/t2misc.h"
#include "srvtrans/transsend.h"

// trans2_handler and trans2_secondary bring a transaction's parameters and data into a
// TransRequest, in place for a single message or in a record's buffers when gathered. execute then
// has trans2_dispatch call the handler at the subcommand's position in this table, so the order of
// the entries is fixed: subcommand 5 runs t2_qpathinfo. Handlers leave their results in the
// request, and the dispatch trims them to the buffers and builds the response words before
// anything is sent. copyrec must name the record around each trans2_copypiece call in mode 0.
const Trans2Entry trans2_table[T2_NSUB] = {
    {t2_open, "t2_open"},
    {t2_find, "t2_find"},
    {t2_find, "t2_find"},
    {t2_qfsinfo, "t2_qfsinfo"},
    {t2_setfsinfo, "t2_setfsinfo"},
    {t2_qpathinfo, "t2_qpathinfo"},
    {t2_setpathinfo, "t2_setpathinfo"},
    {t2_qfileinfo, "t2_qfileinfo"},
    {t2_setfileinfo, "t2_setfileinfo"},
    {t2_fsctl, "t2_fsctl"},
    {t2_ioctl, "t2_ioctl"},
    {t2_findnotifyfirst, "t2_findnotifyfirst"},
    {t2_findnotifynext, "t2_findnotifynext"},
    {t2_mkdir, "t2_mkdir"},
    {t2_SessionSetup, "t2_SessionSetup"},
    {t2_qfileinfo, "t2_QueryFidInfo"},
};

namespace {

constexpr uint32_t kBadTrans = 0xC0982001;
constexpr uint32_t kNoMemory = 0xC0000205;
// Together with the ten fixed words this allows a response of 23 words at most.
constexpr int kMaxReplySetup = 13;

// A negative value means that the setting has not been read yet.
int32_t dumpmax = -1;

// The record whose buffers receive the piece of a copy in mode 0.
PendingTrans *copyrec;

uint32_t msglen(const SmbRequest *req) {
    return req->dataend > req->request ? uint32_t(req->dataend - req->request) : 0;
}

// An empty block passes whatever its offset is, so a client may leave any value there when it
// sends no parameters or no data.
bool inside(const SmbRequest *req, uint32_t offset, uint32_t count) {
    return count == 0 || uint64_t(offset) + count <= msglen(req);
}

void nomem() {
    puterror("trans2.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
    seterror(kNoMemory, 1, 8);
}

// The top byte is widened before the shift, because shifting a value of 0x80 or more by 24 would
// overflow a signed int.
uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The reply header carries an error that still lets the reply go out: DOS class 1 code 111,
// 254 or 275, or the NT status a client of NT status codes gets for them.
bool header_error(const SmbRequest *req, bool *warning) {
    // The result says whether there is an error at all; *warning says whether it is one of those
    // that let the reply go out. It is set on every path, so the caller may read it at once.
    const unsigned char *h = req->reply;
    uint32_t st = get32(h + SMBH_STATUS);
    *warning = false;
    if (!st)
        return false;
    if ((h[SMBH_FLAGS2] | h[SMBH_FLAGS2 + 1] << 8) & SMB_FLAGS2_NTSTATUS) {
        *warning = st == 0x80000005 || st == 0x80000013 || st == 0xC0000023;
        return true;
    }
    // In the DOS form the class is the first byte and the code the last two: 01 00 6F 00 is class
    // 1, code 111, and counts as a warning.
    int code = h[SMBH_STATUS + 2] | h[SMBH_STATUS + 3] << 8;
    *warning = h[SMBH_STATUS] == 1 && (code == 111 || code == 254 || code == 275);
    return true;
}

// The reply buffers of a complete transaction, zero-filled, and the request it answers.
int alloc_reply(SmbRequest *req, TransRequest *tr) {
    req->tr_param =
        tr->maxparam ? static_cast<unsigned char *>(lmcalloc(1, tr->maxparam)) : nullptr;
    req->tr_data = tr->maxdata ? static_cast<unsigned char *>(lmcalloc(1, tr->maxdata)) : nullptr;
    // The lengths cover just the buffers that were obtained. On failure no error is set here, so
    // the callers release what there is and then call nomem.
    req->tr_paramlen = req->tr_param ? tr->maxparam : 0;
    req->tr_datalen = req->tr_data ? tr->maxdata : 0;
    req->tr_req = tr;
    if ((tr->maxparam && !req->tr_param) || (tr->maxdata && !req->tr_data))
        return -1;
    req->tr_name = nullptr;
    req->rap_paramcells = req->rap_datacells = req->rap_auxcells = 0;
    req->rap_entries = req->rap_auxcount = req->rap_rawsize = 0;
    return 0;
}

// Releases the reply buffers (and the record); the setup words are not owned by the request.
void release(SmbRequest *req, PendingTrans *rec) {
    // The fields are cleared because they would otherwise keep pointing into the freed record, or
    // at the TransRequest on trans2_handler's stack.
    trans2_free(req, rec);
    req->tr_args = nullptr;
    req->tr_argcount = 0;
    req->tr_req = nullptr;
}

// Dispatch and reply of a complete transaction; oneword: the ioctl sender may answer.
void execute(SmbRequest *req, uint16_t flags, PendingTrans *rec, bool oneword) {
    uint16_t sub = req->tr_req ? req->tr_req->api : 0;
    if (trans2_dispatch(req) != 0) {
        release(req, rec);
        return;
    }
    // Bit 0x2 asks for no response, so the results are dropped unsent. Bit 0x1 disconnects the
    // tree in either case, but after a failed send the tree stays.
    if (flags & 0x2) {
        release(req, rec);
        if ((flags & 0x1) && req->tree)
            tree_disconnect(req);
        req->wp = nullptr;
        return;
    }
    // The result is kept until the buffers are released, so that a failed send frees them too. The
    // one-word sender serves just an IOCTL that came in one piece.
    int rc = oneword && sub == T2_IOCTL ? trans2_send_oneword(req) : trans2_send(req);
    release(req, rec);
    if (rc != 0) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    if ((flags & 0x1) && req->tree)
        tree_disconnect(req);
    req->wp = nullptr;
}

void dump(const char *label, const unsigned char *p, uint32_t have, uint32_t limit) {
    if (p && have)
        Debug_hexdump("trans2.c", __LINE__, label, p, int(have < limit ? have : limit));
}

} // namespace

// Reads the setting once and keeps it until trans2_resetdumpmax. A value of 0 or less gives 512, a
// small one such as 20 is raised to 48, and 1000 stays 1000.
uint32_t trans2_dumpmax(void) {
    if (dumpmax < 0) {
        int v = Ini_int_value(INI_SMBDUMPMAX);
        dumpmax = v <= 0 ? 512 : v < 48 ? 48 : v;
    }
    return uint32_t(dumpmax);
}

void trans2_resetdumpmax(void) {
    dumpmax = -1;
}

// Mode 1 points tr at the received message; mode 0 appends the piece to the record in copyrec. The
// command byte decides where the words are: a secondary carries displacements, while for a primary
// they are 0.
extern "C" int trans2_copypiece(SmbRequest *req, TransRequest *tr, int mode) {
    const uint16_t *w = req->words;
    bool secondary = req->command == 0x33;
    uint32_t pcount, poff, pdisp = 0, dcount, doff, ddisp = 0;
    if (secondary) {
        pcount = w[2];
        poff = w[3];
        pdisp = w[4];
        dcount = w[5];
        doff = w[6];
        ddisp = w[7];
    } else {
        pcount = w[9];
        poff = w[10];
        dcount = w[11];
        doff = w[12];
    }
    if (!inside(req, poff, pcount) || !inside(req, doff, dcount)) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    if (mode == 1) {
        tr->params = pcount ? req->request + poff : nullptr;
        tr->paramlen = uint16_t(pcount);
        tr->paramrest = uint16_t(pcount);
        tr->data = dcount ? req->request + doff : nullptr;
        tr->datalen = uint16_t(dcount);
        return 0;
    }
    // Into the record's buffers, each piece where the bytes received so far end.
    PendingTrans *rec = copyrec;
    // A displacement must equal the bytes received so far, which rules out gaps, overlaps and
    // pieces out of order. With 1000 of 1500 data bytes in, a piece at 1000 may bring 500 bytes
    // but not 501.
    if (!rec || (pcount && (pdisp != rec->gotparam || pdisp + pcount > rec->totalparam)) ||
        (dcount && (ddisp != rec->gotdata || ddisp + dcount > rec->totaldata))) {
        seterror(kBadTrans, 2, 1);
        return -1;
    }
    if (pcount) {
        // The lengths in tr grow here, but gotparam and gotdata are left for the callers to
        // advance after success.
        memcpy(rec->param + pdisp, req->request + poff, pcount);
        tr->paramlen = uint16_t(tr->paramlen + pcount);
        tr->paramrest = tr->paramlen;
    }
    if (dcount) {
        memcpy(rec->databuf + ddisp, req->request + doff, dcount);
        tr->datalen = uint16_t(tr->datalen + dcount);
    }
    return 0;
}

extern "C" void trans2_handler(SmbRequest *req) {
    req->tr_param = req->tr_data = nullptr;
    req->tr_paramlen = req->tr_datalen = 0;
    uint16_t *w = req->words;
    uint8_t setupcount = uint8_t(w[13]);
    // At least one setup word is needed because the first is the subcommand, so the shortest valid
    // request has 15 words.
    if (req->nwords < 15 || setupcount < 1 || req->nwords != 14 + setupcount) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    w[13] &= 0xFF;
    uint16_t totparam = w[0], totdata = w[1], flags = w[5];
    uint16_t pcount = w[9], dcount = w[11];
    if (pcount > totparam || dcount > totdata || !inside(req, w[10], pcount) ||
        !inside(req, w[12], dcount)) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    const uint16_t *setup = w + 14;
    // Both blocks must be complete. Unlike in trans.cpp, the parameters may be spread over
    // secondaries as well.
    if (pcount == totparam && dcount == totdata) {
        TransRequest tr{};
        tr.api = setup[0];
        if (trans2_copypiece(req, &tr, 1) != 0)
            return;
        tr.maxparam = w[2];
        tr.maxdata = w[3];
        tr.flags = TR_SMB;
        if (alloc_reply(req, &tr) != 0) {
            release(req, nullptr);
            nomem();
            return;
        }
        // Points into the request's own words; release clears the pointer without freeing it.
        req->tr_args = w + 14;
        req->tr_argcount = setupcount;
        execute(req, flags, nullptr, true);
        return;
    }

    // Incomplete: kept on the session until its secondaries bring the rest.
    PendingTrans *rec = trans_pending_new(req, PT_TRANS2);
    if (!rec) {
        nomem();
        return;
    }
    rec->totalparam = totparam;
    rec->totaldata = totdata;
    rec->maxsetup = w[4] & 0xFF;
    rec->flags = flags;
    rec->timeout[0] = w[6];
    rec->timeout[1] = w[7];
    rec->req.api = setup[0];
    rec->req.maxparam = w[2];
    rec->req.maxdata = w[3];
    rec->req.flags = TR_SMB;
    rec->setupcount = setupcount;
    // The setup words are copied and both buffers sized by the totals, since this message is gone
    // by the time the last piece arrives.
    rec->setup = static_cast<uint16_t *>(lmmalloc(2u * setupcount));
    rec->param = totparam ? static_cast<unsigned char *>(lmcalloc(1, totparam)) : nullptr;
    rec->databuf = totdata ? static_cast<unsigned char *>(lmcalloc(1, totdata)) : nullptr;
    if (!rec->setup || (totparam && !rec->param) || (totdata && !rec->databuf)) {
        trans2_free(nullptr, rec);
        nomem();
        return;
    }
    memcpy(rec->setup, setup, 2u * setupcount);
    // Set before the copy, which writes through the record's buffers and changes just the lengths
    // in rec->req.
    rec->req.params = rec->param;
    rec->req.data = rec->databuf;
    copyrec = rec;
    int rc = trans2_copypiece(req, &rec->req, 0);
    copyrec = nullptr;
    if (rc != 0) {
        trans2_free(nullptr, rec);
        return;
    }
    // Advanced after the copy, which compares the primary's displacement of 0 with these counts.
    rec->gotparam = pcount;
    rec->gotdata = dcount;
    if (trans_pending_add(req, rec) != 0) {
        trans2_free(nullptr, rec);
        return;
    }
    // The interim response: no words, no bytes.
    req->rwordcount = 0;
}

// Appends a piece to the record and runs the transaction once both totals are reached. Any bad
// piece frees the record, so the client has to start again.
extern "C" void trans2_secondary(SmbRequest *req) {
    req->tr_param = req->tr_data = nullptr;
    req->tr_paramlen = req->tr_datalen = 0;
    PendingTrans *rec = trans_pending_find(req, PT_TRANS2);
    if (!rec) {
        seterror(kBadTrans, 2, 1);
        return;
    }
    const uint16_t *w = req->words;
    // Totals below what has already arrived are refused, as the transaction could then never come
    // out even.
    if (req->nwords != 9 || w[0] < rec->gotparam || w[1] < rec->gotdata) {
        trans2_free(nullptr, rec);
        seterror(kBadTrans, 2, 1);
        return;
    }
    // Totals can shrink but not grow, because the buffers were sized by the first ones. Lowering
    // them before the copy makes the piece be checked against the new limits.
    if (w[0] < rec->totalparam)
        rec->totalparam = w[0];
    if (w[1] < rec->totaldata)
        rec->totaldata = w[1];
    copyrec = rec;
    int rc = trans2_copypiece(req, &rec->req, 0);
    copyrec = nullptr;
    if (rc != 0) {
        trans2_free(nullptr, rec);
        return;
    }
    rec->gotparam = uint16_t(rec->gotparam + w[2]);
    rec->gotdata = uint16_t(rec->gotdata + w[5]);
    // A secondary that leaves something missing gets no response.
    if (rec->gotparam != rec->totalparam || rec->gotdata != rec->totaldata) {
        req->wp = nullptr;
        return;
    }
    // Complete: taken off the list, executed, released.
    trans_pending_unlink(rec);
    if (alloc_reply(req, &rec->req) != 0) {
        release(req, rec);
        nomem();
        return;
    }
    // These words belong to the record, so they stay valid until release frees it after the reply.
    req->tr_args = rec->setup;
    req->tr_argcount = rec->setupcount;
    // The answer is a TRANSACTION2 response, in every piece.
    req->reply[4] = 0x32;
    req->request[4] = 0x32;
    execute(req, rec->flags, rec, false);
}

// Runs the handler for the subcommand and turns its results into response words. Returns -1 with
// an error in place when no reply should be sent, and 0 otherwise, also for a warning.
extern "C" int trans2_dispatch(SmbRequest *req) {
    uint32_t maxdump = trans2_dumpmax();
    TransRequest *tr = req->tr_req;
    uint16_t sub = tr ? tr->api : 0xFFFF;
    // A missing TransRequest gives 0xFFFF and fails here too, so tr is not null below.
    if (sub >= T2_NSUB) {
        seterror(kBadTrans, 2, 65);
        return -1;
    }
    const Trans2Entry &e = trans2_table[sub];
    // Anything an earlier handler left is dropped, so the setup words found after the call come
    // from this one.
    req->tr_replycount = 0;
    req->tr_replyfill = 0;
    lmfree(req->tr_reply);
    req->tr_reply = nullptr;
    if (_lgstate) {
        OZK_TRACE("%s --SMB--> %s\n", req->session ? req->session->clientname : "from ozk.ctrl",
                  e.name);
        OZK_TRACE("INPUT: parmptr %p, dataptr %p, datalen = %d.\n", static_cast<void *>(tr->params),
                  static_cast<void *>(tr->data), int(tr->datalen));
        dump("Input parameters:", tr->params, tr->paramlen, 32);
        dump("Input data:", tr->data, tr->datalen, 64);
    }
    lmfree(req->tr_argdata);
    lmfree(req->tr_argstrings);
    req->tr_argdata = req->tr_argstrings = nullptr;
    e.handler(req);
    lmfree(req->tr_argdata);
    lmfree(req->tr_argstrings);
    req->tr_argdata = req->tr_argstrings = nullptr;
    // A handler may not claim more than its buffers hold.
    if (req->tr_paramlen > (req->tr_param ? tr->maxparam : 0u))
        req->tr_paramlen = req->tr_param ? tr->maxparam : 0;
    // A missing buffer counts as size 0: with no tr_data a claimed length of 100 becomes 0.
    if (req->tr_datalen > (req->tr_data ? tr->maxdata : 0u))
        req->tr_datalen = req->tr_data ? tr->maxdata : 0;
    if (_lgstate) {
        OZK_TRACE("OUTPUT: parmptr %p, parmlen = %d., dataptr %p, datalen = %d.\n",
                  static_cast<void *>(req->tr_param), int(req->tr_paramlen),
                  static_cast<void *>(req->tr_data), int(req->tr_datalen));
        dump("Output parameters:", req->tr_param, req->tr_paramlen, maxdump);
        dump("Output data:", req->tr_data, req->tr_datalen, maxdump);
    }
    bool warning;
    // A plain error discards the handler's setup words and stays in the header. A warning, such as
    // more data being available, goes on to be sent together with the data.
    if (header_error(req, &warning) && !warning) {
        lmfree(req->tr_reply);
        req->tr_reply = nullptr;
        req->tr_replycount = 0;
        return -1;
    }
    uint32_t nsetup = req->tr_reply ? req->tr_replycount : 0;
    if (nsetup > kMaxReplySetup) {
        lmfree(req->tr_reply);
        req->tr_reply = nullptr;
        req->tr_replycount = 0;
        seterror(kBadTrans, 2, 65);
        return -1;
    }
    // One setup word from the handler makes a response of 11 words.
    req->rwordcount = uint8_t(10 + nsetup);
    memset(req->rwords, 0, sizeof req->rwords);
    req->rwords[TRW_TOTALPARAM] = uint16_t(req->tr_paramlen);
    req->rwords[TRW_TOTALDATA] = uint16_t(req->tr_datalen);
    req->rwords[TRW_SETUPCOUNT] = uint16_t(nsetup);
    for (uint32_t i = 0; i < nsetup; i++)
        req->rwords[TRW_SETUP + i] = req->tr_reply[i];
    // The words have been copied into the response, so the handler's allocation ends here.
    lmfree(req->tr_reply);
    req->tr_reply = nullptr;
    req->tr_replycount = 0;
    return 0;
}
