// The Acl API: the suite's interface to the protection of files, shares and administrative APIs,
// the check services make on their own operations, and the initial descriptors of the
// directories and shares services protect.
#include <string.h>

#include "core/alloc.h"
#include "core/ntstring.h"
#include "core/shmem.h"
#include "secpriv.h"
#include "secstore/acl.h"

using namespace sec;

// The session of the running task, from the task library (none outside a task).
extern "C" void *task_QuerySStructPtr(void);

namespace {

// Passes the Acl calls on to the Ntacl layer, mostly unchanged, and adds the choice of subject and
// the building of paths. For a check on a service's own operation, the subject comes from an
// override, from the running task's session or from a fixed default, and the operation is turned
// into a path that goes through the same access check as a file. The setup functions build a
// descriptor from a table of entries and assign it as the system subject. The state kept here is
// process-wide and has no lock of its own.
bool initialised;
AclSessionSubjectFunction session_subject;
// Borrowed, not owned: the subject must stay valid until the override is replaced.
SUBJECT_CONTEXT *subject_override;

const char kApiPrefix[] = "/$Vorlith-API/";
const char kSharePrefix[] = "/$SHARE/file/";
// Counts the terminator as well.
constexpr size_t kShareBuffer = 500;

} // namespace

extern "C" {

// Further calls succeed without doing anything, and their mode is ignored. The flag is set only
// after a successful open, so a failed one can be tried again.
NTSTATUS AclOpen(uint32_t mode) {
    if (initialised)
        return STATUS_SUCCESS;
    if (!SepVariableInitialization())
        return STATUS_UNSUCCESSFUL;
    NtaclInitialize();
    NTSTATUS st = NtaclOpen(mode);
    initialised = st == STATUS_SUCCESS;
    return st;
}

NTSTATUS AclClose(void) {
    // Cleared even if the close below fails, so the next AclOpen goes through the whole start
    // again.
    initialised = false;
    return NtaclClose();
}

BOOLEAN AclAccessCheck(const char *path, FSI_pathid *name, SUBJECT_CONTEXT *subject,
                       ACCESS_MASK desired, BOOLEAN is_directory, const GENERIC_MAPPING *mapping,
                       ACCESS_MASK previously, ACCESS_MASK *granted, NTSTATUS *status,
                       uint8_t audit[2]) {
    // The layer below gets specific rights only, so generic bits are translated with the caller's
    // mapping first.
    desired = GenericMaskToSpecificMask(desired, mapping);
    return NtaclAccessCheck(path, name, subject, desired, is_directory, mapping, previously,
                            granted, status, audit);
}

NTSTATUS AclAssignSD(const char *path, FSI_pathid *name, FSI_fid *file, SUBJECT_CONTEXT *subject,
                     PSECURITY_DESCRIPTOR creator, BOOLEAN is_directory,
                     const GENERIC_MAPPING *mapping, BOOLEAN skip_checks) {
    return NtaclAssignSD(path, name, file, subject, creator, is_directory, mapping, skip_checks);
}

NTSTATUS AclSetSD(const char *path, FSI_pathid *name, FSI_fid *file, SUBJECT_CONTEXT *subject,
                  uint32_t info, PSECURITY_DESCRIPTOR modification, BOOLEAN is_directory,
                  const GENERIC_MAPPING *mapping) {
    return NtaclSetSD(path, name, file, subject, info, modification, is_directory, mapping);
}

NTSTATUS AclQuerySD(const char *path, FSI_pathid *name, FSI_fid *file, SUBJECT_CONTEXT *subject,
                    uint32_t info, PSECURITY_DESCRIPTOR *out, BOOLEAN is_directory,
                    const GENERIC_MAPPING *mapping) {
    return NtaclQuerySD(path, name, file, subject, info, out, is_directory, mapping);
}

NTSTATUS AclQueryExistingSD(const char *path, FSI_pathid *name, FSI_fid *file,
                            SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR *out,
                            BOOLEAN, const GENERIC_MAPPING *) {
    return NtaclQueryExistingSD(path, name, file, subject, info, out);
}

NTSTATUS AclDeleteSD(const char *path, FSI_pathid *, FSI_fid *, SUBJECT_CONTEXT *) {
    return NtaclDeleteSD(path);
}

// Gives one path per call, with the place kept in the caller's state, which has to start in phase
// 0. At the end the phase becomes 1, and later calls keep answering that there are no more
// entries. The path buffer needs ACL_MAX_PATH + 1 bytes.
NTSTATUS AclEnumerateSD(void *, ACL_ENUM_STATE *state, char *path) {
    switch (state->Phase) {
    case 0: {
        void *record = nullptr;
        char *p = nullptr;
        NTSTATUS st =
            VapfEnumerateSDAsBlob(&state->Position, &record, &p, nullptr, nullptr, nullptr);
        if (st == STATUS_NO_MORE_ENTRIES) {
            state->Phase = 1;
            state->Position = 0;
            return st;
        }
        if (st != STATUS_SUCCESS)
            return st;
        size_t n = strnlen(p, ACL_MAX_PATH);
        memcpy(path, p, n);
        path[n] = 0;
        // Freed only now that the path has been copied out; p gets no free of its own.
        lmfree(record);
        return STATUS_SUCCESS;
    }
    case 1:
        return STATUS_NO_MORE_ENTRIES;
    default:
        return STATUS_OBJECT_NAME_COLLISION;
    }
}

BOOLEAN AclpPathnameOK(const char *path) {
    if (!path)
        return 0;
    // Looking one byte past the limit is enough to notice a path that is too long without
    // measuring all of it.
    size_t n = strnlen(path, ACL_MAX_PATH + 1);
    if (n == 0 || n > ACL_MAX_PATH)
        return 0;
    if (strstr(path, "//") || strstr(path, "/./") || strstr(path, "/../"))
        return 0;
    // A last component "." or ".." names another object than the path's parents lead to.
    const char *last = strrchr(path, '/');
    // Without a slash the whole text is the last component. A path such as /a/.. has no slash
    // after the dots, so the search above misses it and this check refuses it.
    last = last ? last + 1 : path;
    return strcmp(last, ".") != 0 && strcmp(last, "..") != 0;
}

void AclSetSessionSubjectFunction(AclSessionSubjectFunction fn) {
    session_subject = fn;
}

// Returns the earlier override so that the caller can put it back, which lets such uses nest. Null
// ends the override.
SUBJECT_CONTEXT *AclSetSubjectOverride(SUBJECT_CONTEXT *subject) {
    SUBJECT_CONTEXT *before = subject_override;
    subject_override = subject;
    return before;
}

SUBJECT_CONTEXT *AclCurrentSubject(void) {
    if (subject_override)
        return subject_override;
    // A process that serves no sessions does only its own work.
    if (!session_subject)
        return &SeSystemSubject;
    SUBJECT_CONTEXT *s = session_subject(task_QuerySStructPtr());
    // A task whose session gives no subject is treated as anonymous, not as the system, so a
    // missing session does not bring more rights.
    return s ? s : &SeAnonymousSubject;
}

// Anything that keeps the check from being made, such as a missing name, a path that is too long
// or a lack of memory, gives 0 and so denies access. The caller learns only yes or no; the granted
// mask and the status are dropped.
BOOLEAN ApiAccessCheckAndAudit(const char *family, const char *name, ACCESS_MASK desired,
                               const GENERIC_MAPPING *mapping) {
    if (!family || !name)
        return 0;
    SUBJECT_CONTEXT *subject = AclCurrentSubject();
    // Adds up the prefix without its terminator, the family, one byte between and the name. The
    // buffer below has one byte more than this limit, for the terminator.
    if (sizeof kApiPrefix - 1 + strlen(family) + 1 + strlen(name) > ACL_MAX_PATH)
        return 0;
    char *path = (char *)lmmalloc(ACL_MAX_PATH + 1);
    if (!path)
        return 0;
    RtlCreateApiPathBuffer(path, family, name);
    ACCESS_MASK granted = 0;
    NTSTATUS status = 0;
    uint8_t audit[2];
    BOOLEAN ok =
        AclAccessCheck(path, nullptr, subject, desired, 0, mapping, 0, &granted, &status, audit);
    lmfree(path);
    return ok;
}

NTSTATUS SetupFilePathSecurity(const char *path, const ACE_TEMPLATE *table, uint32_t count,
                               PSID owner, PSID group) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st = NetpCreateSecurityDescriptor(table, count, owner, group, &sd);
    if (st != STATUS_SUCCESS)
        return st;
    // Assigned as the system subject and for a directory. The descriptor is a temporary of this
    // function and is freed whether or not the assignment succeeds.
    st = AclAssignSD(path, nullptr, nullptr, &SeSystemSubject, sd, 1, &SepFileMapping, 0);
    lmfree(sd);
    return st;
}

void SetupShareSD(const char *share, const ACE_TEMPLATE *table, uint32_t count) {
    // The prefix has 13 characters, so a share name of 486 gives 499 and fits with its terminator,
    // while one of 487 gives 500 and is turned away without a message.
    if (!share || sizeof kSharePrefix - 1 + strlen(share) >= kShareBuffer)
        return;
    char *path = (char *)lmmalloc(kShareBuffer);
    if (!path)
        return;
    RtlCreateShareAclPath(path, share);
    // The switch is kept for the programs that read it; the store lock is the same either way.
    if (!scnts_attached())
        VapfUseSharedMemoryLocking = Shmem_attach() == 0 && scnts_attached() ? 1 : 0;
    // The local system is both owner and group. This function returns nothing, so a caller that
    // must know whether the descriptor was stored has to query it.
    SetupFilePathSecurity(path, table, count, SeLocalSystemSid, SeLocalSystemSid);
    lmfree(path);
}

} // extern "C"
