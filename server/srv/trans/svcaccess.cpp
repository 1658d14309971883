// Access checks on services for the service calls of remote administration.
#include "srvtrans/svcapi.h"

#include <stdio.h>
#include <string.h>

#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"

// The check against the service's (or service database's) descriptor in the ACL store, which a
// service without a descriptor of its own inherits from the object type's. A unit of its own, so
// that a program (or a test) with its own check takes that one instead; the service-control
// interface's check replaces this one when it is built.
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
