// File-system interface: client names not typed as on disk (a full directory scan per lookup),
// reopen churn on 64 descriptors, the zero fill of extensions, a filtered listing, and the cost
// of keeping a resolved path below its share root (an open's lookup and a listing's).
#include "core/fsi.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string base() {
    static std::string b = [] {
        char tmpl[] = "/tmp/fsibench.XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("OZK_ROOT", d.c_str(), 1);
        mkdir((d + "/addon").c_str(), 0755);
        mkdir((d + "/addon/fsaddon").c_str(), 0755);
        FSI_init();
        return d;
    }();
    return b;
}

std::string dir_of(int n) {
    std::string d = base() + "/d" + std::to_string(n);
    if (mkdir(d.c_str(), 0755) == 0) {
        for (int i = 0; i < n; i++) {
            int fd =
                open((d + "/file" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
            close(fd);
        }
    }
    return d;
}

void BM_UpperCaseLookup(benchmark::State &state) {
    int n = int(state.range(0));
    std::string d = dir_of(n);
    // The last name created; the scan order decides how far a lookup reads.
    std::string client = d + "/FILE" + std::to_string(n - 1) + ".TXT";
    FSI_pathid p;
    for (auto _ : state) {
        int r = FSI_getpathid(client.c_str(), client.c_str() + d.size(), 1, &p);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_UpperCaseLookup)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FilteredListing(benchmark::State &state) {
    std::string d = dir_of(int(state.range(0)));
    FSI_pathid p;
    FSI_getpathid(d.c_str(), FSI_nullstr, 0, &p);
    FSI_fid *f = nullptr;
    FSI_open(&p, nullptr, O_RDONLY, 0, 0, &f);
    std::vector<char> buf(8192);
    for (auto _ : state) {
        uint32_t off = 0;
        long entries = 0;
        for (int end = 0; !end;) {
            int used = 0;
            if (FSI_getdents(f, buf.data(), int(buf.size()), &off, 1, &used, &end) != 0)
                break;
            entries += used;
        }
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FSI_close(f);
}
BENCHMARK(BM_FilteredListing)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ZeroFill(benchmark::State &state) {
    std::string path = base() + "/zero";
    int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
    close(fd);
    FSI_pathid p;
    FSI_getpathid(path.c_str(), FSI_nullstr, 0, &p);
    FSI_fid *f = nullptr;
    FSI_open(&p, nullptr, O_RDWR, 0, 0, &f);
    for (auto _ : state) {
        FSI_ftruncate(f, 0);
        FSI_ftruncate(f, 51200000);
    }
    state.SetBytesProcessed(state.iterations() * 51200000LL);
    FSI_close(f);
    unlink(path.c_str());
}
BENCHMARK(BM_ZeroFill)->Unit(benchmark::kMillisecond);

// 500 open files on a descriptor table of 64: every read may reopen a file.
void BM_ReopenChurn(benchmark::State &state) {
    std::string d = dir_of(500);
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit rl = {64, old.rlim_max};
    setrlimit(RLIMIT_NOFILE, &rl);
    std::vector<FSI_fid *> fids;
    for (int i = 0; i < 500; i++) {
        std::string path = d + "/file" + std::to_string(i) + ".txt";
        FSI_pathid p;
        FSI_getpathid(path.c_str(), FSI_nullstr, 0, &p);
        FSI_fid *f = nullptr;
        if (FSI_open(&p, nullptr, O_RDWR, 0, 0, &f) == 0)
            fids.push_back(f);
    }
    char buf[16];
    size_t i = 0;
    for (auto _ : state) {
        ssize_t n;
        FSI_read(fids[i++ % fids.size()], buf, sizeof buf, 0, &n);
    }
    for (FSI_fid *f : fids)
        FSI_close(f);
    setrlimit(RLIMIT_NOFILE, &old);
}
BENCHMARK(BM_ReopenChurn);

// The same lookups with the root check (map start after the share root) and without it (map
// start at the path's first character: nothing to keep it under), in interleaved pairs; the
// counters are the medians of the pairs' nanoseconds per lookup and of their ratios. Arg 0: one
// open's lookup of a file three directories below the root. Arg 1: a listing of 1000 entries,
// each looked up as a search checks the name it lists.
void BM_RootCheck(benchmark::State &state) {
    std::string share = base() + "/share";
    static std::string deep = [&] {
        std::string d = share;
        for (const char *c : {"", "/projects", "/projects/2026", "/projects/2026/q4"}) {
            mkdir((share + c).c_str(), 0755);
            d = share + c;
        }
        int fd = open((d + "/report.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
        return d + "/report.txt";
    }();
    std::string list = dir_of(1000);
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back(list + "/file" + std::to_string(i) + ".txt");
    bool listing = state.range(0) == 1;
    auto one = [&](bool checked) {
        FSI_pathid p;
        if (!listing) {
            const char *path = deep.c_str();
            return FSI_getpathid(path, checked ? path + share.size() : path, 2, &p);
        }
        int r = 0;
        for (const std::string &n : names) {
            const char *path = n.c_str();
            r |= FSI_getpathid(path, checked ? path + list.size() : path, 2, &p);
        }
        return r;
    };
    int reps = listing ? 20 : 20000;
    auto timed = [&](bool checked) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; i++)
            if (one(checked) != 0)
                abort();
        auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps /
               (listing ? 1000 : 1);
    };
    std::vector<double> plain, checked, ratio;
    for (auto _ : state) {
        for (int pair = 0; pair < 7; pair++) {
            double a = timed(false), b = timed(true);
            plain.push_back(a);
            checked.push_back(b);
            ratio.push_back(b / a);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["plain_ns"] = median(plain);
    state.counters["checked_ns"] = median(checked);
    state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_RootCheck)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
