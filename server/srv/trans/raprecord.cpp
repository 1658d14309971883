// Reply records of the remote-administration handlers.
#include "srvtrans/raprecord.h"

#include <string.h>

#include <algorithm>

#include "core/alloc.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace {

int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}

} // namespace

int rap_replystatus(SmbRequest *req, int status) {
    if (!req->tr_reply && rap_replyalloc(req, 1) != 0)
        return nomem();
    return rap_packreply(req) < 0 ? -1 : status;
}

int rap_replyrecord(SmbRequest *req, const std::vector<uint16_t> &params, const RapRecord *rec) {
    if (!rec)
        return rap_replyrecords(req, params, {});
    return rap_replyrecords(req, params, {*rec});
}

int rap_replyrecords(SmbRequest *req, const std::vector<uint16_t> &params,
                     const std::vector<RapRecord> &recs) {
    std::string pool;
    std::vector<uint32_t> offs;
    for (const RapRecord &rec : recs)
        for (const auto &x : rec.f) {
            offs.push_back(uint32_t(pool.size()));
            if (x.kind == 'T' && !x.null) {
                std::string t = x.width ? x.text.substr(0, x.width - 1) : x.text;
                t.resize(std::max<size_t>(t.size() + 1, x.width), '\0');
                pool += t;
            }
        }
    char *block = nullptr;
    uint32_t ref = 0;
    if (!pool.empty()) {
        block = static_cast<char *>(lmmalloc(pool.size()));
        if (!block)
            return nomem();
        memcpy(block, pool.data(), pool.size());
        ref = rap_regblock(req, block, uint32_t(pool.size()));
    }
    uint32_t cells = 1 + uint32_t(params.size());
    for (const RapRecord &rec : recs)
        for (const auto &x : rec.f)
            cells += x.kind == 'W' ? 1 : 2;
    int rc = 0;
    if (rap_replyalloc(req, cells) != 0 || (block && !ref)) {
        rc = nomem();
    } else {
        uint32_t at = 1;
        for (uint16_t p : params)
            rap_putcell(req, at++, p);
        size_t i = 0;
        for (const RapRecord &rec : recs)
            for (const auto &x : rec.f) {
                if (x.kind == 'W') {
                    rap_putcell(req, at++, uint16_t(x.value));
                } else if (x.kind == 'D') {
                    rap_putcell(req, at++, uint16_t(x.value));
                    rap_putcell(req, at++, uint16_t(x.value >> 16));
                } else {
                    rap_putref(req, at, x.null ? 0 : ref + offs[i]);
                    at += 2;
                }
                i++;
            }
        req->rap_entries = uint32_t(recs.size());
        int st = rap_packreply(req);
        rc = st < 0 ? -1 : st;
    }
    // The packed reply holds its own copies; the block is forgotten with the request.
    rap_resetblocks(req);
    lmfree(block);
    return rc;
}
