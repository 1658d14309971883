// Event logs: WriteSystemLog into a 512 KB log from 1 and 8 processes, a read by record number
// on a full 4 MB log, the unwrap of a 4 MB wrapped log, the salvage of a 4 MB log with one bad
// block.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/eventlog.h"

namespace {

// Times writing, reading, unwrapping and salvaging an event log that each benchmark rebuilds under
// a scratch root. setup comes first: it removes the old log file, points Scnts at this buffer,
// stores the size limits there and then calls InitElf. fill follows where the operation needs a
// full log. The buffer is ordinary process memory, so every forked writer works with its own copy.
std::vector<uint8_t> scnts(SCNTS_SIZE);

void setup(uint32_t max_size) {
    static std::string root;
    // The directory is made once per process; later calls keep the same root and just remove the
    // log file in it.
    if (root.empty()) {
        char tmpl[] = "/tmp/evtbenchXXXXXX";
        root = mkdtemp(tmpl);
        setenv("OZK_ROOT", root.c_str(), 1);
        mkdir((root + "/logs").c_str(), 0755);
    }
    unlink((root + "/logs/appevent.evt").c_str());
    Scnts = scnts.data();
    for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
        shm_put32(Scnts + off, max_size);
    InitElf();
}

void write_one(int k) {
    std::string s = "benchmark event " + std::to_string(k);
    const char *strings[2] = {s.c_str(), "second string"};
    WriteSystemLog("Replicator", 0x40000001, 4, 0, 2, strings, nullptr, 0, ELF_FORCE_OVERWRITE);
}

void fill(uint32_t bytes) {
    // Counts 140 bytes per event and writes one and a half times the limit: for 0x400000 that is
    // 6291456 / 140, so 44939 events.
    for (int k = 0; k * 140 < int(bytes) * 3 / 2; k++)
        write_one(k);
}

void BM_WriteSystemLog(benchmark::State &state) {
    setup(0x80000);
    const int procs = int(state.range(0));
    const int per = 2000;
    for (auto _ : state) {
        std::vector<pid_t> pids;
        for (int p = 0; p < procs; p++) {
            pid_t pid = fork();
            if (pid == 0) {
                // The child sets up its own log state instead of using what it inherited across
                // the fork.
                InitElf();
                for (int k = 0; k < per; k++)
                    write_one(k);
                // _exit keeps the child from running the parent's exit handlers or flushing its
                // buffered output a second time.
                _exit(0);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * procs * per);
}
// The writing happens in child processes, so wall-clock time is the measure; the parent's CPU time
// would miss it.
BENCHMARK(BM_WriteSystemLog)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadByNumber(benchmark::State &state) {
    setup(0x400000);
    fill(0x400000);
    // A handle as AdtOpenEL makes it (the benchmark has no ACL store to check against).
    ELF_LOG_HANDLE handle = {};
    handle.Signature = ELF_LOG_HANDLE_SIGNATURE;
    handle.GrantedAccess = ELF_LOGFILE_READ;
    handle.Atom = GetAtomFromModuleName("Application");
    ELF_LOG_HANDLE *h = &handle;
    uint32_t oldest = 0, count = 0;
    AdtOldestRecord(h, &oldest);
    AdtNumberOfRecords(h, &count);
    std::vector<uint8_t> buf(4096);
    // The stride of 7919 scatters the reads: with 30000 records the offsets run 0, 7919, 15838,
    // 23757, 1676.
    uint32_t k = 0;
    for (auto _ : state) {
        uint32_t got, need;
        read_event_log(1, h, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ,
                       oldest + (k++ * 7919) % count, 200, buf.data(), &got, &need);
    }
}
BENCHMARK(BM_ReadByNumber)->Unit(benchmark::kMicrosecond);

void BM_FixLogFile(benchmark::State &state) {
    for (auto _ : state) {
        // The log is rebuilt off the clock in each iteration, because FixLogFile changes the file
        // it works on.
        state.PauseTiming();
        setup(0x400000);
        fill(0x400000);
        ELF_LOG_FILE *log = FindLogFileFromName("Application");
        EVENT_LOG_FILE_HEADER h;
        // The lock is held from the header read until after the repair, so h still describes the
        // file when FixLogFile uses it.
        ElfLockLog(log);
        ElfReadHeader(log, &h);
        state.ResumeTiming();
        FixLogFile(log, &h);
        ElfUnlockLog(log);
    }
}
BENCHMARK(BM_FixLogFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Salvage(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        setup(0x400000);
        fill(0x400000);
        ELF_LOG_FILE *log = FindLogFileFromName("Application");
        state.ResumeTiming();
        // Unlike in BM_FixLogFile, taking the lock is part of the measured time.
        ElfLockLog(log);
        ElfSalvageLogFile(log);
        ElfUnlockLog(log);
    }
}
BENCHMARK(BM_Salvage)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
