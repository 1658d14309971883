// ozk.ctrl as a process, in the test bed: the hand-off of a client to a waiting spare server
// process, a storm of connect/request/close with the daemon's descriptors, memory and children
// watched, and a cold start (no spare kept) against the spare. Root only; BENCH_SERVER=real uses
// ozk.srv instead of fakesrv.
#include <benchmark/benchmark.h>

#include "bed/ozkbed.h"

#include <algorithm>
#include <memory>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

bool entered = false;
std::unique_ptr<ozkbed::Bed> bed;
bool bed_spare = false;

// The running bed with or without a spare kept; null when it cannot be had.
ozkbed::Bed *bed_with(bool spare, benchmark::State &state) {
    if (geteuid() != 0) {
        state.SkipWithError("needs root");
        return nullptr;
    }
    if (!entered && !(entered = ozkbed::enter())) {
        state.SkipWithError("cannot enter namespaces");
        return nullptr;
    }
    if (bed && bed_spare == spare)
        return bed.get();
    if (bed) {
        bed->stop();
        bed.reset();
    }
    ozkbed::Config cfg;
    const char *kind = getenv("BENCH_SERVER");
    cfg.server = (kind && strcmp(kind, "real") == 0) || ozkbed::programs().fakesrv.empty()
                     ? ozkbed::Config::REAL
                     : ozkbed::Config::FAKE;
    cfg.set_env("FAKESRV_NEGOTIATE", "1");
    // Tracing would measure the disk.
    cfg.set_ini("ozkserver", "debug", "no");
    cfg.set_dword(ozkbed::kProcParams, "KeepSpareServer", spare ? 1 : 0);
    bed = std::make_unique<ozkbed::Bed>(cfg);
    std::string why;
    if (!bed->start(&why)) {
        state.SkipWithError(why.c_str());
        bed.reset();
        return nullptr;
    }
    bed_spare = spare;
    return bed.get();
}

// One client: session request, negotiate, its answer; microseconds, or -1.
double one_client(const char *name) {
    double t0 = now_us();
    ozkbed::Client c(name);
    if (c.answer != 0x82)
        return -1;
    const unsigned char ids[8] = {};
    std::string req = ozkbed::negotiate_request(0, ids);
    if (send(c.fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
        return -1;
    if (ozkbed::read_message(c.fd, 10000).size() < 4)
        return -1;
    return now_us() - t0;
}

void report(benchmark::State &state, std::vector<double> &lat) {
    if (lat.empty())
        return;
    std::sort(lat.begin(), lat.end());
    state.counters["p50_us"] = lat[lat.size() / 2];
    state.counters["p99_us"] = lat[lat.size() * 99 / 100];
    state.counters["max_us"] = lat.back();
}

// Session request in, answered by the server process: with a spare waiting, the client goes to
// an existing process every time (the VC is dropped between clients).
void BM_HandoffToSpare(benchmark::State &state) {
    ozkbed::Bed *b = bed_with(true, state);
    if (!b)
        return;
    std::vector<double> lat;
    for (auto _ : state) {
        double us = one_client("BENCHCLI");
        if (us < 0) {
            state.SkipWithError("client not served");
            return;
        }
        lat.push_back(us);
        // Wait for the drop, so the next client meets the same idle process.
        ozkbed::wait_for([&] { return b->scnts(SC_TOTALVCS) == 0; }, 5000);
    }
    report(state, lat);
}
BENCHMARK(BM_HandoffToSpare)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same with no spare kept: every client waits for a new server process to start.
void BM_ColdStart(benchmark::State &state) {
    ozkbed::Bed *b = bed_with(false, state);
    if (!b)
        return;
    std::vector<double> lat;
    int warm = 0;
    for (auto _ : state) {
        // Without a spare the idle process is ended once its client has gone (at the latest
        // when the next client arrives, before the choice).
        if (!ozkbed::wait_for([&] { return b->server_pids().empty(); }, 200))
            warm++;
        double us = one_client("COLDCLI");
        if (us < 0) {
            state.SkipWithError("client not served");
            return;
        }
        lat.push_back(us);
        ozkbed::wait_for([&] { return b->scnts(SC_TOTALVCS) == 0; }, 5000);
    }
    report(state, lat);
    state.counters["idle_left"] = warm;
}
BENCHMARK(BM_ColdStart)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

long fd_count(pid_t pid) {
    long n = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    FILE *f = popen(("ls " + dir + " | wc -l").c_str(), "r");
    if (f) {
        if (fscanf(f, "%ld", &n) != 1)
            n = -1;
        pclose(f);
    }
    return n;
}

long rss_kb(pid_t pid) {
    std::string s = ozkbed::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = s.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(s.c_str() + at + 6);
}

// 2000 connect/request/close in a row; accepts per second, and the daemon's descriptors, memory
// and unreaped children before and after.
void BM_ConnectStorm(benchmark::State &state) {
    ozkbed::Bed *b = bed_with(true, state);
    if (!b)
        return;
    pid_t ctrl = b->ctrl_pid();
    long fd0 = fd_count(ctrl), rss0 = rss_kb(ctrl);
    long accepted = 0;
    double t0 = now_us();
    for (auto _ : state) {
        for (int i = 0; i < 2000; i++) {
            int fd = -1;
            if (ozkbed::session("STORM" + std::to_string(i % 50), &fd) == 0x82)
                accepted++;
            if (fd >= 0)
                close(fd);
        }
    }
    double secs = (now_us() - t0) / 1e6;
    ozkbed::wait_for([&] { return b->scnts(SC_TOTALVCS) == 0; }, 10000);
    state.counters["accepts_per_s"] = double(accepted) / secs;
    state.counters["accepted"] = double(accepted);
    state.counters["fds_before"] = double(fd0);
    state.counters["fds_after"] = double(fd_count(ctrl));
    state.counters["rss_kb_before"] = double(rss0);
    state.counters["rss_kb_after"] = double(rss_kb(ctrl));
    state.counters["zombies"] = double(b->zombies_of(ctrl).size());
    state.counters["servers"] = double(b->server_pids().size());
}
BENCHMARK(BM_ConnectStorm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stops the last bed when the program ends.
struct StopAtExit {
    ~StopAtExit() {
        if (bed)
            bed->stop();
    }
} stop_at_exit;

} // namespace
