// The replicator's local figures. Checksums: repl_checksum of a 100,000-file tree (100
// directories of 1,000 files) with the local lister, with and without the attributes of the
// file-system interface the daemon uses, each against a plain opendir/readdir/fstatat walk of
// the same tree measured in the same iteration (ratio: walk time over checksum time). Swap: the
// time a TREE copy keeps the imported directory missing (from moving it aside to moving the new
// tree in), against two bare renames in the same place.
#include <benchmark/benchmark.h>

#include "replcopy.h"
#include "replsum.h"

#include "core/fsi.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const int kDirs = 100, kFiles = 1000;

double now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A root of our own: the file-system interface looks for its add-ons under it.
const std::string &root() {
    static std::string r;
    if (r.empty()) {
        // Lower case: the replicator lowers path values.
        r = "/tmp/replbench." + std::to_string(getpid());
        (void)!system(("rm -rf '" + r + "'").c_str());
        mkdir(r.c_str(), 0755);
        setenv("OZK_ROOT", r.c_str(), 1);
        mkdir((r + "/addon").c_str(), 0755);
        mkdir((r + "/addon/fsaddon").c_str(), 0755);
        atexit([] { (void)!system(("rm -rf '" + r + "'").c_str()); });
    }
    return r;
}

const std::string &tree() {
    static std::string t;
    if (t.empty()) {
        t = root() + "/tree";
        mkdir(t.c_str(), 0755);
        for (int d = 0; d < kDirs; d++) {
            std::string dir = t + "/dir" + std::to_string(d);
            mkdir(dir.c_str(), 0755);
            for (int f = 0; f < kFiles; f++) {
                std::string p = dir + "/File" + std::to_string(f) + ".txt";
                int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    (void)!write(fd, p.data(), size_t(f % 97));
                    close(fd);
                }
            }
        }
    }
    return t;
}

// The floor: every entry read and stat'ed, nothing else.
long walk(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    long n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        n++;
        if (S_ISDIR(st.st_mode))
            n += walk(dir + "/" + e->d_name);
    }
    closedir(d);
    return n;
}

void checksum_vs_walk(benchmark::State &state, bool fsi) {
    const std::string &t = tree();
    if (fsi) {
        FSI_init();
        repl_attr_ops = repl_fsi_attr_ops;
    }
    double sum_us = 0, walk_us = 0;
    long entries = 0;
    for (auto _ : state) {
        double a = now_us();
        long n = walk(t);
        double b = now_us();
        uint32_t sum = 0;
        int16_t count = 0;
        repl_checksum(&repl_local_lister, t.c_str(), REPL_EXTENT_TREE, 0, 0, &sum, &count);
        double c = now_us();
        benchmark::DoNotOptimize(sum);
        walk_us += b - a;
        sum_us += c - b;
        entries += n;
        state.SetIterationTime((c - b) / 1e6);
    }
    repl_attr_ops = ReplAttrOps{nullptr, nullptr};
    state.counters["entries_per_s"] = double(entries) / (sum_us / 1e6);
    state.counters["walk_entries_per_s"] = double(entries) / (walk_us / 1e6);
    state.counters["ratio"] = walk_us / sum_us;
}

void BM_ChecksumTree(benchmark::State &state) {
    checksum_vs_walk(state, false);
}
BENCHMARK(BM_ChecksumTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChecksumTreeFsiAttributes(benchmark::State &state) {
    checksum_vs_walk(state, true);
}
BENCHMARK(BM_ChecksumTreeFsiAttributes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- the swap ----

int open_source(void *, const char *path, void **file) {
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 2;
    *file = new int(fd);
    return 0;
}
int read_source(void *file, void *buf, uint32_t n, uint32_t *got) {
    ssize_t r = read(*(int *)file, buf, n);
    if (r < 0)
        return 30;
    *got = uint32_t(r);
    return 0;
}
void close_source(void *file) {
    close(*(int *)file);
    delete (int *)file;
}

double moved_aside = 0, moved_in = 0;
void stamp(int step) {
    if (step == 3)
        moved_aside = now_us();
    else if (step == 4)
        moved_in = now_us();
}

void BM_TreeSwapGap(benchmark::State &state) {
    std::string base = root() + "/swap", master = base + "/master", imp = base + "/import";
    (void)!system(
        ("rm -rf '" + base + "' && mkdir -p '" + master + "/dirS/sub' '" + imp + "'").c_str());
    for (int i = 0; i < 10; i++) {
        std::string p = master + "/dirS/" + (i % 2 ? "sub/" : "") + "f" + std::to_string(i);
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!write(fd, "data", 4);
            close(fd);
        }
    }
    ReplCopyJob job;
    job.src = ReplSource{nullptr, &repl_local_lister, open_source, read_source, close_source};
    job.remote = master + "/dirS";
    job.import_path = imp;
    job.name = "dirS";
    job.master = "BENCH";
    replcopy_step_hook = stamp;
    double gap_us = 0, rename_us = 0;
    std::string a = base + "/a", b = base + "/b", c = base + "/c";
    mkdir(a.c_str(), 0755);
    mkdir(c.c_str(), 0755);
    for (auto _ : state) {
        ReplCopyResult r = replcopy_tree(job);
        if (r.status != 0) {
            state.SkipWithError("the copy failed");
            break;
        }
        gap_us += moved_in - moved_aside;
        // The same two moves alone: a aside to b, c in as a, and back for the next round.
        double t0 = now_us();
        rename(a.c_str(), b.c_str());
        rename(c.c_str(), a.c_str());
        double t1 = now_us();
        rename(a.c_str(), c.c_str());
        rename(b.c_str(), a.c_str());
        rename_us += t1 - t0;
        state.SetIterationTime((moved_in - moved_aside) / 1e6);
    }
    replcopy_step_hook = nullptr;
    double n = double(state.iterations());
    state.counters["gap_us"] = gap_us / n;
    state.counters["renames_us"] = rename_us / n;
    state.counters["ratio"] = rename_us / gap_us;
}
BENCHMARK(BM_TreeSwapGap)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
