// net access /TREE over a scripted listing (no server is called), the output sent to
// /dev/null. BM_TreeListing sorts and prints 10,000 records of two entries each from one buffer;
// BM_TreeCommand runs the whole handler, whose listing comes in the 65,535-byte buffer the call
// fills (as many records as fit, then 3513); BM_PrintBaseline writes the same lines as
// BM_TreeListing, already formatted, its baseline in the same run.
#include "net/handlers.h"
#include "net/netaccess.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmaccess.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr unsigned RECORDS = 10000;

std::vector<std::string> names() {
    std::vector<std::string> n;
    for (unsigned i = 0; i < RECORDS; ++i)
        n.push_back("\\dir" + std::to_string(i) + "\\sub");
    std::shuffle(n.begin(), n.end(), std::mt19937(82));
    return n;
}

// The records as NetAccessEnum places them, each at a multiple of 8, the names behind them; as
// many as fit in buflen.
unsigned pack(char *buf, size_t buflen) {
    static const std::vector<std::string> all = names();
    size_t w = 0, name_bytes = 0;
    std::vector<size_t> at;
    for (const std::string &n : all) {
        size_t a = (w + 7) / 8 * 8;
        size_t end = a + sizeof(access_info_1) + 2 * sizeof(access_list);
        if (end + name_bytes + n.size() + 1 > buflen)
            break;
        access_info_1 h = {};
        h.acc1_count = 2;
        memcpy(buf + a, &h, sizeof h);
        access_list e[2] = {};
        strcpy(e[0].acl_ugname, "bob");
        e[0].acl_access = 0x03;
        strcpy(e[1].acl_ugname, "admins");
        e[1].acl_access = 0x807F;
        memcpy(buf + a + sizeof h, e, sizeof e);
        at.push_back(a);
        name_bytes += n.size() + 1;
        w = end;
    }
    for (size_t i = 0; i < at.size(); ++i) {
        char *name = buf + w;
        memcpy(name, all[i].c_str(), all[i].size() + 1);
        memcpy(buf + at[i] + offsetof(access_info_1, acc1_resource_name), &name, sizeof name);
        w += all[i].size() + 1;
    }
    return (unsigned)at.size();
}

unsigned listed;

unsigned f_enum(const char *, const char *, unsigned, unsigned, char *buf, unsigned buflen,
                uint16_t *read, uint16_t *total) {
    listed = pack(buf, buflen);
    *read = (uint16_t)listed;
    *total = (uint16_t)RECORDS;
    return listed < RECORDS ? 234 : 0;
}

NetApiSeam seam;

void setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    seam = *net_api_real();
    seam.NetAccessEnum = f_enum;
    net_api = &seam;
    Ini_kadd(INI_DLL_DIR, NET_MSGDATA "/shares/qvu/system32");
    Ini_kadd(INI_LANG, "C");
    Ini_kadd(INI_LISTENNAME, "SRV");
    static char mb[NET_MSGBUFSIZE], b[NET_MSGBUFSIZE], big[NET_BIGBUFSIZE];
    MsgBuffer = mb;
    Buffer = b;
    BigBuffer = BigBuf = big;
    strcpy(Curr_server, "\\\\SRV");
}

// Standard output goes to /dev/null while the benchmark loop runs.
struct Quiet {
    int saved;
    Quiet() {
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_TreeListing(benchmark::State &state) {
    setup();
    std::vector<char> buf(RECORDS * (sizeof(access_info_1) + 2 * sizeof(access_list) + 32));
    unsigned n = pack(buf.data(), buf.size());
    if (n != RECORDS)
        state.SkipWithError("the records did not fit");
    {
        Quiet q;
        for (auto _ : state)
            access_print_tree("\\\\SRV\\disk", buf.data(), buf.size(), n);
    }
    state.counters["records"] = n;
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TreeListing)->Unit(benchmark::kMillisecond);

void BM_TreeCommand(benchmark::State &state) {
    setup();
    std::string res = "\\\\SRV\\disk";
    {
        Quiet q;
        for (auto _ : state) {
            std::string word = res;
            try {
                access_display(word.data());
            } catch (NetExit &) {
                state.SkipWithError("the command ended with an error");
            }
        }
    }
    state.counters["records"] = listed;
    state.SetItemsProcessed(state.iterations() * listed);
}
BENCHMARK(BM_TreeCommand)->Unit(benchmark::kMillisecond);

void BM_PrintBaseline(benchmark::State &state) {
    setup();
    std::vector<std::string> lines;
    for (const std::string &n : names()) {
        lines.push_back("\\\\SRV\\disk" + n + "   \n");
        char row[128];
        snprintf(row, sizeof row, "%-10.10s%-29.29s%-10.10s%-29.29s\n", "", "*admins:RWCXDAP", "",
                 "bob:RW");
        lines.push_back(row);
    }
    {
        Quiet q;
        for (auto _ : state)
            for (const std::string &l : lines)
                fputs(l.c_str(), stdout);
    }
    state.counters["records"] = RECORDS;
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_PrintBaseline)->Unit(benchmark::kMillisecond);

} // namespace
