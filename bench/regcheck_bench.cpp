// regcheck's check and repair on a registry of 20,000 keys, against a baseline of one fetch of
// every key blob of the file (the reads both must make).
#include "regcheck.h"
#include "secstore/registry.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

const int kKeys = 20000;

// One private root per run with a registry of kKeys keys under Machine\Fill, 100 to a group.
void setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/regcheckbench.XXXXXX";
    const char *root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root, 1);
    if (system((std::string("mkdir -p ") + root + "/datafiles").c_str()) != 0)
        exit(1);
    const char *msgs = getenv("REG_BENCH_MSGDIR");
    std::string ini = "[ozkserver]\n";
    if (msgs)
        ini += std::string("dll_dir = ") + msgs + "\n";
    FILE *f = fopen((std::string(root) + "/lanman.ini").c_str(), "w");
    fputs(ini.c_str(), f);
    fclose(f);
    if (RegInit(0) != 0) {
        fprintf(stderr, "RegInit failed (set REG_BENCH_MSGDIR to the message library dir)\n");
        exit(1);
    }
    RegpLockRegistry();
    for (int i = 0; i < kKeys - 14; i++) {
        std::string p = "Fill\\g" + std::to_string(i / 100) + "\\k" + std::to_string(i);
        MBSCHAR_STRING s;
        RtlInitMbsCharString(&s, p.c_str());
        REGISTRY_HANDLE *k = nullptr;
        InternalRegCreateKey(0, nullptr, RegpLocalMachineHandle, &s, nullptr, 0, 0, nullptr, &k,
                             nullptr);
        InternalRegCloseKey(&k);
        if (i % 500 == 499) {
            RegpUnlockRegistry(1);
            RegpLockRegistry();
        }
    }
    RegpUnlockRegistry(1);
    // The check's report is not what is measured.
    if (!freopen("/dev/null", "w", stderr))
        exit(1);
    static std::string dir = root;
    atexit([] { (void)!system(("rm -rf " + dir).c_str()); });
}

void BM_FetchEveryKey(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        BLOB_HANDLE h;
        BlobFileOpen(RegpFilePath(), &h);
        regcheck::KeyTable t;
        regcheck::load_keys(h, &t);
        benchmark::DoNotOptimize(t.keys.size());
        BlobFileClose(h);
    }
}
BENCHMARK(BM_FetchEveryKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Check(benchmark::State &state) {
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(regcheck::check(false, false));
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Repair(benchmark::State &state) {
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(regcheck::check(true, true));
}
BENCHMARK(BM_Repair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
