// The reply senders of TRANSACTION and TRANSACTION2. Header and words, pad bytes, parameters and
// data pieces go to sendreply as separate writes; nothing is assembled.
#include "srvtrans/transsend.h"

#include <string.h>

#include "core/debug.h"
#include "srvtrans/transreq.h"

uint16_t trans2_ioctlfunc;

namespace {

constexpr uint32_t kUnsuccessful = 0xC0000001;
constexpr int kMaxSetup = SMB_MAXWORDS - 10;

void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Header, word count, words and byte count of one response.
struct Head {
    unsigned char b[32 + 1 + 2 * SMB_MAXWORDS + 2];
    uint32_t len;
};

void make_head(Head &h, const unsigned char *hdr32, const uint16_t *words, int nwords,
               uint16_t bcc) {
    memcpy(h.b, hdr32, 32);
    h.b[32] = uint8_t(nwords);
    for (int i = 0; i < nwords; i++)
        put16(h.b + 33 + 2 * i, words[i]);
    put16(h.b + 33 + 2 * nwords, bcc);
    h.len = 33 + 2 * uint32_t(nwords) + 2;
}

// The request's header as the header of a continuation response.
void cont_header(const SmbRequest *req, unsigned char out[32]) {
    memcpy(out, req->request, 32);
    memset(out + SMBH_STATUS, 0, 4);
    out[9] |= 0x80;
}

// The reply data as the client sees it: the fixed part, then the variable part that starts conv
// bytes after it in the buffer.
struct Stream {
    const unsigned char *buf;
    uint32_t fixed, conv;
};

int send_stream(SmbRequest *req, const Stream &st, uint32_t pos, uint32_t n, int more) {
    while (n) {
        uint32_t chunk = n, src = pos + st.conv;
        if (st.conv && pos < st.fixed) {
            chunk = st.fixed - pos < n ? st.fixed - pos : n;
            src = pos;
        }
        n -= chunk;
        if (sendreply(req, st.buf + src, chunk, n || more) != 0)
            return -1;
        pos += chunk;
    }
    return 0;
}

int fail(void) {
    seterror(kUnsuccessful, 2, 1);
    return -1;
}

} // namespace

extern "C" int trans_send(SmbRequest *req, int status) {
    const TransRequest *tr = req->tr_req;
    bool rap = !tr || tr->api != TR_NOAPI;
    uint32_t totparam = req->rwords[TRW_TOTALPARAM];
    uint32_t totdata = req->rwords[TRW_TOTALDATA];
    int setup = req->rwords[TRW_SETUPCOUNT] & 0xFF;
    if (setup > kMaxSetup || totparam > (req->tr_param ? req->tr_paramlen : 0))
        return fail();
    bool statusword = rap && req->tr_param && totparam >= 2;
    if (statusword)
        put16(req->tr_param, uint16_t(status));
    else if (status == 5)
        seterror(0xC0000022, 1, 5);
    else if (status == 234)
        seterror(0x80000005, 1, 234);
    else if (status)
        puterror("trans.c", __LINE__, "ERRDOS", "status", 1, status);
    Stream st = {req->tr_data, 0, 0};
    if (statusword && totparam > 3) {
        st.conv = req->rwords[TRW_CONVERTER];
        st.fixed = req->rwords[TRW_FIXEDLEN];
        put16(req->tr_param + 2, uint16_t(st.conv));
        if (!st.conv)
            st.fixed = 0;
    }
    uint32_t datalen = req->tr_data ? req->tr_datalen : 0;
    if ((st.conv && st.fixed > totdata) || uint64_t(totdata) + st.conv > datalen)
        return fail();

    int32_t maxbuf = int32_t(ses_replymax(req->session));
    int32_t room = maxbuf - 55 - 2 * setup;
    if (maxbuf < 56 || room < int32_t(totparam))
        return fail();
    int32_t left = room - int32_t(totparam);
    uint32_t pad = left & 1;
    uint32_t dcount = uint32_t(left & ~1) < totdata ? uint32_t(left & ~1) : totdata;
    uint16_t words[SMB_MAXWORDS] = {};
    uint16_t poff = uint16_t(55 + 2 * setup);
    words[TRW_TOTALPARAM] = uint16_t(totparam);
    words[TRW_TOTALDATA] = uint16_t(totdata);
    words[TRW_PARAMCOUNT] = uint16_t(totparam);
    words[TRW_PARAMOFFSET] = poff;
    words[TRW_DATACOUNT] = uint16_t(dcount);
    words[TRW_DATAOFFSET] = uint16_t(poff + totparam + pad);
    words[TRW_SETUPCOUNT] = uint16_t(setup);
    for (int i = 0; i < setup; i++)
        words[TRW_SETUP + i] = req->rwords[TRW_SETUP + i];
    Head h;
    make_head(h, req->reply, words, 10 + setup, uint16_t(totparam + pad + dcount));
    if (sendreply(req, h.b, h.len, totparam || pad || dcount) != 0)
        return -1;
    if (totparam && sendreply(req, req->tr_param, totparam, pad || dcount) != 0)
        return -1;
    static const unsigned char zero[4] = {};
    if (pad && sendreply(req, zero, 1, dcount != 0) != 0)
        return -1;
    if (send_stream(req, st, 0, dcount, 0) != 0)
        return -1;

    unsigned char hdr[32];
    cont_header(req, hdr);
    uint32_t piece = uint32_t(maxbuf - 55);
    for (uint32_t pos = dcount; pos < totdata;) {
        uint32_t n = totdata - pos < piece ? totdata - pos : piece;
        uint16_t cw[10] = {};
        cw[TRW_TOTALPARAM] = uint16_t(totparam);
        cw[TRW_TOTALDATA] = uint16_t(totdata);
        cw[TRW_DATACOUNT] = uint16_t(n);
        cw[TRW_DATAOFFSET] = 55;
        cw[TRW_DATADISP] = uint16_t(pos);
        make_head(h, hdr, cw, 10, uint16_t(n));
        if (sendreply(req, h.b, h.len, 1) != 0 || send_stream(req, st, pos, n, 0) != 0)
            return -1;
        pos += n;
    }
    req->wp = nullptr;
    return 0;
}

extern "C" int trans2_send(SmbRequest *req) {
    uint32_t totparam = req->rwords[TRW_TOTALPARAM];
    uint32_t totdata = req->rwords[TRW_TOTALDATA];
    int setup = req->rwords[TRW_SETUPCOUNT] & 0xFF;
    if (setup > kMaxSetup || totparam > (req->tr_param ? req->tr_paramlen : 0) ||
        totdata > (req->tr_data ? req->tr_datalen : 0))
        return fail();
    int32_t maxbuf = int32_t(ses_replymax(req->session));
    int32_t room = maxbuf - 56 - 2 * setup;
    if (maxbuf < 57 || room < 0)
        return fail();
    uint32_t poff = 56 + 2 * uint32_t(setup);
    uint32_t pcount = uint32_t(room) < totparam ? uint32_t(room) : totparam;
    uint32_t doff = 0, pad = 0, dcount = 0;
    if (pcount == totparam && uint32_t(room) > pcount) {
        uint32_t end = poff + pcount;
        uint32_t aligned = (end + 3) & ~3u;
        uint32_t left = uint32_t(room) - pcount;
        if (aligned - end <= left) {
            pad = aligned - end;
            doff = aligned;
            dcount = left - pad < totdata ? left - pad : totdata;
        }
        if (!dcount)
            pad = doff = 0;
    }
    uint16_t words[SMB_MAXWORDS] = {};
    words[TRW_TOTALPARAM] = uint16_t(totparam);
    words[TRW_TOTALDATA] = uint16_t(totdata);
    words[TRW_PARAMCOUNT] = uint16_t(pcount);
    words[TRW_PARAMOFFSET] = uint16_t(poff);
    words[TRW_DATACOUNT] = uint16_t(dcount);
    words[TRW_DATAOFFSET] = uint16_t(doff);
    words[TRW_SETUPCOUNT] = uint16_t(setup);
    for (int i = 0; i < setup; i++)
        words[TRW_SETUP + i] = req->rwords[TRW_SETUP + i];
    Head h;
    make_head(h, req->reply, words, 10 + setup, uint16_t(1 + pcount + pad + dcount));
    static const unsigned char zero[4] = {};
    if (sendreply(req, h.b, h.len, 1) != 0 || sendreply(req, zero, 1, pcount || pad || dcount) != 0)
        return -1;
    if (pcount && sendreply(req, req->tr_param, pcount, pad || dcount) != 0)
        return -1;
    if (pad && sendreply(req, zero, pad, dcount != 0) != 0)
        return -1;
    if (dcount && sendreply(req, req->tr_data, dcount, 0) != 0)
        return -1;

    unsigned char hdr[32];
    cont_header(req, hdr);
    uint32_t piece = uint32_t(maxbuf - 56);
    for (uint32_t pos = pcount; pos < totparam;) {
        uint32_t n = totparam - pos < piece ? totparam - pos : piece;
        uint16_t cw[10] = {};
        cw[TRW_TOTALPARAM] = uint16_t(totparam);
        cw[TRW_TOTALDATA] = uint16_t(totdata);
        cw[TRW_PARAMCOUNT] = uint16_t(n);
        cw[TRW_PARAMOFFSET] = 56;
        cw[TRW_PARAMDISP] = uint16_t(pos);
        make_head(h, hdr, cw, 10, uint16_t(n + 1));
        if (sendreply(req, h.b, h.len, 1) != 0 || sendreply(req, zero, 1, 1) != 0 ||
            sendreply(req, req->tr_param + pos, n, 0) != 0)
            return -1;
        pos += n;
    }
    for (uint32_t pos = dcount; pos < totdata;) {
        uint32_t n = totdata - pos < piece ? totdata - pos : piece;
        uint16_t cw[10] = {};
        cw[TRW_TOTALPARAM] = uint16_t(totparam);
        cw[TRW_TOTALDATA] = uint16_t(totdata);
        cw[TRW_DATACOUNT] = uint16_t(n);
        cw[TRW_DATAOFFSET] = 56;
        cw[TRW_DATADISP] = uint16_t(pos);
        make_head(h, hdr, cw, 10, uint16_t(n + 1));
        if (sendreply(req, h.b, h.len, 1) != 0 || sendreply(req, zero, 1, 1) != 0 ||
            sendreply(req, req->tr_data + pos, n, 0) != 0)
            return -1;
        pos += n;
    }
    req->wp = nullptr;
    return 0;
}

extern "C" int trans2_send_oneword(SmbRequest *req) {
    uint16_t words[10] = {};
    for (int i = 0; i < 10; i++)
        words[i] = req->rwords[i];
    Head h;
    if (trans2_ioctlfunc == 0x60) {
        words[TRW_TOTALDATA] = 2;
        words[TRW_DATACOUNT] = 2;
        words[TRW_DATAOFFSET] = 55;
        make_head(h, req->reply, words, 10, 2);
        static const unsigned char two[2] = {};
        if (sendreply(req, h.b, h.len, 1) != 0 || sendreply(req, two, 2, 0) != 0)
            return -1;
    } else {
        make_head(h, req->reply, words, 10, 0);
        if (sendreply(req, h.b, h.len, 0) != 0)
            return -1;
    }
    req->wp = nullptr;
    return 0;
}
