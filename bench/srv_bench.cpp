// ozk.srv core: id-map fill, reply assembly and the memory an idle session costs.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>
#include <vector>

#include "srvcore/sessions.h"
#include "srvcore/smbsrv.h"

namespace {

int fake_send(int, int, char *, int length, int) {
    return length;
}
int fake_recv(int, int, char *, int, int *) {
    return -1;
}
int fake_tsdu(int, int) {
    return 131071;
}

void PtrMapFill(benchmark::State &state) {
    for (auto _ : state) {
        void *m = PtrMap.newptrmap(0);
        for (int i = 0; i < 0x7FFF; i++)
            benchmark::DoNotOptimize(PtrMap.putptr(m, &state));
        PtrMap.freeptrmap(m);
    }
}
BENCHMARK(PtrMapFill)->Unit(benchmark::kMillisecond);

void SendReplyPieces(benchmark::State &state) {
    srv_transport = {fake_send, fake_recv, fake_tsdu};
    outbuf_init();
    SmbSession ses{};
    SmbRequest req{};
    req.session = &ses;
    std::vector<unsigned char> piece(state.range(0), 0x5A);
    for (auto _ : state) {
        for (int i = 0; i < 3; i++)
            sendreply(&req, piece.data(), uint32_t(piece.size()), 1);
        sendreply(&req, piece.data(), uint32_t(piece.size()), 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * state.range(0));
}
BENCHMARK(SendReplyPieces)->Arg(100)->Arg(4096);

long rss_kib() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// RSS growth for 100 idle sessions (session, user array, maps, search table, access cache).
void IdleSessionMemory(benchmark::State &state) {
    srv_transport = {fake_send, fake_recv, fake_tsdu};
    for (auto _ : state) {
        long before = rss_kib();
        std::vector<SmbSession *> v;
        for (int i = 0; i < 100; i++)
            v.push_back(sesalloc(0, 100 + i, "CLIENT", "nb"));
        long after = rss_kib();
        state.counters["KiB_per_100_sessions"] = double(after - before);
        for (SmbSession *s : v)
            if (s)
                sesfree(nullptr, s);
    }
}
BENCHMARK(IdleSessionMemory)->Iterations(1);

} // namespace
