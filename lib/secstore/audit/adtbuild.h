// Filling audit parameter arrays: one call per parameter type, then the record is logged.
#pragma once

#include <stdint.h>

#include "secstore/audit.h"

namespace adt {

struct Builder {
    AUDIT_PARAMETER_ARRAY a;
    Builder(uint32_t record_category, uint32_t audit_id, uint16_t type, int32_t uid);
    void sid(uint32_t i, PSID s);
    // A null string leaves the parameter of type none.
    void string(uint32_t i, const MBSCHAR_STRING *s, uint32_t type = SeAdtParmTypeString);
    void ulong(uint32_t i, uint32_t v);
    void logon_id(uint32_t i, LUID id);
    void privileges(uint32_t i, const PRIVILEGE_SET *p);
    void access_mask(uint32_t i, ACCESS_MASK mask, uint32_t type_index);
    void none(uint32_t i);
    void log();

private:
    void grow(uint32_t i);
};

SECURITY_TOKEN *token_of(SUBJECT_CONTEXT *subject);
PSID user_sid(SUBJECT_CONTEXT *subject);
int32_t subject_uid(SUBJECT_CONTEXT *subject);
LUID auth_id(SUBJECT_CONTEXT *subject);
// SeChangeNotify, SeAudit, SeCreateToken, SeAssignPrimaryToken, SeBackup, SeRestore, SeDebug.
bool is_special_privilege(LUID luid);

} // namespace adt
