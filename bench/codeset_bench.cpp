// Throughput of the Japanese build's UTF-16 <-> EUC-JP conversions on mixed text: kana, kanji,
// half-width katakana and ASCII. Bytes processed are input bytes.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <vector>

#include "codeset/qvulang.h"

namespace {

std::vector<uint16_t> sample_text(size_t units) {
    static const uint16_t pattern[] = {0x3042, 0x3044, 0x6F22, 0x5B57, 'a',    'b', 0xFF76, 0x30AB,
                                       0x4E00, ' ',    0x65E5, 0x672C, 0x8A9E, '1', 0x3002, 0xFF9E};
    std::vector<uint16_t> v(units);
    for (size_t i = 0; i < units; i++)
        v[i] = pattern[i % (sizeof pattern / sizeof pattern[0])];
    return v;
}

void BM_Utf16ToEuc(benchmark::State &state) {
    std::vector<uint16_t> in = sample_text((size_t)state.range(0));
    std::vector<char> out(2 * in.size());
    uint32_t inbytes = 2 * (uint32_t)in.size(), n = 0;
    for (auto _ : state) {
        uint32_t st = NtFixedUnicodeBufferToMbsBuffer(in.data(), inbytes, out.data(),
                                                      (uint32_t)out.size(), &n, 0);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(out.data());
        if (st != 0)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * inbytes);
}

void BM_EucToUtf16(benchmark::State &state) {
    std::vector<uint16_t> text = sample_text((size_t)state.range(0));
    std::vector<char> in(2 * text.size());
    uint32_t inbytes = 0;
    NtFixedUnicodeBufferToMbsBuffer(text.data(), 2 * (uint32_t)text.size(), in.data(),
                                    (uint32_t)in.size(), &inbytes, 0);
    std::vector<uint16_t> out(in.size());
    uint32_t n = 0;
    for (auto _ : state) {
        uint32_t st = NtFixedMbsBufferToUnicodeBuffer(in.data(), inbytes, out.data(),
                                                      2 * (uint32_t)out.size(), &n, 0);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(out.data());
        if (st != 0)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * inbytes);
}

} // namespace

BENCHMARK(BM_Utf16ToEuc)->Arg(64)->Arg(4096)->Arg(1 << 16);
BENCHMARK(BM_EucToUtf16)->Arg(64)->Arg(4096)->Arg(1 << 16);
