// What the downlevel (remote administration) handlers ask of the accounts library besides the
// SAM calls: the workstation logon record without a password check, the logoff time, and the
// LAN Manager privilege and operator flags that builtin alias membership gives.
#include <string.h>
#include <time.h>

#include <algorithm>

#include "samp.h"

using namespace ledger;

extern "C" {

NTSTATUS MsvSamValidate(SAMPR_HANDLE domain, BOOLEAN uas_compatibility,
                        const MBSCHAR_STRING *server, const MBSCHAR_STRING *user,
                        const MBSCHAR_STRING *workstation, const MBSCHAR_STRING *domain_name,
                        PSID domain_sid, LEDGER_USER_INFO **info) {
    if (!user || !domain_name || !info)
        return kInvalidParameter;
    LEDGER_NETWORK_LOGON l{};
    if (server)
        l.ServerName = *server;
    l.LogonDomainName = *domain_name;
    l.UserName = *user;
    if (workstation)
        l.Workstation = *workstation;
    return SampUserCheck(domain, uas_compatibility, 0, &l, domain_name, domain_sid, 2, info);
}

NTSTATUS MsvSamLogoff(SAMPR_HANDLE domain, uint32_t level, const MBSCHAR_STRING *user,
                      const MBSCHAR_STRING *workstation) {
    (void)workstation;
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, 0, hi);
    if (s)
        return s;
    if (level != 1)
        return kInvalidInfoClass;
    if (check_name(user) != 0)
        return kNoSuchUser;
    BackupWriteAllowed local; // logoff statistics stay local
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t rid;
    Obj u;
    if (SampLookupRidOrIidByNameOrSid(user, nullptr, hi.domain, SampUserObjectType, &rid,
                                      nullptr) != 0 ||
        load(hi.domain, rid, SampUserObjectType, u) != 0)
        return kNoSuchUser;
    u.put32(SAMP_USER_LAST_LOGOFF, (uint32_t)time(nullptr));
    return u.save();
}

void AliasMemberToPriv(uint32_t count, const uint32_t *aliases, uint32_t *priv,
                       uint32_t *auth_flags) {
    uint32_t p = 0, f = 0;
    for (uint32_t i = 0; aliases && i < count; i++) {
        switch (aliases[i]) {
        case 544:
            p = 2;
            break;
        case 545:
        case 547:
        case 551:
            p = std::max<uint32_t>(p, 1);
            break;
        case 548:
            p = std::max<uint32_t>(p, 1);
            f |= 0x8;
            break;
        case 549:
            p = std::max<uint32_t>(p, 1);
            f |= 0x4;
            break;
        case 550:
            p = std::max<uint32_t>(p, 1);
            f |= 0x1;
            break;
        }
    }
    if (priv)
        *priv = p;
    if (auth_flags)
        *auth_flags = f;
}

NTSTATUS GetUserPriv(uint32_t rid, uint32_t group_count, const LEDGER_GROUP_MEMBERSHIP *groups,
                     uint32_t *priv, uint32_t *auth_flags) {
    if (group_count && !groups)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<uint32_t> all;
    PSID d = domain_sid(FILE_ACCOUNT);
    std::vector<uint32_t> rids = {rid};
    for (uint32_t i = 0; i < group_count; i++)
        rids.push_back(groups[i].RelativeId);
    for (uint32_t r : rids) {
        Bytes sid = sid_with_rid(d, r);
        for (uint32_t a : alias_rids_of(FILE_BUILTIN, (PSID)sid.data()))
            all.push_back(a);
    }
    AliasMemberToPriv((uint32_t)all.size(), all.data(), priv, auth_flags);
    return 0;
}

} // extern "C"
