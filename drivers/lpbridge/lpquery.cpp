// Print request queries: the inquiry of one request (falling back to the scheduler's own copy
// when it does not know the id the server holds), the job information and status records, and
// the request file tests.
#include "lpbridge.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "svr5/lp.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace {

// The longest request id the scheduler hands out.
constexpr size_t kIdMax = 29;
// Working copy of the id of an inquiry.
constexpr size_t kWorkId = 262;

// A request number from the caller or a reply: 1 up to Maxjobid - 1.
bool good_reqno(long reqno) {
    return reqno > 0 && reqno < Maxjobid;
}

// The request number a job handle carries as its pointer value; 0 with LPE_NOREQ when it is out
// of range.
long handle_reqno(const char *reqid) {
    long reqno = static_cast<long>(reinterpret_cast<intptr_t>(reqid));
    if (!good_reqno(reqno)) {
        lp_seterr(LPE_NOREQ);
        return 0;
    }
    return reqno;
}

// The number after the last hyphen of a request id, or -1 when it is not a request number.
long id_reqno(const char *id) {
    long n = lp_idnumber(id);
    return good_reqno(n) ? n : -1;
}

// The request file name "%ld-0" as the LP client calls take it.
void reqfile_name(char *buf, size_t size, long reqno) {
    snprintf(buf, size, "%ld-0", reqno);
}

// Reads the request file of reqno; on failure PSI_errno is 20004 for a permission error, else
// missing (20010 when the caller wants it for every other error), errno kept.
REQUEST *read_request(long reqno, bool any_missing) {
    char name[24];
    reqfile_name(name, sizeof name, reqno);
    REQUEST *req = getrequest(name);
    if (!req) {
        if (errno == EACCES)
            PSI_errno = LPE_PERM;
        else if (errno == ENOENT || any_missing)
            PSI_errno = LPE_NOREQ;
    }
    return req;
}

// One inquiry for the requests of dest ("" or null: all), one status record per reply.
int spooled_requests(const char *dest, PSI_jobstatus **chain) {
    PSI_jobstatus *head = nullptr;
    PSI_jobstatus **tail = &head;
    char *rid = nullptr, *ruser = nullptr, *rprinter = nullptr, *rform = nullptr, *rwheel = nullptr;
    long rsize = 0, rdate = 0;
    short rstate = 0;
    int r = lp_multi_exchange(
        [&] { return putmessage(Mbuf, S_INQUIRE_REQUEST, "", dest ? dest : "", "", "", ""); },
        R_INQUIRE_REQUEST,
        [&] {
            return getmessage(Mbuf, R_INQUIRE_REQUEST, &Status, &rid, &ruser, &rsize, &rdate,
                              &rstate, &rprinter, &rform, &rwheel);
        },
        [&] {
            long n = id_reqno(rid);
            if (n < 0) {
                OZK_TRACE("lp_get_spooled_requests: bad request id %.40s\n", rid ? rid : "");
                lp_errunset();
                return -1;
            }
            PSI_jobstatus *js = lp_new_jobstatus();
            if (!js)
                return -1;
            long status = 0;
            if (set_psi_job_status(static_cast<unsigned short>(rstate), n, &status) != 0 ||
                lp_setstr(&js->w[JS_PRINTER], rprinter) != 0) {
                PSI_FreeJobStatus(js);
                return -1;
            }
            js->w[JS_REQNO].num = n;
            js->w[JS_STATUS].num = status;
            js->w[JS_SUBMIT].num = rdate;
            *tail = js;
            tail = reinterpret_cast<PSI_jobstatus **>(&js->w[JS_NEXT].link);
            return 0;
        },
        [&] {
            PSI_FreeJobStatus(head);
            head = nullptr;
            tail = &head;
        });
    if (r == 0) {
        *chain = head;
        return 0;
    }
    PSI_FreeJobStatus(head);
    if (Status == MNOINFO && PSI_errno == 0)
        lp_seterr(LPE_NOREQ);
    else
        lp_errunset();
    return -1;
}

} // namespace

int lp_makeid(char *buf, size_t size, const char *dest, long reqno) {
    if (!dest)
        return -1;
    int n = snprintf(buf, size, "%s-%ld", dest, reqno);
    if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) > kIdMax)
        return -1;
    return 0;
}

int prinqrequest(const char *reqid, long *size, time_t *when, unsigned short *state,
                 char **printer) {
    if (!reqid || strlen(reqid) > kIdMax) {
        lp_errunset();
        return -1;
    }
    char work[kWorkId];
    snprintf(work, sizeof work, "%s", reqid);
    long reqno = id_reqno(work);
    bool real_tried = false;
    for (;;) {
        bool put_failed = false;
        char *rid = nullptr, *ruser = nullptr, *rprinter = nullptr, *rform = nullptr;
        char *rwheel = nullptr;
        long rsize = 0, rdate = 0;
        short rstate = 0;
        int r = lp_multi_exchange(
            [&] {
                int len = putmessage(Mbuf, S_INQUIRE_REQUEST, "", "", work, "", "");
                put_failed = len < 0;
                return len;
            },
            R_INQUIRE_REQUEST,
            [&] {
                return getmessage(Mbuf, R_INQUIRE_REQUEST, &Status, &rid, &ruser, &rsize, &rdate,
                                  &rstate, &rprinter, &rform, &rwheel);
            },
            // Only the last reply counts; the fields of each decode stand until the next.
            [] { return 0; }, [] {});
        if (r == 0) {
            if (size)
                *size = rsize;
            if (when)
                *when = static_cast<time_t>(rdate);
            if (state)
                *state = static_cast<unsigned short>(rstate);
            if (printer)
                *printer = rprinter;
            return 0;
        }
        if (put_failed) {
            if (errno == EACCES)
                PSI_errno = LPE_PERM;
            else if (errno == ENOENT)
                PSI_errno = LPE_NOREQ;
            return -1;
        }
        if (Status != MNOINFO) {
            lp_errunset();
            return -1;
        }
        // The scheduler does not know the id: once, ask for the id of its own copy.
        char *real = real_tried || reqno < 0 ? nullptr : get_real_request_id(reqno);
        if (!real) {
            if (PSI_errno == 0)
                lp_seterr(LPE_NOREQ);
            return -1;
        }
        real_tried = true;
        snprintf(work, sizeof work, "%s", real);
        lmfree(real);
    }
}

char *get_real_request_id(long reqno) {
    if (!good_reqno(reqno))
        return nullptr;
    struct utsname u;
    if (uname(&u) != 0)
        return nullptr;
    char sys[PATH_MAX];
    int n = snprintf(sys, sizeof sys, "%s/%s/%ld-0", Lp_Requests, u.nodename, reqno);
    if (n < 0 || static_cast<size_t>(n) >= sizeof sys)
        return nullptr;
    char path[PATH_MAX];
    if (!lp_path(sys, path, sizeof path))
        return nullptr;
    FILE *f = fopen(path, "re");
    if (!f)
        return nullptr;
    char line[kIdMax + 3];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got)
        return nullptr;
    size_t len = strcspn(line, "\n");
    line[len] = '\0';
    // A longer first line is no request id; one of another number names another request.
    if (len == 0 || len > kIdMax || id_reqno(line) != reqno) {
        if (len <= kIdMax)
            OZK_TRACE("get_real_request_id: \"%s\" does not name request %ld\n", line, reqno);
        return nullptr;
    }
    char *id = lmstrdup(line);
    if (!id)
        lp_seterr(LPE_NOMEM);
    return id;
}

extern "C" {

int lp_get_job_info(const char *reqid, PSI_jobinfo **out) {
    LP_PROLOGUE();
    LP_NEEDARG(out);
    *out = nullptr;
    long reqno = handle_reqno(reqid);
    if (!reqno)
        return -1;
    REQUEST *req = read_request(reqno, false);
    if (!req)
        return -1;
    PSI_jobinfo *rec = nullptr;
    int r = create_job_info(req, reqno, &rec);
    char id[kIdMax + 1];
    bool idok = lp_makeid(id, sizeof id, req->destination, reqno) == 0;
    freerequest(req);
    if (r != 0)
        return -1;
    long size = 0;
    time_t when = 0;
    unsigned short state = 0;
    char *printer = nullptr;
    if (!idok) {
        lp_errunset();
        PSI_FreeJobInfo(rec);
        return -1;
    }
    if (prinqrequest(id, &size, &when, &state, &printer) != 0) {
        PSI_FreeJobInfo(rec);
        return -1;
    }
    // The printer points into the message buffer: keep it before the next exchange.
    char *pcopy = nullptr;
    if (printer && !(pcopy = lmstrdup(printer))) {
        lp_seterr(LPE_NOMEM);
        PSI_FreeJobInfo(rec);
        return -1;
    }
    if (state & RS_CHANGING) {
        struct stat st;
        char path[PATH_MAX];
        const char *p = lp_reqpath(reqno, 0);
        snprintf(path, sizeof path, "%s", p ? p : "");
        long refreshed = p ? prticklesize(id, &st, path) : -1;
        if (refreshed >= 0)
            size = refreshed;
        else
            PSI_errno = 0;
    }
    long status = 0;
    if (set_psi_job_status(state, reqno, &status) != 0) {
        lmfree(pcopy);
        PSI_FreeJobInfo(rec);
        return -1;
    }
    rec->w[JI_SIZE].num = size;
    rec->w[JI_SUBMIT].num = static_cast<long>(when);
    rec->w[JI_STATUS].num = status;
    if (status & JOB_PRINTING)
        rec->w[JI_PRINTER].text = pcopy;
    else
        lmfree(pcopy);
    *out = rec;
    return 0;
}

int lp_get_job_size_and_time(void *jobp, long *size, time_t *when) {
    LP_PROLOGUE();
    auto *job = static_cast<PSI_jobinfo *>(jobp);
    LP_NEEDARG(job);
    long reqno = job->w[JI_REQNO].num;
    char id[kIdMax + 1];
    if (!good_reqno(reqno) || lp_makeid(id, sizeof id, job->w[JI_DEST].text, reqno) != 0) {
        lp_errunset();
        return -1;
    }
    long sz = 0;
    time_t t = 0;
    unsigned short state = 0;
    if (prinqrequest(id, &sz, &t, &state, nullptr) != 0) {
        lp_errunset();
        return -1;
    }
    if (state & RS_CHANGING) {
        struct stat st;
        char path[PATH_MAX];
        const char *p = lp_reqpath(reqno, 0);
        snprintf(path, sizeof path, "%s", p ? p : "");
        sz = p ? prticklesize(id, &st, path) : -1;
        if (sz < 0) {
            lp_errunset();
            return -1;
        }
    }
    if (sz == 0) {
        struct stat st;
        const char *data = lp_reqpath(reqno, 1);
        if (data && lpfile_stat(data, &st) == 0)
            sz = static_cast<long>(st.st_size);
    }
    if (size)
        *size = sz;
    if (when)
        *when = t;
    return 0;
}

int lp_get_printers_spooled_requests(const char *dest, PSI_jobstatus **chain) {
    LP_PROLOGUE();
    LP_NEEDARG(dest);
    LP_NEEDARG(chain);
    *chain = nullptr;
    return spooled_requests(dest, chain);
}

int lp_get_all_spooled_requests(PSI_jobstatus **chain) {
    LP_PROLOGUE();
    LP_NEEDARG(chain);
    *chain = nullptr;
    return spooled_requests(nullptr, chain);
}

int lp_request_exists(const char *reqid) {
    LP_PROLOGUE();
    long reqno = static_cast<long>(reinterpret_cast<intptr_t>(reqid));
    if (!good_reqno(reqno))
        return -1;
    struct stat st;
    const char *path = lp_reqpath(reqno, 0);
    return path && lpfile_stat(path, &st) == 0 ? 0 : -1;
}

int lp_get_destination_of_jobid(const char *reqid, char **name) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    *name = nullptr;
    long reqno = handle_reqno(reqid);
    if (!reqno)
        return -1;
    FSI_needfds(1);
    REQUEST *req = read_request(reqno, true);
    if (!req)
        return -1;
    if (!req->destination) {
        freerequest(req);
        lp_seterr(LPE_NOREQ);
        return -1;
    }
    *name = lmstrdup(req->destination);
    freerequest(req);
    if (!*name) {
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    return 0;
}

} // extern "C"
