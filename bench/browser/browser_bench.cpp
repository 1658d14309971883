// Enumeration replies of ozk.browser's list unit: a request for the servers of one network and
// one for all networks (names already in the reply skipped), with 1,000 servers heard; the
// baseline is the same reply bytes copied from a ready buffer, the least any reply costs.
#include <benchmark/benchmark.h>

#include "browser.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

time_t now() {
    return 1000000;
}
uint32_t uptime() {
    return 1000000;
}
void count(int) {}

void fill(int servers) {
    br_env = BrEnv{};
    br_env.now = now;
    br_env.uptime_ms = uptime;
    br_env.count = count;
    br_self = BrSelf{};
    br_self.name = "TESTSRV";
    br_self.domain = "TESTDOM";
    for (BrowserNetwork &c : br_nets)
        c = BrowserNetwork{};
    BrowserNetwork *ctx = &br_nets[0];
    ctx->net = 0;
    ctx->role = BR_MASTER | BR_POTENTIAL;
    for (int i = 0; i < servers; i++) {
        BrowseEntry e;
        snprintf(e.name, sizeof e.name, "SERVER%05d", i % 100000);
        snprintf(e.comment, sizeof e.comment, "the comment of server %d", i);
        e.type = 0x00011003;
        e.periodicity = 720;
        e.direct = 1;
        e.expiry = now() + 2160;
        ctx->servers.push_back(e);
    }
}

std::vector<unsigned char> request(int net) {
    std::vector<unsigned char> r(28, 0);
    r[0] = (unsigned char)net;
    r[1] = 1;
    memcpy(&r[3], "TESTDOM", 7);
    return r;
}

void BM_EnumOneNetwork(benchmark::State &state) {
    fill((int)state.range(0));
    std::vector<unsigned char> req = request(0);
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<unsigned char> r = br_enum_reply(req.data(), 28);
        bytes = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["bytes"] = (double)bytes;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnumOneNetwork)->Arg(1000);

void BM_EnumAllNetworks(benchmark::State &state) {
    fill((int)state.range(0));
    std::vector<unsigned char> req = request('*');
    for (auto _ : state) {
        std::vector<unsigned char> r = br_enum_reply(req.data(), 28);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnumAllNetworks)->Arg(1000);

void BM_BaselineCopy(benchmark::State &state) {
    fill((int)state.range(0));
    std::vector<unsigned char> req = request(0);
    std::vector<unsigned char> ready = br_enum_reply(req.data(), 28);
    for (auto _ : state) {
        std::vector<unsigned char> r(ready.begin(), ready.end());
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineCopy)->Arg(1000);

} // namespace
