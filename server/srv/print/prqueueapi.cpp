// Remote administration of print queues: DosPrintQEnum, GetInfo, Del, Pause, Continue and
// Purge over the print model.
#include "prrap.h"
#include "srvprint/prapi.h"
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "srvsmb/paths.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
// The down-level driver of a queue from the spooler emulation, which replaces this placeholder:
// none yet.
__attribute__((weak)) int SpoolerGetDownLevelDriver(const char *, void **) {
    return -1;
}
}

namespace {

const char *const kQueueDesc[6] = {
    "B13", "B13BWWWzzzzzWW", "B13BWWWzzzzzWN", "zWWWWzzzzWWzzl", "zWWWWzzzzWNzzl", "z"};
constexpr uint32_t kMaxTotal = 65535;

int usual_failure() {
    return PrintSpoolerCheck(0) != 0 ? 2161 : 2140;
}

int not_found(const char *name) {
    if (!name || !*name)
        return 2150;
    if (PrintSpoolerCheck(0) != 0)
        return 2161;
    return PrintQueueLookup(name, nullptr) ? 2140 : 2150;
}

uint32_t strbytes(const char *s) {
    return s ? uint32_t(strlen(s)) + 1 : 1;
}

// A queue's reply record and its jobs.
struct QueueRec {
    PrintQueueInfo info{};
    std::string name, separator, processor, printers;
    std::vector<prrap::JobText> jobs;
    uint32_t total = 0;
    bool cut = false;
    uint32_t o_name = 0, o_sep = 0, o_proc = 0, o_printers = 0, o_params = 0, o_comment = 0,
             o_driver = 0, o_data = 0;
    ~QueueRec() {
        PrintQueueInfoFree(&info);
        for (auto &j : jobs)
            PrintJobInfoFree(&j.info);
    }
};

std::string dospath(SmbRequest *req, const char *s) {
    std::string out = s ? s : "";
    std::vector<char> buf(out.begin(), out.end());
    buf.push_back(0);
    if (req)
        todospath(req, buf.data());
    return buf.data();
}

// Prepares the record of a queue at a level: 0, or -1 for the usual failure.
int prepare(SmbRequest *req, PrintQueue *q, int level, QueueRec *r) {
    std::string qname = q->name;
    if (level == 0 || level == 5) {
        r->name = dospath(req, qname.substr(0, level == 0 ? 12 : 255).c_str());
        if (level == 0 && req) {
            char n[64];
            snprintf(n, sizeof n, "%s", r->name.c_str());
            stocconv(req, n);
            n[12] = 0;
            r->name = n;
        }
        r->total = level == 0 ? 13 : uint32_t(r->name.size()) + 5;
        return 0;
    }
    if (PrintQueueGetInfo(q, &r->info, level, 1, nullptr) != 0)
        return -1;
    PrintQueueInfo &i = r->info;
    r->name = dospath(req, i.name);
    r->separator =
        i.separator && *i.separator ? dospath(req, ("C:" + std::string(i.separator)).c_str()) : "";
    r->processor =
        i.processor && *i.processor ? dospath(req, ("C:" + std::string(i.processor)).c_str()) : "";
    r->printers = i.printers ? i.printers : "";
    if (r->printers == "ozknone")
        r->printers = "";
    if (level == 3)
        for (char &c : r->printers)
            if (c == ' ')
                c = ',';
    bool withsep = i.separator != nullptr;
    if (level <= 2)
        r->total = 44 + (withsep ? uint32_t(r->separator.size()) + 1 : 1) +
                   (withsep ? uint32_t(r->processor.size()) + 1 : 1) +
                   uint32_t(r->printers.size()) + 1 + strbytes(i.parameters) + strbytes(i.comment);
    else
        r->total = 44 + uint32_t(r->name.size()) + 1 +
                   (withsep ? uint32_t(r->separator.size()) + 1 : 1) +
                   (withsep ? uint32_t(r->processor.size()) + 1 : 1) + strbytes(i.parameters) +
                   strbytes(i.comment) + uint32_t(r->printers.size()) + 1 + strbytes(i.driver) + 4;
    if (level != 2 && level != 4)
        return 0;
    // The queue's jobs in list order after sorting; deleted ones are passed over.
    PrintJobSort();
    uint32_t jobs = 0;
    for (PrintJob *j = PrintJobFind(0, qname.c_str(), nullptr); j;
         j = PrintJobFind(0, qname.c_str(), j)) {
        if (j->status & PRJ_DELETED)
            continue;
        prrap::JobText t;
        if (PrintJobGetInfo(j, &t.info, 3) != 0) {
            if (PSI_errno == 20010)
                continue;
            return -1;
        }
        if (level == 2 && t.info.procparams) {
            const char *cop = strstr(t.info.procparams, "COP=");
            if (cop) {
                std::string v = std::string(cop + 4).substr(0, strcspn(cop + 4, " "));
                std::string p = "COPIES=" + v + " " + (t.info.parameters ? t.info.parameters : "");
                char *np = lmstrdup(p.c_str());
                if (np) {
                    lmfree(t.info.parameters);
                    t.info.parameters = np;
                }
            }
        }
        const PrintJobInfo &ji = t.info;
        uint32_t add =
            level == 2
                ? 74 + strbytes(ji.parameters) + strbytes(ji.statustext) + strbytes(ji.comment)
                : 28 + strbytes(ji.user) + strbytes(ji.comment) + strbytes(ji.document);
        if (r->total + add > kMaxTotal) {
            PrintJobInfoFree(&t.info);
            r->cut = true;
            break;
        }
        r->total += add;
        r->jobs.push_back(t);
        t.info = PrintJobInfo{};
        jobs++;
    }
    i.jobs = uint16_t(jobs);
    return 0;
}

void to_pool(prrap::Pool &pool, QueueRec &r, int level) {
    if (level == 0 || level == 1 || level == 2) {
        char n[13];
        snprintf(n, sizeof n, "%.12s", r.name.c_str());
        r.o_name = pool.add(n, 13);
    } else {
        r.o_name = pool.add(r.name.c_str());
    }
    if (level == 0 || level == 5)
        return;
    r.o_sep = pool.add(r.separator.c_str());
    r.o_proc = pool.add(r.processor.c_str());
    r.o_printers = pool.add(r.printers.c_str());
    r.o_params = pool.add(r.info.parameters);
    r.o_comment = pool.add(r.info.comment);
    if (level >= 3) {
        r.o_driver = pool.add(r.info.driver);
        r.o_data = pool.addblock4();
    }
    for (auto &j : r.jobs)
        prrap::job_pool(pool, j, level == 2 ? 1 : 2);
}

void to_cells(prrap::Cells &c, uint32_t base, const QueueRec &r, int level) {
    const PrintQueueInfo &i = r.info;
    c.p(base, r.o_name);
    if (level == 0 || level == 5)
        return;
    if (level <= 2) {
        c.w(0);
        c.w(i.priority);
        c.w(i.start);
        c.w(i.until);
        c.p(base, r.o_sep);
        c.p(base, r.o_proc);
        c.p(base, r.o_printers);
        c.p(base, r.o_params);
        c.p(base, r.o_comment);
        c.w(i.status);
        c.w(level == 2 ? uint16_t(r.jobs.size()) : i.jobs);
    } else {
        c.w(i.priority);
        c.w(i.start);
        c.w(i.until);
        c.w(0);
        c.p(base, r.o_sep);
        c.p(base, r.o_proc);
        c.p(base, r.o_params);
        c.p(base, r.o_comment);
        c.w(i.status);
        c.w(level == 4 ? uint16_t(r.jobs.size()) : i.jobs);
        c.p(base, r.o_printers);
        c.p(base, r.o_driver);
        c.p(base, r.o_data);
    }
    for (auto &j : r.jobs)
        prrap::job_cells(c, base, j, level == 2 ? 1 : 2);
}

bool descs_ok(SmbRequest *req, int level) {
    if (!prrap::ddesc_is(req, kQueueDesc[level]))
        return false;
    if (level == 2 || level == 4) {
        const char *a = req->tr_req ? req->tr_req->adesc : nullptr;
        return a && strcmp(a, prrap::kJobDesc[level == 2 ? 1 : 2]) == 0;
    }
    return true;
}

int reply(SmbRequest *req, std::vector<QueueRec *> &recs, int level, uint16_t h, bool records) {
    prrap::Pool pool;
    uint32_t aux = 0;
    for (size_t k = 0; records && k < recs.size(); k++) {
        to_pool(pool, *recs[k], level);
        aux += uint32_t(recs[k]->jobs.size());
    }
    prrap::Cells c{req};
    uint32_t n = records ? uint32_t(recs.size()) : 0;
    if (pool.failed || !c.alloc(n, aux)) {
        puterror("prqueueapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
        return -1;
    }
    uint32_t base = pool.len ? rap_regblock(req, pool.buf, pool.len) : 0;
    c.w(h);
    for (uint32_t k = 0; k < n; k++)
        to_cells(c, base, *recs[k], level);
    req->rap_entries = n;
    req->rap_auxcount = records ? aux : 0;
    return rap_packreply(req);
}

// Rights on the queue object, the queue, then the operation with its event.
int control(SmbRequest *req, int op, uint32_t event) {
    const char *arg = prrap::argtext(req, prrap::argbase(req));
    if (!arg || strlen(arg) > 255)
        return 2150;
    std::string path = std::string("/print/") + arg;
    if (!prrap::allowed(1, 4, path.c_str()))
        return 5;
    std::string name = arg;
    PrintQueue *q = PrintQueueFind(name.c_str(), op == 5 ? 2 : 0);
    if (!q)
        return not_found(name.c_str());
    std::string qn = q->name;
    if (PrintQueueControl(q, op) != 0)
        return usual_failure();
    WriteSystemPrintLog(2, event, ("queue " + qn).c_str(), (char *)nullptr);
    return 0;
}

} // namespace

static int printq_enum_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    int level = rap_arg(req, b);
    uint16_t len = prrap::buflen(req, b + 1);
    if (!prrap::allowed(0, 2, "/print"))
        return 5;
    if (level > 5)
        return 124;
    if (len && !descs_ok(req, level))
        return 124;
    PrintQueueListInit();
    if (PrintQueueRefreshAll() != 0)
        return usual_failure();
    std::vector<std::string> names;
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList; l = l->next)
        names.push_back(reinterpret_cast<PrintQueue *>(l)->name);
    std::vector<QueueRec *> recs;
    int answer = 0;
    for (auto &n : names) {
        if (!len)
            break;
        PrintQueue *q = PrintQueueLookup(n.c_str(), nullptr);
        if (!q)
            continue;
        QueueRec *r = new QueueRec;
        recs.push_back(r);
        if (prepare(req, q, level, r) != 0) {
            answer = usual_failure();
            break;
        }
    }
    if (answer == 0)
        answer = reply(req, recs, level, uint16_t(names.size()), len != 0);
    for (QueueRec *r : recs)
        delete r;
    return answer;
}

static int printq_getinfo_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    const char *arg = prrap::argtext(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t len = prrap::buflen(req, b + 3);
    if (!arg || strlen(arg) > 255)
        return 2150;
    std::string name = arg;
    std::string path = "/print/" + name;
    if (!prrap::allowed(1, 8, path.c_str()))
        return 5;
    if (level > 5 && level != 52)
        return 124;
    if (len && level != 52 && !descs_ok(req, level))
        return 124;
    PrintQueue *q = PrintQueueFind(name.c_str(), 0);
    if (!q) {
        if (!name.empty() && PrintSpoolerCheck(0) == 0 &&
            !PrintQueueLookup(name.c_str(), nullptr) &&
            (PrintDestLookup(name.c_str(), nullptr) || PrintDestFind(name.c_str(), 0)))
            return 2342;
        return not_found(name.c_str());
    }
    if (level == 52) {
        void *drv = nullptr;
        return SpoolerGetDownLevelDriver(q->name, &drv) == 0 ? 50 : 2140;
    }
    QueueRec r;
    if (prepare(req, q, level, &r) != 0)
        return usual_failure();
    std::vector<QueueRec *> recs = {&r};
    uint32_t h = r.total > kMaxTotal ? kMaxTotal : r.total;
    int answer = reply(req, recs, level, uint16_t(h), len != 0);
    return answer;
}

static int printq_del_body(SmbRequest *req) {
    return control(req, 0, 0x80000004);
}
static int printq_pause_body(SmbRequest *req) {
    return control(req, 1, 0x80000006);
}
static int printq_continue_body(SmbRequest *req) {
    return control(req, 3, 0x80000007);
}
static int printq_purge_body(SmbRequest *req) {
    return control(req, 5, 0x80000008);
}

// Every answer goes out with the reply parameters of the API.
int rap_printq_enum(SmbRequest *req) {
    return prrap::finish(req, printq_enum_body(req));
}
int rap_printq_getinfo(SmbRequest *req) {
    return prrap::finish(req, printq_getinfo_body(req));
}
int rap_printq_del(SmbRequest *req) {
    return prrap::finish(req, printq_del_body(req));
}
int rap_printq_pause(SmbRequest *req) {
    return prrap::finish(req, printq_pause_body(req));
}
int rap_printq_continue(SmbRequest *req) {
    return prrap::finish(req, printq_continue_body(req));
}
int rap_printq_purge(SmbRequest *req) {
    return prrap::finish(req, printq_purge_body(req));
}
