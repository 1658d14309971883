// The samr managers: one routine per operation of the SAM interface, named after it. Each takes
// the parameters of its operation in wire form (counted UTF-16 strings, 64-bit NT times, the
// information records of ledger/sam_info.h in their wire form), converts them to the accounts
// library's local form, calls the library's Vor-prefixed entry point and converts its results
// back in place. A handle parameter is the library's handle (the context value); a handle that
// an operation creates, closes or deletes is passed by the address of its slot. Every manager
// returns an NT status. The LSA managers call the close and security-object routines for their
// own handles, which the library shares.
#pragma once

#include <stdint.h>

#include "ledger/sam.h"

#ifdef __cplusplus
extern "C" {
#endif

// A counted UTF-16 string as the samr records carry it: the layout of MBSCHAR_STRING.
typedef UNICODE_STRING RPC_UNICODE_STRING;

uint32_t SamrConnect(uint16_t *server_name, SAMPR_HANDLE *server, uint32_t access);
uint32_t SamrCloseHandle(SAMPR_HANDLE *handle);
// The descriptor must be present, self-relative and valid (else 0xC0000079, no library call).
uint32_t SamrSetSecurityObject(SAMPR_HANDLE handle, uint32_t info,
                               SAMPR_SR_SECURITY_DESCRIPTOR *sd);
// On success *sd is a descriptor ready to send; on failure the library's status and result.
uint32_t SamrQuerySecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                 SAMPR_SR_SECURITY_DESCRIPTOR **sd);
uint32_t SamrShutdownSamServer(SAMPR_HANDLE server);
uint32_t SamrLookupDomainInSamServer(SAMPR_HANDLE server, RPC_UNICODE_STRING *name, PSID *sid);
uint32_t SamrEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                         SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                         uint32_t *count);
uint32_t SamrOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain);
uint32_t SamrQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                    VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
uint32_t SamrSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                  VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer);
uint32_t SamrCreateGroupInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *group, uint32_t *rid);
uint32_t SamrEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                     SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                     uint32_t *count);
uint32_t SamrCreateUserInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                SAMPR_HANDLE *user, uint32_t *rid);
uint32_t SamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                    SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                    uint32_t *count);
uint32_t SamrCreateAliasInDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *alias, uint32_t *rid);
uint32_t SamrEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                      SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                      uint32_t *count);
uint32_t SamrGetAliasMembership(SAMPR_HANDLE domain, SAMPR_PSID_ARRAY *sids,
                                SAMPR_ULONG_ARRAY *membership);
uint32_t SamrLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, RPC_UNICODE_STRING *names,
                                 SAMPR_ULONG_ARRAY *rids, SAMPR_ULONG_ARRAY *use);
uint32_t SamrLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, uint32_t *rids,
                               SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use);
uint32_t SamrOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group);
uint32_t SamrQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                   SAMPR_GROUP_INFO_BUFFER **buffer);
uint32_t SamrSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                 SAMPR_GROUP_INFO_BUFFER *buffer);
uint32_t SamrAddMemberToGroup(SAMPR_HANDLE group, uint32_t member, uint32_t attributes);
uint32_t SamrDeleteGroup(SAMPR_HANDLE *group);
uint32_t SamrRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t member);
uint32_t SamrGetMembersInGroup(SAMPR_HANDLE group, SAMPR_GET_MEMBERS_BUFFER **members);
uint32_t SamrSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t member, uint32_t attributes);
uint32_t SamrOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
uint32_t SamrQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                   SAMPR_ALIAS_INFO_BUFFER **buffer);
uint32_t SamrSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                 SAMPR_ALIAS_INFO_BUFFER *buffer);
uint32_t SamrDeleteAlias(SAMPR_HANDLE *alias);
uint32_t SamrAddMemberToAlias(SAMPR_HANDLE alias, PSID member);
uint32_t SamrRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member);
uint32_t SamrGetMembersInAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);
uint32_t SamrOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user);
uint32_t SamrDeleteUser(SAMPR_HANDLE *user);
uint32_t SamrQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                  VOR_SAMPR_USER_INFO_BUFFER **buffer);
uint32_t SamrSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                VOR_SAMPR_USER_INFO_BUFFER *buffer);
// The presence bytes reach the library as signed 8-bit values widened to 32 bits.
uint32_t SamrChangePasswordUser(SAMPR_HANDLE user, uint8_t lm_present, uint8_t *old_lm_with_new_lm,
                                uint8_t *new_lm_with_old_lm, uint8_t nt_present,
                                uint8_t *old_nt_with_new_nt, uint8_t *new_nt_with_old_nt,
                                uint8_t nt_cross_present, uint8_t *new_nt_with_new_lm,
                                uint8_t lm_cross_present, uint8_t *new_lm_with_new_nt);
uint32_t SamrGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GET_GROUPS_BUFFER **groups);
uint32_t SamrQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                     uint32_t count, uint32_t preferred, uint32_t *total_available,
                                     uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer);
uint32_t SamrGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                        RPC_UNICODE_STRING *prefix, uint32_t *index);
uint32_t SamrTestPrivateFunctionsDomain(SAMPR_HANDLE domain);
uint32_t SamrTestPrivateFunctionsUser(SAMPR_HANDLE user);
uint32_t SamrGetUserDomainPasswordInformation(SAMPR_HANDLE user,
                                              USER_DOMAIN_PASSWORD_INFORMATION *info);
uint32_t SamrRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member);
uint32_t SamrQueryInformationDomain2(SAMPR_HANDLE domain, uint32_t info_class,
                                     VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
uint32_t SamrQueryInformationUser2(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER **buffer);
uint32_t SamrQueryDisplayInformation2(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t count, uint32_t preferred, uint32_t *total_available,
                                      uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer);
uint32_t SamrGetDisplayEnumerationIndex2(SAMPR_HANDLE domain, uint32_t info_class,
                                         RPC_UNICODE_STRING *prefix, uint32_t *index);
uint32_t SamrCreateUser2InDomain(SAMPR_HANDLE domain, RPC_UNICODE_STRING *name,
                                 uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                 uint32_t *granted, uint32_t *rid);
uint32_t SamrQueryDisplayInformation3(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t count, uint32_t preferred, uint32_t *total_available,
                                      uint32_t *total_returned, SAMPR_DISPLAY_INFO_BUFFER *buffer);
uint32_t SamrAddMultipleMembersToAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);
uint32_t SamrRemoveMultipleMembersFromAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);

// The SAMPR_HANDLE rundown: the library releases the handle whose client has gone.
void SAMPR_HANDLE_rundown(void *handle);

#ifdef __cplusplus
}
#endif
