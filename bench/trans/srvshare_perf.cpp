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
#include "srvsmb/spipe.h"
#include "srvtrans/srvshare.h"
#include "tasks/task.h"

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

// A print system without classes or printers (the unit tests' driver double): no share here
// is a queue.
struct Fake {
    std::map<std::string, std::vector<std::string>> classes; // class -> printers
    bool spooler_down = false;
    time_t stamp = 1;
} fake;

char *dup(const std::string &s) {
    return lmstrdup(s.c_str());
}
char **duplist(const std::vector<std::string> &v) {
    char **l = static_cast<char **>(lmcalloc(v.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < v.size(); i++)
        l[i] = dup(v[i]);
    return l;
}
bool is_printer(const std::string &p) {
    for (auto &c : fake.classes)
        for (auto &m : c.second)
            if (m == p)
                return true;
    return false;
}
int d_getdestid(const char *d) {
    return fake.classes.count(d) || is_printer(d) ? 0 : 1;
}
PSI_classstatus *cstatus(const std::string &n) {
    auto *r = static_cast<PSI_classstatus *>(lmcalloc(1, sizeof(PSI_classstatus)));
    r->w[0].text = dup(n);
    return r;
}
int d_allclassstatus(PSI_classstatus **chain) {
    PSI_classstatus *head = nullptr, **tail = &head;
    for (auto &c : fake.classes) {
        *tail = cstatus(c.first);
        tail = reinterpret_cast<PSI_classstatus **>(&(*tail)->w[4].link);
    }
    if (!head) {
        PSI_errno = 20015;
        return -1;
    }
    *chain = head;
    return 0;
}
int d_classstatus(const char *c, PSI_classstatus **cell) {
    if (!fake.classes.count(c)) {
        PSI_errno = 20015;
        return -1;
    }
    *cell = cstatus(c);
    return 0;
}
int d_members(const char *c, char ***m) {
    if (!fake.classes.count(c)) {
        PSI_errno = 20015;
        return -1;
    }
    *m = duplist(fake.classes[c]);
    return 0;
}
int d_classinfo(const char *c, PSI_classinfo **cell) {
    if (!fake.classes.count(c)) {
        PSI_errno = 20015;
        return -1;
    }
    auto *r = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
    r->w[0].text = dup(c);
    r->w[1].list = duplist(fake.classes[c]);
    *cell = r;
    return 0;
}
int d_nojobs(const char *, PSI_jobstatus **) {
    PSI_errno = 20010;
    return -1;
}
int d_noalljobs(PSI_jobstatus **) {
    PSI_errno = 20010;
    return -1;
}
PSI_printerstatus *pstatus(const std::string &n) {
    auto *r = static_cast<PSI_printerstatus *>(lmcalloc(1, sizeof(PSI_printerstatus)));
    r->w[0].text = dup(n);
    return r;
}
int d_allprinterstatus(PSI_printerstatus **chain) {
    PSI_printerstatus *head = nullptr, **tail = &head;
    for (auto &c : fake.classes)
        for (auto &p : c.second) {
            *tail = pstatus(p);
            tail = reinterpret_cast<PSI_printerstatus **>(&(*tail)->w[7].link);
        }
    if (!head) {
        PSI_errno = 20014;
        return -1;
    }
    *chain = head;
    return 0;
}
int d_printerstatus(const char *n, PSI_printerstatus **cell) {
    if (!is_printer(n)) {
        PSI_errno = 20014;
        return -1;
    }
    *cell = pstatus(n);
    return 0;
}
int d_printerinfo(const char *n, PSI_printerinfo **cell) {
    if (!is_printer(n)) {
        PSI_errno = 20014;
        return -1;
    }
    auto *r = static_cast<PSI_printerinfo *>(lmcalloc(1, sizeof(PSI_printerinfo)));
    r->w[0].text = dup(n);
    r->w[2].list = duplist({"simple"});
    *cell = r;
    return 0;
}
int d_ok1(void *) {
    return 0;
}
int d_okdest(const char *) {
    return 0;
}
int d_reject(const char *, const char *) {
    return 0;
}
int d_deleteclass(const char *c) {
    fake.classes.erase(c);
    fake.stamp++;
    return 0;
}
int d_spoolerstatus(void) {
    return fake.spooler_down ? 1 : 0;
}
int d_close(void) {
    return 0;
}
int d_changed(time_t *cell) {
    if (*cell == fake.stamp)
        return 0;
    *cell = fake.stamp;
    return 1;
}

PSI_funcptrs table = [] {
    PSI_funcptrs t = {};
    t.version = 1;
    t.GetDestID = d_getdestid;
    t.GetAllClassStatus = d_allclassstatus;
    t.GetClassStatus = d_classstatus;
    t.GetMembersOfClass = d_members;
    t.GetClassInfo = d_classinfo;
    t.DeleteClass = d_deleteclass;
    t.GetPrintersSpooledRequests = d_nojobs;
    t.GetAllSpooledRequests = d_noalljobs;
    t.GetAllPrinterStatus = d_allprinterstatus;
    t.GetPrinterStatus = d_printerstatus;
    t.GetPrinterInfo = d_printerinfo;
    t.SetPrinterInfo = d_ok1;
    t.SetDestToAccept = d_okdest;
    t.SetDestToReject = d_reject;
    t.GetSpoolerStatus = d_spoolerstatus;
    t.CloseSpooler = d_close;
    t.ClassStatusChanged = d_changed;
    return t;
}();
PSI_libent entries[2] = {{0, "Print driver double", &table, {}}, {0, nullptr, nullptr, {}}};
int fake_init(PSI_libent **out) {
    *out = entries;
    return 0;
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
