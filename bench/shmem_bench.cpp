// ShmemLock: uncontended lock/unlock, and the waits of 8 contending processes (p50/p99).
#include "core/shmem.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Segment {
    std::string root;
    Segment() {
        char tmpl[] = "/tmp/ozkbench.XXXXXX";
        root = mkdtemp(tmpl);
        setenv("OZK_ROOT", root.c_str(), 1);
        Shmem_create(20, 10, 4, 8, 64, 2, 2, 1, 1, 1, 10);
        Shmem_attach();
    }
    ~Segment() {
        Shmem_detach();
        Shmem_destroy();
        std::filesystem::remove_all(root);
    }
};

void BM_LockUnlockUncontended(benchmark::State &state) {
    static Segment seg;
    ShmemLock *l = Shmem_hdrlock(SC_CLIENTINFO_LOCK);
    for (auto _ : state) {
        Shmem_lock(l, SHLOCK_EXCL);
        Shmem_unlock(l);
    }
}
BENCHMARK(BM_LockUnlockUncontended);

void BM_Contended8(benchmark::State &state) {
    static Segment seg;
    ShmemLock *l = Shmem_hdrlock(SC_USTRUCT_LOCK);
    // Slots for the children's wait times (microseconds), in the Clientinfo area.
    constexpr int per = 200;
    auto *waits = reinterpret_cast<uint32_t *>(Ustructs);
    for (auto _ : state) {
        std::vector<pid_t> kids;
        for (int k = 0; k < 8; k++) {
            pid_t p = fork();
            if (p == 0) {
                for (int i = 0; i < per / 8 * 8 / 8; i++) {
                    auto t0 = std::chrono::steady_clock::now();
                    Shmem_lock(l, SHLOCK_EXCL);
                    auto t1 = std::chrono::steady_clock::now();
                    usleep(50); // a short critical section
                    Shmem_unlock(l);
                    waits[k * (per / 8) + i] = uint32_t(
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
                }
                _exit(0);
            }
            kids.push_back(p);
        }
        for (pid_t p : kids)
            waitpid(p, nullptr, 0);
    }
    std::vector<uint32_t> v(waits, waits + 8 * (per / 8));
    std::sort(v.begin(), v.end());
    state.counters["p50_us"] = v[v.size() / 2];
    state.counters["p99_us"] = v[v.size() * 99 / 100];
}
BENCHMARK(BM_Contended8)->Iterations(3)->UseRealTime();

} // namespace
