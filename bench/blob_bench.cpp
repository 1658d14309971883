// Blob store: per-call cost in each mode on a 1000-record file, store throughput of 8 contending
// processes, and growth and check of a 50 MB file.
#include "secstore/blob.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string root() {
    static std::string r = [] {
        char tmpl[] = "/tmp/blobbench.XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("OZK_ROOT", d.c_str(), 1);
        return d;
    }();
    return r;
}

void set_mode(bool mapped) {
    Ini_kadd(INI_MAPACLBLOB, mapped ? "yes" : "no");
}

// A file with n records of about size bytes; returns the keys.
std::vector<uint32_t> fill(const std::string &p, int n, uint32_t size) {
    BlobFileDelete(p.c_str());
    BLOB_HANDLE h;
    std::vector<uint32_t> keys;
    if (BlobFileCreate(p.c_str(), 0, &h) != 0)
        return keys;
    std::string v(size, 'v');
    for (int i = 0; i < n; i++) {
        uint32_t k;
        if (BlobStore(h, 0, size, v.data(), 0, &k) == 0)
            keys.push_back(k);
    }
    BlobFileClose(h);
    return keys;
}

void BM_Fetch(benchmark::State &state) {
    bool mapped = state.range(0) != 0;
    set_mode(mapped);
    std::string p = root() + "/fetch" + std::to_string(mapped);
    std::vector<uint32_t> keys = fill(p, 1000, 200);
    BLOB_HANDLE h;
    BlobFileOpen(p.c_str(), &h);
    size_t i = 0;
    for (auto _ : state) {
        uint32_t len;
        void *data;
        BlobFetch(h, int32_t(keys[i++ % keys.size()]), &len, &data, nullptr, 0);
        BlobFree(h, data);
    }
    BlobFileClose(h);
    state.SetLabel(mapped ? "mapped" : "read/write");
}
BENCHMARK(BM_Fetch)->Arg(1)->Arg(0);

// 8 processes storing and deleting under the store lock; items are stores.
void BM_StoreContended(benchmark::State &state) {
    bool mapped = state.range(0) != 0;
    set_mode(mapped);
    std::string p = root() + "/contend" + std::to_string(mapped);
    fill(p, 1, 100);
    const int procs = 8, per = 500;
    for (auto _ : state) {
        std::vector<pid_t> kids;
        for (int c = 0; c < procs; c++) {
            pid_t pid = fork();
            if (pid == 0) {
                BLOB_HANDLE h;
                BlobLockStore(0, BLOB_LOCK_WRITE);
                BlobFileOpen(p.c_str(), &h);
                BlobUnlockStore(0);
                std::string v(300, 'c');
                for (int i = 0; i < per; i++) {
                    uint32_t k;
                    BlobLockStore(0, BLOB_LOCK_WRITE);
                    BlobStore(h, 0, 300, v.data(), 0, &k);
                    if (i % 2)
                        BlobDelete(h, int32_t(k));
                    BlobUnlockStore(0);
                }
                BlobFileClose(h);
                _exit(0);
            }
            kids.push_back(pid);
        }
        for (pid_t k : kids)
            waitpid(k, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * procs * per);
    state.SetLabel(mapped ? "mapped" : "read/write");
}
BENCHMARK(BM_StoreContended)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// A 50 MB file: 12000 records of 4000 bytes.
std::string big_file() {
    static std::string p = [] {
        set_mode(true);
        std::string q = root() + "/big";
        BlobFileDelete(q.c_str());
        BLOB_HANDLE h;
        BlobFileCreate(q.c_str(), 0, &h);
        BlobGrowth g{};
        g.data = 12800;
        BlobGrowBlobFile(h, &g);
        std::string v(4000, 'b');
        for (int i = 0; i < 12000; i++) {
            uint32_t k;
            BlobStore(h, 0, 4000, v.data(), 0, &k);
        }
        BlobFileClose(h);
        return q;
    }();
    return p;
}

void BM_Growth50MB(benchmark::State &state) {
    set_mode(state.range(0) != 0);
    std::string p = big_file();
    BLOB_HANDLE h;
    BlobFileOpen(p.c_str(), &h);
    for (auto _ : state) {
        BlobGrowth g{};
        g.data = 1;
        g.hash[0] = 1;
        if (BlobGrowBlobFile(h, &g) != 0)
            state.SkipWithError("growth failed");
    }
    BlobFileClose(h);
}
BENCHMARK(BM_Growth50MB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Check50MB(benchmark::State &state) {
    std::string p = big_file();
    for (auto _ : state) {
        BLOB_HANDLE h;
        uint32_t result;
        if (BlobFileOpenWithCheck(p.c_str(), 0, &h, &result, nullptr) != 0 || result != 0)
            state.SkipWithError("check failed");
        BlobFileClose(h);
    }
}
BENCHMARK(BM_Check50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
