// Print jobs: the job list, opening a job's spool file on a print share, and submitting the
// request with the queue's options when the client closes it.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "secstore/eventlog.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/trees.h"
#include "tasks/task.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set once the list head has been linked to itself; a second initialisation would drop the jobs
// already on the list.
bool job_init;
// Time of the last forced resynchronisation and the closes since then, shared by all sessions and
// used by PrintJobCloseForcesSync.
time_t last_forced;
int closes_since;

time_t real_now() {
    return time(nullptr);
}

// Returns a heap copy of the account name that the caller frees with lmfree. Null stands for no
// session, an anonymous user, no name or no memory; PrintJobSubmit then writes "System" instead.
char *user_of(SmbSession *s) {
    if (!s || !s->curuser || !s->curuser->ctx.Token || (s->curuser->flags & SES_USER_ANON))
        return nullptr;
    const SECURITY_TOKEN *t = s->curuser->ctx.Token;
    if (!t->AccountName.Buffer)
        return nullptr;
    char *u = static_cast<char *>(lmmalloc(size_t(t->AccountName.Length) + 1));
    if (u) {
        memcpy(u, t->AccountName.Buffer, t->AccountName.Length);
        u[t->AccountName.Length] = 0;
    }
    return u;
}

// Reports two facts, since callers treat them differently: a directory sets exists but returns
// false, while a missing or null path clears both.
bool regular_file(const char *path, bool *exists) {
    struct stat st;
    *exists = path && stat(path, &st) == 0;
    return *exists && S_ISREG(st.st_mode);
}

// Gives up a request. The caller must not use job afterwards, because both the synchronisation and
// PrintJobControl may remove it.
void job_abandon(PrintJob *job, int32_t reqno) {
    OZK_TRACE("PrintJobSubmit: request %d abandoned\n", reqno);
    if (job->queue && job->queue->name) {
        // Name and kind are copied out first, because the synchronisation can free the job and its
        // queue.
        char *n = lmstrdup(job->queue->name);
        int kind = job->kind;
        if (n)
            PrintJobSync(n, kind, 1, 0);
        lmfree(n);
    }
    // Looked up again by request number: the synchronisation may already have dropped the job.
    if (PrintJob *j = PrintJobFind(reqno, nullptr, nullptr))
        PrintJobControl(j, 0, 0);
}

// The first file of a request (the separator page), replaced by path (or cleared when null).
void set_first_file(PSI_jobinfo *ji, const char *path) {
    PrintStrvFree(ji->w[4].list);
    // Two zeroed slots hold one path and the null that ends the list. With a null path the list
    // stays but is empty.
    ji->w[4].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
    if (ji->w[4].list && path)
        ji->w[4].list[0] = lmstrdup(path);
}

// The driver names a request's data file by its LP system name; the LP tree (/etc/lp and
// /var/spool/lp) lives under the installation root here.
bool lp_local(const char *sys, char *out, size_t n) {
    static const struct {
        const char *sys, *local;
    } trees[] = {{"/etc/lp", "/lp/etc"}, {"/var/spool/lp", "/lp/spool"}};
    for (auto &t : trees) {
        size_t l = strlen(t.sys);
        // The prefix must end at a slash or at the end of the path, so "/etc/lpx" is not taken for
        // the LP tree. "/var/spool/lp/tmp/a" becomes "/lp/spool/tmp/a" under the installation
        // root.
        if (strncmp(sys, t.sys, l) == 0 && (sys[l] == '/' || !sys[l])) {
            int k = snprintf(out, n, "%s%s%s", getozkpath(), t.local, sys + l);
            // A result that does not fit is reported as failure, so that callers can tell a cut
            // path from a whole one.
            return k > 0 && size_t(k) < n;
        }
    }
    int k = snprintf(out, n, "%s", sys);
    return k >= 0 && size_t(k) < n;
}

void set_text(PSI_word *w, const char *s) {
    // The old text is freed before s is copied, so s must not point into the same word.
    lmfree(w->text);
    w->text = s ? lmstrdup(s) : nullptr;
}

} // namespace

// PrintJobCloseForcesSync reads the clock through this pointer, so another time source can be put
// in its place.
time_t (*print_now)(void) = real_now;

// Builds the path on the first call and keeps it in a static buffer; callers must not free it. It
// is the first word of the notify command that PrintJobSubmit writes.
const char *print_jobdonmsg(void) {
    static char path[1024];
    if (!path[0])
        snprintf(path, sizeof path, "%s/bin/jobdonmsg", getozkpath());
    return path;
}

extern "C" {

int PrintJobListInit(void) {
    if (!job_init) {
        job_init = true;
        // The list is circular with the head as sentinel: an empty list points to itself, and each
        // walk ends on reaching the head again.
        PrintJobList.next = PrintJobList.prev = &PrintJobList;
    }
    return 0;
}

void PrintJobUnlinkFree(PrintJob *job) {
    PrintListUnlink(&job->link);
    PrintRecordFree(job, PRK_JOB);
}

// Finds the next job after a given one, or the first. A queue name takes precedence over a request
// number; an empty name, or neither criterion, matches any job. Jobs marked deleted are returned
// too, unlike in PrintJobCount.
PrintJob *PrintJobFind(int reqno, const char *queue, PrintJob *after) {
    PrintJobListInit();
    PrintLink *l = PrintJobList.next;
    if (after) {
        bool in = false;
        // Checks that the caller's position is still on the list by comparing addresses alone. A
        // job freed in the meantime gives null instead of a read through its link.
        for (PrintLink *p = PrintJobList.next; p != &PrintJobList; p = p->next)
            in |= p == &after->link;
        if (!in)
            return nullptr;
        l = after->link.next;
    }
    for (; l != &PrintJobList; l = l->next) {
        // The cast needs link to be the first member of PrintJob; the other list walks rely on the
        // same layout.
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        if (queue) {
            if (!*queue)
                return j;
            const char *qn = j->queue ? j->queue->name : nullptr;
            // A name of exactly eight characters matches as a prefix: "LASERJET" also finds
            // "LASERJET2". Names of other lengths must match in full.
            if (qn && (strlen(queue) == 8 ? strncmp(qn, queue, 8) == 0 : strcmp(qn, queue) == 0))
                return j;
        } else if (reqno) {
            if (j->reqno == reqno)
                return j;
        } else {
            return j;
        }
    }
    return nullptr;
}

// Counts the jobs of one queue, or of all queues when queue is null, leaving out deleted ones. A
// failed synchronisation or a vanished queue also gives 0, so 0 does not prove that the list is
// empty.
int PrintJobCount(PrintQueue *queue, int resync, int *spooling) {
    PrintJobListInit();
    if (resync) {
        // The name is copied because the synchronisation can free the queue record; the queue is
        // then looked up again and the old pointer dropped.
        char *n = lmstrdup(queue ? queue->name : "");
        if (!n)
            return 0;
        int r = PrintJobSync(n, PRJK_UNRESOLVED, 1, 0);
        bool gone = queue && !(queue = PrintQueueLookup(n, nullptr));
        lmfree(n);
        if (r != 0 || gone)
            return 0;
    }
    int count = 0, spool = 0;
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList; l = l->next) {
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        if ((j->status & PRS_STATE) == 2)
            spool++;
        if (j->status & PRJ_DELETED)
            continue;
        if (!queue || (j->queue && j->queue->name && strcmp(j->queue->name, queue->name) == 0))
            count++;
    }
    if (queue && spooling)
        *spooling = spool;
    return count;
}

// Returns the 1-based place among the jobs of the same queue. In a list A1, B1, A2 the result for
// A2 is 2, and a job not on the list gives -1.
int PrintJobPosition(PrintJob *job) {
    int pos = 0;
    for (PrintLink *l = PrintJobList.next; l != &PrintJobList; l = l->next) {
        PrintJob *j = reinterpret_cast<PrintJob *>(l);
        if (j->queue == job->queue)
            pos++;
        if (j == job)
            return pos;
    }
    return -1;
}

// Insertion sort by ascending position that relinks the nodes without allocating. Jobs with equal
// positions end up in reverse order: 2a, 1, 2b becomes 1, 2b, 2a.
void PrintJobSort(void) {
    PrintLink sorted = {&sorted, &sorted};
    while (PrintJobList.next != &PrintJobList) {
        PrintJob *j = reinterpret_cast<PrintJob *>(PrintJobList.next);
        PrintListUnlink(&j->link);
        PrintLink *at = sorted.next;
        while (at != &sorted && reinterpret_cast<PrintJob *>(at)->position < j->position)
            at = at->next;
        // Insert before the first job placed whose position is equal or greater.
        j->link.next = at;
        j->link.prev = at->prev;
        at->prev->next = &j->link;
        at->prev = &j->link;
    }
    // The temporary head lives on this stack frame, so both end nodes must be pointed back at
    // PrintJobList before returning. With no jobs there is nothing to move.
    if (sorted.next != &sorted) {
        PrintJobList.next = sorted.next;
        PrintJobList.prev = sorted.prev;
        sorted.next->prev = &PrintJobList;
        sorted.prev->next = &PrintJobList;
    }
}

// Without a session the time is returned unchanged, as it is for the dialects listed below. Other
// clients, including one with no dialect set, get it through convert_time.
uint32_t PrintTimeToClient(uint32_t t) {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    if (!s)
        return t;
    const char *d = s->dialect ? s->dialect->name : nullptr;
    static const char *const down[] = {"MICROSOFT NETWORKS 1.03", "PC NETWORK PROGRAM 1.0",
                                       "UNIX SERVER 1.0", "UNIX SERVER 1.0, LP"};
    for (const char *n : down)
        if (d && strcmp(d, n) == 0)
            return t;
    return uint32_t(convert_time(1, time_t(t)));
}

// Takes the second word out of a notify command as PrintJobSubmit builds it: "/x/bin/jobdonmsg PC1
// LASER bob 120 0" gives "PC1". The word must be followed by a blank, or the result is -1. The
// copy belongs to the caller, and a null out only tests the form.
int PrintNotifyName(const char *cmd, char **out) {
    if (!cmd || !*cmd)
        return -1;
    const char *a = strchr(cmd, ' ');
    const char *b = a ? strchr(a + 1, ' ') : nullptr;
    if (!b)
        return -1;
    if (out) {
        size_t n = size_t(b - a - 1);
        char *s = static_cast<char *>(lmmalloc(n + 1));
        if (!s)
            return -1;
        memcpy(s, a + 1, n);
        s[n] = 0;
        *out = s;
    }
    return 0;
}

void PrintSafeWord(char *w) {
    // Works in place and keeps the length; the unsigned type is needed because isalnum is
    // undefined for negative values. "Bob Smith" becomes "Bob_Smith", and a two-byte UTF-8 letter
    // becomes two underscores.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(w); p && *p; p++)
        if (!isalnum(*p) && !strchr("-.@$", *p) && *p < 0x80)
            *p = '_';
        else if (*p >= 0x80)
            *p = '_';
}

int PrintJobState(PrintJob *job) {
    return job ? int(job->status) : 0;
}

const char *PrintJobClient(PrintJob *job) {
    return job && job->client ? job->client : "";
}

// Opens a job in stages: pick the queue, start a request, list the job, reserve a fid, open the
// data file, then put the open behind the fid. Each failure undoes the stages before it and
// returns -1. Closing the open later runs PrintJobSubmit.
int PrintJobOpen(int raw, int kind, void *qname, void *uname) {
    PrintJobListInit();
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    TreeConnect *tree = req ? req->tree : nullptr;
    // Only kind 2 may name its queue and user; other kinds take the queue from the share of the
    // request's tree.
    const char *qarg = kind == 2 ? static_cast<const char *>(qname) : nullptr;
    const char *name = qarg && *qarg ? qarg : tree && tree->share ? tree->share->physname : nullptr;
    PrintQueue *q = PrintQueueFind(name, 0);
    if (!q) {
        if (PrintSpoolerCheck(0) != 0)
            seterror(0xC0000205, 2, 89);
        return -1;
    }
    if (!q->settings)
        return -1;
    if (q->settings->perm & PRSH_PENDDEL) {
        seterror(0xC00000BE, 2, 5);
        return -1;
    }
    // An unshared queue is closed to clients but still open to kind 2, whereas a pending deletion
    // above stops both.
    if ((q->settings->perm & PRSH_UNSHARED) && kind != 2)
        return -1;
    if ((q->status & PRS_STATE) == 2) {
        PrintAlertPrinterError(q->name);
        seterror(0xC0000205, 2, 89);
        return -1;
    }
    PSI_libent *entry = nullptr;
    if (PSI_GetDestID(q->name, &entry) != 0) {
        PrintReportError(nullptr);
        return -1;
    }
    const char *client = s ? s->clientname : "";
    char *user = user_of(s);
    const char *who = user                 ? user
                      : kind == 2 && uname ? static_cast<const char *>(uname)
                                           : "System";
    PSI_jobinfo *ji = static_cast<PSI_jobinfo *>(lmcalloc(1, sizeof(PSI_jobinfo)));
    PrintJob *job = static_cast<PrintJob *>(PrintRecordAlloc(PRK_JOB));
    size_t ul = strlen(who) + strlen(client) + 2;
    char *userfield = static_cast<char *>(lmmalloc(ul));
    bool ok = ji && job && userfield;
    if (ok) {
        // Gives for example "bob/PC1"; the 2 in ul pays for the slash and the terminator.
        snprintf(userfield, ul, "%s%s%s", who, "/", client);
        ji->w[1].text = userfield;
        // The job info owns the string now. Clearing the pointer turns the lmfree below into a
        // no-op and avoids a double free.
        userfield = nullptr;
        ji->w[2].num = q->copies;
        ji->w[3].text = lmstrdup(q->name);
        ji->w[4].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
        ji->w[6].num = q->settings->priority;
        ji->w[8].text = lmstrdup(client);
        // The queue's first listed datatype wins, then its default type, then "simple". Only the
        // default type is a copy to be freed here.
        const char *dt = q->datatypes && q->datatypes[0] ? q->datatypes[0] : nullptr;
        char *def = dt ? nullptr : PrintQueueDefaultType(q);
        ji->w[9].text = lmstrdup(dt ? dt : def ? def : "simple");
        lmfree(def);
        if (q->settings->perm & (PRSH_PAUSED | PRSH_WINDOW))
            ji->w[13].num = 0x0800;
        ok = ji->w[3].text && ji->w[4].list && ji->w[8].text && ji->w[9].text;
        const char *sep = q->settings->separator;
        // A missing or unsuitable separator does not stop the job. A path that exists but is not a
        // regular file clears the share's setting, while a missing one is logged.
        if (ok && (q->status & PRQ_BANNER) && sep) {
            bool exists = false;
            if (regular_file(sep, &exists)) {
                ok = (ji->w[4].list[0] = lmstrdup(sep)) != nullptr;
            } else if (exists) {
                if (tree && tree->share)
                    tree->share->separator[0] = 0;
            } else {
                LMerror(0, 6058, q->name, sep, (char *)nullptr);
            }
        }
    }
    lmfree(user);
    lmfree(userfield);
    // The order of the tests matters: job may be null when ok is false, and its client is set only
    // after ok has held.
    if (!ok || !(job->client = lmstrdup(client))) {
        PSI_FreeJobInfo(ji);
        PrintRecordFree(job, PRK_JOB);
        seterror(0xC0000205, 2, 89);
        return -1;
    }
    job->kind = PRJK_QUEUE;
    job->queue = job->dest = reinterpret_cast<PrintNode *>(q);
    char path[1024];
    int r = -1;
    // Tries at most 21 times, yielding to other tasks before each retry. The path is cleared each
    // time so that nothing from a failed attempt is left in it.
    for (int i = 0; i < 21 && r != 0; i++) {
        if (i)
            task_yield();
        path[0] = 0;
        r = PSI_StartRequest(entry, ji, 1, path);
    }
    // The list may have changed while this task yielded: the queue is looked up again.
    if (r == 0 && !(q = PrintQueueLookup(ji->w[3].text, nullptr)))
        r = -2;
    if (r != 0) {
        if (r == -1 && PSI_errno == 20003)
            PrintAlertSubmitFailed(ji->w[3].text);
        else if (r == -1)
            PrintReportError(ji->w[3].text);
        PSI_FreeJobInfo(ji);
        PrintRecordFree(job, PRK_JOB);
        return -1;
    }
    // The lookup may have returned a different record, so the pointers set before the yields are
    // replaced.
    job->queue = job->dest = reinterpret_cast<PrintNode *>(q);
    int32_t reqno = int32_t(ji->w[0].num);
    PSI_FreeJobInfo(ji);
    // The print system has just given out this number, so a listed job that carries it is left
    // over from an earlier request. Removing it keeps lookups by number from finding the wrong
    // job.
    if (PrintJob *stale = PrintJobFind(reqno, nullptr, nullptr))
        PrintJobUnlinkFree(stale);
    job->reqno = reqno;
    job->entry = entry;
    PrintListAppend(&PrintJobList, &job->link);
    void *map = tree ? tree_filemap(tree) : nullptr;
    // Reserves the fid with a null pointer, because the close callback needs the number before the
    // open exists. PrintJobSubmit treats a null slot as no open.
    int fid = map ? PtrMap.putptr(map, nullptr) : -1;
    OZK_TRACE("PrintJobOpen: request %d on %s, data file %s, fid %d\n", reqno, q->name, path, fid);
    if (fid < 0) {
        PrintJobControl(job, 0, 0);
        return -1;
    }
    FSI_pathid pid;
    OpenFile *of = nullptr;
    char local[1200];
    struct stat dst;
    // The data file is made here when the print system only named it.
    bool exists = lp_local(path, local, sizeof local) && stat(local, &dst) == 0;
    if (FSI_getpathid(local, FSI_nullstr, 0, &pid) < 0 ||
        !(of = exists ? fo_open(&pid, 1, PrintJobSubmit, uint32_t(fid), 0)
                      : fo_create(&pid, 0600, geteuid(), getegid(), PrintJobSubmit, uint32_t(fid),
                                  2))) {
        OZK_TRACE("PrintJobOpen: data file %s cannot be opened (%d, %d)\n", local, errno,
                  FSI_errno);
        PtrMap.delptr(map, fid);
        // Found again by number instead of using the old pointer, as the list may have changed
        // while the file was being opened.
        if ((job = PrintJobFind(reqno, nullptr, nullptr)))
            PrintJobControl(job, 0, 0);
        return -1;
    }
    fo_settype(of, FO_PRINT);
    // The request number is kept, not a job pointer, so a job that is freed while the file is open
    // leaves nothing dangling. PrintJobSubmit and smb_ioctl read it back.
    fo_setdata(of, reinterpret_cast<void *>(intptr_t(reqno)));
    if (qarg && *qarg) {
        char *c = lmstrdup(qarg);
        if (!c) {
            seterror(0xC0000205, 2, 89);
            // Without its callback the close does not run PrintJobSubmit, which would otherwise
            // handle a request that is being cancelled here.
            of->closecb = nullptr;
            FileHandle *h = fo_handle(of, tree);
            fo_close(h);
            PtrMap.delptr(map, fid);
            if ((job = PrintJobFind(reqno, nullptr, nullptr)))
                PrintJobControl(job, 0, 0);
            return -1;
        }
        // The open now carries the queue name given by the caller. PrintJobSubmit prefers it to
        // the share's name and frees it.
        fo_setstream(of, c);
    }
    fo_setflags(of, raw ? 1 : 0);
    if (req->scratch) {
        uint32_t n = uint32_t(reqno);
        memcpy(req->scratch, &n, 4);
    }
    // Puts the real open in the reserved slot; until this succeeds the fid leads to no file.
    if (PtrMap.updptr(map, fid, of) < 0) {
        of->closecb = nullptr;
        lmfree(fo_getstream(of));
        fo_close(fo_handle(of, tree));
        PtrMap.delptr(map, fid);
        if ((job = PrintJobFind(reqno, nullptr, nullptr)))
            PrintJobControl(job, 0, 0);
        return -1;
    }
    if (tree->share && tree->share->preset_cnt) {
        uint32_t n = tree->share->preset_cnt;
        // The count is clamped to the size of the array. The position then moves past the preset
        // bytes, so with 6 of them the client's data starts at offset 6.
        if (n > sizeof tree->share->preset_seq)
            n = sizeof tree->share->preset_seq;
        fo_write(of, tree->share->preset_seq, n, 0, 0, 0);
        of->pos = n;
    }
    return fid;
}

// Decides whether a close must resynchronise the queues: after 300 seconds, or once more than 50
// closes have passed without it. Within the time limit, 51 closes go by and the 52nd forces it.
// Every call changes the counters, so call it once for each close.
int PrintJobCloseForcesSync(void) {
    time_t now = print_now();
    bool forced = now - last_forced >= 300 || closes_since > 50;
    if (forced) {
        OZK_TRACE("PrintJobSubmit: forced resynchronisation after %d closes\n", closes_since);
        last_forced = now;
        closes_since = 0;
    } else {
        closes_since++;
    }
    return forced ? 1 : 0;
}

// With a zero time and a normal clock, the next close forces a resynchronisation.
void print_job_reset(void) {
    last_forced = 0;
    closes_since = 0;
}

// Runs when a job's data file is closed and either submits the request with the queue's present
// options or abandons it. It returns the open time of the file, or 0 when the fid had no open, so
// the result does not tell whether the job was submitted.
uint32_t PrintJobSubmit(uint32_t fid, TreeConnect *tree) {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    if (!s || !tree)
        return 0;
    void *map = tree_filemap(tree);
    void *o = map ? PtrMap.getptr(map, int(fid)) : MAP_NONE;
    // The slot is released before anything else is decided, so the fid is freed on each path
    // below.
    if (map)
        PtrMap.delptr(map, int(fid));
    if (o == MAP_NONE || !o)
        return 0;
    OpenFile *of = static_cast<OpenFile *>(o);
    int32_t reqno = int32_t(intptr_t(fo_getdata(of)));
    char *stream = static_cast<char *>(fo_getstream(of));
    // Ownership of the queue name passes to this function, which frees it on both paths below.
    fo_setstream(of, nullptr);
    uint16_t flags = fo_getflags(of);
    uint32_t opened = fo_getopentime(of);
    PrintJob *job = reqno ? PrintJobFind(reqno, nullptr, nullptr) : nullptr;
    OZK_TRACE("PrintJobSubmit: fid %u, request %d%s\n", fid, reqno, job ? "" : " (no job)");
    if (!job) {
        lmfree(stream);
        return opened;
    }
    bool forced = PrintJobCloseForcesSync() != 0;
    const char *qn = stream ? stream : tree->share ? tree->share->physname : nullptr;
    PrintQueue *q = PrintQueueFind(qn, forced ? 1 : 0);
    lmfree(stream);
    // The queue lookup may have synchronised and freed the job, so the earlier pointer cannot be
    // used.
    if (!(job = PrintJobFind(reqno, nullptr, nullptr)))
        return opened;
    if (reinterpret_cast<PrintNode *>(q) != job->queue) {
        // Cleared before the job is abandoned, since this queue pointer may be stale and
        // job_abandon would read the name through it.
        job->queue = nullptr;
        job_abandon(job, reqno);
        return opened;
    }
    // Flag 0x2 is the one smb_writeprint sets after a refused write, so a job with incomplete data
    // is not submitted.
    if (!q->settings || (q->status & PRS_STATE) == 2 || (flags & 0x6)) {
        if (q->settings && (q->status & PRS_STATE) == 2)
            PrintAlertPrinterError(q->name);
        job_abandon(job, reqno);
        return opened;
    }
    // The share's closing bytes go after the client's data, and before the processor or the
    // spooler gets the file.
    if (tree->share && tree->share->post_cnt) {
        uint32_t n = tree->share->post_cnt;
        if (n > sizeof tree->share->post_seq)
            n = sizeof tree->share->post_seq;
        fo_write(of, tree->share->post_seq, n, fo_getpos(of), 0, 0);
    }
    if (q->processor && *q->processor) {
        if (PrintProcessorRun(q, of) == 0 && Scnts)
            Shmem_bump(SC_JOBSQUEUED, 1);
        // The processor has dealt with the data file, so the request itself is abandoned. The job
        // is looked up again because the list may have changed while the command ran.
        if ((job = PrintJobFind(reqno, nullptr, nullptr)))
            job_abandon(job, reqno);
        return opened;
    }
    PSI_jobinfo *ji = nullptr;
    if (PSI_GetJobInfo(job->entry, print_reqarg(reqno), &ji) != 0) {
        job_abandon(job, reqno);
        return opened;
    }
    const char *ct = ji->w[9].text;
    // "dostext" passes without asking the queue; any other type must be accepted by it.
    if (!(ct && strcmp(ct, "dostext") == 0) && PrintQueueCheckDatatype(q, ct) != 0) {
        PSI_FreeJobInfo(ji);
        job_abandon(job, reqno);
        return opened;
    }
    // Copies, banner and priority are taken from the queue again, so changes made while the job
    // was open take effect.
    ji->w[2].num = q->copies;
    bool banner = (q->status & PRQ_BANNER) != 0;
    if (banner)
        ji->w[14].num &= ~0x01L;
    else
        ji->w[14].num |= 0x01;
    const char *sep = q->settings->separator;
    // Tells whether a first file was attached at open. Together with the file's present state it
    // selects one of the cases below.
    bool first = ji->w[4].list && ji->w[4].list[0];
    if (job->kind == PRJK_QUEUE && banner && sep) {
        bool exists = false;
        bool usable = regular_file(sep, &exists);
        if (!first) {
            if (usable)
                set_first_file(ji, sep);
        } else if (!usable) {
            set_first_file(ji, nullptr);
            LMerror(0, 6058, q->name, sep, (char *)nullptr);
        } else {
            // The separator file attached at open is kept, and the banner bit cleared above is set
            // again, with the text in word 8 dropped.
            ji->w[14].num |= 0x01;
            set_text(&ji->w[8], nullptr);
        }
    } else if (job->kind == PRJK_QUEUE && banner) {
        set_first_file(ji, nullptr);
        if (!ji->w[8].text)
            set_text(&ji->w[8], job->client);
    } else if (job->kind == PRJK_QUEUE) {
        set_first_file(ji, nullptr);
        ji->w[14].num |= 0x01;
        set_text(&ji->w[8], nullptr);
    }
    ji->w[6].num = q->settings->priority;
    if (flags & 0x1)
        ji->w[14].num |= 0x04;
    if ((q->status & PRQ_EJECT) == PRQ_EJECT_NO)
        ji->w[14].num |= 0x02;
    long size = 0;
    time_t when = 0;
    // A failure here is reported but does not stop the job; size and time go on as 0.
    if (PSI_GetJobSizeAndTime(job->entry, ji, &size, &when) != 0) {
        PrintReportError(ji->w[3].text);
        size = 0;
        when = 0;
    }
    uint32_t t = PrintTimeToClient(uint32_t(when));
    // Every word of the command is reduced to name characters: the print system runs it.
    char w1[64], w2[64], w3[320];
    snprintf(w1, sizeof w1, "%s", job->client ? job->client : "");
    snprintf(w2, sizeof w2, "%s", q->name);
    char *user = user_of(s);
    snprintf(w3, sizeof w3, "%s", user ? user : "System");
    lmfree(user);
    // This has to come before the command is built: a blank inside a name would shift the later
    // words, and PrintNotifyName finds its word by counting blanks.
    PrintSafeWord(w1);
    PrintSafeWord(w2);
    PrintSafeWord(w3);
    char cmd[1536];
    // An underscore stands in for an empty client or user so that the following words keep their
    // places.
    snprintf(cmd, sizeof cmd, "%s %s %s %s %ld %ld", print_jobdonmsg(), w1[0] ? w1 : "_", w2,
             w3[0] ? w3 : "_", size, long(t));
    set_text(&ji->w[5], cmd);
    // Jobs opened without the raw flag are submitted as "dostext", whatever type the open chose.
    if (!(flags & 0x1))
        set_text(&ji->w[9], "dostext");
    if (PSI_UpdateRequestAndSubmit(job->entry, ji) != 0) {
        if (PSI_errno == 20003)
            PrintAlertSubmitFailed(q->name);
        else
            PrintReportError(ji->w[3].text);
        // Freed only after the report above has used its queue name.
        PSI_FreeJobInfo(ji);
        job_abandon(job, reqno);
        return opened;
    }
    // Takes the job out of state 2, the one PrintJobCount tallies as spooling.
    job->status &= ~uint32_t(0x2);
    ji->w[10].num = size;
    PSI_FreeJobInfo(job->info);
    // The job now owns ji, so it must not be freed here; the info it replaces was released just
    // before.
    job->info = ji;
    job->stamp = int32_t(ji->w[11].num);
    if (Scnts)
        Shmem_bump(SC_JOBSQUEUED, 1);
    return opened;
}

namespace {
struct ProcEnv {
    // Seven variables and the null pointer that ends an environment list.
    char *vars[8];
};
// Points to a structure on the stack of PrintProcessorRun and is valid only while its command
// runs.
ProcEnv *proc_env;

// The child's environment: exactly the seven variables, set in the child only.
void proc_setup(int, int) {
    if (proc_env)
        environ = proc_env->vars;
}
} // namespace

// Runs the queue's processor command on the data file with an environment built here. It returns
// -1 when that environment cannot be built; the command's exit status is not passed on.
int PrintProcessorRun(PrintQueue *q, OpenFile *of) {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    TreeConnect *tree = req ? req->tree : nullptr;
    ProcEnv env = {};
    char client[16];
    snprintf(client, sizeof client, "%s", s ? s->clientname : "");
    // Cuts the name at the first blank, so a padded "PC1   " becomes "PC1".
    client[strcspn(client, " ")] = 0;
    const char *tz = getenv("TZ");
    const char *pathv = getenv("PATH");
    char customs[1024];
    snprintf(customs, sizeof customs, "%s/customs", getozkpath());
    const char *fname = fo_name(of);
    char buf[2048];
    const char *dest = tree && tree->share ? tree->share->physname : q->name;
    int prio = tree && tree->share ? tree->share->priority : 0;
    int n = 0;
    bool ok = true;
    // After one failed copy the remaining calls do nothing, so a single test after the last one is
    // enough. The seven calls fill slots 0 to 6; another variable needs a larger array, a later
    // terminator and a longer loop at the end.
    auto add = [&](const char *text) {
        if (!ok)
            return;
        env.vars[n] = lmstrdup(text);
        ok = env.vars[n++] != nullptr;
    };
    snprintf(buf, sizeof buf, "%s=%s", "DEST", dest);
    add(buf);
    snprintf(buf, sizeof buf, "%s=%s", "CLIENT", client);
    add(buf);
    snprintf(buf, sizeof buf, "%s=%d", "COPIES", q->copies);
    add(buf);
    snprintf(buf, sizeof buf, "%s=%s", "FILENAME", fname ? fname : "");
    add(buf);
    snprintf(buf, sizeof buf, "%s=%d", "PRIO", prio);
    add(buf);
    snprintf(buf, sizeof buf, "%s=%s", "TZ", tz ? tz : "");
    add(buf);
    // The customs directory comes last, so a program of the same name in the server's own PATH is
    // found first.
    snprintf(buf, sizeof buf, "%s=%s:%s", "PATH", pathv ? pathv : "", customs);
    add(buf);
    if (!ok) {
        for (int i = 0; i < n; i++)
            lmfree(env.vars[i]);
        return -1;
    }
    env.vars[7] = nullptr;
    // A private copy of the command, since the queue record may change while other tasks run.
    char *cmd = lmstrdup(q->processor);
    if (cmd) {
        // The former pointer is put back after the command, so a nested run does not take away the
        // outer one's environment.
        ProcEnv *saved = proc_env;
        proc_env = &env;
        errno = 0;
        task_system(cmd, proc_setup, 0, 0);
        proc_env = saved;
        lmfree(cmd);
    }
    for (int i = 0; i < 7; i++)
        lmfree(env.vars[i]);
    return 0;
}
}
