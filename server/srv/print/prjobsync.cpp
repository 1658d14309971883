// Print jobs in step with the print system: synchronisation of the job list, job status from the
// request state, the job information records and job control with the owner's PRINTING alerts.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/messages.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "svc/alert.h"
#include "srvsmb/smbsrv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Set once a retention value is in place, whether read from the registry or given through
// print_setretention. From then on the registry is left alone, so a value set by the program first
// wins over the configured one.
bool retention_read;
// Seconds a deleted job stays listed after its stamp. Zero turns retention off, and 180 stands
// when the registry gives no value.
uint32_t retention = 180;

// The text lives in one static buffer, so it is valid until the next call and must be used or
// copied before then. If the message can't be fetched and nothing was written, the bare number is
// returned instead of an empty text. A null c passes two inserts.
const char *message(unsigned msgno, const char *a, const char *b, const char *c = nullptr) {
    static char buf[1024];
    const char *ins[3] = {a, b, c};
    unsigned len = 0, full = 0;
    buf[0] = 0;
    if (lmgetmessage(ins, c ? 3 : 2, buf, sizeof buf, msgno, -1, &len, &full, 0) != 0 && !buf[0])
        snprintf(buf, sizeof buf, "%u", msgno);
    return buf;
}

// The user part of a request's user field (up to "/").
void user_part(const PSI_jobinfo *ji, char *out, size_t n) {
    const char *u = ji && ji->w[1].text ? ji->w[1].text : "";
    // Without a "/" this is the whole length, so a plain user name passes unchanged. Longer names
    // are cut to n - 1 bytes, which means n must be at least 1.
    size_t l = strcspn(u, "/");
    if (l >= n)
        l = n - 1;
    memcpy(out, u, l);
    out[l] = 0;
}

// Needs a non-null ji, since the time and size are read from it in either case. The job must still
// exist too, so callers raise the alert before they free the record. With wholeuser the user field
// goes out as it stands, otherwise it is cut at "/".
void printing_alert(PrintJob *job, const PSI_jobinfo *ji, const char *notify, uint32_t status,
                    const char *text, bool wholeuser) {
    const char *qn = job->queue && job->queue->name ? job->queue->name : "";
    char user[257];
    if (wholeuser)
        snprintf(user, sizeof user, "%s", ji->w[1].text ? ji->w[1].text : "");
    else
        user_part(ji, user, sizeof user);
    PrintAlertRaise("SPOOLER", notify, user, qn, qn, unsigned(job->reqno & 0xFFFF), status,
                    PrintTimeToClient(uint32_t(ji->w[11].num)), uint32_t(ji->w[10].num), text);
}

// The record is already linked into PrintJobList when it is returned, so the list owns it even if
// the caller fails later. The entry pointer is stored as given, not copied.
PrintJob *new_job(int32_t reqno, int kind, PSI_libent *entry) {
    PrintJob *j = static_cast<PrintJob *>(PrintRecordAlloc(PRK_JOB));
    if (!j)
        return nullptr;
    j->reqno = reqno;
    j->kind = kind;
    j->entry = entry;
    PrintListAppend(&PrintJobList, &j->link);
    return j;
}

// A destination name as a queue, else as a destination, without refresh.
bool resolve_any(const char *name, PrintNode **out, bool *isqueue) {
    if (PrintQueueResolve(name, out, 0)) {
        *isqueue = true;
        return true;
    }
    *isqueue = false;
    return PrintDestResolve(name, out, 0) != 0;
}

// Last stage of PrintJobSync: settles what each record belongs to, then turns the noted request
// state into a job status. It must run before the fetched status lists are freed, because jstatus
// points into them.
void final_pass(int info) {
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        // The next link is taken first, since the current record may be freed in this pass.
        l = l->next;
        if (j->kind == PRJK_UNRESOLVED) {
            char *dest = nullptr;
            PrintNode *n = nullptr;
            bool isq = false;
            // The print system is asked for the job's present destination. A job whose destination
            // can't be found, or is known as neither queue nor destination, is dropped from the
            // list.
            if (PSI_GetDestinationOfJobID(j->entry, print_reqarg(j->reqno), &dest) != 0 || !dest ||
                !resolve_any(dest, &n, &isq)) {
                lmfree(dest);
                PrintJobUnlinkFree(j);
                continue;
            }
            lmfree(dest);
            j->queue = n;
            // Kind 5 stands for a queue and 6 for a destination here. PrintJobSetInfo maps them
            // back to PRJK_QUEUE and PRJK_DEST, and other code that tests for a queue has to
            // accept both forms.
            j->kind = isq ? 5 : 6;
        }
        if (j->kind & PRJK_UNRESOLVED) {
            j->kind &= ~PRJK_UNRESOLVED;
            PrintNode *n = nullptr;
            bool isq = false;
            const char *dn = j->destname ? j->destname : "";
            // A job without a destination name is given the first queue of the list. With no queue
            // at all, or with a name that resolves to nothing, the record is dropped.
            if (!*dn && PrintQueueList.next != &PrintQueueList) {
                n = reinterpret_cast<PrintNode *>(PrintQueueList.next);
            } else if (!*dn || !resolve_any(dn, &n, &isq)) {
                PrintJobUnlinkFree(j);
                continue;
            }
            j->dest = n;
        }
        if (j->status & PRS_SEEN) {
            // The mark lasts for one synchronisation. Left set, it would shield the job from the
            // next sweep even when the print system no longer lists it.
            j->status &= ~uint32_t(PRS_SEEN);
            bool changed = false;
            if (j->jstatus)
                changed = PrintJobSetStatus(j, uint32_t(j->jstatus->w[1].num),
                                            j->jstatus->w[2].text, 0) != 0;
            // The full information costs one request per job, so it is fetched again only when the
            // status changed, nothing is cached, or the cached time differs from the stamp just
            // taken from the status list.
            if (info && (changed || !j->info || int32_t(j->info->w[11].num) != j->stamp)) {
                PSI_jobinfo *ji = nullptr;
                if (PSI_GetJobInfo(j->entry, print_reqarg(j->reqno), &ji) == 0) {
                    PSI_FreeJobInfo(j->info);
                    j->info = ji;
                    j->stamp = int32_t(ji->w[11].num);
                } else if (PSI_errno == 20009 || PSI_errno == 20010) {
                    j->status = PRJ_DELETED;
                }
            }
        }
        // Borrowed from the lists that PrintJobSync frees right after this pass, so it must not
        // outlive it.
        j->jstatus = nullptr;
        lmfree(j->destname);
        j->destname = nullptr;
    }
}

// Keeps a job while stamp + retention lies ahead of now. With a stamp of 1000 and a retention of
// 180 it is kept at 1179 and released at 1180. The status must equal PRJ_DELETED exactly, so
// further status bits end the retention.
bool sweep_keep_deleted(const PrintJob *j) {
    uint32_t r = PrintDeletedJobRetention();
    return j->status == PRJ_DELETED && r && time_t(j->stamp) + time_t(r) > print_now();
}

} // namespace

extern "C" {

void print_setretention(uint32_t seconds) {
    retention = seconds;
    retention_read = true;
}

uint32_t PrintDeletedJobRetention(void) {
    if (!retention_read) {
        // Set before the attempt, so a missing key or value is not looked up again at each call
        // and the default of 180 stays in force.
        retention_read = true;
        uint32_t v = 180;
        const char *key = "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters";
        REGISTRY_HANDLE *hklm = nullptr, *h = nullptr;
        if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) == 0 &&
            T_RegOpenKeyEx(hklm, key, 0, 0x20019, &h) == 0) {
            QvuRegQueryDword(h, key, "DeletedPrintJobTimeOnQ", 0, 0xFFFFFFFF, 180, &v);
            T_RegCloseKey(h);
        }
        if (hklm)
            T_RegCloseKey(hklm);
        retention = v;
    }
    return retention;
}

// Maps print system priorities 0 to 39 onto 99 down to 1, turning the direction round. 39 gives 39
// * 33 / 13 = 99 and so 1, while 20 gives 50 and so 50. Zero is singled out because the formula
// would yield 100.
uint16_t PrintPriorityToLm(long p) {
    int16_t v = int16_t(int16_t(p) * 33 / 13);
    return v == 0 ? 99 : uint16_t(100 - v);
}

// The way back, with integer division: 1 gives 39 - 0 = 39, 50 gives 39 - 19 = 20 and 99 gives 39
// - 39 = 0. PrintJobSetInfo calls it for non-zero values, as zero there means no change.
long PrintPriorityFromLm(uint16_t q) {
    return 39 - int16_t(q) * 13 / 33;
}

// Translates the request state bits into the job status and returns non-zero if the status
// changed. With refreshq the job's queue is refreshed first, which can alter the lists, so
// PrintJobRefresh looks its job up again afterwards.
int PrintJobSetStatus(PrintJob *job, uint32_t s, const char *printer, int refreshq) {
    if (refreshq && job->queue && job->queue->name) {
        // A copy, so that the lookup does not depend on a name held by the very record being
        // refreshed.
        char *n = lmstrdup(job->queue->name);
        if (n)
            PrintQueueFind(n, 2);
        lmfree(n);
    }
    uint32_t w = 0;
    s &= 0xFFFF;
    // The order of the tests decides: 0x0002 wins over 0x0001, and either of them hides the
    // remaining bits. A state of 0x0003 therefore gives 1.
    if (s & 0x0002) {
        w = 1;
    } else if (s & 0x0001) {
        w = 2;
    } else {
        // 0x0020 cancels the effect of 0x1000 but not that of 0x0008, so 0x1020 leaves the value
        // at 0 while 0x1028 gives 3.
        if (((s & 0x1000) && !(s & 0x0020)) || (s & 0x0008))
            w = 3;
        if (s & 0x0040)
            w |= PRJ_DELETED;
        if (s & 0x0010)
            w |= 0x07;
        else if (s & 0x0200)
            w |= 0x13;
        else if ((w & 3) == 3 && printer && *printer) {
            // A job in state 3 with no trouble bit of its own takes over the printer's status bits
            // above the lowest two. State 0x0008 on a printer with status 0x25 gives 3 | 0x24 =
            // 0x27.
            if (PrintDest *d = PrintDestFind(printer, 0))
                w |= d->status & ~uint32_t(3) & 0xFF;
        }
    }
    // The mark is carried over but kept out of the comparison, so that having been seen does not
    // count as a change.
    uint32_t old = job->status & ~uint32_t(PRS_SEEN);
    job->status = w | (job->status & PRS_SEEN);
    return w != old;
}

// Works in stages: resolve the name, fetch the requests, mark or create a record for each one,
// sweep the records left unmarked, then run final_pass. An empty name covers every destination and
// is accepted with PRJK_UNRESOLVED alone. Records may be freed on the way, so job pointers held by
// a caller must be looked up again.
int PrintJobSync(const char *name, int kind, int refresh, int info) {
    PrintJobListInit();
    if (!name)
        name = "";
    PrintNode *rec = nullptr;
    int rkind = kind;
    if (!*name) {
        if (kind != PRJK_UNRESOLVED)
            return -1;
        if (refresh) {
            PrintDestListInit();
            PrintDestRefreshAll();
            PrintQueueListInit();
            PrintQueueRefreshAll();
        }
    } else if (kind == PRJK_QUEUE) {
        if (!PrintQueueResolve(name, &rec, refresh))
            return -1;
    } else if (kind == PRJK_DEST) {
        if (!PrintDestResolve(name, &rec, refresh))
            return -1;
    } else if (kind == PRJK_UNRESOLVED) {
        // A queue takes precedence over a destination of the same name. rkind keeps the outcome,
        // which new records then get as their kind.
        if (PrintQueueResolve(name, &rec, refresh))
            rkind = PRJK_QUEUE;
        else if (PrintDestResolve(name, &rec, refresh))
            rkind = PRJK_DEST;
        else
            return -1;
    } else {
        return -1;
    }
    // The resolved record's own name: the caller's text may belong to a record freed below.
    char *want = lmstrdup(rec ? rec->name : name);
    if (!want)
        return -1;
    // One of the two is filled, depending on whether a name was given. The records' jstatus
    // pointers refer into them until final_pass has run.
    PSI_destlist *all = nullptr;
    PSI_jobstatus *chain = nullptr;
    int result = 0;
    // Kept apart because an answer of "no requests" and a failed query need different handling.
    // The first skips the walk but still sweeps, so finished jobs disappear. The second skips
    // both, so that an error does not empty the job list.
    bool walk = true, sweep = true;
    if (*want) {
        PSI_libent *e = nullptr;
        int r = PSI_GetDestID(want, &e);
        // A result of 1 counts as having no requests rather than as an error: the sweep still
        // removes the jobs of that name.
        if (r == 1) {
            walk = false;
        } else if (r != 0) {
            PrintReportError(want);
            lmfree(want);
            return -1;
        } else if (PSI_GetPrintersSpooledRequests(e, want, &chain) != 0) {
            walk = false;
            if (PSI_errno != 20010) {
                PrintReportError(want);
                sweep = false;
                result = -1;
            }
        }
    } else if (PSI_GetAllSpooledRequests(&all) != 0) {
        walk = false;
        if (PSI_errno != 20010 && PSI_errno != 20014) {
            PrintReportError(nullptr);
            sweep = false;
            result = -1;
        }
    }
    if (walk) {
        int pos = 0;
        // Handles one listed request. It returns false when memory runs out, which stops the walk
        // and cancels the sweep.
        auto one = [&](PSI_jobstatus *st, PSI_libent *entry) -> bool {
            pos++;
            int32_t n = int32_t(st->w[0].num);
            PrintJob *j = PrintJobFind(n, nullptr, nullptr);
            if (!j) {
                // In a full synchronisation the owner is not known yet, so the record starts
                // unresolved and carries the destination name for final_pass to look up.
                int k = *want ? rkind : PRJK_UNRESOLVED;
                if (!(j = new_job(n, k, entry)))
                    return false;
                if (k == PRJK_UNRESOLVED && st->w[2].text &&
                    !(j->destname = lmstrdup(st->w[2].text)))
                    return false;
            }
            if (rec && (rkind == PRJK_QUEUE || rkind == PRJK_DEST)) {
                // Applies to known records as well, so a job that was moved to another destination
                // follows it here.
                j->queue = j->dest = rec;
                if (j->kind == PRJK_UNRESOLVED)
                    j->kind = rkind;
            }
            // A request in this state loses its record at once, even one just created. It has
            // already been counted in pos, so the requests after it keep the place they have in
            // the print system's list.
            if (st->w[1].num & 0x0040) {
                PrintJobUnlinkFree(j);
                return true;
            }
            j->status |= PRS_SEEN;
            j->position = pos;
            j->stamp = int32_t(st->w[3].num);
            j->jstatus = st;
            return true;
        };
        bool ok = true;
        if (*want) {
            PSI_libent *e = nullptr;
            PSI_GetDestID(want, &e);
            for (PSI_jobstatus *st = chain; st && ok;
                 st = static_cast<PSI_jobstatus *>(st->w[4].link))
                ok = one(st, e);
        } else {
            // The position runs on across destinations: with three requests on the first and two
            // on the second, the jobs get 1 to 5. A synchronisation by name counts that
            // destination alone.
            for (PSI_destlist *dl = all; dl && ok; dl = dl->next)
                for (auto *st = static_cast<PSI_jobstatus *>(dl->chain); st && ok;
                     st = static_cast<PSI_jobstatus *>(st->w[4].link))
                    ok = one(st, dl->entry);
        }
        // After a broken-off walk, unmarked records may simply not have been reached, so sweeping
        // would drop live jobs.
        if (!ok) {
            sweep = false;
            result = -1;
        }
    }
    if (sweep) {
        for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
            PrintJob *j = reinterpret_cast<PrintJob *>(l);
            l = l->next;
            if (j->status & PRS_SEEN) {
                // The request may have ended between the listing and this point, so even a marked
                // job is checked once more before it is kept.
                if (PSI_RequestExists(j->entry, print_reqarg(j->reqno)) != 0) {
                    j->jstatus = nullptr;
                    PrintJobUnlinkFree(j);
                }
                continue;
            }
            if (sweep_keep_deleted(j))
                continue;
            // Unmarked jobs go if the whole system was listed, or if they belong to the queue that
            // was listed. Others were not asked about, so their absence proves nothing: they stay,
            // with position 0.
            if (!j->dest) {
                j->position = 0;
            } else if (!*want) {
                PrintJobUnlinkFree(j);
            } else if (j->queue && j->queue->name && strcmp(j->queue->name, want) == 0) {
                PrintJobUnlinkFree(j);
            } else {
                j->position = 0;
            }
        }
        result = 0;
    }
    // Runs after failures too, so that marks and borrowed status pointers are cleared whatever
    // happened above.
    final_pass(info);
    PSI_FreeJobStatus(chain);
    PSI_FreeJobStatusList(all);
    lmfree(want);
    return result;
}

// Returns the list's own record, or null if the job is unknown or can't be read. An unknown number
// costs a full synchronisation with refresh before it is given up. A request that has gone yields
// its record marked as deleted, not null.
PrintJob *PrintJobRefresh(int reqno) {
    if (!reqno)
        return nullptr;
    PrintJob *j = PrintJobFind(reqno, nullptr, nullptr);
    if (!j) {
        if (PrintJobSync("", PRJK_UNRESOLVED, 1, 0) != 0)
            return nullptr;
        if (!(j = PrintJobFind(reqno, nullptr, nullptr)))
            return nullptr;
    }
    PSI_jobinfo *ji = nullptr;
    if (PSI_GetJobInfo(j->entry, print_reqarg(j->reqno), &ji) != 0) {
        if (PSI_errno == 20009 || PSI_errno == 20010) {
            j->status = PRJ_DELETED;
            return j;
        }
        return nullptr;
    }
    PrintJobSetStatus(j, uint32_t(ji->w[13].num), ji->w[3].text, 1);
    // The queue refresh inside PrintJobSetStatus may have freed the record, so the old pointer
    // must not be used. Until the record takes it over, ji belongs to this function.
    if (!(j = PrintJobFind(reqno, nullptr, nullptr))) {
        PSI_FreeJobInfo(ji);
        return nullptr;
    }
    PSI_FreeJobInfo(j->info);
    j->info = ji;
    j->stamp = int32_t(ji->w[11].num);
    return j;
}

// Frees the strings but not the structure itself. Clearing each pointer allows the same structure
// to be filled or released again.
void PrintJobInfoFree(PrintJobInfo *r) {
    if (!r)
        return;
    char **fields[] = {&r->user,      &r->comment,    &r->document,   &r->notify,
                       &r->datatype,  &r->parameters, &r->statustext, &r->queue,
                       &r->processor, &r->procparams, &r->driver,     &r->printer};
    for (char **f : fields) {
        lmfree(*f);
        *f = nullptr;
    }
}

// Fills r with strings the caller releases through PrintJobInfoFree. Level 1 is the short form
// with cut lengths, level 2 adds priority and document, and level 3 adds queue, processor, driver
// and printer. As side effects it refreshes job->info, job->pages and job->client.
int PrintJobGetInfo(PrintJob *job, PrintJobInfo *r, int level) {
    if (level < 1 || level > 3)
        return -1;
    *r = PrintJobInfo{};
    // Clients see the low 16 bits of the number: request 70000 is reported as 4464.
    r->jobid = uint16_t(job->reqno & 0xFFFF);
    r->status = uint16_t(job->status & 0xFFFF);
    int pos = PrintJobPosition(job);
    if (pos < 0)
        return -1;
    r->position = uint16_t(pos);
    // A deleted job's request is gone from the print system: what was cached stays its
    // information, and its time stamp counts the retention. One whose request went before
    // anything was read of it is listed with what the model knows.
    bool deleted = job->status == PRJ_DELETED;
    if (deleted ? !job->info : (!job->info || int32_t(job->info->w[11].num) != job->stamp)) {
        PSI_jobinfo *ji = nullptr;
        if (PSI_GetJobInfo(job->entry, print_reqarg(job->reqno), &ji) != 0) {
            if (!deleted || !(ji = static_cast<PSI_jobinfo *>(lmcalloc(1, sizeof(PSI_jobinfo)))))
                return -1;
            ji->w[0].num = job->reqno;
            ji->w[11].num = job->stamp;
        }
        PSI_FreeJobInfo(job->info);
        job->info = ji;
        if (!deleted)
            job->stamp = int32_t(ji->w[11].num);
    }
    const PSI_jobinfo *ji = job->info;
    // The user field: user "/" client, optionally "," "#pages=" count, read within its length.
    const char *uf = ji->w[1].text ? ji->w[1].text : "";
    size_t ulen = strlen(uf);
    const char *pg = strstr(uf, "#pages=");
    size_t cut = ulen;
    if (pg) {
        long n = 0;
        // Stopping once n reaches 100000000 keeps the result at 999999999 or less, which fits an
        // int32_t.
        for (const char *c = pg + 7; *c >= '0' && *c <= '9' && n < 100000000; c++)
            n = n * 10 + (*c - '0');
        job->pages = int32_t(n);
        const char *comma = strchr(uf, ',');
        // For "ann/pc7,#pages=12" the cut falls at 7, giving user "ann", client "pc7" and 12
        // pages. Without "#pages=" a comma is left as part of the field.
        if (comma)
            cut = size_t(comma - uf);
    } else {
        job->pages = 0;
    }
    size_t ucut = cut;
    const char *slash = static_cast<const char *>(memchr(uf, '/', cut));
    bool ok = true;
    if (slash) {
        size_t cl = cut - size_t(slash - uf) - 1;
        char *c = static_cast<char *>(lmmalloc(cl + 1));
        if (c) {
            // The old client name is given up only once the new one has been allocated. A field
            // without "/" leaves the earlier client in place.
            memcpy(c, slash + 1, cl);
            c[cl] = 0;
            lmfree(job->client);
            job->client = c;
        } else {
            ok = false;
        }
        ucut = size_t(slash - uf);
    }
    if (level == 1 && ucut > 20)
        ucut = 20;
    r->user = static_cast<char *>(lmmalloc(ucut + 1));
    if (r->user) {
        memcpy(r->user, uf, ucut);
        r->user[ucut] = 0;
    }
    r->submitted = PrintTimeToClient(uint32_t(ji->w[11].num));
    r->size = uint32_t(ji->w[10].num);
    if (level >= 2)
        r->priority = PrintPriorityToLm(ji->w[6].num);
    const char *title = ji->w[8].text;
    char buf[64];
    if (title && *title) {
        r->comment = lmstrdup(title);
    } else {
        snprintf(buf, sizeof buf, "Unix job number  %d", job->reqno);
        r->comment = lmstrdup(buf);
    }
    if (level >= 2)
        r->document = lmstrdup(title ? title : "");
    // Null for a job on a plain destination, whose node is not a PrintQueue and must not be read
    // as one. The uses of q below depend on this.
    PrintQueue *q = job->kind == PRJK_QUEUE || job->kind == 5
                        ? reinterpret_cast<PrintQueue *>(job->queue)
                        : nullptr;
    // The request's own bit decides first. Otherwise YES needs a queue set to YES, and a plain
    // destination reports AUTO.
    const char *eject = (ji->w[14].num & 0x02) ? "NO"
                        : (job->kind == PRJK_DEST || !q || (q->status & PRQ_EJECT) != PRQ_EJECT_YES)
                            ? "AUTO"
                            : "YES";
    bool first = ji->w[4].list && ji->w[4].list[0];
    // A banner file in the request's list outweighs the bit that suppresses banners.
    // PrintJobSetInfo uses the same rule to find the current setting.
    const char *banner = (ji->w[14].num & 0x01) && !first ? "NO" : "YES";
    char params[96];
    if (level == 1 || level == 3) {
        char *nn = nullptr;
        if (PrintNotifyName(ji->w[5].text, &nn) == 0) {
            if (level == 1 && strlen(nn) > 15)
                nn[15] = 0;
            r->notify = nn;
        } else if (level == 1) {
            r->notify = lmstrdup("");
        }
        const char *dt = ji->w[9].text;
        if (dt) {
            r->datatype = lmstrdup(dt);
            if (r->datatype && level == 1 && strlen(r->datatype) > 9)
                r->datatype[9] = 0;
        } else if (level == 1) {
            r->datatype = lmstrdup("");
        }
        // Level 1 gives for example "COPIES=2 EJECT=AUTO BANNER=YES". Level 3 leaves the copies
        // out, as they go into procparams as "COP=2".
        if (level == 1)
            snprintf(params, sizeof params, "%s%ld %s%s %s%s", "COPIES=", ji->w[2].num,
                     "EJECT=", eject, "BANNER=", banner);
        else
            snprintf(params, sizeof params, "%s%s %s%s", "EJECT=", eject, "BANNER=", banner);
        r->parameters = lmstrdup(params);
        ok &= r->parameters != nullptr;
    }
    if (level == 3) {
        if (q) {
            r->queue = lmstrdup(q->name);
            r->processor = lmstrdup(q->processor ? q->processor : "LMPRINT");
        }
        snprintf(buf, sizeof buf, "COP=%ld", ji->w[2].num);
        r->procparams = lmstrdup(buf);
        const char *dn = nullptr;
        // The queue's own driver comes first, then the name the print system gives for the
        // destination, then the generic "UNIX_LP".
        if (q && q->settings && q->settings->driver)
            dn = q->settings->driver;
        else if (PSI_GetDestName(job->entry, &dn) != 0 || !dn)
            dn = "UNIX_LP";
        r->driver = lmstrdup(dn);
        r->driverdatalen = 4;
        if (q) {
            if ((ji->w[13].num & 0x0008) && ji->w[12].text)
                r->printer = lmstrdup(ji->w[12].text);
        } else if (job->queue && job->queue->name) {
            r->printer = lmstrdup(job->queue->name);
        }
        ok &= r->procparams && r->driver;
    }
    ok &= r->user && r->comment && (level < 2 || r->document);
    // The cached information is dropped along with the partial result, so the next call reads it
    // from the print system again.
    if (!ok) {
        PrintJobInfoFree(r);
        PSI_FreeJobInfo(job->info);
        job->info = nullptr;
        return -1;
    }
    return 0;
}

// Op 0 cancels, 1 cancels unless the job is in plain state 3, 2 and 3 pause, 4 and 5 continue. Ops
// 0 and 1 may free the job, as may a failed pause or continue, so the caller must not use the
// pointer afterwards without a new lookup.
int PrintJobControl(PrintJob *job, int op, int alert) {
    if (!job)
        return -1;
    PSI_jobinfo *ji = nullptr;
    if (PSI_GetJobInfo(job->entry, print_reqarg(job->reqno), &ji) != 0)
        return -1;
    const char *dn = ji->w[3].text ? ji->w[3].text : "";
    char qname[256];
    // Copied, because the name is still needed after the queue refresh below, which may replace
    // the record holding it.
    snprintf(qname, sizeof qname, "%s", job->queue && job->queue->name ? job->queue->name : dn);
    char jid[16];
    snprintf(jid, sizeof jid, "%d", job->reqno & 0xFFFF);
    int rc = 0;
    // The mask leaves out bits such as 0x20, so 0x23 still counts as state 3 and is spared by op
    // 1, while 0x07 is cancelled.
    if (op == 0 || (op == 1 && (job->status & 0x17) != 3)) {
        bool cancelled = true;
        if (PSI_CancelRequest(job->entry, dn, job->reqno) != 0) {
            if (PSI_errno == 20019 || PSI_errno == 20020) {
                // These two errors still let the job leave the list, but no alert goes out, as
                // this call cancelled nothing.
                cancelled = false;
            } else {
                PrintReportError(dn);
                PSI_FreeJobInfo(ji);
                return -1;
            }
        }
        PrintQueue *q = PrintQueueFind(qname, 2);
        bool remove = !q || op == 1;
        if (!remove) {
            job->status = PRJ_DELETED;
            // The retention counts from the moment of deletion, so the stamp no longer holds the
            // submission time.
            job->stamp = int32_t(print_now());
        }
        char *nn = nullptr;
        if (alert && cancelled && PrintNotifyName(ji->w[5].text, &nn) == 0) {
            SmbRequest *req = srv_curreq();
            const char *me = req && req->session ? req->session->clientname : "";
            // No alert goes to the client that asked for the deletion itself. The names are
            // compared without regard to case.
            if (strcmpi(nn, me) != 0)
                printing_alert(job, ji, nn, PRJ_DELETED, message(6052, jid, qname), true);
            lmfree(nn);
        }
        if (remove) {
            PrintJobUnlinkFree(job);
        } else {
            // Listed until the retention ends: the request's last information stays with it.
            PSI_FreeJobInfo(job->info);
            job->info = ji;
            // The record owns the information now. Clearing the pointer keeps the release below
            // from freeing it.
            ji = nullptr;
        }
        // A queue waiting for its own deletion is handled as soon as its last job is gone, which
        // is why the count is taken after the job's removal.
        if (q && q->settings && (q->settings->perm & PRSH_PENDDEL) &&
            PrintJobCount(q, 0, nullptr) == 0)
            PrintQueueControl(q, 0);
        PSI_FreeJobInfo(ji);
        return 0;
    }
    if (op == 1) {
        PSI_FreeJobInfo(ji);
        return 0;
    }
    uint32_t rs = uint32_t(ji->w[13].num);
    const char *text = nullptr;
    if (op == 2 || op == 3) {
        // Op 2 is refused for a request in this state, whereas op 3 goes ahead. Op 4 has the same
        // restriction compared with op 5.
        if (op == 2 && (rs & 0x0008)) {
            PSI_FreeJobInfo(ji);
            return -1;
        }
        if (op == 3)
            job->status = (job->status & ~uint32_t(PRS_STATE)) | 1;
        if (PSI_PauseRequest(job->entry, reinterpret_cast<void *>(intptr_t(op == 2)), job->reqno) !=
            0)
            rc = -1;
        text = rc == 0 && alert ? message(6053, jid, qname) : nullptr;
    } else if (op == 4 || op == 5) {
        if (op == 4 && (rs & 0x0008)) {
            PSI_FreeJobInfo(ji);
            return -1;
        }
        // There is nothing to continue, which counts as success.
        if (op == 4 && !(rs & 0x0400)) {
            PSI_FreeJobInfo(ji);
            return 0;
        }
        if (op == 5)
            job->status &= ~uint32_t(PRS_STATE);
        if (PSI_ContinueRequest(job->entry, reinterpret_cast<void *>(intptr_t(op == 4)),
                                job->reqno) != 0)
            rc = -1;
        text = rc == 0 && alert ? message(6054, jid, qname) : nullptr;
    } else {
        PSI_FreeJobInfo(ji);
        return -1;
    }
    if (rc != 0) {
        int e = PSI_errno;
        if (e == 20003) {
            PrintAlertJobGone(job);
            PSI_FreeJobInfo(ji);
            // Removes the record without a second alert. The nested call uses op 0, which returns
            // from the cancel branch, so the recursion goes one level deep. The job may be freed
            // by it.
            PrintJobControl(job, 0, 0);
            return -1;
        }
        if (e == 20001) {
            PSI_FreeJobInfo(ji);
            return -2;
        }
        PrintReportError(dn);
        PSI_FreeJobInfo(ji);
        return -1;
    }
    char *nn = nullptr;
    // The text is null when no alert was asked for. It still sits in the static buffer of
    // message(), so no other message may be built before it is sent.
    if (text && PrintNotifyName(ji->w[5].text, &nn) == 0) {
        printing_alert(job, ji, nn, job->status, text, true);
        lmfree(nn);
    }
    PSI_FreeJobInfo(ji);
    return 0;
}

// Applies the changed fields to a fresh copy of the request's information and sends it in one
// step. Returns 0, -1 for general failure, -2 when the queue is in state 2, -3 when the print
// system answers 20001, -4 when the job is gone and -87 for a refused datatype. Moving a job to
// the end replaces its record, so the caller must look it up again.
int PrintJobSetInfo(PrintJob *job, const PrintJobInfo *r, int level) {
    if ((level != 1 && level != 3) || !job || (job->status & PRJ_DELETED))
        return -1;
    PrintQueue *q = job->kind == PRJK_QUEUE || job->kind == 5
                        ? reinterpret_cast<PrintQueue *>(job->queue)
                        : nullptr;
    if (q && (q->status & PRS_STATE) == 2) {
        PrintAlertPrinterError(q->name);
        return -2;
    }
    // Number, kind and queue name are saved first, since the synchronisation may free both the job
    // and its queue record.
    int32_t reqno = job->reqno;
    int kind = job->kind == 5 ? PRJK_QUEUE : job->kind == 6 ? PRJK_DEST : job->kind;
    char qname[256];
    snprintf(qname, sizeof qname, "%s", job->queue && job->queue->name ? job->queue->name : "");
    if (*qname)
        PrintJobSync(qname, kind, 1, 0);
    if (!(job = PrintJobFind(reqno, nullptr, nullptr)))
        return -4;
    lmfree(job->destname);
    job->destname = nullptr;
    q = job->kind == PRJK_QUEUE || job->kind == 5 ? reinterpret_cast<PrintQueue *>(job->queue)
                                                  : nullptr;
    PSI_jobinfo *ji = nullptr;
    if (PSI_GetJobInfo(job->entry, print_reqarg(reqno), &ji) != 0) {
        if (PSI_errno == 20003) {
            PrintAlertJobGone(job);
            PrintJobControl(job, 0, 0);
        }
        return -1;
    }
    int result = 0;
    // The copy is made before the old text is freed, so a failed allocation leaves the field as it
    // was. The failure is kept in result while the remaining fields are still applied. A null text
    // clears the field.
    auto settext = [&](int w, const char *t) {
        char *c = t ? lmstrdup(t) : nullptr;
        if (t && !c) {
            result = -1;
            return;
        }
        lmfree(ji->w[w].text);
        ji->w[w].text = c;
    };
    if (r->comment)
        settext(8, r->comment);
    const char *ct = ji->w[9].text;
    if (r->datatype && *r->datatype && (!ct || strcmp(r->datatype, ct) != 0) && q) {
        if (PrintQueueCheckDatatype(q, r->datatype) != 0) {
            result = -87;
        } else {
            const char *dt = r->datatype;
            // Level 1 reports datatypes cut to 9 characters, so a client may send back "NT EMF 1."
            // for "NT EMF 1.003". A text of that length is replaced by the first of the queue's
            // types with the same beginning.
            if (strlen(dt) == 9)
                for (char **p = q->datatypes; p && *p; p++)
                    if (strncmp(*p, dt, 9) == 0) {
                        dt = *p;
                        break;
                    }
            settext(9, dt);
        }
    }
    char *oldnotify = nullptr;
    PrintNotifyName(ji->w[5].text, &oldnotify);
    if (r->notify && *r->notify && (!oldnotify || strcmp(oldnotify, r->notify) != 0)) {
        // The words of the command the print system runs are name characters only.
        char w1[64], w2[260], w3[320];
        snprintf(w1, sizeof w1, "%.63s", r->notify);
        snprintf(w2, sizeof w2, "%s", qname);
        snprintf(w3, sizeof w3, "%s", r->user ? r->user : "");
        PrintSafeWord(w1);
        PrintSafeWord(w2);
        PrintSafeWord(w3);
        char cmd[1536];
        // An empty word is written as "_", so that the arguments after it keep their places.
        snprintf(cmd, sizeof cmd, "%s %s %s %s %d %d", print_jobdonmsg(), w1, w2[0] ? w2 : "_",
                 w3[0] ? w3 : "_", int(r->size), int(r->submitted));
        settext(5, cmd);
    }
    lmfree(oldnotify);
    if (r->parameters) {
        uint16_t copies = uint16_t(ji->w[2].num);
        uint32_t bits = 0, invalid = 0;
        PrintParseOptions(r->parameters, &copies, &bits, nullptr, &invalid, nullptr);
        if (q) {
            // For each option the parser marks as invalid, the queue's own setting is used instead
            // of the value given.
            if (invalid & 0x01)
                copies = q->copies;
            if (invalid & 0x04)
                bits = (bits & ~uint32_t(PRQ_EJECT)) | (q->status & PRQ_EJECT);
            if (invalid & 0x08)
                bits = (bits & ~uint32_t(PRQ_BANNER)) | (q->status & PRQ_BANNER);
        }
        if (level == 1 && copies && copies != ji->w[2].num)
            ji->w[2].num = copies;
        // The request can store just "no eject" or its absence, so AUTO and YES both clear the
        // bit.
        uint32_t want = bits & PRQ_EJECT;
        bool curno = (ji->w[14].num & 0x02) != 0;
        if (want == PRQ_EJECT_NO && !curno)
            ji->w[14].num |= 0x02;
        else if (want != PRQ_EJECT_NO && curno)
            ji->w[14].num &= ~0x02L;
        bool first = ji->w[4].list && ji->w[4].list[0];
        bool curbanner = !((ji->w[14].num & 0x01) && !first);
        bool wantbanner = (bits & PRQ_BANNER) != 0;
        if (wantbanner != curbanner) {
            PrintQueue *fq = *qname ? PrintQueueFind(qname, 0) : nullptr;
            const char *sep = fq && fq->settings ? fq->settings->separator : nullptr;
            if (!fq || !fq->settings) {
                result = -1;
            } else if (wantbanner && !sep) {
                ji->w[14].num &= ~0x01L;
                if (!ji->w[8].text && r->user)
                    settext(8, r->user);
            } else if (wantbanner) {
                PrintStrvFree(ji->w[4].list);
                // Two zeroed slots hold one file name and the closing null. An unreadable
                // separator file leaves the list empty.
                ji->w[4].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
                if (ji->w[4].list && access(sep, R_OK) == 0)
                    ji->w[4].list[0] = lmstrdup(sep);
                settext(8, nullptr);
            } else {
                ji->w[14].num |= 0x01;
                // The list has to be emptied as well, because a file in it would outweigh the bit
                // just set and the banner would still count as on.
                PrintStrvFree(ji->w[4].list);
                ji->w[4].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
                settext(8, nullptr);
            }
        }
    }
    if (level == 3 && r->document) {
        const char *title = ji->w[8].text ? ji->w[8].text : "";
        if (strcmp(r->document, title) != 0 &&
            !(ji->w[8].text && job->client && strcmp(r->document, job->client) == 0))
            settext(8, r->document);
    }
    if (job->pages && ji->w[1].text) {
        char uf[400];
        snprintf(uf, sizeof uf, "%s", ji->w[1].text);
        // The old tail is cut at the first comma before the count is added, so repeated changes do
        // not pile up "#pages=" parts.
        uf[strcspn(uf, ",")] = 0;
        char nf[450];
        snprintf(nf, sizeof nf, "%s%s%s%d", uf, ",", "#pages=", job->pages);
        settext(1, nf);
    }
    if (r->priority)
        ji->w[6].num = PrintPriorityFromLm(r->priority);
    if (level == 3 && r->procparams) {
        long copies = 0;
        // "COP=3" gives 3. Without the word the queue's default applies, and without a queue the
        // value stays 0, which changes nothing.
        if (const char *c = strstri(r->procparams, "COP="))
            copies = strtol(c + 4, nullptr, 10);
        else if (q)
            copies = q->copies;
        if (copies > 0 && copies != ji->w[2].num)
            ji->w[2].num = copies;
    }
    int pos = PrintJobPosition(job);
    long mode = 0;
    // Moves to the front and to the end are the two supported. With 5 jobs and this one at 2,
    // position 1 gives mode 1, 5 or more gives mode 2, and 3 leaves the order alone.
    if (r->position && r->position != pos) {
        int count = q ? PrintJobCount(q, 0, nullptr) : 0;
        if (r->position == 1)
            mode = 1;
        else if (r->position >= count && pos < count)
            mode = 2;
    }
    if (PSI_SetJobInfo(job->entry, ji, mode) != 0) {
        int e = PSI_errno;
        if (e != 20001)
            PrintReportError(ji->w[3].text);
        PSI_FreeJobInfo(ji);
        return e == 20001 ? -3 : -1;
    }
    if (mode == 2) {
        // The request was resubmitted under a new number: one record with it.
        PrintJob *nj = static_cast<PrintJob *>(PrintRecordAlloc(PRK_JOB));
        if (nj) {
            // The information record carries the new number after the call. What is needed from
            // the old record, the client name included, is copied before that record is freed.
            nj->reqno = int32_t(ji->w[0].num);
            nj->kind = job->kind;
            nj->status = job->status;
            nj->queue = nj->dest = job->dest ? job->dest : job->queue;
            nj->entry = job->entry;
            nj->client = job->client ? lmstrdup(job->client) : nullptr;
            PrintListAppend(&PrintJobList, &nj->link);
            int32_t oldid = job->reqno & 0xFFFF;
            PrintJobUnlinkFree(job);
            job = nj;
            char *nn = nullptr;
            if (PrintNotifyName(ji->w[5].text, &nn) == 0) {
                char a[16], c[16];
                snprintf(a, sizeof a, "%d", oldid);
                snprintf(c, sizeof c, "%d", nj->reqno & 0xFFFF);
                printing_alert(nj, ji, nn, nj->status, message(6055, a, qname, c), false);
                lmfree(nn);
            }
        }
    }
    PSI_FreeJobInfo(job->info);
    // In mode 2 job already points to the new record here, so the information goes to whichever
    // record is in the list.
    job->info = ji;
    job->stamp = int32_t(ji->w[11].num);
    return result;
}
}
