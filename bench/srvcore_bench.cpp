// The shared server units: lmaddon_call with nothing loaded (twice per SMB), Clientinfo_get
// scanning 12 and 1000 entries under the shared lock, and spiperead of a 64 KiB message from a
// writer sending 1-byte pieces with pauses (reader CPU against wall time).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/ipc.h"
#include "core/shmem.h"
#include "svc/clientinfo.h"
#include "svc/lmaddon.h"
#include "svc/spipe.h"

namespace {

// A private root (no lanman.ini: lmaddonpath points at a directory that does not exist).
void private_root() {
    static bool done;
    if (done)
        return;
    done = true;
    char dir[] = "/tmp/srvcore_benchXXXXXX";
    if (mkdtemp(dir))
        setenv("OZK_ROOT", dir, 1);
    unshare(CLONE_NEWIPC); // a private segment when allowed
}

void BM_LmaddonNothingLoaded(benchmark::State &state) {
    private_root();
    lmaddon_call(LMADDON_NEWSMB, nullptr); // the one load attempt
    for (auto _ : state) {
        benchmark::DoNotOptimize(lmaddon_call(LMADDON_NEWSMB, nullptr));
        benchmark::DoNotOptimize(lmaddon_call(LMADDON_ENDSMB, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LmaddonNothingLoaded);

// Every entry but the last belongs to another process; the caller's own name is in the last.
void BM_ClientinfoGet(benchmark::State &state) {
    private_root();
    int n = int(state.range(0));
    if (Shmem_create(10, 10, n, 4, 8, 2, 2, 1, 1, 1, 4) != 0 || Shmem_attach() != 0) {
        state.SkipWithError("no segment");
        return;
    }
    for (int i = 0; i < n - 1; i++) {
        unsigned char *e = Clientinfo + size_t(i) * CLIENTINFO_SIZE;
        snprintf(reinterpret_cast<char *>(e), 17, "CLIENT%d", i);
        shm_put32(e + CI_PID, 1);
    }
    unsigned char *mine = Clientinfo_get("MYCLIENT");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Clientinfo_get("MYCLIENT"));
        mine[CI_USECOUNT] = 1;
    }
    state.SetItemsProcessed(state.iterations());
    Shmem_detach();
    Shmem_destroy();
}
BENCHMARK(BM_ClientinfoGet)->Arg(12)->Arg(1000);

double cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
double wall_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// range(0): 1 for a non-blocking reader. The writer is another process; the reader's own CPU
// time is the counter "cpu_per_wall".
void BM_SpipereadSlowWriter(benchmark::State &state) {
    const int size = 64 * 1024;
    std::string buf(size, '\0');
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        int fds[2], err = 0;
        if (pipe_pair(fds, 0, &err) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        if (state.range(0))
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            for (int i = 0; i < size; i++) {
                char c = char(i);
                pipe_send(fds[1], &c, 1, nullptr, 0, 0, &err);
                usleep(100);
            }
            _exit(0);
        }
        close(fds[1]);
        double c0 = cpu_seconds(), w0 = wall_seconds();
        int rc = spiperead(fds[0], buf.data(), size);
        cpu += cpu_seconds() - c0;
        wall += wall_seconds() - w0;
        waitpid(child, nullptr, 0);
        close(fds[0]);
        if (rc != 0)
            state.SkipWithError("read failed");
    }
    state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_SpipereadSlowWriter)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
