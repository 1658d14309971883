// OPEN_ANDX + CLOSE pairs as the server runs them (open_file, the close core and its post-reply
// close), in one process and in four processes sharing the open-file table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "srvcore/closes.h"
#include "srvcore/fileobj.h"
#include "srvcore/openreg.h"
#include "srvcore/opens.h"
#include "srvcore/srvparam.h"
#include "toolscommon/regparm.h"
#include "tasks/task.h"

namespace {
std::string root;
void *filemap;
} // namespace

// The tree as the open and close code sees it: the scratch directory, everything granted.
uint32_t tree_key(const TreeConnect *) {
    return 1;
}
extern "C" {
const char *tree_root(const TreeConnect *) {
    return root.c_str();
}
uint32_t tree_granted(const TreeConnect *) {
    return 0x001F01FF;
}
void *tree_filemap(TreeConnect *) {
    return filemap;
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

unsigned char reply[256];
SmbSession session;
SmbRequest request;
SECURITY_TOKEN token;
SesUser user;
DialectRow row = {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"};
TreeConnect *const tree = reinterpret_cast<TreeConnect *>(&session);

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
    char tmpl[] = "/tmp/opencl_bench.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    if (Shmem_create(20, 20, 20, 64, 2000, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
        abort();
    atexit(cleanup);
    shm_put32(Scnts + RP_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + RP_UNIXFILEPERMS, 02664);
    shm_put32(Scnts + SC_USEOPLOCKS, 1);
    std::string none = root + "/fsaddon";
    mkdir(none.c_str(), 0755);
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
    Filedata_init();
    seterrfunc(seterror);
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    session.dialect = &row;
    session.caps = row.caps;
    token.Uid = 0;
    user.ctx.Token = &token;
    session.curuser = &user;
    request.reply = reply;
    request.replysize = sizeof reply;
    request.session = &session;
    request.tree = tree;
    request.flags2 = 1;
    request.fid = 0xFFFF;
    task_SetSStructPtr(&request);
    filemap = PtrMap.newptrmap(2000);
}

void make_file(const std::string &rel) {
    int fd = open((root + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, "data", 4) != 4)
        abort();
    close(fd);
}

// One OPEN_ANDX (open existing, read/write, additional information) and its CLOSE.
void pair(const char *client) {
    memset(reply, 0, 32);
    OpenRequest b{};
    b.flags = OPENF_INFO;
    b.openmode = 0x42;
    b.openfunc = 0x01;
    b.path = client;
    OpenResult q;
    if (open_file(&request, &b, &q, nullptr, nullptr, 0) != 0)
        abort();
    request.command = 0x04;
    request.words[1] = request.words[2] = 0;
    fid_close(&request, q.fid);
    Defer.run(&request);
}

void BM_OpenClose(benchmark::State &state) {
    setup();
    make_file("one.txt");
    for (auto _ : state)
        pair("\\one.txt");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenClose);

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Pairs per second of nproc processes with two connections each, every connection on a file of
// its own, all through the one open-file table.
void BM_OpenCloseProcesses(benchmark::State &state) {
    setup();
    int nproc = int(state.range(0));
    constexpr int kPairs = 20000;
    for (int c = 0; c < 2 * nproc; c++)
        make_file("f" + std::to_string(c) + ".txt");
    double rate = 0;
    for (auto _ : state) {
        double t0 = now();
        for (int p = 0; p < nproc; p++) {
            if (fork() == 0) {
                std::string a = "\\f" + std::to_string(2 * p) + ".txt";
                std::string b = "\\f" + std::to_string(2 * p + 1) + ".txt";
                for (int i = 0; i < kPairs / 2; i++) {
                    pair(a.c_str());
                    pair(b.c_str());
                }
                _exit(0);
            }
        }
        int st = 0;
        while (wait(&st) > 0)
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
                abort();
        double t = now() - t0;
        state.SetIterationTime(t);
        rate = double(kPairs) * nproc / t;
    }
    state.counters["pairs_per_s"] = rate;
}
BENCHMARK(BM_OpenCloseProcesses)->Arg(1)->Arg(4)->UseManualTime()->Iterations(3);

} // namespace
