// bedlp: the LP commands of bedtool, through the platform's LP client calls.
//   bedlp printer NAME [CLASS]   (a local printer of content type "simple" without interface,
//       and the class holding it; both loaded, accepting and enabled)
//   bedlp accept|reject|enable|disable DEST
//   bedlp requests               (one request a line: id, user, size, state bits)
#include "svr5/lp.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

int usage() {
    fprintf(stderr, "usage: bedtool lp printer NAME [CLASS]\n"
                    "       bedtool lp accept|reject|enable|disable DEST\n"
                    "       bedtool lp requests\n");
    return 2;
}

// One exchange with the LP scheduler: the reply's status, or -1 when it cannot be reached.
template <typename... A> int lp_call(int type, int reply, A... args) {
    static char buf[LP_MSGMAX];
    if (mopen() != 0) {
        fprintf(stderr, "bedtool: no LP scheduler\n");
        return -1;
    }
    short status = -1;
    int rc = -1;
    if (putmessage(buf, short(type), args...) >= 0 && msend(buf) == 0 &&
        mrecv(buf, sizeof buf) > 0 && mtype(buf) == reply) {
        if (reply == R_DISABLE_DEST) {
            char *id = nullptr;
            getmessage(buf, short(reply), &status, &id);
        } else {
            getmessage(buf, short(reply), &status);
        }
        rc = status;
    }
    mclose();
    return rc;
}

int lp_printer(const char *name, const char *cls) {
    char *types[2] = {const_cast<char *>("simple"), nullptr};
    PRINTER p = {};
    p.name = const_cast<char *>(name);
    p.content_types = types;
    if (putprinter(name, &p) != 0) {
        fprintf(stderr, "bedtool: putprinter %s: %s\n", name, strerror(errno));
        return 1;
    }
    if (lp_call(S_LOAD_PRINTER, R_LOAD_PRINTER, name) != MOK)
        return 1;
    if (cls) {
        CLASS c = {};
        char *members[2] = {const_cast<char *>(name), nullptr};
        CLASS *old = getclass(cls);
        c.name = const_cast<char *>(cls);
        c.members = members;
        int r = old ? 0 : putclass(cls, &c);
        if (old)
            freeclass(old);
        if (r != 0 || lp_call(S_LOAD_CLASS, R_LOAD_CLASS, cls) != MOK ||
            lp_call(S_ACCEPT_DEST, R_ACCEPT_DEST, cls) != MOK)
            return 1;
    }
    if (lp_call(S_ACCEPT_DEST, R_ACCEPT_DEST, name) != MOK ||
        lp_call(S_ENABLE_DEST, R_ENABLE_DEST, name) != MOK)
        return 1;
    return 0;
}

int lp_requests() {
    static char buf[LP_MSGMAX];
    if (mopen() != 0)
        return 1;
    int rc = 1;
    if (putmessage(buf, S_INQUIRE_REQUEST, "", "", "", "", "") >= 0 && msend(buf) == 0) {
        for (;;) {
            if (mrecv(buf, sizeof buf) <= 0 || mtype(buf) != R_INQUIRE_REQUEST)
                break;
            short status = 0, state = 0;
            char *id = nullptr, *user = nullptr, *printer = nullptr, *form = nullptr,
                 *wheel = nullptr;
            long size = 0, date = 0;
            getmessage(buf, R_INQUIRE_REQUEST, &status, &id, &user, &size, &date, &state, &printer,
                       &form, &wheel);
            if (status != MOK && status != MOKMORE) {
                rc = 0;
                break;
            }
            printf("%s %s %ld %#x\n", id ? id : "", user ? user : "", size, unsigned(state));
            if (status == MOK) {
                rc = 0;
                break;
            }
        }
    }
    mclose();
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    argc--;
    argv++;
    if (argc < 1)
        return usage();
    std::string a = argv[0];
    if (a == "printer" && (argc == 2 || argc == 3))
        return lp_printer(argv[1], argc == 3 ? argv[2] : nullptr);
    if (a == "requests" && argc == 1)
        return lp_requests();
    if (argc != 2)
        return usage();
    const char *d = argv[1];
    int r;
    if (a == "accept")
        r = lp_call(S_ACCEPT_DEST, R_ACCEPT_DEST, d);
    else if (a == "reject")
        r = lp_call(S_REJECT_DEST, R_REJECT_DEST, d, "rejected by bedtool");
    else if (a == "enable")
        r = lp_call(S_ENABLE_DEST, R_ENABLE_DEST, d);
    else if (a == "disable")
        r = lp_call(S_DISABLE_DEST, R_DISABLE_DEST, d, "disabled by bedtool", short(0));
    else
        return usage();
    if (r != MOK)
        fprintf(stderr, "bedtool: lp %s %s: status %d\n", a.c_str(), d, r);
    return r == MOK ? 0 : 1;
}
