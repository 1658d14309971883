// The file layer's path and name work: ACL checks through the session cache against checks that
// always go to the ACL store, long-name matching on ordinary and adversarial patterns, and path
// building.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/alloc.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/paths.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/wildcard.h"
#include "tasks/task.h"

extern "C" {
const char *tree_root(const TreeConnect *) {
    return "/data";
}
uint32_t tree_granted(const TreeConnect *) {
    return 0x001F01FF;
}
}

namespace {

bool copy_file(const std::string &from, const std::string &to) {
    FILE *in = fopen(from.c_str(), "rb"), *out = fopen(to.c_str(), "wb");
    bool ok = in && out;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, n, out) == n;
    if (in)
        fclose(in);
    if (out)
        fclose(out);
    return ok;
}

std::string bench_root;

// The segment and the private root go when the program ends.
void cleanup() {
    Shmem_destroy();
    if (!bench_root.empty() && system(("rm -rf '" + bench_root + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", bench_root.c_str());
}

SmbSession session;
SmbRequest request;
DialectRow row = {"NT LM 0.12", 5, 0x39, 0x41FD, "NT LANMAN 1.0"};

// A private root with the message libraries, a segment, an empty ACL store and a request
// context of one session.
void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/srvfiles_bench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    bench_root = root;
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dir = root + "/shares/qvu/system32";
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        abort();
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
        if (!copy_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name, dir + "/" + name))
            abort();
    if (Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30) != 0 || Shmem_attach() != 0)
        abort();
    atexit(cleanup);
    if (AclOpen(2) != STATUS_SUCCESS || !SepVariableInitialization())
        abort();
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    session.dialect = &row;
    session.caps = row.caps;
    session.aclcache = aclcache_new(6);
    request.session = &session;
    task_SetSStructPtr(&request);
}

void BM_AccessCheck(benchmark::State &state) {
    setup();
    shm_put32(Scnts + SC_ACLCACHESIZE, uint32_t(state.range(0)));
    const char *path = "/data/projects/report.doc";
    for (auto _ : state) {
        ACCESS_MASK granted;
        NTSTATUS status;
        uint8_t audit[2];
        benchmark::DoNotOptimize(accesscheck(path, nullptr, &SeSystemSubject, 0x120089, 0,
                                             &SepFileMapping, nullptr, &granted, &status, audit));
    }
    state.SetLabel(state.range(0) ? "AclCacheSize 6" : "AclCacheSize 0");
}
BENCHMARK(BM_AccessCheck)->Arg(6)->Arg(0);

void BM_DosmatchOrdinary(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(dosmatch("quarterly report 2026.txt", "*report*.txt"));
}
BENCHMARK(BM_DosmatchOrdinary);

// Many stars before a character the name lacks: a backtracking walk would take exponential time.
void BM_DosmatchAdversarial(benchmark::State &state) {
    std::string name(size_t(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(dosmatch(name.c_str(), "*a*a*a*a*a*a*a*b"));
}
BENCHMARK(BM_DosmatchAdversarial)->Arg(64)->Arg(255);

void BM_Buildpath(benchmark::State &state) {
    setup();
    char dst[SRV_PATHSIZE];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            buildpath(&request, "\\Projects\\2026\\..\\Reports\\Q4.DOC", dst, "/data"));
}
BENCHMARK(BM_Buildpath);

} // namespace
