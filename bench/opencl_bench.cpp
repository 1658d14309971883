// OPEN_ANDX + CLOSE pairs as the server runs them (open_file, the close core and its post-reply
// close), in one process and in four processes sharing the open-file table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "srvsmb/closes.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"
#include "tasks/task.h"

#include "filebench.h"

namespace {

unsigned char reply[256];
TreeConnect *const tree = reinterpret_cast<TreeConnect *>(&session);

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    file_bench_start("/tmp/opencl_bench.XXXXXX", reply, sizeof reply, tree);
    request.flags2 = 1;
    request.fid = 0xFFFF;
}

void make_file(const std::string &rel) {
    int fd = open((root + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, "data", 4) != 4)
        abort();
    close(fd);
}

// One OPEN_ANDX (open existing, read/write, additional information) and its CLOSE.
void pair(const char *client) {
    memset(reply, 0, 32);
    OpenRequest b{};
    b.flags = OPENF_INFO;
    b.openmode = 0x42;
    b.openfunc = 0x01;
    b.path = client;
    OpenResult q;
    if (open_file(&request, &b, &q, nullptr, nullptr, 0) != 0)
        abort();
    request.command = 0x04;
    request.words[1] = request.words[2] = 0;
    fid_close(&request, q.fid);
    Defer.run(&request);
}

void BM_OpenClose(benchmark::State &state) {
    setup();
    make_file("one.txt");
    for (auto _ : state)
        pair("\\one.txt");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenClose);

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Pairs per second of nproc processes with two connections each, every connection on a file of
// its own, all through the one open-file table.
void BM_OpenCloseProcesses(benchmark::State &state) {
    setup();
    int nproc = int(state.range(0));
    constexpr int kPairs = 20000;
    for (int c = 0; c < 2 * nproc; c++)
        make_file("f" + std::to_string(c) + ".txt");
    double rate = 0;
    const ShmemLock *pool = Shmem_hdrlock(SC_USTRUCT_LOCK);
    uint32_t naps0 = pool->napcnt;
    auto bucket_naps = [] {
        uint64_t n = 0;
        for (uint32_t b = 0; b < shm_get32(Scnts + SC_NUMHASHTABLES); b++)
            n += reinterpret_cast<const ShmemLock *>(HashTable + b * HASHBUCKET_SIZE + 8)->napcnt;
        return n;
    };
    uint64_t bnaps0 = bucket_naps();
    for (auto _ : state) {
        double t0 = now();
        for (int p = 0; p < nproc; p++) {
            if (fork() == 0) {
                std::string a = "\\f" + std::to_string(2 * p) + ".txt";
                std::string b = "\\f" + std::to_string(2 * p + 1) + ".txt";
                for (int i = 0; i < kPairs / 2; i++) {
                    pair(a.c_str());
                    pair(b.c_str());
                }
                _exit(0);
            }
        }
        int st = 0;
        while (wait(&st) > 0)
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
                abort();
        double t = now() - t0;
        state.SetIterationTime(t);
        rate = double(kPairs) * nproc / t;
    }
    state.counters["pairs_per_s"] = rate;
    // Sleeps of the waiters on the record pool's lock and on the buckets' locks, per run.
    state.counters["pool_naps"] = double(pool->napcnt - naps0) / double(state.iterations());
    state.counters["bucket_naps"] = double(bucket_naps() - bnaps0) / double(state.iterations());
}
BENCHMARK(BM_OpenCloseProcesses)->Arg(1)->Arg(4)->UseManualTime()->Iterations(3);

} // namespace
