// The samr client stubs: one per operation, with the parameter list of the operation, under the
// same raising rules as the lsarpc stubs. Operation 0 binds through PSAMPR_SERVER_NAME_bind on its
// server name, given as a whole NUL-terminated UTF-16 text of which only the first character
// travels; every other operation binds through its context handle.
#pragma once

#include <stdint.h>

#include "ledger/sam.h"
#include "rpc/rpc.h"
#include "rpcifs/samr.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef NETSTUB_RPC_UNICODE_STRING
#define NETSTUB_RPC_UNICODE_STRING
typedef UNICODE_STRING RPC_UNICODE_STRING;
#endif

// The client interface record of samr.
extern const RpcInterfaceRecord *const Csamr_ClientIfHandle;
// The implicit binding of samr; nothing in the library sets it.
extern RPC_BINDING_HANDLE samsrv_handle;

// The binding for a server name on \pipe\samr; null when none can be made.
RPC_BINDING_HANDLE PSAMPR_SERVER_NAME_bind(const char *server);
void PSAMPR_SERVER_NAME_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CSamrConnect(uint16_t *server_name, SAMPR_HANDLE *server, uint32_t access);
uint32_t CSamrCloseHandle(SAMPR_HANDLE *handle);
uint32_t CSamrSetSecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                SAMPR_SR_SECURITY_DESCRIPTOR *sd);
uint32_t CSamrQuerySecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                  SAMPR_SR_SECURITY_DESCRIPTOR **sd);
uint32_t CSamrShutdownSamServer(SAMPR_HANDLE server);
uint32_t CSamrLookupDomainInSamServer(SAMPR_HANDLE server, RPC_UNICODE_STRING *name, PSID *sid);
uint32_t CSamrEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                          SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                          uint32_t *count);
uint32_t CSamrOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain);
uint32_t CSamrQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                     VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
uint32_t CSamrSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                   VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer);
uint32_t CSamrCreateGroupInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                  SAMPR_HANDLE *group, uint32_t *rid);
uint32_t CSamrEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                      SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                      uint32_t *count);
uint32_t CSamrCreateUserInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *user, uint32_t *rid);
uint32_t CSamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                     SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                     uint32_t *count);
uint32_t CSamrCreateAliasInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                  SAMPR_HANDLE *alias, uint32_t *rid);
uint32_t CSamrEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                       SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                       uint32_t *count);
uint32_t CSamrGetAliasMembership(SAMPR_HANDLE domain, SAMPR_PSID_ARRAY *sids,
                                 SAMPR_ULONG_ARRAY *membership);
uint32_t CSamrLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, RPC_UNICODE_STRING *names,
                                  SAMPR_ULONG_ARRAY *rids, SAMPR_ULONG_ARRAY *use);
uint32_t CSamrLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, uint32_t *rids,
                                SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use);
uint32_t CSamrOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group);
uint32_t CSamrQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                    SAMPR_GROUP_INFO_BUFFER **buffer);
uint32_t CSamrSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                  SAMPR_GROUP_INFO_BUFFER *buffer);
uint32_t CSamrAddMemberToGroup(SAMPR_HANDLE group, uint32_t member, uint32_t attributes);
uint32_t CSamrDeleteGroup(SAMPR_HANDLE *group);
uint32_t CSamrRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t member);
uint32_t CSamrGetMembersInGroup(SAMPR_HANDLE group, SAMPR_GET_MEMBERS_BUFFER **members);
uint32_t CSamrSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t member, uint32_t attributes);
uint32_t CSamrOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
uint32_t CSamrQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                    SAMPR_ALIAS_INFO_BUFFER **buffer);
uint32_t CSamrSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                  SAMPR_ALIAS_INFO_BUFFER *buffer);
uint32_t CSamrDeleteAlias(SAMPR_HANDLE *alias);
uint32_t CSamrAddMemberToAlias(SAMPR_HANDLE alias, PSID member);
uint32_t CSamrRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member);
uint32_t CSamrGetMembersInAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);
uint32_t CSamrOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user);
uint32_t CSamrDeleteUser(SAMPR_HANDLE *user);
uint32_t CSamrQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER **buffer);
uint32_t CSamrSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                 VOR_SAMPR_USER_INFO_BUFFER *buffer);
uint32_t CSamrChangePasswordUser(SAMPR_HANDLE user, uint8_t lm_present, uint8_t *old_lm_with_new_lm,
                                 uint8_t *new_lm_with_old_lm, uint8_t nt_present,
                                 uint8_t *old_nt_with_new_nt, uint8_t *new_nt_with_old_nt,
                                 uint8_t nt_cross_present, uint8_t *new_nt_with_new_lm,
                                 uint8_t lm_cross_present, uint8_t *new_lm_with_new_nt);
uint32_t CSamrGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GET_GROUPS_BUFFER **groups);
uint32_t CSamrQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t count, uint32_t preferred, uint32_t *total_available,
                                      uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer);
uint32_t CSamrGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                         RPC_UNICODE_STRING *prefix, uint32_t *index);
uint32_t CSamrTestPrivateFunctionsDomain(SAMPR_HANDLE domain);
uint32_t CSamrTestPrivateFunctionsUser(SAMPR_HANDLE user);
uint32_t CSamrGetUserDomainPasswordInformation(SAMPR_HANDLE user,
                                               USER_DOMAIN_PASSWORD_INFORMATION *info);
uint32_t CSamrRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member);
uint32_t CSamrQueryInformationDomain2(SAMPR_HANDLE domain, uint32_t info_class,
                                      VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
uint32_t CSamrQueryInformationUser2(SAMPR_HANDLE user, uint32_t info_class,
                                    VOR_SAMPR_USER_INFO_BUFFER **buffer);
uint32_t CSamrQueryDisplayInformation2(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                       uint32_t count, uint32_t preferred,
                                       uint32_t *total_available, uint32_t *total_returned,
                                       SAMPR_DISPLAY_INFO_BUFFER *buffer);
uint32_t CSamrGetDisplayEnumerationIndex2(SAMPR_HANDLE domain, uint32_t info_class,
                                          RPC_UNICODE_STRING *prefix, uint32_t *index);
uint32_t CSamrCreateUser2InDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                  uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                  uint32_t *granted, uint32_t *rid);
uint32_t CSamrQueryDisplayInformation3(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                       uint32_t count, uint32_t preferred,
                                       uint32_t *total_available, uint32_t *total_returned,
                                       SAMPR_DISPLAY_INFO_BUFFER *buffer);
uint32_t CSamrAddMultipleMembersToAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);
uint32_t CSamrRemoveMultipleMembersFromAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);

#ifdef __cplusplus
}
#endif
