// The server-service enumerations in a scratch installation: NetrShareEnum's builder at level 1
// over 1000 shares (baseline: reading the same 1000 entries from the share database alone), and
// the session builder at level 10 over 1000 sessions of this process, whole and then a resumed
// call served from the session's cache (baseline: the whole build). Bytes per entry are the
// block's size over its entries. Other processes' sessions are not part of this program (the
// message-35 exchange needs the control daemon). A plain program, never registered with CTest.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvshare/ssenum.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"
#include "tasks/task.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

template <typename F> double median_us(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        double a = now_us();
        f();
        t.push_back(now_us() - a);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The records of share level 1 and session level 10 as the builders lay them out.
struct ShareRec {
    char *netname;
    uint32_t type;
    char *remark;
};
struct SessionRec {
    char *cname, *user;
    uint32_t time, idle;
};

int fake_tsdu(int, int) {
    return 0;
}

// No other process answers: message 35 comes back empty.
const McpReply *no_others(int type, const McpPiece *) {
    static McpReply r;
    r = McpReply{};
    r.type = type;
    return &r;
}

bool setup(const std::string &root) {
    std::string dlls = root + "/shares/qvu/system32";
    std::filesystem::create_directories(dlls);
    std::filesystem::create_directories(root + "/datafiles");
    for (const char *n : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
        std::filesystem::copy_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + n,
                                   dlls + "/" + n);
    std::ofstream(root + "/lanman.ini") << "[ozkserver]\ndll_dir = " << dlls << "\n";
    if (!SepVariableInitialization() || Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1)
        return false;
    for (int i = 0; i < 1000; i++) {
        SHAREENTRY e;
        memset(&e, 0, sizeof e);
        snprintf(e.sharename, sizeof e.sharename, "SHARE%04d", i);
        snprintf(e.remark, sizeof e.remark, "share number %d", i);
        snprintf(e.physname, sizeof e.physname, "%s/shares/s%04d", root.c_str(), i);
        e.maxusers = 0xFFFF;
        if (Share_write_new(&e, 0) != 1)
            return false;
    }
    return true;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/rpcsvcperf.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    setenv("OZK_ROOT", root.c_str(), 1);
    if (!setup(root)) {
        fprintf(stderr, "rpcsvc_perf: the scratch installation could not be made\n");
        return 1;
    }
    std::vector<unsigned char> sc(SCNTS_SIZE);
    Scnts = sc.data();
    shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
    srv_transport.tsdusize = fake_tsdu;
    ssenum_mcp.ask = no_others;
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    const int runs = 21;

    // Shares.
    std::vector<unsigned char> work(25 * SHAREENTRY_SIZE);
    double base = median_us(runs, [&] {
        uint32_t key = 0;
        int n = 0;
        while (Share_enum(work.data(), int(work.size()), &key, &n) == 0 && n == 25) {
        }
    });
    uint32_t entries = 0, total = 0, needed = 0, resume = 0;
    void *buf = nullptr;
    double shares = median_us(runs, [&] {
        resume = 0;
        lmfree(buf);
        SsShareEnumBuild(1, 0xFFFFFFFF, SSENUM_WIDE, &buf, &entries, &total, &needed, &resume);
    });
    size_t block = 0;
    for (uint32_t i = 0; i < entries; i++) {
        auto *r = static_cast<ShareRec *>(buf) + i;
        block += sizeof *r + strlen(r->netname) + 1 + strlen(r->remark) + 1;
    }
    lmfree(buf);
    buf = nullptr;
    if (entries != 1000) {
        fprintf(stderr, "rpcsvc_perf: %u shares listed, not 1000\n", entries);
        return 1;
    }
    printf("share enum level 1, 1000 shares: %.0f us (%.2f x the database read of %.0f us), "
           "%zu bytes per entry\n",
           shares, shares / base, base, block / entries);

    // Sessions of this process.
    static DialectRow row{"NT LM 0.12", 5, 0x39, 0, "NT LANMAN 1.0"};
    std::vector<SECURITY_TOKEN> tokens(1000);
    std::vector<SesUser> users(1000);
    std::vector<std::string> names(1000);
    SmbSession *caller = sesalloc(1, 3, "CALLER", "nb");
    for (int i = 0; i < 1000; i++) {
        char client[16];
        snprintf(client, sizeof client, "CLIENT%04d", i);
        names[i] = "user" + std::to_string(i);
        SmbSession *s = sesalloc(1, 10 + i, client, "nb");
        if (!s)
            return 1;
        tokens[i].AccountName = {uint16_t(names[i].size()), uint16_t(names[i].size()),
                                 names[i].data()};
        users[i].ctx.Token = &tokens[i];
        s->curuser = &users[i];
        s->dialect = &row;
    }
    SmbRequest req{};
    req.session = caller;
    task_SetSStructPtr(&req);
    double whole = median_us(runs, [&] {
        resume = 0;
        lmfree(buf);
        SsSessionEnumBuild(10, 0xFFFFFFFF, SSENUM_WIDE, nullptr, nullptr, &buf, &entries, &total,
                           &needed, &resume);
    });
    block = 0;
    for (uint32_t i = 0; i < entries; i++) {
        auto *r = static_cast<SessionRec *>(buf) + i;
        block += sizeof *r + strlen(r->cname) + 1 + strlen(r->user) + 1;
    }
    lmfree(buf);
    buf = nullptr;
    if (entries != 1000) {
        fprintf(stderr, "rpcsvc_perf: %u sessions listed, not 1000\n", entries);
        return 1;
    }
    // The first part (4 KiB) keeps the complete result; the resumed calls come from it.
    resume = 0;
    SsSessionEnumCached(10, 4096, SSENUM_WIDE, nullptr, nullptr, &buf, &entries, &total, &needed,
                        &resume);
    lmfree(buf);
    buf = nullptr;
    uint32_t next = resume;
    double cached = median_us(runs, [&] {
        resume = next;
        lmfree(buf);
        SsSessionEnumCached(10, 4096, SSENUM_WIDE, nullptr, nullptr, &buf, &entries, &total,
                            &needed, &resume);
    });
    lmfree(buf);
    printf("session enum level 10, 1000 sessions: %.0f us whole, %zu bytes per entry; a "
           "resumed 4 KiB part from the cache %.0f us (%.3f x the whole build)\n",
           whole, block / 1000, cached, cached / whole);
    task_SetSStructPtr(nullptr);
    std::filesystem::remove_all(root);
    return 0;
}
