// SAM operations: 10 000 user creations each followed by a group add, then the enumeration of
// the 10 000 users in 4 KiB batches and a display query deep in the list. A name look-up is the
// baseline the others are read against.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

constexpr int kUsers = 10000;
bool ready;
SAMPR_HANDLE account, team;
double create_seconds;

MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

void setup() {
    if (ready)
        return;
    char tmpl[] = "/tmp/ledger_sam_bench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dlls = getenv("LEDGER_BENCH_DLLS") ? getenv("LEDGER_BENCH_DLLS") : "";
    std::string sys = root + "/shares/qvu/system32";
    if (system(("mkdir -p " + sys + " && cp " + dlls + "/*.dll " + sys + " 2>/dev/null").c_str()))
        fprintf(stderr, "no message libraries copied\n");
    FILE *f = fopen((root + "/lanman.ini").c_str(), "w");
    fprintf(f,
            "[ozkserver]\ndll_dir = %s\n[server]\nProductType=LanmanNT\nlistenname=BENCH\n"
            "[workstation]\ndomain=BENCHDOM\n",
            sys.c_str());
    fclose(f);
    uint8_t nt[16] = {1};
    if (LedgerProvision(LEDGER_ROLE_CONTROLLER, nt) != 0 || SamIInitialize(0) != 0) {
        fprintf(stderr, "provisioning failed (set LEDGER_BENCH_DLLS to the message libraries)\n");
        exit(1);
    }
    SAMPR_HANDLE server = nullptr;
    std::string team_name = "Bench team";
    MBSCHAR_STRING g = str(team_name);
    uint32_t grid;
    NTSTATUS s1 = SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1);
    NTSTATUS s2 = VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account);
    NTSTATUS s3 = VorSamrCreateGroupInDomain(account, &g, 0xF001F, &team, &grid);
    if (s1 || s2 || s3) {
        fprintf(stderr, "open failed: 0x%08x 0x%08x 0x%08x\n", (unsigned)s1, (unsigned)s2,
                (unsigned)s3);
        exit(1);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kUsers; i++) {
        std::string n = "user" + std::to_string(100000 + i);
        MBSCHAR_STRING mn = str(n);
        SAMPR_HANDLE u = nullptr;
        uint32_t rid;
        NTSTATUS s = VorSamrCreateUserInDomain(account, &mn, 0xF07FF, &u, &rid);
        if (s == 0)
            s = VorSamrAddMemberToGroup(team, rid, 7);
        if (s) {
            fprintf(stderr, "create %d failed: 0x%08x\n", i, (unsigned)s);
            exit(1);
        }
        VorSamrCloseHandle(&u);
    }
    create_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ready = true;
}

void BM_Baseline_LookupOneName(benchmark::State &state) {
    setup();
    std::string n = "user105000";
    MBSCHAR_STRING mn = str(n);
    for (auto _ : state) {
        SAMPR_ULONG_ARRAY r{}, u{};
        VorSamrLookupNamesInDomain(account, 1, &mn, &r, &u);
        lmfree(r.Element);
        lmfree(u.Element);
    }
}
BENCHMARK(BM_Baseline_LookupOneName)->Unit(benchmark::kMicrosecond);

void BM_Create10000WithGroupAdd(benchmark::State &state) {
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(create_seconds);
    state.counters["seconds"] = create_seconds;
}
BENCHMARK(BM_Create10000WithGroupAdd)->Iterations(1);

void BM_EnumerateUsersIn4KiB(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        uint32_t ctx = 0, n = 0, total = 0, batches = 0;
        NTSTATUS s;
        do {
            SAMPR_ENUMERATION_BUFFER *b = nullptr;
            s = VorSamrEnumerateUsersInDomain(account, &ctx, 0, &b, 4096, &n);
            if (b) {
                for (uint32_t i = 0; i < b->EntriesRead; i++)
                    lmfree(b->Buffer[i].Name.Buffer);
                lmfree(b->Buffer);
                lmfree(b);
            }
            total += n;
            batches++;
        } while (s == 0x105);
        if (total < kUsers)
            state.SkipWithError("short walk");
        state.counters["batches"] = batches;
    }
}
BENCHMARK(BM_EnumerateUsersIn4KiB)->Unit(benchmark::kMillisecond);

void BM_DisplayAtIndex9000(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        SAMPR_DISPLAY_INFO_BUFFER d{};
        uint32_t avail, ret;
        VorSamrQueryDisplayInformation(account, 1, 9000, 50, 4096, &avail, &ret, &d);
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 1);
    }
}
BENCHMARK(BM_DisplayAtIndex9000)->Unit(benchmark::kMicrosecond);

} // namespace
