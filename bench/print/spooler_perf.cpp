// The spooler's printer answers over 100 print queues (the real print model over the share
// administration tests' print driver double, in a scratch root): EnumPrinters at level 2 after
// a fresh model and again within the stamps (counting the print-system calls of the second),
// and GetPrinter at level 2 from the session's cache after a too-small call. The baseline is the
// model's own queue information of level 3 over the same queues, as remote administration reads
// it. The job side: EnumJobs at level 2 over 1000 jobs of a queue (the model's views from a
// table, so the figure is the spooler's own building and packing) against listing the same
// views, and EnumForms over the 41 built-in and 100 stored forms against reading the 100 stored
// values. A plain program (no Google Benchmark, never registered with CTest).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prdriver_double.h"

#include "core/alloc.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "srvprint/print.h"
#include "srvspool/spjob.h"
#include "srvspool/spool.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"
#include "svc/srvreg.h"
#include "tasks/task.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

// Every print-system call that reads classes, members, printers or requests is counted.
int calls;
int (*real_allclass)(PSI_classstatus **);
int (*real_class)(const char *, PSI_classstatus **);
int (*real_allprinters)(PSI_printerstatus **);
int (*real_printer)(const char *, PSI_printerstatus **);
int (*real_members)(const char *, char ***);
int (*real_classinfo)(const char *, PSI_classinfo **);
int (*real_spooled)(const char *, PSI_jobstatus **);
int (*real_allspooled)(PSI_jobstatus **);
int c_allclass(PSI_classstatus **c) {
    calls++;
    return real_allclass(c);
}
int c_class(const char *n, PSI_classstatus **c) {
    calls++;
    return real_class(n, c);
}
int c_allprinters(PSI_printerstatus **c) {
    calls++;
    return real_allprinters(c);
}
int c_printer(const char *n, PSI_printerstatus **c) {
    calls++;
    return real_printer(n, c);
}
int c_members(const char *n, char ***m) {
    calls++;
    return real_members(n, m);
}
int c_classinfo(const char *n, PSI_classinfo **c) {
    calls++;
    return real_classinfo(n, c);
}
int c_spooled(const char *n, PSI_jobstatus **c) {
    calls++;
    return real_spooled(n, c);
}
int c_allspooled(PSI_jobstatus **c) {
    calls++;
    return real_allspooled(c);
}

// 1000 held jobs of one queue, as views.
int table_jobs(const char *, SpoolerJobView **out) {
    SpoolerJobView **tail = out;
    for (int i = 1; i <= 1000; i++) {
        auto *v = new SpoolerJobView{};
        v->info.jobid = uint16_t(i);
        v->info.priority = 5;
        v->info.position = uint16_t(i);
        v->info.status = 1;
        v->info.size = 4096;
        v->info.user = lmstrdup("TUSER");
        v->info.document = lmstrdup("a document of the bench");
        v->info.queue = lmstrdup("Q050");
        v->info.driver = lmstrdup("HP LaserJet");
        v->client = "CLIENT01";
        *tail = v;
        tail = &v->next;
    }
    return 1;
}

double now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

template <class F> double median_us(int runs, F fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        double a = now_us();
        fn();
        t.push_back(now_us() - a);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool setup(const std::string &root) {
    std::string dlls = root + "/shares/qvu/system32";
    std::string cmd = "mkdir -p '" + dlls + "' '" + root + "/datafiles' '" + root +
                      "/addon/psaddon' '" + root + "/shares/print'";
    if (system(cmd.c_str()) != 0)
        return false;
    for (const char *n : {"lsasrv.dll", "samsrv.dll", "qvumsg.dll", "localspl.dll"}) {
        std::ofstream(dlls + "/" + n, std::ios::binary)
            << slurp(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + n);
    }
    std::ofstream(root + "/lanman.ini") << "[ozkserver]\nlang = C.UTF-8\ndll_dir = " << dlls
                                        << "\n[psi]\npsaddonpath = " << root << "/addon/psaddon\n";
    if (RegInit(0) != 0 || Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1)
        return false;
    REGISTRY_HANDLE *k = nullptr;
    const char *env = "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86";
    std::string path;
    for (const char *p = env;; p++) {
        if (*p == '\\' || !*p) {
            if (T_RegCreateKeyEx(srvreg_hklm(), path.c_str(), 0, "", 0, REG_KEY_ALL_ACCESS, nullptr,
                                 &k, nullptr) != 0)
                return false;
            T_RegCloseKey(k);
        }
        if (!*p)
            break;
        path += *p;
    }
    if (QvuRegSetString(srvreg_hklm(), env, "Directory", "W32X86") != 0)
        return false;
    SHAREENTRY e{};
    strcpy(e.sharename, "print$");
    snprintf(e.physname, sizeof e.physname, "%s/shares/print", root.c_str());
    e.maxusers = 0xFFFF;
    if (Share_write_new(&e, 0) != 1)
        return false;
    real_allclass = table.GetAllClassStatus;
    real_class = table.GetClassStatus;
    real_allprinters = table.GetAllPrinterStatus;
    real_printer = table.GetPrinterStatus;
    real_members = table.GetMembersOfClass;
    real_classinfo = table.GetClassInfo;
    real_spooled = table.GetPrintersSpooledRequests;
    real_allspooled = table.GetAllSpooledRequests;
    table.GetAllClassStatus = c_allclass;
    table.GetClassStatus = c_class;
    table.GetAllPrinterStatus = c_allprinters;
    table.GetPrinterStatus = c_printer;
    table.GetMembersOfClass = c_members;
    table.GetClassInfo = c_classinfo;
    table.GetPrintersSpooledRequests = c_spooled;
    table.GetAllSpooledRequests = c_allspooled;
    static PSI_libinit_t inits[] = {fake_init, nullptr};
    PSI_init(inits);
    if (SpoolerInitialize() != 1)
        return false;
    for (int i = 0; i < 100; i++) {
        char q[16], p[16];
        snprintf(q, sizeof q, "Q%03d", i);
        snprintf(p, sizeof p, "P%03d", i);
        fake.classes[q] = {p};
        SHAREENTRY s{};
        snprintf(s.sharename, sizeof s.sharename, "%.12s", q);
        snprintf(s.physname, sizeof s.physname, "%s", q);
        s.type = 1;
        s.perm = 0x06;
        s.maxusers = 0xFFFF;
        s.stoptime = 1439;
        snprintf(s.queue_remark, sizeof s.queue_remark, "queue %d", i);
        if (Share_write_new(&s, 0) != 1)
            return false;
    }
    fake.stamp++;
    return true;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/spoolperf.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    setenv("OZK_ROOT", root.c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (!setup(root)) {
        fprintf(stderr, "spooler_perf: the scratch installation could not be made\n");
        return 1;
    }
    SpoolerAccessCheck = [](int, uint32_t, const char *, const char *, void *, void *, uint32_t *) {
        return 1;
    };
    SpoolerPrinterSDQuery = [](std::vector<unsigned char> *, const char *, uint32_t) { return 1; };
    std::vector<unsigned char> buf(1 << 20);
    uint32_t needed = 0, returned = 0;
    const int runs = 21;

    // Baseline: the model's queue information of level 3 over every queue, stamps unchanged.
    PrintQueueListInit();
    double base = median_us(runs, [&] {
        PrintQueueRefreshAll();
        for (PrintQueue *q = PrintQueueLookup(nullptr, nullptr); q;
             q = PrintQueueLookup(nullptr, q)) {
            PrintQueueInfo info;
            int spooling = 0;
            if (PrintQueueGetInfo(q, &info, 3, 2, &spooling) == 0)
                PrintQueueInfoFree(&info);
        }
    });
    double cold = median_us(runs, [&] {
        PrintModelReset();
        SpoolerEnumPrinters(0x2, nullptr, 2, buf.data(), uint32_t(buf.size()), &needed, &returned);
    });
    if (returned != 100) {
        fprintf(stderr, "spooler_perf: %u printers listed, not 100\n", returned);
        return 1;
    }
    calls = 0;
    double warm = median_us(runs, [&] {
        SpoolerEnumPrinters(0x2, nullptr, 2, buf.data(), uint32_t(buf.size()), &needed, &returned);
    });
    int warm_calls = calls / runs;

    // GetPrinter from the session's cache: a too-small call, then the retry that is measured.
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    static unsigned char reply[128];
    SmbSession ses{};
    SmbRequest req{};
    req.reply = reply;
    req.replysize = sizeof reply;
    req.session = &ses;
    task_SetSStructPtr(&req);
    SpoolerContextHandle *ctx = nullptr;
    if (SpoolerOpenPrinter("Q050", nullptr, nullptr, 0, &ctx) != 1)
        return 1;
    std::vector<double> t;
    for (int i = 0; i < 201; i++) {
        unsigned char small[8];
        SpoolerGetPrinter(ctx->handle, 2, small, sizeof small, &needed);
        double a = now_us();
        int ok = SpoolerGetPrinter(ctx->handle, 2, buf.data(), needed, &needed);
        t.push_back(now_us() - a);
        if (!ok)
            return 1;
    }
    std::sort(t.begin(), t.end());
    double cached = t[t.size() / 2];
    double built = median_us(runs, [&] {
        SpoolerGetPrinter(ctx->handle, 2, buf.data(), uint32_t(buf.size()), &needed);
    });

    // EnumJobs level 2 over 1000 jobs, against listing the views alone.
    SpoolerJobModel saved = SpoolerJobs;
    SpoolerJobs.list = table_jobs;
    double views = median_us(runs, [&] {
        SpoolerJobView *v = nullptr;
        table_jobs("Q050", &v);
        SpoolerFreeJobViews(v);
    });
    double jobs = median_us(runs, [&] {
        SpoolerEnumJobs(ctx->handle, 0, 1000, 2, buf.data(), uint32_t(buf.size()), &needed,
                        &returned);
    });
    if (returned != 1000) {
        fprintf(stderr, "spooler_perf: %u jobs listed, not 1000\n", returned);
        return 1;
    }
    SpoolerJobs = saved;

    // EnumForms over the built-in and 100 stored forms, against reading the stored values.
    for (int i = 0; i < 100; i++) {
        char name[32];
        snprintf(name, sizeof name, "Bench form %03d", i);
        SpoolerFormInfo1 f = {0, name, 100000 + i, 200000, 0, 0, 100000 + i, 200000};
        if (SpoolerAddForm(ctx->handle, 1, &f) != 1)
            return 1;
    }
    double stored = median_us(runs, [&] {
        REGISTRY_HANDLE *k = nullptr;
        if (T_RegOpenKeyEx(srvreg_hklm(), SpoolerGetGlobals()->forms_key.c_str(), 0, 0x20019, &k) !=
            0)
            return;
        for (uint32_t i = 0;; i++) {
            char n[261];
            unsigned char v[32];
            uint32_t nl = 260, type = 0, size = 32;
            if (T_RegEnumValue(k, i, n, &nl, nullptr, &type, v, &size) != 0)
                break;
        }
        T_RegCloseKey(k);
    });
    double forms = median_us(runs, [&] {
        SpoolerEnumForms(ctx->handle, 1, buf.data(), uint32_t(buf.size()), &needed, &returned);
    });
    if (returned != 141) {
        fprintf(stderr, "spooler_perf: %u forms listed, not 141\n", returned);
        return 1;
    }
    SpoolerClosePrinter(&ctx);
    task_SetSStructPtr(nullptr);
    lmfree(ses.spoolcache);

    printf("baseline: queue information level 3 over 100 queues  %9.1f us  1.00\n", base);
    printf("EnumPrinters level 2, 100 queues, fresh model         %9.1f us  %.2f\n", cold,
           cold / base);
    printf("EnumPrinters level 2, 100 queues, within the stamps   %9.1f us  %.2f  "
           "(%d print-system calls)\n",
           warm, warm / base, warm_calls);
    printf("GetPrinter level 2, built                             %9.1f us  %.3f\n", built,
           built / base);
    printf("GetPrinter level 2, from the cache after a small call %9.1f us  %.3f\n", cached,
           cached / base);
    printf("job views: 1000 jobs listed                           %9.1f us  1.00\n", views);
    printf("EnumJobs level 2, 1000 jobs                           %9.1f us  %.2f\n", jobs,
           jobs / views);
    printf("forms: 100 stored values read                         %9.1f us  1.00\n", stored);
    printf("EnumForms, 41 built-in and 100 stored                 %9.1f us  %.2f\n", forms,
           forms / stored);
    std::string rm = "rm -rf '" + root + "'";
    return system(rm.c_str()) == 0 ? 0 : 1;
}
