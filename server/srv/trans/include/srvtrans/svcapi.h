// The service calls of remote administration and this process's cache of ozk.ctrl's service
// table. The cache changes only through ozk.ctrl: it is read again whenever the suite's service
// change counter has moved since it was read.
#pragma once

#include <stdint.h>

#include "svc/svcrec.h"

struct SmbRequest;

// Brings the cache up to date (one _mcp_GETSVC when the table changed): 0, or -1 when ozk.ctrl
// cannot be asked or memory fails.
int svc_refresh(SmbRequest *req);
// The refreshed cache's record of a name (without case), or null; valid until the next refresh.
const ServiceRecord *svc_find(SmbRequest *req, const char *name);
// Records of the refreshed cache, all of them: svc_list's first and those that follow it.
int svc_total(SmbRequest *req);
// Records of the cache whose install state is not 0.
int svc_count(SmbRequest *req);
// Marks the cache stale: the next refresh reads the table again.
void svc_invalidate(void);
// The refreshed cache's first record (the others follow in cache order), or null.
const ServiceRecord *svc_list(SmbRequest *req);
// Stores a record in ozk.ctrl's table (_mcp_SETSVC; the display name filled in for the known
// services) and marks the cache stale: 0, or -1 when the record cannot be packed or sent.
int svc_update(SmbRequest *req, ServiceRecord *rec);
// The current form of one record from ozk.ctrl, which answers once the record differs from the
// one sent (or its wait ran out): 0 with *out pointing into *block, which the caller frees with
// lmfree; -1 when the answer is missing or not one whole record.
int svc_fetch(SmbRequest *req, const ServiceRecord *rec, ServiceRecord *out, unsigned char **block);
// Runs the program a [services] key names under the service directory and waits for it:
// 0, 2185 no such key, 2188 no program, 2140 the program failed.
int svc_start(SmbRequest *req, const char *name);
// Installs (starts) a service: 0, 5, 2140, 2182 already installed, or svc_start's status.
int svc_install(SmbRequest *req, const char *name);
// Interrogates (0), pauses (1), continues (2) or stops (3) a service. On success *out is the
// answered record; when *owned is set the record lies in that block, which the caller frees
// with lmfree, else it points into the cache. A process is signalled only while it runs the
// service's program (SERVER: the control daemon holding its lock).
int svc_control(SmbRequest *req, const char *name, int opcode, int arg, ServiceRecord *out,
                unsigned char **owned);

// The exchange with ozk.ctrl: one message (payload may be empty) and, for a message that
// waits, its answer (valid until the task's next exchange). 0 or -1. Tests put a double here.
extern int (*svc_ctrlsend)(int type, const void *payload, uint32_t len,
                           const unsigned char **answer, uint32_t *alen);

// API 39, NetServiceEnum: the installed services of the cache.
int rap_serviceenum(SmbRequest *req);
// API 40, NetServiceInstall: the record answered in an 88-byte reply parameter block.
int rap_serviceinstall(SmbRequest *req);
// API 41, NetServiceControl: the low bytes of opcode and argument; a level-2 record.
int rap_servicecontrol(SmbRequest *req);
// API 96, NetServiceGetInfo.
int rap_servicegetinfo(SmbRequest *req);

extern "C" {
// The service-control access check: desired access on the named service (service 1) or service
// database (service 0) for the running task's caller. 0 granted, 5 refused, 8 or 31 on failure.
// Built by the service-control managers (rpcsvc).
int ScAccessCheckByName(const char *name, uint32_t access, int service);
}
