// Registry costs: a value read on a deep path of a 2000-key registry in read/write and mapped
// mode, a start-up's worth of value reads, and the commit against the number of keys.
#include "secstore/registry.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One private root per program run, with the message libraries the security globals need.
void setup_root(bool mapped) {
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/regbench.XXXXXX";
    const char *root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root, 1);
    const char *msgs = getenv("REG_BENCH_MSGDIR");
    std::string ini = "[ozkserver]\n";
    if (msgs)
        ini += std::string("dll_dir = ") + msgs + "\n";
    if (mapped)
        ini += "mapregistryblob = yes\n";
    FILE *f = fopen((std::string(root) + "/lanman.ini").c_str(), "w");
    fputs(ini.c_str(), f);
    fclose(f);
    if (RegInit(0) != 0) {
        fprintf(stderr, "RegInit failed (set REG_BENCH_MSGDIR to the message library dir)\n");
        exit(1);
    }
}

// Keys under Machine\B: an 8-component path among `total` keys.
void fill(int total) {
    REGISTRY_HANDLE *h = nullptr;
    T_RegCreateKeyEx(RegpLocalMachineHandle, "B\\c2\\c3\\c4\\c5\\c6\\c7\\c8", 0, nullptr, 0, 0,
                     nullptr, &h, nullptr);
    uint32_t v = 1;
    T_RegSetValueEx(h, "Value", 0, REG_DWORD, &v, 4);
    T_RegCloseKey(h);
    // Many keys per transaction keeps the set-up short.
    static int next = 0;
    RegpLockRegistry();
    for (int n = 0; n < total; n++) {
        int i = next++;
        std::string p = "Fill\\g" + std::to_string(i / 100) + "\\k" + std::to_string(i);
        MBSCHAR_STRING s;
        RtlInitMbsCharString(&s, p.c_str());
        REGISTRY_HANDLE *k = nullptr;
        InternalRegCreateKey(0, nullptr, RegpLocalMachineHandle, &s, nullptr, 0, 0, nullptr, &k,
                             nullptr);
        InternalRegCloseKey(&k);
        if (n % 500 == 499) {
            RegpUnlockRegistry(1);
            RegpLockRegistry();
        }
    }
    RegpUnlockRegistry(1);
}

void query_deep(benchmark::State &state, bool mapped) {
    setup_root(mapped);
    static bool filled = false;
    if (!filled) {
        fill(2000);
        filled = true;
    }
    REGISTRY_HANDLE *h = nullptr;
    T_RegOpenKeyEx(RegpLocalMachineHandle, "B\\c2\\c3\\c4\\c5\\c6\\c7\\c8", 0, 0, &h);
    for (auto _ : state) {
        REGISTRY_HANDLE *k = nullptr;
        T_RegOpenKeyEx(RegpLocalMachineHandle, "B\\c2\\c3\\c4\\c5\\c6\\c7\\c8", 0, 0, &k);
        uint32_t v = 0, size = 4, type;
        if (T_RegQueryValueEx(k, "Value", nullptr, &type, &v, &size) != 0)
            state.SkipWithError("query failed");
        T_RegCloseKey(k);
    }
    T_RegCloseKey(h);
}

void BM_QueryValueDeepPath(benchmark::State &state) {
    query_deep(state, getenv("REG_BENCH_MAPPED") != nullptr);
}
BENCHMARK(BM_QueryValueDeepPath)->Unit(benchmark::kMicrosecond);

void BM_StartupReads100(benchmark::State &state) {
    setup_root(getenv("REG_BENCH_MAPPED") != nullptr);
    static REGISTRY_HANDLE *params = nullptr;
    if (!params) {
        T_RegCreateKeyEx(RegpLocalMachineHandle, "SYSTEM\\CurrentControlSet\\Services\\Params", 0,
                         nullptr, 0, 0, nullptr, &params, nullptr);
        for (int i = 0; i < 100; i++) {
            uint32_t v = uint32_t(i);
            T_RegSetValueEx(params, ("p" + std::to_string(i)).c_str(), 0, REG_DWORD, &v, 4);
        }
    }
    for (auto _ : state) {
        REGISTRY_HANDLE *k = nullptr;
        T_RegOpenKeyEx(RegpLocalMachineHandle, "SYSTEM\\CurrentControlSet\\Services\\Params", 0, 0,
                       &k);
        for (int i = 0; i < 100; i++) {
            uint32_t v = 0, size = 4, type;
            T_RegQueryValueEx(k, ("p" + std::to_string(i)).c_str(), nullptr, &type, &v, &size);
        }
        T_RegCloseKey(k);
    }
}
BENCHMARK(BM_StartupReads100)->Unit(benchmark::kMillisecond);

void BM_CommitAgainstKeyCount(benchmark::State &state) {
    setup_root(getenv("REG_BENCH_MAPPED") != nullptr);
    static int have = 0;
    int want = int(state.range(0));
    if (have < want) {
        fill(want - have);
        have = want;
    }
    REGISTRY_HANDLE *k = nullptr;
    T_RegCreateKeyEx(RegpLocalMachineHandle, "CommitTarget", 0, nullptr, 0, 0, nullptr, &k,
                     nullptr);
    uint32_t v = 0;
    for (auto _ : state) {
        v++;
        if (T_RegSetValueEx(k, "n", 0, REG_DWORD, &v, 4) != 0)
            state.SkipWithError("set failed");
    }
    T_RegCloseKey(k);
}
BENCHMARK(BM_CommitAgainstKeyCount)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace
