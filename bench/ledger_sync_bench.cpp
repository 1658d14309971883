// Replication to a backup controller over a server channel: the full synchronisation of an
// account domain of 10 000 users in 64 KiB batches, and the deltas of 1000 changes read from the
// change-log ring. A name look-up is the baseline the others are read against. The client side:
// NlSynchronize of the same domain through entry 0, the server side in-process, so the sync's
// own figure is the baseline of its apply (batches fetched, checked and stored).
#include <stdlib.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "ledger/netlogon.h"
#include "ledger/ledger_types.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

constexpr int kUsers = 10000;
constexpr int kChanges = 1000;
bool ready;
SAMPR_HANDLE account;
uint64_t delta_base;
uint32_t changed_rid;

MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

void die(const char *what, NTSTATUS s) {
    fprintf(stderr, "%s failed: 0x%08x\n", what, (unsigned)s);
    exit(1);
}

// The backup controller's side of the channel: strong key, credentials, authenticators.
struct Channel {
    uint8_t key[16], stored[8];
    uint32_t ts = 1;

    static void cred(const uint8_t in[8], const uint8_t k[16], uint8_t out[8]) {
        uint8_t mid[8];
        SystemFunction001(in, k, mid);
        SystemFunction001(mid, k + 7, out);
    }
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
        MD5_CTX m;
        const uint8_t zero[4] = {};
        MD5Init(&m);
        MD5Update(&m, zero, 4);
        MD5Update(&m, cc.data, 8);
        MD5Update(&m, sc.data, 8);
        MD5Final(&m);
        HMACMD5_CTX h;
        HMACMD5Init(&h, nt, 16);
        HMACMD5Update(&h, m.digest, 16);
        HMACMD5Final(&h, key);
        cred(cc.data, key, c.data);
        memcpy(stored, c.data, 8);
        uint32_t flags = 0x4004;
        if ((st = VorNetrServerAuthenticate2(nullptr, "BDC$", 6, "BDC", &c, &s, &flags)) != 0)
            die("authenticate", st);
    }
    NETLOGON_AUTHENTICATOR next() {
        NETLOGON_AUTHENTICATOR a{};
        uint8_t sum[8];
        memcpy(sum, stored, 8);
        uint32_t w;
        memcpy(&w, sum, 4);
        w += ts;
        memcpy(sum, &w, 4);
        cred(sum, key, a.Credential.data);
        a.Timestamp = ts++;
        w += 1;
        memcpy(sum, &w, 4);
        memcpy(stored, sum, 8);
        return a;
    }
} channel;

void setup() {
    if (ready)
        return;
    char tmpl[] = "/tmp/ledger_sync_bench.XXXXXX";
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
        std::string n = "user" + std::to_string(100000 + i);
        MBSCHAR_STRING mn = str(n);
        SAMPR_HANDLE u = nullptr;
        uint32_t rid;
        if ((s = VorSamrCreateUserInDomain(account, &mn, 0xF07FF, &u, &rid)) != 0)
            die("create", s);
        if (i == 0)
            changed_rid = rid;
        VorSamrCloseHandle(&u);
    }
    // The backup controller's trust account.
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
    channel.open("bdc-pass");
    VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
    if ((s = VorSamrQueryInformationDomain(account, 8, &d)) != 0)
        die("serial", s);
    delta_base = (uint64_t)d->Modified.DomainModifiedCount.QuadPart;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(d, 8);
    SAMPR_HANDLE u = nullptr;
    if ((s = VorSamrOpenUser(account, 0xF07FF, changed_rid, &u)) != 0)
        die("open user", s);
    for (int i = 0; i < kChanges; i++) {
        std::string c = "change " + std::to_string(i);
        VOR_SAMPR_USER_INFO_BUFFER cb{};
        cb.AdminComment = str(c);
        if ((s = SamSetInformationUser(u, 13, &cb)) != 0)
            die("change", s);
    }
    VorSamrCloseHandle(&u);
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

void BM_FullSync10000UsersIn64KiB(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        uint32_t ctx = 0, deltas = 0, batches = 0;
        NTSTATUS s;
        do {
            NETLOGON_AUTHENTICATOR a = channel.next(), r{};
            NETLOGON_DELTA_ENUM_ARRAY *arr = nullptr;
            s = VorNetrDatabaseSync(nullptr, "BDC", &a, &r, 0, &ctx, &arr, 65536);
            if (arr)
                deltas += arr->CountReturned;
            NlFreeDeltaArray(arr);
            batches++;
        } while (s == 0x105);
        if (s != 0 || deltas < kUsers)
            state.SkipWithError("sync failed");
        state.counters["deltas"] = deltas;
        state.counters["batches"] = batches;
    }
}
BENCHMARK(BM_FullSync10000UsersIn64KiB)->Unit(benchmark::kMillisecond);

void BM_Deltas1000Changes(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        NLPR_MODIFIED_COUNT sn{(uint32_t)delta_base, (uint32_t)(delta_base >> 32)};
        uint32_t deltas = 0;
        NTSTATUS s;
        do {
            NETLOGON_AUTHENTICATOR a = channel.next(), r{};
            NETLOGON_DELTA_ENUM_ARRAY *arr = nullptr;
            s = VorNetrDatabaseDeltas(nullptr, "BDC", &a, &r, 0, &sn, &arr, 0xFFFFFFFF);
            if (arr)
                deltas += arr->CountReturned;
            NlFreeDeltaArray(arr);
        } while (s == 0x105);
        if (s != 0 || deltas != kChanges)
            state.SkipWithError("deltas failed");
        state.counters["deltas"] = deltas;
    }
}
BENCHMARK(BM_Deltas1000Changes)->Unit(benchmark::kMillisecond);

// Entry 0 towards this library's own server side, as a backup's channel to its primary: the
// machine secret of BDC$, the calls, the channel set up.
bool client_ready;
NTSTATUS sync_64k(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                  NETLOGON_AUTHENTICATOR *ret, uint32_t db, uint32_t *context,
                  NETLOGON_DELTA_ENUM_ARRAY **out, uint32_t) {
    return VorNetrDatabaseSync(primary, computer, auth, ret, db, context, out, 65536);
}

NTSTATUS req_challenge(const char *primary, const char *computer, NETLOGON_CREDENTIAL *c,
                       NETLOGON_CREDENTIAL *s) {
    return VorNetrServerReqChallenge(primary, computer, c, s);
}

NTSTATUS authenticate2(const char *primary, const char *account, uint16_t channel,
                       const char *computer, NETLOGON_CREDENTIAL *c, NETLOGON_CREDENTIAL *s,
                       uint32_t *flags) {
    return VorNetrServerAuthenticate2(primary, account, channel, computer, c, s, flags);
}

void client_setup() {
    setup();
    if (client_ready)
        return;
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = req_challenge;
    c.Authenticate2 = authenticate2;
    c.DatabaseSync = sync_64k;
    c.FreeDeltas = NlFreeDeltaArray;
    NlSetClientCalls(&c);
    std::string sname = "$MACHINE.ACC";
    MBSCHAR_STRING n = str(sname);
    LSAPR_HANDLE h = nullptr;
    NTSTATUS s = VorSamrCreateSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h);
    if (s)
        die("machine secret", s);
    uint8_t wide[16];
    for (int i = 0; i < 8; i++) {
        wide[2 * i] = (uint8_t) "bdc-pass"[i];
        wide[2 * i + 1] = 0;
    }
    LSAPR_CR_CIPHER_VALUE v{16, 16, wide};
    if ((s = LocalLsaSetSecret(h, &v, nullptr)) != 0)
        die("secret value", s);
    VorSamrCloseHandle(&h);
    CLIENT_SESSION *e = NlClientSessionEntry(0);
    if (!e || NlInitClientSession(e, 6, "BENCHDOM", "BDC$", SeAccountDomainSid) != 0)
        die("entry 0", 0);
    strcpy(e->PrimaryName, "\\\\BENCH");
    NlSetWriterClientSession(e);
    s = NlSessionSetup(e);
    NlResetWriterClientSession(e);
    if (s)
        die("channel", s);
    client_ready = true;
}

void BM_ApplySync10000Users(benchmark::State &state) {
    client_setup();
    for (auto _ : state) {
        NTSTATUS s = NlSynchronize(0);
        if (s != 0)
            state.SkipWithError("NlSynchronize failed");
    }
}
BENCHMARK(BM_ApplySync10000Users)->Unit(benchmark::kMillisecond);

} // namespace
