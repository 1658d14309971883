// The event loop: a poll array with a parallel table of handlers and deadlines, the callout list,
// and the list of signals that are delivered only while the loop waits.
#include "tasks/fpoll.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "spindle_priv.h"
#include "svr5/signal.h"
#include "svr5/stropts.h"
#include "tasks/task.h"

namespace {

constexpr int kInitialSlots = 10;
constexpr int kGrowSlots = 5;
constexpr int kCalloutBlock = 5;
constexpr int kMaxSigs = 65;
constexpr int64_t Max_poll = FPOLL_MAX_POLL;

struct FpollFields {
    int fd; // -1 when the slot is free
    FpollFunc handler;
    FpollFunc thandler;
    void *arg1;
    intptr_t arg2;
    void *targ1;
    intptr_t targ2;
    int timeout;     // seconds; -1 when no timeout is armed
    time_t deadline; // 0 when none
};

struct FpollEntry {
    FpollFields f;
    FpollFields saved;     // fpoll_push's copy; saved.fd is -1 when nothing is saved
    unsigned short events; // events fpoll_pop restores
};

struct pollfd *Pollfds;
FpollEntry *Entries;
int Initialized;
int Nfds;
int Poll_size;
int Num_timeouts;
int Poll_time = -1;
time_t Fpoll_time;
time_t Callouttime;

int SigList[kMaxSigs];
int SigCount;

Callout tm_head = {&tm_head, &tm_head, nullptr, nullptr, 0};
Callout *tm_tailp = &tm_head;

FpollClock Clock;
FpollWait Wait;

time_t now() {
    return Clock ? Clock() : time(nullptr);
}

// Milliseconds to wait for something d seconds ahead: no limit beyond Max_poll, 0 when overdue.
int wait_for(int64_t d) {
    if (d > Max_poll)
        return -1;
    return d < 0 ? 0 : (int)(d * 1000);
}

void cache_time() {
    if (!Fpoll_time)
        Fpoll_time = now();
}

// The loop's one wait: poll that reports a descriptor holding a pipe remainder as readable, with
// the given signal mask in force only while it waits.
int wait_events(struct pollfd *fds, nfds_t nfds, int timeout_ms, const sigset_t *mask) {
    if (Wait)
        return Wait(fds, nfds, timeout_ms, mask);
    struct timespec ts;
    struct timespec *tp = nullptr;
    if (timeout_ms >= 0) {
        ts.tv_sec = timeout_ms / 1000;
        ts.tv_nsec = (long)(timeout_ms % 1000) * 1000000L;
        tp = &ts;
    }
    return str_ppoll(fds, nfds, tp, mask);
}

void free_slot(int i) {
    Pollfds[i].fd = -1;
    Pollfds[i].events = POLLIN;
    Pollfds[i].revents = 0;
    FpollEntry &e = Entries[i];
    memset(&e, 0, sizeof e);
    e.f.fd = -1;
    e.f.timeout = -1;
    e.saved.fd = -1;
    e.saved.timeout = -1;
    e.events = POLLIN;
}

int find_slot(int fd) {
    if (fd < 0)
        return -1;
    for (int i = 0; i < Poll_size; i++)
        if (Entries[i].f.fd == fd)
            return i;
    return -1;
}

int find_free() {
    for (int i = 0; i < Poll_size; i++)
        if (Entries[i].f.fd == -1)
            return i;
    return -1;
}

void disarm(int i) {
    FpollFields &f = Entries[i].f;
    if (f.timeout == -1)
        return;
    f.timeout = -1;
    f.deadline = 0;
    if (--Num_timeouts <= 0) {
        Num_timeouts = 0;
        Poll_time = -1;
    }
}

void fire_timeout(int i) {
    FpollFields f = Entries[i].f;
    disarm(i);
    if (f.thandler)
        f.thandler(f.targ1, f.targ2, 0);
}

// Switches the debug trace on, or off when it was on; the line is written only when it has just
// been switched on.
void debug_signal(int sig) {
    int saved = errno;
    if (Debug_chgstate(1) == 1)
        Debug_chgstate(0);
    OZK_TRACE_TRY("Caught signal %d\n", sig);
    errno = saved;
}

void fpoll_init() {
    Pollfds = static_cast<struct pollfd *>(lmcalloc(kInitialSlots, sizeof(struct pollfd)));
    Entries = static_cast<FpollEntry *>(lmcalloc(kInitialSlots, sizeof(FpollEntry)));
    if (!Pollfds || !Entries)
        SPINDLE_FATAL("init: couldn't allocate space!\n");
    Poll_size = kInitialSlots;
    for (int i = 0; i < Poll_size; i++)
        free_slot(i);
    Initialized = 1;
    if (Ini_yes_value(INI_DEBUGSIGNAL)) {
        fpoll_setsig(SIGUSR1);
        struct sigaction sa = {};
        sa.sa_handler = debug_signal;
        sigemptyset(&sa.sa_mask);
        while (sigaction(SIGUSR1, &sa, nullptr) != 0 && errno == EINTR) {
        }
    }
}

int grow_tables() {
    int size = Poll_size + kGrowSlots;
    auto *p = static_cast<struct pollfd *>(lmrealloc(Pollfds, size * sizeof(struct pollfd)));
    if (!p)
        return -1;
    Pollfds = p;
    auto *e = static_cast<FpollEntry *>(lmrealloc(Entries, size * sizeof(FpollEntry)));
    if (!e)
        return -1;
    Entries = e;
    int first = Poll_size;
    Poll_size = size;
    for (int i = first; i < size; i++)
        free_slot(i);
    return first;
}

void delsig(int sig) {
    int j = 0;
    for (int i = 0; i < SigCount; i++)
        if (SigList[i] != sig)
            SigList[j++] = SigList[i];
    for (int i = j; i < SigCount; i++)
        SigList[i] = 0;
    SigCount = j;
}

// Unlinks a pending callout and makes it the first free entry.
void remove_callout(Callout *c) {
    if (!c->func)
        return;
    if (c == tm_head.next) {
        Callout *n = c->next;
        if (n == &tm_head || !n->func) {
            Callouttime = 0;
            Poll_time = -1;
        } else {
            Callouttime = n->due;
        }
    }
    c->func = nullptr;
    c->arg = nullptr;
    c->due = 0;
    if (c == tm_tailp) {
        tm_tailp = c->prev;
    } else {
        task_dequeue(c);
        task_enqueue(tm_tailp, c);
    }
}

// What a pass that ran returns: the registered descriptors, or 1 when only callouts were left
// to wait for (the main loops go on while the result is positive).
int pass_result() {
    return Nfds > 0 ? Nfds : 1;
}

} // namespace

extern "C" {

int fpoll_add(int fd, FpollFunc handler, void *arg1, intptr_t arg2, unsigned short events) {
    // Refused, not ignored: the caller would wait for events that never come.
    if (fd < 0 || fd > FPOLL_MAX_FD) {
        errno = EBADF;
        return -1;
    }
    if (!Initialized)
        fpoll_init();
    int i = find_free();
    if (i < 0 && (i = grow_tables()) < 0)
        return -1;
    if (events) {
        Pollfds[i].events = (short)events;
        Entries[i].events = events;
    }
    Pollfds[i].fd = fd;
    Pollfds[i].revents = 0;
    FpollFields &f = Entries[i].f;
    f.fd = fd;
    f.handler = handler;
    f.arg1 = arg1;
    f.arg2 = arg2;
    Nfds++;
    return 0;
}

void fpoll_delete(int fd) {
    int i = find_slot(fd);
    if (i < 0)
        return;
    disarm(i);
    free_slot(i);
    Nfds--;
}

void fpoll_reset(void) {}

int fpoll_push(int fd, FpollFunc handler, void *arg1, intptr_t arg2, unsigned short events) {
    int i = find_slot(fd);
    if (i < 0)
        return -1;
    FpollEntry &e = Entries[i];
    e.saved = e.f;
    e.f.handler = handler;
    e.f.arg1 = arg1;
    e.f.arg2 = arg2;
    unsigned short ev = events ? events : POLLIN;
    if (ev != e.events) {
        e.events = (unsigned short)Pollfds[i].events;
        Pollfds[i].events = (short)ev;
    }
    return 0;
}

void fpoll_pop(int fd) {
    int i = find_slot(fd);
    if (i < 0)
        return;
    FpollEntry &e = Entries[i];
    if (e.saved.fd == -1)
        return;
    bool was_armed = e.f.timeout != -1;
    e.f = e.saved;
    // Keep the count of armed timeouts true to the restored fields.
    if (was_armed && e.f.timeout == -1) {
        if (--Num_timeouts <= 0) {
            Num_timeouts = 0;
            Poll_time = -1;
        }
    } else if (!was_armed && e.f.timeout != -1) {
        Num_timeouts++;
    }
    Pollfds[i].events = (short)e.events;
    e.saved.fd = -1;
}

int fpoll_timeout(int fd, FpollFunc handler, void *arg1, intptr_t arg2, int seconds) {
    cache_time();
    int i = find_slot(fd);
    if (i < 0 || seconds < 0)
        return -1;
    FpollFields &f = Entries[i].f;
    if (f.timeout == -1)
        Num_timeouts++;
    f.thandler = handler;
    f.targ1 = arg1;
    f.targ2 = arg2;
    f.timeout = seconds;
    f.deadline = Fpoll_time + seconds;
    return 0;
}

int fpoll_event(int fd, unsigned short events) {
    int i = find_slot(fd);
    if (i < 0)
        return -1;
    Pollfds[i].events = (short)events;
    if (Entries[i].saved.fd == -1)
        Entries[i].events = events;
    return 0;
}

void fpoll_setsig(int sig) {
    if (sig <= 0 || sig >= NSIG)
        return;
    for (int i = 0; i < SigCount; i++)
        if (SigList[i] == sig)
            return;
    if (SigCount >= kMaxSigs)
        return;
    SigList[SigCount++] = sig;
    svr5::sighold(sig); // from now on open only inside the loop's wait
}

void fpoll_enable_sigcld(void) {
    fpoll_setsig(SIGCHLD);
}

void fpoll_disable_sigcld(void) {
    delsig(SIGCHLD);
}

int fpoll_poll(void) {
    // Pending callouts alone keep the loop going: the pass waits for the first one.
    if (Nfds <= 0 && !Callouttime)
        return 0;
    if ((Num_timeouts || Callouttime) && !Fpoll_time)
        cache_time();

    bool deadlines = false;
    time_t base = Fpoll_time;
    if (Num_timeouts) {
        deadlines = true;
        bool first = true;
        time_t earliest = 0;
        for (int i = 0; i < Poll_size; i++) {
            const FpollFields &f = Entries[i].f;
            if (f.fd < 0 || f.timeout == -1)
                continue;
            if (f.timeout > 0 && f.deadline <= base) {
                fire_timeout(i);
                continue;
            }
            if (first || f.deadline < earliest) {
                Poll_time = wait_for((int64_t)f.deadline - (int64_t)base);
                earliest = f.deadline;
                first = false;
            }
            if (Poll_time < -1)
                Poll_time = 0;
        }
    }
    if (Callouttime) {
        int64_t d = (int64_t)Callouttime - (int64_t)(deadlines ? base : Fpoll_time);
        if (!deadlines)
            Poll_time = wait_for(d);
        else if (d <= Max_poll && (Poll_time == -1 || d * 1000 < Poll_time))
            Poll_time = wait_for(d);
        if (Poll_time < -1)
            Poll_time = 0;
    }

    // A child reaped in the last wait: let the task it woke run before waiting again.
    if (task_caughtchild) {
        task_caughtchild = 0;
        return pass_result();
    }

    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int i = 0; i < SigCount; i++)
        sigdelset(&mask, SigList[i]);

    bool yielded = task_yielded != 0;
    int wait_ms = yielded ? 0 : Poll_time;
    int n;
    int err;
    for (;;) {
        task_slot_inpoll(1);
        errno = 0;
        n = wait_events(Pollfds, (nfds_t)Poll_size, wait_ms, &mask);
        err = errno;
        if (yielded)
            task_unyield();
        else
            Fpoll_time = 0;
        task_slot_inpoll(0);
        if (n >= 0 || err != EAGAIN)
            break;
    }

    if (n > 0) {
        // Handlers may add and delete descriptors: walk by index and re-read the tables.
        for (int i = 0; i < Poll_size; i++) {
            short revents = Pollfds[i].revents;
            if (revents) {
                Pollfds[i].revents = 0;
                disarm(i);
                FpollFields f = Entries[i].f;
                if (f.handler)
                    f.handler(f.arg1, f.arg2, (unsigned short)revents);
            } else if (Poll_time == 0 && Entries[i].f.fd >= 0 && Entries[i].f.timeout == 0) {
                fire_timeout(i);
            }
        }
        return pass_result();
    }
    if (n == 0) {
        cache_time();
        time_t now_cached = Fpoll_time;
        for (int i = 0; i < Poll_size; i++) {
            const FpollFields &f = Entries[i].f;
            if (f.fd >= 0 && f.timeout != -1 && f.deadline <= now_cached)
                fire_timeout(i);
        }
        // callout_add empties the cache, which ends this loop: later due callouts run next pass.
        while (Callouttime && Fpoll_time && Callouttime <= Fpoll_time) {
            Callout *c = tm_head.next;
            CalloutFunc func = c->func;
            void *arg = c->arg;
            remove_callout(c);
            if (func)
                func(arg);
        }
        return pass_result();
    }
    if (err == EINTR)
        return pass_result();
    return -1;
}

Callout *callout_add(CalloutFunc func, void *arg, int delay, time_t when) {
    if (!func)
        return nullptr;
    cache_time();
    time_t due;
    if (delay) {
        due = Fpoll_time + delay;
    } else {
        if (when < Fpoll_time)
            return nullptr;
        due = when;
    }
    Callout *c = tm_tailp->next;
    if (c == &tm_head) {
        auto *block = static_cast<Callout *>(lmcalloc(kCalloutBlock, sizeof(Callout)));
        if (!block)
            return nullptr;
        for (int k = 0; k < kCalloutBlock; k++)
            task_enqueue(tm_tailp, &block[k]);
        c = &block[kCalloutBlock - 1];
    }
    task_dequeue(c);
    c->func = func;
    c->arg = arg;
    c->due = due;
    Callout *p = tm_head.next;
    while (p != &tm_head && p->func && p->due <= due)
        p = p->next;
    task_enqueue(p->prev, c);
    if (c->prev == tm_tailp)
        tm_tailp = c;
    if (tm_head.next == c)
        Callouttime = due;
    Fpoll_time = 0;
    return c;
}

void callout_deleteid(Callout *id) {
    if (!id)
        return;
    Callout *c = tm_head.next;
    while (c != &tm_head && c != id)
        c = c->next;
    if (c != &tm_head)
        remove_callout(c);
}

void callout_deletefunc(CalloutFunc func) {
    Callout *c = tm_head.next;
    while (c != &tm_head && c->func != func)
        c = c->next;
    if (c != &tm_head)
        remove_callout(c);
}

void fpoll_test_hooks(FpollClock clock, FpollWait wait) {
    Clock = clock;
    Wait = wait;
}

int fpoll_test_poll_time(void) {
    return Poll_time;
}
int fpoll_test_poll_size(void) {
    return Poll_size;
}
int fpoll_test_nfds(void) {
    return Nfds;
}

int fpoll_test_siglist(int *out, int room) {
    for (int i = 0; i < SigCount && i < room; i++)
        out[i] = SigList[i];
    return SigCount;
}

} // extern "C"
