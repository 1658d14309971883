// Remote administration of print jobs: DosPrintJobEnum, GetInfo, SetInfo, Del, Pause and
// Continue over the print model.
#include "prrap.h"
#include "srvtrans/prapi.h"
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace prrap {

const char *const kJobDesc[4] = {"W", "WB21BB16B10zWWzDDz", "WWzWWDDzz", "WWzWWDDzzzzzzzzzzlz"};
const uint32_t kJobFixed[4] = {2, 74, 28, 68};

// The job's texts in the pool, by level, ready for the cells.
void job_pool(Pool &pool, JobText &t, int level) {
    PrintJobInfo &r = t.info;
    if (level == 1) {
        // The names are sent in the client's code set, cut to their fields.
        SmbRequest *req = srv_curreq();
        char u[64], n[64];
        snprintf(u, sizeof u, "%s", r.user ? r.user : "");
        snprintf(n, sizeof n, "%s", r.notify ? r.notify : "");
        if (req) {
            stocconv(req, u);
            stocconv(req, n);
        }
        u[20] = 0;
        n[15] = 0;
        t.user = pool.add(u, 21);
        t.notify = pool.add(n, 16);
        char dt[16];
        snprintf(dt, sizeof dt, "%.9s", r.datatype ? r.datatype : "");
        t.datatype = pool.add(dt, 10);
    } else if (level >= 2) {
        t.user = pool.add(r.user);
    }
    if (level == 1 || level == 3) {
        t.params = pool.add(r.parameters);
        t.statustext = pool.add(r.statustext);
    }
    if (level >= 1)
        t.comment = pool.add(r.comment);
    if (level >= 2)
        t.document = pool.add(r.document);
    if (level == 3) {
        t.notify = pool.add(r.notify);
        t.datatype = pool.add(r.datatype);
        t.queue = pool.add(r.queue);
        t.processor = pool.add(r.processor);
        t.procparams = pool.add(r.procparams);
        t.driver = pool.add(r.driver);
        t.driverdata = pool.addblock4();
        t.printer = pool.add(r.printer);
    }
}

void job_cells(Cells &c, uint32_t base, const JobText &t, int level) {
    const PrintJobInfo &r = t.info;
    uint16_t status = r.status == PRJ_DELETED ? 0x8003 : r.status;
    c.w(r.jobid);
    switch (level) {
    case 1:
        c.p(base, t.user);
        c.w(0);
        c.p(base, t.notify);
        c.p(base, t.datatype);
        c.p(base, t.params);
        c.w(r.position);
        c.w(status);
        c.p(base, t.statustext);
        c.d(r.submitted);
        c.d(r.size);
        c.p(base, t.comment);
        break;
    case 2:
    case 3:
        c.w(r.priority);
        c.p(base, t.user);
        c.w(r.position);
        c.w(status);
        c.d(r.submitted);
        c.d(r.size);
        c.p(base, t.comment);
        c.p(base, t.document);
        if (level == 3) {
            c.p(base, t.notify);
            c.p(base, t.datatype);
            c.p(base, t.params);
            c.p(base, t.statustext);
            c.p(base, t.queue);
            c.p(base, t.processor);
            c.p(base, t.procparams);
            c.p(base, t.driver);
            c.p(base, t.driverdata);
            c.p(base, t.printer);
        }
        break;
    default:
        break;
    }
}

namespace {
uint32_t strbytes(const char *s) {
    return s ? uint32_t(strlen(s)) + 1 : 1;
}

} // namespace

uint32_t job_total(const PrintJobInfo &r, int level) {
    uint32_t t = kJobFixed[level];
    if (level == 0)
        return t;
    const char *l1[] = {r.user, r.notify, r.datatype, r.parameters, r.statustext, r.comment};
    const char *l2[] = {r.user, r.comment, r.document};
    const char *l3[] = {r.user,      r.comment,    r.document,   r.notify,
                        r.datatype,  r.parameters, r.statustext, r.queue,
                        r.processor, r.procparams, r.driver,     r.printer};
    if (level == 1)
        for (const char *s : l1)
            t += strbytes(s);
    else if (level == 2)
        for (const char *s : l2)
            t += strbytes(s);
    else {
        for (const char *s : l3)
            t += strbytes(s);
        t += 4;
    }
    return t;
}

} // namespace prrap

namespace {

using prrap::JobText;
using prrap::kJobDesc;

int usual_failure() {
    return PrintSpoolerCheck(0) != 0 ? 2161 : 2140;
}

// The job of a job-id argument, or the answer when there is none (deleted: 2151 after a
// resynchronisation, unless deleted_ok).
PrintJob *lookup(uint16_t id, int *answer, bool deleted_rule, bool deleted_ok) {
    if (!id) {
        *answer = 2151;
        return nullptr;
    }
    PrintJob *j = PrintJobRefresh(id);
    if (!j) {
        if (PrintSpoolerCheck(0) != 0)
            *answer = 2161;
        else
            *answer = PrintJobFind(id, nullptr, nullptr) ? 2140 : 2151;
        return nullptr;
    }
    if (deleted_rule && j->status == PRJ_DELETED) {
        PrintJobSync("", PRJK_UNRESOLVED, 1, 0);
        *answer = deleted_ok ? 0 : 2151;
        return nullptr;
    }
    return j;
}

// Administer access on the job's queue, else the job's own user: 0 to go on, else the answer.
int owner_rule(PrintJob *job, bool *owner_only) {
    char path[300], user[300];
    snprintf(path, sizeof path, "/print/%s",
             job->queue && job->queue->name ? job->queue->name : "");
    if (owner_only)
        *owner_only = false;
    if (PrintAccessCheck(1, 4, prrap::check_user(user, sizeof user), path, nullptr, nullptr))
        return 0;
    // Answered as a status either way: the denied check's SMB error goes.
    seterror(0, 0, 0);
    PrintJobInfo r;
    if (PrintJobGetInfo(job, &r, 1) != 0)
        return usual_failure();
    char owner[64];
    snprintf(owner, sizeof owner, "%s", r.user ? r.user : "");
    PrintJobInfoFree(&r);
    strupper(owner);
    prrap::session_user(user, sizeof user);
    if (!user[0] || strcmp(owner, user) != 0)
        return 5;
    if (owner_only)
        *owner_only = true;
    return 0;
}

int control(SmbRequest *req, int op) {
    uint16_t id = rap_arg(req, prrap::argbase(req));
    int answer = 0;
    PrintJob *j = lookup(id, &answer, true, op == 0);
    if (!j)
        return answer;
    int32_t reqno = j->reqno;
    if ((answer = owner_rule(j, nullptr)) != 0)
        return answer;
    if (!(j = PrintJobFind(reqno, nullptr, nullptr)))
        return 2151;
    if (op != 0 && (j->status & PRS_STATE) == 3)
        return 2164;
    return PrintJobControl(j, op, 1) == 0 ? 0 : usual_failure();
}

} // namespace

static int printjob_del_body(SmbRequest *req) {
    return control(req, 0);
}
static int printjob_pause_body(SmbRequest *req) {
    return control(req, 3);
}
static int printjob_continue_body(SmbRequest *req) {
    return control(req, 5);
}

static int printjob_enum_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    const char *qname = prrap::argtext(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t len = prrap::buflen(req, b + 3);
    if (level > 2)
        return 124;
    if (len && !prrap::ddesc_is(req, kJobDesc[level]))
        return 124;
    if (!qname)
        qname = "";
    char name[260];
    snprintf(name, sizeof name, "%s", qname);
    PrintQueue *q = nullptr;
    if (*name) {
        q = PrintQueueFind(name, 1);
        if (!q) {
            if (PrintSpoolerCheck(0) != 0)
                return 2161;
            return PrintQueueLookup(name, nullptr) ? 2140 : 2150;
        }
    } else if (PrintJobSync("", PRJK_UNRESOLVED, 1, 0) != 0) {
        return usual_failure();
    }
    if (len)
        PrintJobSort();
    std::vector<JobText> jobs;
    prrap::Pool pool;
    int answer = 0;
    uint32_t count = 0;
    for (PrintJob *j = PrintJobFind(0, q ? q->name : "", nullptr); j;
         j = PrintJobFind(0, q ? q->name : "", j)) {
        // The empty name lists the jobs of every queue.
        if (!q && !(j->kind == PRJK_QUEUE || j->kind == 5))
            continue;
        count++;
        if (!len)
            continue;
        jobs.emplace_back();
        if (PrintJobGetInfo(j, &jobs.back().info, level == 0 ? 1 : level) != 0) {
            jobs.pop_back();
            answer = usual_failure();
            break;
        }
        prrap::job_pool(pool, jobs.back(), level);
    }
    if (answer == 0 && pool.failed) {
        puterror("prjobapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
        answer = -1;
    }
    if (answer == 0) {
        uint32_t base = pool.len ? rap_regblock(req, pool.buf, pool.len) : 0;
        uint32_t n = len ? uint32_t(jobs.size()) : 0;
        prrap::Cells c{req};
        if (!c.alloc(n, 0)) {
            puterror("prjobapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
            answer = -1;
        } else {
            c.w(uint16_t(count));
            for (uint32_t i = 0; i < n; i++)
                prrap::job_cells(c, base, jobs[i], level);
            req->rap_entries = n;
            req->rap_auxcount = 0;
            answer = rap_packreply(req);
        }
    }
    for (auto &t : jobs)
        PrintJobInfoFree(&t.info);
    return answer;
}

static int printjob_getinfo_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    uint16_t id = rap_arg(req, b);
    int level = rap_arg(req, b + 1);
    uint16_t len = prrap::buflen(req, b + 2);
    if (level > 3)
        return 124;
    if (len && !prrap::ddesc_is(req, kJobDesc[level]))
        return 124;
    int answer = 0;
    PrintJob *j = lookup(id, &answer, false, false);
    if (!j)
        return answer;
    int32_t reqno = j->reqno;
    char name[260];
    snprintf(name, sizeof name, "%s", j->queue && j->queue->name ? j->queue->name : "");
    int kind = j->kind == 5 ? PRJK_QUEUE : j->kind == 6 ? PRJK_DEST : j->kind;
    if (*name && PrintJobSync(name, kind, 1, 0) != 0)
        return usual_failure();
    if (!(j = PrintJobFind(reqno, nullptr, nullptr)))
        return 2151;
    PrintJobSort();
    JobText t;
    if (PrintJobGetInfo(j, &t.info, level == 0 ? 1 : level) != 0)
        return usual_failure();
    prrap::Pool pool;
    prrap::job_pool(pool, t, level);
    if (pool.failed) {
        PrintJobInfoFree(&t.info);
        puterror("prjobapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
        return -1;
    }
    uint32_t base = pool.len ? rap_regblock(req, pool.buf, pool.len) : 0;
    prrap::Cells c{req};
    if (!c.alloc(len ? 1 : 0, 0)) {
        PrintJobInfoFree(&t.info);
        puterror("prjobapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
        return -1;
    }
    c.w(uint16_t(prrap::job_total(t.info, level)));
    if (len)
        prrap::job_cells(c, base, t, level);
    req->rap_entries = len ? 1 : 0;
    req->rap_auxcount = 0;
    answer = rap_packreply(req);
    PrintJobInfoFree(&t.info);
    return answer;
}

static int printjob_setinfo_body(SmbRequest *req) {
    uint32_t b = prrap::argbase(req);
    uint16_t id = rap_arg(req, b);
    int level = rap_arg(req, b + 1);
    uint16_t parm = rap_arg(req, b + 2);
    if (level != 1 && level != 3)
        return 124;
    int answer = 0;
    PrintJob *j = lookup(id, &answer, true, false);
    if (!j)
        return answer;
    if ((j->status & PRS_STATE) == 3)
        return 2164;
    int32_t reqno = j->reqno;
    char name[260];
    snprintf(name, sizeof name, "%s", j->queue && j->queue->name ? j->queue->name : "");
    if (*name && PrintJobSync(name, PRJK_QUEUE, 1, 0) != 0 && j->kind == PRJK_QUEUE)
        return usual_failure();
    if (!(j = PrintJobFind(reqno, nullptr, nullptr)))
        return 2151;
    PrintJobSort();
    PrintJobInfo cur;
    if (PrintJobGetInfo(j, &cur, level) != 0)
        return usual_failure();
    struct Free {
        PrintJobInfo *r;
        ~Free() { PrintJobInfoFree(r); }
    } release{&cur};
    uint16_t position = cur.position, priority = cur.priority;
    bool owner = false;
    if ((answer = owner_rule(j, &owner)) != 0)
        return answer;
    unsigned qprio = 0;
    if (level == 3 && (j->kind == PRJK_QUEUE || j->kind == 5)) {
        PrintQueue *q = PrintQueueFind(name, 0);
        if (!q) {
            seterror(0xC0000205, 1, 8);
            return 2140;
        }
        qprio = q->settings ? q->settings->priority >> 2 : 0;
    }
    auto owner_prio_ok = [&](unsigned p) { return !owner || p <= 100 - 10 * qprio; };
    const TransRequest *tr = req->tr_req;
    auto word = [&]() -> uint16_t {
        return tr && tr->data && tr->datalen >= 2 ? uint16_t(tr->data[0] | tr->data[1] << 8) : 0;
    };
    const char *text = prrap::argtext(req, b + 3);
    auto replace = [&](char **f, const char *v) {
        char *c = v ? lmstrdup(v) : nullptr;
        if (v && !c)
            return false;
        lmfree(*f);
        *f = c;
        return true;
    };
    auto semis = [](char *s) {
        for (char *p = s; p && *p; p++)
            if (*p == ';')
                *p = ' ';
    };
    bool ok = true;
    uint32_t c = b + 3;
    switch (parm) {
    case 0: {
        if (!prrap::ddesc_is(req, kJobDesc[level]))
            return 124;
        if (level == 1) {
            uint32_t nref = rap_arg32(req, c + 4), dref = rap_arg32(req, c + 6);
            const unsigned char *nb = nref ? rap_resolve(req, nref, 16) : nullptr;
            const unsigned char *db = dref ? rap_resolve(req, dref, 10) : nullptr;
            const char *params = prrap::argtext(req, c + 8);
            const char *comment = prrap::argtext(req, c + 16);
            uint16_t pos = rap_arg(req, c + 10);
            char notify[17] = "", dt[11] = "";
            if (nb)
                memcpy(notify, nb, 16);
            if (db)
                memcpy(dt, db, 10);
            if (strlen(notify) > 15 || strlen(dt) > 9 || (params && strlen(params) > 256) ||
                (comment && strlen(comment) > 48))
                return 87;
            ctosconv(req, notify);
            if (owner && pos && pos < position)
                return 5;
            ok &= replace(&cur.notify, notify) && replace(&cur.datatype, dt);
            if (params)
                ok &= replace(&cur.parameters, params);
            if (comment)
                ok &= replace(&cur.comment, comment);
            semis(cur.parameters);
            cur.position = pos;
        } else {
            uint16_t prio = rap_arg(req, c + 1), pos = rap_arg(req, c + 4);
            const char *comment = prrap::argtext(req, c + 9);
            const char *doc = prrap::argtext(req, c + 11);
            const char *notify = prrap::argtext(req, c + 13);
            const char *dt = prrap::argtext(req, c + 15);
            const char *params = prrap::argtext(req, c + 17);
            const char *pp = prrap::argtext(req, c + 25);
            if ((comment && strlen(comment) > 48) || (doc && strlen(doc) > 259) ||
                (notify && strlen(notify) > 15) || (dt && strlen(dt) > 15) ||
                (params && strlen(params) > 256) || (pp && strlen(pp) > 256) || prio > 99)
                return 87;
            if (pos && pos != position && prio && prio != priority)
                return 87;
            if (owner && pos && pos < position)
                return 5;
            if (!owner_prio_ok(prio))
                return 5;
            ok &= (!comment || replace(&cur.comment, comment)) &&
                  (!doc || replace(&cur.document, doc)) &&
                  (!notify || replace(&cur.notify, notify)) &&
                  (!dt || replace(&cur.datatype, dt)) &&
                  (!params || replace(&cur.parameters, params)) &&
                  (!pp || replace(&cur.procparams, pp));
            semis(cur.parameters);
            semis(cur.procparams);
            cur.priority = prio;
            cur.position = pos;
        }
        break;
    }
    case 3:
        if (text && strlen(text) > 15)
            return 87;
        ok &= replace(&cur.notify, text);
        break;
    case 4:
        if (text && strlen(text) > (level == 1 ? 9u : 15u))
            return 87;
        ok &= replace(&cur.datatype, text);
        break;
    case 5:
        if (text && strlen(text) > 256)
            return 87;
        ok &= replace(&cur.parameters, text);
        semis(cur.parameters);
        break;
    case 6: {
        uint16_t pos = word();
        if (owner && pos && pos < position)
            return 5;
        cur.position = pos;
        break;
    }
    case 11: {
        // A comment longer than the field keeps its first 47 characters.
        std::string v = text ? text : "";
        if (v.size() > 48)
            v = v.substr(0, 47);
        ok &= replace(&cur.comment, v.c_str());
        break;
    }
    case 12:
        if (level != 3)
            return 50;
        if (text && strlen(text) > 259)
            return 87;
        ok &= replace(&cur.document, text);
        break;
    case 14: {
        if (level != 3)
            return 50;
        uint16_t p = word();
        if (p > 99)
            return 87;
        if (!owner_prio_ok(p))
            return 5;
        cur.priority = p;
        break;
    }
    case 16:
        if (level != 3)
            return 50;
        if (text && strlen(text) > 256)
            return 87;
        ok &= replace(&cur.procparams, text);
        semis(cur.procparams);
        break;
    case 18:
        return 0;
    default:
        return 87;
    }
    if (!ok) {
        puterror("prjobapi.c", __LINE__, "ERRDOS", "ERRnomem", 1, 8);
        return -1;
    }
    // Only the values given change: the others keep what the job has.
    if (parm != 0) {
        struct {
            int parm;
            char **field;
        } fields[] = {{3, &cur.notify},   {4, &cur.datatype},  {5, &cur.parameters},
                      {11, &cur.comment}, {12, &cur.document}, {16, &cur.procparams}};
        for (auto &f : fields)
            if (f.parm != parm) {
                lmfree(*f.field);
                *f.field = nullptr;
            }
        if (parm != 6)
            cur.position = 0;
        if (parm != 14)
            cur.priority = 0;
    }
    if (!(j = PrintJobFind(reqno, nullptr, nullptr)))
        return 2151;
    int rc = PrintJobSetInfo(j, &cur, level);
    if (rc == -1)
        return usual_failure();
    if (rc == -2)
        return 2163;
    if (rc == -4)
        return 2151;
    return rc < 0 ? -rc : 0;
}

// Every answer goes out with the reply parameters of the API.
int rap_printjob_del(SmbRequest *req) {
    return prrap::finish(req, printjob_del_body(req));
}
int rap_printjob_pause(SmbRequest *req) {
    return prrap::finish(req, printjob_pause_body(req));
}
int rap_printjob_continue(SmbRequest *req) {
    return prrap::finish(req, printjob_continue_body(req));
}
int rap_printjob_enum(SmbRequest *req) {
    return prrap::finish(req, printjob_enum_body(req));
}
int rap_printjob_getinfo(SmbRequest *req) {
    return prrap::finish(req, printjob_getinfo_body(req));
}
int rap_printjob_setinfo(SmbRequest *req) {
    return prrap::finish(req, printjob_setinfo_body(req));
}
