// libspindle: task switch, one loop pass over many descriptors, queue hand-over between tasks,
// and the resident cost of idle tasks.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

namespace {

void scheduler() {
    static bool registered;
    if (!registered) {
        task_create(nullptr, nullptr, 0, 1);
        task_set_name("T0");
        task_start();
        registered = true;
    }
}

// Two tasks ping-pong over two semaphores; the benchmark loop runs inside the first.
benchmark::State *Current;
TaskSem *Ping, *Pong;
bool PingDone;

void BM_SemaphorePingPong(benchmark::State &state) {
    scheduler();
    Current = &state;
    PingDone = false;
    Ping = task_sem_new("ping", 0);
    Pong = task_sem_new("pong", 0);
    task_create(
        [] {
            for (auto _ : *Current) {
                task_sem_V(Pong);
                task_sem_P(Ping);
            }
            PingDone = true;
            task_sem_V(Pong);
        },
        nullptr, 0, 0);
    task_create(
        [] {
            for (;;) {
                task_sem_P(Pong);
                if (PingDone)
                    return;
                task_sem_V(Ping);
            }
        },
        nullptr, 0, 0);
    task_swtch(); // returns when both have finished
    state.counters["switches"] = benchmark::Counter(
        (double)state.iterations() * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SemaphorePingPong);

// Two tasks that only call task_swtch: the bare switch with a ring of two.
bool SwitchDone;

void BM_BareSwitch(benchmark::State &state) {
    scheduler();
    Current = &state;
    SwitchDone = false;
    task_create(
        [] {
            for (auto _ : *Current)
                task_swtch();
            SwitchDone = true;
        },
        nullptr, 0, 0);
    task_create(
        [] {
            while (!SwitchDone)
                task_swtch();
        },
        nullptr, 0, 0);
    task_swtch();
    state.counters["switches"] = benchmark::Counter(
        (double)state.iterations() * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareSwitch);

// One pass of fpoll_poll over 1000 registered descriptors of which one is ready, placed last
// (range 999) or first (range 0); and the bare ppoll over the same array for comparison, since
// the kernel's cost per descriptor dominates the pass.
int IdleFd = -1, BusyFd = -1;
int Layout = -1;

int ignore_ready(void *, intptr_t, intptr_t) {
    return 0;
}

void register_thousand(int busy_at) {
    if (IdleFd < 0) {
        IdleFd = eventfd(0, 0);
        BusyFd = eventfd(1, 0); // readable for ever: nothing reads it
    }
    if (Layout == busy_at)
        return;
    if (Layout >= 0) {
        for (int i = 0; i < 999; i++)
            fpoll_delete(IdleFd);
        fpoll_delete(BusyFd);
    }
    for (int i = 0; i < 1000; i++) {
        if (i == busy_at)
            fpoll_add(BusyFd, ignore_ready, nullptr, 0, POLLIN);
        else
            fpoll_add(IdleFd, nullptr, nullptr, 0, POLLIN);
    }
    Layout = busy_at;
}

void BM_PollThousandOneReady(benchmark::State &state) {
    register_thousand((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(fpoll_poll());
}
BENCHMARK(BM_PollThousandOneReady)->Arg(999)->Arg(0);

void BM_BarePpollThousandOneReady(benchmark::State &state) {
    register_thousand(0);
    std::vector<struct pollfd> fds(1000);
    for (int i = 0; i < 1000; i++)
        fds[i] = {i == state.range(0) ? BusyFd : IdleFd, POLLIN, 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(ppoll(fds.data(), fds.size(), nullptr, nullptr));
}
BENCHMARK(BM_BarePpollThousandOneReady)->Arg(999)->Arg(0);

// queue_put in one task, queue_get in another: batches of 64 pairs per hand-over.
TaskQueue *Queue;
bool QueueDone;
constexpr int kBatch = 64;

void BM_QueuePutGetPair(benchmark::State &state) {
    scheduler();
    Current = &state;
    QueueDone = false;
    if (!Queue)
        Queue = queue_alloc("BENCHQ");
    task_create(
        [] {
            for (auto _ : *Current) {
                for (int i = 0; i < kBatch; i++)
                    queue_put(Queue, i, i);
                task_swtch();
            }
            QueueDone = true;
            queue_put(Queue, -1, -1);
        },
        nullptr, 0, 0);
    task_create(
        [] {
            for (;;) {
                intptr_t a, b;
                queue_get(Queue, &a, &b);
                benchmark::DoNotOptimize(b);
                if (a < 0 && QueueDone)
                    return;
            }
        },
        nullptr, 0, 0);
    task_swtch();
    state.counters["pairs"] =
        benchmark::Counter((double)state.iterations() * kBatch,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueuePutGetPair);

// Resident growth of 1000 tasks that each ran once and paused.
long resident_bytes() {
    long pages = 0, size = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &size, &pages) != 2)
            pages = 0;
        fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

void BM_ThousandIdleTasksResident(benchmark::State &state) {
    scheduler();
    for (auto _ : state) {
        long before = resident_bytes();
        for (int i = 0; i < 1000; i++)
            task_create([] { task_pause(); }, nullptr, 0, 0);
        task_swtch();
        long after = resident_bytes();
        state.counters["resident_MB"] = (double)(after - before) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_ThousandIdleTasksResident)->Iterations(1);

} // namespace
