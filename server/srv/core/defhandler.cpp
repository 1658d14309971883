// The handler of every command code the server does not serve: the request is logged and refused
// with ERRSRV 22.
#include <stdio.h>

#include "core/debug.h"
#include "secstore/eventlog.h"
#include "srvsmb/smbwork.h"

namespace {

// Traces under the source name "notdone" so that the debug pattern can pick these lines alone.
void trace_notdone(uint8_t cmd) {
    if (__atomic_load_n(&_lgstate, __ATOMIC_RELAXED) != 0 && Debug_filter("notdone", __LINE__)) {
        fprintf(_lg, "No function allowed for com %x\n", cmd);
        Debug_flush();
    }
}

} // namespace

void smb_notdone(SmbRequest *req) {
    trace_notdone(req->command);
    uint32_t n = req->recvlen < 52 ? req->recvlen : 52;
    const char *client =
        req->session && req->session->clientname[0] ? req->session->clientname : "UNKNOWN";
    SrvErrorLogWrite(6280, req->request, n, client, 1);
    req->rwordcount = 0;
    seterror(0xC0982016, 2, 22);
}
