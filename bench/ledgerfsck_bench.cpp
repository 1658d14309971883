// ledgerfsck over a database of 10 000 users (each in one of 200 groups), 200 groups and 2 000
// LSA accounts: -s and -r of the whole database, each read against the baseline measured in the
// same run, a plain copy of the database files by cp (counter "ratio": case time over the
// copy's). Counter "cpu_s" is the run's own user and system time (the wall time follows the
// machine's load), "mem" its peak resident size over the size of the files. Run as root with
// LEDGER_BENCH_DLLS naming the message libraries' directory.
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

// Builds one database in a private root under /tmp, then times shell commands against it. The
// first benchmark to reach setup() writes the configuration, has populate() fill the database in a
// forked child, keeps a snapshot of the result and measures the copy baseline; later calls return
// at once through the ready flag. fsck() then brings the snapshot back before each run of the tool
// and divides what run() measured by copy_seconds and files_bytes, so both have to be set by
// setup() before any counter is computed.
constexpr int kUsers = 10000, kGroups = 200, kAccounts = 2000;
bool ready;
std::string root, snapshot;
double copy_seconds, files_bytes;

// The result borrows the string's buffer, so the string has to outlive each call that uses it. The
// first length leaves out the terminating null and the second counts it: "group1000" gives 9 and
// 10.
MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

// Called in the child of populate(); the exit status 1 is what the parent's WEXITSTATUS test sees.
void fail(const char *what, unsigned s) {
    fprintf(stderr, "%s failed: 0x%08x\n", what, s);
    _exit(1);
}

// Runs the layer in a child so that nothing of it stays open in the bench process.
void populate() {
    pid_t pid = fork();
    if (pid == 0) {
        uint8_t nt[16] = {1};
        if (NTSTATUS s = LedgerProvision(LEDGER_ROLE_CONTROLLER, nt))
            fail("provision", s);
        if (NTSTATUS s = SamIInitialize(0))
            fail("initialize", s);
        SAMPR_HANDLE server = nullptr, account = nullptr;
        if (NTSTATUS s = SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1))
            fail("connect", s);
        if (NTSTATUS s = VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account))
            fail("open domain", s);
        // The group handles stay open through the user loop, which adds its members through them.
        std::vector<SAMPR_HANDLE> groups(kGroups);
        for (int g = 0; g < kGroups; g++) {
            std::string n = "group" + std::to_string(1000 + g);
            MBSCHAR_STRING mn = str(n);
            uint32_t rid;
            if (NTSTATUS s = VorSamrCreateGroupInDomain(account, &mn, 0xF001F, &groups[g], &rid))
                fail("group", s);
        }
        for (int i = 0; i < kUsers; i++) {
            std::string n = "user" + std::to_string(100000 + i);
            MBSCHAR_STRING mn = str(n);
            SAMPR_HANDLE u = nullptr;
            uint32_t rid;
            NTSTATUS s = VorSamrCreateUserInDomain(account, &mn, 0xF07FF, &u, &rid);
            // Users go round the groups in turn, so user 0, 200, 400 and so on land in group 0 and
            // each group ends with 10000 / 200 = 50 members.
            if (s == 0)
                s = VorSamrAddMemberToGroup(groups[i % kGroups], rid, 7);
            if (s)
                fail("user", s);
            // Closed in each pass, so that 10 000 user handles do not pile up in the child.
            VorSamrCloseHandle(&u);
        }
        LSAPR_HANDLE policy = nullptr;
        if (NTSTATUS s = VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy))
            fail("policy", s);
        std::string right = "SeBackupPrivilege", logon = "SeNetworkLogonRight";
        for (int i = 0; i < kAccounts; i++) {
            // Eight bytes of header and four 32-bit subauthorities make the 24 bytes. The first
            // subauthority, 21, is in the initializer and the loop fills the other three, so i = 5
            // gives S-1-5-21-77-88-2005 and no two accounts share a SID.
            uint8_t sid[24] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
            uint32_t subs[3] = {77, 88, (uint32_t)(2000 + i)};
            memcpy(sid + 12, subs, sizeof subs);
            MBSCHAR_STRING r = str(i % 2 ? logon : right);
            LSAPR_USER_RIGHT_SET set{1, &r};
            if (NTSTATUS s = VorSamrAddAccountRights(policy, sid, &set))
                fail("account", s);
        }
        exit(0);
    }
    int st = 0;
    // The test for a failed fork comes first, since waitpid on -1 would wait for any child.
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "populating the database failed\n");
        exit(1);
    }
}

// Runs a shell command; its wall time in seconds, its peak resident size in bytes and its
// processor time in seconds.
double run(const std::string &cmd, double *peak = nullptr, double *cpu = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "%s: status 0x%x\n", cmd.c_str(), st);
        exit(1);
    }
    // Linux gives ru_maxrss in KiB.
    if (peak)
        *peak = (double)ru.ru_maxrss * 1024;
    if (cpu)
        *cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The snapshot holds no samsave, so removing that directory is what keeps one run's leftovers from
// the next. The "/." copies the snapshot's contents rather than the directory itself.
void restore() {
    run("rm -rf '" + root + "/datafiles' '" + root + "/domains' '" + root + "/samsave' && cp -a '" +
        snapshot + "/.' '" + root + "/'");
}

void setup() {
    if (ready)
        return;
    char tmpl[] = "/tmp/ledgerfsck_bench.XXXXXX";
    root = mkdtemp(tmpl);
    snapshot = root + "/snapshot";
    atexit([] { run("rm -rf '" + root + "'"); });
    // Set before populate() forks, so that the child and the commands started later inherit it.
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dlls = getenv("LEDGER_BENCH_DLLS") ? getenv("LEDGER_BENCH_DLLS") : "";
    std::string sys = root + "/shares/qvu/system32";
    if (system(("mkdir -p " + sys + " " + root + "/addon/fsaddon " + snapshot + " && cp " + dlls +
                "/*.dll " + sys + " 2>/dev/null")
                   .c_str()))
        fprintf(stderr, "no message libraries copied\n");
    FILE *f = fopen((root + "/lanman.ini").c_str(), "w");
    // The domain name here has to agree with the /domains/BENCHDOM path whose size is taken below.
    fprintf(f,
            "[ozkserver]\ndll_dir = %s\n[server]\nProductType=LanmanNT\nlistenname=BENCH\n"
            "[workstation]\ndomain=BENCHDOM\n",
            sys.c_str());
    fclose(f);
    populate();
    run("cp -a '" + root + "/datafiles' '" + root + "/domains' '" + snapshot + "/'");
    files_bytes = 0;
    for (const char *p : {"/datafiles/Builtin", "/datafiles/lsa", "/domains/BENCHDOM"}) {
        struct stat st;
        if (stat((root + p).c_str(), &st) == 0)
            files_bytes += (double)st.st_size;
    }
    // The baseline: the median of five plain copies of the database files.
    std::vector<double> t;
    for (int i = 0; i < 5; i++) {
        run("rm -rf '" + root + "/copy' && mkdir '" + root + "/copy'");
        t.push_back(run("cp -a '" + root + "/datafiles' '" + root + "/domains' '" + root +
                        "/copy/' && sync -f '" + root + "/copy'"));
    }
    std::sort(t.begin(), t.end());
    // Index 2 of the five sorted times; one slow copy, as in 0.9, 1.0, 1.1, 1.2 and 5.0, leaves
    // the result at 1.1.
    copy_seconds = t[2];
    ready = true;
}

void fsck(benchmark::State &state, const char *mode) {
    setup();
    std::string cmd = std::string(LEDGERFSCK) + " " + mode + " >/dev/null";
    double total = 0, peak = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A repair may change the files, so each iteration starts from the same database, outside
        // the timing.
        restore();
        state.ResumeTiming();
        double p = 0, c = 0;
        total += run(cmd, &p, &c);
        peak = std::max(peak, p);
        cpu += c;
    }
    state.counters["cpu_s"] = cpu / (double)state.iterations();
    // The mean wall time over the baseline: 3 s in 3 iterations against a copy of 0.5 s gives 2.
    state.counters["ratio"] = total / (double)state.iterations() / copy_seconds;
    state.counters["mem"] = peak / files_bytes;
    state.counters["MiB"] = files_bytes / 1048576;
}

void BM_Baseline_CopyFiles(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf '" + root + "/copy' && mkdir '" + root + "/copy'");
        state.ResumeTiming();
        run("cp -a '" + root + "/datafiles' '" + root + "/domains' '" + root +
            "/copy/' && sync -f '" + root + "/copy'");
    }
}
BENCHMARK(BM_Baseline_CopyFiles)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Check(benchmark::State &state) {
    fsck(state, "-s");
}
BENCHMARK(BM_Check)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Repair(benchmark::State &state) {
    fsck(state, "-r");
}
BENCHMARK(BM_Repair)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
