// Printer handles: the handle and context records, their check and their release (close, or
// rundown when the client goes away without closing).
#include "srvspool/spool.h"
#include "srvspool/spjob.h"

#include "core/debug.h"
#include "core/messages.h"
#include "secstore/audit.h"
#include "secstore/security.h"

#include <string.h>

#include <new>
#include <string>
#include <unordered_set>

namespace {

uint32_t g_handles;
// The context records handed out: a closed or foreign pointer is refused without being read.
std::unordered_set<const SpoolerContextHandle *> g_contexts;

// Frees what a handle owns, deleting the job of a document or added job left open.
void release(SpoolerHandle *h) {
    SpoolerFreePrinter(h->printer);
    h->printer = nullptr;
    if ((h->doc_state & (SPD_STARTED | SPD_ADDJOB)) && h->job_id)
        SpoolerJobs.control(h->job_id, 0, 0x4000000D, h->document.c_str(), h->client_user.c_str());
    if (h->generate_on_close)
        AdtCloseObjectAuditAlarm(AdtCurrentSubject(), &SePrintSubsystemName, h);
    h->tag = 0;
    delete h;
    g_handles--;
    OZK_TRACE("spooler handles %u\n", g_handles);
}

// Client strings are copied up to this many bytes.
const size_t kClientString = 256;
// The access bit that asks for whatever the caller's access allows.
const uint32_t kMaximumAllowed = 0x02000000;

std::string bounded(const char *s) {
    return s ? std::string(s, strnlen(s, kClientString)) : std::string();
}

// dmSize + dmDriverExtra of a DEVMODE of count bytes, 0 when it cannot hold them.
uint32_t devmode_size(const unsigned char *dm, uint32_t count) {
    if (!dm || count < 72)
        return 0;
    uint32_t n = uint32_t(dm[68] | dm[69] << 8) + uint32_t(dm[70] | dm[71] << 8);
    return n <= count ? n : 0;
}

bool shared_queue(const PrintQueue *q) {
    return q->settings && !(q->settings->perm & PRQ_UNSHARED);
}

SpoolerPrinter *new_printer(const char *name, const PrintQueue *q, bool shared) {
    auto *p = new (std::nothrow) SpoolerPrinter{};
    if (!p) {
        SetLastError(14);
        return nullptr;
    }
    try {
        p->name = name;
    } catch (...) {
        delete p;
        SetLastError(14);
        return nullptr;
    }
    static const uint32_t kStatus[4] = {0, 1, 2, 4};
    p->datatype = "RAW";
    p->status = kStatus[q->status & PRS_STATE];
    p->attributes = shared ? 0x249 : 0x241;
    p->jobs = 9; // not counted at open
    p->driver_flag = q->settings && q->settings->driver && *q->settings->driver ? 2 : 1;
    return p;
}

// The printer of a queue the model finds by that name in any case.
SpoolerPrinter *printer_from_queue(const char *name) {
    if (!name || !*name)
        return nullptr;
    PrintQueue *q = PrintQueueFind(name, 0);
    if (!q) {
        SpoolerQueueLookupError(name, false);
        return nullptr;
    }
    return new_printer(name, q, shared_queue(q));
}

// The printer of a shared queue named exactly so among those with share settings.
SpoolerPrinter *printer_from_shared_queue(const char *name) {
    for (PrintQueue *q = PrintQueueLookup(nullptr, nullptr); q; q = PrintQueueLookup(nullptr, q))
        if (q->settings && strcmp(q->name, name) == 0)
            return shared_queue(q) ? new_printer(name, q, true) : nullptr;
    return nullptr;
}

} // namespace

void SpoolerFreePrinter(SpoolerPrinter *p) {
    if (!p)
        return;
    if (p->driver_data_key)
        T_RegCloseKey(p->driver_data_key);
    if (p->key)
        T_RegCloseKey(p->key);
    delete p;
}

SpoolerPrinter *SpoolerOpenPrinterName(const char *name) {
    SpoolerPrinter *p = printer_from_queue(name);
    if (!p && name && *name) {
        uint32_t err = GetLastError();
        p = printer_from_shared_queue(name);
        if (!p)
            SetLastError(err);
    }
    return p;
}

SpoolerHandle *SpoolerCreateHandle(const char *name, SpoolerPrinter *printer, void *port, void *job,
                                   uint32_t kind, const SpoolerDefaults *defaults,
                                   SpoolerGlobals *globals, uint32_t requested, const void *client,
                                   uint32_t client_level) {
    bool usable = client_level == 0 || (client_level == 1 && client);
    SpoolerHandle *h = SpoolerNewHandleRecord();
    if (!h) {
        SpoolerFreePrinter(printer);
        return nullptr;
    }
    h->printer = printer;
    h->globals = globals;
    try {
        if (kind & SPH_REMOTE) {
            if (!usable) {
                kind |= SPH_OLDDEVMODE;
            } else if (client_level == 1) {
                auto *info = static_cast<const SpoolerClientInfo1 *>(client);
                h->client_machine = bounded(info->machine);
                h->client_user = bounded(info->user);
            }
        }
        h->name = name ? name : "";
    } catch (...) {
        SpoolerDiscardHandle(&h);
        SetLastError(14);
        return nullptr;
    }

    char user[300];
    SpoolerCallerName(user, sizeof user);
    uint32_t mapped = 0, allowed = 0;
    uint8_t audit[2] = {0, 0};
    int ok;
    if (kind & SPH_SERVER) {
        PrintMapGenericMask(0, requested, &mapped);
        ok = SpoolerAccessCheck(0, mapped, user, "/print", h, audit, &allowed);
    } else {
        PrintMapGenericMask(1, requested, &mapped);
        std::string path;
        try {
            path = "/print/" + h->name;
        } catch (...) {
            SpoolerDiscardHandle(&h);
            SetLastError(14);
            return nullptr;
        }
        ok = SpoolerAccessCheck(1, mapped, user, path.c_str(), h, audit, &allowed);
    }
    if (!ok) {
        SpoolerDiscardHandle(&h);
        SetLastError(5);
        return nullptr;
    }
    h->generate_on_close = audit[0] ? 1 : 0;
    // A request for the maximum allowed gets what the access check granted, as an NT open does;
    // the bit itself grants nothing.
    PrintMapGenericMask(1, requested & ~kMaximumAllowed, &h->granted);
    if (requested & kMaximumAllowed)
        h->granted |= allowed & ~kMaximumAllowed;
    h->port = port;
    h->job = job;
    h->kind = kind;
    h->doc_state = 0;
    if (kind & SPH_PRINTER) {
        try {
            uint32_t n = defaults ? devmode_size(defaults->devmode, defaults->devmode_size) : 0;
            if (n)
                h->devmode.assign(defaults->devmode, defaults->devmode + n);
            else if (printer && !printer->devmode.empty())
                h->devmode = printer->devmode;
            if (defaults && defaults->datatype)
                h->datatype = defaults->datatype;
            else if (printer && printer->datatype)
                h->datatype = printer->datatype;
        } catch (...) {
            SpoolerDiscardHandle(&h);
            SetLastError(14);
            return nullptr;
        }
    }
    return h;
}

int SpoolerOpenPrinter(const char *name, const SpoolerDefaults *defaults, const void *client,
                       uint32_t client_level, SpoolerContextHandle **out) {
    *out = nullptr;
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (name && !*name) {
        SetLastError(123);
        return 0;
    }
    if (defaults && defaults->datatype && !SpoolerIsRawDatatype(defaults->datatype)) {
        SetLastError(1804);
        return 0;
    }
    uint32_t access = defaults ? defaults->access : 0;
    SpoolerHandle *h = nullptr;
    if (g && SpoolerIsLocalServer(name, g)) {
        h = SpoolerCreateHandle(g->server_name.c_str(), nullptr, nullptr, nullptr, SPH_SERVER,
                                defaults, g, access ? access : 0x20002, client, client_level);
    } else {
        if (!g || !name) {
            SetLastError(123);
            return 0;
        }
        std::string handle_name;
        SpoolerPrinter *p = nullptr;
        uint32_t kind = SPH_PRINTER;
        bool administer = false;
        try {
            const char *comma = strchr(name, ',');
            if (!strchr(name, '\\') && (p = SpoolerOpenPrinterName(name))) {
                handle_name = name;
            } else if (comma) {
                // Only the "LocalOnly" form opens: there are no port or job objects.
                std::string part(name, size_t(comma - name));
                const char *suffix = comma + 1;
                while (*suffix == ' ')
                    suffix++;
                if (strcmp(suffix, "LocalOnly") == 0) {
                    uint32_t err = GetLastError();
                    if ((p = SpoolerOpenPrinterName(part.c_str())))
                        handle_name = part;
                    else
                        SetLastError(err);
                }
            } else if (name[0] == '\\' && name[1] == '\\') {
                const char *sep = strchr(name + 2, '\\');
                std::string server(name, sep ? size_t(sep - name) : 0);
                if (sep && SpoolerIsLocalServer(server.c_str(), g)) {
                    if ((p = SpoolerOpenPrinterName(sep + 1))) {
                        handle_name = sep + 1;
                        if (!SpoolerCallerIsInteractive())
                            kind |= SPH_REMOTE;
                        administer = !(p->attributes & 0x8);
                    } else {
                        SetLastError(1801);
                    }
                }
            }
        } catch (...) {
            SpoolerFreePrinter(p);
            SetLastError(14);
            return 0;
        }
        if (!p)
            return 0;
        uint32_t requested = (access ? access : 0x8) | (administer ? 0x4 : 0);
        h = SpoolerCreateHandle(handle_name.c_str(), p, nullptr, nullptr, kind, defaults, g,
                                requested, client, client_level);
    }
    if (!h)
        return 0;
    SpoolerContextHandle *ctx = SpoolerWrapHandle(h);
    if (!ctx) {
        SpoolerDiscardHandle(&h);
        SetLastError(14);
        return 0;
    }
    *out = ctx;
    return 1;
}

SpoolerHandle *SpoolerNewHandleRecord(void) {
    auto *h = new (std::nothrow) SpoolerHandle{};
    if (!h) {
        SetLastError(14);
        return nullptr;
    }
    h->tag = SPOOLER_HANDLE_TAG;
    g_handles++;
    return h;
}

uint32_t SpoolerHandleCount(void) {
    return g_handles;
}

int SpoolerCheckHandle(const SpoolerHandle *h, uint32_t excluded) {
    if (!h || h->tag != SPOOLER_HANDLE_TAG || (h->kind & excluded) ||
        ((h->kind & SPH_PRINTER) && !h->printer)) {
        SetLastError(6);
        return 0;
    }
    return 1;
}

SpoolerContextHandle *SpoolerWrapHandle(SpoolerHandle *handle) {
    auto *ctx = new (std::nothrow) SpoolerContextHandle{};
    if (!ctx) {
        SetLastError(14);
        return nullptr;
    }
    try {
        g_contexts.insert(ctx);
    } catch (...) {
        delete ctx;
        SetLastError(14);
        return nullptr;
    }
    ctx->tag = SPOOLER_CONTEXT_TAG;
    ctx->handle = handle;
    return ctx;
}

SpoolerHandle *SpoolerCheckContextHandle(const SpoolerContextHandle *ctx) {
    if (!ctx || !g_contexts.count(ctx) || ctx->tag != SPOOLER_CONTEXT_TAG)
        return nullptr;
    return ctx->handle;
}

int SpoolerReleaseHandle(SpoolerContextHandle *ctx) {
    if (!ctx || !g_contexts.count(ctx) || ctx->tag != SPOOLER_CONTEXT_TAG || !ctx->handle ||
        ctx->handle->tag != SPOOLER_HANDLE_TAG) {
        SetLastError(6);
        return 0;
    }
    release(ctx->handle);
    g_contexts.erase(ctx);
    ctx->tag = 0;
    ctx->handle = nullptr;
    delete ctx;
    return 1;
}

int SpoolerClosePrinter(SpoolerContextHandle **ctx) {
    if (!ctx) {
        SetLastError(6);
        return 0;
    }
    return SpoolerReleaseHandle(*ctx);
}

void SpoolerDiscardHandle(SpoolerHandle **handle) {
    if (!handle || !*handle)
        return;
    SpoolerHandle *h = *handle;
    // Never handed out: no document, no job and no audit of its own.
    h->doc_state = 0;
    h->generate_on_close = 0;
    release(h);
    *handle = nullptr;
}
