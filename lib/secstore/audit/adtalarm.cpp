// Object and privilege audit alarms: the access check combined with an audit alarm (the system
// ACL decides whether an open is audited, and an audited open audits its close), and the audit
// of privileged object access and privileged service calls.
#include <string.h>

#include "adtbuild.h"
#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/nttime.h"
#include "secstore/audit.h"

using namespace adt;

namespace {

constexpr ACCESS_MASK kGenericBits = 0xF0000000u;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000u;
constexpr ACCESS_MASK kReadControl = 0x00020000u;
constexpr ACCESS_MASK kWriteDac = 0x00040000u;
constexpr NTSTATUS kGenericNotMapped = 0xC00000E6u;
constexpr NTSTATUS kInvalidSecurityDescr = 0xC0000079u;

uint32_t subject_identity(SUBJECT_CONTEXT *subject) {
    return uint32_t(uintptr_t(subject));
}

uint32_t handle_number(void *handle_id) {
    return uint32_t(uintptr_t(handle_id));
}

bool is_local_system(SUBJECT_CONTEXT *subject) {
    PSID sid = user_sid(subject);
    return sid && SeLocalSystemSid && RtlEqualSid(sid, SeLocalSystemSid);
}

bool given(const MBSCHAR_STRING *s) {
    return s && s->Buffer;
}

} // namespace

extern "C" {

BOOLEAN AdtFilterPrivileges(LUID luid) {
    return is_special_privilege(luid);
}

BOOLEAN AdtFilterPrivilegeAudits(const PRIVILEGE_SET *privileges) {
    if (privileges && privileges->PrivilegeCount == 1 &&
        AdtFilterPrivileges(privileges->Privilege[0].Luid))
        return 0;
    return 1;
}

BOOLEAN SeCheckAuditPrivilege(void) {
    return 1;
}

void AdtOpenObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                             void *handle_id, const MBSCHAR_STRING *object_type,
                             const MBSCHAR_STRING *object_name, ACCESS_MASK desired,
                             ACCESS_MASK granted, const LUID *operation_id,
                             const PRIVILEGE_SET *privileges, BOOLEAN access_granted) {
    if (!AdtAuditThisEvent(AUDIT_CATEGORY_OBJECT_ACCESS, &access_granted))
        return;
    Builder b(3, 560, access_granted ? EVENTLOG_AUDIT_SUCCESS : EVENTLOG_AUDIT_FAILURE,
              subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, given(subsystem) ? subsystem : nullptr);
    if (given(subsystem))
        b.string(2, subsystem);
    if (given(object_type))
        b.string(3, object_type);
    if (given(object_name))
        b.string(4, object_name, SeAdtParmTypeFileSpec);
    if (handle_id)
        b.ulong(5, handle_number(handle_id));
    if (operation_id) {
        b.ulong(6, uint32_t(operation_id->HighPart));
        b.ulong(7, operation_id->LowPart);
    }
    b.ulong(8, subject_identity(subject));
    b.logon_id(9, SeSystemAuthenticationId);
    b.logon_id(10, auth_id(subject));
    b.access_mask(11, access_granted ? granted : desired, given(object_type) ? 3 : 0);
    if (privileges && privileges->PrivilegeCount)
        b.privileges(12, privileges);
    b.a.ParameterCount = 13;
    b.log();
}

void AdtCloseObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                              void *handle_id) {
    if (!AdtEventOnSuccess(AUDIT_CATEGORY_OBJECT_ACCESS))
        return;
    Builder b(3, 562, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    if (given(subsystem)) {
        b.string(1, subsystem);
        b.string(2, subsystem);
    }
    b.ulong(3, handle_number(handle_id));
    b.ulong(4, subject_identity(subject));
    b.a.ParameterCount = 5;
    b.log();
}

NTSTATUS NtAccessCheckAndAuditAlarm(SUBJECT_CONTEXT *subject, struct FSI_pathid *object,
                                    const MBSCHAR_STRING *subsystem, void *handle_id,
                                    const MBSCHAR_STRING *object_type,
                                    const MBSCHAR_STRING *object_name, PSECURITY_DESCRIPTOR sd,
                                    ACCESS_MASK desired, const GENERIC_MAPPING *mapping,
                                    ACCESS_MASK *granted, NTSTATUS *access_status,
                                    BOOLEAN *generate_on_close) {
    *granted = 0;
    *generate_on_close = 0;
    if (desired & kGenericBits)
        return kGenericNotMapped;
    SECURITY_TOKEN *token = subject ? subject->Token : nullptr;
    ACCESS_MASK asked = desired, remaining = desired, previously = 0;
    PRIVILEGE_SET *privileges = nullptr;
    NTSTATUS st = SePrivilegePolicyCheck(&remaining, &previously, subject, &privileges);
    if (st) {
        *access_status = st;
        return 0;
    }
    if (!sd) {
        *access_status = kInvalidSecurityDescr;
        lmfree(privileges);
        return kInvalidSecurityDescr;
    }
    PSID owner = nullptr, group = nullptr;
    BOOLEAN defaulted = 0;
    RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted);
    RtlGetGroupSecurityDescriptor(sd, &group, &defaulted);
    if (!owner || !group) {
        *access_status = kInvalidSecurityDescr;
        lmfree(privileges);
        return kInvalidSecurityDescr;
    }
    if ((remaining & (kMaximumAllowed | kReadControl | kWriteDac)) && token &&
        SepTokenIsOwner(token, sd, object)) {
        // The owner may always read and change the DACL.
        ACCESS_MASK implied = (remaining & kMaximumAllowed)
                                  ? (kReadControl | kWriteDac)
                                  : (remaining & (kReadControl | kWriteDac));
        previously |= implied;
        remaining &= ~(kReadControl | kWriteDac);
    }
    BOOLEAN ok;
    ACCESS_MASK result = previously;
    NTSTATUS status = 0;
    if (remaining == 0) {
        ok = 1;
    } else if (!token) {
        ok = 0;
        status = 0xC0000022u;
    } else {
        ok = SepAccessCheck(object, sd, token, remaining, mapping, previously, &result, &status);
        if (!ok && !status)
            status = 0xC0000022u;
    }
    if (!ok)
        result = 0;
    if (AdtAuditThisEvent(AUDIT_CATEGORY_OBJECT_ACCESS, &ok)) {
        BOOLEAN present = 0, sdefaulted = 0, audit = 0, alarm = 0;
        PACL sacl = nullptr;
        RtlGetSaclSecurityDescriptor(sd, &present, &sacl, &sdefaulted);
        if (present && sacl && token)
            AdtExamineSacl(sacl, token, asked | previously, ok, &audit, &alarm);
        if (audit || alarm) {
            *generate_on_close = 1;
            LUID op;
            ExAllocateLocallyUniqueId(&op);
            AdtOpenObjectAuditAlarm(subject, subsystem, handle_id, object_type, object_name, asked,
                                    result, &op, privileges, ok);
        }
    }
    lmfree(privileges);
    *access_status = ok ? 0 : status;
    *granted = result;
    return 0;
}

NTSTATUS NtOpenObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                void *handle_id, const MBSCHAR_STRING *object_type,
                                const MBSCHAR_STRING *object_name, PSECURITY_DESCRIPTOR sd,
                                ACCESS_MASK desired, ACCESS_MASK granted,
                                const PRIVILEGE_SET *privileges, BOOLEAN access_granted,
                                BOOLEAN *generate_on_close) {
    if (generate_on_close)
        *generate_on_close = 0;
    if (!sd)
        return kInvalidSecurityDescr;
    if (!AdtAuditThisEvent(AUDIT_CATEGORY_OBJECT_ACCESS, &access_granted))
        return 0;
    BOOLEAN present = 0, defaulted = 0, audit = 0, alarm = 0;
    PACL sacl = nullptr;
    RtlGetSaclSecurityDescriptor(sd, &present, &sacl, &defaulted);
    SECURITY_TOKEN *token = subject ? subject->Token : nullptr;
    if (present && sacl && token)
        AdtExamineSacl(sacl, token, granted, access_granted, &audit, &alarm);
    if (audit || alarm) {
        if (generate_on_close)
            *generate_on_close = 1;
        AdtOpenObjectAuditAlarm(subject, subsystem, handle_id, object_type, object_name, desired,
                                granted, nullptr, privileges, access_granted);
    }
    return 0;
}

NTSTATUS NtCloseObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                 void *handle_id, BOOLEAN generate_on_close) {
    if (generate_on_close)
        AdtCloseObjectAuditAlarm(subject, subsystem, handle_id);
    return 0;
}

void AdtPrivilegeObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                  void *handle_id, const PRIVILEGE_SET *privileges,
                                  BOOLEAN access_granted) {
    if (!AdtAuditThisEvent(AUDIT_CATEGORY_PRIVILEGE_USE, &access_granted) ||
        !AdtFilterPrivilegeAudits(privileges) || is_local_system(subject))
        return;
    Builder b(4, 578, access_granted ? EVENTLOG_AUDIT_SUCCESS : EVENTLOG_AUDIT_FAILURE,
              subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, given(subsystem) ? subsystem : nullptr);
    if (given(subsystem))
        b.string(2, subsystem);
    b.ulong(3, handle_number(handle_id));
    b.ulong(4, subject_identity(subject));
    b.logon_id(5, SeSystemAuthenticationId);
    b.logon_id(6, auth_id(subject));
    if (privileges && privileges->PrivilegeCount)
        b.privileges(7, privileges);
    b.a.ParameterCount = 8;
    b.log();
}

NTSTATUS NtPrivilegeObjectAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                     void *handle_id, const PRIVILEGE_SET *privileges,
                                     BOOLEAN access_granted) {
    AdtPrivilegeObjectAuditAlarm(subject, subsystem, handle_id, privileges, access_granted);
    return 0;
}

void SePrivilegeObjectAuditAlarm(SUBJECT_CONTEXT *subject, void *handle_id,
                                 const PRIVILEGE_SET *privileges, BOOLEAN access_granted) {
    AdtPrivilegeObjectAuditAlarm(subject, &SeSubsystemName, handle_id, privileges, access_granted);
}

void AdtPrivilegedServiceAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                    const MBSCHAR_STRING *service, const PRIVILEGE_SET *privileges,
                                    BOOLEAN access_granted) {
    if (!AdtAuditThisEvent(AUDIT_CATEGORY_PRIVILEGE_USE, &access_granted))
        return;
    const MBSCHAR_STRING *sub = given(subsystem) ? subsystem : &SeSubsystemName;
    Builder b(4, 577, access_granted ? EVENTLOG_AUDIT_SUCCESS : EVENTLOG_AUDIT_FAILURE,
              subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, sub);
    b.string(2, sub);
    if (given(service))
        b.string(3, service);
    b.logon_id(4, SeSystemAuthenticationId);
    b.logon_id(5, auth_id(subject));
    if (privileges && privileges->PrivilegeCount)
        b.privileges(6, privileges);
    b.a.ParameterCount = 7;
    b.log();
}

NTSTATUS NtPrivilegedServiceAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *subsystem,
                                       const MBSCHAR_STRING *service,
                                       const PRIVILEGE_SET *privileges, BOOLEAN access_granted) {
    AdtPrivilegedServiceAuditAlarm(subject, subsystem, service, privileges, access_granted);
    return 0;
}

void SePrivilegedServiceAuditAlarm(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *service,
                                   const PRIVILEGE_SET *privileges, BOOLEAN access_granted) {
    if (!AdtAuditThisEvent(AUDIT_CATEGORY_PRIVILEGE_USE, &access_granted) ||
        !AdtFilterPrivilegeAudits(privileges) || is_local_system(subject))
        return;
    AdtPrivilegedServiceAuditAlarm(subject, &SeKernelName, service, privileges, access_granted);
}

} // extern "C"
