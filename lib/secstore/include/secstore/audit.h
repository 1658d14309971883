// Audit: the audit policy (private or in the shared segment at SC_AUDITPOLICY), the audit parameter
// array and its marshalled block, the writer that turns it into a Security-log record, the
// access-name and privilege strings, the generators of system, logon, account and policy
// events, and the object and privilege audit alarms.
//
// Results are NT statuses unless said otherwise.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstring.h"
#include "secstore/acl.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Policy ---------------------------------------------------------------------------------

// Policy indexes of the categories; the record category is the index + 1.
#define AUDIT_CATEGORY_SYSTEM 0
#define AUDIT_CATEGORY_LOGON 1
#define AUDIT_CATEGORY_OBJECT_ACCESS 2
#define AUDIT_CATEGORY_PRIVILEGE_USE 3
#define AUDIT_CATEGORY_DETAILED_TRACKING 4
#define AUDIT_CATEGORY_POLICY_CHANGE 5
#define AUDIT_CATEGORY_ACCOUNT_MANAGEMENT 6
#define AUDIT_CATEGORY_COUNT 7

#define AUDIT_POLICY_SUCCESS 0x1u
#define AUDIT_POLICY_FAILURE 0x2u

// 32 bytes: auditing on, then the policy word of each category (little-endian words).
#define AUDIT_POLICY_CONTROL_SIZE 32

// Returns 1, or 0 when the private control cannot be allocated.
int AdtInitialize(void *segment_base, int buffering);
void AdtInitializeControl(void *control);
BOOLEAN AdtEventOnSuccess(uint32_t category);
BOOLEAN AdtEventOnFailure(uint32_t category);
BOOLEAN AdtAuditingEvent(uint32_t category);
BOOLEAN AdtAuditingEnabled(void);
BOOLEAN AdtAuditingDisabled(void);
BOOLEAN AdtUseAuditBuffering(void);
BOOLEAN AdtAuditThisEvent(uint32_t category, const BOOLEAN *access_granted);
// The control in use (private or the segment's).
uint8_t *AdtPolicyControl(void);

// The subject of the session the current task serves, as AclCurrentSubject gives it. Setting
// the hook sets the Acl API's too.
void AdtSetSessionSubjectFunction(AclSessionSubjectFunction fn);
SUBJECT_CONTEXT *AdtCurrentSubject(void);

// ---- Parameter array ------------------------------------------------------------------------

#define SE_MAX_AUDIT_PARAMETERS 24
#define SE_MAX_AUDIT_STRINGS 30

enum {
    SeAdtParmTypeNone = 0,
    SeAdtParmTypeString = 1,
    SeAdtParmTypeFileSpec = 2,
    SeAdtParmTypeUlong = 3,
    SeAdtParmTypeSid = 4,
    SeAdtParmTypeLogonId = 5,
    SeAdtParmTypeNoLogonId = 6,
    SeAdtParmTypeAccessMask = 7,
    SeAdtParmTypePrivs = 8,
};

#define SE_ADT_PARAMETERS_SELF_RELATIVE 0x1u

typedef struct _SE_ADT_PARAMETER_ARRAY_ENTRY {
    uint32_t Type;
    uint32_t Length;
    uint32_t Data[2];
    // String and file name: a MBSCHAR_STRING; SID; privilege set. In a marshalled
    // block: the offset of the copy (a string is copied as an 8-byte header {u16 length, u16
    // maximum, u32 offset of the characters} followed by the characters).
    void *Address;
} SE_ADT_PARAMETER_ARRAY_ENTRY;

typedef struct _AUDIT_PARAMETER_ARRAY {
    struct _AUDIT_PARAMETER_ARRAY *Link; // next pending block of a task
    int32_t Uid;                         // -1: no subject
    uint32_t Category;                   // record category 1 to 7
    uint32_t AuditId;
    uint32_t ParameterCount;
    uint32_t Length; // of the marshalled block
    uint16_t Type;   // EVENTLOG_AUDIT_SUCCESS or EVENTLOG_AUDIT_FAILURE
    uint32_t Flags;
    SE_ADT_PARAMETER_ARRAY_ENTRY Parameters[SE_MAX_AUDIT_PARAMETERS];
} AUDIT_PARAMETER_ARRAY;

// Where a task keeps its pending audit blocks when buffering is on: a list head pointer at the
// start of the task's session structure.
typedef AUDIT_PARAMETER_ARRAY *(*AdtPendingListFunction)(void *session);

void AdtLogAuditRecord(AUDIT_PARAMETER_ARRAY *array);
NTSTATUS AdtMarshallAuditRecord(const AUDIT_PARAMETER_ARRAY *array, AUDIT_PARAMETER_ARRAY **out);
NTSTATUS AdtWriteAuditRecord(AUDIT_PARAMETER_ARRAY *block);
NTSTATUS LsapAdtOpenLog(ELF_LOG_HANDLE **out);
void LsapAdtNormalizeAuditInfo(AUDIT_PARAMETER_ARRAY *block);
NTSTATUS LsapAdtDemarshallAuditInfo(AUDIT_PARAMETER_ARRAY *block);
// Audit records written by this process (0 to 0x7FFFFFFF, then again from 1).
extern uint32_t AdtAuditRecordsWritten;
// The process's audit handle of the Security log (null until the first record).
extern ELF_LOG_HANDLE *LsapAdtLogHandle;

NTSTATUS LsapAdtBuildUlongString(uint32_t value, MBSCHAR_STRING *out, BOOLEAN *free_it);
NTSTATUS LsapAdtBuildSidString(PSID sid, MBSCHAR_STRING *out, BOOLEAN *free_it);
NTSTATUS LsapAdtBuildDashString(MBSCHAR_STRING *out, BOOLEAN *free_it);
// out[0] user name, out[1] domain name, out[2] "(0x<high>, 0x<low>)".
NTSTATUS LsapAdtBuildLogonIdStrings(LUID logon_id, MBSCHAR_STRING out[3], BOOLEAN free_it[3]);
NTSTATUS LsapAdtSubstituteDriveLetter(MBSCHAR_STRING *file);
BOOLEAN LsapAdtLookupDriveLetter(const MBSCHAR_STRING *file, uint16_t *prefix_length, char *drive);

NTSTATUS RtlIntegerToChar(uint32_t value, uint32_t base, int32_t length, char *buffer);
NTSTATUS RtlCharToInteger(const char *text, uint32_t base, uint32_t *value);
NTSTATUS RtlIntegerToMbsCharString(uint32_t value, uint32_t base, MBSCHAR_STRING *s);
void AdtDumpAuditArray(void);

// ---- Access names and privilege strings -----------------------------------------------------

NTSTATUS LsapAdtObjsInitialize(void);
NTSTATUS LsapAdtBuildAccessesString(const MBSCHAR_STRING *subsystem,
                                    const MBSCHAR_STRING *object_type, ACCESS_MASK mask,
                                    MBSCHAR_STRING *out, BOOLEAN *free_it);
NTSTATUS LsapBuildPrivilegeAuditString(const PRIVILEGE_SET *privileges, MBSCHAR_STRING *out,
                                       BOOLEAN *free_it);

// ---- System, logon and account events -------------------------------------------------------

void AdtAuditSystemRestart(SUBJECT_CONTEXT *subject);
void AdtAuditSystemShutdown(SUBJECT_CONTEXT *subject);
void AdtAuditPackageLoad(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *package);
void AdtAuditLogonProcessRegistration(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *process);
void AdtGenerateDiscardAudit(uint32_t count);
// The subject's logon id and logon type are those of the context (its Reserved words 0-1 and
// 2; see SUBJECT_CONTEXT).
void AdtAuditSuccessfulLogonBySubject(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *domain,
                                      const MBSCHAR_STRING *logon_process,
                                      const MBSCHAR_STRING *package, const char *workstation);
void AdtAuditFailedLogon(uint32_t audit_id, const MBSCHAR_STRING *account,
                         const MBSCHAR_STRING *domain, const MBSCHAR_STRING *logon_process,
                         const MBSCHAR_STRING *package, uint32_t logon_type,
                         const char *workstation);
void AdtAuditLogoff(SUBJECT_CONTEXT *subject);
void AdtAuditSpecialPrivileges(SUBJECT_CONTEXT *subject, const PRIVILEGE_SET *privileges);
void AdtPolicyChange(SUBJECT_CONTEXT *subject, const uint32_t policy[8]);
void AdtUserRightAssigned(SUBJECT_CONTEXT *subject, uint32_t audit_id, PSID account,
                          const PRIVILEGE_SET *privileges);
void AdtTrustedDomain(SUBJECT_CONTEXT *subject, uint32_t audit_id, PSID domain_sid,
                      const MBSCHAR_STRING *domain_name);
void AdtAuditSamEvent(NTSTATUS status, SUBJECT_CONTEXT *subject, uint32_t audit_id, PSID domain_sid,
                      const uint32_t *member_rid, PSID member_sid,
                      const MBSCHAR_STRING *account_name, const MBSCHAR_STRING *domain_name,
                      const uint32_t *account_rid, const PRIVILEGE_SET *privileges);
// The subject's own logon id and logon type (kept in its Reserved words).
LUID AdtSubjectLogonId(const SUBJECT_CONTEXT *subject);
uint32_t AdtSubjectLogonType(const SUBJECT_CONTEXT *subject);

// ---- Object and privilege alarms ------------------------------------------------------------

BOOLEAN AdtFilterPrivilegeAudits(const PRIVILEGE_SET *privileges);
BOOLEAN AdtFilterPrivileges(LUID luid);
NTSTATUS NtAccessCheckAndAuditAlarm(SUBJECT_CONTEXT *subject, struct FSI_pathid *object,
                                    const MBSCHAR_STRING *subsystem, void *handle_id,
                                    const MBSCHAR_STRING *object_type,
                                    const MBSCHAR_STRING *object_name, PSECURITY_DESCRIPTOR sd,
                                    ACCESS_MASK desired, const GENERIC_MAPPING *mapping,
                                    ACCESS_MASK *granted, NTSTATUS *access_status,
                                    BOOLEAN *generate_on_close);
NTSTATUS NtOpenObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                void *handle_id, const MBSCHAR_STRING *object_type,
                                const MBSCHAR_STRING *object_name, PSECURITY_DESCRIPTOR sd,
                                ACCESS_MASK desired, ACCESS_MASK granted,
                                const PRIVILEGE_SET *privileges, BOOLEAN access_granted,
                                BOOLEAN *generate_on_close);
NTSTATUS NtCloseObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                 void *handle_id, BOOLEAN generate_on_close);
void AdtOpenObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                             void *handle_id, const MBSCHAR_STRING *object_type,
                             const MBSCHAR_STRING *object_name, ACCESS_MASK desired,
                             ACCESS_MASK granted, const LUID *operation_id,
                             const PRIVILEGE_SET *privileges, BOOLEAN access_granted);
void AdtCloseObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                              void *handle_id);
NTSTATUS NtPrivilegeObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                     void *handle_id, const PRIVILEGE_SET *privileges,
                                     BOOLEAN access_granted);
void SePrivilegeObjectAuditAlarm(SUBJECT_CONTEXT *subject, void *handle_id,
                                 const PRIVILEGE_SET *privileges, BOOLEAN access_granted);
void AdtPrivilegeObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                  void *handle_id, const PRIVILEGE_SET *privileges,
                                  BOOLEAN access_granted);
NTSTATUS NtPrivilegedServiceAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                       const MBSCHAR_STRING *service,
                                       const PRIVILEGE_SET *privileges, BOOLEAN access_granted);
void SePrivilegedServiceAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *service,
                                   const PRIVILEGE_SET *privileges, BOOLEAN access_granted);
void AdtPrivilegedServiceAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                    const MBSCHAR_STRING *service, const PRIVILEGE_SET *privileges,
                                    BOOLEAN access_granted);
BOOLEAN SeCheckAuditPrivilege(void);

#ifdef __cplusplus
}
#endif
