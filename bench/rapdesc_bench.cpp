// The remote-administration engine alone: unpacking a level-1 share enumeration and packing a
// reply of 100 share records (netname, type, remark), in time per record.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "srvtrans/rapdesc.h"

namespace {

void BM_ShareEnumUnpackPack(benchmark::State &state) {
    const int n = 100;
    char pdesc[] = "WrLeh", ddesc[] = "B13BWz";
    unsigned char params[4] = {1, 0, 0xE0, 0xFF};
    char names[n][13] = {};
    std::string pool; // the remarks, one text after another
    std::vector<uint32_t> at(n);
    for (int i = 0; i < n; i++) {
        snprintf(names[i], sizeof names[i], "SHARE%d", i % 1000);
        at[i] = uint32_t(pool.size());
        pool += "remark of share " + std::to_string(i);
        pool += '\0';
    }
    std::vector<unsigned char> pbuf(8), dbuf(0xFFE0);
    for (auto _ : state) {
        SmbRequest req{};
        TransRequest tr{};
        tr.pdesc = pdesc;
        tr.ddesc = ddesc;
        tr.params = params;
        tr.paramrest = sizeof params;
        tr.paramlen = uint16_t(rap_paramsize(pdesc, params, sizeof params, &tr.flags));
        tr.maxparam = 8;
        tr.maxdata = 0xFFE0;
        req.tr_req = &tr;
        if (rap_unpackrequest(&req, "\\PIPE\\LANMAN", 0, nullptr) != 0)
            state.SkipWithError("unpack");
        memset(dbuf.data(), 0, dbuf.size());
        req.tr_param = pbuf.data();
        req.tr_paramlen = 8;
        req.tr_data = dbuf.data();
        req.tr_datalen = uint32_t(dbuf.size());
        uint32_t cells = 1 + req.rap_paramcells + n * req.rap_datacells;
        rap_replyalloc(&req, cells);
        uint32_t nref = rap_regblock(&req, names, sizeof names);
        uint32_t pref = rap_regblock(&req, pool.data(), uint32_t(pool.size()));
        uint32_t c = 1;
        rap_putcell(&req, c++, n);
        for (int i = 0; i < n; i++) {
            rap_putref(&req, c, nref + uint32_t(13 * i));
            c += 2;
            rap_putcell(&req, c++, 0);
            rap_putcell(&req, c++, 0);
            rap_putref(&req, c, pref + at[i]);
            c += 2;
        }
        req.rap_entries = n;
        benchmark::DoNotOptimize(rap_packreply(&req));
        rap_replyfree(&req);
        lmfree(req.tr_args);
        lmfree(req.tr_argstrings);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ShareEnumUnpackPack);

} // namespace
