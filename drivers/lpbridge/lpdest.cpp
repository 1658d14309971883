// lpbridge printers and classes: their status from the scheduler's inquiries, their
// configuration from the LP files, creation and deletion, accept and reject, enable and disable,
// and the change stamp of the class status file.
#include "lpbridge.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "svr5/lp.h"

namespace {

// The fields of one printer-status reply; the strings point into Mbuf.
struct PrinterReply {
    // Anything to be kept must be copied before the next exchange overwrites Mbuf.
    char *name, *form, *wheel, *disreason, *rejreason, *reqid;
    short state;
    long distime, rejtime;
};

// The fields of one class reply; the strings point into Mbuf.
struct ClassReply {
    char *name, *reason;
    short state;
    long rejtime;
};

// The pointers are positional and follow the layout of the reply, not the order of the struct:
// state comes before reqid. The form and wheel fields are not used later but must be passed to
// keep the rest in place.
int get_printer_reply(PrinterReply &r) {
    return getmessage(Mbuf, R_INQUIRE_PRINTER_STATUS, &Status, &r.name, &r.form, &r.wheel,
                      &r.disreason, &r.rejreason, &r.state, &r.reqid, &r.distime, &r.rejtime);
}

int get_class_reply(ClassReply &r) {
    return getmessage(Mbuf, R_INQUIRE_CLASS, &Status, &r.name, &r.state, &r.reason, &r.rejtime);
}

// A reply that carries nothing but the status.
int get_status(int reply) {
    return getmessage(Mbuf, short(reply), &Status);
}

// A null or empty remote field both mean a local printer.
bool is_remote(const PRINTER *p) {
    return p && p->remote && *p->remote;
}

// Reads the configuration only to learn whether it exists and releases it at once. It serves
// inquire_one, which must tell an unknown destination from a missing one.
bool printer_configured(const char *name) {
    FSI_needfds(1);
    PRINTER *p = getprinter(name);
    if (!p)
        return false;
    freeprinter(p);
    return true;
}

bool class_configured(const char *name) {
    FSI_needfds(1);
    CLASS *c = getclass(name);
    if (!c)
        return false;
    freeclass(c);
    return true;
}

// Inquires one destination of a kind. An empty name would ask for every one and leave the other
// replies on the channel, so it is answered as none without asking; a destination the scheduler
// does not know is unknown when its LP file exists, else none.
template <typename Reply>
int inquire_one(int type, int reply, int (*get)(Reply &), bool (*configured)(const char *),
                int unknown, int none, const char *name, Reply &r) {
    if (!*name) {
        lp_seterr(none);
        return -1;
    }
    if (lp_exchange([&] { return putmessage(Mbuf, short(type), name); }, reply,
                    [&] { return get(r); }) != 0) {
        // lp_errunset fills in 20000 only when the exchange left no value, so a more exact cause
        // survives.
        lp_errunset();
        return -1;
    }
    switch (Status) {
    case MOK:
        return 0;
    case MNODEST:
        // For a printer this gives 20012 when its LP file can be read and 20014 when it cannot;
        // for a class, 20013 and 20015.
        lp_seterr(configured(name) ? unknown : none);
        return -1;
    default:
        lp_errunset();
        return -1;
    }
}

int inquire_printer(const char *name, PrinterReply &r) {
    return inquire_one(S_INQUIRE_PRINTER_STATUS, R_INQUIRE_PRINTER_STATUS, get_printer_reply,
                       printer_configured, LPE_PRUNKNOWN, LPE_NOPRINTER, name, r);
}

int inquire_class(const char *name, ClassReply &r) {
    return inquire_one(S_INQUIRE_CLASS, R_INQUIRE_CLASS, get_class_reply, class_configured,
                       LPE_CLUNKNOWN, LPE_NOCLASS, name, r);
}

// The status of a finished exchange, or -1 (PSI_errno 20000 when unset) when the exchange
// failed or its reply could not be decoded.
int exchange_status(int rc) {
    // An exchange can return 0 and still leave Status at -1 for a reply that could not be decoded,
    // so both are checked. Callers then need only one -1 case.
    if (rc != 0 || Status < 0) {
        lp_errunset();
        return -1;
    }
    return Status;
}

// One exchange whose reply is a status alone.
template <typename... Args> int status_exchange(int type, int reply, Args... args) {
    // The message is encoded inside the lambda because lp_exchange may send again, and Mbuf by
    // then holds a reply instead of the request.
    return exchange_status(lp_exchange([&] { return putmessage(Mbuf, short(type), args...); },
                                       reply, [&] { return get_status(reply); }));
}

// The error word of a failed read of a class file.
void class_read_error() {
    // Works from the errno of the failed read, so call it before anything that could change errno;
    // lp_seterr itself clears it.
    if (errno == ENOENT || errno == ENODATA)
        lp_seterr(LPE_NOCLASS);
    else if (errno == EACCES)
        lp_seterr(LPE_PERM);
    else
        lp_errunset();
}

// Loads a destination whose file is written into the scheduler; a scheduler without room for it
// gives the error nospace.
int load_dest(int type, int reply, const char *name, int nospace) {
    // The request carries only the name, so the LP file must already be written. When loading
    // fails that file stays in place, and the error tells the caller the scheduler did not take
    // it.
    switch (status_exchange(type, reply, name)) {
    case -1:
        return -1;
    case MOK:
        return 0;
    case MNOSPACE:
        lp_seterr(nospace);
        return -1;
    default:
        lp_errunset();
        return -1;
    }
}

// Loads a class into the scheduler after writing its file.
int write_and_load_class(const char *name, char **members) {
    // The structure only borrows the name and the member list; both stay with the caller and must
    // not be released through it.
    CLASS cls = {const_cast<char *>(name), members};
    if (putclass(name, &cls) != 0) {
        lp_errunset();
        return -1;
    }
    return load_dest(S_LOAD_CLASS, R_LOAD_CLASS, name, LPE_CLUNKNOWN);
}

int load_printer(const char *name) {
    return load_dest(S_LOAD_PRINTER, R_LOAD_PRINTER, name, LPE_PRUNKNOWN);
}

// Removes the default destination when it names dest.
void drop_default(const char *dest) {
    // This is cleanup after a successful deletion, so the errno changes of its library calls are
    // hidden from the caller.
    int saved = errno;
    if (char *def = getdefault()) {
        if (strcmp(def, dest) == 0)
            deldefault();
        free(def);
    }
    errno = saved;
}

// Copies for the LP client library's records, which it releases with free().
bool set_text(char *&field, const char *text) {
    free(field);
    field = nullptr;
    if (!text)
        return true;
    field = strdup(text);
    return field != nullptr;
}

bool set_list(char **&field, char *const *list) {
    freelist(field);
    field = nullptr;
    if (!list)
        return true;
    size_t n = 0;
    while (list[n])
        n++;
    // The zeroed array keeps the list null-terminated even when a strdup fails halfway, so the
    // partial list can still be released with its record. An empty list becomes an array holding
    // just the terminator, while a null list leaves the field null.
    field = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (!field)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!(field[i] = strdup(list[i])))
            return false;
    return true;
}

const char *text_of(const PSI_printerinfo *rec, int word) {
    return rec->w[word].text;
}

// Writes a printer configuration with the interface program not copied again, the trace
// suspended and the file size limited to 512 blocks. An over-long write fails instead of
// raising SIGXFSZ.
int write_printer(const char *name, const PRINTER *p) {
    // The ignore mask, trace state, signal action and file size limit are all process-wide, so
    // each old value is saved here and put back before returning.
    int oldign = ignprinter;
    ignprinter = IGN_INTERFACE;
    int oldtrace = Debug_chgstate(2);
    struct rlimit oldlim;
    bool limited = false;
    struct sigaction ign = {}, oldxfsz;
    ign.sa_handler = SIG_IGN;
    // The signal is ignored before the limit is lowered and restored only after the limit is
    // raised again, so no write runs under the low limit with the signal active.
    sigaction(SIGXFSZ, &ign, &oldxfsz);
    if (getrlimit(RLIMIT_FSIZE, &oldlim) == 0) {
        struct rlimit lim = oldlim;
        // 512 blocks of 512 bytes are 262144 bytes. Only the soft limit is lowered, and a smaller
        // existing one is kept; the hard limit stays as it was, so the old soft limit can be set
        // again without privilege.
        const rlim_t cap = 512 * 512;
        if (lim.rlim_cur > cap)
            lim.rlim_cur = cap;
        limited = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    int rc = putprinter(name, p);
    // Keeps the errno of putprinter across the restoring calls, since the caller reports it.
    int saved = errno;
    if (limited)
        setrlimit(RLIMIT_FSIZE, &oldlim);
    sigaction(SIGXFSZ, &oldxfsz, nullptr);
    Debug_chgstate(oldtrace);
    ignprinter = oldign;
    errno = saved;
    return rc;
}

// Removes a printer from every class that lists it; 0 also when there are no classes.
int remove_from_every_class(const char *printer) {
    PSI_classinfo *chain = nullptr;
    if (lp_get_all_class_info(&chain) != 0) {
        // Having no classes is normal when a printer is deleted, so both error words are cleared;
        // otherwise a successful deletion would leave 20015 behind.
        if (PSI_errno != LPE_NOCLASS)
            return -1;
        PSI_errno = 0;
        errno = 0;
        return 0;
    }
    // The walk runs over a private copy of the class records, so the class files may be rewritten
    // or deleted while it goes on.
    for (PSI_classinfo *c = chain; c; c = static_cast<PSI_classinfo *>(c->w[CI_NEXT].link)) {
        char **m = c->w[CI_MEMBERS].list;
        for (; m && *m; m++)
            if (strcmp(*m, printer) == 0)
                break;
        if (m && *m)
            lp_remove_member_from_class(c->w[CI_NAME].text, printer);
    }
    PSI_FreeClassInfo(chain);
    return 0;
}

// Accept, reject, enable and disable: one exchange; status 0 and 5 (already so) succeed.
int dest_change(int reply, int nodest, int status) {
    switch (status) {
    case -1:
        return -1;
    case MOK:
    case MERRDEST:
        return 0;
    case MNODEST:
        lp_seterr(nodest);
        return -1;
    case MNOENABLE:
        if (reply == R_ENABLE_DEST) {
            lp_seterr(LPE_NOENABLE);
            return -1;
        }
        [[fallthrough]];
    default:
        lp_errunset();
        return -1;
    }
}

// A chain being gathered from the replies of a multi-reply inquiry; records are linked as soon
// as they are allocated, so dropping the chain frees partly filled ones too.
template <typename Rec, int Next> class Chain {
public:
    explicit Chain(void (*freefn)(Rec *)) : free_(freefn) {}
    ~Chain() { drop(); }
    Rec *add(Rec *rec) {
        *tail_ = rec;
        // The tail moves to the link word inside the new record, so the next add stores its
        // pointer there without walking the chain.
        tail_ = reinterpret_cast<Rec **>(&rec->w[Next].link);
        return rec;
    }
    // Leaves an empty chain that can be filled again, as a restarted inquiry needs.
    void drop() {
        free_(head_);
        head_ = nullptr;
        tail_ = &head_;
    }
    // Ownership passes to the caller; emptying the head keeps the destructor from freeing the
    // records just handed over.
    Rec *take() {
        Rec *h = head_;
        head_ = nullptr;
        tail_ = &head_;
        return h;
    }

private:
    void (*free_)(Rec *);
    Rec *head_ = nullptr;
    Rec **tail_ = &head_;
};

// All-classes status keeps only the name and the rejecting bit of each class.
int add_class_status(Chain<PSI_classstatus, CLS_NEXT> &chain, const ClassReply &r) {
    PSI_classstatus *rec = lp_new_classstatus();
    if (!rec)
        return -1;
    chain.add(rec);
    rec->w[CLS_STATUS].num = (r.state & CS_REJECTED) ? 0x01 : 0;
    return lp_setstr(&rec->w[CLS_NAME], r.name);
}

int add_printer_status(Chain<PSI_printerstatus, PRS_NEXT> &chain, const PrinterReply &r) {
    // The record joins the chain before its strings are copied, so a failure below needs no
    // cleanup here. The copies must be made now, because the next reply reuses Mbuf.
    PSI_printerstatus *rec = lp_new_printerstatus();
    if (!rec)
        return -1;
    chain.add(rec);
    if (lp_setstr(&rec->w[PRS_NAME], r.name) != 0)
        return -1;
    return set_psi_printer_status(rec, (unsigned short)r.state, r.disreason, r.rejreason, r.reqid,
                                  r.distime, r.rejtime);
}

// A failed multi-reply inquiry: "no such destination" gives its none value.
int multi_failed(int none) {
    // The scheduler's answer is used only when no error value is set, so an out-of-memory error
    // from building a record is not replaced by "none".
    if (Status == MNODEST && !PSI_errno)
        lp_seterr(none);
    else
        lp_errunset();
    return -1;
}

// The status of every destination of a kind: the multi-reply inquiry type (with the empty name)
// answered by reply records, each added to the chain; none is the error of "no such destination".
template <typename Rec, int Next, typename Reply>
int inquire_all(int type, int reply, void (*freefn)(Rec *), int (*get)(Reply &),
                int (*add)(Chain<Rec, Next> &, const Reply &), int none, Rec **chain) {
    *chain = nullptr;
    Chain<Rec, Next> got(freefn);
    Reply r;
    // A restarted exchange sends every reply again from the first. If the channel is rebuilt after
    // 3 of 5 printers, the drop callback discards those 3; without it the chain would hold 8
    // records.
    int rc =
        lp_multi_exchange([type] { return putmessage(Mbuf, type, ""); }, reply,
                          [&] { return get(r); }, [&] { return add(got, r); }, [&] { got.drop(); });
    if (rc != 0)
        return multi_failed(none);
    *chain = got.take();
    return 0;
}

// Copies every entry of a walk of get("all") into one chain, ends the walk with get(nullptr) and
// keeps errno across that end; read_error sets the error of a walk that found nothing.
template <typename Rec, int Next, typename Entry>
int read_all(Entry *(*get)(const char *), void (*freeentry)(Entry *),
             int (*copy)(const Entry *, Rec **), void (*freechain)(Rec *), void (*read_error)(),
             Rec **chain) {
    *chain = nullptr;
    Rec *head = nullptr, **tail = &head;
    bool failed = false;
    // Cleared so that, after a walk that finds nothing, errno describes this walk and not an
    // earlier call.
    errno = 0;
    while (Entry *e = get("all")) {
        // The copy is written through tail, which links it to the previous record straight away.
        // The library's entry can then be released whether or not the copy succeeded.
        int rc = copy(e, tail);
        freeentry(e);
        if (rc != 0) {
            failed = true;
            break;
        }
        tail = reinterpret_cast<Rec **>(&(*tail)->w[Next].link);
    }
    // get(nullptr) ends the walk and may change errno, which read_error still needs. It also runs
    // after a failed copy, so the next walk starts from the beginning.
    int saved = errno;
    get(nullptr);
    errno = saved;
    if (failed) {
        freechain(head);
        return -1;
    }
    // An empty result is an error, so callers that get 0 have at least one record.
    if (!head) {
        read_error();
        return -1;
    }
    *chain = head;
    return 0;
}

// Unlike the class version, ENODATA is not taken as "none" here and ends as a general failure.
void printers_read_error() {
    if (errno == ENOENT)
        lp_seterr(LPE_NOPRINTER);
    else if (errno == EACCES)
        lp_seterr(LPE_PERM);
    else
        lp_errunset();
}

} // namespace

// The name must not be null; both callers check that first. Length is counted in bytes and tested
// before the characters, so a long name with a bad character gives 20023. ASCII is limited to
// letters, digits and underscore: "laser-1" gives 20022. Bytes from 0x80 up are left to
// CheckCodeSetChar, and reading them as unsigned is what brings them to that branch.
int illegal_name(const char *name) {
    size_t n = strlen(name);
    if (n > LP_NAMEMAX) {
        lp_seterr(LPE_LONGNAME);
        return -1;
    }
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        unsigned c = *p;
        bool ok = c >= 0x80 ? CheckCodeSetChar(int(c)) != 0
                            : (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            lp_seterr(LPE_BADCHAR);
            return -1;
        }
    }
    return 0;
}

extern "C" {

// Returns 0 when the scheduler knows the name as a class or as a printer, and 1 otherwise, also
// for a null name; -1 comes only from the prologue. Classes are asked first.
int lp_claim_destination(const char *name) {
    LP_PROLOGUE();
    if (!name)
        return 1;
    ClassReply c;
    if (inquire_class(name, c) == 0)
        return 0;
    // Drops the error of the class inquiry, since not being a class is expected for a printer. A
    // leftover value would also keep lp_errunset from recording a failure of the second inquiry.
    PSI_errno = 0;
    PrinterReply p;
    if (inquire_printer(name, p) == 0)
        return 0;
    return 1;
}

int lp_get_all_class_status(PSI_classstatus **chain) {
    LP_PROLOGUE();
    return inquire_all<PSI_classstatus, CLS_NEXT, ClassReply>(S_INQUIRE_CLASS, R_INQUIRE_CLASS,
                                                              PSI_FreeClassStatus, get_class_reply,
                                                              add_class_status, LPE_NOCLASS, chain);
}

int lp_get_class_status(const char *name, PSI_classstatus **out) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    *out = nullptr;
    PSI_classstatus *rec = lp_new_classstatus();
    if (!rec)
        return -1;
    ClassReply r;
    // The name stored is the caller's, not the one in the reply. The order matters for the reply:
    // nothing may start another exchange between the inquiry and the copying of the reason, which
    // still lies in Mbuf.
    if (lp_setstr(&rec->w[CLS_NAME], name) != 0 || inquire_class(name, r) != 0) {
        PSI_FreeClassStatus(rec);
        return -1;
    }
    if (r.state & CS_REJECTED)
        rec->w[CLS_STATUS].num = 0x01;
    // An empty reason is not stored, so the word stays null as in a fresh record.
    if (r.reason && *r.reason && lp_setstr(&rec->w[CLS_REASON], r.reason) != 0) {
        PSI_FreeClassStatus(rec);
        return -1;
    }
    rec->w[CLS_TIME].num = r.rejtime;
    *out = rec;
    return 0;
}

int lp_get_members_of_class(const char *name, char ***members) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    *members = nullptr;
    CLASS *c = getclass(name);
    if (!c) {
        class_read_error();
        return -1;
    }
    // The library's class is released below, so the caller gets its own list, which lp_freelist
    // can release. A failed copy has already set 20011.
    char **copy = lp_duplist(c->members);
    freeclass(c);
    if (!copy)
        return -1;
    *members = copy;
    return 0;
}

int lp_remove_member_from_class(const char *cls, const char *printer) {
    LP_PROLOGUE();
    LP_NEEDARG(cls);
    LP_NEEDARG(printer);
    CLASS *c = getclass(cls);
    if (!c) {
        class_read_error();
        return -1;
    }
    char **m = c->members;
    for (; m && *m; m++)
        if (strcmp(*m, printer) == 0)
            break;
    // A printer that is not a member is an error, not a silent success, and gives the general
    // 20000.
    if (!m || !*m) {
        freeclass(c);
        lp_errunset();
        return -1;
    }
    // Removes the name and closes the gap, terminator included. Removing b from {a, b, c} frees b,
    // moves c into its place and then the null, leaving {a, c}. The freed pointer is overwritten,
    // so freeclass does not release it a second time.
    free(*m);
    for (; *m; m++)
        m[0] = m[1];
    // A class that loses its last member is deleted instead of being written empty, so errors of
    // lp_delete_class, such as 20016 for a busy class, can come back from here.
    int rc = c->members[0] ? write_and_load_class(cls, c->members) : lp_delete_class(cls);
    freeclass(c);
    return rc;
}

int lp_delete_class(const char *name) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    switch (status_exchange(S_UNLOAD_CLASS, R_UNLOAD_CLASS, name)) {
    case -1:
        return -1;
    case MOK:
        // The file and the default are touched only after the scheduler has let the class go; a
        // busy or unknown class keeps both.
        delclass(name);
        drop_default(name);
        return 0;
    case MBUSY:
        lp_seterr(LPE_CLBUSY);
        return -1;
    case MNODEST:
        lp_seterr(LPE_NOCLASS);
        return -1;
    default:
        lp_errunset();
        return -1;
    }
}

int lp_get_class_info(const char *name, PSI_classinfo **out) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    *out = nullptr;
    CLASS *c = getclass(name);
    if (!c) {
        class_read_error();
        return -1;
    }
    int rc = copy_class_info(c, out);
    freeclass(c);
    return rc;
}

int lp_get_all_class_info(PSI_classinfo **chain) {
    LP_PROLOGUE();
    return read_all<PSI_classinfo, CI_NEXT>(getclass, freeclass, copy_class_info, PSI_FreeClassInfo,
                                            class_read_error, chain);
}

int lp_get_all_printer_status(PSI_printerstatus **chain) {
    LP_PROLOGUE();
    return inquire_all<PSI_printerstatus, PRS_NEXT, PrinterReply>(
        S_INQUIRE_PRINTER_STATUS, R_INQUIRE_PRINTER_STATUS, PSI_FreePrinterStatus,
        get_printer_reply, add_printer_status, LPE_NOPRINTER, chain);
}

int lp_get_printer_info(const char *name, PSI_printerinfo **out) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    *out = nullptr;
    PRINTER *p = getprinter(name);
    if (!p) {
        if (errno == EACCES)
            lp_seterr(LPE_PERM);
        else if (errno == ENOENT)
            lp_seterr(LPE_NOPRINTER);
        return -1;
    }
    int rc = copy_printer_info(p, out);
    freeprinter(p);
    return rc;
}

int lp_get_all_printer_info(PSI_printerinfo **chain) {
    LP_PROLOGUE();
    return read_all<PSI_printerinfo, PI_NEXT>(getprinter, freeprinter, copy_printer_info,
                                              PSI_FreePrinterInfo, printers_read_error, chain);
}

int lp_set_printer_info(void *arg) {
    LP_PROLOGUE();
    auto *rec = static_cast<PSI_printerinfo *>(arg);
    LP_NEEDARG(rec);
    const char *name = text_of(rec, PI_NAME);
    LP_NEEDARG(name);
    // The present configuration is read, changed and written back, so fields that the record does
    // not carry keep their values.
    PRINTER *p = getprinter(name);
    if (!p) {
        if (errno == ENOENT)
            lp_seterr(LPE_NOPRINTER);
        else
            lp_errunset();
        return -1;
    }
    bool ok = set_text(p->name, name) && set_list(p->content_types, rec->w[PI_TYPES].list);
    p->banner = (unsigned short)rec->w[PI_BANNER].num;
    // Decided from the stored configuration, not from the caller's record. For a remote printer
    // the device, fault alert, interface and fault recovery fields are left alone.
    bool remote = is_remote(p);
    if (ok && !remote) {
        // Both are cleared first because the record decides them together. With a device, the
        // alert command, count and interval come from the record; without one, the device stays
        // null, the command becomes "none", and count and interval keep their old values.
        set_text(p->device, nullptr);
        set_text(p->fault_alert.command, nullptr);
        if (text_of(rec, PI_DEVICE)) {
            ok = set_text(p->device, text_of(rec, PI_DEVICE)) &&
                 set_text(p->fault_alert.command, text_of(rec, PI_ALERTCMD));
            p->fault_alert.count = int(rec->w[PI_ALERTCOUNT].num);
            p->fault_alert.interval = int(rec->w[PI_ALERTINTERVAL].num);
        } else {
            ok = set_text(p->fault_alert.command, "none");
        }
        ok = ok && set_text(p->interface, text_of(rec, PI_INTERFACE));
    }
    // A null text in the record clears these fields, whereas the fault recovery below is replaced
    // only when the record gives one.
    ok = ok && set_text(p->printer_type, text_of(rec, PI_PRTYPE)) &&
         set_text(p->stty, text_of(rec, PI_STTY)) &&
         set_text(p->description, text_of(rec, PI_DESCRIPTION));
    if (ok && !remote && text_of(rec, PI_FAULT))
        ok = set_text(p->fault_rec, text_of(rec, PI_FAULT));
    // Once ok is false the later copies are skipped. The helpers fail only for lack of memory, so
    // one error covers them all, and nothing has been written yet.
    if (!ok) {
        freeprinter(p);
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    int rc = write_printer(name, p);
    freeprinter(p);
    if (rc != 0) {
        lp_errunset();
        return -1;
    }
    return load_printer(name);
}

int lp_get_printer_status(const char *name, PSI_printerstatus **out) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    *out = nullptr;
    PSI_printerstatus *rec = lp_new_printerstatus();
    if (!rec)
        return -1;
    PrinterReply r;
    // The tests run left to right and stop at the first failure: the reply is read only after a
    // successful inquiry, and its strings are copied out of Mbuf at once. Each failure has set its
    // own error, so only the record needs freeing.
    if (lp_setstr(&rec->w[PRS_NAME], name) != 0 || inquire_printer(name, r) != 0 ||
        set_psi_printer_status(rec, (unsigned short)r.state, r.disreason, r.rejreason, r.reqid,
                               r.distime, r.rejtime) != 0) {
        PSI_FreePrinterStatus(rec);
        return -1;
    }
    *out = rec;
    return 0;
}

int lp_disable_printer(const char *name, const char *reason, int when) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    // A value other than DIS_NOW or DIS_WAIT is sent as DIS_CANCEL.
    int code = (when == DIS_NOW || when == DIS_WAIT) ? when : DIS_CANCEL;
    // The reply carries a request id besides the status, so status_exchange does not fit here. The
    // id is decoded to match the layout and then ignored.
    char *reqid;
    int rc = lp_exchange(
        [&] { return putmessage(Mbuf, S_DISABLE_DEST, name, reason ? reason : "", code); },
        R_DISABLE_DEST, [&] { return getmessage(Mbuf, R_DISABLE_DEST, &Status, &reqid); });
    return dest_change(R_DISABLE_DEST, LPE_NOPRINTER, exchange_status(rc));
}

int lp_enable_printer(const char *name) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    return dest_change(R_ENABLE_DEST, LPE_NOPRINTER,
                       status_exchange(S_ENABLE_DEST, R_ENABLE_DEST, name));
}

int lp_set_dest_to_reject(const char *name, const char *reason) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    // A null reason is sent as an empty string, which keeps the message's field count the same.
    return dest_change(R_REJECT_DEST, LPE_NODEST,
                       status_exchange(S_REJECT_DEST, R_REJECT_DEST, name, reason ? reason : ""));
}

int lp_set_dest_to_accept(const char *name) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    return dest_change(R_ACCEPT_DEST, LPE_NODEST,
                       status_exchange(S_ACCEPT_DEST, R_ACCEPT_DEST, name));
}

int lp_add_printer(void *namearg, void *recarg, void *usersarg) {
    LP_PROLOGUE();
    auto *name = static_cast<const char *>(namearg);
    auto *rec = static_cast<PSI_printerinfo *>(recarg);
    auto **users = static_cast<char **>(usersarg);
    LP_NEEDARG(name);
    LP_NEEDARG(rec);
    if (illegal_name(name) != 0)
        return -1;
    const char *recname = text_of(rec, PI_NAME) ? text_of(rec, PI_NAME) : name;
    // An existing configuration is read only to learn whether the printer is remote. If so, the
    // device, interface and alert command of the new one are left null.
    PRINTER *old = getprinter(recname);
    bool remote = is_remote(old);
    freeprinter(old);

    // The zeroed structure lets set_text and set_list treat every field as empty, and lets a
    // half-filled one be released after a failure.
    auto *p = static_cast<PRINTER *>(calloc(1, sizeof(PRINTER)));
    bool ok = p && set_text(p->name, recname) &&
              set_list(p->content_types, rec->w[PI_TYPES].list) &&
              set_text(p->printer_type, text_of(rec, PI_PRTYPE)) &&
              set_text(p->stty, text_of(rec, PI_STTY)) &&
              set_text(p->description, text_of(rec, PI_DESCRIPTION)) &&
              set_text(p->fault_rec, text_of(rec, PI_FAULT));
    if (ok && !remote)
        ok = set_text(p->device, text_of(rec, PI_DEVICE)) &&
             set_text(p->interface, text_of(rec, PI_INTERFACE)) &&
             set_text(p->fault_alert.command, text_of(rec, PI_ALERTCMD));
    if (!ok) {
        freeprinter(p);
        lp_seterr(LPE_NOMEM);
        return -1;
    }
    p->banner = (unsigned short)rec->w[PI_BANNER].num;
    p->fault_alert.count = int(rec->w[PI_ALERTCOUNT].num);
    p->fault_alert.interval = int(rec->w[PI_ALERTINTERVAL].num);
    int rc = putprinter(name, p);
    freeprinter(p);
    if (rc != 0) {
        lp_errunset();
        return -1;
    }
    // Failing to admit the users is only traced: the configuration is already written, so the
    // printer is still loaded. A null list skips the step.
    if (users && allow_user_printer(users, name) != 0)
        OZK_TRACE("lp_add_printer: cannot allow the users of %s, errno %d\n", name, errno);
    return load_printer(recname);
}

int lp_add_class(void *arg) {
    LP_PROLOGUE();
    auto *rec = static_cast<PSI_classinfo *>(arg);
    LP_NEEDARG(rec);
    const char *name = rec->w[CI_NAME].text;
    LP_NEEDARG(name);
    if (illegal_name(name) != 0)
        return -1;
    // The member list stays owned by the record; it is only read for writing the file.
    return write_and_load_class(name, rec->w[CI_MEMBERS].list);
}

int lp_delete_printer(const char *name) {
    LP_PROLOGUE();
    LP_NEEDARG(name);
    switch (status_exchange(S_UNLOAD_PRINTER, R_UNLOAD_PRINTER, name)) {
    case -1:
        return -1;
    case MOK:
        // Runs only after the scheduler has unloaded the printer. If its configuration cannot be
        // deleted, the default and the classes stay untouched.
        if (delprinter(name) != 0) {
            lp_errunset();
            return -1;
        }
        drop_default(name);
        // Comes last and can delete classes too: one whose only member was this printer goes with
        // it.
        return remove_from_every_class(name);
    case MNODEST:
    case MERRDEST:
        lp_seterr(LPE_NOPRINTER);
        return -1;
    case MBUSY:
        lp_seterr(LPE_PRBUSY);
        return -1;
    default:
        lp_errunset();
        return -1;
    }
}

int lp_class_status_changed(time_t *stamp) {
    // Uses lp_init in place of the usual prologue, since only a file's time is read. Failures and
    // a null stamp report "changed", so a caller that reloads on 1 does not keep old data because
    // of an error.
    if (lp_init() != 0 || !stamp)
        return 1;
    char path[PATH_MAX];
    struct stat st;
    if (!lp_path(LP_CSTATUS, path, sizeof path) || stat(path, &st) != 0)
        return 1;
    // The stamp holds the newest time the caller has seen. With a stamp of 100 and a file time of
    // 105 the call returns 1 and stores 105; the next call returns 0 until the file time moves
    // past 105.
    if (*stamp >= st.st_mtime)
        return 0;
    *stamp = st.st_mtime;
    return 1;
}

} // extern "C"
