// Remote administration of print queues: DosPrintQEnum, GetInfo, Del, Pause, Continue and
// Purge over the print model.
#include "prrap.h"
#include "srvtrans/prapi.h"
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "core/ini.h"
#include "core/names.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/share.h"
#include "srvsmb/paths.h"
#include "srvsmb/unixperm.h"

#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Level 52: the down-level driver of the queue, its dependent files as auxiliary records.
int reply52(SmbRequest *req, const SpoolerDriverCopy *d, const char *dir, bool records) {
    const char *texts[] = {d->driver_name, d->driver_file, d->data_file,  d->monitor, dir,
                           d->datatype,    d->help_file,   d->config_file};
    uint32_t total = 140;
    for (const char *t : texts)
        if (t != dir)
            total += uint32_t(strlen(t ? t : "")) + 1;
    for (uint16_t k = 0; k < d->dependents; k++)
        total += uint32_t(strlen(d->dependent[k]));
    prrap::Pool pool;
    uint32_t o[8] = {}, deps[20] = {};
    if (records) {
        for (int k = 0; k < 8; k++)
            o[k] = pool.add(texts[k] ? texts[k] : "");
        for (uint16_t k = 0; k < d->dependents; k++)
            deps[k] = pool.add(d->dependent[k]);
    }
    prrap::Cells c{req};
    uint32_t aux = records ? d->dependents : 0;
    if (pool.failed || !c.alloc(records ? 1 : 0, aux)) {
        puterror("prqueueapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
        return -1;
    }
    uint32_t base = pool.len ? rap_regblock(req, pool.buf, pool.len) : 0;
    c.w(uint16_t(total > 0xFFFF ? 0xFFFF : total));
    if (records) {
        c.w(d->version);
        for (uint32_t k : o)
            c.p(base, k);
        c.w(d->dependents);
        for (uint16_t k = 0; k < d->dependents; k++)
            c.p(base, deps[k]);
    }
    req->rap_entries = records ? 1 : 0;
    req->rap_auxcount = aux;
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

// ---- Client queue records, paths and printers ------------------------------------------------

// The home directory of the account the server runs as.
std::string home() {
    static std::string h;
    if (h.empty()) {
        struct passwd *pw = getpwuid(geteuid());
        h = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : getozkpath();
        while (h.size() > 1 && h.back() == '/')
            h.pop_back();
    }
    return h;
}

// A whole path with "." and ".." taken away by name, without looking at the file system.
std::string lexical(const std::string &p) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string c = p.substr(i, j - i);
        i = j + 1;
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    std::string out;
    for (auto &c : parts)
        out += "/" + c;
    return out.empty() ? "/" : out;
}

// A separator file or print processor by the path rules: 0 with the stored value, else the answer.
int path_rule(const char *v, bool processor, std::string *out) {
    out->clear();
    if (!v)
        return 0;
    if (strlen(v) > 256)
        return 87;
    std::string s = v;
    if (s.size() >= 2 && (s[0] == 'C' || s[0] == 'c') && s[1] == ':')
        s = s.substr(2);
    if (s.empty())
        return 0;
    if (processor &&
        (strcasecmp(s.c_str(), "LMPRINT") == 0 || strcasecmp(s.c_str(), "PMPRINT") == 0))
        return 0;
    if (processor && s.find(' ') != std::string::npos)
        return 87;
    bool whole = s[0] == '/' || s[0] == '\\';
    if (!whole)
        s = home() + "/" + (processor ? "customs" : "spool") + "/" + s;
    if (s.size() > 256)
        return 87;
    for (char &c : s)
        if (c == '\\')
            c = '/';
    if (processor) {
        // Whatever the spelling, a print processor lies under <home>/customs/: by the name as
        // written and by the file it resolves to.
        std::string root = home() + "/customs/";
        if (strncmp(lexical(s).c_str(), root.c_str(), root.size()) != 0)
            return 87;
        char real[PATH_MAX];
        if (!realpath(s.c_str(), real))
            return 2168;
        if (strncmp(real, root.c_str(), root.size()) != 0)
            return 87;
        *out = real;
        return 0;
    }
    char real[PATH_MAX];
    if (realpath(s.c_str(), real))
        s = real;
    // The scheduler prints the separator page as root: the caller must be able to read it.
    FSI_pathid pid;
    if (FSI_getpathid(s.c_str(), FSI_nullstr, 0, &pid) == 0 && pid.xs.valid &&
        unixaccess(&pid, UNIX_READ) != 0) {
        seterror(0, 0, 0);
        return 5;
    }
    *out = s;
    return 0;
}

// The printer rule: 0 with the destinations' own names joined by blanks, else the answer
// (unknown is the answer for an unknown printer).
int printer_rule(const char *v, int unknown, std::string *out) {
    std::string s = v ? v : "";
    if (s.empty())
        s = "ozknone";
    PrintDestCreateDefaults();
    if (PrintDestRefreshAll() != 0)
        return usual_failure();
    for (char &c : s)
        if (c == ',')
            c = ' ';
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos)
            j = s.size();
        std::string n = s.substr(i, j - i);
        i = j + 1;
        if (n.empty())
            continue;
        if (strcasecmp(n.c_str(), "NUL") == 0)
            n = "ozknul";
        PrintDest *d = PrintDestLookup(n.c_str(), nullptr);
        if (!d)
            return unknown;
        if (!out->empty())
            *out += " ";
        *out += d->name;
    }
    return out->empty() ? 87 : 0;
}

// A client's queue record from the send-buffer cells at cell c.
struct ClientQueue {
    std::string name;
    bool hasname = false;
    uint16_t priority = 0, start = 0, until = 0;
    const char *separator = nullptr, *processor = nullptr, *printers = nullptr,
               *parameters = nullptr, *comment = nullptr;
};

int parse_record(SmbRequest *req, uint32_t c, int level, bool validate, ClientQueue *r) {
    if (level == 1) {
        uint32_t ref = rap_arg32(req, c);
        const unsigned char *b = ref ? rap_resolve(req, ref, 13) : nullptr;
        if (b) {
            size_t n = strnlen(reinterpret_cast<const char *>(b), 13);
            if (n > 12)
                return 123;
            char name[64];
            memcpy(name, b, n);
            name[n] = 0;
            ctosconv(req, name);
            r->name = name;
            r->hasname = n > 0;
        }
        r->priority = rap_arg(req, c + 3);
        r->start = rap_arg(req, c + 4);
        r->until = rap_arg(req, c + 5);
        r->separator = prrap::argtext(req, c + 6);
        r->processor = prrap::argtext(req, c + 8);
        r->printers = prrap::argtext(req, c + 10);
        r->parameters = prrap::argtext(req, c + 12);
        r->comment = prrap::argtext(req, c + 14);
    } else {
        const char *n = prrap::argtext(req, c);
        if (n) {
            if (strlen(n) > 255)
                return 123;
            r->name = n;
            r->hasname = *n != 0;
        }
        r->priority = rap_arg(req, c + 2);
        r->start = rap_arg(req, c + 3);
        r->until = rap_arg(req, c + 4);
        r->separator = prrap::argtext(req, c + 6);
        r->processor = prrap::argtext(req, c + 8);
        r->parameters = prrap::argtext(req, c + 10);
        r->comment = prrap::argtext(req, c + 12);
        r->printers = prrap::argtext(req, c + 16);
    }
    if (r->name.find_first_of("/\\") != std::string::npos)
        return 123;
    if (validate) {
        if (!r->hasname)
            return 123;
        uint32_t lim = Scnts ? shm_get32(Scnts + SC_MAXPRINTQUEUENAMELENGTH) : 12;
        int max = level == 1 ? (lim <= 11 ? int(lim) : 12)
                             : (lim <= 254 ? int(lim) : int(r->name.size()));
        if (int(r->name.size()) > max || ValidateName(r->name.c_str(), max) != 0)
            return 123;
    }
    return 0;
}

std::string blanks(const char *s) {
    std::string v = s ? s : "";
    for (char &c : v)
        if (c == ';')
            c = ' ';
    return v;
}

} // namespace

namespace {

int printq_add_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    int level = rap_arg(req, b);
    if (!prrap::allowed(0, 1, "/print"))
        return 5;
    if (level != 1 && level != 3)
        return 124;
    if (!prrap::ddesc_is(req, kQueueDesc[level]))
        return 124;
    ClientQueue cq;
    if (int r = parse_record(req, b + 1, level, true, &cq))
        return r;
    PrintQueueListInit();
    if (PrintQueueLookup(cq.name.c_str(), nullptr) || PrintQueueFind(cq.name.c_str(), 0))
        return 2154;
    if (PrintDestLookup(cq.name.c_str(), nullptr) || PrintDestFind(cq.name.c_str(), 0))
        return 2342;
    if (cq.priority >= 10 || cq.start >= 1440 || cq.until >= 1440)
        return 87;
    std::string sep, proc, printers;
    if (int r = path_rule(cq.separator, false, &sep))
        return r;
    if (int r = path_rule(cq.processor, true, &proc))
        return r;
    if ((cq.parameters && strlen(cq.parameters) > 256) || (cq.comment && strlen(cq.comment) > 48))
        return 87;
    if (int r = printer_rule(cq.printers, level == 3 ? 2152 : 2341, &printers))
        return r;
    std::string params = blanks(cq.parameters);
    PrintQueueInfo info{};
    info.priority = cq.priority ? cq.priority : 5;
    info.start = cq.start;
    info.until = cq.until;
    info.separator = const_cast<char *>(sep.c_str());
    info.processor = const_cast<char *>(proc.c_str());
    info.parameters = const_cast<char *>(params.c_str());
    info.comment = const_cast<char *>(cq.comment ? cq.comment : "");
    info.printers = const_cast<char *>(printers.c_str());
    int rc = PrintQueueCreate(cq.name.c_str(), &info, 1);
    if (rc == -1) {
        SHAREENTRY *sh = Share_se_alloc();
        bool taken = sh && Share_read_physname(cq.name.c_str(), sh) == 1;
        Share_se_free(sh);
        return taken ? 2318 : 2140;
    }
    if (rc == -2)
        return 6050;
    if (rc == -3)
        return 87;
    WriteSystemPrintLog(2, 0x80000002, ("queue " + cq.name).c_str(), (char *)nullptr);
    return 0;
}

int printq_setinfo_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    const char *arg = prrap::argtext(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t parm = rap_arg(req, b + 3);
    if (level != 1 && level != 3)
        return 124;
    if (!arg || strlen(arg) > 255)
        return 2150;
    std::string name = arg;
    if (!prrap::allowed(1, 4, ("/print/" + name).c_str()))
        return 5;
    PrintQueue *q = PrintQueueFind(name.c_str(), 0);
    if (!q)
        return not_found(name.c_str());
    if (!q->settings)
        return usual_failure();
    QueueRec cur;
    if (PrintQueueGetInfo(q, &cur.info, level, 1, nullptr) != 0)
        return usual_failure();
    if (!(q = PrintQueueLookup(name.c_str(), nullptr)))
        return usual_failure();
    PrintQueueInfo ni = cur.info;
    // The current values, unconverted: the stored paths and the printers' own names.
    std::string sep = q->settings->separator ? q->settings->separator : "";
    std::string proc = q->processor ? q->processor : "";
    std::string printers, params, comment = cur.info.comment ? cur.info.comment : "";
    for (char **p = q->printers; p && *p; p++)
        printers += (printers.empty() ? "" : " ") + std::string(*p);
    params = cur.info.parameters ? cur.info.parameters : "";
    const TransRequest *tr = req->tr_req;
    auto word = [&]() -> uint16_t {
        return tr && tr->data && tr->datalen >= 2 ? uint16_t(tr->data[0] | tr->data[1] << 8) : 0;
    };
    const char *text = prrap::argtext(req, b + 4);
    int r = 0;
    switch (parm) {
    case 0: {
        if (!prrap::ddesc_is(req, kQueueDesc[level]))
            return 124;
        ClientQueue cq;
        if ((r = parse_record(req, b + 4, level, false, &cq)))
            return r;
        if (cq.priority >= 10 || cq.start >= 1440 || cq.until >= 1440)
            return 87;
        ni.priority = cq.priority ? cq.priority : 5;
        ni.start = cq.start;
        ni.until = cq.until;
        if (cq.separator && (r = path_rule(cq.separator, false, &sep)))
            return r;
        if (cq.processor && (r = path_rule(cq.processor, true, &proc)))
            return r;
        if (cq.parameters) {
            if (strlen(cq.parameters) > 128)
                return 87;
            params = blanks(cq.parameters);
        }
        if (cq.comment) {
            if (strlen(cq.comment) > 48)
                return 87;
            comment = cq.comment;
        }
        if (cq.printers && (r = printer_rule(cq.printers, 2341, &printers)))
            return r;
        break;
    }
    case 2: {
        uint16_t v = word();
        if (v >= 10)
            return 87;
        ni.priority = v ? v : 5;
        break;
    }
    case 3:
        if (word() >= 1440)
            return 87;
        ni.start = word();
        break;
    case 4: {
        uint16_t v = tr && tr->datalen >= 2 ? word() : 1439;
        if (v >= 1440)
            return 87;
        ni.until = v;
        break;
    }
    case 5:
        if (text && (r = path_rule(text, false, &sep)))
            return r;
        break;
    case 6:
        if ((r = path_rule(text, true, &proc)))
            return r;
        break;
    case 7:
    case 12:
        if ((r = printer_rule(text, 2341, &printers)))
            return r;
        break;
    case 8:
        if (text && strlen(text) > 256)
            return 87;
        params = text && *text ? blanks(text) : "COPIES=1 EJECT=AUTO BANNER=YES";
        break;
    case 9:
        if (text && strlen(text) > 48)
            return 87;
        comment = text ? text : "";
        break;
    case 13:
    case 14:
        return 0;
    default:
        return 87;
    }
    if (!(q = PrintQueueLookup(name.c_str(), nullptr)))
        return usual_failure();
    ni.separator = const_cast<char *>(sep.c_str());
    ni.processor = const_cast<char *>(proc.c_str());
    ni.parameters = const_cast<char *>(params.c_str());
    ni.comment = const_cast<char *>(comment.c_str());
    ni.printers = const_cast<char *>(printers.c_str());
    std::string qn = q->name;
    int rc = PrintQueueSetInfo(q, &ni, 1);
    if (rc == -1)
        return usual_failure();
    if (rc == -2)
        return 87;
    WriteSystemPrintLog(2, 0x80000009, ("queue " + qn).c_str(), (char *)nullptr);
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
        SpoolerDriverCopy *drv = nullptr;
        char *dir = nullptr;
        if (!SpoolerGetDownLevelDriver(q->name, &drv, &dir))
            return 2140;
        int answer = reply52(req, drv, dir, len != 0);
        SpoolerFreeDriverCopy(drv, dir);
        return answer;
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
int rap_printq_add(SmbRequest *req) {
    return prrap::finish(req, printq_add_body(req));
}
int rap_printq_setinfo(SmbRequest *req) {
    return prrap::finish(req, printq_setinfo_body(req));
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
