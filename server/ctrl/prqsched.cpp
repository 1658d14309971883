// The print-queue schedule: the list of print-queue shares with their print windows, reloaded
// when the share database reports a printer change, and the tick that asks a server process to
// hold or release queues when any of them needs it.
#include "prqsched.h"

#include "svc/closefds.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ctrlmain.h"
#include "mcpwork.h"
#include "secstore/share.h"
#include "slist.h"
#include "svc/ctrlmsg.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

int prqsched_spawns = 0;

namespace {

struct Entry {
    Entry *next;
    char name[SHARE_MAXNAME + 1];
    uint16_t start, stop;
    uint16_t perm;
};
Entry *list = nullptr;
Entry **tail = &list;
int count = 0;
uint32_t stamp = 0;
bool initialised = false;

void free_list() {
    while (list != nullptr) {
        Entry *e = list;
        list = e->next;
        lmfree(e);
    }
    tail = &list;
    count = 0;
}

bool add(const SHAREENTRY *se) {
    Entry *e = static_cast<Entry *>(lmcalloc(1, sizeof(Entry)));
    if (e == nullptr)
        return false;
    snprintf(e->name, sizeof e->name, "%.*s", SHARE_MAXNAME, se->sharename);
    e->start = se->starttime;
    e->stop = se->stoptime;
    e->perm = se->perm;
    *tail = e;
    tail = &e->next;
    count++;
    return true;
}

int seconds_of_day() {
    time_t t = Scnts != nullptr ? (time_t)(uint32_t)scnts_get(SC_CLOCK) : 0;
    if (t == 0)
        t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

void spawn_pass() {
    std::string path = std::string(getozkpath()) + "/bin/ozk.srv";
    pid_t pid = fork();
    if (pid < 0) {
        OZK_TRACE("prqsched: fork failed, errno %d\n", errno);
        return;
    }
    if (pid > 0) {
        prqsched_spawns++;
        return;
    }
    closefds(3);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(path.c_str(), "ozk.srv", "-p", (char *)nullptr);
    _exit(errno);
}

} // namespace

extern "C" int prq_needs_action(int start, int stop, uint16_t perm, int secs) {
    bool held = (perm & PRQ_HELD) != 0;
    if ((start == 0 && stop == PRQ_LASTMINUTE) || start == stop)
        return held ? 1 : 0;
    int from = start * 60, to = stop * 60;
    bool inside = start < stop ? (from <= secs && secs < to) : (secs >= from || secs < to);
    return (inside && held) || (!inside && !held) ? 1 : 0;
}

extern "C" int prqsched_load(void) {
    free_list();
    // Never with the create flag: creating empties a database that exists but failed to open.
    if (Share_open(2) == -1)
        return -1;
    int32_t n = Scnts != nullptr ? scnts_get(SC_SHAREREADCOUNT) : 0;
    if (n <= 0)
        n = 25;
    int size = n * SHAREENTRY_SIZE;
    unsigned char *buf = static_cast<unsigned char *>(lmmalloc((size_t)size));
    if (buf == nullptr) {
        Share_close();
        return -1;
    }
    uint32_t resume = 0;
    int got = 0;
    int result = 0;
    while (Share_enum(buf, size, &resume, &got) == 0 && got > 0) {
        bool full = false;
        for (int i = 0; i < got && !full; i++) {
            SHAREENTRY se;
            memcpy(&se, buf + (size_t)i * SHAREENTRY_SIZE, sizeof se);
            if (se.sharename[0] == '\0' || (se.perm & SHARE_PERM_UNSHARED) || se.type != 1)
                continue;
            if (!add(&se)) {
                // Without memory the list stays short; the next tick loads it again.
                stamp = 0;
                full = true;
            }
        }
        if (full)
            break;
    }
    if (got == -1) {
        OZK_TRACE("prqsched: share enumeration failed\n");
        result = -1;
    }
    lmfree(buf);
    Share_close();
    return result;
}

extern "C" void prqsched_tick(void) {
    if (!initialised) {
        initialised = true;
        free_list();
        Share_printer_info_changed(&stamp);
        if (prqsched_load() != 0)
            stamp = 0;
    } else if (Share_printer_info_changed(&stamp) == 1) {
        if (prqsched_load() != 0)
            stamp = 0;
    }
    int secs = seconds_of_day();
    bool needed = false;
    for (Entry *e = list; e != nullptr && !needed; e = e->next)
        needed = prq_needs_action(e->start, e->stop, e->perm, secs) != 0;
    if (!needed)
        return;
    SrvProc *p = Slist.choose();
    if (p != nullptr) {
        CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_PRQSCHED, 0, 0, 0, 0};
        mcp_send_request(p->pipe, &m, nullptr);
        return;
    }
    spawn_pass();
}

extern "C" int prqsched_count(void) {
    return count;
}

extern "C" void prqsched_reset(void) {
    free_list();
    initialised = false;
    stamp = 0;
}

extern "C" void prqsched_start(void) {
    mcpwork_print_tick = prqsched_tick;
}

extern "C" void prqsched_install(void) {
    ctrl_print_start = prqsched_start;
    mcpwork_print_tick = prqsched_tick;
}
