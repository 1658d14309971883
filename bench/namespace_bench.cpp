// The namespace and copy routines as the server runs them: a wildcard DELETE of 10,000 files,
// COPY of a 1 GiB file and a RENAME of it to another file system (each against cp of the same
// file), and a MOVE of a 10,000-file tree to another file system. The scratch directories are
// under /tmp and /dev/shm (two file systems where /tmp is not a tmpfs); OZK_BENCH_DIR and
// OZK_BENCH_OTHER choose others.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
#include "srvsmb/copymove.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/namespace.h"
#include "srvsmb/openreg.h"
#include "srvsmb/srvparam.h"
#include "tasks/task.h"
#include "core/scnts.h"

#include "srvbench.h"

namespace {

// Calls the server's delete, copy and rename handlers directly in this process, with no client or
// network. setup() runs once and prepares scratch directories, shared memory and a faked session
// whose replies land in a static buffer; each benchmark then builds its files, fills in the
// request or the path ids and calls the routine. Errors are read from the return value or, through
// failed(), from the reply, which is cleared before each call so that an old error is not taken
// for a new one.
std::string other;
unsigned char reply[256];
TreeConnect *const tree = reinterpret_cast<TreeConnect *>(&session);

// A failing command is reported and the benchmark goes on; the caller is not told.
void sh(const std::string &cmd) {
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "failed: %s\n", cmd.c_str());
}

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    const char *base = getenv("OZK_BENCH_DIR");
    const char *obase = getenv("OZK_BENCH_OTHER");
    scratch_root(std::string(base ? base : "/tmp") + "/ns_bench.XXXXXX");
    tree_path = "/";
    other = scratch_dir(std::string(obase ? obase : "/dev/shm") + "/ns_bench.XXXXXX");
    // The security globals take the SID names from the generated message libraries.
    FILE *ini = fopen((root + "/lanman.ini").c_str(), "w");
    if (!ini)
        abort();
    fprintf(ini, "[ozkserver]\ndll_dir = %s/shares/qvu/system32\n", MSGDATA_DIR);
    fclose(ini);
    shared_memory(4000);
    // The settings live in the shared memory, so they follow its creation.
    shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + SC_UNIXFILEPERMS, 02664);
    shm_put32(Scnts + SC_UNIXDIRECTORYPERMS, 0775);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    fsi_start();
    Filedata_init();
    seterrfunc(seterror);
    if (AclOpen(2) != 0)
        abort();
    fake_session(reply, sizeof reply, tree);
    session.searchtab = dirsearch_newtable();
    user.ctx = SeSystemSubject;
    request.flags2 = 1;
    request.fid = 0xFFFF;
    task_SetSStructPtr(&request);
    filemap = PtrMap.newptrmap(2000);
}

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The names are f0.tmp, f1.tmp and so on; the wildcard delete relies on that ending. A short write
// aborts, so each file has its full size.
void make_files(const std::string &dir, int n, size_t size) {
    sh("mkdir -p '" + dir + "'");
    std::string data(size, 'x');
    for (int i = 0; i < n; i++) {
        std::string p = dir + "/f" + std::to_string(i) + ".tmp";
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size()))
            abort();
        close(fd);
    }
}

// Random bytes cannot be compressed or stored as holes, and the sync keeps the writing back of
// this file out of the timed copy.
void make_big(const std::string &p, size_t mib) {
    sh("head -c " + std::to_string(mib) + "M /dev/urandom > '" + p + "'");
    sh("sync");
}

// Bytes 5 to 8 of the reply are the SMB error fields, all zero on success. The code is stored low
// byte first, so 01 00 02 00 prints as "error 01 0002".
bool failed() {
    if (!(reply[5] || reply[6] || reply[7] || reply[8]))
        return false;
    fprintf(stderr, "error %02x %02x%02x\n", reply[5], reply[8], reply[7]);
    return true;
}

void BM_WildcardDelete10000(benchmark::State &state) {
    setup();
    std::string dir = root + "/del";
    char client[1100];
    snprintf(client, sizeof client, "%s/*.tmp", dir.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass deleted them all, so the files are made again outside the timing.
        make_files(dir, 10000, 16);
        memset(reply, 0, 32);
        request.nelems = 1;
        // The length leaves out the terminating null, and the request points at the local buffer
        // rather than owning the text.
        request.elems[0] = {4, uint16_t(strlen(client)), client};
        request.words[0] = 0;
        state.ResumeTiming();
        smb_delete(&request);
        if (failed())
            abort();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WildcardDelete10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A copy of a big file by copy_tree and by cp; seconds of each in the counters.
void copy_pair(benchmark::State &state, const std::string &dstdir, bool rename) {
    setup();
    size_t mib = size_t(state.range(0));
    std::string src = root + "/big.bin";
    make_big(src, mib);
    double ours = 0, cp = 0;
    for (auto _ : state) {
        std::string dst = dstdir + "/big.copy";
        unlink(dst.c_str());
        // Flushes what is still dirty, so that it is not written during the timed part; the same
        // is done before cp below.
        sh("sync");
        double t0 = now();
        FSI_pathid s, d;
        memset(reply, 0, 32);
        FSI_getpathid(src.c_str(), FSI_nullstr, 0, &s);
        FSI_getpathid(dst.c_str(), FSI_nullstr, 0, &d);
        if (rename) {
            // For a rename the looked-up id is dropped and replaced by a zeroed one that carries
            // just the full path.
            memset(&d, 0, sizeof d);
            strcpy(d.fullpath, dst.c_str());
            if (rename_file(&request, &s, &d, 1, 2, 0x104) != 0)
                abort();
        } else {
            int count = 0;
            if (copy_tree(&request, &s, &d, 0, &count) != 0)
                abort();
        }
        double t1 = now();
        // The rename took the source away; it has to come back before cp reads it and before the
        // next iteration. The unlink after it then finds nothing, while in the copy case it
        // removes the copy.
        if (rename)
            sh("mv '" + dst + "' '" + src + "'");
        unlink(dst.c_str());
        sh("sync");
        double t2 = now();
        sh("cp '" + src + "' '" + dst + "' && sync -f '" + dst + "'");
        double t3 = now();
        unlink(dst.c_str());
        ours += t1 - t0;
        cp += t3 - t2;
        // The reported time is that of the server's routine alone; cp shows up in the counters.
        state.SetIterationTime(t1 - t0);
    }
    double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["cp_s"] = cp / n;
    // A ratio of the totals: 4 s against 5 s of cp gives 0.8, so below 1 means faster than cp.
    state.counters["ratio"] = ours / cp;
    // The product is taken before the shift: 2 iterations of 1024 MiB are 2048 << 20 = 2147483648
    // bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib) << 20);
    unlink(src.c_str());
}

void BM_CopyBigFile(benchmark::State &state) {
    setup();
    copy_pair(state, root, false);
}
// copy_pair sets the time of each iteration itself, which needs UseManualTime.
BENCHMARK(BM_CopyBigFile)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RenameBigFileAcross(benchmark::State &state) {
    setup();
    copy_pair(state, other, true);
}
BENCHMARK(BM_RenameBigFileAcross)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_MoveTree10000Across(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        state.PauseTiming();
        sh("rm -rf '" + root + "/tree' '" + other + "/tree'");
        // 100 directories of 100 files each give the 10 000 files checked below.
        for (int d = 0; d < 100; d++)
            make_files(root + "/tree/d" + std::to_string(d), 100, 512);
        // Both trees exist before their path ids are looked up.
        sh("mkdir '" + other + "/tree'");
        FSI_pathid s, d;
        FSI_getpathid((root + "/tree").c_str(), FSI_nullstr, 0, &s);
        FSI_getpathid((other + "/tree").c_str(), FSI_nullstr, 0, &d);
        memset(reply, 0, 32);
        state.ResumeTiming();
        int count = 0;
        // The count has to come to the number of files, without the directories, so a move that
        // leaves some out aborts instead of giving a good time.
        if (copy_tree(&request, &s, &d, COPY_MOVE, &count) != 0 || count != 10000)
            abort();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_MoveTree10000Across)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
