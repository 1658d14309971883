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
#include "srvcore/dirsearch.h"
#include "srvcore/srvmain.h"
#include "srvcore/srvparam.h"
#include "srvtrans/t2find.h"
#include "srvtrans/transreq.h"
#include "tasks/queue.h"
#include "tasks/task.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {
std::string root;
}

extern "C" {
const char *tree_root(const TreeConnect *) {
    return root.c_str();
}
uint32_t tree_granted(const TreeConnect *) {
    return 0x001F01FF;
}
int tree_sharetype(const TreeConnect *) {
    return 0;
}
BOOLEAN AclAccessCheck(const char *, FSI_pathid *, SUBJECT_CONTEXT *, ACCESS_MASK desired, BOOLEAN,
                       const GENERIC_MAPPING *, ACCESS_MASK, ACCESS_MASK *granted, NTSTATUS *status,
                       uint8_t audit[2]) {
    *granted = desired;
    *status = 0;
    audit[0] = audit[1] = 0;
    return 1;
}
}

namespace {

unsigned char reply[128];
SmbSession session;
SmbRequest request;
SECURITY_TOKEN token;
SesUser user;
DialectRow row = {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"};
int fake_tree;

void cleanup() {
    Shmem_destroy();
    if (!root.empty() && system(("rm -rf '" + root + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root.c_str());
}

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/t2find_bench.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    if (Shmem_create(20, 20, 20, 64, 400, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
        abort();
    atexit(cleanup);
    shm_put32(Scnts + 4800, 1); // IgnoreUnixPermissions
    shm_put32(Scnts + 4640, 32768);
    shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 3);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    std::string none = root + "/fsaddon";
    mkdir(none.c_str(), 0755);
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    session.dialect = &row;
    session.caps = row.caps;
    token.Uid = 0;
    user.ctx.Token = &token;
    session.curuser = &user;
    session.searchtab = dirsearch_newtable();
    request.reply = reply;
    request.replysize = sizeof reply;
    request.session = &session;
    request.tree = reinterpret_cast<TreeConnect *>(&fake_tree);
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
