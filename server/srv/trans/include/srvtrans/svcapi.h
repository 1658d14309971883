// The service calls of remote administration and this process's cache of ozk.ctrl's service
// table. The cache changes only through ozk.ctrl: it is read again whenever the suite's service
// change counter has moved since it was read.
#pragma once

#include <stdint.h>

#include "srvsmb/svcrec.h"

struct SmbRequest;

// Brings the cache up to date (one _mcp_GETSVC when the table changed): 0, or -1 when ozk.ctrl
// cannot be asked or memory fails.
int svc_refresh(SmbRequest *req);
// The refreshed cache's record of a name (without case), or null; valid until the next refresh.
const ServiceRecord *svc_find(SmbRequest *req, const char *name);
// Records of the cache whose install state is not 0.
int svc_count(SmbRequest *req);
// Marks the cache stale: the next refresh reads the table again.
void svc_invalidate(void);

// API 96, NetServiceGetInfo.
int rap_servicegetinfo(SmbRequest *req);

extern "C" {
// The service-control access check: desired access on the named service (service 1) or service
// database (service 0) for the running task's caller. 0 granted, 5 refused, 8 or 31 on failure.
// Weak: the service-control manager's own check takes its place.
int ScAccessCheckByName(const char *name, uint32_t access, int service);
}
