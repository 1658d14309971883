// Print-system interface: loads the one print-spooler driver, selects its entry, passes the
// operations through and frees the driver's result records.
#include "core/psi.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

extern "C" {
int PSI_errno;
}

namespace {

PSI_libent **PSI_table;
int PSI_entry;
bool PSI_Initialized;

[[noreturn]] void psi_fatal(const char *line) {
    OZK_TRACE("%s", line);
    abort();
}

void need_init() {
    if (!PSI_Initialized)
        psi_fatal("\tPSI not initialized!!!\n");
}

#define PSI_ENTER()                                                                                \
    do {                                                                                           \
        need_init();                                                                               \
        errno = 0;                                                                                 \
        PSI_errno = 0;                                                                             \
    } while (0)

bool table_full() {
    return PSI_entry >= PSI_maxspoolers;
}

bool have_type(int type) {
    for (int i = 0; i < PSI_entry; i++)
        if (PSI_table[i]->type == type)
            return true;
    return false;
}

void add_entries(PSI_libent *arr) {
    for (PSI_libent *e = arr; e && e->table && !table_full(); e++) {
        if (have_type(e->type))
            continue;
        PSI_table[PSI_entry++] = e;
    }
}

void call_init(PSI_libinit_t fn) {
    PSI_libent *ents = nullptr;
    if (fn(&ents) != -1)
        add_entries(ents);
}

void load_driver(const char *path) {
    if (access(path, R_OK | X_OK) != 0)
        return;
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return;
    auto fn = reinterpret_cast<PSI_libinit_t>(dlsym(h, "PSI_libinit"));
    if (!fn) {
        dlclose(h);
        return;
    }
    call_init(fn);
}

bool ends_in_so(const char *name) {
    const char *d = strrchr(name, '.');
    return d && strcmp(d, ".so") == 0;
}

// The loaded spoolers in table order, without the entries of type 3.
template <typename Fn> void each_spooler(Fn fn) {
    for (int i = 0; i < PSI_entry; i++) {
        if (PSI_table[i]->type == PSI_TYPE_SKIP)
            continue;
        if (!fn(PSI_table[i]))
            return;
    }
}

PSI_libent *by_type(int type) {
    PSI_libent *found = nullptr;
    each_spooler([&](PSI_libent *e) {
        if (type == PSI_TYPE_ANY || e->type == type) {
            found = e;
            return false;
        }
        return true;
    });
    return found;
}

void free_list(char **list) {
    if (!list)
        return;
    for (char **p = list; *p; p++)
        lmfree(*p);
    lmfree(list);
}

template <typename Rec> void free_texts(Rec *r, std::initializer_list<int> words) {
    for (int w : words)
        lmfree(r->w[w].text);
}

// Collects the chains of every spooler that answers 0 into per-spooler list nodes.
template <typename Node, typename Chain, typename Ask, typename FreeChain, typename FreeList>
int collect(Node **list, Ask ask, FreeChain freechain, FreeList freelist, int none) {
    *list = nullptr;
    Node **tail = list;
    bool any = false, nomem = false;
    each_spooler([&](PSI_libent *e) {
        Chain *chain = nullptr;
        if (ask(e, &chain) != 0)
            return true;
        auto *n = static_cast<Node *>(lmcalloc(1, sizeof(Node)));
        if (!n) {
            freechain(chain);
            nomem = true;
            return false;
        }
        n->chain = chain;
        n->entry = e;
        *tail = n;
        tail = &n->next;
        any = true;
        return true;
    });
    if (nomem) {
        freelist(*list);
        *list = nullptr;
        PSI_errno = PSIE_NOMEM;
        errno = ENOMEM;
        return -1;
    }
    if (!any) {
        PSI_errno = none;
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

void PSI_init(PSI_libinit_t *funcs) {
    if (PSI_Initialized)
        return;
    errno = 0;
    PSI_errno = 0;
    PSI_Initialized = true;
    PSI_table = static_cast<PSI_libent **>(lmcalloc(PSI_maxspoolers + 1, sizeof(PSI_libent *)));
    if (!PSI_table)
        psi_fatal("\tcan't calloc PSI_table!!!\n");
    PSI_entry = 0;
    auto *lib = static_cast<char *>(lmmalloc(PATH_MAX + 1));
    if (!lib)
        psi_fatal("\tPSI can't lmmalloc libname\n");
    auto *dirname = static_cast<char *>(lmmalloc(PATH_MAX + 1));
    if (!dirname)
        psi_fatal("\tPSI can't lmmalloc dirname\n");
    lmkwpath(INI_PSADDONPATH, dirname);
    DIR *d = opendir(dirname);
    if (!d) {
        OZK_TRACE("Could not open %s for libraries\n", dirname);
        abort();
    }
    for (struct dirent *e; !table_full() && (e = readdir(d));) {
        if (!ends_in_so(e->d_name))
            continue;
        if (snprintf(lib, PATH_MAX + 1, "%s/%s", dirname, e->d_name) <= PATH_MAX)
            load_driver(lib);
    }
    closedir(d);
    lmfree(lib);
    lmfree(dirname);
    for (PSI_libinit_t *f = funcs; f && *f; f++)
        call_init(*f);
    if (PSI_entry == 0)
        psi_fatal("\tPSI has no real UNIX print spoolers!!!\n");
}

int PSI_GetDestID(const char *dest, PSI_libent **cell) {
    PSI_ENTER();
    int result = 1;
    *cell = nullptr;
    each_spooler([&](PSI_libent *e) {
        int r = e->table->GetDestID ? e->table->GetDestID(dest) : 1;
        if (r == 1)
            return true;
        if (r == 0)
            *cell = e;
        result = r;
        return false;
    });
    return result;
}

int PSI_GetDestName(PSI_libent *entry, const char **name) {
    PSI_ENTER();
    int r = -1;
    each_spooler([&](PSI_libent *e) {
        if (e != entry)
            return true;
        *name = e->name;
        r = 0;
        return false;
    });
    return r;
}

int PSI_AddPrinter(int type, void *a, void *b, void *c, PSI_libent **cell) {
    PSI_ENTER();
    PSI_libent *e = by_type(type);
    if (!e) {
        PSI_errno = PSIE_NOSPOOLER;
        return -1;
    }
    int r = e->table->AddPrinter(a, b, c);
    if (r == 0)
        *cell = e;
    return r;
}

int PSI_AddClass(int type, void *cls, PSI_libent **cell) {
    PSI_ENTER();
    PSI_libent *e = by_type(type);
    if (!e) {
        PSI_errno = PSIE_NOSPOOLER;
        return -1;
    }
    int r = e->table->AddClass(cls);
    if (r == 0 || PSI_errno == PSIE_NOCLASSADD)
        *cell = e;
    return r;
}

int PSI_GetSpoolerStatus(int type, PSI_libent **cell) {
    PSI_ENTER();
    PSI_libent *e = by_type(type);
    if (!e)
        return 3;
    *cell = e;
    return e->table->GetSpoolerStatus();
}

int PSI_CloseSpooler(int type) {
    PSI_ENTER();
    PSI_libent *e = by_type(type);
    if (!e) {
        PSI_errno = PSIE_NOSPOOLER;
        return -1;
    }
    return e->table->CloseSpooler();
}

int PSI_ClassExists(const char *cls) {
    PSI_ENTER();
    int r = -1;
    each_spooler([&](PSI_libent *e) {
        PSI_classinfo *info = nullptr;
        if (e->table->GetClassInfo(cls, &info) != 0)
            return true;
        PSI_FreeClassInfo(info);
        errno = 0;
        PSI_errno = 0;
        r = 0;
        return false;
    });
    return r;
}

int PSI_ClassStatusChanged(time_t *cell) {
    PSI_ENTER();
    int r = 0;
    each_spooler([&](PSI_libent *e) {
        if (e->table->ClassStatusChanged(cell) == 0)
            return true;
        errno = 0;
        PSI_errno = 0;
        r = 1;
        return false;
    });
    return r;
}

int PSI_GetAllClassStatus(PSI_classlist **list) {
    PSI_ENTER();
    return collect<PSI_classlist, PSI_classstatus>(
        list, [](PSI_libent *e, PSI_classstatus **c) { return e->table->GetAllClassStatus(c); },
        PSI_FreeClassStatus, PSI_FreeClassStatusList, PSIE_NOCLASSRESULT);
}

int PSI_GetAllClassInfo(PSI_classlist **list) {
    PSI_ENTER();
    return collect<PSI_classlist, PSI_classinfo>(
        list, [](PSI_libent *e, PSI_classinfo **c) { return e->table->GetAllClassInfo(c); },
        PSI_FreeClassInfo, PSI_FreeClassInfoList, PSIE_NOCLASSRESULT);
}

int PSI_GetAllPrinterInfo(PSI_destlist **list) {
    PSI_ENTER();
    return collect<PSI_destlist, PSI_printerinfo>(
        list, [](PSI_libent *e, PSI_printerinfo **c) { return e->table->GetAllPrinterInfo(c); },
        PSI_FreePrinterInfo, PSI_FreePrinterInfoList, PSIE_NORESULT);
}

int PSI_GetAllSpooledRequests(PSI_destlist **list) {
    PSI_ENTER();
    return collect<PSI_destlist, PSI_jobstatus>(
        list, [](PSI_libent *e, PSI_jobstatus **c) { return e->table->GetAllSpooledRequests(c); },
        PSI_FreeJobStatus, PSI_FreeJobStatusList, PSIE_NORESULT);
}

int PSI_GetAllPrinterStatus(PSI_destlist **list) {
    PSI_ENTER();
    return collect<PSI_destlist, PSI_printerstatus>(
        list, [](PSI_libent *e, PSI_printerstatus **c) { return e->table->GetAllPrinterStatus(c); },
        PSI_FreePrinterStatus, PSI_FreePrinterStatusList, PSIE_NORESULT);
}

void PSI_FreeJobInfo(PSI_jobinfo *r) {
    need_init();
    if (!r)
        return;
    free_texts(r, {1, 3, 5, 7, 8, 9, 12});
    free_list(r->w[4].list);
    lmfree(r);
}

void PSI_FreeClassStatus(PSI_classstatus *r) {
    need_init();
    while (r) {
        auto *next = static_cast<PSI_classstatus *>(r->w[4].link);
        free_texts(r, {0, 2});
        lmfree(r);
        r = next;
    }
}

void PSI_FreeClassInfo(PSI_classinfo *r) {
    need_init();
    while (r) {
        auto *next = static_cast<PSI_classinfo *>(r->w[2].link);
        lmfree(r->w[0].text);
        free_list(r->w[1].list);
        lmfree(r);
        r = next;
    }
}

void PSI_FreePrinterInfo(PSI_printerinfo *r) {
    need_init();
    while (r) {
        auto *next = static_cast<PSI_printerinfo *>(r->w[12].link);
        free_texts(r, {0, 3, 4, 5, 6, 7, 8, 9});
        free_list(r->w[2].list);
        lmfree(r);
        r = next;
    }
}

void PSI_FreeJobStatus(PSI_jobstatus *r) {
    need_init();
    while (r) {
        auto *next = static_cast<PSI_jobstatus *>(r->w[4].link);
        lmfree(r->w[2].text);
        lmfree(r);
        r = next;
    }
}

void PSI_FreePrinterStatus(PSI_printerstatus *r) {
    need_init();
    while (r) {
        auto *next = static_cast<PSI_printerstatus *>(r->w[7].link);
        free_texts(r, {0, 3, 4});
        lmfree(r);
        r = next;
    }
}

#define PSI_FREE_LIST(fn, Node, Chain, freechain)                                                  \
    void fn(Node *list) {                                                                          \
        need_init();                                                                               \
        while (list) {                                                                             \
            Node *next = list->next;                                                               \
            freechain(static_cast<Chain *>(list->chain));                                          \
            lmfree(list);                                                                          \
            list = next;                                                                           \
        }                                                                                          \
    }

PSI_FREE_LIST(PSI_FreeClassStatusList, PSI_classlist, PSI_classstatus, PSI_FreeClassStatus)
PSI_FREE_LIST(PSI_FreeClassInfoList, PSI_classlist, PSI_classinfo, PSI_FreeClassInfo)
PSI_FREE_LIST(PSI_FreePrinterInfoList, PSI_destlist, PSI_printerinfo, PSI_FreePrinterInfo)
PSI_FREE_LIST(PSI_FreeJobStatusList, PSI_destlist, PSI_jobstatus, PSI_FreeJobStatus)
PSI_FREE_LIST(PSI_FreePrinterStatusList, PSI_destlist, PSI_printerstatus, PSI_FreePrinterStatus)

// The operations that go to one slot of the entry's table with their arguments unchanged.
#define PSI_PASS(name, slot, params, args)                                                         \
    int name params {                                                                              \
        PSI_ENTER();                                                                               \
        return e->table->slot args;                                                                \
    }

PSI_PASS(PSI_StartRequest, StartRequest, (PSI_libent * e, void *request, long value, char *buf),
         (request, value, buf))
PSI_PASS(PSI_UpdateRequestAndSubmit, UpdateRequestAndSubmit, (PSI_libent * e, void *request),
         (request))
PSI_PASS(PSI_SubmitRequest, SubmitRequest, (PSI_libent * e, const char *dest, long reqno),
         (dest, reqno))
PSI_PASS(PSI_GetJobInfo, GetJobInfo, (PSI_libent * e, const char *reqid, PSI_jobinfo **cell),
         (reqid, cell))
PSI_PASS(PSI_SetJobInfo, SetJobInfo, (PSI_libent * e, void *request, long value), (request, value))
PSI_PASS(PSI_GetJobSizeAndTime, GetJobSizeAndTime,
         (PSI_libent * e, void *request, long *size, time_t *when), (request, size, when))
PSI_PASS(PSI_GetClassStatus, GetClassStatus,
         (PSI_libent * e, const char *cls, PSI_classstatus **cell), (cls, cell))
PSI_PASS(PSI_GetMembersOfClass, GetMembersOfClass,
         (PSI_libent * e, const char *cls, char ***members), (cls, members))
PSI_PASS(PSI_RemoveMemberFromClass, RemoveMemberFromClass,
         (PSI_libent * e, const char *cls, const char *printer), (cls, printer))
PSI_PASS(PSI_DeleteClass, DeleteClass, (PSI_libent * e, const char *cls), (cls))
PSI_PASS(PSI_GetClassInfo, GetClassInfo, (PSI_libent * e, const char *cls, PSI_classinfo **cell),
         (cls, cell))
PSI_PASS(PSI_GetPrintersSpooledRequests, GetPrintersSpooledRequests,
         (PSI_libent * e, const char *dest, PSI_jobstatus **cell), (dest, cell))
PSI_PASS(PSI_RequestExists, RequestExists, (PSI_libent * e, const char *reqid), (reqid))
PSI_PASS(PSI_GetDestinationOfJobID, GetDestinationOfJobID,
         (PSI_libent * e, const char *reqid, char **dest), (reqid, dest))
PSI_PASS(PSI_GetPrinterInfo, GetPrinterInfo,
         (PSI_libent * e, const char *printer, PSI_printerinfo **cell), (printer, cell))
PSI_PASS(PSI_SetPrinterInfo, SetPrinterInfo, (PSI_libent * e, void *printer), (printer))
PSI_PASS(PSI_GetPrinterStatus, GetPrinterStatus,
         (PSI_libent * e, const char *printer, PSI_printerstatus **cell), (printer, cell))
PSI_PASS(PSI_DisablePrinter, DisablePrinter,
         (PSI_libent * e, const char *printer, const char *reason, int mode),
         (printer, reason, mode))
PSI_PASS(PSI_EnablePrinter, EnablePrinter, (PSI_libent * e, const char *printer), (printer))
PSI_PASS(PSI_SetDestToReject, SetDestToReject,
         (PSI_libent * e, const char *dest, const char *reason), (dest, reason))
PSI_PASS(PSI_SetDestToAccept, SetDestToAccept, (PSI_libent * e, const char *dest), (dest))
PSI_PASS(PSI_TickleJob, TickleJob, (PSI_libent * e, const char *dest, long reqno), (dest, reqno))
PSI_PASS(PSI_CancelRequest, CancelRequest, (PSI_libent * e, const char *dest, long reqno),
         (dest, reqno))
PSI_PASS(PSI_PauseRequest, PauseRequest, (PSI_libent * e, void *value, long reqno), (value, reqno))
PSI_PASS(PSI_ContinueRequest, ContinueRequest, (PSI_libent * e, void *value, long reqno),
         (value, reqno))
PSI_PASS(PSI_PurgeDestination, PurgeDestination, (PSI_libent * e, const char *dest, long *count),
         (dest, count))
PSI_PASS(PSI_DeletePrinter, DeletePrinter, (PSI_libent * e, const char *printer), (printer))

} // extern "C"
