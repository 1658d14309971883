// The name server's platform layer: the wake of an automatic event between two threads, a queue
// insert and remove uncontended and with 4 producers, an exception frame without a raise and a
// raise caught two frames up, and one event report. Baselines of the same run: a mutex
// lock/unlock pair and a one-byte pipe round trip between two threads.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "wins/ux.h"
#include "wins/winsevt.h"
#include "wins/winsque.h"

namespace {

// link is the first member, so the address of an Elem, which is what the benchmarks hand to
// QueInsert, is also the address of its link.
struct Elem {
    UxListEntry link;
    int value;
};

// One thread takes the lock, so this is the uncontended cost that the single-thread queue pair is
// measured against.
void BM_Baseline_MutexPair(benchmark::State &state) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_Baseline_MutexPair);

// Ping-pong: each iteration is two wakes, reported per wake.
void BM_Baseline_PipeWake(benchmark::State &state) {
    // Pipe a carries bytes to the peer and pipe b carries them back, so each side blocks on a pipe
    // that the other one writes.
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0)
        return;
    std::thread peer([&] {
        char c;
        while (read(a[0], &c, 1) == 1 && c == 'p')
            (void)!write(b[1], &c, 1);
    });
    char c = 'p';
    for (auto _ : state) {
        (void)!write(a[1], &c, 1);
        (void)!read(b[0], &c, 1);
    }
    // Any byte but 'p' ends the peer's loop, and that byte is not echoed. It has to be sent before
    // the join, or the peer would stay blocked in read.
    c = 'q';
    (void)!write(a[1], &c, 1);
    peer.join();
    state.SetItemsProcessed(state.iterations() * 2);
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}
// Both threads spend most of a round trip blocked, and CPU time would leave that out; wall time is
// what a wake costs.
BENCHMARK(BM_Baseline_PipeWake)->UseRealTime();

void BM_EventWake(benchmark::State &state) {
    // Two events, so that each thread waits on its own and neither can consume the signal it has
    // just sent.
    UxEventObject *ping = UxCreateEvent(nullptr, 0, 0, nullptr);
    UxEventObject *pong = UxCreateEvent(nullptr, 0, 0, nullptr);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (;;) {
            UxWaitForObject(ping, UX_INFINITE);
            // stop is looked at after the wake, so the last set of ping releases the peer and no
            // pong follows it.
            if (stop)
                return;
            UxSetEvent(pong);
        }
    });
    for (auto _ : state) {
        UxSetEvent(ping);
        UxWaitForObject(pong, UX_INFINITE);
    }
    // stop is stored before ping is set; in the other order the peer could wake, see false and go
    // back to waiting, and the join would never return.
    stop = true;
    UxSetEvent(ping);
    peer.join();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EventWake)->UseRealTime();

// Queue heads are process-wide and shared by both queue benchmarks, so they are initialised once.
// The flag has no lock: the benchmark thread calls this before it starts any producer.
void init_queues() {
    static bool done;
    if (!done) {
        for (int q = 0; q < QUE_COUNT; q++)
            QueInitHead(&QueueTable[q]);
        done = true;
    }
}

void BM_QueuePairUncontended(benchmark::State &state) {
    init_queues();
    // One element is enough, because each pass removes it again before it is inserted the next
    // time.
    Elem e{{}, 1};
    void *out = nullptr;
    for (auto _ : state) {
        QueInsert(&e, QUE_PULL, nullptr);
        QueRemove(QUE_PULL, &out);
    }
    // The zero timeout makes this a poll: it takes a signal the inserts may have left on the
    // event, so a later waiter on this queue does not wake for an element that is already gone.
    UxWaitForObject(QueueTable[QUE_PULL].event, 0);
}
BENCHMARK(BM_QueuePairUncontended);

// 4 producers insert; this thread removes until it has taken them all. Per pair.
void BM_QueueFourProducers(benchmark::State &state) {
    init_queues();
    const int per = 50000;
    // Producer p owns the slice from p * 50000 up to the next producer's start, for example 100000
    // to 149999 for p = 2. No element is linked twice, and the array can be reused in the next
    // iteration because the queue has been emptied by then.
    std::vector<Elem> elems(4 * per);
    for (auto _ : state) {
        std::vector<std::thread> producers;
        // p is captured by value, since the loop changes it while the earlier threads are
        // starting.
        for (int p = 0; p < 4; p++)
            producers.emplace_back([&, p] {
                for (int i = 0; i < per; i++)
                    QueInsert(&elems[size_t(p) * per + i], QUE_NAME_REQUEST, nullptr);
            });
        int taken = 0;
        while (taken < 4 * per) {
            // An automatic event does not count: several inserts may collapse into one signal.
            // Each wake therefore removes until QueRemove reports something other than 0; taking
            // one element per wake could leave elements queued with no signal left to wait for.
            UxWaitForObject(QueueTable[QUE_NAME_REQUEST].event, UX_INFINITE);
            void *out = nullptr;
            while (QueRemove(QUE_NAME_REQUEST, &out) == 0)
                taken++;
        }
        for (auto &t : producers)
            t.join();
        if (taken != 4 * per)
            state.SkipWithError("elements lost");
        // Polled after the join, when no producer can signal any more, so the next iteration does
        // not begin with an old signal.
        UxWaitForObject(QueueTable[QUE_NAME_REQUEST].event, 0);
    }
    state.SetItemsProcessed(state.iterations() * 4 * per);
}
BENCHMARK(BM_QueueFourProducers)->UseRealTime()->Unit(benchmark::kMillisecond);

// The raise never happens, so the ExcLeave block does not run and the time is that of setting up
// and leaving the frame.
void BM_ExcEnterLeave(benchmark::State &state) {
    int n = 0;
    for (auto _ : state) {
        ExcEnter {
            benchmark::DoNotOptimize(n++);
        }
        ExcLeave {
            n = 0;
        }
    }
}
BENCHMARK(BM_ExcEnterLeave);

// Kept out of line so that the raise really starts in a deeper call frame than the handlers.
[[gnu::noinline]] void raise_here(int code) {
    ExcRaise(uint32_t(code));
}

// The inner frame catches the raise and raises the same code again from its handler, which takes
// it to the outer frame. Each call thus costs two raises and two frames. The code comes back as a
// signed int: 0xE0000001 returns as -536870911.
[[gnu::noinline]] int middle_frame(int code) {
    int r = 0;
    ExcEnter {
        ExcEnter {
            raise_here(code);
        }
        ExcLeave {
            ExcRaise(ExcGetCode());
        }
    }
    ExcLeave {
        r = int(ExcGetCode());
    }
    return r;
}

void BM_ExcRaiseTwoFramesUp(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(middle_frame(0xE0000001));
}
BENCHMARK(BM_ExcRaiseTwoFramesUp);

void BM_EvtLog(benchmark::State &state) {
    // Static, because the global Scnts keeps pointing at this block after the function has
    // returned.
    static std::vector<uint8_t> scnts(SCNTS_SIZE);
    char tmpl[] = "/tmp/winsuxbenchXXXXXX";
    std::string root = mkdtemp(tmpl);
    // The root, its logs directory and lanman.ini are in place before the event source is
    // registered and the first report is written.
    setenv("OZK_ROOT", root.c_str(), 1);
    mkdir((root + "/logs").c_str(), 0755);
    if (FILE *ini = fopen((root + "/lanman.ini").c_str(), "w")) {
        fprintf(ini, "[ozkserver]\ndll_dir = %s\n", MSG_DLL_DIR);
        fclose(ini);
    }
    Scnts = scnts.data();
    // Gives each of the three logs a size limit of 0x400000 bytes, 4 MiB; the block starts out as
    // zeros.
    for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
        shm_put32(Scnts + off, 0x400000);
    UxRegisterEventSource(0);
    const char *one[] = {"c:\\wins\\wins.gdb"};
    EvtStringList list = {1, one};
    for (auto _ : state)
        EvtLog(0xE0000001, EVT_TYPE_ERROR, 0xC00110A0, "msc.c", 100, &list);
    std::string cmd = "rm -rf '" + root + "'";
    (void)!system(cmd.c_str());
}
BENCHMARK(BM_EvtLog);

} // namespace
