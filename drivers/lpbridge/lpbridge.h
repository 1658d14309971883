// lpbridge, the print driver for the UNIX LP spooler: driver state, the scheduler exchanges, the
// record builders and the 39 operations of its table. Private to the driver and its tests.
#pragma once

#include "core/psi.h"
#include "svr5/lp.h"

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <functional>

extern "C" {
__attribute__((visibility("default"))) int PSI_libinit(PSI_libent **cell);
extern PSI_libent UNIX_LP_libents[2];
extern PSI_funcptrs LP_funcptrs;
}

// PSI_errno values the driver sets.
#define LPE_FAIL 20000      // any other failure (set only when no value is set yet)
#define LPE_NOSCHED 20002   // the scheduler cannot be reached
#define LPE_NOFILTER 20003  // no filter for the content
#define LPE_PERM 20004      // permission denied on an LP file
#define LPE_NULLARG 20005   // a required name or buffer is null
#define LPE_NOSPACE 20006   // no space or memory for a new request
#define LPE_DESTERR 20007   // destination error
#define LPE_NODEST 20008    // no such destination (new request, accept, reject)
#define LPE_NOREQ 20010     // no such request
#define LPE_NOMEM 20011     // out of memory
#define LPE_PRUNKNOWN 20012 // printer configured but unknown to the scheduler, or no room to load
#define LPE_CLUNKNOWN 20013 // class configured but unknown to the scheduler, or no room to load
#define LPE_NOPRINTER 20014 // no such printer (or none at all)
#define LPE_NOCLASS 20015   // no such class (or none at all)
#define LPE_CLBUSY 20016    // class busy
#define LPE_PRBUSY 20017    // printer busy
#define LPE_NOCANCEL 20019  // cancel: unknown request, also under its real id
#define LPE_TOOLATE 20020   // cancel: the request has finished
#define LPE_BADTYPE 20021   // the destination does not take the content type
#define LPE_BADCHAR 20022   // a name holds a character that is not allowed
#define LPE_LONGNAME 20023  // a name is longer than 14 characters
#define LPE_NOENABLE 20025  // the scheduler refuses to enable the printer

#define LP_MSGSIZE 2048
#define LP_MAXJOBID 8192

// Driver state, one copy per process.
extern int LP_Initialized; // lptmpdir read and Lpfile allocated
extern int LPfds;          // descriptors the open channel uses; 0 when not connected
extern char *Lptmpdir;     // the LP temporary directory (system name, mapped by lp_path on use)
extern char *Lpfile;       // path buffer of Lpfilesize bytes for "%s/%d-0", "%s/%d-1", "%s/%s"
extern size_t Lpfilesize;
extern char Mbuf[LP_MSGSIZE]; // the message buffer of every exchange
extern short Status;          // status of the last decoded reply, -1 when it could not be decoded
extern int Mtype;             // type of the last decoded reply
extern const int Maxjobid;    // request numbers stay below it

// Error words. lp_seterr clears errno and sets the driver's own value; lp_errunset sets 20000
// when no value is set yet and keeps errno.
void lp_seterr(int code);
void lp_errunset(void);

// The common prologue of the operations: connects and initialises when needed; -1 on failure
// (PSI_errno 20002 when the scheduler could not be reached).
int lp_prologue(void);
#define LP_PROLOGUE()                                                                              \
    do {                                                                                           \
        if (lp_prologue() != 0)                                                                    \
            return -1;                                                                             \
    } while (0)
// A required name or buffer argument: -1 with PSI_errno 20005 when it is null.
#define LP_NEEDARG(p)                                                                              \
    do {                                                                                           \
        if (!(p)) {                                                                                \
            lp_seterr(LPE_NULLARG);                                                                \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

// The scheduler channel.
int lp_init(void);
int check_lp_status(void);
int recover_lp(void);
// msend then mrecv: 0, -36 when the channel was rebuilt (send again), -1.
int prsendrecv(char *buf, size_t size);
int sync_lp_pipe(void);
int poll_lp(void);
// A new request number for n files, or -1.
long allocfiles(int n);
int resetlpcyc(void);

// One exchange with one reply: put encodes the request into Mbuf (putmessage's result), get
// decodes Mbuf as the expected reply into Status and the caller's fields (getmessage's result).
// A stray reply resynchronises and sends again; a rebuilt channel sends again; after 8 such
// rounds the exchange fails with PSI_errno 20000. 0 with Status set (-1 when the reply could not
// be decoded), or -1 when the exchange failed (put failure: errno kept, PSI_errno unset;
// send/receive failure: what prsendrecv left; failed resync: PSI_errno unset).
int lp_exchange(const std::function<int()> &put, int reply, const std::function<int()> &get);

// A multi-reply exchange. put encodes the request once; each reply goes to get (as above), then,
// with status 0 or 1, to each: 0, or -1 when a record could not be built (PSI_errno 20011 unless
// each set a value; the rest of the replies is drained). restart is called before the exchange
// starts over (rebuilt channel, stray reply; at most 8 rounds, then 20000) and after a failure,
// to drop what was gathered.
// Returns 0 after the last reply with status 0; -1 otherwise, with Status as the reply said (the
// caller maps its "none" value; any other status above 1 is its failure), or -1 with Status -1
// when no reply could be used (PSI_errno 20002 on a failed reconnection, 20000 on a failed
// resync, unset on other errors: errno tells).
int lp_multi_exchange(const std::function<int()> &put, int reply, const std::function<int()> &get,
                      const std::function<int()> &each, const std::function<void()> &restart);

// LP file paths: "%s/%ld-0" (the request file, which 0) or "%s/%ld-1" (the data file, which 1)
// under Lptmpdir into Lpfile; null when it does not fit. The file calls map the system names
// with lp_path; -1 with errno ENAMETOOLONG when the mapped name does not fit.
const char *lp_reqpath(long reqno, int which);
int lpfile_stat(const char *path, struct stat *st);
int lpfile_chown(const char *path, uid_t uid, gid_t gid);
int lpfile_unlink(const char *path);
int lpfile_link(const char *from, const char *to);

// Request changes: the change bracket with the scheduler, the size refresh, removing the files
// of a request number.
int prstartchange(const char *reqid, struct stat *st, const char *path);
int prendchange(const char *reqid, const char *path, uid_t uid, gid_t gid);
long prticklesize(const char *reqid, struct stat *st, const char *path);
void removejob(long reqno);

// Requests (request queries).
// The request id text "%s-%ld" in buf (at most 29 characters): 0, or -1 when it does not fit or
// dest is null.
int lp_makeid(char *buf, size_t size, const char *dest, long reqno);
int prinqrequest(const char *reqid, long *size, time_t *when, unsigned short *state,
                 char **printer);
char *get_real_request_id(long reqno);

// Record builders. Every string is duplicated; on memory failure the partial record is freed
// with its PSI_Free* call and PSI_errno is 20011.
// Word positions of the records.
enum {
    JI_REQNO,
    JI_USER,
    JI_COPIES,
    JI_DEST,
    JI_FILES,
    JI_ALERT,
    JI_PRIORITY,
    JI_PAGES,
    JI_TITLE,
    JI_TYPE,
    JI_SIZE,
    JI_SUBMIT,
    JI_PRINTER,
    JI_STATUS,
    JI_OPTIONS
};
enum { JS_REQNO, JS_STATUS, JS_PRINTER, JS_SUBMIT, JS_NEXT };
enum {
    PI_NAME,
    PI_BANNER,
    PI_TYPES,
    PI_DEVICE,
    PI_INTERFACE,
    PI_PRTYPE,
    PI_STTY,
    PI_DESCRIPTION,
    PI_FAULT,
    PI_ALERTCMD,
    PI_ALERTCOUNT,
    PI_ALERTINTERVAL,
    PI_NEXT
};
enum {
    PRS_NAME,
    PRS_CURREQ,
    PRS_STATUS,
    PRS_DISREASON,
    PRS_REJREASON,
    PRS_DISTIME,
    PRS_REJTIME,
    PRS_NEXT
};
enum { CI_NAME, CI_MEMBERS, CI_NEXT };
enum { CLS_NAME, CLS_STATUS, CLS_REASON, CLS_TIME, CLS_NEXT };

// Job status bits.
#define JOB_HELD_SPOOLING 0x0001
#define JOB_HELD_USER 0x0002
#define JOB_FILTERING 0x0004
#define JOB_PRINTING 0x0008
#define JOB_PRINTED 0x0010
#define JOB_CHANGING 0x0020
#define JOB_CANCELLED 0x0040
#define JOB_FAILED 0x0080
#define JOB_NOTIFYING 0x0100
#define JOB_STOPPED 0x0200
#define JOB_DOSGROUP 0x0400
#define JOB_HELD_QUEUE 0x0800
#define JOB_ACTIVE 0x1000
#define JOB_DONE 0x2000

// Fresh zeroed records (null on memory failure, PSI_errno 20011).
PSI_jobinfo *lp_new_jobinfo(void);
PSI_jobstatus *lp_new_jobstatus(void);
PSI_printerinfo *lp_new_printerinfo(void);
PSI_printerstatus *lp_new_printerstatus(void);
PSI_classinfo *lp_new_classinfo(void);
PSI_classstatus *lp_new_classstatus(void);
// Stores a copy of text (null stays null) in a string word; -1 on memory failure (PSI_errno
// 20011).
int lp_setstr(PSI_word *word, const char *text);
// Stores a copy of list (from entry skip, at most max entries; max < 0: all) in a list word; a
// null list gives an empty list. -1 on memory failure (PSI_errno 20011).
int lp_setlist(PSI_word *word, char *const *list, int skip, int max);
// A null-terminated copy of a list with lmmalloc'd strings (null on memory failure, 20011).
char **lp_duplist(char *const *list);
void lp_freelist(char **list);

// The status word of a request from the scheduler's 16-bit request-state bits and the group of
// its request file "%s/%d-0" (a missing file leaves the group bits clear). 0, or -1
// with PSI_errno 20000 when unset.
int set_psi_job_status(unsigned short state, long reqno, long *status);
// Updates the hold bits (0x0001, 0x0002, 0x0800) of a job's status from DOS attribute bits
// (hidden 0x02, system 0x04, archive 0x20).
void set_job_status(PSI_jobinfo *job, int attrs);
// Fills a printer status record from an inquiry reply; 0, or -1 (memory: 20011; the caller
// frees the record).
int set_psi_printer_status(PSI_printerstatus *rec, unsigned short state, const char *disreason,
                           const char *rejreason, const char *reqid, long distime, long rejtime);
// The fields of a request file in a new job record (request number, user, copies, destination,
// the files after the first (at most 10), alert, priority, pages, title, content type, options);
// 0, or -1 with PSI_errno 20011 (nothing left allocated).
int create_job_info(const REQUEST *req, long reqno, PSI_jobinfo **out);
// A printer configuration in a new printer information record; 0 or -1 (20011).
int copy_printer_info(const PRINTER *prn, PSI_printerinfo **out);
// A class in a new class information record; 0 or -1 (20011).
int copy_class_info(const CLASS *cls, PSI_classinfo **out);

// The request number of a request id: the decimal number (at most 9 digits) after its last
// hyphen; -1 when the id is null, has no hyphen or anything else follows it.
long lp_idnumber(const char *id);
// The options byte from an LP option string.
int lp_options_bits(const char *options);

// The 39 operations, in slot order, with the types of the PSI_funcptrs slots. Slots 6, 18 and 19
// take the request number in their first argument ((long)(intptr_t)reqid); slots 35 and 36 take
// the with-queue flag in theirs; slots 2, 4, 7, 8 take a PSI_jobinfo, 23 a PSI_printerinfo, 29
// (name, PSI_printerinfo, user list) and 30 a PSI_classinfo.
extern "C" {
int lp_claim_destination(const char *name);                                    // 1
int lp_start_request(void *job, long mode, char *buf);                         // 2
int lp_write_spool_file(void *request, const char *data, long length);         // 3
int lp_update_request_and_submit(void *job);                                   // 4
int lp_submit_request(const char *dest, long reqno);                           // 5
int lp_get_job_info(const char *reqno, PSI_jobinfo **out);                     // 6
int lp_set_job_info(void *job, long mode);                                     // 7
int lp_get_job_size_and_time(void *job, long *size, time_t *when);             // 8
int lp_get_all_class_status(PSI_classstatus **chain);                          // 9
int lp_get_class_status(const char *name, PSI_classstatus **out);              // 10
int lp_get_members_of_class(const char *name, char ***members);                // 11
int lp_remove_member_from_class(const char *cls, const char *printer);         // 12
int lp_delete_class(const char *name);                                         // 13
int lp_get_class_info(const char *name, PSI_classinfo **out);                  // 14
int lp_get_all_class_info(PSI_classinfo **chain);                              // 15
int lp_get_printers_spooled_requests(const char *dest, PSI_jobstatus **chain); // 16
int lp_get_all_spooled_requests(PSI_jobstatus **chain);                        // 17
int lp_request_exists(const char *reqno);                                      // 18
int lp_get_destination_of_jobid(const char *reqno, char **name);               // 19
int lp_get_all_printer_status(PSI_printerstatus **chain);                      // 20
int lp_get_printer_info(const char *name, PSI_printerinfo **out);              // 21
int lp_get_all_printer_info(PSI_printerinfo **chain);                          // 22
int lp_set_printer_info(void *rec);                                            // 23
int lp_get_printer_status(const char *name, PSI_printerstatus **out);          // 24
int lp_disable_printer(const char *name, const char *reason, int when);        // 25
int lp_enable_printer(const char *name);                                       // 26
int lp_set_dest_to_reject(const char *name, const char *reason);               // 27
int lp_set_dest_to_accept(const char *name);                                   // 28
int lp_add_printer(void *name, void *rec, void *users);                        // 29
int lp_add_class(void *rec);                                                   // 30
int lp_get_spooler_status(void);                                               // 31
int lp_close_spooler(void);                                                    // 32
int lp_tickle_job(const char *dest, long reqno);                               // 33
int lp_cancel_request(const char *dest, long reqno);                           // 34
int lp_pause_request(void *withqueue, long reqno);                             // 35
int lp_continue_request(void *withqueue, long reqno);                          // 36
int lp_purge_destination(const char *dest, long *count);                       // 37
int lp_delete_printer(const char *name);                                       // 38
int lp_class_status_changed(time_t *stamp);                                    // 39
}

// The name rule for new printers and classes: 0, or -1 with PSI_errno 20022 or 20023.
int illegal_name(const char *name);
