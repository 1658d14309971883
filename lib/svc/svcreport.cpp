// svc_report: one service status record with this process's id, sent to the service mailslot.
#include "svc/svcreport.h"

#include "core/annc.h"
#include "core/debug.h"

#include <stdint.h>
#include <unistd.h>

extern "C" void svc_report(const char *name, int status) {
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, name, status, 0, (uint32_t)getpid(), nullptr);
    int rc = NetServiceStatus(rec, SVCSTATUS_SIZE);
    if (rc != 0)
        OZK_TRACE("svc_report: report of %s: %d\n", name, rc);
}
