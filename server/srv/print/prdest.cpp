// Print model core: the record kinds and lists, the destination list and its control, the
// spooler check and shutdown, the reporting of print-system errors, the access checks on print
// objects with their audit and the stored ACLs of print queues.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/messages.h"
#include "core/ntacl.h"
#include "core/nttime.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "svc/alert.h"
#include "srvsmb/smbsrv.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

PrintLink PrintDestList = {&PrintDestList, &PrintDestList};
PrintLink PrintQueueList = {&PrintQueueList, &PrintQueueList};
PrintLink PrintJobList = {&PrintJobList, &PrintJobList};

namespace {

bool dest_init;

// Message text of msgno with up to two insertions, in the session's scratch area when there is
// one (1024 bytes), else in a static buffer.
const char *message(unsigned msgno, const char *a = nullptr, const char *b = nullptr) {
    static char buf[1024];
    const char *ins[2] = {a, b};
    unsigned n = b ? 2 : a ? 1 : 0;
    unsigned len = 0, full = 0;
    buf[0] = 0;
    if (lmgetmessage(ins, n, buf, sizeof buf, msgno, -1, &len, &full, 0) != 0 && !buf[0])
        snprintf(buf, sizeof buf, "%u", msgno);
    return buf;
}

void admin_alert(unsigned msgno, const char *a = nullptr) {
    AdminAlertRaise("SPOOLER", msgno, message(msgno, a));
}

// The session's user and computer for USER alerts.
void user_alert(unsigned msgno, const char *a, const char *b) {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    const char *user = "";
    static char ubuf[257];
    if (s && s->curuser && s->curuser->ctx.Token) {
        const SECURITY_TOKEN *t = s->curuser->ctx.Token;
        size_t n = t->AccountName.Buffer ? t->AccountName.Length : 0;
        if (n >= sizeof ubuf)
            n = sizeof ubuf - 1;
        memcpy(ubuf, t->AccountName.Buffer ? t->AccountName.Buffer : "", n);
        ubuf[n] = 0;
        user = ubuf;
    }
    UserAlertRaise("SPOOLER", s ? s->clientname : "", user, msgno, message(msgno, a, b));
}

void dest_free_jobs(const char *name) {
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        l = l->next;
        if ((j->queue && j->queue->name && strcmp(j->queue->name, name) == 0) ||
            (j->dest && j->dest->name && strcmp(j->dest->name, name) == 0))
            PrintJobUnlinkFree(j);
    }
}

// Enable steps of PrintDestControl.
int dest_enable(PrintDest *d) {
    if (PSI_EnablePrinter(d->entry, d->name) != 0) {
        int e = PSI_errno;
        PrintReportError(d->name);
        if (e == 20024)
            return -2;
        if (e == 20025) {
            OZK_TRACE("Device fault, device hardware is faulty\n");
            return -3;
        }
        return -1;
    }
    if (PSI_SetDestToAccept(d->entry, d->name) != 0) {
        PrintReportError(d->name);
        return -1;
    }
    d->status &= ~uint32_t(PRD_PAUSED);
    return 0;
}

bool name_eq(const char *a, const char *b, size_t n, bool nocase) {
    if (n)
        return nocase ? strncmpi(a, b, int(n)) == 0 : strncmp(a, b, n) == 0;
    return nocase ? strcmpi(a, b) == 0 : strcmp(a, b) == 0;
}

} // namespace

extern "C" {

void PrintListAppend(PrintLink *head, PrintLink *rec) {
    rec->prev = head->prev;
    rec->next = head;
    head->prev->next = rec;
    head->prev = rec;
}

void PrintListUnlink(PrintLink *rec) {
    if (!rec->next)
        return;
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    rec->next = rec->prev = nullptr;
}

void *PrintRecordAlloc(int kind) {
    switch (kind) {
    case PRK_JOB:
        return lmcalloc(1, sizeof(PrintJob));
    case PRK_QUEUE:
        return lmcalloc(1, sizeof(PrintQueue));
    case PRK_DEST:
        return lmcalloc(1, sizeof(PrintDest));
    default:
        return nullptr;
    }
}

void PrintRecordFree(void *record, int kind) {
    if (!record)
        return;
    switch (kind) {
    case PRK_JOB: {
        PrintJob *j = static_cast<PrintJob *>(record);
        lmfree(j->destname);
        lmfree(j->client);
        PSI_FreeJobInfo(j->info);
        break;
    }
    case PRK_QUEUE: {
        PrintQueue *q = static_cast<PrintQueue *>(record);
        PrintQueueFreeSettings(q);
        PrintStrvFree(q->datatypes);
        PrintStrvFree(q->printers);
        lmfree(q->processor);
        lmfree(q->name);
        break;
    }
    case PRK_DEST:
        lmfree(static_cast<PrintDest *>(record)->name);
        break;
    default:
        return;
    }
    lmfree(record);
}

int PrintSpoolerCheck(int alert) {
    PSI_libent *e = nullptr;
    switch (PSI_GetSpoolerStatus(0, &e)) {
    case 0:
        return 0;
    case 1:
        if (alert)
            admin_alert(6049);
        return -1;
    case 2:
        PrintReportError(nullptr);
        return -1;
    default:
        return -1;
    }
}

int PrintSpoolerClose(void) {
    PrintJobListInit();
    bool live = false;
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList; l = l->next)
        if (!(reinterpret_cast<PrintJob *>(l)->status & PRJ_DELETED))
            live = true;
    if (live) {
        // Each deletion may change the list: scan again from the head, passing over failures.
        PrintJob *failed[64];
        int nfailed = 0;
        for (PrintLink *l = PrintJobList.next; l != &PrintJobList;) {
            PrintJob *j = reinterpret_cast<PrintJob *>(l);
            bool skip = false;
            for (int i = 0; i < nfailed; i++)
                skip |= failed[i] == j;
            if (skip || (j->status & PRS_STATE) != 2) {
                l = l->next;
                continue;
            }
            if (PrintJobControl(j, 0, 0) != 0) {
                if (nfailed < 64)
                    failed[nfailed++] = j;
                l = l->next;
                continue;
            }
            l = PrintJobList.next;
        }
    }
    return PSI_CloseSpooler(0);
}

int PrintDestListInit(void) {
    if (dest_init)
        return 0;
    dest_init = true;
    PrintDestList.next = PrintDestList.prev = &PrintDestList;
    return PrintDestRefreshAll() < 0 ? -1 : 0;
}

PrintDest *PrintDestLookup(const char *name, PrintDest *after) {
    PrintLink *start = after ? after->link.next : PrintDestList.next;
    if (!name || !*name)
        return start == &PrintDestList ? nullptr : reinterpret_cast<PrintDest *>(start);
    size_t n = strlen(name);
    char lower[256];
    bool haslower = false;
    if (n < sizeof lower && n != 8) {
        for (size_t i = 0; i <= n; i++)
            lower[i] = char(tolower(static_cast<unsigned char>(name[i])));
        haslower = strcmp(lower, name) != 0;
    }
    for (int pass = 0; pass < 3; pass++) {
        const char *want = name;
        bool nocase = false;
        if (n == 8) {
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
        for (PrintLink *l = start; l != &PrintDestList; l = l->next) {
            PrintDest *d = reinterpret_cast<PrintDest *>(l);
            if (d->name && name_eq(d->name, want, n == 8 ? 8 : 0, nocase))
                return d;
        }
    }
    return nullptr;
}

uint32_t PrintDestSetStatus(PrintDest *dest, const PSI_printerstatus *st) {
    long bits = st->w[2].num;
    const char *reject = st->w[4].text;
    uint32_t s;
    if ((bits & 0x03) == 0x03)
        s = 0x40 | (reject && strcmp(reject, PRINT_REASON) == 0 ? 0x01 : 0x18);
    else if (bits & 0x03)
        s = 0x18;
    else if (bits & 0x04)
        s = 0x88;
    else if (!(bits & 0x08))
        s = 0x04;
    else
        s = 0;
    dest->status = (dest->status & PRS_SEEN) | s;
    return s;
}

int PrintDestRefreshAll(void) {
    PSI_destlist *list = nullptr;
    if (PSI_GetAllPrinterStatus(&list) != 0) {
        if (PSI_errno == 20014)
            return -1;
        list = nullptr;
    }
    int rc = 0;
    for (PSI_destlist *dl = list; dl && rc == 0; dl = dl->next) {
        for (auto *st = static_cast<PSI_printerstatus *>(dl->chain); st;
             st = static_cast<PSI_printerstatus *>(st->w[7].link)) {
            const char *name = st->w[0].text;
            if (!name)
                continue;
            PrintDest *d = PrintDestLookup(name, nullptr);
            if (!d || strcmp(d->name, name) != 0) {
                d = static_cast<PrintDest *>(PrintRecordAlloc(PRK_DEST));
                if (!d || !(d->name = lmstrdup(name))) {
                    PrintRecordFree(d, PRK_DEST);
                    rc = -1;
                    break;
                }
                d->entry = dl->entry;
                PrintListAppend(&PrintDestList, &d->link);
            }
            PrintDestSetStatus(d, st);
            d->status |= PRS_SEEN;
        }
    }
    PSI_FreePrinterStatusList(list);
    if (rc != 0)
        return -1;
    for (PrintLink *l = PrintDestList.next; l != &PrintDestList;) {
        PrintDest *d = reinterpret_cast<PrintDest *>(l);
        l = l->next;
        if (d->status & PRS_SEEN) {
            d->status &= ~uint32_t(PRS_SEEN);
            continue;
        }
        PrintJobSync(d->name, PRJK_DEST, 0, 0);
        // The sweep may have gone over the next record too: start again from the head.
        PrintListUnlink(&d->link);
        dest_free_jobs(d->name);
        PrintRecordFree(d, PRK_DEST);
        l = PrintDestList.next;
    }
    return 0;
}

PrintDest *PrintDestFind(const char *name, int resync) {
    if (!name || !*name)
        return nullptr;
    if (PrintDestListInit() != 0 && PrintDestList.next == &PrintDestList)
        return nullptr;
    PrintDest *d = PrintDestLookup(name, nullptr);
    if (d) {
        PSI_printerstatus *st = nullptr;
        if (PSI_GetPrinterStatus(d->entry, d->name, &st) != 0) {
            PrintReportError(d->name);
            return nullptr;
        }
        PrintDestSetStatus(d, st);
        PSI_FreePrinterStatus(st);
    } else {
        if (PrintDestRefreshAll() != 0)
            return nullptr;
        d = PrintDestLookup(name, nullptr);
        if (!d)
            return nullptr;
    }
    if (resync) {
        char *n = lmstrdup(d->name);
        if (!n)
            return nullptr;
        PrintJobSync(n, PRJK_DEST, 0, 0);
        d = PrintDestLookup(n, nullptr);
        lmfree(n);
    }
    return d;
}

int PrintDestResolve(const char *name, PrintNode **out, int refresh) {
    if (!name)
        return 0;
    PrintDest *d = PrintDestLookup(name, nullptr);
    if (!d && refresh)
        d = PrintDestFind(name, 0);
    if (!d)
        return 0;
    *out = reinterpret_cast<PrintNode *>(d);
    return 1;
}

PSI_libent *PrintDestAdd(PSI_printerinfo *info, char **users) {
    PSI_libent *e = nullptr;
    const char *name = info ? info->w[0].text : nullptr;
    if (PSI_AddPrinter(0, const_cast<char *>(name), info, users, &e) != 0) {
        PrintReportError(name);
        return nullptr;
    }
    return e;
}

int PrintDestControl(PrintDest *d, int op) {
    if (!d)
        return -1;
    switch (op) {
    case 0:
        if (PSI_DisablePrinter(d->entry, d->name, PRINT_REASON, 2) != 0) {
            PrintReportError(d->name);
            return -1;
        }
        return dest_enable(d);
    case 1:
        if (PSI_DisablePrinter(d->entry, d->name, PRINT_REASON, 0) != 0 ||
            PSI_SetDestToReject(d->entry, d->name, PRINT_REASON) != 0) {
            PrintReportError(d->name);
            return -1;
        }
        d->status |= PRD_PAUSED;
        return 0;
    case 2:
        if (!(d->status & 0x19))
            return 0;
        return dest_enable(d);
    case 3:
        if (PSI_DisablePrinter(d->entry, d->name, PRINT_REASON, 0) != 0) {
            PrintReportError(d->name);
            return -1;
        }
        return dest_enable(d);
    default:
        return -1;
    }
}

int PrintDestCreateDefaults(void) {
    PrintDestListInit();
    static const char *const names[2] = {"ozknul", "ozknone"};
    for (const char *name : names) {
        if (PrintDestLookup(name, nullptr) &&
            strcmp(PrintDestLookup(name, nullptr)->name, name) == 0)
            continue;
        char *types[2] = {const_cast<char *>("simple"), nullptr};
        char *users[2] = {const_cast<char *>("all"), nullptr};
        PSI_printerinfo info = {};
        info.w[0].text = const_cast<char *>(name);
        info.w[2].list = types;
        info.w[3].text = const_cast<char *>("/dev/null");
        info.w[4].text = const_cast<char *>("/usr/lib/lp/model/standard");
        info.w[9].text = const_cast<char *>("mail root");
        PSI_libent *e = PrintDestAdd(&info, users);
        if (!e)
            return -1;
        PrintDest temp = {};
        temp.name = const_cast<char *>(name);
        temp.entry = e;
        PrintDestControl(&temp, 3);
    }
    PrintDest *none = PrintDestLookup("ozknone", nullptr);
    PrintDest temp = {};
    if (!none || strcmp(none->name, "ozknone") != 0) {
        PSI_libent *e = nullptr;
        if (PSI_GetDestID("ozknone", &e) != 0)
            return -1;
        temp.name = const_cast<char *>("ozknone");
        temp.entry = e;
        none = &temp;
    }
    PrintDestControl(none, 1);
    return 0;
}

int PrintQueueActivate(PrintQueue *q) {
    if ((q->status & PRS_STATE) != 2)
        PSI_SetDestToAccept(q->entry, q->name);
    return PrintQueueSetFaultHandlers(q);
}

int PrintQueueSetFaultHandlers(PrintQueue *q) {
    int stored = 0;
    for (char **p = q->printers; p && *p; p++) {
        PSI_printerinfo *info = nullptr;
        if (PSI_GetPrinterInfo(q->entry, *p, &info) != 0) {
            if (PSI_errno == 20014)
                continue;
            PrintReportError(nullptr);
            return -1;
        }
        info->w[1].num = 0;
        char cmd[300];
        snprintf(cmd, sizeof cmd, "/var/opt/prntfault %s", *p);
        if (char *c = lmstrdup(cmd)) {
            lmfree(info->w[9].text);
            info->w[9].text = c;
        }
        info->w[10].num = 1;
        info->w[11].num = 30;
        if (PSI_SetPrinterInfo(q->entry, info) != 0)
            PrintReportError(*p);
        else
            stored++;
        PSI_FreePrinterInfo(info);
    }
    return stored ? 0 : -1;
}

int PrintAccessCheck(int kind, uint32_t desired, const char *user, const char *path, void *handle,
                     void *auditp) {
    return PrintAccessCheckGranted(kind, desired, user, path, handle, auditp, nullptr);
}

int PrintAccessCheckGranted(int kind, uint32_t desired, const char *user, const char *path,
                            void *handle, void *auditp, uint32_t *grantedp) {
    if (grantedp)
        *grantedp = 0;
    if (kind < 0 || kind > 2)
        return 0;
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    SesUser *u = s ? s->curuser : nullptr;
    if (user && strcmp(user, "NULL") == 0 && s) {
        for (uint32_t i = 0; i < s->nusers; i++)
            if (s->users[i].ctx.Token && !(s->users[i].flags & SES_USER_ANON)) {
                u = &s->users[i];
                break;
            }
    }
    SUBJECT_CONTEXT *subject = u ? &u->ctx : AdtCurrentSubject();
    ACCESS_MASK granted = 0;
    NTSTATUS status = 0;
    uint8_t audit[2] = {0, 0};
    BOOLEAN ok = AclAccessCheck(path, nullptr, subject, desired, kind != 2,
                                &SpoolerGenericMapping[kind], 0, &granted, &status, audit);
    if (!ok)
        seterror(status ? status : 0xC0000022, 2, 4);
    if (audit[0] || audit[1]) {
        static const char *const types[3] = {"Server", "Printer", "Document"};
        LUID id;
        ExAllocateLocallyUniqueId(&id);
        const char *obj = path ? path : "";
        if (obj[0] && obj[1] == '/')
            obj += 2;
        else if (const char *sl = strchr(obj, '/'))
            obj = sl;
        MBSCHAR_STRING tn = {uint16_t(strlen(types[kind])), uint16_t(strlen(types[kind]) + 1),
                             const_cast<char *>(types[kind])};
        MBSCHAR_STRING on = {uint16_t(strlen(obj)), uint16_t(strlen(obj) + 1),
                             const_cast<char *>(obj)};
        AdtOpenObjectAuditAlarm(subject, &SePrintSubsystemName, handle, &tn, &on, desired, granted,
                                &id, nullptr, ok);
    }
    if (auditp)
        memcpy(auditp, audit, 2);
    if (grantedp && ok)
        *grantedp = granted;
    return ok ? 1 : 0;
}

void PrintMapGenericMask(int kind, uint32_t mask, uint32_t *out) {
    *out = mask;
    if (kind >= 0 && kind <= 2)
        RtlMapGenericMask(out, &SpoolerGenericMapping[kind]);
}

// The print-share access a client's open mode asks for: execute to use, all to administer.
__attribute__((visibility("hidden"))) uint32_t ApiAccessToSpoolMask(int mode) {
    uint32_t m = 0;
    if (mode & 0x04)
        m |= 0x20000000;
    if (mode & 0x40)
        m |= 0x10040000;
    return m;
}

uint32_t PrintAclCreate(const char *queue) {
    bool server = Scnts && shm_get32(Scnts + SC_PRODUCTTYPE) == 3;
    PSID third = server ? SeAliasPowerUsersSid : SeAliasSystemOpsSid;
    ACE_TEMPLATE t[10] = {
        {0, 0, 0x09, 0x10000000, &SeCreatorOwnerSid},
        {0, 0, 0x0A, 0x00020000, &SeCreatorOwnerSid},
        {0, 0, 0, 0x00020008, &SeWorldSid},
        {0, 0, 0x0A, 0x20000000, &SeWorldSid},
        {0, 0, 0, 0x000F000C, &SeAliasAdminsSid},
        {0, 0, 0x0B, 0x10000000, &SeAliasAdminsSid},
        {0, 0, 0, 0x000F000C, &third},
        {0, 0, 0x0B, 0x10000000, &third},
        {0, 0, 0, 0x000F000C, &SeAliasPrintOpsSid},
        {0, 0, 0x0B, 0x10000000, &SeAliasPrintOpsSid},
    };
    if (!SepVariableInitialization())
        return 0xC0000017;
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st =
        NetpCreateSecurityDescriptor(t, server ? 8 : 10, SeAliasAdminsSid, SeAliasAdminsSid, &sd);
    if (st != 0)
        return st;
    size_t n = strlen(queue) + 8;
    char *path = static_cast<char *>(lmmalloc(n));
    if (!path) {
        lmfree(sd);
        return 0xC0000017;
    }
    snprintf(path, n, "/print/%s", queue);
    st = AclAssignSD(path, nullptr, nullptr, &SeSystemSubject, sd, 0, &SpoolerGenericMapping[1], 1);
    lmfree(path);
    lmfree(sd);
    return st;
}

uint32_t PrintAclDelete(const char *queue) {
    size_t n = strlen(queue) + 8;
    char *path = static_cast<char *>(lmmalloc(n));
    if (!path)
        return 0xC0000017;
    snprintf(path, n, "/print/%s", queue);
    NTSTATUS st = AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
    lmfree(path);
    return st;
}

void PrintReportError(const char *name) {
    switch (PSI_errno) {
    case 20002:
        admin_alert(6049);
        break;
    case 20006:
        admin_alert(6134);
        break;
    case 20007:
        if (name)
            PrintAlertPrinterError(name);
        break;
    case 20012:
        admin_alert(6051);
        break;
    case 20013:
        admin_alert(6050);
        break;
    case 20014: {
        PrintDest *d = name ? PrintDestLookup(name, nullptr) : nullptr;
        if (d) {
            char *n = lmstrdup(d->name);
            PrintListUnlink(&d->link);
            if (n)
                dest_free_jobs(n);
            lmfree(n);
            PrintRecordFree(d, PRK_DEST);
        }
        break;
    }
    case 20015: {
        PrintQueue *q = name ? PrintQueueLookup(name, nullptr) : nullptr;
        PSI_libent *e = nullptr;
        if (q && PSI_GetDestID(name, &e) == 1) {
            char *n = lmstrdup(q->name);
            if (n)
                dest_free_jobs(n);
            PrintListUnlink(&q->link);
            if (q->settings && n)
                Share_delete_sharename(n);
            lmfree(n);
            PrintRecordFree(q, PRK_QUEUE);
        }
        break;
    }
    default:
        break;
    }
}

void PrintAlertPrinterError(const char *name) {
    admin_alert(6056, name);
    user_alert(6057, name, nullptr);
}

void PrintAlertJobGone(PrintJob *job) {
    char id[16];
    snprintf(id, sizeof id, "%d", job->reqno & 0xFFFF);
    user_alert(6079, id, job->queue && job->queue->name ? job->queue->name : "");
}

void PrintAlertSubmitFailed(const char *queue) {
    user_alert(6078, queue ? queue : "", nullptr);
}

void PrintModelReset(void) {
    while (PrintJobList.next != &PrintJobList) {
        PrintJob *j = reinterpret_cast<PrintJob *>(PrintJobList.next);
        PrintListUnlink(&j->link);
        PrintRecordFree(j, PRK_JOB);
    }
    while (PrintQueueList.next != &PrintQueueList) {
        PrintQueue *q = reinterpret_cast<PrintQueue *>(PrintQueueList.next);
        PrintListUnlink(&q->link);
        PrintRecordFree(q, PRK_QUEUE);
    }
    while (PrintDestList.next != &PrintDestList) {
        PrintDest *d = reinterpret_cast<PrintDest *>(PrintDestList.next);
        PrintListUnlink(&d->link);
        PrintRecordFree(d, PRK_DEST);
    }
    dest_init = false;
    extern void print_queue_reset(void);
    print_queue_reset();
    extern void print_job_reset(void);
    print_job_reset();
}
}
