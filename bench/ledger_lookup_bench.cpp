// LSA translation and rights: VorSamrLookupNames of 1000 names over 10 000 users (the
// other-to-ID table, no scan), and VorSamrEnumerateAccountsWithUserRight over 500 accounts. A
// one-name SAM look-up is the baseline the others are read against.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

constexpr int kUsers = 10000;
constexpr int kAccounts = 500;
bool ready;
SAMPR_HANDLE account, team;
LSAPR_HANDLE policy;

MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

void setup() {
    if (ready)
        return;
    char tmpl[] = "/tmp/ledger_lookup_bench.XXXXXX";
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
    // 500 LSA accounts, every other one holding the backup privilege.
    if (VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy) != 0) {
        fprintf(stderr, "policy open failed\n");
        exit(1);
    }
    std::string right = "SeBackupPrivilege", logon = "SeNetworkLogonRight";
    for (int i = 0; i < kAccounts; i++) {
        uint8_t sid[24] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
        uint32_t subs[3] = {77, 88, (uint32_t)(2000 + i)};
        memcpy(sid + 12, subs, sizeof subs);
        MBSCHAR_STRING r = str(i % 2 ? logon : right);
        LSAPR_USER_RIGHT_SET set{1, &r};
        if (VorSamrAddAccountRights(policy, sid, &set) != 0) {
            fprintf(stderr, "account %d failed\n", i);
            exit(1);
        }
    }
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

void free_refs(LSAPR_REFERENCED_DOMAIN_LIST *refs) {
    if (!refs)
        return;
    for (uint32_t i = 0; i < refs->Entries; i++) {
        lmfree(refs->Domains[i].Name.Buffer);
        lmfree(refs->Domains[i].Sid);
    }
    lmfree(refs->Domains);
    lmfree(refs);
}

void BM_LookupNames1000Of10000(benchmark::State &state) {
    setup();
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back((i % 2 ? "BENCHDOM\\user" : "user") + std::to_string(100000 + 9 * i));
    std::vector<MBSCHAR_STRING> ns;
    for (const std::string &n : names)
        ns.push_back(str(n));
    for (auto _ : state) {
        LSAPR_REFERENCED_DOMAIN_LIST *refs = nullptr;
        LSAPR_TRANSLATED_SIDS sids{};
        uint32_t mapped = 0;
        NTSTATUS s = VorSamrLookupNames(policy, 1000, ns.data(), &refs, &sids, 1, &mapped);
        if (s != 0 || mapped != 1000)
            state.SkipWithError("lookup failed");
        lmfree(sids.Sids);
        free_refs(refs);
    }
}
BENCHMARK(BM_LookupNames1000Of10000)->Unit(benchmark::kMillisecond);

void BM_AccountsWithRightOf500(benchmark::State &state) {
    setup();
    std::string right = "SeBackupPrivilege";
    MBSCHAR_STRING r = str(right);
    for (auto _ : state) {
        LSAPR_ACCOUNT_ENUM_BUFFER b{};
        NTSTATUS s = VorSamrEnumerateAccountsWithUserRight(policy, &r, &b);
        if (s != 0 || b.EntriesRead < 250)
            state.SkipWithError("enumeration failed");
        LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&b);
    }
}
BENCHMARK(BM_AccountsWithRightOf500)->Unit(benchmark::kMillisecond);

} // namespace
