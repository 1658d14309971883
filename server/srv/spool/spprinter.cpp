// Printer information: a print queue seen as a printer record, the PRINTER_INFO levels 0 to 5
// packed from it, the printer enumeration and GetPrinter (with the session's result cache), and
// the printer's security descriptor in the ACL store under "/print/" + name.
#include "srvspool/spool.h"

#include "core/alloc.h"
#include "core/messages.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/nttime.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>

namespace {

void le16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

const uint32_t kFixed[6] = {124, 16, 84, 4, 12, 20};

const char kProviderName[] = "Windows NT Local Print Providor";
const char kProviderDescription[] = "Windows NT Local Printers";
const char kProviderComment[] = "Locally connected Printers";

uint32_t devmode_bytes(const std::vector<unsigned char> &dm) {
    if (dm.size() < 72)
        return 0;
    uint32_t n = uint32_t(dm[68] | dm[69] << 8) + uint32_t(dm[70] | dm[71] << 8);
    return n <= dm.size() ? n : 0;
}

uint64_t round4(uint64_t n) {
    return (n + 3) & ~uint64_t(3);
}

// The strings of one entry, in the order of its offset table (empty pointer for an absent one).
struct EntryStrings {
    std::string name, description;
    const char *s[11];
    int n;
};

void entry_strings(const SpoolerPrinter *p, uint32_t level, bool remote, EntryStrings *out) {
    const SpoolerGlobals *g = p->globals ? p->globals : SpoolerGetGlobals();
    const char *server = remote && g ? g->server_name.c_str() : nullptr;
    out->name = server ? std::string(server) + "\\" + p->name : p->name;
    auto opt = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    const char *name = out->name.c_str();
    switch (level) {
    case 0:
    case 4:
        out->s[0] = name;
        out->s[1] = server;
        out->n = 2;
        break;
    case 1:
        out->description = out->name + "," + p->driver_name + "," + p->location;
        out->s[0] = out->description.c_str();
        out->s[1] = name;
        out->s[2] = p->comment.c_str();
        out->n = 3;
        break;
    case 2: {
        const char *v[11] = {server,
                             name,
                             opt(p->share_name),
                             opt(p->port_name),
                             opt(p->driver_name),
                             p->comment.c_str(),
                             p->location.c_str(),
                             opt(p->separator),
                             opt(p->processor),
                             p->datatype,
                             opt(p->parameters)};
        memcpy(out->s, v, sizeof v);
        out->n = 11;
        break;
    }
    case 5:
        out->s[0] = name;
        out->s[1] = opt(p->port_name);
        out->n = 2;
        break;
    default:
        out->n = 0;
    }
}

const int *offset_table(uint32_t level) {
    static const int l0[] = {0, 4, -1};
    static const int l1[] = {4, 8, 12, -1};
    static const int l2[] = {0, 4, 8, 12, 16, 20, 24, 32, 36, 40, 44, -1};
    static const int l3[] = {-1};
    static const int l5[] = {0, 4, -1};
    static const int *const t[6] = {l0, l1, l2, l3, l0, l5};
    return t[level];
}

// Places a block below end, 4-aligned relative to the entry; null when it would pass floor.
unsigned char *place_block(const unsigned char *data, size_t n, unsigned char *entry,
                           unsigned char *end, const unsigned char *floor, unsigned char *field) {
    uint64_t at = uint64_t(end - entry);
    if (at < n)
        return nullptr;
    at = (at - n) & ~uint64_t(3);
    unsigned char *dst = entry + at;
    if (dst < floor)
        return nullptr;
    memcpy(dst, data, n);
    le32(field, uint32_t(at));
    return dst;
}

uint32_t from_queue_priority(uint32_t q) {
    float f = (39.0f - float(q)) * 2.5f;
    uint32_t p = f > 0 ? uint32_t(f) : 0;
    return p ? p : 1;
}

// Queue minutes to UTC minutes with the whole-hour offset, brought back into a day.
uint32_t to_utc_minutes(uint32_t minutes) {
    long hours = SpoolerTimeZoneOffset() / 3600;
    uint32_t t = uint32_t(long(minutes) + 60 * hours);
    if (t > 1439)
        t = hours <= 0 ? t + 1440 : t - 1440;
    return t;
}

SUBJECT_CONTEXT *caller_subject() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : AdtCurrentSubject();
}

int query_sd_store(std::vector<unsigned char> *sd, const char *printer, uint32_t classes) {
    std::string path;
    try {
        path = std::string("/print/") + printer;
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    PSECURITY_DESCRIPTOR out = nullptr;
    NTSTATUS st = AclQuerySD(path.c_str(), nullptr, nullptr, caller_subject(), classes, &out, FALSE,
                             &SpoolerGenericMapping[1]);
    if (st != 0 || !out) {
        lmfree(out);
        uint32_t err = st ? NtStatusToDosError(st) : 1906;
        SetLastError(err ? err : 1906);
        return 0;
    }
    uint32_t n = RtlLengthSecurityDescriptor(out);
    try {
        sd->assign(static_cast<unsigned char *>(out), static_cast<unsigned char *>(out) + n);
    } catch (...) {
        lmfree(out);
        SetLastError(14);
        return 0;
    }
    lmfree(out);
    return 1;
}

bool same_text(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

// The provider entry of an enumeration by name with no name at level 1.
int provider_entry(unsigned char *buffer, uint32_t size, uint32_t *needed, uint32_t *returned) {
    uint64_t need = 16 + SpoolerStringSize(kProviderDescription) +
                    SpoolerStringSize(kProviderName) + SpoolerStringSize(kProviderComment);
    *needed = uint32_t(need);
    if (!buffer || size < need) {
        SetLastError(122);
        return 0;
    }
    const char *strings[3] = {kProviderDescription, kProviderName, kProviderComment};
    le32(buffer, 0x18000);
    if (!SpoolerPackStrings(strings, buffer, offset_table(1), buffer + size, buffer + 16))
        return 0;
    *returned = 1;
    return 1;
}

} // namespace

int (*SpoolerPrinterSDQuery)(std::vector<unsigned char> *, const char *, uint32_t) = query_sd_store;

long SpoolerTimeZoneOffset(void) {
    tzset();
    return timezone;
}

int SpoolerQueryPrinterSD(std::vector<unsigned char> *sd, const char *printer, uint32_t classes) {
    sd->clear();
    return SpoolerPrinterSDQuery(sd, printer, classes);
}

std::vector<unsigned char> SpoolerConvertDevMode(const std::vector<unsigned char> &dm,
                                                 bool old_form) {
    std::vector<unsigned char> out;
    uint32_t total = devmode_bytes(dm);
    if (!total)
        return out;
    uint32_t size = uint32_t(dm[68] | dm[69] << 8), extra = uint32_t(dm[70] | dm[71] << 8);
    uint32_t header = old_form ? 188 : 220;
    if (!old_form && size == 220)
        return std::vector<unsigned char>(dm.begin(), dm.begin() + total);
    try {
        out.assign(header + extra, 0);
    } catch (...) {
        SetLastError(14);
        return out;
    }
    memcpy(out.data(), dm.data(), size < header ? size : header);
    memcpy(out.data() + header, dm.data() + size, extra);
    le16(out.data() + 64, old_form ? 0x320 : 0x410);
    le16(out.data() + 66, old_form ? 0x350 : 0x400);
    le16(out.data() + 68, uint16_t(header));
    le16(out.data() + 70, uint16_t(extra));
    return out;
}

int SpoolerQualifyDevModeName(std::vector<unsigned char> *dm, const char *server,
                              const char *printer) {
    if (dm->size() < 64) {
        SetLastError(87);
        return 0;
    }
    char text[32];
    snprintf(text, sizeof text, "%s\\%s", server ? server : "", printer ? printer : "");
    uint16_t wide[32] = {};
    uint32_t bytes = 0;
    if (MbsCharToUnicodeString(text, wide, sizeof wide - 2, &bytes) != 0) {
        SetLastError(14);
        return 0;
    }
    memset(dm->data(), 0, 64);
    for (uint32_t i = 0; i < bytes / 2 && i < 31; i++)
        le16(dm->data() + 2 * i, wide[i]);
    return 1;
}

int SpoolerBuildPrinter(SpoolerPrinter *p, const SpoolerQueueView *v, bool security,
                        uint32_t granted, uint32_t level) {
    const PrintQueueInfo &q = v->info;
    try {
        p->name = q.name ? q.name : "";
        p->share_name = p->name;
        p->processor = "winprint";
        p->datatype = "RAW";
        p->comment = q.comment ? q.comment : "";
        p->port_name = v->ports;
        // A printer without a driver reports the text that asks for one.
        if (v->has_driver == 1 && q.driver)
            p->driver_name = q.driver;
        else if (SpoolerGlobals *g = SpoolerGetGlobals())
            p->driver_name = g->default_driver_text;
        else
            p->driver_name = SPOOLER_DEFAULT_DRIVER_TEXT;
        p->location = v->location;
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    p->globals = SpoolerGetGlobals();
    if (level == 1)
        return 1;
    static const uint32_t kStatus[4] = {0, 1, 2, 4};
    p->priority = from_queue_priority(q.priority);
    p->default_priority = q.priority;
    p->start = to_utc_minutes(q.start);
    p->until = to_utc_minutes(q.until);
    p->status = kStatus[v->state & 3];
    p->attributes = SPA_QUEUED | SPA_DOCOMPLETEFIRST | SPA_RAWONLY | (v->shared ? SPA_SHARED : 0);
    p->jobs = q.jobs;
    p->total_jobs = q.jobs;
    p->average_ppm = 6;
    p->jobs_spooling = v->spooling;
    if (!p->dns_timeout)
        p->dns_timeout = 15000;
    if (!p->tx_timeout)
        p->tx_timeout = 45000;
    SYSTEMTIME st;
    RtlUnixTimeToSYSTEMTIME(time(nullptr), &st);
    memcpy(p->uptime, &st, sizeof p->uptime);
    bool driver = v->has_driver == 1;
    if (level == 2 && driver && p->devmode.empty()) {
        if (!SpoolerLoadDevMode(p->name.c_str(), &p->devmode))
            return 0;
        if (!p->devmode.empty() &&
            !SpoolerQualifyDevModeName(
                &p->devmode, p->globals ? p->globals->server_name.c_str() : "", p->name.c_str())) {
            p->devmode.clear();
            return 0;
        }
    }
    p->change_id = 0;
    if (level == 0 && driver && !SpoolerLoadChangeId(p->name.c_str(), &p->change_id))
        p->change_id = 0;
    if (level == 5 && !SpoolerLoadTimeouts(p))
        return 0;
    if (security) {
        uint32_t classes = granted & 0x1000000 ? 15 : granted & (0x20000 | 0x8) ? 7 : 0;
        if (classes && !SpoolerQueryPrinterSD(&p->sd, p->name.c_str(), classes))
            return 0;
    }
    return 1;
}

uint64_t SpoolerPrinterInfoSize(const SpoolerPrinter *p, uint32_t level, bool remote) {
    if (level > 5)
        return 0;
    uint64_t n = kFixed[level];
    if (level == 3)
        return round4(n + p->sd.size());
    EntryStrings es;
    entry_strings(p, level, remote, &es);
    for (int i = 0; i < es.n; i++)
        if (es.s[i])
            n += SpoolerStringSize(es.s[i]);
    if (level == 2) {
        n = round4(n + devmode_bytes(p->devmode));
        n = round4(n + p->sd.size());
    }
    return n;
}

unsigned char *SpoolerPackPrinterInfo(const SpoolerPrinter *p, uint32_t level, unsigned char *entry,
                                      unsigned char *end, const unsigned char *floor, bool remote,
                                      bool security) {
    if (level > 5 || end < entry + kFixed[level]) {
        SetLastError(122);
        return nullptr;
    }
    memset(entry, 0, kFixed[level]);
    EntryStrings es;
    try {
        entry_strings(p, level, remote, &es);
    } catch (...) {
        SetLastError(14);
        return nullptr;
    }
    if (es.n && !(end = SpoolerPackStrings(es.s, entry, offset_table(level), end, floor)))
        return nullptr;
    uint32_t attributes = p->attributes | SPA_LOCAL;
    switch (level) {
    case 0: {
        le32(entry + 8, p->jobs);
        le32(entry + 12, p->total_jobs);
        for (int i = 0; i < 8; i++)
            le16(entry + 20 + 2 * i, p->uptime[i]);
        le32(entry + 36, 7);
        le32(entry + 44, 0x05650004);
        le32(entry + 48, 1);
        le32(entry + 52, p->jobs_spooling);
        le32(entry + 56, p->jobs_spooling);
        le32(entry + 60, 5);
        le32(entry + 76, 1);
        le32(entry + 80, 586);
        le32(entry + 88, p->change_id);
        le32(entry + 96, p->status);
        le16(entry + 110, 5);
        break;
    }
    case 1:
        le32(entry, 0x800000);
        break;
    case 2: {
        uint32_t dmn = devmode_bytes(p->devmode);
        if (dmn && !(end = place_block(p->devmode.data(), dmn, entry, end, floor, entry + 28)))
            break;
        le32(entry + 52, attributes);
        le32(entry + 56, p->priority);
        le32(entry + 60, p->default_priority);
        le32(entry + 64, p->start);
        le32(entry + 68, p->until);
        le32(entry + 72, p->status);
        le32(entry + 76, p->jobs);
        le32(entry + 80, p->average_ppm);
        break;
    }
    case 4:
        le32(entry + 8, attributes);
        break;
    case 5:
        le32(entry + 8, attributes);
        le32(entry + 12, p->dns_timeout);
        le32(entry + 16, p->tx_timeout);
        break;
    }
    if (!end) {
        SetLastError(122);
        return nullptr;
    }
    if (security && (level == 2 || level == 3) && !p->sd.empty() &&
        RtlValidSelfRelativeSDLength(const_cast<unsigned char *>(p->sd.data()),
                                     uint32_t(p->sd.size()))) {
        unsigned char *field = entry + (level == 2 ? 48 : 0);
        if (!(end = place_block(p->sd.data(), p->sd.size(), entry, end, floor, field))) {
            SetLastError(122);
            return nullptr;
        }
    }
    return end;
}

int SpoolerEnumPrinters(uint32_t flags, const char *name, uint32_t level, unsigned char *buffer,
                        uint32_t size, uint32_t *needed, uint32_t *returned) {
    *needed = 0;
    *returned = 0;
    if (level > 5 || level == 3) {
        SetLastError(124);
        return 0;
    }
    SpoolerGlobals *g = SpoolerGetGlobals();
    bool named = name && *name;
    if ((flags & 0x8) && named) {
        if (!same_text(name, kProviderName) && !SpoolerIsLocalServer(name, g))
            return 0;
        flags = (flags | 0x2) & ~0x10u;
    }
    if (flags & 0x10) {
        SetLastError(123);
        return 0;
    }
    bool remote = named && SpoolerIsLocalServer(name, g);
    if (level == 1 && (flags & 0x8) && !name)
        return provider_entry(buffer, size, needed, returned);
    bool network = level == 1 && (flags & 0x40);
    if (!(flags & (0x2 | 0x8)) && !network)
        return 1;
    SpoolerQueueView *views = nullptr;
    if (!SpoolerListQueueViews(&views) || !views)
        return 1; // a model that cannot be listed answers no printers
    std::vector<SpoolerPrinter *> printers;
    uint64_t need = 0;
    int ok = 1;
    for (SpoolerQueueView *v = views; v; v = v->next) {
        if (network && !(v->shared && v->has_driver))
            continue;
        if ((flags & 0x20) && !v->shared)
            continue;
        auto *p = new (std::nothrow) SpoolerPrinter{};
        if (!p) {
            SetLastError(14);
            ok = 0;
            break;
        }
        if (!SpoolerBuildPrinter(p, v, false, 0, level)) {
            char err[16];
            snprintf(err, sizeof err, "%u", GetLastError());
            WriteSystemPrintLog(2, 0xC0000013, v->info.name, err, (char *)nullptr);
            delete p;
            continue;
        }
        need += SpoolerPrinterInfoSize(p, level, remote);
        printers.push_back(p);
    }
    SpoolerFreeQueueViews(views);
    if (ok && need > 0xFFFFFFFFu) {
        SetLastError(14);
        ok = 0;
    }
    if (ok) {
        *needed = uint32_t(need);
        if (!buffer || size < need) {
            SetLastError(122);
            ok = 0;
        }
    }
    if (ok) {
        unsigned char *end = buffer + size;
        const unsigned char *floor = buffer + uint64_t(kFixed[level]) * printers.size();
        for (size_t i = 0; i < printers.size() && ok; i++) {
            end = SpoolerPackPrinterInfo(printers[i], level, buffer + i * kFixed[level], end, floor,
                                         remote, false);
            ok = end != nullptr;
        }
        if (ok)
            *returned = uint32_t(printers.size());
    }
    for (SpoolerPrinter *p : printers)
        delete p;
    return ok;
}

int SpoolerGetPrinter(SpoolerHandle *h, uint32_t level, unsigned char *buffer, uint32_t size,
                      uint32_t *needed) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    SpoolerCacheKey key = {level, h->printer->name.c_str(), 0, 0};
    if (size) {
        uint32_t saved = GetLastError(), count = 0;
        SetLastError(123);
        if (SpoolerCacheFetch(nullptr, SPOOLER_CACHE_PRINTER, &key, size, buffer, needed, &count))
            return 1;
        if (GetLastError() == 122)
            return 0;
        SetLastError(saved);
    }
    if (level > 5) {
        SetLastError(124);
        return 0;
    }
    const uint32_t kReadControl = 0x20000, kSystemSecurity = 0x1000000;
    if (level == 3) {
        if (!(h->granted & (kReadControl | kSystemSecurity))) {
            SetLastError(5);
            return 0;
        }
    } else {
        if ((h->granted & 0x4) && (h->granted & (kReadControl | 0x8)) != (kReadControl | 0x8))
            h->granted |= kReadControl | 0x8;
        if (!(h->granted & 0x8)) {
            SetLastError(5);
            return 0;
        }
    }
    if (h->printer->name.empty()) {
        SetLastError(6);
        return 0;
    }
    SpoolerQueueView *view = SpoolerGetQueueView(h->printer->name.c_str());
    if (!view) {
        SetLastError(87);
        return 0;
    }
    auto *p = new (std::nothrow) SpoolerPrinter{};
    if (!p) {
        SpoolerFreeQueueViews(view);
        SetLastError(14);
        return 0;
    }
    bool security = level == 2 || level == 3;
    int ok = SpoolerBuildPrinter(p, view, security, h->granted, level);
    SpoolerFreeQueueViews(view);
    if (ok && level == 2 && (h->kind & SPH_OLDDEVMODE) && !p->devmode.empty()) {
        p->devmode = SpoolerConvertDevMode(p->devmode, true);
        ok = !p->devmode.empty();
    }
    bool remote = h->kind & SPH_REMOTE;
    uint64_t need = ok ? SpoolerPrinterInfoSize(p, level, remote) : 0;
    if (ok && need > 0xFFFFFFFFu) {
        SetLastError(14);
        ok = 0;
    }
    if (ok) {
        *needed = uint32_t(need);
        unsigned char *out = buffer;
        bool fits = buffer && size >= need;
        if (!fits) {
            // The answer waits in the session's cache for the retry with a bigger buffer.
            if (SpoolerCacheStore(nullptr, SPOOLER_CACHE_PRINTER, &key, uint32_t(need), &out))
                SpoolerCacheSetCount(nullptr, SPOOLER_CACHE_PRINTER, &key, 1);
            else
                out = nullptr;
        }
        if (out && !SpoolerPackPrinterInfo(p, level, out, out + need, out + kFixed[level], remote,
                                           security))
            ok = 0;
        if (ok && !fits) {
            SetLastError(122);
            ok = 0;
        }
    }
    delete p;
    return ok;
}

int SpoolerResetPrinter(SpoolerHandle *h, const char *datatype, const unsigned char *devmode,
                        uint32_t devmode_size) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    try {
        if (datatype && static_cast<const void *>(datatype) != SPOOLER_RESET_DEFAULT)
            h->datatype = datatype;
        if (static_cast<const void *>(devmode) == SPOOLER_RESET_DEFAULT) {
            if (!h->printer->devmode.empty())
                h->devmode = h->printer->devmode;
        } else if (devmode) {
            std::vector<unsigned char> dm(devmode, devmode + devmode_size);
            uint32_t n = devmode_bytes(dm);
            if (!n) {
                SetLastError(87);
                return 0;
            }
            dm.resize(n);
            h->devmode = std::move(dm);
        }
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    return 1;
}
