// The user, group and netlogon handlers of remote administration over an account domain of
// 10 000 users, each call as the engine runs it (parameters unpacked, handler, reply packed):
// NetUserEnum level 10 (API 53) into 8 KiB and 64 KiB, NetUserGetInfo level 2 (API 56),
// NetGroupSetUsers (API 108) replacing 1000 members, NetAccountSync (API 130) of the whole domain
// in 64 KiB answers. A name look-up in the library is the baseline the others are read against.
// Run by hand: build/<tree>/bench/trans/acct_bench (LEDGER_BENCH_DLLS: the message libraries).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger_types.h"
#include "ledger/netlogon.h"
#include "ledger/sam.h"
#include "rapcall.h"
#include "secstore/security.h"
#include "srvtrans/groupapi.h"
#include "srvtrans/netlogonapi.h"
#include "srvtrans/userapi.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kUsers = 10000;
constexpr int kMembers = 1000;
bool ready;
SAMPR_HANDLE account;
std::vector<unsigned char> scnts(SCNTS_SIZE);
SesUser user;

MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}
void die(const char *what, NTSTATUS s) {
    fprintf(stderr, "%s failed: 0x%08x\n", what, (unsigned)s);
    exit(1);
}
std::string uname(int i) {
    return "user" + std::to_string(100000 + i);
}
void put16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void text(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
Bytes field21(const std::string &s) {
    Bytes b(21, 0);
    memcpy(b.data(), s.data(), std::min<size_t>(s.size(), 20));
    return b;
}

void des2(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]) {
    uint8_t mid[8];
    SystemFunction001(in, key, mid);
    SystemFunction001(mid, key + 7, out);
}

// The down-level backup controller's channel (DES session key).
struct Channel {
    uint8_t key[16] = {}, stored[8] = {};
    uint32_t ts = 1;
    void open(const char *password) {
        uint8_t nt[16], lm[16];
        BOOLEAN ntp, lmp;
        std::string p = password;
        MBSCHAR_STRING pw = str(p);
        ComputeOwfPasswords(&pw, &ntp, nt, &lmp, lm);
        NETLOGON_CREDENTIAL cc{{1, 2, 3, 4, 5, 6, 7, 8}}, sc{}, c{}, s{};
        NTSTATUS st = VorNetrServerReqChallenge(nullptr, "BDC", &cc, &sc);
        if (st)
            die("challenge", st);
        uint8_t sum[8], mid[8];
        put32(sum, get32(cc.data) + get32(sc.data));
        put32(sum + 4, get32(cc.data + 4) + get32(sc.data + 4));
        SystemFunction001(sum, nt, mid);
        SystemFunction001(mid, nt + 9, key);
        des2(cc.data, key, c.data);
        memcpy(stored, c.data, 8);
        if ((st = VorNetrServerAuthenticate(nullptr, "BDC", UasServerSecureChannel, "BDC", &c,
                                            &s)) != 0)
            die("authenticate", st);
    }
    Bytes next() {
        uint8_t sum[8];
        memcpy(sum, stored, 8);
        uint32_t t = ts++;
        put32(sum, get32(sum) + t);
        Bytes a(12);
        des2(sum, key, a.data());
        put32(a.data() + 8, t);
        put32(sum, get32(sum) + 1);
        memcpy(stored, sum, 8);
        return a;
    }
} channel;

void setup() {
    if (ready)
        return;
    char tmpl[] = "/tmp/acct_bench.XXXXXX";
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
    NTSTATUS s = SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1);
    if (s == 0)
        s = VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account);
    if (s)
        die("open", s);
    for (int i = 0; i < kUsers; i++) {
        std::string n = uname(i);
        MBSCHAR_STRING mn = str(n);
        SAMPR_HANDLE u = nullptr;
        uint32_t rid;
        if ((s = VorSamrCreateUserInDomain(account, &mn, 0xF07FF, &u, &rid)) != 0)
            die("create", s);
        VorSamrCloseHandle(&u);
    }
    std::string g = "benchgrp";
    MBSCHAR_STRING gn = str(g);
    SAMPR_HANDLE gh = nullptr;
    uint32_t grid;
    if ((s = VorSamrCreateGroupInDomain(account, &gn, 0xF001F, &gh, &grid)) != 0)
        die("group", s);
    VorSamrCloseHandle(&gh);
    std::string bname = "BDC$", bpass = "bdc-pass";
    MBSCHAR_STRING bn = str(bname);
    SAMPR_HANDLE b = nullptr;
    uint32_t brid, granted;
    if ((s = VorSamrCreateUser2InDomain(account, &bn, USER_SERVER_TRUST_ACCOUNT, 0xF07FF, &b,
                                        &granted, &brid)) != 0)
        die("trust account", s);
    VOR_SAMPR_USER_INFO_BUFFER ib{};
    ib.Control = USER_SERVER_TRUST_ACCOUNT;
    if ((s = SamSetInformationUser(b, 16, &ib)) != 0)
        die("control", s);
    ib = {};
    ib.SetPassword.Password = str(bpass);
    if ((s = SamSetInformationUser(b, 25, &ib)) != 0)
        die("password", s);
    VorSamrCloseHandle(&b);
    SeUasCompatibilityRequired = 1;
    Scnts = scnts.data();
    memcpy(Scnts + SC_COMPUTERNAME, "BENCH", 6);
    channel.open("bdc-pass");
    ready = true;
}

void BM_Baseline_LookupOneName(benchmark::State &state) {
    setup();
    std::string n = uname(5000);
    MBSCHAR_STRING mn = str(n);
    for (auto _ : state) {
        SAMPR_ULONG_ARRAY r{}, u{};
        VorSamrLookupNamesInDomain(account, 1, &mn, &r, &u);
        lmfree(r.Element);
        lmfree(u.Element);
    }
}
BENCHMARK(BM_Baseline_LookupOneName)->Unit(benchmark::kMicrosecond);

// API 53 level 10: the counting pass over every account and the building pass over those that
// fit; the figure per user listed shows whether it is linear in them.
void BM_UserEnumLevel10(benchmark::State &state) {
    setup();
    uint16_t buflen = uint16_t(state.range(0));
    uint32_t listed = 0;
    for (auto _ : state) {
        Bytes p;
        put16(p, 10);
        put16(p, buflen);
        RapCall c(&user, 53, "WrLeh", "B21Bzzz", p, user_enum, buflen);
        if (c.status != 0 && c.status != 234)
            state.SkipWithError("enum failed");
        listed = RapCall::get16(c.req.tr_param + 4);
    }
    state.counters["listed"] = listed;
    state.counters["us_per_listed"] =
        benchmark::Counter(double(listed) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UserEnumLevel10)->Arg(8192)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_UserGetInfoLevel2(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        Bytes p;
        text(p, uname(5000));
        put16(p, 2);
        put16(p, 1000);
        RapCall c(&user, 56, "zWrLh", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", p, user_getinfo, 1000);
        if (c.status != 0)
            state.SkipWithError("getinfo failed");
    }
}
BENCHMARK(BM_UserGetInfoLevel2)->Unit(benchmark::kMicrosecond);

// API 108 alternating between two sets of 1000 members: every call adds 1000 and removes 1000.
void BM_GroupSetUsers1000(benchmark::State &state) {
    setup();
    int round = 0;
    for (auto _ : state) {
        Bytes p;
        text(p, "benchgrp");
        put16(p, 0);        // level
        put16(p, kMembers); // entries, as the record's count says
        Bytes d = field21("benchgrp");
        d.resize(22, 0);
        put16(d, kMembers);
        int from = (round++ % 2) * kMembers;
        for (int i = 0; i < kMembers; i++) {
            Bytes e = field21(uname(from + i));
            d.insert(d.end(), e.begin(), e.end());
        }
        RapCall c(&user, 108, "zWsTW", "B21BN", p, group_setusers, 0, d, 8, "B21");
        if (c.status != 0)
            state.SkipWithError(("set users: " + std::to_string(c.status)).c_str());
    }
}
BENCHMARK(BM_GroupSetUsers1000)->Unit(benchmark::kMillisecond);

// API 130 from reference 0 to the end in 64 KiB answers, each continuation read again from the
// session's saved position.
void BM_AccountSync10000UsersIn64KiB(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        uint32_t ref = 0, answers = 0, entries = 0;
        int st;
        do {
            Bytes p;
            text(p, "BDC");
            Bytes a = channel.next();
            p.insert(p.end(), a.begin(), a.end());
            Bytes r(4);
            put32(r.data(), ref);
            p.insert(p.end(), r.begin(), r.end());
            put16(p, 0);
            put16(p, 65535);
            RapCall c(&user, 130, "zb12g12DWrLhhig24", "K", p, rap_accountsync, 65535, {}, 48);
            st = c.status;
            entries += RapCall::get16(c.req.tr_param + 16);
            ref = get32(c.req.tr_param + 20);
            answers++;
        } while (st == 234 && answers < 1000);
        if (st != 0 || entries < 2 * kUsers)
            state.SkipWithError("sync failed");
        state.counters["answers"] = answers;
        state.counters["entries"] = entries;
    }
}
BENCHMARK(BM_AccountSync10000UsersIn64KiB)->Unit(benchmark::kMillisecond);

} // namespace
