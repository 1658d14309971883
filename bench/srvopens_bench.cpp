// Open files and searches: file-system reads per client read with read-ahead, the work of one
// resumed search batch in large directories, and copy_contents against cp.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/srvparam.h"
#include "tasks/task.h"

#include "srvbench.h"

namespace {

// At namespace scope because the request keeps a pointer to it after setup returns.
unsigned char reply[128];

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    scratch_root("/tmp/srvopens_bench.XXXXXX");
    // Must follow scratch_root, which sets tree_path to the scratch directory.
    tree_path = "/";
    // The segment must be attached before the settings below can be written into it.
    shared_memory(400);
    shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + SC_READAHEADCOUNT, 2);
    shm_put32(Scnts + SC_MAXFILESIZEINKB, 0x400000); // no file-size limit
    shm_put32(Scnts + SC_MAXDIRECTORYBUFFERSIZE, 32768);
    shm_put32(Scnts + SC_SIZEGCBUFFERPOOLINKB, 200);
    shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 3);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    fsi_start();
    Filedata_init();
    seterrfunc(seterror);
    fo_sethook(fo_filedatahook);
    fake_session(reply, sizeof reply, nullptr);
    request.flags2 = 1;
    // Comes after fake_session, which creates and starts the task and fills in the request.
    task_SetSStructPtr(&request);
}

// Creates or empties the file, then writes whole 64 KiB chunks, so a size is rounded up: 100 gives
// 65536 bytes, 0 gives an empty file. The callers' MiB sizes come out exact.
void make_file(const std::string &path, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string chunk(65536, 'r');
    for (size_t done = 0; done < size; done += chunk.size())
        if (write(fd, chunk.data(), chunk.size()) < 0)
            abort();
    close(fd);
}

// Opens the path and enters it in the shared open-file table under its device and inode, then
// stores the entry's id in the OpenFile. Any failure ends the program.
OpenFile *open_registered(const std::string &path, uint32_t access, uint16_t fid) {
    FSI_pathid p;
    if (FSI_getpathid(path.c_str(), FSI_nullstr, 0, &p) != 0)
        abort();
    OpenFile *of = fo_open(&p, access, nullptr, 0, 0);
    struct stat st {};
    st.st_dev = p.xs.st.st_dev;
    st.st_ino = p.xs.st.st_ino;
    int cell = 0, nores = 0;
    int id = Filedata_add(p.xs.st.st_dev, p.xs.st.st_ino, 0, &st, fid, 0x42, 1, 1, &cell, nullptr,
                          &nores, 0);
    // Checked before the cast below, which would turn a negative id into a large valid-looking
    // number.
    if (!of || id < 0)
        abort();
    of->tableid = uint32_t(id);
    return of;
}

// Sequential client reads; the counter is file-system reads per client read.
void BM_SequentialRead(benchmark::State &state) {
    setup();
    uint32_t n = uint32_t(state.range(0));
    std::string path = root + "/seq";
    make_file(path, 32 << 20);
    OpenFile *of = open_registered(path, 0, 7);
    std::string buf(n, '\0');
    uint64_t off = 0, fsireads = 0, reads = 0;
    for (auto _ : state) {
        // Starts over when the next read would pass the end, so each read can return n bytes in
        // full. With n = 100 this happens at offset 33554400, leaving the last 32 bytes unread.
        if (off + n > (32u << 20))
            off = 0;
        // Worked out before the read, from the buffer as it stands: a range not wholly inside it
        // counts as one file-system read. With raoff 8192 and rasize 8192, 100 bytes at 16300 end
        // at 16400, past 16384, and count.
        bool direct = of->rabuf == nullptr || off < of->raoff || off + n > of->raoff + of->rasize;
        if (fo_read(of, buf.data(), n, off, 0, nullptr) != int(n))
            abort();
        fsireads += direct;
        // Read-ahead happens in the deferred work, so a changed buffer offset after Defer.run
        // means one more file-system read. All ones stands for no buffer yet, so the first fill
        // counts too.
        uint64_t before = of->rabuf ? of->raoff : ~0ull;
        Defer.run(&request);
        if (of->rabuf && of->raoff != before)
            fsireads++;
        off += n;
        reads++;
    }
    state.counters["fsi_reads_per_read"] = double(fsireads) / double(reads ? reads : 1);
    fo_close(fo_handle(of, nullptr));
    unlink(path.c_str());
}
BENCHMARK(BM_SequentialRead)->Arg(100)->Arg(4096);

// One FIND_NEXT-style batch of 7 resumed by key; the time per batch should not grow with the
// directory.
void BM_SearchBatch(benchmark::State &state) {
    setup();
    int entries = int(state.range(0));
    std::string dir = root + "/dir" + std::to_string(entries);
    mkdir(dir.c_str(), 0777);
    for (int i = 0; i < entries; i++) {
        std::string p = dir + "/f" + std::to_string(i);
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        close(fd);
    }
    SearchTable *t = static_cast<SearchTable *>(dirsearch_newtable());
    FSI_pathid dp;
    FSI_getpathid(dir.c_str(), FSI_nullstr, 0, &dp);
    DirSearch *s = dirsearch_open(t, &dp, 2);
    int sid = dirsearch_sid(s), resume = 0;
    char name[DIRSEARCH_NAMESIZE];
    FSI_pathid ep;
    for (auto _ : state) {
        // Each batch finds its search again by id, then seeks to the key the last batch ended on;
        // key 0 means start from the beginning and needs no seek.
        s = dirsearch_find(t, sid, nullptr);
        if (resume)
            dirsearch_seek(s, resume);
        dirsearch_setresume(s, 7);
        for (int k = 0; k < 7; k++) {
            resume = dirsearch_next(s, name, &ep, nullptr, nullptr, nullptr);
            // An empty name or a zero key ends the listing. The search is closed and reopened
            // under a new id, so the next batch starts a fresh pass; 10000 files last about 1430
            // batches.
            if (!name[0] || resume == 0) {
                dirsearch_close(s);
                s = dirsearch_open(t, &dp, 2);
                sid = dirsearch_sid(s);
                resume = 0;
                break;
            }
        }
    }
    dirsearch_freetable(t);
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
        abort();
}
BENCHMARK(BM_SearchBatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_CopyContents(benchmark::State &state) {
    setup();
    std::string src = root + "/copysrc", dst = root + "/copydst";
    // The argument is in MiB: 256 << 20 is 268435456 bytes.
    size_t size = size_t(state.range(0)) << 20;
    make_file(src, size);
    for (auto _ : state) {
        // Empties the target each time, so no copy starts with the previous one's data in place.
        make_file(dst, 0);
        OpenFile *a = open_registered(src, 0, 11), *b = open_registered(dst, 2, 12);
        if (copy_contents(a, b, 0, 0, 0) != 0)
            abort();
        // Closing both files every round keeps open files from piling up in a segment sized for
        // 400.
        fo_close(fo_handle(a, nullptr));
        fo_close(fo_handle(b, nullptr));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_CopyContents)->Arg(256)->Unit(benchmark::kMillisecond);

// The yardstick for BM_CopyContents, with the same size and paths. Each round also pays for
// starting a shell and cp; cp truncates the target itself, so it is not emptied here.
void BM_CopyWithCp(benchmark::State &state) {
    setup();
    std::string src = root + "/copysrc", dst = root + "/copydst";
    size_t size = size_t(state.range(0)) << 20;
    make_file(src, size);
    for (auto _ : state)
        if (system(("cp '" + src + "' '" + dst + "'").c_str()) != 0)
            abort();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_CopyWithCp)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace
