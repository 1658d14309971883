// The file ACL store and the access check over it: AclAccessCheck on paths of several depths with
// an empty and a large store and on stored paths, the one rebuild of a table an earlier release
// wrote, the cost other processes pay to re-read the table after changes, and the UNIX group
// refresh of a token over a large group file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/shmem.h"
#include "oldtable.h"
#include "secstore/acl.h"
#include "secstore/security.h"

namespace {

std::string root;

bool copy_file(const std::string &from, const std::string &to) {
    FILE *in = fopen(from.c_str(), "rb"), *out = fopen(to.c_str(), "wb");
    bool ok = in && out;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, n, out) == n;
    if (in)
        fclose(in);
    if (out)
        fclose(out);
    return ok;
}

// Removes the segment and the private root at exit.
void teardown() {
    AclClose();
    Shmem_detach();
    Shmem_destroy();
    if (system(("rm -rf '" + root + "'").c_str()) != 0) {
        // Left behind under /tmp.
    }
}

// A private root with the message libraries, a segment and an empty store.
void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/acl_bench.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dir = root + "/shares/qvu/system32";
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        abort();
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
        if (!copy_file(std::string(SEC_MSG_DLL_DIR) + "/" + name, dir + "/" + name))
            abort();
    if (Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
        abort();
    atexit(teardown);
    if (AclOpen(2) != STATUS_SUCCESS)
        abort();
}

std::vector<uint8_t> descriptor(ACCESS_MASK mask) {
    SECURITY_DESCRIPTOR abs;
    uint8_t dacl[64];
    RtlCreateAcl((PACL)dacl, sizeof dacl, ACL_REVISION);
    RtlAddAccessAllowedAceWithFlags((PACL)dacl, ACL_REVISION, mask, SeWorldSid, 3);
    RtlCreateSecurityDescriptor(&abs, 1);
    RtlSetOwnerSecurityDescriptor(&abs, SeAliasAdminsSid, 0);
    RtlSetGroupSecurityDescriptor(&abs, SeAliasAdminsSid, 0);
    RtlSetDaclSecurityDescriptor(&abs, 1, (PACL)dacl, 0);
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(&abs, nullptr, &len);
    std::vector<uint8_t> out(len);
    RtlMakeSelfRelativeSD(&abs, out.data(), &len);
    return out;
}

int stored_count;

// Grows the store to n descriptors under /bulk.
void fill(int n) {
    auto sd = descriptor(0x001200A9);
    for (; stored_count < n; stored_count++) {
        std::string p = "/bulk/d" + std::to_string(stored_count);
        VapfStoreSD(p.c_str(), sd.data(), (uint32_t)sd.size(), 0);
    }
}

std::string path_of_depth(int depth) {
    std::string p;
    for (int i = 0; i < depth; i++)
        p += "/dir" + std::to_string(i);
    return p;
}

double nanos(const timespec &a, const timespec &b) {
    return (b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec);
}

void percentiles(benchmark::State &state, std::vector<double> &t) {
    if (t.empty())
        return;
    std::sort(t.begin(), t.end());
    state.counters["p50_us"] = t[t.size() / 2] / 1000;
    state.counters["p99_us"] = t[t.size() * 99 / 100] / 1000;
}

// args: depth, stored descriptors.
void BM_AccessCheck(benchmark::State &state) {
    setup();
    fill((int)state.range(1));
    std::string path = path_of_depth((int)state.range(0));
    std::vector<double> t;
    ACCESS_MASK granted;
    NTSTATUS status;
    uint8_t audit[2];
    for (auto _ : state) {
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        BOOLEAN ok = AclAccessCheck(path.c_str(), nullptr, &SeSystemSubject, 0x1, 0,
                                    &SepFileMapping, 0, &granted, &status, audit);
        clock_gettime(CLOCK_MONOTONIC, &b);
        benchmark::DoNotOptimize(ok);
        t.push_back(nanos(a, b));
    }
    percentiles(state, t);
}
BENCHMARK(BM_AccessCheck)
    ->ArgsProduct({{1, 5, 15}, {0}})
    ->ArgsProduct({{1, 5, 15}, {100000}})
    ->Unit(benchmark::kMicrosecond);

// Checks of stored paths and of files right below them, spread over the large store: each
// check finds a record (the miss cases above walk up to the root).
void BM_AccessCheckStored(benchmark::State &state) {
    setup();
    fill((int)state.range(0));
    std::vector<double> t;
    ACCESS_MASK granted;
    NTSTATUS status;
    uint8_t audit[2];
    uint32_t i = 0;
    for (auto _ : state) {
        i = (i + 7919) % (uint32_t)state.range(0);
        std::string path = "/bulk/d" + std::to_string(i) + (i % 2 ? "/file" : "");
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        BOOLEAN ok = AclAccessCheck(path.c_str(), nullptr, &SeSystemSubject, 0x1, 0,
                                    &SepFileMapping, 0, &granted, &status, audit);
        clock_gettime(CLOCK_MONOTONIC, &b);
        benchmark::DoNotOptimize(ok);
        t.push_back(nanos(a, b));
    }
    percentiles(state, t);
}
BENCHMARK(BM_AccessCheckStored)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Opening a store whose table an earlier release wrote (first table version): the one rebuild.
void BM_OpenOldTable(benchmark::State &state) {
    setup();
    fill((int)state.range(0));
    std::string acl = root + "/datafiles/acl";
    for (auto _ : state) {
        state.PauseTiming();
        AclClose();
        if (!acltest::write_old_table(acl))
            abort();
        state.ResumeTiming();
        if (AclOpen(0) != STATUS_SUCCESS)
            abort();
    }
}
BENCHMARK(BM_OpenOldTable)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Eight processes check access while this one stores 1000 descriptors; the counters are the
// checkers' latencies and the time of the stores.
void BM_CheckWhileStoring(benchmark::State &state) {
    setup();
    fill((int)state.range(0));
    static int round;
    for (auto _ : state) {
        int pipes[8][2];
        std::vector<pid_t> kids;
        for (int c = 0; c < 8; c++) {
            if (pipe(pipes[c]) != 0)
                abort();
            pid_t pid = fork();
            if (pid == 0) {
                AclClose();
                if (AclOpen(0) != 0)
                    _exit(1);
                std::vector<double> t;
                std::string path = path_of_depth(5);
                ACCESS_MASK g;
                NTSTATUS s;
                uint8_t audit[2];
                timespec start, a, b;
                clock_gettime(CLOCK_MONOTONIC, &start);
                do {
                    clock_gettime(CLOCK_MONOTONIC, &a);
                    AclAccessCheck(path.c_str(), nullptr, &SeSystemSubject, 0x1, 0, &SepFileMapping,
                                   0, &g, &s, audit);
                    clock_gettime(CLOCK_MONOTONIC, &b);
                    t.push_back(nanos(a, b));
                } while (nanos(start, b) < 3e9 && t.size() < 2000000);
                std::sort(t.begin(), t.end());
                double r[3] = {t[t.size() / 2], t[t.size() * 99 / 100], (double)t.size()};
                if (write(pipes[c][1], r, sizeof r) != (ssize_t)sizeof r)
                    _exit(2);
                _exit(0);
            }
            kids.push_back(pid);
        }
        auto sd = descriptor(0x1);
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        for (int i = 0; i < 1000; i++) {
            std::string p = "/new" + std::to_string(round) + "/d" + std::to_string(i);
            VapfStoreSD(p.c_str(), sd.data(), (uint32_t)sd.size(), 0);
        }
        clock_gettime(CLOCK_MONOTONIC, &b);
        round++;
        double p50 = 0, p99 = 0, n = 0;
        for (int c = 0; c < 8; c++) {
            double r[3] = {0, 0, 0};
            if (read(pipes[c][0], r, sizeof r) != (ssize_t)sizeof r)
                abort();
            close(pipes[c][0]);
            close(pipes[c][1]);
            p50 += r[0] / 8;
            p99 = std::max(p99, r[1]);
            n += r[2];
        }
        for (pid_t k : kids)
            waitpid(k, nullptr, 0);
        state.counters["store_1000_ms"] = nanos(a, b) / 1e6;
        state.counters["check_p50_us"] = p50 / 1000;
        state.counters["check_p99_us"] = p99 / 1000;
        state.counters["checks"] = n;
    }
}
BENCHMARK(BM_CheckWhileStoring)->Arg(0)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RefreshLMGroups(benchmark::State &state) {
    setup();
    std::string file = root + "/group";
    FILE *f = fopen(file.c_str(), "w");
    for (int i = 0; i < 5000; i++)
        fprintf(f, "%s%d:x:%d:alice,bob,%s,carol\n", i % 500 == 0 ? "DOS" : "grp", i, 10000 + i,
                i % 10 == 0 ? "nobody" : "dave");
    fclose(f);
    SepGroupFile = strdup(file.c_str());
    SID_AND_ATTRIBUTES user = {SeWorldSid, 0};
    SECURITY_TOKEN *t = nullptr;
    if (SepCreateToken(&t, 1, nullptr, &user, 0, nullptr, 0, nullptr, SeWorldSid, nullptr, 0, 65534,
                       "nobody", 65534, nullptr, 1) != STATUS_SUCCESS)
        abort();
    for (auto _ : state) {
        t->GroupFileTime = 0; // the file moved: read it
        RefreshLMGroups(t);
        benchmark::DoNotOptimize(t->GroupCount);
    }
    state.counters["gids"] = t->GroupCount;
    SepFreeToken(t);
}
BENCHMARK(BM_RefreshLMGroups)->Unit(benchmark::kMillisecond);

} // namespace
