// Name and path routines on a client path, and local mailslot traffic.
#include "core/mailslot.h"
#include "core/names.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 60 characters.
const char unc_path[] = "\\\\fileserver01\\public\\projects\\2024\\reports\\q3\\summary-f.txt";
// sizeof counts the terminating null, hence the minus one.
static_assert(sizeof unc_path - 1 == 60);

void BM_PathTypeAndCanonicalize(benchmark::State &state) {
    char out[300];
    for (auto _ : state) {
        // Cleared in each pass because the canonicalization gets its address too; the type found
        // by the first call is the input of the second.
        uint32_t type = 0;
        WI_NetPathType(nullptr, unc_path, &type, 0);
        WI_NetPathCanonicalize(nullptr, unc_path, out, sizeof out, nullptr, &type, type, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PathTypeAndCanonicalize);

void BM_NameValidate(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(WI_NetNameValidate(nullptr, "ADMINISTRATOR", NAMETYPE_USER, 0));
}
BENCHMARK(BM_NameValidate);

// A static object, so the variable is set before main runs any benchmark, and the forked child
// inherits it.
struct Root {
    Root() {
        char tmpl[] = "/tmp/names_bench.XXXXXX";
        if (mkdtemp(tmpl))
            setenv("OZK_ROOT", tmpl, 1);
    }
} root;

// One 1-KB message to another process and one back.
void BM_MailslotRoundTrip(benchmark::State &state) {
    int here = -1;
    // Created before the fork, so that the child's first message finds it.
    DosMakeMailslot("\\mailslot\\bench\\back", 1024, 0, &here);
    pid_t child = fork();
    if (child == 0) {
        int there = -1;
        DosMakeMailslot("\\mailslot\\bench\\there", 1024, 0, &there);
        DosWriteMailslot("\\mailslot\\bench\\back", "r", 1, 0, 2, -1);
        char buf[1024];
        for (;;) {
            uint16_t n, ns, np;
            if (DosReadMailslot(there, buf, &n, &ns, &np, -1) != 0)
                _exit(1);
            DosWriteMailslot("\\mailslot\\bench\\back", buf, n, 0, 2, -1);
        }
    }
    char buf[1024];
    uint16_t n, ns, np;
    // Waits for the child's "r", which it sends after creating its own slot; without this the
    // first timed write could come too early.
    DosReadMailslot(here, buf, &n, &ns, &np, -1);
    std::string msg(1024, 'x');
    for (auto _ : state) {
        DosWriteMailslot("\\mailslot\\bench\\there", msg.data(), 1024, 0, 2, -1);
        DosReadMailslot(here, buf, &n, &ns, &np, -1);
    }
    // The child echoes in an endless loop, so it has to be killed and then reaped.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    DosDeleteMailslot(here);
}
BENCHMARK(BM_MailslotRoundTrip)->UseRealTime();

// Draining waiting messages of mixed priorities.
void BM_MailslotDrain(benchmark::State &state) {
    int h = -1;
    DosMakeMailslot("\\mailslot\\bench\\drain", 64, 0, &h);
    const int count = (int)state.range(0);
    char buf[64];
    for (auto _ : state) {
        state.PauseTiming();
        // 7 and 10 share no factor, so the priorities run through all ten values as 0, 7, 4, 1, 8,
        // 5, 2, 9, 6, 3; 250 messages hold 25 of each.
        for (int i = 0; i < count; i++)
            DosWriteMailslot("\\mailslot\\bench\\drain", "message", 7, (uint16_t)(i * 7 % 10), 2,
                             0);
        state.ResumeTiming();
        uint16_t n, ns, np;
        // Reads as many as were written, so the next pass starts with an empty slot.
        for (int i = 0; i < count; i++)
            DosReadMailslot(h, buf, &n, &ns, &np, 0);
    }
    state.SetComplexityN(count);
    DosDeleteMailslot(h);
}
BENCHMARK(BM_MailslotDrain)->Arg(250)->Arg(500)->Arg(1000)->Complexity();

} // namespace
