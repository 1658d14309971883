// lmcli's commands for the messenger, the workstation log-on calls, the print RAP calls and the
// remote-boot database, in the result format of lmcli.cpp.
#include "core/lmprint.h"
#include "core/mailslot.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/rpl.h"
#include "core/wksta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string arg(const std::vector<std::string> &a, size_t i, const char *def = "") {
    if (i >= a.size())
        return def;
    return a[i] == "-" ? "" : a[i];
}
long num(const std::vector<std::string> &a, size_t i, long def = 0) {
    return i < a.size() ? strtol(a[i].c_str(), nullptr, 0) : def;
}
void out(long rc, const std::string &rest = "") {
    printf("rc=%ld%s%s\n", rc, rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}

// A text argument: "@N" is N bytes of a repeating pattern "0123456789", else the word itself.
std::string text_of(const std::string &w) {
    if (w.size() > 1 && w[0] == '@') {
        std::string s;
        long n = strtol(w.c_str() + 1, nullptr, 0);
        for (long i = 0; i < n; i++)
            s += (char)('0' + i % 10);
        return s;
    }
    return w;
}

// The print calls: "dosprint CALL SERVER ARGS...", the receive buffer 4096 bytes (SIZE for
// the calls that take one). Enumerations print read, total and the first text of each record;
// information calls the needed size.
bool dosprint(const std::vector<std::string> &a) {
    std::string call = arg(a, 1), srvs = arg(a, 2);
    const char *srv = srvs.empty() ? nullptr : srvs.c_str();
    alignas(8) static char buf[65536];
    uint16_t r = 0, t = 0;
    unsigned rc;
    auto names = [&](unsigned level, unsigned n, bool queue) {
        std::string s;
        for (unsigned i = 0; i < n; i++) {
            const char *name = "";
            if (queue && level == 1)
                name = ((prq_info_1 *)buf)[i].prq1_name;
            else if (queue && level == 3)
                name = ((prq_info_3 *)buf)[i].prq3_name;
            else if (queue && level == 0)
                name = ((prq_info_0 *)buf)[i].prq0_name;
            s += std::string(i ? "/" : "") + (name ? name : "null");
        }
        return s;
    };
    auto counts = [&](const std::string &extra = "") {
        return "read=" + std::to_string(r) + " total=" + std::to_string(t) + extra;
    };
    unsigned size = (unsigned)num(a, 5, 4096);
    if (call == "qenum") { // qenum SERVER LEVEL SIZE
        unsigned level = (unsigned)num(a, 3);
        rc = DosPrintQEnum(srv, level, buf, (unsigned)num(a, 4, 4096), &r, &t);
        out(rc, counts(" names=" + names(level, r, true)));
    } else if (call == "qinfo") { // qinfo SERVER QUEUE LEVEL SIZE
        rc = DosPrintQGetInfo(srv, arg(a, 3).c_str(), (unsigned)num(a, 4), buf, size, &r);
        out(rc, "needed=" + std::to_string(r));
    } else if (call == "qset") { // qset SERVER QUEUE LEVEL PARMNUM TEXT
        std::string v = arg(a, 6);
        rc = DosPrintQSetInfo(srv, arg(a, 3).c_str(), (unsigned)num(a, 4), &v[0],
                              (unsigned)v.size() + 1, (unsigned)num(a, 5));
        out(rc);
    } else if (call == "qadd") { // qadd SERVER NAME: level 1
        prq_info_1 q = {};
        snprintf(q.prq1_name, sizeof q.prq1_name, "%s", arg(a, 3).c_str());
        out(DosPrintQAdd(srv, 1, (char *)&q, sizeof q));
    } else if (call == "qdel" || call == "qpause" || call == "qcont" || call == "qpurge") {
        std::string q = arg(a, 3);
        rc = call == "qdel"     ? DosPrintQDel(srv, q.c_str())
             : call == "qpause" ? DosPrintQPause(srv, q.c_str())
             : call == "qcont"  ? DosPrintQContinue(srv, q.c_str())
                                : DosPrintQPurge(srv, q.c_str());
        out(rc);
    } else if (call == "jenum") { // jenum SERVER QUEUE LEVEL SIZE
        rc = DosPrintJobEnum(srv, arg(a, 3).c_str(), (unsigned)num(a, 4), buf, size, &r, &t);
        out(rc, counts());
    } else if (call == "jinfo") { // jinfo SERVER ID LEVEL SIZE
        rc = DosPrintJobGetInfo(srv, (unsigned)num(a, 3), (unsigned)num(a, 4), buf, size, &r);
        out(rc, "needed=" + std::to_string(r));
    } else if (call == "jset") { // jset SERVER ID LEVEL PARMNUM TEXT
        std::string v = arg(a, 6);
        out(DosPrintJobSetInfo(srv, (unsigned)num(a, 3), (unsigned)num(a, 4), &v[0],
                               (unsigned)v.size() + 1, (unsigned)num(a, 5)));
    } else if (call == "jdel" || call == "jpause" || call == "jcont") {
        unsigned id = (unsigned)num(a, 3);
        rc = call == "jdel"     ? DosPrintJobDel(srv, id)
             : call == "jpause" ? DosPrintJobPause(srv, id)
                                : DosPrintJobContinue(srv, id);
        out(rc);
    } else if (call == "denum") { // denum SERVER LEVEL
        rc = DosPrintDestEnum(srv, (unsigned)num(a, 3), buf, 4096, &r, &t);
        out(rc, counts());
    } else if (call == "dinfo") { // dinfo SERVER NAME LEVEL
        rc = DosPrintDestGetInfo(srv, arg(a, 3).c_str(), (unsigned)num(a, 4), buf, 4096, &r);
        out(rc, "needed=" + std::to_string(r));
    } else if (call == "dcontrol") { // dcontrol SERVER NAME CODE
        out(DosPrintDestControl(srv, arg(a, 3).c_str(), (unsigned)num(a, 4)));
    } else if (call == "dadd") { // dadd SERVER NAME: level 3
        std::string n = arg(a, 3);
        prd_info_3 d = {};
        d.prd3_name = &n[0];
        out(DosPrintDestAdd(srv, 3, (char *)&d, sizeof d));
    } else if (call == "dset") { // dset SERVER NAME PARMNUM TEXT
        std::string v = arg(a, 5);
        out(DosPrintDestSetInfo(srv, arg(a, 3).c_str(), 3, &v[0], (unsigned)v.size() + 1,
                                (unsigned)num(a, 4)));
    } else if (call == "ddel") {
        out(DosPrintDestDel(srv, arg(a, 3).c_str()));
    } else if (call == "jgetid") {
        out(DosPrintJobGetId(0));
    } else {
        out(-1, "unknown");
    }
    return true;
}

std::string text(const char *s) {
    return s ? (s[0] ? s : "-") : "null";
}

// The logon result and the state after a log-on call.
void logon_out(unsigned rc, const char *buf, uint16_t need) {
    auto *r = (const user_logon_info_1 *)buf;
    char u[LOGON_USERLEN], srv[LOGON_SRVLEN], dom[LOGON_DOMLEN];
    logoninfo(u, nullptr, nullptr, srv, dom, nullptr, LOGON_GET);
    out(rc, "code=" + std::to_string(r->usrlog1_code) + " needed=" + std::to_string(need) +
                " computer=" + text(r->usrlog1_computer) +
                " script=" + text(r->usrlog1_script_path) + " user=" + text(u) +
                " server=" + text(srv) + " domain=" + text(dom));
}

// Stands in for the netlogon service: reads \MAILSLOT\NET\NETLOGON and answers each logon
// request with the kind (0: no answer) and the text to the requester's reply mailslot; one
// "request=HEX" line per request. Runs until killed.
void logonresp(const std::vector<std::string> &a) {
    unsigned kind = (unsigned)num(a, 1);
    std::string answer_text = arg(a, 2);
    int h = -1;
    int rc = DosMakeMailslot("\\MAILSLOT\\NET\\NETLOGON", 600, 4800, &h);
    out(rc, "listening");
    if (rc)
        return;
    for (;;) {
        char msg[600];
        uint16_t got = 0, next = 0, prio = 0;
        if (DosReadMailslot(h, msg, &got, &next, &prio, -1) != 0)
            continue;
        static const char d[] = "0123456789abcdef";
        std::string hex;
        for (uint16_t i = 0; i < got; i++) {
            hex += d[(unsigned char)msg[i] >> 4];
            hex += d[msg[i] & 15];
        }
        printf("request=%s\n", hex.c_str());
        fflush(stdout);
        if (!kind || got < 3 || !memchr(msg + 2, 0, got - 2))
            continue;
        std::string reply;
        reply += (char)(kind & 0xFF);
        reply += (char)(kind >> 8);
        reply += answer_text;
        reply.push_back(0);
        std::string path = std::string("\\\\") + (msg + 2) + "\\MAILSLOT\\TEMP\\NETLOGON";
        remotemailslot(path.c_str(), reply.data(), (uint16_t)reply.size(), 1, 0, 0);
    }
}

bool wksta_call(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    alignas(8) static char buf[1024];
    uint16_t need = 0;
    if (c == "setuid2") { // setuid2 DOMAIN USER PASSWORD [FORCE]
        memset(buf, 0, sizeof buf);
        std::string dom = arg(a, 1), user = arg(a, 2), pw = arg(a, 3);
        unsigned rc =
            NetWkstaSetUID2(nullptr, dom.empty() ? nullptr : dom.c_str(), user.c_str(), pw.c_str(),
                            nullptr, (unsigned)num(a, 4, 0), 1, buf, sizeof buf, &need);
        if (user.empty()) {
            auto *r = (const user_logoff_info_1 *)buf;
            out(rc, "code=" + std::to_string(r->usrlogf1_code));
        } else
            logon_out(rc, buf, need);
    } else if (c == "logon2") { // logon2 DOMAIN USER PASSWORD
        memset(buf, 0, sizeof buf);
        char pwbuf[15];
        uint16_t uid = 9;
        std::string dom = arg(a, 1), user = arg(a, 2), pw = arg(a, 3);
        unsigned rc = NetWkstaLogon2(dom.c_str(), user.c_str(), pw.c_str(), 1, nullptr, &uid, pwbuf,
                                     sizeof pwbuf, buf, sizeof buf, &need);
        printf("uid=%u ", uid);
        logon_out(rc, buf, need);
    } else if (c == "logoff2") {
        memset(buf, 0, sizeof buf);
        unsigned rc = NetWkstaLogoff2(nullptr, nullptr, 0, 1, buf, sizeof buf, &need);
        out(rc, "code=" + std::to_string(((const user_logoff_info_1 *)buf)->usrlogf1_code));
    } else if (c == "setuid") { // setuid USER PASSWORD
        std::string user = arg(a, 1), pw = arg(a, 2);
        out(NetWkstaSetUID(nullptr, user.c_str(), pw.c_str(), nullptr, (unsigned)num(a, 3, 0)));
    } else if (c == "wkinfo") { // wkinfo SERVER LEVEL [SIZE]
        std::string server = arg(a, 1);
        unsigned level = (unsigned)num(a, 2);
        unsigned rc = NetWkstaGetInfo(server.empty() ? nullptr : server.c_str(), level, buf,
                                      (unsigned)num(a, 3, sizeof buf), &need);
        std::string s = "needed=" + std::to_string(need);
        if (rc == 0 && level == 10) {
            auto *w = (const wksta_info_10 *)buf;
            s += " computer=" + text(w->wki10_computername) + " user=" + text(w->wki10_username) +
                 " langroup=" + text(w->wki10_langroup) +
                 " version=" + std::to_string(w->wki10_ver_major) + "." +
                 std::to_string(w->wki10_ver_minor);
        } else if (rc == 0) {
            auto *w = (const wksta_info_0 *)buf;
            s += " root=" + text(w->wki0_root) + " computer=" + text(w->wki0_computername) +
                 " user=" + text(w->wki0_username) + " langroup=" + text(w->wki0_langroup) +
                 " logonserver=" + text(w->wki0_logon_server) +
                 " version=" + std::to_string(w->wki0_ver_major) + "." +
                 std::to_string(w->wki0_ver_minor);
        }
        out(rc, s);
    } else if (c == "logonresp") {
        logonresp(a);
    } else
        return false;
    return true;
}

// The remote-boot calls: "rpl OP ARGS...". Workstations are added with fixed field values and
// the adapter, name, profile and comment given ("-" for an empty comment).
bool rpl_call(const std::vector<std::string> &a) {
    std::string op = arg(a, 1);
    RplWkstaRec w = {};
    RplProfileRec p = {};
    if (op == "wkadd" || op == "wkset") { // wkadd ADAPTER NAME PROFILE COMMENT
        snprintf(w.adapter, sizeof w.adapter, "%s", arg(a, 2).c_str());
        snprintf(w.name, sizeof w.name, "%s", arg(a, 3).c_str());
        w.code2 = w.code5 = 'F';
        strcpy(w.text3, "boot.cnf");
        strcpy(w.text4, "fit");
        strcpy(w.text11, "tcp");
        snprintf(w.profile, sizeof w.profile, "%s", arg(a, 4).c_str());
        snprintf(w.comment, sizeof w.comment, "%s", arg(a, 5).c_str());
        out(op == "wkadd" ? RplWksta_add(&w) : RplWksta_setinfo(w.name, &w));
    } else if (op == "wkinfo") {
        int rc = RplWksta_getinfo(arg(a, 2).c_str(), &w);
        out(rc, rc ? "" : std::string("adapter=") + w.adapter + " profile=" + w.profile);
    } else if (op == "wkdel") {
        out(RplWksta_delete(arg(a, 2).c_str()));
    } else if (op == "wkenum" || op == "prenum") { // every record, one call each
        std::string names;
        int rc = 0;
        for (int32_t i = 0; i >= 0 && rc == 0;) {
            rc = op == "wkenum" ? RplWksta_enum(&w, &i) : RplProfile_enum(&p, &i);
            if (rc == 0 && i >= 0)
                names += std::string(names.empty() ? "" : "/") + (op == "wkenum" ? w.name : p.name);
        }
        out(rc, "names=" + names);
    } else if (op == "prinfo") {
        int rc = RplProfile_getinfo(arg(a, 2).c_str(), &p);
        out(rc, rc ? "" : std::string("name=") + p.name);
    } else if (op == "prdel") {
        out(RplProfile_delete(arg(a, 2).c_str()));
    } else if (op == "config") {
        RplConfigRec *c = new RplConfigRec();
        int rc = RplConfig_getinfo(arg(a, 2).c_str(), c);
        out(rc, rc ? "" : std::string("os=") + c->os);
        delete c;
    } else if (op == "lock") {
        out(RplLock());
    } else if (op == "unlock") {
        out(RplUnlock());
    } else {
        out(-1, "unknown");
    }
    return true;
}

} // namespace

// One call of this block; false when the command is not one of its own.
bool lmcli_rap(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "msg") { // msg SERVER RECIPIENT TEXT: "-" for no server
        std::string server = arg(a, 1), to = arg(a, 2), text = text_of(arg(a, 3));
        out(NetMessageBufferSend(server.empty() ? nullptr : server.c_str(), to.c_str(),
                                 text.c_str(), (unsigned)text.size()));
        return true;
    }
    if (c == "dosprint")
        return dosprint(a);
    if (wksta_call(a))
        return true;
    if (c == "rpl")
        return rpl_call(a);
    return false;
}
