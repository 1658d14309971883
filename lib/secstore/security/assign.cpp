// Security descriptor assignment for new objects: owner, group, DACL and SACL from the creator's
// descriptor, inheritance from the parent and the subject's defaults, built self-relative.
#include <string.h>

#include <utility>

#include "core/alloc.h"
#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

namespace {

struct AclChoice {
    bool decided = false; // the new descriptor has this ACL's present bit
    bool inherited = false;
    bool explicit_ = false; // came from the creator marked present and not defaulted
    PACL acl = nullptr;
};

bool present_bits(PSECURITY_DESCRIPTOR sd, bool dacl, bool *defaulted, PACL *acl) {
    BOOLEAN present = 0, dflt = 0;
    PACL a = nullptr;
    NTSTATUS st = dacl ? RtlGetDaclSecurityDescriptor(sd, &present, &a, &dflt)
                       : RtlGetSaclSecurityDescriptor(sd, &present, &a, &dflt);
    if (st != STATUS_SUCCESS || !present)
        return false;
    *defaulted = dflt != 0;
    *acl = a;
    return true;
}

// Steps 4 and 5 of the assignment for one ACL.
NTSTATUS choose_acl(bool dacl, PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR creator,
                    BOOLEAN is_directory, PSID owner, PSID group, const GENERIC_MAPPING *mapping,
                    BOOLEAN replace_creator, PACL subject_default, AclChoice *out) {
    bool c_defaulted = false;
    PACL c_acl = nullptr;
    bool c_present = present_bits(creator, dacl, &c_defaulted, &c_acl);
    if (c_present && !c_defaulted) {
        out->decided = out->explicit_ = true;
        out->acl = c_acl;
        return STATUS_SUCCESS;
    }
    if (parent) {
        bool p_defaulted = false;
        PACL p_acl = nullptr;
        if (!present_bits(parent, dacl, &p_defaulted, &p_acl))
            p_acl = nullptr;
        PACL inherited = nullptr;
        NTSTATUS st =
            SepInheritAcl(p_acl, is_directory, owner, group, mapping, &inherited, replace_creator);
        if (st == STATUS_SUCCESS) {
            out->decided = out->inherited = true;
            out->acl = inherited;
            return STATUS_SUCCESS;
        }
        if (st != STATUS_NO_INHERITANCE)
            return st;
    }
    if (c_present) {
        out->decided = out->explicit_ = true;
        out->acl = c_acl;
        return STATUS_SUCCESS;
    }
    if (dacl && subject_default) {
        out->decided = true;
        out->acl = subject_default;
    }
    return STATUS_SUCCESS;
}

uint32_t acl_slot(PACL acl) {
    return acl ? round4(acl_used(acl)) : 0;
}

// Copies an ACL's ACEs in use into dst and sets its size to the padded length.
void put_acl(uint8_t *dst, PACL acl) {
    uint32_t used = acl_used(acl), slot = round4(used);
    memcpy(dst, acl, used);
    memset(dst + used, 0, slot - used);
    st16(dst + 2, (uint16_t)slot);
}

} // namespace

extern "C" {

void SepApplyAclToObject(PACL acl, const GENERIC_MAPPING *mapping) {
    if (!acl || acl_count(acl) == 0)
        return;
    RtlpApplyAclToObject(acl, mapping);
}

NTSTATUS SepInheritAcl(PACL parent, BOOLEAN is_directory, PSID owner, PSID group,
                       const GENERIC_MAPPING *mapping, PACL *out, BOOLEAN replace_creator) {
    *out = nullptr;
    if (!parent)
        return STATUS_NO_INHERITANCE;
    if (parent->AclRevision != ACL_REVISION)
        return STATUS_UNKNOWN_REVISION;
    uint32_t length = 0;
    NTSTATUS st =
        RtlpLengthInheritAcl(parent, is_directory, owner, group, mapping, &length, replace_creator);
    if (st != STATUS_SUCCESS)
        return st;
    if (length == 0)
        return STATUS_NO_INHERITANCE;
    PACL acl = (PACL)lmmalloc(length);
    if (!acl)
        return STATUS_INSUFFICIENT_RESOURCES;
    st = RtlCreateAcl(acl, length, ACL_REVISION);
    if (st == STATUS_SUCCESS)
        st = RtlpGenerateInheritAcl(parent, is_directory, owner, group, mapping, acl,
                                    replace_creator);
    if (st != STATUS_SUCCESS) {
        lmfree(acl);
        return st;
    }
    *out = acl;
    return STATUS_SUCCESS;
}

NTSTATUS SeAssignSecurity(void *object, PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR creator,
                          PSECURITY_DESCRIPTOR *new_sd, BOOLEAN is_directory,
                          SUBJECT_CONTEXT *subject, const GENERIC_MAPPING *mapping,
                          BOOLEAN replace_creator, BOOLEAN skip_checks) {
    (void)object;
    *new_sd = nullptr;
    if (!subject || !subject->Token)
        return STATUS_INVALID_PARAMETER;
    SECURITY_DESCRIPTOR empty;
    if (!creator) {
        RtlCreateSecurityDescriptor(&empty, SECURITY_DESCRIPTOR_REVISION);
        creator = &empty;
    } else if (!RtlValidSecurityDescriptor(creator)) {
        return STATUS_INVALID_SECURITY_DESCR;
    }
    if (parent && !RtlValidSecurityDescriptor(parent))
        parent = nullptr;

    PSID def_owner, def_group;
    PACL def_dacl;
    SepGetDefaultsSubjectContext(subject, &def_owner, &def_group, &def_dacl);
    if (mapping == &SpoolerGenericMapping[1])
        def_owner = def_group = SeAliasAdminsSid;

    PSID c_owner = nullptr, c_group = nullptr;
    BOOLEAN d = 0;
    RtlGetOwnerSecurityDescriptor(creator, &c_owner, &d);
    RtlGetGroupSecurityDescriptor(creator, &c_group, &d);
    PSID owner = c_owner ? c_owner : def_owner;

    AclChoice sacl, dacl;
    NTSTATUS st = choose_acl(false, parent, creator, is_directory, owner, def_group, mapping,
                             replace_creator, nullptr, &sacl);
    if (st == STATUS_SUCCESS)
        st = choose_acl(true, parent, creator, is_directory, owner, def_group, mapping,
                        replace_creator, def_dacl, &dacl);
    PSID group = c_group ? c_group : def_group;

    if (st == STATUS_SUCCESS && !skip_checks) {
        if (sacl.explicit_ && !SepSinglePrivilegeCheck(subject->Token, SE_LM_SECURITY))
            st = STATUS_PRIVILEGE_NOT_HELD;
        else if (c_owner && !SepValidOwnerSubjectContext(subject, c_owner))
            st = STATUS_INVALID_OWNER;
    }
    uint8_t *out = nullptr;
    if (st == STATUS_SUCCESS) {
        uint32_t total = SECURITY_DESCRIPTOR_MIN_LENGTH + acl_slot(sacl.acl) + acl_slot(dacl.acl) +
                         (owner ? sid_length(owner) : 0) + (group ? sid_length(group) : 0);
        out = (uint8_t *)lmcalloc(1, total);
        if (!out)
            st = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (st == STATUS_SUCCESS) {
        RtlCreateSelfRelativeSecurityDescriptor(out, SECURITY_DESCRIPTOR_REVISION);
        uint16_t control = SE_SELF_RELATIVE;
        uint32_t pos = SECURITY_DESCRIPTOR_MIN_LENGTH;
        const struct {
            AclChoice *c;
            uint16_t bit;
            uint32_t field;
        } parts[] = {{&sacl, SE_SACL_PRESENT, 12}, {&dacl, SE_DACL_PRESENT, 16}};
        for (const auto &p : parts) {
            if (!p.c->decided)
                continue;
            control |= p.bit;
            if (!p.c->acl)
                continue;
            put_acl(out + pos, p.c->acl);
            if (!p.c->inherited)
                SepApplyAclToObject((PACL)(out + pos), mapping);
            st32(out + p.field, pos);
            pos += acl_slot(p.c->acl);
        }
        for (auto [sid, field] : {std::pair<PSID, uint32_t>{owner, 4}, {group, 8}}) {
            if (!sid)
                continue;
            memcpy(out + pos, sid, sid_length(sid));
            st32(out + field, pos);
            pos += sid_length(sid);
        }
        st16(out + 2, control);
        *new_sd = out;
    }
    if (sacl.inherited)
        lmfree(sacl.acl);
    if (dacl.inherited)
        lmfree(dacl.acl);
    return st;
}

} // extern "C"
