// The cost of one user creation with its group add as the account domain grows: two child
// processes hold a database each (1 000 and 10 000 users in one group) and take turns timing a
// batch of creations, so that load on the machine falls on both alike. The counters are the
// medians of the single creations and their ratio.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

constexpr int kRounds = 15;
constexpr int kBatch = 8; // each database grows by kRounds * kBatch users during the run

MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

struct Domain {
    SAMPR_HANDLE account = nullptr, team = nullptr;
    int next = 0;
};

bool create_one(Domain &d) {
    std::string n = "user" + std::to_string(100000 + d.next++);
    MBSCHAR_STRING mn = str(n);
    SAMPR_HANDLE u = nullptr;
    uint32_t rid;
    NTSTATUS s = VorSamrCreateUserInDomain(d.account, &mn, 0xF07FF, &u, &rid);
    if (s == 0)
        s = VorSamrAddMemberToGroup(d.team, rid, 7);
    if (u)
        VorSamrCloseHandle(&u);
    if (s)
        fprintf(stderr, "create %s failed: 0x%08x\n", n.c_str(), (unsigned)s);
    return s == 0;
}

// A fresh controller's database under its own root with users members of one group.
bool build(Domain &d, int users) {
    char tmpl[] = "/tmp/ledger_growth_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    std::string root = tmpl;
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dlls = getenv("LEDGER_BENCH_DLLS") ? getenv("LEDGER_BENCH_DLLS") : "";
    std::string sys = root + "/shares/qvu/system32";
    if (system(("mkdir -p " + sys + " && cp " + dlls + "/*.dll " + sys + " 2>/dev/null").c_str()))
        fprintf(stderr, "no message libraries copied\n");
    FILE *f = fopen((root + "/lanman.ini").c_str(), "w");
    if (!f)
        return false;
    fprintf(f,
            "[ozkserver]\ndll_dir = %s\n[server]\nProductType=LanmanNT\nlistenname=BENCH\n"
            "[workstation]\ndomain=BENCHDOM\n",
            sys.c_str());
    fclose(f);
    uint8_t nt[16] = {1};
    if (LedgerProvision(LEDGER_ROLE_CONTROLLER, nt) != 0 || SamIInitialize(0) != 0) {
        fprintf(stderr, "provisioning failed (set LEDGER_BENCH_DLLS to the message libraries)\n");
        return false;
    }
    SAMPR_HANDLE server = nullptr;
    std::string team_name = "Bench team";
    MBSCHAR_STRING g = str(team_name);
    uint32_t grid;
    if (SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1) != 0 ||
        VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &d.account) != 0 ||
        VorSamrCreateGroupInDomain(d.account, &g, 0xF001F, &d.team, &grid) != 0)
        return false;
    for (int i = 0; i < users; i++)
        if (!create_one(d))
            return false;
    return true;
}

struct Child {
    pid_t pid = -1;
    int cmd = -1, res = -1; // parent's ends
};

// The child builds its database, answers "ready" and then times one batch per command byte,
// until its command pipe closes. other: the parent's ends of an earlier child, closed here so
// that the earlier child sees its pipe close.
Child start(int users, const Child *other) {
    int c[2], r[2];
    Child ch;
    if (pipe(c) != 0 || pipe(r) != 0)
        return ch;
    ch.pid = fork();
    if (ch.pid == 0) {
        close(c[1]);
        close(r[0]);
        if (other) {
            close(other->cmd);
            close(other->res);
        }
        Domain d;
        char ok = build(d, users) ? 1 : 0;
        if (write(r[1], &ok, 1) != 1 || !ok)
            _exit(1);
        char op;
        while (read(c[0], &op, 1) == 1) {
            double t[kBatch];
            for (int i = 0; i < kBatch; i++) {
                auto t0 = std::chrono::steady_clock::now();
                if (!create_one(d))
                    _exit(1);
                t[i] =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
            }
            if (write(r[1], t, sizeof t) != (ssize_t)sizeof t)
                _exit(1);
        }
        std::string root = getenv("OZK_ROOT");
        if (system(("rm -rf " + root).c_str()))
            _exit(1);
        _exit(0);
    }
    close(c[0]);
    close(r[1]);
    ch.cmd = c[1];
    ch.res = r[0];
    return ch;
}

bool read_all(int fd, void *p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = read(fd, (char *)p + got, n - got);
        if (k <= 0)
            return false;
        got += (size_t)k;
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CreateWithGroupAddAt1000And10000(benchmark::State &state) {
    for (auto _ : state) {
        Child small = start(1000, nullptr);
        Child big = start(10000, &small);
        std::vector<double> at[2];
        bool ok = small.pid > 0 && big.pid > 0;
        char ready;
        for (Child *c : {&small, &big})
            ok = ok && read_all(c->res, &ready, 1) && ready == 1;
        for (int r = 0; ok && r < kRounds; r++) {
            int i = 0;
            for (Child *c : {&small, &big}) {
                double t[kBatch];
                char op = 'r';
                ok = ok && write(c->cmd, &op, 1) == 1 && read_all(c->res, t, sizeof t);
                if (ok)
                    at[i].insert(at[i].end(), t, t + kBatch);
                i++;
            }
        }
        for (Child *c : {&small, &big}) {
            close(c->cmd);
            close(c->res);
        }
        for (Child *c : {&small, &big})
            if (c->pid > 0)
                waitpid(c->pid, nullptr, 0);
        if (!ok) {
            state.SkipWithError("a database could not be built or grown");
            return;
        }
        double m1 = median(at[0]), m10 = median(at[1]);
        state.counters["us_at_1000"] = m1;
        state.counters["us_at_10000"] = m10;
        state.counters["ratio"] = m1 > 0 ? m10 / m1 : 0;
    }
}
BENCHMARK(BM_CreateWithGroupAddAt1000And10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
