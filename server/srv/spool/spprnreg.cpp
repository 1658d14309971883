// The printer registry values: one key per printer under the Printers key, holding what the
// print queue cannot (the client's driver name, the default DEVMODE, attributes, a change
// counter and the time-outs).
#include "srvspool/spool.h"

#include "core/alloc.h"
#include "core/messages.h"

#include <string.h>

#include <new>

namespace {

// Opens the printer's key for reading: 0, 2 when there is none, or the registry's error.
uint32_t open_printer_key(const char *printer, REGISTRY_HANDLE **key) {
    *key = nullptr;
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!printer || !*printer)
        return 6;
    if (!g || !g->printers_key)
        return 2;
    return T_RegOpenKeyEx(g->printers_key, printer, 0, 0x20019, key);
}

uint32_t read_dword(REGISTRY_HANDLE *key, const char *name, uint32_t *out) {
    uint32_t type = 0, v = 0, size = sizeof v;
    uint32_t rc = T_RegQueryValueEx(key, name, nullptr, &type, &v, &size);
    if (rc == 0 && (type != REG_DWORD || size != 4))
        rc = 13;
    if (rc == 0)
        *out = v;
    return rc;
}

} // namespace

int SpoolerLoadDevMode(const char *printer, std::vector<unsigned char> *devmode) {
    devmode->clear();
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = open_printer_key(printer, &key);
    if (rc == 2)
        return 1; // a printer made without the spooler has no stored DEVMODE
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    std::vector<unsigned char> buf;
    uint32_t type = 0, size = 520;
    try {
        buf.resize(size);
        rc = T_RegQueryValueEx(key, "Default DevMode", nullptr, &type, buf.data(), &size);
        if (rc == 234) {
            buf.resize(size);
            rc = T_RegQueryValueEx(key, "Default DevMode", nullptr, &type, buf.data(), &size);
        }
    } catch (...) {
        T_RegCloseKey(key);
        SetLastError(14);
        return 0;
    }
    T_RegCloseKey(key);
    if (rc == 2)
        return 1;
    if (rc == 0 && type != REG_BINARY)
        rc = 13;
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    // The single zero byte a save writes for none, or anything too short to be a DEVMODE. A
    // DEVMODE with an empty device name also begins with a zero byte, and is kept.
    if (size < 72 || size > buf.size())
        return 1;
    uint32_t n = uint32_t(buf[68] | buf[69] << 8) + uint32_t(buf[70] | buf[71] << 8);
    if (n < 72 || n > size)
        return 1;
    buf.resize(n);
    *devmode = std::move(buf);
    return 1;
}

int SpoolerLoadChangeId(const char *printer, uint32_t *value) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = open_printer_key(printer, &key);
    if (rc == 0) {
        rc = read_dword(key, "ChangeID", value);
        T_RegCloseKey(key);
    }
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    return 1;
}

int SpoolerLoadTimeouts(SpoolerPrinter *p) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = open_printer_key(p->name.c_str(), &key);
    if (rc == 2)
        return 1;
    if (rc == 0) {
        uint32_t tx = p->tx_timeout, dns = p->dns_timeout;
        rc = read_dword(key, "txTimeout", &tx);
        if (rc == 0)
            rc = read_dword(key, "dnsTimeout", &dns);
        T_RegCloseKey(key);
        // A key written without time-outs (a save before any SetPrinter of level 5) keeps them.
        if (rc == 2)
            return 1;
        if (rc == 0) {
            p->tx_timeout = tx;
            p->dns_timeout = dns;
        }
    }
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    return 1;
}

namespace {

uint32_t create_printer_key(const char *printer, REGISTRY_HANDLE **key) {
    *key = nullptr;
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!printer || !*printer)
        return 6;
    if (!g || !g->printers_key)
        return 2;
    return T_RegCreateKeyEx(g->printers_key, printer, 0, nullptr, 0, 0x2001F, nullptr, key,
                            nullptr);
}

uint32_t write_dword(REGISTRY_HANDLE *key, const char *name, uint32_t v) {
    return T_RegSetValueEx(key, name, 0, REG_DWORD, &v, sizeof v);
}

uint32_t write_text(REGISTRY_HANDLE *key, const char *name, const std::string &v) {
    return T_RegSetValueEx(key, name, 0, REG_SZ, v.c_str(), uint32_t(v.size() + 1));
}

} // namespace

int SpoolerSavePrinter(SpoolerPrinter *p, int change) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = create_printer_key(p->name.c_str(), &key);
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    uint32_t change_rc = 0;
    if (change) {
        uint32_t id = 0;
        if (read_dword(key, "ChangeID", &id) != 0)
            id = 0;
        p->change_id = id + 1;
        change_rc = write_dword(key, "ChangeID", p->change_id);
    }
    uint32_t results[5] = {};
    if (change != 2) {
        static const unsigned char none = 0;
        uint32_t n = 0;
        if (p->devmode.size() >= 72)
            n = uint32_t(p->devmode[68] | p->devmode[69] << 8) +
                uint32_t(p->devmode[70] | p->devmode[71] << 8);
        if (n > p->devmode.size())
            n = 0;
        results[4] = write_dword(key, "Status", p->status);
        results[3] = write_text(key, "Share Name", p->share_name);
        results[2] = write_text(key, "Printer Driver", p->driver_name);
        results[1] = T_RegSetValueEx(key, "Default DevMode", 0, REG_BINARY,
                                     n ? p->devmode.data() : &none, n ? n : 1);
        results[0] = write_dword(key, "Attributes", p->attributes);
    }
    T_RegCloseKey(key);
    for (uint32_t r : results)
        if (r) {
            SetLastError(r);
            return 0;
        }
    if (change_rc) {
        SetLastError(change_rc);
        return 0;
    }
    return 1;
}

int SpoolerSaveTimeouts(SpoolerPrinter *p) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = create_printer_key(p->name.c_str(), &key);
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    uint32_t a = write_dword(key, "Attributes", p->attributes);
    uint32_t t = write_dword(key, "txTimeout", p->tx_timeout);
    uint32_t d = write_dword(key, "dnsTimeout", p->dns_timeout);
    T_RegCloseKey(key);
    rc = d ? d : t ? t : a;
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    return 1;
}

extern "C" int SpoolerDeletePrinterKey(const char *printer) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!printer || !*printer || !g || !g->printers_key) {
        SetLastError(6);
        return 0;
    }
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = T_RegOpenKeyEx(g->printers_key, printer, 0, 0xF003F, &key);
    if (rc) {
        SetLastError(rc);
        return 0;
    }
    T_RegDeleteKey(key, "PrinterDriverData");
    T_RegCloseKey(key);
    if ((rc = T_RegDeleteKey(g->printers_key, printer)) != 0) {
        SetLastError(rc);
        return 0;
    }
    return 1;
}

namespace {

std::string cut48(const char *s) {
    std::string t = s ? s : "";
    if (t.size() > 48)
        t.resize(48);
    return t;
}

bool fail(uint32_t err) {
    SetLastError(err);
    return false;
}

// The record of a new printer from the client's structure, validated.
bool new_printer_record(const SpoolerPrinterInfo2 *i, SpoolerPrinter *p) {
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    try {
        p->name = text(i->printer);
        p->share_name = text(i->share);
        p->port_name = text(i->port);
        p->driver_name = text(i->driver);
        p->comment = cut48(i->comment);
        p->location = cut48(i->location);
        p->separator = text(i->separator);
        p->processor = text(i->processor);
        p->parameters = text(i->parameters);
        if (i->devmode && i->devmode_size >= 72) {
            uint32_t n = uint32_t(i->devmode[68] | i->devmode[69] << 8) +
                         uint32_t(i->devmode[70] | i->devmode[71] << 8);
            if (n >= 72 && n <= i->devmode_size)
                p->devmode.assign(i->devmode, i->devmode + n);
        }
        if (i->sd && i->sd_size)
            p->sd.assign(i->sd, i->sd + i->sd_size);
    } catch (...) {
        return fail(14);
    }
    p->attributes = i->attributes;
    p->priority = i->priority;
    p->start = i->start;
    p->until = i->until;
    p->status = i->status;
    p->jobs = i->jobs;
    p->average_ppm = i->average_ppm;
    // Before any store is touched: the name becomes a registry key, an ACL path and a class.
    if (!SpoolerValidPrinterName(p->name))
        return fail(1801);
    if (p->attributes & SPA_SHARED) {
        if (p->share_name.empty())
            return fail(1215);
        p->share_name = p->name;
    }
    if (p->processor != "winprint")
        return fail(1798);
    if (i->datatype && *i->datatype && strcmp(i->datatype, "RAW") != 0)
        return fail(1804);
    if (p->priority >= 100)
        return fail(1800);
    if (p->start > 1438 || p->until > 1438)
        return fail(1901);
    return true;
}

char *dup_or_null(const std::string &s) {
    return lmstrdup(s.c_str());
}

} // namespace

int SpoolerAddPrinter(const char *server, SpoolerContextHandle **out, uint32_t level,
                      const SpoolerPrinterInfo2 *info, const void *client, uint32_t client_level) {
    *out = nullptr;
    if (level != 2)
        return fail(124);
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g || !SpoolerIsLocalServer(server, g))
        return fail(123);
    char user[300];
    uint32_t mapped = 0;
    PrintMapGenericMask(0, 0x1, &mapped);
    if (!SpoolerAccessCheck(0, mapped, SpoolerCallerName(user, sizeof user), "/print", nullptr,
                            nullptr, nullptr))
        return fail(5);
    auto *p = new (std::nothrow) SpoolerPrinter{};
    if (!p)
        return fail(14);
    if (!info || !new_printer_record(info, p)) {
        if (!info)
            SetLastError(87);
        delete p;
        return 0;
    }
    p->tag = SPOOLER_PRINTER_TAG;
    p->globals = g;
    p->datatype = "RAW";
    p->dns_timeout = 15000;
    p->tx_timeout = 45000;
    bool remote = server && *server;
    bool shared = p->attributes & SPA_SHARED;
    // The handle owns the record from here on.
    SpoolerHandle *h = SpoolerCreateHandle(p->name.c_str(), p, nullptr, nullptr,
                                           SPH_PRINTER | (remote ? SPH_REMOTE : 0), nullptr, g,
                                           0xF000C, client, client_level);
    if (!h)
        return 0;
    auto *v = new (std::nothrow) SpoolerQueueView{};
    bool ok = v != nullptr;
    if (ok) {
        v->info.name = dup_or_null(p->name);
        v->info.comment = dup_or_null(p->comment);
        v->info.driver = dup_or_null(p->driver_name);
        v->info.printers = dup_or_null(SpoolerPortsToDests(p->port_name));
        v->info.priority = uint16_t(p->priority);
        v->info.start = uint16_t(p->start);
        v->info.until = uint16_t(p->until);
        v->info.jobs = uint16_t(p->jobs);
        try {
            v->location = p->location;
        } catch (...) {
            ok = false;
        }
        ok = ok && v->info.name && v->info.comment && v->info.driver && v->info.printers;
    }
    if (!ok)
        SetLastError(14);
    ok = ok && SpoolerCreateQueue(v, shared);
    SpoolerFreeQueueViews(v);
    if (ok && shared)
        ok = SpoolerShareAdd(p, p->share_name.c_str());
    if (ok) {
        p->status |= 0x80;
        if (remote && !p->devmode.empty())
            p->devmode = SpoolerConvertDevMode(p->devmode, false);
        SpoolerDeletePrinterKey(p->name.c_str());
        ok = SpoolerSavePrinter(p, 1);
    }
    SpoolerContextHandle *ctx = ok ? SpoolerWrapHandle(h) : nullptr;
    if (!ctx) {
        uint32_t err = GetLastError();
        SpoolerDiscardHandle(&h);
        SetLastError(ok ? 14 : err);
        return 0;
    }
    *out = ctx;
    return 1;
}

int SpoolerDeletePrinter(SpoolerHandle *h) {
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (!SpoolerHasAccess(0x4, h))
        return fail(5);
    SpoolerQueueView *v = SpoolerGetQueueView(h->printer->name.c_str());
    if (!v)
        return fail(87);
    SpoolerPrinter *p = h->printer;
    std::string name = p->name;
    int ok = SpoolerBuildPrinter(p, v, false, h->granted, 3);
    p->name = name;
    SpoolerFreeQueueViews(v);
    if (!ok)
        return 0;
    if ((p->status & 0x1) && p->jobs)
        return fail(3009);
    if (p->status & 0x4)
        return 1; // already pending deletion
    p->status |= 0x10;
    if (p->attributes & SPA_SHARED) {
        if (!SpoolerShareRemove(p->share_name.c_str()))
            return 0;
        p->attributes &= ~SPA_SHARED;
        p->status |= 0x200;
    }
    if (!SpoolerSavePrinter(p, 1))
        return 0;
    return SpoolerDeleteQueue(name.c_str());
}
