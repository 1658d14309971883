// Print requests: creating a job's request held, releasing it once the data is spooled, changing
// its settings, pausing and continuing it with the server's holds kept in the request file's
// group, restarting it under a new number, cancelling and purging. Every rewrite of a request
// file happens between the scheduler's start-change and end-change answers.
#include "lpbridge.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "svr5/lp.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

// Writes a job's settings into its request (below).
int set_lp_request(PSI_jobinfo *job, int keepheld, int immediate);

namespace {

// Server holds (DOS attributes of the request file's group).
constexpr int kHidden = 0x02;  // still being spooled
constexpr int kSystem = 0x04;  // held by an operator or the owner
constexpr int kArchive = 0x20; // held with its queue
constexpr int kHolds = kHidden | kSystem | kArchive;

constexpr size_t kIdSize = 30;
// At most this many of a job's own files precede the data file.
constexpr int kMaxFiles = 10;
// Room a reply or an interface program's argument list needs besides the job's strings.
constexpr size_t kMsgReserve = 128;

struct ReqPath {
    char path[PATH_MAX]; // system name of the request or data file
    char name[24];       // request file name as the LP client calls take it
};

bool req_paths(ReqPath *p, long reqno, int part) {
    const char *s = lp_reqpath(reqno, part);
    if (!s || snprintf(p->path, sizeof p->path, "%s", s) >= static_cast<int>(sizeof p->path))
        return false;
    snprintf(p->name, sizeof p->name, "%ld-0", reqno);
    return true;
}

// The holds a request file's group records; a group that is no DOS attribute group has none.
int file_holds(const struct stat &st) {
    if (!islmgrp(st.st_gid))
        return 0;
    struct svr5_stat s {};
    s.st_mode = st.st_mode;
    s.st_uid = st.st_uid;
    s.st_gid = st.st_gid;
    return grp_to_atr(&s) & kHolds;
}

void set_handling(REQUEST *req, unsigned short handling) {
    req->actions = static_cast<unsigned short>((req->actions & ~ACT_HANDLING) | handling);
}

// The option string of a job's options byte, or null for none.
const char *options_text(long bits, char *buf, size_t size) {
    snprintf(buf, size, "%s%s%s", (bits & 0x01) ? "nobanner " : "",
             (bits & 0x04) ? "stty=-opost " : "", (bits & 0x02) ? "nofilebreak " : "");
    return buf[0] ? buf : nullptr;
}

// The job's strings go to the scheduler and on to the interface program: refuse a job whose
// strings together cannot travel in one message rather than cutting them.
bool job_fits(const PSI_jobinfo *job, const char *options) {
    size_t total = kMsgReserve;
    const char *texts[] = {job->w[JI_TITLE].text, job->w[JI_USER].text, options,
                           job->w[JI_TYPE].text, job->w[JI_DEST].text};
    for (const char *s : texts) {
        size_t len = s ? strnlen(s, LP_MSGMAX) : 0;
        total += 3 + len;
    }
    return total <= LP_MSGMAX;
}

// Removes the request and data files of reqno, keeping errno.
void remove_files(long reqno) {
    int e = errno;
    for (int part = 0; part < 2; part++) {
        const char *p = lp_reqpath(reqno, part);
        if (p)
            lpfile_unlink(p);
    }
    errno = e;
}

// Ends a change after a failure, keeping the failure's error words.
void end_after_failure(const char *reqid, const char *path, uid_t uid, gid_t gid) {
    int e = errno;
    int pe = PSI_errno;
    prendchange(reqid, path, uid, gid);
    errno = e;
    PSI_errno = pe;
}

// What prendchange returned as 0, or -1 with PSI_errno set (-9: the filter is missing).
int change_ended(int r) {
    if (r == -9) {
        lp_seterr(LPE_NOFILTER);
        return -1;
    }
    if (r != 0) {
        lp_errunset();
        return -1;
    }
    return 0;
}

// Ends a change once the request file is rewritten (written: what putrequest returned), giving
// the file the group of holds: 0, or -1 with PSI_errno set. A failed write ends the change with
// the file's old group.
int end_change(const char *id, const char *path, const struct stat &st, int written, int holds) {
    if (written != 0) {
        lp_errunset();
        end_after_failure(id, path, st.st_uid, st.st_gid);
        return -1;
    }
    return change_ended(prendchange(id, path, st.st_uid, atr_to_grp(holds)));
}

// Print request (5) for a written request file: 0, or -1 with PSI_errno as the status says.
int print_request(const char *name) {
    char *rid = nullptr;
    long check = 0;
    if (lp_exchange([&] { return putmessage(Mbuf, S_PRINT_REQUEST, name); }, R_PRINT_REQUEST,
                    [&] { return getmessage(Mbuf, R_PRINT_REQUEST, &Status, &rid, &check); }) !=
        0) {
        lp_errunset();
        return -1;
    }
    switch (Status) {
    case MOK:
        return 0;
    case MNOFILTER:
        lp_seterr(LPE_NOFILTER);
        break;
    case MERRDEST:
        lp_seterr(LPE_DESTERR);
        break;
    case MNODEST:
        lp_seterr(LPE_NODEST);
        break;
    case MDENYDEST:
        if (check == PCK_TYPE)
            lp_seterr(LPE_BADTYPE);
        break;
    default:
        break;
    }
    return -1;
}

// Cancel request (11) for an id: 0 with Status set, or -1 when the exchange failed.
int cancel_id(const char *reqid) {
    return lp_exchange([&] { return putmessage(Mbuf, S_CANCEL_REQUEST, reqid); }, R_CANCEL_REQUEST,
                       [&] { return getmessage(Mbuf, R_CANCEL_REQUEST, &Status); });
}

PSI_jobinfo *job_of(void *p) {
    return static_cast<PSI_jobinfo *>(p);
}

// Pause (set) or continue (clear) one of the server holds of request reqno.
int change_hold(bool pause, bool withqueue, long reqno) {
    if (reqno <= 0 || reqno >= Maxjobid) {
        lp_seterr(LPE_NOREQ);
        return -1;
    }
    ReqPath rp;
    if (!req_paths(&rp, reqno, 0)) {
        lp_errunset();
        return -1;
    }
    FSI_needfds(1);
    REQUEST *req = getrequest(rp.name);
    if (!req) {
        PSI_errno = errno == EACCES ? LPE_PERM : LPE_NOREQ;
        return -1;
    }
    char id[kIdSize];
    struct stat st;
    if (lp_makeid(id, sizeof id, req->destination, reqno) != 0 ||
        prstartchange(id, &st, rp.path) != 0) {
        freerequest(req);
        lp_errunset();
        return -1;
    }
    int holds = file_holds(st);
    int bit = withqueue ? kArchive : kSystem;
    if (pause) {
        set_handling(req, ACT_HOLD);
        holds |= bit;
    } else {
        holds &= ~bit;
        if (!(holds & kHolds))
            set_handling(req, ACT_RESUME);
    }
    int written = putrequest(rp.name, req);
    int e = errno;
    freerequest(req);
    int r = prendchange(id, rp.path, st.st_uid, atr_to_grp(holds));
    if (written != 0) {
        errno = e;
        lp_errunset();
        return -1;
    }
    return change_ended(r);
}

// The rejecting bit of a destination's status record and a copy of its reason (null when it
// does not reject or gives none); the record is freed. 0, or -1 with LPE_NOMEM.
template <typename Rec>
int take_rejection(Rec *rec, int status, long rejected, int reason_word, void (*freefn)(Rec *),
                   bool *rejecting, char **reason) {
    *rejecting = rec->w[status].num & rejected;
    const char *why = rec->w[reason_word].text;
    if (*rejecting && why && !(*reason = lmstrdup(why))) {
        freefn(rec);
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    freefn(rec);
    return 0;
}

// The destination's accept state: 0 with *rejecting and a copy of the reason in *reason (null
// when none), or -1.
int dest_rejecting(const char *dest, bool *rejecting, char **reason) {
    *rejecting = false;
    *reason = nullptr;
    // "all" would start a walk over the classes rather than name one.
    CLASS *cls = strcmp(dest, "all") != 0 ? getclass(dest) : nullptr;
    if (cls) {
        freeclass(cls);
        PSI_classstatus *cs = nullptr;
        if (lp_get_class_status(dest, &cs) != 0)
            return -1;
        return take_rejection(cs, CLS_STATUS, CS_REJECTED, CLS_REASON, PSI_FreeClassStatus,
                              rejecting, reason);
    }
    PSI_printerstatus *ps = nullptr;
    if (lp_get_printer_status(dest, &ps) != 0)
        return -1;
    return take_rejection(ps, PRS_STATUS, PS_REJECTED, PRS_REJREASON, PSI_FreePrinterStatus,
                          rejecting, reason);
}

// Restarts a job under a new number: the settings are written, the data file is linked to the
// new number, the old request is cancelled and the new one queued with the old settings.
int restart_request(PSI_jobinfo *job) {
    if (set_lp_request(job, 1, 0) != 0)
        return -1;
    long old = job->w[JI_REQNO].num;
    const char *dest = job->w[JI_DEST].text;
    ReqPath op;
    struct stat ost;
    if (!req_paths(&op, old, 0) || lpfile_stat(op.path, &ost) != 0) {
        lp_errunset();
        return -1;
    }
    REQUEST *req = getrequest(op.name);
    if (!req) {
        lp_errunset();
        return -1;
    }
    int count = 0;
    while (req->file_list && req->file_list[count])
        count++;
    long m = count > 0 ? allocfiles(1) : -1;
    ReqPath np, nd;
    if (m < 0 || !req_paths(&np, m, 0) || !req_paths(&nd, m, 1)) {
        if (m >= 0)
            remove_files(m);
        freerequest(req);
        lp_errunset();
        return -1;
    }
    // The data file is the entry this driver appended after the job's own files.
    int k = count - 1;
    char *olddata = req->file_list[k];
    bool relinked = true;
    if (lpfile_link(olddata, nd.path) != 0) {
        if (errno != EXDEV) {
            remove_files(m);
            freerequest(req);
            lp_errunset();
            return -1;
        }
        lpfile_unlink(nd.path);
        relinked = false;
    }
    if (relinked)
        req->file_list[k] = nd.path;
    auto give_up = [&] {
        req->file_list[k] = olddata;
        freerequest(req);
        remove_files(m);
        return -1;
    };
    if (lp_cancel_request(req->destination, old) != 0)
        return give_up();
    bool held = (req->outcome & RS_HELD) || (req->actions & ACT_HOLD);
    set_handling(req, held ? ACT_HOLD : 0);
    bool rejecting = false;
    char *reason = nullptr;
    if (dest_rejecting(dest, &rejecting, &reason) != 0)
        return give_up();
    if (rejecting && lp_set_dest_to_accept(dest) != 0) {
        lmfree(reason);
        return give_up();
    }
    int r = putrequest(np.name, req);
    if (r != 0)
        lp_errunset();
    else
        r = print_request(np.name);
    if (rejecting) {
        int e = errno;
        int pe = PSI_errno;
        lp_set_dest_to_reject(dest, reason ? reason : "");
        errno = e;
        PSI_errno = pe;
    }
    lmfree(reason);
    if (r != 0)
        return give_up();
    req->file_list[k] = olddata;
    freerequest(req);
    lpfile_chown(np.path, ost.st_uid, ost.st_gid);
    char id[kIdSize];
    long size = 0;
    time_t when = 0;
    if (lp_makeid(id, sizeof id, dest, m) != 0 ||
        prinqrequest(id, &size, &when, nullptr, nullptr) != 0) {
        lp_errunset();
        remove_files(m);
        return -1;
    }
    job->w[JI_REQNO].num = m;
    job->w[JI_SIZE].num = size;
    job->w[JI_SUBMIT].num = static_cast<long>(when);
    return 0;
}

} // namespace

int prstartchange(const char *reqid, struct stat *st, const char *path) {
    FSI_needfds(1);
    if (!path || lpfile_stat(path, st) != 0) {
        lp_errunset();
        return -1;
    }
    char *file = nullptr;
    if (lp_exchange(
            [&] { return putmessage(Mbuf, S_START_CHANGE_REQUEST, reqid); }, R_START_CHANGE_REQUEST,
            [&] { return getmessage(Mbuf, R_START_CHANGE_REQUEST, &Status, &file); }) != 0) {
        lp_errunset();
        return -1;
    }
    if (Status == MOK)
        return 0;
    if (Status != MBUSY && Status != M2LATE)
        lp_errunset();
    return -1;
}

int prendchange(const char *reqid, const char *path, uid_t uid, gid_t gid) {
    long check = 0;
    if (lp_exchange([&] { return putmessage(Mbuf, S_END_CHANGE_REQUEST, reqid); },
                    R_END_CHANGE_REQUEST,
                    [&] { return getmessage(Mbuf, R_END_CHANGE_REQUEST, &Status, &check); }) != 0)
        return -1;
    int owned = lpfile_chown(path, uid, gid);
    switch (Status) {
    case MOK:
        // A released request may be printed and its files removed before the answer is read:
        // then there are no holds left to record.
        if (owned != 0 && errno != ENOENT) {
            // The server holds could not be recorded.
            lp_errunset();
            return -1;
        }
        return 0;
    case MERRDEST:
        lp_seterr(LPE_DESTERR);
        return -1;
    case MNOFILTER:
        return -9;
    default:
        return -1;
    }
}

long prticklesize(const char *reqid, struct stat *st, const char *path) {
    char p[PATH_MAX];
    if (!path || snprintf(p, sizeof p, "%s", path) >= static_cast<int>(sizeof p))
        return -1;
    if (prstartchange(reqid, st, p) != 0)
        return -1;
    if (prendchange(reqid, p, st->st_uid, st->st_gid) != 0)
        return -1;
    long size = 0;
    if (prinqrequest(reqid, &size, nullptr, nullptr, nullptr) != 0)
        return -1;
    return size;
}

void removejob(long reqno) {
    remove_files(reqno);
}

int set_lp_request(PSI_jobinfo *job, int keepheld, int immediate) {
    long reqno = job->w[JI_REQNO].num;
    char id[kIdSize];
    ReqPath rp;
    char optbuf[48];
    const char *options = options_text(job->w[JI_OPTIONS].num, optbuf, sizeof optbuf);
    if (reqno <= 0 || reqno >= Maxjobid || !job_fits(job, options) ||
        lp_makeid(id, sizeof id, job->w[JI_DEST].text, reqno) != 0 || !req_paths(&rp, reqno, 0)) {
        lp_errunset();
        return -1;
    }
    struct stat st;
    if (prstartchange(id, &st, rp.path) != 0)
        return -1;
    REQUEST *req = getrequest(rp.name);
    if (!req) {
        lp_errunset();
        end_after_failure(id, rp.path, st.st_uid, st.st_gid);
        return -1;
    }
    REQUEST out = *req;
    out.copies = static_cast<short>(job->w[JI_COPIES].num);
    out.options = const_cast<char *>(options);
    out.priority = static_cast<short>(job->w[JI_PRIORITY].num);
    out.alert = job->w[JI_ALERT].text;
    out.input_type = job->w[JI_TYPE].text;
    if (job->w[JI_TITLE].text)
        out.title = job->w[JI_TITLE].text;
    if (job->w[JI_USER].text)
        out.user = job->w[JI_USER].text;
    if (immediate)
        set_handling(&out, ACT_IMMEDIATE);
    int holds = file_holds(st);
    if (!keepheld) {
        if (!(holds & (kSystem | kArchive)))
            set_handling(&out, ACT_RESUME);
        holds &= ~kHidden;
    }
    int written = putrequest(rp.name, &out);
    freerequest(req);
    if (end_change(id, rp.path, st, written, holds) != 0)
        return -1;
    set_job_status(job, holds);
    return 0;
}

extern "C" {

int lp_start_request(void *jobp, long mode, char *buf) {
    LP_PROLOGUE();
    PSI_jobinfo *job = job_of(jobp);
    LP_NEEDARG(job);
    const char *dest = job->w[JI_DEST].text;
    LP_NEEDARG(dest);
    char optbuf[48];
    const char *options = options_text(job->w[JI_OPTIONS].num, optbuf, sizeof optbuf);
    char id[kIdSize];
    if (!job_fits(job, options) || lp_makeid(id, sizeof id, dest, Maxjobid - 1) != 0) {
        lp_seterr(LPE_FAIL);
        return -1;
    }
    long n = allocfiles(2);
    ReqPath rp, dp;
    if (n < 0 || !req_paths(&rp, n, 0) || !req_paths(&dp, n, 1)) {
        if (n >= 0)
            remove_files(n);
        lp_errunset();
        return -1;
    }
    char *files[kMaxFiles + 2];
    int count = 0;
    for (char **f = job->w[JI_FILES].list; f && *f && count < kMaxFiles; f++)
        files[count++] = *f;
    files[count++] = dp.path;
    files[count] = nullptr;
    REQUEST req{};
    req.copies = static_cast<short>(job->w[JI_COPIES].num);
    req.destination = const_cast<char *>(dest);
    req.file_list = files;
    req.actions = ACT_HOLD;
    req.options = const_cast<char *>(options);
    req.priority = static_cast<short>(job->w[JI_PRIORITY].num);
    req.title = job->w[JI_TITLE].text;
    req.input_type = job->w[JI_TYPE].text;
    req.user = job->w[JI_USER].text;
    if (putrequest(rp.name, &req) != 0) {
        remove_files(n);
        PSI_errno = LPE_PERM;
        return -1;
    }
    if (print_request(rp.name) != 0) {
        remove_files(n);
        return -1;
    }
    struct stat st;
    int holds = kHidden | ((job->w[JI_STATUS].num & JOB_HELD_QUEUE) ? kArchive : 0);
    if (lpfile_stat(rp.path, &st) != 0 ||
        lpfile_chown(rp.path, st.st_uid, atr_to_grp(holds)) != 0) {
        lp_errunset();
        return -1;
    }
    // The number goes to the job first, so that a caller can still cancel the queued request.
    job->w[JI_REQNO].num = n;
    if (mode == 1) {
        LP_NEEDARG(buf);
        strcpy(buf, dp.path);
    }
    return 0;
}

int lp_update_request_and_submit(void *jobp) {
    LP_PROLOGUE();
    PSI_jobinfo *job = job_of(jobp);
    LP_NEEDARG(job);
    long reqno = job->w[JI_REQNO].num;
    char id[kIdSize];
    ReqPath rp;
    if (lp_makeid(id, sizeof id, job->w[JI_DEST].text, reqno) != 0 || !req_paths(&rp, reqno, 0)) {
        lp_errunset();
        return -1;
    }
    time_t when = 0;
    struct stat st;
    if (prinqrequest(id, nullptr, &when, nullptr, nullptr) != 0 ||
        prticklesize(id, &st, rp.path) < 0) {
        lp_errunset();
        return -1;
    }
    if (set_lp_request(job, 0, 0) != 0)
        return -1;
    job->w[JI_SUBMIT].num = static_cast<long>(when);
    return 0;
}

int lp_submit_request(const char *dest, long reqno) {
    LP_PROLOGUE();
    LP_NEEDARG(dest);
    char id[kIdSize];
    ReqPath rp;
    if (lp_makeid(id, sizeof id, dest, reqno) != 0 || !req_paths(&rp, reqno, 0)) {
        lp_errunset();
        return -1;
    }
    struct stat st;
    if (prinqrequest(id, nullptr, nullptr, nullptr, nullptr) != 0 ||
        prticklesize(id, &st, rp.path) < 0 || prstartchange(id, &st, rp.path) != 0) {
        lp_errunset();
        return -1;
    }
    REQUEST *req = getrequest(rp.name);
    if (!req) {
        lp_errunset();
        end_after_failure(id, rp.path, st.st_uid, st.st_gid);
        return -1;
    }
    int holds = file_holds(st);
    if (!(holds & (kSystem | kArchive)))
        set_handling(req, ACT_RESUME);
    holds &= ~kHidden;
    int written = putrequest(rp.name, req);
    freerequest(req);
    return end_change(id, rp.path, st, written, holds);
}

int lp_set_job_info(void *jobp, long mode) {
    LP_PROLOGUE();
    PSI_jobinfo *job = job_of(jobp);
    LP_NEEDARG(job);
    switch (mode) {
    case 0:
        return set_lp_request(job, 1, 0);
    case 1:
        return set_lp_request(job, 1, 1);
    case 2:
        return restart_request(job);
    default:
        lp_seterr(LPE_FAIL);
        return -1;
    }
}

int lp_tickle_job(const char *dest, long reqno) {
    LP_PROLOGUE();
    LP_NEEDARG(dest);
    char id[kIdSize];
    ReqPath rp;
    struct stat st;
    if (lp_makeid(id, sizeof id, dest, reqno) != 0 || !req_paths(&rp, reqno, 0) ||
        prticklesize(id, &st, rp.path) < 0) {
        lp_errunset();
        return -1;
    }
    return 0;
}

int lp_cancel_request(const char *dest, long reqno) {
    LP_PROLOGUE();
    LP_NEEDARG(dest);
    char id[kIdSize];
    if (lp_makeid(id, sizeof id, dest, reqno) != 0 || cancel_id(id) != 0) {
        lp_errunset();
        return -1;
    }
    if (Status == MUNKNOWN) {
        // Known to the scheduler under another id (the request was moved)?
        char *real = get_real_request_id(reqno);
        if (!real) {
            if (PSI_errno == 0)
                lp_seterr(LPE_NOCANCEL);
            return -1;
        }
        int r = cancel_id(real);
        lmfree(real);
        if (r != 0) {
            lp_errunset();
            return -1;
        }
        if (Status == MUNKNOWN) {
            lp_seterr(LPE_NOCANCEL);
            return -1;
        }
    }
    if (Status == MOK)
        return 0;
    if (Status == M2LATE)
        lp_seterr(LPE_TOOLATE);
    else
        lp_errunset();
    return -1;
}

int lp_pause_request(void *withqueue, long reqno) {
    LP_PROLOGUE();
    return change_hold(true, withqueue != nullptr, reqno);
}

int lp_continue_request(void *withqueue, long reqno) {
    LP_PROLOGUE();
    return change_hold(false, withqueue != nullptr, reqno);
}

int lp_purge_destination(const char *dest, long *count) {
    LP_PROLOGUE();
    LP_NEEDARG(dest);
    if (count)
        *count = 0;
    PSI_jobstatus *chain = nullptr;
    if (lp_get_printers_spooled_requests(dest, &chain) != 0) {
        if (PSI_errno != LPE_NOREQ)
            return -1;
        PSI_errno = 0;
        return 0;
    }
    int r = 0;
    long done = 0;
    for (PSI_jobstatus *j = chain; j; j = static_cast<PSI_jobstatus *>(j->w[JS_NEXT].link)) {
        r = lp_cancel_request(dest, j->w[JS_REQNO].num);
        if (r != 0)
            break;
        done++;
    }
    PSI_FreeJobStatus(chain);
    if (count)
        *count = done;
    return r;
}

} // extern "C"
