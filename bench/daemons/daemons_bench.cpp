// The service daemons in the test bed. Alerts: records raised through ozk.alerter to 10
// registered mailslot readers, against the same records written by the bench straight to the 10
// mailslots, the two interleaved burst by burst; losses counted. AT: sched_find_next over 10,000
// slots against reading the same file. Root only.
#include <benchmark/benchmark.h>

#include "svc/atsched.h"
#include "bed/ozkbed.h"
#include "core/alerts.h"
#include "core/mailslot.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Monotonic, so a step of the wall clock cannot distort a difference of two readings; only
// differences mean anything.
double now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Shared by both benchmarks: the first to ask starts it, the next gets it as it stands.
std::unique_ptr<ozkbed::Bed> bed;

// On null the reason is already in state through SkipWithError, so a caller only has to return.
ozkbed::Bed *the_bed(benchmark::State &state) {
    if (geteuid() != 0) {
        state.SkipWithError("needs root");
        return nullptr;
    }
    if (bed)
        return bed.get();
    if (!ozkbed::enter()) {
        state.SkipWithError("cannot enter namespaces");
        return nullptr;
    }
    ozkbed::Config cfg;
    cfg.server = ozkbed::programs().fakesrv.empty() ? ozkbed::Config::REAL : ozkbed::Config::FAKE;
    cfg.set_ini("ozkserver", "debug", "no"); // tracing would measure the disk
    bed = std::make_unique<ozkbed::Bed>(cfg);
    std::string why;
    if (!bed->start(&why)) {
        state.SkipWithError(why.c_str());
        // Without this the next caller would find bed set and be handed one that failed to start.
        bed.reset();
        return nullptr;
    }
    return bed.get();
}

const int kReaders = 10;

// handle is set before the thread starts and stays unchanged while it runs; got is written by that
// thread and read by the main one, hence atomic.
struct Reader {
    int handle = -1;
    std::atomic<long> got{0};
    pthread_t th;
};
Reader readers[kReaders];
std::atomic<bool> stop_readers{false};

void *read_loop(void *arg) {
    Reader *r = (Reader *)arg;
    char b[700];
    while (!stop_readers.load()) {
        uint16_t n = 0, next = 0, prio = 0;
        // The limit of 100 brings the loop back to the stop flag even when nothing arrives;
        // without it the join at the end could hang. b is as large as the message size the
        // mailslots are made with, 700.
        if (DosReadMailslot(r->handle, b, &n, &next, &prio, 100) == 0)
            r->got++;
    }
    return nullptr;
}

// The counters are not reset between bursts, so a caller takes a base first and compares against
// that.
long total() {
    long t = 0;
    for (Reader &r : readers)
        t += r.got.load();
    return t;
}

std::string slot_name(int i) {
    return "\\MAILSLOT\\BENCHR" + std::to_string(i);
}

// An ADMIN record in NetAlertRaise's layout (its head is filled by the call).
std::string admin_record() {
    // 44 zero bytes, then 15 of text and its terminator: 60 bytes. Fields not set below stay zero,
    // which also terminates the names copied in.
    std::string r(44, '\0');
    memcpy(&r[22], "BENCH", 5);
    // Low byte first: 3000 is 0x0BB8, so 0xB8 goes to 40 and 0x0B to 41.
    r[40] = (char)(3000 & 0xFF);
    r[41] = (char)(3000 >> 8);
    r[42] = 1;
    return r + "Disk full on D:" + std::string(1, '\0');
}

// Raises until the alerter's mailslot takes the record (a full mailslot refuses it).
void raise_one(const std::string &rec) {
    while (NetAlertRaise("ADMIN", rec.data(), (uint16_t)rec.size(), 0) != 0)
        sched_yield();
}

void BM_AlertsToTenReaders(benchmark::State &state) {
    ozkbed::Bed *b = the_bed(state);
    if (b == nullptr)
        return;
    for (int i = 0; i < kReaders; i++)
        if (DosMakeMailslot(slot_name(i).c_str(), 700, 65000, &readers[i].handle) != 0) {
            state.SkipWithError("no reader mailslot");
            return;
        }
    pid_t starter = fork();
    if (starter == 0) {
        std::string prog = b->path("service/ozk.alerter");
        execl(prog.c_str(), "ozk.alerter", (char *)nullptr);
        // Reached only when execl fails; _exit keeps the child from running the bench's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    int st = 0;
    // This reaps only the process forked here. Its status is not examined: a failed exec shows up
    // as the mailslot file not appearing below.
    waitpid(starter, &st, 0);
    std::string fifo = b->path("mailslot/ozkalert");
    if (!ozkbed::wait_for([&] { return access(fifo.c_str(), F_OK) == 0; }, 10000)) {
        state.SkipWithError("ozk.alerter did not start");
        return;
    }
    // Cleared before the threads start, since an earlier run of this function leaves it true and
    // the readers would quit at once.
    stop_readers = false;
    for (Reader &r : readers)
        pthread_create(&r.th, nullptr, read_loop, &r);
    for (int i = 0; i < kReaders; i++)
        NetAlertStart("ADMIN", slot_name(i).c_str(), 1000);
    std::string rec = admin_record();
    // The registrations are in once a first alert reaches every reader.
    raise_one(rec);
    bool ready = ozkbed::wait_for([] { return total() >= kReaders; }, 10000);
    if (!ready) {
        state.SkipWithError("the alerter did not forward");
    } else {
        const int burst = (int)state.range(0);
        double direct_us = 0, alerter_us = 0;
        long direct_sent = 0, alerter_sent = 0, direct_lost = 0, alerter_lost = 0;
        // The record as the alerter forwards it: with the head NetAlertRaise fills in.
        std::string fwd = rec;
        // Offset 4 is still zero in rec, so the direct writes need the name put in to carry the
        // same bytes.
        memcpy(&fwd[4], "ADMIN", 5);
        for (auto _ : state) {
            long base = total();
            double t0 = now_us();
            for (int i = 0; i < burst; i++)
                for (int k = 0; k < kReaders; k++)
                    while (DosWriteMailslot(slot_name(k).c_str(), fwd.data(), (uint16_t)fwd.size(),
                                            0, 2, 0) != 0)
                        sched_yield();
            // Counted in deliveries: a burst of 500 to 10 readers wants base + 5000.
            long want = base + (long)burst * kReaders;
            ozkbed::wait_for([&] { return total() >= want; }, 10000);
            // The clock stops at the last receipt, not the last send, so draining is included. A
            // lost record makes the wait run to its full limit and pulls the rate down.
            direct_us += now_us() - t0;
            direct_sent += burst;
            // Sent counts records but lost counts deliveries: 4,997 receipts of 5,000 add 3.
            direct_lost += want - total();

            // A fresh base, so that what the direct half lost is not charged to the alerter.
            base = total();
            t0 = now_us();
            for (int i = 0; i < burst; i++)
                raise_one(rec);
            want = base + (long)burst * kReaders;
            ozkbed::wait_for([&] { return total() >= want; }, 10000);
            alerter_us += now_us() - t0;
            alerter_sent += burst;
            alerter_lost += want - total();
        }
        state.counters["alerter_per_s"] = double(alerter_sent) / (alerter_us / 1e6);
        state.counters["direct_per_s"] = double(direct_sent) / (direct_us / 1e6);
        // Above 1 the alerter is the faster; both sides count records, so the number of readers
        // cancels out.
        state.counters["ratio"] =
            (double(alerter_sent) / alerter_us) / (double(direct_sent) / direct_us);
        state.counters["alerter_lost"] = double(alerter_lost);
        state.counters["direct_lost"] = double(direct_lost);
    }
    DosWriteMailslot(ALERT_MAILSLOT, "u", 1, 0, 2, 0);
    // The readers must be joined before their mailslots are deleted, as each may still be inside a
    // read on its handle.
    stop_readers = true;
    for (Reader &r : readers)
        pthread_join(r.th, nullptr);
    for (Reader &r : readers)
        DosDeleteMailslot(r.handle);
}
// Real time, because much of the work is done in the alerter and the reader threads while this
// thread waits or yields.
BENCHMARK(BM_AlertsToTenReaders)
    ->Arg(500)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// sched_find_next over 10,000 recurring jobs, against one read of the same file.
void BM_SchedFindNext(benchmark::State &state) {
    ozkbed::Bed *b = the_bed(state);
    if (b == nullptr)
        return;
    const int n = (int)state.range(0);
    // Starts from an empty schedule, so no slots of an earlier, longer file remain past n.
    unlink(sched_path());
    int fd = sched_open(1);
    if (fd < 0) {
        state.SkipWithError("no schedule file");
        return;
    }
    // One more than n: jobs take slots 1 to n, and slot 0 is read back first so that writing the
    // whole buffer leaves it as sched_open made it.
    std::vector<unsigned char> all((size_t)(n + 1) * AT_SLOTSIZE);
    pread(fd, all.data(), AT_SLOTSIZE, 0);
    time_t now = time(nullptr);
    for (int i = 1; i <= n; i++) {
        AtJob j = {};
        j.flags = AT_INUSE | AT_EVERY;
        j.hour = (uint8_t)(i % 24);
        j.minute = (uint8_t)(i % 60);
        // One weekday bit per job. Job 61, for example, gets 13:01, bit 5 (32) and a tod of 46860.
        j.weekdays = (uint8_t)(1 << (i % 7));
        j.tod = (uint32_t)(j.hour * 3600 + j.minute * 60);
        // Set apart from tod: distinct times over an hour ahead, so no job falls due during the
        // run and slot 1 has the earliest.
        j.next = (uint32_t)now + 3600 + (uint32_t)i;
        snprintf(j.command, sizeof j.command, "echo job %d", i);
        at_pack(&j, all.data() + (size_t)i * AT_SLOTSIZE);
    }
    pwrite(fd, all.data(), all.size(), 0);
    close(fd);
    double find_us = 0, read_us = 0;
    long runs = 0;
    for (auto _ : state) {
        double t0 = now_us();
        int rfd = open(sched_path(), O_RDONLY | O_CLOEXEC);
        // Allocated inside the timing, so the baseline pays for opening, a zeroed buffer and the
        // read on each pass.
        std::vector<unsigned char> buf(all.size());
        ssize_t got = pread(rfd, buf.data(), buf.size(), 0);
        close(rfd);
        benchmark::DoNotOptimize(got);
        read_us += now_us() - t0;

        t0 = now_us();
        int slot = 0, delay = 0;
        AtJob job;
        int rc = sched_find_next(&slot, &job, &delay);
        find_us += now_us() - t0;
        benchmark::DoNotOptimize(rc);
        runs++;
    }
    sched_close();
    // Mean per pass: 40,000 us over 20 runs gives 2 ms.
    state.counters["find_ms"] = find_us / 1e3 / double(runs);
    state.counters["read_ms"] = read_us / 1e3 / double(runs);
    state.counters["ratio"] = find_us / read_us;
}
BENCHMARK(BM_SchedFindNext)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
