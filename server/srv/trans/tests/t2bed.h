// The TRANSACTION2 handler tests' common part on the file layer's scratch share: wire-field
// readers and writers, names as a client sends them, and one request run through a handler with
// the parameter and data buffers the dispatch gives it.
#pragma once

#include "files_fixture.h"

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/transreq.h"

namespace t2bed {

using Bytes = std::vector<unsigned char>;

inline uint16_t g16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t g32(const unsigned char *p) {
    return uint32_t(g16(p)) | uint32_t(g16(p + 2)) << 16;
}
inline uint64_t g64(const unsigned char *p) {
    return uint64_t(g32(p)) | uint64_t(g32(p + 4)) << 32;
}
inline void p16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void p32(Bytes &b, uint32_t v) {
    p16(b, uint16_t(v));
    p16(b, uint16_t(v >> 16));
}
inline void p64(Bytes &b, uint64_t v) {
    p32(b, uint32_t(v));
    p32(b, uint32_t(v >> 32));
}

// A name as the client sends it.
inline Bytes wire(const std::string &s, bool unicode, bool nul = true) {
    Bytes b;
    for (char c : s) {
        b.push_back(uint8_t(c));
        if (unicode)
            b.push_back(0);
    }
    if (nul) {
        b.push_back(0);
        if (unicode)
            b.push_back(0);
    }
    return b;
}

constexpr uint64_t kNtEpoch = 11644473600ull;
inline uint64_t nttime(time_t t) {
    return (uint64_t(t) + kNtEpoch) * 10000000ull;
}

struct Result {
    uint32_t status = 0;
    int cls = 0, code = 0;
    Bytes param, data;
    uint32_t paramlen = 0, datalen = 0; // as the handler set them
    uint16_t sid() const { return g16(param.data()); }
    // Entry count, end of search, EA error offset, last entry offset (after the search id).
    uint16_t word(int i, bool first) const { return g16(param.data() + (first ? 2 : 0) + 2 * i); }
};

// Runs one request of subcommand sub through handler as the dispatch does; after_reply also runs
// the work queued for after the reply.
inline Result call(files::FileRequest *f, void (*handler)(SmbRequest *), uint16_t sub,
                   const Bytes &params, uint16_t maxparam, uint16_t maxdata, uint16_t flags2,
                   const Bytes &data, bool after_reply) {
    f->clear();
    Bytes pcopy = params, dcopy = data;
    TransRequest tr{};
    tr.api = sub;
    tr.params = pcopy.empty() ? nullptr : pcopy.data();
    tr.paramlen = uint16_t(pcopy.size());
    tr.data = dcopy.empty() ? nullptr : dcopy.data();
    tr.datalen = uint16_t(dcopy.size());
    tr.maxparam = maxparam;
    tr.maxdata = maxdata;
    SmbRequest &r = f->req;
    r.flags2 = flags2;
    r.tr_req = &tr;
    r.tr_param = maxparam ? static_cast<unsigned char *>(lmcalloc(1, maxparam)) : nullptr;
    r.tr_paramlen = maxparam;
    r.tr_data = maxdata ? static_cast<unsigned char *>(lmcalloc(1, maxdata)) : nullptr;
    r.tr_datalen = maxdata;
    handler(&r);
    Result out;
    out.status = f->status();
    out.cls = f->errclass();
    out.code = f->errcode();
    out.paramlen = r.tr_paramlen;
    out.datalen = r.tr_datalen;
    if (r.tr_param)
        out.param.assign(r.tr_param, r.tr_param + std::min<uint32_t>(r.tr_paramlen, maxparam));
    if (r.tr_data)
        out.data.assign(r.tr_data, r.tr_data + std::min<uint32_t>(r.tr_datalen, maxdata));
    if (after_reply)
        Defer.run(&r);
    lmfree(r.tr_param);
    lmfree(r.tr_data);
    r.tr_param = r.tr_data = nullptr;
    r.tr_req = nullptr;
    return out;
}

} // namespace t2bed
