// One remote-administration call of a handler as the engine runs it: the client's parameters
// unpacked into argument cells, the handler run, its reply packed into reply buffers of the
// client's sizes, for a session from computer "WKS01" of the given user.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "srvfake.h"
#include "srvtrans/rapdesc.h"

// One call of the handler as the engine runs it: unpacked, handled, packed.
struct RapCall : FakeRequest {
    TransRequest tr{};
    std::string pdesc, ddesc, adesc;
    std::vector<unsigned char> p, data;
    int status = -2;
    static uint16_t get16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
    static uint32_t get32(const unsigned char *p) {
        return get16(p) | uint32_t(get16(p + 2)) << 16;
    }
    RapCall(SesUser *user, uint16_t api, const char *pd, const char *dd,
            std::vector<unsigned char> pv, int (*h)(SmbRequest *), uint16_t maxdata = 400,
            std::vector<unsigned char> dv = {}, uint16_t maxparam = 8, const char *ad = nullptr)
        : pdesc(pd), ddesc(dd), adesc(ad ? ad : ""), p(std::move(pv)), data(std::move(dv)) {
        ses.caps |= 0x40;
        strcpy(ses.clientname, "WKS01");
        ses.curuser = user;
        tr.api = api;
        tr.pdesc = pdesc.data();
        tr.ddesc = ddesc.data();
        tr.adesc = ad ? adesc.data() : nullptr;
        tr.params = p.data();
        tr.paramrest = uint16_t(p.size());
        int n = rap_paramsize(tr.pdesc, tr.params, uint32_t(p.size()), &tr.flags);
        tr.paramlen = n > 0 ? uint16_t(n) : 0;
        tr.data = data.empty() ? nullptr : data.data();
        tr.datalen = uint16_t(data.size());
        req.tr_req = &tr;
        if (rap_unpackrequest(&req, "\\PIPE\\LANMAN", 0, nullptr) != 0)
            return;
        tr.maxparam = maxparam;
        tr.maxdata = maxdata;
        req.tr_param = static_cast<unsigned char *>(lmcalloc(1, maxparam));
        req.tr_paramlen = maxparam;
        req.tr_data = static_cast<unsigned char *>(lmcalloc(1, maxdata ? maxdata : 1));
        req.tr_datalen = maxdata;
        status = h(&req);
    }
    ~RapCall() {
        lmfree(req.tr_args);
        lmfree(req.tr_argstrings);
        lmfree(req.tr_argdata);
        lmfree(req.tr_param);
        lmfree(req.tr_data);
        rap_replyfree(&req);
    }
    uint16_t total() const { return get16(req.tr_param + 4); }
    uint32_t datalen() const { return req.rwords[TRW_TOTALDATA]; }
    // The packed data with the converter applied to the text offsets of the record.
    std::vector<unsigned char> stream() const {
        const unsigned char *d = req.tr_data;
        uint32_t fixed = req.rwords[TRW_FIXEDLEN], conv = req.rwords[TRW_CONVERTER];
        std::vector<unsigned char> s(d, d + fixed);
        s.insert(s.end(), d + fixed + conv, d + conv + req.rwords[TRW_TOTALDATA]);
        return s;
    }
    std::string text(const std::vector<unsigned char> &s, size_t at) const {
        uint32_t off = get32(s.data() + at) - req.rwords[TRW_CONVERTER];
        return off < s.size() ? std::string(reinterpret_cast<const char *>(s.data() + off))
                              : "<out of range>";
    }
};
