// The scheduler's messages: one handler per request type, each answering with its reply type
// (inquiries with one reply per item, MOKMORE before the last). A record that does not decode as
// a request of the table gets no answer.
#include "lpsched.h"

#include "svr5/lp.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>

namespace lpsched {

namespace {

// Longest reason or name text kept from a client, so that every reply fits one record.
constexpr size_t kTextMax = 400;

// Null gives an empty string, and what lies beyond 400 bytes is cut off.
std::string text(const char *s) {
    std::string t = s ? s : "";
    if (t.size() > kTextMax)
        t.resize(kTextMax);
    return t;
}

// Queues an encoded reply; a reply that could not be encoded closes the connection, so the
// client sees an error instead of waiting.
void emit(Conn &c, const char *out, int n) {
    if (n > 0)
        reply(c, out, (size_t)n);
    else
        c.closing = true;
}

void send_status(Conn &c, short type, int status) {
    char out[LP_MSGMAX];
    emit(c, out, putmessage(out, type, status));
}

// Root and the server's owner account administer destinations and may change any request;
// other users only their own requests.
bool privileged(const Conn &c) {
    // The account is looked up once, at the first call, and kept for the life of the process.
    // Without such an account owner is 0, which leaves root alone privileged.
    static uid_t owner = [] {
        struct passwd *pw = getpwnam("lanman");
        return pw ? pw->pw_uid : (uid_t)0;
    }();
    return c.uid == 0 || c.uid == owner;
}

// Compares user ids taken from connections, not the user name in the request, which comes from its
// file. r must not be null.
bool may_change(const Conn &c, const Request *r) {
    return privileged(c) || r->owner == c.uid;
}

// The refusal of a message the sender may not send, in the fields of its reply type.
bool refuse(Conn &c, int type) {
    // A reply type is its request type plus one, which the last branch relies on. The disable
    // reply is built apart because it carries a request id besides the status. The result is true,
    // since the message was well formed and the connection stays open.
    char out[LP_MSGMAX];
    logmsg("type %d from uid %ld refused", type, (long)c.uid);
    if (type == S_DISABLE_DEST)
        emit(c, out, putmessage(out, R_DISABLE_DEST, MNOPERM, ""));
    else
        send_status(c, (short)(type + 1), MNOPERM);
    return true;
}

// Answers a request id that names no request held.
int unknown_status(const std::string &id) {
    // For "lp1-57" the number is 57. A request that ended a short while ago gives M2LATE, so the
    // client can tell it from an id that was not known.
    int num = id_number(id);
    return num > 0 && lately_finished(num) ? M2LATE : MUNKNOWN;
}

// The destination check of a new or changed request: MOK, MNODEST, MERRDEST or MDENYDEST.
int check_dest(const Request &r, bool accepting, long *chk) {
    *chk = 0;
    bool rejecting;
    std::vector<std::string> members;
    // A printer is handled as a class with itself as the one member, and it is found before a
    // class of the same name. Whether a printer is disabled plays no part: its requests are
    // accepted and wait.
    if (Printer *p = find_printer(r.dest)) {
        rejecting = p->rejecting;
        members.push_back(p->name);
    } else if (Class *cl = find_class(r.dest)) {
        rejecting = cl->rejecting;
        members = cl->members;
    } else {
        return MNODEST;
    }
    if (accepting && rejecting)
        return MERRDEST;
    // One loaded member that takes the content type is enough. Members that are not loaded are
    // skipped, so a class without loaded members ends in MDENYDEST.
    for (auto &m : members)
        if (Printer *p = find_printer(m))
            if (accepts_type(*p, r.ctype))
                return MOK;
    *chk = PCK_TYPE;
    return MDENYDEST;
}

bool alloc_files(Conn &c, char *buf) {
    short count;
    // getmessage returns the type it decoded. In this and the other handlers a different value
    // means a malformed record, and the false result makes the caller close the connection.
    if (getmessage(buf, S_ALLOC_FILES, &count) != S_ALLOC_FILES)
        return false;
    char out[LP_MSGMAX];
    // One number covers the whole set of files; count is only checked to be 1 to 1000. A count
    // outside that range is answered like a failed allocation, with MNOSPACE and an empty number.
    int num = count >= 1 && count <= 1000 ? allocate_number() : -1;
    std::string t = num > 0 ? std::to_string(num) : "";
    emit(c, out, putmessage(out, R_ALLOC_FILES, num > 0 ? MOK : MNOSPACE, t.c_str()));
    return true;
}

bool print_request(Conn &c, char *buf) {
    char *file;
    if (getmessage(buf, S_PRINT_REQUEST, &file) != S_PRINT_REQUEST)
        return false;
    char out[LP_MSGMAX];
    auto answer = [&](int status, const std::string &id, long chk) {
        emit(c, out, putmessage(out, R_PRINT_REQUEST, status, id.c_str(), chk));
        return true;
    };
    // The client names its request file, such as "57-0", and the number in it becomes the
    // request's number. A number that is already held is refused, so a repeated message cannot
    // replace a queued request.
    int num = request_file_number(file);
    if (num <= 0 || find_request(num))
        return answer(MERRDEST, "", 0);
    Request r;
    if (!read_request_file(num, r)) {
        logmsg("request file %s: %s", file, strerror(errno));
        return answer(MERRDEST, "", 0);
    }
    long chk;
    int status = check_dest(r, true, &chk);
    if (status != MOK)
        return answer(status, "", chk);
    // Number 57 queued on "lp1" becomes "lp1-57".
    r.id = r.dest + "-" + std::to_string(num);
    r.user = text(r.user.c_str());
    // Owner and group come from the connection, not from the request file; may_change later
    // compares this owner with the sender's.
    r.owner = c.uid;
    r.group = c.gid;
    r.submitted = time(nullptr);
    // The counter only grows here, so a later request gets a higher position.
    r.order = D.next_order++;
    if (r.handling == H_HOLD)
        r.state |= RS_HELD;
    compute_size(r);
    // A failed copy is logged and the request is queued all the same.
    if (!write_request_copy(r))
        logmsg("%s: cannot write the request copy: %s", r.id.c_str(), strerror(errno));
    logmsg("%s: queued by uid %ld for %s%s", r.id.c_str(), (long)r.owner, r.user.c_str(),
           r.handling == H_HOLD ? ", held" : "");
    // The id is copied out because the request is moved into the map on the next line. Printing is
    // not started here; the main loop calls schedule after the round.
    std::string id = r.id;
    D.requests[num] = std::move(r);
    return answer(MOK, id, 0);
}

bool start_change(Conn &c, char *buf) {
    char *id;
    if (getmessage(buf, S_START_CHANGE_REQUEST, &id) != S_START_CHANGE_REQUEST)
        return false;
    char out[LP_MSGMAX];
    Request *r = find_request(std::string(id));
    // The order of the tests matters: r is not touched before it is known to exist, and a user
    // without rights does not learn that the request is printing.
    int status = !r                         ? unknown_status(id)
                 : !may_change(c, r)        ? MNOPERM
                 : (r->state & RS_PRINTING) ? MBUSY
                                            : MOK;
    std::string name;
    if (status == MOK) {
        // The mark stays until end_change clears it. The reply names the request file to edit,
        // "57-0" for number 57.
        r->state |= RS_CHANGING;
        name = std::to_string(r->num) + "-0";
    }
    emit(c, out, putmessage(out, R_START_CHANGE_REQUEST, status, name.c_str()));
    return true;
}

bool end_change(Conn &c, char *buf) {
    char *id;
    if (getmessage(buf, S_END_CHANGE_REQUEST, &id) != S_END_CHANGE_REQUEST)
        return false;
    char out[LP_MSGMAX];
    auto answer = [&](int status, long chk) {
        emit(c, out, putmessage(out, R_END_CHANGE_REQUEST, status, chk));
        return true;
    };
    Request *r = find_request(std::string(id));
    if (!r)
        return answer(unknown_status(id), 0);
    if (!may_change(c, r))
        return answer(MNOPERM, 0);
    if (r->state & RS_PRINTING)
        return answer(MBUSY, 0);
    // Cleared before the file is read, so a change that fails below still takes the request out of
    // the changing state, with its old values.
    r->state &= ~RS_CHANGING;
    // The new contents go into a copy. Each refusal below returns with *r as it was, and what the
    // file does not give, such as owner and queue position, carries over.
    Request t = *r;
    if (!read_request_file(r->num, t)) {
        logmsg("%s: request file unreadable after a change: %s", r->id.c_str(), strerror(errno));
        return answer(MERRDEST, 0);
    }
    long chk = 0;
    // The check runs only for a move, so a request can still be changed in place after its
    // destination began to reject. The number survives a move: "lp1-57" sent to "lp2" becomes
    // "lp2-57".
    if (t.dest != r->dest) {
        // Moved to another destination: it must exist and accept requests.
        int status = check_dest(t, true, &chk);
        if (status != MOK)
            return answer(status, chk);
        t.id = t.dest + "-" + std::to_string(t.num);
    }
    t.user = text(t.user.c_str());
    // Any handling other than hold clears the bit, which is how a held request is released.
    if (t.handling == H_HOLD)
        t.state |= RS_HELD;
    else
        t.state &= ~RS_HELD;
    // The list of files may have changed, so the size is worked out again.
    compute_size(t);
    *r = t;
    if (!write_request_copy(*r))
        logmsg("%s: cannot write the request copy: %s", r->id.c_str(), strerror(errno));
    return answer(MOK, chk);
}

// A printing request is answered with M2LATE and goes on; the message that ends a running one is
// S_DISABLE_DEST with DIS_CANCEL.
bool cancel_request(Conn &c, char *buf) {
    char *id;
    if (getmessage(buf, S_CANCEL_REQUEST, &id) != S_CANCEL_REQUEST)
        return false;
    Request *r = find_request(std::string(id));
    int status;
    if (!r)
        status = unknown_status(id);
    else if (!may_change(c, r))
        status = MNOPERM;
    else if (r->state & RS_PRINTING)
        status = M2LATE;
    else {
        finish_request(r->num, true);
        status = MOK;
    }
    send_status(c, R_CANCEL_REQUEST, status);
    return true;
}

bool inquire_request(Conn &c, char *buf) {
    char *form, *dest, *id, *user, *wheel;
    if (getmessage(buf, S_INQUIRE_REQUEST, &form, &dest, &id, &user, &wheel) != S_INQUIRE_REQUEST)
        return false;
    // Holds pointers into D.requests. They stay valid because nothing alters the map until the
    // last reply is queued.
    std::vector<const Request *> found;
    // No request has a form or print wheel, so asking for one finds none.
    if (!*form && !*wheel)
        for (auto &kv : D.requests) {
            const Request &r = kv.second;
            // An empty field matches everything, and the fields given must all match. The
            // destination is compared with both the queue and the printer in use, so a request
            // queued on class "laser" and printing on "lp1" is found under either name.
            if ((*id && r.id != id) || (*dest && r.dest != dest && r.printer != dest) ||
                (*user && r.user != user))
                continue;
            found.push_back(&r);
        }
    // In the queue's order, as the server numbers positions by it.
    std::stable_sort(found.begin(), found.end(),
                     [](const Request *a, const Request *b) { return queue_before(*a, *b); });
    char out[LP_MSGMAX];
    if (found.empty()) {
        // Finding nothing still takes one reply, with the normal fields empty or zero, so the
        // client is not left waiting.
        emit(c, out, putmessage(out, R_INQUIRE_REQUEST, MNOINFO, "", "", 0L, 0L, 0, "", "", ""));
        return true;
    }
    for (size_t i = 0; i < found.size(); i++) {
        const Request &r = *found[i];
        // Three matches are answered MOKMORE, MOKMORE, MOK; the client reads on until a status
        // other than MOKMORE. If a send fails midway, reply drops the remaining ones.
        emit(c, out,
             putmessage(out, R_INQUIRE_REQUEST, i + 1 < found.size() ? MOKMORE : MOK, r.id.c_str(),
                        r.user.c_str(), r.size, (long)r.submitted, (int)r.state, r.printer.c_str(),
                        "", ""));
    }
    return true;
}

// The four messages share one layout, a single name, so one decode serves them. Decoding comes
// before the check of rights: a malformed record closes the connection, while a refused one gets
// an answer.
bool load_unload(Conn &c, char *buf, int type) {
    char *name;
    if (getmessage(buf, (short)type, &name) != type)
        return false;
    if (!privileged(c))
        return refuse(c, type);
    int status = MOK;
    std::string n = name;
    switch (type) {
    case S_LOAD_PRINTER:
        if (!load_printer(n))
            status = MNODEST;
        else
            save_printer_status();
        break;
    case S_UNLOAD_PRINTER:
        if (Printer *p = find_printer(n)) {
            // A printer at work stays loaded, since the request it prints still refers to it by
            // name.
            if (p->printing)
                status = MBUSY;
            else {
                D.printers.erase(n);
                save_printer_status();
            }
        } else
            status = MNODEST;
        break;
    case S_LOAD_CLASS:
        if (!load_class(n))
            status = MNODEST;
        else
            save_class_status();
        break;
    case S_UNLOAD_CLASS:
        if (find_class(n)) {
            // Only a printing request holds the class in place; requests that merely wait on it do
            // not prevent the unload.
            for (auto &kv : D.requests)
                if (kv.second.dest == n && (kv.second.state & RS_PRINTING))
                    status = MBUSY;
            if (status == MOK) {
                D.classes.erase(n);
                save_class_status();
            }
        } else
            status = MNODEST;
        break;
    }
    send_status(c, (short)(type + 1), status);
    return true;
}

bool inquire_printer(Conn &c, char *buf) {
    char *name;
    if (getmessage(buf, S_INQUIRE_PRINTER_STATUS, &name) != S_INQUIRE_PRINTER_STATUS)
        return false;
    std::vector<const Printer *> found;
    // An empty name selects all printers, and the map yields them in order of name.
    for (auto &kv : D.printers)
        if (!*name || kv.first == name)
            found.push_back(&kv.second);
    char out[LP_MSGMAX];
    if (found.empty()) {
        emit(c, out,
             putmessage(out, R_INQUIRE_PRINTER_STATUS, MNODEST, text(name).c_str(), "", "", "", "",
                        0, "", 0L, 0L));
        return true;
    }
    for (size_t i = 0; i < found.size(); i++) {
        const Printer &p = *found[i];
        // The reply has one word of state bits: a printer that rejects while it prints has
        // PS_REJECTED and PS_BUSY set. The reasons go out only while their condition holds, but
        // both times are sent regardless, as they record the last change either way.
        unsigned state = (p.rejecting ? PS_REJECTED : 0) | (p.disabled ? PS_DISABLED : 0) |
                         (p.printing ? PS_BUSY : 0);
        std::string req;
        // The printer keeps just the request's number; the id is looked up and stays empty when no
        // such request is held.
        if (p.printing)
            if (Request *r = find_request(p.printing))
                req = r->id;
        emit(c, out,
             putmessage(out, R_INQUIRE_PRINTER_STATUS, i + 1 < found.size() ? MOKMORE : MOK,
                        p.name.c_str(), "", "", p.disabled ? p.disable_reason.c_str() : "",
                        p.rejecting ? p.reject_reason.c_str() : "", (int)state, req.c_str(),
                        (long)p.disable_time, (long)p.reject_time));
    }
    return true;
}

bool inquire_class(Conn &c, char *buf) {
    char *name;
    if (getmessage(buf, S_INQUIRE_CLASS, &name) != S_INQUIRE_CLASS)
        return false;
    std::vector<const Class *> found;
    // Selection and numbering of replies follow inquire_printer: an empty name lists all classes,
    // and one that is not found gets a single MNODEST reply.
    for (auto &kv : D.classes)
        if (!*name || kv.first == name)
            found.push_back(&kv.second);
    char out[LP_MSGMAX];
    if (found.empty()) {
        emit(c, out, putmessage(out, R_INQUIRE_CLASS, MNODEST, text(name).c_str(), 0, "", 0L));
        return true;
    }
    for (size_t i = 0; i < found.size(); i++) {
        const Class &cl = *found[i];
        emit(c, out,
             putmessage(out, R_INQUIRE_CLASS, i + 1 < found.size() ? MOKMORE : MOK, cl.name.c_str(),
                        cl.rejecting ? CS_REJECTED : 0,
                        cl.rejecting ? cl.reject_reason.c_str() : "", (long)cl.reject_time));
    }
    return true;
}

bool accept_reject(Conn &c, char *buf, int type) {
    // Only a reject message carries a reason; for an accept the pointer stays null and is not
    // used.
    char *name, *reason = nullptr;
    int got = type == S_REJECT_DEST ? getmessage(buf, S_REJECT_DEST, &name, &reason)
                                    : getmessage(buf, S_ACCEPT_DEST, &name);
    if (got != type)
        return false;
    if (!privileged(c))
        return refuse(c, type);
    bool reject = type == S_REJECT_DEST;
    int status = MOK;
    // With a printer and a class of the same name the printer is the one changed.
    if (Printer *p = find_printer(name)) {
        // Asking for the state already in force is an error and leaves the stored reason and time
        // alone.
        if (p->rejecting == reject)
            status = MERRDEST;
        else {
            p->rejecting = reject;
            p->reject_reason = reject ? text(reason) : "";
            // Also set on accept, so it tells when the state last changed, not only when rejecting
            // began.
            p->reject_time = time(nullptr);
            save_printer_status();
        }
    } else if (Class *cl = find_class(name)) {
        if (cl->rejecting == reject)
            status = MERRDEST;
        else {
            cl->rejecting = reject;
            cl->reject_reason = reject ? text(reason) : "";
            cl->reject_time = time(nullptr);
            save_class_status();
        }
    } else
        status = MNODEST;
    send_status(c, (short)(type + 1), status);
    return true;
}

bool enable_dest(Conn &c, char *buf) {
    char *name;
    if (getmessage(buf, S_ENABLE_DEST, &name) != S_ENABLE_DEST)
        return false;
    if (!privileged(c))
        return refuse(c, S_ENABLE_DEST);
    Printer *p = find_printer(name);
    // Enabling a printer that is not disabled gives MERRDEST. After a success the waiting requests
    // are taken up by the main loop's next schedule call.
    int status = !p ? MNODEST : !p->disabled ? MERRDEST : MOK;
    if (status == MOK) {
        p->disabled = false;
        p->disable_reason.clear();
        p->disable_time = time(nullptr);
        save_printer_status();
    }
    send_status(c, R_ENABLE_DEST, status);
    return true;
}

bool disable_dest(Conn &c, char *buf) {
    char *name, *reason;
    short when;
    if (getmessage(buf, S_DISABLE_DEST, &name, &reason, &when) != S_DISABLE_DEST)
        return false;
    if (!privileged(c))
        return refuse(c, S_DISABLE_DEST);
    Printer *p = find_printer(name);
    int status = !p ? MNODEST : p->disabled ? MERRDEST : MOK;
    std::string req;
    if (status == MOK) {
        // The printer is marked disabled and saved before its running request is dealt with, so by
        // the time that program ends the printer already counts as disabled.
        p->disabled = true;
        p->disable_reason = text(reason);
        p->disable_time = time(nullptr);
        save_printer_status();
        if (Request *r = p->printing ? find_request(p->printing) : nullptr) {
            // The id is reported whichever way the disable treats the request, so the client
            // learns what was printing; it is empty for an idle printer.
            req = r->id;
            // Any other value of when lets the current request print to its end. A request without
            // an interface process has nothing to stop, hence the test of child.
            if ((when == DIS_NOW || when == DIS_CANCEL) && r->child > 0) {
                // stop records what the program's end will mean, requeue or cancel. The end itself
                // arrives later, through SIGCHLD and reap in the main loop, so this handler
                // answers without waiting for it.
                r->stop = when == DIS_NOW ? STOP_REQUEUE : STOP_CANCEL;
                stop_interface(r->child);
            }
        }
    }
    char out[LP_MSGMAX];
    emit(c, out, putmessage(out, R_DISABLE_DEST, status, req.c_str()));
    return true;
}

} // namespace

bool serve(Conn &c, char *buf, size_t len) {
    // The header must be there before its length field can be read, and that length must equal the
    // bytes received; a record with missing or extra bytes is malformed.
    if (len < LP_MSGHDR || mlength(buf) != (int)len)
        return false;
    int type = mtype(buf);
    switch (type) {
    case S_ALLOC_FILES:
        return alloc_files(c, buf);
    case S_PRINT_REQUEST:
        return print_request(c, buf);
    case S_START_CHANGE_REQUEST:
        return start_change(c, buf);
    case S_END_CHANGE_REQUEST:
        return end_change(c, buf);
    case S_CANCEL_REQUEST:
        return cancel_request(c, buf);
    case S_INQUIRE_REQUEST:
        return inquire_request(c, buf);
    case S_LOAD_PRINTER:
    case S_UNLOAD_PRINTER:
    case S_LOAD_CLASS:
    case S_UNLOAD_CLASS:
        return load_unload(c, buf, type);
    case S_INQUIRE_PRINTER_STATUS:
        return inquire_printer(c, buf);
    case S_INQUIRE_CLASS:
        return inquire_class(c, buf);
    case S_ACCEPT_DEST:
    case S_REJECT_DEST:
        return accept_reject(c, buf, type);
    case S_ENABLE_DEST:
        return enable_dest(c, buf);
    case S_DISABLE_DEST:
        return disable_dest(c, buf);
    }
    // Types without a case, reply types among them, count as malformed and cost the client its
    // connection.
    return false;
}

} // namespace lpsched
