// Print queue administration: deleting, pausing, continuing and purging a queue, and the print
// windows that hold a queue's jobs outside its start and until times.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "secstore/eventlog.h"
#include "secstore/share.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

void default_share(SHAREENTRY *e, const char *name) {
    memset(e, 0, sizeof *e);
    snprintf(e->sharename, sizeof e->sharename, "%.12s", name);
    e->type = 1;
    e->perm = 0x0106;
    e->maxusers = 0xFFFF;
    snprintf(e->physname, sizeof e->physname, "%s", name);
    e->priority = 20;
    e->starttime = 0;
    e->stoptime = 1439;
    snprintf(e->parameters, sizeof e->parameters, "%s", "COPIES=1 EJECT=AUTO BANNER=YES");
}

void log_event(uint32_t id, const char *name) {
    char text[300];
    snprintf(text, sizeof text, "queue %s", name);
    WriteSystemPrintLog(2, id, text, (char *)nullptr);
}

// Step 7: the share written, the class and the share read back, both stamps taken.
int write_back(PrintQueue *q, SHAREENTRY *sh, bool isnew) {
    int r = isnew ? Share_write_new(sh, 0) : Share_write_entry(sh, 0);
    if (r != 1)
        return -1;
    PSI_classstatus *cs = nullptr;
    if (PSI_GetClassStatus(q->entry, q->name, &cs) != 0)
        PrintReportError(q->name);
    PrintQueueReadMembers(q, cs);
    PSI_FreeClassStatus(cs);
    PrintQueueLoadSettings(sh, q);
    Share_printer_info_changed(&q->sharestamp);
    PSI_ClassStatusChanged(&q->classstamp);
    return 0;
}

// Every job of the queue gets op; a job that leaves the list restarts the walk.
void each_job(const char *name, int op) {
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        l = l->next;
        if (!j->queue || !j->queue->name || strcmp(j->queue->name, name) != 0 ||
            (j->status & PRJ_DELETED))
            continue;
        int32_t n = j->reqno;
        PrintJobControl(j, op, 0);
        if (!PrintJobFind(n, nullptr, nullptr))
            l = PrintJobList.next;
    }
}

} // namespace

extern "C" {

int PrintQueueControl(PrintQueue *q, int op) {
    if (!q || op < 0 || op > 5)
        return -1;
    char *name = lmstrdup(q->name);
    if (!name)
        return -1;
    int rc = 0;
    if (PrintJobSync(name, PRJK_QUEUE, 0, 0) != 0 || !(q = PrintQueueLookup(name, nullptr))) {
        lmfree(name);
        return -1;
    }
    if (op == 5) {
        each_job(name, 1);
        lmfree(name);
        return 0;
    }
    SHAREENTRY *sh = Share_se_alloc();
    if (!sh) {
        lmfree(name);
        return -1;
    }
    bool isnew = Share_read_physname(name, sh) != 1;
    if (isnew)
        default_share(sh, name);
    bool writeback = true;
    switch (op) {
    case 0:
        if (PSI_SetDestToReject(q->entry, name, PRINT_REASON) != 0) {
            PrintReportError(name);
            rc = -1;
            writeback = false;
            break;
        }
        q->status = (q->status & ~uint32_t(PRS_STATE)) | 3;
        sh->perm |= PRSH_PENDDEL;
        if (PrintJobCount(q, 0, nullptr) > 0)
            break;
        if (PSI_DeleteClass(q->entry, name) != 0) {
            if (PSI_errno == 20016)
                break;
            PrintReportError(name);
            rc = -1;
            writeback = false;
            break;
        }
        PrintAclDelete(name);
        if (!isnew) {
            Share_delete_sharename(sh->sharename);
            McpPiece pieces[2] = {{uint32_t(strlen(sh->sharename) + 1), sh->sharename},
                                  {0, nullptr}};
            mcpsend(_mcp_DELSHARE, pieces, nullptr);
        }
        for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
            PrintJob *j = reinterpret_cast<PrintJob *>(l);
            l = l->next;
            if (j->queue == reinterpret_cast<PrintNode *>(q) ||
                j->dest == reinterpret_cast<PrintNode *>(q))
                PrintJobUnlinkFree(j);
        }
        PrintListUnlink(&q->link);
        SpoolerDeletePrinterKey(name);
        PrintRecordFree(q, PRK_QUEUE);
        log_event(0x80000003, name);
        writeback = false;
        break;
    case 1:
    case 2:
        each_job(name, 2);
        sh->perm |= op == 1 ? PRSH_PAUSED : PRSH_WINDOW;
        break;
    case 3:
    case 4:
        if ((q->status & PRS_STATE) == 2) {
            PSI_SetDestToAccept(q->entry, name);
            writeback = false;
            break;
        }
        sh->perm &= ~uint16_t(op == 3 ? PRSH_PAUSED : PRSH_WINDOW);
        if (!(sh->perm & (PRSH_PAUSED | PRSH_WINDOW)))
            each_job(name, 4);
        break;
    }
    if (writeback && (q = PrintQueueLookup(name, nullptr)) && write_back(q, sh, isnew) != 0)
        rc = -1;
    Share_se_free(sh);
    lmfree(name);
    return rc;
}

void PrintQueueInfoFree(PrintQueueInfo *r) {
    char **f[] = {&r->name,    &r->separator, &r->processor, &r->parameters,
                  &r->comment, &r->printers,  &r->driver};
    for (char **p : f) {
        lmfree(*p);
        *p = nullptr;
    }
}

int PrintQueueGetInfo(PrintQueue *q, PrintQueueInfo *r, int level, int kind, int *spooling) {
    *r = PrintQueueInfo{};
    if (level < 1 || level > 4 || !q)
        return -1;
    char *qname = lmstrdup(q->name);
    if (!qname)
        return -1;
    bool ok = true;
    if (level <= 2) {
        char n[13];
        snprintf(n, sizeof n, "%.12s", qname);
        ok &= (r->name = lmstrdup(n)) != nullptr;
    } else {
        char n[256];
        snprintf(n, sizeof n, "%.255s", qname);
        ok &= (r->name = lmstrdup(n)) != nullptr;
    }
    int count = PrintJobCount(q, 1, spooling);
    // The resynchronisation may have dropped the queue.
    q = PrintQueueLookup(qname, nullptr);
    lmfree(qname);
    if (!q) {
        PrintQueueInfoFree(r);
        return -1;
    }
    r->jobs = uint16_t(count);
    ok &= PrintQueuePrinterList(&r->printers, q->printers) == 0;
    uint32_t state = q->status & PRS_STATE;
    r->status = uint16_t(state);
    const char *params = "COPIES=1 EJECT=AUTO BANNER=YES";
    if (!q->settings) {
        r->priority = 5;
        r->until = 1439;
    } else {
        PrintQueueSettings *s = q->settings;
        r->priority = kind == 1 ? uint16_t(s->priority >> 2) : s->priority;
        r->start = s->start;
        r->until = s->until;
        ok &= (r->separator = lmstrdup(s->separator ? s->separator : "")) != nullptr;
        ok &= (r->processor = lmstrdup(q->processor ? q->processor : "")) != nullptr;
        ok &= (r->comment = lmstrdup(s->comment ? s->comment : "")) != nullptr;
        if (s->parameters)
            params = s->parameters;
    }
    ok &= PrintFormatOptions(&r->parameters, params, q) == 0;
    if (level >= 3) {
        r->status = state == 1 ? 1 : state == 3 ? 2 : 0;
        const char *dn = nullptr;
        if (q->settings && q->settings->driver)
            dn = q->settings->driver;
        else if (PSI_GetDestName(q->entry, &dn) != 0 || !dn)
            dn = "UNIX_LP";
        ok &= (r->driver = lmstrdup(dn)) != nullptr;
    }
    if (!ok) {
        PrintQueueInfoFree(r);
        return -1;
    }
    return 0;
}

int PrintQueueAddClass(PrintQueue *q) {
    PSI_classinfo ci = {};
    ci.w[0].text = q->name;
    ci.w[1].list = q->printers;
    PSI_libent *e = nullptr;
    if (PSI_AddClass(0, &ci, &e) != 0) {
        int err = PSI_errno;
        PrintReportError(nullptr);
        if (err == 20013)
            return -2;
        if (err == 20022 || err == 20023)
            return -3;
        return -1;
    }
    if (e)
        q->entry = e;
    return 0;
}

namespace {
void fill_share(SHAREENTRY *sh, const PrintQueueInfo *info, int kind) {
    sh->priority = uint8_t(kind == 1 ? info->priority * 4 : info->priority);
    sh->starttime = info->start;
    sh->stoptime = info->until;
    snprintf(sh->separator, sizeof sh->separator, "%s", info->separator ? info->separator : "");
    snprintf(sh->cmdstring, sizeof sh->cmdstring, "%s", info->processor ? info->processor : "");
    snprintf(sh->queue_remark, sizeof sh->queue_remark, "%s", info->comment ? info->comment : "");
}
} // namespace

int PrintQueueCreate(const char *name, const PrintQueueInfo *info, int kind) {
    if (!info->printers || !*info->printers || PrintQueueFind(name, 0))
        return -1;
    PrintQueue *q = static_cast<PrintQueue *>(PrintRecordAlloc(PRK_QUEUE));
    SHAREENTRY *sh = Share_se_alloc();
    int rc = -1;
    if (!q || !sh || !(q->name = lmstrdup(name)))
        goto out;
    q->copies = 1;
    if (Share_read_physname(name, sh) == 1)
        Share_delete_sharename(sh->sharename);
    if (Share_read_sharename(name, sh) == 1)
        goto out;
    memset(sh, 0, sizeof *sh);
    snprintf(sh->sharename, sizeof sh->sharename, "%.12s", name);
    snprintf(sh->physname, sizeof sh->physname, "%s", name);
    sh->type = 1;
    sh->perm = 0x0106;
    sh->maxusers = 0xFFFF;
    fill_share(sh, info, kind);
    if (PrintStrSplit(info->printers, " ", &q->printers) != 0)
        goto out;
    if (info->parameters && *info->parameters) {
        uint32_t bits = 0;
        char *norm = nullptr;
        if (PrintParseOptions(info->parameters, &q->copies, &bits, &q->datatypes, nullptr, q) !=
                0 ||
            PrintFormatOptions(&norm, info->parameters, q) != 0)
            goto out;
        snprintf(sh->parameters, sizeof sh->parameters, "%s", norm);
        lmfree(norm);
    } else {
        snprintf(sh->parameters, sizeof sh->parameters, "%s", "COPIES=1 EJECT=AUTO BANNER=YES");
    }
    if (Share_write_new(sh, 0) != 1)
        goto out;
    {
        int r = PrintQueueAddClass(q);
        if (r == -1 || r == -3) {
            rc = r;
            goto out;
        }
        if (PrintQueueSetFaultHandlers(q) != 0)
            goto out;
        if (r == -2) {
            rc = -2;
            goto out;
        }
    }
    if (PSI_SetDestToAccept(q->entry, name) != 0) {
        PrintReportError(name);
        goto out;
    }
    PrintAclCreate(name);
    PrintListAppend(&PrintQueueList, &q->link);
    PrintQueueReadMembers(q, nullptr);
    PrintQueueLoadSettings(sh, q);
    Share_printer_info_changed(&q->sharestamp);
    PSI_ClassStatusChanged(&q->classstamp);
    PrintQueueApplySchedule(q);
    q = nullptr;
    rc = 0;
out:
    PrintRecordFree(q, PRK_QUEUE);
    Share_se_free(sh);
    return rc;
}

int PrintQueueSetInfo(PrintQueue *q, const PrintQueueInfo *info, int kind) {
    SHAREENTRY *sh = Share_se_alloc();
    char *cur = nullptr;
    if (!sh || Share_read_physname(q->name, sh) != 1 ||
        PrintQueuePrinterList(&cur, q->printers) != 0) {
        Share_se_free(sh);
        return -1;
    }
    char *name = lmstrdup(q->name);
    int rc = 0;
    bool printers = info->printers && strcmp(info->printers, cur) != 0;
    bool times = info->start != sh->starttime || info->until != sh->stoptime;
    if (printers) {
        char **v = nullptr;
        if (PrintStrSplit(info->printers, " ", &v) == 0) {
            PrintStrvFree(q->printers);
            q->printers = v;
        } else {
            rc = -1;
        }
    }
    if (rc == 0 && info->parameters) {
        uint32_t present = 0, invalid = 0;
        char *norm = nullptr;
        if (PrintOptionsPresent(info->parameters, &present) != 0)
            rc = -2;
        else if (PrintParseOptions(info->parameters, nullptr, nullptr, nullptr, &invalid, q) != 0 ||
                 (present & invalid))
            rc = -2;
        else if (PrintFormatOptions(&norm, info->parameters, q) != 0)
            rc = -1;
        if (norm) {
            char *def = PrintQueueDefaultType(q);
            if (def) {
                char drop[160];
                snprintf(drop, sizeof drop, "%s%s ", "TYPES=", def);
                PrintStrRemove(norm, drop, 0);
                lmfree(def);
            }
            snprintf(sh->parameters, sizeof sh->parameters, "%s", norm);
            lmfree(norm);
        }
    }
    if (rc == 0) {
        sh->priority = uint8_t(kind == 1 ? info->priority * 4 : info->priority);
        sh->starttime = info->start;
        sh->stoptime = info->until;
        if (info->separator)
            snprintf(sh->separator, sizeof sh->separator, "%s", info->separator);
        if (info->processor)
            snprintf(sh->cmdstring, sizeof sh->cmdstring, "%s", info->processor);
        if (info->comment) {
            snprintf(sh->queue_remark, sizeof sh->queue_remark, "%s", info->comment);
            snprintf(sh->remark, sizeof sh->remark, "%s", info->comment);
        }
        if (Share_write_entry(sh, 0) != 1)
            rc = -1;
        else if (printers && (PrintQueueAddClass(q) == -1 || PrintQueueSetFaultHandlers(q) != 0))
            rc = -1;
    }
    if ((q = PrintQueueLookup(name, nullptr))) {
        PrintQueueReadMembers(q, nullptr);
        PrintQueueLoadSettings(sh, q);
        Share_printer_info_changed(&q->sharestamp);
        PSI_ClassStatusChanged(&q->classstamp);
        if (rc == 0 && times)
            PrintQueueApplySchedule(q);
    }
    lmfree(name);
    lmfree(cur);
    Share_se_free(sh);
    return rc;
}

void PrintQueueApplySchedule(PrintQueue *q) {
    if (!q || !q->settings)
        return;
    unsigned s = q->settings->start, u = q->settings->until;
    bool open = (s == 0 && u == 1439) || s == u;
    if (!open) {
        time_t now = print_now();
        struct tm tm;
        localtime_r(&now, &tm);
        unsigned secs = unsigned(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
        if (s < u)
            open = secs >= s * 60 && secs < u * 60;
        else
            open = secs < u * 60 || secs >= s * 60;
    }
    char *name = lmstrdup(q->name);
    if (!name)
        return;
    q = PrintQueueFind(name, 0);
    lmfree(name);
    if (!q || !q->settings)
        return;
    bool held = (q->settings->perm & PRSH_WINDOW) != 0;
    if (open && held)
        PrintQueueControl(q, 4);
    else if (!open && !held)
        PrintQueueControl(q, 2);
}

int PrintQueueScheduleAll(void) {
    PrintQueueListInit();
    if (PrintQueueRefreshAll() != 0)
        return 0;
    // Applying a window may change the list: walk over a copy of the names.
    int n = 0;
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList; l = l->next)
        n++;
    char **names = static_cast<char **>(lmcalloc(size_t(n) + 1, sizeof(char *)));
    if (!names)
        return 0;
    int i = 0;
    for (PrintLink *l = PrintQueueList.next; l != &PrintQueueList && i < n; l = l->next) {
        PrintQueue *q = reinterpret_cast<PrintQueue *>(l);
        if (q->settings)
            names[i++] = lmstrdup(q->name);
    }
    for (int k = 0; k < i; k++)
        if (names[k])
            PrintQueueApplySchedule(PrintQueueLookup(names[k], nullptr));
    PrintStrvFree(names);
    return 0;
}
}
