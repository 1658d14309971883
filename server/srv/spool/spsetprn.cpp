// SetPrinter: a printer's change computed between the record built from its queue and the one
// merged from the client's structure, each part checked against the handle's granted access,
// applied to the queue, its print share, its descriptor in the ACL store and its registry
// values; and the printer commands pause, resume and purge.
#include "srvspool/spool.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/messages.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"
#include "srvshare/srvshare.h"

#include <stdio.h>
#include <string.h>

#include <new>

// Trace lines under the debug source name "setprn.c".
#define SETPRN_TRACE(...)                                                                          \
    do {                                                                                           \
        if (_lgstate != 0 && Debug_filter("setprn.c", __LINE__)) {                                 \
            fprintf(_lg, __VA_ARGS__);                                                             \
            Debug_flush();                                                                         \
        }                                                                                          \
    } while (0)

namespace {

const uint32_t kWriteOwner = 0x80000, kWriteDac = 0x40000, kSystemSecurity = 0x1000000;

// The parts a self-relative descriptor carries: owner 1, group 2, DACL 4, SACL 8.
uint32_t sd_parts(const std::vector<unsigned char> &sd) {
    if (sd.size() < 20)
        return 0;
    auto u32 = [&](size_t at) {
        return uint32_t(sd[at] | sd[at + 1] << 8 | sd[at + 2] << 16 | uint32_t(sd[at + 3]) << 24);
    };
    uint16_t control = uint16_t(sd[2] | sd[3] << 8);
    uint32_t parts = 0;
    if (u32(4))
        parts |= 1;
    if (u32(8))
        parts |= 2;
    if (control & 0x4)
        parts |= 4;
    if (control & 0x10)
        parts |= 8;
    return parts;
}

uint32_t sd_rights(uint32_t parts) {
    return (parts & 3 ? kWriteOwner : 0) | (parts & 4 ? kWriteDac : 0) |
           (parts & 8 ? kSystemSecurity : 0);
}

// A client's descriptor, copied and checked: self-relative, valid, everything within its count.
bool client_sd(const unsigned char *sd, uint32_t size, std::vector<unsigned char> *out) {
    out->clear();
    if (!sd || size < 20 || size > 0x10000)
        return false;
    out->assign(sd, sd + size);
    if (!RtlValidSelfRelativeSDLength(out->data(), size)) {
        out->clear();
        return false;
    }
    return true;
}

SUBJECT_CONTEXT *caller_subject() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : AdtCurrentSubject();
}

int store_sd_acl(const unsigned char *sd, uint32_t size, const char *printer, uint32_t classes) {
    std::string path;
    std::vector<unsigned char> copy;
    try {
        path = std::string("/print/") + printer;
        copy.assign(sd, sd + size);
    } catch (...) {
        SetLastError(14);
        return 0;
    }
    NTSTATUS st = AclSetSD(path.c_str(), nullptr, nullptr, caller_subject(), classes, copy.data(),
                           FALSE, &SpoolerGenericMapping[1]);
    if (st != 0) {
        uint32_t err = NtStatusToDosError(st);
        SetLastError(err ? err : 1906);
        return 0;
    }
    return 1;
}

std::string cut48(const char *s) {
    std::string t = s ? s : "";
    if (t.size() > 48)
        t.resize(48);
    return t;
}

uint32_t devmode_bytes(const std::vector<unsigned char> &dm) {
    if (dm.size() < 72)
        return 0;
    uint32_t n = uint32_t(dm[68] | dm[69] << 8) + uint32_t(dm[70] | dm[71] << 8);
    return n <= dm.size() ? n : 0;
}

bool devmode_differs(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    uint32_t na = devmode_bytes(a), nb = devmode_bytes(b);
    if (!na != !nb)
        return true;
    if (!na)
        return false;
    return na != nb || memcmp(a.data() + 64, b.data() + 64, na - 64) != 0;
}

struct Change {
    bool store_sd = false;
    uint32_t sd_parts = 0;
    bool port = false, shared = false, queue = false, devmode = false;
    int change_id = 0;
};

bool fail(uint32_t err) {
    SetLastError(err);
    return false;
}

// Copies the structure of the level into requested and checks it against current.
bool merge(const SpoolerPrinter &cur, SpoolerPrinter *req, const SpoolerHandle *h, const void *info,
           uint32_t level, Change *c) {
    req->datatype = nullptr;
    try {
        switch (level) {
        case 2: {
            auto *i = static_cast<const SpoolerPrinterInfo2 *>(info);
            req->name = h->printer->name;
            req->share_name = i->share ? i->share : "";
            req->port_name = i->port ? i->port : "";
            req->driver_name = i->driver ? i->driver : "";
            req->comment = i->comment ? i->comment : "";
            req->location = i->location ? i->location : "";
            req->separator = i->separator ? i->separator : "";
            req->datatype = i->datatype;
            req->parameters = i->parameters ? i->parameters : "";
            req->attributes = i->attributes;
            req->priority = i->priority;
            req->start = i->start;
            req->until = i->until;
            req->default_priority = i->default_priority;
            req->processor = i->processor ? i->processor : "";
            client_sd(i->sd, i->sd_size, &req->sd);
            break;
        }
        case 3: {
            auto *i = static_cast<const SpoolerPrinterInfo3 *>(info);
            req->name = h->printer->name;
            client_sd(i->sd, i->sd_size, &req->sd);
            if (req->sd.empty() || !sd_parts(req->sd))
                SetLastError(87); // nothing to store
            break;
        }
        case 4: {
            auto *i = static_cast<const SpoolerPrinterInfo4 *>(info);
            req->name = h->printer->name;
            req->attributes = i->attributes;
            break;
        }
        case 5: {
            auto *i = static_cast<const SpoolerPrinterInfo5 *>(info);
            req->name = h->printer->name;
            req->port_name = i->port ? i->port : "";
            req->attributes = i->attributes;
            req->dns_timeout = i->dns_timeout;
            req->tx_timeout = i->tx_timeout;
            break;
        }
        default:
            SETPRN_TRACE("The invalid printer info level is %d\n", int(level));
            return fail(124);
        }
    } catch (...) {
        return fail(14);
    }
    if (req->attributes & SPA_SHARED) {
        // The share of a shared printer bears the printer's name.
        if (req->share_name.empty() ||
            (!cur.share_name.empty() && strcmpi(req->share_name.c_str(), cur.share_name.c_str())))
            return fail(1215);
    }
    c->sd_parts = sd_parts(req->sd);
    c->store_sd = c->sd_parts && (level == 2 || level == 3) && !req->sd.empty();
    if (level == 3)
        return true;
    if (req->name.empty() || req->name.find(',') != std::string::npos)
        return fail(1801);
    if (strcmpi(req->name.c_str(), cur.name.c_str()) != 0) {
        std::string rest = req->name;
        if (rest.size() > 2 && rest[0] == '\\' && rest[1] == '\\') {
            size_t sep = rest.find('\\', 2);
            std::string server = rest.substr(0, sep);
            if (sep == std::string::npos || server.size() > 260 || !h->globals ||
                strcmpi(server.c_str(), h->globals->server_name.c_str()))
                return fail(1801);
            rest = rest.substr(sep + 1);
        }
        if (!SpoolerValidPrinterName(rest))
            return fail(1801);
        if (strcmpi(rest.c_str(), cur.name.c_str()) != 0)
            return fail(5);
        req->name = rest;
    }
    uint32_t a = req->attributes;
    if (a & SPA_DIRECT)
        return fail(1906);
    if (a & (SPA_DEVQ | SPA_KEEPPRINTED))
        return fail(87);
    if (!(a & SPA_QUEUED) || !(a & SPA_DOCOMPLETEFIRST))
        return fail(87);
    c->shared = (a & SPA_SHARED) != (cur.attributes & SPA_SHARED);
    if (level == 2 || level == 5) {
        if (req->port_name.empty())
            return fail(1796);
        c->port = req->port_name != cur.port_name;
    }
    return true;
}

// The destination list of a port list: commas as blanks, "FILE:" as "ozknul", single blanks.
bool update_dests(const SpoolerPrinter &req, SpoolerQueueView *v, bool *changed) {
    *changed = false;
    if (req.port_name.empty())
        return fail(1796);
    std::string dests = SpoolerPortsToDests(req.port_name);
    if (dests.empty())
        return fail(1796);
    if (!v->info.printers || dests != v->info.printers) {
        char *p = lmstrdup(dests.c_str());
        if (!p)
            return fail(14);
        lmfree(v->info.printers);
        v->info.printers = p;
        *changed = true;
    }
    return true;
}

bool replace(char **field, const std::string &value, bool *changed) {
    if (*field && value == *field)
        return true;
    char *p = lmstrdup(value.c_str());
    if (!p)
        return fail(14);
    lmfree(*field);
    *field = p;
    *changed = true;
    return true;
}

bool apply_queue(const SpoolerPrinter &cur, SpoolerPrinter *req, Change *c, SpoolerQueueView *v) {
    const SpoolerGlobals *g = SpoolerGetGlobals();
    if (req->driver_name.empty() || (g && req->driver_name == g->default_driver_text))
        return fail(1797);
    if (req->driver_name != cur.driver_name) {
        bool dummy = false;
        if (!replace(&v->info.driver, req->driver_name, &dummy))
            return false;
        v->driver_changed = true;
        c->queue = true;
        c->change_id = 1;
    }
    bool dests = false;
    if (c->port) {
        if (!update_dests(*req, v, &dests))
            return false;
        if (dests) {
            c->queue = true;
            c->change_id = 1;
        }
    }
    try {
        req->comment = cut48(req->comment.c_str());
        req->location = cut48(req->location.c_str());
        if (!replace(&v->info.comment, req->comment, &c->queue))
            return false;
        if (v->location != req->location) {
            v->location = req->location;
            c->queue = true;
        }
    } catch (...) {
        return fail(14);
    }
    if (devmode_differs(cur.devmode, req->devmode)) {
        c->devmode = true;
        c->change_id = 1;
    }
    if (req->processor != "winprint")
        return fail(1798);
    if (!req->datatype || strcmp(req->datatype, "RAW") != 0)
        return fail(1804);
    if (req->priority > 99)
        return fail(1800);
    if (req->priority != cur.priority) {
        float f = float(req->priority) / 2.5f;
        v->info.priority = uint16_t(f > 39.0f ? 0 : 39 - uint32_t(f));
        c->queue = true;
    }
    if (req->default_priority > 99)
        return fail(1800);
    if (req->start > 1439 || req->until > 1439)
        return fail(1901);
    if (req->start != cur.start || req->until != cur.until) {
        v->info.start = uint16_t(req->start);
        v->info.until = uint16_t(req->until);
        c->queue = true;
    }
    if (c->queue && !SpoolerUpdateQueue(v, dests))
        return false;
    if ((c->queue || c->devmode) && !SpoolerSavePrinter(req, c->change_id))
        return false;
    return true;
}

bool share_change(const SpoolerPrinter &cur, SpoolerPrinter *req) {
    if (req->attributes & SPA_SHARED) {
        if (!SpoolerShareAdd(req, req->share_name.c_str())) {
            req->attributes = cur.attributes;
            return false;
        }
        return true;
    }
    if (!SpoolerShareRemove(cur.share_name.c_str())) {
        req->attributes = cur.attributes;
        return false;
    }
    req->attributes &= ~SPA_SHARED;
    req->status |= 0x200;
    return true;
}

bool printer_command(SpoolerHandle *h, uint32_t command) {
    const char *name = h->printer->name.c_str();
    switch (command) {
    case 1:
        h->printer->status |= 0x1;
        return SpoolerControlQueue(name, 1, 0x80000006);
    case 2:
        h->printer->status &= ~0x1u;
        return SpoolerControlQueue(name, 3, 0x80000007);
    case 3:
        return SpoolerControlQueue(name, 5, 0x80000008);
    default:
        return fail(1803);
    }
}

} // namespace

int (*SpoolerPrinterSDStore)(const unsigned char *, uint32_t, const char *,
                             uint32_t) = store_sd_acl;

std::string SpoolerPortsToDests(const std::string &port_list) {
    std::string dests, token;
    for (char ch : port_list + ",") {
        if (ch == ',' || ch == ' ') {
            if (!token.empty()) {
                if (!dests.empty())
                    dests += ' ';
                dests += token == "FILE:" ? "ozknul" : token;
            }
            token.clear();
        } else {
            token += ch;
        }
    }
    return dests;
}

bool SpoolerValidPrinterName(const std::string &name) {
    if (name.empty() || name.size() > 12)
        return false;
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F || ch == '\\' || ch == '/' || ch == ',')
            return false;
    return true;
}

bool SpoolerHasAccess(uint32_t mask, const SpoolerHandle *h) {
    uint32_t m = 0;
    PrintMapGenericMask(1, mask, &m);
    return (m & h->granted) == m;
}

int SpoolerShareAdd(const SpoolerPrinter *p, const char *share) {
    SsShareInfo si = {};
    si.name = const_cast<char *>(share);
    si.type = 1;
    si.remark = p->comment.empty() ? nullptr : const_cast<char *>(p->comment.c_str());
    si.perm = 0;
    si.maxuses = 0xFFFFFFFF;
    si.curuses = 0xFFFFFFFF;
    si.path = const_cast<char *>(p->name.c_str());
    uint32_t parmerr = 0;
    int rc = SpoolerSrvShareAdd(srv_curreq(), &si, 502, &parmerr, 1);
    if (rc == 0)
        return 1;
    SetLastError(rc == 87 && parmerr == 1 ? 1215 : uint32_t(rc));
    return 0;
}

int SpoolerShareRemove(const char *share) {
    int rc = SpoolerSrvShareRemove(share, 0);
    if (rc == 0 || rc == 2310)
        return 1;
    SetLastError(uint32_t(rc));
    return 0;
}

int SpoolerSetPrinter(SpoolerHandle *h, uint32_t level, const void *info, uint32_t command) {
    if (level != 0 && command != 0)
        return fail(1803);
    if (level != 0 && !info)
        return fail(87);
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (h->printer->name.empty())
        return fail(6);
    SpoolerQueueView *view = SpoolerGetQueueView(h->printer->name.c_str());
    if (!view)
        return fail(87);
    std::vector<unsigned char> devmode, sd;
    uint32_t rights = 0x4;
    bool ok = true;
    switch (level) {
    case 0:
    case 4:
    case 5:
    case 6:
        break;
    case 2: {
        auto *i = static_cast<const SpoolerPrinterInfo2 *>(info);
        if (i->devmode && i->devmode_size >= 72) {
            uint32_t n = uint32_t(i->devmode[68] | i->devmode[69] << 8) +
                         uint32_t(i->devmode[70] | i->devmode[71] << 8);
            if (n >= 72 && n <= i->devmode_size) {
                devmode.assign(i->devmode, i->devmode + n);
                if (h->kind & SPH_REMOTE)
                    devmode = SpoolerConvertDevMode(devmode, false);
            }
        }
        if (client_sd(i->sd, i->sd_size, &sd))
            rights |= sd_rights(sd_parts(sd));
        break;
    }
    case 3: {
        auto *i = static_cast<const SpoolerPrinterInfo3 *>(info);
        if (!client_sd(i->sd, i->sd_size, &sd) || !sd_parts(sd))
            ok = fail(87);
        rights = sd_rights(sd_parts(sd));
        break;
    }
    default:
        SETPRN_TRACE("The invalid printer info level is %d\n", int(level));
        ok = fail(124);
    }
    if (ok && !SpoolerHasAccess(rights, h))
        ok = fail(5);
    if (ok && level == 0) {
        ok = command == 0 || printer_command(h, command);
    } else if (ok && level != 6) {
        SpoolerPrinter cur{}, req{};
        Change c;
        ok = SpoolerBuildPrinter(&cur, view, false, h->granted, level) &&
             merge(cur, &req, h, info, level, &c);
        if (ok && c.store_sd)
            ok = SpoolerPrinterSDStore(req.sd.data(), uint32_t(req.sd.size()), req.name.c_str(),
                                       c.sd_parts);
        if (ok && level == 5) {
            bool changed = false;
            if (c.port && (ok = update_dests(req, view, &changed)) && changed)
                ok = SpoolerUpdateQueue(view, true);
            if (ok && (req.dns_timeout != cur.dns_timeout || req.tx_timeout != cur.tx_timeout))
                ok = SpoolerSaveTimeouts(&req);
        }
        if (ok && level != 3 && c.shared) {
            h->printer->attributes = req.attributes;
            ok = share_change(cur, &req);
        }
        if (ok && level == 2) {
            req.devmode = devmode;
            req.status = cur.status;
            ok = apply_queue(cur, &req, &c, view);
        }
    }
    SpoolerFreeQueueViews(view);
    return ok ? 1 : 0;
}
