// ACL inheritance for new objects (creator-SID substitution, generic mapping, inherit-only
// copies for containers) and the mapping of an ACL assigned to an object.
#include <string.h>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "rtlpriv.h"

using namespace rtl;

namespace {

uint8_t *creator_owner_sid;
uint8_t *creator_group_sid;

uint8_t *make_creator_sid(uint32_t rid) {
    uint8_t *s = (uint8_t *)lmmalloc(12);
    if (!s)
        return nullptr;
    static const uint8_t creator_authority[6] = {0, 0, 0, 0, 0, 3};
    s[0] = SID_REVISION;
    s[1] = 1;
    memcpy(s + 2, creator_authority, 6);
    st32(s + 8, rid);
    return s;
}

bool is_known_type(const uint8_t *ace) {
    return ace_type(ace) <= SYSTEM_ALARM_ACE_TYPE;
}

// What one parent ACE gives the child: the effective ACE (size 0 when none) and, for a
// container, the inherit-only copy (size 0 when none).
struct Inherited {
    uint32_t effective_size;
    ACCESS_MASK mask;
    const uint8_t *sid; // SID of the effective ACE of a known type
    uint32_t inherit_only_size;
};

Inherited inherit_one(const uint8_t *ace, BOOLEAN is_container, PSID owner, PSID group,
                      const GENERIC_MAPPING *mapping, BOOLEAN substitute) {
    Inherited r = {0, 0, nullptr, 0};
    uint8_t flags = ace_flags(ace);
    uint32_t size = ace_size(ace);
    bool effective = is_container ? (flags & CONTAINER_INHERIT_ACE) : (flags & OBJECT_INHERIT_ACE);
    if (effective) {
        if (!is_known_type(ace)) {
            r.effective_size = size;
        } else {
            ACCESS_MASK m = ld32(ace + 4);
            RtlMapGenericMask(&m, mapping);
            m &= VALID_ACCESS_RIGHTS;
            if (m) {
                r.mask = m;
                const uint8_t *sid = ace + 8;
                const uint8_t *use = nullptr;
                if (substitute && owner && RtlEqualSid((PSID)sid, creator_owner_sid))
                    use = bytes(owner);
                else if (substitute && group && RtlEqualSid((PSID)sid, creator_group_sid))
                    use = bytes(group);
                if (use) {
                    r.sid = use;
                    r.effective_size = 8 + sid_length(use);
                } else {
                    r.effective_size = size;
                }
            }
        }
    }
    if (is_container && !(flags & NO_PROPAGATE_INHERIT_ACE) &&
        (flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)))
        r.inherit_only_size = size;
    return r;
}

// Appends size bytes at the first free place of acl, after checking the room.
uint8_t *append_slot(PACL acl, uint32_t size) {
    void *free_ace;
    if (!RtlFirstFreeAce(acl, &free_ace) || !free_ace)
        return nullptr;
    uint32_t at = (uint32_t)((uint8_t *)free_ace - (uint8_t *)acl);
    if (size > acl_size(acl) - at)
        return nullptr;
    return (uint8_t *)free_ace;
}

void count_one(PACL acl) {
    st16((uint8_t *)acl + 4, (uint16_t)(acl_count(acl) + 1));
}

} // namespace

extern "C" {

NTSTATUS RtlStaticsInit(void) {
    if (!creator_owner_sid)
        creator_owner_sid = make_creator_sid(0);
    if (!creator_group_sid)
        creator_group_sid = make_creator_sid(1);
    return creator_owner_sid && creator_group_sid ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS RtlpLengthInheritAcl(PACL parent, BOOLEAN is_container, PSID owner, PSID group,
                              const GENERIC_MAPPING *mapping, uint32_t *length,
                              BOOLEAN substitute_creator) {
    if (RtlStaticsInit() != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    const uint8_t *p = bytes(parent);
    uint32_t size = acl_size(p), pos = 8, total = 0;
    for (uint32_t i = 0; i < acl_count(p); i++) {
        uint32_t n = ace_check(p, size, pos);
        if (!n)
            return STATUS_BAD_INHERITANCE_ACL;
        Inherited r = inherit_one(p + pos, is_container, owner, group, mapping, substitute_creator);
        if (r.effective_size > 0xFFFF)
            return STATUS_BAD_INHERITANCE_ACL;
        total += r.effective_size + r.inherit_only_size;
        if (total > 0xFFFF)
            return STATUS_BAD_INHERITANCE_ACL;
        pos += n;
    }
    if (total == 0)
        return STATUS_NO_INHERITANCE;
    if (total + 8 > 0xFFFF)
        return STATUS_BAD_INHERITANCE_ACL;
    *length = total + 8;
    return STATUS_SUCCESS;
}

NTSTATUS RtlpGenerateInheritAcl(PACL parent, BOOLEAN is_container, PSID owner, PSID group,
                                const GENERIC_MAPPING *mapping, PACL new_acl,
                                BOOLEAN substitute_creator) {
    if (RtlStaticsInit() != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    const uint8_t *p = bytes(parent);
    uint32_t size = acl_size(p), pos = 8;
    for (uint32_t i = 0; i < acl_count(p); i++) {
        uint32_t n = ace_check(p, size, pos);
        if (!n)
            return STATUS_BAD_INHERITANCE_ACL;
        const uint8_t *ace = p + pos;
        Inherited r = inherit_one(ace, is_container, owner, group, mapping, substitute_creator);
        if (r.effective_size) {
            uint8_t *out = append_slot(new_acl, r.effective_size);
            if (!out)
                return STATUS_BAD_INHERITANCE_ACL;
            if (!is_known_type(ace)) {
                memmove(out, ace, r.effective_size);
            } else if (r.sid) {
                out[0] = ace_type(ace);
                st16(out + 2, (uint16_t)r.effective_size);
                memmove(out + 8, r.sid, r.effective_size - 8);
            } else {
                memmove(out, ace, r.effective_size);
            }
            out[1] = (uint8_t)(ace_flags(ace) & ~VALID_INHERIT_FLAGS);
            if (is_known_type(ace))
                st32(out + 4, r.mask);
            count_one(new_acl);
        }
        if (r.inherit_only_size) {
            uint8_t *out = append_slot(new_acl, r.inherit_only_size);
            if (!out)
                return STATUS_BAD_INHERITANCE_ACL;
            memmove(out, ace, r.inherit_only_size);
            out[1] = (uint8_t)(ace_flags(ace) | INHERIT_ONLY_ACE);
            count_one(new_acl);
        }
        pos += n;
    }
    return STATUS_SUCCESS;
}

void RtlpApplyAclToObject(PACL acl, const GENERIC_MAPPING *mapping) {
    if (!acl)
        return;
    uint8_t *a = (uint8_t *)acl;
    uint32_t size = acl_size(a), pos = 8;
    for (uint32_t i = 0; i < acl_count(a); i++) {
        uint32_t n = ace_check(a, size, pos);
        if (!n)
            return;
        uint8_t *ace = a + pos;
        if (is_known_type(ace) && !(ace_flags(ace) & INHERIT_ONLY_ACE)) {
            ACCESS_MASK m = ld32(ace + 4);
            RtlMapGenericMask(&m, mapping);
            ACCESS_MASK keep = mapping->GenericAll;
            if (ace_type(ace) >= SYSTEM_AUDIT_ACE_TYPE)
                keep |= ACCESS_SYSTEM_SECURITY;
            st32(ace + 4, m & keep);
        }
        pos += n;
    }
}

} // extern "C"
