// The SAM client: connect to a server's accounts database over samr and create, enumerate, look
// up, query, change and delete its users, groups and aliases. Callers pass and receive local
// records (server-code-set counted strings, UNIX seconds); the calls convert to and from the wire
// form. Every call returns an NT status (0xC0020003 from the run time becomes 0xC0000008). The
// client computes a password's one-way forms itself and sends them only encrypted with the
// session key of the connection. Buffers handed out are freed with C_SamFreeMemory.
#pragma once

#include <stdint.h>

#include "ledger/sam_info.h"
#include "netstub/samstub.h"

#ifdef __cplusplus
extern "C" {
#endif

NTSTATUS C_SampMapCompletionStatus(NTSTATUS status);
NTSTATUS C_SamFreeMemory(void *buffer);

// The name (null: this machine) names the server the binding goes to.
NTSTATUS C_SamConnect(const MBSCHAR_STRING *server, SAMPR_HANDLE *handle, uint32_t access,
                      void *attributes);
NTSTATUS C_SamCloseHandle(SAMPR_HANDLE handle);
NTSTATUS C_SamLookupDomainInSamServer(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID *sid);
// The names are handed out in UTF-16, as the reply gives them.
NTSTATUS C_SamEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                          SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                          uint32_t *count);
NTSTATUS C_SamOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain);
NTSTATUS C_SamQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                     VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer);

NTSTATUS C_SamCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *user, uint32_t *rid);
// Operation 50; a server without it gets operation 12 and the control word type | 0x0005.
NTSTATUS C_SamCreateUser2InDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                  uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                  uint32_t *granted, uint32_t *rid);
NTSTATUS C_SamCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                  SAMPR_HANDLE *group, uint32_t *rid);
NTSTATUS C_SamCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                  SAMPR_HANDLE *alias, uint32_t *rid);
NTSTATUS C_SamEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                     SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                     uint32_t *count);
NTSTATUS C_SamEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                      SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                      uint32_t *count);
NTSTATUS C_SamEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                       SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                       uint32_t *count);
NTSTATUS C_SamOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user);
NTSTATUS C_SamOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group);
NTSTATUS C_SamOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
// A null handle: 0xC0000008 without a call. The caller's variable is left as it is.
NTSTATUS C_SamDeleteUser(SAMPR_HANDLE user);
NTSTATUS C_SamDeleteGroup(SAMPR_HANDLE group);
NTSTATUS C_SamDeleteAlias(SAMPR_HANDLE alias);

NTSTATUS C_SamLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, const MBSCHAR_STRING *names,
                                  uint32_t **rids, uint32_t **uses);
// More than 1000 ids go out in pieces of 512 whose results are joined.
NTSTATUS C_SamLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                MBSCHAR_STRING **names, uint32_t **uses);
NTSTATUS C_SampLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                 MBSCHAR_STRING **names, uint32_t **uses);
NTSTATUS C_SamQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t entries, uint32_t preferred,
                                      uint32_t *total_available, uint32_t *total_returned,
                                      uint32_t *returned, void **buffer);

NTSTATUS C_SamAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes);
NTSTATUS C_SamRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid);
NTSTATUS C_SamGetMembersInGroup(SAMPR_HANDLE group, uint32_t **members, uint32_t **attributes,
                                uint32_t *count);
NTSTATUS C_SamAddMemberToAlias(SAMPR_HANDLE alias, PSID member);
NTSTATUS C_SamRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member);
// A null array out: 0xC00000F0; a null count out: 0xC00000F1.
// The array and its SIDs come as one block: C_SamFreeMemory frees both.
NTSTATUS C_SamGetMembersInAlias(SAMPR_HANDLE alias, PSID **members, uint32_t *count);
NTSTATUS C_SamGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GROUP_MEMBERSHIP **groups, uint32_t *count);

NTSTATUS C_SamShutdownSamServer(SAMPR_HANDLE server);
NTSTATUS C_SamSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                   VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer);
NTSTATUS C_SamQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                    SAMPR_GROUP_INFO_BUFFER **buffer);
// Classes 1 to 4, else 0xC0000003.
NTSTATUS C_SamSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                  const SAMPR_GROUP_INFO_BUFFER *buffer);
NTSTATUS C_SamQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                    SAMPR_ALIAS_INFO_BUFFER **buffer);
// Classes 1 to 3, else 0xC0000003.
NTSTATUS C_SamSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                  const SAMPR_ALIAS_INFO_BUFFER *buffer);
NTSTATUS C_SamSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes);
NTSTATUS C_SamRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member);
NTSTATUS C_SamGetAliasMembership(SAMPR_HANDLE domain, uint32_t count, PSID *sids,
                                 uint32_t *membership_count, uint32_t **aliases);
NTSTATUS C_SamGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                         const MBSCHAR_STRING *prefix, uint32_t *index);
// The self-relative descriptor, checked; the caller frees it.
NTSTATUS C_SamQuerySecurityObject(SAMPR_HANDLE handle, uint32_t security_information,
                                  void **descriptor);
NTSTATUS C_SamSetSecurityObject(SAMPR_HANDLE handle, uint32_t security_information,
                                void *descriptor);

NTSTATUS C_SamQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER **buffer);
// Classes 15 and 25 (clear password) and 18 (one-way forms in clear) go out as class 18 with the
// forms encrypted; classes 21 to 23 carry encrypted forms when they set a password.
NTSTATUS C_SamSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                 VOR_SAMPR_USER_INFO_BUFFER *buffer);
NTSTATUS C_SamChangePasswordUser(SAMPR_HANDLE user, const MBSCHAR_STRING *old_password,
                                 const MBSCHAR_STRING *new_password);

// ---- Password forms -----------------------------------------------------------------------

// The password's LM text (upper case, server code set) in a new lmmalloc block; a password
// longer than 14 bytes has none: 0x4000000D and a null text.
NTSTATUS C_SampCalculateLmPassword(const UNICODE_STRING *password, char **lm_text);
// The domain's minimum password length against the password's UTF-16 units (0xC000006C).
NTSTATUS C_SampCheckPasswordRestrictions(SAMPR_HANDLE user, const UNICODE_STRING *password);
// The NT form, and the LM form when the password has one (else LM present 0, form zero).
NTSTATUS C_SampOwfPassword(SAMPR_HANDLE user, const UNICODE_STRING *password, uint8_t *nt_present,
                           uint8_t nt[16], uint8_t *lm_present, uint8_t lm[16], uint8_t skip_check);
// The present forms encrypted with the session key of the handle's connection.
NTSTATUS C_SampEncryptOwfs(SAMPR_HANDLE user, uint8_t nt_present, const uint8_t nt[16],
                           uint8_t encrypted_nt[16], uint8_t lm_present, const uint8_t lm[16],
                           uint8_t encrypted_lm[16]);
NTSTATUS C_SamiChangePasswordUser(SAMPR_HANDLE user, uint8_t lm_present, const uint8_t old_lm[16],
                                  const uint8_t new_lm[16], uint8_t nt_present,
                                  const uint8_t old_nt[16], const uint8_t new_nt[16]);
NTSTATUS C_SamiLmChangePasswordUser(SAMPR_HANDLE user, const uint8_t *old_lm_with_new,
                                    const uint8_t *new_lm_with_old);
// The 516-byte buffer: random padding, the password at the end of 512 bytes, then its byte
// length; RC4 under the session key. A password of more than 512 bytes: 0xC000006C.
NTSTATUS SampEncryptClearPassword(SAMPR_HANDLE user, const UNICODE_STRING *password,
                                  SAMPR_ENCRYPTED_USER_PASSWORD *encrypted);

#ifdef __cplusplus
}
#endif
