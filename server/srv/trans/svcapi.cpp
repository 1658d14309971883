// Services for remote administration: the per-process cache of ozk.ctrl's service table and the
// service calls that read it.
#include "srvtrans/svcapi.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/raprecord.h"
#include "srvtrans/transreq.h"

namespace {

constexpr uint32_t kTail = 80; // zero bytes behind the copied table end the walk
constexpr uint32_t kInstallMask = 0x3;
// Fixed record sizes of levels 0, 1 and 2.
constexpr uint16_t kFixed[3] = {16, 24, 88};

// The cache: ozk.ctrl's answer, its records in pointer form (pointing into the block) and the
// change count it was read at.
struct Cache {
    unsigned char *block = nullptr;
    std::vector<ServiceRecord> recs;
    uint32_t gen = 0;
    bool valid = false;
} cache;

uint32_t change_count() {
    return Scnts ? shm_get32(Scnts + SC_SVCCHANGE) : 0;
}

uint32_t ld32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

// A service name of 1 to 15 characters, or null.
const char *service_name(const SmbRequest *req, uint32_t at) {
    uint32_t ref = rap_arg32(req, at);
    const char *name = ref ? rap_resolvetext(req, ref) : nullptr;
    if (!name || !*name || strlen(name) > 15)
        return nullptr;
    return name;
}

} // namespace

int svc_refresh(SmbRequest *) {
    uint32_t now = change_count();
    if (cache.valid && cache.block && cache.gen == now)
        return 0;
    McpPiece none[1] = {{0, nullptr}};
    if (mcpsend(_mcp_GETSVC, none, nullptr) != 0)
        return -1;
    const McpReply *r = mcpreply();
    if (!r || r->length < 0 || (r->length > 0 && !r->payload))
        return -1;
    uint32_t len = uint32_t(r->length);
    unsigned char *block = static_cast<unsigned char *>(lmmalloc(len + kTail));
    if (!block)
        return -1;
    if (len)
        memcpy(block, r->payload, len);
    memset(block + len, 0, kTail);
    std::vector<ServiceRecord> recs;
    // Records follow each other by their length; a length of 0, or one that leaves the answer,
    // ends the walk.
    for (uint32_t at = 0; at + SVC_FIXED <= len;) {
        uint32_t n = ld32(block + at);
        if (n == 0 || n > len - at)
            break;
        ServiceRecord rec;
        if (svc_unpack(block + at, n, &rec) != 0)
            break;
        recs.push_back(rec);
        at += n;
    }
    lmfree(cache.block);
    cache.block = block;
    cache.recs.swap(recs);
    cache.gen = now;
    cache.valid = true;
    return 0;
}

const ServiceRecord *svc_find(SmbRequest *req, const char *name) {
    if (!name || svc_refresh(req) != 0)
        return nullptr;
    for (const ServiceRecord &r : cache.recs)
        if (strcasecmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

int svc_count(SmbRequest *req) {
    if (svc_refresh(req) != 0)
        return 0;
    int n = 0;
    for (const ServiceRecord &r : cache.recs)
        n += (r.status & kInstallMask) != 0;
    return n;
}

void svc_invalidate(void) {
    cache.valid = false;
}

int rap_servicegetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = service_name(req, b);
    if (!name)
        return rap_replystatus(req, 87);
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    if (level > 2)
        return rap_replystatus(req, 124);
    if (ScAccessCheckByName(name, level == 0 ? 0x1 : 0x4, 1) != 0)
        return rap_replystatus(req, 5);
    if (svc_refresh(req) != 0)
        return rap_replystatus(req, 2140);
    const ServiceRecord *s = svc_find(req, name);
    if (!s || (s->status & kInstallMask) == 0)
        return rap_replystatus(req, 2184);
    RapRecord r;
    r.b(s->name, 16);
    if (level >= 1) {
        r.w(uint16_t(s->status));
        r.d(s->code);
        r.w(uint16_t(s->pid));
    }
    if (level == 2)
        r.b(s->text ? s->text : "", 64);
    return rap_replyrecord(req, {kFixed[level]}, buflen ? &r : nullptr);
}

// The check against the service's (or service database's) descriptor in the ACL store, which a
// service without a descriptor of its own inherits from the object type's. The service-control
// interface's own check replaces this one when it is built.
extern "C" int ScAccessCheckByName(const char *name, uint32_t access, int service) {
    if (!name || strlen(name) > 71)
        return 31;
    SUBJECT_CONTEXT *subject = AdtCurrentSubject();
    if (!subject)
        subject = &SeSystemSubject;
    char path[1024];
    snprintf(path, sizeof path, "/SC Manager Audit/%s/%s",
             service ? "SERVICE OBJECT" : "SC_MANAGER OBJECT", name);
    const GENERIC_MAPPING *mapping = service ? &ScServiceObjectMapping : &ScManagerObjectMapping;
    ACCESS_MASK granted = 0;
    NTSTATUS status = 0;
    uint8_t audit[2];
    BOOLEAN ok =
        AclAccessCheck(path, nullptr, subject, access, 0, mapping, 0, &granted, &status, audit);
    return ok && status == 0 ? 0 : 5;
}
