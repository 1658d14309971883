// The spooler's bridge to the print model: printers are print queues, ports are destinations;
// LAN Manager print errors become the Win32 errors spoolss clients expect.
#include "srvprint/print.h"
#include "srvprint/spool.h"

#include "core/messages.h"

#include <string.h>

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

// Fills a view of the queue; false when the model lost the queue or the copies failed.
bool fill_view(PrintQueue *q, SpoolerQueueView *v, bool with_spooling) {
    int spooling = 0;
    std::string name = q->name;
    if (PrintQueueGetInfo(q, &v->info, 3, 2, &spooling) != 0)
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
