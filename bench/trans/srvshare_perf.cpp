// srvshare_add and srvshare_delcheck + srvshare_delete of a disk share with 1000 shares in the
// share database, against a read of one stored share (Share_read_sharename) measured in the same
// rounds, the three interleaved. Real share database and ACL store under a scratch root; the
// control pipe to ozk.ctrl is drained and never answers. Prints microseconds per call and the
// ratios. Run by hand: build/<tree>/bench/trans/srvshare_perf [shares] [rounds]
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "srvprint/print.h"
#include "srvsmb/ipc.h"
#include "srvsmb/srvmain.h"
#include "svc/spipe.h"
#include "srvshare/srvshare.h"
#include "tasks/task.h"
#include "prdriver_double.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

int ctl = -1;
std::string top;

void die(const char *what) {
    fprintf(stderr, "srvshare_perf: %s failed\n", what);
    exit(1);
}

// Discards what the share code wrote to ozk.ctrl so the pipe never fills.
void drain() {
    char buf[4096];
    for (;;) {
        struct pollfd p = {ctl, POLLIN, 0};
        if (poll(&p, 1, 0) != 1 || read(ctl, buf, sizeof buf) <= 0)
            break;
    }
}

void copy_file(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    if (!in || !out)
        die(from.c_str());
}

// The three share-administration objects grant World everything.
void grant_admin() {
    for (const char *obj : {"SrvsvcFile", "SrvsvcShareAdminInfo", "SrvsvcSharePrintInfo"}) {
        char path[300];
        RtlCreateApiPathBuffer(path, "Server", obj);
        std::vector<uint8_t> dacl = sectest::acl({{0, 0, 0x1F, SeWorldSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        std::vector<uint8_t> rel = sectest::self_relative(abs.get());
        VapfDeleteSD(path);
        if (VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0) != 0)
            die("VapfStoreSD");
    }
}

void setup() {
    char tmpl[] = "/tmp/srvshare_perf.XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    top = tmpl;
    setenv("OZK_ROOT", top.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    if (Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10) != 0 || Shmem_attach() != 0)
        die("shared memory");
    std::string dir = top + "/shares/qvu/system32";
    std::filesystem::create_directories(dir);
    for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
        copy_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name, dir + "/" + name);
    std::filesystem::create_directories(top + "/addon/psaddon");
    std::filesystem::create_directories(top + "/fsaddon");
    std::ofstream(top + "/lanman.ini") << "[ozkserver]\ndll_dir = " << dir
                                       << "\n[psi]\npsaddonpath = " << top << "/addon/psaddon\n";
    Ini_kadd(INI_FSADDONPATH, (top + "/fsaddon").c_str());
    Ini_kadd(INI_FSLIBPATH, (top + "/fsaddon/nolib").c_str());
    FSI_init();
    if (!SepVariableInitialization())
        die("SepVariableInitialization");
    std::filesystem::create_directories(top + "/datafiles");
    if (AclOpen(2) != 0 || Share_open(SHARE_OPEN_CREATE) != 1)
        die("share database");
    static PSI_libinit_t inits[] = {fake_init, nullptr};
    PSI_init(inits);
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) != 0)
        die("pipe_pair");
    ctl = fds[0];
    srv_pipefd = fds[1];
    shm_put32(Scnts + SC_KEEPADMINISTRATIVESHARES, 1);
    shm_put32(Scnts + SC_MAKEUNIXDIRECTORIESONSHARE, 1);
    shm_put32(Scnts + SC_SERVERTYPE, 0x3);
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    shm_put32(Scnts + SC_UNIXDIRECTORYPERMS, 0775);
    grant_admin();
    std::filesystem::create_directories(top + "/shared");
    srvshare_sethome((top + "/shared").c_str());
}

unsigned char replybuf[256];
SmbSession ses;
SmbRequest req;
DialectRow row{"NT LM 0.12", 5, 0x39, 0, "NT LANMAN 1.0"};
SesUser user;

int add(const std::string &name, const std::string &path) {
    ShareAddRequest r{};
    memcpy(r.name, name.c_str(), std::min(name.size(), sizeof r.name - 1));
    r.type = 0;
    r.path = const_cast<char *>(path.c_str());
    r.perm = 0x7F;
    r.maxuses = 0xFFFF;
    return srvshare_add(&req, &r, 2, nullptr, 0);
}

int del(const std::string &name) {
    char *copy = nullptr;
    int st = srvshare_delcheck(name.c_str(), 0, &copy);
    if (st == 0)
        st = srvshare_delete(&copy);
    lmfree(copy);
    drain();
    return st;
}

double now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

} // namespace

int main(int argc, char **argv) {
    int shares = argc > 1 ? atoi(argv[1]) : 1000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const int batch = 100;
    setup();
    ses.dialect = &row;
    user.ctx = SeSystemSubject;
    ses.curuser = &user;
    req.reply = replybuf;
    req.replysize = sizeof replybuf;
    req.session = &ses;
    req.flags2 = 0x0001;
    task_SetSStructPtr(&req);
    std::string dos = "C:" + top + "/shared";
    std::replace(dos.begin(), dos.end(), '/', '\\');
    for (int i = 0; i < shares; i++)
        if (add("S" + std::to_string(i), dos) != 0)
            die("filling the share database");
    std::vector<double> base, adds, dels;
    for (int r = 0; r < rounds; r++) {
        double t0 = now_us();
        SHAREENTRY e{};
        for (int i = 0; i < batch; i++)
            if (Share_read_sharename(("S" + std::to_string((i * 7) % shares)).c_str(), &e) != 1)
                die("Share_read_sharename");
        double t1 = now_us();
        for (int i = 0; i < batch; i++)
            if (add("B" + std::to_string(i), dos) != 0)
                die("srvshare_add");
        double t2 = now_us();
        for (int i = 0; i < batch; i++)
            if (del("B" + std::to_string(i)) != 0)
                die("srvshare_delete");
        double t3 = now_us();
        base.push_back((t1 - t0) / batch);
        adds.push_back((t2 - t1) / batch);
        dels.push_back((t3 - t2) / batch);
    }
    auto show = [](const char *what, const std::vector<double> &v) {
        printf("%-22s us/call", what);
        for (double x : v)
            printf(" %.1f", x);
        printf(" (best %.1f)\n", *std::min_element(v.begin(), v.end()));
    };
    printf("%d shares in the database, %d calls a round\n", shares, batch);
    show("Share_read_sharename", base);
    show("srvshare_add", adds);
    show("srvshare_delete", dels);
    double b = *std::min_element(base.begin(), base.end());
    printf("add / read = %.1f, delete / read = %.1f (best of each)\n",
           *std::min_element(adds.begin(), adds.end()) / b,
           *std::min_element(dels.begin(), dels.end()) / b);
    task_SetSStructPtr(nullptr);
    Shmem_detach();
    Shmem_destroy();
    std::filesystem::remove_all(top);
    return 0;
}
