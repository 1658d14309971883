// Directory listing through TRANSACTION2 find first and find next as smbclient asks for it
// (level 0x104, 1366 entries per request, resumed by the last file index and name): the cost per
// entry should stay flat from 10,000 to 100,000 entries.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/t2find.h"
#include "srvtrans/transreq.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include "srvbench.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

unsigned char reply[128];
int fake_tree;

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    scratch_root("/tmp/t2find_bench.XXXXXX");
    shared_memory(400);
    shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + SC_MAXDIRECTORYBUFFERSIZE, 32768);
    shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 3);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    fsi_start();
    fake_session(reply, sizeof reply, reinterpret_cast<TreeConnect *>(&fake_tree));
    session.searchtab = dirsearch_newtable();
    request.flags2 = 0x8001;
    task_SetSStructPtr(&request);
}

void p16(std::vector<unsigned char> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
uint16_t g16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t g32(const unsigned char *p) {
    return uint32_t(g16(p)) | uint32_t(g16(p + 2)) << 16;
}
void name16(std::vector<unsigned char> &b, const std::vector<unsigned char> &name) {
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.push_back(0);
}

// One request; returns (entries, end of search) and leaves the last entry's index and name.
struct Page {
    int entries = 0;
    bool eos = true;
    uint16_t sid = 0;
    uint32_t lastindex = 0;
    std::vector<unsigned char> lastname;
};

Page request_page(uint16_t sub, std::vector<unsigned char> params) {
    memset(reply, 0, sizeof reply);
    TransRequest tr{};
    tr.api = sub;
    tr.params = params.data();
    tr.paramlen = uint16_t(params.size());
    tr.maxparam = 10;
    tr.maxdata = 65535;
    static unsigned char *pbuf = static_cast<unsigned char *>(lmcalloc(1, 10));
    static unsigned char *dbuf = static_cast<unsigned char *>(lmcalloc(1, 65535));
    // Zero-filled as the intake allocates them.
    memset(pbuf, 0, 10);
    memset(dbuf, 0, 65535);
    request.tr_req = &tr;
    request.tr_param = pbuf;
    request.tr_paramlen = 10;
    request.tr_data = dbuf;
    request.tr_datalen = 65535;
    t2_find(&request);
    Defer.run(&request);
    Page pg;
    const unsigned char *p = pbuf;
    if (sub == 1) {
        pg.sid = g16(p);
        p += 2;
    }
    pg.entries = g16(p);
    pg.eos = g16(p + 2);
    if (pg.entries) {
        const unsigned char *e = dbuf + g16(p + 6);
        pg.lastindex = g32(e + 4);
        uint32_t n = g32(e + 60);
        pg.lastname.assign(e + 94, e + 94 + n);
    }
    return pg;
}

void BM_ListDirectory(benchmark::State &state) {
    setup();
    int entries = int(state.range(0));
    std::string dir = root + "/dir" + std::to_string(entries);
    mkdir(dir.c_str(), 0777);
    for (int i = 0; i < entries; i++) {
        std::string p = dir + "/file" + std::to_string(i) + ".txt";
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        close(fd);
    }
    std::vector<unsigned char> pattern;
    for (char c : "\\dir" + std::to_string(entries) + "\\*") {
        pattern.push_back(uint8_t(c));
        pattern.push_back(0);
    }
    int64_t listed = 0, pages = 0;
    for (auto _ : state) {
        std::vector<unsigned char> ff;
        p16(ff, 0x16);
        p16(ff, 1366);
        p16(ff, 0x06);
        p16(ff, 0x104);
        p16(ff, 0);
        p16(ff, 0);
        name16(ff, pattern);
        Page pg = request_page(1, ff);
        uint16_t sid = pg.sid;
        listed += pg.entries;
        pages++;
        while (!pg.eos && pg.entries) {
            std::vector<unsigned char> fn;
            p16(fn, sid);
            p16(fn, 1366);
            p16(fn, 0x104);
            p16(fn, pg.lastindex);
            p16(fn, pg.lastindex >> 16);
            p16(fn, 0x06);
            name16(fn, pg.lastname);
            pg = request_page(2, fn);
            listed += pg.entries;
            pages++;
        }
    }
    state.SetItemsProcessed(listed);
    state.counters["entries_per_listing"] =
        benchmark::Counter(double(listed) / double(state.iterations()));
    state.counters["time_per_page"] = benchmark::Counter(
        double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
        abort();
}
BENCHMARK(BM_ListDirectory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
