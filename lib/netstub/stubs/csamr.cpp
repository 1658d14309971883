// The samr client stubs over the interface's description.
#include "netstub/samstub.h"

#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Csamr_ClientIfHandle = &samr::ClientRecord;
RPC_BINDING_HANDLE samsrv_handle = nullptr;
}

extern "C" uint32_t CSamrConnect(uint16_t *server_name, SAMPR_HANDLE *server, uint32_t access) {
    void *args[] = {&server_name, &server, &access, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrConnect_op, args);
}

extern "C" uint32_t CSamrCloseHandle(SAMPR_HANDLE *handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrCloseHandle_op, args);
}

extern "C" uint32_t CSamrSetSecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                           SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    void *args[] = {&handle, &info, &sd, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrSetSecurityObject_op, args);
}

extern "C" uint32_t CSamrQuerySecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                             SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    void *args[] = {&handle, &info, &sd, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQuerySecurityObject_op, args);
}

extern "C" uint32_t CSamrShutdownSamServer(SAMPR_HANDLE server) {
    void *args[] = {&server, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrShutdownSamServer_op, args);
}

extern "C" uint32_t CSamrLookupDomainInSamServer(SAMPR_HANDLE server, RPC_UNICODE_STRING *name,
                                                 PSID *sid) {
    void *args[] = {&server, &name, &sid, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrLookupDomainInSamServer_op, args);
}

extern "C" uint32_t CSamrEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                                     SAMPR_ENUMERATION_BUFFER **buffer,
                                                     uint32_t preferred, uint32_t *count) {
    void *args[] = {&server, &context, &buffer, &preferred, &count, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrEnumerateDomainsInSamServer_op, args);
}

extern "C" uint32_t CSamrOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid,
                                    SAMPR_HANDLE *domain) {
    void *args[] = {&server, &access, &sid, &domain, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrOpenDomain_op, args);
}

extern "C" uint32_t CSamrQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                                VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    void *args[] = {&domain, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryInformationDomain_op, args);
}

extern "C" uint32_t CSamrSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                              VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer) {
    void *args[] = {&domain, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrSetInformationDomain_op, args);
}

extern "C" uint32_t CSamrCreateGroupInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                             uint32_t access, SAMPR_HANDLE *group, uint32_t *rid) {
    void *args[] = {&domain, &name, &access, &group, &rid, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrCreateGroupInDomain_op, args);
}

extern "C" uint32_t CSamrEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                                 SAMPR_ENUMERATION_BUFFER **buffer,
                                                 uint32_t preferred, uint32_t *count) {
    void *args[] = {&domain, &context, &buffer, &preferred, &count, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrEnumerateGroupsInDomain_op, args);
}

extern "C" uint32_t CSamrCreateUserInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                            uint32_t access, SAMPR_HANDLE *user, uint32_t *rid) {
    void *args[] = {&domain, &name, &access, &user, &rid, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrCreateUserInDomain_op, args);
}

extern "C" uint32_t CSamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                                uint32_t filter, SAMPR_ENUMERATION_BUFFER **buffer,
                                                uint32_t preferred, uint32_t *count) {
    void *args[] = {&domain, &context, &filter, &buffer, &preferred, &count, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrEnumerateUsersInDomain_op, args);
}

extern "C" uint32_t CSamrCreateAliasInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                             uint32_t access, SAMPR_HANDLE *alias, uint32_t *rid) {
    void *args[] = {&domain, &name, &access, &alias, &rid, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrCreateAliasInDomain_op, args);
}

extern "C" uint32_t CSamrEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                                  SAMPR_ENUMERATION_BUFFER **buffer,
                                                  uint32_t preferred, uint32_t *count) {
    void *args[] = {&domain, &context, &buffer, &preferred, &count, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrEnumerateAliasesInDomain_op, args);
}

extern "C" uint32_t CSamrGetAliasMembership(SAMPR_HANDLE domain, SAMPR_PSID_ARRAY *sids,
                                            SAMPR_ULONG_ARRAY *membership) {
    void *args[] = {&domain, &sids, &membership, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetAliasMembership_op, args);
}

extern "C" uint32_t CSamrLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count,
                                             RPC_UNICODE_STRING *names, SAMPR_ULONG_ARRAY *rids,
                                             SAMPR_ULONG_ARRAY *use) {
    void *args[] = {&domain, &count, &names, &rids, &use, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrLookupNamesInDomain_op, args);
}

extern "C" uint32_t CSamrLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, uint32_t *rids,
                                           SAMPR_RETURNED_USTRING_ARRAY *names,
                                           SAMPR_ULONG_ARRAY *use) {
    void *args[] = {&domain, &count, &rids, &names, &use, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrLookupIdsInDomain_op, args);
}

extern "C" uint32_t CSamrOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid,
                                   SAMPR_HANDLE *group) {
    void *args[] = {&domain, &access, &rid, &group, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrOpenGroup_op, args);
}

extern "C" uint32_t CSamrQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                               SAMPR_GROUP_INFO_BUFFER **buffer) {
    void *args[] = {&group, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryInformationGroup_op, args);
}

extern "C" uint32_t CSamrSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                             SAMPR_GROUP_INFO_BUFFER *buffer) {
    void *args[] = {&group, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrSetInformationGroup_op, args);
}

extern "C" uint32_t CSamrAddMemberToGroup(SAMPR_HANDLE group, uint32_t member,
                                          uint32_t attributes) {
    void *args[] = {&group, &member, &attributes, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrAddMemberToGroup_op, args);
}

extern "C" uint32_t CSamrDeleteGroup(SAMPR_HANDLE *group) {
    void *args[] = {&group, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrDeleteGroup_op, args);
}

extern "C" uint32_t CSamrRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t member) {
    void *args[] = {&group, &member, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrRemoveMemberFromGroup_op, args);
}

extern "C" uint32_t CSamrGetMembersInGroup(SAMPR_HANDLE group, SAMPR_GET_MEMBERS_BUFFER **members) {
    void *args[] = {&group, &members, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetMembersInGroup_op, args);
}

extern "C" uint32_t CSamrSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t member,
                                                    uint32_t attributes) {
    void *args[] = {&group, &member, &attributes, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrSetMemberAttributesOfGroup_op, args);
}

extern "C" uint32_t CSamrOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid,
                                   SAMPR_HANDLE *alias) {
    void *args[] = {&domain, &access, &rid, &alias, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrOpenAlias_op, args);
}

extern "C" uint32_t CSamrQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                               SAMPR_ALIAS_INFO_BUFFER **buffer) {
    void *args[] = {&alias, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryInformationAlias_op, args);
}

extern "C" uint32_t CSamrSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                             SAMPR_ALIAS_INFO_BUFFER *buffer) {
    void *args[] = {&alias, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrSetInformationAlias_op, args);
}

extern "C" uint32_t CSamrDeleteAlias(SAMPR_HANDLE *alias) {
    void *args[] = {&alias, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrDeleteAlias_op, args);
}

extern "C" uint32_t CSamrAddMemberToAlias(SAMPR_HANDLE alias, PSID member) {
    void *args[] = {&alias, &member, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrAddMemberToAlias_op, args);
}

extern "C" uint32_t CSamrRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member) {
    void *args[] = {&alias, &member, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrRemoveMemberFromAlias_op, args);
}

extern "C" uint32_t CSamrGetMembersInAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members) {
    void *args[] = {&alias, &members, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetMembersInAlias_op, args);
}

extern "C" uint32_t CSamrOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid,
                                  SAMPR_HANDLE *user) {
    void *args[] = {&domain, &access, &rid, &user, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrOpenUser_op, args);
}

extern "C" uint32_t CSamrDeleteUser(SAMPR_HANDLE *user) {
    void *args[] = {&user, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrDeleteUser_op, args);
}

extern "C" uint32_t CSamrQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                              VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    void *args[] = {&user, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryInformationUser_op, args);
}

extern "C" uint32_t CSamrSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                            VOR_SAMPR_USER_INFO_BUFFER *buffer) {
    void *args[] = {&user, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrSetInformationUser_op, args);
}

extern "C" uint32_t CSamrChangePasswordUser(SAMPR_HANDLE user, uint8_t lm_present,
                                            uint8_t *old_lm_with_new_lm,
                                            uint8_t *new_lm_with_old_lm, uint8_t nt_present,
                                            uint8_t *old_nt_with_new_nt,
                                            uint8_t *new_nt_with_old_nt, uint8_t nt_cross_present,
                                            uint8_t *new_nt_with_new_lm, uint8_t lm_cross_present,
                                            uint8_t *new_lm_with_new_nt) {
    void *args[] = {&user,
                    &lm_present,
                    &old_lm_with_new_lm,
                    &new_lm_with_old_lm,
                    &nt_present,
                    &old_nt_with_new_nt,
                    &new_nt_with_old_nt,
                    &nt_cross_present,
                    &new_nt_with_new_lm,
                    &lm_cross_present,
                    &new_lm_with_new_nt,
                    nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrChangePasswordUser_op, args);
}

extern "C" uint32_t CSamrGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GET_GROUPS_BUFFER **groups) {
    void *args[] = {&user, &groups, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetGroupsForUser_op, args);
}

extern "C" uint32_t CSamrQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class,
                                                 uint32_t index, uint32_t count, uint32_t preferred,
                                                 uint32_t *total_available,
                                                 uint32_t *total_returned,
                                                 SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    void *args[] = {&domain,          &info_class,     &index,  &count, &preferred,
                    &total_available, &total_returned, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryDisplayInformation_op, args);
}

extern "C" uint32_t CSamrGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                                    RPC_UNICODE_STRING *prefix, uint32_t *index) {
    void *args[] = {&domain, &info_class, &prefix, &index, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetDisplayEnumerationIndex_op, args);
}

extern "C" uint32_t CSamrTestPrivateFunctionsDomain(SAMPR_HANDLE domain) {
    void *args[] = {&domain, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrTestPrivateFunctionsDomain_op, args);
}

extern "C" uint32_t CSamrTestPrivateFunctionsUser(SAMPR_HANDLE user) {
    void *args[] = {&user, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrTestPrivateFunctionsUser_op, args);
}

extern "C" uint32_t CSamrGetUserDomainPasswordInformation(SAMPR_HANDLE user,
                                                          USER_DOMAIN_PASSWORD_INFORMATION *info) {
    void *args[] = {&user, &info, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetUserDomainPasswordInformation_op, args);
}

extern "C" uint32_t CSamrRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member) {
    void *args[] = {&domain, &member, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrRemoveMemberFromForeignDomain_op, args);
}

extern "C" uint32_t CSamrQueryInformationDomain2(SAMPR_HANDLE domain, uint32_t info_class,
                                                 VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    void *args[] = {&domain, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryInformationDomain2_op, args);
}

extern "C" uint32_t CSamrQueryInformationUser2(SAMPR_HANDLE user, uint32_t info_class,
                                               VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    void *args[] = {&user, &info_class, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryInformationUser2_op, args);
}

extern "C" uint32_t CSamrQueryDisplayInformation2(SAMPR_HANDLE domain, uint32_t info_class,
                                                  uint32_t index, uint32_t count,
                                                  uint32_t preferred, uint32_t *total_available,
                                                  uint32_t *total_returned,
                                                  SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    void *args[] = {&domain,          &info_class,     &index,  &count, &preferred,
                    &total_available, &total_returned, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryDisplayInformation2_op, args);
}

extern "C" uint32_t CSamrGetDisplayEnumerationIndex2(SAMPR_HANDLE domain, uint32_t info_class,
                                                     RPC_UNICODE_STRING *prefix, uint32_t *index) {
    void *args[] = {&domain, &info_class, &prefix, &index, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrGetDisplayEnumerationIndex2_op, args);
}

extern "C" uint32_t CSamrCreateUser2InDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                             uint32_t account_type, uint32_t access,
                                             SAMPR_HANDLE *user, uint32_t *granted, uint32_t *rid) {
    void *args[] = {&domain, &name, &account_type, &access, &user, &granted, &rid, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrCreateUser2InDomain_op, args);
}

extern "C" uint32_t CSamrQueryDisplayInformation3(SAMPR_HANDLE domain, uint32_t info_class,
                                                  uint32_t index, uint32_t count,
                                                  uint32_t preferred, uint32_t *total_available,
                                                  uint32_t *total_returned,
                                                  SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    void *args[] = {&domain,          &info_class,     &index,  &count, &preferred,
                    &total_available, &total_returned, &buffer, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrQueryDisplayInformation3_op, args);
}

extern "C" uint32_t CSamrAddMultipleMembersToAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members) {
    void *args[] = {&alias, &members, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrAddMultipleMembersToAlias_op, args);
}

extern "C" uint32_t CSamrRemoveMultipleMembersFromAlias(SAMPR_HANDLE alias,
                                                        SAMPR_PSID_ARRAY *members) {
    void *args[] = {&alias, &members, nullptr};
    return ndrstub::call(samr::stubs(), samr::SamrRemoveMultipleMembersFromAlias_op, args);
}
