// The scavenger of ozk.wins over 100,000 local rows: one pass that ages them all (active rows due
// for release), with the longest wait for the registration lock seen by a thread that takes it
// meanwhile and the p99 of name queries made meanwhile from a session of their own. The
// baseline of the same run is the pass's own read of the 100,000 rows (the same records fetched
// the same way, nothing written).
#include "storeint.h"
#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/nmsscv.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kNames = 100000;
const uint32_t kStamp = 1000000; // the rows' timestamp; the pass runs at kStamp + 1

struct Root {
    std::string dir, rows;
    Root() {
        char tmpl[] = "/tmp/wins_scv_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OZK_ROOT", dir.c_str(), 1);
        mkdir((dir + "/wins").c_str(), 0755);
        rows = dir + "/wins/wins.gdb";
        ExcProcessInit();
        ExcThreadInit();
        WinsCnf.DbFileName = rows.data();
        WinsCnf.LoggingOn = 0;
        WinsCnf.RefreshInterval = 518400;
        WinsCnf.TombstoneInterval = 345600;
        WinsCnf.TombstoneTimeout = 518400;
        WinsCnf.VerifyInterval = 2073600;
        WinsLocalAddress = WinsAddress{4, 0x0A000001, 0};
        if (!WinsTermEvt)
            MscCreateEvent(nullptr, 1, &WinsTermEvt);
    }
    ~Root() { system(("rm -rf '" + dir + "'").c_str()); }
} root;

std::vector<uint8_t> name_of(uint32_t i) {
    char buf[17];
    snprintf(buf, sizeof buf, "HOST%011u", i);
    std::vector<uint8_t> n(buf, buf + 15);
    n.push_back(0x20);
    n.push_back(0);
    return n;
}

NmsDbAddress address{4, 0x0A000002, 0};

// A fresh database of kNames local active rows stamped kStamp, opened by NameDbInit.
void fill() {
    if (NameDbCurrentSession())
        NameDbEndSession();
    StoreReset();
    NmsDbResetState();
    unlink(root.rows.c_str());
    unlink((root.dir + "/wins/schema.gdb").c_str());
    NameDbInit();
    NmsDbAddress self{4, 0x0A000001, 0};
    uint64_t v = 0;
    uint32_t uid = 1;
    NameDbWriteOwnerRow(NMSDB_OWNER_INSERT, 0, &self, 0, &v, &uid);
    for (uint32_t i = 0; i < kNames; i++) {
        std::vector<uint8_t> n = name_of(i);
        NameRecord r{}, a{};
        r.name = n.data();
        r.name_length = (uint32_t)n.size();
        r.address = &address;
        r.owner = 0;
        r.version = NmsDbNextVersion();
        r.timestamp = kStamp;
        r.local = true;
        r.node_type = NMSDB_HNODE;
        r.update_version = r.update_timestamp = 1;
        NameDbInsertUnique(&r, &a);
    }
    ScavengerInit();
}

// Meanwhile: the longest wait for the registration lock, and queries from a worker's session.
struct Meanwhile {
    std::atomic<bool> stop{false};
    double longest_lock_ms = 0;
    std::vector<double> query_us;
    std::thread locker, querier;
    void start() {
        locker = std::thread([this] {
            while (!stop.load()) {
                auto t0 = Clock::now();
                UxEnterCriticalSection(NmsDbRegistrationLock());
                auto t1 = Clock::now();
                UxLeaveCriticalSection(NmsDbRegistrationLock());
                longest_lock_ms = std::max(
                    longest_lock_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        querier = std::thread([this] {
            ExcThreadInit();
            NameDbStartSession(NMSDB_KIND_WORKER);
            uint32_t i = 0;
            while (!stop.load()) {
                std::vector<uint8_t> n = name_of(i++ * 7919 % kNames);
                NameRecord r{}, a{};
                r.name = n.data();
                r.name_length = (uint32_t)n.size();
                r.timestamp = kStamp;
                auto t0 = Clock::now();
                UxEnterCriticalSection(NmsDbRegistrationLock());
                NameDbQuery(&r, &a);
                UxLeaveCriticalSection(NmsDbRegistrationLock());
                query_us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            NameDbEndSession();
        });
    }
    void end() {
        stop = true;
        locker.join();
        querier.join();
    }
    double p99() {
        if (query_us.empty())
            return 0;
        std::sort(query_us.begin(), query_us.end());
        return query_us[query_us.size() * 99 / 100];
    }
};

void BM_ScavengePass100000(benchmark::State &state) {
    double lock_ms = 0, p99 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        Meanwhile m;
        m.start();
        state.ResumeTiming();
        ScavengePass(kStamp + 1);
        state.PauseTiming();
        m.end();
        lock_ms = std::max(lock_ms, m.longest_lock_ms);
        p99 = std::max(p99, m.p99());
        state.ResumeTiming();
    }
    state.counters["longest_lock_wait_ms"] = lock_ms;
    state.counters["query_p99_us"] = p99;
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_ScavengePass100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pass's read alone: the local rows from the scan start to the highest version.
void BM_ReadLocal100000Baseline(benchmark::State &state) {
    fill();
    NmsDbAddress local{4, 0x0A000001, 0};
    for (auto _ : state) {
        ReadRecord *records = nullptr;
        uint32_t size = 0, count = 0;
        NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 1, kNames, 0, false, false, nullptr, &local, true,
                         &records, &size, &count);
        benchmark::DoNotOptimize(count);
        NameDbSession *s = NameDbCurrentSession();
        if (s && s->heap) {
            UxHeapDestroy(s->heap);
            s->heap = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_ReadLocal100000Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
