// net share and net print against the scripted Net API of the unit tests (no server): the
// listing of 1,000 shares and of 50 queues of 100 jobs each, the output thrown away. Each has a
// baseline in the same run: the same records printed in the same columns by a bare loop (no
// sort, no status texts, no net). The counter "calls" is the Net API calls of one command.
#include "../../commands/net/tests/netfake.h"

#include "net/handlers.h"

#include "core/lmprint.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Standard output goes to /dev/null while a benchmark runs.
struct Quiet {
    int saved;
    Quiet() {
        fflush(stdout);
        saved = dup(1);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~Quiet() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void setup() {
    net_test_setup();
    fake.wk_user = "ADMIN";
    share_fake_install();
}

std::vector<FakeShare> many_shares(unsigned n) {
    std::vector<FakeShare> v;
    for (unsigned i = 0; i < n; ++i) {
        FakeShare s;
        // Names in an order the sort has to change.
        s.name = "SH" + std::to_string((i * 7919u) % n);
        s.path = "/srv/shares/" + s.name;
        s.remark = "share number " + std::to_string(i);
        v.push_back(s);
    }
    return v;
}

std::vector<FakeQueue> many_queues(unsigned queues, unsigned jobs) {
    std::vector<FakeQueue> v;
    for (unsigned q = 0; q < queues; ++q) {
        FakeQueue fq;
        fq.name = "Q" + std::to_string((q * 31u) % queues);
        fq.dests = "PRN" + std::to_string(q);
        for (unsigned j = 0; j < jobs; ++j) {
            FakeJob fj;
            fj.id = (uint16_t)(q * jobs + j + 1);
            fj.size = 1000 + j;
            fj.status = (uint16_t)(j % 3);
            fq.jobs.push_back(fj);
        }
        v.push_back(fq);
    }
    return v;
}

void BM_ShareList1000(benchmark::State &state) {
    setup();
    const auto shares = many_shares(1000);
    size_t calls = 0;
    {
        Quiet q;
        for (auto _ : state) {
            sf.shares = shares;
            sf.blocks.clear();
            fake.calls.clear();
            net_set_line({"share"});
            if (net_status([] { share_display_all(); }) != -1)
                state.SkipWithError("net share did not complete");
            calls = fake.calls.size();
        }
    }
    state.counters["calls"] = (double)calls;
}
BENCHMARK(BM_ShareList1000)->Unit(benchmark::kMillisecond);

void BM_ShareListBaseline(benchmark::State &state) {
    const auto shares = many_shares(1000);
    Quiet q;
    for (auto _ : state) {
        std::vector<FakeShare> copy = shares;
        for (const auto &s : copy)
            printf("%-12.12s %-31.31s %s\n", s.name.c_str(), s.path.c_str(), s.remark.c_str());
        fflush(stdout);
    }
}
BENCHMARK(BM_ShareListBaseline)->Unit(benchmark::kMillisecond);

void BM_PrintList50x100(benchmark::State &state) {
    setup();
    sf.queues = many_queues(50, 100);
    size_t calls = 0;
    {
        Quiet q;
        for (auto _ : state) {
            fake.calls.clear();
            net_set_line({"print"});
            if (net_status([] { print_server_display(nullptr); }) != -1)
                state.SkipWithError("net print did not complete");
            calls = fake.calls.size();
        }
    }
    state.counters["calls"] = (double)calls;
}
BENCHMARK(BM_PrintList50x100)->Unit(benchmark::kMillisecond);

void BM_PrintListBaseline(benchmark::State &state) {
    // net lists the queues whose records fit in the 65535 bytes of one answer: so many here.
    const auto queues = many_queues(50, 100);
    const size_t fit = 65535 / (sizeof(prq_info_1) + 100 * sizeof(prj_info_1));
    Quiet q;
    for (auto _ : state) {
        for (size_t i = 0; i < fit; ++i) {
            const FakeQueue &fq = queues[i];
            printf("%s %-20.20s %2zu %-25.25s *%s*\n", fq.name.c_str(), "Queue", fq.jobs.size(),
                   "jobs", "Queue active");
            for (const auto &j : fq.jobs)
                printf("%5.5s%-23.23s%6hu%10u%12.12s%s\n", "", j.user.c_str(), (unsigned short)j.id,
                       (unsigned)j.size, "", "Waiting");
        }
        fflush(stdout);
    }
}
BENCHMARK(BM_PrintListBaseline)->Unit(benchmark::kMillisecond);

} // namespace
