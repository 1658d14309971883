// The access check: NT rules over a descriptor's DACL, with the UNIX owner of the file behind an
// object counting as its owner and the back-up and restore privileges granting file rights to
// opens with back-up intent.
#include <string.h>

#include "core/alloc.h"
#include "core/fsi.h"
#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

namespace sec {

// Returns the ACEs in order, then null. pos is the offset from the start of the ACL and left is
// the number of entries still to come. The four header bytes must lie inside the ACL before the
// entry is examined. A malformed entry sets left to 0, so later calls return null as well.
const uint8_t *AceWalk::next() {
    if (!acl || left == 0)
        return nullptr;
    const uint8_t *ace = acl + pos;
    if (pos + 4 > acl_size(acl) || !SepValidateAce(ace, (const ACL *)acl)) {
        left = 0;
        return nullptr;
    }
    pos += ace_size(ace);
    left--;
    return ace;
}

// Walks to the end and returns the offset reached. A malformed ACE stops the walk, so neither it
// nor anything after it is counted.
uint32_t acl_used(const void *acl) {
    AceWalk w(acl);
    while (w.next()) {
    }
    return w.pos;
}

} // namespace sec

namespace {

constexpr ACCESS_MASK kOwnerRights = READ_CONTROL | WRITE_DAC;

PSID owner_of(PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr;
    BOOLEAN defaulted = 0;
    if (RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted) != STATUS_SUCCESS)
        return nullptr;
    return owner;
}

// Fills both outputs and returns the verdict, so a check can end in one statement. A refusal may
// still report a partial mask.
BOOLEAN decide(ACCESS_MASK *granted, NTSTATUS *status, ACCESS_MASK value, BOOLEAN ok) {
    *granted = value;
    *status = ok ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
    return ok;
}

} // namespace

extern "C" {

ACCESS_MASK GenericMaskToSpecificMask(ACCESS_MASK mask, const GENERIC_MAPPING *mapping) {
    if (mask & GENERIC_READ)
        mask |= mapping->GenericRead;
    if (mask & GENERIC_WRITE)
        mask |= mapping->GenericWrite;
    if (mask & GENERIC_EXECUTE)
        mask |= mapping->GenericExecute;
    if (mask & GENERIC_ALL)
        mask |= mapping->GenericAll;
    // Drops the four generic bits once they are mapped and keeps everything else. GENERIC_READ,
    // 0x80000000, with a GenericRead of 0x00120089 becomes 0x00120089.
    return mask & 0x0FFFFFFFu;
}

BOOLEAN SepValidateAce(const void *ace, const ACL *acl) {
    const uint8_t *a = bytes(ace), *l = bytes(acl);
    uint32_t size = acl_size(l);
    if (a < l + 8 || (uint32_t)(a - l) + 4 > size)
        return 0;
    uint32_t asz = ace_size(a);
    // 12 bytes are the header, the mask and the first four bytes of a SID, so the SID's
    // sub-authority count lies inside the ACE before its length is worked out. With one
    // sub-authority the SID takes 12 bytes and the ACE needs at least 20. Other ACE types are
    // checked for their extent only.
    if (asz < 12 || (uint32_t)(a - l) + asz > size)
        return 0;
    if (known_type(a) && 8 + sid_length(a + 8) > asz)
        return 0;
    return 1;
}

BOOLEAN SepTokenIsOwner(SECURITY_TOKEN *token, PSECURITY_DESCRIPTOR sd, FSI_pathid *object) {
    if (!token)
        return 0;
    // The uid comparison is skipped for a token whose Uid is SeLmworldUid; such a token can only
    // be the owner through the descriptor's owner SID. Both object and sd may be null.
    if (object && token->Uid != SeLmworldUid && token->Uid == object->xs.st.st_uid)
        return 1;
    PSID owner = sd ? owner_of(sd) : nullptr;
    return owner ? SepSidInToken(token, owner) : 0;
}

BOOLEAN SepAccessCheck(FSI_pathid *object, PSECURITY_DESCRIPTOR sd, SECURITY_TOKEN *token,
                       ACCESS_MASK desired, const GENERIC_MAPPING *mapping, ACCESS_MASK previously,
                       ACCESS_MASK *granted, NTSTATUS *status) {
    ACCESS_MASK remaining = desired;
    // This right comes from the privilege alone and never from an ACE. Without the privilege the
    // whole request fails, whatever else was asked for.
    if (remaining & ACCESS_SYSTEM_SECURITY) {
        if (!SepSinglePrivilegeCheck(token, SE_LM_SECURITY)) {
            *granted = 0;
            *status = STATUS_PRIVILEGE_NOT_HELD;
            return 0;
        }
        remaining &= ~ACCESS_SYSTEM_SECURITY;
        previously |= ACCESS_SYSTEM_SECURITY;
        if (!remaining)
            return decide(granted, status, previously, 1);
    }
    BOOLEAN present = 0, defaulted = 0;
    PACL dacl = nullptr;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted) != STATUS_SUCCESS)
        return decide(granted, status, 0, 0);
    // No DACL means full access, whereas a DACL with no entries, handled further down, grants
    // nothing.
    if (!present || !dacl) {
        if (desired & MAXIMUM_ALLOWED)
            return decide(granted, status,
                          mapping->GenericAll | (desired & ~MAXIMUM_ALLOWED) | previously, 1);
        return decide(granted, status, desired | previously, 1);
    }
    if (remaining & WRITE_OWNER) {
        if (SepSinglePrivilegeCheck(token, SE_LM_TAKE_OWNERSHIP) ||
            SepTokenIsOwner(token, sd, object)) {
            remaining &= ~WRITE_OWNER;
            previously |= WRITE_OWNER;
            if (!remaining)
                return decide(granted, status, previously, 1);
        }
    }
    if (acl_count(dacl) == 0) {
        // An empty DACL adds no rights, but a request for just the maximum still succeeds with
        // what was granted before, such as an owner's READ_CONTROL and WRITE_DAC.
        if (remaining == MAXIMUM_ALLOWED && previously)
            return decide(granted, status, previously, 1);
        return decide(granted, status, 0, 0);
    }
    AceWalk walk(dacl);
    if (!(remaining & MAXIMUM_ALLOWED)) {
        // The order of the ACEs decides. For a request of 0x3, an allow of 0x1 leaves 0x2; a later
        // deny of 0x1 changes nothing, but a deny of 0x2 ends the walk and the request fails with
        // 0x1 reported.
        while (remaining) {
            const uint8_t *ace = walk.next();
            if (!ace)
                break;
            if (ace_flags(ace) & INHERIT_ONLY_ACE)
                continue;
            uint8_t type = ace_type(ace);
            if (type == ACCESS_ALLOWED_ACE_TYPE) {
                if (SepSidInToken(token, (PSID)(ace + 8)))
                    remaining &= ~ace_mask(ace);
            } else if (type == ACCESS_DENIED_ACE_TYPE) {
                if ((ace_mask(ace) & remaining) && SepSidInToken(token, (PSID)(ace + 8)))
                    break;
            }
        }
        if (remaining)
            return decide(granted, status, desired & ~remaining, 0);
        ACCESS_MASK g = desired | previously;
        return decide(granted, status, g, g != 0);
    }
    // Each bit is settled by the first matching ACE that names it. Allow 0x1, deny 0x3, allow 0x2
    // gives a grant of 0x1, because 0x2 was already denied when the last entry came.
    ACCESS_MASK grant = 0, deny = 0;
    while (const uint8_t *ace = walk.next()) {
        if (ace_flags(ace) & INHERIT_ONLY_ACE)
            continue;
        uint8_t type = ace_type(ace);
        if (type == ACCESS_ALLOWED_ACE_TYPE) {
            if (SepSidInToken(token, (PSID)(ace + 8)))
                grant |= ace_mask(ace) & ~deny;
        } else if (type == ACCESS_DENIED_ACE_TYPE) {
            if (SepSidInToken(token, (PSID)(ace + 8)))
                deny |= ace_mask(ace) & ~grant;
        }
    }
    // Rights named alongside MAXIMUM_ALLOWED are mandatory: if one of them was not granted, the
    // request fails.
    ACCESS_MASK left = remaining & ~grant & ~MAXIMUM_ALLOWED;
    if (left)
        return decide(granted, status, desired & ~left, 0);
    ACCESS_MASK g = grant | previously;
    return decide(granted, status, g, g != 0);
}

BOOLEAN SeAccessCheck(FSI_pathid *object, PSECURITY_DESCRIPTOR sd, SUBJECT_CONTEXT *subject,
                      ACCESS_MASK desired, ACCESS_MASK previously, const GENERIC_MAPPING *mapping,
                      ACCESS_MASK *granted, NTSTATUS *status) {
    if (!sd || !subject || !subject->Token) {
        *granted = 0;
        *status = STATUS_ACCESS_DENIED;
        return 0;
    }
    if (desired == 0) {
        if (!previously)
            return decide(granted, status, 0, 0);
        return decide(granted, status, previously, 1);
    }
    SECURITY_TOKEN *token = subject->Token;
    // An owner gets READ_CONTROL and WRITE_DAC whatever the DACL says, so it can always repair the
    // DACL. Both are added for MAXIMUM_ALLOWED, otherwise only those requested. If nothing else is
    // wanted, the DACL is not read.
    if ((desired & (MAXIMUM_ALLOWED | kOwnerRights)) && SepTokenIsOwner(token, sd, object)) {
        previously |= (desired & MAXIMUM_ALLOWED) ? kOwnerRights : (desired & kOwnerRights);
        desired &= ~kOwnerRights;
    }
    if (desired)
        return SepAccessCheck(object, sd, token, desired, mapping, previously, granted, status);
    return decide(granted, status, previously, 1);
}

// Moves rights covered by a privilege from desired to granted. Lacking the security privilege is
// an error, but without the take-ownership privilege WRITE_OWNER just stays in desired for the
// access check to settle. When no privilege is used, *privileges is not written, so the caller
// must set it beforehand.
NTSTATUS SePrivilegePolicyCheck(ACCESS_MASK *desired, ACCESS_MASK *granted,
                                SUBJECT_CONTEXT *subject, PRIVILEGE_SET **privileges) {
    SECURITY_TOKEN *token = subject ? subject->Token : nullptr;
    bool security = false, ownership = false;
    if (*desired & ACCESS_SYSTEM_SECURITY) {
        if (!SepSinglePrivilegeCheck(token, SE_LM_SECURITY))
            return STATUS_PRIVILEGE_NOT_HELD;
        *desired &= ~ACCESS_SYSTEM_SECURITY;
        *granted |= ACCESS_SYSTEM_SECURITY;
        security = true;
    }
    if ((*desired & WRITE_OWNER) && SepSinglePrivilegeCheck(token, SE_LM_TAKE_OWNERSHIP)) {
        *desired &= ~WRITE_OWNER;
        *granted |= WRITE_OWNER;
        ownership = true;
    }
    uint32_t count = (security ? 1 : 0) + (ownership ? 1 : 0);
    if (!count)
        return STATUS_SUCCESS;
    // PRIVILEGE_SET already has room for one entry, hence count - 1; the early return above
    // ensures that count is at least 1.
    PRIVILEGE_SET *set = (PRIVILEGE_SET *)lmmalloc(sizeof(PRIVILEGE_SET) +
                                                   (count - 1) * sizeof(LUID_AND_ATTRIBUTES));
    if (!set)
        return STATUS_INSUFFICIENT_RESOURCES;
    set->PrivilegeCount = count;
    set->Control = 0;
    uint32_t i = 0;
    if (ownership) {
        set->Privilege[i].Luid = SePrivileges[9].Luid; // SeTakeOwnershipPrivilege
        set->Privilege[i++].Attributes = SE_PRIVILEGE_USED_FOR_ACCESS;
    }
    if (security) {
        set->Privilege[i].Luid = SePrivileges[8].Luid; // SeSecurityPrivilege
        set->Privilege[i++].Attributes = SE_PRIVILEGE_USED_FOR_ACCESS;
    }
    *privileges = set;
    return STATUS_SUCCESS;
}

void SepCheckBackupRestorePrivilege(ACCESS_MASK *desired, ACCESS_MASK *granted,
                                    uint32_t create_options, SUBJECT_CONTEXT *subject,
                                    uint32_t flags) {
    if (!(create_options & FILE_OPEN_FOR_BACKUP_INTENT) || !subject || !subject->Token)
        return;
    const ACCESS_MASK kRead = 0x011200A9, kWrite = 0x011E0116;
    SECURITY_TOKEN *token = subject->Token;
    ACCESS_MASK m = *desired;
    // This is the union of the two masks below, so MAXIMUM_ALLOWED takes all that the privileges
    // can give. The MAXIMUM_ALLOWED bit itself is in neither mask and stays in desired.
    if (m & MAXIMUM_ALLOWED)
        m |= 0x011E01BF;
    if ((flags & 1) && (m & kRead) && SepSinglePrivilegeCheck(token, SE_LM_BACKUP)) {
        ACCESS_MASK take = m & kRead;
        *granted |= take;
        *desired &= ~take;
        // The masks share 0x01120000. A request for 0x00120089 is fully covered by kRead; without
        // this step its 0x00120000 would match kWrite and bring in the restore privilege for a
        // plain read.
        m &= ~take;
    }
    if (((m & kWrite) || !(flags & 1)) && SepSinglePrivilegeCheck(token, SE_LM_RESTORE)) {
        ACCESS_MASK take = m & kWrite;
        *granted |= take;
        *desired &= ~take;
    }
}

void SeSetSecurityAccessMask(uint32_t info, ACCESS_MASK *mask) {
    ACCESS_MASK m = 0;
    if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        m |= WRITE_OWNER;
    if (info & DACL_SECURITY_INFORMATION)
        m |= WRITE_DAC;
    if (info & SACL_SECURITY_INFORMATION)
        m |= ACCESS_SYSTEM_SECURITY;
    *mask = m;
}

// Reading the owner, group or DACL takes READ_CONTROL, while the SACL takes ACCESS_SYSTEM_SECURITY
// just as it does for setting. If info names none of these, the mask is 0.
void SeQuerySecurityAccessMask(uint32_t info, ACCESS_MASK *mask) {
    ACCESS_MASK m = 0;
    if (info &
        (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))
        m |= READ_CONTROL;
    if (info & SACL_SECURITY_INFORMATION)
        m |= ACCESS_SYSTEM_SECURITY;
    *mask = m;
}

} // extern "C"
