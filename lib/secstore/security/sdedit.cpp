// Security descriptor editing and building: set and query security of an object's stored
// descriptor, the well-formedness check of received ACLs, and descriptors built from static
// tables of ACEs.
#include <string.h>

#include "core/alloc.h"
#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

namespace {

struct AclPart {
    bool present = false;
    bool defaulted = false;
    PACL acl = nullptr;
};

AclPart acl_part(PSECURITY_DESCRIPTOR sd, bool dacl) {
    AclPart p;
    BOOLEAN present = 0, defaulted = 0;
    PACL acl = nullptr;
    NTSTATUS st = dacl ? RtlGetDaclSecurityDescriptor(sd, &present, &acl, &defaulted)
                       : RtlGetSaclSecurityDescriptor(sd, &present, &acl, &defaulted);
    if (st == STATUS_SUCCESS && present) {
        p.present = true;
        p.defaulted = defaulted != 0;
        p.acl = acl;
    }
    return p;
}

PSID sid_part(PSECURITY_DESCRIPTOR sd, bool owner, bool *defaulted) {
    PSID sid = nullptr;
    BOOLEAN d = 0;
    if (owner)
        RtlGetOwnerSecurityDescriptor(sd, &sid, &d);
    else
        RtlGetGroupSecurityDescriptor(sd, &sid, &d);
    if (defaulted)
        *defaulted = d != 0;
    return sid;
}

uint32_t sid_bytes(PSID sid) {
    return sid ? sid_length(sid) : 0;
}

uint32_t acl_bytes(const AclPart &p) {
    return p.present && p.acl ? round4(acl_size(p.acl)) : 0;
}

PACL copy_acl(PACL acl) {
    if (!acl)
        return nullptr;
    PACL c = (PACL)lmmalloc(acl_size(acl));
    if (c)
        memcpy(c, acl, acl_size(acl));
    return c;
}

NTSTATUS init_ace(void *ace, uint8_t type, uint16_t size, uint8_t inherit_flags, uint8_t ace_flags,
                  ACCESS_MASK mask, PSID sid) {
    uint8_t *a = (uint8_t *)ace;
    if (size < 8)
        return STATUS_BUFFER_TOO_SMALL;
    a[0] = type;
    a[1] = (uint8_t)(inherit_flags | ace_flags);
    st16(a + 2, size);
    st32(a + 4, mask);
    return RtlCopySid(size - 8u, a + 8, sid);
}

} // namespace

extern "C" {

NTSTATUS SeSetSecurityDescriptorInfo(void *object, SUBJECT_CONTEXT *subject, uint32_t info,
                                     PSECURITY_DESCRIPTOR modification,
                                     PSECURITY_DESCRIPTOR *object_sd,
                                     const GENERIC_MAPPING *mapping) {
    (void)object;
    if (!modification)
        return STATUS_INVALID_PARAMETER;
    if (!RtlValidSecurityDescriptor(modification))
        return STATUS_INVALID_SECURITY_DESCR;
    if (!object_sd || !*object_sd)
        return STATUS_NO_SECURITY_ON_OBJECT;
    PSECURITY_DESCRIPTOR old = *object_sd;
    if (!(ld16(bytes(old) + 2) & SE_SELF_RELATIVE))
        return STATUS_BAD_DESCRIPTOR_FORMAT;

    AclPart sacl = acl_part(old, false), dacl = acl_part(old, true);
    bool sacl_replaced = info & SACL_SECURITY_INFORMATION;
    bool dacl_replaced = info & DACL_SECURITY_INFORMATION;
    if (sacl_replaced) {
        AclPart m = acl_part(modification, false);
        sacl.acl = m.present ? m.acl : nullptr;
        sacl.present = sacl.acl != nullptr;
        sacl.defaulted = false;
    }
    if (dacl_replaced) {
        AclPart m = acl_part(modification, true);
        dacl.acl = m.present ? m.acl : nullptr;
        dacl.present = dacl.acl != nullptr;
        dacl.defaulted = false;
    }
    bool owner_defaulted = false, group_defaulted = false;
    PSID owner, group;
    if (info & OWNER_SECURITY_INFORMATION) {
        owner = sid_part(modification, true, nullptr);
        if (!SepValidOwnerSubjectContext(subject, owner))
            return STATUS_INVALID_OWNER;
    } else {
        owner = sid_part(old, true, &owner_defaulted);
    }
    if (info & GROUP_SECURITY_INFORMATION)
        group = sid_part(modification, false, nullptr);
    else
        group = sid_part(old, false, &group_defaulted);
    if (group && !RtlValidSid(group))
        return STATUS_INVALID_PRIMARY_GROUP;

    // Map copies, so that neither the object nor the caller's descriptor changes on failure.
    PACL sacl_copy = sacl.present ? copy_acl(sacl.acl) : nullptr;
    PACL dacl_copy = dacl.present ? copy_acl(dacl.acl) : nullptr;
    NTSTATUS st = STATUS_SUCCESS;
    if ((sacl.present && sacl.acl && !sacl_copy) || (dacl.present && dacl.acl && !dacl_copy))
        st = STATUS_NO_MEMORY;
    uint8_t *out = nullptr;
    if (st == STATUS_SUCCESS) {
        SepApplyAclToObject(sacl_copy, mapping);
        SepApplyAclToObject(dacl_copy, mapping);
        SECURITY_DESCRIPTOR abs;
        RtlCreateSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
        RtlSetSaclSecurityDescriptor(&abs, sacl.present, sacl_copy, sacl.defaulted);
        RtlSetDaclSecurityDescriptor(&abs, dacl.present, dacl_copy, dacl.defaulted);
        RtlSetOwnerSecurityDescriptor(&abs, owner, owner_defaulted);
        RtlSetGroupSecurityDescriptor(&abs, group, group_defaulted);
        uint32_t length = sid_bytes(owner) + sid_bytes(group) + SECURITY_DESCRIPTOR_MIN_LENGTH +
                          (sacl_copy ? round4(acl_size(sacl_copy)) : 0) +
                          (dacl_copy ? round4(acl_size(dacl_copy)) : 0);
        out = (uint8_t *)lmcalloc(1, length);
        if (!out)
            st = STATUS_NO_MEMORY;
        else
            st = RtlMakeSelfRelativeSD(&abs, out, &length);
    }
    lmfree(sacl_copy);
    lmfree(dacl_copy);
    if (st != STATUS_SUCCESS) {
        lmfree(out);
        return st;
    }
    lmfree(old);
    *object_sd = out;
    return STATUS_SUCCESS;
}

NTSTATUS SeQuerySecurityDescriptorInfo(void *object, uint32_t info, PSECURITY_DESCRIPTOR buffer,
                                       uint32_t *length, PSECURITY_DESCRIPTOR *object_sd) {
    (void)object;
    PSECURITY_DESCRIPTOR sd = object_sd ? *object_sd : nullptr;
    if (!sd) {
        bool fits = *length >= SECURITY_DESCRIPTOR_MIN_LENGTH && buffer;
        *length = SECURITY_DESCRIPTOR_MIN_LENGTH;
        if (!fits)
            return STATUS_BUFFER_TOO_SMALL;
        RtlCreateSelfRelativeSecurityDescriptor(buffer, SECURITY_DESCRIPTOR_REVISION);
        return STATUS_SUCCESS;
    }
    bool owner_d = false, group_d = false;
    PSID owner = (info & OWNER_SECURITY_INFORMATION) ? sid_part(sd, true, &owner_d) : nullptr;
    PSID group = (info & GROUP_SECURITY_INFORMATION) ? sid_part(sd, false, &group_d) : nullptr;
    AclPart dacl, sacl;
    if (info & DACL_SECURITY_INFORMATION)
        dacl = acl_part(sd, true);
    if (info & SACL_SECURITY_INFORMATION)
        sacl = acl_part(sd, false);
    uint32_t needed = SECURITY_DESCRIPTOR_MIN_LENGTH + sid_bytes(owner) + sid_bytes(group) +
                      acl_bytes(dacl) + acl_bytes(sacl);
    bool fits = *length >= needed && buffer;
    *length = needed;
    if (!fits)
        return STATUS_BUFFER_TOO_SMALL;
    SECURITY_DESCRIPTOR abs;
    RtlCreateSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
    RtlSetOwnerSecurityDescriptor(&abs, owner, owner && owner_d);
    RtlSetGroupSecurityDescriptor(&abs, group, group && group_d);
    RtlSetDaclSecurityDescriptor(&abs, dacl.present, dacl.acl, dacl.defaulted);
    RtlSetSaclSecurityDescriptor(&abs, sacl.present, sacl.acl, sacl.defaulted);
    uint32_t n = needed;
    return RtlMakeSelfRelativeSD(&abs, buffer, &n);
}

BOOLEAN SepCheckAcl(const ACL *acl, uint32_t length) {
    if (!acl || length < 8)
        return 0;
    const uint8_t *a = bytes(acl);
    if (a[0] != ACL_REVISION || acl_size(a) != length)
        return 0;
    uint32_t pos = 8;
    for (uint32_t i = 0; i < acl_count(a); i++) {
        if (length - pos < 4)
            return 0;
        uint32_t n = ace_size(a + pos);
        if (n < 4 || n > length - pos)
            return 0;
        if (known_type(a + pos)) {
            if (n < 12)
                return 0;
            // The SID's count byte lies inside a 12-byte ACE; its end must lie in the ACL.
            if (8 + sid_length(a + pos + 8) > length - pos)
                return 0;
        }
        pos += n;
    }
    return 1;
}

NTSTATUS NetpInitializeAllowedAce(void *ace, uint16_t size, uint8_t inherit_flags,
                                  uint8_t ace_flags, ACCESS_MASK mask, PSID sid) {
    return init_ace(ace, ACCESS_ALLOWED_ACE_TYPE, size, inherit_flags, ace_flags, mask, sid);
}

NTSTATUS NetpInitializeDeniedAce(void *ace, uint16_t size, uint8_t inherit_flags, uint8_t ace_flags,
                                 ACCESS_MASK mask, PSID sid) {
    return init_ace(ace, ACCESS_DENIED_ACE_TYPE, size, inherit_flags, ace_flags, mask, sid);
}

NTSTATUS NetpInitializeAuditAce(void *ace, uint16_t size, uint8_t inherit_flags, uint8_t ace_flags,
                                ACCESS_MASK mask, PSID sid) {
    return init_ace(ace, SYSTEM_AUDIT_ACE_TYPE, size, inherit_flags, ace_flags, mask, sid);
}

NTSTATUS NetpCreateSecurityDescriptor(const ACE_TEMPLATE *table, uint32_t count, PSID owner,
                                      PSID group, PSECURITY_DESCRIPTOR *out) {
    *out = nullptr;
    uint32_t dacl_size = 8, sacl_size = 8, largest = 0;
    bool have_dacl = false, have_sacl = false;
    for (uint32_t i = 0; i < count; i++) {
        PSID sid = table[i].Sid ? *table[i].Sid : nullptr;
        if (!sid)
            return STATUS_INVALID_PARAMETER;
        uint32_t size = sid_length(sid) + 8;
        switch (table[i].AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_DENIED_ACE_TYPE:
            dacl_size += size;
            have_dacl = true;
            break;
        case SYSTEM_AUDIT_ACE_TYPE:
            sacl_size += size;
            have_sacl = true;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
        }
        if (size > largest)
            largest = size;
    }
    if (dacl_size > 0xFFFF || sacl_size > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    uint32_t head = (uint32_t)sizeof(SECURITY_DESCRIPTOR);
    uint32_t total =
        head + (have_dacl ? round4(dacl_size) : 0) + (have_sacl ? round4(sacl_size) : 0);
    uint8_t *block = (uint8_t *)lmcalloc(1, total);
    if (!block)
        return STATUS_NO_MEMORY;
    PACL dacl = have_dacl ? (PACL)(block + head) : nullptr;
    PACL sacl = have_sacl ? (PACL)(block + head + (have_dacl ? round4(dacl_size) : 0)) : nullptr;
    NTSTATUS st = STATUS_SUCCESS;
    if (dacl)
        st = RtlCreateAcl(dacl, dacl_size, ACL_REVISION);
    if (st == STATUS_SUCCESS && sacl)
        st = RtlCreateAcl(sacl, sacl_size, ACL_REVISION);
    uint8_t *scratch = nullptr;
    if (st == STATUS_SUCCESS && count) {
        scratch = (uint8_t *)lmmalloc(largest);
        if (!scratch)
            st = STATUS_NO_MEMORY;
    }
    for (uint32_t i = 0; st == STATUS_SUCCESS && i < count; i++) {
        const ACE_TEMPLATE &e = table[i];
        PSID sid = *e.Sid;
        uint16_t size = (uint16_t)(sid_length(sid) + 8);
        PACL target = dacl;
        switch (e.AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
            st = NetpInitializeAllowedAce(scratch, size, e.InheritFlags, e.AceFlags, e.Mask, sid);
            break;
        case ACCESS_DENIED_ACE_TYPE:
            st = NetpInitializeDeniedAce(scratch, size, e.InheritFlags, e.AceFlags, e.Mask, sid);
            break;
        default:
            st = NetpInitializeAuditAce(scratch, size, e.InheritFlags, e.AceFlags, e.Mask, sid);
            target = sacl;
            break;
        }
        if (st == STATUS_SUCCESS)
            st = RtlAddAce(target, ACL_REVISION, 0xFFFFFFFFu, scratch, size);
    }
    lmfree(scratch);
    PSECURITY_DESCRIPTOR sd = block;
    if (st == STATUS_SUCCESS)
        st = RtlCreateSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
    if (st == STATUS_SUCCESS)
        st = RtlSetOwnerSecurityDescriptor(sd, owner, 0);
    if (st == STATUS_SUCCESS)
        st = RtlSetGroupSecurityDescriptor(sd, group, 0);
    if (st == STATUS_SUCCESS && dacl)
        st = RtlSetDaclSecurityDescriptor(sd, 1, dacl, 0);
    if (st == STATUS_SUCCESS && sacl)
        st = RtlSetSaclSecurityDescriptor(sd, 1, sacl, 0);
    if (st != STATUS_SUCCESS) {
        lmfree(block);
        return st;
    }
    *out = sd;
    return STATUS_SUCCESS;
}

} // extern "C"
