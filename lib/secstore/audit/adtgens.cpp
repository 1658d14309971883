// The generators of system, logon, account-database and policy audit events: each checks the
// policy where it should, fills a parameter array and hands it to AdtLogAuditRecord.
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "adtbuild.h"
#include "secstore/audit.h"

using namespace adt;

namespace adt {

Builder::Builder(uint32_t record_category, uint32_t audit_id, uint16_t type, int32_t uid) {
    memset(&a, 0, sizeof a);
    a.Category = record_category;
    a.AuditId = audit_id;
    a.Type = type;
    a.Uid = uid;
}

void Builder::grow(uint32_t i) {
    if (i + 1 > a.ParameterCount)
        a.ParameterCount = i + 1;
}

void Builder::sid(uint32_t i, PSID s) {
    if (i >= SE_MAX_AUDIT_PARAMETERS || !s)
        return;
    a.Parameters[i] = {SeAdtParmTypeSid, 8 + 4 * uint32_t(((const uint8_t *)s)[1]), {0, 0}, s};
    grow(i);
}

void Builder::string(uint32_t i, const MBSCHAR_STRING *s, uint32_t type) {
    if (i >= SE_MAX_AUDIT_PARAMETERS)
        return;
    if (!s) {
        none(i);
        return;
    }
    a.Parameters[i] = {type, uint32_t(s->Length) + 8, {0, 0}, (void *)s};
    grow(i);
}

void Builder::ulong(uint32_t i, uint32_t v) {
    if (i >= SE_MAX_AUDIT_PARAMETERS)
        return;
    a.Parameters[i] = {SeAdtParmTypeUlong, 4, {v, 0}, nullptr};
    grow(i);
}

void Builder::logon_id(uint32_t i, LUID id) {
    if (i >= SE_MAX_AUDIT_PARAMETERS)
        return;
    a.Parameters[i] = {SeAdtParmTypeLogonId, 8, {id.LowPart, uint32_t(id.HighPart)}, nullptr};
    grow(i);
}

void Builder::privileges(uint32_t i, const PRIVILEGE_SET *p) {
    if (i >= SE_MAX_AUDIT_PARAMETERS || !p)
        return;
    uint32_t len = p->PrivilegeCount ? 20 + 12 * (p->PrivilegeCount - 1) : 8;
    a.Parameters[i] = {SeAdtParmTypePrivs, len, {0, 0}, (void *)p};
    grow(i);
}

void Builder::access_mask(uint32_t i, ACCESS_MASK mask, uint32_t type_index) {
    if (i >= SE_MAX_AUDIT_PARAMETERS)
        return;
    a.Parameters[i] = {SeAdtParmTypeAccessMask, 8, {mask, type_index}, nullptr};
    grow(i);
}

void Builder::none(uint32_t i) {
    if (i >= SE_MAX_AUDIT_PARAMETERS)
        return;
    a.Parameters[i] = {SeAdtParmTypeNone, 0, {0, 0}, nullptr};
    grow(i);
}

void Builder::log() {
    AdtLogAuditRecord(&a);
}

SECURITY_TOKEN *token_of(SUBJECT_CONTEXT *subject) {
    return subject ? subject->Token : nullptr;
}

PSID user_sid(SUBJECT_CONTEXT *subject) {
    SECURITY_TOKEN *t = token_of(subject);
    return t && t->Sids && t->SidCount ? t->Sids[0].Sid : nullptr;
}

int32_t subject_uid(SUBJECT_CONTEXT *subject) {
    SECURITY_TOKEN *t = token_of(subject);
    return t ? int32_t(t->Uid) : -1;
}

LUID auth_id(SUBJECT_CONTEXT *subject) {
    SECURITY_TOKEN *t = token_of(subject);
    return t ? t->AuthenticationId : SeSystemAuthenticationId;
}

bool is_special_privilege(LUID luid) {
    static const uint32_t kSpecial[7] = {23, 21, 2, 3, 17, 18, 20};
    if (luid.HighPart != 0)
        return false;
    for (uint32_t v : kSpecial)
        if (luid.LowPart == v)
            return true;
    return false;
}

} // namespace adt

namespace {

BOOLEAN success_of(uint32_t category) {
    return AdtEventOnSuccess(category);
}

// "\\" and a workstation name of at most 16 characters.
void workstation_text(const char *name, char out[20], MBSCHAR_STRING *s) {
    snprintf(out, 20, "\\\\%.16s", name ? name : "");
    RtlInitMbsCharString(s, out);
}

} // namespace

extern "C" {

void AdtAuditSystemRestart(SUBJECT_CONTEXT *subject) {
    if (!success_of(AUDIT_CATEGORY_SYSTEM))
        return;
    Builder b(1, 512, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, SeLocalSystemSid);
    b.string(1, &SeSubsystemName);
    b.log();
}

void AdtAuditSystemShutdown(SUBJECT_CONTEXT *subject) {
    if (!success_of(AUDIT_CATEGORY_SYSTEM))
        return;
    Builder b(1, 513, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    b.log();
}

void AdtAuditPackageLoad(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *package) {
    if (!success_of(AUDIT_CATEGORY_SYSTEM))
        return;
    Builder b(1, 514, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, SeLocalSystemSid);
    b.string(1, &SeSubsystemName);
    b.string(2, package);
    b.log();
}

void AdtAuditLogonProcessRegistration(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *process) {
    if (!success_of(AUDIT_CATEGORY_SYSTEM))
        return;
    Builder b(1, 515, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, SeLocalSystemSid);
    b.string(1, &SeSubsystemName);
    b.string(2, process);
    b.log();
}

void AdtGenerateDiscardAudit(uint32_t count) {
    if (!success_of(AUDIT_CATEGORY_SYSTEM))
        return;
    Builder b(1, 516, EVENTLOG_AUDIT_SUCCESS, -1);
    b.sid(0, SeLocalSystemSid);
    b.string(1, &SeSubsystemName);
    b.ulong(2, count);
    b.log();
}

void AdtAuditSuccessfulLogonBySubject(SUBJECT_CONTEXT *subject, const MBSCHAR_STRING *domain,
                                      const MBSCHAR_STRING *logon_process,
                                      const MBSCHAR_STRING *package, const char *workstation) {
    if (!success_of(AUDIT_CATEGORY_LOGON))
        return;
    SECURITY_TOKEN *t = token_of(subject);
    char ws[20];
    MBSCHAR_STRING wss;
    workstation_text(workstation, ws, &wss);
    Builder b(2, 528, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    b.string(2, t ? &t->AccountName : nullptr);
    b.string(3, domain);
    b.ulong(4, auth_id(subject).LowPart);
    b.ulong(5, AdtSubjectLogonType(subject));
    b.string(6, logon_process);
    b.string(7, package);
    b.string(8, &wss);
    b.log();
}

void AdtAuditFailedLogon(uint32_t audit_id, const MBSCHAR_STRING *account,
                         const MBSCHAR_STRING *domain, const MBSCHAR_STRING *logon_process,
                         const MBSCHAR_STRING *package, uint32_t logon_type,
                         const char *workstation) {
    if (!AdtEventOnFailure(AUDIT_CATEGORY_LOGON))
        return;
    char ws[20];
    MBSCHAR_STRING wss;
    workstation_text(workstation, ws, &wss);
    Builder b(2, audit_id, EVENTLOG_AUDIT_FAILURE, -1);
    b.sid(0, SeLocalSystemSid);
    b.string(1, &SeSubsystemName);
    b.string(2, account);
    b.string(3, domain);
    b.ulong(4, logon_type);
    b.string(5, logon_process);
    b.string(6, package);
    b.string(7, &wss);
    b.log();
}

void AdtAuditLogoff(SUBJECT_CONTEXT *subject) {
    if (!success_of(AUDIT_CATEGORY_LOGON))
        return;
    SECURITY_TOKEN *t = token_of(subject);
    Builder b(2, 538, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    b.string(2, t ? &t->AccountName : nullptr);
    b.string(3, t ? &t->DomainName : nullptr);
    b.ulong(4, auth_id(subject).LowPart);
    b.ulong(5, AdtSubjectLogonType(subject));
    b.log();
}

void AdtAuditSpecialPrivileges(SUBJECT_CONTEXT *subject, const PRIVILEGE_SET *privileges) {
    if (!success_of(AUDIT_CATEGORY_PRIVILEGE_USE) || !privileges || !privileges->PrivilegeCount)
        return;
    uint32_t count = privileges->PrivilegeCount;
    PRIVILEGE_SET *set = (PRIVILEGE_SET *)lmcalloc(
        1, sizeof(PRIVILEGE_SET) + (count - 1) * sizeof(LUID_AND_ATTRIBUTES));
    if (!set)
        return;
    for (uint32_t i = 0; i < count; i++)
        if (is_special_privilege(privileges->Privilege[i].Luid)) {
            set->Privilege[set->PrivilegeCount].Luid = privileges->Privilege[i].Luid;
            set->Privilege[set->PrivilegeCount++].Attributes = 0;
        }
    if (set->PrivilegeCount) {
        Builder b(4, 576, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
        b.sid(0, user_sid(subject));
        b.string(1, &SeSubsystemName);
        b.logon_id(2, AdtSubjectLogonId(subject));
        b.privileges(3, set);
        b.log();
    }
    lmfree(set);
}

void AdtPolicyChange(SUBJECT_CONTEXT *subject, const uint32_t policy[8]) {
    static const MBSCHAR_STRING plus = {1, 2, (char *)"+"}, minus = {1, 2, (char *)"-"};
    Builder b(6, 612, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    for (uint32_t c = 0; c < AUDIT_CATEGORY_COUNT; c++) {
        uint32_t p = policy && policy[0] ? policy[1 + c] : 0;
        b.string(2 + 2 * c, (p & AUDIT_POLICY_SUCCESS) ? &plus : &minus);
        b.string(3 + 2 * c, (p & AUDIT_POLICY_FAILURE) ? &plus : &minus);
    }
    b.logon_id(16, auth_id(subject));
    b.log();
}

void AdtUserRightAssigned(SUBJECT_CONTEXT *subject, uint32_t audit_id, PSID account,
                          const PRIVILEGE_SET *privileges) {
    if (!success_of(AUDIT_CATEGORY_POLICY_CHANGE))
        return;
    Builder b(6, audit_id, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    b.privileges(2, privileges);
    b.sid(3, account);
    b.logon_id(4, auth_id(subject));
    b.log();
}

void AdtTrustedDomain(SUBJECT_CONTEXT *subject, uint32_t audit_id, PSID domain_sid,
                      const MBSCHAR_STRING *domain_name) {
    if (!success_of(AUDIT_CATEGORY_POLICY_CHANGE))
        return;
    Builder b(6, audit_id, EVENTLOG_AUDIT_SUCCESS, subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    b.string(2, domain_name);
    b.sid(3, domain_sid);
    b.logon_id(4, auth_id(subject));
    b.log();
}

void AdtAuditSamEvent(NTSTATUS status, SUBJECT_CONTEXT *subject, uint32_t audit_id, PSID domain_sid,
                      const uint32_t *member_rid, PSID member_sid,
                      const MBSCHAR_STRING *account_name, const MBSCHAR_STRING *domain_name,
                      const uint32_t *account_rid, const PRIVILEGE_SET *privileges) {
    if (audit_id == 6538) {
        Builder b(7, audit_id, EVENTLOG_ERROR_TYPE, -1);
        b.sid(0, SeLocalSystemSid);
        b.string(1, &SeSubsystemName);
        b.string(2, account_name);
        b.log();
        return;
    }
    // SIDs with one more sub-authority than any SID has room for.
    uint8_t member[8 + 4 * 16], account[8 + 4 * 16];
    auto extend = [](PSID domain, uint32_t rid, uint8_t *out) -> bool {
        if (!domain || !RtlValidSid(domain))
            return false;
        uint8_t n = ((const uint8_t *)domain)[1];
        if (n >= 15)
            return false;
        memcpy(out, domain, 8 + 4 * n);
        out[1] = uint8_t(n + 1);
        memcpy(out + 8 + 4 * n, &rid, 4);
        return true;
    };
    Builder b(7, audit_id, (status & 0x80000000u) ? EVENTLOG_AUDIT_FAILURE : EVENTLOG_AUDIT_SUCCESS,
              subject_uid(subject));
    b.sid(0, user_sid(subject));
    b.string(1, &SeSubsystemName);
    uint32_t i = 2;
    if (member_rid && extend(domain_sid, *member_rid, member))
        b.sid(i++, member);
    if (member_sid)
        b.sid(i++, member_sid);
    if (account_name)
        b.string(i++, account_name);
    if (domain_name)
        b.string(i++, domain_name);
    if (account_rid) {
        if (extend(domain_sid, *account_rid, account))
            b.sid(i++, account);
    } else if (domain_sid && !member_rid) {
        b.sid(i++, domain_sid);
    }
    b.logon_id(i++, AdtSubjectLogonId(subject));
    if (privileges)
        b.privileges(i++, privileges);
    else
        b.none(i++);
    b.log();
}

} // extern "C"
