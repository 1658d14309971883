// Remote administration of printer destinations: DosPrintDestEnum, GetInfo and Control.
#include "prrap.h"
#include "srvtrans/prapi.h"
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/util.h"
#include "secstore/eventlog.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

const char *const kDestDesc[4] = {"B9", "B9B21WWzW", "z", "zzzWWzzzWW"};

int usual_failure() {
    return PrintSpoolerCheck(0) != 0 ? 2161 : 2140;
}

struct DestInfo {
    std::string name, user, logaddr, comment, drivers;
    bool hasuser = false, hascomment = false;
    uint16_t jobid = 0, status = 0, minutes = 0;
};

bool is_nul(const char *n) {
    return strcmpi(n, "ozknul") == 0;
}

// The record of a destination at a level: 0 or -1.
int build(PrintDest *d, int level, DestInfo *r) {
    *r = DestInfo{};
    const char *shown = is_nul(d->name) ? "NUL" : d->name;
    if (level == 0 || level == 2) {
        r->name = level == 0 ? std::string(shown).substr(0, 8) : std::string(shown).substr(0, 255);
        return 0;
    }
    r->status = uint16_t(d->status & 0xFF);
    r->name = level == 1 ? std::string(shown).substr(0, 8) : std::string(shown).substr(0, 255);
    r->hasuser = level == 1;
    if (level == 3) {
        PSI_printerinfo *pi = nullptr;
        if (PSI_GetPrinterInfo(d->entry, d->name, &pi) != 0) {
            PrintReportError(d->name);
            return -1;
        }
        if (pi->w[7].text) {
            r->comment = pi->w[7].text;
            r->hascomment = true;
        }
        PSI_FreePrinterInfo(pi);
        r->logaddr = std::string(d->name).substr(0, 8);
        const char *dn = nullptr;
        r->drivers = PSI_GetDestName(d->entry, &dn) == 0 && dn ? dn : "UNIX_LP";
    }
    if (d->status & 0x18)
        r->jobid = 0xFFFF;
    if (d->status & 0x04)
        return 0;
    PSI_printerstatus *st = nullptr;
    if (PSI_GetPrinterStatus(d->entry, d->name, &st) != 0) {
        PrintReportError(d->name);
        return -1;
    }
    long bits = st->w[2].num;
    long cur = st->w[1].num;
    PSI_FreePrinterStatus(st);
    if ((bits & 0x02) || !(bits & 0x08) || (bits & 0x04))
        return 0;
    r->jobid = uint16_t(cur);
    PSI_jobinfo *ji = nullptr;
    if (PSI_GetJobInfo(d->entry, print_reqarg(int32_t(cur)), &ji) != 0)
        return 0;
    std::string u = ji->w[1].text ? ji->w[1].text : "";
    r->user = level == 1 ? u.substr(0, 20) : u;
    r->hasuser = true;
    time_t now = print_now();
    long sub = ji->w[11].num;
    r->minutes = uint16_t(now > sub ? (now - sub) / 60 : 0);
    PSI_FreeJobInfo(ji);
    return 0;
}

struct DestText {
    uint32_t name = 0, user = 0, logaddr = 0, comment = 0, drivers = 0;
};

void to_pool(prrap::Pool &pool, DestInfo &r, DestText &t, int level) {
    SmbRequest *req = srv_curreq();
    if (level == 0 || level == 1) {
        char n[64], u[64];
        snprintf(n, sizeof n, "%s", r.name.c_str());
        snprintf(u, sizeof u, "%s", r.user.c_str());
        if (req) {
            stocconv(req, n);
            stocconv(req, u);
        }
        n[8] = 0;
        u[20] = 0;
        t.name = pool.add(n, 9);
        if (level == 1)
            t.user = pool.add(u, 21);
        return;
    }
    t.name = pool.add(r.name.c_str());
    if (level == 3) {
        t.user = r.hasuser ? pool.add(r.user.c_str()) : 0;
        t.logaddr = pool.add(r.logaddr.c_str());
        t.comment = r.hascomment ? pool.add(r.comment.c_str()) : 0;
        t.drivers = pool.add(r.drivers.c_str());
    }
}

void to_cells(prrap::Cells &c, uint32_t base, const DestInfo &r, const DestText &t, int level) {
    c.p(base, t.name);
    switch (level) {
    case 1:
        c.p(base, t.user);
        c.w(r.jobid);
        c.w(r.status);
        c.p(base, 0);
        c.w(r.minutes);
        break;
    case 3:
        c.p(base, t.user);
        c.p(base, t.logaddr);
        c.w(r.jobid);
        c.w(r.status);
        c.p(base, 0);
        c.p(base, t.comment);
        c.p(base, t.drivers);
        c.w(r.minutes);
        c.w(0);
        break;
    default:
        break;
    }
}

int reply(SmbRequest *req, std::vector<DestInfo> &recs, int level, uint16_t h, bool records) {
    prrap::Pool pool;
    std::vector<DestText> texts(recs.size());
    for (size_t i = 0; records && i < recs.size(); i++)
        to_pool(pool, recs[i], texts[i], level);
    prrap::Cells c{req};
    uint32_t n = records ? uint32_t(recs.size()) : 0;
    if (pool.failed || !c.alloc(n, 0)) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    uint32_t base = pool.len ? rap_regblock(req, pool.buf, pool.len) : 0;
    c.w(h);
    for (uint32_t i = 0; i < n; i++)
        to_cells(c, base, recs[i], texts[i], level);
    req->rap_entries = n;
    req->rap_auxcount = 0;
    return rap_packreply(req);
}

// The destination of a client's name ("NUL" is ozknul; ozknone is never found), or the answer.
PrintDest *find(const char *arg, int *answer, char *name, size_t n) {
    if (!arg || strlen(arg) > 255) {
        *answer = 2152;
        return nullptr;
    }
    snprintf(name, n, "%s", strcmpi(arg, "NUL") == 0 ? "ozknul" : arg);
    if (strcmpi(name, "ozknone") == 0) {
        *answer = 2152;
        return nullptr;
    }
    PrintDest *d = PrintDestFind(name, 0);
    if (!d) {
        if (PrintSpoolerCheck(0) != 0)
            *answer = 2161;
        else
            *answer = PrintDestLookup(name, nullptr) ? 2140 : 2152;
        return nullptr;
    }
    if (strcmpi(d->name, "ozknone") == 0) {
        *answer = 2152;
        return nullptr;
    }
    return d;
}

uint16_t strbytes(const std::string &s, bool present = true) {
    return present ? uint16_t(s.size() + 1) : 1;
}

} // namespace

static int printdest_enum_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    int level = rap_arg(req, b);
    uint16_t len = prrap::buflen(req, b + 1);
    if (!prrap::allowed(0, 2, "/print"))
        return 5;
    if (level > 3)
        return 124;
    if (len && !prrap::ddesc_is(req, kDestDesc[level]))
        return 124;
    PrintDestListInit();
    if (PrintDestRefreshAll() != 0)
        return usual_failure();
    std::vector<DestInfo> recs;
    uint16_t count = 0;
    for (PrintLink *l = PrintDestList.next; l != &PrintDestList; l = l->next) {
        PrintDest *d = reinterpret_cast<PrintDest *>(l);
        if (strcmpi(d->name, "ozknone") == 0)
            continue;
        count++;
        if (!len)
            continue;
        recs.emplace_back();
        if (build(d, level, &recs.back()) != 0)
            return usual_failure();
    }
    return reply(req, recs, level, count, len != 0);
}

static int printdest_getinfo_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    const char *arg = prrap::argtext(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t len = prrap::buflen(req, b + 3);
    if (level > 3)
        return 124;
    if (len && !prrap::ddesc_is(req, kDestDesc[level]))
        return 124;
    char name[260];
    int answer = 0;
    PrintDest *d = find(arg, &answer, name, sizeof name);
    if (!d)
        return answer;
    std::vector<DestInfo> recs(1);
    if (build(d, level, &recs[0]) != 0)
        return usual_failure();
    const DestInfo &r = recs[0];
    uint32_t h = 0;
    switch (level) {
    case 0:
        h = 9;
        break;
    case 1:
        h = 40 + 1;
        break;
    case 2:
        h = 4 + strbytes(r.name);
        break;
    default:
        h = 32 + strbytes(r.name) + strbytes(r.user, r.hasuser) + strbytes(r.logaddr) + 1 +
            strbytes(r.comment, r.hascomment) + strbytes(r.drivers);
        break;
    }
    return reply(req, recs, level, uint16_t(h), len != 0);
}

static int printdest_control_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    const char *arg = prrap::argtext(req, b);
    int op = rap_arg(req, b + 2);
    if (!arg || strlen(arg) > 255)
        return 2152;
    const char *n = strcmpi(arg, "NUL") == 0 ? "ozknul" : arg;
    std::string path = std::string("/print/") + n;
    if (!prrap::allowed(1, 4, path.c_str()))
        return 5;
    if (op > 3)
        return 2159;
    char name[260];
    int answer = 0;
    PrintDest *d = find(arg, &answer, name, sizeof name);
    if (!d)
        return answer;
    DestInfo r;
    if (build(d, 1, &r) != 0)
        return usual_failure();
    if (r.jobid == 0 && (op == 0 || op == 3))
        return 2158;
    int rc = PrintDestControl(d, op);
    if (rc == -2)
        return 2162;
    if (rc == -3)
        return 2341;
    if (rc != 0)
        return usual_failure();
    if (op == 1)
        WriteSystemPrintLog(2, 0x80000006, name, (char *)nullptr);
    else if (op == 2)
        WriteSystemPrintLog(2, 0x80000007, name, (char *)nullptr);
    return 0;
}

// Every answer goes out with the reply parameters of the API.
int rap_printdest_enum(SmbRequest *req) {
    return prrap::finish(req, printdest_enum_body(req));
}
int rap_printdest_getinfo(SmbRequest *req) {
    return prrap::finish(req, printdest_getinfo_body(req));
}
int rap_printdest_control(SmbRequest *req) {
    return prrap::finish(req, printdest_control_body(req));
}
