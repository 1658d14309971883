// The translation between the LAN Manager user levels and the accounts library's user record.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"

#ifdef __cplusplus
extern "C" {
#endif

// LAN Manager user flags of an account: its account-control bits, and from its DACL (null when
// it has none) whether it may change its password (0x40 unless the world is allowed 0x40).
// 0 when the well-known SIDs cannot be made.
uint32_t NetpAccountControlToFlags(uint32_t account_control, PACL dacl);

// The first access-allowed ACE of the ACL for sid, or null.
ACCESS_ALLOWED_ACE *NetpGetAllowedAce(PACL acl, PSID sid);

#ifdef __cplusplus
}
#endif
