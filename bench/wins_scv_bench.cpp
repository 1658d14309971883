// The scavenger of ozk.wins over 100,000 local rows: one pass that ages them all (active rows due
// for release), with the longest wait for the registration lock seen by a thread that takes it
// meanwhile and the p99 of name queries made meanwhile from a session of their own. The
// baseline of the same run is the pass's own read of the 100,000 rows (the same records fetched
// the same way, nothing written). And a verification pass over 10,000 replicas of one owner, the
// owner (a fake association) answering with the same records, against the read of those
// replicas.
#include "storeint.h"
#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/nmsscv.h"
#include "wins/rplpull.h"
#include "wins/winsrpl.h"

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

// ---- Verification ------------------------------------------------------------------------

const uint32_t kReplicas = 10000;
const uint32_t kOwnerIp = 0x0A000005;

// The owner's answer: every replica's name and version, in one send-entries response.
std::vector<uint8_t> owner_answer;

uint32_t fake_open(const WinsAddress *, uint32_t, DialogueHandle *out) {
    *out = DialogueHandle{77, nullptr};
    return 0;
}
void fake_send_and_wait(const DialogueHandle *, uint8_t *, uint32_t, uint8_t **reply,
                        uint32_t *length) {
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, COMM_ASSOC_HEADER + owner_answer.size() + 4);
    memcpy(m + COMM_ASSOC_HEADER, owner_answer.data(), owner_answer.size());
    *reply = m + COMM_ASSOC_HEADER;
    *length = uint32_t(owner_answer.size());
}
uint32_t fake_close(const DialogueHandle *) {
    return 0;
}
void fake_free(uint8_t *reply) {
    comm_free_message(reply - COMM_ASSOC_HEADER);
}
bool fake_short(const DialogueHandle *) {
    return false;
}

// kReplicas rows of owner 2, due for verification at kStamp + 1, and the owner's answer.
void fill_replicas() {
    fill();
    NmsDbAddress owner{4, kOwnerIp, 0};
    uint64_t v = 0;
    uint32_t uid = 1;
    NameDbWriteOwnerRow(NMSDB_OWNER_INSERT, 2, &owner, 0, &v, &uid);
    NmsDbOwnerEntry e{};
    e.address = owner;
    e.state = NMSDB_OWNER_ACTIVE;
    NmsDbPutOwnerEntry(2, &e);
    if (NmsDbGetOwnerCount() < 3)
        NmsDbSetOwnerCount(3);
    owner_answer.assign(8 + size_t(kReplicas) * 64, 0);
    memcpy(owner_answer.data(), "\0\0\0\3\0\0\0\0", 8);
    uint8_t *end = owner_answer.data() + 8;
    for (uint32_t i = 0; i < kReplicas; i++) {
        std::vector<uint8_t> n = name_of(kNames + i);
        NameRecord r{}, a{};
        r.name = n.data();
        r.name_length = (uint32_t)n.size();
        r.address = &address;
        r.owner = 2;
        r.version = i + 1;
        r.timestamp = kStamp;
        r.local = false;
        r.node_type = NMSDB_HNODE;
        r.update_version = r.update_timestamp = 1;
        NameDbInsertUnique(&r, &a);
        end =
            FormatSendEntriesRecord(0, i == 0 ? owner_answer.data() : end, kReplicas, n.data(),
                                    uint32_t(n.size()), 0, 0, &address, nullptr, 0, i + 1, i == 0);
    }
    owner_answer.resize(size_t(end - owner_answer.data()));
    RplPull.open = fake_open;
    RplPull.send_and_wait = fake_send_and_wait;
    RplPull.close = fake_close;
    RplPull.free_reply = fake_free;
    RplPull.short_form = fake_short;
}

void BM_VerifyReplicas10000(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        fill_replicas();
        state.ResumeTiming();
        VerifyReplicas(kStamp + 1);
        state.PauseTiming();
        // Every replica the owner confirmed has its next verification time moved on.
        NmsDbVerifyData v{2, kStamp + 1};
        ReadRecord *records = nullptr;
        uint32_t size = 0, count = 0;
        NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 0, 0, 0, true, false, &v, nullptr, false,
                         &records, &size, &count);
        if (count != 0)
            state.SkipWithError("replicas left unverified");
        NameDbSession *s = NameDbCurrentSession();
        if (s && s->heap) {
            UxHeapDestroy(s->heap);
            s->heap = 0;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kReplicas);
}
BENCHMARK(BM_VerifyReplicas10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The verification's read alone: owner 2's replicas due at kStamp + 1.
void BM_ReadReplicas10000Baseline(benchmark::State &state) {
    fill_replicas();
    for (auto _ : state) {
        NmsDbVerifyData v{2, kStamp + 1};
        ReadRecord *records = nullptr;
        uint32_t size = 0, count = 0;
        NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 0, 0, 0, true, false, &v, nullptr, false,
                         &records, &size, &count);
        benchmark::DoNotOptimize(count);
        if (count != kReplicas)
            state.SkipWithError("the replicas are not due");
        NameDbSession *s = NameDbCurrentSession();
        if (s && s->heap) {
            UxHeapDestroy(s->heap);
            s->heap = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * kReplicas);
}
BENCHMARK(BM_ReadReplicas10000Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
