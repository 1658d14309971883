// Work a request leaves for after its reply, and the access-denial alert counter.
#include <stdio.h>
#include <time.h>

#include "core/alerts.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"

namespace {

// Each slot is copied and cleared before its function runs, so work deferred by that function
// finds a free slot and waits there for the next run.
void defer_run(SmbRequest *req) {
    for (DeferEntry &e : req->defer) {
        DeferEntry d = e;
        e = DeferEntry{};
        if (d.fn)
            d.fn(d.arg);
    }
}

int defer_add(SmbRequest *req, DeferFunc fn, void *arg, int mode) {
    // With no request to wait for, mode 1 work runs at once and gives 1; other modes are refused.
    if (!req) {
        if (mode != 1)
            return -1;
        fn(arg);
        return 1;
    }
    for (DeferEntry &e : req->defer)
        if (!e.fn) {
            e = DeferEntry{fn, arg, mode};
            return 0;
        }
    // With the slots full, pending work runs early to make room.
    defer_run(req);
    req->defer[0] = DeferEntry{fn, arg, mode};
    return 0;
}

// Only mode 1 work still runs here; other entries are cleared without a call.
void defer_drop(SmbRequest *req) {
    for (DeferEntry &e : req->defer) {
        DeferEntry d = e;
        e = DeferEntry{};
        if (d.fn && d.mode == 1)
            d.fn(d.arg);
    }
}

} // namespace

const DeferOps Defer = {defer_add, defer_run, defer_drop};

extern "C" void erroralert_count(void) {
    if (!Scnts || !Acnts)
        return;
    srv_count(SC_PERMERRORS, 1);
    uint32_t n = shm_get32(Acnts + SRV_AC_ACCESSCOUNT) + 1;
    shm_put32(Acnts + SRV_AC_ACCESSCOUNT, n);
    if (n < shm_get32(Scnts + SC_ACCESSALERT))
        return;
    uint32_t now = uint32_t(time(nullptr));
    shm_put32(Acnts + SRV_AC_ACCESSCOUNT, 0);
    char count[16], minutes[16];
    snprintf(count, sizeof count, "%u", n);
    // Minutes begun are counted: 130 seconds since the last alert are sent as 3.
    snprintf(minutes, sizeof minutes, "%u", (now - shm_get32(Acnts + SRV_AC_ACCESSTIME)) / 60 + 1);
    shm_put32(Acnts + SRV_AC_ACCESSTIME, now);
    ServerAlertRaise(3004, count, minutes, (char *)nullptr);
}
