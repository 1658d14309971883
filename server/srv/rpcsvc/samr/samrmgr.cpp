// The samr managers: each turns what its stub unmarshalled into the accounts library's local
// form, calls the library's Vor entry point of the same name and turns the results into the
// wire form in place. A few check names first; the two test operations answer alone. No
// manager keeps state, checks access or audits: the library does.
#include <string.h>

#include "core/alloc.h"
#include "core/names.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "netstub/samcvt.h"
#include "rpcsvc/samrmgr.h"

namespace {

constexpr NTSTATUS kNotImplemented = 0xC0000002;
constexpr NTSTATUS kInvalidParameter = 0xC000000D;
constexpr NTSTATUS kInvalidName = 0xC0000062;
constexpr NTSTATUS kInvalidSecurityDescr = 0xC0000079;
constexpr NTSTATUS kNoMemory = 0xC000009A;
constexpr NTSTATUS kMoreEntries = 0x105;
constexpr uint16_t kMaxName = 256;

bool failed(NTSTATUS s) {
    return (int32_t)s < 0;
}

MBSCHAR_STRING *local(RPC_UNICODE_STRING *s) {
    return reinterpret_cast<MBSCHAR_STRING *>(s);
}

NTSTATUS import(MBSCHAR_STRING *s) {
    NTSTATUS st = 0;
    Import_MBSCHAR_STRING(s, &st);
    return st;
}
NTSTATUS import(RPC_UNICODE_STRING *s) {
    return import(local(s));
}
NTSTATUS exported(MBSCHAR_STRING *s) {
    NTSTATUS st = 0;
    Export_MBSCHAR_STRING(s, &st, 1);
    return st;
}

// Long names allowed: empty passes, else 1 to 256 bytes without the reserved characters and
// not only dots and blanks.
NTSTATUS validate(const MBSCHAR_STRING *name, unsigned type) {
    return MbsNetNameValidate(name, type, LM2X_COMPATIBLE) ? kInvalidName : 0;
}

// A counted string from the library whose text this manager owns.
void free_string(MBSCHAR_STRING &s) {
    lmfree(s.Buffer);
    s.Buffer = nullptr;
    s.Length = s.MaximumLength = 0;
}

// The import and checks of a name to create; import_failure replaces the import's status when
// it is not 0.
NTSTATUS user_name_in(RPC_UNICODE_STRING *name, NTSTATUS import_failure) {
    NTSTATUS st = import(name);
    if (st)
        return import_failure ? import_failure : st;
    MBSCHAR_STRING *n = local(name);
    if (n->Length > kMaxName || (n->Length && memchr(n->Buffer, '\\', n->Length)))
        return kInvalidParameter;
    return 0;
}

NTSTATUS group_name_in(RPC_UNICODE_STRING *name) {
    NTSTATUS st = import(name);
    return st ? st : validate(local(name), NAMETYPE_GROUP);
}

// The names of an enumeration's entries; at the first failure the whole result goes.
NTSTATUS names_out(NTSTATUS st, SAMPR_ENUMERATION_BUFFER **buffer) {
    if (failed(st) || !*buffer)
        return st;
    SAMPR_ENUMERATION_BUFFER *b = *buffer;
    for (uint32_t i = 0; b->Buffer && i < b->EntriesRead; i++) {
        NTSTATUS es = exported(&b->Buffer[i].Name);
        if (es) {
            for (uint32_t j = 0; j < b->EntriesRead; j++)
                free_string(b->Buffer[j].Name);
            lmfree(b->Buffer);
            lmfree(b);
            *buffer = nullptr;
            return es;
        }
    }
    return st;
}

// The strings of the group and alias records by class: 1 the name then the comment, the
// name's class, the comment's class.
void free_group(uint32_t c, SAMPR_GROUP_INFO_BUFFER *b) {
    if (c == 1) {
        free_string(b->General.Name);
        free_string(b->General.AdminComment);
    } else if (c == 2) {
        free_string(b->Name);
    } else if (c == 4) {
        free_string(b->AdminComment);
    }
    lmfree(b);
}
void free_alias(uint32_t c, SAMPR_ALIAS_INFO_BUFFER *b) {
    if (c == 1) {
        free_string(b->General.Name);
        free_string(b->General.AdminComment);
    } else if (c == 2) {
        free_string(b->Name);
    } else if (c == 3) {
        free_string(b->AdminComment);
    }
    lmfree(b);
}

NTSTATUS query_display_out(NTSTATUS st, uint32_t c, SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    if (st != 0 && st != kMoreEntries)
        return st;
    NTSTATUS es = Export_VOR_SAMPR_DISPLAY_INFO_BUFFER(c, buffer);
    if (failed(es)) {
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(buffer, c);
        buffer->EntriesRead = 0;
        buffer->Buffer = nullptr;
        return es;
    }
    return st;
}

} // namespace

extern "C" {

// ---- Passed on unchanged ------------------------------------------------------------------

uint32_t SamrCloseHandle(SAMPR_HANDLE *handle) {
    return VorSamrCloseHandle(handle);
}
uint32_t SamrShutdownSamServer(SAMPR_HANDLE server) {
    return VorSamrShutdownSamServer(server);
}
uint32_t SamrOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain) {
    return VorSamrOpenDomain(server, access, sid, domain);
}
uint32_t SamrGetAliasMembership(SAMPR_HANDLE domain, SAMPR_PSID_ARRAY *sids,
                                SAMPR_ULONG_ARRAY *membership) {
    return VorSamrGetAliasMembership(domain, sids, membership);
}
uint32_t SamrOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group) {
    return VorSamrOpenGroup(domain, access, rid, group);
}
uint32_t SamrAddMemberToGroup(SAMPR_HANDLE group, uint32_t member, uint32_t attributes) {
    return VorSamrAddMemberToGroup(group, member, attributes);
}
uint32_t SamrDeleteGroup(SAMPR_HANDLE *group) {
    return VorSamrDeleteGroup(group);
}
uint32_t SamrRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t member) {
    return VorSamrRemoveMemberFromGroup(group, member);
}
uint32_t SamrGetMembersInGroup(SAMPR_HANDLE group, SAMPR_GET_MEMBERS_BUFFER **members) {
    return VorSamrGetMembersInGroup(group, members);
}
uint32_t SamrSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t member, uint32_t attributes) {
    return VorSamrSetMemberAttributesOfGroup(group, member, attributes);
}
uint32_t SamrOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias) {
    return VorSamrOpenAlias(domain, access, rid, alias);
}
uint32_t SamrDeleteAlias(SAMPR_HANDLE *alias) {
    return VorSamrDeleteAlias(alias);
}
uint32_t SamrAddMemberToAlias(SAMPR_HANDLE alias, PSID member) {
    return VorSamrAddMemberToAlias(alias, member);
}
uint32_t SamrRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member) {
    return VorSamrRemoveMemberFromAlias(alias, member);
}
uint32_t SamrGetMembersInAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members) {
    return VorSamrGetMembersInAlias(alias, members);
}
uint32_t SamrOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user) {
    return VorSamrOpenUser(domain, access, rid, user);
}
uint32_t SamrDeleteUser(SAMPR_HANDLE *user) {
    return VorSamrDeleteUser(user);
}
uint32_t SamrChangePasswordUser(SAMPR_HANDLE user, uint8_t lm_present, uint8_t *old_lm_with_new_lm,
                                uint8_t *new_lm_with_old_lm, uint8_t nt_present,
                                uint8_t *old_nt_with_new_nt, uint8_t *new_nt_with_old_nt,
                                uint8_t nt_cross_present, uint8_t *new_nt_with_new_lm,
                                uint8_t lm_cross_present, uint8_t *new_lm_with_new_nt) {
    auto widen = [](uint8_t b) { return (uint32_t)(int32_t)(int8_t)b; };
    return VorSamrChangePasswordUser(
        user, widen(lm_present), old_lm_with_new_lm, new_lm_with_old_lm, widen(nt_present),
        old_nt_with_new_nt, new_nt_with_old_nt, widen(nt_cross_present), new_nt_with_new_lm,
        widen(lm_cross_present), new_lm_with_new_nt);
}
uint32_t SamrGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GET_GROUPS_BUFFER **groups) {
    return VorSamrGetGroupsForUser(user, groups);
}
uint32_t SamrGetUserDomainPasswordInformation(SAMPR_HANDLE user,
                                              USER_DOMAIN_PASSWORD_INFORMATION *info) {
    return VorSamrGetUserDomainPasswordInformation(user, info);
}
uint32_t SamrRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member) {
    return VorSamrRemoveMemberFromForeignDomain(domain, member);
}
uint32_t SamrAddMultipleMembersToAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members) {
    return VorSamrAddMultipleMembersToAlias(alias, members);
}
uint32_t SamrRemoveMultipleMembersFromAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members) {
    return VorSamrRemoveMultipleMembersFromAlias(alias, members);
}

// ---- Connect and the test operations --------------------------------------------------------

uint32_t SamrConnect(uint16_t *, SAMPR_HANDLE *server, uint32_t access) {
    return VorSamrConnect(server, access);
}
uint32_t SamrTestPrivateFunctionsDomain(SAMPR_HANDLE) {
    return kNotImplemented;
}
uint32_t SamrTestPrivateFunctionsUser(SAMPR_HANDLE) {
    return kNotImplemented;
}

void SAMPR_HANDLE_rundown(void *handle) {
    VorSamLsaPR_HANDLE_rundown(handle);
}

// ---- Security descriptor ----------------------------------------------------------------------

uint32_t SamrSetSecurityObject(SAMPR_HANDLE handle, uint32_t info,
                               SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    if (!sd || !sd->SecurityDescriptor || !sd->Length ||
        !RtlValidSelfRelativeSDLength(sd->SecurityDescriptor, sd->Length) ||
        NtImportSecurityDescriptorInPlace(sd->SecurityDescriptor) != 0)
        return kInvalidSecurityDescr;
    return VorSamrSetSecurityObject(handle, info, sd);
}

uint32_t SamrQuerySecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                 SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    NTSTATUS st = VorSamrQuerySecurityObject(handle, info, sd);
    if (st)
        return st;
    if (*sd && (*sd)->SecurityDescriptor)
        NtExportSecurityDescriptorInPlace((*sd)->SecurityDescriptor);
    return 0;
}

// ---- Name in --------------------------------------------------------------------------------

uint32_t SamrLookupDomainInSamServer(SAMPR_HANDLE server, RPC_UNICODE_STRING *name, PSID *sid) {
    NTSTATUS st = import(name);
    return st ? st : VorSamrLookupDomainInSamServer(server, local(name), sid);
}
uint32_t SamrCreateGroupInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *group, uint32_t *rid) {
    NTSTATUS st = group_name_in(name);
    return st ? st : VorSamrCreateGroupInDomain(domain, local(name), access, group, rid);
}
uint32_t SamrCreateAliasInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *alias, uint32_t *rid) {
    NTSTATUS st = group_name_in(name);
    return st ? st : VorSamrCreateAliasInDomain(domain, local(name), access, alias, rid);
}
uint32_t SamrCreateUserInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                SAMPR_HANDLE *user, uint32_t *rid) {
    NTSTATUS st = user_name_in(name, 0);
    return st ? st : VorSamrCreateUserInDomain(domain, local(name), access, user, rid);
}
uint32_t SamrCreateUser2InDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                 uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                 uint32_t *granted, uint32_t *rid) {
    NTSTATUS st = user_name_in(name, kNoMemory);
    return st ? st
              : VorSamrCreateUser2InDomain(domain, local(name), account_type, access, user, granted,
                                           rid);
}
uint32_t SamrLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, RPC_UNICODE_STRING *names,
                                 SAMPR_ULONG_ARRAY *rids, SAMPR_ULONG_ARRAY *use) {
    for (uint32_t i = 0; i < count; i++)
        if (NTSTATUS st = import(&names[i]))
            return st;
    return VorSamrLookupNamesInDomain(domain, count, local(names), rids, use);
}
uint32_t SamrGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                        RPC_UNICODE_STRING *prefix, uint32_t *index) {
    NTSTATUS st = import(prefix);
    return st ? st : VorSamrGetDisplayEnumerationIndex(domain, info_class, local(prefix), index);
}
uint32_t SamrGetDisplayEnumerationIndex2(SAMPR_HANDLE domain, uint32_t info_class,
                                         RPC_UNICODE_STRING *prefix, uint32_t *index) {
    if (import(prefix))
        return kNoMemory;
    return VorSamrGetDisplayEnumerationIndex2(domain, info_class, local(prefix), index);
}

// ---- Names out ------------------------------------------------------------------------------

uint32_t SamrEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                         SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                         uint32_t *count) {
    return names_out(VorSamrEnumerateDomainsInSamServer(server, context, buffer, preferred, count),
                     buffer);
}
uint32_t SamrEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                     SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                     uint32_t *count) {
    return names_out(VorSamrEnumerateGroupsInDomain(domain, context, buffer, preferred, count),
                     buffer);
}
uint32_t SamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                    SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                    uint32_t *count) {
    return names_out(
        VorSamrEnumerateUsersInDomain(domain, context, filter, buffer, preferred, count), buffer);
}
uint32_t SamrEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                      SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                      uint32_t *count) {
    return names_out(VorSamrEnumerateAliasesInDomain(domain, context, buffer, preferred, count),
                     buffer);
}
uint32_t SamrLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, uint32_t *rids,
                               SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use) {
    NTSTATUS st = VorSamrLookupIdsInDomain(domain, count, rids, names, use);
    if (failed(st))
        return st;
    for (uint32_t i = 0; names->Element && i < names->Count; i++) {
        NTSTATUS es = exported(&names->Element[i]);
        if (es) {
            // The names go; their count stays.
            for (uint32_t j = 0; j < names->Count; j++)
                free_string(names->Element[j]);
            lmfree(names->Element);
            names->Element = nullptr;
            return es;
        }
    }
    return st;
}

// ---- Information ----------------------------------------------------------------------------

uint32_t SamrQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                    VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    NTSTATUS st = VorSamrQueryInformationDomain(domain, info_class, buffer);
    if (st)
        return st;
    st = Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, *buffer, 1);
    if (failed(st)) {
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(*buffer, info_class);
        *buffer = nullptr;
    }
    return st;
}
uint32_t SamrQueryInformationDomain2(SAMPR_HANDLE domain, uint32_t info_class,
                                     VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    NTSTATUS st = VorSamrQueryInformationDomain2(domain, info_class, buffer);
    if (st)
        return st;
    st = Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, *buffer, 1);
    if (failed(st)) {
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(*buffer, info_class);
        *buffer = nullptr;
    }
    return st;
}
uint32_t SamrSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                  VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer) {
    NTSTATUS st = Import_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, buffer);
    return st ? st : VorSamrSetInformationDomain(domain, info_class, buffer);
}

uint32_t SamrQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                   SAMPR_GROUP_INFO_BUFFER **buffer) {
    NTSTATUS st = VorSamrQueryInformationGroup(group, info_class, buffer);
    if (st || !*buffer)
        return st;
    SAMPR_GROUP_INFO_BUFFER *b = *buffer;
    if (info_class == 1) {
        st = exported(&b->General.Name);
        if (!st)
            st = exported(&b->General.AdminComment);
    } else if (info_class == 2) {
        st = exported(&b->Name);
    } else if (info_class == 4) {
        st = exported(&b->AdminComment);
    }
    if (st) {
        free_group(info_class, b);
        *buffer = nullptr;
    }
    return st;
}
uint32_t SamrSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                 SAMPR_GROUP_INFO_BUFFER *buffer) {
    NTSTATUS st = 0;
    switch (info_class) {
    case 1:
        st = group_name_in(reinterpret_cast<RPC_UNICODE_STRING *>(&buffer->General.Name));
        if (!st)
            st = import(&buffer->General.AdminComment);
        break;
    case 2:
        st = group_name_in(reinterpret_cast<RPC_UNICODE_STRING *>(&buffer->Name));
        break;
    case 4:
        st = import(&buffer->AdminComment);
        break;
    default:
        break;
    }
    return st ? st : VorSamrSetInformationGroup(group, info_class, buffer);
}

uint32_t SamrQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                   SAMPR_ALIAS_INFO_BUFFER **buffer) {
    NTSTATUS st = VorSamrQueryInformationAlias(alias, info_class, buffer);
    if (st || !*buffer)
        return st;
    SAMPR_ALIAS_INFO_BUFFER *b = *buffer;
    if (info_class == 1) {
        st = exported(&b->General.Name);
        if (!st)
            st = exported(&b->General.AdminComment);
    } else if (info_class == 2) {
        st = exported(&b->Name);
    } else if (info_class == 3) {
        st = exported(&b->AdminComment);
    }
    if (st) {
        free_alias(info_class, b);
        *buffer = nullptr;
    }
    return st;
}
uint32_t SamrSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                 SAMPR_ALIAS_INFO_BUFFER *buffer) {
    NTSTATUS st = 0;
    switch (info_class) {
    case 1:
        st = group_name_in(reinterpret_cast<RPC_UNICODE_STRING *>(&buffer->General.Name));
        if (!st)
            st = import(&buffer->General.AdminComment);
        break;
    case 2:
        st = group_name_in(reinterpret_cast<RPC_UNICODE_STRING *>(&buffer->Name));
        break;
    case 3:
        st = import(&buffer->AdminComment);
        break;
    default:
        break;
    }
    return st ? st : VorSamrSetInformationAlias(alias, info_class, buffer);
}

uint32_t SamrQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                  VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    NTSTATUS st = VorSamrQueryInformationUser(user, info_class, buffer);
    if (st)
        return st;
    st = Export_VOR_SAMPR_USER_INFO_BUFFER(info_class, *buffer, 1);
    if (failed(st)) {
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(*buffer, info_class);
        *buffer = nullptr;
    }
    return st;
}
uint32_t SamrQueryInformationUser2(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    NTSTATUS st = VorSamrQueryInformationUser2(user, info_class, buffer);
    if (st)
        return st;
    st = Export_VOR_SAMPR_USER_INFO_BUFFER(info_class, *buffer, 1);
    if (failed(st)) {
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(*buffer, info_class);
        *buffer = nullptr;
    }
    return st;
}
uint32_t SamrSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                VOR_SAMPR_USER_INFO_BUFFER *buffer) {
    NTSTATUS st = Import_VOR_SAMPR_USER_INFO_BUFFER(info_class, buffer);
    if (st)
        return st;
    // The account name at the start of the record, or of the all-information record.
    switch (info_class) {
    case 1:
    case 3:
    case 5:
    case 6:
    case 7:
        st = validate(&buffer->AccountName, NAMETYPE_USER);
        break;
    case 21:
    case 22:
    case 23:
        st = validate(&buffer->All.UserName, NAMETYPE_USER);
        break;
    default:
        break;
    }
    return st ? st : VorSamrSetInformationUser(user, info_class, buffer);
}

uint32_t SamrQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                     uint32_t count, uint32_t preferred, uint32_t *total_available,
                                     uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    return query_display_out(VorSamrQueryDisplayInformation(domain, info_class, index, count,
                                                            preferred, total_available,
                                                            total_returned, buffer),
                             info_class, buffer);
}
uint32_t SamrQueryDisplayInformation2(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t count, uint32_t preferred, uint32_t *total_available,
                                      uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    return query_display_out(VorSamrQueryDisplayInformation2(domain, info_class, index, count,
                                                             preferred, total_available,
                                                             total_returned, buffer),
                             info_class, buffer);
}
uint32_t SamrQueryDisplayInformation3(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t count, uint32_t preferred, uint32_t *total_available,
                                      uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    return query_display_out(VorSamrQueryDisplayInformation3(domain, info_class, index, count,
                                                             preferred, total_available,
                                                             total_returned, buffer),
                             info_class, buffer);
}

} // extern "C"
