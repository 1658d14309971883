// The open-file table with 10000 open files in 128 buckets: add+delete and access.
#include "core/filedata.h"
#include "core/shmem.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// Times adds, deletes and access checks on an open-file table that already holds inodes 1 to
// 10000, each open once under handle 1. The benchmarks share one table, built on first use, so
// those that add an entry delete it in the same iteration to keep the population constant.
struct Table {
    std::string root;
    Table() {
        char tmpl[] = "/tmp/ozkbench.XXXXXX";
        root = mkdtemp(tmpl);
        setenv("OZK_ROOT", root.c_str(), 1);
        Shmem_create(20, 10, 4, 128, 32000, 2, 2, 1, 1, 1, 10);
        Shmem_attach();
        Filedata_init();
        for (uint64_t ino = 1; ino <= 10000; ino++)
            add(ino, 1);
    }
    // Runs at normal process exit, as the object is a function static; the segment is detached
    // before it is destroyed, and the root goes last.
    ~Table() {
        Shmem_detach();
        Shmem_destroy();
        std::filesystem::remove_all(root);
    }
    static int add(uint64_t ino, uint16_t hndl) {
        // No real file stands behind an entry: device and inode are filled in to match the first
        // two arguments, and the rest stays zero.
        struct stat st {};
        st.st_dev = 1;
        st.st_ino = ino_t(ino);
        int cell = 0, nores = 0;
        return Filedata_add(1, ino, 0, &st, hndl, 0x42, 1, 7, &cell, nullptr, &nores, 0);
    }
};

Table &table() {
    static Table t;
    return t;
}

void BM_AddDelete(benchmark::State &state) {
    table();
    uint64_t ino = 1;
    for (auto _ : state) {
        Table::add(ino, 2); // a second open of an open file
        // Handle 2 names just the open added above, so the one made under handle 1 stays.
        Filedata_delete(1, ino, 0, 2, 1, nullptr);
        ino = ino % 10000 + 1;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_AddDelete);

void BM_AddDeleteNewFile(benchmark::State &state) {
    table();
    // Inodes 20001 to 30000 lie outside the populated range, so each add meets a file that is not
    // yet open.
    uint64_t ino = 20001;
    for (auto _ : state) {
        Table::add(ino, 2);
        Filedata_delete(1, ino, 0, 2, 1, nullptr);
        ino = ino < 30000 ? ino + 1 : 20001;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_AddDeleteNewFile);

void BM_Access(benchmark::State &state) {
    table();
    uint64_t ino = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Filedata_access(1, ino, 0, 0, 100, 1, 1, 1, 7, 0));
        // Steps through the populated inodes and returns from 10000 to 1, so each check concerns
        // an open file.
        ino = ino % 10000 + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Access);

} // namespace
