// Accounts library: 10 000 user creations, then logons against 10 000 users (check, aliases,
// privileges, UNIX mapping) in one process and in eight, and the table re-read after another
// process's change.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "ledger/ledger.h"
#include "secstore/blob.h"
#include "secstore/security.h"

namespace {

constexpr int kUsers = 10000;
bool ready;
uint8_t nt_hash[16], lm_hash[16];
const uint8_t kChallenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
uint8_t response[24];

void setup_root() {
    if (ready)
        return;
    char tmpl[] = "/tmp/ledger_bench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dlls = std::string(getenv("LEDGER_BENCH_DLLS") ? getenv("LEDGER_BENCH_DLLS") : "");
    std::string sys = root + "/shares/qvu/system32";
    system(("mkdir -p " + sys + " && cp " + dlls + "/*.dll " + sys + " 2>/dev/null").c_str());
    FILE *f = fopen((root + "/lanman.ini").c_str(), "w");
    fprintf(f,
            "[ozkserver]\ndll_dir = %s\n[server]\nProductType=LanmanNT\nlistenname=BENCH\n"
            "[workstation]\ndomain=BENCHDOM\n",
            sys.c_str());
    fclose(f);
    MBSCHAR_STRING pw{8, 9, (char *)"Password"};
    BOOLEAN a, b;
    ComputeOwfPasswords(&pw, &a, nt_hash, &b, lm_hash);
    if (LedgerProvision(LEDGER_ROLE_CONTROLLER, nt_hash) != 0 || SamIInitialize(0) != 0) {
        fprintf(stderr, "provisioning failed (set LEDGER_BENCH_DLLS to the message libraries)\n");
        exit(1);
    }
    SystemFunction009(kChallenge, nt_hash, response);
    ready = true;
}

void BM_UserAdd10000(benchmark::State &state) {
    setup_root();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kUsers; i++) {
            std::string n = "user" + std::to_string(i);
            if (LedgerAddUser(n.c_str(), "lmworld", nullptr) != 0 ||
                LedgerSetPassword(n.c_str(), nt_hash, lm_hash) != 0)
                state.SkipWithError("useradd failed");
        }
        state.counters["seconds"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
}
BENCHMARK(BM_UserAdd10000)->Iterations(1)->Unit(benchmark::kSecond);

// One logon as the server does it: the check, the token's aliases and privileges, the UNIX ids.
int one_logon(int i) {
    std::string n = "user" + std::to_string(i % kUsers);
    LEDGER_NETWORK_LOGON l{};
    l.UserName = MBSCHAR_STRING{(uint16_t)n.size(), (uint16_t)n.size(), n.data()};
    memcpy(l.Challenge, kChallenge, 8);
    l.NtResponse = response;
    l.NtResponseLength = 24;
    LEDGER_USER_INFO *ui = nullptr;
    if (SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName, SeAccountDomainSid, 2,
                      &ui) != 0)
        return 1;
    PSID user = nullptr, group = nullptr;
    RtlBuildExtendedSid(&user, SeAccountDomainSid, ui->UserId);
    RtlBuildExtendedSid(&group, SeAccountDomainSid, ui->PrimaryGroupId);
    SID_AND_ATTRIBUTES sids[SE_MAX_TOKEN_SIDS] = {{user, 7}, {group, 7}, {SeWorldSid, 7}};
    uint32_t count = 3, owner;
    BOOLEAN f1, f2;
    uint16_t words[7];
    uint32_t access, *uids = nullptr;
    MBSCHAR_STRING uname{};
    SAMPR_HANDLE h = nullptr;
    int bad = AddAliasSidsToTokenSids(sids, 0, &count, &owner, &f1, &f2) != 0 ||
              SamIGetPrivilegesAndSystemAccessForSids(count, sids, words, &access, 3) != 0 ||
              GetMappedUnixUidsForSids(sids, count, &uids) != 0 || SamIConnect(&h, 0xF003F, 1) ||
              VorSamrMapSidToUnixName(h, user, &uname) != 0;
    VorSamrCloseHandle(&h);
    lmfree(uname.Buffer);
    lmfree(uids);
    lmfree(user);
    lmfree(group);
    lmfree(ui);
    return bad;
}

void BM_Logon(benchmark::State &state) {
    setup_root();
    int i = 0;
    for (auto _ : state)
        if (one_logon(i++))
            state.SkipWithError("logon failed");
}
BENCHMARK(BM_Logon)->Unit(benchmark::kMicrosecond);

void BM_Logon8Processes(benchmark::State &state) {
    setup_root();
    for (auto _ : state) {
        constexpr int kEach = 500;
        auto t0 = std::chrono::steady_clock::now();
        pid_t kids[8];
        for (int k = 0; k < 8; k++)
            if ((kids[k] = fork()) == 0) {
                for (int i = 0; i < kEach; i++)
                    if (one_logon(k * 977 + i))
                        _exit(1);
                _exit(0);
            }
        int failed = 0;
        for (pid_t p : kids) {
            int st;
            waitpid(p, &st, 0);
            failed |= !WIFEXITED(st) || WEXITSTATUS(st) != 0;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (failed)
            state.SkipWithError("a logon failed");
        state.counters["logons_per_s"] = 8 * kEach / s;
        state.counters["ms_per_logon_per_process"] = 1000.0 * s / kEach;
    }
}
BENCHMARK(BM_Logon8Processes)->Iterations(3)->Unit(benchmark::kMillisecond);

// Another process changes the tables before every logon: each logon re-reads them.
void BM_LogonAfterForeignChange(benchmark::State &state) {
    setup_root();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pid_t p = fork();
        if (p == 0) {
            std::string n = "other" + std::to_string(i) + "x" + std::to_string(getpid());
            _exit(LedgerAddUser(n.c_str(), "lmworld", nullptr) == 0 ? 0 : 1);
        }
        int st;
        waitpid(p, &st, 0);
        state.ResumeTiming();
        if (one_logon(i++))
            state.SkipWithError("logon failed");
    }
}
BENCHMARK(BM_LogonAfterForeignChange)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
