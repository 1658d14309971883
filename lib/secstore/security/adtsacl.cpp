// The audit examination of an object's system ACL: whether an access by a token is audited, and
// whether it raises an alarm.
#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

extern "C" void AdtExamineSacl(PACL sacl, SECURITY_TOKEN *token, ACCESS_MASK mask, BOOLEAN granted,
                               BOOLEAN *audit, BOOLEAN *alarm) {
    *audit = *alarm = 0;
    if (!sacl)
        return;
    AceWalk walk(sacl);
    while (!(*audit && *alarm)) {
        const uint8_t *ace = walk.next();
        if (!ace)
            break;
        uint8_t flags = ace_flags(ace), type = ace_type(ace);
        if ((flags & INHERIT_ONLY_ACE) ||
            (type != SYSTEM_AUDIT_ACE_TYPE && type != SYSTEM_ALARM_ACE_TYPE))
            continue;
        bool outcome =
            granted ? (flags & SUCCESSFUL_ACCESS_ACE_FLAG) : (flags & FAILED_ACCESS_ACE_FLAG);
        if (!outcome || !(ace_mask(ace) & mask) || !SepSidInToken(token, (PSID)(ace + 8)))
            continue;
        if (type == SYSTEM_AUDIT_ACE_TYPE)
            *audit = 1;
        else
            *alarm = 1;
    }
}
