// Ini_int_value and Ini_str_value by key id, with lanman.ini already read.
#include "core/ini.h"
#include "core/inikeys.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

// A private root with a small lanman.ini, removed at exit.
struct Root {
    char dir[32] = "/tmp/ozkbench.XXXXXX";
    std::string ini;
    Root() {
        if (!mkdtemp(dir))
            abort();
        setenv("OZK_ROOT", dir, 1);
        ini = std::string(dir) + "/lanman.ini";
        FILE *f = fopen(ini.c_str(), "w");
        if (!f)
            abort();
        fputs("[server]\nmaxclients = 200\n[ozkserver]\ngetapipe = 20\ndebug = no\n", f);
        fclose(f);
    }
    ~Root() {
        unlink(ini.c_str());
        rmdir(dir);
    }
} bench_root;

void BM_IntValue(benchmark::State &state) {
    const IniKeyId ids[] = {INI_MAXCLIENTS, INI_GETAPIPE,   INI_DEBUGSIZE, INI_STACKSIZE,
                            INI_MAXTHREADS, INI_SIZWORKBUF, INI_PROTOCOL,  INI_COUNTRY};
    Ini_int_value(INI_MAXCLIENTS);
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ini_int_value(ids[i++ & 7]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntValue);

void BM_StrValue(benchmark::State &state) {
    Ini_str_value(INI_DEBUG);
    for (auto _ : state)
        benchmark::DoNotOptimize(Ini_str_value(INI_DEBUGPAT));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrValue);

void BM_YesValue(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Ini_yes_value(INI_DEBUG));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YesValue);

} // namespace
