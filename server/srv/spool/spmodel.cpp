// The spooler's bridge to the print model: printers are print queues, ports are destinations;
// LAN Manager print errors become the Win32 errors spoolss clients expect.
#include "srvprint/print.h"
#include "srvspool/spool.h"

#include "core/alloc.h"
#include "core/messages.h"
#include "secstore/eventlog.h"
#include "secstore/share.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

uint32_t SpoolerMapPrintError(uint32_t lmerror) {
    switch (lmerror) {
    case 2150: // queue not found
    case 2151: // job not found
        return 1801;
    case 2152: // destination not found
        return 1796;
    case 2153: // destination exists
    case 2154: // queue exists
        return 1802;
    case 2155: // queue full
    case 2156: // no room for the job
    case 2157: // no room for the destination
        return 61;
    case 2160: // print processor not responding
    case 2168: // print processor not found
        return 1798;
    case 2165: // spooler out of memory
        return 14;
    case 2166: // driver not found
        return 1797;
    case 2167: // datatype invalid
        return 1804;
    default:
        return 1906;
    }
}

void SpoolerSetPrintError(uint32_t lmerror) {
    SetLastError(SpoolerMapPrintError(lmerror));
}

void SpoolerQueueLookupError(const char *name, bool dest_case) {
    bool named = name && *name;
    if (PrintSpoolerCheck(0) == -1)
        SpoolerSetPrintError(2161);
    else if (named && PrintQueueLookup(name, nullptr))
        SpoolerSetPrintError(2140);
    else if (named && dest_case && (PrintDestListInit(), PrintDestLookup(name, nullptr)))
        SpoolerSetPrintError(2342);
    else
        SpoolerSetPrintError(2150);
}

uint32_t SpoolerUsualFailure(void) {
    return PrintSpoolerCheck(0) == -1 ? 2161 : 2140;
}

std::string SpoolerJoinDestNames(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) {
        if (!out.empty())
            out += ',';
        out += n == "ozknul" ? "FILE:" : n;
    }
    return out;
}

namespace {

std::vector<std::string> dest_names(char *const *printers) {
    std::vector<std::string> out;
    for (char *const *p = printers; p && *p; p++)
        out.emplace_back(*p);
    return out;
}

// The queue information of level 3 in the spooler's form from the model as it stands: the job
// count as last synchronised, so that listing every queue within the stamps asks the print
// system nothing.
int list_info(PrintQueue *q, PrintQueueInfo *r) {
    *r = PrintQueueInfo{};
    bool ok = (r->name = lmstrdup(q->name)) != nullptr;
    r->jobs = uint16_t(PrintJobCount(q, 0, nullptr));
    ok &= PrintQueuePrinterList(&r->printers, q->printers) == 0;
    uint32_t state = q->status & PRS_STATE;
    r->status = uint16_t(state == 1 ? 1 : state == 3 ? 2 : 0);
    const char *params = "COPIES=1 EJECT=AUTO BANNER=YES";
    const char *driver = nullptr;
    if (PrintQueueSettings *s = q->settings) {
        r->priority = s->priority;
        r->start = s->start;
        r->until = s->until;
        ok &= (r->separator = lmstrdup(s->separator ? s->separator : "")) != nullptr;
        ok &= (r->processor = lmstrdup(q->processor ? q->processor : "")) != nullptr;
        ok &= (r->comment = lmstrdup(s->comment ? s->comment : "")) != nullptr;
        if (s->parameters)
            params = s->parameters;
        driver = s->driver;
    } else {
        r->priority = 5;
        r->until = 1439;
    }
    ok &= PrintFormatOptions(&r->parameters, params, q) == 0;
    if (!driver && (PSI_GetDestName(q->entry, &driver) != 0 || !driver))
        driver = "UNIX_LP";
    ok &= (r->driver = lmstrdup(driver)) != nullptr;
    if (!ok) {
        PrintQueueInfoFree(r);
        return -1;
    }
    return 0;
}

// Fills a view of the queue; false when the model lost the queue or the copies failed. The
// single view synchronises the queue's jobs first; the list form does not.
bool fill_view(PrintQueue *q, SpoolerQueueView *v, bool with_spooling) {
    int spooling = 0;
    std::string name = q->name;
    int rc =
        with_spooling ? PrintQueueGetInfo(q, &v->info, 3, 2, &spooling) : list_info(q, &v->info);
    if (rc != 0)
        return false;
    // The job count may have resynchronised the queue: read the rest afresh.
    if (!(q = PrintQueueLookup(name.c_str(), nullptr)))
        return false;
    try {
        v->ports = SpoolerJoinDestNames(dest_names(q->printers));
        PrintQueueSettings *s = q->settings;
        v->location = s && s->location ? s->location : "";
        v->state = uint16_t(q->status & PRS_STATE);
        v->shared = s && !(s->perm & PRQ_UNSHARED);
        v->has_driver = s && s->driver && *s->driver;
        v->spooling = with_spooling ? uint32_t(spooling) : 0;
    } catch (...) {
        return false;
    }
    return true;
}

SpoolerQueueView *new_view() {
    auto *v = new (std::nothrow) SpoolerQueueView{};
    if (!v)
        SetLastError(14);
    return v;
}

bool exact_dest(const char *name) {
    PrintDest *d = PrintDestLookup(name, nullptr);
    return d && strcmp(d->name, name) == 0;
}

} // namespace

void SpoolerFreeQueueViews(SpoolerQueueView *v) {
    while (v) {
        SpoolerQueueView *next = v->next;
        PrintQueueInfoFree(&v->info);
        delete v;
        v = next;
    }
}

int SpoolerListQueueViews(SpoolerQueueView **out) {
    *out = nullptr;
    if (PrintQueueListInit() != 0 || PrintQueueRefreshAll() != 0) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    // Names first: filling a view resynchronises jobs, which may drop a queue from the list.
    std::vector<std::string> names;
    try {
        for (PrintQueue *q = PrintQueueLookup(nullptr, nullptr); q;
             q = PrintQueueLookup(nullptr, q))
            names.emplace_back(q->name);
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    SpoolerQueueView *head = nullptr, **tail = &head;
    for (const std::string &n : names) {
        PrintQueue *q = PrintQueueLookup(n.c_str(), nullptr);
        if (!q || strcmp(q->name, n.c_str()) != 0)
            continue;
        SpoolerQueueView *v = new_view();
        if (!v) {
            SpoolerFreeQueueViews(head);
            return 0;
        }
        if (!fill_view(q, v, false)) {
            SpoolerFreeQueueViews(v);
            if (PrintQueueLookup(n.c_str(), nullptr)) {
                SpoolerFreeQueueViews(head);
                SetLastError(14);
                return 0;
            }
            continue; // gone while its jobs were counted
        }
        *tail = v;
        tail = &v->next;
    }
    *out = head;
    return 1;
}

SpoolerQueueView *SpoolerGetQueueView(const char *name) {
    PrintQueue *q = name && *name ? PrintQueueFind(name, 0) : nullptr;
    if (!q) {
        SpoolerQueueLookupError(name ? name : "", true);
        return nullptr;
    }
    SpoolerQueueView *v = new_view();
    if (!v)
        return nullptr;
    std::string qname = q->name;
    if (!fill_view(q, v, true)) {
        SpoolerFreeQueueViews(v);
        if (PrintQueueLookup(qname.c_str(), nullptr))
            SetLastError(14);
        else
            SpoolerQueueLookupError(qname.c_str(), false);
        return nullptr;
    }
    return v;
}

int SpoolerEnsureNullDests(void) {
    PrintDestListInit();
    if (exact_dest("ozknul") && exact_dest("ozknone"))
        return 1;
    if (PrintDestCreateDefaults() != 0) {
        SpoolerSetPrintError(2140);
        return 0;
    }
    if (PrintDestRefreshAll() != 0) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    return 1;
}

int SpoolerListPortNames(std::vector<std::string> *names) {
    names->clear();
    if (PrintDestListInit() != 0 || PrintDestRefreshAll() != 0) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    try {
        for (PrintDest *d = PrintDestLookup(nullptr, nullptr); d; d = PrintDestLookup(nullptr, d)) {
            if (strcmp(d->name, "ozknone") == 0)
                continue;
            names->emplace_back(strcmp(d->name, "ozknul") == 0 ? "FILE:" : d->name);
        }
    } catch (...) {
        names->clear();
        SetLastError(14);
        return 0;
    }
    return 1;
}

namespace {

// Minutes of a view in the share's local time: the whole-hour offset taken off, within a day.
uint16_t share_minutes(uint32_t minutes) {
    long t = long(minutes) - 60 * (SpoolerTimeZoneOffset() / 3600);
    if (t > 1439)
        t -= 1440;
    else if (t < 0)
        t += 1440;
    return uint16_t(t);
}

void copy_field(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

// The print share a queue gets when a spooler client first changes it.
bool make_print_share(PrintQueue *q, const SpoolerQueueView *v) {
    SHAREENTRY *sh = Share_se_alloc();
    if (!sh)
        return false;
    memset(sh, 0, sizeof *sh);
    snprintf(sh->sharename, sizeof sh->sharename, "%.12s", q->name);
    copy_field(sh->physname, sizeof sh->physname, q->name);
    sh->type = 1;
    sh->perm = 0x0106;
    sh->maxusers = 0xFFFF;
    sh->priority = uint8_t(v->info.priority ? v->info.priority << 2 : 20);
    sh->starttime = share_minutes(v->info.start);
    sh->stoptime = share_minutes(v->info.until);
    copy_field(sh->separator, sizeof sh->separator, v->info.separator);
    copy_field(sh->parameters, sizeof sh->parameters, v->info.parameters);
    copy_field(sh->queue_remark, sizeof sh->queue_remark, v->info.comment);
    copy_field(sh->remark, sizeof sh->remark, v->info.comment);
    copy_field(sh->driver_data, sizeof sh->driver_data, v->location.c_str());
    bool ok = Share_write_new(sh, 0) == 1;
    Share_se_free(sh);
    return ok;
}

// The driver name and location the queue settings keep for spooler clients.
bool store_driver_location(const char *name, const SpoolerQueueView *v) {
    SHAREENTRY *sh = Share_se_alloc();
    if (!sh)
        return false;
    bool ok = Share_read_physname(name, sh) == 1;
    if (ok) {
        if (v->driver_changed)
            copy_field(sh->driver_name, sizeof sh->driver_name, v->info.driver);
        copy_field(sh->driver_data, sizeof sh->driver_data, v->location.c_str());
        ok = Share_write_entry(sh, 0) == 1;
        if (PrintQueue *q = ok ? PrintQueueLookup(name, nullptr) : nullptr) {
            PrintQueueLoadSettings(sh, q);
            Share_printer_info_changed(&q->sharestamp);
        }
    }
    Share_se_free(sh);
    return ok;
}

} // namespace

int SpoolerUpdateQueue(SpoolerQueueView *v, bool ensure_null_dests) {
    const char *name = v->info.name;
    PrintQueue *q = name && *name ? PrintQueueFind(name, 0) : nullptr;
    if (!q) {
        SpoolerQueueLookupError(name, false);
        return 0;
    }
    std::string qname;
    try {
        qname = q->name;
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    SHAREENTRY *sh = Share_se_alloc();
    if (!sh) {
        SetLastError(14);
        return 0;
    }
    bool has_share = Share_read_physname(qname.c_str(), sh) == 1;
    Share_se_free(sh);
    if (!has_share) {
        if (PrintQueueActivate(q) != 0) {
            SpoolerSetPrintError(SpoolerUsualFailure());
            return 0;
        }
        if (!(q = PrintQueueLookup(qname.c_str(), nullptr)) || !make_print_share(q, v)) {
            SpoolerSetPrintError(2140);
            return 0;
        }
    }
    if (ensure_null_dests && !SpoolerEnsureNullDests())
        return 0;
    if (!(q = PrintQueueFind(qname.c_str(), 0))) {
        SpoolerQueueLookupError(qname.c_str(), false);
        return 0;
    }
    int rc = PrintQueueSetInfo(q, &v->info, 2);
    if (rc == -2) {
        SetLastError(87);
        return 0;
    }
    if (rc != 0 || !store_driver_location(qname.c_str(), v)) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    WriteSystemPrintLog(2, 0x80000009, qname.c_str(), (char *)nullptr);
    return 1;
}

int SpoolerControlQueue(const char *name, int op, uint32_t event) {
    if (!name || !*name) {
        SetLastError(6);
        return 0;
    }
    // A purge looks the queue up without completing a pending deletion.
    PrintQueue *q = PrintQueueFind(name, op == 5 ? 2 : 0);
    if (!q) {
        SpoolerQueueLookupError(name, false);
        return 0;
    }
    if (PrintQueueControl(q, op) != 0) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    WriteSystemPrintLog(2, event, name, (char *)nullptr);
    return 1;
}

int SpoolerCreateQueue(SpoolerQueueView *v, bool shared) {
    const char *name = v->info.name;
    if (!name || !*name) {
        SpoolerSetPrintError(2150);
        return 0;
    }
    PrintQueueListInit();
    if (PrintQueueLookup(name, nullptr) || PrintQueueFind(name, 0)) {
        SpoolerSetPrintError(2154);
        return 0;
    }
    PrintDestListInit();
    if (PrintDestLookup(name, nullptr) || PrintDestFind(name, 0)) {
        SpoolerSetPrintError(2342);
        return 0;
    }
    if (v->info.priority == 0)
        v->info.priority = 5;
    if (!SpoolerEnsureNullDests())
        return 0;
    char **dests = nullptr;
    if (!v->info.printers || PrintStrSplit(v->info.printers, " ", &dests) != 0 || !dests ||
        !dests[0]) {
        PrintStrvFree(dests);
        SetLastError(87);
        return 0;
    }
    for (char **d = dests; *d; d++) {
        PrintDest *pd = PrintDestLookup(*d, nullptr);
        if (pd && strcmp(pd->name, *d) == 0)
            continue;
        SpoolerSetPrintError(strcasecmp(*d, "ozknul") == 0 ? SpoolerUsualFailure() : 2152);
        PrintStrvFree(dests);
        return 0;
    }
    PrintStrvFree(dests);
    int rc = PrintQueueCreate(name, &v->info, 2);
    if (rc != 0) {
        if (rc == -2) {
            SpoolerSetPrintError(6050);
        } else if (rc == -3) {
            SetLastError(87);
        } else {
            SHAREENTRY *sh = Share_se_alloc();
            bool taken = sh && Share_read_physname(name, sh) == 1;
            Share_se_free(sh);
            SpoolerSetPrintError(taken ? 2318 : 2140);
        }
        return 0;
    }
    (void)shared; // the print share itself is the caller's (SpoolerShareAdd)
    v->driver_changed = v->info.driver && *v->info.driver;
    store_driver_location(name, v);
    WriteSystemPrintLog(2, 0x80000002, name, (char *)nullptr);
    return 1;
}

int SpoolerDeleteQueue(const char *name) {
    PrintQueue *q = name && *name ? PrintQueueFind(name, 0) : nullptr;
    if (!q) {
        SpoolerQueueLookupError(name, false);
        return 0;
    }
    std::string qname;
    try {
        qname = q->name;
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    if (PrintQueueControl(q, 0) != 0) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    q = PrintQueueLookup(qname.c_str(), nullptr);
    if (q && (q->status & PRS_STATE) == 3)
        WriteSystemPrintLog(2, 0x80000004, qname.c_str(), (char *)nullptr);
    return 1;
}

// ---- Jobs ---------------------------------------------------------------------------------

namespace {

// The last error of a job that could not be found.
void job_lookup_error(uint32_t job) {
    if (PrintSpoolerCheck(0) == -1)
        SpoolerSetPrintError(2161);
    else if (job && PrintJobFind(int(job), nullptr, nullptr))
        SpoolerSetPrintError(2140);
    else
        SpoolerSetPrintError(2151);
}

SpoolerJobView *job_view(PrintJob *j) {
    auto *v = new (std::nothrow) SpoolerJobView{};
    if (!v) {
        SetLastError(14);
        return nullptr;
    }
    if (PrintJobGetInfo(j, &v->info, 3) != 0) {
        delete v;
        SpoolerSetPrintError(SpoolerUsualFailure());
        return nullptr;
    }
    try {
        const char *c = PrintJobClient(j);
        v->client = c ? c : "";
    } catch (...) {
        SpoolerFreeJobViews(v);
        SetLastError(14);
        return nullptr;
    }
    v->pages = j->pages;
    return v;
}

// A job found for a change: missing or marked deleted (then every spooled job is resynchronised)
// is a failure with its error.
PrintJob *live_job(uint32_t job) {
    PrintJob *j = job ? PrintJobRefresh(int(job)) : nullptr;
    if (!j) {
        job_lookup_error(job);
        return nullptr;
    }
    if (j->status & PRJ_DELETED) {
        PrintJobSync("", PRJK_UNRESOLVED, 0, 0);
        SpoolerSetPrintError(2151);
        return nullptr;
    }
    return j;
}

} // namespace

void SpoolerFreeJobViews(SpoolerJobView *v) {
    while (v) {
        SpoolerJobView *next = v->next;
        PrintJobInfoFree(&v->info);
        delete v;
        v = next;
    }
}

int SpoolerListJobViews(const char *queue, SpoolerJobView **out) {
    *out = nullptr;
    PrintQueue *q = queue && *queue ? PrintQueueFind(queue, 1) : nullptr;
    if (!q) {
        SpoolerQueueLookupError(queue, false);
        return 0;
    }
    std::string qname;
    try {
        qname = q->name;
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    PrintJobSort();
    SpoolerJobView *head = nullptr, **tail = &head;
    for (PrintJob *j = PrintJobFind(0, qname.c_str(), nullptr); j;
         j = PrintJobFind(0, qname.c_str(), j)) {
        SpoolerJobView *v = job_view(j);
        if (!v) {
            SpoolerFreeJobViews(head);
            return 0;
        }
        *tail = v;
        tail = &v->next;
    }
    *out = head;
    return 1;
}

SpoolerJobView *SpoolerGetJobView(uint32_t job) {
    if (job == 0) {
        SpoolerSetPrintError(2151);
        return nullptr;
    }
    PrintJob *j = PrintJobRefresh(int(job));
    if (!j) {
        job_lookup_error(job);
        return nullptr;
    }
    std::string name;
    int kind = PRJK_QUEUE;
    try {
        if (j->queue && j->queue->name) {
            name = j->queue->name;
        } else if (j->dest && j->dest->name) {
            name = j->dest->name;
            kind = PRJK_DEST;
        }
    } catch (...) {
        SetLastError(14);
        return nullptr;
    }
    if (!name.empty())
        PrintJobSync(name.c_str(), kind, 0, 0);
    if (!(j = PrintJobFind(int(job), nullptr, nullptr))) {
        SetLastError(87); // gone while its queue was synchronised
        return nullptr;
    }
    PrintJobSort();
    return job_view(j);
}

int SpoolerSetJobView(uint32_t job, const SpoolerJobView *v) {
    PrintJob *j = live_job(job);
    if (!j)
        return 0;
    j->position = v->info.position;
    j->pages = v->pages;
    switch (PrintJobSetInfo(j, &v->info, 3)) {
    case 0:
        return 1;
    case -2:
        SpoolerSetPrintError(2163);
        return 0;
    case -1:
        SpoolerSetPrintError(PrintSpoolerCheck(0) == -1 ? 2161 : 2140);
        return 0;
    case -4:
        SpoolerSetPrintError(2151);
        return 0;
    default:
        SpoolerSetPrintError(2140);
        return 0;
    }
}

int SpoolerControlJob(uint32_t job, int control, uint32_t event, const char *document,
                      const char *user) {
    if (job == 0)
        return 0;
    PrintJob *j = live_job(job);
    if (!j)
        return 0;
    if (control != 0 && (j->status & PRS_STATE) == 3) {
        SpoolerSetPrintError(2164);
        return 0;
    }
    std::string queue;
    try {
        queue = j->queue && j->queue->name ? j->queue->name : "";
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    if (PrintJobControl(j, control, 1) != 0) {
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
    char id[16];
    snprintf(id, sizeof id, "%u", job);
    const char *doc = document ? document : "";
    if (user)
        WriteSystemPrintLog(4, event, id, doc, user, queue.c_str(), (char *)nullptr);
    else
        WriteSystemPrintLog(4, event, id, doc, (char *)nullptr);
    return 1;
}

int SpoolerRestartJobDest(const SpoolerJobView *v) {
    if ((v->info.status & PRS_STATE) == 0) {
        SetLastError(87); // queued: not printing anywhere
        return 0;
    }
    if (!v->info.printer || !*v->info.printer)
        return 0;
    PrintDestListInit();
    PrintDest *d = PrintDestFind(v->info.printer, 0);
    if (!d) {
        SpoolerSetPrintError(PrintSpoolerCheck(0) == -1                  ? 2161
                             : PrintDestLookup(v->info.printer, nullptr) ? 2140
                                                                         : 2152);
        return 0;
    }
    switch (PrintDestControl(d, 3)) {
    case 0:
        return 1;
    case -2:
        SpoolerSetPrintError(2162);
        return 0;
    case -3:
        SpoolerSetPrintError(2341);
        return 0;
    default:
        SpoolerSetPrintError(SpoolerUsualFailure());
        return 0;
    }
}
