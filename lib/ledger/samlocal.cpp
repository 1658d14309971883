// The local SAM calls of in-process callers (the downlevel handlers and the tools): the server
// operations with handles passed by value, result arrays handed out as the caller expects, and
// SamFreeMemory.
#include <string.h>

#include "samp.h"

using namespace ledger;

extern "C" {

NTSTATUS SamFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS SamConnect(const MBSCHAR_STRING *server, SAMPR_HANDLE *handle, uint32_t access,
                    void *object_attributes) {
    (void)server; // always this server's database
    (void)object_attributes;
    return VorSamrConnect(handle, access);
}

NTSTATUS SamCloseHandle(SAMPR_HANDLE h) {
    return handle_release(h);
}

NTSTATUS SamLookupDomainInSamServer(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID *sid) {
    return VorSamrLookupDomainInSamServer(server, name, sid);
}

NTSTATUS SamOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain) {
    return VorSamrOpenDomain(server, access, sid, domain);
}

NTSTATUS SamQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                   VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    return VorSamrQueryInformationDomain(domain, info_class, buffer);
}

NTSTATUS SamSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                 const VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer) {
    return VorSamrSetInformationDomain(domain, info_class, buffer);
}

NTSTATUS SamLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, const MBSCHAR_STRING *names,
                                uint32_t **rids, uint32_t **use) {
    if (!rids || !use)
        return kInvalidParameter;
    SAMPR_ULONG_ARRAY r{}, u{};
    NTSTATUS s = VorSamrLookupNamesInDomain(domain, count, names, &r, &u);
    *rids = r.Element;
    *use = u.Element;
    return s;
}

NTSTATUS SamLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                              MBSCHAR_STRING **names, uint32_t **use) {
    if (!names)
        return kInvalidParameter;
    SAMPR_RETURNED_USTRING_ARRAY n{};
    SAMPR_ULONG_ARRAY u{};
    NTSTATUS s = VorSamrLookupIdsInDomain(domain, count, rids, &n, &u);
    *names = n.Element;
    if (use)
        *use = u.Element;
    else
        lmfree(u.Element);
    return s;
}

NTSTATUS SamEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context, void **buffer,
                                    uint32_t preferred, uint32_t *count) {
    if (!buffer)
        return kInvalidParameter;
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    NTSTATUS s = VorSamrEnumerateGroupsInDomain(domain, context, &b, preferred, count);
    // The caller gets the entry array; the names stay separate blocks.
    *buffer = b ? b->Buffer : nullptr;
    lmfree(b);
    return s;
}

NTSTATUS SamCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                               SAMPR_HANDLE *user, uint32_t *rid) {
    return VorSamrCreateUserInDomain(domain, name, access, user, rid);
}

NTSTATUS SamCreateUser2InDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                uint32_t *granted, uint32_t *rid) {
    return VorSamrCreateUser2InDomain(domain, name, account_type, access, user, granted, rid);
}

NTSTATUS SamCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                SAMPR_HANDLE *group, uint32_t *rid) {
    return VorSamrCreateGroupInDomain(domain, name, access, group, rid);
}

NTSTATUS SamCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                SAMPR_HANDLE *alias, uint32_t *rid) {
    return VorSamrCreateAliasInDomain(domain, name, access, alias, rid);
}

NTSTATUS SamOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user) {
    return VorSamrOpenUser(domain, access, rid, user);
}
NTSTATUS SamOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group) {
    return VorSamrOpenGroup(domain, access, rid, group);
}
NTSTATUS SamOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias) {
    return VorSamrOpenAlias(domain, access, rid, alias);
}

NTSTATUS SamDeleteUser(SAMPR_HANDLE user) {
    return VorSamrDeleteUser(&user);
}
NTSTATUS SamDeleteGroup(SAMPR_HANDLE group) {
    return VorSamrDeleteGroup(&group);
}
NTSTATUS SamDeleteAlias(SAMPR_HANDLE alias) {
    return VorSamrDeleteAlias(&alias);
}

NTSTATUS SamQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class, void **buffer) {
    return VorSamrQueryInformationUser(user, info_class,
                                       reinterpret_cast<VOR_SAMPR_USER_INFO_BUFFER **>(buffer));
}

NTSTATUS SamSetInformationUser(SAMPR_HANDLE user, uint32_t info_class, void *buffer) {
    return set_user_local(user, info_class, buffer);
}

NTSTATUS SamQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class, void **buffer) {
    return VorSamrQueryInformationGroup(group, info_class,
                                        reinterpret_cast<SAMPR_GROUP_INFO_BUFFER **>(buffer));
}

NTSTATUS SamSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class, void *buffer) {
    return VorSamrSetInformationGroup(group, info_class,
                                      static_cast<const SAMPR_GROUP_INFO_BUFFER *>(buffer));
}

NTSTATUS SamSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class, void *buffer) {
    return VorSamrSetInformationAlias(alias, info_class,
                                      static_cast<const SAMPR_ALIAS_INFO_BUFFER *>(buffer));
}

NTSTATUS SamAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    return VorSamrAddMemberToGroup(group, rid, attributes);
}
NTSTATUS SamRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid) {
    return VorSamrRemoveMemberFromGroup(group, rid);
}
NTSTATUS SamSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    return VorSamrSetMemberAttributesOfGroup(group, rid, attributes);
}

NTSTATUS SamGetMembersInGroup(SAMPR_HANDLE group, uint32_t **rids, uint32_t **attributes,
                              uint32_t *count) {
    if (!rids || !attributes || !count)
        return kInvalidParameter;
    SAMPR_GET_MEMBERS_BUFFER *b = nullptr;
    NTSTATUS s = VorSamrGetMembersInGroup(group, &b);
    *rids = b ? b->Members : nullptr;
    *attributes = b ? b->Attributes : nullptr;
    *count = b ? b->MemberCount : 0;
    lmfree(b);
    return s;
}

NTSTATUS SamAddMemberToAlias(SAMPR_HANDLE alias, PSID member) {
    return VorSamrAddMemberToAlias(alias, member);
}
NTSTATUS SamRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member) {
    return VorSamrRemoveMemberFromAlias(alias, member);
}

NTSTATUS SamGetMembersInAlias(SAMPR_HANDLE alias, PSID **members, uint32_t *count) {
    if (!members || !count)
        return kInvalidParameter;
    SAMPR_PSID_ARRAY a{};
    NTSTATUS s = VorSamrGetMembersInAlias(alias, &a);
    // SAMPR_SID_INFORMATION is one pointer: the block reads as an array of SIDs.
    static_assert(sizeof(SAMPR_SID_INFORMATION) == sizeof(PSID), "SID array layout");
    *members = reinterpret_cast<PSID *>(a.Sids);
    *count = a.Count;
    return s;
}

NTSTATUS SamGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GROUP_MEMBERSHIP **groups, uint32_t *count) {
    if (!groups || !count)
        return kInvalidParameter;
    SAMPR_GET_GROUPS_BUFFER *b = nullptr;
    NTSTATUS s = VorSamrGetGroupsForUser(user, &b);
    *groups = b ? b->Groups : nullptr;
    *count = b ? b->MembershipCount : 0;
    lmfree(b);
    return s;
}

} // extern "C"
