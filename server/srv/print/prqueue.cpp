// Print queues: a print-system class with the print share whose path is its name. The list is
// kept in step with the print system (class-status stamp) and the share database (printer-share
// change counter); queue parameters are parsed and formatted here.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "secstore/share.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool queue_init;
time_t list_classstamp;
uint32_t list_sharestamp;

constexpr const char *kDefaultParams = "COPIES=1 EJECT=AUTO BANNER=YES";
constexpr int kParseCopy = 131;
constexpr int kEnumBatch = 64;

bool name_eq(const char *a, const char *b, size_t n, bool nocase) {
    if (n)
        return nocase ? strncmpi(a, b, int(n)) == 0 : strncmp(a, b, n) == 0;
    return nocase ? strcmpi(a, b) == 0 : strcmp(a, b) == 0;
}

// A copy of a share text field of at most n bytes (the field need not be terminated).
char *field(const char *s, size_t n) {
    size_t len = strnlen(s, n);
    if (!len)
        return nullptr;
    char *c = static_cast<char *>(lmmalloc(len + 1));
    if (c) {
        memcpy(c, s, len);
        c[len] = 0;
    }
    return c;
}

// Jobs of a queue leave the model with it.
void free_queue_jobs(const char *name) {
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        l = l->next;
        if ((j->queue && j->queue->name && strcmp(j->queue->name, name) == 0) ||
            (j->dest && j->dest->name && strcmp(j->dest->name, name) == 0))
            PrintJobUnlinkFree(j);
    }
}

void drop_queue(PrintQueue *q) {
    bool had = q->settings != nullptr;
    char *n = lmstrdup(q->name);
    if (n)
        free_queue_jobs(n);
    PrintListUnlink(&q->link);
    if (had && n)
        Share_delete_sharename(n);
    lmfree(n);
    PrintRecordFree(q, PRK_QUEUE);
}

// The value after keyword kw (up to the next blank) in a bounded copy, or null when missing.
const char *option(const char *copy, const char *kw, char *val, size_t vsize) {
    const char *p = PrintStrFind(copy, kw, 1);
    if (!p)
        return nullptr;
    p += strlen(kw);
    size_t n = strcspn(p, " ");
    if (n >= vsize)
        n = vsize - 1;
    memcpy(val, p, n);
    val[n] = 0;
    return val;
}

// Walks the share database in batches; fn gets each entry. -1 when the enumeration fails.
template <typename F> int each_share(F fn) {
    void *buf = lmmalloc(size_t(kEnumBatch) * SHAREENTRY_SIZE);
    if (!buf)
        return -1;
    uint32_t resume = 0;
    int rc = 0;
    for (;;) {
        int count = -1;
        Share_enum(buf, kEnumBatch * SHAREENTRY_SIZE, &resume, &count);
        if (count < 0) {
            rc = -1;
            break;
        }
        for (int i = 0; i < count; i++) {
            SHAREENTRY *e = reinterpret_cast<SHAREENTRY *>(static_cast<char *>(buf) +
                                                           size_t(i) * SHAREENTRY_SIZE);
            e->sharename[sizeof e->sharename - 1] = 0;
            e->physname[sizeof e->physname - 1] = 0;
            if (e->sharename[0])
                strlower(e->sharename);
            fn(e);
        }
        if (count < kEnumBatch)
            break;
    }
    lmfree(buf);
    return rc;
}

} // namespace

extern "C" {

void print_queue_reset(void) {
    queue_init = false;
    list_classstamp = 0;
    list_sharestamp = 0;
}

int PrintQueueListInit(void) {
    if (queue_init)
        return 0;
    queue_init = true;
    PrintQueueList.next = PrintQueueList.prev = &PrintQueueList;
    list_classstamp = 0;
    list_sharestamp = 0;
    return PrintQueueRefreshAll();
}

PrintQueue *PrintQueueLookup(const char *name, PrintQueue *after) {
    PrintLink *start = after ? after->link.next : PrintQueueList.next;
    if (!name || !*name)
        return start == &PrintQueueList ? nullptr : reinterpret_cast<PrintQueue *>(start);
    size_t n = strlen(name);
    char lower[256];
    bool haslower = false;
    if (n < sizeof lower && n != 12) {
        for (size_t i = 0; i <= n; i++)
            lower[i] = char(tolower(static_cast<unsigned char>(name[i])));
        haslower = strcmp(lower, name) != 0;
    }
    for (int pass = 0; pass < 3; pass++) {
        const char *want = name;
        bool nocase = false;
        if (n == 12) {
            if (pass == 2)
                break;
            nocase = pass == 1;
        } else if (pass == 1) {
            if (!haslower)
                continue;
            want = lower;
        } else if (pass == 2) {
            nocase = true;
        }
        for (PrintLink *l = start; l != &PrintQueueList; l = l->next) {
            PrintQueue *q = reinterpret_cast<PrintQueue *>(l);
            if (q->name && name_eq(q->name, want, n == 12 ? 12 : 0, nocase))
                return q;
        }
    }
    return nullptr;
}

int PrintQueueResolve(const char *name, PrintNode **out, int refresh) {
    if (!name)
        return 0;
    PrintQueue *q = PrintQueueLookup(name, nullptr);
    if (!q && refresh)
        q = PrintQueueFind(name, 0);
    if (!q)
        return 0;
    *out = reinterpret_cast<PrintNode *>(q);
    return 1;
}

PrintQueue *PrintQueueFind(const char *name, int kind) {
    if (!name || !*name)
        return nullptr;
    bool fresh = !queue_init;
    if (PrintQueueListInit() != 0 && fresh)
        return nullptr;
    PrintQueue *q = PrintQueueLookup(name, nullptr);
    if (q) {
        bool classes = PSI_ClassStatusChanged(&q->classstamp) == 1;
        if (classes) {
            PSI_classstatus *cs = nullptr;
            if (PSI_GetClassStatus(q->entry, q->name, &cs) != 0) {
                char *n = lmstrdup(q->name);
                PrintReportError(n);
                lmfree(n);
                // The error report may have removed the queue.
                if ((q = PrintQueueLookup(name, nullptr)))
                    q->classstamp = 0;
                return nullptr;
            }
            PrintQueueReadMembers(q, cs);
            PSI_FreeClassStatus(cs);
        }
        bool shares = Share_printer_info_changed(&q->sharestamp) == 1;
        if (shares && PrintQueueReloadShare(q) != 0)
            q->sharestamp = 0;
        if (classes && !shares)
            PrintQueueStatusFromSettings(q);
        if (kind != 2 && (q->status & PRS_STATE) == 3) {
            char *n = lmstrdup(q->name);
            if (!n)
                return nullptr;
            PrintQueueControl(q, 0);
            q = PrintQueueLookup(n, nullptr);
            lmfree(n);
            if (!q)
                return nullptr;
        }
    } else {
        if (fresh || PrintQueueRefreshAll() != 0)
            return nullptr;
        if (!(q = PrintQueueLookup(name, nullptr)))
            return nullptr;
    }
    if (kind == 1) {
        char *n = lmstrdup(q->name);
        if (!n)
            return nullptr;
        PrintJobSync(n, PRJK_QUEUE, 0, 0);
        q = PrintQueueLookup(n, nullptr);
        lmfree(n);
    }
    return q;
}

int PrintQueueRefreshAll(void) {
    bool classes = PSI_ClassStatusChanged(&list_classstamp) == 1;
    if (classes && PrintQueueReadClasses() != 0)
        list_classstamp = 0;
    bool shares = Share_printer_info_changed(&list_sharestamp) == 1;
    if (shares && PrintQueueReloadShares() != 0)
        list_sharestamp = 0;
    if (!classes && !shares) {
        PrintQueueFinishDeletes();
        return 0;
    }
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList;) {
        PrintQueue *q = reinterpret_cast<PrintQueue *>(l);
        l = l->next;
        if (classes && !shares)
            PrintQueueStatusFromSettings(q);
        if (shares && !classes)
            q->status |= PRS_SEEN;
        if (!(q->status & PRS_SEEN)) {
            PSI_libent *e = nullptr;
            int r = PSI_GetDestID(q->name, &e);
            if (r != 0) {
                if (r != 1 && (PSI_errno == 20002 || PSI_errno == 20000))
                    return -1;
                // Only a class no spooler claims is gone; other failures keep the queue.
                if (r == 1) {
                    char *n = lmstrdup(q->name);
                    if (n)
                        PrintJobSync(n, PRJK_QUEUE, 0, 0);
                    lmfree(n);
                    drop_queue(q);
                    l = PrintQueueList.next;
                    continue;
                }
            }
        }
    }
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList; l = l->next)
        reinterpret_cast<PrintQueue *>(l)->status &= ~uint32_t(PRS_SEEN);
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList;) {
        PrintQueue *q = reinterpret_cast<PrintQueue *>(l);
        l = l->next;
        if ((q->status & PRS_STATE) == 3) {
            PrintQueueFinishDelete(q);
            l = PrintQueueList.next;
            // A queue still pending is passed over on the next walk.
            while (l != &PrintQueueList &&
                   (reinterpret_cast<PrintQueue *>(l)->status & PRS_STATE) == 3 &&
                   PrintJobCount(reinterpret_cast<PrintQueue *>(l), 0, nullptr) > 0)
                l = l->next;
        }
    }
    return 0;
}

void PrintQueueFinishDelete(PrintQueue *q) {
    char *n = lmstrdup(q->name);
    if (!n)
        return;
    PrintJobSync(n, PRJK_QUEUE, 0, 0);
    q = PrintQueueLookup(n, nullptr);
    lmfree(n);
    if (q && PrintJobCount(q, 0, nullptr) == 0)
        PrintQueueControl(q, 0);
}

void PrintQueueFinishDeletes(void) {
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList;) {
        PrintQueue *q = reinterpret_cast<PrintQueue *>(l);
        l = l->next;
        if ((q->status & PRS_STATE) == 3 && PrintJobCount(q, 0, nullptr) == 0) {
            PrintQueueFinishDelete(q);
            l = PrintQueueList.next;
        }
    }
}

int PrintQueueReadClasses(void) {
    PSI_classlist *list = nullptr;
    if (PSI_GetAllClassStatus(&list) != 0) {
        if (PSI_errno == 20015)
            return 0;
        PrintReportError(nullptr);
        return -1;
    }
    int rc = 0;
    for (PSI_classlist *cl = list; cl && rc == 0; cl = cl->next) {
        for (auto *cs = static_cast<PSI_classstatus *>(cl->chain); cs;
             cs = static_cast<PSI_classstatus *>(cs->w[4].link)) {
            const char *name = cs->w[0].text;
            if (!name)
                continue;
            PrintQueue *q = PrintQueueLookup(name, nullptr);
            if (!q || strcmp(q->name, name) != 0) {
                q = static_cast<PrintQueue *>(PrintRecordAlloc(PRK_QUEUE));
                if (!q || !(q->name = lmstrdup(name))) {
                    PrintRecordFree(q, PRK_QUEUE);
                    rc = -1;
                    break;
                }
                q->entry = cl->entry;
                q->copies = 1;
                PrintListAppend(&PrintQueueList, &q->link);
            }
            PrintQueueReadMembers(q, cs);
            q->classstamp = list_classstamp;
            q->status |= PRS_SEEN;
        }
    }
    PSI_FreeClassStatusList(list);
    return rc;
}

int PrintQueueReadMembers(PrintQueue *q, const PSI_classstatus *cs) {
    Fdfuncs_use(1);
    PrintStrvFree(q->printers);
    q->printers = nullptr;
    char **members = nullptr;
    if (PSI_GetMembersOfClass(q->entry, q->name, &members) != 0) {
        PrintReportError(q->name);
        return -1;
    }
    q->printers = members;
    q->status = (q->status & ~uint32_t(0xFFFF)) | (q->status & PRS_SEEN);
    if (cs && (cs->w[1].num & 0x01))
        q->status |= 2;
    return 0;
}

int PrintQueueLoadSettings(const SHAREENTRY *sh, PrintQueue *q) {
    bool looked = false;
    if (!q) {
        q = PrintQueueLookup(sh->sharename, nullptr);
        if (!q) {
            PSI_libent *e = nullptr;
            int r = PSI_GetDestID(sh->sharename, &e);
            if (r == 0)
                return 0;
            if (r == 1) {
                // No spooler claims the name: the print share is stale.
                Share_delete_sharename(sh->sharename);
                return 0;
            }
            // Any failure (scheduler away, no memory, no permission) keeps the share.
            return -1;
        }
        looked = true;
    }
    if (!q->settings) {
        q->settings = static_cast<PrintQueueSettings *>(lmcalloc(1, sizeof(PrintQueueSettings)));
        if (!q->settings)
            return -1;
    }
    PrintQueueSettings *s = q->settings;
    lmfree(s->separator);
    lmfree(s->comment);
    lmfree(s->parameters);
    lmfree(s->driver);
    lmfree(s->location);
    s->separator = field(sh->separator, sizeof sh->separator);
    s->comment = field(sh->queue_remark, sizeof sh->queue_remark);
    s->parameters = field(sh->parameters, sizeof sh->parameters);
    s->driver = field(sh->driver_name, sizeof sh->driver_name);
    s->location = field(sh->driver_data, sizeof sh->driver_data);
    s->priority = sh->priority;
    s->start = sh->starttime;
    s->until = sh->stoptime;
    s->perm = sh->perm;
    lmfree(q->processor);
    q->processor = field(sh->cmdstring, sizeof sh->cmdstring);
    PrintQueueStatusFromShare(sh, q);
    if (looked)
        q->sharestamp = list_sharestamp;
    return 0;
}

namespace {
void status_rules(PrintQueue *q, uint16_t w, const char *processor, const char *params) {
    bool missing = processor && *processor && access(processor, X_OK) != 0;
    if (!(w & PRSH_PENDDEL) && ((q->status & 2) || missing))
        q->status |= 2;
    else if (w & PRSH_PAUSED)
        q->status |= 1;
    else if (w & PRSH_PENDDEL)
        q->status |= 3;
    if (w & PRSH_UNSHARED)
        q->status |= PRQ_UNSHARED;
    uint32_t bits = 0;
    PrintParseOptions(params, &q->copies, &bits, &q->datatypes, nullptr, q);
    q->status = (q->status & ~uint32_t(PRQ_EJECT | PRQ_BANNER)) | bits;
}
} // namespace

int PrintQueueHalted(const char *name) {
    // Found as the print commands find it, so that a pause made through another server
    // process is seen once the share or class stamps say so.
    const PrintQueue *q = PrintQueueFind(name, 0);
    uint32_t state = q ? q->status & PRS_STATE : 0;
    return state == 1 || state == 2;
}

void PrintQueueStatusFromShare(const SHAREENTRY *sh, PrintQueue *q) {
    char proc[sizeof sh->cmdstring + 1], params[sizeof sh->parameters + 1];
    snprintf(proc, sizeof proc, "%.*s", int(sizeof sh->cmdstring), sh->cmdstring);
    snprintf(params, sizeof params, "%.*s", int(sizeof sh->parameters), sh->parameters);
    status_rules(q, sh->perm, proc, params[0] ? params : nullptr);
}

void PrintQueueStatusFromSettings(PrintQueue *q) {
    uint16_t w = q->settings ? q->settings->perm : 0;
    status_rules(q, w, q->processor, q->settings ? q->settings->parameters : nullptr);
}

void PrintQueueDefaults(PrintQueue *q) {
    uint32_t bits = 0;
    PrintParseOptions(kDefaultParams, &q->copies, &bits, &q->datatypes, nullptr, q);
    q->status = (q->status & ~uint32_t(PRQ_EJECT | PRQ_BANNER)) | bits;
}

int PrintQueueReloadShare(PrintQueue *q) {
    bool matched = false;
    int rc = 0;
    char *name = lmstrdup(q->name);
    if (!name)
        return -1;
    if (each_share([&](SHAREENTRY *e) {
            if (e->type == 1 && strcmpi(e->sharename, name) == 0 && !matched) {
                matched = true;
                if (PrintQueueLoadSettings(e, q) != 0)
                    rc = -1;
            }
        }) != 0)
        rc = -1;
    lmfree(name);
    if (!matched && rc == 0) {
        PrintQueueFreeSettings(q);
        PrintQueueDefaults(q);
    }
    return rc;
}

int PrintQueueReloadShares(void) {
    PrintQueueFreeAllSettings();
    int rc = each_share([&](SHAREENTRY *e) {
        if (e->type == 1)
            PrintQueueLoadSettings(e, nullptr);
    });
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList; l = l->next) {
        PrintQueue *q = reinterpret_cast<PrintQueue *>(l);
        if (!q->settings)
            PrintQueueDefaults(q);
    }
    return rc;
}

void PrintQueueFreeSettings(PrintQueue *q) {
    if (!q->settings)
        return;
    PrintQueueSettings *s = q->settings;
    lmfree(s->separator);
    lmfree(s->comment);
    lmfree(s->parameters);
    lmfree(s->driver);
    lmfree(s->location);
    lmfree(s);
    q->settings = nullptr;
}

void PrintQueueFreeAllSettings(void) {
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList; l = l->next)
        PrintQueueFreeSettings(reinterpret_cast<PrintQueue *>(l));
}

int PrintQueueCheckOpen(const char *name) {
    PrintQueue *q = PrintQueueFind(name, 0);
    if (q) {
        if (q->settings && !(q->settings->perm & (PRSH_PENDDEL | PRSH_UNSHARED)))
            return 0;
        return -1;
    }
    // Not listed: only the print system's answer that it has no such class frees the name.
    if (name && *name && !PrintQueueLookup(name, nullptr) && PSI_ClassExists(name) != 0 &&
        PSI_errno == 20015)
        return -2;
    return -1;
}

int PrintQueueCheckDatatype(PrintQueue *q, const char *dt) {
    if (!q)
        return -1;
    if (!dt || !*dt)
        return 0;
    if (strcmp(dt, "PM_Q_RAW") == 0 || strcmp(dt, "PM_Q_STD") == 0)
        return 0;
    for (char **p = q->datatypes; p && *p; p++) {
        if (strcmp(*p, dt) == 0)
            return 0;
        if (strlen(*p) > 9 && strncmp(*p, dt, 9) == 0)
            return 0;
    }
    return -1;
}

char *PrintQueueDefaultType(PrintQueue *q) {
    if (!q || !q->printers || !q->printers[0])
        return nullptr;
    PSI_printerinfo *info = nullptr;
    if (PSI_GetPrinterInfo(q->entry, q->printers[0], &info) != 0) {
        PrintReportError(q->printers[0]);
        return nullptr;
    }
    char *r = nullptr;
    if (info->w[2].list && info->w[2].list[0])
        r = lmstrdup(info->w[2].list[0]);
    PSI_FreePrinterInfo(info);
    return r;
}

int PrintQueuePrinterList(char **out, char *const *printers) {
    size_t len = 1;
    for (char *const *p = printers; p && *p; p++)
        len += strlen(*p) + 1;
    char *s = static_cast<char *>(lmmalloc(len + 4));
    if (!s)
        return -1;
    s[0] = 0;
    for (char *const *p = printers; p && *p; p++) {
        strcat(s, *p);
        strcat(s, " ");
    }
    if (PrintStrRemove(s, "ozknul ", 1) == 0)
        strcat(s, "NUL");
    else if (*s)
        s[strlen(s) - 1] = 0;
    *out = s;
    return 0;
}

int PrintQueueSetRawMode(const char *name) {
    PrintQueue *q = PrintQueueLookup(name, nullptr);
    if (!q)
        return -1;
    Fdfuncs_use(1);
    for (char **p = q->printers; p && *p; p++) {
        PSI_printerinfo *info = nullptr;
        if (PSI_GetPrinterInfo(q->entry, *p, &info) != 0)
            continue;
        char *stty = info->w[6].text;
        bool changed = false;
        if (stty) {
            if (!strstr(stty, "-opost"))
                changed |= PrintStrRemove(stty, "opost", 0) == 0;
            if (!strstr(stty, "-cooked"))
                changed |= PrintStrRemove(stty, "cooked", 0) == 0;
            changed |= PrintStrRemove(stty, "-raw", 0) == 0;
        }
        int rc = 0;
        if (changed) {
            char *users[2] = {const_cast<char *>("all"), nullptr};
            rc = PrintDestAdd(info, users) ? 0 : -1;
        }
        PSI_FreePrinterInfo(info);
        if (rc)
            return -1;
    }
    return 0;
}

int PrintParseOptions(const char *params, uint16_t *copies, uint32_t *status, char ***datatypes,
                      uint32_t *invalid, PrintQueue *queue) {
    char copy[kParseCopy + 1];
    snprintf(copy, sizeof copy, "%s", params ? params : "");
    uint32_t mask = 0, bits = 0;
    uint16_t cp = copies ? *copies : 1;
    char val[kParseCopy + 1];
    bool typesdefault = false;
    const char *types = nullptr;
    if (!strchr(copy, '=')) {
        mask = 0x0F;
        cp = 1;
        bits = PRQ_EJECT_AUTO | PRQ_BANNER;
        typesdefault = true;
    } else {
        if (const char *v = option(copy, "COPIES=", val, sizeof val)) {
            bool digits = *v != 0;
            for (const char *c = v; *c; c++)
                digits &= isdigit(static_cast<unsigned char>(*c)) != 0;
            if (!digits) {
                mask |= 0x01;
            } else {
                long n = strtol(v, nullptr, 10);
                cp = uint16_t(n <= 0 || n > 0xFFFF ? 1 : n);
                if (n <= 0 && *v)
                    mask |= 0x01;
            }
        } else {
            cp = 1;
            mask |= 0x01;
        }
        if (const char *v = option(copy, "EJECT=", val, sizeof val)) {
            if (strcmpi(v, "AUTO") == 0)
                bits |= PRQ_EJECT_AUTO;
            else if (strcmpi(v, "NO") == 0)
                bits |= PRQ_EJECT_NO;
            else if (strcmpi(v, "YES") == 0)
                bits |= PRQ_EJECT_YES;
            else {
                bits |= PRQ_EJECT_AUTO;
                if (*v)
                    mask |= 0x04;
            }
        } else {
            bits |= PRQ_EJECT_AUTO;
            mask |= 0x04;
        }
        if (const char *v = option(copy, "BANNER=", val, sizeof val)) {
            if (strcmpi(v, "YES") == 0)
                bits |= PRQ_BANNER;
            else if (strcmpi(v, "NO") != 0) {
                bits |= PRQ_BANNER;
                if (*v)
                    mask |= 0x08;
            }
        } else {
            bits |= PRQ_BANNER;
            mask |= 0x08;
        }
        char tv[kParseCopy + 1];
        if (const char *v = option(copy, "TYPES=", tv, sizeof tv)) {
            if (*v)
                types = v;
            else
                typesdefault = true;
        } else {
            typesdefault = true;
            mask |= 0x02;
        }
        if (types && datatypes) {
            char **v = nullptr;
            if (PrintStrSplit(types, ",", &v) != 0)
                return -1;
            PrintStrvFree(*datatypes);
            *datatypes = v;
        }
    }
    if (typesdefault && datatypes) {
        char *def = queue ? PrintQueueDefaultType(queue) : lmstrdup("simple");
        if (def || !queue) {
            char **v = nullptr;
            int r = def ? PrintStrSplit(def, ",", &v) : -1;
            lmfree(def);
            if (r != 0)
                return -1;
            PrintStrvFree(*datatypes);
            *datatypes = v;
        }
    }
    if (copies)
        *copies = cp;
    if (status)
        *status = bits;
    if (invalid)
        *invalid = mask;
    return 0;
}

int PrintOptionsPresent(const char *params, uint32_t *mask) {
    uint32_t m = 0;
    if (PrintStrFind(params, "COPIES=", 1))
        m |= 0x01;
    if (PrintStrFind(params, "TYPES=", 1))
        m |= 0x02;
    if (PrintStrFind(params, "EJECT=", 1))
        m |= 0x04;
    if (PrintStrFind(params, "BANNER=", 1))
        m |= 0x08;
    if (mask)
        *mask = m;
    return m ? 0 : -1;
}

int PrintFormatOptions(char **out, const char *params, PrintQueue *q) {
    uint16_t copies = q ? q->copies : 1;
    uint32_t bits = 0, mask = 0;
    char **types = nullptr;
    if (PrintParseOptions(params, &copies, &bits, &types, &mask, q) != 0)
        return -1;
    if (q && (mask & 0x01))
        copies = q->copies;
    if (q && (mask & 0x02)) {
        PrintStrvFree(types);
        types = nullptr;
        for (char **p = q->datatypes; p && *p; p++)
            ;
        if (q->datatypes) {
            size_t n = 0;
            while (q->datatypes[n])
                n++;
            types = static_cast<char **>(lmcalloc(n + 1, sizeof(char *)));
            for (size_t i = 0; types && i < n; i++)
                types[i] = lmstrdup(q->datatypes[i]);
        }
    }
    if (q && (mask & 0x08))
        bits = (bits & ~uint32_t(PRQ_BANNER)) | (q->status & PRQ_BANNER);
    if (q && (mask & 0x04))
        bits = (bits & ~uint32_t(PRQ_EJECT)) | (q->status & PRQ_EJECT);
    size_t tl = 1;
    for (char **p = types; p && *p; p++)
        tl += strlen(*p) + 1;
    char *tj = static_cast<char *>(lmmalloc(tl));
    if (!tj) {
        PrintStrvFree(types);
        return -1;
    }
    tj[0] = 0;
    for (char **p = types; p && *p; p++) {
        if (p != types)
            strcat(tj, ",");
        strcat(tj, *p);
    }
    PrintStrvFree(types);
    const char *eject = (bits & PRQ_EJECT) == PRQ_EJECT_YES    ? "YES"
                        : (bits & PRQ_EJECT) == PRQ_EJECT_AUTO ? "AUTO"
                        : (bits & PRQ_EJECT) == PRQ_EJECT_NO   ? "NO"
                                                               : "";
    size_t n = tl + 64;
    char *s = static_cast<char *>(lmmalloc(n));
    if (s)
        snprintf(s, n, "%s%d %s%s %s%s %s%s", "COPIES=", copies, "TYPES=", tj, "EJECT=", eject,
                 "BANNER=", (bits & PRQ_BANNER) ? "YES" : "NO");
    lmfree(tj);
    if (!s)
        return -1;
    *out = s;
    return 0;
}

char *PrintStrFind(const char *s, const char *word, int nocase) {
    if (!s || !*s || !word)
        return nullptr;
    return nocase ? strstri(s, word) : const_cast<char *>(strstr(s, word));
}

int PrintStrRemove(char *s, const char *word, int nocase) {
    if (!s || !word || !*word)
        return -1;
    size_t wl = strlen(word);
    int found = -1;
    for (char *p; (p = PrintStrFind(s, word, nocase));) {
        memmove(p, p + wl, strlen(p + wl) + 1);
        found = 0;
    }
    return found;
}

int PrintStrSplit(const char *s, const char *delims, char ***out) {
    size_t n = 0;
    if (s && *s) {
        n = 1;
        for (const char *p = s; *p; p++)
            if (strchr(delims, *p) && p[1])
                n++;
    }
    char **v = static_cast<char **>(lmcalloc(n + 1, sizeof(char *)));
    if (!v)
        return -1;
    size_t i = 0;
    for (const char *p = s; p && *p && i < n;) {
        size_t len = strcspn(p, delims);
        v[i] = static_cast<char *>(lmmalloc(len + 1));
        if (!v[i]) {
            PrintStrvFree(v);
            return -1;
        }
        memcpy(v[i], p, len);
        v[i][len] = 0;
        i++;
        p += len;
        if (*p)
            p++;
    }
    *out = v;
    return 0;
}

void PrintStrvFree(char **v) {
    for (char **p = v; p && *p; p++)
        lmfree(*p);
    lmfree(v);
}
}
