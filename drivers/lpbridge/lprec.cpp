// lpbridge records: allocation and filling of the job, printer and class records that the
// print-system interface hands to its callers and frees word by word, and the status words
// computed from the scheduler's state bits and a request file's DOS attribute group.
#include "lpbridge.h"

#include "core/alloc.h"
#include "core/fsi.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>

#include "svr5/fs.h"

namespace {

template <typename Rec> Rec *new_record() {
    auto *r = static_cast<Rec *>(lmcalloc(1, sizeof(Rec)));
    if (!r)
        lp_seterr(LPE_NOMEM);
    return r;
}

// Hands a newly made record to *out when all its fields were filled (filled), else frees it:
// 0, or -1 with PSI_errno LPE_NOMEM.
template <typename Rec> int hand_over(Rec *rec, bool filled, void (*freefn)(Rec *), Rec **out) {
    if (!filled) {
        freefn(rec);
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    *out = rec;
    return 0;
}

// Scheduler request-state bits and the job status bits they give.
constexpr struct {
    unsigned short state;
    long status;
} kStateBits[] = {
    {0x0002, JOB_FILTERING}, {0x0008, JOB_PRINTING},  {0x0010, JOB_PRINTED},
    {0x0020, JOB_CHANGING},  {0x0040, JOB_CANCELLED}, {0x0100, JOB_FAILED},
    {0x0800, JOB_NOTIFYING}, {0x8000, JOB_STOPPED},
};
constexpr unsigned short kStateHeld = 0x0001;
constexpr unsigned short kStateActive = 0x0002 | 0x0008 | 0x0020 | 0x0800;
constexpr unsigned short kStateDone = 0x0010 | 0x0040 | 0x0100;

constexpr int kAtrHidden = 0x02, kAtrSystem = 0x04, kAtrArchive = 0x20;

} // namespace

PSI_jobinfo *lp_new_jobinfo(void) {
    return new_record<PSI_jobinfo>();
}
PSI_jobstatus *lp_new_jobstatus(void) {
    return new_record<PSI_jobstatus>();
}
PSI_printerinfo *lp_new_printerinfo(void) {
    return new_record<PSI_printerinfo>();
}
PSI_printerstatus *lp_new_printerstatus(void) {
    return new_record<PSI_printerstatus>();
}
PSI_classinfo *lp_new_classinfo(void) {
    return new_record<PSI_classinfo>();
}
PSI_classstatus *lp_new_classstatus(void) {
    return new_record<PSI_classstatus>();
}

int lp_setstr(PSI_word *word, const char *text) {
    word->text = nullptr;
    if (!text)
        return 0;
    word->text = lmstrdup(text);
    if (!word->text) {
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    return 0;
}

void lp_freelist(char **list) {
    if (!list)
        return;
    for (char **p = list; *p; p++)
        lmfree(*p);
    lmfree(list);
}

int lp_setlist(PSI_word *word, char *const *list, int skip, int max) {
    word->list = nullptr;
    size_t n = 0;
    if (list) {
        size_t have = 0;
        while (list[have])
            have++;
        if (skip > 0 && size_t(skip) < have)
            n = have - size_t(skip);
        else if (skip <= 0)
            n = have;
        if (max >= 0 && n > size_t(max))
            n = size_t(max);
    }
    auto **copy = static_cast<char **>(lmcalloc(n + 1, sizeof(char *)));
    if (!copy) {
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    size_t first = skip > 0 ? size_t(skip) : 0;
    for (size_t i = 0; i < n; i++) {
        copy[i] = lmstrdup(list[first + i]);
        if (!copy[i]) {
            lp_freelist(copy);
            lp_seterr(LPE_NOMEM);
            return -1;
        }
    }
    word->list = copy;
    return 0;
}

char **lp_duplist(char *const *list) {
    PSI_word w;
    return lp_setlist(&w, list, 0, -1) == 0 ? w.list : nullptr;
}

long lp_idnumber(const char *id) {
    if (!id)
        return -1;
    const char *dash = strrchr(id, '-');
    if (!dash || !dash[1])
        return -1;
    long n = 0;
    int digits = 0;
    for (const char *p = dash + 1; *p; p++) {
        if (*p < '0' || *p > '9' || ++digits > 9)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

int set_psi_job_status(unsigned short state, long reqno, long *status) {
    long bits = 0;
    for (const auto &b : kStateBits)
        if (state & b.state)
            bits |= b.status;
    if (state & kStateActive)
        bits |= JOB_ACTIVE;
    if (state & kStateDone)
        bits |= JOB_DONE;

    char path[PATH_MAX];
    if (!Lptmpdir || snprintf(path, sizeof path, "%s/%ld-0", Lptmpdir, reqno) >= int(sizeof path)) {
        lp_errunset();
        return -1;
    }
    struct stat st;
    if (lpfile_stat(path, &st) != 0) {
        if (errno != ENOENT) {
            lp_errunset();
            return -1;
        }
    } else if (islmgrp(st.st_gid)) {
        struct svr5_stat s5 = {};
        s5.st_gid = st.st_gid;
        s5.st_mode = st.st_mode;
        int attrs = grp_to_atr(&s5);
        bits |= JOB_DOSGROUP;
        if (state & kStateHeld) {
            if (attrs & kAtrHidden)
                bits |= JOB_HELD_SPOOLING;
            if (attrs & kAtrSystem)
                bits |= JOB_HELD_USER;
            if (attrs & kAtrArchive)
                bits |= JOB_HELD_QUEUE;
        }
    } else if (state & kStateHeld) {
        bits |= JOB_HELD_USER;
    }
    *status = bits;
    return 0;
}

void set_job_status(PSI_jobinfo *job, int attrs) {
    long bits = job->w[JI_STATUS].num & ~long(JOB_HELD_SPOOLING | JOB_HELD_USER | JOB_HELD_QUEUE);
    if (attrs & kAtrHidden)
        bits |= JOB_HELD_SPOOLING;
    if (attrs & kAtrSystem)
        bits |= JOB_HELD_USER;
    if (attrs & kAtrArchive)
        bits |= JOB_HELD_QUEUE;
    job->w[JI_STATUS].num = bits;
}

int set_psi_printer_status(PSI_printerstatus *rec, unsigned short state, const char *disreason,
                           const char *rejreason, const char *reqid, long distime, long rejtime) {
    long bits = 0;
    rec->w[PRS_CURREQ].num = 0;
    rec->w[PRS_DISREASON].text = nullptr;
    rec->w[PRS_REJREASON].text = nullptr;
    if (state & 0x01) {
        bits |= 0x01;
        if (rejreason && *rejreason && lp_setstr(&rec->w[PRS_REJREASON], rejreason) != 0)
            return -1;
    }
    if (state & 0x02) {
        bits |= 0x02;
        if (disreason && *disreason && lp_setstr(&rec->w[PRS_DISREASON], disreason) != 0)
            return -1;
    }
    if (state & 0x04)
        bits |= 0x04;
    if (state & 0x08) {
        bits |= 0x08;
        long n = lp_idnumber(reqid);
        rec->w[PRS_CURREQ].num = n > 0 ? n : 0;
    }
    if (state & 0x10)
        bits |= 0x10;
    rec->w[PRS_STATUS].num = bits;
    rec->w[PRS_DISTIME].num = distime;
    rec->w[PRS_REJTIME].num = rejtime;
    return 0;
}

int lp_options_bits(const char *options) {
    if (!options)
        return 0;
    int bits = 0;
    if (strstr(options, "nofilebreak"))
        bits |= 0x02;
    if (strstr(options, "nobanner"))
        bits |= 0x01;
    if (strstr(options, "stty=-opost"))
        bits |= 0x04;
    return bits;
}

int create_job_info(const REQUEST *req, long reqno, PSI_jobinfo **out) {
    *out = nullptr;
    PSI_jobinfo *job = lp_new_jobinfo();
    if (!job)
        return -1;
    PSI_word *w = job->w;
    w[JI_REQNO].num = reqno;
    w[JI_COPIES].num = req->copies;
    w[JI_PRIORITY].num = req->priority;
    w[JI_OPTIONS].num = lp_options_bits(req->options);
    bool filled =
        lp_setstr(&w[JI_USER], req->user) == 0 && lp_setstr(&w[JI_DEST], req->destination) == 0 &&
        lp_setlist(&w[JI_FILES], req->file_list, 1, 10) == 0 &&
        lp_setstr(&w[JI_ALERT], req->alert) == 0 && lp_setstr(&w[JI_PAGES], req->pages) == 0 &&
        lp_setstr(&w[JI_TITLE], req->title) == 0 && lp_setstr(&w[JI_TYPE], req->input_type) == 0;
    return hand_over(job, filled, PSI_FreeJobInfo, out);
}

int copy_printer_info(const PRINTER *prn, PSI_printerinfo **out) {
    *out = nullptr;
    PSI_printerinfo *rec = lp_new_printerinfo();
    if (!rec)
        return -1;
    PSI_word *w = rec->w;
    w[PI_BANNER].num = prn->banner & (BAN_ALWAYS | BAN_OFF);
    w[PI_ALERTCOUNT].num = prn->fault_alert.count;
    w[PI_ALERTINTERVAL].num = prn->fault_alert.interval;
    bool filled = lp_setstr(&w[PI_NAME], prn->name) == 0 &&
                  lp_setlist(&w[PI_TYPES], prn->content_types, 0, -1) == 0 &&
                  lp_setstr(&w[PI_DEVICE], prn->device) == 0 &&
                  lp_setstr(&w[PI_INTERFACE], prn->interface) == 0 &&
                  lp_setstr(&w[PI_PRTYPE], prn->printer_type) == 0 &&
                  lp_setstr(&w[PI_STTY], prn->stty) == 0 &&
                  lp_setstr(&w[PI_DESCRIPTION], prn->description) == 0 &&
                  lp_setstr(&w[PI_FAULT], prn->fault_rec) == 0 &&
                  lp_setstr(&w[PI_ALERTCMD], prn->fault_alert.command) == 0;
    return hand_over(rec, filled, PSI_FreePrinterInfo, out);
}

int copy_class_info(const CLASS *cls, PSI_classinfo **out) {
    *out = nullptr;
    PSI_classinfo *rec = lp_new_classinfo();
    if (!rec)
        return -1;
    bool filled = lp_setstr(&rec->w[CI_NAME], cls->name) == 0 &&
                  lp_setlist(&rec->w[CI_MEMBERS], cls->members, 0, -1) == 0;
    return hand_over(rec, filled, PSI_FreeClassInfo, out);
}
