// The name database of ozk.wins on 100,000 names: queries and inserts in one session, start-up
// (version scan and index load), a push read of 5000 records, and a 10,000-row range deletion in
// batches with the longest hold of the registration lock. The table store's own seek, insert,
// index load and index walk are the baselines, measured in the same run.
#include "storeint.h"
#include "wins/nmsdb.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// The routines of the replication layer and the configuration unit, as the reads use them.
void cnf_reset_push_baseline(CnfBlock *) {}
uint32_t cnf_write_next_version(int) {
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
uint32_t rpl_find_or_add_owner(const NmsDbAddress *address, int *, uint32_t *owner, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    for (uint32_t id = 0; id < NmsDbGetOwnerCount(); id++) {
        NmsDbOwnerEntry e{};
        if (NmsDbGetOwnerEntry(id, &e) && e.state == NMSDB_OWNER_ACTIVE &&
            e.address.ip == address->ip) {
            *owner = id;
            return 0;
        }
    }
    return WINS_EXC_FAILURE;
}

namespace {

const uint32_t kNames = 100000;

struct Root {
    std::string dir, rows;
    Root() {
        char tmpl[] = "/tmp/wins_db_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OZK_ROOT", dir.c_str(), 1);
        mkdir((dir + "/wins").c_str(), 0755);
        rows = dir + "/wins/wins.gdb";
        ExcProcessInit();
        ExcThreadInit();
        WinsCnf.DbFileName = rows.data();
        WinsCnf.LoggingOn = 0;
        WinsCnf.RefreshInterval = 600;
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

void stop() {
    if (NameDbCurrentSession())
        NameDbEndSession();
    StoreReset();
    NmsDbResetState();
}

bool big_made = false;

// A fresh, empty database opened by NameDbInit, with this server's owner row.
void fresh() {
    big_made = false;
    stop();
    unlink(root.rows.c_str());
    unlink((root.dir + "/wins/schema.gdb").c_str());
    NameDbInit();
    NmsDbAddress self{4, 0x0A000001, 0};
    uint64_t v = 0;
    uint32_t uid = 1;
    NameDbWriteOwnerRow(NMSDB_OWNER_INSERT, 0, &self, 0, &v, &uid);
}

NmsDbAddress address{4, 0x0A000002, 0};

uint32_t insert(uint32_t i, uint8_t owner, uint64_t version) {
    std::vector<uint8_t> n = name_of(i);
    NameRecord r{}, a{};
    r.name = n.data();
    r.name_length = (uint32_t)n.size();
    r.address = &address;
    r.owner = owner;
    r.version = version;
    r.timestamp = 1000000;
    r.local = owner == 0;
    r.node_type = NMSDB_HNODE;
    r.update_version = r.update_timestamp = 1;
    return NameDbInsertUnique(&r, &a);
}

// The 100,000-name database, made once and opened by every benchmark that needs it.
void big() {
    if (!big_made) {
        fresh();
        for (uint32_t i = 0; i < kNames; i++)
            insert(i, 0, NmsDbNextVersion());
        big_made = true;
    }
    stop();
    NameDbInit();
}

void BM_Query(benchmark::State &state) {
    big();
    uint32_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t> n = name_of(i++ * 7919 % kNames);
        NameRecord r{}, a{};
        r.name = n.data();
        r.name_length = (uint32_t)n.size();
        r.timestamp = 1000000;
        benchmark::DoNotOptimize(NameDbQuery(&r, &a));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Query);

void BM_StoreSeekBaseline(benchmark::State &state) {
    big();
    JET_TABLEID nam = NameDbCurrentSession()->tables.nam;
    uint32_t i = 0;
    for (auto _ : state) {
        std::vector<uint8_t> n = name_of(i++ * 7919 % kNames);
        JetMakeKey(0, nam, n.data(), (uint32_t)n.size(), JET_bitNewKey);
        benchmark::DoNotOptimize(JetSeek(0, nam, JET_bitSeekEQ));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreSeekBaseline);

void BM_Insert10000(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        state.ResumeTiming();
        for (uint32_t i = 0; i < 10000; i++)
            insert(i, 0, NmsDbNextVersion());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Insert10000)->Unit(benchmark::kMillisecond);

void BM_StoreInsertBaseline(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        NmsDbTables *t = &NameDbCurrentSession()->tables;
        state.ResumeTiming();
        for (uint32_t i = 0; i < 10000; i++) {
            std::vector<uint8_t> n = name_of(i);
            NmsDbRow row{};
            memcpy(row.name, n.data(), n.size());
            row.keylen = (uint32_t)n.size();
            row.version = i + 1;
            uint8_t raw[NMSDB_NAM_ROW];
            NmsDbPackNamRow(&row, raw);
            JetPrepareUpdate(0, t->nam, JET_prepInsert);
            NmsDbSetNamColumns(0, t, raw, row.keylen);
            JetUpdate(0, t->nam, nullptr, 0, nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_StoreInsertBaseline)->Unit(benchmark::kMillisecond);

void BM_Init(benchmark::State &state) {
    big();
    for (auto _ : state) {
        state.PauseTiming();
        stop();
        state.ResumeTiming();
        benchmark::DoNotOptimize(NameDbInit());
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_Init)->Unit(benchmark::kMillisecond);

void BM_StoreLoadIndexesBaseline(benchmark::State &state) {
    big();
    for (auto _ : state) {
        state.PauseTiming();
        stop();
        JetInit(nullptr);
        JetCreateDatabase(0, root.rows.c_str(), nullptr, nullptr, 0);
        NmsDbTables t;
        NmsDbOpenExistingTables(0, 0, &t);
        state.ResumeTiming();
        benchmark::DoNotOptimize(StoreLoadIndexes(0));
    }
    StoreReset();
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_StoreLoadIndexesBaseline)->Unit(benchmark::kMillisecond);

void BM_PushRead5000(benchmark::State &state) {
    big();
    NmsDbAddress self{4, 0x0A000001, 0};
    for (auto _ : state) {
        ReadRecord *buf = nullptr;
        uint32_t size = 0, n = 0;
        NameDbGetRecords(NMSDB_KIND_PUSH, 0, 20001, 30000, 0, false, false, nullptr, &self, false,
                         &buf, &size, &n);
        if (n != NMSDB_PUSH_LIMIT)
            state.SkipWithError("short read");
    }
    state.SetItemsProcessed(state.iterations() * NMSDB_PUSH_LIMIT);
}
BENCHMARK(BM_PushRead5000)->Unit(benchmark::kMillisecond);

void BM_StoreWalk5000Baseline(benchmark::State &state) {
    big();
    NameDbSession *s = NameDbCurrentSession();
    JET_TABLEID nam = s->tables.nam;
    for (auto _ : state) {
        uint8_t owner = 0, v[8] = {0x21, 0x4E}; // 20001
        JetSetCurrentIndex(0, nam, "OWNERVERSION");
        JetMakeKey(0, nam, &owner, 1, JET_bitNewKey);
        JetMakeKey(0, nam, v, 8, 0);
        JET_ERR e = JetSeek(0, nam, JET_bitSeekGE);
        for (int i = 0; i < 5000 && e >= 0; i++) {
            uint8_t raw[NMSDB_NAM_ROW];
            uint32_t keylen;
            NmsDbGetNamColumns(0, &s->tables, raw, &keylen);
            e = JetMove(0, nam, JET_MoveNext, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_StoreWalk5000Baseline)->Unit(benchmark::kMillisecond);

std::chrono::steady_clock::time_point batch_start;
double longest_batch_ms;

void BM_RangeDelete10000(benchmark::State &state) {
    big();
    longest_batch_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < 10000; i++)
            insert(kNames + i, 2, i + 1);
        NmsDbRangeBatchHook = [](uint32_t) {
            auto now = std::chrono::steady_clock::now();
            double ms = std::chrono::duration<double, std::milli>(now - batch_start).count();
            longest_batch_ms = ms > longest_batch_ms ? ms : longest_batch_ms;
            batch_start = now;
        };
        state.ResumeTiming();
        batch_start = std::chrono::steady_clock::now();
        NameDbDeleteOwnerRange(2, 0, 0, true, true);
        state.PauseTiming();
        NmsDbRangeBatchHook = nullptr;
        state.ResumeTiming();
    }
    state.counters["longest_batch_ms"] = longest_batch_ms;
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RangeDelete10000)->Unit(benchmark::kMillisecond);

} // namespace
