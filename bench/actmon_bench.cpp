// actmon's pass over a segment of N live clients: the client list's snapshot (each name's
// process checked alive, the copies sorted), then the three client panels' update, current
// request and connection rows, as the monitor's main loop does every 2 seconds; processor time
// per pass. The baseline of the same run copies and sorts the same names without the liveness
// check or the panels.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/shmem.h"
#include "datasrc.h"

namespace {

constexpr int kClients = 1000;

struct Segment {
    std::string root;
    Segment() {
        char tmpl[] = "/tmp/ozkbench.XXXXXX";
        root = mkdtemp(tmpl);
        setenv("OZK_ROOT", root.c_str(), 1);
        Shmem_create(kClients, kClients, kClients, 64, 64, 1, 1, 5, 1, 1, 5);
        Shmem_attach();
    }
    ~Segment() {
        Shmem_detach();
        Shmem_destroy();
        std::filesystem::remove_all(root);
    }
    // n live clients, named in descending order so that the sort has work to do, each with a
    // watched record holding a locked open file, another open file and a share.
    void fill(int n) {
        uint32_t me = uint32_t(getpid());
        memset(Clientname, 0, size_t(kClients) * CLIENTNAME_SIZE);
        memset(Clientinfo, 0, size_t(kClients) * CLIENTINFO_SIZE);
        for (int i = 0; i < n; i++) {
            char name[24];
            snprintf(name, sizeof name, "CLIENT%04d", n - 1 - i);
            unsigned char *cn = Clientname + size_t(i) * CLIENTNAME_SIZE;
            memcpy(cn, name, strlen(name));
            shm_put32(cn + 20, me);
            unsigned char *ci = Clientinfo + size_t(i) * CLIENTINFO_SIZE;
            memcpy(ci, name, strlen(name));
            ci[16] = 0x2E; // read and X
            ci[17] = 1;
            ci[19] = 1;
            static const struct {
                const char *share, *file;
                uint8_t flags;
            } rows[] = {
                {"DISK", "locked.dat", 0x0E}, {"DISK", "plain.txt", 0x06}, {"OTHER", "", 0x04}};
            for (int k = 0; k < 3; k++) {
                unsigned char *e = ci + 40 + 32 * k;
                memcpy(e, rows[k].share, strlen(rows[k].share));
                memcpy(e + 13, rows[k].file, strlen(rows[k].file));
                e[26] = 0x12;
                e[28] = rows[k].flags;
            }
        }
    }
};

Segment &segment() {
    static Segment s;
    return s;
}

void BM_ActmonPass(benchmark::State &state) {
    Segment &seg = segment();
    seg.fill(int(state.range(0)));
    AmConn conn; // no channel: start and stop requests send nothing
    AmList list;
    std::vector<AmPanel> panels(3);
    const AmTitles titles{"%1 (chosen)", "%1", "Waiting for"};
    size_t rows = 0;
    for (auto _ : state) {
        am_snapshot(list);
        for (size_t k = 0; k < panels.size(); k++) {
            if (am_client_update(conn, true, list, panels, k, 0, titles) && panels[k].rec) {
                benchmark::DoNotOptimize(am_request_text(panels[k].rec, "transaction"));
                rows += am_rows(panels[k].rec, "paused").size();
            }
        }
    }
    benchmark::DoNotOptimize(rows);
    state.counters["clients"] = double(list.clients.size());
}
BENCHMARK(BM_ActmonPass)->Arg(10)->Arg(kClients)->MeasureProcessCPUTime()->UseRealTime();

// Baseline: the same names copied out of the table and sorted, nothing else.
void BM_CopySortNames(benchmark::State &state) {
    Segment &seg = segment();
    seg.fill(int(state.range(0)));
    std::vector<std::string> names;
    for (auto _ : state) {
        names.clear();
        for (int i = 0; i < kClients; i++) {
            const char *r =
                reinterpret_cast<const char *>(Clientname + size_t(i) * CLIENTNAME_SIZE);
            if (r[0])
                names.emplace_back(r, strnlen(r, 16));
        }
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.data());
    }
}
BENCHMARK(BM_CopySortNames)->Arg(kClients)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
