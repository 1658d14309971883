// Preloaded into a tool by its tests: OZKTEST_BLOB_FAULT_LIMIT=n arms the store's fault point
// (the process exits before its n-th change of a store file), and OZKTEST_FAIL_DELETE makes
// every AclDeleteSD fail without touching the store.
#include <dlfcn.h>
#include <stdlib.h>

#include "secstore/acl.h"
#include "secstore/blob.h"

__attribute__((constructor)) static void arm_faults() {
    if (const char *limit = getenv("OZKTEST_BLOB_FAULT_LIMIT"))
        BlobFaultSetLimit(atol(limit));
}

extern "C" NTSTATUS AclDeleteSD(const char *path, FSI_pathid *name, FSI_fid *file,
                                SUBJECT_CONTEXT *subject) {
    if (getenv("OZKTEST_FAIL_DELETE"))
        return STATUS_UNSUCCESSFUL;
    auto next = reinterpret_cast<decltype(&AclDeleteSD)>(dlsym(RTLD_NEXT, "AclDeleteSD"));
    return next ? next(path, name, file, subject) : STATUS_UNSUCCESSFUL;
}
