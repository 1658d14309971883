// Security descriptors in absolute and self-relative form: creation, validation, sizes, the
// getters and setters, and the self-relative copy.
#include <initializer_list>
#include <string.h>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "rtlpriv.h"

using namespace rtl;

namespace {

// Header fields common to both forms.
inline uint8_t sd_revision(const void *sd) {
    return bytes(sd)[0];
}
inline uint16_t sd_control(const void *sd) {
    return ld16(bytes(sd) + 2);
}
inline bool self_relative(const void *sd) {
    return sd_control(sd) & SE_SELF_RELATIVE;
}
inline bool has_marker(const void *sd) {
    return ld32(bytes(sd) + 4) == SE_ABSOLUTE_MARKER;
}

// Self-relative offset fields.
const uint32_t OwnerField = 4, GroupField = 8, SaclField = 12, DaclField = 16;

struct Parts {
    uint8_t *owner;
    uint8_t *group;
    uint8_t *sacl; // null unless present and non-null
    uint8_t *dacl;
};

uint8_t *at_offset(const void *sd, uint32_t field) {
    uint32_t off = ld32(bytes(sd) + field);
    return off ? (uint8_t *)sd + off : nullptr;
}

Parts parts_of(const void *sd) {
    Parts p;
    uint16_t control = sd_control(sd);
    if (control & SE_SELF_RELATIVE) {
        p.owner = at_offset(sd, OwnerField);
        p.group = at_offset(sd, GroupField);
        p.sacl = at_offset(sd, SaclField);
        p.dacl = at_offset(sd, DaclField);
    } else {
        const SECURITY_DESCRIPTOR *a = (const SECURITY_DESCRIPTOR *)sd;
        p.owner = (uint8_t *)a->Owner;
        p.group = (uint8_t *)a->Group;
        p.sacl = (uint8_t *)a->Sacl;
        p.dacl = (uint8_t *)a->Dacl;
    }
    if (!(control & SE_SACL_PRESENT))
        p.sacl = nullptr;
    if (!(control & SE_DACL_PRESENT))
        p.dacl = nullptr;
    return p;
}

uint32_t round4(uint32_t n) {
    return (n + 3) & ~3u;
}

uint32_t used_bytes(uint8_t *acl) {
    ACL_SIZE_INFORMATION info;
    if (RtlQueryInformationAcl((PACL)acl, &info, sizeof info, AclSizeInformation) != STATUS_SUCCESS)
        return acl_size(acl);
    return info.AclBytesInUse;
}

// Setters work on the absolute form only.
NTSTATUS check_settable(PSECURITY_DESCRIPTOR sd) {
    if (sd_revision(sd) != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    if (self_relative(sd) || !has_marker(sd))
        return STATUS_INVALID_SECURITY_DESCR;
    return STATUS_SUCCESS;
}

void set_bits(SECURITY_DESCRIPTOR *a, uint16_t bits, bool on) {
    a->Control = on ? (uint16_t)(a->Control | bits) : (uint16_t)(a->Control & ~bits);
}

NTSTATUS set_acl(PSECURITY_DESCRIPTOR sd, bool dacl, BOOLEAN present, PACL acl, BOOLEAN defaulted) {
    NTSTATUS st = check_settable(sd);
    if (st != STATUS_SUCCESS)
        return st;
    SECURITY_DESCRIPTOR *a = (SECURITY_DESCRIPTOR *)sd;
    uint16_t present_bit = dacl ? SE_DACL_PRESENT : SE_SACL_PRESENT;
    uint16_t defaulted_bit = dacl ? SE_DACL_DEFAULTED : SE_SACL_DEFAULTED;
    if (!present) {
        set_bits(a, present_bit, false);
        return STATUS_SUCCESS;
    }
    set_bits(a, present_bit, true);
    (dacl ? a->Dacl : a->Sacl) = acl;
    set_bits(a, defaulted_bit, defaulted);
    return STATUS_SUCCESS;
}

NTSTATUS get_acl(PSECURITY_DESCRIPTOR sd, bool dacl, BOOLEAN *present, PACL *acl,
                 BOOLEAN *defaulted) {
    if (sd_revision(sd) != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    uint16_t control = sd_control(sd);
    uint16_t present_bit = dacl ? SE_DACL_PRESENT : SE_SACL_PRESENT;
    uint16_t defaulted_bit = dacl ? SE_DACL_DEFAULTED : SE_SACL_DEFAULTED;
    *present = (control & present_bit) ? 1 : 0;
    if (*present) {
        Parts p = parts_of(sd);
        *acl = (PACL)(dacl ? p.dacl : p.sacl);
        *defaulted = (control & defaulted_bit) ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS get_sid(PSECURITY_DESCRIPTOR sd, bool owner, PSID *sid, BOOLEAN *defaulted) {
    if (sd_revision(sd) != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    Parts p = parts_of(sd);
    *sid = owner ? p.owner : p.group;
    *defaulted = (sd_control(sd) & (owner ? SE_OWNER_DEFAULTED : SE_GROUP_DEFAULTED)) ? 1 : 0;
    return STATUS_SUCCESS;
}

// The SID at offset off must lie within length bytes.
bool sid_within(const uint8_t *sd, uint32_t off, uint32_t length) {
    if (off > length || length - off < 8)
        return false;
    return sid_length(sd + off) <= length - off;
}

} // namespace

extern "C" {

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR sd, uint32_t revision) {
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    SECURITY_DESCRIPTOR *a = (SECURITY_DESCRIPTOR *)sd;
    memset(a, 0, sizeof *a);
    a->Revision = SECURITY_DESCRIPTOR_REVISION;
    a->Marker = SE_ABSOLUTE_MARKER;
    return STATUS_SUCCESS;
}

NTSTATUS RtlCreateSelfRelativeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, uint32_t revision) {
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    uint8_t *s = (uint8_t *)sd;
    memset(s, 0, SECURITY_DESCRIPTOR_MIN_LENGTH);
    s[0] = SECURITY_DESCRIPTOR_REVISION;
    st16(s + 2, SE_SELF_RELATIVE);
    return STATUS_SUCCESS;
}

BOOLEAN RtlValidSecurityDescriptor(PSECURITY_DESCRIPTOR sd) {
    if (!sd || sd_revision(sd) != SECURITY_DESCRIPTOR_REVISION)
        return 0;
    if (self_relative(sd)) {
        for (uint32_t field : {OwnerField, GroupField, SaclField, DaclField}) {
            uint32_t off = ld32(bytes(sd) + field);
            if (off >= 1 && off < SECURITY_DESCRIPTOR_MIN_LENGTH)
                return 0;
        }
    } else if (!has_marker(sd)) {
        return 0;
    }
    Parts p = parts_of(sd);
    if (p.owner && !RtlValidSid(p.owner))
        return 0;
    if (p.group && !RtlValidSid(p.group))
        return 0;
    if (p.dacl && !RtlValidAcl((PACL)p.dacl))
        return 0;
    if (p.sacl && !RtlValidAcl((PACL)p.sacl))
        return 0;
    return 1;
}

BOOLEAN RtlValidSelfRelativeSDLength(PSECURITY_DESCRIPTOR sd, uint32_t length) {
    if (!sd || length < SECURITY_DESCRIPTOR_MIN_LENGTH || !self_relative(sd))
        return 0;
    const uint8_t *s = bytes(sd);
    uint16_t control = sd_control(sd);
    for (uint32_t field : {OwnerField, GroupField}) {
        uint32_t off = ld32(s + field);
        if (off && (off < SECURITY_DESCRIPTOR_MIN_LENGTH || !sid_within(s, off, length)))
            return 0;
    }
    const struct {
        uint32_t field;
        uint16_t present;
    } acls[] = {{SaclField, SE_SACL_PRESENT}, {DaclField, SE_DACL_PRESENT}};
    for (const auto &a : acls) {
        uint32_t off = ld32(s + a.field);
        if (!off || !(control & a.present))
            continue;
        if (off < SECURITY_DESCRIPTOR_MIN_LENGTH || off > length ||
            !RtlValidAclLength((PACL)(s + off), length - off))
            return 0;
    }
    return RtlValidSecurityDescriptor(sd);
}

uint32_t RtlLengthSecurityDescriptor(PSECURITY_DESCRIPTOR sd) {
    Parts p = parts_of(sd);
    uint32_t n = SECURITY_DESCRIPTOR_MIN_LENGTH;
    if (p.owner)
        n += sid_length(p.owner);
    if (p.group)
        n += sid_length(p.group);
    if (p.dacl)
        n += round4(acl_size(p.dacl));
    if (p.sacl)
        n += round4(acl_size(p.sacl));
    return n;
}

uint32_t RtlLengthUsedSecurityDescriptor(PSECURITY_DESCRIPTOR sd) {
    Parts p = parts_of(sd);
    uint32_t n = SECURITY_DESCRIPTOR_MIN_LENGTH;
    if (p.owner)
        n += sid_length(p.owner);
    if (p.group)
        n += sid_length(p.group);
    if (p.dacl)
        n += round4(used_bytes(p.dacl));
    if (p.sacl)
        n += round4(used_bytes(p.sacl));
    return n;
}

NTSTATUS RtlGetControlSecurityDescriptor(PSECURITY_DESCRIPTOR sd,
                                         SECURITY_DESCRIPTOR_CONTROL *control, uint32_t *revision) {
    *revision = sd_revision(sd);
    if (*revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    *control = sd_control(sd);
    return STATUS_SUCCESS;
}

NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL dacl,
                                      BOOLEAN defaulted) {
    return set_acl(sd, true, present, dacl, defaulted);
}

NTSTATUS RtlSetSaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL sacl,
                                      BOOLEAN defaulted) {
    return set_acl(sd, false, present, sacl, defaulted);
}

NTSTATUS RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID owner, BOOLEAN defaulted) {
    NTSTATUS st = check_settable(sd);
    if (st != STATUS_SUCCESS)
        return st;
    SECURITY_DESCRIPTOR *a = (SECURITY_DESCRIPTOR *)sd;
    a->Owner = owner;
    set_bits(a, SE_OWNER_DEFAULTED, defaulted);
    return STATUS_SUCCESS;
}

NTSTATUS RtlSetGroupSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID group, BOOLEAN defaulted) {
    NTSTATUS st = check_settable(sd);
    if (st != STATUS_SUCCESS)
        return st;
    SECURITY_DESCRIPTOR *a = (SECURITY_DESCRIPTOR *)sd;
    a->Group = group;
    set_bits(a, SE_GROUP_DEFAULTED, defaulted);
    return STATUS_SUCCESS;
}

NTSTATUS RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN *present, PACL *dacl,
                                      BOOLEAN *defaulted) {
    return get_acl(sd, true, present, dacl, defaulted);
}

NTSTATUS RtlGetSaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN *present, PACL *sacl,
                                      BOOLEAN *defaulted) {
    return get_acl(sd, false, present, sacl, defaulted);
}

NTSTATUS RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID *owner, BOOLEAN *defaulted) {
    return get_sid(sd, true, owner, defaulted);
}

NTSTATUS RtlGetGroupSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID *group, BOOLEAN *defaulted) {
    return get_sid(sd, false, group, defaulted);
}

NTSTATUS RtlMakeSelfRelativeSD(PSECURITY_DESCRIPTOR sd, PSECURITY_DESCRIPTOR buffer,
                               uint32_t *length) {
    // The pointers of an absolute descriptor without its marker cannot be trusted.
    if (!self_relative(sd) && !has_marker(sd))
        return STATUS_INVALID_SECURITY_DESCR;
    Parts p = parts_of(sd);
    uint32_t sacl_len = p.sacl ? round4(acl_size(p.sacl)) : 0;
    uint32_t dacl_len = p.dacl ? round4(acl_size(p.dacl)) : 0;
    uint32_t owner_len = p.owner ? sid_length(p.owner) : 0;
    uint32_t group_len = p.group ? sid_length(p.group) : 0;
    uint32_t needed = SECURITY_DESCRIPTOR_MIN_LENGTH + sacl_len + dacl_len + owner_len + group_len;
    if (*length < needed) {
        *length = needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Copy the parts out first: the buffer may be the source itself.
    uint8_t *out = (uint8_t *)lmmalloc(needed);
    if (!out)
        return STATUS_NO_MEMORY;
    memset(out, 0, needed);
    out[0] = sd_revision(sd);
    uint16_t control = sd_control(sd);
    uint32_t pos = SECURITY_DESCRIPTOR_MIN_LENGTH;
    auto place = [&](uint8_t *part, uint32_t copy, uint32_t slot, uint32_t field) {
        if (!part)
            return;
        memcpy(out + pos, part, copy);
        st32(out + field, pos);
        pos += slot;
    };
    place(p.sacl, p.sacl ? acl_size(p.sacl) : 0, sacl_len, SaclField);
    place(p.dacl, p.dacl ? acl_size(p.dacl) : 0, dacl_len, DaclField);
    place(p.owner, owner_len, owner_len, OwnerField);
    place(p.group, group_len, group_len, GroupField);
    st16(out + 2, (uint16_t)(control | SE_SELF_RELATIVE));
    memcpy(buffer, out, needed);
    lmfree(out);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAbsoluteToSelfRelativeSD(PSECURITY_DESCRIPTOR sd, PSECURITY_DESCRIPTOR buffer,
                                     uint32_t *length) {
    if (self_relative(sd))
        return STATUS_BAD_DESCRIPTOR_FORMAT;
    return RtlMakeSelfRelativeSD(sd, buffer, length);
}

} // extern "C"
