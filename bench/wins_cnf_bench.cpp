// The configuration unit of ozk.wins: a 10,000-line lmhosts file through the parser into a
// counting stand-in of the registrations (baseline: finding the same lines with memchr), a whole
// configuration read with 50 pull partners, 50 push partners and 100 PersonaNonGrata entries
// (baseline: reading as many REG_DWORD values from one key), and the next-time write handed to
// the RPC thread through the version pipe (baseline: one byte through a pipe and back).
#include "secstore/registry.h"
#include "wins/nmsdb.h"
#include "wins/winscnf.h"
#include "wins/winspipe.h"
#include "wins/winsprs.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <atomic>
#include <thread>

// The name handling's registrations, counted; the replication layer's routines the database
// layer calls.
static uint64_t registered;
uint32_t name_register_unique(DialogueHandle *, const uint8_t *, uint32_t, const WinsAddress *,
                              uint32_t, int, int) {
    registered++;
    return 0;
}
uint32_t name_register_group(DialogueHandle *, const uint8_t *, uint32_t, const WinsMemberList *,
                             int, int, int) {
    registered++;
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
uint32_t rpl_find_or_add_owner(const NmsDbAddress *, int *, uint32_t *, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    return WINS_EXC_FAILURE;
}

namespace {

const char kWins[] = "System\\CurrentControlSet\\Services\\Wins";

struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/wins_cnf_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OZK_ROOT", dir.c_str(), 1);
        mkdir((dir + "/wins").c_str(), 0755);
        mkdir((dir + "/datafiles").c_str(), 0755);
        if (FILE *ini = fopen((dir + "/lanman.ini").c_str(), "w")) {
            fprintf(ini, "[ozkserver]\ndll_dir = %s\n", MSG_DLL_DIR);
            fclose(ini);
        }
        ExcProcessInit();
        ExcThreadInit();
    }
    ~Root() { (void)!system(("rm -rf '" + dir + "'").c_str()); }
} root;

std::string lmhosts() {
    std::string text;
    for (int i = 0; i < 10000; i++)
        text += "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1 host" +
                std::to_string(i) + (i % 10 == 0 ? " #PRE #DOM:corp\n" : "\n");
    return text;
}

void BM_ParseLmhosts(benchmark::State &state) {
    std::string text = lmhosts();
    registered = 0;
    for (auto _ : state) {
        MscFileRecord r{};
        r.buffer = static_cast<uint8_t *>(MscAlloc(text.size(), nullptr));
        memcpy(r.buffer, text.data(), text.size());
        r.size = uint32_t(text.size());
        r.end = r.buffer + text.size();
        prs_parse_buffer(&r);
    }
    state.counters["registrations"] = double(registered) / double(state.iterations());
}
BENCHMARK(BM_ParseLmhosts)->Unit(benchmark::kMillisecond);

void BM_ParseLmhostsBaselineLines(benchmark::State &state) {
    std::string text = lmhosts();
    for (auto _ : state) {
        std::string copy = text;
        size_t lines = 0;
        for (const char *p = copy.data(), *end = p + copy.size();
             (p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))); p++)
            lines++;
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_ParseLmhostsBaselineLines)->Unit(benchmark::kMillisecond);

REGISTRY_HANDLE *hklm() {
    static REGISTRY_HANDLE *h = [] {
        RegInit(0);
        REGISTRY_HANDLE *k = nullptr;
        T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &k);
        return k;
    }();
    return h;
}

REGISTRY_HANDLE *create(const std::string &rel) {
    REGISTRY_HANDLE *k = nullptr;
    uint32_t d = 0;
    T_RegCreateKeyEx(hklm(), (std::string(kWins) + "\\" + rel).c_str(), 0, "Class", 0,
                     REG_KEY_ALL_ACCESS, nullptr, &k, &d);
    return k;
}

void set_dword(REGISTRY_HANDLE *k, const char *name, uint32_t v) {
    T_RegSetValueEx(k, name, 0, REG_DWORD, &v, sizeof v);
}

// 50 pull and 50 push partners with their values, and 100 PersonaNonGrata entries.
void make_configuration() {
    static bool made = false;
    if (made)
        return;
    made = true;
    T_RegCloseKey(create("Parameters"));
    std::string png;
    for (int i = 0; i < 100; i++)
        png += "192.168." + std::to_string(i / 10) + "." + std::to_string(i) + '\0';
    png += '\0';
    REGISTRY_HANDLE *partners = create("Partners");
    T_RegSetValueEx(partners, "PersonaNonGrata", 0, REG_MULTI_SZ, png.data(), uint32_t(png.size()));
    T_RegCloseKey(partners);
    for (int i = 0; i < 50; i++) {
        std::string a = "10.0." + std::to_string(i / 200) + "." + std::to_string(i + 1);
        REGISTRY_HANDLE *p = create("Partners\\Pull\\" + a);
        set_dword(p, "TimeInterval", 1800 + 60 * (i % 5));
        set_dword(p, "MemberPrecedence", 1);
        T_RegSetValueEx(p, "SpTime", 0, REG_SZ, "02:00:00", 9);
        T_RegCloseKey(p);
        REGISTRY_HANDLE *q = create("Partners\\Push\\" + a);
        set_dword(q, "UpdateCount", 100 + i % 5);
        T_RegCloseKey(q);
    }
}

void open_unit() {
    static bool opened = false;
    if (opened)
        return;
    opened = true;
    uint32_t d = 0;
    T_RegCreateKeyEx(hklm(), kWins, 0, "Class", 0, REG_KEY_ALL_ACCESS, nullptr, &CnfWinsKey, &d);
    cnf_open_keys();
}

void BM_ReadConfiguration(benchmark::State &state) {
    make_configuration();
    open_unit();
    for (auto _ : state) {
        CnfBlock *b = cnf_new_block();
        cnf_read_all(b);
        if (b->PullPartnerCount != 50 || b->PushPartnerCount != 50 ||
            b->PersonaNonGrataCount != 100)
            state.SkipWithError("configuration not read whole");
        MscFree(b->PullPartners);
        MscFree(b->PushPartners);
        MscFree(b->PersonaNonGrata);
        cnf_free(b);
    }
}
BENCHMARK(BM_ReadConfiguration)->Unit(benchmark::kMillisecond);

// As many value reads as the partner read makes (five a partner and the list keys).
void BM_ReadConfigurationBaselineValues(benchmark::State &state) {
    make_configuration();
    REGISTRY_HANDLE *k = create("Partners\\Push\\10.0.0.1");
    for (auto _ : state) {
        for (int i = 0; i < 500; i++) {
            uint32_t v = 0, type = 0, size = 4;
            T_RegQueryValueEx(k, "UpdateCount", nullptr, &type, &v, &size);
            benchmark::DoNotOptimize(v);
        }
    }
    T_RegCloseKey(k);
}
BENCHMARK(BM_ReadConfigurationBaselineValues)->Unit(benchmark::kMillisecond);

// The registry-write lock held by another thread: each call only moves the marks and wakes the
// version pipe, which the holder drains.
void BM_WriteNextVersionThroughPipe(benchmark::State &state) {
    make_configuration();
    open_unit();
    if (WinsVersionPipe[0] < 0)
        version_pipe_create();
    std::atomic<int> stage{0};
    std::thread holder([&] {
        UxEnterCriticalSection(&CnfRegistryWriteLock);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
    });
    while (stage != 1)
        std::this_thread::yield();
    int n = 0;
    for (auto _ : state) {
        cnf_write_next_version(0);
        if (++n % 1000 == 0)
            version_pipe_drain();
    }
    stage = 2;
    holder.join();
    version_pipe_drain();
}
BENCHMARK(BM_WriteNextVersionThroughPipe)->Unit(benchmark::kMicrosecond);

// The same write with the lock free: the two registry values stored.
void BM_WriteNextVersionToRegistry(benchmark::State &state) {
    make_configuration();
    open_unit();
    for (auto _ : state)
        cnf_write_next_version(0);
}
BENCHMARK(BM_WriteNextVersionToRegistry)->Unit(benchmark::kMicrosecond);

void BM_WriteNextVersionBaselinePipe(benchmark::State &state) {
    int p[2];
    if (pipe(p) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    char c = 'l';
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(p[1], &c, 1));
        benchmark::DoNotOptimize(read(p[0], &c, 1));
    }
    close(p[0]);
    close(p[1]);
}
BENCHMARK(BM_WriteNextVersionBaselinePipe)->Unit(benchmark::kMicrosecond);

} // namespace
