// Debug trace costs: the check with tracing off (every hot path), a source refused by debugpat,
// and whole accepted lines.
#include "core/debug.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string bench_root;

void remove_root() {
    std::string log = bench_root + "/debug/Debug-" + std::to_string(getpid());
    unlink(log.c_str());
    rmdir((bench_root + "/debug").c_str());
    unlink((bench_root + "/lanman.ini").c_str());
    rmdir(bench_root.c_str());
}

// A private root with lanman.ini debugpat refusing "refused.c"; the state is set per benchmark.
void setup_root() {
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/ozkbench.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    setenv("OZK_ROOT", tmpl, 1);
    std::string root = tmpl;
    bench_root = root;
    atexit(remove_root);
    mkdir((root + "/debug").c_str(), 0755);
    FILE *f = fopen((root + "/lanman.ini").c_str(), "w");
    if (!f)
        abort();
    fputs("[ozkserver]\ndebug = no\ndebugpat = *.c !refused.c\ndebugsize = -1\n", f);
    fclose(f);
}

void BM_FilterOff(benchmark::State &state) {
    setup_root();
    Debug_chgstate(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Debug_filter("shmem.c", __LINE__));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterOff);

// The statement as callers write it: the state is tested before the call.
void BM_TraceStatementOff(benchmark::State &state) {
    setup_root();
    Debug_chgstate(0);
    int n = 0;
    for (auto _ : state) {
        OZK_TRACE("never written %d\n", n);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceStatementOff);

void BM_FilterRefusedSource(benchmark::State &state) {
    setup_root();
    Debug_chgstate(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Debug_filter("refused.c", __LINE__));
    state.SetItemsProcessed(state.iterations());
    Debug_chgstate(0);
}
BENCHMARK(BM_FilterRefusedSource);

void BM_AcceptedLine(benchmark::State &state) {
    setup_root();
    Debug_chgstate(1);
    int n = 0;
    for (auto _ : state) {
        if (Debug_filter("accepted.c", __LINE__)) {
            fprintf(_lg, "line %d of the benchmark\n", n++);
            Debug_flush();
        }
    }
    state.SetItemsProcessed(state.iterations());
    Debug_stop();
}
BENCHMARK(BM_AcceptedLine);

} // namespace
