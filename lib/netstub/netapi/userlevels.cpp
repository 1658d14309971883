// The translation between the LAN Manager user levels and the accounts library's user record.
#include "netstub/userlevels.h"

#include "secstore/security.h"

namespace {

// Account-control bits and the user flags they become.
struct FlagMap {
    uint32_t control, flag;
};
constexpr FlagMap kFlags[] = {
    {0x1, 0x2}, {0x2, 0x8}, {0x4, 0x20}, {0x400, 0x10}, {0x200, 0x10000},
};
// The account type, first match wins; none is a normal account.
constexpr FlagMap kTypes[] = {
    {0x8, 0x100}, {0x10, 0x200}, {0x40, 0x800}, {0x80, 0x1000}, {0x100, 0x2000},
};
constexpr uint32_t kChangePassword = 0x40; // the user right, and the flag it is missing as

} // namespace

ACCESS_ALLOWED_ACE *NetpGetAllowedAce(PACL acl, PSID sid) {
    for (uint32_t i = 0; acl && i < acl->AceCount; i++) {
        void *ace = nullptr;
        if (RtlGetAce(acl, i, &ace) != 0 || !ace)
            return nullptr;
        ACCESS_ALLOWED_ACE *a = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        if (a->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && RtlEqualSid(&a->SidStart, sid))
            return a;
    }
    return nullptr;
}

uint32_t NetpAccountControlToFlags(uint32_t account_control, PACL dacl) {
    if (!SepVariableInitialization())
        return 0;
    uint32_t flags = 0x1;
    if (dacl) {
        ACCESS_ALLOWED_ACE *world = NetpGetAllowedAce(dacl, SeWorldSid);
        if (!world || !(world->Mask & kChangePassword))
            flags |= kChangePassword;
    }
    for (const FlagMap &m : kFlags)
        if (account_control & m.control)
            flags |= m.flag;
    uint32_t type = 0x200;
    for (const FlagMap &m : kTypes)
        if (account_control & m.control) {
            type = m.flag;
            break;
        }
    return flags | type;
}
