// The file ACL store and the Acl API: one self-relative security descriptor per path in the blob
// file <root>/datafiles/acl (type 0), the NT-style semantics of files, shares and administrative
// APIs on top of it (a path without its own descriptor inherits from its nearest stored
// ancestor), and the checks services make with it.
//
// Results are NT statuses unless said otherwise; returned buffers are lmmalloc'd and the
// caller's.
#pragma once

#include <stdint.h>

#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "secstore/security.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longest path the store keeps, in characters without the NUL.
#define ACL_MAX_PATH 1024

// ---- ACL store ----------------------------------------------------------------------------

// Kept for the programs that set it before opening the store; every process locks the store
// with the blob store lock, whatever its value.
extern int VapfUseSharedMemoryLocking;

NTSTATUS VapfOpen(void);
// report null: the check's report goes to /dev/null.
NTSTATUS VapfOpenWithCheck(BOOLEAN create, FILE *report);
NTSTATUS VapfCreate(void);
NTSTATUS VapfClose(void);
// 0x40000000 when the path already has a record (the old one is kept).
NTSTATUS VapfStoreSD(const char *path, PSECURITY_DESCRIPTOR sd, uint32_t length, uint32_t typeword);
NTSTATUS VapfReplaceSD(const char *path, PSECURITY_DESCRIPTOR sd, uint32_t length,
                       uint32_t typeword);
NTSTATUS VapfFetchSD(const char *path, PSECURITY_DESCRIPTOR *sd, uint32_t *length,
                     uint32_t *typeword);
NTSTATUS VapfDeleteSD(const char *path);
// The stored bytes of a path's descriptor whatever their validity (a damaged descriptor that
// VapfFetchSD refuses with 0xC0000079), for the store's checker; free with lmfree.
NTSTATUS VapfFetchStoredSD(const char *path, PSECURITY_DESCRIPTOR *sd, uint32_t *length);
// *record is the whole record (free with lmfree); path and sd point into it. The descriptor of
// a record whose path is sound may be damaged: check it with RtlValidSelfRelativeSDLength.
NTSTATUS VapfEnumerateSDAsBlob(uint32_t *position, void **record, char **path,
                               PSECURITY_DESCRIPTOR *sd, uint32_t *length, uint32_t *typeword);

// The figures of the store file: its size, its free and all 128-byte data fragments, and the
// number of descriptors stored.
typedef struct _VAPF_STORE_STATISTICS {
    uint64_t FileSize;
    uint32_t FreeFragments;
    uint32_t TotalFragments;
    uint32_t Records;
} VAPF_STORE_STATISTICS;
NTSTATUS VapfStoreStatistics(VAPF_STORE_STATISTICS *out);

// ---- File ACL semantics -------------------------------------------------------------------

struct FSI_pathid;
struct FSI_fid;

typedef NTSTATUS (*NtaclSetUnixOwnerFromSidFunction)(struct FSI_pathid *name, struct FSI_fid *file,
                                                     PSID owner, SECURITY_TOKEN *token);
// sid is a buffer of 68 bytes.
typedef NTSTATUS (*NtaclGetSidOfUnixOwnerFunction)(struct FSI_pathid *name, struct FSI_fid *file,
                                                   SECURITY_TOKEN *token, void *sid,
                                                   BOOLEAN for_access_check);

NTSTATUS NtaclOpen(uint32_t mode);
NTSTATUS NtaclClose(void);
NTSTATUS NtaclInitialize(void);
BOOLEAN NtaclAccessCheck(const char *path, struct FSI_pathid *name, SUBJECT_CONTEXT *subject,
                         ACCESS_MASK desired, BOOLEAN is_directory, const GENERIC_MAPPING *mapping,
                         ACCESS_MASK previously, ACCESS_MASK *granted, NTSTATUS *status,
                         uint8_t audit[2]);
NTSTATUS NtaclAssignSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                       SUBJECT_CONTEXT *subject, PSECURITY_DESCRIPTOR creator, BOOLEAN is_directory,
                       const GENERIC_MAPPING *mapping, BOOLEAN skip_checks);
NTSTATUS NtaclSetSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                    SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR modification,
                    BOOLEAN is_directory, const GENERIC_MAPPING *mapping);
NTSTATUS NtaclQuerySD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                      SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR *out,
                      BOOLEAN is_directory, const GENERIC_MAPPING *mapping);
NTSTATUS NtaclQueryExistingSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                              SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR *out);
NTSTATUS NtaclDeleteSD(const char *path);
NTSTATUS NtaclSetSetUnixOwnerFromSidFunction(NtaclSetUnixOwnerFromSidFunction fn);
NTSTATUS NtaclSetGetSidOfUnixOwnerFunction(NtaclGetSidOfUnixOwnerFunction fn);
NTSTATUS NtaclSetUnixOwnerFromSid(struct FSI_pathid *name, struct FSI_fid *file, PSID owner,
                                  SECURITY_TOKEN *token);
NTSTATUS NtaclGetSidOfUnixOwner(struct FSI_pathid *name, struct FSI_fid *file,
                                SECURITY_TOKEN *token, void *sid, BOOLEAN for_access_check);
NTSTATUS DefaultSetUnixOwnerFromSidFunction(struct FSI_pathid *name, struct FSI_fid *file,
                                            PSID owner, SECURITY_TOKEN *token);
NTSTATUS DefaultGetSidOfUnixOwnerFunction(struct FSI_pathid *name, struct FSI_fid *file,
                                          SECURITY_TOKEN *token, void *sid,
                                          BOOLEAN for_access_check);

// ---- Acl API ------------------------------------------------------------------------------

typedef struct _ACL_ENUM_STATE {
    uint32_t Phase;
    uint32_t Position;
} ACL_ENUM_STATE;

// mode: 0 open, 1 open with check, creating a missing store, 2 create empty.
NTSTATUS AclOpen(uint32_t mode);
NTSTATUS AclClose(void);
BOOLEAN AclAccessCheck(const char *path, struct FSI_pathid *name, SUBJECT_CONTEXT *subject,
                       ACCESS_MASK desired, BOOLEAN is_directory, const GENERIC_MAPPING *mapping,
                       ACCESS_MASK previously, ACCESS_MASK *granted, NTSTATUS *status,
                       uint8_t audit[2]);
NTSTATUS AclAssignSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                     SUBJECT_CONTEXT *subject, PSECURITY_DESCRIPTOR creator, BOOLEAN is_directory,
                     const GENERIC_MAPPING *mapping, BOOLEAN skip_checks);
NTSTATUS AclSetSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                  SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR modification,
                  BOOLEAN is_directory, const GENERIC_MAPPING *mapping);
NTSTATUS AclQuerySD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                    SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR *out,
                    BOOLEAN is_directory, const GENERIC_MAPPING *mapping);
NTSTATUS AclQueryExistingSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                            SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR *out,
                            BOOLEAN is_directory, const GENERIC_MAPPING *mapping);
NTSTATUS AclDeleteSD(const char *path, struct FSI_pathid *name, struct FSI_fid *file,
                     SUBJECT_CONTEXT *subject);
// path receives at least ACL_MAX_PATH + 1 bytes.
NTSTATUS AclEnumerateSD(void *unused, ACL_ENUM_STATE *state, char *path);
BOOLEAN AclpPathnameOK(const char *path);

// The subject of the session a task serves, from the structure the task registered with the
// task library (null when it registered none); a serving process installs it.
typedef SUBJECT_CONTEXT *(*AclSessionSubjectFunction)(void *session);
void AclSetSessionSubjectFunction(AclSessionSubjectFunction fn);
// The subject API checks and audits are made for: the override when one is set; in a process
// without the session function SeSystemSubject; else the session's subject, or
// SeAnonymousSubject when the function gives none.
SUBJECT_CONTEXT *AclCurrentSubject(void);
// Sets the override for work the process does on its own behalf (null ends it) and returns the
// one before. It holds for every task: set it only around work that does not give up the
// processor.
SUBJECT_CONTEXT *AclSetSubjectOverride(SUBJECT_CONTEXT *subject);
BOOLEAN ApiAccessCheckAndAudit(const char *family, const char *name, ACCESS_MASK desired,
                               const GENERIC_MAPPING *mapping);

NTSTATUS SetupFilePathSecurity(const char *path, const ACE_TEMPLATE *table, uint32_t count,
                               PSID owner, PSID group);
void SetupShareSD(const char *share, const ACE_TEMPLATE *table, uint32_t count);

#ifdef __cplusplus
}
#endif
