// Throughput of the digests, HMAC-MD5 and SMB signing (context copy + MD5 over the message), and
// the rate of level-3 challenge responses. Bytes processed are message bytes.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"

namespace {

std::vector<unsigned char> sample(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t k = 0; k < n; k++)
        v[k] = (unsigned char)(k * 131 + 7);
    return v;
}

void BM_MD4(benchmark::State &state) {
    std::vector<unsigned char> in = sample((size_t)state.range(0));
    for (auto _ : state) {
        MD4_CTX ctx;
        MD4Init(&ctx);
        MD4Update(&ctx, in.data(), (unsigned)in.size());
        MD4Final(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD4)->Arg(64)->Arg(4096)->Arg(65536);

void BM_MD5(benchmark::State &state) {
    std::vector<unsigned char> in = sample((size_t)state.range(0));
    for (auto _ : state) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, in.data(), (unsigned)in.size());
        MD5Final(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(4096)->Arg(65536);

void BM_HMACMD5(benchmark::State &state) {
    std::vector<unsigned char> in = sample((size_t)state.range(0));
    unsigned char key[16] = {1, 2, 3}, out[16];
    for (auto _ : state) {
        HMACMD5_CTX ctx;
        HMACMD5Init(&ctx, key, 16);
        HMACMD5Update(&ctx, in.data(), (unsigned)in.size());
        HMACMD5Final(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HMACMD5)->Arg(64)->Arg(4096)->Arg(65536);

// Sign one message per iteration with an advancing sequence number.
void BM_SmbSign(benchmark::State &state) {
    std::vector<unsigned char> msg = sample((size_t)state.range(0));
    unsigned char key[16] = {9, 8, 7}, response[24] = {1};
    uint32_t seq = 0;
    BOOLEAN active = 0;
    MD5_CTX *ctx = nullptr;
    SystemFunction034(key, response, 24, &seq, &active, &ctx);
    for (auto _ : state) {
        SystemFunction035(seq, ctx, msg.data(), (unsigned)msg.size());
        seq += 2;
        benchmark::DoNotOptimize(msg.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    lmfree(ctx);
}
BENCHMARK(BM_SmbSign)->Arg(128)->Arg(4096)->Arg(61440);

void BM_Lm20Level3(benchmark::State &state) {
    Ini_kadd(INI_LMCOMPATIBILITYLEVEL, "3");
    std::u16string user = u"Administrator", dom = u"WORKGROUP";
    std::u16string targets = dom + u'\0' + u"FILESERVER";
    UNICODE_STRING u = {(uint16_t)(2 * user.size()), (uint16_t)(2 * user.size()),
                        (uint16_t *)user.data()};
    UNICODE_STRING d = {(uint16_t)(2 * dom.size()), (uint16_t)(2 * dom.size()),
                        (uint16_t *)dom.data()};
    UNICODE_STRING t = {(uint16_t)(2 * targets.size()), (uint16_t)(2 * targets.size()),
                        (uint16_t *)targets.data()};
    unsigned char chal[8] = {1, 2, 3, 4, 5, 6, 7, 8}, usk[16];
    for (auto _ : state) {
        STRING nt = {0, 0, nullptr}, lm = {0, 0, nullptr};
        NTSTATUS st = Lm20GetChallengeResponse(chal, &nt, &lm, &u, &d, &t, "Secret#1", usk);
        if (st != 0) {
            state.SkipWithError("Lm20GetChallengeResponse failed");
            break;
        }
        lmfree(nt.Buffer);
        lmfree(lm.Buffer);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Lm20Level3);

void BM_Crypt(benchmark::State &state) {
    char out[14];
    for (auto _ : state)
        benchmark::DoNotOptimize(lmcrypt_r("sharepw1", "ab", out));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Crypt);

} // namespace
