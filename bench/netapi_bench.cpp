// The RAP client engine converting NetShareEnum level-1 replies over the transaction seam:
// records with their remarks, by record count (about 2,000 fill 64 KiB), against a plain copy of
// the same reply bytes as the baseline.
#include "core/netapi.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

std::string reply_data;
unsigned reply_count;

void put16(std::string &s, unsigned v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}

// n records "SHAREnnnn", type 0, each with an 8-character remark behind the records.
void build(unsigned n) {
    std::string recs, var;
    size_t fixed = (size_t)n * 20;
    for (unsigned i = 0; i < n; i++) {
        // n stays far below 10000 (the records and their remarks fit a 64K reply), so the
        // numbers below keep every name and remark distinct.
        char name[13] = {};
        snprintf(name, sizeof name, "SHARE%04u", i % 10000u);
        recs.append(name, 13);
        recs += '\0';
        put16(recs, 0);
        size_t off = fixed + var.size();
        put16(recs, (unsigned)off);
        put16(recs, 0);
        char remark[9];
        snprintf(remark, sizeof remark, "rem%05u", i % 100000u);
        var.append(remark, 9);
    }
    reply_data = recs + var;
    reply_count = n;
}

int seam(const char *, const void *, uint16_t, const void *, uint16_t, void *rparams, uint16_t,
         uint16_t *rplen, void *rdata, uint16_t rdsize, uint16_t *rdlen) {
    auto *p = (unsigned char *)rparams;
    memset(p, 0, 8);
    p[4] = (unsigned char)reply_count;
    p[5] = (unsigned char)(reply_count >> 8);
    p[6] = p[4];
    p[7] = p[5];
    *rplen = 8;
    size_t n = std::min<size_t>(reply_data.size(), rdsize);
    memcpy(rdata, reply_data.data(), n);
    *rdlen = (uint16_t)n;
    return 0;
}

void BM_CopyBaseline(benchmark::State &state) {
    build((unsigned)state.range(0));
    std::vector<char> buf(65535);
    for (auto _ : state) {
        memcpy(buf.data(), reply_data.data(), reply_data.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyBaseline)->Arg(500)->Arg(1000)->Arg(2000);

void BM_ShareEnumConvert(benchmark::State &state) {
    build((unsigned)state.range(0));
    rap_transact_hook = seam;
    std::vector<char> buf(65535);
    uint16_t read = 0, total = 0;
    for (auto _ : state) {
        unsigned rc = NetShareEnum("\\\\BENCH", 1, buf.data(), 65535, &read, &total);
        if (rc != 0 && rc != 234)
            state.SkipWithError("NetShareEnum failed");
        benchmark::DoNotOptimize(buf.data());
    }
    rap_transact_hook = nullptr;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShareEnumConvert)->Arg(500)->Arg(1000)->Arg(2000);

} // namespace
