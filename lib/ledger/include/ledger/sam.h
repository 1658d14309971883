// The SAM operation set of the accounts library: the server-side calls the samr managers, the
// remote-administration handlers and the tools make, their local value-handle twins, the frees
// of the records they return and the conversions the downlevel handlers use.
//
// Handles come from a per-process table and carry the object they name and the access granted
// when they were opened; a stale, forged or wrong-kind handle gives 0xC0000008 and an operation
// the handle's access does not allow 0xC0000022. Calls that create a handle store it through
// the slot they are given; close and the deletes null the slot on success. Strings are counted
// multibyte strings of the server code set; results are lmmalloc'd node by node.
#pragma once

#include <stdint.h>

#include "ledger/ledger.h"
#include "ledger/sam_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Access rights ----------------------------------------------------------------------------

#define SAM_SERVER_CONNECT 0x0001u
#define SAM_SERVER_SHUTDOWN 0x0002u
#define SAM_SERVER_INITIALIZE 0x0004u
#define SAM_SERVER_CREATE_DOMAIN 0x0008u
#define SAM_SERVER_ENUMERATE_DOMAINS 0x0010u
#define SAM_SERVER_LOOKUP_DOMAIN 0x0020u

#define DOMAIN_READ_PASSWORD_PARAMETERS 0x0001u
#define DOMAIN_WRITE_PASSWORD_PARAMS 0x0002u
#define DOMAIN_READ_OTHER_PARAMETERS 0x0004u
#define DOMAIN_WRITE_OTHER_PARAMETERS 0x0008u
#define DOMAIN_CREATE_USER 0x0010u
#define DOMAIN_CREATE_GROUP 0x0020u
#define DOMAIN_CREATE_ALIAS 0x0040u
#define DOMAIN_GET_ALIAS_MEMBERSHIP 0x0080u
#define DOMAIN_LIST_ACCOUNTS 0x0100u
#define DOMAIN_LOOKUP 0x0200u
#define DOMAIN_ADMINISTER_SERVER 0x0400u

#define GROUP_READ_INFORMATION 0x0001u
#define GROUP_WRITE_ACCOUNT 0x0002u
#define GROUP_ADD_MEMBER 0x0004u
#define GROUP_REMOVE_MEMBER 0x0008u
#define GROUP_LIST_MEMBERS 0x0010u

#define ALIAS_ADD_MEMBER 0x0001u
#define ALIAS_REMOVE_MEMBER 0x0002u
#define ALIAS_LIST_MEMBERS 0x0004u
#define ALIAS_READ_INFORMATION 0x0008u
#define ALIAS_WRITE_ACCOUNT 0x0010u

#define USER_READ_GENERAL 0x0001u
#define USER_READ_PREFERENCES 0x0002u
#define USER_WRITE_PREFERENCES 0x0004u
#define USER_READ_LOGON 0x0008u
#define USER_READ_ACCOUNT 0x0010u
#define USER_WRITE_ACCOUNT 0x0020u
#define USER_CHANGE_PASSWORD 0x0040u
#define USER_FORCE_PASSWORD_CHANGE 0x0080u
#define USER_LIST_GROUPS 0x0100u
#define USER_READ_GROUP_INFORMATION 0x0200u
#define USER_WRITE_GROUP_INFORMATION 0x0400u

#define SAM_DELETE 0x00010000u
#define SAM_READ_CONTROL 0x00020000u
#define SAM_WRITE_DAC 0x00040000u
#define SAM_WRITE_OWNER 0x00080000u
#define SAM_ACCESS_SYSTEM_SECURITY 0x01000000u
#define SAM_MAXIMUM_ALLOWED 0x02000000u

// Domain PasswordProperties bits.
#define DOMAIN_PASSWORD_COMPLEX 0x1u
#define DOMAIN_PASSWORD_NO_ANON_CHANGE 0x2u
#define DOMAIN_PASSWORD_NO_CLEAR_CHANGE 0x4u

// Name uses of the lookups.
#define SidTypeUser 1
#define SidTypeGroup 2
#define SidTypeAlias 4
#define SidTypeUnknown 8

// ---- Server ---------------------------------------------------------------------------------

NTSTATUS VorSamrConnect(SAMPR_HANDLE *server, uint32_t access);
NTSTATUS VorSamrSetSecurityObject(SAMPR_HANDLE h, uint32_t info,
                                  const SAMPR_SR_SECURITY_DESCRIPTOR *sd);
NTSTATUS VorSamrQuerySecurityObject(SAMPR_HANDLE h, uint32_t info,
                                    SAMPR_SR_SECURITY_DESCRIPTOR **sd);
NTSTATUS VorSamrShutdownSamServer(SAMPR_HANDLE server);
NTSTATUS VorSamrLookupDomainInSamServer(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID *sid);
NTSTATUS VorSamrEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                            SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                            uint32_t *count);
// Renames the account domain (server object and SeAccountDomainName); the file keeps its path.
NTSTATUS VorSamrSetAccountDomainName(SAMPR_HANDLE server, const MBSCHAR_STRING *name);
// Releases a handle whose client has gone.
void VorSamLsaPR_HANDLE_rundown(SAMPR_HANDLE h);

// ---- Domain ---------------------------------------------------------------------------------

NTSTATUS VorSamrOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain);
NTSTATUS VorSamrQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                       VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
NTSTATUS VorSamrQueryInformationDomain2(SAMPR_HANDLE domain, uint32_t info_class,
                                        VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
NTSTATUS VorSamrSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                     const VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer);
NTSTATUS VorSamrCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                    uint32_t access, SAMPR_HANDLE *group, uint32_t *rid);
NTSTATUS VorSamrCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                    uint32_t access, SAMPR_HANDLE *alias, uint32_t *rid);
NTSTATUS VorSamrCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                   SAMPR_HANDLE *user, uint32_t *rid);
NTSTATUS VorSamrCreateUser2InDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                    uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                    uint32_t *granted, uint32_t *rid);
NTSTATUS VorSamrEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                        SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                        uint32_t *count);
NTSTATUS VorSamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                       SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                       uint32_t *count);
NTSTATUS VorSamrEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                         SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                         uint32_t *count);
NTSTATUS VorSamrGetAliasMembership(SAMPR_HANDLE domain, const SAMPR_PSID_ARRAY *sids,
                                   SAMPR_ULONG_ARRAY *membership);
NTSTATUS VorSamrLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count,
                                    const MBSCHAR_STRING *names, SAMPR_ULONG_ARRAY *rids,
                                    SAMPR_ULONG_ARRAY *use);
NTSTATUS VorSamrLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                  SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use);
NTSTATUS VorSamrQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                        uint32_t count, uint32_t preferred,
                                        uint32_t *total_available, uint32_t *total_returned,
                                        SAMPR_DISPLAY_INFO_BUFFER *buffer);
NTSTATUS VorSamrQueryDisplayInformation2(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                         uint32_t count, uint32_t preferred,
                                         uint32_t *total_available, uint32_t *total_returned,
                                         SAMPR_DISPLAY_INFO_BUFFER *buffer);
NTSTATUS VorSamrQueryDisplayInformation3(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                         uint32_t count, uint32_t preferred,
                                         uint32_t *total_available, uint32_t *total_returned,
                                         SAMPR_DISPLAY_INFO_BUFFER *buffer);
NTSTATUS VorSamrGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                           const MBSCHAR_STRING *prefix, uint32_t *index);
NTSTATUS VorSamrGetDisplayEnumerationIndex2(SAMPR_HANDLE domain, uint32_t info_class,
                                            const MBSCHAR_STRING *prefix, uint32_t *index);
NTSTATUS VorSamrRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member);
// The account domain's password rules (no handle: the OEM change path asks before it opens).
NTSTATUS VorSamrGetDomainPasswordInformation(const MBSCHAR_STRING *server,
                                             USER_DOMAIN_PASSWORD_INFORMATION *info);

// ---- Group ----------------------------------------------------------------------------------

NTSTATUS VorSamrOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group);
NTSTATUS VorSamrQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                      SAMPR_GROUP_INFO_BUFFER **buffer);
NTSTATUS VorSamrSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                    const SAMPR_GROUP_INFO_BUFFER *buffer);
NTSTATUS VorSamrAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes);
NTSTATUS VorSamrDeleteGroup(SAMPR_HANDLE *group);
NTSTATUS VorSamrRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid);
NTSTATUS VorSamrGetMembersInGroup(SAMPR_HANDLE group, SAMPR_GET_MEMBERS_BUFFER **members);
NTSTATUS VorSamrSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes);

// ---- Alias ----------------------------------------------------------------------------------

NTSTATUS VorSamrOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
NTSTATUS VorSamrQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                      SAMPR_ALIAS_INFO_BUFFER **buffer);
NTSTATUS VorSamrSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                    const SAMPR_ALIAS_INFO_BUFFER *buffer);
NTSTATUS VorSamrDeleteAlias(SAMPR_HANDLE *alias);
NTSTATUS VorSamrAddMemberToAlias(SAMPR_HANDLE alias, PSID member);
NTSTATUS VorSamrRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member);
// The SID pointers and the SIDs in one block.
NTSTATUS VorSamrGetMembersInAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *members);
NTSTATUS VorSamrAddMultipleMembersToAlias(SAMPR_HANDLE alias, const SAMPR_PSID_ARRAY *members);
NTSTATUS VorSamrRemoveMultipleMembersFromAlias(SAMPR_HANDLE alias, const SAMPR_PSID_ARRAY *members);

// ---- User -----------------------------------------------------------------------------------

NTSTATUS VorSamrOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user);
NTSTATUS VorSamrDeleteUser(SAMPR_HANDLE *user);
NTSTATUS VorSamrQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                     VOR_SAMPR_USER_INFO_BUFFER **buffer);
NTSTATUS VorSamrQueryInformationUser2(SAMPR_HANDLE user, uint32_t info_class,
                                      VOR_SAMPR_USER_INFO_BUFFER **buffer);
// What a remote client sends: password forms encrypted with the call's session key.
NTSTATUS VorSamrSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER *buffer);
NTSTATUS VorSamrChangePasswordUser(SAMPR_HANDLE user, uint32_t lm_present,
                                   const uint8_t *old_lm_with_new_lm,
                                   const uint8_t *new_lm_with_old_lm, uint32_t nt_present,
                                   const uint8_t *old_nt_with_new_nt,
                                   const uint8_t *new_nt_with_old_nt, uint32_t nt_cross_present,
                                   const uint8_t *new_nt_with_new_lm, uint32_t lm_cross_present,
                                   const uint8_t *new_lm_with_new_nt);
NTSTATUS VorSamrGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GET_GROUPS_BUFFER **groups);
NTSTATUS VorSamrGetUserDomainPasswordInformation(SAMPR_HANDLE user,
                                                 USER_DOMAIN_PASSWORD_INFORMATION *info);
// The new password RC4-encrypted under the old LM one-way form, and the old LM form encrypted
// with the new one as proof.
NTSTATUS VorSamrOemChangePasswordUser2(const MBSCHAR_STRING *server, const MBSCHAR_STRING *user,
                                       const SAMPR_ENCRYPTED_USER_PASSWORD *new_password,
                                       const uint8_t old_lm_with_new_lm[16]);

// The 16-byte session key of the caller's logon; 0xC0000001 when there is none.
NTSTATUS SystemFunction029(uint8_t key[16]);

// ---- Frees ----------------------------------------------------------------------------------

void SamIFree_VOR_SAMPR_USER_INFO_BUFFER(VOR_SAMPR_USER_INFO_BUFFER *buffer, uint32_t info_class);
void SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer,
                                           uint32_t info_class);
void SamIFree_SAMPR_DISPLAY_INFO_BUFFER(SAMPR_DISPLAY_INFO_BUFFER *buffer, uint32_t info_class);
NTSTATUS SamFreeMemory(void *buffer);

// ---- Local value-handle calls (in-process: the downlevel handlers and the tools) -------------

NTSTATUS SamConnect(const MBSCHAR_STRING *server, SAMPR_HANDLE *handle, uint32_t access,
                    void *object_attributes);
NTSTATUS SamCloseHandle(SAMPR_HANDLE h);
NTSTATUS SamLookupDomainInSamServer(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID *sid);
NTSTATUS SamOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain);
NTSTATUS SamQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                   VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);
NTSTATUS SamSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                 const VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer);
NTSTATUS SamLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, const MBSCHAR_STRING *names,
                                uint32_t **rids, uint32_t **use);
NTSTATUS SamLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                              MBSCHAR_STRING **names, uint32_t **use);
NTSTATUS SamEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context, void **buffer,
                                    uint32_t preferred, uint32_t *count);
NTSTATUS SamCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                               SAMPR_HANDLE *user, uint32_t *rid);
NTSTATUS SamCreateUser2InDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                uint32_t *granted, uint32_t *rid);
NTSTATUS SamCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                SAMPR_HANDLE *group, uint32_t *rid);
NTSTATUS SamCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                SAMPR_HANDLE *alias, uint32_t *rid);
NTSTATUS SamOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user);
NTSTATUS SamOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group);
NTSTATUS SamOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
NTSTATUS SamDeleteUser(SAMPR_HANDLE user);
NTSTATUS SamDeleteGroup(SAMPR_HANDLE group);
NTSTATUS SamDeleteAlias(SAMPR_HANDLE alias);
NTSTATUS SamQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class, void **buffer);
// In-process: classes 15 and 25 clear text, 18 clear one-way forms, 21 with 0x20000000 clear
// one-way forms and without it the clear new password in NtOwfPassword.
NTSTATUS SamSetInformationUser(SAMPR_HANDLE user, uint32_t info_class, void *buffer);
NTSTATUS SamQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class, void **buffer);
NTSTATUS SamSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class, void *buffer);
NTSTATUS SamSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class, void *buffer);
NTSTATUS SamAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes);
NTSTATUS SamRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid);
NTSTATUS SamSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes);
NTSTATUS SamGetMembersInGroup(SAMPR_HANDLE group, uint32_t **rids, uint32_t **attributes,
                              uint32_t *count);
NTSTATUS SamAddMemberToAlias(SAMPR_HANDLE alias, PSID member);
NTSTATUS SamRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member);
NTSTATUS SamGetMembersInAlias(SAMPR_HANDLE alias, PSID **members, uint32_t *count);
NTSTATUS SamGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GROUP_MEMBERSHIP **groups, uint32_t *count);
// One-way forms in clear (in-process callers).
NTSTATUS SamiChangePasswordUser(SAMPR_HANDLE user, BOOLEAN lm_present, const uint8_t *old_lm,
                                const uint8_t *new_lm, BOOLEAN nt_present, const uint8_t *old_nt,
                                const uint8_t *new_nt);
// The old LM form encrypted with the new and the new with the old.
NTSTATUS SamiLmChangePasswordUser(SAMPR_HANDLE user, const uint8_t *old_with_new,
                                  const uint8_t *new_with_old);

// ---- Downlevel helpers ----------------------------------------------------------------------

// The logon record of the account without a password check (workstation logon).
NTSTATUS MsvSamValidate(SAMPR_HANDLE domain, BOOLEAN uas_compatibility,
                        const MBSCHAR_STRING *server, const MBSCHAR_STRING *user,
                        const MBSCHAR_STRING *workstation, const MBSCHAR_STRING *domain_name,
                        PSID domain_sid, LEDGER_USER_INFO **info);
// LastLogoff becomes now.
NTSTATUS MsvSamLogoff(SAMPR_HANDLE domain, uint32_t level, const MBSCHAR_STRING *user,
                      const MBSCHAR_STRING *workstation);
// LM privilege (0 guest, 1 user, 2 administrator) and operator flags (0x1 print, 0x4 server,
// 0x8 accounts) of a set of builtin alias RIDs.
void AliasMemberToPriv(uint32_t count, const uint32_t *aliases, uint32_t *priv,
                       uint32_t *auth_flags);
NTSTATUS GetUserPriv(uint32_t rid, uint32_t group_count, const LEDGER_GROUP_MEMBERSHIP *groups,
                     uint32_t *priv, uint32_t *auth_flags);

// Logon hours between the client's local week and the stored UTC week (21 bytes in place).
void ImportLogonHours(uint8_t hours[21]);
void ExportLogonHours(uint8_t hours[21]);
// Seconds since 1970 with -1 for never, to and from the stored form (0x7FFFFFFF never).
uint32_t ImportTimeFromDownlevel(uint32_t t);
uint32_t ExportTimeAsDownlevel(uint32_t t);

#ifdef __cplusplus
}
#endif
