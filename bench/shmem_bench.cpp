// ShmemLock: uncontended lock/unlock, the waits of 8 contending processes (p50/p99), and the
// time from the SIGKILL of a process that holds the lock to the next waiter holding it.
#include "core/shmem.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each benchmark keeps its own function-local static Segment. The library may call a benchmark
// function several times while it picks an iteration count, and the static lets those calls share
// one segment, which goes at process exit.
struct Segment {
    std::string root;
    Segment() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/ozkbench.XXXXXX";
        root = mkdtemp(tmpl);
        setenv("OZK_ROOT", root.c_str(), 1);
        Shmem_create(20, 10, 4, 8, 64, 2, 2, 1, 1, 1, 10);
        Shmem_attach();
    }
    ~Segment() {
        // Tear-down runs in reverse of the set-up: detach, destroy, then delete the root.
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
    // Forked children get private copies of ordinary memory, so their results must go into the
    // shared segment for the parent to see them.
    auto *waits = reinterpret_cast<uint32_t *>(Ustructs);
    for (auto _ : state) {
        std::vector<pid_t> kids;
        for (int k = 0; k < 8; k++) {
            pid_t p = fork();
            if (p == 0) {
                // Evaluated left to right: 200 / 8 = 25, * 8 = 200, / 8 = 25 rounds per child, the
                // same as the stride used for the slots below.
                for (int i = 0; i < per / 8 * 8 / 8; i++) {
                    auto t0 = std::chrono::steady_clock::now();
                    Shmem_lock(l, SHLOCK_EXCL);
                    auto t1 = std::chrono::steady_clock::now();
                    usleep(50); // a short critical section
                    Shmem_unlock(l);
                    // Each child writes only its own 25 slots (k = 3, i = 4 gives slot 79), so the
                    // store needs no lock and stays outside the critical section.
                    waits[k * (per / 8) + i] = uint32_t(
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
                }
                // _exit skips static destructors; a plain exit would run ~Segment in the child and
                // destroy the segment under its siblings.
                _exit(0);
            }
            kids.push_back(p);
        }
        for (pid_t p : kids)
            waitpid(p, nullptr, 0);
    }
    // Every iteration overwrites the same 200 slots, so the percentiles describe the last one:
    // sorted indexes 100 and 198.
    std::vector<uint32_t> v(waits, waits + 8 * (per / 8));
    std::sort(v.begin(), v.end());
    state.counters["p50_us"] = v[v.size() / 2];
    state.counters["p99_us"] = v[v.size() * 99 / 100];
}
BENCHMARK(BM_Contended8)->Iterations(3)->UseRealTime();

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A holder killed with SIGKILL while a waiter sleeps on the lock (and left unreaped until the
// waiter is through, as a busy parent would): milliseconds until the waiter holds the lock.
void BM_DeadHolderRecovery(benchmark::State &state) {
    static Segment seg;
    ShmemLock *l = Shmem_hdrlock(SC_SERVERSESSION_LOCK);
    // Rounds the address up to a multiple of 8, as a 64-bit atomic_ref needs: 0x1004 becomes
    // 0x1008.
    std::atomic_ref<int64_t> got(
        *reinterpret_cast<int64_t *>((uintptr_t(Ustructs) + 7) & ~uintptr_t(7)));
    double sum = 0, worst = 0;
    for (auto _ : state) {
        Shmem_lockinit(l);
        int fds[2];
        if (pipe(fds) != 0)
            abort();
        pid_t h = fork();
        if (h == 0) {
            Shmem_lock(l, SHLOCK_EXCL);
            char c = 1;
            // The byte is sent only once the lock is held, so the waiter, forked after the read,
            // cannot get the lock first.
            if (write(fds[1], &c, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        char c;
        if (read(fds[0], &c, 1) != 1)
            abort();
        close(fds[0]);
        close(fds[1]);
        pid_t w = fork();
        if (w == 0) {
            Shmem_lock(l, SHLOCK_EXCL);
            got.store(now_ns());
            Shmem_unlock(l);
            _exit(0);
        }
        while (!(std::atomic_ref<uint32_t>(l->holder).load() & 0x80000000u))
            sched_yield();
        int64_t killed = now_ns();
        kill(h, SIGKILL);
        // The waiter is collected first; reaping h before it would measure a different case.
        waitpid(w, nullptr, 0);
        waitpid(h, nullptr, 0);
        // Nanoseconds to milliseconds, then seconds for the library: 2,500,000 ns is 2.5 ms,
        // reported as 0.0025.
        double ms = double(got.load() - killed) / 1e6;
        state.SetIterationTime(ms / 1000);
        sum += ms;
        worst = std::max(worst, ms);
    }
    state.counters["recover_ms"] = sum / double(state.iterations());
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DeadHolderRecovery)->Iterations(20)->UseManualTime();

} // namespace
