// The print driver double of the share administration tests and bench: a print system with
// classes of printers and no jobs, loaded as the print model's only driver (fake_init).
#pragma once

#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "srvprint/print.h"

namespace {

// The state the d_ functions answer from; a test sets it before it calls the print code. The
// unnamed namespace gives each source file that includes this header its own copy, so a change
// made in one is not seen in another.
struct Fake {
    // Enumerations follow the map, so classes come out sorted by name; a printer that is a member
    // of two classes is listed twice by d_allprinterstatus.
    std::map<std::string, std::vector<std::string>> classes; // class -> printers
    bool spooler_down = false;
    int classinfo_errno = 20015; // the reason for an unknown class
    time_t stamp = 1;
} fake;

char *dup(const std::string &s) {
    return lmstrdup(s.c_str());
}
// One slot more than there are strings: the last is not assigned and ends the list, so lmcalloc
// has to hand out zeroed memory.
char **duplist(const std::vector<std::string> &v) {
    char **l = static_cast<char **>(lmcalloc(v.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < v.size(); i++)
        l[i] = dup(v[i]);
    return l;
}
bool is_printer(const std::string &p) {
    for (auto &c : fake.classes)
        for (auto &m : c.second)
            if (m == p)
                return true;
    return false;
}
int d_getdestid(const char *d) {
    return fake.classes.count(d) || is_printer(d) ? 0 : 1;
}
PSI_classstatus *cstatus(const std::string &n) {
    auto *r = static_cast<PSI_classstatus *>(lmcalloc(1, sizeof(PSI_classstatus)));
    r->w[0].text = dup(n);
    return r;
}
int d_allclassstatus(PSI_classstatus **chain) {
    PSI_classstatus *head = nullptr, **tail = &head;
    for (auto &c : fake.classes) {
        *tail = cstatus(c.first);
        // The link of the new cell becomes the place where the next one is stored, which keeps the
        // chain in map order without a walk to its end.
        tail = reinterpret_cast<PSI_classstatus **>(&(*tail)->w[4].link);
    }
    // Having no classes is a failure with a reason, not an empty chain, and *chain stays as the
    // caller left it.
    if (!head) {
        PSI_errno = 20015;
        return -1;
    }
    *chain = head;
    return 0;
}
int d_classstatus(const char *c, PSI_classstatus **cell) {
    if (!fake.classes.count(c)) {
        PSI_errno = 20015;
        return -1;
    }
    *cell = cstatus(c);
    return 0;
}
int d_members(const char *c, char ***m) {
    // This check has to come before the lookup below: operator[] on the map would add an unknown
    // class with no printers.
    if (!fake.classes.count(c)) {
        PSI_errno = 20015;
        return -1;
    }
    *m = duplist(fake.classes[c]);
    return 0;
}
int d_classinfo(const char *c, PSI_classinfo **cell) {
    if (!fake.classes.count(c)) {
        PSI_errno = fake.classinfo_errno;
        return -1;
    }
    auto *r = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
    r->w[0].text = dup(c);
    r->w[1].list = duplist(fake.classes[c]);
    *cell = r;
    return 0;
}
int d_nojobs(const char *, PSI_jobstatus **) {
    PSI_errno = 20010;
    return -1;
}
int d_noalljobs(PSI_jobstatus **) {
    PSI_errno = 20010;
    return -1;
}
PSI_printerstatus *pstatus(const std::string &n) {
    auto *r = static_cast<PSI_printerstatus *>(lmcalloc(1, sizeof(PSI_printerstatus)));
    r->w[0].text = dup(n);
    return r;
}
int d_allprinterstatus(PSI_printerstatus **chain) {
    PSI_printerstatus *head = nullptr, **tail = &head;
    for (auto &c : fake.classes)
        for (auto &p : c.second) {
            *tail = pstatus(p);
            tail = reinterpret_cast<PSI_printerstatus **>(&(*tail)->w[7].link);
        }
    // Reached also when classes exist but none has a printer.
    if (!head) {
        PSI_errno = 20014;
        return -1;
    }
    *chain = head;
    return 0;
}
int d_printerstatus(const char *n, PSI_printerstatus **cell) {
    if (!is_printer(n)) {
        PSI_errno = 20014;
        return -1;
    }
    *cell = pstatus(n);
    return 0;
}
int d_printerinfo(const char *n, PSI_printerinfo **cell) {
    if (!is_printer(n)) {
        PSI_errno = 20014;
        return -1;
    }
    auto *r = static_cast<PSI_printerinfo *>(lmcalloc(1, sizeof(PSI_printerinfo)));
    r->w[0].text = dup(n);
    r->w[2].list = duplist({"simple"});
    *cell = r;
    return 0;
}
int d_ok1(void *) {
    return 0;
}
int d_okdest(const char *) {
    return 0;
}
int d_reject(const char *, const char *) {
    return 0;
}
// The stamp moves even if no such class existed, so d_changed reports a change after each call.
int d_deleteclass(const char *c) {
    fake.classes.erase(c);
    fake.stamp++;
    return 0;
}
int d_spoolerstatus(void) {
    return fake.spooler_down ? 1 : 0;
}
int d_close(void) {
    return 0;
}
// The caller keeps the last stamp it saw in *cell. With a cell of 0 and stamp 1 the first call
// returns 1 and stores 1, the next returns 0; after d_deleteclass the stamp is 2 and it returns 1
// again.
int d_changed(time_t *cell) {
    if (*cell == fake.stamp)
        return 0;
    *cell = fake.stamp;
    return 1;
}

// Entries not assigned here stay null from the = {}, so an operation newly reached by a test needs
// its own line.
PSI_funcptrs table = [] {
    PSI_funcptrs t = {};
    t.version = 1;
    t.GetDestID = d_getdestid;
    t.GetAllClassStatus = d_allclassstatus;
    t.GetClassStatus = d_classstatus;
    t.GetMembersOfClass = d_members;
    t.GetClassInfo = d_classinfo;
    t.DeleteClass = d_deleteclass;
    t.GetPrintersSpooledRequests = d_nojobs;
    t.GetAllSpooledRequests = d_noalljobs;
    t.GetAllPrinterStatus = d_allprinterstatus;
    t.GetPrinterStatus = d_printerstatus;
    t.GetPrinterInfo = d_printerinfo;
    t.SetPrinterInfo = d_ok1;
    t.SetDestToAccept = d_okdest;
    t.SetDestToReject = d_reject;
    t.GetSpoolerStatus = d_spoolerstatus;
    t.CloseSpooler = d_close;
    t.ClassStatusChanged = d_changed;
    return t;
}();
// The entry with a null name and table ends the list. The array is static, so what fake_init hands
// out is not to be freed.
PSI_libent entries[2] = {{0, "Print driver double", &table, {}}, {0, nullptr, nullptr, {}}};
int fake_init(PSI_libent **out) {
    *out = entries;
    return 0;
}

} // namespace
