// net perms and net browser over a scripted Net API (no server), output to /dev/null.
// BM_PermsDisplay: net perms of a directory whose list has 500 entries (250 names, each an own
// and a file entry); its baseline BM_PermsLines builds the same record and writes 250 lines of
// the same width, the reading and printing alone.
// BM_Browser: net browser /DOMAIN over 3 transports answering the same 1,000 servers each; its
// baseline BM_BrowserLines sorts and prints 1,000 names alone.
// BM_Merge/N: mergeList of two answers of N servers that share half their names; its baseline
// BM_MergePairwise/N merges them by comparing every new name with every name held, the way the
// merge was first written.
// The rows print to /dev/null and the console report with them: run with
// --benchmark_out=FILE --benchmark_out_format=console.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netbrowser.h"
#include "net/netcmd.h"
#include "net/netperms.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "rpcifs/wkssvc.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

namespace {

NetApiSeam seam;
std::list<std::string> strings;
std::vector<std::pair<std::string, uint32_t>> perm_names; // name, flags of its pair
std::vector<wkssvc::WKSTA_TRANSPORT_INFO_0> transports;
std::vector<browser::SERVER_INFO_101> servers;

char *dup(const std::string &s) {
    strings.push_back(s);
    return strings.back().data();
}

uint32_t no_free(void *) {
    return 0;
}

void *record_of(char *resource) {
    BUFFER_DESCRIPTOR *st = nullptr;
    NetAccessInitBuffer(&st);
    char owner[] = "SRV\\admin";
    ACCESS_INFO head{resource, owner, (uint32_t)perm_names.size() * 2, 0, ACCESS_KIND_DIRECTORY};
    void *rec = nullptr;
    NetAccessFillBuffer(st, 1, &head, &rec);
    for (auto &n : perm_names) {
        ACCESS_LIST_ENTRY own{n.first.data(), 0x09, 0x02};
        ACCESS_LIST_ENTRY file{n.first.data(), 0x09, 0x09};
        NetAccessFillBuffer(st, 2, &own, &rec);
        NetAccessFillBuffer(st, 2, &file, &rec);
    }
    st->Buffer = nullptr;
    NetAccessCloseBuffer(&st);
    return rec;
}

uint32_t get_info(char *resource, uint32_t, uint16_t, void **info) {
    *info = record_of(resource);
    return 0;
}

uint32_t transport_enum(const char *, uint32_t, uint8_t **buf, uint32_t, uint32_t *read,
                        uint32_t *total, uint32_t *) {
    *buf = reinterpret_cast<uint8_t *>(transports.data());
    *read = *total = (uint32_t)transports.size();
    return 0;
}

uint32_t server_enum(const char *, const char *, const char *, uint32_t, uint8_t **buf, uint32_t,
                     uint32_t *read, uint32_t *total, uint32_t, const char *, uint32_t *) {
    *buf = reinterpret_cast<uint8_t *>(servers.data());
    *read = *total = (uint32_t)servers.size();
    return 0;
}

unsigned dc_name(const char *, const char *, char *buf, unsigned) {
    strcpy(buf, "\\\\PDC");
    return 0;
}

// One set-up for every row: the scripted calls, the message libraries, stdout to /dev/null.
void setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    seam = *net_api_real();
    seam.NetApiBufferFree = no_free;
    seam.NetAccessGetInfoAny = get_info;
    seam.NetWkstaTransportEnum = transport_enum;
    seam.I_BrowserServerEnum = server_enum;
    seam.NetGetDCName = dc_name;
    net_api = &seam;
    Ini_kadd(INI_DLL_DIR, NET_MSGDATA "/shares/qvu/system32");
    Ini_kadd(INI_LISTENNAME, "SRV");
    Ini_kadd(INI_DOMAIN, "DOM");
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    Ini_kadd(INI_LANG, "C");
    strcpy(Curr_server, "\\\\SRV");
    static char mb[NET_MSGBUFSIZE], b[NET_MSGBUFSIZE], big[NET_BIGBUFSIZE];
    MsgBuffer = mb;
    Buffer = b;
    BigBuffer = BigBuf = big;
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    for (int i = 0; i < 250; ++i)
        perm_names.push_back({"SRV\\user" + std::to_string((i * 7919) % 250), 0});
    for (int i = 0; i < 3; ++i)
        transports.push_back({0, 0, dup("\\Device\\NetBT_" + std::to_string(i)), dup("0"), 0});
    for (int i = 0; i < 1000; ++i)
        servers.push_back({500, dup("SRV" + std::to_string((i * 7919) % 1000)), 4, 0, 3, nullptr});
}

void line(std::vector<std::string> &words, std::vector<char *> &argv) {
    argv.clear();
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    net_split_args((int)words.size(), argv.data());
    Recursive = 1;
}

void BM_PermsDisplay(benchmark::State &state) {
    setup();
    std::vector<std::string> words = {"net", "perms", "\\\\SRV\\disk\\dir"};
    std::vector<char *> argv;
    for (auto _ : state) {
        line(words, argv);
        try {
            perms_display_resource(ArgList[1]);
        } catch (NetExit &) {
            state.SkipWithError("net perms ended with an error");
            break;
        }
    }
    state.counters["entries"] = (double)perm_names.size() * 2;
}
BENCHMARK(BM_PermsDisplay)->Unit(benchmark::kMillisecond);

void BM_PermsLines(benchmark::State &state) {
    setup();
    char res[] = "\\\\SRV\\disk\\dir";
    for (auto _ : state) {
        void *rec = record_of(res);
        auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(static_cast<ACCESS_INFO *>(rec) + 1);
        for (size_t i = 0; i < perm_names.size(); ++i)
            printf(" %-35.35sRead(RX)(RX)\n", e[2 * i].AccountName + 4);
        fflush(stdout);
        lmfree(rec);
    }
}
BENCHMARK(BM_PermsLines)->Unit(benchmark::kMillisecond);

void BM_Browser(benchmark::State &state) {
    setup();
    std::vector<std::string> words = {"net", "browser", "/DOMAIN:DOM"};
    std::vector<char *> argv;
    for (auto _ : state) {
        line(words, argv);
        ValidateSwitches(0, browser_switches);
        try {
            browse_all();
        } catch (NetExit &) {
            state.SkipWithError("net browser ended with an error");
            break;
        }
    }
    state.counters["servers"] = (double)servers.size() * transports.size();
}
BENCHMARK(BM_Browser)->Unit(benchmark::kMillisecond);

void BM_BrowserLines(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        std::vector<const char *> names;
        for (auto &s : servers)
            names.push_back(s.sv101_name);
        std::sort(names.begin(), names.end(),
                  [](const char *a, const char *b) { return strcasecmp(a, b) < 0; });
        for (size_t i = 0; i < names.size(); ++i)
            printf(i % 3 == 2 ? "%-24.24s \n" : "%-24.24s ", names[i]);
        fflush(stdout);
    }
}
BENCHMARK(BM_BrowserLines)->Unit(benchmark::kMillisecond);

// Two answers of n servers, the second sharing half of the first's names.
std::vector<browser::SERVER_INFO_101> answer(int n, int from) {
    std::vector<browser::SERVER_INFO_101> v;
    for (int i = from; i < from + n; ++i)
        v.push_back({500, dup("SERVER" + std::to_string(i)), 4, 0, 3, nullptr});
    return v;
}

void BM_Merge(benchmark::State &state) {
    setup();
    int n = (int)state.range(0);
    auto a = answer(n, 0), b = answer(n, n / 2);
    for (auto _ : state) {
        MergedList l{nullptr, 0, 0};
        mergeList(&l, a.data(), (uint32_t)a.size());
        benchmark::DoNotOptimize(mergeList(&l, b.data(), (uint32_t)b.size()));
        mergeList_free(&l);
    }
}
BENCHMARK(BM_Merge)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_MergePairwise(benchmark::State &state) {
    int n = (int)state.range(0);
    auto a = answer(n, 0), b = answer(n, n / 2);
    for (auto _ : state) {
        std::vector<browser::SERVER_INFO_101> l(a);
        size_t before = l.size();
        for (auto &e : b) {
            bool known = false;
            for (size_t i = 0; i < before && !known; ++i)
                known = strcmp(l[i].sv101_name, e.sv101_name) == 0;
            if (!known)
                l.push_back(e);
        }
        benchmark::DoNotOptimize(l.size());
    }
}
BENCHMARK(BM_MergePairwise)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace
