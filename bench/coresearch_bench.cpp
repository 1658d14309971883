// Core search and information commands: QUERY_INFORMATION requests per second, and core SEARCH
// at the entry cap over a directory of 100,000 files resumed by key, with the file-system
// directory reads each request costs.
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
#include "secstore/acl.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/fileinfo.h"
#include "srvsmb/search.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "tasks/task.h"
#include "core/scnts.h"

#include "srvbench.h"

// The share's name and flags of the benchmark's token tree; it has no flags.
extern "C" const char *tree_sharename(const TreeConnect *) {
    return "disk";
}
extern "C" uint8_t *tree_flagsp(TreeConnect *) {
    return nullptr;
}

namespace {

std::string share;
char tree_token;
unsigned char reply[SMB_REQBUF_SIZE];
uint64_t getdents_calls;
int (*real_getdents)(FSI_fid *, char *, int, uint32_t *, int, int *, int *);

int counting_getdents(FSI_fid *f, char *buf, int size, uint32_t *off, int filter, int *result,
                      int *end) {
    getdents_calls++;
    return real_getdents(f, buf, size, off, filter, result, end);
}

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    scratch_root("/dev/shm/coresearch_bench.XXXXXX");
    share = root + "/share";
    tree_path = share;
    mkdir(share.c_str(), 0777);
    shared_memory(400);
    shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
    shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 3);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    shm_put32(Scnts + SC_MAXDIRECTORYBUFFERSIZE, 32768);
    shm_put32(Scnts + SC_SIZEGCBUFFERPOOLINKB, 200);
    fsi_start();
    Filedata_init();
    seterrfunc(seterror);
    real_getdents = UFS_funcptrs.getdents;
    UFS_funcptrs.getdents = counting_getdents;
    fake_session(reply, sizeof reply, reinterpret_cast<TreeConnect *>(&tree_token));
    session.searchtab = dirsearch_newtable();
    request.flags2 = 0;
    task_SetSStructPtr(&request);
}

// A fresh reply for the next request of the same words and elements.
void fresh_reply(uint8_t cmd) {
    memset(reply, 0, 40);
    memcpy(reply, "\xffSMB", 4);
    reply[4] = cmd;
    reply[9] = 0x80;
    request.command = cmd;
    request.wordcount = reply + 32;
    request.wp = reply + 33;
}

void BM_QueryInformation(benchmark::State &state) {
    setup();
    std::string p = share + "/queried.txt";
    int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    close(fd);
    static char path[] = "\\queried.txt";
    request.nelems = 1;
    request.elems[0] = {4, uint16_t(strlen(path)), path};
    for (auto _ : state) {
        fresh_reply(0x08);
        request.rwordcount = 10;
        smb_getattr(&request);
        if (reply[5] || request.rwords[0] != 0x20)
            abort();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    unlink(p.c_str());
}
BENCHMARK(BM_QueryInformation);

// One SEARCH request each: MaxCount beyond the cap, resumed with the last key of the one before;
// a search that ended starts again.
void BM_CoreSearchAtCap(benchmark::State &state) {
    setup();
    int entries = int(state.range(0));
    // Made once: the benchmark runs this function several times and searches stay open.
    std::string dir = share + "/d" + std::to_string(entries);
    struct stat st;
    bool made = stat(dir.c_str(), &st) == 0;
    mkdir(dir.c_str(), 0777);
    for (int i = 0; !made && i < entries; i++) {
        char name[32];
        snprintf(name, sizeof name, "/e%06d.dat", i);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
        close(fd);
    }
    uint16_t keylen = 0;
    static char pattern[64];
    snprintf(pattern, sizeof pattern, "\\d%d\\*.*", entries);
    static unsigned char key[SEARCH_KEYSIZE];
    uint64_t listed = 0, requests = 0;
    getdents_calls = 0;
    for (auto _ : state) {
        fresh_reply(0x81);
        request.nwords = 2;
        request.words[0] = 0xFFFF;
        request.words[1] = 0;
        request.nelems = 2;
        request.elems[0] = {4, uint16_t(strlen(pattern)), pattern};
        request.elems[1] = {5, keylen, reinterpret_cast<char *>(key)};
        smb_search(&request);
        Defer.run(&request);
        if (reply[5])
            abort();
        uint16_t n = smb_get16(reply + 33);
        listed += n;
        requests++;
        const unsigned char *last = reply + 33 + 2 + 2 + 3 + SEARCH_ENTRYSIZE * (n ? n - 1 : 0);
        if (n == 0 || smb_get16(last + SEARCH_KEY_INDEX) == 0) {
            keylen = 0;
        } else {
            memcpy(key, last, SEARCH_KEYSIZE);
            keylen = SEARCH_KEYSIZE;
        }
    }
    state.SetItemsProcessed(int64_t(listed));
    state.counters["entries_per_request"] = double(listed) / double(requests ? requests : 1);
    state.counters["getdents_per_request"] =
        double(getdents_calls) / double(requests ? requests : 1);
}
BENCHMARK(BM_CoreSearchAtCap)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
